#include "platform/worker_threads.h"

#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace qv2 {

void RunParts(std::uint32_t parts, void (*work)(void *context, std::uint32_t part), void *context) {
    // Threads that did start, by part; a part without one is left to the calling thread.
    std::unique_ptr<std::thread[]> threads(new (std::nothrow) std::thread[parts]);
    if (!threads) {
        for (std::uint32_t part = 0; part < parts; ++part) work(context, part);
        return;
    }
    for (std::uint32_t part = 0; part < parts; ++part) {
        try {
            threads[part] = std::thread(work, context, part);
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) {
        }
    }
    for (std::uint32_t part = 0; part < parts; ++part) {
        if (threads[part].joinable())
            threads[part].join();
        else
            work(context, part);
    }
}

}  // namespace qv2

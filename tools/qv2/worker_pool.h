// A fixed set of worker threads that run numbered tasks beside the calling thread. Threads that
// the system refuses to start are simply not there: the pool works with fewer, down to the
// calling thread alone, and a failing task never leaves a thread running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv2tool {

class WorkerPool {
  public:
    // Starts the thread for one worker; tests replace it to simulate refusals.
    using Starter = std::function<std::thread(std::function<void()>)>;

    // `threads` counts the calling thread, so 1 starts no worker.
    explicit WorkerPool(unsigned threads, const Starter &starter = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    unsigned size() const { return unsigned(workers_.size()) + 1; }

    // Runs task(0) to task(count - 1), each once, on the workers and the calling thread, and
    // returns when all are done. The first exception a task throws is rethrown here, after the
    // other tasks have finished (tasks not yet begun are skipped).
    void run(size_t count, const std::function<void(size_t)> &task);

  private:
    void work();
    void drain(std::unique_lock<std::mutex> &lock);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)> *task_ = nullptr;
    size_t next_ = 0, count_ = 0, running_ = 0;
    unsigned long generation_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
};

// Scratch a thread keeps from task to task (a compressor, a table, a buffer), one of each type T
// and Tag. The slots are plain pointers: a thread-local object with a destructor has glibc
// register that destructor in the thread when first used, with an allocation whose failure
// aborts the whole process. So the workers' paths keep none; a scratch object that cannot be
// allocated throws std::bad_alloc like any other, and each worker releases its scratch as it
// ends (the calling thread's stays until the process ends).
namespace scratch_detail {
struct Slot {
    void *object;
    void (*destroy)(void *);
};
constexpr unsigned kSlots = 8;
extern thread_local Slot slots[kSlots];
unsigned NewSlot();  // a distinct slot for each type of scratch
}  // namespace scratch_detail

template <class T, class Tag = T>
T &ThreadScratch() {
    static const unsigned index = scratch_detail::NewSlot();
    scratch_detail::Slot &slot = scratch_detail::slots[index];
    if (slot.object == nullptr) {
        slot.object = new T();
        slot.destroy = [](void *object) { delete static_cast<T *>(object); };
    }
    return *static_cast<T *>(slot.object);
}

// Frees the calling thread's scratch.
void ReleaseThreadScratch();

}  // namespace qv2tool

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

}  // namespace qv2tool

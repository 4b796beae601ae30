/*
 * Runs numbered tasks on a fixed set of threads, with the caller taking part. run() publishes the
 * task and count under mutex_ and raises generation_ to wake the workers; they and the caller then
 * claim indices one by one in drain(). The shared fields describe a single run, so runs must not
 * overlap, and a task must not call run() on its own pool.
 */
#include "worker_pool.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

namespace qv2tool {

namespace scratch_detail {
// Thread storage starts zeroed, so each thread finds null objects without a constructor having to
// run.
thread_local Slot slots[kSlots];

unsigned NewSlot() {
    static std::atomic<unsigned> next{0};
    const unsigned index = next++;
    if (index >= kSlots) std::abort();  // a fixed set of scratch types: raise kSlots
    return index;
}
}  // namespace scratch_detail

void ReleaseThreadScratch() {
    for (scratch_detail::Slot &slot : scratch_detail::slots)
        if (slot.object != nullptr) {
            slot.destroy(slot.object);
            slot.object = nullptr;
        }
}

WorkerPool::WorkerPool(unsigned threads, const Starter &starter) {
    for (unsigned i = 1; i < threads; ++i) {
        try {
            workers_.reserve(threads - 1);
            std::function<void()> body = [this] { work(); };
            workers_.push_back(starter ? starter(std::move(body)) : std::thread(std::move(body)));
        } catch (const std::system_error &) {
            break;  // no more threads to be had: work with those already running
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        if (worker.joinable()) worker.join();
}

// Takes tasks of the current run until none is left; called with the lock held.
void WorkerPool::drain(std::unique_lock<std::mutex> &lock) {
    while (task_ && next_ < count_) {
        const size_t index = next_++;
        ++running_;
        const auto *task = task_;
        // Tasks run unlocked so that other threads can claim theirs; running_ was raised first,
        // which keeps run() from returning meanwhile.
        lock.unlock();
        std::exception_ptr thrown;
        try {
            (*task)(index);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        --running_;
        if (thrown && !failure_) {
            failure_ = thrown;
            next_ = count_;  // skip what has not begun
        }
    }
    if (running_ == 0) done_.notify_all();
}

void WorkerPool::work() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker that gets here after a run was published counts it as seen and sits it out; the
        // caller's own drain() still completes it.
        unsigned long seen = generation_;
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) break;
            seen = generation_;
            drain(lock);
        }
    }
    ReleaseThreadScratch();
}

void WorkerPool::run(size_t count, const std::function<void(size_t)> &task) {
    if (count == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    next_ = 0;
    count_ = count;
    failure_ = nullptr;
    ++generation_;
    if (!workers_.empty() && count > 1) wake_.notify_all();
    drain(lock);
    // Claimed tasks may still be using the caller's `task`: with 5 tasks and 2 unfinished, next_
    // is 5 but the wait goes on.
    done_.wait(lock, [&] { return next_ >= count_ && running_ == 0; });
    // A worker that wakes only after this finds no task and goes back to waiting.
    task_ = nullptr;
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

}  // namespace qv2tool

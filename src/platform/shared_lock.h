// A lock shared by readers and held alone by one writer, for the handles' nodes.
//
// On Windows it is the system's slim reader/writer lock: the MinGW runtime's std::shared_mutex
// sits on an emulation of POSIX read/write locks that, under load, let a writer in beside
// others (two creations sharing a profile then built different transforms).
#pragma once

#if !defined(_WIN32)
#include <shared_mutex>
#endif

namespace qv2 {

#if defined(_WIN32)
class SharedLock {
  public:
    SharedLock() = default;
    SharedLock(const SharedLock &) = delete;
    SharedLock &operator=(const SharedLock &) = delete;
    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

  private:
    void *state_ = nullptr;  // an SRWLOCK, which is one pointer initialised to null
};
#else
using SharedLock = std::shared_mutex;
#endif

}  // namespace qv2

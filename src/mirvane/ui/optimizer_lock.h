#pragma once

#include <QMutex>
#include <QMutexLocker>

// Debian's Qt is not built for ThreadSanitizer, so TSan cannot see what
// QMutex and QThreadPool order between threads. These marks tell it; they
// are empty in every other build.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace mirvane {

inline void tsan_acquire([[maybe_unused]] void* addr) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(addr);
#endif
}

inline void tsan_release([[maybe_unused]] void* addr) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(addr);
#endif
}

// Holds the optimizer lock for its scope. Every user of the lock takes it
// through this class.
class OptimizerLocker {
public:
    explicit OptimizerLocker(QMutex& mutex) : mutex_(mutex), locker_(&mutex) {
        tsan_acquire(&mutex_);
    }
    ~OptimizerLocker() { tsan_release(&mutex_); }
    OptimizerLocker(const OptimizerLocker&) = delete;
    OptimizerLocker& operator=(const OptimizerLocker&) = delete;

private:
    QMutex& mutex_;
    QMutexLocker locker_;  // unlocks after the destructor's body
};

}  // namespace mirvane

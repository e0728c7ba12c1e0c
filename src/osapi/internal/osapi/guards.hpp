// osapi/guards.hpp: scope guards over the library's semaphores, pthread
// mutexes and tracked heap blocks, so that every early return gives what was
// taken and frees what was allocated.
//
// The lock guards share one shape: ok() says whether the guarded section may
// run (the lock was taken, or there was nothing to take), owns() whether this
// guard will give the lock, release() gives it early. A NULL lock is a failed
// take unless the guard was made with optional(). A guard reports a failed
// take or give through its Report policy (the module's own log calls, whose
// texts differ module by module); the default reports nothing.
#ifndef osapi_guards_hpp
#define osapi_guards_hpp
#include <array>
#include <cerrno>
#include <cstddef>
#include <pthread.h>
#include <type_traits>
#include <utility>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"

namespace pavo::osapi {

struct NoReport {
    static void takeFailed() {}
    static void giveFailed() {}
};

// Whether the semaphore itself logs its failures: Off inside the logging
// machinery, where a failing lock must not log again.
enum class Logging : int { Off = 0, On = 1 };

namespace guards_detail {
inline bool give(MOXOsapiSemaphore *sem, Logging logging) {
    return MOXOsapiSemaphore_giveWithLogging(sem, static_cast<int>(logging)) ==
           MOX_OSAPI_SEMAPHORE_STATUS_OK;
}
inline int take(MOXOsapiSemaphore *sem, const MOXNtpTime *timeout, Logging logging) {
    return sem != nullptr
               ? MOXOsapiSemaphore_takeWithLogging(sem, timeout, static_cast<int>(logging))
               : MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
}
// Takes *first.. in order up to the first failure; returns the end of what was taken.
template <class Report, class It>
It takeInOrder(It first, It last, const MOXNtpTime *timeout, Logging logging) {
    for (; first != last; ++first) {
        if (take(*first, timeout, logging) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            Report::takeFailed();
            break;
        }
    }
    return first;
}
// Gives [first, end) from the back; false when a give failed (the rest are
// still given).
template <class Report, class It> bool giveInReverse(It first, It end, Logging logging) {
    bool all = true;
    while (end != first) {
        --end;
        if (!give(*end, logging)) {
            Report::giveFailed();
            all = false;
        }
    }
    return all;
}
} // namespace guards_detail

// One of the library's semaphores taken for the scope.
template <class Report = NoReport> class [[nodiscard]] SemaphoreGuard {
  public:
    SemaphoreGuard() = default;
    // Takes sem, waiting at most timeout (NULL: no limit).
    explicit SemaphoreGuard(MOXOsapiSemaphore *sem, const MOXNtpTime *timeout = nullptr,
                            Logging logging = Logging::On)
        : sem_(sem), logging_(logging), status_(guards_detail::take(sem, timeout, logging)) {
        owns_ = status_ == MOX_OSAPI_SEMAPHORE_STATUS_OK;
        ok_ = owns_;
        if (!ok_) {
            Report::takeFailed();
        }
    }
    // A record whose lock is optional: NULL takes nothing and is ok.
    static SemaphoreGuard optional(MOXOsapiSemaphore *sem, const MOXNtpTime *timeout = nullptr,
                                   Logging logging = Logging::On) {
        return sem != nullptr ? SemaphoreGuard(sem, timeout, logging) : untaken();
    }
    // held: the caller already holds sem; the guard is ok and gives nothing.
    static SemaphoreGuard unlessHeld(MOXOsapiSemaphore *sem, bool held,
                                     Logging logging = Logging::On) {
        return held ? untaken() : SemaphoreGuard(sem, nullptr, logging);
    }

    ~SemaphoreGuard() { release(); }
    SemaphoreGuard(SemaphoreGuard &&other) noexcept
        : sem_(other.sem_), logging_(other.logging_), status_(other.status_), ok_(other.ok_),
          owns_(std::exchange(other.owns_, false)) {}
    SemaphoreGuard &operator=(SemaphoreGuard &&other) noexcept {
        if (this != &other) {
            release();
            sem_ = other.sem_;
            logging_ = other.logging_;
            status_ = other.status_;
            ok_ = other.ok_;
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    SemaphoreGuard(const SemaphoreGuard &) = delete;
    SemaphoreGuard &operator=(const SemaphoreGuard &) = delete;

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    bool owns() const { return owns_; }
    // The take's MOX_OSAPI_SEMAPHORE_STATUS_* (ERROR for NULL; OK when
    // nothing was taken).
    int status() const { return status_; }
    MOXOsapiSemaphore *semaphore() const { return sem_; }
    // Gives the semaphore now; false when the give failed. ok() stays as it
    // was: it tells how the section began.
    bool release() {
        if (!owns_) {
            return true;
        }
        owns_ = false;
        if (!guards_detail::give(sem_, logging_)) {
            Report::giveFailed();
            return false;
        }
        return true;
    }

  private:
    static SemaphoreGuard untaken() {
        SemaphoreGuard g;
        g.ok_ = true;
        g.status_ = MOX_OSAPI_SEMAPHORE_STATUS_OK;
        return g;
    }

    MOXOsapiSemaphore *sem_ = nullptr;
    Logging logging_ = Logging::On;
    int status_ = MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    bool ok_ = false;
    bool owns_ = false;
};

// A pthread mutex locked for the scope; error() is the result of the call
// that failed (EINVAL for NULL), 0 while none did.
template <class Report = NoReport> class [[nodiscard]] PthreadMutexGuard {
  public:
    PthreadMutexGuard() = default;
    explicit PthreadMutexGuard(pthread_mutex_t *mutex)
        : mutex_(mutex), error_(mutex != nullptr ? pthread_mutex_lock(mutex) : EINVAL) {
        ok_ = error_ == 0;
        owns_ = ok_;
        if (!ok_) {
            Report::takeFailed();
        }
    }
    ~PthreadMutexGuard() { release(); }
    PthreadMutexGuard(PthreadMutexGuard &&other) noexcept
        : mutex_(other.mutex_), error_(other.error_), ok_(other.ok_),
          owns_(std::exchange(other.owns_, false)) {}
    PthreadMutexGuard &operator=(PthreadMutexGuard &&other) noexcept {
        if (this != &other) {
            release();
            mutex_ = other.mutex_;
            error_ = other.error_;
            ok_ = other.ok_;
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    PthreadMutexGuard(const PthreadMutexGuard &) = delete;
    PthreadMutexGuard &operator=(const PthreadMutexGuard &) = delete;

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    bool owns() const { return owns_; }
    int error() const { return error_; }
    bool release() {
        if (!owns_) {
            return true;
        }
        owns_ = false;
        const int rc = pthread_mutex_unlock(mutex_);
        if (rc != 0) {
            error_ = rc;
            Report::giveFailed();
            return false;
        }
        return true;
    }

  private:
    pthread_mutex_t *mutex_ = nullptr;
    int error_ = EINVAL;
    bool ok_ = false;
    bool owns_ = false;
};

// The semaphores of a range taken in its order, stopping at the first that
// fails, and given in the reverse order. It dereferences to a semaphore
// pointer and is bidirectional (an array of pointers, or an adaptor over a
// list of records); the range must outlive the guard.
template <class It, class Report = NoReport> class [[nodiscard]] SemaphoreSequenceGuard {
  public:
    SemaphoreSequenceGuard(It first, It last, const MOXNtpTime *timeout = nullptr,
                           Logging logging = Logging::On)
        : first_(first), end_(guards_detail::takeInOrder<Report>(first, last, timeout, logging)),
          logging_(logging), ok_(end_ == last), owns_(end_ != first_) {}
    ~SemaphoreSequenceGuard() { release(); }
    SemaphoreSequenceGuard(SemaphoreSequenceGuard &&other) noexcept
        : first_(other.first_), end_(other.end_), logging_(other.logging_), ok_(other.ok_),
          owns_(std::exchange(other.owns_, false)) {}
    SemaphoreSequenceGuard &operator=(SemaphoreSequenceGuard &&) = delete;
    SemaphoreSequenceGuard(const SemaphoreSequenceGuard &) = delete;
    SemaphoreSequenceGuard &operator=(const SemaphoreSequenceGuard &) = delete;

    // Every semaphore of the range was taken.
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    bool owns() const { return owns_; }
    // The end of what was taken: last when ok(), else the one that failed.
    It takenEnd() const { return end_; }
    bool release() {
        if (!owns_) {
            return true;
        }
        owns_ = false;
        return guards_detail::giveInReverse<Report>(first_, end_, logging_);
    }

  private:
    It first_;
    It end_;
    Logging logging_;
    bool ok_;
    bool owns_;
};

// A fixed set of N semaphores taken in the order given and given in
// reverse; the set keeps the pointers itself.
template <std::size_t N, class Report = NoReport> class [[nodiscard]] SemaphoreSet {
  public:
    explicit SemaphoreSet(const std::array<MOXOsapiSemaphore *, N> &sems,
                          const MOXNtpTime *timeout = nullptr, Logging logging = Logging::On)
        : sems_(sems), logging_(logging) {
        const auto end =
            guards_detail::takeInOrder<Report>(sems_.begin(), sems_.end(), timeout, logging);
        taken_ = static_cast<std::size_t>(end - sems_.begin());
        ok_ = taken_ == N;
    }
    ~SemaphoreSet() { release(); }
    SemaphoreSet(SemaphoreSet &&other) noexcept
        : sems_(other.sems_), taken_(std::exchange(other.taken_, 0)), logging_(other.logging_),
          ok_(other.ok_) {}
    SemaphoreSet &operator=(SemaphoreSet &&) = delete;
    SemaphoreSet(const SemaphoreSet &) = delete;
    SemaphoreSet &operator=(const SemaphoreSet &) = delete;

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok(); }
    bool owns() const { return taken_ != 0; }
    // How many are held now, the first ones of the set.
    std::size_t taken() const { return taken_; }
    bool release() {
        const std::size_t n = std::exchange(taken_, 0);
        return guards_detail::giveInReverse<Report>(sems_.begin(), sems_.begin() + n, logging_);
    }

  private:
    std::array<MOXOsapiSemaphore *, N> sems_;
    std::size_t taken_ = 0;
    Logging logging_;
    bool ok_ = false;
};

// ---- tracked heap blocks ----

// The release call of each allocation kind, as functions a HeapOwner can name.
inline void freeStructure(void *p) {
    MOXOsapiHeap_freeStructure(p);
}
inline void freeString(void *p) {
    MOXOsapiHeap_freeString(p);
}
inline void freeArray(void *p) {
    MOXOsapiHeap_freeArray(p);
}
inline void freeBufferNotAligned(void *p) {
    MOXOsapiHeap_freeBufferNotAligned(p);
}
inline void freeBufferAligned(void *p) {
    MOXOsapiHeap_freeBufferAligned(p);
}
inline void freePlain(void *p) {
    MOXOsapiHeap_free(p);
}

// Owns a block until release(): an early return frees it with Free, the
// release call of its kind (or any void(T *), such as a record's delete).
template <class T, auto Free> class [[nodiscard]] HeapOwner {
    static_assert(std::is_invocable_v<decltype(Free), T *>, "Free must accept a T *");

  public:
    HeapOwner() = default;
    explicit HeapOwner(T *p) : p_(p) {}
    ~HeapOwner() { reset(); }
    HeapOwner(HeapOwner &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    HeapOwner &operator=(HeapOwner &&other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.p_, nullptr));
        }
        return *this;
    }
    HeapOwner(const HeapOwner &) = delete;
    HeapOwner &operator=(const HeapOwner &) = delete;

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    std::add_lvalue_reference_t<T> operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The pointer's address for an allocation call that fills it, such as
    // MOXOsapiHeap_allocateStructure(owner.out(), T); frees what it held.
    T **out() {
        reset();
        return &p_;
    }
    // Gives the block up: the caller (or the record it is stored in) owns it.
    [[nodiscard]] T *release() { return std::exchange(p_, nullptr); }
    void reset(T *p = nullptr) {
        T *old = std::exchange(p_, p);
        if (old != nullptr) {
            Free(old);
        }
    }

  private:
    T *p_ = nullptr;
};

template <class T> using OwnedStructure = HeapOwner<T, freeStructure>;
template <class T> using OwnedArray = HeapOwner<T, freeArray>;
using OwnedString = HeapOwner<char, freeString>;
template <class T = unsigned char> using OwnedBuffer = HeapOwner<T, freeBufferNotAligned>;
template <class T = unsigned char> using OwnedAlignedBuffer = HeapOwner<T, freeBufferAligned>;
template <class T = void> using OwnedBlock = HeapOwner<T, freePlain>;

} // namespace pavo::osapi

#endif

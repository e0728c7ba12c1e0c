// pavo/atomic.hpp: the one way the library touches a field of a C record that
// more than one thread reads or writes. The field keeps its plain C type (the
// record's layout is part of the ABI); every access goes through
// std::atomic_ref with the memory order spelled at the call.
#ifndef pavo_atomic_hpp
#define pavo_atomic_hpp
#include <atomic>
#include <type_traits>

namespace pavo {

// The plain type of a field: a const field is only read, and a field that a C
// header declares volatile is still reached as an ordinary atomic object
// (atomic_ref needs a non-const, non-volatile reference).
template <class T> using Plain = std::remove_cv_t<T>;

template <class T> inline std::atomic_ref<Plain<T>> atomicRef(T &field) {
    using U = Plain<T>;
    static_assert(std::is_trivially_copyable_v<U>);
    static_assert(std::atomic_ref<U>::is_always_lock_free, "shared fields must be lock-free");
    return std::atomic_ref<U>(const_cast<U &>(field));
}

template <class T> inline Plain<T> loadRelaxed(const T &field) {
    return atomicRef(field).load(std::memory_order_relaxed);
}
template <class T> inline Plain<T> loadAcquire(const T &field) {
    return atomicRef(field).load(std::memory_order_acquire);
}
template <class T> inline Plain<T> loadSeqCst(const T &field) {
    return atomicRef(field).load(std::memory_order_seq_cst);
}

template <class T, class U> inline void storeRelaxed(T &field, U value) {
    atomicRef(field).store(static_cast<Plain<T>>(value), std::memory_order_relaxed);
}
template <class T, class U> inline void storeRelease(T &field, U value) {
    atomicRef(field).store(static_cast<Plain<T>>(value), std::memory_order_release);
}
template <class T, class U> inline void storeSeqCst(T &field, U value) {
    atomicRef(field).store(static_cast<Plain<T>>(value), std::memory_order_seq_cst);
}

// Read-modify-write operations return the value before the change.
template <class T, class U>
inline Plain<T> fetchAdd(T &field, U delta, std::memory_order order = std::memory_order_acq_rel) {
    return atomicRef(field).fetch_add(static_cast<Plain<T>>(delta), order);
}
template <class T, class U>
inline Plain<T> fetchSub(T &field, U delta, std::memory_order order = std::memory_order_acq_rel) {
    return atomicRef(field).fetch_sub(static_cast<Plain<T>>(delta), order);
}
template <class T, class U>
inline Plain<T> fetchOr(T &field, U bits, std::memory_order order = std::memory_order_acq_rel) {
    return atomicRef(field).fetch_or(static_cast<Plain<T>>(bits), order);
}
template <class T, class U>
inline Plain<T> fetchAnd(T &field, U bits, std::memory_order order = std::memory_order_acq_rel) {
    return atomicRef(field).fetch_and(static_cast<Plain<T>>(bits), order);
}
template <class T, class U>
inline Plain<T> exchange(T &field, U value, std::memory_order order = std::memory_order_acq_rel) {
    return atomicRef(field).exchange(static_cast<Plain<T>>(value), order);
}
// On failure *expected holds the value found.
template <class T, class U>
inline bool compareExchange(T &field, Plain<T> &expected, U desired,
                            std::memory_order order = std::memory_order_acq_rel) {
    const std::memory_order onFailure =
        order == std::memory_order_acq_rel || order == std::memory_order_acquire
            ? std::memory_order_acquire
            : (order == std::memory_order_seq_cst ? std::memory_order_seq_cst
                                                  : std::memory_order_relaxed);
    return atomicRef(field).compare_exchange_strong(expected, static_cast<Plain<T>>(desired), order,
                                                    onFailure);
}

} // namespace pavo

#endif

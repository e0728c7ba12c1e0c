// Received bytes that change while they are parsed, as a lent buffer does
// when the process writing it is still at work: a thread stores two values
// in turn into one place of the buffer until it is stopped. The parser's own
// plain reads race with the stores on purpose, so ThreadSanitizer would
// report the scenario itself; tests using this skip under it.
#ifndef tests_support_flipper_h
#define tests_support_flipper_h
#include <atomic>
#include <thread>

namespace pavo::test {

#if defined(__SANITIZE_THREAD__)
constexpr bool kFlipperUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kFlipperUnderThreadSanitizer = true;
#else
constexpr bool kFlipperUnderThreadSanitizer = false;
#endif
#else
constexpr bool kFlipperUnderThreadSanitizer = false;
#endif

// T: an integer type the place is aligned for.
template <typename T> class Flipper {
  public:
    Flipper(T *place, T first, T second)
        : thread_([this, place, first, second] {
              std::atomic_ref<T> at(*place);
              while (!stop_.load(std::memory_order_relaxed)) {
                  at.store(first, std::memory_order_relaxed);
                  at.store(second, std::memory_order_relaxed);
              }
          }) {}
    ~Flipper() {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }
    Flipper(const Flipper &) = delete;
    Flipper &operator=(const Flipper &) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace pavo::test

#endif

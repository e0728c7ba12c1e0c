// Signals at one thread: while an instance lives, the thread that made it
// takes SIGALRM every period, caught by a handler that does nothing and
// installed without SA_RESTART, so that its blocking calls fail with EINTR
// as an application's own timer would make them. The handler found is put
// back at the end.
#ifndef tests_support_threadSignals_h
#define tests_support_threadSignals_h
#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace pavo::test {

class ThreadSignals {
  public:
    explicit ThreadSignals(long periodNs) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        installed_ = sigaction(SIGALRM, &action, &previous_) == 0;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        running_ = installed_ && timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        const itimerspec period{{0, periodNs}, {0, periodNs}};
        running_ = running_ && timer_settime(timer_, 0, &period, nullptr) == 0;
    }
    ~ThreadSignals() {
        if (running_) {
            timer_delete(timer_);
        }
        if (installed_) {
            sigaction(SIGALRM, &previous_, nullptr);
        }
    }
    ThreadSignals(const ThreadSignals &) = delete;
    ThreadSignals &operator=(const ThreadSignals &) = delete;

    bool running() const { return running_; }

  private:
    struct sigaction previous_ {};
    timer_t timer_{};
    bool installed_ = false;
    bool running_ = false;
};

} // namespace pavo::test

#endif

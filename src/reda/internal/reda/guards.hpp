// reda/guards.hpp: an exclusive area entered through a worker for the scope.
// Entering follows the worker's rules (re-entry counts, a lower or equal
// level than the worker's current area is refused as a deadlock risk); the
// guard leaves exactly what it entered, on every return path.
//
// Like the lock guards of osapi/guards.hpp, a guard reports a failed entry
// (takeFailed) or leave (giveFailed) through its Report policy, the module's
// own log calls; ExclusiveAreaGuard reports nothing (the worker logs its own
// failures).
#ifndef reda_guards_hpp
#define reda_guards_hpp
#include <utility>

#include "osapi/guards.hpp"
#include "reda/reda_worker.h"

namespace pavo::reda {

template <class Report = pavo::osapi::NoReport> class [[nodiscard]] BasicExclusiveAreaGuard {
  public:
    BasicExclusiveAreaGuard() = default;
    // failReason (may be NULL) gets the worker's REDA_WORKER_FAIL_REASON_*
    // when the entry fails; a NULL worker or area enters nothing and is not ok.
    BasicExclusiveAreaGuard(REDAWorker *worker, REDAExclusiveArea *area, int *failReason = nullptr)
        : worker_(worker), area_(area) {
        entered_ = worker != nullptr && area != nullptr &&
                   REDAWorker_enterExclusiveArea(worker, failReason, area) != 0;
        ok_ = entered_;
        if (!ok_) {
            Report::takeFailed();
        }
    }
    ~BasicExclusiveAreaGuard() { release(); }
    BasicExclusiveAreaGuard(BasicExclusiveAreaGuard &&other) noexcept
        : worker_(other.worker_), area_(other.area_), ok_(other.ok_),
          entered_(std::exchange(other.entered_, false)) {}
    BasicExclusiveAreaGuard &operator=(BasicExclusiveAreaGuard &&other) noexcept {
        if (this != &other) {
            release();
            worker_ = other.worker_;
            area_ = other.area_;
            ok_ = other.ok_;
            entered_ = std::exchange(other.entered_, false);
        }
        return *this;
    }
    BasicExclusiveAreaGuard(const BasicExclusiveAreaGuard &) = delete;
    BasicExclusiveAreaGuard &operator=(const BasicExclusiveAreaGuard &) = delete;

    // The entry succeeded (and stays so after release() or keep()).
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // The area is held by this guard now.
    bool owns() const { return entered_; }
    REDAExclusiveArea *area() const { return area_; }
    REDAWorker *worker() const { return worker_; }
    // Leaves now; false when the leave failed (reported, and the worker logs it).
    bool release(int *failReason = nullptr) {
        if (!entered_) {
            return true;
        }
        entered_ = false;
        if (REDAWorker_leaveExclusiveArea(worker_, failReason, area_) == 0) {
            Report::giveFailed();
            return false;
        }
        return true;
    }
    // The area stays entered past the guard: a later call leaves it (as a
    // cursor's finish leaves the record area its modification entered).
    void keep() { entered_ = false; }

  private:
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *area_ = nullptr;
    bool ok_ = false;
    bool entered_ = false;
};

using ExclusiveAreaGuard = BasicExclusiveAreaGuard<>;

} // namespace pavo::reda

#endif

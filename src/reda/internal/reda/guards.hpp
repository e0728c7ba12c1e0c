// reda/guards.hpp: an exclusive area entered through a worker for the scope.
// Entering follows the worker's rules (re-entry counts, a lower or equal
// level than the worker's current area is refused as a deadlock risk); the
// guard leaves exactly what it entered, on every return path.
#ifndef reda_guards_hpp
#define reda_guards_hpp
#include <utility>

#include "reda/reda_worker.h"

namespace pavo::reda {

class [[nodiscard]] ExclusiveAreaGuard {
  public:
    ExclusiveAreaGuard() = default;
    // failReason (may be NULL) gets the worker's REDA_WORKER_FAIL_REASON_*
    // when the entry fails; a NULL worker or area enters nothing and is not ok.
    ExclusiveAreaGuard(REDAWorker *worker, REDAExclusiveArea *area, int *failReason = nullptr)
        : worker_(worker), area_(area) {
        entered_ = worker != nullptr && area != nullptr &&
                   REDAWorker_enterExclusiveArea(worker, failReason, area) != 0;
        ok_ = entered_;
    }
    ~ExclusiveAreaGuard() { release(); }
    ExclusiveAreaGuard(ExclusiveAreaGuard &&other) noexcept
        : worker_(other.worker_), area_(other.area_), ok_(other.ok_),
          entered_(std::exchange(other.entered_, false)) {}
    ExclusiveAreaGuard &operator=(ExclusiveAreaGuard &&other) noexcept {
        if (this != &other) {
            release();
            worker_ = other.worker_;
            area_ = other.area_;
            ok_ = other.ok_;
            entered_ = std::exchange(other.entered_, false);
        }
        return *this;
    }
    ExclusiveAreaGuard(const ExclusiveAreaGuard &) = delete;
    ExclusiveAreaGuard &operator=(const ExclusiveAreaGuard &) = delete;

    // The entry succeeded (and stays so after release()).
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // The area is held by this guard now.
    bool owns() const { return entered_; }
    REDAExclusiveArea *area() const { return area_; }
    REDAWorker *worker() const { return worker_; }
    // Leaves now; false when the leave failed (the worker logs it).
    bool release(int *failReason = nullptr) {
        if (!entered_) {
            return true;
        }
        entered_ = false;
        return REDAWorker_leaveExclusiveArea(worker_, failReason, area_) != 0;
    }

  private:
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *area_ = nullptr;
    bool ok_ = false;
    bool entered_ = false;
};

} // namespace pavo::reda

#endif

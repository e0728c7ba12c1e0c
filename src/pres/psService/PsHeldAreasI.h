// The exclusive areas one thread took with an endpoint's lock, newest last,
// so that the unlock leaves what the lock entered even when the endpoint is
// gone by then (private to the module). Readers and writers keep one list
// each.
#ifndef pres_psService_PsHeldAreasI_h
#define pres_psService_PsHeldAreasI_h

#include "PsServiceI.h"
#include "reda/reda_worker.h"

namespace pavo::pres::psService {

class HeldAreas {
  public:
    // Enters area for owner; 0 (logged) when it is NULL, the list is full
    // (nested locks on one thread are few) or the area refuses.
    int take(const void *owner, REDAWorker *worker, REDAExclusiveArea *area) {
        if (area == nullptr || count_ >= kMax ||
            !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        slots_[count_++] = Slot{owner, worker, area};
        return 1;
    }

    // Leaves the newest area owner took on worker; 1 also when there is none.
    int release(const void *owner, REDAWorker *worker) {
        for (int i = count_ - 1; i >= 0; --i) {
            if (slots_[i].owner != owner || slots_[i].worker != worker) {
                continue;
            }
            REDAExclusiveArea *area = slots_[i].area;
            for (int j = i + 1; j < count_; ++j) {
                slots_[j - 1] = slots_[j];
            }
            --count_;
            if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
                return 0;
            }
            return 1;
        }
        return 1;
    }

  private:
    static constexpr int kMax = 32;
    struct Slot {
        const void *owner;
        const REDAWorker *worker;
        REDAExclusiveArea *area;
    };
    Slot slots_[kMax]{};
    int count_ = 0;
};

} // namespace pavo::pres::psService

#endif

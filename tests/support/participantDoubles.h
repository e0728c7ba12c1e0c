// Test doubles of the records a participant is handed: the pub/sub service's
// operation table and the discovery plugins' local participant config
// listener. Each counts its calls and answers what the test set.
#ifndef tests_support_participantDoubles_h
#define tests_support_participantDoubles_h
#include <atomic>

#include "pres/pres_participant.h"
#include "pres/pres_service.h"

namespace pavo::test {

// The service record: slot 30 (destroyAllEntities) and slot 46 (cleanup)
// are filled; the other slots are empty.
struct ServiceDouble {
    PRESService record{};
    std::atomic<int> destroyAllEntitiesCalls{0};
    std::atomic<int> cleanupCalls{0};
    int destroyAllEntitiesResult = 1;
    int destroyAllEntitiesFailReason = PRES_RETURN_OK;
    ServiceDouble();
};

// The config listener: its four participant slots count their calls and
// answer result.
struct ConfigListenerDouble {
    PRESLocalParticipantConfigListener record{};
    std::atomic<int> enabled{0};
    std::atomic<int> propertyChanged{0};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    int result = 1;
    ConfigListenerDouble();
};

} // namespace pavo::test

#endif

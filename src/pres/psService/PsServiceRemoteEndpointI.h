// What the pub/sub service's remote-endpoint and event sources share
// (private to the module): endpoint classes, the event storages, the
// participant and clock accessors and the posting of service events.
#ifndef pres_psService_PsServiceRemoteEndpointI_h
#define pres_psService_PsServiceRemoteEndpointI_h
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "PsServiceI.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "event/event_generator.h"
#include "pres/entityKind.hpp"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/psServiceMatchingStandIns.hpp"

namespace pavo::pres::psService {

// The indexes of the service's event listeners the remote-endpoint and
// event code posts with (the order of the listener table).
enum EventListenerIndex : int {
    kReaderAppAckSendListener = 6,
    kLinkToRemoteEndpointListener = 8,
    kLinkToLocalEndpointListener = 9,
    kModifyRemoteEndpointListener = 10,
    kProcessEndpointCryptoTokensListener = 11,
    kRemoveRemoteEndpointListener = 12,
    kModifyLocalEndpointListener = 13,
    kRemoveMatchingRemoteEndpointsListener = 14,
    kNotifyPsReadersListener = 15,
    kRemovePendingForRemovalListener = 34,
    kPurgeNotAliveWritersListener = 36,
};

// The service's counts of user remote writers and readers
// (userEntityCounts; 0 to 3 are the local endpoints and groups).
constexpr int kRemoteWriterCount = 4;
constexpr int kRemoteReaderCount = 5;

// A group endpoint stands for a whole remote publisher or subscriber.
constexpr bool isGroupEndpoint(uint32_t objectId) {
    const uint32_t nibble = objectId & 0xFu;
    return nibble >= 0xB && nibble <= 0xE;
}
// Endpoints with bit 7 of the kind byte clear are told to the remote
// endpoint configuration listener.
constexpr bool reportsToConfigListener(uint32_t objectId) {
    return (objectId & 0x80u) == 0;
}

// The storage of the link and modify events: the record's weak reference,
// then the object id, then what a local reader's modify event does besides
// redoing its matching (kAnnounceReader and kNoMatching bits).
struct EndpointEventStorage {
    REDAWeakReference record;
    uint32_t objectId;
    uint32_t readerWork = 0;
};
// The reader is announced again from its record (its filter changed).
constexpr uint32_t kAnnounceReader = 0x1;
// The reader's matching is left as it is.
constexpr uint32_t kNoMatching = 0x2;
// The storage of the removal event of one remote endpoint.
struct RemoveEndpointEventStorage {
    MIGRtpsGuid guid;
    int32_t kindByte;
    int32_t sessionCount;
    int32_t groupScope;
};
// The storage of the matching-endpoints removal event.
struct RemoveMatchingEventStorage {
    MIGRtpsGuid guid;
    int32_t removeBuiltinDiscoveryEndpoints;
    int32_t matchingRemovalFlag;
};
static_assert(sizeof(EndpointEventStorage) <= MOX_EVENT_STORAGE_SIZE);
static_assert(sizeof(RemoveEndpointEventStorage) <= MOX_EVENT_STORAGE_SIZE);
static_assert(offsetof(RemoveMatchingEventStorage, removeBuiltinDiscoveryEndpoints) == 16);

inline PRESPsService *asPsService(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}
inline PRESPsService *serviceOfListener(const MOXEventListener *listener) {
    return static_cast<PRESPsService *>(
        reinterpret_cast<const PRESPsServiceEventListener *>(listener)->data);
}
inline PRESParticipant *participantOf(const PRESPsService *me) {
    return me->parent.participant;
}

// Posts an event of the service's listener at time (zero: at once) with a
// copy of storage, keyed on its first keyLength bytes (0: no key), and an
// activity text. false after "!add event".
bool postServiceEvent(PRESPsService *me, EventListenerIndex listener, const MOXNtpTime &time,
                      const void *storage, size_t storageSize, int keyLength, const char *activity,
                      bool logFailure = true);
// The same with any listener record that begins like MOXEventListener;
// logs nothing. The activity's conversions take the words of params (at
// most five).
bool postListenerEvent(PRESPsService *me, const MOXEventListener *listener, const MOXNtpTime &time,
                       const void *storage, size_t storageSize, int keyLength, const char *activity,
                       std::initializer_list<uint32_t> params = {});

// The purge-not-alive-writers event at time with a copy of the 64 bytes of
// storage (no key) and its activity; the activity text must outlive the
// event (a constant format whose conversions take the params). Logs nothing.
bool postPurgeEvent(PRESPsService *me, const MOXNtpTime &time, const void *storage,
                    const char *activity, std::initializer_list<uint32_t> params);

// The class word of a GUID's entity in messages: "DW", "DR" or "DP".
const char *classWord(uint32_t objectId);

// The pending tables (present only with authentication).
int removeRemoteEndpointPendingMatches(PRESPsService *me, const MIGRtpsGuid &guid, int *failReason,
                                       REDAWorker *worker);

// The instance-state companion GUID of a remote endpoint of that prefix,
// group object id and first security attribute word; its kind is the
// parent's class (0x8C for a writer, 0x8D for a reader) whatever the
// group's kind says.
MIGRtpsGuid companionGuid(const MIGRtpsGuid &parent, uint32_t groupObjectId, bool secureCompanion);

// Whether the first security attribute word asks for the secure companion
// (valid, and bit 3 or 4 set).
constexpr bool secureCompanion(uint32_t securityWord) {
    return (securityWord & 0x80000000u) != 0 && (securityWord & 0x18u) != 0;
}

// Hands received crypto tokens to the cryptography plugin: a remote
// reader's for a local writer (localWriter), else a remote writer's for a
// local reader. true without security plugins.
bool setRemoteCryptoTokens(PRESPsService *me, bool localWriter, void *remoteHandle,
                           void *localHandle, void *tokensSample, REDAWorker *worker);

// The largest session count a new remote writer may announce.
int32_t sessionLimit(const PRESPsService *me);

// Takes every remote writer (reader) record of that entity id, of any
// participant, out of its table with its partition, locators and topic
// type; false at the first failure (logged).
bool removeRemoteEndpointsWithEntityId(PRESPsService *me, bool writer, uint32_t objectId,
                                       REDAWorker *worker);

} // namespace pavo::pres::psService

#endif

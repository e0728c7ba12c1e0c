// What the participant's sources share (private to the module).
#ifndef ParticipantI_h
#define ParticipantI_h
#include <cstdint>

#include "osapi/activityScope.hpp"
#include "osapi/guards.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_service.h"
#include "reda/reda_worker.h"

struct MOXNetioConfigurator;

namespace pavo::pres::participant {

// The block of a record followed by a user object area: total size, the
// object's offset and the block's alignment. false for a negative size or
// alignment, an alignment that is not a power of two while the size is
// above 0, or a total above 2^31 - 1.
bool participantUserObjectLayout(int64_t recordSize, int32_t size, int32_t alignment,
                                 int64_t *total, int64_t *offset, int32_t *blockAlignment);
bool participantIsAuthenticationEnabled(const PRESParticipant *participant);
// The network configurator of the participant's facade, or NULL.
MOXNetioConfigurator *participantConfigurator(const PRESParticipant *participant);
// The plain database, or the active database's; NULL before it is stored.
REDADatabase *participantTableDatabase(const PRESParticipant *participant);

// Copies the security record, makes the sample hash pool and reads the
// security keys of the property list (only with security plugins).
bool participantSetupSecurity(PRESParticipant *participant,
                              const PRESParticipantSecurityPlugins *securityPlugins,
                              const PRESPropertyQosPolicy *properties, REDAWorker *worker);
// The facade keys of the property list, applied to the working copy.
bool participantOverrideFacadeProperty(COMMENDActiveFacadeProperty *facadeProperty,
                                       const PRESPropertyQosPolicy *properties);
void participantFinalizeSubjectNameWhitelist(PRESParticipant *participant);
// The whitelist's mutex (see PRESParticipantSubjectNameWhitelist) held for a
// scope; a participant without one (being created or deleted) takes nothing.
struct WhitelistLockReport {
    static void takeFailed();
    static void giveFailed();
};
using WhitelistLock = pavo::osapi::SemaphoreGuard<WhitelistLockReport>;
inline WhitelistLock lockWhitelist(PRESParticipant *participant) {
    return WhitelistLock::optional(participant->subjectNameWhitelist.mutex);
}

// Creation's session nonce, and the epoch with its state file.
bool participantInitializeSessionNonce(PRESParticipant *participant);
// Creation fills the nine event listeners of the facade's events.
void participantFillEventListeners(PRESParticipant *participant);
// Posts on the facade's event generator; storage (size bytes) is copied into
// the zeroed 64-byte event storage, keyLength of them form the key.
bool participantPostEvent(PRESParticipant *participant,
                          const PRESParticipantEventListener &listener, const MOXNtpTime &time,
                          const MOXNtpTime &snooze, const void *storage, int size, int keyLength,
                          const char *activity);
// The clock's time, {0, 0} when it cannot be read.
MOXNtpTime participantNow(const PRESParticipant *participant);
// Stores the time of the last liveliness refresh (enableTime), which
// writers read under the liveliness mutex.
void participantStoreLivelinessRefresh(PRESParticipant *participant, const MOXNtpTime &time);

// The ignore and transport generations (see PRESParticipant). A change
// raises its generation once it is made, so a check that read the
// generation before it ran is stale after any change it may have missed.
uint64_t participantIgnoreGeneration(const PRESParticipant *participant);
void participantRaiseIgnoreGeneration(PRESParticipant *participant);
uint64_t participantTransportGeneration(const PRESParticipant *participant);
void participantRaiseTransportGeneration(PRESParticipant *participant);
// Raises the ignore generation when the scope ends (after the cursors
// declared later in the same scope are finished).
class IgnoreChangeScope {
  public:
    explicit IgnoreChangeScope(PRESParticipant *participant) : participant_(participant) {}
    ~IgnoreChangeScope() { participantRaiseIgnoreGeneration(participant_); }
    IgnoreChangeScope(const IgnoreChangeScope &) = delete;
    IgnoreChangeScope &operator=(const IgnoreChangeScope &) = delete;

  private:
    PRESParticipant *participant_;
};

// The transport information check; *settled tells that its answer came
// from the property lists and transport information lists alone (it did not
// reach the transports and logged nothing), so the same inputs give it
// again while the transport generation holds.
bool participantCheckTransportInfoMatching(PRESParticipant *participant,
                                           const PRESParticipantParameter *parameter,
                                           const PRESLocatorQosPolicy *locators,
                                           const uint32_t *prefix, int *match, bool *settled,
                                           REDAWorker *worker);

// The GUID and an activity on the worker's log activity context for the
// lifetime of the scope.
class ActivityScope : public pavo::osapi::ActivityScope {
  public:
    ActivityScope(REDAWorker *worker, const MIGRtpsGuid &guid, const char *format,
                  const char *activity, int32_t domainId = 0, bool withDomain = false)
        : pavo::osapi::ActivityScope(worker != nullptr ? worker->activityContext : nullptr,
                                     {guid.hostId, guid.appId, guid.instanceId, guid.objectId},
                                     format, activity, withDomain ? &domainId : nullptr) {}
};

// Removes a remote participant a walk of "remoteParticipant" found, once the
// walk has let the table go: first its endpoints from the services (whose
// tables rank below the participant's), then its record, if it is still
// there. change as for PRESParticipant_removeRemoteParticipantWithCursor.
bool participantRemoveFoundRemote(PRESParticipant *participant, const uint32_t *prefix,
                                  const REDASequenceNumber *change, REDAWorker *worker);

// The entity kind an object id names in log lines: "DW", "DR" or "DP".
const char *entityKindText(uint32_t objectId);

// A local topic's data copied into out's own buffer (its maximum set) while
// the topic's record is open: a change of the topic on another thread
// rewrites the record's buffer in place, so what is read after the record
// is left must be a copy. PRESParticipant_getTopicDataFromLocalTopic hands
// out the record's buffer itself.
bool copyTopicDataOfLocalTopic(PRESParticipant *participant, PRESSequenceOctet *out,
                               const REDAWeakReference *topic, REDAWorker *worker);

} // namespace pavo::pres::participant

#endif

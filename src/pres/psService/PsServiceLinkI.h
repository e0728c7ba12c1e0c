// What the link sources share (private to the module): the entity-kind
// gate of a pair, the match log texts, the link's activity entries and the
// match record set-up.
#ifndef pres_psService_PsServiceLinkI_h
#define pres_psService_PsServiceLinkI_h
#include <cstdint>

#include "PsServiceI.h"
#include "PsServiceRemoteEndpointI.h"
#include "osapi/activityScope.hpp"
#include "pres/entityKind.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psServiceLink.h"

namespace pavo::pres::psService {

// The key class of an entity kind: 1 keyed, 2 unkeyed, 0 neither.
constexpr int keyClass(uint32_t objectId) {
    return pavo::pres::isKeyed(objectId) ? 1 : pavo::pres::isUnkeyed(objectId) ? 2 : 0;
}

// Whether a writer and a reader of these object ids may ever be linked:
// the same key class, the same built-in bit and, unless one side is of the
// exempt kinds, the same bit 0x40. A reader of kind 0x3C or 0x3D never is.
constexpr bool kindsFit(uint32_t writerOid, uint32_t readerOid) {
    const uint32_t w = writerOid & 0xFFu;
    const uint32_t r = readerOid & 0xFFu;
    if (r == 0x3C || r == 0x3D) {
        return false;
    }
    if (keyClass(w) != keyClass(r) || ((w ^ r) & 0x80u) != 0) {
        return false;
    }
    const bool exempt = w == 0x42 || w == 0x43 || r == 0x44 || r == 0x47;
    return exempt || ((w ^ r) & 0x40u) == 0;
}

// The entity text of the match and unmatch lines ("" for other kinds).
const char *matchKindName(uint32_t objectId);

// The two entries of a link: the local endpoint ("%g{Entity=%s,Topic=%s,
// Type=%s,Domain=%d}") and the work ("LINK %g{Type=%s}"), popped with the
// scope.
class LinkContext : public pavo::osapi::ContextScope {
  public:
    // work is the second entry's format: "LINK %g{Type=%s}" for a first
    // link, "MODIFY LINK %g{Type=%s}" for a re-link.
    LinkContext(REDAWorker *worker, const MIGRtpsGuid &local, const char *entity, const char *topic,
                const char *type, int32_t domainId, const MIGRtpsGuid &remote,
                const char *remoteType, const char *work = "LINK %g{Type=%s}");

  private:
    uint32_t local_[4];
    uint32_t remote_[4];
    void *localParams_[5] = {};
    void *remoteParams_[2] = {};
    MOXOsapiActivityContextRecord entity_{};
    MOXOsapiActivityContextRecord work_{};
};

// The topic-type record of an enabled local topic (the names the type
// match and the messages read).
bool localTopicType(PRESParticipant *participant, const REDAWeakReference &topic,
                    REDAWeakReference *topicType, REDAWorker *worker);

// The participant's domain id and GUID as activity entries read them.
int32_t domainIdOf(const PRESPsService *me);
void guidWords(const MIGRtpsGuid &guid, uint32_t (&words)[4]);

// The remote reader property's legacy rules: a peer of this product
// (vendor 0x0101) below the version.
bool ownVendorBelow(uint16_t vendorId, const PRESProductVersion &version, uint8_t major,
                    uint8_t minor = 0);
// Whether the peer is of this product (vendor 0x0101).
bool ownVendor(uint16_t vendorId);

// The stateless message endpoints of the secure discovery, the secure
// volatile reader.
constexpr uint32_t kStatelessWriterOid = 0x000201C3u;
constexpr uint32_t kStatelessReaderOid = 0x000201C4u;
constexpr uint32_t kVolatileSecureReaderOid = 0xFF0202C4u;
constexpr uint32_t kVolatileSecureWriterOid = 0xFF0202C3u;

// The writer's "dds.data_writer.reliability.delegate_reliability" as its
// enable found it (its own list, then the participant's; false for a
// built-in writer).
bool writerDelegatesReliability(const PRESPsServiceWriterRW &rw);

// Offered-incompatible-QoS: the writer's, publisher's or service listener
// takes a copy, else the status condition is triggered and the change kept.
void deliverOfferedIncompatibleQos(PRESPsService *me, PRESPsServiceWriterRW *rw,
                                   REDAWorker *worker);

// The status listener's match notification, for user endpoints.
void notifyStatusListenerMatched(PRESPsService *me, const MIGRtpsGuid &local,
                                 const MIGRtpsGuid &remote, REDAWorker *worker);
void notifyStatusListenerUnmatched(PRESPsService *me, const MIGRtpsGuid &local,
                                   const MIGRtpsGuid &remote, REDAWorker *worker);

// What a match record holds from the service's pools (its channel status
// and content-filter policy), given back; and the message of a failed
// removal of its security state (PsServiceMatchRemoval.cpp).
void releaseMatchBuffers(PRESPsService *me, PRESPsServiceMatchingRW &m);
void returnChannelStatus(PRESPsService *me, PRESPsServiceMatchingRW &m);
void logMatchSecurityRemovalFailure(const MIGRtpsGuid &local, const MIGRtpsGuid &remote);

// How one match record is removed (PsServiceMatchRemoval.cpp).
struct MatchRemovalOptions {
    // A local endpoint being destroyed keeps its records: its own
    // destruction removes them.
    bool keepDestroying = false;
    // Reader side: set once an ALIVE record of the remote writer was seen;
    // when given, it decides the reason of the reported loss.
    bool *aliveSeen = nullptr;
    // Reader side: told of a compatible record before its remote writer is
    // unlinked (a re-authenticating participant's configuration writer).
    void (*beforeConfigWriterRemoved)(void *listener, const MIGRtpsGuid *remoteWriter,
                                      REDAWorker *worker) = nullptr;
    void *configListener = nullptr;
};

// A match record's content filter policy is finalized and its buffer goes
// back to the reader content-filter-policy pool; the record keeps none.
void releaseContentFilterPolicy(PRESPsService *me, PRESPsServiceMatchingRW &m);

// A remote reader's content filter compiled for a local writer, until a
// match takes it (PsServiceLink.cpp). Compiling enters the participant's
// filter class table, which ranks below the remote reader's record.
class CompiledReaderFilter {
  public:
    CompiledReaderFilter() = default;
    ~CompiledReaderFilter();
    CompiledReaderFilter(const CompiledReaderFilter &) = delete;
    CompiledReaderFilter &operator=(const CompiledReaderFilter &) = delete;

    // The filter of the remote reader whose record readers stands on and
    // remoteRW holds open: laid into a buffer of its own, compiled with the
    // record left, and remoteRW opened again (false, logged, when it could
    // not be). A filter that cannot be copied or does not compile (a
    // warning) leaves the reader unfiltered.
    bool compile(PRESPsService *me, const PRESPsServiceWriterRW &writer,
                 const ServiceCursor &readers, PRESPsServiceRemoteReaderRW *&remoteRW,
                 REDAWorker *worker);
    // The match's policy becomes this one, in a buffer of the service's
    // pool, or none; its old one is released. false when the pool is
    // exhausted (logged).
    bool adopt(PRESPsService *me, PRESPsServiceMatchingRW &m);

  private:
    PRESContentFilteredTopicPolicy policy_{};
    bool has_ = false;
};

// The record the match cursor stands on (locked) leaves the writer-matching
// (reader-matching) table: -1 failure (logged), 0 kept, 1 removed. The
// endpoint cursor is positioned and its area opened and closed here.
int removeWriterMatch(PRESPsService *me, const ServiceCursor &matches, const ServiceCursor &writers,
                      const MatchRemovalOptions &options, REDAWorker *worker);
int removeReaderMatch(PRESPsService *me, const ServiceCursor &matches, const ServiceCursor &readers,
                      const MatchRemovalOptions &options, const MOXNtpTime &internalTime,
                      const MOXNtpTime &now, REDAWorker *worker);

// "%s liveliness change to %s in %s ..." at local-status level.
void logLivelinessChange(const char *local, int32_t reason, const char *remoteKind,
                         const MIGRtpsGuid &remote);

// A removed session's share of the reader's wait for historical data: both
// counts drop once (each only while positive) and the waiter is given at 0.
// false when the give failed (logged).
bool releaseHistoricalWait(PRESPsServiceReaderRW &reader, const PRESPsServiceMatchingRW &match);

// The writer's channels as far as the remote writer record holds them.
uint32_t channelCount(const PRESPsServiceRemoteWriterRW &w);

// The time of the service's internal clock, else now.
MOXNtpTime internalClockTime(const PRESPsService *me, const MOXNtpTime &now);

} // namespace pavo::pres::psService

extern "C" {
// The writers waiting for up-to-date matched subscription data of one
// remote reader (PsWriterQueueStatus.cpp); matchCursor walks that reader's
// records, writerCursor reaches their writers.
int PRESPsService_unblockWriterWaitingForMatchedSubscriptionData(PRESPsServiceWriterRW *rw,
                                                                 PRESPsService *service,
                                                                 const uint32_t *remoteReaderKey,
                                                                 REDAWorker *worker);
int PRESPsService_unblockWritersWaitingForMatchedSubscriptionData(PRESPsService *service,
                                                                  REDACursor *matchCursor,
                                                                  REDACursor *writerCursor,
                                                                  const uint32_t *remoteReaderKey,
                                                                  REDAWorker *worker);
}

#endif

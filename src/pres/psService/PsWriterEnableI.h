// The steps of enabling a local writer that the enable and its tests share
// (private to the module): the writer's encapsulations, its largest sample,
// the compression decision and the message-size check; the history set-up;
// the communication writers.
#ifndef pres_psService_PsWriterEnableI_h
#define pres_psService_PsWriterEnableI_h
#include <cstddef>
#include <cstdint>

#include "PsServiceGroupsI.h"
#include "PsServiceI.h"
#include "commend/commend_anonWriterService.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_srWriterService.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_compression.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psServiceLiveliness.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_typePlugin.h"
#include "reda/cursor.hpp"
#include "transport/transport_plugin.h"

struct MOXNetioConfigurator;

namespace pavo::pres::psService {

// The encapsulation records of one enable, freed with it: the installed
// transport plugins (N), one encapsulation slot per plugin, and the
// writer's list of distinct encapsulations with their buffer modes.
struct WriterEncapsulations {
    PAVO_Transport_Plugin **transports = nullptr;
    int32_t transportCount = 0;
    COMMENDTransportEncapsulationInfo *perTransport = nullptr;
    MOXEncapsulationInfo *list = nullptr;
    int32_t listLength = 0;

    WriterEncapsulations() = default;
    WriterEncapsulations(const WriterEncapsulations &) = delete;
    WriterEncapsulations &operator=(const WriterEncapsulations &) = delete;
    ~WriterEncapsulations();
    void reset();
};

// 7 (XCDR2 little-endian) for a data representation of XCDR2 alone, else 1.
uint16_t defaultEncapsulationId(const PRESDataRepresentationQosPolicy &representation);

// The installed transport plugins, in the configurator's order. false after
// its log line.
bool getInstalledTransports(WriterEncapsulations &out, MOXNetioConfigurator *configurator,
                            REDAWorker *worker);

// The slot of every installed plugin and the writer's encapsulation list from
// the writer's transport encapsulation settings (out.transports filled
// first); sets the writer's plain-CDR fields. An entry for a transport that
// is not installed is skipped with a warning, a second entry for a
// transport merges into its slot, and an id that would be a slot's fifth
// fails. configurator (may be NULL) names transports in messages. false
// after its log line.
bool buildEncapsulationLists(WriterEncapsulations &out, PRESPsServiceWriterRW *rw,
                             MOXNetioConfigurator *configurator, REDAWorker *worker);

// The largest serialized size the type plugin gives over the list (0 for an
// empty list), signed comparison.
int32_t largestSerializedSampleSize(const PRESTypePlugin *plugin, void *endpointData,
                                    const MOXEncapsulationInfo *list, int32_t length);

// What the compression decision reads.
struct CompressionDecision {
    const MOXOsapiCompressionPlugin *plugin; // found for the data representation, or NULL
    int32_t threshold;
    int32_t force;
    const PRESBatchQosPolicy *batch;
    int32_t serializedSampleMaxSize;
    PRESParticipant *participant; // for the batch buffer size
    const PRESTypePluginEndpointInfo *attachInfo;
};
// The plugin the history driver gets: found, or NULL when no sample or batch
// can be compressed smaller (with a status line).
const MOXOsapiCompressionPlugin *eligibleCompressionPlugin(const CompressionDecision &in);

// The smallest message size of the writer's transports into *size, with the
// warning for a reliable synchronous writer whose samples may not fit. false
// after "Transport max message size".
bool checkTransportMessageSize(const PRESPsServiceWriterRW *rw, MOXNetioConfigurator *configurator,
                               const char *typeName, int32_t *size, REDAWorker *worker);

// ---- the enable of a local writer ----

// One bit per enable step that finished (PRESPsServiceWriterEnableState's
// progress); a retry after a failure runs the steps whose bit is clear.
enum WriterEnableStep : uint32_t {
    kStepTopicQueryList = 1u << 0,
    kStepSessionArrays = 1u << 1,
    kStepHistory = 1u << 2,
    kStepCommunicationWriters = 1u << 3,
    kStepPartitionCount = 1u << 4,
    kStepMatchedLists = 1u << 5,
    kStepDriverEnabled = 1u << 6,
    kStepEnabled = 1u << 7,
    kStepInstanceState = 1u << 8,
    kStepMatching = 1u << 9,
    kStepAnnounced = 1u << 10,
    kStepTrustedState = 1u << 11,
    kStepSelfAsserted = 1u << 12,
    kStepAll = (1u << 13) - 1,
};

// The records one enable builds and releases at its end.
struct WriterEnableLocals {
    WriterEncapsulations encapsulations;
    PRESTypePluginEndpointInfo attach{};
    PRESWriterHistoryDriverProperty driverProperty{};
    PRESPsWriterEnableProperties properties{};
    const MOXOsapiCompressionPlugin *compressionFound = nullptr;
    COMMENDAnonWriterServiceWriterProperty *anonProperty = nullptr;
    COMMENDSrWriterServiceReliableWriterProperty *srProperty = nullptr;
    char topicName[256] = {};
    char typeName[256] = {};
    // The announced property list (the record's entries without secrets).
    AnnouncedProperties announcedProperties;

    WriterEnableLocals();
    WriterEnableLocals(const WriterEnableLocals &) = delete;
    WriterEnableLocals &operator=(const WriterEnableLocals &) = delete;
    ~WriterEnableLocals();
};

// What a writer's enable works on.
struct WriterEnableTarget {
    PRESPsService *service;
    PRESPsServiceWriterRW *rw;
    const PRESPsServiceWriterRO *ro;
    REDAExclusiveArea *recordArea;
    const PRESPsServiceGroupPresentation *presentation;
    const PRESPsPublisherSettings *publisherSettings;
    REDAWorker *worker;
};

// The per-session arrays of the writer's sessionCount sessions: inline for
// one, heap for more. false after its log line (nothing left allocated).
bool setUpSessionArrays(PRESPsServiceWriterRW *rw, int32_t sessionCount);
// Frees the heap arrays (none for one session) and clears the pointers.
void freeSessionArrays(PRESPsServiceWriterRW *rw);

// The history half: the encapsulations, the type plugin attach, the
// compression decision, the pools and filter status, the plugin and the
// history driver. What a failed run made stays with the record and is
// reused by the next. false after its log line.
bool setUpWriterHistory(const WriterEnableTarget &t, WriterEnableLocals &l);

// The communication half: the property records, the asynchronous publisher
// thread, the batch-flush and topic-query threads, the locators and the
// writer's records in the communication services. A failure after some
// sessions were created deletes them again. false after its log line.
bool createCommunicationWriters(const WriterEnableTarget &t, WriterEnableLocals &l);

// The reliable writer service's protocol settings of the writer record (the
// heartbeat periods, repairs, keep durations, send window).
void fillReliableProtocol(const PRESPsServiceWriterRW &rw,
                          COMMENDSrWriterServiceReliableWriterProperty &property);
// Deletes the writer's records in the reliable and best-effort services.
void releaseSessionWriters(PRESPsService *service, PRESPsServiceWriterRW *rw, REDAWorker *worker);
// Gives back what the enable attached to a writer that goes: its records in
// the communication services, the publisher's thread references, the
// history driver and the type plugin's endpoint data. The pools and arrays
// go with the record (its finalizer).
void releaseWriterAttachments(PRESPsService *service, PRESPsServiceWriterRW *rw,
                              REDAWorker *worker);
// What the record's finalizer frees: the session arrays and the pools.
void finalizeWriterEnableState(PRESPsServiceWriterRW *rw, PRESPsService *service);
// The write's pacing for a minimum keep duration: the delay between samples
// (the duration over the batch or sample limit) and the threshold where it
// begins (three quarters of that limit); no pacing without a limit.
void setWriterPacing(PRESPsServiceWriterRW *rw, const MOXNtpTime &keep);

// The session sequence numbers a writer's self-assertion carries, copied
// out of its record while the record is open: the assertion runs after the
// record is left, while writes on other threads move the record's own
// array on (and a destroy may free it).
class SelfAssertionSessions {
  public:
    // count numbers from sns; nullptr when there are none or no memory.
    const REDASequenceNumber *copy(const REDASequenceNumber *sns, int32_t count);

  private:
    static constexpr int32_t kInline = 2;
    REDASequenceNumber inline_[kInline] = {};
    pavo::osapi::OwnedArray<REDASequenceNumber> heap_;
};
// The description a writer is asserted with as a remote endpoint of its
// own service (and announced with after a change); its session numbers are
// those of sessions, which must outlive the use of out.
void describeForSelfAssertion(const PRESPsWriterFinalProperty &f, const PRESPsServiceWriterRW &rw,
                              PRESPsRemoteWriterData *out, SelfAssertionSessions &sessions);

// The writer's identity for the communication services (the createWriter
// calls' 48-byte presentation writer information): the record's weak
// reference and the session index in the first 20 bytes, then, in the spare
// bytes, the record's exclusive area (the publisher's; it does not change
// while the record lives, and the communication service's writer record that
// keeps this cookie holds a reference on it), and the referent the
// reference names (which stays put while the writer table lives). With the
// area the listener enters it and reaches the record by reference, without a
// cursor, from the kept referent when there is one; a cookie made without the
// area (NULL) is served through a cursor.
struct WriterServiceRef {
    REDAWeakReference writer;
    int32_t sessionIndex;
    int32_t reserved;
    REDAExclusiveArea *recordArea;
    const REDAWeakReferent *referent;
    unsigned char padding[COMMEND_LISTENER_COOKIE_SIZE - sizeof(REDAWeakReference) -
                          2 * sizeof(int32_t) - sizeof(REDAExclusiveArea *) -
                          sizeof(const REDAWeakReferent *)];

    // The cookie of a record's session, as the enable makes it.
    static WriterServiceRef of(const REDAWeakReference &writer, int32_t sessionIndex,
                               REDAExclusiveArea *recordArea) {
        WriterServiceRef ref{};
        ref.writer = writer;
        ref.sessionIndex = sessionIndex;
        ref.recordArea = recordArea;
        ref.referent = pavo::reda::referentOf(writer);
        return ref;
    }
};
static_assert(sizeof(WriterServiceRef) == COMMEND_LISTENER_COOKIE_SIZE);
static_assert(offsetof(WriterServiceRef, recordArea) == 24);
static_assert(offsetof(WriterServiceRef, referent) == 32);

} // namespace pavo::pres::psService

#endif

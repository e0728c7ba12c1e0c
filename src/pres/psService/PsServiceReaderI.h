// What the local reader's queue creation, enable, queue listeners and
// reader events share (private to the pub/sub service).
#ifndef pres_psService_PsServiceReaderI_h
#define pres_psService_PsServiceReaderI_h
#include <cstdint>
#include <cstring>

#include "PsServiceGroupsI.h"
#include "commend/commend_srReaderService.h"
#include "pres/entityKind.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psServiceLiveliness.h"
#include "pres/pres_readerQueueVirtualWriterList.h"

namespace pavo::pres::psService {

// The bit of a reader record's enableProgress that says the enable asserted
// the reader as a remote endpoint of its own participant.
constexpr uint32_t kReaderSelfAssertedStep = 0x10u;

// A reader's settings from its own property list and the participant's.
// Every read stores the default for an absent key; a malformed value is
// logged ("FAILED TO GET" with the key) and the read returns false.
class ReaderSettings {
  public:
    ReaderSettings(const PRESPsServiceReaderRW &rw, const PRESParticipant *participant);

    const PRESSequenceProperty *own() const { return own_; }
    const PRESSequenceProperty *participant() const { return participant_; }

    // ownOnly reads the reader's list alone; otherwise the reader's list
    // when it holds the key, else the participant's. found (optional) says
    // whether the key was there.
    bool boolean(const char *key, int defaultValue, int *value, bool ownOnly,
                 int *found = nullptr) const;
    bool integer(const char *key, int32_t defaultValue, int32_t *value, bool ownOnly) const;
    // The text of the key, or NULL.
    const char *text(const char *key, bool ownOnly) const;

  private:
    const PRESSequenceProperty *own_;
    const PRESSequenceProperty *participant_;
};

// A decimal number as strtol reads it, its low 32 bits kept.
int32_t decimalValue(const char *text);

// The queue of a reader's main queue or of a topic query: a keyed collator
// for the keyed kinds, else an unkeyed queue.
inline bool keyedReaderKind(uint32_t objectId) {
    return !pavo::pres::isUnkeyed(objectId);
}

// The listener data every reader queue gets (the words of
// PRESReaderQueueListenerData): the event target is the subscriber's
// record under group access scope, else the reader's.
struct ReaderQueueListenerData {
    uint64_t groupScope;
    PRESPsService *service;
    const REDAWeakReference *eventTarget;
    uint64_t keyed;
    const REDAWeakReference *readerWeakReference;
};
static_assert(sizeof(ReaderQueueListenerData) == sizeof(PRESReaderQueueListenerData));

// The two views of the same words, copied (never read through the other
// type).
inline ReaderQueueListenerData listenerDataOf(const PRESReaderQueueListenerData *data) {
    ReaderQueueListenerData d;
    std::memcpy(&d, data, sizeof(d));
    return d;
}
inline PRESReaderQueueListenerData queueListenerData(const ReaderQueueListenerData &d) {
    PRESReaderQueueListenerData words;
    std::memcpy(&words, &d, sizeof(words));
    return words;
}

// The samples a reader's type plugin allocates: (maximum + instances x
// (extra + 1)) x copies in 64 bits, clamped to 0x7FFFFFFF; -1 when any
// input is negative.
int32_t readerPluginSampleMaximum(int32_t maximum, int32_t instances, int32_t extra,
                                  int32_t copies);
// A round trip of seconds and nanoseconds: the nanoseconds as a 32-bit
// fraction (x 0x89705F41 >> 29), whole seconds carried, INFINITE past
// 0xFFFFFFFE seconds.
MOXNtpTime readerRoundTripTime(int64_t seconds, int64_t nanoseconds);

// What enabling attached to a reader, released: its records in the
// communication services, its queue (a virtual writer list it shares is the
// subscriber's), its sample pool and its type plugin attachment.
void releaseReaderAttachments(PRESPsService *service, PRESPsServiceReaderRW *rw,
                              REDAWorker *worker);
// Deletes every topic query of a reader that goes away and every
// topic-query queue, loans or not.
void releaseTopicQueries(PRESPsService *service, PRESPsServiceReaderRW *rw, REDAWorker *worker);

// The queues' form of a reader's content filter policy.
void queueFilterPolicyOf(const PRESContentFilteredTopicPolicy &policy,
                         PRESReaderContentFilterPolicy *out);

// What a reader is asserted with as a remote reader of its own service
// (and announced with after a change): its announcement with the
// locators of its communication-service property.
void describeReaderForSelfAssertion(const PRESPsAnonReaderProperty &announced,
                                    const COMMENDSrReaderServiceReaderProperty &locators,
                                    const PRESTypePlugin *typePlugin,
                                    PRESPsSubscriptionParameter *out);

// The reader's locators, transport priority, aliases and loss settings of
// its communication-service record; false after the failed fill's line.
bool fillReaderServiceLocators(PRESParticipant *participant, const PRESPsServiceReaderRW &rw,
                               uint32_t objectId, COMMENDSrReaderServiceReaderProperty &p,
                               REDAWorker *worker);

// The enabled reader of the record announced again with what its record
// holds now, and asserted again as a remote reader of its own service when
// it matches with it: the handling of its filter change, on a thread that
// holds none of the participant's areas. Nothing for a reader that is gone
// or not enabled; failures are logged.
void announceReaderFromRecord(PRESPsService *me, const REDAWeakReference &record,
                              REDAWorker *worker);

} // namespace pavo::pres::psService

extern "C" {
// The reader queue listener (in slot order).
int PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(
    struct PRESReaderQueueListener *listener, struct PRESReaderQueueListenerData *data,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
int PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups(
    struct PRESReaderQueueListener *listener, struct PRESReaderQueueListenerData *data,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
int PRESPsService_readerQueueListenerOnNewVirtualSample(
    struct PRESReaderQueueListener *listener, struct PRESReaderQueueListenerData *data,
    struct PRESReaderQueueVirtualWriter *virtualWriter,
    struct PRESReaderQueueVirtualSample *virtualSample);
int PRESPsService_readerQueueListenerOnSendAppAck(struct PRESReaderQueueListener *listener,
                                                  struct PRESReaderQueueListenerData *data,
                                                  void *remoteWriterQueue);

// The handler both virtual writer availability events share.
int PRESPsService_onVirtualWriterAvailabilityTimeoutListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

// What the reader's enable calls in the sources that own them.
int PRESPsService_enableAllTopicQueriesWithCursor(struct PRESPsService *service,
                                                  const char *topicName,
                                                  struct PRESPsServiceReaderRW *readerRW,
                                                  struct REDAWorker *worker);
int PRESPsService_linkLocalReaderToRemoteWriters(struct PRESPsService *service,
                                                 const struct REDAWeakReference *reader,
                                                 struct REDAWorker *worker);
} // extern "C"

#endif

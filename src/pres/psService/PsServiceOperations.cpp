// The pub/sub service's operation table, the listener records handed to the
// communication services and the event listeners it posts, all filled at
// creation; and the operations of the table that belong to the record
// itself (service listener, unregistration of remote endpoints).
#include <cstddef>
#include <cstring>

#include "PsServiceI.h"
#include "commend/commend_facade.h"
#include "event/event_generator.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psCryptoTokens.h"
#include "pres/pres_psRemoteLocators.h"
#include "pres/pres_psWriter.h"
#include "pres/psServiceStandIns.hpp"

// Every operation, callback and handler the records are filled with.
#define PRES_PS_SERVICE_SLOTS(X, D)                                                                \
    D(PRESPsService_createGroup)                                                                   \
    D(PRESPsService_destroyGroup)                                                                  \
    D(PRESPsService_hasGroup)                                                                      \
    D(PRESPsService_createLocalEndpoint)                                                           \
    D(PRESPsService_destroyLocalEndpoint)                                                          \
    D(PRESPsService_assertRemoteEndpoint)                                                          \
    D(PRESPsService_isRemoteEndpointMatched)                                                       \
    D(PRESPsService_updateRemoteEndpointsUnicastLocators)                                          \
    D(PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor)                                \
    D(PRESPsService_removeRemoteEndpoint)                                                          \
    D(PRESPsService_removeRemoteEndpointsByTopic)                                                  \
    D(PRESPsService_removeMatchingRemoteEndpoints)                                                 \
    D(PRESPsService_removePendingForRemovalRemoteEndpoints)                                        \
    D(PRESPsService_unregisterRemoteEndpoint)                                                      \
    D(PRESPsService_unregisterMatchingRemoteEndpoints)                                             \
    D(PRESPsService_notifyOfTopicDataChange)                                                       \
    D(PRESPsService_setLocalEndpointConfigListener)                                                \
    D(PRESPsService_getLocalEndpointConfigListener)                                                \
    D(PRESPsService_setRemoteEndpointConfigListener)                                               \
    D(PRESPsService_getRemoteEndpointConfigListener)                                               \
    D(PRESPsService_getBuiltinChannelForwarder)                                                    \
    D(PRESPsService_notifyOfContentFilterPolicyChange)                                             \
    D(PRESPsService_lookupEntity)                                                                  \
    D(PRESPsService_dispatchBuiltinChannelSample)                                                  \
    D(PRESPsService_enableGroup)                                                                   \
    D(PRESPsService_enableLocalEndpoint)                                                           \
    D(PRESPsService_setServiceListener)                                                            \
    D(PRESPsService_getServiceListener)                                                            \
    D(PRESPsService_enable)                                                                        \
    D(PRESPsService_enableAllEntities)                                                             \
    D(PRESPsService_destroyAllEntities)                                                            \
    D(PRESPsService_delete)                                                                        \
    D(PRESPsService_shutdown)                                                                      \
    D(PRESPsService_retransformSamples)                                                            \
    D(PRESPsService_storeKeyRevisionCryptoTokens)                                                  \
    D(PRESPsService_setLocalEndpointProperty)                                                      \
    D(PRESPsService_getLocalEndpointProperty)                                                      \
    D(PRESPsService_setLocalEndpointListener)                                                      \
    D(PRESPsService_getLocalEndpointListener)                                                      \
    D(PRESPsService_setGroupProperty)                                                              \
    D(PRESPsService_getGroupProperty)                                                              \
    D(PRESPsService_setGroupListener)                                                              \
    D(PRESPsService_getGroupListener)                                                              \
    D(PRESPsService_lookupEndpointFromGroup)                                                       \
    D(PRESPsService_lookupEndpointByGuidFromGroup)                                                 \
    D(PRESPsService_destroyAllLocalEndpointsInGroup)                                               \
    D(PRESPsService_cleanup)                                                                       \
    D(PRESPsService_finalizeFilteredRemoteReader)                                                  \
    D(PRESPsService_finalizeFilteredTypeWriter)                                                    \
    D(PRESPsService_getLocalReaderIterator)                                                        \
    D(PRESPsService_getLocalWriterIterator)                                                        \
    D(PRESPsService_registerInstance)

// One row per event handler. The list is expanded twice, once to declare the handlers and once to
// fill kEventHandlers, so a row's position is its index in the service's eventListeners: the first
// row is entry 0 and the last, the 38th, entry 37. A new row needs
// PRES_PS_SERVICE_EVENT_LISTENER_COUNT raised with it, or the table gets too many initializers and
// does not compile.
#define PRES_PS_SERVICE_EVENT_HANDLERS(X)                                                          \
    X(PRESPsService_onWriterDeadlineEvent)                                                         \
    X(PRESPsService_onReaderDeadlineEvent)                                                         \
    X(PRESPsService_onWriterLivelinessEvent)                                                       \
    X(PRESPsService_onReaderLivelinessEvent)                                                       \
    X(PRESPsService_onWriterResendEvent)                                                           \
    X(PRESPsService_onWriterCallReliableQueueStatusEvent)                                          \
    X(PRESPsService_onReaderAppAckSendEvent)                                                       \
    X(PRESPsService_onWriterServiceRequestAcceptedEvent)                                           \
    X(PRESPsService_onLinkToRemoteEndpointEvent)                                                   \
    X(PRESPsService_onLinkToLocalEndpointEvent)                                                    \
    X(PRESPsService_onModifyRemoteEndpointInMatchingTableEvent)                                    \
    X(PRESPsService_onProcessEndpointCryptoTokens)                                                 \
    X(PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent)                                    \
    X(PRESPsService_onModifyLocalEndpointInMatchingTableEvent)                                     \
    X(PRESPsService_onRemoveMatchingRemoteEndpointsListener)                                       \
    X(PRESPsService_onNotifyPsReadersListener)                                                     \
    X(PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener)                                  \
    X(PRESPsService_onNotifyPsServiceListener)                                                     \
    X(PRESPsService_onNotifyPsReaderGroupListener)                                                 \
    X(PRESPsService_onNotifyPsWriterGroupListener)                                                 \
    X(PRESPsService_onNotifyPsReaderEndPointListener)                                              \
    X(PRESPsService_onNotifyPsWriterEndPointListener)                                              \
    X(PRESPsService_onWriterAutoAckDelayUpdateEvent)                                               \
    X(PRESPsService_onSampleRemovedListener)                                                       \
    X(PRESPsService_onInstanceReplacedEvent)                                                       \
    X(PRESPsService_onReaderRetryCommitEvent)                                                      \
    X(PRESPsService_onEndpointAvailabilityTimeoutListener)                                         \
    X(PRESPsService_onDataAvailabilityTimeoutListener)                                             \
    X(PRESPsService_onInitialDataAvailabilityTimeoutListener)                                      \
    X(PRESPsService_onActiveRemoteReaderDispatchTopicQueriesListener)                              \
    X(PRESPsService_onSecureVolatileRemoteReaderReceivedSampleListener)                            \
    X(PRESPsService_onSecureVolatileRemoteReadersReceivedKeyRevisionSamplesListener)               \
    X(PRESPsService_onNewWriterLocatorPairEvent)                                                   \
    X(PRESPsService_onDeleteWriterLocatorPairEvent)                                                \
    X(PRESPsService_onRemovePendingForRemovalRemoteEndpoints)                                      \
    X(PRESPsReader_onPurgeAnonReaderNoWritersInstances)                                            \
    X(PRESPsService_onPurgeNotAliveWritersEvent)                                                   \
    X(PRESPsService_onDeferredWriteEvent)

extern "C" {
// The operations defined in this module without a header of their own, with
// the types they are defined with.
int PRESPsService_assertRemoteEndpoint(struct PRESService *, int *, const struct MIGRtpsGuid *,
                                       const void *, struct REDAWorker *);
// These functions have C linkage, so the linker joins declaration and definition by name alone. A
// parameter changed in one place has to be changed in the other by hand. This one fills slot 6 of
// the operation table.
int PRESPsService_isRemoteEndpointMatched(struct PRESService *, int32_t, const struct MIGRtpsGuid *,
                                          int32_t, struct REDAWorker *);
// Slot 9. It has the same parameter types as PRESPsService_unregisterRemoteEndpoint in slot 13, so
// the type gives no hint if the two rows are mixed up.
int PRESPsService_removeRemoteEndpoint(struct PRESService *, int *, const struct MIGRtpsGuid *,
                                       struct REDAWorker *);
// Slot 10. It names the topic by weak reference where its neighbours take a GUID, so a caller has
// to cast the slot to exactly this type.
int PRESPsService_removeRemoteEndpointsByTopic(struct PRESService *, int *, int32_t *,
                                               const struct REDAWeakReference *,
                                               struct REDAWorker *);
// Slot 11. It has no int pointer after the service, unlike PRESPsService_removeRemoteEndpoint, so
// the two cannot be called through one function type.
int PRESPsService_removeMatchingRemoteEndpoints(struct PRESService *, const struct MIGRtpsGuid *,
                                                int32_t, int32_t, struct REDAWorker *);
// Slot 12, one of the numbers pinned by the asserts below. The number comes before the GUID here,
// while PRESPsService_removeMatchingRemoteEndpoints takes the GUID first.
int PRESPsService_removePendingForRemovalRemoteEndpoints(struct PRESService *, int32_t,
                                                         const struct MIGRtpsGuid *,
                                                         struct REDAWorker *);
// Slot 13, also pinned below.
int PRESPsService_unregisterRemoteEndpoint(struct PRESService *, int *, const struct MIGRtpsGuid *,
                                           struct REDAWorker *);
// Slot 14. Its list is that of slot 13 without the int pointer.
int PRESPsService_unregisterMatchingRemoteEndpoints(struct PRESService *,
                                                    const struct MIGRtpsGuid *,
                                                    struct REDAWorker *);
// Slot 28. This function, PRESPsService_enableAllEntities, PRESPsService_destroyAllEntities and
// PRESPsService_shutdown have the same type and lie in slots 28, 29, 30 and 32, so the slot number
// is all that tells them apart for a caller.
int PRESPsService_enable(struct PRESService *, int *, struct REDAWorker *);
int PRESPsService_enableAllEntities(struct PRESService *, int *, struct REDAWorker *);
int PRESPsService_destroyAllEntities(struct PRESService *, int *, struct REDAWorker *);
int PRESPsService_shutdown(struct PRESService *, int *, struct REDAWorker *);
// Slot 31, between PRESPsService_destroyAllEntities and PRESPsService_shutdown, but of another
// type: it returns nothing and has no int pointer. Calling it through the type of its neighbours
// would be undefined behaviour.
void PRESPsService_delete(struct PRESService *, struct REDAWorker *);
// Slot 46. It has the same type as PRESPsService_delete, so a mix-up of the two slots would go
// unnoticed by the compiler.
void PRESPsService_cleanup(struct PRESService *, struct REDAWorker *);
// For rows marked X in the slot list: the table needs no more than the address, so a declaration
// without parameters is enough for them.
#define PRES_DECLARE_OPERATION(name) void name(void);
// Rows marked D expand to nothing here, as they already have a declaration with their real type.
// Declaring such a function again as void name(void) would clash, because C linkage allows no
// overloads.
#define PRES_DECLARED(name)
// The first argument handles the X rows and the second the D rows. The table further down passes
// one macro for both, so the mark decides about the declaration only and not about the slot.
PRES_PS_SERVICE_SLOTS(PRES_DECLARE_OPERATION, PRES_DECLARED)
#undef PRES_DECLARED
#undef PRES_DECLARE_OPERATION
#define PRES_DECLARE_HANDLER(name)                                                                 \
    int name(const struct MOXEventListener *, struct MOXNtpTime *, struct MOXNtpTime *,            \
             const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *,      \
             void *, struct REDAWorker *);
PRES_PS_SERVICE_EVENT_HANDLERS(PRES_DECLARE_HANDLER)
#undef PRES_DECLARE_HANDLER

// The listener callbacks, typed by their records.
int PRESPsService_readerSampleListenerOnNewData(struct COMMENDReaderSampleListener *, void *,
                                                const struct REDASequenceNumber *, int *,
                                                struct MIGGeneratorSample *, int32_t,
                                                const MOXNtpTime *, const void *,
                                                struct REDAWorker *);
// Has the same type as PRESPsService_readerSampleListenerOnNewData, but goes into
// anonReaderSampleListener. Which of the two runs depends solely on the record a reader was given,
// and a mix-up in fillListeners would compile.
int PRESPsService_readerSampleListenerOnNewDataAnon(struct COMMENDReaderSampleListener *, void *,
                                                    const struct REDASequenceNumber *, int *,
                                                    struct MIGGeneratorSample *, int32_t,
                                                    const MOXNtpTime *, const void *,
                                                    struct REDAWorker *);
// Like the other callbacks it gets its own record as first argument. The record's data member is
// set to the service, and that is how a callback finds the service it works for.
void PRESPsService_readerSampleListenerOnLostData(struct COMMENDReaderSampleListener *,
                                                  const void *, int32_t, const MOXNtpTime *,
                                                  uint32_t, const void *, struct REDAWorker *);
// Third in the reader sample record. Its list is that of
// PRESPsService_readerSampleListenerOnLostData without the uint32_t.
void PRESPsService_readerSampleListenerOnCommitData(struct COMMENDReaderSampleListener *,
                                                    const void *, int32_t, const MOXNtpTime *,
                                                    const void *, struct REDAWorker *);
// The only callback of the reader sample record that returns an int32_t.
int32_t PRESPsService_readerSampleListenerOnGetFreeCount(struct COMMENDReaderSampleListener *,
                                                         const void *, struct REDAWorker *);
// The acknowledgment is not const here, so the callback can fill it in;
// PRESPsService_readerSampleListenerOnAppAckConf gets one that it may only read.
int PRESPsService_readerSampleListenerOnGetAppAck(struct COMMENDReaderSampleListener *,
                                                  const void *, struct MIGRtpsAppAck *,
                                                  struct REDAWorker *);
// Takes a time besides the acknowledgment, so it cannot change places with
// PRESPsService_readerSampleListenerOnGetAppAck without a compile error.
int PRESPsService_readerSampleListenerOnAppAckConf(struct COMMENDReaderSampleListener *,
                                                   const void *, const struct MIGRtpsAppAck *,
                                                   const MOXNtpTime *, struct REDAWorker *);
// Last callback of the reader sample record, right before the data pointer. The writer list is
// const, so it is input only.
void PRESPsService_readerSampleListenerOnHbVirtual(struct COMMENDReaderSampleListener *,
                                                   const struct MIGRtpsWriterInfoList *,
                                                   const MOXNtpTime *, const void *,
                                                   struct REDAWorker *);
// Has the same type as the callback for the active case below. The record is filled by position
// with the inactive one first, and the compiler would not notice if they changed places.
void PRESPsService_readerActivityListenerOnRemoteWriterInactive(
    struct COMMENDReaderActivityListener *, const void *, struct REDAWorker *);
void PRESPsService_readerActivityListenerOnRemoteWriterActive(
    struct COMMENDReaderActivityListener *, const void *, struct REDAWorker *);
// The first two times can be written by the callback, the third is const and input only.
// PRESPsService_writerActivityListenerOnStateRequest follows the same pattern for writers.
int PRESPsService_readerActivityListenerOnStateRequest(struct COMMENDReaderActivityListener *,
                                                       MOXNtpTime *, MOXNtpTime *,
                                                       const MOXNtpTime *, const void *,
                                                       struct REDAWorker *);
// Last callback of the reader activity record; the writer activity record has the change of
// acknowledgment mode in this place.
int PRESPsService_readerActivityListenerOnFirstHeartbeat(struct COMMENDReaderActivityListener *,
                                                         const void *,
                                                         const struct REDASequenceNumber *,
                                                         struct REDAWorker *);
// The sample goes back through a pointer to a pointer, so the callback chooses which sample the
// caller sees. Of the sequence numbers, those without const can be written by the callback.
int PRESPsService_writerSampleListenerOnDataRequest(
    struct COMMENDWriterSampleListener *, struct MIGGeneratorSample **, int *,
    const struct REDASequenceNumber *, struct REDASequenceNumber *,
    const struct REDASequenceNumber *, const struct REDASequenceNumber *, int, const void *,
    struct REDASequenceNumber *, const void *, int32_t, struct COMMENDFilterStatus *,
    const MOXNtpTime *, const struct MIGRtpsGuid *, struct REDAWorker *);
// Takes the sample as a plain pointer, while PRESPsService_writerSampleListenerOnDataRequest hands
// one out. It returns nothing, so it cannot report a failure to its caller.
void PRESPsService_writerSampleListenerOnDataLoanFinish(struct COMMENDWriterSampleListener *,
                                                        struct MIGGeneratorSample *, const void *,
                                                        struct REDAWorker *);
// Third in the writer sample record. Its sequence numbers are const, so the callback is told of a
// change and cannot answer with another number.
int PRESPsService_writerSampleListenerOnFirstUnackedSnChange(
    struct COMMENDWriterSampleListener *, const struct REDASequenceNumber *, const void *,
    const struct MIGRtpsGuid *, int, const struct REDASequenceNumber *, struct REDAWorker *);
// Fourth in the record. It carries the reader's GUID and a single sequence number, and lacks the
// int of the callback before it.
int PRESPsService_writerSampleListenerOnFirstUnackedSnChangeByRemoteReader(
    struct COMMENDWriterSampleListener *, const void *, const struct MIGRtpsGuid *,
    const struct REDASequenceNumber *, struct REDAWorker *);
// Declared here beside the other callbacks for acknowledgments, but its place in the record is the
// very last, after the data pointer.
void PRESPsService_writerSampleListenerOnReadersAcknowledged(struct COMMENDWriterSampleListener *,
                                                             const void *,
                                                             const struct REDASequenceNumber *,
                                                             struct REDAWorker *);
// Fifth in the writer sample record; the sequence number is input only.
int PRESPsService_writerSampleListenerOnBeAsynchPubCompleted(struct COMMENDWriterSampleListener *,
                                                             const void *,
                                                             const struct REDASequenceNumber *, int,
                                                             struct REDAWorker *);
// The sequence number and the first time are not const, so the callback can update both in place;
// the two later times are input only.
int PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate(
    struct COMMENDWriterSampleListener *, const void *, struct REDASequenceNumber *, MOXNtpTime *,
    const MOXNtpTime *, const MOXNtpTime *, struct REDAWorker *);
// Seventh in the record. Both times are const and of one type, so a caller that swaps them gets no
// compile error.
int PRESPsService_writerSampleListenerOnKeepDurationChange(struct COMMENDWriterSampleListener *,
                                                           const void *, const MOXNtpTime *,
                                                           const MOXNtpTime *, struct REDAWorker *);
// Has exactly the type of PRESPsService_writerSampleListenerOnReturnSerializationBuffer, which
// follows it in the record. Swapping the two there would compile and call the wrong one of the
// pair.
int PRESPsService_writerSampleListenerOnSerializeSample(struct COMMENDWriterSampleListener *,
                                                        const void *, struct MIGGeneratorSample *,
                                                        int16_t, struct REDAWorker *);
int PRESPsService_writerSampleListenerOnReturnSerializationBuffer(
    struct COMMENDWriterSampleListener *, const void *, struct MIGGeneratorSample *, int16_t,
    struct REDAWorker *);
// Tenth in the record. It gets both a GUID and a locator, each as input only.
int PRESPsService_writerSampleListenerOnDestinationUnreachable(struct COMMENDWriterSampleListener *,
                                                               const void *,
                                                               const struct MIGRtpsGuid *,
                                                               const struct MOXNetioLocator *,
                                                               struct REDAWorker *);
// The first int32_t is passed by pointer and not const, so the callback can write it; the second
// is passed by value. Nothing is returned.
void PRESPsService_writerSampleListenerOnSendWindowChange(struct COMMENDWriterSampleListener *,
                                                          const void *, int32_t *, int32_t,
                                                          struct REDAWorker *);
// Both sequence numbers can be written by the callback, and they come before the const data
// pointer, unlike in most of the callbacks around it.
int PRESPsService_writerSampleListenerOnQueueUpdate(struct COMMENDWriterSampleListener *,
                                                    struct REDASequenceNumber *,
                                                    struct REDASequenceNumber *, const void *,
                                                    struct REDAWorker *);
// Takes two GUIDs of the same type one after the other, so the compiler does not catch a caller
// that swaps them.
int PRESPsService_writerSampleListenerOnAppAck(struct COMMENDWriterSampleListener *, const void *,
                                               const struct MIGRtpsAppAck *,
                                               const struct MIGRtpsGuid *,
                                               const struct MIGRtpsGuid *, const MOXNtpTime *,
                                               struct REDAWorker *);
// A pointer to a pointer, so that the callback can hand back a list. It is the last callback in
// front of the data pointer in the record.
int PRESPsService_writerSampleListenerOnWriterInfoListRequest(struct COMMENDWriterSampleListener *,
                                                              const void *,
                                                              struct MIGRtpsWriterInfoList **,
                                                              struct REDAWorker *);
// Same type as the callback for the active case below, and again the inactive one stands first in
// the record. Unlike their counterparts for readers, the two return an int.
int PRESPsService_writerActivityListenerOnRemoteReaderInactive(
    struct COMMENDWriterActivityListener *, const void *, struct REDAWorker *);
int PRESPsService_writerActivityListenerOnRemoteReaderActive(struct COMMENDWriterActivityListener *,
                                                             const void *, struct REDAWorker *);
// Third in the writer activity record, the same place that the state request has in the reader
// activity record.
int PRESPsService_writerActivityListenerOnStateRequest(struct COMMENDWriterActivityListener *,
                                                       MOXNtpTime *, MOXNtpTime *,
                                                       const MOXNtpTime *, const void *,
                                                       struct REDAWorker *);
// Last callback of the writer activity record. The two ints side by side have one type, so only
// their order tells them apart.
int PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged(
    struct COMMENDWriterActivityListener *, const void *, int, int, struct REDAWorker *);
// Has the same type as the callback for a deleted pair below; in the status record the new pair
// comes first.
int PRESPsService_writerStatusListenerOnNewWriterLocatorPair(struct COMMENDWriterStatusListener *,
                                                             const void *, uint32_t,
                                                             const struct MOXNetioLocator *,
                                                             struct REDAWorker *);
int PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(
    struct COMMENDWriterStatusListener *, const void *, uint32_t, const struct MOXNetioLocator *,
    struct REDAWorker *);
} // extern "C"

namespace {

using namespace pavo::pres::psService;

// Slot order of the operation table.
const PRESServiceOperation kOperations[PRES_SERVICE_SLOT_COUNT] = {
#define PRES_OPERATION_ENTRY(name) reinterpret_cast<PRESServiceOperation>(name),
    PRES_PS_SERVICE_SLOTS(PRES_OPERATION_ENTRY, PRES_OPERATION_ENTRY)
#undef PRES_OPERATION_ENTRY
};

// Filled without a cast, so a handler whose type differs from MOXEventListenerOnEventFunction does
// not compile. The operation table has no such check, because its entries are cast to one common
// type.
const MOXEventListenerOnEventFunction kEventHandlers[PRES_PS_SERVICE_EVENT_LISTENER_COUNT] = {
#define PRES_HANDLER_ENTRY(name) name,
    PRES_PS_SERVICE_EVENT_HANDLERS(PRES_HANDLER_ENTRY)
#undef PRES_HANDLER_ENTRY
};

} // namespace

// The slot numbers the participant and the outer layer rely on.
static_assert(offsetof(PRESService, participant) ==
              PRES_SERVICE_SLOT_COUNT * sizeof(PRESServiceOperation));
// With the parent at offset 0 a PRESService pointer and the PRESPsService around it have the same
// address. The operations are declared with the former and rely on this to reach the service's own
// fields.
static_assert(offsetof(PRESPsService, parent) == 0);
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == PRES_SERVICE_SLOT_COUNT);
// Pins the constants and not the rows of the slot list. If a row is moved or inserted, the rows
// behind it shift while these checks still hold, so the list must be compared with the numbers by
// hand. Counted from 0, PRESPsService_cleanup is row 46 and PRESPsService_registerInstance, the
// last, row 51.
static_assert(PRES_SERVICE_SLOT_CREATE_GROUP == 0 && PRES_SERVICE_SLOT_DESTROY_GROUP == 1 &&
              PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT == 3 &&
              PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT == 5 &&
              PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS == 12 &&
              PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT == 13 &&
              PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_CONFIG_LISTENER == 16 &&
              PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE == 21 &&
              PRES_SERVICE_SLOT_SET_SERVICE_LISTENER == 26 && PRES_SERVICE_SLOT_ENABLE == 28 &&
              PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES == 29 &&
              PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES == 30 && PRES_SERVICE_SLOT_DELETE == 31 &&
              PRES_SERVICE_SLOT_SHUTDOWN == 32 && PRES_SERVICE_SLOT_CLEANUP == 46 &&
              PRES_SERVICE_SLOT_REGISTER_INSTANCE == 51);

namespace pavo::pres::psService {

// Gives the service its own copy of the table, so a slot changed in one service later does not
// touch another.
void fillOperations(PRESPsService *me) {
    // Copies sizeof(kOperations) bytes, which is PRES_SERVICE_SLOT_COUNT entries. The assert on
    // the offset of participant makes sure that exactly this many lie in front of that field.
    std::memcpy(me->parent.operations, kOperations, sizeof(kOperations));
}

// Fills the listener records inside the service. The records keep the raw address of the service,
// so it must stay where it is for as long as they are in use; a copied or moved service would have
// records that still point to the old one.
void fillListeners(PRESPsService *me) {
    // Filled by position, so the order must follow the members of the record, with the data
    // pointer after the seven callbacks.
    me->readerSampleListener = {PRESPsService_readerSampleListenerOnNewData,
                                PRESPsService_readerSampleListenerOnLostData,
                                PRESPsService_readerSampleListenerOnCommitData,
                                PRESPsService_readerSampleListenerOnGetFreeCount,
                                PRESPsService_readerSampleListenerOnGetAppAck,
                                PRESPsService_readerSampleListenerOnAppAckConf,
                                PRESPsService_readerSampleListenerOnHbVirtual,
                                me};
    // Cleared first, so that the callbacks not set below are null: this record reacts to new data
    // and to nothing else.
    me->anonReaderSampleListener = {};
    // Set by name, as just two members get a value.
    me->anonReaderSampleListener.onNewData = PRESPsService_readerSampleListenerOnNewDataAnon;
    // The same service as in the full record, so both callbacks for new data find it in the same
    // way.
    me->anonReaderSampleListener.data = me;
    // The inactive callback has to come before the active one; they share a type, so a wrong order
    // would compile.
    me->readerActivityListener = {PRESPsService_readerActivityListenerOnRemoteWriterInactive,
                                  PRESPsService_readerActivityListenerOnRemoteWriterActive,
                                  PRESPsService_readerActivityListenerOnStateRequest,
                                  PRESPsService_readerActivityListenerOnFirstHeartbeat, me};
    // The data pointer is not the last member here: fourteen callbacks come before it and one
    // after it. A callback added at the end of the list therefore belongs behind the
    // acknowledgment callback and not in front of me.
    me->writerSampleListener = {
        PRESPsService_writerSampleListenerOnDataRequest,
        PRESPsService_writerSampleListenerOnDataLoanFinish,
        PRESPsService_writerSampleListenerOnFirstUnackedSnChange,
        PRESPsService_writerSampleListenerOnFirstUnackedSnChangeByRemoteReader,
        PRESPsService_writerSampleListenerOnBeAsynchPubCompleted,
        PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate,
        PRESPsService_writerSampleListenerOnKeepDurationChange,
        PRESPsService_writerSampleListenerOnSerializeSample,
        PRESPsService_writerSampleListenerOnReturnSerializationBuffer,
        PRESPsService_writerSampleListenerOnDestinationUnreachable,
        PRESPsService_writerSampleListenerOnSendWindowChange,
        PRESPsService_writerSampleListenerOnQueueUpdate,
        PRESPsService_writerSampleListenerOnAppAck,
        PRESPsService_writerSampleListenerOnWriterInfoListRequest,
        me,
        PRESPsService_writerSampleListenerOnReadersAcknowledged};
    // Same layout as the reader activity record, inactive before active. Only the fourth callback
    // has another purpose.
    me->writerActivityListener = {PRESPsService_writerActivityListenerOnRemoteReaderInactive,
                                  PRESPsService_writerActivityListenerOnRemoteReaderActive,
                                  PRESPsService_writerActivityListenerOnStateRequest,
                                  PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged,
                                  me};
    // New pair before deleted pair; both have one type, so the order has to be kept by hand.
    me->writerStatusListener = {PRESPsService_writerStatusListenerOnNewWriterLocatorPair,
                                PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair, me};
    // Runs over the whole array, so no entry is left unset. One entry serves all events of its
    // kind in this service, and which endpoint an event is about must come with the event itself.
    for (int i = 0; i < PRES_PS_SERVICE_EVENT_LISTENER_COUNT; ++i) {
        // Pairs the handler of the same index with the service as its data. Events are posted with
        // the address of such an entry, so the index has to match the row of the handler list.
        me->eventListeners[i] = {kEventHandlers[i], me};
    }
    // The history driver calls the listener's first word with its own
    // unblock-listener arguments.
    me->unblockWriterListener = {reinterpret_cast<MOXEventListenerOnEventFunction>(
                                     reinterpret_cast<void (*)(void)>(PRESService_unblockWriter)),
                                 me};
}

} // namespace pavo::pres::psService

/*
 * Fills the operation table of a service record with plain functions that turn their arguments
 * into words and pass them to the static RecordingService::record. That finds the one live service
 * through a global pointer, and answer stores the call and returns the slot's handler result or
 * fixed result. Each function then converts the word back to the slot's return type. The calls,
 * results and handlers are shared between threads under one mutex, which is released before a
 * handler runs. The service must be constructed before the first call and outlive the last one.
 */
#include "support/recordingService.h"

#include "pres/pres_participantListener.h"

#include <atomic>
#include <cstdlib>

namespace pavo::test {

namespace {

// The slot functions reach their RecordingService through this pointer, not through the record
// they are given. It is null while no service lives.
std::atomic<RecordingService *> g_live{nullptr};

// Naming T at the call makes the compiler check the function against the slot's own signature
// before the cast erases it. A caller has to cast back to that same type before calling.
template <typename T> PRESServiceOperation operation(T function) {
    return reinterpret_cast<PRESServiceOperation>(function);
}

// Results travel as pointer-sized words; for an int slot, a value set by a test has to fit an int
// to arrive unchanged.
int asInt(intptr_t value) {
    return static_cast<int>(value);
}

// Keeps the argument lists below readable; it is undefined again after the last slot function.
#define W securityWord

// The words keep the parameter order, so a handler finds failReason in args[0], autoEnable in
// args[1] and mask in args[9]. The service and the worker are not among them but have fields of
// their own in the ServiceCall.
void *createLocalEndpoint(PRESService *s, int *failReason, int *autoEnable, void *group,
                          const REDAWeakReference *topic, const PRESTypePlugin *plugin,
                          int32_t objectId, const void *property, const void *listener,
                          int32_t readerWord, int32_t mask, REDAWorker *worker) {
    return reinterpret_cast<void *>(
        RecordingService::record(PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT, s,
                                 {W(failReason), W(autoEnable), W(group), W(topic), W(plugin),
                                  W(objectId), W(property), W(listener), W(readerWord), W(mask)},
                                 worker));
}

int destroyLocalEndpoint(PRESService *s, int *failReason, void *group, void *endpoint,
                         REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT, s,
                                          {W(failReason), W(group), W(endpoint)}, worker));
}

int assertRemoteEndpoint(PRESService *s, int *failReason, const MIGRtpsGuid *guid, const void *data,
                         REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, s,
                                          {W(failReason), W(guid), W(data)}, worker));
}

// This slot has no failReason, so args[0] is the local object id. Positions have to be taken from
// each function's own list.
int isRemoteEndpointMatched(PRESService *s, int32_t localObjectId, const MIGRtpsGuid *guid,
                            int32_t requireCompatible, REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_IS_REMOTE_ENDPOINT_MATCHED, s,
                                          {W(localObjectId), W(guid), W(requireCompatible)},
                                          worker));
}

// Only the pointer to the prefix is recorded, not the bytes behind it. A test that needs them
// should read them in a handler, while the call is still running.
int updateUnicastLocators(PRESService *s, const uint32_t *prefix, REDAWorker *worker) {
    return asInt(RecordingService::record(
        PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS, s, {W(prefix)}, worker));
}

int updateUnicastLocatorsWithCursor(PRESService *s, REDACursor *cursor, REDAWorker *worker) {
    return asInt(RecordingService::record(
        PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS_WITH_CURSOR, s, {W(cursor)},
        worker));
}

// Whatever arrives in zero is recorded as it is; a test that expects 0 has to look at args[0]
// itself.
int removePending(PRESService *s, int32_t zero, const MIGRtpsGuid *guid, REDAWorker *worker) {
    return asInt(
        RecordingService::record(PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS, s,
                                 {W(zero), W(guid)}, worker));
}

// Two slots share this signature. The function receives no slot number at run time, so each slot
// gets its own instantiation with the number built in.
template <int Slot>
int remoteEndpoint(PRESService *s, int *failReason, const MIGRtpsGuid *guid, REDAWorker *worker) {
    return asInt(RecordingService::record(Slot, s, {W(failReason), W(guid)}, worker));
}

// count is passed as an address in args[1]; it stays unwritten unless a handler writes through it.
int removeByTopic(PRESService *s, int *failReason, int32_t *count,
                  const REDAWeakReference *topicType, REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC, s,
                                          {W(failReason), W(count), W(topicType)}, worker));
}

int removeMatching(PRESService *s, const MIGRtpsGuid *pattern, int32_t builtin, int32_t flag,
                   REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS, s,
                                          {W(pattern), W(builtin), W(flag)}, worker));
}

int unregisterMatching(PRESService *s, const MIGRtpsGuid *pattern, REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_UNREGISTER_MATCHING_REMOTE_ENDPOINTS, s,
                                          {W(pattern)}, worker));
}

int notifyTopicData(PRESService *s, const REDAWeakReference *topic,
                    const PRESSequenceOctet *topicData, REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE, s,
                                          {W(topic), W(topicData)}, worker));
}

// The result word becomes the returned pointer, so the default of 0 reads as nothing found.
void *lookupEntity(PRESService *s, int *failReason, const MIGRtpsGuid *guid, REDAWorker *worker) {
    return reinterpret_cast<void *>(RecordingService::record(PRES_SERVICE_SLOT_LOOKUP_ENTITY, s,
                                                             {W(failReason), W(guid)}, worker));
}

int dispatch(PRESService *s, int *failReason, const char *topicName, int32_t serviceKind,
             void *unused, void *sample, void *info, REDAWorker *worker) {
    return asInt(RecordingService::record(
        PRES_SERVICE_SLOT_DISPATCH_BUILTIN_CHANNEL_SAMPLE, s,
        {W(failReason), W(topicName), W(serviceKind), W(unused), W(sample), W(info)}, worker));
}

int destroyAll(PRESService *s, int *failReason, REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES, s,
                                          {W(failReason)}, worker));
}

// The slot returns nothing, so the result is dropped, but the call is still recorded and a handler
// still runs.
void cleanup(PRESService *s, REDAWorker *worker) {
    (void)RecordingService::record(PRES_SERVICE_SLOT_CLEANUP, s, {}, worker);
}

// Instantiated once per slot, as remoteEndpoint is, with the reference as the single recorded
// word.
template <int Slot>
int finalizeFiltered(PRESService *s, const REDAWeakReference *reference, REDAWorker *worker) {
    return asInt(RecordingService::record(Slot, s, {W(reference)}, worker));
}

int retransform(PRESService *s, uint32_t oldest, REDAWorker *worker) {
    return asInt(
        RecordingService::record(PRES_SERVICE_SLOT_RETRANSFORM_SAMPLES, s, {W(oldest)}, worker));
}

int storeKeyRevisionTokens(PRESService *s, REDAWorker *worker) {
    return asInt(RecordingService::record(PRES_SERVICE_SLOT_STORE_KEY_REVISION_CRYPTO_TOKENS, s, {},
                                          worker));
}

#undef W

} // namespace

// Fills the table and the default answers first and makes the service reachable last, so a call
// that finds it through g_live sees it complete.
RecordingService::RecordingService() {
    PRESServiceOperation *o = record_.operations;
    o[PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT] =
        operation<PRESServiceCreateLocalEndpointFnc>(createLocalEndpoint);
    o[PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT] =
        operation<PRESServiceDestroyLocalEndpointFnc>(destroyLocalEndpoint);
    o[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] =
        operation<PRESServiceAssertRemoteEndpointFnc>(assertRemoteEndpoint);
    o[PRES_SERVICE_SLOT_IS_REMOTE_ENDPOINT_MATCHED] =
        operation<PRESServiceIsRemoteEndpointMatchedFnc>(isRemoteEndpointMatched);
    o[PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS] =
        operation<PRESServiceUpdateRemoteEndpointsUnicastLocatorsFnc>(updateUnicastLocators);
    o[PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS_WITH_CURSOR] =
        operation<PRESServiceUpdateRemoteEndpointsUnicastLocatorsWithCursorFnc>(
            updateUnicastLocatorsWithCursor);
    o[PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT] = operation<PRESServiceRemoteEndpointFnc>(
        remoteEndpoint<PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT>);
    o[PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC] =
        operation<PRESServiceRemoveRemoteEndpointsByTopicFnc>(removeByTopic);
    o[PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS] =
        operation<PRESServiceRemoveMatchingRemoteEndpointsFnc>(removeMatching);
    o[PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS] =
        operation<PRESServiceRemovePendingForRemovalRemoteEndpointsFnc>(removePending);
    o[PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT] = operation<PRESServiceRemoteEndpointFnc>(
        remoteEndpoint<PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT>);
    o[PRES_SERVICE_SLOT_UNREGISTER_MATCHING_REMOTE_ENDPOINTS] =
        operation<PRESServiceUnregisterMatchingRemoteEndpointsFnc>(unregisterMatching);
    o[PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE] =
        operation<PRESServiceNotifyOfTopicDataChangeFnc>(notifyTopicData);
    o[PRES_SERVICE_SLOT_LOOKUP_ENTITY] = operation<PRESServiceLookupEntityFnc>(lookupEntity);
    o[PRES_SERVICE_SLOT_DISPATCH_BUILTIN_CHANNEL_SAMPLE] =
        operation<PRESServiceDispatchBuiltinChannelSampleFnc>(dispatch);
    o[PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES] =
        operation<PRESServiceDestroyAllEntitiesFnc>(destroyAll);
    o[PRES_SERVICE_SLOT_CLEANUP] = operation<PRESServiceCleanupFnc>(cleanup);
    o[PRES_SERVICE_SLOT_RETRANSFORM_SAMPLES] =
        operation<PRESServiceRetransformSamplesFnc>(retransform);
    o[PRES_SERVICE_SLOT_STORE_KEY_REVISION_CRYPTO_TOKENS] =
        operation<PRESServiceStoreKeyRevisionCryptoTokensFnc>(storeKeyRevisionTokens);
    o[PRES_SERVICE_SLOT_FINALIZE_FILTERED_REMOTE_READER] =
        operation<PRESServiceFinalizeFilteredFnc>(
            finalizeFiltered<PRES_SERVICE_SLOT_FINALIZE_FILTERED_REMOTE_READER>);
    o[PRES_SERVICE_SLOT_FINALIZE_FILTERED_TYPE_WRITER] = operation<PRESServiceFinalizeFilteredFnc>(
        finalizeFiltered<PRES_SERVICE_SLOT_FINALIZE_FILTERED_TYPE_WRITER>);
    // Covers the whole table, also slots without a function. The two pointer slots are set after
    // the loop, which would otherwise overwrite them with 1, an invalid address.
    for (int slot = 0; slot < PRES_SERVICE_SLOT_COUNT; ++slot) {
        results_[slot] = 1;
    }
    results_[PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT] = reinterpret_cast<intptr_t>(&endpoint_);
    results_[PRES_SERVICE_SLOT_LOOKUP_ENTITY] = 0;
    // Both heads point into this object, so their addresses and the record's hold only as long as
    // it lives.
    endpoint_.service = &record_;
    group_.service = &record_;
    RecordingService *expected = nullptr;
    // The exchange succeeds only when no service is registered. A second one ends the process at
    // once instead of silently taking over the calls of the first.
    if (!g_live.compare_exchange_strong(expected, this)) {
        std::abort(); // one service at a time
    }
}

// From here on record answers 0. A call already past its load of the pointer is not waited for, so
// threads that use the service must have stopped before.
RecordingService::~RecordingService() {
    g_live.store(nullptr);
}

// The slot is used as an index without a range check and must lie from 0 to
// PRES_SERVICE_SLOT_COUNT - 1. While the slot has a handler, the new result is stored but not
// used.
void RecordingService::setResult(int slot, intptr_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[slot] = result;
}

// The fixed result stays stored beside the handler, which is why an empty handler brings it back.
void RecordingService::setHandler(int slot, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[slot] = std::move(handler);
}

// Returns a copy made under the lock, so a test can go through it while other threads go on
// recording. Pointers among the words are still bare addresses.
std::vector<ServiceCall> RecordingService::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// The slot numbers in the order of recording, repeats included: two creations and a lookup give 3,
// 3, 22.
std::vector<int> RecordingService::slots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> slots;
    for (const ServiceCall &call : calls_) {
        slots.push_back(call.slot);
    }
    return slots;
}

int RecordingService::count(int slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const ServiceCall &call : calls_) {
        n += call.slot == slot ? 1 : 0;
    }
    return n;
}

// Forgets the calls only; results and handlers stay as the test set them.
void RecordingService::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// Entry point of all slot functions. Without a live service nothing is recorded and the answer is
// 0, which the pointer slots return as null.
intptr_t RecordingService::record(int slot, PRESService *service,
                                  std::initializer_list<uintptr_t> args, REDAWorker *worker) {
    RecordingService *live = g_live.load();
    if (live == nullptr) {
        return 0;
    }
    return live->answer(ServiceCall{slot, service, std::vector<uintptr_t>(args), worker});
}

intptr_t RecordingService::answer(ServiceCall call) {
    // A copy of the handler is run, so a setHandler from another thread, or from the handler
    // itself, cannot destroy it in the middle of the call.
    Handler handler;
    intptr_t result = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the handler runs, so a handler that asks for count already sees its own
        // call.
        calls_.push_back(call);
        handler = handlers_[call.slot];
        result = results_[call.slot];
    }
    // Outside the lock: a handler may call back into the participant.
    return handler ? handler(call) : result;
}

} // namespace pavo::test

/*
 * Fills a table of plain C function pointers whose entries turn each call into a recorded list of
 * words and return a scripted answer. Two kinds of entry exist: typed functions that match a
 * declared slot type, and functions generated from an argument count. Both kinds pass their slot
 * number and arguments to the static SecurityPlugins::record, which finds the live object through
 * a global pointer and hands the call to its answer method. That method stores the call, then
 * picks a handler, a fixed result or the echoed payload size. Construction publishes the object
 * and destruction withdraws it, so an instance must outlive the calls made through its table.
 */
#include "support/securityPlugins.h"

#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "pres/pres_common.h"

namespace pavo::test {

namespace {

// The slot functions receive no pointer to the SecurityPlugins object, so this global is their way
// to it. It is atomic because calls may arrive on other threads than the one that constructs or
// destroys the table.
std::atomic<SecurityPlugins *> g_live{nullptr};

// Erases the function's type so that different signatures fit in one array. The caller of a slot
// has to cast the pointer back to the slot's own signature. Naming T explicitly, as fill does,
// makes the compiler reject a function that doesn't match; letting T be deduced accepts any
// signature.
template <typename T> PRESParticipantSecurityOperation operation(T function) {
    return reinterpret_cast<PRESParticipantSecurityOperation>(function);
}

// Keeps the low 32 bits of the scripted answer: 0x100000001 comes back as 1. A wider value, such
// as a pointer, survives through the Words functions instead, which return a full word.
int asInt(int64_t value) {
    return static_cast<int>(value);
}

// The slot returns nothing, so the answer is dropped, though a handler set for it still runs. The
// strings are recorded as addresses, not copied: a test that reads them after the call needs the
// caller's text to be still alive, or a handler that copies it during the call.
void logMessage(PRESParticipant *participant, int32_t level, const char *category,
                const char *functionName, const char *message, REDAWorker *worker) {
    SecurityPlugins::record(PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE, participant,
                            {securityWord(level), securityWord(category),
                             securityWord(functionName), securityWord(message)},
                            worker);
}

// A function isn't told through which table entry it was reached, so the slot is a template
// parameter: each slot gets its own instantiation that records the right number.
template <int Slot>
int returnToken(PRESParticipant *participant, PRESDataHolder *token, REDAWorker *worker) {
    return asInt(SecurityPlugins::record(Slot, participant, {securityWord(token)}, worker));
}

int createCredentialToken(PRESParticipant *participant, void *sample, void *handle,
                          REDAFastBufferPool *pool, int32_t newSample, REDAWorker *worker) {
    return asInt(SecurityPlugins::record(
        PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN, participant,
        {securityWord(sample), securityWord(handle), securityWord(pool), securityWord(newSample)},
        worker));
}

// The state is recorded as an address, so a handler has to look at the structure during the call
// if its contents may change afterwards.
int setTrustedState(PRESParticipant *participant, void *handle, PRESParticipantTrustedState *state,
                    REDAWorker *worker) {
    return asInt(SecurityPlugins::record(PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE,
                                         participant, {securityWord(handle), securityWord(state)},
                                         worker));
}

// The expiration pointer is word 0. A handler that wants to report a time casts args[0] back to
// MOXNtpTime * and writes through it; a fixed result leaves the caller's value as it was.
int validateIdentityStatus(PRESParticipant *participant, MOXNtpTime *expiration, void *handle,
                           REDAWorker *worker) {
    return asInt(SecurityPlugins::record(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                                         participant,
                                         {securityWord(expiration), securityWord(handle)}, worker));
}

// Two answers leave this slot: the returned int, and *result, reached through word 0. Setting a
// fixed result changes just the first, so a test that needs a particular *result must install a
// handler.
int decodeRtpsMessage(PRESParticipant *participant, int32_t *result, REDABuffer *message,
                      void *local, void *remote, REDAWorker *worker) {
    return asInt(SecurityPlugins::record(
        PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE, participant,
        {securityWord(result), securityWord(message), securityWord(local), securityWord(remote)},
        worker));
}

// Words 1 and 2 are the addresses of the caller's handle variables, not handles themselves; a
// handler stores through them to hand handles back.
int preprocessSubmessage(PRESParticipant *participant, int32_t *category, void **handleA,
                         void **handleB, REDABuffer *submessage, void *local, void *remote,
                         REDAWorker *worker) {
    return asInt(SecurityPlugins::record(
        PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE, participant,
        {securityWord(category), securityWord(handleA), securityWord(handleB),
         securityWord(submessage), securityWord(local), securityWord(remote)},
        worker));
}

template <int Slot>
int decodeSubmessage(PRESParticipant *participant, int32_t *result, REDABuffer *submessage,
                     void *first, void *second, REDAWorker *worker) {
    return asInt(SecurityPlugins::record(
        Slot, participant,
        {securityWord(result), securityWord(submessage), securityWord(first), securityWord(second)},
        worker));
}

// The buffers are recorded as the array's address plus the count in word 2. Nothing is written to
// output here, so a test that needs encoded bytes must produce them in a handler.
template <int Slot>
int encodeSubmessage(PRESParticipant *participant, REDABuffer *output, const REDABuffer *buffers,
                     int count, void *sender, REDAInlineList *receivers, REDAWorker *worker) {
    return asInt(
        SecurityPlugins::record(Slot, participant,
                                {securityWord(output), securityWord(buffers), securityWord(count),
                                 securityWord(sender), securityWord(receivers)},
                                worker));
}

int encodeRtpsMessage(PRESParticipant *participant, REDABuffer *output, const REDABuffer *buffers,
                      int count, void *local, REDAInlineList *receivers, int preSharedKey,
                      REDAWorker *worker) {
    return asInt(SecurityPlugins::record(
        PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE, participant,
        {securityWord(output), securityWord(buffers), securityWord(count), securityWord(local),
         securityWord(receivers), securityWord(preSharedKey)},
        worker));
}

// This signature has no worker, hence the nullptr. The size must stay word 0, because answer
// echoes that word when no result was set.
uint32_t encodedPayloadSize(PRESParticipant *participant, uint32_t size, void *param) {
    return static_cast<uint32_t>(
        SecurityPlugins::record(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE, participant,
                                {securityWord(size), securityWord(param)}, nullptr));
}

// A slot of N word arguments between the participant and the worker, which
// records them and answers a word (an int or a handle alike).
template <int Slot, typename Indices> struct Words;
template <int Slot, std::size_t... I> struct Words<Slot, std::index_sequence<I...>> {
    template <std::size_t> using Word = uintptr_t;
    static intptr_t call(PRESParticipant *participant, Word<I>... args, REDAWorker *worker) {
        return static_cast<intptr_t>(SecurityPlugins::record(Slot, participant, {args...}, worker));
    }
};
// T is deduced here, so the compiler can't check N against the slot's real signature. N must leave
// out the participant and the worker: with an N one too small, the last argument would be taken
// for the worker and be missing from the recorded words.
template <int Slot, std::size_t N> PRESParticipantSecurityOperation words() {
    return operation(&Words<Slot, std::make_index_sequence<N>>::call);
}

// The remote participants' slots with their argument counts.
void fillRemoteParticipantSlots(PRESParticipantSecurityOperation *table) {
    // Each slot is named twice, as the index and as the template argument, and the two must agree.
    // If they differed, the call would be recorded and answered under another slot's number.
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY, 10>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_HANDSHAKE_HANDLE] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_HANDSHAKE_HANDLE, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT, 13>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT, 4>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_SHARED_SECRET_HANDLE] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_SHARED_SECRET_HANDLE, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_TRUSTED_STATE] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CHECK_TRUSTED_STATE, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_GET_TOPIC_SECURITY_ATTRIBUTES] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_GET_TOPIC_SECURITY_ATTRIBUTES, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES, 5>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES, 2>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAREADER] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAREADER, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAWRITER] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAWRITER, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAREADER] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAREADER, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAWRITER] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAWRITER, 1>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAWRITER] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAWRITER, 4>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER, 4>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY, 7>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE, 4>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT, 4>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAREADER_CRYPTO_TOKENS] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAREADER_CRYPTO_TOKENS, 3>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION, 5>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS, 2>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_ACTIVATE_LOCAL_KEY_REVISION] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_ACTIVATE_LOCAL_KEY_REVISION, 2>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_CREDENTIAL_TOKEN] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_CREDENTIAL_TOKEN, 2>();
}

// The slots this table fills, with their typed functions checked against
// the participant's slot types.
void fill(PRESParticipantSecurityOperation *table) {
    // The entries set here and in the called function don't overlap, so the order doesn't matter.
    // Slots that neither sets keep the null pointer from the table's initializer.
    fillRemoteParticipantSlots(table);
    table[PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE] =
        operation<PRESParticipantSecurityLogMessageFnc>(&logMessage);
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN] =
        operation<PRESParticipantSecurityReturnTokenFnc>(
            &returnToken<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN>);
    table[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN] =
        operation<PRESParticipantSecurityReturnTokenFnc>(
            &returnToken<PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN>);
    table[PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN] =
        operation<PRESParticipantSecurityCreateLocalIdentityCredentialTokenFnc>(
            &createCredentialToken);
    table[PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE] =
        operation<PRESParticipantSecuritySetLocalTrustedStateFnc>(&setTrustedState);
    table[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS] =
        operation<PRESParticipantSecurityValidateIdentityStatusFnc>(&validateIdentityStatus);
    table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE] =
        operation<PRESParticipantSecurityDecodeRtpsMessageFnc>(&decodeRtpsMessage);
    table[PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE] =
        operation<PRESParticipantSecurityPreprocessSecureSubmessageFnc>(&preprocessSubmessage);
    table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE] =
        operation<PRESParticipantSecurityDecodeSubmessageFnc>(
            &decodeSubmessage<PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE>);
    table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE] =
        operation<PRESParticipantSecurityDecodeSubmessageFnc>(
            &decodeSubmessage<PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE>);
    table[PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE] =
        operation<PRESParticipantSecurityEncodedPayloadSizeFnc>(&encodedPayloadSize);
    // Goes through the untyped word form, unlike its neighbours, so its count of 5 isn't checked
    // by the compiler.
    table[PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS] =
        words<PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS, 5>();
    table[PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE] =
        operation<PRESParticipantSecurityEncodeSubmessageFnc>(
            &encodeSubmessage<PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE>);
    table[PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE] =
        operation<PRESParticipantSecurityEncodeSubmessageFnc>(
            &encodeSubmessage<PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE>);
    table[PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE] =
        operation<PRESParticipantSecurityEncodeRtpsMessageFnc>(&encodeRtpsMessage);
}

// The count itself is out of range, as the per-slot arrays have exactly that many elements.
bool validSlot(int slot) {
    return slot >= 0 && slot < PRES_PARTICIPANT_SECURITY_OPERATION_COUNT;
}

} // namespace

SecurityPlugins::SecurityPlugins() {
    fill(table_);
    for (int slot = 0; slot < PRES_PARTICIPANT_SECURITY_OPERATION_COUNT; ++slot) {
        // A general default of 1 for each slot, filled or not; the lines below replace it where
        // success is a different value, so they must come after this loop.
        results_[slot] = 1;
    }
    results_[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS] =
        PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID;
    for (const int slot : {PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                           PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY,
                           PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE}) {
        results_[slot] = PRES_PARTICIPANT_SECURITY_VALIDATION_OK;
    }
    results_[PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME] = PRES_RETURN_OK;
    // Publishing comes last, so a thread that finds this object through g_live sees its table and
    // results already filled. The exchange succeeds when the pointer is still null, which makes
    // the check and the claim one step even if two threads construct at once.
    SecurityPlugins *expected = nullptr;
    if (!g_live.compare_exchange_strong(expected, this)) {
        std::abort(); // one table at a time: the slots find it through g_live
    }
}

SecurityPlugins::~SecurityPlugins() {
    // From here on record answers 0 and stores nothing. It doesn't wait for calls already under
    // way, so the participant must have stopped using the table first.
    g_live.store(nullptr);
}

// The returned record points into this object rather than holding a copy of the table. It must not
// be used after the object is gone, and a later setOperation shows through it.
PRESParticipantSecurityPlugins SecurityPlugins::record() const {
    PRESParticipantSecurityPlugins plugins{};
    plugins.operations = table_;
    return plugins;
}

// The flag matters to the payload size slot, where it ends the echo: a size of 64 is answered with
// 64 before setResult(slot, 100) and with 100 after it. Nothing clears the flag again. A handler,
// if set, still takes precedence over the result.
void SecurityPlugins::setResult(int slot, int64_t result) {
    if (!validSlot(slot)) {
        std::abort();
    }
    std::lock_guard lock(mutex_);
    results_[slot] = result;
    resultSet_[slot] = true;
}

// A stored handler is copied for each call, so changes it makes to its own by-value captures are
// lost. State that should last between calls, such as a counter, belongs in something captured by
// reference or pointer.
void SecurityPlugins::setHandler(int slot, Handler handler) {
    if (!validSlot(slot)) {
        std::abort();
    }
    std::lock_guard lock(mutex_);
    handlers_[slot] = std::move(handler);
}

void SecurityPlugins::setOperation(int slot, PRESParticipantSecurityOperation function) {
    if (!validSlot(slot)) {
        std::abort();
    }
    // Written without the mutex, because callers read the entry straight from the table and never
    // take that lock. Replace a slot while no other thread can be calling it.
    table_[slot] = function;
}

// Returns a copy, so the caller can walk it while other threads add calls. Pointer arguments in it
// are still bare addresses.
std::vector<SecurityCall> SecurityPlugins::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Repeated calls stay repeated: calls to 14, 45 and 14 give {14, 45, 14}.
std::vector<int> SecurityPlugins::slots() const {
    std::lock_guard lock(mutex_);
    std::vector<int> slots;
    for (const SecurityCall &call : calls_) {
        slots.push_back(call.slot);
    }
    return slots;
}

// An out-of-range slot gives 0 instead of aborting, since record never stores such a number.
int SecurityPlugins::count(int slot) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const SecurityCall &call : calls_) {
        n += call.slot == slot ? 1 : 0;
    }
    return n;
}

// Forgets the calls but keeps results, handlers and replaced operations, so a test can check a
// later phase with the same script.
void SecurityPlugins::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int64_t SecurityPlugins::answer(SecurityCall call) {
    Handler handler;
    int64_t result = 0;
    {
        std::lock_guard lock(mutex_);
        // Stored before the handler runs, so a handler that asks for calls() finds its own call
        // there, and calls it triggers are listed after it.
        calls_.push_back(call);
        // Copied while locked, so that another thread may replace the handler during the call
        // without destroying the one being run.
        handler = handlers_[call.slot];
        result = results_[call.slot];
        // Slot 45 answers the size unchanged until the test says otherwise.
        if (call.slot == PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE &&
            !resultSet_[call.slot] && !call.args.empty()) {
            result = static_cast<int64_t>(call.args[0]);
        }
    }
    // The handler runs outside the lock: it may call back into the table.
    return handler ? handler(call) : result;
}

int64_t SecurityPlugins::record(int slot, PRESParticipant *participant,
                                std::initializer_list<uintptr_t> args, REDAWorker *worker) {
    // Loaded once, so the null check and the use below see the same pointer.
    SecurityPlugins *live = g_live.load();
    if (live == nullptr || !validSlot(slot)) {
        return 0;
    }
    // The words are copied into a vector because the initializer list's storage ends with the
    // calling expression, while the recorded call has to last until it is cleared.
    return live->answer(SecurityCall{slot, participant, std::vector<uintptr_t>(args), worker});
}

} // namespace pavo::test

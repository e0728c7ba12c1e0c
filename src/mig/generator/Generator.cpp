// The message generator object: creation and deletion, the per-worker
// contexts, message begin and finish, the add front ends with their INFO_DST
// and INFO_TS and their flush-and-retry, samples, the security property's
// receiver lists and the per-worker statistics.
#include <cstdio>
#include <cstring>

#include "clock/clock_clock.h"
#include "clock/clock_log.h"
#include "generator/GeneratorImpl.h"
#include "log/MigLog.h"
#include "log/MigWorkerStat.h"
#include "mig/dataAdd.hpp"
#include "mig/heldMessage.hpp"
#include "mig/mig_generator.h"
#include "mig/mig_log.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

using namespace pavo;
using namespace pavo::mig::gen;

namespace {

using GeneratorStat = pavo::mig::WorkerStat<MIGGeneratorWorkerStat, kSubmodule>;

constexpr const char *kContext = "context";
// Upper limit beginMessage puts on the size of a message that uses any protection; unprotected
// messages keep the sender's own limit.
constexpr int32_t kSecureMessageSizeMax = 65536;

const MIGGeneratorProperty kDefaultProperty = MIG_GENERATOR_PROPERTY_DEFAULT;

const MIGGeneratorSenderInterface kNetioSender = {MOXNetioSender_send,
                                                  MOXNetioSender_queryLeastCommonCapability};

// Both masks have to agree: the statistics bit in the instrumentation mask and the generator bit
// in the submodule mask. With either one off, recordTime reads no clock.
bool statisticsOn() {
    return (MOXLog_loadMask(MIGLog_g_instrumentationMask) & MIG_LOG_BIT_STATISTICS) != 0 &&
           (MOXLog_loadMask(MIGLog_g_submoduleMask) & MIG_SUBMODULE_MASK_GENERATOR) != 0;
}

// A missing or failing clock costs a warning and nothing else. With a null clock out is left
// untouched, so the callers that compute with the result start it at {0, 0}.
void readClock(MOXClock *clock, MOXNtpTime *out) {
    if (clock == nullptr || !clock->getTime(clock, out)) {
        MIGLog_warn(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
    }
}

// Stamps the calling worker's statistics object. There is one begin and one finish time per
// worker, overwritten by the next message, so a reader sees the latest message and not a sum. The
// null test covers the case where no statistics object is available for the worker.
void recordTime(REDAWorker *worker, MOXClock *clock, bool begin) {
    if (!statisticsOn()) {
        return;
    }
    if (MIGGeneratorWorkerStat *stat = GeneratorStat::of(MIG_GENERATOR_STAT_PER_WORKER, worker)) {
        readClock(clock, begin ? &stat->beginTime : &stat->finishTime);
    }
}

// Finds the calling worker's own context, so the message being built needs no lock. A null
// generator, worker or per-worker object ends in the same logged null as a failed lookup, and
// callers just return failure without logging it again.
MIGGeneratorContext *contextOf(MIGGenerator *g, REDAWorker *worker) {
    MIGGeneratorContext *c = nullptr;
    if (g != nullptr && worker != nullptr && g->contextPerWorker != nullptr) {
        c = static_cast<MIGGeneratorContext *>(
            REDAWorker_assertObject(worker, g->contextPerWorker));
    }
    if (c == nullptr) {
        MIGLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kContext);
    }
    return c;
}

char *allocateProtectionBuffer() {
    char *buffer = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&buffer, MIG_GENERATOR_PROTECTION_BUFFER_SIZE, 4)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, 65536, 4);
        return nullptr;
    }
    return buffer;
}

// The protection buffers the property asks for, once per context, when an
// interceptor is installed (it may come after the context was made).
bool ensureProtectionBuffers(MIGGeneratorContext *c, const MIGGeneratorProperty &p,
                             const unsigned char *header) {
    // No interceptor counts as success here, since an unprotected generator needs no buffers.
    // beginMessage therefore has to test for the interceptor itself when a message asks for
    // protection.
    if (p.interceptor == nullptr || p.interceptor->function == nullptr) {
        return true;
    }
    // The null tests make this safe to repeat: it runs when the context is created and again at
    // each begin that asks for protection, and a buffer that already exists is kept.
    if (p.messageProtectionBuffer != 0 && c->protectedMessage.pointer == nullptr) {
        c->protectedMessage.pointer = allocateProtectionBuffer();
        if (c->protectedMessage.pointer == nullptr) {
            return false;
        }
    }
    if (p.submessageProtectionBuffers != 0 && c->submessageProtectionBuffer == nullptr) {
        REDABuffer *list = nullptr;
        // The list is held in a local until the second allocation has succeeded. The context
        // therefore gets both or neither, and a non-null submessageProtectionBuffer implies that
        // protectedList is filled in too. After a failure the next call can start over.
        if (!MOXOsapiHeap_allocateArray(&list, c->gatherCapacity, struct REDABuffer)) {
            MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                             c->gatherCapacity, static_cast<int>(sizeof(REDABuffer)));
            return false;
        }
        c->submessageProtectionBuffer = allocateProtectionBuffer();
        if (c->submessageProtectionBuffer == nullptr) {
            MOXOsapiHeap_freeArray(list);
            return false;
        }
        std::memset(list, 0, sizeof(REDABuffer) * static_cast<size_t>(c->gatherCapacity));
        // Entry 0 is the RTPS header, as in gatherBuffers. It points at the generator's own bytes
        // and does not copy them; the const_cast is there because REDABuffer holds a plain char
        // pointer.
        list[0] = REDABuffer{MIG_RTPS_HEADER_LENGTH,
                             reinterpret_cast<char *>(const_cast<unsigned char *>(header))};
        c->protectedList = list;
    }
    return true;
}

// Also used on a half-built context: createContext zeroes the structure first, so a pointer that
// was not reached is null and is skipped. The header, sender, clock and listener belong to others
// and are not freed here.
void freeContext(MIGGeneratorContext *c) {
    c->interceptor = nullptr;
    if (c->protectedMessage.pointer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(c->protectedMessage.pointer);
    }
    if (c->submessageProtectionBuffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(c->submessageProtectionBuffer);
    }
    if (c->scratchBuffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(c->scratchBuffer);
    }
    if (c->protectedList != nullptr) {
        MOXOsapiHeap_freeArray(c->protectedList);
    }
    if (c->gatherBuffers != nullptr) {
        MOXOsapiHeap_freeArray(c->gatherBuffers);
    }
    // The hash stream exists just when a digest kind was chosen, and that sets both flags. The
    // CRC32 submessage has checksum without headerExtension, and a plain header extension has no
    // checksum, so neither finalizes a stream that was not initialized. The failure paths in
    // createContext clear checksum for the same reason.
    if (c->checksum != 0 && c->headerExtension != 0) {
        MOXOsapiHashStream_finalize(&c->hashStream);
    }
    MOXOsapiHeap_freeStructure(c);
}

// Writes the fixed header: 4 bytes of magic, 2 of version, 2 of vendor and 3 words of prefix, 4 +
// 2 + 2 + 12 = 20 bytes. It is big-endian whatever byte order the submessages use, so it can be
// built once per generator and shared by all contexts.
void buildHeader(unsigned char *out, const char *magic, const uint32_t *prefix) {
    ByteWriter w(out, MIG_RTPS_HEADER_LENGTH, ByteOrder::Big);
    w.writeBytes(magic, 4);
    w.writeU16BE(MIG_RTPS_PROTOCOL_VERSION);
    w.writeU16BE(MIG_RTPS_VENDOR_ID);
    w.writeU32BE(prefix[0]);
    w.writeU32BE(prefix[1]);
    w.writeU32BE(prefix[2]);
}

// ---- the add front ends ----

enum class Outcome { Added, Failed, FailedAfterRetry };

// What attempt needs to decide on an INFO_TS. The default, data false, is for control submessages
// and writes none. With data true, sample must not be null, because attempt reads its timestamp.
struct Timestamp {
    bool data = false;
    const MIGGeneratorSample *sample = nullptr;
};

// One attempt: INFO_DST, INFO_TS for data, then the submessage.
template <class Add>
int attempt(MIGGeneratorContext *c, int *failureKind, const uint32_t *prefix,
            const MIGGeneratorReceiverHandles *handles, const Timestamp &ts, int afterFlush,
            REDAWorker *worker, Add &add) {
    // The common case, a receiver state that already names the prefix, is
    // settled here without the encoder's call.
    if (!destinationInEffect(c, prefix, handles) &&
        !MIGGeneratorContext_addInfoDestination(c, nullptr, failureKind, 0, prefix, handles,
                                                afterFlush, worker)) {
        // failureKind was filled by the failed call, and frontEnd reads it to choose between a
        // flush and giving up. The INFO submessages have to come first because an RTPS receiver
        // applies them to the submessages that follow.
        return 0;
    }
    // The INFO_TS, when one is due, is written here too, inline.
    if (ts.data) {
        // A sample without a source timestamp sets flag I, which in RTPS declares that no
        // timestamp applies. Without it the receiver would go on using the timestamp of an earlier
        // sample in the same message.
        const unsigned char flags =
            ts.sample->hasSourceTimestamp != 0 ? 0 : MIG_RTPS_INFO_TS_FLAG_I;
        // Samples that share a timestamp share one INFO_TS: addTimestamp runs only if the state in
        // effect differs from what this sample needs.
        if (timestampNeeded(c, flags, &ts.sample->sourceTimestamp) &&
            !addTimestamp(c, failureKind, flags, &ts.sample->sourceTimestamp, afterFlush, worker)) {
            return 0;
        }
    }
    return add(c, failureKind, afterFlush);
}

// A failure other than no room or a failed flush is the submessage's own:
// the same add fails again in any message.
pavo::mig::AddFailure failureOf(int failureKind) {
    // kNoRoom also maps to kRefused, which is right only for an empty message. The first attempt
    // in frontEnd therefore deals with kNoRoom before it calls this.
    return failureKind == kOversizeFlushFailed ? pavo::mig::AddFailure::kNotSent
                                               : pavo::mig::AddFailure::kRefused;
}

// The path shared by the data and control adds: at most two attempts with one flush between them.
// If the open message has too little room, the first attempt gives kNoRoom, the flush sends what
// has gathered, and the second attempt starts from an empty message, where INFO_DST and INFO_TS
// are considered afresh because the receiver state was reset too.
template <class Add>
Outcome frontEnd(MIGGenerator *g, REDAWorker *worker, const uint32_t *prefix,
                 const MIGGeneratorReceiverHandles *handles, const Timestamp &ts, Add &&add,
                 MIGGeneratorContext **context = nullptr,
                 pavo::mig::AddFailure *failure = nullptr) {
    // Stands in when the caller passes no failure pointer, so the code below can assign the reason
    // without testing for null each time.
    pavo::mig::AddFailure ignored = pavo::mig::AddFailure::kNone;
    pavo::mig::AddFailure &why = failure != nullptr ? *failure : ignored;
    // Set before anything can fail, so that an add that succeeds, even on its second attempt,
    // leaves kNone behind.
    why = pavo::mig::AddFailure::kNone;
    MIGGeneratorContext *c = contextOf(g, worker);
    // Handed back even when null and before any attempt, since the callers use it to log the size
    // limit after a failure. Those log helpers accept a null context.
    if (context != nullptr) {
        *context = c;
    }
    if (c == nullptr) {
        why = pavo::mig::AddFailure::kNotSent;
        return Outcome::Failed;
    }
    int failureKind = 0;
    if (attempt(c, &failureKind, prefix, handles, ts, 0, worker, add)) {
        return Outcome::Added;
    }
    // A flush can cure nothing but lack of room. For other failures the open message is left as it
    // is and goes on gathering submessages.
    if (failureKind != kNoRoom) {
        why = failureOf(failureKind);
        return Outcome::Failed;
    }
    // The gathered message could not be sent, so the new submessage was not tried again. That says
    // nothing about the submessage itself, hence kNotSent and not kRefused.
    if (!MIGGeneratorContext_flush(c, worker)) {
        why = pavo::mig::AddFailure::kNotSent;
        return Outcome::FailedAfterRetry;
    }
    // Clears the kNoRoom of the first attempt, so that the reason reported below comes from the
    // second one alone. The argument 1 tells the encoders that a flush has just been done.
    failureKind = 0;
    if (!attempt(c, &failureKind, prefix, handles, ts, 1, worker, add)) {
        // No room in an empty message is the sample's own too.
        why = failureOf(failureKind);
        return Outcome::FailedAfterRetry;
    }
    return Outcome::Added;
}

// Treats hostId as the first of three consecutive words, so the GUID's prefix fields must stay
// adjacent and in order. A null GUID gives the all-zero prefix, which RTPS reads as unknown,
// meaning no particular participant. kZero is static because the pointer is used after the return.
const uint32_t *prefixOf(const MIGRtpsGuid *guid) {
    static const uint32_t kZero[3] = {0, 0, 0};
    return guid != nullptr ? &guid->hostId : kZero;
}

// A null GUID gives object id 0, the unknown entity in RTPS, which addresses the submessage to any
// matching endpoint. It goes together with the zero prefix from prefixOf.
uint32_t objectOf(const MIGRtpsGuid *guid) {
    return guid != nullptr ? guid->objectId : 0;
}

// Names participant discovery data in a message of its own. The first compare ignores bit 0x40 of
// the id, so two ids that differ in that bit alone match; the second compare uses the id as given.
// A null context logs a limit of 0.
void logDataFailure(const MIGGeneratorContext *c, uint32_t writerObjectId, int32_t size) {
    const int32_t max = c != nullptr ? c->messageSizeMax : 0;
    const uint32_t id = writerObjectId & ~0x40u;
    if (id == MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT || writerObjectId == 0x00010182u) {
        MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_ADD_PARTICIPANT_DISCOVERY_DATA_FAILURE_dd,
                         max, size);
    } else {
        MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_ADD_DATA_FAILURE_ddX, max, size,
                         writerObjectId);
    }
}

void logBufferFailure(const MIGGeneratorContext *c, int32_t size) {
    MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE_dd, size,
                     c != nullptr ? c->messageSizeMax : 0);
}

// Closes the message: stamps the finish time, ends the corruption period if it has run out,
// chooses the header and flushes. The flush result is what the caller gets.
int finish(MIGGenerator *g, bool ext, REDAWorker *worker) {
    // Taken before the flush, so the recorded interval covers building the message and not this
    // last send. A null generator is let through here because contextOf reports it just below.
    recordTime(worker, g != nullptr ? g->clock : nullptr, false);
    MIGGeneratorContext *c = contextOf(g, worker);
    if (c == nullptr) {
        return 0;
    }
    // The context's own flag is tested as well as the shared duration. Another worker may already
    // have set the duration to 0, and this context must still get in here to clear its flag.
    if (!ext && (loadRelaxed(g->property.rtpsCorruptionDuration) > 0 || c->corruptChecksum != 0)) {
        MOXNtpTime now{0, 0};
        readClock(g->clock, &now);
        const int64_t startSec = loadRelaxed(g->corruptionStart.sec);
        const uint32_t startFrac = loadRelaxed(g->corruptionStart.frac);
        int64_t elapsed = now.sec - startSec;
        // The difference is held within 32 bits of magnitude on both sides, so a clock that jumped
        // far in either direction still gives an elapsed time that can be compared.
        elapsed = elapsed > 0xFFFFFFFFll ? 0xFFFFFFFFll : elapsed;
        elapsed = elapsed < -0xFFFFFFFFll ? -0xFFFFFFFFll : elapsed;
        // Borrows a second when the fraction has wrapped, which rounds elapsed down to whole
        // seconds. From 100.5 to 105.25 the seconds differ by 5 and the borrow makes it 4; from
        // 100.5 to 105.75 it stays 5.
        if (now.frac < startFrac) {
            --elapsed;
        }
        // The compare is strict, so with a duration of 4 an elapsed 4 goes on and an elapsed 5
        // ends it. The stored 0 ends it for the other workers, who then clear their own flags in
        // their next finish once their elapsed time is above 0.
        if (loadRelaxed(g->property.rtpsCorruptionDuration) < elapsed) {
            c->corruptChecksum = 0;
            storeRelaxed(g->property.rtpsCorruptionDuration, 0);
        }
    }
    // Slot 0 is set at the last moment, since the same context serves both kinds of message and
    // they differ in the magic of this header. Any begin puts the ordinary header back.
    c->gatherBuffers[0] = REDABuffer{MIG_RTPS_HEADER_LENGTH,
                                     reinterpret_cast<char *>(ext ? g->extHeader : g->header)};
    const int sent = MIGGeneratorContext_flush(c, worker);
    // The flush reset the message: the context stands as the message's
    // begin left it, and a begin with the same arguments has nothing to do.
    c->joinedLast = ext ? 0 : 1;
    return sent;
}

// Front end for the data submessages that log a failure as a buffer size problem. The wrapper
// lambda ties the encoder's size output to a local, so outSize changes only when the add succeeds.
template <class Add>
int dataFrontEnd(MIGGenerator *generator, int32_t *outSize, const MIGRtpsGuid *readerGuid,
                 const MIGGeneratorReceiverHandles *handles, const MIGGeneratorSample *sample,
                 pavo::mig::AddFailure *failure, REDAWorker *worker, Add &&add) {
    int32_t size = 0;
    MIGGeneratorContext *c = nullptr;
    const Outcome outcome = frontEnd(
        generator, worker, prefixOf(readerGuid), handles, Timestamp{true, sample},
        [&](MIGGeneratorContext *cx, int *fk, int afterFlush) {
            return add(cx, &size, fk, afterFlush);
        },
        &c, failure);
    // Logged only when the flush failed or the second attempt did. size is whatever the add last
    // stored, and stays 0 if no add got that far.
    if (outcome == Outcome::FailedAfterRetry) {
        logBufferFailure(c, size);
    }
    if (outcome != Outcome::Added) {
        return 0;
    }
    if (outSize != nullptr) {
        *outSize = size;
    }
    return 1;
}

// As dataFrontEnd, but with an empty Timestamp, so no INFO_TS is written, and with no failure
// reason or log of its own. An outSize of null is accepted, and several control adds pass it.
template <class Add>
int controlFrontEnd(MIGGenerator *generator, int32_t *outSize, const uint32_t *prefix,
                    const MIGGeneratorReceiverHandles *handles, REDAWorker *worker, Add &&add) {
    int32_t size = 0;
    const Outcome outcome = frontEnd(generator, worker, prefix, handles, Timestamp{},
                                     [&](MIGGeneratorContext *cx, int *fk, int afterFlush) {
                                         return add(cx, &size, fk, afterFlush);
                                     });
    if (outcome != Outcome::Added) {
        return 0;
    }
    if (outSize != nullptr) {
        *outSize = size;
    }
    return 1;
}

} // namespace

namespace pavo::mig::gen {

// A destination group brings its own sender, which takes the place of the generator's for the
// capability query of this message.
MOXNetioSender *senderOf(const MIGGeneratorContext *c) {
    return c->destinationGroup != nullptr ? c->destinationGroup->sender : c->sender;
}

namespace {

// The scratch and gather list of an empty message, and the field marks
// and accounting that go with them.
inline void emptyMessage(MIGGeneratorContext *c, int32_t protectedCount) {
    // The empty layout: slot 0 keeps the header, slot 1 is a zero-length piece at the start of the
    // scratch buffer, and the message size already counts the header. begunAsJoined recognizes an
    // untouched message by this same index and size.
    c->writePointer = c->scratchBuffer;
    c->gatherIndex = 1;
    c->gatherBuffers[1] = REDABuffer{0, c->scratchBuffer};
    c->messageSize = MIG_RTPS_HEADER_LENGTH;
    // The field marks refer to places in the message just dropped. Left standing, they would lead
    // to bytes now reused for the next message.
    c->timestampField = nullptr;
    c->lengthFieldOffset = 0;
    c->checksumFieldOffset = 0;
    c->currentEndpointId = 0;
    c->protectedCount = protectedCount;
    c->protectedBytesUsed = 0;
    // The estimate starts with the space kept back for message protection, so that room checks
    // leave space for it. With no protection it equals the header length.
    c->sizeEstimate = c->messageReserve + c->messageSize;
}

} // namespace

// Order matters here: the receiver state and empty layout come first, because the header extension
// or checksum submessage is then written into that empty message and moves the write pointer and
// size.
void resetMessage(MIGGeneratorContext *c, REDAWorker *worker) {
    resetReceiverState(c);
    emptyMessage(c, protectedBase(c));
    c->tamperPointer = nullptr;
    if (c->headerExtension != 0) {
        MIGGeneratorContext_beginHeaderExtension(c, worker);
        // The extension stays in slot 1 as a piece of its own, and submessages start in slot 2 at
        // the write pointer after it. Its fields can then be filled in later without touching what
        // follows.
        c->gatherIndex = 2;
        c->gatherBuffers[2] = REDABuffer{0, c->writePointer};
    } else if (c->checksum != 0) {
        MIGGeneratorContext_addCrc(c);
    }
    // Computed again because the extension or CRC submessage may have raised messageSize since
    // emptyMessage set the estimate.
    c->sizeEstimate = c->messageReserve + c->messageSize;
    if (c->securityProperty != nullptr) {
        // Handles of directed receivers belong to the message just finished. If they stayed, the
        // next message would still be tied to receivers it is not meant for.
        c->undirected = 0;
        MIGGeneratorContextSecurityState_removeDirectedInterceptorHandles(&c->securityState,
                                                                          c->securityProperty);
    }
}

void resetPlainMessage(MIGGeneratorContext *c) {
    // What resetMessage does when nothing else needs undoing.
    c->timestamp = MOXNtpTime{0, 0};
    // Clearing the timestamp is the whole receiver state reset here, so the caller must know that
    // the destination state needs none. The next sample then gets a fresh INFO_TS.
    c->timestampInEffect = 0;
    // Passes 1 where resetMessage asks protectedBase. This holds for a message with no header
    // extension or checksum; nor does this path clear a tamper pointer or directed handles, so
    // none may be present.
    emptyMessage(c, 1);
    if (c->securityProperty != nullptr) {
        c->undirected = 0;
    }
}

} // namespace pavo::mig::gen

extern "C" {

// Shared by all generators in the process and null until MIGGeneratorWorkerStat_init has run.
// recordTime passes it on for each begin and finish while statistics are on.
REDAObjectPerWorker *MIG_GENERATOR_STAT_PER_WORKER = nullptr;

// Builds the generator but no context. The two callbacks registered below make and free contexts
// per worker, each with the generator as its parameter, so its address must not change after this.
MIGGenerator *MIGGenerator_newEx(const uint32_t *guidPrefix, MOXNetioSender *sender,
                                 const MIGGeneratorSenderInterface *senderInterface,
                                 const MIGGeneratorProperty *property, MOXClock *clock,
                                 MOXNetioCapManager *captureManager,
                                 REDAWorkerFactory *workerFactory) {
    if (guidPrefix == nullptr || workerFactory == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    // Owns the structure until release at the end, so each early return frees it.
    osapi::OwnedStructure<MIGGenerator> g;
    if (!MOXOsapiHeap_allocateStructure(g.out(), struct MIGGenerator)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(sizeof(MIGGenerator)));
        return nullptr;
    }
    std::memcpy(g->guidPrefix, guidPrefix, sizeof(g->guidPrefix));
    // The property is copied, so the caller may free its own. A null property means the defaults,
    // and a null sender interface means the network sender.
    g->property = property != nullptr ? *property : kDefaultProperty;
    g->workerFactory = workerFactory;
    g->sender = sender;
    g->clock = clock;
    g->captureManager = captureManager;
    // {0, 0} stands for a corruption period that has not started. beginMessage looks for exactly
    // this value to record the start once.
    g->corruptionStart = MOXNtpTime{0, 0};
    g->senderInterface = senderInterface != nullptr ? *senderInterface : kNetioSender;
    g->contextPerWorker = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, "MIGGeneratorContext", MIGGenerator_createContext, g.get(),
        MIGGenerator_destroyContext, g.get());
    if (g->contextPerWorker == nullptr) {
        MIGLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return nullptr;
    }
    // Contexts point at these two arrays and do not copy them, another reason why the generator
    // must outlive its contexts.
    buildHeader(g->header, "RTPS", g->guidPrefix);
    buildHeader(g->extHeader, "RTPX", g->guidPrefix);
    return g.release();
}

MIGGenerator *MIGGenerator_new(const uint32_t *guidPrefix, MOXNetioSender *sender,
                               const MIGGeneratorProperty *property, MOXClock *clock,
                               MOXNetioCapManager *captureManager,
                               REDAWorkerFactory *workerFactory) {
    return MIGGenerator_newEx(guidPrefix, sender, &kNetioSender, property, clock, captureManager,
                              workerFactory);
}

// The contexts go first: destroying them runs MIGGenerator_destroyContext with the generator as
// parameter, and they point into its header and listener. A null generator is ignored.
void MIGGenerator_delete(MIGGenerator *generator, REDAWorker *worker) {
    if (generator == nullptr) {
        return;
    }
    if (generator->contextPerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(generator->workerFactory,
                                                 generator->contextPerWorker, worker);
    }
    MOXOsapiHeap_freeStructure(generator);
}

void MIGGenerator_getGuidPrefix(const MIGGenerator *generator, uint32_t *prefix) {
    std::memcpy(prefix, generator->guidPrefix, sizeof(generator->guidPrefix));
}

void MIGGenerator_getProperty(const MIGGenerator *generator, MIGGeneratorProperty *property) {
    *property = generator->property;
    // Read once more atomically, because a finish on another worker can set the duration to 0 at
    // any time.
    property->rtpsCorruptionDuration = loadRelaxed(generator->property.rtpsCorruptionDuration);
}

// Takes effect unevenly. Interceptor and protection overheads are read at a full begin, but gather
// count, scratch size, header extension and checksum kind are read when a context is created, so
// existing contexts keep the old values.
void MIGGenerator_setProperty(MIGGenerator *generator, const MIGGeneratorProperty *property) {
    const int32_t duration = property->rtpsCorruptionDuration;
    MIGGeneratorProperty copy = *property;
    // The structure assignment puts back the duration just read, and the new one follows in an
    // atomic store of its own, matching the atomic loads in begin and finish.
    copy.rtpsCorruptionDuration = loadRelaxed(generator->property.rtpsCorruptionDuration);
    generator->property = copy;
    storeRelaxed(generator->property.rtpsCorruptionDuration, duration);
}

// Copied into the generator. Existing contexts see the new listener too, since each holds a
// pointer to this member.
void MIGGenerator_setListener(MIGGenerator *generator, const MIGGeneratorListener *listener) {
    generator->listener = *listener;
}

// Makes one worker's context with its buffers and checksum state. Each failure is logged, frees
// what was built so far and returns null, which contextOf then reports as a missing context.
void *MIGGenerator_createContext(void *generator, REDAWorker *) {
    auto *g = static_cast<MIGGenerator *>(generator);
    const MIGGeneratorProperty &p = g->property;
    // Two slots are the least that can hold the header and one piece of body. The upper bound
    // keeps 64 * count within 32 bits: 0x7FFFFFFF / 64 is 33554431, and 64 times that is
    // 2147483584, just under the limit.
    if (p.gatherSendBufferCountMax < 2 || p.scratchBufferSize < 0 ||
        p.gatherSendBufferCountMax > 0x7FFFFFFF / 64) {
        MIGLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                         "gather_send_buffer_count_max");
        return nullptr;
    }
    MIGGeneratorContext *c = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&c, struct MIGGeneratorContext)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(sizeof(MIGGeneratorContext)));
        return nullptr;
    }
    // Needed for correctness: freeContext and ensureProtectionBuffers take a null pointer to mean
    // not allocated, and the capability memo with its count of 0 matches no message.
    std::memset(c, 0, sizeof(*c));
    c->generator = g;
    // One slot more than the property allows. beginMessage limits a message to gatherCapacity - 1,
    // so the array has an entry in reserve.
    c->gatherCapacity = p.gatherSendBufferCountMax + 1;
    // Allows at least 64 bytes of scratch per gather slot. With 16 slots and a property of 512 the
    // buffer gets 64 * 16 = 1024 bytes; with 4096 it keeps the 4096.
    c->scratchSize = p.scratchBufferSize > 64 * p.gatherSendBufferCountMax
                         ? p.scratchBufferSize
                         : 64 * p.gatherSendBufferCountMax;
    if (!MOXOsapiHeap_allocateArray(&c->gatherBuffers, c->gatherCapacity, struct REDABuffer)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, c->gatherCapacity,
                         static_cast<int>(sizeof(REDABuffer)));
        freeContext(c);
        return nullptr;
    }
    std::memset(c->gatherBuffers, 0, sizeof(REDABuffer) * static_cast<size_t>(c->gatherCapacity));
    if (!MOXOsapiHeap_allocateBufferAligned(&c->scratchBuffer, c->scratchSize, 4)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, c->scratchSize,
                         4);
        freeContext(c);
        return nullptr;
    }
    if (p.messageLengthHeaderExtension != 0) {
        c->headerExtensionFlags |= MIG_RTPS_HE_FLAG_L;
        c->headerExtension = 1;
    }
    if (p.timestampHeaderExtension != 0) {
        c->headerExtensionFlags |= MIG_RTPS_HE_FLAG_W;
        c->headerExtension = 1;
    }
    // The digest kinds travel inside the header extension and need a hash stream. The remaining
    // kind is a submessage of its own, added by resetMessage, and leaves hashKind at 0 so that no
    // stream is made.
    if (p.checksumEnabled != 0) {
        c->checksum = 1;
        int hashKind = 0;
        switch (p.checksumKind) {
        case MIG_GENERATOR_CHECKSUM_KIND_CRC32C:
            c->headerExtensionFlags |= MIG_RTPS_HE_CHECKSUM_CRC32C;
            c->checksumLength = 4;
            hashKind = MOX_OSAPI_HASH_KIND_CRC32C;
            break;
        case MIG_GENERATOR_CHECKSUM_KIND_64:
            c->headerExtensionFlags |= MIG_RTPS_HE_CHECKSUM_64;
            c->checksumLength = 8;
            hashKind = MOX_OSAPI_HASH_KIND_CRC64;
            break;
        case MIG_GENERATOR_CHECKSUM_KIND_MD5:
            c->headerExtensionFlags |= MIG_RTPS_HE_CHECKSUM_MD5;
            c->checksumLength = 16;
            hashKind = MOX_OSAPI_HASH_KIND_MD5;
            break;
        default:
            // The CRC32 vendor submessage cannot go with a header extension.
            if (c->headerExtension != 0) {
                // Cleared before freeContext, which would otherwise see both flags set and
                // finalize a hash stream that was not initialized.
                c->checksum = 0;
                MIGLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                 "CRC32 submessage with a header extension");
                freeContext(c);
                return nullptr;
            }
            break;
        }
        if (hashKind != 0) {
            // A digest needs the extension to carry it, so it is turned on even if neither length
            // nor timestamp was asked for.
            c->headerExtension = 1;
            if (!MOXOsapiHashStream_initialize(&c->hashStream, hashKind)) {
                MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                          &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                          "hash stream for generator context.");
                // The stream failed to initialize, so the flag is cleared to keep freeContext from
                // finalizing it.
                c->checksum = 0;
                freeContext(c);
                return nullptr;
            }
        }
    }
    // Copied per context, so that a worker goes on corrupting until its own finish sees the period
    // over.
    c->corruptChecksum = loadRelaxed(g->property.rtpsCorruptionDuration) > 0 ? 1 : 0;
    c->gatherBuffers[0] = REDABuffer{MIG_RTPS_HEADER_LENGTH, reinterpret_cast<char *>(g->header)};
    // Done here so that the first protected message need not allocate. If the interceptor is
    // installed later, beginMessage calls it again.
    if (!ensureProtectionBuffers(c, p, g->header)) {
        freeContext(c);
        return nullptr;
    }
    c->interceptor = p.interceptor;
    std::memcpy(c->guidPrefix, g->guidPrefix, sizeof(c->guidPrefix));
    c->sender = g->sender;
    c->senderInterface = g->senderInterface;
    c->clock = g->clock;
    // A pointer into the generator, unlike the sender interface beside it, which is copied. A
    // later setListener thus reaches this context.
    c->listener = &g->listener;
    c->captureManager = g->captureManager;
    c->writePointer = c->scratchBuffer;
    c->gatherIndex = 1;
    c->gatherBuffers[1] = REDABuffer{0, c->scratchBuffer};
    c->messageSize = MIG_RTPS_HEADER_LENGTH;
    // Little-endian until a begin says otherwise; swap is already 0 from the memset.
    c->littleEndian = 1;
    c->protectedCount = protectedBase(c);
    return c;
}

void MIGGenerator_destroyContext(void *context, void *, REDAWorker *) {
    if (context != nullptr) {
        freeContext(static_cast<MIGGeneratorContext *>(context));
    }
}

namespace {

// Compares by content and in order, so the same destinations in another array match, but {A, B}
// does not match {B, A}. The count is tested first, which also keeps the loop within the entries
// the memo has filled.
bool sameDestinations(const MIGGeneratorCapabilityMemo &m, const REDAWeakReference *destinations,
                      int count) {
    if (m.destinationCount != count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const REDAWeakReference &a = m.destinations[i];
        const REDAWeakReference &b = destinations[i];
        if (a.manager != b.manager || a.index != b.index || a.epoch != b.epoch) {
            return false;
        }
    }
    return true;
}

// The least common capability of the message's destinations. The network
// sender's answer on an array of destinations is kept in the context and
// used again while the sender's routes have not changed.
bool capabilityOf(MIGGeneratorContext *c, int32_t *sizeMax, int32_t *countMax, REDAWorker *worker) {
    MOXNetioSender *sender = senderOf(c);
    const int count = c->destinationCount;
    // The memo applies just to the network sender's own query, since its route epoch tells when an
    // answer is stale. A custom query, a group, a null array or more destinations than the memo
    // can hold is asked afresh each time.
    const bool memoable = c->senderInterface.queryLeastCommonCapability ==
                              MOXNetioSender_queryLeastCommonCapability &&
                          c->destinationGroup == nullptr && sender != nullptr && count > 0 &&
                          count <= MIG_GENERATOR_CAPABILITY_MEMO_DESTINATION_MAX &&
                          c->destinations != nullptr;
    if (!memoable) {
        return c->senderInterface.queryLeastCommonCapability(sender, sizeMax, countMax,
                                                             c->destinationGroup, c->destinations,
                                                             count, worker) != 0;
    }
    MIGGeneratorCapabilityMemo &m = c->capabilityMemo;
    // A hit needs the same sender, the same destinations and an unchanged route epoch. A change of
    // routes moves the epoch and makes the stored limits stale without anyone having to clear
    // them.
    if (m.sender == sender && sameDestinations(m, c->destinations, count) &&
        m.routeEpoch == MOXNetioSender_getRouteEpoch(sender)) {
        *sizeMax = m.messageSizeMax;
        *countMax = m.gatherCountMax;
        return true;
    }
    // Emptied before the query, so that a failure cannot leave old limits that look valid. A count
    // of 0 matches nothing, as memo lookups are made with at least one destination.
    m.destinationCount = 0;
    uint32_t epoch = 0;
    int complete = 0;
    if (!MOXNetioSender_queryLeastCommonCapabilityAtEpoch(
            sender, sizeMax, countMax, c->destinations, count, &epoch, &complete, worker)) {
        return false;
    }
    // An odd epoch was read while a change was under way.
    if (complete != 0 && (epoch & 1u) == 0) {
        // The epoch stored is the one the query reported, not one read afterwards, so a route
        // change just after the query makes the next lookup miss. An answer that fails this test
        // is still used for the present message; it is just not kept.
        m.sender = sender;
        for (int i = 0; i < count; ++i) {
            m.destinations[i] = c->destinations[i];
        }
        m.destinationCount = count;
        m.routeEpoch = epoch;
        m.messageSizeMax = *sizeMax;
        m.gatherCountMax = *countMax;
    }
    return true;
}

} // namespace

// Opens a message in the worker's context. A group and a destination array exclude each other, and
// the group wins. The array and the security property are kept by pointer, so both must stay valid
// until the message is finished. Returns 0 if the context, the sender's limits or the protection
// cannot be had.
int MIGGenerator_beginMessage(MIGGenerator *generator, int byteOrder,
                              MOXNetioSenderDestinationGroup *destinationGroup,
                              const REDAWeakReference *destinations, int destinationCount,
                              int transportPriority, MIGGeneratorSecurityProperty *securityProperty,
                              REDAWorker *worker) {
    if (generator == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The context is fetched first because the short way depends on it, but the null test waits
    // until the begin time is recorded.
    MIGGeneratorContext *c = contextOf(generator, worker);
    // A writer's next message to the same destinations: the last one left
    // the context as this begin would.
    if (c != nullptr && byteOrder == -1 && destinationGroup == nullptr && destinations != nullptr &&
        destinationCount > 0 &&
        begunAsJoined(generator, c, destinations, destinationCount, transportPriority,
                      securityProperty)) {
        beginAsJoined(generator, c, destinations, worker);
        return 1;
    }
    recordTime(worker, generator->clock, true);
    // Starts the corruption period at the first full begin after it was asked for. Once the start
    // is no longer {0, 0}, later messages leave it alone, so elapsed time is counted from one
    // point for all workers.
    if (loadRelaxed(generator->property.rtpsCorruptionDuration) > 0 &&
        loadRelaxed(generator->corruptionStart.sec) == 0 &&
        loadRelaxed(generator->corruptionStart.frac) == 0) {
        MOXNtpTime now{0, 0};
        readClock(generator->clock, &now);
        storeRelaxed(generator->corruptionStart.sec, now.sec);
        storeRelaxed(generator->corruptionStart.frac, now.frac);
    }
    if (c == nullptr) {
        return 0;
    }
    // Cleared before the context is changed, so that a begin that fails below cannot be mistaken
    // for a state the short way may reuse.
    c->joinedLast = 0;
    c->destinationGroup = destinationGroup;
    c->destinations = destinationGroup != nullptr ? nullptr : destinations;
    c->destinationCount = destinationGroup != nullptr ? 0 : destinationCount;
    // Starts at the largest int, which means no limit until the query lowers it.
    int32_t sizeMax = 0x7FFFFFFF;
    int32_t countMax = 0x7FFFFFFF;
    if (c->senderInterface.queryLeastCommonCapability == nullptr ||
        c->senderInterface.send == nullptr || !capabilityOf(c, &sizeMax, &countMax, worker)) {
        return 0;
    }
    const MIGGeneratorProperty &p = generator->property;
    // Taken from the property at each full begin, so an interceptor set after the context was
    // created is picked up.
    c->interceptor = p.interceptor;
    c->securityProperty = securityProperty;
    if (securityProperty != nullptr &&
        (securityProperty->submessageProtected != 0 || securityProperty->rtpsProtected != 0 ||
         securityProperty->rtpsPskProtected != 0)) {
        // Protection asked for and nothing to protect with: refuse rather
        // than send in the clear.
        if (!ensureProtectionBuffers(c, p, generator->header)) {
            // The context must not keep a property it could not honour. The next begin sets it
            // again.
            c->securityProperty = nullptr;
            return 0;
        }
        // The pre-shared key form protects the whole message as well, so either flag needs the
        // message buffer, while submessage protection needs the other one. Each is checked only if
        // asked for.
        const bool messageLevel =
            securityProperty->rtpsProtected != 0 || securityProperty->rtpsPskProtected != 0;
        if (c->interceptor == nullptr || c->interceptor->function == nullptr ||
            (securityProperty->submessageProtected != 0 &&
             c->submessageProtectionBuffer == nullptr) ||
            (messageLevel && c->protectedMessage.pointer == nullptr)) {
            MIGLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                             "protection requested without a security interceptor");
            c->securityProperty = nullptr;
            return 0;
        }
        if (sizeMax > kSecureMessageSizeMax) {
            MIGLog_warn(kSubmodule, &MIG_LOG_GENERATOR_CHANGING_MESSAGE_SIZE_MAX_dds, sizeMax,
                        kSecureMessageSizeMax,
                        "due to a limitation of the Hespera implementation (SEC-768). Consider "
                        "reducing your message_size_max in order to force fragmentation to happen "
                        "and work around this limitation.");
            // A sender limit of 100000 becomes 65536 with a warning; a limit of 1400 passes
            // unchanged.
            sizeMax = kSecureMessageSizeMax;
        }
    }
    if (securityProperty != nullptr) {
        // Space kept free for what protection adds. When both message-level flags are set the
        // rtpsProtected overhead is used and the two are not added together. The submessage
        // reserve is separate and can apply at the same time.
        c->messageReserve = securityProperty->rtpsProtected != 0      ? p.rtpsProtectionOverhead
                            : securityProperty->rtpsPskProtected != 0 ? p.rtpsPskProtectionOverhead
                                                                      : 0;
        c->submessageReserve =
            securityProperty->submessageProtected != 0 ? p.submessageProtectionOverhead : 0;
        // Points at lists inside the property, which resetMessage empties of directed handles at
        // the end of this begin and at later resets.
        c->securityState.directedEndpointReceivers = &securityProperty->directedEndpointReceivers;
        c->securityState.directedParticipantReceivers =
            &securityProperty->directedParticipantReceivers;
    } else {
        c->messageReserve = 0;
        c->submessageReserve = 0;
        c->securityState = MIGGeneratorContextSecurityState{nullptr, nullptr};
    }
    // 0 asks for big-endian output and sets swap; any other value, -1 included, gives
    // little-endian without it.
    c->littleEndian = byteOrder == 0 ? 0 : 1;
    c->swap = byteOrder == 0 ? 1 : 0;
    // The smaller of the sender's limit and the context's own. With a capacity of 17, a sender
    // limit of 12 gives 12 and one of 64 gives 16.
    c->gatherCountMax = countMax < c->gatherCapacity - 1 ? countMax : c->gatherCapacity - 1;
    c->messageSizeMax = sizeMax;
    c->transportPriority = transportPriority;
    c->captureManager = generator->captureManager;
    // An earlier finishExtMessage leaves the other header in slot 0, so it is set back here.
    c->gatherBuffers[0] =
        REDABuffer{MIG_RTPS_HEADER_LENGTH, reinterpret_cast<char *>(generator->header)};
    // Comes last because it relies on the reserves, the security property and the byte order set
    // above.
    resetMessage(c, worker);
    return 1;
}

} // extern "C"

namespace pavo::mig::gen {

// Whether c, left by a join, stands as MIGGenerator_beginMessage(g, -1,
// nullptr, destinations, count, transportPriority, securityProperty) would
// leave it: the begin before the join had these arguments, nothing it
// derived from the generator or the sender has changed since, and the join
// reset the message (a joined message has no header extension, checksum,
// protection, tamper pointer or destination group, and ends in the receiver
// state a message starts from).
bool begunAsJoined(const MIGGenerator *g, const MIGGeneratorContext *c,
                   const REDAWeakReference *destinations, int count, int transportPriority,
                   const MIGGeneratorSecurityProperty *securityProperty) {
    // Ordered so that the plain field compares rule out most mismatches before the destinations
    // are walked. A running corruption period also refuses, because its start is recorded in the
    // full begin.
    if (c->joinedLast == 0 || c->messageSize != MIG_RTPS_HEADER_LENGTH || c->gatherIndex != 1 ||
        c->destinationGroup != nullptr || c->destinationCount != count ||
        c->transportPriority != transportPriority || c->securityProperty != securityProperty ||
        c->littleEndian == 0 || c->swap != 0 || c->messageReserve != 0 ||
        c->submessageReserve != 0 || c->interceptor != g->property.interceptor ||
        c->captureManager != g->captureManager ||
        loadRelaxed(g->property.rtpsCorruptionDuration) > 0) {
        return false;
    }
    // The same property pointer does not mean the same contents: protection may have been switched
    // on since the last begin, and the full begin must then check for the interceptor and buffers.
    if (securityProperty != nullptr &&
        (securityProperty->submessageProtected != 0 || securityProperty->rtpsProtected != 0 ||
         securityProperty->rtpsPskProtected != 0)) {
        return false;
    }
    // The sender's limits, as capabilityOf finds them in its memo.
    const MIGGeneratorCapabilityMemo &m = c->capabilityMemo;
    // The new destinations are compared with the memo and not with c->destinations, whose array
    // may since have been reused by the caller. The limits must also equal what a full begin would
    // derive from the memo, which excludes a message whose size was lowered for protection.
    return c->senderInterface.queryLeastCommonCapability ==
               MOXNetioSender_queryLeastCommonCapability &&
           c->senderInterface.send != nullptr && c->sender != nullptr && m.sender == c->sender &&
           sameDestinations(m, destinations, count) &&
           m.routeEpoch == MOXNetioSender_getRouteEpoch(c->sender) &&
           c->messageSizeMax == m.messageSizeMax &&
           c->gatherCountMax == (m.gatherCountMax < c->gatherCapacity - 1 ? m.gatherCountMax
                                                                          : c->gatherCapacity - 1);
}

// Sets the few things that can differ in an otherwise identical begin. The destination array may
// have moved even with equal contents, so its pointer is replaced. Valid only after begunAsJoined
// has returned true.
void beginAsJoined(MIGGenerator *g, MIGGeneratorContext *c, const REDAWeakReference *destinations,
                   REDAWorker *worker) {
    recordTime(worker, g->clock, true);
    c->joinedLast = 0;
    c->destinations = destinations;
    c->gatherBuffers[0] = REDABuffer{MIG_RTPS_HEADER_LENGTH, reinterpret_cast<char *>(g->header)};
}

} // namespace pavo::mig::gen

namespace pavo::mig {

// Passes byte order -1 and no group, which are the values the short way requires.
int HeldMessage_beginMessage(MIGGenerator *generator, const REDAWeakReference *destinations,
                             int destinationCount, int transportPriority,
                             MIGGeneratorSecurityProperty *securityProperty, REDAWorker *worker) {
    // The begin itself takes the short way where the last message left the
    // context as it would.
    return MIGGenerator_beginMessage(generator, -1, nullptr, destinations, destinationCount,
                                     transportPriority, securityProperty, worker);
}

// One entry for the three kinds of data submessage. All take the path through frontEnd; they
// differ in the encoder called and in how a failure is logged.
int addSample(MIGGenerator *generator, DataSubmessage kind, int32_t *outSize,
              const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
              const MIGGeneratorReceiverHandles *receiverHandles, MIGGeneratorSample *sample,
              int encapsulationIndex, AddFailure *failure, REDAWorker *worker) {
    const uint32_t reader = objectOf(readerGuid);
    // Session and batch data go through dataFrontEnd and its general buffer message. Plain data
    // calls frontEnd directly, because its failure log needs the writer's object id to recognize
    // participant discovery.
    if (kind != DataSubmessage::kData) {
        const bool session = kind == DataSubmessage::kDataSession;
        return dataFrontEnd(
            generator, outSize, readerGuid, receiverHandles, sample, failure, worker,
            [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                return session
                           ? MIGGeneratorContext_addDataSession(c, size, fk, reader, writerObjectId,
                                                                sample, encapsulationIndex,
                                                                afterFlush, worker)
                           : MIGGeneratorContext_addDataBatch(c, size, fk, reader, writerObjectId,
                                                              sample, encapsulationIndex,
                                                              afterFlush, worker);
            });
    }
    int32_t size = 0;
    MIGGeneratorContext *c = nullptr;
    const Outcome outcome = frontEnd(
        generator, worker, prefixOf(readerGuid), receiverHandles, Timestamp{true, sample},
        [&](MIGGeneratorContext *cx, int *fk, int afterFlush) {
            return MIGGeneratorContext_addData(cx, &size, fk, reader, writerObjectId, sample,
                                               encapsulationIndex, afterFlush, worker);
        },
        &c, failure);
    if (outcome == Outcome::FailedAfterRetry) {
        logDataFailure(c, writerObjectId, size);
    }
    if (outcome != Outcome::Added) {
        return 0;
    }
    if (outSize != nullptr) {
        *outSize = size;
    }
    return 1;
}

// Adds a run of fragments beginning at firstFragment and reports through fragmentsAdded how many
// went in. That may be fewer than asked for, so a caller has to read it to know where to continue.
int addSampleFragments(MIGGenerator *generator, int32_t *outSize, const MIGRtpsGuid *readerGuid,
                       uint32_t writerObjectId, const MIGGeneratorReceiverHandles *receiverHandles,
                       MIGGeneratorSample *sample, int fragmentCount, int firstFragment,
                       int32_t *fragmentsAdded, int legacyFragFlags, int encapsulationIndex,
                       int session, AddFailure *failure, REDAWorker *worker) {
    // Tested before the front end runs, so the open message is untouched. kRefused fits because
    // the same call would fail again in any message.
    if (fragmentsAdded == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        if (failure != nullptr) {
            *failure = AddFailure::kRefused;
        }
        return 0;
    }
    *fragmentsAdded = 0;
    return dataFrontEnd(generator, outSize, readerGuid, receiverHandles, sample, failure, worker,
                        [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                            return MIGGeneratorContext_addDataFragEx(
                                c, size, objectOf(readerGuid), writerObjectId, sample,
                                fragmentCount, firstFragment, fk, fragmentsAdded, legacyFragFlags,
                                encapsulationIndex, session, afterFlush, worker);
                        });
}

} // namespace pavo::mig

extern "C" {

int MIGGenerator_finishMessage(MIGGenerator *generator, REDAWorker *worker) {
    return finish(generator, false, worker);
}

// Sends with the RTPX header, skips the corruption check and leaves joinedLast at 0, so the next
// begin goes the full way.
int MIGGenerator_finishExtMessage(MIGGenerator *generator, REDAWorker *worker) {
    return finish(generator, true, worker);
}

// ---- data front ends ----

int MIGGenerator_addData(MIGGenerator *generator, int32_t *outSize, const MIGRtpsGuid *readerGuid,
                         uint32_t writerObjectId,
                         const MIGGeneratorReceiverHandles *receiverHandles,
                         MIGGeneratorSample *sample, int encapsulationIndex, REDAWorker *worker) {
    // The null failure pointer means callers of this C function learn success or failure but not
    // the reason; addSample offers that to C++ callers.
    return pavo::mig::addSample(generator, pavo::mig::DataSubmessage::kData, outSize, readerGuid,
                                writerObjectId, receiverHandles, sample, encapsulationIndex,
                                nullptr, worker);
}

int MIGGenerator_addDataSession(MIGGenerator *generator, int32_t *outSize,
                                const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                                const MIGGeneratorReceiverHandles *receiverHandles,
                                MIGGeneratorSample *sample, int encapsulationIndex,
                                REDAWorker *worker) {
    return pavo::mig::addSample(generator, pavo::mig::DataSubmessage::kDataSession, outSize,
                                readerGuid, writerObjectId, receiverHandles, sample,
                                encapsulationIndex, nullptr, worker);
}

int MIGGenerator_addDataBatch(MIGGenerator *generator, int32_t *outSize,
                              const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                              const MIGGeneratorReceiverHandles *receiverHandles,
                              MIGGeneratorSample *sample, int encapsulationIndex,
                              REDAWorker *worker) {
    return pavo::mig::addSample(generator, pavo::mig::DataSubmessage::kDataBatch, outSize,
                                readerGuid, writerObjectId, receiverHandles, sample,
                                encapsulationIndex, nullptr, worker);
}

int MIGGenerator_addDataFragEx(MIGGenerator *generator, int32_t *outSize,
                               const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                               const MIGGeneratorReceiverHandles *receiverHandles,
                               MIGGeneratorSample *sample, int fragmentCount, int firstFragment,
                               int32_t *fragmentsAdded, int legacyFragFlags, int encapsulationIndex,
                               int session, REDAWorker *worker) {
    return pavo::mig::addSampleFragments(generator, outSize, readerGuid, writerObjectId,
                                         receiverHandles, sample, fragmentCount, firstFragment,
                                         fragmentsAdded, legacyFragFlags, encapsulationIndex,
                                         session, nullptr, worker);
}

// ---- control front ends ----

int MIGGenerator_addGap(MIGGenerator *generator, int32_t *outSize, unsigned char flags,
                        const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                        const MIGGeneratorReceiverHandles *receiverHandles,
                        const REDASequenceNumber *gapStart, const MIGRtpsBitmap *gapList,
                        REDAWorker *worker) {
    // Goes from writer to reader, so the message destination is the reader's prefix and the
    // reader's object id goes into the submessage.
    return controlFrontEnd(generator, outSize, prefixOf(readerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                               return MIGGeneratorContext_addGap(
                                   c, size, fk, flags, objectOf(readerGuid), writerObjectId,
                                   gapStart, gapList, afterFlush, worker);
                           });
}

int MIGGenerator_addHeartbeat(MIGGenerator *generator, unsigned char flags,
                              const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                              const MIGGeneratorReceiverHandles *receiverHandles,
                              const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                              const REDASequenceNumber *thirdSn, const REDASequenceNumber *fourthSn,
                              uint32_t count, int kind, REDAWorker *worker) {
    // A heartbeat has no size to report: outSize is null, and the lambda leaves its size parameter
    // unnamed.
    return controlFrontEnd(generator, nullptr, prefixOf(readerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *, int *fk, int afterFlush) {
                               return MIGGeneratorContext_addHeartbeat(
                                   c, fk, flags, objectOf(readerGuid), writerObjectId, firstSn,
                                   lastSn, thirdSn, fourthSn, count, kind, afterFlush, worker);
                           });
}

int MIGGenerator_addHeartbeatVirtual(MIGGenerator *generator, unsigned char flags,
                                     const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                                     const MIGGeneratorReceiverHandles *receiverHandles,
                                     MIGRtpsWriterInfoList *writerInfoList, uint32_t count,
                                     REDAWorker *worker) {
    return controlFrontEnd(generator, nullptr, prefixOf(readerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *, int *fk, int afterFlush) {
                               return MIGGeneratorContext_addHeartbeatVirtual(
                                   c, fk, flags, objectOf(readerGuid), writerObjectId,
                                   writerInfoList, count, afterFlush, worker);
                           });
}

int MIGGenerator_addAck(MIGGenerator *generator, int32_t *outSize, unsigned char flags,
                        uint32_t readerObjectId, const MIGRtpsGuid *writerGuid,
                        const MIGGeneratorReceiverHandles *receiverHandles,
                        const MIGRtpsBitmap *readerSnState, uint32_t count, int kind,
                        REDAWorker *worker) {
    // Goes from reader to writer, so here the prefix and handles are the writer's, and the local
    // endpoint is given by its object id alone.
    return controlFrontEnd(generator, outSize, prefixOf(writerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                               return MIGGeneratorContext_addAck(
                                   c, size, fk, flags, readerObjectId, objectOf(writerGuid),
                                   readerSnState, count, kind, afterFlush, worker);
                           });
}

int MIGGenerator_addNackFrag(MIGGenerator *generator, int32_t *outSize, unsigned char flags,
                             uint32_t readerObjectId, const MIGRtpsGuid *writerGuid,
                             const MIGGeneratorReceiverHandles *receiverHandles,
                             const REDASequenceNumber *writerSn,
                             const MIGRtpsBitmap *fragmentNumberState, uint32_t count,
                             REDAWorker *worker) {
    // Unlike the other control adds, which accept null or report no size, this one insists on
    // outSize and fails before anything is added.
    if (outSize == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return controlFrontEnd(generator, outSize, prefixOf(writerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                               // This encoder takes the failure kind before the size, the reverse
                               // of addAck. Both are pointers to int, so the compiler would likely
                               // accept them swapped.
                               return MIGGeneratorContext_addNackFrag(
                                   c, fk, size, flags, readerObjectId, objectOf(writerGuid),
                                   writerSn, fragmentNumberState, count, afterFlush, worker);
                           });
}

int MIGGenerator_addAppAck(MIGGenerator *generator, unsigned char flags, uint32_t readerObjectId,
                           const MIGRtpsGuid *writerGuid,
                           const MIGGeneratorReceiverHandles *receiverHandles,
                           MIGRtpsAppAck *appAck, REDAWorker *worker) {
    // The encoder reports a size, but the null outSize drops it.
    return controlFrontEnd(generator, nullptr, prefixOf(writerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                               return MIGGeneratorContext_addAppAck(
                                   c, size, fk, flags, readerObjectId, objectOf(writerGuid), appAck,
                                   afterFlush, worker);
                           });
}

int MIGGenerator_addAppAckConf(MIGGenerator *generator, unsigned char flags,
                               const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                               const MIGGeneratorReceiverHandles *receiverHandles,
                               MIGRtpsAppAck *appAck, REDAWorker *worker) {
    // The confirmation travels back from writer to reader, so the destination is again the
    // reader's prefix, opposite to addAppAck.
    return controlFrontEnd(generator, nullptr, prefixOf(readerGuid), receiverHandles, worker,
                           [&](MIGGeneratorContext *c, int32_t *size, int *fk, int afterFlush) {
                               return MIGGeneratorContext_addAppAckConf(
                                   c, size, fk, flags, objectOf(readerGuid), writerObjectId, appAck,
                                   afterFlush, worker);
                           });
}

// Does its own flush and retry, because frontEnd would first write an INFO_DST for the prefix it
// is given, and here that submessage is itself the thing to add. No receiver handles are passed.
int MIGGenerator_addInfoDestination(MIGGenerator *generator, unsigned char flags,
                                    const uint32_t *guidPrefix, REDAWorker *worker) {
    MIGGeneratorContext *c = contextOf(generator, worker);
    if (c == nullptr) {
        return 0;
    }
    int failureKind = 0;
    if (MIGGeneratorContext_addInfoDestination(c, nullptr, &failureKind, flags, guidPrefix, nullptr,
                                               0, worker)) {
        return 1;
    }
    // As in frontEnd, only lack of room is worth a flush. If the flush fails too, nothing more is
    // tried.
    if (failureKind != kNoRoom || !MIGGeneratorContext_flush(c, worker)) {
        return 0;
    }
    return MIGGeneratorContext_addInfoDestination(c, nullptr, &failureKind, flags, guidPrefix,
                                                  nullptr, 1, worker);
}

// ---- samples and security property ----

int MIGGeneratorSample_set(MIGGeneratorSample *sample, const REDASequenceNumber *sn,
                           const unsigned char *virtualWriterGuid,
                           const REDASequenceNumber *virtualSn, uint32_t offsetToLastSampleSn,
                           const MIGRtpsKeyHash *keyHash, const MOXNtpTime *sourceTimestamp,
                           const MIGRtpsGuid *directedReaderGuid, uint8_t flags,
                           uint16_t extraFlags, void *, const REDABuffer *receivedData,
                           const REDABuffer *inlineQos, const REDABuffer *sampleInfo,
                           MIGGeneratorSerializedData *serializedData) {
    if (sample == nullptr || sn == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    sample->sn = *sn;
    // {-1, 0xFFFFFFFF} marks a virtual sequence number that was not given, as the 0xFF bytes below
    // mark a missing virtual writer GUID.
    sample->virtualSn = virtualSn != nullptr ? *virtualSn : REDASequenceNumber{-1, 0xFFFFFFFFu};
    sample->offsetToLastSampleSn = offsetToLastSampleSn;
    if (virtualWriterGuid != nullptr) {
        std::memcpy(sample->virtualWriterGuid, virtualWriterGuid, 16);
    } else {
        std::memset(sample->virtualWriterGuid, 0xFF, 16);
    }
    if (sourceTimestamp != nullptr) {
        sample->sourceTimestamp = *sourceTimestamp;
        // attempt reads this flag, not the time, to choose INFO_TS flag I. A real timestamp of {0,
        // 0} is therefore still sent as a time.
        sample->hasSourceTimestamp = 1;
    } else {
        sample->sourceTimestamp = MOXNtpTime{0, 0};
        sample->hasSourceTimestamp = 0;
    }
    sample->sourceTimestampCopy = sample->sourceTimestamp;
    if (keyHash != nullptr) {
        sample->keyHash = *keyHash;
    } else {
        std::memset(&sample->keyHash, 0, sizeof(sample->keyHash));
        // A missing key hash is all zero but has full length, so its length alone does not show
        // that it was missing.
        sample->keyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    }
    sample->directedReaderGuid =
        directedReaderGuid != nullptr ? *directedReaderGuid : MIGRtpsGuid MIG_RTPS_GUID_UNKNOWN;
    sample->jobDeadline = 0;
    sample->jobPriority = 0;
    sample->statusInfo = 0;
    sample->clearedWord = 0;
    sample->inlineQosStream = nullptr;
    sample->flags = flags;
    sample->extraFlags = extraFlags;
    // Copies the pointer and length, not the bytes. The buffers for inline QoS, sample info and
    // received data stay the caller's and must live as long as the sample is in use.
    sample->inlineQos = inlineQos != nullptr ? *inlineQos : REDABuffer{0, nullptr};
    sample->inlineQosLength = sample->inlineQos.length;
    sample->sampleInfo = sampleInfo != nullptr ? *sampleInfo : REDABuffer{0, nullptr};
    // Points into the sample itself. A structure copy would still point at the original, so it
    // must be set again in the copy.
    sample->sampleInfoList = &sample->sampleInfo;
    sample->serializedData = serializedData;
    // A null argument means no received data, but a buffer with a null pointer is an error. The
    // other fields are already overwritten by then, so a sample is not usable after a return of 0.
    if (receivedData != nullptr && receivedData->pointer == nullptr) {
        MIGLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    sample->receivedData = receivedData != nullptr ? *receivedData : REDABuffer{0, nullptr};
    return 1;
}

// Puts a remote endpoint's nodes on the property's lists of all receivers. The lists link through
// nodes the handles point to, so these must stay alive until removeRemoteEndpoint takes them off.
void MIGGeneratorSecurityProperty_assertRemoteEndpoint(MIGGeneratorSecurityProperty *property,
                                                       const MIGGeneratorReceiverHandles *handles) {
    if (property == nullptr || handles == nullptr) {
        return;
    }
    MIGInterceptorHandleNode *nodes[2] = {handles->allEndpointNode, handles->allParticipantNode};
    REDAInlineList *lists[2] = {&property->allEndpointReceivers,
                                &property->allParticipantReceivers};
    for (int i = 0; i < 2; ++i) {
        // A node already in a list has node.list set and is skipped, so asserting the same
        // endpoint twice adds it once. A node without an interceptor handle is left out.
        if (nodes[i] != nullptr && nodes[i]->handle != nullptr && nodes[i]->node.list == nullptr) {
            REDAInlineList_addNodeToBackEA(lists[i], &nodes[i]->node);
        }
    }
}

void MIGGeneratorSecurityProperty_removeRemoteEndpoint(MIGGeneratorSecurityProperty *property,
                                                       const MIGGeneratorReceiverHandles *handles) {
    if (property == nullptr || handles == nullptr) {
        return;
    }
    MIGInterceptorHandleNode *nodes[2] = {handles->allEndpointNode, handles->allParticipantNode};
    REDAInlineList *lists[2] = {&property->allEndpointReceivers,
                                &property->allParticipantReceivers};
    for (int i = 0; i < 2; ++i) {
        // Checks that the node is in this very list, so removing an endpoint twice, or one that
        // belongs to another property, changes nothing.
        if (nodes[i] != nullptr && nodes[i]->node.list == lists[i]) {
            REDAInlineList_removeNodeEA(lists[i], &nodes[i]->node);
            // Returns the node to its unlinked state, so that a later assert finds node.list clear
            // and can add it again.
            nodes[i]->node = REDAInlineListNode REDA_INLINE_LIST_NODE_INITIALIZER;
        }
    }
}

// ---- statistics ----

int MIGGeneratorWorkerStat_init(REDAWorkerFactory *workerFactory) {
    if (workerFactory == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // A repeated call succeeds without making a second object. The acquire load lets a thread that
    // sees the pointer also see what was written before it was published.
    if (loadAcquire(MIG_GENERATOR_STAT_PER_WORKER) != nullptr) {
        return 1;
    }
    return GeneratorStat::init(MIG_GENERATOR_STAT_PER_WORKER, workerFactory,
                               "MIGGeneratorWorkerStat", MIGGeneratorWorkerStat_new,
                               MIGGeneratorWorkerStat_delete);
}

void MIGGeneratorWorkerStat_finalize(REDAWorkerFactory *workerFactory, REDAWorker *worker) {
    GeneratorStat::finalize(MIG_GENERATOR_STAT_PER_WORKER, workerFactory, worker);
}

void *MIGGeneratorWorkerStat_new(void *, REDAWorker *) {
    return GeneratorStat::allocate();
}

void MIGGeneratorWorkerStat_delete(void *stat, void *, REDAWorker *) {
    GeneratorStat::destroy(static_cast<MIGGeneratorWorkerStat *>(stat));
}

// Writes begin and finish time as one line joined by an arrow. Returns the caller's own buffer, or
// null after a logged precondition failure.
char *MIGGeneratorWorkerStat_toString(const MIGGeneratorWorkerStat *stat, REDABuffer *buffer) {
    // Least buffer length accepted, tested before formatting, so that a short buffer is refused
    // outright and not given a cut-off line.
    constexpr int32_t kLongest = 66;
    if (stat == nullptr || buffer == nullptr || buffer->pointer == nullptr ||
        buffer->length < kLongest) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    const int written =
        std::snprintf(buffer->pointer, static_cast<size_t>(buffer->length),
                      MOX_NTP_TIME_PRINT_FORMAT "->" MOX_NTP_TIME_PRINT_FORMAT "\n",
                      static_cast<unsigned long long>(stat->beginTime.sec), stat->beginTime.frac,
                      static_cast<unsigned long long>(stat->finishTime.sec), stat->finishTime.frac);
    // length goes in as the capacity and comes out as the characters written, without the final
    // null. Set it back to the capacity before using the buffer again, or the length test above
    // sees the smaller value.
    buffer->length = written;
    return buffer->pointer;
}

} // extern "C"

// The liveliness channel: creation, enabling and shutdown, the manual and
// automatic messages of the local participant and the automatic assertion
// events with their epochs.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "LivelinessI.h"
#include "commend/commend_facade.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_topic.h"
#include "reda/guards.hpp"

namespace pavo::pres::liveliness {
namespace {

constexpr uint32_t kTopicKind = 0xCA;
constexpr uint32_t kTopicStatusMask = 0x1EEFFF;
// Stands for an infinite time in a packed 64-bit word. packTime and unpackTime both test for it
// before they touch the two halves, so the value makes the round trip unchanged.
constexpr uint64_t kInfinitePacked = ~uint64_t{0};
// A period of 0 would post an event at the time it fires.
constexpr MOXNtpTime kShortestPeriod = {0, 0x418937}; // 1 ms

using Guard = pavo::reda::BasicExclusiveAreaGuard<>;

const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// The text goes through "%s" and is never itself a format, so a percent sign in a name does no
// harm.
void logText(const MOXLogMessage *head, const char *text) {
    PRESLog_exceptionTemplate(kSubmodule, head, "%s", text);
}

void onInconsistentTopic(const PRESTopicListener *, PRESTopic *,
                         const PRESInconsistentTopicStatus *, REDAWorker *) {}

// Shared by the plain and the secure topic. It has static storage, so it outlives the topics that
// are created with its address; its one callback ignores the status.
const PRESTopicListener kTopicListener = {onInconsistentTopic, nullptr};

// Any non-zero flag becomes 1, which keeps the subscript within the two entries of epoch and
// automaticPeriod: 0 for the plain channel, 1 for the secure one.
int index(int secure) {
    return secure != 0 ? 1 : 0;
}

// A period of half a millisecond becomes 1 ms, while 10 s stays 10 s. An infinite period must pass
// through unchanged, since the caller tests for it afterwards to decide whether to post an event.
MOXNtpTime raisedPeriod(const MOXNtpTime &period) {
    return MOXNtpTime_compare(period, kShortestPeriod) < 0 ? kShortestPeriod : period;
}

// The steps of creation after the record; each failure is logged and the
// caller takes down what was made.
bool createSteps(PRESInterParticipant *me, REDAExclusiveArea *readerGroupArea, REDAWorker *worker) {
    // Each object is stored in the record as soon as it exists, and that is how the shutdown and
    // delete after a failed step find what there is to take down. The type has to be registered
    // before the topics, which refer to it by name.
    me->typePlugin = PRESInterParticipantDataTypePlugin_new();
    if (me->typePlugin == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Could not create type plugin");
        return false;
    }
    if (PRESParticipant_registerType(me->participant, nullptr, me->typePlugin,
                                     PRES_INTER_PARTICIPANT_TYPE_NAME, nullptr, worker) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Could not register type");
        return false;
    }
    me->topic = PRESParticipant_createTopic(me->participant, nullptr, nullptr,
                                            PRES_INTER_PARTICIPANT_TOPIC_NAME,
                                            PRES_INTER_PARTICIPANT_TYPE_NAME, kTopicKind, nullptr,
                                            &kTopicListener, kTopicStatusMask, worker);
    if (me->topic == nullptr) {
        logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, PRES_INTER_PARTICIPANT_TOPIC_NAME);
        return false;
    }
    // Without authentication secureTopic stays NULL, and the code that enables and destroys topics
    // takes that as "no secure topic" and not as an error.
    if (PRESParticipant_isAuthenticationEnabled(me->participant) != 0) {
        me->secureTopic = PRESParticipant_createTopic(
            me->participant, nullptr, nullptr, PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME,
            PRES_INTER_PARTICIPANT_TYPE_NAME, kTopicKind, nullptr, &kTopicListener,
            kTopicStatusMask, worker);
        if (me->secureTopic == nullptr) {
            logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME);
            return false;
        }
    }
    me->reader = readerNew(me, readerGroupArea, worker);
    if (me->reader == nullptr) {
        logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Liveliness DR.");
        return false;
    }
    me->writer = writerNew(me, me->exclusiveArea, worker);
    if (me->writer == nullptr) {
        logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Liveliness DW.");
        return false;
    }
    return true;
}

bool enableTopics(PRESInterParticipant *me, REDAWorker *worker) {
    if (PRESTopic_enable(me->topic, nullptr, worker) == 0) {
        logText(&MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, PRES_INTER_PARTICIPANT_TOPIC_NAME);
        return false;
    }
    // The secure topic is optional, the plain one is not: me->topic is enabled without a test
    // because createSteps fails when it cannot make it.
    if (me->secureTopic != nullptr && PRESTopic_enable(me->secureTopic, nullptr, worker) == 0) {
        logText(&MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "Secure inter-participant builtin topic.");
        return false;
    }
    return true;
}

bool destroyTopics(PRESInterParticipant *me, REDAWorker *worker) {
    bool ok = true;
    // The loop walks the addresses of the two fields, not the topics, so that a destroyed topic's
    // field can be set to NULL. A second shutdown then skips it.
    for (PRESTopic **topic : {&me->topic, &me->secureTopic}) {
        if (*topic == nullptr) {
            continue;
        }
        const char *name = topic == &me->topic ? PRES_INTER_PARTICIPANT_TOPIC_NAME
                                               : PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME;
        // A failure does not stop the loop: the other topic is still destroyed, the failed one
        // keeps its pointer so that a later call can try again, and the result is false.
        if (PRESParticipant_destroyTopic(me->participant, nullptr, *topic, worker) == 0) {
            logText(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, name);
            ok = false;
            continue;
        }
        *topic = nullptr;
    }
    return ok;
}

// The remote liveliness endpoints the service still holds.
bool removeRemoteEndpoints(PRESInterParticipant *me, REDAWorker *worker) {
    // A participant that is not enabled is passed over, and the shutdown counts this step as done.
    // This is also the way out when creation fails before the participant was enabled.
    if (PRESParticipant_isEnabled(me->participant) == 0) {
        return true;
    }
    const struct {
        uint32_t oid;
        const char *kind;
    } rows[] = {{PRES_INTER_PARTICIPANT_WRITER_OID, "writer"},
                {PRES_INTER_PARTICIPANT_READER_OID, "reader"}};
    // Writers are removed before readers, and the first failure ends the loop, so a failed writer
    // removal leaves the readers untouched.
    for (const auto &row : rows) {
        if (PRESParticipant_removeRemoteEndpointsWithOid(me->participant, row.oid, worker) == 0) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "[LDP=0x%08X,0x%08X,0x%08X,RE=0x%08X] Could not remove remote liveliness %s\n",
                me->localGuidPrefix[0], me->localGuidPrefix[1], me->localGuidPrefix[2], row.oid,
                row.kind);
            return false;
        }
    }
    return true;
}

// Posts the automatic event of the kind for now + period with the epoch.
void postAutomaticEvent(PRESInterParticipant *me, const MOXNtpTime &period, int secure,
                        int32_t epoch) {
    // A channel without a facade has no generator. That takes the same path as a refused post: it
    // is logged, and the caller is not told.
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    MOXNtpTime due{};
    MOXNtpTime_add(due, channelNow(me), period);
    const MOXNtpTime snooze{0, 0};
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    const PRESInterParticipantEventStorage event{epoch, secure};
    // The event travels by value as raw bytes, which
    // PRESInterParticipantEventGeneratorListener_onEvent copies out in the same way.
    // PRESInterParticipantEventStorage must therefore stay trivially copyable and fit into
    // MOX_EVENT_STORAGE_SIZE.
    std::memcpy(storage, &event, sizeof(event));
    MOXEventActivityContextStorage context{};
    context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    context.entry.record.format = "CHANGE LIVELINESS";
    if (generator == nullptr ||
        generator->postEvent(generator, &due, &snooze, &me->eventListener.base, storage, 0,
                             &context) == 0) {
        logText(&MOX_LOG_FAILED_TO_POST_TEMPLATE,
                "PRESInterParticipantEventGeneratorListener_onEvent");
    }
}

// One automatic firing, under the channel's area: a message unless a
// manual one went out within the period; the next time either way.
MOXNtpTime fireAutomatic(PRESInterParticipant *me, const MOXNtpTime &period, int secure,
                         const MOXNtpTime &now, REDAWorker *worker) {
    MOXNtpTime next{};
    // With the option on and a period of 10 s, a manual message at 100 s and a firing at 105 s
    // give an elapsed time of 5 s: nothing is sent and the next firing is at 110 s. Had the manual
    // message gone out at 95 s, elapsed would equal the period, so a message is sent and the next
    // firing is at 115 s.
    if (pavo::loadAcquire(me->skipAutomaticAfterManual) != 0) {
        const MOXNtpTime manual = unpackTime(pavo::loadRelaxed(me->lastManualAssertion));
        MOXNtpTime elapsed{};
        MOXNtpTime_subtract(elapsed, now, manual);
        // A manual message exactly one period ago no longer stands for this
        // one: rescheduling at the same time would fire again at once.
        if (MOXNtpTime_compare(period, elapsed) > 0) {
            MOXNtpTime_add(next, manual, period);
            return next;
        }
    }
    // Exactly one of the two flags is set, so a firing writes on its own channel and not on the
    // other. The result is not used: a failed write is logged inside, and the next firing is still
    // scheduled one period from now.
    PRESInterParticipant_write(me, secure == 0, secure != 0, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC,
                               nullptr, worker);
    MOXNtpTime_add(next, now, period);
    return next;
}

} // namespace

// The service is taken from the head of the group record, so group must begin with a
// PRESGroupHead. The fail reason stays here and the caller sees just the returned int;
// enableEndpointOfService works alike for endpoints.
int enableGroupOfService(void *group, REDAWorker *worker) {
    auto *head = static_cast<PRESGroupHead *>(group);
    int failReason = PRES_RETURN_ERROR;
    return PRESPsService_enableGroup(head->service, &failReason, group, worker);
}

int enableEndpointOfService(void *endpoint, REDAWorker *worker) {
    auto *head = static_cast<PRESLocalEndpointHead *>(endpoint);
    int failReason = PRES_RETURN_ERROR;
    return PRESPsService_enableLocalEndpoint(head->service, &failReason, endpoint, worker);
}

// The parameters are set up anew for each write, so nothing carries over from one message to the
// next. The fail reason is dropped, and the caller learns of a failure from the returned int
// alone.
int writeOfService(void *endpoint, const PRESInterParticipantData *sample, REDAWorker *worker) {
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    int failReason = PRES_RETURN_ERROR;
    return PRESPsWriter_writeInternal(static_cast<PRESLocalEndpoint *>(endpoint), nullptr,
                                      &failReason, -1, nullptr, nullptr, sample, &params, worker);
}

int takeOfService(void *endpoint, void ***data, int32_t *count, PRESLoanedSampleInfo ***infos,
                  REDAWorker *worker) {
    // Take reports two counts. The one that goes with the infos is handed to the caller, who
    // passes it to finishOfService; the one that goes with the data stays in this local.
    int32_t failReason = PRES_RETURN_OK;
    int32_t dataCount = 0;
    *count = 0;
    // A take with nothing to give succeeds with both arrays NULL.
    return PRESPsReader_take(static_cast<PRESPsReader *>(endpoint), &failReason, data, &dataCount,
                             infos, count, -1, -1, -1, -1, worker);
}

// Gives back the arrays of one takeOfService, so data, infos and count must be those of the same
// take.
int finishOfService(void *endpoint, void **data, PRESLoanedSampleInfo **infos, int32_t count,
                    REDAWorker *worker) {
    return PRESPsReader_finish(static_cast<PRESPsReader *>(endpoint), data, infos, count, 0,
                               worker);
}

// One table for the process, built on first use and returned by reference: an assignment through
// the result changes what later callers get. The static's construction is thread-safe, but
// replacing entries has no lock here.
EndpointIo &endpointIo() {
    static EndpointIo io{enableGroupOfService, enableEndpointOfService, writeOfService,
                         takeOfService, finishOfService};
    return io;
}

// Looks up the protection of the local secure writer or reader, chosen by the writer flag, and
// leaves it in out. When it returns false the failure is already logged.
bool secureProtection(PRESInterParticipant *me, bool writer, BuiltinEndpointProtection &out,
                      REDAWorker *worker) {
    const uint32_t oid = writer ? PRES_INTER_PARTICIPANT_SECURE_WRITER_OID
                                : PRES_INTER_PARTICIPANT_SECURE_READER_OID;
    const uint32_t *prefix = me->localGuidPrefix;
    if (!builtinEndpointProtection(me->participant, PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME, oid,
                                   worker, out)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) security "
                                  "attributes.\n",
                                  writer ? "DW" : "DR", prefix[0], prefix[1], prefix[2], oid);
        return false;
    }
    // Dropped key protection is no failure: it is logged as a warning, the result stays true and
    // the endpoint goes on without it.
    if (out.keyProtectionDropped) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE, "%s",
                         writer ? "\"BuiltinParticipantMessageSecure\" is incompatible with key "
                                  "protection. Setting is_key_protected to false to avoid the "
                                  "incompatibility.\n"
                                : "BuiltinParticipantMessageSecure is incompatible with key "
                                  "protection enabled. Turning key protection off.\n");
    }
    return true;
}

// The upper 32 bits are seconds and the lower 32 the fraction. 0x0000000280000000 gives 2 seconds
// and a fraction of 0x80000000, that is 2.5 s.
MOXNtpTime unpackTime(uint64_t packed) {
    if (packed == kInfinitePacked) {
        return MOX_NTP_TIME_INFINITE;
    }
    return MOXNtpTime{static_cast<int64_t>(packed >> 32), static_cast<uint32_t>(packed)};
}

// Seconds outside 0 to 0xFFFFFFFF are clamped: the channel keeps periods
// and times of the participant's clock, never negative.
uint64_t packTime(const MOXNtpTime &time) {
    // Infinity has to be handled first, because its seconds and fraction are not meant to be
    // shifted into halves. A time fits one word so that it can be loaded and stored atomically,
    // with no reader seeing seconds from one value and a fraction from another.
    if (MOXNtpTime_isInfinite(time)) {
        return kInfinitePacked;
    }
    const uint64_t sec = time.sec < 0 ? 0 : static_cast<uint64_t>(time.sec);
    return (sec << 32) | time.frac;
}

// Without a facade or clock, or when the clock fails, the time is zero instead of an error. A due
// time computed from it is then simply the period itself.
MOXNtpTime channelNow(const PRESInterParticipant *me) {
    MOXNtpTime now{0, 0};
    MOXClock *clock = me->facade != nullptr ? me->facade->clock : nullptr;
    if (clock == nullptr || clock->getTime(clock, &now) == 0) {
        return MOXNtpTime{0, 0};
    }
    return now;
}

} // namespace pavo::pres::liveliness

using namespace pavo::pres::liveliness;

extern "C" {

// Builds the channel but enables nothing and does not yet hand it to the participant;
// PRESInterParticipant_enable does both. A NULL participant or property gives NULL without a log
// entry.
PRESInterParticipant *PRESInterParticipant_new(PRESParticipant *participant, void *facade,
                                               REDAExclusiveArea *readerGroupArea,
                                               REDAExclusiveArea *exclusiveArea,
                                               const PRESInterParticipantProperty *property,
                                               REDAWorker *worker) {
    if (participant == nullptr || property == nullptr) {
        return nullptr;
    }
    PRESInterParticipant *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, PRESInterParticipant)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "liveliness channel");
        return nullptr;
    }
    // The zeroed record is what lets a half-made channel be taken down: shutdown and destroyTopics
    // treat NULL fields as never created. It must come before the assignments below.
    std::memset(me, 0, sizeof(*me));
    me->participant = participant;
    me->facade = static_cast<COMMENDFacade *>(facade);
    me->property = *property;
    // The prefix has to be in place before createSteps, since it goes into the log texts for the
    // local endpoints and later into the key of each message.
    me->localGuidPrefix[0] = participant->guid.hostId;
    me->localGuidPrefix[1] = participant->guid.appId;
    me->localGuidPrefix[2] = participant->guid.instanceId;
    me->exclusiveArea = exclusiveArea;
    me->skipAutomaticAfterManual = property->skipAutomaticAfterManual != 0 ? 1 : 0;
    me->eventListener = {{PRESInterParticipantEventGeneratorListener_onEvent}, me};
    // Zeroed memory would unpack as a period of 0, not as "no automatic messages", so both periods
    // are set to infinite explicitly.
    me->automaticPeriod[0] = packTime(MOX_NTP_TIME_INFINITE);
    me->automaticPeriod[1] = packTime(MOX_NTP_TIME_INFINITE);
    if (!createSteps(me, readerGroupArea, worker)) {
        PRESInterParticipant_shutdown(me, worker);
        PRESInterParticipant_delete(me);
        return nullptr;
    }
    return me;
}

// Enables topics, then the reader, then the writer, and makes the channel known last. The first
// failing step is logged and ends the call with 0; earlier steps are not undone here.
int PRESInterParticipant_enable(PRESInterParticipant *me, REDAWorker *worker) {
    pavo::storeRelaxed(me->epoch[0], 0);
    pavo::storeRelaxed(me->epoch[1], 0);
    if (!enableTopics(me, worker)) {
        return 0;
    }
    if (!readerEnable(me->reader, worker)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                          "Enabling builtin liveliness reader(s) failed");
        return 0;
    }
    if (!writerEnable(me->writer, worker)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                          "Enabling builtin liveliness writer(s) failed");
        return 0;
    }
    PRESParticipantParameter &announced = me->participant->property.parameter;
    // The bits are ORed in, so endpoints already announced in the mask stay announced. Coming
    // after both enables, the announcement names endpoints that are ready.
    announced.builtinEndpointMask |= PRESInterParticipantWriter_getEndpointMask(me->writer) |
                                     PRESInterParticipantReader_getEndpointMask(me->reader);
    if (me->property.reliable == 0) {
        announced.builtinEndpointQosMask |= PRES_INTER_PARTICIPANT_BEST_EFFORT_READER_QOS;
    }
    // From here on the participant can reach the channel through livelinessChannel, which is why
    // this waits until the writer can take messages.
    if (PRESParticipant_setInterParticipantChannel(me->participant, me) == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "set participant's inter participant channel");
        return 0;
    }
    return 1;
}

// A NULL channel counts as shut down. Otherwise the channel is detached and its events made stale
// first, then reader, writer, topics and remote endpoints follow in that order. The first of these
// stages to fail ends the call with 0.
int PRESInterParticipant_shutdown(PRESInterParticipant *me, REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    {
        Guard guard(worker, me->exclusiveArea);
        // A channel without an exclusive area goes on unguarded; a guard that did not engage is an
        // error only when there is an area to take.
        if (me->exclusiveArea != nullptr && !guard) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                              workerName(worker));
            return 0;
        }
        // The participant's pointer is cleared only if it is this channel, so taking down a
        // channel that was never enabled leaves another one in place.
        if (me->participant->livelinessChannel == me &&
            PRESParticipant_setInterParticipantChannel(me->participant, nullptr) == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "unset participant's inter participant channel");
            return 0;
        }
        // Events already posted carry the older epoch, and onEvent ends them without a message.
        // Since onEvent holds the same area from its epoch check to its write, no firing can be
        // halfway through when the counters move. The block then ends, so the area is not held by
        // this guard while the endpoints shut down.
        pavo::fetchAdd(me->epoch[0], 1);
        pavo::fetchAdd(me->epoch[1], 1);
    }
    if (me->reader != nullptr && !readerShutdown(me->reader, worker)) {
        return 0;
    }
    if (me->writer != nullptr && !writerShutdown(me->writer, worker)) {
        return 0;
    }
    return destroyTopics(me, worker) && removeRemoteEndpoints(me, worker) ? 1 : 0;
}

// Frees memory and detaches nothing, so it belongs after PRESInterParticipant_shutdown. Posted
// events point at the listener inside this record, so none may fire once it is freed. The type
// plugin goes after the reader and writer.
void PRESInterParticipant_delete(PRESInterParticipant *me) {
    if (me == nullptr) {
        return;
    }
    readerDelete(me->reader);
    writerDelete(me->writer);
    PRESInterParticipantDataPlugin_delete(me->typePlugin);
    MOXOsapiHeap_freeStructure(me);
}

// Sends one message on the plain writer, the secure writer or both, as the two flags say. The key
// is the local GUID prefix plus kind, so manual and automatic messages of a participant have
// different keys. With data NULL the sequence stays as the initializer left it.
int PRESInterParticipant_write(PRESInterParticipant *me, int nonSecure, int secure, uint32_t kind,
                               const PRESSequenceOctet *data, REDAWorker *worker) {
    PRESInterParticipantData sample{};
    PRESInterParticipantDataTypePlugin_initialize_ex(&sample);
    sample.key = {me->localGuidPrefix[0], me->localGuidPrefix[1], me->localGuidPrefix[2], kind};
    if (data != nullptr && PRESSequenceOctet_copy(&sample.data, data) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "data");
        return 0;
    }
    if (me->writer == nullptr ||
        !writerWrite(me->writer, nonSecure != 0, secure != 0, &sample, worker)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                          "Write of liveliness VAR failed");
        return 0;
    }
    return 1;
}

void PRESInterParticipant_changeManualLivelinessAsserted(void *channel, REDAWorker *worker) {
    auto *me = static_cast<PRESInterParticipant *>(channel);
    if (me == nullptr) {
        return;
    }
    // The time is stored before the message is written, so an automatic firing that takes place
    // meanwhile can already count this assertion. Both channels then get the message, and one
    // stored time serves both.
    pavo::storeRelaxed(me->lastManualAssertion, packTime(channelNow(me)));
    (void)PRESInterParticipant_write(me, 1, 1, PRES_INTER_PARTICIPANT_KIND_MANUAL, nullptr, worker);
}

// Replaces the automatic period of one channel. Posted events are not cancelled: the epoch moves
// on and the old event finds itself outdated when it fires. With the epoch at 3, the new event
// carries 4 and the one carrying 3 ends without a message.
void PRESInterParticipant_changeAutomaticLivelinessRate(void *channel, const MOXNtpTime *period,
                                                        int32_t secure, REDAWorker *) {
    auto *me = static_cast<PRESInterParticipant *>(channel);
    if (me == nullptr || period == nullptr) {
        return;
    }
    const int k = index(secure);
    const MOXNtpTime used = raisedPeriod(*period);
    // The period is stored before the epoch moves, since the firing reads it from here and not
    // from the event.
    pavo::storeRelaxed(me->automaticPeriod[k], packTime(used));
    const int32_t epoch = pavo::fetchAdd(me->epoch[k], 1) + 1;
    // An infinite period switches the automatic messages off: the new epoch retires the old event
    // and no other is posted.
    if (MOXNtpTime_isInfinite(used)) {
        return;
    }
    postAutomaticEvent(me, used, k, epoch);
}

int PRESInterParticipantEventGeneratorListener_onEvent(const MOXEventListener *listener,
                                                       MOXNtpTime *newTime, MOXNtpTime *newSnooze,
                                                       const MOXNtpTime *now, const MOXNtpTime *,
                                                       const MOXNtpTime *snooze, void *storage,
                                                       REDAWorker *worker) {
    // The cast works because the listener registered in postAutomaticEvent is the base at the
    // start of PRESInterParticipantEventListener, with the channel pointer behind it.
    auto *me = reinterpret_cast<const PRESInterParticipantEventListener *>(listener)->channel;
    PRESInterParticipantEventStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    const int k = index(event.secure);
    // Held across the epoch check and the write, so that a shutdown, which moves the epoch under
    // the same area, comes either wholly before or wholly after this firing.
    Guard guard(worker, me->exclusiveArea);
    if (!guard) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
        return 0;
    }
    // Signed difference, so that the counter may wrap.
    const auto behind =
        static_cast<int32_t>(static_cast<uint32_t>(event.epoch) -
                             static_cast<uint32_t>(pavo::loadRelaxed(me->epoch[k])));
    // An event posted at 0x7FFFFFFF, met by a counter that has just wrapped to 0x80000000, gives
    // -1 and is dropped, where a plain signed comparison would call it newer. On this and the
    // other early returns newTime and newSnooze are not written.
    if (behind < 0) {
        return 0;
    }
    const MOXNtpTime period = unpackTime(pavo::loadRelaxed(me->automaticPeriod[k]));
    if (MOXNtpTime_isInfinite(period)) {
        return 0;
    }
    *newTime = fireAutomatic(me, period, k, *now, worker);
    *newSnooze = *snooze;
    // Released by hand so that a failed release can be logged and turned into a result of 0, even
    // though the message may already be out and newTime set.
    if (!guard.release()) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
        return 0;
    }
    return 1;
}

// Stops one of the two writers, plain or secure, and leaves the other with its automatic events
// running. Moving the epoch first retires the pending event of this channel, so it does not write
// on an endpoint that is being shut down.
int PRESInterParticipant_shutdownWriter(PRESInterParticipant *me, int secure, REDAWorker *worker) {
    {
        Guard guard(worker, me->exclusiveArea);
        if (!guard) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                      workerName(worker));
            return 0;
        }
        pavo::fetchAdd(me->epoch[index(secure)], 1);
        if (!guard.release()) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s",
                                      workerName(worker));
            return 0;
        }
    }
    // The area has been released by now, so the endpoint's shutdown runs outside this guard. A
    // channel without a writer gives 0, unlike PRESInterParticipant_shutdown, which skips a
    // missing writer.
    return me->writer != nullptr && writerShutdownEndpoint(me->writer, secure != 0, worker) ? 1 : 0;
}

} // extern "C"

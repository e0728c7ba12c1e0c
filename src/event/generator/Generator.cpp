// Event helpers, posting rules and the firing pass of both generators.
#include "generator/GeneratorPass.h"

#include <string.h>

#include "advlog/advlog_log.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_worker.h"

namespace {

// Holds the rules by which events are matched, queued, fired and recycled, on lists and a pool
// that the caller supplies. An event goes from the pool to the pending list, moves to the firing
// list when due, and after its listener has run returns to pending or to the pool. The isValid
// flag links posting with firing: clearing it withdraws an event that is on the firing list. The
// active generator calls postEA, gatherEA and putBackEA with its mutex held, but fire without it.
constexpr int kHelperSubmodule = MOX_EVENT_SUBMODULE_MASK_GENERATOR;
constexpr const char *kTimeoutProperty = "dds.participant.logging.time_based_logging.event.timeout";

// The cast holds only while the node is the first member of MOXEvent.
struct MOXEvent *eventOf(struct REDAInlineListNode *node) {
    return reinterpret_cast<struct MOXEvent *>(node);
}

// A null format marks an event without activity, which is how newEvent leaves one that was posted
// without it.
bool hasActivity(const struct MOXEvent *event) {
    return event->activityStorage.entry.record.format != nullptr;
}

// The worker's own context is preferred; the context slot is asked only when there is no worker or
// it carries none.
struct MOXOsapiContext *contextOf(struct REDAWorker *worker) {
    if (worker != nullptr && worker->activityContext != nullptr) {
        return worker->activityContext;
    }
    return MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
}

// Pushes the identity and the event's entry as one unit: both are stored or
// neither, and the depth grows by two either way.
uint32_t pushActivity(struct MOXOsapiContext *context, struct MOXEventGeneratorIdentity *identity,
                      struct MOXEvent *event) {
    if (context == nullptr || !hasActivity(event)) {
        return 0;
    }
    // Without an identity the event's entry goes alone, and the returned 1 makes fire pop just
    // that one.
    if (identity == nullptr || identity->entry.format == nullptr) {
        MOXOsapiContext_push(context, &event->activityStorage.entry.record);
        return 1;
    }
    // The identity is shared by all events of the generator, and its last word is rewritten for
    // each event just before use. Two threads must therefore not fire with the same identity at
    // once.
    identity->value[3] = event->activityStorage.entityWord;
    // With a capacity of 8 and a depth of 7, two entries do not fit: nothing is stored, the depth
    // becomes 9, and the later pop of 2 still balances it.
    if (context->depth + 2 <= context->capacity) {
        MOXOsapiContext_push(context, &identity->entry);
        MOXOsapiContext_push(context, &event->activityStorage.entry.record);
    } else {
        context->depth += 2;
    }
    return 2;
}

// The first event of the list, from the head, with the listener and the key.
struct MOXEvent *findInList(struct REDAInlineList *list, const struct MOXEventListener *listener,
                            const void *storage, int storageLength) {
    for (struct REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        struct MOXEvent *event = eventOf(node);
        if (event->listener != listener || event->storageLength != storageLength) {
            continue;
        }
        // A length of zero or less, or a null storage, matches on listener and length alone.
        // Otherwise only the first storageLength bytes form the key; bytes behind them may differ
        // between a post and the event it matches.
        if (storageLength <= 0 || storage == nullptr ||
            memcmp(event->storage, storage, (size_t)storageLength) == 0) {
            return event;
        }
    }
    return nullptr;
}

// The event's time, snooze and the fire time they give.
inline void setTimes(struct MOXEvent *event, const MOXNtpTime *time, const MOXNtpTime *snooze) {
    event->time = *time;
    event->snooze = *snooze;
    // An infinite time or snooze makes the fire time infinite without any addition, so such an
    // event does not bring a wakeup forward.
    if (MOXNtpTime_isInfinite(*time) || MOXNtpTime_isInfinite(*snooze)) {
        event->fireTime = pavo::event::generator::kInfinite;
    } else {
        MOXNtpTime_add(event->fireTime, *time, *snooze);
    }
}

// Fills a record fresh from the pool: every field written once, the storage
// copied without clearing it first, and the activity storage zeroed only when
// none is given.
struct MOXEvent *newEvent(struct REDAFastBufferPool *pool, const MOXNtpTime *time,
                          const MOXNtpTime *snooze, const struct MOXEventListener *listener,
                          const void *storage, int storageLength,
                          const struct MOXEventActivityContextStorage *activity) {
    auto *event = static_cast<struct MOXEvent *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (event == nullptr) {
        MOXEventLog_exception(kHelperSubmodule, &MOX_LOG_CREATION_FAILURE_s, "event");
        return nullptr;
    }
    event->node = REDAInlineListNode{};
    event->listener = listener;
    // The whole storage array is copied, not just storageLength bytes, so a non-null storage must
    // point to at least that many readable bytes.
    if (storage != nullptr) {
        memcpy(event->storage, storage, sizeof(event->storage));
    } else {
        memset(event->storage, 0, sizeof(event->storage));
    }
    // A plain store is enough, as no other thread can reach the event before it is put on a list.
    event->isValid = 1;
    event->storageLength = storageLength;
    if (activity != nullptr) {
        MOXEventGenerator_setActivityContextStorage(event, activity);
    } else {
        event->activityStorage = MOXEventActivityContextStorage{};
    }
    setTimes(event, time, snooze);
    return event;
}

void logTimeBased(int submodule, const MOXNtpTime &value, const char *what) {
    double seconds;
    // Beyond this limit a fixed number of seconds is printed instead of a conversion.
    if (value.sec > 0xFFFFFFFEll) {
        seconds = (double)0xFFFFFFFFu + (double)0xFFFFFFFEu * (1.0 / 4294967296.0);
    } else {
        seconds = MOXNtpTime_toDouble(value);
    }
    MOXEventLog_warn(submodule, &MOXEVENT_LOG_ACTIVE_GENERATOR_TIME_BASED_LOGGING_EVENT_fss,
                     seconds, what, kTimeoutProperty);
}

} // namespace

namespace pavo::event::generator {

// Leaves the identity zeroed when there are no words or the first three are all zero. Its null
// format then tells pushActivity that there is no identity to push.
void initIdentity(struct MOXEventGeneratorIdentity *identity, const int32_t *words) {
    memset(identity, 0, sizeof(*identity));
    if (words == nullptr || (words[0] == 0 && words[1] == 0 && words[2] == 0)) {
        return;
    }
    identity->value[0] = words[0];
    identity->value[1] = words[1];
    identity->value[2] = words[2];
    identity->value[3] = 0;
    // These pointers lead into the structure itself, so an initialized identity must not be copied
    // or moved to another address.
    identity->entryParams[0] = identity->value;
    identity->entry.kind = MOX_OSAPI_ACTIVITY_KIND_ENTITY;
    identity->entry.format = MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_g.format;
    identity->entry.params = identity->entryParams;
}

// Keeps at most one pending event per listener and key when storageLength is positive. With a
// length of zero or less there is no matching, and each post adds another event.
struct MOXEvent *postEA(struct REDAFastBufferPool *pool, struct REDAInlineList *pending,
                        struct REDAInlineList *firing, const MOXNtpTime *time,
                        const MOXNtpTime *snooze, const struct MOXEventListener *listener,
                        const void *storage, int storageLength,
                        const struct MOXEventActivityContextStorage *activity, int keepEarliestTime,
                        int submodule) {
    if (storageLength > 0) {
        struct MOXEvent *existing = findInList(pending, listener, storage, storageLength);
        if (existing != nullptr) {
            MOXEventGenerator_setEventStorage(existing, storage);
            if (activity != nullptr) {
                MOXEventGenerator_setActivityContextStorage(existing, activity);
            }
            // Storage and activity are replaced in either case; only the time depends on the
            // setting. With 50 pending and keepEarliestTime set, a post for 70 leaves 50 and a
            // post for 30 makes it 30. Time and snooze change together.
            if (!keepEarliestTime || MOXNtpTime_compare(*time, existing->time) < 0) {
                MOXEventGenerator_setEventTime(existing, time, snooze);
            }
            return existing;
        }
        struct MOXEvent *beingFired = findInList(firing, listener, storage, storageLength);
        // The old record cannot be reused while its listener may be running. It is withdrawn and a
        // new one is queued, so the posted time wins over whatever the listener asks for.
        if (beingFired != nullptr) {
            // Read by the firing thread without the mutex.
            pavo::storeRelease(beingFired->isValid, 0);
        }
    }
    struct MOXEvent *event =
        newEvent(pool, time, snooze, listener, storage, storageLength, activity);
    if (event == nullptr) {
        MOXEventLog_exception(submodule, &MOX_LOG_CREATION_FAILURE_s, "event");
        return nullptr;
    }
    // Lists are not sorted by time. Posting A, B, C gives C, B, A here; gathering reverses that,
    // so events due together fire in the order A, B, C.
    REDAInlineList_addNodeToFrontEA(pending, &event->node);
    return event;
}

// Moves the due events and returns the earliest fire time of those left behind, or infinity if
// none is left.
MOXNtpTime gatherEA(struct REDAInlineList *pending, struct REDAInlineList *firing,
                    const MOXNtpTime &now) {
    MOXNtpTime earliest = kInfinite;
    struct REDAInlineListNode *node = REDAInlineList_getFirst(pending);
    while (node != nullptr) {
        // Taken before the node changes lists, because that overwrites its link.
        struct REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        struct MOXEvent *event = eventOf(node);
        // Due is judged by the time without the snooze, while wakeups are planned by the fire
        // time. An event with time 10 and snooze 2 asks for a wakeup at 12, but a pass at 11
        // already takes it along.
        if (MOXNtpTime_compare(event->time, now) <= 0) {
            REDAInlineList_removeNodeEA(pending, node);
            REDAInlineList_addNodeToFrontEA(firing, node);
        } else {
            earliest = minTime(earliest, event->fireTime);
        }
        node = next;
    }
    return earliest;
}

// Calls the listeners and returns the earliest fire time among the events they keep, or infinity.
// Events stay linked on the firing list whatever the outcome; putBackEA sorts them out afterwards.
MOXNtpTime fire(const FireContext &context, const MOXNtpTime &now, struct REDAWorker *worker) {
    MOXNtpTime earliest = kInfinite;
    struct MOXOsapiContext *activityContext = contextOf(worker);
    for (struct REDAInlineListNode *node = REDAInlineList_getFirst(context.firing); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        struct MOXEvent *event = eventOf(node);
        const uint32_t pushed = pushActivity(activityContext, context.identity, event);
        MOXNtpTime before = {0, 0};
        bool measuring = false;
        // If the clock fails, the event still fires and just goes unmeasured.
        if (context.timeBasedLogging && context.clock->getTime(context.clock, &before)) {
            measuring = true;
            const MOXNtpTime zero = {0, 0};
            // Lateness is measured for times above zero only. With time 10, a reading of 13 and a
            // threshold of 2, the wait of 3 is logged. The clock is read per event, so delays
            // caused by earlier listeners in the pass count too.
            if (MOXNtpTime_compare(event->time, zero) > 0 &&
                MOXNtpTime_compare(event->time, before) < 0) {
                MOXNtpTime late;
                MOXNtpTime_subtract(late, before, event->time);
                if (MOXNtpTime_compare(late, context.threshold) > 0) {
                    logTimeBased(context.submodule, late, "waiting to trigger");
                }
            }
        }
        // A listener that keeps its event without setting a new time gives it time zero, which
        // makes it due at the next gathering. The snooze, by contrast, carries over.
        MOXNtpTime newTime = {0, 0};
        MOXNtpTime newSnooze = event->snooze;
        const int keep =
            event->listener->onEvent(event->listener, &newTime, &newSnooze, &now, &event->time,
                                     &event->snooze, event->storage, worker);
        // A post may have withdrawn the event while its listener ran; then the listener's new time
        // is ignored. If the withdrawal comes just after this check, putBackEA still drops the
        // event, and the returned time merely causes an early pass.
        if (keep == 0) {
            pavo::storeRelease(event->isValid, 0);
        } else if (pavo::loadAcquire(event->isValid)) {
            MOXEventGenerator_setEventTime(event, &newTime, &newSnooze);
            earliest = minTime(earliest, event->fireTime);
        }
        MOXOsapiContext_pop(activityContext, pushed);
        MOXNtpTime after;
        if (measuring && context.clock->getTime(context.clock, &after)) {
            MOXNtpTime took;
            MOXNtpTime_subtract(took, after, before);
            if (MOXNtpTime_compare(took, context.threshold) > 0) {
                logTimeBased(context.submodule, took, "executing");
            }
        }
    }
    return earliest;
}

// Empties the firing list: valid events return to pending and the others to the pool. The mutex
// keeps a post from withdrawing an event between the check of isValid and the move.
void putBackEA(struct REDAFastBufferPool *pool, struct REDAInlineList *pending,
               struct REDAInlineList *firing) {
    struct REDAInlineListNode *node = REDAInlineList_getFirst(firing);
    while (node != nullptr) {
        struct REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        REDAInlineList_removeNodeEA(firing, node);
        struct MOXEvent *event = eventOf(node);
        if (pavo::loadAcquire(event->isValid)) {
            REDAInlineList_addNodeToFrontEA(pending, node);
        } else {
            MOXEventGenerator_destroyEvent(pool, event);
        }
        node = next;
    }
}

// Returns the events to the pool whether valid or not, without calling their listeners.
void releaseAllEA(struct REDAFastBufferPool *pool, struct REDAInlineList *list) {
    struct REDAInlineListNode *node = REDAInlineList_getFirst(list);
    while (node != nullptr) {
        struct REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        REDAInlineList_removeNodeEA(list, node);
        MOXEventGenerator_destroyEvent(pool, eventOf(node));
        node = next;
    }
}

// Only the upper bound of the length is checked, so negative lengths pass; they behave like zero,
// without key matching.
int checkPost(const MOXNtpTime *time, const MOXNtpTime *snooze,
              const struct MOXEventListener *listener, int storageLength, int submodule) {
    if (time == nullptr || snooze == nullptr || listener == nullptr ||
        listener->onEvent == nullptr || storageLength > MOX_EVENT_STORAGE_SIZE) {
        MOXEventLog_exception(submodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return 1;
}

// A threshold above 0xFFFFFFFE seconds means no limit, so the clock readings around each listener
// are saved altogether.
int timeBasedLoggingEnabled(int submodule, const MOXNtpTime &threshold) {
    return MOXEventLog_isEnabled(MOX_LOG_BIT_WARN, submodule) && threshold.sec <= 0xFFFFFFFEll;
}

} // namespace pavo::event::generator

extern "C" {

// The event is returned unlinked; putting it on a list is up to the caller.
struct MOXEvent *MOXEventGenerator_createEvent(
    struct REDAFastBufferPool *pool, const struct MOXNtpTime *time, const struct MOXNtpTime *snooze,
    const struct MOXEventListener *listener, const void *storage, int storageLength,
    const struct MOXEventActivityContextStorage *activity) {
    return newEvent(pool, time, snooze, listener, storage, storageLength, activity);
}

void MOXEventGenerator_destroyEvent(struct REDAFastBufferPool *pool, struct MOXEvent *event) {
    if (event != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, event);
    }
}

struct MOXEvent *MOXEventGenerator_findEventInListEA(struct REDAInlineList *list,
                                                     const struct MOXEventListener *listener,
                                                     const void *storage, int storageLength) {
    return findInList(list, listener, storage, storageLength);
}

void MOXEventGenerator_setEventStorage(struct MOXEvent *event, const void *storage) {
    if (storage != nullptr) {
        memcpy(event->storage, storage, sizeof(event->storage));
    } else {
        memset(event->storage, 0, sizeof(event->storage));
    }
}

void MOXEventGenerator_setActivityContextStorage(
    struct MOXEvent *event, const struct MOXEventActivityContextStorage *activity) {
    event->activityStorage = *activity;
    struct MOXEventActivityContextEntry &entry = event->activityStorage.entry;
    // The plain copy above still points to the parameters of the source, so for this kind the
    // pointer is turned to the event's own copy. For other kinds the given pointer is kept, and
    // what it points to must outlive its use by the event.
    if (entry.record.format != nullptr &&
        entry.record.kind == MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS) {
        entry.record.params = entry.params;
    }
}

void MOXEventGenerator_setEventTime(struct MOXEvent *event, const struct MOXNtpTime *time,
                                    const struct MOXNtpTime *snooze) {
    setTimes(event, time, snooze);
}

} // extern "C"

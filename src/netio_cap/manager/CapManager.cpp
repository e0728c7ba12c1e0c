// The network capture manager: the process-wide switch and defaults, and a
// participant's manager with its frame queue and checkpoint thread.
#include <cstring>

#include "log/CapLog.h"
#include "netio/captureHooks.hpp"
#include "netio_cap/capture.hpp"
#include "netio_cap/netio_cap_formatter.h"
#include "netio_cap/netio_cap_manager.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"

extern "C" {
// Switches capture on for the process and moves frames from the threads that send and receive into
// a manager's pcap file. An enqueuing thread checks state and transport and reserves a queue slot
// under statusMutex, formats into the slot without it, then wakes the checkpoint thread, which
// writes the slots out. While threads are inside enqueue the state is ENQUEUING; pause and stop
// then set pausePending, and the last thread to leave makes the change. A start builds everything
// the checkpoint thread uses before creating it, and a stop ends that thread before freeing any of
// it.
struct MOXNetioCapGlobals MOXNetioCap_g_globals = {nullptr, MOX_NETIO_CAP_PARAMS_DEFAULT, 0};
}

namespace {

// The second field is an NTP fraction in units of 1/2^32 second: 0x3FFFCA00 is 1073728000, and
// divided by 4294967296 that is about 0.25.
constexpr MOXNtpTime kCheckpointWait{0, 0x3FFFCA00}; // 250 ms
constexpr MOXNtpTime kStopSleep{0, 0x19998400};      // 100 ms
constexpr int kStopSleepsMax = 51;                   // just over 5 s
constexpr unsigned kThreadStopTimeoutMs = 20000;

// The acquire pairs with the release store in enableNetworkCapture, so a thread that reads 1 also
// sees the mutex created before it.
bool enabled() {
    return pavo::loadAcquire(MOXNetioCap_g_globals.enabled) != 0;
}

bool requireEnabled() {
    if (!enabled()) {
        CAP_LOG_S(FATAL, PRECONDITION, "network capture must be enabled first");
        return false;
    }
    return true;
}

int32_t stateOf(const MOXNetioCapManager *m) {
    return pavo::loadAcquire(m->state);
}
// Writers of the state normally hold statusMutex. The release store is for getStatus, which reads
// it without the lock.
void setState(MOXNetioCapManager *m, int32_t state) {
    pavo::storeRelease(m->state, state);
}

bool take(MOXOsapiSemaphore *mutex) {
    if (MOXNetioCapSemaphore_take(mutex, nullptr) != 0) {
        CAP_LOG(ERROR, TAKE_MUTEX);
        return false;
    }
    return true;
}
bool give(MOXOsapiSemaphore *mutex) {
    if (MOXNetioCapSemaphore_give(mutex) != 0) {
        CAP_LOG(ERROR, GIVE_MUTEX);
        return false;
    }
    return true;
}

// The parameters of a start; the traffic mask is read by senders without the
// lock.
void storeParams(MOXNetioCapParams &to, const MOXNetioCapParams &from) {
    // The whole array is copied and its last byte then forced to zero, so an unterminated alias
    // text is cut to 127 characters.
    std::memcpy(to.transports, from.transports, sizeof to.transports);
    to.transports[sizeof to.transports - 1] = '\0';
    to.stripMask = from.stripMask;
    // Atomic because capturesTraffic may read it at the same moment. Relaxed is enough, as no
    // other field is read on the strength of this value.
    pavo::storeRelaxed(to.trafficMask, from.trafficMask);
    to.captureDecodedContent = from.captureDecodedContent;
    to.threadOptions = from.threadOptions;
    to.threadPriority = from.threadPriority;
    to.threadStackSize = from.threadStackSize;
    to.queueBufferSize = from.queueBufferSize;
}

int32_t largestMessage(const MOXNetioCapFormatter *f) {
    return f->maxFrameSize + f->maxFrameSize % 8;
}

MOXNetioCapManagerQueue *newQueue(int32_t bufferSize, int32_t messageSizeMax) {
    auto *q = static_cast<MOXNetioCapManagerQueue *>(
        MOXNetioCapHeap_allocate("MOXNetioCapManager_start", sizeof(MOXNetioCapManagerQueue),
                                 "struct MOXNetioCapManagerQueue", 0));
    if (q == nullptr) {
        CAP_LOG_D(ERROR, HEAP_STRUCT, static_cast<int64_t>(sizeof(MOXNetioCapManagerQueue)));
        return nullptr;
    }
    // The size comes from the caller's parameters, so zero and negative values are turned away
    // before the allocator sees them. The pointer is then nulled so that the delete call skips the
    // buffer.
    if (bufferSize <= 0 || !MOXOsapiHeap_allocateBufferAligned(&q->buffer, bufferSize, 8)) {
        CAP_LOG_DD(ERROR, HEAP_ALIGNED, bufferSize, 8);
        q->buffer = nullptr;
        MOXNetioCapManagerQueue_delete(q);
        return nullptr;
    }
    q->concurrentQueue = MOXNetioCapConcurrentQueue_new(MOX_NETIO_CAP_QUEUE_MESSAGE_MAX,
                                                        messageSizeMax, q->buffer, bufferSize);
    if (q->concurrentQueue == nullptr) {
        CAP_LOG_S(ERROR, CREATE, "concurrent queue for the network capture manager");
        MOXNetioCapManagerQueue_delete(q);
        return nullptr;
    }
    q->enqueuerCount = 0;
    return q;
}

// Reduces a missing or empty list to null, so the formatter sees just one form of "no decoded
// content".
const MOXNetioCapBufferList *usable(const MOXNetioCapBufferList *list) {
    return list != nullptr && list->count >= 1 && list->buffers != nullptr ? list : nullptr;
}

// One entry of 0 is enough to select everything: the list {1, 0} accepts class id 7 at its second
// entry. An empty list selects nothing, which is why start refuses one.
bool selects(const MOXNetioCapClassIdList &ids, int32_t classId) {
    for (int32_t i = 0; i < ids.count && i < MOX_NETIO_CAP_CLASS_ID_MAX; ++i) {
        if (ids.classIds[i] == classId || ids.classIds[i] == 0) {
            return true;
        }
    }
    return false;
}

// Leaves enqueue: the last enqueuer settles a pending pause.
int leaveEnqueue(MOXNetioCapManager *m, int result) {
    if (!take(m->statusMutex)) {
        return 0;
    }
    if (stateOf(m) == MOX_NETIO_CAP_STATE_ENQUEUING && m->queue != nullptr) {
        // Tested before the decrement, so 1 means this thread is the last. With two threads inside
        // and a pause pending, the first takes the count from 2 to 1 and leaves the state alone;
        // the second finds 1, clears the pending flag, sets PAUSED and takes the count to 0.
        if (m->queue->enqueuerCount == 1) {
            if (m->pausePending != 0) {
                m->pausePending = 0;
                setState(m, MOX_NETIO_CAP_STATE_PAUSED);
            } else {
                setState(m, MOX_NETIO_CAP_STATE_STARTED);
            }
        }
        --m->queue->enqueuerCount;
    } else {
        CAP_LOG_S(ERROR, ANY, "unexpected state while enqueuing frame");
        result = 0;
    }
    if (!give(m->statusMutex)) {
        return 0;
    }
    return result;
}

// The outbound frames the network sender hands over.
bool hookCaptures(MOXNetioCapManager *manager) {
    return pavo::netio_cap::capturesTraffic(manager, MOX_NETIO_CAP_TRAFFIC_OUT);
}
// The lists are built on the stack and only wrap the sender's arrays, which suffices because
// enqueue copies the data before it returns. Protected buffers go in as the decoded message and
// plain ones as the decoded submessages; either may have count 0, which usable turns into null.
int hookEnqueue(MOXNetioCapManager *manager, int32_t sentCount, const REDABuffer *sent,
                int32_t protectedCount, const REDABuffer *protectedBuffers, int32_t plainCount,
                const REDABuffer *plain, const MOXNtpTime *frameTime,
                const MOXNetioCapTransportContext *context, int) {
    const MOXNetioCapBufferList message{sentCount, sent};
    const MOXNetioCapBufferList decoded{protectedCount, protectedBuffers};
    const MOXNetioCapBufferList submessages{plainCount, plain};
    return MOXNetioCapManager_enqueueRtpsFrame(manager, &message, &decoded, &submessages, frameTime,
                                               context, MOX_NETIO_CAP_DIRECTION_OUT);
}
const pavo::netio::CaptureHooks kSenderHooks{hookCaptures, hookEnqueue};

} // namespace

namespace pavo::netio_cap {

bool capturesTraffic(const MOXNetioCapManager *manager, uint32_t trafficBit) {
    // Relies on the numeric order of the states: 0 for disabled, 1 stopped and 2 paused are
    // rejected, 3 started and 4 enqueuing pass. A new state has to be numbered with this test in
    // mind.
    if (manager == nullptr || MOXNetioCapManager_getStatus(manager) <= MOX_NETIO_CAP_STATE_PAUSED) {
        return false;
    }
    const MOXNetioCapParams *params = MOXNetioCapManager_getParams(manager);
    // The default mask 3 has both bits set, so 3 & 2 gives 2 and inbound traffic is captured; a
    // mask of 1 gives 0.
    return params != nullptr && (pavo::loadRelaxed(params->trafficMask) & trafficBit) != 0;
}

} // namespace pavo::netio_cap

extern "C" {

int MOXNetioCap_enableNetworkCapture(void) {
    MOXOsapi_global_lock();
    int result = 1;
    // The global lock makes test and creation one step, so two threads enabling at once create one
    // mutex between them.
    if (MOXNetioCap_g_globals.enabled == 0) {
        MOXNetioCap_g_globals.defaultParamsMutex = MOXNetioCapSemaphore_new(1, nullptr);
        if (MOXNetioCap_g_globals.defaultParamsMutex == nullptr) {
            CAP_LOG_S(ERROR, CREATE, "default parameter mutex");
            result = 0;
        } else {
            pavo::netio::setCaptureHooks(&kSenderHooks);
            // Stored last, so no thread can find capture enabled before the mutex and the hooks
            // are in place.
            pavo::storeRelease(MOXNetioCap_g_globals.enabled, 1);
        }
    }
    MOXOsapi_global_unlock();
    return result;
}

int MOXNetioCap_disableNetworkCapture(void) {
    MOXOsapi_global_lock();
    if (MOXNetioCap_g_globals.enabled != 0) {
        // Cleared before the mutex is deleted, so calls that begin afterwards fail in
        // requireEnabled and do not reach the mutex. The default parameters are left as they are
        // and still apply after a later enable.
        pavo::storeRelease(MOXNetioCap_g_globals.enabled, 0);
        MOXOsapiSemaphore_delete(MOXNetioCap_g_globals.defaultParamsMutex);
        MOXNetioCap_g_globals.defaultParamsMutex = nullptr;
    }
    MOXOsapi_global_unlock();
    return 1;
}

int MOXNetioCap_isNetworkCaptureEnabled(void) {
    return enabled() ? 1 : 0;
}

// The enabled test comes first because the mutex exists only while capture is on. The structure is
// copied whole under the mutex, so a reader cannot get a mix of old and new values.
int MOXNetioCapManager_setDefaultParams(const struct MOXNetioCapParams *params) {
    if (!requireEnabled() || params == nullptr) {
        return 0;
    }
    if (!take(MOXNetioCap_g_globals.defaultParamsMutex)) {
        return 0;
    }
    MOXNetioCap_g_globals.defaultParams = *params;
    return give(MOXNetioCap_g_globals.defaultParamsMutex) ? 1 : 0;
}

int MOXNetioCapManager_getDefaultParams(struct MOXNetioCapParams *params) {
    if (!requireEnabled() || params == nullptr) {
        return 0;
    }
    if (!take(MOXNetioCap_g_globals.defaultParamsMutex)) {
        return 0;
    }
    *params = MOXNetioCap_g_globals.defaultParams;
    return give(MOXNetioCap_g_globals.defaultParamsMutex) ? 1 : 0;
}

struct MOXNetioCapManager *
MOXNetioCapManager_new(const char *participantName, const uint32_t guidPrefix[3],
                       const struct MOXNetioCapClassIdResolver *resolver) {
    if (!requireEnabled()) {
        return nullptr;
    }
    auto *m = static_cast<MOXNetioCapManager *>(MOXNetioCapHeap_allocate(
        "MOXNetioCapManager_new", sizeof(MOXNetioCapManager), "struct MOXNetioCapManager", 0));
    if (m == nullptr) {
        CAP_LOG_D(ERROR, HEAP_STRUCT, static_cast<int64_t>(sizeof(MOXNetioCapManager)));
        return nullptr;
    }
    // These are the built-in defaults, not those stored by setDefaultParams. They hold until a
    // start from the stopped state copies in its own parameters.
    const MOXNetioCapParams defaults = MOX_NETIO_CAP_PARAMS_DEFAULT;
    storeParams(m->params, defaults);
    // The longest result fills the array exactly: 3 + 5 + 4 + 3 = 15 characters and the
    // terminator. "Alphabet" gives kVoAlpha####Net, and a null name gives five # characters in the
    // middle.
    MOXOsapiUtility_snprintf(m->threadName, sizeof m->threadName, "kVo%.5s####Net",
                             participantName != nullptr ? participantName : "#####");
    if (guidPrefix != nullptr) {
        std::memcpy(m->guidPrefix, guidPrefix, sizeof m->guidPrefix);
    }
    if (resolver != nullptr) {
        m->classIdResolver = *resolver;
    }
    m->statusMutex = MOXNetioCapSemaphore_new(1, nullptr);
    if (m->statusMutex == nullptr) {
        CAP_LOG_S(ERROR, CREATE, "status mutex for the network capture manager");
        MOXNetioCapHeap_free("MOXNetioCapManager_new", m, 0);
        return nullptr;
    }
    setState(m, MOX_NETIO_CAP_STATE_STOPPED);
    pavo::netio::setCaptureHooks(&kSenderHooks);
    return m;
}

void MOXNetioCapManager_delete(struct MOXNetioCapManager *self) {
    if (self == nullptr || !requireEnabled()) {
        return;
    }
    MOXNetioCapManager_stop(self);
    // A stop can give up after its time limit without stopping, so the state is read again before
    // anything is freed.
    if (stateOf(self) != MOX_NETIO_CAP_STATE_STOPPED) {
        // A thread is still inside enqueue: the queue and the manager stay
        // allocated rather than be freed under it.
        CAP_LOG_S(ERROR, DELETE, "network capture manager still in use");
        return;
    }
    MOXOsapiSemaphore_delete(self->statusMutex);
    MOXNetioCapHeap_free("MOXNetioCapManager_delete", self, 0);
}

// Takes no lock and does not look at the state. No thread may be inside enqueue, since those
// threads use the queue and formatter without holding the mutex. A failed start also uses it to
// undo its steps, so members that were not built yet are null here.
void MOXNetioCapManager_stopNotSafe(struct MOXNetioCapManager *self) {
    if (self == nullptr) {
        return;
    }
    if (self->thread != nullptr) {
        // The flag is set before the wake-up, so a thread woken by it finds the request at its
        // loop test and does not sit out the 250 ms wait.
        pavo::storeRelease(self->stopRequested, 1);
        (void)MOXNetioCapSemaphore_give(self->wakeSemaphore);
        if (!MOXOsapiJoinableThread_stopAndDelete(self->thread, kThreadStopTimeoutMs)) {
            CAP_LOG_S(ERROR, DELETE, "checkpoint thread");
        }
        self->thread = nullptr;
    }
    // Runs after the thread has been dealt with, since that thread writes to the file. The file is
    // closed before the formatter is deleted because the formatter supplies the close function.
    if (self->formatter != nullptr) {
        if (self->file != nullptr) {
            self->formatter->closeFile(self->file);
            self->file = nullptr;
        }
        MOXNetioCapFormatter_delete(self->formatter);
        self->formatter = nullptr;
    }
    MOXNetioCapManagerQueue_delete(self->queue);
    self->queue = nullptr;
    MOXOsapiSemaphore_delete(self->wakeSemaphore);
    self->wakeSemaphore = nullptr;
    setState(self, MOX_NETIO_CAP_STATE_STOPPED);
}

int MOXNetioCapManager_start(struct MOXNetioCapManager *self, const char *fileNamePrefix,
                             const struct MOXNetioCapParams *params) {
    if (!requireEnabled() || self == nullptr || params == nullptr || fileNamePrefix == nullptr) {
        return 0;
    }
    if (!take(self->statusMutex)) {
        return 0;
    }
    int result = 1;
    const int32_t state = stateOf(self);
    // Each step below runs only if the earlier ones succeeded, and the first failure leaves its
    // name in failed. The cleanup is then one call for all cases.
    if (state == MOX_NETIO_CAP_STATE_STOPPED) {
        const char *failed = nullptr;
        storeParams(self->params, *params);
        self->wakeSemaphore = MOXNetioCapSemaphore_new(0, nullptr);
        if (self->wakeSemaphore == nullptr) {
            failed = "binary semaphore";
        }
        if (failed == nullptr && (self->formatter = MOXNetioCapFormatter_new(0)) == nullptr) {
            failed = "formatter";
        }
        // The formatter has to exist by now, because its largest frame size sets the largest queue
        // message.
        if (failed == nullptr &&
            (self->queue = newQueue(self->params.queueBufferSize,
                                    largestMessage(self->formatter))) == nullptr) {
            failed = "MOXNetioCapManagerQueue";
        }
        if (failed == nullptr) {
            // Resolved into a local list, so the manager's own list changes only when the aliases
            // give at least one class id.
            MOXNetioCapClassIdList ids{};
            if (self->classIdResolver.function == nullptr ||
                !self->classIdResolver.function(&ids, self->classIdResolver.data,
                                                self->params.transports)) {
                failed = "transport class id list from aliases";
            } else if (ids.count < 1) {
                failed = "transport class id list must have a positive size";
            } else {
                self->classIds = ids;
            }
        }
        // Opened after the aliases are resolved, so a start refused for its aliases creates no
        // file.
        if (failed == nullptr && !self->formatter->initializeFile(&self->file, fileNamePrefix)) {
            failed = "capture file";
        }
        if (failed == nullptr) {
            // An earlier stop leaves this at 1, and a new thread would end at once if it were not
            // cleared before creation. The frame counter restarts at 0 to match the thread's own
            // expected count.
            pavo::storeRelease(self->stopRequested, 0);
            self->frameCounter = 0;
            self->thread =
                MOXOsapiJoinableThread_new(self->threadName, self->params.threadPriority,
                                           self->params.threadOptions, self->params.threadStackSize,
                                           nullptr, MOXNetioCapManager_checkpointThreadRun, self);
            if (self->thread == nullptr) {
                failed = "thread";
            }
        }
        if (failed != nullptr) {
            CAP_LOG_S(ERROR, CREATE, failed);
            MOXNetioCapManager_stopNotSafe(self);
            result = 0;
        } else {
            // Set once everything is built. Frames are refused until then, and the mutex is held
            // throughout.
            setState(self, MOX_NETIO_CAP_STATE_STARTED);
        }
    } else if (state != MOX_NETIO_CAP_STATE_PAUSED && state != MOX_NETIO_CAP_STATE_STARTED &&
               state != MOX_NETIO_CAP_STATE_ENQUEUING) {
        MOXNetioCapManager_stopNotSafe(self);
        result = 0;
    }
    if (!give(self->statusMutex)) {
        return 0;
    }
    return result;
}

void MOXNetioCapManager_stop(struct MOXNetioCapManager *self) {
    if (self == nullptr || !requireEnabled()) {
        return;
    }
    for (int sleeps = 0;; ++sleeps) {
        const bool taken = take(self->statusMutex);
        const int32_t state = stateOf(self);
        // Setting pausePending makes enqueue refuse new frames, so the number of threads inside
        // can only fall, and the last one sets PAUSED, which a later pass accepts. It is set again
        // on each pass, because a resume in between clears it. The mutex is released before
        // sleeping, or those threads could not leave.
        if (state == MOX_NETIO_CAP_STATE_ENQUEUING) {
            self->pausePending = 1;
            if (taken) {
                give(self->statusMutex);
            }
            // Passes 0 to 50 sleep, which makes 51 sleeps of 100 ms or about 5.1 s; the next pass
            // gives up with the manager still allocated.
            if (sleeps >= kStopSleepsMax) {
                CAP_LOG_S(ERROR, ANY, "timeout reached while stopping manager");
                return;
            }
            MOXOsapiThread_sleep(&kStopSleep);
            continue;
        }
        if (state == MOX_NETIO_CAP_STATE_STOPPED || state == MOX_NETIO_CAP_STATE_PAUSED ||
            state == MOX_NETIO_CAP_STATE_STARTED) {
            // Joining the thread with statusMutex held does not block on it, because the
            // checkpoint loop does not take that mutex.
            MOXNetioCapManager_stopNotSafe(self);
        } else {
            CAP_LOG_S(ERROR, ANY, "invalid state found while stopping manager");
        }
        if (taken) {
            give(self->statusMutex);
        }
        return;
    }
}

int MOXNetioCapManager_pause(struct MOXNetioCapManager *self) {
    if (self == nullptr || !requireEnabled() || !take(self->statusMutex)) {
        return 0;
    }
    int result = 1;
    switch (stateOf(self)) {
    case MOX_NETIO_CAP_STATE_STARTED:
        setState(self, MOX_NETIO_CAP_STATE_PAUSED);
        break;
    // Frames being formatted are still completed. The pause counts as successful at once, though
    // the state changes only when the last enqueuer leaves.
    case MOX_NETIO_CAP_STATE_ENQUEUING:
        self->pausePending = 1;
        break;
    case MOX_NETIO_CAP_STATE_PAUSED:
        break;
    default:
        result = 0;
        break;
    }
    return give(self->statusMutex) ? result : 0;
}

int MOXNetioCapManager_resume(struct MOXNetioCapManager *self) {
    if (self == nullptr || !requireEnabled() || !take(self->statusMutex)) {
        return 0;
    }
    int result = 1;
    switch (stateOf(self)) {
    case MOX_NETIO_CAP_STATE_PAUSED:
        setState(self, MOX_NETIO_CAP_STATE_STARTED);
        break;
    // Withdraws a pause that has not taken effect yet; the last enqueuer then goes back to
    // STARTED.
    case MOX_NETIO_CAP_STATE_ENQUEUING:
        self->pausePending = 0;
        break;
    case MOX_NETIO_CAP_STATE_STARTED:
        break;
    default:
        result = 0;
        break;
    }
    return give(self->statusMutex) ? result : 0;
}

// Uses enabled() and not requireEnabled(), so asking while capture is off returns 0 without
// logging an error.
int MOXNetioCapManager_getStatus(const struct MOXNetioCapManager *self) {
    if (self == nullptr || !enabled()) {
        return 0;
    }
    return stateOf(self);
}

const struct MOXNetioCapParams *
MOXNetioCapManager_getParams(const struct MOXNetioCapManager *self) {
    if (self == nullptr || !enabled()) {
        return nullptr;
    }
    return &self->params;
}

int MOXNetioCapManager_enqueueRtpsFrame(struct MOXNetioCapManager *self,
                                        const struct MOXNetioCapBufferList *message,
                                        const struct MOXNetioCapBufferList *decodedMessage,
                                        const struct MOXNetioCapBufferList *decodedSubmessages,
                                        const struct MOXNtpTime *frameTime,
                                        const MOXNetioCapTransportContext *context, int direction) {
    if (!requireEnabled() || self == nullptr) {
        return 0;
    }
    if (message == nullptr || message->count < 1 || message->buffers == nullptr) {
        return 1;
    }
    if (context == nullptr || frameTime == nullptr || context->transport_classid == -1) {
        CAP_LOG_S(ERROR, ANY, "transport class id of frame to capture must be valid");
        return 0;
    }
    if (!take(self->statusMutex)) {
        return 0;
    }
    // The run's parameters change only in a start from the stopped state,
    // under this mutex.
    const int32_t state = stateOf(self);
    // The pending flag needs its own test because the state stays ENQUEUING until the threads
    // already inside have left. Without it, steady traffic could put off a pause or stop for ever.
    if (self->pausePending != 0 ||
        (state != MOX_NETIO_CAP_STATE_STARTED && state != MOX_NETIO_CAP_STATE_ENQUEUING)) {
        give(self->statusMutex);
        return 0;
    }
    // A frame of an unselected transport counts as success. It returns before the frame counter is
    // touched, so filtered frames do not show up as losses.
    if (!selects(self->classIds, context->transport_classid)) {
        return give(self->statusMutex) ? 1 : 0;
    }
    const bool decoded = self->params.captureDecodedContent != 0;
    const MOXNetioCapBufferList *decodedList = decoded ? usable(decodedMessage) : nullptr;
    const MOXNetioCapBufferList *submessageList = decoded ? usable(decodedSubmessages) : nullptr;
    // Copied under the mutex because the formatting below runs after it has been released.
    const uint32_t stripMask = self->params.stripMask;
    if (self->queue == nullptr) {
        CAP_LOG_S(FATAL, PRECONDITION, "queue manager must exist. Start the manager");
        give(self->statusMutex);
        return 0;
    }
    // Guards the increment below against signed overflow, which is undefined.
    if (self->queue->enqueuerCount == 2147483647) {
        CAP_LOG_S(ERROR, ANY, "too many threads enqueuing frames");
        give(self->statusMutex);
        return 0;
    }
    // From here on the state and the count keep a stop from freeing the queue and formatter. Every
    // later exit therefore goes through leaveEnqueue, which takes the mutex again, so the mutex
    // must be released first.
    setState(self, MOX_NETIO_CAP_STATE_ENQUEUING);
    ++self->queue->enqueuerCount;
    MOXNetioCapFormatter *formatter = self->formatter;
    MOXNetioCapManagerQueue *queue = self->queue;
    int32_t size = 0;
    int32_t slot = 0;
    void *payload = nullptr;
    if (formatter == nullptr) {
        CAP_LOG_S(FATAL, PRECONDITION, "formatter for the manager must exist. Start the manager");
    } else if ((size = formatter->getRtpsFrameSize(message, decodedList, submessageList)) < 1) {
        CAP_LOG_S(ERROR, ANY, "size of frame must be a positive integer");
    } else if (size > formatter->maxFrameSize + 15 ||
               !REDAConcurrentQueue_startWriteEA(queue->concurrentQueue, &slot, &payload,
                                                 size + size % 8, 0)) {
        CAP_LOG_D(LOCAL, QUEUE_FULL, size + size % 8);
        // Using up a number leaves a gap the checkpoint thread can see: after frames 0 and 1, a
        // refused frame takes 2, and the next one queued carries 3.
        ++self->frameCounter; // counted as lost
        payload = nullptr;
    }
    if (payload == nullptr) {
        give(self->statusMutex);
        return leaveEnqueue(self, 0);
    }
    auto *frame = static_cast<MOXNetioCapQueuedFrame *>(payload);
    // Slot and number are both taken under the same hold of the mutex, so two threads cannot get
    // the same number or take them in a different order from their slots.
    const uint64_t sequence = self->frameCounter++;
    std::memcpy(frame->frameSequence, &sequence, sizeof sequence);
    // Marks the slot as holding no record yet. The checkpoint thread skips lengths that are not
    // positive, so a slot finished without being formatted is passed over.
    frame->length = -1;
    if (!give(self->statusMutex)) {
        REDAConcurrentQueue_finishWrite(queue->concurrentQueue, slot);
        return leaveEnqueue(self, 0);
    }
    // Done without the mutex, so several threads can format at once, each into its own slot.
    int result = formatter->getRtpsFrame(frame, message, decodedList, submessageList, frameTime,
                                         context, self->guidPrefix, stripMask, direction);
    // The slot is finished even when formatting failed, so that it is not left reserved. The
    // wake-up comes after this, so the woken thread can find the frame.
    REDAConcurrentQueue_finishWrite(queue->concurrentQueue, slot);
    if (!result) {
        CAP_LOG_S(ERROR, GET, "pcap frame");
    } else if (MOXNetioCapSemaphore_give(self->wakeSemaphore) != 0) {
        CAP_LOG(ERROR, GIVE_MUTEX);
        result = 0;
    }
    return leaveEnqueue(self, result);
}

void *MOXNetioCapManager_checkpointThreadRun(void *param) {
    auto *self = static_cast<MOXNetioCapManager *>(param);
    // Changed only through the pointer given to writeLossInfoFrame, which compares it with the
    // number of the frame at hand.
    uint64_t expected = 0;
    while (pavo::loadAcquire(self->stopRequested) == 0) {
        int32_t slot = 0;
        void *payload = nullptr;
        const int32_t size =
            REDAConcurrentQueue_startReadEA(self->queue->concurrentQueue, &slot, &payload, 0);
        // With nothing to read, the file is flushed before waiting, so what has been captured so
        // far reaches the operating system during quiet periods. A failed flush is only a warning.
        if (size <= 0) {
            if (fflush(self->file) != 0) {
                CAP_LOG_S(WARNING, CAPTURE_FILE, "flush");
            }
            // A wake-up and a time-out both lead back to the queue; only an error ends the thread.
            // The time limit also bounds the delay before stopRequested is looked at again.
            if (MOXNetioCapSemaphore_take(self->wakeSemaphore, &kCheckpointWait) == 2) {
                CAP_LOG(ERROR, TAKE_MUTEX);
                break;
            }
            continue;
        }
        const auto *frame = static_cast<const MOXNetioCapQueuedFrame *>(payload);
        if (frame->length > 0) {
            uint64_t sequence = 0;
            std::memcpy(&sequence, frame->frameSequence, sizeof sequence);
            // The slot must exceed the record by at least 15 bytes, of which the queue header
            // takes 12: a record of 100 bytes needs a slot of 115. A shorter slot is logged and
            // not written.
            if (size < frame->length + 15) {
                CAP_LOG_S(ERROR, ANY,
                          "allocated frame buffer is smaller than actual frame. Frame not "
                          "captured");
            } else {
                // Comes before the frame itself, so a note about missing frames stands in the file
                // where the gap is. A failed write gives a warning and the thread goes on with the
                // next frame.
                if (!self->formatter->writeLossInfoFrame(&expected, sequence, self->file)) {
                    CAP_LOG_S(WARNING, CAPTURE_FILE, "writing information about missing frames");
                }
                if (!self->formatter->writeRtpsFrame(frame, self->file)) {
                    CAP_LOG_S(WARNING, CAPTURE_FILE, "writing RTPS frame");
                }
            }
        }
        // Reached for written and skipped frames alike, so every slot read is handed back to the
        // queue. The payload must not be used after this, as a writer may reuse it.
        REDAConcurrentQueue_finishReadEA(self->queue->concurrentQueue, slot);
    }
    return nullptr;
}

} // extern "C"

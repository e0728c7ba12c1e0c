// The virtual writer list: its pools, the virtual writers with their
// physical writers and availability waits, the remote writers of a
// group-scope reader and the virtual readers (without durable state).
#include <cstring>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "reda/reda_fastBuffer.h"
#include "reda/skiplistSearch.hpp"

using namespace pavo::pres::vwl;
using pavo::reda::skiplistFindRecord;
using pavo::reda::skiplistFirst;

namespace {

// Passed along when newDescription is asked for a limited level; unlimited descriptions do not use
// it.
constexpr int kLevelLimit = 0x10000;

// A virtual writer's groups use the buffers of the list's group pool.
static_assert(sizeof(PRESReaderQueueVirtualWriterEndpointGroup) == sizeof(PRESEndpointGroup));
// copyEndpointGroups sizes that pool by PRESEndpointGroup, and newVirtualWriter takes buffers from
// it for its own group type. A difference in size or alignment would break that sharing, so the
// build stops.
static_assert(alignof(PRESReaderQueueVirtualWriterEndpointGroup) == alignof(PRESEndpointGroup));

// A product of two maxima: unlimited when either is, or when it does not
// fit a positive int32.
int32_t wideMaximum(int64_t value) {
    return value > 0x7FFFFFFF ? -1 : static_cast<int32_t>(value);
}

// The factors are widened to 64 bits before the multiplication, so it cannot overflow. 4 and 100
// give 400; 100000 and 100000 give 10^10, which exceeds 0x7FFFFFFF and becomes -1, meaning
// unlimited.
int32_t productMaximum(int32_t a, int32_t b) {
    if (a < 0 || b < 0) {
        return -1;
    }
    return wideMaximum(int64_t{a} * int64_t{b});
}

// Brings the configured growth into a consistent form before the pool is made: a negative initial
// count becomes 0, a negative maximum becomes -1, and an initial count above a finite maximum is
// cut to it. Initial 32 with maximum 10 starts with 10 buffers.
REDAFastBufferPool *newPool(int32_t size, int32_t alignment, int32_t initial, int32_t maximum,
                            int32_t increment, const char *typeName) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximum < 0 ? -1 : maximum;
    p.growth.increment = increment;
    if (p.growth.maximal >= 0 && p.growth.initial > p.growth.maximal) {
        p.growth.initial = p.growth.maximal;
    }
    return REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr, nullptr, nullptr, &p,
                                            typeName, 0);
}

// Takes size and alignment from the type. The maximum is a separate argument because several
// callers do not use the one in the allocation: they multiply it by the number of virtual writers
// or lift it.
template <class T>
REDAFastBufferPool *newPoolOf(const PRESReaderQueueAllocation &a, int32_t maximum,
                              const char *typeName) {
    return newPool(static_cast<int32_t>(sizeof(T)), static_cast<int32_t>(alignof(T)), a.initial,
                   maximum, a.increment, typeName);
}

// Prepares the node allocator a skiplist needs, with a level derived from the expected maximum.
// The description must outlive the skiplists initialized with it, since their nodes come from it.
bool newDescription(REDASkiplistDescription *description, int32_t maximum, bool limited,
                    int32_t initial) {
    const int level = limited ? REDASkiplist_getOptimumMaximumLevelWithLimit(maximum, kLevelLimit)
                              : REDASkiplist_getOptimumMaximumLevel(maximum);
    if (!REDASkiplist_newDefaultAllocator(description, static_cast<int8_t>(level),
                                          static_cast<unsigned int>(initial < 0 ? 0 : initial))) {
        // Clearing the description resets createNode, which deleteDescription takes as the sign
        // that there is an allocator to delete.
        std::memset(description, 0, sizeof(*description));
        return false;
    }
    return true;
}

// Does nothing for a description that was not created or is already deleted, so cleanup code can
// call it for all descriptions however far construction got.
void deleteDescription(REDASkiplistDescription *description) {
    if (description->createNode != nullptr) {
        REDASkiplist_deleteDefaultAllocator(description);
        std::memset(description, 0, sizeof(*description));
    }
}

// Tolerates a missing pool or buffer, which occurs when a list without endpoint groups, or one
// that failed early, is deleted.
void returnToPool(REDAFastBufferPool *pool, void *buffer) {
    if (pool != nullptr && buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

// Removes the node if it is in this very list and ignores it otherwise. Callers can therefore try
// several lists in turn, as a virtual writer's timeoutNode may be in either wait list or in
// neither.
void unlinkFrom(REDAInlineList *list, REDAInlineListNode *node) {
    if (node->list == list) {
        REDAInlineList_removeNodeEA(list, node);
    }
}

bool hasListener(const PRESReaderQueueVirtualWriterList *list) {
    return list->hasListener != 0;
}

bool isInfinite(const MOXNtpTime &t) {
    return MOXNtpTime_isInfinite(t);
}

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

const MOXNtpTime &endpointTimeout(const PRESReaderQueueVirtualWriterList *list) {
    return list->property.availability.maxEndpointAvailabilityWaitingTime;
}

const MOXNtpTime &dataTimeout(const PRESReaderQueueVirtualWriterList *list) {
    return list->property.availability.maxDataAvailabilityWaitingTime;
}

bool groupScope(const PRESReaderQueueVirtualWriterList *list) {
    return list->property.accessScope == 2 || list->property.accessScope == 3;
}

// A group is satisfied once its remaining quorum is 0 or less; it goes below 0 when more writers
// match than needed. No groups at all also counts as matched.
bool allGroupsMatched(const PRESReaderQueueVirtualWriter *vw) {
    for (int32_t i = 0; i < vw->endpointGroupCount; ++i) {
        if (vw->endpointGroups[i].remainingQuorum >= 1) {
            return false;
        }
    }
    return true;
}

// Changes the remaining quorum of every group named roleName; true when the
// writer counts for the groups at all.
bool countRoleName(PRESReaderQueueVirtualWriter *vw, const char *roleName, int32_t delta) {
    // These conditions switch counting off altogether. stopWaitingForRequiredMatchedEndpointGroups
    // uses the second one: it sets the group count to 0, and later arrivals and departures no
    // longer change the state.
    if (roleName == nullptr || vw->endpointGroupCount == 0 || isZero(endpointTimeout(vw->list))) {
        return false;
    }
    for (int32_t i = 0; i < vw->endpointGroupCount; ++i) {
        PRESReaderQueueVirtualWriterEndpointGroup &g = vw->endpointGroups[i];
        if (g.roleName != nullptr && std::strcmp(g.roleName, roleName) == 0) {
            // delta is 1 for an arriving writer and -1 for a leaving one. With quorum 2, three
            // arrivals bring the remainder to -1; one departure brings it back to 0 and the group
            // is still matched, the next one makes it 1 and the group is lost.
            g.remainingQuorum -= delta;
        }
    }
    return true;
}

// One node serves both wait lists: it leaves the one it is in first.
void appendToWaitList(REDAInlineList *waitList, PRESReaderQueueVirtualWriter *vw) {
    // The node may be in the other wait list at this point, and adding it to a second list while
    // linked would corrupt both.
    if (vw->timeoutNode.list != nullptr) {
        REDAInlineList_removeNodeEA(vw->timeoutNode.list, &vw->timeoutNode);
    }
    REDAInlineList_addNodeToBackEA(waitList, &vw->timeoutNode);
}

// Puts a virtual writer into the timed endpoint wait when the wait is timed.
// A refused listener call ends the wait, and the writer leaves the list no
// timer will look at.
void startEndpointWait(PRESReaderQueueVirtualWriter *vw) {
    // Both flags are cleared first, so that commits with a gap or in a coherent set are held back
    // from now on, whether or not a timer runs.
    PRESReaderQueueVirtualWriterList *list = vw->list;
    vw->endpointAvailable = 0;
    vw->initialDataAvailable = 0;
    // Without a timer the wait ends when the groups are matched or when
    // stopWaitingForRequiredMatchedEndpointGroups is called. The virtual writer is then in no wait
    // list.
    if (isInfinite(endpointTimeout(list)) || !hasListener(list)) {
        return; // waits without a timer
    }
    // Queued before the listener call, so the callback sees the virtual writer in the list. The
    // refusal path below takes it out again and treats both waits as over, since no timer would
    // end them.
    appendToWaitList(&list->endpointAvailabilityTimeoutList, vw);
    if (list->listener.onLostRequiredMatchedEndpointGroups == nullptr ||
        !list->listener.onLostRequiredMatchedEndpointGroups(&list->listener, &list->listenerData,
                                                            vw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "virtual writer endpoint availability timeout event");
        unlinkFrom(&list->endpointAvailabilityTimeoutList, &vw->timeoutNode);
        vw->endpointAvailable = 1;
        vw->initialDataAvailable = 1;
    }
}

// The groups of a waiting virtual writer are matched: on to the initial data
// wait, timed when the data timeout is finite and not zero.
void startInitialDataWait(PRESReaderQueueVirtualWriter *vw) {
    // Runs when the last missing group is matched. Endpoint availability is granted first, then
    // the timed wait is exchanged for the one on initial data.
    PRESReaderQueueVirtualWriterList *list = vw->list;
    vw->endpointAvailable = 1;
    vw->initialDataAvailable = 0;
    unlinkFrom(&list->endpointAvailabilityTimeoutList, &vw->timeoutNode);
    const MOXNtpTime &timeout = dataTimeout(list);
    // With a zero or infinite data timeout, or no listener to run a timer, there is no timed
    // initial wait and the flag is set at once. An infinite timeout thus differs here from the
    // endpoint wait, where it means staying in the wait.
    if (isZero(timeout) || isInfinite(timeout) || !hasListener(list)) {
        vw->initialDataAvailable = 1;
        return;
    }
    appendToWaitList(&list->initialDataAvailabilityTimeoutList, vw);
    if (list->listener.onDiscoveredRequiredMatchedEndpointGroups == nullptr ||
        !list->listener.onDiscoveredRequiredMatchedEndpointGroups(&list->listener,
                                                                  &list->listenerData, vw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "virtual writer data availability timeout event");
        // A refused listener call ends this wait as well; endpoint availability was already set
        // above.
        unlinkFrom(&list->initialDataAvailabilityTimeoutList, &vw->timeoutNode);
        vw->initialDataAvailable = 1;
    }
}

// ---- the list ----

bool createPools(PRESReaderQueueVirtualWriterList *list) {
    // Creates the pools for records whose number depends on the properties. On failure it returns
    // with the pools made so far still stored in the list, and
    // PRESReaderQueueVirtualWriterList_delete frees them.
    const PRESReaderQueueVirtualWriterListProperty &p = list->property;
    const int32_t vwMax = p.virtualWriterAllocation.maximum;
    // For group scope the configured maximum is lifted. The coherent-set gate holds samples until
    // each physical writer has delivered one beyond the set, so the number to be kept depends on
    // the sets and not on a fixed limit.
    const int32_t sampleMax = groupScope(list) ? -1 : p.virtualSampleAllocation.maximum;

    list->virtualWriterPool = newPoolOf<PRESReaderQueueVirtualWriter>(
        p.virtualWriterAllocation, vwMax, "struct PRESReaderQueueVirtualWriter");
    if (list->virtualWriterPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtualWriter pool");
        return false;
    }
    // assertVirtualSample takes a null pool as the sign that this mode is off.
    if (p.virtualWriterMode == 2) {
        list->virtualSamplePool = newPoolOf<PRESReaderQueueVirtualSample>(
            p.virtualSampleAllocation, sampleMax, "struct PRESReaderQueueVirtualSample");
        if (list->virtualSamplePool == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtualWriterSample pool");
            return false;
        }
    }
    // The configured maximum is per virtual writer while the pool is shared by all of them, hence
    // the product. If either factor is unlimited, so is the pool.
    list->physicalWriterPool = newPoolOf<PRESReaderQueuePhysicalWriter>(
        p.physicalWriterAllocation, productMaximum(p.physicalWriterAllocation.maximum, vwMax),
        "struct PRESReaderQueuePhysicalWriter");
    if (list->physicalWriterPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "physicalWriter pool");
        return false;
    }
    // newVirtualWriter tests this pool to decide whether a virtual writer gets interval lists, so
    // it must stay null when acknowledgment is off.
    if (p.acknowledgmentKind != 0) {
        const PRESReaderQueueAllocation &a = p.sequenceNumberIntervalAllocation;
        const int32_t intervalMax = productMaximum(a.maximum, vwMax);
        list->sequenceNumberIntervalPool =
            newPool(REDA_SEQUENCE_NUMBER_INTERVAL_SIZE,
                    static_cast<int32_t>(alignof(REDASequenceNumberInterval)), a.initial,
                    intervalMax, a.increment, "struct REDASequenceNumberInterval");
        if (list->sequenceNumberIntervalPool == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                              "sequenceNumberInterval pool");
            return false;
        }
        // One user data buffer can go with each interval, so both pools have the same limits.
        // Without a response length the pool stays null, and initializeIntervalLists passes that
        // null on.
        if (p.maxAppAckResponseLength > 0) {
            list->intervalUserDataPool = newPool(p.maxAppAckResponseLength, 1, a.initial,
                                                 intervalMax, a.increment, "unsigned char");
            if (list->intervalUserDataPool == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                  "sequenceNumberInterval pool");
                return false;
            }
        }
    }
    // assertVirtualSample limits the deliveries with the same calculation; the two have to change
    // together. A maximum below 1 still leaves room for the one delivery that creates the sample.
    const int32_t deliveries =
        p.maxPhysicalSamplesPerVirtualSample < 1 ? 1 : p.maxPhysicalSamplesPerVirtualSample;
    // The pool takes its buffer size as int32, so the byte size is checked in 64 bits before the
    // narrower multiplication below.
    if (int64_t{deliveries} * int64_t{sizeof(PRESReaderQueuePhysicalSample)} > 0x7FFFFFFF) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "physicalSampleArray pool");
        return false;
    }
    // One buffer holds the whole deliveries array of one virtual sample, so this pool grows with
    // the same counts as the sample pool.
    list->physicalSampleArrayPool =
        newPool(deliveries * static_cast<int32_t>(sizeof(PRESReaderQueuePhysicalSample)),
                static_cast<int32_t>(alignof(PRESReaderQueuePhysicalSample)),
                p.virtualSampleAllocation.initial, sampleMax, p.virtualSampleAllocation.increment,
                "struct PRESReaderQueuePhysicalSample");
    if (list->physicalSampleArrayPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "physicalSampleArray pool");
        return false;
    }
    return true;
}

bool copyEndpointGroups(PRESReaderQueueVirtualWriterList *list,
                        const PRESSequenceEndpointGroup &source) {
    // Gives the list its own copy of the required groups, names included, so that it does not
    // depend on the caller's property. Whatever has been allocated when a step fails is already
    // stored in the list and is freed with it.
    const PRESReaderQueueAllocation &a = list->property.virtualWriterAllocation;
    const int32_t vwMax = a.maximum;
    // Guards the int32 buffer size computed below, and with it the narrowing of length.
    if (uint64_t{source.length} * sizeof(PRESEndpointGroup) > 0x7FFFFFFF) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "endpointGroupBuffer pool");
        return false;
    }
    const int32_t count = static_cast<int32_t>(source.length);
    // Holds one buffer per virtual writer plus one for the list's own copy. With at most 10
    // virtual writers the maximum is 11; without the extra one the last permitted virtual writer
    // would find no buffer.
    list->endpointGroupBufferPool = newPool(
        count * static_cast<int32_t>(sizeof(PRESEndpointGroup)),
        static_cast<int32_t>(alignof(PRESEndpointGroup)), a.initial,
        vwMax < 0 ? -1 : wideMaximum(int64_t{vwMax} + 1), a.increment, "struct PRESEndpointGroup");
    if (list->endpointGroupBufferPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "endpointGroupBuffer pool");
        return false;
    }
    auto *buffer = static_cast<PRESEndpointGroup *>(
        REDAFastBufferPool_getBufferWithSize(list->endpointGroupBufferPool, -1));
    if (buffer == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "endpointGroup buffer");
        return false;
    }
    // Stored before the next step that can fail, so that deleting the list returns the buffer to
    // its pool.
    list->endpointGroups.buffer = buffer;
    list->endpointGroups.maximum = source.length;
    // Room for the names even when the source's buffer size understates it.
    uint64_t needed = 0;
    for (uint32_t i = 0; i < source.length; ++i) {
        if (source.buffer[i].roleName != nullptr) {
            // The extra one is the terminating zero: names of 1 and 3 characters need 2 + 4 = 6
            // bytes.
            needed += std::strlen(source.buffer[i].roleName) + 1;
        }
    }
    // The larger of the counted and the stated size is used, so a generous stringMaximum in the
    // source is kept.
    const uint64_t size = needed > source.stringMaximum ? needed : source.stringMaximum;
    if (size > 0x7FFFFFFF) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "endpointGroup string array");
        return false;
    }
    if (size > 0) {
        char *names = nullptr;
        if (!MOXOsapiHeap_allocateArray(&names, size, char) || names == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                              "endpointGroup string array");
            return false;
        }
        // The names array comes from the heap, not from a pool, and is freed separately in
        // PRESReaderQueueVirtualWriterList_delete. Virtual writers point into it for their role
        // names.
        list->endpointGroups.stringBuffer = names;
        list->endpointGroups.stringMaximum = static_cast<uint32_t>(size);
    }
    if (!PRESSequenceEndpointGroup_copy(&list->endpointGroups, &source)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy endpointGroupSequence");
        return false;
    }
    return true;
}

bool createRemoteWriters(PRESReaderQueueVirtualWriterList *list) {
    // Called for group scope alone. A remoteWriterPool that is not null is what the remote writer
    // functions take as the sign that this part exists.
    const PRESReaderQueueAllocation &a = list->property.remoteWriterAllocation;
    list->remoteWriterEpoch = 0;
    list->remoteWriterPool =
        newPoolOf<PRESReaderQueueRemoteWriter>(a, a.maximum, "struct PRESReaderQueueRemoteWriter");
    if (list->remoteWriterPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "remoteWriter pool");
        return false;
    }
    if (!newDescription(&list->remoteWriterDescription, a.maximum, true, a.initial)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "remote writer list");
        return false;
    }
    if (!REDASkiplist_init(&list->remoteWriters, &list->remoteWriterDescription,
                           PRESReaderQueueRemoteWriter_compare, nullptr, 0, 0)) {
        // A cleared skiplist has no valid signature, so PRESReaderQueueVirtualWriterList_delete
        // does not walk it.
        std::memset(&list->remoteWriters, 0, sizeof(list->remoteWriters));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "remote writer list");
        return false;
    }
    return true;
}

// ---- virtual writers ----

void finalizeIntervalLists(PRESReaderQueueVirtualWriter *vw) {
    // Finalizes all four lists, also when initializeIntervalLists stopped part way; the lists it
    // did not reach still hold the zeros from newVirtualWriter. Clearing the flag keeps
    // finalizeVirtualWriter from doing it a second time.
    REDASequenceNumberIntervalList_finalize(&vw->appAckIntervals);
    REDASequenceNumberIntervalList_finalize(&vw->pendingAppAckIntervals);
    REDASequenceNumberIntervalList_finalize(&vw->readSampleIntervals);
    REDASequenceNumberIntervalList_finalize(&vw->persistAppAckIntervals);
    vw->hasAppAckIntervals = 0;
}

bool initializeIntervalLists(PRESReaderQueueVirtualWriterList *list,
                             PRESReaderQueueVirtualWriter *vw) {
    // The pool exists for any kind other than 0, so values outside 1 to 3 get this far and are
    // rejected here. The virtual writer is then not created.
    const int32_t kind = list->property.acknowledgmentKind;
    if (kind < 1 || kind > 3) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "incorrect acknowledgment kind");
        return false;
    }
    // One row of the table below: which list to set up, whether its intervals carry user data,
    // whether it is ordered, and the name used in the log.
    struct Init {
        REDASequenceNumberIntervalList *target;
        bool userData;
        bool ordered;
        const char *name;
    };
    // The two app ack lists that carry responses get the user data pool, the other two do not. The
    // ordered flag is set for appAckIntervals alone, and there for kind 2 alone.
    const Init lists[] = {
        {&vw->appAckIntervals, true, kind == 2, "app ack sn interval list"},
        {&vw->readSampleIntervals, false, false, "read sample sn interval list"},
        {&vw->pendingAppAckIntervals, true, false, "pending app ack sn interval list"},
        {&vw->persistAppAckIntervals, false, false, "persist app ack sn interval list"},
    };
    for (const Init &i : lists) {
        if (!REDASequenceNumberIntervalList_initialize(
                i.target, &list->intervalDescription, list->sequenceNumberIntervalPool,
                i.userData ? list->intervalUserDataPool : nullptr, i.ordered ? 1 : 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, i.name);
            finalizeIntervalLists(vw);
            return false;
        }
    }
    // Set after all four lists are ready. assertPhysicalWriter links an acknowledgment message to
    // appAckIntervals when this flag is set.
    vw->hasAppAckIntervals = 1;
    return true;
}

// Ends the life of a record, whether complete or half built. It does not touch the list's skiplist
// or the readers' references; callers remove those first, or the keys and pointers there would
// refer to a returned buffer.
void releaseVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                          PRESReaderQueueVirtualWriter *vw) {
    PRESReaderQueueVirtualWriterList_finalizeVirtualWriter(list, vw);
    REDAFastBufferPool_returnBuffer(list->virtualWriterPool, vw);
}

// Takes a reference of the virtual writer into the reader; 0 on failure.
PRESReaderQueueVirtualWriterRef *addRef(PRESReaderQueueVirtualReader *reader,
                                        PRESReaderQueueVirtualWriter *vw, int32_t *failCode,
                                        const char *addFailure) {
    auto *ref = static_cast<PRESReaderQueueVirtualWriterRef *>(
        REDAFastBufferPool_getBufferWithSize(reader->refPool, -1));
    if (ref == nullptr) {
        // Exhaustion of the pool gets its own code; the insertion failure further down leaves the
        // value the caller has preset.
        if (failCode != nullptr) {
            *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES;
        }
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual writer ref");
        return nullptr;
    }
    *ref = PRESReaderQueueVirtualWriterRef{vw->virtualGuid, 0, vw, REDASequenceNumber{0, 0}};
    int existed = 0;
    // The new reference starts with committed number zero, even when the virtual writer itself is
    // further along. An existing entry with the same GUID counts as a failure, and the unused
    // buffer goes back to the pool.
    if (REDASkiplist_assertNodeEA(&reader->virtualWriterRefs, &existed, ref, 0, 0) == nullptr ||
        existed) {
        REDAFastBufferPool_returnBuffer(reader->refPool, ref);
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, addFailure);
        return nullptr;
    }
    return ref;
}

// Does nothing when the reader holds no reference for this GUID. deleteVirtualWriter depends on
// that, since it calls this for readers that may not know the virtual writer.
void removeRef(PRESReaderQueueVirtualReader *reader, const MIGRtpsGuid &guid) {
    PRESReaderQueueVirtualWriterRef key{guid, 0, nullptr, REDASequenceNumber{0, 0}};
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&reader->virtualWriterRefs, &key);
    if (node == nullptr) {
        return;
    }
    if (reader->iterator == node) {
        reader->iterator = node->forward[0]; // an iteration standing here moves on
    }
    // The record is fetched from the node first, because the node is gone after the deletion.
    void *ref = node->userData;
    REDASkiplist_deleteNode(&reader->virtualWriterRefs, node);
    REDAFastBufferPool_returnBuffer(reader->refPool, ref);
}

// Takes the virtual writer out of the list but leaves the record alive. The record serves as the
// search key, so it must not have been released yet.
void removeFromVirtualWriters(PRESReaderQueueVirtualWriterList *list,
                              PRESReaderQueueVirtualWriter *vw) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->virtualWriters, vw);
    if (node != nullptr) {
        if (list->iterator == node) {
            list->iterator = node->forward[0];
        }
        REDASkiplist_deleteNode(&list->virtualWriters, node);
    }
}

// A new virtual writer's records, without its reference or list node.
PRESReaderQueueVirtualWriter *newVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                                               int32_t *failCode, const MIGRtpsGuid &guid) {
    // Several steps here can fail after the record exists, and they all go through
    // releaseVirtualWriter. That works because the record is cleared first: flags, signatures and
    // pointers show which parts were set up.
    auto *vw = static_cast<PRESReaderQueueVirtualWriter *>(
        REDAFastBufferPool_getBufferWithSize(list->virtualWriterPool, -1));
    if (vw == nullptr) {
        if (failCode != nullptr) {
            *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES;
        }
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual writer");
        return nullptr;
    }
    std::memset(vw, 0, sizeof(*vw));
    vw->list = list;
    // The presentation settings of the list are copied into the virtual writer, in this order:
    // access scope, coherent access, ordered access, dropping of incomplete sets.
    vw->committalPresentation[0] = list->property.accessScope;
    vw->committalPresentation[1] = list->property.coherentAccess;
    vw->committalPresentation[2] = list->property.orderedAccess;
    vw->committalPresentation[3] = list->property.dropIncompleteCoherentSet;
    vw->virtualGuid = guid;
    vw->instanceKeyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    vw->pendingAppAckSelf = vw;
    vw->ackChangedSelf = vw;
    REDAInlineList_initialize(&vw->appAckPhysicalWriters);
    REDAInlineList_initialize(&vw->committal);
    if (!REDASkiplist_init(&vw->virtualSamples, &list->virtualSampleDescription,
                           PRESReaderQueueVirtualSample_compare, nullptr, 0, 0)) {
        // Cleared again so that the signature test in finalizeVirtualWriter skips a skiplist whose
        // initialization failed.
        std::memset(&vw->virtualSamples, 0, sizeof(vw->virtualSamples));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "virtual writer sample list");
        releaseVirtualWriter(list, vw);
        return nullptr;
    }
    if (!REDASkiplist_init(&vw->physicalWriters, &list->physicalWriterDescription,
                           PRESReaderQueuePhysicalWriter_compare, nullptr, 0, 0)) {
        std::memset(&vw->physicalWriters, 0, sizeof(vw->physicalWriters));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "physical writer list");
        releaseVirtualWriter(list, vw);
        return nullptr;
    }
    if (list->sequenceNumberIntervalPool != nullptr && !initializeIntervalLists(list, vw)) {
        releaseVirtualWriter(list, vw);
        return nullptr;
    }
    vw->endpointGroupCount = static_cast<int32_t>(list->endpointGroups.length);
    if (vw->endpointGroupCount > 0) {
        vw->endpointGroups = static_cast<PRESReaderQueueVirtualWriterEndpointGroup *>(
            REDAFastBufferPool_getBufferWithSize(list->endpointGroupBufferPool, -1));
        if (vw->endpointGroups == nullptr) {
            // The count goes back to 0 together with the missing buffer, so that no loop over the
            // groups runs on a null pointer.
            vw->endpointGroupCount = 0;
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "endpointGroup buffer");
            releaseVirtualWriter(list, vw);
            return nullptr;
        }
        for (int32_t i = 0; i < vw->endpointGroupCount; ++i) {
            // The name is borrowed from the list's copy and stays valid as long as the list. The
            // quorum is copied, because each virtual writer counts it down for its own physical
            // writers.
            vw->endpointGroups[i].roleName = list->endpointGroups.buffer[i].roleName;
            vw->endpointGroups[i].remainingQuorum = list->endpointGroups.buffer[i].quorumCount;
        }
    }
    return vw;
}

// Sets the starting state of a new virtual writer. With no groups, or with a zero timeout, both
// availability flags are set at once; otherwise it starts in the endpoint wait. With groups and a
// zero timeout, requiredGroupsMatched stays 0 although nothing is waited for.
void decideEndpointWait(PRESReaderQueueVirtualWriter *vw) {
    PRESReaderQueueVirtualWriterList *list = vw->list;
    if (list->endpointGroups.length == 0) {
        vw->requiredGroupsMatched = 1;
    }
    if (isZero(endpointTimeout(list)) || list->endpointGroups.length == 0) {
        vw->endpointAvailable = 1;
        vw->initialDataAvailable = 1;
        return;
    }
    startEndpointWait(vw);
}

// Unlinks the record from everything that can point to it by list node or message, then returns it
// to the pool. The skiplist is the caller's concern: the node is either deleted before or goes
// when the whole skiplist is finalized.
void releasePhysicalWriter(PRESReaderQueueVirtualWriter *vw, PRESReaderQueuePhysicalWriter *pw) {
    // Neither the queue's membership list nor the remote writer queue's
    // message may keep a node of a record back in its pool.
    if (pw->queueNode.list != nullptr) {
        REDAInlineList_removeNodeEA(pw->queueNode.list, &pw->queueNode);
    }
    unlinkFrom(&vw->appAckPhysicalWriters, &pw->appAckNode);
    if (pw->hasAppAck) {
        MIGRtpsAppAckPerVirtualWriter_removeFromParent(&pw->appAck);
    }
    REDAFastBufferPool_returnBuffer(vw->list->physicalWriterPool, pw);
}

// ---- virtual readers ----

void releaseVirtualReader(PRESReaderQueueVirtualWriterList *list,
                          PRESReaderQueueVirtualReader *reader) {
    // Copes with a reader at any stage of construction: an uninitialized skiplist has no signature
    // and is skipped. The references go back before their pool is deleted, and the skiplist is
    // finalized before the description that supplies its nodes.
    if (reader->virtualWriterRefs.signature == REDA_SKIPLIST_SIGNATURE) {
        for (REDASkiplistNode *n = skiplistFirst(&reader->virtualWriterRefs); n != nullptr;
             n = n->forward[0]) {
            REDAFastBufferPool_returnBuffer(reader->refPool, n->userData);
        }
        REDASkiplist_finalize(&reader->virtualWriterRefs);
    }
    REDAFastBufferPool_delete(reader->refPool);
    reader->refPool = nullptr;
    deleteDescription(&reader->refDescription);
    // Unlinking also drives the loop in PRESReaderQueueVirtualWriterList_delete, which takes the
    // first reader until the list is empty.
    unlinkFrom(&list->virtualReaderList, &reader->listNode);
    REDAFastBufferPool_returnBuffer(list->virtualReaderPool, reader);
}

} // namespace

namespace pavo::pres::vwl {

PRESReaderQueueVirtualWriterRef *findRef(PRESReaderQueueVirtualReader *reader,
                                         const MIGRtpsGuid &guid) {
    // A reader mostly sees one virtual writer, the first: its ref is found
    // without a search (the keys are unique, so it is the search's answer).
    if (const REDASkiplistNode *first = reader->virtualWriterRefs.head != nullptr
                                            ? reader->virtualWriterRefs.head->forward[0]
                                            : nullptr;
        first != nullptr) {
        // The reader must not be null here; callers that allow a missing reader test it themselves
        // before calling.
        auto *ref = static_cast<PRESReaderQueueVirtualWriterRef *>(first->userData);
        const MIGRtpsGuid &g = ref->virtualGuid;
        if (g.hostId == guid.hostId && g.appId == guid.appId && g.instanceId == guid.instanceId &&
            g.objectId == guid.objectId) {
            return ref;
        }
    }
    // Just the GUID matters in the key, since the comparison reads nothing else; the remaining
    // values are fillers.
    PRESReaderQueueVirtualWriterRef key{guid, 0, nullptr, REDASequenceNumber{0, 0}};
    return skiplistFindRecord<PRESReaderQueueVirtualWriterRef>(&reader->virtualWriterRefs, &key);
}

// Orders by host, application, instance and object, the first difference deciding. The fields are
// compared instead of subtracted, because an unsigned difference can get the wrong sign: 1 minus
// 0xFFFFFFFF wraps to 2, although 1 is the smaller value.
int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    const uint32_t left[] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t right[] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace pavo::pres::vwl

extern "C" {

int PRESReaderQueueVirtualWriter_compare(const void *left, const void *right) {
    return compareGuid(static_cast<const PRESReaderQueueVirtualWriter *>(left)->virtualGuid,
                       static_cast<const PRESReaderQueueVirtualWriter *>(right)->virtualGuid);
}

int PRESReaderQueuePhysicalWriter_compare(const void *left, const void *right) {
    return compareGuid(static_cast<const PRESReaderQueuePhysicalWriter *>(left)->guid,
                       static_cast<const PRESReaderQueuePhysicalWriter *>(right)->guid);
}

// Reads both arguments as a bare GUID. That lets callers search with a GUID alone, as
// existsRemoteWriter does, and requires guid to remain the first member of the remote writer
// record.
int PRESReaderQueueRemoteWriter_compare(const void *left, const void *right) {
    return compareGuid(*static_cast<const MIGRtpsGuid *>(left),
                       *static_cast<const MIGRtpsGuid *>(right));
}

// Here too the arguments are read as GUIDs, so virtualGuid has to remain the first member of the
// reference.
int PRESReaderQueueVirtualWriterRef_compare(const void *left, const void *right) {
    return compareGuid(*static_cast<const MIGRtpsGuid *>(left),
                       *static_cast<const MIGRtpsGuid *>(right));
}

// Gives the ascending order the commit logic rests on: the first node is the lowest number, and a
// walk over a coherent set can stop at the first sample beyond it.
int PRESReaderQueueVirtualSample_compare(const void *left, const void *right) {
    return snCompare(static_cast<const PRESReaderQueueVirtualSample *>(left)->virtualSn,
                     static_cast<const PRESReaderQueueVirtualSample *>(right)->virtualSn);
}

PRESReaderQueueVirtualWriterList *
PRESReaderQueueVirtualWriterList_new(const PRESReaderQueueVirtualWriterListProperty *property,
                                     const PRESReaderQueueListener *listener,
                                     const PRESReaderQueueListenerData *listenerData) {
    // Builds the list in steps and keeps the result in ok. After the first failure the remaining
    // steps are skipped and the partly built list is handed to
    // PRESReaderQueueVirtualWriterList_delete, which can tell from the zeros what was not made.
    if (property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "property");
        return nullptr;
    }
    PRESReaderQueueVirtualWriterList *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct PRESReaderQueueVirtualWriterList) ||
        list == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESReaderQueueVirtualWriterList)));
        return nullptr;
    }
    // This must come before any step that can fail, because the cleanup decides by null pointers
    // and missing signatures.
    std::memset(list, 0, sizeof(*list));
    REDAInlineList_initialize(&list->endpointAvailabilityTimeoutList);
    REDAInlineList_initialize(&list->dataAvailabilityTimeoutList);
    REDAInlineList_initialize(&list->initialDataAvailabilityTimeoutList);
    REDAInlineList_initialize(&list->pendingAppAckList);
    REDAInlineList_initialize(&list->virtualReaderList);
    PRESPsReaderQueueGroupSampleList_initialize(&list->groupSampleList);
    if (listener != nullptr) {
        // The listener is copied, so the caller's structure is not needed afterwards. listenerData
        // is taken over together with a listener and ignored without one.
        list->listener = *listener;
        if (listenerData != nullptr) {
            list->listenerData = *listenerData;
        }
        list->hasListener = 1;
    }

    // The groups are the list's own copy, made below.
    list->property = *property;
    // The plain copy above also copied the pointers to the caller's groups. They are cleared so
    // that the list does not refer to memory it does not own while it is being built.
    std::memset(&list->property.availability.requiredMatchedEndpointGroups, 0,
                sizeof(list->property.availability.requiredMatchedEndpointGroups));
    const PRESReaderQueueVirtualWriterListProperty &p = list->property;
    const int32_t vwMax = p.virtualWriterAllocation.maximum;
    bool ok = newDescription(&list->virtualWriterDescription, vwMax, true,
                             p.virtualWriterAllocation.initial);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtual writer list");
    }
    // The pattern in these conditions skips the step when ok is already false; otherwise it runs
    // the step, stores its result in ok and logs on failure.
    if (ok && !(ok = newDescription(&list->physicalWriterDescription,
                                    productMaximum(p.physicalWriterAllocation.maximum, vwMax), true,
                                    p.physicalWriterAllocation.initial))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "physical writer list");
    }
    // Samples use the level function without a limit, and for group scope the maximum is -1, in
    // line with the unlimited sample pool in createPools.
    if (ok && !(ok = newDescription(&list->virtualSampleDescription,
                                    groupScope(list) ? -1 : p.virtualSampleAllocation.maximum,
                                    false, p.virtualSampleAllocation.initial))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtual writer list");
    }
    if (ok && p.acknowledgmentKind != 0 &&
        !(ok = newDescription(&list->intervalDescription,
                              productMaximum(p.sequenceNumberIntervalAllocation.maximum, vwMax),
                              true, p.sequenceNumberIntervalAllocation.initial))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "sequence number interval list desc");
    }
    // Needs its description first, so it stands after the descriptions. It is initialized once
    // here, while sample and physical writer skiplists are initialized for each virtual writer.
    if (ok && !(ok = REDASkiplist_init(&list->virtualWriters, &list->virtualWriterDescription,
                                       PRESReaderQueueVirtualWriter_compare, nullptr, 0, 0) != 0)) {
        std::memset(&list->virtualWriters, 0, sizeof(list->virtualWriters));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "virtual writer list");
    }
    ok = ok && createPools(list);
    // Reads the groups from the caller's property, since the copy in the list was cleared above.
    if (ok && property->availability.requiredMatchedEndpointGroups.length > 0) {
        ok = copyEndpointGroups(list, property->availability.requiredMatchedEndpointGroups);
    }
    if (ok) {
        list->virtualReaderPool = newPoolOf<PRESReaderQueueVirtualReader>(
            p.virtualReaderAllocation, p.virtualReaderAllocation.maximum,
            "struct PRESReaderQueueVirtualReader");
        if (list->virtualReaderPool == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtualReader pool");
            ok = false;
        }
    }
    if (ok && groupScope(list)) {
        ok = createRemoteWriters(list);
    }
    if (!ok) {
        PRESReaderQueueVirtualWriterList_delete(list);
        return nullptr;
    }
    // From here on the property shows the list's own groups. Both structures share the same
    // buffers; they are freed through endpointGroups alone.
    list->property.availability.requiredMatchedEndpointGroups = list->endpointGroups;
    return list;
}

// Frees a complete list or one whose construction failed. Records go back before their pools are
// deleted, and skiplists are finalized before their descriptions, because pools and descriptions
// own the memory of the former.
void PRESReaderQueueVirtualWriterList_delete(PRESReaderQueueVirtualWriterList *list) {
    if (list == nullptr) {
        return;
    }
    detachGroupSampleIterators(&list->groupSampleList);
    if (list->virtualWriters.signature == REDA_SKIPLIST_SIGNATURE) {
        // Releasing a virtual writer does not touch its skiplist node, so the walk can go on
        // through forward[0]. The nodes go together in the finalize call after the loop.
        for (REDASkiplistNode *n = skiplistFirst(&list->virtualWriters); n != nullptr;
             n = n->forward[0]) {
            releaseVirtualWriter(list, static_cast<PRESReaderQueueVirtualWriter *>(n->userData));
        }
        REDASkiplist_finalize(&list->virtualWriters);
    }
    // Reads the first entry again on each pass, because releaseVirtualReader unlinks the reader it
    // frees. The cast needs listNode to be the first member of the reader.
    while (REDAInlineList_getFirst(&list->virtualReaderList) != nullptr) {
        releaseVirtualReader(list, reinterpret_cast<PRESReaderQueueVirtualReader *>(
                                       REDAInlineList_getFirst(&list->virtualReaderList)));
    }
    // The virtual writers released above held the last skiplists that took nodes from these
    // descriptions.
    deleteDescription(&list->virtualWriterDescription);
    deleteDescription(&list->physicalWriterDescription);
    deleteDescription(&list->virtualSampleDescription);
    deleteDescription(&list->intervalDescription);
    REDAFastBufferPool_delete(list->virtualSamplePool);
    REDAFastBufferPool_delete(list->physicalWriterPool);
    REDAFastBufferPool_delete(list->virtualWriterPool);
    REDAFastBufferPool_delete(list->virtualReaderPool);
    REDAFastBufferPool_delete(list->physicalSampleArrayPool);
    REDAFastBufferPool_delete(list->sequenceNumberIntervalPool);
    REDAFastBufferPool_delete(list->intervalUserDataPool);
    if (list->endpointGroups.stringBuffer != nullptr) {
        MOXOsapiHeap_freeArray(list->endpointGroups.stringBuffer);
    }
    // The list's own group buffer is the last one out of this pool, as those of the virtual
    // writers were returned when they were released. It has to go back before the pool is deleted.
    returnToPool(list->endpointGroupBufferPool, list->endpointGroups.buffer);
    REDAFastBufferPool_delete(list->endpointGroupBufferPool);
    // For scopes without remote writers the skiplist is still all zero and is skipped.
    if (list->remoteWriters.signature == REDA_SKIPLIST_SIGNATURE) {
        for (REDASkiplistNode *n = skiplistFirst(&list->remoteWriters); n != nullptr;
             n = n->forward[0]) {
            REDAFastBufferPool_returnBuffer(list->remoteWriterPool, n->userData);
        }
        REDASkiplist_finalize(&list->remoteWriters);
    }
    REDAFastBufferPool_delete(list->remoteWriterPool);
    deleteDescription(&list->remoteWriterDescription);
    MOXOsapiHeap_freeStructure(list);
}

// ---- virtual readers ----

PRESReaderQueueVirtualReader *PRESReaderQueueVirtualWriterList_newVirtualReader(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *readerGuid,
    const PRESReaderQueueVirtualReaderProperty *property, void *connection) {
    // Creates a reader that keeps references to virtual writers of the list. With a connection it
    // also sets up its stored state and restores from it before the reader is returned.
    auto *reader = static_cast<PRESReaderQueueVirtualReader *>(
        REDAFastBufferPool_getBufferWithSize(list->virtualReaderPool, -1));
    if (reader == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual reader");
        return nullptr;
    }
    std::memset(reader, 0, sizeof(*reader));
    reader->list = list;
    if (property != nullptr) {
        reader->property = *property;
    }
    if (readerGuid != nullptr) {
        reader->readerGuid = *readerGuid;
    }
    // A reader holds at most one reference per virtual writer, so the virtual writer limits are
    // right for its references too.
    const PRESReaderQueueAllocation &a = list->property.virtualWriterAllocation;
    // The reader joins the list before the steps that can fail; releaseVirtualReader unlinks it
    // again in each of those paths.
    REDAInlineList_addNodeToBackEA(&list->virtualReaderList, &reader->listNode);
    if (!newDescription(&reader->refDescription, a.maximum, true, a.initial)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtual writer ref list");
        releaseVirtualReader(list, reader);
        return nullptr;
    }
    reader->refPool = newPoolOf<PRESReaderQueueVirtualWriterRef>(
        a, a.maximum, "struct PRESReaderQueueVirtualWriterRef");
    if (reader->refPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "virtualWriter pool");
        releaseVirtualReader(list, reader);
        return nullptr;
    }
    if (!REDASkiplist_init(&reader->virtualWriterRefs, &reader->refDescription,
                           PRESReaderQueueVirtualWriterRef_compare, nullptr, 0, 0)) {
        std::memset(&reader->virtualWriterRefs, 0, sizeof(reader->virtualWriterRefs));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "virtual writer list");
        releaseVirtualReader(list, reader);
        return nullptr;
    }
    if (connection != nullptr) {
        reader->connection = connection;
        // The connection is stored first, since supportStatePersistence decides by it. If the
        // restore fails after this setup succeeded, the setup is undone before the reader is
        // released.
        if (!PRESReaderQueueVirtualReader_initializeOdbc(reader)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "odbc infrastucture");
            releaseVirtualReader(list, reader);
            return nullptr;
        }
        if (!PRESReaderQueueVirtualReader_restore(reader)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "restore virtual writer list");
            PRESReaderQueueVirtualReader_finalizeOdbc(reader);
            releaseVirtualReader(list, reader);
            return nullptr;
        }
    }
    return reader;
}

// Removes the reader and its references. The virtual writers stay in the list, where other readers
// may still refer to them.
void PRESReaderQueueVirtualWriterList_deleteVirtualReader(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualReader *reader) {
    if (list == nullptr || reader == nullptr) {
        return;
    }
    PRESReaderQueueVirtualReader_finalizeOdbc(reader);
    releaseVirtualReader(list, reader);
}

// A reader is persistent exactly when it was created with a connection; a null reader is accepted
// and is not.
int PRESReaderQueueVirtualReader_supportStatePersistence(
    const PRESReaderQueueVirtualReader *reader) {
    return reader != nullptr && reader->connection != nullptr ? 1 : 0;
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualReader_getFirstVirtualWriter(PRESReaderQueueVirtualReader *reader) {
    // The iterator holds the reference to be returned next, so the virtual writer just returned
    // may be deleted during the walk; removeRef moves the iterator if it stands on a removed node.
    // A reader has one iterator, so walks cannot be nested.
    reader->iterator = skiplistFirst(&reader->virtualWriterRefs);
    return PRESReaderQueueVirtualReader_getNextVirtualWriter(reader);
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualReader_getNextVirtualWriter(PRESReaderQueueVirtualReader *reader) {
    REDASkiplistNode *node = reader->iterator;
    if (node == nullptr) {
        return nullptr;
    }
    reader->iterator = node->forward[0];
    return static_cast<PRESReaderQueueVirtualWriterRef *>(node->userData)->virtualWriter;
}

REDASequenceNumber
PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(PRESReaderQueueVirtualReader *reader,
                                                       const PRESReaderQueueVirtualWriter *vw) {
    // A reader with a reference has its own progress, which can be behind that of the virtual
    // writer when several readers share the list. Without a reader or a reference, the virtual
    // writer's number is the answer.
    const PRESReaderQueueVirtualWriterRef *ref =
        reader != nullptr ? findRef(reader, vw->virtualGuid) : nullptr;
    return ref != nullptr ? ref->lastCommittedVirtualSn : vw->lastCommittedVirtualSn;
}

void PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(PRESReaderQueueVirtualReader *reader,
                                                              PRESReaderQueueVirtualWriter *vw,
                                                              const REDASequenceNumber *sn) {
    // The two marks are raised separately and do not go down. With the virtual writer at 9 and the
    // reader's reference at 5, committing 7 leaves 9 as it is and moves the reference to 7.
    if (snCompare(*sn, vw->lastCommittedVirtualSn) > 0) {
        vw->lastCommittedVirtualSn = *sn;
    }
    PRESReaderQueueVirtualWriterRef *ref =
        reader != nullptr ? findRef(reader, vw->virtualGuid) : nullptr;
    if (ref != nullptr && snCompare(*sn, ref->lastCommittedVirtualSn) > 0) {
        ref->lastCommittedVirtualSn = *sn;
    }
}

// ---- virtual writers ----

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_assertVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualReader *reader, int32_t *failCode,
    const MIGRtpsGuid *virtualGuid, int32_t persist) {
    // Finds or creates the virtual writer for a GUID and makes sure the reader has a reference to
    // it. The reader must not be null. As in the other assert functions, the code is preset to the
    // general error and says nothing after a success.
    if (failCode != nullptr) {
        *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_ERROR;
    }
    PRESReaderQueueVirtualWriter key{};
    key.virtualGuid = *virtualGuid;
    PRESReaderQueueVirtualWriter *vw =
        skiplistFindRecord<PRESReaderQueueVirtualWriter>(&list->virtualWriters, &key);
    if (vw != nullptr) {
        // A virtual writer that another reader brought into the list has no reference from this
        // reader yet. It is then shared: the reader gets a reference and the record stays as it
        // is, waits included.
        if (findRef(reader, *virtualGuid) != nullptr) {
            return vw;
        }
        if (addRef(reader, vw, failCode, "virtual writer") == nullptr) {
            return nullptr;
        }
        if (PRESReaderQueueVirtualReader_supportStatePersistence(reader) && persist &&
            !PRESReaderQueueVirtualReader_persistVirtualWriter(reader, vw, 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error persisting virtual writer state");
            return nullptr;
        }
        return vw;
    }

    // The new record gets its reference, then its place in the list, then its stored state. Each
    // failure undoes the steps before it and releases the record last, because its GUID is needed
    // to find the entries.
    vw = newVirtualWriter(list, failCode, *virtualGuid);
    if (vw == nullptr) {
        return nullptr;
    }
    if (addRef(reader, vw, failCode, "virtual writer ref") == nullptr) {
        releaseVirtualWriter(list, vw);
        return nullptr;
    }
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&list->virtualWriters, &existed, vw, 0, 0) == nullptr ||
        existed) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "virtual writer");
        removeRef(reader, *virtualGuid);
        releaseVirtualWriter(list, vw);
        return nullptr;
    }
    if (PRESReaderQueueVirtualReader_supportStatePersistence(reader) && persist &&
        !PRESReaderQueueVirtualReader_persistVirtualWriter(reader, vw, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error persisting virtual wirter state");
        // Everything is taken back here, so a virtual writer whose first state could not be stored
        // does not stay in memory either.
        removeFromVirtualWriters(list, vw);
        removeRef(reader, *virtualGuid);
        releaseVirtualWriter(list, vw);
        return nullptr;
    }
    // Comes last because it can call the listener, which should find the virtual writer registered
    // in the list and in the reader.
    decideEndpointWait(vw);
    return vw;
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_findVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                                                   const MIGRtpsGuid *virtualGuid) {
    // The key is a whole zeroed record, of which the comparison uses virtualGuid alone. Unlike
    // assertVirtualWriter this creates nothing and gives null for an unknown GUID.
    PRESReaderQueueVirtualWriter key{};
    key.virtualGuid = *virtualGuid;
    return skiplistFindRecord<PRESReaderQueueVirtualWriter>(&list->virtualWriters, &key);
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(PRESReaderQueueVirtualWriterList *list) {
    // Works like the reader's iteration, but over all virtual writers of the list.
    // removeFromVirtualWriters moves the iterator on, so the virtual writer just returned may be
    // deleted.
    list->iterator = skiplistFirst(&list->virtualWriters);
    return PRESReaderQueueVirtualWriterList_getNextVirtualWriter(list);
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getNextVirtualWriter(PRESReaderQueueVirtualWriterList *list) {
    REDASkiplistNode *node = list->iterator;
    if (node == nullptr) {
        return nullptr;
    }
    list->iterator = node->forward[0];
    return static_cast<PRESReaderQueueVirtualWriter *>(node->userData);
}

int32_t PRESReaderQueueVirtualWriterList_getVirtualWriterCount(
    const PRESReaderQueueVirtualWriterList *list) {
    return list->virtualWriters.count;
}

void PRESReaderQueueVirtualWriterList_deleteVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualReader *reader,
    PRESReaderQueueVirtualWriter *virtualWriter) {
    // Removes the virtual writer from all places that refer to it and releases it last. A null
    // virtual writer is ignored.
    if (virtualWriter == nullptr) {
        return;
    }
    // The given reader is normally in the list as well, and the loop below then finds nothing left
    // to remove for it.
    if (reader != nullptr) {
        removeRef(reader, virtualWriter->virtualGuid);
    }
    // Other virtual readers of a shared list must not keep a dangling
    // reference either.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->virtualReaderList); n != nullptr;
         n = n->next) {
        removeRef(reinterpret_cast<PRESReaderQueueVirtualReader *>(n), virtualWriter->virtualGuid);
    }
    // Has to happen before the release, because the record is the key of the search.
    removeFromVirtualWriters(list, virtualWriter);
    releaseVirtualWriter(list, virtualWriter);
}

void PRESReaderQueueVirtualWriterList_finalizeVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter) {
    // Takes apart what the virtual writer holds, without returning the record itself;
    // releaseVirtualWriter does that. It also runs on records that newVirtualWriter could not
    // complete, so each part is tested before it is freed.
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    if (vw->hasAppAckIntervals) {
        finalizeIntervalLists(vw);
    }
    if (vw->virtualSamples.signature == REDA_SKIPLIST_SIGNATURE) {
        for (REDASkiplistNode *n = skiplistFirst(&vw->virtualSamples); n != nullptr;
             n = n->forward[0]) {
            auto *sample = static_cast<PRESReaderQueueVirtualSample *>(n->userData);
            // A waiting sample is linked into a list that outlives this virtual writer, so it must
            // leave it before its buffer is returned.
            unlinkFrom(&list->dataAvailabilityTimeoutList, &sample->timeoutNode);
            releaseVirtualSample(list, sample);
        }
        REDASkiplist_finalize(&vw->virtualSamples);
    }
    vw->virtualSampleIterator = nullptr;
    // At most one of these two calls has an effect, as one node serves both wait lists.
    unlinkFrom(&list->endpointAvailabilityTimeoutList, &vw->timeoutNode);
    unlinkFrom(&list->initialDataAvailabilityTimeoutList, &vw->timeoutNode);
    unlinkFrom(&list->pendingAppAckList, &vw->pendingAppAckNode);
    // These two nodes may be in a list that is not named here, so they are removed from whichever
    // list they record.
    if (vw->ackChangedNode.list != nullptr) {
        REDAInlineList_removeNodeEA(vw->ackChangedNode.list, &vw->ackChangedNode);
    }
    if (vw->retryNode.list != nullptr) {
        REDAInlineList_removeNodeEA(vw->retryNode.list, &vw->retryNode);
    }
    // Follows the samples, whose deliveries point to these physical writers.
    if (vw->physicalWriters.signature == REDA_SKIPLIST_SIGNATURE) {
        for (REDASkiplistNode *n = skiplistFirst(&vw->physicalWriters); n != nullptr;
             n = n->forward[0]) {
            releasePhysicalWriter(vw, static_cast<PRESReaderQueuePhysicalWriter *>(n->userData));
        }
        REDASkiplist_finalize(&vw->physicalWriters);
    }
    // Tests the pointer and not the count, because stopWaitingForRequiredMatchedEndpointGroups
    // sets the count to 0 while the buffer is still held.
    if (vw->endpointGroups != nullptr) {
        REDAFastBufferPool_returnBuffer(list->endpointGroupBufferPool, vw->endpointGroups);
        vw->endpointGroups = nullptr;
        vw->endpointGroupCount = 0;
    }
}

// ---- physical writers ----

PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriter_assertPhysicalWriter(
    PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failCode, int32_t *existed,
    MIGRtpsAppAck *appAck, const MIGRtpsGuid *guid, const char *roleName, void *remoteWriterQueue,
    const PRESPresentationQosPolicy *writerPresentation, const int32_t *writerKind,
    const REDASequenceNumber *nextCommitSn, int32_t keyedQueue) {
    // Finds or creates the physical writer. A new one is entered in the skiplist, counted for the
    // endpoint groups and, if acknowledgments are in use, tied to the acknowledgment message of
    // its remote writer queue.
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    PRESReaderQueueVirtualWriterList *list = vw->list;
    if (failCode != nullptr) {
        *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_ERROR;
    }
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, guid);
    // A known writer is returned unchanged; the other arguments are not compared with what was
    // recorded the first time.
    if (pw != nullptr) {
        if (existed != nullptr) {
            *existed = 1;
        }
        return pw;
    }
    pw = static_cast<PRESReaderQueuePhysicalWriter *>(
        REDAFastBufferPool_getBufferWithSize(list->physicalWriterPool, -1));
    if (pw == nullptr) {
        if (failCode != nullptr) {
            *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES;
        }
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "physical writer");
        return nullptr;
    }
    std::memset(pw, 0, sizeof(*pw));
    pw->guid = *guid;
    pw->remoteWriterQueue = remoteWriterQueue;
    pw->virtualWriter = vw;
    // The pointer is kept, and updateVirtualWriterInfo reads the current number through it, so the
    // number has to live as long as this record. The same holds for roleName below, which is
    // needed again when the writer is removed.
    pw->nextCommitSn = nextCommitSn;
    pw->writerKind = writerKind != nullptr ? *writerKind : 0;
    pw->keyedQueue = keyedQueue;
    pw->appAckSelf = pw;
    pw->roleName = roleName;
    // A writer without presentation settings is treated as scope 0.
    const int32_t scope = writerPresentation != nullptr ? writerPresentation->accessScope : 0;
    // Scopes 0 and 1, or reliability kind 1 in the list, need no synchronization. Other writers
    // start with 0, and as long as one of them stays so, allSynchronized keeps group coherent sets
    // from being committed.
    pw->synchronized = (scope == 0 || scope == 1 || list->property.reliabilityKind == 1) ? 1 : 0;

    // Inserted first, so that a failed insertion leaves the groups, the waits
    // and the acknowledgement message untouched.
    int already = 0;
    if (REDASkiplist_assertNodeEA(&vw->physicalWriters, &already, pw, 0, 0) == nullptr || already) {
        releasePhysicalWriter(vw, pw);
        PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "physical writer");
        return nullptr;
    }

    if (countRoleName(vw, roleName, 1)) {
        const bool matched = allGroupsMatched(vw);
        // The wait moves on once, when the groups become complete while the virtual writer is
        // still waiting for them. With quorum 1 the first writer of that role brings the remainder
        // to 0 and starts the initial data wait; a second one changes just the count.
        if (!vw->endpointAvailable && matched) {
            startInitialDataWait(vw);
        }
        vw->requiredGroupsMatched = matched ? 1 : 0;
    }

    if (vw->hasAppAckIntervals && appAck != nullptr) {
        pw->hasAppAck = 1;
        MIGRtpsAppAckPerVirtualWriter_initialize(&pw->appAck, &vw->virtualGuid,
                                                 &vw->appAckIntervals, nullptr,
                                                 static_cast<uint32_t>(vw->appAckEpoch));
        MIGRtpsAppAck_assertVirtualWriter(appAck, &pw->appAck);
        // The entry stays in the message if there are intervals to acknowledge already. Otherwise
        // it is detached again but remains initialized in the record, so hasAppAck stays set.
        if (REDASequenceNumberIntervalList_getIntervalCount(&vw->appAckIntervals) > 0) {
            REDAInlineList_addNodeToBackEA(&vw->appAckPhysicalWriters, &pw->appAckNode);
        } else {
            MIGRtpsAppAckPerVirtualWriter_removeFromParent(&pw->appAck);
        }
    }

    if (existed != nullptr) {
        *existed = 0;
    }
    return pw;
}

PRESReaderQueuePhysicalWriter *
PRESReaderQueueVirtualWriter_findPhysicalWriter(PRESReaderQueueVirtualWriter *virtualWriter,
                                                const MIGRtpsGuid *guid) {
    // The key needs the GUID alone, as the comparison reads no other field.
    PRESReaderQueuePhysicalWriter key{};
    key.guid = *guid;
    return skiplistFindRecord<PRESReaderQueuePhysicalWriter>(&virtualWriter->physicalWriters, &key);
}

int PRESReaderQueueVirtualWriter_removePhysicalWriter(PRESReaderQueueVirtualWriter *virtualWriter,
                                                      const MIGRtpsGuid *guid) {
    // Undoes what assertPhysicalWriter did. It returns 0 when the GUID is unknown, in which case
    // nothing has changed, and 1 after a removal.
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    PRESReaderQueueVirtualWriterList *list = vw->list;
    PRESReaderQueuePhysicalWriter key{};
    key.guid = *guid;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&vw->physicalWriters, &key);
    if (node == nullptr) {
        return 0;
    }
    // The record is taken from the node before the node is deleted; its role name is still needed
    // for the count below.
    auto *pw = static_cast<PRESReaderQueuePhysicalWriter *>(node->userData);
    REDASkiplist_deleteNode(&vw->physicalWriters, node);
    if (countRoleName(vw, pw->roleName, -1)) {
        const bool matched = allGroupsMatched(vw);
        // The wait starts again when this departure is the one that breaks a complete set of
        // groups. If the groups were already incomplete, the running wait goes on undisturbed.
        if (!matched && vw->requiredGroupsMatched) {
            // startEndpointWait returns before it touches the wait lists when the endpoint timeout
            // is infinite, so the node has to leave the initial data list here.
            unlinkFrom(&list->initialDataAvailabilityTimeoutList, &vw->timeoutNode);
            startEndpointWait(vw);
        }
        vw->requiredGroupsMatched = matched ? 1 : 0;
    }
    releasePhysicalWriter(vw, pw);
    return 1;
}

// ---- remote writers ----

int PRESReaderQueueVirtualWriterList_assertRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                        const MIGRtpsGuid *guid) {
    // Keeps the set of known remote writers for group scope. It returns 1 for a writer that is in
    // the set afterwards, whether new or known, and 0 on failure or outside group scope.
    if (list->remoteWriterPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "group access scope");
        return 0;
    }
    // A known writer leaves the epoch alone, so the epoch moves with real changes of the set and
    // not with repeated calls.
    if (PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, guid)) {
        return 1;
    }
    auto *record = static_cast<PRESReaderQueueRemoteWriter *>(
        REDAFastBufferPool_getBufferWithSize(list->remoteWriterPool, -1));
    if (record == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote writer");
        return 0;
    }
    record->guid = *guid;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&list->remoteWriters, &existed, record, 0, 0) == nullptr ||
        existed) {
        REDAFastBufferPool_returnBuffer(list->remoteWriterPool, record);
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "virtual writer");
        return 0;
    }
    // Counted after the insertion has succeeded. removeRemoteWriter raises the same number, so
    // comparing two readings of it shows whether the set changed in between.
    ++list->remoteWriterEpoch;
    return 1;
}

void PRESReaderQueueVirtualWriterList_removeRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                         const MIGRtpsGuid *guid) {
    // Outside group scope, or for an unknown GUID, the call does nothing and the epoch stays.
    if (list->remoteWriterPool == nullptr) {
        return;
    }
    // The bare GUID can serve as the key, because the comparison function reads its arguments as
    // GUIDs.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->remoteWriters, guid);
    if (node == nullptr) {
        return;
    }
    void *record = node->userData;
    REDASkiplist_deleteNode(&list->remoteWriters, node);
    REDAFastBufferPool_returnBuffer(list->remoteWriterPool, record);
    ++list->remoteWriterEpoch;
}

int PRESReaderQueueVirtualWriterList_existsRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                        const MIGRtpsGuid *guid) {
    // Without the pool the skiplist was not initialized, so it must not be searched.
    if (list->remoteWriterPool == nullptr) {
        return 0;
    }
    return pavo::reda::skiplistFind(&list->remoteWriters, guid) != nullptr ? 1 : 0;
}

// ---- availability waits ----

const MOXNtpTime *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(
    const PRESReaderQueueVirtualWriterList *list) {
    // Points into the list's own property and is valid as long as the list is.
    return &endpointTimeout(list);
}

const MOXNtpTime *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(
    const PRESReaderQueueVirtualWriterList *list) {
    return &dataTimeout(list);
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list) {
    // Treats the node as the virtual writer itself, so timeoutNode has to remain the first member
    // of that record. The entry at the front is the one that has waited longest, because new ones
    // are added at the back. An empty list gives null.
    return reinterpret_cast<PRESReaderQueueVirtualWriter *>(
        REDAInlineList_getFirst(&list->endpointAvailabilityTimeoutList));
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list) {
    // Uses the same node and the same cast as the endpoint wait; which wait a virtual writer is in
    // depends on the list its node is linked to.
    return reinterpret_cast<PRESReaderQueueVirtualWriter *>(
        REDAInlineList_getFirst(&list->initialDataAvailabilityTimeoutList));
}

void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter) {
    // Just takes the virtual writer off the timed list. The availability flags stay as they are,
    // so it still counts as waiting until they are set elsewhere.
    unlinkFrom(&list->endpointAvailabilityTimeoutList, &virtualWriter->timeoutNode);
}

void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter) {
    // As with the endpoint list, this does not set initialDataAvailable.
    unlinkFrom(&list->initialDataAvailabilityTimeoutList, &virtualWriter->timeoutNode);
}

void PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(
    PRESReaderQueueVirtualWriter *virtualWriter) {
    // Ends both waits for good and opens the way for commits that were held back by them.
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    unlinkFrom(&list->endpointAvailabilityTimeoutList, &virtualWriter->timeoutNode);
    unlinkFrom(&list->initialDataAvailabilityTimeoutList, &virtualWriter->timeoutNode);
    virtualWriter->endpointAvailable = 1;
    virtualWriter->initialDataAvailable = 1;
    virtualWriter->requiredGroupsMatched = 1;
    // With a count of 0, countRoleName reports that writers no longer matter for the groups, so a
    // later departure cannot start the endpoint wait again. The groups buffer itself is kept until
    // the virtual writer is finalized.
    virtualWriter->endpointGroupCount = 0;
}

} // extern "C"

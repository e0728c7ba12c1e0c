// The anonymous writer service: its record and tables, its writers, their
// destinations, and the writes, HEARTBEATs and periodic events they send.
#include "commend/commend_anonWriterService.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "clock/clock_clock.h"
#include "commend/commend_facadeSend.h"
#include "commend/commend_listener.h"
#include "commend/commend_stat.h"
#include "commend/commend_writerServiceKeys.h"
#include "mig/submessageCount.hpp"
#include "netio/netio_configurator.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/reda_database.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "srw/SrCursor.h"

using pavo::commend::SrCursor;

namespace {

constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_ANONW;
constexpr REDAWeakReference kUnset = REDA_WEAK_REFERENCE_INVALID;
constexpr MOXNtpTime kZero{0, 0};
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
constexpr const char *kWriters = COMMEND_ANONW_WRITER_TABLE_NAME;
constexpr const char *kReaders = COMMEND_ANONW_REMOTE_READER_TABLE_NAME;
constexpr const char *kGroups = COMMEND_ANONW_GROUP_TABLE_NAME;
constexpr int kRoomInPlace = 16;
// Lines whose whole text is the format.
constexpr MOXLogMessage kFree{0x020B0100, ""};
constexpr MOXLogMessage kPeriodic{0x020B0101, ""};
constexpr int kRemoved = REDA_RETURN_STALE_WEAK_REFERENCE;

using Service = COMMENDAnonWriterService;
using WriterRO = COMMENDAnonWriterServiceWriterRO;
using WriterRW = COMMENDAnonWriterServiceWriterRW;
using ReaderKey = COMMENDAnonWriterServiceRemoteReaderKey;
using ReaderRW = COMMENDAnonWriterServiceRemoteReaderRW;
using DestinationWR = COMMENDAnonWriterServiceDestinationWR;
using EventData = COMMENDAnonWriterServiceEventData;

// The group table holds nothing this service reads.
struct GroupRW {
    int32_t unused;
};

Service *self(COMMENDWriterService *service) {
    return reinterpret_cast<Service *>(service);
}

int bytewise(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int compareWriterRW(const void *a, const void *b) {
    return bytewise(a, b, sizeof(WriterRW));
}
int compareReaderRW(const void *a, const void *b) {
    return bytewise(a, b, sizeof(ReaderRW));
}
int compareGroupRW(const void *a, const void *b) {
    return bytewise(a, b, sizeof(GroupRW));
}
void printNothing(const void *, const char *, int) {}

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}
bool differs(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec != b.sec || a.frac != b.frac;
}
// A finite, non-zero period: the only kind that makes an event.
bool runsEvents(const MOXNtpTime &period) {
    return !isZero(period) && !MOXNtpTime_isInfinite(period);
}
bool isSet(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}
using pavo::reda::snCompare;
bool validLocator(const MOXNetioLocator &l) {
    MOXNetioLocator invalid;
    MOXNetioLocator_initialize(&invalid);
    return MOXNetioLocator_compare(&l, &invalid) != 0;
}

MOXNtpTime now(Service *s) {
    MOXNtpTime t{0, 0};
    MOXClock *clock = s->parent.facade->clock;
    if (clock != nullptr) {
        (void)clock->getTime(clock, &t);
    }
    return t;
}

MOXNetioLocatorInfo infoOf(const MOXNetioLocator &l, int32_t priority, const WriterRO *ro) {
    MOXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator.kind = l.kind;
    info.locator.address = l.address;
    info.locator.port = l.port;
    info.transport_priority = priority;
    info.aliasList = ro->parent.transportAliases;
    return info;
}

// The key covers the epoch: an event of an older epoch stays pending and
// ends itself after one more send.
bool post(Service *s, const COMMENDAnonWriterServiceEventListener &listener, const MOXNtpTime &at,
          const REDAWeakReference &writer, int32_t epoch) {
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    const EventData data{writer, epoch};
    std::memcpy(storage, &data, sizeof data);
    MOXEventGenerator *g = s->parent.facade->eventGenerator;
    if (g->postEvent(g, &at, &kZero, &listener.parent, storage, sizeof data, nullptr) == 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// The domain broadcast destination of the locator: set on success, with its
// message size when the writer fragments.
bool addDomainBroadcast(Service *s, const WriterRO *ro, WriterRW *rw,
                        const MOXNetioLocator &locator, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    const MOXNetioLocatorInfo info = infoOf(locator, rw->transportPriority, ro);
    if (!MOXNetioSender_addDestination(f->sender, nullptr, nullptr, nullptr, 0,
                                       &rw->domainBroadcastDestination, nullptr, &info, 1,
                                       worker)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                        "domain broadcast multicast destination");
        rw->domainBroadcastDestination = kUnset;
        MOXNetioLocator_initialize(&rw->domainBroadcastLocator);
        return false;
    }
    rw->domainBroadcastLocator = info.locator;
    if (ro->parent.fragmentationEnabled != 0 &&
        !MOXNetioSender_queryLeastCommonCapability(f->sender, &rw->domainBroadcastMaxMessageSize,
                                                   nullptr, nullptr,
                                                   &rw->domainBroadcastDestination, 1, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "determine max message size");
        return false;
    }
    return true;
}

void removeDomainBroadcast(Service *s, WriterRW *rw, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    if (isSet(rw->domainBroadcastDestination)) {
        f->removeDestination(f, nullptr, &rw->domainBroadcastDestination, worker);
    }
    rw->domainBroadcastDestination = kUnset;
    MOXNetioLocator_initialize(&rw->domainBroadcastLocator);
}

DestinationWR *destinationOf(REDASkiplistNode *node) {
    return node != nullptr ? static_cast<DestinationWR *>(node->userData) : nullptr;
}

// Releases every reference of every node of a remote reader, then the list.
void releaseReader(Service *s, WriterRW *writer, ReaderRW *reader, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    REDASkiplistNode *node = reader->destinations.head->forward[0];
    while (node != nullptr) {
        REDASkiplistNode *next = node->forward[0];
        DestinationWR *d = destinationOf(node);
        if (d == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                "destination wr");
        } else {
            for (; d->refCount > 0; --d->refCount) {
                f->removeDestination(f, writer->destinationGroup, &d->destination, worker);
            }
            REDAFastBufferPool_returnBuffer(s->destinationPool, d);
        }
        node = next;
    }
    REDASkiplist_finalize(&reader->destinations);
}

bool gotoFirstReaderOf(REDACursor *cursor, uint32_t objectId) {
    ReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerObjectId = objectId;
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &key)) {
        return false;
    }
    const auto *found = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(cursor));
    return found != nullptr && found->writerObjectId == objectId;
}

bool gotoFirstGroupOf(REDACursor *cursor, uint32_t objectId) {
    COMMENDWriterGroupKey key;
    std::memset(&key, 0, sizeof key);
    std::memcpy(&key, &objectId, sizeof objectId);
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &key)) {
        return false;
    }
    const void *found = REDACursor_getKeyFnc(cursor);
    uint32_t oid = 0;
    if (found == nullptr) {
        return false;
    }
    std::memcpy(&oid, found, sizeof oid);
    return oid == objectId;
}

// ---- sending ----

bool heartbeat(Service *s, WriterRW *rw, uint32_t objectId, unsigned char flags,
               REDAWorker *worker) {
    MIGGenerator *g = s->parent.facade->generator;
    if (!MIGGenerator_beginMessage(g, -1, rw->destinationGroup, nullptr, 0, rw->transportPriority,
                                   &rw->localWriter.securityProperty, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    rw->heartbeatCount = pavo::mig::nextCount(rw->heartbeatCount);
    if (!MIGGenerator_addHeartbeat(g, flags, nullptr, objectId, nullptr, &rw->firstSn, &rw->lastSn,
                                   &rw->firstVirtualSn, &rw->lastVirtualSn,
                                   static_cast<uint32_t>(rw->heartbeatCount), 1, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        return false;
    }
    if (!MIGGenerator_finishMessage(g, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return true;
}

void logFragmentationFailure(Service *s, uint32_t objectId) {
    uint32_t prefix[3] = {};
    MIGGenerator_getGuidPrefix(s->parent.facade->generator, prefix);
    COMMENDLog_template(
        MOX_LOG_BIT_EXCEPTION, kSubmodule, &kFree,
        "[Local Participant: %x %x %x | Local Endpoint %x] check for local writer fragmentation "
        "support failed\n",
        prefix[0], prefix[1], prefix[2], objectId);
}

// The destinations of a directed or listed-locator sample, gathered into
// array (room entries); the count taken, or -1 on failure.
int gatherDestinations(Service *s, const WriterRO *ro, WriterRW *rw, ReaderRW *reader,
                       const MIGGeneratorSample &sample, bool directed, REDAWeakReference *array,
                       int room, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    const int listed = REDAInlineList_getSize(&sample.destinationList);
    int taken = 0;
    for (REDASkiplistNode *node = reader->destinations.head->forward[0];
         node != nullptr && taken < room; node = node->forward[0]) {
        DestinationWR *d = destinationOf(node);
        if (d == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                "destination wr");
            continue;
        }
        if (directed) {
            array[taken++] = d->destination;
            continue;
        }
        MOXNetioLocatorInfo info;
        std::memset(&info, 0, sizeof info);
        if (!MOXNetioSender_getLocatorFromWR(f->sender, &info.locator, &d->destination, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return -1;
        }
        info.transport_priority = rw->transportPriority;
        info.aliasList = ro->parent.transportAliases;
        for (REDAInlineListNode *l = sample.destinationList.sentinel.next; l != nullptr;
             l = l->next) {
            const auto *listedNode =
                reinterpret_cast<const COMMENDAnonWriterServiceSampleLocatorNode *>(l);
            if (MOXNetioSender_checkAndCombineEquivalentDestinations(
                    f->sender, &info, &listedNode->locatorInfo, 0, worker) == 0) {
                array[taken++] = d->destination;
                break;
            }
        }
        if (taken >= listed) {
            break;
        }
    }
    return taken;
}

// The listed locator equal to the domain broadcast locator, if any.
bool listsDomainBroadcast(const WriterRW *rw, const MIGGeneratorSample &sample) {
    if (!isSet(rw->domainBroadcastDestination)) {
        return false;
    }
    for (REDAInlineListNode *l = sample.destinationList.sentinel.next; l != nullptr; l = l->next) {
        const auto *n = reinterpret_cast<const COMMENDAnonWriterServiceSampleLocatorNode *>(l);
        if (MOXNetioLocator_compare(&n->locatorInfo.locator, &rw->domainBroadcastLocator) == 0) {
            return true;
        }
    }
    return false;
}

// ---- the events ----

struct EventWriter {
    SrCursor cursor;
    const WriterRO *ro = nullptr;
    WriterRW *rw = nullptr;
    uint32_t objectId = 0;
};

bool openEventWriter(Service *s, const void *storage, EventWriter &w, REDAWorker *worker) {
    EventData data;
    std::memcpy(&data, storage, sizeof data);
    w.cursor = SrCursor(s->writerCursor, kWriters, false, kSubmodule, worker);
    if (!w.cursor) {
        return false;
    }
    int reason = 0;
    if (!REDACursor_gotoWeakReference(w.cursor.get(), &reason, &data.writer)) {
        if (reason != kRemoved) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kWriters);
        }
        return false;
    }
    const auto *key = w.cursor.key<uint32_t>();
    w.ro = w.cursor.readOnly<WriterRO>();
    w.rw = key != nullptr && w.ro != nullptr ? w.cursor.modify<WriterRW>(true) : nullptr;
    if (w.rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kWriters);
        return false;
    }
    w.objectId = *key;
    return true;
}

// Sent (or not): reschedule while the event's epoch is the writer's.
int reschedule(const void *storage, int32_t epoch, const MOXNtpTime &period, const MOXNtpTime *now,
               MOXNtpTime *newTime, MOXNtpTime *newSnooze) {
    EventData data;
    std::memcpy(&data, storage, sizeof data);
    if (data.epoch != epoch || !runsEvents(period)) {
        return 0;
    }
    *newTime = MOXNtpTime_sumI(*now, period);
    *newSnooze = kZero;
    return 1;
}

// The newest sample to the group or to the domain broadcast destination.
// 1 sent or nothing to send, 0 drop.
int sendNewest(Service *s, EventWriter &w, bool domain, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    WriterRW *rw = w.rw;
    if (snCompare(rw->lastSn, rw->firstSn) < 0) {
        return 1; // the history is empty
    }
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    MIGGeneratorSample *lent = nullptr;
    int found = 0;
    REDASequenceNumber last = rw->lastSn;
    REDASequenceNumber lastVirtual = rw->lastSn;
    if (!listener->onDataRequest(listener, &lent, &found, &rw->firstSn, &last, &rw->firstVirtualSn,
                                 &rw->lastSn, 0, w.ro->parent.presentationWriterInfo, &lastVirtual,
                                 nullptr, 0x7FFFFFFF, nullptr, nullptr, nullptr, worker) ||
        !found || lent == nullptr) {
        return 0;
    }
    rw->lastSn = last;
    rw->lastVirtualSn = lastVirtual;
    auto *sample = reinterpret_cast<COMMENDWriterSample *>(lent);
    COMMENDLog_template(
        MOX_LOG_BIT_PERIODIC, kSubmodule, &kPeriodic,
        "writing periodic %s data: SN=0x%X%08X, %d bytes\n",
        w.ro->parent.keyed ? "keyed" : "unkeyed", static_cast<unsigned>(lent->sn.high),
        lent->sn.low, lent->serializedData != nullptr ? lent->serializedData[0].buffer.length : 0);
    int result = 1;
    int reason = 0;
    int fragment = 0;
    MIGGenerator *g = f->generator;
    if (!COMMENDAnonWriterService_checkFragmentationSupport(f, &reason, &fragment, sample, w.ro, rw,
                                                            domain ? 1 : 0, worker)) {
        if (reason != 1) {
            logFragmentationFailure(s, w.objectId);
            result = 0;
        }
    } else if (!MIGGenerator_beginMessage(g, -1, domain ? nullptr : rw->destinationGroup,
                                          domain ? &rw->domainBroadcastDestination : nullptr,
                                          domain ? 1 : 0, rw->transportPriority,
                                          &rw->localWriter.securityProperty, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        result = 0;
    } else if (!COMMENDAnonWriterService_addDataOrDataFrag(g, nullptr, w.objectId, sample, fragment,
                                                           worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "addDataOrDataFrag");
        result = 0;
    } else if (!(domain ? MIGGenerator_finishExtMessage(g, worker)
                        : MIGGenerator_finishMessage(g, worker))) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
        result = 0;
    }
    if (listener->onDataLoanFinish != nullptr) {
        listener->onDataLoanFinish(listener, lent, w.ro->parent.presentationWriterInfo, worker);
    }
    return result;
}

Service *serviceOf(const MOXEventListener *listener) {
    return reinterpret_cast<const COMMENDAnonWriterServiceEventListener *>(listener)->service;
}

// ---- management ----

bool createTables(Service *s, const COMMENDAnonWriterServiceProperty &p, REDAExclusiveArea *area,
                  REDAWorker *worker) {
    using Type = REDAOrderedDataType;
    const Type writerKey{4, 4, REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt};
    const Type writerRO{sizeof(WriterRO), alignof(WriterRO),
                        COMMENDAnonWriterServiceWriterRO_compare, printNothing};
    const Type writerRW{sizeof(WriterRW), alignof(WriterRW), compareWriterRW, printNothing};
    const Type readerKey{sizeof(ReaderKey), 4, REDAOrderedDataType_compareFiveUInt,
                         REDAOrderedDataType_printFiveInt};
    const Type readerRW{sizeof(ReaderRW), alignof(ReaderRW), compareReaderRW, printNothing};
    const Type groupKey{sizeof(COMMENDWriterGroupKey), alignof(COMMENDWriterGroupKey),
                        COMMENDWriterGroupKey_compare, printNothing};
    const Type groupRW{sizeof(GroupRW), alignof(GroupRW), compareGroupRW, printNothing};
    struct TableShape {
        const char *name;
        const Type *key, *ro, *rw;
        const COMMENDTableProperty *table;
    };
    const TableShape shapes[] = {{kWriters, &writerKey, &writerRO, &writerRW, &p.writerTable},
                                 {kReaders, &readerKey, nullptr, &readerRW, &p.remoteReaderTable},
                                 {kGroups, &groupKey, nullptr, &groupRW, &p.groupTable}};
    for (int i = 0; i < 3; ++i) {
        const TableShape &shape = shapes[i];
        const REDAHashDefinition hash{REDAHash_hashSimpleInt, shape.table->hashBuckets};
        if (!REDADatabase_createTable(s->parent.database, &s->tables[i], shape.name, shape.key,
                                      shape.ro, shape.rw, &hash, area, nullptr, nullptr, nullptr,
                                      nullptr, &shape.table->growth, nullptr, worker)) {
            s->tables[i] = kUnset;
            COMMENDLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, shape.name);
            return false;
        }
    }
    return true;
}

int createWriter(COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t objectId,
                 const void *sampleListener, const void *, const void *,
                 const void *presentationWriterInfo, const void *property,
                 const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                 const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
                 const REDASequenceNumber *, REDAExclusiveArea *recordArea, REDAWorker *worker) {
    Service *s = self(service);
    COMMENDFacade *f = s->parent.facade;
    SrCursor writers(s->writerCursor, kWriters, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (REDACursor_gotoKeyEqual(writers.get(), nullptr, &objectId)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDAnonWriterServiceWriterProperty defaults;
    if (property == nullptr) {
        COMMENDAnonWriterServiceWriterProperty_setDefault(&defaults);
    }
    const auto &p = property != nullptr
                        ? *static_cast<const COMMENDAnonWriterServiceWriterProperty *>(property)
                        : defaults;
    if (p.entryportLocatorCount < 0 || p.entryportLocatorCount > COMMEND_ANONW_ENTRYPORT_MAX) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    WriterRW rw;
    std::memset(&rw, 0, sizeof rw);
    rw.transportPriority = p.parent.transportPriority;
    rw.livelinessPeriod = p.livelinessPeriod;
    rw.broadcastPeriod = p.broadcastPeriod;
    rw.domainBroadcastPeriod = p.domainBroadcastPeriod;
    rw.localWriter.securityProperty = p.securityProperty;
    rw.sampleListener =
        static_cast<COMMENDWriterSampleListener *>(const_cast<void *>(sampleListener));
    rw.firstSn = firstSn != nullptr ? *firstSn : REDASequenceNumber{0, 1};
    rw.lastSn = lastSn != nullptr ? *lastSn : REDASequenceNumber{0, 0};
    rw.firstVirtualSn = firstVirtualSn != nullptr ? *firstVirtualSn : REDASequenceNumber{0, 1};
    rw.lastVirtualSn = lastVirtualSn != nullptr ? *lastVirtualSn : REDASequenceNumber{0, 1};
    rw.channelReader = kUnset;
    rw.domainBroadcastDestination = kUnset;
    MOXNetioLocator_initialize(&rw.domainBroadcastLocator);
    if (!REDASkiplist_newDefaultAllocator(
            &rw.destinationNodeAllocator,
            static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(1000)), 1)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "skip list description");
        return 0;
    }
    rw.destinationGroup = MOXNetioSender_createDestinationGroup(f->sender);
    WriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    bool ok = rw.destinationGroup != nullptr;
    if (!ok) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "destination group");
    } else if (!COMMENDLocalWriterRO_init(&ro.parent, f, objectId, &p.parent, 1, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "local writer ro");
        ok = false;
    }
    if (!ok) {
        if (rw.destinationGroup != nullptr) {
            MOXNetioSender_destroyDestinationGroup(f->sender, rw.destinationGroup);
        }
        REDASkiplist_deleteDefaultAllocator(&rw.destinationNodeAllocator);
        return 0;
    }
    if (presentationWriterInfo != nullptr) {
        std::memcpy(ro.parent.presentationWriterInfo, presentationWriterInfo,
                    sizeof ro.parent.presentationWriterInfo);
    }
    ro.periodicData = p.periodicData;
    ro.entryportMode = p.entryportMode;
    ro.recordExclusiveArea = recordArea;
    for (int i = 0; i < COMMEND_ANONW_ENTRYPORT_MAX; ++i) {
        ro.entryports[i] = kUnset;
    }
    bool failed = false;
    if (p.entryportMode != 0) {
        for (int32_t i = 0; i < p.entryportLocatorCount && !failed; ++i) {
            const MOXNetioLocatorInfo info =
                infoOf(p.entryportLocators[i], rw.transportPriority, &ro);
            if (!f->addEntryport(f, &ro.entryports[ro.entryportCount], &info, worker)) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entryport");
                ro.entryports[ro.entryportCount] = kUnset;
                failed = true;
            } else {
                ++ro.entryportCount;
            }
        }
    } else if (isZero(p.broadcastPeriod)) {
        ro.passive = 1;
    } else if (validLocator(p.domainBroadcastLocator)) {
        (void)addDomainBroadcast(s, &ro, &rw, p.domainBroadcastLocator, worker);
    }
    int existed = 0;
    REDAWeakReference writer = kUnset;
    if (!failed && (!REDACursor_assertAndReplaceRecord(writers.get(), nullptr, &existed, &writer,
                                                       &objectId, &ro, &rw, recordArea) ||
                    existed)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kWriters);
        failed = true;
    }
    if (failed) {
        for (int32_t i = 0; i < ro.entryportCount; ++i) {
            f->removeEntryport(f, &ro.entryports[i], worker);
        }
        removeDomainBroadcast(s, &rw, worker);
        MOXNetioSender_destroyDestinationGroup(f->sender, rw.destinationGroup);
        REDASkiplist_deleteDefaultAllocator(&rw.destinationNodeAllocator);
        COMMENDLocalWriterRO_finalize(&ro.parent);
        return 0;
    }
    if (writerOut != nullptr) {
        *writerOut = writer;
    }
    if (ro.entryportMode != 0 || ro.passive != 0) {
        return 1;
    }
    const MOXNtpTime t = now(s);
    if (runsEvents(rw.broadcastPeriod) &&
        !post(s, s->broadcastListener, MOXNtpTime_sumI(t, rw.broadcastPeriod), writer, 0)) {
        return 0;
    }
    if (runsEvents(rw.domainBroadcastPeriod) && isSet(rw.domainBroadcastDestination) &&
        !post(s, s->domainBroadcastListener, t, writer, 0)) {
        return 0;
    }
    if (runsEvents(rw.livelinessPeriod) &&
        !post(s, s->livelinessListener, MOXNtpTime_sumI(t, rw.livelinessPeriod), writer, 0)) {
        return 0;
    }
    return 1;
}

int setWriterProperty(COMMENDWriterService *service, const REDAWeakReference *writer,
                      const void *property, REDAWorker *worker) {
    Service *s = self(service);
    if (property == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto &p = *static_cast<const COMMENDAnonWriterServiceWriterProperty *>(property);
    SrCursor writers(s->writerCursor, kWriters, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const auto *key = writers.key<uint32_t>();
    const auto *ro = writers.readOnly<WriterRO>();
    auto *rw = key != nullptr && ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    const bool periodic = ro->entryportMode == 0 && ro->passive == 0;
    const MOXNtpTime t = now(s);
    if (periodic) {
        if (differs(rw->broadcastPeriod, p.broadcastPeriod)) {
            ++rw->broadcastEpoch;
            if (runsEvents(p.broadcastPeriod) &&
                !post(s, s->broadcastListener, MOXNtpTime_sumI(t, p.broadcastPeriod), *writer,
                      rw->broadcastEpoch)) {
                return 0;
            }
        }
        bool destinationChanged = false;
        if (MOXNetioLocator_compare(&p.domainBroadcastLocator, &rw->domainBroadcastLocator) != 0) {
            if (isSet(rw->domainBroadcastDestination)) {
                removeDomainBroadcast(s, rw, worker);
                ++rw->domainBroadcastEpoch;
            }
            if (validLocator(p.domainBroadcastLocator)) {
                rw->transportPriority = p.parent.transportPriority;
                destinationChanged =
                    addDomainBroadcast(s, ro, rw, p.domainBroadcastLocator, worker);
                if (!destinationChanged && isSet(rw->domainBroadcastDestination)) {
                    return 0; // its message size could not be had
                }
            }
        }
        if (isSet(rw->domainBroadcastDestination) &&
            (destinationChanged || differs(rw->domainBroadcastPeriod, p.domainBroadcastPeriod))) {
            ++rw->domainBroadcastEpoch;
            if (runsEvents(p.domainBroadcastPeriod) &&
                !post(s, s->domainBroadcastListener, t, *writer, rw->domainBroadcastEpoch)) {
                return 0;
            }
        }
    }
    rw->domainBroadcastPeriod = p.domainBroadcastPeriod;
    if (periodic && differs(rw->livelinessPeriod, p.livelinessPeriod)) {
        ++rw->livelinessEpoch;
        if (runsEvents(p.livelinessPeriod) &&
            !post(s, s->livelinessListener, MOXNtpTime_sumI(t, p.livelinessPeriod), *writer,
                  rw->livelinessEpoch)) {
            return 0;
        }
    }
    rw->transportPriority = p.parent.transportPriority;
    rw->livelinessPeriod = p.livelinessPeriod;
    rw->broadcastPeriod = p.broadcastPeriod;
    return 1;
}

int destroyWriter(COMMENDWriterService *service, uint32_t objectId, REDAWorker *worker) {
    Service *s = self(service);
    if (service == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDFacade *f = s->parent.facade;
    SrCursor writers(s->writerCursor, kWriters, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &objectId)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kWriters);
        return 0;
    }
    const auto *ro = writers.readOnly<WriterRO>();
    auto *rw = ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    rw->sampleListener = nullptr;
    ++rw->livelinessEpoch;
    ++rw->broadcastEpoch;
    SrCursor readers(s->remoteReaderCursor, kReaders, true, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    while (gotoFirstReaderOf(readers.get(), objectId)) {
        auto *reader = readers.modify<ReaderRW>();
        if (reader == nullptr) {
            return 0;
        }
        releaseReader(s, rw, reader, worker);
        REDACursor_finishReadWriteArea(readers.get());
        if (!readers.remove()) {
            return 0;
        }
    }
    SrCursor groups(s->groupCursor, kGroups, true, kSubmodule, worker);
    if (!groups) {
        return 0;
    }
    while (gotoFirstGroupOf(groups.get(), objectId)) {
        const auto *key = groups.key<COMMENDWriterGroupKey>();
        if (key != nullptr) {
            f->removeDestination(f, nullptr, &key->destinationWR, worker);
        }
        if (!groups.remove()) {
            return 0;
        }
    }
    for (int32_t i = 0; i < ro->entryportCount; ++i) {
        f->removeEntryport(f, &ro->entryports[i], worker);
    }
    ++rw->domainBroadcastEpoch;
    removeDomainBroadcast(s, rw, worker);
    REDASkiplist_deleteDefaultAllocator(&rw->destinationNodeAllocator);
    MOXNetioSender_destroyDestinationGroup(f->sender, rw->destinationGroup);
    rw->destinationGroup = nullptr;
    WriterRO copy = *ro;
    REDACursor_finishReadWriteArea(writers.get());
    if (!writers.remove()) {
        return 0;
    }
    COMMENDLocalWriterRO_finalize(&copy.parent);
    return 1;
}

int destinationCompare(const void *a, const void *b) {
    return COMMENDAnonWriterServiceDestinationWR_compare(a, b);
}

bool isChannelWriter(uint32_t objectId) {
    return (objectId & ~0x40u) == 0x00010082u || objectId == 0x00020182u;
}

void warnNoLocators(const MIGRtpsGuid &guid) {
    COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &kFree,
                        "The %s with GUID 0x%08X,0x%08X,0x%08X:0x%08X has no addressable "
                        "locators.\nA locator is unreachable if its transport is not installed "
                        "and/or enabled in the local participant.\n",
                        "remote reader", guid.hostId, guid.appId, guid.instanceId, guid.objectId);
}

int assertRemoteReader(COMMENDWriterService *service, void *, const REDAWeakReference *writer,
                       const MIGRtpsGuid *readerGuid, const void *, const void *readerLocators,
                       REDAWorker *worker) {
    Service *s = self(service);
    COMMENDFacade *f = s->parent.facade;
    const auto *list = static_cast<const COMMENDAnonWriterServiceDestinationList *>(readerLocators);
    if (writer == nullptr || readerGuid == nullptr || list == nullptr || list->nodes == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor writers(s->writerCursor, kWriters, true, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const auto *key = writers.key<uint32_t>();
    const auto *ro = writers.readOnly<WriterRO>();
    SrCursor readers(s->remoteReaderCursor, kReaders, true, kSubmodule, worker);
    if (key == nullptr || ro == nullptr || !readers) {
        return 0;
    }
    auto *rw = writers.modify<WriterRW>();
    if (rw == nullptr || rw->sampleListener == nullptr) {
        return 0;
    }
    ReaderKey readerKey{*key, *readerGuid};
    int existed = 0;
    REDAWeakReference readerRef = kUnset;
    auto *reader = static_cast<ReaderRW *>(
        REDACursor_assertAndModifyReadWriteArea(readers.get(), nullptr, &existed, &readerRef,
                                                &readerKey, nullptr, ro->recordExclusiveArea));
    if (reader == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
        return 0;
    }
    if (!existed && !REDASkiplist_init(&reader->destinations, &rw->destinationNodeAllocator,
                                       destinationCompare, nullptr, 0, 0)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "skip list");
        return 0;
    }
    if (isChannelWriter(*key)) {
        rw->channelReader = readerRef;
    }
    int reachable = 1;
    // A change list holds the newest change first: its changes are applied
    // from the oldest, so that a destination that came and went since the
    // last push ends gone, and one that went and came back ends present.
    const REDAInlineList &nodes = list->nodes->parent;
    const bool oldestFirst = list->changesOnly != 0;
    for (REDAInlineListNode *n = oldestFirst ? nodes.tail : nodes.sentinel.next;
         n != nullptr && n != &nodes.sentinel; n = oldestFirst ? n->prev : n->next) {
        const MOXNetioLocator &locator = reinterpret_cast<MOXNetioLocatorInlineNode *>(n)->locator;
        const MOXNetioLocatorInfo info = infoOf(locator, rw->transportPriority, ro);
        if (list->changesOnly != 0 && locator.disabled != 0) {
            REDAWeakReference destination = kUnset;
            if (!MOXNetioSender_getWRFromLocatorInfo(f->sender, &destination, &info, worker)) {
                continue;
            }
            if (!isSet(destination)) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                    &MOX_LOG_FAILED_TO_GET_TEMPLATE, "destination WR is invalid");
                continue;
            }
            const DestinationWR probe{destination, 0, 0};
            REDASkiplistNode *found = nullptr;
            for (REDASkiplistNode *x = reader->destinations.head->forward[0]; x != nullptr;
                 x = x->forward[0]) {
                if (destinationCompare(x->userData, &probe) == 0) {
                    found = x;
                    break;
                }
            }
            if (found == nullptr) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                    &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                    "skiplist node already removed");
                continue;
            }
            DestinationWR *d = destinationOf(found);
            f->removeDestination(f, rw->destinationGroup, &d->destination, worker);
            if (--d->refCount == 0 &&
                COMMENDAnonWriterService_removeDestinationNode(
                    &reader->destinations, d, s->destinationPool, worker) == nullptr) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                    &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                    "anon writer destination node");
            }
            continue;
        }
        if (locator.disabled != 0) {
            continue;
        }
        int status = 0;
        DestinationWR *d = COMMENDAnonWriterService_addDestination(
            s, &status, &reachable, &info, rw, &reader->destinations, readerGuid, worker);
        if (d == nullptr && status != 2) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                "anon writer destination");
        } else if (d != nullptr && list->changesOnly == 0) {
            ++d->syncCount;
        }
    }
    if (list->changesOnly == 0) {
        REDASkiplistNode *node = reader->destinations.head->forward[0];
        while (node != nullptr) {
            DestinationWR *d = destinationOf(node);
            REDASkiplistNode *next = node->forward[0];
            for (int32_t release = d->refCount - d->syncCount; release > 0; --release) {
                f->removeDestination(f, rw->destinationGroup, &d->destination, worker);
                --d->refCount;
            }
            d->syncCount = 0;
            if (d->refCount == 0 &&
                COMMENDAnonWriterService_removeDestinationNode(
                    &reader->destinations, d, s->destinationPool, worker) == nullptr) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                    &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                    "anon writer destination node");
                return 0;
            }
            node = next;
        }
        if (list->nodes->parent.sentinel.next != nullptr && reader->destinations.count == 0) {
            warnNoLocators(*readerGuid);
        }
    }
    if (ro->parent.fragmentationEnabled != 0 &&
        !MOXNetioSender_queryLeastCommonCapability(rw->destinationGroup->sender,
                                                   &rw->groupMaxMessageSize, nullptr,
                                                   rw->destinationGroup, nullptr, 0, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "determine max message size");
        return 0;
    }
    return 1;
}

int removeRemoteReader(COMMENDWriterService *service, uint32_t objectId,
                       const MIGRtpsGuid *readerGuid, REDAWorker *worker) {
    Service *s = self(service);
    SrCursor writers(s->writerCursor, kWriters, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &objectId)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kWriters);
        return 0;
    }
    const auto *ro = writers.readOnly<WriterRO>();
    SrCursor readers(s->remoteReaderCursor, kReaders, true, kSubmodule, worker);
    if (ro == nullptr || !readers) {
        return 0;
    }
    const ReaderKey key{objectId, *readerGuid};
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &key)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kReaders);
        return 0;
    }
    auto *rw = writers.modify<WriterRW>();
    auto *reader = rw != nullptr ? readers.modify<ReaderRW>() : nullptr;
    if (reader == nullptr) {
        return 0;
    }
    rw->channelReader = kUnset;
    releaseReader(s, rw, reader, worker);
    REDACursor_finishReadWriteArea(readers.get());
    return readers.remove() ? 1 : 0;
}

// The worker's send timing record while statistics are on, else NULL;
// failed when it is on and the record cannot be had.
COMMENDWorkerStat *sendTiming(REDAWorker *worker, bool &failed) {
    failed = false;
    REDAObjectPerWorker *kind = pavo::loadAcquire(COMMEND_STAT_PER_WORKER);
    if (kind == nullptr || worker == nullptr ||
        !COMMENDLog_isEnabled(COMMEND_LOG_BIT_STATISTICS, kSubmodule)) {
        return nullptr;
    }
    auto *stat = static_cast<COMMENDWorkerStat *>(REDAWorker_assertObject(worker, kind));
    if (stat == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "workerStat");
        failed = true;
    }
    return stat;
}

int writeSample(COMMENDWriterService *service, const REDAWeakReference *writer, void *firstSnIn,
                void *firstVirtualSnIn, void *sampleIn, COMMENDWorkerStat *stat,
                REDAWorker *worker) {
    Service *s = self(service);
    COMMENDFacade *f = s->parent.facade;
    auto *ws = static_cast<COMMENDWriterSample *>(sampleIn);
    if (writer == nullptr || ws == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    MIGGeneratorSample &sample = ws->sample;
    const MIGRtpsGuid zero{};
    const bool directed = std::memcmp(&sample.directedReaderGuid, &zero, sizeof zero) != 0;
    const int listed = REDAInlineList_getSize(&sample.destinationList);
    // The remote reader table's area comes before the writer record's.
    SrCursor readers;
    if (directed || listed != 0) {
        readers = SrCursor(s->remoteReaderCursor, kReaders, true, kSubmodule, worker);
        if (!readers) {
            return 0;
        }
    }
    SrCursor writers(s->writerCursor, kWriters, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const auto *key = writers.key<uint32_t>();
    const auto *ro = writers.readOnly<WriterRO>();
    auto *rw = key != nullptr && ro != nullptr ? writers.modify<WriterRW>(true) : nullptr;
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kWriters);
        return 0;
    }
    if (rw->sampleListener == nullptr) {
        return 0;
    }
    if (snCompare(sample.sn, rw->lastSn) >= 0) {
        rw->lastSn = sample.sn;
    }
    rw->lastVirtualSn = rw->lastSn;
    const auto *firstSn = static_cast<const REDASequenceNumber *>(firstSnIn);
    const auto *firstVirtualSn = static_cast<const REDASequenceNumber *>(firstVirtualSnIn);
    if (firstSn != nullptr && snCompare(*firstSn, rw->firstSn) >= 0) {
        rw->firstSn = *firstSn;
    }
    if (firstVirtualSn != nullptr && snCompare(*firstVirtualSn, rw->firstVirtualSn) >= 0) {
        rw->firstVirtualSn = *firstVirtualSn;
    }
    int reason = 0;
    int fragment = 0;
    if (!COMMENDAnonWriterService_checkFragmentationSupport(f, &reason, &fragment, ws, ro, rw, 0,
                                                            worker)) {
        if (reason == 1) {
            return 1;
        }
        logFragmentationFailure(s, *key);
        return 0;
    }
    MIGGenerator *g = f->generator;
    bool extended = false;
    REDAWeakReference inPlace[kRoomInPlace];
    REDAWeakReference *array = inPlace;
    int count = 0;
    if (!directed && listed == 0) {
        if (!MIGGenerator_beginMessage(g, -1, rw->destinationGroup, nullptr, 0,
                                       rw->transportPriority, &rw->localWriter.securityProperty,
                                       worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            return 0;
        }
    } else {
        if (directed) {
            const ReaderKey readerKey{*key, sample.directedReaderGuid};
            if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerKey)) {
                COMMENDLog_debug(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kReaders);
                return 1;
            }
        } else if (!isSet(rw->channelReader) || !readers.gotoReference(rw->channelReader)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaders);
            return 0;
        }
        auto *reader = readers.modify<ReaderRW>(true);
        if (reader == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
            return 0;
        }
        const int room = listed > kRoomInPlace ? listed : kRoomInPlace;
        if (room > kRoomInPlace && !MOXOsapiHeap_allocateArray(&array, room, REDAWeakReference)) {
            return 0;
        }
        count = gatherDestinations(s, ro, rw, reader, sample, directed, array, room, worker);
        if (count == 0 && !directed && listsDomainBroadcast(rw, sample)) {
            array[0] = rw->domainBroadcastDestination;
            count = 1;
            extended = true;
        }
        if (count <= 0 ||
            !MIGGenerator_beginMessage(g, -1, nullptr, array, count, rw->transportPriority,
                                       &rw->localWriter.securityProperty, worker)) {
            if (count > 0) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            }
            if (array != inPlace) {
                MOXOsapiHeap_freeArray(array);
            }
            return count == 0 ? 1 : 0;
        }
    }
    int result = 1;
    if (!COMMENDAnonWriterService_addDataOrDataFrag(g, &sample.directedReaderGuid, *key, ws,
                                                    fragment, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "addDataOrDataFrag");
        result = 0;
    } else {
        if (stat != nullptr) {
            stat->timeSent = now(s);
        }
        if (!(extended ? MIGGenerator_finishExtMessage(g, worker)
                       : MIGGenerator_finishMessage(g, worker))) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
            result = 0;
        }
    }
    if (array != inPlace) {
        MOXOsapiHeap_freeArray(array);
    }
    return result;
}

int write(COMMENDWriterService *service, int32_t *, const REDAWeakReference *writer, void *firstSn,
          void *firstVirtualSn, void *sample, const void *, const void *, void **,
          REDAWorker *worker) {
    bool failed = false;
    COMMENDWorkerStat *stat = sendTiming(worker, failed);
    if (failed) {
        return 0;
    }
    if (stat != nullptr) {
        stat->timeSendEntered = now(self(service));
    }
    const int result = writeSample(service, writer, firstSn, firstVirtualSn, sample, stat, worker);
    if (result != 0 && stat != nullptr) {
        stat->timeSendExited = now(self(service));
    }
    return result;
}

int stateChanged(COMMENDWriterService *service, const REDAWeakReference *writer,
                 const void *firstSn, const void *lastSn, const void *firstVirtualSn,
                 const void *lastVirtualSn, REDAWorker *worker) {
    Service *s = self(service);
    SrCursor writers(s->writerCursor, kWriters, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    auto *rw = writers.modify<WriterRW>();
    if (rw == nullptr || rw->sampleListener == nullptr) {
        return 0;
    }
    auto sn = [](const void *p) { return *static_cast<const REDASequenceNumber *>(p); };
    rw->firstSn = sn(firstSn);
    rw->lastSn = sn(lastSn);
    rw->firstVirtualSn = sn(firstVirtualSn);
    rw->lastVirtualSn = sn(lastVirtualSn);
    return 1;
}

int assertLiveliness(COMMENDWriterService *service, const REDAWeakReference *writer,
                     REDAWorker *worker) {
    Service *s = self(service);
    SrCursor writers(s->writerCursor, kWriters, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const auto *key = writers.key<uint32_t>();
    const auto *ro = writers.readOnly<WriterRO>();
    auto *rw = key != nullptr && ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    if (ro->entryportMode != 0 || ro->passive != 0) {
        return 1;
    }
    if (rw->sampleListener == nullptr) {
        return 0;
    }
    return heartbeat(s, rw, *key, 6, worker) ? 1 : 0;
}

} // namespace

extern "C" {

void COMMENDAnonWriterServiceWriterProperty_setDefault(
    struct COMMENDAnonWriterServiceWriterProperty *property) {
    std::memset(property, 0, sizeof *property);
    for (MOXNetioLocator &l : property->parent.unicastLocators) {
        MOXNetioLocator_initialize(&l);
    }
    for (MOXNetioLocator &l : property->entryportLocators) {
        MOXNetioLocator_initialize(&l);
    }
    property->livelinessPeriod = kInfinite;
    property->periodicData = 1;
    property->broadcastPeriod = MOXNtpTime{30, 0};
    MOXNetioLocator_initialize(&property->domainBroadcastLocator);
}

int COMMENDAnonWriterServiceDestinationWR_compare(const void *left, const void *right) {
    return REDAWeakReference_compare(&static_cast<const DestinationWR *>(left)->destination,
                                     &static_cast<const DestinationWR *>(right)->destination);
}

int COMMENDAnonWriterServiceWriterRO_compare(const void *left, const void *right) {
    const auto *a = static_cast<const WriterRO *>(left);
    const auto *b = static_cast<const WriterRO *>(right);
    if (int c = COMMENDLocalWriterRO_compare(&a->parent, &b->parent); c != 0) {
        return c;
    }
    if (a->periodicData != b->periodicData) {
        return a->periodicData - b->periodicData;
    }
    if (a->entryportMode != b->entryportMode) {
        return a->entryportMode - b->entryportMode;
    }
    if (a->passive != b->passive) {
        return a->passive - b->passive;
    }
    if (a->entryportCount != b->entryportCount) {
        return a->entryportCount < b->entryportCount ? -1 : 1;
    }
    for (int32_t i = 0; i < a->entryportCount && i < COMMEND_ANONW_ENTRYPORT_MAX; ++i) {
        if (int c = REDAWeakReference_compare(&a->entryports[i], &b->entryports[i]); c != 0) {
            return c;
        }
    }
    return 0;
}

struct COMMENDWriterService *
COMMENDAnonWriterService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                             const struct COMMENDAnonWriterServiceProperty *property,
                             struct REDAExclusiveArea *tableArea, struct REDAWorker *worker) {
    if (database == nullptr || facade == nullptr || property == nullptr || tableArea == nullptr ||
        worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Service *s = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&s, Service)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                             static_cast<unsigned>(sizeof(Service)));
        return nullptr;
    }
    COMMENDWriterService &p = s->parent;
    p.database = database;
    p.facade = facade;
    p.getReadersLowestUnackedSn = nullptr;
    p.createWriter = createWriter;
    p.setWriterProperty = setWriterProperty;
    p.destroyWriter = destroyWriter;
    p.assertRemoteReader = assertRemoteReader;
    p.removeRemoteReader = removeRemoteReader;
    p.write = write;
    p.stateChanged = stateChanged;
    p.assertLiveliness = assertLiveliness;
    p.shutdown = COMMENDAnonWriterService_shutdown;
    p.deleteService = COMMENDAnonWriterService_delete;
    for (REDAWeakReference &t : s->tables) {
        t = kUnset;
    }
    s->livelinessListener = {{COMMENDAnonWriterService_onLivelinessEvent}, s};
    s->broadcastListener = {{COMMENDAnonWriterService_onBroadcastEvent}, s};
    s->domainBroadcastListener = {{COMMENDAnonWriterService_onDomainBroadcastEvent}, s};
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = REDAFastBufferPoolGrowthProperty{2, -1, -1};
    s->destinationPool = REDAFastBufferPool_newWithParams(
        sizeof(DestinationWR), alignof(DestinationWR), nullptr, nullptr, nullptr, nullptr, &pool,
        "COMMENDAnonWriterServiceDestinationWR", 0);
    bool ok = s->destinationPool != nullptr;
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "destination pool");
    }
    ok = ok && createTables(s, *property, tableArea, worker);
    if (ok) {
        s->writerCursor = REDADatabase_createCursorPerWorker(database, &s->tables[0]);
        s->groupCursor = REDADatabase_createCursorPerWorker(database, &s->tables[2]);
        s->remoteReaderCursor = REDADatabase_createCursorPerWorker(database, &s->tables[1]);
        ok = s->writerCursor != nullptr && s->groupCursor != nullptr &&
             s->remoteReaderCursor != nullptr;
        if (!ok) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        }
    }
    if (!ok) {
        COMMENDAnonWriterService_shutdown(&s->parent, worker);
        COMMENDAnonWriterService_delete(&s->parent, worker);
        return nullptr;
    }
    return &s->parent;
}

void COMMENDAnonWriterService_shutdown(struct COMMENDWriterService *service,
                                       struct REDAWorker *worker) {
    Service *s = self(service);
    if (s == nullptr || s->parent.database == nullptr) {
        return;
    }
    // Writer, group, remote reader: every table locked before any goes.
    const char *names[] = {kWriters, kGroups, kReaders};
    REDACursorPerWorker *cursors[] = {s->writerCursor, s->groupCursor, s->remoteReaderCursor};
    const int tables[] = {0, 2, 1};
    SrCursor held[3];
    for (int i = 0; i < 3; ++i) {
        if (cursors[i] == nullptr) {
            continue;
        }
        held[i] = SrCursor(cursors[i], names[i], true, kSubmodule, worker);
        if (!held[i]) {
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const bool removed = held[i]
                                 ? REDACursor_removeTable(held[i].get(), nullptr, nullptr) != 0
                                 : !isSet(s->tables[tables[i]]) ||
                                       REDADatabase_removeTable(s->parent.database,
                                                                &s->tables[tables[i]], worker) != 0;
        if (!removed) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, names[i]);
        }
    }
}

void COMMENDAnonWriterService_delete(struct COMMENDWriterService *service,
                                     struct REDAWorker *worker) {
    Service *s = self(service);
    if (s == nullptr) {
        return;
    }
    if (s->parent.database != nullptr) {
        for (REDACursorPerWorker *c : {s->writerCursor, s->groupCursor, s->remoteReaderCursor}) {
            if (c != nullptr) {
                REDADatabase_destroyCursorPerWorker(s->parent.database, c, worker);
            }
        }
    }
    if (s->destinationPool != nullptr) {
        REDAFastBufferPool_delete(s->destinationPool);
    }
    MOXOsapiHeap_freeStructure(s);
}

int COMMENDAnonWriterService_getDestinationCount(struct COMMENDWriterService *service,
                                                 uint32_t writerObjectId,
                                                 struct REDAWorker *worker) {
    Service *s = self(service);
    SrCursor writers(s->writerCursor, kWriters, false, kSubmodule, worker);
    if (!writers) {
        return -1;
    }
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &writerObjectId)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "anonw wr");
        return -1;
    }
    auto *rw = writers.modify<WriterRW>(true);
    if (rw == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "writer rw");
        return -1;
    }
    return rw->destinationGroup != nullptr ? REDAInlineList_getSize(&rw->destinationGroup->list)
                                           : 0;
}

struct COMMENDAnonWriterServiceDestinationWR *COMMENDAnonWriterService_addDestination(
    struct COMMENDAnonWriterService *service, int *status, int *reachable,
    const struct MOXNetioLocatorInfo *locatorInfo, struct COMMENDAnonWriterServiceWriterRW *writer,
    struct REDASkiplist *destinations, const struct MIGRtpsGuid *readerGuid,
    struct REDAWorker *worker) {
    COMMENDFacade *f = service->parent.facade;
    if (status != nullptr) {
        *status = 0;
    }
    auto *d = static_cast<DestinationWR *>(REDAFastBufferPool_getBufferWithSize(
        service->destinationPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (d == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "COMMENDAnonWriterServiceDestinationWR");
        return nullptr;
    }
    d->refCount = 1;
    d->syncCount = 0;
    d->destination = kUnset;
    if (!MOXNetioSender_addDestination(f->sender, nullptr, nullptr, nullptr, 0, &d->destination,
                                       writer->destinationGroup, locatorInfo, 1, worker)) {
        if (!MOXNetioConfigurator_isShmemTransport(f->configurator, locatorInfo->locator.kind)) {
            if (reachable != nullptr && *reachable == 1) {
                COMMENDLog_template(
                    MOX_LOG_BIT_LOCAL, kSubmodule, &kFree,
                    "Discovered %s with GUID 0x%08X,0x%08X,0x%08X:0x%08X using a non-addressable "
                    "locator.\nThis occurs if the transport for the non-addressable locator is not "
                    "installed and/or enabled in the local participant.\n",
                    "remote reader", readerGuid->hostId, readerGuid->appId, readerGuid->instanceId,
                    readerGuid->objectId);
            }
            if (COMMENDLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
                MOXNetioLocatorInfo_print(locatorInfo, "can't reach", 0);
            }
            if (reachable != nullptr) {
                *reachable = 0;
            }
        }
        REDAFastBufferPool_returnBuffer(service->destinationPool, d);
        if (status != nullptr) {
            *status = 2;
        }
        return nullptr;
    }
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(destinations, &existed, d, 0, 0);
    if (node == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                            "skiplist node");
        f->removeDestination(f, writer->destinationGroup, &d->destination, worker);
        REDAFastBufferPool_returnBuffer(service->destinationPool, d);
        return nullptr;
    }
    if (existed) {
        REDAFastBufferPool_returnBuffer(service->destinationPool, d);
        d = destinationOf(node);
        ++d->refCount;
    }
    return d;
}

struct REDASkiplistNode *COMMENDAnonWriterService_removeDestinationNode(
    struct REDASkiplist *destinations, struct COMMENDAnonWriterServiceDestinationWR *node,
    struct REDAFastBufferPool *pool, struct REDAWorker *) {
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(destinations, node);
    if (removed == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                            "anon writer destination node, not in list");
        return nullptr;
    }
    REDASkiplistNode *next = removed->forward[0];
    DestinationWR *d = destinationOf(removed);
    REDASkiplist_deleteNode(destinations, removed);
    REDAFastBufferPool_returnBuffer(pool, d);
    // The walk goes on from the successor; the head when the list ends here.
    return next != nullptr ? next : destinations->head;
}

int COMMENDAnonWriterService_checkFragmentationSupport(
    struct COMMENDFacade *facade, int *reason, int *fragment, struct COMMENDWriterSample *sample,
    const struct COMMENDAnonWriterServiceWriterRO *ro, struct COMMENDAnonWriterServiceWriterRW *rw,
    int useDomainBroadcast, struct REDAWorker *worker) {
    *reason = 0;
    *fragment = 0;
    if (ro->parent.fragmentationEnabled == 0) {
        return 1;
    }
    const int32_t size =
        useDomainBroadcast ? rw->domainBroadcastMaxMessageSize : rw->groupMaxMessageSize;
    if (size == 0) {
        COMMENDLog_debug(kSubmodule, &MOX_LOG_ANY_s, "no remote readers asserted");
        *reason = 1;
        return 0;
    }
    if (!COMMENDFacade_canSampleBeSent(facade, fragment, sample, 0, &ro->parent, &rw->localWriter,
                                       static_cast<uint32_t>(size), 0, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "sample cannot be sent");
        return 0;
    }
    return 1;
}

int COMMENDAnonWriterService_addDataOrDataFrag(struct MIGGenerator *generator,
                                               const struct MIGRtpsGuid *readerGuid,
                                               uint32_t writerObjectId,
                                               struct COMMENDWriterSample *sample, int fragment,
                                               struct REDAWorker *worker) {
    MIGGeneratorSample &s = sample->sample;
    if (fragment == 0) {
        if (!MIGGenerator_addData(generator, nullptr, readerGuid, writerObjectId, nullptr, &s, 0,
                                  worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "DATA");
            return 0;
        }
        return 1;
    }
    // The fragment size the send decision chose is the one the generator cuts by.
    if (sample->fragmentDataSize != 0) {
        s.fragmentSize = sample->fragmentDataSize;
    }
    const uint32_t fragmentSize = s.fragmentSize;
    const int64_t length = s.serializedData != nullptr ? s.serializedData[0].buffer.length : 0;
    if (fragmentSize == 0 || length <= 0) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "DATA_FRAG");
        return 0;
    }
    const int count = static_cast<int>((length + fragmentSize - 1) / fragmentSize);
    for (int number = 1; number <= count;) {
        int32_t added = 0;
        if (!MIGGenerator_addDataFragEx(generator, nullptr, readerGuid, writerObjectId, nullptr, &s,
                                        count + 1 - number, number, &added, 0, 0, 0, worker) ||
            added <= 0) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "DATA_FRAG");
            return 0;
        }
        number += added;
    }
    return 1;
}

int COMMENDAnonWriterService_onBroadcastEvent(const struct MOXEventListener *listener,
                                              struct MOXNtpTime *newTime,
                                              struct MOXNtpTime *newSnooze,
                                              const struct MOXNtpTime *now,
                                              const struct MOXNtpTime *, const struct MOXNtpTime *,
                                              void *storage, struct REDAWorker *worker) {
    Service *s = serviceOf(listener);
    EventWriter w;
    if (!openEventWriter(s, storage, w, worker) || w.rw->sampleListener == nullptr) {
        return 0;
    }
    WriterRW *rw = w.rw;
    if (rw->destinationGroup != nullptr &&
        REDAInlineList_getSize(&rw->destinationGroup->list) != 0) {
        if (w.ro->periodicData != 0) {
            if (!sendNewest(s, w, false, worker)) {
                return 0;
            }
        } else {
            COMMENDLog_debug(kSubmodule, &MOX_LOG_ANY_s, "writing periodic heartbeat");
            if (!heartbeat(s, rw, w.objectId, 2, worker)) {
                return 0;
            }
        }
    }
    return reschedule(storage, rw->broadcastEpoch, rw->broadcastPeriod, now, newTime, newSnooze);
}

int COMMENDAnonWriterService_onDomainBroadcastEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    Service *s = serviceOf(listener);
    EventWriter w;
    if (!openEventWriter(s, storage, w, worker) || w.rw->sampleListener == nullptr) {
        return 0;
    }
    WriterRW *rw = w.rw;
    if (isSet(rw->domainBroadcastDestination) && !sendNewest(s, w, true, worker)) {
        return 0;
    }
    return reschedule(storage, rw->domainBroadcastEpoch, rw->domainBroadcastPeriod, now, newTime,
                      newSnooze);
}

int COMMENDAnonWriterService_onLivelinessEvent(const struct MOXEventListener *listener,
                                               struct MOXNtpTime *newTime,
                                               struct MOXNtpTime *newSnooze,
                                               const struct MOXNtpTime *now,
                                               const struct MOXNtpTime *, const struct MOXNtpTime *,
                                               void *storage, struct REDAWorker *worker) {
    Service *s = serviceOf(listener);
    EventWriter w;
    if (!openEventWriter(s, storage, w, worker) || w.rw->sampleListener == nullptr) {
        return 0;
    }
    if (!heartbeat(s, w.rw, w.objectId, 6, worker)) {
        return 0;
    }
    return reschedule(storage, w.rw->livelinessEpoch, w.rw->livelinessPeriod, now, newTime,
                      newSnooze);
}

} // extern "C"

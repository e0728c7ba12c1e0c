// The reliable writer service over datagrams from two matched remote
// readers. Each input starts with a new writer whose history holds samples
// 1 to 8 (written, so pushed once), matched with two volatile readers. The
// input's first byte picks the writer's kind (modulo 3: plain, batching,
// sessions), so that ACK_BATCH and ACK_SESSION reach it, and its bit 4
// makes the second reader another product's, read through the plain forms
// (HEARTBEAT and DATA where a session writer sends others the session
// ones); then comes a list
// of records {kind, flags, length (16-bit little-endian), bytes}: kinds 0
// to 4 (bits 0-4) add an ACKNACK, ACK_BATCH, ACK_SESSION, NACK_FRAG or
// APP_ACK from reader (bit 6 clear: the first, set: the second). The
// record's bytes are the choices of a well-formed body (rtpsRecords.h);
// with bit 5 set they are the body after the entity ids as they come. A
// kind with bit 7 set sends the datagram (header and INFO_DST first)
// through the participant's interpreter; kind 0x7F moves the mock clock by
// flags x 10 ms and fires the due events.
//
// Three more kinds act on the writer (the corpus before them used none):
// 0x7E writes the next sample (9 to 16), by the flags' bits 0-1 to every
// reader (0), directed at the reader of bit 2 (1), through the reader
// lists (2: bits 2-4 list the readers 0x107, 0x207 and 0x307, bit 5 in the
// second list) or directed at an unknown reader (3), with bits 6-7 the
// drops of the filters of index 0 and 1; 0x7D changes the acknowledgement
// waiters (bit 0 one more, bit 1 one fewer, neither a query alone) and
// checks the answer; 0x7C removes the reader of flags % 3 when matched, else
// matches it again (0x307 at first unmatched): on the shared unicast port
// unless bit 2 (its own), also on a shared multicast address with bit 3,
// with the filter of its index with bit 4, volatile with bit 5 and another
// product's with bit 6.
//
// With bit 5 of the first byte the writer is asynchronous: it sends through
// a passive job dispatcher thread and token bucket (one byte a token, no
// cap), and its samples are cut into fragments of 16 octets, so that a
// NACK_FRAG is answered with repair fragments. Kind 0x7B runs one period of
// the bucket and then the thread's agents (the corpus before it used none).
//
// Invariants: the first unacknowledged number the writer reports, and the
// lowest one an acknowledgement waiter is given, never pass its last
// number + 1; a volatile reader's position (its lowest unacknowledged
// number) never goes back while it stays matched, whatever it NACKs below
// it, but for one step: an asynchronous writer's samples queued when the
// reader matched go out to the locators it shares with the other readers in
// the next period, and it then owes them, from no lower than the first of
// them (so too a first reader that acknowledges the writer's first samples
// before they go out); no sample loan is outstanding once an input is over;
// the events posted stay bounded. A batching writer's history lends batches of one
// sample, each with its sample info. The writer's messages go to a
// loopback port, so the target runs in an isolated network namespace
// (scripts/fuzz-smoke).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "clock/clock_clock.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_listener.h"
#include "commend/commend_passiveFacade.h"
#include "commend/commend_srWriterService.h"
#include "event/event_jobDispatcher.h"
#include "log/log_mask.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "netio/netio_configurator.h"
#include "plainSchedule.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_worker.h"
#include "rtpsRecords.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

namespace {

constexpr uint32_t kWriter = 0x00000102;
constexpr uint32_t kReaders[3] = {0x00000107, 0x00000207, 0x00000307};
constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};
constexpr uint32_t kLocal[3] = {0x0A0B0C01, 2, 3};
constexpr uint8_t kTick = 0x7F;
constexpr uint8_t kWrite = 0x7E;
constexpr uint8_t kWait = 0x7D;
constexpr uint8_t kMatch = 0x7C;
constexpr uint8_t kPeriod = 0x7B;
constexpr uint8_t kAsynchronous = 0x20; // in the first byte
constexpr uint32_t kFragmentSize = 16;
constexpr uint32_t kSamples = 8;   // written when the writer is made
constexpr uint32_t kCapacity = 16; // the most the history holds
constexpr size_t kPayload = 64;

void check(bool ok) {
    if (!ok) {
        abort();
    }
}

// The writer's history: samples 1..kCapacity, lent on request once written.
struct History {
    COMMENDWriterSample samples[kCapacity]{};
    MIGGeneratorSerializedData data[kCapacity]{};
    char payload[kCapacity][kPayload]{};
    // A batching writer's samples are batches of one, as the history hands
    // them out: with the sample info (flags, octets to inline QoS, length)
    // of the batch's one sample.
    char sampleInfo[kCapacity][8]{};
    int loans = 0;
    uint32_t lastSn = 0;
    REDAInlineList emptyList{};
    MIGRtpsWriterInfoList infoList{};
    volatile uint32_t sink = 0;

    void reset() {
        for (uint32_t i = 0; i < kCapacity; ++i) {
            MIGGeneratorSample &s = samples[i].sample;
            memset(&samples[i], 0, sizeof samples[i]);
            s.sn = REDASequenceNumber{0, i + 1};
            s.virtualSn = s.sn;
            s.flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D;
            REDAInlineList_initialize(&s.destinationList);
            payload[i][0] = 0;
            payload[i][1] = 1;
            memset(payload[i] + 2, static_cast<int>('a' + i), kPayload - 2);
            data[i].encapsulationId = 1;
            data[i].buffer = REDABuffer{static_cast<int32_t>(kPayload), payload[i]};
            s.serializedData = &data[i];
        }
        loans = 0;
        lastSn = 0;
    }
};
History g_history;

int onDataRequest(COMMENDWriterSampleListener *, MIGGeneratorSample **sample, int *found,
                  const REDASequenceNumber *, REDASequenceNumber *candidate,
                  const REDASequenceNumber *, const REDASequenceNumber *, int, const void *,
                  REDASequenceNumber *requested, const void *, int32_t, COMMENDFilterStatus *status,
                  const MOXNtpTime *, const MIGRtpsGuid *, REDAWorker *) {
    *found = 0;
    *sample = nullptr;
    if (status != nullptr) {
        status->droppedMask = 0;
        status->invalidMask = 1;
    }
    const REDASequenceNumber r = *requested;
    // Sample 3 is gone from the history: a GAP is due for it.
    if (r.high != 0 || r.low == 0 || r.low > g_history.lastSn || r.low == 3) {
        candidate->high = r.high;
        candidate->low = r.low + 1;
        return 1;
    }
    candidate->high = 0;
    candidate->low = r.low + 1;
    *sample = &g_history.samples[r.low - 1].sample;
    *found = 1;
    ++g_history.loans;
    return 1;
}
void onLoanFinish(COMMENDWriterSampleListener *, MIGGeneratorSample *, const void *, REDAWorker *) {
    --g_history.loans;
}
int onFirstUnacked(COMMENDWriterSampleListener *, const REDASequenceNumber *, const void *,
                   const MIGRtpsGuid *, int, const REDASequenceNumber *sn, REDAWorker *) {
    check(sn->high == 0 && sn->low <= g_history.lastSn + 1);
    return 1;
}
int onSerialize(COMMENDWriterSampleListener *, const void *, MIGGeneratorSample *s, int16_t,
                REDAWorker *) {
    const uint32_t i = s->sn.low - 1;
    check(i < kCapacity);
    g_history.data[i].buffer = REDABuffer{static_cast<int32_t>(kPayload), g_history.payload[i]};
    return 1;
}
int onReturnBuffer(COMMENDWriterSampleListener *, const void *, MIGGeneratorSample *, int16_t,
                   REDAWorker *) {
    return 1;
}
int onInfoList(COMMENDWriterSampleListener *, const void *, MIGRtpsWriterInfoList **list,
               REDAWorker *) {
    REDAInlineList_initialize(&g_history.emptyList);
    MIGRtpsWriterInfoList_initFromInlineList(&g_history.infoList, &g_history.emptyList);
    *list = &g_history.infoList;
    return 1;
}
void onWindow(COMMENDWriterSampleListener *, const void *, int32_t *, int32_t window,
              REDAWorker *) {
    g_history.sink = g_history.sink + static_cast<uint32_t>(window);
}
int onAppAck(COMMENDWriterSampleListener *, const void *, const MIGRtpsAppAck *ack,
             const MIGRtpsGuid *, const MIGRtpsGuid *, const MOXNtpTime *, REDAWorker *) {
    g_history.sink = g_history.sink + static_cast<uint32_t>(ack->virtualWriterCount);
    return 1;
}
// What the acknowledgement waiters are told.
void onAcknowledged(COMMENDWriterSampleListener *, const void *, const REDASequenceNumber *lowest,
                    REDAWorker *) {
    check(lowest->high == 0 && lowest->low <= g_history.lastSn + 1);
}
int onActive(COMMENDWriterActivityListener *, const void *, REDAWorker *) {
    return 1;
}
// Every other answer waits for the send-data event.
unsigned g_stateRequests = 0;
int onStateRequest(COMMENDWriterActivityListener *, MOXNtpTime *fire, MOXNtpTime *snooze,
                   const MOXNtpTime *now, const void *, REDAWorker *) {
    if (++g_stateRequests % 2 == 0) {
        return 0;
    }
    *fire = MOXNtpTime_sumI(*now, MOXNtpTime{0, 0x10000000u});
    *snooze = MOXNtpTime{0, 0};
    return 1;
}

struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    MOXMockClock *clock = nullptr;
    MOXNetioConfigurator *configurator = nullptr;
    MOXNetioConfiguratorStoppedListener stopped{};
    PAVO_Transport_Plugin *plugin = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDWriterService *service = nullptr;
    REDAExclusiveArea *writerArea = nullptr;
    COMMENDWriterSampleListener sample{};
    COMMENDWriterActivityListener activity{};
    COMMENDTransportEncapsulationInfo encapsulation{nullptr, 1, {1, 0, 0, 0}};
    COMMENDSrWriterServiceReliableWriterProperty property{};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    bool hasWriter = false;
    REDAWeakReference readers[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                    REDA_WEAK_REFERENCE_INVALID};
    bool matched[3] = {false, false, false};
    int32_t waiters = 0;
    REDAFastBufferPool *inlineQosPool = nullptr;
    MOXEventJobDispatcherTokenBucket *bucket = nullptr;
    MOXEventJobDispatcherThread *thread = nullptr;
};

REDAExclusiveArea *area(World *w, int level, const char *name) {
    REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(w->factory, level, name);
    check(a != nullptr);
    return a;
}

MOXNetioLocator loopback(uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    l.address.network_ordered_value[12] = 127;
    l.address.network_ordered_value[15] = 1;
    l.port = port;
    return l;
}

World *makeWorld() {
    auto *w = new World();
    COMMENDLog_setBitmaps(0, 0);
    MIGLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    w->factory = REDAWorkerFactory_new(256);
    w->worker = REDAWorkerFactory_createWorker(w->factory, "fuzz");
    w->database = REDADatabase_new(w->factory, area(w, 100, "db"), nullptr, w->worker);
    const MOXMockClockProperty clock{1, MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM};
    w->clock = MOXMockClock_new(&clock);
    const MOXNtpTime start{1000, 0};
    check(w->database != nullptr && w->clock != nullptr && MOXMockClock_setTime(w->clock, &start));
    w->stopped.onStopped = [](MOXNetioConfigurator *, void *, REDAWorker *) {};
    w->configurator = MOXNetioConfigurator_new(nullptr, w->database, area(w, 40, "configurator"),
                                               &w->stopped, w->worker);
    PAVO_Transport_UDP_Property udp = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    udp.disable_interface_tracking = 1;
    udp.send_ping = 0;
    w->plugin = PAVO_Transport_UDPv4_newI(&udp, nullptr, nullptr, nullptr);
    MOXNetioAliasList aliases{};
    strcpy(aliases.value, "udpv4");
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    const PAVO_Transport_Address_t network{};
    check(w->configurator != nullptr && w->plugin != nullptr &&
          MOXNetioConfigurator_installTransportPlugin(w->configurator, &handle, w->plugin, &aliases,
                                                      &network, w->worker) &&
          MOXNetioConfigurator_addDestinationRoute(w->configurator, 0, nullptr, &handle, nullptr,
                                                   w->worker));
    COMMENDActiveFacadeProperty property;
    COMMENDActiveFacadeProperty_setDefault(&property);
    memcpy(property.guidPrefix, kLocal, sizeof kLocal);
    w->facade =
        COMMENDPassiveFacade_new(w->factory, w->database, area(w, 36, "participant"),
                                 &w->clock->parent, nullptr, &property, w->configurator, w->worker);
    check(w->facade != nullptr);
    COMMENDWriterServiceTableProperty tables{};
    for (COMMENDTableProperty *t :
         {&tables.writerTable, &tables.remoteReaderTable, &tables.groupTable}) {
        *t = COMMENDTableProperty{{16, -1, -1}, 1};
    }
    tables.destinationArraySize = 16;
    w->service = COMMENDSrWriterService_new(w->database, &w->facade->parent, &tables,
                                            area(w, 30, "pubsub"), w->worker);
    check(w->service != nullptr);
    w->writerArea = area(w, 34, "writer");

    w->sample.onDataRequest = onDataRequest;
    w->sample.onDataLoanFinish = onLoanFinish;
    w->sample.onFirstUnackedSnChange = onFirstUnacked;
    w->sample.onSerializeSample = onSerialize;
    w->sample.onReturnSerializationBuffer = onReturnBuffer;
    w->sample.onWriterInfoListRequest = onInfoList;
    w->sample.onSendWindowChange = onWindow;
    w->sample.onAppAck = onAppAck;
    w->sample.onReadersAcknowledged = onAcknowledged;
    w->activity.onRemoteReaderActive = onActive;
    w->activity.onRemoteReaderInactive = onActive;
    w->activity.onStateRequest = onStateRequest;

    COMMENDSrWriterServiceReliableWriterProperty &p = w->property;
    COMMENDSrWriterServiceReliableWriterProperty_setDefault(&p);
    p.parent.unicastLocatorCount = 1;
    p.parent.unicastLocators[0] = loopback(7997);
    w->encapsulation.transport = w->plugin;
    p.parent.transportEncapsulationCount = 1;
    p.parent.transportEncapsulations = &w->encapsulation;
    p.heartbeatPeriod = MOXNtpTime{0, 0x40000000u};
    p.fastHeartbeatPeriod = p.heartbeatPeriod;
    p.lateJoinerHeartbeatPeriod = p.heartbeatPeriod;
    p.maxHeartbeatRetries = 4;
    p.nackSuppressionDuration = MOXNtpTime{0, 0x01000000u};
    p.minSendWindowSize = 4;
    p.maxSendWindowSize = 16;
    p.samplesPerPiggybackHeartbeat = 2;
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    w->inlineQosPool = REDAFastBufferPool_newWithParams(256, 8, nullptr, nullptr, nullptr, nullptr,
                                                        &pool, "inline QoS", 0);
    check(w->inlineQosPool != nullptr);
    // The asynchronous writers' bucket and thread, both passive: the input
    // runs their periods.
    MOXEventJobDispatcher *d = w->facade->parent.jobDispatcher;
    check(d != nullptr);
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {1};
    const MOXEventJobDispatcherTokenBucketProperty bucket{1, 1, -1, -1, -1, {1, 0}};
    w->bucket = MOXEventJobDispatcher_assertTokenBucket(d, nullptr, nullptr, nullptr, nullptr,
                                                        attribute, &bucket);
    MOXEventJobDispatcherThreadProperty thread{};
    thread.isPassive = 1;
    w->thread = MOXEventJobDispatcher_assertThread(d, attribute, w->writerArea, &thread);
    check(w->bucket != nullptr && w->thread != nullptr);
    return w;
}

// The first sample an asynchronous writer has written and not yet sent
// (0: none); a period sends every queued sample (the bucket has no cap).
uint32_t g_firstQueued = 0;

// One period of the asynchronous writers' bucket, then the thread's agents.
void runPeriod(World *w) {
    MOXEventJobDispatcher *d = w->facade->parent.jobDispatcher;
    (void)MOXEventJobDispatcher_addTokens(d, w->bucket);
    (void)MOXEventJobDispatcher_executeThreadAgents(d, w->thread, w->worker);
    g_firstQueued = 0;
}

// The writer's answer to an acknowledgement waiter, which change takes
// the waiters by.
void askAcknowledged(World *w, int32_t change) {
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(w->service);
    REDASequenceNumber lowest{};
    REDASequenceNumber last{};
    if (COMMENDSrWriterService_getReadersLowestUnackedSn(srw, &lowest, &last, change, &w->writer,
                                                         w->worker) == 1) {
        w->waiters += change;
        check(lowest.high == 0 && lowest.low <= g_history.lastSn + 1);
        check(last.high == 0 && last.low <= g_history.lastSn);
    }
}

void dropWriter(World *w) {
    if (w->hasWriter && w->waiters != 0) {
        askAcknowledged(w, -w->waiters);
        w->waiters = 0;
    }
    if (w->hasWriter) {
        // An asynchronous writer's queued jobs go out before it does.
        for (int i = 0; i < 4; ++i) {
            runPeriod(w);
        }
        (void)w->service->destroyWriter(w->service, kWriter, w->worker);
        w->hasWriter = false;
    }
    // The inline QoS the writes took goes back with the history.
    for (COMMENDWriterSample &s : g_history.samples) {
        if (s.sample.inlineQos.pointer != nullptr && s.sample.inlineQosPool != nullptr) {
            REDAFastBufferPool_returnBuffer(
                static_cast<REDAFastBufferPool *>(s.sample.inlineQosPool),
                s.sample.inlineQos.pointer);
            s.sample.inlineQos = REDABuffer{0, nullptr};
        }
    }
    check(MOXMockClock_advanceSeconds(w->clock, 60) != 0);
    (void)COMMENDPassiveFacade_fireEvent(w->facade, w->worker);
    check(REDADatabase_cleanup(w->database, nullptr, w->worker) != 0);
}

// A volatile reader's position, checked after every datagram and event:
// kept per reader from its match on (-1: not volatile or not matched).
int64_t g_volatilePosition[3] = {-1, -1, -1};
// How far back the next period may take a volatile reader: an asynchronous
// writer's samples queued before the reader matched go out to the locators
// it shares with the other readers, and the reader then owes them from the
// first one sent (-1: not at all).
int64_t g_volatileFloor[3] = {-1, -1, -1};

// Reader i's lowest unacknowledged number off its record; -1 without one.
int64_t positionOf(World *w, uint32_t i) {
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(w->service);
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(srw->remoteReaderCursor, &c, nullptr,
                                                     w->worker)) {
        return -1;
    }
    const COMMENDSrWriterServiceRemoteReaderKey key{
        kWriter, MIGRtpsGuid{kPrefix[0], kPrefix[1], kPrefix[2], kReaders[i]}};
    int64_t position = -1;
    if (REDACursor_gotoKeyEqual(c, nullptr, &key) != 0) {
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) {
            position =
                (static_cast<int64_t>(rw->lowestUnackedSn.high) << 32) | rw->lowestUnackedSn.low;
            REDACursor_finishReadWriteArea(c);
        }
    }
    REDACursor_finish(c);
    return position;
}

void checkVolatilePositions(World *w, bool afterPeriod = false) {
    for (uint32_t i = 0; i < 3; ++i) {
        if (g_volatilePosition[i] < 0 || !w->matched[i]) {
            continue;
        }
        const int64_t now = positionOf(w, i);
        const int64_t floor =
            afterPeriod && g_volatileFloor[i] >= 0 ? g_volatileFloor[i] : g_volatilePosition[i];
        check(now >= (floor < g_volatilePosition[i] ? floor : g_volatilePosition[i]));
        g_volatilePosition[i] = now;
        if (afterPeriod) {
            g_volatileFloor[i] = -1;
        }
    }
}

// Matches reader i (its GUID kReaders[i]) with the writer; the reader match
// flags of kMatch choose its locators and kind.
void matchReader(World *w, uint32_t i, uint8_t flags) {
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(w->service);
    COMMENDRemoteReaderProperty r{};
    MOXNetioLocator l = loopback((flags & 0x04) != 0 ? 7999 + i : 7998);
    l.encapsulationCount = 1;
    l.encapsulations[0] = 1;
    r.unicastLocators[0] = l;
    r.unicastLocatorCount = 1;
    if ((flags & 0x08) != 0) {
        MOXNetioLocator m = l;
        memset(m.address.network_ordered_value, 0, sizeof m.address.network_ordered_value);
        m.address.network_ordered_value[12] = 239;
        m.address.network_ordered_value[13] = 255;
        m.address.network_ordered_value[15] = 1;
        m.port = 7400;
        r.multicastLocators[0] = m;
        r.multicastLocatorCount = 1;
    }
    r.filterIndex = INT32_MAX;
    if ((flags & 0x10) != 0) {
        r.filterIndex = static_cast<int32_t>(i);
        memset(r.filterSignature, static_cast<int>('A' + i), sizeof r.filterSignature);
    }
    r.durabilityClass = (flags & 0x20) != 0 ? 2 : 1;
    r.plainSubmessages = (flags & 0x40) != 0 ? 1 : 0;
    const MIGRtpsGuid guid{kPrefix[0], kPrefix[1], kPrefix[2], kReaders[i]};
    int existed = 0;
    w->matched[i] = COMMENDSrWriterService_assertRemoteReader(srw, &w->readers[i], &existed,
                                                              &w->writer, nullptr, &guid, nullptr,
                                                              0, nullptr, &r, w->worker) == 1;
    g_volatilePosition[i] = -1;
    g_volatileFloor[i] = -1;
    if (w->matched[i] && r.durabilityClass == 2) {
        g_volatilePosition[i] = positionOf(w, i);
        g_volatileFloor[i] = g_firstQueued != 0 ? static_cast<int64_t>(g_firstQueued) : -1;
    }
}

// Removes reader flags % 3 when matched, else matches it.
void matchOrRemove(World *w, uint8_t flags) {
    const uint32_t i = flags % 3;
    if (!w->matched[i]) {
        matchReader(w, i, flags);
        return;
    }
    const MIGRtpsGuid guid{kPrefix[0], kPrefix[1], kPrefix[2], kReaders[i]};
    (void)w->service->removeRemoteReader(w->service, kWriter, &guid, w->worker);
    w->matched[i] = false;
}

// Writes the next sample, to the readers the flags of kWrite choose.
void writeNext(World *w, uint8_t flags) {
    if (g_history.lastSn >= kCapacity) {
        return;
    }
    MIGGeneratorSample &s = g_history.samples[g_history.lastSn].sample;
    s.inlineQosPool = w->inlineQosPool;
    REDAInlineListWRNode nodes[3]{};
    REDAInlineList list;
    REDAInlineList_initialize(&list);
    COMMENDFilterStatus filter{};
    filter.droppedMask = (flags >> 6) & 0x3u;
    const uint32_t target = flags & 0x3u;
    if (target == 1 || target == 3) {
        const uint32_t reader = target == 3 ? 0x00000407 : kReaders[(flags >> 2) & 1];
        s.directedReaderGuid = MIGRtpsGuid{kPrefix[0], kPrefix[1], kPrefix[2], reader};
    } else if (target == 2) {
        for (uint32_t i = 0; i < 3; ++i) {
            if ((flags & (0x04u << i)) != 0 && w->matched[i]) {
                nodes[i].weakReference = w->readers[i];
                REDAInlineList_addNodeToBackEA(&list, &nodes[i].node);
            }
        }
        ((flags & 0x20) != 0 ? filter.readerList2 : filter.readerList1) = &list;
    }
    g_history.lastSn = s.sn.low;
    if (w->property.parent.tokenBucket != nullptr && g_firstQueued == 0) {
        g_firstQueued = s.sn.low;
    }
    MOXNtpTime now{0, 0};
    (void)w->clock->parent.getTime(&w->clock->parent, &now);
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(w->service);
    REDASequenceNumber firstUnacked{};
    if (COMMENDSrWriterService_write(srw, &firstUnacked, &w->writer, nullptr, nullptr, &s, &now,
                                     nullptr, &filter, w->worker) == 1) {
        check(firstUnacked.high == 0 && firstUnacked.low <= g_history.lastSn + 1);
    }
    check(g_history.loans == 0);
}

// A new writer of the given kind with two readers (the second one another
// product's when plainSecond) and samples 1..kSamples written.
void rematch(World *w, uint8_t kind, bool plainSecond, bool asynchronous) {
    dropWriter(w);
    g_history.reset();
    g_firstQueued = 0;
    w->property.parent.tokenBucket = asynchronous ? w->bucket : nullptr;
    w->property.parent.dispatcherThread = asynchronous ? w->thread : nullptr;
    for (uint32_t i = 0; i < kCapacity && asynchronous; ++i) {
        g_history.samples[i].sample.fragmentSize = kFragmentSize;
    }
    w->property.parent.batching = kind == 1 ? 1 : 0;
    w->property.parent.sessions = kind == 2 ? 1 : 0;
    for (uint32_t i = 0; i < kCapacity && kind == 1; ++i) {
        MIGGeneratorSample &s = g_history.samples[i].sample;
        s.batchSampleCount = 1;
        s.offsetToLastSampleSn = 0;
        char *info = g_history.sampleInfo[i];
        memset(info, 0, sizeof g_history.sampleInfo[i]);
        info[4] = static_cast<char>(kPayload);
        s.sampleInfo = REDABuffer{static_cast<int32_t>(sizeof g_history.sampleInfo[i]), info};
        s.sampleInfoList = &s.sampleInfo;
    }
    g_stateRequests = 0;
    const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
    check(w->service->createWriter(w->service, &w->writer, kWriter, &w->sample, &w->activity,
                                   nullptr, cookie, &w->property, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, w->writerArea, w->worker) == 1);
    w->hasWriter = true;
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(w->service);
    w->matched[2] = false;
    for (uint32_t i = 0; i < 2; ++i) {
        matchReader(w, i,
                    static_cast<uint8_t>((i == 0 ? 0x20 : 0) | (i == 1 && plainSecond ? 0x40 : 0)));
        check(w->matched[i]);
    }
    for (uint32_t i = 0; i < kSamples; ++i) {
        g_history.lastSn = i + 1;
        MOXNtpTime now{0, 0};
        (void)w->clock->parent.getTime(&w->clock->parent, &now);
        (void)COMMENDSrWriterService_write(srw, nullptr, &w->writer, nullptr, nullptr,
                                           &g_history.samples[i].sample, &now, nullptr, nullptr,
                                           w->worker);
    }
    check(g_history.loans == 0);
    g_firstQueued = asynchronous ? 1 : 0;
    // The first readers matched before these samples, which an asynchronous
    // writer still holds: one that acknowledges them before the next period
    // sends them owes them again once they go out.
    for (uint32_t i = 0; i < 2 && asynchronous; ++i) {
        if (g_volatilePosition[i] >= 0) {
            g_volatileFloor[i] = 1;
        }
    }
}

const uint8_t kIds[] = {MIG_RTPS_ACK, MIG_RTPS_ACK_BATCH, MIG_RTPS_ACK_SESSION, MIG_RTPS_NACK_FRAG,
                        MIG_RTPS_APP_ACK};

std::vector<char> header() {
    return pavo::fuzz::messageHeader(kPrefix, kLocal);
}

void deliver(World *w, const std::vector<char> &message, uint64_t built) {
    // An exact-size copy: a read past the end is caught.
    char *copy = static_cast<char *>(malloc(message.size()));
    memcpy(copy, message.data(), message.size());
    MIGInterpreterReceivedMessage received;
    memset(&received, 0, sizeof received);
    received.buffer = REDABuffer{static_cast<int32_t>(message.size()), copy};
    received.loan = -1;
    received.captureContext.transport_classid = -1;
    MIGInterpreter *interpreter = w->facade->parent.interpreter;
    MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter, 1, w->worker);
    check(cx != nullptr);
    pavo::fuzz::Reach::get().before(interpreter);
    MIGInterpreter_parse(interpreter, cx, &received, w->worker);
    pavo::fuzz::Reach::get().after(interpreter, built);
    free(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = makeWorld();
    if (size == 0) {
        return 0;
    }
    rematch(world, data[0] % 3, (data[0] & 0x10) != 0, (data[0] & kAsynchronous) != 0);
    std::vector<char> message = header();
    const size_t empty = message.size();
    uint64_t built = 0;
    size_t at = 1;
    unsigned ticks = 0;
    while (at + 4 <= size) {
        const uint8_t kind = data[at];
        const uint8_t flags = data[at + 1];
        size_t length =
            static_cast<size_t>(data[at + 2]) | (static_cast<size_t>(data[at + 3]) << 8);
        at += 4;
        if (length > size - at) {
            length = size - at;
        }
        if (kind == kTick || kind == kPeriod) {
            // Bounded, so that an input cannot keep the events going forever.
            if (++ticks <= 64) {
                if (kind == kPeriod) {
                    runPeriod(world);
                } else {
                    const MOXNtpTime step{0, static_cast<uint32_t>(flags) * 42949673u};
                    MOXMockClock_advance(world->clock, &step);
                    COMMENDPassiveFacade_fireEvent(world->facade, world->worker);
                }
                check(g_history.loans == 0);
                checkVolatilePositions(world, kind == kPeriod);
            }
            at += length;
            continue;
        }
        if (kind == kWrite || kind == kWait || kind == kMatch) {
            if (kind == kWrite) {
                writeNext(world, flags);
            } else if (kind == kMatch) {
                matchOrRemove(world, flags);
            } else {
                askAcknowledged(world, (flags & 1) != 0                         ? 1
                                       : (flags & 2) != 0 && world->waiters > 0 ? -1
                                                                                : 0);
            }
            check(g_history.loans == 0);
            at += length;
            continue;
        }
        const uint8_t id = kIds[(kind & 0x1F) % sizeof kIds];
        const uint32_t reader = kReaders[(kind >> 6) & 1];
        const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
        std::vector<char> body;
        if ((kind & 0x20) != 0) {
            pavo::fuzz::Body b(little);
            b.u32be(reader).u32be(kWriter).raw(data + at, length);
            body = std::move(b.bytes());
        } else {
            pavo::fuzz::Choices choices(data + at, length);
            body = pavo::fuzz::SubmessageBuilder(choices, little, flags, reader, kWriter).build(id);
        }
        at += length;
        if (body.size() <= 0xFFFF && message.size() + 4 + body.size() <= 0xFFFF) {
            pavo::fuzz::appendSubmessage(message, id, flags, body);
            ++built;
        }
        if ((kind & 0x80) != 0) {
            deliver(world, message, built);
            message.resize(empty);
            built = 0;
            check(g_history.loans == 0);
            checkVolatilePositions(world);
        }
    }
    if (message.size() > empty) {
        deliver(world, message, built);
        checkVolatilePositions(world);
    }
    // What the input left pending runs now; then no loan may be out.
    for (int i = 0; i < 4; ++i) {
        MOXMockClock_advanceSeconds(world->clock, 2);
        COMMENDPassiveFacade_fireEvent(world->facade, world->worker);
        runPeriod(world);
    }
    check(g_history.loans == 0);
    return 0;
}

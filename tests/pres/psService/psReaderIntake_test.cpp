// Samples that reach a local reader outside the receive path: locally
// produced samples (ignored entities, kinds, rejected samples and data
// available at their listeners), remote writer queues kept by hand and the
// DATA pushed into them, the no-writers purge event on a mock clock, and
// the application acknowledgements of a reader that does not acknowledge
// and of one that does (unkeyed and keyed), keyed DATA, dispose and
// unregister pushed by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "commend/commend_facade.h"
#include "event/event_activeDatabase.h"
#include "pavo/bytes.hpp"
#include "pres/pres_common.h"
#include "pres/pres_participantEndpoint.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

namespace {

using pavo::test::LogCapture;
using pstest::Loan;

struct PsReaderIntakeCalls {
    std::vector<std::string> names;
    static inline PsReaderIntakeCalls *current = nullptr;
};
void onRejected(void *, PRESLocalEndpoint *, const void *, REDAWorker *) {
    PsReaderIntakeCalls::current->names.emplace_back("rejected");
}
void onDataAvailable(void *, PRESLocalEndpoint *, REDAWorker *) {
    PsReaderIntakeCalls::current->names.emplace_back("dataAvailable");
}

int copyKeyed(void *to, void *from, void *, REDAWorker *) {
    *static_cast<pavo::test::TestSample *>(to) = *static_cast<pavo::test::TestSample *>(from);
    return 1;
}
int copyCounter(void *to, void *from, void *, REDAWorker *) {
    static_cast<pavo::test::Counter *>(to)->value = *static_cast<uint32_t *>(from);
    return 1;
}

class PsReaderIntake : public pstest::PsReaderFixture {
  protected:
    void SetUp() override {
        PsReaderFixture::SetUp();
        PsReaderIntakeCalls::current = &calls_;
    }
    void TearDown() override {
        PsReaderIntakeCalls::current = nullptr;
        PsReaderFixture::TearDown();
    }
    // The instance of a discovered entity: its GUID in network order.
    static PRESInstanceHandle entity(const MIGRtpsGuid &g) {
        PRESInstanceHandle h{};
        const uint32_t w[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
        for (int i = 0; i < 4; ++i) {
            pavo::store<uint32_t>(h.keyHash + 4 * i, w[i], pavo::ByteOrder::Big);
        }
        h.length = 16;
        h.kind = 1;
        return h;
    }
    int addLocal(PRESLocalEndpoint *e, const MIGRtpsGuid &g, int value, int32_t kind = 0) {
        const MIGRtpsGuid writer{0x01000000, 2, 3, 0x100c2};
        const PRESInstanceHandle h = entity(g);
        const MOXNtpTime at{10, 0};
        pavo::test::TestSample keyedData{1, value};
        auto counter = static_cast<uint32_t>(value);
        void *data = isKeyed(e) ? static_cast<void *>(&keyedData) : static_cast<void *>(&counter);
        return PRESPsReader_addSample(handle(e), isKeyed(e) ? copyKeyed : copyCounter,
                                      kind == 0 ? data : nullptr, &writer, &h, nullptr, kind, &at,
                                      &at, worker_);
    }
    PsReaderIntakeCalls calls_;
};

TEST_F(PsReaderIntake, LocalSamples) {
    PRESLocalEndpoint *keyedReader = reader(0x107);
    PRESLocalEndpoint *unkeyedReader = reader(0x204);
    const MIGRtpsGuid ignored{0x0A, 0x0B, 0x0C, 0x1C2};
    const MIGRtpsGuid seen{0x0A, 0x0B, 0x0C, 0x2C2};
    ASSERT_EQ(PRESParticipant_assertEntityToIgnoreTable(participant_, &ignored, worker_), 1);
    for (PRESLocalEndpoint *e : {keyedReader, unkeyedReader}) {
        // An ignored entity: 1, nothing added.
        EXPECT_EQ(addLocal(e, ignored, 1), 1);
        EXPECT_EQ(readOrTake(e, false).infoCount, 0);
        ASSERT_EQ(addLocal(e, seen, 2), 1);
        // Unregister.
        ASSERT_EQ(addLocal(e, seen, 0, 2), 1);
        EXPECT_EQ(area(e)->dataAvailable, 1) << "no listener took it";
        Loan l = readOrTake(e, true);
        ASSERT_GE(l.infoCount, 1);
        EXPECT_EQ(valueOf(e, l, 0), 2);
        EXPECT_EQ(l.infos[l.infoCount - 1]->info.instanceState,
                  PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
        EXPECT_EQ(finish(e, l), 1);
    }
    // Dispose has no meaning for the unkeyed queue's single instance.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(addLocal(unkeyedReader, seen, 0, 1), 0);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
}

TEST_F(PsReaderIntake, RejectedSamplesAndDataAvailableReachTheirListeners) {
    PRESPsReaderListener listener{};
    listener.onSampleRejected = onRejected;
    listener.onDataAvailable = onDataAvailable;
    // One sample at most: the second is rejected.
    PRESLocalEndpoint *e = reader(0x107);
    PRESCstReaderCollator *q = keyed(e);
    q->maxSamples = 1;
    q->property.reliability.kind = 2; // a reliable sample is rejected, not lost
    const MIGRtpsGuid a{0x0A, 0x0B, 0x0C, 0x1C2};
    ASSERT_EQ(addLocal(e, a, 1), 1);
    // No listener: the change count stays.
    ASSERT_EQ(addLocal(e, a, 2), 1);
    PRESPsServiceReaderRW *rw = area(e);
    ASSERT_EQ(rw->status.sampleRejected.totalCount, 1);
    EXPECT_EQ(rw->status.sampleRejected.totalCountChange, 1);
    // A listener takes it: reset.
    rw->listener = &listener;
    rw->listenerMask = PRES_STATUS_SAMPLE_REJECTED | PRES_STATUS_DATA_AVAILABLE;
    ASSERT_EQ(addLocal(e, a, 3), 1);
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"rejected"}));
    EXPECT_EQ(rw->status.sampleRejected.totalCount, 2);
    EXPECT_EQ(rw->status.sampleRejected.totalCountChange, 0);

    // At the largest count the counts stay there, rejected (reliable) or
    // lost (best effort) alike.
    rw->listener = nullptr;
    rw->status.sampleRejected.totalCount = INT32_MAX;
    rw->status.sampleRejected.totalCountChange = INT32_MAX;
    ASSERT_EQ(addLocal(e, a, 4), 1);
    EXPECT_EQ(rw->status.sampleRejected.totalCount, INT32_MAX);
    EXPECT_EQ(rw->status.sampleRejected.totalCountChange, INT32_MAX);
    q->property.reliability.kind = 1;
    rw->status.sampleLost.totalCount = INT32_MAX;
    rw->status.sampleLost.totalCountChange = INT32_MAX;
    ASSERT_EQ(addLocal(e, a, 5), 1);
    EXPECT_EQ(rw->status.sampleLost.totalCount, INT32_MAX) << "lost";
    EXPECT_EQ(rw->status.sampleLost.totalCountChange, INT32_MAX);
}

TEST_F(PsReaderIntake, DataOnReadersWithoutAListenerStaysPendingAtTheSubscriber) {
    PRESPsReaderListener listener{};
    listener.onDataAvailable = onDataAvailable;
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    auto *subscriber = static_cast<PRESPsReaderGroup *>(subscriber_);
    subscriber->head.entity.statusCondition.enabledStatuses = 0xFFFFFFFF;
    rw->listener = &listener;
    rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    rw->groupListener = nullptr;
    rw->groupListenerMask = PRES_STATUS_DATA_ON_READERS;
    const MIGRtpsGuid a{0x0A, 0x0B, 0x0C, 0x1C2};
    ASSERT_EQ(addLocal(e, a, 1), 1);
    EXPECT_TRUE(calls_.names.empty());
    EXPECT_EQ(subscriber->dataOnReadersPending, 1);
    EXPECT_EQ(rw->dataAvailable, 1);
    EXPECT_NE(subscriber->head.entity.statusCondition.activeStatuses & PRES_STATUS_DATA_ON_READERS,
              0u);
    // Without the subscriber's interest the reader's listener is called.
    rw->groupListenerMask = 0;
    ASSERT_EQ(addLocal(e, a, 2), 1);
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"dataAvailable"}));
    EXPECT_EQ(rw->dataAvailable, 0);
}

TEST_F(PsReaderIntake, RemoteWriterQueuesByHand) {
    PRESLocalEndpoint *e = reader(0x104);
    const MIGRtpsGuid w{0x0A, 0x0B, 0x0C, 0x103};
    const MIGRtpsGuid unknown{0x0A, 0x0B, 0x0C, 0x203};
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_deleteRemoteWriterQueue(handle(e), &unknown, worker_),
                  PRES_RETURN_PRECONDITION_NOT_MET);
        pavo::test::Received r(true, REDASequenceNumber{0, 1});
        r.counter(5);
        EXPECT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &r.sample, &w, worker_), 0);
        EXPECT_EQ(log.count("!get psRemoteWriterQueue"), 1) << log.all();
    }
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &w, nullptr, worker_), 1);
    EXPECT_EQ(PRESPsReader_remoteWriterQueueExists(handle(e), &w, worker_), 1);
    EXPECT_EQ(PRESPsReader_remoteWriterQueueExists(handle(e), &unknown, worker_), 0);
    for (uint32_t n = 1; n <= 3; ++n) {
        pavo::test::Received r(true, REDASequenceNumber{0, n});
        r.counter(10 * n);
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &r.sample, &w, worker_), 1);
    }
    EXPECT_EQ(area(e)->dataAvailable, 1);
    Loan l = readOrTake(e, true);
    EXPECT_EQ(values(e, l), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(l.infos[0]->info.publicationSequenceNumber.low, 1u);
    EXPECT_EQ(finish(e, l), 1);
    EXPECT_EQ(PRESPsReader_deleteRemoteWriterQueue(handle(e), &w, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsReader_remoteWriterQueueExists(handle(e), &w, worker_), 0);
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &w, nullptr, worker_), 1);
    EXPECT_EQ(PRESPsReader_deleteAllRemoteWriterQueues(handle(e), worker_), 1);
    EXPECT_EQ(PRESPsReader_remoteWriterQueueExists(handle(e), &w, worker_), 0);
    // An unkeyed reader has no registered instances to ask about.
    const PRESInstanceHandle any = instance(1);
    EXPECT_EQ(PRESPsReader_isInstanceRegistered(handle(e), &any, worker_), 0);
}

// Catches the purge event the reader posts.
struct PostedPurge {
    MOXEventGenerator parent{post};
    MOXEventGenerator *saved = nullptr;
    COMMENDFacade *facade = nullptr;
    MOXNtpTime time{};
    const MOXEventListener *listener = nullptr;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    int storageLength = -1;
    std::string name;
    int posts = 0;
    static inline PostedPurge *current = nullptr;
    explicit PostedPurge(PRESPsService *service) : facade(service->facade) {
        saved = facade->eventGenerator;
        facade->eventGenerator = &parent;
        current = this;
    }
    ~PostedPurge() {
        facade->eventGenerator = saved;
        current = nullptr;
    }
    static int post(MOXEventGenerator *, const MOXNtpTime *t, const MOXNtpTime *,
                    const MOXEventListener *l, const void *s, int length,
                    const MOXEventActivityContextStorage *activity) {
        current->time = *t;
        current->listener = l;
        std::memcpy(current->storage, s, sizeof(current->storage));
        current->storageLength = length;
        current->name = activity->entry.record.format;
        ++current->posts;
        return 1;
    }
};

TEST_F(PsReaderIntake, ThePurgeEventRunsEveryPeriod) {
    PRESLocalEndpoint *e = reader(0x107);
    pavo::test::MockClock clock(MOXNtpTime{1000, 0});
    MOXClock *savedClock = service_->facade->clock;
    service_->facade->clock = clock.clock();
    PostedPurge posted(service_);
    ASSERT_EQ(PRESPsReader_postOnPurgeAnonReaderNoWritersInstancesEvent(handle(e), worker_), 1);
    EXPECT_EQ(posted.posts, 1);
    EXPECT_EQ(posted.time.sec, 1030);
    EXPECT_EQ(posted.storageLength, 0);
    EXPECT_EQ(posted.name, "PURGE NO WRITERS INSTANCES FROM DATAREADER");
    // Each firing asks for the next one a period later.
    for (int64_t at : {1030, 1060, 1090}) {
        MOXNtpTime next{};
        MOXNtpTime snooze{7, 0};
        const MOXNtpTime now{at, 0};
        EXPECT_EQ(posted.listener->onEvent(posted.listener, &next, &snooze, &now, &now, &now,
                                           posted.storage, worker_),
                  1);
        EXPECT_EQ(next.sec, at + 30);
        EXPECT_EQ(snooze.sec, 0);
    }
    // A reader that is no longer enabled drops the event.
    e->head.entity.state = 3;
    MOXNtpTime next{};
    MOXNtpTime snooze{};
    const MOXNtpTime now{1120, 0};
    EXPECT_EQ(posted.listener->onEvent(posted.listener, &next, &snooze, &now, &now, &now,
                                       posted.storage, worker_),
              0);
    e->head.entity.state = 1;
    service_->facade->clock = savedClock;
}

// A participant with an active database purges at that database's clean-up
// period, not at the 30 s default; a zero period keeps the default, so the
// event does not come back at once.
TEST_F(PsReaderIntake, ThePurgeEventFollowsTheDatabaseCleanupPeriod) {
    PRESLocalEndpoint *e = reader(0x107);
    pavo::test::MockClock clock(MOXNtpTime{1000, 0});
    MOXClock *savedClock = service_->facade->clock;
    service_->facade->clock = clock.clock();
    PRESParticipant *p = service_->parent.participant;
    void *savedDatabase = p->database;
    const int32_t savedPassive = p->property.passiveFacade;
    MOXEventActiveDatabase active{};
    active.database = env_.database();
    struct Case {
        MOXNtpTime period;
        int64_t first;
        int64_t next;
    };
    for (const Case c : {Case{{5, 0}, 1005, 2005}, Case{{90, 0}, 1090, 2090},
                         Case{{0, 0x80000000u}, 1000, 2000}, Case{{0, 0}, 1030, 2030}}) {
        active.period = c.period;
        p->database = &active;
        p->property.passiveFacade = 0;
        PostedPurge posted(service_);
        const int rc =
            PRESPsReader_postOnPurgeAnonReaderNoWritersInstancesEvent(handle(e), worker_);
        p->database = savedDatabase;
        p->property.passiveFacade = savedPassive;
        ASSERT_EQ(rc, 1);
        EXPECT_EQ(posted.time.sec, c.first) << c.period.sec;
        EXPECT_EQ(posted.time.frac, c.period.frac) << c.period.frac;
        MOXNtpTime next{};
        MOXNtpTime snooze{};
        const MOXNtpTime now{2000, 0};
        EXPECT_EQ(posted.listener->onEvent(posted.listener, &next, &snooze, &now, &now, &now,
                                           posted.storage, worker_),
                  1);
        EXPECT_EQ(next.sec, c.next) << c.period.sec;
        EXPECT_EQ(next.frac, c.period.frac) << c.period.frac;
    }
    service_->facade->clock = savedClock;
}

TEST_F(PsReaderIntake, AcknowledgementsOfAReaderThatDoesNotAcknowledge) {
    for (const uint32_t objectId : {0x107u, 0x204u}) {
        PRESLocalEndpoint *e = reader(objectId);
        area(e)->reliability.acknowledgmentKind = 1;
        const MIGRtpsGuid vw{0x0A, 0x0B, 0x0C, 0x102};
        const REDASequenceNumber sn{0, 1};
        int32_t reason = 0;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_acknowledgeSample(handle(e), &reason, &vw, &sn, nullptr, worker_),
                  1);
        EXPECT_EQ(
            PRESPsReader_acknowledgeUpThroughSample(handle(e), &reason, &vw, &sn, nullptr, worker_),
            1);
        EXPECT_EQ(PRESPsReader_acknowledgeAll(handle(e), &reason, nullptr, worker_), 1);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("!explicit acknowledgment not enabled"), 1) << log.all();
        EXPECT_EQ(log.count("!explicit acknowlegment not enabled"), 2) << log.all();
    }
}

// An acknowledging unkeyed reader: up through sequence number 1 marks only
// the first of three samples of the writer, and the APP_ACK the queue
// records for it carries an empty response when none was given.
TEST_F(PsReaderIntake, AcknowledgementUpThroughTheFirstSample) {
    PRESLocalEndpoint *e = reader(0x104, 16, 0, 2);
    const MIGRtpsGuid w{0x0A, 0x0B, 0x0C, 0x103};
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &w, nullptr, worker_), 1);
    for (uint32_t n = 1; n <= 3; ++n) {
        pavo::test::Received r(true, REDASequenceNumber{0, n});
        r.counter(10 * n);
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &r.sample, &w, worker_), 1);
    }
    Loan l = readOrTake(e, true);
    ASSERT_EQ(l.infoCount, 3);
    EXPECT_EQ(finish(e, l), 1);
    PRESPsReaderQueueRemoteWriterQueue *q = PRESPsReaderQueue_findRemoteWriterQueue(unkeyed(e), &w);
    ASSERT_NE(q, nullptr);
    PRESReaderQueueVirtualWriter *vw = q->virtualWriter;
    ASSERT_NE(vw, nullptr);
    const REDASequenceNumber one{0, 1};
    const REDASequenceNumber two{0, 2};
    const REDASequenceNumber three{0, 3};
    int32_t reason = 0;
    ASSERT_EQ(PRESPsReader_acknowledgeUpThroughSample(handle(e), &reason, &vw->virtualGuid, &one,
                                                      nullptr, worker_),
              1);
    EXPECT_TRUE(REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &one));
    EXPECT_FALSE(REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &two));
    EXPECT_FALSE(
        REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &three));
    // The message the reliable reader would send: this virtual writer, the
    // interval 1..1, no response bytes.
    MIGRtpsAppAck state{};
    EXPECT_EQ(PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(q, &state), 1);
    MIGRtpsAppAckPerVirtualWriter *entry = MIGRtpsAppAck_getFirstVirtualWriter(&state);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->virtualWriterGuid.objectId, vw->virtualGuid.objectId);
    REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(entry, worker_);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->firstSn.low, 1u);
    EXPECT_EQ(i->lastSn.low, 1u);
    EXPECT_EQ(i->userDataLength, 0);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getNextInterval(entry, worker_), nullptr);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&state), nullptr);
    // Acknowledging all read samples then covers the other two; while the
    // message waits for its confirmation they are kept pending.
    EXPECT_EQ(vw->waitingForAppAckConf, 1);
    ASSERT_EQ(PRESPsReader_acknowledgeAll(handle(e), &reason, nullptr, worker_), 1);
    EXPECT_TRUE(
        REDASequenceNumberIntervalList_containsSequenceNumber(&vw->pendingAppAckIntervals, &two));
    EXPECT_TRUE(
        REDASequenceNumberIntervalList_containsSequenceNumber(&vw->pendingAppAckIntervals, &three));
    EXPECT_FALSE(REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &two));
}

// A keyed DATA as the receive path hands it over: the encapsulation, then
// key and value, little endian, with a source timestamp.
struct KeyedData {
    std::vector<unsigned char> payload;
    MOXNtpTime timestamp;
    MIGReceivedSample record{};
    KeyedData(int32_t key, int32_t value, uint32_t sn, MOXNtpTime at) : timestamp(at) {
        payload = {0x00, 0x01, 0x00, 0x00};
        for (const int32_t v : {key, value}) {
            for (int i = 0; i < 4; ++i) {
                payload.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
            }
        }
        record.sn = REDASequenceNumber{0, sn};
        record.secondSn = record.sn;
        record.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        record.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        record.sourceTimestampPresent = 1;
        record.sourceTimestamp = &timestamp;
        record.submessageFlags = 0x04 | 0x01;
        MOXCdrStream_init(&record.inlineQosStream);
        record.serializedData = REDABuffer{static_cast<int32_t>(payload.size()),
                                           reinterpret_cast<char *>(payload.data())};
    }
    // A dispose (status 1) or unregister (status 2) of key: the serialized
    // key and the status info in the inline QoS.
    static KeyedData lifecycle(int32_t key, uint32_t sn, MOXNtpTime at, uint8_t status) {
        KeyedData d(key, 0, sn, at);
        d.payload.resize(8);
        d.qos = {0x71, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, status, 0x01, 0x00, 0x00, 0x00};
        d.record.submessageFlags = 0x08 | 0x02 | 0x01;
        MOXCdrStream_setBuffer(&d.record.inlineQosStream, reinterpret_cast<char *>(d.qos.data()),
                               static_cast<uint32_t>(d.qos.size()));
        d.record.inlineQosLength = static_cast<int32_t>(d.qos.size());
        d.record.serializedData = REDABuffer{static_cast<int32_t>(d.payload.size()),
                                             reinterpret_cast<char *>(d.payload.data())};
        return d;
    }
    std::vector<unsigned char> qos;
};

// A keyed writer's data, then its dispose and its unregister of the same
// key, pushed by hand as the end of tests/data/rtps/cyclone_probe.pcap
// has them: the take after the dispose reads NOT_ALIVE_DISPOSED with no
// data; the writer's unregister then adds no sample (the disposed state
// stays) and the instance is no longer registered.
TEST_F(PsReaderIntake, KeyedDisposeAndUnregisterByHand) {
    PRESLocalEndpoint *e = reader(0x107);
    const MIGRtpsGuid w{0x0A, 0x0B, 0x0C, 0x202};
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &w, nullptr, worker_), 1);
    {
        KeyedData d(7, 70, 1, MOXNtpTime{200, 0});
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &d.record, &w, worker_), 1);
    }
    Loan l = readOrTake(e, true);
    ASSERT_EQ(l.infoCount, 1);
    EXPECT_EQ(l.infos[0]->info.instanceState, PRES_INSTANCE_STATE_ALIVE);
    EXPECT_EQ(finish(e, l), 1);
    {
        KeyedData d = KeyedData::lifecycle(7, 2, MOXNtpTime{201, 0}, 1);
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &d.record, &w, worker_), 1);
    }
    l = readOrTake(e, true);
    ASSERT_EQ(l.infoCount, 1);
    EXPECT_EQ(l.infos[0]->info.validData, 0);
    EXPECT_EQ(l.infos[0]->info.instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
    EXPECT_EQ(l.infos[0]->info.publicationSequenceNumber.low, 2u);
    EXPECT_EQ(l.infos[0]->info.sourceTimestamp.sec, 201);
    EXPECT_EQ(finish(e, l), 1);
    const PRESInstanceHandle seven = instance(7);
    EXPECT_EQ(PRESPsReader_isInstanceRegistered(handle(e), &seven, worker_), 1);
    {
        KeyedData d = KeyedData::lifecycle(7, 3, MOXNtpTime{202, 0}, 2);
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &d.record, &w, worker_), 1);
    }
    l = readOrTake(e, false);
    EXPECT_EQ(l.infoCount, 0) << "the disposed instance's state does not change";
    EXPECT_EQ(finish(e, l), 1);
    EXPECT_EQ(PRESPsReader_isInstanceRegistered(handle(e), &seven, worker_), 0);
}

// A keyed acknowledging reader fed DATA by hand: the take sees the numbers,
// source timestamps and values sent, and up through number 1 acknowledges
// only the first sample of the writer.
TEST_F(PsReaderIntake, KeyedDataByHandAndItsAcknowledgement) {
    PRESLocalEndpoint *e = reader(0x107, 16, 0, 2);
    const MIGRtpsGuid w{0x0A, 0x0B, 0x0C, 0x102};
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &w, nullptr, worker_), 1);
    const int32_t keys[3] = {1, 2, 1};
    for (uint32_t n = 1; n <= 3; ++n) {
        KeyedData d(keys[n - 1], static_cast<int32_t>(10 * n), n,
                    MOXNtpTime{static_cast<int32_t>(100 + n), 0});
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(handle(e), &d.record, &w, worker_), 1)
            << n;
    }
    EXPECT_EQ(area(e)->dataAvailable, 1);
    Loan l = readOrTake(e, true);
    ASSERT_EQ(l.infoCount, 3);
    std::vector<int> v = values(e, l);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<int>{10, 20, 30}));
    for (int32_t i = 0; i < l.infoCount; ++i) {
        const PRESSampleInfo &info = l.infos[i]->info;
        const int value = valueOf(e, l, i);
        EXPECT_EQ(info.publicationSequenceNumber.low, static_cast<uint32_t>(value / 10));
        EXPECT_EQ(info.sourceTimestamp.sec, 100 + value / 10);
        EXPECT_EQ(static_cast<pavo::test::TestSample *>(l.data[i])->key, keys[value / 10 - 1]);
    }
    EXPECT_EQ(finish(e, l), 1);
    PRESReaderQueueVirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(keyed(e)->virtualWriterList, &w);
    ASSERT_NE(vw, nullptr);
    const REDASequenceNumber one{0, 1};
    const REDASequenceNumber two{0, 2};
    int32_t reason = 0;
    ASSERT_EQ(
        PRESPsReader_acknowledgeUpThroughSample(handle(e), &reason, &w, &one, nullptr, worker_), 1);
    EXPECT_TRUE(REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &one));
    EXPECT_FALSE(REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &two));
    // The writer queue's APP_ACK carries 1..1 and no response bytes.
    PRESCstReaderCollatorRemoteWriterQueue *q =
        PRESCstReaderCollator_findRemoteWriterQueue(keyed(e), &w, 3);
    ASSERT_NE(q, nullptr);
    MIGRtpsAppAck state{};
    PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(q, &state);
    MIGRtpsAppAckPerVirtualWriter *entry = MIGRtpsAppAck_getFirstVirtualWriter(&state);
    ASSERT_NE(entry, nullptr);
    REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(entry, worker_);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->firstSn.low, 1u);
    EXPECT_EQ(i->lastSn.low, 1u);
    EXPECT_EQ(i->userDataLength, 0);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getNextInterval(entry, worker_), nullptr);
}

} // namespace

// One sample through the pub/sub service's receive path per iteration: the
// reader sample listener's onNewData for a DATA of one reliable ordered
// writer sending in order, called inside the reader's area as the reliable
// reader service calls it (the match, the remote writer's bookkeeping, the
// keyed queue's newData, the notification of the queue's changes: read and
// query conditions, the data-available listener), then PRESPsReader_take and
// PRESPsReader_finish of that sample (which update the conditions again).
// The reader has 1 or 8 read conditions plus one query condition (the test
// filter class), or none of either (readConditions:0, against querySlot:0);
// 1 and 1,000 instances written round robin. The yardstick,
// in the same program: the same queue's newData and take called directly,
// the path of pres_collatorReceiveTake_bench (keep last 1, 64 B samples);
// with querySlot the queue also has the query condition's filter slot, so
// that the difference left is the service's own.
//
// BM_LinkedReceiveTake: BM_ServiceReceiveTake's path through a reader made
// by PRESPsService_createLocalEndpoint and matched with an asserted remote
// writer by PRESPsService_linkLocalReaderToRemoteWriter, served by the
// service's own reader services, in place of the match record and writer
// queue made by hand; its yardstick is BM_ServiceReceiveTake itself, and the
// link should add nothing per sample.
//
// BM_LinkReader: that link, for a remote writer with three sessions (the
// writer asserted before and removed after, untimed). Its yardstick,
// BM_QueuesAndServiceAlone: the same three sessions' remote writer queues
// from the reader's queue and their assertions in the service's reliable
// reader service with the writer's locator, both of which the link makes
// too; the rest is the link's own cost.
//
// For instruction counts: valgrind --tool=callgrind --toggle-collect=<the
// benchmark function>, and the inclusive cost of its calls to
// receiveAndTake, link or queuesAndServiceAlone over their count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "commend/commend_listener.h"
#include "commend/commend_service.h"
#include "commend/commend_srReaderService.h"
#include "commend/listenerReference.hpp"
#include "event/event_passiveGenerator.h"
#include "log/log_mask.h"
#include "mig/mig_generator.h"
#include "osapi/osapi_context.h"
#include "pres/pres_condition.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/psServiceStandIns.hpp"
#include "presCollatorBench.h"
#include "presServiceBench.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"

namespace {

using namespace presbench;

constexpr uint32_t kBytes = 64;
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr MIGRtpsGuid kWriter{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000102};

int g_dataAvailable = 0;

// A cursor of a per-worker cursor, started and its table locked.
class Cursor {
  public:
    Cursor(REDACursorPerWorker *perWorker, REDAWorker *worker) {
        ok_ = REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor_, nullptr, worker) &&
              REDACursor_lockTable(cursor_, nullptr);
    }
    ~Cursor() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
    }
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;
    REDACursor *get() const { return ok_ ? cursor_ : nullptr; }

  private:
    REDACursor *cursor_ = nullptr;
    bool ok_ = false;
};

// The service with a subscriber, a keyed reader over the yardstick's queue
// property and type, matched with one remote writer, and its conditions.
class Environment : public benchsupport::PsServiceEnvironment {
  public:
    // linked: the reader made and matched through the service (whose areas
    // then sit below the participant's, as links need).
    Environment(uint32_t instances, int readConditions, bool linked = false)
        : PsServiceEnvironment(linked ? 18 : 22, "service", "remote records", linked ? 19 : 32),
          tc_(flatType(kBytes)), reader_(tc_, kBytes), payload_(payloadOf(tc_, kBytes)),
          qos_(keyHashQos(instances)) {
        if (service() == nullptr || reader_.deserializer == nullptr || payload_.empty() ||
            !(linked ? createLinkedReader(instances) && linkWriter()
                     : createReader(instances) && matchWriter())) {
            return;
        }
        static constexpr uint32_t kSampleMasks[] = {PRES_SAMPLE_STATE_NOT_READ,
                                                    PRES_SAMPLE_STATE_READ, kAll};
        static constexpr uint32_t kViewMasks[] = {kAll, PRES_VIEW_STATE_NEW,
                                                  PRES_VIEW_STATE_NOT_NEW};
        for (int i = 0; i < readConditions; ++i) {
            if (PRESPsReader_createReadCondition(handle(), kSampleMasks[i % 3],
                                                 kViewMasks[i / 3 % 3], kAll, kAll,
                                                 worker()) == nullptr) {
                return;
            }
        }
        // With no read condition the reader has no query condition either:
        // the reader of an application that only listens.
        if (readConditions > 0 &&
            PRESPsReader_createQueryCondition(
                handle(), PRES_SAMPLE_STATE_NOT_READ, kAll, kAll, kAll, "x", nullptr, 0,
                PRES_PS_READER_TEST_FILTER_NAME, worker()) == nullptr) {
            return;
        }
        ready_ = true;
    }
    ~Environment() {
        if (rw_ != nullptr) {
            int reason = 0;
            (void)PRESPsReader_destroyAllConditions(handle(), &reason, worker());
        }
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    bool ready() const { return ready_; }

    // Sample number sn of instance i through onNewData, then taken: true
    // when both worked.
    [[gnu::noinline]] bool receiveAndTake(int64_t sn, uint32_t i, const MOXNtpTime &timestamp,
                                          const MOXNtpTime &now) {
        const REDASequenceNumber at{static_cast<int32_t>(sn >> 32), static_cast<uint32_t>(sn)};
        const REDASequenceNumber next{static_cast<int32_t>((sn + 1) >> 32),
                                      static_cast<uint32_t>(sn + 1)};
        std::vector<char> &q = qos_[i];
        const REDABuffer qos{static_cast<int32_t>(q.size()), q.data()};
        const REDABuffer payload{static_cast<int32_t>(payload_.size()), payload_.data()};
        // The record is kept from sample to sample, as the yardstick keeps its
        // queue's: the set assigns every field a sample changes.
        MIGGeneratorSample &s = sample_;
        (void)MIGGeneratorSample_set(&s, &at, nullptr, &at, 0, nullptr, &timestamp, nullptr,
                                     0x01 | 0x02 | 0x04, 0, nullptr, &payload, &qos, nullptr,
                                     nullptr);
        s.batchSampleCount = 1;
        s.sourceGuid = kWriter;
        COMMENDReaderSampleListener *l = &service()->readerSampleListener;
        int keep = 0;
        REDASequenceNumber window = at;
        // As the reliable reader service calls it: inside the reader's
        // record area, which guards that service's record of the writer
        // (the entry is counted here, as the service's is not).
        const int entered = REDAWorker_enterExclusiveArea(worker(), nullptr, area_);
        const int received =
            l->onNewData(l, &window, &next, &keep, &s, -1, &now, argument_, worker());
        if (entered != 0) {
            (void)REDAWorker_leaveExclusiveArea(worker(), nullptr, area_);
        }
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0;
        int32_t infoCount = 0;
        int32_t reason = 0;
        const int taken = PRESPsReader_take(handle(), &reason, &data, &dataCount, &infos,
                                            &infoCount, 1, -1, -1, -1, worker());
        benchmark::DoNotOptimize(data);
        (void)PRESPsReader_finish(handle(), data, infos, infoCount, 0, worker());
        return received == 1 && taken == 1 && infoCount == 1;
    }

  private:
    PRESPsReader *handle() const { return reinterpret_cast<PRESPsReader *>(&rw_->localEndpoint); }

    bool createReader(uint32_t instances) {
        PRESPsReaderGroupProperty groupProperty{};
        groupProperty.presentation.groupPresentationWord = 1;
        int reason = 0;
        auto *group = static_cast<PRESGroupHead *>(
            PRESPsService_createGroup(&service()->parent, &reason, nullptr, 0x09, &groupProperty,
                                      nullptr, 0, nullptr, worker()));
        if (group == nullptr) {
            return false;
        }
        REDAExclusiveArea *area = group->entity.statusCondition.parent.exclusiveArea;
        Cursor cursor(service()->cursors.reader[0], worker());
        if (cursor.get() == nullptr) {
            return false;
        }
        const PRESPsServiceLocalEndpointKey key{group->entity.guid.objectId, 0x107};
        const PRESPsServiceReaderRO ro{};
        int exists = 0;
        REDAWeakReference self{};
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &exists, &self, &key, &ro, area));
        if (rw == nullptr) {
            return false;
        }
        PRESLocalEndpoint *e = &rw->localEndpoint;
        rw->endpoint = e;
        e->head.entity.state = 1;
        e->head.entity.guid = group->entity.guid;
        e->head.entity.guid.objectId = 0x107;
        e->head.group = group;
        e->head.service = &service()->parent;
        e->head.selfReference = self;
        if (!PRESStatusCondition_initialize(&e->head.entity.statusCondition, area, worker())) {
            return false;
        }
        // The data-available listener, as an application would have it.
        listener_.onDataAvailable = [](void *, PRESLocalEndpoint *, REDAWorker *) {
            ++g_dataAvailable;
        };
        rw->listener = &listener_;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        rw->typePlugin = &reader_.plugin;
        PRESCstReaderCollatorProperty p = collatorProperty(false, instances);
        p.maxQueryConditionFilters = 1;
        rw->queue =
            PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &reader_.plugin, &reader_,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, rw, nullptr);
        rw_ = rw;
        area_ = area;
        return rw->queue != nullptr;
    }

    // The remote writer's record and the match of its session 0 with the
    // reader, fed into the reader's queue.
    bool matchWriter() {
        REDAWeakReference writer{};
        {
            Cursor cursor(service()->cursors.remoteWriter[0], worker());
            const PRESPsServiceRemoteEndpointKey key{kWriter};
            const PRESPsServiceRemoteWriterRO ro{};
            int exists = 0;
            auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(
                cursor.get() == nullptr ? nullptr
                                        : REDACursor_assertAndModifyReadWriteArea(
                                              cursor.get(), nullptr, &exists, &writer, &key, &ro,
                                              service()->remoteEndpointRecordEA));
            if (w == nullptr) {
                return false;
            }
            w->sessionCount = 1;
            w->asserted = 1;
            w->sessionSns = &w->inlineSessionSns[0];
            w->sessionSnsSnapshot = &w->inlineSessionSns[1];
        }
        if (PRESPsReader_addRemoteWriterQueue(handle(), &kWriter, nullptr, worker()) != 1) {
            return false;
        }
        auto *queue = static_cast<PRESCstReaderCollator *>(rw_->queue);
        PRESCstReaderCollatorRemoteWriterQueue *writerQueue =
            PRESCstReaderCollator_findRemoteWriterQueue(queue, &kWriter, 3);
        if (writerQueue == nullptr) {
            return false;
        }
        writerQueue->dataRepresentationMask = 0x3;
        Cursor cursor(service()->cursors.readerMatch[0], worker());
        const PRESPsServiceMatchingKey key{kWriter, 0x107};
        PRESPsServiceMatchingRO ro{};
        ro.localEndpoint = rw_->localEndpoint.head.selfReference;
        ro.remoteEndpoint = writer;
        int exists = 0;
        REDAWeakReference reference{};
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            cursor.get() == nullptr
                ? nullptr
                : REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, &exists,
                                                          &reference, &key, &ro, area_));
        if (m == nullptr) {
            return false;
        }
        m->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
        m->isCompatible = 1;
        m->remoteWriterGuid = kWriter;
        m->isLinked = 1;
        m->historicalDataEndSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        m->nextExpectedSn = REDASequenceNumber{0, 1};
        node_.queue = writerQueue;
        REDAInlineList_addNodeToBackEA(&m->remoteWriterQueueList, &node_.node);
        m->collatorRemoteWriterQueue = writerQueue;
        // The reliable service's cookie, as the link code gives it: the
        // match's reference, then the area that guards the match.
        std::memcpy(argument_, &reference, sizeof reference);
        pavo::commend::putListenerArea(argument_, area_);
        return true;
    }

    // A reader of "ReceiveTopic" made and enabled (at record level) by the
    // service, over the same queue and listener as createReader's.
    bool createLinkedReader(uint32_t instances) {
        pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor =
            [](PRESPsService *service, REDACursor *cursor, int writer, REDAWorker *worker) {
                return pavo::pres::psService::markEndpointEnabled(service, cursor, writer != 0,
                                                                  worker);
            };
        // The queue's plugin, registered: the participant's data it attaches
        // is a default one.
        reader_.plugin.onParticipantAttached = [](void *, const void *, int, void *,
                                                  MOXCdrTypeCode *) -> void * {
            static PRESTypePluginDefaultParticipantData data{};
            return &data;
        };
        int reason = 0;
        if (!PRESParticipant_registerType(participant_, &reason, &reader_.plugin, kTypeName,
                                          nullptr, worker())) {
            return false;
        }
        PRESTopic *topic =
            PRESParticipant_createTopic(participant_, nullptr, nullptr, kTopicName, kTypeName, 0x0A,
                                        nullptr, nullptr, 0, worker());
        if (topic == nullptr || !PRESTopic_enable(topic, &reason, worker())) {
            return false;
        }
        PRESPsReaderGroupProperty groupProperty{};
        groupProperty.presentation.groupPresentationWord = 1;
        void *group = PRESPsService_createGroup(&service()->parent, &reason, nullptr, 0x09,
                                                &groupProperty, nullptr, 0, nullptr, worker());
        if (group == nullptr ||
            !PRESPsService_enableGroup(&service()->parent, &reason, group, worker())) {
            return false;
        }
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service()->parent, &reason, nullptr, group, &topic->selfWR, &reader_.plugin, 0x107,
            nullptr, nullptr, 0, 0, worker()));
        if (e == nullptr ||
            !PRESPsService_enableLocalEndpoint(&service()->parent, &reason, e, worker())) {
            return false;
        }
        auto *rw = reinterpret_cast<PRESPsServiceReaderRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceReaderRW, localEndpoint));
        rw->reliability.kind = 2;
        // What the reader's enable reads from its settings, at their defaults.
        rw->ackReceivedSamplesOnMatch = 1;
        listener_.onDataAvailable = [](void *, PRESLocalEndpoint *, REDAWorker *) {
            ++g_dataAvailable;
        };
        rw->listener = &listener_;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        PRESCstReaderCollatorProperty p = collatorProperty(false, instances);
        p.maxQueryConditionFilters = 1;
        p.readerGuid = e->head.entity.guid;
        rw->queue =
            PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &reader_.plugin, &reader_,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, rw, nullptr);
        rw_ = rw;
        area_ = static_cast<PRESGroupHead *>(group)->entity.statusCondition.parent.exclusiveArea;
        return rw->queue != nullptr;
    }

    // The remote writer asserted as discovery hands it over and linked with
    // the reader, which the service's own reader services serve: the service
    // enabled (which makes them) and the reader created in the reliable one
    // as the reader's enable does.
    bool linkWriter() {
        const uint32_t prefix[3] = {kWriter.hostId, kWriter.appId, kWriter.instanceId};
        if (!addRemoteParticipant(prefix, PRESProductVersion{7, 3, 1, 0})) {
            return false;
        }
        const auto enable = reinterpret_cast<PRESServiceLifecycleFnc>(
            service()->parent.operations[PRES_SERVICE_SLOT_ENABLE]);
        int reason = 0;
        if (enable == nullptr || !enable(&service()->parent, &reason, worker())) {
            return false;
        }
        REDAExclusiveArea *readerArea = nullptr;
        {
            Cursor cursor(service()->cursors.reader[0], worker());
            if (cursor.get() == nullptr ||
                !REDACursor_gotoWeakReference(cursor.get(), nullptr,
                                              &rw_->localEndpoint.head.selfReference)) {
                return false;
            }
            readerArea = REDACursor_getRecordEAFnc(cursor.get());
        }
        COMMENDReaderService *srr = service()->reliableReaderService;
        COMMENDSrReaderServiceReliableReaderProperty property{};
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property);
        unsigned char cookie[32] = {};
        std::memcpy(cookie, &rw_->localEndpoint.head.selfReference, sizeof(REDAWeakReference));
        if (srr == nullptr ||
            !srr->createReader(srr, &rw_->reliableServiceReader, 0x107, nullptr,
                               &service()->readerSampleListener, &service()->readerActivityListener,
                               cookie, &property, readerArea, worker())) {
            return false;
        }
        REDAWeakReference writer{};
        if (!assertWriter(kWriter, 1, &writer)) {
            return false;
        }
        if (PRESPsService_linkLocalReaderToRemoteWriter(service(),
                                                        &rw_->localEndpoint.head.selfReference,
                                                        &writer, nullptr, 1, 0, worker()) != 1) {
            return false;
        }
        Cursor cursor(service()->cursors.readerMatch[0], worker());
        const PRESPsServiceMatchingKey key{kWriter, 0x107};
        REDAWeakReference reference{};
        if (cursor.get() == nullptr || !REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key) ||
            !REDACursor_getWeakReference(cursor.get(), nullptr, &reference)) {
            return false;
        }
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (m == nullptr) {
            return false;
        }
        auto *writerQueue =
            static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(m->collatorRemoteWriterQueue);
        const bool alive = m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE &&
                           m->isLinked == 1 && writerQueue != nullptr;
        REDACursor_finishReadWriteArea(cursor.get());
        if (!alive) {
            return false;
        }
        // As the hand-made match's queue has it.
        writerQueue->dataRepresentationMask = 0x3;
        std::memcpy(argument_, &reference, sizeof reference);
        pavo::commend::putListenerArea(argument_, area_);
        return true;
    }

  public:
    // The remote writers' one unicast locator, 127.0.0.1:35216.
    static MOXNetioLocator writerLocator() {
        MOXNetioLocator l;
        MOXNetioLocator_initialize(&l);
        l.kind = 1;
        l.address.network_ordered_value[12] = 127;
        l.address.network_ordered_value[15] = 1;
        l.port = 35216;
        return l;
    }
    // The remote writer asserted as discovery hands it over, with that many
    // sessions, and its record's reference.
    bool assertWriter(const MIGRtpsGuid &guid, int32_t sessions, REDAWeakReference *out) {
        PRESPsRemoteWriterData d{};
        d.parameter.topic = const_cast<char *>(kTopicName);
        d.parameter.typeName = const_cast<char *>(kTypeName);
        d.parameter.reliabilityQosPolicy.kind = 2;
        d.parameter.dataRepresentationQosPolicy.maximum = 4;
        d.parameter.unicastLocator.policy.count = 1;
        d.parameter.unicastLocator.policy.locators[0] = writerLocator();
        d.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
        d.parameter.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.vendorId = 0x0101;
        d.parameter.productVersion = {7, 3, 1, 0};
        REDASequenceNumber sessionSns[3] = {};
        d.sessionSns = sessionSns;
        d.sessionCount = sessions;
        int reason = 0;
        if (sessions > 3 ||
            !PRESPsService_assertRemoteEndpoint(&service()->parent, &reason, &guid, &d, worker())) {
            return false;
        }
        Cursor cursor(service()->cursors.remoteWriter[0], worker());
        const PRESPsServiceRemoteEndpointKey key{guid};
        return cursor.get() != nullptr && REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key) &&
               REDACursor_getWeakReference(cursor.get(), nullptr, out);
    }
    [[gnu::noinline]] int link(const REDAWeakReference &writer) {
        return PRESPsService_linkLocalReaderToRemoteWriter(
            service(), &rw_->localEndpoint.head.selfReference, &writer, nullptr, 1, 0, worker());
    }
    int32_t matched() const { return rw_->status.subscriptionMatched.currentCount; }
    // Removes the writer and runs the events left; the records go back to
    // their pools as the database thread's clean-up does.
    bool removeWriter(const MIGRtpsGuid &guid) {
        int reason = 0;
        const int ok =
            PRESPsService_removeRemoteEndpoint(&service()->parent, &reason, &guid, worker());
        (void)MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service()->facade->eventGenerator),
            worker());
        return ok == 1 && REDADatabase_cleanup(service()->database, nullptr, worker());
    }
    // The yardstick of a link: for each session, the queue's remote writer
    // queue and the reliable reader service's assertion with the property
    // the link gives it (the writer's unicast locator), as the link makes
    // them; the queues go into queues.
    [[gnu::noinline]] bool queuesAndServiceAlone(const MIGRtpsGuid &guid, int32_t sessions,
                                                 PRESCstReaderCollatorRemoteWriterQueue **queues) {
        auto *c = static_cast<PRESCstReaderCollator *>(rw_->queue);
        COMMENDReaderService *srr = service()->reliableReaderService;
        const MIGRtpsGuid none{0, 0, 0, 0};
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        const PRESDurabilityQosPolicy durability{};
        const int32_t serviceKind = 0;
        const PRESPresentationQosPolicy presentation{};
        const PRESDataRepresentationQosPolicy representation{};
        const PRESProductVersion version{7, 3, 1, 0};
        const unsigned char cookie[32] = {};
        for (int32_t i = 0; i < sessions; ++i) {
            MIGRtpsGuid session = guid;
            session.objectId += 256u * static_cast<uint32_t>(i);
            int32_t reason = 0;
            queues[i] = PRESCstReaderCollator_getRemoteWriterQueue(
                c, &reason, nullptr, &session, 0, &none, nullptr, &infinite, &durability,
                &serviceKind, nullptr, &presentation, nullptr, &representation, 0x0101, &version, 0,
                worker());
            COMMENDSrReaderServiceRemoteWriterProperty property;
            COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&property);
            property.unicastLocatorCount = 1;
            property.unicastLocators[0] = writerLocator();
            if (queues[i] == nullptr || !srr->assertRemoteWriter(srr, 0x107, &session, cookie,
                                                                 cookie, &property, worker())) {
                return false;
            }
        }
        return true;
    }
    // The queues back to the queue's pool (nothing was received on them) and
    // the sessions out of the reliable reader service.
    void returnQueues(const MIGRtpsGuid &guid, PRESCstReaderCollatorRemoteWriterQueue **queues,
                      int32_t count) {
        auto *c = static_cast<PRESCstReaderCollator *>(rw_->queue);
        COMMENDReaderService *srr = service()->reliableReaderService;
        const MOXNtpTime now{10, 0};
        uint32_t states = 0;
        uint32_t changes[PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS] = {};
        for (int32_t i = 0; i < count; ++i) {
            MIGRtpsGuid session = guid;
            session.objectId += 256u * static_cast<uint32_t>(i);
            (void)srr->removeRemoteWriter(srr, 0x107, &session, worker());
            if (queues[i] != nullptr) {
                (void)PRESCstReaderCollator_returnRemoteWriterQueue(c, queues[i], &states, changes,
                                                                    &now, &now, 0, worker());
                queues[i] = nullptr;
            }
        }
        (void)REDADatabase_cleanup(service()->database, nullptr, worker());
    }

  private:
    static constexpr const char *kTopicName = "ReceiveTopic";
    static constexpr const char *kTypeName = "ReceiveType";
    MOXCdrTypeCode *tc_;
    Reader reader_;
    std::vector<char> payload_;
    std::vector<std::vector<char>> qos_;
    PRESPsReaderListener listener_{};
    PRESPsServiceReaderRW *rw_ = nullptr;
    REDAExclusiveArea *area_ = nullptr;
    PRESPsServiceRemoteWriterQueueNode node_{};
    unsigned char argument_[32] = {};
    MIGGeneratorSample sample_{};
    bool ready_ = false;
};

// Reception and source times advance by about a microsecond a sample.
void advance(MOXNtpTime &t) {
    constexpr uint32_t kStep = 4295; // 2^32 / 10^6
    t.sec += t.frac > 0xFFFFFFFFu - kStep ? 1 : 0;
    t.frac += kStep;
}

void BM_ServiceReceiveTake(benchmark::State &state) {
    const auto readConditions = static_cast<int>(state.range(0));
    const auto instances = static_cast<uint32_t>(state.range(1));
    PRESLog_setBitmaps(0, 0);
    const int row = readConditions == 0 ? 0 : readConditions == 1 ? 1 : 2;
    static Environment *environments[3][2] = {};
    Environment *&env = environments[row][instances == 1 ? 0 : 1];
    if (env == nullptr) {
        // Kept to exit: the benchmark library runs a case more than once.
        env = new Environment(instances, readConditions);
    }
    if (!env->ready()) {
        state.SkipWithError("no reader");
        return;
    }
    static int64_t sn[3][2] = {};
    int64_t &n = sn[row][instances == 1 ? 0 : 1];
    MOXNtpTime timestamp{5, 0};
    MOXNtpTime now{10, 0};
    int64_t failures = 0;
    for (auto _ : state) {
        ++n;
        advance(timestamp);
        advance(now);
        if (!env->receiveAndTake(n, static_cast<uint32_t>(n % instances), timestamp, now)) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["instances"] = instances;
}

// The linked reader (one reader condition, 1,000 instances), made once:
// the topic, type and remote writer are the participant's once.
Environment *linkedEnvironment() {
    static Environment *env = new Environment(1000, 1, true);
    return env;
}

void BM_LinkedReceiveTake(benchmark::State &state) {
    const auto instances = static_cast<uint32_t>(state.range(1));
    PRESLog_setBitmaps(0, 0);
    Environment *env = linkedEnvironment();
    if (!env->ready()) {
        state.SkipWithError("no linked reader");
        return;
    }
    static int64_t n = 0;
    MOXNtpTime timestamp{5, 0};
    MOXNtpTime now{10, 0};
    int64_t failures = 0;
    for (auto _ : state) {
        ++n;
        advance(timestamp);
        advance(now);
        if (!env->receiveAndTake(n, static_cast<uint32_t>(n % instances), timestamp, now)) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["instances"] = instances;
}

constexpr MIGRtpsGuid kLinkWriter{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000202};
constexpr int32_t kLinkSessions = 3;

// The worker with an activity context for the scope, as the worker of a
// thread that registered one has (every thread of a participant does).
class WithContext {
  public:
    WithContext(REDAWorker *worker, bool on) : worker_(worker) {
        if (on && worker_ != nullptr && worker_->activityContext == nullptr) {
            context_ = MOXOsapiContext_new(32, 1);
            worker_->activityContext = context_;
        }
    }
    ~WithContext() {
        if (context_ != nullptr) {
            worker_->activityContext = nullptr;
            MOXOsapiContext_delete(context_);
        }
    }
    WithContext(const WithContext &) = delete;
    WithContext &operator=(const WithContext &) = delete;

  private:
    REDAWorker *worker_;
    MOXOsapiContext *context_ = nullptr;
};

// The link of a remote writer with three sessions to the linked reader;
// the writer is asserted before and removed after, untimed. With
// activityContext 1 the worker has an activity context, for which the link
// pushes its entries and copies the names they show.
void BM_LinkReader(benchmark::State &state) {
    PRESLog_setBitmaps(0, 0);
    Environment *env = linkedEnvironment();
    if (!env->ready()) {
        state.SkipWithError("no linked reader");
        return;
    }
    const WithContext context(env->worker(), state.range(0) != 0);
    for (auto _ : state) {
        REDAWeakReference writer{};
        const bool asserted = env->assertWriter(kLinkWriter, kLinkSessions, &writer);
        const auto start = std::chrono::steady_clock::now();
        const int ok = asserted ? env->link(writer) : 0;
        const auto end = std::chrono::steady_clock::now();
        const bool linked = env->matched() == 2;
        if (!ok || !linked || !env->removeWriter(kLinkWriter) || env->matched() != 1) {
            state.SkipWithError(!ok ? "link failed" : !linked ? "not matched" : "removal failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["sessions"] = kLinkSessions;
}

// The yardstick: the same three sessions' remote writer queues and reader
// service assertions alone; the queues are returned after, untimed.
void BM_QueuesAndServiceAlone(benchmark::State &state) {
    PRESLog_setBitmaps(0, 0);
    Environment *env = linkedEnvironment();
    if (!env->ready()) {
        state.SkipWithError("no linked reader");
        return;
    }
    PRESCstReaderCollatorRemoteWriterQueue *queues[kLinkSessions] = {};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = env->queuesAndServiceAlone(kLinkWriter, kLinkSessions, queues);
        const auto end = std::chrono::steady_clock::now();
        env->returnQueues(kLinkWriter, queues, kLinkSessions);
        if (!ok) {
            state.SkipWithError("queues failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["sessions"] = kLinkSessions;
}

void BM_CollatorReceiveTake(benchmark::State &state) {
    const auto instances = static_cast<uint32_t>(state.range(0));
    PRESLog_setBitmaps(0, 0);
    Queue queue(false, instances, kBytes, state.range(1) != 0);
    if (!queue.ready()) {
        state.SkipWithError("no queue");
        return;
    }
    MOXNtpTime timestamp{5, 0};
    MOXNtpTime now{10, 0};
    int64_t sn = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        ++sn;
        advance(timestamp);
        advance(now);
        if (!queue.receiveAndTake(sn, static_cast<uint32_t>(sn % instances), &timestamp, &now)) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["instances"] = instances;
}

} // namespace

BENCHMARK(BM_CollatorReceiveTake)
    ->ArgNames({"instances", "querySlot"})
    ->ArgsProduct({{1, 1000}, {0, 1}});
BENCHMARK(BM_ServiceReceiveTake)
    ->ArgNames({"readConditions", "instances"})
    ->ArgsProduct({{1, 8}, {1, 1000}});
// A reader without conditions (no read or query condition), for the path
// of a reader that only listens; its yardstick is querySlot:0.
BENCHMARK(BM_ServiceReceiveTake)
    ->ArgNames({"readConditions", "instances"})
    ->ArgsProduct({{0}, {1, 1000}});
BENCHMARK(BM_LinkedReceiveTake)->ArgNames({"readConditions", "instances"})->Args({1, 1000});
BENCHMARK(BM_LinkReader)
    ->ArgName("activityContext")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueuesAndServiceAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

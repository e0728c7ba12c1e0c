// The communication half of enabling a local writer: the property record
// the writer services take, the asynchronous publisher thread, the
// publisher's batch-flush ("ABF") and topic-query ("TQP") event threads,
// the locators, and the writer's records in the services (the anonymous one
// alone, or each session in the reliable service, then in the best-effort
// one). Releasing them again when the writer goes.
#include <cstring>

#include "PsWriterEnableI.h"
#include "commend/commend_facade.h"
#include "event/event_jobDispatcher.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_thread.h"
#include "pres/entityKind.hpp"
#include "pres/pres_flowController.h"
#include "pres/pres_identity.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psWriter.h"
#include "transport/transport_udpv4.h"

extern "C" {
// The handler of the publisher's batch-flush thread.
int PRESPsWriter_onFlushBatch(const struct MOXEventListener *, struct MOXNtpTime *,
                              struct MOXNtpTime *, const struct MOXNtpTime *,
                              const struct MOXNtpTime *, const struct MOXNtpTime *, void *,
                              struct REDAWorker *);
}

namespace pavo::pres::psService {

namespace {

constexpr uint16_t kAnonymousService = 0x2;
constexpr int32_t kDatabaseHistoryClassId = 2;
constexpr const char *kKeyRevisionDepth =
    "dds.participant.trust_plugins.key_revision_max_history_depth";
constexpr const char *kTaintData = "dds.data_writer.cryptography.taint_data";
// A post on a publisher's event thread replaces the writer's pending one:
// the first 16 octets of its storage are the writer's weak reference.
constexpr int32_t kEventThreadStorageKey = 16;

bool isInfinite(const MOXNtpTime &t) {
    return t.sec > 0xFFFFFFFELL;
}

bool fail(const MOXLogMessage &message, const char *text) {
    PRESLog_exceptionTemplate(kSubmodule, &message, "%s", text);
    return false;
}

PRESPsWriterGroup *publisherOf(PRESPsServiceWriterRW *rw) {
    return static_cast<PRESPsWriterGroup *>(rw->localEndpoint.head.group);
}

class CommunicationWriters {
  public:
    CommunicationWriters(const WriterEnableTarget &t, WriterEnableLocals &l)
        : t_(t), l_(l), me_(t.service), rw_(t.rw), participant_(t.service->parent.participant),
          objectId_(t.rw->localEndpoint.head.entity.guid.objectId),
          anonymous_((t.rw->writePath.commendServiceMask & kAnonymousService) != 0),
          shared_(anonymous_ ? l.anonProperty->parent : l.srProperty->parent) {}

    bool run() {
        shared();
        if (!asynchronousPublishing() || !batchFlushThread() || !topicQueryThread() ||
            !locators()) {
            return false;
        }
        security();
        return anonymous_ ? anonymousWriter() : sessionWriters();
    }

  private:
    void shared() {
        const PRESPsWriterEnableProperties &p = l_.properties;
        COMMENDSrWriterServiceWriterProperty &s = shared_;
        s.keyed = pavo::pres::isKeyed(objectId_) ? 1 : 0;
        // The transport word of the writer's transport settings: the
        // priority the transports give every message of the writer.
        s.transportPriority = rw_->commSettingsWord;
        if (rw_->enable.effectiveBatch.enable != 0) {
            s.fragmentationEnabled = 0;
        } else {
            s.fragmentationEnabled = p.fragmentationEnabled >= 0 ? p.fragmentationEnabled : 1;
        }
        static_assert(sizeof(s.transportAliases.value) == sizeof(rw_->commSettingsText));
        std::memcpy(s.transportAliases.value, rw_->commSettingsText,
                    sizeof(s.transportAliases.value));
        s.transportAliases.value[sizeof(s.transportAliases.value) - 1] = '\0';
        // Without a flow controller the two flow-control words are -1.
        s.tokenBucket = nullptr;
        s.dispatcherThread = nullptr;
        s.flowLimitBytes = -1;
        s.flowLimitEnabled = -1;
        // Every locator starts invalid.
        for (MOXNetioLocator &locator : s.unicastLocators) {
            locator.kind = -1;
        }
        // The generator's legacy DATA_FRAG flags keep the data flag, which
        // a standard reader (ours too) takes for the key flag: every writer
        // sends standard fragments.
        s.fragmentOption = 0;
        WriterEncapsulations &e = l_.encapsulations;
        s.transportEncapsulationCount = e.transportCount;
        s.transportEncapsulations = e.perTransport;
        s.encapsulationCount = e.listLength;
        s.encapsulations = e.list;
    }

    bool asynchronousPublishing() {
        if (rw_->flowController == nullptr) {
            return true;
        }
        const PRESPsPublisherSettings *settings = t_.publisherSettings;
        if (settings != nullptr && settings->disableAsynchronousWrite != 0) {
            return fail(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                        "Disabled asynchronous publisher thread");
        }
        if (rw_->enable.dispatcherThread == nullptr) {
            MOXEventJobDispatcher *dispatcher =
                me_->facade != nullptr ? me_->facade->jobDispatcher : nullptr;
            MOXEventJobDispatcherThreadProperty property{};
            property.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
            if (settings != nullptr) {
                property.thread.priority = settings->asynchronousPublisherThread.priority;
                property.thread.stackSize = settings->asynchronousPublisherThread.stackSize;
            }
            // One thread per publisher: the publisher's GUID is its key.
            unsigned char key[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
            PRESPsWriterGroup *publisher = publisherOf(rw_);
            if (publisher != nullptr) {
                std::memcpy(key, &publisher->head.entity.guid, sizeof(MIGRtpsGuid));
            }
            rw_->enable.dispatcherThread =
                dispatcher != nullptr
                    ? MOXEventJobDispatcher_assertThread(
                          dispatcher, key,
                          publisher != nullptr ? publisher->head.exclusiveArea : nullptr, &property)
                    : nullptr;
            if (rw_->enable.dispatcherThread == nullptr) {
                return fail(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Asynchronous publisher thread");
            }
        }
        shared_.dispatcherThread = rw_->enable.dispatcherThread;
        shared_.tokenBucket = PRESFlowController_getTokenBucket(rw_->flowController);
        shared_.flowLimitBytes = rw_->flowControllerWord;
        const int32_t maxSamples = rw_->resourceLimits.sampleCount.maximal;
        // 128 times the maximum, clamped: a limit past int32 still limits.
        shared_.flowLimitEnabled = maxSamples < 0 ? -1 : wideInitial(int64_t{maxSamples} * 128);
        return true;
    }

    // The publisher's event thread, shared by its writers: one more
    // reference, or made with a count of 1.
    bool shareEventThread(PRESEventThread *thread, PRESEventThread **held,
                          const PRESPsPublisherThreadSettings *settings, const char *role,
                          MOXEventListenerOnEventFunction handler) {
        if (*held != nullptr) {
            return true;
        }
        if (PRESEventThread_getReferenceCount(thread) != 0) {
            PRESEventThread_increaseReferenceCount(thread);
            *held = thread;
            return true;
        }
        MOXEventActiveGeneratorProperty property{};
        property.eventGrowth = {1, -1, -1};
        property.eventTimeout = l_.properties.eventTimeout;
        property.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
        property.maxEventInterval = MOX_NTP_TIME_INFINITE;
        if (settings != nullptr) {
            property.thread.priority = settings->priority;
            property.thread.stackSize = settings->stackSize;
        }
        char name[MOX_OSAPI_THREAD_NAME_SIZE] = {};
        char participantName[6] = {};
        const char *configured = participant_ != nullptr
                                     ? participant_->property.parameter.participantName.name
                                     : nullptr;
        if (configured != nullptr) {
            std::strncpy(participantName, configured, 5);
        }
        PRESPsWriterGroup *publisher = publisherOf(rw_);
        const auto index = static_cast<int32_t>(
            publisher != nullptr ? (publisher->head.entity.guid.objectId >> 8) & 0xFFFu : 0);
        MOXOsapiThread_createParticipantThreadName(name, "kVo", participantName, index, role);
        MOXOsapiThreadFactory *factory = nullptr;
        MOXClock *clock = me_->facade != nullptr ? me_->facade->clock : nullptr;
        if (!PRESEventThread_initialize(thread, name, me_->workerFactory, clock, factory, &property,
                                        handler, nullptr, kEventThreadStorageKey, t_.worker)) {
            return fail(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Event generator");
        }
        *held = thread;
        return true;
    }

    bool batchFlushThread() {
        const PRESBatchQosPolicy &b = rw_->enable.effectiveBatch;
        if (b.enable == 0 || isInfinite(b.maxFlushDelay)) {
            return true;
        }
        const PRESPsPublisherSettings *settings = t_.publisherSettings;
        if (settings != nullptr && settings->disableAsynchronousBatch == 1) {
            return fail(MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                        "Max flush delay set and asynchronous batching is disabled");
        }
        if (b.threadSafeWrite == 0) {
            return fail(MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                        "Asynchronous flushing and non protected write");
        }
        PRESPsWriterGroup *publisher = publisherOf(rw_);
        return publisher == nullptr ||
               shareEventThread(&publisher->batchFlushThread, &rw_->enable.batchFlushEventThread,
                                settings != nullptr ? &settings->asynchronousBatchThread : nullptr,
                                "ABF", PRESPsWriter_onFlushBatch);
    }

    bool topicQueryThread() {
        if (rw_->topicQueryDispatch.enable == 0) {
            return true;
        }
        const PRESPsPublisherSettings *settings = t_.publisherSettings;
        if (settings != nullptr && settings->disableTopicQueryPublication == 1) {
            return fail(MOX_LOG_CONFIG_FAILURE_TEMPLATE, "Topic query publication is not enabled");
        }
        PRESPsWriterGroup *publisher = publisherOf(rw_);
        return publisher == nullptr ||
               shareEventThread(
                   &publisher->topicQueryPublicationThread, &rw_->enable.topicQueryEventThread,
                   settings != nullptr ? &settings->topicQueryPublicationThread : nullptr, "TQP",
                   PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent);
    }

    bool locators() {
        int32_t count = COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX;
        if (participant_ == nullptr ||
            !PRESParticipant_fillLocalEndpointLocator(
                participant_, &count, shared_.unicastLocators, &rw_->unicastLocators.policy,
                &rw_->dataRepresentation, objectId_, 0, &participant_->property, t_.worker)) {
            return fail(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Unicast endpoint locator");
        }
        shared_.unicastLocatorCount = count;
        return true;
    }

    void security() {
        participantProtected_ = 0;
        participantSecondFlag_ = 0;
        if (participant_ == nullptr || PRESParticipant_isAuthenticationEnabled(participant_) == 0) {
            return;
        }
        uint32_t mask = 0;
        std::memcpy(&mask, rw_->localEndpoint.securityAttributes, sizeof(mask));
        const bool valid = (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0;
        const uint32_t participantMask = participant_->securityAttributes.bitmask;
        const bool announcer = objectId_ == 0x000201C3u || objectId_ == 0x00010082u ||
                               objectId_ == 0x000100C2u || objectId_ == 0xFF0202C3u;
        participantProtected_ = (participantMask & 0x1u) != 0 && !announcer ? 1 : 0;
        participantSecondFlag_ =
            participantProtected_ != 0 ? 0 : ((participantMask & 0x10u) != 0 ? 1 : 0);
        shared_.securityAttributes[0] =
            valid && (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED) != 0 ? 1 : 0;
        shared_.securityAttributes[1] = participantProtected_;
        shared_.securityAttributes[2] = participantSecondFlag_;
        // The handle the cryptography plugin gave the writer: its
        // submessages are encoded with it.
        shared_.cryptoHandle = rw_->localEndpoint.cryptoHandle;
    }

    WriterServiceRef reference(int32_t session) const {
        return WriterServiceRef::of(rw_->localEndpoint.head.selfReference, session, t_.recordArea);
    }

    int32_t overhead() {
        return PRESPsService_getMaxRtpsOverhead(
            participant_, t_.ro, &rw_->localEndpoint.head.entity.guid, participantProtected_,
            participantSecondFlag_, t_.worker);
    }

    bool anonymousWriter() {
        if (rw_->enable.anonymousWriterCreated != 0) {
            return true;
        }
        COMMENDAnonWriterServiceWriterProperty &a = *l_.anonProperty;
        a.periodicData = rw_->announcementFlags[0];
        a.entryportMode = rw_->announcementFlags[1];
        a.broadcastPeriod = rw_->announcementPeriods[0]; // zero for a silent writer
        a.domainBroadcastPeriod = rw_->announcementPeriods[1];
        shared_.fixedOverhead = overhead();
        COMMENDWriterService *service = me_->anonymousWriterService;
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        const WriterServiceRef ref = reference(0);
        if (service == nullptr ||
            !service->createWriter(
                service, &w.anonymousWriterRef, objectId_, &me_->writerSampleListener, nullptr,
                nullptr, &ref, l_.anonProperty, &w.firstSnArray[0], &w.secondSnArray[0],
                &w.firstSnArray[0], &w.secondSnArray[0], nullptr, t_.recordArea, t_.worker)) {
            return fail(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Writer in anonwService");
        }
        rw_->enable.anonymousWriterCreated = 1;
        return true;
    }

    bool sessionWriters() {
        const PRESPsWriterEnableProperties &p = l_.properties;
        COMMENDSrWriterServiceWriterProperty &s = shared_;
        s.livelinessLeaseDuration = rw_->liveliness.leaseDuration;
        s.batching = rw_->enable.effectiveBatch.enable;
        s.sessions = rw_->locatorFilterPolicy.length != 0 || rw_->topicQueryDispatch.enable != 0;
        l_.srProperty->disableRepairOptimizationWithWriterDepth =
            p.disableRepairOptimizationWithWriterDepth;
        // A database history does not reach the final GAP of a repair on to
        // the next relevant sample.
        l_.srProperty->extendFinalGapDisabled =
            rw_->enable.historyPluginClassId == kDatabaseHistoryClassId ? 1 : 0;
        s.fixedOverhead = overhead();
        PRESPsService_setIgnoreRedundantLoopbackDestinations(me_, &s.ignoreLoopbackV4,
                                                             &s.ignoreLoopbackV6, t_.worker);
        s.taintData = p.taintData;
        s.coalesceBytes = p.coalesceBytes;
        // Whether the best-effort service tells a filtering reader's group
        // with a GAP about the numbers a filter kept from it.
        s.lazyGap = p.forceFilteredLiveliness;
        if (p.taintData != 0) {
            int32_t depth = 0;
            const PRESSequenceProperty *list = participantProperties(participant_);
            if (list != nullptr &&
                PRESSequenceProperty_getInt(list, &depth, kKeyRevisionDepth, 0) && depth > 0) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                    "%s and %s. If key_revision_max_history_depth > 0, then taint_data must be "
                    "false",
                    kKeyRevisionDepth, kTaintData);
                return false;
            }
        }
        if (rw_->reliability.kind == kReliable) {
            reliableBlock();
            if (!createSessions(me_->reliableWriterService, true)) {
                return false;
            }
        }
        return createSessions(me_->bestEffortWriterService, false);
    }

    void reliableBlock() {
        COMMENDSrWriterServiceReliableWriterProperty &r = *l_.srProperty;
        const PRESPsWriterEnableProperties &p = l_.properties;
        fillReliableProtocol(*rw_, r);
        r.disablePreemptiveHeartbeat = p.disablePreemptiveHeartbeat;
        r.sendMulticastPeriodicHeartbeats = p.sendMulticastPeriodicHeartbeats;
        r.multicastRepairThreshold = p.multicastRepairThreshold;
        r.dynamicSendWindowRatioThreshold = p.dynamicSendWindowRatioThreshold;
        if (p.maxInflightBlocks >= 0) {
            r.maxInflightSampleBlocks = p.maxInflightBlocks;
        }
        r.suppressAppAck = p.suppressAppAck != 0 ? 1 : 0;
        r.initialHeartbeatEpoch = p.initialHeartbeatEpoch;
        // A durable writer that keeps a writer depth for late joiners
        // repairs them by unicast while they catch up.
        const PRESDurabilityQosPolicy &d = rw_->durability;
        r.unicastRepairWhileLateJoinerCatchesUp =
            d.kind >= 1 && d.kind <= 3 && d.durabilityReserved > 0 ? 1 : 0;
        rw_->enable.repairPiggybackHeartbeatDisabled =
            rw_->protocol.disableRepairPiggybackHeartbeat;
    }

    // The session's priority: its channel's when that is nonzero, else the
    // writer's (which has no priority of its own: 0).
    int32_t priorityOf(int32_t session) const {
        const PRESLocatorFilterQosProperty &channels = rw_->locatorFilterProperty;
        if (session < static_cast<int32_t>(channels.length) && channels.filters != nullptr &&
            channels.filters[session].filterSetting != 0) {
            return channels.filters[session].filterSetting;
        }
        return 0;
    }

    bool createSessions(COMMENDWriterService *service, bool reliable) {
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        int32_t &created =
            reliable ? rw_->enable.reliableSessionsCreated : rw_->enable.bestEffortSessionsCreated;
        const void *property = l_.srProperty;
        for (int32_t i = created; i < w.sessionCount; ++i) {
            shared_.publicationPriority = priorityOf(i);
            shared_.sessionIndex = i;
            REDAWeakReference &out =
                reliable ? w.commendWriters[i].reliable : w.commendWriters[i].bestEffort;
            const WriterServiceRef ref = reference(i);
            const uint32_t oid = PRESPsService_getSessionOid(objectId_, i);
            const int ok =
                service != nullptr &&
                (reliable ? service->createWriter(
                                service, &out, oid, &me_->writerSampleListener,
                                &me_->writerActivityListener, &me_->writerStatusListener, &ref,
                                property, &w.firstSnArray[i], &w.secondSnArray[i],
                                &w.firstSnArray[i], &w.secondSnArray[i],
                                &rw_->enable.sessionFourthSnArray[i], t_.recordArea, t_.worker)
                          : service->createWriter(
                                service, &out, oid, &me_->writerSampleListener,
                                &me_->writerActivityListener, &me_->writerStatusListener, &ref,
                                property, nullptr, &w.secondSnArray[i], nullptr,
                                &w.secondSnArray[i], nullptr, t_.recordArea, t_.worker));
            if (!ok) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                          reliable ? "Writer in srwService"
                                                   : "Writer in bewService");
                // What this enable created in the services goes again.
                releaseSessionWriters(me_, rw_, t_.worker);
                return false;
            }
            created = i + 1;
        }
        return true;
    }

    const WriterEnableTarget &t_;
    WriterEnableLocals &l_;
    PRESPsService *me_;
    PRESPsServiceWriterRW *rw_;
    PRESParticipant *participant_;
    uint32_t objectId_;
    bool anonymous_;
    COMMENDSrWriterServiceWriterProperty &shared_;
    int32_t participantProtected_ = 0;
    int32_t participantSecondFlag_ = 0;
};

void releaseEventThread(PRESEventThread *&held, REDAWorker *worker) {
    if (held == nullptr) {
        return;
    }
    if (PRESEventThread_decreaseReference(held)) {
        const MOXNtpTime wait{5, 0};
        (void)PRESEventThread_shutdown(held, worker);
        (void)PRESEventThread_waitForShutdown(held, &wait);
        (void)PRESEventThread_finalize(held);
    }
    held = nullptr;
}

} // namespace

void fillReliableProtocol(const PRESPsServiceWriterRW &rw,
                          COMMENDSrWriterServiceReliableWriterProperty &r) {
    const PRESPsWriterProtocolProperty &w = rw.protocol;
    r.parent.livelinessLeaseDuration = rw.liveliness.leaseDuration;
    r.parent.transportPriority = rw.commSettingsWord;
    r.heartbeatPeriod = w.protocolPeriod;
    const MOXNtpTime invalid = MOX_NTP_TIME_INVALID;
    r.fastHeartbeatPeriod =
        w.protocolShortPeriod.sec == invalid.sec && w.protocolShortPeriod.frac == invalid.frac
            ? w.protocolPeriod
            : w.protocolShortPeriod;
    r.lateJoinerHeartbeatPeriod = w.protocolSecondPeriod;
    r.virtualHeartbeatPeriod = w.protocolDuration0;
    if (w.protocolDuration0.sec == -1 && w.protocolDuration0.frac == 0) {
        const bool group =
            rw.groupPresentation.presentation.accessScope == 2 && rw.groupGuidMode != 1;
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        r.virtualHeartbeatPeriod = group ? w.protocolPeriod : infinite;
    }
    r.samplesPerVirtualHeartbeat = w.protocolWord1;
    r.fastHeartbeatMode = 0;
    r.maxHeartbeatRetries = w.protocolCount;
    r.maxBytesPerRepair = w.protocolWord2;
    int32_t high = 0;
    int32_t low = 0;
    PRESPsService_updateReliabilityParameter(&rw, &high, &low, &r.samplesPerPiggybackHeartbeat);
    r.nackSuppressionDuration = w.protocolDelay3;
    r.disablePositiveAcks = w.protocolWord4;
    r.minSampleKeepDuration = w.minSampleKeepDuration;
    r.maxSampleKeepDuration = w.maxSampleKeepDuration;
    r.adaptiveSampleKeepDuration = w.protocolWords[0];
    r.keepDurationIncreaseFactor = w.protocolWords[2];
    r.keepDurationDecreaseFactor = w.protocolWords[3];
    r.disableRepairPiggybackHeartbeat = w.disableRepairPiggybackHeartbeat;
    r.minSendWindowSize = rw.enable.effectiveMinSendWindow;
    r.maxSendWindowSize = rw.enable.effectiveMaxSendWindow;
    r.sendWindowUpdatePeriod = w.protocolDuration4;
    r.sendWindowIncreaseFactor = w.protocolFactors[0];
    r.sendWindowDecreaseFactor = w.protocolFactors[1];
}

void releaseSessionWriters(PRESPsService *me, PRESPsServiceWriterRW *rw, REDAWorker *worker) {
    PRESPsServiceWriterEnableState &e = rw->enable;
    const uint32_t objectId = rw->localEndpoint.head.entity.guid.objectId;
    for (int32_t i = 0; i < e.reliableSessionsCreated; ++i) {
        if (me->reliableWriterService != nullptr) {
            (void)me->reliableWriterService->destroyWriter(
                me->reliableWriterService, PRESPsService_getSessionOid(objectId, i), worker);
        }
        rw->writePath.commendWriters[i].reliable = REDA_WEAK_REFERENCE_INVALID;
    }
    for (int32_t i = 0; i < e.bestEffortSessionsCreated; ++i) {
        if (me->bestEffortWriterService != nullptr) {
            (void)me->bestEffortWriterService->destroyWriter(
                me->bestEffortWriterService, PRESPsService_getSessionOid(objectId, i), worker);
        }
        rw->writePath.commendWriters[i].bestEffort = REDA_WEAK_REFERENCE_INVALID;
    }
    e.reliableSessionsCreated = 0;
    e.bestEffortSessionsCreated = 0;
}

bool createCommunicationWriters(const WriterEnableTarget &t, WriterEnableLocals &l) {
    return CommunicationWriters(t, l).run();
}

void releaseWriterAttachments(PRESPsService *me, PRESPsServiceWriterRW *rw, REDAWorker *worker) {
    PRESPsServiceWriterEnableState &e = rw->enable;
    releaseSessionWriters(me, rw, worker);
    if (e.anonymousWriterCreated != 0 && me->anonymousWriterService != nullptr) {
        (void)me->anonymousWriterService->destroyWriter(
            me->anonymousWriterService, rw->localEndpoint.head.entity.guid.objectId, worker);
    }
    e.anonymousWriterCreated = 0;
    releaseEventThread(e.batchFlushEventThread, worker);
    releaseEventThread(e.topicQueryEventThread, worker);
    if (e.dispatcherThread != nullptr && me->facade != nullptr &&
        me->facade->jobDispatcher != nullptr) {
        (void)MOXEventJobDispatcher_removeThread(me->facade->jobDispatcher, e.dispatcherThread);
    }
    e.dispatcherThread = nullptr;
    if (rw->historyDriver != nullptr) {
        PRESWriterHistoryDriver_delete(rw->historyDriver, worker);
        rw->historyDriver = nullptr;
    }
    if (e.typePluginAttached != 0 && rw->typePlugin != nullptr &&
        rw->typePlugin->onEndpointDetached != nullptr) {
        rw->typePlugin->onEndpointDetached(rw->typePluginEndpointData);
    }
    e.typePluginAttached = 0;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsService_setIgnoreRedundantLoopbackDestinations(struct PRESPsService *service,
                                                          int32_t *ignoreLoopbackUdpv4,
                                                          int32_t *ignoreLoopbackUdpv6,
                                                          struct REDAWorker *worker) {
    *ignoreLoopbackUdpv4 = 0;
    *ignoreLoopbackUdpv6 = 0;
    MOXNetioConfigurator *c = service->facade != nullptr ? service->facade->configurator : nullptr;
    if (c == nullptr ||
        MOXNetioConfigurator_getTransportPluginByClass(
            c, MOXNetioConfigurator_getShmemTransportClassId(c), worker) == nullptr) {
        return;
    }
    PAVO_Transport_Plugin *v4 =
        MOXNetioConfigurator_getTransportPluginByClass(c, PAVO_TRANSPORT_CLASSID_UDPv4, worker);
    if (v4 == nullptr) {
        v4 = MOXNetioConfigurator_getTransportPluginByClass(c, PAVO_TRANSPORT_CLASSID_UDPv4_WAN,
                                                            worker);
    }
    if (v4 != nullptr && PAVO_Transport_UDP_get_ignore_loopback_interface_status(v4) == -1) {
        *ignoreLoopbackUdpv4 = 1;
    }
    PAVO_Transport_Plugin *v6 = MOXNetioConfigurator_getTransportPluginByClass(
        c, MOXNetioConfigurator_getUdpv6TransportClassId(c), worker);
    if (v6 != nullptr && PAVO_Transport_UDP_get_ignore_loopback_interface_status(v6) == -1) {
        *ignoreLoopbackUdpv6 = 1;
    }
}

} // extern "C"

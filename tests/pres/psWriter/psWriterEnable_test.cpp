// Writers enabled through the service: what the enable makes and in which
// order, its communication writers, what a retry after a failure does, the
// announcement, and what the destroy gives back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>
#include <vector>

#include "../presFixture.h"
#include "pres/pres_flowController.h"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psServiceLink.h"
#include "psWriterEnableFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/writer_history_memory.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::PropertyPolicy;

class PsWriterEnable : public pwtest::EnableFixture {};

using pwtest::threadsNamed;
using pwtest::threadsNamedOnceSettled;

TEST_F(PsWriterEnable, ABestEffortWriterGetsItsHistoryAndOneServiceRecord) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(false));
    ASSERT_NE(w, nullptr);
    pwtest::CreateCalls creates(service_);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(enable(w), 1) << log.all("\n");
    PRESPsServiceWriterRW *r = rw(w);
    EXPECT_EQ(w->head.entity.state, 1);
    EXPECT_NE(r->historyDriver, nullptr);
    EXPECT_EQ(r->writePath.sessionCount, 1);
    EXPECT_EQ(r->enable.sessionArraysOwned, 0); // inline
    EXPECT_EQ(creates.order(), (std::vector<std::pair<char, uint32_t>>{{'b', 0x102}}));
    EXPECT_EQ(type_.attaches, 1);
    int reason = 0;
    EXPECT_EQ(write(w, 1, &reason), 1) << reason << log.all("\n");
    // Enabled twice: 1, nothing made again.
    PRESWriterHistoryDriver *driver = r->historyDriver;
    const size_t events = pendingEvents().size();
    EXPECT_EQ(enable(w), 1);
    EXPECT_EQ(r->historyDriver, driver);
    EXPECT_EQ(type_.attaches, 1);
    EXPECT_EQ(creates.calls.size(), 1u);
    EXPECT_EQ(pendingEvents().size(), events);
}

TEST_F(PsWriterEnable, SessionsComeFromChannelsAndTopicQueriesReliableFirst) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    // Two channels: locator filters given to the record by hand.
    PRESLocatorFilter channels[2] = {};
    channels[1].filterSetting = 7; // the second channel's priority
    const struct {
        int channels;
        bool topicQueries;
        int sessions;
    } rows[] = {{0, true, 2}, {2, true, 3}};
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.sessions);
        PRESPsSrWriterProperty p = property(true);
        p.topicQueryDispatch.enable = row.topicQueries ? 1 : 0;
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *r = rw(w);
        r->locatorFilterPolicy.length = static_cast<uint32_t>(row.channels);
        r->locatorFilterProperty.filters = row.channels > 0 ? channels : nullptr;
        r->locatorFilterProperty.length = static_cast<uint32_t>(row.channels);
        pwtest::CreateCalls creates(service_);
        ASSERT_EQ(enable(w), 1);
        EXPECT_EQ(r->writePath.sessionCount, row.sessions);
        EXPECT_EQ(r->enable.sessionArraysOwned, 1);
        std::vector<std::pair<char, uint32_t>> expected;
        for (char service : {'r', 'b'}) {
            for (int i = 0; i < row.sessions; ++i) {
                expected.emplace_back(service, oid + 256u * static_cast<uint32_t>(i));
            }
        }
        EXPECT_EQ(creates.order(), expected);
        // The channel's priority when it has one, 0 otherwise.
        EXPECT_EQ(creates.calls[0].publicationPriority, 0);
        EXPECT_EQ(creates.calls[1].publicationPriority, row.channels > 0 ? 7 : 0);
        for (int i = 0; i < row.sessions; ++i) {
            EXPECT_EQ(creates.calls[static_cast<size_t>(i)].sessionIndex, i);
        }
        // Standard DATA_FRAG flags (no data flag, which readers take for the
        // key flag) from every writer.
        for (const auto &call : creates.calls) {
            EXPECT_EQ(call.fragmentOption, 0) << call.service;
        }
        // The topic-query thread of the publisher, one for both writers.
        EXPECT_EQ(threadsNamed("TQP"), 1);
        r->locatorFilterPolicy.length = 0;
        r->locatorFilterProperty = PRESLocatorFilterQosProperty{};
        oid += 0x10000;
    }
    auto *group = static_cast<PRESPsWriterGroup *>(pub);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&group->topicQueryPublicationThread), 2);
}

TEST_F(PsWriterEnable, AnUnkeyedWritersHistoryIsEnabledAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    for (uint32_t oid : {0x103u, 0x202u}) {
        SCOPED_TRACE(oid);
        type_.keyKind = (oid & 0x3F) == 3 ? 0 : 2;
        PRESLocalEndpoint *w = create(pub, oid, property(false));
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1);
        // The single instance of an unkeyed type exists once the driver is
        // enabled: a write needs no registration.
        EXPECT_EQ((rw(w)->enable.progress & pavo::pres::psService::kStepDriverEnabled) != 0, true);
        int reason = 0;
        EXPECT_EQ(write(w, 1, &reason), 1) << reason;
    }
}

TEST_F(PsWriterEnable, AFailedInstanceStateServiceLeavesTheWriterEnabledAndARetryFinishes) {
    ASSERT_NO_FATAL_FAILURE(start("PRESInstanceStateDataResponse"));
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(true));
    ASSERT_NE(w, nullptr);
    {
        // The participant has no service forwarder: its request service
        // cannot be made.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(w), 0);
        EXPECT_EQ(log.count("FAILED TO ASSERT | Instance State Request Service"), 1)
            << log.all("\n");
    }
    EXPECT_EQ(w->head.entity.state, 1);
    EXPECT_EQ(pendingNamed("ENABLE DW"), 0); // not linked yet
    EXPECT_EQ(remoteWriterRecords(), 0);     // not self-asserted yet
    // Once the service exists, the retry does what the failed enable left.
    participant_->instanceStateRequestService = PRESInstanceStateRequestService_new(worker_);
    ASSERT_NE(participant_->instanceStateRequestService, nullptr);
    EXPECT_EQ(enable(w), 1);
    EXPECT_EQ(pendingNamed("ENABLE DW"), 1);
    EXPECT_EQ(remoteWriterRecords(), 1);
    EXPECT_EQ(type_.attaches, 1);
    EXPECT_EQ(enable(w), 1);
    EXPECT_EQ(pendingNamed("ENABLE DW"), 1);
    PRESInstanceStateRequestService_delete(participant_->instanceStateRequestService, worker_);
    participant_->instanceStateRequestService = nullptr;
}

// A built-in writer whose type has no type code (as the library's own
// discovery types): an attach that gives no endpoint data failed, and the
// writer, which could never write, is not enabled. The retry attaches again.
TEST_F(PsWriterEnable, ABuiltinWritersAttachWithoutEndpointDataFailsTheEnableAndARetryAttaches) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(type_.plugin.typeCode, nullptr);
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0xFF0001C2, property(false));
    ASSERT_NE(w, nullptr);
    type_.refusals = 1;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(w), 0);
        EXPECT_EQ(log.count("FAILED TO ATTACH | Endpoint to type plugin"), 1) << log.all("\n");
    }
    EXPECT_EQ(rw(w)->enable.typePluginAttached, 0);
    EXPECT_EQ(rw(w)->historyDriver, nullptr);
    EXPECT_EQ(type_.detaches, 0);
    EXPECT_EQ(enable(w), 1);
    EXPECT_EQ(type_.attaches, 2);
    EXPECT_EQ(rw(w)->typePluginEndpointData, type_.endpointData());
    int reason = 0;
    EXPECT_EQ(write(w, 1, &reason), 1) << reason;
}

TEST_F(PsWriterEnable, LinkEventsAndSelfAssertionByKindOfWriter) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    MOXNtpTime now{};
    clock_.clock()->getTime(clock_.clock(), &now);
    // An ordinary writer: the link event at once, then asserted.
    PRESLocalEndpoint *w = create(pub, 0x102, property(true));
    ASSERT_EQ(enable(w), 1);
    ASSERT_EQ(pendingNamed("ENABLE DW"), 1);
    EXPECT_EQ(remoteWriterRecords(), 1);
    // A delay of two seconds from the property.
    PropertyPolicy delayed(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        delayed.get(), "dds.data_writer.test.endpoint_link_event_delay", "2"));
    PRESPsSrWriterProperty p = property(true);
    p.property = *delayed;
    PRESLocalEndpoint *late = create(pub, 0x202, p);
    ASSERT_EQ(enable(late), 1);
    bool found = false;
    for (const auto &[name, time] : pendingEvents()) {
        if (name.find("ENABLE DW") != std::string::npos && time.sec != 0) {
            found = true;
            EXPECT_EQ(time.sec, now.sec + 2);
            EXPECT_EQ(time.frac, now.frac);
        }
    }
    EXPECT_TRUE(found);
    // The service-request writer is linked in the call: no event.
    const int events = pendingNamed("ENABLE DW");
    PRESLocalEndpoint *request = create(pub, 0xFF0202C3, property(true));
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(enable(request), 1);
    EXPECT_EQ(pendingNamed("ENABLE DW"), events);
    EXPECT_EQ(remoteWriterRecords(), 3);
}

// The enable's self-assertion: a writer whose own GUID is ignored is
// enabled without a word; one the service cannot keep as a remote writer
// (its table full) is enabled too, with the refusal logged.
TEST_F(PsWriterEnable, ARefusedSelfAssertionIsLoggedUnlessIgnored) {
    serviceProperty_.resources.remoteWriterAllocation.initialCount = 1;
    serviceProperty_.resources.remoteWriterAllocation.maximumCount = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    ASSERT_EQ(enable(create(pub, 0x102, property(true))), 1);
    EXPECT_EQ(remoteWriterRecords(), 1);
    const struct {
        uint32_t oid;
        bool ignored;
        int logged;
    } rows[] = {{0x202, true, 0}, {0x302, false, 1}};
    for (const auto &row : rows) {
        PRESLocalEndpoint *w = create(pub, row.oid, property(true));
        ASSERT_NE(w, nullptr);
        if (row.ignored) {
            ASSERT_EQ(PRESParticipant_assertEntityToIgnoreTable(participant_, &w->head.entity.guid,
                                                                worker_),
                      1);
        }
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(w), 1) << row.oid;
        EXPECT_EQ(log.count("FAILED TO ASSERT | Remote endpoint"), row.logged) << row.oid << "\n"
                                                                               << log.all("\n");
        EXPECT_EQ(remoteWriterRecords(), 1) << row.oid;
    }
}

// The enable's activity leaves the worker's stack as it found it: full, or
// after a failure.
TEST_F(PsWriterEnable, TheActivityStackIsLeftAsItWas) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    MOXOsapiContext *context = MOXOsapiContext_new(4, 0);
    ASSERT_NE(context, nullptr);
    MOXOsapiContext *saved = worker_->activityContext;
    worker_->activityContext = context;
    context->depth = context->capacity;
    EXPECT_EQ(enable(create(pub, 0x102, property(false))), 1);
    EXPECT_EQ(context->depth, context->capacity);
    context->depth = 1;
    PRESPsSrWriterProperty unsafe = property(false);
    unsafe.batch.enable = 1;
    unsafe.batch.maxSamples = 8;
    unsafe.batch.maxFlushDelay = MOXNtpTime{0, 42949673};
    unsafe.batch.threadSafeWrite = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(create(pub, 0x202, unsafe)), 0);
    }
    EXPECT_EQ(context->depth, 1u);
    worker_->activityContext = saved;
    MOXOsapiContext_delete(context);
}

TEST_F(PsWriterEnable, TheAnnouncementCarriesNoPasswordAndNoKeyMaterial) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    struct Listener {
        PRESLocalEndpointConfigListener_OnAfterEnabledFnc onEnabled;
        std::vector<std::string> names;
        int calls = 0;
    };
    static Listener listener;
    listener = Listener{};
    listener.onEnabled = [](void *l, const MIGRtpsGuid *, const PRESLocalEndpointConfigEvent *e,
                            REDAWorker *) {
        auto *me = static_cast<Listener *>(l);
        ++me->calls;
        const auto *f = static_cast<const PRESPsWriterFinalProperty *>(e->property);
        const PRESSequenceProperty &list = f->property.property.properties;
        for (uint32_t i = 0; i < list.length; ++i) {
            me->names.emplace_back(list.properties[i].name);
        }
        EXPECT_STREQ(f->topicName, "Square");
        EXPECT_STREQ(f->typeName, "ShapeType");
        return 1;
    };
    service_->localEndpointConfigListener = &listener;
    PropertyPolicy properties(8, 512);
    for (const char *name : {"dds.data_writer.history.key_material_key", "plugin.x.password",
                             "dds.data_writer.visible"}) {
        ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(properties.get(), name, "value"));
    }
    for (uint32_t i = 0; i < 3; ++i) {
        properties->properties.properties[i].propagate = 1;
    }
    PRESPsSrWriterProperty p = property(false);
    p.property = *properties;
    PRESLocalEndpoint *w = create(pub, 0x102, p);
    ASSERT_EQ(enable(w), 1);
    service_->localEndpointConfigListener = nullptr;
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.names, (std::vector<std::string>{"dds.data_writer.visible"}));
}

// Every allocation of the enable fails in turn: the enable fails or does
// without it, the retry finishes it with one of everything, and the destroy
// leaves nothing behind.
TEST_F(PsWriterEnable, AFailureAtEveryStepIsRetriedToOneOfEverything) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.topicQueryDispatch.enable = 1;
    // A first writer makes what a first enable makes for good.
    destroy(create(pub, 0x102, p));
    PRESLocalEndpoint *first = create(pub, 0x102, p);
    ASSERT_EQ(enable(first), 1);
    fire();
    destroy(first);
    cleanup();
    // A retried enable asserts the writer to itself a second time, and the
    // modify walk that follows makes its worker's cursors once.
    const REDAWeakReference none{};
    EXPECT_EQ(PRESPsService_modifyRemoteWriterInRrwTable(service_, &none, nullptr, worker_), 1);
    // The sessions' first heartbeats, a second later, find their writer gone.
    clock_.advanceMilliseconds(2000);
    fire();
    int failures = 0;
    for (int64_t step = 1; step < 400; ++step) {
        SCOPED_TRACE(step);
        const size_t events = pendingEvents().size();
        const int64_t blocks = pavo::test::liveBlocks();
        const int64_t firstBlock = pavo::test::nextBlockId();
        const int attaches = type_.attaches;
        PRESLocalEndpoint *w = create(pub, 0x102, p);
        ASSERT_NE(w, nullptr);
        bool injected = false;
        pwtest::CreateCalls creates(service_);
        {
            LogCapture log(PRESLog_setBitmaps);
            MOXOsapiHeap_setFailureCountdownI(step);
            const int enabled = enable(w);
            injected = MOXOsapiHeap_getFailureCountdownI() == 0;
            MOXOsapiHeap_setFailureCountdownI(0);
            if (!enabled) {
                ++failures;
                EXPECT_GE(log.lines().size(), 1u);
            }
            if (!injected) {
                EXPECT_EQ(enabled, 1);
            }
            EXPECT_EQ(enable(w), 1) << log.all("\n");
        }
        PRESPsServiceWriterRW *r = rw(w);
        EXPECT_EQ(r->enable.reliableSessionsCreated, 2);
        EXPECT_EQ(r->enable.bestEffortSessionsCreated, 2);
        EXPECT_EQ(type_.attaches - attaches, 1);
        EXPECT_EQ(PRESEventThread_getReferenceCount(
                      &static_cast<PRESPsWriterGroup *>(pub)->topicQueryPublicationThread),
                  1);
        EXPECT_EQ(threadsNamedOnceSettled("TQP", 1), 1);
        // The services hold the two sessions once each: a failed session
        // was deleted again before the retry made it anew.
        int made = 0;
        for (const auto &c : creates.calls) {
            made += c.service == 'r' ? 1 : 0;
        }
        EXPECT_GE(made, 2);
        // One link event, however many tries it took.
        EXPECT_EQ(pendingNamed("ENABLE DW"), 1);
        fire();
        EXPECT_EQ(destroy(w), 1);
        cleanup();
        clock_.advanceMilliseconds(2000);
        fire();
        EXPECT_EQ(pendingEvents().size(), events) << [&] {
            std::string names;
            for (const auto &[name, time] : pendingEvents()) {
                names += name + " " + std::to_string(time.sec) + "\n";
            }
            return names;
        }();
        EXPECT_EQ(pavo::test::liveBlocks(), blocks) << pavo::test::blocksSince(firstBlock);
        if (::testing::Test::HasFailure() || !injected) {
            break;
        }
    }
    EXPECT_GT(failures, 10);
}

TEST_F(PsWriterEnable, BatchingWritersShareThePublishersFlushThread) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsPublisherSettings noBatch{};
    noBatch.disableAsynchronousBatch = 1;
    void *pub = publisher();
    void *refusing = publisher(1, &noBatch);
    PRESPsSrWriterProperty p = property(false);
    p.batch.enable = 1;
    p.batch.maxSamples = 8;
    p.batch.threadSafeWrite = 1;
    p.batch.maxFlushDelay = MOXNtpTime{0, 42949673}; // 10 ms
    {
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *w = create(refusing, 0x102, p);
        pwtest::CreateCalls creates(service_);
        EXPECT_EQ(enable(w), 0);
        EXPECT_EQ(log.count("Max flush delay set and asynchronous batching is disabled"), 1)
            << log.all("\n");
        EXPECT_TRUE(creates.calls.empty());
        destroy(w);
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        PRESPsSrWriterProperty unsafe = p;
        unsafe.batch.threadSafeWrite = 0;
        PRESLocalEndpoint *w = create(pub, 0x202, unsafe);
        EXPECT_EQ(enable(w), 0);
        EXPECT_EQ(log.count("Asynchronous flushing and non protected write"), 1) << log.all("\n");
        destroy(w);
    }
    // An infinite flush delay starts no thread.
    PRESPsSrWriterProperty forever = p;
    forever.batch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
    PRESLocalEndpoint *quiet = create(pub, 0x302, forever);
    ASSERT_EQ(enable(quiet), 1);
    auto *group = static_cast<PRESPsWriterGroup *>(pub);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&group->batchFlushThread), 0);
    EXPECT_EQ(threadsNamedOnceSettled("ABF", 0), 0);
    // Two writers with a finite delay: one thread, two references.
    pwtest::CreateCalls creates(service_);
    ASSERT_EQ(enable(create(pub, 0x402, p)), 1);
    ASSERT_EQ(enable(create(pub, 0x502, p)), 1);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&group->batchFlushThread), 2);
    EXPECT_EQ(threadsNamed("ABF"), 1);
    // A batching writer fragments nothing.
    ASSERT_FALSE(creates.calls.empty());
    EXPECT_EQ(creates.calls[0].fragmentationEnabled, 0);
}

// A writer with a flow controller: under a publisher whose asynchronous
// write is disabled its enable fails before any service has a writer;
// otherwise each session is told the token bucket, the publisher's thread
// and its sample limit, 128 times the maximum samples with the unlimited
// kept and the product clamped at the largest int32.
TEST_F(PsWriterEnable, AsynchronousWritersThreadAndSampleLimit) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESFlowControllerProperty flow{};
    flow.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
    flow.tokenBucket = {1, -1, -1, 1, 0, {1, 0}};
    int reason = 0;
    PRESFlowController *controller = PRESParticipant_createFlowController(
        participant_, &reason, "enable rows", 0, &flow, worker_);
    ASSERT_NE(controller, nullptr) << reason;
    pwtest::CreateCalls creates(service_);
    {
        PRESPsPublisherSettings settings{};
        settings.disableAsynchronousWrite = 1;
        void *off = publisher(1, &settings);
        PRESPsSrWriterProperty p = property(false);
        p.flowController = controller;
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *w = create(off, 0x102, p);
        EXPECT_EQ(enable(w), 0);
        EXPECT_EQ(log.count("Disabled asynchronous publisher thread"), 1) << log.all("\n");
        EXPECT_TRUE(creates.calls.empty());
        EXPECT_EQ(destroy(w), 1);
    }
    void *pub = publisher();
    const struct {
        int32_t maxSamples;
        int32_t limit;
    } rows[] = {{64, 8192}, {-1, -1}, {0x01000000, 0x7FFFFFFF}};
    uint32_t oid = 0x202;
    std::vector<PRESLocalEndpoint *> made;
    for (const auto &row : rows) {
        PRESPsSrWriterProperty p = property(false);
        p.flowController = controller;
        p.resourceLimits.sampleCount = {4, row.maxSamples, -1};
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_EQ(enable(w), 1) << row.maxSamples;
        ASSERT_FALSE(creates.calls.empty());
        EXPECT_EQ(creates.calls.back().objectId, oid);
        EXPECT_EQ(creates.calls.back().flowLimitEnabled, row.limit) << row.maxSamples;
        // One job-dispatcher thread for the publisher's writers.
        EXPECT_NE(rw(w)->enable.dispatcherThread, nullptr);
        EXPECT_EQ(rw(w)->enable.dispatcherThread,
                  rw(made.empty() ? w : made[0])->enable.dispatcherThread);
        made.push_back(w);
        oid += 0x100;
    }
    // Without a flow controller: no thread and no limit.
    PRESLocalEndpoint *plain = create(pub, oid, property(false));
    ASSERT_EQ(enable(plain), 1);
    EXPECT_EQ(creates.calls.back().flowLimitEnabled, -1);
    EXPECT_EQ(rw(plain)->enable.dispatcherThread, nullptr);
    for (PRESLocalEndpoint *w : made) {
        EXPECT_EQ(destroy(w), 1);
    }
    EXPECT_EQ(PRESParticipant_destroyFlowController(participant_, &reason, controller, worker_), 1)
        << reason;
}

TEST_F(PsWriterEnable, FragmentationAndTaintedData) {
    PropertyPolicy participantProperties(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        participantProperties.get(), "dds.participant.trust_plugins.key_revision_max_history_depth",
        "3"));
    property_.parameter.propertyQosPolicy = *participantProperties;
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    pwtest::CreateCalls creates(service_);
    ASSERT_EQ(enable(create(pub, 0x102, property(false))), 1);
    ASSERT_EQ(creates.calls.size(), 1u);
    EXPECT_EQ(creates.calls[0].fragmentationEnabled, 1);
    PropertyPolicy tainted(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        tainted.get(), "dds.data_writer.cryptography.taint_data", "true"));
    PRESPsSrWriterProperty p = property(false);
    p.property = *tainted;
    LogCapture log(PRESLog_setBitmaps);
    PRESLocalEndpoint *w = create(pub, 0x202, p);
    EXPECT_EQ(enable(w), 0);
    EXPECT_EQ(log.count("If key_revision_max_history_depth > 0, then taint_data must be false"), 1)
        << log.all("\n");
    EXPECT_EQ(creates.calls.size(), 1u);
}

// Without key revisions a tainting writer is enabled, and every session
// writer it makes is told to taint its data; a plain writer's are not.
TEST_F(PsWriterEnable, TaintedDataReachesEverySessionWriter) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    pwtest::CreateCalls creates(service_);
    PropertyPolicy tainted(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        tainted.get(), "dds.data_writer.cryptography.taint_data", "true"));
    PRESPsSrWriterProperty p = property(true);
    p.property = *tainted;
    ASSERT_EQ(enable(create(pub, 0x102, p)), 1);
    ASSERT_EQ(enable(create(pub, 0x202, property(true))), 1);
    ASSERT_EQ(creates.order(), (std::vector<std::pair<char, uint32_t>>{
                                   {'r', 0x102}, {'b', 0x102}, {'r', 0x202}, {'b', 0x202}}));
    EXPECT_EQ(creates.values(&pwtest::CreateCalls::Call::taintData),
              (std::vector<int32_t>{1, 1, 0, 0}));
}

// A best-effort service writer sends the GAPs that tell a filtering reader
// about the numbers its filter kept back unless the property turns them off.
TEST_F(PsWriterEnable, TheFilteredLivelinessPropertyReachesTheBestEffortWriter) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    pwtest::CreateCalls creates(service_);
    PropertyPolicy off(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        off.get(), "dds.data_writer.protocol.force_filtered_liveliness", "false"));
    ASSERT_EQ(enable(create(pub, 0x102, property(false))), 1);
    PRESPsSrWriterProperty p = property(false);
    p.property = *off;
    ASSERT_EQ(enable(create(pub, 0x202, p)), 1);
    ASSERT_EQ(enable(create(pub, 0x302, property(true))), 1);
    ASSERT_EQ(creates.order(), (std::vector<std::pair<char, uint32_t>>{
                                   {'b', 0x102}, {'b', 0x202}, {'r', 0x302}, {'b', 0x302}}));
    EXPECT_EQ(creates.values(&pwtest::CreateCalls::Call::lazyGap),
              (std::vector<int32_t>{1, 0, 1, 1}));
}

// A reliable writer's send window follows the NACK count unless the
// writer's property asks for the push/pull ratio.
TEST_F(PsWriterEnable, TheSendWindowModeFollowsThePushPullRatioProperty) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    pwtest::CreateCalls creates(service_);
    ASSERT_NO_FATAL_FAILURE(enableWithProperty(
        pub, "dds.data_writer.protocol.resize_send_window_based_on_push_pull_ratio",
        {{0x102, nullptr}, {0x202, "false"}, {0x302, "true"}}));
    EXPECT_EQ(creates.values(&pwtest::CreateCalls::Call::resizeWindowBasedOnNacks, 'r'),
              (std::vector<int32_t>{1, 1, 0}));
}

// The in-flight sample count reaches the reliable writer in blocks of 256
// samples; without the property the writer keeps 8 blocks.
TEST_F(PsWriterEnable, TheInflightSampleCountReachesTheReliableWriterInBlocks) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    pwtest::CreateCalls creates(service_);
    ASSERT_NO_FATAL_FAILURE(enableWithProperty(pub,
                                               "dds.data_writer.protocol.max_inflight_sample_count",
                                               {{0x102, nullptr}, {0x202, "257"}, {0x302, "256"}}));
    EXPECT_EQ(creates.values(&pwtest::CreateCalls::Call::maxInflightSampleBlocks, 'r'),
              (std::vector<int32_t>{8, 2, 1}));
}

// The word of the writer's transport settings is the priority its
// messages go with, in every service the writer is created in.
TEST_F(PsWriterEnable, TheTransportPriorityReachesEveryServiceWriter) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    pwtest::CreateCalls creates(service_);
    PRESPsSrWriterProperty reliable = property(true);
    reliable.commSettingsWord = 7;
    ASSERT_EQ(enable(create(pub, 0x102, reliable)), 1);
    PRESPsSrWriterProperty bestEffort = property(false);
    bestEffort.commSettingsWord = 3;
    ASSERT_EQ(enable(create(pub, 0x202, bestEffort)), 1);
    PRESPsSrWriterProperty anonymous = property(false);
    anonymous.kindMask = PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
    anonymous.commSettingsWord = 5;
    ASSERT_EQ(enable(create(pub, 0x302, anonymous)), 1);
    ASSERT_EQ(creates.order(), (std::vector<std::pair<char, uint32_t>>{
                                   {'r', 0x102}, {'b', 0x102}, {'b', 0x202}, {'a', 0x302}}));
    EXPECT_EQ(creates.values(&pwtest::CreateCalls::Call::transportPriority),
              (std::vector<int32_t>{7, 7, 3, 5}));
}

// What the reliable service takes from the writer beyond its protocol
// settings: the send window follows the NACK count unless the push/pull
// property asks otherwise; a durable writer with a writer depth repairs late
// joiners by unicast; a database history (class 2, here the memory plugin
// registered under that class) does not extend a repair's final GAP.
TEST_F(PsWriterEnable, TheReliableServiceGetsTheResizeRepairAndGapSettings) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    ASSERT_EQ(PAVO_WriterHistory_MemoryPlugin_create(&plugin), 0);
    plugin->classId = 2;
    const PRESPsServicePluginContext context = pavo::pres::psService::pluginContext(service_);
    ASSERT_EQ(PRESPsWriterHistoryPluginList_registerPlugin(&service_->writerHistoryPluginList,
                                                           nullptr, "durable.like", plugin, nullptr,
                                                           &context),
              1);
    const struct {
        const char *name;
        const char *key;
        const char *value;
        int32_t durabilityKind;
        int32_t writerDepth;
        int32_t resize;
        int32_t unicastRepair;
        int32_t finalGap;
    } rows[] = {
        {"defaults", nullptr, nullptr, 0, 0, 1, 0, 0},
        {"push/pull ratio", "dds.data_writer.protocol.resize_send_window_based_on_push_pull_ratio",
         "true", 0, 0, 0, 0, 0},
        {"push/pull ratio off",
         "dds.data_writer.protocol.resize_send_window_based_on_push_pull_ratio", "false", 0, 0, 1,
         0, 0},
        {"transient local with a writer depth", nullptr, nullptr, 1, 2, 1, 1, 0},
        {"transient local without one", nullptr, nullptr, 1, 0, 1, 0, 0},
        {"volatile with a writer depth", nullptr, nullptr, 0, 2, 1, 0, 0},
        {"database history", "dds.data_writer.history.plugin_name", "durable.like", 0, 0, 1, 0, 1},
    };
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        PropertyPolicy properties(4, 512);
        if (row.key != nullptr) {
            ASSERT_TRUE(
                PRESPropertyQosPolicy_addStringProperty(properties.get(), row.key, row.value));
        }
        PRESPsSrWriterProperty p = property(true);
        p.property = *properties;
        p.durability.kind = row.durabilityKind;
        p.durability.durabilityReserved = row.writerDepth;
        pwtest::CreateCalls creates(service_);
        ASSERT_EQ(enable(create(pub, oid, p)), 1) << row.name;
        ASSERT_EQ(creates.order(), (std::vector<std::pair<char, uint32_t>>{{'r', oid}, {'b', oid}}))
            << row.name;
        const pwtest::CreateCalls::Call &c = creates.calls[0];
        EXPECT_EQ(c.resizeWindowBasedOnNacks, row.resize) << row.name;
        EXPECT_EQ(c.unicastRepairWhileLateJoinerCatchesUp, row.unicastRepair) << row.name;
        EXPECT_EQ(c.extendFinalGapDisabled, row.finalGap) << row.name;
        oid += 0x100;
    }
}

TEST_F(PsWriterEnable, HistoryPluginChoiceAndItsRefusals) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    const struct {
        const char *name;
        bool batching;
        bool durable;
        const char *plugin;
        const char *getMode;
        const char *text;
    } rows[] = {
        {"an unknown plugin", false, false, "no.such.plugin", nullptr,
         "Writer history plugin. Requested plugin does not exists"},
        {"durable and batching", true, true, nullptr, nullptr,
         "Durable writer history and batching"},
        {"lazy buffers and batching", true, false, nullptr, "LAZY",
         "Get-lazy or return-immediate allocation mode and batching"},
    };
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        PropertyPolicy properties(4, 512);
        if (row.plugin != nullptr) {
            ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
                properties.get(), "dds.data_writer.history.plugin_name", row.plugin));
        }
        if (row.getMode != nullptr) {
            ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
                properties.get(),
                "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode", row.getMode));
        }
        PRESPsSrWriterProperty p = property(false);
        p.property = *properties;
        p.batch.enable = row.batching ? 1 : 0;
        p.batch.maxSamples = 8;
        p.batch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
        p.durability.storageSettings.enable = row.durable ? 1 : 0;
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr) << row.name;
        EXPECT_EQ(enable(w), 0) << row.name;
        EXPECT_EQ(log.count(row.text), 1) << row.name << "\n" << log.all("\n");
        EXPECT_EQ(rw(w)->historyDriver, nullptr) << row.name;
        oid += 0x100;
    }
}

// Without a plugin name the memory history is used, and with durable
// storage settings the database one, made and registered by the first
// writer that needs it and found again by the next. Without a database
// to open, the enable then fails cleanly, with no driver left.
TEST_F(PsWriterEnable, StorageSettingsChooseTheDatabaseHistoryMadeOnFirstUse) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *memory = create(pub, 0x102, property(false));
    ASSERT_EQ(enable(memory), 1);
    EXPECT_EQ(rw(memory)->enable.historyPluginClassId, 1);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&service_->writerHistoryPluginList,
                                                      PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME),
              nullptr);
    PAVO_WriterHistory_Plugin *made = nullptr;
    uint32_t oid = 0x202;
    for (int i = 0; i < 2; ++i) {
        PRESPsSrWriterProperty p = property(false);
        p.durability.storageSettings.enable = 1;
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(enable(w), 0) << log.all("\n");
        EXPECT_EQ(rw(w)->historyDriver, nullptr);
        EXPECT_EQ(rw(w)->enable.historyPluginClassId, 2);
        PAVO_WriterHistory_Plugin *plugin = PRESPsWriterHistoryPluginList_getPlugin(
            &service_->writerHistoryPluginList, PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME);
        ASSERT_NE(plugin, nullptr);
        if (made == nullptr) {
            made = plugin;
        }
        EXPECT_EQ(plugin, made) << "made once";
        EXPECT_EQ(destroy(w), 1);
        oid += 0x100;
    }
}

// A durable-history plugin (class 2) with a finite limit of remote reader
// filters warns that the limit becomes unlimited; 0 and -1 do not. The
// plugin is the memory one registered under a name of its own with the
// durable class.
TEST_F(PsWriterEnable, ADurableHistoryWarnsOfAFiniteRemoteReaderFilterLimit) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    ASSERT_EQ(PAVO_WriterHistory_MemoryPlugin_create(&plugin), 0);
    plugin->classId = 2;
    const PRESPsServicePluginContext context = pavo::pres::psService::pluginContext(service_);
    ASSERT_EQ(PRESPsWriterHistoryPluginList_registerPlugin(&service_->writerHistoryPluginList,
                                                           nullptr, "durable.like", plugin, nullptr,
                                                           &context),
              1);
    const struct {
        int32_t filters;
        int warnings;
    } rows[] = {{8, 1}, {0, 0}, {-1, 0}};
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        PropertyPolicy properties(4, 256);
        ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
            properties.get(), "dds.data_writer.history.plugin_name", "durable.like"));
        PRESPsSrWriterProperty p = property(false);
        p.property = *properties;
        p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] =
            row.filters;
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(enable(w), 1) << row.filters << "\n" << log.all("\n");
        EXPECT_EQ(log.count("Finite max_remote_reader_filters not supported with durable writer "
                            "history. The value will be changed to UNLIMITED"),
                  row.warnings)
            << row.filters << "\n"
            << log.all("\n");
        EXPECT_EQ(rw(w)->enable.historyPluginClassId, 2);
        oid += 0x100;
    }
}

// Which filter optimizations a writer keeps, by its type's key kind and
// plugin, its lease, batching, channels and filter limit; the key-only one
// goes to the driver with the instances times the filters.
TEST_F(PsWriterEnable, FilterOptimizationsByKeyKindPluginAndLease) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    constexpr uint32_t kOuterMagic = 0x4A415641u;
    constexpr uint16_t kParameterListLe = 3;
    const struct {
        const char *name;
        int keyKind;
        bool outerPlugin;
        bool noPlainCdr;
        bool finiteLease;
        bool batching;
        int32_t filters;
        int32_t keyOnly, filter;
    } rows[] = {
        {"keyed, compiled, infinite lease", 2, false, false, false, false, -1, 1, 1},
        {"the same with a finite lease", 2, false, false, true, false, -1, 0, 0},
        {"batching", 2, false, false, false, true, -1, 0, 0},
        {"no filters allowed", 2, false, false, false, false, 0, 0, 0},
        {"key kind 1", 1, false, false, false, false, -1, 0, 0},
        {"key kind 0", 0, false, false, false, false, -1, 0, 1},
        {"an outer plugin with plain CDR", 2, true, false, false, false, -1, 1, 1},
        {"an outer plugin without plain CDR", 2, true, true, false, false, -1, 0, 0},
    };
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        type_.keyKind = row.keyKind;
        std::memset(type_.plugin.typePluginVersion, 0, sizeof(type_.plugin.typePluginVersion));
        if (row.outerPlugin) {
            std::memcpy(type_.plugin.typePluginVersion, &kOuterMagic, sizeof(kOuterMagic));
        }
        PRESPsSrWriterProperty p = property(false);
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        p.liveliness.leaseDuration = row.finiteLease ? MOXNtpTime{10, 0} : infinite;
        p.batch.enable = row.batching ? 1 : 0;
        p.batch.maxSamples = 8;
        p.batch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
        p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] =
            row.filters;
        // Every transport sends the parameter-list encapsulation only.
        PRESTransportEncapsulationProperty parameterList{};
        parameterList.transportKey.allTransports = 1;
        parameterList.encapsulationCount = 1;
        parameterList.encapsulations[0] = kParameterListLe;
        if (row.noPlainCdr) {
            p.transportEncapsulationCount = 1;
            p.transportEncapsulationMax = 1;
            p.transportEncapsulations = &parameterList;
        }
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr) << row.name;
        ASSERT_EQ(enable(w), 1) << row.name;
        const PRESPsServiceWriterRW *r = rw(w);
        EXPECT_EQ(r->writePath.keyOnlyFilterOptimization, row.keyOnly) << row.name;
        EXPECT_EQ(r->writePath.filterOptimization, row.filter) << row.name;
        EXPECT_EQ(r->historyDriver->property.keyOnlyFilteredReaders.enable, row.keyOnly)
            << row.name;
        oid += 0x100;
    }
    type_.keyKind = 2;
    std::memset(type_.plugin.typePluginVersion, 0, sizeof(type_.plugin.typePluginVersion));
}

// The history driver gets at enable the listener a later listener change
// would give it: the reports the writer's listener asks for, and the data
// request and return in any case (a sample written by its cookie alone is
// fetched through them).
TEST_F(PsWriterEnable, TheHistoryDriverListenerFollowsTheWritersListenerMask) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    void *slots[32] = {};
    const struct {
        const char *name;
        int32_t mask;
        bool removed, replaced, acknowledged, emptyVirtualWriter;
    } rows[] = {
        {"no listener statuses", 0, false, false, false, false},
        {"sample removed", 0x20000, true, false, false, false},
        {"instance replaced", 0x40000, false, true, false, false},
        {"all four", 0x4E0000, true, true, true, true},
    };
    int32_t oid = 0x102;
    for (const auto &row : rows) {
        int reason = 0;
        const PRESPsSrWriterProperty p = property(false);
        auto *w = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, pub, &topic_->selfWR, &type_.plugin, oid, &p,
            slots, 0, row.mask, worker_));
        ASSERT_NE(w, nullptr) << row.name << " " << reason;
        writers_.push_back(w);
        ASSERT_EQ(enable(w), 1) << row.name;
        const PRESWriterHistoryDriverListener &l = rw(w)->historyDriver->listener;
        EXPECT_EQ(l.onSampleRemoved != nullptr, row.removed) << row.name;
        EXPECT_EQ(l.onInstanceReplaced != nullptr, row.replaced) << row.name;
        EXPECT_EQ(l.onApplicationAcknowledgement != nullptr, row.acknowledged) << row.name;
        EXPECT_EQ(l.onEmptyVirtualWriter != nullptr, row.emptyVirtualWriter) << row.name;
        EXPECT_NE(l.onDataRequest, nullptr) << row.name;
        EXPECT_NE(l.onDataReturn, nullptr) << row.name;
        oid += 0x100;
    }
}

// A dispose carries the serialized key exactly when the key may be longer
// than a key hash: a reader that finds instances by their key cannot turn an
// MD5 digest back into the key.
TEST_F(PsWriterEnable, ADisposeCarriesTheKeyWhenTheKeyHashIsADigest) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    const struct {
        int keyKind;
        uint32_t keyMaxSize;
        int32_t disableSerializeKeyInDispose;
    } rows[] = {{2, 8, 1}, {2, 16, 1}, {2, 17, 0}, {2, 0x7FFFFBFF, 0}, {0, 64, 1}};
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        type_.keyKind = row.keyKind;
        type_.keyMaxSize = row.keyMaxSize;
        PRESLocalEndpoint *w = create(pub, oid, property(false));
        ASSERT_NE(w, nullptr) << row.keyMaxSize;
        ASSERT_EQ(enable(w), 1) << row.keyMaxSize;
        EXPECT_EQ(rw(w)->historyDriver->property.disableSerializeKeyInDispose,
                  row.disableSerializeKeyInDispose)
            << "key kind " << row.keyKind << ", key of at most " << row.keyMaxSize;
        oid += 0x100;
    }
    type_.keyKind = 2;
    type_.keyMaxSize = 8;
}

// The enable's products of counts are taken in 64 bits: past int32 they
// are clamped, and an unlimited factor keeps the product unlimited.
TEST_F(PsWriterEnable, ProductsOfCountsStopAtTheLargestInt32) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    const struct {
        int32_t maxInstances, filters, maxBatches;
        int32_t keyOnlyMaximum, batches;
    } rows[] = {
        {0x40000000, 4, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {16, 3, 9, 48, 10},
        {-1, 3, -1, -1, -1},
        {16, -1, 0, -1, 0},
    };
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        PRESPsSrWriterProperty p = property(false);
        p.resourceLimits.instanceCount = {4, row.maxInstances, -1};
        p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] =
            row.filters;
        p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_BATCHES] = row.maxBatches;
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1) << row.maxInstances;
        const PRESWriterHistoryDriverKeyOnlyFilteredReaders &k =
            rw(w)->historyDriver->property.keyOnlyFilteredReaders;
        EXPECT_EQ(k.enable, 1) << row.maxInstances;
        EXPECT_EQ(k.allocation.maximal, row.keyOnlyMaximum) << row.maxInstances;
        // One session: (maximum batches + 1) times 1.
        EXPECT_EQ(type_.lastInfo.maxBatches, row.batches) << row.maxBatches;
        oid += 0x100;
    }
}

TEST_F(PsWriterEnable, SendWindowLimitsAndCookiePool) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    const struct {
        int32_t queued, maxWindow, minWindow;
        int32_t a, b, effective;
    } rows[] = {{100, 256, 32, 100, 32, 32}, {-1, -1, -1, -1, -1, -1}};
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        PRESPsSrWriterProperty p = property(true);
        p.resourceLimits.sampleCount = {4, row.queued, -1};
        p.protocol.maxSendWindow = row.maxWindow;
        p.protocol.minSendWindow = row.minWindow;
        p.protocol.heartbeatsPerMaxSamples = 1;
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_EQ(enable(w), 1) << row.queued;
        PRESPsServiceWriterRW *r = rw(w);
        EXPECT_EQ(r->enable.effectiveMaxSendWindow, row.a);
        EXPECT_EQ(r->enable.effectiveMinSendWindow, row.b);
        EXPECT_EQ(r->writePath.effectiveMaxSamples, row.effective);
        EXPECT_EQ(r->enable.cookiePool, nullptr);
        oid += 0x100;
    }
}

// A reliable writer under GROUP access that the publisher numbers (any GUID
// mode but 1) tracks acknowledgements and sends virtual heartbeats at its
// heartbeat period when that is left automatic; one that keeps its own GUID,
// or a writer of another scope, does neither.
TEST_F(PsWriterEnable, GroupNumberedWritersTrackAcknowledgementsAndSendVirtualHeartbeats) {
    ASSERT_NO_FATAL_FAILURE(start());
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    const MOXNtpTime period{3, 0};
    const struct {
        int32_t scope, guidMode, tracking;
        MOXNtpTime virtualPeriod;
    } rows[] = {{2, 0, 1, period}, {2, 2, 1, period}, {2, 1, 0, infinite}, {1, 0, 0, infinite}};
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.scope << "/" << row.guidMode);
        void *pub = publisher(1, nullptr, row.scope);
        PRESPsSrWriterProperty p = property(true);
        p.groupGuidMode = row.guidMode;
        p.protocol.protocolPeriod = period;
        p.protocol.protocolDuration0 = MOXNtpTime{-1, 0}; // automatic
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr);
        pwtest::CreateCalls creates(service_);
        ASSERT_EQ(enable(w), 1);
        EXPECT_EQ(rw(w)->enable.acknowledgementTracking, row.tracking);
        ASSERT_FALSE(creates.calls.empty());
        ASSERT_EQ(creates.calls[0].service, 'r');
        EXPECT_EQ(creates.calls[0].virtualHeartbeatPeriod.sec, row.virtualPeriod.sec);
        EXPECT_EQ(creates.calls[0].virtualHeartbeatPeriod.frac, row.virtualPeriod.frac);
        oid += 0x10000;
    }
}

} // namespace

namespace {

// A publisher enabled after its writers were made: with autoenable on,
// each writer is enabled, one that fails does not stop the others and the
// enable reports the failure; with it off, none is; an empty publisher and
// one not enabled are untouched.
TEST_F(PsWriterEnable, APublisherEnablesItsWritersAndGoesOnPastOneThatFails) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty unsafe = property(false);
    unsafe.batch.enable = 1;
    unsafe.batch.maxSamples = 8;
    unsafe.batch.maxFlushDelay = MOXNtpTime{0, 42949673};
    unsafe.batch.threadSafeWrite = 0;
    const auto newPublisher = [&](int32_t autoEnable) {
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.publisherAutoEnable = autoEnable;
        int reason = 0;
        void *g = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &p, nullptr,
                                            0, nullptr, worker_);
        EXPECT_NE(g, nullptr);
        groups_.push_back(g);
        return g;
    };
    const auto enableGroup = [&](void *g) {
        int reason = 0;
        return PRESPsService_enableGroup(&service_->parent, &reason, g, worker_);
    };
    const struct {
        int32_t autoEnable;
        int result;
        std::vector<int> states;
        int errors;
    } rows[] = {{1, 0, {1, 0, 1}, 1}, {0, 1, {0, 0, 0}, 0}};
    uint32_t oid = 0x102;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.autoEnable);
        void *pub = newPublisher(row.autoEnable);
        void *later = newPublisher(1);
        std::vector<PRESLocalEndpoint *> writers;
        for (int i = 0; i < 3; ++i) {
            writers.push_back(create(pub, oid, i == 1 ? unsafe : property(false)));
            oid += 0x100;
        }
        PRESLocalEndpoint *waiting = create(later, oid, property(false));
        oid += 0x100;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enableGroup(pub), row.result) << log.all("\n");
        std::vector<int> states;
        for (PRESLocalEndpoint *w : writers) {
            states.push_back(w->head.entity.state == 1 ? 1 : 0);
        }
        EXPECT_EQ(states, row.states);
        EXPECT_EQ(log.count("FAILED TO ENABLE | Local endpoint"), row.errors) << log.all("\n");
        EXPECT_NE(waiting->head.entity.state, 1);
        EXPECT_EQ(rw(waiting)->historyDriver, nullptr);
    }
    EXPECT_EQ(enableGroup(newPublisher(1)), 1);
}

// Two writers of one publisher enabled at once from two threads: both
// enabled, one flush thread with a reference from each.
TEST_F(PsWriterEnable, TwoThreadsEnablingBatchingWritersShareOneFlushThread) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.batch.enable = 1;
    p.batch.maxSamples = 8;
    p.batch.threadSafeWrite = 1;
    p.batch.maxFlushDelay = MOXNtpTime{0, 42949673};
    PRESLocalEndpoint *a = create(pub, 0x102, p);
    PRESLocalEndpoint *b = create(pub, 0x202, p);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    REDAWorker *first = env_.worker("enable a");
    REDAWorker *second = env_.worker("enable b");
    std::atomic<int> results[2] = {-1, -1};
    const auto enableOn = [&](PRESLocalEndpoint *w, REDAWorker *worker, std::atomic<int> *out) {
        int reason = 0;
        *out = PRESPsService_enableLocalEndpoint(&service_->parent, &reason, w, worker);
    };
    std::thread ta(enableOn, a, first, &results[0]);
    std::thread tb(enableOn, b, second, &results[1]);
    ta.join();
    tb.join();
    EXPECT_EQ(results[0].load(), 1);
    EXPECT_EQ(results[1].load(), 1);
    auto *group = static_cast<PRESPsWriterGroup *>(pub);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&group->batchFlushThread), 2);
    EXPECT_EQ(threadsNamed("ABF"), 1);
    EXPECT_EQ(rw(a)->enable.reliableSessionsCreated, 1);
    EXPECT_EQ(rw(b)->enable.reliableSessionsCreated, 1);
}

} // namespace

namespace {

// A batching writer of the real enable batches its samples: the history's
// batch buffers are sized from the type's largest sample.
TEST_F(PsWriterEnable, ABatchingWriterBatchesUpToItsSampleLimit) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(false);
    p.batch.enable = 1;
    p.batch.maxSamples = 8;
    p.batch.threadSafeWrite = 1;
    p.batch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    // The batch's message bound is the writer's smallest transport
    // message, as the enable computed it, for as long as the history lives.
    const auto *d = reinterpret_cast<const PRESWriterHistoryDriver *>(rw(w)->historyDriver);
    ASSERT_NE(d->property.messageOverhead, nullptr);
    EXPECT_EQ(d->property.messageOverhead->smallestMaxMessageSize,
              rw(w)->enable.minTransportMessageSize);
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    for (uint32_t key = 1; key <= 8; ++key) {
        whd::Sample s{key};
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        int reason = 0;
        EXPECT_EQ(PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1,
                                                  nullptr, nullptr, &s, nullptr, &params, worker_),
                  1)
            << key << " " << reason;
    }
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

} // namespace

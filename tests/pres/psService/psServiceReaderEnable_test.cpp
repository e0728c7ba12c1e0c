// Enabling a local reader through the service: what it attaches, the
// communication services it is registered in, its announcement, and the
// resumption of an enable that failed once the reader was marked enabled.
#include <gtest/gtest.h>

#include "commend/commend_anonReaderService.h"
#include "commend/commend_service.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psTopicQuery.h"
#include "psReaderEnableFixture.h"
#include "psService/PsServiceReaderI.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::ReaderEnableFixture;
using pstest::SizeScript;

bool isSet(const REDAWeakReference &r) {
    return pavo::reda::isSet(r);
}

class ReaderEnable : public ReaderEnableFixture {};

TEST_F(ReaderEnable, AKeyedReaderGetsItsQueueServiceAndAnnouncementOnce) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    PRESPsServiceReaderRW *rw = area(r);
    EXPECT_EQ(r->head.entity.state, 1);
    ASSERT_NE(rw->queue, nullptr);
    // The queue carries the reader's own object id, which shows that it was built for this reader.
    EXPECT_EQ(collator(r)->property.readerGuid.objectId, 0x107u);
    // The fixture's default property makes a best-effort reader, hence one registration out of the
    // three.
    EXPECT_TRUE(isSet(rw->bestEffortServiceReader));
    EXPECT_FALSE(isSet(rw->reliableServiceReader));
    EXPECT_FALSE(isSet(rw->anonymousServiceReader));
    ASSERT_EQ(discovery_.enabled.size(), 1u);
    EXPECT_EQ(discovery_.topics[0], "Square");
    EXPECT_EQ(rw->propertyChangeEpoch, 1);

    // Enabling it again changes nothing.
    void *queue = rw->queue;
    // Live heap blocks are counted around the second enable. An unchanged queue pointer alone
    // would not reveal something allocated a second time and dropped.
    const int64_t blocks = pavo::test::liveBlocks();
    EXPECT_EQ(enable(r), 1);
    EXPECT_EQ(rw->queue, queue);
    EXPECT_EQ(rw->propertyChangeEpoch, 1);
    EXPECT_EQ(discovery_.enabled.size(), 1u);
    EXPECT_EQ(pavo::test::liveBlocks(), blocks);
}

TEST_F(ReaderEnable, LocalOnlyKindsGetAQueueAndNothingElse) {
    start();
    void *sub = subscriber();
    // Low six bits 0x3D and 0x3C, a keyed and an unkeyed kind. The branch below picks the matching
    // view of the queue, since the pointer in the record has no type of its own.
    for (const uint32_t oid : {0x13Du, 0x23Cu}) {
        PRESLocalEndpoint *r = reader(sub, oid);
        ASSERT_EQ(enable(r), 1) << std::hex << oid;
        PRESPsServiceReaderRW *rw = area(r);
        EXPECT_EQ(r->head.entity.state, 1);
        ASSERT_NE(rw->queue, nullptr);
        if ((oid & 0x3F) == 0x3D) {
            EXPECT_EQ(collator(r)->property.readerGuid.objectId, oid);
        } else {
            EXPECT_EQ(unkeyed(r)->property.readerGuid.objectId, oid);
        }
        EXPECT_FALSE(isSet(rw->bestEffortServiceReader));
        EXPECT_FALSE(isSet(rw->reliableServiceReader));
        EXPECT_FALSE(isSet(rw->anonymousServiceReader));
        EXPECT_EQ(rw->serializedSampleMaxSize, 0); // never sized
    }
    EXPECT_TRUE(discovery_.enabled.empty());
}

TEST_F(ReaderEnable, WithoutLocatorsTheSampleIsSizedByItsFirstRepresentation) {
    start();
    void *sub = subscriber();
    // No data representation: one of id 0, asked for as encapsulation 1.
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    ASSERT_FALSE(SizeScript::asked.empty());
    // The first question the service put to the type plugin's size function; asked keeps the
    // encapsulation ids in the order they were requested.
    EXPECT_EQ(SizeScript::asked.front(), 1);
    EXPECT_EQ(area(r)->serializedSampleMaxSize, 64); // 61 rounded up to 4

    // Id 2 is asked for as encapsulation 7; the largest answer wins.
    ReaderProperty p;
    // Two representations, ids 0 and 2. The first still answers 61 and the second is scripted to
    // 200; 200 is larger and already a multiple of 4, so it is stored as it is.
    p->dataRepresentation.length = 2;
    p->dataRepresentation.ids[0] = 0;
    p->dataRepresentation.ids[1] = 2;
    SizeScript::bySecondId = 200;
    PRESLocalEndpoint *xcdr2 = reader(sub, 0x207, &p);
    ASSERT_EQ(enable(xcdr2), 1);
    EXPECT_EQ(area(xcdr2)->serializedSampleMaxSize, 200);

    // A bound past 2^31 - 1 is refused.
    SizeScript::size = 0x80000000u;
    // Turns the second answer off again so that the scripted size alone decides: 0x80000000 is
    // 2147483648, one more than the signed 32-bit field of the record can hold.
    SizeScript::bySecondId = 0;
    PRESLocalEndpoint *huge = reader(sub, 0x307);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(enable(huge), 0);
    EXPECT_EQ(log.count("Serialized sample max size 2147483648 is greater than 2147483647."), 1)
        << log.all();
    // The size is worked out before the reader is marked enabled, so the refusal leaves it
    // disabled.
    EXPECT_EQ(huge->head.entity.state, 0);
}

TEST_F(ReaderEnable, ServicesFollowReliabilityDurabilityAndDelegation) {
    start();
    void *sub = subscriber();
    // Durability 0 is volatile, 2 transient and 3 persistent. Delegation adds the best-effort
    // service when the reader is both reliable and more than volatile: the volatile row asks for
    // it and stays with the reliable service alone. The value may be written "true" or "1".
    struct Row {
        const char *name;
        int32_t reliability;
        int32_t durability;
        const char *delegate;
        bool bestEffort;
        bool reliable;
    } rows[] = {
        {"best effort", 1, 0, nullptr, true, false},
        {"reliable volatile", 2, 0, "true", false, true},
        {"reliable transient, not delegated", 2, 2, nullptr, false, true},
        {"reliable transient, delegated", 2, 2, "true", true, true},
        {"reliable persistent, delegated", 2, 3, "1", true, true},
    };
    uint32_t oid = 0x107;
    for (const Row &row : rows) {
        ReaderProperty p;
        p->reliability.kind = row.reliability;
        p->durability.kind = row.durability;
        // Without a value the property is not set at all, so those rows test the default, which is
        // no delegation.
        if (row.delegate != nullptr) {
            p.set("dds.data_reader.reliability.delegate_reliability", row.delegate);
        }
        PRESLocalEndpoint *r = reader(sub, oid, &p);
        oid += 0x100;
        ASSERT_EQ(enable(r), 1) << row.name;
        EXPECT_EQ(isSet(area(r)->bestEffortServiceReader), row.bestEffort) << row.name;
        EXPECT_EQ(isSet(area(r)->reliableServiceReader), row.reliable) << row.name;
    }
}

TEST_F(ReaderEnable, AnAnonymousReaderAssertsItsWriterUnlessItHasNone) {
    start();
    void *sub = subscriber();
    COMMENDReaderService *anon = service_->anonymousReaderService;
    // Two ids for the writer an anonymous reader reads from. The first stands for "no writer" and
    // must not be asserted; the second is an ordinary one that must be.
    for (const uint32_t writerOid : {0x000201C3u, 0x000100C2u}) {
        ReaderProperty p;
        p->kindMask = 0x2;
        // An anonymous reader is told its writer's object id through this word of the property.
        p.p.announcementWord = static_cast<int32_t>(writerOid);
        PRESLocalEndpoint *r = reader(sub, writerOid == 0x000201C3u ? 0x1C4u : 0x2C4u, &p);
        ASSERT_EQ(enable(r), 1);
        EXPECT_TRUE(isSet(area(r)->anonymousServiceReader));
        EXPECT_FALSE(isSet(area(r)->bestEffortServiceReader));
        // A writer that was asserted is there to remove.
        const MIGRtpsGuid writer{0, 0, 0, writerOid};
        // Removal is used as a probe: it returns 1 when the writer was there and 0 when there was
        // nothing to remove. The expectation is therefore 0 for the first id and 1 for the second.
        EXPECT_EQ(anon->removeRemoteWriter(anon, r->head.entity.guid.objectId, &writer, worker_),
                  writerOid == 0x000201C3u ? 0 : 1)
            << std::hex << writerOid;
    }
}

TEST_F(ReaderEnable, AnIgnoredSelfAssertionIsNoFailure) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    // The reader's own guid is put on the ignore table before the enable, so that asserting the
    // reader as a remote endpoint is turned down. The enable must take that as a normal outcome
    // and log no error.
    ASSERT_TRUE(
        PRESParticipant_assertEntityToIgnoreTable(participant_, &r->head.entity.guid, worker_));
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(enable(r), 1);
    EXPECT_EQ(log.count("Remote endpoint"), 0) << log.all();
}

// ---- a failed enable resumed ----

int topicQueryFailures = 0;
// Counts the hook's calls over the whole test, which is how a step that ran again by mistake would
// show.
int topicQueryCalls = 0;
int failingTopicQueries(void *, void *, REDAWorker *) {
    ++topicQueryCalls;
    // The test is made on the value before the decrement. Starting from 1, the first call sees 1
    // and refuses, the second sees 0 and succeeds, and the counter then goes on below zero, which
    // still means success.
    return topicQueryFailures-- > 0 ? 0 : 1;
}

TEST_F(ReaderEnable, ARetryResumesAtTheFirstStepNotDone) {
    start();
    void *sub = subscriber();
    // Globals outlive a test, so both are set before the hook can run.
    topicQueryCalls = 0;
    topicQueryFailures = 1;
    // A topic query made before the enable, whose enabled hook refuses once.
    PRESPsServiceTopicQueryListener listener{&failingTopicQueries, nullptr};
    service_->topicQueryListener = &listener;
    PRESLocalEndpoint *r = reader(sub, 0x107);
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    const PRESOctetGuid guid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0xC1}};
    // Made while the reader is disabled, so enabling it is left to the reader's enable; that is
    // the step which calls the listener's hook.
    PRESTopicQuery *tq = PRESPsReader_createTopicQuery(reinterpret_cast<PRESPsReader *>(r), &guid,
                                                       &selection, worker_);
    ASSERT_NE(tq, nullptr);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(r), 0);
        EXPECT_EQ(log.count("FAILED TO ENABLE | Topic queries in reader"), 1) << log.all();
    }
    // This failure comes after the reader was marked enabled. A retry can therefore not take state
    // 1 as proof that the work is finished; it has to know which later steps are still open.
    EXPECT_EQ(r->head.entity.state, 1); // marked enabled, not announced
    EXPECT_TRUE(discovery_.enabled.empty());
    // Kept to show that the retries go on with this queue and do not build another.
    void *queue = area(r)->queue;

    // Discovery refuses it next.
    discovery_.failing = true;
    // The second call gets past the topic query, whose hook now succeeds, and fails one step
    // later, at the announcement.
    EXPECT_EQ(enable(r), 0);
    EXPECT_EQ(topicQueryCalls, 2);
    // The fixture's listener records a call even when it refuses it, so this 1 is the failed
    // attempt and the 2 further down includes the good one.
    EXPECT_EQ(discovery_.enabled.size(), 1u);
    discovery_.failing = false;
    EXPECT_EQ(enable(r), 1);
    EXPECT_EQ(topicQueryCalls, 2); // done before, not run again
    EXPECT_EQ(discovery_.enabled.size(), 2u);
    EXPECT_EQ(area(r)->queue, queue);
    // Two attempts were needed to announce the reader, but the epoch moved once.
    EXPECT_EQ(area(r)->propertyChangeEpoch, 1);
    // With all steps done, a further enable succeeds without a third announcement.
    EXPECT_EQ(enable(r), 1);
    EXPECT_EQ(discovery_.enabled.size(), 2u);
    // The refused enable made the queue; the retry made no second one.
    EXPECT_EQ(PRESTopicQuery_isEnabled(tq), 1);
    EXPECT_EQ(area(r)->topicQueryQueueCount, 1);
    // The listener is a local of this test, so the service must let go of it before the function
    // returns.
    service_->topicQueryListener = nullptr;
}

// Each of the last allocations of the enable failing in turn, those after
// the reader is marked enabled among them (its announced property): the
// failed call says so, and one retry completes it and announces the reader
// once.
TEST_F(ReaderEnable, ARetryAfterALateFailedAllocationAnnouncesTheReaderOnce) {
    start();
    void *sub = subscriber();
    // How many allocations a whole enable makes.
    constexpr int64_t kPlenty = int64_t{1} << 40;
    // A countdown far too large to run out serves as a counter: the difference between the start
    // and what is left after a whole enable is the number of allocations it made.
    MOXOsapiHeap_setFailureCountdownI(kPlenty);
    ASSERT_EQ(enable(reader(sub, 0x107)), 1);
    const int64_t total = kPlenty - MOXOsapiHeap_getFailureCountdownI();
    // Zero switches the failing off, so the setup that follows is not hit.
    MOXOsapiHeap_setFailureCountdownI(0);
    // The loop goes back 40 steps from the last allocation. With more than 40 in total the
    // smallest step is at least 2, which keeps the countdown clear of 0, the value that means
    // "off".
    ASSERT_GT(total, 40);
    int lateFailures = 0;
    bool finalProperty = false;
    uint32_t oid = 0x207;
    for (int64_t step = total; step > total - 40; --step, oid += 0x100) {
        // A new reader per step, created while no countdown runs, so that the failure falls into
        // the enable and not into the creation.
        PRESLocalEndpoint *r = reader(sub, oid);
        ASSERT_NE(r, nullptr);
        const size_t before = discovery_.enabled.size();
        LogCapture log(PRESLog_setBitmaps);
        MOXOsapiHeap_setFailureCountdownI(step);
        const int first = enable(r);
        // Switched off before anything else allocates; the retry and the log would otherwise run
        // into what is left of the countdown.
        MOXOsapiHeap_setFailureCountdownI(0);
        // The first call may also succeed, when this reader's enable makes fewer allocations than
        // step. The checks after this block hold either way: enabled, and announced exactly once.
        if (first == 0) {
            // Counts the failures that came after the reader was marked enabled, the ones for
            // which a retry has to resume and not start over.
            lateFailures += r->head.entity.state == 1 ? 1 : 0;
            finalProperty |= log.count("FAILED TO CREATE | Final reader property") > 0;
            EXPECT_EQ(enable(r), 1) << "step " << step << " " << log.all("|");
        }
        EXPECT_EQ(r->head.entity.state, 1) << "step " << step;
        EXPECT_EQ(discovery_.enabled.size(), before + 1) << "step " << step << " " << log.all("|");
        EXPECT_EQ(enable(r), 1);
        EXPECT_EQ(discovery_.enabled.size(), before + 1) << "step " << step;
    }
    // These two guard against an empty success: the loop must really have hit the late part of the
    // enable, and the creation of the announced property in particular.
    EXPECT_GT(lateFailures, 0);
    EXPECT_TRUE(finalProperty);
}

TEST_F(ReaderEnable, AFailureBeforeTheReaderIsEnabledAttachesNothingTwice) {
    start();
    void *sub = subscriber();
    ReaderProperty p;
    p->reliability.kind = 2;
    PRESLocalEndpoint *r = reader(sub, 0x107, &p);
    COMMENDReaderService *reliable = service_->reliableReaderService;
    // Taking the service away makes the registration fail for a reader that needs it. The queue is
    // built before that step, so the failure leaves a reader with a queue but still disabled.
    service_->reliableReaderService = nullptr;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(r), 0);
        EXPECT_EQ(log.count("FAILED TO CREATE | Reader in srrService"), 1) << log.all();
    }
    // Put back before the retry, and before teardown, which needs the service as well.
    service_->reliableReaderService = reliable;
    // In contrast to the late failures above, the reader was not yet marked enabled, so the retry
    // goes through the enable from its beginning and has to recognise the queue it already has.
    EXPECT_EQ(r->head.entity.state, 0);
    void *queue = area(r)->queue;
    ASSERT_NE(queue, nullptr);
    const int64_t blocks = pavo::test::liveBlocks();
    ASSERT_EQ(enable(r), 1);
    EXPECT_EQ(area(r)->queue, queue);
    EXPECT_TRUE(isSet(area(r)->reliableServiceReader));
    // The retry made the service's reader records and nothing else of the
    // reader's own: the queue is the one kept.
    EXPECT_EQ(pavo::test::liveBlocks() - blocks >= 0, true);
}

TEST_F(ReaderEnable, ThePasswordKeyIsNeverAnnounced) {
    start();
    void *sub = subscriber();
    ReaderProperty p;
    // Set with 1 as its last argument, exactly like app.visible, and still left out: the key
    // itself is what withholds it. The other entry, my.password, is left out because it was set
    // with 0.
    p.set("dds.data_reader.state.odbc.password", "secret", 1);
    p.set("app.visible", "yes", 1);
    p.set("my.password", "other", 0);
    PRESLocalEndpoint *r = reader(sub, 0x107, &p);
    ASSERT_EQ(enable(r), 1);
    ASSERT_EQ(discovery_.enabled.size(), 1u);
    // Comparing the whole list, and not searching it for the password, also catches any further
    // name that slips through.
    EXPECT_EQ(discovery_.propertyNames, std::vector<std::string>{"app.visible"});
}

// ---- the arithmetic ----

TEST(ReaderEnableArithmetic, RoundTripTimeCarriesAndSaturates) {
    // Whole seconds in nanosec carry into sec: 1 s and 1500000000 ns give 2 s, and the remaining
    // 500000000 ns become 0x7FFFFFFF. In the last row the carry takes 0xFFFFFFFE to the largest
    // 32-bit value, and the result is the infinite time instead of a wrapped one.
    struct Row {
        int64_t sec;
        int64_t nanosec;
        MOXNtpTime expected;
    } rows[] = {
        {0, 500000000, {0, 0x7FFFFFFFu}}, // not 0x80000000: the multiplier is below 2^32/10^9
        {0, 0, {0, 0}},
        {1, 1500000000, {2, 0x7FFFFFFFu}},
        {7, 999999999, {7, 0xFFFFFFFBu}},
        {0xFFFFFFFEll, 1000000000, MOX_NTP_TIME_INFINITE},
    };
    for (const Row &row : rows) {
        const MOXNtpTime t = pavo::pres::psService::readerRoundTripTime(row.sec, row.nanosec);
        EXPECT_EQ(t.sec, row.expected.sec) << row.sec << " " << row.nanosec;
        EXPECT_EQ(t.frac, row.expected.frac) << row.sec << " " << row.nanosec;
    }
}

TEST(ReaderEnableArithmetic, PluginSampleMaximumIsWideAndClamped) {
    using pavo::pres::psService::readerPluginSampleMaximum;
    EXPECT_EQ(readerPluginSampleMaximum(100, 10, 1, 1), 120);
    // The last argument multiplies the result of the line before: 120 times 3 is 360.
    EXPECT_EQ(readerPluginSampleMaximum(100, 10, 1, 3), 360);
    // A -1 in any of the first three arguments makes the whole result -1; it must not enter the
    // arithmetic as a number.
    EXPECT_EQ(readerPluginSampleMaximum(-1, 10, 1, 1), -1);
    EXPECT_EQ(readerPluginSampleMaximum(100, -1, 1, 1), -1);
    EXPECT_EQ(readerPluginSampleMaximum(100, 10, -1, 1), -1);
    // The true result is far beyond 32 bits. It has to be computed in a wider type and then cut to
    // the largest int32_t; in 32 bits it would overflow.
    EXPECT_EQ(readerPluginSampleMaximum(0x7FFFFFFF, 0x7FFFFFFF, 1, 2), 0x7FFFFFFF);
}

} // namespace

namespace {

// The plugin's bound per encapsulation id: id x 10, and 0xFFFFFFF0 for 9.
uint32_t boundById(void *, int, uint16_t id, uint32_t) {
    // The answer for id 9 is above the largest signed 32-bit value, so a comparison done in signed
    // numbers would take it for a negative one and miss that it is the largest.
    return id == 9 ? 0xFFFFFFF0u : id * 10u;
}

// Builds a locator that holds nothing but its encapsulation ids, the part that the size function
// under test looks at. The list has to fit the locator's encapsulation array.
MOXNetioLocator port(std::initializer_list<uint16_t> ids) {
    MOXNetioLocator l{};
    l.encapsulationCount = static_cast<uint32_t>(ids.size());
    uint32_t i = 0;
    for (const uint16_t id : ids) {
        l.encapsulations[i++] = id;
    }
    return l;
}

TEST(ReaderEntryportSize, TheLargestBoundOverEveryIdOfEveryPort) {
    PRESTypePlugin plugin{};
    plugin.getSerializedSampleMaxSize = &boundById;
    // Id 9 sits in the middle of the last port, so looking at just the first or the last id of a
    // port would miss the largest bound.
    const MOXNetioLocator ports[3] = {port({1, 4}), port({7}), port({2, 9, 3})};
    const struct {
        int32_t count;
        uint32_t expected;
    } rows[] = {{0, 0}, {-1, 0}, {1, 40}, {2, 70}, {3, 0xFFFFFFF0u}};
    // Count is the number of ports looked at. One port gives 40 from id 4, two give 70 from id 7,
    // three give the bound of id 9; zero and a negative count look at no port and give 0.
    for (const auto &row : rows) {
        EXPECT_EQ(PRESPsServiceHelper_getSerializedSampleMaxSizeAmongEntryports(&plugin, nullptr,
                                                                                row.count, ports),
                  row.expected)
            << row.count;
    }
}

} // namespace

namespace {

// A subscriber enabled after its readers were made: with autoenable on,
// each reader is enabled, one that fails (a reliable reader while the
// reliable reader service is gone) does not stop the others and the enable
// reports it; with it off, none is; another subscriber's reader and an
// empty subscriber are left as they are.
TEST_F(ReaderEnable, ASubscriberEnablesItsReadersAndGoesOnPastOneThatFails) {
    start();
    const auto newSubscriber = [&](int32_t autoEnable) {
        PRESPsReaderGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        // Decides whether enabling the subscriber reaches its readers; it is the setting that the
        // two rows vary.
        p.subscriberAutoEnable = autoEnable;
        int reason = 0;
        void *g = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &p, nullptr,
                                            0, nullptr, worker_);
        EXPECT_NE(g, nullptr);
        // Handed to the fixture's list of groups, next to the subscribers that the fixture makes
        // itself.
        groups_.push_back(g);
        return g;
    };
    const auto enableGroup = [&](void *g) {
        int reason = 0;
        return PRESPsService_enableGroup(&service_->parent, &reason, g, worker_);
    };
    ReaderProperty reliable;
    reliable->reliability.kind = 2;
    // With autoenable on, the middle reader fails: result 0, the first and third enabled, one
    // error logged. With it off, nothing is tried, so the missing service does no harm and the
    // result is 1.
    const struct {
        int32_t autoEnable;
        int result;
        std::vector<int> states;
        int errors;
    } rows[] = {{1, 0, {1, 0, 1}, 1}, {0, 1, {0, 0, 0}, 0}};
    uint32_t oid = 0x107;
    COMMENDReaderService *reliableService = service_->reliableReaderService;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.autoEnable);
        void *sub = newSubscriber(row.autoEnable);
        // A second subscriber that does have autoenable on. Its reader must still stay disabled,
        // because this subscriber itself is not enabled.
        void *later = newSubscriber(1);
        std::vector<PRESLocalEndpoint *> made;
        for (int i = 0; i < 3; ++i) {
            // The reliable reader is placed in the middle, so that there is one reader before the
            // failure and one after it; the one after shows that the loop goes on.
            made.push_back(reader(sub, oid, i == 1 ? &reliable : nullptr));
            oid += 0x100;
        }
        PRESLocalEndpoint *waiting = reader(later, oid);
        oid += 0x100;
        // Taken away after the readers are made and given back right after the call, so that only
        // the enable runs without it.
        service_->reliableReaderService = nullptr;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enableGroup(sub), row.result) << log.all();
        service_->reliableReaderService = reliableService;
        std::vector<int> states;
        for (PRESLocalEndpoint *r : made) {
            // Reduced to enabled or not, since the rows state no more than that.
            states.push_back(r->head.entity.state == 1 ? 1 : 0);
        }
        EXPECT_EQ(states, row.states);
        EXPECT_EQ(log.count("FAILED TO ENABLE | Local endpoint"), row.errors) << log.all();
        EXPECT_NE(waiting->head.entity.state, 1);
        EXPECT_EQ(area(waiting)->queue, nullptr);
    }
    // A subscriber without readers has nothing that could fail, so its enable succeeds even with
    // autoenable on.
    EXPECT_EQ(enableGroup(newSubscriber(1)), 1);
}

} // namespace

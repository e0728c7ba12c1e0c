// The locator ping channel on the participant fixture: the remote
// participants' locators as reference-counted destinations, one ping per
// destination naming it, re-assertion replacing only what changed, received
// pings refreshing the reachability records (the channel's own ignored),
// leases lapsing into one report, suspension, periods and deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../participant/participantFilters.h"
#include "../remoteParticipant/remoteParticipantFixture.h"
#include "commend/commend_facade.h"
#include "locatorPing/LocatorPingI.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipant.h"

namespace {

using prestest::udpLocator;

// One write as the channel made it. The message and destination are copies, since the pointers
// given to write() need not outlive the call.
struct Ping {
    void *endpoint;
    PRESLocatorPingMessage message;
    MOXNetioLocator destination;
};

// One report about a remote participant. An empty locator list is meaningful: none of the local
// locators is reachable for it any more.
struct Report {
    uint32_t prefix[3];
    std::vector<MOXNetioLocator> locators;
};

// Records every write, report and post; hands out the queued samples.
class PingDoubles {
  public:
    // Swaps the process-wide I/O table for the recording functions and keeps the old one for the
    // destructor. The table and live() are both global, so two of these objects must not exist at
    // once.
    PingDoubles() {
        saved_ = pavo::pres::locatorPing::pingIo();
        live() = this;
        pavo::pres::locatorPing::pingIo() = {enable, enable, write, setDestinations,
                                             take,   finish, report};
        // The event generator is passed in through the facade and not through the table, so post()
        // finds its object by the owner field instead of live().
        generator_.base.postEvent = post;
        generator_.owner = this;
    }
    // Puts the real table back, so that a later test in the same process does not call into a
    // destroyed object.
    ~PingDoubles() {
        pavo::pres::locatorPing::pingIo() = saved_;
        live() = nullptr;
    }
    // A copy would leave live() and the generator's owner pointing at the original and would
    // restore the table twice.
    PingDoubles(const PingDoubles &) = delete;
    PingDoubles &operator=(const PingDoubles &) = delete;

    MOXEventGenerator *generator() { return &generator_.base; }
    // Sent by the writer of the participant it names unless another is given.
    void queue(const PRESLocatorPingMessage &m, int32_t state = 1,
               const MIGRtpsGuid *writer = nullptr) {
        // Of the writer's GUID just the prefix matters here, because take() puts a fixed object id
        // in place of the fourth word.
        queued_.push_back({m, state, writer != nullptr ? *writer : m.guid});
    }

    // Tests read and clear these lists without the mutex, so they do it while no other thread uses
    // the channel, as after a join.
    std::vector<Ping> pings;
    std::vector<Report> reports;
    std::vector<MOXNtpTime> posted;
    int destinationUpdates = 0;

  private:
    // The base has to stay the first member: post() gets a pointer to it and casts that back to
    // the whole struct to reach the owner.
    struct Generator {
        MOXEventGenerator base;
        PingDoubles *owner;
    };
    struct Queued {
        PRESLocatorPingMessage message;
        int32_t state;
        MIGRtpsGuid writer;
    };
    // The table holds plain function pointers with no context argument for the test, so the static
    // functions reach their object through this pointer.
    static PingDoubles *&live() {
        static PingDoubles *current = nullptr;
        return current;
    }
    static int enable(void *, REDAWorker *) { return 1; }
    static int write(void *endpoint, const PRESLocatorPingMessage *message,
                     const MOXNetioLocator *destination, REDAWorker *) {
        // In the race tests the ping cycle writes on one thread while a destination change posts
        // on another, so the recorders they reach share one mutex.
        std::lock_guard<std::mutex> lock(live()->mutex_);
        live()->pings.push_back({endpoint, *message, *destination});
        return 1;
    }
    static int setDestinations(void *, MOXNetioDestinationList *, REDAWorker *) {
        std::lock_guard<std::mutex> lock(live()->mutex_);
        ++live()->destinationUpdates;
        return 1;
    }
    // Lends out everything queued in one call. The data pointers lead straight into queued_, so
    // the queue must not change until finish() ends the loan. An empty queue gives a count of 0
    // and still returns 1.
    static int take(void *, void ***data, int32_t *count, PRESLoanedSampleInfo ***infos,
                    REDAWorker *) {
        PingDoubles *me = live();
        me->data_.clear();
        // Sized in full before the loop takes addresses in it. Growing it item by item would move
        // the elements and leave the pointers already gathered dangling.
        me->infos_.assign(me->queued_.size(), PRESLoanedSampleInfo{});
        me->infoPointers_.clear();
        for (size_t i = 0; i < me->queued_.size(); ++i) {
            me->data_.push_back(&me->queued_[i].message);
            PRESSampleInfo &info = me->infos_[i].info;
            info.instanceState = me->queued_[i].state;
            const MIGRtpsGuid &w = me->queued_[i].writer;
            // The publication handle is made of the writer's prefix and a fixed object id. The
            // channel can hold this prefix against the one named inside the message, which is how
            // a test makes the two disagree.
            const uint32_t words[4] = {w.hostId, w.appId, w.instanceId, 0x00020182};
            for (int k = 0; k < 16; ++k) {
                // Writes the four words big-endian whatever the host's byte order. For k = 5 it
                // takes words[1] shifted right by 16, the second octet of appId; a hostId of
                // 0x0A000001 becomes 0A 00 00 01.
                info.publicationHandle.keyHash[k] =
                    static_cast<unsigned char>(words[k / 4] >> (24 - 8 * (k % 4)));
            }
            info.publicationHandle.length = 16;
            me->infoPointers_.push_back(&me->infos_[i]);
        }
        *data = me->data_.data();
        *infos = me->infoPointers_.data();
        *count = static_cast<int32_t>(me->data_.size());
        return 1;
    }
    static int finish(void *, void **, PRESLoanedSampleInfo **, int32_t, REDAWorker *) {
        // Ends the loan by emptying the queue, so the same samples are not taken twice. The
        // pointers handed out by take() are dead from here on, and the next take() builds new
        // ones.
        live()->queued_.clear();
        return 1;
    }
    static int report(PRESLocatorPingChannel *, const uint32_t *prefix, int,
                      const PRESLocatorQosPolicy *list, REDAWorker *) {
        // The list belongs to the caller, so its first count locators are copied. A count of 0
        // gives an empty vector, which the lease test relies on.
        Report r{{prefix[0], prefix[1], prefix[2]}, {}};
        r.locators.assign(list->locators, list->locators + list->count);
        live()->reports.push_back(r);
        return 1;
    }
    static int post(MOXEventGenerator *generator, const MOXNtpTime *time, const MOXNtpTime *,
                    const MOXEventListener *, const void *, int,
                    const MOXEventActivityContextStorage *) {
        // Just records when the event is due and never fires it. Nothing in these tests runs by
        // timer: the tests call the event listeners themselves.
        PingDoubles *me = reinterpret_cast<Generator *>(generator)->owner;
        std::lock_guard<std::mutex> lock(me->mutex_);
        me->posted.push_back(*time);
        return 1;
    }

    pavo::pres::locatorPing::PingIo saved_{};
    Generator generator_{};
    // Guards pings, destinationUpdates and posted, the records that can be written from two
    // threads. The sample queue and the reports are used by single-threaded tests.
    std::mutex mutex_;
    std::vector<Queued> queued_;
    std::vector<void *> data_;
    std::vector<PRESLoanedSampleInfo> infos_;
    std::vector<PRESLoanedSampleInfo *> infoPointers_;
};

// The library's compare gives 0 for equal locators, as memcmp does.
bool sameLocator(const MOXNetioLocator &a, const MOXNetioLocator &b) {
    return MOXNetioLocator_compare(&a, &b) == 0;
}

// Holds a ping channel whose I/O, clock and events are under the test's control. A test adjusts
// property_ first, then calls open(), since the channel is made from the property there.
class LocatorPingChannel : public prestest::ParticipantFilters {
  protected:
    void SetUp() override {
        ParticipantFilters::SetUp();
        // The service double must answer the group calls before open() makes the channel: creation
        // returns its group as a pointer-sized integer, destruction returns success.
        service_.setResult(PRES_SERVICE_SLOT_CREATE_GROUP,
                           reinterpret_cast<intptr_t>(service_.group()));
        service_.setResult(PRES_SERVICE_SLOT_DESTROY_GROUP, 1);
        // With this clock and generator, time passes for the channel when a test advances it, and
        // each post lands in doubles_.posted.
        facade_.clock = clock_.clock();
        facade_.eventGenerator = doubles_.generator();
        facade_.configurator = configurator_;
        // The two periods differ so that a rescheduled event shows which of them it used.
        property_.pingPeriod = {1, 0};
        property_.checkLocalLocatorsPeriod = {2, 0};
    }
    void TearDown() override {
        // A test that deletes the channel itself sets channel_ to null, which keeps this from
        // deleting it again. Shutdown comes before deletion, and both before the base fixture
        // takes the participant away.
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESLocatorPingChannel_shutdown(channel_, worker_), 1);
            PRESLocatorPingChannel_delete(channel_, worker_);
            channel_ = nullptr;
        }
        ParticipantFilters::TearDown();
    }
    void open() {
        start();
        // Gives the participant two local locators, one for metatraffic and one for user data,
        // before the channel is made. They are what the reachability checks report on.
        PRESParticipantParameter &own = participant_->property.parameter;
        own.metatrafficUnicastLocator.count = 1;
        own.metatrafficUnicastLocator.locators[0] = local_[0];
        own.defaultUnicastLocator.count = 1;
        own.defaultUnicastLocator.locators[0] = local_[1];
        channel_ = PRESLocatorPingChannel_new(participant_, &facade_, readerArea_, channelArea_,
                                              &property_, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESLocatorPingChannel_enable(channel_, worker_), 1);
    }
    // Builds what a remote participant announces. Its default multicast list stays empty through
    // the value initialization, and its lease of 10 s is what the tests outlast by advancing the
    // clock 11 s. The lists must fit the policy's locator array.
    static PRESParticipantParameter parameter(const std::vector<MOXNetioLocator> &metaMulticast,
                                              const std::vector<MOXNetioLocator> &metaUnicast,
                                              const std::vector<MOXNetioLocator> &defaultUnicast) {
        PRESParticipantParameter p{};
        p.leaseDuration = {10, 0};
        auto fill = [](auto &policy, const std::vector<MOXNetioLocator> &list) {
            policy.count = static_cast<int32_t>(list.size());
            for (size_t i = 0; i < list.size(); ++i) {
                policy.locators[i] = list[i];
            }
        };
        fill(p.metatrafficMulticastLocator, metaMulticast);
        fill(p.metatrafficUnicastLocator, metaUnicast);
        fill(p.defaultUnicastLocator, defaultUnicast);
        return p;
    }
    // Runs one ping cycle directly, without the event. Clearing first makes the size of pings the
    // number sent by this cycle alone.
    int pingAll() {
        doubles_.pings.clear();
        return PRESLocatorPingChannel_pingRemoteLocators(channel_, worker_);
    }
    // Looks at where a ping was sent, not at the locator its message names; the first test
    // compares those two separately.
    bool pinged(const MOXNetioLocator &l) {
        for (const Ping &p : doubles_.pings) {
            if (sameLocator(p.destination, l)) {
                return true;
            }
        }
        return false;
    }
    // Runs one reachability check. The earlier reports are cleared, so an empty list afterwards
    // means that this check found nothing new to tell.
    int check() {
        doubles_.reports.clear();
        return PRESLocatorPingChannel_checkLocalLocators(channel_, worker_);
    }
    // Calls the reader's listener as the service would on arriving data. The channel then fetches
    // the queued samples through take() and gives them back through finish().
    void receive() {
        channel_->reader->listener.base.onDataAvailable(
            &channel_->reader->listener,
            static_cast<PRESLocalEndpoint *>(channel_->reader->endpoint), worker_);
    }
    // A ping from the participant of this prefix, saying that it reaches us at l. The object id is
    // the one the channel's own pings carry.
    PRESLocatorPingMessage pingFrom(const uint32_t *prefix, const MOXNetioLocator &l) {
        PRESLocatorPingMessage m{};
        m.guid = {prefix[0], prefix[1], prefix[2], 0x1C1};
        m.locator = l;
        return m;
    }

    // Built with the fixture and destroyed after TearDown, so the channel's shutdown and deletion
    // still run on the doubles.
    PingDoubles doubles_;
    COMMENDFacade facade_{};
    PRESLocatorPingChannelProperty property_{};
    REDAExclusiveArea *channelArea_ = env_.area(38, "locator ping");
    REDAExclusiveArea *readerArea_ = env_.area(39, "locator ping reader");
    PRESLocatorPingChannel *channel_ = nullptr;
    const MOXNetioLocator local_[2] = {udpLocator(0x0A000063, 7410), udpLocator(0x0A000063, 7411)};
    // u1_, u2_, u4_ and d1_ share a host and differ in port, while u1_ and u3_ share a port and
    // differ in host. A comparison that left out either part would merge destinations and change
    // the counts.
    const MOXNetioLocator m1_ = udpLocator(0xEF00FF01, 7400);
    const MOXNetioLocator u1_ = udpLocator(0x0A000001, 7410);
    const MOXNetioLocator u2_ = udpLocator(0x0A000001, 7412);
    const MOXNetioLocator u3_ = udpLocator(0x0A000002, 7410);
    const MOXNetioLocator u4_ = udpLocator(0x0A000001, 7414);
    const MOXNetioLocator d1_ = udpLocator(0x0A000001, 7411);
    // The prefixes differ in the first word alone, so telling a_ from b_ takes a comparison that
    // includes it.
    const uint32_t a_[3] = {0x0A000001, 2, 3};
    const uint32_t b_[3] = {0x0A000002, 2, 3};
};

// The two participants name six locators, m1, u1, u2 and d1 by a and u2 and u3 by b, but u2 is
// shared, so five pings are due.
TEST_F(LocatorPingChannel, EveryDestinationIsPingedOnceByNameAndASharedOneOutlivesItsFirstOwner) {
    open();
    const PRESParticipantParameter a = parameter({m1_}, {u1_, u2_}, {d1_});
    const PRESParticipantParameter b = parameter({}, {u2_, u3_}, {});
    const size_t postsBefore = doubles_.posted.size();
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, b_, &b, nullptr, worker_),
              1);
    EXPECT_GT(doubles_.posted.size(), postsBefore) << "the writer's destinations are updated";

    ASSERT_EQ(pingAll(), 1);
    ASSERT_EQ(doubles_.pings.size(), 5u);
    for (const MOXNetioLocator &l : {m1_, u1_, u2_, u3_, d1_}) {
        EXPECT_TRUE(pinged(l));
    }
    for (const Ping &p : doubles_.pings) {
        EXPECT_TRUE(sameLocator(p.message.locator, p.destination));
        EXPECT_EQ(p.message.guid.hostId, participant_->guid.hostId);
        EXPECT_EQ(p.message.guid.instanceId, participant_->guid.instanceId);
        EXPECT_EQ(p.message.guid.objectId, 0x1C1u);
        EXPECT_EQ(p.endpoint, channel_->writer->endpoint);
    }

    // A remote endpoint's locator that a's list also names.
    ASSERT_EQ(PRESLocatorPingChannel_addDestinations(channel_, &d1_, 1, worker_), 1);
    // Removal is given the same lists that were asserted, so it drops one reference for each
    // locator. m1 and u1 had just that one and go; u2 is still held by b and d1 by the added
    // endpoint, which with u3 leaves three.
    ASSERT_EQ(PRESLocatorPingChannel_removeRemoteParticipant(
                  channel_, a_, &a.metatrafficMulticastLocator, &a.metatrafficUnicastLocator,
                  &a.defaultMulticastLocator, &a.defaultUnicastLocator, worker_),
              1);
    ASSERT_EQ(pingAll(), 1);
    ASSERT_EQ(doubles_.pings.size(), 3u);
    EXPECT_TRUE(pinged(u2_)) << "b still names it";
    EXPECT_TRUE(pinged(u3_));
    EXPECT_TRUE(pinged(d1_)) << "the endpoint still names it";
    // This was the last reference to d1, so u2 and u3 remain.
    ASSERT_EQ(PRESLocatorPingChannel_removeDestinations(channel_, &d1_, 1, worker_), 1);
    ASSERT_EQ(pingAll(), 1);
    EXPECT_EQ(doubles_.pings.size(), 2u);
}

// The lists differ in their first unicast entry, u1 against u4, while u2 keeps its place. The
// previous parameter tells the channel what to release: u1 goes, u4 comes, and the cycle sends
// four pings.
TEST_F(LocatorPingChannel, ReassertingReplacesOnlyTheLocatorsThatChanged) {
    open();
    const PRESParticipantParameter before = parameter({m1_}, {u1_, u2_}, {d1_});
    const PRESParticipantParameter after = parameter({m1_}, {u4_, u2_}, {d1_});
    ASSERT_EQ(
        PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &before, nullptr, worker_), 1);
    // Taken after the first assertion, whose own posts must not count against the unchanged one
    // that follows.
    const size_t posts = doubles_.posted.size();
    ASSERT_EQ(
        PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &before, &before, worker_), 1);
    EXPECT_EQ(doubles_.posted.size(), posts) << "nothing changed, nothing posted";
    ASSERT_EQ(
        PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &after, &before, worker_), 1);
    ASSERT_EQ(pingAll(), 1);
    ASSERT_EQ(doubles_.pings.size(), 4u);
    EXPECT_FALSE(pinged(u1_));
    for (const MOXNetioLocator &l : {m1_, u2_, u4_, d1_}) {
        EXPECT_TRUE(pinged(l));
    }
}

// Follows one participant through its lease: reachable when asserted, lapsed after 11 s, back by a
// received ping, then lapsed again. A report comes when the set of reachable locators changes, so
// each step checks both that it comes and that a second check stays quiet.
TEST_F(LocatorPingChannel, PingsRefreshTheRecordsAndALapsedLeaseIsReportedOnce) {
    open();
    const PRESParticipantParameter a = parameter({}, {u1_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    // One record per local locator, both reachable and not yet reported.
    ASSERT_EQ(check(), 1);
    // One report for the participant, listing both local locators, and not one report per locator.
    ASSERT_EQ(doubles_.reports.size(), 1u);
    EXPECT_EQ(doubles_.reports[0].prefix[0], a_[0]);
    EXPECT_EQ(doubles_.reports[0].prefix[2], a_[2]);
    ASSERT_EQ(doubles_.reports[0].locators.size(), 2u);
    ASSERT_EQ(check(), 1);
    EXPECT_TRUE(doubles_.reports.empty()) << "nothing changed";

    // One second past the lease of 10 s, with no ping received meanwhile.
    clock_.advanceSeconds(11);
    ASSERT_EQ(check(), 1);
    ASSERT_EQ(doubles_.reports.size(), 1u);
    EXPECT_TRUE(doubles_.reports[0].locators.empty()) << "both unreachable";
    ASSERT_EQ(check(), 1);
    EXPECT_TRUE(doubles_.reports.empty());

    // The channel's own ping and a disposed instance change nothing; a's ping
    // to the second local locator brings it back.
    PRESLocatorPingMessage own{};
    // The message carries the channel's own GUID, and queue() makes its writer match, so it is
    // dropped for being ours and not for a prefix that disagrees.
    own.guid = channel_->localGuid;
    own.locator = local_[0];
    doubles_.queue(own);
    // State 2 marks the disposed instance. Apart from that it is a valid ping from a to the first
    // local locator, so the state alone keeps it from counting.
    doubles_.queue(pingFrom(a_, local_[0]), 2);
    doubles_.queue(pingFrom(a_, local_[1]));
    receive();
    ASSERT_EQ(check(), 1);
    ASSERT_EQ(doubles_.reports.size(), 1u);
    // Both ignored samples named the first local locator. Had either counted, the report would
    // hold two locators instead of just the second.
    ASSERT_EQ(doubles_.reports[0].locators.size(), 1u);
    EXPECT_TRUE(sameLocator(doubles_.reports[0].locators[0], local_[1]));

    // A ping naming a but sent by another participant's writer is dropped and
    // counted.
    clock_.advanceSeconds(11);
    // Lets the second locator lapse too. Starting from none reachable, a wrongly accepted ping
    // would show up as a new report.
    ASSERT_EQ(check(), 1);
    ASSERT_EQ(doubles_.reports.size(), 1u);
    ASSERT_TRUE(doubles_.reports[0].locators.empty());
    // The writer has b's prefix while the message names a, so the two disagree in the first word.
    const MIGRtpsGuid forger{b_[0], b_[1], b_[2], 0x00020182};
    doubles_.queue(pingFrom(a_, local_[0]), 1, &forger);
    receive();
    EXPECT_EQ(channel_->forgedPrefixCount, 1);
    // A peer that keeps forging takes the count past its top: it wraps.
    channel_->forgedPrefixCount = INT32_MAX;
    // One more drop at INT32_MAX must give INT32_MIN. A plain signed increment there would be
    // undefined behaviour, so the counter has to be advanced with wrapping arithmetic.
    doubles_.queue(pingFrom(a_, local_[0]), 1, &forger);
    receive();
    EXPECT_EQ(channel_->forgedPrefixCount, INT32_MIN);
    ASSERT_EQ(check(), 1);
    EXPECT_TRUE(doubles_.reports.empty()) << "still unreachable";

    // A ping from a participant never asserted records nothing.
    doubles_.queue(pingFrom(b_, local_[0]));
    // b's writer and message agree, so this one is not a mismatch; it has no effect because b was
    // never asserted and has no records to refresh.
    receive();
    ASSERT_EQ(check(), 1);
    EXPECT_TRUE(doubles_.reports.empty());
}

TEST_F(LocatorPingChannel, ASuspendedChannelSendsNothingAndAnInfinitePeriodPostsNoEvent) {
    // An infinite period means that the check never comes due, so opening the channel posts one
    // event instead of two.
    property_.checkLocalLocatorsPeriod = MOX_NTP_TIME_INFINITE;
    open();
    ASSERT_EQ(doubles_.posted.size(), 1u) << "the ping event only";
    const MOXNtpTime start = clock_.now();
    EXPECT_EQ(doubles_.posted[0].sec, start.sec + 1);
    const PRESParticipantParameter a = parameter({}, {u1_, u2_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    PRESLocatorPingChannel_suspendPingI(channel_);
    // A suspended cycle still succeeds with 1. That matters to the event, which must go on being
    // rescheduled so that pings return after the resumption.
    EXPECT_EQ(pingAll(), 1);
    EXPECT_TRUE(doubles_.pings.empty());
    PRESLocatorPingChannel_resumePingI(channel_);
    EXPECT_EQ(pingAll(), 1);
    EXPECT_EQ(doubles_.pings.size(), 2u);
}

TEST_F(LocatorPingChannel, AZeroPeriodIsRaisedToOneMillisecond) {
    property_.pingPeriod = {0, 0};
    // Turns the check event off, so the single post is surely the ping event's.
    property_.checkLocalLocatorsPeriod = MOX_NTP_TIME_INFINITE;
    open();
    ASSERT_EQ(doubles_.posted.size(), 1u);
    MOXNtpTime due{};
    const MOXNtpTime start = clock_.now();
    // The fraction counts in units of 1/2^32 s: 2^32 / 1000 is 4294967.296, cut to 4294967, which
    // is 0x418937. A period left at zero would make the event due again at once.
    const MOXNtpTime oneMs{0, 0x418937};
    MOXNtpTime_add(due, start, oneMs);
    EXPECT_EQ(MOXNtpTime_compare(doubles_.posted[0], due), 0);
}

TEST_F(LocatorPingChannel, TheEventsRescheduleByTheirPeriodsUntilShutdown) {
    open();
    ASSERT_EQ(doubles_.posted.size(), 2u);
    const PRESParticipantParameter a = parameter({}, {u1_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    doubles_.pings.clear();
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    // The event's storage begins with the epoch it was posted under. The listener compares it with
    // the channel's, so it has to be the current one for the event to count.
    std::memcpy(storage, &channel_->pingEpoch, sizeof(int32_t));
    const MOXNtpTime now = clock_.now();
    const MOXNtpTime snooze{0, 0};
    MOXNtpTime next{};
    MOXNtpTime nextSnooze{};
    EXPECT_EQ(
        PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
            &channel_->onPing.base, &next, &nextSnooze, &now, &now, &snooze, storage, worker_),
        1);
    // A result of 1 asks for another firing at next, which is one ping period after now; the check
    // below gives two seconds in the same way.
    EXPECT_EQ(next.sec, now.sec + 1);
    EXPECT_EQ(doubles_.pings.size(), 1u);
    EXPECT_EQ(
        PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent(
            &channel_->onCheck.base, &next, &nextSnooze, &now, &now, &snooze, storage, worker_),
        1);
    EXPECT_EQ(next.sec, now.sec + 2);
    EXPECT_EQ(doubles_.reports.size(), 1u) << "the check ran from its event";
    // The destination event goes by an epoch of its own, which the assertion above may have moved,
    // so the storage is filled anew.
    std::memcpy(storage, &channel_->destinationEpoch, sizeof(int32_t));
    EXPECT_EQ(PRESLocatorPingEventGeneratorListener_onUpdateWriteDestinationsEvent(
                  &channel_->onUpdateDestinations.base, &next, &nextSnooze, &now, &now, &snooze,
                  storage, worker_),
              0)
        << "a one-shot event";
    // Asserting the participant posted an event but pushed nothing itself, so the count is one
    // from enabling and one from this firing.
    EXPECT_EQ(doubles_.destinationUpdates, 2) << "the enable's push and the event's";
    // After shutdown the ping listener returns 0, so an event still pending in the generator is
    // not rescheduled on a channel about to be deleted.
    ASSERT_EQ(PRESLocatorPingChannel_shutdown(channel_, worker_), 1);
    EXPECT_EQ(
        PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
            &channel_->onPing.base, &next, &nextSnooze, &now, &now, &snooze, storage, worker_),
        0)
        << "an event of an earlier epoch ends";
    PRESLocatorPingChannel_delete(channel_, worker_);
    // Keeps TearDown from shutting down and deleting the channel a second time.
    channel_ = nullptr;
}

// The participant keeps a plain pointer to its channel, which would dangle if deletion left it
// set. The asserted participant also makes the deletion happen with a destination still in the
// list.
TEST_F(LocatorPingChannel, DeletingTheChannelClearsTheParticipantsReference) {
    open();
    EXPECT_EQ(participant_->locatorPingChannel, channel_);
    const PRESParticipantParameter a = parameter({}, {u1_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    ASSERT_EQ(PRESLocatorPingChannel_shutdown(channel_, worker_), 1);
    PRESLocatorPingChannel_delete(channel_, worker_);
    channel_ = nullptr;
    EXPECT_EQ(participant_->locatorPingChannel, nullptr);
}

// A remote endpoint's own locators are destinations while it lives: a
// writer's unicast ones unless it uses its participant's, a reader's
// multicast ones always; a re-assertion replaces only what changed.
TEST_F(LocatorPingChannel, ARemoteEndpointsOwnLocatorsAreDestinationsWhileItLives) {
    open();
    const PRESParticipantParameter a = parameter({}, {u1_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    // The data is an untyped pointer, so the object id decides how it is read: 0x102 goes with
    // writer data and 0x107 with reader data, and a mismatch would misread the struct. A null
    // previous stands for a first assertion.
    const auto assertEndpoint = [&](uint32_t oid, const void *data, const void *previous) {
        const MIGRtpsGuid guid{a_[0], a_[1], a_[2], oid};
        return PRESLocatorPingChannel_assertRemoteEndpointDestinations(channel_, &guid, data,
                                                                       previous, worker_);
    };
    // make_unique zeroes the struct, so locator lists not filled in below have a count of 0.
    auto writer = std::make_unique<PRESPsRemoteWriterData>();
    writer->parameter.unicastLocator.isDerived = 1; // the participant's locators
    writer->parameter.unicastLocator.policy.count = 1;
    writer->parameter.unicastLocator.policy.locators[0] = u2_;
    ASSERT_EQ(assertEndpoint(0x102, writer.get(), nullptr), 1);
    ASSERT_EQ(pingAll(), 1);
    EXPECT_FALSE(pinged(u2_)) << "a writer on its participant's locators brings none";
    // The first assertion added nothing, so there is no earlier state to release and previous
    // stays null.
    writer->parameter.unicastLocator.isDerived = 0;
    ASSERT_EQ(assertEndpoint(0x102, writer.get(), nullptr), 1);
    ASSERT_EQ(pingAll(), 1);
    EXPECT_TRUE(pinged(u2_));

    // isDerived stays 0 here, so the reader's unicast locator counts as its own beside the
    // multicast one.
    auto reader = std::make_unique<PRESPsRemoteReaderData>();
    reader->parameter.unicastLocator.policy.count = 1;
    reader->parameter.unicastLocator.policy.locators[0] = u3_;
    reader->parameter.multicastLocator.count = 1;
    reader->parameter.multicastLocator.locators[0] = m1_;
    ASSERT_EQ(assertEndpoint(0x107, reader.get(), nullptr), 1);
    // A copy is needed because the reader's data is changed in place. Passing the same object as
    // new and previous would show no difference, and u3 would stay.
    const auto before = std::make_unique<PRESPsRemoteReaderData>(*reader);
    reader->parameter.unicastLocator.policy.locators[0] = u4_;
    ASSERT_EQ(assertEndpoint(0x107, reader.get(), before.get()), 1);
    ASSERT_EQ(pingAll(), 1);
    EXPECT_FALSE(pinged(u3_)) << "replaced";
    EXPECT_TRUE(pinged(u4_));
    EXPECT_TRUE(pinged(m1_));
    EXPECT_EQ(doubles_.pings.size(), 4u) << "u1, u2, u4 and m1";

    // The service removes a removed writer's own locators.
    ASSERT_EQ(PRESLocatorPingChannel_removeDestinations(channel_, &u2_, 1, worker_), 1);
    ASSERT_EQ(pingAll(), 1);
    EXPECT_FALSE(pinged(u2_));
    EXPECT_TRUE(pinged(u1_)) << "the participant's stays";
    EXPECT_EQ(assertEndpoint(0x1C1, writer.get(), nullptr), 0) << "not a writer or reader";
    // Our own endpoints, self-asserted for local matching, bring nothing.
    const MIGRtpsGuid ours{channel_->localGuid.hostId, channel_->localGuid.appId,
                           channel_->localGuid.instanceId, 0x102};
    // The writer's data would bring a destination under another prefix: count is 1 and isDerived
    // is 0. The call succeeds and adds nothing because the GUID has our own prefix.
    writer->parameter.unicastLocator.policy.locators[0] = local_[0];
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteEndpointDestinations(channel_, &ours, writer.get(),
                                                                      nullptr, worker_),
              1);
    ASSERT_EQ(pingAll(), 1);
    EXPECT_FALSE(pinged(local_[0]));
}

// A participant thread adding and removing a destination while the ping
// event walks the list: every cycle sees the list whole.
TEST_F(LocatorPingChannel, DestinationUpdatesRaceThePingCycleForTenThousandRounds) {
    open();
    const PRESParticipantParameter a = parameter({}, {u1_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    constexpr int kRounds = 10000;
    // The updater needs a worker of its own, since worker_ is in use by the ping cycles on this
    // thread at the same time.
    REDAWorker *other = REDAWorkerFactory_createWorker(env_.factory(), "participant");
    ASSERT_NE(other, nullptr);
    std::thread updater([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Each round adds one reference to u2 and takes it away again, so the list is back to
            // u1 alone after it. EXPECT keeps the rounds going after a failure, where ASSERT would
            // leave the lambda.
            EXPECT_EQ(PRESLocatorPingChannel_addDestinations(channel_, &u2_, 1, other), 1);
            EXPECT_EQ(PRESLocatorPingChannel_removeDestinations(channel_, &u2_, 1, other), 1);
        }
    });
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    // Read once before the loop: destination updates leave the ping epoch alone, so all 10000
    // events must count as current and return 1.
    std::memcpy(storage, &channel_->pingEpoch, sizeof(int32_t));
    const MOXNtpTime snooze{0, 0};
    int fired = 0;
    for (int i = 0; i < kRounds; ++i) {
        const MOXNtpTime now = clock_.now();
        MOXNtpTime next{};
        MOXNtpTime nextSnooze{};
        fired += PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
            &channel_->onPing.base, &next, &nextSnooze, &now, &now, &snooze, storage, worker_);
    }
    updater.join();
    // The updater has been joined, so nobody uses its worker any more.
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), other, worker_);
    EXPECT_EQ(fired, kRounds);
    // A cycle sends one ping while u2 is absent and two while it is present, so 10000 cycles send
    // between 10000 and 20000. Fewer would mean that a cycle missed u1, more that one sent a
    // destination twice.
    EXPECT_GE(doubles_.pings.size(), static_cast<size_t>(kRounds)) << "u1 in every cycle";
    EXPECT_LE(doubles_.pings.size(), static_cast<size_t>(2 * kRounds));
    ASSERT_EQ(pingAll(), 1);
    // The last round ended with a removal, which leaves u1.
    EXPECT_EQ(doubles_.pings.size(), 1u);
}

// The application suspending and resuming the pings while the ping event
// runs: a cycle sends all or nothing, and the last resumption holds.
TEST_F(LocatorPingChannel, SuspensionRacesThePingCycle) {
    open();
    const PRESParticipantParameter a = parameter({}, {u1_}, {});
    ASSERT_EQ(PRESLocatorPingChannel_assertRemoteParticipant(channel_, a_, &a, nullptr, worker_),
              1);
    constexpr int kRounds = 10000;
    std::thread application([&] {
        for (int i = 0; i < kRounds; ++i) {
            PRESLocatorPingChannel_suspendPingI(channel_);
            PRESLocatorPingChannel_resumePingI(channel_);
        }
    });
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &channel_->pingEpoch, sizeof(int32_t));
    const MOXNtpTime snooze{0, 0};
    for (int i = 0; i < kRounds; ++i) {
        const MOXNtpTime now = clock_.now();
        MOXNtpTime next{};
        MOXNtpTime nextSnooze{};
        // The event must ask to be rescheduled whether or not this cycle was suspended.
        ASSERT_EQ(
            PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
                &channel_->onPing.base, &next, &nextSnooze, &now, &now, &snooze, storage, worker_),
            1);
    }
    application.join();
    // With one destination a cycle sends one ping or none. There is no lower bound, since the
    // scheduler may let any number of cycles fall into a suspension.
    EXPECT_LE(doubles_.pings.size(), static_cast<size_t>(kRounds));
    // The other thread's last call was a resumption, so a cycle after the join must send its ping.
    ASSERT_EQ(pingAll(), 1);
    EXPECT_EQ(doubles_.pings.size(), 1u) << "resumed";
}

} // namespace

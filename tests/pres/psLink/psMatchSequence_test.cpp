// Seeded random sequences of discovery and local changes: remote readers
// and writers announced, re-announced with another partition or
// reliability and removed, the remote participant lost, local writers and
// readers changing reliability, a local writer enabled amid the sequence.
// The service's events run after each step, and the matching tables, the
// matched statuses, the user match counts and the reader services' entries
// must agree after every one. A failing run prints its seed; set
// PAVO_MATCH_SEED to replay one, PAVO_MATCH_RUNS for more runs. The same
// changes also run on a discovery thread and an application thread while
// the test's thread fires the events, receive threads deliver to the
// matches while they are removed, and an application thread walks the
// readers' matched writers while they are linked and unlinked.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "commend/commend_listener.h"
#include "matchInvariants.h"
#include "pres/pres_psReader.h"
#include "psReaderLinkFixture.h"
#include "reda/reda_worker.h"

namespace {

// The partition policy stores a pointer to this text and not a copy of its own, so the text must
// outlive the announcements made with it.
char psMatchSequenceG_east[] = "east";

// Partition and reliability are template arguments, so each combination is a function of its own
// whose address can be passed where a lambda with captures could not. Without East the partition
// already in the data is left alone.
template <typename Data, bool East, int Reliability> void announce(Data &d) {
    d.parameter.reliabilityQosPolicy.kind = Reliability;
    if (East) {
        // Length and maximum both include the terminating null, so "east" counts as 5.
        d.parameter.partitionQosPolicy = {sizeof(psMatchSequenceG_east),
                                          sizeof(psMatchSequenceG_east), psMatchSequenceG_east};
    }
}

template <typename Data> using Edit = void (*)(Data &);
// Turns two values known only at run time into one of four ready functions. Reliable selects kind
// 2, best effort kind 1.
template <typename Data> Edit<Data> editFor(bool east, bool reliable) {
    if (east) {
        return reliable ? announce<Data, true, 2> : announce<Data, true, 1>;
    }
    return reliable ? announce<Data, false, 2> : announce<Data, false, 1>;
}

// The low byte is the RTPS entity kind, 07 for a reader with key and 02 for a writer with key; the
// bytes above it tell the endpoints apart. The position in the array is also the index into the
// presence flags.
constexpr uint32_t kRemoteReaders[3] = {0x1007, 0x1107, 0x1207};
constexpr uint32_t kRemoteWriters[3] = {0x2002, 0x2102, 0x2202};

// The fixture keeps four fixed local endpoints and a small pool of remote ones, so random steps
// often hit an endpoint that is already there. The presence flags record what the single-threaded
// sequence has announced; the tests with threads do not use them and tolerate refused removals
// instead.
class MatchSequence : public linktest::ReaderLink {
  protected:
    // Leaves ample room for the partition text that a remote endpoint announced in "east" carries.
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }

    // The base fixture has to be up first, because the local endpoints are created in its service.
    void SetUp() override {
        ReaderLink::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be asked for
        // here before anything is built on a service that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        // One reliable and one best effort endpoint of each direction. A reliable remote reader
        // then fits the first writer and not the second, so a single announcement exercises both a
        // match and a mismatch, at least until the steps change the kinds.
        localWriters_[0] = addWriter(0x102, 2);
        localWriters_[1] = addWriter(0x202, 1);
        localReaders_[0] = addReader(0x107, 2);
        localReaders_[1] = addReader(0x207, 1);
        // Checked before the loops below read the endpoints' GUIDs.
        ASSERT_TRUE(localWriters_[0] && localWriters_[1] && localReaders_[0] && localReaders_[1]);
        service_->enabled = 1;
        // The view keeps pointers to the endpoints' read-write areas by object id for the whole
        // test, so later changes are seen without refilling it. The two entry lists stay null
        // except during a check.
        view_ = {service_, worker_, {}, {}, nullptr};
        for (PRESLocalEndpoint *w : localWriters_) {
            view_.writers[w->head.entity.guid.objectId] = rwOf(w);
        }
        for (PRESLocalEndpoint *r : localReaders_) {
            view_.readers[r->head.entity.guid.objectId] = readerRW(r);
        }
    }
    // A remote writer's announcement as the discovery threads make it.
    std::unique_ptr<PRESPsRemoteWriterData> announcedWriter(bool east, bool reliable) {
        auto d = writerData();
        // The writer gets its own loopback locator in place of a derived one, so linking has an
        // address to work with.
        d->parameter.unicastLocator.isDerived = 0;
        d->parameter.unicastLocator.policy.count = 1;
        d->parameter.unicastLocator.policy.locators[0] = linktest::udpLocator(127, 0, 0, 1, 35216);
        // With an infinite lease the remote writer is not lost by silence; it goes only when a
        // test removes it.
        d->parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d->parameter.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        d->sessionCount = 1;
        editFor<PRESPsRemoteWriterData>(east, reliable)(*d);
        return d;
    }
    // Takes a new snapshot of both services' entries and compares it with the tables and statuses
    // in the view. The result is empty when all agree, otherwise it describes the disagreement.
    // Call it after fire(), as links still waiting for their event would count as disagreement.
    std::string violations() {
        const auto entries = readerServiceEntries();
        const auto writerEntries = writerServiceEntries();
        view_.readerEntries = &entries;
        view_.writerEntries = &writerEntries;
        std::string v = linktest::checkMatchInvariants(view_);
        // The lists are locals of this function, so the view must not keep their addresses after
        // the return.
        view_.readerEntries = nullptr;
        view_.writerEntries = nullptr;
        return v;
    }
    // Four numbers are drawn in every step, also by operations that ignore some of them. The
    // random stream therefore does not depend on which operation came up, and a seed produces the
    // same list of operations.
    void step(std::mt19937 &rng) {
        const uint32_t op = rng() % 9;
        const uint32_t k = rng() % 3;
        // One announcement in three goes to the other partition and half are reliable, so most of
        // them can match while mismatches stay frequent.
        const bool east = rng() % 3 == 0;
        const bool reliable = rng() % 2 == 0;
        switch (op) {
        case 0:
            // If the reader is already present this is a re-announcement under the same GUID,
            // which may gain or lose matches depending on the new partition and reliability.
            addRemoteReader(kRemoteReaders[k], reliable ? 2 : 1,
                            editFor<PRESPsRemoteReaderData>(east, reliable));
            readerPresent_[k] = true;
            break;
        case 1:
            addRemoteWriter(kRemoteWriters[k], 1, editFor<PRESPsRemoteWriterData>(east, reliable));
            writerPresent_[k] = true;
            break;
        case 2: {
            // k runs from 0 to 2, so 0 and 2 pick the first writer and 1 the second.
            PRESLocalEndpoint *w = localWriters_[k % 2];
            // The record is changed first and the matching is asked to look again afterwards; in
            // the other order it would judge the pairs by the old reliability. A direct write is
            // enough here because no other thread is running.
            rwOf(w)->reliability.kind = reliable ? 2 : 1;
            EXPECT_EQ(PRESPsService_modifyLocalWriterInWrrTable(service_, &w->head.selfReference,
                                                                worker_),
                      1);
            break;
        }
        case 3: {
            // Same order as for the writer: the new kind is stored before the matches are
            // reconsidered.
            PRESLocalEndpoint *r = localReaders_[k % 2];
            readerRW(r)->reliability.kind = reliable ? 2 : 1;
            const MOXNtpTime now{10, 0};
            EXPECT_EQ(PRESPsService_modifyLocalReaderInRrwTable(service_, &r->head.selfReference,
                                                                &now, worker_),
                      1);
            break;
        }
        case 4:
            // Removing an endpoint that is not there is refused, so the flag decides whether a
            // result of 1 may be demanded.
            if (readerPresent_[k]) {
                EXPECT_EQ(removeEndpoint(pstest::remoteGuid(kRemoteReaders[k])), 1);
                readerPresent_[k] = false;
            }
            break;
        case 5:
            if (writerPresent_[k]) {
                EXPECT_EQ(removeEndpoint(pstest::remoteGuid(kRemoteWriters[k])), 1);
                writerPresent_[k] = false;
            }
            break;
        case 6:
            // Done without looking at the flags: the loss of a participant must succeed even when
            // none of its endpoints is announced.
            removeParticipant();
            break;
        case 7:
            enableThirdWriter(reliable);
            break;
        default:
            removeAll();
            break;
        }
        // Announcements, removals and changes leave linking and unlinking to the events, so the
        // state is consistent only after they have run.
        fire();
    }
    // The remote participant is lost: every remote endpoint and match goes.
    void removeParticipant() {
        // The participant is named by the remote prefix with object id 0; the endpoints that share
        // the prefix go with it.
        const MIGRtpsGuid participant = pstest::remoteGuid(0);
        EXPECT_EQ(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participant, 1, 0,
                                                              worker_),
                  1);
        // All flags are cleared together. Otherwise a later removal step would expect success for
        // an endpoint that left with the participant.
        for (int k = 0; k < 3; ++k) {
            readerPresent_[k] = writerPresent_[k] = false;
        }
    }
    // A third local writer is created and enabled amid the sequence and
    // links with the remote readers already there. (Its destruction does
    // not take its matches yet: the local endpoint destroy is still the
    // record-level one.)
    void enableThirdWriter(bool reliable) {
        // Happens once per fixture: later calls find the pointer set and do nothing, and the
        // writer remains when a run ends. Its reliability is that of the step which created it.
        if (third_ == nullptr) {
            third_ = addWriter(0x302, reliable ? 2 : 1);
            ASSERT_NE(third_, nullptr);
            // Entered in the view so the invariant check covers this writer from the same step on.
            view_.writers[0x302] = rwOf(third_);
        }
    }
    // Leaves no remote endpoint announced. It does not run the events itself; the callers do that
    // afterwards.
    void removeAll() {
        for (int k = 0; k < 3; ++k) {
            if (readerPresent_[k]) {
                EXPECT_EQ(removeEndpoint(pstest::remoteGuid(kRemoteReaders[k])), 1);
                readerPresent_[k] = false;
            }
            if (writerPresent_[k]) {
                EXPECT_EQ(removeEndpoint(pstest::remoteGuid(kRemoteWriters[k])), 1);
                writerPresent_[k] = false;
            }
        }
    }
    // One run; false (with the failure reported) at the first violation.
    bool run(uint32_t seed, int steps) {
        // Each run has its own generator, so its operations follow from the seed alone.
        std::mt19937 rng(seed);
        for (int i = 0; i < steps; ++i) {
            step(rng);
            for (PRESLocalEndpoint *w : localWriters_) {
                // Adds up the matches over all steps, so a pair that stays linked for ten steps
                // counts ten times here. The sum only has to show that something was linked at
                // all.
                matchesSeen_ += rwOf(w)->status.publicationMatched.currentCount;
            }
            for (PRESLocalEndpoint *r : localReaders_) {
                matchesSeen_ += readerRW(r)->status.subscriptionMatched.currentCount;
            }
            const std::string v = violations();
            // HasFailure also covers the expectations inside the step, which do not stop it
            // themselves. Ending here keeps the first bad step at the end of the report, before
            // later steps blur it.
            if (!v.empty() || HasFailure()) {
                ADD_FAILURE() << "seed " << seed << ", step " << i << ":\n" << v;
                return false;
            }
        }
        // Whatever the sequence left behind is removed, and the events get a chance to unlink it
        // before the tables are counted.
        removeAll();
        fire();
        const std::string v = violations();
        EXPECT_TRUE(v.empty()) << "seed " << seed << " at the end:\n" << v;
        // With no remote endpoint left, neither match table may hold a record. An entry here is a
        // match that survived its endpoint.
        EXPECT_EQ(wrrCount() + rrwCount(), 0) << "seed " << seed;
        return v.empty();
    }

    PRESLocalEndpoint *localWriters_[2] = {};
    PRESLocalEndpoint *localReaders_[2] = {};
    PRESLocalEndpoint *third_ = nullptr;
    // True from an announcement until the removal of that endpoint, of all endpoints or of the
    // participant.
    bool readerPresent_[3] = {};
    bool writerPresent_[3] = {};
    linktest::MatchView view_{};
    int64_t matchesSeen_ = 0;
};

// The fallback is used only if the variable is not set. Text that is no number gives 0 from atoi
// and not the fallback.
int envInt(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

TEST_F(MatchSequence, TablesStatusesAndServicesAgreeAfterEveryStep) {
    if (const char *seed = std::getenv("PAVO_MATCH_SEED")) {
        // Base 0 accepts the decimal seed that a failure prints as well as a hexadecimal one with
        // 0x. The run has the same 300 steps as those of the loop below, so the failing step is
        // reached.
        run(static_cast<uint32_t>(std::strtoul(seed, nullptr, 0)), 300);
        return;
    }
    const int runs = envInt("PAVO_MATCH_RUNS", 200);
    for (int r = 0; r < runs; ++r) {
        // The seeds form a fixed series, 0x5EED0000, 0x5EED0001 and so on. The first failure ends
        // the test, since the next run would start from tables already in disagreement.
        if (!run(0x5EED0000u + static_cast<uint32_t>(r), 300)) {
            return;
        }
    }
    // The invariants also hold for empty tables, so without this a linking that does nothing would
    // pass.
    EXPECT_GT(matchesSeen_, 0) << "the sequences linked nothing";
    std::printf("matched pairs seen over the steps: %lld\n", static_cast<long long>(matchesSeen_));
}

// A discovery thread announces, re-announces and removes remote endpoints
// and an application thread changes the local endpoints' reliability
// (each with its own worker) while this thread runs the events; at the end
// everything agrees.
TEST_F(MatchSequence, DiscoveryAndLocalChangesOnTheirOwnThreads) {
    REDAWorker *discoveryWorker = REDAWorkerFactory_createWorker(env_.factory(), "discovery");
    REDAWorker *appWorker = REDAWorkerFactory_createWorker(env_.factory(), "app");
    ASSERT_NE(discoveryWorker, nullptr);
    ASSERT_NE(appWorker, nullptr);
    // Counts the threads still at work. This thread keeps running events until it reaches zero.
    std::atomic<int> running{2};
    // The threads count their failures and the expectation on the sum is made here after both have
    // ended.
    std::atomic<int> failures{0};
    std::thread discovery([&] {
        // Fixed seeds repeat what each thread does; how the two interleave with the events still
        // differs from run to run.
        std::mt19937 rng(0xD15C0u);
        for (int i = 0; i < 150; ++i) {
            const uint32_t k = rng() % 3;
            const bool reliable = rng() % 2 == 0;
            const bool east = rng() % 3 == 0;
            int reason = 0;
            switch (rng() % 3) {
            case 0: {
                // The announcement is filled in here so that it can be asserted with this thread's
                // worker. The infinite deadline and latency budget accept any offer of a writer,
                // which leaves partition and reliability to decide the match.
                auto d = readerData();
                d->parameter.unicastLocator.isDerived = 0;
                d->parameter.unicastLocator.policy.count = 1;
                d->parameter.unicastLocator.policy.locators[0] =
                    linktest::udpLocator(127, 0, 0, 1, 35215);
                d->parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
                d->parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
                d->parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_INFINITE;
                editFor<PRESPsRemoteReaderData>(east, reliable)(*d);
                const MIGRtpsGuid g = pstest::remoteGuid(kRemoteReaders[k]);
                // A result of 1 is success and adds nothing; any other result adds one.
                failures += PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &g,
                                                               d.get(), discoveryWorker) == 1
                                ? 0
                                : 1;
                break;
            }
            case 1: {
                auto d = announcedWriter(east, reliable);
                const MIGRtpsGuid g = pstest::remoteGuid(kRemoteWriters[k]);
                failures += PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &g,
                                                               d.get(), discoveryWorker) == 1
                                ? 0
                                : 1;
                break;
            }
            default: {
                // Removing what is not there is refused; both outcomes do.
                const MIGRtpsGuid g =
                    pstest::remoteGuid(rng() % 2 == 0 ? kRemoteReaders[k] : kRemoteWriters[k]);
                (void)PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &g,
                                                         discoveryWorker);
                break;
            }
            }
        }
        // Done last, so the events keep running as long as this thread can still change something.
        --running;
    });
    std::thread app([&] {
        std::mt19937 rng(0xA99u);
        const MOXNtpTime now{10, 0};
        for (int i = 0; i < 150; ++i) {
            const bool writer = rng() % 2 == 0;
            const int32_t kind = rng() % 2 == 0 ? 2 : 1;
            // One of the four local endpoints, with the direction drawn first because it also
            // decides the table and the record type below.
            PRESLocalEndpoint *e = writer ? localWriters_[rng() % 2] : localReaders_[rng() % 2];
            // Other threads may look at the same record, so the change goes through a cursor of
            // this thread's worker. The table must be the one for the drawn direction, as the
            // reference is looked up in it.
            pavo::pres::participant::TableCursor cursor(
                writer ? service_->cursors.writer[0] : service_->cursors.reader[0],
                writer ? "pres psWriter" : "pres psReader", appWorker);
            // Without a started cursor or a record to stand on there is nothing to change; the
            // step is counted as failed and skipped.
            if (!cursor || !cursor.gotoReference(&e->head.selfReference)) {
                ++failures;
                continue;
            }
            if (writer) {
                auto *rw = cursor.modify<PRESPsServiceWriterRW>();
                if (rw != nullptr) {
                    rw->reliability.kind = kind;
                    // The modification is closed before the matching is asked to reconsider the
                    // writer, so that it works with the finished record.
                    cursor.finishModify();
                }
                failures += PRESPsService_modifyLocalWriterInWrrTable(
                                service_, &e->head.selfReference, appWorker) == 1
                                ? 0
                                : 1;
            } else {
                auto *rw = cursor.modify<PRESPsServiceReaderRW>();
                if (rw != nullptr) {
                    rw->reliability.kind = kind;
                    cursor.finishModify();
                }
                failures += PRESPsService_modifyLocalReaderInRrwTable(
                                service_, &e->head.selfReference, &now, appWorker) == 1
                                ? 0
                                : 1;
            }
        }
        --running;
    });
    // Linking and unlinking happen on this thread while the other two keep changing the endpoints,
    // which is the overlap this test is about.
    while (running.load() > 0) {
        fire();
        std::this_thread::yield();
    }
    discovery.join();
    app.join();
    // The threads may have posted work after the last fire() of the loop. One more round after the
    // joins lets it finish before the state is judged.
    fire();
    EXPECT_EQ(failures.load(), 0);
    const std::string v = violations();
    EXPECT_TRUE(v.empty()) << v;
    // The random sequence does not tell which endpoints are left, so all six are removed and a
    // refusal is ignored.
    for (int k = 0; k < 3; ++k) {
        int reason = 0;
        for (uint32_t oid : {kRemoteReaders[k], kRemoteWriters[k]}) {
            const MIGRtpsGuid g = pstest::remoteGuid(oid);
            (void)PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &g, worker_);
        }
    }
    fire();
    EXPECT_TRUE(violations().empty());
    // Shows that the matches made under contention can also be taken apart completely.
    EXPECT_EQ(wrrCount() + rrwCount(), 0);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), discoveryWorker, discoveryWorker);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), appWorker, appWorker);
}

// Two receive threads hand lost and committed data to every match the
// reader table held at the last look (their records may be gone by then)
// while a discovery thread announces and removes the remote writers and
// their participant, and this thread runs the events and the reader QoS
// changes. Nothing deadlocks or races, a stale match is refused, and the
// tables and services agree at the end.
TEST_F(MatchSequence, ReceiveThreadsDeliverToMatchesBeingRemoved) {
    REDAWorker *discoveryWorker = REDAWorkerFactory_createWorker(env_.factory(), "discovery");
    REDAWorker *receiveWorkers[2] = {REDAWorkerFactory_createWorker(env_.factory(), "receive 1"),
                                     REDAWorkerFactory_createWorker(env_.factory(), "receive 2")};
    ASSERT_TRUE(discoveryWorker != nullptr && receiveWorkers[0] != nullptr &&
                receiveWorkers[1] != nullptr);
    // Guards only the shared list of matches, not the tables.
    std::mutex matchesLock;
    // Weak references may outlive their records, which lets a receive thread deliver to a match
    // that has just been removed.
    std::vector<REDAWeakReference> matches;
    std::atomic<bool> discovering{true};
    std::atomic<int> failures{0};
    // Also the signal the discovery thread waits for before it removes anything.
    std::atomic<long> deliveries{0};
    std::thread discovery([&] {
        const auto announce = [&](const MIGRtpsGuid &g, bool east, bool reliable) {
            auto d = announcedWriter(east, reliable);
            int reason = 0;
            failures += PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &g, d.get(),
                                                           discoveryWorker) == 1
                            ? 0
                            : 1;
        };
        // The removals start once data has reached the first matches.
        for (uint32_t oid : kRemoteWriters) {
            // All three are reliable and stay in the partition of the prepared data, so they fit
            // the local readers whichever reliability those have at the moment.
            announce(pstest::remoteGuid(oid), false, true);
        }
        // Bounds the wait: if nothing is ever linked, the test goes on after 60 s and fails on the
        // delivery count at the end instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (deliveries.load() == 0 && failures.load() == 0 &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        std::mt19937 rng(0x5EC0u);
        for (int i = 0; i < 200; ++i) {
            const uint32_t k = rng() % 3;
            int reason = 0;
            const MIGRtpsGuid g = pstest::remoteGuid(kRemoteWriters[k]);
            // Half of the rounds announce, a quarter remove one writer and a quarter remove the
            // whole participant.
            switch (rng() % 4) {
            case 0:
            case 1: {
                // Drawn ahead of the call because the order in which arguments are evaluated is
                // not fixed; two draws inside the call could swap between compilers.
                const bool east = rng() % 4 == 0;
                announce(g, east, rng() % 2 == 0);
                break;
            }
            case 2:
                (void)PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &g,
                                                         discoveryWorker);
                break;
            default: {
                const MIGRtpsGuid participant = pstest::remoteGuid(0);
                failures += PRESPsService_removeMatchingRemoteEndpoints(
                                &service_->parent, &participant, 1, 0, discoveryWorker) == 1
                                ? 0
                                : 1;
                break;
            }
            }
            std::this_thread::yield();
        }
        // Ends the receive threads and the loop of the main thread, so it has to come after the
        // last change.
        discovering = false;
    });
    std::vector<std::thread> receivers;
    for (REDAWorker *w : receiveWorkers) {
        // The worker is captured by value, since the loop variable changes with the next thread;
        // the rest is shared by reference.
        receivers.emplace_back([&, w] {
            const MOXNtpTime now{10, 0};
            // Each thread counts on its own. The number is raised before use, so the first
            // delivery has low part 2, and it keeps growing across all matches.
            REDASequenceNumber sn{0, 1};
            COMMENDReaderSampleListener &listener = service_->readerSampleListener;
            while (discovering.load()) {
                std::vector<REDAWeakReference> seen;
                {
                    // The list is copied and the lock released before any delivery. Matches may
                    // therefore vanish between the copy and the call, and the main thread can
                    // publish a new list without waiting for the listener.
                    std::lock_guard<std::mutex> hold(matchesLock);
                    seen = matches;
                }
                for (const REDAWeakReference &m : seen) {
                    ++sn.low;
                    // The same number is first reported lost and then committed, so both listener
                    // paths meet a match that may already be gone.
                    listener.onLostData(&listener, &sn, 1, &now, 0, &m, w);
                    listener.onCommitData(&listener, &sn, 0, &now, &m, w);
                    // Counted after both calls have returned; the first increment lets the
                    // discovery thread begin its removals.
                    ++deliveries;
                }
                std::this_thread::yield();
            }
        });
    }
    std::mt19937 rng(0xE7u);
    const MOXNtpTime now{10, 0};
    while (discovering.load()) {
        fire();
        PRESLocalEndpoint *r = localReaders_[rng() % 2];
        readerRW(r)->reliability.kind = rng() % 2 == 0 ? 2 : 1;
        failures += PRESPsService_modifyLocalReaderInRrwTable(service_, &r->head.selfReference,
                                                              &now, worker_) == 1
                        ? 0
                        : 1;
        // Collected in a local list first. The cursor ends with the inner block, so the table is
        // no longer in use by this thread when the list lock is taken.
        std::vector<REDAWeakReference> current;
        {
            pavo::pres::participant::TableCursor c(service_->cursors.readerMatch[0],
                                                   "pres reader matching remote writer", worker_);
            if (c.startedAndLocked()) {
                // Starting from the top, gotoNext then visits the records of the table one after
                // another.
                REDACursor_gotoTopFnc(c.get());
                while (c.gotoNext()) {
                    REDAWeakReference ref{};
                    // A record that yields no reference is left out instead of entering the list
                    // as an empty one.
                    if (c.weakReference(&ref)) {
                        current.push_back(ref);
                    }
                }
            }
        }
        // An empty look does not replace the list. The receivers then go on delivering to the
        // matches of the last look, which is how stale references are exercised.
        if (!current.empty()) {
            std::lock_guard<std::mutex> hold(matchesLock);
            matches = current;
        }
        std::this_thread::yield();
    }
    // The discovery thread comes first because the receivers stop only once it has cleared the
    // flag.
    discovery.join();
    for (std::thread &t : receivers) {
        t.join();
    }
    fire();
    EXPECT_EQ(failures.load(), 0);
    // Without a delivery the receive path was not tested, whatever the other checks say.
    EXPECT_GT(deliveries.load(), 0);
    EXPECT_EQ(violations(), "");
    const MIGRtpsGuid participant = pstest::remoteGuid(0);
    EXPECT_EQ(
        PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participant, 1, 0, worker_),
        1);
    fire();
    EXPECT_EQ(violations(), "");
    // Only remote writers were announced here, so the readers' match table is the one that has to
    // be empty.
    EXPECT_EQ(rrwCount(), 0);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), discoveryWorker, discoveryWorker);
    for (REDAWorker *w : receiveWorkers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    }
}

// Two discovery threads announce, re-announce and remove the remote writers
// (each its own) while an application thread walks the matched writers of
// both local readers and this thread runs the events that link and unlink
// them. Every handle the walks give names one of the remote writers, nothing
// races, and the tables and services agree at the end.
TEST_F(MatchSequence, MatchedWriterWalksWhileRemoteWritersComeAndGo) {
    REDAWorker *discoveryWorkers[2] = {
        REDAWorkerFactory_createWorker(env_.factory(), "discovery 1"),
        REDAWorkerFactory_createWorker(env_.factory(), "discovery 2")};
    REDAWorker *appWorker = REDAWorkerFactory_createWorker(env_.factory(), "app");
    ASSERT_TRUE(discoveryWorkers[0] != nullptr && discoveryWorkers[1] != nullptr &&
                appWorker != nullptr);
    // Counts the two discovery threads. The walking thread is not included: it reads the counter
    // to learn when to stop.
    std::atomic<int> running{2};
    std::atomic<int> failures{0};
    std::atomic<long> handlesSeen{0};
    // The announcements are made before the threads, which only read them
    // (they share the fixture's topic name buffer): {east, reliable} each.
    std::unique_ptr<PRESPsRemoteWriterData> announcements[2][2];
    // Indexed by partition and then by reliability, so announcements[1][0] is a best effort writer
    // in "east".
    for (int east = 0; east < 2; ++east) {
        for (int reliable = 0; reliable < 2; ++reliable) {
            announcements[east][reliable] = announcedWriter(east != 0, reliable != 0);
        }
    }
    std::vector<std::thread> discovery;
    for (int t = 0; t < 2; ++t) {
        discovery.emplace_back([&, t] {
            // The seeds differ by one, so the two threads do not run through the same sequence.
            std::mt19937 rng(0xD15Cu + static_cast<uint32_t>(t));
            REDAWorker *worker = discoveryWorkers[t];
            for (int i = 0; i < 200; ++i) {
                // Thread 0 owns the first writer, thread 1 the other two.
                const uint32_t k = t == 0 ? 0 : 1 + rng() % 2;
                const MIGRtpsGuid g = pstest::remoteGuid(kRemoteWriters[k]);
                int reason = 0;
                // Two rounds in three announce and one removes, so the readers usually have
                // writers to walk over.
                if (rng() % 3 != 0) {
                    const int east = rng() % 4 == 0 ? 1 : 0;
                    // The data is const and shared by both threads; the random index chooses the
                    // reliability.
                    const PRESPsRemoteWriterData *d = announcements[east][rng() % 2].get();
                    failures += PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &g,
                                                                   d, worker) == 1
                                    ? 0
                                    : 1;
                } else {
                    (void)PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &g,
                                                             worker);
                }
                std::this_thread::yield();
            }
            --running;
        });
    }
    std::thread app([&] {
        while (running.load() > 0) {
            for (PRESLocalEndpoint *e : localReaders_) {
                // The walking functions take the reader type, so the local endpoint is viewed as
                // one; both refer to the same record.
                auto *reader = reinterpret_cast<PRESPsReader *>(e);
                REDACursor *it = nullptr;
                // A walk that did not begin has no iterator, so it is counted as a failure and
                // must skip both the stepping and the end call.
                if (!PRESPsReader_beginGetMatchingPsWriters(reader, &it, nullptr, appWorker)) {
                    ++failures;
                    continue;
                }
                PRESInstanceHandle h{};
                int reason = 0;
                // Returns false when no matched writer is left. Writers may be linked or unlinked
                // between two calls, so how many handles come is not checked during the race.
                while (PRESPsReader_getNextMatchingPsWriter(reader, &reason, it, &h, appWorker)) {
                    // The handle's key hash holds the GUID as four words in network byte order,
                    // the host id first and the object id last. It is copied out because the byte
                    // array need not be aligned for words.
                    uint32_t w[4];
                    std::memcpy(w, h.keyHash, sizeof(w));
                    const uint32_t oid = ntohl(w[3]);
                    const bool known = oid == kRemoteWriters[0] || oid == kRemoteWriters[1] ||
                                       oid == kRemoteWriters[2];
                    // A handle passes if its object id is one of the three and its host id is that
                    // of the remote participant. A torn or reused record would be expected to
                    // break one of the two.
                    failures += known && ntohl(w[0]) == pstest::remoteGuid(oid).hostId ? 0 : 1;
                    ++handlesSeen;
                }
                // Each walk that began must be ended with the same iterator and worker, also when
                // it gave no handle.
                failures +=
                    PRESPsReader_endGetMatchingPsWriters(reader, it, appWorker) == 1 ? 0 : 1;
            }
            std::this_thread::yield();
        }
    });
    // Only this thread runs the events, so links appear and vanish here while the other thread is
    // in the middle of a walk.
    while (running.load() > 0) {
        fire();
        std::this_thread::yield();
    }
    for (std::thread &t : discovery) {
        t.join();
    }
    // The counter is already zero, so the walking thread finishes its current pass and leaves; its
    // last walks may still come after the discovery threads have ended.
    app.join();
    fire();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(violations(), "");
    // The walk after the threads names exactly the writers matched now.
    for (PRESLocalEndpoint *e : localReaders_) {
        auto *reader = reinterpret_cast<PRESPsReader *>(e);
        REDACursor *it = nullptr;
        ASSERT_EQ(PRESPsReader_beginGetMatchingPsWriters(reader, &it, nullptr, worker_), 1);
        int32_t named = 0;
        PRESInstanceHandle h{};
        int reason = 0;
        while (PRESPsReader_getNextMatchingPsWriter(reader, &reason, it, &h, worker_)) {
            ++named;
        }
        EXPECT_EQ(PRESPsReader_endGetMatchingPsWriters(reader, it, worker_), 1);
        // Nothing changes any more at this point, so the number of handles must equal the reader's
        // matched count exactly.
        EXPECT_EQ(named, readerRW(e)->status.subscriptionMatched.currentCount);
    }
    const MIGRtpsGuid participant = pstest::remoteGuid(0);
    EXPECT_EQ(
        PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participant, 1, 0, worker_),
        1);
    fire();
    EXPECT_EQ(violations(), "");
    EXPECT_EQ(rrwCount(), 0);
    // Depends on timing, so it is printed for the reader of the log and not checked.
    std::printf("matched-writer handles seen while linking: %ld\n", handlesSeen.load());
    // The workers are destroyed only after the threads that used them have been joined.
    for (REDAWorker *w : discoveryWorkers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    }
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), appWorker, appWorker);
}

} // namespace

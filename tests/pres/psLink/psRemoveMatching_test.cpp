// The removal of matches when remote endpoints go: one remote reader or one
// remote writer (all its sessions), every endpoint of a remote participant
// (by prefix, through the service's removal event), every endpoint of one
// entity id, the built-in readers a pending removal keeps, and the local
// endpoints being destroyed that keep theirs. After each removal the
// tables, the service's counts and the endpoints' matched statuses agree.
#include <gtest/gtest.h>

#include "osapi/osapi_semaphore.h"
#include "pres/pres_participant.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "psReaderLinkFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Removals are checked from three sides: the records left in the WRR and RRW tables, the service's
// user match counts, and the matched status of the local endpoints. The helpers reach the remote
// participant's record and the internal removal call directly.
class RemoveMatching : public linktest::ReaderLink {
  protected:
    // Room for the participant's partition names.
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    // Runs change on the known remote participant's record.
    template <typename Change> bool changeRemoteParticipant(Change change) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        // A remote participant is keyed by the three words of its GUID prefix, without an object
        // id.
        const PRESRemoteParticipantKey key{pstest::kRemotePrefix[0], pstest::kRemotePrefix[1],
                                           pstest::kRemotePrefix[2]};
        if (!cursor.startedAndLocked() || !cursor.gotoKey(&key)) {
            return false;
        }
        auto *rw = cursor.modify<PRESRemoteParticipantRW>();
        if (rw == nullptr) {
            return false;
        }
        change(*rw);
        cursor.finishModify();
        return true;
    }
    PRESPsServiceWriterRW *writerRW(PRESLocalEndpoint *e) { return rwOf(e); }
    int linkWriter(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        return LinkFixture::link(writer, reader);
    }
    bool writerMatch(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader,
                     PRESPsServiceMatchingRW *out) {
        return LinkFixture::match(writer, reader, out);
    }
    int32_t published(PRESLocalEndpoint *w) {
        return rwOf(w)->status.publicationMatched.currentCount;
    }
    int32_t subscribed(PRESLocalEndpoint *r) {
        return readerRW(r)->status.subscriptionMatched.currentCount;
    }
    // Runs the removal at once on the calling thread, without going through the service's event.
    // With include 0 the participant discovery endpoints keep their matches; with keep 1 the
    // secure built-in readers stay until their pending removal.
    int removeParticipantMatches(const MIGRtpsGuid &pattern, int32_t include, int32_t keep) {
        const MOXNtpTime now{10, 0};
        return PRESPsService_internalRemoveMatchingRemoteEndpoints(service_, &pattern, include,
                                                                   keep, &now, worker_);
    }
};

// Mixes three linked pairs with one that was recorded as incompatible and never linked. Both kinds
// of record must go, but the incompatible one has no link to take down and no loss to report.
TEST_F(RemoveMatching, RemoteReaderWithThreeUserWritersAndANeverCompatibleOne) {
    PRESLocalEndpoint *w[3] = {addWriter(0x102, 2), addWriter(0x202, 2), addWriter(0x302, 2)};
    PRESLocalEndpoint *bestEffort = addWriter(0x402, 1);
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2);
    // A control: the same three writers are matched with it, so a removal that reached beyond the
    // named reader would change its records.
    const MIGRtpsGuid other = addRemoteReader(0x207, 2);
    for (PRESLocalEndpoint *e : w) {
        ASSERT_EQ(linkWriter(e, reader), 1);
        ASSERT_EQ(linkWriter(e, other), 1);
        ASSERT_EQ(published(e), 2);
    }
    // A reliable reader never matches a best-effort writer: its record stays
    // incompatible.
    ASSERT_EQ(linkWriter(bestEffort, reader), 1);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(writerMatch(bestEffort, reader, &m));
    ASSERT_EQ(m.isCompatible, 0);
    const int32_t offeredIncompatible =
        writerRW(bestEffort)->status.offeredIncompatibleQos.totalCount;
    // Three writers times two readers, plus the incompatible pair, makes 7. The user match count
    // includes the incompatible record too.
    ASSERT_EQ(wrrCount(), 7);
    ASSERT_EQ(service_->userWriterMatchCount, 7);
    removes_.clear();

    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &reader, worker_), 1)
        << log.all("\n");
    // Four of the seven records name the removed reader, three linked and one incompatible, which
    // leaves 3.
    EXPECT_EQ(wrrCount(), 3) << "the other reader's records stay";
    EXPECT_EQ(service_->userWriterMatchCount, 3);
    for (PRESLocalEndpoint *e : w) {
        EXPECT_EQ(published(e), 1);
        // The total keeps both matches ever made; the loss shows in the current count alone.
        EXPECT_EQ(rwOf(e)->status.publicationMatched.totalCount, 2);
        EXPECT_FALSE(writerMatch(e, reader, &m));
        EXPECT_TRUE(writerMatch(e, other, &m));
    }
    EXPECT_EQ(published(bestEffort), 0);
    EXPECT_EQ(writerRW(bestEffort)->status.offeredIncompatibleQos.totalCount, offeredIncompatible);
    // Three and not four, because the best-effort writer never counted this reader as alive.
    EXPECT_EQ(log.count("local writer liveliness change to ACTIVE_DELETED in remote reader"), 3)
        << log.all("\n");
    ASSERT_EQ(removes_.size(), 3u);
    for (const auto &r : removes_) {
        EXPECT_EQ(r.service, 'r');
        EXPECT_EQ(r.reader.objectId, 0x107u);
    }
    // Nothing is left to remove.
    EXPECT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &reader, worker_), 1);
    EXPECT_EQ(wrrCount(), 3);
    EXPECT_EQ(removes_.size(), 3u);
}

// One record that cannot be tied to its writer must not stop the walk, or the valid records behind
// it would be left in the table.
TEST_F(RemoveMatching, RecordOfAWriterThatIsGoneIsRemovedAndTheWalkGoesOn) {
    PRESLocalEndpoint *kept = addWriter(0x202, 2);
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2);
    ASSERT_EQ(linkWriter(kept, reader), 1);
    {
        // A record naming a writer whose record no longer resolves, ahead
        // of the real one in key order.
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0],
                                                    "pres writer matching remote reader", worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESPsServiceMatchingKey key{reader, 0x102};
        REDAWeakReference stale = kept->head.selfReference;
        // The rest of the reference still points at the kept writer's record; the epoch alone is
        // wrong. A walk that ignored the epoch would take this record for one of the kept
        // writer's.
        stale.epoch += 7;
        const PRESPsServiceMatchingRO ro{stale, remoteReference(reader), 0};
        int existed = 0;
        REDAWeakReference ref{};
        // Inserts the record and opens its writable part in one step. The part has to be filled in
        // before finishModify closes it.
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, &existed, &ref, &key,
                                                    &ro, REDACursor_getTableEAFnc(cursor.get())));
        ASSERT_NE(rw, nullptr);
        *rw = PRESPsServiceMatchingRW{};
        // Set up like a live reliable link, so the removal takes its unlinking path and meets the
        // dead reference there, instead of passing the record over as unlinked.
        rw->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
        rw->isCompatible = 1;
        rw->isLinked = 1;
        rw->linkedServices = PRES_PS_SERVICE_LINKED_RELIABLE;
        rw->filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        cursor.finishModify();
    }
    ASSERT_EQ(wrrCount(), 2);
    // Returns 1 although one writer could not be resolved: the dead reference does not count as a
    // failure.
    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &reader, worker_), 1);
    EXPECT_EQ(wrrCount(), 0);
    EXPECT_EQ(published(kept), 0);
}

TEST_F(RemoveMatching, RemoteWriterSessionsAcrossThreeReaders) {
    PRESLocalEndpoint *r[3] = {addReader(0x107, 2), addReader(0x207, 2), addReader(0x307, 2)};
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2);
    for (PRESLocalEndpoint *e : r) {
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(link(e, writer), 1);
        ASSERT_EQ(subscribed(e), 1);
    }
    // Three readers times two sessions. The service's user match count below also goes by record,
    // while each reader's matched status goes by pair and stands at 1.
    ASSERT_EQ(rrwCount(), 6);
    const int32_t users = service_->userReaderMatchCount;
    ASSERT_EQ(users, 6);
    // The first reader waits for its historical data from both sessions.
    PRESPsServiceReaderRW *waiting = readerRW(r[0]);
    MOXOsapiSemaphore *waiter = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ASSERT_NE(waiter, nullptr);
    // Stands in for a thread waiting on the reader: the semaphore is to be given when the pending
    // count reaches zero.
    waiting->historicalDataSemaphore = waiter;
    waiting->historicalDataPendingCount = 2;

    // No session: nothing goes.
    const MOXNtpTime now{10, 0};
    // The fourth argument is the number of sessions to remove. Object ids are derived per session,
    // so 0 visits no key and still succeeds.
    EXPECT_EQ(PRESPsService_removeRemoteWriterInRrwTable(service_, &writer, &now, 0, worker_), 1);
    EXPECT_EQ(rrwCount(), 6);

    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(PRESPsService_removeRemoteWriterInRrwTable(service_, &writer, &now, 2, worker_), 1)
        << log.all("\n");
    EXPECT_EQ(rrwCount(), 0);
    EXPECT_EQ(service_->userReaderMatchCount, 0);
    for (PRESLocalEndpoint *e : r) {
        EXPECT_EQ(subscribed(e), 0);
        EXPECT_EQ(readerRW(e)->historicalDataPendingCount, 0);
    }
    // One report per reader, against six removals from the services below, one for each reader and
    // session.
    EXPECT_EQ(log.count("local reader liveliness change to ACTIVE_DELETED in remote writer"), 3)
        << log.all("\n");
    EXPECT_EQ(readerRemoves_.size(), 6u);
    EXPECT_EQ(waiting->historicalDataPendingCount, 0);
    const MOXNtpTime zero{0, 0};
    // With a zero timeout the take does not wait, so OK means that the semaphore had been given
    // during the removal.
    EXPECT_EQ(MOXOsapiSemaphore_take(waiter, &zero), MOX_OSAPI_SEMAPHORE_STATUS_OK)
        << "the waiter was released";
    // Detached first, so the reader's record does not point at a deleted semaphore.
    waiting->historicalDataSemaphore = nullptr;
    MOXOsapiSemaphore_delete(waiter);
}

TEST_F(RemoveMatching, ParticipantLostThroughTheRemovalEvent) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    // 0x000100C2 and 0x000100C7 are the RTPS ids of the built-in participant announcement writer
    // and reader, which the removal can be told to spare.
    PRESLocalEndpoint *announcer = addWriter(0x000100C2, 2);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    const MIGRtpsGuid remoteReader = addRemoteReader(0x107, 2);
    const MIGRtpsGuid announcementReader = addRemoteReader(0x000100C7, 2);
    const MIGRtpsGuid remoteWriter = addRemoteWriter(0x102, 2);
    ASSERT_EQ(linkWriter(writer, remoteReader), 1);
    ASSERT_EQ(linkWriter(announcer, announcementReader), 1);
    ASSERT_EQ(link(reader, remoteWriter), 1);
    ASSERT_EQ(wrrCount(), 2);
    // Two records for a single pair, because the remote writer has two sessions.
    ASSERT_EQ(rrwCount(), 2);

    // The participant goes with its discovery endpoints kept: the records
    // leave the remote tables at once, the matches on the event thread.
    const MIGRtpsGuid participant = pstest::remoteGuid(0);
    ASSERT_EQ(
        PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participant, 0, 0, worker_),
        1);
    // The service has to be enabled before the event fires, since the match removal is left to
    // that event.
    service_->enabled = 1;
    LogCapture log(PRESLog_setBitmaps);
    fire();
    EXPECT_EQ(log.count("!PRESPsService_internalRemoveMatchingRemoteEndpoints"), 0)
        << log.all("\n");
    EXPECT_EQ(wrrCount(), 1) << "the announcement reader keeps its match";
    EXPECT_EQ(rrwCount(), 0);
    EXPECT_EQ(published(writer), 0);
    EXPECT_EQ(published(announcer), 1);
    EXPECT_EQ(subscribed(reader), 0);
    // Zero although one writer record remains: the announcement pair is built in and is not
    // counted among the user matches.
    EXPECT_EQ(service_->userWriterMatchCount, 0);
    EXPECT_EQ(service_->userReaderMatchCount, 0);
    // One for the user writer and one for the user reader. The reader's two sessions count as a
    // single loss.
    EXPECT_EQ(log.count("liveliness change to ACTIVE_DELETED"), 2) << log.all("\n");

    // Included now.
    ASSERT_EQ(removeParticipantMatches(participant, 1, 0), 1);
    EXPECT_EQ(wrrCount(), 0);
    EXPECT_EQ(published(announcer), 0);
    // Again: nothing left, nothing reported.
    ASSERT_EQ(removeParticipantMatches(participant, 1, 0), 1);
    // The same capture has been running since the event: 2 from there, 1 for the announcement
    // reader, and none from the repeated call.
    EXPECT_EQ(log.count("liveliness change to ACTIVE_DELETED"), 3);
}

// Uses the opposite pattern to the participant removal: the object id selects and the prefix is
// left open.
TEST_F(RemoveMatching, EntityIdPatternRemovesThatEndpointOfEveryParticipant) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    const uint32_t second[3] = {0x0A0B0C0D, 0x11121314, 0x21222325};
    ASSERT_TRUE(insertRemoteParticipant(second));
    const MIGRtpsGuid first = addRemoteReader(0x107, 2);
    const MIGRtpsGuid kept = addRemoteReader(0x207, 2);
    // This reader belongs to the second participant, so its data is built and asserted here with
    // its own GUID instead of through addRemoteReader, which takes just an object id.
    auto data = readerData();
    data->parameter.reliabilityQosPolicy.kind = 2;
    data->parameter.unicastLocator.isDerived = 0;
    data->parameter.unicastLocator.policy.count = 1;
    data->parameter.unicastLocator.policy.locators[0] = linktest::udpLocator(127, 0, 0, 1, 35217);
    // An infinite lease, deadline or latency budget is the least demanding request, so the
    // writer's offer meets these policies and the pair can match.
    data->parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
    data->parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
    data->parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_INFINITE;
    const MIGRtpsGuid secondReader = pstest::remoteGuid(0x107, second);
    ASSERT_EQ(assertEndpoint(secondReader, data.get()), 1);
    for (const MIGRtpsGuid &g : {first, kept, secondReader}) {
        ASSERT_EQ(linkWriter(writer, g), 1);
    }
    ASSERT_EQ(published(writer), 3);
    const int32_t remoteReaders = records(false);

    // A zero prefix with object id 0x107 selects that endpoint under both participants. Reader
    // 0x207 shares the first participant's prefix and must stay.
    const MIGRtpsGuid pattern{0, 0, 0, 0x107};
    ASSERT_EQ(removeParticipantMatches(pattern, 1, 0), 1);
    // The call removes the remote endpoints' own records as well as their matches, so the table
    // shrinks by 2 while one of the three matches is left.
    EXPECT_EQ(records(false), remoteReaders - 2) << "both remote 0x107 records are gone";
    EXPECT_EQ(wrrCount(), 1);
    EXPECT_EQ(published(writer), 1);
    PRESPsServiceMatchingRW m{};
    EXPECT_TRUE(writerMatch(writer, kept, &m));
}

// Shows the two stages of a kept reader: the first removal passes it over, and the later pending
// removal takes the match and lowers the writer's count.
TEST_F(RemoveMatching, KeptSecureReadersGoWithThePendingRemoval) {
    PRESLocalEndpoint *writer = addWriter(0x00010182, 2);
    const MIGRtpsGuid secureReader = addRemoteReader(0x00010187, 2);
    ASSERT_EQ(linkWriter(writer, secureReader), 1);
    ASSERT_EQ(wrrCount(), 1);
    const MIGRtpsGuid participant = pstest::remoteGuid(0);
    // Include is 1, so being built in does not spare the reader; the keep flag alone does.
    ASSERT_EQ(removeParticipantMatches(participant, 1, 1), 1);
    EXPECT_EQ(wrrCount(), 1);
    EXPECT_EQ(published(writer), 1);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(PRESPsService_removePendingForRemovalRemoteEndpoints(&service_->parent, 0,
                                                                   &participant, worker_),
              1)
        << log.all("\n");
    EXPECT_EQ(wrrCount(), 0);
    EXPECT_EQ(published(writer), 0);
    EXPECT_EQ(log.count("Pending for removal remote endpoints of DP"), 1) << log.all("\n");
}

// A participant whose partitions no longer match after a configuration
// change goes through the real service: its user endpoints at once, its
// configuration reader kept, told the change's number as the last one sent
// to it, and removed with its pending removal one check period later. The
// service's tables rank below the participant's, which the removal must
// therefore let go before it calls the service.
TEST_F(RemoveMatching, APartitionChangeKeepsTheConfigurationReaderForOneCheckPeriod) {
    PRESLocalEndpoint *config = addWriter(0x00010182, 2);
    PRESLocalEndpoint *user = addWriter(0x102, 2);
    const MIGRtpsGuid configReader = addRemoteReader(0x00010187, 2);
    const MIGRtpsGuid userReader = addRemoteReader(0x107, 2);
    ASSERT_EQ(linkWriter(config, configReader), 1);
    ASSERT_EQ(linkWriter(user, userReader), 1);
    ASSERT_EQ(wrrCount(), 2);
    ASSERT_TRUE(changeRemoteParticipant([](PRESRemoteParticipantRW &rw) {
        rw.vendorBuiltinEndpointMask = 0x180; // the configuration pair
    }));
    // The remote announces no partition; the local one is now "A".
    LogCapture log(PRESLog_setBitmaps);
    // The local partition must differ from the remote's for the participant to count as unmatched.
    char partition[] = "A";
    PRESSequenceString local{static_cast<int32_t>(sizeof(partition)), 1, partition};
    ASSERT_EQ(PRESQosTable_copyPartitionFromProperty(participant_, &participant_->partitionWR,
                                                     &local, worker_),
              1)
        << log.all("\n");

    // The change number as a high and a low word. It comes back below as the last sent sequence
    // number of the kept match, high 0 and low 7.
    const uint32_t change[2] = {0, 7};
    ASSERT_EQ(PRESParticipant_removeUnmatchedRemoteParticipants(participant_, change, worker_), 1)
        << log.all("\n");
    // Entering the service with a participant table still locked would show up as this log line,
    // so its absence checks the order of locking.
    EXPECT_EQ(log.count("deadlock risk"), 0) << log.all("\n");
    // The matches go when the service's removal event fires, so they are checked after this step
    // and not right after the call above.
    service_->enabled = 1;
    fire();
    EXPECT_EQ(wrrCount(), 1) << "only the configuration reader's match is kept";
    EXPECT_EQ(published(user), 0);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(writerMatch(config, configReader, &m));
    EXPECT_EQ(m.lastSentSn.high, 0);
    EXPECT_EQ(m.lastSentSn.low, 7u);

    // Not before the participant's check period (1 s) has passed.
    clock_.advanceMilliseconds(900);
    fire();
    EXPECT_EQ(wrrCount(), 1);
    clock_.advanceMilliseconds(200);
    fire();
    EXPECT_EQ(wrrCount(), 0) << log.all("\n");
    EXPECT_EQ(published(config), 0);
    EXPECT_EQ(log.count("FAILED"), 0) << log.all("\n");
}

// Ignoring a locator removes the participants announced through it from
// the real service as well, which it calls once the participant's table is
// let go.
TEST_F(RemoveMatching, IgnoringALocatorRemovesItsParticipantsEndpointsFromTheService) {
    PRESLocalEndpoint *user = addWriter(0x102, 2);
    const MIGRtpsGuid userReader = addRemoteReader(0x107, 2);
    ASSERT_EQ(linkWriter(user, userReader), 1);
    const MOXNetioLocator locator = linktest::udpLocator(127, 0, 0, 1, 7410);
    ASSERT_TRUE(changeRemoteParticipant([&](PRESRemoteParticipantRW &rw) {
        // The participant is found by its metatraffic locators, so the one to be ignored is
        // written into its record first.
        rw.metatrafficUnicastLocator.count = 1;
        rw.metatrafficUnicastLocator.locators[0] = locator;
        rw.configReceived = 1;
    }));
    LogCapture log(PRESLog_setBitmaps);
    // Receives the GUID of the participant that was removed; its first word is compared with the
    // known prefix below.
    MIGRtpsGuid found{};
    ASSERT_EQ(
        PRESParticipant_removeRemoteParticipantFromLocator(participant_, &locator, &found, worker_),
        1)
        << log.all("\n");
    EXPECT_EQ(log.count("deadlock risk"), 0) << log.all("\n");
    EXPECT_EQ(found.hostId, pstest::kRemotePrefix[0]);
    service_->enabled = 1;
    fire();
    // Both the remote reader's record and its match with the local writer are gone once the event
    // has run.
    EXPECT_EQ(records(false), 0);
    EXPECT_EQ(wrrCount(), 0);
    EXPECT_EQ(published(user), 0);
}

// The configuration listener hears of a removed participant with no
// participant table locked: the discovery plugin behind it updates the
// announcement channel's destinations inside the service's area, which ranks
// below the participant's tables (a participant gone by its lease took this
// path on the event thread).
TEST_F(RemoveMatching, TheRemovalListenerMayEnterTheServicesArea) {
    // Static, because a lambda can become a plain function pointer only if it captures nothing; it
    // reaches these variables without a capture.
    static REDAExclusiveArea *serviceArea;
    static int entered;
    serviceArea = service_->exclusiveArea;
    // Tells three outcomes apart: -1 if the listener was not called, 0 if the area refused entry,
    // 1 if it was entered.
    entered = -1;
    PRESLocalParticipantConfigListener listener{};
    // The slot holds an untyped pointer, so the compiler does not check the signature; it has to
    // agree with the call the participant makes. The plus turns the lambda into a function pointer
    // for the cast.
    listener.otherSlots[1] =
        reinterpret_cast<void *>(+[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                                     const PRESMulticastLocatorQosPolicy *,
                                     const PRESLocatorQosPolicy *, int32_t, REDAWorker *worker) {
            entered = REDAWorker_enterExclusiveArea(worker, nullptr, serviceArea);
            // Left again only if it was entered, so that enters and leaves stay paired on the
            // worker.
            if (entered) {
                (void)REDAWorker_leaveExclusiveArea(worker, nullptr, serviceArea);
            }
            return 1;
        });
    participant_->localParticipantConfigListener = &listener;
    LogCapture log(PRESLog_setBitmaps);
    int reason = 0;
    const int removed = PRESParticipant_removeRemoteParticipant(participant_, &reason,
                                                                pstest::kRemotePrefix, worker_);
    // The listener lives on this test's stack, so it is unhooked before the checks and before the
    // test returns.
    participant_->localParticipantConfigListener = nullptr;
    EXPECT_EQ(removed, 1) << log.all("\n");
    EXPECT_EQ(entered, 1) << log.all("\n");
    EXPECT_EQ(log.count("deadlock risk"), 0) << log.all("\n");
}

// Lets the captureless listener below reach the running test's local vector; it is null outside
// that call.
std::vector<int> *g_order = nullptr;

// Checks an order of steps: discovery must hear of a configuration writer while its link still
// stands. The user writer is there to show that it triggers no such call.
TEST_F(RemoveMatching, ReauthenticationTellsDiscoveryBeforeEachConfigurationWriterGoes) {
    PRESLocalEndpoint *configReader = addReader(0x00010187, 2);
    PRESLocalEndpoint *userReader = addReader(0x107, 2);
    ASSERT_NE(configReader, nullptr);
    ASSERT_NE(userReader, nullptr);
    const MIGRtpsGuid config = addRemoteWriter(0x00010182, 1);
    // After the configuration writer in key order.
    const MIGRtpsGuid user = addRemoteWriter(0x00020002, 1);
    ASSERT_EQ(link(configReader, config), 1);
    ASSERT_EQ(link(userReader, user), 1);

    // Each call records how many remote writers the reader services had
    // lost by then.
    std::vector<int> order;
    g_order = &order;
    // Same need as g_order: the listener cannot capture the fixture, so it reads the list of
    // service removals through this pointer.
    static std::vector<char> *removes = nullptr;
    removes = &readerRemoves_;
    PRESLocalParticipantConfigListener listener{};
    listener.otherSlots[3] = reinterpret_cast<void *>(
        +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *guid, REDAWorker *) {
            // Two entries per call, first the number of unlinks done so far and then the writer's
            // object id. A vector of size 2 therefore means exactly one call.
            g_order->push_back(static_cast<int>(removes->size()));
            g_order->push_back(static_cast<int>(guid->objectId));
        });
    participant_->localParticipantConfigListener = &listener;
    readerRemoves_.clear();
    const MIGRtpsGuid participant = pstest::remoteGuid(0);
    const int result = removeParticipantMatches(participant, 0, 0);
    // Unhooked before the first ASSERT on the result, because a failing ASSERT returns and the
    // listener and the vector are locals.
    participant_->localParticipantConfigListener = nullptr;
    g_order = nullptr;
    ASSERT_EQ(result, 1);
    ASSERT_EQ(order.size(), 2u) << "told once, for the configuration writer only";
    EXPECT_EQ(order[0], 0) << "before its unlink";
    EXPECT_EQ(static_cast<uint32_t>(order[1]), 0x00010182u);
    // Both writers are unlinked in the end, one removal each since they have a single session.
    EXPECT_EQ(readerRemoves_.size(), 2u);
    EXPECT_EQ(rrwCount(), 0);
}

TEST_F(RemoveMatching, LocalReaderBeingDestroyedKeepsItsRecords) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 1);
    ASSERT_EQ(link(reader, writer), 1);
    const int32_t users = service_->userReaderMatchCount;
    // State 2 marks the reader as being destroyed. It goes back to 1 before the checks, so that a
    // failing ASSERT does not leave it in that state.
    reader->head.entity.state = 2;
    const int result = removeParticipantMatches(pstest::remoteGuid(0), 1, 0);
    reader->head.entity.state = 1;
    ASSERT_EQ(result, 1);
    // The call succeeds but passes over the pair: the record, the service's count and the reader's
    // status all keep their values.
    EXPECT_EQ(rrwCount(), 1);
    EXPECT_EQ(service_->userReaderMatchCount, users);
    EXPECT_EQ(subscribed(reader), 1);
}

// A global, since the listener callback is a captureless lambda; the test sets it to zero before
// it counts.
int g_dataAvailable = 0;

TEST_F(RemoveMatching, NotifyOffersDataOnlyToReadersWithDataPending) {
    PRESLocalEndpoint *pending = addReader(0x107, 2);
    PRESLocalEndpoint *quiet = addReader(0x207, 2);
    ASSERT_NE(pending, nullptr);
    ASSERT_NE(quiet, nullptr);
    PRESPsReaderListener listener{};
    // Counts calls and does not look at the reader, so the flag checked afterwards is what ties
    // the call to the pending one.
    listener.onDataAvailable = [](void *, PRESLocalEndpoint *, REDAWorker *) { ++g_dataAvailable; };
    for (PRESLocalEndpoint *e : {pending, quiet}) {
        readerRW(e)->listener = &listener;
        readerRW(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        // Cleared on both readers first, so that the one raised next is the only data pending.
        readerRW(e)->dataAvailable = 0;
    }
    readerRW(pending)->dataAvailable = 1;
    g_dataAvailable = 0;
    // The call names the subscriber and not a reader; which of its readers are told depends on
    // their dataAvailable flags.
    const REDAWeakReference subscriber = static_cast<PRESGroupHead *>(subscriber_)->selfReference;
    LogCapture log;
    ASSERT_EQ(PRESPsService_notifyPsReaders(service_, &subscriber, worker_), 1) << log.all("\n");
    EXPECT_EQ(g_dataAvailable, 1);
    // Notifying clears the flag, which is why the second call finds nothing to offer and the
    // counter stays at 1.
    EXPECT_EQ(readerRW(pending)->dataAvailable, 0);
    // Nothing pending any more: no listener is called.
    ASSERT_EQ(PRESPsService_notifyPsReaders(service_, &subscriber, worker_), 1);
    EXPECT_EQ(g_dataAvailable, 1);
    // The listener is a local of this test, so both readers must let go of it before it goes out
    // of scope.
    for (PRESLocalEndpoint *e : {pending, quiet}) {
        readerRW(e)->listener = nullptr;
        readerRW(e)->listenerMask = 0;
    }
}

} // namespace

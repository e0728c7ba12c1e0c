// Re-linking matched pairs after a change: a remote reader or writer that
// re-announces another partition is unlinked and reported lost, and linked
// again when it changes back; a writer whose reliability no longer serves
// its reader reports the incompatibility once; a change that keeps the
// pair refreshes the link only. The records stay in the matching tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "pres/pres_psRemoteEndpoint.h"
#include "psReaderLinkFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Kept as writable static arrays because the policy and filter fields below store plain char
// pointers into them, so they must outlive the records that use them.
char g_east[] = "east";
char g_filterClass[] = "DDSSQL";
char g_sessionOneOnly[] = "x > 200";
char g_sessionsZeroAndTwo[] = "x < 3";

// Both size fields are 5: the four letters plus the terminating null. The name itself is not
// copied here; the policy just points at g_east.
void eastPartition(PRESPsRemoteReaderData &d) {
    d.parameter.partitionQosPolicy = {sizeof(g_east), sizeof(g_east), g_east};
}
void eastWriterPartition(PRESPsRemoteWriterData &d) {
    d.parameter.partitionQosPolicy = {sizeof(g_east), sizeof(g_east), g_east};
}

// Drives both directions of matching: local writers against remote readers in the WRR table, and
// local readers against remote writers in the RRW table. The four "Changed" helpers are the calls
// under test, and the others read or edit records around them.
class Relink : public linktest::ReaderLink {
  protected:
    // Leaves 256 characters for partition names, so the 5 bytes of "east" fit within the limit.
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    // The base class also has a link that takes a reader and a remote writer, as the reader tests
    // here use it. The qualifier picks the writer-side one.
    int linkWriter(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        return LinkFixture::link(writer, reader);
    }
    // Returns a copy taken at the time of the call, so it has to be fetched again after a change.
    // If the record is missing, the expectation fails but the test goes on with a zeroed copy.
    PRESPsServiceMatchingRW writerMatch(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        PRESPsServiceMatchingRW m{};
        EXPECT_TRUE(LinkFixture::match(writer, reader, &m));
        return m;
    }
    // The reader side keeps one record per session of the remote writer, so the session has to be
    // named, while the writer side has one record per pair.
    PRESPsServiceMatchingRW readerMatch(PRESLocalEndpoint *reader, const MIGRtpsGuid &writer,
                                        int32_t session) {
        PRESPsServiceMatchingRW m{};
        EXPECT_TRUE(ReaderLink::match(reader, writer, session, &m));
        return m;
    }
    // addRemoteReader changes the stored announcement; the matches follow when this call walks the
    // reader's pairs. A test therefore needs both, in that order. It returns 1 on success.
    int remoteReaderChanged(const MIGRtpsGuid &reader) {
        const REDAWeakReference ref = remoteReference(reader);
        return PRESPsService_modifyRemoteReaderInWrrTable(service_, &ref, worker_);
    }
    int writerChanged(PRESLocalEndpoint *writer) {
        return PRESPsService_modifyLocalWriterInWrrTable(service_, &writer->head.selfReference,
                                                         worker_);
    }
    // The reader-side calls also take the current time; a fixed value is enough here because no
    // test in this fixture depends on time passing.
    int remoteWriterChanged(const MIGRtpsGuid &writer) {
        const REDAWeakReference ref = writerReference(writer);
        const MOXNtpTime now{10, 0};
        return PRESPsService_modifyRemoteWriterInRrwTable(service_, &ref, &now, worker_);
    }
    int readerChanged(PRESLocalEndpoint *reader) {
        const MOXNtpTime now{10, 0};
        return PRESPsService_modifyLocalReaderInRrwTable(service_, &reader->head.selfReference,
                                                         &now, worker_);
    }
    // Gives a reference into the live record, so each call reads the current counters. Copy a
    // value out first if it is to be compared after a change.
    const PRESPublicationMatchStatus &published(PRESLocalEndpoint *w) {
        return rwOf(w)->status.publicationMatched;
    }
    const PRESSubscriptionMatchStatus &subscribed(PRESLocalEndpoint *r) {
        return readerRW(r)->status.subscriptionMatched;
    }
    // Edits the session's RRW record in place.
    template <typename F>
    void editReaderMatch(PRESLocalEndpoint *reader, const MIGRtpsGuid &writer, int32_t session,
                         F f) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0],
                                                    "pres reader matching remote writer", worker_);
        MIGRtpsGuid g = writer;
        // Each session of a remote writer has its own object id, 256 apart: writer 0x102 is keyed
        // as 0x102 for session 0 and as 0x202 for session 1.
        g.objectId += 256u * static_cast<uint32_t>(session);
        const PRESPsServiceMatchingKey key{g, reader->head.entity.guid.objectId};
        // A failed ASSERT in this helper returns from the helper alone, and the calling test
        // carries on.
        ASSERT_TRUE(cursor && cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        ASSERT_NE(rw, nullptr);
        f(*rw);
        // The edit has to be closed after f has run; f must not keep the reference beyond its
        // call.
        cursor.finishModify();
    }
};

TEST_F(Relink, RemoteReaderPartitionChangeUnmatchesAndChangingBackMatchesAgain) {
    // The second argument is the reliability kind, 2 for reliable, and the third the number of
    // sessions. With two sessions one lost pair shows as two service removals but as one step in
    // the matched count.
    PRESLocalEndpoint *writer = addWriter(0x102, 2, 2);
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2);
    ASSERT_EQ(linkWriter(writer, reader), 1);
    ASSERT_EQ(published(writer).currentCount, 1);
    // Taken as a baseline, so the later check is about what the change adds and not about an
    // absolute count.
    const int32_t incompatible = rwOf(writer)->status.offeredIncompatibleQos.totalCount;
    removes_.clear();
    asserts_.clear();

    // The reader re-announces itself in another partition.
    addRemoteReader(0x107, 2, eastPartition);
    {
        // The capture is confined to this block, so its counts cover this single call and not the
        // linking before it or the changes after it.
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(remoteReaderChanged(reader), 1) << log.all("\n");
        EXPECT_EQ(log.count("has become incompatible with local"), 1) << log.all("\n");
        EXPECT_EQ(log.count("local writer liveliness change to ACTIVE_DELETED in remote reader"), 1)
            << log.all("\n");
    }
    // The lookup itself succeeds, which shows that unlinking marks the record INVALID and does not
    // delete it.
    PRESPsServiceMatchingRW m = writerMatch(writer, reader);
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID);
    EXPECT_EQ(m.isCompatible, 0);
    EXPECT_EQ(m.linkedServices, 0);
    EXPECT_EQ(removes_.size(), 2u) << "both sessions drop the reader";
    EXPECT_EQ(published(writer).currentCount, 0);
    EXPECT_EQ(rwOf(writer)->status.offeredIncompatibleQos.totalCount, incompatible)
        << "a partition mismatch is no QoS incompatibility";
    EXPECT_EQ(wrrCount(), 1) << "the record stays";

    // A second announcement of the same partition changes nothing.
    removes_.clear();
    // The record is already INVALID, so the walk finds no link to take down and the total stays at
    // the one match made so far.
    ASSERT_EQ(remoteReaderChanged(reader), 1);
    EXPECT_TRUE(removes_.empty());
    EXPECT_EQ(published(writer).totalCount, 1);

    // Back in the default partition: linked again, reported once.
    addRemoteReader(0x107, 2);
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(remoteReaderChanged(reader), 1) << log.all("\n");
        EXPECT_EQ(log.count(") matched with local"), 1) << log.all("\n");
    }
    m = writerMatch(writer, reader);
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(m.isCompatible, 1);
    EXPECT_EQ(published(writer).currentCount, 1);
    // The total counts matches ever made and does not fall on a loss: 1 from the first link plus 1
    // from this one, while the current count went 1, 0, 1.
    EXPECT_EQ(published(writer).totalCount, 2);
    EXPECT_FALSE(asserts_.empty());

    // Announced again unchanged: the link is re-asserted, nothing reported.
    asserts_.clear();
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(remoteReaderChanged(reader), 1);
        EXPECT_EQ(log.count(") matched with local"), 0);
    }
    // The list was last cleared before the repeated announcement, so this also proves that
    // changing back removed nothing.
    EXPECT_TRUE(removes_.empty());
    EXPECT_EQ(published(writer).totalCount, 2);
}

// Covers a change on the local side. The second writer shares the same remote reader, so a walk
// that chose records by reader instead of by writer would disturb it and be noticed.
TEST_F(Relink, WriterTurnedBestEffortIsIncompatibleOnceAndOnlyItsRecordsAreChecked) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    PRESLocalEndpoint *other = addWriter(0x202, 2);
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2);
    ASSERT_EQ(linkWriter(writer, reader), 1);
    ASSERT_EQ(linkWriter(other, reader), 1);

    // A change that keeps the pair compatible touches no service.
    asserts_.clear();
    removes_.clear();
    // Unlike an unchanged remote reader, which has its link asserted again, an unchanged local
    // writer leaves the services alone.
    ASSERT_EQ(writerChanged(writer), 1);
    EXPECT_TRUE(asserts_.empty());
    EXPECT_TRUE(removes_.empty());

    const int32_t incompatible = rwOf(writer)->status.offeredIncompatibleQos.totalCount;
    // Set straight in the writer's record: kind 1 is best effort, while the reader still asks for
    // reliable, kind 2. The offer is now below the request.
    rwOf(writer)->reliability.kind = 1;
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(writerChanged(writer), 1) << log.all("\n");
        EXPECT_EQ(log.count("has become incompatible with local"), 1) << log.all("\n");
    }
    // Reliability is a QoS policy with an offered-incompatible status, so the counter goes up by
    // one here, where the partition change above left it unchanged.
    EXPECT_EQ(rwOf(writer)->status.offeredIncompatibleQos.totalCount, incompatible + 1);
    // One removal and not two, because this writer was added without the second session used in
    // the previous test.
    ASSERT_EQ(removes_.size(), 1u);
    EXPECT_EQ(published(writer).currentCount, 0);
    EXPECT_EQ(writerMatch(writer, reader).state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID);
    // The other writer's record is untouched.
    const PRESPsServiceMatchingRW kept = writerMatch(other, reader);
    EXPECT_EQ(kept.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(published(other).currentCount, 1);

    // The same change again: nothing to unlink, nothing to report.
    removes_.clear();
    {
        LogCapture log(PRESLog_setBitmaps);
        // The record already says incompatible, so the transition that triggers the report and the
        // removal does not happen a second time.
        ASSERT_EQ(writerChanged(writer), 1);
        EXPECT_EQ(log.count("has become incompatible with local"), 0);
        EXPECT_EQ(log.count("liveliness change"), 0);
    }
    EXPECT_TRUE(removes_.empty());
    EXPECT_EQ(published(writer).currentCount, 0);
    EXPECT_EQ(published(writer).totalCount, 1);
}

// A writer's change meets each of its records, across more records than
// one batch of its walk, and none that is gone: removed readers' records are
// skipped, and a record made again for a removed reader is met even after
// the old record's clean-up.
TEST_F(Relink, WriterChangeMeetsEachOfItsLiveRecordsOnce) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    PRESLocalEndpoint *other = addWriter(0x202, 2);
    std::vector<MIGRtpsGuid> readers;
    for (uint32_t i = 0; i < 70; ++i) {
        // The shift binds before the or, giving 0x107 for i = 0, 0x207 for i = 1 and 0x4607 for i
        // = 69. The ids are distinct, so each reader gets a record of its own.
        readers.push_back(addRemoteReader((i + 1) << 8 | 0x07u, 2));
        ASSERT_EQ(linkWriter(writer, readers.back()), 1);
        // Takes i = 0, 10, 20, 30, 40, 50 and 60, so the other writer gets 7 records spread among
        // those of the first.
        if (i % 10 == 0) {
            ASSERT_EQ(linkWriter(other, readers.back()), 1);
        }
    }
    // Five of 70 go, leaving 65 for the first writer. Of these five, reader 10 alone is linked to
    // the other writer, which drops from 7 to 6. The neighbours 31 and 32 and the last index 69
    // put gaps in the middle and at the end of the walk.
    for (uint32_t i : {3u, 10u, 31u, 32u, 69u}) {
        ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &readers[i], worker_), 1);
    }
    ASSERT_EQ(published(writer).currentCount, 65);
    ASSERT_EQ(published(other).currentCount, 6);
    // Reader 10 is linked again before the old record is cleaned up.
    ASSERT_EQ(linkWriter(writer, readers[10]), 1);
    // The clean-up disposes of the removed records. The new record for reader 10 has the same key
    // as an old one and must survive it, hence 65 + 1 = 66 afterwards.
    ASSERT_TRUE(REDADatabase_cleanup(service_->database, nullptr, worker_));
    ASSERT_EQ(published(writer).currentCount, 66);

    rwOf(writer)->reliability.kind = 1;
    removes_.clear();
    ASSERT_EQ(writerChanged(writer), 1);
    EXPECT_EQ(removes_.size(), 66u);
    std::map<uint32_t, int> removedOf;
    for (const auto &r : removes_) {
        ++removedOf[r.reader.objectId];
    }
    // 66 removals in total spread over 66 different readers leaves exactly one for each, so no
    // record was met twice.
    EXPECT_EQ(removedOf.size(), 66u) << "one removal per live record";
    EXPECT_EQ(removedOf.count(readers[3].objectId), 0u);
    EXPECT_EQ(removedOf.count(readers[10].objectId), 1u);
    EXPECT_EQ(published(writer).currentCount, 0);
    EXPECT_EQ(writerMatch(writer, readers[10]).state,
              PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID);
    // Still 6, because reader 10 was linked again to the first writer and not to this one.
    EXPECT_EQ(published(other).currentCount, 6) << "the other writer's records are untouched";
}

// The reader-side counterpart of the first test. Here a pair has one record per session, so the
// services and records are counted per session while the matched status and the log are counted
// per pair.
TEST_F(Relink, RemoteWriterPartitionChangeUnlinksEverySessionAndBack) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2);
    ASSERT_EQ(link(reader, writer), 1);
    ASSERT_EQ(subscribed(reader).currentCount, 1);
    // One pending entry for each of the two sessions, since neither has delivered its historical
    // data yet.
    ASSERT_EQ(readerRW(reader)->historicalDataPendingCount, 2);
    // Session 1 has received all its historical data: its unlink leaves the
    // pending count alone.
    editReaderMatch(reader, writer, 1, [](PRESPsServiceMatchingRW &m) {
        // The next expected number, 5, lies past the end of the historical data, 3, so this
        // session is complete. The record is edited directly, which leaves the reader's pending
        // count at 2.
        m.historicalDataEndSn = REDASequenceNumber{0, 3};
        m.nextExpectedSn = REDASequenceNumber{0, 5};
    });
    readerRemoves_.clear();

    addRemoteWriter(0x102, 2, eastWriterPartition);
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(remoteWriterChanged(writer), 1) << log.all("\n");
        EXPECT_EQ(log.count("local reader liveliness change to ACTIVE_DELETED in remote writer"), 1)
            << log.all("\n");
        EXPECT_EQ(log.count("has become incompatible with local"), 1) << log.all("\n");
    }
    EXPECT_EQ(readerRemoves_.size(), 2u);
    EXPECT_EQ(subscribed(reader).currentCount, 0);
    // The count goes from 2 to 1: unlinking session 0 gives up its outstanding data, and session 1
    // had none left to give up.
    EXPECT_EQ(readerRW(reader)->historicalDataPendingCount, 1);
    EXPECT_EQ(rrwCount(), 2) << "the records stay";
    for (int32_t s = 0; s < 2; ++s) {
        const PRESPsServiceMatchingRW m = readerMatch(reader, writer, s);
        EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID) << s;
        EXPECT_EQ(m.isCompatible, 0) << s;
        EXPECT_EQ(m.isLinked, 0) << s;
        EXPECT_EQ(m.linkedServices, 0) << s;
    }

    // Changed back: both sessions linked, the match reported once.
    readerAsserts_.clear();
    addRemoteWriter(0x102, 2);
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(remoteWriterChanged(writer), 1) << log.all("\n");
        EXPECT_EQ(log.count(") matched with local"), 1) << log.all("\n");
    }
    EXPECT_EQ(readerAsserts_.size(), 2u);
    EXPECT_EQ(subscribed(reader).currentCount, 1);
    EXPECT_EQ(subscribed(reader).totalCount, 2);
    // The pair's link is marked in the record of session 0 alone, even though both sessions were
    // asserted. That is what lets a two-session pair be reported and counted once.
    EXPECT_EQ(readerMatch(reader, writer, 0).isLinked, 1);
    EXPECT_EQ(readerMatch(reader, writer, 1).isLinked, 0);

    // Unchanged: the reliable service gets the refreshed property.
    readerAsserts_.clear();
    {
        LogCapture log(PRESLog_setBitmaps);
        // This time the walk starts from the local reader. An intact pair is logged as an updated
        // match, not as a new one, and the total stays at 2.
        ASSERT_EQ(readerChanged(reader), 1) << log.all("\n");
        EXPECT_EQ(log.count(") matched with local"), 0);
        EXPECT_EQ(log.count(") updated match with local"), 1) << log.all("\n");
    }
    EXPECT_EQ(readerAsserts_.size(), 2u);
    for (const auto &a : readerAsserts_) {
        EXPECT_EQ(a.service, 'r');
    }
    EXPECT_EQ(subscribed(reader).totalCount, 2);
}

// Each session carries one channel of the writer. A reader is linked to the sessions whose channel
// filter can overlap its own, so a new filter can move links while the pair remains matched.
TEST_F(Relink, ReaderFilterChangeMovesTheReaderToTheSessionsItsFilterNowMeets) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2, 3);
    ASSERT_NE(writer, nullptr);
    // Sessions 0, 1 and 2 in order. "x > 200" overlaps "x > 100" alone, which is session 1; "x <
    // 3" overlaps "x < 10" and "x < 5", which are sessions 0 and 2.
    setChannels(writer, {"x < 10", "x > 100", "x < 5"});
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    PRESContentFilterProperty saved{};
    const auto setFilter = [&](char *expression) {
        ASSERT_TRUE(withReader(reader, [&](const auto &, auto &rw) {
            if (saved.filterName == nullptr) {
                saved = rw.contentFilter;
            }
            rw.contentFilter.filterName = g_filterClass;
            rw.contentFilter.filterExpression = expression;
        }));
    };
    setFilter(g_sessionOneOnly);
    ASSERT_EQ(linkWriter(writer, reader), 1);
    ASSERT_EQ(asserts_.size(), 1u);
    // The index in these entries is 200 plus the session, so 201 is session 1.
    EXPECT_EQ(asserts_[0].writer.index, 201u);
    const PRESPsServiceMatchingRW before = writerMatch(writer, reader);
    asserts_.clear();

    setFilter(g_sessionsZeroAndTwo);
    LogCapture log(PRESLog_setBitmaps);
    // The result is held back and asserted after the next statement. A failed ASSERT leaves the
    // test at once, and saved would then not be written to the record.
    const int changed = remoteReaderChanged(reader);
    ASSERT_TRUE(withReader(reader, [&](const auto &, auto &rw) { rw.contentFilter = saved; }));
    ASSERT_EQ(changed, 1) << log.all("\n");
    ASSERT_EQ(removes_.size(), 1u) << log.all("\n");
    // Object ids step by 256 per session: 0x102 + 0x100 = 0x202 for session 1.
    EXPECT_EQ(removes_[0].writerOid, 0x202u) << "session 1 no longer meets the filter";
    std::vector<uint32_t> sessions;
    for (const auto &a : asserts_) {
        sessions.push_back(a.writer.index);
    }
    EXPECT_EQ(sessions, (std::vector<uint32_t>{200u, 202u}));
    const PRESPsServiceMatchingRW after = writerMatch(writer, reader);
    EXPECT_EQ(after.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(after.linkedServices, PRES_PS_SERVICE_LINKED_RELIABLE);
    EXPECT_EQ(after.filterIndex, before.filterIndex) << "the link keeps the reader's index";
    EXPECT_EQ(published(writer).currentCount, 1);
    // Dropping one session while others take over is not a loss of the match, so neither counter
    // moves and nothing is logged as matched or incompatible.
    EXPECT_EQ(published(writer).totalCount, 1) << "the pair stays matched";
    EXPECT_EQ(log.count("has become incompatible with local"), 0);
    EXPECT_EQ(log.count(") matched with local"), 0);
}

// With three readers and two sessions the table holds six records for one writer. Handling each
// record as a pair of its own would relink every reader twice.
TEST_F(Relink, RemoteWriterChangeRelinksEachReaderOnceThroughSessionZero) {
    PRESLocalEndpoint *readers[3] = {addReader(0x107, 2), addReader(0x207, 2), addReader(0x307, 2)};
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2);
    for (PRESLocalEndpoint *r : readers) {
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(link(r, writer), 1);
    }
    ASSERT_EQ(rrwCount(), 6);
    readerAsserts_.clear();
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(remoteWriterChanged(writer), 1) << log.all("\n");
    // One report per reader, 3, and not one per record, which would be 6.
    EXPECT_EQ(log.count(") updated match with local"), 3) << log.all("\n");
    // Each reader's pair re-asserted in both sessions, once.
    std::map<uint32_t, int> perReader;
    for (const auto &a : readerAsserts_) {
        ++perReader[a.readerOid];
    }
    EXPECT_EQ(perReader, (std::map<uint32_t, int>{{0x107, 2}, {0x207, 2}, {0x307, 2}}));
}

TEST_F(Relink, ReaderWalkSkipsDestroyedRecordsAndAGrownSessionCountFails) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 1);
    // The id 0x402 keeps clear of 0x202, the key that session 1 of writer 0x102 would have. The
    // last part of the test relies on no record being there.
    const MIGRtpsGuid gone = addRemoteWriter(0x402, 1);
    ASSERT_EQ(link(reader, writer), 1);
    ASSERT_EQ(link(reader, gone), 1);
    // Marks the record by hand and leaves it in the table, so the walk meets it and has to pass
    // over it by its state.
    editReaderMatch(reader, gone, 0, [](PRESPsServiceMatchingRW &m) {
        m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
    });
    readerAsserts_.clear();
    ASSERT_EQ(readerChanged(reader), 1);
    ASSERT_EQ(readerAsserts_.size(), 1u) << "the destroyed record is not re-linked";
    EXPECT_EQ(readerAsserts_[0].writer.objectId, writer.objectId);

    // A record defect: the writer claims a session it was never linked with.
    ASSERT_TRUE(withWriter(writer, [](const PRESPsServiceRemoteWriterRO &,
                                      PRESPsServiceRemoteWriterRW &rw) { rw.sessionCount = 2; }));
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(remoteWriterChanged(writer), 0) << log.all("\n");
    EXPECT_EQ(log.count("look up matched session writer"), 1) << log.all("\n");
    EXPECT_EQ(log.count("update local reader remote writer matches"), 1) << log.all("\n");
    ASSERT_TRUE(withWriter(writer, [](const PRESPsServiceRemoteWriterRO &,
                                      PRESPsServiceRemoteWriterRW &rw) { rw.sessionCount = 1; }));
}

// The service's modify events: each walks the pairs of the endpoint its
// storage names (record reference and object id), from the remote or the
// local side, and an unchanged pair has its link asserted again. A stopped
// service does nothing.
TEST_F(Relink, ModifyEventsRelinkTheEndpointTheirStorageNames) {
    constexpr int kModifyRemote = 10; // the service's event listeners
    constexpr int kModifyLocal = 13;
    PRESLocalEndpoint *writer = addWriter(0x102, 2, 2);
    const MIGRtpsGuid remoteReader = addRemoteReader(0x107, 2);
    ASSERT_EQ(linkWriter(writer, remoteReader), 1);
    PRESLocalEndpoint *reader = addReader(0x207, 2);
    const MIGRtpsGuid remoteWriter = addRemoteWriter(0x302, 2);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(link(reader, remoteWriter), 1);
    // Has the layout the handlers read from the event's storage: the record reference first, then
    // the object id. Order and types must stay in step with them.
    struct Storage {
        REDAWeakReference record;
        uint32_t objectId;
    };
    const struct {
        const char *what;
        int listener;
        Storage storage;
        bool writerAsserts; // the pairs asserted again on the writer or reader side
        bool readerAsserts;
    } cases[] = {
        {"remote reader", kModifyRemote, {remoteReference(remoteReader), 0x107}, true, false},
        {"remote writer", kModifyRemote, {writerReference(remoteWriter), 0x302}, false, true},
        // An unchanged local writer re-asserts nothing; its walk takes the
        // pending deadline update.
        {"local writer", kModifyLocal, {writer->head.selfReference, 0x102}, false, false},
        {"local reader", kModifyLocal, {reader->head.selfReference, 0x207}, false, true},
    };
    const int32_t wasEnabled = service_->enabled;
    const int32_t deadlineUpdate = rwOf(writer)->deadlineUpdate;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const int32_t enabled : {0, 1}) {
            asserts_.clear();
            readerAsserts_.clear();
            // Raised before each run, so a walk that takes the pending update shows as 1 turning
            // into 0 and other runs as 1 staying 1.
            rwOf(writer)->deadlineUpdate = 1;
            unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
            // Copied as bytes because the event's storage is a plain byte array with no alignment
            // promise for Storage.
            std::memcpy(bytes, &c.storage, sizeof(c.storage));
            const auto *listener =
                reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[c.listener]);
            MOXNtpTime next{};
            MOXNtpTime snooze{};
            const MOXNtpTime now{10, 0};
            // Switched for the handler call alone and put back before the checks, whatever the
            // outcome.
            service_->enabled = enabled;
            LogCapture log(PRESLog_setBitmaps);
            const int handler =
                c.listener == kModifyRemote
                    ? PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(
                          listener, &next, &snooze, &now, &now, &now, bytes, worker_)
                    : PRESPsService_onModifyLocalEndpointInMatchingTableEvent(
                          listener, &next, &snooze, &now, &now, &now, bytes, worker_);
            service_->enabled = wasEnabled;
            EXPECT_EQ(handler, 0) << "the event is not rescheduled";
            EXPECT_EQ(log.count("!modify"), 0) << log.all("\n");
            // With the service stopped both lists must be empty in all four cases. When enabled,
            // the list must be filled exactly where the case says so.
            EXPECT_EQ(asserts_.empty(), !(enabled && c.writerAsserts)) << enabled;
            EXPECT_EQ(readerAsserts_.empty(), !(enabled && c.readerAsserts)) << enabled;
            const bool localWriter = c.storage.objectId == 0x102 && c.listener == kModifyLocal;
            // Reads as (enabled && localWriter) ? 0 : 1, so one of the eight runs is expected to
            // clear the flag.
            EXPECT_EQ(rwOf(writer)->deadlineUpdate, enabled && localWriter ? 0 : 1) << enabled;
        }
    }
    rwOf(writer)->deadlineUpdate = deadlineUpdate;
}

} // namespace

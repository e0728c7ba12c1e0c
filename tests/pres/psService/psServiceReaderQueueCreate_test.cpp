// The queue of a local reader or of one of its topic queries: its kind by
// entity kind, and the settings it takes from the reader record and its
// properties.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "psReaderEnableFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// A topic query GUID of all zeros stands for no topic query: the tests pass it beside a null
// pointer and expect the same settings from both.
constexpr MIGRtpsGuid kZeroGuid{0, 0, 0, 0};
// The last value is the object id, which the topic query test looks for in the new queue's
// property.
constexpr MIGRtpsGuid kTopicQueryGuid{1, 2, 3, 4};

// Calls the service's queue creation directly on a reader's record, so most tests here never
// enable the reader. The queue belongs to the test that asked for it, which has to hand it to
// deleteQueue with the matching kind.
class ReaderQueue : public pstest::ReaderEnableFixture {
  protected:
    // The queue made for the reader's record as it stands (the record's
    // object id replaced by objectId when given), or NULL; heap block names
    // of what it made go to made.
    void *createQueue(PRESLocalEndpoint *e, const MIGRtpsGuid *topicQuery = nullptr,
                      int32_t flag = 0, uint32_t objectId = 0, std::string *made = nullptr) {
        // The read-write area can only be fetched once the cursor stands on the reader's own
        // record, hence start, go to the reference, then modify. The checks are EXPECT because
        // gtest's ASSERT macros return without a value and do not compile in a function that
        // returns a pointer.
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.reader[0],
                                                                &cursor, nullptr, worker_));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &e->head.selfReference));
        auto *rw =
            static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        // The id is swapped in the endpoint itself, not in a copy, so it has to be put back before
        // returning: the same reader serves several rows and must still be known by its real id
        // afterwards.
        const uint32_t saved = e->head.entity.guid.objectId;
        if (objectId != 0) {
            e->head.entity.guid.objectId = objectId;
        }
        // Taken right before the call, so that the block names collected after it cover what the
        // creation allocated and nothing from the reader or the cursor.
        const int64_t first = pavo::test::nextBlockId();
        void *queue = PRESPsService_createReaderQueue(service_, nullptr, topicQuery, flag, nullptr,
                                                      rw, "Square", "T", worker_);
        if (made != nullptr) {
            *made = pavo::test::blocksSince(first);
        }
        e->head.entity.guid.objectId = saved;
        REDACursor_finish(cursor);
        return queue;
    }
    // The void pointer carries no type, so keyed alone picks the destructor: true for a collator,
    // false for a plain reader queue. A wrong flag would run one type's delete on the other's
    // memory.
    static void deleteQueue(void *queue, bool keyed) {
        if (keyed) {
            PRESCstReaderCollator_delete(static_cast<PRESCstReaderCollator *>(queue), nullptr);
        } else {
            PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(queue), nullptr);
        }
    }
};

// The queue comes back as a void pointer, so its type is told from the names of the heap blocks
// made during the call. One reader created as 0x107 serves all rows, with createQueue lending it
// each row's id.
TEST_F(ReaderQueue, TheEntityKindChoosesTheQueue) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    // Only the low byte, the entity kind, decides. 0x07, 0x3D, 0x0B and 0x21 give the collator;
    // 0x04, 0x3C, 0x03 and 0x0D give the plain queue.
    const struct {
        uint32_t objectId;
        bool keyed;
    } rows[] = {{0x104, false}, {0x13C, false}, {0x103, false}, {0x10D, false},
                {0x107, true},  {0x13D, true},  {0x10B, true},  {0x121, true}};
    for (const auto &row : rows) {
        std::string made;
        void *queue = createQueue(r, nullptr, 0, row.objectId, &made);
        ASSERT_NE(queue, nullptr) << std::hex << row.objectId;
        // The comma belongs to the search text: it ends the type name, so a longer name that
        // merely starts the same way does not count. Both names are checked, so making the two
        // objects at once would fail too.
        EXPECT_EQ(made.find("PRESCstReaderCollator,") != std::string::npos, row.keyed)
            << std::hex << row.objectId << "\n"
            << made;
        EXPECT_EQ(made.find("PRESPsReaderQueue,") != std::string::npos, !row.keyed)
            << std::hex << row.objectId;
        deleteQueue(queue, row.keyed);
    }
}

// Query conditions made before the queue: their filters go into the new
// queue, one per slot, for either kind.
TEST_F(ReaderQueue, TheReadersQueryConditionFiltersGoIntoTheNewQueue) {
    start();
    void *sub = subscriber();
    for (const uint32_t objectId : {0x107u, 0x104u}) {
        SCOPED_TRACE(objectId);
        PRESLocalEndpoint *r = reader(sub, objectId);
        auto *handle = reinterpret_cast<PRESPsReader *>(r);
        const auto query = [&](const char *expression) {
            return PRESPsReader_createQueryCondition(handle, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                     0xFFFFFFFF, expression, nullptr, 0,
                                                     PRES_PS_READER_TEST_FILTER_NAME, worker_);
        };
        ASSERT_NE(query("a"), nullptr);
        ASSERT_NE(query("a"), nullptr) << "shares the first one's slot";
        ASSERT_NE(query("b"), nullptr);
        // Three conditions but two different expressions: both "a" conditions share slot 0 and "b"
        // takes slot 1, so bits 0 and 1 are set, which is 0x3.
        ASSERT_EQ(area(r)->queryFilterSlotMask, 0x3u);
        void *queue = createQueue(r);
        ASSERT_NE(queue, nullptr);
        // Zeroed first, so a queue that received no filters cannot pass by leaving the array
        // untouched.
        uint32_t words[33] = {};
        if (objectId == 0x107u) {
            PRESCstReaderCollator_getQueryConditionState(
                static_cast<PRESCstReaderCollator *>(queue), words);
        } else {
            PRESPsReaderQueue_getQueryConditionState(static_cast<PRESPsReaderQueue *>(queue),
                                                     words);
        }
        EXPECT_EQ(words[0], 0x3u) << "the active slots";
        deleteQueue(queue, objectId == 0x107u);
        int reason = 0;
        EXPECT_EQ(PRESPsReader_destroyAllConditions(handle, &reason, worker_), 1);
    }
}

TEST_F(ReaderQueue, AZeroTopicQueryGuidIsTheReadersOwnQueue) {
    start();
    void *sub = subscriber();
    // The topic query test below sets the same reliability, deadline, separation and checkpoint
    // values and expects them replaced. Here they must reach the queue unchanged.
    ReaderProperty p;
    p->reliability.kind = 2;
    p->reliability.acknowledgmentKind = 1;
    p->deadlinePeriod = MOXNtpTime{3, 0};
    p->minimumSeparation = MOXNtpTime{0, 0x1000};
    p.set("dds.data_reader.state.checkpoint_frequency", "7");
    PRESLocalEndpoint *r = reader(sub, 0x107, &p);
    for (const MIGRtpsGuid *guid : {static_cast<const MIGRtpsGuid *>(nullptr), &kZeroGuid}) {
        // The flag is 1 in both passes, yet topicQuerySnapshot must come out 0: it takes effect
        // only together with a nonzero topic query GUID.
        auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r, guid, 1));
        ASSERT_NE(c, nullptr);
        const PRESCstReaderCollatorProperty &k = c->property;
        EXPECT_EQ(k.topicQuerySnapshot, 0);
        EXPECT_EQ(k.deadlinePeriod.sec, 3);
        EXPECT_EQ(k.minimumSeparation.frac, 0x1000u);
        EXPECT_EQ(k.reliability.acknowledgmentKind, 1);
        EXPECT_EQ(k.checkpointFrequency, 7);
        EXPECT_EQ(k.virtualWriterMode, 1); // filter redundant samples, a user reader
        deleteQueue(c, true);
    }
}

// The reader's instance hash bucket count (the word after its per-instance
// sample limit) sizes the collator's instance hash; below 1 it has one.
TEST_F(ReaderQueue, TheCollatorTakesTheReadersInstanceHashBuckets) {
    start();
    void *sub = subscriber();
    const struct {
        int32_t buckets;
        int32_t expected;
    } rows[] = {{1, 1}, {64, 64}, {0, 1}, {-1, 1}};
    // Stepping by 0x100 gives each row's reader an id of its own while the low byte stays 0x07, so
    // the queue is a collator each time and the cast below holds.
    uint32_t oid = 0x107;
    for (const auto &row : rows) {
        ReaderProperty p;
        p->resourceLimits.resourceLimitsReserved = row.buckets;
        PRESLocalEndpoint *r = reader(sub, oid, &p);
        auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r));
        ASSERT_NE(c, nullptr) << row.buckets;
        EXPECT_EQ(c->property.instanceHashBuckets, row.expected) << row.buckets;
        deleteQueue(c, true);
        oid += 0x100;
    }
}

// The reader's deadline of 3 seconds becomes infinite, its separation 0, its acknowledgment kind 0
// and its checkpoint frequency 1 instead of 7. The redundant sample filter is the one state key
// still honoured: "false" turns the virtual writer mode from 1 to 0.
TEST_F(ReaderQueue, ATopicQueryQueueKeepsNoStateButReadsRedundantFiltering) {
    start();
    void *sub = subscriber();
    ReaderProperty p;
    p->reliability.kind = 2;
    p->reliability.acknowledgmentKind = 1;
    p->deadlinePeriod = MOXNtpTime{3, 0};
    p->minimumSeparation = MOXNtpTime{0, 0x1000};
    p.set("dds.data_reader.state.checkpoint_frequency", "7");
    p.set("dds.data_reader.state.filter_redundant_samples", "false");
    PRESLocalEndpoint *r = reader(sub, 0x107, &p);
    auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r, &kTopicQueryGuid, 1));
    ASSERT_NE(c, nullptr);
    const PRESCstReaderCollatorProperty &k = c->property;
    EXPECT_TRUE(MOXNtpTime_isInfinite(k.deadlinePeriod));
    EXPECT_EQ(k.minimumSeparation.sec, 0);
    EXPECT_EQ(k.minimumSeparation.frac, 0u);
    EXPECT_EQ(k.reliability.acknowledgmentKind, 0);
    EXPECT_EQ(k.topicQuerySnapshot, 1);
    EXPECT_EQ(k.topicQueryGuid.objectId, 4u);
    EXPECT_EQ(k.checkpointFrequency, 1);
    EXPECT_EQ(k.restore, 0);
    EXPECT_EQ(k.virtualWriterMode, 0); // the key was read
    EXPECT_EQ(c->contentFilterPolicy, nullptr);
    deleteQueue(c, true);

    // A value that is no boolean fails it: the key is read.
    ReaderProperty bad;
    bad.set("dds.data_reader.state.filter_redundant_samples", "sometimes");
    // A second id is needed because the first reader still exists in the same subscriber.
    PRESLocalEndpoint *other = reader(sub, 0x207, &bad);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(createQueue(other, &kTopicQueryGuid, 1), nullptr);
    EXPECT_EQ(log.count("Property 'dds.data_reader.state.filter_redundant_samples' does not have "
                        "a boolean value"),
              1)
        << log.all();
}

// The property arrives as text and is raised to 1 when its number is lower: "0" and "-4" both give
// 1, while "12" passes through.
TEST_F(ReaderQueue, CheckpointFrequencyBelowOneIsOne) {
    start();
    void *sub = subscriber();
    const struct {
        const char *text;
        int32_t expected;
    } rows[] = {{"0", 1}, {"-4", 1}, {"1", 1}, {"12", 12}};
    uint32_t oid = 0x107;
    for (const auto &row : rows) {
        ReaderProperty p;
        p.set("dds.data_reader.state.checkpoint_frequency", row.text);
        PRESLocalEndpoint *r = reader(sub, oid, &p);
        oid += 0x100;
        auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->property.checkpointFrequency, row.expected) << row.text;
        deleteQueue(c, true);
    }
}

TEST_F(ReaderQueue, StoredSettingsWinOverTheStateKeysWithOneWarningEach) {
    start();
    void *sub = subscriber();
    ReaderProperty p;
    // A writable array, since mkstemp replaces the X characters in place. The descriptor is closed
    // at once because only the unique name is wanted.
    char file[] = "/tmp/pavoReaderStateXXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    p.set("dds.data_reader.state.restore", "false");
    p.set("dds.data_reader.state.checkpoint_frequency", "9");
    PRESLocalEndpoint *r = reader(sub, 0x107, &p);
    // The storage settings as an enable meets them (a reader created with
    // them recovers its virtual GUID from the database first).
    PRESPersistentStorageSettings &stored = area(r)->durability.storageSettings;
    // The record is put back right after the call and before any check that can leave the test
    // early. Otherwise it would keep pointing at the local file name array after the test has
    // returned.
    const PRESPersistentStorageSettings saved = stored;
    stored.enable = 1;
    stored.fileName = file;
    // This field supplies the checkpoint frequency when storage is enabled: the queue ends with 5,
    // not the 9 of the property key.
    stored.storageReserved = 5;
    LogCapture log(PRESLog_setBitmaps);
    auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r));
    stored = saved;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(log.count("dds.data_reader.state.restore property will be ignored because "
                        "storage_settings.enable is TRUE."),
              1)
        << log.all();
    EXPECT_EQ(log.count("dds.data_reader.state.checkpoint_frequency property will be ignored"), 1);
    EXPECT_EQ(c->property.checkpointFrequency, 5);
    deleteQueue(c, true);
    // The participant keeps the database open until the fixture ends, and the
    // database leaves its journal files behind once its main file is gone.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        // The empty suffix removes the main file. Unlinking works while the database is still
        // open: the name goes at once, the data when the last descriptor closes.
        unlink((std::string(file) + suffix).c_str());
    }
}

// Accepted values run from 0 to 3, and the rows probe both edges. Numbers outside fail with the
// range message, while text that is no number fails earlier, at reading the property, with a
// different one. Either failure yields no queue at all.
TEST_F(ReaderQueue, TheEffectiveAccessScopeIsOneOfFour) {
    start();
    void *sub = subscriber();
    const struct {
        const char *text;
        bool created;
        const char *message;
    } rows[] = {{"3", true, nullptr},
                {"0", true, nullptr},
                {"4", false, "invalid effective access_scope"},
                {"-1", false, "invalid effective access_scope"},
                {"wide", false, "!get dds.data_reader.queue.effective_access_scope"}};
    uint32_t oid = 0x107;
    for (const auto &row : rows) {
        ReaderProperty p;
        p.set("dds.data_reader.queue.effective_access_scope", row.text);
        PRESLocalEndpoint *r = reader(sub, oid, &p);
        oid += 0x100;
        LogCapture log(PRESLog_setBitmaps);
        auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r));
        EXPECT_EQ(c != nullptr, row.created) << row.text;
        if (c != nullptr) {
            EXPECT_EQ(c->property.presentation.accessScope, std::stoi(row.text));
            deleteQueue(c, true);
        } else {
            EXPECT_EQ(log.count(row.message), 1) << log.all();
        }
    }
}

TEST_F(ReaderQueue, AutomaticAvailabilityWaitsFollowTheAccessScope) {
    start();
    // Minus one second marks a wait as automatic, leaving the queue creation to choose zero or
    // infinite.
    const MOXNtpTime automatic{-1, 0};
    const struct {
        uint32_t objectId;
        int32_t accessScope;
        int32_t mode;
        bool infinite;
    } rows[] = {{0x107, 1, 1, false}, {0x1C7, 1, 0, false}, {0x207, 2, 2, true}};
    for (const auto &row : rows) {
        void *sub = subscriber(row.accessScope);
        ReaderProperty p;
        p->availability.maxDataAvailabilityWaitingTime = automatic;
        p->availability.maxEndpointAvailabilityWaitingTime = automatic;
        PRESLocalEndpoint *r = reader(sub, row.objectId, &p);
        // Written straight into the reader's record, which is what createQueue hands on; no enable
        // takes place here.
        area(r)->groupPresentation.presentation.accessScope = row.accessScope;
        auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r));
        ASSERT_NE(c, nullptr);
        const PRESCstReaderCollatorProperty &k = c->property;
        EXPECT_EQ(k.virtualWriterMode, row.mode) << std::hex << row.objectId;
        EXPECT_EQ(MOXNtpTime_isInfinite(k.availability.maxDataAvailabilityWaitingTime),
                  row.infinite);
        if (!row.infinite) {
            EXPECT_EQ(k.availability.maxEndpointAvailabilityWaitingTime.sec, 0);
            EXPECT_EQ(k.availability.maxEndpointAvailabilityWaitingTime.frac, 0u);
        }
        deleteQueue(c, true);
    }
}

// Unlike the tests above, this one enables the readers, so the collators compared are the readers'
// own. The first enable leaves its virtual writer list in the group, and the second has to pick up
// that same pointer.
TEST_F(ReaderQueue, TheSecondReaderOfAGroupScopeSubscriberSharesTheFirstsList) {
    start();
    void *sub = subscriber(2);
    PRESLocalEndpoint *first = reader(sub, 0x107);
    PRESLocalEndpoint *second = reader(sub, 0x207);
    ASSERT_EQ(enable(first), 1);
    auto *g = static_cast<PRESPsReaderGroup *>(sub);
    void *shared = g->virtualWriterList;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(PRESCstReaderCollator_getVirtualWriterList(collator(first)), shared);
    ASSERT_EQ(enable(second), 1);
    // Had the second enable replaced the group's list, the two collators would no longer work on a
    // common one.
    EXPECT_EQ(g->virtualWriterList, shared);
    EXPECT_EQ(PRESCstReaderCollator_getVirtualWriterList(collator(second)), shared);
}

// The retention of an inactive remote writer's queue derived from the
// participant's lease: lease x 1000 x 655 / 65536, saturating.
struct RetentionRow {
    MOXNtpTime lease;
    MOXNtpTime expected;
};
class ReaderQueueRetention : public ReaderQueue,
                             public ::testing::WithParamInterface<RetentionRow> {};

// A lease of 100 s gives 100 x 655000 / 65536 = 999.45 s, a little under ten leases. For
// 0x1A000000 s the result is 4359680000 s, more than 32 bits hold, so it becomes infinite, as an
// infinite lease does.
TEST_P(ReaderQueueRetention, DerivedFromTheLease) {
    // The lease is a participant setting, so it is put in place before start() and not on the
    // reader.
    property_.parameter.leaseDuration = GetParam().lease;
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    auto *c = static_cast<PRESCstReaderCollator *>(createQueue(r));
    ASSERT_NE(c, nullptr);
    const MOXNtpTime &t = c->property.autopurgeRemoteNotAliveWriterDelay;
    EXPECT_EQ(t.sec, GetParam().expected.sec);
    // For an infinite result the seconds are compared but the fraction is not; a finite one has to
    // match in both, down to the last bit of the fraction.
    if (!MOXNtpTime_isInfinite(t)) {
        EXPECT_EQ(t.frac, GetParam().expected.frac);
    }
    deleteQueue(c, true);
}

// Expected values from Python integers: (sec << 32 | frac) * 655000 >> 16.
INSTANTIATE_TEST_SUITE_P(Leases, ReaderQueueRetention,
                         ::testing::Values(RetentionRow{{100, 0}, {999, 1935671296u}},
                                           RetentionRow{{1, 0x80000000u}, {14, 4259577856u}},
                                           RetentionRow{MOX_NTP_TIME_INFINITE,
                                                        MOX_NTP_TIME_INFINITE},
                                           RetentionRow{{0x1A000000, 0}, MOX_NTP_TIME_INFINITE}));

} // namespace

// The snapshot text of the remote endpoints a local reader or writer
// discovered: the entries and their fields, the empty listing, the
// incompatibility kinds, the length-only form against the text form, and a
// buffer too short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pres/pres_psGroupAccess.h"
#include "pres/pres_qosTable.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// 78 characters: a line break, 76 dashes and another line break. The length checks below add this
// number once per entry.
const std::string kSeparator =
    "\n----------------------------------------------------------------------------\n";

// Remote endpoints are not discovered over the network here. remote() and match() write the
// records straight into the service's tables, and snapshot() then reads them back through the call
// under test. A match row needs the reference remote() returns, so the remote record has to be
// made first.
class DiscoverySnapshot : public pstest::PsReaderFixture {
  protected:
    // Sets a limit on the participant's property, not on the service property passed in, because
    // remote() registers partition strings with the participant.
    void configure(PRESPsServiceProperty &) override {
        property_.maxPartitionCumulativeCharacters = 256;
    }
    // The names are the test's own, not the service's pool buffers.
    void TearDown() override {
        // The pointers are cleared while the service and its tables still exist, so this loop has
        // to run before the base teardown.
        for (const auto &[writer, reference] : named_) {
            REDACursor *cursor = nullptr;
            ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
                writer ? service_->cursors.remoteWriter[0] : service_->cursors.remoteReader[0],
                &cursor, nullptr, worker_));
            ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &reference));
            void *ro = REDACursor_getReadOnlyAreaFnc(cursor);
            // The flag stored with the reference decides both the table searched and the record
            // type cast to. A wrong flag would read the record with the wrong layout.
            if (writer) {
                static_cast<PRESPsServiceRemoteWriterRO *>(ro)->publicationName.name = nullptr;
            } else {
                static_cast<PRESPsServiceRemoteReaderRO *>(ro)->subscriptionName.name = nullptr;
            }
            REDACursor_finish(cursor);
        }
        PsReaderFixture::TearDown();
    }
    // The first member is true for a remote writer and false for a remote reader. Records without
    // a name are not kept here, as they have nothing to clear.
    std::vector<std::pair<bool, REDAWeakReference>> named_;

    // Members left at null or zero leave the matching field of the record unset, which lets a test
    // check that the snapshot omits it.
    struct Remote {
        MIGRtpsGuid guid{};
        const char *name = nullptr;
        const char *partitions = nullptr;
        int32_t unicast = 0;
        int32_t multicast = 0;
    };

    // A remote writer (reader false) or reader record as discovery leaves it.
    REDAWeakReference remote(bool writer, const Remote &r) {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            writer ? service_->cursors.remoteWriter[0] : service_->cursors.remoteReader[0], &cursor,
            nullptr, worker_));
        EXPECT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceRemoteEndpointKey key{r.guid};
        REDAWeakReference self{};
        int exists = 0;
        REDAWeakReference partition{};
        if (r.partitions != nullptr) {
            // The first number counts the terminating null and the second does not: "sea,shore"
            // gives 10 and 9.
            PRESSequenceString p{static_cast<int32_t>(std::strlen(r.partitions) + 1),
                                 static_cast<uint32_t>(std::strlen(r.partitions)),
                                 const_cast<char *>(r.partitions)};
            int reason = 0;
            EXPECT_EQ(PRESQosTable_addPartition(participant(), &reason, &partition, &p, worker_),
                      1);
        }
        // Ports count up from the base, so two unicast locators of a writer get 7400 and 7401.
        // Address bytes 12 and 15 are the first and last of the IPv4 loopback address, which sits
        // in the final four bytes. The count must fit the policy's locator array; the tests use at
        // most 2.
        const auto fill = [&](PRESLocatorQosPolicy &policy, int32_t count, uint32_t base) {
            policy.count = count;
            for (int32_t i = 0; i < count; ++i) {
                MOXNetioLocator_initialize(&policy.locators[i]);
                policy.locators[i].kind = 1;
                policy.locators[i].port = base + static_cast<uint32_t>(i);
                policy.locators[i].address.network_ordered_value[12] = 127;
                policy.locators[i].address.network_ordered_value[15] = 1;
            }
        };
        if (writer) {
            PRESPsServiceRemoteWriterRO ro{};
            ro.publicationName.name = const_cast<char *>(r.name);
            auto *rw =
                static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
                    cursor, nullptr, &exists, &self, &key, &ro, service_->remoteEndpointRecordEA));
            EXPECT_NE(rw, nullptr);
            rw->partition = partition;
            // A writer record gets unicast locators only, so a multicast count passed for a writer
            // has no effect.
            fill(rw->unicastLocators.policy, r.unicast, 7400);
        } else {
            PRESPsServiceRemoteReaderRO ro{};
            ro.subscriptionName.name = const_cast<char *>(r.name);
            auto *rw =
                static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                    cursor, nullptr, &exists, &self, &key, &ro, service_->remoteEndpointRecordEA));
            EXPECT_NE(rw, nullptr);
            rw->partition = partition;
            fill(rw->unicastLocators.policy, r.unicast, 7410);
            fill(rw->multicastLocators.policy, r.multicast, 7420);
        }
        REDACursor_finish(cursor);
        // The name still points at the test's own string, so the row is remembered for TearDown to
        // clear.
        if (r.name != nullptr) {
            named_.emplace_back(writer, self);
        }
        return self;
    }

    // The defaults describe a live, compatible match without key exchange. Tests fill the members
    // by position, so their order must not change.
    struct MatchState {
        int32_t state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
        int32_t compatible = 1;
        int32_t requiresKeys = 0;
        int32_t receivedKeys = 0;
    };
    void match(const MIGRtpsGuid &session, uint32_t localOid, const REDAWeakReference &remoteRef,
               const MatchState &m) {
        // The low six bits of the object id tell the kind, and they choose the match table: 0x102
        // gives 0x02, a writer, while 0x104 gives 0x04 and goes to the reader table.
        const uint32_t kind = localOid & 0x3Fu;
        const bool writerSide = kind == 0x02 || kind == 0x03 || kind == 0x0C;
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            writerSide ? service_->cursors.writerMatch[0] : service_->cursors.readerMatch[0],
            &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        // The key joins the remote guid with the local object id, so one remote writer can have a
        // row for each local reader it matches.
        const PRESPsServiceMatchingKey key{session, localOid};
        PRESPsServiceMatchingRO ro{};
        ro.remoteEndpoint = remoteRef;
        int exists = 0;
        REDAWeakReference self{};
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &key, &ro, service_->remoteEndpointRecordEA));
        ASSERT_NE(rw, nullptr);
        rw->state = m.state;
        rw->isCompatible = m.compatible;
        rw->requiresRemoteKeyMaterial = m.requiresKeys;
        rw->receivedKeyMaterial = m.receivedKeys;
        REDACursor_finish(cursor);
    }

    // A local writer as far as the snapshot reads it.
    PRESLocalEndpoint localWriter(uint32_t objectId = 0x102) {
        PRESLocalEndpoint e{};
        e.head.entity.guid.objectId = objectId;
        e.head.service = &service_->parent;
        return e;
    }

    struct Result {
        int rc = 0;
        uint32_t length = 0;
        std::string text;
    };
    // The length call, then the text call into a buffer of that length.
    Result snapshot(const PRESLocalEndpoint *e, int compatible, int shortBy = 0) {
        // With a shortBy above zero the text call is told of fewer characters than the length call
        // reported. It must not exceed that length, since the subtraction is unsigned.
        Result r;
        r.rc = PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(nullptr, &r.length, e,
                                                                           compatible, worker_);
        if (r.rc != PRES_RETURN_OK) {
            return r;
        }
        uint32_t limit = r.length - static_cast<uint32_t>(shortBy);
        // One extra zero byte lies beyond the limit passed in, so the text can be read as a string
        // even when the call fills its whole limit.
        std::vector<char> buffer(limit + 1, '\0');
        r.rc = PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(buffer.data(), &limit, e,
                                                                           compatible, worker_);
        r.text = buffer.data();
        return r;
    }

    // The prefix is fixed, so tests tell the remote endpoints apart by object id alone.
    static MIGRtpsGuid guid(uint32_t objectId) {
        return MIGRtpsGuid{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, objectId};
    }
};

TEST_F(DiscoverySnapshot, AReaderWithoutMatchesListsEmpty) {
    PRESLocalEndpoint *e = reader(0x104);
    const Result r = snapshot(e, 1);
    ASSERT_EQ(r.rc, PRES_RETURN_OK);
    // 7 characters for "(Empty)" plus 78 for the separator. The terminating null is not counted.
    EXPECT_EQ(r.length, 85u);
    EXPECT_EQ(r.text, "(Empty)" + kSeparator);
}

TEST_F(DiscoverySnapshot, AWriterWithNothingButItsGuidShowsGuidAndStatus) {
    PRESLocalEndpoint *e = reader(0x104);
    const REDAWeakReference w = remote(true, {guid(0x102)});
    match(guid(0x102), 0x104, w, {});
    const Result r = snapshot(e, 1);
    ASSERT_EQ(r.rc, PRES_RETURN_OK);
    const std::string state =
        PRESPsServiceMatchingEntityState_toString(PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    // 51 is the guid field with its quotes and trailing space, 10 is the status field around its
    // value, and 78 is the separator.
    EXPECT_EQ(r.length, 51 + 10 + state.size() + 78);
    EXPECT_EQ(r.text, "guid=\"0x0A0A0A0A,0x0B0B0B0B,0x0C0C0C0C:0x00000102\" status=\"" + state +
                          "\" " + kSeparator);
    // Listing the incompatible ones instead: none.
    EXPECT_EQ(snapshot(e, 0).text, "(Empty)" + kSeparator);
}

// The second entry is left bare on purpose: a name, partition or locator carried over from the
// first would show up in it. The remote writer 0x202 also matches the other reader, whose own
// snapshot must not list 0x102.
TEST_F(DiscoverySnapshot, EachEntryShowsItsOwnRemoteEndpointsFields) {
    PRESLocalEndpoint *e = reader(0x104);
    PRESLocalEndpoint *other = reader(0x204);
    const REDAWeakReference first = remote(true, {guid(0x102), "Lighthouse", "sea,shore", 2});
    const REDAWeakReference second = remote(true, {guid(0x202)});
    match(guid(0x102), 0x104, first, {});
    match(guid(0x202), 0x104, second, {PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE});
    match(guid(0x202), 0x204, second, {}); // another reader's
    const Result r = snapshot(e, 1);
    ASSERT_EQ(r.rc, PRES_RETURN_OK);
    EXPECT_EQ(r.length, r.text.size());
    // The first separator ends the first entry, and the remainder holds the second together with
    // its own separator.
    const size_t split = r.text.find(kSeparator);
    ASSERT_NE(split, std::string::npos);
    const std::string one = r.text.substr(0, split);
    const std::string two = r.text.substr(split + kSeparator.size());
    EXPECT_NE(one.find("name=\"Lighthouse\" "), std::string::npos) << one;
    EXPECT_NE(one.find("publisher_partitions=\"sea,shore\" "), std::string::npos) << one;
    EXPECT_NE(one.find("unicastLocators=\""), std::string::npos) << one;
    EXPECT_EQ(two.find("name="), std::string::npos) << two;
    EXPECT_EQ(two.find("partitions"), std::string::npos) << two;
    EXPECT_EQ(two.find("unicastLocators"), std::string::npos) << two;
    EXPECT_NE(two.find(":0x00000202\" status=\""), std::string::npos) << two;
    EXPECT_EQ(snapshot(other, 1).text.find(":0x00000102"), std::string::npos);
}

// A peer's name and partitions stay inside their quotes and on their line:
// a quote, a backslash or a control byte in them is written escaped, and a
// long one is escaped whole; the length call counts the same text.
TEST_F(DiscoverySnapshot, APeersNameAndPartitionsStayInsideTheirFields) {
    PRESLocalEndpoint *e = reader(0x104);
    // 201 characters that grow when escaped: the quote becomes two and each control byte four, so
    // the written name has 100 + 2 + 400 = 502.
    const std::string longName = std::string(100, 'n') + "\"" + std::string(100, '\x1b');
    // The name contains a quote followed by what would read as a second status field, and the
    // partition contains a line break. Both would change the shape of the entry if copied as they
    // are.
    const REDAWeakReference w =
        remote(true, {guid(0x102), "a\" status=\"forged\\", "p\n\"guid=\"x"});
    const REDAWeakReference v = remote(true, {guid(0x202), longName.c_str()});
    match(guid(0x102), 0x104, w, {});
    match(guid(0x202), 0x104, v, {});
    const Result r = snapshot(e, 1);
    ASSERT_EQ(r.rc, PRES_RETURN_OK);
    EXPECT_EQ(r.length, r.text.size());
    EXPECT_NE(r.text.find("name=\"a\\\" status=\\\"forged\\\\\" "), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("publisher_partitions=\"p\\n\\\"guid=\\\"x\" "), std::string::npos)
        << r.text;
    // Builds the expected text by hand, so that a name cut short or an escape split in the middle
    // fails the search.
    std::string escaped = std::string(100, 'n') + "\\\"";
    for (int i = 0; i < 100; ++i) {
        escaped += "\\x1b";
    }
    EXPECT_NE(r.text.find("name=\"" + escaped + "\" "), std::string::npos) << r.text;
    // In the escaped form a backslash stands between the equals sign and the quote, so this
    // sequence can appear only if the name was copied raw.
    EXPECT_EQ(r.text.find("status=\"forged"), std::string::npos);
    EXPECT_EQ(r.text.find('\x1b'), std::string::npos);
    // Only the separators break lines.
    size_t lines = 0;
    for (char c : r.text) {
        lines += c == '\n' ? 1 : 0;
    }
    // Two entries with one separator each, and two line breaks per separator. The line break in
    // the partition is written as a backslash and an n, and does not count.
    EXPECT_EQ(lines, 4u) << r.text;
}

TEST_F(DiscoverySnapshot, IncompatibleReadersNameTheKindOfIncompatibility) {
    struct Row {
        int32_t needsKeys, received;
        const char *kind;
    };
    // No keys needed leaves QoS as the cause, keys needed but not received means Security, and
    // keys both needed and received gives Unknown.
    const Row rows[] = {{0, 0, "QoS"}, {1, 0, "Security"}, {1, 1, "Unknown"}};
    const PRESLocalEndpoint w = localWriter();
    std::string expected;
    uint32_t oid = 0x107;
    for (const Row &row : rows) {
        const REDAWeakReference r = remote(false, {guid(oid), nullptr, nullptr, 1, 1});
        match(guid(oid), 0x102, r,
              {PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 0, row.needsKeys, row.received});
        expected += std::string("incompatibility=\"") + row.kind + "\" " + kSeparator;
        // The three incompatible readers get 0x107, 0x207 and 0x307, which leaves 0x407 for the
        // compatible one made after the loop.
        oid += 0x100;
    }
    const REDAWeakReference compatible = remote(false, {guid(oid)});
    match(guid(oid), 0x102, compatible, {});
    const Result r = snapshot(&w, 0);
    ASSERT_EQ(r.rc, PRES_RETURN_OK);
    EXPECT_EQ(r.length, r.text.size());
    // The kinds in table order, each after its locators.
    std::string kinds;
    // Each incompatible reader has one multicast locator field, so every hit marks one entry. The
    // part from its incompatibility field to the end of its separator is collected, which also
    // checks that the locators come first.
    for (size_t at = r.text.find("multicastLocators"); at != std::string::npos;
         at = r.text.find("multicastLocators", at + 1)) {
        kinds += r.text.substr(r.text.find("incompatibility", at),
                               r.text.find(kSeparator, at) + kSeparator.size() -
                                   r.text.find("incompatibility", at));
    }
    EXPECT_EQ(kinds, expected);
    // Here oid is 0x407, so the division gives 4 and the text searched for is ":0x00000407".
    EXPECT_EQ(r.text.find(":0x00000" + std::to_string(oid / 0x100) + "07"), std::string::npos);
}

TEST_F(DiscoverySnapshot, ABufferOneCharacterShortIsOutOfResources) {
    PRESLocalEndpoint *e = reader(0x104);
    match(guid(0x102), 0x104, remote(true, {guid(0x102), "one"}), {});
    match(guid(0x202), 0x104, remote(true, {guid(0x202), "two"}), {});
    const Result whole = snapshot(e, 1);
    ASSERT_EQ(whole.rc, PRES_RETURN_OK);
    // One character short of the full length makes the call fail, yet the buffer keeps what did
    // fit: the whole text without its last character.
    const Result cut = snapshot(e, 1, 1);
    EXPECT_EQ(cut.rc, PRES_RETURN_OUT_OF_RESOURCES);
    EXPECT_EQ(cut.text, whole.text.substr(0, whole.text.size() - 1));
    // The empty listing too.
    PRESLocalEndpoint *quiet = reader(0x204);
    // The limit here is 84 for a text of 85.
    EXPECT_EQ(snapshot(quiet, 1, 1).rc, PRES_RETURN_OUT_OF_RESOURCES);
}

TEST_F(DiscoverySnapshot, AnEndpointThatIsNeitherReaderNorWriterIsRefused) {
    // The ids become 0x101 and 0x1C1. Their low six bits are 0x01 in both, which belongs to
    // neither a reader nor a writer, and the length must stay untouched.
    for (uint32_t kind : {0x01u, 0xC1u}) {
        const PRESLocalEndpoint p = localWriter(0x100u | kind);
        LogCapture log(PRESLog_setBitmaps);
        uint32_t length = 0;
        EXPECT_EQ(PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(nullptr, &length, &p,
                                                                              1, worker_),
                  PRES_RETURN_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(log.count("The type of the local endpoint is unknown"), 1) << log.all();
    }
}

} // namespace

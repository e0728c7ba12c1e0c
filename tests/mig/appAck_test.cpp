// Application acknowledgements and virtual-writer information lists: the
// readers of received bodies, the list forms and the size and flags to send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreterSupport.h"
#include "mig/mig_rtpsAppAck.h"

using namespace migtest;

namespace {

const MIGRtpsGuid kVirtual{1, 2, 3, 0x102};
const MIGRtpsGuid kOtherVirtual{9, 9, 9, 0x102};

Body &guid(Body &b, const MIGRtpsGuid &g) {
    return b.u32be(g.hostId).u32be(g.appId).u32be(g.instanceId).u32be(g.objectId);
}

// One interval: first and last sequence number, flags octet, data.
Body &interval(Body &b, uint32_t first, uint32_t last, uint8_t flag, const Bytes &data,
               std::optional<uint16_t> length = std::nullopt) {
    b.sn(0, first).sn(0, last).u8(0).u8(flag).u16(
        length.value_or(static_cast<uint16_t>(data.size())));
    b.raw(data).zeros((4 - data.size() % 4) % 4);
    return b;
}

// An entry: GUID, interval count, octets (computed), intervals, epoch.
Bytes entry(const MIGRtpsGuid &g, uint16_t count, const Bytes &intervals, uint32_t epoch,
            std::optional<uint16_t> octets = std::nullopt, bool little = true) {
    Body b(little);
    guid(b, g).u16(count).u16(octets.value_or(static_cast<uint16_t>(intervals.size() + 4)));
    b.raw(intervals).u32(epoch);
    return b.bytes();
}

Bytes appAckBody(uint32_t count, std::initializer_list<Bytes> entries, bool little = true) {
    Body b(little);
    b.u32(count);
    for (const Bytes &e : entries) {
        b.raw(e);
    }
    return b.bytes();
}

struct Interval {
    uint32_t first;
    uint32_t last;
    int32_t count;
    std::string data;
};

std::vector<Interval> intervalsOf(MIGRtpsAppAckPerVirtualWriter *e) {
    std::vector<Interval> out;
    for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e, nullptr);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e, nullptr)) {
        out.push_back({i->firstSn.low, i->lastSn.low, i->userDataValid,
                       i->userData != nullptr ? std::string(i->userData, i->userDataLength) : ""});
    }
    return out;
}

// The same acknowledgement in either byte order reads to the same entries
// and intervals.
TEST(RtpsAppAck, BothByteOrdersReadTheSame) {
    std::string seen[2];
    for (bool little : {true, false}) {
        Body one(little);
        interval(one, 0x00010203, 0x00010205, 0, {'a', 'b', 'c', 'd', 'e'});
        interval(one, 0x00010207, 0x00010207, 0x01, {});
        Body other(little);
        interval(other, 0x00000120, 0x00000121, 0, {'q'});
        const Bytes body =
            appAckBody(2,
                       {entry(kVirtual, 2, one.bytes(), 0x01020304, std::nullopt, little),
                        entry(kOtherVirtual, 1, other.bytes(), 0x00000078, std::nullopt, little)},
                       little);
        MIGRtpsAppAck ack{};
        const char *cursor = reinterpret_cast<const char *>(body.data());
        ASSERT_NE(MIGRtpsAppAck_setFromBuffer(&ack, &cursor, static_cast<int32_t>(body.size()),
                                              little ? MIG_RTPS_FLAG_E : 0),
                  nullptr);
        std::string &out = seen[little ? 0 : 1];
        out = "writers " + std::to_string(ack.virtualWriterCount);
        for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
             e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(&ack)) {
            out += " | " + std::to_string(e->virtualWriterGuid.hostId) + " epoch " +
                   std::to_string(e->epoch) + " intervals " + std::to_string(e->intervalCount);
            for (const Interval &i : intervalsOf(e)) {
                out += " [" + std::to_string(i.first) + "," + std::to_string(i.last) + " " +
                       std::to_string(i.count) + " " + i.data + "]";
            }
        }
    }
    EXPECT_NE(seen[0].find("epoch 16909060 intervals 2 [66051,66053 1 abcde]"), std::string::npos)
        << seen[0];
    EXPECT_EQ(seen[1], seen[0]);
}

TEST(RtpsAppAck, ReadsEntriesAndIntervals) {
    Body one;
    interval(one, 1, 5, 0, {'a', 'b', 'c', 'd', 'e'}); // 5 octets of data take 8
    interval(one, 7, 7, 0x01, {});                     // zero count, no data
    interval(one, 9, 12, 0, {});
    Body zeroWithData;
    interval(zeroWithData, 20, 21, 0x01, {'x', 'y', 'z'}); // zero count skips its data
    interval(zeroWithData, 30, 31, 0, {'q'});
    const Bytes body = appAckBody(2, {entry(kVirtual, 3, one.bytes(), 77),
                                      entry(kOtherVirtual, 2, zeroWithData.bytes(), 78)});
    MIGRtpsAppAck ack{};
    const char *cursor = reinterpret_cast<const char *>(body.data());
    const char *afterCount = MIGRtpsAppAck_setFromBuffer(
        &ack, &cursor, static_cast<int32_t>(body.size()), MIG_RTPS_FLAG_E);
    EXPECT_EQ(afterCount, reinterpret_cast<const char *>(body.data()) + 4);
    EXPECT_EQ(cursor, reinterpret_cast<const char *>(body.data() + body.size()));
    EXPECT_EQ(ack.isAppAck, 1);

    MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&e->virtualWriterGuid, &kVirtual), 0);
    EXPECT_EQ(e->epoch, 77u);
    const std::vector<Interval> first = intervalsOf(e);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].first, 1u);
    EXPECT_EQ(first[0].last, 5u);
    EXPECT_EQ(first[0].count, 1);
    EXPECT_EQ(first[0].data, "abcde");
    EXPECT_EQ(first[1].count, 0);
    EXPECT_EQ(first[1].data, "");
    EXPECT_EQ(first[2].first, 9u);

    e = MIGRtpsAppAck_getNextVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->epoch, 78u);
    const std::vector<Interval> second = intervalsOf(e);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].count, 0);
    EXPECT_EQ(second[0].data, "");
    EXPECT_EQ(second[1].first, 30u); // read from after the skipped data
    EXPECT_EQ(second[1].data, "q");
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&ack), nullptr);

    // Iterating again starts over.
    e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->epoch, 77u);
}

TEST(RtpsAppAck, MalformedBodies) {
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    Body one;
    interval(one, 1, 2, 0, {});
    struct Row {
        const char *name;
        Bytes body;
        int entries; // readable before NULL
    };
    Body shortData;
    interval(shortData, 1, 2, 0, {}, 200); // data length past the entry
    const Row rows[] = {
        {"count 2, one entry", appAckBody(2, {entry(kVirtual, 1, one.bytes(), 1)}), 1},
        {"octets 12", appAckBody(1, {entry(kVirtual, 1, one.bytes(), 1, 12)}), 0},
        {"octets past the body", appAckBody(1, {entry(kVirtual, 1, one.bytes(), 1, 200)}), 0},
        {"no epoch",
         [&] {
             Bytes b = appAckBody(1, {entry(kVirtual, 1, one.bytes(), 1)});
             b.resize(b.size() - 4);
             return b;
         }(),
         0},
        {"huge count", appAckBody(0xFFFFFFFF, {}), 0},
        {"three octets", Bytes{1, 0, 0}, 0},
    };
    for (const Row &row : rows) {
        MIGRtpsAppAck ack{};
        const char *cursor = reinterpret_cast<const char *>(row.body.data());
        MIGRtpsAppAck_setFromBuffer(&ack, &cursor, static_cast<int32_t>(row.body.size()),
                                    MIG_RTPS_FLAG_E);
        int read = 0;
        for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
             e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(&ack)) {
            ++read;
        }
        EXPECT_EQ(read, row.entries) << row.name;
    }
    EXPECT_GE(log.count("!invalid APP_ACK message"), 4) << log.all();

    // An interval whose data reaches past the entry ends the intervals.
    const Bytes body = appAckBody(1, {entry(kVirtual, 2, shortData.bytes(), 1)});
    MIGRtpsAppAck ack{};
    const char *cursor = reinterpret_cast<const char *>(body.data());
    MIGRtpsAppAck_setFromBuffer(&ack, &cursor, static_cast<int32_t>(body.size()), MIG_RTPS_FLAG_E);
    MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(intervalsOf(e).empty());
}

TEST(RtpsAppAck, ConfirmationsAreGuidAndEpoch) {
    Body b(false);
    b.u32(2);
    guid(b, kVirtual).u32(5);
    guid(b, kOtherVirtual).u32(6);
    MIGRtpsAppAck ack{};
    const char *cursor = reinterpret_cast<const char *>(b.bytes().data());
    MIGRtpsAppAck_setConfFromBuffer(&ack, &cursor, static_cast<int32_t>(b.bytes().size()), 0);
    EXPECT_EQ(ack.isAppAck, 0);
    MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->epoch, 5u);
    EXPECT_TRUE(intervalsOf(e).empty());
    e = MIGRtpsAppAck_getNextVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->epoch, 6u);
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&e->virtualWriterGuid, &kOtherVirtual), 0);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&ack), nullptr);
}

TEST(RtpsAppAck, ListForm) {
    REDAInlineList list = REDA_INLINE_LIST_EMPTY;
    MIGRtpsAppAck ack{};
    MIGRtpsAppAck_setFromList(&ack, &list);
    REDASequenceNumberInterval single{};
    single.firstSn = {0, 4};
    single.lastSn = {0, 4};
    MIGRtpsAppAckPerVirtualWriter a{};
    MIGRtpsAppAckPerVirtualWriter b{};
    MIGRtpsAppAckPerVirtualWriter_initialize(&a, &kVirtual, nullptr, &single, 3);
    MIGRtpsAppAckPerVirtualWriter_initialize(&b, &kOtherVirtual, nullptr, nullptr, 4);
    MIGRtpsAppAck_assertVirtualWriter(&ack, &a);
    MIGRtpsAppAck_assertVirtualWriter(&ack, &a); // already in: not twice
    MIGRtpsAppAck_assertVirtualWriter(&ack, &b);
    EXPECT_EQ(list.size, 2);
    EXPECT_EQ(MIGRtpsAppAck_getFirstVirtualWriter(&ack), &a);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&ack), &b);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&ack), nullptr);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getFirstInterval(&a, nullptr), &single);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getNextInterval(&a, nullptr), nullptr);
    MIGRtpsAppAckPerVirtualWriter_removeFromParent(&a);
    MIGRtpsAppAckPerVirtualWriter_removeFromParent(&a);
    EXPECT_EQ(list.size, 1);
    MIGRtpsAppAckPerVirtualWriter_assertToParent(&a);
    EXPECT_EQ(list.size, 2);
}

// ---- virtual-writer information ----

struct VirtualWriter {
    MIGRtpsGuid guid;
    uint32_t lastAvailableVirtual;
};

TEST(RtpsWriterInfo, ReadsEveryLayout) {
    const MIGRtpsGuid writer{4, 4, 4, 0x202};
    struct Row {
        const char *name;
        unsigned char flags;
        Bytes body;
        std::vector<std::pair<uint32_t, std::vector<VirtualWriter>>> expected;
    };
    const auto sns = [](Body &b, uint32_t lastAvailableVirtual) -> Body & {
        return b.sn(0, 1).sn(0, lastAvailableVirtual).sn(0, 3).sn(0, 4);
    };
    Body shared;
    guid(shared, kVirtual).u32(2);
    sns(shared, 10);
    sns(shared, 11);
    Body perGuid;
    perGuid.u32(1);
    sns(guid(perGuid, kOtherVirtual), 12);
    Body writers;
    writers.u32(2).u32be(0x302).u32(2);
    sns(guid(writers, kVirtual), 13);
    sns(guid(writers, kOtherVirtual), 14);
    writers.u32be(0x402).u32(1);
    sns(guid(writers, kVirtual), 15);
    Body bare;
    bare.u32(2).u32be(0x302).u32be(0x402);
    const Row rows[] = {
        {"shared guid",
         MIG_RTPS_FLAG_E,
         shared.bytes(),
         {{0x202, {{kVirtual, 10}, {kVirtual, 11}}}}},
        {"guid per virtual writer",
         MIG_RTPS_FLAG_E | 0x02,
         perGuid.bytes(),
         {{0x202, {{kOtherVirtual, 12}}}}},
        {"writer ids",
         MIG_RTPS_FLAG_E | 0x02 | 0x04,
         writers.bytes(),
         {{0x302, {{kVirtual, 13}, {kOtherVirtual, 14}}}, {0x402, {{kVirtual, 15}}}}},
        {"no virtual lists",
         MIG_RTPS_FLAG_E | 0x04 | 0x08,
         bare.bytes(),
         {{0x302, {}}, {0x402, {}}}},
        {"one writer, nothing else", MIG_RTPS_FLAG_E | 0x08, {}, {{0x202, {}}}},
    };
    for (const Row &row : rows) {
        MIGRtpsWriterInfoList list{};
        ASSERT_EQ(MIGRtpsWriterInfoList_initFromBuffer(
                      &list, reinterpret_cast<const char *>(row.body.data()),
                      static_cast<int32_t>(row.body.size()), row.flags, &writer),
                  1);
        size_t w = 0;
        for (MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
             info != nullptr; info = MIGRtpsWriterInfoList_getNextWriterInfo(&list), ++w) {
            ASSERT_LT(w, row.expected.size()) << row.name;
            EXPECT_EQ(info->writerGuid.objectId, row.expected[w].first) << row.name;
            EXPECT_EQ(MIGRtpsWriterInfo_checkWriterId(info), 1) << row.name;
            size_t v = 0;
            for (MIGRtpsVirtualWriterInfo *vw = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
                 vw != nullptr; vw = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info), ++v) {
                ASSERT_LT(v, row.expected[w].second.size()) << row.name;
                const VirtualWriter &want = row.expected[w].second[v];
                EXPECT_EQ(MIGRtpsGuid_compareFunction(&vw->virtualWriterGuid, &want.guid), 0)
                    << row.name;
                EXPECT_EQ(vw->lastAvailableVirtualSn.low, want.lastAvailableVirtual) << row.name;
                EXPECT_EQ(vw->lastAvailableRtpsSn.low, 4u) << row.name;
            }
            EXPECT_EQ(v, row.expected[w].second.size()) << row.name;
        }
        EXPECT_EQ(w, row.expected.size()) << row.name;
    }

    // Skipping unread virtual writers, and the largest last available number.
    MIGRtpsWriterInfoList list{};
    MIGRtpsWriterInfoList_initFromBuffer(
        &list, reinterpret_cast<const char *>(writers.bytes().data()),
        static_cast<int32_t>(writers.bytes().size()), MIG_RTPS_FLAG_E | 0x06, &writer);
    MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
    MIGRtpsWriterInfo *second = MIGRtpsWriterInfoList_getNextWriterInfo(&list);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->writerGuid.objectId, 0x402u);
    REDASequenceNumber sn{};
    ASSERT_EQ(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&list, &sn, &kVirtual), 1);
    EXPECT_EQ(sn.low, 15u);
    EXPECT_EQ(list.current.writerGuid.objectId, 0x402u); // the iteration is put back
    const MIGRtpsGuid absent{7, 7, 7, 7};
    ASSERT_EQ(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&list, &sn, &absent), 1);
    EXPECT_EQ(sn.high, -1);
    EXPECT_EQ(sn.low, 0xFFFFFFFFu);
}

TEST(RtpsWriterInfo, TruncatedBodiesAndMisuse) {
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    const MIGRtpsGuid writer{4, 4, 4, 0x202};
    Body b;
    b.u32(2).u32be(0x302).u32(0x40000000); // a count of virtual writers far past the body
    MIGRtpsWriterInfoList list{};
    MIGRtpsWriterInfoList_initFromBuffer(&list, reinterpret_cast<const char *>(b.bytes().data()),
                                         static_cast<int32_t>(b.bytes().size()),
                                         MIG_RTPS_FLAG_E | 0x06, &writer);
    EXPECT_EQ(MIGRtpsWriterInfoList_getNextWriterInfo(&list), nullptr);
    EXPECT_TRUE(log.contains("Call MIGRtpsWriterInfoList_getFirstWriterInfo first"));
    MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(MIGRtpsWriterInfo_getNextVirtualWriterInfo(info), nullptr);
    EXPECT_TRUE(log.contains("then MIGRtpsWriterInfo_getFirstVirtualWriterInfo first."));
    EXPECT_EQ(MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info), nullptr);
    EXPECT_TRUE(log.contains("error occurred getting Virtual Writer's GUID"));
    EXPECT_EQ(MIGRtpsWriterInfoList_getNextWriterInfo(&list), nullptr);
    EXPECT_EQ(MIGRtpsWriterInfoList_getWriterInfoListSize(&list), -1);
    EXPECT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&list, info), 0);
    EXPECT_TRUE(log.contains("not supported for serialized list"));

    Body noCount;
    noCount.u16(1);
    MIGRtpsWriterInfoList_initFromBuffer(&list,
                                         reinterpret_cast<const char *>(noCount.bytes().data()), 2,
                                         MIG_RTPS_FLAG_E | 0x06, &writer);
    EXPECT_EQ(MIGRtpsWriterInfoList_getFirstWriterInfo(&list), nullptr);
    EXPECT_TRUE(log.contains("error occurred getting WriterList's numWriters"));
    REDASequenceNumber sn{};
    EXPECT_EQ(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&list, &sn, &kVirtual), 0);
    EXPECT_TRUE(log.contains("expected at least one writer info in virtual HB"));
}

TEST(RtpsWriterInfo, SizeAndFlagsOfLists) {
    struct Row {
        const char *name;
        std::vector<std::vector<MIGRtpsGuid>> writers;
        int32_t size;
        unsigned char flags;
    };
    const MIGRtpsGuid zero = MIG_RTPS_GUID_UNKNOWN;
    const Row rows[] = {
        {"no writer", {}, 0, 0x08},
        {"one writer, no virtual writers", {{}}, 0, 0x08},
        {"three writers, no virtual writers", {{}, {}, {}}, 16, 0x0C},
        {"one shared guid", {{kVirtual, kVirtual}}, 32 * 2 + 4 + 16, 0x00},
        {"two guids", {{kVirtual, kOtherVirtual}}, 48 * 2 + 4, 0x02},
        {"two writers, two guids", {{kVirtual}, {kOtherVirtual}}, 48 * 2 + 2 * 8 + 4, 0x06},
        {"a zero guid first is not yet seen", {{zero, kVirtual}}, 32 * 2 + 4 + 16, 0x00},
    };
    for (const Row &row : rows) {
        REDAInlineList inlineList = REDA_INLINE_LIST_EMPTY;
        MIGRtpsWriterInfoList list{};
        MIGRtpsWriterInfoList_initFromInlineList(&list, &inlineList);
        std::deque<MIGRtpsWriterInfo> infos(row.writers.size());
        std::deque<MIGRtpsVirtualWriterInfo> vws;
        for (size_t i = 0; i < row.writers.size(); ++i) {
            for (const MIGRtpsGuid &g : row.writers[i]) {
                vws.emplace_back();
                vws.back().virtualWriterGuid = g;
                REDAInlineList_addNodeToBackEA(&infos[i].virtualWriters, &vws.back().node);
            }
            ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&list, &infos[i]), 1);
            ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&list, &infos[i]), 1);
        }
        EXPECT_EQ(MIGRtpsWriterInfoList_getWriterInfoListSize(&list),
                  static_cast<int32_t>(row.writers.size()));
        unsigned char flags = 0x01 | 0x06; // E is kept, 0x02 and 0x04 are recomputed
        EXPECT_EQ(MIGRtpsWriterInfoList_getSerializedSizeAndFlags(&list, &flags), row.size)
            << row.name;
        EXPECT_EQ(flags, 0x01 | row.flags) << row.name;
        if (!row.writers.empty()) {
            // The list form walks the same entries.
            MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
            EXPECT_EQ(info, &infos[0]);
            EXPECT_EQ(MIGRtpsWriterInfo_getVirtualWriterInfoListSize(info),
                      static_cast<int32_t>(row.writers[0].size()));
        }
        EXPECT_EQ(MIGRtpsWriterInfoList_removeAllWriterInfo(&list), 1);
        EXPECT_EQ(inlineList.size, 0);
    }
}

} // namespace

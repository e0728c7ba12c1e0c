// The message generator: the generator object and its contexts, the
// information and control submessages read back by the interpreter, the
// INFO_DST and INFO_TS rules, flush and retry, the gather-buffer limits and
// the security property's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "generatorSupport.h"
#include "mig/mig_generator.h"
#include "mig/mig_log.h"
#include "mig/mig_rtpsAppAck.h"
#include "reda/reda_intervalList.h"

using namespace migtest;

namespace {

constexpr REDASequenceNumber generatorSn(uint32_t low) {
    return REDASequenceNumber{0, low};
}

MIGRtpsBitmap bitmap(uint32_t base, int32_t bits, uint32_t word0 = 0x80000000u) {
    MIGRtpsBitmap b{};
    b.base = generatorSn(base);
    b.numBits = bits;
    for (uint32_t &w : b.bits) {
        w = word0;
    }
    return b;
}

// A submessage body read back through a little-endian reader.
pavo::ByteReader bodyOf(const Call &call, bool little = true) {
    return pavo::ByteReader(call.body.data(), call.body.size(),
                            little ? pavo::ByteOrder::Little : pavo::ByteOrder::Big);
}

} // namespace

TEST_F(GeneratorTest, EveryControlSubmessageReachesItsListener) {
    makeGenerator();
    listen(kRemote, kWriter, kReader, 1); // writer submessages
    listen(kRemote, kReader, kWriter, 2); // reader submessages
    struct Case {
        const char *name;
        uint8_t id;
        int tag;
        int32_t length;
        std::function<int()> add;
        std::function<void(pavo::ByteReader &)> check;
    };
    const MIGRtpsBitmap set = bitmap(5, 40, 0xA0000000u);
    const REDASequenceNumber first = generatorSn(1), last = generatorSn(9), third = generatorSn(11),
                             fourth = generatorSn(19);
    REDAWorker *w = env_.worker();
    const std::vector<Case> cases = {
        {"HEARTBEAT", MIG_RTPS_HEARTBEAT, 1, 32,
         [&] {
             return MIGGenerator_addHeartbeat(generator_, MIG_RTPS_FLAG_FINAL, &kReaderGuid,
                                              kWriter, nullptr, &first, &last, nullptr, nullptr, 7,
                                              1, w);
         },
         [](pavo::ByteReader &r) {
             EXPECT_EQ(r.readU32(), 0u);
             EXPECT_EQ(r.readU32(), 1u);
             EXPECT_EQ(r.readU32(), 0u);
             EXPECT_EQ(r.readU32(), 9u);
             EXPECT_EQ(r.readU32(), 7u);
         }},
        {"HEARTBEAT_BATCH", MIG_RTPS_HEARTBEAT_BATCH, 1, 48,
         [&] {
             return MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &first,
                                              &last, &third, &fourth, 8, 2, w);
         },
         [](pavo::ByteReader &r) {
             r.skip(24);
             EXPECT_EQ(r.readU32(), 0u);
             EXPECT_EQ(r.readU32(), 19u);
             EXPECT_EQ(r.readU32(), 8u);
         }},
        {"HEARTBEAT_SESSION", MIG_RTPS_HEARTBEAT_SESSION, 1, 48,
         [&] {
             return MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &first,
                                              &last, &third, &fourth, 9, 3, w);
         },
         nullptr},
        {"GAP", MIG_RTPS_GAP, 1, 32 + 8,
         [&] {
             return MIGGenerator_addGap(generator_, nullptr, 0, &kReaderGuid, kWriter, nullptr,
                                        &third, &set, w);
         },
         [](pavo::ByteReader &r) {
             r.skip(4);
             EXPECT_EQ(r.readU32(), 11u);
             r.skip(4);
             EXPECT_EQ(r.readU32(), 5u);
             EXPECT_EQ(r.readU32(), 40u);
             EXPECT_EQ(r.readU32(), 0xA0000000u);
         }},
        {"ACKNACK", MIG_RTPS_ACK, 2, 28 + 8,
         [&] {
             return MIGGenerator_addAck(generator_, nullptr, MIG_RTPS_FLAG_FINAL, kReader,
                                        &kWriterGuid, nullptr, &set, 3, 1, w);
         },
         [](pavo::ByteReader &r) {
             r.skip(4);
             EXPECT_EQ(r.readU32(), 5u);
             EXPECT_EQ(r.readU32(), 40u);
             r.skip(8);
             EXPECT_EQ(r.readU32(), 3u);
         }},
        {"ACK_BATCH", MIG_RTPS_ACK_BATCH, 2, 28 + 8,
         [&] {
             return MIGGenerator_addAck(generator_, nullptr, 0, kReader, &kWriterGuid, nullptr,
                                        &set, 4, 2, w);
         },
         nullptr},
        {"ACK_SESSION", MIG_RTPS_ACK_SESSION, 2, 28 + 8,
         [&] {
             return MIGGenerator_addAck(generator_, nullptr, 0, kReader, &kWriterGuid, nullptr,
                                        &set, 5, 3, w);
         },
         nullptr},
        {"NACK_FRAG", MIG_RTPS_NACK_FRAG, 2, 32 + 8,
         [&] {
             int32_t size = 0;
             const MIGRtpsBitmap frags = bitmap(3, 33, 0xC0000000u);
             return MIGGenerator_addNackFrag(generator_, &size, 0, kReader, &kWriterGuid, nullptr,
                                             &last, &frags, 6, w);
         },
         [](pavo::ByteReader &r) {
             r.skip(4);
             EXPECT_EQ(r.readU32(), 9u);
             EXPECT_EQ(r.readU32(), 3u);
             EXPECT_EQ(r.readU32(), 33u);
             EXPECT_EQ(r.readU32(), 0xC0000000u);
             EXPECT_EQ(r.readU32(), 0xC0000000u);
             EXPECT_EQ(r.readU32(), 6u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        sender_.messages.clear();
        ASSERT_TRUE(begin());
        ASSERT_EQ(c.add(), 1);
        ASSERT_TRUE(finish());
        ASSERT_EQ(sender_.messages.size(), 1u);
        parse(sender_.messages[0]);
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].submessageId, c.id);
        EXPECT_EQ(calls_[0].tag, c.tag);
        EXPECT_EQ(calls_[0].length, c.length);
        EXPECT_EQ(calls_[0].flags & MIG_RTPS_FLAG_E, MIG_RTPS_FLAG_E);
        EXPECT_EQ(calls_[0].readerId, kReader);
        EXPECT_EQ(calls_[0].writerId, kWriter);
        // INFO_DST for the local participant, then the submessage.
        EXPECT_EQ(ids(sender_.messages[0]), (std::vector<uint8_t>{MIG_RTPS_INFO_DST, c.id}));
        if (c.check) {
            pavo::ByteReader r = bodyOf(calls_[0]);
            c.check(r);
            EXPECT_TRUE(r.ok());
        }
    }
    EXPECT_EQ(stat().badSubmessage, 0u);
}

TEST_F(GeneratorTest, AppAckListsAndWriterInfoListsReadBackAsWritten) {
    makeGenerator();
    listen(kRemote, kReader, kWriter, 2);
    listen(kRemote, kWriter, kReader, 1);
    // APP_ACK in list form: two virtual writers, three intervals, one with data.
    REDAInlineList list = REDA_INLINE_LIST_EMPTY;
    MIGRtpsAppAck appAck{};
    MIGRtpsAppAck_setFromList(&appAck, &list);
    char data[3] = {'a', 'b', 'c'};
    REDASequenceNumberInterval one{}, two{};
    one.firstSn = generatorSn(1);
    one.lastSn = generatorSn(4);
    one.userDataValid = 0; // a zero count
    two.firstSn = generatorSn(7);
    two.lastSn = generatorSn(8);
    two.userData = data;
    two.userDataLength = 3;
    two.userDataValid = 1;
    MIGRtpsAppAckPerVirtualWriter a{}, b{};
    const MIGRtpsGuid va{1, 2, 3, 4}, vb{5, 6, 7, 8};
    MIGRtpsAppAckPerVirtualWriter_initialize(&a, &va, nullptr, &one, 10);
    MIGRtpsAppAckPerVirtualWriter_initialize(&b, &vb, nullptr, &two, 11);
    MIGRtpsAppAck_assertVirtualWriter(&appAck, &a);
    MIGRtpsAppAck_assertVirtualWriter(&appAck, &b);
    ASSERT_TRUE(begin());
    ASSERT_EQ(MIGGenerator_addAppAck(generator_, 0, kReader, &kWriterGuid, nullptr, &appAck,
                                     env_.worker()),
              1);
    ASSERT_EQ(MIGGenerator_addAppAckConf(generator_, 0, &kReaderGuid, kWriter, nullptr, &appAck,
                                         env_.worker()),
              1);
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 1u);
    parse(sender_.messages[0]);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_APP_ACK});
    EXPECT_EQ(calls_[0].length, 16 + 24 * 2 + 20 + 24);
    EXPECT_EQ(calls_[1].submessageId, uint32_t{MIG_RTPS_APP_ACK_CONF});
    EXPECT_EQ(calls_[1].length, 16 + 20 * 2);
    {
        // The body parses back with the reader of the received form.
        MIGRtpsAppAck in{};
        const char *cursor = reinterpret_cast<const char *>(calls_[0].body.data());
        ASSERT_NE(MIGRtpsAppAck_setFromBuffer(
                      &in, &cursor, static_cast<int32_t>(calls_[0].body.size()), MIG_RTPS_FLAG_E),
                  nullptr);
        EXPECT_EQ(in.virtualWriterCount, 2);
        MIGRtpsAppAckPerVirtualWriter *vw = MIGRtpsAppAck_getFirstVirtualWriter(&in);
        ASSERT_NE(vw, nullptr);
        EXPECT_EQ(vw->epoch, 10u);
        REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(vw, nullptr);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->lastSn.low, 4u);
        EXPECT_EQ(i->userDataValid, 0);
        vw = MIGRtpsAppAck_getNextVirtualWriter(&in);
        ASSERT_NE(vw, nullptr);
        EXPECT_EQ(vw->virtualWriterGuid.objectId, 8u);
        EXPECT_EQ(vw->epoch, 11u);
        i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(vw, nullptr);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->lastSn.low, 8u);
        EXPECT_EQ(i->userDataValid, 1);
        ASSERT_EQ(i->userDataLength, 3);
        EXPECT_EQ(std::string(i->userData, 3), "abc");
        EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&in), nullptr);
    }

    // HEARTBEAT_VIRTUAL from a two-writer list.
    calls_.clear();
    sender_.messages.clear();
    REDAInlineList writers = REDA_INLINE_LIST_EMPTY;
    MIGRtpsWriterInfoList infoList{};
    ASSERT_EQ(MIGRtpsWriterInfoList_initFromInlineList(&infoList, &writers), 1);
    MIGRtpsWriterInfo w1{}, w2{};
    w1.writerGuid = MIGRtpsGuid{0, 0, 0, 0x102};
    w2.writerGuid = MIGRtpsGuid{0, 0, 0, 0x202};
    MIGRtpsVirtualWriterInfo v1{};
    v1.virtualWriterGuid = va;
    v1.lastAvailableRtpsSn = generatorSn(42);
    REDAInlineList_addNodeToBackEA(&w1.virtualWriters, &v1.node);
    ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&infoList, &w1), 1);
    ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&infoList, &w2), 1);
    ASSERT_TRUE(begin());
    ASSERT_EQ(MIGGenerator_addHeartbeatVirtual(generator_, 0, &kReaderGuid, kWriter, nullptr,
                                               &infoList, 5, env_.worker()),
              1);
    ASSERT_TRUE(finish());
    parse(sender_.messages.at(0));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_HEARTBEAT_VIRTUAL});
    MIGRtpsWriterInfoList read{};
    const MIGRtpsGuid writerGuid{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriter};
    ASSERT_EQ(MIGRtpsWriterInfoList_initFromBuffer(
                  &read, reinterpret_cast<const char *>(calls_[0].body.data()),
                  static_cast<int32_t>(calls_[0].body.size()) - 4, calls_[0].flags, &writerGuid),
              1);
    MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(&read);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->writerGuid.objectId, 0x102u);
    MIGRtpsVirtualWriterInfo *vinfo = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
    ASSERT_NE(vinfo, nullptr);
    EXPECT_EQ(vinfo->virtualWriterGuid.objectId, 4u);
    EXPECT_EQ(vinfo->lastAvailableRtpsSn.low, 42u);
    info = MIGRtpsWriterInfoList_getNextWriterInfo(&read);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->writerGuid.objectId, 0x202u);
    EXPECT_EQ(MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info), nullptr);

    // APP_ACK_CONF without any virtual writer is refused.
    MIGRtpsAppAck empty{};
    REDAInlineList none = REDA_INLINE_LIST_EMPTY;
    MIGRtpsAppAck_setFromList(&empty, &none);
    ASSERT_TRUE(begin());
    EXPECT_EQ(MIGGenerator_addAppAckConf(generator_, 0, &kReaderGuid, kWriter, nullptr, &empty,
                                         env_.worker()),
              0);
}

TEST_F(GeneratorTest, InformationSubmessagesSetTheReceiverState) {
    makeGenerator();
    listen(kRemote, kWriter, kReader, 1);
    listen(MIGRtpsGuidPrefix{7, 8, 9}, kWriter, kReader, 2);
    ASSERT_TRUE(begin());
    MIGGeneratorContext *c = context();
    int failureKind = 0;
    const unsigned char address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3};
    const unsigned char group[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 0, 1};
    const unsigned char v6[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    const uint32_t source[3] = {7, 8, 9};
    const REDASequenceNumber s1 = generatorSn(1);
    ASSERT_EQ(MIGGeneratorContext_addInfoSource(c, &failureKind, 0, address, 0x0205, 0x0101, source,
                                                0, env_.worker()),
              1);
    // The same source again writes nothing.
    const int32_t before = c->messageSize;
    ASSERT_EQ(MIGGeneratorContext_addInfoSource(c, &failureKind, 0, address, 0x0205, 0x0101, source,
                                                0, env_.worker()),
              1);
    EXPECT_EQ(c->messageSize, before);
    ASSERT_EQ(MIGGeneratorContext_addInfoReply(c, &failureKind, MIG_RTPS_INFO_REPLY_FLAG_M, address,
                                               7411, group, 7400, 0, env_.worker()),
              1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s1,
                                        nullptr, nullptr, 1, 1, env_.worker()),
              1);
    // An IPv6 reply locator goes as INFO_REPLY with its whole length.
    ASSERT_EQ(MIGGeneratorContext_addInfoReply(c, &failureKind, 0, v6, 9000, nullptr, 0, 0,
                                               env_.worker()),
              1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s1,
                                        nullptr, nullptr, 2, 1, env_.worker()),
              1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(ids(sender_.messages.at(0)),
              (std::vector<uint8_t>{MIG_RTPS_INFO_SRC, MIG_RTPS_INFO_REPLY_IP4, MIG_RTPS_INFO_DST,
                                    MIG_RTPS_HEARTBEAT, MIG_RTPS_INFO_REPLY, MIG_RTPS_HEARTBEAT}));
    parse(sender_.messages[0]);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].tag, 2); // from the source INFO_SRC named
    EXPECT_EQ(calls_[0].source.instanceId, 9u);
    EXPECT_EQ(std::memcmp(calls_[0].unicast.address, address, 16), 0);
    EXPECT_EQ(calls_[0].unicast.port, 7411u);
    EXPECT_EQ(std::memcmp(calls_[0].multicast.address, group, 16), 0);
    EXPECT_EQ(calls_[0].multicast.port, 7400u);
    EXPECT_EQ(std::memcmp(calls_[1].unicast.address, v6, 16), 0);
    EXPECT_EQ(calls_[1].unicast.port, 9000u);
    EXPECT_EQ(stat().badSubmessage, 0u);
}

TEST_F(GeneratorTest, InfoDestinationOnlyWhenThePrefixChanges) {
    makeGenerator();
    const REDASequenceNumber s1 = generatorSn(1);
    const MIGRtpsGuid other{1, 2, 3, kReader};
    const MIGRtpsGuid all{0, 0, 0, 0};
    const auto hb = [&](const MIGRtpsGuid *reader) {
        ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, reader, kWriter, nullptr, &s1, &s1,
                                            nullptr, nullptr, 1, 1, env_.worker()),
                  1);
    };
    const uint8_t D = MIG_RTPS_INFO_DST, H = MIG_RTPS_HEARTBEAT;
    ASSERT_TRUE(begin());
    hb(&all); // all readers: no INFO_DST
    hb(&kReaderGuid);
    hb(&kReaderGuid);
    hb(&other);
    hb(&kReaderGuid);
    hb(&all); // back to all readers: an INFO_DST of zeros
    ASSERT_TRUE(finish());
    hb(&kReaderGuid); // after a flush the first add writes it again
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 2u);
    EXPECT_EQ(ids(sender_.messages[0]), (std::vector<uint8_t>{H, D, H, H, D, H, D, H, D, H}));
    EXPECT_EQ(ids(sender_.messages[1]), (std::vector<uint8_t>{D, H}));
    const Bytes &m = sender_.messages[0];
    EXPECT_EQ(Bytes(m.end() - 32 - 12, m.end() - 32), Bytes(12, 0));

    // INFO_TS: shared by equal times, invalidated once when a sample has none.
    MIGGeneratorContext *c = context();
    int fk = 0;
    const MOXNtpTime t{100, 5};
    EXPECT_EQ(MIGGeneratorContext_needInfoTimestamp(c, MIG_RTPS_INFO_TS_FLAG_I, nullptr), 0);
    EXPECT_EQ(MIGGeneratorContext_needInfoTimestamp(c, 0, &t), 1);
    ASSERT_EQ(MIGGeneratorContext_addInfoTimestamp(c, nullptr, &fk, 0, &t, 0, env_.worker()), 1);
    EXPECT_EQ(MIGGeneratorContext_needInfoTimestamp(c, 0, &t), 0);
    EXPECT_EQ(MIGGeneratorContext_needInfoTimestamp(c, MIG_RTPS_INFO_TS_FLAG_I, nullptr), 1);
    int32_t size = 0;
    ASSERT_EQ(MIGGeneratorContext_addInfoTimestamp(c, &size, &fk, MIG_RTPS_INFO_TS_FLAG_I, nullptr,
                                                   0, env_.worker()),
              1);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(MIGGeneratorContext_needInfoTimestamp(c, MIG_RTPS_INFO_TS_FLAG_I, nullptr), 0);
    // The wire form of times.
    const MOXNtpTime invalid{-1, 0}, beyond{0x100000000ll, 7};
    ASSERT_EQ(MIGGeneratorContext_addInfoTimestamp(c, nullptr, &fk, 0, &invalid, 0, env_.worker()),
              1);
    ASSERT_EQ(MIGGeneratorContext_addInfoTimestamp(c, nullptr, &fk, 0, &beyond, 0, env_.worker()),
              1);
    sender_.messages.clear();
    ASSERT_TRUE(finish());
    EXPECT_EQ(sender_.messages.at(0), concat({Bytes(generator_->header, generator_->header + 20),
                                              hex("09010800 64000000 "
                                                  "05000000"),
                                              hex("09030000"), hex("09010800 ffffffff ffffffff"),
                                              hex("09010800 ffffffff feffffff")}));
}

TEST_F(GeneratorTest, FullMessagesAreFlushedAndTheAddRetriedOnce) {
    sender_.messageSizeMax = 20 + 16 + 32 * 3; // INFO_DST and three HEARTBEATs
    makeGenerator();
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    const REDASequenceNumber s1 = generatorSn(1);
    ASSERT_TRUE(begin());
    for (uint32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s1,
                                            nullptr, nullptr, i, 1, env_.worker()),
                  1);
    }
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 2u);
    EXPECT_EQ(sender_.messages[0].size(), 20u + 16 + 96);
    const uint8_t D = MIG_RTPS_INFO_DST, H = MIG_RTPS_HEARTBEAT;
    EXPECT_EQ(ids(sender_.messages[1]), (std::vector<uint8_t>{D, H, H}));
    EXPECT_EQ(log.count("INSUFFICIENT SPACE"), 0) << log.all();

    // The one failure: a submessage larger than an empty message.
    sender_.messages.clear();
    sender_.messageSizeMax = 80;
    const MIGRtpsBitmap big = bitmap(1, 256);
    int32_t size = 0;
    ASSERT_TRUE(begin());
    EXPECT_EQ(MIGGenerator_addAck(generator_, &size, 0, kReader, &kWriterGuid, nullptr, &big, 1, 1,
                                  env_.worker()),
              0);
    EXPECT_EQ(log.count("Message size. New submessage size: 60. Current message size: 36. "
                        "Effective maximum message size: 80."),
              1)
        << log.all();
    // What the first attempt wrote went out; the fresh message keeps the
    // retry's INFO_DST.
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(ids(sender_.messages[0]), (std::vector<uint8_t>{D}));
    ASSERT_TRUE(finish());
    EXPECT_EQ(sender_.messages.size(), 2u);

    // The data texts name the limit, the size and the writer.
    payload_.clear();
    MIGGeneratorSample &s = sample(Bytes(200, 7));
    ASSERT_TRUE(begin());
    EXPECT_EQ(
        MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0, env_.worker()),
        0);
    EXPECT_EQ(log.count("too small for serializing the sample, with message size (224), published "
                        "by the DataWriter with ObjectId 0x00000102"),
              1)
        << log.all();
    EXPECT_EQ(MIGGenerator_addData(generator_, nullptr, nullptr, 0x000100C2u, nullptr, &s, 0,
                                   env_.worker()),
              0);
    EXPECT_EQ(log.count("add data failed. The most likely cause is that the message size max "
                        "('80') (for at least one of the installed transports) is too small for "
                        "propagating the participant discovery information, with message size "
                        "(224)."),
              1)
        << log.all();
}

TEST_F(GeneratorTest, GatherBufferLimitsSplitMessages) {
    // Four gather buffers: the header, the scratch entry, the payload, the
    // next scratch entry; a second DATA needs two more.
    sender_.gatherCountMax = 4;
    makeGenerator();
    MIGGeneratorSample &s = sample(Bytes(8, 1));
    ASSERT_TRUE(begin());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
    }
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 3u);
    for (int count : sender_.bufferCounts) {
        EXPECT_LE(count, 4);
    }
    // The context's own list bounds the count below the transports'.
    sender_.gatherCountMax = 1000;
    MIGGeneratorProperty p = defaults();
    p.gatherSendBufferCountMax = 5;
    makeGenerator(&p);
    sender_.messages.clear();
    sender_.bufferCounts.clear();
    ASSERT_TRUE(begin());
    EXPECT_EQ(context()->gatherCountMax, 5);
    EXPECT_EQ(context()->scratchSize, 8192);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
    }
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 2u);
    for (int count : sender_.bufferCounts) {
        EXPECT_LE(count, 5);
    }
}

TEST_F(GeneratorTest, BeginMessageLimitsAndRefusals) {
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    makeGenerator();
    // A failed capability query fails the begin.
    sender_.queryResult = 0;
    EXPECT_FALSE(begin());
    sender_.queryResult = 1;
    // Protection asked for without an interceptor is refused, not sent in the clear.
    MIGGeneratorSecurityProperty security{};
    security.submessageProtected = 1;
    EXPECT_FALSE(begin(&security));
    EXPECT_EQ(log.count("protection requested without a security interceptor"), 1) << log.all();

    // With an interceptor and a protection flag, sizes above 64 KiB shrink.
    MIGMessageEncodeInterceptor interceptor{[](MIGMessageEncodeInterceptor *, REDABuffer *out,
                                               const REDABuffer *, int, uint32_t, void *,
                                               REDAInlineList *, int, REDAWorker *) {
                                                out->length = 0;
                                                return 1;
                                            },
                                            nullptr};
    MIGGeneratorProperty p = defaults();
    p.interceptor = &interceptor;
    p.submessageProtectionBuffers = 1;
    makeGenerator(&p);
    sender_.messageSizeMax = 70000;
    ASSERT_TRUE(begin(&security));
    EXPECT_EQ(context()->messageSizeMax, 65536);
    EXPECT_EQ(log.count("changing message_size_max from 70000 to 65536"), 1) << log.all();
    security.submessageProtected = 0;
    ASSERT_TRUE(begin(&security));
    EXPECT_EQ(context()->messageSizeMax, 70000);

    // Unknown kinds: ACK logs, HEARTBEAT fails silently.
    ASSERT_TRUE(begin());
    log.clear();
    const MIGRtpsBitmap set = bitmap(1, 0);
    const REDASequenceNumber s1 = generatorSn(1);
    int32_t size = 0;
    EXPECT_EQ(MIGGenerator_addAck(generator_, &size, 0, kReader, &kWriterGuid, nullptr, &set, 1, 9,
                                  env_.worker()),
              0);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    EXPECT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s1,
                                        nullptr, nullptr, 1, 4, env_.worker()),
              0);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    const MIGRtpsBitmap full = bitmap(1, 256);
    EXPECT_EQ(MIGGenerator_addAck(generator_, &size, 0, kReader, &kWriterGuid, nullptr, &full, 1, 1,
                                  env_.worker()),
              1);
    EXPECT_EQ(size, 60);

    // The 8-octet checksum has no hash: every message operation fails.
    p = defaults();
    p.checksumEnabled = 1;
    p.checksumKind = MIG_GENERATOR_CHECKSUM_KIND_64;
    makeGenerator(&p);
    EXPECT_FALSE(begin());
    EXPECT_GE(log.count("!get context"), 1) << log.all();
}

TEST_F(GeneratorTest, SecurityPropertyListsAndSamples) {
    MIGGeneratorSecurityProperty property{};
    MIGInterceptorHandleNode nodes[4] = {};
    int handle = 0;
    for (MIGInterceptorHandleNode &n : nodes) {
        n.handle = &handle;
    }
    MIGInterceptorHandleNode bare{};
    const MIGGeneratorReceiverHandles handles{&nodes[0], &nodes[1], &nodes[2], &nodes[3]};
    const MIGGeneratorReceiverHandles unhandled{nullptr, nullptr, &bare, nullptr};
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&property, &handles);
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&property, &handles);
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&property, &unhandled);
    EXPECT_EQ(property.allEndpointReceivers.size, 1);
    EXPECT_EQ(property.allParticipantReceivers.size, 1);
    EXPECT_EQ(nodes[0].node.list, nullptr);
    EXPECT_EQ(bare.node.list, nullptr);
    MIGGeneratorSecurityProperty_removeRemoteEndpoint(&property, &handles);
    EXPECT_EQ(property.allEndpointReceivers.size, 0);
    EXPECT_EQ(property.allParticipantReceivers.tail, nullptr);
    EXPECT_EQ(nodes[2].node.list, nullptr);

    // Sample defaults.
    MIGGeneratorSample s{};
    const REDASequenceNumber one{0, 1};
    ASSERT_EQ(MIGGeneratorSample_set(&s, &one, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(s.virtualSn.high, -1);
    EXPECT_EQ(s.virtualWriterGuid[15], 0xFF);
    EXPECT_EQ(s.keyHash.length, 16);
    EXPECT_EQ(s.hasSourceTimestamp, 0);
    EXPECT_EQ(s.sampleInfoList, &s.sampleInfo);
    const REDABuffer noBuffer{4, nullptr};
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    EXPECT_EQ(MIGGeneratorSample_set(&s, &one, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                                     nullptr, &noBuffer, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(log.count("!precondition"), 1);

    // Statistics text.
    MIGGeneratorWorkerStat stat{{1, 2}, {3, 4}};
    char text[80];
    REDABuffer buffer{sizeof(text), text};
    ASSERT_NE(MIGGeneratorWorkerStat_toString(&stat, &buffer), nullptr);
    EXPECT_STREQ(text, "{00000001,00000002}->{00000003,00000004}\n");
    EXPECT_EQ(buffer.length, 41);
    buffer.length = 65;
    EXPECT_EQ(MIGGeneratorWorkerStat_toString(&stat, &buffer), nullptr);
}

TEST_F(GeneratorTest, WorkerStatisticsRecordBeginAndFinish) {
    makeGenerator();
    ASSERT_EQ(MIGGeneratorWorkerStat_init(env_.factory()), 1);
    pavo::test::LogCapture log(MIGLog_setBitmaps); // raises the statistics bit too
    ASSERT_TRUE(begin());
    clock_.advanceSeconds(2);
    ASSERT_TRUE(finish());
    auto *stat = static_cast<MIGGeneratorWorkerStat *>(
        REDAWorker_assertObject(env_.worker(), MIG_GENERATOR_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->beginTime.sec, 500);
    EXPECT_EQ(stat->finishTime.sec, 502);
    MIGGeneratorWorkerStat_finalize(env_.factory(), env_.worker());
    EXPECT_EQ(MIG_GENERATOR_STAT_PER_WORKER, nullptr);
}

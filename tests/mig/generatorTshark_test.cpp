// Every kind of message the generator writes, put into a pcap file as UDP
// datagrams on loopback and decoded by tshark -V: each frame must show the
// submessages and field values written. No network is used; the test is
// skipped when tshark is not installed. The header extension, which tshark
// does not dissect, is checked by the interpreter in the flush tests.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "generatorSupport.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsAppAck.h"
#include "support/pcap.h"
#include "support/tshark.h"

using namespace migtest;

namespace {

using pavo::test::haveTshark;
using pavo::test::inOrder;

// The datagrams as UDP on loopback, 127.0.0.1:7411 to 127.0.0.1:7410, a
// second apart.
void writePcap(const std::string &path, const std::vector<Bytes> &datagrams) {
    std::vector<pavo::test::PcapDatagram> frames;
    // A fixed start makes the capture times the same in every run; datagram i is stamped
    // 1700000000 + i.
    uint32_t second = 1700000000;
    for (const Bytes &d : datagrams) {
        pavo::test::PcapDatagram f;
        f.seconds = second++;
        f.sourcePort = 7411;
        f.destinationPort = 7410;
        f.payload.assign(d.begin(), d.end());
        frames.push_back(std::move(f));
    }
    // A failure returns from this helper only. The test goes on, and its comparison of frame and
    // message counts is what stops it.
    ASSERT_TRUE(pavo::test::writePcapUdp(path, frames));
}

} // namespace

// Each finish() adds one entry to sender_.messages, and the capture keeps that order, so frame i
// is the i-th message sent. Nine are built, 0 to 8. A message added, removed or moved shifts every
// index in the checks at the end.
TEST_F(GeneratorTest, TsharkDecodesEveryMessageKind) {
    // Comes before anything is built, as the skip returns from the test at once.
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    REDAWorker *w = env_.worker();
    // 1000 seconds after the epoch, which tshark prints as 00:16:40.
    const MOXNtpTime t{1000, 0};
    const REDASequenceNumber s1{0, 1}, s5{0, 5}, s9{0, 9};
    // Base 3 with 10 bits covers 3 to 12. RTPS bitmaps count from the most significant bit, so
    // 0xC0000000 marks 3 and 4. The same set serves the GAP, the acknowledgements and, as fragment
    // numbers, NACK_FRAG.
    MIGRtpsBitmap set{{0, 3}, 10, {0xC0000000u}};

    // DATA with INFO_DST and INFO_TS, HEARTBEAT, GAP.
    ASSERT_TRUE(begin());
    // The first four octets are the encapsulation header, which tshark shows apart from the data,
    // so only aabbccdd is expected as serializedData. The sample must be added before the next
    // call of sample(), which reuses the same storage.
    MIGGeneratorSample &s =
        sample(hex("00010000 aabbccdd"), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 7, &t);
    ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kReaderGuid, kWriter, nullptr, &s, 0, w),
              1);
    // The number before the worker picks the form: 1 gives HEARTBEAT here, and further down 2
    // gives HEARTBEAT_BATCH and 3 HEARTBEAT_SESSION. The number before that is the count, which
    // differs between the heartbeats and acknowledgements of one message so that each can be told
    // apart in the decoded text.
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, MIG_RTPS_FLAG_FINAL, &kReaderGuid, kWriter,
                                        nullptr, &s1, &s9, nullptr, nullptr, 3, 1, w),
              1);
    ASSERT_EQ(
        MIGGenerator_addGap(generator_, nullptr, 0, &kReaderGuid, kWriter, nullptr, &s5, &set, w),
        1);
    ASSERT_TRUE(finish());
    // ACKNACK and NACK_FRAG.
    int32_t size = 0;
    // Follows finish() without another begin(). The context takes submessages for the next message
    // straight away, and begin() is called again only after makeGenerator has replaced the
    // generator.
    ASSERT_EQ(
        MIGGenerator_addAck(generator_, nullptr, 0, kReader, &kWriterGuid, nullptr, &set, 4, 1, w),
        1);
    ASSERT_EQ(MIGGenerator_addNackFrag(generator_, &size, 0, kReader, &kWriterGuid, nullptr, &s9,
                                       &set, 6, w),
              1);
    ASSERT_TRUE(finish());
    // DATA_FRAG.
    MIGGeneratorSample &f =
        sample(Bytes(3000, 0x11), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 8, &t);
    // 3000 bytes make fragments of 1024, 1024 and 952. Two are added starting at the first, so the
    // third is never sent, while sampleSize still gives the full 3000.
    f.fragmentSize = 1024;
    int32_t added = 0;
    // The 0 before the worker gives DATA_FRAG; the later call that passes 1 there is expected as
    // DATA_FRAG_SESSION.
    ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, nullptr, &kReaderGuid, kWriter, nullptr, &f, 2,
                                         1, &added, 0, 0, 0, w),
              1);
    ASSERT_TRUE(finish());
    // INFO_SRC and INFO_REPLY_IP4 before a HEARTBEAT.
    int fk = 0;
    // An IPv4 address sits in the last four of the 16 octets. INFO_SRC shows it as 0x7f000001 and
    // INFO_REPLY_IP4 as 127.0.0.1.
    const unsigned char address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1};
    const uint32_t source[3] = {0x11111111, 0x22222222, 0x33333333};
    // These two submessages are added through the context itself rather than through the
    // generator, and they come first because they apply to the submessages that follow them in the
    // message.
    ASSERT_EQ(
        MIGGeneratorContext_addInfoSource(context(), &fk, 0, address, 0x0205, 0x0101, source, 0, w),
        1);
    ASSERT_EQ(MIGGeneratorContext_addInfoReply(context(), &fk, 0, address, 7412, nullptr, 0, 0, w),
              1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s9,
                                        nullptr, nullptr, 4, 1, w),
              1);
    ASSERT_TRUE(finish());
    // The CRC32 submessage.
    MIGGeneratorProperty crc = defaults();
    crc.checksumEnabled = 1;
    crc.checksumKind = MIG_GENERATOR_CHECKSUM_KIND_CRC32_SUBMESSAGE;
    // Replaces the generator but not sender_, so the next message is recorded as number 4 behind
    // the earlier ones. The new generator needs its own begin().
    makeGenerator(&crc);
    ASSERT_TRUE(begin());
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s9,
                                        nullptr, nullptr, 5, 1, w),
              1);
    ASSERT_TRUE(finish());

    // The batch, session and virtual forms.
    makeGenerator();
    ASSERT_TRUE(begin());
    const REDASequenceNumber s2{0, 2}, s3{0, 3};
    MIGGeneratorSample &session =
        sample(hex("00010000 01020304"), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 11, &t);
    // The virtual number 21 differs from the sample's own number 11, so a mix-up of the two fields
    // would show in the decoded frame.
    session.virtualSn = REDASequenceNumber{0, 21};
    ASSERT_EQ(MIGGenerator_addDataSession(generator_, nullptr, &kReaderGuid, kWriter, nullptr,
                                          &session, 0, w),
              1);
    // sampleInfo points into this local, which therefore has to outlive the use of the sample.
    Bytes info = hex("00000000");
    session.sampleInfo = REDABuffer{4, reinterpret_cast<char *>(info.data())};
    session.batchSampleCount = 1;
    // The same sample now goes out as a batch: its number 11 becomes batchSeqNumber, and its
    // virtual number 21 becomes firstSampleSeqNumber.
    ASSERT_EQ(MIGGenerator_addDataBatch(generator_, nullptr, &kReaderGuid, kWriter, nullptr,
                                        &session, 0, w),
              1);
    // In the batch form s1 and s9 are the batch range 1 to 9, and s2 and s3 the sample range 2 to
    // 3.
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s9,
                                        &s2, &s3, 12, 2, w),
              1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &s1, &s9,
                                        &s2, &s3, 13, 3, w),
              1);
    ASSERT_TRUE(finish());
    // Forms 2 and 3 of the acknowledgement, expected as ACKNACK_BATCH and ACKNACK_SESSION with
    // counts 14 and 15.
    ASSERT_EQ(
        MIGGenerator_addAck(generator_, nullptr, 0, kReader, &kWriterGuid, nullptr, &set, 14, 2, w),
        1);
    ASSERT_EQ(
        MIGGenerator_addAck(generator_, nullptr, 0, kReader, &kWriterGuid, nullptr, &set, 15, 3, w),
        1);
    // The list, the virtual writer and the interval are locals that the message structures refer
    // to, so they must stay in scope until the calls that write them are done.
    REDAInlineList list = REDA_INLINE_LIST_EMPTY;
    MIGRtpsAppAck appAck{};
    MIGRtpsAppAck_setFromList(&appAck, &list);
    REDASequenceNumberInterval interval{};
    interval.firstSn = s1;
    interval.lastSn = s9;
    interval.userDataValid = 1;
    MIGRtpsAppAckPerVirtualWriter vw{};
    // The sending side's own writer. It is used both as the acknowledged virtual writer and, in
    // the heartbeat below, as writer and virtual writer at once.
    const MIGRtpsGuid virtualGuid{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriter};
    MIGRtpsAppAckPerVirtualWriter_initialize(&vw, &virtualGuid, nullptr, &interval, 16);
    MIGRtpsAppAck_assertVirtualWriter(&appAck, &vw);
    ASSERT_EQ(MIGGenerator_addAppAck(generator_, 0, kReader, &kWriterGuid, nullptr, &appAck, w), 1);
    ASSERT_TRUE(finish());
    // The confirmation reuses the structure of the acknowledgement but runs the other way, from
    // the writer to the reader. It opens message 7.
    ASSERT_EQ(MIGGenerator_addAppAckConf(generator_, 0, &kReaderGuid, kWriter, nullptr, &appAck, w),
              1);
    REDAInlineList writers = REDA_INLINE_LIST_EMPTY;
    MIGRtpsWriterInfoList infoList{};
    ASSERT_EQ(MIGRtpsWriterInfoList_initFromInlineList(&infoList, &writers), 1);
    MIGRtpsWriterInfo writerInfo{};
    writerInfo.writerGuid = virtualGuid;
    MIGRtpsVirtualWriterInfo virtualInfo{};
    virtualInfo.virtualWriterGuid = virtualGuid;
    // Only the two last available numbers are set. The last received ones stay 0, which is why the
    // frame is expected to show 0 and 9 for each pair.
    virtualInfo.lastAvailableVirtualSn = s9;
    virtualInfo.lastAvailableRtpsSn = s9;
    REDAInlineList_addNodeToBackEA(&writerInfo.virtualWriters, &virtualInfo.node);
    // One writer with one virtual writer of the same GUID needs neither writer ids nor separate
    // GUIDs, so only the byte order flag is expected, 0x01.
    ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&infoList, &writerInfo), 1);
    ASSERT_EQ(MIGGenerator_addHeartbeatVirtual(generator_, 0, &kReaderGuid, kWriter, nullptr,
                                               &infoList, 17, w),
              1);
    MIGGeneratorSample &fs = sample(Bytes(600, 0x22), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 18);
    // 600 bytes in fragments of 512 make two, of 512 and 88 bytes, and both are sent.
    fs.fragmentSize = 512;
    fs.virtualSn = REDASequenceNumber{0, 28};
    ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, nullptr, &kReaderGuid, kWriter, nullptr, &fs,
                                         2, 1, &added, 0, 0, 1, w),
              1);
    ASSERT_TRUE(finish());
    // HEARTBEAT_VIRTUAL of two writers, with two virtual writers of their
    // own GUIDs: writer ids and per-virtual-writer GUIDs on the wire.
    REDAInlineList twoWriters = REDA_INLINE_LIST_EMPTY;
    MIGRtpsWriterInfoList twoList{};
    ASSERT_EQ(MIGRtpsWriterInfoList_initFromInlineList(&twoList, &twoWriters), 1);
    // The inline lists link these elements in place, so both arrays have to outlive the call that
    // writes the list.
    MIGRtpsWriterInfo infos[2]{};
    MIGRtpsVirtualWriterInfo virtuals[2]{};
    // The first round gives writer 0x202, virtual writer 0x302 and the numbers 31 to 34; the
    // second gives 0x302, 0x402 and 35 to 38.
    for (uint32_t i = 0; i < 2; ++i) {
        infos[i].writerGuid =
            MIGRtpsGuid{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x202u + 0x100u * i};
        virtuals[i].virtualWriterGuid =
            MIGRtpsGuid{0xA1A2A3A4u + i, 0xB1B2B3B4u, 0xC1C2C3C4u, 0x302u + 0x100u * i};
        // A step of 4 keeps all eight numbers distinct, so a field written in the wrong place or
        // for the wrong writer cannot pass.
        virtuals[i].lastReceivedVirtualSn = REDASequenceNumber{0, 31 + 4 * i};
        virtuals[i].lastAvailableVirtualSn = REDASequenceNumber{0, 32 + 4 * i};
        virtuals[i].lastReceivedRtpsSn = REDASequenceNumber{0, 33 + 4 * i};
        virtuals[i].lastAvailableRtpsSn = REDASequenceNumber{0, 34 + 4 * i};
        REDAInlineList_addNodeToBackEA(&infos[i].virtualWriters, &virtuals[i].node);
        ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&twoList, &infos[i]), 1);
    }
    ASSERT_EQ(MIGGenerator_addHeartbeatVirtual(generator_, 0, &kReaderGuid, kWriter, nullptr,
                                               &twoList, 19, w),
              1);
    // Three writers without virtual writers: writer ids, no lists.
    REDAInlineList bareWriters = REDA_INLINE_LIST_EMPTY;
    MIGRtpsWriterInfoList bareList{};
    ASSERT_EQ(MIGRtpsWriterInfoList_initFromInlineList(&bareList, &bareWriters), 1);
    MIGRtpsWriterInfo bare[3]{};
    for (uint32_t i = 0; i < 3; ++i) {
        // Writer ids 0x502, 0x602 and 0x702, with their lists of virtual writers left empty.
        bare[i].writerGuid =
            MIGRtpsGuid{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x502u + 0x100u * i};
        ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&bareList, &bare[i]), 1);
    }
    ASSERT_EQ(MIGGenerator_addHeartbeatVirtual(generator_, 0, &kReaderGuid, kWriter, nullptr,
                                               &bareList, 20, w),
              1);
    // Both heartbeats, counts 19 and 20, leave in this one message, the last of the capture.
    ASSERT_TRUE(finish());

    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string path =
        ::testing::TempDir() + std::to_string(getpid()) + "_generator_kinds.pcap";
    writePcap(path, sender_.messages);
    const std::vector<std::string> frames = pavo::test::tsharkVerboseFrames(path);
    // Fatal, because the checks below index frames and messages with the same number and make
    // sense only if each datagram became one frame.
    ASSERT_EQ(frames.size(), sender_.messages.size());
    EXPECT_TRUE(inOrder(
        frames[0], {"INFO_DST (0x0e)", "guidPrefix: 0a0a0a0a0b0b0b0b0c0c0c0c", "INFO_TS (0x09)",
                    "Timestamp: Jan  1, 1970 00:16:40", "DATA (0x15)", "readerEntityId: 0x00000107",
                    "writerEntityId: 0x00000102", "writerSeqNumber: 7", "serializedData: aabbccdd",
                    "HEARTBEAT (0x07)", "firstAvailableSeqNumber: 1", "lastSeqNumber: 9",
                    "count: 3", "GAP (0x08)", "gapStart: 5", "bitmapBase: 3", "numBits: 10"}));
    // The base 3 appears twice: first as a sequence number in ACKNACK, then as a fragment number
    // of sample 9 in NACK_FRAG.
    EXPECT_TRUE(
        inOrder(frames[1], {"ACKNACK (0x06)", "bitmapBase: 3", "numBits: 10", "Count: 4",
                            "NACK_FRAG (0x12)", "writerSN: 9", "bitmapBase: 3", "Count: 6"}));
    EXPECT_TRUE(
        inOrder(frames[2], {"DATA_FRAG (0x16)", "writerSeqNumber: 8", "fragmentStartingNum: 1",
                            "fragmentsInSubmessage: 2", "fragmentSize: 1024", "sampleSize: 3000"}));
    // INFO_REPLY_IP4 is the address then the port, as RTPS gives the IPv4
    // locator; tshark shows the address's value as the port, so the port is
    // checked in the bytes: E set, 8 octets, 127.0.0.1, 7412.
    EXPECT_TRUE(inOrder(frames[3], {"INFO_SRC (0x0c)", "Unused: 0x7f000001",
                                    "guidPrefix: 111111112222222233333333", "INFO_REPLY_IP4 (0x0d)",
                                    "Flags: 0x01", "Multicast flag: Not set",
                                    "octetsToNextHeader: 8", "unicastReplyLocator",
                                    "Address: 127.0.0.1", "HEARTBEAT (0x07)", "count: 4"}));
    const Bytes &reply = sender_.messages[3];
    // With E set the address is a little-endian word, so 0x7f000001 is written 01 00 00 7f. The
    // port 7412 is 0x1cf4 and becomes f4 1c 00 00.
    const Bytes replyIp4 = hex("0d010800 0100007f f41c0000");
    EXPECT_NE(std::search(reply.begin(), reply.end(), replyIp4.begin(), replyIp4.end()),
              reply.end());
    // The length of 80 is the header's 20, the CRC32 submessage's 12, INFO_DST's 16 and the
    // heartbeat's 32. Only the presence of the CRC is checked here, not its value.
    EXPECT_TRUE(
        inOrder(frames[4], {"RTPS Message Length: 80", "CRC: 0x", "HEARTBEAT (0x07)", "count: 5"}));
    EXPECT_TRUE(
        inOrder(frames[5],
                {"DATA_SESSION (0x14)", "writerSessionSeqNumber: 11", "writerVirtualSeqNumber: 21",
                 "serializedData: 01020304", "DATA_BATCH (0x18)", "batchSeqNumber: 11",
                 "firstSampleSeqNumber: 21", "batchSampleCount: 1", "HEARTBEAT_BATCH (0x19)",
                 "firstBatchSN: 1", "lastBatchSN: 9", "firstSeqNumber: 2", "lastSeqNumber: 3",
                 "Count: 12", "HEARTBEAT_SESSION (0x1b)", "Count: 13"}));
    // Message 6 holds what a reader sends, in the order it was added: the two acknowledgement
    // forms, then APP_ACK with its single interval 1 to 9.
    EXPECT_TRUE(inOrder(frames[6], {"ACKNACK_BATCH (0x17)", "numBits: 10", "Count: 14",
                                    "ACKNACK_SESSION (0x1a)", "Count: 15", "APP_ACK (0x1c)",
                                    "virtualWriterCount: 1", "intervalCount: 1",
                                    "firstVirtualSN: 1", "lastVirtualSN: 9"}));
    // HEARTBEAT_VIRTUAL: tshark names flag 0x08 "No virtual GUIDs" and the
    // four numbers first/last, where they are the last received and last
    // available ones; the octets are those of the layout. One writer with
    // one virtual writer: the shared GUID (whose object id tshark shows as
    // the writer's), the count of virtual writers, the four numbers.
    EXPECT_TRUE(inOrder(frames[7], {"APP_ACK_CONF (0x1d)",
                                    "virtualWriterCount: 1",
                                    "guidPrefix: 0102030405060708090a0b0c",
                                    "HEARTBEAT_VIRTUAL (0x1e)",
                                    "Flags: 0x01",
                                    "No virtual GUIDs flag: Not set",
                                    "Multiple writers flag: Not set",
                                    "Multiple virtual GUIDs flag: Not set",
                                    "octetsToNextHeader: 64",
                                    "readerEntityId: 0x00000107",
                                    "writerEntityId: 0x00000102",
                                    "numWriters: 1",
                                    "writerEntityId: 0x00000102",
                                    "numVirtualGUIDs: 1",
                                    "firstVirtualSN: 0",
                                    "lastVirtualSN: 9",
                                    "firstRTPSSN: 0",
                                    "lastRTPSSN: 9",
                                    "Count: 17",
                                    "DATA_FRAG_SESSION",
                                    "writerSeqNumber: 18",
                                    "virtualSeqNumber: 28",
                                    "fragmentsInSubmessage: 2",
                                    "fragmentSize: 512",
                                    "sampleSize: 600"}));
    const Bytes &virtualOne = sender_.messages[7];
    // The length 0x40 is 64: two entity ids of 4, the GUID of 16, the count of virtual writers of
    // 4, four numbers of 8 and the final count of 4. Ids and GUIDs keep their octet order, while
    // the numbers are little-endian words with the high word first, so 9 is 00000000 09000000.
    const Bytes oneBody = hex("1e014000 00000107 00000102 01020304 05060708 090a0b0c 00000102"
                              "01000000 00000000 00000000 00000000 09000000"
                              "00000000 00000000 00000000 09000000 11000000");
    // Searched for anywhere in the message, since other submessages stand before and after it.
    EXPECT_NE(std::search(virtualOne.begin(), virtualOne.end(), oneBody.begin(), oneBody.end()),
              virtualOne.end());
    // Two writers with a virtual writer of its own GUID each (0x04 writer ids,
    // 0x02 a GUID per virtual writer), then three writers without virtual
    // writers (0x08 no lists).
    EXPECT_TRUE(inOrder(frames[8], {"HEARTBEAT_VIRTUAL (0x1e)",
                                    "Flags: 0x07",
                                    "No virtual GUIDs flag: Not set",
                                    "Multiple writers flag: Set",
                                    "Multiple virtual GUIDs flag: Set",
                                    "octetsToNextHeader: 128",
                                    "numWriters: 2",
                                    "writerEntityId: 0x00000202",
                                    "numVirtualGUIDs: 1",
                                    "firstVirtualSN: 31",
                                    "lastVirtualSN: 32",
                                    "firstRTPSSN: 33",
                                    "lastRTPSSN: 34",
                                    "writerEntityId: 0x00000302",
                                    "numVirtualGUIDs: 1",
                                    "firstVirtualSN: 35",
                                    "lastVirtualSN: 36",
                                    "firstRTPSSN: 37",
                                    "lastRTPSSN: 38",
                                    "Count: 19",
                                    "HEARTBEAT_VIRTUAL (0x1e)",
                                    "Flags: 0x0d",
                                    "No virtual GUIDs flag: Set",
                                    "Multiple writers flag: Set",
                                    "Multiple virtual GUIDs flag: Not set",
                                    "octetsToNextHeader: 28",
                                    "numWriters: 3",
                                    "writerEntityId: 0x00000502",
                                    "writerEntityId: 0x00000602",
                                    "writerEntityId: 0x00000702",
                                    "Count: 20"}));
    const Bytes &virtualTwo = sender_.messages[8];
    // The length 0x80 is 128: 8 for the entity ids, 4 for the number of writers, 56 for each of
    // the two writers and 4 for the count. The octets stop after the second virtual GUID; the
    // numbers 35 to 38 and the count 19 are covered by the decoded fields above.
    const Bytes twoBody = hex("1e078000 00000107 00000102 02000000 00000202 01000000"
                              "a1a2a3a4 b1b2b3b4 c1c2c3c4 00000302"
                              "00000000 1f000000 00000000 20000000"
                              "00000000 21000000 00000000 22000000"
                              "00000302 01000000 a1a2a3a5 b1b2b3b4 c1c2c3c4 00000402");
    // The length 0x1c is 28: 8 for the entity ids, 4 for the number of writers, three ids of 4 and
    // the count, 20. Flags 0x0d are byte order 0x01, writer ids 0x04 and no lists 0x08.
    const Bytes bareBody = hex("1e0d1c00 00000107 00000102 03000000 00000502 00000602 00000702"
                               "14000000");
    for (const Bytes *body : {&twoBody, &bareBody}) {
        EXPECT_NE(std::search(virtualTwo.begin(), virtualTwo.end(), body->begin(), body->end()),
                  virtualTwo.end());
    }
    // Holds for all frames, including parts that the lists above do not name. The whole decoded
    // text is printed when a check fails.
    for (const std::string &frame : frames) {
        EXPECT_EQ(frame.find("Malformed"), std::string::npos) << frame;
        EXPECT_EQ(frame.find("Expert Info (Error"), std::string::npos) << frame;
    }
    // Setting the variable, to whatever value, keeps the capture for inspection. A fatal failure
    // further up returns before this point and leaves the file behind as well.
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(path.c_str());
    }
}

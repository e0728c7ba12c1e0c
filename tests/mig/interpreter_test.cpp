// The message interpreter: one case per counter, the walk over several
// messages in a datagram, vendor filtering, INFO_DST addressing, exact,
// wildcard-prefix and ENTITYID_UNKNOWN dispatch, listener registration and
// the life cycle.
#include <gtest/gtest.h>

#include <functional>

#include "interpreterSupport.h"

using namespace migtest;

namespace {

// The counters a row looks at.
struct Counts {
    // The defaults are zero, so a row names just the counters it expects to move and the
    // comparison still covers the others.
    uint32_t messages = 0;
    uint32_t badMessageLength = 0;
    uint32_t badHeader = 0;
    uint32_t badVersion = 0;
    uint32_t badSubmessage = 0;
    uint32_t ignoredSubmessages = 0;
    uint64_t crcErrors = 0;
};

Counts countsOf(const MIGInterpreterStat &s) {
    // Positional: the order must match the fields of Counts, or a counter is checked under
    // another's name.
    return Counts{s.messages,      s.badMessageLength,   s.badHeader, s.badVersion,
                  s.badSubmessage, s.ignoredSubmessages, s.crcErrors};
}

bool operator==(const Counts &a, const Counts &b) {
    return a.messages == b.messages && a.badMessageLength == b.badMessageLength &&
           a.badHeader == b.badHeader && a.badVersion == b.badVersion &&
           a.badSubmessage == b.badSubmessage && a.ignoredSubmessages == b.ignoredSubmessages &&
           a.crcErrors == b.crcErrors;
}

// Lets a failed EXPECT_EQ print the counters by name. It has to sit in the namespace of Counts to
// be found.
std::ostream &operator<<(std::ostream &os, const Counts &c) {
    return os << "{messages " << c.messages << ", badMessageLength " << c.badMessageLength
              << ", badHeader " << c.badHeader << ", badVersion " << c.badVersion
              << ", badSubmessage " << c.badSubmessage << ", ignored " << c.ignoredSubmessages
              << ", crc " << c.crcErrors << "}";
}

// A message with a header extension that carries its length (and optionally a
// CRC-32C or MD5 checksum field, zeroed).
Message withLength(uint8_t checksumKind = 0) {
    Message m;
    // The checksum kind serves twice: it selects the field's size here and is ORed into the
    // submessage flags below.
    const uint32_t octets = checksumKind == MIG_RTPS_HE_CHECKSUM_MD5      ? 16
                            : checksumKind == MIG_RTPS_HE_CHECKSUM_CRC32C ? 4
                                                                          : 0;
    Body he;
    // The length stays zero until sealed fills it. It comes first in the body, at offset 20 + 4 =
    // 24, and a checksum field follows it. Without a checksum the message so far is 28 octets.
    he.u32(0).zeros(octets);
    m.sub(MIG_RTPS_HEADER_EXTENSION, MIG_RTPS_FLAG_E | MIG_RTPS_HE_FLAG_L | checksumKind,
          he.bytes());
    return m;
}

// Fills the header extension's length field with the message's size.
Bytes sealed(Message m) {
    Bytes b = m.bytes();
    // Works on a message that began with withLength, whose header extension is little-endian. It
    // must be applied after the last submessage is added: with one default DATA the size is 28 +
    // 32 = 60, and 60 goes to offset 24.
    pavo::store<uint32_t>(b.data() + 24, static_cast<uint32_t>(b.size()), pavo::ByteOrder::Little);
    return b;
}

TEST_F(InterpreterTest, OneCasePerCounter) {
    make();
    // A single registration, so the number of calls per row equals the number of DATA that got
    // through.
    listen(kRemote, kWriter, kReader, 1);
    const Message ok = Message().data(kReader, kWriter);
    // The counts are the change the row causes, not totals. The datagram is built when the row
    // runs, and the lambdas return their octets by value, so nothing refers to a Message that is
    // gone.
    struct Row {
        const char *name;
        std::function<Bytes()> datagram;
        Counts counts;
        size_t dispatched;
        size_t misalign = 0;
    };
    // A message counts in messages when its walk reaches the end. A refused one raises the counter
    // of its reason instead, but submessages before the bad one have been dispatched already,
    // which is why some refused rows still expect one call.
    const Row rows[] = {
        {"a whole message", [&] { return ok.bytes(); }, {.messages = 1}, 1},
        {"header alone", [] { return Message().bytes(); }, {.messages = 1}, 0},
        {"short message after a sized one",
         [&] {
             // The first message states its length, 28, so the walk looks for another message
             // behind it. The 8 octets left cannot hold a 20-octet header.
             return concat({sealed(withLength()), Bytes(8, 0)});
         },
         {.messages = 1, .badMessageLength = 1},
         0},
        {"misaligned message", [&] { return ok.bytes(); }, {}, 0, 2},
        {"bad magic",
         [] { return Message(kRemote, 0x0205, 0x0101, "RTPQ").data(kReader, kWriter).bytes(); },
         {.badHeader = 1},
         0},
        {"RTPX is RTPS",
         [] { return Message(kRemote, 0x0205, 0x0101, "RTPX").data(kReader, kWriter).bytes(); },
         {.messages = 1},
         1},
        {"version 2.0",
         [] { return Message(kRemote, 0x0200).data(kReader, kWriter).bytes(); },
         {.badVersion = 1},
         0},
        {"version 3.1",
         [] { return Message(kRemote, 0x0301).data(kReader, kWriter).bytes(); },
         {.badVersion = 1},
         0},
        {"version 2.1",
         [] { return Message(kRemote, 0x0201).data(kReader, kWriter).bytes(); },
         {.messages = 1},
         1},
        {"version 2.255",
         [] { return Message(kRemote, 0x02FF).data(kReader, kWriter).bytes(); },
         {.messages = 1},
         1},
        {"oversize octetsToNextHeader",
         [] {
             // The PAD has 4 octets but claims 9, reaching 5 past the end. The DATA before it was
             // already delivered.
             return Message()
                 .data(kReader, kWriter)
                 .sub(MIG_RTPS_PAD, MIG_RTPS_FLAG_E, Bytes(4, 0), 9)
                 .bytes();
         },
         {.badSubmessage = 1},
         1},
        {"submessage header cut",
         [] {
             // Two octets are half a submessage header, so there is no length to read.
             return Message().data(kReader, kWriter).raw({MIG_RTPS_PAD, 1}).bytes();
         },
         {.badSubmessage = 1},
         1},
        {"DATA below its fixed part",
         [] {
             // 2 + 2 + 4 + 4 = 12 octets: the sequence number is missing from the 20 that DATA
             // must have.
             Body b;
             b.u16be(0).u16(16).u32be(kReader).u32be(kWriter);
             return Message().sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E, b.bytes()).bytes();
         },
         {.badSubmessage = 1},
         0},
        {"misplaced header extension",
         [] {
             // The header extension is accepted directly after the message header. Behind an
             // INFO_TS it ends the walk, so the DATA that follows is not dispatched.
             return Message()
                 .infoTs(1, 2)
                 .sub(MIG_RTPS_HEADER_EXTENSION, MIG_RTPS_FLAG_E, {})
                 .data(kReader, kWriter)
                 .bytes();
         },
         {.badHeader = 1},
         0},
        {"second header without a length",
         [&] {
             // Without a stated length the first message extends to the end of the datagram, so
             // the second header turns up where a submessage is expected. The first DATA has been
             // delivered by then.
             return concat({ok.bytes(), ok.bytes()});
         },
         {.badHeader = 1},
         1},
        {"header extension length too small",
         [&] {
             Bytes b = sealed(withLength().data(kReader, kWriter));
             // The real size is 60. A length of 24 would end the message before its own length
             // field, which occupies octets 24 to 27.
             pavo::store<uint32_t>(b.data() + 24, 24, pavo::ByteOrder::Little);
             return b;
         },
         {.badMessageLength = 1},
         0},
        {"header extension length past the datagram",
         [&] {
             Bytes b = sealed(withLength().data(kReader, kWriter));
             // One more than the 60 octets present. The length is checked before the submessages
             // behind it, so the DATA is not delivered.
             pavo::store<uint32_t>(b.data() + 24, static_cast<uint32_t>(b.size() + 1),
                                   pavo::ByteOrder::Little);
             return b;
         },
         {.badMessageLength = 1},
         0},
        {"vendor submessage from another vendor",
         [] {
             // The id belongs to a vendor's own range and is read as such only from this system's
             // vendor ids. From 0x0102 it is skipped by its length, and its zeroed body is not
             // judged.
             return Message(kRemote, 0x0205, 0x0102)
                 .sub(MIG_RTPS_DATA_FRAG_SESSION, MIG_RTPS_FLAG_E, Bytes(40, 0))
                 .data(kReader, kWriter)
                 .bytes();
         },
         {.messages = 1, .ignoredSubmessages = 1},
         1},
        {"unknown id",
         [] {
             return Message()
                 .sub(0x05, MIG_RTPS_FLAG_E, Bytes(4, 0))
                 .data(kReader, kWriter)
                 .bytes();
         },
         {.messages = 1, .ignoredSubmessages = 1},
         1},
        {"PAD is ignored",
         [] {
             return Message().sub(MIG_RTPS_PAD, MIG_RTPS_FLAG_E, {}).data(kReader, kWriter).bytes();
         },
         {.messages = 1, .ignoredSubmessages = 1},
         1},
    };
    for (const Row &row : rows) {
        calls_.clear();
        // The counters belong to the interpreter and run on over the rows, hence the reading
        // before and after.
        const MIGInterpreterStat before = stat();
        {
            // The scope limits the capture to the parse, where the refused rows log.
            pavo::test::LogCapture quiet;
            parse(row.datagram(), row.misalign);
        }
        const MIGInterpreterStat after = stat();
        Counts delta = countsOf(after);
        const Counts b = countsOf(before);
        delta.messages -= b.messages;
        delta.badMessageLength -= b.badMessageLength;
        delta.badHeader -= b.badHeader;
        delta.badVersion -= b.badVersion;
        delta.badSubmessage -= b.badSubmessage;
        delta.ignoredSubmessages -= b.ignoredSubmessages;
        delta.crcErrors -= b.crcErrors;
        EXPECT_EQ(delta, row.counts) << row.name;
        EXPECT_EQ(calls_.size(), row.dispatched) << row.name;
    }
}

TEST_F(InterpreterTest, LogTextsOfRefusedMessages) {
    make();
    // Stays in force for the whole test, so the counts below accumulate from one parse to the
    // next.
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    const Message ok = Message().data(kReader, kWriter);
    // An offset of 2 from a 4-aligned start. No listener is registered in this test: the refusals
    // are logged without one.
    parse(ok.bytes(), 2);
    EXPECT_EQ(log.count("FAILED TO DESERIALIZE | The message is not aligned to 4."), 1)
        << log.all();
    parse(Message(kRemote, 0x0200).bytes());
    EXPECT_EQ(log.count("!version 2.X"), 1) << log.all();
    parse(Message(kRemote, 0x0301).bytes());
    // The shorter text also matches the line logged for version 2.0, so 2 means that version 3.1
    // added one.
    EXPECT_EQ(log.count("!version"), 2) << log.all();
    parse(concat({ok.bytes(), ok.bytes()}));
    EXPECT_EQ(log.count("Another RTPS message header detected in the buffer."), 1) << log.all();
    Bytes b = sealed(withLength().data(kReader, kWriter));
    pavo::store<uint32_t>(b.data() + 24, 24, pavo::ByteOrder::Little);
    parse(b);
    EXPECT_EQ(log.count("Received a message with incorrect message length: 24. Acceptable length "
                        "is between 24 (exclusive) and"),
              1)
        << log.all();
}

TEST_F(InterpreterTest, SeveralMessagesInOneDatagram) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    const MIGRtpsGuidPrefix other{7, 7, 7};
    listen(other, kWriter, kReader, 2);
    // Has no header extension, so it can only be the last message of a datagram.
    Message second(other);
    second.data(kReader, kWriter);
    // The first message states 60 octets, so the second header is looked for at offset 60. The
    // second runs to the end at 112. The tags show that the source prefix is taken anew from each
    // header.
    parse(concat({sealed(withLength().data(kReader, kWriter)), second.bytes()}));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].tag, 1);
    EXPECT_EQ(calls_[1].tag, 2);
    EXPECT_EQ(stat().messages, 2u);

    // The second message has no length: it runs into the third's header.
    calls_.clear();
    const MIGInterpreterStat before = stat();
    // The first message is whole. The second delivers its DATA and then meets the third's header,
    // which refuses it: two calls, but one more message and one bad header. The third is not
    // reached.
    parse(concat({sealed(withLength().data(kReader, kWriter)), second.bytes(), second.bytes()}));
    EXPECT_EQ(calls_.size(), 2u);
    EXPECT_EQ(stat().messages, before.messages + 1);
    EXPECT_EQ(stat().badHeader, before.badHeader + 1);
}

TEST_F(InterpreterTest, DataAndOtherSubmessagesReachTheirListener) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    listen(kRemote, kReader, kWriter, 2); // the local writer hears the remote reader
    parse(Message()
              .data(kReader, kWriter, {0, 1, 0, 0, 1, 2, 3, 4})
              .heartbeat(kReader, kWriter, MIG_RTPS_FLAG_E | MIG_RTPS_FLAG_FINAL)
              .acknack(kReader, kWriter));
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_DATA});
    // Submessage header, fixed part and payload: 32 octets.
    EXPECT_EQ(calls_[0].length, 4 + 20 + 8);
    // The listener gets the body after the entity ids, so the sequence number's 8 octets come
    // before the payload's 8.
    EXPECT_EQ(calls_[0].remaining, 8 + 8);
    EXPECT_EQ(calls_[0].octetsToInlineQos, 8); // counted after the entity ids
    EXPECT_EQ(calls_[0].body, concat({hex("00000000 01000000"), hex("00010000 01020304")}));
    EXPECT_EQ(calls_[0].localEntityId, kReader);
    EXPECT_EQ(calls_[1].submessageId, uint32_t{MIG_RTPS_HEARTBEAT});
    EXPECT_EQ(calls_[1].flags, MIG_RTPS_FLAG_E | MIG_RTPS_FLAG_FINAL);
    EXPECT_EQ(calls_[1].remaining, 20);
    // ACKNACK runs from reader to writer, so it is looked up with kReader as the remote entity and
    // kWriter as the local one and finds the second registration.
    EXPECT_EQ(calls_[2].tag, 2);
    EXPECT_EQ(calls_[2].localEntityId, kWriter);
    const MIGInterpreterStat s = stat();
    EXPECT_EQ(s.basicSubmessages[MIG_RTPS_DATA], 1u);
    EXPECT_EQ(s.basicSubmessages[MIG_RTPS_HEARTBEAT], 1u);
    EXPECT_EQ(s.basicSubmessages[MIG_RTPS_ACK], 1u);

    // octetsToNextHeader 0 on the last submessage: it runs to the end.
    calls_.clear();
    Body b;
    // The body is 20 + 6 = 26 octets, no multiple of 4, which does no harm here because nothing
    // follows it.
    b.u16be(0).u16(16).u32be(kReader).u32be(kWriter).sn(0, 2).raw({0, 1, 0, 0, 5, 6});
    parse(Message().sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, b.bytes(), 0));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].remaining, 8 + 6);

    // Big-endian submessages read the same.
    calls_.clear();
    // Without the E flag Body writes big-endian, length and offset included. The offset 16 must
    // still arrive as 8; read in the wrong order it would be 4096.
    parse(Message().data(kReader, kWriter, {0, 0, 0, 0}, MIG_RTPS_DATA_FLAG_D));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].octetsToInlineQos, 8);
}

// An offset into the fixed fields is skipped; one past the submessage goes
// to the reader, which refuses it.
TEST_F(InterpreterTest, InlineQosOffsetsInsideTheFixedFieldsAreSkipped) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    struct Row {
        uint16_t toInlineQos;
        bool dispatched;
    };
    // With 8 octets of payload, offset 16 is the payload's start and 24 its end; 28 and 1000 lie
    // past it and are still dispatched. 12 points into the sequence number. 18 is not a multiple
    // of 4.
    for (const Row row : {Row{12, false}, Row{16, true}, Row{20, true}, Row{24, true},
                          Row{28, true}, Row{1000, true}, Row{18, false}}) {
        calls_.clear();
        const uint32_t badBefore = stat().badSubmessage;
        parse(Message()
                  .data(kReader, kWriter, {0, 1, 0, 0, 1, 2, 3, 4},
                        MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, row.toInlineQos)
                  .heartbeat(kReader, kWriter));
        const bool aligned = row.toInlineQos % 4 == 0;
        // Three outcomes: a dispatched DATA is followed by the HEARTBEAT, 2 calls. For 12 the DATA
        // is skipped and counted as bad while the HEARTBEAT still arrives, 1 call. For 18 the rest
        // of the message goes too, 0 calls, and badSubmessage does not move.
        EXPECT_EQ(calls_.size(), row.dispatched ? 2u : (aligned ? 1u : 0u)) << row.toInlineQos;
        EXPECT_EQ(stat().badSubmessage - badBefore, !row.dispatched && aligned ? 1u : 0u)
            << row.toInlineQos;
    }
    EXPECT_EQ(log.count("octetsToInlineQos value not aligned to 4"), 1) << log.all();
}

TEST_F(InterpreterTest, UnalignedSubmessages) {
    MIGInterpreterProperty p = property();
    make(&p);
    listen(kRemote, kWriter, kReader, 1);
    // A PAD of 2 octets leaves the next submessage off the 4-octet grid.
    const Message m = Message().sub(MIG_RTPS_PAD, MIG_RTPS_FLAG_E, {0, 0}).data(kReader, kWriter);
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    parse(m);
    EXPECT_EQ(calls_.size(), 0u);
    EXPECT_EQ(log.count("submessage not aligned to 4"), 1) << log.all();
    // The same octets are accepted once the check is off. The property is read when the
    // interpreter is made, hence the new one and the new registration.
    p.checkAlignment = 0;
    make(&p);
    listen(kRemote, kWriter, kReader, 1);
    calls_.clear();
    parse(m);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(InterpreterTest, InfoDstAddressing) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    const MIGRtpsGuidPrefix other{1, 1, 1};
    struct Row {
        const char *name;
        std::function<Message()> message;
        size_t dispatched;
    };
    // INFO_DST holds for the submessages after it until the next one replaces it. A zero word
    // stands for the receiver's own, word by word, and the completed prefix must equal kLocal.
    const Row rows[] = {
        {"to another participant", [&] { return Message().infoDst(other).data(kReader, kWriter); },
         0},
        {"all zeros is the receiver",
         [&] {
             return Message().infoDst({0, 0, 0}).data(kReader, kWriter);
         },
         1},
        {"zero words take the receiver's",
         [&] {
             // Host and application are zero and are filled in, and the instance given is the
             // receiver's own.
             return Message().infoDst({0, 0, kLocal.instanceId}).data(kReader, kWriter);
         },
         1},
        {"another instance",
         [&] {
             // Two zero words are filled in, but 0x99 differs from the receiver's 0x0C0C0C0C.
             return Message().infoDst({0, 0, 0x99}).data(kReader, kWriter);
         },
         0},
        {"back to the receiver",
         [&] {
             // The first DATA is skipped as meant for another participant. The second INFO_DST
             // takes effect again, so one of the two arrives.
             return Message()
                 .infoDst(other)
                 .data(kReader, kWriter)
                 .infoDst(kLocal)
                 .data(kReader, kWriter);
         },
         1},
    };
    for (const Row &row : rows) {
        calls_.clear();
        parse(row.message());
        EXPECT_EQ(calls_.size(), row.dispatched) << row.name;
    }
    // Skipped submessages are still counted per id.
    const uint32_t before = stat().basicSubmessages[MIG_RTPS_DATA];
    parse(Message().infoDst(other).data(kReader, kWriter));
    EXPECT_EQ(stat().basicSubmessages[MIG_RTPS_DATA], before + 1);
    calls_.clear();
    parse(Message().infoDst({0, 0, 0}).data(kReader, kWriter));
    ASSERT_EQ(calls_.size(), 1u);
    // The listener sees the completed prefix, not the zeros that were sent.
    EXPECT_EQ(calls_[0].destination.instanceId, kLocal.instanceId);
}

TEST_F(InterpreterTest, WildcardAndUnknownEntityDispatch) {
    make();
    // Three readers of one remote writer, registered out of order.
    listen(kRemote, kWriter, 0x307, 3);
    listen(kRemote, kWriter, 0x107, 1);
    listen(kRemote, kWriter, 0x207, 2);
    // A reader for the same writer entity of any participant.
    listen({0, 0, 0}, kWriter, 0x407, 4);
    // A different remote writer: never reached.
    listen(kRemote, kWriter + 0x100, 0x107, 9);

    // Reader id 0 is ENTITYID_UNKNOWN and stands for every reader registered for the writer. They
    // are called in ascending order of local id, not of registration. As the sender's own prefix
    // has matches, reader 0x407 under the zero prefix is left out.
    parse(Message().data(0, kWriter));
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0].localEntityId, 0x107u);
    EXPECT_EQ(calls_[1].localEntityId, 0x207u);
    EXPECT_EQ(calls_[2].localEntityId, 0x307u);
    for (const Call &c : calls_) {
        // Each listener sees the submessage as it was, whatever the last one did.
        EXPECT_EQ(c.remaining, 16);
    }

    calls_.clear();
    // A named reader gets the submessage alone, although two others listen to the same writer.
    parse(Message().data(0x207, kWriter));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].tag, 2);

    // No registration for this reader under the sender's prefix: the zero one.
    calls_.clear();
    // Reader 0x407 is registered under the zero prefix alone, so the lookup falls back to it. The
    // next DATA must not stay there: 0x107 is found under the sender's prefix.
    parse(Message().data(0x407, kWriter).data(0x107, kWriter));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].tag, 4);
    EXPECT_EQ(calls_[1].tag, 1); // still looked up under the sender's prefix first

    // ENTITYID_UNKNOWN from a participant that nothing names: the zero prefix.
    calls_.clear();
    // No registration has this prefix, so the fallback applies to reader id 0 as well.
    parse(Message({5, 5, 5}).data(0, kWriter));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].tag, 4);

    calls_.clear();
    // Found under neither prefix, so no listener is called.
    parse(Message().data(0x507, kWriter));
    EXPECT_EQ(calls_.size(), 0u);
}

TEST_F(InterpreterTest, VendorSubmessagesFromThisSystem) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    Body b;
    // The fixed part is 40 octets: 4 for flags and offset, 8 for the entity ids, two sequence
    // numbers of 8 and 12 for the fragment fields. Counted from behind the offset field the
    // payload starts at 40 - 4 = 36. It is one fragment of 4 octets out of a sample of 4.
    b.u16be(0).u16(36).u32be(kReader).u32be(kWriter).sn(0, 1).sn(0, 1).u32(1).u16(1).u16(4).u32(4);
    b.raw({1, 2, 3, 4});
    // The same octets under three vendor ids: 0x0101 and 0x010A are taken as this system, 0x0102
    // is not and its submessage is passed over.
    for (uint16_t vendor : {uint16_t{0x0101}, uint16_t{0x010A}, uint16_t{0x0102}}) {
        calls_.clear();
        parse(Message(kRemote, 0x0205, vendor)
                  .sub(MIG_RTPS_DATA_FRAG_SESSION, MIG_RTPS_FLAG_E, b.bytes()));
        EXPECT_EQ(calls_.size(), vendor == 0x0102 ? 0u : 1u) << vendor;
    }
    // The binding ping from this system is ignored, not dispatched.
    const uint32_t ignored = stat().ignoredSubmessages;
    parse(Message().sub(MIG_RTPS_BINDING_PING, MIG_RTPS_FLAG_E, Bytes(8, 0)));
    // Being of this system does not make a submessage dispatchable: the ping still counts as
    // ignored, and also under its own vendor slot.
    EXPECT_EQ(stat().ignoredSubmessages, ignored + 1);
    EXPECT_EQ(stat().vendorSubmessages[2], 1u);
}

// Legal submessages that peers rarely send leave what follows them in the
// message to be read: each row ends with a DATA that must still arrive.
TEST_F(InterpreterTest, RareSubmessagesKeepTheRestOfTheMessage) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    const MIGRtpsGuidPrefix other{1, 1, 1};
    Body otherSource;
    // An INFO_SRC body: 4 unused octets, version, vendor and prefix, 20 in total. It replaces the
    // source for the submessages that follow.
    otherSource.u32(0).u16be(0x0205).u16be(0x0102).prefix(other);
    Body backSource;
    backSource.u32(0).u16be(0x0205).u16be(0x0102).prefix(kRemote);
    struct Row {
        const char *name;
        std::function<Message()> message;
        size_t dispatched;
    };
    const Row rows[] = {
        {"PAD and INFO_TS I with octetsToNextHeader 0 are empty",
         [] {
             // A zero length elsewhere means that the submessage runs to the end of the message.
             // For these two it means an empty body; otherwise the DATA behind them would be
             // swallowed.
             return Message()
                 .sub(MIG_RTPS_PAD, MIG_RTPS_FLAG_E, {}, 0)
                 .sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E | MIG_RTPS_INFO_TS_FLAG_I, {}, 0)
                 .data(kReader, kWriter);
         },
         1},
        {"INFO_TS I with a body is skipped by its length",
         [] {
             return Message()
                 .sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E | MIG_RTPS_INFO_TS_FLAG_I, Bytes(8, 0))
                 .data(kReader, kWriter);
         },
         1},
        {"unknown ids",
         [] {
             Message m;
             // The filling 0xEE makes no plausible submessage, so the DATA arrives only if each
             // body is stepped over by its length.
             for (uint8_t id : {0x02, 0x05, 0x0A, 0x0B, 0x10, 0x11, 0x1F, 0x2F, 0x35, 0x7F}) {
                 m.sub(id, MIG_RTPS_FLAG_E, Bytes(4, 0xEE));
             }
             return m.data(kReader, kWriter);
         },
         1},
        {"vendor ids from another vendor",
         [] {
             // Ids from 0x80 up are vendor-specific in RTPS. The lengths differ, and 0x90 comes
             // without the E flag, so its length has to be read big-endian.
             return Message(kRemote, 0x0205, 0xABCD)
                 .sub(0x80, MIG_RTPS_FLAG_E, Bytes(8, 0xFF))
                 .sub(0x81, MIG_RTPS_FLAG_E, Bytes(40, 0xFF))
                 .sub(0x90, 0, Bytes(12, 0))
                 .sub(0xFF, MIG_RTPS_FLAG_E, Bytes(4, 0))
                 .data(kReader, kWriter);
         },
         1},
        {"the byte order changes from one submessage to the next",
         [] {
             return Message()
                 .infoTs(1, 0)
                 .data(kReader, kWriter, {0, 0, 0, 0, 9, 9, 9, 9}, MIG_RTPS_DATA_FLAG_D)
                 .data(kReader, kWriter);
         },
         2},
        {"INFO_SRC naming another source, then the sender again",
         [&] {
             // Nothing is registered for the prefix 1, 1, 1, so the first DATA finds no listener.
             // The second INFO_SRC restores kRemote and the last DATA is delivered.
             return Message()
                 .sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, otherSource.bytes())
                 .data(kReader, kWriter)
                 .sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, backSource.bytes())
                 .data(kReader, kWriter);
         },
         1},
        {"minor versions above 5", [] { return Message(kRemote, 0x0207).data(kReader, kWriter); },
         1},
        {"minor version 255", [] { return Message(kRemote, 0x02FF).data(kReader, kWriter); }, 1},
        {"version 3.0", [] { return Message(kRemote, 0x0300).data(kReader, kWriter); }, 0},
        {"an unknown vendor",
         [] { return Message(kRemote, 0x0205, 0xABCD).data(kReader, kWriter); }, 1},
    };
    pavo::test::LogCapture quiet;
    for (const Row &row : rows) {
        calls_.clear();
        parse(row.message());
        EXPECT_EQ(calls_.size(), row.dispatched) << row.name;
    }

    // octetsToNextHeader 0 on a DATA that is not last: the rest of the
    // message is its body.
    calls_.clear();
    Message m;
    m.data(kReader, kWriter);
    // octetsToNextHeader of the first submessage lies at 20 + 2 = 22, behind its id and flags.
    pavo::store<uint16_t>(m.mutableBytes().data() + 22, 0, pavo::ByteOrder::Little);
    m.heartbeat(kReader, kWriter);
    parse(m.bytes());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_DATA});
    // The DATA takes in the HEARTBEAT: 52 + 32 octets less the 20 of the header give 64. One call
    // shows that the HEARTBEAT was not interpreted by itself.
    EXPECT_EQ(calls_[0].length, static_cast<int32_t>(m.size() - 20));
}

TEST_F(InterpreterTest, ProtectedOnlyModes) {
    MIGInterpreterProperty p = property();
    p.is_rtps_axk_protected = 1;
    make(&p);
    listen(kRemote, MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT, 0x000100C7, 1);
    listen(kRemote, kWriter, kReader, 2);
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    // Participant discovery is still admitted in this mode. The user DATA is refused and takes the
    // rest of the message with it, so the third DATA, though of the admitted kind, does not
    // arrive.
    parse(Message()
              .data(0x000100C7, MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT)
              .data(kReader, kWriter)
              .data(0x000100C7, MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].tag, 1);
    EXPECT_EQ(log.count("Unacceptable due to \"is_rtps_axk_protected\" = true"), 1) << log.all();

    p.is_rtps_axk_protected = 0;
    p.is_rtps_psk_protected = 1;
    make(&p);
    listen(kRemote, kWriter, kReader, 2);
    calls_.clear();
    // With this property on, even a message with a valid header extension and a registered reader
    // is refused before its DATA is dispatched.
    parse(sealed(withLength().data(kReader, kWriter)));
    EXPECT_EQ(calls_.size(), 0u);
    EXPECT_EQ(log.count("Unacceptable due to \"is_rtps_psk_protected\" = true"), 1) << log.all();
}

TEST_F(InterpreterTest, DiscoveryFlavourMismatch) {
    MIGInterpreterProperty p = property();
    make(&p);
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    // Addressed to any reader while nobody listens to this writer: that is when the mismatch is
    // reported.
    parse(Message().data(0, MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT));
    EXPECT_EQ(log.count("SPDP participant received message from SPDP2 participant."), 1)
        << log.all();
    parse(Message().data(0, MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT));
    // The count is still the one from the first message, as discovery of the interpreter's own
    // flavour is not reported even when nobody hears it.
    EXPECT_EQ(log.count("INCOMPATIBLE QOS"), 1) << log.all();
    // Heard by somebody: no warning.
    listen({0, 0, 0}, MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT, 0x000100C7, 1);
    parse(Message().data(0, MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT));
    EXPECT_EQ(log.count("INCOMPATIBLE QOS"), 1) << log.all();
    p.isSpdp2 = 1;
    make(&p);
    // The roles are swapped, and so is the text: the new interpreter is the SPDP2 side and has no
    // registrations.
    parse(Message().data(0, MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT));
    EXPECT_EQ(log.count("SPDP2 participant received message from SPDP participant."), 1)
        << log.all();
    // The warning names the property that controls it.
    EXPECT_TRUE(log.contains("dds.participant.discovery_config.log_discovery_mismatch"));
}

// A listener that takes its own registration away on its first call and,
// when asked, registers a replacement under the same key.
struct SelfRemover {
    MIGInterpreterListener listener{&SelfRemover::onSubmessage};
    // The interpreter and the key must be set before registering, because the callback uses them
    // to remove itself. The replacement may stay null.
    MIGInterpreter *interpreter = nullptr;
    MIGInterpreterListenerKey key{};
    migtest::Recorder *replacement = nullptr;
    int calls = 0;

    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *, const MOXNtpTime *,
                            const void *parameter, int32_t, REDAWorker *worker) {
        SelfRemover *self = nullptr;
        std::memcpy(&self, parameter, sizeof(self));
        // The increment happens whether or not the branch is taken, so calls also shows calls that
        // arrive after the removal.
        if (self->calls++ == 0) {
            // Removes the registration whose callback is running. It must succeed there, and the
            // key must be free for the assert below without a database cleanup in between.
            EXPECT_EQ(MIGInterpreter_removeListener(self->interpreter, &self->key, worker), 1);
            if (self->replacement != nullptr) {
                unsigned char next[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
                std::memcpy(next, &self->replacement, sizeof(self->replacement));
                EXPECT_EQ(MIGInterpreter_assertListener(self->interpreter, &self->key,
                                                        &self->replacement->listener, next, worker),
                          1);
            }
        }
        return 1;
    }
};

TEST_F(InterpreterTest, RepeatedDispatchToOneReaderInAMessage) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    listen(kRemote, kWriter, 0x207, 2);
    listen({0, 0, 0}, kWriter, 0x407, 4);
    // One writer to one reader several times, another reader and the zero
    // prefix between: every submessage reaches its own listener as it was.
    parse(Message()
              .data(kReader, kWriter)
              .data(kReader, kWriter)
              .data(0x207, kWriter)
              .data(kReader, kWriter)
              .data(0x407, kWriter)
              .data(kReader, kWriter)
              .infoDst({9, 9, 9})
              .data(kReader, kWriter));
    std::vector<int> tags;
    for (const Call &c : calls_) {
        tags.push_back(c.tag);
        EXPECT_EQ(c.remaining, 16);
    }
    // Six tags for seven DATA: the INFO_DST addresses another participant, so the last is skipped.
    // The 4 is the fallback to the zero prefix, and the 1 after it shows a return to the sender's
    // own.
    EXPECT_EQ(tags, (std::vector<int>{1, 1, 2, 1, 4, 1}));

    // A registration removed while its message is walked gets nothing more
    // of it; one made in its place under the same key gets the rest.
    const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriter,
                                        0x307};
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        calls_.clear();
        // Taken from recorders_ so that its address outlives the iteration.
        recorders_.emplace_back();
        Recorder &next = recorders_.back();
        next.calls = &calls_;
        next.tag = 7;
        // Local to the iteration, which works because the registration removes itself during the
        // first DATA.
        SelfRemover remover;
        remover.interpreter = interpreter_;
        remover.key = key;
        remover.replacement = replace ? &next : nullptr;
        SelfRemover *self = &remover;
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        std::memcpy(parameter, &self, sizeof(self));
        ASSERT_EQ(MIGInterpreter_assertListener(interpreter_, &key, &remover.listener, parameter,
                                                env_.worker()),
                  1);
        parse(Message().data(0x307, kWriter).data(0x307, kWriter).data(0x307, kWriter));
        EXPECT_EQ(remover.calls, 1);
        // The first DATA goes to the remover. The other two go to the replacement if there is one,
        // otherwise to nobody.
        EXPECT_EQ(calls_.size(), replace ? 2u : 0u);
        if (replace) {
            EXPECT_EQ(MIGInterpreter_removeListener(interpreter_, &key, env_.worker()), 1);
        }
        // The next round registers the same key, so the removed entries are cleaned up first.
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
    }
}

// A listener that registers a recorder under another key on its first call.
struct Adder {
    MIGInterpreterListener listener{&Adder::onSubmessage};
    MIGInterpreter *interpreter = nullptr;
    MIGInterpreterListenerKey added{};
    migtest::Recorder *recorder = nullptr;
    int calls = 0;

    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *, const MOXNtpTime *,
                            const void *parameter, int32_t, REDAWorker *worker) {
        Adder *self = nullptr;
        std::memcpy(&self, parameter, sizeof(self));
        // Adds once and counts on. A repeated assert of the same key would be logged as already
        // created.
        if (self->calls++ == 0) {
            unsigned char next[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
            std::memcpy(next, &self->recorder, sizeof(self->recorder));
            EXPECT_EQ(MIGInterpreter_assertListener(self->interpreter, &self->added,
                                                    &self->recorder->listener, next, worker),
                      1);
        }
        return 1;
    }
};

TEST_F(InterpreterTest, RepeatedDispatchToAnyReaderInAMessage) {
    // One writer to any reader several times in a message: each submessage
    // reaches the writer's registrations as they are when it comes, also
    // when a listener adds one in front of the others or removes the first.
    const auto keyOf = [](uint32_t local) {
        return MIGInterpreterListenerKey{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriter,
                                         local};
    };
    // Takes the object as a void pointer and stores that pointer's octets, which the callback
    // copies back into a pointer of its own type.
    const auto registerSelf = [&](MIGInterpreterListener *listener, void *self, uint32_t local) {
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        std::memcpy(parameter, &self, sizeof(self));
        const MIGInterpreterListenerKey key = keyOf(local);
        ASSERT_EQ(
            MIGInterpreter_assertListener(interpreter_, &key, listener, parameter, env_.worker()),
            1);
    };
    const auto tags = [&] {
        std::vector<int> out;
        for (const Call &c : calls_) {
            out.push_back(c.tag);
        }
        return out;
    };
    // Three DATA in one message, each for any reader of kWriter.
    const Message message = Message().data(0, kWriter).data(0, kWriter).data(0, kWriter);
    {
        SCOPED_TRACE("added in front");
        make();
        calls_.clear();
        listen(kRemote, kWriter, 0x207, 2);
        listen(kRemote, kWriter, 0x307, 3);
        recorders_.emplace_back();
        Recorder &front = recorders_.back();
        front.calls = &calls_;
        front.tag = 1;
        Adder adder;
        adder.interpreter = interpreter_;
        adder.added = keyOf(0x107);
        adder.recorder = &front;
        // Its id puts it between 0x207 and 0x307, so it runs in the middle of a pass and adds
        // 0x107, which sorts before the current position.
        registerSelf(&adder.listener, &adder, 0x257);
        parse(message);
        EXPECT_EQ(adder.calls, 3);
        // The first pass calls 2, the adder, then 3: it does not go back for the new entry. The
        // second and third start at 0x107 and give 1, 2, 3 each. The adder leaves no tag but is
        // called in all three passes.
        EXPECT_EQ(tags(), (std::vector<int>{2, 3, 1, 2, 3, 1, 2, 3}));
        // The registration refers to the local adder, so the interpreter has to go before the
        // scope ends.
        destroy();
    }
    {
        SCOPED_TRACE("first removed");
        make();
        calls_.clear();
        listen(kRemote, kWriter, 0x207, 2);
        listen(kRemote, kWriter, 0x307, 3);
        SelfRemover remover;
        remover.interpreter = interpreter_;
        remover.key = keyOf(0x107);
        // The lowest id, so it is called first and removes the entry the pass is standing on.
        registerSelf(&remover.listener, &remover, 0x107);
        parse(message);
        EXPECT_EQ(remover.calls, 1);
        // The first pass goes on to 2 and 3 after the removal, and the later passes start at
        // 0x207.
        EXPECT_EQ(tags(), (std::vector<int>{2, 3, 2, 3, 2, 3}));
        destroy();
    }
}

// From message to message, DATA of one writer reaches the registrations as
// they are when the message comes: one added in front of the writer's first,
// one removed (before and after the database's cleanup), one made again
// under a removed key, the zero prefix once the own one is gone.
TEST_F(InterpreterTest, DispatchAcrossMessagesFollowsTheRegistrations) {
    make();
    const auto keyOf = [](const MIGRtpsGuidPrefix &prefix, uint32_t local) {
        return MIGInterpreterListenerKey{prefix.hostId, prefix.appId, prefix.instanceId, kWriter,
                                         local};
    };
    // With cleanup the database also disposes of the removed entry; without it the entry has
    // merely been removed. Dispatch has to pass over it in both states.
    const auto remove = [&](const MIGRtpsGuidPrefix &prefix, uint32_t local, bool cleanup) {
        const MIGInterpreterListenerKey key = keyOf(prefix, local);
        ASSERT_EQ(MIGInterpreter_removeListener(interpreter_, &key, env_.worker()), 1);
        if (cleanup) {
            ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        }
    };
    // Sends one message with one DATA and returns the tags in the order of the calls. Reader 0
    // asks for any reader.
    const auto tagsOf = [&](uint32_t reader) {
        calls_.clear();
        parse(Message().data(reader, kWriter));
        std::vector<int> out;
        for (const Call &c : calls_) {
            out.push_back(c.tag);
        }
        return out;
    };
    using Tags = std::vector<int>;
    listen(kRemote, kWriter, 0x207, 2);
    listen(kRemote, kWriter, 0x307, 3);
    EXPECT_EQ(tagsOf(0), (Tags{2, 3}));
    // The same message again, with nothing changed in between, must find the same registrations.
    EXPECT_EQ(tagsOf(0), (Tags{2, 3}));
    listen(kRemote, kWriter, 0x107, 1);
    EXPECT_EQ(tagsOf(0), (Tags{1, 2, 3})) << "one in front of the first";
    remove(kRemote, 0x107, false);
    EXPECT_EQ(tagsOf(0), (Tags{2, 3})) << "the first removed";
    remove(kRemote, 0x207, true);
    // Now 0x107 and 0x207 are gone, one without and one with cleanup, and 0x307 has become the
    // first.
    EXPECT_EQ(tagsOf(0), (Tags{3})) << "the next first removed and cleaned up";

    EXPECT_EQ(tagsOf(0x307), (Tags{3}));
    EXPECT_EQ(tagsOf(0x307), (Tags{3}));
    remove(kRemote, 0x307, false);
    // At this point there is no registration under the zero prefix to fall back to.
    EXPECT_EQ(tagsOf(0x307), Tags{}) << "removed";
    listen(kRemote, kWriter, 0x307, 5);
    // A new tag under the old key: the submessage must reach the new registration, not the removed
    // one.
    EXPECT_EQ(tagsOf(0x307), (Tags{5})) << "made again under the key";
    // Made while the sender's own registration for 0x307 still exists. It takes over once that one
    // is removed.
    listen({0, 0, 0}, kWriter, 0x307, 6);
    remove(kRemote, 0x307, true);
    EXPECT_EQ(tagsOf(0x307), (Tags{6})) << "the zero prefix";
    // The last registration under the sender's prefix is gone, so reader id 0 falls back to the
    // zero prefix too.
    EXPECT_EQ(tagsOf(0), (Tags{6}));
}

TEST_F(InterpreterTest, ListenerRegistration) {
    make();
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    listen(kRemote, kWriter, kReader, 1);
    // A second assert keeps the first registration and still succeeds.
    listen(kRemote, kWriter, kReader, 2);
    EXPECT_EQ(log.count("already created"), 1) << log.all();
    parse(Message().data(kReader, kWriter));
    ASSERT_EQ(calls_.size(), 1u);
    // Tag 1 confirms that the second recorder did not replace the first.
    EXPECT_EQ(calls_[0].tag, 1);

    const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriter,
                                        kReader};
    EXPECT_EQ(MIGInterpreter_removeListener(interpreter_, &key, env_.worker()), 1);
    // Removing a key that is not there reports failure and logs it.
    EXPECT_EQ(MIGInterpreter_removeListener(interpreter_, &key, env_.worker()), 0);
    EXPECT_EQ(log.count("!goto key"), 1) << log.all();
    calls_.clear();
    parse(Message().data(kReader, kWriter));
    EXPECT_EQ(calls_.size(), 0u);

    // The precondition below is violated on purpose, and the test has to run on to see the return
    // value.
    log.noAbortOnFatal();
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    EXPECT_EQ(MIGInterpreter_assertListener(interpreter_, &key, nullptr, parameter, env_.worker()),
              0);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
}

TEST_F(InterpreterTest, LifeCycle) {
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    log.noAbortOnFatal();
    int stopped = 0;
    // A lambda without captures converts to the plain function pointer; the counter travels
    // through the data pointer.
    const MIGInterpreterStopListener stop{
        [](MIGInterpreter *, void *data, REDAWorker *) { ++*static_cast<int *>(data); }, &stopped};
    MIGInterpreter *in = MIGInterpreter_new(env_.database(), area_, &kLocal, &stop, nullptr,
                                            clock_.clock(), nullptr, env_.worker());
    ASSERT_NE(in, nullptr);
    // The states run from CREATED through SHUTDOWN to FINALIZED. A delete in either of the first
    // two is refused with a logged precondition and leaves the interpreter usable, so the test can
    // keep reading its state.
    EXPECT_EQ(in->state, MIG_INTERPRETER_STATE_CREATED);
    MIGInterpreter_delete(in, env_.worker()); // refused: the table is there
    EXPECT_EQ(log.count("!precondition"), 1);
    ASSERT_EQ(MIGInterpreter_shutdown(in, env_.worker()), 1);
    EXPECT_EQ(in->state, MIG_INTERPRETER_STATE_SHUTDOWN);
    MIGInterpreter_delete(in, env_.worker()); // refused: not finalized yet
    EXPECT_EQ(log.count("!precondition"), 2);
    // Shutdown alone does not finalize. The cleanup does, and by its end the stop listener has
    // been called exactly once.
    ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
    EXPECT_EQ(in->state, MIG_INTERPRETER_STATE_FINALIZED);
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(log.contains("stopped interpreter"));
    // Accepted now: the count of 3 further down comes from the null database, so this delete
    // logged no precondition.
    MIGInterpreter_delete(in, env_.worker());

    EXPECT_EQ(MIGInterpreter_new(nullptr, area_, &kLocal, nullptr, nullptr, nullptr, nullptr,
                                 env_.worker()),
              nullptr);
    EXPECT_EQ(log.count("!precondition"), 3);
}

TEST_F(InterpreterTest, ContextAndProperty) {
    make();
    MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter_, 1, env_.worker());
    ASSERT_NE(cx, nullptr);
    // The same worker gets the same context whichever value is passed, so a context must not be
    // shared between two uses on one worker.
    EXPECT_EQ(cx, MIGInterpreter_getContext(interpreter_, 0, env_.worker()));
    // The values a context has before anything is parsed; the destination is the interpreter's own
    // prefix.
    EXPECT_EQ(cx->sourceVersion, 0x0205);
    EXPECT_EQ(cx->submessageId, 1u);
    EXPECT_EQ(cx->destinationGuidPrefix.instanceId, kLocal.instanceId);
    EXPECT_EQ(cx->decodedMessage.buffer, nullptr);
    // A second worker has a context of its own.
    REDAWorker *other = env_.worker("other");
    MIGInterpreterContext *otherContext = MIGInterpreter_getContext(interpreter_, 1, other);
    ASSERT_NE(otherContext, nullptr);
    EXPECT_NE(otherContext, cx);

    MIGInterpreterProperty p{};
    MIGInterpreter_getProperty(interpreter_, &p);
    // The interpreter was made with a null property, so these are the defaults it took.
    EXPECT_EQ(p.checkAlignment, 1);
    EXPECT_EQ(p.listenerTableBuckets, 9);
    EXPECT_EQ(p.logDiscoveryMismatch, 1);
    MIGMessageInterceptor interceptor{nullptr, nullptr};
    p.securityInterceptor = &interceptor;
    MIGInterpreter_setProperty(interpreter_, &p);
    MIGInterpreterProperty back{};
    MIGInterpreter_getProperty(interpreter_, &back);
    EXPECT_EQ(back.securityInterceptor, &interceptor);
}

TEST_F(InterpreterTest, WorkerTimes) {
    make();
    // Done before the parse that gathers statistics, and undone at the end of the test.
    ASSERT_EQ(MIGInterpreterWorkerStat_init(env_.factory()), 1);
    listen(kRemote, kWriter, kReader, 1);
    uint32_t submodules = 0;
    uint32_t levels = 0;
    // The bitmaps are saved so that the statistics bit is on for this one parse and is taken away
    // again afterwards.
    MIGLog_getBitmaps(&submodules, &levels);
    MIGLog_setBitmaps(submodules, levels | MIG_LOG_BIT_STATISTICS);
    clock_.advanceSeconds(1);
    parse(Message().data(kReader, kWriter));
    MIGLog_setBitmaps(submodules, levels);
    EXPECT_EQ(calls_.size(), 1u);
    auto *ws =
        static_cast<MIGInterpreterWorkerStat *>(MIGInterpreterWorkerStat_new(nullptr, nullptr));
    ASSERT_NE(ws, nullptr);
    ws->messageStart = MOXNtpTime{1, 2};
    // Negative seconds are printed as 16 hexadecimal digits, where small positive ones take 8.
    ws->listenerStart = MOXNtpTime{-1, 0xFFFFFFFF};
    ws->messageEnd = MOXNtpTime{3, 4};
    char text[100];
    // 87 octets are demanded whatever the values: three stamps of up to 27 characters, two arrows
    // of 2, the newline and the terminator, 81 + 4 + 2. With 86 the call refuses, although this
    // text would fit.
    REDABuffer buffer{86, text};
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    log.noAbortOnFatal();
    EXPECT_EQ(MIGInterpreterWorkerStat_toString(ws, &buffer), nullptr);
    buffer.length = 87;
    ASSERT_EQ(MIGInterpreterWorkerStat_toString(ws, &buffer), text);
    EXPECT_STREQ(text, "{00000001,00000002}->{ffffffffffffffff,FFFFFFFF}->{00000003,00000004}\n");
    // The length is set to what was used: 19 + 2 + 27 + 2 + 19 + 1 = 70 characters and the
    // terminator.
    EXPECT_EQ(buffer.length, 71);
    MIGInterpreterWorkerStat_delete(ws, nullptr, nullptr);
    MIGInterpreterWorkerStat_finalize(env_.factory(), env_.worker());
}

// A listener that keeps a hold after each call and records what it found
// kept and when its hold was released.
struct Keeper {
    MIGInterpreterListener listener{&Keeper::onSubmessage};
    std::vector<std::string> *events = nullptr;
    int tag = 0;

    static void release(MIGInterpreterListenerHold *hold, REDAWorker *) {
        // The hold's data carries the keeper, since a release is given no registration parameter.
        const auto *self = static_cast<const Keeper *>(hold->data[0]);
        self->events->push_back("release " + std::to_string(self->tag));
    }
    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *,
                            const void *parameter, int32_t, REDAWorker *) {
        Keeper *self = nullptr;
        std::memcpy(&self, parameter, sizeof(self));
        // Both keepers use the same release function, so the parameter's address is what tells one
        // registration's hold from another's.
        const bool kept = cx->hold.release == &Keeper::release && cx->hold.parameter == parameter;
        // On entry the hold must be empty or this registration's own; anything else means that an
        // earlier one was not released in time.
        EXPECT_TRUE(kept || cx->hold.release == nullptr) << "another registration's hold";
        self->events->push_back(std::to_string(self->tag) + (kept ? " kept" : ""));
        // A hold may be left only where the context allows it. One that is found kept stays as it
        // is.
        if (!kept && cx->holdAllowed != 0) {
            cx->hold.release = &Keeper::release;
            cx->hold.parameter = parameter;
            cx->hold.data[0] = self;
        }
        return 1;
    }
};

// A hold lasts across the submessages of a message for its registration
// (INFO_TS between) and is released before any other registration is
// called, before other submessages and when the message ends or is dropped.
TEST_F(InterpreterTest, ListenerHoldLastsForItsRegistrationWithinAMessage) {
    make();
    std::vector<std::string> events;
    // A deque, because the registrations keep the keepers' addresses while more are added.
    std::deque<Keeper> keepers;
    for (const auto &[local, tag] : {std::pair{kReader, 1}, std::pair{0x207u, 2}}) {
        Keeper &k = keepers.emplace_back();
        k.events = &events;
        k.tag = tag;
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        Keeper *self = &k;
        std::memcpy(parameter, &self, sizeof(self));
        const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId,
                                            kWriter, local};
        ASSERT_EQ(MIGInterpreter_assertListener(interpreter_, &key, &k.listener, parameter,
                                                env_.worker()),
                  1);
    }
    // A HEARTBEAT whose length runs past the datagram: the rest is dropped.
    const Bytes truncated{MIG_RTPS_HEARTBEAT, MIG_RTPS_FLAG_E, 0xFF, 0x00};
    struct Case {
        const char *what;
        Message message;
        std::vector<std::string> events;
    };
    // In the first case the first call leaves a hold, the next two find it and the end of the
    // message releases it. In the others each release comes before the next listener is called.
    // With reader id 0 the two registrations alternate, so no hold survives to the next call.
    const Case cases[] = {
        {"one registration, INFO_TS between",
         Message()
             .data(kReader, kWriter)
             .infoTs(5, 0)
             .data(kReader, kWriter)
             .heartbeat(kReader, kWriter),
         {"1", "1 kept", "1 kept", "release 1"}},
        {"another registration between",
         Message().data(kReader, kWriter).data(0x207, kWriter).data(kReader, kWriter),
         {"1", "release 1", "2", "release 2", "1", "release 1"}},
        {"every reader of the writer",
         Message().data(0, kWriter).data(0, kWriter),
         {"1", "release 1", "2", "release 2", "1", "release 1", "2", "release 2"}},
        {"INFO_DST between",
         Message().data(kReader, kWriter).infoDst(kLocal).data(kReader, kWriter),
         {"1", "release 1", "1", "release 1"}},
        {"dropped", Message().data(kReader, kWriter).raw(truncated), {"1", "release 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        parse(c.message);
        EXPECT_EQ(events, c.events);
        // Whether the message ended or was dropped, the context comes back without a hold and
        // without leave to take one.
        EXPECT_EQ(context_->hold.release, nullptr);
        EXPECT_EQ(context_->holdAllowed, 0);
    }
}

} // namespace

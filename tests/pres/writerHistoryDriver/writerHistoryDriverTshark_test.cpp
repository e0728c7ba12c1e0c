// The writer history driver's wire formats as tshark decodes them: every
// inline QoS golden and every payload golden goes out through the message
// generator as a DATA (vendor id 0x0101), a little-endian batch as a
// DATA_BATCH, into a pcap of raw IPv4 (link type 228); tshark -V must show
// the same parameters in the same order with the same values. Skipped when
// tshark is not installed; the pcap stays with PAVO_KEEP_PCAP set.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "mig/generatorSupport.h"
#include "support/tshark.h"
#include "writerHistoryDriverBatchFixture.h"

namespace {

using migtest::Bytes;

// A classic pcap of raw IPv4 (link type 228) UDP datagrams, 127.0.0.1:7411
// to 127.0.0.1:7410.
void writePcap(const std::string &path, const std::vector<Bytes> &datagrams) {
    // The whole file is built in memory and written in one go at the end; the two helpers below
    // append numbers low octet first whatever the host's order.
    Bytes file;
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    auto le16 = [&](uint16_t v) {
        file.push_back(static_cast<unsigned char>(v));
        file.push_back(static_cast<unsigned char>(v >> 8));
    };
    // The 24-octet pcap header. The magic lands as D4 C3 B2 A1, which tells a reader that the
    // header fields are little-endian; then come version 2.4, zone and accuracy of 0, the snapshot
    // length and the link type.
    le32(0xA1B2C3D4u);
    le16(2);
    le16(4);
    le32(0);
    le32(0);
    le32(262144);
    le32(228);
    // Packet times rise by one second per datagram, so the records stay in the order of the
    // messages.
    uint32_t second = 1700000000;
    for (const Bytes &d : datagrams) {
        // 20 octets of IP header and 8 of UDP precede the message. The field has 16 bits, so a
        // message may have at most 65535 - 28 = 65507 octets.
        const auto ipLength = static_cast<uint16_t>(20 + 8 + d.size());
        // An IPv4 header of five words without options: don't-fragment set, time to live 64,
        // protocol 17 for UDP. Octets 10 and 11, the checksum, must be zero while the sum below is
        // taken.
        Bytes frame = {0x45,
                       0,
                       static_cast<unsigned char>(ipLength >> 8),
                       static_cast<unsigned char>(ipLength),
                       0,
                       0,
                       0x40,
                       0,
                       64,
                       17,
                       0,
                       0,
                       127,
                       0,
                       0,
                       1,
                       127,
                       0,
                       0,
                       1};
        // The header checksum: the ten big-endian 16-bit words are added, the carries folded back
        // in and the result inverted. For a message of 100 octets the length is 0x0080, the sum
        // 0x1C393, folded 0xC394, and the checksum stored is 0x3C6B.
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) {
            sum += static_cast<uint32_t>(frame[i] << 8 | frame[i + 1]);
        }
        while (sum > 0xFFFF) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        // Inverting the 32-bit sum also sets its upper half; the casts drop that and keep one
        // octet each, high octet first.
        frame[10] = static_cast<unsigned char>(~sum >> 8);
        frame[11] = static_cast<unsigned char>(~sum);
        const auto udpLength = static_cast<uint16_t>(8 + d.size());
        // The UDP header in network order: source port 0x1CF3 = 7411, destination port 0x1CF2 =
        // 7410, then the length including these 8 octets. A checksum of 0 means over IPv4 that
        // none was computed, so none has to match.
        frame.insert(frame.end(),
                     {0x1C, 0xF3, 0x1C, 0xF2, static_cast<unsigned char>(udpLength >> 8),
                      static_cast<unsigned char>(udpLength), 0, 0});
        frame.insert(frame.end(), d.begin(), d.end());
        // The record header: seconds, microseconds, octets captured and octets on the wire. The
        // two lengths are equal because no packet is cut short.
        le32(second++);
        le32(0);
        le32(static_cast<uint32_t>(frame.size()));
        le32(static_cast<uint32_t>(frame.size()));
        file.insert(file.end(), frame.begin(), frame.end());
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()),
              static_cast<std::streamsize>(file.size()));
}

using pavo::test::haveTshark;
using pavo::test::inOrder;

// Messages gather in the sender while a test calls data() or the generator itself; decodeAll()
// then turns them all into one pcap. A test calls makeGenerator() first and decodeAll() last, and
// matches frame f to the f-th message it made.
class WriterHistoryDriverTshark : public migtest::GeneratorTest {
  protected:
    // One message with one DATA of the payload, flags and inline QoS.
    void data(const Bytes &payload, uint8_t flags, const Bytes &qos, bool little) {
        const MOXNtpTime t{1000, 0};
        // -1 asks for a little-endian message and 0 for a big-endian one. A failed ASSERT leaves
        // just this helper, not the test's loop, so the tests compare the number of frames with
        // that of the goldens before they index anything.
        ASSERT_TRUE(begin(nullptr, little ? -1 : 0));
        MIGGeneratorSample &s = sample(payload, flags, 7, &t);
        // The sample refers to its inline QoS by pointer, so the octets are copied into the
        // fixture first and the pointer is taken from that copy, not from the caller's argument.
        // An empty list gives length 0.
        qos_.push_back(qos);
        s.inlineQos = REDABuffer{static_cast<int32_t>(qos_.back().size()),
                                 reinterpret_cast<char *>(qos_.back().data())};
        s.inlineQosLength = s.inlineQos.length;
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &migtest::kReaderGuid, migtest::kWriter,
                                       nullptr, &s, 0, env_.worker()),
                  1);
        ASSERT_TRUE(finish());
    }
    std::vector<std::string> decodeAll(const std::string &name) {
        // The process id in the name keeps test processes that run at the same time from writing
        // to one another's pcap.
        const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
        writePcap(path, sender_.messages);
        std::vector<std::string> frames = pavo::test::tsharkVerboseFrames(path);
        // The file can go now because the frames have already been read into memory. Setting the
        // variable to an empty value keeps the file too, since just its presence is tested.
        if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
            std::remove(path.c_str());
        }
        return frames;
    }
    // Owns the octets that the samples' inlineQos point to. Appending to a deque does not move the
    // elements already in it, so earlier pointers stay good until the fixture is destroyed.
    std::deque<Bytes> qos_;
};

std::string hexOf(const unsigned char *p, size_t n) {
    return whd::hex(p, n);
}

// Reads n octets, at most 8, as one unsigned number. The octets 00 00 00 07 give 7 in big-endian
// order and 0x07000000 in little-endian order. Each octet is widened to 64 bits before the shift,
// which can reach 56.
uint64_t read(const unsigned char *p, size_t n, bool little) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= uint64_t{p[i]} << (8 * (little ? i : n - 1 - i));
    }
    return v;
}

std::string number(uint64_t v) {
    return std::to_string(v);
}

// What tshark shows of one parameter's value.
std::vector<std::string> shown(uint16_t id, const unsigned char *v, size_t n, bool little) {
    // A sequence number is two 32-bit words, the high one first in either byte order; just the
    // octets inside each word swap. Little-endian 00000000 05000000 is therefore 5, while a single
    // 8-octet read would give 5 shifted up by 32 bits.
    auto sn = [&](const unsigned char *p) {
        return number(read(p, 4, little) << 32 | read(p + 4, 4, little));
    };
    // Shows 16 octets as four groups in the order they have on the wire, whatever the byte order
    // of the list. It does not look at n, so it suits just those ids whose value has at least 16
    // octets.
    auto words = [&](const char *separator) {
        std::string out;
        for (size_t i = 0; i < 16; i += 4) {
            out += (i != 0 ? separator : "") + hexOf(v + i, 4);
        }
        return out;
    };
    char text[64];
    switch (id) {
    case 0x0070:
        return {"guid: " + words(":")};
    case 0x0071:
        // The flags word is read big-endian even in a little-endian list: the octets 00 00 00 01
        // must show as 0x00000001 in both.
        std::snprintf(text, sizeof text, "Flags: 0x%08x", static_cast<unsigned>(read(v, 4, false)));
        return {text};
    case 0x0061:
    case 0x800F:
        // The value is a 16-octet GUID followed by a sequence number, hence the offset of 16.
        // Octets 12 to 15 of the GUID are not compared here.
        return {"guidPrefix: " + hexOf(v, 12), "virtualSeqNumber: " + sn(v + 16)};
    case 0x0056:
        return {"sequenceNumber: " + sn(v)};
    case 0x0063:
        return {"Group coherent set sequence number: " + sn(v)};
    case 0x8022:
        return {"coherenceSetSequenceNumber: " + sn(v)};
    case 0x8023:
        return {"End group coherent set sequence number: " + sn(v)};
    case 0x8024:
        return {"Ended coherent set sample count: " + number(read(v, 4, little))};
    case 0x0057:
        // The same 16 octets as for a GUID, shown in two parts: 12 of prefix and 4 of suffix.
        return {"guidPrefix: " + hexOf(v, 12), "guidSuffix: 0x" + hexOf(v + 12, 4)};
    case 0x8010:
    case 0x8011:
    case 0x8012:
    case 0x8013:
        return {"parameterData: " + hexOf(v, n), "Endpoint GUID: " + words(" ")};
    case 0x8019:
        // The epoch is one 8-octet number, so it is read whole and not as two words the way sn
        // does it. The nonce and the signature length follow at 8 and 12; the signature itself is
        // compared through the raw parameterData.
        return {"parameterData: " + hexOf(v, n), "Epoch: " + number(read(v, 8, little)),
                "Nonce: " + number(read(v + 8, 4, little)),
                "Signature Length: " + number(read(v + 12, 4, little))};
    default: // 0x8020 and 0x8027 decode under no vendor: by bytes
        return {"parameterData: " + hexOf(v, n)};
    }
}

// The parameters of a list, each with what tshark must show.
struct Parameter {
    uint16_t id;
    uint16_t length;
    std::vector<std::string> texts;
};
// Walks a list of 2-octet id, 2-octet length and value, up to and including the end marker, id 1.
// The marker is kept because blocks() finds an entry for it too, and the two counts must agree. An
// empty list gives no parameters.
std::vector<Parameter> parameters(const Bytes &q, bool little) {
    std::vector<Parameter> out;
    size_t at = 0;
    while (at + 4 <= q.size()) {
        const auto id = static_cast<uint16_t>(read(&q[at], 2, little));
        const auto length = static_cast<uint16_t>(read(&q[at + 2], 2, little));
        // The end marker has no texts, and shown() must not be called for it: it is usually the
        // last four octets, so &q[at + 4] would lie past the end. Any other value has to be
        // present in its full length, as the loop condition covers just the four octets of id and
        // length.
        out.push_back(
            {id, length,
             id == 1 ? std::vector<std::string>{} : shown(id, &q[at + 4], length, little)});
        if (id == 1) {
            break;
        }
        // Steps over the id and length as well as the value: a 16-octet value at 0 puts the next
        // parameter at 20.
        at += 4 + length;
    }
    return out;
}

// The parameter blocks of the frame's inline QoS, each from its id line.
std::vector<std::string> blocks(const std::string &frame) {
    // Takes the text between "inlineQos:" and the serialized data and cuts it where a parameter id
    // is named. A frame without inline QoS gives an empty result, which matches what parameters()
    // returns for an empty list.
    std::vector<std::string> out;
    const size_t start = frame.find("inlineQos:");
    if (start == std::string::npos) {
        return out;
    }
    // A DATA without payload has no such text after the QoS; the cut then runs to the end of the
    // frame.
    size_t end = frame.find("serializedData", start);
    const std::string q = frame.substr(start, end == std::string::npos ? end : end - start);
    size_t at = 0;
    // The first letter is left out of the search so that "Parameter" and "parameter" are both
    // found.
    while ((at = q.find("arameter", at)) != std::string::npos) {
        // The text on the same line before the hit. If no line break comes before it, npos + 1
        // wraps to 0 and the head starts at the beginning of q.
        const size_t line = q.rfind('\n', at);
        const std::string head = q.substr(line + 1, at - line - 1);
        // A block may start just at an id, spelled "arameterId" or "arameter Id". Hits in the
        // length and data lines, or later on such a line, are stepped over by one character so
        // that the search moves on.
        if (head.find("parameterLength") != std::string::npos ||
            head.find("parameterData") != std::string::npos ||
            (q.compare(at, 10, "arameterId") != 0 && q.compare(at, 11, "arameter Id") != 0)) {
            ++at;
            continue;
        }
        // Looks for the next id from one character further on, so that the current one is not
        // found again. Length and data lines on the way do not end the block; they are what the
        // test wants to find in it.
        size_t next = at + 1;
        for (;;) {
            next = q.find("arameter", next);
            if (next == std::string::npos || q.compare(next, 10, "arameterId") == 0 ||
                q.compare(next, 11, "arameter Id") == 0) {
                break;
            }
            ++next;
        }
        // The last block runs to the end of q, and setting the position to q.size() makes the
        // outer search find nothing more.
        out.push_back(q.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? q.size() : next;
    }
    return out;
}

} // namespace

// Every inline QoS golden as a DATA: the same parameters in the same order
// with the same values, and the payload's encapsulation.
TEST_F(WriterHistoryDriverTshark, EveryInlineQosGoldenDecodesToItsParameters) {
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    const auto lines = whd::goldenLines("inline_qos.txt");
    std::vector<std::vector<Parameter>> expected;
    std::vector<std::string> payloads;
    for (const std::string &line : lines) {
        auto w = whd::words(line);
        const bool little = w["order"] != "0";
        // The goldens write "-" for an empty list.
        const Bytes qos = migtest::hex(w["qos"] == "-" ? "" : w["qos"]);
        const auto flags = static_cast<uint8_t>(std::stoi(w["flags"], nullptr, 16));
        // A write's payload, a dispose's key, or none.
        std::string payload;
        // Flag 0x04 announces data and 0x08 a key. The write's payload is 12 octets: 4 of
        // encapsulation header, the key word 0x01020304 in the golden's byte order, B0 B1 B2 and
        // one zero octet that fills the last word.
        if ((flags & 0x04) != 0) {
            payload = little ? "0001000004030201b0b1b200" : "0000000001020304b0b1b200";
        } else if ((flags & 0x08) != 0) {
            payload = little ? "0001000044000000" : "0000000000000044";
        }
        // Stored even when empty, so that payloads, expected and frames share one index.
        payloads.push_back(payload);
        // The expectation is read from the golden's own octets, so it does not depend on how the
        // generator copies them.
        expected.push_back(parameters(qos, little));
        data(migtest::hex(payload), flags, qos, little);
    }
    const auto frames = decodeAll("whd_inline_qos.pcap");
    ASSERT_EQ(frames.size(), lines.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(lines[f]);
        const std::string &frame = frames[f];
        EXPECT_TRUE(inOrder(frame, {"vendorId: 01.01", "DATA (0x15)"}));
        EXPECT_EQ(frame.find("Malformed"), std::string::npos) << frame;
        const auto b = blocks(frame);
        ASSERT_EQ(b.size(), expected[f].size()) << frame;
        for (size_t i = 0; i < b.size(); ++i) {
            char id[16];
            // The id is compared as four lower-case hex digits in parentheses: 0x800F is looked
            // for as "(0x800f)".
            std::snprintf(id, sizeof id, "(0x%04x)", expected[f][i].id);
            EXPECT_NE(b[i].find(id), std::string::npos) << b[i];
            // For the end marker just the id is compared; its list of texts is empty as well.
            if (expected[f][i].id != 1) {
                EXPECT_NE(b[i].find("parameterLength: " + std::to_string(expected[f][i].length)),
                          std::string::npos)
                    << b[i];
            }
            for (const std::string &t : expected[f][i].texts) {
                EXPECT_NE(b[i].find(t), std::string::npos) << t << " in\n" << b[i];
            }
        }
        // The first four hex digits are the encapsulation kind, the next four the options, so the
        // data starts at digit 8. "0001000044000000" must show kind (0x0001) and the data
        // 44000000.
        if (!payloads[f].empty()) {
            const std::string kind = "(0x" + payloads[f].substr(0, 4) + ")";
            EXPECT_TRUE(
                inOrder(frame, {"encapsulation kind:", kind, "encapsulation options: 0x0000",
                                "serializedData: " + payloads[f].substr(8)}));
        }
    }
}

// Every payload golden inside a DATA: encapsulation kind and options and
// the serialized bytes as tshark shows them.
TEST_F(WriterHistoryDriverTshark, EveryPayloadGoldenDecodesToItsEncapsulation) {
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    const auto lines = whd::goldenLines("payloads.txt");
    std::vector<std::string> payloads;
    for (const std::string &line : lines) {
        auto w = whd::words(line);
        payloads.push_back(w["payload"]);
        // The message is little-endian even for big-endian payloads: the encapsulation kind in the
        // payload states the payload's own order, independent of the submessage around it.
        data(migtest::hex(w["payload"]), 0x05, {}, true);
    }
    const auto frames = decodeAll("whd_payloads.pcap");
    ASSERT_EQ(frames.size(), lines.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(lines[f]);
        const std::string &p = payloads[f];
        // Options with a pad count show it; tshark's data includes the pad.
        const int options = std::stoi(p.substr(4, 4), nullptr, 16);
        char shownOptions[64];
        // Options other than zero appear in another wording and with two digits. Options of 0002
        // are looked for as "Encapsulation options (0x02)" followed by "Padding bytes: 2", the
        // count being the low two bits.
        std::snprintf(shownOptions, sizeof shownOptions, "Encapsulation options (0x%02x)", options);
        std::vector<std::string> texts = {"serializedData",
                                          "encapsulation kind:", "(0x" + p.substr(0, 4) + ")"};
        if (options == 0) {
            texts.push_back("encapsulation options: 0x0000");
        } else {
            texts.push_back(shownOptions);
            texts.push_back("Padding bytes: " + std::to_string(options & 3));
        }
        texts.push_back("serializedData: " + p.substr(8));
        EXPECT_TRUE(inOrder(frames[f], texts));
        EXPECT_EQ(frames[f].find("Malformed"), std::string::npos) << frames[f];
    }
}

// A little-endian batch of the driver as a DATA_BATCH: each sample info's
// flags, octets to the inline QoS, length, timestamp and key hash, and the
// payload's encapsulation.
TEST_F(WriterHistoryDriverTshark, ALittleEndianBatchDecodesToItsSampleInfos) {
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    whd::BatchBench b;
    // The fraction counts in units of 2^-32 seconds, so this is half a second. The second sample
    // is 0.25 s after the first and gets no timestamp of its own; the third is a full second later
    // and does.
    b.in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 0x80000000u};
    b.make();
    int reason = 0, flush = 0;
    const MOXNtpTime t0{10, 0}, t1{10, 0x40000000u}, t2{11, 0};
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, nullptr, &t0), 1);
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, nullptr, &t1), 1);
    ASSERT_EQ(b.append(2, &reason, &flush, 0, -1, 0, nullptr, &t2), 1);
    ASSERT_EQ(b.flush(), 1);
    // These refer into the recording plugin's batch, so b has to outlive the call that adds it to
    // the message.
    whd::BatchSample &batch = *b.plugin.batches[0];
    MIGGeneratorSample &g = batch.sample.generatorSample;
    // The batch number is set here and differs from the samples' numbers 1 to 3, so the two cannot
    // be mistaken for each other in the decoded text.
    g.sn = REDASequenceNumber{0, 4};
    makeGenerator();
    ASSERT_TRUE(begin(nullptr, -1));
    ASSERT_EQ(MIGGenerator_addDataBatch(generator_, nullptr, &migtest::kReaderGuid,
                                        migtest::kWriter, nullptr, &g, 0, env_.worker()),
              1);
    ASSERT_TRUE(finish());
    const auto frames = decodeAll("whd_batch.pcap");
    ASSERT_EQ(frames.size(), 1u);
    const std::string &f = frames[0];
    EXPECT_EQ(f.find("Malformed"), std::string::npos) << f;
    // The last sample is 1 + 2 = 3. The octets to the inline QoS are counted from behind their own
    // field: 4 for the length word alone, 12 when the 8-octet timestamp follows it. Flag 0x01, the
    // timestamp, turns 0x0a into 0x0b.
    EXPECT_TRUE(inOrder(f, {"DATA_BATCH (0x18)", "batchSeqNumber: 4", "firstSampleSeqNumber: 1",
                            "offsetToLastSampleSN: 2", "batchSampleCount: 3", "Sample Info List",
                            // The first two: data and inline QoS, no timestamp.
                            "Flags: 0x000a", "octetsToInlineQos: 4", "serializedDataLength: 8",
                            "guid: 00000001", "Flags: 0x000a", "octetsToInlineQos: 4",
                            "serializedDataLength: 8", "guid: 00000001",
                            // The third is later than the batch by more than the resolution.
                            "Flags: 0x000b", "octetsToInlineQos: 12", "serializedDataLength: 8",
                            "Timestamp: Jan  1, 1970 00:00:11", "guid: 00000002",
                            "encapsulation kind: CDR_LE (0x0001)", "encapsulation options: 0x0000",
                            "serializedData[2]"}))
        << f;
}

// A big-endian batch of a write and a dispose of one key, as a DATA_BATCH:
// every word in the submessage's order, the length of the sample infos
// too, so tshark decodes it whole: each sample info, the dispose's status
// and key hash, and the serialized data with the dispose's key last.
TEST_F(WriterHistoryDriverTshark, ABigEndianBatchWithADisposeDecodesToItsSampleInfos) {
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // Stays empty if no golden matches; the lookup of "samples" then gives an empty string and the
    // ASSERT below ends the test. The space at the end of the searched text makes it match the
    // whole order field.
    std::map<std::string, std::string> w;
    for (const std::string &line : whd::goldenLines("batches.txt")) {
        if (line.find("case=dispose order=0 ") == 0) {
            w = whd::words(line);
        }
    }
    ASSERT_EQ(w["samples"], "w7,x7");
    whd::BatchBench b;
    whd::writeGoldenBatch(b, w);
    ASSERT_EQ(b.plugin.batches.size(), 1u);
    EXPECT_EQ(b.plugin.batches[0]->area(), w["area0"]);
    MIGGeneratorSample &g = b.plugin.batches[0]->sample.generatorSample;
    // A clear E flag marks the batch as big-endian. Its area is already written in that order, so
    // the message must be begun with 0 to match.
    EXPECT_EQ(g.flags & MIG_RTPS_FLAG_E, 0);
    g.sn = REDASequenceNumber{0, 9};
    makeGenerator();
    ASSERT_TRUE(begin(nullptr, 0));
    ASSERT_EQ(MIGGenerator_addDataBatch(generator_, nullptr, &migtest::kReaderGuid,
                                        migtest::kWriter, nullptr, &g, 0, env_.worker()),
              1);
    ASSERT_TRUE(finish());
    const auto frames = decodeAll("whd_batch_be.pcap");
    ASSERT_EQ(frames.size(), 1u);
    const std::string &f = frames[0];
    EXPECT_EQ(f.find("Malformed"), std::string::npos) << f;
    EXPECT_EQ(f.find("Expert Info"), std::string::npos) << f;
    // The second sample carries a key in place of data: flags 0x22 in place of 0x0a, and 4 octets,
    // the key word alone. The later "Flags: 0x00000001" is the dispose's status from its inline
    // QoS, not a sample info's flags.
    EXPECT_TRUE(inOrder(
        f, {"DATA_BATCH (0x18)", "Flags: 0x00", "batchSeqNumber: 9", "firstSampleSeqNumber: 1",
            "offsetToLastSampleSN: 1", "batchSampleCount: 2", "Sample Info List",
            // The write: data and inline QoS.
            "Flags: 0x000a", "octetsToInlineQos: 4", "serializedDataLength: 8", "guid: 00000007",
            // The dispose: its key, the key hash and its status.
            "Flags: 0x0022", "octetsToInlineQos: 4", "serializedDataLength: 4", "guid: 00000007",
            "Flags: 0x00000001", "encapsulation kind: CDR_BE (0x0000)",
            "encapsulation options: 0x0000", "serializedData[0]", "serializedKey[1]"}))
        << f;
}

// Every little-endian batch golden tshark decodes, as a DATA_BATCH: each
// sample info's flags (tshark reads the pad count and the flags as one
// big-endian word), octets to the inline QoS, serialized length, timestamp,
// number offset and key hash, in order, and the payload's encapsulation.
TEST_F(WriterHistoryDriverTshark, LittleEndianBatchGoldensDecodeToTheirSampleInfos) {
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    std::vector<std::string> cases;
    std::vector<std::vector<std::string>> expected;
    for (const std::string &line : whd::goldenLines("batches.txt")) {
        auto w = whd::words(line);
        // Goldens without this mark are left out of both cases and expected, so the two lists stay
        // in step with the messages sent.
        if (w["tshark"] != "1") {
            continue;
        }
        SCOPED_TRACE(line);
        // One at a time: the recording plugin is the only one alive.
        whd::BatchBench b;
        whd::writeGoldenBatch(b, w);
        ASSERT_EQ(b.plugin.batches.size(), 1u);
        MIGGeneratorSample &g = b.plugin.batches[0]->sample.generatorSample;
        g.sn = REDASequenceNumber{0, 40};
        ASSERT_TRUE(begin(nullptr, -1));
        ASSERT_EQ(MIGGenerator_addDataBatch(generator_, nullptr, &migtest::kReaderGuid,
                                            migtest::kWriter, nullptr, &g, 0, env_.worker()),
                  1);
        ASSERT_TRUE(finish());
        cases.push_back(line);
        // The texts tshark must show, read from the golden's area.
        const Bytes area = migtest::hex(w["area0"]);
        std::vector<std::string> t = {"DATA_BATCH (0x18)",
                                      "batchSeqNumber: 40",
                                      "firstSampleSeqNumber: " + std::to_string(g.virtualSn.low),
                                      "offsetToLastSampleSN: " + w["offset"],
                                      "batchSampleCount: " + w["count"],
                                      "Sample Info List"};
        char text[64];
        // The first sample info starts after the area's leading 4-octet word. An info has 8 fixed
        // octets: pad count, flags, 2 for the distance to the QoS and 4 for the serialized length.
        for (size_t at = 4; at + 8 <= area.size();) {
            const uint8_t pad = area[at], flags = area[at + 1];
            const size_t toQos = read(&area[at + 2], 2, true);
            // Pad count and flags are joined as the text shows them: a pad of 3 with flags 0x0a
            // gives 0x030a.
            std::snprintf(text, sizeof text, "Flags: 0x%04x", (pad << 8) | flags);
            t.push_back(text);
            t.push_back("octetsToInlineQos: " + std::to_string(toQos));
            t.push_back("serializedDataLength: " + number(read(&area[at + 4], 4, true)));
            size_t p = at + 8;
            if ((flags & 0x01) != 0) {
                // Just the seconds are compared, and the fixed "00:00" before them means that they
                // must be below 60. The step of 8 passes over the fraction as well.
                const uint64_t sec = read(&area[p], 4, true);
                std::snprintf(text, sizeof text, "Timestamp: Jan  1, 1970 00:00:%02u",
                              static_cast<unsigned>(sec));
                t.push_back(text);
                p += 8;
            }
            // The number offset comes after the timestamp when both are there, so this step relies
            // on p having been moved above.
            if ((flags & 0x04) != 0) {
                t.push_back("offsetSN: " + number(read(&area[p], 4, true)));
                p += 4;
            }
            // The QoS is found through its stated distance, not through the fields read so far: 4
            // leads to at + 8, and 12 to at + 16. Without inline QoS this is already where the
            // next info starts.
            p = at + 4 + toQos;
            while ((flags & 0x02) != 0 && p + 4 <= area.size()) {
                const uint64_t id = read(&area[p], 2, true), length = read(&area[p + 2], 2, true);
                if (id == 0x0070) {
                    // The first four octets are enough to tell the keys apart, as in "guid:
                    // 00000001".
                    t.push_back("guid: " + hexOf(&area[p + 4], 4));
                }
                // The step comes before the test for the end marker, so that p is past the marker
                // when the loop ends and the next info is read from the right place.
                p += 4 + length;
                if (id == 1) {
                    break;
                }
            }
            at = p;
        }
        // Looked for once, after all sample infos, because one encapsulation header serves the
        // whole batch.
        t.push_back("encapsulation kind: CDR_LE (0x0001)");
        t.push_back("encapsulation options: 0x0000");
        expected.push_back(t);
    }
    // Without this, a golden file with no marked line would leave nothing to compare and the test
    // would pass.
    ASSERT_FALSE(cases.empty());
    const auto frames = decodeAll("whd_batches.pcap");
    ASSERT_EQ(frames.size(), cases.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(cases[f]);
        EXPECT_EQ(frames[f].find("Malformed"), std::string::npos) << frames[f];
        EXPECT_TRUE(inOrder(frames[f], expected[f]));
    }
}

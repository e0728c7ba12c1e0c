// Real peer traffic through the unkeyed queue: the user DATA of Cyclone DDS's
// ddsperf with its unkeyed OU topic (tests/data/pres/ou_plain.pcap) and of
// Fast DDS's "ProbeBlobTopic" writer (tests/data/rtps/fastdds_probe.pcap),
// each stored with storeSampleToEntry. Every entry's sequence number, source
// timestamp and payload equal what tshark decoded from the same capture
// (tests/data/pres/*_user_data.tsv, made by tests/data/pres/capture.sh).
#include <gtest/gtest.h>

#include <set>

#include <random>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psReaderQueueFixture.h"
#include "support/pcap.h"

namespace {

using pavo::test::PsQueueFixture;
using pavo::test::Received;

// The test type: the serialized bytes after the encapsulation header.
struct Blob {
    std::vector<uint8_t> bytes;
};

struct BlobType {
    static inline int out = 0;
    static void *getSample(void *, void **handle) {
        ++out;
        *handle = nullptr;
        return new Blob;
    }
    static void returnSample(void *, void *s, void *) {
        --out;
        delete static_cast<Blob *>(s);
    }
    static void *createSample(void *) { return new Blob; }
    static void destroySample(void *, void *s) { delete static_cast<Blob *>(s); }
    static int deserialize(void *, void **sample, int *drop, MOXCdrStream *s, int encapsulation,
                           int withSample, void *) {
        *drop = 0;
        if (encapsulation && !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return 0;
        }
        if (withSample) {
            const auto left = static_cast<size_t>(s->buffer + s->bufferLength - s->currentPosition);
            auto *b = static_cast<Blob *>(*sample);
            b->bytes.assign(s->currentPosition, s->currentPosition + left);
            s->currentPosition += left;
        }
        return 1;
    }
    static PRESTypePlugin plugin() {
        PRESTypePlugin p{};
        p.getSample = getSample;
        p.returnSample = returnSample;
        p.createSample = createSample;
        p.destroySample = destroySample;
        p.deserialize = deserialize;
        p.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
        return p;
    }
};

struct CaptureExpected {
    REDASequenceNumber sn;
    std::string timestamp; // the wire's 8 octets, hex
    std::string data;      // after the encapsulation header, hex
};

std::string captureHexOf(const uint8_t *b, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0xF];
    }
    return out;
}

// The writer and the DATA tshark decoded.
uint32_t readExpected(const std::string &path, std::vector<CaptureExpected> *out) {
    std::ifstream in(path);
    std::string line;
    uint32_t writer = 0;
    while (std::getline(in, line)) {
        if (line.rfind("# writer 0x", 0) == 0) {
            writer = static_cast<uint32_t>(std::stoul(line.substr(9), nullptr, 16));
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        int64_t sn = 0;
        std::string ts, kind, data, submessage;
        fields >> sn >> ts >> kind >> data >> submessage;
        if (submessage == "DATA_FRAG") {
            continue; // reassembled by a reader service (psReaderQueueInterpreter_test)
        }
        out->push_back(CaptureExpected{REDASequenceNumber{static_cast<int32_t>(sn >> 32),
                                                          static_cast<uint32_t>(sn & 0xFFFFFFFF)},
                                       ts, data});
    }
    return writer;
}

uint32_t word(const uint8_t *p, bool little) {
    return little ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                  : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}
uint16_t half(const uint8_t *p, bool little) {
    return static_cast<uint16_t>(little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]));
}

// One DATA of the writer, as the receive path hands it to the queue.
struct CaptureData {
    bool little;
    REDASequenceNumber sn;
    bool hasTimestamp;
    MOXNtpTime timestamp;
    std::string timestampHex;
    std::vector<uint8_t> inlineQos;
    std::vector<uint8_t> payload;
    uint8_t flags;
};

std::vector<CaptureData> dataOf(const std::string &pcap, uint32_t writer) {
    std::vector<CaptureData> out;
    for (const pavo::test::PcapDatagram &d : pavo::test::readPcapUdp(pcap)) {
        const auto *p = reinterpret_cast<const uint8_t *>(d.payload.data());
        const size_t size = d.payload.size();
        if (size < 20 || std::memcmp(p, "RTPS", 4) != 0) {
            continue;
        }
        bool hasTs = false;
        MOXNtpTime ts{};
        std::string tsHex = "-";
        for (size_t at = 20; at + 4 <= size;) {
            const uint8_t id = p[at];
            const uint8_t flags = p[at + 1];
            const bool little = (flags & 1) != 0;
            size_t length = half(p + at + 2, little);
            const size_t body = at + 4;
            if (length == 0) {
                length = size - body;
            }
            if (body + length > size) {
                break;
            }
            if (id == 0x09) {
                hasTs = (flags & 0x02) == 0 && length >= 8;
                if (hasTs) {
                    ts = MOXNtpTime{word(p + body, little), word(p + body + 4, little)};
                    tsHex = captureHexOf(p + body, 8);
                }
            } else if (id == 0x15 && length >= 20 && word(p + body + 8, false) == writer) {
                CaptureData data{little, {}, hasTs, ts, tsHex, {}, {}, flags};
                data.sn = REDASequenceNumber{static_cast<int32_t>(word(p + body + 12, little)),
                                             word(p + body + 16, little)};
                size_t q = body + 4 + half(p + body + 2, little);
                if ((flags & 0x02) != 0) {
                    const size_t start = q;
                    while (q + 4 <= body + length && half(p + q, little) != 1) {
                        q += 4 + half(p + q + 2, little);
                    }
                    q += 4;
                    data.inlineQos.assign(p + start, p + q);
                }
                if ((flags & 0x04) != 0 && q <= body + length) {
                    data.payload.assign(p + q, p + body + length);
                }
                out.push_back(std::move(data));
            }
            at = body + length;
        }
    }
    return out;
}

class PsQueueCapture : public PsQueueFixture,
                       public ::testing::WithParamInterface<std::pair<const char *, const char *>> {
};

TEST_P(PsQueueCapture, EachDataGivesTheEntryTsharkShows) {
    const std::string dir = PAVO_TEST_DATA_DIR;
    std::vector<CaptureExpected> expected;
    const uint32_t writer = readExpected(dir + "/pres/" + GetParam().second, &expected);
    ASSERT_NE(writer, 0u);
    ASSERT_FALSE(expected.empty());
    const std::vector<CaptureData> data = dataOf(dir + GetParam().first, writer);
    ASSERT_FALSE(data.empty());

    BlobType::out = 0;
    plugin_ = BlobType::plugin();
    queue_ = PRESPsReaderQueue_new(&property_, nullptr, nullptr, nullptr, &plugin_, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, &reader_, nullptr);
    ASSERT_NE(queue_, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(pavo::test::writerGuid(1, writer));
    size_t matched = 0;
    int64_t last = 0;
    for (const CaptureData &d : data) {
        // A repeated DATA (a reliable resend) once, as the reader service does.
        const int64_t sn = REDASequenceNumber_toInt64(&d.sn);
        if (sn <= last) {
            continue;
        }
        last = sn;
        SCOPED_TRACE("sn " + std::to_string(sn));
        Received r(d.little, d.sn);
        r.sample.submessageFlags = d.flags & 0x07;
        if (!d.inlineQos.empty()) {
            r.setInlineQos(d.inlineQos);
        }
        if (!d.payload.empty()) {
            r.setPayload(d.payload);
        }
        if (d.hasTimestamp) {
            r.setTimestamp(d.timestamp);
        }
        ASSERT_EQ(store(r, w), 1);
        const auto list = entries();
        ASSERT_EQ(list.size(), 1u);
        const PRESPsReaderQueueEntry *e = list[0];
        ASSERT_LT(matched, expected.size());
        const CaptureExpected &x = expected[matched++];
        EXPECT_EQ(e->sequenceNumber.high, x.sn.high);
        EXPECT_EQ(e->sequenceNumber.low, x.sn.low);
        EXPECT_EQ(d.timestampHex, x.timestamp);
        EXPECT_EQ(e->firstSample.hasSourceTimestamp, d.hasTimestamp ? 1 : 0);
        EXPECT_EQ(e->firstSample.sourceTimestamp.sec, d.timestamp.sec);
        EXPECT_EQ(e->firstSample.sourceTimestamp.frac, d.timestamp.frac);
        const auto *blob = static_cast<const Blob *>(e->firstSample.userSample);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(captureHexOf(blob->bytes.data(), blob->bytes.size()), x.data);
        returnEntries();
    }
    EXPECT_EQ(matched, expected.size()) << "every DATA tshark shows";
    PRESPsReaderQueue_delete(queue_, nullptr);
    queue_ = nullptr;
    EXPECT_EQ(BlobType::out, 0);
}

// The same DATA received as from a reliable ordered writer, settled as the
// reliable reader service would (commitData with its first missing number
// after each DATA): in the capture's order, then shuffled with two numbers
// never delivered and settled through lostData. Every sample is committed
// once, in sequence-number order, with tshark's payload.
TEST_P(PsQueueCapture, ReliableOrderedCommitsEachOnceInOrder) {
    const std::string dir = PAVO_TEST_DATA_DIR;
    std::vector<CaptureExpected> expected;
    const uint32_t writer = readExpected(dir + "/pres/" + GetParam().second, &expected);
    ASSERT_NE(writer, 0u);
    std::vector<CaptureData> data;
    int64_t last = 0;
    for (CaptureData &d : dataOf(dir + GetParam().first, writer)) {
        const int64_t sn = REDASequenceNumber_toInt64(&d.sn);
        if (sn > last) {
            last = sn;
            data.push_back(std::move(d));
        }
    }
    ASSERT_EQ(data.size(), expected.size());
    ASSERT_GE(data.size(), 4u);
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled with a lost range" : "in order");
        BlobType::out = 0;
        plugin_ = BlobType::plugin();
        property_.reliability.kind = 2;
        property_.historyKind = 1;
        queue_ =
            PRESPsReaderQueue_new(&property_, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &reader_, nullptr);
        ASSERT_NE(queue_, nullptr);
        pavo::test::PsReaderQueueChecker checker(queue_);
        PRESPsReaderQueueRemoteWriterQueue *w = addWriter(pavo::test::writerGuid(1, writer));
        std::vector<size_t> order(data.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        // Two numbers in the middle are lost: never delivered.
        const size_t lostAt = data.size() / 2;
        if (shuffled) {
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(lostAt),
                        order.begin() + static_cast<std::ptrdiff_t>(lostAt) + 2);
            std::mt19937 random(7);
            std::shuffle(order.begin(), order.end(), random);
        }
        std::set<int64_t> delivered;
        int64_t lostBelow = REDASequenceNumber_toInt64(&data[0].sn);
        const auto firstMissing = [&]() {
            int64_t f = lostBelow;
            while (delivered.count(f) != 0) {
                ++f;
            }
            return REDASequenceNumber{static_cast<int32_t>(f >> 32),
                                      static_cast<uint32_t>(f & 0xFFFFFFFF)};
        };
        const MOXNtpTime now{10, 0};
        for (size_t i : order) {
            const CaptureData &d = data[i];
            Received r(d.little, d.sn);
            r.sample.submessageFlags = d.flags & 0x07;
            if (!d.inlineQos.empty()) {
                r.setInlineQos(d.inlineQos);
            }
            if (!d.payload.empty()) {
                r.setPayload(d.payload);
            }
            if (d.hasTimestamp) {
                r.setTimestamp(d.timestamp);
            }
            int32_t committed = 0, exceeded = 0, lost = 0, lostReason = 0, rejected = 0,
                    rejectedReason = 0;
            ASSERT_EQ(PRESPsReaderQueue_newData(
                          queue_, &committed, &exceeded, &lost, &lostReason, &rejected,
                          &rejectedReason, nullptr, w, nullptr, nullptr, &r.sample, nullptr,
                          nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                      1);
            delivered.insert(REDASequenceNumber_toInt64(&d.sn));
            const REDASequenceNumber f = firstMissing();
            PRESPsReaderQueue_commitData(queue_, &lost, &lostReason, &rejected, &rejectedReason, w,
                                         &f, -1, &now, &now, nullptr, nullptr, nullptr);
            ASSERT_EQ(lost + rejected, 0);
            checker.check("after a DATA");
        }
        if (shuffled) {
            lostBelow = REDASequenceNumber_toInt64(&data[lostAt + 2].sn);
            const REDASequenceNumber after = data[lostAt + 2].sn;
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESPsReaderQueue_lostData(queue_, &lost, &lostReason, &rejected, &rejectedReason, w,
                                       &after, -1, &now, &now, nullptr, nullptr, nullptr);
            const REDASequenceNumber f = firstMissing();
            PRESPsReaderQueue_commitData(queue_, &lost, &lostReason, &rejected, &rejectedReason, w,
                                         &f, -1, &now, &now, nullptr, nullptr, nullptr);
            checker.check("after the lost range");
        }
        size_t k = 0;
        for (const PRESPsReaderQueueEntry *e = queue_->polledFirst; e != nullptr;
             e = e->polledNext, ++k) {
            if (shuffled && k == lostAt) {
                k += 2;
            }
            ASSERT_LT(k, expected.size());
            EXPECT_EQ(e->sequenceNumber.low, expected[k].sn.low);
            const auto *blob = static_cast<const Blob *>(e->firstSample.userSample);
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(captureHexOf(blob->bytes.data(), blob->bytes.size()), expected[k].data);
        }
        EXPECT_EQ(k, expected.size()) << "every DATA committed once";
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
        EXPECT_EQ(BlobType::out, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PsQueueCapture,
    ::testing::Values(std::make_pair("/pres/ou_plain.pcap", "ou_user_data.tsv"),
                      std::make_pair("/rtps/fastdds_probe.pcap", "fastdds_blob_user_data.tsv")),
    [](const auto &info) { return info.index == 0 ? std::string("CycloneOU") : "FastDdsBlob"; });

} // namespace

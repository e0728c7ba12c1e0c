// Real traffic through the keyed reader queue's receive path: the DATA of
// the KS type a Cyclone DDS peer sent (tests/data/pres/ks_*.pcap, decoded by
// tshark into ks_user_data.tsv), without and with an inline key hash, replayed
// in the capture's order as one reliable ordered writer. Each sample is
// committed once and in sequence order, in the instance of its keyval, with
// the writer sequence number and the payload's seq tshark shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cstReaderCollatorReceiveFixture.h"
#include "support/hex.h"

namespace {

using namespace pavo::test;

// One DATA of the capture.
struct Line {
    int64_t sn;
    std::string keyHash; // "-" when the DATA had none
    Bytes payload;       // with its encapsulation header
    uint32_t seq, keyval;
};

std::map<std::string, std::vector<Line>> readCaptures() {
    std::map<std::string, std::vector<Line>> out;
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_user_data.tsv");
    EXPECT_TRUE(in.good());
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream fields(text);
        std::string capture, sn, keyHash, encapsulation, data;
        fields >> capture >> sn >> keyHash >> encapsulation >> data;
        EXPECT_EQ(encapsulation, "0x0001");
        Line l{std::stoll(sn), keyHash, {0x00, 0x01, 0x00, 0x00}, 0, 0};
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            l.payload.push_back(
                static_cast<unsigned char>(std::stoi(data.substr(i, 2), nullptr, 16)));
        }
        auto word = [&](size_t at) {
            return l.payload[at] | (l.payload[at + 1] << 8) | (l.payload[at + 2] << 16) |
                   (static_cast<uint32_t>(l.payload[at + 3]) << 24);
        };
        l.seq = word(4);
        l.keyval = word(8);
        out[capture].push_back(l);
    }
    return out;
}

class CollatorCapture : public ReceiveFixture {
  protected:
    // The KS type {seq, keyval (key), baggage} read into the test sample:
    // keyval as the key, seq as the value. Its key hash is keyval
    // big-endian, padded to 16 octets.
    static MIGRtpsKeyHash ksHash(uint32_t keyval) {
        MIGRtpsKeyHash k{};
        for (int b = 0; b < 4; ++b) {
            k.value[b] = static_cast<unsigned char>(keyval >> (24 - 8 * b));
        }
        k.length = 16;
        return k;
    }
    static int ksDeserialize(void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                             void *) {
        auto *t = static_cast<TestSample *>(*sample);
        return (!withHeader || header(s)) && MOXCdrStream_deserializeLong(s, &t->value) &&
               MOXCdrStream_deserializeLong(s, &t->key);
    }
    static int ksToKeyHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader, void *) {
        int32_t seq = 0, keyval = 0;
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &seq) ||
            !MOXCdrStream_deserializeLong(s, &keyval)) {
            return 0;
        }
        *kh = ksHash(static_cast<uint32_t>(keyval));
        return 1;
    }
    static int ksInstanceToKeyHash(void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
        *kh = ksHash(static_cast<uint32_t>(static_cast<const TestSample *>(sample)->key));
        return 1;
    }
    void buildKs() {
        destroy();
        plugin_ = PRESTypePlugin{};
        plugin_.deserialize = ksDeserialize;
        plugin_.serializedSampleToKeyHash = ksToKeyHash;
        plugin_.instanceToKeyHash = ksInstanceToKeyHash;
        plugin_.copySample = copy;
        build([](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 2;
            p.history = {1, 0}; // keep all
        });
    }
};

TEST_F(CollatorCapture, ReplayedAsOneReliableOrderedWriter) {
    const auto captures = readCaptures();
    ASSERT_EQ(captures.size(), 2u);
    for (const auto &[name, lines] : captures) {
        SCOPED_TRACE(name);
        buildKs();
        Writer *w = writer();
        std::set<int64_t> received;
        int64_t lowest = lines.front().sn;
        for (const Line &l : lines) {
            lowest = std::min(lowest, l.sn);
        }
        const int64_t highest = lowest + static_cast<int64_t>(lines.size()) - 1;
        // The first sequence number not yet received, from `from` on.
        auto firstMissing = [&](int64_t from) {
            while (received.count(from) != 0) {
                ++from;
            }
            return from;
        };
        for (const Line &l : lines) {
            SCOPED_TRACE(l.sn);
            Data d;
            d.sn = l.sn;
            d.payload = l.payload;
            d.timestamp = MOXNtpTime{static_cast<int32_t>(1000 + l.sn), 0};
            if (l.keyHash != "-") {
                Wire qos(true);
                qos.param(0x0070, [&](Wire &v) {
                    for (size_t i = 0; i + 1 < l.keyHash.size(); i += 2) {
                        v.u8(static_cast<uint8_t>(std::stoi(l.keyHash.substr(i, 2), nullptr, 16)));
                    }
                });
                d.inlineQos(qos.sentinel());
            }
            const int64_t before = firstMissing(lowest);
            received.insert(l.sn);
            const int64_t after = firstMissing(lowest);
            CollatorReceived r = receive(w, d, before, after);
            EXPECT_EQ(r.result, 1);
            EXPECT_EQ(r.lost, 0);
            EXPECT_EQ(r.rejected, 0);
            // Nothing is visible while an earlier number is missing.
            EXPECT_EQ(c_->polledCount, after - lowest);
            check("received");
        }
        EXPECT_EQ(firstMissing(lowest), highest + 1);
        Loan *l = keep(readOrTake(true));
        ASSERT_EQ(l->count, static_cast<int32_t>(lines.size()));
        // In reception order the samples follow the writer's numbers; each
        // is in the instance of its keyval with the payload's seq.
        std::vector<std::pair<int64_t, int32_t>> order;
        std::map<int64_t, const Line *> bySn;
        for (const Line &line : lines) {
            bySn[line.sn] = &line;
        }
        for (int32_t i = 0; i < l->count; ++i) {
            const PRESSampleInfo &info = l->infos[i]->info;
            const int64_t sn = REDASequenceNumber_toInt64(&info.publicationSequenceNumber);
            ASSERT_EQ(bySn.count(sn), 1u) << sn;
            const Line &line = *bySn[sn];
            bySn.erase(sn); // once
            const auto *t = static_cast<const TestSample *>(l->data[i]);
            EXPECT_EQ(static_cast<uint32_t>(t->value), line.seq);
            EXPECT_EQ(static_cast<uint32_t>(t->key), line.keyval);
            const MIGRtpsKeyHash kh = ksHash(line.keyval);
            EXPECT_EQ(pavo::test::hex(info.instanceHandle.keyHash, 16),
                      pavo::test::hex(kh.value, 16));
            if (line.keyHash != "-") {
                EXPECT_EQ(pavo::test::hex(info.instanceHandle.keyHash, 16), line.keyHash);
            }
            EXPECT_EQ(info.sourceTimestamp.sec, 1000 + sn);
            order.emplace_back(REDASequenceNumber_toInt64(&info.receptionSequenceNumber),
                               static_cast<int32_t>(sn));
        }
        EXPECT_TRUE(bySn.empty());
        std::sort(order.begin(), order.end());
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(order[i].second, lowest + static_cast<int64_t>(i));
        }
        check("taken");
        finish(l);
        check("finished");
    }
}

} // namespace

// A Cyclone DDS peer's keyed writer replayed into a reader
// (tests/data/rtps/cyclone_probe.pcap: a late transient-local reader of the
// probe's keyed topic {@key long id; sequence<octet> blob} gets the writer's
// last samples 6 to 8, sample 7 fragmented, then a dispose of id 1 and an
// unregister of id 2 that also disposes). The participant has the probe
// reader's prefix, the reader its object id 0x207, and the writer 0x202 is
// matched and asserted in the real reliable reader service, which accepts
// fragments; every datagram goes through the participant's message
// interpreter. What is taken has the numbers, source timestamps, keys, key
// hashes and blob bytes (as a checksum) tshark decodes, and the disposed
// instances read NOT_ALIVE_DISPOSED. The same for a Fast DDS peer's unkeyed
// writer (fastdds_probe.pcap), fragmented samples included.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "psReaderServiceFixture.h"
#include "support/commandOutput.h"
#include "support/pcap.h"

namespace {

using pavo::test::PcapDatagram;

uint32_t fnv(const unsigned char *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

// One sample of writer 0x202 as tshark shows it: the serialized data after
// the encapsulation header (the fragments of one number joined).
struct Decoded {
    MOXNtpTime unused{};
    int64_t sec = 0;
    uint32_t nanosec = 0;
    uint32_t statusInfo = 0;
    std::vector<unsigned char> data;
};

std::vector<std::string> split(const std::string &s, char by) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, by);) {
        out.push_back(part);
    }
    return out;
}

std::map<uint32_t, Decoded> tsharkDecode(const std::string &path, const char *writerId) {
    const std::string out = pavo::test::commandOutput(
        "tshark -r " + path + " -Y 'rtps.sm.wrEntityId == " + writerId +
        "' -T fields -E occurrence=a -E aggregator='|'"
        " -E separator=';' -e rtps.sm.id -e rtps.sm.seqNumber -e rtps.info_ts.timestamp"
        " -e rtps.param.status_info -e rtps.issueData 2>/dev/null");
    std::map<uint32_t, Decoded> decoded;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = split(line, ';');
        if (f.size() < 3) {
            continue;
        }
        const std::vector<std::string> ids = split(f[0], '|');
        bool data = false;
        for (const std::string &id : ids) {
            data = data || id == "0x15" || id == "0x16";
        }
        if (!data) {
            continue;
        }
        const auto sn = static_cast<uint32_t>(std::stoul(split(f[1], '|')[0]));
        Decoded &d = decoded[sn];
        if (d.sec == 0 && !f[2].empty()) {
            // "Dec 17, 2026 06:51:29.222727949 UTC" (only on the first fragment)
            std::tm tm{};
            const std::string when = split(f[2], '|')[0];
            const char *rest = strptime(when.c_str(), "%b %d, %Y %H:%M:%S", &tm);
            d.sec = static_cast<int64_t>(timegm(&tm));
            d.nanosec = rest != nullptr && *rest == '.'
                            ? static_cast<uint32_t>(std::stoul(std::string(rest + 1, 9)))
                            : 0;
        }
        if (f.size() > 3 && !f[3].empty()) {
            d.statusInfo = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
        }
        if (f.size() > 4) {
            for (size_t i = 0; i + 1 < f[4].size(); i += 2) {
                d.data.push_back(
                    static_cast<unsigned char>(std::stoul(f[4].substr(i, 2), nullptr, 16)));
            }
        }
    }
    return decoded;
}

class ReaderProbeReplay : public pstest::PsReaderServiceFixture {
  protected:
    ReaderProbeReplay() {
        // The probe reader's participant: the DATA carry its prefix in
        // INFO_DST.
        guid_ = MIGRtpsGuid{0x0110c79du, 0x3d3eb195u, 0x0e111626u, 0x000001C1u};
    }
    void SetUp() override {
        PsReaderServiceFixture::SetUp();
        // The probe's type: the key id, then a checksum of the blob's bytes
        // as the value.
        keyedPlugin_.deserialize = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader,
                                      int, void *) {
            auto *t = static_cast<TestSample *>(*sample);
            int32_t length = 0;
            if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &t->key) ||
                !MOXCdrStream_deserializeLong(s, &length) || length < 0 ||
                s->currentPosition + length > s->buffer + s->bufferLength) {
                return 0;
            }
            t->value = static_cast<int32_t>(
                fnv(reinterpret_cast<const unsigned char *>(s->currentPosition),
                    static_cast<size_t>(length)));
            return 1;
        };
        keyedPlugin_.serializedSampleToKeyHash = [](void *, MOXCdrStream *s, MIGRtpsKeyHash *kh,
                                                    int withHeader, void *) {
            int32_t id = 0;
            if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &id)) {
                return 0;
            }
            *kh = ksHash(id);
            return 1;
        };
        path_ = std::string(PAVO_TEST_DATA_DIR) + "/rtps/cyclone_probe.pcap";
        datagrams_ = pavo::test::readPcapUdp(path_);
        ASSERT_FALSE(datagrams_.empty());
        acceptFragments_ = true;
        reader_ = reader(0x207, 64);
        service_->entityFinalizeListener = nullptr;
    }

    std::string path_;
    std::vector<PcapDatagram> datagrams_;
    PRESLocalEndpoint *reader_ = nullptr;
};

TEST_F(ReaderProbeReplay, ThePeersSamplesDisposeAndUnregisterAsTsharkDecodesThem) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    const std::map<uint32_t, Decoded> decoded = tsharkDecode(path_, "0x00000202");
    ASSERT_EQ(decoded.size(), 5u) << "samples 6 to 8, the dispose 9 and the unregister 10";
    ASSERT_EQ(decoded.at(7).data.size(), 20008u) << "the fragments joined";

    writerGuid_ = MIGRtpsGuid{0x011039cdu, 0x2203f10du, 0xbaf409c5u, 0x00000202u};
    Match m = match(reader_, remoteWriter(writerGuid_));
    serve(reader_, m, true);
    for (const PcapDatagram &d : datagrams_) {
        parse(d.payload.data(), d.payload.size(), static_cast<int64_t>(d.seconds));
    }

    pstest::Loan l = readOrTake(reader_, true);
    ASSERT_EQ(l.result, 1);
    std::map<uint32_t, bool> seen;
    for (int32_t i = 0; i < l.infoCount; ++i) {
        const PRESSampleInfo &info = l.infos[i]->info;
        const uint32_t sn = info.publicationSequenceNumber.low;
        SCOPED_TRACE(sn);
        ASSERT_EQ(info.publicationSequenceNumber.high, 0);
        ASSERT_EQ(decoded.count(sn), 1u);
        seen[sn] = true;
        const Decoded &d = decoded.at(sn);
        EXPECT_EQ(info.sourceTimestamp.sec, d.sec);
        // tshark cuts the nanoseconds, the reader rounds them.
        EXPECT_LE(info.sourceTimestamp.nanosec - d.nanosec, 1u);
        ASSERT_GE(d.data.size(), 4u);
        const int32_t id = static_cast<int32_t>(d.data[0] | d.data[1] << 8 | d.data[2] << 16 |
                                                static_cast<uint32_t>(d.data[3]) << 24);
        const MIGRtpsKeyHash kh = ksHash(id);
        EXPECT_EQ(std::memcmp(info.instanceHandle.keyHash, kh.value, 16), 0);
        EXPECT_EQ(info.validData != 0, d.statusInfo == 0);
        if (info.validData != 0) {
            const auto *t = static_cast<TestSample *>(l.data[i]);
            ASSERT_GE(d.data.size(), 8u);
            EXPECT_EQ(t->key, id);
            EXPECT_EQ(static_cast<uint32_t>(t->value), fnv(d.data.data() + 8, d.data.size() - 8));
        }
        if (d.statusInfo != 0 || id != 3) {
            // Both instances 1 and 2 end disposed (the unregister disposes
            // too, status info 3).
            EXPECT_EQ(info.instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
        } else {
            EXPECT_EQ(info.instanceState, PRES_INSTANCE_STATE_ALIVE);
        }
    }
    EXPECT_EQ(seen.size(), decoded.size());
    EXPECT_EQ(finish(reader_, l), 1);
}

// The Fast DDS peer's unkeyed writer (tests/data/rtps/fastdds_probe.pcap):
// small samples and fragmented ones, every message ending with a vendor
// submessage, into an unkeyed reader 0x104 of the probe reader's
// participant. The value taken is a checksum of the whole serialized data.
class UnkeyedProbeReplay : public pstest::PsReaderServiceFixture {
  protected:
    UnkeyedProbeReplay() { guid_ = MIGRtpsGuid{0x010f7f01u, 0x614f19adu, 0, 0x000001C1u}; }
    void SetUp() override {
        PsReaderServiceFixture::SetUp();
        counterPlugin_.deserialize = [](void *, void **sample, int *drop, MOXCdrStream *s,
                                        int withHeader, int withSample, void *) {
            *drop = 0;
            if (withHeader && !header(s)) {
                return 0;
            }
            if (withSample) {
                const char *end = s->buffer + s->bufferLength;
                static_cast<Counter *>(*sample)->value =
                    fnv(reinterpret_cast<const unsigned char *>(s->currentPosition),
                        static_cast<size_t>(end - s->currentPosition));
            }
            return 1;
        };
        path_ = std::string(PAVO_TEST_DATA_DIR) + "/rtps/fastdds_probe.pcap";
        datagrams_ = pavo::test::readPcapUdp(path_);
        ASSERT_FALSE(datagrams_.empty());
        acceptFragments_ = true;
        reader_ = reader(0x104, 64);
        service_->entityFinalizeListener = nullptr;
    }

    std::string path_;
    std::vector<PcapDatagram> datagrams_;
    PRESLocalEndpoint *reader_ = nullptr;
};

TEST_F(UnkeyedProbeReplay, ThePeersSamplesAsTsharkDecodesThem) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    const std::map<uint32_t, Decoded> decoded = tsharkDecode(path_, "0x00000103");
    ASSERT_EQ(decoded.size(), 12u) << "samples 1 to 12";
    ASSERT_EQ(decoded.at(11).data.size(), 100004u) << "two fragments joined";
    ASSERT_EQ(decoded.at(12).data.size(), 100004u);
    writerGuid_ = MIGRtpsGuid{0x010f7f01u, 0xa24f217cu, 0, 0x00000103u};
    Match m = match(reader_, remoteWriter(writerGuid_));
    serve(reader_, m, true);
    for (const PcapDatagram &d : datagrams_) {
        parse(d.payload.data(), d.payload.size(), static_cast<int64_t>(d.seconds));
    }
    std::map<uint32_t, bool> seen;
    for (;;) {
        pstest::Loan l = readOrTake(reader_, true);
        if (l.result != 1 || l.infoCount <= 0) {
            EXPECT_EQ(finish(reader_, l), 1);
            break;
        }
        for (int32_t i = 0; i < l.infoCount; ++i) {
            const PRESSampleInfo &info = l.infos[i]->info;
            const uint32_t sn = info.publicationSequenceNumber.low;
            SCOPED_TRACE(sn);
            ASSERT_EQ(decoded.count(sn), 1u);
            seen[sn] = true;
            const Decoded &d = decoded.at(sn);
            EXPECT_EQ(info.sourceTimestamp.sec, d.sec);
            EXPECT_LE(info.sourceTimestamp.nanosec - d.nanosec, 1u);
            ASSERT_NE(info.validData, 0);
            EXPECT_EQ(static_cast<Counter *>(l.data[i])->value, fnv(d.data.data(), d.data.size()));
        }
        EXPECT_EQ(finish(reader_, l), 1);
    }
    EXPECT_EQ(seen.size(), decoded.size());
}

} // namespace

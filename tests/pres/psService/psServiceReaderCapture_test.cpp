// Real traffic end to end: the keyed KS DATA a Cyclone DDS peer sent
// (tests/data/pres/ks_plain.pcap, and ks_keyhash.pcap with inline key
// hashes) parsed by the participant's message interpreter, through the real
// best-effort or reliable reader service and this service's reader
// listeners, into a keyed and an unkeyed reader matched with the writer.
// Everything is taken; each sample's number, key and payload are those
// tshark decodes from the same capture, and a NOT_READ read condition on a
// wait set in another thread wakes for the first sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "psReaderServiceFixture.h"
#include "support/commandOutput.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

using pavo::test::PcapDatagram;
using ReaderCaptureParam = std::tuple<const char *, bool>; // capture, reliable

// The same id appears as text in the tshark filter and as four octets in writerOf; all three have
// to change together.
constexpr uint32_t kWriterId = 0x00000b02;

// What tshark shows of one DATA: its number, the KS fields, the payload.
struct Decoded {
    // The number pairs a decoded line with a taken sample. Of the two fields, seq is the value
    // both readers see, while keyval is compared for the keyed reader alone.
    int64_t sn;
    uint32_t seq;
    uint32_t keyval;
    std::string payload; // hexadecimal, after the encapsulation header
};

// Two digits make an octet and eight a word, and the octets are read from the last to the first.
// For "0100000002000000" word 0 is 1 and word 1 is 2. The string must reach to the end of the word
// asked for.
uint32_t littleWord(const std::string &hex, size_t word) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) {
        v = v << 8 |
            static_cast<uint32_t>(std::stoul(hex.substr(8 * word + 2 * b, 2), nullptr, 16));
    }
    return v;
}

std::vector<Decoded> tsharkDecode(const std::string &path) {
    // Without tshark the text is empty, and so is the result, which the test takes as its reason
    // to skip.
    const std::string out = pavo::test::tsharkText(
        path, {.filter = "rtps.issueData && rtps.sm.wrEntityId == 0x00000b02",
               .fields = {"rtps.sm.seqNumber", "rtps.issueData"},
               .occurrence = 'f'});
    std::vector<Decoded> decoded;
    std::istringstream lines(out);
    std::string sn, data;
    // Splits on white space, so each line must carry both fields.
    while (lines >> sn >> data) {
        decoded.push_back({std::stoll(sn), littleWord(data, 0), littleWord(data, 1), data});
    }
    return decoded;
}

// Each instance takes a capture name and a reliability flag. The datagrams are read once in SetUp,
// the writer's GUID is found in them, and the test body then matches, serves and replays.
class ReaderCapture : public pstest::PsReaderServiceFixture,
                      public ::testing::WithParamInterface<ReaderCaptureParam> {
  protected:
    void SetUp() override {
        PsReaderServiceFixture::SetUp();
        path_ = std::string(PAVO_TEST_DATA_DIR) + "/pres/" + std::get<0>(GetParam()) + ".pcap";
        datagrams_ = pavo::test::readPcapUdp(path_);
        ASSERT_FALSE(datagrams_.empty());
        writerGuid_ = writerOf(datagrams_);
        // The last octet of the object id tells the RTPS kind: 07 is a reader with key, 04 one
        // without.
        keyed_ = reader(0x107, 64);
        unkeyed_ = reader(0x104, 64);
        service_->entityFinalizeListener = nullptr;
    }

    // The GUID of the KS writer: the prefix of the datagrams carrying its
    // DATA.
    static MIGRtpsGuid writerOf(const std::vector<PcapDatagram> &datagrams) {
        for (const PcapDatagram &d : datagrams) {
            // An RTPS header has 20 octets: four of magic, two each for version and vendor, and
            // twelve of GUID prefix. Shorter datagrams could not be read at offsets 8, 12 and 16.
            if (d.payload.size() < 20 || d.payload.compare(0, 4, "RTPS") != 0) {
                continue;
            }
            const auto word = [&](size_t at) {
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) {
                    // Highest octet first. The cast to unsigned char keeps octets from 0x80 up
                    // from being sign-extended and spoiling the word.
                    v = v << 8 | static_cast<unsigned char>(d.payload[at + static_cast<size_t>(i)]);
                }
                return v;
            };
            // The explicit length 4 matters: the literal starts with a zero, so without it the
            // string would be empty and every datagram would match.
            if (d.payload.find(std::string("\x00\x00\x0b\x02", 4)) != std::string::npos) {
                return MIGRtpsGuid{word(8), word(12), word(16), kWriterId};
            }
        }
        // All zero when no datagram holds the id.
        return MIGRtpsGuid{};
    }

    // Hides the base method of the same name and adds the reliability flag, so both readers are
    // served in the way the parameter asks.
    void serve(PRESLocalEndpoint *e, const Match &m) {
        PsReaderServiceFixture::serve(e, m, std::get<1>(GetParam()));
    }
    // Feeds the datagrams in capture order from the calling thread, each with its captured second
    // as the time.
    void replay() {
        for (const PcapDatagram &d : datagrams_) {
            parse(d.payload.data(), d.payload.size(), static_cast<int64_t>(d.seconds));
        }
    }

    // Every valid sample taken: {number, key, value}.
    std::vector<std::tuple<int64_t, int, int>> takeAll(PRESLocalEndpoint *e) {
        std::vector<std::tuple<int64_t, int, int>> out;
        for (;;) {
            // Takes rather than reads, so every round removes what it returns and the loop comes
            // to an end. Each loan is finished, the empty last one too.
            pstest::Loan l = readOrTake(e, true);
            if (l.result != 1 || l.infoCount <= 0) {
                EXPECT_EQ(finish(e, l), 1);
                return out;
            }
            for (int32_t i = 0; i < l.infoCount; ++i) {
                const PRESSampleInfo &info = l.infos[i]->info;
                // An info without valid data carries no payload, so its data pointer is not looked
                // at.
                if (info.validData == 0) {
                    continue;
                }
                const int64_t sn = (int64_t{info.publicationSequenceNumber.high} << 32) |
                                   info.publicationSequenceNumber.low;
                // The two readers hold different sample types, so the cast must follow the reader.
                // An unkeyed sample reports key 0, as the expected list does.
                if (isKeyed(e)) {
                    const auto *t = static_cast<TestSample *>(l.data[i]);
                    out.emplace_back(sn, t->key, t->value);
                } else {
                    out.emplace_back(sn, 0,
                                     static_cast<int>(static_cast<Counter *>(l.data[i])->value));
                }
            }
            EXPECT_EQ(finish(e, l), 1);
        }
    }

    std::string path_;
    std::vector<PcapDatagram> datagrams_;
    PRESLocalEndpoint *keyed_ = nullptr;
    PRESLocalEndpoint *unkeyed_ = nullptr;
    REDAExclusiveArea *waitArea_ = env_.area(60, "wait set");
    // A second worker, because the wait runs in its own thread while the test's worker is busy
    // parsing.
    REDAWorker *waiter_ = env_.worker("waiter");
};

// Two captures times two services give four instances, named for example ks_plain_reliable; gtest
// accepts letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Peers, ReaderCapture,
                         ::testing::Combine(::testing::Values("ks_plain", "ks_keyhash"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ReaderCaptureParam> &i) {
                             return std::string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) ? "_reliable" : "_bestEffort");
                         });

TEST_P(ReaderCapture, EverySampleArrivesAsTsharkDecodesIt) {
    const std::vector<Decoded> decoded = tsharkDecode(path_);
    // Skips before any match or thread exists, so nothing has to be undone.
    if (decoded.empty()) {
        GTEST_SKIP() << "tshark is not available";
    }
    Match mk = match(keyed_, remoteWriter(writerGuid_));
    Match mu = match(unkeyed_, remoteWriter(writerGuid_));
    serve(keyed_, mk);
    serve(unkeyed_, mu);

    // A NOT_READ read condition wakes a thread waiting on it.
    PRESCondition *notRead = PRESPsReader_createReadCondition(
        handle(keyed_), PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, worker_);
    ASSERT_NE(notRead, nullptr);
    PRESWaitSet *waitSet = PRESWaitSet_new(waitArea_, worker_);
    ASSERT_NE(waitSet, nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(waitSet, notRead, worker_), PRES_RETURN_OK);
    // Starts at -1 so that a wait that never returned cannot look like PRES_RETURN_OK.
    std::atomic<int> woken{-1};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        const MOXNtpTime timeout{10, 0};
        waiting = true;
        woken = PRESWaitSet_wait(waitSet, &timeout, waiter_);
        // A successful wait has to be ended before the set can be deleted; one that timed out is
        // not.
        if (woken == PRES_RETURN_OK) {
            PRESWaitSet_end_wait(waitSet, waiter_);
        }
    });
    // The flag is raised just before the wait starts, so the replay may still overtake it. That
    // does no harm: the condition stays triggered while unread samples are there, and a late wait
    // returns at once.
    while (!waiting) {
        std::this_thread::yield();
    }
    replay();
    // Joined before the checks. The timeout bounds this to about 10 seconds if no sample arrives.
    waiter.join();
    EXPECT_EQ(woken.load(), PRES_RETURN_OK);
    // Still triggered, since waking up reads nothing.
    EXPECT_EQ(PRESCondition_get_trigger_value(notRead), 1);

    std::vector<std::tuple<int64_t, int, int>> expectedKeyed;
    std::vector<std::tuple<int64_t, int, int>> expectedUnkeyed;
    for (const Decoded &d : decoded) {
        expectedKeyed.emplace_back(d.sn, static_cast<int>(d.keyval), static_cast<int>(d.seq));
        expectedUnkeyed.emplace_back(d.sn, 0, static_cast<int>(d.seq));
    }
    auto keyed = takeAll(keyed_);
    // Samples of a keyed reader may come out grouped by key instead of by number, so both sides
    // are sorted. The unkeyed reader's are compared as taken, which also checks their order.
    std::sort(keyed.begin(), keyed.end());
    std::sort(expectedKeyed.begin(), expectedKeyed.end());
    EXPECT_EQ(keyed, expectedKeyed);
    EXPECT_EQ(takeAll(unkeyed_), expectedUnkeyed);
    EXPECT_EQ(PRESCondition_get_trigger_value(notRead), 0) << "everything was taken";
    // The set goes first, as the condition is still attached to it.
    EXPECT_EQ(PRESWaitSet_delete(waitSet, worker_), 1);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(keyed_), notRead, worker_), PRES_RETURN_OK);
}

} // namespace

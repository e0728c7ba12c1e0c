// The reliable writer's synchronous repair to a reader on UDPv4 loopback:
// resent samples, GAPs for what the reader cannot have, the piggyback
// HEARTBEAT and the loans of the scripted history.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reda/reda_cursor.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::decodeSubmessages;
using pavo::test::loopbackLocator;
using pavo::test::ReliableParticipant;
using pavo::test::ScriptedWriterHistory;
using pavo::test::Submessage;
using pavo::test::UdpPeer;

constexpr uint32_t kSrWriterRepairOid = 0x102;
const MIGRtpsGuid kReader{1, 2, 3, 0x107};

class Repairs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(participant_.ok());
        w_ = participant_.worker();
        s_ = participant_.srw();
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property_);
        encapsulation_.transport = participant_.udp();
        property_.parent.transportEncapsulations = &encapsulation_;
        property_.disablePreemptiveHeartbeat = 1;
        property_.maxBytesPerRepair = 1 << 20;
    }
    // A writer whose history holds first..last (and everything but the
    // numbers removed), and the matched reader on the peer.
    void make(uint32_t first, uint32_t last, uint32_t lazy = 0,
              const COMMENDWriterSampleListener *listener = nullptr) {
        for (uint32_t sn = first; sn <= last; ++sn) {
            history_.add(sn, std::string(20, static_cast<char>('a' + sn % 26)), sn == lazy);
        }
        const REDASequenceNumber f{0, first}, l{0, last};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        ASSERT_EQ(participant_.writers()->createWriter(
                      participant_.writers(), &writer_, kSrWriterRepairOid,
                      listener != nullptr ? listener : history_.sampleListener(),
                      history_.activityListener(), nullptr, cookie, &property_, &f, &l, &f, &l, &f,
                      participant_.endpointArea("writer"), w_),
                  1);
        COMMENDRemoteReaderProperty p{};
        p.unicastLocators[0] = loopbackLocator(peer_.port());
        p.unicastLocators[0].encapsulationCount = 1;
        p.unicastLocators[0].encapsulations[0] = 1;
        p.unicastLocatorCount = 1;
        p.filterIndex = 0;
        std::memset(p.filterSignature, 0x5A, sizeof p.filterSignature);
        p.durabilityClass = 1;
        p.plainSubmessages = plainSubmessages_;
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(s_, nullptr, nullptr, &writer_, nullptr,
                                                            &kReader, nullptr, 0, nullptr, &p, w_),
                  1);
        (void)peer_.drain(50);
    }
    // Runs f with the writer's and the reader's areas, as the receive path
    // holds them.
    using Body = std::function<void(
        const COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &,
        const COMMENDSrWriterServiceRemoteReaderKey &, const COMMENDSrWriterServiceRemoteReaderRO &,
        COMMENDSrWriterServiceRemoteReaderRW &)>;
    void with(const Body &f) {
        REDACursor *writers = nullptr, *readers = nullptr;
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(s_->writerCursor, &writers, nullptr, w_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(writers, nullptr, &writer_));
        const auto *ro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(writers));
        auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writers, nullptr));
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &readers,
                                                                nullptr, w_));
        const COMMENDSrWriterServiceRemoteReaderKey key{kSrWriterRepairOid, kReader};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(readers, nullptr, &key));
        const auto *rro = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(readers));
        auto *rrw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(readers, nullptr));
        f(*ro, *rw, key, *rro, *rrw);
        REDACursor_finishReadWriteArea(readers);
        REDACursor_finish(readers);
        REDACursor_finishReadWriteArea(writers);
        REDACursor_finish(writers);
    }
    // A repair of the numbers [from, from + bits) (all clear but those in
    // skipped, which the reader has) up to highest; the datagrams'
    // submessages, one vector per datagram.
    int repair(uint32_t from, int32_t bits, uint32_t highest, bool piggyback = true,
               bool toGroup = false, const std::vector<uint32_t> &skipped = {}) {
        int result = -1;
        with([&](const auto &ro, auto &rw, const auto &key, const auto &rro, auto &rrw) {
            MIGRtpsBitmap set{};
            set.base = {0, from};
            set.numBits = bits;
            for (uint32_t sn : skipped) {
                const REDASequenceNumber n{0, sn};
                (void)MIGRtpsBitmap_setBit(&set, &n, 1);
            }
            const REDASequenceNumber h{0, highest};
            const MOXNtpTime now{5, 0};
            result = COMMENDSrWriterService_sendSyncRepairData(
                s_, toGroup ? 1 : 0, piggyback ? 1 : 0, &h, &h, &set.base, &set, &ro, &rw, &key,
                &rro, &rrw, toGroup ? rrw.unicastDestinationWRs : nullptr, &now, w_);
        });
        return result;
    }
    std::vector<std::vector<Submessage>> received() {
        std::vector<std::vector<Submessage>> out;
        for (const std::string &d : peer_.drain(60)) {
            std::vector<Submessage> m = decodeSubmessages(d);
            if (!m.empty()) {
                out.push_back(m);
            }
        }
        return out;
    }
    // "D5 G3-5 H" for DATA 5, a GAP of [3, 5) and a HEARTBEAT.
    static std::string summary(const std::vector<std::vector<Submessage>> &messages) {
        std::string out;
        for (const auto &m : messages) {
            out += out.empty() ? "" : " | ";
            std::string one;
            for (const Submessage &x : m) {
                one += one.empty() ? "" : " ";
                if (x.id == 0x15) {
                    one += "D" + std::to_string(x.sn.low);
                } else if (x.id == 0x08) {
                    one += "G" + std::to_string(x.sn.low) + "-" + std::to_string(x.last.low);
                    if (x.numBits > 0) {
                        one += "+" + std::to_string(x.numBits);
                    }
                } else if (x.id == 0x07) {
                    one += "H" + std::to_string(x.sn.low) + "-" + std::to_string(x.last.low);
                }
            }
            out += one;
        }
        return out;
    }

    ReliableParticipant participant_;
    REDAWorker *w_ = nullptr;
    COMMENDSrWriterService *s_ = nullptr;
    UdpPeer peer_;
    ScriptedWriterHistory history_;
    COMMENDTransportEncapsulationInfo encapsulation_{nullptr, 1, {1, 0, 0, 0}};
    COMMENDSrWriterServiceReliableWriterProperty property_{};
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
    int32_t plainSubmessages_ = 0; // of the reader make() matches
};

TEST_F(Repairs, WhatTheHistoryHoldsGoesOutAndGapsCoverTheRest) {
    make(5, 12);
    history_.remove(8);
    history_.remove(9);
    struct Case {
        const char *name;
        uint32_t from;
        int32_t bits;
        const char *expected;
    };
    const Case cases[] = {
        {"below firstSn: nothing from the loop", 2, 2, "H5-12"},
        {"removed samples: one GAP before the next DATA", 7, 4, "D7 G8-10 D10 H5-12"},
        {"only removed samples", 8, 2, "G8-10 H5-12"},
        {"not beyond the highest announced", 11, 5, "D11 D12 H5-12"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repair(c.from, c.bits, 12), 1) << c.name;
        EXPECT_EQ(summary(received()), c.expected) << c.name;
        EXPECT_EQ(history_.loansOut(), 0) << c.name;
    }
    with([](const auto &, auto &rw, const auto &, const auto &, auto &rrw) {
        EXPECT_EQ(rw.repairCount, 4);
        EXPECT_EQ(rw.statisticsStorage.pairs[12], 4) << "samplesPulledCount";
        EXPECT_EQ(rrw.matchedStatsStorage.pairs[12], 4);
        EXPECT_EQ(rw.heartbeatCount, 4) << "one per repair";
        EXPECT_EQ(rrw.lastRepairTime.sec, 5);
    });
    // No piggyback HEARTBEAT when not asked for.
    EXPECT_EQ(repair(7, 1, 12, false), 1);
    EXPECT_EQ(summary(received()), "D7 G8-10");
}

// A session writer repairs a reader of another product with the plain
// DATA and HEARTBEAT, which it reads; one of ours keeps the session forms.
struct SessionRepairCase {
    const char *name;
    int32_t plain;
    const char *ids; // the submessage ids of what the reader gets
};
class SessionRepairs : public Repairs, public ::testing::WithParamInterface<SessionRepairCase> {};

TEST_P(SessionRepairs, TheFormsFollowTheReader) {
    property_.parent.sessions = 1;
    plainSubmessages_ = GetParam().plain;
    make(1, 3);
    EXPECT_EQ(repair(1, 3, 3), 1);
    std::string ids;
    for (const auto &m : received()) {
        for (const Submessage &x : m) {
            char id[8];
            std::snprintf(id, sizeof id, "%s%02x", ids.empty() ? "" : " ", x.id);
            ids += id;
        }
    }
    EXPECT_EQ(ids, GetParam().ids);
    with([](const auto &, auto &, const auto &, const auto &, auto &rrw) {
        EXPECT_EQ(rrw.plainSubmessages, GetParam().plain);
    });
}

INSTANTIATE_TEST_SUITE_P(Readers, SessionRepairs,
                         ::testing::Values(SessionRepairCase{"ours", 0, "14 14 14 1b"},
                                           SessionRepairCase{"another_product", 1, "15 15 15 07"}),
                         [](const ::testing::TestParamInfo<SessionRepairCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Repairs, FilteredAndDirectedSamples) {
    make(1, 6);
    history_.filterStatus[2] = 0;
    history_.filterStatus[3] = 1;
    history_.directedTo[4] = MIGRtpsGuid{9, 9, 9, 0x207};
    history_.directedTo[5] = kReader;
    ASSERT_EQ(repair(1, 6, 6), 1);
    const auto messages = received();
    EXPECT_EQ(summary(messages), "D1 G2-3 D3 G4-5 D5 D6 H1-6");
    ASSERT_EQ(messages.size(), 1u);
    // The sample that passed the reader's filter names its signature.
    const Submessage &passed = messages[0][2];
    ASSERT_EQ(passed.sn.low, 3u);
    ASSERT_EQ(passed.inlineQos.size(), 36u) << "ContentFilterInfo and the sentinel";
    const auto *q = reinterpret_cast<const unsigned char *>(passed.inlineQos.data());
    EXPECT_EQ(q[0] | q[1] << 8, 0x0055);
    EXPECT_EQ(q[2] | q[3] << 8, 28);
    EXPECT_EQ(q[8] | q[9] << 8 | q[10] << 16 | static_cast<uint32_t>(q[11]) << 24, 0x80000000u);
    EXPECT_EQ(q[16], 0x5A);
    EXPECT_EQ(q[32] | q[33] << 8, 0x0001);
    EXPECT_TRUE(messages[0][0].inlineQos.empty());
    EXPECT_EQ(history_.sample(3)->sample.inlineQos.length, 0) << "taken back after the repair";
    with([](const auto &, auto &rw, const auto &, const auto &, auto &rrw) {
        EXPECT_EQ(rw.statisticsStorage.pairs[4], 1) << "samplesFilteredCount";
        EXPECT_EQ(rw.statisticsStorage.pairs[6], 20) << "samplesFilteredBytes";
        EXPECT_EQ(rrw.matchedStatsStorage.pairs[4], 1);
    });
    EXPECT_EQ(history_.loansOut(), 0);

    // To a multicast group the directed sample goes out, and no reader's
    // filter applies.
    with([](const auto &, auto &, const auto &, const auto &, auto &rrw) {
        rrw.groupCount = 1;
        rrw.multicastEncapsulation[0] = rrw.unicastEncapsulation[0];
        rrw.multicastEncapsulationIndex[0] = rrw.unicastEncapsulationIndex[0];
        rrw.multicastMessageSizeMax = rrw.unicastMessageSizeMax;
    });
    ASSERT_EQ(repair(2, 3, 6, true, true), 1);
    const auto group = received();
    EXPECT_EQ(summary(group), "D2 D3 D4 H1-6");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_TRUE(group[0][1].inlineQos.empty());
    with([](const auto &, auto &, const auto &, const auto &, auto &rrw) { rrw.groupCount = 0; });
    EXPECT_EQ(history_.loansOut(), 0);
}

TEST_F(Repairs, TheBudgetAndTheMessageLimit) {
    property_.maxBytesPerRepair = 0;
    make(1, 40);
    // No budget: no sample, but the HEARTBEAT and a finished message.
    ASSERT_EQ(repair(1, 3, 40), 1);
    EXPECT_EQ(summary(received()), "H1-40");

    // 32 samples to a message (the generator may cut a message into more
    // datagrams, never two messages into one).
    with([](const auto &, auto &rw, const auto &, const auto &, auto &) {
        rw.maxBytesPerRepair = 1 << 20;
    });
    ASSERT_EQ(repair(1, 40, 40), 1);
    const auto messages = received();
    int data = 0;
    bool cutAt32 = false;
    for (const auto &m : messages) {
        for (const Submessage &x : m) {
            data += x.id == 0x15 ? 1 : 0;
        }
        cutAt32 = cutAt32 || (m.back().id == 0x15 && m.back().sn.low == 32);
    }
    EXPECT_EQ(data, 40) << summary(messages);
    EXPECT_TRUE(cutAt32) << summary(messages);
    EXPECT_EQ(summary(messages).find("D32 D33"), std::string::npos);
    EXPECT_EQ(messages.back().back().id, 0x07);
    EXPECT_EQ(history_.loansOut(), 0);

    // A budget of one and a half samples sends one; the other's loan goes
    // back at once.
    with([](const auto &, auto &rw, const auto &, const auto &, auto &) {
        rw.maxBytesPerRepair = 30;
    });
    ASSERT_EQ(repair(5, 3, 40), 1);
    EXPECT_EQ(summary(received()), "D5 H1-40");
    EXPECT_EQ(history_.loansOut(), 0);
}

TEST_F(Repairs, FailuresGiveEveryLoanBack) {
    make(1, 7, 7);
    history_.refuseSerialization = true;
    // A sample that cannot be serialized is treated as gone.
    ASSERT_EQ(repair(6, 2, 7), 1);
    EXPECT_EQ(summary(received()), "D6 G7-8 H1-7");
    EXPECT_EQ(history_.loansOut(), 0);
    history_.refuseSerialization = false;
    ASSERT_EQ(repair(7, 1, 7), 1);
    EXPECT_EQ(summary(received()), "D7 H1-7");
    EXPECT_EQ(history_.serialized, 1);

    // A sample too large for the reader's messages ends the repair there.
    with([](const auto &, auto &, const auto &, const auto &, auto &rrw) {
        rrw.unicastMessageSizeMax = 40;
    });
    ASSERT_EQ(repair(1, 2, 7), 1);
    EXPECT_EQ(summary(received()), "H1-7");
    EXPECT_EQ(history_.loansOut(), 0);
    with([](const auto &, auto &, const auto &, const auto &, auto &rrw) {
        rrw.unicastMessageSizeMax = 65000;
    });
}

// A sample the generator will never take (here a serialized length its
// encoder refuses) is answered with a GAP, at this NACK and the next, and
// the samples after it go out: asking again would only fail again, and
// the reader would wait for it for good.
TEST_F(Repairs, ASampleTheGeneratorRefusesIsGappedAndTheRestGoes) {
    make(1, 6);
    struct Case {
        const char *name;
        std::vector<uint32_t> refused;
        const char *expected;
    };
    const Case cases[] = {
        {"one in the middle", {3}, "D1 D2 G3-4 D4 D5 D6 H1-6"},
        {"two in a row, a GAP each", {2, 3}, "D1 G2-3 G3-4 D4 D5 D6 H1-6"},
        {"the first and the last", {1, 6}, "G1-2 D2 D3 D4 D5 G6-7 H1-6"},
    };
    for (const Case &c : cases) {
        for (uint32_t sn : c.refused) {
            history_.sample(sn)->sample.serializedData->buffer.length = -1;
        }
        for (int nack = 0; nack < 2; ++nack) {
            EXPECT_EQ(repair(1, 6, 6), 1) << c.name << " nack " << nack;
            EXPECT_EQ(summary(received()), c.expected) << c.name << " nack " << nack;
            EXPECT_EQ(history_.loansOut(), 0) << c.name;
        }
        for (uint32_t sn : c.refused) {
            history_.sample(sn)->sample.serializedData->buffer.length = 20;
        }
    }
}

TEST_F(Repairs, AContentFilterInfoThatDoesNotFitFailsCleanly) {
    history_.setInlineQosBufferSize(16);
    make(1, 3);
    history_.filterStatus[2] = 1;
    EXPECT_EQ(repair(1, 3, 3), 0);
    EXPECT_EQ(summary(received()), "D1") << "what was added before goes out";
    EXPECT_EQ(history_.loansOut(), 0);
    EXPECT_EQ(history_.sample(2)->sample.inlineQos.length, 0) << "nothing written";
}

// The writer history takes the last number of a request for its next
// virtual one and writes it (the number after the sample it lends). A set
// with holes, as a reader that lost scattered samples asks for, is
// answered with exactly its numbers all the same: the walk neither stops
// after the first one whose successor the reader has, nor sends on past
// the set's numbers once one it asked for followed.
TEST_F(Repairs, ASetWithHolesIsAnsweredNumberByNumber) {
    static COMMENDWriterSampleListener moving;
    static COMMENDWriterSampleListenerOnDataRequestFunction scripted;
    moving = *history_.sampleListener();
    scripted = moving.onDataRequest;
    moving.onDataRequest = [](COMMENDWriterSampleListener *l, MIGGeneratorSample **sample,
                              int *found, const REDASequenceNumber *first,
                              REDASequenceNumber *candidate, const REDASequenceNumber *firstVirtual,
                              const REDASequenceNumber *last, int reserved, const void *cookie,
                              REDASequenceNumber *requested, const void *filter, int32_t index,
                              COMMENDFilterStatus *status, const MOXNtpTime *now,
                              const MIGRtpsGuid *guid, REDAWorker *worker) -> int {
        const int result =
            scripted(l, sample, found, first, candidate, firstVirtual, last, reserved, cookie,
                     requested, filter, index, status, now, guid, worker);
        *const_cast<REDASequenceNumber *>(last) = *candidate;
        return result;
    };
    make(1, 40, 0, &moving);
    struct Case {
        const char *name;
        uint32_t from;
        int32_t bits;
        std::vector<uint32_t> skipped;
        const char *expected;
    };
    const Case cases[] = {
        {"the reader has the second", 3, 3, {4}, "D3 D5 H1-40"},
        {"a run, a hole, one more", 3, 8, {5, 6, 7, 8, 9}, "D3 D4 D10 H1-40"},
        {"scattered",
         3,
         20,
         {4, 5, 7, 8, 9, 10, 12},
         "D3 D6 D11 D13 D14 D15 D16 | D17 D18 D19 D20 D21 D22 H1-40"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repair(c.from, c.bits, 40, true, false, c.skipped), 1) << c.name;
        EXPECT_EQ(summary(received()), c.expected) << c.name;
        EXPECT_EQ(history_.loansOut(), 0) << c.name;
    }
}

} // namespace

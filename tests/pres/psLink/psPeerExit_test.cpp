// Two other RTPS implementations leaving, as the captures of tests/data/rtps
// recorded it: their writer and reader, announced as tshark decodes them,
// are matched with a local reader and writer of the same topic; then the
// disposes sent at the peer's exit are fed in capture order: the SEDP
// dispose of the writer through the remote endpoint removal, the
// participants' disposes through the remote participant removal. Each
// match goes with ACTIVE_DELETED, both matched counts fall to 0, and no
// writer or reader service keeps an entry for the peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../psService/sedpCapture.h"
#include "matchInvariants.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "psReaderLinkFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::Announced;
using pstest::Disposed;

struct Capture {
    const char *file;
    std::vector<int> disposeFrames; // the endpoint's, then the participants'
};

class PeerExit : public linktest::ReaderLink, public ::testing::WithParamInterface<Capture> {
  protected:
    void configure() override {
        if (pstest::tsharkMissing()) {
            return;
        }
        announced_ = pstest::decodeAnnounced(pstest::kDir + GetParam().file);
        if (!announced_.empty()) {
            topicName_ = announced_[0].topic;
            typeName_ = announced_[0].type;
            localTopic_ = topicName_.c_str();
            localType_ = typeName_.c_str();
        }
    }
    void assertAnnounced(const Announced &a) {
        const uint32_t prefix[3] = {a.guid.hostId, a.guid.appId, a.guid.instanceId};
        ASSERT_TRUE(insertRemoteParticipant(prefix));
        std::vector<char> topic(a.topic.begin(), a.topic.end());
        std::vector<char> type(a.type.begin(), a.type.end());
        topic.resize(256);
        type.resize(256);
        const auto common = [&](auto &p) {
            pstest::fillAnnounced(a, topic.data(), type.data(), p);
            p.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
            p.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
            p.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
            p.vendorId = a.vendorId;
        };
        int reason = 0;
        if (pavo::pres::isWriter(a.guid.objectId)) {
            auto d = writerData();
            common(d->parameter);
            d->parameter.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
            sns_.assign(1, REDASequenceNumber{0, 1});
            d->sessionSns = sns_.data();
            d->sessionCount = 1;
            ASSERT_EQ(assertEndpoint(a.guid, d.get(), &reason), 1) << reason;
        } else {
            auto d = readerData();
            common(d->parameter);
            ASSERT_EQ(assertEndpoint(a.guid, d.get(), &reason), 1) << reason;
        }
    }
    // The entries the writer services (w) or reader services (r) keep for
    // the peer's participant.
    int heldFor(const MIGRtpsGuid &g, bool writerServices) {
        int n = 0;
        if (writerServices) {
            for (const auto *s : {&be_, &sr_, &anon_}) {
                for (const auto &e : s->held) {
                    n += e[3] == g.hostId && e[4] == g.appId && e[5] == g.instanceId ? 1 : 0;
                }
            }
        } else {
            for (const auto *s : {&ber_, &srr_, &anonr_}) {
                for (const auto &e : s->held) {
                    n += e[2] == g.hostId && e[3] == g.appId && e[4] == g.instanceId ? 1 : 0;
                }
            }
        }
        return n;
    }
    std::string violations(PRESLocalEndpoint *writer, PRESLocalEndpoint *reader) {
        const auto readerEntries = readerServiceEntries();
        const auto writerEntries = writerServiceEntries();
        linktest::MatchView v{service_, worker_, {}, {}, &readerEntries, &writerEntries};
        v.writers[writer->head.entity.guid.objectId] = rwOf(writer);
        v.readers[reader->head.entity.guid.objectId] = readerRW(reader);
        return linktest::checkMatchInvariants(v);
    }

    std::vector<Announced> announced_;
    std::string topicName_;
    std::string typeName_;
};

TEST_P(PeerExit, DisposesAtThePeersExitRemoveEveryMatch) {
    if (pstest::tsharkMissing()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_EQ(announced_.size(), 2u) << "a writer and a reader in the capture";
    const Announced &remoteWriter =
        pavo::pres::isWriter(announced_[0].guid.objectId) ? announced_[0] : announced_[1];
    const Announced &remoteReader = &remoteWriter == &announced_[0] ? announced_[1] : announced_[0];
    ASSERT_TRUE(pavo::pres::isReader(remoteReader.guid.objectId));

    // A local writer and reader of the peer's topic, of the peer's kinds.
    const bool keyed = !pavo::pres::isUnkeyed(remoteWriter.guid.objectId);
    PRESLocalEndpoint *writer = addWriter(keyed ? 0x102 : 0x103, 2);
    PRESLocalEndpoint *reader = addReader(keyed ? 0x107 : 0x104, 2);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    rwOf(writer)->durability.kind = 1;
    service_->enabled = 1;

    LogCapture log(PRESLog_setBitmaps);
    ASSERT_NO_FATAL_FAILURE(assertAnnounced(remoteWriter));
    ASSERT_NO_FATAL_FAILURE(assertAnnounced(remoteReader));
    fire();
    ASSERT_EQ(rwOf(writer)->status.publicationMatched.currentCount, 1) << log.all("\n");
    ASSERT_EQ(readerRW(reader)->status.subscriptionMatched.currentCount, 1) << log.all("\n");
    ASSERT_GT(heldFor(remoteReader.guid, true), 0);
    ASSERT_GT(heldFor(remoteWriter.guid, false), 0);
    EXPECT_EQ(violations(writer, reader), "");

    const std::vector<Disposed> disposes = pstest::decodeDisposed(pstest::kDir + GetParam().file);
    std::vector<int> frames;
    for (const Disposed &d : disposes) {
        frames.push_back(d.frame);
    }
    ASSERT_EQ(frames, GetParam().disposeFrames);

    for (const Disposed &d : disposes) {
        SCOPED_TRACE(d.frame);
        int reason = 0;
        if (d.writerEntityId != 0x000100C2u) {
            ASSERT_EQ(std::memcmp(&d.guid, &remoteWriter.guid, sizeof(d.guid)), 0);
            ASSERT_EQ(removeEndpoint(d.guid, &reason), 1) << reason;
            fire();
            // The writer's dispose ends our reader's match only.
            EXPECT_EQ(readerRW(reader)->status.subscriptionMatched.currentCount, 0);
            EXPECT_EQ(rrwCount(), 0);
            EXPECT_EQ(heldFor(remoteWriter.guid, false), 0);
            EXPECT_EQ(rwOf(writer)->status.publicationMatched.currentCount, 1);
        } else {
            const uint32_t prefix[3] = {d.guid.hostId, d.guid.appId, d.guid.instanceId};
            const int removed =
                PRESParticipant_removeRemoteParticipant(participant_, &reason, prefix, worker_);
            // A participant announces its dispose more than once.
            EXPECT_TRUE(removed == 1 || reason == PRES_RETURN_NOT_FOUND) << reason;
            fire();
        }
        EXPECT_EQ(violations(writer, reader), "");
    }
    EXPECT_EQ(rwOf(writer)->status.publicationMatched.currentCount, 0);
    EXPECT_EQ(rwOf(writer)->status.publicationMatched.totalCount, 1);
    EXPECT_EQ(readerRW(reader)->status.subscriptionMatched.currentCount, 0);
    EXPECT_EQ(wrrCount() + rrwCount(), 0);
    EXPECT_EQ(records(true) + records(false), 0);
    EXPECT_EQ(heldFor(remoteReader.guid, true), 0);
    EXPECT_EQ(service_->userWriterMatchCount + service_->userReaderMatchCount, 0);
    EXPECT_EQ(log.count("local writer liveliness change to ACTIVE_DELETED in remote reader"), 1)
        << log.all("\n");
    EXPECT_EQ(log.count("local reader liveliness change to ACTIVE_DELETED in remote writer"), 1)
        << log.all("\n");
}

INSTANTIATE_TEST_SUITE_P(Captures, PeerExit,
                         ::testing::Values(Capture{"cyclone_probe.pcap", {41, 42, 43}},
                                           Capture{"fastdds_probe.pcap", {60, 61, 62, 64}}),
                         [](const ::testing::TestParamInfo<Capture> &info) {
                             return std::string(info.param.file).substr(0, 7);
                         });

} // namespace

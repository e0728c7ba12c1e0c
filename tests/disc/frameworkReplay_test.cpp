// Two other implementations' discovery traffic, taken from captures, through
// the participant and endpoint discovery frameworks into a participant, as
// the simple plugins hand it over: every DATA(p), DATA(w) and DATA(r) in the
// order of the capture. The remote endpoints the participant is given must
// be tshark's (GUIDs, topics, types); the disposes that follow must empty
// every table and cookie. Skipped when tshark is not installed.
#include <map>
#include <string>
#include <vector>

#include "discFixture.h"
#include "discReplay.h"
#include "pluginManagerFixture.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_psEndpointParameter.h"
#include "replayEndpoints.h"
#include "support/pcap.h"

namespace disctest {
namespace {

using pavo::test::CapturedData;
using pavo::test::read16;

const std::string kFrameworkReplayDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";
constexpr uint32_t kParticipants = 0x000100C2u;
constexpr uint32_t kPublications = 0x000003C2u;
constexpr uint32_t kFrameworkReplaySubscriptions = 0x000004C2u;

std::string frameworkReplayGuidText(const MIGRtpsGuid &g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x%08x%08x%08x", g.hostId, g.appId, g.instanceId,
                  g.objectId);
    return text;
}

// The key of a dispose: its inline key hash, or the key of its payload read
// as the form's key.
bool disposedGuid(const CapturedData &d, pavo::test::ReplayEndpoints &endpoints, MIGRtpsGuid *out) {
    const bool little = (d.flags & 1) != 0;
    for (size_t at = 0; at + 4 <= d.inlineQos.size();) {
        const uint16_t pid = read16(d.inlineQos.data() + at, little);
        const uint16_t len = read16(d.inlineQos.data() + at + 2, little);
        if (pid == 0x0070 && len == 16 && at + 20 <= d.inlineQos.size()) {
            const unsigned char *k = d.inlineQos.data() + at + 4;
            *out = {pavo::test::be32(k), pavo::test::be32(k + 4), pavo::test::be32(k + 8),
                    pavo::test::be32(k + 12)};
            return true;
        }
        at += 4 + len;
    }
    if ((d.flags & 0x08) == 0) {
        return false;
    }
    pavo::test::Stream in(d.payload, pavo::test::kLittle);
    in->userContext = const_cast<DISCMessageSource *>(&d.source);
    if (d.writerId == kParticipants) {
        DISCBuiltinTopicParticipantData key{};
        void *k = &key;
        pavo::test::ReplayParticipantEndpoint endpoint;
        const int ok = DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
            &endpoint.data, &k, nullptr, in.get(), 1, 1, nullptr);
        *out = key.guid;
        return ok != 0;
    }
    DISCBuiltinTopicPublicationData pub{};
    DISCBuiltinTopicSubscriptionData sub{};
    void *k = d.writerId == kPublications ? static_cast<void *>(&pub) : static_cast<void *>(&sub);
    const int ok = d.writerId == kPublications
                       ? DISCBuiltinTopicPublicationDataPlugin_deserializeKey(
                             endpoints.publications, &k, nullptr, in.get(), 1, 1, nullptr)
                       : DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(
                             endpoints.subscriptions, &k, nullptr, in.get(), 1, 1, nullptr);
    *out = d.writerId == kPublications ? pub.guid : sub.guid;
    return ok != 0;
}

class FrameworkReplay : public PluginManagerFixture {
  protected:
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    void SetUp() override {
        PluginManagerFixture::SetUp();
        saved_ = pavo::pres::participantChannelAssertHooks();
        pavo::pres::participantChannelAssertHooks() = {};
        managerProperty_.endpointDiscoveryEnabledForAll = 1;
        ASSERT_NE(openManager(), nullptr);
        ASSERT_NE(addPdp(pdp()), nullptr);
        ASSERT_NE(addEdp(edp()), nullptr);
        const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {1};
        ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(pdp().pdpHandle, nullptr, &pdpCookie_,
                                                              value, worker_),
                  1);
        ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertCookie(edp().edpHandle, nullptr, &edpCookie_,
                                                           value, worker_),
                  1);
        // A departing participant takes its endpoints with it, as the simple
        // endpoint discovery plugin does.
        current_ = this;
        edp().edp.onBeforeRemoteParticipantDeleted = [](DISCEdpListener *, DISCEdpHandle *,
                                                        const MIGRtpsGuid *guid, int, void *,
                                                        void *, REDAWorker *worker) {
            (void)DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(
                current_->manager_, nullptr, guid, worker);
        };
        // What the participant is given of each remote endpoint.
        service_.setHandler(
            PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
            [this](const pavo::test::ServiceCall &call) -> intptr_t {
                const auto *guid = reinterpret_cast<const MIGRtpsGuid *>(call.args[1]);
                const bool writer =
                    (guid->objectId & 0x3F) == 0x02 || (guid->objectId & 0x3F) == 0x03;
                const char *topic = nullptr;
                const char *type = nullptr;
                if (writer) {
                    const auto *p =
                        reinterpret_cast<const PRESPsPublicationParameter *>(call.args[2]);
                    topic = p->topic;
                    type = p->typeName;
                } else {
                    const auto *p =
                        reinterpret_cast<const PRESPsSubscriptionParameter *>(call.args[2]);
                    topic = p->topic;
                    type = p->typeName;
                }
                given_[frameworkReplayGuidText(*guid)] =
                    std::string(topic != nullptr ? topic : "") + "|" +
                    (type != nullptr ? type : "");
                return 1;
            });
    }
    void TearDown() override {
        current_ = nullptr;
        pavo::pres::participantChannelAssertHooks() = saved_;
        PluginManagerFixture::TearDown();
    }
    ScriptedPlugin &pdp() { return plugins_[0]; }
    ScriptedPlugin &edp() { return plugins_[1]; }

    void participant(const CapturedData &d, const std::string &where) {
        DISCBuiltinTopicParticipantData sample{};
        ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1),
                  1);
        pavo::test::ReplayParticipantEndpoint endpoint;
        pavo::test::Stream in(d.payload, pavo::test::kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&d.source);
        void *s = &sample;
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(&endpoint.data, &s, nullptr,
                                                                    in.get(), 1, 1, nullptr),
                  1)
            << where;
        const DISCDiscoverySampleInfo info{
            {d.source.hostId, d.source.appId, d.source.instanceId, kParticipants}, {0, 0}};
        int rejected = -1;
        EXPECT_EQ(
            DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
                pdp().pdpHandle, nullptr, &rejected, &sample, &info, &pdpCookie_, nullptr, worker_),
            1)
            << where;
        EXPECT_EQ(rejected, 0) << where;
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    }
    void endpoint(const CapturedData &d, const std::string &where) {
        const DISCDiscoverySampleInfo info{
            {d.source.hostId, d.source.appId, d.source.instanceId, d.writerId}, {0, 0}};
        pavo::test::Stream in(d.payload, pavo::test::kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&d.source);
        void *handle = nullptr;
        if (d.writerId == kPublications) {
            auto *s = static_cast<DISCBuiltinTopicPublicationData *>(
                DISCBuiltinTopicPublicationDataPlugin_getSample(endpoints_.publications, &handle));
            ASSERT_NE(s, nullptr);
            void *p = s;
            EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_deserialize(
                          endpoints_.publications, &p, nullptr, in.get(), 1, 1, nullptr),
                      1)
                << where;
            EXPECT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteWriter(edp().edpHandle, nullptr, s,
                                                                     &info, &edpCookie_, worker_),
                      1)
                << where;
            announced_[frameworkReplayGuidText(s->guid)] =
                std::string(s->parameter->topic) + "|" + s->parameter->typeName;
            DISCBuiltinTopicPublicationDataPlugin_returnSample(endpoints_.publications, s, handle);
            return;
        }
        auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(
            DISCBuiltinTopicSubscriptionDataPlugin_getSample(endpoints_.subscriptions, &handle));
        ASSERT_NE(s, nullptr);
        void *p = s;
        EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_deserialize(
                      endpoints_.subscriptions, &p, nullptr, in.get(), 1, 1, nullptr),
                  1)
            << where;
        EXPECT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteReader(edp().edpHandle, nullptr, s, &info,
                                                                 &edpCookie_, worker_),
                  1)
            << where;
        announced_[frameworkReplayGuidText(s->guid)] =
            std::string(s->parameter->topic) + "|" + s->parameter->typeName;
        DISCBuiltinTopicSubscriptionDataPlugin_returnSample(endpoints_.subscriptions, s, handle);
    }
    void dispose(const CapturedData &d, const std::string &where) {
        MIGRtpsGuid guid{};
        ASSERT_TRUE(disposedGuid(d, endpoints_, &guid)) << where;
        int ok = 0;
        if (d.writerId == kParticipants) {
            ok = DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdp().pdpHandle, nullptr,
                                                                        &guid, nullptr, worker_);
        } else if (d.writerId == kPublications) {
            ok = DISCEndpointDiscoveryPlugin_removeRemoteWriter(edp().edpHandle, nullptr, &guid,
                                                                nullptr, worker_);
        } else {
            ok = DISCEndpointDiscoveryPlugin_removeRemoteReader(edp().edpHandle, nullptr, &guid,
                                                                nullptr, worker_);
        }
        EXPECT_EQ(ok, 1) << where;
        ++disposes_;
    }

    // Every announcement, then every dispose, each in the capture's order.
    void replay(const std::string &capture) {
        const auto datagrams = pavo::test::readPcapUdp(kFrameworkReplayDir + capture);
        ASSERT_FALSE(datagrams.empty()) << capture;
        std::vector<std::pair<CapturedData, std::string>> disposes;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const std::string where = capture + " frame " + std::to_string(i + 1);
            for (const CapturedData &d :
                 pavo::test::capturedData(datagrams[i].payload, {kParticipants, kPublications,
                                                                 kFrameworkReplaySubscriptions})) {
                if ((d.flags & 0x04) == 0) {
                    disposes.emplace_back(d, where);
                } else if (d.writerId == kParticipants) {
                    participant(d, where);
                } else {
                    endpoint(d, where);
                }
            }
        }
        const auto frames = pavo::test::tsharkFrames(
            kFrameworkReplayDir + capture,
            "(rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2) && "
            "rtps.param.topicName",
            {"rtps.param.endpoint_guid", "rtps.param.topicName", "rtps.param.typeName"});
        std::map<std::string, std::string> theirs;
        for (const auto &[number, f] : frames) {
            const auto &g = f.at("rtps.param.endpoint_guid");
            const auto &t = f.at("rtps.param.topicName");
            const auto &y = f.at("rtps.param.typeName");
            for (size_t k = 0; k < g.size() && k < t.size() && k < y.size(); ++k) {
                theirs[g[k]] = t[k] + "|" + y[k];
            }
        }
        EXPECT_FALSE(theirs.empty()) << capture;
        EXPECT_EQ(given_, theirs) << capture;
        EXPECT_EQ(announced_, theirs) << capture;
        EXPECT_EQ(
            records(manager_->writerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS) +
                records(manager_->readerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS),
            static_cast<int>(theirs.size()))
            << capture;
        EXPECT_GT(records(manager_->participantCursor,
                          DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS),
                  0)
            << capture;
        for (const auto &[d, where] : disposes) {
            dispose(d, where);
        }
        EXPECT_GT(disposes_, 0) << capture;
        for (auto [cursor, table] :
             {std::pair{manager_->participantCursor,
                        DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS},
              std::pair{manager_->writerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS},
              std::pair{manager_->readerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS}}) {
            EXPECT_EQ(records(cursor, table), 0) << capture << " " << table;
        }
        EXPECT_EQ(DISCPluginManager_getAssertedCookieEntityCount(
                      manager_, nullptr, &pdp().pdpHandle->base, &pdpCookie_, worker_),
                  0)
            << capture;
    }

    pavo::pres::ParticipantChannelAssertHooks saved_{};
    DISCCookieHandle pdpCookie_{}, edpCookie_{};
    pavo::test::ReplayEndpoints endpoints_;
    std::map<std::string, std::string> given_;
    std::map<std::string, std::string> announced_;
    int disposes_ = 0;
    static inline FrameworkReplay *current_ = nullptr;
};

TEST_F(FrameworkReplay, CycloneProbe) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    pavo::test::LogMasks quiet;
    replay("cyclone_probe.pcap");
}

TEST_F(FrameworkReplay, FastDdsProbe) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    pavo::test::LogMasks quiet;
    replay("fastdds_probe.pcap");
}

} // namespace
} // namespace disctest

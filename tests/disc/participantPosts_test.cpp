// What the participant discovery framework posts to the user-visible
// participant reader: a reader created and enabled through the pub/sub
// service takes, after each step of a remote participant's life, the data,
// unregistered and disposed samples the step leaves, with their instance
// states and timestamps, and nothing for a refused announcement.
#include <array>
#include <functional>
#include <ostream>
#include <vector>

#include "../pres/psService/ksTypeOperations.h"
#include "../pres/psService/psReaderEnableFixture.h"
#include "disc/disc_log.h"
#include "disc/disc_pluginManager.h"
#include "pluginManagerFixture.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/guards.hpp"

namespace disctest {
namespace {

using pstest::ks::KsSample;

// What the reader keeps of a participant: keyval its host id, seq the
// length of its user data.
int copyParticipant(void *destination, const void *source) {
    const auto *d = static_cast<const DISCBuiltinTopicParticipantData *>(source);
    auto *s = static_cast<KsSample *>(destination);
    s->keyval = d->guid.hostId;
    s->seq = d->parameter != nullptr ? d->parameter->userDataQosPolicy.length : 0;
    return 1;
}

struct Taken {
    bool valid;
    int32_t instanceState;
    uint32_t host;     // of a valid sample
    uint32_t userData; // its length, of a valid sample
    int64_t sourceSec;
    bool operator==(const Taken &o) const {
        return valid == o.valid && instanceState == o.instanceState && host == o.host &&
               userData == o.userData && sourceSec == o.sourceSec;
    }
};

std::ostream &operator<<(std::ostream &os, const Taken &t) {
    return os << "{" << (t.valid ? "data" : "no data") << " state " << t.instanceState << " host "
              << std::hex << t.host << std::dec << " user data " << t.userData << " source "
              << t.sourceSec << "}";
}

class ParticipantPosts : public pstest::ReaderEnableFixture {
  protected:
    // The areas rank as an application ranks them (service < discovery <
    // participant < topics < records), and the plugins are called inside
    // the service's area, as a received announcement or dispose is handled
    // inside the built-in subscriber's area (which is the service's).
    ParticipantPosts() {
        discoveryArea_ = env_.area(25, "discovery");
        participantArea_ = env_.area(26, "participant");
        topicArea_ = env_.area(28, "topics");
    }
    void SetUp() override {
        pstest::ReaderEnableFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
        pstest::ks::install(type_->plugin);
        reader_ = reader(subscriber(), 0x107);
        ASSERT_NE(reader_, nullptr);
        ASSERT_EQ(enable(reader_), 1);
        DISCPluginManagerProperty mp = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
        mp.participantGuidPrefix[0] = guid_.hostId;
        mp.participantGuidPrefix[1] = guid_.appId;
        mp.participantGuidPrefix[2] = guid_.instanceId;
        manager_ = DISCPluginManager_new(participant_, env_.database(), discoveryArea_, nullptr,
                                         &mp, worker_);
        ASSERT_NE(manager_, nullptr);
        for (int i = 0; i < 2; ++i) {
            plugins_[i].pdpHandle = DISCPluginManager_registerParticipantDiscoveryPlugin(
                manager_, &plugins_[i].pdp, nullptr, worker_);
            ASSERT_NE(plugins_[i].pdpHandle, nullptr);
            const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {static_cast<unsigned char>(i)};
            ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(plugins_[i].pdpHandle, nullptr,
                                                                  &cookies_[i], value, worker_),
                      1);
        }
        ASSERT_EQ(DISCPluginManager_registerBuiltinTopic(manager_, DISC_ENTITY_KIND_PARTICIPANT,
                                                         reader_, copyParticipant, worker_),
                  1);
        remote_.protocolVersion = 0x0205;
        remote_.vendorId = 0x0101;
        remote_.leaseDuration = {10, 0};
        remote_.builtinEndpointMask = 0x3F;
        remote_.userDataQosPolicy = {sizeof(userData_), 2, userData_};
    }
    void TearDown() override {
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager_, worker_), 1);
            EXPECT_EQ(DISCPluginManager_delete(manager_, worker_), 1);
        }
        pstest::ReaderEnableFixture::TearDown();
    }
    DISCDiscoverySampleInfo info(int64_t sec) const {
        return DISCDiscoverySampleInfo{{guid_.hostId, guid_.appId, guid_.instanceId, 0x100C2},
                                       {sec, 0}};
    }
    int full(int plugin, const MIGRtpsGuid &guid, int64_t sec) {
        DISCBuiltinTopicParticipantData d{};
        d.guid = guid;
        d.parameter = &remote_;
        const DISCDiscoverySampleInfo i = info(sec);
        const int32_t remoteInfo[DISC_REMOTE_PARTICIPANT_INFO_SIZE / 4] = {2, 1, 0};
        pavo::reda::ExclusiveAreaGuard area(worker_, serviceArea_);
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
            plugins_[plugin].pdpHandle, nullptr, nullptr, &d, &i, &cookies_[plugin], remoteInfo,
            worker_);
    }
    // Everything the reader holds, taken.
    std::vector<Taken> take() {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0;
        int32_t infoCount = 0;
        int32_t reason = 0;
        std::vector<Taken> out;
        auto *handle = reinterpret_cast<PRESPsReader *>(reader_);
        if (PRESPsReader_readOrTakeI(handle, &reason, &data, &dataCount, &infos, &infoCount, 1, -1,
                                     -1, -1, -1, -1, -1, nullptr, worker_) != 1) {
            return out;
        }
        for (int32_t i = 0; i < infoCount; ++i) {
            const PRESSampleInfo &s = infos[i]->info;
            const auto *sample = s.validData != 0 ? static_cast<KsSample *>(data[i]) : nullptr;
            out.push_back(Taken{s.validData != 0, s.instanceState,
                                sample != nullptr ? sample->keyval : 0,
                                sample != nullptr ? sample->seq : 0, s.sourceTimestamp.sec});
        }
        EXPECT_EQ(PRESPsReader_finish(handle, data, infos, infoCount, 0, worker_), 1);
        return out;
    }

    REDAExclusiveArea *discoveryArea_ = env_.area(10, "discovery");
    PRESLocalEndpoint *reader_ = nullptr;
    DISCPluginManager *manager_ = nullptr;
    std::array<ScriptedPlugin, 2> plugins_;
    DISCCookieHandle cookies_[2]{};
    PRESParticipantParameter remote_{};
    unsigned char userData_[8] = {'a', 'b', 'c', 'd'};
    const MIGRtpsGuid guid_a_{0x0A000048, 0x49, 0x4A, DISC_PARTICIPANT_OBJECT_ID};
};

// One remote participant through two plugins' assertions (the second with
// changed user data), both unregistrations, a new life and its removal; a refused
// announcement of our own prefix and a second removal post nothing.
TEST_F(ParticipantPosts, TheReaderTakesWhatEachStepPosts) {
    const MIGRtpsGuid &a = guid_a_;
    const MIGRtpsGuid own{guid_.hostId, guid_.appId, guid_.instanceId, DISC_PARTICIPANT_OBJECT_ID};
    constexpr int32_t kAlive = PRES_INSTANCE_STATE_ALIVE;
    constexpr int32_t kDisposed = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
    constexpr int32_t kNoWriters = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    struct Step {
        const char *name;
        std::function<int()> run;
        int result;
        std::vector<Taken> taken;
    };
    auto unregister = [&](int plugin, int64_t sec) {
        const DISCDiscoverySampleInfo i = info(sec);
        pavo::reda::ExclusiveAreaGuard area(worker_, serviceArea_);
        return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
            plugins_[plugin].pdpHandle, nullptr, &a, &i, worker_);
    };
    auto remove = [&](int64_t sec) {
        const DISCDiscoverySampleInfo i = info(sec);
        pavo::reda::ExclusiveAreaGuard area(worker_, serviceArea_);
        return DISCParticipantDiscoveryPlugin_removeRemoteParticipant(plugins_[0].pdpHandle,
                                                                      nullptr, &a, &i, worker_);
    };
    const std::vector<Step> steps = {
        {"new, by the first plugin",
         [&] { return full(0, a, 1); },
         1,
         {{true, kAlive, a.hostId, 2, 1}}},
        {"our own prefix", [&] { return full(0, own, 2); }, 0, {}},
        {"the second plugin, with other user data",
         [&] {
             remote_.userDataQosPolicy.length = 4;
             return full(1, a, 3);
         },
         1,
         {{true, kAlive, a.hostId, 4, 3}}},
        {"unregistered by the first plugin", [&] { return unregister(0, 4); }, 1, {}},
        {"unregistered by the second plugin",
         [&] { return unregister(1, 5); },
         1,
         {{false, kNoWriters, 0, 0, 5}}},
        {"back", [&] { return full(0, a, 6); }, 1, {{true, kAlive, a.hostId, 4, 6}}},
        {"removed", [&] { return remove(7); }, 1, {{false, kDisposed, 0, 0, 7}}},
        {"removed again", [&] { return remove(8); }, 1, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.run(), step.result);
        EXPECT_EQ(take(), step.taken);
    }
}

// A reader that is not enabled gets nothing from an assertion and a
// removal, which still succeed.
TEST_F(ParticipantPosts, AReaderNotEnabledTakesNothing) {
    auto *head = static_cast<PRESLocalEndpointHead *>(static_cast<void *>(reader_));
    head->entity.state = 0;
    EXPECT_EQ(full(0, guid_a_, 1), 1);
    int reason = 0;
    {
        pavo::reda::ExclusiveAreaGuard area(worker_, serviceArea_);
        EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                      plugins_[0].pdpHandle, &reason, &guid_a_, nullptr, worker_),
                  1);
    }
    head->entity.state = 1;
    EXPECT_TRUE(take().empty());
}

} // namespace
} // namespace disctest

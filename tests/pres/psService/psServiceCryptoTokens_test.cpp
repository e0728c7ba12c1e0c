// Received endpoint crypto tokens applied to their match or kept as a
// pending match, and the security attributes and algorithms the service
// keeps for a remote endpoint.
#include <gtest/gtest.h>

#include <cstring>

// The test support names the presentation layer's namespace unqualified:
// it comes before the module's private headers.
#include "activityEntries.h"
#include "securedEndpointFixture.h"
#include "support/logCapture.h"

#include "osapi/osapi_context.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psCryptoTokens.h"
#include "psService/PsServiceRemoteEndpointI.h"

namespace pstest {
namespace {

using pavo::test::LogCapture;

constexpr uint32_t kRemoteWriter = 0x00000102;
constexpr uint32_t kLocalReader = 0x00000107;
constexpr uint32_t kSubscriber = 0x00000109;

class CryptoTokens : public SecuredEndpoints {
  protected:
    void SetUp() override {
        SecuredEndpoints::SetUp();
        addLocalReader();
    }
    void TearDown() override {
        pavo::pres::participant::TableCursor cursor(service_->cursors.reader[0], "pres psReader",
                                                    worker_);
        const PRESPsServiceLocalEndpointKey key{kSubscriber, kLocalReader};
        if (cursor.startedAndLocked() && cursor.gotoKey(&key)) {
            EXPECT_TRUE(cursor.remove());
        }
        cursor.finish();
        SecuredEndpoints::TearDown();
    }
    // The participant's entity entry, then the activity.
    std::vector<std::string> participantActivity(const char *activity) const {
        const MIGRtpsGuid &g = participant_->guid;
        const uint32_t guid[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
        return {entityEntry(guid, participant_->property.parameter.domainId), activity};
    }
    // A local reader whose endpoint holds a crypto handle.
    void addLocalReader() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.reader[0], "pres psReader",
                                                    worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESPsServiceLocalEndpointKey key{kSubscriber, kLocalReader};
        const PRESPsServiceReaderRO ro{};
        int exists = 0;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &exists, nullptr, &key, &ro, recordArea_));
        ASSERT_NE(rw, nullptr);
        rw->endpoint = &rw->localEndpoint;
        rw->localEndpoint.head.entity.state = 1;
        rw->localEndpoint.cryptoHandle = &localHandle_;
        cursor.finishModify();
    }
    // The match of the remote writer with the local reader.
    void addMatch(int32_t state, bool handle, bool pendingSent, bool requiresKeys) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0], "match",
                                                    worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESPsServiceMatchingKey key{remoteGuid(kRemoteWriter), kLocalReader};
        PRESPsServiceMatchingRO ro{};
        ro.remoteEndpoint = REDAWeakReference{nullptr, 7, 1};
        PRESPsServiceMatchingRW rw{};
        rw.state = state;
        rw.isCompatible = 1;
        rw.remoteCryptoHandle = handle ? &remoteHandle_ : nullptr;
        rw.pendingSentKeyMaterialInfo = pendingSent ? &sent_ : nullptr;
        rw.requiresRemoteKeyMaterial = requiresKeys ? 1 : 0;
        ASSERT_TRUE(REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                      &ro, &rw, recordArea_));
    }
    int32_t receivedKeyMaterial() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0], "match",
                                                    worker_);
        const PRESPsServiceMatchingKey key{remoteGuid(kRemoteWriter), kLocalReader};
        if (!cursor || !cursor.gotoKey(&key)) {
            return -1;
        }
        const auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        const int32_t value = rw != nullptr ? rw->receivedKeyMaterial : -1;
        cursor.finishModify();
        return value;
    }
    int modifyEvents() {
        return pendingEvents(pavo::pres::psService::kModifyRemoteEndpointListener);
    }
    void process(bool toMe = true) {
        PRESParticipantGenericMessage m{};
        m.sourceGuid = remoteGuid(0x000001C1);
        m.sourceEndpointGuid = remoteGuid(kRemoteWriter);
        m.destinationEndpointGuid = participant_->guid;
        m.destinationEndpointGuid.objectId = kLocalReader;
        if (!toMe) {
            m.destinationEndpointGuid = remoteGuid(kLocalReader);
        }
        static const char tokens[] = "tokens";
        PRESPsService_processEndpointCryptoTokens(service_, &m, const_cast<char *>(tokens),
                                                  worker_);
    }

    int localHandle_ = 0;
    int remoteHandle_ = 0;
    PRESPsServiceSentKeyMaterialInfo sent_{};
};

TEST_F(CryptoTokens, TokensGoToTheirMatchOrWaitAsPending) {
    constexpr int kSet = PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS;
    constexpr int32_t kInvalid = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    constexpr int32_t kAlive = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
    const struct {
        const char *what;
        bool toMe;
        bool match;
        int32_t state;
        bool handle;
        bool pendingSent;
        bool requiresKeys;
        int plugin; // the set operation's answer
        int pending;
        int sets;
        int32_t received;
        int events;
        const char *message;
    } cases[] = {
        {"for another participant", false, true, kAlive, true, false, false, 1, 0, 0, 0, 0,
         "is not myself"},
        {"sender not discovered", true, false, 0, false, false, false, 1, 1, 0, -1, 0,
         "is not discovered yet"},
        {"invalid match without handle", true, true, kInvalid, false, false, false, 1, 1, 0, 0, 0,
         ""},
        {"alive match without handle", true, true, kAlive, false, false, false, 1, 0, 0, 0, 0,
         "does not exist"},
        {"tokens refused", true, true, kAlive, true, false, false, 0, 0, 1, 0, 0, "crypto tokens."},
        {"tokens set", true, true, kAlive, true, false, false, 1, 0, 1, 1, 1, "key material."},
        {"own key material unacknowledged", true, true, kAlive, true, true, false, 1, 0, 1, 1, 0,
         "key material."},
        {"required and now received", true, true, kAlive, true, false, true, 1, 0, 1, 1, 1,
         "key material."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.match) {
            addMatch(c.state, c.handle, c.pendingSent, c.requiresKeys);
        }
        plugins_.setResult(kSet, c.plugin);
        plugins_.clearCalls();
        LogCapture log(PRESLog_setBitmaps);
        process(c.toMe);
        EXPECT_EQ(pendingRecords(false), c.pending);
        EXPECT_EQ(plugins_.count(kSet), c.sets);
        EXPECT_EQ(receivedKeyMaterial(), c.received);
        EXPECT_EQ(modifyEvents(), c.events);
        EXPECT_EQ(log.count(c.message) > 0, true) << log.all("\n");
        // Start the next case clean.
        fire();
        int reason = 0;
        const PRESPsServiceMatchingKey key{remoteGuid(kRemoteWriter), kLocalReader};
        const PRESPsServiceMatchCryptoHandles handles{&localHandle_, &remoteHandle_};
        (void)PRESPsService_removePendingMatch(service_, &key, &handles, &reason, worker_);
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0], "match",
                                                    worker_);
        if (cursor.startedAndLocked() && cursor.gotoKey(&key)) {
            EXPECT_TRUE(cursor.remove());
        }
    }
}

// The event handler turns the channel's tracked sample into the message,
// applies it while the service runs and gives the sample back every time.
TEST_F(CryptoTokens, EventTransformsAppliesAndReturnsTheTrackedSample) {
    constexpr int kSet = PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS;
    constexpr int32_t kClass = 4;
    const struct {
        const char *what;
        bool enabled;
        bool transforms;
        int sets;
        int32_t received;
        const char *message;
    } cases[] = {
        {"applied", true, true, 1, 1, "key material."},
        {"transform refused", true, false, 0, 0, "\"[ParticipantGenericMessage]\" topic message."},
        {"service disabled", false, true, 0, 0, ""},
    };
    MOXOsapiContext *context = MOXOsapiContext_new(8, 0);
    ASSERT_NE(context, nullptr);
    MOXOsapiContext *const savedContext = worker_->activityContext;
    worker_->activityContext = context;
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &service_->eventListeners[pavo::pres::psService::kProcessEndpointCryptoTokensListener]);
    void *const savedForwarder = service_->builtinChannelForwarder;
    service_->builtinChannelForwarder = forwarder_.forwarder();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        addMatch(PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, true, false, false);
        plugins_.setResult(kSet, 1);
        plugins_.clearCalls();
        void *tracked = PRESSecurityChannel_getTrackedSample(channel_, kClass, nullptr, worker_);
        ASSERT_NE(tracked, nullptr);
        ASSERT_EQ(out(kClass), 1);
        const void *transformed = nullptr;
        uint32_t category = 0;             // the worker's log category while it runs
        std::vector<std::string> activity; // and its activity entries
        forwarder_.setToPres([&](void *message, const void *sample) {
            transformed = sample;
            category = worker_->activityContext->category;
            activity = activityEntries(worker_->activityContext);
            if (!c.transforms) {
                return 0;
            }
            auto *m = static_cast<PRESParticipantGenericMessage *>(message);
            m->sourceGuid = remoteGuid(0x000001C1);
            m->sourceEndpointGuid = remoteGuid(kRemoteWriter);
            m->destinationEndpointGuid = participant_->guid;
            m->destinationEndpointGuid.objectId = kLocalReader;
            return 1;
        });
        const PRESPsServiceCryptoTokensEventStorage storage{kClass, tracked};
        unsigned char bytes[sizeof(storage)];
        std::memcpy(bytes, &storage, sizeof(storage));
        service_->enabled = c.enabled ? 1 : 0;
        LogCapture log(PRESLog_setBitmaps);
        MOXNtpTime outTime{};
        MOXNtpTime outSnooze{};
        const MOXNtpTime zero{};
        EXPECT_EQ(PRESPsService_onProcessEndpointCryptoTokens(listener, &outTime, &outSnooze, &zero,
                                                              &zero, &zero, bytes, worker_),
                  0);
        service_->enabled = 1;
        forwarder_.setToPres(nullptr);
        EXPECT_EQ(transformed, c.enabled ? tracked : nullptr);
        if (c.enabled) {
            EXPECT_NE(category & MOX_OSAPI_CONTEXT_CATEGORY_SECURITY, 0u);
            EXPECT_EQ(activity, participantActivity("PROCESS CRYPTO TOKENS"));
        }
        EXPECT_EQ(worker_->activityContext->category & MOX_OSAPI_CONTEXT_CATEGORY_SECURITY, 0u);
        EXPECT_EQ(worker_->activityContext->depth, 0u);
        EXPECT_EQ(plugins_.count(kSet), c.sets);
        EXPECT_EQ(receivedKeyMaterial(), c.received);
        EXPECT_EQ(out(kClass), 0);
        if (*c.message != 0) {
            EXPECT_GT(log.count(c.message), 0) << log.all("\n");
        }
        fire();
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0], "match",
                                                    worker_);
        const PRESPsServiceMatchingKey key{remoteGuid(kRemoteWriter), kLocalReader};
        if (cursor.startedAndLocked() && cursor.gotoKey(&key)) {
            EXPECT_TRUE(cursor.remove());
        }
    }
    service_->builtinChannelForwarder = savedForwarder;
    worker_->activityContext = savedContext;
    MOXOsapiContext_delete(context);
}

TEST_F(CryptoTokens, SecurityAttributesFromWhatWasAnnounced) {
    constexpr int kGet = PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES;
    const uint32_t vendor = 0x00000003u; // a compact mask (bit 31 clear)
    const struct {
        const char *what;
        uint32_t objectId;
        uint32_t announced[2];
        uint32_t announcedVendor;
        uint32_t expected[2];
        uint32_t vendorOut;
        int pluginCalls;
    } cases[] = {
        {"both valid",
         0x00000102,
         {0x80000001u, 0x80000002u},
         0x80000000u,
         {0x80000001u, 0x80000002u},
         0x80000000u,
         0},
        {"vendor mask",
         0x00000102,
         {0, 0},
         vendor,
         {PRESEndpointSecurityAttributesBitmask_fromMoxSecurityAttributesBitmask(vendor), 0},
         vendor,
         0},
        {"plain built-in", 0x000003C2, {0, 0}, 0x80000000u, {0, 0}, 0x80000000u, 0},
        {"user endpoint: the plugin decides",
         0x00000102,
         {0, 0},
         0x80000000u,
         {0, 0},
         0x80000000u,
         1},
        {"one valid mask replaces the plugin's",
         0x00000102,
         {0x80000005u, 0},
         0x80000000u,
         {0x80000005u, 0},
         0x80000000u,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        plugins_.clearCalls();
        const MIGRtpsGuid guid = remoteGuid(c.objectId);
        uint32_t masks[2] = {9, 9};
        uint32_t vendorOut = 9;
        uint32_t algorithms[2] = {};
        const uint32_t announcedAlgorithms[2] = {0, 0};
        ASSERT_EQ(PRESPsService_getEndpointSecAttributes(
                      service_, masks, &vendorOut, algorithms, c.announced, c.announcedVendor,
                      announcedAlgorithms, &guid, "Square", worker_),
                  1);
        EXPECT_EQ(masks[0], c.expected[0]);
        EXPECT_EQ(masks[1], c.expected[1]);
        EXPECT_EQ(vendorOut, c.vendorOut);
        EXPECT_EQ(plugins_.count(kGet), c.pluginCalls);
    }
}

TEST_F(CryptoTokens, AlgorithmsByObjectId) {
    const uint32_t announced[2] = {0x80000001u, 0x80000002u};
    const uint32_t plainAnnounced[2] = {0x00000004u, 0};
    const struct {
        const char *what;
        MIGRtpsGuid guid;
        uint32_t expected[2];
    } cases[] = {
        {"secure built-in", remoteGuid(0xFF0003C2), {0x80000001u, 0x80000002u}},
        {"vendor channel 0x183", remoteGuid(0x00000183), {0x80000001u, 0x80000002u}},
        {"vendor channel 0x384", remoteGuid(0x00000384), {0x80000001u, 0x80000002u}},
        {"plain built-in", remoteGuid(0x000003C2), {0, 0}},
        // The remote participant's record: the requested mask, then its
        // supported ciphers (none recorded).
        {"remote user endpoint", remoteGuid(0x00000102), {0x00000004u, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t masks[2] = {};
        uint32_t vendorOut = 0;
        uint32_t algorithms[2] = {9, 9};
        const uint32_t valid[2] = {0x80000000u, 0x80000000u};
        const bool userEndpoint = (c.guid.objectId & 0x80u) == 0;
        ASSERT_EQ(PRESPsService_getEndpointSecAttributes(
                      service_, masks, &vendorOut, algorithms, valid, 0x80000000u,
                      userEndpoint ? plainAnnounced : announced, &c.guid, "Square", worker_),
                  1);
        EXPECT_EQ(algorithms[0], c.expected[0]);
        EXPECT_EQ(algorithms[1], c.expected[1]);
    }
}

} // namespace
} // namespace pstest

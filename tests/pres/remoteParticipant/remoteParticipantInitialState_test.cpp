// The first security state of a remote participant: an existing state left
// alone, acceptance without authentication or refusal, the matching of the
// announced security settings, the version the plugin is told of, and the
// authentication time-outs of discovered and requested states.
#include <gtest/gtest.h>

#include <vector>

#include "remoteParticipantSecurityFixture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using prestest::Announcement;
using prestest::Properties;

constexpr uint32_t kInitialStateMain = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
constexpr uint32_t kInitialStateReauthentication =
    PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION;

class InitialState : public prestest::SecureRemote {
  protected:
    // Creates the state of a's participant (from a request when asked).
    REDAWeakReference create(Announcement &a, bool fromRequest = false, int *existed = nullptr) {
        const REDAWeakReference record = recordOnly(a.guid.hostId);
        REDAWeakReference out{};
        int already = 0;
        const REDAWeakReference none{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
        const PRESTrustedState signature{};
        EXPECT_EQ(PRESParticipant_getRemoteParticipantInitialSecurityState(
                      participant_, &out, &already, fromRequest ? 1 : 0, 0, &record, &none, &a.p,
                      &signature, a.prefix(), nullptr, &a.p.productVersion, worker_),
                  1);
        if (existed != nullptr) {
            *existed = already;
        }
        if (pavo::reda::isSet(out)) {
            // As the callers keep it, for the time-out event to find it.
            changeRecord(a.prefix(), [&](PRESRemoteParticipantRW *rw) {
                (fromRequest ? rw->reauthenticationSecurityRecord : rw->securityRecord) = out;
            });
        }
        return out;
    }
    int32_t status(const Announcement &a, uint32_t kind = kInitialStateMain) {
        return stateOf(a.prefix(), kind).status;
    }
    // Keeps the version each validation is told of.
    void recordVersions() {
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                            [](const SecurityCall &c) -> int64_t {
                                validated() =
                                    *reinterpret_cast<const PRESRemoteParticipantVersionInfo *>(
                                        c.args[9]);
                                return PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
                            });
    }
    static PRESRemoteParticipantVersionInfo &validated() {
        static PRESRemoteParticipantVersionInfo v{};
        return v;
    }
};

TEST_F(InitialState, AnExistingStateIsLeftAlone) {
    startSecure();
    Announcement a(0x10);
    create(a);
    const int32_t before = status(a);
    plugins_.clearCalls();
    int existed = 0;
    const REDAWeakReference again = create(a, false, &existed);
    EXPECT_EQ(existed, 1);
    EXPECT_FALSE(pavo::reda::isSet(again));
    EXPECT_EQ(status(a), before);
    EXPECT_TRUE(plugins_.calls().empty()) << "nothing decided again";
}

// Without an identity token: accepted unauthenticated only when that is
// allowed and the state does not come from a request; else refused with the
// plugins told why.
TEST_F(InitialState, NoIdentityToken) {
    const struct {
        bool allowed;
        bool fromRequest;
        int32_t status;
        const char *told;
    } cases[] = {
        {true, false, PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED,
         "6 MOX:Auth allowing unauthenticated participant 20.21.22\n"},
        {true, true, PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED,
         "4 MOX:Auth unauthenticated remote participant 20.21.22 denied\n"},
        {false, false, PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED,
         "4 MOX:Auth unauthenticated remote participant 20.21.22 denied\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowed << c.fromRequest);
        record_ = PRESParticipantSecurityPlugins{};
        if (c.allowed) {
            allowUnauthenticated();
        }
        startSecure();
        Announcement a(0x20);
        told().clear();
        create(a, c.fromRequest);
        EXPECT_EQ(status(a, c.fromRequest ? kInitialStateReauthentication : kInitialStateMain),
                  c.status);
        EXPECT_EQ(pluginLog(), c.told);
        EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY), 0);
        stop();
    }
}

// The security attributes are compared only when both sides mark them valid
// (bit 31); equal vendor protection masks skip the channel checks; the
// algorithm checks but the symmetric-cipher ones are skipped with the
// "dds.participant.zorvik_name" property.
TEST_F(InitialState, SecurityInfoMatching) {
    const struct {
        const char *what;
        uint32_t local;
        uint32_t remote;
        uint32_t localVendor;
        uint32_t remoteVendor;
        uint32_t remoteTrustChainRequired;
        bool zorvik;
        bool matches;
    } cases[] = {
        {"bit 31 clear remotely", 0x80000001, 0x00000003, 0, 0, 0, false, true},
        {"bit 31 clear locally", 0x00000001, 0x80000003, 0, 0, 0, false, true},
        {"both valid and different", 0x80000001, 0x80000003, 0, 0, 0, false, false},
        {"both valid and equal", 0x80000001, 0x80000001, 0, 0, 0, false, true},
        {"equal vendor masks with a channel", 0, 0, 0x7, 0x7, 0, false, true},
        {"different vendor masks with a channel", 0, 0, 0x7, 0x3, 0, false, false},
        {"trust chain not supported", 0, 0, 0, 0, 0x4, false, false},
        {"trust chain skipped", 0, 0, 0, 0, 0x4, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        record_ = PRESParticipantSecurityPlugins{};
        pavo::pres::participant::setSecurityWordHalf(record_, 4, true,
                                                     static_cast<int32_t>(c.local));
        Properties properties;
        if (c.zorvik) {
            properties.add("dds.participant.zorvik_name", "zorvik");
        }
        property_.parameter.vendorSecurityProtectionInfo = {c.localVendor, c.localVendor};
        // Both announce the service request channel (writer 0x10, reader 0x20).
        property_.parameter.vendorBuiltinEndpointMask = 0x30;
        startSecure(&properties);
        Announcement a(0x30);
        withIdentityToken(a);
        a.p.participantSecurityProtectionInfo.bitmask = c.remote;
        a.p.vendorSecurityProtectionInfo.bitmask = c.remoteVendor;
        a.p.vendorBuiltinEndpointMask = 0x30;
        a.p.participantSecurityAlgorithmInfo.trustChainRequiredMask = c.remoteTrustChainRequired;
        LogCapture log(PRESLog_setBitmaps);
        plugins_.clearCalls();
        create(a);
        EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY),
                  c.matches ? 1 : 0)
            << log.all("\n");
        if (!c.matches) {
            EXPECT_EQ(status(a), PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED);
            EXPECT_NE(pluginLog().find("does not match the one for local participant"),
                      std::string::npos);
        }
        stop();
    }
}

// A compatibility-mode version longer than four characters gives the plugin
// its major, minor and release; a part above 255 keeps the announced byte.
TEST_F(InitialState, CompatibilityModeVersion) {
    const struct {
        const char *text;
        PRESProductVersion seen;
        const char *line;
    } cases[] = {
        {"7.1.0", {7, 1, 0, 9}, nullptr},
        {"7.1", {6, 5, 4, 9}, nullptr},
        {"7.300", {7, 5, 0, 9}, "Minor revision while authenticating remote DP"},
        {"x.1.2", {6, 1, 2, 9}, "Unexpected format for Trust Plugins compatibility_mode"},
    };
    startSecure();
    recordVersions();
    uint32_t host = 0x40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Announcement a(host);
        withIdentityToken(a);
        a.p.productVersion = {6, 5, 4, 9};
        Properties announced;
        announced.add("dds.participant.trust_plugins.compatibility_mode.version_id", c.text);
        a.p.propertyQosPolicy = announced.policy();
        LogCapture log(PRESLog_setBitmaps);
        plugins_.clearCalls();
        create(a);
        const PRESRemoteParticipantVersionInfo v = validated();
        EXPECT_EQ(v.productVersion.major, c.seen.major);
        EXPECT_EQ(v.productVersion.minor, c.seen.minor);
        EXPECT_EQ(v.productVersion.release, c.seen.release);
        EXPECT_EQ(v.productVersion.revision, c.seen.revision);
        EXPECT_EQ(v.vendorId, 0x0101);
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1) << log.all("\n");
        }
        host += 0x10;
    }
}

// A state made for a request is a REAUTHENTICATION one and times out after
// the request's time-out; a discovered one after the authentication
// time-out.
TEST_F(InitialState, TimeOutsOfDiscoveredAndRequestedStates) {
    allowUnauthenticated();
    startSecure();
    static int handshake;
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                        [](const SecurityCall &call) -> int64_t {
                            *reinterpret_cast<void **>(call.args[1]) = &handshake;
                            return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
                        });
    Announcement discovered(0x60), requested(0x70);
    withIdentityToken(discovered);
    withIdentityToken(requested);
    create(discovered);
    create(requested, true);
    ASSERT_EQ(status(discovered), PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    ASSERT_EQ(status(requested, kInitialStateReauthentication),
              PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    EXPECT_EQ(status(requested), -1) << "no MAIN state for a request";
    EXPECT_EQ(writesOf(PRES_SECURITY_CHANNEL_CLASS_AUTH), 0) << "the handshake goes on the event";
    fire();
    EXPECT_EQ(writesOf(PRES_SECURITY_CHANNEL_CLASS_AUTH), 2);
    clock_.advanceSeconds(21); // past the request time-out of 20 s
    fire();
    EXPECT_EQ(status(requested, kInitialStateReauthentication), -1) << "the second state went";
    EXPECT_EQ(status(discovered), PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    clock_.advanceSeconds(40); // past the authentication time-out of 60 s
    fire();
    EXPECT_EQ(status(discovered), PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED)
        << "accepted unauthenticated as allowed";
}

} // namespace

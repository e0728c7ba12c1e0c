// Two participants of ours with the scriptable security plugins, each with
// the security message endpoints over the generic message forwarder,
// discover each other on one wire and authenticate: the one of the lower
// GUID sends the handshake request from its identity validation, the other
// answers it, the first processes the reply and sends the final message,
// the second processes that; both then authorize the other, and the
// volatile secure message pair matches on both sides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "../../src/pres/participant/ParticipantTables.h"
#include "disc/disc_genericMessage.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "discReplay.h"
#include "discoveryPeers.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantType.h"
#include "pres/pres_property.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_securityMessageChannel.h"
#include "reda/guards.hpp"
#include "support/logCapture.h"
#include "support/network.h"
#include "support/pcap.h"
#include "support/securityPlugins.h"

namespace disctest {
namespace {

using pavo::test::SecurityCall;
using pavo::test::SecurityPlugins;

// Runs two participants on one in-memory wire with scripted security plugins and checks the order
// of the handshake, the resulting authorization and the endpoint matches. Handshakes installs
// three plugin callbacks that serve both participants, tells their roles apart by GUID and logs
// each step. SecurePeer adds the plugins, properties, message forwarder and security channel to
// the base participant through hooks that must be set before make(). The tests join the peers to a
// Wire, run it until both sides agree, and then inspect steps, logs and, in one case, the decoded
// datagrams. The forwarder and channel memory must outlive the service that uses them.
constexpr int kPending = PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
constexpr int kFinal = PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE;
constexpr int kOk = PRES_PARTICIPANT_SECURITY_VALIDATION_OK;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Compares the three prefix words in order and ignores the entity id. The tests' participants
// differ only in the instance, so 0x0A is lower than 0x0B and A starts the handshake. Equal
// prefixes are not lower in either direction.
bool lower(const MIGRtpsGuid &a, const uint32_t *b) {
    return std::tie(a.hostId, a.appId, a.instanceId) < std::tie(b[0], b[1], b[2]);
}

// The handshake as both sides' plugins play it; what each step saw is kept
// as "<local instance>:<step>:<sender instance>".
class Handshakes {
  public:
    // The callbacks capture this, so the object must stay in place and outlive every participant
    // that uses the plugins.
    explicit Handshakes(SecurityPlugins &plugins) {
        plugins.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                           [this](const SecurityCall &c) -> int64_t {
                               *reinterpret_cast<void **>(c.args[0]) = &identity_;
                               // Noted before the roles split, so both sides' validations appear
                               // in tokens().
                               noteToken(reinterpret_cast<const PRESDataHolder *>(c.args[6]));
                               const auto *remote = reinterpret_cast<const uint32_t *>(c.args[7]);
                               // The lower side starts: it gets a handshake handle and its request
                               // is numbered with no related message. The other side has nothing
                               // to send unless authentication requests are on. Both return
                               // pending, one to wait for the reply and the other for the request.
                               if (lower(c.participant->guid, remote)) {
                                   *reinterpret_cast<void **>(c.args[1]) = &handshake_;
                                   note(c.participant, "request", remote[2]);
                                   if (!number(c, reinterpret_cast<void *>(c.args[3]), 0)) {
                                       return PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
                                   }
                               } else if (authRequests_ && !authRequest(c)) {
                                   return PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
                               }
                               return kPending;
                           });
        plugins.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY,
                           [this](const SecurityCall &c) -> int64_t {
                               *reinterpret_cast<void **>(c.args[0]) = &handshake_;
                               // Argument 2 is the received request and argument 1 the reply to
                               // fill in, so the reply's related identity names the request.
                               note(c.participant, "reply", sender(c.args[2]));
                               return number(c, reinterpret_cast<void *>(c.args[1]), c.args[2])
                                          ? kPending
                                          : PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
                           });
        plugins.setHandler(
            PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE,
            [this](const SecurityCall &c) -> int64_t {
                // Here the remote is a GUID structure, while identity validation gets the bare
                // prefix words; it is repacked so that lower() decides the role the same way in
                // both places.
                const auto *remote = reinterpret_cast<const MIGRtpsGuid *>(c.args[3]);
                const uint32_t prefix[3] = {remote->hostId, remote->appId, remote->instanceId};
                const bool initiator = lower(c.participant->guid, prefix);
                note(c.participant, initiator ? "final" : "done", sender(c.args[1]));
                // The side that sent the reply is done on receiving the final message and has
                // nothing more to send. The initiator has just received the reply and still owes
                // the final message, hence the different result code.
                if (!initiator) {
                    return kOk;
                }
                return number(c, reinterpret_cast<void *>(c.args[0]), c.args[1])
                           ? kFinal
                           : PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
            });
    }
    // The side that waits for a handshake request also asks for one with
    // an authentication request, as a participant that restarted must.
    void sendAuthRequests(bool on) { authRequests_ = on; }
    void clearSteps() {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.clear();
        tokens_.clear();
    }
    // Returns a copy made under the lock, so a caller can compare it while later steps are still
    // being added.
    std::vector<std::string> steps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    // The class id of the remote identity token each identity validation was
    // given ("(none)" for no class id).
    std::vector<std::string> tokens() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tokens_;
    }

  private:
    // The plugins number the messages they make, as a reply to the
    // received one when there is one.
    static bool number(const SecurityCall &c, void *sample, uintptr_t received) {
        const auto *to = reinterpret_cast<const PRESParticipantGenericMessage *>(received);
        PRESSecurityChannelMessageIdentity related{};
        if (to != nullptr) {
            related = {to->sourceGuid, to->sequenceNumber};
        }
        return PRESSecurityChannel_generateSampleMetaData(
                   static_cast<PRESSecurityChannel *>(c.participant->securityChannel),
                   PRES_SECURITY_CHANNEL_CLASS_AUTH, sample, to != nullptr ? &related : nullptr,
                   c.worker) == 1;
    }
    // Takes a sample of the authentication request class from the channel, numbers it, and passes
    // it back through argument 2. Unlike the handshake messages, which arrive as samples to fill
    // in, this one is obtained here.
    static bool authRequest(const SecurityCall &c) {
        auto *channel = static_cast<PRESSecurityChannel *>(c.participant->securityChannel);
        void *sample = PRESSecurityChannel_getSample(
            channel, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, nullptr, c.worker);
        if (sample == nullptr ||
            !PRESSecurityChannel_generateSampleMetaData(
                channel, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, sample, nullptr, c.worker)) {
            return false;
        }
        *reinterpret_cast<void **>(c.args[2]) = sample;
        return true;
    }
    static uint32_t sender(uintptr_t message) {
        return reinterpret_cast<const PRESParticipantGenericMessage *>(message)
            ->sourceGuid.instanceId;
    }
    // Writes the instances in hexadecimal without leading zeros, so a request from 0x0A to 0x0B
    // reads "A:request:B". For replies and later steps the last part is the sender of the message
    // being handled.
    void note(const PRESParticipant *p, const char *step, uint32_t from) {
        char text[64];
        std::snprintf(text, sizeof text, "%X:%s:%X", p->guid.instanceId, step, from);
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.emplace_back(text);
    }
    // A missing token and a token without a class id are both recorded as "(none)", so each
    // validation leaves exactly one entry.
    void noteToken(const PRESDataHolder *token) {
        std::lock_guard<std::mutex> lock(mutex_);
        tokens_.emplace_back(token != nullptr && token->classId != nullptr ? token->classId
                                                                           : "(none)");
    }
    // The addresses of these two serve as the identity and handshake handles given to the caller.
    // Both participants share them, and the callbacks never look at a handle to decide anything.
    int identity_ = 0;
    int handshake_ = 0;
    bool authRequests_ = false;
    // Guards steps_ and tokens_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
    std::vector<std::string> tokens_;
};

// A participant that authenticates: the plugins, an identity token in its
// announcement, and the security message endpoints made and enabled with
// the service, inside the service's area as the discovery groups.
class SecurePeer : public Participant {
  public:
    SecurePeer(uint32_t instance, const PRESParticipantSecurityPlugins *plugins,
               bool secureDiscovery = true)
        : Participant(instance) {
        secure(plugins);
        // Endpoints are announced over the plain endpoint discovery: the
        // plugins protect no topic.
        PRESSequenceProperty_initializeFromBuffer(
            &properties_, 4, sizeof(propertyStorage_) - 4 * sizeof(PRESProperty), propertyStorage_);
        EXPECT_TRUE(PRESPropertyQosPolicy_addStringProperty(
            &properties_, "dds.participant.discovery_config.disable_received_discovery_protection",
            "1"));
        EXPECT_TRUE(PRESPropertyQosPolicy_addStringProperty(
            &properties_, "dds.participant.discovery_config.disable_secure_participant_discovery",
            secureDiscovery ? "0" : "1"));
        // Copies the property policy structure, whose records lie in propertyStorage_, so this
        // object has to outlive the participant made from it.
        participantSettings_ = [this](PRESParticipantProperty &p) {
            p.securityPluginsLoaded = 1;
            p.parameter.participantSecurityTokens.identityToken.classId = kIdentityClass;
            p.parameter.propertyQosPolicy = properties_;
        };
        // The forwarder is made while the service's properties are being filled in, so it exists
        // before the service does. A failed assertion leaves just this lambda.
        serviceSettings_ = [this](PRESPsServiceProperty &p) {
            forwarder_ = DISCGenericMessageForwarder_new();
            ASSERT_NE(forwarder_, nullptr);
            p.builtinChannelForwarder = &forwarder_->forwarder;
        };
        // The channel's endpoints are made inside the service's area, so this waits until the
        // service is enabled.
        afterServiceEnabled_ = [this] { openChannel(); };
    }
    ~SecurePeer() override {
        // Has to run here rather than in the base destructor: by then virtual calls no longer
        // reach destroyOwnEndpoints() of this class, and the members it uses are gone. The service
        // holds a pointer into the forwarder, so the forwarder is deleted after it.
        end();
        DISCGenericMessageForwarder_delete(forwarder_);
    }
    SecurePeer(const SecurePeer &) = delete;
    SecurePeer &operator=(const SecurePeer &) = delete;

    // Gives -1 when no security state is found for that participant, for instance before it is
    // discovered, so callers can poll without a separate check.
    int32_t statusOf(const MIGRtpsGuid &g) {
        const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
        PRESRemoteParticipantSecurityRW state{};
        if (!PRESParticipant_getRemoteParticipantSecurity(participant_, &state, prefix, worker_)) {
            return -1;
        }
        return state.status;
    }
    bool authorized(const MIGRtpsGuid &g) {
        return statusOf(g) == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    }
    // The volatile secure message writer's and reader's current matches.
    std::pair<int32_t, int32_t> secureMatches() {
        if (channel_ == nullptr || channel_->parent.secureWriter == nullptr ||
            channel_->parent.secureReader == nullptr) {
            return {-1, -1};
        }
        return {
            currentMatches(
                static_cast<PRESLocalEndpoint *>(channel_->parent.secureWriter->endpoint), true),
            currentMatches(
                static_cast<PRESLocalEndpoint *>(channel_->parent.secureReader->endpoint), false)};
    }

  protected:
    void destroyOwnEndpoints() override {
        // Finalizing comes before deleting, as the entities belong to the channel. The pointer is
        // cleared so that a second call does nothing.
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESSecurityMessageChannel_finalizeEntities(channel_, worker_), 1);
            PRESSecurityMessageChannel_delete(channel_);
            channel_ = nullptr;
        }
    }

  private:
    // Static, so the pointer stored in the participant's property stays valid whatever happens to
    // a single peer.
    static inline char kIdentityClass[] = "DDS:Auth:PKI-DH:1.0";

    // The message type is registered first because the channel refers to it by name. The channel
    // is then created with this peer's data holder pool and the generic message listener, and
    // enabled last.
    void openChannel() {
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr,
                                               *DISCParticipantGenericMessageTypePlugin_assert(1),
                                               DISC_GENERIC_MESSAGE_TYPE_NAME, nullptr, worker_),
                  1);
        PRESSecurityMessageChannelProperty property{};
        PRESPsSrWriterProperty_initialize(&property.writerQos);
        PRESPsSrReaderProperty_initialize(&property.readerQos);
        property.securityChannel.dataHolderPool = holders_;
        const PRESParticipantChannelReaderListener listener =
            DISCParticipantGenericMessageReader_listener(participant_);
        channel_ =
            PRESSecurityMessageChannel_new(participant_, serviceArea_, serviceArea_, &property,
                                           DISC_GENERIC_MESSAGE_TYPE_NAME, &listener, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    }

    // Aligned because property records are placed at the front of this byte array.
    alignas(8) unsigned char propertyStorage_[4 * sizeof(PRESProperty) + 512] = {};
    PRESPropertyQosPolicy properties_{};
    DISCGenericMessageForwarder *forwarder_ = nullptr;
    // Lent to the channel. Members are destroyed after the destructor body, which has already torn
    // the channel down.
    pavo::test::Pool holders_{512, 8};
    PRESSecurityMessageChannel *channel_ = nullptr;
};

class SecureParticipants : public ::testing::Test {
  protected:
    void SetUp() override { record_ = plugins_.record(); }
    SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
    // Declared after plugins_, which its initializer uses. record_ is passed to the peers by
    // address and lives in the fixture, so it outlasts the peers local to a test.
    Handshakes handshakes_{plugins_};
};

TEST_F(SecureParticipants, TwoOfOursAuthenticateEachOtherAndMatchTheirSecureMessagePair) {
    pavo::test::LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    log.enable(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    Wire wire;
    std::vector<std::pair<int32_t, std::string>> sent;
    // Recording begins before either peer joins, so the very first datagrams are kept as well.
    wire.record(&sent);
    auto a = std::make_unique<SecurePeer>(0x0A, &record_);
    ASSERT_TRUE(a->make());
    ASSERT_TRUE(a->endpoints(true, 1));
    wire.join(*a);
    auto b = std::make_unique<SecurePeer>(0x0B, &record_);
    ASSERT_TRUE(b->make());
    ASSERT_TRUE(b->endpoints(false, 1));
    wire.join(*b);
    // Authorization alone is not enough: the secure pair and the user endpoints must match on both
    // sides too before the run counts as done.
    const bool done = wire.runUntil([&] {
        return a->authorized(b->guid()) && b->authorized(a->guid()) &&
               a->secureMatches() == std::make_pair(1, 1) &&
               b->secureMatches() == std::make_pair(1, 1) && a->allMatched() && b->allMatched();
    });
    EXPECT_TRUE(done) << "a sees b " << a->statusOf(b->guid()) << ", b sees a "
                      << b->statusOf(a->guid()) << "; secure matches a " << a->secureMatches().first
                      << "/" << a->secureMatches().second << ", b " << b->secureMatches().first
                      << "/" << b->secureMatches().second << "; user endpoints matched "
                      << a->allMatched() << b->allMatched() << "\n"
                      << log.all("\n");
    // The whole list is compared, so a repeated or additional step fails as well as a wrong order.
    EXPECT_EQ(handshakes_.steps(),
              (std::vector<std::string>{"A:request:B", "B:reply:A", "A:final:B", "B:done:A"}));
    EXPECT_TRUE(a->knows(b->guid()));
    EXPECT_TRUE(b->knows(a->guid()));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.all("\n");

    // The checks above have already run; what follows needs the decoder, and without it the test
    // is reported as skipped.
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    std::vector<pavo::test::PcapDatagram> datagrams;
    for (const auto &d : sent) {
        pavo::test::PcapDatagram g;
        // The recording gives a destination port and a payload, so the source port is a fixed
        // number.
        g.sourcePort = 7420;
        g.destinationPort = static_cast<uint16_t>(d.first);
        g.payload = d.second;
        datagrams.push_back(g);
    }
    // The process id keeps test processes running side by side from sharing a file.
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_secureParticipants.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, datagrams));
    const std::string text = pavo::test::tsharkDecode(pcap);
    // Removed right after decoding, so a failing check below leaves no file behind.
    std::remove(pcap.c_str());
    // Without the first letter the search finds both "Malformed" and "malformed".
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    // The request, the reply naming it and the final message naming the
    // reply, each with its related identity next; the final one once.
    const auto identity = [](const char *instance, int sn) {
        return std::string("01020304 05060708 0000000") + instance +
               " 000201c3, sn: " + std::to_string(sn) + ")";
    };
    const struct {
        std::string message;
        std::string related;
    } exchanged[] = {
        {identity("a", 1), "00000000 00000000 00000000 00000000, sn: 0)"},
        {identity("b", 1), identity("a", 1)},
        {identity("a", 2), identity("b", 1)},
    };
    for (const auto &e : exchanged) {
        const size_t at = text.find("Message Identity (" + e.message);
        ASSERT_NE(at, std::string::npos) << e.message << "\n" << text;
        // 26 is the length of "Related Message Identity (", so the comparison starts at the
        // related GUID. The search begins at this message's own identity and thus finds the
        // related one printed after it.
        EXPECT_EQ(text.compare(text.find("Related Message Identity (", at) + 26, e.related.size(),
                               e.related),
                  0)
            << e.message;
        EXPECT_NE(text.find("Message class id: dds.sec.auth", at), std::string::npos);
    }
    // The searched text is also the tail of "Related Message Identity (", so mentions as a related
    // identity would count too. One hit means the final message was sent once and nothing answered
    // it; no hit for B's number 2 means B sent just its reply.
    EXPECT_EQ(occurrences(text, "Message Identity (" + identity("a", 2)), 1);
    EXPECT_EQ(occurrences(text, "Message Identity (" + identity("b", 2)), 0);
}

// Once both are authenticated, a changed announcement reaches the other
// participant on the secure announcement reader, whose samples are not
// signature-checked. Without secure participant discovery the same
// unsigned update comes only on the plain reader, whose check refuses it
// from an authenticated participant: it is dropped without a discovery line.
TEST_F(SecureParticipants, AnAuthenticatedPeersUpdateIsTakenUncheckedOnlyFromTheSecureReader) {
    for (const bool secureDiscovery : {true, false}) {
        SCOPED_TRACE(secureDiscovery);
        Wire wire;
        auto a = std::make_unique<SecurePeer>(0x0A, &record_, secureDiscovery);
        ASSERT_TRUE(a->make());
        wire.join(*a);
        auto b = std::make_unique<SecurePeer>(0x0B, &record_, secureDiscovery);
        ASSERT_TRUE(b->make());
        wire.join(*b);
        // Waits for the secure pair on both sides, so the update below is sent between fully
        // authenticated peers and not during the handshake.
        ASSERT_TRUE(wire.runUntil([&] {
            return a->authorized(b->guid()) && b->authorized(a->guid()) &&
                   a->secureMatches() == std::make_pair(1, 1) &&
                   b->secureMatches() == std::make_pair(1, 1);
        }));
        // Empty beforehand, so "changed" can only come from the update.
        ASSERT_EQ(b->userDataOf(a->guid()), "");
        // Capturing starts after the handshake, so the log holds just what the update causes.
        pavo::test::LogCapture log(DISCLog_setBitmaps);
        ASSERT_TRUE(a->announceUserData("changed"));
        // A fixed number of steps, because a dropped update gives no event to wait for; both
        // settings get the same number.
        for (int i = 0; i < 50; ++i) {
            wire.step(9);
        }
        EXPECT_EQ(b->userDataOf(a->guid()), secureDiscovery ? "changed" : "") << log.all("\n");
        EXPECT_FALSE(log.contains("!")) << log.all("\n");
        // Whether the update is taken or dropped, the sender stays authorized.
        EXPECT_TRUE(b->authorized(a->guid()));
    }
}

// A participant that lost an authenticated peer (B forgets A, as a
// received dispose would make it) finds it again and asks it to
// authenticate anew with an authentication request. A authenticates B in a
// second state while B's record and endpoints stay, swaps the states when
// the handshake completes, and its writer still matches B's reader. Both
// participant discovery plugins.
TEST_F(SecureParticipants, AnAuthenticationRequestReauthenticatesAPeerThatKeepsItsEndpoints) {
    for (const bool twoSample : {false, true}) {
        SCOPED_TRACE(twoSample);
        // The fixture is shared by both rounds, so the steps and the request flag left by the
        // first are reset; the initial authentication runs without an authentication request.
        handshakes_.clearSteps();
        handshakes_.sendAuthRequests(false);
        Wire wire;
        auto a = std::make_unique<SecurePeer>(0x0A, &record_);
        // Set before make(), so that the participant is created with the chosen discovery plugin.
        a->twoSample_ = twoSample;
        ASSERT_TRUE(a->make());
        ASSERT_TRUE(a->endpoints(true, 1));
        wire.join(*a);
        auto b = std::make_unique<SecurePeer>(0x0B, &record_);
        b->twoSample_ = twoSample;
        ASSERT_TRUE(b->make());
        ASSERT_TRUE(b->endpoints(false, 1));
        wire.join(*b);
        ASSERT_TRUE(wire.runUntil([&] {
            return a->authorized(b->guid()) && b->authorized(a->guid()) && a->allMatched() &&
                   b->allMatched();
        }));
        // Cleared so that the counts below cover the second handshake alone.
        handshakes_.clearSteps();
        handshakes_.sendAuthRequests(true);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        log.enable(DISCLog_setBitmaps);
        // B is the higher side and cannot start a handshake itself, so on finding A again it takes
        // the authentication request branch of the identity callback.
        ASSERT_TRUE(b->forget(a->guid()));
        bool kept = true;
        const bool done = wire.runUntil(
            [&] {
                // Sampled at each evaluation and never set back to true, so A losing B's record at
                // one of these checks fails the test even if B is found again.
                kept = kept && a->knows(b->guid());
                // A still holds B as authorized from the first handshake, so the state alone could
                // be satisfied too early; four recorded steps show that the second handshake has
                // run to its end.
                return handshakes_.steps().size() == 4 && a->authorized(b->guid()) &&
                       b->authorized(a->guid()) && a->allMatched() && b->allMatched();
            },
            6000);
        EXPECT_TRUE(done) << log.all("\n");
        EXPECT_TRUE(kept) << log.all("\n");
        // The same roles as the first time: the request from B asks A to begin, and A remains the
        // initiator.
        EXPECT_EQ(handshakes_.steps(),
                  (std::vector<std::string>{"A:request:B", "B:reply:A", "A:final:B", "B:done:A"}));
        EXPECT_TRUE(log.contains("Processing authentication request from remote")) << log.all("\n");
        // The second authentication validates the token the peer announced,
        // as the record keeps it.
        const std::vector<std::string> tokens = handshakes_.tokens();
        // One validation on each side: B's on finding A again and A's on B's authentication
        // request.
        EXPECT_EQ(tokens.size(), 2u);
        for (const std::string &token : tokens) {
            EXPECT_EQ(token, "DDS:Auth:PKI-DH:1.0");
        }
        EXPECT_FALSE(log.contains("deadlock risk")) << log.all("\n");
    }
}

} // namespace
} // namespace disctest

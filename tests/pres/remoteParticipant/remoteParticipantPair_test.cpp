// Two participants of this library in one process authenticate each other:
// their security channels are joined by a shim that hands every message one
// writes to the other as the security channel's dispatch does, and the
// security plugins play a three-message handshake. Both reach
// AUTHORIZATION_COMPLETED, exchange their crypto tokens once and assert
// each other's built-in endpoints; then a revoked identity triggers a key
// revision that the other side receives and acknowledges.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "netio/netio_configurator.h"
#include "osapi/osapi_hash.h"
#include "participant/ParticipantI.h"
#include "pres/pres_participantService.h"
#include "reda/guards.hpp"
#include "reda/reda_managedSkiplist.h"
#include "remoteParticipantSecurityFixture.h"

namespace {

using pavo::test::ChannelWrite;
using pavo::test::SecurityCall;
using prestest::Announcement;
using prestest::Properties;

constexpr uint32_t kPairMain = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
// Alice is the fixture's own participant_ and Bob is bob_. The two values index the two-element
// arrays of the fixture and also travel in messages as Step::sender.
constexpr int kAlice = 0;
constexpr int kBob = 1;

// What the plugins write at the start of a message sample.
struct Step {
    uint32_t magic;
    // 1 to 3 are the handshake messages in order, 100 marks crypto tokens and 200 a key revision.
    uint32_t step;
    uint32_t sender;
};
constexpr uint32_t kMagic = 0x48534B31;

// A message the shim carries: to whom, of which class, and its first bytes.
struct InFlight {
    // The host word alone picks the receiver, which works because the two participants have
    // different host IDs.
    uint32_t destinationHost;
    int32_t classId;
    uint32_t writerId;
    // A copy of the start of the sample. The Step sits at its front, and deliver() hashes all 64
    // bytes.
    unsigned char bytes[64];
};

// Messages move in a loop: settle() fires the events of both participants, their writes reach the
// observer set in SetUp(), which queues copies, and deliver() passes these to the receiver's
// processing functions, which call the scripted plugin handlers. Both sides share the plugins, the
// forwarder, the service and the clock, so handlers use who() to tell which side is calling. Each
// side has its own database and worker, and a call on a participant must use the worker that
// belongs to it.
class ParticipantPair : public prestest::SecureRemote {
  protected:
    void SetUp() override {
        SecureRemote::SetUp();
        // Set before startSecure() creates Alice, and copied with property_ into Bob, so both
        // sides run with the same mask.
        property_.parameter.vendorBuiltinEndpointMask = 0;
        // The plugin words have to be in record_ before startSecure() uses it. Bob gets his own
        // pair in startBob(), so the handles of the two sides differ.
        record_.pluginWords[0] = &crypto_[kAlice];
        record_.pluginWords[1] = &localIdentity_[kAlice];
        Properties properties;
        properties.add("dds.participant.trust_plugins.key_revision_max_history_depth", "7");
        startSecure(&properties);
        // The observer only queues. Handing the message over here would enter the receiver while
        // the writer is still inside its own call.
        forwarder_.setWriteObserver([this](const ChannelWrite &w) {
            InFlight m{w.destination.hostId,
                       w.classId,
                       w.writer == forwarder_.statelessWriter() ? 0x000201C3u : 0xFF0202C3u,
                       {}};
            // Copied at once, so the queue does not depend on the sample after the write has
            // returned.
            std::memcpy(m.bytes, w.sample, sizeof(m.bytes));
            queue().push_back(m);
            sent().push_back({m.classId, stepOf(m.bytes).sender, m.destinationHost,
                              w.destination.objectId, m.writerId});
        });
        // Both containers are function-local statics that outlive a fixture, so anything left from
        // before must go or the exact comparison with the expected list would fail.
        sent().clear();
        queue().clear();
        // In place before Bob exists and before discovery, so that no endpoint asserted for either
        // side is missed.
        service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
                            [this](const pavo::test::ServiceCall &call) -> intptr_t {
                                asserted_.push_back(
                                    *reinterpret_cast<const MIGRtpsGuid *>(call.args[1]));
                                return 1;
                            });
        startBob();
        script();
    }
    void TearDown() override {
        // The handler captures this fixture, so it is taken out before the shutdown that follows
        // can call it.
        service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, nullptr);
        // Bob goes first, while the clock, plugins, forwarder and service he borrows from the base
        // fixture still exist.
        stopBob();
        SecureRemote::TearDown();
    }

    // The second participant: its own database, configurator and worker.
    void startBob() {
        bobConfiguratorArea_ = bobEnv_.area(kConfiguratorLevel, "configurator");
        bobConfigurator_ = MOXNetioConfigurator_new(
            nullptr, bobEnv_.database(), bobConfiguratorArea_, &bobListener_, bobEnv_.worker());
        ASSERT_NE(bobConfigurator_, nullptr);
        // Bob starts from Alice's properties. The GUID prefix in them must then be replaced, or it
        // would contradict the bobGuid_ passed to the constructor.
        PRESParticipantProperty property = property_;
        property.facadeProperty.guidPrefix[0] = bobGuid_.hostId;
        property.facadeProperty.guidPrefix[1] = bobGuid_.appId;
        property.facadeProperty.guidPrefix[2] = bobGuid_.instanceId;
        // The same handlers as Alice's with Bob's own plugin words, which is why each handler has
        // to ask who() is calling.
        PRESParticipantSecurityPlugins security = plugins_.record();
        security.pluginWords[0] = &crypto_[kBob];
        security.pluginWords[1] = &localIdentity_[kBob];
        // Bob takes clock_ as Alice does, so one advance moves time for both sides and their
        // time-outs stay comparable.
        bob_ = PRESParticipant_new(
            &bobGuid_, bobConfigurator_, bobEnv_.factory(), bobEnv_.database(), clock_.clock(),
            nullptr, bobEnv_.area(20, "participant"), bobEnv_.area(25, "topics"),
            bobEnv_.area(30, "records"), nullptr, nullptr, &property, nullptr, 0, &security,
            nullptr, nullptr, nullptr, bobEnv_.worker());
        ASSERT_NE(bob_, nullptr);
        bob_->service = service_.record();
        // Opened on the same forwarder as Alice's channel, so the single write observer sees the
        // messages of both.
        bobChannel_ = forwarder_.open(bob_, bobEnv_.worker(), nullptr);
        ASSERT_NE(bobChannel_, nullptr);
    }
    void stopBob() {
        REDAWorker *w = bobEnv_.worker();
        PRESSecurityChannel_delete(bobChannel_, w);
        // A failed ASSERT in startBob() leaves only that function, and TearDown() still runs. The
        // null checks here and below let a half-built Bob be taken down.
        if (bob_ != nullptr) {
            int failReason = 0;
            // Detached from the shared service first, so that the shutdown steps no longer reach
            // it through Bob.
            bob_->service = nullptr;
            EXPECT_EQ(PRESParticipant_preShutdown(bob_, w), 1);
            EXPECT_EQ(PRESParticipant_preShutdownWakeup(bob_, &failReason, w), 1);
            EXPECT_EQ(PRESParticipant_shutdown(bob_, &failReason, w), 1);
            EXPECT_EQ(PRESParticipant_delete(bob_, &failReason, w), 1);
            EXPECT_TRUE(REDADatabase_cleanup(bobEnv_.database(), nullptr, w));
        }
        // The configurator was created before the participant and given to it, so it is shut down
        // and deleted after it.
        if (bobConfigurator_ != nullptr) {
            EXPECT_TRUE(MOXNetioConfigurator_shutdown(bobConfigurator_, w));
            EXPECT_TRUE(REDADatabase_cleanup(bobEnv_.database(), nullptr, w));
            MOXNetioConfigurator_delete(bobConfigurator_, w);
        }
    }

    // Any pointer other than bob_ counts as Alice, so this is right only for calls made by one of
    // the two participants.
    int who(const PRESParticipant *p) const { return p == bob_ ? kBob : kAlice; }
    // What the channels wrote: class, sending side, destination host, the
    // reader and the writer.
    struct Sent {
        int32_t classId;
        // Read from the Step in the message, not from the channel, so it names the side whose
        // plugin handler wrote the message.
        uint32_t sender;
        uint32_t destinationHost;
        uint32_t readerId;
        uint32_t writerId;
        // Lets the test compare the whole vector with the expected list, which checks order and
        // count as well as the fields.
        bool operator==(const Sent &) const = default;
    };
    static std::vector<Sent> &sent() {
        static std::vector<Sent> s;
        return s;
    }
    static std::deque<InFlight> &queue() {
        static std::deque<InFlight> q;
        return q;
    }
    static Step stepOf(const void *sample) {
        // Copied out with memcpy, because a sample is raw bytes with no promise of a Step's type
        // or alignment. The sample must hold at least sizeof(Step) bytes.
        Step s{};
        std::memcpy(&s, sample, sizeof(s));
        return s;
    }
    static void writeStep(void *sample, uint32_t step, int sender) {
        const Step s{kMagic, step, static_cast<uint32_t>(sender)};
        std::memcpy(sample, &s, sizeof(s));
    }

    // The plugins of both sides: Alice starts the handshake, Bob answers,
    // Alice's reply is final; authorization gives each side crypto tokens.
    void script() {
        // The handlers capture this pointer and run later, during settle() and the calls of the
        // test body, so they are valid only as long as the fixture lives.
        ParticipantPair *me = this;
        plugins_.setHandler(
            PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
            [me](const SecurityCall &c) -> int64_t {
                const int side = me->who(c.participant);
                *reinterpret_cast<void **>(c.args[0]) = &me->remoteIdentity_[side];
                // Bob gets neither a handshake handle nor a message and simply waits. Only Alice
                // writes step 1, so the two sides do not both open a handshake.
                if (side == kBob) {
                    return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
                }
                *reinterpret_cast<void **>(c.args[1]) = &me->handshake_[side];
                writeStep(reinterpret_cast<void *>(c.args[3]), 1, side);
                return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
            });
        plugins_.setHandler(
            PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY,
            [me](const SecurityCall &c) -> int64_t {
                const int side = me->who(c.participant);
                // Only Alice's opening message may start a reply; any other step fails the
                // validation. With step 1, Bob stores his handshake handle and answers with step
                // 2.
                if (me->received(c.args[2]).step != 1) {
                    return PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
                }
                *reinterpret_cast<void **>(c.args[0]) = &me->handshake_[side];
                writeStep(reinterpret_cast<void *>(c.args[1]), 2, side);
                return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
            });
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE,
                            [me](const SecurityCall &c) -> int64_t {
                                const int side = me->who(c.participant);
                                const uint32_t step = me->received(c.args[1]).step;
                                // Alice gets step 2, writes step 3 and is finished, since hers is
                                // the final message.
                                if (side == kAlice && step == 2) {
                                    writeStep(reinterpret_cast<void *>(c.args[0]), 3, side);
                                    return PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE;
                                }
                                // Bob finishes on step 3 without writing anything more. Every
                                // other pairing of side and step fails, for example step 2
                                // arriving at Bob, so a misrouted message shows up as a failed
                                // authentication.
                                return side == kBob && step == 3
                                           ? PRES_PARTICIPANT_SECURITY_VALIDATION_OK
                                           : PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
                            });
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT,
                            [me](const SecurityCall &c) -> int64_t {
                                const int side = me->who(c.participant);
                                *reinterpret_cast<void **>(c.args[2]) = &me->remoteCrypto_[side];
                                // The tokens are written into a sample taken from the calling
                                // participant's own channel, and the handler returns that sample
                                // through its last output for the caller to send.
                                void *tokens = PRESSecurityChannel_getSample(
                                    c.participant->securityChannel,
                                    PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, nullptr,
                                    c.worker);
                                writeStep(tokens, 100, side);
                                *reinterpret_cast<void **>(c.args[3]) = tokens;
                                return 1;
                            });
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS,
                            [me](const SecurityCall &c) -> int64_t {
                                // Counted per receiving side, so that a second exchange would show
                                // as 2 in the test.
                                ++me->tokensReceived_[me->who(c.participant)];
                                return 1;
                            });
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION,
                            [me](const SecurityCall &c) -> int64_t {
                                // The revision number is raised in place: the first call turns 0
                                // into 1, which is the latest revision the test expects
                                // afterwards.
                                ++*reinterpret_cast<uint32_t *>(c.args[0]);
                                auto **tokens = reinterpret_cast<void **>(c.args[1]);
                                // A sample is fetched only when the caller passed none; one that
                                // is already there is filled again.
                                if (*tokens == nullptr) {
                                    *tokens = PRESSecurityChannel_getSample(
                                        c.participant->securityChannel,
                                        PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION, nullptr,
                                        c.worker);
                                }
                                writeStep(*tokens, 200, me->who(c.participant));
                                return 1;
                            });
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS,
                            [me](const SecurityCall &c) -> int64_t {
                                ++me->revisionsReceived_[me->who(c.participant)];
                                return 1;
                            });
    }
    // The step a received message (the shim's) carries.
    Step received(uintptr_t message) const {
        // deliver() puts the step into the low word of the related sequence number, and this reads
        // it back. The sender is not carried along, so the 0 here says nothing about which side
        // wrote the message.
        const auto *m = reinterpret_cast<const PRESParticipantGenericMessage *>(message);
        return Step{kMagic, m->relatedSequenceNumber.low, 0};
    }

    // Hands every queued message to the participant it is addressed to, as
    // the security channel's dispatch does; true when one was handed over.
    bool deliver() {
        bool any = false;
        // Processing a message can make the receiver write, and the observer then adds to this
        // same queue. The loop therefore runs until the queue is empty, and each message is copied
        // and popped before it is processed.
        while (!queue().empty()) {
            const InFlight m = queue().front();
            queue().pop_front();
            any = true;
            // Whatever is not addressed to Bob's host goes to Alice, and the sender is taken to be
            // the other of the two.
            PRESParticipant *to = m.destinationHost == bobGuid_.hostId ? bob_ : participant_;
            PRESParticipant *from = to == bob_ ? participant_ : bob_;
            REDAWorker *worker = to == bob_ ? bobEnv_.worker() : worker_;
            const uint32_t source[3] = {from->guid.hostId, from->guid.appId, from->guid.instanceId};
            PRESParticipantGenericMessage message{};
            // The source GUID is rebuilt from the sender's prefix and the writer that belongs to
            // the class: the stateless one for the two authentication classes named here, the
            // volatile secure one for the rest.
            message.sourceGuid = {source[0], source[1], source[2],
                                  m.classId == PRES_SECURITY_CHANNEL_CLASS_AUTH ||
                                          m.classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST
                                      ? 0x000201C3u
                                      : 0xFF0202C3u};
            // The handlers learn the step from this field through received(), since the message
            // data argument of the processing calls below is null.
            message.relatedSequenceNumber.low = stepOf(m.bytes).step;
            message.destinationParticipantGuid = to->guid;
            PRESSampleInfo info{};
            // Equal bytes give an equal hash, so a resent handshake message carries the same hash
            // as its first copy, as a real resend would.
            MOXOsapiHash hash{};
            MOXOsapiHash_computeMd5(&hash, m.bytes, sizeof(m.bytes));
            std::memcpy(info.sampleHash, hash.value, sizeof(info.sampleHash));
            info.sampleHashValid = 1;
            // The receiver's area is entered with the receiver's worker and held while the message
            // is processed. The guard ends with each pass of the loop, so it is released before
            // the next message, which may be for the other side.
            pavo::reda::ExclusiveAreaGuard area(worker, to->exclusiveArea);
            switch (m.classId) {
            case PRES_SECURITY_CHANNEL_CLASS_AUTH:
                PRESParticipant_processHandshake(to, &info, &message, nullptr, worker);
                break;
            case PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST:
            case PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR:
                PRESParticipant_processAuthRequest(to, &info, &message, nullptr, worker);
                break;
            case PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS:
                PRESParticipant_processParticipantCryptoTokens(to, &message, nullptr, worker);
                break;
            case PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION:
                PRESParticipant_processKeyRevisionInfoTokens(to, &message, nullptr, worker);
                // The key-exchange reader acknowledges what it received.
                acknowledged_.push_back({from, to->guid});
                break;
            // Other classes are dropped, but they still count as delivered and so keep settle()
            // going for another round.
            default:
                break;
            }
        }
        return any;
    }
    // Fires both sides' due events and delivers what they wrote, until
    // nothing moves.
    void settle() {
        // Time stands still in here, so only events already due can fire. The limit of 20 rounds
        // keeps two sides that answer each other endlessly from hanging the test; the checks after
        // the call would then show the wrong state.
        for (int round = 0; round < 20; ++round) {
            (void)COMMENDPassiveFacade_fireEvent(
                static_cast<COMMENDPassiveFacade *>(participant_->facade), worker_);
            (void)COMMENDPassiveFacade_fireEvent(static_cast<COMMENDPassiveFacade *>(bob_->facade),
                                                 bobEnv_.worker());
            if (!deliver()) {
                return;
            }
        }
    }
    // Each side discovers the other.
    void discover() {
        Announcement ofBob(bobGuid_.hostId), ofAlice(guid_.hostId);
        // The announcements are built from a host ID only, so the full GUIDs are put in to match
        // the real participants.
        ofBob.guid = bobGuid_;
        ofAlice.guid = guid_;
        withIdentityToken(ofBob);
        withIdentityToken(ofAlice);
        int failReason = 0;
        // A return of 0 is the expected result here: the remote participant is taken up but not
        // yet authorized, and the reason tells this apart from a real failure.
        EXPECT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason, &ofBob.guid,
                                                          &ofBob.p, worker_),
                  0);
        EXPECT_EQ(failReason, PRES_RETURN_PENDING_AUTHORIZATION);
        EXPECT_EQ(PRESParticipant_assertRemoteParticipant(bob_, &failReason, &ofAlice.guid,
                                                          &ofAlice.p, bobEnv_.worker()),
                  0);
        EXPECT_EQ(failReason, PRES_RETURN_PENDING_AUTHORIZATION);
    }
    int32_t statusAt(PRESParticipant *p, const MIGRtpsGuid &remote) {
        PRESRemoteParticipantSecurityRW rw{};
        // The worker has to match the participant, since Bob's records live in his own database.
        REDAWorker *worker = p == bob_ ? bobEnv_.worker() : worker_;
        EXPECT_EQ(PRESParticipant_getRemoteParticipantSecurity(p, &rw, &remote.hostId, worker), 1);
        return rw.status;
    }
    // The remote endpoints asserted of a participant (kept at the call: the
    // GUID lives only for it).
    std::set<uint32_t> assertedOf(const MIGRtpsGuid &remote) {
        std::set<uint32_t> ids;
        for (const MIGRtpsGuid &g : asserted_) {
            // Comparing the host word is enough, as the hosts differ. The set drops repeats, so an
            // endpoint asserted twice counts once.
            if (g.hostId == remote.hostId) {
                ids.insert(g.objectId);
            }
        }
        return ids;
    }
    // Filled by both sides through the shared service. An entry with Bob's GUID comes from Alice
    // and the other way round, so the remote GUID tells them apart.
    std::vector<MIGRtpsGuid> asserted_;

    pavo::test::WorkerDatabase bobEnv_;
    REDAExclusiveArea *bobConfiguratorArea_ = nullptr;
    MOXNetioConfigurator *bobConfigurator_ = nullptr;
    MOXNetioConfiguratorStoppedListener bobListener_{};
    // The host word must differ from guid_.hostId: deliver(), assertedOf() and the expected
    // message list tell the sides apart by it alone.
    MIGRtpsGuid bobGuid_{0x0B0B0B0B, 0x0C0C0C0C, 0x0D0D0D0D, 0x000001C1};
    PRESParticipant *bob_ = nullptr;
    PRESSecurityChannel *bobChannel_ = nullptr;
    // Only the addresses of these integers are used, as handles for the plugins. There is one per
    // side, so a handle that belongs to the other side would have a different address.
    int crypto_[2] = {}, localIdentity_[2] = {}, remoteIdentity_[2] = {}, handshake_[2] = {},
        remoteCrypto_[2] = {};
    int tokensReceived_[2] = {}, revisionsReceived_[2] = {};
    struct Ack {
        PRESParticipant *writer;
        MIGRtpsGuid reader;
    };
    std::vector<Ack> acknowledged_;
};

TEST_F(ParticipantPair, HandshakeThenKeyRevision) {
    discover();
    EXPECT_EQ(statusAt(participant_, bobGuid_), PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    EXPECT_EQ(statusAt(bob_, guid_), PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    // Before authorization only the authentication endpoints.
    EXPECT_EQ(assertedOf(bobGuid_), (std::set<uint32_t>{0x000201C3, 0x000201C4}));
    // Cleared so that the later checks see only what is asserted from here on, once the handshake
    // runs.
    asserted_.clear();
    settle();
    EXPECT_EQ(statusAt(participant_, bobGuid_),
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    EXPECT_EQ(statusAt(bob_, guid_), PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    EXPECT_EQ(tokensReceived_[kAlice], 1);
    EXPECT_EQ(tokensReceived_[kBob], 1);
    // Every message the channels were asked to send, in order: the
    // handshake on the stateless channel, the crypto tokens on the volatile
    // secure one, each to the other participant's reader of its class.
    const uint32_t a = guid_.hostId, b = bobGuid_.hostId;
    // The order follows the script. Alice is done when she gets step 2, so her step 3 is directly
    // followed by her tokens. Bob authorizes only after step 3 has reached him, so his tokens come
    // last.
    const std::vector<Sent> expected{
        {PRES_SECURITY_CHANNEL_CLASS_AUTH, kAlice, b, 0x000201C4, 0x000201C3},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH, kBob, a, 0x000201C4, 0x000201C3},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH, kAlice, b, 0x000201C4, 0x000201C3},
        {PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, kAlice, b, 0xFF0202C4, 0xFF0202C3},
        {PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, kBob, a, 0xFF0202C4, 0xFF0202C3},
    };
    EXPECT_EQ(sent(), expected);
    // Each side asserted the other's key-exchange endpoints once authorized.
    EXPECT_TRUE(assertedOf(bobGuid_).count(0xFF0202C4u) == 1);
    // Entries with Alice's GUID were asserted by Bob, so this is his half of the check.
    EXPECT_TRUE(assertedOf(guid_).count(0xFF0202C4u) == 1);
    // Resends of the handshake stop: nothing more goes out a second later.
    clock_.advanceSeconds(2);
    forwarder_.clear();
    settle();
    EXPECT_EQ(tokensReceived_[kAlice] + tokensReceived_[kBob], 2) << "exchanged once";

    // A departed third participant's identity, kept by Alice, is revoked:
    // her identity event triggers a key revision, which Bob receives and
    // acknowledges.
    ASSERT_EQ(
        PRESParticipant_enable(participant_, nullptr, nullptr, nullptr, nullptr, nullptr, worker_),
        1);
    PRESRemoteParticipantSecurityRW departed{};
    departed.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    // Static so that the handler below, which captures nothing, can still compare against its
    // address.
    static int departedIdentity;
    departed.identityHandle = &departedIdentity;
    const prestest::RemoteRecords c = addRemote(0x0C0C0C0C, departed, kPairMain);
    // A separate copy, because c is const and the removal takes a pointer to a reference it may
    // change.
    REDAWeakReference reference = c.security;
    ASSERT_EQ(
        PRESParticipant_removeRemoteParticipantSecurityRecord(participant_, &reference, worker_),
        1);
    ASSERT_TRUE(REDADatabase_cleanup(
        pavo::pres::participant::participantTableDatabase(participant_), nullptr, worker_));
    // The record is gone but its identity handle is kept in this list, and that is where the
    // identity event finds it.
    ASSERT_EQ(participant_->removedRemoteParticipantIdentities.list.count, 1);
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                        [](const SecurityCall &call) -> int64_t {
                            // Only the departed identity is reported as something other than
                            // valid. Bob's stays valid, so he remains a receiver of the new
                            // revision.
                            return call.args[1] == reinterpret_cast<uintptr_t>(&departedIdentity)
                                       ? 1
                                       : PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID;
                        });
    PRESParticipantIdentityEventStorage storage{};
    // With no manager the reference names no remote participant's record, so the event concerns
    // Alice herself and the identities she has kept.
    storage.securityRecord.manager = nullptr;
    storage.participant = participant_;
    // The listener takes its storage as raw bytes, so the structure is copied into a buffer, which
    // must be at least as large as the structure.
    unsigned char bytes[64] = {};
    std::memcpy(bytes, &storage, sizeof(storage));
    const MOXNtpTime now = clock_.now();
    MOXNtpTime time{}, snooze{};
    EXPECT_EQ(PRESParticipant_onSecurityIdentityEventListener(nullptr, &time, &snooze, &now, &now,
                                                              &now, bytes, worker_),
              0);
    // Carries the revision that the event caused from Alice to Bob; nothing reaches him before
    // this call.
    settle();
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION), 1);
    EXPECT_EQ(revisionsReceived_[kBob], 1);
    // The new revision exists but is not yet in use: the latest is 1 while the active one is still
    // 0.
    EXPECT_EQ(pavo::pres::participant::latestKeyRevision(participant_), 1u);
    EXPECT_EQ(pavo::pres::participant::activeKeyRevision(participant_), 0u)
        << "until Bob acknowledges";
    ASSERT_EQ(acknowledged_.size(), 1u);
    // From here on this local hides the fixture's sent() function for the rest of the test.
    REDASequenceNumber sent{};
    PRESParticipant_getLatestKeyRevisionSequenceNumber(participant_, &sent);
    int failReason = 0;
    // The shim only notes Bob's acknowledgement in acknowledged_. Here it is passed to Alice by
    // hand, up to the sequence number of the revision message.
    EXPECT_EQ(PRESParticipant_updateRemoteParticipantSecureVolatileAckState(
                  participant_, &failReason, &bobGuid_.hostId, &sent, worker_),
              1);
    // One past the number of the revision message, so the revision itself lies below it. Only the
    // low word is raised, which is enough for the small numbers of this test.
    const REDASequenceNumber next{sent.high, sent.low + 1};
    EXPECT_EQ(PRESParticipant_activateLatestKeyRevisionIfFullyAcked(participant_, &next, worker_),
              1);
    EXPECT_EQ(pavo::pres::participant::activeKeyRevision(participant_), 1u);
    // The check that followed is cancelled: Bob stays.
    clock_.advanceSeconds(61);
    // Fires whatever fell due in those 61 s. A check still pending against Bob would act now, and
    // statusAt() would fail if his record were gone.
    settle();
    EXPECT_EQ(statusAt(participant_, bobGuid_),
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
}

} // namespace

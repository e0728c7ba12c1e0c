// Signatures of received participant announcements: what is used, dropped
// or verified by the local protection settings, the remote authentication
// state and the stored signature state (nonce, epoch, repeats), with the
// lease refreshed only by what is used (or by a stateless repeat); and the
// verification of signed data for the outer library.
#include <gtest/gtest.h>

#include "remoteParticipantSecurityFixture.h"

namespace {

using pavo::test::LogCapture;
using prestest::RemoteRecords;

// Feeds announcements with chosen nonce, epoch and hash to the participant and checks whether they
// are used, how often the plugin is asked and whether the lease moves. known stores the state of
// an earlier accepted sample, verify sends the next one against it, and the recording plugin
// supplies the answer and the call count. The last test takes the separate path for signed data,
// which depends on the authentication status and the plugin's answer.
constexpr uint32_t kDiscoverySignatureMain = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;

// Only its address is used, as an identity handle that can be recognised among the plugin's
// arguments.
int identity;

// Fills the whole value with one byte, so two hashes are equal exactly when their arguments are.
// Hash 1 is the stored one in these tests; 2 and 3 stand for changed content.
MOXOsapiHash discoverySignatureHashOf(unsigned char value) {
    MOXOsapiHash h{};
    std::memset(h.value, value, sizeof(h.value));
    h.length = 16;
    h.flags = MOX_OSAPI_HASH_FLAG_VALID;
    return h;
}

class DiscoverySignature : public prestest::SecureRemote {
  protected:
    void SetUp() override {
        SecureRemote::SetUp();
        startSecure();
    }
    // A known participant in the status given that has accepted a sample
    // signed with nonce and epoch and of hash 1 before.
    RemoteRecords known(uint32_t host, int32_t status, uint32_t nonce, int64_t epoch) {
        // The record is added first and the signature state written into it afterwards. The stored
        // state takes the epoch before the nonce, the reverse of the parameter order. A stored
        // nonce of 0 is used for a participant that never signed.
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = status;
        rw.identityHandle = &identity;
        const RemoteRecords r = addRemote(host, rw, kDiscoverySignatureMain);
        changeRecord(r.prefix, [&](PRESRemoteParticipantRW *record) {
            record->bootstrapSignatureState = {epoch, nonce, discoverySignatureHashOf(1)};
        });
        return r;
    }
    // Copies the time out through the same record access that known uses for writing; the record
    // itself is left unchanged.
    MOXNtpTime lease(const uint32_t *prefix) {
        MOXNtpTime t{};
        changeRecord(prefix, [&t](PRESRemoteParticipantRW *rw) { t = rw->autoLivelinessTs; });
        return t;
    }
    // Returns 1 when the sample is to be used and 0 when it is dropped. A null signature means an
    // unsigned sample.
    int verify(const uint32_t *prefix, const PRESSampleSignature *signature, unsigned char hash,
               uint32_t statusInfo = 0) {
        const MOXOsapiHash h = discoverySignatureHashOf(hash);
        return PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
            participant_, prefix, signature, statusInfo, &h, 0, worker_);
    }
    int verifications() const {
        return plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA);
    }
    // The signature bytes stay zero, since the plugin's answer is set by the test and does not
    // depend on them.
    static PRESSampleSignature signature(uint32_t nonce, uint64_t epoch) {
        PRESSampleSignature s{};
        s.nonce = nonce;
        s.epoch = epoch;
        s.length = 4;
        return s;
    }
};

TEST_F(DiscoverySignature, Decisions) {
    constexpr int32_t kAuthorized = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    constexpr int32_t kInProgress = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
    // The stored state is nonce 7, epoch 5, hash 1. With hash 1, this signature is an exact repeat
    // and needs no plugin call; the epochs 4 and 6 below lie on either side of it. The other nonce
    // comes with a higher epoch too, to show that the epoch alone does not get a sample accepted.
    const PRESSampleSignature same = signature(7, 5);
    const PRESSampleSignature older = signature(7, 4);
    const PRESSampleSignature newer = signature(7, 6);
    const PRESSampleSignature otherNonce = signature(8, 6);
    const struct {
        const char *what;
        bool enforced;
        bool stateless;
        // -1 marks a participant without a record; the lease is not looked at for those rows.
        int32_t status;
        uint32_t storedNonce;
        const PRESSampleSignature *signature;
        unsigned char hash;
        int used;
        int verified; // plugin calls
        // Only the stateless repeat moves the lease in this table, although that sample is not
        // used. The plain repeat and the verified higher epoch are used and leave it as it was.
        bool leaseRefreshed;
    } cases[] = {
        {"unknown, not enforced, unsigned", false, false, -1, 0, nullptr, 1, 1, 0, false},
        {"unknown, not enforced, signed", false, false, -1, 0, &same, 1, 1, 0, false},
        {"unknown, enforced, unsigned", true, false, -1, 0, nullptr, 1, 0, 0, false},
        {"unknown, enforced, signed", true, false, -1, 0, &same, 2, 1, 1, false},
        {"signed before, now unsigned", false, false, kAuthorized, 7, nullptr, 2, 0, 0, false},
        {"never signed, unsigned dropped", false, false, kAuthorized, 0, nullptr, 2, 0, 0, false},
        {"lower epoch", false, false, kAuthorized, 7, &older, 2, 0, 0, false},
        {"higher epoch, stored nonce", false, false, kAuthorized, 7, &newer, 2, 1, 1, false},
        {"another nonce", false, false, kAuthorized, 7, &otherNonce, 2, 0, 0, false},
        {"repeat", false, false, kAuthorized, 7, &same, 1, 1, 0, false},
        {"repeat, stateless", false, true, kAuthorized, 7, &same, 1, 0, 0, true},
        {"stateless, in progress", false, true, kInProgress, 7, &same, 2, 0, 0, false},
        {"in progress, not enforced", false, false, kInProgress, 7, nullptr, 2, 1, 0, false},
    };
    uint32_t host = 0x100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pavo::pres::participant::setSecurityWordHalf(participant_->securityPlugins, 5, true,
                                                     c.enforced ? 1 : 0);
        participant_->statelessParticipantDiscovery = c.stateless ? 1 : 0;
        const uint32_t unknown[3] = {host, host + 1, host + 2};
        const uint32_t *prefix = unknown;
        RemoteRecords r;
        MOXNtpTime before{};
        if (c.status >= 0) {
            r = known(host, c.status, c.storedNonce, 5);
            prefix = r.prefix;
            before = lease(prefix);
            // Without the step of one second a refreshed lease could carry the same time as before
            // and go unnoticed.
            clock_.advanceSeconds(1);
        }
        // Drops the calls made by the set-up and earlier rows, so the count below belongs to this
        // one verification.
        plugins_.clearCalls();
        EXPECT_EQ(verify(prefix, c.signature, c.hash), c.used);
        EXPECT_EQ(verifications(), c.verified);
        if (c.status >= 0) {
            const MOXNtpTime after = lease(prefix);
            EXPECT_EQ(MOXNtpTime_compare(after, before) != 0, c.leaseRefreshed);
        }
        // A prefix takes up three consecutive numbers from host, so a step of 0x10 gives each row
        // a participant of its own with no state left from the row before.
        host += 0x10;
    }
    pavo::pres::participant::setSecurityWordHalf(participant_->securityPlugins, 5, true, 0);
    participant_->statelessParticipantDiscovery = 0;
}

// A failing verification drops the sample with the text of the setting.
TEST_F(DiscoverySignature, RefusedSignature) {
    const RemoteRecords r =
        known(0x10, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED, 7, 5);
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA, 0);
    // Stored nonce with epoch 6 after 5 and a new hash: the combination that reaches the plugin,
    // so the result 0 is the plugin's refusal.
    const PRESSampleSignature newer = signature(7, 6);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(verify(r.prefix, &newer, 2), 0);
    EXPECT_EQ(log.count("Signed discovery sample from DP (GUID: 0x00000010,0x00000011,"
                        "0x00000012)."),
              1)
        << log.all("\n");
    // A length beyond the signature's room is never read.
    PRESSampleSignature huge = newer;
    huge.length = 100000;
    // The plugin would now agree, so the 0 below can only come from the length check, and the call
    // count confirms that the plugin was not reached.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA, 1);
    plugins_.clearCalls();
    EXPECT_EQ(verify(r.prefix, &huge, 3), 0);
    EXPECT_EQ(verifications(), 0);
}

// Signed data of a participant is taken as verified only when its
// authentication completed and the plugin agrees.
TEST_F(DiscoverySignature, SignedDataOfAnAuthenticatedParticipant) {
    char bytes[8] = {};
    // Both buffers cover the same bytes; their content plays no part, because the plugin's answer
    // is set by the test.
    const REDABuffer data{sizeof(bytes), bytes};
    const REDABuffer signed_{sizeof(bytes), bytes};
    const uint32_t stranger[3] = {9, 9, 9};
    EXPECT_EQ(PRESParticipant_verifyRemoteParticipantSignedDataI(participant_, stranger, &data,
                                                                 &signed_, worker_),
              0)
        << "no state: not verified";
    const RemoteRecords progress = known(0x20, PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS, 0, 0);
    EXPECT_EQ(PRESParticipant_verifyRemoteParticipantSignedDataI(participant_, progress.prefix,
                                                                 &data, &signed_, worker_),
              0);
    // Neither the stranger nor the participant still in progress may reach the plugin, even though
    // it would have agreed.
    EXPECT_EQ(verifications(), 0);
    const RemoteRecords done =
        known(0x30, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED, 0, 0);
    EXPECT_EQ(PRESParticipant_verifyRemoteParticipantSignedDataI(participant_, done.prefix, &data,
                                                                 &signed_, worker_),
              1);
    ASSERT_EQ(verifications(), 1);
    // The plugin must get the identity handle stored in this participant's record, so that the
    // data is checked against the right identity.
    EXPECT_EQ(plugins_.calls().back().args[2], reinterpret_cast<uintptr_t>(&identity));
    // Completed authentication is not enough on its own: the same call now fails on the plugin's
    // answer.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA, 0);
    EXPECT_EQ(PRESParticipant_verifyRemoteParticipantSignedDataI(participant_, done.prefix, &data,
                                                                 &signed_, worker_),
              0);
}

} // namespace

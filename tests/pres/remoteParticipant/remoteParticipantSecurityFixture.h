// A secure participant with remote participant records and their security
// states as the security code makes them, received security messages and
// sample informations, and the reads of states by key that the remote
// participant security tests make.
#ifndef tests_pres_remoteParticipant_remoteParticipantSecurityFixture_h
#define tests_pres_remoteParticipant_remoteParticipantSecurityFixture_h
#include <cstring>
#include <string>

#include "../participant/participantSecurityFixture.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_signature.h"
#include "remoteParticipantAnnouncement.h"
#include "support/logCapture.h"

namespace prestest {

class SecureRemote : public Security {
  protected:
    void allowUnauthenticated() {
        pavo::pres::participant::setSecurityWordHalf(record_, 4, false, 1);
    }

    // A remote participant record without security state (in the pending
    // table when asked) of prefix {host, host + 1, host + 2}.
    REDAWeakReference recordOnly(uint32_t host, bool pending = false) {
        const PRESRemoteParticipantKey key{host, host + 1, host + 2};
        PRESRemoteParticipantRW rw{};
        rw.productVersion = {7, 3, 1, 0};
        rw.vendorId = 0x0101;
        REDAWeakReference reference{};
        EXPECT_TRUE(replace(pending ? participant_->cursors.remoteParticipantPendingAuthentication
                                    : participant_->cursors.remoteParticipant[0],
                            &key, nullptr, &rw, &reference));
        return reference;
    }
    // A message whose sender is prefix.
    static PRESParticipantGenericMessage message(const uint32_t *prefix, uint32_t objectId) {
        PRESParticipantGenericMessage m{};
        m.sourceGuid = {prefix[0], prefix[1], prefix[2], objectId};
        return m;
    }
    // A sample's information with that hash; from, when given, is the
    // participant of its publication handle (the RTPS source).
    static PRESSampleInfo info(unsigned char hash, const uint32_t *from = nullptr) {
        PRESSampleInfo i{};
        std::memset(i.sampleHash, hash, sizeof(i.sampleHash));
        i.sampleHashValid = 1;
        if (from != nullptr) {
            for (int b = 0; b < 12; ++b) {
                i.publicationHandle.keyHash[b] =
                    static_cast<unsigned char>(from[b / 4] >> (24 - 8 * (b % 4)));
            }
            i.publicationHandle.length = 16;
        }
        return i;
    }
    // The state of prefix and kind, or status -1 without one.
    PRESRemoteParticipantSecurityRW stateOf(const uint32_t *prefix, uint32_t kind) {
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = -1;
        pavo::pres::participant::TableCursor cursor(
            participant_->cursors.remoteParticipantSecurity[0], "remoteParticipantSecurity",
            worker_);
        if (cursor && PRESParticipant_gotoRemoteParticipantSecurityRecord(cursor.get(), prefix,
                                                                          kind, 1, worker_)) {
            (void)REDACursor_copyReadWriteArea(cursor.get(), nullptr, &rw, sizeof(rw), 0, 0);
        }
        return rw;
    }
    bool recordExists(const uint32_t *prefix, bool pending = false) {
        pavo::pres::participant::TableCursor cursor(
            pending ? participant_->cursors.remoteParticipantPendingAuthentication
                    : participant_->cursors.remoteParticipant[0],
            "remoteParticipant", worker_, true);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        return cursor && cursor.gotoKey(&key);
    }
    template <typename Change> void changeRecord(const uint32_t *prefix, Change change) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        ASSERT_TRUE(cursor && cursor.gotoKey(&key));
        change(cursor.modify<PRESRemoteParticipantRW>());
    }
    int hashNodes(const uint32_t *prefix) {
        int n = -1;
        changeRecord(prefix, [&n](PRESRemoteParticipantRW *rw) {
            n = REDAInlineList_getSize(&rw->sampleHashList.list);
        });
        return n;
    }
    void SetUp() override {
        Security::SetUp();
        told().clear();
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE,
                            [](const pavo::test::SecurityCall &c) -> int64_t {
                                told() += std::to_string(c.args[0]) + " " +
                                          reinterpret_cast<const char *>(c.args[1]) + " " +
                                          reinterpret_cast<const char *>(c.args[3]) + "\n";
                                return 0;
                            });
    }
    // The texts the plugins' log operation was given (copied at the call:
    // the text lives only for it).
    static std::string &told() {
        static std::string text;
        return text;
    }
    std::string pluginLog() const { return told(); }
    // The writes the channel made of a class.
    int writesOf(int32_t classId) const {
        int n = 0;
        for (const pavo::test::ChannelWrite &w : forwarder_.writes()) {
            n += w.classId == classId ? 1 : 0;
        }
        return n;
    }
    static void withIdentityToken(Announcement &a) {
        static char classId[] = "DDS:Auth:PKI-DH:1.0";
        a.p.participantSecurityTokens.identityToken.classId = classId;
    }
};

} // namespace prestest

#endif

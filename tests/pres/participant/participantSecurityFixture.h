// A participant with the scriptable security plugins and a security channel
// over a recording forwarder, a private directory for
// state files, and remote participant records with their security records made the way the remote
// participants' code makes them.
#ifndef tests_pres_participantSecurityFixture_h
#define tests_pres_participantSecurityFixture_h
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commend/commend_passiveFacade.h"
#include "participantEntities.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "support/securityChannel.h"
#include "support/securityPlugins.h"

namespace prestest {

// A property list over its own storage.
class Properties {
  public:
    Properties() { PRESSequenceProperty_initializeFromBuffer(&policy_, 32, 4096, storage_); }
    Properties &add(const char *name, const char *value) {
        EXPECT_TRUE(PRESPropertyQosPolicy_addStringProperty(&policy_, name, value)) << name;
        return *this;
    }
    const PRESPropertyQosPolicy &policy() const { return policy_; }

  private:
    alignas(8) unsigned char storage_[32 * sizeof(PRESProperty) + 4096] = {};
    PRESPropertyQosPolicy policy_{};
};

// The output of a shell command, without its trailing blanks.
inline std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r"); p != nullptr) {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), p) != nullptr) {
            out += buffer;
        }
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// A remote participant's record and its security record.
struct RemoteRecords {
    uint32_t prefix[3] = {};
    REDAWeakReference participant{};
    REDAWeakReference security{};
    REDAWeakReference secondary{};
};

class Security : public ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        char pattern[] = "/tmp/pavoEpochXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        closeChannel();
        ParticipantEntities::TearDown();
        PRESMonitoring_g_pushEventMetricToDdsFunction = nullptr;
        (void)run("rm -rf '" + directory_ + "'");
    }
    // Creates with security plugins and the properties given; record_ may be
    // filled beforehand (word 0 is the plugins' table).
    void startSecure(const Properties *properties = nullptr) {
        const PRESParticipantSecurityPlugins table = plugins_.record();
        record_.operations = table.operations;
        property_.securityPluginsLoaded = 1;
        if (properties != nullptr) {
            property_.parameter.propertyQosPolicy = properties->policy();
        }
        participant_ = create(&record_);
        ASSERT_NE(participant_, nullptr);
        service_.record()->participant = participant_;
        participant_->service = service_.record();
        channel_ = forwarder_.open(participant_, worker_, dataHolderPool_);
        ASSERT_NE(channel_, nullptr);
    }
    // The channel goes before the participant it gives samples back to.
    void closeChannel() {
        PRESSecurityChannel_delete(channel_, worker_);
        channel_ = nullptr;
    }
    void stop() {
        closeChannel();
        ParticipantEntities::stop();
    }
    int enable(int32_t *autoenable = nullptr) {
        return PRESParticipant_enable(participant_, autoenable, nullptr, nullptr, nullptr, nullptr,
                                      worker_);
    }
    void fire() {
        (void)COMMENDPassiveFacade_fireEvent(
            static_cast<COMMENDPassiveFacade *>(participant_->facade), worker_);
    }
    std::string path(const char *name) const { return directory_ + "/" + name; }

    // Asserts a record and writes its whole read-write area.
    bool replace(REDACursorPerWorker *perWorker, const void *key, const void *readOnly,
                 const void *readWrite, REDAWeakReference *reference) {
        REDACursor *cursor = nullptr;
        if (perWorker == nullptr ||
            !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_)) {
            return false;
        }
        const bool done =
            REDACursor_lockTable(cursor, nullptr) &&
            REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, reference, key, readOnly,
                                              readWrite, participant_->recordExclusiveArea);
        REDACursor_finish(cursor);
        return done;
    }
    // A remote participant of prefix {host, host + 1, host + 2} (in the
    // pending-authentication table when asked) with a security record of
    // the kind given holding security; with a secondary record when asked.
    RemoteRecords addRemote(uint32_t host, const PRESRemoteParticipantSecurityRW &security,
                            uint32_t kind = 0, bool pending = false,
                            const PRESRemoteParticipantSecurityRW *secondary = nullptr) {
        RemoteRecords r;
        r.prefix[0] = host;
        r.prefix[1] = host + 1;
        r.prefix[2] = host + 2;
        REDACursorPerWorker *table =
            pending ? participant_->cursors.remoteParticipantPendingAuthentication
                    : participant_->cursors.remoteParticipant[0];
        const PRESRemoteParticipantKey key{r.prefix[0], r.prefix[1], r.prefix[2]};
        PRESRemoteParticipantRW rw{};
        rw.productVersion = {7, 2, 0, 1};
        EXPECT_TRUE(replace(table, &key, nullptr, &rw, &r.participant));
        const PRESRemoteParticipantSecurityRO ro{rw.productVersion, r.participant};
        const PRESRemoteParticipantSecurityKey main{r.prefix[0], r.prefix[1], r.prefix[2], kind};
        EXPECT_TRUE(replace(participant_->cursors.remoteParticipantSecurity[0], &main, &ro,
                            &security, &r.security));
        rw.securityRecord = r.security;
        if (secondary != nullptr) {
            const PRESRemoteParticipantSecurityKey other{r.prefix[0], r.prefix[1], r.prefix[2],
                                                         kind + 1};
            EXPECT_TRUE(replace(participant_->cursors.remoteParticipantSecurity[0], &other, &ro,
                                secondary, &r.secondary));
            rw.reauthenticationSecurityRecord = r.secondary;
        }
        EXPECT_TRUE(replace(table, &key, nullptr, &rw, nullptr));
        return r;
    }
    PRESRemoteParticipantSecurityRW securityOf(const REDAWeakReference &record) {
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = -1;
        (void)readRecord(participant_->cursors.remoteParticipantSecurity[0], record, &rw);
        return rw;
    }
    bool securityExists(const REDAWeakReference &record) {
        PRESRemoteParticipantSecurityRW rw{};
        return readRecord(participant_->cursors.remoteParticipantSecurity[0], record, &rw);
    }
    bool remoteExists(const RemoteRecords &r, bool pending = false) {
        PRESRemoteParticipantRW rw{};
        return readRecord(pending ? participant_->cursors.remoteParticipantPendingAuthentication
                                  : participant_->cursors.remoteParticipant[0],
                          r.participant, &rw);
    }
    // A handler called by hand, as its generator calls it.
    template <typename Handler, typename Storage>
    int call(Handler handler, const PRESParticipantEventListener &listener, const Storage &storage,
             MOXNtpTime *newTime = nullptr) {
        unsigned char bytes[64] = {};
        static_assert(sizeof(Storage) <= sizeof(bytes));
        std::memcpy(bytes, &storage, sizeof(storage));
        MOXNtpTime time{}, snooze{};
        const MOXNtpTime now = clock_.now();
        const int kept = handler(reinterpret_cast<const MOXEventListener *>(&listener), &time,
                                 &snooze, &now, &now, &now, bytes, worker_);
        if (newTime != nullptr) {
            *newTime = time;
        }
        return kept;
    }

    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
    pavo::test::RecordingForwarder forwarder_;
    PRESSecurityChannel *channel_ = nullptr;
    // What the channel answers for its data-holder pool (set before start).
    REDAFastBufferPool *dataHolderPool_ = nullptr;
    std::string directory_;
};

} // namespace prestest

#endif

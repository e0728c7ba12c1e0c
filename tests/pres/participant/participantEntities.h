// A created participant with the recording pub/sub service installed, type
// plugin doubles over a TypeCode corpus, and the short forms of the type
// and topic calls the participant's entity tests make.
#ifndef tests_pres_participantEntities_h
#define tests_pres_participantEntities_h
#include <deque>

#include "cdr/typeCodeCorpus.h"
#include "participant/ParticipantTables.h"
#include "participantFixture.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_topic.h"
#include "reda/reda_cursor.h"
#include "support/recordingService.h"
#include "support/typePluginDoubles.h"

namespace prestest {

// A user topic's object id kind.
constexpr uint32_t kUserTopicKind = 0x0A;

class ParticipantEntities : public ParticipantFixture {
  protected:
    void TearDown() override {
        if (participant_ != nullptr) {
            stop();
        }
        ParticipantFixture::TearDown();
    }
    // Creates the participant from property_ (with the security plugins
    // given) and installs the service.
    void start(const PRESParticipantSecurityPlugins *security = nullptr) {
        participant_ = create(security);
        ASSERT_NE(participant_, nullptr);
        service_.record()->participant = participant_;
        participant_->service = service_.record();
    }
    // Destroys the topics left, then takes the participant down.
    void stop() {
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_destroyAllEntities(participant_, &failReason, worker_), 1);
        participant_->service = nullptr;
        destroy(participant_);
        participant_ = nullptr;
    }

    // A plugin double that outlives the participant (types are unregistered
    // at its shutdown).
    pavo::test::TypePluginDouble &newPlugin(MOXCdrTypeCode *typeCode,
                                            int32_t kind = PRES_TYPEPLUGIN_KIND_DEFAULT) {
        return plugins_.emplace_back(typeCode, kind);
    }
    MOXCdrTypeCode *structType(const char *name) {
        return corpus_.aggregate(MOX_CDR_TK_STRUCT, name, {corpus_.member("a", &MOXCdr_g_tc_long)});
    }
    int registerType(const char *name, pavo::test::TypePluginDouble &type,
                     int *failReason = nullptr) {
        return PRESParticipant_registerType(participant_, failReason, &type.plugin, name,
                                            type.registrationData(), worker_);
    }
    PRESTopic *createTopic(const char *name, const char *type, uint32_t objectId = kUserTopicKind,
                           int *failReason = nullptr, const PRESTopicProperty *property = nullptr) {
        return PRESParticipant_createTopic(participant_, failReason, nullptr, name, type, objectId,
                                           property, nullptr, 0, worker_);
    }
    PRESTopic *enabledTopic(const char *name, const char *type) {
        PRESTopic *topic = createTopic(name, type);
        if (topic != nullptr && !PRESTopic_enable(topic, nullptr, worker_)) {
            return nullptr;
        }
        return topic;
    }
    int destroyTopic(PRESTopic *topic, int *failReason = nullptr) {
        return PRESParticipant_destroyTopic(participant_, failReason, topic, worker_);
    }
    // A copy of the read-write area of the record the reference names in the
    // table of the per-worker cursor; false when it does not resolve.
    template <typename T>
    bool readRecord(REDACursorPerWorker *perWorker, const REDAWeakReference &reference, T *out) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_)) {
            return false;
        }
        const bool found = REDACursor_gotoWeakReference(cursor, nullptr, &reference) != 0 &&
                           REDACursor_copyReadWriteArea(cursor, nullptr, out, sizeof(T), 0, 0);
        REDACursor_finish(cursor);
        return found;
    }
    int recordCount(REDACursorPerWorker *perWorker) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_)) {
            return -1;
        }
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }
    // The string table's count of text, -1 when it is not interned.
    int stringCount(const char *text) {
        REDAWeakReference reference;
        PRESParticipantStringRW rw{};
        if (!PRESParticipant_lookupStringWeakReference(participant_, &reference, text, worker_) ||
            !readRecord(participant_->cursors.string, reference, &rw)) {
            return -1;
        }
        return rw.referenceCount;
    }

    tctest::Corpus corpus_;
    std::deque<pavo::test::TypePluginDouble> plugins_;
    pavo::test::RecordingService service_;
    PRESParticipant *participant_ = nullptr;
};

} // namespace prestest

#endif

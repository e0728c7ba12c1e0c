// The type match of a local and a remote endpoint through the participant's
// real topic/type and TypeObject tables: type objects decide over names,
// names decide when only one side has a type object, and a reader forcing
// type validation is never linked without type objects.
#include <gtest/gtest.h>

#include <memory>

#include "pres/participant/participantEntities.h"
#include "pres/pres_log.h"
#include "pres/pres_psServiceMatch.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class PsMatchTopics : public prestest::ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        start();
        psService_ = std::make_unique<PRESPsService>();
        psService_->parent.participant = participant_;
        // Two types with the same members under different names.
        typeA_ = registered("A", structType("A"));
        typeB_ = registered("B", structType("B"));
    }
    REDAWeakReference registered(const char *type, MOXCdrTypeCode *typeCode) {
        EXPECT_EQ(registerType(type, newPlugin(typeCode)), 1);
        REDAWeakReference reference{};
        EXPECT_TRUE(
            PRESParticipant_lookupLocalTypeTypeObjectWR(participant_, &reference, type, worker_));
        return reference;
    }
    REDAWeakReference topicType(const char *topic, const char *type) {
        REDAWeakReference reference{};
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_addRemoteTopicType(participant_, &failReason, &reference, topic,
                                                     type, worker_),
                  1);
        return reference;
    }
    // The local endpoint is the writer unless localIsReader.
    int match(const char *localTypeName, const REDAWeakReference *localType,
              const char *remoteTypeName, const REDAWeakReference *remoteType,
              PRESTypeConsistencyEnforcementQosPolicy consistency, int localIsReader = 0) {
        PRESPsServiceRemoteReaderRO remote{};
        remote.remoteTopicType = topicType("T", remoteTypeName);
        const REDAWeakReference local = topicType("T", localTypeName);
        return PRESPsService_matchTopics(psService_.get(), &remote, remoteType, &local, localType,
                                         &consistency, nullptr, localIsReader, nullptr, nullptr,
                                         worker_);
    }

    std::unique_ptr<PRESPsService> psService_;
    REDAWeakReference typeA_{};
    REDAWeakReference typeB_{};
    const REDAWeakReference none_ = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(PsMatchTopics, TypeObjectsDecideOverNames) {
    PRESTypeConsistencyEnforcementQosPolicy allowCoercion{};
    allowCoercion.kind = 1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(match("A", &typeA_, "B", &typeB_, allowCoercion), 1) << log.all("\n");
    EXPECT_EQ(match("B", &typeB_, "A", &typeA_, allowCoercion, 1), 1);
    EXPECT_FALSE(log.contains("do not match")) << "the names were not compared";
    // Not assignable without coercion, though one name would have matched.
    PRESTypeConsistencyEnforcementQosPolicy disallow{};
    EXPECT_EQ(match("A", &typeA_, "A", &typeB_, disallow), 0);
}

TEST_F(PsMatchTopics, OneTypeObjectLeavesItToTheNames) {
    PRESTypeConsistencyEnforcementQosPolicy consistency{};
    consistency.kind = 1;
    EXPECT_EQ(match("A", &typeA_, "A", &none_, consistency), 1);
    EXPECT_EQ(match("A", &none_, "A", &typeB_, consistency), 1);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(match("A", &typeA_, "B", &none_, consistency), 0);
    EXPECT_EQ(log.count("type names for topic 'T' do not match ('A', 'B') and type information "
                        "is not available"),
              1)
        << log.all("\n");
}

TEST_F(PsMatchTopics, ForcedValidationWithoutWriterTypeObjectNeverLinks) {
    PRESTypeConsistencyEnforcementQosPolicy forced{};
    forced.kind = 1;
    forced.forceTypeValidation = 1;
    LogCapture log(PRESLog_setBitmaps);
    // A remote reader forcing validation; the local writer has no type object.
    EXPECT_EQ(match("A", &none_, "A", &typeA_, forced), 0);
    EXPECT_EQ(log.count("reader for topic 'T', local type name 'A', and remote type name 'A' has "
                        "force_type_validation set to true, and type information is not "
                        "available"),
              1)
        << log.all("\n");
    // With both type objects the forced flag changes nothing.
    EXPECT_EQ(match("A", &typeA_, "A", &typeA_, forced), 1);
}

} // namespace

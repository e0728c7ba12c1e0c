// The participant's local types: registration with its plugin copy, attach
// and detach, the TypeObject it counts and the filter-on-serialized flag;
// unregistration while topics use a type; names the string table refuses.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "participantEntities.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::TypePluginDouble;

class Types : public prestest::ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        start();
    }
    REDAWeakReference typeObjectOf(const char *type) {
        REDAWeakReference reference{};
        EXPECT_TRUE(
            PRESParticipant_lookupLocalTypeTypeObjectWR(participant_, &reference, type, worker_));
        return reference;
    }
    PRESTypeObjectTableRW typeObjectCounts(const REDAWeakReference &reference) {
        PRESTypeObjectTableRW rw{-1, -1};
        EXPECT_TRUE(readRecord(participant_->cursors.typeObject, reference, &rw));
        return rw;
    }
};

TEST_F(Types, SamePluginTwiceAndADifferentOne) {
    TypePluginDouble &plugin = newPlugin(structType("A"));
    TypePluginDouble &other = newPlugin(structType("B"));
    int failReason = 0;
    EXPECT_EQ(registerType("T", plugin, &failReason), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(plugin.lastParticipantProperty, &participant_->property);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(registerType("T", plugin, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ALREADY_EXISTS);
        EXPECT_EQ(registerType("T", other, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        EXPECT_EQ(log.count("name 'T' is not unique"), 2) << log.all();
    }
    // The refused registrations gave back what they took.
    EXPECT_EQ(plugin.attached.load(), 2);
    EXPECT_EQ(plugin.detached.load(), 1);
    EXPECT_EQ(other.attached.load(), 1);
    EXPECT_EQ(other.detached.load(), 1);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1);
    EXPECT_EQ(typeObjectCounts(typeObjectOf("T")).numLocalTopics, 1);
    EXPECT_EQ(stringCount("T"), 1);
    const PRESTypePlugin *copy = PRESParticipant_lookupTypePlugin(participant_, "T", worker_);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &plugin.plugin);
    EXPECT_EQ(copy->typeCode, plugin.plugin.typeCode);
}

TEST_F(Types, TypeCodeSources) {
    TypePluginDouble &without = newPlugin(nullptr);
    TypePluginDouble &builtin = newPlugin(corpus_.string(10));
    MOXCdrTypeCode *configured = corpus_.string(64);
    builtin.makeBuiltinString(configured);
    ASSERT_EQ(registerType("NoCode", without), 1);
    ASSERT_EQ(registerType("DDS::String", builtin), 1);

    REDAWeakReference none = typeObjectOf("NoCode");
    EXPECT_TRUE(none.manager == nullptr || none.index == REDA_WEAK_REFERENCE_INDEX_INVALID);
    PRESTopic *topic = createTopic("plain", "NoCode");
    ASSERT_NE(topic, nullptr);
    int32_t flag = -1;
    ASSERT_TRUE(
        PRESTopic_typeRequiresFilterOnSerialized(&topic->selfWR, &flag, participant_, worker_));
    EXPECT_EQ(flag, 0);

    const PRESTypePlugin *copy =
        PRESParticipant_lookupTypePlugin(participant_, "DDS::String", worker_);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->typeCode, configured) << "the participant data's TypeCode";
    EXPECT_NE(typeObjectOf("DDS::String").manager, nullptr);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1);
}

TEST_F(Types, FilterOnSerialized) {
    auto *withPointer =
        corpus_.aggregate(MOX_CDR_TK_STRUCT, "P", {corpus_.member("p", &MOXCdr_g_tc_long)});
    withPointer->members[0].representation.isPointer = 1;
    auto *root =
        corpus_.aggregate(MOX_CDR_TK_VALUE, "Root", {corpus_.member("a", &MOXCdr_g_tc_long)});
    root->type = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_null);
    auto *derived =
        corpus_.aggregate(MOX_CDR_TK_VALUE, "Derived", {corpus_.member("b", &MOXCdr_g_tc_long)});
    derived->type = root;
    const struct {
        const char *what;
        MOXCdrTypeCode *typeCode;
        int32_t kind;
        int32_t flag;
    } cases[] = {
        {"external members", withPointer, PRES_TYPEPLUGIN_KIND_DEFAULT, 1},
        {"inheritance kind with a base type", derived, PRES_TYPEPLUGIN_KIND_FILTER_ON_INHERITANCE,
         1},
        {"inheritance kind without base type", root, PRES_TYPEPLUGIN_KIND_FILTER_ON_INHERITANCE, 0},
        {"always", structType("S"), PRES_TYPEPLUGIN_KIND_FILTER_ALWAYS, 1},
        {"another kind", derived, PRES_TYPEPLUGIN_KIND_DEFAULT, 0},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string type = "T" + std::to_string(i);
        const std::string name = "topic" + std::to_string(i++);
        ASSERT_EQ(registerType(type.c_str(), newPlugin(c.typeCode, c.kind)), 1);
        PRESTopic *topic = createTopic(name.c_str(), type.c_str());
        ASSERT_NE(topic, nullptr);
        int32_t flag = -1;
        ASSERT_TRUE(
            PRESTopic_typeRequiresFilterOnSerialized(&topic->selfWR, &flag, participant_, worker_));
        EXPECT_EQ(flag, c.flag);
    }
}

TEST_F(Types, UnregisteringWhileTopicsUseTheType) {
    TypePluginDouble &plugin = newPlugin(structType("A"));
    ASSERT_EQ(registerType("T", plugin), 1);
    PRESTopic *topic = createTopic("topic", "T");
    ASSERT_NE(topic, nullptr);
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_unregisterType(participant_, &failReason, "T", worker_), 0);
        EXPECT_EQ(PRESParticipant_unregisterType(participant_, &failReason, "Unknown", worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    }
    EXPECT_NE(PRESParticipant_lookupTypePlugin(participant_, "T", worker_), nullptr);
    EXPECT_EQ(plugin.detached.load(), 0);
    EXPECT_STREQ(PRESTopic_getTypeName(topic, worker_), "T");
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1);

    ASSERT_EQ(destroyTopic(topic), 1);
    EXPECT_EQ(PRESParticipant_unregisterType(participant_, &failReason, "T", worker_), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(plugin.detached.load(), 1);
    EXPECT_EQ(PRESParticipant_lookupTypePlugin(participant_, "T", worker_), nullptr);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 0);
    EXPECT_EQ(stringCount("T"), -1);
}

// A name the string table refuses, or a plugin that does not attach, leaves
// nothing counted anywhere.
TEST_F(Types, RefusedRegistrationsLeaveNothing) {
    const std::string longName(300, 'n');
    TypePluginDouble &plugin = newPlugin(structType("A"));
    TypePluginDouble &failing = newPlugin(structType("B"));
    failing.failAttach();
    int failReason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(registerType(longName.c_str(), plugin, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_BAD_PARAMETER);
    EXPECT_EQ(plugin.attached.load(), 0);
    EXPECT_EQ(registerType("T", failing, &failReason), 0);
    EXPECT_EQ(log.count("failed to attach participant to typePlugin"), 1) << log.all();
    EXPECT_EQ(stringCount("T"), -1);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 0);

    ASSERT_EQ(registerType("T", plugin), 1);
    EXPECT_EQ(createTopic(longName.c_str(), "T", prestest::kUserTopicKind, &failReason), nullptr);
    EXPECT_EQ(failReason, PRES_RETURN_BAD_PARAMETER);
    REDAWeakReference topicType{};
    EXPECT_EQ(PRESParticipant_addRemoteTopicType(participant_, &failReason, &topicType,
                                                 longName.c_str(), "T", worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_BAD_PARAMETER);
    EXPECT_EQ(PRESParticipant_addRemoteTopicType(participant_, &failReason, &topicType, "topic",
                                                 longName.c_str(), worker_),
              0);
    EXPECT_EQ(stringCount("topic"), -1) << "the first name went back";
    EXPECT_EQ(recordCount(participant_->cursors.topicType[0]), 0);
    EXPECT_EQ(stringCount("T"), 1);
    // Nothing counted in the type: it unregisters.
    EXPECT_EQ(PRESParticipant_unregisterType(participant_, &failReason, "T", worker_), 1);
}

} // namespace

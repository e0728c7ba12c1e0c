// The participant's shared TypeObject table: one record per distinct
// TypeObject, counted apart for local types and remote endpoints; the
// TypeObject limits; comparing the TypeObjects of two records.
#include <gtest/gtest.h>

#include "participantEntities.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "xcdr/xcdr_typeObjectFactory.h"

namespace {

using pavo::test::LogCapture;

class TypeObjects : public prestest::ParticipantEntities {
  protected:
    void TearDown() override {
        for (MOXCdrTypeObject *typeObject : built_) {
            MOXCdrTypeObjectFactory_deleteTypeObject(factory_, typeObject);
        }
        MOXCdrTypeObjectFactory_delete(factory_);
        ParticipantEntities::TearDown();
    }
    REDAWeakReference registered(const char *type, MOXCdrTypeCode *typeCode) {
        EXPECT_EQ(registerType(type, newPlugin(typeCode)), 1);
        REDAWeakReference reference{};
        EXPECT_TRUE(
            PRESParticipant_lookupLocalTypeTypeObjectWR(participant_, &reference, type, worker_));
        return reference;
    }
    PRESTypeObjectTableRW counts(const REDAWeakReference &reference) {
        PRESTypeObjectTableRW rw{-1, -1};
        EXPECT_TRUE(readRecord(participant_->cursors.typeObject, reference, &rw));
        return rw;
    }
    // A TypeObject made outside the participant, as discovery hands them in.
    MOXCdrTypeObject *build(const MOXCdrTypeCode *typeCode, unsigned char *key) {
        if (factory_ == nullptr) {
            const REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
            factory_ = MOXCdrTypeObjectFactory_new(8192, -1, 8192, 4096, &pool);
        }
        MOXCdrTypeObject *typeObject =
            MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory_, key, typeCode);
        if (typeObject != nullptr) {
            built_.push_back(typeObject);
        }
        return typeObject;
    }
    int inUse() {
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(participant_->typeObjectFactory->deserializationPool, &info);
        return info.buffersInUse;
    }
    static bool isUnset(const REDAWeakReference &r) {
        return r.manager == nullptr || r.index == REDA_WEAK_REFERENCE_INDEX_INVALID;
    }

    MOXCdrTypeObjectFactory *factory_ = nullptr;
    std::vector<MOXCdrTypeObject *> built_;
};

TEST_F(TypeObjects, OneTypeCodeForTwoTypes) {
    start();
    MOXCdrTypeCode *shared = structType("S");
    const REDAWeakReference first = registered("T1", shared);
    const REDAWeakReference second = registered("T2", shared);
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1);
    EXPECT_EQ(counts(first).numLocalTopics, 2);
    const int held = inUse();
    int failReason = 0;
    ASSERT_EQ(PRESParticipant_unregisterType(participant_, &failReason, "T1", worker_), 1);
    EXPECT_EQ(counts(first).numLocalTopics, 1);
    ASSERT_EQ(PRESParticipant_unregisterType(participant_, &failReason, "T2", worker_), 1);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 0);
    cleanup();
    EXPECT_EQ(inUse(), held - 1) << "the TypeObject went back to the factory";
}

TEST_F(TypeObjects, LocalAndRemoteCountsOnOneRecord) {
    start();
    MOXCdrTypeCode *typeCode = structType("S");
    const REDAWeakReference local = registered("T", typeCode);
    unsigned char key[16] = {};
    MOXCdrTypeObject *remote = build(typeCode, key);
    ASSERT_NE(remote, nullptr);
    int failReason = 0;
    REDAWeakReference counted{};
    ASSERT_EQ(PRESParticipant_assertTypeObject(participant_, &failReason, &counted, key, remote, 1,
                                               worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(counted.index, local.index);
    EXPECT_EQ(counts(local).numLocalTopics, 1);
    EXPECT_EQ(counts(local).numRemoteEndpoints, 1);
    unsigned char readKey[16] = {};
    EXPECT_NE(PRESParticipant_getTypeObject(participant_, readKey, &counted, nullptr, worker_),
              nullptr);
    EXPECT_EQ(std::memcmp(readKey, key, 16), 0);
    EXPECT_EQ(PRESParticipant_removeTypeObject(participant_, &counted, 0, worker_), 1);
    EXPECT_EQ(counts(local).numRemoteEndpoints, 0);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1)
        << "the local use stays";
}

// A peer that announces a local type's key with its own TypeObject is not
// counted in the local record: it is matched by names.
TEST_F(TypeObjects, ADifferentTypeObjectUnderAnExistingKey) {
    start();
    const REDAWeakReference local = registered("T", structType("S"));
    unsigned char localKey[16] = {};
    ASSERT_NE(PRESParticipant_getTypeObject(participant_, localKey, &local, nullptr, worker_),
              nullptr);
    unsigned char otherKey[16] = {};
    MOXCdrTypeObject *forged =
        build(corpus_.aggregate(MOX_CDR_TK_STRUCT, "S", {corpus_.member("x", &MOXCdr_g_tc_double)}),
              otherKey);
    ASSERT_NE(forged, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    int failReason = 0;
    REDAWeakReference counted{};
    EXPECT_EQ(PRESParticipant_assertTypeObject(participant_, &failReason, &counted, localKey,
                                               forged, 1, worker_),
              1);
    EXPECT_TRUE(isUnset(counted));
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(counts(local).numRemoteEndpoints, 0);
    EXPECT_EQ(counts(local).numLocalTopics, 1);
    EXPECT_EQ(log.count("differs from the one in the table: not counted"), 1) << log.all();
}

TEST_F(TypeObjects, Limits) {
    property_.typeObjectMaxDeserializedLength = 64;
    start();
    unsigned char key[16] = {};
    std::vector<MOXCdrTypeCodeMember> members;
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        members.push_back(corpus_.member(name, &MOXCdr_g_tc_long));
    }
    MOXCdrTypeObject *large =
        build(corpus_.aggregate(MOX_CDR_TK_STRUCT, "Large", std::move(members)), key);
    ASSERT_NE(large, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    REDAWeakReference counted{};
    EXPECT_EQ(
        PRESParticipant_assertTypeObject(participant_, nullptr, &counted, key, large, 1, worker_),
        1);
    EXPECT_TRUE(isUnset(counted));
    EXPECT_EQ(log.count("TypeObject exceeds max deserialized length (64 <"), 1) << log.all();
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 0);
}

TEST_F(TypeObjects, WithoutFactoryNothingIsCounted) {
    property_.typeObjectMaxDeserializedLength = 0;
    start();
    const REDAWeakReference none = registered("T", structType("S"));
    EXPECT_TRUE(isUnset(none));
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_compareTypeObjects(participant_, &none, &none, 0, nullptr, nullptr,
                                                 worker_),
              0);
    EXPECT_EQ(log.count("TypeObject not available"), 1) << log.all();
}

TEST_F(TypeObjects, Compare) {
    start();
    const REDAWeakReference a = registered("A", structType("A"));
    const REDAWeakReference b = registered("B", structType("B"));
    const REDAWeakReference c = registered(
        "C", corpus_.aggregate(MOX_CDR_TK_STRUCT, "C", {corpus_.member("x", &MOXCdr_g_tc_double)}));
    // The same record answers without reading it: even a reference that
    // would not resolve any more.
    REDAWeakReference stale = a;
    ++stale.epoch;
    const auto compare = [&](const REDAWeakReference &first, const REDAWeakReference &second,
                             int assignability) {
        return PRESParticipant_compareTypeObjects(participant_, &first, &second, assignability,
                                                  nullptr, nullptr, worker_);
    };
    EXPECT_EQ(compare(a, stale, 0), 1);
    EXPECT_EQ(compare(a, b, 1), 1) << "assignable: the same members";
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(compare(a, b, 0), 0) << "not equal: the same members under another name";
    EXPECT_EQ(log.count("types are not equivalent: A, B"), 1) << log.all();
    EXPECT_EQ(compare(a, c, 1), 0);
    EXPECT_EQ(compare(a, c, 0), 0);
    EXPECT_EQ(log.count("types are not equivalent: A, C"), 1) << log.all();
    EXPECT_EQ(compare(stale, b, 0), 0) << "a stale reference to another record does not resolve";
}

} // namespace

// The participant's local topics: creation with its names, limit and object
// ids; finding, also while blocked on another thread; enabling; destroying
// with finds, endpoints and the keep marker; the property with its topic
// data; the accessors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "../presFixture.h"
#include "osapi/osapi_semaphore.h"
#include "participantEntities.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using TopicClock = std::chrono::steady_clock;

class Topics : public prestest::ParticipantEntities {
  protected:
    // The participant with the duplicate-topic property set as given (or
    // absent), types "T1" and "T2".
    void startWith(const char *allowDuplicate = nullptr) {
        if (allowDuplicate != nullptr) {
            properties_.emplace_back(4, 256);
            ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
                properties_.back().get(), "dds.participant.allow_duplicate_topic", allowDuplicate));
            property_.parameter.propertyQosPolicy = *properties_.back();
        }
        start();
        ASSERT_EQ(registerType("T1", newPlugin(structType("S1"))), 1);
        ASSERT_EQ(registerType("T2", newPlugin(structType("S2"))), 1);
    }
    PRESTopic *find(const char *name, const char *type, MOXNtpTime timeout = MOX_NTP_TIME_ZERO) {
        return PRESParticipant_findTopic(participant_, name, type, &timeout, worker_);
    }
    PRESTopicProperty propertyOf(PRESTopic *topic, unsigned char *buffer = nullptr,
                                 uint32_t maximum = 0) {
        PRESTopicProperty property{};
        property.topicData = {maximum, 0, buffer};
        EXPECT_TRUE(PRESTopic_getProperty(topic, &property, worker_));
        return property;
    }
    int topicDataInUse() {
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(participant_->topicDataPool, &info);
        return info.buffersInUse;
    }

    std::deque<pavo::test::PropertyPolicy> properties_;
};

TEST_F(Topics, DuplicateTopicNames) {
    for (const char *allow : {"false", "true"}) {
        SCOPED_TRACE(allow);
        startWith(allow);
        const bool duplicates = std::string(allow) == "true";
        PRESTopic *first = createTopic("A", "T1");
        ASSERT_NE(first, nullptr);
        {
            LogCapture log(PRESLog_setBitmaps);
            PRESTopic *second = createTopic("A", "T2");
            EXPECT_EQ(second != nullptr, duplicates);
            EXPECT_EQ(log.count("Topic name \"A\" is not unique. The same topic name with a "
                                "different type name already exists."),
                      duplicates ? 0 : 1)
                << log.all();
            EXPECT_EQ(createTopic("A", "T1"), nullptr);
            EXPECT_EQ(log.count("The same topic name with the same type name already exists."), 1)
                << log.all();
            if (second != nullptr) {
                ASSERT_TRUE(PRESTopic_enable(second, nullptr, worker_));
            }
        }
        ASSERT_TRUE(PRESTopic_enable(first, nullptr, worker_));
        PRESTopic *found = find("A", nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found == first || duplicates);
        EXPECT_EQ(destroyTopic(found), 1) << "gives back the find";
        if (duplicates) {
            PRESTopic *second = find("A", "T2");
            ASSERT_NE(second, nullptr);
            EXPECT_STREQ(PRESTopic_getTypeName(second, worker_), "T2");
            EXPECT_EQ(destroyTopic(second), 1);
        }
        EXPECT_EQ(stringCount("A"), 1 + (duplicates ? 1 : 0) + (duplicates ? 2 : 1))
            << "one reference per topic and per topic/type pair";
        stop();
    }
}

TEST_F(Topics, CreationFailures) {
    startWith();
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(createTopic("A", "Never"), nullptr);
        EXPECT_EQ(log.lines().size(), 0u) << log.all();
    }
    REDAWeakReference interned;
    ASSERT_TRUE(
        PRESParticipant_addStringWeakReference(participant_, nullptr, &interned, "Unreg", worker_));
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(createTopic("A", "Unreg"), nullptr);
        EXPECT_EQ(log.count("type is not registered"), 1) << log.all();
    }
    EXPECT_EQ(PRESParticipant_removeStringWeakReference(participant_, &interned, worker_), 1);
    EXPECT_EQ(stringCount("A"), -1) << "nothing left of the failed creations";
    EXPECT_EQ(PRESParticipant_getUserTopicCount(participant_, worker_), 0);
}

// Past the user-topic limit only the library's own kinds are created; an id
// given as a kind takes the next counter value.
TEST_F(Topics, LimitAndObjectIds) {
    property_.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC] = {1, 2, 1, 1};
    property_.topicUserObjectSize = 24;
    property_.topicUserObjectAlignment = 16;
    startWith();
    PRESTopic *user = createTopic("user", "T1");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->guid.objectId, (1u << 8) | prestest::kUserTopicKind);
    EXPECT_EQ(user->guid.hostId, participant_->guid.hostId);
    ASSERT_NE(user->userObject, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(user->userObject) % 16, 0u);
    PRESTopic *given = createTopic("given", "T1", 0x00001234u);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->guid.objectId, 0x00001234u);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(createTopic("late", "T1"), nullptr);
        EXPECT_EQ(log.count("The number of local, user-created topics reached its maximum limit "
                            "of 2."),
                  1)
            << log.all();
    }
    PRESTopic *builtin = createTopic("builtin", "T1", 0xCA);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->guid.objectId, (2u << 8) | 0xCAu);
    EXPECT_EQ(builtin->userObject, nullptr) << "the library's own topics keep no outer object";
    EXPECT_EQ(PRESParticipant_getUserTopicCount(participant_, worker_), 3);

    // The outer object is handed back when the record is finalized.
    static std::vector<void *> finalized;
    finalized.clear();
    participant_->entityFinalizationListener.localTopic = {
        [](void *, void *userObject, REDAWorker *) { finalized.push_back(userObject); }, nullptr};
    void *object = user->userObject;
    ASSERT_EQ(destroyTopic(user), 1);
    ASSERT_EQ(destroyTopic(builtin), 1);
    cleanup();
    EXPECT_EQ(finalized, std::vector<void *>{object});
    participant_->entityFinalizationListener.localTopic = {};
}

TEST_F(Topics, FindsAndDestroys) {
    startWith();
    PRESTopic *topic = createTopic("A", "T1");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(find("A", nullptr), nullptr) << "not enabled";
    EXPECT_EQ(find("A", nullptr, {-1, 0}), nullptr);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker_));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker_)) << "enabling twice";
    EXPECT_EQ(find("A", nullptr), topic);
    EXPECT_EQ(find("A", "T1"), topic);
    EXPECT_EQ(find("B", nullptr), nullptr);
    int failReason = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PRESParticipant_lookupTopic(participant_, "A", worker_), topic) << i;
        EXPECT_EQ(destroyTopic(topic, &failReason), 1);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
    }
    EXPECT_EQ(PRESParticipant_lookupTopic(participant_, "A", worker_), nullptr);
    EXPECT_EQ(PRESParticipant_getUserTopicCount(participant_, worker_), 0);
    EXPECT_EQ(recordCount(participant_->cursors.topicType[0]), 0);
}

TEST_F(Topics, DestroyAllEntities) {
    startWith();
    PRESTopic *held = enabledTopic("held", "T1");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(find("held", nullptr), held);
    PRESTopicProperty keep = propertyOf(held);
    keep.keepOnDestroyAll = 1;
    PRESTopic *kept = createTopic("kept", "T1", prestest::kUserTopicKind, nullptr, &keep);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(participant_, &held->selfWR, 1,
                                                                     worker_));
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(destroyTopic(held, &failReason), 1) << "gives back the find";
        EXPECT_EQ(destroyTopic(held, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        ASSERT_EQ(find("held", nullptr), held);
        EXPECT_EQ(PRESParticipant_destroyAllEntities(participant_, &failReason, worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("Local topic with active endpoints (number of endpoints: 1)."), 2)
            << log.all();
        EXPECT_EQ(log.count("!delete topic"), 1) << log.all();
    }
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(participant_, &held->selfWR,
                                                                     -1, worker_));
    EXPECT_EQ(PRESParticipant_destroyAllEntities(participant_, &failReason, worker_), 1)
        << "the find counts no more";
    EXPECT_EQ(PRESParticipant_lookupTopic(participant_, "held", worker_), nullptr);
    EXPECT_EQ(PRESParticipant_lookupTopic(participant_, "kept", worker_), kept);
    EXPECT_EQ(destroyTopic(kept), 1);
}

TEST_F(Topics, ImmutablePolicies) {
    startWith();
    PRESTopic *topic = createTopic("A", "T1");
    ASSERT_NE(topic, nullptr);
    PRESTopicProperty property = propertyOf(topic);
    EXPECT_EQ(property.reliability.kind, 1) << "the default";
    EXPECT_EQ(property.destinationOrder.sourceTimestampTolerance.sec, 30);
    property.reliability.kind = 0;
    int failReason = 0;
    EXPECT_EQ(PRESTopic_setProperty(topic, &failReason, &property, worker_), 1);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker_));
    property.reliability.kind = 1;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESTopic_setProperty(topic, &failReason, &property, worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_IMMUTABLE_POLICY);
        EXPECT_EQ(log.count("!topic immutable qos policy being modified"), 1) << log.all();
    }
    property.reliability.kind = 0;
    property.transportPriority = 7;
    EXPECT_EQ(PRESTopic_setProperty(topic, &failReason, &property, worker_), 1);
    EXPECT_EQ(propertyOf(topic).transportPriority, 7);
    EXPECT_EQ(propertyOf(topic).reliability.kind, 0);
}

TEST_F(Topics, TopicData) {
    startWith();
    unsigned char data[3] = {'a', 'b', 'c'};
    PRESTopicProperty property{};
    PRESTopic *probe = createTopic("probe", "T1");
    ASSERT_NE(probe, nullptr);
    property = propertyOf(probe);
    property.topicData = {3, 3, data};
    const int before = topicDataInUse();
    PRESTopic *topic = createTopic("A", "T1", prestest::kUserTopicKind, nullptr, &property);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topicDataInUse(), before + 1);
    unsigned char out[8] = {};
    PRESTopicProperty copy = propertyOf(topic, out, sizeof(out));
    EXPECT_EQ(copy.topicData.length, 3u);
    EXPECT_EQ(copy.topicData.buffer, out);
    EXPECT_EQ(std::memcmp(out, data, 3), 0);
    PRESTopicProperty bare = propertyOf(topic);
    EXPECT_EQ(bare.topicData.buffer, nullptr);

    const struct {
        const char *what;
        bool enable;
        uint32_t length;
        int inUse; // relative to before
        int notifications;
    } steps[] = {
        {"empty while created", false, 0, 0, 0},  {"set while created", false, 3, 1, 0},
        {"the same once enabled", true, 3, 1, 0}, {"empty once enabled", true, 0, 0, 1},
        {"empty again", true, 0, 0, 1},           {"set once enabled", true, 3, 1, 2},
    };
    int failReason = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.enable && !PRESTopic_isEnabled(topic)) {
            ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker_));
        }
        property.topicData = {s.length, s.length, s.length > 0 ? data : nullptr};
        EXPECT_EQ(PRESTopic_setProperty(topic, &failReason, &property, worker_), 1);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
        EXPECT_EQ(topicDataInUse(), before + s.inUse);
        EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE), s.notifications);
    }
    const auto calls = service_.calls();
    ASSERT_FALSE(calls.empty());
    const auto &notify = calls.back();
    EXPECT_EQ(notify.slot, PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE);
    EXPECT_EQ(notify.args[0], reinterpret_cast<uintptr_t>(&topic->selfWR));
    EXPECT_EQ(notify.worker, worker_);
    PRESSequenceOctet held{};
    ASSERT_TRUE(
        PRESParticipant_getTopicDataFromLocalTopic(participant_, &held, &topic->selfWR, worker_));
    EXPECT_EQ(held.length, 3u);
    EXPECT_NE(held.buffer, data) << "the record's own buffer";
}

TEST_F(Topics, Accessors) {
    startWith();
    PRESTopic *topic = enabledTopic("A", "T1");
    ASSERT_NE(topic, nullptr);
    PRESTopic *other = createTopic("B", "T2", 0x00000203u);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(PRESTopic_getTopicName(topic, worker_), "A");
    EXPECT_STREQ(PRESTopic_getTopicNameFromWR(&other->selfWR, participant_, worker_), "B");
    EXPECT_STREQ(PRESTopic_getTypeName(other, worker_), "T2");
    EXPECT_EQ(PRESTopic_isEnabled(topic), 1);
    EXPECT_EQ(PRESTopic_isEnabled(other), 0);
    MIGRtpsGuid guid{};
    ASSERT_TRUE(PRESTopic_getGuid(topic, &guid));
    PRESInstanceHandle handle{};
    ASSERT_TRUE(PRESTopic_getInstanceHandle(topic, &handle));
    EXPECT_EQ(handle.length, 16);
    EXPECT_EQ(handle.kind, 1);
    EXPECT_EQ(handle.keyHash[0], 0x01) << "the GUID's words big-endian";
    EXPECT_EQ(handle.keyHash[3], 0x04);
    EXPECT_EQ(handle.keyHash[15], guid.objectId & 0xFF);
    PRESInstanceHandle fromRecord{};
    ASSERT_TRUE(PRESParticipant_getInstanceHandleFromLocalTopic(participant_, &fromRecord,
                                                                &topic->selfWR, worker_));
    EXPECT_EQ(std::memcmp(&fromRecord, &handle, sizeof(handle)), 0);
    PRESLocalTypeRO ro{};
    ASSERT_TRUE(PRESTopic_getLocalTypeRO(&other->selfWR, &ro, participant_, worker_));
    EXPECT_EQ(ro.typePlugin.typeCode, plugins_[1].plugin.typeCode);
    REDAWeakReference typeObject{};
    ASSERT_TRUE(PRESTopic_getTypeObjectWR(&other->selfWR, &typeObject, participant_, worker_));
    EXPECT_EQ(typeObject.index, ro.typeObjectWR.index);

    int failReason = 0;
    REDACursor *iterator = PRESParticipant_getTopicIterator(participant_, &failReason, worker_);
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(PRESParticipant_getNextTopic(participant_, &failReason, iterator, 0x03, worker_),
              other);
    EXPECT_EQ(PRESParticipant_getNextTopic(participant_, &failReason, iterator, 0x03, worker_),
              nullptr);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    PRESParticipant_returnUserTopicIterator(participant_, iterator);
    EXPECT_TRUE(PRESParticipant_lockAllTopics(participant_, &failReason, worker_));
    EXPECT_TRUE(PRESParticipant_unlockAllTopics(participant_, &failReason, worker_));
}

// A finder on another thread waits for the topic's enable, or until its
// time-out; the bounds are wide: only the order of events is asserted.
TEST_F(Topics, BlockedFinder) {
    startWith();
    PRESTopic *topic = createTopic("A", "T1");
    ASSERT_NE(topic, nullptr);
    REDAWorker *finderWorker = env_.worker("finder");
    std::atomic<PRESTopic *> found{nullptr};
    std::thread finder([&] {
        const MOXNtpTime timeout{30, 0};
        found = PRESParticipant_findTopic(participant_, "A", nullptr, &timeout, finderWorker);
    });
    const auto deadline = TopicClock::now() + std::chrono::seconds(20);
    while (recordCount(participant_->cursors.topicSemaphore) == 0 && TopicClock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(recordCount(participant_->cursors.topicSemaphore), 1) << "the finder waits";
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker_));
    finder.join();
    EXPECT_EQ(found.load(), topic);
    EXPECT_EQ(recordCount(participant_->cursors.topicSemaphore), 0);
    EXPECT_EQ(destroyTopic(topic), 1) << "the find";

    // Nobody enables: the finder gives up after its time-out.
    PRESTopic *never = createTopic("B", "T1");
    ASSERT_NE(never, nullptr);
    std::thread waiter([&] {
        const MOXNtpTime timeout{0, 0x33333333}; // 0.2 s
        const auto start = TopicClock::now();
        found = PRESParticipant_findTopic(participant_, "B", nullptr, &timeout, finderWorker);
        EXPECT_GE(TopicClock::now() - start, std::chrono::milliseconds(150));
    });
    waiter.join();
    EXPECT_EQ(found.load(), nullptr);
    EXPECT_EQ(recordCount(participant_->cursors.topicSemaphore), 0);
}

// A give that no find took (its finder had timed out) does not end the next
// find on that worker early.
TEST_F(Topics, StaleGive) {
    startWith();
    ASSERT_NE(createTopic("A", "T1"), nullptr);
    auto *semaphore = static_cast<MOXOsapiSemaphore *>(
        REDAWorker_assertObject(worker_, participant_->semaphorePerWorker));
    ASSERT_NE(semaphore, nullptr);
    ASSERT_EQ(MOXOsapiSemaphore_give(semaphore), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    const auto start = TopicClock::now();
    EXPECT_EQ(find("A", nullptr, {0, 0x1999999A}), nullptr); // 0.1 s
    EXPECT_GE(TopicClock::now() - start, std::chrono::milliseconds(70));
}

} // namespace

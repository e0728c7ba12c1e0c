// A participant over a passive facade on the plain database of a configurator
// fixture, with its three exclusive areas, and the counts that tell what a
// call left behind.
#ifndef tests_pres_participantFixture_h
#define tests_pres_participantFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>

#include "netio/netioFixture.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_heapMonitor.h"
#include "pres/pres_participant.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "support/heapBlocks.h"
#include "support/mockClock.h"

namespace prestest {

using pavo::test::kHeapMonitoring;
using pavo::test::liveBlocks;

inline int entries(const char *directory) {
    int count = 0;
    if (DIR *d = opendir(directory); d != nullptr) {
        while (readdir(d) != nullptr) {
            ++count;
        }
        closedir(d);
    }
    return count;
}

class ParticipantFixture : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(kHeapMonitoring, 1);
        netiotest::ConfiguratorFixture::SetUp();
        PRESParticipantProperty_getDefault(&property_);
        property_.passiveFacade = 1;
        property_.facadeProperty.guidPrefix[0] = guid_.hostId;
        property_.facadeProperty.guidPrefix[1] = guid_.appId;
        property_.facadeProperty.guidPrefix[2] = guid_.instanceId;
    }
    void TearDown() override {
        MOXOsapiHeap_setFailureCountdownI(0);
        cleanup();
        netiotest::ConfiguratorFixture::TearDown();
    }
    PRESParticipant *create(const PRESParticipantSecurityPlugins *security = nullptr) {
        return PRESParticipant_new(&guid_, configurator_, env_.factory(), env_.database(),
                                   clock_.clock(), nullptr, participantArea_, topicArea_,
                                   recordArea_, nullptr, nullptr, &property_, nullptr, 0, security,
                                   nullptr, nullptr, nullptr, worker_);
    }
    // A creation with the step-th heap allocation failing: Failed, or
    // Created (and destroyed again) when the creation did without that
    // allocation, or PastEnd when the creation made fewer allocations.
    enum class Attempt { Failed, Created, PastEnd };
    Attempt createFailingAt(int64_t step,
                            const PRESParticipantSecurityPlugins *security = nullptr) {
        MOXOsapiHeap_setFailureCountdownI(step);
        PRESParticipant *participant = create(security);
        const bool injected = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        if (participant == nullptr) {
            return Attempt::Failed;
        }
        destroy(participant);
        return injected ? Attempt::Created : Attempt::PastEnd;
    }
    void destroy(PRESParticipant *participant) {
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_preShutdown(participant, worker_), 1);
        EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant, &failReason, worker_), 1);
        EXPECT_EQ(PRESParticipant_shutdown(participant, &failReason, worker_), 1);
        EXPECT_EQ(PRESParticipant_delete(participant, &failReason, worker_), 1);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
        cleanup();
    }
    // The records of every table take their list nodes from the database's
    // pools, one a level, which grow and keep what they grew; the level a
    // record draws is random. Filling a scratch table grows them past what
    // one participant holds at a time, so that a count of live blocks taken
    // before a step compares with one taken after it.
    void growListNodePools(uint32_t records = 4096) {
        REDAOrderedDataType key{};
        REDAOrderedDataType_define(&key, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
        REDAWeakReference table{};
        ASSERT_TRUE(REDADatabase_createTable(env_.database(), &table, "scratchNodes", &key, nullptr,
                                             nullptr, nullptr, recordArea_, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, worker_));
        REDACursor cursor{};
        ASSERT_TRUE(REDADatabase_bindCursor(env_.database(), &cursor, &table, worker_));
        ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
        for (uint32_t k = 0; k < records; ++k) {
            int exists = 0;
            ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, &exists, nullptr, &k, nullptr));
        }
        REDACursor_unlockTable(&cursor);
        REDACursor_finish(&cursor);
        REDACursor_unbind(&cursor, worker_);
        ASSERT_TRUE(REDADatabase_removeTable(env_.database(), &table, worker_));
        cleanup();
    }
    bool hasTable(const char *name) {
        REDAWeakReference table{};
        return REDADatabase_findTable(env_.database(), &table, name, worker_) != 0;
    }

    MIGRtpsGuid guid_{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
    pavo::test::MockClock clock_;
    REDAExclusiveArea *participantArea_ = env_.area(26, "participant");
    REDAExclusiveArea *topicArea_ = env_.area(28, "topics");
    REDAExclusiveArea *recordArea_ = env_.area(30, "records");
    PRESParticipantProperty property_{};
};

} // namespace prestest

#endif

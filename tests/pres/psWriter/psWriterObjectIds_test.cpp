// Object ids a service hands out at the edges of their ranges, and the
// per-worker semaphore a waiting writer sleeps on.
#include <gtest/gtest.h>

#include "../psService/psServiceFixture.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_worker.h"

namespace {

using PsObjectIds = pstest::PsServiceFixture;

constexpr MIGRtpsGuidPrefix kObjectIdsPrefix{1, 2, 3};

uint32_t draw(PRESPsService *s, uint32_t kind, REDAWorker *w, int32_t channels = 0,
              const MIGRtpsGuidPrefix *prefix = &kObjectIdsPrefix) {
    return PRESPsService_getUniqueObjectId(s, kind, channels, prefix, &s->objectKeyGenerator, w);
}

TEST_F(PsObjectIds, InitialAutoObjectIdProperty) {
    const struct {
        const char *value;
        uint32_t first;
    } cases[] = {
        {nullptr, 0x800000}, {"9437184", 0x900000}, {"16777216", 0x800000}, {"8388607", 0x800000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "none");
        PRESProperty entry{const_cast<char *>(PRES_PROPERTY_INITIAL_AUTO_OBJECT_ID),
                           const_cast<char *>(c.value != nullptr ? c.value : "0"), 0};
        property_.parameter.propertyQosPolicy.properties =
            c.value != nullptr ? PRESSequenceProperty{1, 1, &entry} : PRESSequenceProperty{};
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        EXPECT_EQ(draw(service_, 0x02, worker_), (c.first << 8) | 0x02);
        EXPECT_EQ(draw(service_, 0x04, worker_), (c.first << 8) | 0x04);
        EXPECT_EQ(draw(service_, 0x08, worker_), 0x108u);
        // No writer channels: the next writer's block starts two values on.
        EXPECT_EQ(draw(service_, 0x03, worker_), (c.first << 8) | 0x03);
        EXPECT_EQ(draw(service_, 0x03, worker_), ((c.first + 2) << 8) | 0x03);
        destroyService(service_);
        destroy(participant_);
        participant_ = nullptr;
    }
}

TEST_F(PsObjectIds, AWriterBlockCrossingTheLimitStartsAgain) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESUniqueObjectKeyGenerator &g = service_->objectKeyGenerator;
    const int slot = PRESUniqueObjectKeyGenerator_slotOfKind(0x02);
    // A block that ends exactly at the limit is handed out, then the
    // counter starts again.
    g.nextObjectId[slot] = 0xFFFFFE;
    EXPECT_EQ(draw(service_, 0x02, worker_), 0xFFFFFE02u);
    EXPECT_EQ(g.hasWrapped[slot], 1);
    EXPECT_EQ(g.nextObjectId[slot], 0x800000u);
    // One that would cross it is not: the start value instead.
    g.nextObjectId[slot] = 0xFFFFFF;
    g.hasWrapped[slot] = 0;
    EXPECT_EQ(draw(service_, 0x02, worker_), 0x80000002u);
    EXPECT_EQ(g.hasWrapped[slot], 1);
    // Four channels: a block of five that would pass 0xFFFFFF.
    g.nextObjectId[slot] = 0xFFFFFC;
    EXPECT_EQ(draw(service_, 0x02, worker_, 4), 0x80000002u);
}

TEST_F(PsObjectIds, AfterTheWrapNothingIsFreeWithoutAWayToLook) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESUniqueObjectKeyGenerator &g = service_->objectKeyGenerator;
    const int slot = PRESUniqueObjectKeyGenerator_slotOfKind(0x04);
    g.hasWrapped[slot] = 1;
    g.nextObjectId[slot] = 0x800005;
    EXPECT_EQ(draw(service_, 0x04, worker_, 0, nullptr), 0u);
    EXPECT_EQ(draw(service_, 0x04, nullptr), 0u);
    EXPECT_EQ(PRESPsService_getUniqueObjectId(nullptr, 0x04, 0, &kObjectIdsPrefix, &g, worker_),
              0u);
    // Before the wrap the values are handed out without a look.
    g.hasWrapped[slot] = 0;
    g.nextObjectId[slot] = 0x800005;
    EXPECT_EQ(draw(service_, 0x04, nullptr, 0, nullptr), 0x80000504u);
}

TEST_F(PsObjectIds, OneSemaphorePerWorkerMadeOnFirstUse) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    REDAWorker *other = env_.worker("other");
    ASSERT_NE(other, nullptr);
    auto *mine = static_cast<MOXOsapiSemaphore *>(
        REDAWorker_assertObject(worker_, service_->semaphorePerWorker));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(REDAWorker_assertObject(worker_, service_->semaphorePerWorker), mine);
    void *theirs = REDAWorker_assertObject(other, service_->semaphorePerWorker);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    // Binary and not given at first: a wait times out, a give lets one wait
    // through.
    const MOXNtpTime shortWait{0, 0x1000000};
    EXPECT_EQ(MOXOsapiSemaphore_take(mine, &shortWait), MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    ASSERT_EQ(MOXOsapiSemaphore_give(mine), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    ASSERT_EQ(MOXOsapiSemaphore_give(mine), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(MOXOsapiSemaphore_take(mine, &shortWait), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(MOXOsapiSemaphore_take(mine, &shortWait), MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
}

} // namespace

// The pub/sub service's creation over the resource settings, its read-back,
// the interceptors it installs, and creation failing at every step without
// leaving a block, a pool or a table behind.
#include <gtest/gtest.h>

#include "commend/commend_facade.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_heap.h"
#include "psServiceFixture.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"

namespace {

using pavo::test::liveBlocks;
using pavo::test::LogCapture;
using PsService = pstest::PsServiceFixture;

TEST_F(PsService, CreationOverResourceSettings) {
    const struct {
        const char *what;
        void (*change)(PRESPsServiceResourceProperty &);
        PRESPsServicePool missing;
    } cases[] = {
        {"defaults", [](PRESPsServiceResourceProperty &) {}, PRES_PS_SERVICE_POOL_WRITER_DATA_TAG},
        {"no group data",
         [](PRESPsServiceResourceProperty &r) {
             r.publisherGroupDataMaxLength = 0;
             r.subscriberGroupDataMaxLength = 0;
         },
         PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA},
        {"no user data",
         [](PRESPsServiceResourceProperty &r) {
             r.writerUserDataMaxLength = 0;
             r.readerUserDataMaxLength = 0;
         },
         PRES_PS_SERVICE_POOL_REMOTE_READER_USER_DATA},
        {"no topic data", [](PRESPsServiceResourceProperty &r) { r.topicDataMaxLength = 0; },
         PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA},
        {"no properties",
         [](PRESPsServiceResourceProperty &r) {
             r.writerPropertyMaxCount = 0;
             r.readerPropertyMaxCount = 0;
         },
         PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY},
        {"data tags",
         [](PRESPsServiceResourceProperty &r) {
             r.writerDataTagMaxCount = 4;
             r.writerDataTagMaxLength = 64;
         },
         PRES_PS_SERVICE_POOL_READER_DATA_TAG},
        {"no locator filters",
         [](PRESPsServiceResourceProperty &r) { r.locatorFilterMaxCount = 0; },
         PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS},
        {"no endpoint groups",
         [](PRESPsServiceResourceProperty &r) { r.endpointGroupMaxCount = 0; },
         PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP},
        {"unlimited products",
         [](PRESPsServiceResourceProperty &r) {
             r.readerAllocation.maximumCount = 0x40000000;
             r.remoteReaderAllocation.maximumCount = 0x40000000;
             r.writerAllocation.maximumCount = 0x40000000;
         },
         PRES_PS_SERVICE_POOL_WRITER_DATA_TAG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        resetServiceProperty();
        c.change(serviceProperty_.resources);
        PRESPsService *service = newService();
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->pools[c.missing], nullptr);
        PRESPsServiceResourceProperty back{};
        PRESPsService_getProperty(service, &back);
        const PRESPsServiceResourceProperty &r = serviceProperty_.resources;
        EXPECT_EQ(back.publisherGroupDataMaxLength, r.publisherGroupDataMaxLength);
        EXPECT_EQ(back.subscriberGroupDataMaxLength, r.subscriberGroupDataMaxLength);
        EXPECT_EQ(back.writerUserDataMaxLength, r.writerUserDataMaxLength);
        EXPECT_EQ(back.readerUserDataMaxLength, r.readerUserDataMaxLength);
        EXPECT_EQ(back.topicDataMaxLength, r.topicDataMaxLength);
        EXPECT_EQ(back.writerAllocation.initialCount, r.writerAllocation.initialCount);
        EXPECT_EQ(back.locatorFilterMaxCount, r.locatorFilterMaxCount);
        EXPECT_EQ(back.endpointGroupMaxCount, r.endpointGroupMaxCount);
        EXPECT_EQ(back.readerLeaseCheckPeriodMax.sec, 60);
        // The content filter pools' maximum is computed wide.
        EXPECT_NE(service->pools[PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY], nullptr);
        destroyService(service);
    }
}

TEST_F(PsService, ServiceIsTheParticipantsAndInterceptorsAreInstalled) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    EXPECT_EQ(PRESParticipant_getService(participant_), &service_->parent);
    EXPECT_EQ(service_->parent.participant, participant_);
    auto *facade = static_cast<COMMENDFacade *>(PRESParticipant_getFacade(participant_));
    MIGGeneratorProperty generator = MIG_GENERATOR_PROPERTY_DEFAULT;
    MIGGenerator_getProperty(facade->generator, &generator);
    EXPECT_EQ(generator.interceptor, &service_->encodeInterceptor);
    EXPECT_EQ(service_->encodeInterceptor.data, service_);
    MIGInterpreterProperty interpreter = MIG_INTERPRETER_PROPERTY_DEFAULT;
    MIGInterpreter_getProperty(facade->interpreter, &interpreter);
    EXPECT_EQ(interpreter.securityInterceptor, &service_->decodeInterceptor);
    EXPECT_EQ(service_->decodeInterceptor.data, service_);
    for (const char *name : pstest::kTableNames) {
        EXPECT_EQ(hasTable(name), !pstest::isPendingTable(name)) << name;
    }
    EXPECT_EQ(service_->cursors.writerMatchPending[0], nullptr);
    EXPECT_EQ(service_->sentKeyMaterialListInitialized, 0);
    EXPECT_EQ(service_->enabled, 0);
    EXPECT_NE(service_->semaphorePerWorker, nullptr);
}

TEST_F(PsService, AuthenticationAddsPendingTablesCursorsAndKeyMaterialList) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins record = plugins.record();
    property_.securityPluginsLoaded = 1;
    security_ = &record;
    ASSERT_NE(participant(), nullptr);
    ASSERT_EQ(PRESParticipant_isAuthenticationEnabled(participant_), 1);
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    for (const char *name : pstest::kTableNames) {
        EXPECT_TRUE(hasTable(name)) << name;
    }
    EXPECT_NE(service_->cursors.writerMatchPending[0], nullptr);
    EXPECT_NE(service_->cursors.readerMatchPending[0], nullptr);
    ASSERT_EQ(service_->sentKeyMaterialListInitialized, 1);
    // The list's nodes grow as the interpreter's listener table.
    EXPECT_EQ(service_->sentKeyMaterialList.userDataPool->property.growth.initial, 32);
    destroyService(service_);
    for (const char *name : pstest::kTableNames) {
        EXPECT_FALSE(hasTable(name)) << name;
    }
    destroy(participant_); // before the plugins go
    participant_ = nullptr;
}

TEST_F(PsService, NegativeExtensionFails) {
    PRESPsServiceExtension PRESPsServiceResourceProperty::*const extensions[] = {
        &PRESPsServiceResourceProperty::writerGroupExtension,
        &PRESPsServiceResourceProperty::writerExtension,
        &PRESPsServiceResourceProperty::readerExtension,
        &PRESPsServiceResourceProperty::queryConditionExtension,
        &PRESPsServiceResourceProperty::indexConditionExtension};
    ASSERT_NE(participant(), nullptr);
    const int64_t blocks = liveBlocks();
    for (auto extension : extensions) {
        for (const PRESPsServiceExtension bad :
             {PRESPsServiceExtension{-1, 8}, PRESPsServiceExtension{8, -1}}) {
            resetServiceProperty();
            serviceProperty_.resources.*extension = bad;
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(newService(), nullptr);
            EXPECT_EQ(log.count("unexpected totalSize -1"), 1) << log.all();
            EXPECT_EQ(tableCount(), 0);
        }
    }
    cleanup();
    EXPECT_EQ(liveBlocks(), blocks);
}

TEST_F(PsService, ExtensionsGrowTheRecords) {
    serviceProperty_.resources.writerExtension = {24, 16};
    serviceProperty_.resources.readConditionExtension = {10, 4};
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    EXPECT_GE(
        REDAFastBufferPool_getBufferSize(service_->pools[PRES_PS_SERVICE_POOL_READ_CONDITION]), 10);
}

// Every allocation, pool, table and cursor creation fails once in turn: the
// result is NULL and the heap and the database are as before.
TEST_F(PsService, FailureAtEveryStepLeavesNothing) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins record = plugins.record();
    LogCapture quiet(PRESLog_setBitmaps);
    // Small endpoint-group buffers: the pools and so the steps are the same,
    // and no creation maps and clears two buffers of megabytes each.
    serviceProperty_.resources.endpointGroupMaxCount = 2;
    serviceProperty_.resources.endpointGroupRoleNameMaxLength = 16;
    for (bool authentication : {false, true}) {
        SCOPED_TRACE(authentication ? "with authentication" : "without authentication");
        if (authentication) {
            destroy(participant_);
            participant_ = nullptr;
            property_.securityPluginsLoaded = 1;
            security_ = &record;
        }
        ASSERT_NE(participant(), nullptr);
        growListNodePools();
        // A first service grows what the database keeps for later.
        destroyService(newService());
        const int64_t blocks = liveBlocks();
        int steps = 0;
        for (int step = 1;; ++step) {
            PRESPsService_g_failCountdown = step;
            PRESPsService *service = newService();
            const bool reached = PRESPsService_g_failCountdown == 0;
            PRESPsService_g_failCountdown = -1;
            if (!reached) {
                ASSERT_NE(service, nullptr);
                destroyService(service);
                break;
            }
            ++steps;
            EXPECT_EQ(service, nullptr) << "step " << step;
            EXPECT_EQ(PRESParticipant_getService(participant_), nullptr) << "step " << step;
            cleanup();
            EXPECT_EQ(tableCount(), 0) << "step " << step;
            EXPECT_EQ(liveBlocks(), blocks) << "step " << step;
        }
        EXPECT_GT(steps, 50);
        for (int64_t allocation = 1;; ++allocation) {
            MOXOsapiHeap_setFailureCountdownI(allocation);
            PRESPsService *service = newService();
            const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
            MOXOsapiHeap_setFailureCountdownI(0);
            if (!reached) {
                ASSERT_NE(service, nullptr);
                destroyService(service);
                break;
            }
            if (service != nullptr) {
                destroyService(service); // a failure the service recovers from
            }
            cleanup();
            EXPECT_EQ(tableCount(), 0) << "allocation " << allocation;
            EXPECT_EQ(liveBlocks(), blocks) << "allocation " << allocation;
        }
        cleanup();
        EXPECT_EQ(liveBlocks(), blocks);
    }
    destroy(participant_); // before the plugins go
    participant_ = nullptr;
}

} // namespace

namespace {

TEST_F(PsService, ResendLocatorListsTakeAllOrNothing) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    MOXNetioLocator locators[5] = {};
    for (int i = 0; i < 5; ++i) {
        locators[i].kind = 1;
        locators[i].port = 7400 + static_cast<uint32_t>(i);
    }
    MOXNetioLocatorInlineList &list = service_->unicastResendLocatorList;
    EXPECT_EQ(PRESPsService_addLocatorsToList(service_, &list, locators, 0), 0);
    // The pool holds two nodes until it grows: a growth that fails undoes
    // what the call added.
    {
        LogCapture log(PRESLog_setBitmaps);
        MOXOsapiHeap_setFailureCountdownI(1);
        EXPECT_EQ(PRESPsService_addLocatorsToList(service_, &list, locators, 3), 0);
        MOXOsapiHeap_setFailureCountdownI(0);
        EXPECT_EQ(log.count("!get locator node"), 1) << log.all();
    }
    EXPECT_EQ(list.parent.size, 0);
    EXPECT_EQ(PRESPsService_addLocatorsToList(service_, &list, locators, 2), 2);
    EXPECT_EQ(PRESPsService_addLocatorsToList(service_, &list, locators + 2, 3), 3);
    EXPECT_EQ(reinterpret_cast<MOXNetioLocatorInlineNode *>(list.parent.tail)->locator.port, 7404u);
    // From a node towards the head, stopping at the head.
    auto *third =
        reinterpret_cast<MOXNetioLocatorInlineNode *>(list.parent.sentinel.next->next->next);
    PRESPsService_removeLocatorsFromList(service_, &list, third, 10);
    ASSERT_EQ(list.parent.size, 2);
    EXPECT_EQ(
        reinterpret_cast<MOXNetioLocatorInlineNode *>(list.parent.sentinel.next)->locator.port,
        7403u);
    // Delete returns what the lists still hold.
}

} // namespace

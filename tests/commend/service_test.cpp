// What every communication service does alike: the constructor's checks and
// a slot the service fills but refuses.
#include <gtest/gtest.h>

#include "commend/commend_facade.h"
#include "commend/commend_log.h"
#include "service/ServiceImpl.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

TEST(CommunicationService, ARefusedSlotLogsAndGivesTheReason) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    int failReason = 0;
    EXPECT_EQ(pavo::commend::refuseOperation(&failReason, COMMEND_SUBMODULE_MASK_BER), 0);
    EXPECT_EQ(failReason, COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED);
    EXPECT_EQ(pavo::commend::refuseOperation(nullptr, COMMEND_SUBMODULE_MASK_BER), 0);
    EXPECT_EQ(log.count("invalid operation"), 2) << log.all();
}

TEST(CommunicationService, ConstructorsNeedTheirFourArguments) {
    pavo::test::WorkerDatabase wd;
    REDAExclusiveArea *area = wd.area(30, "service");
    COMMENDFacade facade{};
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_TRUE(pavo::commend::checkServiceArguments(wd.database(), &facade, area, wd.worker(),
                                                     COMMEND_SUBMODULE_MASK_BEW));
    EXPECT_FALSE(pavo::commend::checkServiceArguments(nullptr, &facade, area, wd.worker(),
                                                      COMMEND_SUBMODULE_MASK_BEW));
    EXPECT_FALSE(pavo::commend::checkServiceArguments(wd.database(), nullptr, area, wd.worker(),
                                                      COMMEND_SUBMODULE_MASK_BEW));
    EXPECT_FALSE(pavo::commend::checkServiceArguments(wd.database(), &facade, nullptr, wd.worker(),
                                                      COMMEND_SUBMODULE_MASK_BEW));
    EXPECT_FALSE(pavo::commend::checkServiceArguments(wd.database(), &facade, area, nullptr,
                                                      COMMEND_SUBMODULE_MASK_BEW));
    EXPECT_EQ(log.count("!precondition"), 4) << log.all();
}

} // namespace

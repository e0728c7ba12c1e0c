// What every communication service does alike: the constructor's checks and
// a slot the service fills but refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "commend/commend_facade.h"
#include "commend/commend_log.h"
#include "service/ReaderReceive.h"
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

// A reader service's sample record cleared only where MIGGeneratorSample_set
// does not write, over a record full of stale bytes, ends as the default
// record after the same set, field by field; a refused set too.
TEST(ReceivedSample, TheSetOnAPartlyClearedRecordMatchesTheSetOnTheDefaultRecord) {
    char body[32] = {};
    const REDASequenceNumber sn{0, 7};
    const REDASequenceNumber virtualSn{0, 9};
    const MIGRtpsKeyHash keyHash{{1, 2, 3}, 16};
    const MOXNtpTime stamp{5, 6};
    const REDABuffer payload{16, body};
    const REDABuffer inlineQos{8, body + 16};
    const REDABuffer sampleInfo{4, body + 24};
    const REDABuffer refused{4, nullptr};
    struct Case {
        const MIGRtpsKeyHash *keyHash;
        const MOXNtpTime *stamp;
        const REDABuffer *payload;
        const REDABuffer *inlineQos;
        const REDABuffer *sampleInfo;
    };
    const Case cases[] = {
        {&keyHash, &stamp, &payload, &inlineQos, &sampleInfo},
        {nullptr, nullptr, &payload, nullptr, nullptr},
        {&keyHash, &stamp, &refused, &inlineQos, nullptr},
    };
    for (const Case &c : cases) {
        MIGGeneratorSample expected = pavo::commend::defaultReceivedSample();
        MIGGeneratorSample reused;
        std::memset(&reused, 0xA5, sizeof reused);
        pavo::commend::clearForReceivedSet(reused);
        for (MIGGeneratorSample *s : {&expected, &reused}) {
            (void)MIGGeneratorSample_set(s, &sn, nullptr, &virtualSn, 3, c.keyHash, c.stamp,
                                         nullptr, 0x05, 0x10, nullptr, c.payload, c.inlineQos,
                                         c.sampleInfo, nullptr);
        }
        const auto same = [](const void *a, const void *b, size_t n) {
            return std::memcmp(a, b, n) == 0;
        };
#define PAVO_SAME_FIELD(f) EXPECT_TRUE(same(&expected.f, &reused.f, sizeof expected.f)) << #f
        PAVO_SAME_FIELD(sn);
        PAVO_SAME_FIELD(virtualSn);
        PAVO_SAME_FIELD(virtualWriterGuid);
        PAVO_SAME_FIELD(keyHash);
        PAVO_SAME_FIELD(sourceTimestamp.sec);
        PAVO_SAME_FIELD(sourceTimestamp.frac);
        PAVO_SAME_FIELD(directedReaderGuid);
        PAVO_SAME_FIELD(jobDeadline);
        PAVO_SAME_FIELD(jobPriority);
        PAVO_SAME_FIELD(flags);
        PAVO_SAME_FIELD(statusInfo);
        PAVO_SAME_FIELD(serializedData);
        PAVO_SAME_FIELD(clearedWord);
        PAVO_SAME_FIELD(receivedData.length);
        PAVO_SAME_FIELD(receivedData.pointer);
        PAVO_SAME_FIELD(inlineQos.length);
        PAVO_SAME_FIELD(inlineQos.pointer);
        PAVO_SAME_FIELD(inlineQosStream);
        PAVO_SAME_FIELD(inlineQosPool);
        PAVO_SAME_FIELD(hasSourceTimestamp);
        PAVO_SAME_FIELD(extraFlags);
        PAVO_SAME_FIELD(inlineQosLength);
        PAVO_SAME_FIELD(sourceTimestampCopy.sec);
        PAVO_SAME_FIELD(sourceTimestampCopy.frac);
        PAVO_SAME_FIELD(batchSampleCount);
        PAVO_SAME_FIELD(offsetToLastSampleSn);
        PAVO_SAME_FIELD(sampleInfo.length);
        PAVO_SAME_FIELD(sampleInfo.pointer);
        PAVO_SAME_FIELD(destinationList.sentinel);
        PAVO_SAME_FIELD(destinationList.tail);
        PAVO_SAME_FIELD(destinationList.size);
        PAVO_SAME_FIELD(destinationList.userData);
        PAVO_SAME_FIELD(reassembled);
        PAVO_SAME_FIELD(fragmentSize);
        PAVO_SAME_FIELD(sourceGuid);
        PAVO_SAME_FIELD(destinationGuid);
        PAVO_SAME_FIELD(interpreterContext);
        PAVO_SAME_FIELD(inlineQosBaseLength);
        PAVO_SAME_FIELD(extraData);
#undef PAVO_SAME_FIELD
        // The one field whose value is a pointer into the record itself.
        EXPECT_EQ(expected.sampleInfoList, &expected.sampleInfo);
        EXPECT_EQ(reused.sampleInfoList, &reused.sampleInfo);
    }
}

} // namespace

// The publisher and subscriber read-write areas: filled from the group
// property, changed only where a change is allowed, given back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_qosTable.h"
#include "psServiceFixture.h"
#include "support/logCapture.h"

namespace {

// The record under test, rw_, is a plain member rather than a row of the service's table, so each
// test can fill it, alter it and inspect it directly. The service is needed for the partition,
// which is registered with the participant and has to be released again.
class PsServiceGroupRecords : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // Set ahead of newService(), since that call creates the participant.
        property_.maxPartitionCumulativeCharacters = 256;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        // TearDown compares with this same value to tell whether a copy gave the record a
        // partition that must be removed.
        rw_.partition.index = 0xFFFFFFFFu; // names no partition yet
        // Capacity, current length and buffer: the record starts empty with room for 8 bytes, and
        // the copy writes into rwData_.
        rw_.groupData = {sizeof(rwData_), 0, rwData_};
        rw_.publisherName.name = rwName_;
        group_.presentation.presentation.accessScope = 2;
        group_.publisherFixedWord = 1;
        group_.publisherAutoEnable = 1;
        group_.groupData = {sizeof(data_), 2, data_};
        setPartition("A");
        group_.publisherName.name = name_;
    }
    void TearDown() override {
        if (rw_.partition.index != 0xFFFFFFFFu) {
            // Has to come before the base TearDown, which destroys the participant that holds the
            // partition.
            PRESQosTable_removePartition(participant_, &rw_.partition, worker_);
        }
        pstest::PsServiceFixture::TearDown();
    }
    // The length leaves out the terminator: "A" gives length 1 in a buffer of 16. Text is limited
    // to 15 characters by the unchecked strcpy.
    void setPartition(const char *text) {
        std::strcpy(partition_, text);
        group_.partition = {sizeof(partition_), static_cast<uint32_t>(std::strlen(text)),
                            partition_};
    }
    // With set 0 the record is filled for the first time and fixed fields are accepted; with set 1
    // the property is a change to a filled record and fixed fields must match. The reason is
    // meaningful after a return of 0.
    int copy(int set, int *reason) {
        return PRESPsServiceWriterGroupRW_copyFromProperty(reason, &rw_, service_, &group_, set,
                                                           worker_);
    }
    PRESPsServiceWriterGroupRW rw_{};
    PRESPsWriterGroupProperty group_{};
    unsigned char rwData_[8] = {};
    unsigned char data_[8] = {1, 2};
    char rwName_[32] = {};
    char name_[8] = "pub";
    char partition_[16] = {};
};

TEST_F(PsServiceGroupRecords, PublisherRoundTrip) {
    int reason = 0;
    ASSERT_EQ(copy(0, &reason), 1);
    EXPECT_EQ(rw_.groupData.length, 2u);
    EXPECT_STREQ(rw_.publisherName.name, "pub");
    EXPECT_EQ(rw_.publisherAutoEnable, 1);

    PRESPsWriterGroupProperty back{};
    unsigned char backData[8] = {};
    char backPartition[16] = {};
    // Starts as "x" so that finding "pub" later proves the name was written. The other buffers
    // likewise belong to this property, not to the record.
    char backName[32] = "x";
    back.groupData = {sizeof(backData), 0, backData};
    back.partition = {sizeof(backPartition), 0, backPartition};
    back.publisherName.name = backName;
    ASSERT_EQ(PRESPsServiceWriterGroupRW_copyToProperty(&rw_, &back, service_, worker_), 1);
    EXPECT_EQ(back.groupData.length, 2u);
    EXPECT_EQ(backData[1], 2);
    EXPECT_STREQ(backPartition, "A");
    EXPECT_STREQ(backName, "pub");
    EXPECT_EQ(back.presentation.presentation.accessScope, 2);
    EXPECT_EQ(back.publisherFixedWord, 1);

    // A property given back is accepted as unchanged.
    back.publisherName.name = backName;
    // Equal values sit in different buffers here, so this passes only if data, partition and name
    // are compared by content and not by pointer.
    EXPECT_EQ(
        PRESPsServiceWriterGroupRW_copyFromProperty(&reason, &rw_, service_, &back, 1, worker_), 1);
}

TEST_F(PsServiceGroupRecords, ChangesOfFixedFieldsAreRefused) {
    int reason = 0;
    ASSERT_EQ(copy(0, &reason), 1);
    // Extends "pub" by one character, so a comparison that stopped at the end of the stored name
    // would miss the change.
    char otherName[] = "pub2";
    const std::vector<std::function<void(PRESPsWriterGroupProperty &)>> changes = {
        [](auto &p) { p.presentation.presentation.coherentAccess = 1; },
        [](auto &p) { p.presentation.groupPresentationWord = 1; },
        [](auto &p) { p.publisherFixedWord = 0; },
        [](auto &p) { p.publisherSettings.asynchronousBatchThread.priority = 5; },
        [&](auto &p) { p.publisherName.name = otherName; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy each round leaves exactly one field different, so a refusal can be traced
        // to that field. The copy shares group_'s buffers, which is harmless because the changes
        // assign scalars or pointers and do not write through them.
        PRESPsWriterGroupProperty changed = group_;
        changes[i](changed);
        // Capture and reason are renewed each round, so a message or code from an earlier refusal
        // cannot satisfy this one.
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        reason = 0;
        EXPECT_EQ(PRESPsServiceWriterGroupRW_copyFromProperty(&reason, &rw_, service_, &changed, 1,
                                                              worker_),
                  0)
            << i;
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY) << i;
        EXPECT_TRUE(log.contains("modify immutable property of pres psWriterGroup"))
            << log.all("\n");
    }
    // Group data, auto-enable and the partition may change.
    data_[0] = 9;
    group_.publisherAutoEnable = 0;
    setPartition("B");
    ASSERT_EQ(copy(1, &reason), 1);
    EXPECT_EQ(rwData_[0], 9);
    EXPECT_EQ(rw_.publisherAutoEnable, 0);
}

TEST_F(PsServiceGroupRecords, ProtectedNonVolatileWritersPinThePartition) {
    int reason = 0;
    ASSERT_EQ(copy(0, &reason), 1);
    // Set by hand in place of creating such a writer. The same property is then tried in three
    // states: partition "A" unchanged passes, "B" is refused while the count is 1, and "B" passes
    // once it is 0.
    rw_.protectedNonVolatileWriterCount = 1;
    EXPECT_EQ(copy(1, &reason), 1); // unchanged partition
    setPartition("B");
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    reason = 0;
    EXPECT_EQ(copy(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    EXPECT_TRUE(log.contains("PartitionQosPolicy while there are non-volatile writers that "
                             "protect read access"))
        << log.all("\n");
    rw_.protectedNonVolatileWriterCount = 0;
    EXPECT_EQ(copy(1, &reason), 1);
}

TEST_F(PsServiceGroupRecords, SubscriberKeepsItsFixedWord) {
    // A local record, so rw_ keeps its unset partition index and TearDown has nothing to remove.
    PRESPsServiceReaderGroupRW rw{};
    rw.partition.index = 0xFFFFFFFFu;
    PRESPsReaderGroupProperty p{};
    p.subscriberFixedWord = 1;
    p.subscriberAutoEnable = 1;
    int reason = 0;
    ASSERT_EQ(PRESPsServiceReaderGroupRW_copyFromProperty(&reason, &rw, service_, &p, 0, worker_),
              1);
    // Going from 1 to 0 is refused just as for the publisher, which shows zero is not taken as
    // "not given".
    p.subscriberFixedWord = 0;
    EXPECT_EQ(PRESPsServiceReaderGroupRW_copyFromProperty(&reason, &rw, service_, &p, 1, worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    // The zeroed property has an empty partition list, so no partition was registered and this
    // record needs no release.
    EXPECT_EQ(rw.partition.index, 0xFFFFFFFFu); // the empty list names no record
}

} // namespace

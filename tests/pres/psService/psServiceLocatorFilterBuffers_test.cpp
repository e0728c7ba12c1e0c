// The pooled buffers of a writer's locator filters.
#include <gtest/gtest.h>

#include <cstring>

#include "pres/pres_participantUtility.h"
#include "psServiceFixture.h"
#include "reda/reda_fastBuffer.h"

namespace {

using PsLocatorFilterBuffers = pstest::PsServiceFixture;

// The three pools go through much the same round: take a buffer for the configured maximum, check
// the reported counts, fill it to its last byte, give it back and check that the fields are
// cleared. The fills test the block's real size, since a block smaller than its reported maximum
// would be overrun.
TEST_F(PsLocatorFilterBuffers, OneBufferEachAndNothingPastIt) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    const int32_t maximum = service_->resources.locatorFilterMaxCount;
    REDAFastBufferPool *propertyPool =
        service_->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY];
    PRESLocatorFilterQosProperty property{};
    ASSERT_EQ(
        PRESPsService_getBufferForSequenceLocatorFilterProperty(&property, propertyPool, maximum),
        1);
    EXPECT_EQ(property.maximum, static_cast<uint32_t>(maximum));
    EXPECT_EQ(property.length, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(property.filters) % alignof(PRESLocatorFilter), 0u);
    // Every element and every expression byte lies inside the buffer.
    std::memset(property.filters, 0x11, sizeof(PRESLocatorFilter) * property.maximum);
    // The expressions of one property share a single block of characters, so the bound is the
    // product: 4 filters of 256 characters would need at least 1024. More is accepted.
    ASSERT_GE(
        property.expressionSpaceMaximum,
        static_cast<uint32_t>(maximum * service_->resources.locatorFilterExpressionMaxLength));
    std::memset(property.expressionSpace, 0x22, property.expressionSpaceMaximum);
    PRESLocatorFilterQosProperty second{};
    // The fills have to come before this call, because it resets the pointer and both maxima in
    // the property.
    PRESPsService_returnBufferFromSequenceLocatorFilterProperty(&property, propertyPool);
    EXPECT_EQ(property.filters, nullptr);
    EXPECT_EQ(property.maximum, 0u);
    EXPECT_EQ(property.expressionSpaceMaximum, 0u);
    // A request above the block's capacity is refused with 0. The normal request that follows uses
    // the same struct and pool, so it also shows that the refusal left both usable.
    EXPECT_EQ(PRESPsService_getBufferForSequenceLocatorFilterProperty(&second, propertyPool,
                                                                      maximum * 100),
              0); // more filters than a buffer holds
    ASSERT_EQ(
        PRESPsService_getBufferForSequenceLocatorFilterProperty(&second, propertyPool, maximum), 1);
    PRESPsService_returnBufferFromSequenceLocatorFilterProperty(&second, propertyPool);

    REDAFastBufferPool *policyPool =
        service_->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY];
    PRESSequenceLocatorFilterPolicy policy{};
    ASSERT_EQ(PRESPsService_getBufferForSequenceLocatorFilterPolicy(&policy, policyPool, maximum),
              1);
    EXPECT_EQ(policy.maximum, static_cast<uint32_t>(maximum));
    // One entry per filter, so the fill covers exactly the maximum the call reported.
    std::memset(policy.entries, 0x33, sizeof(PRESLocatorFilterPolicyEntry) * policy.maximum);
    PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(&policy, policyPool);
    EXPECT_EQ(policy.entries, nullptr);
    EXPECT_EQ(policy.maximum, 0u);

    REDAFastBufferPool *matchPool =
        service_->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS];
    PRESLocatorFilterMatchStatusSeq match{};
    ASSERT_EQ(
        PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(&match, matchPool, maximum), 1);
    EXPECT_EQ(match.length, 0u);
    // A status is one 32-bit integer per filter, and the length is still 0 here: taking a buffer
    // gives room, not elements.
    std::memset(match.statuses, 0x44, sizeof(int32_t) * match.maximum);
    PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(&match, matchPool);
    EXPECT_EQ(match.statuses, nullptr);
    // The return above emptied the struct, so this refusal for a null pool has no buffer that
    // could be lost.
    EXPECT_EQ(PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(&match, nullptr, 1), 0);
}

TEST_F(PsLocatorFilterBuffers, EndpointGroupsTakeTheirStringsAfterTheEntries) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    const int32_t count = service_->resources.endpointGroupMaxCount;
    const int32_t text = service_->resources.endpointGroupRoleNameMaxLength;
    REDAFastBufferPool *pool = service_->pools[PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP];
    PRESSequenceEndpointGroup groups{};
    ASSERT_EQ(PRESParticipant_getBufferForSequenceEndpointGroup(count, text, &groups, pool), 1);
    EXPECT_EQ(groups.maximum, static_cast<uint32_t>(count));
    EXPECT_EQ(groups.length, 0u);
    // The text size is a total for the names of all groups together, not a size per group.
    EXPECT_EQ(groups.stringMaximum, static_cast<uint32_t>(text));
    // One block holds both parts. The characters start one past the last entry, so a wrong entry
    // count would make names and entries overlap.
    EXPECT_EQ(groups.stringBuffer, reinterpret_cast<char *>(groups.buffer + count));
    std::memset(groups.buffer, 0, sizeof(PRESEndpointGroup) * groups.maximum);
    std::memset(groups.stringBuffer, 'r', groups.stringMaximum);
    PRESParticipant_returnBufferFromSequenceEndpointGroup(&groups, pool);
    EXPECT_EQ(groups.buffer, nullptr);
    EXPECT_EQ(groups.stringBuffer, nullptr);
    // More than a buffer holds, or no pool: nothing is taken.
    EXPECT_EQ(
        PRESParticipant_getBufferForSequenceEndpointGroup(count, text * (count + 2), &groups, pool),
        0);
    EXPECT_EQ(PRESParticipant_getBufferForSequenceEndpointGroup(1, 1, &groups, nullptr), 0);
    // The struct was cleared by the return, so a pointer stored by either refused call would show
    // here.
    EXPECT_EQ(groups.buffer, nullptr);
}

} // namespace

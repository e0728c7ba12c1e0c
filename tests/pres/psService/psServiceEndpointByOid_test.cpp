// The service's questions about a local endpoint named by its object id:
// its matched endpoint count and whether a reader has an instance
// registered.
#include <gtest/gtest.h>

#include "pres/pres_psService.h"
#include "psReaderFixture.h"

namespace {

class PsEndpointByOid : public pstest::PsReaderFixture {};

TEST_F(PsEndpointByOid, MatchedCountOfTheReaderFoundOrMinusOne) {
    PRESLocalEndpoint *keyedReader = reader(0x107);
    PRESLocalEndpoint *unkeyedReader = reader(0x204);
    area(keyedReader)->status.subscriptionMatched.currentCount = 3;
    area(unkeyedReader)->status.subscriptionMatched.currentCount = 1;
    struct Case {
        uint32_t objectId;
        int32_t count;
    };
    // An absent reader, a writer id and a group id have no count.
    const Case cases[] = {{0x107, 3}, {0x204, 1}, {0x307, -1}, {0x102, -1}, {0x109, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(PRESPsService_getMatchedEndpointCountByOid(service_, c.objectId, worker_),
                  c.count)
            << std::hex << c.objectId;
    }
}

TEST_F(PsEndpointByOid, InstanceRegisteredToTheKeyedReaderFound) {
    PRESLocalEndpoint *keyedReader = reader(0x107);
    PRESLocalEndpoint *unkeyedReader = reader(0x204);
    ASSERT_EQ(add(keyedReader, 7, 70), 1);
    ASSERT_EQ(add(unkeyedReader, 7, 70), 1);
    const PRESInstanceHandle seven = instance(7);
    const PRESInstanceHandle eight = instance(8);
    ASSERT_EQ(PRESPsReader_isInstanceRegistered(handle(keyedReader), &seven, worker_), 1);
    struct Case {
        const PRESInstanceHandle *handle;
        uint32_t objectId;
        int registered;
    };
    const Case cases[] = {{&seven, 0x107, 1},
                          {&eight, 0x107, 0},
                          {&seven, 0x204, 0},
                          {&seven, 0x307, 0},
                          {&seven, 0x102, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(
            PRESPsService_isInstanceRegisteredToReader(service_, c.handle, c.objectId, worker_),
            c.registered)
            << std::hex << c.objectId;
    }
}

} // namespace

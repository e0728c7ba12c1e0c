// A local writer's matched count, as the outer layer reads it, against the
// writer's ALIVE and compatible matches in the writer-matching table while
// remote readers are linked and removed.
#include <gtest/gtest.h>

#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psServiceLink.h"
#include "psLinkFixture.h"

namespace {

class MatchedCount : public linktest::LinkFixture {
  protected:
    int aliveMatches(const PRESLocalEndpoint *writer) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0],
                                                    "pres writer matching remote reader", worker_);
        int n = 0;
        if (!cursor) {
            return -1;
        }
        REDACursor_gotoTopFnc(cursor.get());
        while (cursor.gotoNext()) {
            const auto *key = cursor.key<PRESPsServiceMatchingKey>();
            const auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
            if (key != nullptr && rw != nullptr &&
                key->localObjectId == writer->head.entity.guid.objectId &&
                rw->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE && rw->isCompatible) {
                ++n;
            }
            cursor.finishModify();
        }
        return n;
    }
};

TEST_F(MatchedCount, FollowsTheWritersAliveMatches) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    PRESLocalEndpoint *other = addWriter(0x202, 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(other, nullptr);
    std::vector<MIGRtpsGuid> readers;
    for (uint32_t oid : {0x107u, 0x207u, 0x307u}) {
        readers.push_back(addRemoteReader(oid));
        ASSERT_EQ(link(writer, readers.back()), 1);
    }
    ASSERT_EQ(link(other, readers[0]), 1);
    EXPECT_EQ(aliveMatches(writer), 3);
    EXPECT_EQ(PRESPsReaderWriter_getMatchedEndpointCount(writer, worker_), aliveMatches(writer));
    EXPECT_EQ(PRESPsReaderWriter_getMatchedEndpointCount(other, worker_), 1);
    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &readers[1], worker_), 1);
    EXPECT_EQ(aliveMatches(writer), 2);
    EXPECT_EQ(PRESPsReaderWriter_getMatchedEndpointCount(writer, worker_), aliveMatches(writer));
    EXPECT_EQ(PRESPsReaderWriter_getMatchedEndpointCount(other, worker_), 1);
}

} // namespace

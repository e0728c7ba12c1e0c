// The service's table of received topic queries: assert with its own copy of
// the selection, a GUID received twice, the limit, removal of a known and an
// unknown query, lookup leaving the record open only when found, the
// iterator, and the areas' order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pres/pres_psRemoteTopicQuery.h"
#include "psServiceFixture.h"
#include "reda/reda_cursor.h"
#include "reda/reda_string.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class PsServiceRemoteTopicQuery : public pstest::PsServiceFixture {
  protected:
    void start(int32_t limit) {
        serviceProperty_.resources.remoteTopicQueryAllocation.maximumCount = limit;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
    }
    static MIGRtpsGuid guid(uint32_t object) { return MIGRtpsGuid{0x0a000001, 2, 3, object}; }
    int add(uint32_t object, const char *expression, int32_t *reason = nullptr, int64_t sync = 0) {
        PRESTopicQuerySelection s;
        PRESTopicQuerySelection_initialize(&s);
        std::string text = expression;
        s.filterExpression = text.data();
        s.kind = PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS;
        const MIGRtpsGuid tq = guid(object);
        const MIGRtpsGuid reader{0x0b000001, 2, 3, 0x107};
        PRESInstanceHandle handle{};
        handle.keyHash[0] = static_cast<unsigned char>(object);
        handle.length = 16;
        handle.kind = 1;
        REDAWeakReference record{};
        int32_t ignored = 0;
        return PRESPsService_assertRemoteTopicQuery(service_, reason != nullptr ? reason : &ignored,
                                                    &record, &s, &tq, &reader, &handle, sync,
                                                    worker_);
    }
    bool noAreaEntered() const {
        return REDAInlineList_getFirst(&worker_->enteredAreas) == nullptr;
    }
};

TEST_F(PsServiceRemoteTopicQuery, AssertKeepsItsOwnCopyAndIgnoresASecondGuid) {
    start(-1);
    ASSERT_EQ(add(1, "x > 1", nullptr, 7), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        int32_t reason = -1;
        EXPECT_EQ(add(1, "y < 2", &reason), 1);
        EXPECT_EQ(reason, PRES_RETURN_OK);
        EXPECT_TRUE(log.contains("unexpected TopicQuery with already existing GUID received"));
    }
    PRESTopicQuerySelection s;
    MIGRtpsGuid reader{};
    REDACursor *cursor = nullptr;
    const MIGRtpsGuid tq = guid(1);
    ASSERT_EQ(PRESPsService_lookupRemoteTopicQuery(service_, &s, &reader, &cursor, &tq, worker_),
              1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(s.filterExpression, "x > 1") << "the first query stays";
    EXPECT_EQ(s.kind, PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS);
    EXPECT_EQ(reader.objectId, 0x107u);
    EXPECT_FALSE(noAreaEntered()) << "the record is left open";
    REDACursor_finish(cursor);
    EXPECT_TRUE(noAreaEntered());

    // The iterator visits the records with their areas.
    ASSERT_EQ(add(2, "z = 3"), 1);
    REDACursor *it = PRESPsService_getRemoteTopicQueryIterator(service_, worker_);
    ASSERT_NE(it, nullptr);
    int visited = 0;
    const PRESPsServiceRemoteTopicQueryKey *key = nullptr;
    const PRESPsServiceRemoteTopicQueryRO *ro = nullptr;
    while (PRESPsServiceRemoteTopicQueryIterator_next(it, &key, &ro, worker_)) {
        ++visited;
        PRESPsServiceRemoteTopicQueryRW *rw = nullptr;
        ASSERT_EQ(PRESPsServiceRemoteTopicQueryIterator_getQuery(it, &rw), 1);
        EXPECT_EQ(rw->dispatchState, 0);
        EXPECT_EQ(rw->synchronizationValue, key->topicQueryGuid.objectId == 1 ? 7 : 0);
        EXPECT_EQ(ro->requestHandle.keyHash[0], key->topicQueryGuid.objectId);
    }
    PRESPsServiceRemoteTopicQueryIterator_finish(it);
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(noAreaEntered());
}

TEST_F(PsServiceRemoteTopicQuery, TheLimitBoundsReceivedQueries) {
    start(2);
    ASSERT_EQ(add(1, "a"), 1);
    ASSERT_EQ(add(2, "b"), 1);
    LogCapture log(PRESLog_setBitmaps);
    int32_t reason = 0;
    EXPECT_EQ(add(3, "c", &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_OUT_OF_RESOURCES);
    EXPECT_TRUE(log.contains("pres remote topicQuery exceed maximum count 2")) << log.all("\n");
    // A removal makes room.
    int32_t removed = 0;
    const MIGRtpsGuid first = guid(1);
    ASSERT_EQ(PRESPsService_removeRemoteTopicQuery(service_, &removed, &first, worker_), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(add(3, "c"), 1);
}

TEST_F(PsServiceRemoteTopicQuery, NegativeLimitUnboundedUnknownRemovalAndLookup) {
    start(-1);
    for (uint32_t i = 1; i <= 12; ++i) {
        ASSERT_EQ(add(i, "q"), 1) << i;
    }
    const MIGRtpsGuid unknown = guid(99);
    {
        LogCapture log(PRESLog_setBitmaps);
        int32_t removed = -1;
        EXPECT_EQ(PRESPsService_removeRemoteTopicQuery(service_, &removed, &unknown, worker_), 1);
        EXPECT_EQ(removed, 0);
        EXPECT_TRUE(log.contains("[TopicQuery: a000001 2 3 63] TopicQuery does not exist."))
            << log.all("\n");
    }
    REDACursor *cursor = reinterpret_cast<REDACursor *>(&cursor);
    EXPECT_EQ(PRESPsService_lookupRemoteTopicQuery(service_, nullptr, nullptr, &cursor, &unknown,
                                                   worker_),
              0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_TRUE(noAreaEntered());
    // A removed query is gone for lookup.
    const MIGRtpsGuid known = guid(5);
    int32_t removed = 0;
    ASSERT_EQ(PRESPsService_removeRemoteTopicQuery(service_, &removed, &known, worker_), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(
        PRESPsService_lookupRemoteTopicQuery(service_, nullptr, nullptr, &cursor, &known, worker_),
        0);
}

TEST(PsServiceRemoteTopicQueryOrder, ReadOnlyAreasOrderByReaderKindLengthThenBytes) {
    PRESPsServiceRemoteTopicQueryRO a{};
    PRESPsServiceRemoteTopicQueryRO b{};
    EXPECT_EQ(PRESPsServiceRemoteTopicQueryRO_compare(&a, &b), 0);
    b.readerGuid.objectId = 0x80000000u; // unsigned words
    EXPECT_LT(PRESPsServiceRemoteTopicQueryRO_compare(&a, &b), 0);
    b = a;
    b.requestHandle.kind = -1; // signed kind
    EXPECT_GT(PRESPsServiceRemoteTopicQueryRO_compare(&a, &b), 0);
    b = a;
    a.requestHandle.keyHash[3] = 9; // beyond the length 0: equal
    EXPECT_EQ(PRESPsServiceRemoteTopicQueryRO_compare(&a, &b), 0);
    a.requestHandle.length = b.requestHandle.length = 4;
    EXPECT_GT(PRESPsServiceRemoteTopicQueryRO_compare(&a, &b), 0);
    // A length past the value (from the wire) reads no further.
    a.requestHandle.length = b.requestHandle.length = -1;
    EXPECT_GT(PRESPsServiceRemoteTopicQueryRO_compare(&a, &b), 0);
}

TEST(PsWriterInstanceStateSubexpression, OnlyTheExactFormsAreRecognised) {
    struct Case {
        const char *expression;
        const char *rest; // nullptr: not recognised
    };
    const Case cases[] = {
        {"@instance_state = alive", ""},
        {"  @instance_state = alive  ", ""},
        {"@instance_state = alive and x > 1", "x > 1"},
        {"@INSTANCE_STATE=ALIVE AND (x > 1)", "(x > 1)"},
        {"@instance_state = alive or x > 1", nullptr},
        {"@instance_state = alivex", nullptr},
        {"@instance_state = alive andy > 1", nullptr},
        {"@instance_state == alive", nullptr},
        {"@instance_states = alive", nullptr},
        {"@instance_state = not_alive", nullptr},
        {"x > 1 and @instance_state = alive", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression != nullptr ? c.expression : "NULL");
        const char *rest = PRESPsWriter_parseInstanceStateTqSubexpression(c.expression);
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr);
        } else {
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(REDAString_skipSpaces(rest), c.rest);
        }
    }
}

} // namespace

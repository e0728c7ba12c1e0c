// Unique object keys: the generator's initial values and the drawing of
// object ids by kind, step, wrap and ids in use.
#include <gtest/gtest.h>

#include <string>

#include "psServiceFixture.h"
#include "reda/reda_cursor.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using PsObjectKey = pstest::PsServiceFixture;

struct ObjectKeyPropertyList {
    explicit ObjectKeyPropertyList(const char *value)
        : entry{const_cast<char *>(name), const_cast<char *>(value), 0} {}
    const char *name = PRES_PROPERTY_INITIAL_AUTO_OBJECT_ID;
    PRESProperty entry;
    PRESSequenceProperty sequence{1, 1, &entry};
};

TEST(PsObjectKeyGenerator, InitialValues) {
    const struct {
        const char *value;
        int32_t initial;
    } cases[] = {{nullptr, 0x800000}, {"8388607", 0x800000},  {"16777216", 0x800000},
                 {"-5", 0x800000},    {"16777215", 0xFFFFFF}, {"9000000", 9000000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "no property list");
        ObjectKeyPropertyList list(c.value != nullptr ? c.value : "0");
        PRESUniqueObjectKeyGenerator g{};
        ASSERT_EQ(PRESUniqueObjectKeyGenerator_initialize(&g, c.value != nullptr ? &list.sequence
                                                                                 : nullptr),
                  1);
        EXPECT_EQ(g.initialObjectId, c.initial);
        for (int slot = 0; slot < PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT; ++slot) {
            const bool group = slot >= 18;
            EXPECT_EQ(PRESUniqueObjectKeyGenerator_indexIsGroup(slot), group ? 1 : 0);
            EXPECT_EQ(g.nextObjectId[slot], group ? 1u : static_cast<uint32_t>(c.initial));
            EXPECT_EQ(g.hasWrapped[slot], 0);
        }
    }
}

TEST(PsObjectKeyGenerator, NonNumericValueFails) {
    ObjectKeyPropertyList list("many");
    PRESUniqueObjectKeyGenerator g{};
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESUniqueObjectKeyGenerator_initialize(&g, &list.sequence), 0);
    EXPECT_EQ(log.count("!get dds.participant.initial_auto_object_id"), 1) << log.all();
}

TEST_F(PsObjectKey, NonNumericInitialIdFailsCreation) {
    PRESProperty entry{const_cast<char *>(PRES_PROPERTY_INITIAL_AUTO_OBJECT_ID),
                       const_cast<char *>("x1"), 0};
    property_.parameter.propertyQosPolicy.properties = {1, 1, &entry};
    ASSERT_NE(participant(), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(newService(), nullptr);
    EXPECT_EQ(log.count("!init PRESUniqueObjectKeyGenerator"), 1) << log.all();
}

TEST_F(PsObjectKey, DrawsIdsByKind) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESUniqueObjectKeyGenerator &g = service_->objectKeyGenerator;
    const auto draw = [&](uint32_t kind, int32_t hint = 0) {
        return PRESPsService_getUniqueObjectId(service_, kind, hint, nullptr, &g, worker_);
    };
    // Endpoints from the initial value; writer kinds 0x02/0x03/0x42/0x43 by two.
    EXPECT_EQ(draw(0x02), 0x80000002u);
    EXPECT_EQ(draw(0x02), 0x80000202u);
    EXPECT_EQ(draw(0x43), 0x80000043u);
    EXPECT_EQ(draw(0x43), 0x80000243u);
    EXPECT_EQ(draw(0x04), 0x80000004u);
    EXPECT_EQ(draw(0x04), 0x80000104u);
    // A positive hint steps by hint + 1 (room for the writer's sessions).
    EXPECT_EQ(draw(0x03, 3), 0x80000003u);
    EXPECT_EQ(draw(0x03, 3), 0x80000403u);
    // Groups from 1.
    EXPECT_EQ(draw(0x08), 0x00000108u);
    EXPECT_EQ(draw(0x08), 0x00000208u);
    EXPECT_EQ(draw(0xC9), 0x000001C9u);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(draw(0x05), 0u);
    EXPECT_EQ(log.count("!objectSuffix"), 1) << log.all();
}

TEST_F(PsObjectKey, WrapsAndSkipsIdsInUse) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESUniqueObjectKeyGenerator &g = service_->objectKeyGenerator;
    const int publisherSlot = PRESUniqueObjectKeyGenerator_slotOfKind(0x08);
    const int readerSlot = PRESUniqueObjectKeyGenerator_slotOfKind(0x04);
    // Group counters wrap after 0xFFFF to 1, endpoint counters after
    // 0xFFFFFF to the initial value.
    const MIGRtpsGuidPrefix prefix{1, 2, 3};
    g.nextObjectId[publisherSlot] = 0xFFFF;
    EXPECT_EQ(PRESPsService_getUniqueObjectId(service_, 0x08, 0, &prefix, &g, worker_),
              0x00FFFF08u);
    EXPECT_EQ(g.hasWrapped[publisherSlot], 1);
    // Publisher 1 exists: the first candidate after the wrap is skipped.
    addGroup(true, 0x108);
    EXPECT_EQ(PRESPsService_getUniqueObjectId(service_, 0x08, 0, &prefix, &g, worker_),
              0x00000208u);
    EXPECT_EQ(g.hasWrapped[publisherSlot], 1);
    g.nextObjectId[readerSlot] = 0xFFFFFF;
    EXPECT_EQ(PRESPsService_getUniqueObjectId(service_, 0x04, 0, &prefix, &g, worker_),
              0xFFFFFF04u);
    EXPECT_EQ(PRESPsService_getUniqueObjectId(service_, 0x04, 0, &prefix, &g, worker_),
              0x80000004u);
    EXPECT_EQ(g.hasWrapped[readerSlot], 1);
    clearGroups();
}

TEST_F(PsObjectKey, NoFreeIdGivesZero) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESUniqueObjectKeyGenerator &g = service_->objectKeyGenerator;
    const int slot = PRESUniqueObjectKeyGenerator_slotOfKind(0x09);
    // The whole range is one id: a wrapped counter whose only candidate
    // is in use comes back to it.
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.readerGroup[0],
                                                            &cursor, nullptr, worker_));
    ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
    for (uint32_t counter = 1; counter <= 0xFFFF; ++counter) {
        const PRESPsServiceGroupKey key{(counter << 8) | 0x09};
        int exists = 0;
        ASSERT_TRUE(REDACursor_assertRecord(cursor, nullptr, &exists, nullptr, &key, nullptr));
    }
    REDACursor_finish(cursor);
    g.hasWrapped[slot] = 1;
    const MIGRtpsGuidPrefix prefix{1, 2, 3};
    EXPECT_EQ(PRESPsService_getUniqueObjectId(service_, 0x09, 0, &prefix, &g, worker_), 0u);
    clearGroups();
}

} // namespace

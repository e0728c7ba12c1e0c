// The attribute sequence of writer history plugins and the order of history
// samples.
#include <gtest/gtest.h>

#include <string>

#include "log/log_mask.h"
#include "reda/reda_sequenceNumber.h"
#include "support/logCapture.h"
#include "writer_history/writer_history_plugin.h"

namespace {

// Frees the sequence at the end of the test. Pass it by reference or pointer: a copy would
// finalize the same elements a second time.
struct Seq {
    PAVO_WriterHistory_AttributeSeq seq = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    ~Seq() { PAVO_WriterHistory_AttributeSeq_finalize(&seq); }
};

// Reduces a comparison result to -1, 0 or 1, so the table does not depend on its magnitude.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(AttributeSeq, NamesMatchIgnoringCaseAndAssertChangesTheElement) {
    Seq s;
    ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, "dsn", "one"), 1);
    // The third argument differs only in case, so the value is replaced while the stored name
    // keeps its first spelling, "dsn".
    ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, "DSN", "two"), 1);
    EXPECT_EQ(s.seq.length, 1u);
    EXPECT_STREQ(PAVO_WriterHistory_AttributeSeq_get_attribute_value(&s.seq, "Dsn"), "two");
    EXPECT_STREQ(s.seq.elements[0].name, "dsn");
    EXPECT_EQ(PAVO_WriterHistory_AttributeSeq_get_attribute(&s.seq, "other"), nullptr);
}

TEST(AttributeSeq, CopyingAssertTurnsAReferenceIntoAnOwnedElement) {
    std::string name = "in_memory_state", value = "1", newValue = "0";
    Seq s;
    ASSERT_EQ(
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 0, name.c_str(), value.c_str()),
        1);
    // Stays usable over the next two asserts because they match this element and add none. Adding
    // "timeout" below needs more room and may move the array, so e is not used after that.
    PAVO_WriterHistory_Attribute *e = &s.seq.elements[0];
    EXPECT_EQ(e->owned, 0);
    // Compares pointers, not text: without copying, the element refers to the caller's string.
    EXPECT_EQ(e->name, name.c_str());
    ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, "IN_MEMORY_STATE",
                                                               newValue.c_str()),
              1);
    EXPECT_EQ(e->owned, 1);
    // The name is copied along with the value, although only the value changed, and in its old
    // spelling.
    EXPECT_NE(e->name, name.c_str());
    EXPECT_NE(e->value, newValue.c_str());
    EXPECT_STREQ(e->name, "in_memory_state");
    EXPECT_STREQ(e->value, "0");
    // An owned element asserted without copying keeps its own copy.
    std::string third = "2";
    ASSERT_EQ(
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 0, name.c_str(), third.c_str()),
        1);
    EXPECT_EQ(e->owned, 1);
    EXPECT_NE(e->value, third.c_str());
    EXPECT_STREQ(e->value, "2");
    // A reference stays a reference; finalize frees only the copies.
    std::string refName = "timeout", refValue = "5";
    ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 0, refName.c_str(),
                                                               refValue.c_str()),
              1);
    // The destructor of Seq finalizes once more, so finalize must also accept the emptied
    // sequence.
    PAVO_WriterHistory_AttributeSeq_finalize(&s.seq);
    EXPECT_EQ(s.seq.length, 0u);
    EXPECT_EQ(s.seq.maximum, 0u);
    EXPECT_EQ(s.seq.elements, nullptr);
    EXPECT_EQ(refName, "timeout");
    EXPECT_EQ(refValue, "5");
    EXPECT_EQ(name, "in_memory_state");
}

TEST(AttributeSeq, GrowsOneTwoFourEight) {
    Seq s;
    const char *names[] = {"a", "b", "c", "d", "e", "f"};
    // Room doubles only when it is full: the fourth name still fits into 4, the fifth raises the
    // maximum to 8.
    const uint32_t maxima[] = {1, 2, 4, 4, 8, 8};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, names[i], "v"), 1);
        EXPECT_EQ(s.seq.maximum, maxima[i]) << i;
        EXPECT_EQ(s.seq.length, static_cast<uint32_t>(i + 1));
    }
    // With six elements in use, index 7 lies in the spare room.
    EXPECT_EQ(s.seq.elements[7].name, nullptr); // added room is zeroed
}

TEST(AttributeSeq, ANullValueForAnOwnedElementFailsAndLeavesItNull) {
    // Must exist before the failing call to see its message.
    pavo::test::LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    Seq s;
    ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, "password", "secret"), 1);
    EXPECT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, "password", nullptr), 0);
    // The old value is already gone when the call fails, so a failed assert does not leave the
    // element unchanged.
    EXPECT_EQ(s.seq.elements[0].value, nullptr);
    EXPECT_TRUE(log.contains("attributes's value"));
    // The message must not reveal the value that was stored before.
    EXPECT_FALSE(log.contains("secret"));
}

// The length decides first: two elements rank above one, although "a" sorts before "x". At equal
// length the names and then the values are tested, each with the other part equal.
TEST(AttributeSeq, CompareTable) {
    auto make = [](Seq &s, std::initializer_list<std::pair<const char *, const char *>> items) {
        for (const auto &[n, v] : items) {
            PAVO_WriterHistory_AttributeSeq_assert_attribute(&s.seq, 1, n, v);
        }
    };
    Seq empty1, empty2, one1, one2, oneName, two;
    make(one1, {{"x", "1"}});
    make(one2, {{"x", "2"}});
    make(oneName, {{"y", "1"}});
    make(two, {{"a", "1"}, {"b", "1"}});
    const struct {
        Seq *a, *b;
        int sign;
    } cases[] = {
        {&empty1, &empty2, 0}, {&one1, &one1, 0}, {&one1, &one2, -1}, {&one2, &one1, 1},
        {&one1, &oneName, -1}, {&two, &one2, 1},  {&one2, &two, -1},  {&empty1, &one1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(PAVO_WriterHistory_AttributeSeq_compare(&c.a->seq, &c.b->seq)), c.sign);
    }
}

// The high word is signed, so {-1, 5} sorts before {0, 0}. The low word is unsigned: read as
// signed, 0x80000000 would be negative and sort before 1.
TEST(WriterHistorySample, OrdersHighSignedThenLowUnsigned) {
    const struct {
        REDASequenceNumber a, b;
        int result;
    } cases[] = {
        {{0, 0xFFFFFFFFu}, {1, 0}, -1}, {{-1, 5}, {0, 0}, -1},
        {{1, 0}, {0, 0xFFFFFFFFu}, 1},  {{2, 7}, {2, 7}, 0},
        {{0, 0x80000000u}, {0, 1}, 1},
    };
    for (const auto &c : cases) {
        // Compared without sign(), so the function must return exactly -1, 0 or 1.
        EXPECT_EQ(WriterHistorySample_compare(&c.a, &c.b), c.result);
    }
}

} // namespace

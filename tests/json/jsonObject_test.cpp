// JSON handles: parsing, the getters, children, equality, ownership, and the
// list writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "json.h"
#include "log/log_mask.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"
#include "json/json_object.h"

namespace {

using pavo::test::LogCapture;

// Owns the handle of one parsed text and deletes it at the end of the scope; copying is disabled
// because two owners would delete the same tree. The handle is null for a refused text, so tests
// check it before use.
struct Parsed {
    explicit Parsed(const char *text) : handle(MOXJSONParser_parse_ex(text, std::strlen(text))) {}
    ~Parsed() { MOXJSONObject_delete(handle); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    MOXJSONObject *handle;
};

TEST(JsonObject, ObjectMembersKindsAndNames) {
    Parsed p(R"({"a":1,"b":[true,null]})");
    ASSERT_NE(nullptr, p.handle);
    EXPECT_EQ(MOX_JSON_KIND_OBJECT, MOXJSONObject_getKind(p.handle));
    EXPECT_EQ(2, MOXJSONObject_getChildCount(p.handle));
    // Child handles live on the stack and refer to values inside the parsed tree. They are not
    // deleted, and they are good for as long as p is.
    MOXJSONObject b{};
    ASSERT_EQ(1, MOXJSONObject_getChildAt(p.handle, &b, 1));
    EXPECT_EQ(MOX_JSON_KIND_ARRAY, MOXJSONObject_getKind(&b));
    MOXJSONObject e{};
    ASSERT_EQ(1, MOXJSONObject_getChildAt(&b, &e, 0));
    EXPECT_EQ(MOX_JSON_KIND_BOOLEAN, MOXJSONObject_getKind(&e));
    int32_t flag = 0;
    EXPECT_EQ(1, MOXJSONObject_getBoolValue(&e, &flag));
    EXPECT_NE(0, flag);
    ASSERT_EQ(1, MOXJSONObject_getChildAt(&b, &e, 1));
    EXPECT_EQ(MOX_JSON_KIND_NULL, MOXJSONObject_getKind(&e));
    MOXJSONObject byName{};
    ASSERT_EQ(1, MOXJSONObject_getChildByName(p.handle, &byName, "b"));
    // Lookup by index and by name must lead to the very same value, not to an equal copy.
    EXPECT_EQ(b.value, byName.value);
    EXPECT_EQ(0, MOXJSONObject_getChildByName(p.handle, &byName, "c"));
    // byName still held the value of "b" from the successful lookup, so null here shows that a
    // failed lookup clears the handle.
    EXPECT_EQ(nullptr, byName.value);
    EXPECT_STREQ("a", MOXJSONObject_getChildName(p.handle, 0));
    // Index 2 equals the member count and is the first one outside; it and a negative index both
    // give null.
    EXPECT_EQ(nullptr, MOXJSONObject_getChildName(p.handle, 2));
    EXPECT_EQ(nullptr, MOXJSONObject_getChildName(p.handle, -1));
    MOXJSONObject a{};
    ASSERT_EQ(1, MOXJSONObject_getChildByName(p.handle, &a, "a"));
    int64_t n = 0;
    EXPECT_EQ(1, MOXJSONObject_getIntValueI(&a, &n));
    EXPECT_EQ(1, n);
    EXPECT_EQ(1, MOXJSONObject_getIntValue(&a));
}

TEST(JsonObject, ARefusedTextLogsItsLineAndColumn) {
    LogCapture log(MOXJSONLog_setBitmaps);
    const char text[] = "{\n  \"a\" 1}";
    EXPECT_EQ(nullptr, MOXJSONParser_parse_ex(text, sizeof text - 1));
    // On the second line the 1 stands where a colon is due, with six characters before it; the
    // logged place is 2:6.
    EXPECT_EQ(1, log.count("!parse 'json' (reason=2:6: ")) << log.all();
    // Starts as a non-null value so that the null afterwards can come from nowhere but the failed
    // parse.
    void *root = reinterpret_cast<void *>(1);
    EXPECT_EQ(0, MOXJSONParser_parse_w_params(nullptr, &root, text, sizeof text - 1));
    EXPECT_EQ(nullptr, root);
}

TEST(JsonObject, ChildrenOutsideTheValueAreNone) {
    Parsed p("[1,2]");
    MOXJSONObject one{};
    ASSERT_EQ(1, MOXJSONObject_getChildAt(p.handle, &one, 0));
    // The handle points at itself, a value no lookup would give, so the check for null proves that
    // it was cleared. It is set the same way again before the next failing call.
    MOXJSONObject child{&child};
    EXPECT_EQ(0, MOXJSONObject_getChildAt(&one, &child, 0)); // a number has no children
    EXPECT_EQ(nullptr, child.value);
    child.value = &child;
    EXPECT_EQ(0, MOXJSONObject_getChildAt(p.handle, &child, 2)); // at the count
    EXPECT_EQ(nullptr, child.value);
    EXPECT_EQ(0, MOXJSONObject_getChildAt(p.handle, &child, -1));
    EXPECT_EQ(0, MOXJSONObject_getChildCount(&one));
    EXPECT_EQ(0, MOXJSONObject_getChildByName(p.handle, &child, "x")); // arrays have no names
}

TEST(JsonObject, StringValueIsCutAtTheMaximum) {
    Parsed p(R"(["abcdef", 5])");
    MOXJSONObject s{};
    MOXJSONObject_getChildAt(p.handle, &s, 0);
    // The maximum counts characters without the terminator, so a maximum of 3 needs four bytes. A
    // cut string still returns 1; the caller cannot tell from the result that "def" was lost.
    char buffer[4];
    EXPECT_EQ(1, MOXJSONObject_getStringValue(&s, buffer, 3));
    EXPECT_STREQ("abc", buffer);
    EXPECT_STREQ("abcdef", MOXJSONObject_getStringValueEx(&s));
    MOXJSONObject number{};
    MOXJSONObject_getChildAt(p.handle, &number, 1);
    LogCapture log(MOXJSONLog_setBitmaps);
    EXPECT_EQ(0, MOXJSONObject_getStringValue(&number, buffer, 3));
    EXPECT_EQ(nullptr, MOXJSONObject_getStringValueEx(&number));
    // Both getters fail on the number, yet exactly one line with this text may be logged.
    EXPECT_EQ(1, log.count("get string value")) << log.all();
}

// The rows fix the less obvious rules: members in another order are unequal, an integer differs
// from a double of the same value, 0.0 equals -0.0, and strings are compared beyond an embedded
// null character.
TEST(JsonObject, EqualityIsStructuralAndSymmetric) {
    const struct {
        const char *a;
        const char *b;
        int equal;
    } cases[] = {
        {R"({"a":1})", R"({"b":1})", 0},
        {R"({"a":1})", R"({"a":1,"c":2})", 0},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", 0},
        {R"({"a":[1,{"x":null}]})", R"({"a":[1,{"x":null}]})", 1},
        {"[1]", "[1,2]", 0},
        {"1", "1.0", 0},
        {"0.0", "-0.0", 1},
        {R"("a\u0000b")", R"("a\u0000c")", 0},
        {"true", "true", 1},
        {"true", "false", 0},
        {"null", "null", 1},
        {"[[[]]]", "[[[]]]", 1},
        {"[[[]]]", "[[[1]]]", 0},
    };
    for (const auto &k : cases) {
        Parsed a(k.a);
        Parsed b(k.b);
        ASSERT_NE(nullptr, a.handle) << k.a;
        ASSERT_NE(nullptr, b.handle) << k.b;
        EXPECT_EQ(k.equal, MOXJSONObject_equals(a.handle, b.handle)) << k.a << " " << k.b;
        // Compared in both directions, since a text that is the beginning of the other, such as
        // [1] and [1,2], could pass in one direction alone.
        EXPECT_EQ(k.equal, MOXJSONObject_equals(b.handle, a.handle)) << k.b << " " << k.a;
    }
    // JSON text has no NaN, so the value is built by hand on the stack and its handle must not be
    // deleted. Comparing it with itself shows that identity is no shortcut to equality.
    json_value nan1{};
    nan1.type = json_double;
    nan1.u.dbl = std::nan("");
    MOXJSONObject n{&nan1};
    EXPECT_EQ(0, MOXJSONObject_equals(&n, &n));
    EXPECT_EQ(0, MOXJSONObject_equals(&n, nullptr));
}

TEST(JsonObject, DeepNestingIsComparedWithoutRecursion) {
    // At 100000 levels, one stack frame per level could exhaust the stack. The destructors of a
    // and b also have to release trees of this depth.
    std::string text(100000, '[');
    text.append(100000, ']');
    Parsed a(text.c_str());
    Parsed b(text.c_str());
    ASSERT_NE(nullptr, a.handle);
    EXPECT_EQ(1, MOXJSONObject_equals(a.handle, b.handle));
}

TEST(JsonObject, OnlyARootHandleOwnsItsTree) {
    // The number of live heap blocks is the measure of ownership: it must return to this value
    // after each half of the test. The inner scope makes p release its tree before the first
    // comparison.
    const int64_t before = pavo::test::liveBlocks();
    {
        Parsed p(R"({"a":[1,2,{"b":"c"}]})");
        MOXJSONObject child{};
        ASSERT_EQ(1, MOXJSONObject_getChildAt(p.handle, &child, 0));
        MOXJSONObject_finalize(&child); // an inner value: nothing freed
        MOXJSONObject again{};
        // The array is fetched and counted again to show that finalizing the child's handle left
        // the tree whole.
        ASSERT_EQ(1, MOXJSONObject_getChildAt(p.handle, &again, 0));
        EXPECT_EQ(3, MOXJSONObject_getChildCount(&again));
        MOXJSONObject *none = MOXJSONObject_new();
        ASSERT_NE(nullptr, none);
        EXPECT_EQ(MOX_JSON_KIND_NONE, MOXJSONObject_getKind(none));
        MOXJSONObject_delete(none);
    }
    EXPECT_EQ(before, pavo::test::liveBlocks());

    MOXJSONParser *parser = MOXJSONParser_new();
    ASSERT_NE(nullptr, parser);
    void *root = nullptr;
    ASSERT_EQ(1, MOXJSONParser_parse_w_params(parser, &root, "[1]", 3));
    // A bare root has no handle yet. Wrapping it hands the tree over, so deleting the handle
    // releases both, as the block count at the end confirms.
    MOXJSONObject *handle = MOXJSONObject_newI(root);
    MOXJSONObject_delete(handle);
    MOXJSONObject *parsed = MOXJSONParser_parse(parser, "{}", 2);
    MOXJSONObject_delete(parsed);
    MOXJSONParser_delete(parser);
    EXPECT_EQ(before, pavo::test::liveBlocks());
}

TEST(JsonObject, ListWritersBuildAListOfOneMemberObjects) {
    char buffer[64];
    char *at = buffer;
    int room = sizeof buffer;
    // The writers return the characters written without the terminator, so the next piece starts
    // on the terminator and overwrites it. The four pieces take 1, 9, 11 and 1 characters, which
    // leaves 42 of 64.
    const auto step = [&](int n) {
        ASSERT_GE(n, 0);
        at += n;
        room -= n;
    };
    step(MOXJSONObject_openJsonList(at, room));
    step(MOXJSONObject_addJsonElementToStr(at, room, "a", "x", 0));
    // The last argument puts a comma in front, so it is 0 for the first element and 1 afterwards.
    // A null value is written as the bare word null.
    step(MOXJSONObject_addJsonElementToStr(at, room, "b", nullptr, 1));
    step(MOXJSONObject_closeJsonList(at, room));
    EXPECT_STREQ(R"([{"a":"x"},{"b":null}])", buffer);

    // Quotes, backslashes and control characters are escaped.
    EXPECT_EQ(21, MOXJSONObject_addJsonElementToStr(buffer, sizeof buffer, "q\"", "\\\n\x01", 1));
    EXPECT_STREQ(R"(,{"q\"":"\\\n\u0001"})", buffer);

    // An element that does not fit is cut to size - 1 characters.
    char small[8];
    // Eight bytes hold seven characters and the terminator, so the text stops right after the
    // quoted name. The result is -1, but the buffer is still a terminated string.
    EXPECT_EQ(-1, MOXJSONObject_addJsonElementToStr(small, sizeof small, "name", "value", 0));
    EXPECT_STREQ("{\"name\"", small);
    // One byte has room for the terminator but not for the bracket, and a size of 0 has room for
    // neither; both are failures.
    EXPECT_EQ(-1, MOXJSONObject_openJsonList(small, 1));
    EXPECT_EQ(-1, MOXJSONObject_closeJsonList(small, 0));
}

} // namespace

/*
 * Checks the XML save context, which formats text into a stream, into a fixed buffer or nowhere,
 * depending on whether file or buffer is set after MOXXMLSaveContext_initialize. Without a target
 * it just measures, and with a buffer it stores what fits, but length grows by the full size of
 * the text either way. Cut text is therefore no error and shows as a length beyond the buffer,
 * whereas a length that overflows 32 bits sets error and stops further output.
 */
#include "xml/xml_saveContext.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

namespace {
// Wraps the va_list form, so that these tests exercise freeform_v while others call freeform
// itself. The result is the number of characters produced.
int put(MOXXMLSaveContext *c, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = MOXXMLSaveContext_freeform_v(c, format, args);
    va_end(args);
    return n;
}

TEST(XMLSaveContext, InitializeClearsEveryField) {
    MOXXMLSaveContext c;
    // Nonzero filler in every field, so that a zero found later was written by initialize.
    memset(&c, 0xA5, sizeof(c));
    EXPECT_EQ(1, MOXXMLSaveContext_initialize(&c));
    EXPECT_EQ(nullptr, c.file);
    EXPECT_EQ(nullptr, c.buffer);
    EXPECT_EQ(0u, c.bufferSize);
    EXPECT_EQ(0u, c.length);
    EXPECT_EQ(0, c.depth);
    EXPECT_EQ(0u, c.error);
}

TEST(XMLSaveContext, MeasuresWithoutBuffer) {
    MOXXMLSaveContext c;
    MOXXMLSaveContext_initialize(&c);
    EXPECT_EQ(5, put(&c, "%s-%d", "ab", 42));
    EXPECT_EQ(5u, c.length);
    EXPECT_EQ(0u, c.error);
}

TEST(XMLSaveContext, BufferKeepsCountingPastItsEnd) {
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    MOXXMLSaveContext c;
    MOXXMLSaveContext_initialize(&c);
    c.buffer = buf;
    c.bufferSize = sizeof(buf);
    put(&c, "abcd");
    EXPECT_STREQ("abcd", buf);
    put(&c, "efghij"); // cut at the buffer's end, still counted
    EXPECT_EQ(10u, c.length);
    // Seven characters and the terminator fill the 8 bytes: "abcd" took four, so "efg" was kept
    // and "hij" only counted.
    EXPECT_STREQ("abcdefg", buf);
    put(&c, "kl");
    EXPECT_EQ(12u, c.length);
    EXPECT_STREQ("abcdefg", buf);
    EXPECT_EQ(0u, c.error);
}

TEST(XMLSaveContext, OverflowPinsLengthAndSetsError) {
    MOXXMLSaveContext c;
    MOXXMLSaveContext_initialize(&c);
    // Two more characters would make 0x100000000, one past what 32 bits hold, so length stays at
    // its maximum instead of wrapping to 0.
    c.length = 0xFFFFFFFEu;
    put(&c, "ab");
    EXPECT_EQ(0xFFFFFFFFu, c.length);
    EXPECT_EQ(1u, c.error);
    // Once error is set, a further write produces nothing and returns 0.
    EXPECT_EQ(0, put(&c, "more"));
    EXPECT_EQ(0xFFFFFFFFu, c.length);
}

TEST(XMLSaveContext, IndentWritesFourBlanksPerLevel) {
    struct Case {
        // A negative depth indents like depth 0.
        int32_t depth;
        uint32_t blanks;
    } const cases[] = {{-2, 0}, {0, 0}, {1, 4}, {3, 12}};
    for (const Case &k : cases) {
        char buf[64];
        // At depth 0 nothing may be written, and strlen below still needs a terminated string.
        buf[0] = '\0';
        MOXXMLSaveContext c;
        MOXXMLSaveContext_initialize(&c);
        c.buffer = buf;
        c.bufferSize = sizeof(buf);
        c.depth = k.depth;
        MOXXMLSaveContext_indent(&c);
        EXPECT_EQ(k.blanks, c.length) << k.depth;
        EXPECT_EQ(k.blanks, strlen(buf)) << k.depth;
        EXPECT_EQ(strspn(buf, " "), strlen(buf));
    }
}

TEST(XMLSaveContext, FreeformCountsWhatNoLongerFits) {
    MOXXMLSaveContext c;
    MOXXMLSaveContext_initialize(&c);
    EXPECT_EQ(5, MOXXMLSaveContext_freeform(&c, "%s", "abcde"));
    EXPECT_EQ(7, MOXXMLSaveContext_freeform(&c, "%d", 1234567));
    EXPECT_EQ(12u, c.length);
    EXPECT_EQ(0u, c.error);

    char buf[10];
    MOXXMLSaveContext_initialize(&c);
    c.buffer = buf;
    c.bufferSize = sizeof buf;
    // The result is the full 15 characters although just 9 and the terminator were stored, so a
    // caller sees the size it would have needed.
    EXPECT_EQ(15, MOXXMLSaveContext_freeform(&c, "%s", "0123456789abcde"));
    EXPECT_STREQ("012345678", buf);
    EXPECT_EQ(15u, c.length);
    EXPECT_EQ(3, MOXXMLSaveContext_freeform(&c, "xyz"));
    EXPECT_STREQ("012345678", buf);
    EXPECT_EQ(18u, c.length);

    // At length 9 a buffer of 10 has only the terminator's room left.
    memcpy(buf, "abcdefghi", 10);
    MOXXMLSaveContext_initialize(&c);
    c.buffer = buf;
    c.bufferSize = sizeof buf;
    c.length = 9;
    EXPECT_EQ(2, MOXXMLSaveContext_freeform(&c, "ZZ"));
    EXPECT_STREQ("abcdefghi", buf);
    EXPECT_EQ(11u, c.length);
    EXPECT_EQ(1, MOXXMLSaveContext_finalize(&c));
}

TEST(XMLSaveContext, IndentReturnsTheBlanksProduced) {
    const struct {
        int32_t depth;
        int produced;
    } cases[] = {{-1, 0}, {0, 0}, {3, 12}};
    for (const auto &k : cases) {
        MOXXMLSaveContext c;
        MOXXMLSaveContext_initialize(&c);
        c.depth = k.depth;
        EXPECT_EQ(k.produced, MOXXMLSaveContext_indent(&c)) << k.depth;
        EXPECT_EQ(static_cast<uint32_t>(k.produced), c.length) << k.depth;
    }
}

TEST(XMLSaveContext, WritesToStream) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(nullptr, f);
    MOXXMLSaveContext c;
    MOXXMLSaveContext_initialize(&c);
    c.file = f;
    c.depth = 1;
    MOXXMLSaveContext_indent(&c);
    put(&c, "<a/>\n");
    // The pointer and size of a memory stream are valid only after a flush or close, so text is
    // read after this. The buffer remains the caller's to free.
    fclose(f);
    EXPECT_STREQ("    <a/>\n", text);
    free(text);
}
} // namespace

// Base64 encoding and decoding, and the platform inline list.
#include <gtest/gtest.h>

#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_base64.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_inlineList.h"
#include "support/logCapture.h"

#include <string>
#include <vector>

namespace {

// Captures the log during a test, so that refusals can be matched by message and successful calls
// shown to be silent.
class Base64Test : public ::testing::Test {
  protected:
    pavo::test::LogCapture log_;
};

// The first byte is 0, so the result must be handled by size, not as a C string.
std::string bytesUpTo(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

// Copies the encoder's heap text and frees it, so callers own nothing. A null result becomes
// "<NULL>", which cannot be mistaken for an encoding because "<" is not in the alphabet.
std::string encode(const std::string &bytes, int lineBreaks) {
    char *text = MOXOsapiUtility_base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()),
                                              static_cast<unsigned int>(bytes.size()), lineBreaks);
    if (text == nullptr)
        return "<NULL>";
    std::string out(text);
    MOXOsapiHeap_freeString(text);
    return out;
}

// The output may hold zero bytes, so the string is built from the reported length and not from a
// terminator. The array is released with freeArray, unlike the encoder's text, which needs
// freeString.
std::string decode(const char *text, int *length) {
    unsigned char *bytes = MOXOsapiUtility_base64DecodeChars(length, text);
    if (bytes == nullptr)
        return "<NULL>";
    std::string out(reinterpret_cast<char *>(bytes), static_cast<size_t>(*length));
    MOXOsapiHeap_freeArray(bytes);
    return out;
}

// Expected texts made with coreutils: printf '%s' INPUT | base64 -w 0 (and
// -w 76 for the wrapped ones, with each line feed turned into CR LF and the
// final one dropped). Inputs n bytes 0..n-1 are written "bytes(n)".
const std::string kAll256 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
    "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
    "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
    "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
    "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
// 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters: one full line, equal to the
// first 76 characters of kAll256.
const std::string kLine57 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4";

// The inputs cover the three remainders modulo 3 and both sides of the line limit. 256 bytes make
// 86 groups, or 344 characters: four lines of 76 and a last one of 40. A break stands between
// lines, never after the last one.
TEST_F(Base64Test, VectorsRoundTrip) {
    struct Case {
        std::string bytes;
        int lineBreaks;
        std::string text;
    } cases[] = {
        {"f", 0, "Zg=="},
        {"fo", 0, "Zm8="},
        {"foo", 0, "Zm9v"},
        {"foob", 0, "Zm9vYg=="},
        {"fooba", 1, "Zm9vYmE="},
        {"foobar", 0, "Zm9vYmFy"},
        {bytesUpTo(256), 0, kAll256},
        {bytesUpTo(57), 1, kLine57}, // exactly one line: no break
        {bytesUpTo(58), 1, kLine57 + "\r\nOQ=="},
        {bytesUpTo(256), 1,
         kAll256.substr(0, 76) + "\r\n" + kAll256.substr(76, 76) + "\r\n" +
             kAll256.substr(152, 76) + "\r\n" + kAll256.substr(228, 76) + "\r\n" +
             kAll256.substr(304)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encode(c.bytes, c.lineBreaks), c.text) << c.bytes.size();
        // Starts at a value no decode can report, so the later check proves that the length was
        // written.
        int length = -1;
        // The wrapped texts go back in with their CR LF pairs, which the decoder must pass over.
        EXPECT_EQ(decode(c.text.c_str(), &length), c.bytes) << c.text;
        EXPECT_EQ(length, static_cast<int>(c.bytes.size()));
    }
    // Neither direction may log anything on valid input.
    EXPECT_TRUE(log_.lines().empty());
    // 76 characters, 2 for CR LF, and 4 for the group holding the 58th byte.
    EXPECT_EQ(encode(bytesUpTo(58), 1).size(), 82u);
}

TEST_F(Base64Test, DecoderSkipsSeparators) {
    int length = 0;
    EXPECT_EQ(decode("Zm9v\r\nYmFy", &length), "foobar");
    // Separators may stand anywhere, even inside a group or between the two padding characters.
    // Without them this is Zm9vYg==, so the length is 4.
    EXPECT_EQ(decode(" Zm 9v\tYg= =\n", &length), "foob");
    EXPECT_EQ(length, 4);
}

// A refused text yields null, a length of 0 and a logged reason. The length rule counts characters
// after separators are dropped: 3 and 5 both fail it. Null and empty text share one message.
TEST_F(Base64Test, MalformedInputIsRefused) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"Zm9", "Base64 input length (excluding separators) is not a multiple of 4."},
        {"Zm9vY", "Base64 input length (excluding separators) is not a multiple of 4."},
        {"", "Source Base64 string is empty (length of sArr = 0)."},
        {nullptr, "Source Base64 string is empty (length of sArr = 0)."},
        // Twelve "=" count ten as padding for nine bytes of data.
        {"============", "Base64 input has more padding than data."},
    };
    for (const Case &c : cases) {
        // Two neighbouring cases expect the same message, so the log must be emptied or the
        // earlier entry would satisfy the later case.
        log_.clear();
        // A nonzero start shows that a refusal resets the length to 0 and does not leave it alone.
        int length = 99;
        EXPECT_EQ(MOXOsapiUtility_base64DecodeChars(&length, c.text), nullptr) << c.message;
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(log_.contains(std::string("BAD PARAMETER FAILURE | ") + c.message))
            << c.message;
    }
    log_.clear();
    // A valid pointer, so that it is the size of 0 that causes the refusal.
    unsigned char byte = 1;
    EXPECT_EQ(MOXOsapiUtility_base64Encode(&byte, 0, 0), nullptr);
    EXPECT_TRUE(log_.contains("Source binary array is empty (sLen is 0)."));
    // 0x5FFFFFFC is 1610612732, one above the maximum. Only one byte lies behind the pointer, so
    // the size has to be refused before the data is read.
    EXPECT_EQ(MOXOsapiUtility_base64Encode(&byte, 0x5FFFFFFCu, 0), nullptr);
    EXPECT_TRUE(
        log_.contains("Source binary array length exceeds maximum size (max is 1610612731)."));
}

TEST(Base64Tables, AlphabetAndValues) {
    // The explicit count of 64 means the comparison does not depend on a terminator after the
    // table.
    EXPECT_EQ(std::string(CA, 64),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // IA must be the inverse of CA: for example CA[26] is 'a', so IA['a'] is 26.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(IA[static_cast<unsigned char>(CA[i])], i);
    // Padding maps to 0, the same value as 'A', so this table alone cannot tell the two apart.
    // Characters outside the alphabet, line feed included, map to -1.
    EXPECT_EQ(IA['='], 0);
    EXPECT_EQ(IA['\n'], -1);
    EXPECT_EQ(IA[0xFF], -1);
}

// The list links the embedded nodes and allocates nothing here, so an item must outlive its
// membership.
struct Item {
    MOXOsapiInlineListNode node; // first: a node pointer is the item pointer
    int value;
};

TEST(OsapiInlineList, LinkAndUnlink) {
    MOXOsapiInlineList list;
    MOXOsapiInlineList_initialize(&list);
    Item a{{}, 1}, b{{}, 2}, c{{}, 3};
    // Nodes are set up before the first query, since containsNode is asked about a node that has
    // not been in a list yet.
    for (Item *i : {&a, &b, &c})
        MOXOsapiInlineListNode_initialize(&i->node);
    EXPECT_FALSE(MOXOsapiInlineList_containsNode(&list, &a.node));

    MOXOsapiInlineList_addNodeToBack(&list, &a.node);
    EXPECT_TRUE(MOXOsapiInlineList_containsNode(&list, &a.node));
    // Removing the sole node has to clear head and tail together; a stale tail would break the
    // next add to the back.
    MOXOsapiInlineList_removeNode(&list, &a.node); // the only node
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);

    // Adding 2 at the back, 1 at the front and 3 at the back gives 1, 2, 3, so both ends are used
    // on a list that is not empty.
    MOXOsapiInlineList_addNodeToBack(&list, &b.node);
    MOXOsapiInlineList_addNodeToFront(&list, &a.node);
    MOXOsapiInlineList_addNodeToBack(&list, &c.node);
    std::vector<int> order;
    for (MOXOsapiInlineListNode *n = list.head; n != nullptr; n = n->next)
        order.push_back(reinterpret_cast<Item *>(n)->value);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    MOXOsapiInlineList_removeNode(&list, &b.node); // middle
    // The two neighbours must now point at each other, in both directions.
    EXPECT_EQ(a.node.next, &c.node);
    EXPECT_EQ(c.node.prev, &a.node);
    EXPECT_FALSE(MOXOsapiInlineList_containsNode(&list, &b.node));
    MOXOsapiInlineList_removeNode(&list, &b.node); // in no list: nothing
    EXPECT_EQ(list.head, &a.node);

    // The remaining node becomes head and tail at once, and its prev must be cleared or it would
    // still point at the removed one.
    MOXOsapiInlineList_removeNode(&list, &a.node); // head of two
    EXPECT_EQ(list.head, &c.node);
    EXPECT_EQ(list.tail, &c.node);
    EXPECT_EQ(c.node.prev, nullptr);
    EXPECT_TRUE(MOXOsapiInlineList_containsNode(&list, &c.node));
    MOXOsapiInlineList_removeNode(&list, &c.node);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

} // namespace

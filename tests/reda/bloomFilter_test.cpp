// Bloom filters: membership, empty and fill, union, scale, copy and compare.
#include "reda/reda_bloomFilter.h"

#include "osapi/osapi_hash.h"
#include "redaTestLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fills four words from the 16 digest bytes whatever the unnamed argument holds, so hashes must
// have room for four even when a filter uses fewer.
int md5Hashes(uint32_t *hashes, uint16_t, const void *element, uint32_t length) {
    unsigned char digest[16];
    MOXOsapiMD5_computeMD5(digest, element, length);
    REDABlooFilterHashDefinitionHelper_getHashesFromMd5(hashes, digest);
    return 1;
}

const REDABloomFilterHashDefinition kMd5 = {nullptr, md5Hashes};

// Bits are numbered from the least significant end of a byte: k = 10 is bit 2 of byte 1.
bool bit(const REDABloomFilter *f, int k) {
    return (f->bits->data[k / 8] >> (k % 8)) & 1;
}

// The length leaves out the terminating zero, as in add; hashing another length would give other
// hash values and miss the element.
int query(REDABloomFilter *f, const std::string &s) {
    return REDABloomFilter_query(f, s.data(), static_cast<uint32_t>(s.size()));
}

void add(REDABloomFilter *f, const std::string &s) {
    REDABloomFilter_add(f, s.data(), static_cast<uint32_t>(s.size()));
}

TEST(BloomFilter, Md5HelperGivesDigestWords) {
    unsigned char digest[16];
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(i + 1);
    uint32_t h[4];
    REDABlooFilterHashDefinitionHelper_getHashesFromMd5(h, digest);
    uint32_t expected;
    memcpy(&expected, digest + 12, 4);
    EXPECT_EQ(expected, h[3]);
    EXPECT_EQ(0x04030201u, h[0]); // host order on this little-endian platform
}

TEST(BloomFilter, AddedElementsAreFoundEmptyAndFill) {
    REDABloomFilter *f = REDABloomFilter_new(64, 4, &kMd5);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(64, REDABloomFilter_size(f));
    // With no bit set a query cannot give a false positive, so these zeros hold whatever the hash
    // values are.
    for (const char *s : {"a", "topic", "writer-7"})
        EXPECT_EQ(0, query(f, s));
    add(f, "topic");
    EXPECT_EQ(1, query(f, "topic"));
    EXPECT_EQ(1u, f->elementCount);
    REDABloomFilter_empty(f);
    EXPECT_EQ(0, query(f, "topic"));
    EXPECT_EQ(0u, f->elementCount);
    // Fill sets the bits and puts the element count at the bit count, 64, so a query matches
    // elements that were never added.
    REDABloomFilter_fill(f);
    EXPECT_EQ(1, query(f, "anything"));
    EXPECT_EQ(64u, f->elementCount);
    REDABloomFilter_delete(f);

    REDABloomFilter none;
    ASSERT_EQ(1, REDABloomFilter_initialize(&none, 8, 0, &kMd5));
    EXPECT_EQ(1, query(&none, "x")); // no hash values rule nothing out
    REDABloomFilter_finalize(&none);
}

TEST(BloomFilter, UnionSumsCountsAndRefusesMismatch) {
    REDABloomFilter *a = REDABloomFilter_new(64, 4, &kMd5), *b = REDABloomFilter_new(64, 4, &kMd5);
    REDABloomFilter *three = REDABloomFilter_new(64, 3, &kMd5);
    ASSERT_TRUE(a && b && three);
    add(a, "left");
    add(b, "right");
    ASSERT_EQ(a, REDABloomFilter_union(a, b));
    EXPECT_EQ(1, query(a, "left"));
    EXPECT_EQ(1, query(a, "right"));
    EXPECT_EQ(2u, a->elementCount);

    // The sum of the counts saturates: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits, but the
    // result stays at 0xFFFFFFFF.
    a->elementCount = 0xFFFFFFF0u;
    b->elementCount = 0x20u;
    ASSERT_EQ(a, REDABloomFilter_union(a, b));
    EXPECT_EQ(0xFFFFFFFFu, a->elementCount);

    redatest::LogCapture log;
    REDABloomFilter before;
    ASSERT_EQ(1, REDABloomFilter_initialize(&before, 8, 1, &kMd5));
    // Snapshot of a, used to show that the refused union changes nothing. The copy replaces the 8
    // bits and 1 hash value given at initialization with the 64 and 4 of a.
    ASSERT_EQ(1, REDABloomFilter_copy(&before, a));
    EXPECT_EQ(nullptr, REDABloomFilter_union(a, three));
    EXPECT_TRUE(log.contains("REDABloomFilter_union: hash count mismatch (4 != 3)"));
    EXPECT_EQ(1, REDABloomFilter_equals(a, &before));
    REDABloomFilter_finalize(&before);

    // Different sizes map hash values to different bits: refused.
    REDABloomFilter *big = REDABloomFilter_new(128, 4, &kMd5);
    EXPECT_EQ(nullptr, REDABloomFilter_union(a, big));
    REDABloomFilter_delete(big);
    REDABloomFilter_delete(a);
    REDABloomFilter_delete(b);
    REDABloomFilter_delete(three);
}

TEST(BloomFilter, ScaleRepeatsBitsAndKeepsMembers) {
    REDABloomFilter *f = REDABloomFilter_new(64, 4, &kMd5);
    ASSERT_NE(nullptr, f);
    for (const char *s : {"alpha", "beta", "gamma"})
        add(f, s);
    REDABitVector old;
    ASSERT_EQ(1, REDABitVector_initialize(&old, 64));
    // Scaling changes the filter in place, so its 64 bits are saved first for the comparison.
    ASSERT_EQ(1, REDABitVector_copy(&old, f->bits));

    EXPECT_EQ(1, REDABloomFilter_scale(f, 0));
    EXPECT_EQ(64, REDABloomFilter_size(f));
    // The 64 bits are repeated three times. If a hash value is reduced modulo the size, 100 picks
    // bit 36 of 64 and bit 100 of 192, which is a copy of bit 36, so members are still found
    // without being added again.
    ASSERT_EQ(1, REDABloomFilter_scale(f, 3));
    EXPECT_EQ(192, REDABloomFilter_size(f));
    for (int i = 0; i < 64; ++i) {
        bool o = (old.data[i / 8] >> (i % 8)) & 1;
        EXPECT_EQ(o, bit(f, i));
        EXPECT_EQ(o, bit(f, i + 64));
        EXPECT_EQ(o, bit(f, i + 128));
    }
    for (const char *s : {"alpha", "beta", "gamma"})
        EXPECT_EQ(1, query(f, s)) << s;
    REDABitVector_finalize(&old);

    redatest::LogCapture log;
    // The smallest factor that overflows: 22369622 * 192 = 4294967424, which would wrap to 128 in
    // 32 bits and pass for a small size. The refusal leaves the filter at 192.
    EXPECT_EQ(0, REDABloomFilter_scale(f, 0xFFFFFFFFu / 192 + 1));
    EXPECT_TRUE(log.contains("scale factor causes the new size to be bigger than maximum allowed"));
    EXPECT_EQ(192, REDABloomFilter_size(f));
    REDABloomFilter_delete(f);
}

TEST(BloomFilter, CopyAndCompare) {
    REDABloomFilter *a = REDABloomFilter_new(32, 4, &kMd5);
    REDABloomFilter *b = REDABloomFilter_new(16, 2, &kMd5);
    ASSERT_TRUE(a && b);
    add(a, "x");
    EXPECT_EQ(1, REDABloomFilter_compare(a, b)); // element counts 1 and 0
    ASSERT_EQ(1, REDABloomFilter_copy(b, a));
    EXPECT_EQ(4, b->hashCount);
    EXPECT_EQ(32, REDABloomFilter_size(b));
    EXPECT_EQ(1, REDABloomFilter_equals(a, b));
    EXPECT_EQ(1, query(b, "x"));
    b->hashCount = 3;
    // The element counts are equal now, so the hash counts decide: 4 against 3.
    EXPECT_EQ(1, REDABloomFilter_compare(a, b));
    b->hashCount = 4;
    b->bits->data[0] ^= 0xFF;
    // Counts and size agree again, which leaves the bits to decide.
    EXPECT_NE(0, REDABloomFilter_compare(a, b));
    REDABloomFilter_delete(a);
    REDABloomFilter_delete(b);
}

} // namespace

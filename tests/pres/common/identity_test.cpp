// Octet GUIDs, coherent-set information, the sample hash list and the
// endpoint security masks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pres/instanceHandle.hpp"
#include "pres/pres_identity.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Puts the value in the last octet, the least significant one, so GUIDs built here differ only
// there.
PRESOctetGuid identityGuid(unsigned char last) {
    PRESOctetGuid g{};
    g.value[15] = last;
    return g;
}

TEST(OctetGuid, CopyZeroCompare) {
    PRESOctetGuid a = identityGuid(1), b = identityGuid(2), c{};
    EXPECT_EQ(PRESOctetGuid_compare(&a, &b), -1);
    EXPECT_EQ(PRESOctetGuid_compare(&b, &a), 1);
    EXPECT_EQ(PRESOctetGuid_isZero(&c), 1);
    EXPECT_EQ(PRESOctetGuid_isZero(&a), 0);
    PRESOctetGuid_copy(&c, &b);
    EXPECT_EQ(PRESOctetGuid_compare(&c, &b), 0);
    PRESOctetGuid_setZero(&c);
    EXPECT_EQ(PRESOctetGuid_isZero(&c), 1);
    PRESOctetGuid high{};
    // The first octet decides, although a has the larger last octet. As a signed char 0x80 would
    // be -128 and sort below 0.
    high.value[0] = 0x80; // octets compare unsigned
    EXPECT_EQ(PRESOctetGuid_compare(&high, &a), 1);
}

TEST(OctetGuid, NetworkOrderAndBack) {
    // No two of the first twelve octets are alike, so a swapped word or byte shows. Each word is
    // stored with its high byte first: 0x000001C1 becomes 00 00 01 C1 on any host.
    const MIGRtpsGuid mig{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
    PRESOctetGuid octets;
    PRESOctetGuid_from_mig_guid(&octets, &mig);
    const unsigned char expected[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                        0x09, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x01, 0xC1};
    EXPECT_EQ(std::memcmp(octets.value, expected, 16), 0);
    MIGRtpsGuid back{};
    PRESOctetGuid_to_mig_guid(&octets, &back);
    EXPECT_EQ(std::memcmp(&back, &mig, sizeof mig), 0);
}

// A GUID's handle carries the same bytes as its octet GUID, so a handle the
// outer layer got for a match compares equal to a sample's publication handle.
TEST(OctetGuid, AGuidsHandleIsItsOctetGuidAndGivesItBack) {
    const MIGRtpsGuid mig{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
    PRESOctetGuid octets;
    PRESOctetGuid_from_mig_guid(&octets, &mig);
    PRESInstanceHandle handle{};
    // Preset to a wrong value, so that the 1 expected below proves that guidToHandle writes the
    // kind.
    handle.kind = 7;
    pavo::pres::guidToHandle(handle, mig);
    EXPECT_EQ(std::memcmp(handle.keyHash, octets.value, 16), 0);
    EXPECT_EQ(handle.length, 16);
    EXPECT_EQ(handle.kind, 1);
    const MIGRtpsGuid back = pavo::pres::guidOfHandle(pavo::pres::handleOfGuid(mig));
    EXPECT_EQ(std::memcmp(&back, &mig, sizeof mig), 0);
}

TEST(OriginalWriterInfo, UnknownAndEquals) {
    // Unknown takes both parts together: an all-zero GUID and the sequence number {-1,
    // 0xFFFFFFFF}. The other rows each break one part, and sequence number {0, 0} does not count
    // as unknown.
    const struct {
        PRESOriginalWriterInfo info;
        int unknown;
    } cases[] = {
        {{{0, 0, 0, 0}, {-1, 0xFFFFFFFFu}}, 1},
        {{{0, 0, 0, 0}, {0, 0}}, 0},
        {{{0, 0, 0, 1}, {-1, 0xFFFFFFFFu}}, 0},
        {{{0, 0, 0, 0}, {-1, 0}}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PRESOriginalWriterInfo_isUnknown(&c.info), c.unknown);
        // An unknown info equals itself too; unknown is a value like the others in this
        // comparison.
        EXPECT_EQ(PRESOriginalWriterInfo_equals(&c.info, &c.info), 1);
    }
    const PRESOriginalWriterInfo a{{1, 2, 3, 4}, {0, 9}};
    PRESOriginalWriterInfo b = a;
    b.writerGuid.instanceId = 0;
    EXPECT_EQ(PRESOriginalWriterInfo_equals(&a, &b), 0);
    // Starts again from a, so that the high half of the sequence number is the sole difference.
    b = a;
    b.sequenceNumber.high = 1;
    EXPECT_EQ(PRESOriginalWriterInfo_equals(&a, &b), 0);
}

TEST(FilterSampleInfo, GuidsAreStoredInOctetOrder) {
    // The GUIDs share no word, so two arguments stored in each other's place would fail the
    // comparison below.
    const MIGRtpsGuid writer{1, 2, 3, 0x102}, relatedWriter{4, 5, 6, 7}, source{8, 9, 10, 11},
        relatedSource{12, 13, 14, 15}, relatedReader{16, 17, 18, 19};
    const REDASequenceNumber sn{0, 42}, relatedSn{-1, 7};
    PRESFilterSampleInfo info;
    // Fills the record with a pattern that is not zero, so that a field initialize forgets does
    // not pass by being zero.
    std::memset(&info, 0x5A, sizeof info);
    PRESFilterSampleInfo_initialize(&info, &writer, &sn, &relatedWriter, &relatedSn, &source,
                                    &relatedSource, &relatedReader, -3);
    const struct {
        const PRESOctetGuid *stored;
        const MIGRtpsGuid *given;
    } guids[] = {{&info.writerGuid, &writer},
                 {&info.relatedWriterGuid, &relatedWriter},
                 {&info.sourceGuid, &source},
                 {&info.relatedSourceGuid, &relatedSource},
                 {&info.relatedReaderGuid, &relatedReader}};
    for (const auto &g : guids) {
        PRESOctetGuid expected;
        PRESOctetGuid_from_mig_guid(&expected, g.given);
        EXPECT_EQ(PRESOctetGuid_compare(g.stored, &expected), 0);
    }
    // The last word 0x102 is stored as 00 00 01 02, which puts 01 in octet 14. A plain copy on a
    // little-endian host would give 02 01 00 00 and leave 0 there.
    EXPECT_EQ(info.writerGuid.value[14], 0x01);
    EXPECT_EQ(info.sequenceNumber.low, 42u);
    EXPECT_EQ(info.relatedSequenceNumber.high, -1);
    EXPECT_EQ(info.priority, -3);
}

TEST(CoherentSetInfo, EveryMemberCounts) {
    // Each row changes one value of a copy of this base. The values are chosen so that the change
    // is real, such as the group's high half going from 1 to 0.
    const PRESCoherentSetInfo base{identityGuid(1), {0, 5}, {1, 2}, 1};
    const struct {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*change)(PRESCoherentSetInfo &);
        int equal;
    } cases[] = {
        {"same", [](PRESCoherentSetInfo &) {}, 1},
        {"guid", [](PRESCoherentSetInfo &i) { i.writerGuid.value[0] = 1; }, 0},
        {"set low", [](PRESCoherentSetInfo &i) { i.coherentSetSequenceNumber.low = 6; }, 0},
        {"group high", [](PRESCoherentSetInfo &i) { i.groupCoherentSetSequenceNumber.high = 0; },
         0},
        {"flag", [](PRESCoherentSetInfo &i) { i.coherentSetFlag = 0; }, 0},
    };
    for (const auto &c : cases) {
        PRESCoherentSetInfo changed = base;
        c.change(changed);
        EXPECT_EQ(PRESCoherentSetInfo_equal(&changed, &base), c.equal) << c.what;
    }
}

// With set false the octets and length stay and just the valid flag goes, which lets a test tell
// an unset hash from a different one.
MOXOsapiHash hash(unsigned char first, bool set = true, uint8_t length = 16) {
    MOXOsapiHash h{};
    h.value[0] = first;
    h.length = length;
    h.flags = set ? MOX_OSAPI_HASH_FLAG_VALID : 0;
    return h;
}

// The list links nodes whose memory belongs to the pool, so a node has to go back to the pool it
// came from, and the pool has to outlive the list's contents.
class SampleHashList : public ::testing::Test {
  protected:
    void SetUp() override { makePool(-1); }
    void TearDown() override {
        while (REDAInlineList_getSize(&list_.list) > 0) {
            REDAInlineListNode *n = REDAInlineList_getFirst(&list_.list);
            // Unlinks the node before its buffer goes back, since the pool may reuse that memory.
            // Each pass takes the new first node, so no pointer into a returned buffer is
            // followed.
            REDAInlineList_removeNodeEA(&list_.list, n);
            REDAFastBufferPool_returnBuffer(pool_, n);
        }
        REDAFastBufferPool_delete(pool_);
    }
    // Replaces the current pool, so it may be called only while the list is empty; otherwise the
    // list would point into the deleted pool. The pool starts with one buffer. A maximal of -1
    // lets it grow as the longer tests need, and 1 holds it at that single buffer.
    void makePool(int maximal) {
        if (pool_ != nullptr) {
            REDAFastBufferPool_delete(pool_);
        }
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth.initial = 1;
        property.growth.maximal = maximal;
        pool_ = REDAFastBufferPool_newWithParams(sizeof(PRESSampleHashNode), 8, nullptr, nullptr,
                                                 nullptr, nullptr, &property,
                                                 "struct PRESSampleHashNode", 0);
        ASSERT_NE(pool_, nullptr);
    }
    std::vector<int> firstOctets() const {
        std::vector<int> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list_.list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            // The cast relies on the list node lying at the very start of PRESSampleHashNode.
            out.push_back(reinterpret_cast<PRESSampleHashNode *>(n)->hash.value[0]);
        }
        return out;
    }
    REDAFastBufferPool *pool_ = nullptr;
    PRESSampleHashList list_{};
};

TEST_F(SampleHashList, TheEleventhHashDropsTheOldest) {
    // New hashes go to the head and the list holds ten, so adding 11 pushes 1 off the tail and
    // leaves 11 down to 2.
    for (unsigned char i = 1; i <= 11; ++i) {
        const MOXOsapiHash h = hash(i);
        PRESSampleHashNode *node = PRESSampleHashList_addSampleHash(&list_, pool_, &h);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->resend, 0);
    }
    EXPECT_EQ(firstOctets(), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    const MOXOsapiHash oldest = hash(1);
    EXPECT_EQ(PRESSampleHashList_getSampleHashNode(&list_, &oldest), nullptr);
}

TEST_F(SampleHashList, AssertMovesAKnownHashToTheHead) {
    for (unsigned char i = 1; i <= 3; ++i) {
        const MOXOsapiHash h = hash(i);
        // Starts at -1, so that the 0 expected below must have been written by the call.
        int present = -1;
        ASSERT_EQ(PRESSampleHashList_assertSampleHash(&list_, &present, pool_, &h), 1);
        EXPECT_EQ(present, 0);
    }
    const MOXOsapiHash again = hash(1);
    // Marks the node before it moves. If the assert replaced it with a fresh node, resend would be
    // back at 0 in the last check.
    PRESSampleHashList_getSampleHashNode(&list_, &again)->resend = 1;
    int present = -1;
    ASSERT_EQ(PRESSampleHashList_assertSampleHash(&list_, &present, pool_, &again), 1);
    EXPECT_EQ(present, 1);
    // The list was 3, 2, 1. Moving 1 to the head leaves the others in their order and adds no
    // second entry for it.
    EXPECT_EQ(firstOctets(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(PRESSampleHashList_getSampleHashNode(&list_, &again)->resend, 1);
}

TEST_F(SampleHashList, HashesDifferByValidBitLengthAndValue) {
    const MOXOsapiHash set = hash(7);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&list_, pool_, &set), nullptr);
    // The list holds a single hash, and each failing probe differs from it in one respect: the
    // valid flag, the length or the first octet.
    const struct {
        MOXOsapiHash probe;
        bool found;
    } cases[] = {
        {hash(7), true},
        {hash(7, false), false}, // equal octets, but unset
        {hash(7, true, 8), false},
        {hash(8), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PRESSampleHashList_getSampleHashNode(&list_, &c.probe) != nullptr, c.found);
    }
    // Two empty hashes are equal whatever their octets.
    MOXOsapiHash empty = hash(1, true, 0), otherEmpty = hash(2, true, 0);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&list_, pool_, &empty), nullptr);
    EXPECT_NE(PRESSampleHashList_getSampleHashNode(&list_, &otherEmpty), nullptr);
}

TEST_F(SampleHashList, AnExhaustedPoolFailsTheAdd) {
    // Swaps the pool while the list is still empty. The first add then uses up its one buffer.
    makePool(1);
    const MOXOsapiHash a = hash(1), b = hash(2);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&list_, pool_, &a), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    int present = -1;
    EXPECT_EQ(PRESSampleHashList_assertSampleHash(&list_, &present, pool_, &b), 0);
    // The flag is written even when the call fails, so callers must check the result before
    // reading 0 as "newly added".
    EXPECT_EQ(present, 0);
    // The failing step logs first and its caller after it.
    EXPECT_TRUE(log.inOrder({"!get buffer for sampleHashBuffer", "!addSampleHash"})) << log.all();
    // The failed add does not drop the stored hash to make room.
    EXPECT_EQ(REDAInlineList_getSize(&list_.list), 1);
}

TEST(EndpointSecurity, CompactMasks) {
    // The top bit marks the long mask as valid; without it the result is 0xC0000000 and the other
    // bits are ignored. Bits from 0x4 up move down by one, so 0x4C becomes 0x26. The two lowest
    // share compact bit 0 by endpoint kind: 0x1 counts for a reader, 0x2 for a writer, and kind 3
    // gets neither.
    const struct {
        uint32_t mask;
        int kind;
        uint32_t compact;
    } to[] = {
        {0x80000021u, PRES_ENDPOINT_KIND_READER, 0x40000011u},
        {0x00000021u, PRES_ENDPOINT_KIND_READER, 0xC0000000u},
        {0x80000001u, PRES_ENDPOINT_KIND_WRITER, 0x40000000u},
        {0x80000002u, PRES_ENDPOINT_KIND_WRITER, 0x40000001u},
        {0x80000003u, 3, 0x40000000u},
        {0x80000010u, PRES_ENDPOINT_KIND_READER, 0x40000008u},
        {0x8000004Cu, PRES_ENDPOINT_KIND_READER, 0x40000026u},
        {0x80000000u, PRES_ENDPOINT_KIND_READER, 0x40000000u},
    };
    for (const auto &c : to) {
        EXPECT_EQ(
            PRESEndpointSecurityAttributesBitmask_toMoxSecurityAttributesBitmask(c.mask, c.kind),
            c.compact)
            << std::hex << c.mask;
    }
    // The way back is not an exact inverse. It takes no endpoint kind, so compact bit 0 returns
    // both low bits, and 0x11 comes back as 0x33 where the reader mask began as 0x21. Masks such
    // as 0x26 do return to the 0x4C they came from.
    const struct {
        uint32_t compact;
        uint32_t mask;
    } from[] = {
        {0x40000011u, 0x80000033u},
        {0x40000008u, 0x80000010u},
        {0x40000026u, 0x8000004Cu},
        {0x40000000u, 0x80000000u},
    };
    for (const auto &c : from) {
        EXPECT_EQ(PRESEndpointSecurityAttributesBitmask_fromMoxSecurityAttributesBitmask(c.compact),
                  c.mask)
            << std::hex << c.compact;
    }
}

TEST(EndpointSecurity, DefaultAndAlgorithmOrder) {
    PRESEndpointSecurity s{};
    EXPECT_EQ(PRESEndpointSecurity_isDefault(&s), 1);
    s.bitmask = 0x7FFFFFFF; // not valid: still the default
    EXPECT_EQ(PRESEndpointSecurity_isDefault(&s), 1);
    // Each change alone, made to a fresh zeroed record, must end the default state. For the two
    // bitmasks the valid bit by itself is enough, with no attribute set.
    const struct {
        void (*change)(PRESEndpointSecurity &);
    } changes[] = {
        {[](PRESEndpointSecurity &x) { x.bitmask = 0x80000000u; }},
        {[](PRESEndpointSecurity &x) { x.pluginBitmask = 0x80000000u; }},
        {[](PRESEndpointSecurity &x) { x.endpointSecurityReserved = 1; }},
        {[](PRESEndpointSecurity &x) { x.algorithmInfo.requiredMask = 1; }},
        {[](PRESEndpointSecurity &x) { x.endpointSecurityReserved2 = 1; }},
    };
    for (const auto &c : changes) {
        PRESEndpointSecurity changed{};
        c.change(changed);
        EXPECT_EQ(PRESEndpointSecurity_isDefault(&changed), 0);
    }
    // The first value is compared unsigned: as a signed number 0x80000000 would be negative and
    // sort before 1. The second takes no part, so {1, 0} and {1, 9} compare equal.
    PRESEndpointSecurityAlgorithmInfo a{1, 0}, b{0x80000000u, 0}, c{1, 9};
    EXPECT_EQ(PRESEndpointSecurityAlgorithmInfo_compare(&a, &b), -1);
    EXPECT_EQ(PRESEndpointSecurityAlgorithmInfo_compare(&b, &a), 1);
    EXPECT_EQ(PRESEndpointSecurityAlgorithmInfo_compare(&a, &c), 0);
}

TEST(EndpointSecurity, CryptoAlgorithmSets) {
    // Bit 31 of required selects the rule. Without it each required bit must be supported: 1
    // against 3 shares bit 0 but lacks bit 1 and fails. With it one shared bit will do, so 1
    // against 0x80000003 passes. A legacy check looks at the low 16 bits, so 0x00010000 against
    // 0x80010001 shares nothing there and fails, while 0x00010001 passes through bit 0. An empty
    // requirement is met by an empty set in the last row.
    const struct {
        uint32_t supported;
        uint32_t required;
        int legacy;
        int compatible;
    } cases[] = {
        {0xFFFFFFFFu, 0x00010000u, 1, 0}, // legacy peers know no bit 16..26
        {0x00010000u, 0x00010000u, 0, 1},
        {0x00000001u, 0x00010000u, 0, 0},
        {0x00000003u, 0x00000003u, 1, 1},
        {0x00000001u, 0x00000003u, 0, 0}, // all of them
        {0x00000001u, 0x80000003u, 0, 1}, // any of them
        {0x00000004u, 0x80000003u, 0, 0},
        {0x00010000u, 0x80010001u, 1, 0}, // legacy: only the low 16 bits
        {0x00010001u, 0x80010001u, 1, 1},
        {0x80000000u, 0x80000003u, 0, 0}, // bit 31 is no algorithm
        {0x00000000u, 0x00000000u, 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PRESSecurityCryptoAlgorithmSet_isCompatible(c.supported, c.required, c.legacy),
                  c.compatible)
            << std::hex << c.supported << ' ' << c.required << ' ' << c.legacy;
    }
}

} // namespace

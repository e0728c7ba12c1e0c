// The QoS policy records: which members each compare covers and in what
// order, data representations, partition matching, and the copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osapi/osapi_heap.h"
#include "pres/pres_common.h"
#include "pres/pres_qos.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Some compares return a plain difference, such as -3, and others -1 or 1. Reducing the result to
// its sign lets one table cover both kinds.
int qosSign(int v) {
    return (v > 0) - (v < 0);
}

// The compares go through the members in a fixed order, and the first difference decides. Each
// case changes a late member, an early one or both, to pin which members count and which comes
// first.
TEST(QosCompare, MembersAndOrder) {
    PRESReliabilityQosPolicy r1{1, {5, 1}, 0, 0}, r2 = r1, r3 = r1;
    r2.maxBlockingTime.frac = 2;
    r3.maxBlockingTime.frac = 0x80000000u; // fractions compare unsigned
    EXPECT_EQ(PRESReliabilityQosPolicy_compare(&r1, &r2), -1);
    EXPECT_EQ(PRESReliabilityQosPolicy_compare(&r3, &r1), 1);
    EXPECT_EQ(PRESReliabilityQosPolicy_compare(&r1, &r1), 0);

    // The depth is compared as a signed number, so -1 is less than 5 and gets no special meaning
    // here.
    PRESHistoryQosPolicy h1{0, 5}, h2{0, -1};
    EXPECT_EQ(PRESHistoryQosPolicy_compare(&h1, &h2), 1);

    // Flags by difference.
    PRESPresentationQosPolicy p1{1, 1, 0}, p2{1, 0, 0}, p3{0, 0, 5};
    EXPECT_EQ(PRESPresentationQosPolicy_compare(&p1, &p2), 1);
    // The first member decides with 1 against 0; the last member's 0 against 5 is not reached.
    EXPECT_EQ(PRESPresentationQosPolicy_compare(&p2, &p3), 1);
    PRESTypeConsistencyEnforcementQosPolicy t1{}, t2{};
    t2.ignoreEnumLiteralNames = 3;
    // The result is the difference 0 - 3 itself, so callers may rely on its sign but not on its
    // being -1.
    EXPECT_EQ(PRESTypeConsistencyEnforcementQosPolicy_compare(&t1, &t2), -3);

    PRESBatchQosPolicy b1{}, b2{};
    b2.threadSafeWrite = 1;
    EXPECT_EQ(PRESBatchQosPolicy_compare(&b1, &b2), -1);
    b1.maxSamples = 2; // an earlier member decides
    EXPECT_EQ(PRESBatchQosPolicy_compare(&b1, &b2), 1);

    PRESDurabilityServiceQosPolicy s1{}, s2{};
    s2.resourceLimits.instanceCount.increment = -1;
    // At this point only the increments differ, 0 against -1, so s1 is the greater one.
    EXPECT_EQ(PRESDurabilityServiceQosPolicy_compare(&s1, &s2), 1);
    // The cleanup delay comes before the resource limits: -1 against 0 now turns the result round,
    // although the increments still differ.
    s1.serviceCleanupDelay.sec = -1;
    EXPECT_EQ(PRESDurabilityServiceQosPolicy_compare(&s1, &s2), -1);

    // In the dispatch policy the last member decides because the others are equal. In the
    // publication property below, the first member 0 against 1 outweighs 9 against 0.
    PRESTopicQueryDispatchQosPolicy q1{1, {0, 0}, 5}, q2{1, {0, 0}, 6};
    EXPECT_EQ(PRESTopicQueryDispatchQosPolicy_compare(&q1, &q2), -1);
    PRESTopicQueryPublicationProperty u1{0, 9}, u2{1, 0};
    EXPECT_EQ(PRESTopicQueryPublicationProperty_compare(&u1, &u2), -1);
    PRESDataReaderResourceLimitsInstanceReplacementSettings i1{0, 1, 2}, i2{0, 1, 3};
    EXPECT_EQ(PRESDataReaderResourceLimitsInstanceReplacementSettings_compare(&i1, &i2), -1);
}

// The rows with sign 0 change members that the compare skips, such as restore and the cache
// allocations. A result of 0 therefore does not mean that two durability policies agree in every
// member.
TEST(QosCompare, DurabilityCoversOnlyItsMembers) {
    char name[] = "a.db";
    PRESDurabilityQosPolicy base{};
    base.directCommunication = 1;
    base.storageSettings.fileName = name;
    const struct {
        const char *what;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own change to one member.
        void (*change)(PRESDurabilityQosPolicy &);
        // The expected sign of comparing the changed policy with the base. A missing file name
        // sorts before a present one: removing the name gives -1, and adding a trace file gives 1.
        int sign;
    } cases[] = {
        {"restore", [](PRESDurabilityQosPolicy &d) { d.storageSettings.restore = 1; }, 0},
        {"instance cache",
         [](PRESDurabilityQosPolicy &d) {
             d.storageSettings.writerInstanceCacheAllocation.maximal = 9;
         },
         0},
        {"sample cache",
         [](PRESDurabilityQosPolicy &d) {
             d.storageSettings.writerSampleCacheAllocation.initial = 9;
         },
         0},
        {"inMemoryState", [](PRESDurabilityQosPolicy &d) { d.storageSettings.inMemoryState = 1; },
         0},
        {"storageReserved",
         [](PRESDurabilityQosPolicy &d) { d.storageSettings.storageReserved = 1; }, 0},
        {"no file name", [](PRESDurabilityQosPolicy &d) { d.storageSettings.fileName = nullptr; },
         -1},
        {"trace file",
         [](PRESDurabilityQosPolicy &d) {
             // It is static because the policy keeps the pointer after the lambda has returned.
             static char trace[] = "t";
             d.storageSettings.traceFileName = trace;
         },
         1},
        {"vacuum", [](PRESDurabilityQosPolicy &d) { d.storageSettings.vacuum = 1; }, 1},
        {"direct", [](PRESDurabilityQosPolicy &d) { d.directCommunication = 0; }, -1},
        {"kind", [](PRESDurabilityQosPolicy &d) { d.kind = 2; }, 1},
    };
    for (const auto &c : cases) {
        // Each row starts from a fresh copy, so exactly one member differs from the base.
        PRESDurabilityQosPolicy changed = base;
        c.change(changed);
        EXPECT_EQ(qosSign(PRESDurabilityQosPolicy_compare(&changed, &base)), c.sign) << c.what;
    }
}

// The list must hold no more than four ids, the capacity set below.
PRESDataRepresentationQosPolicy qosRepresentation(std::initializer_list<int16_t> ids,
                                                  uint32_t compression = 0) {
    PRESDataRepresentationQosPolicy p{};
    p.maximum = 4;
    for (int16_t id : ids) {
        p.ids[p.length++] = id;
    }
    p.compressionIds = compression;
    return p;
}

// An unequal pair gives -1 whichever way round it is passed, so this compare answers only whether
// two lists are equal. The empty list differs from {0} here, although the mask function below
// treats both alike. Two null policies are equal, and a null one differs from any real one.
TEST(DataRepresentation, CompareIgnoresCompressionAndDoesNotExpandTheEmptyList) {
    const auto xcdr = qosRepresentation({0}), xcdr2 = qosRepresentation({2}),
               zlib = qosRepresentation({0}, 1), empty = qosRepresentation({});
    EXPECT_NE(PRESDataRepresentationQosPolicy_compare(&xcdr, &xcdr2), 0);
    EXPECT_EQ(PRESDataRepresentationQosPolicy_compare(&xcdr, &zlib), 0);
    EXPECT_EQ(PRESDataRepresentationQosPolicy_compare(&xcdr, &empty), -1);
    EXPECT_EQ(PRESDataRepresentationQosPolicy_compare(&empty, &xcdr), -1);
    EXPECT_EQ(PRESDataRepresentationQosPolicy_compare(nullptr, nullptr), 0);
    EXPECT_EQ(PRESDataRepresentationQosPolicy_compare(&xcdr, nullptr), -1);
    EXPECT_EQ(PRESDataRepresentationQosPolicy_compare(nullptr, &xcdr), -1);
}

// Id 0 sets bit value 1 and id 2 sets bit value 2, so {0, 2} gives 3; id 1 adds nothing. An empty
// or null policy counts as {0} and gives 1.
TEST(DataRepresentation, CdrSupportMask) {
    const auto empty = qosRepresentation({}), both = qosRepresentation({0, 2}),
               xml = qosRepresentation({1}), xcdr2 = qosRepresentation({2});
    const struct {
        const PRESDataRepresentationQosPolicy *policy;
        // The function adds bits to the mask it is given and does not reset it: starting from 1,
        // id 2 gives 3, and starting from 4, id 1 leaves 4. Callers have to initialise the mask.
        uint32_t start;
        uint32_t mask;
    } cases[] = {
        {&empty, 0, 1}, {nullptr, 0, 1}, {&both, 0, 3}, {&xml, 0, 0}, {&xml, 4, 4}, {&xcdr2, 1, 3},
    };
    for (const auto &c : cases) {
        uint32_t mask = c.start;
        PRESDataRepresentationQosPolicy_toDataRepresentationCdrSupportMask(c.policy, &mask);
        EXPECT_EQ(mask, c.mask);
    }
}

TEST(DataRepresentation, CopiesKeepFourIdsAtMost) {
    PRESDataRepresentationQosPolicy lying = qosRepresentation({2, 0, 1, 2}, 4);
    // The length claims more ids than the array holds. The copy has to limit it to 4, or it would
    // read and write past the ids.
    lying.length = 9;
    lying.writerCompressionLevel = 3;
    lying.writerCompressionThreshold = 100;
    PRESDataRepresentationQosPolicy copy{};
    EXPECT_EQ(PRESDataRepresentationQosPolicy_copy(&copy, &lying), 1);
    EXPECT_EQ(copy.maximum, 4);
    EXPECT_EQ(copy.length, 4);
    EXPECT_EQ(copy.ids[3], 2);
    EXPECT_EQ(copy.compressionIds, 4u);
    EXPECT_EQ(copy.writerCompressionLevel, 3);
    EXPECT_EQ(copy.writerCompressionThreshold, 100);
    PRESDataRepresentationBoundedSeq from{4, 1, {2, 0, 0, 0}}, to{};
    EXPECT_EQ(PRESDataRepresentationBoundedSeq_copy(&to, &from), 1);
    EXPECT_EQ(to.maximum, 4);
    EXPECT_EQ(to.length, 1);
    EXPECT_EQ(to.ids[0], 2);
}

// A non-empty text has a length that includes its terminator, while the empty text has length 0.
// The cast only satisfies the member's type: string literals must not be written through the
// pointer.
PRESPartitionQosPolicy partition(const char *text) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    return PRESPartitionQosPolicy{length + 1, length == 0 ? 0 : length + 1,
                                  const_cast<char *>(text)};
}

// Each row runs one pair through the ordered steps of the matcher. For "X,A*" against "Q,AB" the
// names X and Q have no partner, but the pattern A* matches the name AB, and one such pair is
// enough.
TEST(Partition, MatchingTruthTable) {
    const struct {
        const char *a;
        const char *b;
        // Setting this to 1 withdraws the match that rests on no shared name: "A*" with "B*" drops
        // from 1 to 0, and so does "A*" with the empty partition. Pairs joined by a real name or
        // pattern match are unaffected.
        int allowNoPartition;
        // With 1, pairs that share nothing can still match: "" with "A" and "A*" with "B" both
        // turn from 0 to 1. It does not bring back "A*" with "B*" once allowNoPartition is 1.
        int defaultMatchAll;
        int match;
    } cases[] = {
        // The default partition against a name: only "match all" joins them (step 2).
        {"", "A", 0, 0, 0},
        {"", "A", 0, 1, 1},
        {"", "A", 1, 1, 1},
        {"A", "", 0, 1, 1},
        {"", "", 0, 0, 1},
        // A pattern matching a name (step 3), whatever the switches.
        {"A*", "AB", 0, 0, 1},
        {"A*", "AB", 1, 0, 1},
        {"X,A*", "Q,AB", 0, 0, 1},
        {"A", "B", 0, 0, 0},
        // Two lists of patterns only: decided after step 3.
        {"A*", "B*", 0, 0, 1},
        {"A*", "B*", 1, 0, 0},
        {"A*", "B*", 0, 1, 1},
        {"A*", "B*", 1, 1, 0},
        // Patterns on one side only.
        {"A*", "B", 0, 0, 0},
        {"A*", "B", 0, 1, 1},
        {"B", "A*", 0, 0, 0},
        {"A*", "", 0, 0, 1},
        {"", "A*", 0, 0, 1},
        {"A*", "", 1, 0, 0},
        // Several names: one shared name is enough, in any position.
        {"A,B", "C,B", 1, 0, 1},
        {"A,B", "C,D", 0, 0, 0},
        // A list holding "" among other names is in the default partition.
        {"A,", "", 1, 0, 1},
        {"A,", "B", 0, 1, 1},
        {"A,", "B", 0, 0, 0},
        // Equal patterns never match each other as names; only the
        // pattern-only rule joins them.
        {"A*", "A*", 1, 0, 0},
        {"A*", "A*", 0, 0, 1},
        {"!A", "!A", 1, 0, 0},
        // "*" matches the empty name of the default partition.
        {"*", "", 1, 0, 1},
        // The other special characters; names are compared case by case.
        {"A?", "AB", 1, 0, 1},
        {"A?", "A", 1, 0, 0},
        {"[AB]", "B", 1, 0, 1},
        {"!A", "B", 0, 0, 0},
        {"a", "A", 0, 0, 0},
        {"a*", "AB", 1, 0, 0},
        // An escaped star is a name: equal to itself, matched by a pattern
        // on the other side, and no pattern for the other side's names.
        {"A\\*", "A\\*", 1, 0, 1},
        {"A\\*", "A*", 1, 0, 1},
        {"A\\*", "AB", 0, 0, 0},
        // Single quotes around the list are dropped by the list matcher.
        {"'A'", "A", 1, 0, 1},
    };
    for (const auto &c : cases) {
        const PRESPartitionQosPolicy a = partition(c.a), b = partition(c.b);
        EXPECT_EQ(PRESPartitionQosPolicy_hasMatchingElement(&a, &b, ',', c.allowNoPartition,
                                                            c.defaultMatchAll),
                  c.match)
            << '\'' << c.a << "' '" << c.b << "' " << c.allowNoPartition << c.defaultMatchAll;
    }
    // No policy and no buffer are the default partition; a text that is not
    // terminated inside its length is read up to its length.
    const PRESPartitionQosPolicy a = partition("A");
    PRESPartitionQosPolicy none{0, 0, nullptr};
    EXPECT_EQ(PRESPartitionQosPolicy_hasMatchingElement(nullptr, &none, ',', 0, 0), 1);
    EXPECT_EQ(PRESPartitionQosPolicy_hasMatchingElement(nullptr, &a, ',', 0, 0), 0);
    // There is no terminator in the array. With a length of 1 only the 'A' may be read; going on
    // to the 'B' would make the name "AB" and lose the match.
    char unterminated[2] = {'A', 'B'};
    PRESPartitionQosPolicy cut{1, 1, unterminated};
    EXPECT_EQ(PRESPartitionQosPolicy_hasMatchingElement(&cut, &a, ',', 0, 0), 1);

    const PRESPartitionQosPolicy ab = partition("AB"), ac = partition("AC");
    EXPECT_LT(PRESPartitionQosPolicy_compare(&ab, &ac), 0);
    EXPECT_GT(PRESPartitionQosPolicy_compare(&ab, &a), 0);
    EXPECT_EQ(PRESPartitionQosPolicy_compare(&none, &none), 0);
}

// The last two arguments of the copy choose how the file names are handled: the first takes over
// the source's strings, and the second allows the destination to allocate its own.
TEST(Durability, CopyFileNames) {
    char name[] = "store.db";
    PRESDurabilityQosPolicy src{};
    src.kind = 3;
    src.storageSettings.enable = 1;
    src.storageSettings.restore = 1;
    src.storageSettings.fileName = name;
    src.storageSettings.writerSampleCacheAllocation = {32, 32, -2};
    src.storageSettings.storageReserved = 1;

    // Without a buffer and without allocate: the name stays NULL.
    PRESDurabilityQosPolicy noBuffer{};
    // The missing name does not fail the call, and the other members are still copied. A caller
    // has to check the name itself to notice that it was left out.
    EXPECT_EQ(PRESDurabilityQosPolicy_copy(&noBuffer, &src, 0, 0), 1);
    EXPECT_EQ(noBuffer.storageSettings.fileName, nullptr);
    EXPECT_EQ(noBuffer.kind, 3);
    EXPECT_EQ(noBuffer.storageSettings.restore, 1);
    EXPECT_EQ(noBuffer.storageSettings.writerSampleCacheAllocation.increment, -2);
    EXPECT_EQ(noBuffer.storageSettings.storageReserved, 1);

    PRESDurabilityQosPolicy allocated{};
    ASSERT_EQ(PRESDurabilityQosPolicy_copy(&allocated, &src, 0, 1), 1);
    ASSERT_NE(allocated.storageSettings.fileName, nullptr);
    // The pointers have to differ: the destination owns its copy, and the source keeps its own
    // string.
    EXPECT_NE(allocated.storageSettings.fileName, name);
    EXPECT_STREQ(allocated.storageSettings.fileName, "store.db");
    EXPECT_EQ(allocated.storageSettings.traceFileName, nullptr);
    EXPECT_EQ(PRESDurabilityQosPolicy_compare(&allocated, &src), 0);

    // A name of 256 characters does not fit the 256-octet buffer.
    std::string longName(256, 'n');
    src.storageSettings.fileName = longName.data();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESDurabilityQosPolicy_copy(&allocated, &src, 0, 1), 0);
    EXPECT_TRUE(log.contains("FAILED TO COPY | fileName")) << log.all();
    EXPECT_TRUE(log.contains("FAILED TO COPY | storageSettings.")) << log.all();
    // 255 characters and the terminator fill the 256 octets exactly, the longest name that is
    // accepted. The same destination takes it after the failed copy above.
    longName.resize(255);
    EXPECT_EQ(PRESDurabilityQosPolicy_copy(&allocated, &src, 0, 1), 1);
    EXPECT_EQ(std::strlen(allocated.storageSettings.fileName), 255u);

    // A NULL source name frees the destination's.
    src.storageSettings.fileName = nullptr;
    EXPECT_EQ(PRESDurabilityQosPolicy_copy(&allocated, &src, 0, 1), 1);
    EXPECT_EQ(allocated.storageSettings.fileName, nullptr);

    // Taking the strings moves the ownership.
    PRESDurabilityQosPolicy owner{};
    ASSERT_EQ(MOXOsapiHeap_allocateString(&owner.storageSettings.traceFileName, 3), 1);
    std::strcpy(owner.storageSettings.traceFileName, "log");
    EXPECT_EQ(PRESDurabilityQosPolicy_copy(&allocated, &owner, 1, 0), 1);
    EXPECT_STREQ(allocated.storageSettings.traceFileName, "log");
    // The source pointer is cleared as part of the move. Otherwise the two finalize calls below
    // would free the same string twice.
    EXPECT_EQ(owner.storageSettings.traceFileName, nullptr);
    PRESDurabilityQosPolicy_finalize(&allocated);
    EXPECT_EQ(allocated.storageSettings.traceFileName, nullptr);
    PRESDurabilityQosPolicy_finalize(&owner);
}

TEST(EndpointGroups, CopyCompareAndAvailability) {
    char r1[] = "alpha", r2[] = "be";
    PRESEndpointGroup groups[2] = {{r1, 2}, {r2, 1}};
    // The source's string counts are 0 and its string pointer is null, so the copy has to measure
    // the role names themselves and not rely on those members.
    PRESSequenceEndpointGroup src{2, 2, groups, 0, 0, nullptr};

    PRESEndpointGroup room[2];
    // "alpha" and "be" need 6 + 3 = 9 octets with their terminators, so the buffer fits exactly
    // and the second name starts at offset 6.
    char strings[9];
    PRESSequenceEndpointGroup dst{2, 0, room, sizeof strings, 0, strings};
    ASSERT_EQ(PRESSequenceEndpointGroup_copy(&dst, &src), 1);
    EXPECT_EQ(dst.length, 2u);
    EXPECT_EQ(dst.stringLength, 9u);
    EXPECT_EQ(room[1].roleName, strings + 6);
    EXPECT_EQ(PRESSequenceEndpointGroup_compare(&dst, &src), 0);
    room[1].quorumCount = 0;
    EXPECT_GT(PRESSequenceEndpointGroup_compare(&src, &dst), 0);

    LogCapture log(PRESLog_setBitmaps);
    // One octet less than the names need. The copy is refused and the length stays 0, so no
    // partial list is visible.
    PRESSequenceEndpointGroup small{2, 0, room, 8, 0, strings};
    EXPECT_EQ(PRESSequenceEndpointGroup_copy(&small, &src), 0);
    EXPECT_EQ(small.length, 0u);
    // Here the strings would fit, but there is only one entry for two groups.
    PRESSequenceEndpointGroup fewEntries{1, 0, room, 9, 0, strings};
    EXPECT_EQ(PRESSequenceEndpointGroup_copy(&fewEntries, &src), 0);

    PRESAvailabilityQosPolicy a{1, {1, 0}, {2, 0}, src};
    PRESAvailabilityQosPolicy b{};
    // The destination's arrays have to be supplied before the copy, which fills them and does not
    // allocate. They are the ones changed above; the copy writes the quorum count back to 1, so
    // the compare that follows gives equality.
    b.requiredMatchedEndpointGroups = PRESSequenceEndpointGroup{2, 0, room, 9, 0, strings};
    ASSERT_EQ(PRESAvailabilityQosPolicy_copy(&b, &a), 1);
    EXPECT_EQ(PRESAvailabilityQosPolicy_compare(&a, &b), 0);
    b.maxEndpointAvailabilityWaitingTime.frac = 1;
    EXPECT_LT(PRESAvailabilityQosPolicy_compare(&a, &b), 0);
}

// The copy takes the size of the parameter block from the total length less the four texts with
// their terminators. The length therefore has to agree with the actual texts.
TEST(ContentFilter, CopyOwnsItsTextsAndRefusesALyingLength) {
    char name[] = "cft", topic[] = "Square", filter[] = "SQL", expression[] = "x > %0";
    char parameters[] = "5\0abc";
    PRESContentFilterProperty src{};
    src.contentFilterName = name;
    src.relatedTopicName = topic;
    src.filterName = filter;
    src.filterExpression = expression;
    src.parameters = parameters;
    src.parameterCount = 2;
    // The four texts with their terminators: "cft" 4, "Square" 7, "SQL" 4 and "x > %0" 7, together
    // 22.
    const uint32_t texts = 4 + 7 + 4 + 7;
    // The two parameters "5" and "abc" take 2 + 4 = 6 octets with their terminators, so the length
    // is 28.
    src.length = texts + 6;

    PRESContentFilterProperty copy{};
    ASSERT_EQ(PRESContentFilterProperty_copy(&copy, &src), 1);
    EXPECT_STREQ(copy.relatedTopicName, "Square");
    EXPECT_NE(copy.filterExpression, expression);
    // The parameters are compared as six raw octets because the block has a terminator in the
    // middle, where a string compare would stop.
    EXPECT_EQ(std::memcmp(copy.parameters, parameters, 6), 0);
    EXPECT_EQ(copy.parameterCount, 2);
    PRESContentFilterProperty_finalize(&copy);
    EXPECT_EQ(copy.parameters, nullptr);
    EXPECT_EQ(copy.contentFilterName, nullptr);
    EXPECT_EQ(copy.parameterCount, 0);

    // A length that does not hold the four texts would make the parameter
    // block's size wrap.
    src.length = texts - 1;
    PRESContentFilterProperty lying{};
    EXPECT_EQ(PRESContentFilterProperty_copy(&lying, &src), 0);
    EXPECT_EQ(lying.parameters, nullptr);
    // Finalize also accepts the result of a refused copy.
    PRESContentFilterProperty_finalize(&lying);

    // Exactly the texts: an empty parameter block.
    src.length = texts;
    ASSERT_EQ(PRESContentFilterProperty_copy(&copy, &src), 1);
    // The block size is 22 - 22 = 0, yet the pointer is set. A non-null pointer therefore does not
    // promise that there are octets to read.
    EXPECT_NE(copy.parameters, nullptr);
    PRESContentFilterProperty_finalize(&copy);

    // No parameters, and no texts: nothing is allocated.
    PRESContentFilterProperty bare{};
    bare.parameterCount = 0;
    ASSERT_EQ(PRESContentFilterProperty_copy(&copy, &bare), 1);
    EXPECT_EQ(copy.parameters, nullptr);
    EXPECT_EQ(copy.filterName, nullptr);
}

} // namespace

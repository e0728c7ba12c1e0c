// Fixed-size discovery policy encodings: bytes in both orders, the rules of
// particular rows and the maximum sizes.
#include <gtest/gtest.h>

#include <functional>

#include "disc/disc_builtin.h"
#include "discFixture.h"
#include "support/logCapture.h"

using pavo::test::bytesOf;
using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

namespace {

// One row ties a single encoder call to the exact bytes it must produce in each byte order. Two
// tests walk the same rows: one compares the bytes, the other holds the written size against the
// maximum and tries a buffer one byte too small. A new encoding is covered by both as soon as it
// has a row.
struct FixedCase {
    const char *name;
    std::function<int(MOXCdrStream *)> write;
    std::vector<unsigned char> little;
    std::vector<unsigned char> big;
    // Takes the offset at which the value starts. It may be empty, and the size test then skips
    // the row.
    std::function<uint32_t(uint32_t)> maxSize;
};

// The fraction counts in units of 1/2^32 second, so 0x80000000 is half a second and the whole is
// 1.5 seconds.
const MOXNtpTime kOneAndHalf = {1, 0x80000000u};

// The values are static because the lambdas use them without capturing them, long after this
// function has returned.
std::vector<FixedCase> fixedCases() {
    static PRESReliabilityQosPolicy reliability = {2, kOneAndHalf, 1, 0};
    static PRESLivelinessQosPolicy liveliness = {1, {3, 0}, 0};
    static PRESDurabilityQosPolicy durability = {};
    durability.kind = 2;
    // Neither 0 nor 1, to show that the encoder brings the flag down to a plain 1.
    durability.directCommunication = 7;
    static PRESDurabilityServiceQosPolicy service = {};
    service.serviceCleanupDelay = {5, 0};
    service.history = {1, 10};
    service.resourceLimits.sampleCount.maximal = 100;
    // A negative limit must keep its bit pattern and go out as four bytes of 0xFF.
    service.resourceLimits.instanceCount.maximal = -1;
    service.resourceLimits.maxSamplesPerInstance = 20;
    static PRESOwnershipQosPolicy ownership = {1};
    static PRESPresentationQosPolicy presentation = {1, 1, 2};
    static PRESDestinationOrderQosPolicy order = {1, 0, {}};
    // Ten seconds more than a signed 32-bit number can hold. The LL suffix makes the sum 64 bits
    // wide, so it does not overflow.
    static MOXNtpTime deadline = {0x7FFFFFFF + 10LL, 0};
    static PRESProductVersion version = {7, 2, 0, 1};
    static PRESServiceQosPolicy serviceKind = {4};
    static PRESTypeConsistencyEnforcementQosPolicy consistency = {2, 1, 0, 1, 0, 1, 0};
    static PRESTopicQueryPublicationProperty query = {2, 0x105};
    static uint32_t objectId = 0x000003C2;
    static MIGRtpsGuid guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    // Room for four ids but just one in use, so the encoder must go by the length and not by the
    // maximum.
    static PRESDataRepresentationQosPolicy representation = {4, 1, {2, 0, 0, 0}, 0x7, 10, 8192};
    return {
        {"reliability",
         [](MOXCdrStream *s) {
             // Twelve bytes: the kind 2, then 1 second and the half-second fraction. The third
             // member, 1, is not among them and travels through the acknowledgement encoder of the
             // next row.
             return DISCBuiltin_serializeReliabilityQosPolicy(nullptr, &reliability, s, 0, 3, 1,
                                                              nullptr);
         },
         bytesOf({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80}),
         bytesOf({0, 0, 0, 2, 0, 0, 0, 1, 0x80, 0, 0, 0}),
         DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized},
        {"ack kind",
         [](MOXCdrStream *s) {
             // Reads the same policy as the row above but writes its third member. There is no
             // size function for it, so the row takes part in the byte comparison alone.
             return DISCBuiltin_serializeAckKind(nullptr, &reliability, s, 0, 3, 1, nullptr);
         },
         bytesOf({1, 0, 0, 0}), bytesOf({0, 0, 0, 1}), nullptr},
        {"liveliness",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeLivelinessQosPolicy(nullptr, &liveliness, s, 0, 3, 1,
                                                             nullptr);
         },
         bytesOf({1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}),
         bytesOf({0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0}),
         DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized},
        {"durability",
         [](MOXCdrStream *s) {
             // Just the kind is written here. The direct communication flag of the same policy has
             // an encoder of its own, in the next row.
             return DISCBuiltin_serializeDurabilityQosPolicy(nullptr, &durability, s, 0, 3, 1,
                                                             nullptr);
         },
         bytesOf({2, 0, 0, 0}), bytesOf({0, 0, 0, 2}),
         DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized},
        {"direct communication of 7 goes out as 1",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeDirectCommunication(nullptr, &durability, s, 0, 3, 1,
                                                             nullptr);
         },
         bytesOf({1}), bytesOf({1}), DISCBuiltin_getDirectCommunicationMaxSizeSerialized},
        {"durability service",
         [](MOXCdrStream *s) {
             // Seven numbers of four bytes make 28: the delay of 5 seconds and its fraction,
             // history kind 1 and depth 10, then the limits 100, -1 and 20.
             return DISCBuiltin_serializeDurabilityServiceQosPolicy(nullptr, &service, s, 0, 3, 1,
                                                                    nullptr);
         },
         bytesOf({5, 0, 0,   0, 0, 0, 0,    0,    1,    0,    0,  0, 10, 0,
                  0, 0, 100, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 20, 0, 0,  0}),
         bytesOf({0, 0,  0, 5, 0, 0,   0,    0,    0,    0,    0, 1, 0, 0,
                  0, 10, 0, 0, 0, 100, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 20}),
         DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized},
        {"ownership",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeOwnershipQosPolicy(nullptr, &ownership, s, 0, 3, 1,
                                                            nullptr);
         },
         bytesOf({1, 0, 0, 0}), bytesOf({0, 0, 0, 1}),
         DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized},
        {"presentation: a flag of 2 goes out as 0",
         [](MOXCdrStream *s) {
             // The two flags are 1 and 2 and go out as 1 and 0, so here anything but 1 counts as
             // false. The scope takes four bytes and each flag one, with no padding at the end.
             return DISCBuiltin_serializePresentationQosPolicy(nullptr, &presentation, s, 0, 3, 1,
                                                               nullptr);
         },
         bytesOf({1, 0, 0, 0, 1, 0}), bytesOf({0, 0, 0, 1, 1, 0}),
         DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized},
        {"destination order",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeDestinationOrderQosPolicy(nullptr, &order, s, 0, 3, 1,
                                                                   nullptr);
         },
         bytesOf({1, 0, 0, 0}), bytesOf({0, 0, 0, 1}),
         DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized},
        {"deadline beyond 32 bits is infinite",
         [](MOXCdrStream *s) {
             // The seconds do not fit the 32-bit field, so the encoder sends 0x7FFFFFFF with a
             // fraction of all ones instead of cutting the number off.
             return DISCBuiltin_serializeDeadlineQosPolicy(nullptr, &deadline, s, 0, 3, 1, nullptr);
         },
         bytesOf({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}),
         bytesOf({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized},
        {"lifespan",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeLifespanQosPolicy(nullptr, &kOneAndHalf, s, 0, 3, 1,
                                                           nullptr);
         },
         bytesOf({1, 0, 0, 0, 0, 0, 0, 0x80}), bytesOf({0, 0, 0, 1, 0x80, 0, 0, 0}),
         DISCBuiltin_getLifespanQosPolicyMaxSizeSerialized},
        {"data representation of one id",
         [](MOXCdrStream *s) {
             // The count takes four bytes and the id two. Two bytes of padding then bring the mask
             // to a multiple of four, which makes twelve.
             return DISCBuiltin_serializeDataRepresentationQosPolicy(nullptr, &representation, s, 0,
                                                                     3, 1, nullptr);
         },
         bytesOf({1, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0}),
         bytesOf({0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 7}),
         [](uint32_t a) {
             // The size function also wants the number of ids, so the lambda fixes it at the one
             // id that the row writes.
             return DISCBuiltin_getDataRepresentationQosPolicyMaxSizeSerialized(a, 1);
         }},
        {"object id is big-endian in both orders",
         [](MOXCdrStream *s) {
             // Entity ids are octet sequences in RTPS, so the stream's byte order must not touch
             // them: 0x000003C2 is 00 00 03 C2 in both.
             return DISCBuiltin_serializeObjectId(nullptr, &objectId, s, 0, 3, 1, nullptr);
         },
         bytesOf({0, 0, 3, 0xC2}), bytesOf({0, 0, 3, 0xC2}),
         DISCBuiltin_getObjectIdMaxSizeSerialized},
        {"virtual GUID is big-endian in both orders",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeEntityVirtualGuid(nullptr, &guid, s, 0, 3, 1, nullptr);
         },
         bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized},
        {"product version",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeProductVersion(nullptr, &version, s, 0, 3, 1, nullptr);
         },
         bytesOf({7, 2, 0, 1}), bytesOf({7, 2, 0, 1}),
         DISCBuiltin_getProductVersionMaxSizeSerialized},
        {"service kind",
         [](MOXCdrStream *s) {
             return DISCBuiltin_serializeServiceQosPolicy(nullptr, &serviceKind, s, 0, 3, 1,
                                                          nullptr);
         },
         bytesOf({4, 0, 0, 0}), bytesOf({0, 0, 0, 4}),
         DISCBuiltin_getServiceQosPolicyMaxSizeSerialized},
        {"type consistency: kind in 16 bits, six octets",
         [](MOXCdrStream *s) {
             // The kind swaps its two bytes with the byte order while the six flag octets after it
             // stay as they are.
             return DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy(nullptr, &consistency,
                                                                             s, 0, 3, 1, nullptr);
         },
         bytesOf({2, 0, 1, 0, 1, 0, 1, 0}), bytesOf({0, 2, 1, 0, 1, 0, 1, 0}),
         DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized},
        {"topic query: an enable of 2 goes out as 1",
         [](MOXCdrStream *s) {
             // Here any nonzero enable goes out as 1, unlike the flags of the presentation policy.
             // Three padding bytes follow the octet, so that 0x105 starts at offset 4.
             return DISCBuiltin_serializeTopicQueryPublicationProperty(nullptr, &query, s, 0, 3, 1,
                                                                       nullptr);
         },
         bytesOf({1, 0, 0, 0, 5, 1, 0, 0}), bytesOf({1, 0, 0, 0, 0, 0, 1, 5}),
         DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized},
    };
}

// The same call is made on a stream of each order, so the encoder has to take the order from the
// stream and not from the host.
TEST(PolicyEncodings, FixedSizeValuesInBothByteOrders) {
    for (const FixedCase &c : fixedCases()) {
        for (unsigned char endian : {kLittle, kBig}) {
            Stream s(64, endian);
            ASSERT_EQ(c.write(s.get()), 1) << c.name;
            EXPECT_EQ(s.written(), endian == kLittle ? c.little : c.big) << c.name;
        }
    }
}

// The largest value written at offsets 0 to 3 of a value never exceeds the
// maximum size computed for that offset, and too little room fails.
TEST(PolicyEncodings, MaximumSizesCoverWhatIsWrittenAtEveryOffset) {
    for (const FixedCase &c : fixedCases()) {
        if (!c.maxSize) {
            continue;
        }
        for (uint32_t offset = 0; offset < 4; ++offset) {
            Stream s(64, kLittle);
            // Moving the position makes the value start unaligned, so the encoder may have to
            // write padding before its first member.
            s->currentPosition += offset;
            ASSERT_EQ(c.write(s.get()), 1) << c.name;
            // What was used includes the skipped bytes, so the offset is taken off and any padding
            // stays in. A four-byte number aligned from offset 1 takes 3 bytes of padding and 4 of
            // data, and the maximum for that offset must allow 7.
            EXPECT_LE(s.used() - offset, c.maxSize(offset)) << c.name << " at " << offset;
        }
        // At offset 0 the value needs exactly the size of its expected bytes, so one less must
        // make the encoder return 0. For the one-byte row this is a buffer of no bytes at all.
        Stream tight(static_cast<size_t>(c.little.size() - 1), kLittle);
        EXPECT_EQ(c.write(tight.get()), 0) << c.name << " one byte short";
    }
}

// Writes in the order opposite to a little-endian host and reads back. The kind, the seconds and
// the fraction all have to be swapped twice to come out unchanged.
TEST(PolicyEncodings, LittleEndianHostRoundTripsThroughABigEndianList) {
    // The fraction 0x1999999A is about a tenth of a second. All its bytes but one are alike, so
    // the seconds and the kind help to show a wrong order.
    const PRESReliabilityQosPolicy sent = {2, {100, 0x1999999Au}, 0, 0};
    Stream s(32, kBig);
    ASSERT_EQ(DISCBuiltin_serializeReliabilityQosPolicy(nullptr, &sent, s.get(), 0, 3, 1, nullptr),
              1);
    // Takes the stream back to the start, so that the reader gets the bytes just written.
    s.rewindAsValue();
    PRESReliabilityQosPolicy got = {};
    ASSERT_EQ(DISCBuiltin_deserializeReliabilityQosPolicy(&got, s.get()), 1);
    EXPECT_EQ(got.kind, 2);
    EXPECT_EQ(got.maxBlockingTime.sec, 100);
    EXPECT_EQ(got.maxBlockingTime.frac, 0x1999999Au);
    // A value shorter than its members fails.
    Stream shortValue(bytesOf({0, 0, 0, 2, 0, 0, 0, 1}), kBig);
    EXPECT_EQ(DISCBuiltin_deserializeReliabilityQosPolicy(&got, shortValue.get()), 0);
}

// The standard encoding has no place for scope 3 and sends 0 with the flags intact. The extension
// sends the scope alone, as it is held, so a receiver needs it to learn of the 3.
TEST(PolicyEncodings, PresentationScopeThreeTravelsAsZeroAndAsHeldInTheExtension) {
    const PRESPresentationQosPolicy sent = {3, 1, 1};
    Stream standard(16, kLittle);
    ASSERT_EQ(DISCBuiltin_serializePresentationQosPolicy(nullptr, &sent, standard.get(), 0, 3, 1,
                                                         nullptr),
              1);
    EXPECT_EQ(standard.written(), bytesOf({0, 0, 0, 0, 1, 1}));
    Stream extension(16, kLittle);
    ASSERT_EQ(DISCBuiltin_serializePresentationExQosPolicy(nullptr, &sent, extension.get(), 0, 3, 1,
                                                           nullptr),
              1);
    EXPECT_EQ(extension.written(), bytesOf({3, 0, 0, 0}));
    extension.rewindAsValue();
    // Starts out as zero, so the 3 found below must have come from the extension.
    PRESPresentationQosPolicy got = {};
    ASSERT_EQ(DISCBuiltin_deserializePresentationExQosPolicy(&got, extension.get()), 1);
    EXPECT_EQ(got.accessScope, 3);
}

TEST(PolicyEncodings, BooleanRulesOnReading) {
    // Family rule: only octet 1 is true; direct communication and topic
    // query take any nonzero octet.
    Stream two(bytesOf({2}), kLittle);
    // Starts with neither 0 nor 1, so the check shows that the reader stored a value and did not
    // just leave the old one.
    int32_t flag = 5;
    ASSERT_EQ(DISCBuiltin_deserializeDisableAcks(&flag, two.get()), 1);
    EXPECT_EQ(flag, 0);
    // The same octet 2 is read a second time, now by a reader with the other rule, which turns it
    // into 1.
    two.reset(kLittle);
    PRESDurabilityQosPolicy durability = {};
    ASSERT_EQ(DISCBuiltin_deserializeDirectCommunication(&durability, two.get()), 1);
    EXPECT_EQ(durability.directCommunication, 1);
    // The enable octet 9 is followed by three bytes of padding, and the setting 4 starts at offset
    // 4.
    Stream query(bytesOf({9, 0, 0, 0, 4, 0, 0, 0}), kLittle);
    PRESTopicQueryPublicationProperty got = {};
    ASSERT_EQ(DISCBuiltin_deserializeTopicQueryPublicationProperty(&got, query.get()), 1);
    EXPECT_EQ(got.enable, 1);
    EXPECT_EQ(got.topicQueryPublicationSetting, 4);
    Stream empty(std::vector<unsigned char>{}, kLittle);
    // A value without a single octet is an error and not taken as false.
    EXPECT_EQ(DISCBuiltin_deserializeExpectsVirtualHB(&flag, empty.get()), 0);
}

// At most four ids are accepted, and the compression mask at the end may be missing. The same
// structure is read into three times, so what an earlier read leaves in it matters to the later
// checks.
TEST(PolicyEncodings, DataRepresentationBoundsAndMissingMask) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESDataRepresentationQosPolicy got = {};
    // A recognisable mask, set beforehand. Neither the refused value nor the one without a mask
    // may change it.
    got.compressionIds = 0x55;
    // The count 5, then the ids 0 to 4, padding and a mask. The value is complete, so it is
    // refused for its count and not for lack of bytes.
    Stream five(bytesOf({5, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0}), kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeDataRepresentationQosPolicy(&got, five.get()), 0);
    EXPECT_EQ(log.count("data representation value"), 1) << log.all();

    // Six bytes: the count and the id 2, and then the value ends where the mask would follow.
    Stream oneWithoutMask(bytesOf({1, 0, 0, 0, 2, 0}), kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeDataRepresentationQosPolicy(&got, oneWithoutMask.get()), 1);
    EXPECT_EQ(got.length, 1);
    // The reader sets the capacity to 4 as well, although one id was received.
    EXPECT_EQ(got.maximum, 4);
    EXPECT_EQ(got.ids[0], 2);
    EXPECT_EQ(got.compressionIds, 0x55u);

    // Two ids take four bytes, so the mask 6 follows at offset 8 without padding.
    Stream withMask(bytesOf({0, 0, 0, 2, 0, 1, 0, 2, 0, 0, 0, 6}), kBig);
    ASSERT_EQ(DISCBuiltin_deserializeDataRepresentationQosPolicy(&got, withMask.get()), 1);
    EXPECT_EQ(got.length, 2);
    EXPECT_EQ(got.ids[1], 2);
    EXPECT_EQ(got.compressionIds, 6u);

    // With one id: 4 for the count, 2 for the id, 2 of padding and 4 for the mask make 12. Four
    // ids take 8 bytes and need no padding, which makes 16.
    EXPECT_EQ(DISCBuiltin_getDataRepresentationQosPolicyMaxSizeSerialized(0, 1), 12u);
    EXPECT_EQ(DISCBuiltin_getDataRepresentationQosPolicyMaxSizeSerialized(0, 4), 16u);
}

// The length passed in decides whether the flags are read. With 4 there is just the kind, and the
// six flags must get their defaults.
TEST(PolicyEncodings, TypeConsistencyOfLengthFourKeepsTheDefaultFlags) {
    // Filled with 9 so that a flag the reader forgets to set would differ from its default.
    PRESTypeConsistencyEnforcementQosPolicy got = {9, 9, 9, 9, 9, 9, 9};
    Stream s(bytesOf({0, 2, 0, 0}), kBig);
    ASSERT_EQ(DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(&got, s.get(), 4), 1);
    // Kind 2 as received, and then the defaults: the first two flags on, the other four off.
    const PRESTypeConsistencyEnforcementQosPolicy expected = {2, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&got, &expected), 0);

    // Each of the six octets is the opposite of its default, so a flag that was not taken from the
    // stream would be noticed.
    Stream full(bytesOf({1, 0, 0, 0, 1, 1, 1, 1}), kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(&got, full.get(), 8), 1);
    const PRESTypeConsistencyEnforcementQosPolicy received = {1, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&got, &received), 0);
}

// A kind this code does not know must not make the whole value fail, so the reader returns 1,
// stores 0 and says which number came in.
TEST(PolicyEncodings, UnknownServiceKindIsStoredAsNoService) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESServiceQosPolicy got = {};
    Stream s(bytesOf({9, 0, 0, 0}), kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeServiceQosPolicy(&got, s.get()), 1);
    EXPECT_EQ(got.kind, 0);
    EXPECT_EQ(log.count("An unknown service kind has been received with value 9"), 1) << log.all();
    const PRESServiceQosPolicy four = {4};
    EXPECT_EQ(DISCBuiltin_copyServiceQosPolicy(&got, &four), 1);
    // The copy replaces the stored 0 with 4, after which the two compare as equal.
    EXPECT_EQ(DISCBuiltin_compareServiceQosPolicy(&got, &four), 0);
    const PRESServiceQosPolicy one = {1};
    // The comparison gives an order and not just equality: kind 4 ranks above kind 1.
    EXPECT_GT(DISCBuiltin_compareServiceQosPolicy(&four, &one), 0);
}

// The kind and the direct communication flag are each printed once, but the policy's name comes
// out twice. The exact counts fix that output, so a change to the printing shows here.
TEST(PolicyEncodings, DurabilityPrintShowsTheNameTwice) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESDurabilityQosPolicy durability = {};
    durability.kind = 1;
    durability.directCommunication = 1;
    DISCBuiltin_printDurabilityQosPolicy(&durability, "durability", 0);
    EXPECT_EQ(log.count("durability:"), 2) << log.all();
    EXPECT_EQ(log.count("kind"), 1) << log.all();
    EXPECT_EQ(log.count("direct_communication"), 1) << log.all();
}

} // namespace

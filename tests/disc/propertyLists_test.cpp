// Property lists, data tags and data holders.
#include <gtest/gtest.h>

#include <string>

#include "disc/disc_builtinProperty.h"
#include "discFixture.h"
#include "support/flipper.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

using pavo::test::bytesOf;
using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Pool;
using pavo::test::Stream;

namespace {

// Checks how property lists, data tags and data holders are filtered on sending, bounded on
// receipt and released. Received lists are cut to the limits with a warning, while malformed bytes
// refuse the value. A data holder is read in two passes, one that sizes a single buffer and one
// that copies into it. That buffer comes from the pool or, if too large, from the heap, and a
// marker in front of the class id records which, so each holder read must be handed to
// DISCBuiltin_deleteDataHolder with the same pool. In this shared list only "bb" is marked for
// propagation.
PRESProperty kThree[] = {
    {const_cast<char *>("a"), const_cast<char *>("1"), 0},
    {const_cast<char *>("bb"), const_cast<char *>("22"), 1},
    {const_cast<char *>("c"), const_cast<char *>("3"), 0},
};

// The wire form of n entries "kI"/"vI".
std::vector<unsigned char> receivedList(int n) {
    // n becomes one byte of the count and i one digit, so n may be at most 10. A list takes 4 +
    // 16n bytes.
    std::vector<unsigned char> v = bytesOf({n, 0, 0, 0});
    for (int i = 0; i < n; ++i) {
        for (char c : {'k', 'v'}) {
            // Length 3 covers the letter, the digit and the NUL, and one pad byte brings each
            // string to 8 bytes. An entry thus holds 6 string bytes, the figure the limits below
            // are set against.
            const std::vector<unsigned char> s = bytesOf({3, 0, 0, 0, c, '0' + i, 0, 0});
            v.insert(v.end(), s.begin(), s.end());
        }
    }
    return v;
}

TEST(PropertyLists, PropagationFiltersCountBytesAndSizeAlike) {
    PRESPropertyQosPolicy list = {{3, 3, kThree}, 0, 0, nullptr};
    const int32_t maximum = 1000;
    Stream s(128, kLittle);
    ASSERT_EQ(DISCBuiltin_serializePropertyQosPolicyI(const_cast<int32_t *>(&maximum), &list,
                                                      s.get(), 0, 3, 1, nullptr),
              1);
    // The count is 1 and not 3: it has to be taken after the filter, or a reader would look for
    // two entries that were never written. The value "22" ends the bytes without padding.
    EXPECT_EQ(s.written(),
              bytesOf({1, 0, 0, 0, 3, 0, 0, 0, 'b', 'b', 0, 0, 3, 0, 0, 0, '2', '2', 0}));
    PRESDataTagQosPolicy tags = {{3, 3, kThree}, 0, 0, nullptr};
    Stream t(128, kLittle);
    ASSERT_EQ(DISCBuiltin_serializeDataTagQosPolicy(const_cast<int32_t *>(&maximum), &tags, t.get(),
                                                    0, 3, 1, nullptr),
              1);
    // Data tags ignore the propagate flag, so all three entries go out.
    EXPECT_EQ(t.written()[0], 3);
    EXPECT_LE(t.used(), DISCBuiltin_getDataTagQosPolicyMaxSizeSerialized(0, 3, 12));

    // The same filter in the data holder's sequence and its size function.
    PRESDataHolder holder = {const_cast<char *>("id"), {3, 3, kThree}, {0, 0, nullptr}};
    Stream h(128, kBig);
    ASSERT_EQ(DISCBuiltin_serializeDataHolder(nullptr, &holder, h.get(), 0, 3, 1, nullptr), 1);
    // The size function must apply the same filter as the writer, or a buffer sized by it would
    // not match the bytes.
    EXPECT_EQ(h.used(), DISCBuiltin_getDataHolderSerializedSize(&holder));
    // The class id takes 4 bytes of length and "id" with its NUL and one pad byte. The count
    // follows at offset 8, and its low byte in big-endian order is at 11.
    EXPECT_EQ(h.written()[11], 1) << "one property counted";
}

TEST(PropertyLists, OverLongStringsFailTheList) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESProperty entry = {const_cast<char *>("name"), const_cast<char *>("value"), 1};
    PRESSequenceProperty list = {1, 1, &entry};
    Stream s(128, kLittle);
    // With a 4-byte length before each string, the name takes 4 + 5 = 9 bytes and the value 4 + 6
    // = 10. A limit of 8 stops at the name, 15 stops at the value, and 19 holds both.
    EXPECT_EQ(DISCBuiltin_serializePropertyQosPolicy(s.get(), &list, 8, 1), 0);
    // The message for the failing string comes before the one for the list, since the error passes
    // outward.
    EXPECT_TRUE(log.inOrder({"serialize name", "property list serialization error"})) << log.all();
    log.clear();
    Stream t(128, kLittle);
    EXPECT_EQ(DISCBuiltin_serializePropertyQosPolicy(t.get(), &list, 15, 1), 0);
    EXPECT_TRUE(log.inOrder({"serialize value", "property list serialization error"})) << log.all();
    log.clear();
    Stream u(128, kLittle);
    EXPECT_EQ(DISCBuiltin_serializePropertyQosPolicy(u.get(), &list, 19, 1), 1) << log.all();
}

TEST(PropertyLists, ReceivedListsAreBoundByTheLimits) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Pool pool(1024, 4);
    {
        Stream s(receivedList(10), kLittle);
        PRESPropertyQosPolicy got = {};
        // Ten entries hold 60 string bytes, well under 200, so it is the entry limit of 8 that
        // cuts the list. The call still succeeds with the first eight.
        ASSERT_EQ(DISCBuiltin_deserializePropertyQosPolicy(s.get(), &got, pool, 8, 200, "T"), 1);
        EXPECT_EQ(got.properties.length, 8u);
        EXPECT_STREQ(got.properties.properties[7].name, "k7");
        // The wire carries no propagate flag. A received property is marked 1, while a received
        // data tag is marked 0.
        EXPECT_EQ(got.properties.properties[7].propagate, 1);
        EXPECT_EQ(log.count("enough resources to store all the properties for entity in topic T"),
                  1)
            << log.all();
    }
    log.clear();
    {
        // Three entries take 18 string bytes; 15 leave the third value out.
        Stream s(receivedList(3), kLittle);
        PRESDataTagQosPolicy got = {};
        // Two entries use 12 bytes and the name "k2" brings them to 15, so "v2" no longer fits.
        // The third entry is then dropped whole, not kept without a value. The null topic name
        // appears as "unknown" in the log.
        ASSERT_EQ(DISCBuiltin_deserializeDataTagQosPolicy(s.get(), &got, pool, 8, 15, nullptr), 1);
        EXPECT_EQ(got.properties.length, 2u);
        EXPECT_EQ(got.properties.properties[1].propagate, 0);
        EXPECT_EQ(log.count("the data tags for entity in topic unknown"), 1) << log.all();
    }
    log.clear();
    {
        Stream s(receivedList(2), kLittle);
        PRESPropertyQosPolicy got = {};
        // No pool and zero limits mean that lists are not wanted: the list is skipped with a
        // message and the read succeeds, so the rest of the sample can still be used.
        ASSERT_EQ(DISCBuiltin_deserializePropertyQosPolicy(s.get(), &got, nullptr, 0, 0, "T"), 1);
        EXPECT_EQ(got.properties.properties, nullptr);
        EXPECT_EQ(log.count("Did not receive the property list because domain participant's "
                            "resource limit: participant/writer/reader_property_list_max_length "
                            "= 0"),
                  1)
            << log.all();
        // A second list in the sample is refused; the first stays.
        PRESPropertyQosPolicy first = {};
        Stream a(receivedList(1), kLittle);
        ASSERT_EQ(DISCBuiltin_deserializePropertyQosPolicy(a.get(), &first, pool, 8, 200, "T"), 1);
        Stream b(receivedList(1), kLittle);
        EXPECT_EQ(DISCBuiltin_deserializePropertyQosPolicy(b.get(), &first, pool, 8, 200, "T"), 0);
        EXPECT_EQ(first.properties.length, 1u);
    }
    // Counts and lengths that run past the value refuse it.
    for (const auto &value :
         {bytesOf({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}),
          bytesOf({1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 'k', 0, 0, 0}), bytesOf({1, 0})}) {
        // A count of 0x7FFFFFFF, a name length of 0xFFFFFFF0 and a value too short for its count.
        // These return 0, unlike a well-formed list over the limits, which is cut and returns 1.
        Stream s(value, kLittle);
        PRESPropertyQosPolicy got = {};
        EXPECT_EQ(DISCBuiltin_deserializePropertyQosPolicy(s.get(), &got, pool, 8, 200, "T"), 0);
    }
}

// class id "c", properties {p = v}, binary properties {b = 1 2 3}.
std::vector<unsigned char> tokenBytes() {
    // The class id starts at offset 0, the property count at 8, its name at 12 and value at 20,
    // the binary count at 28, the binary name at 32 and its octets at 40. The total is 47 bytes,
    // and tests below cut and patch at these offsets.
    return bytesOf({2,   0, 0, 0, 'c', 0, 0, 0, 1, 0, 0, 0, 2,   0, 0, 0, 'p', 0, 0, 0, 2, 0, 0, 0,
                    'v', 0, 0, 0, 1,   0, 0, 0, 2, 0, 0, 0, 'b', 0, 0, 0, 3,   0, 0, 0, 1, 2, 3});
}

// A peer's property keeps to its lines of the dump: no forged line, no
// terminal control.
TEST(PropertyLists, ReceivedStringsArePrintedEscaped) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Pool pool(1024, 4);
    Stream s(bytesOf({1,   0,   0, 0, 11, 0, 0, 0, 'k', '\n', '[', 'F', 'O', 'R', 'G', 'E',
                      'D', ']', 0, 0, 6,  0, 0, 0, 'v', 0x1B, '[', '2', 'J', 0,   0,   0}),
             kLittle);
    PRESPropertyQosPolicy got = {};
    ASSERT_EQ(DISCBuiltin_deserializePropertyQosPolicy(s.get(), &got, pool, 8, 200, "T"), 1);
    ASSERT_EQ(got.properties.length, 1u);
    // Drops what the read may have logged, so that the checks see the printed text alone.
    log.clear();
    DISCBuiltin_printPropertyQosPolicy(&got, "propertyQosPolicy", 0);
    const std::string text = log.all();
    EXPECT_NE(text.find("name: \"k\\n[FORGED]\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("value: \"v\\x1b[2J\"\n"), std::string::npos) << text;
    // A raw newline would put the bracketed text at the start of a line of its own, where it looks
    // like a separate log entry.
    EXPECT_EQ(text.find("\n[FORGED]"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(DataHolders, ReceivedIntoAPoolBufferAndWrittenBackAlike) {
    Pool pool(512, 2);
    PRESDataHolder got = {};
    Stream s(tokenBytes(), kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeDataHolder(&got, pool, s.get()), 1);
    EXPECT_STREQ(got.classId, "c");
    ASSERT_EQ(got.properties.length, 1u);
    EXPECT_STREQ(got.properties.properties[0].value, "v");
    ASSERT_EQ(got.binaryProperties.length, 1u);
    EXPECT_EQ(got.binaryProperties.properties[0].value.length, 3u);
    EXPECT_EQ(got.binaryProperties.properties[0].value.buffer[2], 3);
    uint32_t origin = 9;
    // The four bytes before the class id hold the origin of the buffer. They belong to the buffer,
    // so classId must not be pointed elsewhere while the holder owns it.
    std::memcpy(&origin, got.classId - 4, 4);
    EXPECT_EQ(origin, DISC_DATA_HOLDER_BUFFER_FROM_POOL);

    Stream w(128, kLittle);
    ASSERT_EQ(DISCBuiltin_serializeDataHolder(nullptr, &got, w.get(), 0, 3, 1, nullptr), 1);
    // The writer leaves out entries not marked for propagation, so this equality also shows that
    // reading marks the received properties and binary properties.
    EXPECT_EQ(w.written(), tokenBytes());
    EXPECT_EQ(DISCBuiltin_getDataHolderSerializedSize(&got), w.used());

    // A second token in the sample is refused and the first kept.
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Stream again(tokenBytes(), kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeDataHolder(&got, pool, again.get()), 0);
    EXPECT_EQ(log.count("Found more than one occurrence of this parameter in the sample"), 1);
    EXPECT_STREQ(got.classId, "c");
    EXPECT_EQ(DISCBuiltin_deleteDataHolder(pool, &got), 1);
    // Clearing the class id leaves no pointer to the released buffer behind.
    EXPECT_EQ(got.classId, nullptr);
}

TEST(DataHolders, ALargerValueLandsOnTheHeapAndDeleteFreesIt) {
    // The holder's strings and entry arrays need more than 32 bytes together, so the pool buffer
    // is too small.
    Pool pool(32, 1);
    const int64_t before = pavo::test::liveBlocks();
    PRESDataHolder got = {};
    Stream s(tokenBytes(), kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeDataHolder(&got, pool, s.get()), 1);
    uint32_t origin = 9;
    std::memcpy(&origin, got.classId - 4, 4);
    EXPECT_EQ(origin, DISC_DATA_HOLDER_BUFFER_FROM_HEAP);
    // One block holds the class id, both entry arrays and their contents, so a single release
    // frees everything.
    EXPECT_EQ(pavo::test::liveBlocks(), before + 1);
    EXPECT_EQ(DISCBuiltin_deleteDataHolder(pool, &got), 1);
    EXPECT_EQ(pavo::test::liveBlocks(), before);
}

// A property value's length changes between the pass that sizes the buffer
// and the one that copies (a lent buffer still being written): the value is
// read from one copy, so no pass meets a longer string than the buffer has
// room for. Without it ASan reports the copy running past the buffer.
TEST(DataHolders, ALengthChangingBetweenThePassesStaysInsideTheBuffer) {
    if (pavo::test::kFlipperUnderThreadSanitizer) {
        GTEST_SKIP() << "the race with the parser is the scenario";
    }
    // class id "c", properties {p = 4 or 200 bytes}, no binary properties.
    // Read as 4 bytes the value is "aaa" and the count after it 0; read as
    // 200 it ends at its own NUL, followed by the count 0.
    std::vector<unsigned char> bytes =
        bytesOf({2, 0, 0, 0, 'c', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'p', 0, 0, 0, 200, 0, 0, 0});
    // The offset of the value's length word. It is a multiple of 4, as the cast to a uint32_t
    // pointer below requires.
    constexpr size_t kLengthAt = 20;
    std::vector<unsigned char> value(200, 'a');
    // The NUL at index 3 and the four zero bytes after it make the short reading complete: "aaa",
    // then a binary count of 0. Both 4 and 200 are multiples of 4, so neither reading needs
    // padding before its count.
    value[3] = 0;
    std::fill(value.begin() + 4, value.begin() + 8, 0);
    value[199] = 0;
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.insert(bytes.end(), 4, 0);
    Pool pool(32, 1);
    Stream s(bytes, kLittle);
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    int read = 0;
    pavo::test::Flipper<uint32_t> flip(reinterpret_cast<uint32_t *>(s.bytes.data() + kLengthAt), 4u,
                                       200u);
    // Runs at least 20000 rounds, then goes on until one read has succeeded, with a cap so that
    // the loop ends.
    for (int i = 0; i < 20000 || (read == 0 && i < 10000000); ++i) {
        s.reset(kLittle);
        PRESDataHolder got = {};
        // A round may fail when the length changes at a bad moment. What matters is that a
        // successful one yields a whole, consistent value.
        if (DISCBuiltin_deserializeDataHolder(&got, pool, s.get()) == 1) {
            ++read;
            ASSERT_EQ(got.properties.length, 1u);
            EXPECT_STREQ(got.properties.properties[0].value, "aaa");
        }
        // Called after failed reads too, where it must also return 1. Without it each round would
        // keep its buffer.
        EXPECT_EQ(DISCBuiltin_deleteDataHolder(pool, &got), 1);
        log.clear();
    }
    // If no read had succeeded, the check on the value would never have run.
    EXPECT_GT(read, 0);
}

TEST(DataHolders, MalformedValuesFailInTheFirstPass) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Pool pool(512, 2);
    const int64_t before = pavo::test::liveBlocks();
    // keep is the number of leading bytes left of the token, and message is the log text expected
    // for the member that is then missing.
    struct Case {
        size_t keep;
        const char *message;
    };
    // Cut the value short before each member in turn.
    for (const Case c :
         {Case{5, "skip class_id"}, Case{8, "get number of properties"},
          Case{20, "skip property value"}, Case{28, "get number of binary_properties"},
          Case{46, "skip binary_property value"}}) {
        log.clear();
        std::vector<unsigned char> cut = tokenBytes();
        cut.resize(c.keep);
        Stream s(cut, kLittle);
        PRESDataHolder got = {};
        EXPECT_EQ(DISCBuiltin_deserializeDataHolder(&got, pool, s.get()), 0) << c.message;
        // The member's message comes first, followed by that of the sizing pass.
        EXPECT_TRUE(log.inOrder({c.message, "get deserialized sample size of DataHolder"}))
            << c.message << log.all();
        // The failure comes before a buffer is attached, so there is nothing to release.
        EXPECT_EQ(got.classId, nullptr);
    }
    // A binary count far beyond the value is refused before any buffer.
    std::vector<unsigned char> huge = tokenBytes();
    // Together with the next line this turns the binary count at offset 28 into 0x7F0000FF. Sizing
    // an entry array from it unchecked would ask for an enormous buffer.
    huge[28] = 0xFF;
    huge[31] = 0x7F;
    Stream h(huge, kLittle);
    PRESDataHolder got = {};
    EXPECT_EQ(DISCBuiltin_deserializeDataHolder(&got, pool, h.get()), 0);
    EXPECT_EQ(pavo::test::liveBlocks(), before);
}

} // namespace

namespace {

TEST(DataHolders, SequenceHeaderPrint) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESDDSSequence sequence = {};
    char name[64] = "properties";
    DISCBuiltin_printPRESDDSSequence(&sequence, name, 0);
    EXPECT_TRUE(log.contains("properties (uninitialized sequence)")) << log.all();
    // sequenceInit selects the form of the print: zero gives the single uninitialized line, one
    // gives the header with its fields.
    sequence.sequenceInit = 1;
    sequence.absolute_maximum = 0x7FFFFFFF;
    DISCBuiltin_printPRESDDSSequence(&sequence, name, 0);
    EXPECT_TRUE(log.inOrder({"properties(initialized sequence)", "owned", "absolute_maximum",
                             "maximum", "length", "elementAllocationParams", "allocatePointers",
                             "elementAllocationParams", "deleteOptionalMembers"}))
        << log.all();
}

} // namespace

namespace {

TEST(DataHolders, ElementOperationsTakeAnEncapsulationHeaderWhenAsked) {
    // The entry points at these arrays and the element reader copies into them, so the caller has
    // to supply the storage. Eight bytes are ample for "n" and "v".
    char name[8] = {}, value[8] = {};
    PRESProperty entry = {name, value, 0};
    const std::vector<unsigned char> element =
        bytesOf({2, 0, 0, 0, 'n', 0, 0, 0, 2, 0, 0, 0, 'v', 0});
    // Encapsulation id 1 is little-endian CDR, and the last two bytes are its options.
    std::vector<unsigned char> withHeader = bytesOf({0, 1, 0, 0});
    withHeader.insert(withHeader.end(), element.begin(), element.end());
    Stream s(withHeader, kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeProperty(nullptr, &entry, s.get(), 1, 1, nullptr), 1);
    EXPECT_STREQ(value, "v");
    EXPECT_EQ(entry.propagate, 1);
    // Id 4 is not accepted here, so the read fails although the element after the header is
    // unchanged.
    withHeader[1] = 4;
    Stream bad(withHeader, kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeProperty(nullptr, &entry, bad.get(), 1, 1, nullptr), 0);
    const PRESSequenceBinaryProperty none = {0, 0, nullptr};
    // For id 4 the size function answers 1, which is not a size to allocate from.
    EXPECT_EQ(DISCBuiltin_getBinaryPropertySeqSerializedSizeI(nullptr, 1, 4, 0, &none), 1u);
    // From offset 1, 1 pad byte, the 4-byte header and the 4-byte count of an empty sequence.
    // Without a header, as in the next check, 3 pad bytes and the count make 7.
    EXPECT_EQ(DISCBuiltin_getBinaryPropertySeqSerializedSizeI(nullptr, 1, 1, 1, &none), 9u);
    EXPECT_EQ(DISCBuiltin_getBinaryPropertySeqSerializedSizeI(nullptr, 0, 0, 1, &none), 7u);
}

} // namespace

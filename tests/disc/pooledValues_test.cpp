// Discovery values read into pool buffers: partitions, octet sequences,
// names, the domain tag and the transport info list.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "disc/disc_builtinPooled.h"
#include "discFixture.h"
#include "support/logCapture.h"

using pavo::test::bytesOf;
using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Pool;
using pavo::test::Stream;

namespace {

// Checks that discovery values survive the trip from serializer to wire bytes to pool buffer, and
// that values beyond the limits are refused or cut. A test either writes into a Stream and reads
// it back after rewindAsValue, or feeds hand-built bytes straight to a deserializer. The pool
// passed to a read supplies the buffer, so its buffer size is the limit in force, and a null pool
// leaves a limit of 0. A record that already holds a pooled value refuses another, so independent
// reads start from zeroed records.
PRESPartitionQosPolicy partitionOf(std::string &text) {
    // The policy borrows the string's storage, so text must outlive it. length leaves out the
    // terminating NUL and maximum counts it: "A,,B" gives 4 and 5.
    return PRESPartitionQosPolicy{static_cast<uint32_t>(text.size() + 1),
                                  static_cast<uint32_t>(text.size()), text.data()};
}

// Written by the serializer, read back into a pool buffer.
TEST(PooledValues, PartitionNamesTravelOneStringEachAndJoinAgain) {
    // Two commas in a row enclose an empty name, so this text stands for three names: "A", "" and
    // "B".
    std::string text = "A,,B";
    const PRESPartitionQosPolicy sent = partitionOf(text);
    Stream s(64, kBig);
    ASSERT_EQ(DISCBuiltin_serializePartitionQosPolicy(nullptr, &sent, s.get(), 0, 3, 1, nullptr),
              1);
    // The count 3 comes first, then each name with a length that includes its NUL. "A" has length
    // 2 and two pad bytes, the empty name length 1 and three pad bytes. Nothing is padded after
    // the last name, which makes 26 bytes in all.
    EXPECT_EQ(s.written(), bytesOf({0, 0, 0, 3, 0, 0, 0, 2, 'A', 0, 0, 0,   0,
                                    0, 0, 1, 0, 0, 0, 0, 0, 0,   0, 2, 'B', 0}));
    EXPECT_EQ(DISCBuiltin_getPartitionSerializedSize(&sent), s.used());
    s.rewindAsValue();
    Pool pool(64, 1);
    PRESPartitionQosPolicy got = {};
    ASSERT_EQ(DISCBuiltin_deserializePartitionQosPolicy(pool, &got, s.get()), 1);
    EXPECT_EQ(got.length, 4u);
    // maximum now tells the size of the pool buffer, not the 5 of the sent policy. The comparison
    // below still returns 0, so it must not take maximum into account.
    EXPECT_EQ(got.maximum, 64u);
    EXPECT_STREQ(got.buffer, "A,,B");
    EXPECT_EQ(DISCBuiltin_comparePartitionQosPolicy(&got, &sent), 0);
    EXPECT_LE(s.used(), DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(0, 3, 4));
}

TEST(PooledValues, PartitionLengthLimitOnSending) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // Without a comma the text is a single name. 255 characters, not counting the NUL, is the
    // longest one accepted, and the 256 below is the first length refused.
    std::string longest(255, 'x');
    const PRESPartitionQosPolicy fits = partitionOf(longest);
    Stream s(512, kLittle);
    EXPECT_EQ(DISCBuiltin_serializePartitionQosPolicy(nullptr, &fits, s.get(), 0, 3, 1, nullptr),
              1);
    std::string tooLong(256, 'x');
    const PRESPartitionQosPolicy refused = partitionOf(tooLong);
    Stream t(512, kLittle);
    EXPECT_EQ(DISCBuiltin_serializePartitionQosPolicy(nullptr, &refused, t.get(), 0, 3, 1, nullptr),
              0);
    EXPECT_EQ(log.count("with length 256 into partitionNameBuffer of size 255"), 1) << log.all();
}

// One received value and its expected outcome. joined is null for the refused cases, which skips
// the checks on text and length.
struct ReceivedPartition {
    const char *name;
    std::vector<unsigned char> value;
    int accepted;
    const char *joined;
};

TEST(PooledValues, ReceivedPartitions) {
    // The joined text separates names by commas and ends at a NUL, so a name holding either could
    // not be told apart later: "a,b" would read as two names. In the last case "abcdefg" and its
    // NUL fill the 8-byte buffer, leaving no room for ",xyz". The length 0xFFFFFFF0 wraps a 32-bit
    // sum as soon as 16 is added, so a plain end-of-value check on such a sum would pass.
    const ReceivedPartition cases[] = {
        {"count 0", bytesOf({0, 0, 0, 0}), 1, ""},
        {"one empty name", bytesOf({1, 0, 0, 0, 1, 0, 0, 0, 0}), 1, ""},
        {"a name holding a comma", bytesOf({1, 0, 0, 0, 4, 0, 0, 0, 'a', ',', 'b', 0}), 0, nullptr},
        {"a name holding a NUL", bytesOf({1, 0, 0, 0, 4, 0, 0, 0, 0, 'b', 'c', 0}), 0, nullptr},
        {"a name of length 0", bytesOf({1, 0, 0, 0, 0, 0, 0, 0}), 0, nullptr},
        {"a name without its NUL", bytesOf({1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}), 0, nullptr},
        {"a name running past the value", bytesOf({1, 0, 0, 0, 9, 0, 0, 0, 'a', 0}), 0, nullptr},
        {"a huge name length", bytesOf({1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 0}), 0, nullptr},
        {"a huge count", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'a', 0}), 0, nullptr},
        {"names beyond the buffer", bytesOf({2,   0,   0,   0, 8, 0, 0, 0, 'a', 'b', 'c', 'd',
                                             'e', 'f', 'g', 0, 4, 0, 0, 0, 'x', 'y', 'z', 0}),
         0, nullptr},
    };
    for (const ReceivedPartition &c : cases) {
        // Each case gets its own pool, because even a refused value leaves its buffer in got.
        Pool pool(8, 1);
        Stream s(c.value, kLittle);
        PRESPartitionQosPolicy got = {};
        EXPECT_EQ(DISCBuiltin_deserializePartitionQosPolicy(pool, &got, s.get()), c.accepted)
            << c.name;
        EXPECT_NE(got.buffer, nullptr) << c.name << ": the buffer stays with the record";
        if (c.joined != nullptr) {
            EXPECT_STREQ(got.buffer, c.joined) << c.name;
            EXPECT_EQ(got.length, std::strlen(c.joined)) << c.name;
        }
    }
}

TEST(PooledValues, UserDataUpToTheBufferSize) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // A count of 8 and eight octets fill the buffer exactly. Octets need no NUL, so the whole
    // buffer is usable.
    std::vector<unsigned char> exact = bytesOf({8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    Pool pool(8, 2);
    PRESSequenceOctet got = {};
    Stream s(exact, kLittle);
    ASSERT_EQ(DISCBuiltin_deserializeUserDataQosPolicy(pool, &got, s.get()), 1);
    EXPECT_EQ(got.length, 8u);
    EXPECT_EQ(got.buffer[7], 8);

    // One octet more than the buffer holds. The value is refused rather than shortened, and the
    // message names the limit 8, not the count 9.
    std::vector<unsigned char> longer = bytesOf({9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    PRESSequenceOctet refused = {};
    Stream t(longer, kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeUserDataQosPolicy(pool, &refused, t.get()), 0);
    EXPECT_EQ(log.count("unmatched max length in sequence: 8"), 1) << log.all();

    // Written back, the first value compares equal to what was received.
    Stream w(32, kLittle);
    ASSERT_EQ(DISCBuiltin_serializeUserDataQosPolicy(nullptr, &got, w.get(), 0, 3, 1, nullptr), 1);
    EXPECT_EQ(w.written(), exact);
    // Starting at offset 1, the bound is 3 pad bytes, 4 for the count and 8 octets, so 15.
    EXPECT_EQ(DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(1, 8), 15u);
    // A count running past the value fails.
    PRESSequenceOctet truncated = {};
    Stream u(bytesOf({4, 0, 0, 0, 1, 2}), kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeGroupDataQosPolicy(pool, &truncated, u.get()), 0);
}

// Wraps readers with different record types in one signature, so that a single loop can run them.
struct WithoutPool {
    const char *name;
    std::function<int(MOXCdrStream *)> read;
};

// Peers send empty user, group and topic data, partitions and names; a
// limit of 0 accepts those and refuses any non-empty value.
TEST(PooledValues, WithoutAPoolOnlyEmptyValuesAreAccepted) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // User, group and topic data share this record. That works only because a read without a pool
    // leaves the buffer null, so the next read is not taken for a second occurrence.
    PRESSequenceOctet octets = {};
    PRESPartitionQosPolicy partition = {};
    PRESEntityNameQosPolicy names = {};
    const WithoutPool readers[] = {
        {"user data",
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeUserDataQosPolicy(nullptr, &octets, s);
         }},
        {"group data",
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeGroupDataQosPolicy(nullptr, &octets, s);
         }},
        {"topic data",
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeTopicDataQosPolicy(nullptr, &octets, s);
         }},
        {"partition",
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializePartitionQosPolicy(nullptr, &partition, s);
         }},
        {"entity name",
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeEntityNameQosPolicyName(nullptr, &names, s);
         }},
    };
    for (const WithoutPool &r : readers) {
        // The same four zero bytes serve as an empty octet sequence, a partition list with no
        // names and a string of length 0, which here lacks even its NUL.
        Stream empty(bytesOf({0, 0, 0, 0}), kLittle);
        EXPECT_EQ(r.read(empty.get()), 1) << r.name;
        // The leading 2 is an octet count, a name count or a string length, depending on the
        // reader. In each role it exceeds the limit 0.
        Stream two(bytesOf({2, 0, 0, 0, 'a', 0}), kLittle);
        EXPECT_EQ(r.read(two.get()), 0) << r.name;
    }
    EXPECT_EQ(octets.buffer, nullptr);
    EXPECT_EQ(partition.buffer, nullptr);
    EXPECT_EQ(names.name, nullptr);
    // One message per reader, all from the non-empty value. The empty values log nothing under
    // this text.
    EXPECT_EQ(log.count("unmatched max length in sequence: 0"), 5) << log.all();
}

TEST(PooledValues, ASecondOccurrenceIsRefusedAndTheFirstKept) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Pool pool(256, 16);
    const std::vector<unsigned char> octets = bytesOf({1, 0, 0, 0, 7});
    const std::vector<unsigned char> name = bytesOf({2, 0, 0, 0, 'n', 0});
    const std::vector<unsigned char> partitionValue = bytesOf({1, 0, 0, 0, 2, 0, 0, 0, 'p', 0});
    const std::vector<unsigned char> transport = bytesOf({1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0});
    // Each kind of octet data needs its own record here, since the pool gives it a buffer and a
    // shared record would refuse the next kind's first value.
    PRESSequenceOctet user = {}, group = {}, topic = {};
    PRESPartitionQosPolicy partition = {};
    // Name and role name share one record but fill separate fields, so reading the one does not
    // count as an occurrence of the other.
    PRESEntityNameQosPolicy names = {};
    char *tag = nullptr;
    PRESTransportInfoSeq infos = {};
    // value is a reference, so the byte vectors above must live as long as the table. The lambdas
    // likewise capture the records and the pool by reference.
    struct Twice {
        const char *name;
        const std::vector<unsigned char> &value;
        std::function<int(MOXCdrStream *)> read;
        const char *message;
    };
    const Twice readers[] = {
        {"user data", octets,
         [&](MOXCdrStream *s) { return DISCBuiltin_deserializeUserDataQosPolicy(pool, &user, s); },
         "parameter user data in the sample"},
        {"group data", octets,
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeGroupDataQosPolicy(pool, &group, s);
         },
         "this parameter in the sample"},
        {"topic data", octets,
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeTopicDataQosPolicy(pool, &topic, s);
         },
         "this parameter in the sample"},
        {"partition", partitionValue,
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializePartitionQosPolicy(pool, &partition, s);
         },
         "parameter partition in the sample"},
        {"entity name", name,
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeEntityNameQosPolicyName(pool, &names, s);
         },
         "parameter entity name in the sample"},
        {"role name", name,
         [&](MOXCdrStream *s) {
             return DISCBuiltin_deserializeEntityNameQosPolicyRole(pool, &names, s);
         },
         "parameter role name in the sample"},
        {"domain tag", name,
         [&](MOXCdrStream *s) { return DISCBuiltin_deserializeDomainTag(s, &tag, pool); },
         "parameter domain tag in the sample"},
        {"transport info", transport,
         [&](MOXCdrStream *s) { return DISCBuiltin_deserializeTransportInfoSeq(pool, &infos, s); },
         "parameter transport info sequence in the sample"},
    };
    for (const Twice &r : readers) {
        // Group data and topic data log the same text, so without clearing, the count for topic
        // data would be 2.
        log.clear();
        Stream first(r.value, kLittle);
        ASSERT_EQ(r.read(first.get()), 1) << r.name;
        // The first stream has been read to its end, so the repeat needs a new one over the same
        // bytes.
        Stream second(r.value, kLittle);
        EXPECT_EQ(r.read(second.get()), 0) << r.name;
        EXPECT_EQ(log.count(r.message), 1) << r.name << log.all();
    }
    EXPECT_EQ(user.buffer[0], 7);
    EXPECT_STREQ(partition.buffer, "p");
    EXPECT_STREQ(names.name, "n");
    EXPECT_STREQ(names.roleName, "n");
    EXPECT_STREQ(tag, "n");
    EXPECT_EQ(infos.length, 1u);
    EXPECT_EQ(infos.buffer[0].messageSizeMax, 9);
}

TEST(PooledValues, NamesAreBoundBy255Characters) {
    Pool pool(256, 4);
    // Big-endian 256: the length of 255 characters and the NUL. That also fills the 256-byte pool
    // buffer exactly.
    std::vector<unsigned char> value = bytesOf({0, 0, 1, 0});
    value.insert(value.end(), 255, 'n');
    value.push_back(0);
    PRESEntityNameQosPolicy names = {};
    Stream s(value, kBig);
    ASSERT_EQ(DISCBuiltin_deserializeEntityNameQosPolicyName(pool, &names, s.get()), 1);
    EXPECT_EQ(std::strlen(names.name), 255u);
    Stream w(600, kLittle);
    ASSERT_EQ(
        DISCBuiltin_serializeEntityNameQosPolicyName(nullptr, &names, w.get(), 0, 3, 1, nullptr),
        1);
    // 4 bytes of length, 255 characters and the NUL.
    EXPECT_EQ(w.used(), 260u);
    // Length 257, one byte more than the pool buffer holds. The role name reader is used here, so
    // both fields are shown to keep the limit.
    std::vector<unsigned char> longer = bytesOf({0, 0, 1, 1});
    longer.insert(longer.end(), 256, 'n');
    longer.push_back(0);
    Stream t(longer, kBig);
    PRESEntityNameQosPolicy refused = {};
    EXPECT_EQ(DISCBuiltin_deserializeEntityNameQosPolicyRole(pool, &refused, t.get()), 0);
    // A NULL name writes nothing.
    const PRESEntityNameQosPolicy none = {};
    Stream n(8, kLittle);
    EXPECT_EQ(
        DISCBuiltin_serializeEntityNameQosPolicyRole(nullptr, &none, n.get(), 0, 3, 1, nullptr), 1);
    // Success with no bytes written is how an absent name differs from an empty one, which would
    // still need a length.
    EXPECT_EQ(n.used(), 0u);
    // Two names of the longest size take 2 x 260 = 520 bytes, which this bound covers.
    EXPECT_EQ(DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(0), 528u);
}

TEST(PooledValues, TransportInfoBeyondTheBufferIsCutWithAWarning) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    MOXNetioTransportInfo sent[5] = {{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}};
    const PRESTransportInfoSeq list = {5, 5, sent};
    Stream s(64, kBig);
    ASSERT_EQ(DISCBuiltin_serializeTransportInfoSeq(nullptr, &list, s.get(), 0, 3, 1, nullptr), 1);
    // A count of 4 bytes and five entries of 8 bytes each.
    EXPECT_EQ(s.used(), 44u);
    EXPECT_EQ(DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(0, 5), 44u);
    s.rewindAsValue();
    // 32 bytes hold four 8-byte entries, so the fifth is dropped. Unlike octets or names, a list
    // that is too long still succeeds, and only the log tells of the loss.
    Pool pool(32, 1);
    PRESTransportInfoSeq got = {};
    ASSERT_EQ(DISCBuiltin_deserializeTransportInfoSeq(pool, &got, s.get()), 1);
    EXPECT_EQ(got.maximum, 4u);
    EXPECT_EQ(got.length, 4u);
    // The entries kept are the first ones in their sent order, so the last slot holds entry 4.
    EXPECT_EQ(got.buffer[3].classId, 4);
    EXPECT_EQ(got.buffer[3].messageSizeMax, 400);
    EXPECT_EQ(log.count("Will not receive the entire transport_info list"), 1) << log.all();
    // From offset 1, 3 pad bytes, the 4-byte count and one half of...
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 0, 0, 1, sent), 11u);
    // With an encapsulation header asked for and id 4, the result is 1, which is too small even
    // for the header and so is no usable size.
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 1, 4, 0, sent), 1u);
    // From offset 1, 1 pad byte and the 4-byte header come first, then alignment starts anew and
    // the entry adds 8. Had alignment run on from offset 6, two more pad bytes would make it 15.
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 1, 1, 1, sent), 13u);
}

} // namespace

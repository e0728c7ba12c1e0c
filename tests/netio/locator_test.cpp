// Locators, alias lists, address ranges, locator information and table keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netio/netio_address.h"
#include "netio/netio_aliasList.h"
#include "netio/netio_locator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_stat.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using pavo::test::LogCapture;

// Fills the 16 address bytes from the end: four bytes land at positions 12 to 15, where an IPv4
// address is kept, and the rest stays as initialized. The tail must not be longer than 16 bytes,
// or the index would start below zero.
MOXNetioLocator locator(int32_t kind, std::initializer_list<unsigned char> tail, uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = kind;
    int i = 16 - static_cast<int>(tail.size());
    for (unsigned char b : tail) {
        l.address.network_ordered_value[i++] = b;
    }
    l.port = port;
    return l;
}

MOXNetioLocator ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port) {
    return locator(PAVO_TRANSPORT_CLASSID_UDPv4, {a, b, c, d}, port);
}

// The comparisons promise a sign, not a particular value, so results are reduced to -1, 0 or 1
// before they are compared.
int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// strncpy writes no terminator when the text fills the whole length. The list is zeroed first, so
// the byte after the last character still ends the string.
MOXNetioAliasList aliases(const char *text) {
    MOXNetioAliasList list{};
    std::strncpy(list.value, text, MOX_NETIO_ALIAS_LIST_LENGTH_MAX);
    return list;
}

TEST(Locator, InitializedState) {
    MOXNetioLocator l;
    // A non-zero pattern in every byte, so that a field which initialize fails to set shows up in
    // the checks.
    std::memset(&l, 0x5A, sizeof l);
    MOXNetioLocator_initialize(&l);
    EXPECT_EQ(l.kind, -1);
    EXPECT_EQ(std::memcmp(&l.address, &PAVO_TRANSPORT_ADDRESS_INVALID, 16), 0);
    EXPECT_EQ(l.hostName, nullptr);
    EXPECT_EQ(l.port, 0u);
    EXPECT_EQ(l.encapsulationCount, 0u);
    EXPECT_EQ(l.lossProbability, 0.0f);
    EXPECT_EQ(l.disabled, 0);
    // Pins the structure size at build time: adding or widening a field stops compilation here.
    static_assert(sizeof(MOXNetioLocator) == 56);
}

// The default order reads the address as four native (little-endian) words:
// a difference in byte 3 outweighs one in byte 0.
TEST(Locator, DefaultOrderComparesHostOrderWordsThenPort) {
    struct Case {
        MOXNetioLocator a;
        MOXNetioLocator b;
        int expected;
    };
    // Little-endian, the bytes 02 00 00 00 read as 2 and 00 00 00 01 as 0x01000000, so byte0 sorts
    // below byte3. A bytewise comparison would say the opposite.
    MOXNetioLocator byte0 = locator(1, {}, 0);
    byte0.address.network_ordered_value[0] = 0x02;
    MOXNetioLocator byte3 = locator(1, {}, 0);
    byte3.address.network_ordered_value[3] = 0x01;
    MOXNetioLocator word1 = locator(1, {}, 0);
    word1.address.network_ordered_value[4] = 0xFF;
    const Case cases[] = {
        {byte0, byte3, -1},                                       // not bytewise
        {byte3, word1, 1},                                        // first word decides
        {locator(-1, {}, 9), locator(1, {}, 0), -1},              // kind is signed
        {ipv4(10, 0, 0, 1, 7400), ipv4(10, 0, 0, 1, 7401), -1},   // then the port
        {ipv4(10, 0, 0, 1, 0xFFFFFFFF), ipv4(10, 0, 0, 1, 1), 1}, // unsigned port
        {ipv4(1, 2, 3, 4, 5), ipv4(1, 2, 3, 4, 5), 0},
        {ipv4(192, 168, 0, 1, 1), ipv4(10, 0, 0, 1, 1), 1}, // byte 15 is the top byte
        {ipv4(10, 0, 0, 2, 1), ipv4(11, 0, 0, 1, 1), 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sign(MOXNetioLocator_compare(&c.a, &c.b)), c.expected);
        // Swapping the arguments must flip the sign; an order without this property would break
        // sorted lists.
        EXPECT_EQ(sign(MOXNetioLocator_compare(&c.b, &c.a)), -c.expected);
    }
}

TEST(Locator, OptionsDecideWhatCounts) {
    MOXNetioLocator a = ipv4(10, 0, 0, 1, 7400);
    MOXNetioLocator b = a;
    char name[] = "peer";
    b.hostName = name;
    b.lossProbability = 1.0f;
    const uint16_t ids[] = {1};
    MOXNetioLocator_addEncapsulations(&b, 1, ids, nullptr);
    // Host name, encapsulations and loss probability do not count by default.
    EXPECT_EQ(MOXNetioLocator_compare(&a, &b), 0);
    // The variant that includes encapsulations sees none in the first locator and one in the
    // second, and puts the first one lower.
    EXPECT_LT(MOXNetioLocator_compareWithEncapsulationODT(&a, &b), 0);
    const MOXNetioLocatorCompareOptions byName = {0, 1, 0, 1};
    EXPECT_LT(MOXNetioLocator_compareWithCompareOptions(&a, &b, &byName), 0);
    MOXNetioLocator c = ipv4(1, 1, 1, 1, 1);
    char other[] = "other";
    c.hostName = other;
    // By name first ("other" < "peer"), whatever the address.
    EXPECT_LT(MOXNetioLocator_compareWithCompareOptions(&c, &b, &byName), 0);
    // The match sits in the second place and has no host name, so it is found with the default
    // order and a count of 2, but not with a count of 1.
    const MOXNetioLocator array[] = {ipv4(1, 1, 1, 1, 1), a};
    EXPECT_TRUE(MOXNetioLocator_isContainedInArray(&b, 2, array));
    EXPECT_FALSE(MOXNetioLocator_isContainedInArray(&b, 1, array));
    EXPECT_FALSE(MOXNetioLocator_isContainedInArray(&b, 0, array));
}

TEST(Locator, CopyOwnsAndCutsTheHostName) {
    MOXNetioLocator source = ipv4(10, 0, 0, 1, 1);
    std::string longName(300, 'h');
    // Borrowed from the std::string, so the source locator must never be finalized. The copy
    // allocates its own name and is finalized at the end.
    source.hostName = longName.data();
    MOXNetioLocator copy;
    // Needed before the first copy: copying frees the name that the target already holds, and an
    // uninitialized pointer would be freed instead.
    MOXNetioLocator_initialize(&copy);
    ASSERT_TRUE(MOXNetioLocator_copy(&copy, &source));
    ASSERT_NE(copy.hostName, nullptr);
    EXPECT_NE(copy.hostName, source.hostName);
    EXPECT_EQ(std::string(copy.hostName), std::string(256, 'h'));
    // A second copy frees the first name; a source without name leaves none.
    MOXNetioLocator plain = ipv4(10, 0, 0, 2, 2);
    ASSERT_TRUE(MOXNetioLocator_copy(&copy, &plain));
    EXPECT_EQ(copy.hostName, nullptr);
    EXPECT_EQ(MOXNetioLocator_compare(&copy, &plain), 0);
    MOXNetioLocator_finalize(&copy);
}

TEST(Locator, TextPrefixFollowsTheClassId) {
    struct Case {
        int32_t kind;
        const char *alias;
        const char *expected;
    };
    const Case cases[] = {
        {1, nullptr, "udpv4://10.1.2.3:7400"},
        {1, "ignored", "udpv4://10.1.2.3:7400"},
        {2, nullptr, "udpv6://0000:0000:0000:0000:0000:0000:0A01:0203:7400"},
        {8, nullptr, "tcpv4_lan://10.1.2.3:7400"},
        {9, nullptr, "tcpv4_wan://"},
        {10, nullptr, "tlsv4_lan://10.1.2.3:7400"},
        {11, nullptr, "tlsv4_wan://"},
        {0x01000000, nullptr, "shmem://"},
        {0x01000001, nullptr, "udpv4_wan://"},
        {3, nullptr, "3://"},
        {3, "", "3://"},
        {3, "intra", "intra://"},
    };
    for (const Case &c : cases) {
        MOXNetioLocator l = locator(c.kind, {10, 1, 2, 3}, 7400);
        char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
        ASSERT_TRUE(MOXNetioLocator_toString(&l, c.alias, text, sizeof text)) << c.kind;
        // Searching backwards from position 0 makes this a starts-with test. Several cases list
        // the prefix alone, so the address text after it is left open, and the port is checked
        // separately at the end.
        EXPECT_EQ(std::string(text).rfind(c.expected, 0), 0u) << text;
        EXPECT_EQ(std::string(text).substr(std::strlen(text) - 5), ":7400") << text;
    }
}

// The room rule: the prefix and the address must fit; the port needs more
// than 6 characters of room after the address. Nothing lands past size.
TEST(Locator, TextNeverWritesPastTheRoom) {
    const MOXNetioLocator l = ipv4(127, 0, 0, 1, 65535);
    const std::string full = "udpv4://127.0.0.1:65535";
    // 17 characters, against 23 for the full text. The loop runs through sizes 0 to 25 and so
    // crosses both limits.
    const int withoutPort = static_cast<int>(std::strlen("udpv4://127.0.0.1"));
    for (int size = 0; size <= static_cast<int>(full.size()) + 2; ++size) {
        // Eight extra bytes with a known value follow the room given to the function, so a write
        // past the size is caught inside the allocation.
        std::vector<char> buffer(static_cast<size_t>(size) + 8, '\x7f');
        const int ok = MOXNetioLocator_toString(&l, nullptr, buffer.data(), size);
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '\x7f') << "byte " << i << " written with size " << size;
        }
        // With no room not even a terminator can be written, so the buffer holds no string and
        // must not be read as one.
        if (size == 0) {
            EXPECT_FALSE(ok);
            continue;
        }
        const std::string text(buffer.data());
        EXPECT_LT(text.size(), static_cast<size_t>(size));
        if (size <= withoutPort) {
            // Up to size 17 the address and its terminator do not fit, and the result is an empty
            // string rather than a cut address.
            EXPECT_FALSE(ok) << size;
            EXPECT_EQ(text, "") << size;
        } else if (size - withoutPort <= 6) {
            // Sizes 18 to 23: the address fits but the port does not, so the call fails and still
            // leaves the address as readable text.
            EXPECT_FALSE(ok) << size;
            EXPECT_EQ(text, "udpv4://127.0.0.1") << size;
        } else {
            // From 24 on, which is 23 characters and the terminator.
            EXPECT_TRUE(ok) << size;
            EXPECT_EQ(text, full) << size;
        }
    }
    // Exactly 6 characters of room after the address fail, 7 succeed.
    char six[64];
    EXPECT_FALSE(MOXNetioLocator_toString(&l, nullptr, six, withoutPort + 6));
    EXPECT_TRUE(MOXNetioLocator_toString(&l, nullptr, six, withoutPort + 7));
    // A port wider than the room fails rather than overflowing it.
    const MOXNetioLocator wide = ipv4(127, 0, 0, 1, 1234567);
    // The port text ":1234567" has 8 characters, so the whole needs 17 + 8 + 1 = 26 bytes. A size
    // of 24 passes the room rule but is too small, and the text falls back to the address. 17 + 9
    // = 26 is just enough.
    EXPECT_FALSE(MOXNetioLocator_toString(&wide, nullptr, six, withoutPort + 7));
    EXPECT_STREQ(six, "udpv4://127.0.0.1");
    EXPECT_TRUE(MOXNetioLocator_toString(&wide, nullptr, six, withoutPort + 9));
}

TEST(Locator, PrintShowsTextAndEncapsulations) {
    LogCapture log;
    MOXNetioLocator l = ipv4(10, 0, 0, 1, 7410);
    const uint16_t ids[] = {7, 9};
    MOXNetioLocator_addEncapsulations(&l, 2, ids, nullptr);
    MOXNetioLocator_print(&l, "peer", 0);
    EXPECT_TRUE(log.contains("peer: ")) << log.all();
    EXPECT_TRUE(log.contains("udpv4://10.0.0.1:7410\n")) << log.all();
    EXPECT_TRUE(log.contains("encapsulation")) << log.all();
}

TEST(Locator, AddEncapsulationsSkipsDuplicatesAndOverflows) {
    MOXNetioLocator l = ipv4(1, 2, 3, 4, 5);
    const uint16_t aba[] = {0xA, 0xB, 0xA};
    // Starts at a value that is neither 0 nor 1, which shows that the flag is written even when
    // nothing overflows.
    int overflow = 7;
    MOXNetioLocator_addEncapsulations(&l, 3, aba, &overflow);
    EXPECT_EQ(overflow, 0);
    ASSERT_EQ(l.encapsulationCount, 2u);
    EXPECT_EQ(l.encapsulations[0], 0xA);
    EXPECT_EQ(l.encapsulations[1], 0xB);

    MOXNetioLocator m = ipv4(1, 2, 3, 4, 5);
    const uint16_t five[] = {1, 2, 3, 4, 5};
    // A locator holds four encapsulations. The fifth is dropped and the overflow flag set, while
    // the first four stay.
    MOXNetioLocator_addEncapsulations(&m, 5, five, &overflow);
    EXPECT_EQ(overflow, 1);
    ASSERT_EQ(m.encapsulationCount, 4u);
    EXPECT_EQ(m.encapsulations[3], 4);
    // The locator is full, but this id is among those stored. Duplicates are not counted as
    // overflow.
    MOXNetioLocator_addEncapsulations(&m, 1, five, &overflow); // already present
    EXPECT_EQ(overflow, 0);
}

// Fixture for intrusive locator lists whose nodes come from a buffer pool. List calls take the
// pool as an argument, and a node has to go back to the pool it came from.
class LocatorList : public ::testing::Test {
  protected:
    void SetUp() override {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool_ = REDAFastBufferPool_newWithParams(sizeof(MOXNetioLocatorInlineNode), 8, nullptr,
                                                 nullptr, nullptr, nullptr, &property,
                                                 "MOXNetioLocatorInlineNode", 0);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override {
        // Returns the remaining nodes, and the host names they own, before the pool is deleted.
        MOXNetioLocatorInlineList_finalizeEA(&list_, pool_);
        EXPECT_EQ(REDAInlineList_getSize(&list_.parent), 0);
        REDAFastBufferPool_delete(pool_);
    }
    // Ports serve as labels: the tests give nodes different ports and read the list order from
    // them.
    std::vector<uint32_t> ports() const {
        std::vector<uint32_t> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list_.parent); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(reinterpret_cast<MOXNetioLocatorInlineNode *>(n)->locator.port);
        }
        return out;
    }

    REDAFastBufferPool *pool_ = nullptr;
    MOXNetioLocatorInlineList list_{};
};

TEST_F(LocatorList, AddFindRemove) {
    MOXNetioLocator named = ipv4(10, 0, 0, 1, 2);
    char name[] = "host";
    named.hostName = name;
    const MOXNetioLocator one = ipv4(10, 0, 0, 1, 1);
    const MOXNetioLocator three = ipv4(10, 0, 0, 1, 3);
    // Inserted as 3 at the back, 1 at the front, then 2 before the node of 3, so the three ways of
    // adding must together produce 1, 2, 3.
    MOXNetioLocatorInlineNode *n3 =
        MOXNetioLocatorInlineList_addNodeToBackEA(&list_, pool_, &three);
    ASSERT_NE(n3, nullptr);
    ASSERT_NE(MOXNetioLocatorInlineList_addToFrontEA(&list_, pool_, &one), nullptr);
    MOXNetioLocatorInlineNode *n2 =
        MOXNetioLocatorInlineList_addNodeBeforeEA(&list_, pool_, &named, n3);
    ASSERT_NE(n2, nullptr);
    EXPECT_NE(n2->locator.hostName, name); // the node owns its copy
    EXPECT_EQ(ports(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(REDAInlineList_getSize(&list_.parent), 3);

    // Equal to the named locator except for the host name, which the default comparison ignores,
    // so it finds and removes that node.
    const MOXNetioLocator plain = ipv4(10, 0, 0, 1, 2);
    EXPECT_EQ(MOXNetioLocatorInlineList_findEA(&list_, &plain), n2);
    EXPECT_TRUE(MOXNetioLocatorInlineList_removeEA(&list_, pool_, &plain));
    EXPECT_FALSE(MOXNetioLocatorInlineList_removeEA(&list_, pool_, &plain));
    EXPECT_EQ(ports(), (std::vector<uint32_t>{1, 3}));
    // Removes by node rather than by value. The pointer must not be used afterwards, since the
    // node is back in the pool.
    MOXNetioLocatorInlineList_removeNodeEA(&list_, n3, pool_);
    EXPECT_EQ(ports(), (std::vector<uint32_t>{1}));
    // The named node left: the remaining one stays for the finalize.
    ASSERT_NE(MOXNetioLocatorInlineList_addNodeToBackEA(&list_, pool_, &named), nullptr);
}

TEST_F(LocatorList, ExhaustedPoolLeavesTheListUnchanged) {
    // This pool serves one node and refuses the second, which makes the allocation failure
    // repeatable.
    REDAFastBufferPoolProperty one = {{1, 1, 0}, 0, 0, 0, 0};
    REDAFastBufferPool *small =
        REDAFastBufferPool_newWithParams(sizeof(MOXNetioLocatorInlineNode), 8, nullptr, nullptr,
                                         nullptr, nullptr, &one, "MOXNetioLocatorInlineNode", 0);
    ASSERT_NE(small, nullptr);
    MOXNetioLocatorInlineList list{};
    const MOXNetioLocator l = ipv4(10, 0, 0, 1, 1);
    ASSERT_NE(MOXNetioLocatorInlineList_addNodeToBackEA(&list, small, &l), nullptr);
    LogCapture log(MOXNetioLog_setBitmaps);
    EXPECT_EQ(MOXNetioLocatorInlineList_addNodeToBackEA(&list, small, &l), nullptr);
    EXPECT_TRUE(log.inOrder({"!malloc", "!init node"})) << log.all();
    // The failed call linked nothing, so the list can still be walked and finalized.
    EXPECT_EQ(REDAInlineList_getSize(&list.parent), 1);
    MOXNetioLocatorInlineList_finalizeEA(&list, small);
    REDAFastBufferPool_delete(small);
}

TEST(AliasList, AppendRespectsTheRoom) {
    LogCapture log(MOXNetioLog_setBitmaps);
    MOXNetioAliasList list{};
    // A null alias counts as success and adds nothing, not even a comma: the next append gives
    // "shmem".
    EXPECT_TRUE(MOXNetioAliasList_append(&list, nullptr));
    EXPECT_TRUE(MOXNetioAliasList_append(&list, "shmem"));
    EXPECT_STREQ(list.value, "shmem");
    EXPECT_TRUE(MOXNetioAliasList_appendFromString(&list, "udpv4"));
    EXPECT_STREQ(list.value, "shmem,udpv4");
    EXPECT_EQ(log.size(), 0u) << log.all();

    // Exactly full at 128 characters. Not even the comma fits, so the list is left as it was.
    MOXNetioAliasList full = aliases(std::string(128, 'a').c_str());
    const MOXNetioAliasList before = full;
    EXPECT_FALSE(MOXNetioAliasList_append(&full, "b"));
    EXPECT_EQ(MOXNetioAliasList_compare(&full, &before), 0);

    // 120 characters leave room for 7 after the comma: the alias is cut.
    MOXNetioAliasList nearly = aliases(std::string(120, 'a').c_str());
    EXPECT_FALSE(MOXNetioAliasList_append(&nearly, "udpv4_wan"));
    // 120 characters, the comma and the first 7 of "udpv4_wan" make 128. The call returns false
    // although the list was changed.
    EXPECT_EQ(std::string(nearly.value), std::string(120, 'a') + ",udpv4_w");
    EXPECT_EQ(nearly.value[128], '\0');
    EXPECT_EQ(log.count("appended by \"udpv4_wan\" is too long"), 1) << log.all();
}

TEST(AliasList, Split) {
    struct Case {
        const char *list;
        int result;
        const char *first;
        const char *rest;
    };
    const Case cases[] = {
        {"a,b,c", 1, "a", "b,c"},
        {"udpv4", 1, "udpv4", ""},
        {",x", 1, "", "x"},
        {"", 0, "unchanged", "unchanged"},
    };
    for (const Case &c : cases) {
        const MOXNetioAliasList list = aliases(c.list);
        // The outputs start with a marker text, which shows that splitting an empty list returns 0
        // without writing them.
        MOXNetioAliasList first = aliases("unchanged");
        MOXNetioAliasList rest = aliases("unchanged");
        EXPECT_EQ(MOXNetioAliasList_split(&list, &first, &rest), c.result) << c.list;
        EXPECT_STREQ(first.value, c.first);
        EXPECT_STREQ(rest.value, c.rest);
    }
    // Splitting in place, as the class-id walk does.
    MOXNetioAliasList walk = aliases("a,b");
    MOXNetioAliasList head{};
    // The list is both input and remainder. Repeating the call walks the aliases: "a", then "b",
    // then the remainder is empty and the result 0 ends the loop.
    ASSERT_TRUE(MOXNetioAliasList_split(&walk, &head, &walk));
    EXPECT_STREQ(head.value, "a");
    EXPECT_STREQ(walk.value, "b");
}

TEST(AliasList, FromTexts) {
    LogCapture log(MOXNetioLog_setBitmaps);
    MOXNetioAliasList list = aliases("junk");
    // A text without "://" names no alias. The list is emptied, so the old contents do not linger.
    MOXNetioAliasList_fromLocatorString(&list, "10.0.0.1");
    EXPECT_STREQ(list.value, "");
    MOXNetioAliasList_fromLocatorString(&list, "udpv4,shmem://10.0.0.1");
    EXPECT_STREQ(list.value, "udpv4,shmem");
    const std::string longAlias = std::string(140, 'x') + "://";
    MOXNetioAliasList_fromLocatorString(&list, longAlias.c_str());
    // Cut to the 128 characters that a list can hold, and reported in the log.
    EXPECT_EQ(std::string(list.value), std::string(128, 'x'));
    EXPECT_TRUE(log.contains("locator string too long")) << log.all();

    const char *names[] = {"udpv4", "shmem"};
    ASSERT_TRUE(MOXNetioAliasList_fromStringArray(&list, names, 2));
    EXPECT_STREQ(list.value, "udpv4,shmem");
    const std::string wide(128, 'w');
    const char *one[] = {wide.c_str()};
    // One alias of 128 characters fits exactly. A second one needs a comma as well, so the next
    // call fails.
    EXPECT_TRUE(MOXNetioAliasList_fromStringArray(&list, one, 1));
    const char *two[] = {wide.c_str(), "x"};
    EXPECT_FALSE(MOXNetioAliasList_fromStringArray(&list, two, 2));
}

TEST(AddressFilter, MaskPerBitCount) {
    struct Case {
        int32_t bits;
        std::vector<unsigned char> mask;
    };
    // Builds the expected 16 bytes from runs of count and value, so {13, 0xFF}, {1, 0xF0}, {2,
    // 0x00} reads as a mask.
    auto bytes = [](std::initializer_list<std::pair<int, unsigned char>> runs) {
        std::vector<unsigned char> out;
        for (const auto &[count, value] : runs) {
            out.insert(out.end(), static_cast<size_t>(count), value);
        }
        return out;
    };
    // A positive count clears that many bits from the end of the address, a negative one from the
    // front. 20 is two whole bytes and four bits: the last two bytes become 00 and the one before
    // them F0. -20 mirrors this with 00 00 0F at the start.
    const Case cases[] = {
        {0, bytes({{16, 0xFF}})},
        {20, bytes({{13, 0xFF}, {1, 0xF0}, {2, 0x00}})},
        {32, bytes({{12, 0xFF}, {4, 0x00}})},
        {128, bytes({{16, 0x00}})},
        {-96, bytes({{12, 0x00}, {4, 0xFF}})},
        {-20, bytes({{2, 0x00}, {1, 0x0F}, {13, 0xFF}})},
        {-128, bytes({{16, 0x00}})},
    };
    PAVO_Transport_Address_t address;
    for (int i = 0; i < 16; ++i) {
        // Bytes A0 to AF are all non-zero, so a bit that should have been masked off is visible.
        address.network_ordered_value[i] = static_cast<unsigned char>(0xA0 + i);
    }
    for (const Case &c : cases) {
        MOXNetioAddressFilter filter;
        ASSERT_TRUE(MOXNetioAddressFilter_from(&filter, &address, c.bits)) << c.bits;
        EXPECT_EQ(std::vector<unsigned char>(filter.mask.network_ordered_value,
                                             filter.mask.network_ordered_value + 16),
                  c.mask)
            << c.bits;
        for (int i = 0; i < 16; ++i) {
            // The filter stores the address already masked. With 20 bits, byte 13 is AD & F0 = A0.
            EXPECT_EQ(filter.address.network_ordered_value[i],
                      address.network_ordered_value[i] & c.mask[static_cast<size_t>(i)]);
        }
    }
}

TEST(AddressFilter, OverLongBitCountsAreRefused) {
    LogCapture log(MOXNetioLog_setBitmaps);
    PAVO_Transport_Address_t address{};
    // One past the limit on both sides, a large value, and INT32_MIN, whose negation does not fit
    // in an int32_t and so must not slip through a check on the absolute value.
    for (int32_t bits : {129, -129, 1000, INT32_MIN}) {
        MOXNetioAddressFilter filter;
        // A pattern that the function would not leave behind by writing a mask, used to detect a
        // partial result.
        std::memset(&filter, 0x33, sizeof filter);
        EXPECT_FALSE(MOXNetioAddressFilter_from(&filter, &address, bits)) << bits;
        EXPECT_EQ(filter.mask.network_ordered_value[0], 0x33) << "left untouched";
    }
    EXPECT_EQ(log.count("address bit count"), 4) << log.all();
}

TEST(LocatorInfo, CompareByPriorityThenAliases) {
    MOXNetioLocatorInfo a{};
    a.locator = ipv4(10, 0, 0, 1, 1);
    MOXNetioLocatorInfo b = a;
    b.locator = ipv4(10, 0, 0, 2, 1);
    // The last argument decides whether the locators count. With 0, two entries that differ in
    // address alone are equal; with 1, the address orders them.
    EXPECT_EQ(MOXNetioLocatorInfo_compare(&a, &b, 0), 0);
    EXPECT_LT(MOXNetioLocatorInfo_compare(&a, &b, 1), 0);
    // Priorities are signed and lower ones sort first, so -1 puts b before a.
    b.transport_priority = -1;
    EXPECT_GT(MOXNetioLocatorInfo_compare(&a, &b, 0), 0);
    b.transport_priority = 0;
    // Priorities are equal again, so the aliases decide, and an empty list sorts before "udpv4".
    b.aliasList = aliases("udpv4");
    EXPECT_LT(MOXNetioLocatorInfo_compare(&a, &b, 0), 0);
}

// Calls any two addresses equivalent, which takes the address out of the comparison and leaves the
// decision to the resource.
int equivalentEverywhere(PAVO_Transport_Plugin *, const PAVO_Transport_Address_t *,
                         const PAVO_Transport_Address_t *) {
    return 1;
}

TEST(CommonTableRecordKey, EquivalentAddressesOrderByResource) {
    PAVO_Transport_Plugin plugin{};
    MOXNetioCommonTableRecordKey a{};
    a.locatorInfo.locator = ipv4(10, 0, 0, 9, 1);
    // Address and resource point in opposite directions: a has the greater address but the smaller
    // resource. The sign of a result then tells which of the two decided.
    a.resourceWR = {nullptr, 1, 1};
    MOXNetioCommonTableRecordKey b = a;
    b.locatorInfo.locator = ipv4(10, 0, 0, 1, 1);
    b.resourceWR = {nullptr, 2, 1};
    // No plugin, or one without the operation: the address decides.
    EXPECT_GT(MOXNetioCommonTableRecordKey_compare(&a, &b), 0);
    // Set on b alone. The comparison has to use the operation whichever side carries the plugin,
    // or swapping the arguments would not flip the sign below.
    b.plugin = &plugin;
    EXPECT_GT(MOXNetioCommonTableRecordKey_compare(&a, &b), 0);
    plugin.are_addresses_equivalent = equivalentEverywhere;
    EXPECT_LT(MOXNetioCommonTableRecordKey_compare(&a, &b), 0);
    EXPECT_GT(MOXNetioCommonTableRecordKey_compare(&b, &a), 0);
    // The port still comes first.
    b.locatorInfo.locator.port = 0;
    // With equivalent addresses the resource alone would make this negative; port 1 against 0
    // outweighs it.
    EXPECT_GT(MOXNetioCommonTableRecordKey_compare(&a, &b), 0);
}

TEST(WorkerStat, PerWorkerRecord) {
    pavo::test::WorkerDatabase env;
    // Registers the per-worker slot in a global, which the test reads through
    // MOX_NETIO_STAT_PER_WORKER. The worker's record is then obtained through that slot and starts
    // with zero counts.
    ASSERT_TRUE(MOXNetioWorkerStat_init(env.factory()));
    ASSERT_NE(MOX_NETIO_STAT_PER_WORKER, nullptr);
    auto *stat = static_cast<MOXNetioWorkerStat *>(
        REDAWorker_assertObject(env.worker(), MOX_NETIO_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->sent.low, 0u);
    {
        LogCapture log;
        MOXNetioWorkerStat_print(stat, "stat", 0);
        EXPECT_TRUE(
            log.inOrder({"stat:", "sent", "received", "send", "timeSendEntered", "timeSendExited",
                         "receive", "timeReceiveEntered", "timeReceiveExited"}))
            << log.all();
    }
    {
        LogCapture log(MOXNetioLog_setBitmaps);
        // Set before the call with a null factory, which is expected to report a broken
        // precondition in the log.
        log.noAbortOnFatal();
        MOXNetioWorkerStat_finalize(nullptr, env.worker());
        EXPECT_TRUE(log.contains("!precondition")) << log.all();
    }
    // The proper call, after the refused one: it resets the global slot to null. The record
    // obtained above must not be used beyond this point.
    MOXNetioWorkerStat_finalize(env.factory(), env.worker());
    EXPECT_EQ(MOX_NETIO_STAT_PER_WORKER, nullptr);
}

} // namespace

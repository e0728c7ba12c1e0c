// Built-in topic names, the attribute property lists and the RTPS context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disc/disc_builtinTopic.h"
#include "disc/disc_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "support/logCapture.h"

namespace {

// Calls the name lookup, the property list builders and the RTPS context setup directly, without a
// participant or a wire. The property tests let a create function allocate into a zeroed list,
// read its entries back as text and hand the list to DISCBuiltin_deleteProperties. The context
// tests pass a one-entry attribute list, built by BuiltinTopicAttributes, to the initialize and
// create functions. Where a call is meant to fail, both its result and its log message are
// checked, so the LogCapture has to exist before the call.
TEST(DiscBuiltinTopicName, OnlyTheExactBuiltinNamesAreBuiltin) {
    struct Case {
        const char *name;
        int builtin;
    };
    // The rows expecting 0 sit close to real names, so a prefix match or a comparison blind to
    // case would fail. The plural matters as well: DISCPublicationsSecure is built in, but
    // DISCPublications is not.
    const Case cases[] = {
        {"DISCParticipant", 1},
        {"DISCParticipantProxy", 1},
        {"DISCParticipantState", 1},
        {"DISCPublication", 1},
        {"DISCSubscription", 1},
        {"DISCPublicationsSecure", 1},
        {"DISCSubscriptionSecure", 1},
        {"DISCParticipantBootstrap", 1},
        {"DISCParticipantConfig", 1},
        {"DISCParticipantConfigSecure", 1},
        {"DISCParticipantSecure", 0},
        {"DISCPublications", 0},
        {"discparticipant", 0},
        {"DISCPUBLICATION", 0},
        {"DISCSubscriptionsecure", 0},
        {"DISCParticipan", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        // Streaming a null char pointer is undefined, so the null case is spelled out in the
        // failure text.
        EXPECT_EQ(DISCBuiltin_isBuiltinTopicName(c.name), c.builtin)
            << (c.name != nullptr ? c.name : "NULL");
    }
}

// Copies the value into a std::string, so that EXPECT_EQ compares characters and not addresses.
// The index is not checked and must be below the list's length.
std::string valueOf(const PRESPropertyQosPolicy &list, uint32_t index) {
    return list.properties.properties[index].value;
}

TEST(DiscBuiltinProperties, ParticipantListHoldsNinePropertiesInOrder) {
    PRESPropertyQosPolicy list{};
    // The arguments are 1 to 9 in order, so entry i must read i + 1. Two swapped arguments, or a
    // key moved to another place, show up at once.
    ASSERT_EQ(DISCBuiltin_createParticipantProperties(&list, 1, 2, 3, 4, 5, 6, 7, 8, 9), 1);
    const char *keys[] = {"DiscBuiltinUserDataMaxLength",
                          "DiscBuiltinPropertyListMaxLength",
                          "DiscBuiltinPropertyStringMaxLength",
                          "DiscTransportInfoListMaxLength",
                          "DiscIdentityTokenLength",
                          "DiscPermissionsTokenLength",
                          "DiscBuiltinMaxPartitions",
                          "DiscBuiltinPartitionMaxLength",
                          "DiscBERDO"};
    ASSERT_EQ(list.properties.length, 9u);
    EXPECT_EQ(list.properties.maximum, 9u);
    // The figure equals the 235 characters of the nine names plus 33 bytes for each entry: 235 + 9
    // * 33 = 532. Adding, removing or renaming a key changes it.
    EXPECT_EQ(list.stringMaximum, 532u);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(list.properties.properties[i].name, keys[i]);
        EXPECT_EQ(valueOf(list, i), std::to_string(i + 1));
        // In DDS a property with propagate set is sent along with discovery; these entries stay
        // local.
        EXPECT_EQ(list.properties.properties[i].propagate, 0);
    }
    // Deleting must also reset the pointers and the maxima, so that the list does not keep the
    // address of freed memory.
    DISCBuiltin_deleteProperties(&list);
    EXPECT_EQ(list.stringBuffer, nullptr);
    EXPECT_EQ(list.properties.properties, nullptr);
    EXPECT_EQ(list.stringMaximum, 0u);
    EXPECT_EQ(list.properties.maximum, 0u);
}

TEST(DiscBuiltinProperties, ParticipantListOfZeroLimitsStillHoldsNineZeros) {
    PRESPropertyQosPolicy list{};
    ASSERT_EQ(DISCBuiltin_createParticipantProperties(&list, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
    ASSERT_EQ(list.properties.length, 9u);
    // A limit of zero is written as the text "0" and its entry is kept, so a lookup by name still
    // finds each key.
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(valueOf(list, i), "0");
    }
    DISCBuiltin_deleteProperties(&list);
}

TEST(DiscBuiltinProperties, EndpointListsOfEachKind) {
    struct Case {
        int32_t kind;
        uint32_t entries;
        uint32_t stringBytes;
        const char *first;
    };
    // The publication list drops the one CFT key and gains two locator filter keys: 18 - 1 + 2 =
    // 19. Its string bytes follow: 996 less the 31 characters of the dropped name, plus 72 for the
    // two new names and 33 for the extra entry, make 1070.
    const Case cases[] = {
        {DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION, 18, 996, "DiscBuiltinCFTPropertyMaxLength"},
        {DISC_ENDPOINT_PROPERTIES_PUBLICATION, 19, 1070, "DiscBuiltinLocatorFilterSeqMaxLength"},
    };
    for (const Case &c : cases) {
        PRESPropertyQosPolicy list{};
        // Each argument its own value, so a swapped pair shows.
        ASSERT_EQ(DISCBuiltin_createEndpointProperties(&list, 101, 102, 103, 104, 105, 106, 107,
                                                       108, 109, 110, 111, 112, 113, 114, 115, 116,
                                                       117, 118, 119, c.kind, 120),
                  1);
        ASSERT_EQ(list.properties.length, c.entries);
        EXPECT_EQ(list.stringMaximum, c.stringBytes);
        EXPECT_STREQ(list.properties.properties[0].name, c.first);
        // Looks a key up by name because positions differ between the two kinds. A missing key
        // yields "absent", which cannot be mistaken for a value here, as the values are all
        // numbers.
        auto find = [&](const char *key) {
            for (uint32_t i = 0; i < list.properties.length; ++i) {
                if (std::strcmp(list.properties.properties[i].name, key) == 0) {
                    return std::string(list.properties.properties[i].value);
                }
            }
            return std::string("absent");
        };
        EXPECT_EQ(find("DiscLBID"), "101");
        EXPECT_EQ(find("DiscBuiltinUserDataMaxLength"), "102");
        EXPECT_EQ(find("DiscBuiltinTopicGroupDataMaxLength"), "103");
        EXPECT_EQ(find("DiscBuiltinTopicDataMaxLength"), "104");
        EXPECT_EQ(find("DiscBuiltinPartitionMaxLength"), "105");
        // 106 is passed for both kinds, but a publication list has to leave it out. The same holds
        // the other way round for 118 and 119 below.
        EXPECT_EQ(find("DiscBuiltinCFTPropertyMaxLength"),
                  c.kind == DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION ? "106" : "absent");
        EXPECT_EQ(find("DiscBuiltinTypeCodeMaxLength"), "107");
        EXPECT_EQ(find("DiscBTOMSL"), "108");
        EXPECT_EQ(find("DiscBSTODAT"), "109");
        EXPECT_EQ(find("DiscBTOMDL"), "110");
        EXPECT_EQ(find("DiscBDTODAT"), "111");
        EXPECT_EQ(find("DiscBTOLST"), "112");
        EXPECT_EQ(find("DiscBuiltinPropertyListMaxLength"), "113");
        EXPECT_EQ(find("DiscBuiltinPropertyStringMaxLength"), "114");
        EXPECT_EQ(find("DiscBuiltinDataTagListMaxLength"), "115");
        EXPECT_EQ(find("DiscBuiltinDataTagStringMaxLength"), "116");
        EXPECT_EQ(find("DiscBuiltinMaxPartitions"), "117");
        const bool publication = c.kind == DISC_ENDPOINT_PROPERTIES_PUBLICATION;
        EXPECT_EQ(find("DiscBuiltinLocatorFilterSeqMaxLength"), publication ? "118" : "absent");
        EXPECT_EQ(find("DiscBuiltinLocatorFilterExpMaxLength"), publication ? "119" : "absent");
        EXPECT_EQ(find("DiscBERDO"), "120");
        // DiscLBID comes from the first number passed, yet its entry is the last one in both
        // lists.
        EXPECT_STREQ(list.properties.properties[c.entries - 1].name, "DiscLBID");
        DISCBuiltin_deleteProperties(&list);
    }
}

TEST(DiscBuiltinProperties, UnknownEndpointKindFailsWithoutAllocating) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESPropertyQosPolicy list{};
    EXPECT_EQ(DISCBuiltin_createEndpointProperties(&list, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 3, 0),
              0);
    // The list is still empty after the failure, so the test has nothing to delete.
    EXPECT_EQ(list.stringBuffer, nullptr);
    EXPECT_EQ(list.properties.properties, nullptr);
    EXPECT_TRUE(log.contains("!Unknown endpoint type")) << log.all("\n");
}

// An attribute list with one entry. The list points at the object's own entry member, so a copy
// would still point into the original, and the value text is referenced, not copied.
struct BuiltinTopicAttributes {
    PRESProperty entry{};
    PRESTypePluginAttributeList list{};
    explicit BuiltinTopicAttributes(const char *value) {
        entry.name = const_cast<char *>("DiscBERDO");
        entry.value = const_cast<char *>(value);
        list.length = 1;
        list.entries = &entry;
    }
};

TEST(DiscRtpsContext, FilledFromPrefixAndOptimizationAttribute) {
    const MIGRtpsGuidPrefix prefix = {0x01020304, 0x05060708, 0x090A0B0C};
    struct Case {
        const char *value; // nullptr: no attribute list
        int ok;
        int32_t flag;
    };
    // The text is converted as a number, not as a yes or no: "0x1" gives 1 through its hex prefix,
    // and "7" stays 7. Without an attribute list the flag is 0.
    const Case cases[] = {{nullptr, 1, 0}, {"0x1", 1, 1}, {"0", 1, 0}, {"7", 1, 7}};
    for (const Case &c : cases) {
        PRESRtpsContext context;
        // Filling the context with 0x5A first makes a field that the function forgets to set stand
        // out, where a zeroed context would hide a missing 0.
        std::memset(&context, 0x5A, sizeof(context));
        BuiltinTopicAttributes attributes(c.value);
        ASSERT_EQ(DISCBuiltin_initializeRtpsContext(
                      &context, &prefix, c.value != nullptr ? &attributes.list : nullptr),
                  c.ok);
        EXPECT_EQ(context.enableRtpsDiscoveryOptimization, c.flag);
        EXPECT_EQ(context.hostId, prefix.hostId);
        EXPECT_EQ(context.appId, prefix.appId);
        EXPECT_EQ(context.instanceId, prefix.instanceId);
        EXPECT_EQ(context.vendorId, 0x0101);
        EXPECT_EQ(context.protocolVersion, 0x0205);
    }
    // The create function returns a heap structure that the caller has to free.
    PRESRtpsContext *context = DISCBuiltin_createRtpsContext(&prefix, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->enableRtpsDiscoveryOptimization, 0);
    EXPECT_EQ(context->instanceId, prefix.instanceId);
    MOXOsapiHeap_freeStructure(context);
}

TEST(DiscRtpsContext, NonNumericOptimizationFailsWithConversionMessage) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    const MIGRtpsGuidPrefix prefix = {1, 2, 3};
    BuiltinTopicAttributes attributes("on");
    PRESRtpsContext context{};
    EXPECT_EQ(DISCBuiltin_initializeRtpsContext(&context, &prefix, &attributes.list), 0);
    EXPECT_TRUE(log.contains(
        "!parse 'EnableRtpsDiscoveryOptimization': failed numeric conversion from 'on'"))
        << log.all("\n");
    // Clearing the log here makes sure that the next message checked comes from the create call,
    // which returns null when the initialization inside it fails.
    log.clear();
    EXPECT_EQ(DISCBuiltin_createRtpsContext(&prefix, &attributes.list), nullptr);
    EXPECT_TRUE(log.contains("!init struct PRESRtpsContext")) << log.all("\n");
}

} // namespace

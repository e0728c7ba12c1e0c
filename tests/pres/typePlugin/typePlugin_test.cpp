// The type-plugin record, its small operations, the attribute-list readers
// and the per-encapsulation pool properties.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "../presFixture.h"
#include "cdr/cdr_typeCode.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "support/logCapture.h"
#include "typePluginFixture.h"

namespace {

using pavo::test::attributesOf;
using pavo::test::LogCapture;
using pavo::test::PropertyList;

// Checks the type-plugin record and the functions that read settings from text. The record tests
// cover copying, builtin type names and the extra pool sample. The attribute tests start with a
// plain lookup and go on to typed values, encapsulation tokens and lists of pairs, ending with the
// CDR pool threshold derived from them. Most of them are tables whose outputs are filled
// beforehand with a marker such as 99, -7 or 55, so a value written or left alone by mistake shows
// up.
TEST(TypePluginRecord, CopyKeepsEveryWord) {
    static_assert(sizeof(PRESTypePlugin) == 46 * sizeof(void *));
    // The offset is spelled out for eight-byte pointers, 32 * 8 + 4 = 260, so a build with another
    // pointer size stops here.
    static_assert(offsetof(PRESTypePlugin, typePluginVersion) == 32 * 8 + 4);
    PRESTypePlugin source;
    // Every byte distinct, so that a word left behind or moved shows.
    auto *bytes = reinterpret_cast<unsigned char *>(&source);
    for (size_t i = 0; i < sizeof(source); ++i) {
        // The bytes run 1, 8, 15 and so on, wrapping at 256, so neighbouring words never hold the
        // same value.
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    int marker = 0;
    // These two fields are set after the fill, which would otherwise overwrite them.
    PRESTypePlugin_setUserData(&source, &marker);
    source.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    PRESTypePlugin destination{};
    PRESTypePlugin_copy(&destination, &source);
    // The comparison covers padding as well as fields, so the copy has to carry the whole block of
    // memory.
    EXPECT_EQ(std::memcmp(&destination, &source, sizeof(source)), 0);
    EXPECT_EQ(PRESTypePlugin_getUserData(&destination), &marker);
    EXPECT_EQ(destination.typePluginKind, 0x561234);
    EXPECT_EQ(destination.outerOperation4, source.outerOperation4);
    EXPECT_EQ(destination.serializedKeyHashFlag, source.serializedKeyHashFlag);
}

TEST(TypePluginRecord, BuiltinTypePlugins) {
    const struct {
        const char *name;
        int builtin;
    } cases[] = {
        {"dds::keyedoctets", 1}, {"DDS::String", 1},  {"DDS::KeyedString", 1},
        {"DDS::Octet", 0},       {"DDS::Octets2", 0}, {nullptr, 0},
    };
    // Names match without regard to case but only as a whole: "DDS::Octet" is too short,
    // "DDS::Octets2" is too long, and a null name is simply not builtin.
    for (const auto &c : cases) {
        PRESTypePlugin plugin{};
        plugin.endpointTypeName = c.name;
        EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypePlugin(&plugin), c.builtin)
            << (c.name ? c.name : "(null)");
        // This compares addresses, not text: the getter hands back the stored pointer itself, null
        // included.
        EXPECT_EQ(PRESTypePlugin_getEndpointTypeName(&plugin), c.name);
    }
}

TEST(TypePluginRecord, BuiltinTypeCodesAreStructuresOrAliases) {
    LogCapture log(PRESLog_setBitmaps);
    const struct {
        uint32_t kind;
        const char *name;
        int builtin;
    } cases[] = {
        {MOX_CDR_TK_STRUCT, "DDS::Octets", 1},
        {MOX_CDR_TK_ALIAS, "dds::string", 1},
        {MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "DDS::KeyedOctets", 1},
        {MOX_CDR_TK_ENUM, "DDS::String", 0},
        {MOX_CDR_TK_STRUCT, "Shapes", 0},
    };
    // Both the kind and the name have to fit. The final bit must not hide a structure, and an
    // enumeration called "DDS::String" is still refused.
    for (const auto &c : cases) {
        MOXCdrTypeCode tc{};
        tc.kind = c.kind;
        tc.name = const_cast<char *>(c.name);
        EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypeCode(&tc), c.builtin) << c.name;
    }
    // Ordinary refusals are silent. Only a type code without a name, tried next, logs a message.
    EXPECT_EQ(log.size(), 0u) << log.all();
    MOXCdrTypeCode unnamed{};
    unnamed.kind = MOX_CDR_TK_STRUCT;
    EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypeCode(&unnamed), 0);
    EXPECT_TRUE(log.contains("typeCodeName")) << log.all();
}

TEST(TypePluginRecord, EncapsulationIdText) {
    LogCapture log(PRESLog_setBitmaps);
    const struct {
        const char *text;
        int ok;
        uint16_t id;
        bool logged;
    } cases[] = {
        {"0x0007", 1, 7, false},      {"11", 1, 11, false},      {"017", 1, 15, false},
        {"0xFFFF", 1, 0xFFFF, false}, {"0x10000", 0, 99, false}, {"-1", 0, 99, false},
        {"CDR", 0, 99, true},
    };
    // The prefix chooses the base: "0x0007" is 7, "017" is octal and gives 15, and "11" stays 11.
    // Numbers outside 0 to 0xFFFF fail silently, while text that is no number fails with a
    // message. In both cases the id keeps its 99.
    for (const auto &c : cases) {
        log.clear();
        uint16_t id = 99;
        EXPECT_EQ(PRESTypePlugin_strToEncapsulationId(c.text, &id), c.ok) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_EQ(log.contains("failed numeric conversion from 'CDR'"), c.logged) << log.all();
        EXPECT_EQ(log.size() != 0, c.logged) << c.text << log.all();
    }
}

TEST(TypePluginRecord, PoolHoldsOneSampleMoreThanTheMaximum) {
    PRESTypePluginEndpointInfo info{};
    // A maximum of -1 means unlimited and has to pass through unchanged; adding one would turn it
    // into 0. Other values grow by one, so 100 gives 101.
    for (const auto &[max, expected] : {std::pair{-1, -1}, {0, 1}, {100, 101}}) {
        info.maxSamples = max;
        EXPECT_EQ(PRESTypePluginEndpointInfo_getMaxSamples(&info), expected) << max;
    }
}

TEST(TypePluginAttributes, LookupIsExactAndFirstWins) {
    PropertyList props{{"A", "first"}, {"b", "x"}, {"A", "second"}};
    // The list borrows the array inside props, so props has to outlive it.
    const auto list = attributesOf(props);
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getLength(&list), 3);
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyArray(&list),
              static_cast<void *>(props.get()->properties));
    EXPECT_STREQ(PRESTypePluginAttributeListHelper_getPropertyValue(&list, "A"), "first");
    // The lower-case "a" finds nothing although "A" is present twice.
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValue(&list, "a"), nullptr);
    // With a length of 0 the lookup must not touch the entries, which are null here.
    const PRESTypePluginAttributeList empty{0, nullptr};
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValue(&empty, "A"), nullptr);
}

TEST(TypePluginAttributes, TypedValues) {
    LogCapture log(PRESLog_setBitmaps);
    PropertyList props{{"no", "No"},       {"yes", "YES"},  {"one", "1"},
                       {"maybe", "maybe"}, {"hex", "0x20"}, {"word", "many"}};
    const auto list = attributesOf(props);
    const struct {
        const char *name;
        bool asBool;
        int result;
        int32_t value;
    } cases[] = {
        {"no", true, 0, 0},     {"yes", true, 0, 1},       {"one", true, 0, 1},
        {"maybe", true, 1, -7}, {"absent", true, -1, -7},  {"hex", false, 0, 32},
        {"word", false, 1, -7}, {"absent", false, -1, -7},
    };
    // There are three answers: 0 for a value that was read, 1 for one that is present but cannot
    // be parsed, and -1 for a missing name. The last two leave the output at -7, so a caller can
    // set its default beforehand.
    for (const auto &c : cases) {
        int32_t value = -7;
        const int result =
            c.asBool
                ? PRESTypePluginAttributeListHelper_getPropertyValueAsBool(&value, &list, c.name)
                : PRESTypePluginAttributeListHelper_getPropertyValueAsInt(&value, &list, c.name);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    // Only the integer reader logs this text, and a missing property is not reported as a failed
    // conversion.
    EXPECT_EQ(log.count("failed numeric conversion from 'many'"), 1) << log.all();
}

TEST(TypePluginAttributes, EncapsulationTokens) {
    LogCapture log(PRESLog_setBitmaps);
    const struct {
        const char *token;
        int ok;
        uint16_t id;
    } cases[] = {
        {"DDS_ENCAPSULATION_ID_CDR_NATIVE", 1, 1},
        {"encapsulation_id_cdr_be", 1, 0},
        {"DDS_ENCAPSULATION_ID_CDR_LE", 1, 1},
        {"ENCAPSULATION_ID_CDR2_NATIVE", 1, 7},
        {"dds_encapsulation_id_cdr2_be", 1, 6},
        {"DDS_ENCAPSULATION_ID_CDR2_LE", 1, 7},
        {"10", 1, 10},
        {"CDR3", 0, 99},
        {"70000", 0, 99},
    };
    // Tokens match in any case and with or without the DDS_ prefix, and plain numbers are accepted
    // too. The NATIVE rows expect the same ids as the LE rows, 1 and 7, which is the result on a
    // little-endian host.
    for (const auto &c : cases) {
        uint16_t id = 99;
        EXPECT_EQ(PRESTypePlugin_tokenToEncapsulationId(&id, c.token), c.ok) << c.token;
        EXPECT_EQ(id, c.id) << c.token;
    }
    // An unknown word and a number beyond 16 bits, 70000, end in the same message.
    EXPECT_EQ(log.count("invalid encapsulation id"), 2) << log.all();
}

constexpr const char *kWriterKey =
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size";
constexpr const char *kReaderKey =
    "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size";

TEST(TypePluginAttributes, PerEncapsulationValues) {
    // Results come back in the order of these ids: the first slot is for encapsulation 1 and the
    // second for 7.
    const uint16_t ids[] = {1, 7};
    const struct {
        const char *value;
        int ok;
        int32_t first;
        int32_t second;
        const char *message;
    } cases[] = {
        {"4096", 1, 4096, 4096, nullptr},
        {"0", 1, 0, 0, nullptr},
        {"-1", 1, -1, -1, nullptr},
        {"dds_length_unlimited", 1, -1, -1, nullptr},
        {"Length_Unlimited", 1, -1, -1, nullptr},
        {"(DDS_ENCAPSULATION_ID_CDR2_LE, 1024) (1, LENGTH_UNLIMITED)", 1, -1, 1024, nullptr},
        {"(1,100),(1,200)", 1, 200, -1, nullptr},
        {"(0, 5)", 1, -1, -1, nullptr},
        {"( , )", 1, -1, -1, nullptr},
        {"(CDR3, 10)", 0, -1, -1, "invalid encapsulation id"},
        {"(7)", 0, -1, -1, "invalid encapsulation property value"},
        {"(7, -2)", 0, -1, -1, "invalid encapsulation property value-2"},
        {"(7, lots)", 0, -1, -1, "invalid encapsulation property valuelots"},
        {"-2", 0, -1, -1, "invalid encapsulation property value"},
    };
    // A bare number applies to every id. In a list of pairs, each pair sets the slot of its id, so
    // "(1,100),(1,200)" gives 200 for id 1, since the later pair wins, and leaves id 7 at -1.
    // Pairs for ids that were not asked for, such as "(0, 5)", are skipped, and so is an empty
    // pair.
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PropertyList props{{kWriterKey, c.value}};
        const auto list = attributesOf(props);
        int32_t values[2] = {55, 55};
        int present = 0;
        EXPECT_EQ(PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &present, kWriterKey,
                                                                    &list, 2, ids),
                  c.ok)
            << c.value;
        // Presence tells whether the key was found, not whether its value could be read, so it is
        // 1 in the failing rows too.
        EXPECT_EQ(present, 1);
        // After a failure the slots are not checked, so callers should not count on what they
        // hold.
        if (c.ok) {
            EXPECT_EQ(values[0], c.first) << c.value;
            EXPECT_EQ(values[1], c.second) << c.value;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.value << log.all();
        }
    }
    PropertyList none{};
    const auto empty = attributesOf(none);
    int32_t values[2] = {55, 55};
    // It starts at 1 to show that the call resets it. A missing property is no error: the answer
    // is 1 and the slots become -1.
    int present = 1;
    EXPECT_EQ(PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &present, kWriterKey,
                                                                &empty, 2, ids),
              1);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(values[0], -1);
}

TEST(TypePluginAttributes, LongValuesAreCopiedToTheHeap) {
    std::string value;
    // Each round adds 9 characters, so with the last pair the text is 100 * 9 + 8 = 908 characters
    // long.
    for (int i = 0; i < 100; ++i) {
        value += "(0, 100) ";
    }
    value += "(7, 333)";
    PropertyList props{{kWriterKey, value}};
    const auto list = attributesOf(props);
    const uint16_t ids[] = {0, 7};
    int32_t values[2] = {};
    // The presence output is optional and may be null.
    ASSERT_EQ(PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, nullptr, kWriterKey, &list,
                                                                2, ids),
              1);
    EXPECT_EQ(values[0], 100);
    // The pair for id 7 is the last one in the text, so 333 appears only if nothing was cut off.
    EXPECT_EQ(values[1], 333);
    EXPECT_STREQ(props.get()->properties[0].value, value.c_str()) << "the text is left alone";
}

TEST(TypePluginAttributes, CdrPoolThreshold) {
    const struct {
        const char *key;
        const char *value;
        int32_t kind;
        int32_t threshold;
    } cases[] = {
        {kWriterKey, "4096", 2, 4100},
        {kWriterKey, "(DDS_ENCAPSULATION_ID_CDR2_LE, 1024) (1, LENGTH_UNLIMITED)", 2, 1028},
        {kWriterKey, "(0, 300) (6, 200)", 2, 204},
        {kWriterKey, "0", 2, 0},
        {kWriterKey, "-1", 2, -1},
        {kWriterKey, "4096", 1, -1},
        {kReaderKey, "100", 1, 104},
        {kReaderKey, "0x7FFFFFFF", 1, 0x7FFFFFFF},
        {kWriterKey, "(CDR3, 1)", 2, -1},
    };
    // A finite size gains 4 bytes, so 4096 gives 4100. With several pairs, 300 and 200 give 204,
    // and an unlimited pair does not hide a finite 1024, which gives 1028. A size of 0 stays 0, -1
    // stays -1, and 0x7FFFFFFF stays as it is because adding to it would overflow.
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PropertyList props{{c.key, c.value}};
        const auto list = attributesOf(props);
        // The kind selects the key: 2 reads the writer's and 1 the reader's. A writer key looked
        // up with kind 1 is therefore not found and gives -1.
        EXPECT_EQ(PRESTypePlugin_getCdrPoolThresholdFromProperty(&list, c.kind), c.threshold)
            << c.value;
        // A value that cannot be parsed also gives -1, and only the message tells it apart from an
        // absent property.
        EXPECT_EQ(log.contains("error parsing property"), std::string(c.value) == "(CDR3, 1)")
            << log.all();
    }
}

} // namespace

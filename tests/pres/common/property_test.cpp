// Property lookups, the typed readers and their grammars, plugin-scoped names,
// the product version, and the property policy's add, copy, compare and
// domain tag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../presFixture.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "support/logCapture.h"
#include "writer_history/writer_history_plugin.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::PropertyList;
using pavo::test::PropertyPolicy;

// Outputs are preset to this value, which no successful row in the tables expects, so a failed
// read that still wrote its output shows up as a mismatch.
constexpr int32_t kUntouched = -77;

// The base comes from the text: "0x10" is hexadecimal 16, "010" is octal 8. Leading blanks and
// trailing characters are accepted, so "12abc" gives 12, and "0x" gives 0 because the "0" is a
// number before the "x" stops it. A text without any leading number, or one outside the signed
// 32-bit range, returns 0 and leaves the output alone.
TEST(PropertyInt, Grammar) {
    const struct {
        const char *text;
        int ok;
        int32_t value;
    } cases[] = {
        {"0x10", 1, 16},
        {"0X1f", 1, 31},
        {"010", 1, 8},
        {"12abc", 1, 12},
        {" -5", 1, -5},
        {"-2147483648", 1, INT32_MIN},
        {"2147483647", 1, INT32_MAX},
        {"abc", 0, kUntouched},
        {"4294967296", 0, kUntouched},
        {"2147483648", 0, kUntouched},
        {"", 0, kUntouched},
        {"0x", 1, 0},
    };
    LogCapture log(PRESLog_setBitmaps);
    for (const auto &c : cases) {
        PropertyList props({{"n", c.text}});
        int32_t value = kUntouched;
        EXPECT_EQ(PRESSequenceProperty_getInt(props.get(), &value, "n", 3), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_TRUE(log.contains("!parse 'property': failed numeric conversion from 'abc'"))
        << log.all();

    // An absent name is not a failure: the reader returns 1 and writes the default passed as the
    // last argument. Only a value that is present but unreadable returns 0.
    PropertyList none({{"other", "1"}});
    int32_t value = kUntouched;
    EXPECT_EQ(PRESSequenceProperty_getInt(none.get(), &value, "n", 3), 1);
    EXPECT_EQ(value, 3);
    // A null list behaves like a list without the name. The default changes from 3 to 4 here, so a
    // value left over from the previous call cannot pass the check.
    EXPECT_EQ(PRESSequenceProperty_getInt(nullptr, &value, "n", 4), 1);
    EXPECT_EQ(value, 4);
}

// The two-list reader takes the derived entry when there is one ("n" gives 2, not 1) and the base
// entry otherwise. An unreadable value in either list fails the call instead of giving the default
// 9, and the message tells which list held it.
TEST(PropertyInt, DerivedBeforeBase) {
    PropertyList base({{"n", "1"}, {"bad", "x"}});
    PropertyList derived({{"n", "2"}, {"worse", "y"}});
    const struct {
        const PRESSequenceProperty *base;
        // Either list pointer may be null; the search then uses the other one alone.
        const PRESSequenceProperty *derived;
        const char *name;
        int ok;
        int32_t value;
        const char *message;
    } cases[] = {
        {base.get(), derived.get(), "n", 1, 2, nullptr},
        {base.get(), nullptr, "n", 1, 1, nullptr},
        {nullptr, derived.get(), "absent", 1, 9, nullptr},
        {base.get(), derived.get(), "absent", 1, 9, nullptr},
        {base.get(), derived.get(), "worse", 0, kUntouched, "int from derived property sequence"},
        {base.get(), derived.get(), "bad", 0, kUntouched, "int from base property sequence"},
    };
    LogCapture log(PRESLog_setBitmaps);
    for (const auto &c : cases) {
        // Clearing for each row makes the count of 1 below refer to this row's message and not to
        // one logged earlier.
        log.clear();
        int32_t value = kUntouched;
        EXPECT_EQ(PRESSequenceProperty_getInt2(c.base, c.derived, &value, c.name, 9), c.ok);
        EXPECT_EQ(value, c.value) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        }
    }
}

// The whole text has to be one of true, yes, 1, false, no or 0, in any letter case. Nothing is
// trimmed, unlike in the integer reader: "True " and " true" are refused, and so is "01". A
// refused text leaves the output at its preset 7.
TEST(PropertyBoolean, Grammar) {
    const struct {
        const char *text;
        int ok;
        int value;
    } cases[] = {
        {"TRUE", 1, 1}, {"Yes", 1, 1}, {"1", 1, 1},     {"true", 1, 1},  {"False", 1, 0},
        {"NO", 1, 0},   {"0", 1, 0},   {"True ", 0, 7}, {" true", 0, 7}, {"1 ", 0, 7},
        {"2", 0, 7},    {"", 0, 7},    {"y", 0, 7},     {"01", 0, 7},
    };
    LogCapture log(PRESLog_setBitmaps);
    for (const auto &c : cases) {
        PropertyList props({{"flag", c.text}});
        int value = 7;
        int found = -1;
        EXPECT_EQ(PRESSequenceProperty_getBoolean(props.get(), &value, &found, "flag", 0), c.ok)
            << '\'' << c.text << '\'';
        EXPECT_EQ(value, c.value) << '\'' << c.text << '\'';
        // The found flag reports that the name exists, not that its value could be read, so it is
        // 1 for the refused rows as well.
        EXPECT_EQ(found, 1);
        // The predicate has no way to report an error: a false value and an unreadable one both
        // give 0. "Yes" gives 1, while "0" and "2" both give 0.
        EXPECT_EQ(PRESProperty_isPropertyValueTrue(c.text), c.ok && c.value ? 1 : 0) << c.text;
    }
    EXPECT_TRUE(log.contains("FAILED TO GET | The property 'flag' is set to 'True '. It is not a "
                             "boolean value. Use \"true\"/\"false\"."))
        << log.all();

    // With the name absent, the call succeeds, writes the default and sets found to 0. This is how
    // a caller can tell a default from a stored value.
    PropertyList none({});
    int value = 7;
    int found = -1;
    EXPECT_EQ(PRESSequenceProperty_getBoolean(none.get(), &value, &found, "flag", 1), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(found, 0);
    // The found pointer is optional. The default is now 0 where the last result was 1, which
    // proves that the output is written again.
    EXPECT_EQ(PRESSequenceProperty_getBoolean(none.get(), &value, nullptr, "flag", 0), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(PRESProperty_isPropertyValueTrue(nullptr), 0);

    // The lists disagree on purpose: derived "yes" has to win over base "no".
    PropertyList base({{"flag", "no"}});
    PropertyList derived({{"flag", "yes"}});
    EXPECT_EQ(
        PRESSequenceProperty_getBoolean2(base.get(), derived.get(), &value, &found, "flag", 0), 1);
    EXPECT_EQ(value, 1);
    // The empty derived list lets the base entry "no" through. The default is 1, so the expected 0
    // can only come from the base list, and found is 1 for a hit there too.
    EXPECT_EQ(PRESSequenceProperty_getBoolean2(base.get(), none.get(), &value, &found, "flag", 1),
              1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(found, 1);
}

// A duration is a row of number and unit pairs, from s down to ns, with optional blanks; a lone
// number means seconds. A unit may follow itself only after a zero: "0 s 2 s" gives 2 seconds, but
// "2 s 3 s" is refused. Only whole seconds may be negative here, and the parts below a second have
// to stay below one: 500 ms plus 500000 us reach it and are refused.
TEST(PropertyDuration, Grammar) {
    const struct {
        const char *text;
        int ok;
        int64_t sec;
        // The fraction counts units of 1/2^32 second and is rounded down: 1 us is 4294.97 units
        // and gives 4294, or 0x10C6. An exact half second comes out one unit low, as 0x7FFFFFFF
        // and not 0x80000000.
        uint32_t frac;
    } cases[] = {
        {"5", 1, 5, 0},
        {"  5  ", 1, 5, 0},
        {"-5 s", 1, -5, 0},
        {"1 s 500 ms", 1, 1, 0x7FFFFFFF},
        {"1s500ms", 1, 1, 0x7FFFFFFF},
        {"250 ms", 1, 0, 0x3FFFFFFF},
        {"0 s 999 ms 999 us 999 ns", 1, 0, 0xFFFFFFFB},
        {"0 ms 5 ms", 1, 0, 0x147AE14},
        {"999999999 ns", 1, 0, 0xFFFFFFFB},
        {"1 us", 1, 0, 0x10C6},
        {"0 s 2 s", 1, 2, 0},
        {"1 ms 2 ms", 0, 9, 9},
        {"1000 ms", 0, 9, 9},
        {"5 sec", 0, 9, 9},
        {"1 s 2", 0, 9, 9},
        {"2 s 3 s", 0, 9, 9},
        {"-1 ms", 0, 9, 9},
        {"500 ms 500000 us", 0, 9, 9},
        {"0 s 0 ms 0 us 0 ns 1 s", 0, 9, 9},
        {"1 h", 0, 9, 9},
        {"1 s,", 0, 9, 9},
        {"", 0, 9, 9},
        {"s", 0, 9, 9},
        {"0x10", 0, 9, 9},
        {"1 s 1000000 us", 0, 9, 9},
    };
    for (const auto &c : cases) {
        // Both fields start at 9, so the refused rows also prove that a parse failure does not
        // leave a half-written duration behind.
        MOXNtpTime d{9, 9};
        EXPECT_EQ(PRESSequenceProperty_parseDurationString(c.text, &d), c.ok) << c.text;
        EXPECT_EQ(d.sec, c.sec) << c.text;
        EXPECT_EQ(d.frac, c.frac) << c.text;
    }
}

// The default is adjusted before it is returned. Seconds above the 32-bit range become the
// infinite duration, so 2^32 gives INT32_MAX with a full fraction. Far below the range only the
// low 32 bits remain: -2^32 + 5 gives 5. Values within the range, such as -1, pass unchanged.
TEST(PropertyDuration, AbsentNamesGiveTheBoundedDefault) {
    PropertyList props({{"period", "2 s"}, {"bad", "2 x"}});
    // This is also the result when the name is absent and no default is given.
    const MOXNtpTime infinite{INT32_MAX, 0xFFFFFFFFu};
    const struct {
        const char *name;
        MOXNtpTime defaultValue;
        // When false, the row passes a null default pointer instead of its defaultValue.
        bool withDefault;
        int ok;
        MOXNtpTime expected;
    } cases[] = {
        {"period", {1, 1}, true, 1, {2, 0}},
        {"bad", {1, 1}, true, 0, {9, 9}},
        {"absent", {int64_t{1} << 32, 0}, true, 1, infinite},
        {"absent", {INT32_MAX, 3}, true, 1, {INT32_MAX, 3}},
        {"absent", {-1, 5}, true, 1, {-1, 5}},
        {"absent", {-(int64_t{1} << 32) + 5, 6}, true, 1, {5, 6}},
        {"absent", {}, false, 1, infinite},
    };
    for (const auto &c : cases) {
        MOXNtpTime d{9, 9};
        // The default stands in for an absent name only. For "bad" the entry exists but "2 x" does
        // not parse, so the call returns 0 and the output keeps {9, 9} instead of taking {1, 1}.
        EXPECT_EQ(PRESSequenceProperty_getDuration(props.get(), &d, c.name,
                                                   c.withDefault ? &c.defaultValue : nullptr),
                  c.ok)
            << c.name;
        EXPECT_EQ(d.sec, c.expected.sec) << c.name << ' ' << c.defaultValue.sec;
        EXPECT_EQ(d.frac, c.expected.frac) << c.name;
    }
}

// These two readers return the kind itself and so cannot signal an error. An unknown text is
// logged and replaced by the kind an absent name gives: 2 for normalization and 0 for encoding.
TEST(PropertyKinds, NormalizationAndEncoding) {
    PropertyList props(
        {{"norm", "NFKD"}, {"lower", "nfc"}, {"enc", "ISO-8859-1"}, {"x", "latin1"}});
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESSequenceProperty_getUnicodeNormalizationKind(props.get(), "norm"), 3);
    EXPECT_EQ(PRESSequenceProperty_getUnicodeNormalizationKind(props.get(), "absent"), 2);
    // This has to stand before the next lookup: an absent name must log nothing, while the unknown
    // text that follows does log.
    EXPECT_EQ(log.size(), 0u);
    // The match is case-sensitive, so "nfc" is not recognised. The fallback is the same 2 that
    // "NFC" stands for, which leaves the log message as the only sign that the text was rejected.
    EXPECT_EQ(PRESSequenceProperty_getUnicodeNormalizationKind(props.get(), "lower"), 2);
    EXPECT_EQ(log.count("Failure parsing 'unicode normalization value. Using NFC'"), 1)
        << log.all();
    EXPECT_EQ(PRESSequenceProperty_getCharacterEncodingKind(props.get(), "enc"), 1);
    EXPECT_EQ(PRESSequenceProperty_getCharacterEncodingKind(props.get(), "absent"), 0);
    // The result 0 equals that of an absent name; the message counted below is what tells the two
    // cases apart.
    EXPECT_EQ(PRESSequenceProperty_getCharacterEncodingKind(props.get(), "x"), 0);
    EXPECT_EQ(log.count("Failure parsing 'character encoding value. Using UTF-8'"), 1) << log.all();
}

// Names are compared with their case, so "a" and "A" are different properties. The list may hold
// duplicates, and the entry that comes first is the one returned.
TEST(PropertyLookup, ExactNamesFirstEntryWins) {
    PropertyList props({{"a", "1"}, {"a", "2"}, {"A", "3"}});
    EXPECT_STREQ(PRESSequenceProperty_getValue(props.get(), "a"), "1");
    EXPECT_STREQ(PRESSequenceProperty_getValue(props.get(), "A"), "3");
    EXPECT_EQ(PRESSequenceProperty_getValue(props.get(), "b"), nullptr);
    EXPECT_EQ(PRESSequenceProperty_getValue(nullptr, "a"), nullptr);
    // The counts claim four entries but there is no array. The lookup has to test the pointer as
    // well as the length, or it would read through null.
    PRESSequenceProperty noArray{4, 4, nullptr};
    EXPECT_EQ(PRESSequenceProperty_getValue(&noArray, "a"), nullptr);
    PropertyList derived({{"b", "4"}});
    EXPECT_STREQ(PRESSequenceProperty_getValue2(props.get(), derived.get(), "b"), "4");
    // "a" is missing from the derived list, so the search goes on to the base list, where again
    // the first of the duplicates is taken.
    EXPECT_STREQ(PRESSequenceProperty_getValue2(props.get(), derived.get(), "a"), "1");
    EXPECT_EQ(PRESSequenceProperty_getValue2(nullptr, nullptr, "a"), nullptr);
}

// A property matches when its name is the prefix or the prefix's parent, then a dot, then the
// requested name. For "dds.transport.UDPv4.builtin" the parent is "dds.transport.UDPv4", so
// settings shared by all plugins under that parent are found too.
TEST(PropertyLookup, PluginScopedNames) {
    const char *prefix = "dds.transport.UDPv4.builtin";
    // The same two properties are listed in both orders. The first match in the list wins, so a
    // full name does not take precedence over a parent-scoped one that stands before it.
    PropertyList parentFirst({{"dds.transport.UDPv4.send_socket_buffer_size", "parent"},
                              {"dds.transport.UDPv4.builtin.send_socket_buffer_size", "full"}});
    PropertyList fullFirst({{"dds.transport.UDPv4.builtin.send_socket_buffer_size", "full"},
                            {"dds.transport.UDPv4.send_socket_buffer_size", "parent"}});
    // Near misses: another transport, the name without its scope, the prefix itself, and another
    // name in the right scope. Asking for "builtin" builds "dds.transport.UDPv4.builtin" from the
    // parent, yet the entry equal to the prefix is not taken as a value.
    PropertyList others({{"dds.transport.UDPv6.send_socket_buffer_size", "v6"},
                         {"send_socket_buffer_size", "bare"},
                         {"dds.transport.UDPv4.builtin", "prefix itself"},
                         {"dds.transport.UDPv4.builtin.other", "x"}});
    // The scoped entry stands first, so the rows that expect "bare" show that it was passed over
    // and not merely that it came later. The prefix "dds.x.y" reaches "dds.x.size" through its
    // parent "dds.x".
    PropertyList bare({{"dds.x.size", "scoped"}, {"size", "bare"}});
    const struct {
        const PRESSequenceProperty *props;
        const char *prefix;
        const char *name;
        const char *value;
    } cases[] = {
        {parentFirst.get(), prefix, "send_socket_buffer_size", "parent"},
        {fullFirst.get(), prefix, "send_socket_buffer_size", "full"},
        {others.get(), prefix, "send_socket_buffer_size", nullptr},
        {others.get(), prefix, "", nullptr},
        {others.get(), prefix, "builtin", nullptr},
        // An empty prefix and a prefix without parent take the bare name.
        {bare.get(), "", "size", "bare"},
        {bare.get(), nullptr, "size", "bare"},
        {bare.get(), "dds", "size", "bare"},
        {bare.get(), ".x", "size", "bare"},
        {bare.get(), "dds.x", "size", "scoped"},
        {bare.get(), "dds.x.y", "size", "scoped"},
    };
    for (const auto &c : cases) {
        const char *v = PRESSequenceProperty_getPluginValue(c.props, c.prefix, c.name);
        if (c.value == nullptr) {
            EXPECT_EQ(v, nullptr) << c.name;
        } else {
            EXPECT_STREQ(v, c.value) << (c.prefix ? c.prefix : "(null)") << ' ' << c.name;
        }
    }
}

// Writer-history attributes come from the participant's list and then the
// writer's, named as the plugin-scoped lookup names them.
TEST(WriterHistoryAttributes, SecondListOverridesTheFirstIgnoringCase) {
    // Both the prefix and its parent "dds.history.odbc" are in scope, and the matched scope is cut
    // from the name: "dds.history.odbc.plugin.dsn" becomes "dsn" and
    // "dds.history.odbc.Instance_Count" becomes "Instance_Count".
    const char *prefix = "dds.history.odbc.plugin";
    // Only the first two entries become attributes; the other two are out of scope or have no name
    // left after the prefix.
    PropertyList participant({{"dds.history.odbc.plugin.dsn", "participant-dsn"},
                              {"dds.history.odbc.Instance_Count", "64"},
                              {"dds.transport.UDPv4.builtin.x", "not in scope"},
                              {"dds.history.odbc.plugin", "prefix itself"}});
    // "DSN" equals the participant's "dsn" when case is ignored, so it replaces that element's
    // value instead of adding another. The total is 2 + 2 - 1 = 3.
    PropertyList writer({{"dds.history.odbc.plugin.DSN", "writer-dsn"},
                         {"dds.history.odbc.plugin.in_memory_state", "1"}});
    PAVO_WriterHistory_AttributeSeq attributes = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    ASSERT_EQ(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, participant.get(),
                                                                writer.get(), prefix),
              1);
    ASSERT_EQ(attributes.length, 3u);
    // The overridden element keeps its position and the spelling of the first list; only its value
    // changes.
    EXPECT_STREQ(attributes.elements[0].name, "dsn");
    EXPECT_STREQ(attributes.elements[0].value, "writer-dsn");
    EXPECT_STREQ(attributes.elements[1].name, "Instance_Count");
    EXPECT_STREQ(PAVO_WriterHistory_AttributeSeq_get_attribute_value(&attributes, "instance_count"),
                 "64");
    EXPECT_STREQ(attributes.elements[2].name, "in_memory_state");
    // Names and values are the lists' own strings.
    EXPECT_EQ(attributes.elements[0].value, writer.get()->properties[0].value);
    EXPECT_EQ(attributes.elements[0].owned, 0);

    // Reuse: the array stays when it has room; a bigger total grows it; an
    // empty pair of lists leaves the sequence as it is.
    PAVO_WriterHistory_Attribute *array = attributes.elements;
    ASSERT_EQ(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, nullptr, writer.get(),
                                                                prefix),
              1);
    EXPECT_EQ(attributes.elements, array);
    // The earlier contents are replaced, not extended: only the writer's two attributes remain.
    EXPECT_EQ(attributes.length, 2u);
    PropertyList none({});
    ASSERT_EQ(
        PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, none.get(), nullptr, prefix),
        1);
    EXPECT_EQ(attributes.length, 2u);
    // An empty prefix takes every property under its own name; owned
    // elements from an earlier use are released first (LeakSanitizer).
    ASSERT_EQ(PAVO_WriterHistory_AttributeSeq_assert_attribute(&attributes, 1, "copied", "v"), 1);
    ASSERT_EQ(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, participant.get(),
                                                                writer.get(), ""),
              1);
    // Without a prefix there is nothing to filter or cut: 4 participant entries and 2 writer
    // entries, less one because the two dsn names still match without regard to case, make 5.
    EXPECT_EQ(attributes.length, 5u);
    EXPECT_STREQ(attributes.elements[0].value, "writer-dsn");
    EXPECT_STREQ(attributes.elements[4].name, "dds.history.odbc.plugin.in_memory_state");
    PAVO_WriterHistory_AttributeSeq_finalize(&attributes);
}

// Each component is a single digit, so "73" is refused, and components left out are 0. A text
// after the fourth component is ignored, as in "7.3.1.0.9". The tail rules are uneven and have to
// be kept as listed: "7.3.1." and "7.3x" pass, while "7." and "7.3x1" do not.
TEST(ProductVersion, Parser) {
    const struct {
        const char *text;
        int ok;
        PRESProductVersion version;
    } cases[] = {
        {"7.3", 1, {7, 3, 0, 0}},       {"7.3.1.0", 1, {7, 3, 1, 0}}, {"7", 1, {7, 0, 0, 0}},
        {"7.3.1", 1, {7, 3, 1, 0}},     {"7.3.1.", 1, {7, 3, 1, 0}},  {"7.3x", 1, {7, 3, 0, 0}},
        {"7.3.1.0.9", 1, {7, 3, 1, 0}}, {"7x3", 0, {9, 9, 9, 9}},     {"", 0, {9, 9, 9, 9}},
        {"7.", 0, {9, 9, 9, 9}},        {"7.3x1", 0, {9, 9, 9, 9}},   {"7.3.1x0", 0, {9, 9, 9, 9}},
        {"73", 0, {9, 9, 9, 9}},        {"7.a", 0, {9, 9, 9, 9}},     {"a", 0, {9, 9, 9, 9}},
        {"7.3.1.z", 0, {9, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        // The nines appear in the refused rows as the expected version, so a parser that stores
        // the major number before it finds the error would fail here.
        PRESProductVersion v{9, 9, 9, 9};
        EXPECT_EQ(PRESProductVersion_fromString(&v, c.text), c.ok) << c.text;
        EXPECT_EQ(std::memcmp(&v, &c.version, 4), 0)
            << c.text << " gave " << int(v.major) << '.' << int(v.minor) << '.' << int(v.release)
            << '.' << int(v.revision);
    }
    PRESProductVersion v{9, 9, 9, 9};
    // A null text and a null destination are both reported as failures, so callers need not test
    // for them first.
    EXPECT_EQ(PRESProductVersion_fromString(&v, nullptr), 0);
    EXPECT_EQ(PRESProductVersion_fromString(nullptr, "7.3"), 0);
}

TEST(ProductVersion, MinimumCompatibilityVersionProperty) {
    const char *key = PRES_PROPERTY_TRANSPORT_MINIMUM_COMPATIBILITY_VERSION;
    const struct {
        const char *value; // nullptr: absent
        int ok;
        PRESProductVersion version;
    } cases[] = {
        {nullptr, 0, {6, 0, 0, 0}},
        {"5.3", 1, {5, 3, 0, 0}},
        {"5.3.1.2", 1, {5, 3, 1, 2}},
        {"53", 0, {6, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // The absent case still has one entry under a different name, so it tests a search that
        // finds nothing and not an empty list.
        PropertyList props({{c.value != nullptr ? key : "other", c.value ? c.value : "x"}});
        PRESProductVersion v{9, 9, 9, 9};
        EXPECT_EQ(PRESSequenceProperty_getTransportMinimumCompatibilityVersion(props.get(), &v),
                  c.ok);
        EXPECT_EQ(std::memcmp(&v, &c.version, 4), 0) << (c.value ? c.value : "absent");
    }
}

TEST(PropertyPolicy, InitializeFromBufferLaysEntriesThenStrings) {
    // One block holds three entries of 24 octets each and then 16 octets of text. The alignment is
    // needed because the entries, which contain pointers, are laid at its start.
    alignas(8) unsigned char memory[3 * 24 + 16];
    PRESPropertyQosPolicy p;
    // Filling the record with a pattern first makes the zero lengths below meaningful: a field
    // that the function does not set would keep 0x5A octets.
    std::memset(&p, 0x5A, sizeof p);
    PRESSequenceProperty_initializeFromBuffer(&p, 3, 16, memory);
    EXPECT_EQ(p.properties.maximum, 3u);
    EXPECT_EQ(p.properties.length, 0u);
    EXPECT_EQ(static_cast<void *>(p.properties.properties), memory);
    // The strings start right behind the entries, at 3 * 24 = 72.
    EXPECT_EQ(static_cast<void *>(p.stringBuffer), memory + 72);
    EXPECT_EQ(p.stringMaximum, 16u);
    EXPECT_EQ(p.stringLength, 0u);
}

// Each add appends the name and then the value to the string buffer, both with their terminators,
// and fills the next entry. The plain string add leaves propagate at 0.
TEST(PropertyPolicy, AddStoresTextsInOrder) {
    PropertyPolicy policy(3, 32);
    EXPECT_EQ(PRESPropertyQosPolicy_addStringProperty(policy.get(), "a", "x"), 1);
    EXPECT_EQ(PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(policy.get(), "n", -12, 1), 1);
    EXPECT_EQ(PRESPropertyQosPolicy_addStringProperty(policy.get(), "e", ""), 1);
    EXPECT_EQ(policy->properties.length, 3u);
    EXPECT_EQ(policy->stringLength, 2u + 2u + 2u + 4u + 2u + 1u);
    // Thirteen octets are compared though the literal spells out twelve: its own terminator is the
    // thirteenth and stands for the empty value of "e".
    EXPECT_EQ(std::memcmp(policy->stringBuffer, "a\0x\0n\0-12\0e\0", 13), 0);
    EXPECT_STREQ(policy->properties.properties[1].value, "-12");
    EXPECT_EQ(policy->properties.properties[1].propagate, 1);
    EXPECT_EQ(policy->properties.properties[0].propagate, 0);
    // Integers are stored as decimal text, so the typed reader has to parse the value back to the
    // same number.
    int32_t n = 0;
    EXPECT_EQ(PRESSequenceProperty_getInt(&policy->properties, &n, "n", 0), 1);
    EXPECT_EQ(n, -12);
}

TEST(PropertyPolicy, AddFailures) {
    LogCapture log(PRESLog_setBitmaps);
    {
        // There is plenty of string space, so only the entry count can refuse the second add.
        PropertyPolicy policy(1, 32);
        ASSERT_EQ(PRESPropertyQosPolicy_addStringProperty(policy.get(), "a", "x"), 1);
        EXPECT_EQ(PRESPropertyQosPolicy_addStringProperty(policy.get(), "b", "y"), 0);
        EXPECT_TRUE(log.contains("INSUFFICIENT SPACE FAILURE | Property b cannot be added because "
                                 "the maximum number of properties (1) has already been reached"))
            << log.all();
        EXPECT_EQ(policy->properties.length, 1u);
    }
    {
        log.clear();
        // Four octets of string space: "long" needs five with its terminator and is refused before
        // any space is used.
        PropertyPolicy policy(2, 4);
        EXPECT_EQ(PRESPropertyQosPolicy_addStringProperty(policy.get(), "long", "x"), 0);
        EXPECT_TRUE(log.contains("Property name long exceeds 4 bytes")) << log.all();
        EXPECT_EQ(policy->stringLength, 0u);
        // The name fits, the value does not: the name's space stays used.
        EXPECT_EQ(PRESPropertyQosPolicy_addStringProperty(policy.get(), "ab", "xy"), 0);
        EXPECT_TRUE(log.contains("The value of the property ab exceeds 1 bytes")) << log.all();
        EXPECT_EQ(policy->stringLength, 3u);
        EXPECT_EQ(policy->properties.length, 0u);
        // One octet is left. The empty name takes it for its terminator, and then "1234" finds no
        // room, so the add fails without creating an entry.
        EXPECT_EQ(PRESPropertyQosPolicy_addIntegerProperty(policy.get(), "", 1234), 0);
        EXPECT_EQ(policy->properties.length, 0u);
    }
}

TEST(PropertyPolicy, CopyAtMostMaximumAgainstCopy) {
    PropertyPolicy source(2, 32);
    ASSERT_EQ(PRESPropertyQosPolicy_addStringProperty(source.get(), "a", "1"), 1);
    ASSERT_EQ(PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(source.get(), "bb", 22, 1), 1);
    // The texts with their terminators take 2 + 2 for "a" and "1", and 3 + 3 for "bb" and "22".
    ASSERT_EQ(source->stringLength, 10u);
    LogCapture log(PRESLog_setBitmaps);

    // String space for the first entry only.
    PropertyPolicy shortSpace(2, 5);
    // The failure is not undone: the first entry needs 4 of the 5 octets and stays, complete and
    // readable. After a result of 0 the destination may therefore hold the leading part of the
    // source.
    EXPECT_EQ(PRESPropertyQosPolicy_copyAtMostMaximum(shortSpace.get(), source.get()), 0);
    EXPECT_EQ(shortSpace->properties.length, 1u);
    EXPECT_EQ(shortSpace->stringLength, 4u);
    EXPECT_STREQ(shortSpace->properties.properties[0].name, "a");
    EXPECT_EQ(PRESPropertyQosPolicy_copy(shortSpace.get(), source.get()), 0);
    EXPECT_TRUE(log.contains("input string length exceed maximum count 5")) << log.all();

    // Room for one entry: at most the maximum succeeds, the copy refuses.
    PropertyPolicy oneEntry(1, 32);
    EXPECT_EQ(PRESPropertyQosPolicy_copyAtMostMaximum(oneEntry.get(), source.get()), 1);
    EXPECT_EQ(oneEntry->properties.length, 1u);
    EXPECT_EQ(PRESPropertyQosPolicy_copy(oneEntry.get(), source.get()), 0);
    EXPECT_TRUE(log.contains("input length exceed maximum count 1")) << log.all();

    // Exactly the two entries and ten octets that the source uses, which shows that a full fit is
    // accepted.
    PropertyPolicy room(2, 10);
    ASSERT_EQ(PRESPropertyQosPolicy_copy(room.get(), source.get()), 1);
    EXPECT_EQ(PRESPropertyQosPolicy_compare(room.get(), source.get()), 0);
    EXPECT_EQ(room->properties.properties[1].propagate, 1);
    // The copied entries point into the destination's own buffer. The last value starts behind
    // "a", "1" and "bb" with their terminators, at 2 + 2 + 3 = 7.
    EXPECT_EQ(room->properties.properties[1].value, room->stringBuffer + 7);

    PropertyPolicy empty(0, 0);
    // Copying an empty policy replaces the old contents, so it also clears the destination.
    EXPECT_EQ(PRESPropertyQosPolicy_copyAtMostMaximum(room.get(), empty.get()), 1);
    EXPECT_EQ(room->properties.length, 0u);
}

TEST(PropertyPolicy, CompareAndDataTags) {
    // The assertion inside the lambda returns from the lambda only; the test itself would go on
    // after a failed add.
    auto make = [](PropertyPolicy &p,
                   std::initializer_list<std::pair<const char *, const char *>> e,
                   int propagate = 0) {
        for (const auto &[n, v] : e) {
            ASSERT_EQ(PRESPropertyQosPolicy_addPropertyWithType(p.get(), n, v, propagate, 0), 1);
        }
    };
    PropertyPolicy a(4, 64), b(4, 64), c(4, 64), d(4, 64), e(4, 64);
    make(a, {{"x", "1"}, {"y", "2"}});
    make(b, {{"x", "1"}});
    make(c, {{"x", "1"}, {"y", "3"}});
    make(d, {{"x", "1"}, {"z", "0"}});
    make(e, {{"x", "1"}, {"y", "2"}}, 1);
    EXPECT_GT(PRESPropertyQosPolicy_compare(a.get(), b.get()), 0);
    EXPECT_LT(PRESPropertyQosPolicy_compare(b.get(), a.get()), 0);
    EXPECT_LT(PRESPropertyQosPolicy_compare(a.get(), c.get()), 0);
    // The name is compared before the value: "y" sorts before "z" and decides, although the value
    // "2" would sort after "0".
    EXPECT_LT(PRESPropertyQosPolicy_compare(a.get(), d.get()), 0);
    // A difference in propagate alone gives -1 in both directions. The result then says "not
    // equal" and no more, so it cannot serve as a sort order.
    EXPECT_EQ(PRESPropertyQosPolicy_compare(a.get(), e.get()), -1);
    EXPECT_EQ(PRESPropertyQosPolicy_compare(e.get(), a.get()), -1);
    EXPECT_EQ(PRESPropertyQosPolicy_compare(a.get(), a.get()), 0);

    // The data tag functions work on the same kind of list. The second copy replaces the first, so
    // one entry remains and not three.
    PropertyPolicy tags(4, 64);
    EXPECT_EQ(PRESDataTagQosPolicy_copy(tags.tags(), c.tags()), 1);
    EXPECT_EQ(PRESDataTagQosPolicy_compare(tags.tags(), c.tags()), 0);
    EXPECT_NE(PRESDataTagQosPolicy_compare(tags.tags(), a.tags()), 0);
    EXPECT_EQ(PRESDataTagQosPolicy_copyAtMostMaximum(tags.tags(), b.tags()), 1);
    EXPECT_EQ(tags->properties.length, 1u);
}

TEST(PropertyPolicy, DomainTag) {
    PropertyPolicy policy(2, 64);
    // An empty or null tag adds nothing and returns null, the same result as a failed add. Callers
    // cannot tell the two apart from the return value alone.
    EXPECT_EQ(PRESPropertyQosPolicy_copyDomainTag(policy.get(), ""), nullptr);
    EXPECT_EQ(PRESPropertyQosPolicy_copyDomainTag(policy.get(), nullptr), nullptr);
    EXPECT_EQ(policy->properties.length, 0u);
    const char *stored = PRESPropertyQosPolicy_copyDomainTag(policy.get(), "blue");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "blue");
    // The returned pointer is the stored value itself, not another copy, so it depends on the
    // policy's string buffer.
    EXPECT_EQ(stored, policy->properties.properties[0].value);
    EXPECT_STREQ(policy->properties.properties[0].name, "dds.domain_participant.domain_tag");
    EXPECT_EQ(PRESPropertyQosPolicy_getDomainTag(policy.get(), ""), nullptr);
    EXPECT_EQ(PRESPropertyQosPolicy_getDomainTag(policy.get(), nullptr), nullptr);
    // The second argument is only tested for being non-empty; its text is not compared. "any"
    // therefore returns the stored tag "blue".
    EXPECT_STREQ(PRESPropertyQosPolicy_getDomainTag(policy.get(), "any"), "blue");

    // There is string space but no entry slot, so the add inside the call fails and the error is
    // logged.
    PropertyPolicy full(0, 64);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPropertyQosPolicy_copyDomainTag(full.get(), "blue"), nullptr);
    EXPECT_TRUE(log.contains("FAILED TO ADD | 'dds.domain_participant.domain_tag' property with "
                             "value 'blue'."))
        << log.all();
    // A non-empty argument is not handed back when the policy holds no tag.
    EXPECT_EQ(PRESPropertyQosPolicy_getDomainTag(full.get(), "blue"), nullptr);
}

} // namespace

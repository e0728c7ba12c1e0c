// Attribute lists, "$(name)" expansion and the text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xml/xml_extensionClass.h"

namespace {

using pavo::test::LogCapture;

// A text in a buffer with room for the longest expansion.
struct Text {
    // The string keeps its full size of MOX_XML_TEXT_MAX + 1 bytes, because expansion writes its
    // result back into the same buffer. Only the first s.size() zeros are replaced, so s must not
    // be longer than the buffer.
    explicit Text(const std::string &s) : buffer(MOX_XML_TEXT_MAX + 1, '\0') {
        buffer.replace(0, s.size(), s);
    }
    char *data() { return buffer.data(); }
    // Reading through c_str() stops at the first NUL, which leaves out the zero padding that would
    // otherwise make each comparison fail.
    std::string value() const { return std::string(buffer.c_str()); }
    std::string buffer;
};

// Sets an environment variable for the length of a scope. The destructor removes it and does not
// restore an earlier value, so the tests use names of their own. Only the pointer to the name is
// kept, and it must outlive the object.
struct Env {
    Env(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
    ~Env() { unsetenv(name_); }
    const char *name_;
};

TEST(XmlAttributes, ValuesWithoutReferencesAreNotCopied) {
    const char *plain = "value";
    const char *pairs[] = {"name", plain, "other", "x", nullptr};
    MOXXMLAttributeDescriptor d{};
    ASSERT_EQ(1, MOXXMLAttributeDescriptor_initialize(&d, pairs, nullptr, 0));
    // With nothing to expand, the descriptor hands back the caller's own array, so that array has
    // to stay alive as long as the list is used.
    EXPECT_EQ(pairs, MOXXMLAttributeDescriptor_getAttributeList(&d));
    EXPECT_EQ(plain, MOXXMLAttributeDescriptor_getAttributeList(&d)[1]);
    MOXXMLAttributeDescriptor_finalize(&d);
}

TEST(XmlAttributes, FiveStayInlineSixGoToTheHeap) {
    Env env("PAVO_XML_T1", "expanded");
    // Five and six pairs lie on the two sides of the inline capacity.
    for (int count : {5, 6}) {
        std::vector<std::string> names;
        std::vector<const char *> pairs;
        // All names are stored before any c_str() is taken. A growing vector moves its strings,
        // and short ones hold their characters inside the object, so earlier pointers would
        // dangle.
        for (int i = 0; i < count; ++i) {
            names.push_back("a" + std::to_string(i));
        }
        const char *plain = "p";
        for (int i = 0; i < count; ++i) {
            pairs.push_back(names[static_cast<size_t>(i)].c_str());
            // One value with a reference is enough to make the descriptor build a list of its own;
            // the other values stay plain.
            pairs.push_back(i == 2 ? "<$(PAVO_XML_T1)>" : plain);
        }
        pairs.push_back(nullptr);
        MOXXMLAttributeDescriptor d{};
        ASSERT_EQ(1, MOXXMLAttributeDescriptor_initialize(&d, pairs.data(), nullptr, 0));
        const char **list = MOXXMLAttributeDescriptor_getAttributeList(&d);
        // For 5 both sides are true, for 6 both are false.
        EXPECT_EQ(count == 5, list == d.inlineAttributes) << count;
        EXPECT_EQ(count, MOXXMLHelper_getAttributeCount(list));
        EXPECT_STREQ("<expanded>", MOXXMLHelper_getAttribute(list, "a2"));
        // Compares pointers, not text: a value without a reference is passed on uncopied even when
        // the list itself is a new one.
        EXPECT_EQ(plain, MOXXMLHelper_getAttribute(list, "a0"));
        // One more pair moves an inline list to the heap.
        ASSERT_EQ(1, MOXXMLAttributeDescriptor_addAttribute(&d, "name", "n"));
        // The list has to be fetched again, since adding a pair can move it and leave the old
        // pointer stale.
        list = MOXXMLAttributeDescriptor_getAttributeList(&d);
        EXPECT_NE(list, d.inlineAttributes);
        EXPECT_STREQ("<expanded>", MOXXMLHelper_getAttribute(list, "a2"));
        EXPECT_STREQ("n", MOXXMLHelper_getAttribute(list, "name"));
        MOXXMLAttributeDescriptor_finalize(&d);
    }
}

TEST(XmlExpansion, EnvironmentFirstThenTheLastRegistration) {
    Env env("PAVO_XML_BOTH", "from-env");
    char n1[] = "PAVO_XML_BOTH", v1[] = "user", n2[] = "PAVO_XML_USER", v2[] = "first",
         n3[] = "PAVO_XML_USER", v3[] = "second";
    // The first name is also set in the environment, which wins over "user". The second is
    // registered twice, and the later entry gives "second".
    const MOXXMLProperty vars[] = {{n1, v1}, {n2, v2}, {n3, v3}};
    Text t("$(PAVO_XML_BOTH)/$(PAVO_XML_USER)");
    ASSERT_NE(nullptr, MOXXMLHelper_expandEnvironmentVariables(t.data(), vars, 3));
    EXPECT_EQ("from-env/second", t.value());
}

TEST(XmlExpansion, FailuresAndTheirMessages) {
    // A null message means that only the null result is checked, as for the reference that lacks
    // its closing parenthesis.
    struct Case {
        std::string text;
        const char *message;
    } cases[] = {
        {"a$(PAVO_XML_UNSET", nullptr},
        {"$(PAVO_XML_UNDEFINED)", "Undefined environment variable PAVO_XML_UNDEFINED"},
    };
    for (const Case &k : cases) {
        // The capture has to exist before the call whose messages it is to hold.
        LogCapture log(MOXXMLLog_setBitmaps);
        Text t(k.text);
        EXPECT_EQ(nullptr, MOXXMLHelper_expandEnvironmentVariables(t.data(), nullptr, 0));
        if (k.message != nullptr) {
            EXPECT_TRUE(log.contains(k.message)) << log.all("\n");
        }
    }
}

TEST(XmlExpansion, TheLongestTextAndOneMore) {
    // The environment cuts values to 4095 characters; a user variable is
    // taken whole.
    std::string value(MOX_XML_TEXT_MAX - 10, 'v');
    char name[] = "PAVO_XML_LONG";
    const MOXXMLProperty vars[] = {{name, value.data()}};
    // Ten digits and a value of MOX_XML_TEXT_MAX - 10 characters give exactly the limit. The
    // reference itself does not count, as the value takes its place.
    Text fits("0123456789$(PAVO_XML_LONG)");
    ASSERT_NE(nullptr, MOXXMLHelper_expandEnvironmentVariables(fits.data(), vars, 1));
    EXPECT_EQ(static_cast<size_t>(MOX_XML_TEXT_MAX), fits.value().size());
    LogCapture log(MOXXMLLog_setBitmaps);
    // Eleven characters before the same value make the result one longer than the limit.
    Text over("0123456789x$(PAVO_XML_LONG)");
    EXPECT_EQ(nullptr, MOXXMLHelper_expandEnvironmentVariables(over.data(), vars, 1));
    EXPECT_TRUE(
        log.contains("MOXXMLHelper_expandEnvironmentVariables: value of 'PAVO_XML_LONG' too long"))
        << log.all("\n");
}

TEST(XmlExpansion, NestedReferencesAndASelfReference) {
    Env b("PAVO_XML_B", "bee");
    // The inserted value is scanned again: $(PAVO_XML_A) becomes [$(PAVO_XML_B)], and that becomes
    // [bee].
    Env a("PAVO_XML_A", "[$(PAVO_XML_B)]");
    Text t("$(PAVO_XML_A)");
    ASSERT_NE(nullptr, MOXXMLHelper_expandEnvironmentVariables(t.data(), nullptr, 0));
    EXPECT_EQ("[bee]", t.value());

    // Each substitution puts the same reference back, so the text never runs out of references and
    // only a cap on substitutions ends the loop.
    Env self("PAVO_XML_SELF", "$(PAVO_XML_SELF)");
    LogCapture log(MOXXMLLog_setBitmaps);
    Text loop("x$(PAVO_XML_SELF)");
    EXPECT_EQ(nullptr, MOXXMLHelper_expandEnvironmentVariables(loop.data(), nullptr, 0));
    EXPECT_TRUE(log.contains("too many environment variable substitutions")) << log.all("\n");
}

TEST(XmlHelpers, TrimAndGetAttribute) {
    // The last case is a UTF-8 no-break space, whose two bytes must not be taken for white space.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""}, {" \t\n ", ""}, {"x", "x"}, {"  a b \r\n", "a b"}, {"\xc2\xa0", "\xc2\xa0"}};
    for (const Case &k : cases) {
        std::string s = k.in;
        EXPECT_STREQ(k.out, MOXXMLHelper_strTrim(s.data())) << '"' << k.in << '"';
    }
    // Names are compared with regard to case, and the first of two equal names wins.
    const char *pairs[] = {"Name", "upper", "name", "first", "name", "second", nullptr};
    EXPECT_STREQ("first", MOXXMLHelper_getAttribute(pairs, "name"));
    EXPECT_STREQ("upper", MOXXMLHelper_getAttribute(pairs, "Name"));
    EXPECT_EQ(nullptr, MOXXMLHelper_getAttribute(pairs, "NAME"));
    EXPECT_EQ(3, MOXXMLHelper_getAttributeCount(pairs));
    // Neither 256 nor -2 is an unsigned char value or EOF, the only arguments the C library's
    // isspace is defined for. The helper has to answer 0 for them.
    EXPECT_EQ(0, MOXXMLHelper_isspace(256));
    EXPECT_EQ(0, MOXXMLHelper_isspace(-2));
}

TEST(XmlExtensionClass, InitializeIsIdempotentAndFinalizeMarks) {
    MOXXMLExtensionClass c{};
    int data = 0;
    ASSERT_EQ(1, MOXXMLExtensionClass_initialize(&c, "tag", &data, 1, 0, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr));
    char *tag = c.tagName;
    // A second initialization reports success but changes nothing: the tag name keeps its address
    // and the user data is still the first caller's.
    ASSERT_EQ(1, MOXXMLExtensionClass_initialize(&c, "other", nullptr, 0, 0, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr));
    EXPECT_EQ(tag, c.tagName);
    EXPECT_EQ(&data, MOXXMLExtensionClass_getUserData(&c));
    MOXXMLExtensionClass_finalize(&c);
    EXPECT_EQ(MOX_XML_FINALIZED, c.initialized);
    // Finalizing a second time must do no harm to a record already marked.
    MOXXMLExtensionClass_finalize(&c);
}

} // namespace

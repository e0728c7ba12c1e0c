// Documents checked against the caller's DTD: content models, attributes,
// text, skipped elements and the limits of the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xml/xmlClasses.h"

namespace {

using pavo::test::LogCapture;
using pavo::xmltest::Classes;

// Both strings form one DTD: root in the first names inner, extra, leaf and deep, which the second
// declares. The nested groups in root test that names are found at any depth, and deep contains
// itself so that nested() can go as far as it likes.
const std::vector<std::string> kDtd = {
    "<!ELEMENT root (item | (inner | (extra, (leaf | deep))))*>\n"
    "<!ATTLIST root name CDATA #IMPLIED>\n"
    "<!ELEMENT item (#PCDATA)>\n"
    "<!ATTLIST item name CDATA #IMPLIED\n kind CDATA #REQUIRED>\n",
    "<!ELEMENT inner (leaf)>\n<!ELEMENT leaf EMPTY>\n<!ATTLIST leaf name CDATA #IMPLIED>\n"
    "<!ELEMENT extra (#PCDATA | leaf)*>\n<!ELEMENT deep (deep)*>\n"};

struct Case {
    const char *what;
    std::string document;
    int lenient;
    bool accepted;
    const char *message; // logged when refused
};

// Gives levels + 1 open elements at the deepest point, since root counts too: nested(127) reaches
// 128 and nested(128) reaches 129.
std::string nested(int levels) {
    std::string s = "<root>";
    for (int i = 0; i < levels; ++i) {
        s += "<deep>";
    }
    for (int i = 0; i < levels; ++i) {
        s += "</deep>";
    }
    return s + "</root>";
}

TEST(XmlDtd, Verdicts) {
    // The check asks whether a child is named in the model, not how often it occurs: inner is
    // declared with one leaf, yet two are accepted. Lenient mode forgives undeclared attributes
    // and stray text but not a missing required attribute. The element stack holds 128 entries, so
    // the last row fails on its 129th element.
    const Case cases[] = {
        {"nested choice", "<root><leaf/></root>", 0, true, nullptr},
        {"repeated child", "<root><inner><leaf/><leaf/></inner></root>", 0, true, nullptr},
        {"undeclared attribute", "<root><leaf bogus='1'/></root>", 0, false,
         "Unexpected attribute 'bogus'"},
        {"undeclared attribute, lenient", "<root><leaf bogus='1'/></root>", 1, true, nullptr},
        {"must_interpret anywhere", "<root must_interpret='yes'><leaf must_interpret='1'/></root>",
         0, true, nullptr},
        {"must_interpret not boolean", "<root><leaf must_interpret='maybe'/></root>", 0, false,
         "must_interpret expects a boolean value"},
        {"missing required", "<root><item>x</item></root>", 0, false,
         "Attribute 'kind' is required"},
        {"missing required, lenient", "<root><item>x</item></root>", 1, false,
         "Attribute 'kind' is required"},
        {"undeclared tag", "<root><unknown/></root>", 0, false, "Unexpected tag 'unknown'"},
        {"child outside the model", "<root><inner><item kind='k'/></inner></root>", 0, false,
         "Unexpected tag 'item'"},
        {"child of EMPTY", "<root><leaf><leaf/></leaf></root>", 0, false, "Unexpected tag 'leaf'"},
        {"text in element content", "<root>text</root>", 0, false,
         "The element root cannot contain text"},
        {"text in element content, lenient", "<root>text</root>", 1, true, nullptr},
        {"white space is not text", "<root>\n  <leaf/>\n</root>", 0, true, nullptr},
        {"text in #PCDATA and mixed",
         "<root><item kind='k'>t</item><extra>t<leaf/>t</extra></root>", 0, true, nullptr},
        {"128 nested", nested(127), 0, true, nullptr},
        {"129 nested", nested(128), 0, false, "DTD element stack is full"},
    };
    for (const Case &k : cases) {
        // A new parser for each case, so that neither the tree nor the failed status of one
        // document reaches the next.
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        MOXXMLObject *root = c.parse({k.document}, kDtd, k.lenient);
        EXPECT_EQ(k.accepted, root != nullptr) << k.what << "\n" << log.all("\n");
        if (!k.accepted) {
            EXPECT_EQ(2, c.parser->context.status) << k.what;
            EXPECT_TRUE(log.contains(k.message)) << k.what << "\n" << log.all("\n");
        }
    }
}

// An undeclared element is skipped with all it contains, either because it says
// must_interpret='false' in strict mode or because the parse is lenient. The index matches:
// documents[0] runs with lenient 0, documents[1] with 1.
TEST(XmlDtd, SkippedSubtreesReachNoCallback) {
    const char *documents[] = {
        "<root><unknown must_interpret='false'><item kind='k'>t</item></unknown><leaf/></root>",
        "<root><unknown><item kind='k'>t</item></unknown><leaf/></root>"};
    for (int lenient : {0, 1}) {
        Classes c;
        ASSERT_NE(nullptr, c.parse({documents[lenient]}, kDtd, lenient)) << lenient;
        // item is declared and has a class, yet leaves no event because it sits inside the skipped
        // element. The leaf after it does, which shows that skipping stops at the end tag.
        const std::vector<std::string> expected = {"new root", "new leaf", "end leaf []",
                                                   "end root []"};
        EXPECT_EQ(expected, c.recorder.events) << lenient;
    }
    // A skipped element's own children are skipped even when declared.
    Classes strict;
    // The document accepted above in lenient mode fails in strict mode, as its unknown element
    // carries no must_interpret='false'.
    EXPECT_EQ(nullptr, strict.parse({documents[1]}, kDtd, 0));
}

TEST(XmlDtd, NoDtdNoCheck) {
    Classes c;
    EXPECT_NE(nullptr, c.parse({"<root>text<unknown bogus='1'/></root>"}));
    EXPECT_EQ(0, c.parser->validate);
}

// The document itself is harmless in each row, so the refusal stems from the DTD: attributes
// listed before their element, an element declared twice and a declaration that breaks off.
TEST(XmlDtd, DeclarationErrorsFailTheDocument) {
    struct DtdCase {
        std::string dtd;
        const char *message;
    } cases[] = {
        {"<!ATTLIST later a CDATA #IMPLIED>\n<!ELEMENT later EMPTY>", "Element not found"},
        {"<!ELEMENT root EMPTY>\n<!ELEMENT root ANY>", "Element already exists: root"},
        {"<!ELEMENT root (", "parse DTD"},
    };
    for (const DtdCase &k : cases) {
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        EXPECT_EQ(nullptr, c.parse({"<root/>"}, {k.dtd})) << k.dtd;
        EXPECT_TRUE(log.contains(k.message)) << k.dtd << "\n" << log.all("\n");
        // The specific message is followed up by a general one, because the parser reads the DTD
        // as an external entity; both must be logged.
        EXPECT_TRUE(log.contains("error in processing external entity reference")) << log.all();
    }
}

TEST(XmlDtd, LongStringsAreFedInChunks) {
    // Declarations straddle both 2,048-character boundaries of one string of
    // 5,000 characters; the first two chunks must not be final.
    std::string dtd = "<!ELEMENT root (leaf | item)*>\n";
    // Padding puts the 22 characters of the leaf declaration at offsets 2040 to 2061, across the
    // boundary at 2048.
    dtd += std::string(2040 - dtd.size(), ' ');
    dtd += "<!ELEMENT leaf EMPTY>\n";
    // Likewise the item declaration covers offsets 4090 to 4111, across the boundary at 4096. The
    // last chunk then has 5000 - 4096 = 904 characters.
    dtd += std::string(4090 - dtd.size(), ' ');
    dtd += "<!ELEMENT item EMPTY>\n";
    dtd += std::string(5000 - dtd.size(), ' ');
    ASSERT_EQ(5000u, dtd.size());
    Classes c;
    EXPECT_NE(nullptr, c.parse({"<root><leaf/><item/></root>"}, {dtd}));
    // The first tree is freed by hand before the same parser is used again, since the destructor
    // frees just the root held at the end.
    MOXXMLParser_freeDOM(c.parser, MOXXMLParser_getRoot(c.parser));
    // Refusing an undeclared tag shows that the success above came from a DTD in force, not from a
    // check that was off.
    EXPECT_EQ(nullptr, c.parse({"<root><other/></root>"}, {dtd}));
}

} // namespace

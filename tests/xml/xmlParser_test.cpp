// The parser: text limits, root classes, merging by name, anonymous names,
// merged documents, processing instructions, expansion, strings and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xml/xmlClasses.h"

namespace {

using pavo::test::LogCapture;
using pavo::xmltest::Classes;
using pavo::xmltest::Node;

// Gets from the object handed out by the parser back to the test's node around it. The cast holds
// only while the object is the first member of Node.
Node *nodeOf(MOXXMLObject *o) {
    return reinterpret_cast<Node *>(o);
}

TEST(XmlParser, LongestTextAndOneMore) {
    for (int extra : {0, 1}) {
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        // The text lies in a string of its own between the tags, so its length alone decides:
        // MOX_XML_TEXT_MAX passes, one more character fails.
        const std::string text(static_cast<size_t>(MOX_XML_TEXT_MAX + extra), 't');
        MOXXMLObject *root = c.parse({"<root>", text, "</root>"});
        if (extra == 0) {
            ASSERT_NE(nullptr, root);
            EXPECT_EQ(text, nodeOf(root)->text);
        } else {
            EXPECT_EQ(nullptr, root);
            EXPECT_TRUE(log.contains("text too long")) << log.all("\n");
        }
    }
}

TEST(XmlParser, RootWithoutClassOrNotAllowed) {
    const std::string dir = testing::TempDir();
    // The process id keeps test runs at the same time from using one file.
    const std::string file = dir + "/xml_no_class." + std::to_string(getpid()) + ".xml";
    std::ofstream(file) << "<unknown><other/></unknown>";
    // The messages for strings and for files differ in wording, so both ways in are tried with the
    // same document. <inner/> does have a class, but one that may not stand as the root.
    struct Case {
        const char *document; // null: the file
        const char *message;
    } cases[] = {
        {"<unknown><other/></unknown>",
         "error parsing XML string: there is not extension class to manage the root object"},
        {nullptr, "error parsing XML file: there is no extension class to manage the root object"},
        {"<inner/>", "Unexpected root tag"},
    };
    for (const Case &k : cases) {
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        // The file name is given with blanks before it and a tab after it. The expected message
        // only appears once the file has been opened, so the parser has to trim the name.
        MOXXMLObject *root =
            k.document != nullptr
                ? c.parse({k.document})
                : MOXXMLParser_parseFromFile(c.parser, nullptr, 0, ("  " + file + "\t").c_str(),
                                             nullptr, nullptr);
        EXPECT_EQ(nullptr, root);
        EXPECT_TRUE(log.contains(k.message)) << log.all("\n");
        // A refused root must not stay behind in the parser.
        EXPECT_EQ(nullptr, MOXXMLParser_getRoot(c.parser));
    }
    std::remove(file.c_str());
}

TEST(XmlParser, FromAFile) {
    const std::string file = testing::TempDir() + "/xml_file." + std::to_string(getpid()) + ".xml";
    std::string document = "<root>\n";
    for (int i = 0; i < 300; ++i) { // beyond one read chunk
        document += "<leaf name='l" + std::to_string(i) + "'/>\n";
    }
    std::ofstream(file) << document << "</root>\n";
    Classes c;
    MOXXMLObject *root =
        MOXXMLParser_parseFromFile(c.parser, nullptr, 0, file.c_str(), nullptr, nullptr);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(300, MOXXMLObject_getChildCount(root));
    // A parse that succeeded leaves the status at 0.
    EXPECT_EQ(0, c.parser->context.status);
    MOXXMLParser_freeDOM(c.parser, root);
    // With the file gone, the same call now has to fail at opening it.
    std::remove(file.c_str());
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr,
              MOXXMLParser_parseFromFile(c.parser, nullptr, 0, file.c_str(), nullptr, nullptr));
    EXPECT_TRUE(log.contains("FAILED TO OPEN FILE")) << log.all("\n");
}

TEST(XmlParser, MergeByName) {
    {
        Classes c;
        // The second item finds the first by its name and is merged into it: one child remains,
        // marked as existing, with the later text "2", and only one item was ever created.
        MOXXMLObject *root =
            c.parse({"<root><item name='a'>1</item><item name='a'>2</item></root>"});
        ASSERT_NE(nullptr, root);
        EXPECT_EQ(1, MOXXMLObject_getChildCount(root));
        MOXXMLObject *a = MOXXMLObject_getFirstChild(root);
        EXPECT_EQ(1, a->existing);
        EXPECT_EQ("2", nodeOf(a)->text);
        EXPECT_EQ(1, std::count(c.recorder.events.begin(), c.recorder.events.end(), "new item"));
    }
    // Merging has limits. A name cannot be shared by objects with different tags, and two leaf
    // objects of one name are refused as duplicates where two items would merge.
    struct Case {
        const char *document;
        const char *message;
    } cases[] = {
        {"<root><leaf name='a'/><item name='a'/></root>",
         "It is not supported for multiple XML objects to have the same name. Name 'a' supplied "
         "for both 'item' and 'leaf' XML tags."},
        {"<root><leaf name='a'/><leaf name='a'/></root>",
         "XML object could not be added to the DOM"},
    };
    for (const Case &k : cases) {
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        EXPECT_EQ(nullptr, c.parse({k.document}));
        EXPECT_TRUE(log.contains(k.message)) << log.all("\n");
    }
}

TEST(XmlParser, AnonymousCountersGrowAcrossParses) {
    Classes c;
    char prefix[64];
    for (int parse = 0; parse < 2; ++parse) {
        MOXXMLObject *root = c.parse({"<root><leaf/><leaf/></root>"});
        ASSERT_NE(nullptr, root);
        EXPECT_EQ(2, MOXXMLObject_getChildCount(root));
        // The counter belongs to the parser and is not reset. Each parse uses three numbers, for
        // the root and two leaves, so the first leaf has 2 in the first parse and 3 * 1 + 2 = 5 in
        // the second.
        std::snprintf(prefix, sizeof prefix, "_mox_anonymous_%p_%d_", static_cast<void *>(c.parser),
                      3 * parse + 2);
        MOXXMLObject *first = MOXXMLObject_getFirstChild(root);
        // Only the beginning is compared, since the rest of the name is not known in advance.
        EXPECT_EQ(0, std::string(MOXXMLObject_getName(first)).rfind(prefix, 0))
            << MOXXMLObject_getName(first);
        MOXXMLParser_freeDOM(c.parser, root);
    }
}

TEST(XmlParser, SecondDocumentMergesIntoTheFirstRoot) {
    Classes c;
    MOXXMLObject *root = c.parse({"<root name='r'><leaf name='a'/></root>"});
    ASSERT_NE(nullptr, root);
    // Drops the events of the first parse, so the list below shows only what the second one
    // caused.
    c.recorder.events.clear();
    // The existing root is passed in and has to come back as the same object. No event for root is
    // expected: the second document's root tag neither creates nor ends an object.
    EXPECT_EQ(root, c.parse({"<root><leaf name='b'/></root>"}, {}, 0, root));
    EXPECT_EQ(2, MOXXMLObject_getChildCount(root));
    const std::vector<std::string> expected = {"new leaf", "end leaf []"};
    EXPECT_EQ(expected, c.recorder.events);
    // A failed merge keeps the given root and what it held.
    EXPECT_EQ(nullptr, c.parse({"<root><leaf name='a'/></root>"}, {}, 0, root));
    EXPECT_EQ(root, MOXXMLParser_getRoot(c.parser));
    EXPECT_EQ(2, MOXXMLObject_getChildCount(root));
}

TEST(XmlParser, LineNumberInstruction) {
    Classes c;
    MOXXMLObject *root = c.parse({"<root>\n\n\n\n\n\n<?mox-linenumber 100?>\n<leaf name='a'/>\n"
                                  "<?mox-linenumber END-OF-XML-FRAGMENT?>\n<leaf name='b'/>\n"
                                  "</root>"});
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(100, nodeOf(MOXXMLObject_lookUpChild(root, "a"))->line);
    EXPECT_EQ(10, nodeOf(MOXXMLObject_lookUpChild(root, "b"))->line);
}

TEST(XmlParser, BaseFormatInstruction) {
    Classes c;
    ASSERT_NE(nullptr, c.parse({"<?mox-baseformat hex?><root/>"}));
    EXPECT_EQ(1, c.parser->context.baseFormat);
    MOXXMLParser_freeDOM(c.parser, MOXXMLParser_getRoot(c.parser));
    // Neither the instruction's name nor its value depends on case: "Dec" is taken like DEC and
    // stored as 2, as hex was stored as 1.
    ASSERT_NE(nullptr, c.parse({"<?MOX-BASEFORMAT Dec?><root/>"}));
    EXPECT_EQ(2, c.parser->context.baseFormat);
    MOXXMLParser_freeDOM(c.parser, MOXXMLParser_getRoot(c.parser));
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr, c.parse({"<root><?mox-baseformat oct?></root>"}));
    // The 2 of the parse before must not remain after the refused value.
    EXPECT_EQ(0, c.parser->context.baseFormat);
    EXPECT_TRUE(log.contains("Invalid value=oct for <?mox-baseformat?>. The only valid values "
                             "are: HEX or DEC"))
        << log.all("\n");
}

TEST(XmlParser, TextIsTrimmedAndExpanded) {
    // The expected text is built from HOME, so the test needs that variable to be set.
    const char *home = std::getenv("HOME");
    ASSERT_NE(nullptr, home);
    Classes c;
    MOXXMLObject *root = c.parse({"<root>  $(HOME)/x  </root>"});
    // The blanks around the text are dropped and the reference is replaced, with "/x" kept
    // directly behind the value.
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(std::string(home) + "/x", nodeOf(root)->text);
}

TEST(XmlParser, StringsAreOneDocument) {
    Classes c;
    // The first break falls inside the tag name leaf, so the strings have to be fed as one stream
    // and not parsed one by one.
    MOXXMLObject *root = c.parse({"<root><le", "af name='a'/>\n", "<leaf name='b'/>", "</root>"});
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(2, MOXXMLObject_getChildCount(root));
    MOXXMLParser_freeDOM(c.parser, root);
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr, c.parse({"<root>\n\n", "<leaf>\n<\n", "</leaf>", "</root>"}));
    EXPECT_TRUE(log.contains("Parse error at line 4: not well-formed (invalid token)"))
        << log.all("\n");
    // The open objects of the failed parse are freed (ASan tells).
    EXPECT_EQ(nullptr, MOXXMLParser_getRoot(c.parser));
}

TEST(XmlParser, UserVariablesAndAttributes) {
    Classes c;
    ASSERT_EQ(1, MOXXMLParser_addUserEnvironmentVariable(c.parser, "PAVO_XML_NAME", "first"));
    // Registering a name again succeeds, and the later value "n" replaces "first" in the
    // expansion.
    ASSERT_EQ(1, MOXXMLParser_addUserEnvironmentVariable(c.parser, "PAVO_XML_NAME", "n"));
    // The variable is used once in an attribute and once in text, as the two are expanded at
    // different points of the parse.
    MOXXMLObject *root =
        c.parse({"<root version='1.2'><leaf name='$(PAVO_XML_NAME)'/>$(PAVO_XML_NAME)</root>"});
    ASSERT_NE(nullptr, root);
    EXPECT_NE(nullptr, MOXXMLObject_lookUpChild(root, "n"));
    EXPECT_EQ("n", nodeOf(root)->text);
    // The version is taken from the root tag's attribute and can be read from the parser
    // afterwards.
    EXPECT_STREQ("1.2", MOXXMLParser_getLastXmlVersion(c.parser));
}

TEST(XmlParser, ClassRegistration) {
    Classes c;
    LogCapture log(MOXXMLLog_setBitmaps);
    MOXXMLExtensionClass *second =
        MOXXMLExtensionClass_new("root", nullptr, 0, 1, nullptr, nullptr, pavo::xmltest::newNode,
                                 pavo::xmltest::deleteNode, nullptr);
    // A second class for the same tag is reported in the log, yet the call returns 1 and the first
    // class stays in place.
    EXPECT_EQ(1, MOXXMLParser_registerExtensionClass(c.parser, second));
    EXPECT_TRUE(log.contains("Extension class 'root' already exists")) << log.all("\n");
    EXPECT_EQ(c.classes[0], MOXXMLParser_findExtensionClass(c.parser, "root"));
    // Unregistering hands back the class that was registered, after which its tag is unknown to
    // the parser.
    EXPECT_EQ(c.classes[2], MOXXMLParser_unregisterExtensionClass(c.parser, "leaf"));
    EXPECT_EQ(nullptr, MOXXMLParser_findExtensionClass(c.parser, "leaf"));
    // The parser did not take this class over, so the test has to delete it.
    MOXXMLExtensionClass_delete(second);
}

TEST(XmlParser, ClasslessTagsGoToTheInnermostObject) {
    Classes c;
    MOXXMLObject *root = c.parse({"<root><plain a='1'>v</plain></root>"});
    ASSERT_NE(nullptr, root);
    // <plain> has no class, so no object is made for it. Its start and end are reported to the
    // enclosing root, and its text "v" comes with its own end event, which leaves the root's text
    // empty.
    const std::vector<std::string> expected = {"new root", "start plain", "end plain [v]",
                                               "end root []"};
    EXPECT_EQ(expected, c.recorder.events);
}

} // namespace

// Hostile documents: external entities, a document choosing its own DTD,
// special files as DOCTYPE, entity amplification and extreme depths.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xml/xmlClasses.h"

namespace {

using pavo::test::LogCapture;
using pavo::xmltest::Classes;

// Expat's own text for a failed external entity, expected for entities in the document and in the
// caller's DTD alike.
const char *kEntityRefused = "error in processing external entity reference";

// A temporary directory with two DTDs and a fragment. The permissive DTD allows <unknown/> inside
// root, the strict one allows nothing there, so a verdict shows which of them was applied.
struct Files {
    Files() {
        // mkdtemp writes the final name into its argument, which therefore has to be a writable
        // array.
        char pattern[] = "/tmp/pavo_xml_XXXXXX";
        dir = mkdtemp(pattern);
        write("permissive.dtd", "<!ELEMENT root (unknown)*>\n<!ELEMENT unknown EMPTY>\n");
        write("strict.dtd", "<!ELEMENT root EMPTY>\n");
        write("frag.xml", "<root/>");
    }
    ~Files() {
        // rmdir only removes an empty directory, so the files go first. Whatever a test creates
        // here by other means must be added to made.
        for (const std::string &f : made) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir + "/" + name;
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before a parser opens the file.
        std::ofstream(path) << text;
        made.push_back(path);
        return path;
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
    std::vector<std::string> made;
};

TEST(XmlHostile, ExternalEntitiesAreRefused) {
    Files f;
    // The first document pulls in a parameter entity within its DTD, the second a general entity
    // within its content.
    const std::string documents[] = {
        "<!DOCTYPE root [<!ENTITY % inc SYSTEM '" + f.path("permissive.dtd") +
            "'> %inc;]><root><unknown/></root>",
        "<!DOCTYPE root [<!ENTITY frag SYSTEM '" + f.path("frag.xml") + "'>]><root>&frag;</root>",
    };
    for (const std::string &d : documents) {
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        EXPECT_EQ(nullptr, c.parse({d})) << d;
        EXPECT_TRUE(log.contains(kEntityRefused)) << d << "\n" << log.all("\n");
    }
    // Nor may the caller's DTD name one.
    Classes c;
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr, c.parse({"<root/>"}, {"<!ENTITY % x SYSTEM '" + f.path("permissive.dtd") +
                                             "'> %x; <!ELEMENT root EMPTY>"}));
    EXPECT_TRUE(log.contains(kEntityRefused)) << log.all("\n");
}

TEST(XmlHostile, TheCallersDtdHoldsOverTheDoctype) {
    Files f;
    // The file named here would allow <unknown/>, so a refusal can only come from the caller's
    // DTD.
    const std::string document =
        "<!DOCTYPE root SYSTEM '" + f.path("permissive.dtd") + "'><root><unknown/></root>";
    Classes c;
    {
        LogCapture log(MOXXMLLog_setBitmaps);
        EXPECT_EQ(nullptr, c.parse({document}, {"<!ELEMENT root EMPTY>"}));
        EXPECT_TRUE(log.contains("Unexpected tag 'unknown'")) << log.all("\n");
    }
    // Without a DTD of the caller's, the DOCTYPE's file is read.
    EXPECT_NE(nullptr, c.parse({document}));
    // The tree is released before the same parser reads the next document.
    MOXXMLParser_freeDOM(c.parser, MOXXMLParser_getRoot(c.parser));
    // The strict file has to cause a refusal; otherwise the success above could also mean that the
    // file was never read.
    EXPECT_EQ(nullptr, c.parse({"<!DOCTYPE root SYSTEM '" + f.path("strict.dtd") +
                                "'><root><unknown/></root>"}));
}

TEST(XmlHostile, SpecialFilesAsDoctypeFailAtOnce) {
    Files f;
    const std::string fifo = f.path("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    // /dev/zero never reaches an end, and a directory cannot be read as a file. A parser that
    // simply opened and read them could hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Not made through write(), so it is listed by hand for the cleanup.
    f.made.push_back(fifo);
    for (const std::string &target : {fifo, std::string("/dev/zero"), f.dir}) {
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        EXPECT_EQ(nullptr, c.parse({"<!DOCTYPE root SYSTEM '" + target + "'><root/>"})) << target;
        EXPECT_TRUE(log.contains(target)) << log.all("\n");
    }
}

TEST(XmlHostile, BillionLaughsFails) {
    std::string dtd = "<!DOCTYPE root [<!ENTITY l0 'lol'>";
    // Each entity holds ten references to the one before. With 'lol' at the bottom, l9 stands for
    // 10^9 copies, or 3,000,000,000 characters, out of a very short document.
    for (int i = 1; i < 10; ++i) {
        const std::string prev = "&l" + std::to_string(i - 1) + ";";
        std::string value;
        for (int k = 0; k < 10; ++k) {
            value += prev;
        }
        dtd += "<!ENTITY l" + std::to_string(i) + " '" + value + "'>";
    }
    Classes c;
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr, c.parse({dtd + "]><root>&l9;</root>"}));
    EXPECT_TRUE(log.contains("amplification")) << log.all("\n");
}

TEST(XmlHostile, DeepNestingIsRefused) {
    std::string open;
    std::string close;
    for (int i = 0; i < 100000; ++i) {
        open += "<root>";
        close += "</root>";
    }
    Classes c;
    LogCapture log(MOXXMLLog_setBitmaps);
    // Both strings form one well-formed document, so the depth of 100000 is the only reason to
    // refuse it.
    EXPECT_EQ(nullptr, c.parse({open, close}));
    EXPECT_TRUE(log.contains("element nesting too deep")) << log.all("\n");
    EXPECT_EQ(nullptr, MOXXMLParser_getRoot(c.parser));
}

TEST(XmlHostile, DeepContentModelIsSearchedWithoutRecursion) {
    constexpr int kDepth = 200000;
    // Builds "((...(other | leaf)...))*" with 200000 groups around the two names. A search that
    // called itself once per group could use up the stack.
    std::string model(kDepth, '(');
    model += "other | leaf";
    for (int i = 0; i < kDepth; ++i) {
        model += ")";
    }
    const std::vector<std::string> dtd = {"<!ELEMENT root " + model + "*>\n",
                                          "<!ELEMENT leaf EMPTY>\n<!ELEMENT item EMPTY>\n"};
    Classes c;
    EXPECT_NE(nullptr, c.parse({"<root><leaf/></root>"}, dtd));
    MOXXMLParser_freeDOM(c.parser, MOXXMLParser_getRoot(c.parser));
    // The item element is declared but absent from the model, so the search has to go through all
    // groups before it can refuse.
    EXPECT_EQ(nullptr, c.parse({"<root><item/></root>"}, dtd));
}

TEST(XmlHostile, InstructionsInsideTheDtdReachNoDocumentHandler) {
    Classes c;
    // "oct" is no valid base format: had it reached the document's handler, the parse would have
    // failed.
    MOXXMLObject *root =
        c.parse({"<root/>"}, {"<?mox-linenumber 5?><?mox-baseformat oct?><!ELEMENT root EMPTY>"});
    EXPECT_NE(nullptr, root);
    // A handler run with the DTD reader's record as the parser's would have
    // written over the parser's fields.
    EXPECT_EQ(0, c.parser->context.error);
    EXPECT_EQ(0, c.parser->context.baseFormat);
    EXPECT_EQ(nullptr, c.parser->context.userParam);
    EXPECT_EQ(0, c.parser->context.contextLine);
}

} // namespace

// The parser against xmllint: the same documents are well-formed, and where
// both check the same thing against a DTD, the same verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xml/xmlClasses.h"

namespace {

using pavo::test::LogCapture;
using pavo::xmltest::Classes;
namespace fs = std::filesystem;

// The directory comes from a macro that the build has to define as a string.
const std::string kData = PAVO_TEST_DATA_DIR;

bool haveXmllint() {
    // The shell returns nonzero when it cannot find the command, so no separate search of the path
    // is needed.
    return std::system("xmllint --version >/dev/null 2>&1") == 0;
}

// xmllint's exit code for the arguments; 0 accepts.
int xmllint(const std::string &arguments) {
    // --nonet keeps xmllint from fetching anything over the network, and --noout stops it from
    // printing the document. Only the exit code matters, so both output streams are discarded.
    const std::string command = "xmllint --noout --nonet " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // system() returns a wait status that has to be unpacked first. An end without an exit code
    // gives -1, which the tests count as a rejection because it is not 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes a path for the shell command. The path must contain no single quote, which would end the
// quoting early.
std::string quoted(const std::string &path) {
    return "'" + path + "'";
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks the pattern of lead and continuation bytes only; it does not decode the characters.
bool isUtf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow: 0xC3 >> 5 is 6, so one; 0xE2 >> 4 is 14, so
        // two; 0xF0 >> 3 is 30, so three. A continuation byte such as 0x80 matches none of these
        // and gives -1.
        const int extra = c < 0x80         ? 0
                          : (c >> 5) == 6  ? 1
                          : (c >> 4) == 14 ? 2
                          : (c >> 3) == 30 ? 3
                                           : -1;
        // Refuses a sequence cut off by the end of the text: a lone 0xC3 has i + 1 = 1, which is
        // not below the size 1. For a plain ASCII byte the bound is raised by one, so it never
        // fails here.
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) >> 6) != 2) {
                return false;
            }
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// True when expat rejected the document (not a later refusal of ours).
bool syntaxRejected(const std::string &document) {
    Classes c;
    LogCapture log(MOXXMLLog_setBitmaps);
    // The result is ignored, because a well-formed document can still be refused, for instance for
    // its root tag. Only the logged message tells the two apart.
    c.parse({document});
    for (const std::string &line : log.lines()) {
        // rfind with position 0 tests whether the line begins with this text.
        if (line.rfind("feedStrings:Parse error at line", 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(XmlOracle, WellFormednessMatchesXmllint) {
    if (!haveXmllint()) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    }
    int compared = 0;
    for (const std::string &dir :
         {kData + "/xml/corpus", kData + "/../../fuzz/corpus/xml_parser"}) {
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string document = readFile(entry.path());
            // The fuzz corpus may hold any bytes; the comparison is kept to UTF-8 text without NUL
            // bytes.
            if (!isUtf8(document) || document.find('\0') != std::string::npos) {
                continue;
            }
            const bool theirs = xmllint(quoted(entry.path().string())) != 0;
            EXPECT_EQ(theirs, syntaxRejected(document)) << entry.path();
            ++compared;
        }
    }
    // Keeps the test from passing on an empty or almost wholly skipped corpus.
    EXPECT_GT(compared, 10);
}

const char *kDtd = "<!ELEMENT root (item | inner)*>\n"
                   "<!ATTLIST root name CDATA #IMPLIED>\n"
                   "<!ELEMENT item (#PCDATA)>\n"
                   "<!ATTLIST item kind CDATA #REQUIRED>\n"
                   "<!ELEMENT inner (leaf, item?)>\n"
                   "<!ELEMENT leaf EMPTY>\n";

TEST(XmlOracle, DtdVerdictsMatchXmllint) {
    if (!haveXmllint()) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    }
    // In the "order" case inner holds item before leaf. Both names occur in its model (leaf,
    // item?), so the parser accepts the document, while xmllint also demands the sequence and
    // rejects it.
    struct Case {
        const char *what;
        const char *document;
        bool expectedDifference; // xmllint checks order and counts, this parser does not
    } cases[] = {
        {"valid", "<root name='r'><item kind='k'>t</item><inner><leaf/></inner></root>", false},
        {"undeclared element", "<root><unknown/></root>", false},
        {"undeclared attribute", "<root bogus='1'/>", false},
        {"missing required attribute", "<root><item>t</item></root>", false},
        {"text in element content", "<root>text</root>", false},
        {"child outside the model", "<root><leaf/></root>", false},
        {"child outside a nested model", "<root><inner><root/></inner></root>", false},
        {"order", "<root><inner><item kind='k'/><leaf/></inner></root>", true},
        {"count", "<root><inner><leaf/><leaf/></inner></root>", true},
        {"missing child", "<root><inner/></root>", true},
    };
    char pattern[] = "/tmp/pavo_xml_oracle_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string dtdPath = dir + "/check.dtd";
    std::ofstream(dtdPath) << kDtd;
    for (const Case &k : cases) {
        const std::string docPath = dir + "/doc.xml";
        std::ofstream(docPath) << k.document;
        // --dtdvalid checks against the given file, so the document needs no DOCTYPE and both
        // sides get the same DTD text.
        const bool theirs = xmllint("--dtdvalid " + quoted(dtdPath) + " " + quoted(docPath)) == 0;
        Classes c;
        LogCapture log(MOXXMLLog_setBitmaps);
        const bool ours = c.parse({k.document}, {kDtd}) != nullptr;
        // A known difference is pinned from both sides, so the test also fails if the parser
        // starts to check order or counts.
        if (k.expectedDifference) {
            EXPECT_FALSE(theirs) << k.what;
            EXPECT_TRUE(ours) << k.what;
        } else {
            EXPECT_EQ(theirs, ours) << k.what << "\n" << log.all("\n");
        }
        std::remove(docPath.c_str());
    }
    std::remove(dtdPath.c_str());
    // Removes only an empty directory, so both files have to be gone by now.
    fs::remove(dir);
}

} // namespace

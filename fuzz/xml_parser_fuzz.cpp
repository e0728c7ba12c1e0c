// Documents through the XML parser: split into one to three strings, with no
// DTD or a small fixed one, strict or lenient, through the test classes with
// user variables; an accepted tree is walked, looked up and freed. The
// options come from the input's length and last byte, so that the seeds are
// plain documents.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "xml/xmlClasses.h"

namespace {

const std::vector<std::string> kDtd = {
    "<!ELEMENT root (item | leaf | inner | root)*>\n<!ATTLIST root name CDATA #IMPLIED\n"
    " version CDATA #IMPLIED>\n<!ELEMENT item (#PCDATA | leaf)*>\n",
    "<!ATTLIST item name CDATA #IMPLIED kind CDATA #REQUIRED>\n<!ELEMENT leaf EMPTY>\n"
    "<!ATTLIST leaf name CDATA #IMPLIED base_name CDATA #IMPLIED>\n"
    "<!ELEMENT inner (leaf, (item | inner)?)>\n"};

void walk(MOXXMLObject *root) {
    MOXXMLObject *o = root;
    while (o != nullptr) {
        (void)MOXXMLObject_lookUp(o, MOXXMLObject_getFullyQualifiedName(o));
        (void)MOXXMLObject_lookUp(o, MOXXMLObject_getName(o));
        (void)MOXXMLObject_lookUpRef(root, MOXXMLObject_getName(o), 0);
        (void)MOXXMLObject_getPrevSiblingWithTag(o, "leaf");
        (void)MOXXMLObject_getNextSiblingWithTag(o, "item");
        (void)MOXXMLObject_getFirstChildWithTag(o, "inner");
        if (MOXXMLObject_getFirstChild(o) != nullptr) {
            o = MOXXMLObject_getFirstChild(o);
            continue;
        }
        while (o != nullptr && o != root && MOXXMLObject_getNextSibling(o) == nullptr) {
            o = MOXXMLObject_getParent(o);
        }
        o = o == nullptr || o == root ? nullptr : MOXXMLObject_getNextSibling(o);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int quiet = [] {
        MOXXMLLog_setBitmaps(0xFFFFFFFFu, 0);
        return 0;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const std::string document(reinterpret_cast<const char *>(data), size);
    const unsigned options = data[size - 1] ^ static_cast<unsigned>(size);
    const size_t parts = 1 + options % 3;
    std::vector<std::string> strings;
    for (size_t i = 0; i < parts; ++i) {
        strings.push_back(
            document.substr(i * size / parts, (i + 1) * size / parts - i * size / parts));
    }
    pavo::xmltest::Classes c;
    MOXXMLParser_addUserEnvironmentVariable(c.parser, "PAVO_FUZZ_A", "a");
    MOXXMLParser_addUserEnvironmentVariable(c.parser, "PAVO_FUZZ_B", "$(PAVO_FUZZ_A)::b");
    const bool withDtd = (options >> 2) & 1;
    const int lenient = (options >> 3) & 1;
    MOXXMLObject *root = c.parse(strings, withDtd ? kDtd : std::vector<std::string>{}, lenient);
    if (root != nullptr) {
        walk(root);
    }
    return 0;
}

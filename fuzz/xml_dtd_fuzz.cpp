// DTD strings through the DTD reader, then a fixed document checked against
// what was read. The input is one DTD, split in two strings at its middle.
#include <cstddef>
#include <cstdint>
#include <expat.h>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "xml/xmlClasses.h"
#include "xml/xml_dtd.h"

namespace {

const char *kDocument = "<root name='r'><item kind='k'>t<leaf/></item><inner><leaf/></inner>"
                        "<leaf name='x' must_interpret='false'><deep/></leaf></root>";

// The reader alone, over a document parser of its own.
void readDirectly(const char **strings, int count) {
    MOXXMLDtdParser dtd{};
    if (!MOXXMLDtdParser_initialize(&dtd)) {
        return;
    }
    XML_Parser document = XML_ParserCreate(nullptr);
    if (document != nullptr &&
        XML_SetParamEntityParsing(document, XML_PARAM_ENTITY_PARSING_ALWAYS)) {
        if (MOXXMLDtdParser_parse(&dtd, document, nullptr, count, strings, nullptr)) {
            for (const char *name : {"root", "item", "inner", "leaf"}) {
                MOXXMLDtdElement *e = MOXXMLDtdParser_getElement(&dtd, name);
                if (e != nullptr) {
                    (void)MOXXMLDtdElement_findDescendant(e, "leaf");
                    (void)MOXXMLDtdElement_getAttribute(nullptr, e, "name");
                }
            }
        }
    }
    // The elements' models belong to the reader's own parser, freed last.
    MOXXMLDtdParser_finalize(&dtd);
    if (document != nullptr) {
        XML_ParserFree(document);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int quiet = [] {
        MOXXMLLog_setBitmaps(0xFFFFFFFFu, 0);
        return 0;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> dtd = {input.substr(0, size / 2), input.substr(size / 2)};
    const char *strings[] = {dtd[0].c_str(), dtd[1].c_str()};
    readDirectly(strings, 2);
    for (int lenient : {0, 1}) {
        pavo::xmltest::Classes c;
        c.parse({kDocument}, dtd, lenient);
    }
    return 0;
}

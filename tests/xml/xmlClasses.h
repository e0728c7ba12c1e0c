// Small extension classes for the XML parser's tests and fuzz targets: a
// node that records the callbacks it receives, with tags "root", "item"
// (merged by name), "leaf" and "inner" (not allowed as the top element).
#ifndef tests_xml_xmlClasses_h
#define tests_xml_xmlClasses_h
#include <string>
#include <vector>

#include "xml/xml_extensionClass.h"
#include "xml/xml_object.h"
#include "xml/xml_parser.h"

namespace pavo::xmltest {

// One Recorder serves the four classes of a Classes object, so events holds their callbacks in a
// single sequence.
struct Recorder {
    std::vector<std::string> events;
};

// object must stay the first member: onEnd and deleteNode cast the MOXXMLObject pointer they get
// back to the Node around it.
struct Node {
    MOXXMLObject object;
    std::string text;
    int line = 0; // the context's line at creation
};

// The user data is the Recorder whose address Classes::add gave to the class.
inline Recorder *recorderOf(MOXXMLExtensionClass *cls) {
    return static_cast<Recorder *>(MOXXMLExtensionClass_getUserData(cls));
}

// Creates the Node but returns the object inside it; deleteNode later turns that pointer back.
// When initialization fails, the Node is freed, no event is recorded and the null result reports
// the failure.
inline MOXXMLObject *newNode(MOXXMLExtensionClass *cls, MOXXMLObject *parent,
                             const char **attributes, MOXXMLContext *context) {
    auto *node = new Node{};
    const char *name = MOXXMLHelper_getAttribute(attributes, "name");
    const char *base = MOXXMLHelper_getAttribute(attributes, "base_name");
    if (!MOXXMLObject_initialize(&node->object, cls, parent, name, base)) {
        delete node;
        return nullptr;
    }
    node->line = MOXXMLContext_getCurrentLineNumber(context);
    recorderOf(cls)->events.push_back(std::string("new ") + cls->tagName);
    return &node->object;
}

// The object lives inside the Node, so it is finalized before the memory goes.
inline void deleteNode(MOXXMLObject *object) {
    MOXXMLObject_finalize(object);
    delete reinterpret_cast<Node *>(object);
}

// The event lists in xmlDtd_test.cpp have no "start" entry for an element that newNode created;
// such an element begins with "new".
inline void onStart(MOXXMLObject *object, const char *tag, const char **, MOXXMLContext *) {
    recorderOf(object->extensionClass)->events.push_back(std::string("start ") + tag);
}

inline void onEnd(MOXXMLObject *object, const char *tag, const char *text, MOXXMLContext *) {
    recorderOf(object->extensionClass)
        ->events.push_back(std::string("end ") + tag + " [" + text + "]");
    // The tag can differ from the object's own, so the event is recorded for each call but the
    // text is kept only for the object's own element.
    if (std::string(tag) == MOXXMLObject_getTagName(object)) {
        reinterpret_cast<Node *>(object)->text = text;
    }
}

// A parser with the four classes registered.
struct Classes {
    Classes() : parser(MOXXMLParser_new()) {
        add("root", 0, 1);
        add("item", 1, 1);
        add("leaf", 0, 1);
        add("inner", 0, 0);
    }
    // The order matters: nodes point to their extension class and the parser has the classes
    // registered, so the tree goes first, then the parser, then the classes.
    ~Classes() {
        if (MOXXMLParser_getRoot(parser) != nullptr) {
            MOXXMLParser_freeDOM(parser, MOXXMLParser_getRoot(parser));
        }
        MOXXMLParser_delete(parser);
        for (MOXXMLExtensionClass *c : classes) {
            MOXXMLExtensionClass_delete(c);
        }
    }
    // A copy would free the same parser and classes twice, and its classes would still record into
    // the first object's recorder.
    Classes(const Classes &) = delete;
    Classes &operator=(const Classes &) = delete;

    void add(const char *tag, int merge, int asRoot) {
        MOXXMLExtensionClass *c = MOXXMLExtensionClass_new(tag, &recorder, merge, asRoot, onStart,
                                                           onEnd, newNode, deleteNode, nullptr);
        classes.push_back(c);
        MOXXMLParser_registerExtensionClass(parser, c);
    }

    // The pointer arrays borrow the characters of the argument strings, which outlive the call. An
    // empty dtd is passed as null with count 0, and the document is then not validated. The
    // destructor frees the root that the parser still holds.
    MOXXMLObject *parse(const std::vector<std::string> &strings,
                        const std::vector<std::string> &dtd = {}, int lenient = 0,
                        MOXXMLObject *root = nullptr) {
        std::vector<const char *> s;
        for (const auto &x : strings) {
            s.push_back(x.c_str());
        }
        std::vector<const char *> d;
        for (const auto &x : dtd) {
            d.push_back(x.c_str());
        }
        return MOXXMLParser_parseFromString_ex(parser, d.empty() ? nullptr : d.data(),
                                               static_cast<int>(d.size()), lenient, s.data(),
                                               static_cast<int>(s.size()), root, nullptr);
    }

    Recorder recorder;
    MOXXMLParser *parser;
    std::vector<MOXXMLExtensionClass *> classes;
};

} // namespace pavo::xmltest

#endif

// TypeCode printing as IDL or XML through one save context per call.
#include "xcdr/xcdr_typeCodePrint.h"

#include <stdarg.h>
#include <string.h>

#include "log/log_common.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeQuery.h"
#include "xml/xml_saveContext.h"

// Turns a type description into text, choosing at each step between an IDL form and an XML form.
// The exported entry point sets up one Printer on the stack, picks a printing method by kind, and
// at the end compares the length counted in the context with the caller's buffer. Struct, union,
// enum and alias printers share one pattern: open the enclosing modules, write the header, write
// the members, close the modules in reverse. Nested named types are written by name only, so the
// printing does not descend into them. Output order matters, because XML attributes must be
// written before their tag is closed, while IDL annotations come before the declaration they
// belong to.
#define TCPrintLog(message, ...)                                                                   \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,                  \
                      MOX_LOG_BIT_EXCEPTION, 0x0002, MODULE_CDR, &message, ##__VA_ARGS__)
// Passes the text as the argument of a fixed "%s", so a percent sign in it is not read as a format
// directive. Like the macro above, it takes the address of message, which therefore has to be a
// named message object and not a literal.
#define TCPrintLogTemplate(message, text)                                                          \
    MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,       \
                                 MOX_LOG_BIT_EXCEPTION, 0x0002, MODULE_CDR, &message, "%s", text)

namespace {

// One row pairs a kind with its two spellings, for example "unsigned short" in IDL and "uint16" in
// XML.
struct KindName {
    MOXCdrTCKind kind;
    const char *idl;
    const char *xml;
};

// Searched from top to bottom by kind, so the order of rows is free. Named types, arrays and
// sparse types have no row; memberType handles them before it would look here.
constexpr KindName kKindNames[] = {
    {MOX_CDR_TK_NULL, "null", "null"},
    {MOX_CDR_TK_SHORT, "short", "int16"},
    {MOX_CDR_TK_LONG, "long", "int32"},
    {MOX_CDR_TK_USHORT, "unsigned short", "uint16"},
    {MOX_CDR_TK_ULONG, "unsigned long", "uint32"},
    {MOX_CDR_TK_FLOAT, "float", "float32"},
    {MOX_CDR_TK_DOUBLE, "double", "float64"},
    {MOX_CDR_TK_BOOLEAN, "boolean", "boolean"},
    {MOX_CDR_TK_CHAR, "char", "char8"},
    {MOX_CDR_TK_OCTET, "octet", "byte"},
    {MOX_CDR_TK_LONGLONG, "long long", "int64"},
    {MOX_CDR_TK_ULONGLONG, "unsigned long long", "uint64"},
    {MOX_CDR_TK_LONGDOUBLE, "long double", "float128"},
    {MOX_CDR_TK_WCHAR, "wchar", "char16"},
    {MOX_CDR_TK_STRING, "string", "string"},
    {MOX_CDR_TK_WSTRING, "wstring", "wstring"},
    {MOX_CDR_TK_SEQUENCE, "sequence", "sequence"},
};
// The array takes its size from its rows, so this count must be changed together with them; a row
// dropped by accident stops the build.
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == 17);

// Indexed directly by the visibility value, so callers check for 0 or 1 first and use an empty
// word for other values.
constexpr const char *kVisibilityNames[] = {"private", "public"};
// Indexed by the type modifier 0 to 4. Entry 0 is empty, and callers then leave out the separating
// space as well. A new entry also needs the bound 4 raised in both places in valueStruct.
constexpr const char *kModifierNames[] = {"", "custom", "abstract", "truncatable", "mutable"};

// Maps one character to the text that replaces it; characters without an entry are copied as they
// are.
struct Escape {
    char c;
    const char *text;
};
// Covers the double quote, because escapedString puts IDL text between double quotes, and the
// backslash, because it starts each escape.
constexpr Escape kIdlEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                  {'\r', "\\r"}, {'\t', "\\t"},  {'\v', "\\v"},
                                  {'\b', "\\b"}, {'\f', "\\f"},  {'\a', "\\a"}};
// Newline, carriage return and tab become character references because the text lands in an
// attribute value, where an XML parser would turn the raw characters into spaces.
constexpr Escape kXmlEscapes[] = {{'&', "&amp;"},  {'<', "&lt;"},    {'>', "&gt;"},
                                  {'"', "&quot;"}, {'\'', "&apos;"}, {'\n', "&#10;"},
                                  {'\r', "&#13;"}, {'\t', "&#9;"}};

// Needed because xml() is false for any unknown value, which would otherwise be printed as IDL.
// Methods that start output check this first and fail, so an unknown format produces no text.
bool validFormat(int32_t f) {
    return f == MOX_CDR_TYPECODE_PRINT_IDL || f == MOX_CDR_TYPECODE_PRINT_XML;
}

// Accepts null and reports it through ok as a failure, so callers can hand over the result of a
// getter without testing it first. The returned kind means something only when ok is true.
MOXCdrTCKind kindOf(const MOXCdrTypeCode *tc, bool *ok) {
    MOXCdrTCKind kind = 0;
    *ok = tc != nullptr && MOXCdrTypeCode_get_kindFunc(tc, &kind) != 0;
    return kind;
}

// Holds the state of one print call. The methods return false to stop their caller, and text
// already written stays in the context, so a false result means the output is incomplete.
struct Printer {
    MOXXMLSaveContext ctx;
    // Indent requested by the caller; every depth given to indent() is relative to it.
    int32_t base;
    int32_t fmt;
    bool xml() const { return fmt == MOX_CDR_TYPECODE_PRINT_XML; }

    // The attribute lets the compiler check arguments against the format. The numbers are 2 and 3
    // because the implicit this pointer counts as argument 1.
    __attribute__((format(printf, 2, 3))) bool put(const char *format, ...) {
        va_list args;
        va_start(args, format);
        MOXXMLSaveContext_freeform_v(&ctx, format, args);
        va_end(args);
        // The write itself returns nothing that is used here, so the error flag in the context is
        // the way to learn of a failure. Callers chain puts with && and stop at the first one that
        // fails.
        if (ctx.error) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Error encountered whilst writing");
            return false;
        }
        return true;
    }
    bool indent(int32_t n) {
        // Depth is set afresh from base on each call and not stepped up and down, so an early
        // return elsewhere cannot leave a wrong depth for the next line.
        ctx.depth = base + n;
        MOXXMLSaveContext_indent(&ctx);
        if (ctx.error) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to print indent");
            return false;
        }
        return true;
    }

    // Opens the modules of a scoped name; d and the unqualified name out.
    bool modulesOpen(const char *name, int32_t *d, const char **local) {
        if (!validFormat(fmt))
            return false;
        // s marks where the current name segment starts. For "A::B::C" the first match is at 1 and
        // opens A, the second at 4 and opens B; s ends at 6, so d is 2 and local points at "C".
        size_t s = 0;
        *d = 0;
        for (size_t i = 0; name[i] != '\0'; ++i) {
            // Reading name[i + 1] stays within the string, since name[i] is not the terminator at
            // this point and the next byte is at worst the terminator.
            if (name[i] == ':' && name[i + 1] == ':') {
                const int w = static_cast<int>(i - s);
                if (!indent(*d))
                    return false;
                // The segment is not terminated, so the precision limits how many characters are
                // read from name + s. Each module is indented one step deeper than the one before
                // it.
                if (!(xml() ? put("<module name=\"%*.*s\">\n", w, w, name + s)
                            : put("module %*.*s {\n", w, w, name + s)))
                    return false;
                s = i + 2;
                ++*d;
            }
        }
        *local = name + s;
        // local points into name and is not a copy, so it is valid only as long as name is.
        return true;
    }
    // Takes the count that modulesOpen returned and closes from the innermost out. With d equal to
    // 2 the closing lines are indented by 1 and then by 0, matching the opening lines.
    bool modulesClose(int32_t d) {
        for (int32_t i = 0; i < d; ++i) {
            if (!indent(d - i - 1) || !put("%s", xml() ? "</module>\n" : "};\n"))
                return false;
        }
        return true;
    }

    // IDL gets a separate annotation line, so it must be called before the declaration line is
    // indented. XML gets an attribute, so it must be called while the opening tag is still
    // unclosed. The callers branch on the format for this reason.
    bool extensibility(const MOXCdrTypeCode *tc, int32_t d) {
        if (!validFormat(fmt))
            return false;
        MOXCdrExtensibilityKind k = 0;
        if (!MOXCdrTypeCode_get_extensibility_kind(tc, &k)) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "MOXCdrExtensibilityKind");
            return false;
        }
        // The extensible kind is treated as the default and writes nothing; that counts as
        // success.
        if (k == MOX_CDR_EXTENSIBLE_EXTENSIBILITY)
            return true;
        const char *n = k == 0 ? "final" : k == 2 ? "mutable" : "";
        if (xml())
            return put(" extensibility=\"%s\"", n);
        return indent(d) && put("@%s\n", n);
    }

    // Writes a type as it appears where it is used, not its definition. It recurses only through
    // sequences and arrays, since the other kinds with a content type are written by name. A null
    // type fails at kindOf, so a missing content or discriminator type ends in false.
    bool memberType(const MOXCdrTypeCode *tc) {
        if (!validFormat(fmt))
            return false;
        bool ok;
        const MOXCdrTCKind k = kindOf(tc, &ok);
        if (!ok) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "TypeCode kind");
            return false;
        }
        switch (k) {
        case MOX_CDR_TK_STRUCT:
        case MOX_CDR_TK_UNION:
        case MOX_CDR_TK_ENUM:
        case MOX_CDR_TK_ALIAS:
        case MOX_CDR_TK_VALUE: {
            // Here the full scoped name is written, unlike in a definition, where the modules are
            // opened and only the last part is used.
            const char *n = MOXCdrTypeCode_get_name(tc);
            if (n == nullptr) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "name");
                return false;
            }
            return xml() ? put(" type=\"nonBasic\" nonBasicTypeName=\"%s\"", n) : put("%s", n);
        }
        case MOX_CDR_TK_STRING:
        case MOX_CDR_TK_WSTRING: {
            const char *w = k == MOX_CDR_TK_STRING ? "string" : "wstring";
            uint32_t len = 0;
            // The length is fetched before anything is written, so a failed lookup leaves no
            // half-written type behind.
            if (!MOXCdrTypeCode_get_length(tc, &len)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "TypeCode length");
                return false;
            }
            if (!(xml() ? put(" type=\"%s\"", w) : put("%s", w)))
                return false;
            // A string with the default bound is printed without one. With a bound of 10 the
            // result is string<10> in IDL, or type="string" stringMaxLength="10" in XML.
            if (!MOXCdrTypeCode_haveNonDefaultStringMaxLength(tc))
                return true;
            return xml() ? put(" stringMaxLength=\"%d\"", static_cast<int>(len))
                         : put("<%d>", static_cast<int>(len));
        }
        case MOX_CDR_TK_SEQUENCE: {
            uint32_t len = 0;
            if (!MOXCdrTypeCode_get_length(tc, &len)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "TypeCode length");
                return false;
            }
            // IDL wraps the element type, while XML adds the bound as a further attribute after
            // it. A sequence of at most 5 longs gives sequence<long,5> in IDL and type="int32"
            // sequenceMaxLength="5" in XML.
            if (!xml() && !put("sequence<"))
                return false;
            if (!memberType(MOXCdrTypeCode_get_content_type(tc)))
                return false;
            return xml() ? put(" sequenceMaxLength=\"%d\"", static_cast<int>(len))
                         : put(",%d>", static_cast<int>(len));
        }
        // Only the element type is written here. The dimensions follow the name in IDL, so callers
        // that print a declaration call arrayDimensions afterwards, once isArray says so.
        case MOX_CDR_TK_ARRAY:
            return memberType(MOXCdrTypeCode_get_content_type(tc));
        // Fails without setting the context error, which matters to member(): it tells the two
        // cases apart by that flag.
        case MOX_CDR_TK_SPARSE:
            return false;
        default:
            // Kinds numbered above the sparse kind write nothing and succeed. The remaining ones
            // use the name table, which gives an empty string for a kind without a row.
            if (k > MOX_CDR_TK_SPARSE)
                return true;
            return xml() ? put(" type=\"%s\"", MOXCdrTypeCodePrint_kindToString(k, fmt))
                         : put("%s", MOXCdrTypeCodePrint_kindToString(k, fmt));
        }
    }

    // Dimensions 2 and 3 become [2][3] in IDL and arrayDimensions="2, 3" in XML. Must be called
    // only for an array type, and after the name has been written in IDL.
    bool arrayDimensions(const MOXCdrTypeCode *tc) {
        uint32_t n = 0;
        if (!MOXCdrTypeCode_get_array_dimension_count(tc, &n)) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "array dimension count");
            return false;
        }
        if (xml() && !put(" arrayDimensions=\""))
            return false;
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t dim = 0;
            if (!MOXCdrTypeCode_get_array_dimension(tc, j, &dim)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "array dimension");
                return false;
            }
            const int v = static_cast<int>(dim);
            // Only the first dimension goes without the comma, so the XML list has no leading or
            // trailing separator.
            if (!(xml() ? put(j == 0 ? "%d" : ", %d", v) : put("[%d]", v)))
                return false;
        }
        return !xml() || put("\"");
    }

    static bool isArray(const MOXCdrTypeCode *tc) {
        bool ok;
        // The order of the operands matters: kindOf fills in ok, and && guarantees that this has
        // happened before ok is read. An unreadable type counts as no array.
        return kindOf(tc, &ok) == MOX_CDR_TK_ARRAY && ok;
    }

    // Works in two passes over s: the first adds up the escaped length, the second fills a buffer
    // of that size. Both passes use the same lookup, which keeps the size and the copy in
    // agreement.
    bool escapedString(const char *s) {
        const Escape *table = xml() ? kXmlEscapes : kIdlEscapes;
        const size_t count =
            xml() ? sizeof(kXmlEscapes) / sizeof(Escape) : sizeof(kIdlEscapes) / sizeof(Escape);
        auto find = [&](char c) -> const char * {
            for (size_t e = 0; e < count; ++e)
                if (table[e].c == c)
                    return table[e].text;
            return nullptr;
        };
        size_t len = 0;
        for (const char *p = s; *p; ++p) {
            const char *r = find(*p);
            // Counts the replacement length, or 1 for a plain character. The three characters a"b
            // need 1 + 2 + 1 = 4 in IDL and 1 + 6 + 1 = 8 in XML.
            len += r ? strlen(r) : 1;
        }
        char *out = nullptr;
        MOXOsapiHeap_allocateString(&out, len);
        // Success is judged by the pointer alone, which is why out starts as null.
        if (out == nullptr) {
            MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,
                                         MOX_LOG_BIT_EXCEPTION, 0x0002, MODULE_CDR,
                                         &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                         "Escaped string annotation with size %zu", len);
            return false;
        }
        // q ends exactly len characters past out, where the terminator is written; len itself does
        // not count that byte.
        char *q = out;
        for (const char *p = s; *p; ++p) {
            const char *r = find(*p);
            if (r) {
                const size_t rl = strlen(r);
                memcpy(q, r, rl);
                q += rl;
            } else {
                *q++ = *p;
            }
        }
        *q = '\0';
        // The escaped text is passed as an argument and not as the format, so percent signs in it
        // are printed literally. XML needs no quotes here because parameter() has already opened
        // the attribute quote.
        const bool ok = xml() ? put("%s", out) : put("\"%s\"", out);
        // Freed before returning whether or not the write succeeded, since this method owns the
        // buffer.
        MOXOsapiHeap_freeString(out);
        return ok;
    }

    // One annotation parameter; enumTc resolves enumerator names.
    bool parameter(const MOXXCdrAnnotationParameterValue &v, const char *name,
                   const MOXCdrTypeCode *enumTc) {
        // Kind zero means that no value is stored, so the parameter is left out completely and the
        // call still succeeds.
        if (v.kind == 0)
            return true;
        // A long of 5 named min becomes @min(5) followed by a space in IDL, and min="5" preceded
        // by a space in XML. The spaces sit on opposite sides because IDL annotations come before
        // the type and XML attributes follow earlier text in the tag.
        if (!(xml() ? put(" %s=\"", name) : put("@%s(", name)))
            return false;
        bool ok = true;
        char text[MOX_CDR_TYPECODE_NAME_TEXT_SIZE];
        switch (v.kind) {
        case MOX_CDR_TK_SHORT:
            ok = put("%hd", v.value.shortValue);
            break;
        case MOX_CDR_TK_LONG:
            ok = put("%d", v.value.longValue);
            break;
        case MOX_CDR_TK_USHORT:
            ok = put("%hu", v.value.ushortValue);
            break;
        case MOX_CDR_TK_ULONG:
            ok = put("%u", v.value.ulongValue);
            break;
        case MOX_CDR_TK_FLOAT:
            // Nine significant digits are enough to read a 32-bit float back to the same value;
            // the double case uses 17 for the same reason.
            ok = put("%.9g", static_cast<double>(v.value.floatValue));
            break;
        case MOX_CDR_TK_DOUBLE:
            ok = put("%.17g", v.value.doubleValue);
            break;
        case MOX_CDR_TK_BOOLEAN:
            ok = put("%s", v.value.byteValue ? "TRUE" : "FALSE");
            break;
        case MOX_CDR_TK_CHAR: {
            // Converted to unsigned first, so a byte such as 0xE9 prints as 0xe9 and is not
            // sign-extended to ffffffe9.
            const unsigned char c = static_cast<unsigned char>(v.value.charValue);
            // Only printable ASCII is shown as a character, and not the quote or backslash, which
            // would break the quoted form. XML also excludes characters that may not stand raw in
            // a double-quoted attribute. So A prints as 'A' and a newline as 0x0a.
            if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\' &&
                !(xml() && (c == '&' || c == '<' || c == '"')))
                ok = put("'%c'", c);
            else
                ok = put("0x%.2x", c);
            break;
        }
        case MOX_CDR_TK_OCTET:
            ok = put("0x%.2x", v.value.byteValue);
            break;
        case MOX_CDR_TK_ENUM:
            // The enumerator name is preferred. Without an enum type, or when no enumerator has
            // this ordinal, the number is printed, so an unknown ordinal is not an error.
            if (enumTc != nullptr &&
                MOXCdrTypeCode_get_enum_member_name_from_ordinal(text, enumTc, v.value.longValue))
                ok = put("%s", text);
            else
                ok = put("%d", v.value.longValue);
            break;
        case MOX_CDR_TK_STRING:
            if (v.value.stringValue != nullptr)
                ok = escapedString(v.value.stringValue);
            break;
        case MOX_CDR_TK_LONGLONG:
            ok = put("%lld", static_cast<long long>(v.value.longLongValue));
            break;
        case MOX_CDR_TK_ULONGLONG:
            ok = put("%llu", static_cast<unsigned long long>(v.value.ulongLongValue));
            break;
        case MOX_CDR_TK_WCHAR:
            ok = put("0x%.4x", v.value.ushortValue);
            break;
        case MOX_CDR_TK_WSTRING:
            if (v.value.wstringValue != nullptr) {
                ok = put("<");
                for (const MOXXCdrAnnotationWchar *w = v.value.wstringValue; ok && *w; ++w)
                    ok = put("%04x", *w);
                ok = ok && put(">");
            }
            break;
        default:
            break;
        }
        // The closing quote or bracket is written only if the value was, so the first failure is
        // the one that is returned.
        return ok && (xml() ? put("\"") : put(") "));
    }

    // Follows aliases until it reaches an enum: an alias of an alias of an enum takes two steps
    // and returns the enum. Null means that the type is not an enum underneath, and parameter()
    // then falls back to numbers.
    static const MOXCdrTypeCode *resolveEnum(const MOXCdrTypeCode *tc) {
        // The hop limit ends the search even if aliases lead back to each other; the null test
        // covers an alias whose content type is missing.
        for (int hops = 0; tc != nullptr && hops < MOX_CDR_TYPECODE_MAX_DEPTH; ++hops) {
            bool ok;
            const MOXCdrTCKind k = kindOf(tc, &ok);
            if (!ok)
                return nullptr;
            if (k == MOX_CDR_TK_ENUM)
                return tc;
            if (k != MOX_CDR_TK_ALIAS)
                return nullptr;
            tc = MOXCdrTypeCode_get_content_type(tc);
        }
        return nullptr;
    }

    // Writes in a fixed order: min, max, default, id, key, optional. The caller decides through
    // the flags what is to appear, and a is read only when range or def is set. IDL entries end in
    // a space because a type or keyword comes next.
    bool annotationList(const MOXXCdrTypeCodeAnnotations *a, bool key, bool optional, bool printId,
                        int32_t id, bool range, bool def, const MOXCdrTypeCode *enumTc) {
        if (!validFormat(fmt))
            return false;
        // Both bounds are offered when either may differ from the default; parameter() still skips
        // one that has no stored value.
        if (range) {
            if (!parameter(a->minValue, xml() ? "min" : "min", enumTc)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE,
                                   "TypeCode annotation parameter \"min\"");
                return false;
            }
            if (!parameter(a->maxValue, "max", enumTc)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE,
                                   "TypeCode annotation parameter \"max\"");
                return false;
            }
        }
        if (def && !parameter(a->defaultValue, "default", enumTc)) {
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE,
                               "TypeCode annotation parameter \"default\"");
            return false;
        }
        if (printId && !(xml() ? put(" id=\"%d\"", id) : put("@id(%d) ", id))) {
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "TypeCode id parameter");
            return false;
        }
        // Written as one put even if neither flag is set; both parts are then empty and nothing is
        // added to the text.
        const bool ok =
            xml() ? put("%s%s", key ? " key=\"true\"" : "", optional ? " optional=\"true\"" : "")
                  : put("%s%s", key ? "@key " : "", optional ? "@optional " : "");
        if (!ok)
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "TypeCode member annotations");
        return ok;
    }

    bool typeAnnotations(const MOXCdrTypeCode *tc) {
        MOXXCdrTypeCodeAnnotations *a =
            MOXCdrTypeCode_get_annotations(const_cast<MOXCdrTypeCode *>(tc));
        // Having no annotations is a normal state and counts as success.
        if (a == nullptr)
            return true;
        // A type as such has no key, optional or id marking, so those flags are off and the id
        // value 0 is not used. Resolving tc itself lets an alias of an enum show its default by
        // name.
        const bool ok = annotationList(
            a, false, false, false, 0, MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(a) != 0,
            MOXXCdrTypeCode_haveNonDefaultDefault(tc, &a->defaultValue) != 0, resolveEnum(tc));
        if (!ok)
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "type code annotations");
        return ok;
    }

    // Whether member i's id differs from the one implied by its position.
    bool pidIsNonDefault(const MOXCdrTypeCode *tc, uint32_t i, int32_t id, bool *result) {
        // Default for a first member when nothing below sets another: a struct without a base
        // therefore starts at id 0.
        int32_t implied = 0;
        if (i > 0) {
            int32_t prev = 0;
            if (!MOXCdrTypeCode_get_representation_id(tc, i - 1, 0, &prev)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "previous member pid");
                return false;
            }
            // Ids count on from the member before. With ids 0, 1, 5, 6 only the third member is
            // non-default: 5 differs from 1 + 1, while 6 equals 5 + 1.
            implied = prev + 1;
        } else {
            bool ok;
            const MOXCdrTCKind k = kindOf(tc, &ok);
            if (!ok) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "MOXCdrTCKind");
                return false;
            }
            if (k == MOX_CDR_TK_UNION) {
                implied = 1;
            } else if (k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_VALUE) {
                // A derived type continues the numbering of its direct base. If the last member of
                // the base has id 7, the first member here is implied to have 8.
                const MOXCdrTypeCode *b = MOXCdrTypeCode_get_concrete_base_type(tc);
                if (b != nullptr) {
                    const MOXCdrTCKind bk = kindOf(b, &ok);
                    if (!ok) {
                        TCPrintLog(MOX_LOG_GET_FAILURE_s, "baseTypeKind");
                        return false;
                    }
                    if (bk == MOX_CDR_TK_STRUCT || bk == MOX_CDR_TK_UNION ||
                        bk == MOX_CDR_TK_VALUE) {
                        uint32_t n = 0;
                        if (!MOXCdrTypeCode_get_member_countFunc(b, &n)) {
                            TCPrintLog(MOX_LOG_GET_FAILURE_s, "memberCount");
                            return false;
                        }
                        int32_t last = 0;
                        // Guards the index n - 1, which would wrap to the largest unsigned value
                        // for a base without members.
                        if (n > 0) {
                            if (!MOXCdrTypeCode_get_representation_id(b, n - 1, 0, &last)) {
                                TCPrintLog(MOX_LOG_GET_FAILURE_s, "previous member pid");
                                return false;
                            }
                            implied = last + 1;
                        }
                    }
                }
            }
        }
        *result = id != implied;
        return true;
    }

    // All lookups are made before the first write, so a failed getter adds no annotation text.
    // Used for struct, value and union members alike.
    bool memberAnnotations(const MOXCdrTypeCode *tc, uint32_t i) {
        MOXCdrBoolean key = 0, optional = 0;
        int32_t id = 0;
        if (!MOXCdrTypeCode_is_member_key(tc, i, &key)) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to check if member is keyed");
            return false;
        }
        if (!MOXCdrTypeCode_is_member_optional(tc, i, &optional)) {
            TCPrintLog(MOX_LOG_ANY_s, "Failed to check if member is required");
            return false;
        }
        if (!MOXCdrTypeCode_get_representation_id(tc, i, 0, &id)) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "representation ID");
            return false;
        }
        bool printId = false;
        if (!pidIsNonDefault(tc, i, id, &printId)) {
            TCPrintLog(MOX_LOG_ANY_s, "Failed to check if PID is non default");
            return false;
        }
        MOXCdrTypeCode *mtc = const_cast<MOXCdrTypeCode *>(tc);
        // When the containing type carries no annotation data, nothing is written for the member,
        // including key, optional and id.
        if (MOXCdrTypeCode_get_annotations(mtc) == nullptr)
            return true;
        // m is borrowed from the type description and is not freed here.
        MOXCdrTypeCodeMember *m = MOXCdrTypeCode_get_member(mtc, i);
        if (m == nullptr) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "member");
            return false;
        }
        // The range and default come from the member's own annotations, and the enum is resolved
        // from the member's type, not from the containing type.
        const bool ok =
            annotationList(&m->annotations, key != 0, optional != 0, printId, id,
                           MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(&m->annotations) != 0,
                           MOXXCdrTypeCode_haveMemberNonDefaultDefault(tc, m, i) != 0,
                           resolveEnum(MOXCdrTypeCode_get_member_typeFunc(tc, i)));
        if (!ok)
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "type code annotations");
        return ok;
    }

    // The result tells valueStruct whether to go on. False is returned only when the context has
    // an error; a failed lookup ends the work on this member and returns true, so the remaining
    // members are still printed. The value flag adds the visibility.
    bool member(const MOXCdrTypeCode *tc, uint32_t i, int32_t d, bool value) {
        if (d > 0 && !indent(d - 1))
            return false;
        if (!indent(d + 1))
            return false;
        MOXCdrBoolean ptr = 0;
        if (!MOXCdrTypeCode_is_member_pointer(tc, i, &ptr)) {
            TCPrintLog(MOX_LOG_ANY_s, "Failed to check if member is pointer");
            return true;
        }
        const char *name = MOXCdrTypeCode_get_member_nameFunc(tc, i);
        const MOXCdrTypeCode *mt = MOXCdrTypeCode_get_member_typeFunc(tc, i);
        if (name == nullptr || mt == nullptr) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "name");
            return true;
        }
        // The XML element is opened before the annotations because they are attributes of it. A
        // key named x of type long gives <member name="x" key="true" type="int32"/>, and in IDL
        // @key long x; with the name after the type.
        if (xml() && !put("<member name=\"%s\"%s", name, ptr ? " external=\"true\"" : ""))
            return false;
        // The error flag separates a lookup failure, after which the struct goes on, from a write
        // failure, which stops it.
        if (!memberAnnotations(tc, i))
            return !ctx.error;
        if (value) {
            int16_t vis = 0;
            if (!MOXCdrTypeCode_get_member_visibility(tc, i, &vis)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_GET_TEMPLATE, "member_visibility");
                return true;
            }
            // Range-checked before it indexes the table; other values give an empty word.
            const char *vn = vis == 0 || vis == 1 ? kVisibilityNames[vis] : "";
            if (!(xml() ? put(" visibility=\"%s\"", vn) : put("%s ", vn)))
                return false;
        }
        if (!memberType(mt)) {
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "TypeCode member type");
            return !ctx.error;
        }
        // In IDL the name can be written only now, between the element type and the array
        // dimensions, as in long x[3].
        if (!xml() && !put(" %s%s", ptr ? "* " : "", name))
            return false;
        if (isArray(mt) && !arrayDimensions(mt)) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to print array dimensions");
            return !ctx.error;
        }
        return put("%s", xml() ? "/>\n" : ";\n");
    }

    // Prints structs, value types, and value-kind types that are really structs with a base. The
    // flag value starts as "the kind is value" and is cleared for the last group, so afterwards it
    // controls both the member visibility and the closing tag.
    bool valueStruct(const MOXCdrTypeCode *tc, bool value) {
        const char *name = MOXCdrTypeCode_get_name(tc);
        if (name == nullptr) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "name");
            return false;
        }
        int32_t d = 0;
        const char *n = nullptr;
        if (!modulesOpen(name, &d, &n))
            return false;
        // Done here for IDL only, because the annotation needs its own line above the header. The
        // XML attribute is written further down, while the struct tag is open.
        if (!xml() && !extensibility(tc, d)) {
            TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "TypeCode extensibility");
            return false;
        }
        if (!indent(d))
            return false;
        const char *baseName = nullptr;
        const MOXCdrTypeCode *b = MOXCdrTypeCode_get_concrete_base_type(tc);
        if (b != nullptr) {
            bool ok;
            const MOXCdrTCKind bk = kindOf(b, &ok);
            if (!ok) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "baseTypeKind");
                return false;
            }
            // Only kinds that have a name are asked for one. For other bases baseName stays null,
            // and the header is printed as if there were no base.
            if (bk == MOX_CDR_TK_STRUCT || bk == MOX_CDR_TK_UNION || bk == MOX_CDR_TK_ENUM ||
                bk == MOX_CDR_TK_ALIAS || bk == MOX_CDR_TK_VALUE)
                baseName = MOXCdrTypeCode_get_name(b);
        }
        // A value-kind TypeCode that is no value type is a structure with a base.
        bool withBase = false;
        if (value) {
            MOXCdrBoolean isValue = 0;
            if (!MOXCdrTypeCode_is_valuetype(tc, &isValue)) {
                TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to check if typecode is a valuetype");
                return false;
            }
            // The kind alone does not decide between the two forms, so the type is asked whether
            // it is a value type.
            withBase = isValue == 0;
        }
        if (withBase) {
            // In this form a base name is required, as it is written unconditionally into the
            // header below.
            if (baseName == nullptr) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "baseName");
                return false;
            }
            int16_t mod = 0;
            if (!MOXCdrTypeCode_get_type_modifier(tc, &mod)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "typeModifier");
                return false;
            }
            // The bound check protects the table index; a modifier outside 0 to 4 prints as an
            // empty word.
            const char *m = mod >= 0 && mod <= 4 ? kModifierNames[mod] : "";
            const char *sep = mod == 0 ? "" : " ";
            if (!(xml() ? put("<%s%sstruct name=\"%s\" baseType=\"%s\">\n", m, sep, n, baseName)
                        : put("%s%sstruct %s : %s {\n", m, sep, n, baseName)))
                return false;
            // Must be cleared before the member loop: from here on the type is handled as a
            // struct, without member visibility and with a struct closing tag.
            value = false;
        } else if (!value) {
            if (baseName != nullptr) {
                // The XML tag is left without its closing bracket, since the extensibility
                // attribute is still to be added; the IDL line is complete at once.
                if (!(xml() ? put("<struct name=\"%s\" baseType=\"%s\"", n, baseName)
                            : put("struct %s : %s {\n", n, baseName)))
                    return false;
            } else if (!(xml() ? put("<struct name=\"%s\"", n) : put("struct %s {\n", n))) {
                return false;
            }
            if (xml()) {
                if (!extensibility(tc, d)) {
                    TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "TypeCode extensibility");
                    return false;
                }
                if (!put(">\n"))
                    return false;
            }
        } else {
            int16_t mod = 0;
            if (!MOXCdrTypeCode_get_type_modifier(tc, &mod)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "typeModifier");
                return false;
            }
            const char *m = mod >= 0 && mod <= 4 ? kModifierNames[mod] : "";
            const char *s = mod == 0 ? "" : " ";
            const bool ok =
                xml() ? (baseName ? put("<valuetype name=\"%s\" baseClass=\"%s\">\n", n, baseName)
                                  : put("<valuetype name=\"%s\">\n", n))
                      : put("%s%svaluetype %s%s%s {\n", m, s, n, baseName ? " : " : "",
                            baseName ? baseName : "");
            if (!ok)
                return false;
        }
        // A count of zero is allowed and gives a header directly followed by the closing line.
        uint32_t count = 0;
        if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "member_count");
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!member(tc, i, d, value))
                return false;
        }
        // Depends on the final state of value, so that the closing tag matches the header chosen
        // above.
        const char *close = !xml() ? "};\n" : value ? "</valuetype>\n" : "</struct>\n";
        return indent(d) && put("%s", close) && modulesClose(d);
    }

    // Unlike member(), a failed lookup for any case here ends the whole union with false.
    bool unionType(const MOXCdrTypeCode *tc) {
        const char *name = MOXCdrTypeCode_get_name(tc);
        if (name == nullptr) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "name");
            return false;
        }
        int32_t d = 0;
        const char *n = nullptr;
        if (!modulesOpen(name, &d, &n))
            return false;
        // Not checked for null here; memberType rejects a null type and so stops the header.
        const MOXCdrTypeCode *disc = MOXCdrTypeCode_get_discriminator_type(tc);
        if (!xml()) {
            // The annotation line must precede the indent of the header line. The header itself
            // then reads, for example, union U switch(long) {.
            if (!extensibility(tc, d)) {
                TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to print extensibility");
                return false;
            }
            if (!indent(d) || !put("union %s switch(", n) || !memberType(disc) || !put(") {\n"))
                return false;
        } else {
            if (!indent(d) || !put("<union name=\"%s\"", n))
                return false;
            if (!extensibility(tc, d)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "TypeCode extensibility");
                return false;
            }
            // XML describes the discriminator as a separate child element, so the union tag has to
            // be closed first.
            if (!put(">\n") || !indent(d + 1) || !put("<discriminator") || !memberType(disc) ||
                !put("/>\n"))
                return false;
        }
        uint32_t count = 0;
        if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "member count");
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const MOXCdrTypeCode *mt = MOXCdrTypeCode_get_member_typeFunc(tc, i);
            bool ok;
            // Only ok is of interest. The call rejects a missing or unreadable member type before
            // any text of its case is written.
            kindOf(mt, &ok);
            if (!ok) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Type code kind");
                return false;
            }
            uint32_t labels = 0;
            if (!MOXCdrTypeCode_get_member_label_count(tc, i, &labels)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "member label count");
                return false;
            }
            // A case needs at least one label, otherwise the member would be printed with nothing
            // to select it.
            if (labels == 0) {
                TCPrintLog(MOX_LOG_INVALID_s, "labelsCount <= 0");
                return false;
            }
            if (xml() && !(indent(d + 1) && put("<case>\n")))
                return false;
            // Several labels may share one member, and each gets its own line: labels 1 and 2
            // print as case 1: and case 2: above a single declaration.
            for (uint32_t j = 0; j < labels; ++j) {
                char text[MOX_CDR_TYPECODE_NAME_TEXT_SIZE];
                if (!indent(d + 1))
                    return false;
                if (!MOXCdrTypeCode_get_union_label_name(text, tc, disc, i, j)) {
                    TCPrintLog(MOX_LOG_GET_FAILURE_s, "union label name");
                    return false;
                }
                // The default label arrives as the word "default" in the same buffer. IDL writes
                // it without the case keyword, while XML uses it as an ordinary value.
                const bool w = xml() ? put("<caseDiscriminator value=\"%s\"/>\n", text)
                               : strcmp(text, "default") == 0 ? put("%s:\n", text)
                                                              : put("case %s:\n", text);
                if (!w)
                    return false;
            }
            MOXCdrBoolean ptr = 0;
            if (!MOXCdrTypeCode_is_member_pointer(tc, i, &ptr)) {
                TCPrintLog(MOX_LOG_ANY_s, "Failed to check if member is pointer");
                return false;
            }
            const char *mn = MOXCdrTypeCode_get_member_nameFunc(tc, i);
            if (mn == nullptr) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "member name");
                return false;
            }
            if (!indent(d + 2))
                return false;
            if (xml() && !put("<member name=\"%s\"%s", mn, ptr ? " external=\"true\"" : ""))
                return false;
            if (!memberAnnotations(tc, i)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE,
                                   xml() ? "member annotations" : "Member annotations");
                return false;
            }
            if (!memberType(mt))
                return false;
            if (!xml() && !put("%s %s", ptr ? " *" : "", mn))
                return false;
            if (isArray(mt) && !arrayDimensions(mt)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "array dimensions");
                return false;
            }
            // Ends the member, and in XML also the case element that was opened before the labels.
            if (!(xml() ? put("/>\n") && indent(d + 1) && put("</case>\n") : put(";\n")))
                return false;
        }
        return indent(d) && put("%s", xml() ? "</union>\n" : "};\n") && modulesClose(d);
    }

    // printOrdinals forces a value on every enumerator; otherwise values appear only where they
    // break the implied numbering.
    bool enumType(const MOXCdrTypeCode *tc, bool printOrdinals) {
        const char *name = MOXCdrTypeCode_get_name(tc);
        if (name == nullptr) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "name");
            return false;
        }
        int32_t d = 0;
        const char *n = nullptr;
        if (!modulesOpen(name, &d, &n))
            return false;
        if (!xml()) {
            if (!extensibility(tc, d)) {
                TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to print extensibility");
                return false;
            }
            if (!indent(d) || !put("enum %s {\n", n))
                return false;
        } else {
            if (!indent(d) || !put("<enum name=\"%s\"", n))
                return false;
            if (!extensibility(tc, d)) {
                TCPrintLogTemplate(MOX_LOG_FAILED_TO_PRINT_TEMPLATE, "extensibility");
                return false;
            }
            if (!put(">\n"))
                return false;
        }
        uint32_t count = 0;
        if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "member count");
            return false;
        }
        const MOXXCdrTypeCodeAnnotations *a =
            MOXCdrTypeCode_get_annotations(const_cast<MOXCdrTypeCode *>(tc));
        // Ordinal of the enumerator before; it is read only from the second enumerator on, so this
        // start value has no effect.
        int32_t prev = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!indent(d + 1))
                return false;
            int32_t v = 0;
            if (!MOXCdrTypeCode_get_member_ordinal(tc, i, &v)) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "member ordinal");
                return false;
            }
            const char *mn = MOXCdrTypeCode_get_member_nameFunc(tc, i);
            if (mn == nullptr) {
                TCPrintLog(MOX_LOG_GET_FAILURE_s, "member name");
                return false;
            }
            // prev + 1 computed wide: a received INT32_MAX must not overflow.
            const bool explicitValue =
                printOrdinals || (i == 0 && v != 0) ||
                (i > 0 && static_cast<int64_t>(v) != static_cast<int64_t>(prev) + 1);
            // The first enumerator is not marked, even if it is the default; later ones are marked
            // when their ordinal equals the stored default and a default is present.
            const bool mark = i > 0 && a != nullptr && a->defaultValue.kind != 0 &&
                              v == a->defaultValue.value.longValue;
            // IDL separates enumerators by commas, with none after the last one. The XML branch
            // does not use it.
            const char *comma = i + 1 == count ? "" : ",";
            bool ok;
            if (xml()) {
                const char *dl = mark ? " defaultLiteral=\"true\"" : "";
                // For ordinals 0, 1, 5, 6 only the third enumerator carries a value: 0 is implied
                // for the first, 1 and 6 follow their predecessors by one, and 5 does not follow
                // 1.
                ok = explicitValue ? put("<enumerator name=\"%s\" value=\"%d\"%s/>\n", mn, v, dl)
                                   : put("<enumerator name=\"%s\"%s/>\n", mn, dl);
            } else {
                const char *dl = mark ? "@default_literal " : "";
                ok = explicitValue ? put("%s@value(%d) %s%s\n", dl, v, mn, comma)
                                   : put("%s%s%s\n", dl, mn, comma);
            }
            if (!ok)
                return false;
            // Stores the actual ordinal, not the implied one, so numbering continues from an
            // explicit value.
            prev = v;
        }
        return indent(d) && put("%s", xml() ? "</enum>\n" : "};\n") && modulesClose(d);
    }

    // An alias Vec of a long array of 3 gives typedef long Vec[3]; in IDL and <typedef
    // type="int32" name="Vec" arrayDimensions="3"/> in XML.
    bool alias(const MOXCdrTypeCode *tc) {
        const char *name = MOXCdrTypeCode_get_name(tc);
        if (name == nullptr) {
            TCPrintLog(MOX_LOG_GET_FAILURE_s, "name");
            return false;
        }
        int32_t d = 0;
        const char *n = nullptr;
        if (!modulesOpen(name, &d, &n) || !indent(d))
            return false;
        if (xml()) {
            // The annotations are attributes and so follow the element name; in IDL they stand
            // before the typedef keyword.
            if (!put("<typedef") || !typeAnnotations(tc))
                return false;
        } else if (!typeAnnotations(tc) || !put("typedef ")) {
            return false;
        }
        const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
        if (!memberType(content)) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to print member of alias type");
            return false;
        }
        MOXCdrBoolean ptr = 0;
        if (!MOXCdrTypeCode_is_alias_pointer(tc, &ptr)) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to check if typecode is alias pointer");
            return false;
        }
        if (!(xml() ? put(" name=\"%s\"%s", n, ptr ? " external=\"true\"" : "")
                    : put("%s %s", ptr ? " *" : "", n)))
            return false;
        // Tests the content type, not the alias: kindOf on the alias itself would report an alias
        // and the dimensions would be lost.
        if (isArray(content) && !arrayDimensions(content)) {
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to print array dimensions");
            return false;
        }
        return put("%s", xml() ? "/>\n" : ";\n") && modulesClose(d);
    }
};

} // namespace

extern "C" {

// Returns constant text that the caller must not free. The result is not null: an unknown format
// or a kind without a row gives an empty string.
const char *MOXCdrTypeCodePrint_kindToString(MOXCdrTCKind kind, int32_t formatKind) {
    if (!validFormat(formatKind))
        return "";
    for (const KindName &row : kKindNames) {
        if (row.kind == kind)
            return formatKind == MOX_CDR_TYPECODE_PRINT_XML ? row.xml : row.idl;
    }
    return "";
}

// Can be called twice: first with a null str to learn the size, then with a buffer of that size.
// Returns 1 on success and 0 on failure. *size counts the terminator, and it is changed only by
// the size query or when the buffer is too small.
int MOXCdrTypeCodePrint_to_string_w_format(const struct MOXCdrTypeCode *tc, char *str,
                                           uint32_t *size,
                                           const struct MOXCdrTypeCodePrintFormat *format) {
    if (tc == nullptr || size == nullptr || format == nullptr) {
        TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to setup MOXXMLSaveContext");
        return 0;
    }
    Printer p;
    if (!MOXXMLSaveContext_initialize(&p.ctx)) {
        TCPrintLog(MOX_LOG_INIT_FAILURE_s, "MOXXMLSaveContext");
        TCPrintLog(MOX_LOG_ANY_FAILURE_s, "Failed to setup MOXXMLSaveContext");
        return 0;
    }
    p.ctx.buffer = str;
    // *size is read only when there is a buffer, so a caller asking for the length need not set it
    // beforehand.
    p.ctx.bufferSize = str != nullptr ? *size : 0;
    p.ctx.depth = format->indent;
    // Kept apart from ctx.depth because indent() overwrites the depth for each line and needs the
    // starting value again.
    p.base = format->indent;
    p.fmt = format->kind;
    // An empty text still leaves a terminated buffer.
    if (str != nullptr && *size > 0)
        str[0] = '\0';

    bool ok;
    const MOXCdrTCKind kind = kindOf(tc, &ok);
    if (!ok) {
        TCPrintLog(MOX_LOG_GET_FAILURE_s, "MOXCdrTCKind");
        return 0;
    }
    switch (kind) {
    // Both kinds share one method; the flag tells it to check further whether this is a true value
    // type.
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        ok = p.valueStruct(tc, kind == MOX_CDR_TK_VALUE);
        if (!ok)
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "print struct type to string");
        break;
    case MOX_CDR_TK_UNION:
        ok = p.unionType(tc);
        if (!ok)
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "print union type to string");
        break;
    case MOX_CDR_TK_ENUM:
        ok = p.enumType(tc, format->printOrdinals != 0);
        if (!ok)
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "print enum type to string");
        break;
    case MOX_CDR_TK_ALIAS:
        ok = p.alias(tc);
        if (!ok)
            TCPrintLog(MOX_LOG_ANY_FAILURE_s, "print alias type to string");
        break;
    // Sparse types are refused without a log entry, and *size is left as it was.
    case MOX_CDR_TK_SPARSE:
        return 0;
    // Kinds without a definition of their own, such as primitives, strings and sequences, print
    // the same text they would have as a member type.
    default:
        ok = p.memberType(tc);
        break;
    }
    if (!ok)
        return 0;
    // One more than the text length, for the terminator. The length is widened before the
    // addition, so adding 1 cannot wrap around to zero in 32 bits.
    const uint64_t needed = static_cast<uint64_t>(p.ctx.length) + 1u;
    if (str == nullptr) {
        *size = static_cast<uint32_t>(needed);
        return 1;
    }
    // The check comes after printing because the full length is known only then. A text of 11
    // characters needs 12: with *size equal to 10 the call returns 0 and sets *size to 12, so the
    // caller can allocate and try again.
    if (*size < needed) {
        *size = static_cast<uint32_t>(needed);
        TCPrintLog(MOX_LOG_ANY_FAILURE_s,
                   "Supplied str buffer not large enough. Required length stored in *size.");
        return 0;
    }
    return 1;
}
}

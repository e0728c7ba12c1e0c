// Message templates of the xml module.
#include "xml/xml_log.h"

extern "C" {
// Defines the module's log templates, each pairing a numeric id with a printf-style text that ends
// in a newline. The ids run without gaps from 0x021B1000 to 0x021B101A, in the order of the
// declarations in xml_log.h, so a new message fits at the end of both. Including that header is
// essential: a C++ const at namespace scope has internal linkage unless it was declared extern
// first, and other source files could not link to it.
const struct MOXLogMessage MOXXML_LOG_PARSER_NOT_SUPPORTED = {
    0x021B1000, "There is no XML support for this architecture\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_BASE_NOT_FOUND_s = {0x021B1001,
                                                                 "Base object '%s' not found\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FAILURE_s = {0x021B1002, "Parse error: %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FAILURE_ds = {0x021B1003,
                                                                 "Parse error at line %d: %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FAILURE_dss = {
    0x021B1004, "Parse error at line %d: %s %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FILE_FAILURE_s = {0x021B1005,
                                                                     "Parse error in file '%s'\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_TAG_CREATION_FAILURE_ds = {
    0x021B1006, "Parse error at line %d: Error processing tag '%s'\n"};
// The wording equals that of MOXXML_LOG_PARSER_PARSE_FAILURE_ds, so only the id tells a DTD error
// from a document error.
const struct MOXLogMessage MOXXML_LOG_DTD_PARSER_PARSE_FAILURE_ds = {
    0x021B1007, "Parse error at line %d: %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds = {
    0x021B1008, "Parse error at line %d: Unexpected tag '%s'\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_TAG_NOT_SUPPORTED_ds = {
    0x021B1009, "Parse error at line %d: tag '%s' not supported\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_FAILURE_ds = {
    0x021B100A, "Parse error at line %d: Unexpected attribute '%s'\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_VALUE_FAILURE_ds = {
    0x021B100B, "Parse error at line %d: Unexpected value for attribute '%s'\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds = {
    0x021B100C, "Parse error at line %d: The element %s cannot contain text\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_REQUIRED_ATTRIBUTE_FAILURE_ds = {
    0x021B100D, "Parse error at line %d: Attribute '%s' is required\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_INTERNAL_FAILURE_s = {0x021B100E,
                                                                   "Internal error: %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_INTERNAL_FAILURE_ds = {
    0x021B100F, "Internal error while parsing line %d: %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_ILLEGAL_VALUE_ds = {
    0x021B1010, "Parse error at line %d: The value associated to the tag '%s' is not valid\n"};
// The first number is the line of the repeated tag, the last that of the earlier definition.
const struct MOXLogMessage MOXXML_LOG_PARSER_DUPLICATE_TAG_PARSE_FAILURE_dsd = {
    0x021B1011, "Parse error at line %d: tag '%s' already defined on line %d\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_ENV_VAR_NOT_DEFINED_s = {
    0x021B1012, "Undefined environment variable %s\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_PI_BASE_FORMAT_VALUE = {
    0x021B1013, "Invalid value=%s for <?%s?>. The only valid values are: HEX or DEC\n"};
// The number is the limit, not the length of the name; for MOX_XML_OBJECT_NAME_MAX it prints 512.
const struct MOXLogMessage MOXXML_LOG_PARSER_OBJECT_NAME_TOO_LONG_sd = {
    0x021B1014,
    "The object name '%s' is longer than %d. Please use names shorter than the maximum size.\n"};
// The value is 64 bits wide so that one beyond the int range still prints whole. The first string
// completes "too", as in 7, 300, "large", "size", 0, 255: "300 is too large for attribute 'size'",
// with valid values between 0 and 255.
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_ATTRIBUTE_INT_VALUE_ddssdd = {
    0x021B1015, "Parse error at line %d: %lld is too %s for attribute '%s'. Valid values should be "
                "between %d and %d\n"};
// The last number is the special value accepted outside the range, so it follows the two bounds.
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_ATTRIBUTE_INT_VALUE_W_UNBOUNDED_ddssddd = {
    0x021B1016, "Parse error at line %d: %lld is too %s for attribute '%s'. Valid values should be "
                "between %d and %d. %d (unbounded) is also allowed\n"};
// The line number stays a signed %d; only the value and its bounds are unsigned.
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_ATTRIBUTE_UINT_VALUE_dussuu = {
    0x021B1017, "Parse error at line %d: %llu is too %s for attribute '%s'. Valid values should be "
                "between %u and %u\n"};
// An expression has no attribute to name, so there is one string fewer than in the attribute form,
// and the bounds directly follow the "too" word.
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_INT_VALUE_IN_EXPRESSION_ddsdd = {
    0x021B1018, "Expression evaluation error at line %d: %lld is too %s. Valid values should be "
                "between %d and %d\n"};
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_INT_VALUE_IN_EXPRESSION_W_UNBOUNDED_ddsddd = {
    0x021B1019, "Expression evaluation error at line %d: %lld is too %s. Valid values should be "
                "between %d and %d. %d (unbounded) is also allowed\n"};
// As the value prints with %llu, a negative number passed here would show as a huge positive one.
const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_UINT_VALUE_IN_EXPRESSION_dusuu = {
    0x021B101A, "Expression evaluation error at line %d: %llu is too %s. Valid values should be "
                "between %u and %u\n"};
}

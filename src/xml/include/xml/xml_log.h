/* xml/xml_log.h: the xml module's message templates and submodule bits.
 * The module's masks are MOXXMLLog_g_instrumentationMask and
 * MOXXMLLog_g_submoduleMask (log/log_mask.h). */
#ifndef xml_log_h
#define xml_log_h
#include "log/log_log.h"
/* Declares the templates that code in this module passes to the logger, so that an id and its
   wording exist once. A name's last part usually spells the arguments in order: d for an int, u
   for an unsigned int, s for a string. The text in log/XMLLog.cpp has the final say, since a few
   names leave out arguments or hide a wider type. Changing a template's conversions means changing
   its suffix and each caller together. */
PAVO_BEGIN_C_DECLS

/* Submodule bits and the module's own message templates: one declaration
 * each here, defined in log/XMLLog.cpp. */
#define MOX_XML_SUBMODULE_MASK_SAVE_CONTEXT 0x0001
#define MOX_XML_SUBMODULE_MASK_PARSER 0x1000

PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_NOT_SUPPORTED;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_BASE_NOT_FOUND_s;
/* The three PARSE_FAILURE forms differ in what the caller can supply: a text alone, a line number
   and a text, or a line number and two texts. */
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FAILURE_dss;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_PARSE_FILE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_TAG_CREATION_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_DTD_PARSER_PARSE_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_TAG_NOT_SUPPORTED_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage
    MOXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_VALUE_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_REQUIRED_ATTRIBUTE_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_INTERNAL_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_INTERNAL_FAILURE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_ILLEGAL_VALUE_ds;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_DUPLICATE_TAG_PARSE_FAILURE_dsd;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_ENV_VAR_NOT_DEFINED_s;
/* The name has no suffix, yet the text takes two strings: the rejected value, then the name of the
   processing instruction. */
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_PI_BASE_FORMAT_VALUE;
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_OBJECT_NAME_TOO_LONG_sd;
/* The second d stands for a 64-bit value (%lld), so the caller must pass a long long there; the
   other d arguments stay plain int. */
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_ATTRIBUTE_INT_VALUE_ddssdd;
PAVO_EXPORT extern const struct MOXLogMessage
    MOXXML_LOG_PARSER_INVALID_ATTRIBUTE_INT_VALUE_W_UNBOUNDED_ddssddd;
/* The first u is 64 bits wide (%llu), while the two at the end are plain unsigned int. */
PAVO_EXPORT extern const struct MOXLogMessage MOXXML_LOG_PARSER_INVALID_ATTRIBUTE_UINT_VALUE_dussuu;
PAVO_EXPORT extern const struct MOXLogMessage
    MOXXML_LOG_PARSER_INVALID_INT_VALUE_IN_EXPRESSION_ddsdd;
PAVO_EXPORT extern const struct MOXLogMessage
    MOXXML_LOG_PARSER_INVALID_INT_VALUE_IN_EXPRESSION_W_UNBOUNDED_ddsddd;
PAVO_EXPORT extern const struct MOXLogMessage
    MOXXML_LOG_PARSER_INVALID_UINT_VALUE_IN_EXPRESSION_dusuu;

PAVO_END_C_DECLS
#endif

/* Guarded log calls of the xml module (private to the module). */
#ifndef XMLLog_h
#define XMLLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "xml/xml_log.h"

/* Routes the xml module's log calls to the shared log functions, adding the module's two masks and
   MODULE_XML so that call sites pass just a level, a submodule and a message. The macros for
   exceptions and warnings expand through this one, and the parser macro fixes the submodule on top
   of the exception one. The template and format macros go to log functions of their own. */
#define MOXXMLLog_logAt(level, submodule, message, ...)                                            \
    MOXLog_logMessage(MOXXMLLog_g_instrumentationMask, MOXXMLLog_g_submoduleMask, level,           \
                      submodule, MODULE_XML, message, ##__VA_ARGS__)
/* The ## before __VA_ARGS__ drops the comma when nothing follows the message, so a message without
   parameters still compiles. */
#define MOXXMLLog_exception(submodule, message, ...)                                               \
    MOXXMLLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXXMLLog_warn(submodule, message, ...)                                                    \
    MOXXMLLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
/* A template followed by a free format. */
#define MOXXMLLog_templateAt(level, submodule, message, format, ...)                               \
    MOXLog_logMessageParamString(MOXXMLLog_g_instrumentationMask, MOXXMLLog_g_submoduleMask,       \
                                 level, submodule, MODULE_XML, message, format, ##__VA_ARGS__)
/* A free format alone. */
#define MOXXMLLog_formatAt(level, submodule, format, ...)                                          \
    MOXLog_logParamString(MOXXMLLog_g_instrumentationMask, MOXXMLLog_g_submoduleMask, level,       \
                          submodule, MODULE_XML, format, ##__VA_ARGS__)

/* The parser's calls. */
#define MOXXMLLog_parserException(message, ...)                                                    \
    MOXXMLLog_exception(MOX_XML_SUBMODULE_MASK_PARSER, message, ##__VA_ARGS__)

#endif

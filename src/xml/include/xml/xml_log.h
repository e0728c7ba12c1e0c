/* xml/xml_log.h: the xml module's message templates and submodule bits.
 * The module's masks are MOXXMLLog_g_instrumentationMask and
 * MOXXMLLog_g_submoduleMask (log/log_mask.h). */
#ifndef xml_log_h
#define xml_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits and the module's own message templates: one declaration
 * each here, defined in log/XMLLog.cpp. */
#define MOX_XML_SUBMODULE_MASK_SAVE_CONTEXT 0x0001

PAVO_END_C_DECLS
#endif

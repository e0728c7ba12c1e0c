// Message templates of the xml module.
#include "xml/xml_log.h"

extern "C" {}

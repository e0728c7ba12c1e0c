// Message templates of the transport module.
#include "transport/transport_log.h"

extern "C" {}

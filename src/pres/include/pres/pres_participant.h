/* pres/pres_participant.h: the participant's operations that presentation
 * common stands on: the product version, the locator list policy, and the
 * encoded-size and batch-buffer-size rules over the participant's security
 * plugins and a writer's batch settings.
 *
 * The participant record here holds only the members these operations read;
 * the participant itself adds the rest of its record. */
#ifndef pres_participant_h
#define pres_participant_h
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESTypePluginEndpointInfo;

/* Four single-digit version numbers, major first. */
struct PRESProductVersion {
    uint8_t major;
    uint8_t minor;
    uint8_t release;
    uint8_t revision;
};

/* Parses "M", "M.m", "M.m.r" or "M.m.r.v" (each one character); 1, or 0 with
 * *version unchanged for a NULL or empty text or a misplaced separator. */
PAVO_EXPORT int PRESProductVersion_fromString(struct PRESProductVersion *version, const char *text);

PAVO_END_C_DECLS
#endif

/* pres/pres_participantDirectedWrite.h: reading the reader GUID of a directed
 * write, in the byte order the sending participant uses, as its remote
 * participant record, the writer's version information and the participant's
 * setting tell. */
#ifndef pres_participantDirectedWrite_h
#define pres_participantDirectedWrite_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MIGRtpsGuid;
struct MOXCdrStream;
struct PRESParticipant;
struct REDAWorker;

/* What a reader queue knows of the sending writer's participant: its vendor
 * id (big-endian order of the two octets) and protocol version (major,
 * minor; 0.0 when not known). */
struct PRESParticipantRemoteVersion {
    uint16_t vendorId;
    unsigned char protocolVersion[2];
};

/* Reads the GUID at the stream's position: big-endian words, or in native
 * order for older releases; a participant of another vendor speaking a
 * protocol below 2.4 sends none (the GUID becomes zero). 0 when it cannot be
 * read. */
PAVO_EXPORT int PRESParticipant_deserializeDirectedWriteGuid(
    struct MIGRtpsGuid *guid, struct MOXCdrStream *stream,
    const struct PRESParticipantRemoteVersion *remoteVersion, struct PRESParticipant *participant,
    const struct MIGRtpsGuid *remoteGuid, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif

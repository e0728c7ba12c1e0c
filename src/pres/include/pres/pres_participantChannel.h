/* pres/pres_participantChannel.h: the participant announcement channel as
 * far as host-name updates reach it. The DNS tracker calls
 * PRESParticipantAnnouncementChannel_onHostnameUpdated when a peer's host
 * name resolves to a new address; the channel moves its destinations and
 * pushes the changed destination list into its anonymous announcement
 * writer. */
#ifndef pres_participantChannel_h
#define pres_participantChannel_h
#include "netio/netio_destinationList.h"
#include "osapi/osapi_export.h"
#include "transport/transport_plugin.h"
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct REDAWorker;
struct PRESParticipantAnnouncementChannel;

/* Pushes the channel's destination list (with its change list) into the
 * anonymous announcement writer; 1 or 0. */
typedef int (*PRESParticipantAnnouncementChannelUpdateFunction)(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker);

struct PRESParticipantAnnouncementChannel {
    struct REDAExclusiveArea *exclusiveArea; /* the writer group's; above the list's own */
    struct MOXNetioDestinationList *destinationList;
    PRESParticipantAnnouncementChannelUpdateFunction updateAnonWriterProperty;
};

/* The DNS tracker's listener: ignored is not read, channelHolder points at
 * the channel pointer (the first word of the listener's parameter block).
 * Enters the channel's area, moves the locator's references to newAddress
 * and, when that changed the destinations, pushes them; 1, or 0 (logged). */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_onHostnameUpdated(
    void *ignored, void *channelHolder, const struct MOXNetioLocator *locator,
    const PAVO_Transport_Address_t *newAddress, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif

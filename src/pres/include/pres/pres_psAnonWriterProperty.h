/* pres/pres_psAnonWriterProperty.h: the property of an anonymous writer, a
 * writer that sends to an explicit list of destinations instead of matched
 * readers (the participant announcement writer), and its way into the
 * anonymous writer service.
 *
 * The writer is created from the property's writer part (kindMask bit 1);
 * protocol.protocolPeriod is its announcement period and
 * protocol.protocolDelay3 its second (domain broadcast) period. Later the
 * owner pushes the whole property: the periods and the domain broadcast
 * locator go to the anonymous writer service, and so do the destinations,
 * as the list's change list when the writer took every earlier push, else
 * as the whole list. */
#ifndef pres_psAnonWriterProperty_h
#define pres_psAnonWriterProperty_h
#include "netio/netio_destinationList.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "pres/pres_psServiceProperty.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;
struct REDAWorker;

struct PRESPsAnonWriterProperty {
    struct PRESPsSrWriterProperty parent;
    /* The reader entity id every sample addresses. */
    uint32_t readerObjectId;
    /* Set for a push only; the list is read under the caller's lock, which
     * serializes every change of it. */
    struct MOXNetioDestinationList *destinationList;
    struct MOXNetioLocatorInlineList *changeList;
    /* kind -1: no domain broadcast. */
    struct MOXNetioLocator domainBroadcastLocator;
};

/* The writer defaults with kindMask 6 (anonymous), no destinations and no
 * domain broadcast locator. */
PAVO_EXPORT void PRESPsAnonWriterProperty_initialize(struct PRESPsAnonWriterProperty *property);

/* Gives an anonymous writer its periods, domain broadcast locator and
 * destinations. A writer not enabled yet keeps nothing: its enable starts it
 * from its creation property and the next push completes it. 1, or 0 with
 * *failReason (may be NULL) PRES_RETURN_ERROR (logged). */
PAVO_EXPORT int PRESPsService_setAnonWriterProperty(struct PRESService *service, int *failReason,
                                                    void *writer,
                                                    const struct PRESPsAnonWriterProperty *property,
                                                    struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif

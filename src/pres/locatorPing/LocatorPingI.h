// The locator ping channel's records, shared by its sources, and the seam
// through which its endpoints write, take and report.
#ifndef LocatorPingI_h
#define LocatorPingI_h
#include <cstdint>

#include "event/event_generator.h"
#include "netio/netio_destinationList.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psService.h"
#include "pres/pres_sampleInfo.h"

struct COMMENDFacade;
struct PRESTopic;

// The listener record the reader is created with: the service calls it as a
// reader listener (data available only), with the record itself as the
// listener, so the reader it belongs to follows.
struct PRESLocatorPingReaderListener {
    struct PRESPsReaderListener base;
    struct PRESLocatorPingReader *reader;
};

struct PRESLocatorPingReader {
    struct PRESParticipant *participant;
    void *endpoint;
    void *group;
    struct PRESLocatorPingReaderListener listener;
    struct PRESLocatorPingChannel *channel;
};

struct PRESLocatorPingWriter {
    struct PRESPsAnonWriterProperty *property; /* kept for destination updates */
    struct PRESParticipant *participant;
    void *endpoint;
    void *group;
    struct MIGRtpsGuid guid; /* the single instance written */
    int32_t suspended;
};

struct PRESLocatorPingEventListener {
    struct MOXEventListener base;
    struct PRESLocatorPingChannel *channel;
};

// Every field is used under the channel's exclusive area.
struct PRESLocatorPingChannel {
    struct PRESLocatorPingChannelProperty property;
    struct PRESParticipant *participant;
    struct MIGRtpsGuid localGuid;
    struct COMMENDFacade *facade;
    struct PRESTypePlugin *typePlugin;
    struct PRESTopic *topic;
    struct MOXNetioDestinationList destinationList;
    int32_t destinationListInitialized;
    struct REDAExclusiveArea *exclusiveArea;
    struct PRESLocatorPingWriter *writer;
    struct PRESLocatorPingReader *reader;
    int32_t enabled;
    int32_t pingEpoch;
    int32_t destinationEpoch;
    int32_t forgedPrefixCount; /* pings dropped for naming another participant */
    struct PRESLocatorPingEventListener onPing;
    struct PRESLocatorPingEventListener onCheck;
    struct PRESLocatorPingEventListener onUpdateDestinations;
    // The reports: the service's built-in channel forwarder, the one
    // service request sample reused for each, and the participant's service
    // request writers, found at the enable (none: no reports).
    struct PRESPsServiceBuiltinChannelForwarder *forwarder;
    void *serviceRequestSample;
    struct PRESLocalEndpoint *serviceRequestWriter;
    struct PRESLocalEndpoint *secureServiceRequestWriter;
};

namespace pavo::pres::locatorPing {

// The pub/sub service's paths for the channel's endpoints and its reports,
// the service's own by default, replaced by tests. A NULL operation fails
// (the caller logs it).
struct PingIo {
    int (*enableGroup)(void *group, REDAWorker *worker);
    int (*enableEndpoint)(void *endpoint, REDAWorker *worker);
    // One message written to that locator only.
    int (*write)(void *endpoint, const PRESLocatorPingMessage *message,
                 const MOXNetioLocator *destination, REDAWorker *worker);
    // The writer's (a PRESLocatorPingWriter) destinations after a change.
    int (*setDestinations)(void *writer, MOXNetioDestinationList *list, REDAWorker *worker);
    int (*take)(void *endpoint, void ***data, int32_t *count, PRESLoanedSampleInfo ***infos,
                REDAWorker *worker);
    int (*finish)(void *endpoint, void **data, PRESLoanedSampleInfo **infos, int32_t count,
                  REDAWorker *worker);
    // The locator reachability report to one remote participant.
    int (*sendLocatorList)(PRESLocatorPingChannel *channel, const uint32_t *prefix, int secure,
                           const PRESLocatorQosPolicy *list, REDAWorker *worker);
};

PingIo &pingIo();

void onDataAvailable(PRESLocatorPingReaderListener *listener, void *endpoint, REDAWorker *worker);

// The service's own write of one ping to one of the writer's destinations,
// and its push of the destinations to the anonymous writer.
int writeOfService(void *endpoint, const PRESLocatorPingMessage *message,
                   const MOXNetioLocator *destination, REDAWorker *worker);
int setDestinationsOfService(void *writer, MOXNetioDestinationList *list, REDAWorker *worker);

// The reports through the service request writers (LocatorPingReport.cpp):
// what the enable finds and makes, its release at the shutdown, and one
// report to one remote participant's service request reader.
bool prepareReports(PRESLocatorPingChannel *channel, REDAWorker *worker);
void releaseReports(PRESLocatorPingChannel *channel, REDAWorker *worker);
int reportOfService(PRESLocatorPingChannel *channel, const uint32_t *prefix, int secure,
                    const PRESLocatorQosPolicy *list, REDAWorker *worker);

} // namespace pavo::pres::locatorPing

#endif

// The steps of enabling a local writer that the enable and its tests share
// (private to the module): the writer's encapsulations, its largest sample,
// the compression decision and the message-size check; the history set-up;
// the communication writers.
#ifndef pres_psService_PsWriterEnableI_h
#define pres_psService_PsWriterEnableI_h
#include <cstdint>

#include "PsServiceI.h"
#include "commend/commend_localEndpoint.h"
#include "osapi/osapi_compression.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_typePlugin.h"
#include "transport/transport_plugin.h"

struct MOXNetioConfigurator;

namespace pres::psService {

// The encapsulation records of one enable, freed with it: the installed
// transport plugins (N), one encapsulation slot per plugin, and the
// writer's list of distinct encapsulations with their buffer modes.
struct WriterEncapsulations {
    PAVO_Transport_Plugin **transports = nullptr;
    int32_t transportCount = 0;
    COMMENDTransportEncapsulationInfo *perTransport = nullptr;
    MOXEncapsulationInfo *list = nullptr;
    int32_t listLength = 0;

    WriterEncapsulations() = default;
    WriterEncapsulations(const WriterEncapsulations &) = delete;
    WriterEncapsulations &operator=(const WriterEncapsulations &) = delete;
    ~WriterEncapsulations();
    void reset();
};

// 7 (XCDR2 little-endian) for a data representation of XCDR2 alone, else 1.
uint16_t defaultEncapsulationId(const PRESDataRepresentationQosPolicy &representation);

// The installed transport plugins, in the configurator's order. false after
// its log line.
bool getInstalledTransports(WriterEncapsulations &out, MOXNetioConfigurator *configurator,
                            REDAWorker *worker);

// The slot of every installed plugin and the writer's encapsulation list from
// the writer's transport encapsulation settings (out.transports filled
// first); sets the writer's plain-CDR fields. An entry for a transport that
// is not installed is skipped with a warning, a second entry for a
// transport merges into its slot, and an id that would be a slot's fifth
// fails. configurator (may be NULL) names transports in messages. false
// after its log line.
bool buildEncapsulationLists(WriterEncapsulations &out, PRESPsServiceWriterRW *rw,
                             MOXNetioConfigurator *configurator, REDAWorker *worker);

// The largest serialized size the type plugin gives over the list (0 for an
// empty list), signed comparison.
int32_t largestSerializedSampleSize(const PRESTypePlugin *plugin, void *endpointData,
                                    const MOXEncapsulationInfo *list, int32_t length);

// What the compression decision reads.
struct CompressionDecision {
    const MOXOsapiCompressionPlugin *plugin; // found for the data representation, or NULL
    int32_t threshold;
    int32_t force;
    const PRESBatchQosPolicy *batch;
    int32_t serializedSampleMaxSize;
    PRESParticipant *participant; // for the batch buffer size
    const PRESTypePluginEndpointInfo *attachInfo;
};
// The plugin the history driver gets: found, or NULL when no sample or batch
// can be compressed smaller (with a status line).
const MOXOsapiCompressionPlugin *eligibleCompressionPlugin(const CompressionDecision &in);

// The smallest message size of the writer's transports into *size, with the
// warning for a reliable synchronous writer whose samples may not fit. false
// after "Transport max message size".
bool checkTransportMessageSize(const PRESPsServiceWriterRW *rw, MOXNetioConfigurator *configurator,
                               const char *typeName, int32_t *size, REDAWorker *worker);

} // namespace pres::psService

#endif

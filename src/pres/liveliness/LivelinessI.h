// The liveliness channel's records, shared by its sources, and the seam
// through which its endpoints write and take.
#ifndef LivelinessI_h
#define LivelinessI_h
#include <cstdint>

#include "event/event_generator.h"
#include "osapi/osapi_time.h"
#include "pres/builtinEndpointProtection.hpp"
#include "pres/pres_interParticipant.h"
#include "pres/pres_interParticipantData.h"
#include "pres/pres_participant.h"
#include "pres/pres_psReader.h"
#include "pres/pres_sampleInfo.h"

struct COMMENDFacade;
struct PRESTopic;
struct PRESTypePlugin;

// The listener record the channel's local readers are created with: the
// service calls it as a reader listener (data available only), with the
// record itself as the listener, so the reader it belongs to follows.
struct PRESInterParticipantReaderListener {
    struct PRESPsReaderListener base;
    struct PRESInterParticipantReader *reader;
};

struct PRESInterParticipantReader {
    void *endpoint;
    void *secureEndpoint;
    struct PRESParticipant *participant;
    void *group;
    struct PRESInterParticipantReaderListener listener;
    struct REDAExclusiveArea *exclusiveArea;
    struct PRESInterParticipant *channel;
    void *propertyStorage; /* the data maximum length as a property entry */
    // The secure reader's attributes mask and plugin mask, 0 without it.
    uint64_t securityAttributes[2];
};

struct PRESInterParticipantWriter {
    void *endpoint;
    void *secureEndpoint;
    struct PRESParticipant *participant;
    void *group;
    struct REDAExclusiveArea *exclusiveArea;
    // The secure writer's attributes mask and plugin mask, 0 without it.
    uint64_t securityAttributes[2];
};

struct PRESInterParticipantEventListener {
    struct MOXEventListener base;
    struct PRESInterParticipant *channel;
};

// What an automatic assertion event carries.
struct PRESInterParticipantEventStorage {
    int32_t epoch;
    int32_t secure;
};

// Index 0 is the non-secure kind, 1 the secure one. The periods, epochs and
// the last manual time are written by the participant under its own area
// and read by the event under the channel's: every access is atomic, a
// time packed into one 64-bit word (seconds above, fraction below).
struct PRESInterParticipant {
    struct PRESParticipant *participant;
    struct PRESInterParticipantReader *reader;
    struct PRESInterParticipantWriter *writer;
    struct PRESTopic *topic;
    struct PRESTopic *secureTopic;
    struct PRESTypePlugin *typePlugin;
    struct PRESInterParticipantProperty property;
    uint32_t localGuidPrefix[3];
    struct COMMENDFacade *facade;
    struct PRESInterParticipantEventListener eventListener;
    uint64_t automaticPeriod[2];
    int32_t epoch[2];
    struct REDAExclusiveArea *exclusiveArea;
    uint64_t lastManualAssertion;
    int32_t skipAutomaticAfterManual;
    // Messages dropped because the prefix they name is not their writer's.
    int32_t forgedPrefixCount;
};

namespace pavo::pres::liveliness {

// The pub/sub service's enable, write and take paths of the channel's
// groups and endpoints: the service's own by default, replaced by tests. A
// NULL operation fails (the caller logs it).
struct EndpointIo {
    int (*enableGroup)(void *group, REDAWorker *worker);
    int (*enableEndpoint)(void *endpoint, REDAWorker *worker);
    // One sample with default parameters; 1 or 0.
    int (*write)(void *endpoint, const PRESInterParticipantData *sample, REDAWorker *worker);
    // Every available sample on loan; 1 (count 0: none) or 0.
    int (*take)(void *endpoint, void ***data, int32_t *count, PRESLoanedSampleInfo ***infos,
                REDAWorker *worker);
    // Gives back what take lent.
    int (*finish)(void *endpoint, void **data, PRESLoanedSampleInfo **infos, int32_t count,
                  REDAWorker *worker);
};

EndpointIo &endpointIo();

// The pub/sub service's write (default parameters), take of everything
// available and return of the loan, as both built-in channels use them.
int writeOfService(void *endpoint, const PRESInterParticipantData *sample, REDAWorker *worker);
int takeOfService(void *endpoint, void ***data, int32_t *count, PRESLoanedSampleInfo ***infos,
                  REDAWorker *worker);
int finishOfService(void *endpoint, void **data, PRESLoanedSampleInfo **infos, int32_t count,
                    REDAWorker *worker);

// The pub/sub service's enabling of a group or local endpoint of the
// built-in channels; 1 or 0.
int enableGroupOfService(void *group, REDAWorker *worker);
int enableEndpointOfService(void *endpoint, REDAWorker *worker);

// The protection of the secure writer (writer) or reader, key protection
// turned off with a warning; false (logged) when it could not be got.
bool secureProtection(PRESInterParticipant *channel, bool writer, BuiltinEndpointProtection &out,
                      REDAWorker *worker);

MOXNtpTime unpackTime(uint64_t packed);
uint64_t packTime(const MOXNtpTime &time);
MOXNtpTime channelNow(const PRESInterParticipant *channel);

// Reader and writer of the channel (LivelinessReader.cpp, LivelinessWriter.cpp).
PRESInterParticipantReader *readerNew(PRESInterParticipant *channel, REDAExclusiveArea *area,
                                      REDAWorker *worker);
bool readerEnable(PRESInterParticipantReader *reader, REDAWorker *worker);
bool readerShutdown(PRESInterParticipantReader *reader, REDAWorker *worker);
void readerDelete(PRESInterParticipantReader *reader);
PRESInterParticipantWriter *writerNew(PRESInterParticipant *channel, REDAExclusiveArea *area,
                                      REDAWorker *worker);
bool writerEnable(PRESInterParticipantWriter *writer, REDAWorker *worker);
bool writerWrite(PRESInterParticipantWriter *writer, bool nonSecure, bool secure,
                 const PRESInterParticipantData *sample, REDAWorker *worker);
bool writerShutdownEndpoint(PRESInterParticipantWriter *writer, bool secure, REDAWorker *worker);
bool writerShutdown(PRESInterParticipantWriter *writer, REDAWorker *worker);
void writerDelete(PRESInterParticipantWriter *writer);

// The remote side (LivelinessRemote.cpp).
int32_t remoteReaderReliability(const PRESParticipantParameter &remote, int localReliable);
int removeRemoteParticipant(PRESInterParticipant *channel, const uint32_t *prefix,
                            REDAWorker *worker);

// Receiving: what the reader does with the samples it took.
void onDataAvailable(PRESInterParticipantReaderListener *listener, void *endpoint,
                     REDAWorker *worker);

} // namespace pavo::pres::liveliness

#endif

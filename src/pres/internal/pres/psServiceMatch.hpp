// pres/psServiceMatch.hpp: the QoS rules of the endpoint compatibility
// check over the values both sides of a pair hold, whichever is local.
#ifndef pres_psServiceMatch_hpp
#define pres_psServiceMatch_hpp
#include <cstdint>

#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceMatch.h"
#include "pres/pres_qos.h"

namespace pavo::pres::psService {

// One side's values the rules compare.
struct MatchQosView {
    PRESReliabilityQosPolicy reliability;
    int32_t ownershipKind;
    PRESPresentationQosPolicy presentation;
    PRESLivelinessQosPolicy liveliness;
    int32_t durabilityKind;
    MOXNtpTime deadline;
    MOXNtpTime latencyBudget;
    int32_t destinationOrderKind;
    PRESProductVersion productVersion;
};

// The rules' values of a local writer, and of a remote reader from its
// read-only area and (deadline, latency budget) its read-write area.
MatchQosView localWriterView(const PRESPsServiceWriterRW &writer);
MatchQosView remoteReaderView(const PRESPsServiceRemoteReaderRO &ro,
                              const PRESPsServiceRemoteReaderRW &rw);
// The same of a local reader, and of a remote writer.
MatchQosView localReaderView(const PRESPsServiceReaderRW &reader);
MatchQosView remoteWriterView(const PRESPsServiceRemoteWriterRO &ro,
                              const PRESPsServiceRemoteWriterRW &rw);

// Runs every rule, writer against reader, counting each failure in status
// (its policy's count and lastPolicyId) and logging it; localIsWriter
// picks the local side's message texts. The totals are the caller's. 1
// when all pass.
int checkQosRules(const MatchQosView &writer, const MatchQosView &reader, bool localIsWriter,
                  PRESPsServiceIncompatibleQosStatus &status);

// The durability precondition: false only for a TRANSIENT or PERSISTENT
// reader without direct communication when neither side's service kind is
// 1 and, for a remote writer (remoteWriterVersion given), that writer is
// newer than 5.0.
bool durabilityPreconditionHolds(const PRESDurabilityQosPolicy &readerDurability,
                                 int32_t writerServiceKind, int32_t readerServiceKind,
                                 const PRESProductVersion *remoteWriterVersion);

// What the pair's names are for the incompatible-QoS warning; any may be
// null (then no warning names the topic).
struct MatchWarningContext {
    PRESPsService *service;
    const void *remoteRO;
    const REDAWeakReference *localTopic;
    REDAWorker *worker;
};

// The end of the compatibility check once partitions and filters passed:
// the QoS rules, data representation (policy id 32) and the security
// result the caller computed. Any failure raises totalCount and
// totalCountChange by one and logs the incompatible-QoS warning:
// PRES_PS_SERVICE_MATCH_INCOMPATIBLE; else PRES_PS_SERVICE_MATCH_COMPATIBLE.
PRESPsServiceMatchResult
concludePairChecks(const MatchQosView &writer, const MatchQosView &reader, bool localIsWriter,
                   const PRESDataRepresentationQosPolicy &writerRepresentation,
                   const PRESDataRepresentationQosPolicy &readerRepresentation,
                   bool securityCompatible, PRESPsServiceIncompatibleQosStatus &status,
                   const MatchWarningContext &context);

// The participant's text settings the filter intersection uses.
struct FilterTextSettings {
    int characterEncoding;
    int normalization;
    int escapedCharacters;
};

// The channel filter step: writes a PRESPsServiceChannelFilterResult in
// *result and fills status (taken from the service's pool when it has no
// buffer; given back when the reader has no filter) with one entry per
// writer channel, 1 where the channel can pass the reader's samples.
// PRES_PS_SERVICE_MATCH_NOT_MATCHED when no channel intersects (a pool
// failure included), else PRES_PS_SERVICE_MATCH_COMPATIBLE.
PRESPsServiceMatchResult hasMatchingFilter(PRESPsService *service, int *result,
                                           PRESLocatorFilterMatchStatusSeq &status,
                                           const PRESLocatorFilterQosProperty &channels,
                                           const PRESContentFilterProperty &readerFilter,
                                           const FilterTextSettings &settings);

} // namespace pavo::pres::psService

#endif

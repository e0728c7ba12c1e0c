// What both reader queues take alike from a locally added sample's
// identities. Private to the module.
#ifndef pres_readerQueue_ReaderQueueLocalDataI_h
#define pres_readerQueue_ReaderQueueLocalDataI_h
#include "mig/mig_rtps.h"
#include "pres/pres_identity.h"
#include "pres/pres_psReaderLocalData.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::rq {

// The entry's fields for the identities a local sample may carry.
struct LocalIdentityTargets {
    REDASequenceNumber *originalWriterSn;
    MIGRtpsGuid *relatedWriterGuid;
    REDASequenceNumber *relatedSn;
    MIGRtpsGuid *sourceGuid;
    MIGRtpsGuid *relatedSourceGuid;
    MIGRtpsGuid *relatedReaderGuid;
};

// Copies each identity the local sample carries; a zero GUID or an unknown
// number leaves its target as it is.
inline void copyLocalIdentities(const PRESPsReaderLocalData &local,
                                const LocalIdentityTargets &to) {
    const auto guid = [](const PRESOctetGuid &from, MIGRtpsGuid *target) {
        if (!PRESOctetGuid_isZero(&from)) {
            PRESOctetGuid_to_mig_guid(&from, target);
        }
    };
    const auto sn = [](const REDASequenceNumber &from, REDASequenceNumber *target) {
        if (!pavo::reda::snIsUnknown(from)) {
            *target = from;
        }
    };
    sn(local.originalWriterSequenceNumber, to.originalWriterSn);
    guid(local.relatedOriginalWriterGuid, to.relatedWriterGuid);
    sn(local.relatedOriginalWriterSequenceNumber, to.relatedSn);
    guid(local.sourceGuid, to.sourceGuid);
    guid(local.relatedSourceGuid, to.relatedSourceGuid);
    guid(local.relatedReaderGuid, to.relatedReaderGuid);
}

} // namespace pavo::pres::rq

#endif

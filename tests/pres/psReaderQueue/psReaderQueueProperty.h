// The unkeyed reader queue's test property: small allocations, best
// effort, keep last 1, instance scope. Shared by the unkeyed queue's
// fixtures and the tests that put an unkeyed queue next to a keyed one.
#ifndef tests_pres_psReaderQueue_psReaderQueueProperty_h
#define tests_pres_psReaderQueue_psReaderQueueProperty_h
#include "osapi/osapi_time.h"
#include "pres/pres_psReaderQueue.h"

namespace pavo::test {

// Builds a complete queue property from constants and hands it back by value, so a caller can
// change its own copy before creating a queue without affecting others. Fields not assigned here
// keep the zero from the empty braces.
inline PRESPsReaderQueueProperty defaultProperty() {
    PRESPsReaderQueueProperty p{};
    p.base.maxPooledSerializedSize = -1;
    p.base.maxSerializedSampleSize = 8;
    // Same value as the last word of readerGuid below; change the two together.
    p.base.readerEntityId = 0x00000104;
    p.base.remoteWriterAllocation = {2, -1, 2};
    p.base.virtualWriterAllocation = {2, -1, 2};
    p.readerGuid = MIGRtpsGuid{0x01010101, 0x02020202, 0x03030303, 0x00000104};
    // Copies the GUID, so it has to follow the assignment above.
    p.virtualReaderGuid = p.readerGuid;
    p.initialSamples = 4;
    p.maxSamples = -1;
    p.sampleAllocationIncrement = 4;
    p.maxSamplesPerRemoteWriter = -1;
    p.initialInfos = 4;
    p.maxInfos = -1;
    p.infoAllocationIncrement = 4;
    p.initialOutstandingReads = 1;
    // PerReadLimitAndMasks holds four non-empty loans at once, so it needs this much room.
    p.maxOutstandingReads = 4;
    p.readAllocationIncrement = 1;
    p.maxSamplesPerRead = 16;
    p.reliability.kind = 1;
    p.presentation.accessScope = 0;
    // The macro expands to a braced initializer, so the type name in front turns it into a
    // temporary that can be assigned.
    p.deadlinePeriod = MOXNtpTime MOX_NTP_TIME_INFINITE;
    p.minimumSeparation = MOXNtpTime MOX_NTP_TIME_ZERO;
    p.historyKind = 0;
    p.historyDepth = 1;
    p.readerDataLifecycle = {MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE,
                             MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE};
    p.virtualWriterMode = 1;
    p.checkpointFrequency = 1;
    p.samplesPerAppAck = -1;
    p.virtualReaderAllocation = {1, -1, 1};
    p.serviceRemoteWriterAllocation = {2, -1, 2};
    // The cast only satisfies a non-const field: a string literal outlives this call but must not
    // be written through.
    p.topicName = const_cast<char *>("Counters");
    p.typeName = const_cast<char *>("Counter");
    p.cdrSupportMask = 0x1;
    p.generateNotAliveNoWritersSample = 1;
    return p;
}

} // namespace pavo::test

#endif

// The reliable writer's property: its defaults and its change on a running
// writer.
#include <cstring>

#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

// This zero time has two uses: as the period that is refused, and as the time given to
// postHeartbeat for an event that is due at once.
constexpr MOXNtpTime kZero{0, 0};
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
// setDefault stores the addresses of this constant and the next one in a property, so both need
// static storage, and the holder of a property must not free or write through those pointers.
constexpr MOXEncapsulationInfo kDefaultEncapsulation{1, 0, 0, 0}; // CDR_LE
constexpr COMMENDTransportEncapsulationInfo kDefaultTransportEncapsulation{
    nullptr, 1, {1, 0, 0, 0}};

bool isZero(const MOXNtpTime &t) {
    return MOXNtpTime_compareI(t, kZero) == 0;
}

bool sameTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) == 0;
}

} // namespace

namespace pavo::commend::srw {

// Checks the property before it opens a cursor, so a refused one changes nothing. The record is
// then changed in steps: the heartbeat event, the plain fields, and last the entry ports. A 0
// caused by the entry ports therefore comes back with the other fields already replaced.
int setWriterProperty(COMMENDWriterService *service, const REDAWeakReference *writer,
                      const void *property, REDAWorker *worker) {
    auto *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    const auto &p = *static_cast<const COMMENDSrWriterServiceReliableWriterProperty *>(property);
    // A count of -1 leaves the entry ports as they are, and 0 up to the maximum replaces them; -2
    // is refused.
    if (p.parent.unicastLocatorCount > COMMEND_SRW_UNICAST_LOCATOR_MAX ||
        p.parent.unicastLocatorCount < -1 || isZero(p.heartbeatPeriod) ||
        isZero(p.fastHeartbeatPeriod) || isZero(p.lateJoinerHeartbeatPeriod) ||
        isZero(p.sendWindowUpdatePeriod) || isZero(p.virtualHeartbeatPeriod)) {
        // A zero period would make its event fire without pause.
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    if (writers.key<uint32_t>() == nullptr) {
        return 0;
    }
    auto *rw = writers.modify<COMMENDSrWriterServiceWriterRW>();
    if (rw == nullptr) {
        return 0;
    }
    const MOXNtpTime period = p.fastHeartbeatMode ? p.fastHeartbeatPeriod : p.heartbeatPeriod;
    // An equal period leaves the pending heartbeat alone. The new period is stored only after its
    // event was posted, so a failed post leaves the record on the old one.
    if (!sameTime(period, rw->currentHeartbeatPeriod)) {
        // The pending heartbeat is replaced: it fires at once and then
        // follows the new period.
        if (!postHeartbeat(s, *writer, rw->heartbeatEpoch, kZero)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return 0;
        }
        rw->currentHeartbeatPeriod = period;
    }
    // Three values matter here: 1 sets the flag, 2 keeps what the writer has, and anything else
    // clears it.
    if (p.suppressAppAck != 2) {
        rw->suppressAppAck = p.suppressAppAck == 1 ? 1 : 0;
    }
    // Uses the period stored just above, so it has to come after it: with a current period of 3 s
    // and a late joiner period of 30 s the result is 3 s.
    rw->lateJoinerHeartbeatPeriod =
        minimum(rw->currentHeartbeatPeriod, p.lateJoinerHeartbeatPeriod);
    rw->transportPriority = p.parent.transportPriority;
    rw->livelinessLeaseDuration = p.parent.livelinessLeaseDuration;
    rw->heartbeatPeriod = p.heartbeatPeriod;
    rw->fastHeartbeatPeriod = p.fastHeartbeatPeriod;
    rw->fastHeartbeatMode = p.fastHeartbeatMode;
    rw->disableRepairPiggybackHeartbeat = p.disableRepairPiggybackHeartbeat;
    rw->maxHeartbeatRetries = p.maxHeartbeatRetries;
    rw->maxBytesPerRepair = p.maxBytesPerRepair;
    rw->minSampleKeepDuration = p.minSampleKeepDuration;
    rw->maxSampleKeepDuration = p.maxSampleKeepDuration;
    rw->keepDurationIncreaseFactor = p.keepDurationIncreaseFactor;
    rw->keepDurationDecreaseFactor = p.keepDurationDecreaseFactor;
    rw->adaptiveSampleKeepDuration = p.adaptiveSampleKeepDuration;
    // A changed interval starts its count again from zero; an unchanged one keeps the samples
    // counted so far.
    if (p.samplesPerPiggybackHeartbeat != rw->samplesPerPiggybackHeartbeat) {
        rw->samplesPerPiggybackHeartbeat = p.samplesPerPiggybackHeartbeat;
        rw->samplesSincePiggybackHeartbeat = 0;
    }
    if (p.parent.unicastLocatorCount != -1 &&
        !COMMENDFacade_updateEntryPorts(s->parent.facade, rw->entryPorts, &rw->entryPortCount,
                                        p.parent.unicastLocators, p.parent.unicastLocatorCount,
                                        &p.parent.transportAliases, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entryports");
        return 0;
    }
    return 1;
}

} // namespace pavo::commend::srw

extern "C" {

void COMMENDSrWriterServiceReliableWriterProperty_setDefault(
    struct COMMENDSrWriterServiceReliableWriterProperty *property) {
    // What is not set below stays zero. That includes unicastLocatorCount, which is 0 and not -1:
    // setWriterProperty takes such a property as a request for an empty locator list.
    std::memset(property, 0, sizeof *property);
    COMMENDSrWriterServiceWriterProperty &shared = property->parent;
    shared.livelinessLeaseDuration = kInfinite;
    for (MOXNetioLocator &locator : shared.unicastLocators) {
        locator.kind = -1;
    }
    shared.jobGroupPriority = -1;
    shared.encapsulationCount = 1;
    shared.encapsulations = &kDefaultEncapsulation;
    shared.transportEncapsulationCount = 1;
    shared.transportEncapsulations = &kDefaultTransportEncapsulation;
    COMMENDSrWriterServiceReliableWriterProperty &p = *property;
    p.pushMode = 1;
    p.heartbeatPeriod = MOXNtpTime{30, 0};
    p.fastHeartbeatPeriod = MOXNtpTime{30, 0};
    p.lateJoinerHeartbeatPeriod = MOXNtpTime{30, 0};
    p.virtualHeartbeatPeriod = kInfinite;
    p.samplesPerVirtualHeartbeat = -1;
    p.maxHeartbeatRetries = 10;
    p.maxBytesPerRepair = 5000;
    p.samplesPerPiggybackHeartbeat = 1;
    // The fraction counts units of 1/2^32 s, so 1 ms is 4294967296 / 1000, cut to 4294967.
    p.minSampleKeepDuration = MOXNtpTime{0, 4294967}; // 1 ms
    p.maxSampleKeepDuration = MOXNtpTime{1, 0};
    p.adaptiveSampleKeepDuration = 1;
    p.keepDurationDecreaseFactor = 95;
    p.keepDurationIncreaseFactor = 150;
    p.keepDurationCheckDivisor = -1;
    p.minSendWindowSize = 256;
    p.maxSendWindowSize = 256;
    p.sendWindowUpdatePeriod = MOXNtpTime{30, 0};
    p.sendWindowIncreaseFactor = 105;
    p.sendWindowDecreaseFactor = 50;
    p.multicastRepairThreshold = 2;
    p.dynamicSendWindowRatioThreshold = 2;
    p.maxInflightSampleBlocks = 8;
    // The value with which setWriterProperty keeps the writer's current setting.
    p.suppressAppAck = 2;
}

} // extern "C"

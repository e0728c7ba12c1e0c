// The session nonce and the session epoch, which only grows across runs
// because the signature state file keeps it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ParticipantI.h"
#include "clock/clock_clock.h"
#include "log/PresLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_file.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"
#include "osapi/osapi_utility.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_property.h"

namespace {

constexpr const char *kNameKey = "dds.participant.zorvik_name";
constexpr const char *kStateFileKey =
    "dds.discovery_config.signature_validation_persistent_state_file";

struct EpochReport {
    static void takeFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE); }
    static void giveFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE); }
};

const PRESSequenceProperty *propertyList(const PRESParticipant *me) {
    return &me->property.parameter.propertyQosPolicy.properties;
}

// The clock reading as a 64-bit RTPS time: seconds high, fraction low.
uint64_t epochFromTime(const MOXNtpTime &t) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (t.sec > 0xFFFFFFFEll) {
        high = 0xFFFFFFFFu;
        low = 0xFFFFFFFEu;
    } else if (t.sec == -1 && (t.frac == 0xFFFFFFFFu || t.frac == 0)) {
        high = 0xFFFFFFFFu;
        low = 0xFFFFFFFFu;
    } else if (t.sec == -1) {
        high = 0xFFFFFFFFu;
        low = t.frac;
    } else {
        high = static_cast<uint32_t>(t.sec);
        low = t.frac;
    }
    return (uint64_t{high} << 32) | low;
}

void logOpenFailure(const char *path, int error) {
    char text[128];
    PRESLog_exceptionTemplate(
        kSubmodule, &MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE, "%s (%s)", path,
        MOXOsapiUtility_getErrorString(text, static_cast<int>(sizeof(text)), error));
}

// Under the epoch mutex (or before the participant is shared).
uint64_t increaseEA(PRESParticipant *me) {
    const uint64_t epoch = me->sessionEpoch + 1;
    me->sessionEpoch = epoch;
    FILE *file = me->signatureStateFile;
    if (file == nullptr) {
        return epoch;
    }
    const char *path = PRESSequenceProperty_getValue(propertyList(me), kStateFileKey);
    if (path == nullptr) {
        path = "";
    }
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(&epoch, sizeof(epoch), 1, file) != 1 ||
        std::fflush(file) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                  "error writing %s in file %s", "signature epoch", path);
    }
    return epoch;
}

} // namespace

namespace pavo::pres::participant {

bool participantInitializeSessionNonce(PRESParticipant *me) {
    me->sessionEpoch = 0;
    const char *name = PRESSequenceProperty_getValue(propertyList(me), kNameKey);
    if (name == nullptr) {
        me->sessionNonce = MOXOsapiUtility_randRange(1, 2147483647);
        return true;
    }
    const size_t length = std::strlen(name);
    if (length > 0xFFFFFFFFull) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                                  "length of ZORVIK name ('%s') overflows uint32", name);
        return false;
    }
    MOXOsapiMD5State state;
    unsigned char digest[16];
    MOXOsapiMD5State_start(&state);
    MOXOsapiMD5State_update(&state, name, static_cast<uint32_t>(length));
    MOXOsapiMD5State_finish(&state, digest);
    int32_t nonce = 0;
    std::memcpy(&nonce, digest, sizeof(nonce));
    me->sessionNonce = nonce;
    if (!PRESParticipant_initializeZorvikSessionEpoch(me)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "signature epoch");
        return false;
    }
    return true;
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_initializeZorvikSessionEpoch(struct PRESParticipant *me) {
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    if (me->clock != nullptr) {
        (void)me->clock->getTime(me->clock, &now);
    }
    const char *path = PRESSequenceProperty_getValue(propertyList(me), kStateFileKey);
    if (path == nullptr) {
        me->sessionEpoch = epochFromTime(now);
        return 1;
    }
    // One open that never follows a link and keeps the file private; an
    // existing file is read, a new one starts from the clock.
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logOpenFailure(path, errno);
        return 0;
    }
    FILE *file = fdopen(fd, "r+b");
    if (file == nullptr) {
        const int error = errno;
        (void)close(fd);
        logOpenFailure(path, error);
        return 0;
    }
    me->signatureStateFile = file;
    uint64_t stored = 0;
    if (std::fread(&stored, sizeof(stored), 1, file) == 1) {
        me->sessionEpoch = stored;
    } else {
        me->sessionEpoch = epochFromTime(now);
    }
    (void)increaseEA(me);
    return 1;
}

uint64_t PRESParticipant_increaseSessionEpoch(struct PRESParticipant *me) {
    pavo::osapi::SemaphoreGuard<EpochReport> lock =
        pavo::osapi::SemaphoreGuard<EpochReport>::optional(me->sessionEpochMutex);
    return increaseEA(me);
}

int32_t PRESParticipant_getSessionNonce(const struct PRESParticipant *me) {
    return me->sessionNonce;
}

} // extern "C"

// pres/participantLiveliness.hpp: the participant's last liveliness update
// as its writers assert it on every write. A time whose seconds fit 32 bits
// is stored as the participant's word in place; any other goes through
// PRESParticipant_updateLiveliness, which keeps it under the mutex.
#ifndef pres_participantLiveliness_hpp
#define pres_participantLiveliness_hpp
#include <cstdint>

#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"

namespace pavo::pres::participant {

// The time as one word; PRES_PARTICIPANT_LIVELINESS_WORD_IN_RECORD when it
// does not fit one.
inline uint64_t livelinessWord(const MOXNtpTime &time) {
    if (time.sec < 0 || time.sec > 0xFFFFFFFFll) {
        return PRES_PARTICIPANT_LIVELINESS_WORD_IN_RECORD;
    }
    return (static_cast<uint64_t>(time.sec) << 32) | time.frac;
}

// PRESParticipant_updateLiveliness with its word case in line.
inline int updateLiveliness(PRESParticipant *participant, const MOXNtpTime &time) {
    const uint64_t word = livelinessWord(time);
    if (word == PRES_PARTICIPANT_LIVELINESS_WORD_IN_RECORD) {
        return PRESParticipant_updateLiveliness(participant, &time);
    }
    pavo::storeRelaxed(participant->livelinessAsserted, 1);
    pavo::storeRelease(participant->lastLivelinessUpdateWord, word);
    return 1;
}

// What a lookup of a participant's liveliness times found.
enum class LivelinessTimes {
    found,
    unknown, // no participant of the prefix (a remote one may just have gone)
    failed,  // the record could not be read (logged)
};

// PRESParticipant_getLocalOrRemoteParticipantLivelinessTs, telling an unknown
// prefix (nothing logged) from a failure.
LivelinessTimes livelinessTimesOf(PRESParticipant *participant, MOXNtpTime *lastLiveliness,
                                  MOXNtpTime *companion, const MIGRtpsGuid *guidPrefix,
                                  int32_t kind, REDAWorker *worker);

} // namespace pavo::pres::participant

#endif

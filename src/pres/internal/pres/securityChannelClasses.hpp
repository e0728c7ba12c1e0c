// pres/securityChannelClasses.hpp: the security channel's one table of
// message classes: the name each class goes by in messages, the writer and
// the remote reader it travels on, and which counter numbers it.
#ifndef pres_securityChannelClasses_hpp
#define pres_securityChannelClasses_hpp
#include <cstdint>

#include "pres/pres_securityChannel.h"

namespace pavo::pres::securityChannel {

enum class Counter { None, Stateless, Volatile };

struct MessageClass {
    const char *name;
    uint32_t writerId; // 0: not a class of the channel
    uint32_t readerId;
    Counter counter;
};

inline constexpr MessageClass kUnknownClass{"UNKNOWN", 0, 0, Counter::None};

// The entry of classId; kUnknownClass for an id outside 1 to 9.
inline const MessageClass &messageClass(int32_t classId) {
    constexpr uint32_t sw = PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID;
    constexpr uint32_t sr = PRES_SECURITY_CHANNEL_STATELESS_READER_ID;
    constexpr uint32_t vw = PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID;
    constexpr uint32_t vr = PRES_SECURITY_CHANNEL_VOLATILE_READER_ID;
    static constexpr MessageClass classes[] = {
        kUnknownClass,
        {"dds.sec.auth", sw, sr, Counter::Stateless},
        {"com.mox.sec.auth.request", sw, sr, Counter::Stateless},
        {"dds.sec.participant_crypto_tokens", vw, vr, Counter::Volatile},
        {"dds.sec.datawriter_crypto_tokens", vw, vr, Counter::Volatile},
        {"dds.sec.datareader_crypto_tokens", vw, vr, Counter::Volatile},
        {"dds.sec.auth_request", sw, sr, Counter::Stateless},
        {"UNKNOWN", vw, vr, Counter::None},
        {"UNKNOWN", vw, vr, Counter::None},
        {"dds.sec.identity_credential_token", vw, vr, Counter::None},
    };
    return classId >= 1 && classId <= 9 ? classes[classId] : kUnknownClass;
}

} // namespace pavo::pres::securityChannel

#endif

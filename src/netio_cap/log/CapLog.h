/* Call-site helpers of the capture module's log front end (private). */
#ifndef CapLog_h
#define CapLog_h
#include "netio_cap/netio_cap_log.h"

namespace pavo::netio_cap {

// Turns a one-line log macro into a call of the module's log function, adding the call site and
// packing the values into typed parameters. The macro suffix gives the parameters: none, S for a
// text, SS for two texts, D for an integer and DD for two. The suffix has to match what the
// message kind expects, or the log function drops the message.
inline void logNone(const char *file, const char *function, int line, int level, int kind) {
    MOXNetioCapLog_logWithParams(file, function, line, level, kind, 0, nullptr);
}
// Parameter kind 0 marks a text and leaves the integer at 0. The parameter lives on this stack
// frame, so it is valid only during the call.
inline void logString(const char *file, const char *function, int line, int level, int kind,
                      const char *text) {
    const MOXNetioCapLogParam p{0, text, 0};
    MOXNetioCapLog_logWithParams(file, function, line, level, kind, 1, &p);
}
inline void logTwoStrings(const char *file, const char *function, int line, int level, int kind,
                          const char *first, const char *second) {
    const MOXNetioCapLogParam p[2] = {{0, first, 0}, {0, second, 0}};
    MOXNetioCapLog_logWithParams(file, function, line, level, kind, 2, p);
}
// Parameter kind 1 marks an integer. The value travels as 64 bits and is narrowed only when it is
// printed.
inline void logInteger(const char *file, const char *function, int line, int level, int kind,
                       int64_t value) {
    const MOXNetioCapLogParam p{1, nullptr, value};
    MOXNetioCapLog_logWithParams(file, function, line, level, kind, 1, &p);
}
inline void logTwoIntegers(const char *file, const char *function, int line, int level, int kind,
                           int64_t first, int64_t second) {
    const MOXNetioCapLogParam p[2] = {{1, nullptr, first}, {1, nullptr, second}};
    MOXNetioCapLog_logWithParams(file, function, line, level, kind, 2, p);
}

} // namespace pavo::netio_cap

// Pastes the short name onto the constant's prefix, so ERROR becomes
// MOX_NETIO_CAP_LOG_LEVEL_ERROR. The outer macros expand their arguments first, so a short name
// must not itself be a macro at the call site.
#define CAP_LEVEL(l) MOX_NETIO_CAP_LOG_LEVEL_##l
#define CAP_KIND(k) MOX_NETIO_CAP_LOG_KIND_##k
// These are macros because __FILE__, __func__ and __LINE__ must be expanded where the message is
// logged, not inside the inline helpers.
#define CAP_LOG(level, kind)                                                                       \
    pavo::netio_cap::logNone(__FILE__, __func__, __LINE__, CAP_LEVEL(level), CAP_KIND(kind))
#define CAP_LOG_S(level, kind, text)                                                               \
    pavo::netio_cap::logString(__FILE__, __func__, __LINE__, CAP_LEVEL(level), CAP_KIND(kind),     \
                               (text))
#define CAP_LOG_SS(level, kind, a, b)                                                              \
    pavo::netio_cap::logTwoStrings(__FILE__, __func__, __LINE__, CAP_LEVEL(level), CAP_KIND(kind), \
                                   (a), (b))
#define CAP_LOG_D(level, kind, value)                                                              \
    pavo::netio_cap::logInteger(__FILE__, __func__, __LINE__, CAP_LEVEL(level), CAP_KIND(kind),    \
                                (value))
#define CAP_LOG_DD(level, kind, a, b)                                                              \
    pavo::netio_cap::logTwoIntegers(__FILE__, __func__, __LINE__, CAP_LEVEL(level),                \
                                    CAP_KIND(kind), (a), (b))

#endif

// pavo/logFormatCheck.hpp: the compile-time printf check of template log
// calls in the library's own sources, which are compiled with this header
// forced in (-include). The exported print operations take a template record,
// whose format the compiler cannot see at the call; the build generates
// pavo/logFormats.hpp, where each template name denotes a type that carries
// its format as a literal, and the log macros of log/log_log.h check their
// arguments against it at every call site. A message chosen at run time (a
// pointer variable) is not checked.
#ifndef pavo_logFormatCheck_hpp
#define pavo_logFormatCheck_hpp
#include <type_traits>

#include "pavo/logFormats.hpp"

namespace pavo::logformat {

// Never called: the compiler checks a call's arguments against the format.
[[gnu::format(printf, 1, 2)]] inline void printfCheck(const char * /*format*/, ...) {}

// The entry a message expression names, or void for any other pointer.
template <class Message> struct EntryOf { using type = void; };
template <class E> struct EntryOf<const E *> {
    using type = std::conditional_t<std::is_base_of_v<Template, E>, E, void>;
};

} // namespace pavo::logformat

// Checks the arguments of a template log call. message is the expression the
// call passes (&MOX_LOG_..._d); inside a class derived from Names it denotes
// the template's entry. The check is a lambda of its own at each site, so
// that every call is checked and named in the diagnostic; it is never run.
#define PAVO_LOG_CHECK_FORMAT_ARGS(message, ...)                                                   \
    do {                                                                                           \
        struct PavoLogTemplate_ : ::pavo::logformat::Names {                                       \
            using type [[maybe_unused]] = decltype(message);                                       \
        };                                                                                         \
        if (false) {                                                                               \
            [](auto pavoEntry_, const auto &...pavoArgs_) {                                        \
                using PavoEntry_ = typename decltype(pavoEntry_)::type;                            \
                if constexpr (!std::is_void_v<PavoEntry_>) {                                       \
                    ::pavo::logformat::printfCheck(PavoEntry_::printfFormat, pavoArgs_...);        \
                }                                                                                  \
            }(std::type_identity<typename ::pavo::logformat::EntryOf<                              \
                  std::remove_cvref_t<typename PavoLogTemplate_::type>>::type>{},                  \
              ##__VA_ARGS__);                                                                      \
        }                                                                                          \
    } while (0)

#endif

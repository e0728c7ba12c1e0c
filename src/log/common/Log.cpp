// The log core: one call becomes one line of at most 1023 characters, built on
// the stack and handed to the process-wide delivery function.
#include "log/log_common.h"
#include "log/log_log.h"
#include "pavo/atomic.hpp"
#include "pavo/escape.hpp"

#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sys/types.h>

namespace {

constexpr int kLineSize = 1024;
constexpr int kHeaderBudget = 767;
// Room for the text when colours are on: leaves space for the closing reset.
constexpr int kColorTextLimit = 1020;
constexpr int kStringChunk = 1022;
constexpr int kFacilityUser = 1;
constexpr int kFacilityAuthpriv = 10;
constexpr int kFacilityLocal6 = 22;
constexpr int kFacilityLocal7 = 23;
constexpr int32_t kUserTemplateId = 0x02000028;
constexpr int32_t kSecurityEventId = 0x03000040;
constexpr unsigned kServiceModuleIds[] = {0x17, 0x1C, 0x28, 0x29, 0x2B, 0x30, 0x32};

constexpr char kRed[] = "\x1b[0;31m";
constexpr char kBlue[] = "\x1b[0;34m";
constexpr char kYellow[] = "\x1b[0;33m";
constexpr char kGrey[] = "\x1b[1;30m";
constexpr char kReset[] = "\x1b[0m";
constexpr int kColorLen = sizeof(kRed) - 1;
constexpr int kResetLen = sizeof(kReset) - 1;
static_assert(sizeof(kBlue) == sizeof(kRed) && sizeof(kYellow) == sizeof(kRed) &&
              sizeof(kGrey) == sizeof(kRed));

constexpr char kSigsegvHandlerName[] = "MOXOsapiThread_onSigsegvHandler";

// Fatal listener state: callers in the fatal path, and setters under way. A
// count rather than a flag, so concurrent fatal lines keep the listener pinned.
std::atomic<int> g_fatalRunning{0};
std::atomic<int> g_fatalReplacing{0};

int defaultOnMessage(unsigned int, int, int, int, int, const char *line) {
    if (line == nullptr) {
        return 0;
    }
    const int n = std::printf("%s", line);
    // Each line leaves the stream at once: on a pipe or a file standard
    // output holds whole blocks, which a crash or an abort would lose, and
    // which a capture shared with unbuffered error output would show late.
    std::fflush(stdout);
    return n;
}

int levelIndexOf(int levelBit) {
    if (levelBit & MOX_LOG_BIT_FATAL_ERROR) {
        return 0;
    }
    if (levelBit & MOX_LOG_BIT_EXCEPTION) {
        return 1;
    }
    if (levelBit & MOX_LOG_BIT_WARN) {
        return 2;
    }
    if (levelBit & MOX_LOG_BIT_LOCAL) {
        return 3;
    }
    if (levelBit & MOX_LOG_BIT_REMOTE) {
        return 4;
    }
    return 5;
}

void deliver(unsigned int filter, int levelIndex, int module, int messageId, int facility,
             const char *line) {
    // Another thread may register a method meanwhile: one atomic read.
    MOXLogOnMessageMethod method = pavo::loadAcquire(MOXLog_onMessage);
    if (method == nullptr) {
        method = defaultOnMessage;
    }
    method(filter, levelIndex, module, messageId, facility, line);
}

// The line under construction. Header parts are checked against the header
// budget, which lies well inside the buffer, so appends cannot overflow.
struct Line {
    char buf[kLineSize];
    int len;

    int room() const { return kHeaderBudget - len; }
    void append(const char *s, int n) {
        std::memcpy(buf + len, s, static_cast<size_t>(n));
        len += n;
        buf[len] = '\0';
    }
    void append(const char *s) { append(s, static_cast<int>(std::strlen(s))); }
};

void buildHeader(Line &line, unsigned int mask, int module, const char *file, int lineNumber,
                 const char *method, const MOXLogMessage *message, int levelIndex) {
    const bool color = (mask & MOX_LOG_PRINT_BIT_COLOR) != 0;
    bool redOpen = false;
    // A red part must fit with the opening sequence (if still to come) and the
    // closing one that follows the red group.
    auto redFits = [&](int n) {
        const int extra = color ? (redOpen ? 0 : kColorLen) + kResetLen : 0;
        return n + extra <= line.room();
    };
    auto openRed = [&] {
        if (color && !redOpen) {
            line.append(kRed, kColorLen);
            redOpen = true;
        }
    };
    char scratch[20];

    // A part "follows" when its bit is set and there is something to print.
    const bool fileOn = (mask & MOX_LOG_PRINT_BIT_LOCATION_FILE) && file != nullptr;
    const bool methodOn = (mask & MOX_LOG_PRINT_BIT_LOCATION_METHOD) && method != nullptr;
    const bool lineOn = (mask & MOX_LOG_PRINT_BIT_LOCATION_LINE) != 0;

    if (mask & MOX_LOG_PRINT_BIT_MODULE) {
        openRed();
        const int n = std::snprintf(scratch, sizeof scratch, "Mx%02X",
                                    (static_cast<unsigned>(module) >> 16) & 0xFFu);
        line.append(scratch, n);
        if (fileOn || methodOn || lineOn) {
            line.append(":", 1);
        }
    }
    if (fileOn) {
        const int n = static_cast<int>(std::strlen(file));
        const bool colon = methodOn && !lineOn;
        if (redFits(n + (colon ? 1 : 0))) {
            openRed();
            line.append(file, n);
            if (colon) {
                line.append(":", 1);
            }
        }
    }
    if (lineOn) {
        int n = std::snprintf(scratch, sizeof scratch, ":%d", lineNumber);
        if (methodOn) {
            scratch[n++] = ':';
        }
        if (redFits(n)) {
            openRed();
            line.append(scratch, n);
        }
    }
    if (redOpen) {
        line.append(kReset, kResetLen);
    }
    if (methodOn) {
        const int n = static_cast<int>(std::strlen(method));
        if (n + (color ? kColorLen + kResetLen : 0) <= line.room()) {
            if (color) {
                line.append(kBlue, kColorLen);
            }
            line.append(method, n);
            if (color) {
                line.append(kReset, kResetLen);
            }
        }
    }
    if (line.len > 0) {
        line.append(":", 1);
    }
    if ((mask & MOX_LOG_PRINT_BIT_NUMBER) && message != nullptr) {
        const int n =
            std::snprintf(scratch, sizeof scratch, "MOX0x%x:", static_cast<unsigned>(message->id));
        if (n + (color ? kColorLen + kResetLen : 0) <= line.room()) {
            if (color) {
                line.append(kYellow, kColorLen);
            }
            line.append(scratch, n);
            if (color) {
                line.append(kReset, kResetLen);
            }
        }
    }
    if (mask & MOX_LOG_PRINT_BIT_BACKTRACE) {
        if (MOXLog_logFunctionHistory != nullptr) {
            MOXLog_logFunctionHistory();
        }
        if (MOXLogBacktraceMethod backtrace = MOXLog_logBacktrace; backtrace != nullptr) {
            const int fromSigsegv =
                method != nullptr && std::strcmp(method, kSigsegvHandlerName) == 0 ? 1 : 0;
            backtrace(4, levelIndex == 0 ? 2 : 0, fromSigsegv);
            std::fflush(stdout);
        }
    }
}

// Text that a call passes for a "%s" (a peer's topic or type name, a
// property) is printed escaped (pavo/escape.hpp). The format's own text is
// printed as it stands: templates keep their newlines and tabs. So do the
// newlines that end a text passed last (only newlines follow it in the
// format), since the prefix templates ("FAILED TO ADD | %s") take the line's
// newline from their argument.
using pavo::escapeInto;
using pavo::hasControl;

// The length of s within limit, less the newlines that end it when it ends
// the line (last is set); those newlines are counted in *ending.
size_t bodyLength(const char *s, size_t limit, bool last, size_t *ending) {
    size_t n = 0;
    while (n < limit && s[n] != '\0') {
        ++n;
    }
    size_t body = n;
    while (last && body > 0 && s[body - 1] == '\n') {
        --body;
    }
    *ending = n - body;
    return body;
}

// One conversion of a printf format, from its '%' to its conversion letter.
struct Conversion {
    const char *begin;
    const char *end; // one past the conversion letter
    char letter;
    char length; // 0, 'H' (hh), 'h', 'l', 'q' (ll), 'j', 'z', 't', 'L'
    bool starWidth;
    bool starPrecision;
    bool hasPrecision;
    int precision; // when given in the format
};

// Parses the conversion at p (just behind its '%'); false for anything this
// printer does not know (positional arguments, an unknown letter).
bool parseConversion(const char *percent, Conversion &c) {
    const char *p = percent + 1;
    c = Conversion{percent, nullptr, 0, 0, false, false, false, 0};
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
        ++p;
    }
    if (*p == '*') {
        c.starWidth = true;
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
    }
    if (*p == '.') {
        c.hasPrecision = true;
        ++p;
        if (*p == '*') {
            c.starPrecision = true;
            ++p;
        } else {
            long value = 0;
            while (*p >= '0' && *p <= '9') {
                value = value < INT32_MAX ? value * 10 + (*p - '0') : value;
                ++p;
            }
            c.precision = value < INT32_MAX ? static_cast<int>(value) : INT32_MAX;
        }
    }
    if (p[0] == 'h' && p[1] == 'h') {
        c.length = 'H';
        p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
        c.length = 'q';
        p += 2;
    } else if (*p != '\0' && std::strchr("hljztLq", *p) != nullptr) {
        c.length = *p == 'q' ? 'q' : *p;
        ++p;
    }
    if (*p == '\0' || std::strchr("diouxXcspneEfFgGaA%", *p) == nullptr) {
        return false;
    }
    c.letter = *p;
    c.end = p + 1;
    return true;
}

// Output kept within [buf, buf + room) and always terminated; total counts
// what the whole text would need, as vsnprintf does.
struct Sink {
    char *buf;
    int room;
    long total;

    char *at() { return total < room ? buf + total : nullptr; }
    size_t left() const { return total < room ? static_cast<size_t>(room - total) : 0; }
    void add(int n) { total += n > 0 ? n : 0; }
    void literal(const char *from, const char *to) {
        const long n = to - from;
        if (total < room) {
            const long copied = n < room - 1 - total ? n : room - 1 - total;
            std::memcpy(buf + total, from, static_cast<size_t>(copied));
            buf[total + copied] = '\0';
        }
        total += n;
    }
    // One conversion printed by the C library, its conversion given as text.
    template <typename... A> void print(const char *conversionText, A... values) {
        char *out = at();
        char none[1];
        add(std::snprintf(out != nullptr ? out : none, out != nullptr ? left() : 1, conversionText,
                          values...));
        if (total >= room && room > 0) {
            buf[room - 1] = '\0';
        }
    }
};

// Walks the conversions of format over args. With sink NULL it only looks
// for a string argument holding a control byte (returns 1 when one does);
// with a sink it prints the text with such strings escaped. Returns -1 for a
// format it cannot walk, which the caller then prints with vsnprintf.
int walkFormat(const char *format, va_list args, Sink *sink) {
    int found = 0;
    const char *p = format;
    while (*p != '\0') {
        const char *percent = std::strchr(p, '%');
        if (percent == nullptr) {
            if (sink != nullptr) {
                sink->literal(p, p + std::strlen(p));
            }
            break;
        }
        if (sink != nullptr) {
            sink->literal(p, percent);
        }
        Conversion c;
        if (!parseConversion(percent, c)) {
            return -1;
        }
        p = c.end;
        if (c.letter == '%') {
            if (sink != nullptr) {
                sink->literal(percent, percent + 1);
            }
            continue;
        }
        char conversionText[48];
        const long conversionLength = c.end - c.begin;
        if (conversionLength >= static_cast<long>(sizeof conversionText)) {
            return -1;
        }
        std::memcpy(conversionText, c.begin, static_cast<size_t>(conversionLength));
        conversionText[conversionLength] = '\0';
        const int width = c.starWidth ? va_arg(args, int) : 0;
        int precision = c.precision;
        if (c.starPrecision) {
            precision = va_arg(args, int);
        }
        // Prints the value with the widths the format asks for.
        auto put = [&](auto value) {
            if (sink == nullptr) {
                return;
            }
            if (c.starWidth && c.starPrecision) {
                sink->print(conversionText, width, precision, value);
            } else if (c.starWidth) {
                sink->print(conversionText, width, value);
            } else if (c.starPrecision) {
                sink->print(conversionText, precision, value);
            } else {
                sink->print(conversionText, value);
            }
        };
        const bool isSigned = c.letter == 'd' || c.letter == 'i';
        switch (c.letter) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (c.length) {
            case 'l':
                isSigned ? put(va_arg(args, long)) : put(va_arg(args, unsigned long));
                break;
            case 'q':
                isSigned ? put(va_arg(args, long long)) : put(va_arg(args, unsigned long long));
                break;
            case 'j':
                isSigned ? put(va_arg(args, intmax_t)) : put(va_arg(args, uintmax_t));
                break;
            case 'z':
                isSigned ? put(va_arg(args, ssize_t)) : put(va_arg(args, size_t));
                break;
            case 't':
                put(va_arg(args, ptrdiff_t));
                break;
            case 'L':
                return -1;
            default:
                isSigned ? put(va_arg(args, int)) : put(va_arg(args, unsigned int));
                break;
            }
            break;
        case 'c':
            if (c.length == 'l') {
                put(va_arg(args, wint_t));
            } else {
                put(va_arg(args, int));
            }
            break;
        case 'p':
            put(va_arg(args, void *));
            break;
        case 'n':
            // Nothing is written back: the count is of no use to a log call.
            (void)va_arg(args, void *);
            break;
        case 's': {
            if (c.length == 'l') {
                put(va_arg(args, const wchar_t *));
                break;
            }
            const char *s = va_arg(args, const char *);
            const size_t limit =
                c.hasPrecision && precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
            size_t ending = 0;
            const bool last = c.end[std::strspn(c.end, "\n")] == '\0';
            const size_t body = s != nullptr ? bodyLength(s, limit, last, &ending) : 0;
            if (s == nullptr || !hasControl(s, body)) {
                put(s);
                break;
            }
            found = 1;
            if (sink != nullptr) {
                // The escaped copy keeps the flags and the width; the
                // precision has already cut the text it was made from.
                char escaped[kLineSize];
                int used = escapeInto(escaped, sizeof escaped - 1, s, body);
                for (; ending > 0 && used + 1 < static_cast<int>(sizeof escaped); --ending) {
                    escaped[used++] = '\n';
                }
                escaped[used] = '\0';
                char padded[sizeof conversionText];
                int n = 0;
                for (const char *q = c.begin; q < c.end && *q != '.'; ++q) {
                    if (*q != 's') {
                        padded[n++] = *q;
                    }
                }
                padded[n++] = 's';
                padded[n] = '\0';
                if (c.starWidth) {
                    sink->print(padded, width, static_cast<const char *>(escaped));
                } else {
                    sink->print(padded, static_cast<const char *>(escaped));
                }
            }
            break;
        }
        default: // e E f F g G a A
            if (c.length == 'L') {
                put(va_arg(args, long double));
            } else {
                put(va_arg(args, double));
            }
            break;
        }
    }
    return found;
}

// vsnprintf's contract (the length the whole text needs, output cut and
// terminated within size), with string arguments escaped when asked.
int formatInto(char *out, int size, const char *format, va_list args, bool escape) {
    if (escape && std::strchr(format, 's') != nullptr) {
        va_list look;
        va_copy(look, args);
        const int found = walkFormat(format, look, nullptr);
        va_end(look);
        if (found == 1) {
            Sink sink{out, size, 0};
            out[0] = '\0';
            va_list print;
            va_copy(print, args);
            walkFormat(format, print, &sink);
            va_end(print);
            return sink.total < INT32_MAX ? static_cast<int>(sink.total) : INT32_MAX;
        }
    }
    return std::vsnprintf(out, static_cast<size_t>(size), format, args);
}

// Formats the text behind the header; returns whether it was cut short.
// Lines with a header escape their string arguments; the bare dumps (filter
// 0) print multi-line texts on purpose and keep them as they are.
bool formatText(Line &line, unsigned int mask, const char *format, va_list args, bool escape) {
    const bool color = (mask & MOX_LOG_PRINT_BIT_COLOR) != 0;
    if (color) {
        line.append(kGrey, kColorLen);
    }
    const int room = (color ? kColorTextLimit : kLineSize) - line.len;
    const int n = formatInto(line.buf + line.len, room, format, args, escape);
    const bool truncated = n >= room;
    line.len += n < 0 ? 0 : (truncated ? room - 1 : n);
    line.buf[line.len] = '\0';
    if (color) {
        line.append(kReset, kResetLen);
    }
    if (truncated) {
        // Two dots and a newline close a cut line; with colours the reset
        // stays in front of them so the terminal is left as it was.
        constexpr char kEnd[] = "..\n";
        char *end = line.buf + kLineSize - sizeof kEnd;
        if (color) {
            end -= kResetLen;
            std::memcpy(end, kReset, kResetLen);
            end += kResetLen;
        }
        std::memcpy(end, kEnd, sizeof kEnd);
        line.len = static_cast<int>(std::strlen(line.buf));
    }
    return truncated;
}

void runFatalPath() {
    g_fatalRunning.fetch_add(1);
    if (g_fatalReplacing.load() == 0) {
        MOXLogOnFatalErrorListenerMethod listener = MOXLog_onFatalErrorListenerMethod;
        void *data = MOXLog_onFatalErrorListenerData;
        if (listener != nullptr) {
            listener(data);
        }
    }
    g_fatalRunning.fetch_sub(1);
    if (MOXLog_abortOnFatalError == 1) {
        std::abort();
    }
}

bool isContactTemplate(const MOXLogMessage *message) {
    return message == &MOX_LOG_ANY_CONTACT_SUPPORT_s ||
           message == &MOX_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s;
}

// The contact templates name the support address as a second "%s" that their
// callers do not pass: put the address, with '%' escaped, in its place.
const char *effectiveFormat(const MOXLogMessage *message, char *scratch, int size) {
    if (!isContactTemplate(message)) {
        return message->format;
    }
    const char *format = message->format;
    const char *slot = std::strstr(format, "%s");
    slot = slot != nullptr ? std::strstr(slot + 2, "%s") : nullptr;
    if (slot == nullptr) {
        return format;
    }
    const char *address = MOXLog_g_supportContact != nullptr ? MOXLog_g_supportContact : "";
    const char *rest = slot + 2;
    const int restLen = static_cast<int>(std::strlen(rest));
    int len = static_cast<int>(slot - format);
    std::memcpy(scratch, format, static_cast<size_t>(len));
    for (const char *p = address; *p != '\0'; ++p) {
        const int need = *p == '%' ? 2 : 1;
        if (len + need + restLen >= size) {
            break;
        }
        scratch[len++] = *p;
        if (*p == '%') {
            scratch[len++] = '%';
        }
    }
    std::memcpy(scratch + len, rest, static_cast<size_t>(restLen) + 1);
    return scratch;
}

// Both the template and the free-format forms: message is NULL for the latter.
int printLine(unsigned int filter, int levelBit, int module, const char *file, int lineNumber,
              const char *method, const MOXLogMessage *message, const char *format, va_list args) {
    Line line;
    std::memset(line.buf, 0, sizeof line.buf);
    line.len = 0;
    const int levelIndex = levelIndexOf(levelBit);
    // The print masks may be changed by another thread meanwhile.
    const unsigned int mask = pavo::loadRelaxed(MOXLog_printMask[levelIndex]) & filter;

    buildHeader(line, mask, module, file, lineNumber, method, message, levelIndex);

    const bool wantText =
        format != nullptr && (message == nullptr || (mask & MOX_LOG_PRINT_BIT_TEXT) != 0);
    if (wantText && formatText(line, mask, format, args, filter != 0)) {
        deliver(0, levelIndex, module, MOX_LOG_OVER_SIZE_WARNING.id, kFacilityLocal7,
                MOX_LOG_OVER_SIZE_WARNING.format);
    }
    const int messageId = message != nullptr ? message->id : 0;
    deliver(filter, levelIndex, module, messageId, MOXLogMessage_getFacility(module, messageId),
            line.buf);
    if (levelIndex == 0) {
        runFatalPath();
    }
    return line.len;
}

// printLine for a template; the contact templates get their address filled in.
int printTemplate(unsigned int filter, int levelBit, int module, const char *file, int lineNumber,
                  const char *method, const MOXLogMessage *message, va_list args) {
    if (message == nullptr) {
        // Nothing to say: the header alone, under id 0.
        return printLine(filter, levelBit, module, file, lineNumber, method, nullptr, nullptr,
                         args);
    }
    char scratch[512];
    const char *format =
        message->format != nullptr ? effectiveFormat(message, scratch, sizeof scratch) : nullptr;
    return printLine(filter, levelBit, module, file, lineNumber, method, message, format, args);
}

} // namespace

extern "C" {

MOXLogOnMessageMethod MOXLog_onMessage = defaultOnMessage;
MOXLogOnFatalErrorListenerMethod MOXLog_onFatalErrorListenerMethod = nullptr;
void *MOXLog_onFatalErrorListenerData = nullptr;
int MOXLog_abortOnFatalError = 0;
MOXLogBacktraceMethod MOXLog_logBacktrace = nullptr;
MOXLogFunctionHistoryMethod MOXLog_logFunctionHistory = nullptr;
MOXLogAddToFunctionHistoryMethod MOXLog_addToFunctionHistory = nullptr;
uint32_t MOXLog_printMask[MOX_LOG_LEVEL_INDEX_COUNT] = {0x6F, 0x12, 0x12, 0x12, 0x12, 0x12};
int MOXLog_g_detectPrecondition = 1;
int MOXLog_g_preconditionDetected = 0;
int MOXLog_g_enable_backtrace_upon_sigsegv = 0;
int MOXLog_g_securityEventInstrumentationMask = 3;

int MOXLogMessage_vprintWithParams(unsigned int printFormatFilter, int levelBit, int module,
                                   const char *file, int line, const char *method,
                                   const struct MOXLogMessage *message, va_list args) {
    return printTemplate(printFormatFilter, levelBit, module, file, line, method, message, args);
}

int MOXLogMessage_printWithParams(unsigned int printFormatFilter, int levelBit, int module,
                                  const char *file, int line, const char *method,
                                  const struct MOXLogMessage *message, ...) {
    va_list args;
    va_start(args, message);
    const int n =
        printTemplate(printFormatFilter, levelBit, module, file, line, method, message, args);
    va_end(args);
    return n;
}

int MOXLogParamString_printWithParams(unsigned int printFormatFilter, int levelBit, int module,
                                      const char *file, int line, const char *method,
                                      const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n =
        printLine(printFormatFilter, levelBit, module, file, line, method, nullptr, format, args);
    va_end(args);
    return n;
}

int MOXLogMessageParamString_printWithParams(unsigned int printFormatFilter, int levelBit,
                                             int module, const char *file, int line,
                                             const char *method,
                                             const struct MOXLogMessage *message,
                                             const char *format, ...) {
    char scratch[512];
    const char *text = "";
    int32_t id = 0;
    if (message != nullptr) {
        id = message->id;
        if (message->format != nullptr) {
            text = effectiveFormat(message, scratch, sizeof scratch);
        }
    }
    if (format == nullptr) {
        format = "";
    }
    const size_t formatLen = std::strlen(format);
    const char *newline = formatLen == 0 || format[formatLen - 1] != '\n' ? "\n" : "";
    char composed[kLineSize];
    if (MOXLog_snprintf(composed, sizeof composed, "%s%s%s%s", text, *text != '\0' ? " | " : "",
                        format, newline) < 0) {
        MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__,
                                          "MOXLog_snprintf failed\n");
        return 0;
    }
    const MOXLogMessage composite = {id, composed};
    va_list args;
    va_start(args, format);
    const int n = printLine(printFormatFilter, levelBit, module, file, line, method, &composite,
                            composite.format, args);
    va_end(args);
    return n;
}

int MOXLogString_printWithParams(unsigned int printFormatFilter, int levelBit, int module,
                                 const char *file, int line, const char *method, const char *text,
                                 unsigned int length) {
    if (text == nullptr) {
        MOXLogParamString_printWithParams(0, 0, 0, file, line, method, "string is NULL\n");
        return 0;
    }
    if (length == 0) {
        MOXLogParamString_printWithParams(0, 0, 0, file, line, method, "length is 0\n");
        return 0;
    }
    if (std::memchr(text, '\0', length) == nullptr) {
        MOXLogParamString_printWithParams(0, 0, 0, file, line, method,
                                          "string doesn't contain NUL within the first %d bytes\n",
                                          static_cast<int>(length));
        return 0;
    }
    if (printFormatFilter != 0) {
        MOXLogParamString_printWithParams(printFormatFilter, levelBit, module, file, line, method,
                                          "%s", "");
    }
    if (length <= static_cast<unsigned int>(kStringChunk)) {
        return MOXLogParamString_printWithParams(0, levelBit, 0, file, line, method, "%s", text);
    }
    // Stop at the terminator: a text shorter than length would otherwise
    // yield empty chunks for ever.
    const size_t end = std::strlen(text);
    size_t position = 0;
    int total = 0;
    char chunk[kStringChunk + 1];
    while (position < end) {
        MOXLog_snprintf(chunk, sizeof chunk, "%s", text + position);
        const int chunkLen = static_cast<int>(std::strlen(chunk));
        if (MOXLogParamString_printWithParams(0, levelBit, 0, file, line, method, "%s", chunk) !=
            chunkLen) {
            MOXLogParamString_printWithParams(
                0, 0, 0, file, line, method,
                "Error encountered while writing string chunk. The output has been truncated\n");
            return 0;
        }
        position += static_cast<size_t>(chunkLen);
        total += chunkLen;
    }
    return total;
}

void MOXLog_registerOnMessageMethod(MOXLogOnMessageMethod method) {
    pavo::storeRelease(MOXLog_onMessage, method != nullptr ? method : defaultOnMessage);
}

MOXLogOnMessageMethod MOXLog_getDefaultOnMessageMethod(void) {
    return defaultOnMessage;
}

void MOXLog_setOnFatalErrorListener(MOXLogOnFatalErrorListenerMethod method, void *data) {
    g_fatalReplacing.fetch_add(1);
    if (g_fatalRunning.load() == 0) {
        MOXLog_onFatalErrorListenerMethod = method;
        MOXLog_onFatalErrorListenerData = data;
    }
    g_fatalReplacing.fetch_sub(1);
}

uint32_t MOXLog_getPrintMaskByLogLevel(int levelIndex) {
    if (levelIndex < 0 || levelIndex >= MOX_LOG_LEVEL_INDEX_COUNT) {
        return 0x12;
    }
    return pavo::loadRelaxed(MOXLog_printMask[levelIndex]);
}

void MOXLog_setPrintMaskByLogLevel(uint32_t mask, int levelIndex) {
    if (levelIndex >= 0 && levelIndex < MOX_LOG_LEVEL_INDEX_COUNT) {
        pavo::storeRelaxed(MOXLog_printMask[levelIndex], mask);
    }
}

uint32_t MOXLog_getPrintMask(void) {
    return pavo::loadRelaxed(MOXLog_printMask[1]);
}

void MOXLog_setPrintMask(uint32_t mask) {
    for (int i = 1; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        pavo::storeRelaxed(MOXLog_printMask[i], mask);
    }
}

void MOXLog_appendPrintMask(uint32_t bits) {
    for (int i = 1; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        pavo::fetchOr(MOXLog_printMask[i], bits, std::memory_order_relaxed);
    }
}

int MOXLog_vsnprintf(char *buffer, int size, const char *format, va_list args) {
    if (buffer == nullptr) {
        return std::vsnprintf(nullptr, 0, format, args);
    }
    if (size <= 0) {
        return -1;
    }
    const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    if (n < 0 || n >= size) {
        return -1;
    }
    return n;
}

int MOXLog_snprintf(char *buffer, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = MOXLog_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int MOXLogMessage_getFacility(int module, int messageId) {
    if (messageId == kUserTemplateId) {
        return kFacilityUser;
    }
    if (messageId == kSecurityEventId) {
        return kFacilityAuthpriv;
    }
    const unsigned id = (static_cast<unsigned>(module) >> 16) & 0xFFu;
    for (unsigned service : kServiceModuleIds) {
        if (id == service) {
            return kFacilityLocal6;
        }
    }
    return kFacilityLocal7;
}

int MOXSyslog_getInstrumentBitFromSyslogLevel(int severity) {
    if (severity < 0 || severity > 6) {
        return 0x80;
    }
    return 1 << severity;
}

int MOXLog_getEnabledBitCount(uint32_t mask) {
    return std::popcount(mask);
}

void MOXLog_flush(void) {
    std::fflush(stdout);
}

int MOXLog_AllocateWindowsConsole(void) {
    return 1;
}

int MOXLog_onAssertBreakpoint(void *, void *) {
    return -1;
}

} // extern "C"

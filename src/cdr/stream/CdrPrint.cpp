// Diagnostic printing of sample values. Each fragment is one delivery to the
// log core with an empty header mask, so it appears alone and unguarded.
#include "cdr/cdr_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "log/CdrLog.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "osapi/osapi_time.h"
#include "pavo/escape.hpp"

namespace {

constexpr const char *kFile = "cdr.1.0/srcC/stream/CdrPrint";
constexpr size_t kElementNameSize = 64;

#define CdrPrint_text(...)                                                                         \
    MOXLogParamString_printWithParams(0, 0, 0, kFile, __LINE__, __func__, __VA_ARGS__)

template <typename T> T readAs(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void lineEndIf(int lineEnd) {
    if (lineEnd) {
        CdrPrint_text("\n");
    }
}

// The C locale's print class, whatever locale the process chose.
bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// Formats into the caller's buffer form: at most size bytes, NUL included,
// and the full length counted past the end.
struct BufferText {
    char *buffer;
    uint32_t size;
    uint32_t length = 0;
    bool failed = false;
    __attribute__((format(printf, 2, 3))) void put(const char *format, ...) {
        char piece[32];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof piece) {
            failed = true;
            return;
        }
        if (buffer != nullptr && size > 0 && length < size - 1) {
            const uint32_t room = size - 1 - length;
            const uint32_t take = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
            std::memcpy(buffer + length, piece, take);
            buffer[length + take] = '\0';
        }
        length += static_cast<uint32_t>(n);
    }
};

uint32_t wstringLength(const void *value) {
    return MOXCdrType_getCORBAWstringLength(value, MOX_CDR_UNSIGNED_SHORT_TYPE);
}

// Digits of count - 1 as an unsigned 32-bit number (10 for an empty array).
int indexDigits(uint32_t count) {
    uint32_t last = count - 1;
    int d = 1;
    while (last >= 10) {
        last /= 10;
        ++d;
    }
    return d;
}

// "name[i]", the name cut so that the longest index still fits with its NUL.
bool elementName(char (&out)[kElementNameSize], const char *name, uint32_t count, uint32_t i) {
    const int keep = 59 - indexDigits(count);
    const int n = std::snprintf(out, sizeof out, "%.*s[%u]", keep, name != nullptr ? name : "", i);
    return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

enum class ArrayKind { Plain, VariableSizedInteger, Pointer, String, StringPointer };

void arrayFailure(ArrayKind kind) {
#define CdrPrint_failure(text)                                                                     \
    MOXCdrLog_messageParamString(MOX_LOG_BIT_EXCEPTION, MOX_CDR_SUBMODULE_MASK_STREAM,             \
                                 &MOX_LOG_FAILURE_TEMPLATE, text)
    switch (kind) {
    case ArrayKind::Plain:
        CdrPrint_failure("Cannot print array\n");
        break;
    case ArrayKind::VariableSizedInteger:
        CdrPrint_failure("Cannot print variable sized integer array\n");
        break;
    case ArrayKind::Pointer:
        CdrPrint_failure("Cannot print pointer array\n");
        break;
    case ArrayKind::String:
        CdrPrint_failure("Cannot print string array\n");
        break;
    case ArrayKind::StringPointer:
        CdrPrint_failure("Cannot print string pointer array\n");
        break;
    }
#undef CdrPrint_failure
}

// A string value is often a peer's (a property, a name): its control bytes
// are printed escaped, so that it stays on its line of the dump.
void printQuoted(const char *string) {
    char escaped[1024];
    CdrPrint_text("\"%s\"", pavo::escapedText(escaped, sizeof escaped, string));
}

void nullAt(int indent) {
    MOXCdrType_printIndent(indent);
    CdrPrint_text("NULL\n");
}

void printStringOfKind(const void *string, const char *name, int indent, int stringKind) {
    if (stringKind == 1) {
        MOXCdrType_printWstring(string, name, indent);
    } else {
        MOXCdrType_printString(string, name, indent);
    }
}

// Walks the elements of an array under its heading; each(i, name) prints one.
template <typename Each>
void printElements(const void *array, uint32_t count, const char *name, int indent, ArrayKind kind,
                   Each each) {
    if (MOXCdrType_printPreamble(array, name, indent) == nullptr) {
        return;
    }
    char element[kElementNameSize];
    for (uint32_t i = 0; i < count; ++i) {
        if (!elementName(element, name, count, i)) {
            arrayFailure(kind);
            return;
        }
        each(i, element);
    }
}

void printBitsOf(uint32_t word, const char *name, int indent, int bitCount) {
    if (MOXCdrType_printPrimitivePreamble(&word, name, indent) == nullptr) {
        return;
    }
    // A word has 32 bits; a count outside 1..32 would shift out of it.
    const int n = bitCount < 1 ? 1 : (bitCount > 32 ? 32 : bitCount);
    CdrPrint_text("[%d-0]:", n - 1);
    for (int printed = 0, bit = n - 1; bit >= 0; --bit, ++printed) {
        if (printed % 8 == 0) {
            CdrPrint_text(" ");
        }
        CdrPrint_text("%s", ((word >> bit) & 1u) ? "1" : "0");
    }
    CdrPrint_text("\n");
}

} // namespace

extern "C" {

void MOXCdrType_printIndent(int level) {
    for (int i = 0; i < level; ++i) {
        CdrPrint_text("   ");
    }
}

const void *MOXCdrType_printPrimitivePreamble(const void *value, const char *name, int indent) {
    MOXCdrType_printIndent(indent);
    if (name != nullptr) {
        CdrPrint_text("%s: ", name);
    }
    if (value == nullptr) {
        CdrPrint_text("NULL\n");
    }
    return value;
}

const void *MOXCdrType_printPreamble(const void *value, const char *name, int indent) {
    if (name != nullptr) {
        MOXCdrType_printIndent(indent);
        CdrPrint_text("%s:\n", name);
    }
    if (value == nullptr) {
        nullAt(indent + 1);
    }
    return value;
}

#define MOX_CDR_DEFINE_PRINT(Name, Body)                                                           \
    void MOXCdrType_print##Name##Ext(const void *value, const char *name, int indent,              \
                                     int lineEnd) {                                                \
        if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {                   \
            return;                                                                                \
        }                                                                                          \
        Body;                                                                                      \
        lineEndIf(lineEnd);                                                                        \
    }                                                                                              \
    void MOXCdrType_print##Name(const void *value, const char *name, int indent) {                 \
        MOXCdrType_print##Name##Ext(value, name, indent, 1);                                       \
    }

MOX_CDR_DEFINE_PRINT(Wchar, CdrPrint_text("0x%.4x", readAs<uint16_t>(value)))
MOX_CDR_DEFINE_PRINT(Octet, CdrPrint_text("0x%.2x", readAs<uint8_t>(value)))
MOX_CDR_DEFINE_PRINT(Short, CdrPrint_text("%hd", readAs<int16_t>(value)))
MOX_CDR_DEFINE_PRINT(UnsignedShort, CdrPrint_text("%hu", readAs<uint16_t>(value)))
MOX_CDR_DEFINE_PRINT(Long, CdrPrint_text("%d", readAs<int32_t>(value)))
MOX_CDR_DEFINE_PRINT(UnsignedLong, CdrPrint_text("%u", readAs<uint32_t>(value)))
MOX_CDR_DEFINE_PRINT(Enum, CdrPrint_text("%d", readAs<int32_t>(value)))
MOX_CDR_DEFINE_PRINT(LongLong,
                     CdrPrint_text("%lld", static_cast<long long>(readAs<int64_t>(value))))
MOX_CDR_DEFINE_PRINT(UnsignedLongLong,
                     CdrPrint_text("%llu",
                                   static_cast<unsigned long long>(readAs<uint64_t>(value))))
MOX_CDR_DEFINE_PRINT(Float, CdrPrint_text("%.9g", static_cast<double>(readAs<float>(value))))
MOX_CDR_DEFINE_PRINT(Double, CdrPrint_text("%.17g", readAs<double>(value)))
MOX_CDR_DEFINE_PRINT(Boolean, CdrPrint_text("%s", readAs<uint8_t>(value) ? "TRUE" : "FALSE"))
MOX_CDR_DEFINE_PRINT(String, printQuoted(static_cast<const char *>(value)))

void MOXCdrType_printCharExt(const void *value, const char *name, int indent, int lineEnd,
                             char *buffer, uint32_t bufferSize, uint32_t *outLength) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        if (outLength != nullptr) {
            *outLength = 0;
        }
        return;
    }
    const auto c = readAs<unsigned char>(value);
    if (outLength == nullptr) {
        if (printable(c)) {
            CdrPrint_text("'%c'", c);
        } else {
            CdrPrint_text("0x%.2x", c);
        }
    } else {
        BufferText text{buffer, bufferSize};
        if (printable(c)) {
            text.put("'%c'", c);
        } else {
            text.put("0x%.2x", c);
        }
        *outLength = text.length;
    }
    lineEndIf(lineEnd);
}

void MOXCdrType_printChar(const void *value, const char *name, int indent) {
    MOXCdrType_printCharExt(value, name, indent, 1, nullptr, 0, nullptr);
}

void MOXCdrType_printWstringExt(const void *value, const char *name, int indent, int lineEnd,
                                char *buffer, uint32_t bufferSize, uint32_t *outLength) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        if (outLength != nullptr) {
            *outLength = 0;
        }
        return;
    }
    const uint32_t length = wstringLength(value);
    const auto *units = static_cast<const unsigned char *>(value);
    if (outLength == nullptr) {
        CdrPrint_text("<");
        for (uint32_t i = 0; i < length; ++i) {
            CdrPrint_text("%.4x", readAs<uint16_t>(units + 2 * static_cast<size_t>(i)));
        }
        CdrPrint_text(">");
    } else {
        BufferText text{buffer, bufferSize};
        text.put("<");
        for (uint32_t i = 0; i < length; ++i) {
            text.put("%.4x", readAs<uint16_t>(units + 2 * static_cast<size_t>(i)));
        }
        text.put(">");
        *outLength = text.length;
    }
    lineEndIf(lineEnd);
}

void MOXCdrType_printWstring(const void *value, const char *name, int indent) {
    MOXCdrType_printWstringExt(value, name, indent, 1, nullptr, 0, nullptr);
}

void MOXCdrType_printUInt8(const void *value, const char *name, int indent) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) != nullptr) {
        CdrPrint_text("%d\n", readAs<uint8_t>(value));
    }
}

void MOXCdrType_printInt8(const void *value, const char *name, int indent) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) != nullptr) {
        CdrPrint_text("%d\n", readAs<int8_t>(value));
    }
}

void MOXCdrType_printLongDouble(const void *value, const char *name, int indent) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        return;
    }
    const auto *bytes = static_cast<const unsigned char *>(value);
    CdrPrint_text("<");
    for (int i = 0; i < 16; ++i) {
        CdrPrint_text("%.2x", bytes[i]);
    }
    CdrPrint_text(">\n");
}

void MOXCdrType_printNtpTime(const void *value, const char *name, int indent) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        return;
    }
    const auto t = readAs<MOXNtpTime>(value);
    CdrPrint_text("{%08llx,%08X}\n", static_cast<unsigned long long>(t.sec), t.frac);
}

void MOXCdrType_printCORBAWChar(const void *value, const char *name, int indent, int sizeCode) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        return;
    }
    if (sizeCode == MOX_CDR_UNSIGNED_SHORT_TYPE) {
        CdrPrint_text("%d\n", readAs<uint16_t>(value));
    } else {
        CdrPrint_text("%d\n", readAs<int32_t>(value));
    }
}

void MOXCdrType_printCORBAWstring(const void *value, uint32_t count, const char *name, int indent,
                                  int sizeCode) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        return;
    }
    const auto *units = static_cast<const unsigned char *>(value);
    const size_t width = sizeCode == MOX_CDR_UNSIGNED_SHORT_TYPE ? 2 : 4;
    CdrPrint_text("< ");
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char *unit = units + width * i;
        if (width == 2) {
            CdrPrint_text("%d ", readAs<uint16_t>(unit));
        } else {
            CdrPrint_text("%d ", readAs<int32_t>(unit));
        }
    }
    CdrPrint_text(">\n");
}

void MOXCdrType_printVariableSizedInteger(const void *value, const char *name, int indent,
                                          uint32_t length) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        return;
    }
    const auto *bytes = static_cast<const unsigned char *>(value);
    CdrPrint_text("<");
    for (uint32_t i = 0; i < length; ++i) {
        CdrPrint_text("%2x", bytes[i]);
    }
    CdrPrint_text(">\n");
}

void MOXCdrType_printBits(const void *value, const char *name, int indent, int bitCount) {
    if (value == nullptr) {
        MOXCdrType_printPrimitivePreamble(value, name, indent);
        return;
    }
    printBitsOf(static_cast<uint32_t>(readAs<int32_t>(value)), name, indent, bitCount);
}

void MOXCdrType_printUnsignedBits(const void *value, const char *name, int indent, int bitCount) {
    if (value == nullptr) {
        MOXCdrType_printPrimitivePreamble(value, name, indent);
        return;
    }
    printBitsOf(readAs<uint32_t>(value), name, indent, bitCount);
}

void MOXCdrType_printUnsignedLongAsBits(uint32_t value) {
    for (int bit = 31; bit >= 0; --bit) {
        CdrPrint_text("%s", ((value >> bit) & 1u) ? "1" : "0");
        if (bit % 8 == 0 && bit != 0) {
            CdrPrint_text("  ");
        }
    }
}

void MOXCdrType_printUnsignedLongAsMask(const void *value, const char *name, int indent) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) {
        return;
    }
    const auto word = readAs<uint32_t>(value);
    CdrPrint_text("0x%08x", word);
    CdrPrint_text(" (");
    MOXCdrType_printUnsignedLongAsBits(word);
    CdrPrint_text(")\n");
}

void MOXCdrType_printArray(const void *array, uint32_t count, uint32_t elementSize,
                           MOXCdrTypePrintFunction printElement, const char *name, int indent) {
    // Wide characters need their width, which the plain shape cannot carry.
    const bool wideChar = reinterpret_cast<void (*)(void)>(printElement) ==
                          reinterpret_cast<void (*)(void)>(&MOXCdrType_printCORBAWChar);
    const auto *bytes = static_cast<const unsigned char *>(array);
    printElements(array, count, name, indent, ArrayKind::Plain,
                  [&](uint32_t i, const char *element) {
                      const unsigned char *at = bytes + static_cast<size_t>(i) * elementSize;
                      if (wideChar) {
                          MOXCdrType_printCORBAWChar(at, element, indent + 1,
                                                     elementSize == 2 ? MOX_CDR_UNSIGNED_SHORT_TYPE
                                                                      : MOX_CDR_UNSIGNED_LONG_TYPE);
                      } else if (printElement != nullptr) {
                          printElement(at, element, indent + 1);
                      }
                  });
}

void MOXCdrType_printVariableSizedIntegerArray(const void *array, uint32_t count,
                                               uint32_t elementSize,
                                               MOXCdrTypePrintVariableSizedFunction printElement,
                                               const char *name, int indent) {
    const auto *bytes = static_cast<const unsigned char *>(array);
    printElements(array, count, name, indent, ArrayKind::VariableSizedInteger,
                  [&](uint32_t i, const char *element) {
                      if (printElement != nullptr) {
                          printElement(bytes + static_cast<size_t>(i) * elementSize, element,
                                       indent + 1, elementSize);
                      }
                  });
}

void MOXCdrType_printPointerArray(const void *array, uint32_t count,
                                  MOXCdrTypePrintFunction printElement, const char *name,
                                  int indent) {
    const auto *pointers = static_cast<const void *const *>(array);
    printElements(array, count, name, indent, ArrayKind::Pointer,
                  [&](uint32_t i, const char *element) {
                      if (pointers[i] == nullptr) {
                          nullAt(indent + 1);
                      } else if (printElement != nullptr) {
                          printElement(pointers[i], element, indent + 1);
                      }
                  });
}

void MOXCdrType_printStringArray(const void *array, uint32_t count, const char *name, int indent,
                                 int stringKind) {
    const auto *strings = static_cast<const void *const *>(array);
    printElements(array, count, name, indent, ArrayKind::String,
                  [&](uint32_t i, const char *element) {
                      printStringOfKind(strings[i], element, indent + 1, stringKind);
                  });
}

void MOXCdrType_printStringPointerArray(const void *array, uint32_t count, const char *name,
                                        int indent, int stringKind) {
    const auto *pointers = static_cast<const void *const *const *>(array);
    printElements(array, count, name, indent, ArrayKind::StringPointer,
                  [&](uint32_t i, const char *element) {
                      if (pointers[i] == nullptr) {
                          nullAt(indent + 1);
                      } else {
                          printStringOfKind(*pointers[i], element, indent + 1, stringKind);
                      }
                  });
}

} // extern "C"

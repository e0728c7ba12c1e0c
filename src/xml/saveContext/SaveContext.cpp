// The XML save context: formatted appends to a stream, a bounded buffer, or a
// running count only.
#include "xml/xml_saveContext.h"

namespace {
constexpr uint32_t kOverflowLength = 0xFFFFFFFFu;

// Adds n produced characters; a total that would reach the overflow mark
// pins the length there and sets the sticky error.
void addLength(MOXXMLSaveContext *context, int n) {
    const uint64_t sum = static_cast<uint64_t>(context->length) + static_cast<uint32_t>(n);
    if (sum >= kOverflowLength) {
        context->length = kOverflowLength;
        context->error = 1;
        return;
    }
    context->length = static_cast<uint32_t>(sum);
}
} // namespace

extern "C" {

int MOXXMLSaveContext_initialize(struct MOXXMLSaveContext *context) {
    context->file = nullptr;
    context->buffer = nullptr;
    context->bufferSize = 0;
    context->length = 0;
    context->depth = 0;
    context->error = 0;
    return 1;
}

int MOXXMLSaveContext_finalize(struct MOXXMLSaveContext *) {
    return 1;
}

int MOXXMLSaveContext_freeform(struct MOXXMLSaveContext *context, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = MOXXMLSaveContext_freeform_v(context, format, args);
    va_end(args);
    return n;
}

int MOXXMLSaveContext_freeform_v(struct MOXXMLSaveContext *context, const char *format,
                                 va_list args) {
    int n;
    if (context->file != nullptr) {
        n = vfprintf(context->file, format, args);
        if (n < 0) {
            context->error = 1;
            return n;
        }
        addLength(context, n);
        return n;
    }
    if (context->length == kOverflowLength) {
        return 0;
    }
    if (context->buffer != nullptr && context->length + 1u < context->bufferSize) {
        // A text that does not fit is cut and NUL-terminated at the buffer's
        // end; its full length is still counted.
        n = vsnprintf(context->buffer + context->length, context->bufferSize - context->length,
                      format, args);
    } else {
        n = vsnprintf(nullptr, 0, format, args);
    }
    if (n < 0) {
        context->error = 1;
        return n;
    }
    addLength(context, n);
    return n;
}

int MOXXMLSaveContext_indent(struct MOXXMLSaveContext *context) {
    if (context->depth <= 0) {
        return 0;
    }
    // One padded empty field: the width carries the blanks, so no format
    // text grows with the depth.
    const uint64_t blanks = static_cast<uint64_t>(context->depth) * 4u;
    uint64_t remaining = blanks;
    uint64_t produced = 0;
    while (remaining > 0 && context->error == 0 && context->length != kOverflowLength) {
        const int chunk = remaining > 0x40000000u ? 0x40000000 : static_cast<int>(remaining);
        const int n = MOXXMLSaveContext_freeform(context, "%*s", chunk, "");
        if (n < 0) {
            return n;
        }
        produced += static_cast<uint64_t>(n);
        remaining -= static_cast<uint64_t>(chunk);
    }
    return produced > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(produced);
}
}

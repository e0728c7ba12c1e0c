// The capture module's log front end: numbered message kinds with typed
// parameters, printed under the module's masks.
#include "netio_cap/netio_cap_log.h"

#include "log/log_common.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"

extern "C" {
// Prints the module's log messages from a kind number and a list of typed parameters. The kind
// selects a table entry holding the message and the shape of its arguments; the level is then
// tested against the masks, the parameters against the shape, and only a call that passes reaches
// the printer. The typed check stands in for the compiler's format check, which cannot see through
// the message table.
const struct MOXLogMessage MOX_NETIO_CAP_LOG_MALFORMED_RTPS_MSG_s = {
    0x022E0001, "Malformed RTPS message: %s\n"};
const struct MOXLogMessage MOX_NETIO_CAP_LOG_COPY_FAILURE_s = {0x022E0002, "!copy: %s\n"};
const struct MOXLogMessage MOX_NETIO_CAP_LOG_CAPTURE_FILE_FAILURE_s = {0x022E0003,
                                                                       "!capture file: %s\n"};
const struct MOXLogMessage MOX_NETIO_CAP_LOG_QUEUE_FULL_d = {
    0x022E0004, "!queue: failed to enqueue message of size %d.\n"};
const struct MOXLogMessage MOX_NETIO_CAP_LOG_LOST_BUFFERS_d = {0x022E0005,
                                                               "!%u buffers were lost\n"};
// Printed in place of a message when the kind number has no entry in the table of kindOf.
const struct MOXLogMessage MOX_NETIO_CAP_LOG_UNDEFINED_LOG_MESSAGE = {
    0x022E0006, "INTERNAL ERROR: Undefined log message. Add it to MOXNetioCapLog_logWithParams.\n"};
}

namespace {

// The number and type of arguments a message's format consumes. An entry whose shape disagrees
// with its format text would make the printer read arguments that were not passed.
enum class Shape { None, String, TwoStrings, Integer, TwoIntegers };

struct Kind {
    const MOXLogMessage *message;
    Shape shape;
};

// The kind number is the index into the table, so the order of the entries must follow the
// MOX_NETIO_CAP_LOG_KIND constants. The 16 entries cover kinds 0 to 15; 16 or -1 gives null. An
// entry inserted in the middle would shift the ones after it to other messages.
const Kind *kindOf(int kind) {
    static const Kind kinds[] = {
        {&MOX_LOG_MUTEX_TAKE_FAILURE, Shape::None},
        {&MOX_LOG_MUTEX_GIVE_FAILURE, Shape::None},
        {&MOX_LOG_ANY_FAILURE_s, Shape::String},
        {&MOX_LOG_GET_FAILURE_s, Shape::String},
        {&MOX_LOG_CREATION_FAILURE_s, Shape::String},
        {&MOX_LOG_DESTRUCTION_FAILURE_s, Shape::String},
        {&MOX_LOG_PRECONDITION_FAILURE_s, Shape::String},
        {&MOX_NETIO_CAP_LOG_MALFORMED_RTPS_MSG_s, Shape::String},
        {&MOX_NETIO_CAP_LOG_COPY_FAILURE_s, Shape::String},
        {&MOX_NETIO_CAP_LOG_CAPTURE_FILE_FAILURE_s, Shape::String},
        {&MOX_LOG_OPEN_FILE_FAILURE_ss, Shape::TwoStrings},
        {&MOX_NETIO_CAP_LOG_QUEUE_FULL_d, Shape::Integer},
        {&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, Shape::Integer},
        {&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, Shape::Integer},
        {&MOX_NETIO_CAP_LOG_LOST_BUFFERS_d, Shape::Integer},
        {&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, Shape::TwoIntegers},
    };
    if (kind < 0 || kind >= static_cast<int>(sizeof kinds / sizeof kinds[0])) {
        return nullptr;
    }
    return &kinds[kind];
}

// Parameters beyond those the shape needs are ignored, but too few or a wrong type fail. A
// queue-full message given a text has params[0].kind 0 where 1 is needed, so it does not fit.
bool fits(Shape shape, int count, const MOXNetioCapLogParam *params) {
    switch (shape) {
    case Shape::None:
        return true;
    case Shape::String:
        return count >= 1 && params != nullptr && params[0].kind == 0;
    case Shape::TwoStrings:
        return count >= 2 && params != nullptr && params[0].kind == 0 && params[1].kind == 0;
    case Shape::Integer:
        return count >= 1 && params != nullptr && params[0].kind == 1;
    case Shape::TwoIntegers:
        return count >= 2 && params != nullptr && params[0].kind == 1 && params[1].kind == 1;
    }
    return false;
}

// A null text prints as empty, because passing null for %s is undefined in C.
const char *textOf(const MOXNetioCapLogParam &p) {
    return p.string != nullptr ? p.string : "";
}

} // namespace

extern "C" {

void MOXNetioCapLog_logWithParams(const char *file, const char *function, int line, int level,
                                  int kind, int paramCount,
                                  const struct MOXNetioCapLogParam *params) {
    const Kind *k = kindOf(kind);
    // A broken precondition is reported as fatal whatever level the caller gave. This comes before
    // the mask test, so the raised level is the one that decides whether it prints.
    if (k != nullptr && kind == MOX_NETIO_CAP_LOG_KIND_PRECONDITION) {
        level = MOX_NETIO_CAP_LOG_LEVEL_FATAL;
    }
    // Keeps the shift below within range, since a negative shift count is undefined.
    if (level < 0 || level > MOX_NETIO_CAP_LOG_LEVEL_LOCAL) {
        return;
    }
    // Level n uses bit n, so level 2 tests mask 4. The message needs this bit in the
    // instrumentation mask and a nonzero submodule mask.
    const int levelBit = 1 << level;
    if ((MOXLog_loadMask(MOXNetioCapLog_g_instrumentationMask) & static_cast<uint32_t>(levelBit)) ==
            0 ||
        MOXLog_loadMask(MOXNetioCapLog_g_submoduleMask) == 0) {
        return;
    }
    // Tested after the masks, so an unknown kind is also silent when its level is switched off.
    if (k == nullptr) {
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP,
                                      file, line, function,
                                      &MOX_NETIO_CAP_LOG_UNDEFINED_LOG_MESSAGE);
        return;
    }
    // A mismatch is dropped without a trace, so a new call that prints nothing may be using the
    // wrong macro for its kind.
    if (!fits(k->shape, paramCount, params)) {
        return;
    }
    switch (k->shape) {
    case Shape::None:
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP,
                                      file, line, function, k->message);
        break;
    case Shape::String:
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP,
                                      file, line, function, k->message, textOf(params[0]));
        break;
    case Shape::TwoStrings:
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP,
                                      file, line, function, k->message, textOf(params[0]),
                                      textOf(params[1]));
        break;
    case Shape::Integer:
        // This format uses %u, so the value is passed as unsigned: 4294967295 prints as such,
        // where an int would not match the format. The other integer kinds are passed as int.
        if (kind == MOX_NETIO_CAP_LOG_KIND_LOST_BUFFERS) {
            MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP,
                                          file, line, function, k->message,
                                          static_cast<unsigned>(params[0].integer));
        } else {
            MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP,
                                          file, line, function, k->message,
                                          static_cast<int>(params[0].integer));
        }
        break;
    // The 64-bit values are narrowed to int before the variable argument list, where nothing would
    // convert them to the width the format reads.
    case Shape::TwoIntegers:
        MOXLogMessage_printWithParams(
            MOX_LOG_PRINT_FORMAT_MASK_ALL, levelBit, MODULE_NETIO_CAP, file, line, function,
            k->message, static_cast<int>(params[0].integer), static_cast<int>(params[1].integer));
        break;
    }
}

} // extern "C"

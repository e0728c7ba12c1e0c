// Message templates of the JSON module.
#include "json/json_log.h"

extern "C" {
// Defines the JSON module's log messages, each an id paired with its printf format. A format and
// the arguments at its call sites must change together, since the conversions decide how the
// arguments are read.
const struct MOXLogMessage MOXJSON_LOG_ENTITY_NOT_FOUND_s = {0x022F0000,
                                                             "entity with name=%s not found\n"};
const struct MOXLogMessage MOXJSON_LOG_KIND_NOT_MATCH_ss = {
    0x022F0001, "!valid kind Json_Object='%s', expected kind=%s\n"};
const struct MOXLogMessage MOXJSON_LOG_CHILD_NOT_FOUND_s = {0x022F0002,
                                                            "child with name=%s not found\n"};
const struct MOXLogMessage MOXJSON_LOG_CHILD_NOT_FOUND_d = {0x022F0003,
                                                            "child with position=%d not found\n"};
const struct MOXLogMessage MOXJSON_LOG_CHILD_NOT_FOUND_dd = {
    0x022F0004, "child with position=%d not found, number of children=%d\n"};
const struct MOXLogMessage MOXJSON_LOG_CHILD_NAME_NOT_FOUND_d = {
    0x022F0005, "child name in position=%d not found\n"};
const struct MOXLogMessage MOXJSON_LOG_CHILD_NAME_NOT_FOUND_dd = {
    0x022F0006, "child name in position=%d not found, number of children=%d\n"};
const struct MOXLogMessage MOXJSON_LOG_EXCEPTION_REPORT_sd = {0x022F0007, "!%s - Return code=%d\n"};
// The ids of the two parse messages also contain 0x1000, the value of
// MOX_JSON_SUBMODULE_MASK_PARSER, while their last digits go on counting: 0x022F0007 is followed
// by 0x022F1008.
const struct MOXLogMessage MOXJSON_LOG_PARSE_ERROR_s = {0x022F1008, "!parse '%s'\n"};
const struct MOXLogMessage MOXJSON_LOG_PARSE_ERROR_ss = {0x022F1009, "!parse '%s' (reason=%s)\n"};
}

// Bare print lines: the free-format log call with print filter 0, level bits 0
// and module 0, used by the print and info operations of the containers.
#ifndef BarePrint_h
#define BarePrint_h
#include "log/log_log.h"

#define REDAPrint_bare(...)                                                                        \
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, __VA_ARGS__)

#endif

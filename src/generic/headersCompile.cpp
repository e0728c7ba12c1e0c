// Each header of the generic tier compiles on its own. This source also
// gives the tools that read the compile commands (clang-tidy on the tier) a
// command for the headers' folder.
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "pavo/escape.hpp"
#include "pavo/logFormatCheck.hpp"

// The wire header compiles on its own; this source also gives the tools that
// read the compile commands a command for the header's folder.
#include "rtps_wire/wire.hpp"

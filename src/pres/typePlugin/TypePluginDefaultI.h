// Steps shared by the default endpoint data's sources.
#ifndef TypePluginDefaultI_h
#define TypePluginDefaultI_h
#include <cstdint>

#include "pres/pres_typePluginDefault.h"

namespace pavo::pres::typePlugin {

// Puts the key-hash stream over buffer (NULL: none), empty, big-endian and
// zero-filling its padding.
void resetKeyHashStream(MOXCdrStream *stream, char *buffer, uint32_t length);
// Takes back every loaned sample still out and deletes the loan pool and its
// lists; the mutex stays.
void deleteLoanPool(PRESTypePluginPool *pool);

} // namespace pavo::pres::typePlugin
#endif

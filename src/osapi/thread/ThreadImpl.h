// Helpers shared by thread start-up and the thread factory.
#ifndef ThreadImpl_h
#define ThreadImpl_h
#include "osapi/osapi_thread.h"

extern "C" int MOXOsapiThreadI_gettid(void);
extern "C" int MOXOsapiCpuBitmap_toStringI(const MOXOsapiCpuBitmap *self, char *out, int size);

// Runs function with the thread's activity (and, while monitored, heap)
// context in place; a context made here is finalized when it returns.
void *MOXOsapiThreadI_runWithContext(int32_t options, bool createContext,
                                     MOXOsapiThreadOnSpawned function, void *param);
// Finalizes the calling thread's context node unless it had one before.
void MOXOsapiThreadI_dropContext(bool hadNode);

// At least 16384 bytes, rounded up to 4096; 0 or less stays as it is.
constexpr int32_t MOXOsapiThreadI_adjustStackSize(int32_t size) {
    if (size <= 0) {
        return size;
    }
    const int64_t atLeast = size < 16384 ? 16384 : size;
    const int64_t rounded = (atLeast + 4095) / 4096 * 4096;
    return rounded > 0x7FFFF000 ? 0x7FFFF000 : static_cast<int32_t>(rounded);
}

#endif

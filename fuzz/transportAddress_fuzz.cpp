// Transport address texts and address lists with ranges on arbitrary text:
// parsing and expansion stay inside their buffers, and every index below a
// list's count expands to an address that parses again.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "log/log_mask.h"
#include "transport/transport_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024) {
        return 0;
    }
    PAVO_Transport_Log_g_instrumentationMask = 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));

    PAVO_Transport_Address_t address;
    if (PAVO_Transport_Address_from_string(&address, text.c_str())) {
        char out[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
        if (!PAVO_Transport_v6Address_to_string(&address, out, sizeof(out))) {
            __builtin_trap();
        }
    }
    int32_t count = 0;
    if (PAVO_Transport_get_number_of_addresses_in_string(text.c_str(), &count)) {
        if (count < 0) {
            __builtin_trap();
        }
        // Walk a bounded sample of the expansion.
        for (int32_t i = 0; i < count && i < 64; ++i) {
            char out[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
            if (PAVO_Transport_get_address(text.c_str(), i, out) &&
                !PAVO_Transport_Address_from_string(&address, out)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}

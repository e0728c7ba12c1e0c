// WAN UDPv4 addresses, UUIDs and the BINDING_PING message.
#include <cstring>

#include "log/TransportLog.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_utility.h"
#include "transport/transport_wan.h"

namespace {

constexpr int kSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_UDP;

static_assert(sizeof(PAVO_Transport_UDPv4_WAN_Address) == PAVO_TRANSPORT_ADDRESS_LENGTH);
static_assert(sizeof(PAVO_Transport_UDP_WAN_UUID) == PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);

constexpr unsigned char kSubmessagePad = 0x01;
constexpr unsigned char kSubmessageInfoTs = 0x09;
constexpr unsigned char kFlagLittleEndian = 0x01;
constexpr unsigned char kFlagReserved = 0x02;
constexpr unsigned char kFlagSharedSocket = 0x04;
constexpr int kRtpsHeaderSize = 20;

void putBe32(unsigned char *out, uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

uint32_t getBe32(const unsigned char *in) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

uint16_t get16(const unsigned char *in, bool littleEndian) {
    return littleEndian ? static_cast<uint16_t>(in[0] | (in[1] << 8))
                        : static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint32_t get32(const unsigned char *in, bool littleEndian) {
    if (!littleEndian) {
        return getBe32(in);
    }
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

} // namespace

extern "C" {

const PAVO_Transport_UDP_WAN_UUID PAVO_Transport_UDP_WAN_UUID_ZERO = {{0}};

void PAVO_Transport_UDP_WAN_AddressFlag_toString(uint8_t flags, char *buffer) {
    static constexpr char kLetters[8] = {'X', 'X', 'X', 'X', 'R', 'B', 'P', 'U'};
    int n = 0;
    for (int bit = 7; bit >= 0; --bit) {
        if ((flags & (1u << bit)) != 0) {
            buffer[n++] = kLetters[7 - bit];
        }
    }
    buffer[n] = '\0';
}

int PAVO_Transport_UDP_WAN_UUID_populate(PAVO_Transport_UDP_WAN_UUID *uuid_out,
                                         const uint32_t guid_prefix[3], uint32_t ipv4_address) {
    unsigned char input[16];
    putBe32(input, guid_prefix[0]);
    putBe32(input + 4, guid_prefix[1]);
    putBe32(input + 8, guid_prefix[2]);
    putBe32(input + 12, ipv4_address);
    unsigned char digest[16];
    MOXOsapiMD5_computeMD5(digest, input, sizeof(input));
    memcpy(uuid_out->value, digest, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    return 1;
}

int PAVO_Transport_UDPv4_WAN_Address_populate(PAVO_Transport_Address_t *address_out, uint8_t flags,
                                              const uint32_t guid_prefix[3], uint32_t host_address,
                                              uint16_t host_port, uint32_t public_address,
                                              uint16_t public_port) {
    auto *wan = reinterpret_cast<PAVO_Transport_UDPv4_WAN_Address *>(address_out);
    memset(wan, 0, sizeof(*wan));
    wan->flags = flags;
    if ((flags & PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID) != 0) {
        PAVO_Transport_UDP_WAN_UUID uuid;
        PAVO_Transport_UDP_WAN_UUID_populate(&uuid, guid_prefix, host_address);
        memcpy(wan->uuid, uuid.value, sizeof(wan->uuid));
    }
    const bool isPublic = (flags & PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC) != 0;
    PAVO_Transport_UDPv4_WAN_Address_set_public_port(address_out,
                                                     isPublic ? public_port : host_port);
    PAVO_Transport_UDPv4_WAN_Address_set_public_address(address_out,
                                                        isPublic ? public_address : host_address);
    return 1;
}

uint16_t PAVO_Transport_UDPv4_WAN_Address_get_public_port(const PAVO_Transport_Address_t *address) {
    return get16(address->network_ordered_value + 10, false);
}

uint16_t PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(
    const PAVO_Transport_Address_t *address, uint32_t rtps_port, uint32_t port_offset) {
    const uint16_t port = PAVO_Transport_UDPv4_WAN_Address_get_public_port(address);
    return port != 0 ? port : static_cast<uint16_t>(rtps_port + port_offset);
}

void PAVO_Transport_UDPv4_WAN_Address_set_public_port(PAVO_Transport_Address_t *address,
                                                      uint16_t port) {
    address->network_ordered_value[10] = static_cast<unsigned char>(port >> 8);
    address->network_ordered_value[11] = static_cast<unsigned char>(port);
}

uint32_t
PAVO_Transport_UDPv4_WAN_Address_get_public_address(const PAVO_Transport_Address_t *address) {
    return getBe32(address->network_ordered_value + 12);
}

void PAVO_Transport_UDPv4_WAN_Address_set_public_address(PAVO_Transport_Address_t *address,
                                                         uint32_t ipv4_address) {
    putBe32(address->network_ordered_value + 12, ipv4_address);
}

int PAVO_Transport_UDPv4_WAN_Address_toStringI(const PAVO_Transport_Address_t *address,
                                               char *buffer, int32_t buffer_size) {
    const unsigned char *b = address->network_ordered_value;
    char flags[PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE];
    PAVO_Transport_UDP_WAN_AddressFlag_toString(b[0], flags);
    if (buffer == nullptr || buffer_size <= 0 ||
        MOXOsapiUtility_snprintf(
            buffer, static_cast<size_t>(buffer_size),
            "f=%s,u={%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X},p=%d.%d.%d.%d:%u", flags, b[1],
            b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[12], b[13], b[14], b[15],
            static_cast<unsigned int>(PAVO_Transport_UDPv4_WAN_Address_get_public_port(address))) <
            0) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "stringified address");
        return 0;
    }
    return 1;
}

void PAVO_Transport_UDPv4_WAN_Address_printI(const PAVO_Transport_Address_t *address,
                                             const char *prefix) {
    if (prefix != nullptr) {
        PAVO_TransportLog_print("%s", prefix);
    }
    char text[PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE];
    if (PAVO_Transport_UDPv4_WAN_Address_toStringI(address, text, sizeof(text))) {
        PAVO_TransportLog_print("%s\n", text);
    }
}

void PAVO_Transport_UDPv4_WAN_Address_log(const PAVO_Transport_Address_t *address,
                                          const char *prefix, int level) {
    if (!MOXLog_isEnabled(PAVO_Transport_Log_g_instrumentationMask,
                          PAVO_Transport_Log_g_submoduleMask, static_cast<uint32_t>(level),
                          kSubmodule)) {
        return;
    }
    MOXLogParamString_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, level, MODULE_TRANSPORT,
                                      __FILE__, __LINE__, __func__, "%s",
                                      prefix != nullptr ? prefix : "");
    PAVO_Transport_UDPv4_WAN_Address_printI(address, nullptr);
}

void PAVO_Transport_UDP_WAN_serializeBindingPing(unsigned char *buffer_out,
                                                 const uint32_t guid_prefix[3], uint32_t rtps_port,
                                                 const PAVO_Transport_UDP_WAN_UUID *uuid,
                                                 int shared_socket) {
    unsigned char *b = buffer_out;
    memset(b, 0, PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE);
    memcpy(b, "RTPS", 4);
    b[4] = 2;
    b[5] = 5;
    b[6] = 1;
    b[7] = 1;
    putBe32(b + 8, guid_prefix[0]);
    putBe32(b + 12, guid_prefix[1]);
    putBe32(b + 16, guid_prefix[2]);
    b[20] = PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID;
    b[21] = shared_socket ? (kFlagLittleEndian | kFlagSharedSocket) : kFlagLittleEndian;
    b[22] = 16;
    b[23] = 0;
    b[24] = static_cast<unsigned char>(rtps_port);
    b[25] = static_cast<unsigned char>(rtps_port >> 8);
    b[26] = static_cast<unsigned char>(rtps_port >> 16);
    b[27] = static_cast<unsigned char>(rtps_port >> 24);
    memcpy(b + 28, uuid->value, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
}

int PAVO_Transport_UDP_WAN_deserializeBindingPing(uint32_t *rtps_port_out,
                                                  PAVO_Transport_UDP_WAN_UUID *uuid_out,
                                                  int *shared_socket_out,
                                                  const unsigned char *message) {
    if (memcmp(message, "RTPS", 4) != 0) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "rtps message header");
        return 0;
    }
    const unsigned char id = message[20];
    const unsigned char flags = message[21];
    const bool littleEndian = (flags & kFlagLittleEndian) != 0;
    const uint16_t length = get16(message + 22, littleEndian);
    if (id != PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_su, "submessageId",
                                    static_cast<unsigned int>(id));
        return 0;
    }
    if ((flags & kFlagReserved) != 0) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_su, "submessageFlags",
                                    static_cast<unsigned int>(flags));
        return 0;
    }
    *shared_socket_out = (flags & kFlagSharedSocket) != 0 ? 1 : 0;
    if (length != 16) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_su,
                                    "submessagePayloadLength", static_cast<unsigned int>(length));
        return 0;
    }
    *rtps_port_out = get32(message + 24, littleEndian);
    memcpy(uuid_out->value, message + 28, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    return 1;
}

int PAVO_Transport_UDP_WAN_containsSerializedBindingPing(const struct REDABuffer *message) {
    if (message == nullptr || message->pointer == nullptr || message->length <= 23) {
        return 0;
    }
    const auto *m = reinterpret_cast<const unsigned char *>(message->pointer);
    const int32_t total = message->length;
    int32_t offset = kRtpsHeaderSize;
    while (total - offset >= 4) {
        const unsigned char id = m[offset];
        const uint16_t length = get16(m + offset + 2, (m[offset + 1] & kFlagLittleEndian) != 0);
        if (length % 4 != 0 || length > total - offset - 4) {
            return 0;
        }
        if (id == PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID) {
            return 1;
        }
        if (length == 0 && id != kSubmessagePad && id != kSubmessageInfoTs) {
            return 0;
        }
        offset += 4 + length;
    }
    return 0;
}

} // extern "C"

// WAN UDPv4 addresses, UUIDs and the BINDING_PING message.
#include <cstddef>
#include <cstring>

#include "log/TransportLog.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_utility.h"
#include "pavo/bytes.hpp"
#include "rtps_wire/wire.hpp"
#include "transport/transport_wan.h"
#include "udp/UdpSubmodule.h"

namespace {

static_assert(sizeof(PAVO_Transport_UDPv4_WAN_Address) == PAVO_TRANSPORT_ADDRESS_LENGTH);
static_assert(sizeof(PAVO_Transport_UDP_WAN_UUID) == PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);

namespace rtps = pavo::rtps;

constexpr unsigned char kFlagReserved = 0x02;
constexpr unsigned char kFlagSharedSocket = 0x04;
constexpr size_t kGuidPrefixWords = 3;
// Protocol version and vendor id of the pings this system sends.
constexpr unsigned char kPingHeader[4] = {2, 5, 1, 1};
// Port, UUID and padding to a multiple of 4.
constexpr uint16_t kPingPayloadLength = 16;
static_assert(rtps::kHeaderSize + rtps::kSubmessageHeaderSize + kPingPayloadLength ==
              PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE);

// The port and IPv4 address of a WAN address, both big-endian.
constexpr size_t kPortOffset = offsetof(PAVO_Transport_UDPv4_WAN_Address, port);
constexpr size_t kAddressOffset = offsetof(PAVO_Transport_UDPv4_WAN_Address, ipv4_address);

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
    pavo::ByteWriter w(input, sizeof(input), pavo::ByteOrder::Big);
    for (size_t i = 0; i < kGuidPrefixWords; ++i) {
        w.writeU32(guid_prefix[i]);
    }
    w.writeU32(ipv4_address);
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
    return pavo::load<uint16_t>(address->network_ordered_value + kPortOffset, pavo::ByteOrder::Big);
}

uint16_t PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(
    const PAVO_Transport_Address_t *address, uint32_t rtps_port, uint32_t port_offset) {
    const uint16_t port = PAVO_Transport_UDPv4_WAN_Address_get_public_port(address);
    return port != 0 ? port : static_cast<uint16_t>(rtps_port + port_offset);
}

void PAVO_Transport_UDPv4_WAN_Address_set_public_port(PAVO_Transport_Address_t *address,
                                                      uint16_t port) {
    pavo::store<uint16_t>(address->network_ordered_value + kPortOffset, port, pavo::ByteOrder::Big);
}

uint32_t
PAVO_Transport_UDPv4_WAN_Address_get_public_address(const PAVO_Transport_Address_t *address) {
    return pavo::load<uint32_t>(address->network_ordered_value + kAddressOffset,
                                pavo::ByteOrder::Big);
}

void PAVO_Transport_UDPv4_WAN_Address_set_public_address(PAVO_Transport_Address_t *address,
                                                         uint32_t ipv4_address) {
    pavo::store<uint32_t>(address->network_ordered_value + kAddressOffset, ipv4_address,
                          pavo::ByteOrder::Big);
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
    pavo::ByteWriter w(buffer_out, PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE,
                       pavo::ByteOrder::Little);
    w.writeBytes("RTPS", 4);
    w.writeBytes(kPingHeader, sizeof(kPingHeader));
    for (size_t i = 0; i < kGuidPrefixWords; ++i) {
        w.writeU32BE(guid_prefix[i]);
    }
    w.writeU8(PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID);
    w.writeU8(shared_socket ? (rtps::kFlagLittleEndian | kFlagSharedSocket)
                            : rtps::kFlagLittleEndian);
    const pavo::ByteWriter::Slot length = w.reserveU16();
    w.writeU32(rtps_port);
    w.writeBytes(uuid->value, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    w.fill(w.remaining(), 0);
    w.patchU16(length, static_cast<uint16_t>(w.since(length)));
}

int PAVO_Transport_UDP_WAN_deserializeBindingPing(uint32_t *rtps_port_out,
                                                  PAVO_Transport_UDP_WAN_UUID *uuid_out,
                                                  int *shared_socket_out,
                                                  const unsigned char *message) {
    pavo::ByteReader r(message, PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE);
    const pavo::ByteView protocol = r.bytes(4);
    if (!r.ok() || std::memcmp(protocol.data(), "RTPS", 4) != 0) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "rtps message header");
        return 0;
    }
    r.skip(rtps::kHeaderSize - protocol.size());
    const rtps::SubmessageHeader h = rtps::readSubmessageHeader(r);
    const unsigned char id = h.id;
    const unsigned char flags = h.flags;
    const uint16_t length = h.length;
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
    if (length != kPingPayloadLength) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_su,
                                    "submessagePayloadLength", static_cast<unsigned int>(length));
        return 0;
    }
    *rtps_port_out = r.readU32(pavo::orderOf((flags & rtps::kFlagLittleEndian) != 0));
    r.copyTo(uuid_out->value, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    return 1;
}

int PAVO_Transport_UDP_WAN_containsSerializedBindingPing(const struct REDABuffer *message) {
    if (message == nullptr || message->pointer == nullptr ||
        message->length < static_cast<int32_t>(rtps::kHeaderSize + rtps::kSubmessageHeaderSize)) {
        return 0;
    }
    pavo::ByteReader r(message->pointer, static_cast<size_t>(message->length));
    r.skip(rtps::kHeaderSize);
    rtps::SubmessageWalker walker(r);
    rtps::Submessage s{};
    while (walker.next(s)) {
        if (s.length % 4 != 0) {
            return 0;
        }
        if (s.id == PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID) {
            return 1;
        }
    }
    return 0;
}

} // extern "C"

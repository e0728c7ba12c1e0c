/* osapi/osapi_process.h: facts about the running host and process: host ids,
 * host name, hardware address, process id and liveness, memory and CPU use,
 * unique ids and random times. All calls may run on any thread. */
#ifndef osapi_process_h
#define osapi_process_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct ifaddrs;

#define MOX_OSAPI_HOST_ID_DEFAULT 0x7F000001u

#define MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV4 0x1
#define MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6 0x2

/* Filled by MOXOsapi_getFirstValidInterface: the interface name (at most 15
 * characters) and its IPv4 (16 bytes) or IPv6 (28 bytes) socket address. */
struct MOXOsapiHostInterface {
    char name[16];
    union {
        unsigned char storage[28];
        uint16_t family; /* sa_family of the address */
    } address;
};

/* The two parts of a 12-byte unique id. */
struct MOXOsapiHostUuid {
    uint64_t part1;
    uint32_t part2;
};

struct MOXOsapiProcessMemoryInfo {
    uint64_t residentBytes;
    uint64_t virtualBytes;
};

struct MOXOsapiProcessCpuInfo {
    struct MOXNtpTime userTime;
    struct MOXNtpTime systemTime;
};

/* Writes 8 bytes of hardware address. */
typedef void (*MOXOsapiHostTestHWAddressFunction)(unsigned char hwAddress[8]);

PAVO_EXPORT uint32_t MOXOsapiHost_getId(void);
/* families: bit 0x1 IPv4, bit 0x2 IPv6. 0x7F000001 when nothing is found. */
PAVO_EXPORT uint32_t MOXOsapiHost_getIdWithAddressFamily(int32_t families);
/* 0 when an up, non-loopback interface of the families was found, else -1. */
PAVO_EXPORT int MOXOsapi_getFirstValidInterface(struct MOXOsapiHostInterface *info,
                                                int32_t families);
PAVO_EXPORT int MOXOsapiHost_isLoopbackInterface(const struct ifaddrs *entry);
/* out stays zero when nothing is found. */
PAVO_EXPORT void MOXOsapiHost_getHWAddressEx(unsigned char out[8], int32_t requireUp);
PAVO_EXPORT void MOXOsapiHost_getHWAddress(unsigned char out[8]);
PAVO_EXPORT void MOXOsapiHost_getUniqueId(unsigned char out[16]);
PAVO_EXPORT int MOXOsapiHost_isUnknown(const unsigned char id[16]);
/* Replaces the hardware-address source of getUniqueId; NULL restores it. */
PAVO_EXPORT void MOXOsapiHost_setTestHWAddressFunction(MOXOsapiHostTestHWAddressFunction fnc);
/* 0, or -1 after logging. */
PAVO_EXPORT int MOXOsapiHost_getHostName(char *buffer, int32_t size);
PAVO_EXPORT void MOXOsapiHost_generate_uuid(struct MOXOsapiHostUuid *out);
/* A time above minimum and at most maximum. */
PAVO_EXPORT void MOXOsapiHost_generateRandomTime(struct MOXNtpTime *out,
                                                 const struct MOXNtpTime *minimum,
                                                 const struct MOXNtpTime *maximum);

PAVO_EXPORT uint32_t MOXOsapiProcess_getId(void);
PAVO_EXPORT void MOXOsapiProcess_resetId(void);
PAVO_EXPORT int MOXOsapiProcess_getPartitionId(void);
/* 1 when alive (also when owned by another user); pid <= 0 counts as dead. */
PAVO_EXPORT int MOXOsapiProcess_isAlive(int32_t pid);
PAVO_EXPORT int MOXOsapiProcess_getMemoryInfo(struct MOXOsapiProcessMemoryInfo *info);
PAVO_EXPORT int MOXOsapiProcess_getCpuInfo(struct MOXOsapiProcessCpuInfo *info);

PAVO_END_C_DECLS
#endif

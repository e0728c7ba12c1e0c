/* osapi/osapi_socket.h: a thin layer over BSD sockets (UDP and TCP, IPv4 and
 * IPv6) with portable option codes, the enumeration of network interfaces
 * with portable flags, and the interface tracker that reports interfaces
 * appearing, disappearing or changing flags. No function takes a lock except
 * the tracker's loan, which holds its mutex until the loan is returned. */
#ifndef osapi_socket_h
#define osapi_socket_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct sockaddr;
struct sockaddr_in;
struct sockaddr_in6;
struct ifaddrs;
struct REDABuffer; /* {int32_t length; char *pointer;} */

#define MOX_OSAPI_SOCKET_INVALID (-1)

/* Kinds of MOXOsapiSocket_create. */
#define MOX_OSAPI_SOCKET_KIND_UDP_V4 0
#define MOX_OSAPI_SOCKET_KIND_TCP_V4 1
#define MOX_OSAPI_SOCKET_KIND_UDP_V4_ALT 2
#define MOX_OSAPI_SOCKET_KIND_TCP_V4_ALT 3
#define MOX_OSAPI_SOCKET_KIND_UDP_V6 16
#define MOX_OSAPI_SOCKET_KIND_TCP_V6 17

/* Address kinds. */
#define MOX_OSAPI_SOCKET_AF_KIND_IPV4 1
#define MOX_OSAPI_SOCKET_AF_KIND_IPV6 2

/* Portable option codes; values and lengths pass through to the system. */
#define MOX_OSAPI_SOCKET_OPTION_REUSEADDR 0x1
#define MOX_OSAPI_SOCKET_OPTION_SNDBUF 0x2
#define MOX_OSAPI_SOCKET_OPTION_RCVBUF 0x4
#define MOX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP 0x8
#define MOX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP 0x10
#define MOX_OSAPI_SOCKET_OPTION_MULTICAST_TTL 0x20
#define MOX_OSAPI_SOCKET_OPTION_MULTICAST_IF 0x40
#define MOX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP 0x80
#define MOX_OSAPI_SOCKET_OPTION_BLOCKING 0x100 /* set only; the value is an int mode */
#define MOX_OSAPI_SOCKET_OPTION_NODELAY 0x200
#define MOX_OSAPI_SOCKET_OPTION_LINGER 0x800
#define MOX_OSAPI_SOCKET_OPTION_TOS 0x1000
#define MOX_OSAPI_SOCKET_OPTION_V6ONLY 0x2000
#define MOX_OSAPI_SOCKET_OPTION_NO_CHECK 0x4000
#define MOX_OSAPI_SOCKET_OPTION_EXCLUSIVE_ADDRESS_USE 0x8000 /* not supported */
#define MOX_OSAPI_SOCKET_OPTION_RECVTOS 0x10000

/* Most buffers one gather send takes; more are refused. */
#define MOX_OSAPI_SOCKET_GATHER_BUFFER_MAX 16

/* Resolver hook: (IPv4 address out, network order; host) -> 0 ok. */
typedef int (*MOXOsapiSocketGetHostByNameFnc)(unsigned char *address, const char *host);
PAVO_EXPORT extern MOXOsapiSocketGetHostByNameFnc MOXOsapiSocket_g_getHostByName;

PAVO_EXPORT int MOXOsapiSocketModule_init(void);
PAVO_EXPORT void MOXOsapiSocketModule_finalize(void);
/* A close-on-exec descriptor, or -1. */
PAVO_EXPORT int MOXOsapiSocket_create(int kind);
PAVO_EXPORT int MOXOsapiSocket_addressFamilyFromKind(int addressKind);
/* mode 1 blocking, 0 non-blocking; 0, or -1 for another mode. */
PAVO_EXPORT int MOXOsapiSocket_setBlocking(int socketFd, int mode);
PAVO_EXPORT int MOXOsapiSocket_ignore_port_unreachable_on_receive(int socketFd);
PAVO_EXPORT int MOXOsapiSocket_ioctl(int socketFd, int request, void *argument);
/* The system option of a code; *unsupported is 1 (result -1) when unmapped. */
PAVO_EXPORT int MOXOsapiSocket_mapOption(int code, int *level, int *unsupported);
PAVO_EXPORT int MOXOsapiSocket6_mapOption(int code, int *level, int *unsupported);
PAVO_EXPORT int MOXOsapiSocket_getOption(int socketFd, int code, void *value, int *length);
PAVO_EXPORT int MOXOsapiSocket6_getOption(int socketFd, int code, void *value, int *length);
PAVO_EXPORT int MOXOsapiSocket46_setOption(int socketFd, int code, const void *value, int length,
                                           int addressKind);
PAVO_EXPORT int MOXOsapiSocket_setOption(int socketFd, int code, const void *value, int length);
PAVO_EXPORT int MOXOsapiSocket6_setOption(int socketFd, int code, const void *value, int length);
/* The bound port in host order (port 0 asks for a free one), or 0; address
 * gets the bound address. A port in use gives 0 without a log line. */
PAVO_EXPORT int MOXOsapiSocket_bindWithIP(int socketFd, struct sockaddr_in *address,
                                          uint32_t ipHostOrder, int port);
PAVO_EXPORT int MOXOsapiSocket_bind(int socketFd, struct sockaddr_in *address, int port);
PAVO_EXPORT int MOXOsapiSocket6_bindWithIP(int socketFd, struct sockaddr_in6 *address,
                                           const unsigned char ip[16], int port);
PAVO_EXPORT int MOXOsapiSocket6_bind(int socketFd, struct sockaddr_in6 *address, int port);
/* Bytes received or -1. With tos non-NULL the received type of service is
 * stored there (-1 when none came); a caller asking for from passes fromLength. */
PAVO_EXPORT int MOXOsapiSocket_recvFrom(int socketFd, void *buffer, int size, int flags,
                                        struct sockaddr *from, int *fromLength, int *tos);
PAVO_EXPORT int MOXOsapiSocket_sendTo(int socketFd, const void *data, int length, int flags,
                                      const struct sockaddr *to, int toLength);
/* Sends the buffers as one datagram on each descriptor other than -1; the
 * result of the last send (0 when none was made); more than 16 buffers: -1. */
PAVO_EXPORT int MOXOsapiSocket_sendMessageN(const int *sockets, int socketCount, void *gatherBuffer,
                                            const struct REDABuffer *buffers, int bufferCount,
                                            const struct sockaddr *to, int toLength);
PAVO_EXPORT int MOXOsapiSocketGatherBuffer_init(void *gatherBuffer);
PAVO_EXPORT void MOXOsapiSocketGatherBuffer_finalize(void);
/* IPv6 groups only; -1 for another family. */
PAVO_EXPORT int MOXOsapiSocket_multicastAdd(int socketFd, const struct sockaddr *group,
                                            uint32_t interfaceIndex);
PAVO_EXPORT int MOXOsapiSocket_multicastDrop(int socketFd, const struct sockaddr *group,
                                             uint32_t interfaceIndex);
/* address: 4 bytes, network order. 0 ok. */
PAVO_EXPORT int MOXOsapiSocket_getHostByName(unsigned char *address, const char *host);
PAVO_EXPORT void MOXOsapiSocket_setGetHostByName(MOXOsapiSocketGetHostByNameFnc resolver);
PAVO_EXPORT int MOXOsapiSocket_getHostByNameOS(unsigned char *address, const char *host);
PAVO_EXPORT int MOXOsapiSocket_getAcceptedSocketAndClientAddress(struct sockaddr *address,
                                                                 int *addressLength, int socketFd,
                                                                 int alreadyAccepted);
/* AF_INET only; port stored as given (network order). */
PAVO_EXPORT int MOXOsapiSocket_initializeSockaddr(struct sockaddr_in *address, int family,
                                                  const char *text, uint16_t port);

/* ---- Network interfaces ---- */

#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_UP 0x01
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_BROADCAST 0x02
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_LOOPBACK 0x04
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_POINTTOPOINT 0x08
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST 0x10
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING 0x20
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_MASTER 0x40
#define MOX_OSAPI_SOCKET_INTERFACE_FLAG_SLAVE 0x80

/* One address of an interface; name and address point into the system list
 * that was returned with the array, and live as long as it. */
struct MOXOsapiSocket_InterfaceDescription {
    const char *name;
    uint32_t index;
    const struct sockaddr *address;
    uint32_t flags;
};

/* Query state passed from call to call: list, list state (0 none, -1 held),
 * array and count start as NULL/0; release with MOXOsapiSocket_freeInterfaces. */
PAVO_EXPORT int MOXOsapiSocket_getInterfaces(struct ifaddrs **list, int *listState,
                                             struct MOXOsapiSocket_InterfaceDescription **array,
                                             int *count, int addressKind, int requiredFlags,
                                             int logSkipped, int unused);
PAVO_EXPORT void MOXOsapiSocket_freeInterfaces(int listState, struct ifaddrs *list, int unused,
                                               struct MOXOsapiSocket_InterfaceDescription *array);
/* options: bit 0x1 drops interfaces that are not up, 0x20 not running. */
PAVO_EXPORT int
MOXOsapiInterfaces_getIPv4Interfaces(struct ifaddrs **list, int *listState,
                                     struct MOXOsapiSocket_InterfaceDescription **array, int *count,
                                     int options, int logSkipped);
PAVO_EXPORT int
MOXOsapiInterfaces_getIPv6Interfaces(int family, struct ifaddrs **list, int *listState,
                                     struct MOXOsapiSocket_InterfaceDescription **array, int *count,
                                     int requiredFlags, int logSkipped);
PAVO_EXPORT uint32_t MOXOsapiSocket_translateFlags(uint32_t systemFlags);
/* address as stored (network order); buffer of at least 16 bytes. */
PAVO_EXPORT char *MOXOsapiInterfaces_getIPv4Address(uint32_t address, char *buffer);

/* Fake IPv4 interfaces for tests; the descriptions are not copied. */
struct MOXOsapiInterfaces_FakeInterfaces {
    struct MOXOsapiSocket_InterfaceDescription *descriptions;
    uint32_t count;
    int32_t *enabled;
};
PAVO_EXPORT extern struct MOXOsapiInterfaces_FakeInterfaces MOXOsapiInterfaces_g_testFakeInterface;
PAVO_EXPORT int
MOXOsapiInterfaces_setFakeInterfaces(struct MOXOsapiSocket_InterfaceDescription *descriptions,
                                     uint32_t count);
PAVO_EXPORT void MOXOsapiInterfaces_enableFakeInterface(uint32_t index);
PAVO_EXPORT void MOXOsapiInterfaces_disableFakeInterface(uint32_t index);
PAVO_EXPORT void MOXOsapiInterfaces_enableAllFakeInterfaces(void);
PAVO_EXPORT void MOXOsapiInterfaces_disableAllFakeInterfaces(void);
PAVO_EXPORT int MOXOsapiInterfaces_isAnyFakeInterfaceEnabled(void);

/* ---- Interface tracker ---- */

struct MOXOsapiInterfaceTracker;
struct MOXOsapiSemaphore;
struct MOXOsapiJoinableThread;

#define MOX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED 0
#define MOX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED 1
#define MOX_OSAPI_INTERFACE_TRACKER_EVENT_FLAGS_CHANGED 2

#define MOX_OSAPI_INTERFACE_TRACKER_DETECTION_NOTIFICATION 0
#define MOX_OSAPI_INTERFACE_TRACKER_DETECTION_POLLING 1
#define MOX_OSAPI_INTERFACE_TRACKER_DETECTION_NOTIFICATION_ALT 2

/* The description lives in the previous (removed) or current snapshot. */
struct MOXOsapiInterfaceTrackerEvent {
    int32_t kind;
    const struct MOXOsapiSocket_InterfaceDescription *interfaceDescription;
};

typedef int (*MOXOsapiInterfaceTrackerListener_OnEvent)(
    void *userData, struct MOXOsapiInterfaceTracker *tracker,
    const struct MOXOsapiInterfaceTrackerEvent *event);

/* Called on the tracking thread without any tracker lock; a NULL callback
 * means no notifications. */
struct MOXOsapiInterfaceTrackerListener {
    void *userData;
    MOXOsapiInterfaceTrackerListener_OnEvent onEvent;
};

struct MOXOsapiInterfaceTrackerProperty {
    int32_t addressKind;   /* 1 IPv4, 2 IPv6 */
    int32_t detectionMode; /* 1 polling; 0 or 2 kernel notification; else none */
    int32_t requiredFlags;
    uint32_t pollPeriod; /* milliseconds */
    char threadName[16];
};

struct MOXOsapiQueryInterfaceMetadata {
    int64_t epoch;
    int32_t removed;
    int32_t added;
    int32_t flagsChanged;
};

struct MOXOsapiInterfaceTrackerSnapshot {
    struct ifaddrs *list;
    int listState;
    struct MOXOsapiSocket_InterfaceDescription *array;
    int count;
    struct MOXOsapiQueryInterfaceMetadata *metadata;
    int metadataCapacity;
};

struct MOXOsapiInterfaceTracker {
    struct MOXOsapiInterfaceTrackerListener listener;
    struct MOXOsapiJoinableThread *notificationThread;
    volatile int32_t stopNotification;
    int netlinkSocket;
    int secondSocket;
    unsigned char receiveBuffer[4096];
    int64_t epoch;
    int32_t addressKind;
    int32_t requiredFlags;
    int queryDescriptor;
    struct MOXOsapiInterfaceTrackerSnapshot slots[3];
    int currentSlot;
    int previousSlot;
    int spareSlot;
    struct MOXOsapiJoinableThread *pollingThread;
    struct MOXOsapiSemaphore *waitSemaphore;
    uint32_t pollPeriod;
    struct MOXOsapiSemaphore *interfaceDataLoanMutex;
};

PAVO_EXPORT struct MOXOsapiInterfaceTracker *
MOXOsapiInterfaceTracker_new(const struct MOXOsapiInterfaceTrackerListener *listener,
                             const struct MOXOsapiInterfaceTrackerProperty *property);
PAVO_EXPORT int
MOXOsapiInterfaceTracker_initialize(struct MOXOsapiInterfaceTracker *self,
                                    const struct MOXOsapiInterfaceTrackerListener *listener,
                                    const struct MOXOsapiInterfaceTrackerProperty *property);
PAVO_EXPORT void MOXOsapiInterfaceTracker_delete(struct MOXOsapiInterfaceTracker *self);
PAVO_EXPORT void MOXOsapiInterfaceTracker_finalize(struct MOXOsapiInterfaceTracker *self);
/* On success the loan mutex is held until returnInterfaceArrayLoan. */
PAVO_EXPORT int MOXOsapiInterfaceTracker_loanInterfaceArray(
    struct MOXOsapiInterfaceTracker *self, const struct MOXOsapiSocket_InterfaceDescription **array,
    int *count);
PAVO_EXPORT void
MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(struct MOXOsapiInterfaceTracker *self);
PAVO_EXPORT int MOXOsapiInterfaceTracker_isPollingEnabled(struct MOXOsapiInterfaceTracker *self);
/* 1 when something changed. */
PAVO_EXPORT int MOXOsapiInterfaceTracker_updateInterfaces(struct MOXOsapiInterfaceTracker *self);
PAVO_EXPORT int
MOXOsapiInterfaceTracker_updateInterfacesAndNofify(struct MOXOsapiInterfaceTracker *self);
/* Orders two addresses: family, then the address; -1, 0 or 1. */
PAVO_EXPORT int MOXOsapiInterfaceTracker_sameInterfaces(const struct sockaddr *a,
                                                        const struct sockaddr *b);

PAVO_END_C_DECLS
#endif

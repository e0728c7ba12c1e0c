/* netio/netio_configuratorUtil.h: fully qualified addresses, and the glue the
 * outer layer uses to put the built-in transports into a configurator.
 *
 * A fully qualified address is split by a transport's address_bit_count n:
 * for n >= 0 the leading 128 - n bits are the network part and the trailing
 * n bits the transport's own; for n < 0 the two parts change ends. The
 * network part comes from the network address a plugin was installed with.
 *
 * Each set-up creates one transport plugin, installs it under its default
 * alias with one destination and one entry-port route of its default range,
 * and returns it; a failed set-up leaves nothing installed and deletes the
 * plugin. The caller owns every plugin returned and deletes it (delete_cEA)
 * after cleaning it up. A handle out may be NULL. */
#ifndef netio_configuratorUtil_h
#define netio_configuratorUtil_h
#include "netio/netio_configurator.h"
#include "osapi/osapi_export.h"
#include "transport/transport_intra.h"
#include "transport/transport_plugin.h"
#include "transport/transport_shmem.h"
#include "transport/transport_udp.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct REDAWorker;

/* Network part from networkAddress, the rest from transportAddress; a bit
 * count beyond -128..128 counts as +-128. Always 1. */
PAVO_EXPORT int MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
    PAVO_Transport_Address_t *address, const PAVO_Transport_Address_t *networkAddress,
    const PAVO_Transport_Address_t *transportAddress, int32_t bitCount);
/* The two parts, each with zeros in the other's bits; either output may be
 * NULL. Always 1. */
PAVO_EXPORT int MOXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(
    PAVO_Transport_Address_t *networkAddress, PAVO_Transport_Address_t *transportAddress,
    const PAVO_Transport_Address_t *address, int32_t bitCount);
/* Twelve bytes of one octal digit each: two of classId, four of p, three of
 * q, one of r and two of s, lowest digits, most significant first. Bytes 12
 * to 15 are left as they are. Always 1. */
PAVO_EXPORT int
MOXNetioConfiguratorUtil_generateDefaultNetworkAddress96(PAVO_Transport_Address_t *address,
                                                         int32_t classId, uint32_t p, uint32_t q,
                                                         uint32_t r, uint32_t s);
/* 0, with the first invalid one in *invalidPlugin, when a shared-memory plugin
 * (class 0x01000000) reports its resources unusable; else 1. */
PAVO_EXPORT int MOXNetioConfiguratorUtil_isShmemPluginValid(struct MOXNetioConfigurator *self,
                                                            PAVO_Transport_Plugin **invalidPlugin,
                                                            struct REDAWorker *worker);

/* Installs the plugin (aliasList and networkAddress may be NULL: empty, zero)
 * with one destination and one entry-port route of the range (NULL: the
 * plugin's default range); undone on a route failure. */
PAVO_EXPORT int MOXNetioConfiguratorUtil_setupTransportPlugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_Address_t *networkAddress,
    const struct MOXNetioAddressFilter *range, PAVO_Transport_Plugin *plugin,
    struct REDAWorker *worker);
/* An all-zero (or NULL) network address is replaced by the default network
 * address of the intra-process class and the three numbers, written back when
 * the caller gave one. */
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupIntraPlugin(
    struct REDAWeakReference *pluginHandleOut, PAVO_Transport_Address_t *networkAddress,
    struct MOXNetioConfigurator *configurator, uint32_t p, uint32_t q, uint32_t r,
    struct MOXClock *clock, const struct MOXNetioAliasList *aliasList,
    const PAVO_Transport_Intra_Property_t *property, struct REDAWorker *worker);
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupShmemPlugin(
    struct REDAWeakReference *pluginHandleOut, const PAVO_Transport_Address_t *networkAddress,
    struct MOXNetioConfigurator *configurator, struct MOXClock *clock,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_Shmem_Property_t *property,
    struct REDAWorker *worker);
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupUDPv4Plugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    struct MOXClock *clock, PAVO_Transport_UDP_SocketFactory *socketFactory,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_UDP_Property *property,
    struct REDAWorker *worker);
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupUDPv4WanPlugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    struct MOXClock *clock, PAVO_Transport_UDP_SocketFactory *socketFactory,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_UDP_Property *property,
    struct REDAWorker *worker);
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupUDPv6Plugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    struct MOXClock *clock, PAVO_Transport_UDP_SocketFactory *socketFactory,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_UDP_Property *property,
    struct REDAWorker *worker);
/* Removes the plugin's entry-port routes, its destination routes and its
 * installation, stopping at the first failure; the plugin is not deleted. */
PAVO_EXPORT int
MOXNetioConfiguratorUtil_cleanupTransportPlugin(struct MOXNetioConfigurator *configurator,
                                                const struct REDAWeakReference *pluginHandle,
                                                struct REDAWorker *worker);
/* Cleans up every plugin whose alias list shares an element with the given
 * one (every plugin for an empty list). */
PAVO_EXPORT int
MOXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(struct MOXNetioConfigurator *configurator,
                                                        const struct MOXNetioAliasList *aliasList,
                                                        struct REDAWorker *worker);
/* The unicast locators of the plugins that qualify for the alias list, as
 * entry ports with the priority and the alias list; 0 (logged) when more came
 * back than capacity (the first capacity are kept). */
PAVO_EXPORT int MOXNetioConfiguratorUtil_populateEntryports(
    struct MOXNetioConfigurator *configurator, struct MOXNetioLocatorInfo *entryports, int *count,
    int capacity, const struct MOXNetioAliasList *aliasList, uint32_t port,
    int32_t transportPriority, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif

// Locator strings as users write them in configuration (initial peers,
// locator lists), over arbitrary bytes: split into aliases and address, read
// as network and transport addresses, turned into locators by a configurator
// with transports of the target's own (an IPv4 one with interfaces, an IPv6
// one, one that understands no address, and an exact-address one). Every
// locator made is printed into buffers of every size up to its text form's.
// The first byte picks the populate options (bits 0 to 3) and a small array
// capacity (bits 4 to 6); the rest is the string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "netio/netio_aliasList.h"
#include "netio/netio_configurator.h"
#include "netio/netio_configuratorUtil.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "transport/transport_address.h"

namespace {

// A transport plugin with the data its callbacks need. The plugin member must stay first, because
// self() casts the pointer a callback receives back to the whole object.
struct Plugin {
    PAVO_Transport_Plugin plugin{};
    PAVO_Transport_Property_t property{};
    const char *name = nullptr;
    std::vector<PAVO_Transport_Interface_t> interfaces;
};

Plugin &self(PAVO_Transport_Plugin *p) {
    return *reinterpret_cast<Plugin *>(p);
}

// The result is 0 for an address not understood, 1 for a literal address, 2 for a host name not
// resolvable yet and 3 for a resolved one. "a.name" has 6 characters and gives 3; "ab.name" has 7
// and gives 2. A bare ".name" is too short to count as a host name and is parsed as an address.
int stringToAddress(PAVO_Transport_Plugin *p, PAVO_Transport_Address_t *out, const char *text) {
    const int32_t id = self(p).property.classid;
    if (id == PAVO_TRANSPORT_CLASSID_SHMEM) {
        return 0;
    }
    const size_t n = std::strlen(text);
    if (n > 5 && std::strcmp(text + n - 5, ".name") == 0) {
        // A host name: resolvable when its length is even, not yet otherwise.
        *out = PAVO_Transport_Address_t{};
        if (n % 2 == 0) {
            // The length becomes the last octet, so a given name resolves to the same address on
            // every run.
            out->network_ordered_value[15] = static_cast<unsigned char>(n);
            return 3;
        }
        return 2;
    }
    return PAVO_Transport_Address_from_string(out, text) ? 1 : 0;
}

// Copies no more than capacity entries and sets more when some are left out. With two interfaces
// and room for one, count is 1 and more is 1.
int receiveInterfaces(PAVO_Transport_Plugin *p, int32_t *more, int32_t *count,
                      PAVO_Transport_Interface_t *array, int32_t capacity) {
    const std::vector<PAVO_Transport_Interface_t> &all = self(p).interfaces;
    const int32_t n = static_cast<int32_t>(all.size());
    *more = n > capacity;
    *count = n > capacity ? capacity : n;
    for (int32_t i = 0; i < *count; ++i) {
        array[i] = all[static_cast<size_t>(i)];
    }
    return 1;
}

// The object holds a pointer to its own property, so it must not be copied or moved once built. It
// is never freed, as the configurator it is installed in lives as long as the process.
Plugin *makePlugin(int32_t classId, const char *name, int32_t bits, int multicast) {
    auto *p = new Plugin;
    p->property.classid = classId;
    p->property.address_bit_count = bits;
    p->property.message_size_max = 65507;
    p->name = name;
    p->plugin.property = &p->property;
    p->plugin.get_class_name_cEA = [](PAVO_Transport_Plugin *q) { return self(q).name; };
    p->plugin.string_to_address_cEA = stringToAddress;
    p->plugin.get_receive_interfaces_cEA = receiveInterfaces;
    p->plugin.multicast_enabled = multicast;
    return p;
}

void addInterface(Plugin *p, std::initializer_list<unsigned char> bytes) {
    PAVO_Transport_Interface_t i{};
    i.transport_classid = p->property.classid;
    size_t k = 16 - bytes.size();
    for (unsigned char b : bytes) {
        i.address.network_ordered_value[k++] = b;
    }
    p->interfaces.push_back(i);
}

struct Setup {
    REDAWorker *worker = nullptr;
    MOXNetioConfigurator *configurator = nullptr;
};

// A factory or database that cannot be created leaves the configurator null, so the single check
// after the chain covers those steps.
Setup make() {
    Setup s;
    REDAWorkerFactory *factory = REDAWorkerFactory_new(256);
    s.worker = factory != nullptr ? REDAWorkerFactory_createWorker(factory, "fuzz") : nullptr;
    REDAExclusiveArea *databaseArea =
        factory != nullptr ? REDAWorkerFactory_createExclusiveAreaEx(factory, 100, "database")
                           : nullptr;
    REDAExclusiveArea *area =
        factory != nullptr ? REDAWorkerFactory_createExclusiveAreaEx(factory, 40, "configurator")
                           : nullptr;
    REDADatabase *database = databaseArea != nullptr
                                 ? REDADatabase_new(factory, databaseArea, nullptr, s.worker)
                                 : nullptr;
    s.configurator = database != nullptr
                         ? MOXNetioConfigurator_new(nullptr, database, area, nullptr, s.worker)
                         : nullptr;
    if (s.configurator == nullptr) {
        std::abort();
    }
    Plugin *v4 = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32, 1);
    addInterface(v4, {10, 0, 0, 1});
    addInterface(v4, {192, 168, 1, 1});
    Plugin *v6 = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv6, "udpv6", 128, 0);
    addInterface(v6, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    Plugin *shmem = makePlugin(PAVO_TRANSPORT_CLASSID_SHMEM, "shmem", -96, 0);
    addInterface(shmem, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0});
    Plugin *intra = makePlugin(PAVO_TRANSPORT_CLASSID_INTRA, "intra", 0, 0);
    // Only the IPv4 transport is installed with an alias list, and only the intra one with a
    // network address; the others pass null for both.
    const MOXNetioAliasList lan = {"lan"};
    PAVO_Transport_Address_t intraNetwork{};
    MOXNetioConfiguratorUtil_generateDefaultNetworkAddress96(&intraNetwork, 3, 1, 2, 3, 0);
    const struct {
        Plugin *plugin;
        const MOXNetioAliasList *aliases;
        const PAVO_Transport_Address_t *network;
    } installs[] = {{v4, &lan, nullptr},
                    {v6, nullptr, nullptr},
                    {shmem, nullptr, nullptr},
                    {intra, nullptr, &intraNetwork}};
    // A transport that fails to install ends the process, since later inputs would otherwise run
    // against an incomplete configurator.
    for (const auto &i : installs) {
        if (!MOXNetioConfiguratorUtil_setupTransportPlugin(nullptr, s.configurator, i.aliases,
                                                           i.network, nullptr, &i.plugin->plugin,
                                                           s.worker)) {
            std::abort();
        }
    }
    return s;
}

// The full print gives the length, then every size from 0 to one past the exact fit is tried. For
// a text of 10 characters, sizes 0 to 10 must be refused because the terminator needs an eleventh
// byte. If the full print fails, no size may succeed.
void print(const MOXNetioLocator &l) {
    char full[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    const int ok = MOXNetioLocator_toString(&l, "alias", full, sizeof full);
    const size_t length = ok ? std::strlen(full) : sizeof full;
    for (size_t size = 0; size <= length + 1 && size <= sizeof full; ++size) {
        // The extra byte past the offered size is a guard that must still read 0x7f afterwards.
        // For any size above 0 the output must be terminated, even when the text does not fit.
        std::vector<char> out(size + 1, '\x7f');
        const int fits = MOXNetioLocator_toString(&l, "alias", out.data(), static_cast<int>(size));
        if (out[size] != '\x7f' || (size > 0 && std::strlen(out.data()) >= size) ||
            (fits && size <= length)) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXNetioLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    PAVO_Transport_Log_setBitmaps(0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1024) {
        return 0;
    }
    // Built on the first accepted input and shared by all later ones, so the configurator keeps
    // its state between runs.
    static const Setup s = make();
    const MOXNetioConfiguratorPopulateParams params = {data[0] & 1, (data[0] >> 1) & 1,
                                                       (data[0] >> 2) & 1, (data[0] >> 3) & 1};
    // At most 7, which stays within the array of 8 locators. A first byte of 0x35 sets options 1,
    // 0, 1, 0 and capacity 3.
    const int capacity = (data[0] >> 4) & 7;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));

    MOXNetioAliasList aliases;
    MOXNetioAliasList_fromLocatorString(&aliases, text.c_str());
    // The array's last byte must be NUL for short alias lists as well as for those that fill it.
    if (aliases.value[MOX_NETIO_ALIAS_LIST_LENGTH_MAX] != '\0') {
        __builtin_trap();
    }
    const char *alias = nullptr;
    const char *address = nullptr;
    char buffer[MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 1];
    // A successful split must yield an address. The alias may stay null, but one that is given has
    // at most 128 characters.
    if (MOXNetioConfigurator_splitLocatorString(&alias, &address, buffer, text.c_str(), "://") &&
        (address == nullptr || (alias != nullptr && std::strlen(alias) > 128))) {
        __builtin_trap();
    }

    MOXNetioLocator locators[8];
    int count = 0;
    int excess = 0;
    // Bit 7 of the first byte decides whether these default aliases are passed or null.
    const MOXNetioAliasList defaults = {"udpv4,udpv6"};
    (void)MOXNetioConfigurator_populateLocatorsFromLocatorString(
        s.configurator, &excess, &count, locators, capacity, text.c_str(), 7400,
        (data[0] & 0x80) != 0 ? &defaults : nullptr, &params, s.worker);
    // The populate result is ignored, so count must be within range even after a failure, and 0
    // when the capacity is 0.
    if (count < 0 || count > capacity) {
        __builtin_trap();
    }
    for (int i = 0; i < count; ++i) {
        print(locators[i]);
        // Only entries below count were filled in, so only those are finalized.
        MOXNetioLocator_finalize(&locators[i]);
    }
    return 0;
}

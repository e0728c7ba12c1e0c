// A configurator over a test database, and transport plugins of the tests'
// own whose class, aliases, interfaces and address parsing the test sets.
#ifndef netio_netioFixture_h
#define netio_netioFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netio/netio_configurator.h"
#include "netio/netio_locator.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "support/workerDatabase.h"
#include "transport/transport_address.h"

namespace netiotest {

// Right-aligns the bytes in the 16-byte address and leaves the front zero. For {127, 0, 0, 1} the
// index starts at 16 - 4 = 12, so the bytes fill 12 to 15. The list may hold at most 16 bytes.
inline PAVO_Transport_Address_t address(std::initializer_list<unsigned char> tail) {
    PAVO_Transport_Address_t a{};
    int i = 16 - static_cast<int>(tail.size());
    for (unsigned char b : tail) {
        a.network_ordered_value[i++] = b;
    }
    return a;
}

inline MOXNetioAliasList aliases(const char *text) {
    MOXNetioAliasList list{};
    std::strncpy(list.value, text, MOX_NETIO_ALIAS_LIST_LENGTH_MAX);
    return list;
}

inline MOXNetioLocator locator(int32_t kind, const PAVO_Transport_Address_t &a, uint32_t port) {
    MOXNetioLocator l;
    // Must come before the assignments, since l is declared without an initializer and the fields
    // not set below keep what this call gives them.
    MOXNetioLocator_initialize(&l);
    l.kind = kind;
    l.address = a;
    l.port = port;
    return l;
}

// A transport plugin whose answers the test chooses. The record is first, so
// the plugin pointer is the object's.
struct FakePlugin {
    PAVO_Transport_Plugin plugin{};
    PAVO_Transport_Property_t property{};
    std::string className;
    std::vector<PAVO_Transport_Interface_t> interfaces;
    bool interfacesFail = false;
    // Entry ports the plugin refuses, when it offers is_valid_entry_port.
    uint32_t invalidEntryPort = 0;

    // The plugin record starts zeroed, so a callback not assigned here stays null.
    // is_valid_entry_port is one of these until refuseEntryPort sets it.
    FakePlugin(int32_t classId, const char *name, int32_t bitCount, int32_t messageSizeMax = 65507)
        : className(name) {
        property.classid = classId;
        property.address_bit_count = bitCount;
        property.message_size_max = messageSizeMax;
        property.gather_send_buffer_count_max = 16;
        // The record points into its own object. A copy would still point at the first object's
        // property, which is why copying is deleted below.
        plugin.property = &property;
        plugin.get_class_name_cEA = [](PAVO_Transport_Plugin *p) -> const char * {
            // The returned text is borrowed from className and lasts as long as that string is
            // left unchanged. An empty name is reported as null.
            const std::string &n = self(p).className;
            return n.empty() ? nullptr : n.c_str();
        };
        plugin.string_to_address_cEA = &FakePlugin::stringToAddress;
        plugin.get_receive_interfaces_cEA = &FakePlugin::receiveInterfaces;
    }
    FakePlugin(const FakePlugin &) = delete;
    FakePlugin &operator=(const FakePlugin &) = delete;

    PAVO_Transport_Plugin *get() { return &plugin; }
    void addInterface(const PAVO_Transport_Address_t &a) {
        PAVO_Transport_Interface_t i{};
        i.transport_classid = property.classid;
        i.address = a;
        i.status = 1;
        interfaces.push_back(i);
    }
    // Offers the port check and makes it refuse this one port. With 7400 stored, the callback
    // gives 0 for 7400 and 1 for any other port. A second call replaces the refused port instead
    // of adding one.
    void refuseEntryPort(uint32_t port) {
        invalidEntryPort = port;
        plugin.is_valid_entry_port = [](PAVO_Transport_Plugin *p, const PAVO_Transport_Address_t *,
                                        int32_t port) -> int {
            return static_cast<uint32_t>(port) != self(p).invalidEntryPort;
        };
    }

    // Leads from the plugin pointer that a callback receives back to the whole object. It is valid
    // only for plugins embedded in a FakePlugin, and only while plugin stays the first member.
    static FakePlugin &self(PAVO_Transport_Plugin *p) { return *reinterpret_cast<FakePlugin *>(p); }

    // Numeric addresses of the transport's family; "*.resolved" names resolve
    // to 10.9.9.9, "*.later" names are not resolvable yet; the intra and shmem
    // classes understand nothing.
    static int stringToAddress(PAVO_Transport_Plugin *p, PAVO_Transport_Address_t *out,
                               const char *text) {
        // The result tells the cases apart: 0 for text not understood, 1 for a numeric address, 2
        // for a name that cannot be resolved yet, and 3 for a resolved name. With 0 the output is
        // left untouched.
        const int32_t id = self(p).property.classid;
        if (id == PAVO_TRANSPORT_CLASSID_INTRA || id == PAVO_TRANSPORT_CLASSID_SHMEM) {
            return 0;
        }
        const std::string s(text);
        auto endsWith = [&](const char *suffix) {
            const size_t n = std::strlen(suffix);
            // The text must be longer than the suffix, so a bare ".later" does not count as a name
            // and goes on to the numeric parser.
            return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
        };
        if (endsWith(".resolved")) {
            *out = address({10, 9, 9, 9});
            return 3;
        }
        if (endsWith(".later")) {
            *out = PAVO_TRANSPORT_ADDRESS_INVALID;
            return 2;
        }
        PAVO_Transport_Address_t parsed{};
        if (!PAVO_Transport_Address_from_string(&parsed, text)) {
            return 0;
        }
        const bool v4 = std::strchr(text, ':') == nullptr;
        if (v4 != (id != PAVO_TRANSPORT_CLASSID_UDPv6)) {
            return 0;
        }
        *out = parsed;
        return 1;
    }

    // Fills at most capacity entries and uses more to say that some were left out. With three
    // interfaces and a capacity of 2, count is 2, more is 1 and the first two are copied. When
    // told to fail it returns 0 and leaves the outputs alone.
    static int receiveInterfaces(PAVO_Transport_Plugin *p, int32_t *more, int32_t *count,
                                 PAVO_Transport_Interface_t *array, int32_t capacity) {
        FakePlugin &f = self(p);
        if (f.interfacesFail) {
            return 0;
        }
        const int32_t n = static_cast<int32_t>(f.interfaces.size());
        *more = n > capacity ? 1 : 0;
        *count = n > capacity ? capacity : n;
        for (int32_t i = 0; i < *count; ++i) {
            array[i] = f.interfaces[static_cast<size_t>(i)];
        }
        return 1;
    }
};

// What the stopped listener records: how often it was called, and with which configurator last.
struct Stopped {
    int calls = 0;
    MOXNetioConfigurator *configurator = nullptr;
};

class ConfiguratorFixture : public ::testing::Test {
  protected:
    static constexpr int kConfiguratorLevel = 40;

    void SetUp() override { create(nullptr); }

    // Separate from SetUp so that a configurator can also be made with a property of the test's
    // choosing. Call destroy first if one exists, since the pointer is simply overwritten. The
    // counts in stopped_ carry over from one configurator to the next.
    void create(const MOXNetioConfiguratorProperty *property) {
        // The lambda captures nothing and reaches the fixture's record through param, so stopped_
        // has to outlive the configurator.
        listener_.onStopped = [](MOXNetioConfigurator *c, void *param, REDAWorker *) {
            auto *s = static_cast<Stopped *>(param);
            ++s->calls;
            s->configurator = c;
        };
        listener_.param = &stopped_;
        configurator_ =
            MOXNetioConfigurator_new(property, env_.database(), ea_, &listener_, worker_);
        ASSERT_NE(configurator_, nullptr);
    }

    void TearDown() override { destroy(); }

    // The state is checked after the cleanup and before the delete, while the object can still be
    // read. Resetting the pointer makes a second call do nothing, so a test may call this itself
    // and TearDown will not repeat it.
    void destroy() {
        if (configurator_ == nullptr) {
            return;
        }
        EXPECT_TRUE(MOXNetioConfigurator_shutdown(configurator_, worker_));
        cleanup();
        EXPECT_EQ(configurator_->state, MOX_NETIO_CONFIGURATOR_STATE_STOPPED);
        MOXNetioConfigurator_delete(configurator_, worker_);
        configurator_ = nullptr;
    }

    // Plugins live until the fixture ends, after the configurator is gone:
    // the installed-plugins table orders its records through them.
    FakePlugin &makePlugin(int32_t classId, const char *name, int32_t bitCount,
                           int32_t messageSizeMax = 65507) {
        // Each plugin has its own allocation, so its address holds when the vector grows. The
        // returned reference and the pointers given to the configurator depend on that.
        plugins_.push_back(std::make_unique<FakePlugin>(classId, name, bitCount, messageSizeMax));
        return *plugins_.back();
    }

    void cleanup() { EXPECT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, worker_)); }

    // A failed installation is recorded but does not stop the test, and the handle returned is
    // then invalid unless the call set it.
    REDAWeakReference install(FakePlugin &plugin, const char *aliasText = "",
                              const PAVO_Transport_Address_t &network = {}) {
        const MOXNetioAliasList list = aliases(aliasText);
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(MOXNetioConfigurator_installTransportPlugin(
            configurator_, &handle, plugin.get(), &list, &network, worker_));
        return handle;
    }

    // Installs with one default destination and entry-port route.
    REDAWeakReference installRouted(FakePlugin &plugin, const char *aliasText = "",
                                    const PAVO_Transport_Address_t &network = {}) {
        // The plugin has to be installed first, because both routes refer to it by this handle.
        REDAWeakReference handle = install(plugin, aliasText, network);
        EXPECT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle,
                                                             nullptr, worker_));
        EXPECT_TRUE(
            MOXNetioConfigurator_addEntryportRoute(configurator_, nullptr, &handle, worker_));
        return handle;
    }

    // The handles of every route that serves the locator, in walk order; the
    // walk's cursors are finished in reverse as a sender does it.
    std::vector<REDAWeakReference> matches(const char *table, const MOXNetioLocatorInfo &info) {
        std::vector<REDAWeakReference> out;
        REDACursor *stack[4] = {};
        int depth = 0;
        REDACursor *routes = nullptr;
        REDACursor *plugins = nullptr;
        // The table name selects which routes are walked. The start call records the cursors in
        // stack and their number in depth.
        if (MOXNetioConfigurator_startMatch(configurator_, &routes, &plugins, stack, &depth, table,
                                            worker_)) {
            REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
            while (MOXNetioConfigurator_gotoNextMatch(&handle, &info, routes, plugins)) {
                out.push_back(handle);
            }
        }
        // Stands outside the if so that cursors counted in depth are finished even when the start
        // fails. With a depth of 2 it finishes stack[1] and then stack[0].
        while (depth > 0) {
            REDACursor_finish(stack[--depth]);
        }
        return out;
    }

    // Looks the plugin up by its handle through this worker's cursor on the installed-plugins
    // table, with the lookup filling in the list. The lookup check is an EXPECT, so the cursor is
    // finished even if no plugin is found.
    MOXNetioAliasList pluginAliases(const REDAWeakReference &handle) {
        MOXNetioAliasList list{};
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            configurator_->installedPluginsCursorPerWorker, &cursor, nullptr, worker_));
        EXPECT_NE(MOXNetioConfigurator_getTransportPlugin(configurator_, &list, nullptr, &handle,
                                                          cursor, worker_),
                  nullptr);
        REDACursor_finish(cursor);
        return list;
    }

    // Members are destroyed in reverse order of declaration, so standing first keeps the plugins
    // alive until after the database in env_ is gone.
    std::vector<std::unique_ptr<FakePlugin>> plugins_;
    pavo::test::WorkerDatabase env_;
    // This and the exclusive area below are taken from env_ during construction, so env_ must stay
    // declared above them.
    REDAWorker *worker_ = env_.worker();
    REDAExclusiveArea *ea_ = env_.area(kConfiguratorLevel, "configurator");
    MOXNetioConfiguratorStoppedListener listener_{};
    Stopped stopped_;
    MOXNetioConfigurator *configurator_ = nullptr;
};

// Compares the manager and the index and nothing else in the handles.
inline bool sameHandle(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}

} // namespace netiotest

#endif

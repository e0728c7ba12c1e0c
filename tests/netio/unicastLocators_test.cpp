// The unicast locators the configurator makes from the real UDPv4 and UDPv6
// plugins agree with the addresses `ip -o addr` lists, once the plugins' own
// interface rules are applied: only interfaces that are up and running, and
// the loopback addresses only while no other multicast-capable interface
// remains. Runs in a network namespace of its own, below the isolated one;
// nothing is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netio/netio_configuratorUtil.h"
#include "support/network.h"
#include "support/workerDatabase.h"
#include "transport/transport_address.h"

namespace {

using pavo::test::run;
using pavo::test::sh;

// Orders by kind and then by text, so that a std::set can hold the locators and two sets compare
// equal whatever order they were reported in.
struct Key {
    int32_t kind;
    std::string address; // the IPv6-style text of the 16 bytes
    bool operator<(const Key &o) const {
        return kind != o.kind ? kind < o.kind : address < o.address;
    }
    bool operator==(const Key &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Key &k) {
    return os << k.kind << "/" << k.address;
}

std::string addressText(const PAVO_Transport_Address_t &a) {
    char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
    return PAVO_Transport_Address_to_string(&a, text, sizeof text) ? text : "?";
}

struct Link {
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool multicast = false;
};

// "3: v0@v1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu ..." per line.
std::map<std::string, Link> links() {
    std::map<std::string, Link> out;
    std::istringstream lines(run("ip -o link show"));
    for (std::string line; std::getline(lines, line);) {
        // For "3: v0@v1: <...>" the name starts after the first ": " and runs to the next colon,
        // giving "v0@v1". Cutting at '@' leaves "v0", the form that `ip addr` lists and that
        // expected() looks up.
        const size_t colon = line.find(": ");
        const size_t open = line.find('<');
        const size_t close = line.find('>');
        if (colon == std::string::npos || open == std::string::npos || close < open) {
            continue;
        }
        std::string name = line.substr(colon + 2, line.find(':', colon + 2) - colon - 2);
        name = name.substr(0, name.find('@'));
        // The added commas let each flag be searched as a whole word, also the first and the last.
        // ",UP," does not match inside "LOWER_UP".
        const std::string flags = "," + line.substr(open + 1, close - open - 1) + ",";
        Link l;
        l.up = flags.find(",UP,") != std::string::npos;
        l.running = flags.find(",LOWER_UP,") != std::string::npos;
        l.loopback = flags.find(",LOOPBACK,") != std::string::npos;
        l.multicast = flags.find(",MULTICAST,") != std::string::npos;
        out[name] = l;
    }
    return out;
}

// The addresses of one family ("inet" or "inet6") the plugin of the kind
// should report.
std::set<Key> expected(const char *family, int32_t kind) {
    const std::map<std::string, Link> flags = links();
    struct Candidate {
        Link link;
        PAVO_Transport_Address_t address;
    };
    std::vector<Candidate> kept;
    std::istringstream lines(run("ip -o addr show"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, name, fam, cidr;
        words >> index >> name >> fam >> cidr;
        const auto link = flags.find(name);
        if (fam != family || link == flags.end() || !link->second.up || !link->second.running) {
            continue;
        }
        Candidate c{link->second, {}};
        if (!PAVO_Transport_Address_from_string(&c.address,
                                                cidr.substr(0, cidr.find('/')).c_str())) {
            ADD_FAILURE() << "cannot read " << cidr;
            continue;
        }
        kept.push_back(c);
    }
    // Gathered over the whole list first, because a loopback entry may come before the links that
    // rule it out.
    bool nonLoopback = false;
    bool nonLoopbackMulticast = false;
    bool loopbackMulticast = false;
    for (const Candidate &c : kept) {
        if (c.link.loopback) {
            loopbackMulticast = loopbackMulticast || c.link.multicast;
        } else {
            nonLoopback = true;
            nonLoopbackMulticast = nonLoopbackMulticast || c.link.multicast;
        }
    }
    std::set<Key> out;
    bool loopbackKept = false;
    for (const Candidate &c : kept) {
        if (c.link.loopback) {
            // At most one loopback address is kept. One on a multicast interface goes when another
            // multicast link is present; one without multicast goes when there is any other link
            // or a multicast loopback. With lo alone and no MULTICAST flag nothing applies and it
            // stays; once nv0 is running, nonLoopback drops it.
            const bool drop = loopbackKept || (c.link.multicast ? nonLoopbackMulticast
                                                                : nonLoopback || loopbackMulticast);
            if (drop) {
                continue;
            }
            loopbackKept = true;
        }
        out.insert({kind, addressText(c.address)});
    }
    return out;
}

// Sets the transports up in a configurator of their own and lists the
// unicast locators of both.
std::set<Key> populated() {
    pavo::test::WorkerDatabase env;
    REDAWorker *worker = env.worker();
    MOXNetioConfigurator *configurator = MOXNetioConfigurator_new(
        nullptr, env.database(), env.area(40, "configurator"), nullptr, worker);
    EXPECT_NE(configurator, nullptr);
    if (configurator == nullptr) {
        return {};
    }
    PAVO_Transport_Plugin *v4 = MOXNetioConfiguratorUtil_setupUDPv4Plugin(
        nullptr, configurator, nullptr, nullptr, nullptr, nullptr, worker);
    PAVO_Transport_Plugin *v6 = MOXNetioConfiguratorUtil_setupUDPv6Plugin(
        nullptr, configurator, nullptr, nullptr, nullptr, nullptr, worker);
    EXPECT_NE(v4, nullptr);
    EXPECT_NE(v6, nullptr);
    std::set<Key> out;
    MOXNetioLocator locators[64];
    int count = 0;
    int excess = 0;
    const MOXNetioAliasList all{};
    EXPECT_TRUE(MOXNetioConfigurator_populateUnicastLocators(
        configurator, &excess, &count, locators, 64, &all, 7400, &all, worker));
    EXPECT_EQ(excess, 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(locators[i].port, 7400u);
        EXPECT_EQ(locators[i].hostName, nullptr);
        // A set would silently swallow a locator reported twice, so a refused insert is itself a
        // test failure.
        EXPECT_TRUE(out.insert({locators[i].kind, addressText(locators[i].address)}).second)
            << "reported twice: " << addressText(locators[i].address);
    }
    // The configurator is shut down, cleaned up and deleted before the plugins, because they were
    // set up in it and have to outlive it.
    MOXNetioConfigurator_shutdown(configurator, worker);
    EXPECT_TRUE(REDADatabase_cleanup(env.database(), nullptr, worker));
    MOXNetioConfigurator_delete(configurator, worker);
    for (PAVO_Transport_Plugin *p : {v4, v6}) {
        if (p != nullptr) {
            p->delete_cEA(p, worker);
        }
    }
    return out;
}

std::set<Key> expectedBoth() {
    std::set<Key> out = expected("inet", PAVO_TRANSPORT_CLASSID_UDPv4);
    const std::set<Key> six = expected("inet6", PAVO_TRANSPORT_CLASSID_UDPv6);
    out.insert(six.begin(), six.end());
    return out;
}

TEST(UnicastLocators, AgreeWithTheSystemsAddresses) {
    pavo::test::runInChildNamespace([] {
        // Only loopback: its addresses are the locators.
        const std::set<Key> loopbackOnly = populated();
        EXPECT_EQ(loopbackOnly, expectedBoth());
        // One loopback address per family. The fixed number also rules out that both sides agree
        // by being empty.
        EXPECT_EQ(loopbackOnly.size(), 2u);

        // A pair of running interfaces, one that is up without carrier and one
        // that is down: only the running ones count, and loopback goes.
        const char *setUp[] = {
            "ip link add nv0 type veth peer name nv1",
            "ip link add nv2 type veth peer name nv3",
            "ip link add nv4 type veth peer name nv5",
        };
        // Creating the pairs shows whether the system allows veth links. The skip returns from
        // this lambda, so none of the checks below run.
        for (const char *command : setUp) {
            if (sh(command) != 0) {
                GTEST_SKIP() << "no veth links here";
            }
        }
        // Has to come before the links are brought up, which is when the kernel would generate the
        // addresses. A failure is ignored here; an address generated anyway would turn up as an
        // extra key further down.
        for (const char *name : {"nv0", "nv1", "nv2", "nv3", "nv4", "nv5"}) {
            // No generated link-local addresses: only the ones below.
            (void)sh(std::string("(echo 1 > /proc/sys/net/ipv6/conf/") + name + "/addr_gen_mode)");
        }
        const char *configure[] = {
            "ip link set nv0 up",
            "ip link set nv1 up",
            "ip link set nv2 up",
            "ip addr add 10.20.30.40/24 dev nv0",
            "ip addr add 10.20.31.41/24 dev nv0",
            "ip -6 addr add fd00:1::5/64 dev nv0 nodad",
            "ip addr add 10.20.32.42/24 dev nv1",
            "ip -6 addr add fd00:2::6/64 dev nv1 nodad",
            "ip addr add 10.77.0.1/24 dev nv2",
            "ip addr add 10.88.0.1/24 dev nv4",
        };
        for (const char *command : configure) {
            ASSERT_EQ(sh(command), 0) << command;
        }
        const std::set<Key> withLinks = populated();
        const std::set<Key> fromIp = expectedBoth();
        EXPECT_EQ(withLinks, fromIp);
        const std::set<Key> written = {
            {1, "0000:0000:0000:0000:0000:0000:0A14:1E28"},
            {1, "0000:0000:0000:0000:0000:0000:0A14:1F29"},
            {1, "0000:0000:0000:0000:0000:0000:0A14:202A"},
            {2, "FD00:0001:0000:0000:0000:0000:0000:0005"},
            {2, "FD00:0002:0000:0000:0000:0000:0000:0006"},
        };
        EXPECT_EQ(fromIp, written) << "the rules the test applies to ip's list";
    });
}

} // namespace

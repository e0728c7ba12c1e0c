// A Fast DDS participant for the live interoperability tests, over UDPv4 on
// 127.0.0.1 only (no shared memory), so all its traffic shows on lo.
//   fastdds_peer pub|sub [-r|-b] [-n COUNT] [-s BLOB_BYTES] [-k KEYS] [-p PERIOD_MS]
//                [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC] [-m MATCHES] [-w SETTLE_MS]
//                [-l LINGER_MS] [-q] [-P PEER_IPV4]...
// With -P it has no multicast locators and its initial peers are the
// metatraffic ports of participant ids 0-9 at each address. Its participant
// listener prints "participant discovered|removed|dropped <prefix>". It runs
// until the timeout or SIGTERM/SIGINT, then deletes its participant (which
// announces its departure); exit 0, 1 on a bad command line, 2 on a setup
// failure.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

using namespace eprosima::fastdds::dds;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using eprosima::fastrtps::rtps::GuidPrefix_t;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::ParticipantDiscoveryInfo;

namespace {

constexpr int kPeerIndexCount = 10;

struct Options {
    bool pub = false;
    bool reliable = true;
    int count = 10;
    int blobBytes = 64;
    int keys = 1;
    int periodMs = 100;
    double timeoutS = 10;
    int domain = 0;
    std::string topic = "PavoPeerTopic";
    int matches = 1;
    int settleMs = 0;
    int lingerMs = 0;
    bool quiet = false;
    std::vector<std::string> peers;
};

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop.store(true);
}

int usage() {
    std::fprintf(stderr, "usage: fastdds_peer pub|sub [-r|-b] [-n COUNT] [-s BLOB_BYTES] [-k KEYS] "
                         "[-p PERIOD_MS] [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC] [-m MATCHES] "
                         "[-w SETTLE_MS] [-l LINGER_MS] [-q] [-P PEER_IPV4]...\n");
    return 1;
}

bool number(const char *text, long low, long high, long *out) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *out = v;
    return true;
}

bool parse(int argc, char **argv, Options *o) {
    if (argc < 2) {
        return false;
    }
    const std::string mode = argv[1];
    if (mode != "pub" && mode != "sub") {
        return false;
    }
    o->pub = mode == "pub";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-r" || a == "-b") {
            o->reliable = a == "-r";
            continue;
        }
        if (a == "-q") {
            o->quiet = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char *v = argv[++i];
        long n = 0;
        if (a == "-T") {
            o->topic = v;
        } else if (a == "-P") {
            o->peers.emplace_back(v);
            if (!IPLocator::isIPv4(o->peers.back())) {
                return false;
            }
        } else if (a == "-t") {
            char *end = nullptr;
            o->timeoutS = std::strtod(v, &end);
            if (end == v || *end != '\0' || o->timeoutS <= 0) {
                return false;
            }
        } else if (!number(v, 0, 0x7FFFFFFF, &n)) {
            return false;
        } else if (a == "-n") {
            o->count = static_cast<int>(n);
        } else if (a == "-s") {
            o->blobBytes = static_cast<int>(n);
        } else if (a == "-k") {
            o->keys = static_cast<int>(n);
        } else if (a == "-p") {
            o->periodMs = static_cast<int>(n);
        } else if (a == "-d" && n <= 232) {
            o->domain = static_cast<int>(n);
        } else if (a == "-m") {
            o->matches = static_cast<int>(n);
        } else if (a == "-w") {
            o->settleMs = static_cast<int>(n);
        } else if (a == "-l") {
            o->lingerMs = static_cast<int>(n);
        } else {
            return false;
        }
    }
    return true;
}

std::string prefixText(const GuidPrefix_t &prefix) {
    char text[2 * GuidPrefix_t::size + 1];
    for (unsigned i = 0; i < GuidPrefix_t::size; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", static_cast<unsigned>(prefix.value[i]));
    }
    return text;
}

class ParticipantWatcher : public DomainParticipantListener {
  public:
    void on_participant_discovery(DomainParticipant *, ParticipantDiscoveryInfo &&info) override {
        const char *what = nullptr;
        switch (info.status) {
        case ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT:
            what = "discovered";
            break;
        case ParticipantDiscoveryInfo::REMOVED_PARTICIPANT:
            what = "removed";
            break;
        case ParticipantDiscoveryInfo::DROPPED_PARTICIPANT:
            what = "dropped";
            break;
        default:
            return;
        }
        std::printf("participant %s %s\n", what, prefixText(info.info.m_guid.guidPrefix).c_str());
        std::fflush(stdout);
    }
};

// Well-known ports of the domain: metatraffic unicast of participant id i.
uint32_t metatrafficUnicastPort(int domain, int id) {
    return static_cast<uint32_t>(7400 + 250 * domain + 10 + 2 * id);
}

DomainParticipant *makeParticipant(const Options &o, ParticipantWatcher *watcher) {
    DomainParticipantQos qos = PARTICIPANT_QOS_DEFAULT;
    qos.name("fastdds_peer");
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.push_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    auto &builtin = qos.wire_protocol().builtin;
    if (!o.peers.empty()) {
        // A unicast metatraffic locator without port: the participant's own
        // well-known port goes in, and no multicast locator is added.
        Locator_t self;
        IPLocator::setIPv4(self, "127.0.0.1");
        self.port = 0;
        builtin.metatrafficUnicastLocatorList.push_back(self);
        Locator_t user;
        IPLocator::setIPv4(user, "127.0.0.1");
        user.port = 0;
        qos.wire_protocol().default_unicast_locator_list.push_back(user);
        for (const std::string &peer : o.peers) {
            for (int id = 0; id < kPeerIndexCount; ++id) {
                Locator_t l;
                IPLocator::setIPv4(l, peer);
                l.port = metatrafficUnicastPort(o.domain, id);
                builtin.initialPeersList.push_back(l);
            }
        }
    }
    return DomainParticipantFactory::get_instance()->create_participant(
        static_cast<DomainId_t>(o.domain), qos, watcher, StatusMask::none());
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        return usage();
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    ParticipantWatcher watcher;
    DomainParticipant *participant = makeParticipant(o, &watcher);
    if (participant == nullptr) {
        std::fprintf(stderr, "fastdds_peer: no participant\n");
        return 2;
    }
    std::printf("local participant %s\n", prefixText(participant->guid().guidPrefix).c_str());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(o.timeoutS * 1000));
    while (!g_stop.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The listener is detached first: nothing is printed during the take-down.
    participant->set_listener(nullptr);
    DomainParticipantFactory::get_instance()->delete_participant(participant);
    return 0;
}

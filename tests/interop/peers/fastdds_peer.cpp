// A Fast DDS participant for the live interoperability tests, over UDPv4 on
// 127.0.0.1 only (no shared memory), so all its traffic shows on lo;
// --transport udpv6 puts it on ::1 instead, --transport both on the two.
//   fastdds_peer pub|sub [-r|-b] [-n COUNT] [-s BLOB_BYTES] [-k KEYS] [-p PERIOD_MS]
//                [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC] [-m MATCHES] [-w SETTLE_MS]
//                [-l LINGER_MS] [-q] [-P PEER_IPV4]... [-F FLIP_MS] [--durable]
//                [--deadline MS] [-L LEASE_MS] [--partition NAME] [--type NAME]
//                [--strength N] [--unregister] [--from]
//                [--keywide] [--dispose-keys N] [--unregister-key K] [--max-instances N]
// With -P (an IPv4 or IPv6 address, bare or in brackets) it has no multicast
// locators and its initial peers are the metatraffic ports of participant
// ids 0-9 at each address. Its participant
// listener prints "participant discovered|removed|dropped <prefix>".
// pub and sub use type "peers::Sample" {@key int32 id; uint32 seq; string
// text; sequence<octet> blob} on topic "Square" (XCDR1), history 2000 per
// key, volatile, reliable (max blocking 10 s, heartbeats every 100 ms) or
// best effort. pub waits for -m matches ("matched <n>"), pauses -w ms,
// writes -n samples -p ms apart (id = seq % KEYS, text "fastdds #<seq>",
// blob[i] = seq + i), waits for the acknowledgements when reliable (pauses
// -w ms again when best effort), prints "pub: wrote N samples" and deletes
// its writer. sub prints "recv ..." per
// sample (not with -q) and "sub: received X samples (expected N), bad B,
// out of order O, ...", then "sub: lost L" (the reader's sample-lost
// count), then lingers -l ms. Both print "matched <n>" and
// "unmatched" from their listeners. Without -n, pub and sub run until the
// timeout or SIGTERM/SIGINT, then delete the participant (which announces
// its departure). Exit 0 when everything expected arrived intact (or was
// acknowledged; a sub without -n expects nothing), 1 on a bad command line or when samples are
// missing, bad or never matched, 2 on a setup failure.
// With -F, sub moves its subscriber into partition "elsewhere" FLIP_MS after
// its first match and back to the default one FLIP_MS later, twice, printing
// "partition elsewhere|default". --durable makes the endpoint transient
// local (a pub then lingers before it deletes its writer). A sub prints "incompatible <policy id>"
// when it refuses a writer.
// -L gives the writer or reader automatic liveliness with that lease; the
// reader's listener then prints "liveliness alive=<n> not_alive=<m>" on
// every liveliness change.
// --keep-all gives the writer or reader a KEEP_ALL history within the same
// resource limits (2000 samples a key), so that a full writer blocks.
// sub --take-delay MS pauses after each sample taken, like a slow
// application; --max-samples N limits its reader to N samples of one key.
// --partition puts the publisher or subscriber into partition NAME from the
// start; --type registers the sample type under NAME (the topic's type is
// then NAME).
// --keywide uses pavo_peer's keywide type instead, "peers::KeyWide" on topic
// "KeyWide" (examples/pavo_peer_types.h: its key members follow from id and
// are checked on receipt; the key hash is the MD5 digest of the big-endian
// CDR key), for up to 1000 instances; a sub then prints "key id=<id>
// instance=<key hash> state=alive|disposed|no_writers" after each recv line
// and "instance <key hash> state=disposed|no_writers" for a sample without
// data. pub --dispose-keys N disposes, after the writes, the keys below -k
// that are multiples of N ("pub: disposed <n> instances"), and its writer
// disposes nothing else when it goes. pub --unregister-key K then
// unregisters key K alone, without disposing it ("pub: unregistered key K").
// --qos KEY=VALUE[,KEY=VALUE]... takes pavo_peer's keys (pavo_peer_qos.h;
// lease= is -L's lease). A pub prints "incompatible <policy id>" when it refuses a
// reader.
// With a deadline (--deadline or --qos deadline=), a sub prints "deadline
// missed total=<n> instance=<key>" on every requested deadline missed, a pub
// the same on every offered one.
// The instance lifecycle, as pavo_peer's options of the same names: pub
// --dispose-every N disposes the instance just written after every N-th
// write; after the writes --rewrite-after-dispose writes each key once more
// (seq COUNT on) and --unregister-at-end unregisters each key; --autodispose
// sets the writer's autodispose_unregistered_instances (default: the
// package's, true). sub --states prints "state id=<key> valid=0|1
// seq=<seq>|- view=new|not_new inst=alive|disposed|no_writers dgen=<n>
// nwgen=<n>" for every sample taken. --keep-last DEPTH gives the writer or
// reader a KEEP_LAST history of DEPTH.
// sub --filter EXPRESSION [--filter-param VALUE]... reads through a
// content-filtered topic "<TOPIC>Filtered" of the SQL-like class "DDSSQL"
// ("id > 10", "id = %0"); -n then counts the samples the filter passes.
// --type-object registers the type's description with Fast DDS (--filter
// does so too), which its "DDSSQL" class needs to evaluate a filter: a pub
// with it filters for the remote readers announcing one.
// pub --strength sets the writer's ownership strength (with --qos own=excl);
// pub --unregister unregisters every key it wrote before it waits for the
// acknowledgements ("pub: unregistered"); sub --from ends each recv line
// with " from=<writer GUID, 32 hex digits>".
// For the time-based QoS: pub --lifespan MS gives the writer that
// lifespan, --timestamp-skew MS writes each sample with the clock's time
// plus MS (below 0: behind) as its source timestamp; sub --take-after MS
// waits that long before its first take, --stamps prints "stamp id=..
// seq=.. text=".." src=<s>.<ns>" per sample (its source timestamp), and
// --qos tbf=MS gives the reader a time-based filter. --unkeyed takes the
// topic for one without a key (pavo_peer's --unkeyed): the endpoint's
// entity kind says so, and id is then an ordinary member.
#include <algorithm>
#include <array>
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

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/ContentFilteredTopic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv6TransportDescriptor.h>
#include <fastrtps/types/DynamicTypeBuilder.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/types/DynamicTypeBuilderPtr.h>
#include <fastrtps/types/TypeObjectFactory.h>
#include <fastrtps/utils/IPLocator.h>
#include <fastrtps/utils/md5.h>

#include "pavo_peer_qos.h"

using namespace eprosima::fastdds::dds;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using eprosima::fastdds::rtps::UDPv6TransportDescriptor;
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
    bool hasKeys = false;
    bool hasCount = false;
    int periodMs = 0;
    double timeoutS = 10;
    int domain = 0;
    std::string topic = "Square";
    int matches = 1;
    int settleMs = 500;
    int lingerMs = 500;
    bool quiet = false;
    int flipMs = 0;                   // sub: the partition toggled this often once matched
    bool durable = false;             // --durable: transient local
    bool keepAll = false;             // --keep-all: KEEP_ALL, not KEEP_LAST 2000
    int deadlineMs = 0;               // sub --deadline: the requested period (0: infinite)
    int takeDelayMs = 0;              // sub --take-delay: a pause after each sample taken
    int maxSamples = 0;               // sub --max-samples: the reader's limit (0: default)
    int leaseMs = 0;                  // automatic liveliness lease; 0: the default QoS
    int keepLast = 0;                 // --keep-last: the history's depth (0: 2000)
    int disposeEvery = 0;             // pub --dispose-every
    bool rewriteAfterDispose = false; // pub --rewrite-after-dispose
    bool unregisterAtEnd = false;     // pub --unregister-at-end
    int autodispose = -1;             // pub --autodispose 0|1 (-1: the default)
    bool printStates = false;         // sub --states
    int strength = 0;                 // pub --strength: the writer's ownership strength
    bool hasStrength = false;
    bool from = false;        // sub --from: each recv line names the sample's writer GUID
    bool unregister = false;  // pub --unregister: every key written is unregistered at the end
    std::string partition;    // --partition: the group's from the start
    bool printStamps = false; // sub --stamps
    int takeAfterMs = 0;      // sub --take-after
    int lifespanMs = 0;       // pub --lifespan (0: infinite)
    long timestampSkewMs = 0; // pub --timestamp-skew
    bool hasTimestampSkew = false;
    std::string typeName = "peers::Sample"; // --type
    bool wide = false;                      // --keywide
    int disposeKeys = 0;                    // pub --dispose-keys
    int unregisterKey = -1;                 // pub --unregister-key
    std::vector<std::string> peers;
    std::string filter;                    // sub --filter: the reader's filter expression
    std::vector<std::string> filterParams; // --filter-param
    bool typeObject = false;               // --type-object (or --filter)
    bool unkeyed = false;                  // --unkeyed
    bool udpv4 = true;                     // --transport
    std::vector<std::string> ifaces;       // --iface: the UDPv4 whitelist (127.0.0.1 without)
    bool udpv6 = false;
    PeerQos qos = [] { // --qos (pavo_peer_qos.h); lease= sets leaseMs
        PeerQos q;
        PeerQos_initialize(&q);
        return q;
    }();
};

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop.store(true);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: fastdds_peer pub|sub [-r|-b] [-n COUNT] [-s BLOB_BYTES] [-k KEYS] "
        "[-p PERIOD_MS] [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC] [-m MATCHES] "
        "[-w SETTLE_MS] [-l LINGER_MS] [-q] [-P PEER_IPV4]... [-F FLIP_MS] "
        "[--durable] [--keep-all] [--deadline MS] [-L LEASE_MS] [--partition NAME] "
        "[--take-delay MS] [--max-samples N] [--keep-last DEPTH] [--dispose-every N] "
        "[--rewrite-after-dispose] [--unregister-at-end] [--autodispose 0|1] [--states] "
        "[--stamps] [--take-after MS] [--lifespan MS] [--timestamp-skew MS] "
        "[--type NAME] [--qos KEY=VALUE,...] [--transport udpv4|udpv6|both]\n"
        "       [--iface IPV4]...\n"
        "       [--type-object] [--filter EXPRESSION [--filter-param VALUE]...] [--strength N]\n"
        "       [--unregister] [--from] [--endpoint-lives N] [--unkeyed]\n");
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

// The representations rep= named, in order, as this API's ids.
std::vector<DataRepresentationId_t> representationsOf(const PeerQos &q) {
    std::vector<DataRepresentationId_t> ids;
    for (int i = 0; i < q.representationCount; ++i) {
        ids.push_back(q.representations[i] == PEER_QOS_XCDR2 ? XCDR2_DATA_REPRESENTATION
                                                             : XCDR_DATA_REPRESENTATION);
    }
    return ids;
}

// --max-instances N: room for N instances (at most 2000 samples each, and
// 10,000,000 in all) in place of the usual 10 (1000 with --keywide), for the
// checks of a stream of many keys.
int g_maxInstances = 0;

bool parseMaxInstances(int argc, char **argv, int *i) {
    if (std::string(argv[*i]) != "--max-instances") {
        return false;
    }
    char *end = nullptr;
    const long n = *i + 1 < argc ? std::strtol(argv[*i + 1], &end, 10) : 0;
    g_maxInstances =
        end != nullptr && *end == '\0' && n >= 1 && n <= 1000000 ? static_cast<int>(n) : -1;
    ++*i;
    return true;
}

void applyMaxInstances(ResourceLimitsQosPolicy &limits) {
    if (g_maxInstances > 0) {
        limits.max_instances = g_maxInstances;
        limits.max_samples_per_instance = std::min(2000, 10000000 / g_maxInstances);
        limits.max_samples = 10000000;
    }
}

// --endpoint-lives N: the writer or reader, with its publisher or
// subscriber, is made, run as the mode runs once and deleted N times in the
// one participant, each life followed by "endpoint life <i> status <s>"; the
// exit status is the worst life's.
int g_endpointLives = 1;

bool parseEndpointLives(int argc, char **argv, int *i) {
    if (std::string(argv[*i]) != "--endpoint-lives") {
        return false;
    }
    char *end = nullptr;
    const long n = *i + 1 < argc ? std::strtol(argv[*i + 1], &end, 10) : 0;
    g_endpointLives =
        end != nullptr && *end == '\0' && n >= 1 && n <= 1000000 ? static_cast<int>(n) : -1;
    ++*i;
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
        if (parseMaxInstances(argc, argv, &i)) {
            if (g_maxInstances < 0) {
                return false;
            }
            continue;
        }
        if (parseEndpointLives(argc, argv, &i)) {
            if (g_endpointLives < 0) {
                return false;
            }
            continue;
        }
        if (a == "-r" || a == "-b") {
            o->reliable = a == "-r";
            continue;
        }
        if (a == "-q") {
            o->quiet = true;
            continue;
        }
        if (a == "--durable") {
            o->durable = true;
            continue;
        }
        if (a == "--keep-all") {
            o->keepAll = true;
            continue;
        }
        if (a == "--rewrite-after-dispose") {
            o->rewriteAfterDispose = true;
            continue;
        }
        if (a == "--unregister-at-end") {
            o->unregisterAtEnd = true;
            continue;
        }
        if (a == "--states") {
            o->printStates = true;
            continue;
        }
        if (a == "--type-object") {
            o->typeObject = true;
            continue;
        }
        if (a == "--unkeyed") {
            o->unkeyed = true;
            continue;
        }
        if (a == "--from") {
            o->from = true;
            continue;
        }
        if (a == "--unregister") {
            o->unregister = true;
            continue;
        }
        if (a == "--stamps") {
            o->printStamps = true;
            continue;
        }
        if (a == "--keywide") {
            o->wide = true;
            if (o->typeName == "peers::Sample") {
                o->typeName = "peers::KeyWide";
            }
            if (o->topic == "Square") {
                o->topic = "KeyWide";
            }
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char *v = argv[++i];
        long n = 0;
        if (a == "-T") {
            o->topic = v;
        } else if (a == "--filter" && !o->pub && *v != '\0') {
            o->filter = v;
            o->typeObject = true;
        } else if (a == "--filter-param" && !o->pub) {
            o->filterParams.emplace_back(v);
        } else if (a == "--partition" && *v != '\0') {
            o->partition = v;
        } else if (a == "--qos") {
            if (!PeerQos_parse(v, &o->qos)) {
                return false;
            }
            if (o->qos.leaseMs > 0) {
                o->leaseMs = o->qos.leaseMs;
            }
        } else if (a == "--type" && *v != '\0') {
            o->typeName = v;
        } else if (a == "-P") {
            std::string peer = v;
            if (peer.size() > 2 && peer.front() == '[' && peer.back() == ']') {
                peer = peer.substr(1, peer.size() - 2);
            }
            if (!IPLocator::isIPv4(peer) && !IPLocator::isIPv6(peer)) {
                return false;
            }
            o->peers.push_back(peer);
        } else if (a == "--iface" && IPLocator::isIPv4(v)) {
            o->ifaces.emplace_back(v);
        } else if (a == "--transport") {
            const std::string t = v;
            if (t != "udpv4" && t != "udpv6" && t != "both") {
                return false;
            }
            o->udpv4 = t != "udpv6";
            o->udpv6 = t != "udpv4";
        } else if (a == "--strength") {
            if (!number(v, -0x7FFFFFFF, 0x7FFFFFFF, &n)) {
                return false;
            }
            o->strength = static_cast<int>(n);
            o->hasStrength = true;
        } else if (a == "--timestamp-skew") {
            if (!number(v, -86400000L, 86400000L, &o->timestampSkewMs)) {
                return false;
            }
            o->hasTimestampSkew = true;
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
            o->hasCount = true;
        } else if (a == "-s") {
            o->blobBytes = static_cast<int>(n);
        } else if (a == "-k" && n >= 1) {
            o->keys = static_cast<int>(n);
            o->hasKeys = true;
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
        } else if (a == "--deadline" && n >= 1) {
            o->deadlineMs = static_cast<int>(n);
        } else if (a == "--dispose-keys" && n >= 1) {
            o->disposeKeys = static_cast<int>(n);
        } else if (a == "--unregister-key" && n >= 0) {
            o->unregisterKey = static_cast<int>(n);
        } else if (a == "--take-delay") {
            o->takeDelayMs = static_cast<int>(n);
        } else if (a == "--take-after") {
            o->takeAfterMs = static_cast<int>(n);
        } else if (a == "--lifespan" && n >= 1) {
            o->lifespanMs = static_cast<int>(n);
        } else if (a == "--max-samples" && n >= 1) {
            o->maxSamples = static_cast<int>(n);
        } else if (a == "-F" && n >= 1) {
            o->flipMs = static_cast<int>(n);
        } else if (a == "-L" && n >= 1) {
            o->leaseMs = static_cast<int>(n);
        } else if (a == "--keep-last" && n >= 1 && n <= 2000) {
            o->keepLast = static_cast<int>(n);
        } else if (a == "--dispose-every" && n >= 1) {
            o->disposeEvery = static_cast<int>(n);
        } else if (a == "--autodispose" && n <= 1) {
            o->autodispose = static_cast<int>(n);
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
    if (o.udpv4) {
        auto udp = std::make_shared<UDPv4TransportDescriptor>();
        if (o.ifaces.empty()) {
            udp->interfaceWhiteList.push_back("127.0.0.1");
        }
        for (const auto &iface : o.ifaces) {
            udp->interfaceWhiteList.push_back(iface);
        }
        qos.transport().user_transports.push_back(udp);
    }
    if (o.udpv6) {
        auto udp = std::make_shared<UDPv6TransportDescriptor>();
        udp->interfaceWhiteList.push_back("::1");
        qos.transport().user_transports.push_back(udp);
    }
    auto &builtin = qos.wire_protocol().builtin;
    if (!o.peers.empty()) {
        // Unicast locators without port: the participant's own well-known
        // ports go in, and no multicast locator is added.
        const auto loopbacks = [&o](auto add) {
            Locator_t l;
            l.port = 0;
            if (o.udpv4) {
                IPLocator::setIPv4(l, "127.0.0.1");
                add(l);
            }
            if (o.udpv6) {
                l.kind = LOCATOR_KIND_UDPv6;
                IPLocator::setIPv6(l, "::1");
                add(l);
            }
        };
        loopbacks([&](const Locator_t &l) { builtin.metatrafficUnicastLocatorList.push_back(l); });
        loopbacks([&](const Locator_t &l) {
            qos.wire_protocol().default_unicast_locator_list.push_back(l);
        });
        for (const std::string &peer : o.peers) {
            for (int id = 0; id < kPeerIndexCount; ++id) {
                Locator_t l;
                if (IPLocator::isIPv6(peer)) {
                    l.kind = LOCATOR_KIND_UDPv6;
                    IPLocator::setIPv6(l, peer);
                } else {
                    IPLocator::setIPv4(l, peer);
                }
                l.port = metatrafficUnicastPort(o.domain, id);
                builtin.initialPeersList.push_back(l);
            }
        }
    }
    return DomainParticipantFactory::get_instance()->create_participant(
        static_cast<DomainId_t>(o.domain), qos, watcher, StatusMask::none());
}

// ---- the user type ----

struct PeerSample {
    int32_t id = 0;
    uint32_t seq = 0;
    std::string text;
    std::vector<uint8_t> blob;
};

constexpr uint32_t kTextMax = 64;

class PeerSampleType : public TopicDataType {
  public:
    PeerSampleType(const std::string &name, uint32_t maxBlob, bool keyed = true) {
        setName(name.c_str());
        m_typeSize = 4 + 4 + 4 + 4 + kTextMax + 4 + 4 + maxBlob + 8;
        m_isGetKeyDefined = keyed;
    }

    bool serialize(void *data, eprosima::fastrtps::rtps::SerializedPayload_t *payload) override {
        const auto *sample = static_cast<const PeerSample *>(data);
        eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data),
                                             payload->max_size);
        eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS,
                                   eprosima::fastcdr::Cdr::DDS_CDR);
        payload->encapsulation = CDR_LE;
        try {
            cdr.serialize_encapsulation();
            cdr << sample->id << sample->seq << sample->text << sample->blob;
        } catch (eprosima::fastcdr::exception::Exception &) {
            return false;
        }
        payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
        return true;
    }

    bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t *payload, void *data) override {
        auto *sample = static_cast<PeerSample *>(data);
        eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data),
                                             payload->length);
        eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                                   eprosima::fastcdr::Cdr::DDS_CDR);
        try {
            cdr.read_encapsulation();
            cdr >> sample->id >> sample->seq >> sample->text >> sample->blob;
        } catch (eprosima::fastcdr::exception::Exception &) {
            return false;
        }
        return true;
    }

    std::function<uint32_t()> getSerializedSizeProvider(void *data) override {
        const auto *sample = static_cast<const PeerSample *>(data);
        return [sample] {
            return static_cast<uint32_t>(4 + 8 + 4 + sample->text.size() + 1 + 3 + 4 +
                                         sample->blob.size() + 3);
        };
    }

    void *createData() override { return new PeerSample(); }
    void deleteData(void *data) override { delete static_cast<PeerSample *>(data); }

    // The key is one 32-bit member: its big-endian octets, zero-padded.
    bool getKey(void *data, eprosima::fastrtps::rtps::InstanceHandle_t *handle, bool) override {
        const auto id = static_cast<uint32_t>(static_cast<const PeerSample *>(data)->id);
        for (int i = 0; i < 16; ++i) {
            handle->value[i] = 0;
        }
        handle->value[0] = static_cast<uint8_t>(id >> 24);
        handle->value[1] = static_cast<uint8_t>(id >> 16);
        handle->value[2] = static_cast<uint8_t>(id >> 8);
        handle->value[3] = static_cast<uint8_t>(id);
        return true;
    }
};

// The type's description under name, in Fast DDS's type object registry:
// what its "DDSSQL" filter class parses an expression against and reads a
// sample with. The members as PeerSampleType serializes them.
void registerTypeObject(const std::string &name) {
    namespace types = eprosima::fastrtps::types;
    types::DynamicTypeBuilderFactory *f = types::DynamicTypeBuilderFactory::get_instance();
    types::DynamicTypeBuilder_ptr builder = f->create_struct_builder();
    builder->add_member(0, "id", f->create_int32_type());
    builder->add_member(1, "seq", f->create_uint32_type());
    builder->add_member(2, "text", f->create_string_type());
    builder->add_member(3, "blob", f->create_sequence_builder(f->create_byte_type())->build());
    builder->apply_annotation_to_member(0, types::ANNOTATION_KEY_ID, "value", "true");
    builder->set_name(name);
    const types::DynamicType_ptr type = builder->build();
    types::TypeIdentifier identifier;
    types::TypeObject object;
    f->build_type_identifier(type, identifier, true);
    f->build_type_object(type, object, true);
    types::TypeObjectFactory::get_instance()->add_type_object(name, &identifier, &object);
}

// keywide: the key members follow from the key index, as pavo_peer derives
// them; the sample holds only the index, seq and text.
struct WideKey {
    int32_t id = 0;
    int64_t big = 0;
    std::array<uint8_t, 6> tag{};
    std::string name;
};

WideKey wideKeyOf(int32_t id) {
    WideKey k;
    k.id = id;
    const auto u = static_cast<uint32_t>(id);
    k.big = static_cast<int64_t>((uint64_t{u} << 32) | (0xA5A5A5A5u ^ u));
    for (size_t i = 0; i < k.tag.size(); ++i) {
        k.tag[i] = static_cast<uint8_t>(u * 7u + i);
    }
    k.name = "instance " + std::to_string(id) + " of the wide key";
    return k;
}

void serializeWideKey(eprosima::fastcdr::Cdr &cdr, int32_t id) {
    const WideKey k = wideKeyOf(id);
    cdr << k.id << k.big << k.tag << k.name;
}

std::string handleText(const eprosima::fastrtps::rtps::InstanceHandle_t &h);
class KeyWideType : public TopicDataType {
  public:
    explicit KeyWideType(const std::string &name) {
        setName(name.c_str());
        m_typeSize = 4 + 4 + 8 + 8 + 4 + kTextMax + 4 + 4 + kTextMax + 8;
        m_isGetKeyDefined = true;
    }

    bool serialize(void *data, eprosima::fastrtps::rtps::SerializedPayload_t *payload) override {
        const auto *sample = static_cast<const PeerSample *>(data);
        eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data),
                                             payload->max_size);
        eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS,
                                   eprosima::fastcdr::Cdr::DDS_CDR);
        payload->encapsulation = CDR_LE;
        try {
            cdr.serialize_encapsulation();
            serializeWideKey(cdr, sample->id);
            cdr << sample->seq << sample->text;
        } catch (eprosima::fastcdr::exception::Exception &) {
            return false;
        }
        payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
        return true;
    }

    // A sample whose key members are not the ones its id gives is refused.
    bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t *payload, void *data) override {
        auto *sample = static_cast<PeerSample *>(data);
        eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data),
                                             payload->length);
        eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                                   eprosima::fastcdr::Cdr::DDS_CDR);
        WideKey k;
        try {
            cdr.read_encapsulation();
            cdr >> k.id >> k.big >> k.tag >> k.name >> sample->seq >> sample->text;
        } catch (eprosima::fastcdr::exception::Exception &) {
            return false;
        }
        const WideKey expected = wideKeyOf(k.id);
        sample->id = k.id;
        sample->blob.clear();
        return k.big == expected.big && k.tag == expected.tag && k.name == expected.name;
    }

    std::function<uint32_t()> getSerializedSizeProvider(void *data) override {
        const auto *sample = static_cast<const PeerSample *>(data);
        return [sample] {
            const WideKey k = wideKeyOf(sample->id);
            return static_cast<uint32_t>(4 + 8 + 8 + 8 + 4 + k.name.size() + 1 + 3 + 4 + 4 +
                                         sample->text.size() + 1);
        };
    }

    void *createData() override { return new PeerSample(); }
    void deleteData(void *data) override { delete static_cast<PeerSample *>(data); }

    // The key may be longer than 16 octets: the MD5 digest of its
    // big-endian CDR.
    bool getKey(void *data, eprosima::fastrtps::rtps::InstanceHandle_t *handle, bool) override {
        // Zeroed: the stream skips its alignment padding without writing it.
        char key[4 + 4 + 8 + 8 + 4 + kTextMax] = {};
        eprosima::fastcdr::FastBuffer buffer(key, sizeof(key));
        eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::BIG_ENDIANNESS,
                                   eprosima::fastcdr::Cdr::DDS_CDR);
        try {
            serializeWideKey(cdr, static_cast<const PeerSample *>(data)->id);
        } catch (eprosima::fastcdr::exception::Exception &) {
            return false;
        }
        ::MD5 digest;
        digest.update(key, static_cast<unsigned int>(cdr.getSerializedDataLength()));
        digest.finalize();
        for (int i = 0; i < 16; ++i) {
            handle->value[i] = digest.digest[i];
        }
        return true;
    }
};

std::string handleText(const eprosima::fastrtps::rtps::InstanceHandle_t &h) {
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", h.value[i]);
    }
    return text;
}

const char *stateText(InstanceStateKind state) {
    return state == ALIVE_INSTANCE_STATE                ? "alive"
           : state == NOT_ALIVE_DISPOSED_INSTANCE_STATE ? "disposed"
                                                        : "no_writers";
}

// ---- pub and sub ----

class MatchPrinter : public DataWriterListener, public DataReaderListener {
  public:
    void on_publication_matched(DataWriter *, const PublicationMatchedStatus &s) override {
        print(s.current_count, s.current_count_change);
    }
    void on_subscription_matched(DataReader *, const SubscriptionMatchedStatus &s) override {
        print(s.current_count, s.current_count_change);
    }
    void on_offered_incompatible_qos(DataWriter *, const OfferedIncompatibleQosStatus &s) override {
        std::printf("incompatible %u\n", static_cast<unsigned>(s.last_policy_id));
        std::fflush(stdout);
    }
    void on_requested_incompatible_qos(DataReader *,
                                       const RequestedIncompatibleQosStatus &s) override {
        std::printf("incompatible %u\n", static_cast<unsigned>(s.last_policy_id));
        std::fflush(stdout);
    }
    void on_requested_deadline_missed(DataReader *,
                                      const RequestedDeadlineMissedStatus &s) override {
        printDeadline(s.total_count, s.last_instance_handle);
    }
    void on_offered_deadline_missed(DataWriter *, const OfferedDeadlineMissedStatus &s) override {
        printDeadline(s.total_count, s.last_instance_handle);
    }
    void on_liveliness_changed(DataReader *, const LivelinessChangedStatus &s) override {
        std::printf("liveliness alive=%d not_alive=%d\n", static_cast<int>(s.alive_count),
                    static_cast<int>(s.not_alive_count));
        std::fflush(stdout);
    }

  private:
    static void printDeadline(int32_t total, const InstanceHandle_t &instance) {
        const auto &v = instance.value;
        std::printf("deadline missed total=%d instance=%u\n", static_cast<int>(total),
                    (static_cast<unsigned>(v[0]) << 24) | (static_cast<unsigned>(v[1]) << 16) |
                        (static_cast<unsigned>(v[2]) << 8) | static_cast<unsigned>(v[3]));
        std::fflush(stdout);
    }
    // The change is judged against the count this listener saw last, not
    // against the status's own change: the main thread's polling of the
    // matched status resets that change, and can do so before the listener
    // reads it, which would lose the line.
    void print(int32_t current, int32_t /*change*/) {
        const int32_t before = last_.exchange(current);
        if (current > before) {
            std::printf("matched %d\n", static_cast<int>(current));
        } else if (current < before) {
            std::printf("unmatched\n");
        }
        std::fflush(stdout);
    }

    std::atomic<int32_t> last_{0};
};

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineOf(const Options &o) {
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(o.timeoutS * 1000));
}

void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ReliabilityQosPolicy reliabilityOf(const Options &o) {
    ReliabilityQosPolicy r;
    r.kind = o.reliable ? RELIABLE_RELIABILITY_QOS : BEST_EFFORT_RELIABILITY_QOS;
    r.max_blocking_time = eprosima::fastrtps::Duration_t(10, 0);
    return r;
}

LivelinessQosPolicy livelinessOf(const Options &o) {
    LivelinessQosPolicy l;
    l.kind = AUTOMATIC_LIVELINESS_QOS;
    l.lease_duration = eprosima::fastrtps::Duration_t(
        o.leaseMs / 1000, static_cast<uint32_t>(o.leaseMs % 1000) * 1000000u);
    l.announcement_period = eprosima::fastrtps::Duration_t(
        o.leaseMs / 3000, static_cast<uint32_t>(o.leaseMs / 3 % 1000) * 1000000u);
    return l;
}

// Room for the whole history of every key: the default limits hold 400
// samples a key, fewer than the history's depth, and a reader whose
// history is full drops the samples that come while a lost one is repaired.
ResourceLimitsQosPolicy historyLimits(const Options &o) {
    ResourceLimitsQosPolicy limits;
    limits.max_instances = o.wide ? 1000 : 10;
    limits.max_samples_per_instance = 2000;
    limits.max_samples = limits.max_instances * limits.max_samples_per_instance;
    applyMaxInstances(limits);
    return limits;
}

eprosima::fastrtps::Duration_t durationMs(int ms) {
    return eprosima::fastrtps::Duration_t(ms / 1000, static_cast<uint32_t>(ms % 1000) * 1000000u);
}

// The --qos policies of a writer's or reader's QoS.
template <typename Qos> void applyQos(const Options &o, Qos &qos) {
    if (o.qos.deadlineMs > 0) {
        qos.deadline().period = durationMs(o.qos.deadlineMs);
    }
    if (o.qos.latencyMs > 0) {
        qos.latency_budget().duration = durationMs(o.qos.latencyMs);
    }
    if (o.qos.livelinessKind >= 0) {
        qos.liveliness().kind = static_cast<LivelinessQosPolicyKind>(o.qos.livelinessKind);
    }
    if (o.qos.ownershipKind >= 0) {
        qos.ownership().kind = static_cast<OwnershipQosPolicyKind>(o.qos.ownershipKind);
    }
    if (o.qos.orderKind >= 0) {
        qos.destination_order().kind = static_cast<DestinationOrderQosPolicyKind>(o.qos.orderKind);
    }
}

void applyPresentation(const Options &o, PresentationQosPolicy &p) {
    if (o.qos.accessScope >= 0) {
        p.access_scope = static_cast<PresentationQosPolicyAccessScopeKind>(o.qos.accessScope);
    }
    if (o.qos.coherent >= 0) {
        p.coherent_access = o.qos.coherent == 1;
    }
    if (o.qos.ordered >= 0) {
        p.ordered_access = o.qos.ordered == 1;
    }
}

void fillSample(const Options &o, PeerSample &sample, uint32_t seq) {
    sample.seq = seq;
    sample.id = static_cast<int32_t>(seq % static_cast<uint32_t>(o.keys));
    sample.text = "fastdds #" + std::to_string(seq);
    sample.blob.resize(static_cast<size_t>(o.blobBytes));
    for (size_t b = 0; b < sample.blob.size(); ++b) {
        sample.blob[b] = static_cast<uint8_t>(seq + b);
    }
}

// After the writes: each key written once more, then unregistered, as
// asked. False when one failed.
bool endInstances(const Options &o, DataWriter *writer, PeerSample &sample) {
    for (int k = 0; o.rewriteAfterDispose && k < o.keys; ++k) {
        fillSample(o, sample, static_cast<uint32_t>(o.count + k));
        if (!writer->write(&sample)) {
            return false;
        }
    }
    if (o.rewriteAfterDispose) {
        std::printf("pub: rewrote %d keys\n", o.keys);
    }
    for (int k = 0; o.unregisterAtEnd && k < o.keys; ++k) {
        fillSample(o, sample, static_cast<uint32_t>(k));
        if (writer->unregister_instance(&sample, HANDLE_NIL) != ReturnCode_t::RETCODE_OK) {
            return false;
        }
    }
    if (o.unregisterAtEnd) {
        std::printf("pub: unregistered %d keys\n", o.keys);
    }
    return true;
}

int runPub(const Options &o, Publisher *publisher, Topic *topic) {
    MatchPrinter printer;
    DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
    qos.reliability(reliabilityOf(o));
    qos.durability().kind = o.durable ? TRANSIENT_LOCAL_DURABILITY_QOS : VOLATILE_DURABILITY_QOS;
    qos.history().kind = o.keepAll ? KEEP_ALL_HISTORY_QOS : KEEP_LAST_HISTORY_QOS;
    qos.history().depth = o.keepLast > 0 ? o.keepLast : 2000;
    qos.resource_limits() = historyLimits(o);
    if (o.autodispose >= 0) {
        qos.writer_data_lifecycle().autodispose_unregistered_instances = o.autodispose == 1;
    }
    qos.reliable_writer_qos().times.heartbeatPeriod = eprosima::fastrtps::Duration_t(0, 100000000);
    if (o.leaseMs > 0) {
        qos.liveliness(livelinessOf(o));
    }
    applyQos(o, qos);
    if (o.hasStrength) {
        qos.ownership_strength().value = static_cast<uint32_t>(o.strength);
    }
    if (o.lifespanMs > 0) {
        qos.lifespan().duration = durationMs(o.lifespanMs);
    }
    if (o.qos.representationCount > 0) {
        qos.representation().m_value = representationsOf(o.qos);
    }
    if (o.disposeKeys > 0 || o.unregisterKey >= 0) {
        qos.writer_data_lifecycle().autodispose_unregistered_instances = false;
    }
    DataWriter *writer = publisher->create_datawriter(topic, qos, &printer,
                                                      StatusMask::publication_matched()
                                                          << StatusMask::offered_incompatible_qos()
                                                          << StatusMask::offered_deadline_missed());
    if (writer == nullptr) {
        std::fprintf(stderr, "fastdds_peer: no writer\n");
        return 2;
    }
    const auto end = deadlineOf(o);
    PublicationMatchedStatus status;
    while (!g_stop.load() && Clock::now() < end) {
        writer->get_publication_matched_status(status);
        if (status.current_count >= o.matches) {
            break;
        }
        pauseMs(10);
    }
    int written = 0;
    bool acknowledged = false;
    bool ended = false;
    if (status.current_count >= o.matches) {
        pauseMs(o.settleMs);
        PeerSample sample;
        int disposed = 0;
        for (int i = 0; i < o.count && !g_stop.load(); ++i) {
            fillSample(o, sample, static_cast<uint32_t>(i));
            bool wrote = false;
            if (o.hasTimestampSkew) {
                const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() +
                                   static_cast<long long>(o.timestampSkewMs) * 1000000LL;
                const eprosima::fastrtps::Time_t at(static_cast<int32_t>(stamp / 1000000000LL),
                                                    static_cast<uint32_t>(stamp % 1000000000LL));
                wrote =
                    writer->write_w_timestamp(&sample, HANDLE_NIL, at) == ReturnCode_t::RETCODE_OK;
            } else {
                wrote = writer->write(&sample);
            }
            if (!wrote) {
                std::fprintf(stderr, "fastdds_peer: write %d failed\n", i);
                break;
            }
            ++written;
            if (o.disposeEvery > 0 && (i + 1) % o.disposeEvery == 0) {
                if (writer->dispose(&sample, HANDLE_NIL) != ReturnCode_t::RETCODE_OK) {
                    std::fprintf(stderr, "fastdds_peer: dispose %d failed\n", i);
                    break;
                }
                ++disposed;
            }
            pauseMs(o.periodMs);
        }
        for (int k = 0; o.unregister && k < o.keys && k < written; ++k) {
            sample.id = k;
            if (writer->unregister_instance(&sample, HANDLE_NIL) != ReturnCode_t::RETCODE_OK) {
                std::fprintf(stderr, "fastdds_peer: unregister of key %d failed\n", k);
            }
        }
        if (o.unregister) {
            std::printf("pub: unregistered\n");
        }
        ended = written == o.count && endInstances(o, writer, sample);
        if (o.disposeEvery > 0) {
            std::printf("pub: disposed %d times\n", disposed);
        }
        if (o.disposeKeys > 0) {
            int disposed = 0;
            for (int key = 0; key < o.keys && !g_stop.load(); key += o.disposeKeys) {
                sample.id = key;
                const ReturnCode_t rc = writer->dispose(&sample, HANDLE_NIL);
                if (rc == ReturnCode_t::RETCODE_OK) {
                    ++disposed;
                } else {
                    std::fprintf(stderr, "fastdds_peer: dispose of key %d failed (%d)\n", key,
                                 static_cast<int>(rc()));
                }
            }
            std::printf("pub: disposed %d instances\n", disposed);
        }
        if (o.unregisterKey >= 0 && !g_stop.load()) {
            sample.id = o.unregisterKey;
            if (writer->unregister_instance(&sample, HANDLE_NIL) == ReturnCode_t::RETCODE_OK) {
                std::printf("pub: unregistered key %d\n", o.unregisterKey);
            } else {
                std::fprintf(stderr, "fastdds_peer: unregister of key %d failed\n",
                             o.unregisterKey);
            }
        }
        acknowledged = !o.reliable;
        // No acknowledgement says when a best-effort reader has the burst:
        // the writer's withdrawal, sent at once, reaches a reader on its
        // discovery port and may be handled before the last samples.
        if (!o.reliable) {
            pauseMs(o.settleMs);
        }
        if (o.reliable) {
            const auto left = std::chrono::duration<double>(end - Clock::now()).count();
            const double wait = left > 1.0 ? left : 1.0;
            const auto sec = static_cast<int32_t>(wait);
            acknowledged =
                writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(
                    sec, static_cast<uint32_t>((wait - sec) * 1e9))) == ReturnCode_t::RETCODE_OK;
        }
        std::printf("pub: wrote %d samples\n", written);
        std::fflush(stdout);
    }
    // A durable writer keeps its samples for late readers while it lingers.
    if (o.durable) {
        pauseMs(o.lingerMs);
    }
    publisher->delete_datawriter(writer);
    if (!o.durable) {
        pauseMs(o.lingerMs);
    }
    return written == o.count && ended && acknowledged ? 0 : 1;
}

bool intact(const Options &o, const PeerSample &s) {
    const std::string seq = std::to_string(s.seq);
    // The key is checked against -k only when it was given.
    if ((o.hasKeys && s.id != static_cast<int32_t>(s.seq % static_cast<uint32_t>(o.keys))) ||
        (s.text != "pavo #" + seq && s.text != "fastdds #" + seq &&
         s.text != "cyclonedds #" + seq)) {
        return false;
    }
    for (size_t b = 0; b < s.blob.size(); ++b) {
        if (s.blob[b] != static_cast<uint8_t>(s.seq + b)) {
            return false;
        }
    }
    return true;
}

// sub --states: one line a sample; one without data is known by its
// handle, the key's big-endian octets (PeerSampleType::getKey).
void printStates(const SampleInfo &info, const PeerSample &sample) {
    const auto &v = info.instance_handle.value;
    const auto id = static_cast<int32_t>(
        (static_cast<uint32_t>(v[0]) << 24) | (static_cast<uint32_t>(v[1]) << 16) |
        (static_cast<uint32_t>(v[2]) << 8) | static_cast<uint32_t>(v[3]));
    const std::string seq = info.valid_data ? std::to_string(sample.seq) : "-";
    const char *state = info.instance_state == ALIVE_INSTANCE_STATE                ? "alive"
                        : info.instance_state == NOT_ALIVE_DISPOSED_INSTANCE_STATE ? "disposed"
                                                                                   : "no_writers";
    std::printf("state id=%d valid=%d seq=%s view=%s inst=%s dgen=%d nwgen=%d\n",
                info.valid_data ? static_cast<int>(sample.id) : static_cast<int>(id),
                info.valid_data ? 1 : 0, seq.c_str(),
                info.view_state == NEW_VIEW_STATE ? "new" : "not_new", state,
                static_cast<int>(info.disposed_generation_count),
                static_cast<int>(info.no_writers_generation_count));
    std::fflush(stdout);
}

int runSub(const Options &o, Subscriber *subscriber, TopicDescription *topic) {
    MatchPrinter printer;
    DataReaderQos qos = DATAREADER_QOS_DEFAULT;
    qos.reliability(reliabilityOf(o));
    qos.durability().kind = o.durable ? TRANSIENT_LOCAL_DURABILITY_QOS : VOLATILE_DURABILITY_QOS;
    if (o.deadlineMs > 0) {
        qos.deadline().period = eprosima::fastrtps::Duration_t(
            o.deadlineMs / 1000, static_cast<uint32_t>(o.deadlineMs % 1000) * 1000000u);
    }
    qos.history().kind = o.keepAll ? KEEP_ALL_HISTORY_QOS : KEEP_LAST_HISTORY_QOS;
    qos.history().depth = o.keepLast > 0 ? o.keepLast : 2000;
    qos.resource_limits() = historyLimits(o);
    if (o.maxSamples > 0) {
        qos.history().depth = std::min(qos.history().depth, o.maxSamples);
        qos.resource_limits().max_instances = 1;
        qos.resource_limits().max_samples = o.maxSamples;
        qos.resource_limits().max_samples_per_instance = o.maxSamples;
        qos.resource_limits().allocated_samples = o.maxSamples;
    }
    StatusMask mask = StatusMask::subscription_matched() << StatusMask::requested_incompatible_qos()
                                                         << StatusMask::requested_deadline_missed();
    if (o.leaseMs > 0) {
        qos.liveliness(livelinessOf(o));
        mask << StatusMask::liveliness_changed();
    }
    applyQos(o, qos);
    if (o.qos.minSeparationMs > 0) {
        qos.time_based_filter().minimum_separation = durationMs(o.qos.minSeparationMs);
    }
    if (o.qos.representationCount > 0) {
        qos.type_consistency().representation.m_value = representationsOf(o.qos);
    }
    DataReader *reader = subscriber->create_datareader(topic, qos, &printer, mask);
    if (reader == nullptr) {
        std::fprintf(stderr, "fastdds_peer: no reader\n");
        return 2;
    }
    const auto end = deadlineOf(o);
    long received = 0;
    long bad = 0;
    long outOfOrder = 0;
    double octets = 0;
    std::vector<std::pair<int32_t, uint32_t>> last; // per key
    Clock::time_point first{};
    Clock::time_point latest{};
    PeerSample sample;
    SampleInfo info;
    int flips = 0;
    Clock::time_point nextFlip{};
    pauseMs(o.takeAfterMs);
    while (!g_stop.load() && Clock::now() < end && !(o.hasCount && received >= o.count)) {
        if (o.flipMs > 0 && flips < 4) {
            SubscriptionMatchedStatus matched;
            reader->get_subscription_matched_status(matched);
            if (nextFlip == Clock::time_point{} && matched.total_count > 0) {
                nextFlip = Clock::now() + std::chrono::milliseconds(o.flipMs);
            } else if (nextFlip != Clock::time_point{} && Clock::now() >= nextFlip) {
                SubscriberQos sq = subscriber->get_qos();
                sq.partition().clear();
                if (flips % 2 == 0) {
                    sq.partition().push_back("elsewhere");
                }
                const bool set = subscriber->set_qos(sq) == ReturnCode_t::RETCODE_OK;
                std::printf("partition %s%s\n", flips % 2 == 0 ? "elsewhere" : "default",
                            set ? "" : " refused");
                std::fflush(stdout);
                ++flips;
                nextFlip = Clock::now() + std::chrono::milliseconds(o.flipMs);
            }
        }
        if (reader->take_next_sample(&sample, &info) != ReturnCode_t::RETCODE_OK) {
            pauseMs(1);
            continue;
        }
        if (o.printStates) {
            printStates(info, sample);
        }
        if (!info.valid_data) {
            if (o.wide) {
                std::printf("instance %s state=%s\n", handleText(info.instance_handle).c_str(),
                            stateText(info.instance_state));
            }
            continue;
        }
        pauseMs(o.takeDelayMs);
        latest = Clock::now();
        if (received++ == 0) {
            first = latest;
        }
        const bool ok = intact(o, sample);
        bad += ok ? 0 : 1;
        bool known = false;
        for (auto &k : last) {
            if (k.first == sample.id) {
                outOfOrder += sample.seq > k.second ? 0 : 1;
                k.second = sample.seq;
                known = true;
            }
        }
        if (!known) {
            last.emplace_back(sample.id, sample.seq);
        }
        octets += static_cast<double>(sample.blob.size()) + 8;
        if (o.printStamps) {
            std::printf("stamp id=%d seq=%u text=\"%s\" src=%d.%09u\n", static_cast<int>(sample.id),
                        sample.seq, sample.text.c_str(),
                        static_cast<int>(info.source_timestamp.seconds()),
                        info.source_timestamp.nanosec());
        }
        if (!o.quiet && o.from) {
            char guid[33];
            for (int b = 0; b < 16; ++b) {
                std::snprintf(guid + 2 * b, 3, "%02x", info.publication_handle.value[b]);
            }
            std::printf("recv id=%d seq=%u text=\"%s\" blob=%zu %s from=%s\n",
                        static_cast<int>(sample.id), sample.seq, sample.text.c_str(),
                        sample.blob.size(), ok ? "ok" : "BAD", guid);
        } else if (!o.quiet) {
            std::printf("recv id=%d seq=%u text=\"%s\" blob=%zu %s\n", static_cast<int>(sample.id),
                        sample.seq, sample.text.c_str(), sample.blob.size(), ok ? "ok" : "BAD");
            if (o.wide) {
                std::printf("key id=%d instance=%s state=%s\n", static_cast<int>(sample.id),
                            handleText(info.instance_handle).c_str(),
                            stateText(info.instance_state));
            }
        }
    }
    const double span = received > 1 ? std::chrono::duration<double>(latest - first).count() : 0;
    std::printf("sub: received %ld samples (expected %d), bad %ld, out of order %ld, %.3f s first "
                "to last: %.0f samples/s, %.2f Mbit/s\n",
                received, o.hasCount ? o.count : 0, bad, outOfOrder, span,
                span > 0 ? static_cast<double>(received - 1) / span : 0.0,
                span > 0 ? octets * 8 / span / 1e6 : 0.0);
    SampleLostStatus lost;
    if (reader->get_sample_lost_status(lost) == ReturnCode_t::RETCODE_OK) {
        std::printf("sub: lost %d\n", lost.total_count);
    }
    std::fflush(stdout);
    pauseMs(o.lingerMs);
    subscriber->delete_datareader(reader);
    // Without -n nothing is expected (the participant tests run it so).
    return bad == 0 && (!o.hasCount || received >= o.count) ? 0 : 1;
}

// ---- builtin-values: what Fast DDS decodes of the other side's discovery ----
//   fastdds_peer builtin-values [-t SECONDS] [-d DOMAIN] [-T TOPIC] [-Y TYPE]
//   [--builtin-values-plain]
// makes a participant over UDPv4 on loopback, a writer and a reader on
// TOPIC (type TYPE, peers::Sample by default) with distinctive QoS values (none with
// --builtin-values-plain), and prints, for every remote participant, writer and reader its
// discovery listener hears of, one "values part|pub|sub ..." line of the values it decoded (and
// a "values pub-changed ..." line for each QoS change of a known writer); ends after SECONDS (5
// by default).
namespace builtinValues {

using eprosima::fastrtps::Duration_t;

std::vector<uint8_t> octets(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>((i * 7u) % 251u); // zeros at 0 and every 251
    }
    return v;
}

std::string longPartition() {
    std::string s;
    for (int i = 0; i < 200; ++i) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

std::string hex(const std::vector<uint8_t> &v) {
    std::string s = std::to_string(v.size()) + ":";
    char b[3];
    for (uint8_t c : v) {
        std::snprintf(b, sizeof(b), "%02x", c);
        s += b;
    }
    return s;
}

std::string duration(const Duration_t &d) {
    if (d == eprosima::fastrtps::c_TimeInfinite) {
        return "inf";
    }
    return std::to_string(static_cast<int64_t>(d.seconds) * 1000000000 + d.nanosec) + "[" +
           std::to_string(d.seconds) + "," + std::to_string(d.nanosec) + "]";
}

template <class Q> void printCommon(const Q &q) {
    std::printf(" user=%s topicdata=%s groupdata=%s partition=%zu",
                hex(q.m_userData.data_vec()).c_str(), hex(q.m_topicData.data_vec()).c_str(),
                hex(q.m_groupData.data_vec()).c_str(), q.m_partition.names().size());
    const auto names = q.m_partition.names();
    for (size_t i = 0; i < names.size(); ++i) {
        std::printf("%s%s", i == 0 ? ":" : "|", names[i].c_str());
    }
    std::printf(
        " deadline=%s latency=%s lifespan=%s tbf=%s live=%d lease=%s rel=%d blocking=%s "
        "dur=%d dsvc.cleanup=%s dsvc=%d:%d:%d:%d:%d own=%d order=%d pres=%d:%d:%d rep=%zu",
        duration(q.m_deadline.period).c_str(), duration(q.m_latencyBudget.duration).c_str(),
        duration(q.m_lifespan.duration).c_str(),
        duration(q.m_timeBasedFilter.minimum_separation).c_str(),
        static_cast<int>(q.m_liveliness.kind), duration(q.m_liveliness.lease_duration).c_str(),
        static_cast<int>(q.m_reliability.kind), duration(q.m_reliability.max_blocking_time).c_str(),
        static_cast<int>(q.m_durability.kind),
        duration(q.m_durabilityService.service_cleanup_delay).c_str(),
        static_cast<int>(q.m_durabilityService.history_kind), q.m_durabilityService.history_depth,
        q.m_durabilityService.max_samples, q.m_durabilityService.max_instances,
        q.m_durabilityService.max_samples_per_instance, static_cast<int>(q.m_ownership.kind),
        static_cast<int>(q.m_destinationOrder.kind),
        static_cast<int>(q.m_presentation.access_scope), q.m_presentation.coherent_access,
        q.m_presentation.ordered_access, q.representation.m_value.size());
    for (size_t i = 0; i < q.representation.m_value.size(); ++i) {
        std::printf("%s%d", i == 0 ? ":" : "|", static_cast<int>(q.representation.m_value[i]));
    }
}

std::string guidText(const eprosima::fastrtps::rtps::GUID_t &g) {
    char b[9];
    std::snprintf(b, sizeof(b), "%02x%02x%02x%02x", g.entityId.value[0], g.entityId.value[1],
                  g.entityId.value[2], g.entityId.value[3]);
    return prefixText(g.guidPrefix) + b;
}

class Printer : public DomainParticipantListener {
  public:
    void on_participant_discovery(DomainParticipant *, ParticipantDiscoveryInfo &&info) override {
        if (info.status != ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT) {
            return;
        }
        const auto &p = info.info;
        std::printf("values part %s user=%s lease=%s name=%s", guidText(p.m_guid).c_str(),
                    hex(p.m_userData.data_vec()).c_str(), duration(p.m_leaseDuration).c_str(),
                    p.m_participantName.c_str());
        for (auto it = p.m_properties.begin(); it != p.m_properties.end(); ++it) {
            std::printf(" prop[%s]=%s", it->first().c_str(), it->second().c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    void on_publisher_discovery(DomainParticipant *,
                                eprosima::fastrtps::rtps::WriterDiscoveryInfo &&info) override {
        using Status = eprosima::fastrtps::rtps::WriterDiscoveryInfo;
        if (info.status != Status::DISCOVERED_WRITER && info.status != Status::CHANGED_QOS_WRITER) {
            return;
        }
        const auto &w = info.info;
        std::printf("values %s %s topic=%s type=%s",
                    info.status == Status::DISCOVERED_WRITER ? "pub" : "pub-changed",
                    guidText(w.guid()).c_str(), w.topicName().c_str(), w.typeName().c_str());
        printCommon(w.m_qos);
        std::printf(" strength=%u\n", w.m_qos.m_ownershipStrength.value);
        std::fflush(stdout);
    }
    void on_subscriber_discovery(DomainParticipant *,
                                 eprosima::fastrtps::rtps::ReaderDiscoveryInfo &&info) override {
        if (info.status != eprosima::fastrtps::rtps::ReaderDiscoveryInfo::DISCOVERED_READER) {
            return;
        }
        const auto &r = info.info;
        std::printf("values sub %s topic=%s type=%s", guidText(r.guid()).c_str(),
                    r.topicName().c_str(), r.typeName().c_str());
        printCommon(r.m_qos);
        std::printf("\n");
        std::fflush(stdout);
    }
};

template <class Q> void distinctive(Q &q, bool writer) {
    q.user_data().data_vec(octets(writer ? 1 : 300));
    q.deadline().period = writer ? Duration_t(0, 1) : Duration_t(0, 999999999);
    q.latency_budget().duration = writer ? Duration_t(1, 500000000) : Duration_t(2147483647, 0);
    q.liveliness().kind =
        writer ? MANUAL_BY_TOPIC_LIVELINESS_QOS : MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
    q.liveliness().lease_duration = writer ? Duration_t(1, 500000000) : Duration_t(2147483647, 0);
    q.reliability().kind = RELIABLE_RELIABILITY_QOS;
    q.reliability().max_blocking_time = writer ? Duration_t(0, 1) : Duration_t(0, 999999999);
    q.durability().kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    q.ownership().kind = EXCLUSIVE_OWNERSHIP_QOS;
    // BY_SOURCE_TIMESTAMP is refused by this package's QoS check.
    q.history().kind = KEEP_LAST_HISTORY_QOS;
    q.history().depth = 7;
}

template <class Q> void groupQos(Q &q) {
    q.group_data().data_vec(octets(257));
    q.partition().push_back("values.one");
    q.partition().push_back("two*");
    q.partition().push_back(longPartition().c_str());
    q.presentation().access_scope = GROUP_PRESENTATION_QOS;
    q.presentation().coherent_access = true;
    q.presentation().ordered_access = true;
}

int run(int argc, char **argv) {
    double seconds = 5;
    int domain = 0;
    std::string topicName = "BuiltinValues";
    std::string typeName = "peers::Sample";
    bool plain = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--builtin-values-plain") {
            plain = true;
        } else if (i + 1 < argc && a == "-t") {
            seconds = std::atof(argv[++i]);
        } else if (i + 1 < argc && a == "-d") {
            domain = std::atoi(argv[++i]);
        } else if (i + 1 < argc && a == "-T") {
            topicName = argv[++i];
        } else if (i + 1 < argc && a == "-Y") {
            typeName = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: fastdds_peer builtin-values [-t SECONDS] [-d DOMAIN] [-T TOPIC] "
                         "[-Y TYPE] [--builtin-values-plain]\n");
            return 1;
        }
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    DomainParticipantQos pq = PARTICIPANT_QOS_DEFAULT;
    pq.name(plain ? "fastdds_peer" : "values participant");
    if (!plain) {
        pq.user_data().data_vec(octets(300));
        pq.wire_protocol().builtin.discovery_config.leaseDuration = Duration_t(2147483647, 0);
    }
    pq.transport().use_builtin_transports = false;
    auto udp = std::make_shared<UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.push_back("127.0.0.1");
    pq.transport().user_transports.push_back(udp);
    Printer printer;
    DomainParticipant *participant = DomainParticipantFactory::get_instance()->create_participant(
        static_cast<DomainId_t>(domain), pq, &printer, StatusMask::none());
    if (participant == nullptr) {
        std::fprintf(stderr, "fastdds_peer: no participant\n");
        return 2;
    }
    std::printf("local participant %s\n", prefixText(participant->guid().guidPrefix).c_str());
    std::fflush(stdout);
    TypeSupport type(new PeerSampleType(typeName, 1024));
    TopicQos tq = TOPIC_QOS_DEFAULT;
    if (!plain) {
        tq.topic_data().data_vec(octets(5));
    }
    PublisherQos pubq = PUBLISHER_QOS_DEFAULT;
    SubscriberQos subq = SUBSCRIBER_QOS_DEFAULT;
    DataWriterQos wq = DATAWRITER_QOS_DEFAULT;
    DataReaderQos rq = DATAREADER_QOS_DEFAULT;
    if (!plain) {
        groupQos(pubq);
        groupQos(subq);
        distinctive(wq, true);
        distinctive(rq, false);
        wq.lifespan().duration = Duration_t(0, 999999999);
        wq.representation().m_value = {XCDR2_DATA_REPRESENTATION, XCDR_DATA_REPRESENTATION};
        rq.type_consistency().representation.m_value = {XCDR2_DATA_REPRESENTATION,
                                                        XCDR_DATA_REPRESENTATION};
        wq.ownership_strength().value = 2147483647;
        wq.durability_service().service_cleanup_delay = Duration_t(1, 500000000);
        wq.durability_service().history_kind = KEEP_LAST_HISTORY_QOS;
        wq.durability_service().history_depth = 3;
        wq.durability_service().max_samples = 50;
        wq.durability_service().max_instances = 5;
        wq.durability_service().max_samples_per_instance = 10;
    }
    Topic *topic = nullptr;
    Publisher *publisher = nullptr;
    Subscriber *subscriber = nullptr;
    DataWriter *writer = nullptr;
    DataReader *reader = nullptr;
    if (type.register_type(participant) != ReturnCode_t::RETCODE_OK ||
        (topic = participant->create_topic(topicName, typeName, tq)) == nullptr ||
        (publisher = participant->create_publisher(pubq)) == nullptr ||
        (subscriber = participant->create_subscriber(subq)) == nullptr ||
        (writer = publisher->create_datawriter(topic, wq)) == nullptr ||
        (reader = subscriber->create_datareader(topic, rq)) == nullptr) {
        std::fprintf(
            stderr, "fastdds_peer: builtin-values setup failed (topic %p writer %p reader %p)\n",
            static_cast<void *>(topic), static_cast<void *>(writer), static_cast<void *>(reader));
    } else {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        while (!g_stop.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    participant->set_listener(nullptr);
    participant->delete_contained_entities();
    DomainParticipantFactory::get_instance()->delete_participant(participant);
    return 0;
}

} // namespace builtinValues

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "builtin-values") {
        return builtinValues::run(argc, argv);
    }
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
    int status = 0;
    TypeSupport type(o.wide ? static_cast<TopicDataType *>(new KeyWideType(o.typeName))
                            : new PeerSampleType(o.typeName,
                                                 static_cast<uint32_t>(
                                                     o.blobBytes > 1000000 ? o.blobBytes : 1000000),
                                                 !o.unkeyed));
    Topic *topic = nullptr;
    TopicDescription *readFrom = nullptr;
    if (o.typeObject) {
        registerTypeObject(o.typeName);
    }
    if (type.register_type(participant) != ReturnCode_t::RETCODE_OK ||
        (topic = participant->create_topic(o.topic, o.typeName, TOPIC_QOS_DEFAULT)) == nullptr) {
        std::fprintf(stderr, "fastdds_peer: no topic\n");
        status = 2;
    } else if (!o.filter.empty() &&
               (readFrom = participant->create_contentfilteredtopic(
                    o.topic + "Filtered", topic, o.filter, o.filterParams)) == nullptr) {
        std::fprintf(stderr, "fastdds_peer: no content-filtered topic\n");
        status = 2;
    } else {
        for (int life = 0; life < g_endpointLives && (life == 0 || !g_stop.load()); ++life) {
            int lived = 2;
            if (o.pub) {
                PublisherQos qos = PUBLISHER_QOS_DEFAULT;
                if (!o.partition.empty()) {
                    qos.partition().push_back(o.partition.c_str());
                }
                applyPresentation(o, qos.presentation());
                Publisher *publisher = participant->create_publisher(qos);
                lived = publisher != nullptr ? runPub(o, publisher, topic) : 2;
                if (publisher != nullptr) {
                    participant->delete_publisher(publisher);
                }
            } else {
                SubscriberQos qos = SUBSCRIBER_QOS_DEFAULT;
                if (!o.partition.empty()) {
                    qos.partition().push_back(o.partition.c_str());
                }
                applyPresentation(o, qos.presentation());
                Subscriber *subscriber = participant->create_subscriber(qos);
                lived = subscriber != nullptr
                            ? runSub(o, subscriber, readFrom != nullptr ? readFrom : topic)
                            : 2;
                if (subscriber != nullptr) {
                    subscriber->delete_contained_entities();
                    participant->delete_subscriber(subscriber);
                }
            }
            if (g_endpointLives > 1) {
                std::printf("endpoint life %d status %d\n", life, lived);
                std::fflush(stdout);
            }
            status = std::max(status, lived);
        }
    }
    // The listener is detached first: nothing is printed during the take-down.
    participant->set_listener(nullptr);
    participant->delete_contained_entities();
    DomainParticipantFactory::get_instance()->delete_participant(participant);
    return status;
}

// The discovery traffic of the captures in tests/data/rtps as tshark 4.0
// decodes it: the publications and subscriptions announced, and the
// disposes that end them.
#ifndef tests_pres_psService_sedpCapture_h
#define tests_pres_psService_sedpCapture_h
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mig/mig_rtps.h"
#include "pres/entityKind.hpp"
#include "pres/pres_locatorQos.h"
#include "pres/pres_psService.h"
#include "support/tshark.h"

namespace pstest {

// Asks the shell whether tshark is on the path, with its output discarded. A shell that cannot be
// started also gives a nonzero result and so counts as missing.
inline bool tsharkMissing() {
    return std::system("command -v tshark >/dev/null 2>&1") != 0;
}

// Ends in a slash, so a capture's file name can be appended directly.
inline const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

// One announced endpoint as tshark shows it.
struct Announced {
    MIGRtpsGuid guid{};
    std::string topic;
    std::string type;
    // In these three fields -1 means that the announcement did not carry the parameter;
    // effectiveOf puts the default in its place.
    int32_t reliability = -1;
    int32_t durability = -1;
    int32_t ownership = -1;
    // Ports and addresses belong together by index: locatorsOf joins ports[i] with addresses[i].
    std::vector<uint32_t> ports;
    std::vector<uint32_t> addresses; // IPv4, host order
    uint16_t vendorId = 0;
};

using pavo::test::split;
// Accepts digits with or without a 0x prefix and stops at the first character that is not a hex
// digit, so a comma-separated list yields its first value and an empty text yields 0.
inline uint32_t hexWord(const std::string &text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}
// The last of an aggregated field's values (the endpoint's GUID follows the
// participant's in some announcements).
inline std::string last(const std::string &field) {
    // For example "a,b" gives "b", and a single value gives itself.
    const auto values = split(field, ',');
    return values.empty() ? std::string() : values.back();
}

// Runs tshark over the capture and turns each output line into one Announced, in capture order. An
// endpoint announced repeatedly appears once, with the values of its first announcement.
inline std::vector<Announced> decodeAnnounced(const std::string &pcap) {
    // The two entity ids are the publications and subscriptions writers. Requiring a topic name
    // leaves out their other messages, such as disposes that carry only a key. Occurrence 'a'
    // prints all values of a field, joined by the aggregator, which is why the fields are split
    // again at commas below.
    const pavo::test::TsharkQuery q{
        .filter = "(rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2) && "
                  "rtps.param.topicName",
        .fields = {"rtps.param.guid.hostId", "rtps.param.guid.appId", "rtps.param.guid.instanceId",
                   "rtps.param.guid.entityId", "rtps.param.topicName", "rtps.param.typeName",
                   "rtps.reliability_kind", "rtps.durability", "rtps.ownership",
                   "rtps.locator.port", "rtps.locator.ipv4", "rtps.vendorId"},
        .separator = "|",
        .aggregator = ",",
        .occurrence = 'a'};
    std::vector<Announced> out;
    for (std::string text : pavo::test::tsharkLines(pcap, q)) {
        // A carriage return left at the end would become part of the last field.
        while (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        const auto f = split(text, '|');
        // The query asks for 12 fields, read below as f[0] to f[11] in the order listed there;
        // adding or moving a field means changing both places.
        if (f.size() < 12) {
            continue;
        }
        Announced a;
        a.guid = {hexWord(last(f[0])), hexWord(last(f[1])), hexWord(last(f[2])),
                  hexWord(last(f[3]))};
        a.topic = f[4];
        a.type = f[5];
        // The empty test has to come first, because hexWord would turn a missing parameter into 0,
        // which is a value of its own.
        a.reliability = f[6].empty() ? -1 : static_cast<int32_t>(hexWord(f[6]));
        a.durability = f[7].empty() ? -1 : static_cast<int32_t>(hexWord(f[7]));
        a.ownership = f[8].empty() ? -1 : static_cast<int32_t>(hexWord(f[8]));
        for (const auto &p : split(f[9], ',')) {
            if (!p.empty()) {
                a.ports.push_back(static_cast<uint32_t>(std::strtoul(p.c_str(), nullptr, 10)));
            }
        }
        for (const auto &ip : split(f[10], ',')) {
            unsigned b[4] = {};
            // Only a text with four numbers counts, so empty entries are dropped.
            if (std::sscanf(ip.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) == 4) {
                // The first number becomes the highest byte: 1, 2, 3, 4 gives 0x01020304.
                a.addresses.push_back(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
            }
        }
        a.vendorId = static_cast<uint16_t>(hexWord(last(f[11])));
        bool seen = false;
        for (const Announced &o : out) {
            seen = seen || (std::memcmp(&o.guid, &a.guid, sizeof(a.guid)) == 0);
        }
        if (!seen) {
            out.push_back(a);
        }
    }
    return out;
}

inline PRESLocatorQosPolicy locatorsOf(const Announced &a) {
    PRESLocatorQosPolicy policy{};
    // A port without an address, or an address without a port, makes no locator: three ports and
    // two addresses give two.
    const size_t n = std::min(a.ports.size(), a.addresses.size());
    for (size_t i = 0; i < n && i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
        MOXNetioLocator &l = policy.locators[i];
        l.kind = 1; // UDPv4
        // An IPv4 address sits in the last four of the 16 bytes, highest byte first, so 0x01020304
        // is stored as 1, 2, 3, 4 in bytes 12 to 15. The bytes before them keep their initial
        // value, which matters because hasLocator compares the whole address.
        l.address.network_ordered_value[12] = static_cast<uint8_t>(a.addresses[i] >> 24);
        l.address.network_ordered_value[13] = static_cast<uint8_t>(a.addresses[i] >> 16);
        l.address.network_ordered_value[14] = static_cast<uint8_t>(a.addresses[i] >> 8);
        l.address.network_ordered_value[15] = static_cast<uint8_t>(a.addresses[i]);
        l.port = a.ports[i];
        ++policy.count;
    }
    return policy;
}

// The QoS values an announcement without the parameter stands for.
struct Effective {
    int32_t reliability;
    int32_t durability;
    int32_t ownership;
};
inline Effective effectiveOf(const Announced &a) {
    const bool writer = pavo::pres::isWriter(a.guid.objectId);
    // Only reliability depends on the side: without the parameter a writer stands for 2 and a
    // reader for 1, while durability and ownership are 0 for both.
    return {a.reliability < 0 ? (writer ? 2 : 1) : a.reliability,
            a.durability < 0 ? 0 : a.durability, a.ownership < 0 ? 0 : a.ownership};
}

// Compares port and address only; the locator's kind is not looked at.
inline bool hasLocator(const PRESLocatorQosPolicy &held, const MOXNetioLocator &wanted) {
    for (int32_t j = 0; j < held.count; ++j) {
        const MOXNetioLocator &l = held.locators[j];
        if (l.port == wanted.port &&
            std::memcmp(&l.address, &wanted.address, sizeof(l.address)) == 0) {
            return true;
        }
    }
    return false;
}

// Fills a remote endpoint's discovery parameter with what was announced:
// names (the caller's buffers), the effective reliability, durability and
// ownership, and the unicast locators (derived when none were announced).
template <typename Parameter>
void fillAnnounced(const Announced &a, char *topic, char *type, Parameter &p) {
    const PRESLocatorQosPolicy announced = locatorsOf(a);
    const Effective e = effectiveOf(a);
    // The names in the announcement are not read here: the parameter gets the caller's buffers,
    // which have to hold the text and outlive its use.
    p.topic = topic;
    p.typeName = type;
    p.reliabilityQosPolicy.kind = e.reliability;
    p.durabilityQosPolicy.kind = e.durability;
    p.ownershipQosPolicy.kind = e.ownership;
    // The leading flag is 1 just when no locator was announced, marking the empty list as one to
    // be derived.
    p.unicastLocator = {announced.count == 0 ? 1 : 0, announced};
}

// A dispose of a discovery record: the endpoint's GUID for the
// publications and subscriptions writers, the participant's for the
// participant writer, from the serialized key or the key hash.
struct Disposed {
    int frame = 0;
    uint32_t writerEntityId = 0;
    MIGRtpsGuid guid{};
};

// Reads a GUID written as 32 hex digits, with or without colons between the bytes, from the
// field's last value.
inline bool guidFromHex(const std::string &field, MIGRtpsGuid *out) {
    std::string digits;
    for (char c : last(field)) {
        if (c != ':') {
            digits += c;
        }
    }
    // Checked before anything is written, so a failed attempt leaves the output as it was and the
    // caller can try another field.
    if (digits.size() != 32) {
        return false;
    }
    uint32_t *words = &out->hostId;
    for (int w = 0; w < 4; ++w) {
        // Word w takes the eight digits from 8 * w on, so digits 24 to 31 make the fourth word,
        // the entity id.
        words[w] = hexWord(digits.substr(static_cast<size_t>(8 * w), 8));
    }
    return true;
}

// Unlike decodeAnnounced this keeps repeats: two disposes of the same endpoint give two entries,
// told apart by their frame numbers.
inline std::vector<Disposed> decodeDisposed(const std::string &pcap) {
    const pavo::test::TsharkQuery q{
        .filter = "(rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2 || "
                  "rtps.sm.wrEntityId == 0x000100c2) && rtps.param.status_info != 0",
        .fields = {"frame.number", "rtps.sm.wrEntityId", "rtps.param.status_info",
                   "rtps.param.endpoint_guid", "rtps.param.participant_guid", "rtps.guid"},
        .separator = "|",
        .aggregator = ",",
        .occurrence = 'a'};
    std::vector<Disposed> out;
    for (std::string text : pavo::test::tsharkLines(pcap, q)) {
        while (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        const auto f = split(text, '|');
        // Bit 0 of the status info is the disposed flag and bit 1 the unregistered flag. The
        // filter lets any nonzero value through, so a 2 (unregistered only) is dropped here and a
        // 1 or 3 is kept.
        if (f.size() < 6 || (hexWord(last(f[2])) & 0x1u) == 0) {
            continue;
        }
        Disposed d;
        d.frame = std::atoi(f[0].c_str());
        d.writerEntityId = hexWord(last(f[1]));
        // Tried in this order, and the first field that holds a full GUID wins: the endpoint's,
        // the participant's, then the key hash. A line with none of them is left out.
        if (guidFromHex(f[3], &d.guid) || guidFromHex(f[4], &d.guid) ||
            guidFromHex(f[5], &d.guid)) {
            out.push_back(d);
        }
    }
    return out;
}

} // namespace pstest

#endif

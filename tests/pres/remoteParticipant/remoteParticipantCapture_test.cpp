// Replayed peers: the participant announcements of two independent RTPS
// implementations (tests/data/rtps/*_probe.pcap) as tshark decodes them
// (spdp_*.tsv, made by tests/data/rtps/spdp.sh), filled into a parameter by
// hand as the discovery data parser will, copied into a remote participant
// record and its locators into the locator-participant table: every field
// equals tshark's. Then the peer's dispose/unregister at exit, applied as
// the discovery plugin will: unregistered, and purged once the lease ran
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "participant/RemoteParticipantI.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_participantDirectedWrite.h"
#include "remoteParticipantFixture.h"
#include "support/logCapture.h"
#include "support/tshark.h"

#ifndef PAVO_TEST_DATA_DIR
// Used when the build gives no path. It is relative to the working directory, which is why
// decoded() also tries one and two levels up.
#define PAVO_TEST_DATA_DIR "tests/data"
#endif

namespace {

using pavo::test::LogCapture;
using pavo::test::split;
using prestest::udpLocator;

// One decoded frame: the fields of spdp.sh in order.
struct Frame {
    int number = 0;
    uint32_t version = 0, vendor = 0;
    uint32_t prefix[3] = {};
    // Stays -1 for a frame that carries no lease, so it cannot be mistaken for a lease of zero.
    int64_t leaseSec = -1;
    uint32_t leaseFrac = 0;
    // Names pair with values by index, and ports with addresses. The parameter ids form a separate
    // list covering the whole frame, so matching them to locators takes a walk over both.
    std::vector<std::string> propertyNames, propertyValues, parameterIds, ports, addresses;
    std::string entityName;
};

// Tries the candidate directories in order and stops at the first that yields a frame. A missing
// file simply reads no lines, so if none is found the map is empty and callers must check for
// their frame before using at(). Frames are keyed by capture number.
std::map<int, Frame> decoded(const std::string &capture) {
    std::map<int, Frame> frames;
    for (const char *base : {PAVO_TEST_DATA_DIR, "../tests/data", "../../tests/data"}) {
        std::ifstream in(std::string(base) + "/rtps/spdp_" + capture + ".tsv");
        std::string line;
        while (std::getline(in, line)) {
            const auto f = split(line, '|');
            // Index 11 is the highest one read below, so shorter lines are skipped.
            if (f.size() < 12) {
                continue;
            }
            Frame frame;
            frame.number = std::stoi(f[0]);
            // A field can hold several comma-separated values; the first one counts. Base 16
            // accepts the digits with or without a 0x prefix.
            frame.version = std::stoul(split(f[1], ',')[0], nullptr, 16);
            frame.vendor = std::stoul(split(f[2], ',')[0], nullptr, 16);
            for (int i = 0; i < 3; ++i) {
                // The prefix is 24 hex digits, cut into three words: characters 0 to 7, 8 to 15
                // and 16 to 23.
                frame.prefix[i] = std::stoul(f[3].substr(8 * i, 8), nullptr, 16);
            }
            if (!f[4].empty()) {
                frame.leaseSec = std::stoll(split(f[4], ',')[0]);
                frame.leaseFrac = std::stoul(split(f[5], ',')[0]);
            }
            frame.propertyNames = split(f[6], ',');
            // Splitting on commas means a property value that itself contains one would shift the
            // pairing with the names; the values of both captures have none.
            frame.propertyValues = split(f[7], ',');
            frame.parameterIds = split(f[8], ',');
            frame.ports = split(f[9], ',');
            frame.addresses = split(f[10], ',');
            frame.entityName = f[11];
            frames[frame.number] = frame;
        }
        if (!frames.empty()) {
            break;
        }
    }
    return frames;
}

uint32_t ipv4(const std::string &text) {
    const auto parts = split(text, '.');
    uint32_t a = 0;
    for (const auto &p : parts) {
        a = a << 8 | std::stoul(p);
    }
    return a;
}

// What the announcement carries, written down by hand from the capture.
struct CaptureAnnouncement {
    const char *capture;
    int frame;
    // May include frames from a participant of another run; the tests tell them apart by comparing
    // prefixes.
    std::vector<int> disposeFrames;
    uint16_t version, vendor;
    int64_t lease;
    std::vector<std::pair<std::string, std::string>> properties;
    // Each pair is an IPv4 address as a number, then the port.
    std::vector<std::pair<uint32_t, uint32_t>> defaultUnicast, defaultMulticast, metatrafficUnicast,
        metatrafficMulticast;
    // Null when the peer announces no name, which must compare equal to an empty field in the
    // decode.
    const char *entityName;
    // The parameter ids of the four lists, in the order tshark lists their
    // locators.
    std::vector<std::string> locatorOrder;
};

const CaptureAnnouncement kCyclone{
    "cyclone_probe",
    1,
    {42, 43},
    0x0201,
    0x0110,
    10,
    {{"__ProcessName", "cyclone_probe"}, {"__Pid", "18859"}, {"__Hostname", "vm"}},
    {{0x7F000001, 35215}},
    {{0xEFFF0001, 7401}},
    {{0x7F000001, 35215}},
    {{0xEFFF0001, 7400}},
    nullptr,
    {"0x0031", "0x0048", "0x0032", "0x0033"}};

// This peer announces no multicast, so it covers empty locator lists; its two unicast locators
// differ by port and give two rows. Its metatraffic locator comes before the default one, the
// reverse of the other peer.
const CaptureAnnouncement kFastDds{"fastdds_probe",
                                   1,
                                   {61, 62, 64},
                                   0x0203,
                                   0x010F,
                                   20,
                                   {{"PARTICIPANT_TYPE", "SIMPLE"},
                                    {"fastdds.physical_data.host", "vm:107806561077755904"},
                                    {"fastdds.physical_data.user", "root"},
                                    {"fastdds.physical_data.process", "20321"}},
                                   {{0x7F000001, 7411}},
                                   {},
                                   {{0x7F000001, 7410}},
                                   {},
                                   "RTPSParticipant",
                                   {"0x0032", "0x0031"}};

// Runs each test once per peer, with the hand-written announcement as the parameter. The base
// SetUp calls configure() before it starts the participant, so the limits set there are in force
// when the participant is created.
class Capture : public prestest::RemoteParticipants,
                public testing::WithParamInterface<const CaptureAnnouncement *> {
  protected:
    void configure() override {
        // The limits must hold the larger announcement, which has four properties; the property
        // copy and comparison in the tests depend on every one of them fitting.
        property_.participantPropertyListMaxLength = 8;
        property_.participantPropertyStringMaxLength = 512;
        property_.remoteParticipantCheckPeriod = {1, 0};
    }
    // Runs the "DP PURGE" check now.
    void check() {
        // Time comes from the fixture's clock, so advancing that clock decides whether a lease has
        // run out, not how long the test takes.
        const MOXNtpTime now = clock_.now();
        const MOXNtpTime none{};
        MOXNtpTime next{}, snooze{};
        // The listener is called directly instead of through the event facade, so the check
        // happens exactly where a test asks for it.
        EXPECT_EQ(PRESRemoteParticipantPurgeListener_onEvent(
                      reinterpret_cast<const MOXEventListener *>(
                          participant_->remoteParticipantPurgeListener),
                      &next, &snooze, &now, &now, &none, nullptr, worker_),
                  1);
        cleanup();
    }
};

// A template so that one function serves all four locator lists. An empty input leaves the count
// at 0; the size is not compared with the list's capacity, so the caller must keep within it.
template <typename List>
void fill(List *list, const std::vector<std::pair<uint32_t, uint32_t>> &locators) {
    list->count = static_cast<int32_t>(locators.size());
    for (size_t i = 0; i < locators.size(); ++i) {
        list->locators[i] = udpLocator(locators[i].first, locators[i].second);
    }
}

// The parameter as the discovery data parser fills it from the frame.
struct Filled {
    PRESParticipantParameter p{};
    // The parameter points into this vector and into the name buffer below, so both must live as
    // long as p is in use.
    std::vector<PRESProperty> entries;
    char name[PRES_ENTITY_NAME_BUFFER_SIZE] = {};

    // The property entries point at the strings of the announcement without copying them, so it
    // must outlive this object; the two captures are globals and do. The const_cast is there only
    // because the entry type takes non-const pointers.
    explicit Filled(const CaptureAnnouncement &a) {
        p.protocolVersion = a.version;
        p.vendorId = a.vendor;
        p.leaseDuration = {a.lease, 0};
        // Bit 0x8 is clear in this mask, which is why the assertion test expects no locator ping
        // channel to be told.
        p.vendorBuiltinEndpointMask = 0x40;
        for (const auto &[key, value] : a.properties) {
            entries.push_back(
                {const_cast<char *>(key.c_str()), const_cast<char *>(value.c_str()), 0});
        }
        // The address is taken after the loop because push_back may move the entries while they
        // are being added.
        p.propertyQosPolicy.properties = {static_cast<uint32_t>(entries.size()),
                                          static_cast<uint32_t>(entries.size()), entries.data()};
        fill(&p.defaultUnicastLocator, a.defaultUnicast);
        fill(&p.defaultMulticastLocator, a.defaultMulticast);
        fill(&p.metatrafficUnicastLocator, a.metatrafficUnicast);
        fill(&p.metatrafficMulticastLocator, a.metatrafficMulticast);
        if (a.entityName != nullptr) {
            std::snprintf(name, sizeof(name), "%s", a.entityName);
            p.participantName.name = name;
        }
    }
    // A copy's parameter would still point at the entries and name buffer of the object it was
    // copied from.
    Filled(const Filled &) = delete;
    Filled &operator=(const Filled &) = delete;
};

// The hand-written announcement fills the parameter, but the results are compared with tshark's
// decode. A mistake in the table above therefore fails the test just as a wrong copy in the
// participant does.
TEST_P(Capture, AnnouncementFillsTheRecordAsTsharkDecodesIt) {
    const CaptureAnnouncement &a = *GetParam();
    const auto frames = decoded(a.capture);
    // Stops here when the decoded data is absent, since at() would throw for a missing frame.
    ASSERT_TRUE(frames.count(a.frame)) << "run tests/data/rtps/spdp.sh";
    const Frame &t = frames.at(a.frame);

    // The parameter, by hand.
    Filled filled(a);
    PRESParticipantParameter &p = filled.p;

    // Into the record: the immutable parts as assertion stores them, then the
    // copies of the mutable part.
    PRESRemoteParticipantRW initial{};
    initial.protocolVersion = p.protocolVersion;
    initial.vendorId = p.vendorId;
    initial.leaseDuration = p.leaseDuration;
    // The lease runs from this moment. Nothing before the purge checks at the end advances the
    // clock, so those checks can count whole leases from here.
    initial.autoLivelinessTs = clock_.now();
    initial.configReceived = 1;
    ASSERT_TRUE(insert(t.prefix, initial));
    int copied = 0;
    ASSERT_TRUE(withRecord(t.prefix, [&](PRESRemoteParticipantRW *rw) {
        // withRecord only tells whether the record was found, so the result of the copy is carried
        // out through a captured variable.
        copied = PRESParticipant_copyMutableRemoteParticipantPropertyToRW(participant_, rw, &p,
                                                                          t.prefix, worker_);
    }));
    ASSERT_EQ(copied, 1);
    PRESRemoteParticipantRW rw{};
    // This is a shallow copy: its property pointers still lead to the memory the record uses, so
    // it can be read only while the record holds those properties.
    ASSERT_TRUE(withRecord(t.prefix, [&](PRESRemoteParticipantRW *area) { rw = *area; }));

    // Every field against tshark's decode.
    EXPECT_EQ(rw.protocolVersion, t.version);
    EXPECT_EQ(rw.vendorId, t.vendor);
    EXPECT_EQ(rw.leaseDuration.sec, t.leaseSec);
    EXPECT_EQ(rw.leaseDuration.frac, t.leaseFrac);
    // Must hold before the loop, which indexes the record's properties by tshark's count.
    ASSERT_EQ(rw.propertyQosPolicy.properties.length, t.propertyNames.size());
    for (size_t i = 0; i < t.propertyNames.size(); ++i) {
        EXPECT_EQ(rw.propertyQosPolicy.properties.properties[i].name, t.propertyNames[i]);
        EXPECT_EQ(rw.propertyQosPolicy.properties.properties[i].value, t.propertyValues[i]);
    }
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> lists;
    size_t next = 0;
    // tshark lists the ids of all parameters but gives addresses and ports for locators only.
    // Walking the ids in frame order, each locator id takes the next address and port. For the
    // second peer 0x0032 takes port 7410 and then 0x0031 takes 7411. Other ids consume nothing,
    // and the order within locatorOrder has no effect here, only membership.
    for (const std::string &id : t.parameterIds) {
        for (const std::string &wanted : a.locatorOrder) {
            if (id == wanted && next < t.ports.size()) {
                lists[id].emplace_back(ipv4(t.addresses[next]), std::stoul(t.ports[next]));
                ++next;
            }
        }
    }
    // Rebuilds each address from bytes 12 to 15, where udpLocator puts it: 0xEF, 0xFF, 0, 1 gives
    // 0xEFFF0001. The bytes are widened to unsigned first, as shifting 0xEF by 24 would overflow
    // an int. Order counts in the comparison.
    const auto same = [](const auto &list, const std::vector<std::pair<uint32_t, uint32_t>> &want) {
        std::vector<std::pair<uint32_t, uint32_t>> have;
        for (int i = 0; i < list.count; ++i) {
            const auto &b = list.locators[i].address.network_ordered_value;
            have.emplace_back(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 |
                                  b[15],
                              list.locators[i].port);
        }
        return have == want;
    };
    // Indexing the map with an id the peer did not announce creates an empty list, so a missing
    // parameter is checked as a count of 0.
    EXPECT_TRUE(same(rw.defaultUnicastLocator, lists["0x0031"]));
    EXPECT_TRUE(same(rw.defaultMulticastLocator, lists["0x0048"]));
    EXPECT_TRUE(same(rw.metatrafficUnicastLocator, lists["0x0032"]));
    EXPECT_TRUE(same(rw.metatrafficMulticastLocator, lists["0x0033"]));
    EXPECT_EQ(std::string(p.participantName.name != nullptr ? p.participantName.name : ""),
              t.entityName);

    // The printout shows tshark's numbers.
    {
        // The printout is decimal while the decode is hex: version 0x0201 must appear as 513. The
        // scope ends the capture before the later steps can log.
        LogCapture log(PRESLog_setBitmaps);
        PRESParticipant_printRemoteParticipantRW(&rw, "rw", 0);
        EXPECT_EQ(log.count("protocolVersion = " + std::to_string(t.version)), 1) << log.all("\n");
        EXPECT_EQ(log.count("vendorId = " + std::to_string(t.vendor)), 1);
    }

    // One locator-participant record per distinct locator.
    const PRESLocatorParticipantRO ro{rw.leaseDuration, 0};
    const std::pair<const MOXNetioLocator *, int32_t> announced[] = {
        {rw.metatrafficUnicastLocator.locators, rw.metatrafficUnicastLocator.count},
        {rw.metatrafficMulticastLocator.locators, rw.metatrafficMulticastLocator.count},
        {rw.defaultUnicastLocator.locators, rw.defaultUnicastLocator.count},
        {rw.defaultMulticastLocator.locators, rw.defaultMulticastLocator.count}};
    for (const auto &[locators, count] : announced) {
        // An empty list must succeed too, as the second peer's multicast lists show.
        ASSERT_EQ(PRESLocatorParticipantTable_assertLocatorList(participant_, t.prefix, locators,
                                                                count, &ro, 0, 1, worker_),
                  1);
    }
    // The set merges a locator that appears in several lists, matching the table's single record
    // for it.
    std::set<std::pair<uint32_t, uint32_t>> distinct;
    for (const auto &[id, list] : lists) {
        distinct.insert(list.begin(), list.end());
    }
    PRESLocatorParticipantIterator it{};
    ASSERT_EQ(PRESLocatorParticipantTable_getIterator(participant_, &it, worker_), 1);
    size_t rows = 0;
    while (PRESLocatorParticipantTable_getNextLocatorPing(&it)) {
        ++rows;
        // An expectation rather than an assertion, so a mismatch does not leave the test before
        // the iterator is returned.
        EXPECT_EQ(it.readOnly->leaseDuration.sec, t.leaseSec);
    }
    PRESLocatorParticipantTable_returnIterator(&it);
    EXPECT_EQ(rows, distinct.size());

    // The peer leaves: its dispose/unregister frames, as the discovery plugin
    // applies them (a frame of another run's participant finds no record).
    for (const int number : a.disposeFrames) {
        ASSERT_TRUE(frames.count(number)) << number;
        const Frame &leave = frames.at(number);
        EXPECT_NE(std::find(leave.parameterIds.begin(), leave.parameterIds.end(), "0x0071"),
                  leave.parameterIds.end())
            << "frame " << number << " carries a status info";
        int failReason = 0;
        // A frame with another prefix must be answered with 0. Several frames may carry our own
        // prefix, and each must still be answered with 1 although the record is already
        // unregistered.
        const bool ours = std::equal(leave.prefix, leave.prefix + 3, t.prefix);
        EXPECT_EQ(PRESParticipant_unregisterRemoteParticipant(participant_, &failReason,
                                                              leave.prefix, worker_),
                  ours ? 1 : 0)
            << "frame " << number;
    }
    int32_t unregistered = -1;
    ASSERT_TRUE(withRecord(
        t.prefix, [&](PRESRemoteParticipantRW *area) { unregistered = area->unregistered; }));
    EXPECT_EQ(unregistered, 1);
    participant_->property.parameter.remoteParticipantPurgeKind = 1;
    // Checks both sides of the boundary. With a lease of 10 seconds the record must survive at 9
    // and be gone at exactly 10; with 20 the same holds at 19 and 20.
    clock_.advanceSeconds(a.lease - 1);
    check();
    EXPECT_TRUE(exists(t.prefix)) << "the lease has not run out yet";
    clock_.advanceSeconds(1);
    check();
    EXPECT_FALSE(exists(t.prefix)) << "purged once the lease ran out";
}

// The same announcements through the assertion of both steps: one record
// per peer with tshark's values, no vendor built-in endpoint pair (they
// announce none), the liveliness channel told once, shared memory not
// ruled out, the lease check following the shorter lease; a repeated
// announcement asserts nothing; the peer's directed writes carry no reader
// GUID; its dispose/unregister frames unregister the record.
TEST_P(Capture, AnnouncementAssertedThroughBothSteps) {
    const CaptureAnnouncement &a = *GetParam();
    const auto frames = decoded(a.capture);
    ASSERT_TRUE(frames.count(a.frame)) << "run tests/data/rtps/spdp.sh";
    const Frame &t = frames.at(a.frame);
    // A placeholder whose address makes both channel pointers non-null; the hooks installed below
    // answer in place of real channels.
    int channel = 0;
    participant_->livelinessChannel = &channel;
    participant_->locatorPingChannel = &channel;
    // The hooks are shared process-wide, so they are saved here and put back at the end. Assigning
    // an empty value also resets their counters.
    const pavo::pres::ParticipantChannelAssertHooks saved =
        pavo::pres::participantChannelAssertHooks();
    pavo::pres::participantChannelAssertHooks() = {};
    // The channels stand for themselves: the calls are counted and answered.
    pavo::pres::participantChannelAssertHooks().interParticipant = [](void *, const uint32_t *,
                                                                      REDAWorker *) { return 1; };
    pavo::pres::participantChannelAssertHooks().locatorPing = [](void *, const uint32_t *,
                                                                 REDAWorker *) { return 1; };
    // Starts above both leases, so the assertion must visibly lower it, to 10 or to 20.
    participant_->remoteParticipantPurgeListener->detectionPeriod = {30, 0};
    const MIGRtpsGuid guid{t.prefix[0], t.prefix[1], t.prefix[2], 0x1C1};
    {
        // The parameter, with its entry array and name buffer, is destroyed at the end of this
        // scope, so the checks that follow cannot depend on it still being alive.
        Filled filled(a);
        LogCapture log(PRESLog_setBitmaps);
        int failReason = 0;
        ASSERT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason, &guid,
                                                          &filled.p, worker_),
                  1);
        EXPECT_EQ(log.count("INVALID CONFIGURATION"), 0) << log.all("\n");
    }
    EXPECT_EQ(records(participant_->cursors.remoteParticipant[0], "remoteParticipant"), 1);
    PRESRemoteParticipantRW rw{};
    ASSERT_TRUE(withRecord(t.prefix, [&](PRESRemoteParticipantRW *area) { rw = *area; }));
    EXPECT_EQ(rw.protocolVersion, t.version);
    EXPECT_EQ(rw.vendorId, t.vendor);
    EXPECT_EQ(rw.leaseDuration.sec, t.leaseSec);
    EXPECT_EQ(rw.configReceived, 1);
    EXPECT_EQ(rw.transportInfoMatch, 0);
    EXPECT_EQ(rw.metatrafficUnicastLocator.count,
              static_cast<int32_t>(a.metatrafficUnicast.size()));
    EXPECT_EQ(rw.metatrafficMulticastLocator.count,
              static_cast<int32_t>(a.metatrafficMulticast.size()));
    EXPECT_EQ(rw.defaultUnicastLocator.count, static_cast<int32_t>(a.defaultUnicast.size()));
    ASSERT_EQ(rw.propertyQosPolicy.properties.length, t.propertyNames.size());
    for (size_t i = 0; i < t.propertyNames.size(); ++i) {
        EXPECT_EQ(rw.propertyQosPolicy.properties.properties[i].name, t.propertyNames[i]);
    }
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT), 0);
    // A reference, not a copy, so the check after the repeated announcements sees the current
    // counters.
    const auto &hooks = pavo::pres::participantChannelAssertHooks();
    EXPECT_EQ(hooks.interParticipantAssertions, 1);
    EXPECT_TRUE(std::equal(t.prefix, t.prefix + 3, hooks.lastInterParticipantPrefix));
    // No vendor mask bit 0x8: the peer has no locator ping channel.
    EXPECT_EQ(hooks.locatorPingAssertions, 0);
    EXPECT_EQ(participant_->remoteParticipantPurgeListener->detectionPeriod.sec,
              std::min<int64_t>(30, t.leaseSec));
    // The same frame again: nothing is asserted.
    service_.clearCalls();
    for (int repeat = 0; repeat < 3; ++repeat) {
        // Every repeat builds a new parameter with equal contents in its own storage, so
        // recognizing it as unchanged must rest on the values and not on the pointers.
        Filled again(a);
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason, &guid,
                                                          &again.p, worker_),
                  1);
    }
    EXPECT_EQ(service_.calls().size(), 0u);
    // This counter was not cleared before the repeats, so 1 means that only the first announcement
    // reached the channel.
    EXPECT_EQ(hooks.interParticipantAssertions, 1);
    // Directed writes of these peers (another vendor, below 2.4) carry no GUID.
    unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    MOXCdrStream stream{};
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(bytes), sizeof(bytes));
    // Splits the version into major and minor: 0x0201 becomes 2 and 1, 0x0203 becomes 2 and 3.
    const PRESParticipantRemoteVersion version{
        a.vendor, {static_cast<uint8_t>(a.version >> 8), static_cast<uint8_t>(a.version & 0xFF)}};
    // Starts non-zero, and so do the bytes in the stream. An all-zero result therefore shows that
    // the call cleared the GUID, neither leaving it alone nor reading it from the stream.
    MIGRtpsGuid reader{1, 1, 1, 1};
    const MIGRtpsGuid sender{t.prefix[0], t.prefix[1], t.prefix[2], 0x102};
    ASSERT_EQ(PRESParticipant_deserializeDirectedWriteGuid(&reader, &stream, &version, participant_,
                                                           &sender, worker_),
              1);
    EXPECT_EQ(reader.hostId | reader.appId | reader.instanceId | reader.objectId, 0u);
    // The peer leaves.
    for (const int number : a.disposeFrames) {
        const Frame &leave = frames.at(number);
        // The results are ignored because a frame of another run's participant finds no record;
        // the test above checks each one.
        int failReason = 0;
        (void)PRESParticipant_unregisterRemoteParticipant(participant_, &failReason, leave.prefix,
                                                          worker_);
    }
    // The record is still there because this test neither advances the clock nor runs the purge
    // check.
    ASSERT_TRUE(withRecord(t.prefix, [&](PRESRemoteParticipantRW *area) { rw = *area; }));
    EXPECT_EQ(rw.unregistered, 1);
    pavo::pres::participantChannelAssertHooks() = saved;
    // The placeholder is a local variable, so the participant must drop its address before the
    // test returns.
    participant_->livelinessChannel = nullptr;
    participant_->locatorPingChannel = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Peers, Capture, testing::Values(&kCyclone, &kFastDds),
                         [](const testing::TestParamInfo<const CaptureAnnouncement *> &info) {
                             // The capture name becomes the suffix of the test name, so it may
                             // contain only letters, digits and underscores.
                             return std::string(info.param->capture);
                         });

} // namespace

// The local reader's entry ports through the facade, the sample-loss test
// and the local writer's record.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "commend/commend_facade.h"
#include "commend/commend_localEndpoint.h"
#include "netio/netioFixture.h"
#include "netio/netio_locatorInfo.h"
#include "support/logCapture.h"

namespace {

using netiotest::address;
using netiotest::locator;

// Checks how a local reader's record opens, updates and closes entry ports, when its loss test
// drops a sample, and which encapsulations and sizes a local writer's record ends up with. The
// entry port tests pass a counting facade to init, updateEntryports and finalize. That facade puts
// the port into each reference it hands out, so the record's slots read back as port numbers.
// Finalize must give back what init and update opened, which the tests see as an empty map of open
// ports. The loss tests pack their settings into one word, and the writer tests vary the property
// and compare the resulting record.
constexpr int32_t kUdpv4 = 1;

// A facade whose entry ports are counted per port; the weak reference of an
// entry port names its port.
struct EntryportFacade {
    // This member has to stay first: of() casts a facade pointer straight back to the whole
    // structure, which works only while both share one address.
    COMMENDFacade facade{};
    // Adding a port that is already open raises its count instead of replacing the entry, so a new
    // reference taken before the old one is released shows as 2 and then 1.
    std::map<uint32_t, int> open;  // port -> adds not yet removed
    std::vector<uint32_t> closed;  // ports whose last add was removed, in order
    std::vector<uint32_t> refused; // ports whose add fails
    int adds = 0;

    EntryportFacade() {
        // A lambda without captures converts to the plain function pointer the facade holds, so
        // the counters have to be reached through the facade argument.
        facade.addEntryport = [](COMMENDFacade *f, REDAWeakReference *out,
                                 const MOXNetioLocatorInfo *info, REDAWorker *) -> int {
            auto &self = of(f);
            // Counted before the refusal check, so a refused port is an add too. The init test
            // relies on this when it expects two adds for one opened port.
            ++self.adds;
            for (uint32_t port : self.refused) {
                if (port == info->locator.port) {
                    return 0;
                }
            }
            // The port goes into the index of the reference, where both ports() and the remove
            // callback read it back.
            ++self.open[info->locator.port];
            *out = REDAWeakReference{reinterpret_cast<REDAWeakReferenceManager *>(&self),
                                     info->locator.port, 1};
            return 1;
        };
        // A reference whose port is not open yields 0 and changes no count, so removing one twice
        // cannot drive a count below zero.
        facade.removeEntryport = [](COMMENDFacade *f, const REDAWeakReference *entryport,
                                    REDAWorker *) -> int {
            auto &self = of(f);
            auto it = self.open.find(entryport->index);
            if (it == self.open.end()) {
                return 0;
            }
            // A port is recorded as closed only when its count reaches zero. Going from 2 to 1
            // leaves no trace in the closed list.
            if (--it->second == 0) {
                self.closed.push_back(it->first);
                self.open.erase(it);
            }
            return 1;
        };
    }
    static EntryportFacade &of(COMMENDFacade *f) { return *reinterpret_cast<EntryportFacade *>(f); }
};

// Both locator arrays are initialised in full while the counts stay zero, so a test fills in just
// the slots it counts and the rest still hold initialised locators.
COMMENDSrReaderServiceReaderProperty readerProperty() {
    COMMENDSrReaderServiceReaderProperty p{};
    for (auto &l : p.unicastLocators) {
        MOXNetioLocator_initialize(&l);
    }
    for (auto &l : p.multicastLocators) {
        MOXNetioLocator_initialize(&l);
    }
    return p;
}

// Reads the port out of each slot in order. The caller passes the record's own count, so slots
// past it are not looked at.
std::vector<uint32_t> ports(const REDAWeakReference *slots, int32_t count) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < count; ++i) {
        out.push_back(slots[i].index);
    }
    return out;
}

TEST(LocalReaderEntryports, MulticastListIsFilteredAtInitButNotOnUpdate) {
    EntryportFacade f;
    COMMENDSrReaderServiceReaderProperty p = readerProperty();
    p.unicastLocatorCount = 2;
    p.unicastLocators[0] = locator(kUdpv4, address({127, 0, 0, 1}), 7410);
    p.unicastLocators[1] = locator(kUdpv4, address({127, 0, 0, 1}), 7411);
    p.multicastLocatorCount = 2;
    p.multicastLocators[0] = locator(kUdpv4, address({127, 0, 0, 1}), 7400); // not multicast
    p.multicastLocators[1] = locator(kUdpv4, address({239, 255, 0, 1}), 7401);
    COMMENDLocalReaderRW rw{};
    ASSERT_EQ(COMMENDLocalReaderRW_init(&rw, &f.facade, &p, nullptr), 1);
    EXPECT_EQ(ports(rw.unicastEntryports, rw.unicastEntryportCount),
              (std::vector<uint32_t>{7410, 7411}));
    EXPECT_EQ(ports(rw.multicastEntryports, rw.multicastEntryportCount),
              (std::vector<uint32_t>{7401}));
    // Two ports were opened, so slot 2 is the first unused one, and it must hold the invalid index
    // rather than zero.
    EXPECT_EQ(rw.unicastEntryports[2].index, REDA_WEAK_REFERENCE_INDEX_INVALID);

    p.unicastLocatorCount = -1; // the unicast ports stay as they are
    ASSERT_EQ(COMMENDLocalReaderRW_updateEntryports(&rw, &f.facade, &p, nullptr), 1);
    EXPECT_EQ(ports(rw.multicastEntryports, rw.multicastEntryportCount),
              (std::vector<uint32_t>{7400, 7401}));
    EXPECT_EQ(ports(rw.unicastEntryports, rw.unicastEntryportCount),
              (std::vector<uint32_t>{7410, 7411}));

    // The update left four ports open, 7410 and 7411 for unicast and 7400 and 7401 for multicast.
    // Finalize has to remove each one as often as it was added, or the map would keep an entry.
    COMMENDLocalReaderRW_finalize(&rw, &f.facade, nullptr);
    EXPECT_TRUE(f.open.empty());
    EXPECT_EQ(rw.unicastEntryportCount, 0);
}

// A port that is in both the old and the new list must not close in between. The new reference may
// be added before the old one is removed, but not the other way round, since the count would then
// touch zero and the port would appear in the closed list.
TEST(LocalReaderEntryports, AnUpdateKeepsCommonPortsOpenThroughout) {
    EntryportFacade f;
    COMMENDSrReaderServiceReaderProperty p = readerProperty();
    p.unicastLocatorCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        p.unicastLocators[i] = locator(kUdpv4, address({127, 0, 0, 1}), 7410 + i);
    }
    COMMENDLocalReaderRW rw{};
    ASSERT_EQ(COMMENDLocalReaderRW_init(&rw, &f.facade, &p, nullptr), 1);

    // The same list: nothing ever closes.
    ASSERT_EQ(COMMENDLocalReaderRW_updateEntryports(&rw, &f.facade, &p, nullptr), 1);
    // An empty closed list rules out a close followed by a reopening, which the number of open
    // ports alone would not reveal.
    EXPECT_TRUE(f.closed.empty());
    EXPECT_EQ(f.open.size(), 3u);

    // 7411 and 7412 stay, 7410 goes, 7413 comes; a refused port is skipped.
    p.unicastLocators[0] = locator(kUdpv4, address({127, 0, 0, 1}), 7413);
    // The fourth port is the refused one. It follows three good ones, so the expected list shows
    // that a failed add costs only its own slot.
    p.unicastLocators[3] = locator(kUdpv4, address({127, 0, 0, 1}), 7499);
    p.unicastLocatorCount = 4;
    f.refused = {7499};
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        ASSERT_EQ(COMMENDLocalReaderRW_updateEntryports(&rw, &f.facade, &p, nullptr), 1);
        EXPECT_EQ(log.count("!create entryport"), 1) << log.all();
    }
    EXPECT_EQ(f.closed, (std::vector<uint32_t>{7410}));
    // The slots follow the order of the new list, not the order in which ports were opened: 7413
    // took the place of 7410 at the front.
    EXPECT_EQ(ports(rw.unicastEntryports, rw.unicastEntryportCount),
              (std::vector<uint32_t>{7413, 7411, 7412}));
    COMMENDLocalReaderRW_finalize(&rw, &f.facade, nullptr);
    EXPECT_TRUE(f.open.empty());
}

// Init is stricter than update about a refused port: it gives up instead of skipping it. With 7411
// refused, 7410 is opened, 7411 is tried and 7412 is not reached, which makes two adds and one
// stored reference.
TEST(LocalReaderEntryports, InitStopsAtTheFirstFailureAndNoEntryportsOpensNone) {
    EntryportFacade f;
    COMMENDSrReaderServiceReaderProperty p = readerProperty();
    p.unicastLocatorCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        p.unicastLocators[i] = locator(kUdpv4, address({127, 0, 0, 1}), 7410 + i);
    }
    f.refused = {7411};
    COMMENDLocalReaderRW rw{};
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(COMMENDLocalReaderRW_init(&rw, &f.facade, &p, nullptr), 0);
        EXPECT_EQ(log.count("!create unicast entryPort for port 7411."), 1) << log.all();
    }
    EXPECT_EQ(f.adds, 2);
    EXPECT_EQ(rw.unicastEntryportCount, 1);
    // A failed init keeps what it had opened, so finalize is still needed to release 7410 before
    // the record is used again.
    COMMENDLocalReaderRW_finalize(&rw, &f.facade, nullptr);

    // The three unicast locators are still in the property, so it is this flag and not an empty
    // list that keeps the number of adds at zero.
    p.noEntryports = 1;
    f.adds = 0;
    ASSERT_EQ(COMMENDLocalReaderRW_init(&rw, &f.facade, &p, nullptr), 1);
    EXPECT_EQ(f.adds, 0);
    EXPECT_EQ(rw.unicastEntryportCount + rw.multicastEntryportCount, 0);
}

// The loss test's settings word.
uint64_t lossSettings(uint32_t percentage, uint32_t duration, uint32_t fragLow = 255,
                      uint32_t fragHigh = 255, uint32_t snLow = 0xFFFF, uint32_t snHigh = 0xFFFF) {
    // From the lowest bit up, the word holds the percentage, the duration and the two fragment
    // bounds in 8 bits each, then the two sequence number bounds in 16 bits each. For example,
    // lossSettings(100, 5) gives 0xFFFFFFFFFFFF0564. The sequence numbers are widened first
    // because shifting a 32-bit value by 32 or more is undefined.
    return percentage | (duration << 8) | (fragLow << 16) | (uint64_t{fragHigh} << 24) |
           (uint64_t{snLow} << 32) | (uint64_t{snHigh} << 48);
}

// Each row gives a settings word, a mode, a sequence number, a fragment number and the expected
// decision. In mode 2 a percentage of 50 means every 100 / 50 = 2nd sample, so number 4 is dropped
// and 5 is kept. In mode 3 a percentage of 25 means every 4th fragment, so 8 is dropped and 6 is
// kept. Rows that leave the bounds at 255 and 0xFFFF show that these values set no limit.
TEST(LocalReaderLossTest, Decisions) {
    struct Case {
        uint64_t settings;
        int mode;
        uint32_t snLow;
        uint32_t fragment;
        int drop;
    };
    const Case cases[] = {
        {0, 0, 5, 0, 0},                                         // off
        {lossSettings(0, 255), 0, 5, 0, 0},                      // percentage 0
        {lossSettings(100, 0), 0, 5, 0, 0},                      // duration 0
        {lossSettings(100, 255), 0, 5, 0, 1},                    // always
        {lossSettings(100, 255, 255, 255, 10, 20), 0, 5, 0, 0},  // below the numbers
        {lossSettings(100, 255, 255, 255, 10, 20), 0, 21, 0, 0}, // above the numbers
        {lossSettings(100, 255, 255, 255, 10, 20), 0, 15, 0, 1},
        {lossSettings(50, 255), 2, 4, 0, 1}, // every second sample
        {lossSettings(50, 255), 2, 5, 0, 0},
        {lossSettings(25, 255), 3, 5, 8, 1}, // every fourth fragment
        {lossSettings(25, 255), 3, 5, 6, 0},
        {lossSettings(25, 255), 3, 5, 0, 0},        // a whole sample is kept
        {lossSettings(100, 255, 3, 4), 1, 5, 5, 0}, // outside the fragments
        {lossSettings(100, 255, 3, 4), 1, 5, 4, 1},
        {lossSettings(200, 255), 2, 7, 0, 1}, // above 100: every sample
    };
    for (const Case &c : cases) {
        COMMENDLocalReaderRW rw{};
        rw.dropTestSettings = c.settings;
        rw.dropTestMode = c.mode;
        const REDASequenceNumber sn{0, c.snLow};
        const MOXNtpTime now{100, 0};
        // A fresh start time for each row lets the duration begin at this very call, so no row is
        // decided by time already spent in an earlier one.
        MOXNtpTime start{0, 0};
        EXPECT_EQ(COMMENDLocalReaderRW_checkDropSample(&rw, &now, &start, &sn, c.fragment), c.drop)
            << std::hex << c.settings << " mode " << c.mode << std::dec << " sn " << c.snLow
            << " fragment " << c.fragment;
    }
}

// The start time belongs to the caller. The first call finds it zero and stores the current time
// there, and later calls measure the duration from it.
TEST(LocalReaderLossTest, NothingIsDroppedOnceTheDurationHasPassed) {
    COMMENDLocalReaderRW rw{};
    rw.dropTestSettings = lossSettings(100, 5);
    const REDASequenceNumber sn{0, 1};
    MOXNtpTime start{0, 0};
    // The fraction counts in units of 2^-32 seconds, so 0x80000000 is half a second and the test
    // begins at 1000.5.
    const MOXNtpTime first{1000, 0x80000000u};
    EXPECT_EQ(COMMENDLocalReaderRW_checkDropSample(&rw, &first, &start, &sn, 0), 1);
    EXPECT_EQ(start.sec, 1000);
    const MOXNtpTime almost{1005, 0x7FFFFFFFu}; // 4 whole seconds and a bit
    EXPECT_EQ(COMMENDLocalReaderRW_checkDropSample(&rw, &almost, &start, &sn, 0), 1);
    // Exactly 1005.5 - 1000.5 = 5 seconds have passed, so the end of the duration is exclusive:
    // the sample one fraction unit earlier is still dropped and this one is kept.
    const MOXNtpTime after{1005, 0x80000000u};
    EXPECT_EQ(COMMENDLocalReaderRW_checkDropSample(&rw, &after, &start, &sn, 0), 0);
}

TEST(LocalReader, ReadOnlyPartWithoutFragments) {
    COMMENDSrReaderServiceReaderProperty p = readerProperty();
    p.use43LargeDataFormat = 1;
    p.ignoreRedundantLoopbackUdpv6 = 1;
    int listener = 0;
    COMMENDLocalReaderRO a{};
    COMMENDLocalReaderRO b{};
    ASSERT_EQ(COMMENDLocalReaderRO_init(&a, &p, &listener, nullptr), 1);
    ASSERT_EQ(COMMENDLocalReaderRO_init(&b, &p, &listener, nullptr), 1);
    EXPECT_EQ(a.fragmentPool, nullptr);
    EXPECT_EQ(a.dataPoolShared, 0);
    EXPECT_EQ(COMMENDLocalReaderRO_compare(&a, &b), 0);
    // Changing a single byte far into the array shows that the comparison reaches it. The first
    // record holds 0 there against 1, hence -1.
    b.readerInfo[31] = 1;
    EXPECT_EQ(COMMENDLocalReaderRO_compare(&a, &b), -1);
    // The byte set above still differs and alone would give -1, so a result of 1 shows that this
    // field is compared first. As a signed value 0 is greater than -1, whereas an unsigned
    // comparison would see 0 below 0xFFFFFFFF.
    b.fragmentsAccepted = -1;
    EXPECT_EQ(COMMENDLocalReaderRO_compare(&a, &b), 1) << "signed";
    COMMENDLocalReaderRO_finalize(&a);
    COMMENDLocalReaderRO_finalize(&b);
}

// The property only points at the caller's arrays, so they have to stay alive until init has run.
COMMENDSrWriterServiceWriterProperty writerProperty(const MOXEncapsulationInfo *encapsulations,
                                                    int32_t count,
                                                    const COMMENDTransportEncapsulationInfo *te,
                                                    int32_t teCount) {
    COMMENDSrWriterServiceWriterProperty p{};
    p.keyed = 1;
    p.encapsulations = encapsulations;
    p.encapsulationCount = count;
    p.transportEncapsulations = te;
    p.transportEncapsulationCount = teCount;
    return p;
}

// Ids 4 and 5 are passed over and 7 is accepted, which makes index 2 the designated one. Either
// list being empty makes init fail with its own message, unless the skip argument is 1.
TEST(LocalWriter, EncapsulationListsAreCopiedAndCheckedUnlessSkipped) {
    const MOXEncapsulationInfo encapsulations[] = {{4, 0, 0, 0}, {5, 0, 0, 0}, {7, 0, 0, 0}};
    const COMMENDTransportEncapsulationInfo te[] = {{nullptr, 1, {7, 0, 0, 0}}};
    COMMENDFacade facade{};
    COMMENDLocalWriterRO ro{};
    COMMENDSrWriterServiceWriterProperty p = writerProperty(encapsulations, 3, te, 1);
    ASSERT_EQ(COMMENDLocalWriterRO_init(&ro, &facade, 0x102, &p, 0, nullptr), 1);
    EXPECT_EQ(ro.designatedEncapsulationIndex, 2) << "the first id below 4 or from 6 to 11";
    ASSERT_NE(ro.encapsulations, nullptr);
    EXPECT_EQ(ro.encapsulations[1].id, 5);
    ASSERT_NE(ro.transportPluginPool, nullptr);
    // Fragmentation is not enabled in this property, so both sizes stay zero and init manages
    // without a worker or a configurator.
    EXPECT_EQ(ro.fragmentSize, 0);
    EXPECT_EQ(ro.maxDataSize, 0);
    COMMENDLocalWriterRO_finalize(&ro);

    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    p = writerProperty(encapsulations, 3, te, 0);
    EXPECT_EQ(COMMENDLocalWriterRO_init(&ro, &facade, 0x102, &p, 0, nullptr), 0);
    EXPECT_EQ(log.count("!transport encapsulation count"), 1) << log.all();
    p = writerProperty(encapsulations, 0, te, 1);
    EXPECT_EQ(COMMENDLocalWriterRO_init(&ro, &facade, 0x102, &p, 0, nullptr), 0);
    EXPECT_EQ(log.count("!encapsulation info count"), 1) << log.all();
    // With the skip argument set, two empty lists are accepted and the record holds no
    // encapsulation array. Finalize has to cope with that.
    p = writerProperty(nullptr, 0, nullptr, 0);
    ASSERT_EQ(COMMENDLocalWriterRO_init(&ro, &facade, 0x102, &p, 1, nullptr), 1);
    EXPECT_EQ(ro.encapsulations, nullptr);
    COMMENDLocalWriterRO_finalize(&ro);
}

// The sizes depend on the installed transports, so these cases need a real configurator with
// routed plugins.
class LocalWriterFragments : public netiotest::ConfiguratorFixture {};

TEST_F(LocalWriterFragments, SizesFollowTheSmallestTransportAndTheFlowController) {
    netiotest::FakePlugin &small = makePlugin(kUdpv4, "udp", 32, 9000);
    netiotest::FakePlugin &big = makePlugin(2, "big", 128, 200000);
    installRouted(small, "udp");
    installRouted(big, "big");
    const MOXEncapsulationInfo encapsulations[] = {{0, 0, 0, 0}};
    const COMMENDTransportEncapsulationInfo te[] = {{nullptr, 1, {0, 0, 0, 0}}};
    COMMENDFacade facade{};
    facade.configurator = configurator_;
    struct Case {
        const char *aliases;
        bool protectedWriter;
        bool flowController;
        int32_t flowLimit;
        int32_t maxData;
        int32_t fragment;
    };
    // Only the presence of a flow controller matters here. The pointer is just a non-null address
    // of something else and must not be read as a token bucket.
    auto *bucket = reinterpret_cast<MOXEventJobDispatcherTokenBucket *>(&facade);
    // The largest data size starts from the transport's message size, is capped at 65536 for a
    // protected writer and is lowered to the flow limit when there is one. The fragment size is
    // that result capped at 65535. For "big" with a limit of 70000, 200000 becomes 70000 and the
    // fragment 65535. A flow controller without a limit changes nothing.
    const Case cases[] = {
        {"udp", false, false, 0, 9000, 9000},   {"big", false, false, 0, 200000, 65535},
        {"big", true, false, 0, 65536, 65535},  {"big", true, true, 0, 65536, 65535},
        {"udp", false, true, 4000, 4000, 4000}, {"big", false, true, 70000, 70000, 65535},
    };
    for (const Case &c : cases) {
        COMMENDSrWriterServiceWriterProperty p = writerProperty(encapsulations, 1, te, 1);
        p.transportAliases = netiotest::aliases(c.aliases);
        p.fragmentationEnabled = 1;
        p.securityAttributes[1] = c.protectedWriter ? 1 : 0;
        p.tokenBucket = c.flowController ? bucket : nullptr;
        p.flowLimitBytes = c.flowLimit;
        // A limit of 0 in the table means that no limit is set, so the flag follows from the
        // number.
        p.flowLimitEnabled = c.flowLimit > 0 ? 1 : 0;
        COMMENDLocalWriterRO ro{};
        ASSERT_EQ(COMMENDLocalWriterRO_init(&ro, &facade, 0x102, &p, 0, worker_), 1) << c.aliases;
        EXPECT_EQ(ro.minTransportMessageSize, c.aliases[0] == 'u' ? 9000 : 200000);
        EXPECT_EQ(ro.maxDataSize, c.maxData) << c.aliases << " " << c.flowLimit;
        EXPECT_EQ(ro.fragmentSize, c.fragment) << c.aliases << " " << c.flowLimit;
        COMMENDLocalWriterRO_finalize(&ro);
    }
}

} // namespace

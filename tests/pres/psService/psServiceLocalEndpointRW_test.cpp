// The read-write areas of the local writer and reader records: creation from
// a property, changes that must keep what was fixed, compare and print.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mig/mig_rtps.h"
#include "pres/pres_common.h"
#include "pres/pres_log.h"
#include "pres/pres_psService.h"
#include "support/logCapture.h"

namespace {

constexpr MIGRtpsGuid kOwnGuid{0x01010101, 0x02020202, 0x03030303, 0x00000102};

// A record area and a property, zero-filled and default-initialized, as the
// table and the layer above hand them.
template <typename RW, typename Property> struct Endpoint {
    std::unique_ptr<RW> rw = std::make_unique<RW>();
    std::unique_ptr<Property> property = std::make_unique<Property>();
    explicit Endpoint(void (*initialize)(Property *)) {
        initialize(property.get());
        rw->localEndpoint.head.entity.guid = kOwnGuid;
    }
    ~Endpoint() { PRESDurabilityQosPolicy_finalize(&rw->durability); }
};

struct Writer : Endpoint<PRESPsServiceWriterRW, PRESPsSrWriterProperty> {
    Writer() : Endpoint(PRESPsSrWriterProperty_initialize) {}
    int copy(int set, int *reason) {
        return PRESPsServiceWriterRW_copyFromProperty(reason, rw.get(), nullptr, property.get(),
                                                      nullptr, nullptr, set, nullptr);
    }
};

struct Reader : Endpoint<PRESPsServiceReaderRW, PRESPsSrAnnouncementReaderProperty> {
    Reader() : Endpoint(initialize) {}
    static void initialize(PRESPsSrAnnouncementReaderProperty *p) {
        PRESPsSrReaderProperty_initialize(&p->parent);
        p->announcementWord = 1;
    }
    int copy(int set, int *reason) {
        return PRESPsServiceReaderRW_copyFromProperty(reason, rw.get(), &property->parent, nullptr,
                                                      nullptr, set);
    }
};

TEST(PsServiceLocalEndpointRW, NullPropertyTakesTheDefaults) {
    auto rw = std::make_unique<PRESPsServiceWriterRW>();
    rw->localEndpoint.head.entity.guid = kOwnGuid;
    int reason = 0;
    ASSERT_EQ(PRESPsServiceWriterRW_copyFromProperty(&reason, rw.get(), nullptr, nullptr, nullptr,
                                                     nullptr, 0, nullptr),
              1);
    auto defaults = std::make_unique<PRESPsSrWriterProperty>();
    PRESPsSrWriterProperty_initialize(defaults.get());
    EXPECT_EQ(rw->reliability.kind, defaults->reliability.kind);
    EXPECT_EQ(rw->history.depth, defaults->history.depth);
    EXPECT_EQ(rw->flowControllerWord, -1);
    EXPECT_EQ(rw->maxQueuedSamples, defaults->resourceLimits.sampleCount.maximal);
    // No GUID asked for: the endpoint's own.
    EXPECT_EQ(std::memcmp(&rw->virtualGuid, &kOwnGuid, sizeof(kOwnGuid)), 0);
    PRESDurabilityQosPolicy_finalize(&rw->durability);

    auto reader = std::make_unique<PRESPsServiceReaderRW>();
    ASSERT_EQ(
        PRESPsServiceReaderRW_copyFromProperty(&reason, reader.get(), nullptr, nullptr, nullptr, 0),
        1);
    PRESDurabilityQosPolicy_finalize(&reader->durability);
}

TEST(PsServiceLocalEndpointRW, LivelinessAssertionPeriod) {
    const struct {
        int64_t leaseSec;
        int32_t assertions;
        MOXNtpTime expected;
    } cases[] = {
        {9, 3, {3, 0}},
        // A third of a second, kept to the top 16 bits of the fraction.
        {1, 3, {0, 0x55550000u}},
        {0xFFFFFFFFll, 3, {0xFFFFFFFFll, 0xFFFFFFFFu}},
    };
    for (const auto &c : cases) {
        Writer w;
        w.property->liveliness.leaseDuration = {c.leaseSec,
                                                c.leaseSec == 0xFFFFFFFFll ? 0xFFFFFFFFu : 0u};
        w.property->liveliness.assertionsPerLeaseDuration = c.assertions;
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1) << c.leaseSec;
        EXPECT_EQ(w.rw->livelinessAssertionPeriod.sec, c.expected.sec) << c.leaseSec;
        EXPECT_EQ(w.rw->livelinessAssertionPeriod.frac, c.expected.frac) << c.leaseSec;
    }
    // An assertion count outside 2..100000000 is refused before it divides.
    for (const int32_t assertions : {0, 1, -3, 100000001}) {
        Writer w;
        w.property->liveliness.leaseDuration = {10, 0};
        w.property->liveliness.assertionsPerLeaseDuration = assertions;
        int reason = 0;
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(w.copy(0, &reason), 0) << assertions;
        EXPECT_EQ(reason, PRES_RETURN_ERROR) << assertions;
        EXPECT_TRUE(log.contains("assertionsPerLeaseDuration")) << log.all("\n");
    }
}

// A writer whose enabled persistent storage names an existing database gets
// the GUID its writer table names; without the file, its own.
TEST(PsServiceLocalEndpointRW, VirtualGuidFromPersistentStorage) {
    char pattern[] = "/tmp/pres-psrw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/writer.db";
    const MIGRtpsGuid stored{0x01000000, 2, 3, 0x100C2};
    char table[29] = {};
    MIGRtpsGuid_toBase32(&stored, table);
    const std::string sql = std::string("CREATE TABLE WS") + table + "(x);";
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' '" + sql + "'").c_str()), 0);
    for (const bool exists : {true, false}) {
        if (!exists) {
            std::filesystem::remove(path);
        }
        Writer w;
        w.property->virtualGuid = {7, 7, 7, 7}; // the storage decides first
        w.property->durability.storageSettings.enable = 1;
        w.property->durability.storageSettings.fileName = const_cast<char *>(path.c_str());
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1) << exists;
        const MIGRtpsGuid expected = exists ? stored : MIGRtpsGuid{7, 7, 7, 7};
        EXPECT_EQ(std::memcmp(&w.rw->virtualGuid, &expected, sizeof(expected)), 0) << exists;
    }
    std::filesystem::remove_all(dir);
}

TEST(PsServiceLocalEndpointRW, VirtualGuidOnCreationAndChange) {
    Writer w;
    const MIGRtpsGuid asked{9, 9, 9, 9};
    w.property->virtualGuid = asked;
    int reason = 0;
    ASSERT_EQ(w.copy(0, &reason), 1);
    EXPECT_EQ(w.rw->virtualGuid.hostId, 9u);

    // All zero on a change: accepted, the stored one stays.
    w.property->virtualGuid = {};
    EXPECT_EQ(w.copy(1, &reason), 1);
    EXPECT_EQ(w.rw->virtualGuid.objectId, 9u);

    w.property->virtualGuid = {9, 9, 9, 8};
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    reason = 0;
    EXPECT_EQ(w.copy(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    EXPECT_TRUE(log.contains("modify immutable property of pres psWriter")) << log.all("\n");
}

TEST(PsServiceLocalEndpointRW, WriterChangeKeepsTheFixedFields) {
    struct Case {
        const char *logged;
        std::function<void(PRESPsSrWriterProperty &)> change;
    };
    const std::vector<Case> refused = {
        {"immutable DurabilityQosPolicy", [](auto &p) { p.durability.kind += 1; }},
        {"pres psWriter", [](auto &p) { p.reliability.kind = 1; }},
        {"pres psWriter", [](auto &p) { p.history.depth += 1; }},
        {"pres psWriter", [](auto &p) { p.liveliness.leaseDuration.sec = 77; }},
        {"pres psWriter", [](auto &p) { p.batch.enable = !p.batch.enable; }},
        {"pres psWriter", [](auto &p) { p.commSettingsText[0] = 'x'; }},
        {"pres psWriter", [](auto &p) { p.transportEncapsulationCount = 1; }},
        {"pres psWriter",
         [](auto &p) {
             p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
             p.protocol.protocolImmutableWord += 1;
         }},
        {"dataRepresentationQosPolicy",
         [](auto &p) { p.dataRepresentation.length = p.dataRepresentation.length == 1 ? 2 : 1; }},
    };
    static PRESTransportEncapsulationProperty encapsulation{};
    for (const Case &c : refused) {
        Writer w;
        w.property->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1);
        c.change(*w.property);
        w.property->transportEncapsulations = &encapsulation;
        w.property->deadlinePeriod = {8, 0}; // a mutable change that must not land
        const auto before = std::make_unique<PRESPsServiceWriterRW>(*w.rw);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        reason = 0;
        EXPECT_EQ(w.copy(1, &reason), 0) << c.logged;
        EXPECT_EQ(std::memcmp(before.get(), w.rw.get(), sizeof(PRESPsServiceWriterRW)), 0)
            << c.logged;
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY) << c.logged;
        EXPECT_TRUE(log.contains(c.logged)) << log.all("\n");
    }

    // The mutable part changes, and the record keeps the previous change
    // marks beside the new ones.
    Writer w;
    w.property->changeDetectedWord = 4;
    w.property->changeDetectedPair = {40, 0};
    int reason = 0;
    ASSERT_EQ(w.copy(0, &reason), 1);
    w.property->deadlinePeriod = {5, 0};
    w.property->lifespan = {6, 0};
    w.property->changeDetectedWord = 5;
    w.property->changeDetectedPair = {50, 0};
    ASSERT_EQ(w.copy(1, &reason), 1);
    EXPECT_EQ(w.rw->deadlinePeriod.sec, 5);
    EXPECT_EQ(w.rw->lifespan.sec, 6);
    EXPECT_EQ(w.rw->changeDetectedWord, 5);
    EXPECT_EQ(w.rw->previousChangeDetectedWord, 4);
    EXPECT_EQ(w.rw->changeDetectedPair.value, 50);
    EXPECT_EQ(w.rw->previousChangeDetectedPair, 40);
}

TEST(PsServiceLocalEndpointRW, AnnouncementWriterKeepsItsKindAndPeriods) {
    Writer w;
    w.property->kindMask =
        PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2;
    w.property->protocol.protocolLowMark = 3;
    w.property->protocol.protocolPeriod = {30, 0};
    w.property->protocol.protocolShortPeriod = {1, 0};
    int reason = 0;
    ASSERT_EQ(w.copy(0, &reason), 1);
    EXPECT_EQ(w.rw->announcementKind, 3);
    EXPECT_EQ(w.rw->announcementFlags[0], 1);
    EXPECT_EQ(w.rw->announcementPeriods[0].sec, 30);
    EXPECT_EQ(w.rw->announcementDelays[1].sec, 1);
    w.property->protocol.protocolLowMark = 4;
    EXPECT_EQ(w.copy(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);

    // Bit 4 silences the periodic announcements.
    Writer silent;
    silent.property->kindMask =
        PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4;
    silent.property->protocol.protocolPeriod = {30, 0};
    ASSERT_EQ(silent.copy(0, &reason), 1);
    EXPECT_EQ(silent.rw->announcementPeriods[0].sec, 0);
}

TEST(PsServiceLocalEndpointRW, ReaderChangeKeepsTheFixedFields) {
    struct Case {
        const char *logged;
        std::function<void(PRESPsSrAnnouncementReaderProperty &)> change;
    };
    const std::vector<Case> refused = {
        {"immutable DurabilityQosPolicy", [](auto &p) { p.parent.durability.kind += 1; }},
        {"pres psReader", [](auto &p) { p.parent.multicastLocators.count += 1; }},
        {"pres psReader", [](auto &p) { p.parent.readerResourceLimits.words1To14[3] += 1; }},
        {"pres psReader", [](auto &p) { p.parent.typeConsistency.ignoreMemberNames ^= 1; }},
        {"pres psReader", [](auto &p) { p.parent.availability.enableRequiredGroups ^= 1; }},
        {"pres psReader",
         [](auto &p) {
             p.parent.virtualGuid = {1, 2, 3, 4};
         }},
        {"pres psReader",
         [](auto &p) {
             p.parent.kindMask |= PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
             p.announcementWord = 2;
         }},
        {"dataRepresentationQosPolicy",
         [](auto &p) {
             p.parent.dataRepresentation.length = p.parent.dataRepresentation.length == 1 ? 2 : 1;
         }},
    };
    for (const Case &c : refused) {
        Reader r;
        int reason = 0;
        ASSERT_EQ(r.copy(0, &reason), 1);
        c.change(*r.property);
        r.property->parent.deadlinePeriod = {8, 0};
        const auto before = std::make_unique<PRESPsServiceReaderRW>(*r.rw);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        reason = 0;
        EXPECT_EQ(r.copy(1, &reason), 0) << c.logged;
        EXPECT_EQ(std::memcmp(before.get(), r.rw.get(), sizeof(PRESPsServiceReaderRW)), 0)
            << c.logged;
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY) << c.logged;
        EXPECT_TRUE(log.contains(c.logged)) << log.all("\n");
    }
    Reader r;
    int reason = 0;
    ASSERT_EQ(r.copy(0, &reason), 1);
    r.property->parent.minimumSeparation = {2, 0};
    r.property->parent.readerDataLifecycle[1] = {8, 0};
    ASSERT_EQ(r.copy(1, &reason), 1);
    EXPECT_EQ(r.rw->minimumSeparation.sec, 2);
    EXPECT_EQ(r.rw->readerDataLifecycle[1].sec, 8);
}

TEST(PsServiceLocalEndpointRW, CompareIsBytewiseThenByName) {
    Writer a;
    int reason = 0;
    ASSERT_EQ(a.copy(0, &reason), 1);
    // A shallow twin: it shares a's buffers and is never finalized.
    auto b = std::make_unique<PRESPsServiceWriterRW>(*a.rw);
    EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0);
    b->deadlinePeriod.sec += 1;
    EXPECT_NE(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0);
    b->deadlinePeriod = a.rw->deadlinePeriod;
    // Names compare by their texts, not their buffers.
    char left[] = "pub";
    char right[] = "pub";
    char other[] = "puc";
    a.rw->publicationName.name = left;
    b->publicationName.name = right;
    EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0);
    b->publicationName.name = other;
    EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), -1);
    a.rw->publicationName.name = nullptr;
}

// What goes back into a property is accepted again as an unchanged property.
TEST(PsServiceLocalEndpointRW, CopyToPropertyRoundTrips) {
    Writer w;
    w.property->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    w.property->history.depth = 9;
    w.property->deadlinePeriod = {4, 0};
    w.property->protocol.protocolImmutableWord = 3;
    w.property->virtualGuid = {1, 2, 3, 4};
    int reason = 0;
    ASSERT_EQ(w.copy(0, &reason), 1);
    const PRESPsServiceWriterRO ro{0, 0, {}, 1, {}};
    auto back = std::make_unique<PRESPsSrWriterProperty>();
    PRESPsSrWriterProperty_initialize(back.get());
    ASSERT_EQ(
        PRESPsServiceWriterRW_copyToProperty(w.rw.get(), &ro, nullptr, back.get(), 1, nullptr), 1);
    EXPECT_EQ(back->history.depth, 9);
    EXPECT_EQ(back->deadlinePeriod.sec, 4);
    EXPECT_EQ(back->virtualGuid.objectId, 4u);
    // No group GUID of its own: the writer's.
    EXPECT_EQ(back->groupVirtualGuid.objectId, 4u);
    // Bit 30 is announced only when the participant asks for it.
    EXPECT_EQ(back->announcedSecurityAttributes & 0x40000000u, 0u);
    EXPECT_EQ(PRESPsServiceWriterRW_copyFromProperty(&reason, w.rw.get(), nullptr, back.get(),
                                                     nullptr, nullptr, 1, nullptr),
              1);

    Reader r;
    ASSERT_EQ(r.copy(0, &reason), 1);
    const PRESPsServiceReaderRO readerRo{0, 0, {}, 1, {}};
    auto readerBack = std::make_unique<PRESPsSrAnnouncementReaderProperty>();
    Reader::initialize(readerBack.get());
    ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(r.rw.get(), &readerRo, nullptr,
                                                   &readerBack->parent, 1, nullptr),
              1);
    EXPECT_EQ(PRESPsServiceReaderRW_copyFromProperty(&reason, r.rw.get(), &readerBack->parent,
                                                     nullptr, nullptr, 1),
              1);
}

TEST(PsServiceLocalEndpointRW, ReaderAvailabilityFlag) {
    const struct {
        MOXNtpTime data;
        MOXNtpTime endpoint;
        int32_t accessScope;
        int expected;
    } cases[] = {
        {{0, 0}, {0, 0}, 0, 0},  {{1, 0}, {0, 0}, 0, 1},
        {{0, 0}, {0, 5}, 0, 1},  {{-1, 0}, {0, 0}, 0, 0}, // unset
        {{-1, 1}, {0, 0}, 0, 1}, {{-1, 0}, {0, 0}, 2, 1}, // group access scope
    };
    for (const auto &c : cases) {
        auto rw = std::make_unique<PRESPsServiceReaderRW>();
        rw->availability.maxDataAvailabilityWaitingTime = c.data;
        rw->availability.maxEndpointAvailabilityWaitingTime = c.endpoint;
        rw->groupPresentation.presentation.accessScope = c.accessScope;
        auto p = std::make_unique<PRESPsSrReaderProperty>();
        PRESPsSrReaderProperty_initialize(p.get());
        ASSERT_EQ(
            PRESPsServiceReaderRW_copyToProperty(rw.get(), nullptr, nullptr, p.get(), 1, nullptr),
            1);
        EXPECT_EQ(p->availabilityFlag, c.expected) << c.data.sec << " " << c.accessScope;
    }
}

} // namespace

// The read-write areas of the local writer and reader records: creation from
// a property, changes that must keep what was fixed, compare and print.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mig/mig_rtps.h"
#include "pres/pres_common.h"
#include "pres/pres_log.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriterEnable.h"
#include "support/logCapture.h"

namespace {

// The four words all differ, so a GUID copied with its words swapped or one left out cannot
// compare equal to this one.
constexpr MIGRtpsGuid kOwnGuid{0x01010101, 0x02020202, 0x03030303, 0x00000102};

// A record area and a property, zero-filled and default-initialized, as the
// table and the layer above hand them.
template <typename RW, typename Property> struct LocalEndpointRWEndpoint {
    // make_unique with no arguments zero-fills a plain struct, padding included. The tests compare
    // whole records with memcmp, so two records match only if they start from the same bytes.
    std::unique_ptr<RW> rw = std::make_unique<RW>();
    std::unique_ptr<Property> property = std::make_unique<Property>();
    // The initializer is passed in because writer and reader properties have different ones. The
    // GUID must be in the record before the first copy: creation falls back on it when the
    // property asks for no virtual GUID.
    explicit LocalEndpointRWEndpoint(void (*initialize)(Property *)) {
        initialize(property.get());
        rw->localEndpoint.head.entity.guid = kOwnGuid;
    }
    // Finalizes the record's durability policy and nothing else, so names, user data and filters
    // hung on a record or property have to be static or local buffers. It also runs after a
    // refused creation, when the policy may still be all zero.
    ~LocalEndpointRWEndpoint() { PRESDurabilityQosPolicy_finalize(&rw->durability); }
};

struct Writer : LocalEndpointRWEndpoint<PRESPsServiceWriterRW, PRESPsSrWriterProperty> {
    Writer() : LocalEndpointRWEndpoint(PRESPsSrWriterProperty_initialize) {}
    // A set of 0 creates the record from the property and a set of 1 applies the property as a
    // change to a record already created. The result is 1 when accepted and 0 when refused, with
    // the cause in reason. Tests edit the property between two calls to play an application
    // changing its settings.
    int copy(int set, int *reason) {
        return PRESPsServiceWriterRW_copyFromProperty(reason, rw.get(), nullptr, property.get(),
                                                      nullptr, nullptr, set, nullptr);
    }
};

// Holds the larger announcement property even for ordinary readers. The copy functions get a
// pointer to its parent part only, yet a change of announcementWord, which lies outside that part,
// must be noticed. A reader with the announcement bit therefore needs this larger type behind the
// pointer.
struct Reader : LocalEndpointRWEndpoint<PRESPsServiceReaderRW, PRESPsSrAnnouncementReaderProperty> {
    Reader() : LocalEndpointRWEndpoint(initialize) {}
    // Static, so that it can serve as the function pointer the base constructor takes, and so that
    // tests can prepare a second property to copy back into. The parent's initializer does not
    // reach announcementWord, which is why it is set here.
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
    // The property argument is null and set is 0, so this is a creation with nothing asked for.
    ASSERT_EQ(PRESPsServiceWriterRW_copyFromProperty(&reason, rw.get(), nullptr, nullptr, nullptr,
                                                     nullptr, 0, nullptr),
              1);
    // The expected values are read from a freshly initialized property, so this test keeps
    // following the initializer if its defaults change.
    auto defaults = std::make_unique<PRESPsSrWriterProperty>();
    PRESPsSrWriterProperty_initialize(defaults.get());
    EXPECT_EQ(rw->reliability.kind, defaults->reliability.kind);
    EXPECT_EQ(rw->history.depth, defaults->history.depth);
    EXPECT_EQ(rw->flowControllerWord, -1);
    EXPECT_EQ(rw->maxQueuedSamples, defaults->resourceLimits.sampleCount.maximal);
    // No GUID asked for: the endpoint's own.
    EXPECT_EQ(std::memcmp(&rw->virtualGuid, &kOwnGuid, sizeof(kOwnGuid)), 0);

    // Byte for byte the record a default-initialized property gives.
    Writer fromDefaults;
    ASSERT_EQ(fromDefaults.copy(0, &reason), 1);
    // Comparing every byte is possible because both records began zero-filled with the same GUID.
    // It also demands that neither creation leaves a newly allocated address in the record, since
    // two such addresses would differ.
    EXPECT_EQ(std::memcmp(rw.get(), fromDefaults.rw.get(), sizeof(PRESPsServiceWriterRW)), 0);
    // This record is held without the fixture, so its durability policy is finalized by hand;
    // fromDefaults finalizes its own when it goes out of scope.
    PRESDurabilityQosPolicy_finalize(&rw->durability);

    auto reader = std::make_unique<PRESPsServiceReaderRW>();
    reader->localEndpoint.head.entity.guid = kOwnGuid;
    ASSERT_EQ(
        PRESPsServiceReaderRW_copyFromProperty(&reason, reader.get(), nullptr, nullptr, nullptr, 0),
        1);
    auto readerDefaults = std::make_unique<PRESPsServiceReaderRW>();
    readerDefaults->localEndpoint.head.entity.guid = kOwnGuid;
    auto p = std::make_unique<PRESPsSrReaderProperty>();
    PRESPsSrReaderProperty_initialize(p.get());
    // The reader side of the same check: one record is created from a null property, this one from
    // an initialized property, and the two must agree in every byte.
    ASSERT_EQ(PRESPsServiceReaderRW_copyFromProperty(&reason, readerDefaults.get(), p.get(),
                                                     nullptr, nullptr, 0),
              1);
    EXPECT_EQ(std::memcmp(reader.get(), readerDefaults.get(), sizeof(PRESPsServiceReaderRW)), 0);
    PRESDurabilityQosPolicy_finalize(&reader->durability);
    PRESDurabilityQosPolicy_finalize(&readerDefaults->durability);
}

TEST(PsServiceLocalEndpointRW, LivelinessAssertionPeriod) {
    // The period is the lease divided by the assertion count: 9 seconds over 3 gives 3 seconds.
    // One second over 3 is 0x55555555 in units of 1/2^32 second, and clearing the low 16 bits
    // leaves 0x55550000. A lease with both members all ones is not divided but comes back whole.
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
        // The fraction is all ones just for the undivided lease; the other rows use whole seconds,
        // so any fraction in their result comes from the division.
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
        // The capture has to exist before the call whose messages are checked, so in these tests
        // it is declared ahead of the copy.
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(w.copy(0, &reason), 0) << assertions;
        // A value that is wrong in itself gives the general error. The immutable-policy code is
        // kept for changes to something fixed at creation, so a caller can tell the two apart.
        EXPECT_EQ(reason, PRES_RETURN_ERROR) << assertions;
        EXPECT_TRUE(log.contains("assertionsPerLeaseDuration")) << log.all("\n");
    }
}

// A writer whose enabled persistent storage names an existing database gets
// the GUID its writer table names; without the file, its own.
TEST(PsServiceLocalEndpointRW, VirtualGuidFromPersistentStorage) {
    // A writable array, because mkdtemp replaces the X characters in place. The fresh directory
    // keeps runs at the same time from sharing a database.
    char pattern[] = "/tmp/pres-psrw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/writer.db";
    const MIGRtpsGuid stored{0x01000000, 2, 3, 0x100C2};
    // Zero-filled, so the text is terminated as long as the conversion writes at most 28
    // characters.
    char table[29] = {};
    MIGRtpsGuid_toBase32(&stored, table);
    // The table name is WS followed by the GUID in base 32. No row is inserted, so the GUID the
    // writer takes can come only from that name; the single column merely completes the statement.
    const std::string sql = std::string("CREATE TABLE WS") + table + "(x);";
    // Needs the sqlite3 command-line tool on the path. The single quotes keep the shell from
    // splitting the file path or the statement, whose parentheses and semicolon it would otherwise
    // interpret.
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' '" + sql + "'").c_str()), 0);
    // The order matters: the pass with the database runs first, and the second pass deletes the
    // file before it creates its writer. Reversed, the file would have to be made again.
    for (const bool exists : {true, false}) {
        if (!exists) {
            std::filesystem::remove(path);
        }
        Writer w;
        w.property->virtualGuid = {7, 7, 7, 7}; // the storage decides first
        w.property->durability.storageSettings.enable = 1;
        // The member is a plain char pointer, hence the cast. The string behind it must outlive
        // the writer, which it does, as path is declared outside the loop.
        w.property->durability.storageSettings.fileName = const_cast<char *>(path.c_str());
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1) << exists;
        // Without the file the writer falls back on the GUID its property asked for, {7, 7, 7, 7},
        // and not on kOwnGuid. Together with the null property test this gives the full order:
        // storage first, then the property, then the endpoint's own GUID.
        const MIGRtpsGuid expected = exists ? stored : MIGRtpsGuid{7, 7, 7, 7};
        EXPECT_EQ(std::memcmp(&w.rw->virtualGuid, &expected, sizeof(expected)), 0) << exists;
    }
    std::filesystem::remove_all(dir);
}

TEST(PsServiceLocalEndpointRW, VirtualGuidOnCreationAndChange) {
    Writer w;
    // Differs from kOwnGuid in every word, so a record that took the endpoint's GUID instead would
    // show at once.
    const MIGRtpsGuid asked{9, 9, 9, 9};
    w.property->virtualGuid = asked;
    int reason = 0;
    ASSERT_EQ(w.copy(0, &reason), 1);
    EXPECT_EQ(w.rw->virtualGuid.hostId, 9u);

    // All zero on a change: accepted, the stored one stays.
    w.property->virtualGuid = {};
    // All zero means that no GUID is asked for, on a change as on creation. A caller can thus
    // change other settings without first learning which GUID the writer was given.
    EXPECT_EQ(w.copy(1, &reason), 1);
    EXPECT_EQ(w.rw->virtualGuid.objectId, 9u);

    // Only the last word differs from the stored {9, 9, 9, 9}, so the refusal shows that the
    // comparison reaches the end of the GUID.
    w.property->virtualGuid = {9, 9, 9, 8};
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    // Cleared so that the code checked below can come only from the refused call and not from an
    // earlier one.
    reason = 0;
    EXPECT_EQ(w.copy(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    EXPECT_TRUE(log.contains("modify immutable property of pres psWriter")) << log.all("\n");
}

// One row per field fixed at creation: changing it alone (with a mutable
// change beside it) is refused and leaves the record byte for byte as it was.
template <typename Property> struct FixedRow {
    using Change = std::function<void(Property &)>;
    // The change comes before the optional base so that most rows can leave the base out. A null
    // base makes an empty std::function, which is false in the loop's test and is therefore not
    // called.
    FixedRow(const char *f, const char *l, Change c, Change b = nullptr)
        : field(f), logged(l), change(std::move(c)), base(std::move(b)) {}
    const char *field;
    // Text the log must contain after the refusal. It tells which check refused the change, so a
    // row cannot pass because some unrelated check happened to fail.
    const char *logged;
    // Applied to the property after the record has been created from it and before the same
    // property is offered again as a change.
    Change change;
    Change base; // the property before creation, when set
};

// Most fixed fields share one message per endpoint kind. Durability and data representation are
// reported with messages of their own, so their rows name different texts.
constexpr const char *kWriterLog = "modify immutable property of pres psWriter";
constexpr const char *kReaderLog = "modify immutable property of pres psReader";
constexpr const char *kDurabilityLog = "immutable DurabilityQosPolicy";
constexpr const char *kRepresentationLog =
    "modify immutable property of dataRepresentationQosPolicy";

TEST(PsServiceLocalEndpointRW, WriterChangeKeepsTheFixedFields) {
    using P = PRESPsSrWriterProperty;
    // Static locals can be used in the rows' lambdas without being captured, and they keep their
    // addresses for the whole test.
    static PRESTransportEncapsulationProperty encapsulations[2]{};
    // Only the address is used. Cast to a flow controller pointer, it differs from the one given
    // at creation, though no flow controller stands behind it.
    static int flowController = 0;
    static char name[] = "other";
    // For an announcement writer protocolLowMark becomes the announcement kind, which is fixed.
    // The base creates the writer with 3, and its row then asks for 4.
    const auto announcement = [](P &p) {
        p.kindMask =
            PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2;
        p.protocol.protocolLowMark = 3;
    };
    // One entry is used of an array of two, so the row that raises the count to 2 still describes
    // memory that exists.
    const auto oneEncapsulation = [](P &p) {
        p.transportEncapsulationCount = 1;
        p.transportEncapsulationMax = 2;
        p.transportEncapsulations = encapsulations;
    };
    // Most rows add 1 or flip a flag instead of assigning a value, so the result differs from the
    // default whatever that default is. Where a value is assigned, it must differ from what the
    // record was created with, or the change would be accepted and the row would fail.
    const std::vector<FixedRow<P>> rows = {
        {"durability", kDurabilityLog, [](P &p) { p.durability.kind += 1; }},
        {"commSettingsWord", kWriterLog, [](P &p) { p.commSettingsWord += 1; }},
        {"commSettingsText", kWriterLog, [](P &p) { p.commSettingsText[0] = 'x'; }},
        {"typeSupport", kWriterLog, [](P &p) { p.typeSupport.cdrPaddingKind += 1; }},
        {"typeSupportWord", kWriterLog, [](P &p) { p.typeSupportWord += 1; }},
        {"reliability", kWriterLog, [](P &p) { p.reliability.kind = 1; }},
        {"liveliness", kWriterLog,
         [](P &p) {
             p.liveliness.leaseDuration = {77, 0};
         }},
        {"destinationOrder", kWriterLog, [](P &p) { p.destinationOrder.kind = 1; }},
        {"durabilityService", kWriterLog, [](P &p) { p.durabilityService.history.depth += 1; }},
        {"ownershipKind", kWriterLog, [](P &p) { p.ownershipKind = 1; }},
        {"history", kWriterLog, [](P &p) { p.history.depth += 1; }},
        {"resourceLimits", kWriterLog, [](P &p) { p.resourceLimits.maxSamplesPerInstance += 1; }},
        {"writerResourceLimits", kWriterLog, [](P &p) { p.writerResourceLimits.words[3] += 1; }},
        {"writerResourceLimitsTail", kWriterLog, [](P &p) { p.writerResourceLimitsTail[1] += 1; }},
        {"batch", kWriterLog, [](P &p) { p.batch.enable = !p.batch.enable; }},
        {"topicQueryDispatch", kWriterLog,
         [](P &p) { p.topicQueryDispatch.enable = !p.topicQueryDispatch.enable; }},
        {"immutableWord2", kWriterLog, [](P &p) { p.immutableWord2 += 1; }},
        {"immutableWord3", kWriterLog, [](P &p) { p.immutableWord3 += 1; }},
        {"immutableWord5", kWriterLog, [](P &p) { p.immutableWord5 += 1; }},
        {"ownMatch", kWriterLog, [](P &p) { p.ownMatch = !p.ownMatch; }},
        {"immutableWords6", kWriterLog, [](P &p) { p.immutableWords6[2] += 1; }},
        {"groupGuidMode", kWriterLog, [](P &p) { p.groupGuidMode = 1; }},
        {"virtualGuid", kWriterLog,
         [](P &p) {
             // The writer was created without asking for a GUID, so its record holds kOwnGuid. A
             // GUID first asked for later is refused just like a changed one.
             p.virtualGuid = {1, 2, 3, 4};
         }},
        {"publicationName", kWriterLog, [](P &p) { p.publicationName.name = name; }},
        {"flowController", kWriterLog,
         [](P &p) { p.flowController = reinterpret_cast<PRESFlowController *>(&flowController); }},
        {"announcementKind", kWriterLog, [](P &p) { p.protocol.protocolLowMark = 4; },
         announcement},
        {"transportEncapsulationCount", kWriterLog, [](P &p) { p.transportEncapsulationCount = 2; },
         oneEncapsulation},
        {"transportEncapsulations", kWriterLog,
         [](P &) { encapsulations[0].encapsulationCount += 1; }, oneEncapsulation},
        {"protocolImmutableWord", kWriterLog, [](P &p) { p.protocol.protocolImmutableWord += 1; }},
        {"dataRepresentation", kRepresentationLog,
         [](P &p) { p.dataRepresentation.length = p.dataRepresentation.length == 1 ? 2 : 1; }},
    };
    for (const FixedRow<P> &row : rows) {
        // The array is shared by all rows and one row alters its first entry, so it is reset for
        // each writer. That row alters the entry in place, leaving the property's pointer and
        // count as they were: it is refused only if the record kept the contents at creation and
        // not merely the address.
        encapsulations[0] = {};
        Writer w;
        // Created reliable for two rows: the reliability row needs a kind to move away from, and
        // protocolImmutableWord is refused for a reliable writer but passed over for a best-effort
        // one. It is set before the base so that a base could still override it.
        w.property->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        if (row.base) {
            row.base(*w.property);
        }
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1) << row.field;
        row.change(*w.property);
        w.property->deadlinePeriod = {8, 0}; // a mutable change that must not land
        // A second mutable change. An accepted one would also move the old value to
        // previousChangeDetectedWord, so neither member may move here.
        w.property->changeDetectedWord = 9;
        // Taken after creation and before the refused call. The copy is shallow and shares the
        // writer's durability policy, so it must not be finalized; the writer does that for both.
        const auto before = std::make_unique<PRESPsServiceWriterRW>(*w.rw);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        reason = 0;
        EXPECT_EQ(w.copy(1, &reason), 0) << row.field;
        // A refusal must be all or nothing. If the mutable fields were stored before the last
        // fixed field had been checked, deadlinePeriod would already be 8 seconds here and the
        // compare would fail.
        EXPECT_EQ(std::memcmp(before.get(), w.rw.get(), sizeof(PRESPsServiceWriterRW)), 0)
            << row.field;
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY) << row.field;
        EXPECT_TRUE(log.contains(row.logged)) << row.field << ": " << log.all("\n");
    }
}

// One row per field a change may carry: it is stored; the words that are
// fixed only for some writers, or taken only at creation, are not refused.
template <typename RW, typename Property> struct MutableRow {
    using Change = std::function<void(Property &)>;
    using Stored = std::function<bool(const RW &)>;
    // As in FixedRow the base comes last and may be left out. The first callback edits the
    // property, and the second looks at the record once the change has been accepted.
    MutableRow(const char *f, Change c, Stored s, Change b = nullptr)
        : field(f), change(std::move(c)), stored(std::move(s)), base(std::move(b)) {}
    const char *field;
    Change change;
    // States what the record must hold after the accepted change. In some rows that is the old
    // value, because the change is accepted without being stored.
    Stored stored;
    Change base; // the property before creation, when set
};

TEST(PsServiceLocalEndpointRW, WriterChangeStoresTheMutableFields) {
    using P = PRESPsSrWriterProperty;
    using RW = PRESPsServiceWriterRW;
    static unsigned char octets[] = {1, 2, 3};
    // A reliable writer stores protocol changes. For a best-effort writer, the row further down
    // changes protocolImmutableWord to 5 and expects the change to be accepted while the record
    // keeps 0.
    const auto reliable = [](P &p) {
        p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    };
    // Several rows expect the old value: passThroughPair stays -1, passThroughWord stays 0 and an
    // all-zero GUID leaves the stored one. The endpointSecurity row gives a mask of 0x80000001 and
    // finds 0x01 in securityAttributes[0], so the top bit does not appear there.
    const std::vector<MutableRow<RW, P>> rows = {
        {"deadlinePeriod",
         [](P &p) {
             p.deadlinePeriod = {5, 0};
         },
         [](const RW &rw) { return rw.deadlinePeriod.sec == 5; }},
        {"latencyBudget",
         [](P &p) {
             p.latencyBudget = {0, 7};
         },
         [](const RW &rw) { return rw.latencyBudget.frac == 7; }},
        {"lifespan",
         [](P &p) {
             p.lifespan = {6, 0};
         },
         [](const RW &rw) { return rw.lifespan.sec == 6; }},
        {"autodisposeUnregisteredInstances", [](P &p) { p.autodisposeUnregisteredInstances = 1; },
         [](const RW &rw) { return rw.autodisposeUnregisteredInstances == 1; }},
        {"autopurgeInstanceOnUnregisterDelay",
         [](P &p) {
             p.autopurgeInstanceOnUnregisterDelay = {3, 0};
         },
         [](const RW &rw) { return rw.autopurgeInstanceOnUnregisterDelay.sec == 3; }},
        {"autopurgeInstanceOnDisposeDelay",
         [](P &p) {
             p.autopurgeInstanceOnDisposeDelay = {4, 0};
         },
         [](const RW &rw) { return rw.autopurgeInstanceOnDisposeDelay.sec == 4; }},
        {"availability",
         [](P &p) {
             p.availability.maxDataAvailabilityWaitingTime = {2, 0};
         },
         [](const RW &rw) { return rw.availability.maxDataAvailabilityWaitingTime.sec == 2; }},
        {"endpointSecurity", [](P &p) { p.endpointSecurity.bitmask = 0x80000001u; },
         [](const RW &rw) { return rw.localEndpoint.securityAttributes[0] == 0x01; }},
        {"userData",
         [](P &p) {
             // Three octets fit the buffer of 8 that the loop gives the record. Checking the last
             // one shows that the data arrived and not just the length.
             p.userData = {3, 3, octets};
         },
         [](const RW &rw) { return rw.userData.length == 3 && rw.userData.buffer[2] == 3; }},
        {"unicastLocators", [](P &p) { p.unicastLocators.policy.count = 1; },
         [](const RW &rw) { return rw.unicastLocators.policy.count == 1; }},
        {"protocol (reliable)", [](P &p) { p.protocol.protocolHighMark = 7; },
         [](const RW &rw) { return rw.protocol.protocolHighMark == 7; }, reliable},
        {"protocolImmutableWord (best effort)", [](P &p) { p.protocol.protocolImmutableWord = 5; },
         [](const RW &rw) { return rw.protocol.protocolImmutableWord == 0; }},
        {"virtualGuid all zero", [](P &p) { p.virtualGuid = {}; },
         [](const RW &rw) { return rw.virtualGuid.hostId == 9; },
         [](P &p) {
             p.virtualGuid = {9, 9, 9, 9};
         }},
        {"passThroughPair", [](P &p) { p.passThroughPair[0] = 11; },
         [](const RW &rw) { return rw.passThroughPair[0] == -1; }},
        {"passThroughWord", [](P &p) { p.passThroughWord = 11; },
         [](const RW &rw) { return rw.passThroughWord == 0; }},
        {"changeDetectedWord", [](P &p) { p.changeDetectedWord = 5; },
         [](const RW &rw) {
             // Each accepted change moves the current word to the previous one before storing the
             // new one. Created with 4 and changed to 5, the record ends with current 5 and
             // previous 4, so a reader of the record can see that something changed.
             return rw.changeDetectedWord == 5 && rw.previousChangeDetectedWord == 4;
         },
         [](P &p) { p.changeDetectedWord = 4; }},
        {"changeDetectedPair",
         [](P &p) {
             p.changeDetectedPair = {50, 0};
         },
         [](const RW &rw) {
             // The previous pair is kept as one plain number, the value member of the pair before
             // the change. Created with 40 and changed to 50, it reads 40.
             return rw.changeDetectedPair.value == 50 && rw.previousChangeDetectedPair == 40;
         },
         [](P &p) {
             p.changeDetectedPair = {40, 0};
         }},
    };
    for (const auto &row : rows) {
        Writer w;
        unsigned char userData[8] = {};
        // The record must have a buffer of its own before creation, as a zero-filled record has no
        // room for octets. The members are the maximum, the current length and the buffer, so this
        // one starts empty with space for 8. The array dies before the writer, which is fine since
        // the fixture's destructor looks only at durability.
        w.rw->userData = {sizeof userData, 0, userData};
        if (row.base) {
            row.base(*w.property);
        }
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1) << row.field;
        row.change(*w.property);
        // Acceptance is asserted for every row, including those whose value is not taken: such a
        // change is ignored, not reported.
        ASSERT_EQ(w.copy(1, &reason), 1) << row.field;
        EXPECT_TRUE(row.stored(*w.rw)) << row.field;
    }
}

TEST(PsServiceLocalEndpointRW, AnnouncementWriterKeepsItsKindAndPeriods) {
    Writer w;
    w.property->kindMask =
        PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2;
    // The protocol members are read differently for an announcement writer: the low mark gives the
    // announcement kind, protocolPeriod the first announcement period and protocolShortPeriod the
    // second announcement delay. The expectations below follow the values 3, 30 and 1 through that
    // mapping.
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
    // The reason still holds the value from the accepted creation; the next check depends on the
    // refusal writing its own code there.
    EXPECT_EQ(w.copy(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);

    // Bit 4 silences the periodic announcements.
    Writer silent;
    silent.property->kindMask =
        PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4;
    // A period is given on purpose. With none in the property, the zero expected below would prove
    // nothing; with 30 seconds asked for, it shows that the period was dropped.
    silent.property->protocol.protocolPeriod = {30, 0};
    ASSERT_EQ(silent.copy(0, &reason), 1);
    EXPECT_EQ(silent.rw->announcementPeriods[0].sec, 0);
}

TEST(PsServiceLocalEndpointRW, ReaderChangeKeepsTheFixedFields) {
    using P = PRESPsSrAnnouncementReaderProperty;
    static char name[] = "other";
    // Each change goes through parent except announcementWord, which belongs to the outer
    // property; its base sets the announcement bit before creation. The multicast locators are
    // fixed for a reader, while its unicast locators may change, as the table of mutable fields
    // shows.
    const std::vector<FixedRow<P>> rows = {
        {"durability", kDurabilityLog, [](P &p) { p.parent.durability.kind += 1; }},
        {"commSettingsWord", kReaderLog, [](P &p) { p.parent.commSettingsWord += 1; }},
        {"commSettingsText", kReaderLog, [](P &p) { p.parent.commSettingsText[0] = 'x'; }},
        {"typeSupport", kReaderLog, [](P &p) { p.parent.typeSupport.cdrPaddingKind += 1; }},
        {"typeSupportWord", kReaderLog, [](P &p) { p.parent.typeSupportWord += 1; }},
        {"reliability", kReaderLog, [](P &p) { p.parent.reliability.kind = 2; }},
        {"liveliness", kReaderLog,
         [](P &p) {
             p.parent.liveliness.leaseDuration = {77, 0};
         }},
        {"destinationOrder", kReaderLog, [](P &p) { p.parent.destinationOrder.kind = 1; }},
        {"ownershipKind", kReaderLog, [](P &p) { p.parent.ownershipKind = 1; }},
        {"history", kReaderLog, [](P &p) { p.parent.history.depth += 1; }},
        {"resourceLimits", kReaderLog,
         [](P &p) { p.parent.resourceLimits.maxSamplesPerInstance += 1; }},
        {"readerResourceLimits", kReaderLog,
         [](P &p) { p.parent.readerResourceLimits.words1To14[3] += 1; }},
        {"typeConsistency", kReaderLog,
         [](P &p) { p.parent.typeConsistency.ignoreMemberNames ^= 1; }},
        {"multicastLocators", kReaderLog, [](P &p) { p.parent.multicastLocators.count += 1; }},
        {"availability", kReaderLog, [](P &p) { p.parent.availability.enableRequiredGroups ^= 1; }},
        {"immutableWord1", kReaderLog, [](P &p) { p.parent.immutableWord1 += 1; }},
        {"immutableWord3", kReaderLog, [](P &p) { p.parent.immutableWord3 += 1; }},
        {"immutableWord4", kReaderLog, [](P &p) { p.parent.immutableWord4 += 1; }},
        {"immutableWord5", kReaderLog, [](P &p) { p.parent.immutableWord5 += 1; }},
        {"ownMatch", kReaderLog, [](P &p) { p.parent.ownMatch = !p.parent.ownMatch; }},
        {"immutableWords7", kReaderLog, [](P &p) { p.parent.immutableWords7[1] += 1; }},
        {"virtualGuid", kReaderLog,
         [](P &p) {
             p.parent.virtualGuid = {1, 2, 3, 4};
         }},
        {"subscriptionName", kReaderLog, [](P &p) { p.parent.subscriptionName.name = name; }},
        {"announcementWord", kReaderLog, [](P &p) { p.announcementWord = 2; },
         [](P &p) { p.parent.kindMask |= PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT; }},
        {"dataRepresentation", kRepresentationLog,
         [](P &p) {
             // Picks a length that is sure to differ from the one used at creation: 1 becomes 2,
             // and anything else becomes 1.
             p.parent.dataRepresentation.length = p.parent.dataRepresentation.length == 1 ? 2 : 1;
         }},
    };
    for (const FixedRow<P> &row : rows) {
        Reader r;
        if (row.base) {
            row.base(*r.property);
        }
        int reason = 0;
        ASSERT_EQ(r.copy(0, &reason), 1) << row.field;
        row.change(*r.property);
        // The mutable change beside the fixed one. The record must not show these 8 seconds after
        // the refusal.
        r.property->parent.deadlinePeriod = {8, 0};
        // A shallow snapshot as in the writer test: it shares the reader's durability policy and
        // is left unfinalized.
        const auto before = std::make_unique<PRESPsServiceReaderRW>(*r.rw);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        reason = 0;
        EXPECT_EQ(r.copy(1, &reason), 0) << row.field;
        EXPECT_EQ(std::memcmp(before.get(), r.rw.get(), sizeof(PRESPsServiceReaderRW)), 0)
            << row.field;
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY) << row.field;
        EXPECT_TRUE(log.contains(row.logged)) << row.field << ": " << log.all("\n");
    }
}

TEST(PsServiceLocalEndpointRW, ReaderChangeStoresTheMutableFields) {
    using P = PRESPsSrAnnouncementReaderProperty;
    using RW = PRESPsServiceReaderRW;
    static unsigned char octets[] = {4, 5};
    // Every row here expects the new value except the all-zero GUID, which is accepted but keeps
    // the {9, 9, 9, 9} the reader was created with. The protocol row needs its base, since that
    // makes the reader reliable before creation.
    const std::vector<MutableRow<RW, P>> rows = {
        {"unicastLocators", [](P &p) { p.parent.unicastLocators.policy.count = 1; },
         [](const RW &rw) { return rw.unicastLocators.policy.count == 1; }},
        {"minimumSeparation",
         [](P &p) {
             p.parent.minimumSeparation = {2, 0};
         },
         [](const RW &rw) { return rw.minimumSeparation.sec == 2; }},
        {"deadlinePeriod",
         [](P &p) {
             p.parent.deadlinePeriod = {5, 0};
         },
         [](const RW &rw) { return rw.deadlinePeriod.sec == 5; }},
        {"latencyBudget",
         [](P &p) {
             p.parent.latencyBudget = {0, 7};
         },
         [](const RW &rw) { return rw.latencyBudget.frac == 7; }},
        {"readerDataLifecycle",
         [](P &p) {
             // The second entry is used, so storing just the first one would not pass.
             p.parent.readerDataLifecycle[1] = {8, 0};
         },
         [](const RW &rw) { return rw.readerDataLifecycle[1].sec == 8; }},
        {"endpointSecurity", [](P &p) { p.parent.endpointSecurity.bitmask = 0x80000010u; },
         [](const RW &rw) { return rw.localEndpoint.securityAttributes[0] == 0x10; }},
        {"userData",
         [](P &p) {
             p.parent.userData = {2, 2, octets};
         },
         [](const RW &rw) { return rw.userData.length == 2 && rw.userData.buffer[1] == 5; }},
        {"protocol (reliable)", [](P &p) { p.parent.protocol.readerWindow = 9; },
         [](const RW &rw) { return rw.protocol.readerWindow == 9; },
         [](P &p) { p.parent.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE; }},
        {"virtualGuid all zero", [](P &p) { p.parent.virtualGuid = {}; },
         [](const RW &rw) { return rw.virtualGuid.hostId == 9; },
         [](P &p) {
             p.parent.virtualGuid = {9, 9, 9, 9};
         }},
    };
    for (const auto &row : rows) {
        Reader r;
        unsigned char userData[8] = {};
        // Gives the record room for 8 octets before creation; the userData row then sends two.
        r.rw->userData = {sizeof userData, 0, userData};
        if (row.base) {
            row.base(*r.property);
        }
        int reason = 0;
        ASSERT_EQ(r.copy(0, &reason), 1) << row.field;
        row.change(*r.property);
        ASSERT_EQ(r.copy(1, &reason), 1) << row.field;
        EXPECT_TRUE(row.stored(*r.rw)) << row.field;
    }
}

TEST(PsServiceLocalEndpointRW, CompareIsBytewiseThenByName) {
    Writer a;
    int reason = 0;
    ASSERT_EQ(a.copy(0, &reason), 1);
    // A shallow twin: it shares a's buffers and is never finalized.
    auto b = std::make_unique<PRESPsServiceWriterRW>(*a.rw);
    EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0);
    b->deadlinePeriod.sec += 1;
    // Only inequality is checked. The sign of a bytewise comparison depends on which byte differs
    // first and so on the machine's byte order.
    EXPECT_NE(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0);
    // Puts the twin back in step, so that from here on the names are the one difference left
    // between the records.
    b->deadlinePeriod = a.rw->deadlinePeriod;
    // Names compare by their texts, not their buffers.
    char left[] = "pub";
    char right[] = "pub";
    char other[] = "puc";
    a.rw->publicationName.name = left;
    b->publicationName.name = right;
    // The two arrays have different addresses but the same text. Equality shows that the name
    // pointers are kept out of the bytewise part.
    EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0);
    b->publicationName.name = other;
    // Here the sign is defined, because the texts are ordered: "pub" comes before "puc".
    EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), -1);
    // Detaches the local array, which is destroyed before the writer that points to it.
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
    // The fourth member is the kind mask, as the larger round-trip test below shows by passing
    // kindMask there. The other members stay zero or empty.
    const PRESPsServiceWriterRO ro{0, 0, {}, 1, {}, {}};
    auto back = std::make_unique<PRESPsSrWriterProperty>();
    // The property is initialized before it is filled, so whatever the copy leaves alone holds its
    // default and not zero.
    PRESPsSrWriterProperty_initialize(back.get());
    // The argument of 1 asks for a full copy, in which the property borrows the record's buffers.
    // No buffers have to be prepared for it, and it must not be used after the writer is gone.
    ASSERT_EQ(
        PRESPsServiceWriterRW_copyToProperty(w.rw.get(), &ro, nullptr, back.get(), 1, nullptr), 1);
    EXPECT_EQ(back->history.depth, 9);
    EXPECT_EQ(back->deadlinePeriod.sec, 4);
    EXPECT_EQ(back->virtualGuid.objectId, 4u);
    // No group GUID of its own: the writer's.
    EXPECT_EQ(back->groupVirtualGuid.objectId, 4u);
    // Bit 30 is announced only when the participant asks for it.
    EXPECT_EQ(back->announcedSecurityAttributes & 0x40000000u, 0u);
    // The same record takes the property back as a change. Every fixed field is compared on the
    // way, so one that copyToProperty left out or altered would be refused here, provided its
    // value is not the default.
    EXPECT_EQ(PRESPsServiceWriterRW_copyFromProperty(&reason, w.rw.get(), nullptr, back.get(),
                                                     nullptr, nullptr, 1, nullptr),
              1);

    // Topic-query support is announced (one answer session) exactly when
    // the writer serves topic queries, and its publication carries it.
    for (const int32_t serves : {0, 1}) {
        SCOPED_TRACE(serves);
        Writer q;
        q.property->topicQueryDispatch.enable = serves;
        ASSERT_EQ(q.copy(0, &reason), 1);
        // The final property wraps the ordinary one. The record is copied into the inner part, and
        // the publication parameter is then drawn from the whole, so this follows the path from
        // record to announcement.
        auto f = std::make_unique<PRESPsWriterFinalProperty>();
        PRESPsSrWriterProperty_initialize(&f->property);
        ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(q.rw.get(), &ro, nullptr, &f->property, 1,
                                                       nullptr),
                  1);
        // Both the enable flag and the setting follow the writer's switch: 0 gives 0 and 0, 1
        // gives 1 and 1.
        EXPECT_EQ(f->property.topicQueryPublication.enable, serves);
        EXPECT_EQ(f->property.topicQueryPublication.topicQueryPublicationSetting, serves);
        PRESPsPublicationParameter announced;
        PRESPsWriterFinalProperty_getPublicationParameter(f.get(), &announced);
        EXPECT_EQ(announced.topicQueryPublicationProperty.enable, serves);
        EXPECT_EQ(announced.topicQueryPublicationProperty.topicQueryPublicationSetting, serves);
    }

    Reader r;
    ASSERT_EQ(r.copy(0, &reason), 1);
    const PRESPsServiceReaderRO readerRo{0, 0, {}, 1, {}, {}};
    auto readerBack = std::make_unique<PRESPsSrAnnouncementReaderProperty>();
    Reader::initialize(readerBack.get());
    ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(r.rw.get(), &readerRo, nullptr,
                                                   &readerBack->parent, 1, nullptr),
              1);
    // The reader side of the same rule: a property taken from the record and offered unchanged is
    // accepted as a change.
    EXPECT_EQ(PRESPsServiceReaderRW_copyFromProperty(&reason, r.rw.get(), &readerBack->parent,
                                                     nullptr, nullptr, 1),
              1);
}

// The publication and subscription a local endpoint announces carry the
// settings its record holds: the writer's ownership strength (announced
// after an exclusive ownership), its expects-ack flag, its queued-sample
// limit as the send queue size and its persistence; the reader's sample
// limit as its receive queue size.
TEST(PsServiceLocalEndpointRW, AnnouncementCarriesStrengthAndQueueSizes) {
    const PRESPsServiceWriterRO ro{0, 0, {}, 1, {}, {}};
    // The persistence is the change-detected pair: seconds, then the fraction
    // in the low word of the second member. A change re-announces it.
    const struct {
        int32_t strength;
        // The limit must reach the announcement unaltered, and -1 is included to show that it is
        // neither clamped nor turned into a large count.
        int32_t maxSamples;
        PRESPsServiceChangeDetectedPair persistence;
        // Offered after the first announcement. Two rows go to zero and one goes from zero to a
        // value, so both setting and clearing are covered where the pair is not zero throughout.
        PRESPsServiceChangeDetectedPair changedPersistence;
    } writers[] = {{0, 4, {0, 0}, {0, 0}},
                   {7, 25, {9, 0x80000000}, {0, 0}},
                   {0x7FFFFFFF, -1, {0, 0}, {3600, 1}}};
    for (const auto &c : writers) {
        SCOPED_TRACE(c.strength);
        Writer w;
        w.property->ownershipKind = 1;
        // The ownership strength travels through the record as changeDetectedWord. The largest
        // row, 0x7FFFFFFF, would be damaged by any narrowing on the way.
        w.property->changeDetectedWord = c.strength;
        w.property->changeDetectedPair = c.persistence;
        w.property->resourceLimits.sampleCount.maximal = c.maxSamples;
        int reason = 0;
        ASSERT_EQ(w.copy(0, &reason), 1);
        // The result is handed back through a pointer because ASSERT_EQ returns from the enclosing
        // function and so needs one returning void. The property is built anew at each call, so
        // the second announcement can take nothing from the first.
        const auto announce = [&](PRESPsPublicationParameter *announced) {
            auto f = std::make_unique<PRESPsWriterFinalProperty>();
            PRESPsSrWriterProperty_initialize(&f->property);
            ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(w.rw.get(), &ro, nullptr, &f->property,
                                                           1, nullptr),
                      1);
            PRESPsWriterFinalProperty_getPublicationParameter(f.get(), announced);
        };
        PRESPsPublicationParameter announced;
        announce(&announced);
        EXPECT_EQ(announced.ownershipQosPolicy.kind, 1);
        EXPECT_EQ(announced.strength, c.strength);
        EXPECT_EQ(announced.expectsAck, 1);
        EXPECT_EQ(announced.sendQueueSize, c.maxSamples);
        EXPECT_EQ(announced.persistence.sec, c.persistence.value);
        // For the row {9, 0x80000000} the announcement carries 9 seconds and a fraction of
        // 0x80000000, which is half of 2^32, so 9.5 seconds in all. The cast keeps the low 32 bits
        // of the second member.
        EXPECT_EQ(announced.persistence.frac, static_cast<uint32_t>(c.persistence.extra));

        w.property->changeDetectedPair = c.changedPersistence;
        // The pair is one of the mutable fields, so the writer accepts it after creation. The next
        // announcement is drawn from the record, not from the property, and so proves that the
        // change was stored.
        ASSERT_EQ(w.copy(1, &reason), 1);
        announce(&announced);
        EXPECT_EQ(announced.persistence.sec, c.changedPersistence.value);
        EXPECT_EQ(announced.persistence.frac, static_cast<uint32_t>(c.changedPersistence.extra));
    }

    const PRESPsServiceReaderRO readerRo{0, 0, {}, 1, {}, {}};
    for (const int32_t maxSamples : {1, 64, -1}) {
        SCOPED_TRACE(maxSamples);
        Reader r;
        r.property->parent.resourceLimits.sampleCount.maximal = maxSamples;
        int reason = 0;
        ASSERT_EQ(r.copy(0, &reason), 1);
        // This property nests two levels deep: the ordinary reader property that the record is
        // copied into is its parent's parent. The subscription is then drawn from the outermost
        // level.
        auto a = std::make_unique<PRESPsAnonReaderProperty>();
        PRESPsAnonReaderProperty_initialize(a.get());
        ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(r.rw.get(), &readerRo, nullptr,
                                                       &a->parent.parent, 1, nullptr),
                  1);
        PRESPsSubscriptionParameter announced;
        PRESPsAnonReaderProperty_getSubscriptionParameter(a.get(), &announced);
        EXPECT_EQ(announced.recvQueueSize, maxSamples);
    }
}

// The subscription a local reader announces carries its endpoint security
// info as the writer's publication does; a reader without security plugins
// keeps both masks 0, which discovery leaves off the wire.
TEST(PsServiceLocalEndpointRW, SubscriptionCarriesEndpointSecurityInfo) {
    const PRESPsServiceReaderRO readerRo{0, 0, {}, 1, {}, {}};
    const struct {
        uint32_t bitmask;
        uint32_t pluginBitmask;
    } cases[] = {{0, 0}, {0x8000001Cu, 0x80000002u}, {0x80000008u, 0xFFFFFFFFu}};
    // The two masks differ in both non-zero rows, so swapping them would be caught. All 32 bits
    // are compared, the top bit included, and the zero row shows that nothing is added when no
    // security is asked for.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bitmask);
        Reader r;
        r.property->parent.endpointSecurity.bitmask = c.bitmask;
        r.property->parent.endpointSecurity.pluginBitmask = c.pluginBitmask;
        int reason = 0;
        ASSERT_EQ(r.copy(0, &reason), 1);
        auto a = std::make_unique<PRESPsAnonReaderProperty>();
        PRESPsAnonReaderProperty_initialize(a.get());
        ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(r.rw.get(), &readerRo, nullptr,
                                                       &a->parent.parent, 1, nullptr),
                  1);
        PRESPsSubscriptionParameter announced;
        PRESPsAnonReaderProperty_getSubscriptionParameter(a.get(), &announced);
        EXPECT_EQ(announced.securityProtectionInfo.bitmask, c.bitmask);
        EXPECT_EQ(announced.securityProtectionInfo.pluginBitmask, c.pluginBitmask);
    }
}

// A record given back as a property and created again from it is the same
// record, whether the property borrowed the record's buffers (full) or got
// copies in its own. The second record starts with the first one's buffer
// space, as the same table record would; its name has a buffer of its own
// (names compare by text).
TEST(PsServiceLocalEndpointRW, CopyToPropertyAndBackGivesAnEqualRecord) {
    static unsigned char octets[] = {1, 2, 3};
    static PRESTransportEncapsulationProperty encapsulation{{}, 1, {7}};
    const struct {
        const char *kind;
        // Used twice for each writer: in the property, where creation reads it, and in the
        // read-only part handed to copyToProperty. The two must agree for the property to describe
        // the same kind of writer.
        uint16_t kindMask;
    } writers[] = {
        {"reliable writer", PRES_PS_SERVICE_KIND_MASK_MATCHING},
        {"announcement writer",
         PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2},
    };
    for (const auto &kind : writers) {
        // With 1 the property points into the record's buffers; with 0 it gets copies and must
        // bring buffers of its own.
        for (const int full : {1, 0}) {
            Writer a;
            unsigned char userData[8] = {};
            char nameA[256] = {};
            char nameB[256] = {};
            // All of the record's buffers are attached before creation, as copyFromProperty fills
            // the space it finds. Each is larger than what the property sends: three octets
            // against 8, one filter against two, and an expression of 6 bytes, terminator
            // included, against 64.
            a.rw->userData = {sizeof userData, 0, userData};
            a.rw->publicationName.name = nameA;
            // Locator filters: the record's storage and the property's filter.
            PRESLocatorFilter filters[2] = {};
            unsigned char space[64] = {};
            PRESLocatorFilterPolicyEntry entries[2] = {};
            a.rw->locatorFilterProperty.maximum = 2;
            a.rw->locatorFilterProperty.filters = filters;
            a.rw->locatorFilterProperty.expressionSpaceMaximum = sizeof space;
            a.rw->locatorFilterProperty.expressionSpace = space;
            a.rw->locatorFilterPolicy.maximum = 2;
            a.rw->locatorFilterPolicy.entries = entries;
            static unsigned char expression[] = "x > 1";
            static PRESLocatorFilter filter{
                {1, {}}, {sizeof expression, sizeof expression, expression}, 0};
            static PRESLocatorFilterPolicyEntry entry{{9}};
            PRESSequenceLocatorFilterPolicy policy{};
            policy.setting = 1;
            policy.maximum = policy.length = 1;
            policy.entries = &entry;
            PRESLocatorFilterQosProperty filterProperty{};
            filterProperty.maximum = filterProperty.length = 1;
            filterProperty.filters = &filter;
            std::strcpy(filterProperty.filterName, "lf");
            PRESPsSrWriterProperty &p = *a.property;
            // These assignments copy only the structs, so the property still points at the filter
            // and entry above. Both are static and outlive every writer in the loop.
            p.locatorFilterProperty = filterProperty;
            p.locatorFilterPolicy = policy;
            p.kindMask = kind.kindMask;
            p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
            // The values from here on are chosen to differ from the defaults where possible. A
            // field lost on the way back would otherwise be refilled with the same default, and
            // the final compare would not notice.
            p.history.depth = 9;
            p.deadlinePeriod = {4, 0};
            p.lifespan = {30, 0};
            p.protocol.protocolLowMark = 3;
            p.protocol.protocolShortPeriod = {0, 0x80000000u};
            p.protocol.protocolDelay3 = {2, 0};
            p.protocol.protocolImmutableWord = 3;
            p.virtualGuid = {1, 2, 3, 4};
            p.groupGuidMode = 1;
            p.passThroughWord = 5;
            p.userData = {3, 3, octets};
            p.endpointSecurity.bitmask = 0x80000001u;
            p.transportEncapsulationCount = 1;
            p.transportEncapsulations = &encapsulation;
            static char name[] = "writer";
            p.publicationName.name = name;
            // Saved after the buffers are attached but before creation fills in any setting. The
            // second record starts from it and so points at the same user data and filter space as
            // the first. It has to, since the final compare is bytewise and other addresses would
            // count as a difference.
            const auto initial = std::make_unique<PRESPsServiceWriterRW>(*a.rw);
            int reason = 0;
            ASSERT_EQ(a.copy(0, &reason), 1) << kind.kind;

            const PRESPsServiceWriterRO ro{0, 0, {}, kind.kindMask, {}, {}};
            auto back = std::make_unique<PRESPsSrWriterProperty>();
            PRESPsSrWriterProperty_initialize(back.get());
            unsigned char backOctets[8] = {};
            char backName[256] = {};
            PRESTransportEncapsulationProperty backEncapsulations[8] = {};
            back->transportEncapsulationMax = 8;
            // Provided in both modes, unlike the buffers below. The maximum of 8 leaves ample room
            // for the one encapsulation the writer has.
            back->transportEncapsulations = backEncapsulations;
            PRESLocatorFilter backFilters[2] = {};
            unsigned char backSpace[64] = {};
            PRESLocatorFilterPolicyEntry backEntries[2] = {};
            // Copies need somewhere to go, so each variable-length part gets a buffer and its
            // maximum. In full mode these stay unset, because the property takes over the record's
            // pointers.
            if (!full) {
                back->userData = {sizeof backOctets, 0, backOctets};
                back->publicationName.name = backName;
                back->locatorFilterProperty.maximum = 2;
                back->locatorFilterProperty.filters = backFilters;
                back->locatorFilterProperty.expressionSpaceMaximum = sizeof backSpace;
                back->locatorFilterProperty.expressionSpace = backSpace;
                back->locatorFilterPolicy.maximum = 2;
                back->locatorFilterPolicy.entries = backEntries;
            }
            ASSERT_EQ(PRESPsServiceWriterRW_copyToProperty(a.rw.get(), &ro, nullptr, back.get(),
                                                           full, nullptr),
                      1)
                << kind.kind << " full " << full;
            EXPECT_EQ(a.rw->locatorFilterProperty.length, 1u);
            EXPECT_EQ(back->locatorFilterProperty.length, 1u);
            EXPECT_EQ(back->locatorFilterPolicy.length, 1u);
            if (!full) { // copies, not the record's buffers
                // The pointer is still the caller's own, so the octets were copied into it and the
                // property does not depend on the record's buffer.
                EXPECT_EQ(back->userData.buffer, backOctets);
                EXPECT_STREQ(back->publicationName.name, "writer");
                EXPECT_EQ(back->locatorFilterProperty.filters, backFilters);
                EXPECT_EQ(back->locatorFilterPolicy.entries, backEntries);
            }

            auto b = std::make_unique<PRESPsServiceWriterRW>(*initial);
            b->publicationName.name = nameB;
            // A creation, not a change: set is 0, so the second record is built from the property
            // alone and nothing is checked against earlier values.
            ASSERT_EQ(PRESPsServiceWriterRW_copyFromProperty(&reason, b.get(), nullptr, back.get(),
                                                             nullptr, nullptr, 0, nullptr),
                      1)
                << kind.kind << " full " << full;
            // Equality here means that nothing was lost in either direction, from record to
            // property and from property to record.
            EXPECT_EQ(PRESPsServiceWriterRW_compare(a.rw.get(), b.get()), 0)
                << kind.kind << " full " << full;
            PRESDurabilityQosPolicy_finalize(&b->durability);
            // The durability policy follows the same ownership rule as the buffers. A copy belongs
            // to the property and is finalized here; a borrowed one belongs to the first record,
            // whose fixture finalizes it, and must not be released twice.
            if (!full) {
                PRESDurabilityQosPolicy_finalize(&back->durability);
            }
            // The name buffer is local to this pass and is destroyed before the writer, so the
            // pointer to it is dropped first.
            a.rw->publicationName.name = nullptr;
        }
    }

    const uint16_t readerKinds[] = {PRES_PS_SERVICE_KIND_MASK_MATCHING,
                                    PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT};
    for (const uint16_t kindMask : readerKinds) {
        for (const int full : {1, 0}) {
            Reader a;
            unsigned char userData[8] = {};
            char nameB[256] = {};
            char nameA[256] = {};
            a.rw->userData = {sizeof userData, 0, userData};
            a.rw->subscriptionName.name = nameA;
            PRESPsSrReaderProperty &p = a.property->parent;
            p.kindMask = kindMask;
            p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
            p.history.depth = 7;
            p.minimumSeparation = {1, 0};
            p.readerDataLifecycle[0] = {9, 0};
            p.protocol.readerWindow = 64;
            p.multicastLocators.count = 1;
            p.userData = {3, 3, octets};
            p.endpointSecurity.bitmask = 0x80000010u;
            // Set for both kinds of reader. It lies in the outer property, so for the announcement
            // kind it must make the round trip although the copy functions are given only the
            // parent.
            a.property->announcementWord = 6;
            static char name[] = "reader";
            p.subscriptionName.name = name;
            // As with the writers, this keeps the attached buffers and the GUID but none of the
            // settings, so that the second record can become equal to the first byte for byte.
            const auto initial = std::make_unique<PRESPsServiceReaderRW>(*a.rw);
            int reason = 0;
            ASSERT_EQ(a.copy(0, &reason), 1) << kindMask;

            const PRESPsServiceReaderRO ro{0, 0, {}, kindMask, {}, {}};
            // The property to fill must also be the announcement type: just its parent is passed
            // on, and the announcement reader has one more word to give back.
            auto back = std::make_unique<PRESPsSrAnnouncementReaderProperty>();
            Reader::initialize(back.get());
            unsigned char backOctets[8] = {};
            char backName[256] = {};
            if (!full) {
                back->parent.userData = {sizeof backOctets, 0, backOctets};
                back->parent.subscriptionName.name = backName;
            }
            ASSERT_EQ(PRESPsServiceReaderRW_copyToProperty(a.rw.get(), &ro, nullptr, &back->parent,
                                                           full, nullptr),
                      1)
                << kindMask << " full " << full;
            auto b = std::make_unique<PRESPsServiceReaderRW>(*initial);
            b->subscriptionName.name = nameB;
            ASSERT_EQ(PRESPsServiceReaderRW_copyFromProperty(&reason, b.get(), &back->parent,
                                                             nullptr, nullptr, 0),
                      1)
                << kindMask << " full " << full;
            // The names are in two different buffers, nameA and nameB, and match by text; the rest
            // of the two records has to match byte for byte.
            EXPECT_EQ(PRESPsServiceReaderRW_compare(a.rw.get(), b.get()), 0)
                << kindMask << " full " << full;
            PRESDurabilityQosPolicy_finalize(&b->durability);
            // Finalized only when the property holds its own copy. In full mode the policy is the
            // first record's, and the fixture finalizes it.
            if (!full) {
                PRESDurabilityQosPolicy_finalize(&back->parent.durability);
            }
            a.rw->subscriptionName.name = nullptr;
        }
    }
}

TEST(PsServiceLocalEndpointRW, ReaderAvailabilityFlag) {
    // The flag is 1 when either waiting time is set or the access scope is 2. A time of {-1, 0}
    // counts as unset just like {0, 0}, but {-1, 1} does not: the whole value is examined, not
    // only the sign of the seconds. With both times unset, scope 2 alone still gives 1.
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
        // The record is filled by hand and not created from a property, so each row controls
        // exactly the three inputs of the flag. Its durability policy stays zero, and nothing is
        // finalized at the end.
        auto rw = std::make_unique<PRESPsServiceReaderRW>();
        rw->availability.maxDataAvailabilityWaitingTime = c.data;
        rw->availability.maxEndpointAvailabilityWaitingTime = c.endpoint;
        rw->groupPresentation.presentation.accessScope = c.accessScope;
        auto p = std::make_unique<PRESPsSrReaderProperty>();
        PRESPsSrReaderProperty_initialize(p.get());
        // The read-only part is null here, which copyToProperty has to accept: the flag is worked
        // out from the read-write record alone.
        ASSERT_EQ(
            PRESPsServiceReaderRW_copyToProperty(rw.get(), nullptr, nullptr, p.get(), 1, nullptr),
            1);
        EXPECT_EQ(p->availabilityFlag, c.expected) << c.data.sec << " " << c.accessScope;
    }
}

} // namespace

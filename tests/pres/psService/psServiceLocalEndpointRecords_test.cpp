// The read-only areas of the local writer and reader records, and what the
// service asks of a writer's read-write area.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_psService.h"
#include "support/logCapture.h"
#include "xcdr/xcdr_typeObjectAssignability.h"

namespace {

// The version values checked below are all nonzero, so a record that kept the zero from its own
// `{}` initialisation, or that took one field for another, fails the comparisons with 0x0205,
// 0x0199, 7 and 3.
PRESParticipantParameter participantDescription() {
    PRESParticipantParameter p{};
    p.protocolVersion = 0x0205;
    p.vendorId = 0x0199;
    p.productVersion = {7, 1, 0, 3};
    return p;
}

// With no property to copy from, the version members can come from the participant alone. The kind
// mask then becomes 1, not 0, and the data tags end up empty.
TEST(PsServiceLocalEndpointRecords, NullPropertyGivesTheParticipantsVersionsAndDefaults) {
    const PRESParticipantParameter participant = participantDescription();
    PRESPsServiceWriterRO writer{};
    PRESPsServiceReaderRO reader{};
    ASSERT_EQ(PRESPsServiceWriterRO_copyFromProperty(&writer, nullptr, &participant, 0), 1);
    ASSERT_EQ(PRESPsServiceReaderRO_copyFromProperty(&reader, nullptr, &participant, 0), 1);
    // The writer area is read through the reader type so that one loop can check both. This holds
    // only while the two records keep the members read here at the same offsets; a member put
    // before them in just one record would make the loop read the wrong bytes.
    for (const auto *ro : {reinterpret_cast<const PRESPsServiceReaderRO *>(&writer),
                           static_cast<const PRESPsServiceReaderRO *>(&reader)}) {
        EXPECT_EQ(ro->protocolVersion, 0x0205);
        EXPECT_EQ(ro->vendorId, 0x0199);
        EXPECT_EQ(ro->productVersion.major, 7);
        EXPECT_EQ(ro->productVersion.revision, 3);
        EXPECT_EQ(ro->kindMask, 1);
        EXPECT_EQ(ro->dataTags.properties.length, 0u);
    }
}

// The record goes out to a property and from there into a second record, which must compare equal
// to the first. The kind mask is 3 here because a null property already gives 1, so the value is
// told apart from that default.
TEST(PsServiceLocalEndpointRecords, RoToPropertyAndBackIsEqual) {
    const PRESParticipantParameter participant = participantDescription();
    auto property = std::make_unique<PRESPsSrWriterProperty>();
    PRESPsSrWriterProperty_initialize(property.get());
    property->kindMask = 3;
    PRESPsServiceWriterRO ro{};
    ASSERT_EQ(PRESPsServiceWriterRO_copyFromProperty(&ro, property.get(), &participant, 1), 1);
    auto back = std::make_unique<PRESPsSrWriterProperty>();
    PRESPsSrWriterProperty_initialize(back.get());
    ASSERT_EQ(PRESPsServiceWriterRO_copyToProperty(&ro, back.get(), 1), 1);
    // The test sets no version in the property, yet the values that come back are the
    // participant's.
    EXPECT_EQ(back->protocolVersion, 0x0205);
    EXPECT_EQ(back->vendorId, 0x0199);
    PRESPsServiceWriterRO again{};
    ASSERT_EQ(PRESPsServiceWriterRO_copyFromProperty(&again, back.get(), &participant, 1), 1);
    EXPECT_EQ(PRESPsServiceWriterRO_compare(&ro, &again), 0);
}

// Each case makes one member of the right-hand record larger. The compare must give -1 one way and
// 1 the other, and log the member it decided on.
TEST(PsServiceLocalEndpointRecords, RoCompareNamesItsFirstDifference) {
    const PRESParticipantParameter participant = participantDescription();
    PRESPsServiceReaderRO base{};
    ASSERT_EQ(PRESPsServiceReaderRO_copyFromProperty(&base, nullptr, &participant, 0), 1);
    struct Case {
        const char *logged;
        std::function<void(PRESPsServiceReaderRO &)> raise;
    };
    // The large values check that the order is unsigned. Read as signed 16-bit numbers, 0x8000,
    // 0xFFFF and 0x8001 would be negative and sort below the base's 0x0205, 0x0199 and 1, which
    // would turn the expected -1 into 1.
    const std::vector<Case> cases = {
        {"protocol version", [](auto &ro) { ro.protocolVersion = 0x8000; }},
        {"vendor ID", [](auto &ro) { ro.vendorId = 0xFFFF; }}, // unsigned
        {"product version", [](auto &ro) { ro.productVersion.minor += 1; }},
        {"reader kind mask", [](auto &ro) { ro.kindMask = 0x8001; }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps an earlier case's change from deciding a later one.
        PRESPsServiceReaderRO right = base;
        c.raise(right);
        right.dataTags.properties.length = 1; // later members do not decide
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsServiceReaderRO_compare(&base, &right), -1) << c.logged;
        EXPECT_EQ(PRESPsServiceReaderRO_compare(&right, &base), 1) << c.logged;
        // Two messages are expected because the compare runs once in each direction and logs each
        // time.
        EXPECT_EQ(log.count(std::string("modify immutable property of ") + c.logged), 2)
            << log.all("\n");
    }
    // Both records are zero apart from the kind mask, so the compare finds nothing to stop at
    // before it. The writer's message has its own wording, hence the separate check.
    PRESPsServiceWriterRO a{};
    PRESPsServiceWriterRO b{};
    b.kindMask = 2;
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsServiceWriterRO_compare(&a, &b), -1);
    EXPECT_TRUE(log.contains("writer kind mask"));
}

// Builds an area with just the members that the questions below depend on; the rest stays zero.
// The mask is copied in as raw bytes, so its bits sit in the host's byte order.
PRESPsServiceWriterRW writerRw(int32_t reliabilityKind, int32_t durabilityKind, uint32_t mask,
                               int32_t filters) {
    PRESPsServiceWriterRW rw{};
    rw.reliability.kind = reliabilityKind;
    rw.durability.kind = durabilityKind;
    std::memcpy(rw.localEndpoint.securityAttributes, &mask, sizeof(mask));
    rw.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] =
        filters;
    return rw;
}

// For plugin class 2 a nonzero limit comes out as -1 and 0 stays 0. For class 1 a negative limit
// comes out as -1 and other values pass through: 7 gives -1 for class 2 but 7 for class 1.
TEST(PsServiceLocalEndpointRecords, EffectiveRemoteReaderFilters) {
    const struct {
        int32_t pluginClass;
        int32_t filters;
        int expected;
    } cases[] = {{2, 7, -1}, {2, 0, 0}, {2, -1, -1}, {1, -5, -1}, {1, 7, 7}, {1, 0, 0}};
    for (const auto &c : cases) {
        const PRESPsServiceWriterRW rw = writerRw(2, 0, 0, c.filters);
        EXPECT_EQ(PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(&rw, c.pluginClass),
                  c.expected)
            << c.pluginClass << " " << c.filters;
    }
}

// In these rows denying needs the valid bit, bit 0 and a durability other than 0. Payload
// protection needs the valid bit, reliability 2 and bit 4 or bit 5. The last row has bits 0, 4 and
// 5 set, so both answers are 1.
TEST(PsServiceLocalEndpointRecords, SecurityQuestionsNeedTheValidBit) {
    constexpr uint32_t V = PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID;
    const struct {
        int32_t reliability;
        int32_t durability;
        uint32_t mask;
        int deny;
        int payload;
    } cases[] = {
        {2, 1, V | 0x01, 1, 0}, // read protected, transient local
        {2, 0, V | 0x01, 0, 0}, // volatile
        {2, 1, 0x01, 0, 0},     // no valid bit
        {2, 0, V | 0x10, 0, 1}, // payload bit 4
        {2, 0, V | 0x20, 0, 1}, // payload bit 5
        {1, 0, V | 0x10, 0, 0}, // best effort
        {2, 0, 0x30, 0, 0},     // no valid bit
        {2, 3, V | 0x31, 1, 1},
    };
    for (const auto &c : cases) {
        const PRESPsServiceWriterRW rw = writerRw(c.reliability, c.durability, c.mask, 0);
        EXPECT_EQ(PRESPsServiceWriterRW_denyMutablePartitions(&rw), c.deny) << std::hex << c.mask;
        EXPECT_EQ(PRESPsServiceWriterRW_isReliableAndPayloadProtected(&rw), c.payload)
            << std::hex << c.mask;
    }
}

// An override of 0 leaves the choice to the reader, 1 forces false and 2 forces true. The two
// overrides work apart from each other: in the second row names are forced to 0 while bounds still
// follow the reader's 1.
TEST(PsServiceLocalEndpointRecords, TypeAssignabilityOptions) {
    const struct {
        int32_t memberNamesOverride;
        int32_t boundsOverride;
        unsigned char remoteNames;
        unsigned char remoteBounds;
        int names;
        int bounds;
    } cases[] = {
        {0, 0, 1, 0, 1, 0}, // no override: the reader's policy
        {1, 0, 1, 1, 0, 1}, // override false beats the reader
        {2, 2, 0, 0, 1, 1}, // override true beats the reader
        {0, 1, 0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        PRESPsServiceWriterRW rw{};
        rw.ignoreMemberNamesOverride = c.memberNamesOverride;
        rw.ignoreSequenceBoundsOverride = c.boundsOverride;
        PRESTypeConsistencyEnforcementQosPolicy remote{};
        // One remote value feeds two members, because the names override governs member and enum
        // names together, and the bounds override governs sequences and strings together.
        remote.ignoreMemberNames = remote.ignoreEnumLiteralNames = c.remoteNames;
        remote.ignoreSequenceBounds = remote.ignoreStringBounds = c.remoteBounds;
        // The record sets nothing for type widening, so the reader's 1 has to come through in
        // every row.
        remote.preventTypeWidening = 1;
        MOXCdrTypeObjectAssignabilityProperty options{};
        EXPECT_EQ(PRESPsServiceWriterRW_getTypeObjectAssignabilityProperty(&rw, &options, 0x0101,
                                                                           &remote),
                  0);
        EXPECT_EQ(options.ignore_member_names, c.names);
        EXPECT_EQ(options.ignore_enum_constant_names, c.names);
        EXPECT_EQ(options.ignore_sequence_bounds, c.bounds);
        EXPECT_EQ(options.ignore_string_bounds, c.bounds);
        EXPECT_EQ(options.prevent_type_widening, 1);
        EXPECT_EQ(options.zero_bound_is_unbounded, 0); // own vendor: left as given
    }
    // XCDR2 alone, and a foreign reader.
    PRESPsServiceWriterRW rw{};
    // The return value follows this list: 1 when it holds only id 2, and 0 once id 0 is offered
    // beside it. In the rows above the list is empty and the answer is 0 too.
    rw.dataRepresentation.length = 1;
    rw.dataRepresentation.ids[0] = 2;
    PRESTypeConsistencyEnforcementQosPolicy remote{};
    MOXCdrTypeObjectAssignabilityProperty options{};
    EXPECT_EQ(
        PRESPsServiceWriterRW_getTypeObjectAssignabilityProperty(&rw, &options, 0x0110, &remote),
        1);
    EXPECT_EQ(options.appendable_types_delimited, 1);
    EXPECT_EQ(options.zero_bound_is_unbounded, 1);
    rw.dataRepresentation.length = 2;
    rw.dataRepresentation.ids[1] = 0;
    EXPECT_EQ(
        PRESPsServiceWriterRW_getTypeObjectAssignabilityProperty(&rw, &options, 0x010A, &remote),
        0);
}

} // namespace

// Local writer and reader properties: every default, the checks' refusals
// and their reasons, and the order of the reader's resource limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pres/pres_common.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "reda/reda_fastBuffer.h"

namespace {

// One compared value. Both sides are widened to int64_t so that signed words and unsigned 32-bit
// fractions can share a row type: -1 and 0xFFFFFFFF stay different values here. The name is a
// string because many rows build theirs from an index.
struct PropertyRow {
    std::string field;
    int64_t actual;
    int64_t expected;
};

// An infinite duration has both halves at 0xFFFFFFFF. The seconds are compared as the positive
// number 4294967295, so infinite does not match a duration whose seconds are -1, such as the
// default of protocolShortPeriod.
constexpr int64_t kInfSec = 0xFFFFFFFFll;
constexpr int64_t kInfFrac = 0xFFFFFFFFll;

// A duration as two rows: seconds and fraction.
void time(std::vector<PropertyRow> &rows, const std::string &name, const MOXNtpTime &t, int64_t sec,
          int64_t frac) {
    rows.push_back({name + ".sec", t.sec, sec});
    rows.push_back({name + ".frac", static_cast<int64_t>(t.frac), frac});
}
// The expected list sets how many elements are read, so actual must hold at least that many, and
// an element beyond the list goes unchecked. When an array grows, its list has to grow with it.
void words(std::vector<PropertyRow> &rows, const std::string &name, const int32_t *actual,
           std::initializer_list<int32_t> expected) {
    int i = 0;
    for (const int32_t e : expected) {
        rows.push_back({name + "[" + std::to_string(i) + "]", actual[i], e});
        ++i;
    }
}
// The row is named by the expression's own text, so a failure prints exactly what was evaluated.
// The cast lets conditions such as a null comparison be written as rows that expect 1.
#define ROW(rows, expr, value) (rows).push_back({#expr, static_cast<int64_t>(expr), (value)})

// Defaults both properties share, with their own sample tolerance.
template <typename P> void commonRows(std::vector<PropertyRow> &r, const P &p) {
    ROW(r, p.commSettingsWord, 0);
    ROW(r, p.commSettingsText[0], 0);
    ROW(r, PRESEndpointSecurity_isDefault(&p.endpointSecurity), 1);
    ROW(r, p.unicastLocators.derived, 1);
    ROW(r, p.unicastLocators.policy.count, 0);
    // The count is 0, so the slots hold nothing in use, yet each one still has to carry kind -1.
    // Looking at the count alone would miss a slot left at zero or with old contents.
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
        r.push_back(
            {"unicast slot " + std::to_string(i), p.unicastLocators.policy.locators[i].kind, -1});
    }
    ROW(r, p.typePlugin == nullptr, 1);
    ROW(r, p.typeObject.typeObject == nullptr, 1);
    ROW(r, p.reliability.kind, 1);
    // Fractions are in units of 1/2^32 second. 0x19999999 is 429496729, and divided by 4294967296
    // that gives 0.1 s, rounded down: 100 ms.
    time(r, "reliability.maxBlockingTime", p.reliability.maxBlockingTime, 0, 0x19999999);
    ROW(r, p.reliability.acknowledgmentKind, 0);
    ROW(r, p.liveliness.kind, 0);
    time(r, "liveliness.leaseDuration", p.liveliness.leaseDuration, kInfSec, kInfFrac);
    ROW(r, p.liveliness.assertionsPerLeaseDuration, 3);
    ROW(r, p.durability.kind, 0);
    ROW(r, p.durability.directCommunication, 1);
    ROW(r, p.durability.durabilityReserved, 0);
    const PRESPersistentStorageSettings &s = p.durability.storageSettings;
    ROW(r, s.enable, 0);
    ROW(r, s.fileName == nullptr && s.traceFileName == nullptr, 1);
    // Gathers members of several structs into one array, so a failure names a position in this
    // list and not a member. For example "storage[4]" is writerInstanceCacheAllocation.initial,
    // expected -2, and "storage[7]" is writerSampleCacheAllocation.initial, expected 32. Keep this
    // order and the expected list in step.
    const int32_t storage[12] = {s.journalKind,
                                 s.synchronizationKind,
                                 s.vacuum,
                                 s.restore,
                                 s.writerInstanceCacheAllocation.initial,
                                 s.writerInstanceCacheAllocation.maximal,
                                 s.writerInstanceCacheAllocation.increment,
                                 s.writerSampleCacheAllocation.initial,
                                 s.writerSampleCacheAllocation.maximal,
                                 s.writerSampleCacheAllocation.increment,
                                 s.inMemoryState,
                                 s.storageReserved};
    words(r, "storage", storage, {4, 0, 1, 1, -2, -2, -1, 32, 32, -2, 1, 1});
    ROW(r, p.ownershipKind, 0);
    ROW(r, p.groupPresentation.presentation.accessScope, 0);
    ROW(r, p.groupPresentation.presentation.coherentAccess, 0);
    ROW(r, p.groupPresentation.presentation.orderedAccess, 0);
    ROW(r, p.groupPresentation.groupPresentationWord, 1);
    ROW(r, p.destinationOrder.kind, 0);
    time(r, "deadlinePeriod", p.deadlinePeriod, kInfSec, kInfFrac);
    time(r, "latencyBudget", p.latencyBudget, 0, 0);
    ROW(r, p.userData.length, 0);
    ROW(r, p.property.properties.length, 0);
    ROW(r, p.dataTags.properties.length, 0);
    const PRESDataRepresentationQosPolicy &d = p.dataRepresentation;
    // The ids are joined by OR in pairs: the result is 0 only if both are 0, so two list positions
    // cover four ids. The price is that a failure does not tell which id of the pair was set.
    const int32_t representation[7] = {d.maximum,
                                       d.length,
                                       d.ids[0] | d.ids[1],
                                       d.ids[2] | d.ids[3],
                                       static_cast<int32_t>(d.compressionIds),
                                       d.writerCompressionLevel,
                                       d.writerCompressionThreshold};
    words(r, "dataRepresentation", representation, {4, 0, 0, 0, 0, 10, 8192});
    ROW(r,
        p.virtualGuid.hostId | p.virtualGuid.appId | p.virtualGuid.instanceId |
            p.virtualGuid.objectId,
        0);
    ROW(r, p.protocolVersion, 0x0205);
    ROW(r, p.vendorId, 0);
    ROW(r,
        p.productVersion.major | p.productVersion.minor | p.productVersion.release |
            p.productVersion.revision,
        0);
    ROW(r, p.securityAttributes.bitmask | p.securityAttributes.pluginBitmask, 0);
    // Expected as a positive 64-bit number. The member must therefore widen without its top bit
    // being taken as a sign, or the row would hold -2147483648.
    ROW(r, p.announcedSecurityAttributes, 0x80000000ll);
    ROW(r, p.pluginSecurityAttributes.bitmask | p.pluginSecurityAttributes.pluginBitmask, 0);
    ROW(r, p.kindMask, 1);
    ROW(r, p.history.kind, 0);
    ROW(r, p.history.depth, 1);
    const PRESResourceLimitsQosPolicy &l = p.resourceLimits;
    // Sample and instance counts both default to 1 initial, 4 maximal, increment -1. The maximal
    // sample count of 4 is also what several check cases below build on, such as the heartbeats of
    // 5 that are refused as too many, so changing this default changes what those cases test.
    const int32_t limits[8] = {l.sampleCount.initial,   l.sampleCount.maximal,
                               l.sampleCount.increment, l.instanceCount.initial,
                               l.instanceCount.maximal, l.instanceCount.increment,
                               l.maxSamplesPerInstance, l.resourceLimitsReserved};
    words(r, "resourceLimits", limits, {1, 4, -1, 1, 4, -1, 4, 1});
    ROW(r, p.ownMatch, 1);
    ROW(r, p.typeSupport.pluginData == nullptr, 1);
    ROW(r, p.typeSupport.cdrPaddingKind, 2);
    ROW(r, p.typeSupportWord, 0);
    ROW(r, p.availability.enableRequiredGroups, 0);
    ROW(r, p.availability.requiredMatchedEndpointGroups.length, 0);
}

// Starts with the shared rows and adds the members whose default is the writer's own. The property
// is only read, so the caller decides what state is being checked.
std::vector<PropertyRow> writerRows(const PRESPsSrWriterProperty &p) {
    std::vector<PropertyRow> r;
    commonRows(r, p);
    ROW(r, p.unusedWord, 1);
    ROW(r, p.maxQueuedSamples, 1);
    ROW(r, p.announcedWord, 0);
    ROW(r, p.changeDetectedWord, 0);
    ROW(r, p.changeDetectedPair.value, 0);
    time(r, "durabilityService.serviceCleanupDelay", p.durabilityService.serviceCleanupDelay, 0, 0);
    ROW(r, p.durabilityService.history.kind, 0);
    ROW(r, p.durabilityService.history.depth, 1);
    const PRESResourceLimitsQosPolicy &l = p.durabilityService.resourceLimits;
    // Same layout as the limits in commonRows but other defaults: here the counts start at 2 and
    // the maximal values are -1, so the two lists cannot be shared.
    const int32_t service[8] = {l.sampleCount.initial,   l.sampleCount.maximal,
                                l.sampleCount.increment, l.instanceCount.initial,
                                l.instanceCount.maximal, l.instanceCount.increment,
                                l.maxSamplesPerInstance, l.resourceLimitsReserved};
    words(r, "durabilityService.resourceLimits", service, {2, -1, -1, 2, -1, -1, -1, 1});
    // Kept out of commonRows because the two sides differ: 100 ms for the writer, 30 s for the
    // reader.
    time(r, "destinationOrder.sourceTimestampTolerance",
         p.destinationOrder.sourceTimestampTolerance, 0, 0x19999999);
    time(r, "lifespan", p.lifespan, kInfSec, kInfFrac);
    ROW(r, p.locatorFilterProperty.length, 0);
    ROW(r, p.groupVirtualGuid.objectId, 0);
    ROW(r, p.groupGuidMode, 0);
    ROW(r, p.immutableWord2, 0);
    ROW(r, p.publicationName.name == nullptr && p.publicationName.roleName == nullptr, 1);
    ROW(r, p.topicQueryPublication.enable, 0);
    ROW(r, p.topicQueryPublication.topicQueryPublicationSetting, 0);
    // Positions count from 0 and are the same ones the writer checks change further down: words 0
    // and 1, 15 and 16, and 18 and 19 are tested as pairs, word 3 defaults to 128, word 4 to -1,
    // and word 6, the limit on batches, to -1.
    words(r, "writerResourceLimits", p.writerResourceLimits.words,
          {1, 4, -1, 128, -1, 8, -1, -1, 0, 0, 0, 1, -1, -1, -1, 1, -1, -1, -2, -2});
    words(r, "writerResourceLimitsTail", p.writerResourceLimitsTail, {-2, 0});
    ROW(r, p.autodisposeUnregisteredInstances, 0);
    time(r, "autopurgeInstanceOnUnregisterDelay", p.autopurgeInstanceOnUnregisterDelay, kInfSec,
         kInfFrac);
    time(r, "autopurgeInstanceOnDisposeDelay", p.autopurgeInstanceOnDisposeDelay, kInfSec,
         kInfFrac);
    ROW(r, p.immutableWord3, 0);
    ROW(r, p.immutableWord5, -1);
    ROW(r, p.flowController == nullptr, 1);
    ROW(r, p.batch.enable, 0);
    ROW(r, p.batch.maxDataBytes, -1);
    ROW(r, p.batch.maxMetaDataBytes, -1);
    ROW(r, p.batch.maxSamples, 1024);
    time(r, "batch.maxFlushDelay", p.batch.maxFlushDelay, kInfSec, kInfFrac);
    time(r, "batch.sourceTimestampResolution", p.batch.sourceTimestampResolution, kInfSec,
         kInfFrac);
    ROW(r, p.batch.threadSafeWrite, 1);
    uint32_t policyWords[20];
    // The policy is compared as twenty raw 32-bit words, not member by member. If its size
    // changes, the build stops here; otherwise the copy would read past the policy or leave its
    // tail unchecked.
    static_assert(sizeof(policyWords) == sizeof(p.locatorFilterPolicy));
    // Copying the bytes out gives a view of the policy as words without reading it through a
    // pointer of another type, which the language does not allow.
    std::memcpy(policyWords, &p.locatorFilterPolicy, sizeof(policyWords));
    for (int i = 0; i < 20; ++i) {
        // The label counts from 1 while i counts from 0, so the one word expected to be 1, at i ==
        // 12, is reported as "word 13".
        r.push_back(
            {"locatorFilterPolicy word " + std::to_string(i + 1), policyWords[i], i == 12 ? 1 : 0});
    }
    words(r, "immutableWords6", p.immutableWords6, {0, 0, 0});
    ROW(r, p.transportEncapsulationMax, 0);
    ROW(r, p.transportEncapsulationCount, 0);
    ROW(r, p.transportEncapsulations == nullptr, 1);
    words(r, "passThroughPair", p.passThroughPair, {-1, -1});
    ROW(r, p.passThroughWord, 0);
    ROW(r, p.topicQueryDispatch.enable, 0);
    time(r, "topicQueryDispatch.publicationPeriod", p.topicQueryDispatch.publicationPeriod, 1, 0);
    ROW(r, p.topicQueryDispatch.samplesPerPeriod, -1);
    const PRESPsWriterProtocolProperty &b = p.protocol;
    ROW(r, b.protocolLowMark, 0);
    ROW(r, b.protocolHighMark, 1);
    time(r, "protocolPeriod", b.protocolPeriod, 1, 0);
    // Seconds of -1 with a full fraction mean that the period is unset, which is not the same as
    // infinite. The reliable check accepts this value, while the announcement check refuses an
    // unset period.
    time(r, "protocolShortPeriod", b.protocolShortPeriod, -1, kInfFrac);
    time(r, "protocolSecondPeriod", b.protocolSecondPeriod, 1, 0);
    time(r, "protocolDuration0", b.protocolDuration0, kInfSec, kInfFrac);
    ROW(r, b.protocolWord1, -1);
    ROW(r, b.protocolCount, 10);
    time(r, "protocolMinDelay", b.protocolMinDelay, 0, 0);
    time(r, "protocolMaxDelay", b.protocolMaxDelay, 0, 0);
    time(r, "protocolDelay3", b.protocolDelay3, 0, 0);
    ROW(r, b.heartbeatsPerMaxSamples, 1);
    ROW(r, b.protocolWord2, 9216);
    ROW(r, b.protocolWord3, 1);
    ROW(r, b.protocolWord4, 0);
    time(r, "protocolMinDelay2", b.protocolMinDelay2, 0, 0);
    time(r, "protocolMaxDelay2", b.protocolMaxDelay2, 0, 0);
    ROW(r, b.protocolPositiveWord, 1);
    // 4294967 / 2^32 is 1 ms, rounded down. In the same way the 429496 expected for
    // protocolDuration3 is 100 microseconds.
    time(r, "minSampleKeepDuration", b.minSampleKeepDuration, 0, 4294967);
    time(r, "maxSampleKeepDuration", b.maxSampleKeepDuration, 1, 0);
    time(r, "protocolDuration3", b.protocolDuration3, 0, 429496);
    words(r, "protocolWords", b.protocolWords, {1, 0, 150, 95, 3, 0, 0, 0});
    ROW(r, b.minSendWindow, -1);
    ROW(r, b.maxSendWindow, -1);
    time(r, "protocolDuration4", b.protocolDuration4, 1, 0);
    words(r, "protocolFactors", b.protocolFactors, {105, 50});
    ROW(r, b.multicastRepairThreshold, 2);
    ROW(r, b.sendMulticastPeriodicHeartbeats, 0);
    ROW(r, b.protocolImmutableWord, 1);
    ROW(r, b.disableRepairPiggybackHeartbeat, 0);
    return r;
}

// The reader's counterpart of writerRows: the shared rows first, then the defaults that belong to
// the reader.
std::vector<PropertyRow> readerRows(const PRESPsSrReaderProperty &p) {
    std::vector<PropertyRow> r;
    commonRows(r, p);
    ROW(r, p.multicastLocators.count, 0);
    for (int i = 0; i < PRES_PS_SERVICE_READER_MULTICAST_LOCATOR_SLOTS; ++i) {
        r.push_back(
            {"multicast slot " + std::to_string(i), p.multicastLocators.locators[i].kind, -1});
    }
    ROW(r, p.immutableWord1, 0);
    ROW(r, p.readerWord, 1);
    time(r, "minimumSeparation", p.minimumSeparation, 0, 0);
    time(r, "destinationOrder.sourceTimestampTolerance",
         p.destinationOrder.sourceTimestampTolerance, 30, 0);
    ROW(r, p.contentFilter.length, 0);
    ROW(r, p.contentFilter.filterExpression == nullptr, 1);
    ROW(r, p.immutableWord3, 0);
    ROW(r, p.immutableWord4, 0);
    ROW(r, p.availabilityFlag, 0);
    ROW(r, p.subscriptionName.name == nullptr && p.subscriptionName.roleName == nullptr, 1);
    const PRESTypeConsistencyEnforcementQosPolicy &t = p.typeConsistency;
    const int32_t consistency[6] = {t.kind,
                                    t.ignoreSequenceBounds,
                                    t.ignoreStringBounds,
                                    t.ignoreMemberNames,
                                    t.preventTypeWidening,
                                    t.forceTypeValidation | t.ignoreEnumLiteralNames};
    words(r, "typeConsistency", consistency, {1, 1, 1, 0, 0, 0});
    ROW(r, p.propertyChangeEpoch, 0);
    const PRESPsReaderResourceLimits &l = p.readerResourceLimits;
    // The labels give the word numbers counted from 1, but the index in brackets restarts at 0 in
    // each block. "readerResourceLimits 22..39[4]" is therefore word 26, expected 1, and [5] is
    // word 27, expected -1.
    words(r, "readerResourceLimits 1..14", l.words1To14,
          {-1, 1, -1, -1, 32, -1, -1, 1, -1, -1, 1, -1, -1, 1024});
    words(r, "readerResourceLimits 15..21", l.fragmentation.words, {1, 4, 1024, -1, 256, 512, 0});
    words(r, "readerResourceLimits 22..39", l.words22To39,
          {0, 1, -1, -1, 1, -1, -1, 4, 3, 256, 1, 1, 1, -1, -1, -2, -2, -2});
    ROW(r, l.instanceReplacement.aliveInstanceRemoval, 0);
    ROW(r, l.instanceReplacement.disposedInstanceRemoval, 1);
    ROW(r, l.instanceReplacement.noWritersInstanceRemoval, 1);
    // Seconds of -1 with a zero fraction: neither the infinite value used for the next duration
    // nor the unset value of the writer's short period, whose fraction is full.
    time(r, "readerResourceLimits 43..46", l.duration1, -1, 0);
    time(r, "readerResourceLimits 47..50", l.duration2, kInfSec, kInfFrac);
    time(r, "readerDataLifecycle[0]", p.readerDataLifecycle[0], kInfSec, kInfFrac);
    time(r, "readerDataLifecycle[1]", p.readerDataLifecycle[1], kInfSec, kInfFrac);
    time(r, "readerDataLifecycle[2]", p.readerDataLifecycle[2], kInfSec, kInfFrac);
    // The fourth delay breaks the pattern: it defaults to zero while the three before it are
    // infinite.
    time(r, "readerDataLifecycle[3]", p.readerDataLifecycle[3], 0, 0);
    ROW(r, p.immutableWord5, 0);
    words(r, "immutableWords7", p.immutableWords7, {0, 0, 0});
    time(r, "readerDuration0", p.readerDuration0, kInfSec, kInfFrac);
    const PRESPsReaderProtocolProperty &b = p.protocol;
    time(r, "readerMinDelay", b.readerMinDelay, 0, 0);
    time(r, "readerMaxDelay", b.readerMaxDelay, 0, 0);
    ROW(r, b.readerWindow, 256);
    time(r, "readerDuration1", b.readerDuration1, 5, 0);
    ROW(r, b.readerWord1, 1);
    // 0x0FFFFFFF is one unit less than 2^28, and 2^28 / 2^32 is 1/16, so this is just under 62.5
    // ms.
    time(r, "readerDuration2", b.readerDuration2, 0, 0x0FFFFFFF);
    ROW(r, b.receiveWindowSize, 256);
    time(r, "roundTripTime", b.roundTripTime, 0, 0);
    time(r, "readerDuration4", b.readerDuration4, 5, 0);
    time(r, "readerDuration5", b.readerDuration5, 0, 0);
    ROW(r, b.readerWord3, 1);
    return r;
}

// Uses EXPECT and not ASSERT, so one run reports each wrong field instead of stopping at the
// first.
void expectRows(const std::vector<PropertyRow> &rows) {
    for (const PropertyRow &row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.field;
    }
}

TEST(PsServiceProperty, InitializeGivesEveryDefaultOverWhateverWasThere) {
    // Filled with garbage first: fields without a default must come out zero.
    auto writer = std::make_unique<PRESPsSrWriterProperty>();
    auto reader = std::make_unique<PRESPsSrReaderProperty>();
    // A word left untouched would read 0x5A5A5A5A, which matches no expected value in the rows, so
    // a default that is skipped shows up even where the expected value is 0. The fill has to come
    // before the initialize calls.
    std::memset(writer.get(), 0x5A, sizeof(*writer));
    std::memset(reader.get(), 0x5A, sizeof(*reader));
    PRESPsSrWriterProperty_initialize(writer.get());
    PRESPsSrReaderProperty_initialize(reader.get());
    expectRows(writerRows(*writer));
    expectRows(readerRows(*reader));
}

// Fills the stack the next call will use.
__attribute__((noinline)) void dirtyStack(unsigned char pattern) {
    // volatile keeps the compiler from dropping writes to an array that is never read, and
    // noinline gives the array a stack frame of its own. That frame is released on return, so the
    // next call's locals and temporaries land on the pattern.
    volatile unsigned char junk[16384];
    for (volatile unsigned char &byte : junk) {
        byte = pattern;
    }
}

// Padding bytes included: what the initialize leaves does not depend on what
// its temporaries found on the stack (records filled from a property
// compare bytewise).
TEST(PsServiceProperty, InitializeSetsEveryByte) {
    auto writers = std::make_unique<PRESPsSrWriterProperty[]>(2);
    auto readers = std::make_unique<PRESPsSrReaderProperty[]>(2);
    // The two patterns are bitwise complements (01011010 and 10100101). A byte that keeps its old
    // contents, or takes them from the stack, then differs between the two runs in each of its
    // bits and cannot match by chance.
    const unsigned char patterns[2] = {0x5A, 0xA5};
    for (int i = 0; i < 2; ++i) {
        std::memset(&writers[i], patterns[i], sizeof(writers[i]));
        std::memset(&readers[i], patterns[i], sizeof(readers[i]));
        dirtyStack(patterns[i]);
        PRESPsSrWriterProperty_initialize(&writers[i]);
        // Done again because the writer's initialize has just used the same stretch of stack and
        // may have left other values there.
        dirtyStack(patterns[i]);
        PRESPsSrReaderProperty_initialize(&readers[i]);
    }
    // A bytewise comparison also sees the padding between members, which the rows of the test
    // above cannot reach.
    EXPECT_EQ(std::memcmp(&writers[0], &writers[1], sizeof(PRESPsSrWriterProperty)), 0);
    EXPECT_EQ(std::memcmp(&readers[0], &readers[1], sizeof(PRESPsSrReaderProperty)), 0);
}

// A case is a change applied to a freshly initialized writer property, plus the result that
// checkWriter should give for it. The change may be a lambda or a plain function such as reliable.
struct Check {
    const char *name;
    std::function<void(PRESPsSrWriterProperty &)> change;
    int expected; // 0 accepted, else the fail reason
};

// Folds the check's two outputs, the return value and the reason, into one number for the table: 0
// for accepted, otherwise the reason. The service may be null, which stands for having no pools.
int checkWriter(PRESPsService *service, const PRESPsSrWriterProperty &p) {
    int failReason = PRES_RETURN_OK;
    const int ok = PRESPsServiceWriterProperty_checkProperty(service, &failReason, &p);
    // The two outputs must agree: an accepted property leaves the reason at PRES_RETURN_OK and a
    // refused one sets another value. The reason starts at OK above so that a refusal which
    // forgets to set it fails here.
    EXPECT_EQ(ok == 1, failReason == PRES_RETURN_OK);
    return ok == 1 ? 0 : failReason;
}

void reliable(PRESPsSrWriterProperty &p) {
    p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
}
// Builds an announcement writer that passes the check if kinds names one kind. The mask is
// replaced, not added to. protocolLowMark becomes 1, equal to the default high mark; a reliable
// writer is refused for that, but here the member is read as the kind and must not be 0.
void announcement(PRESPsSrWriterProperty &p, uint16_t kinds) {
    p.kindMask =
        PRES_PS_SERVICE_KIND_MASK_MATCHING | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | kinds;
    p.protocol.protocolLowMark = 1;          // the announcement kind
    p.protocol.protocolShortPeriod = {0, 0}; // the default is unset
}

TEST(PsServiceProperty, WriterCheckRefusesEachBrokenFieldWithItsReason) {
    constexpr int E = PRES_RETURN_ERROR;
    constexpr int I = PRES_RETURN_INCONSISTENT_POLICY;
    const std::vector<Check> cases = {
        {"default", [](auto &) {}, 0},
        {"default reliable", reliable, 0},
        {"zero lease",
         [](auto &p) {
             p.liveliness.leaseDuration = {0, 0};
         },
         E},
        {"fractional lease",
         [](auto &p) {
             // Half a second: 0x80000000 / 2^32 is 0.5. The seconds are 0 as in the refused case
             // before it, so the check has to look at the fraction before calling a lease zero.
             p.liveliness.leaseDuration = {0, 0x80000000u};
         },
         0},
        {"1 assertion", [](auto &p) { p.liveliness.assertionsPerLeaseDuration = 1; }, E},
        {"100000001 assertions",
         [](auto &p) { p.liveliness.assertionsPerLeaseDuration = 100000001; }, E},
        {"1 s lease, 100000000 assertions",
         [](auto &p) {
             // One second divided by 100000000 assertions leaves 10 ns for each, which is refused
             // as inconsistent. The count itself is in range, since the same number passes with an
             // infinite lease, while 100000001 is refused outright.
             p.liveliness.leaseDuration = {1, 0};
             p.liveliness.assertionsPerLeaseDuration = 100000000;
         },
         I},
        {"infinite lease, 100000000 assertions",
         [](auto &p) { p.liveliness.assertionsPerLeaseDuration = 100000000; }, 0},
        {"depth 5, maxSamples 4",
         [](auto &p) {
             // A depth of 5 does not fit in 4 samples. The two cases after this one show when that
             // is accepted: a maximum of -1 means no limit, and history kind 1, keep all, does not
             // use the depth.
             p.history.depth = 5;
             p.resourceLimits.sampleCount.maximal = 4;
         },
         I},
        {"depth 5, maxSamples -1",
         [](auto &p) {
             p.history.depth = 5;
             p.resourceLimits.sampleCount.maximal = -1;
         },
         0},
        {"keep all, depth 5, maxSamples 4",
         [](auto &p) {
             p.history = {1, 5};
             p.resourceLimits.sampleCount.maximal = 4;
         },
         0},
        {"pair (-2,-2)",
         [](auto &p) { p.writerResourceLimits.words[0] = p.writerResourceLimits.words[1] = -2; },
         0},
        {"pair (0,5)",
         [](auto &p) {
             // An initial count of 0 is refused even though it is below the maximum of 5. The pair
             // (5,3) fails for the opposite cause, an initial count above the maximum, while
             // (-2,-2) is a legal pair.
             p.writerResourceLimits.words[15] = 0;
             p.writerResourceLimits.words[16] = 5;
         },
         E},
        {"pair (5,3)",
         [](auto &p) {
             p.writerResourceLimits.words[18] = 5;
             p.writerResourceLimits.words[19] = 3;
         },
         E},
        {"fourth limit word -1", [](auto &p) { p.writerResourceLimits.words[3] = -1; }, E},
        {"maxRemoteReaderFilters -2", [](auto &p) { p.writerResourceLimits.words[4] = -2; }, E},
        {"maxRemoteReaderFilters 0x7FFFFFFE",
         [](auto &p) { p.writerResourceLimits.words[4] = 0x7FFFFFFE; }, E},
        {"changeDetectedWord -1", [](auto &p) { p.changeDetectedWord = -1; }, E},
        {"changeDetectedPair -1", [](auto &p) { p.changeDetectedPair.value = -1; }, E},
        {"zero deadline",
         [](auto &p) {
             p.deadlinePeriod = {0, 0};
         },
         E},
        {"zero lifespan",
         [](auto &p) {
             p.lifespan = {0, 0};
         },
         E},
        {"negative blocking time",
         [](auto &p) {
             p.reliability.maxBlockingTime = {-1, 0};
         },
         E},
        {"user data without a pool", [](auto &p) { p.userData.length = 1; }, E},
        {"property without a pool", [](auto &p) { p.property.properties.length = 1; }, E},
        {"name without a pool", [](auto &p) { p.publicationName.name = const_cast<char *>("w"); },
         E},
        {"best effort asking for acknowledgments",
         [](auto &p) { p.reliability.acknowledgmentKind = 1; }, I},
        {"announcement kind 2",
         [](auto &p) { announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2); }, 0},
        {"announcement kinds 2 and 3",
         [](auto &p) {
             // Exactly one kind may be named. None at all is refused, and so is each combination
             // tried here, whether the two are neighbours (2 and 3, 4 and 5) or not (2 and 4);
             // kinds 2 and 5 pass alone.
             announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2 |
                                 PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_3);
         },
         I},
        {"announcement without a kind", [](auto &p) { announcement(p, 0); }, I},
        {"announcement kinds 4 and 5",
         [](auto &p) {
             announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4 |
                                 PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_5);
         },
         I},
        {"announcement kinds 2 and 4",
         [](auto &p) {
             announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2 |
                                 PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4);
         },
         I},
        {"announcement kind 5 only",
         [](auto &p) { announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_5); }, 0},
        {"announcement negative period",
         [](auto &p) {
             announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_3);
             p.protocol.protocolPeriod = {-1, 0};
         },
         E},
        {"announcement with the short period unset",
         [](auto &p) {
             announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_3);
             // Must follow announcement(), which has just set this period to zero to make the
             // property acceptable.
             p.protocol.protocolShortPeriod = MOX_NTP_TIME_INVALID;
         },
         E},
        {"announcement kind word 0",
         [](auto &p) {
             announcement(p, PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_3);
             p.protocol.protocolLowMark = 0;
         },
         E},
        {"reliable, low mark equal to high",
         [](auto &p) {
             reliable(p);
             // The high mark keeps its default of 1, so this makes the marks equal: the low mark
             // has to be strictly below.
             p.protocol.protocolLowMark = 1;
         },
         E},
        {"reliable, negative low mark",
         [](auto &p) {
             reliable(p);
             p.protocol.protocolLowMark = -1;
         },
         E},
        {"reliable, unlimited high mark, negative low mark",
         [](auto &p) {
             reliable(p);
             // With -1 the high mark is unlimited, and the low mark of -1 that was refused in the
             // case above is now accepted.
             p.protocol.protocolHighMark = -1;
             p.protocol.protocolLowMark = -1;
         },
         0},
        {"reliable, short period above period",
         [](auto &p) {
             reliable(p);
             p.protocol.protocolShortPeriod = {2, 0};
         },
         I},
        {"reliable, negative short period",
         [](auto &p) {
             reliable(p);
             // Any negative period but the unset one is an error. The default also has negative
             // seconds, yet "default reliable" passes, so the check must tell the two apart and
             // not test the sign alone.
             p.protocol.protocolShortPeriod = {-2, 0};
         },
         E},
        {"reliable, second period above period",
         [](auto &p) {
             reliable(p);
             // One unit of fraction, 1/2^32 s, above the default period of 1 s. A comparison of
             // whole seconds would miss it.
             p.protocol.protocolSecondPeriod = {1, 1};
         },
         I},
        {"reliable, count 0",
         [](auto &p) {
             reliable(p);
             p.protocol.protocolCount = 0;
         },
         E},
        {"reliable, min delay above max",
         [](auto &p) {
             reliable(p);
             p.protocol.protocolMinDelay = {0, 1};
         },
         I},
        {"reliable, heartbeats above maxSamples",
         [](auto &p) {
             reliable(p);
             p.protocol.heartbeatsPerMaxSamples = 5;
         },
         I},
        {"reliable batching, heartbeats above maxBatches",
         [](auto &p) {
             reliable(p);
             p.batch.enable = 1;
             // Three heartbeats fit the 4 samples but not the 2 batches, so a refusal here shows
             // that a batching writer is measured against its batch limit.
             p.writerResourceLimits.words[6] = 2;
             p.protocol.heartbeatsPerMaxSamples = 3;
         },
         I},
        {"reliable batching, heartbeats above maxSamples only",
         [](auto &p) {
             reliable(p);
             p.batch.enable = 1;
             // Five is more than the 4 samples, but the batch limit still has its default of -1,
             // no limit, so batching makes this acceptable. The next case adds two channels, and
             // with them the sample limit counts again.
             p.protocol.heartbeatsPerMaxSamples = 5;
         },
         0},
        {"reliable batching with channels, heartbeats above maxSamples",
         [](auto &p) {
             reliable(p);
             p.batch.enable = 1;
             p.locatorFilterPolicy.length = 2;
             p.protocol.heartbeatsPerMaxSamples = 5;
         },
         I},
        {"reliable, min delay 2 above max",
         [](auto &p) {
             reliable(p);
             p.protocol.protocolMinDelay2 = {1, 0};
         },
         I},
        {"reliable, positive word 0",
         [](auto &p) {
             reliable(p);
             p.protocol.protocolPositiveWord = 0;
         },
         E},
    };
    for (const Check &c : cases) {
        // A new property for each case, so that no change leaks into the next one.
        PRESPsSrWriterProperty p;
        PRESPsSrWriterProperty_initialize(&p);
        c.change(p);
        EXPECT_EQ(checkWriter(nullptr, p), c.expected) << c.name;
    }
}

// A service with only the writer's user-data, property and name pools.
TEST(PsServiceProperty, WriterCheckNeedsPoolsThatHoldTheVariableMembers) {
    auto service = std::make_unique<PRESPsService>();
    // Zeroed so that the pools not assigned below are null.
    std::memset(service.get(), 0, sizeof(*service));
    const REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // Elements of 8 bytes, the size the user data is measured against below. One pool is enough
    // for the three members, since the test needs the slots filled and not separate storage.
    REDAFastBufferPool *userData = REDAFastBufferPool_newWithParams(8, 1, nullptr, nullptr, nullptr,
                                                                    nullptr, &poolProperty, "u", 0);
    ASSERT_NE(userData, nullptr);
    service->pools[PRES_PS_SERVICE_POOL_WRITER_USER_DATA] = userData;
    service->pools[PRES_PS_SERVICE_POOL_WRITER_PROPERTY] = userData;
    service->pools[PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME] = userData;
    PRESPsSrWriterProperty p;
    PRESPsSrWriterProperty_initialize(&p);
    // Exactly the size of a pool element, so still accepted; the 9 set further down is the first
    // length that does not fit.
    p.userData.length = 8;
    p.property.properties.length = 1;
    p.publicationName.roleName = const_cast<char *>("role");
    EXPECT_EQ(checkWriter(service.get(), p), 0);
    p.userData.length = 9;
    EXPECT_EQ(checkWriter(service.get(), p), PRES_RETURN_ERROR);
    // Deleted through the local pointer, and once: the three slots of the service refer to this
    // same pool.
    REDAFastBufferPool_delete(userData);
}

// Like Check, but the change receives the announcement reader, which wraps the ordinary reader
// property as parent, so that a case can also set announcementWord. The name is a string because
// the pair cases compose theirs in a loop.
struct ReaderCheck {
    std::string name;
    std::function<void(PRESPsSrAnnouncementReaderProperty &)> change;
    int expected;
};

TEST(PsServiceProperty, ReaderCheckRefusesEachBrokenFieldWithItsReason) {
    constexpr int E = PRES_RETURN_ERROR;
    constexpr int I = PRES_RETURN_INCONSISTENT_POLICY;
    const auto rel = [](PRESPsSrReaderProperty &p) {
        p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    };
    // Adds the announcement bit and keeps the others, then sets the word to 1, because the check
    // refuses an announcement reader whose word is 0.
    const auto ann = [](PRESPsSrAnnouncementReaderProperty &p) {
        p.parent.kindMask |= PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
        p.announcementWord = 1;
    };
    // Both delays are valid by themselves and differ by a single unit of fraction, so what can be
    // refused is their order alone. It matters for reliable and announcement readers; a best
    // effort reader is accepted with it.
    const auto minAboveMax = [](PRESPsSrReaderProperty &p) {
        p.protocol.readerMinDelay = {0, 2};
        p.protocol.readerMaxDelay = {0, 1};
    };
    // Words counted from 1 as the limits are documented.
    const auto word = [](PRESPsSrReaderProperty &p, int n) -> int32_t & {
        PRESPsReaderResourceLimits &l = p.readerResourceLimits;
        // Maps a word number to its place: 2 gives words1To14[1] and 26 gives words22To39[4].
        // Words 15 to 21 live in the fragmentation block and must not be asked for, as 15 would
        // give index -7. A reference is returned so that cases can assign through it.
        return n <= 14 ? l.words1To14[n - 1] : l.words22To39[n - 22];
    };
    std::vector<ReaderCheck> cases = {
        {"default", [](auto &) {}, 0},
        {"default reliable", [&](auto &p) { rel(p.parent); }, 0},
        {"zero lease",
         [](auto &p) {
             p.parent.liveliness.leaseDuration = {0, 0};
         },
         E},
        {"negative separation",
         [](auto &p) {
             p.parent.minimumSeparation = {-1, 0};
         },
         E},
        {"zero deadline",
         [](auto &p) {
             p.parent.deadlinePeriod = {0, 0};
         },
         E},
        {"property without a pool", [](auto &p) { p.parent.property.properties.length = 1; }, E},
        {"best effort, min delay above max", [&](auto &p) { minAboveMax(p.parent); }, 0},
        {"reliable, min delay above max",
         [&](auto &p) {
             rel(p.parent);
             minAboveMax(p.parent);
         },
         I},
        {"announcement, min delay above max",
         [&](auto &p) {
             ann(p);
             minAboveMax(p.parent);
         },
         I},
        {"reliable, negative min delay",
         [&](auto &p) {
             rel(p.parent);
             p.parent.protocol.readerMinDelay = {-1, 0};
         },
         E},
        {"reliable, window 0",
         [&](auto &p) {
             rel(p.parent);
             p.parent.protocol.readerWindow = 0;
         },
         E},
        {"reliable, negative duration 1",
         [&](auto &p) {
             rel(p.parent);
             p.parent.protocol.readerDuration1 = {-1, 0};
         },
         E},
        {"reliable, negative duration 4",
         [&](auto &p) {
             rel(p.parent);
             p.parent.protocol.readerDuration4 = {-1, 0};
         },
         E},
        {"reliable, negative duration 5",
         [&](auto &p) {
             rel(p.parent);
             p.parent.protocol.readerDuration5 = {-1, 0};
         },
         E},
        {"announcement word 0",
         [&](auto &p) {
             ann(p);
             // Has to come after ann(), which sets the word to 1.
             p.announcementWord = 0;
         },
         E},
        {"announcement", [&](auto &p) { ann(p); }, 0},
    };
    // The first word of each initial and maximum pair; the second is the word after it. Each pair
    // adds three cases, 24 in total, so a pair the check forgot is named by its word number.
    for (const int first : {2, 5, 8, 26, 11, 23, 34, 37}) {
        const std::string at = " at word " + std::to_string(first);
        cases.push_back({"pair (-2,-2)" + at,
                         [&word, first](auto &p) {
                             // This runs in the loop below, after the one that built the case has
                             // ended, so first is captured by value. word may be captured by
                             // reference because it lives until the end of the test.
                             word(p.parent, first) = -2;
                             word(p.parent, first + 1) = -2;
                         },
                         0});
        cases.push_back({"pair (0,5)" + at,
                         [&word, first](auto &p) {
                             word(p.parent, first) = 0;
                             word(p.parent, first + 1) = 5;
                         },
                         E});
        cases.push_back({"pair (5,3)" + at,
                         [&word, first](auto &p) {
                             word(p.parent, first) = 5;
                             word(p.parent, first + 1) = 3;
                         },
                         E});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        PRESPsSrAnnouncementReaderProperty p;
        PRESPsSrReaderProperty_initialize(&p.parent);
        // The reader's initialize fills the parent alone, so the outer word has to be set here,
        // and before the change, since ann() may raise it.
        p.announcementWord = 0;
        cases[i].change(p);
        int failReason = PRES_RETURN_OK;
        // The check gets a pointer to the parent but also judges announcementWord, which lies
        // outside it. A property with the announcement bit set must therefore really be embedded
        // in the announcement struct, as it is for each case here.
        const int ok = PRESPsServiceReaderProperty_checkProperty(nullptr, &failReason, &p.parent);
        EXPECT_EQ(ok == 1 ? 0 : failReason, cases[i].expected) << cases[i].name << " #" << i;
    }
}

TEST(PsServiceProperty, ReaderLimitsCompareByTheirFirstDifferingMember) {
    PRESPsSrReaderProperty base;
    PRESPsSrReaderProperty_initialize(&base);
    const PRESPsReaderResourceLimits &left = base.readerResourceLimits;
    EXPECT_EQ(PRESPsReaderResourceLimits_compare(&left, &left), 0);
    struct Change {
        const char *name;
        std::function<void(PRESPsReaderResourceLimits &)> raise;
    };
    // Each change raises one member, so the changed side must compare greater. Two of them guard
    // the width and sign of the comparison: the fraction 0x80000000 would be negative if signed,
    // and 0x100000000 seconds, one more than the infinite 0xFFFFFFFF, would become 0 if cut to 32
    // bits.
    const std::vector<Change> changes = {
        {"word 1", [](auto &l) { l.words1To14[0] += 1; }},
        {"word 14", [](auto &l) { l.words1To14[13] += 1; }},
        {"fragmentation word 7", [](auto &l) { l.fragmentation.words[6] += 1; }},
        {"word 39", [](auto &l) { l.words22To39[17] += 1; }},
        {"instance replacement",
         [](auto &l) { l.instanceReplacement.noWritersInstanceRemoval += 5; }},
        {"duration seconds", [](auto &l) { l.duration1.sec += 1; }},
        {"duration fraction (unsigned)", [](auto &l) { l.duration1.frac = 0x80000000u; }},
        {"last duration", [](auto &l) { l.duration2.sec = 0x100000000ll; }},
    };
    for (const Change &c : changes) {
        PRESPsReaderResourceLimits right = left;
        c.raise(right);
        // Compared both ways round, so that a result with a fixed sign, or one that reports only
        // that the sides differ, fails.
        EXPECT_EQ(PRESPsReaderResourceLimits_compare(&left, &right), -1) << c.name;
        EXPECT_EQ(PRESPsReaderResourceLimits_compare(&right, &left), 1) << c.name;
    }
    // An earlier member decides over a later one.
    PRESPsReaderResourceLimits right = left;
    // The first word falls from -1 to -2 while the last duration rises. The two changes pull in
    // opposite directions, and the result of 1 shows that the first word decides.
    right.words1To14[0] -= 1;
    right.duration2.sec += 1;
    EXPECT_EQ(PRESPsReaderResourceLimits_compare(&left, &right), 1);
    PRESPsReaderFragmentationResourceLimits a = left.fragmentation;
    PRESPsReaderFragmentationResourceLimits b = a;
    // The word goes from 1 to -5, so a is the greater. Read as unsigned, -5 would be 4294967291
    // and the result would turn to -1.
    b.words[0] = -5; // signed
    EXPECT_EQ(PRESPsReaderFragmentationResourceLimits_compare(&a, &b), 1);
}

} // namespace

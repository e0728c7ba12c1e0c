// Local writer and reader properties: their defaults, their checks, and the
// compare of the reader's resource limits.
#include <cstring>

#include "PsServiceI.h"
#include "pres/pres_psServiceProperty.h"
#include "reda/reda_fastBuffer.h"

namespace pavo::pres::psService {

namespace {

// Prepares writer and reader properties and decides whether a filled one is acceptable. Each
// initializer clears its structure, applies the shared defaults and then its own, so a member that
// is not assigned stays zero. The checks run in stages and stop at the first failure, leaving a
// reason through failReason and returning 0; 1 means accepted. Protocol settings are looked at
// late, and for many best-effort endpoints not at all. The limit compares walk the words in a
// fixed order, and the first difference decides.
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
constexpr MOXNtpTime kUnset = MOX_NTP_TIME_INVALID;
// The fraction counts units of 2^-32 second: 0x19999999 is 429496729, a tenth of 4294967296
// rounded down.
constexpr MOXNtpTime kTenthSecond = {0, 0x19999999u};
constexpr MOXNtpTime kOneSecond = {1, 0};
// The property is cleared first and every default is stored member by
// member or copied from one of these constants: assigning a braced
// temporary may carry the temporary's padding bytes along, and records
// filled from the property compare bytewise.
constexpr MOXNtpTime kOneMillisecond = {0, 4294967u};
constexpr MOXNtpTime kTenthMillisecond = {0, 429496u};
constexpr MOXNtpTime kFiveSeconds = {5, 0};
constexpr MOXNtpTime kThirtySeconds = {30, 0};
// One unit short of 2^28, so just under a sixteenth of a second.
constexpr MOXNtpTime kReaderDuration2 = {0, 0x0FFFFFFFu};
constexpr MOXNtpTime kDuration1 = {-1, 0};
constexpr int32_t kAssertionsMin = 2;
constexpr int32_t kAssertionsMax = 100000000;
constexpr uint32_t kAssertionFractionMin = 0x10C5u;
constexpr int32_t kCountMax = 0x7FFFFFFD;

// Zero is not positive: {0, 0} fails while {0, 1} passes.
bool isPositive(const MOXNtpTime &t) {
    return t.sec > 0 || (t.sec == 0 && t.frac != 0);
}
// The sign sits in the seconds alone, because the fraction only adds to them: {-1, 0x80000000} is
// half a second below zero.
bool isNegative(const MOXNtpTime &t) {
    return t.sec < 0;
}
bool isUnset(const MOXNtpTime &t) {
    return t.sec == kUnset.sec && t.frac == kUnset.frac;
}
// Strict, so equal durations pass the ordering checks that use it.
bool longer(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compare(a, b) > 0;
}

void initializeLocators(PRESLocatorDerivableQosPolicy *unicast) {
    unicast->derived = 1;
    // Clearing leaves kind at 0, so every slot has to be marked with -1 explicitly.
    for (MOXNetioLocator &locator : unicast->policy.locators) {
        locator.kind = -1;
    }
}

// Relies on the caller having cleared the property, as members not named here are left as they
// are.
void initializeDurability(PRESDurabilityQosPolicy *durability) {
    durability->directCommunication = 1;
    PRESPersistentStorageSettings &s = durability->storageSettings;
    s.journalKind = 4;
    s.synchronizationKind = 0;
    s.vacuum = 1;
    s.restore = 1;
    s.writerInstanceCacheAllocation = {-2, -2, -1};
    s.writerSampleCacheAllocation = {32, 32, -2};
    s.inMemoryState = 1;
    s.storageReserved = 1;
}

void initializeDurabilityService(PRESDurabilityServiceQosPolicy *service) {
    service->history = {0, 1};
    service->resourceLimits = {{2, -1, -1}, {2, -1, -1}, -1, 1};
}

void initializeDataRepresentation(PRESDataRepresentationQosPolicy *representation) {
    representation->maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    representation->writerCompressionLevel = 10;
    representation->writerCompressionThreshold = 8192;
}

// The defaults shared by both properties.
template <typename Property> void initializeCommon(Property *p) {
    // The property must already be zeroed. Both initializers call this before their own defaults,
    // so a later assignment there would win over one made here.
    initializeLocators(&p->unicastLocators);
    p->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    p->reliability.maxBlockingTime = kTenthSecond;
    p->liveliness.kind = 0;
    p->liveliness.leaseDuration = kInfinite;
    p->liveliness.assertionsPerLeaseDuration = 3;
    initializeDurability(&p->durability);
    p->groupPresentation.groupPresentationWord = 1;
    p->deadlinePeriod = kInfinite;
    initializeDataRepresentation(&p->dataRepresentation);
    p->protocolVersion = 0x0205;
    p->announcedSecurityAttributes = PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID;
    p->kindMask = PRES_PS_SERVICE_KIND_MASK_MATCHING;
    p->history = {0, 1};
    p->resourceLimits = {{1, 4, -1}, {1, 4, -1}, 4, 1};
    p->ownMatch = 1;
    p->typeSupport.cdrPaddingKind = 2;
}

void initializeWriterProtocol(PRESPsWriterProtocolProperty *p) {
    // The low mark stays 0 from the clearing, which fits a high mark of 1: the reliable check
    // wants the low mark at least 0 and below the high one.
    p->protocolHighMark = 1;
    p->protocolPeriod = kOneSecond;
    // The unset marker makes the reliable check skip its tests of the short period.
    p->protocolShortPeriod = kUnset;
    // Equal to protocolPeriod, the largest value the reliable check accepts. Lowering
    // protocolPeriod alone makes the pair inconsistent.
    p->protocolSecondPeriod = kOneSecond;
    p->protocolDuration0 = kInfinite;
    p->protocolWord1 = -1;
    p->protocolCount = 10;
    p->heartbeatsPerMaxSamples = 1;
    p->protocolWord2 = 9216;
    p->protocolWord3 = 1;
    p->protocolPositiveWord = 1;
    p->minSampleKeepDuration = kOneMillisecond;
    p->maxSampleKeepDuration = kOneSecond;
    p->protocolDuration3 = kTenthMillisecond;
    constexpr int32_t words[8] = {1, 0, 150, 95, 3, 0, 0, 0};
    std::memcpy(p->protocolWords, words, sizeof(words));
    p->minSendWindow = -1;
    p->maxSendWindow = -1;
    p->protocolDuration4 = kOneSecond;
    p->protocolFactors[0] = 105;
    p->protocolFactors[1] = 50;
    p->multicastRepairThreshold = 2;
    p->protocolImmutableWord = 1;
}

void initializeReaderLimits(PRESPsReaderResourceLimits *limits) {
    // The three tables cover words 1 to 14, 15 to 21 and 22 to 39 of one numbering. The pairs
    // tested by readerPairsValid must stay valid when a default changes: words 2 and 3 are 1 and
    // -1, words 37 and 38 are both -2.
    constexpr int32_t first[14] = {-1, 1, -1, -1, 32, -1, -1, 1, -1, -1, 1, -1, -1, 1024};
    constexpr int32_t fragmentation[7] = {1, 4, 1024, -1, 256, 512, 0};
    constexpr int32_t second[18] = {0,   1, -1, -1, 1,  -1, -1, 4,  3,
                                    256, 1, 1,  1,  -1, -1, -2, -2, -2};
    std::memcpy(limits->words1To14, first, sizeof(first));
    std::memcpy(limits->fragmentation.words, fragmentation, sizeof(fragmentation));
    std::memcpy(limits->words22To39, second, sizeof(second));
    limits->instanceReplacement = {0, 1, 1};
    limits->duration1 = kDuration1;
    limits->duration2 = kInfinite;
}

void initializeReaderProtocol(PRESPsReaderProtocolProperty *p) {
    p->readerWindow = 256;
    p->readerDuration1 = kFiveSeconds;
    p->readerWord1 = 1;
    p->readerDuration2 = kReaderDuration2;
    p->receiveWindowSize = 256;
    p->readerDuration4 = kFiveSeconds;
    p->readerWord3 = 1;
}

// An initial/maximum pair: the initial above 0 or -2, the maximum at least
// the initial or negative.
bool pairValid(int32_t initial, int32_t maximum) {
    // A negative maximum switches off the upper comparison. So (1, 4), (1, -1) and (-2, -2) pass,
    // while (0, 4) and (5, 4) fail.
    return (initial > 0 || initial == -2) && (maximum < 0 || maximum >= initial);
}

// Fail steps of the checks.
int fail(int *failReason, int reason) {
    // The constant 0 result lets a check record its reason and leave in one return statement.
    setFailReason(failReason, reason);
    return 0;
}
int incompatible(int *failReason) {
    // Used where two settings contradict each other; a single value out of range goes through fail
    // without this warning.
    PRESLog_warn(kSubmodule, &PRES_LOG_INCOMPATIBLE_PROPERTY);
    return fail(failReason, PRES_RETURN_INCONSISTENT_POLICY);
}

REDAFastBufferPool *pool(PRESPsService *service, PRESPsServicePool which) {
    // Without a service there is no pool, which fitsPools treats like a pool that was not created.
    return service == nullptr ? nullptr : service->pools[which];
}

// Whether the service has buffers for the variable members.
bool fitsPools(PRESPsService *service, uint32_t userDataLength, uint32_t propertyCount,
               const PRESEntityNameQosPolicy *name, PRESPsServicePool userDataPool,
               PRESPsServicePool propertyPool, PRESPsServicePool namePool) {
    // An empty member needs no pool, so a null service is acceptable as long as user data,
    // properties and names are all absent.
    if (userDataLength != 0) {
        REDAFastBufferPool *p = pool(service, userDataPool);
        // User data must fit whole into one buffer of the pool: 256 bytes pass with a buffer size
        // of 256, 257 do not.
        if (p == nullptr ||
            static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(p)) < userDataLength) {
            return false;
        }
    }
    // For properties and names only the existence of the pool is tested, not their size.
    if (propertyCount != 0 && pool(service, propertyPool) == nullptr) {
        return false;
    }
    if (name != nullptr && (name->name != nullptr || name->roleName != nullptr) &&
        pool(service, namePool) == nullptr) {
        return false;
    }
    return true;
}

// Liveliness, history and limits of the writer (the first six checks).
int checkWriterLimits(int *failReason, const PRESPsSrWriterProperty &p) {
    if (!isPositive(p.liveliness.leaseDuration)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    const int32_t assertions = p.liveliness.assertionsPerLeaseDuration;
    // This range test must come before assertionPeriod, which divides by the count.
    if (assertions < kAssertionsMin || assertions > kAssertionsMax) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    const MOXNtpTime period = assertionPeriod(p.liveliness.leaseDuration, assertions);
    // assertionPeriod yields fractions in steps of 0x10000, so for a finite lease this catches a
    // quotient of zero. A lease of one second with 100000 assertions gives 65536 / 100000 = 0 and
    // is refused; with 65536 assertions the fraction is 0x10000 and passes.
    if (period.sec == 0 && period.frac <= kAssertionFractionMin) {
        return fail(failReason, PRES_RETURN_INCONSISTENT_POLICY);
    }
    const int32_t maxSamples = p.resourceLimits.sampleCount.maximal;
    // A negative sample maximum sets no bound. Otherwise history of kind 0 must fit its depth: a
    // maximum of 4 with depth 5 is inconsistent, with depth 4 it passes.
    if (p.history.kind == 0 && maxSamples >= 0 && maxSamples < p.history.depth) {
        return incompatible(failReason);
    }
    const int32_t *w = p.writerResourceLimits.words;
    if (!pairValid(w[0], w[1]) || !pairValid(w[15], w[16]) || !pairValid(w[18], w[19])) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    const int32_t filters = w[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS];
    // The unsigned cast folds two tests into one: a negative w[3] becomes larger than kCountMax,
    // so the accepted range is 0 to kCountMax. The filter count may also be -1.
    if (static_cast<uint32_t>(w[3]) > static_cast<uint32_t>(kCountMax) || filters < -1 ||
        filters > kCountMax) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    return 1;
}

// The announcement kinds and period of a participant-announcement writer.
int checkAnnouncementWriter(int *failReason, const PRESPsSrWriterProperty &p) {
    const uint16_t mask = p.kindMask;
    const bool kind2 = (mask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2) != 0;
    const bool kind3 = (mask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_3) != 0;
    const bool kind4 = (mask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4) != 0;
    const bool kind5 = (mask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_5) != 0;
    // Exactly one of the four kind bits must be set. Kinds 4 and 5 exclude each other and the
    // other two; without them, kind2 == kind3 catches both the missing and the doubled bit.
    if (kind4 || kind5) {
        if (kind2 || kind3 || (kind4 && kind5)) {
            return incompatible(failReason);
        }
    } else {
        if (kind2 == kind3) {
            return incompatible(failReason);
        }
        // The period is tested for kinds 2 and 3 only; writers of kind 4 or 5 skip it.
        if (isNegative(p.protocol.protocolPeriod)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "participantAnnouncementPeriod");
            return fail(failReason, PRES_RETURN_ERROR);
        }
    }
    // Applies to all four kinds. The low mark is 0 after initialization, so an announcement writer
    // has to set it before the check.
    if (isNegative(p.protocol.protocolShortPeriod) || p.protocol.protocolLowMark == 0) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    return 1;
}

// The reliable writer's protocol settings.
int checkReliableWriter(int *failReason, const PRESPsSrWriterProperty &p) {
    const PRESPsWriterProtocolProperty &r = p.protocol;
    // A negative high mark skips the test. Otherwise the low mark lies from 0 to one below the
    // high mark, so a high mark of 1 admits only 0 and a high mark of 0 admits nothing.
    if (r.protocolHighMark >= 0 &&
        (r.protocolLowMark < 0 || r.protocolLowMark >= r.protocolHighMark)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    // The marker is recognised before the sign and order tests, which are meant for real
    // durations.
    if (!isUnset(r.protocolShortPeriod)) {
        if (isNegative(r.protocolShortPeriod)) {
            return fail(failReason, PRES_RETURN_ERROR);
        }
        if (longer(r.protocolShortPeriod, r.protocolPeriod)) {
            return incompatible(failReason);
        }
    }
    if (longer(r.protocolSecondPeriod, r.protocolPeriod)) {
        return incompatible(failReason);
    }
    // Only a count of zero is refused; a negative count passes.
    if (r.protocolCount == 0 || isNegative(r.protocolMinDelay)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    if (longer(r.protocolMinDelay, r.protocolMaxDelay)) {
        return incompatible(failReason);
    }
    const int32_t maxBatches =
        p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_BATCHES];
    const int32_t maxSamples = p.resourceLimits.sampleCount.maximal;
    // Batches are the unit to compare with when batching is on and no locator filter is set;
    // otherwise samples are. With 4 heartbeats per maximum, a batch limit of 3 is inconsistent and
    // 4 passes.
    if (p.batch.enable != 0 && p.locatorFilterPolicy.length == 0) {
        // A batch limit of zero or below is not compared, whereas a sample limit of zero still is.
        if (maxBatches > 0 && maxBatches < r.heartbeatsPerMaxSamples) {
            return incompatible(failReason);
        }
    } else if (maxSamples >= 0 && maxSamples < r.heartbeatsPerMaxSamples) {
        return incompatible(failReason);
    }
    if (isNegative(r.protocolMinDelay2)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    if (longer(r.protocolMinDelay2, r.protocolMaxDelay2)) {
        return incompatible(failReason);
    }
    if (r.protocolPositiveWord <= 0) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    return 1;
}

// Reader limit pairs, counted from 1: (2,3) (5,6) (8,9) (26,27) (11,12)
// (23,24) (34,35) (37,38).
bool readerPairsValid(const PRESPsReaderResourceLimits &limits) {
    const auto word = [&limits](int n) {
        // Maps the 1-based number to its array: 14 is the last entry of the first, 26 is index 4
        // of the second. Numbers 15 to 21 belong to the fragmentation limits and must not be asked
        // for here.
        return n <= 14 ? limits.words1To14[n - 1] : limits.words22To39[n - 22];
    };
    // Each entry names the initial word; its maximum is the next word.
    constexpr int pairs[8] = {2, 5, 8, 26, 11, 23, 34, 37};
    for (const int first : pairs) {
        if (!pairValid(word(first), word(first + 1))) {
            return false;
        }
    }
    return true;
}

int compareInt(int32_t a, int32_t b) {
    // Avoids subtraction, which could overflow for operands of opposite sign.
    return a == b ? 0 : (a > b ? 1 : -1);
}
int compareWords(const int32_t *a, const int32_t *b, int count) {
    for (int i = 0; i < count; ++i) {
        // An earlier word outranks all later ones: {1, 9} sorts before {2, 0}.
        if (const int c = compareInt(a[i], b[i]); c != 0) {
            return c;
        }
    }
    return 0;
}

} // namespace

MOXNtpTime assertionPeriod(const MOXNtpTime &lease, int32_t assertions) {
    // An infinite lease has no meaningful quotient, so it is passed through before any arithmetic.
    if (MOXNtpTime_isInfinite(lease)) {
        return kInfinite;
    }
    // Packs the lease into 32 bits of seconds and 16 bits of fraction; the lower half of the
    // fraction is dropped.
    const uint64_t x =
        ((static_cast<uint64_t>(lease.sec) << 16) & 0xFFFFFFFFFFFFull) | (lease.frac >> 16);
    // The count must not be zero. One second over 3 assertions gives 65536 / 3 = 21845, or 0x5555,
    // which unpacks to {0, 0x55550000}, slightly under a third of a second.
    const uint64_t q = x / static_cast<uint32_t>(assertions);
    return {static_cast<int64_t>(q >> 16), static_cast<uint32_t>((q & 0xFFFFu) << 16)};
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsSrWriterProperty_initialize(struct PRESPsSrWriterProperty *property) {
    // Must stay first: it also zeroes the padding, and every later step counts on unassigned
    // members being zero.
    std::memset(property, 0, sizeof(*property));
    initializeCommon(property);
    property->unusedWord = 1;
    property->maxQueuedSamples = 1;
    initializeDurabilityService(&property->durabilityService);
    property->destinationOrder.sourceTimestampTolerance = kTenthSecond;
    property->lifespan = kInfinite;
    // The pairs at indexes 0 and 1, 15 and 16, 18 and 19 are held to pairValid by
    // checkWriterLimits, here (1, 4), (1, -1) and (-2, -2). Index 3 must not be negative.
    constexpr int32_t limits[PRES_PS_WRITER_RESOURCE_LIMITS_WORD_COUNT] = {
        1, 4, -1, 128, -1, 8, -1, -1, 0, 0, 0, 1, -1, -1, -1, 1, -1, -1, -2, -2};
    std::memcpy(property->writerResourceLimits.words, limits, sizeof(limits));
    property->writerResourceLimitsTail[0] = -2;
    property->autopurgeInstanceOnUnregisterDelay = kInfinite;
    property->autopurgeInstanceOnDisposeDelay = kInfinite;
    property->immutableWord5 = -1;
    property->batch.maxDataBytes = -1;
    property->batch.maxMetaDataBytes = -1;
    property->batch.maxSamples = 1024;
    property->batch.maxFlushDelay = kInfinite;
    property->batch.sourceTimestampResolution = kInfinite;
    property->batch.threadSafeWrite = 1;
    property->locatorFilterPolicy.setting = 1;
    property->passThroughPair[0] = -1;
    property->passThroughPair[1] = -1;
    property->topicQueryDispatch.publicationPeriod = kOneSecond;
    property->topicQueryDispatch.samplesPerPeriod = -1;
    initializeWriterProtocol(&property->protocol);
}

void PRESPsSrReaderProperty_initialize(struct PRESPsSrReaderProperty *property) {
    std::memset(property, 0, sizeof(*property));
    initializeCommon(property);
    // These slots are separate from the unicast locators that the shared defaults have already
    // marked.
    for (int i = 0; i < PRES_PS_SERVICE_READER_MULTICAST_LOCATOR_SLOTS; ++i) {
        property->multicastLocators.locators[i].kind = -1;
    }
    property->readerWord = 1;
    property->destinationOrder.sourceTimestampTolerance = kThirtySeconds;
    property->typeConsistency.kind = 1;
    property->typeConsistency.ignoreSequenceBounds = 1;
    property->typeConsistency.ignoreStringBounds = 1;
    initializeReaderLimits(&property->readerResourceLimits);
    property->readerDataLifecycle[0] = kInfinite;
    property->readerDataLifecycle[1] = kInfinite;
    property->readerDataLifecycle[2] = kInfinite;
    property->readerDuration0 = kInfinite;
    initializeReaderProtocol(&property->protocol);
}

void PRESPsAnonReaderProperty_initialize(struct PRESPsAnonReaderProperty *property) {
    std::memset(property, 0, sizeof(*property));
    // This clears and fills the embedded reader part alone, so the partition members are set
    // afterwards and rely on the outer clearing.
    PRESPsSrReaderProperty_initialize(&property->parent.parent);
    property->partition.maximum = PRES_PS_ANNOUNCED_NAME_SIZE;
    // The buffer points into this same property. A bytewise copy would still refer to the text of
    // the source, so the copy needs its pointer set again.
    property->partition.buffer = property->partitionText;
}

int PRESPsServiceWriterProperty_checkProperty(struct PRESPsService *service, int *failReason,
                                              const struct PRESPsSrWriterProperty *property) {
    const PRESPsSrWriterProperty &p = *property;
    // Has already stored the reason when it returns 0, so the result is passed on without another
    // one.
    if (checkWriterLimits(failReason, p) == 0) {
        return 0;
    }
    // Deadline and lifespan must be above zero, while a blocking time of zero is allowed.
    if (p.changeDetectedWord < 0 || p.changeDetectedPair.value < 0 ||
        !isPositive(p.deadlinePeriod) || !isPositive(p.lifespan) ||
        isNegative(p.reliability.maxBlockingTime)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    if (!fitsPools(service, p.userData.length, p.property.properties.length, &p.publicationName,
                   PRES_PS_SERVICE_POOL_WRITER_USER_DATA, PRES_PS_SERVICE_POOL_WRITER_PROPERTY,
                   PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    // Runs whatever the reliability kind, so a best-effort announcement writer is held to these
    // rules too.
    if ((p.kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT) != 0 &&
        checkAnnouncementWriter(failReason, p) == 0) {
        return 0;
    }
    const bool reliable = p.reliability.kind == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    // An acknowledgment kind other than 0 makes sense only together with reliable delivery.
    if (p.reliability.acknowledgmentKind != 0 && !reliable) {
        return incompatible(failReason);
    }
    // The remaining protocol settings are left unchecked for a writer that is not reliable, even
    // if they contradict each other.
    if (!reliable) {
        return 1;
    }
    return checkReliableWriter(failReason, p);
}

int PRESPsServiceReaderProperty_checkProperty(struct PRESPsService *service, int *failReason,
                                              const struct PRESPsSrReaderProperty *property) {
    const PRESPsSrReaderProperty &p = *property;
    if (!readerPairsValid(p.readerResourceLimits)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    // A minimum separation of zero is allowed. The zero length and the null name switch off the
    // user data and name tests in fitsPools, leaving the property pool as the one that matters.
    if (!isPositive(p.liveliness.leaseDuration) || p.minimumSeparation.sec < 0 ||
        !isPositive(p.deadlinePeriod) ||
        !fitsPools(service, 0, p.property.properties.length, nullptr,
                   PRES_PS_SERVICE_POOL_READER_USER_DATA, PRES_PS_SERVICE_POOL_READER_PROPERTY,
                   PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    const bool announcement = (p.kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT) != 0;
    // Announcement readers continue to the protocol checks even when they are best effort.
    if (!announcement && p.reliability.kind != PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE) {
        return 1;
    }
    const PRESPsReaderProtocolProperty &r = p.protocol;
    if (isNegative(r.readerMinDelay)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    // Equal delays are accepted; the minimum was already found not to be negative.
    if (longer(r.readerMinDelay, r.readerMaxDelay)) {
        return incompatible(failReason);
    }
    if (isNegative(r.readerDuration1) || r.readerWindow <= 0 || isNegative(r.readerDuration4) ||
        isNegative(r.readerDuration5)) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    // The announcement bit in kindMask is what permits this cast. A caller may set it only on a
    // property that really is a PRESPsSrAnnouncementReaderProperty, otherwise the read goes past
    // the structure.
    if (announcement &&
        reinterpret_cast<const PRESPsSrAnnouncementReaderProperty *>(property)->announcementWord ==
            0) {
        return fail(failReason, PRES_RETURN_ERROR);
    }
    return 1;
}

int PRESPsReaderFragmentationResourceLimits_compare(
    const struct PRESPsReaderFragmentationResourceLimits *left,
    const struct PRESPsReaderFragmentationResourceLimits *right) {
    return compareWords(left->words, right->words, 7);
}

int PRESPsReaderResourceLimits_compare(const struct PRESPsReaderResourceLimits *left,
                                       const struct PRESPsReaderResourceLimits *right) {
    // Follows the numbering of the limits, with the fragmentation words between the two arrays,
    // then the replacement settings and the two durations. Changing this sequence changes how
    // limits sort, though not which ones are equal.
    int c = compareWords(left->words1To14, right->words1To14, 14);
    if (c == 0) {
        c = PRESPsReaderFragmentationResourceLimits_compare(&left->fragmentation,
                                                            &right->fragmentation);
    }
    if (c == 0) {
        c = compareWords(left->words22To39, right->words22To39, 18);
    }
    if (c == 0) {
        c = PRESDataReaderResourceLimitsInstanceReplacementSettings_compare(
            &left->instanceReplacement, &right->instanceReplacement);
        // Reduces the result to -1, 0 or 1, the same values the word compares give.
        c = c == 0 ? 0 : (c > 0 ? 1 : -1);
    }
    if (c == 0) {
        c = MOXNtpTime_compare(left->duration1, right->duration1);
    }
    if (c == 0) {
        c = MOXNtpTime_compare(left->duration2, right->duration2);
    }
    return c;
}

} // extern "C"

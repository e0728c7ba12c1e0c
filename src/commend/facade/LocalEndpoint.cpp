// The records of a local reader and writer that every service keeps, and the
// entry-port helpers the services share on the facade.
#include "commend/commend_localEndpoint.h"

#include <algorithm>
#include <cstring>

#include "commend/commend_facade.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "facade/FacadeImpl.h"
#include "facade/FacadeSubmodule.h"
#include "log/CommendLog.h"
#include "netio/multicastAddress.hpp"
#include "netio/netio_configurator.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_time.h"
#include "reda/reda_fastBuffer.h"

namespace {

// The value of a slot that holds no entry port. Slots at or past the matching count carry it, and
// removed ones return to it.
constexpr REDAWeakReference kUnset = REDA_WEAK_REFERENCE_INVALID;

// Ordering as -1, 0 or 1. Subtracting instead could overflow and would not work for pointers.
template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Brings memcmp's result, whose size is unspecified, down to -1, 0 or 1. Padding bytes take part,
// so records compared whole must be zeroed before they are filled, as the init functions do.
int bytewise(const void *a, const void *b, size_t size) {
    return threeWay(std::memcmp(a, b, size), 0);
}

using pavo::netio::isMulticastLocator;

// A template with the alias list and nothing else set.
MOXNetioLocatorInfo templateFor(const MOXNetioAliasList &aliases) {
    MOXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.aliasList = aliases;
    return info;
}

// Class, address and port only; the other locator fields stay zero.
void setAddress(MOXNetioLocatorInfo &info, const MOXNetioLocator &locator) {
    std::memset(&info.locator, 0, sizeof info.locator);
    info.locator.kind = locator.kind;
    info.locator.address = locator.address;
    info.locator.port = locator.port;
}

// Keeps a count taken from a property or a record within the fixed slot arrays; a negative count
// becomes 0, so the loops do nothing.
int32_t clampCount(int32_t count, int32_t max) {
    return std::clamp(count, 0, max);
}

void unsetAll(REDAWeakReference *slots, int32_t count) {
    std::fill(slots, slots + count, kUnset);
}

// Gives each port back through the facade's own function and marks its slot unset at once, so no
// stale reference stays behind. The caller resets the count.
void removeAll(COMMENDFacade *facade, REDAWeakReference *slots, int32_t count, REDAWorker *worker) {
    for (int32_t i = 0; i < count; ++i) {
        facade->removeEntryport(facade, &slots[i], worker);
        slots[i] = kUnset;
    }
}

// Whole seconds from start to now, clamped to 32 bits.
int64_t elapsedSeconds(const MOXNtpTime &now, const MOXNtpTime &start) {
    // A borrow is needed when the fraction of now is the smaller one: from 10.9 to 12.1 the
    // seconds differ by 2, but only 1 whole second has passed.
    int64_t seconds = now.sec - start.sec;
    if (now.frac < start.frac) {
        --seconds;
    }
    return std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX);
}

// The loss test's counting modes use every n-th number with n = 100 / p;
// p is kept to 1..100 so that n is never 0.
uint32_t nthOf(uint32_t percentage) {
    // Integer division rounds n down, so the real rate can be above p: 25 gives every 4th number,
    // 30 every 3rd, and anything from 51 up gives n = 1, which is every number.
    return 100u / std::clamp<uint32_t>(percentage, 1, 100);
}

} // namespace

extern "C" {

// Fills a property with defaults. Both locator counts stay 0, not -1, so passing an otherwise
// unchanged default property to COMMENDLocalReaderRW_updateEntryports removes all the reader's
// ports.
void COMMENDSrReaderServiceReaderProperty_setDefault(
    struct COMMENDSrReaderServiceReaderProperty *property) {
    std::memset(property, 0, sizeof *property);
    // Has to follow the memset, which would put the kind back to 0.
    for (MOXNetioLocator &l : property->multicastLocators) {
        l.kind = -1;
    }
    for (MOXNetioLocator &l : property->unicastLocators) {
        l.kind = -1;
    }
    // The order is the one COMMENDLocalReaderRO_init unpacks: initial and maximum samples,
    // fragmented samples per table, fragments per sample, maximum sample size (1 MiB), maximum
    // parameter size, dynamic allocation. A change here must be made there too.
    const int32_t fragments[7] = {4, 1024, 2, 256, 0x100000, -1, 1};
    std::memcpy(property->fragmentedSampleSettings, fragments, sizeof fragments);
    property->dropTestMode = 1;
    property->builtinSampleSizeMax = 0x100000;
}

// Fills the reader's read-only record and makes its fragment pool only when fragments are
// accepted. When the pool cannot be made the function returns 0 with fragmentPool NULL, so there
// is nothing to release.
int COMMENDLocalReaderRO_init(struct COMMENDLocalReaderRO *ro,
                              const struct COMMENDSrReaderServiceReaderProperty *property,
                              const void *sampleListener,
                              struct REDAFastBufferPool *sharedDataPool) {
    std::memset(ro, 0, sizeof *ro);
    ro->sampleListener = sampleListener;
    ro->fragmentsAccepted = property->fragmentsAccepted;
    ro->use43LargeDataFormat = property->use43LargeDataFormat;
    ro->ignoreRedundantLoopbackUdpv4 = property->ignoreRedundantLoopbackUdpv4;
    ro->ignoreRedundantLoopbackUdpv6 = property->ignoreRedundantLoopbackUdpv6;
    ro->fragmentPool = nullptr;
    // Set from the argument alone, so it can be 1 even when no fragment pool is made.
    ro->dataPoolShared = sharedDataPool != nullptr ? 1 : 0;
    if (ro->fragmentsAccepted == 0) {
        return 1;
    }
    const int32_t *settings = property->fragmentedSampleSettings;
    COMMENDFragmentedSampleTableResourcePoolProperty poolProperty{};
    poolProperty.initialSamples = settings[0];
    poolProperty.maxSamples = settings[1];
    poolProperty.maxFragmentedSamplesPerTable = settings[2];
    poolProperty.maxFragmentsPerSample = settings[3];
    poolProperty.maxSampleSize = static_cast<uint32_t>(settings[4]);
    poolProperty.maxParamsSize = settings[5];
    poolProperty.dynamicSampleAlloc = settings[6];
    poolProperty.name = property->fragmentedSamplePoolName;
    ro->fragmentPool = COMMENDFragmentedSampleTableResourcePool_new(&poolProperty, sharedDataPool);
    if (ro->fragmentPool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fstResourcePool");
        return 0;
    }
    return 1;
}

// Deletes only the fragment pool made by init; the shared data pool stays with its owner. The
// pointer is cleared, so a second call does nothing.
void COMMENDLocalReaderRO_finalize(struct COMMENDLocalReaderRO *ro) {
    if (ro->fragmentPool != nullptr) {
        COMMENDFragmentedSampleTableResourcePool_delete(ro->fragmentPool);
        ro->fragmentPool = nullptr;
    }
}

// Orders two records field by field, so padding has no influence here, unlike in
// COMMENDLocalReaderRW_compare. Pointers are compared by address: two readers with equal settings
// but a fragment pool each are not equal.
int COMMENDLocalReaderRO_compare(const void *left, const void *right) {
    const auto *a = static_cast<const COMMENDLocalReaderRO *>(left);
    const auto *b = static_cast<const COMMENDLocalReaderRO *>(right);
    if (int c = threeWay(a->sampleListener, b->sampleListener); c != 0) {
        return c;
    }
    if (int c = threeWay(a->fragmentsAccepted, b->fragmentsAccepted); c != 0) {
        return c;
    }
    if (int c = threeWay(static_cast<const void *>(a->fragmentPool),
                         static_cast<const void *>(b->fragmentPool));
        c != 0) {
        return c;
    }
    if (int c = threeWay(a->dataPoolShared, b->dataPoolShared); c != 0) {
        return c;
    }
    if (int c = bytewise(a->readerInfo, b->readerInfo, sizeof a->readerInfo); c != 0) {
        return c;
    }
    if (int c = threeWay(a->use43LargeDataFormat, b->use43LargeDataFormat); c != 0) {
        return c;
    }
    if (int c = threeWay(a->ignoreRedundantLoopbackUdpv4, b->ignoreRedundantLoopbackUdpv4);
        c != 0) {
        return c;
    }
    return threeWay(a->ignoreRedundantLoopbackUdpv6, b->ignoreRedundantLoopbackUdpv6);
}

// Copies the changeable settings and opens the reader's entry ports, unicast first. On failure it
// returns 0 without closing the ports already open; the counts cover exactly those, so
// COMMENDLocalReaderRW_finalize can remove them.
int COMMENDLocalReaderRW_init(struct COMMENDLocalReaderRW *rw, struct COMMENDFacade *facade,
                              const struct COMMENDSrReaderServiceReaderProperty *property,
                              struct REDAWorker *worker) {
    std::memset(rw, 0, sizeof *rw);
    rw->dropTestSettings = property->dropTestSettings;
    rw->dropTestMode = property->dropTestMode;
    rw->readerSwitch = property->readerSwitch;
    rw->builtinSampleSizeMax = property->builtinSampleSizeMax;
    // The memset leaves zeros, which need not equal the invalid reference, so every slot is marked
    // explicitly. This comes before the noEntryports return, so that a reader without ports has
    // valid unset slots too.
    unsetAll(rw->unicastEntryports, COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX);
    unsetAll(rw->multicastEntryports, COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX);
    if (property->noEntryports != 0) {
        return 1;
    }
    // One template serves both loops: the alias list stays and only the locator is replaced for
    // each port.
    MOXNetioLocatorInfo info = templateFor(property->aliasList);
    const int32_t unicast =
        clampCount(property->unicastLocatorCount, COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX);
    for (int32_t i = 0; i < unicast; ++i) {
        setAddress(info, property->unicastLocators[i]);
        if (!facade->addEntryport(facade, &rw->unicastEntryports[rw->unicastEntryportCount], &info,
                                  worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_CREATE_ENTRYPORT_FAILURE_sd, "unicast",
                                 static_cast<int>(property->unicastLocators[i].port));
            return 0;
        }
        // Counted only after the port is open, so the count never includes a slot whose add
        // failed.
        ++rw->unicastEntryportCount;
    }
    const int32_t multicast =
        clampCount(property->multicastLocatorCount, COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX);
    for (int32_t i = 0; i < multicast; ++i) {
        const MOXNetioLocator &locator = property->multicastLocators[i];
        // Locators that are not multicast are passed over without an error. The slot index is the
        // count, not i, so the used slots stay contiguous: of three locators with the second
        // skipped, slots 0 and 1 are filled.
        if (!isMulticastLocator(locator)) {
            continue;
        }
        // The whole locator is copied here, whereas setAddress passes on class, address and port
        // only.
        info.locator = locator;
        if (!facade->addEntryport(facade, &rw->multicastEntryports[rw->multicastEntryportCount],
                                  &info, worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_CREATE_ENTRYPORT_FAILURE_sd, "multicast",
                                 static_cast<int>(locator.port));
            return 0;
        }
        ++rw->multicastEntryportCount;
    }
    return 1;
}

// Closes the counted ports and zeroes the counts, so a repeated call removes nothing. The facade
// must still be usable, as it does the removing.
void COMMENDLocalReaderRW_finalize(struct COMMENDLocalReaderRW *rw, struct COMMENDFacade *facade,
                                   struct REDAWorker *worker) {
    removeAll(facade, rw->unicastEntryports,
              clampCount(rw->unicastEntryportCount, COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX),
              worker);
    rw->unicastEntryportCount = 0;
    removeAll(facade, rw->multicastEntryports,
              clampCount(rw->multicastEntryportCount, COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX),
              worker);
    rw->multicastEntryportCount = 0;
}

// Replaces the reader's ports by those in the property. A count of -1 leaves that list as it is,
// while 0 closes all its ports; unicast and multicast are decided separately.
int COMMENDLocalReaderRW_updateEntryports(
    struct COMMENDLocalReaderRW *rw, struct COMMENDFacade *facade,
    const struct COMMENDSrReaderServiceReaderProperty *property, struct REDAWorker *worker) {
    if (property->unicastLocatorCount != -1 &&
        !COMMENDFacade_updateEntryPorts(
            facade, rw->unicastEntryports, &rw->unicastEntryportCount, property->unicastLocators,
            clampCount(property->unicastLocatorCount, COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX),
            &property->aliasList, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "unicast entryports");
        return 0;
    }
    if (property->multicastLocatorCount != -1 &&
        !COMMENDFacade_updateEntryPorts(facade, rw->multicastEntryports,
                                        &rw->multicastEntryportCount, property->multicastLocators,
                                        clampCount(property->multicastLocatorCount,
                                                   COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX),
                                        &property->aliasList, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "multicast entryports");
        return 0;
    }
    return 1;
}

// Compares the whole record as bytes, including entry-port references and counts. That works only
// because init zeroes the record, padding included, before filling it.
int COMMENDLocalReaderRW_compare(const void *left, const void *right) {
    return bytewise(left, right, sizeof(COMMENDLocalReaderRW));
}

void COMMENDLocalReaderRW_print(const void *, const char *, int) {}

// Tells whether the loss test drops this sample or fragment: 1 drops, 0 keeps. The settings are
// packed into 64 bits, from the low end: percentage, duration, lowest and highest fragment (8 bits
// each), lowest and highest sequence number (16 bits each). For example, 0xFFFFFFFFFFFFFF0A means
// 10 percent, no time limit, and all fragments and sequence numbers.
int COMMENDLocalReaderRW_checkDropSample(struct COMMENDLocalReaderRW *rw,
                                         const struct MOXNtpTime *now, struct MOXNtpTime *startTime,
                                         const struct REDASequenceNumber *sn,
                                         uint32_t fragmentNumber) {
    const uint64_t settings = rw->dropTestSettings;
    const uint32_t percentage = settings & 0xFF;
    const uint32_t duration = (settings >> 8) & 0xFF;
    const uint32_t lowestFragment = (settings >> 16) & 0xFF;
    const uint32_t highestFragment = (settings >> 24) & 0xFF;
    const uint32_t lowestSn = (settings >> 32) & 0xFFFF;
    const uint32_t highestSn = (settings >> 48) & 0xFFFF;
    // A percentage or duration of 0 turns the test off, whatever the other fields hold.
    if (settings == 0 || percentage == 0 || duration == 0) {
        return 0;
    }
    // A duration of 255 means no time limit, and then neither time is needed. With a limit, a
    // missing time keeps the sample.
    if (duration != 255) {
        if (startTime == nullptr || now == nullptr) {
            return 0;
        }
        // A zero start time means the window has not begun. The first call that gets here starts
        // it, so the duration runs from then and not from the reader's creation; the caller must
        // keep startTime between calls.
        if (startTime->sec == 0 && startTime->frac == 0) {
            *startTime = *now;
        }
        // With a duration of 5, samples are tested until just before 5 seconds have passed and
        // kept from then on.
        if (elapsedSeconds(*now, *startTime) >= duration) {
            return 0;
        }
    }
    // Both bounds are inclusive and 0xFFFF leaves that side open. Only the low word of the
    // sequence number is compared, here and in the counting mode below.
    if ((lowestSn != 0xFFFF && sn->low < lowestSn) ||
        (highestSn != 0xFFFF && sn->low > highestSn)) {
        return 0;
    }
    const int mode = rw->dropTestMode;
    if (mode == COMMEND_DROP_TEST_MODE_RANDOM_FRAGMENT ||
        mode == COMMEND_DROP_TEST_MODE_NTH_FRAGMENT) {
        // Fragment number 0 is never dropped in the fragment modes. Bounds are inclusive, with 255
        // for an open side.
        if (fragmentNumber == 0 || (lowestFragment != 255 && fragmentNumber < lowestFragment) ||
            (highestFragment != 255 && fragmentNumber > highestFragment)) {
            return 0;
        }
        if (mode == COMMEND_DROP_TEST_MODE_NTH_FRAGMENT) {
            // At 25 percent n is 4, so fragments 4, 8, 12 and so on are dropped. The number alone
            // decides, so a repeated fragment meets the same fate.
            return fragmentNumber % nthOf(percentage) == 0 ? 1 : 0;
        }
    } else if (mode == COMMEND_DROP_TEST_MODE_NTH_SAMPLE) {
        // As above with the sample's number: at 20 percent every 5th one is dropped, and dropped
        // again if it comes back while the test is active.
        return sn->low % nthOf(percentage) == 0 ? 1 : 0;
    }
    // Reached by the random fragment mode and by every mode not handled above. Each call draws
    // anew, so a repeated sample may get through.
    return MOXOsapiUtility_randRange(0, 100) <= static_cast<int>(percentage) ? 1 : 0;
}

// Fills the writer's read-only record in three steps: plain settings, copies of the encapsulation
// arrays with a pool for transport plugins, then the fragment sizes. Failures before the first
// allocation simply return; later ones call COMMENDLocalWriterRO_finalize, so on 0 the caller has
// nothing to free. With skipEncapsulations the arrays and the pool stay NULL, though the counts
// are still copied.
int COMMENDLocalWriterRO_init(struct COMMENDLocalWriterRO *ro, struct COMMENDFacade *facade,
                              uint32_t objectId,
                              const struct COMMENDSrWriterServiceWriterProperty *property,
                              int skipEncapsulations, struct REDAWorker *worker) {
    std::memset(ro, 0, sizeof *ro);
    ro->keyed = property->keyed;
    ro->transportAliases = property->transportAliases;
    ro->lazyGap = property->lazyGap;
    ro->ignoreLoopbackV4 = property->ignoreLoopbackV4;
    ro->ignoreLoopbackV6 = property->ignoreLoopbackV6;
    ro->fixedOverhead = property->fixedOverhead;
    ro->writerSwitch = property->writerSwitch;
    ro->encapsulationCount = property->encapsulationCount;
    ro->transportEncapsulationCount = property->transportEncapsulationCount;
    if (!skipEncapsulations) {
        if (ro->transportEncapsulationCount < 1) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "transport encapsulation count");
            return 0;
        }
        if (ro->encapsulationCount <= 0) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "encapsulation info count");
            return 0;
        }
        // The record owns its arrays, so it does not depend on the property's arrays after this
        // call.
        if (!MOXOsapiHeap_allocateArray(&ro->transportEncapsulations,
                                        ro->transportEncapsulationCount,
                                        struct COMMENDTransportEncapsulationInfo)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "alloc array for transportEncapsulationInfo");
            return 0;
        }
        std::memcpy(ro->transportEncapsulations, property->transportEncapsulations,
                    sizeof(COMMENDTransportEncapsulationInfo) *
                        static_cast<size_t>(ro->transportEncapsulationCount));
        if (!MOXOsapiHeap_allocateArray(&ro->encapsulations, ro->encapsulationCount,
                                        struct MOXEncapsulationInfo)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "alloc array for encapsulationInfo");
            COMMENDLocalWriterRO_finalize(ro);
            return 0;
        }
        std::memcpy(ro->encapsulations, property->encapsulations,
                    sizeof(MOXEncapsulationInfo) * static_cast<size_t>(ro->encapsulationCount));
        // The first encapsulation whose id is below 4 or from 6 to 11 is designated: ids 5, 12, 7
        // give index 2. When none matches, the index stays 0 from the memset.
        for (int32_t i = 0; i < ro->encapsulationCount; ++i) {
            const int16_t id = ro->encapsulations[i].id;
            if (id < 4 || (id >= 6 && id <= 11)) {
                ro->designatedEncapsulationIndex = i;
                break;
            }
        }
        REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        poolProperty.growth = REDAFastBufferPoolGrowthProperty{2, -1, -1};
        // Each buffer holds one pointer per transport encapsulation: with 8-byte pointers and a
        // count of 3 that is 24 bytes. The count was checked above, so the size is never 0.
        ro->transportPluginPool = REDAFastBufferPool_newWithParams(
            static_cast<int>(sizeof(void *)) * ro->transportEncapsulationCount, 8, nullptr, nullptr,
            nullptr, nullptr, &poolProperty, nullptr, 0);
        if (ro->transportPluginPool == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "transport plugin pool");
            COMMENDLocalWriterRO_finalize(ro);
            return 0;
        }
    }
    // These are borrowed: finalize releases neither the token bucket nor the dispatcher thread.
    ro->tokenBucket = property->tokenBucket;
    ro->dispatcherThread = property->dispatcherThread;
    ro->flowLimitBytes = property->flowLimitBytes;
    ro->fragmentationEnabled = property->fragmentationEnabled;
    ro->fragmentOption = property->fragmentOption;
    // With fragmentation off, a maxDataSize of 0 tells COMMENDFacade_canSampleBeSent to send whole
    // or not at all.
    if (ro->fragmentationEnabled == 0) {
        ro->fragmentSize = 0;
        ro->maxDataSize = 0;
        return 1;
    }
    int32_t minSize = 0;
    if (!MOXNetioConfigurator_getMinMaxMessageSize(facade->configurator, &ro->transportAliases,
                                                   &minSize, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "failed to determine fragment size");
        COMMENDLocalWriterRO_finalize(ro);
        return 0;
    }
    ro->minTransportMessageSize = minSize;
    ro->maxDataSize = minSize;
    const bool protectedWriter = property->securityAttributes[0] != 0 ||
                                 property->securityAttributes[1] != 0 ||
                                 property->securityAttributes[2] != 0;
    // If any of the three security attributes is set, a sample goes out whole only up to 65536
    // bytes, even where the transports take more.
    if (minSize > 65536 && protectedWriter) {
        ro->maxDataSize = 65536;
    }
    if (ro->tokenBucket != nullptr) {
        // A flow limit can only lower the data size, and counts only when enabled and positive.
        // With minSize 100000, no protection and a limit of 20000, both maxDataSize and
        // fragmentSize become 20000.
        if (property->flowLimitEnabled != 0 && ro->flowLimitBytes > 0 &&
            ro->flowLimitBytes < ro->maxDataSize) {
            ro->maxDataSize = ro->flowLimitBytes;
        }
        // 65535 is the largest value that the 16-bit fragment size of an RTPS DATA_FRAG can carry.
        ro->fragmentSize = std::min(ro->maxDataSize, 65535);
    } else {
        ro->fragmentSize = minSize > 65536 ? 65535 : std::min(ro->maxDataSize, 65535);
    }
    const MIGRtpsGuidPrefix prefix = pavo::commend::guidPrefixOf(facade);
    COMMENDLog_local(kSubmodule, &COMMEND_LOG_WRITER_FRAGMENT_SIZE_xxxxuu, prefix.hostId,
                     prefix.appId, prefix.instanceId, objectId,
                     static_cast<unsigned>(ro->maxDataSize),
                     static_cast<unsigned>(ro->fragmentSize));
    return 1;
}

// Releases what init allocated. Each pointer is tested and then cleared, so this works on a
// half-filled record, as init's error paths need, and on a second call. The record must have been
// zeroed first.
void COMMENDLocalWriterRO_finalize(struct COMMENDLocalWriterRO *ro) {
    if (ro->transportPluginPool != nullptr) {
        REDAFastBufferPool_delete(ro->transportPluginPool);
        ro->transportPluginPool = nullptr;
    }
    if (ro->encapsulations != nullptr) {
        MOXOsapiHeap_freeArray(ro->encapsulations);
        ro->encapsulations = nullptr;
    }
    if (ro->transportEncapsulations != nullptr) {
        MOXOsapiHeap_freeArray(ro->transportEncapsulations);
        ro->transportEncapsulations = nullptr;
    }
}

// Pointers count as part of the bytes, so two writers with equal settings still differ when each
// has its own arrays or pool.
int COMMENDLocalWriterRO_compare(const void *left, const void *right) {
    return bytewise(left, right, sizeof(COMMENDLocalWriterRO));
}

void COMMENDLocalWriterRO_print(const void *, const char *, int) {}

// Swaps a list of ports for a new one. From A, B to B, C it adds B and C, then removes the old A
// and B. A port that cannot be added is logged and left out, and the result is still 1, so the
// caller learns from count how many were opened.
int COMMENDFacade_updateEntryPorts(struct COMMENDFacade *facade,
                                   struct REDAWeakReference *entryports, int32_t *count,
                                   const struct MOXNetioLocator *locators, int32_t newCount,
                                   const struct MOXNetioAliasList *aliasList,
                                   struct REDAWorker *worker) {
    constexpr int32_t kMax = COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX;
    REDAWeakReference added[kMax];
    unsetAll(added, kMax);
    MOXNetioLocatorInfo info = templateFor(*aliasList);
    int32_t addedCount = 0;
    for (int32_t i = 0; i < clampCount(newCount, kMax); ++i) {
        setAddress(info, locators[i]);
        if (!facade->addEntryport(facade, &added[addedCount], &info, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entryport");
            // The failed call may have written to the slot; it is reset because the next locator
            // reuses it, or it stays unused.
            added[addedCount] = kUnset;
            continue;
        }
        ++addedCount;
    }
    // Added before removing: a port in both lists never closes.
    removeAll(facade, entryports, clampCount(*count, kMax), worker);
    // removeAll has unset the old slots, so when the list shrinks from 3 to 1 the last two are
    // left unset and not stale.
    std::copy(added, added + addedCount, entryports);
    *count = addedCount;
    return 1;
}

} // extern "C"

// Fixtures of the in-memory writer history tests: a recording stand-in of
// the driver's callbacks (allocator included), a default creation property,
// a history made through the plugin record, and the invariant checker run
// after every step.
#ifndef tests_writer_history_memoryFixture_h
#define tests_writer_history_memoryFixture_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memoryInvariants.h"
#include "osapi/osapi_heapMonitor.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_memory.h"

namespace whmem {

using pavo::writer_history::snFromInt64;
using pavo::writer_history::snToInt64;

// The first length bytes count up from n and the rest stay zero, so key(9, 2) holds 9, 10 and
// fourteen zeros. The cast wraps past 255: key(250, 16) runs 250 to 255 and then 0 to 9. Keys made
// from the same n with different lengths share a prefix.
inline MIGRtpsKeyHash key(uint8_t n, int length = 16) {
    MIGRtpsKeyHash k{};
    for (int i = 0; i < 16; ++i) {
        k.value[i] = static_cast<unsigned char>(i < length ? n + i : 0);
    }
    k.length = length;
    return k;
}

inline MOXNtpTime t(int64_t sec, uint32_t frac = 0) {
    return MOXNtpTime{sec, frac};
}

// The driver stand-in: every call is counted; a few can be made to fail.
struct Driver {
    // Value-initialized, so a callback the constructor does not set stays null.
    PRESWriterHistoryDriverPluginCallbacks record{};
    // Buffers handed out by getBuffer and not yet given back; the destructor of History expects
    // the set to be empty.
    std::set<char *> liveBuffers;
    int bufferGets = 0;
    int initializeSamples = 0;
    int finalizeSamples = 0;
    int initializeInstances = 0;
    int finalizeInstances = 0;
    // Starts at 1, so the first instance initialized through this driver gets instance number 1.
    int64_t instanceCounter = 1;
    std::vector<MIGRtpsKeyHash> replaced;
    std::map<int, bool> passes; // evaluateSample per session (absent: pass)
    // The virtual sns onApplicationAcknowledgement was called for, with the
    // response data's length.
    std::vector<std::pair<int64_t, int32_t>> appAcked;
    // finalizeSampleInBatch calls: the sample count and the first position.
    std::vector<std::pair<int32_t, int32_t>> finalizedInBatch;
    int closedBatches = 0;
    bool failNewAllocator = false;
    bool failInitializeSample = false;
    // What getSampleSerializedSize reports. A test raises it above the key cap to push a key
    // buffer out of the pool.
    uint32_t serializedKeySize = 8;
    // The payload length the database fixture's initializeSample writes
    // ('x's), or -1 for its "p<sn>".
    int32_t payloadLength = -1;

    // The callbacks are lambdas without captures, as they must convert to plain function pointers,
    // so listenerData is their way back to the driver.
    static Driver *of(const PRESWriterHistoryDriverPluginCallbacks *r) {
        return static_cast<Driver *>(r->listenerData);
    }
    // The allocator is the callback record itself, because newAllocator hands back the pointer it
    // was given. That makes this cast valid for getBuffer and returnBuffer too.
    static Driver *ofAllocator(void *a) {
        return of(static_cast<const PRESWriterHistoryDriverPluginCallbacks *>(a));
    }

    explicit Driver(bool withEvaluate = false) {
        record.listenerData = this;
        record.newAllocator = [](void *p, int32_t, int32_t, int32_t) -> void * {
            return ofAllocator(p)->failNewAllocator ? nullptr : p;
        };
        record.deleteAllocator = [](void *) {};
        // The requested size is ignored: 256 bytes are handed out whatever the history asks for,
        // which matches the sample sizes in Property.
        record.getBuffer = [](void *a, REDABuffer *b, uint16_t) {
            Driver *d = ofAllocator(a);
            ++d->bufferGets;
            // Zeroed: initializeSample serializes nothing, and the database
            // history stores these bytes as the sample's payload.
            b->pointer = static_cast<char *>(std::calloc(1, 256));
            b->length = 256;
            d->liveBuffers.insert(b->pointer);
            return 1;
        };
        record.returnBuffer = [](void *a, REDABuffer *b) {
            // The pointer is taken out of the set before it is freed, while its value may still be
            // used.
            ofAllocator(a)->liveBuffers.erase(b->pointer);
            std::free(b->pointer);
        };
        record.initializeSample = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                     PAVO_WriterHistory_Sample *, const void *, int, int, void *,
                                     REDAWorker *) {
            Driver *d = of(r);
            // Counted before the result is chosen, so a refused sample counts as well.
            ++d->initializeSamples;
            return d->failInitializeSample ? 1 : 0;
        };
        record.finalizeSample = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                   PAVO_WriterHistory_Sample *, REDAWorker *) {
            ++of(r)->finalizeSamples;
            return 0;
        };
        record.initializeInstance = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                       PAVO_WriterHistory_Instance *instance, int, const void *,
                                       REDAWorker *) {
            Driver *d = of(r);
            ++d->initializeInstances;
            instance->instanceSn = snFromInt64(d->instanceCounter++);
            // The key bytes are written only if the history has attached a key buffer. The length
            // becomes 4, which tests read back as proof that the driver wrote through that buffer.
            if (instance->keyData != nullptr && instance->keyData[0].pointer != nullptr) {
                instance->keyData[0].length = 4;
                std::memcpy(instance->keyData[0].pointer, "key!", 4);
            }
            return 0;
        };
        record.finalizeInstance = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                     PAVO_WriterHistory_Instance *, REDAWorker *) {
            ++of(r)->finalizeInstances;
            return 0;
        };
        record.onReplaceInstance = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                      const MIGRtpsKeyHash *k, REDAWorker *) {
            // The hash is copied, so a test can read it after the callback's pointer is gone.
            of(r)->replaced.push_back(*k);
            return 0;
        };
        record.closeBatch = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                               PAVO_WriterHistory_Sample *) {
            ++of(r)->closedBatches;
            return 0;
        };
        record.finalizeSampleInBatch = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                          PAVO_WriterHistory_Sample *, REDABuffer *, int32_t count,
                                          int32_t first) {
            of(r)->finalizedInBatch.emplace_back(count, first);
            return 0;
        };
        record.onApplicationAcknowledgement =
            [](const PRESWriterHistoryDriverPluginCallbacks *r, const MIGRtpsGuid *,
               const REDASequenceNumber *vsn, const REDABuffer *, const char *, int32_t length,
               const MIGRtpsGuid *, int32_t, PAVO_WriterHistory_Sample *, REDAWorker *) {
                of(r)->appAcked.emplace_back(snToInt64(*vsn), length);
                return 0;
            };
        record.getSampleSerializedSize = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                            uint32_t *size, const void *) {
            *size = of(r)->serializedKeySize;
            return 0;
        };
        // Without the flag evaluateSample stays null, and the history runs with no filter
        // callback.
        if (withEvaluate) {
            record.evaluateSample = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                       const void *, const void *, int32_t session, int *pass,
                                       int *cacheable) {
                // A session missing from the map passes, so a test lists just the sessions that
                // should fail.
                auto it = of(r)->passes.find(session);
                *pass = it == of(r)->passes.end() || it->second ? 1 : 0;
                *cacheable = 1;
                return 0;
            };
        }
    }
    // listenerData holds this object's address; a copied record would still lead to the first
    // driver.
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;
};

// p points into the arrays beside it, so it may be used only while this object lives at the same
// address. The defaults describe one session and one encapsulation; tests change single fields
// before creating a history.
struct Property {
    // The second element counts only when a test raises encapsulationCount to 2; the same goes for
    // the second sample and key sizes.
    MOXEncapsulationInfo encapsulations[2] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    PAVO_WriterHistory_BufferProperty sampleSizes[2] = {{256, 4}, {256, 4}};
    PAVO_WriterHistory_BufferProperty keySizes[2] = {{64, 4}, {32, 4}};
    // Without effect until a test also sets nonCacheableSessionCount, which starts at zero.
    int32_t nonCacheable[4] = {};
    PAVO_WriterHistory_Property p{};

    Property() {
        p.initialSamples = 4;
        p.maxSamples = -1;
        p.samplesIncrement = -1;
        p.initialInstances = 2;
        p.maxInstances = -1;
        p.instancesIncrement = -1;
        p.maxSamplesPerInstance = -1;
        p.instanceHashBuckets = 7;
        p.historyKind = 1;
        p.historyDepth = 1;
        p.lifespan = MOX_NTP_TIME_INFINITE;
        p.minSampleKeepDuration = t(0);
        p.maxSampleKeepDuration = t(0);
        p.sessionCount = 1;
        p.nonCacheableSessionIds = nonCacheable;
        p.maxSamplesPerBatch = 1;
        p.maxBatches = -1;
        p.sampleMetaDataSize = {64, 8};
        p.sampleInlineQosSize = {64, 8};
        p.filterStatusCapacity = -1;
        p.encapsulations = encapsulations;
        p.encapsulationCount = 1;
        p.sampleSerializedDataSize = sampleSizes;
        p.instanceKeyDataSize = keySizes;
        p.instanceKeyDataMaxSize = -1;
        // Stands for an unset number: a history created with it begins at sequence number 1.
        p.initialSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        p.appAckRemoteReaderCount = 4;
        p.maxRemoteReaders = -1;
        p.initialVirtualWriters = 2;
        p.maxVirtualWriters = -1;
        p.virtualWritersIncrement = -1;
        p.autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
        p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
    }
};

// The invariants every step keeps.
inline ::testing::AssertionResult invariantsHold(const WhHistory *h) {
    // The checker returns its findings as text. An empty text means every invariant holds;
    // otherwise the text becomes the failure message of the EXPECT_TRUE around the call.
    const std::string problems = invariantProblems(h);
    if (problems.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << problems;
}

// A history made through the plugin record.
struct History {
    // Held by reference and used up to the last line of the destructor, so the driver must be
    // declared before the history.
    Driver &driver;
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    // Stays null when creation fails, which the destructor uses to skip the invariant check and
    // destroyHistory.
    WhHistory *h = nullptr;
    int createResult = -1;
    MIGRtpsGuid writerGuid{1, 2, 3, 0x102};
    MIGRtpsGuid virtualGuid{1, 2, 3, 0x102};

    History(Driver &d, const PAVO_WriterHistory_Property &p)
        : History(d, p, MIGRtpsGuid{1, 2, 3, 0x102}) {}
    // A history known by the given writer GUID (its own virtual writer too).
    History(Driver &d, const PAVO_WriterHistory_Property &p, const MIGRtpsGuid &guid)
        : driver(d), writerGuid(guid), virtualGuid(guid) {
        // ASSERT macros return from the enclosing function and cannot be used in a constructor.
        // The creation result is therefore stored, and a test asserts on createResult before it
        // touches h.
        EXPECT_EQ(PAVO_WriterHistory_MemoryPlugin_create(&plugin), 0);
        PAVO_WriterHistory_Handle handle = nullptr;
        createResult =
            plugin->createHistory(plugin, &handle, &p, &d.record, &writerGuid, &virtualGuid,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
        h = static_cast<WhHistory *>(handle);
    }
    // The order matters: the invariants are read while the history exists, the history goes before
    // the plugin whose functions destroy it, and the buffers are checked last, once destruction
    // has had its chance to return them.
    ~History() {
        if (h != nullptr) {
            EXPECT_TRUE(invariantsHold(h));
            EXPECT_EQ(plugin->destroyHistory(plugin, h, nullptr), 0);
        }
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
        EXPECT_TRUE(driver.liveBuffers.empty());
    }
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    int registerInstance(const MIGRtpsKeyHash &k, MOXNtpTime when = t(1)) {
        // The same time serves as both timestamps, and no worker is passed.
        return plugin->registerInstance(plugin, h, &k, "user data", &when, &when, nullptr);
    }
    WhInstance *find(const MIGRtpsKeyHash &k) {
        // Starts as null and the result code is dropped, so an unknown key comes back as a null
        // pointer. No loan is taken, which lets tests look at an instance without disturbing its
        // loanCount.
        WhInstance *i = nullptr;
        WriterHistoryMemory_findInstanceEntry(h, &i, &k);
        return i;
    }
};

// Live blocks of the tracked heap.
inline int64_t liveBlocks() {
    // The difference of two running totals, useful when compared with an earlier reading. Heap
    // monitoring has to be on for the totals to mean anything.
    MOXOsapiHeapStats stats{};
    MOXOsapiHeap_statGet(&stats);
    return stats.allocationCount - stats.releaseCount;
}

} // namespace whmem

#endif

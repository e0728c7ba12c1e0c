// Layouts of the periphery records that outer libraries build or read: file
// tracker properties and events, heap monitoring records and statistics, bit
// vectors, Bloom filters and the database status records.
#include "osapi/osapi_fileTracker.h"
#include "osapi/osapi_heapMonitor.h"
#include "reda/reda_bloomFilter.h"
#include "reda/reda_dbShell.h"

#include <gtest/gtest.h>

#include <cstddef>

static_assert(sizeof(MOXOsapiFileTrackerProperty) == 24);
static_assert(offsetof(MOXOsapiFileTrackerProperty, pollPeriod) == 4);
static_assert(offsetof(MOXOsapiFileTrackerProperty, threadName) == 8);
static_assert(offsetof(MOXOsapiFileTrackerEvent, fileName) == 8);
static_assert(offsetof(MOXOsapiFileTrackerEvent, accessTime) == 16);
static_assert(offsetof(MOXOsapiFileTrackerEvent, modificationTime) == 32);
static_assert(offsetof(MOXOsapiFileTrackerEvent, statusChangeTime) == 48);
static_assert(offsetof(MOXOsapiFileTrackerListener, onFileEvent) == 8);
static_assert(offsetof(MOXOsapiFileTrackerFileInfoNode, node) == 0);
static_assert(offsetof(MOXOsapiFileTrackerFileInfoNode, listener) == 16);
static_assert(offsetof(MOXOsapiFileTrackerFileInfoNode, fileName) == 32);

static_assert(sizeof(MOXOsapiHeapStats) == 7 * 8);
static_assert(offsetof(MOXOsapiHeapStats, byteTotal) == 8);
static_assert(offsetof(MOXOsapiHeapStats, lowWaterMark) == 24);
static_assert(offsetof(MOXOsapiHeapStats, nextBlockId) == 48);
static_assert(sizeof(MOXOsapiHeapMonitoringParams) == 8);
static_assert(offsetof(MOXOsapiHeapContextEntry, poolBufferSize) == 8);
static_assert(offsetof(MOXOsapiHeapContextEntry, topicName) == 16);
static_assert(offsetof(MOXOsapiHeapContextEntry, functionName) == 24);
static_assert(offsetof(MOXOsapiHeapBlockInfo, size) == 16);
static_assert(offsetof(MOXOsapiHeapBlockInfo, allocationTime) == 32);

static_assert(sizeof(REDABitVector) == 16);
static_assert(offsetof(REDABitVector, bitCount) == 8);
static_assert(offsetof(REDABitVector, byteCount) == 12);
static_assert(offsetof(REDABloomFilter, hashCount) == 8);
static_assert(offsetof(REDABloomFilter, hashes) == 16);
static_assert(offsetof(REDABloomFilter, hashDefinition) == 24);
static_assert(offsetof(REDABloomFilter, elementCount) == 40);

static_assert(sizeof(REDAWeakReferenceManagerInfo) == 24);
static_assert(offsetof(REDAWeakReferenceManagerInfo, allocatedCount) == 20);
static_assert(offsetof(REDATableInfo, skiplistInfo) == 16);
static_assert(offsetof(REDADatabaseInfo, workerFactoryInfo) == 16);

TEST(PeripheryLayout, RecordsArePinned) {
    EXPECT_EQ(sizeof(MOXOsapiHeapStats), 56u);
}

// Layouts of the hashing, compression, host, shared-memory, socket, tracker
// and concurrent-queue records.
#include <gtest/gtest.h>

#include <cstddef>

#include "osapi/osapi_compression.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_sharedMemory.h"
#include "osapi/osapi_socket.h"
#include "reda/reda_concurrentQueue.h"

TEST(Layout, HashRecords) {
    static_assert(sizeof(MOXOsapiMD5State) == 88);
    static_assert(offsetof(MOXOsapiMD5State, state) == 8);
    static_assert(offsetof(MOXOsapiMD5State, buffer) == 24);
    static_assert(sizeof(MOXOsapiHash) == 18);
    static_assert(offsetof(MOXOsapiHash, length) == 16);
    static_assert(offsetof(MOXOsapiHash, flags) == 17);
    static_assert(offsetof(MOXOsapiHashStream, kind) == 8);
    static_assert(offsetof(MOXOsapiHashStream, state) == 9);
    static_assert(offsetof(MOXOsapiHashStream, hash) == 10);
    SUCCEED();
}

TEST(Layout, CompressionPlugin) {
    static_assert(offsetof(MOXOsapiCompressionPlugin, fixedOverhead) == 4);
    static_assert(offsetof(MOXOsapiCompressionPlugin, compress) == 8);
    static_assert(offsetof(MOXOsapiCompressionPlugin, getStreamMaxOverhead) == 8 + 10 * 8);
    static_assert(sizeof(MOXOsapiCompressionPlugin) == 96);
    static_assert(offsetof(MOXOsapiCompressionStreamProperty, level) == 4);
    static_assert(offsetof(MOXOsapiCompressionStreamProperty, output) == 8);
    static_assert(offsetof(MOXOsapiCompressionStreamProperty, outputBuffer) == 16);
    SUCCEED();
}

TEST(Layout, HostAndSharedMemory) {
    static_assert(sizeof(MOXOsapiHostInterface) == 44);
    static_assert(offsetof(MOXOsapiProcessMemoryInfo, virtualBytes) == 8);
    static_assert(offsetof(MOXOsapiProcessCpuInfo, systemTime) == 16);
    static_assert(sizeof(MOXOsapiSharedMemorySegmentHeader) == 16);
    static_assert(offsetof(MOXOsapiSharedMemorySegmentHeader, ownerPid) == 4);
    static_assert(offsetof(MOXOsapiSharedMemorySegmentHeader, key) == 8);
    static_assert(offsetof(MOXOsapiSharedMemorySegmentHeader, totalSize) == 12);
    static_assert(offsetof(MOXOsapiSharedMemorySegment, header) == 8);
    static_assert(offsetof(MOXOsapiSharedMemorySegment, userAddress) == 16);
    static_assert(offsetof(MOXOsapiSharedMemorySemMutex, owner) == 16);
    SUCCEED();
}

TEST(Layout, InterfaceRecords) {
    static_assert(sizeof(MOXOsapiSocket_InterfaceDescription) == 32);
    static_assert(offsetof(MOXOsapiSocket_InterfaceDescription, index) == 8);
    static_assert(offsetof(MOXOsapiSocket_InterfaceDescription, address) == 16);
    static_assert(offsetof(MOXOsapiSocket_InterfaceDescription, flags) == 24);
    static_assert(offsetof(MOXOsapiInterfaceTrackerEvent, interfaceDescription) == 8);
    static_assert(offsetof(MOXOsapiInterfaceTrackerListener, onEvent) == 8);
    static_assert(offsetof(MOXOsapiInterfaceTrackerProperty, threadName) == 16);
    static_assert(offsetof(MOXOsapiQueryInterfaceMetadata, removed) == 8);
    static_assert(offsetof(MOXOsapiQueryInterfaceMetadata, flagsChanged) == 16);
    SUCCEED();
}

TEST(Layout, ConcurrentQueueRecords) {
    static_assert(sizeof(REDAConcurrentQueueVersion) == 2);
    static_assert(sizeof(REDAConcurrentQueueStateInfo) == 44);
    static_assert(offsetof(REDAConcurrentQueueStateInfo, nextReadable) == 8);
    static_assert(offsetof(REDAConcurrentQueueStateInfo, readInProgress) == 28);
    static_assert(offsetof(REDAConcurrentQueueStateInfo, oldestCookie) == 40);
    EXPECT_EQ(REDA_CONCURRENT_QUEUE_VERSION_DEFAULT.majorVersion, 4);
    EXPECT_EQ(REDA_CONCURRENT_QUEUE_VERSION_BEFORE_BUG_14240_FIX.majorVersion, 1);
}

// Layouts of the RTPS message records that other modules and the wire rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "mig/mig_interpreter.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsBitmap.h"

TEST(MigLayout, Identifiers) {
    static_assert(sizeof(MIGRtpsGuid) == 16);
    static_assert(offsetof(MIGRtpsGuid, objectId) == 12);
    static_assert(sizeof(MIGRtpsKeyHash) == 20);
    static_assert(offsetof(MIGRtpsKeyHash, length) == 16);
    static_assert(sizeof(MIGRtpsProductVersion) == 4);
    static_assert(sizeof(MIGRtpsBitmap) == 44);
    static_assert(offsetof(MIGRtpsBitmap, numBits) == 8);
    static_assert(offsetof(MIGRtpsBitmap, bits) == 12);
    static_assert(sizeof(MIGRtpsGuidPrefix) == 12);
    SUCCEED();
}

TEST(MigLayout, InterpreterRecords) {
    static_assert(sizeof(MIGInterpreterListenerKey) == 20);
    static_assert(offsetof(MIGInterpreterListenerKey, localObjectId) == 16);
    static_assert(sizeof(MIGInterpreterListenerRO) == 8 + MIG_INTERPRETER_LISTENER_PARAMETER_SIZE);
    static_assert(offsetof(MIGInterpreterListener, onSubmessage) == 0);
    static_assert(sizeof(MIGMessageInterceptor) == 16);
    static_assert(offsetof(MIGMessageInterceptor, data) == 8);
    static_assert(offsetof(MIGInterpreterProperty, checkAlignment) == 4);
    static_assert(offsetof(MIGInterpreterProperty, listenerTableAllocation) == 32);
    static_assert(offsetof(MIGInterpreterProperty, listenerTableBuckets) == 44);
    static_assert(offsetof(MIGInterpreterProperty, securityInterceptor) == 48);
    static_assert(offsetof(MIGInterpreterStat, messages) == 4 * 39);
    static_assert(offsetof(MIGInterpreterStat, crcErrorsSinceReset) == 4 * 46);
    static_assert(offsetof(MIGInterpreterReceivedMessage, receptionTime) == 32);
    static_assert(offsetof(MIGInterpreterReceivedMessage, captureContext) == 48);
    static_assert(sizeof(MIGInterpreterWorkerStat) == 48);
    static_assert(offsetof(MIGRtpsAppAckPerVirtualWriter, node) == 0);
    static_assert(offsetof(MIGRtpsWriterInfo, node) == 0);
    static_assert(offsetof(MIGRtpsVirtualWriterInfo, node) == 0);
    SUCCEED();
}

// A DATA as a reader service delivers it, turned into what a reader queue
// takes: the numbers, flags, payload, batch information, inline QoS and
// sender, the coherent-set numbers left for the inline QoS to give.
#include <gtest/gtest.h>

#include "mig/receivedSample.hpp"

namespace {

// Every field of two streams; a stream made here must be one the stream
// calls could have made.
void expectSameStream(const MOXCdrStream &a, const MOXCdrStream &b) {
    // Fields are compared one by one so that a failure names the field. Pointers are compared as
    // addresses, so both streams must lie on the very same buffer, not on equal copies.
    EXPECT_EQ(a.buffer, b.buffer);
    EXPECT_EQ(a.alignBase, b.alignBase);
    EXPECT_EQ(a.savedAlignBase, b.savedAlignBase);
    EXPECT_EQ(a.bufferLength, b.bufferLength);
    EXPECT_EQ(a.currentPosition, b.currentPosition);
    EXPECT_EQ(a.needByteSwap, b.needByteSwap);
    EXPECT_EQ(a.endian, b.endian);
    EXPECT_EQ(a.nativeEndian, b.nativeEndian);
    EXPECT_EQ(a.encapsulationKind, b.encapsulationKind);
    EXPECT_EQ(a.encapsulationOptions, b.encapsulationOptions);
    EXPECT_EQ(a.zeroOnAlign, b.zeroOnAlign);
    EXPECT_EQ(a.encodingState1, b.encodingState1);
    EXPECT_EQ(a.encodingState2, b.encodingState2);
    EXPECT_EQ(a.parameterListBegun, b.parameterListBegun);
    EXPECT_EQ(a.writerHistoryState, b.writerHistoryState);
    EXPECT_EQ(a.noSentinel, b.noSentinel);
    EXPECT_EQ(a.extendedParameterHeaders, b.extendedParameterHeaders);
    EXPECT_EQ(a.encodingState7, b.encodingState7);
    EXPECT_EQ(a.userContext, b.userContext);
    EXPECT_EQ(a.payloadUncompressed, b.payloadUncompressed);
}

// The inline QoS stream is the one MOXCdrStream_init and MOXCdrStream_setBuffer
// give, with the QoS bytes and without any.
TEST(ReceivedSample, InlineQosStreamIsAFreshStreamOnTheQos) {
    char payload[8] = {0, 1, 0, 0, 5, 0, 0, 0};
    char qos[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    const REDASequenceNumber sn{0, 1};
    const REDABuffer data{8, payload};
    const REDABuffer inlineQos{12, qos};
    // The cast gives both list elements one type; a bare nullptr would leave the loop's list
    // without a type to deduce.
    for (const REDABuffer *q : {&inlineQos, static_cast<const REDABuffer *>(nullptr)}) {
        MIGGeneratorSample g{};
        ASSERT_EQ(MIGGeneratorSample_set(&g, &sn, nullptr, &sn, 0, nullptr, nullptr, nullptr, 0x05,
                                         0, nullptr, &data, q, nullptr, nullptr),
                  1);
        // The expected stream is built by the library calls themselves, so the test follows them
        // if their defaults change. Without QoS the buffer call is left out and the stream stays
        // as init leaves it.
        MOXCdrStream expected{};
        MOXCdrStream_init(&expected);
        if (q != nullptr) {
            MOXCdrStream_setBuffer(&expected, qos, sizeof qos);
        }
        // The checks sit in a helper, so a failure would otherwise not tell which of the two
        // passes it came from.
        SCOPED_TRACE(q != nullptr ? "with inline QoS" : "without");
        expectSameStream(pavo::mig::receivedSampleOf(g).inlineQosStream, expected);
    }
}

TEST(ReceivedSample, CarriesWhatTheQueueReads) {
    char payload[8] = {0, 1, 0, 0, 5, 0, 0, 0};
    char info[4] = {1, 2, 3, 4};
    char qos[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    MIGGeneratorSample g{};
    // The numbers 7 and 9 differ so that swapping the two sequence numbers on the way would show.
    const REDASequenceNumber sn{0, 7};
    const REDASequenceNumber virtualSn{0, 9};
    const MOXNtpTime source{3, 4};
    const REDABuffer data{8, payload};
    const REDABuffer inlineQos{8, qos};
    const REDABuffer sampleInfo{4, info};
    ASSERT_EQ(MIGGeneratorSample_set(&g, &sn, nullptr, &virtualSn, 2, nullptr, &source, nullptr,
                                     0x07, 0, nullptr, &data, &inlineQos, &sampleInfo, nullptr),
              1);
    // Set after the call, so nothing the call writes can replace them.
    g.batchSampleCount = 3;
    g.sourceGuid = MIGRtpsGuid{1, 2, 3, 0x102};

    const MIGReceivedSample r = pavo::mig::receivedSampleOf(g);
    EXPECT_EQ(r.sn.low, 7u);
    EXPECT_EQ(r.secondSn.low, 9u);
    // One half of each coherent-set number is checked: high is -1 in the first, low is all ones in
    // the second. Neither value comes from the numbers 7 and 9 given above.
    EXPECT_EQ(r.coherentSetSn.high, -1);
    EXPECT_EQ(r.groupCoherentSetSn.low, 0xFFFFFFFFu);
    EXPECT_EQ(r.sourceTimestampPresent, 1);
    // An assertion, since the next check reads through this pointer.
    ASSERT_NE(r.sourceTimestamp, nullptr);
    EXPECT_EQ(r.sourceTimestamp->frac, 4u);
    EXPECT_EQ(r.submessageFlags, 0x07u);
    // These are address comparisons: the result points at the caller's payload, batch information
    // and QoS rather than at copies, so those buffers must outlive it.
    EXPECT_EQ(r.serializedData.pointer, payload);
    EXPECT_EQ(r.serializedData.length, 8);
    EXPECT_EQ(r.batchInfo.pointer, info);
    EXPECT_EQ(r.batchSampleCount, 3);
    EXPECT_EQ(r.batchLastSnOffset, 2);
    EXPECT_EQ(r.inlineQosLength, 8);
    EXPECT_EQ(r.inlineQosStream.buffer, qos);
    EXPECT_EQ(r.senderGuid.objectId, 0x102u);

    // Without a source timestamp or inline QoS.
    ASSERT_EQ(MIGGeneratorSample_set(&g, &sn, nullptr, &virtualSn, 0, nullptr, nullptr, nullptr,
                                     0x05, 0, nullptr, &data, nullptr, nullptr, nullptr),
              1);
    // g is used a second time, so these checks also show that null arguments replace the
    // timestamp, QoS and batch information of the first call instead of leaving them in place.
    const MIGReceivedSample plain = pavo::mig::receivedSampleOf(g);
    EXPECT_EQ(plain.sourceTimestampPresent, 0);
    EXPECT_EQ(plain.sourceTimestamp, nullptr);
    EXPECT_EQ(plain.inlineQosLength, 0);
    EXPECT_EQ(plain.batchInfo.length, 0);
}

} // namespace

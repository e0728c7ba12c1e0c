// The generator tests' fixtures: a recording sender behind the generator's
// sender seam, and a generator over the interpreter fixture so that what is
// sent can be parsed back.
#ifndef tests_mig_generatorSupport_h
#define tests_mig_generatorSupport_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "interpreterSupport.h"
#include "mig/mig_generator.h"

namespace migtest {

// Records every message sent, flattened, and answers the capability query.
struct FakeSender {
    int32_t messageSizeMax = 65507;
    int32_t gatherCountMax = 128;
    // Returned only after the message has been recorded, so a send that a test makes fail still
    // leaves its entry in messages.
    int sendResult = 1;
    int queryResult = 1;
    // Grows in step with bufferCounts: entry i of both describes the same send, and nothing here
    // empties them when a generator is replaced.
    std::vector<Bytes> messages;
    std::vector<int> bufferCounts;
    // Copies of the payload bytes seen at send time, by message.
    std::function<void(const REDABuffer *, int)> onSend;

    // The pointer is only a token to be handed back to send and query, which cast it to FakeSender
    // again. Real MOXNetioSender functions would misread the object.
    MOXNetioSender *asSender() { return reinterpret_cast<MOXNetioSender *>(this); }
    static FakeSender *of(MOXNetioSender *s) { return reinterpret_cast<FakeSender *>(s); }

    static int send(MOXNetioSender *sender, MOXNetioSenderDestinationGroup *,
                    const REDAWeakReference *, int, const REDABuffer *buffers, int count, int32_t,
                    const MOXNetioSenderCaptureRequest *, REDAWorker *) {
        FakeSender *self = of(sender);
        Bytes flat;
        // The gathered buffers are joined into one owned copy, so a recorded message stays valid
        // after the generator reuses its memory. Buffers of 20 and 32 bytes give one 52-byte entry
        // and a buffer count of 2.
        for (int i = 0; i < count; ++i) {
            flat.insert(flat.end(), buffers[i].pointer, buffers[i].pointer + buffers[i].length);
        }
        self->messages.push_back(flat);
        self->bufferCounts.push_back(count);
        // Runs after the copy is stored, so a callback can compare the live buffers with
        // messages.back(). An empty std::function would throw if called.
        if (self->onSend) {
            self->onSend(buffers, count);
        }
        return self->sendResult;
    }
    static int query(MOXNetioSender *sender, int32_t *sizeMax, int32_t *countMax,
                     MOXNetioSenderDestinationGroup *, const REDAWeakReference *, int,
                     REDAWorker *) {
        FakeSender *self = of(sender);
        *sizeMax = self->messageSizeMax;
        *countMax = self->gatherCountMax;
        return self->queryResult;
    }
    static constexpr MIGGeneratorSenderInterface kInterface = {&FakeSender::send,
                                                               &FakeSender::query};
};

// A destination handle: the fake sender does not read it.
inline const REDAWeakReference *someDestination() {
    static REDAWeakReference wr{};
    return &wr;
}

constexpr uint32_t kRemoteWords[3] = {kRemote.hostId, kRemote.appId, kRemote.instanceId};
constexpr MIGRtpsGuid kReaderGuid{kLocal.hostId, kLocal.appId, kLocal.instanceId, kReader};
// Has the same local prefix as kReaderGuid: the generator speaks as kRemote in both roles, as a
// writer to kReaderGuid and as a reader to kWriterGuid.
constexpr MIGRtpsGuid kWriterGuid{kLocal.hostId, kLocal.appId, kLocal.instanceId, kWriter};

class GeneratorTest : public InterpreterTest {
  protected:
    // Prepares the interpreter side only; generator_ stays null until a test calls makeGenerator.
    void SetUp() override { make(); }
    void TearDown() override {
        // The generator goes before the base fixture is torn down, because deleting it needs a
        // worker from env_.
        MIGGenerator_delete(generator_, env_.worker());
        generator_ = nullptr;
        InterpreterTest::TearDown();
    }

    // A generator from kRemote over the fake sender.
    void makeGenerator(const MIGGeneratorProperty *property = nullptr) {
        MIGGenerator_delete(generator_, env_.worker());
        generator_ = MIGGenerator_newEx(kRemoteWords, sender_.asSender(), &FakeSender::kInterface,
                                        property, clock_.clock(), nullptr, env_.factory());
        // A fatal failure here leaves only this helper, and the calling test carries on with a
        // null generator_.
        ASSERT_NE(generator_, nullptr);
    }
    MIGGeneratorProperty defaults() const {
        MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
        return p;
    }
    bool begin(MIGGeneratorSecurityProperty *security = nullptr, int byteOrder = -1) {
        return MIGGenerator_beginMessage(generator_, byteOrder, nullptr, someDestination(), 1, 0,
                                         security, env_.worker()) == 1;
    }
    bool finish() { return MIGGenerator_finishMessage(generator_, env_.worker()) == 1; }
    MIGGeneratorContext *context() {
        return static_cast<MIGGeneratorContext *>(
            REDAWorker_assertObject(env_.worker(), generator_->contextPerWorker));
    }

    // A sample with a payload of the given bytes and flags.
    MIGGeneratorSample &sample(const Bytes &payload,
                               uint8_t flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D,
                               uint32_t sn = 1, const MOXNtpTime *time = nullptr) {
        // Kept in a member because serialized_ points into it. Each call overwrites payload_,
        // serialized_ and sample_, so a reference from an earlier call then shows the new sample.
        payload_ = payload;
        serialized_[0] =
            MIGGeneratorSerializedData{1,
                                       REDABuffer{static_cast<int32_t>(payload_.size()),
                                                  reinterpret_cast<char *>(payload_.data())},
                                       0};
        const REDASequenceNumber number{0, sn};
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(MIGGeneratorSample_set(&sample_, &number, nullptr, nullptr, 0, nullptr, time,
                                         nullptr, flags, 0, nullptr, nullptr, nullptr, nullptr,
                                         serialized_),
                  1);
        return sample_;
    }

    // The submessage ids of a message, in order.
    static std::vector<uint8_t> ids(const Bytes &m) {
        std::vector<uint8_t> out;
        // Skips the fixed 20-octet RTPS header.
        size_t at = 20;
        while (at + 4 <= m.size()) {
            out.push_back(m[at]);
            // Each submessage states its own byte order in flag bit 0. The octets 07 01 1c 00 give
            // a length of 28, which moves the position from 20 to 52.
            const bool little = (m[at + 1] & 1) != 0;
            const uint16_t toNext = little ? static_cast<uint16_t>(m[at + 2] | (m[at + 3] << 8))
                                           : static_cast<uint16_t>((m[at + 2] << 8) | m[at + 3]);
            // A length of zero means that the submessage runs to the end of the message, except
            // for INFO_TS and PAD, where it means an empty body.
            if (toNext == 0 && m[at] != MIG_RTPS_INFO_TS && m[at] != MIG_RTPS_PAD) {
                break;
            }
            at += 4 + toNext;
        }
        return out;
    }

    FakeSender sender_;
    MIGGenerator *generator_ = nullptr;
    Bytes payload_;
    MIGGeneratorSerializedData serialized_[2]{};
    MIGGeneratorSample sample_{};
};

} // namespace migtest

#endif

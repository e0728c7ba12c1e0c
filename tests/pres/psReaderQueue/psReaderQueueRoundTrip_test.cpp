// The writer history driver's batches through the unkeyed queue's receive
// path: writes batched by the driver, over the batch plugin and over the
// in-memory history, in both byte orders, compressed or not, handed over as
// the reliable reader service would hand their DATA_BATCH and committed as
// it would; a big-endian batch also goes the whole way, through the message
// generator, the interpreter and the best-effort reader service, and batches
// go through the best-effort writer service, a UDPv4 socket on loopback and
// the reader service of a second participant. Each sample is taken back
// with its value, sequence numbers and timestamp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "pres/pres_cstReaderCollator.h"
#include "pres/writerHistoryDriver/writerHistoryRoundTripFixture.h"
#include "psReaderQueueReceiveFixture.h"
#include "support/bestEffortLoop.h"

namespace pavo::test {
namespace {

using whd::WireReader;
using whd::WriterSide;

// Two participants on UDPv4 over loopback: the best-effort writer service
// of one sends each DATA_BATCH the test gives it, the best-effort reader
// service of the other (its receive loop on a thread) hands over what it
// received.
class Loopback {
  public:
    explicit Loopback(uint32_t port)
        : port_(port), pub_(0x0A000021, be::Kind::kUdpv4), sub_(0x0A000022, be::Kind::kUdpv4),
          entry_(be::locatorOf(be::Kind::kUdpv4, port)), reader_(sub_, 0x107, entry_, 4),
          writer_(pub_, 0x102, false, true) {
        reader_.onData = [this](const MIGGeneratorSample &s) {
            WireReader::Got g{
                s,
                migtest::Bytes(s.receivedData.pointer,
                               s.receivedData.pointer + s.receivedData.length),
                migtest::Bytes(s.sampleInfo.pointer, s.sampleInfo.pointer + s.sampleInfo.length)};
            g.sample.inlineQos = REDABuffer{0, nullptr};
            g.sample.inlineQosLength = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                got_.push_back(g);
            }
            arrived_.notify_all();
        };
        matched_ = pub_.ok() && sub_.ok() && reader_.ok() && writer_.ok() &&
                   reader_.addWriter(writer_.guid()) && writer_.addReader(reader_.guid(), entry_);
        if (matched_) {
            loop_ = std::make_unique<be::ReceiveLoop>(sub_);
        }
    }
    ~Loopback() {
        if (loop_ != nullptr) {
            // An RTPS header without submessages wakes the loop up.
            const unsigned char header[20] = {'R', 'T', 'P', 'S', 2, 5, 0x01, 0x99};
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port_));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_TRUE(loop_->stop([&] {
                (void)sendto(fd, header, sizeof header, 0, reinterpret_cast<const sockaddr *>(&to),
                             sizeof to);
            }));
            close(fd);
        }
    }
    Loopback(const Loopback &) = delete;
    Loopback &operator=(const Loopback &) = delete;
    bool ok() const { return matched_; }
    // The batch written by the writer service and received by the reader
    // service; false when it was not sent or did not come.
    bool send(const MIGGeneratorSample &batch, WireReader::Got *out) {
        const int64_t before = writer_.statistics().pairs[0];
        std::vector<char> unused(4);
        const bool written = writer_.write(unused, [&](MIGGeneratorSample &s) {
            s = batch;
            REDAInlineList_initialize(&s.destinationList);
        });
        if (!written || writer_.statistics().pairs[0] != before + 1) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return !got_.empty(); })) {
            return false;
        }
        *out = got_.front();
        got_.erase(got_.begin());
        return true;
    }

  private:
    uint32_t port_;
    be::Participant pub_, sub_;
    MOXNetioLocator entry_;
    be::Reader reader_;
    be::Writer writer_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<WireReader::Got> got_;
    bool matched_ = false;
    std::unique_ptr<be::ReceiveLoop> loop_;
};

// One sample the writer made, as the reader must see it.
struct Written {
    int64_t sn;
    uint32_t value;
    MOXNtpTime timestamp;
    int64_t batchSn = -1;
};

class PsRoundTrip : public PsReceiveFixture {
  protected:
    void SetUp() override {
        PsReceiveFixture::SetUp();
        property_.reliability.kind = 2;
        property_.historyKind = 1; // keep all
        property_.maxSamplesPerRead = 64;
        // The writer's type: a compressed batch of four samples fits.
        property_.base.maxSerializedSampleSize = 256;
    }
    void TearDown() override {
        destroy();
        PsReceiveFixture::TearDown();
    }
    void destroy() {
        if (queue_ != nullptr) {
            check("before delete");
            PRESPsReaderQueue_delete(queue_, nullptr);
            queue_ = nullptr;
        }
    }
    void buildReader() {
        destroy();
        build();
        writer_ = addWriter(writerGuid(1));
        ASSERT_NE(writer_, nullptr);
    }
    // The writer's value is the sample's first word (the driver's key word
    // of an unkeyed type), which is the counter the test type reads.
    static void body(WriterSide &ws, uint32_t value) { ws.body(static_cast<int32_t>(value)); }

    // A DATA_BATCH handed over as the only DATA available.
    void deliver(MIGReceivedSample &r) {
        Outcome o;
        const Sn at = r.sn;
        o.result = PRESPsReaderQueue_newData(
            queue_, &o.committed, &o.exceeded, &o.lost, &o.lostReason, &o.rejected,
            &o.rejectedReason, nullptr, writer_, &at, &at, &r, nullptr, nullptr,
            writer_->ownershipStrength, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        check("after newData");
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.lost, 0) << o.lostReason;
        EXPECT_EQ(o.rejected, 0) << o.rejectedReason;
        // In order: committed at once, the writer queue's next number the
        // DATA_BATCH's own plus one.
        EXPECT_EQ(o.committed, 1);
        Sn next = at;
        REDASequenceNumber_plusplus(&next);
        EXPECT_EQ(REDASequenceNumber_toInt64(&writer_->nextCommittalSn),
                  REDASequenceNumber_toInt64(&next));
        EXPECT_TRUE(pending(writer_).empty());
    }
    // Takes everything and compares it, in order, with what was written.
    void takeAndCompare(const std::vector<Written> &written) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, failReason = 0;
        uint32_t bits = 0;
        ASSERT_EQ(PRESPsReaderQueue_readOrTake(queue_, &failReason, &data, &count, &infos, &count,
                                               -1, nullptr, -1, -1, -1, -1, nullptr, &bits, nullptr,
                                               1, nullptr),
                  1)
            << failReason;
        ASSERT_EQ(count, static_cast<int32_t>(written.size()));
        for (int32_t i = 0; i < count; ++i) {
            const Written &w = written[static_cast<size_t>(i)];
            SCOPED_TRACE(testing::Message() << "sample " << w.sn);
            const PRESSampleInfo &info = infos[i]->info;
            EXPECT_EQ(info.validData, 1);
            EXPECT_EQ(static_cast<const Counter *>(data[i])->value, w.value);
            // The DATA_BATCH's own number as the publication sequence
            // number, the sample's as the virtual one.
            EXPECT_EQ(REDASequenceNumber_toInt64(&info.publicationSequenceNumber), w.batchSn);
            EXPECT_EQ(REDASequenceNumber_toInt64(&info.publicationVirtualSequenceNumber), w.sn);
            PRESSampleInfoTime ts{};
            PRESCstReaderCollator_timeToSampleInfoTime(&ts, &w.timestamp);
            EXPECT_EQ(info.sourceTimestamp.sec, ts.sec);
            EXPECT_EQ(info.sourceTimestamp.nanosec, ts.nanosec);
        }
        PRESPsReaderQueue_finish(queue_, infos, count, &bits, nullptr, nullptr);
        PRESPsReaderQueue_returnSampleArrays(queue_, &infos, &data);
        check("after finish");
        EXPECT_EQ(queue_->totalSampleCount, 0);
    }
    void batches(bool memoryBatches, bool overTheWire = false);

    Writer *writer_ = nullptr;
};

void PsRoundTrip::batches(bool memoryBatches, bool overTheWire) {
    uint32_t port = 18341;
    for (bool little : {true, false}) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "little " << little << " compressed " << compressed);
            buildReader();
            // A writer of its own per run: the reader service drops numbers
            // it already passed.
            std::unique_ptr<Loopback> net =
                overTheWire ? std::make_unique<Loopback>(port++) : nullptr;
            ASSERT_TRUE(net == nullptr || net->ok());
            WriterSide ws(little, compressed, true, memoryBatches, false);
            ASSERT_NE(ws.d.get(), nullptr);
            std::vector<Written> written, pending;
            int batches = 0;
            auto flush = [&] {
                int count = 0, flushed = 0, reason = 0;
                PAVO_WriterHistory_Sample *samples[2] = {};
                int32_t ids[2] = {};
                ASSERT_EQ(PRESWriterHistoryDriver_flush(ws.d.get(), &reason, &count, samples, ids,
                                                        nullptr, nullptr, &flushed, nullptr, 1,
                                                        nullptr),
                          1)
                    << reason;
                ASSERT_EQ(count, 1);
                const MIGGeneratorSample &g = samples[0]->generatorSample;
                EXPECT_EQ((g.flags & 0x01) != 0, little);
                ASSERT_EQ(g.batchSampleCount, pending.size());
                EXPECT_EQ(REDASequenceNumber_toInt64(&g.virtualSn), pending.front().sn);
                EXPECT_EQ((g.serializedData[0].buffer.pointer[3] & 0x1C) != 0, compressed);
                if (net != nullptr) {
                    WireReader::Got got;
                    ASSERT_TRUE(net->send(g, &got));
                    EXPECT_EQ(got.sample.batchSampleCount, g.batchSampleCount);
                    EXPECT_EQ(REDASequenceNumber_toInt64(&got.sample.sn),
                              REDASequenceNumber_toInt64(&g.sn));
                    MIGReceivedSample r = whd::receivedOf(got);
                    deliver(r);
                } else {
                    MIGReceivedSample r = whd::receivedOf(*samples[0], true);
                    deliver(r);
                }
                for (Written &w : pending) {
                    w.batchSn = REDASequenceNumber_toInt64(&g.sn);
                }
                written.insert(written.end(), pending.begin(), pending.end());
                pending.clear();
                ++batches;
                ws.returnSample(samples[0]);
            };
            for (int64_t i = 0; i < 14; ++i) {
                const uint32_t value = 0x22000000u + static_cast<uint32_t>(i) * 0x030201u;
                body(ws, value);
                const whd::Sample s{value};
                // Every other sample has its own timestamp.
                const MOXNtpTime ts{200 + i / 2, 0x80000000u};
                int reason = 0, flushNeeded = 0;
                const auto append = [&] {
                    return PRESWriterHistoryDriver_serializeSampleInBatch(
                        ws.d.get(), &reason, nullptr, &flushNeeded,
                        PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, ws.byteOrder(), nullptr, nullptr,
                        nullptr, &s, nullptr, &ts, 0, 0, nullptr, nullptr);
                };
                int ok = append();
                if (!ok && flushNeeded) {
                    flush();
                    ok = append();
                }
                ASSERT_EQ(ok, 1) << reason << " at " << i;
                pending.push_back(Written{i + 1, value, ts});
                if (flushNeeded) {
                    flush();
                }
            }
            if (!pending.empty()) {
                flush();
            }
            EXPECT_GE(batches, 3);
            takeAndCompare(written);
            destroy(); // before the writer side goes
        }
    }
}

TEST_F(PsRoundTrip, Batches) {
    batches(false);
}

TEST_F(PsRoundTrip, BatchesOverTheInMemoryHistory) {
    batches(true);
}

// The driver's batches written by the best-effort writer service, over a
// socket on loopback, received by the reader service of another
// participant and handed to the queue.
TEST_F(PsRoundTrip, BatchesThroughTheWriterServiceOverLoopback) {
    batches(false, true);
}

// A big-endian batch of three writes from the driver, sent by the
// generator and received by the best-effort reader service, then handed to
// the queue as the pub/sub service would.
TEST_F(PsRoundTrip, ABigEndianBatchOverTheWire) {
    buildReader();
    WriterSide ws(false, false, true, false, false);
    ASSERT_NE(ws.d.get(), nullptr);
    std::vector<Written> written;
    for (int64_t i = 0; i < 3; ++i) {
        const uint32_t value = 0x33000000u + static_cast<uint32_t>(i);
        body(ws, value);
        const whd::Sample s{value};
        const MOXNtpTime ts{300 + i, 0x40000000u};
        int reason = 0, flushNeeded = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                      ws.d.get(), &reason, nullptr, &flushNeeded,
                      PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, ws.byteOrder(), nullptr, nullptr,
                      nullptr, &s, nullptr, &ts, 0, 0, nullptr, nullptr),
                  1)
            << reason;
        written.push_back(Written{i + 1, value, ts});
    }
    int count = 0, flushed = 0, reason = 0;
    PAVO_WriterHistory_Sample *samples[2] = {};
    int32_t ids[2] = {};
    ASSERT_EQ(PRESWriterHistoryDriver_flush(ws.d.get(), &reason, &count, samples, ids, nullptr,
                                            nullptr, &flushed, nullptr, 1, nullptr),
              1)
        << reason;
    ASSERT_EQ(count, 1);
    MIGGeneratorSample &batch = samples[0]->generatorSample;
    ASSERT_EQ(batch.flags & MIG_RTPS_FLAG_E, 0);

    WireReader wire;
    wire.start();
    wire.send(batch);
    ASSERT_EQ(wire.got.size(), 1u);
    WireReader::Got &g = wire.got[0];
    EXPECT_EQ(g.sample.batchSampleCount, 3u);
    MIGReceivedSample r = whd::receivedOf(g);
    deliver(r);
    for (Written &w : written) {
        w.batchSn = REDASequenceNumber_toInt64(&batch.sn);
    }
    takeAndCompare(written);
    wire.stop();
    destroy();
}

} // namespace
} // namespace pavo::test

// Fast DDS's "ProbeBlobTopic" writer (tests/data/rtps/fastdds_probe.pcap)
// through the landed receive path: each datagram of the writer's participant
// parsed by the message interpreter into a best-effort reader service that
// reassembles DATA_FRAG, and each sample the service hands on stored with
// storeSampleToEntry. Every entry, the small samples and the two of 100008
// octets sent in fragments, equals tshark's decode of the same capture
// (tests/data/pres/fastdds_blob_user_data.tsv, made by
// tests/data/pres/capture.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commend/commend_beReaderService.h"
#include "commend/readerServiceSupport.h"
#include "psReaderQueueFixture.h"
#include "support/hex.h"
#include "support/pcap.h"
#include "support/psReaderQueueChecker.h"

namespace {

using commendtest::kReaderId;
using commendtest::ReaderServiceTest;

// The test type: the serialized bytes after the encapsulation header.
struct InterpreterBlob {
    std::string bytes;
};
// Balance of getBlob against returnBlob. Samples from createBlob and destroyBlob stay out of it,
// so TearDown can demand exactly zero once the queue is gone.
int blobsOut = 0;
void *getBlob(void *, void **handle) {
    ++blobsOut;
    *handle = nullptr;
    return new InterpreterBlob;
}
void returnBlob(void *, void *s, void *) {
    --blobsOut;
    delete static_cast<InterpreterBlob *>(s);
}
void *createBlob(void *) {
    return new InterpreterBlob;
}
void destroyBlob(void *, void *s) {
    delete static_cast<InterpreterBlob *>(s);
}
// Fails with 0 only when the four octets of the encapsulation header cannot be skipped. With
// withSample zero the payload is neither copied nor consumed, and *sample is not touched.
int deserializeBlob(void *, void **sample, int *drop, MOXCdrStream *s, int encapsulation,
                    int withSample, void *) {
    *drop = 0;
    if (encapsulation && !MOXCdrStream_incrementCurrentPosition(s, 4)) {
        return 0;
    }
    if (withSample) {
        // Whatever remains in the stream is the value, with no length prefix read, so padding or a
        // lost fragment tail would show up in the comparison with tshark.
        const auto left = static_cast<size_t>(s->buffer + s->bufferLength - s->currentPosition);
        static_cast<InterpreterBlob *>(*sample)->bytes.assign(s->currentPosition, left);
        s->currentPosition += left;
    }
    return 1;
}

// One data row of the TSV. The two hex strings stay as text because the test converts the received
// octets to hex, not the reverse.
struct InterpreterExpected {
    uint32_t sn = 0;
    std::string timestamp; // the wire's 8 octets, hex
    std::string data;      // after the encapsulation header, hex
    std::string submessage;
};

// Octets are read as unsigned char so that values from 0x80 up are not sign-extended. The octets
// 00 00 01 03 give 0x00000103 with little false and 0x03010000 with it true. There is no bounds
// check: the caller makes sure that at + 4 octets exist.
uint32_t load32(const std::string &d, size_t at, bool little) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + at);
    return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                     uint32_t{p[3]} << 24)
                  : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                     uint32_t{p[0]} << 24);
}
// Overwrites four octets in place, most significant first: 0x00000103 is stored as 00 00 01 03.
// The string must already reach at + 4, since it is never grown.
void storeBig32(std::string &d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        d[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    }
}

// The message sent to the interpreter's participant and reader: INFO_DST
// names kLocal, a DATA or DATA_FRAG addressed to a reader names kReaderId.
std::string readdressed(std::string d) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data());
    // Submessages start after the 20-octet RTPS header: 4 of magic, 2 of version, 2 of vendor and
    // 12 of GUID prefix. The loop needs a whole 4-octet submessage header to go on.
    for (size_t at = 20; at + 4 <= d.size();) {
        // The lowest flag bit gives the byte order of this submessage's length field, so it is
        // read afresh for each one. GUID prefixes and entity ids are plain octet sequences, which
        // is why they are handled big-endian whatever this bit says.
        const bool little = (p[at + 1] & 1) != 0;
        size_t length = little ? (p[at + 2] | p[at + 3] << 8) : (p[at + 3] | p[at + 2] << 8);
        // A zero length is taken as reaching the end of the datagram, which also makes this the
        // last submessage walked.
        if (length == 0) {
            length = d.size() - at - 4;
        }
        // A length running past the datagram ends the walk. Changes made to earlier submessages
        // are kept and the rest is returned as it came.
        if (at + 4 + length > d.size()) {
            break;
        }
        const size_t body = at + 4;
        // The body of INFO_DST is the 12-octet GUID prefix, hence the length test before three
        // words are written.
        if (p[at] == MIG_RTPS_INFO_DST && length >= 12) {
            storeBig32(d, body, migtest::kLocal.hostId);
            storeBig32(d, body + 4, migtest::kLocal.appId);
            storeBig32(d, body + 8, migtest::kLocal.instanceId);
        } else if ((p[at] == MIG_RTPS_DATA || p[at] == MIG_RTPS_DATA_FRAG) && length >= 8 &&
                   load32(d, body + 4, false) != 0) {
            // The reader's entity id follows two 16-bit fields, extra flags and the offset to the
            // inline QoS, so it sits at body + 4. An id of zero names no particular reader and is
            // left alone. Replacing four octets by four keeps the submessage lengths and offsets
            // valid.
            storeBig32(d, body + 4, kReaderId);
        }
        at = body + length;
    }
    return d;
}

// Joins a best-effort reader service to a reader queue. parseRaw feeds the interpreter, the
// service calls onNewData, and that stores the sample, records it in got_ and gives the entries
// back. The test body must set writerGuid_ and writer_ before the first parseRaw, because
// onNewData uses both.
class PsQueueThroughInterpreter : public ReaderServiceTest {
  protected:
    void SetUp() override {
        ReaderServiceTest::SetUp();
        service_ = COMMENDBeReaderService_new(env_.database(), &facade_, nullptr, tableArea_,
                                              env_.worker());
        ASSERT_NE(service_, nullptr);
        plugin_.getSample = getBlob;
        plugin_.returnSample = returnBlob;
        plugin_.createSample = createBlob;
        plugin_.destroySample = destroyBlob;
        plugin_.deserialize = deserializeBlob;
        plugin_.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
        property_ = pavo::test::defaultProperty();
        queue_ =
            PRESPsReaderQueue_new(&property_, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &owner_, nullptr);
        ASSERT_NE(queue_, nullptr);
        REDAInlineList_initialize(&entries_);
        // onNewData is a static callback that ignores its listener arguments, so it finds the
        // running fixture through this pointer.
        current_ = this;
    }
    void TearDown() override {
        current_ = nullptr;
        // The service is shut down and the database cleaned up before the service is deleted. The
        // queue goes last, since onNewData stores into it.
        COMMENDReaderService *s = &service_->parent;
        s->shutdown(s, env_.worker());
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        s->deleteService(s, env_.worker());
        pavo::test::PsReaderQueueChecker(queue_).check("before delete");
        PRESPsReaderQueue_delete(queue_, nullptr);
        // Checked after the delete, so that samples the queue gives back while being deleted are
        // counted too.
        EXPECT_EQ(blobsOut, 0) << "user samples given back";
        ReaderServiceTest::TearDown();
    }
    void parseRaw(const std::string &bytes) {
        // A vector of 32-bit words gives the message 4-byte alignment, which a string's buffer
        // does not promise. Size / 4 + 2 rounds up with room to spare: 21 octets get 7 words, or
        // 28 octets.
        std::vector<uint32_t> storage(bytes.size() / 4 + 2);
        char *start = reinterpret_cast<char *>(storage.data());
        std::memcpy(start, bytes.data(), bytes.size());
        MIGInterpreterReceivedMessage received{};
        received.buffer = REDABuffer{static_cast<int32_t>(bytes.size()), start};
        received.loan = -1;
        // A fixed reception time, far from the capture's own times, so it cannot pass for a source
        // timestamp in the comparison.
        received.receptionTime = MOXNtpTime{77, 0};
        MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter_, 1, env_.worker());
        ASSERT_NE(cx, nullptr);
        MIGInterpreter_parse(interpreter_, cx, &received, env_.worker());
    }

    // The service's sample, as the receive path gives it to the queue.
    static int onNewData(COMMENDReaderSampleListener *, void *, const REDASequenceNumber *, int *,
                         MIGGeneratorSample *s, int32_t, const MOXNtpTime *, const void *,
                         REDAWorker *) {
        PsQueueThroughInterpreter *t = current_;
        const auto *qosStream = static_cast<const MOXCdrStream *>(s->inlineQosStream);
        // The byte order comes from the inline QoS stream; without one, little-endian is assumed.
        const bool little = qosStream == nullptr || qosStream->endian != 0;
        pavo::test::Received r(little, s->sn);
        if (s->inlineQos.length > 0) {
            r.setInlineQos(std::vector<uint8_t>(s->inlineQos.pointer,
                                                s->inlineQos.pointer + s->inlineQos.length));
        }
        if (s->receivedData.length > 0) {
            r.setPayload(std::vector<uint8_t>(s->receivedData.pointer,
                                              s->receivedData.pointer + s->receivedData.length));
        }
        if (s->hasSourceTimestamp) {
            r.setTimestamp(s->sourceTimestamp);
        }
        r.sample.senderGuid = t->writerGuid_;
        int32_t fail = 0, lost = 0, lostReason = 0;
        const int stored = PRESPsReaderQueue_storeSampleToEntry(
            t->queue_, &fail, nullptr, &t->entries_, &lost, &lostReason, t->writer_, &r.sample,
            nullptr, 0, 0, 0, 1, 1, nullptr, nullptr);
        EXPECT_EQ(stored, 1) << "sn " << s->sn.low << " fail " << fail;
        // Records one Got per entry on the list, from the entry's firstSample.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->entries_); n != nullptr;
             n = n->next) {
            // The cast relies on the list node lying at the very start of the entry.
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(n);
            const auto *blob = static_cast<const InterpreterBlob *>(e->firstSample.userSample);
            // The bytes are copied now because the entry and its user sample are returned to the
            // queue below. A missing user sample is recorded as empty data.
            Got g{e->sequenceNumber.low, e->firstSample.hasSourceTimestamp != 0,
                  e->firstSample.sourceTimestamp, blob != nullptr ? blob->bytes : ""};
            t->got_.push_back(g);
        }
        pavo::test::PsReaderQueueChecker c(t->queue_);
        // The entries are still out on the fixture's list, and the checker has to be told so to
        // account for them.
        c.setHeld(&t->entries_);
        c.check("entries held");
        // Given back before the next sample arrives: the loop above walks the whole list, so an
        // entry left there would be recorded twice.
        PRESPsReaderQueue_returnCurrentEntries(t->queue_, &t->entries_, nullptr, nullptr, nullptr);
        // The result does not depend on the store. A failed one shows through the EXPECT above
        // and, as an entry is then missing, through the count at the end of the test.
        return 1;
    }

    struct Got {
        uint32_t sn;
        bool hasTimestamp;
        MOXNtpTime timestamp;
        std::string data;
    };
    static inline PsQueueThroughInterpreter *current_ = nullptr;
    COMMENDBeReaderService *service_ = nullptr;
    PRESTypePlugin plugin_{};
    PRESPsReaderQueueProperty property_{};
    PRESPsReaderQueue *queue_ = nullptr;
    PRESPsReaderQueueRemoteWriterQueue *writer_ = nullptr;
    REDAInlineList entries_{};
    std::vector<Got> got_;
    REDAWeakReference reader_ = REDA_WEAK_REFERENCE_INVALID;
    int owner_ = 0;
};

TEST_F(PsQueueThroughInterpreter, FastDdsBlobSamplesSmallAndReassembledEqualTshark) {
    const std::string dir = PAVO_TEST_DATA_DIR;
    std::ifstream in(dir + "/pres/fastdds_blob_user_data.tsv");
    std::vector<InterpreterExpected> expected;
    uint32_t writer = 0;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The text before "0x" is 9 characters long, and stoul in base 16 accepts the "0x" itself.
        if (line.rfind("# writer 0x", 0) == 0) {
            writer = static_cast<uint32_t>(std::stoul(line.substr(9), nullptr, 16));
        } else if (!line.empty() && line[0] != '#') {
            std::istringstream fields(line);
            InterpreterExpected x;
            std::string kind;
            // Columns are split on whitespace. The third is read just to step over it.
            fields >> x.sn >> x.timestamp >> kind >> x.data >> x.submessage;
            expected.push_back(x);
        }
    }
    // The search for the source participant below spells out these same four octets, so another
    // writer id in the TSV has to stop the test here.
    ASSERT_EQ(writer, 0x00000103u);
    // Without at least one fragmented row the test could pass with reassembly never exercised.
    size_t fragmented = 0;
    for (const InterpreterExpected &x : expected) {
        fragmented += x.submessage == "DATA_FRAG" ? 1 : 0;
    }
    ASSERT_GT(fragmented, 0u) << "the capture's fragmented samples";

    // The writer's participant: the one whose messages carry its DATA.
    std::vector<std::string> messages;
    MIGRtpsGuidPrefix source{};
    for (const pavo::test::PcapDatagram &d :
         pavo::test::readPcapUdp(dir + "/rtps/fastdds_probe.pcap")) {
        // Twenty octets is the full RTPS header, so the load32 calls at 8, 12 and 16 and the
        // search from 20 stay inside the payload.
        if (d.payload.size() >= 20 && d.payload.compare(0, 4, "RTPS") == 0) {
            messages.push_back(d.payload);
        }
    }
    for (const std::string &m : messages) {
        // The explicit length 4 is needed because the pattern begins with NUL octets, which would
        // otherwise end the string at once. This is a raw octet search past the header, not a
        // parse, and the first message that matches supplies the GUID prefix.
        if (m.find(std::string("\x00\x00\x01\x03", 4), 20) != std::string::npos) {
            source =
                MIGRtpsGuidPrefix{load32(m, 8, false), load32(m, 12, false), load32(m, 16, false)};
            break;
        }
    }
    // The prefix is still all zero if no message matched.
    ASSERT_NE(source.hostId | source.appId | source.instanceId, 0u);
    writerGuid_ = MIGRtpsGuid{source.hostId, source.appId, source.instanceId, writer};

    COMMENDBeReaderServiceReaderProperty p{};
    p.parent = commendtest::readerProperty(true);
    // Set before createReader is handed the listener and before any message is parsed.
    listeners_.sample.onNewData = onNewData;
    ASSERT_EQ(service_->parent.createReader(&service_->parent, &reader_, kReaderId, nullptr,
                                            &listeners_.sample, &listeners_.activity, nullptr, &p,
                                            recordArea_, env_.worker()),
              1);
    // The writer is made known twice under the same GUID: here to the service's reader, and below
    // to the queue, whose record storeSampleToEntry takes as writer_.
    ASSERT_EQ(service_->parent.assertRemoteWriter(&service_->parent, kReaderId, &writerGuid_,
                                                  reference_, activity_, nullptr, env_.worker()),
              1);
    int32_t reason = 0;
    writer_ = PRESPsReaderQueue_getRemoteWriterQueue(queue_, &reason, nullptr, &writerGuid_,
                                                     nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                                     nullptr, nullptr, 0x0101, nullptr, 0, nullptr);
    ASSERT_NE(writer_, nullptr) << reason;

    // Messages go in capture order, which the index-by-index comparison with the TSV rows depends
    // on. Other participants' datagrams are skipped by comparing all three prefix words.
    for (const std::string &m : messages) {
        if (load32(m, 8, false) == source.hostId && load32(m, 12, false) == source.appId &&
            load32(m, 16, false) == source.instanceId) {
            parseRaw(readdressed(m));
        }
    }

    // Fatal on a mismatch, because got_ is indexed by the positions of expected below.
    ASSERT_EQ(got_.size(), expected.size()) << "one entry per sample tshark shows";
    for (size_t i = 0; i < expected.size(); ++i) {
        const InterpreterExpected &x = expected[i];
        const Got &g = got_[i];
        SCOPED_TRACE("sn " + std::to_string(x.sn) + " " + x.submessage);
        EXPECT_EQ(g.sn, x.sn);
        ASSERT_TRUE(g.hasTimestamp);
        // The capture's INFO_TS words are little-endian.
        std::string wire;
        // Rebuilds the wire octets from the decoded time, seconds first, then fraction: a word
        // 0x12345678 becomes 78 56 34 12.
        for (const uint32_t v : {static_cast<uint32_t>(g.timestamp.sec), g.timestamp.frac}) {
            for (int b = 0; b < 4; ++b) {
                wire += static_cast<char>(v >> (8 * b));
            }
        }
        EXPECT_EQ(pavo::test::hex(wire), x.timestamp);
        EXPECT_EQ(g.data.size() * 2, x.data.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both hex strings, which run
        // to about 200000 digits for the fragmented samples. The size check above tells a wrong
        // length from wrong content.
        EXPECT_TRUE(pavo::test::hex(g.data) == x.data) << "payload bytes";
    }
}

} // namespace

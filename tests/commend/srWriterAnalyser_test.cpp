// The protocol analyser's decode of what the reliable writer sends: DATA
// with its piggyback HEARTBEAT, periodic, liveliness and virtual
// HEARTBEATs, a repair's DATA, GAP and HEARTBEAT, DATA_BATCH and the
// ContentFilterInfo parameter, as plain UDP sockets received them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "commend/srWriterFixture.h"

namespace {

using namespace pavo::test::srw;
using pavo::test::UdpPeer;

// The analyser's text of the datagrams as the peer received them; nullopt
// when there is no analyser.
std::optional<std::string> decode(const std::vector<std::string> &datagrams, uint32_t port) {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/pavo-srw-analyser-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp";
        return std::nullopt;
    }
    const std::string file = std::string(dir) + "/writer.pcap";
    // A failed capture is only recorded here, so the run still reaches the cleanup below. The
    // peer's port goes to both the capture and the analysis.
    EXPECT_TRUE(pavo::test::writeCapture(file, datagrams, 7411, port));
    std::optional<std::string> text = pavo::test::analyse(file, port);
    // The text is already in memory, so the capture can go. It goes before the directory because
    // rmdir removes only an empty one.
    std::remove(file.c_str());
    rmdir(dir);
    return text;
}

// The text of the first submessage named, up to the next submessage.
std::string submessage(const std::string &text, const std::string &name, size_t from = 0) {
    // Callers give the name with its id, such as "DATA (0x15)", so a search for DATA cannot stop
    // at "DATA_BATCH (0x18)". A name that is not found gives an empty string, on which the field
    // checks then fail.
    const size_t at = text.find("submessageId: " + name, from);
    if (at == std::string::npos) {
        return "";
    }
    // The search starts one past the match so that it does not find the same header again. The
    // last submessage has no successor and runs to the end of the text.
    const size_t end = text.find("submessageId:", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class Analyser : public ::testing::Test, public WriterFixture {
  protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
    // participant that did not start.
    void SetUp() override { ASSERT_TRUE(participant_.ok()); }
    // Fields are matched as plain substrings. A number at the end of a line is therefore given
    // with its newline, or "lastSeqNumber: 1" would also match 11. Each miss prints the whole text
    // and the loop goes on.
    void expectFields(const std::string &text, std::initializer_list<const char *> fields) {
        for (const char *field : fields) {
            EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
        }
    }
};

// This is a macro because GTEST_SKIP returns from the function it stands in, and because it
// declares the text in the test's own scope. Tests use it after their checks on the raw datagrams,
// so those run without an analyser too.
#define DECODE_OR_SKIP(text, datagrams, port)                                                      \
    const std::optional<std::string> text = decode(datagrams, port);                               \
    if (!text) {                                                                                   \
        GTEST_SKIP() << "tshark is not installed";                                                 \
    }

TEST_F(Analyser, DataWithItsPiggybackHeartbeatOneCountPerWrite) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer a, b;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(a.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(b.port())})), 1);
    (void)a.drain(150);
    (void)b.drain(50);
    // The drains above threw away what asserting the readers may have sent, so the sizes below
    // count only this write. Number 11 follows the history's last, 10.
    TestSample sample(11, 40);
    ASSERT_EQ(write(writer, sample.get()), 1);
    const std::vector<std::string> da = a.drain(150);
    const std::vector<std::string> db = b.drain(50);
    ASSERT_EQ(da.size(), 1u);
    ASSERT_EQ(db.size(), 1u);
    // The bytes include the heartbeat's count, so a count raised per reader instead of per write
    // would make the two datagrams differ.
    EXPECT_EQ(da[0], db[0]) << "one message to both";
    DECODE_OR_SKIP(text, da, a.port());
    const std::string data = submessage(*text, "DATA (0x15)");
    expectFields(data, {"writerEntityId: 0x00000102", "writerSeqNumber: 11\n"});
    const std::string heartbeat = submessage(*text, "HEARTBEAT (0x07)");
    // The expected count comes from the writer's record after the write, so the test does not
    // depend on how many heartbeats went before.
    const uint32_t count = static_cast<uint32_t>(writerState().heartbeatCount);
    const std::string countField = "count: " + std::to_string(count) + "\n";
    expectFields(heartbeat, {".... ..0. = Final flag: Not set", "firstAvailableSeqNumber: 1\n",
                             "lastSeqNumber: 11\n", countField.c_str()});
}

TEST_F(Analyser, PeriodicAndLivelinessHeartbeats) {
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    (void)peer.drain(150);
    // No sample goes through write in this test, so the write count is set by hand.
    ASSERT_TRUE(withWriter([](WriterRW &w) { w.writeCount = 1; }));
    // One second is the fixture's heartbeatPeriod, so the clock stands where the periodic event
    // would be due.
    participant_.clock().advanceSeconds(1);
    ASSERT_EQ(periodic(writer).rc, 1);
    ASSERT_EQ(participant_.writers()->assertLiveliness(participant_.writers(), &writer, w_), 1);
    const std::vector<std::string> d = peer.drain(150);
    // One datagram comes from the periodic event and one from assertLiveliness, in that order.
    ASSERT_EQ(d.size(), 2u);
    DECODE_OR_SKIP(text, d, peer.port());
    const std::string periodicHb = submessage(*text, "HEARTBEAT (0x07)");
    expectFields(periodicHb, {".... ..0. = Final flag: Not set",
                              ".... .0.. = Liveliness flag: Not set", "readerEntityId: 0x00000107",
                              "firstAvailableSeqNumber: 1\n", "lastSeqNumber: 10\n"});
    // Both heartbeats have the same header text, so the second search starts one past the first
    // match. With no match at all, npos + 1 wraps to 0, the outer search fails as well and the
    // assertion below reports it.
    const size_t second = text->find("submessageId: HEARTBEAT (0x07)",
                                     text->find("submessageId: HEARTBEAT (0x07)") + 1);
    ASSERT_NE(second, std::string::npos) << *text;
    const std::string liveliness = submessage(*text, "HEARTBEAT (0x07)", second);
    // The final flag tells readers that no answer is required, and the unknown reader id addresses
    // the heartbeat to every matched reader rather than to 0x107.
    expectFields(liveliness, {".... ..1. = Final flag: Set", ".... .1.. = Liveliness flag: Set",
                              "readerEntityId: ENTITYID_UNKNOWN (0x00000000)"});
}

TEST_F(Analyser, TheVirtualHeartbeat) {
    // The period has to be set before createWriter, which hands property_ to the service.
    property_.virtualHeartbeatPeriod = MOXNtpTime{1, 0};
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer peer;
    COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peer.port())});
    p.expectsVirtualHB = 1;
    ASSERT_EQ(assertReader(writer, 0x107, p), 1);
    (void)peer.drain(150);
    participant_.clock().advanceSeconds(1);
    ASSERT_EQ(virtualHeartbeat(writer).rc, 1);
    const std::vector<std::string> d = peer.drain(150);
    ASSERT_EQ(d.size(), 1u);
    DECODE_OR_SKIP(text, d, peer.port());
    const std::string hb = submessage(*text, "HEARTBEAT_VIRTUAL (0x1e)");
    expectFields(hb, {"readerEntityId: 0x00000107", "writerEntityId: 0x00000102", "Count: 1\n"});
}

TEST_F(Analyser, TheContentFilterInfo) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    // Both readers share one port, so a single datagram carries the filter results of both. Reader
    // 0x107 gets index 0 and signature bytes 0x41, reader 0x108 gets index 1 and bytes 0x42.
    for (uint32_t i = 0; i < 2; ++i) {
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peer.port())});
        p.filterIndex = static_cast<int32_t>(i);
        std::memset(p.filterSignature, 0x41 + static_cast<int>(i), sizeof p.filterSignature);
        ASSERT_EQ(assertReader(writer, 0x107 + i, p), 1);
    }
    (void)peer.drain(150);
    // The pool gives the write a buffer for inline QoS, which is where the filter parameter
    // travels in a DATA.
    TestSample sample(11, 40, 1, false, inlineQosPool());
    COMMENDFilterStatus filter{};
    // Bit 1 marks the reader with filterIndex 1 as dropped. On the wire the meaning and the bit
    // order are reversed: a set bit means passed and index 0 is the top bit, which gives
    // 0x80000000.
    filter.droppedMask = 0x2;
    ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
    const std::vector<std::string> d = peer.drain(150);
    ASSERT_EQ(d.size(), 1u);
    DECODE_OR_SKIP(text, d, peer.port());
    const std::string data = submessage(*text, "DATA (0x15)");
    // The length 44 is 4 bytes of bitmap count, 4 of bitmap, 4 of signature count and 2 * 16 of
    // signatures.
    expectFields(data, {"parameterId: PID_CONTENT_FILTER_INFO (0x0055)", "parameterLength: 44",
                        "filterBitmap (1 elements)", "Filter Bitmap: 0x80000000",
                        "filterSignature: 41414141 41414141 41414141 41414141",
                        "filterSignature: 42424242 42424242 42424242 42424242",
                        "parameterId: PID_SENTINEL (0x0001)"});
    // A missing first signature gives npos and fails the comparison. A missing second one would
    // pass it, but the field check above has already caught that.
    const size_t first = data.find("filterSignature: 4141");
    EXPECT_LT(first, data.find("filterSignature: 4242")) << "in reader order";
}

TEST_F(Analyser, DataBatch) {
    property_.parent.batching = 1;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    (void)peer.drain(150);
    TestSample sample(11, 16);
    // Two samples of 8 bytes, each with a sample info of flags and size.
    unsigned char infos[16] = {};
    for (int i = 0; i < 2; ++i) {
        // Each info takes 8 bytes with its size at offset 4, so the loop sets bytes 4 and 12. The
        // 8 goes in the lowest byte of a little-endian size.
        infos[8 * i + 4] = 8; // serialized size 8
    }
    // The sample only points at info, and info at infos, so both have to stay in scope until the
    // write returns.
    REDABuffer info{sizeof infos, reinterpret_cast<char *>(infos)};
    sample.ws.sample.sampleInfoList = &info;
    sample.ws.sample.batchSampleCount = 2;
    // The offset counts from the first sample: 11 + 1 = 12 is the number of the second one.
    sample.ws.sample.offsetToLastSampleSn = 1;
    ASSERT_EQ(write(writer, sample.get()), 1);
    EXPECT_EQ(writerState().lastVirtualSn.low, 13u) << "virtualSn + batchSampleCount";
    const std::vector<std::string> d = peer.drain(150);
    ASSERT_EQ(d.size(), 1u);
    DECODE_OR_SKIP(text, d, peer.port());
    expectFields(submessage(*text, "DATA_BATCH (0x18)"),
                 {"batchSeqNumber: 11\n", "firstSampleSeqNumber: 11\n", "batchSampleCount: 2\n"});
    // The batch keeps the single number 11, while lastSeqNumber carries the virtual number 13
    // checked above.
    expectFields(submessage(*text, "HEARTBEAT_BATCH (0x19)"),
                 {"lastBatchSN: 11\n", "lastSeqNumber: 13\n"});
}

TEST_F(Analyser, ARepairsDataGapAndHeartbeat) {
    pavo::test::ScriptedWriterHistory history;
    // Numbers 3 and 4 are left out of the history so that the repair has a hole to report as a
    // GAP.
    for (uint32_t sn : {1u, 2u, 5u, 6u}) {
        history.add(sn, std::string(20, 'r'));
    }
    const REDASequenceNumber f{0, 1}, l{0, 6};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
    // The writer is created directly, not through the fixture's createWriter, because its
    // listeners have to be the scripted history's. The last sequence number passed is 1, so
    // nothing counts as acknowledged.
    ASSERT_EQ(participant_.writers()->createWriter(
                  participant_.writers(), &writer, kWriterOid, history.sampleListener(),
                  history.activityListener(), nullptr, cookie, &property_, &f, &l, &f, &l, &f,
                  participant_.endpointArea("writer"), w_),
              1);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    (void)peer.drain(150);
    int result = -1;
    // The repair function works on records that are already open, so the test positions both
    // cursors itself, the writer's first and then the reader's.
    REDACursor *writers = nullptr, *readers = nullptr;
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(s_->writerCursor, &writers, nullptr, w_));
    ASSERT_TRUE(REDACursor_gotoWeakReference(writers, nullptr, &writer));
    const auto *ro =
        static_cast<const COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    auto *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &readers, nullptr, w_));
    // The key joins the writer's object id with the same GUID that assertReader builds from 0x107.
    const COMMENDSrWriterServiceRemoteReaderKey key{kWriterOid, {1, 2, 3, 0x107}};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(readers, nullptr, &key));
    const auto *rro = static_cast<const ReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    auto *rrw = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
    // Base 2 with 4 bits covers 2 + 4 - 1 = 5 as its last number, so 1 and 6 lie outside the
    // request although the history has them.
    MIGRtpsBitmap set{};
    set.base = {0, 2};
    set.numBits = 4; // 2 to 5
    const REDASequenceNumber highest{0, 6};
    const MOXNtpTime t = now();
    result = COMMENDSrWriterService_sendSyncRepairData(
        s_, 0, 1, &highest, &highest, &set.base, &set, ro, rw, &key, rro, rrw, nullptr, &t, w_);
    // The records are released in the reverse order of opening, each area before its cursor. The
    // result is asserted only afterwards, so a failed send does not leave them held.
    REDACursor_finishReadWriteArea(readers);
    REDACursor_finish(readers);
    REDACursor_finishReadWriteArea(writers);
    REDACursor_finish(writers);
    ASSERT_EQ(result, 1);
    // Every sample the repair borrowed from the history has been given back.
    EXPECT_EQ(history.loansOut(), 0);
    const std::vector<std::string> d = peer.drain(150);
    ASSERT_EQ(d.size(), 1u);
    DECODE_OR_SKIP(text, d, peer.port());
    const size_t data = text->find("submessageId: DATA (0x15)");
    const size_t gap = text->find("submessageId: GAP (0x08)");
    const size_t heartbeat = text->find("submessageId: HEARTBEAT (0x07)");
    ASSERT_NE(data, std::string::npos) << *text;
    ASSERT_NE(gap, std::string::npos) << *text;
    ASSERT_NE(heartbeat, std::string::npos) << *text;
    EXPECT_LT(data, gap);
    EXPECT_LT(gap, heartbeat);
    expectFields(submessage(*text, "DATA (0x15)"), {"writerSeqNumber: 2\n"});
    // A GAP covers gapStart up to the number before bitmapBase, here 3 and 4.
    expectFields(submessage(*text, "GAP (0x08)"), {"gapStart: 3\n", "bitmapBase: 5\n"});
    // Searching from the GAP's position skips the DATA for 2 and finds the one that follows the
    // hole.
    expectFields(submessage(*text, "DATA (0x15)", gap), {"writerSeqNumber: 5\n"});
    expectFields(submessage(*text, "HEARTBEAT (0x07)"),
                 {"firstAvailableSeqNumber: 1\n", "lastSeqNumber: 6\n"});
}

} // namespace

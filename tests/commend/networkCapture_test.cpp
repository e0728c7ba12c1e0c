// Network capture behind a facade: a message sent and received over UDPv4 on
// loopback lands in a capture file that a protocol analyser reads, and so
// does a best-effort writer's exchange with a reader of another participant.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "advlog/advlog_logger.h"
#include "commend/commend_passiveFacade.h"
#include "mig/mig_generator.h"
#include "netio/loopbackFixture.h"
#include "netio_cap/netio_cap_formatter.h"
#include "osapi/osapi_thread.h"
#include "support/bestEffortLoop.h"
#include "support/hex.h"
#include "support/mockClock.h"
#include "support/network.h"
#include "support/tshark.h"

namespace {

// Sends RTPS messages over loopback UDP while capture is on, then has tshark read the capture
// files and compares its text with what was sent. The first test drives one passive facade by
// hand: it sends, receives on its own thread and forces a lost frame. The second runs a writer and
// a reader in two participants, each with its own capture file. In both, capture is enabled before
// a facade exists, the logger supplies a worker, and the files are read only after a wait for the
// checkpoint thread and a stop of the capture.
constexpr int32_t kPort = 17911;

// Sets up a configurator with one real UDPv4 plugin, a temporary directory and a running logger.
// The test creates the facade itself and leaves it in facade_ for the tear-down to delete.
class NetworkCapture : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        netiotest::ConfiguratorFixture::SetUp();
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_ping = 0;
        udp_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(udp_, nullptr);
        // The plugin gets no alias of its own here. It is reached through the handle that the
        // install call fills in, which both routes below use.
        const MOXNetioAliasList none = netiotest::aliases("");
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, udp_, &none,
                                                                nullptr, worker_));
        // A single value-initialised filter serves the destination route and the entry port route,
        // so the loopback address used by the test is routed to this plugin in both directions.
        const MOXNetioAddressFilter everything{};
        ASSERT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, &everything, &handle,
                                                             nullptr, worker_));
        ASSERT_TRUE(
            MOXNetioConfigurator_addEntryportRoute(configurator_, &everything, &handle, worker_));
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/pavo-facade-capture-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The switch comes before the facade is created, because the test expects the new facade
        // to report capture as enabled.
        ASSERT_EQ(MOXNetioCap_enableNetworkCapture(), 1);
        // Resolving capture transports runs on the logger's worker.
        const ADVLOGLoggerWorkerProvider provider{
            [](ADVLOGLoggerWorkerProvider *p) {
                // The callbacks capture nothing, so the fixture travels in the provider's data
                // field, set to this at the end of the initialiser, and is cast back to the same
                // type.
                return static_cast<NetworkCapture *>(p->data)->worker_;
            },
            [](ADVLOGLoggerWorkerProvider *p, const char *name) {
                return REDAWorkerFactory_createWorker(
                    static_cast<NetworkCapture *>(p->data)->env_.factory(), name);
            },
            [](ADVLOGLoggerWorkerProvider *p, REDAWorker *w) {
                // The worker being destroyed is also passed as the one that performs the call.
                REDAWorkerFactory_destroyWorkerEx(
                    static_cast<NetworkCapture *>(p->data)->env_.factory(), w, w);
            },
            [](ADVLOGLoggerWorkerProvider *, REDAWorker *) { return 1; }, this};
        ASSERT_TRUE(ADVLOGLogger_init(env_.factory(), &provider, nullptr, nullptr));
        // The tear-down also runs when an assertion above ends the set-up early, so this flag
        // tells it whether there is a logger to finalize.
        loggerReady_ = true;
    }
    void TearDown() override {
        // The facade goes first, while capture, the logger, the configurator and the worker it was
        // created with still exist.
        if (facade_ != nullptr) {
            COMMENDPassiveFacade_delete(facade_, worker_);
        }
        MOXNetioCap_disableNetworkCapture();
        if (loggerReady_) {
            ADVLOGLogger_finalize(worker_);
        }
        netiotest::ConfiguratorFixture::TearDown();
        // The plugin is installed in the configurator, so it may be deleted only after the base
        // fixture has torn that down. The pointer is null if creating the plugin failed.
        if (udp_ != nullptr) {
            udp_->delete_cEA(udp_, worker_);
        }
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    PAVO_Transport_Plugin *udp_ = nullptr;
    pavo::test::MockClock clock_;
    // The environment is a member of the base fixture, so it is already built when this
    // initialiser runs.
    REDAExclusiveArea *participantArea_ = env_.area(20, "participant");
    COMMENDPassiveFacade *facade_ = nullptr;
    std::string dir_;
    bool loggerReady_ = false;
};

// Four frames are expected: the first heartbeat going out, the same one coming in, a
// loss-information frame and the second heartbeat going out. The second one is not received here,
// so it adds no inbound frame.
TEST_F(NetworkCapture, SentAndReceivedMessagesAreReadByTheAnalyser) {
    COMMENDActiveFacadeProperty property{};
    COMMENDActiveFacadeProperty_setDefault(&property);
    property.guidPrefix[0] = 0x01020304;
    property.guidPrefix[1] = 0x05060708;
    property.guidPrefix[2] = 0x090A0B0C;
    facade_ = COMMENDPassiveFacade_new(env_.factory(), env_.database(), participantArea_,
                                       clock_.clock(), nullptr, &property, configurator_, worker_);
    ASSERT_NE(facade_, nullptr);
    COMMENDFacade &f = facade_->parent;
    ASSERT_EQ(COMMENDFacade_isNetworkCaptureEnabled(&f), 1);
    MOXNetioCapParams params = MOX_NETIO_CAP_PARAMS_DEFAULT;
    // The capture is started with a path without an extension. The file that appears ends in
    // .pcap, which is the name the wait below looks for.
    const std::string prefix = dir_ + "/exchange";
    ASSERT_EQ(MOXNetioCapManager_start(f.captureManager, prefix.c_str(), &params), 1);

    // The same locator serves as entry port and as destination, so what the facade sends comes
    // back to its own receiver.
    MOXNetioLocatorInfo entry{};
    entry.locator = netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, netiotest::loopbackAddress(),
                                       static_cast<uint32_t>(kPort));
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    // The port has to be open before the first send, since a datagram to a port nobody listens on
    // would be gone when the test tries to receive it.
    ASSERT_EQ(f.addEntryport(&f, &entryport, &entry, worker_), 1);
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioSender_addDestination(f.sender, nullptr, nullptr, nullptr, 0, &destination,
                                            nullptr, &entry, 1, worker_),
              1);

    const REDASequenceNumber first{0, 1};
    const REDASequenceNumber last{0, 3};
    ASSERT_EQ(
        MIGGenerator_beginMessage(f.generator, -1, nullptr, &destination, 1, 0, nullptr, worker_),
        1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(f.generator, 2, nullptr, 0x000003C2, nullptr, &first, &last,
                                        &first, &last, 7, 1, worker_),
              1);
    ASSERT_EQ(MIGGenerator_finishMessage(f.generator, worker_), 1);
    char storage[2048] = {};
    const REDABuffer buffer{sizeof storage, storage};
    // The receive runs on this thread and takes the heartbeat just sent. This call is what
    // produces the inbound frame in the capture.
    ASSERT_EQ(COMMENDPassiveFacade_processMessage(facade_, &buffer, worker_), 1);
    // A frame without room in the queue is lost; the next one sent follows a
    // loss-information frame.
    std::string huge(MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE, 'x');
    const REDABuffer hugeBuffer{static_cast<int32_t>(huge.size()), huge.data()};
    const MOXNetioCapBufferList hugeList{1, &hugeBuffer};
    MOXNetioCapTransportContext context{};
    context.transport_classid = PAVO_TRANSPORT_CLASSID_UDPv4;
    const MOXNtpTime now{1, 0};
    // The frame is handed straight to the capture manager and does not go over the network. A
    // result of 0 says it was not queued, and it is this loss that the next frame has to report.
    EXPECT_EQ(MOXNetioCapManager_enqueueRtpsFrame(f.captureManager, &hugeList, nullptr, nullptr,
                                                  &now, &context, MOX_NETIO_CAP_DIRECTION_OUT),
              0);
    ASSERT_EQ(
        MIGGenerator_beginMessage(f.generator, -1, nullptr, &destination, 1, 0, nullptr, worker_),
        1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(f.generator, 2, nullptr, 0x000003C2, nullptr, &first, &last,
                                        &first, &last, 8, 1, worker_),
              1);
    ASSERT_EQ(MIGGenerator_finishMessage(f.generator, worker_), 1);

    // Both frames reach the file once the checkpoint thread has run.
    const std::string file = prefix + ".pcap";
    // The fraction is 2^27 / 2^32 of a second, or 1/32. With 200 rounds the loop sleeps for at
    // most about 6.25 seconds.
    const MOXNtpTime wait{0, 0x08000000};
    std::string text;
    for (int i = 0; i < 200; ++i) {
        MOXOsapiThread_sleep(&wait);
        // While the file does not exist, stat prints nothing and the test command fails, so the
        // loop keeps waiting. Running out of rounds is not an error in itself; the checks on the
        // analyser's text would then fail.
        if (pavo::test::sh("test $(stat -c %s '" + file + "') -gt 500") == 0) {
            break;
        }
    }
    // Capture stops before the port and the destination are removed and before the file is read,
    // so the analyser sees a file that is no longer being written.
    MOXNetioCapManager_stop(f.captureManager);
    (void)f.removeEntryport(&f, &entryport, worker_);
    f.removeDestination(&f, nullptr, &destination, worker_);

    // The check comes this late so that sending, receiving and capturing are still exercised on a
    // machine without the analyser. Only the reading of the file is skipped.
    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    text = pavo::test::tsharkText(file, {.format = "-V", .withErrors = true});
    // The plain analyser output has one line for each frame, so counting lines counts frames. The
    // full text is printed on failure to show which one is absent or extra.
    EXPECT_EQ(pavo::test::run(pavo::test::tsharkCommand(file, {}) + " | wc -l"), "4\n") << text;
    EXPECT_NE(text.find("Real-Time Publish-Subscribe Virtual Transport"), std::string::npos)
        << text;
    EXPECT_NE(text.find("HEARTBEAT"), std::string::npos) << text;
    EXPECT_NE(text.find("Content kind: 2 (LOST_INFO)"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("17911"), std::string::npos) << text;
    EXPECT_NE(text.find("Traffic Direction: INBOUND"), std::string::npos) << text;
    EXPECT_NE(text.find("Traffic Direction: OUTBOUND"), std::string::npos) << text;
}

// A best-effort writer sends samples, one of them fragmented, to a reader of
// another participant over UDPv4; both capture files hold the exchange as
// the analyser reads it: the writer's DATA and DATA_FRAG going out, the same
// arriving at the reader, with every sample's number and bytes.
TEST(NetworkCaptureEndToEnd, ABestEffortExchangeIsReadFromBothCaptures) {
    // Here the skip comes before anything is created, so returning leaves no directory behind and
    // capture stays off.
    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    namespace be = pavo::test::be;
    char dir[] = "/tmp/pavo-be-capture-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Capture is switched on outside the block that holds the participants and switched off after
    // it, so it covers their whole lifetime.
    ASSERT_EQ(MOXNetioCap_enableNetworkCapture(), 1);
    {
        be::Participant pub(0x0A000011, be::Kind::kUdpv4);
        be::Participant sub(0x0A000012, be::Kind::kUdpv4);
        ASSERT_TRUE(pub.ok()) << pub.error();
        ASSERT_TRUE(sub.ok()) << sub.error();
        // Gives the callbacks, which capture nothing, a way to reach the publishing participant.
        // It lives in the same block as the logger's use of it, which ends with the finalize call
        // below.
        struct Provider {
            be::Participant *p;
        } provided{&pub};
        const ADVLOGLoggerWorkerProvider provider{
            [](ADVLOGLoggerWorkerProvider *p) {
                return static_cast<Provider *>(p->data)->p->worker();
            },
            [](ADVLOGLoggerWorkerProvider *p, const char *name) {
                return static_cast<Provider *>(p->data)->p->newWorker(name);
            },
            [](ADVLOGLoggerWorkerProvider *, REDAWorker *) {},
            [](ADVLOGLoggerWorkerProvider *, REDAWorker *) { return 1; }, &provided};
        // No worker factory is passed, unlike in the fixture above. The workers come from the
        // participant through the provider.
        ASSERT_TRUE(ADVLOGLogger_init(nullptr, &provider, nullptr, nullptr));
        MOXNetioCapParams params = MOX_NETIO_CAP_PARAMS_DEFAULT;
        const std::string out = std::string(dir) + "/writer";
        const std::string in = std::string(dir) + "/reader";
        ASSERT_EQ(MOXNetioCapManager_start(pub.facade()->captureManager, out.c_str(), &params), 1);
        ASSERT_EQ(MOXNetioCapManager_start(sub.facade()->captureManager, in.c_str(), &params), 1);
        // The reader listens on this locator and the writer is told to send to it, so both sides
        // must be given the same value.
        const MOXNetioLocator entryport = be::locatorOf(be::Kind::kUdpv4, 18391);
        constexpr uint32_t kWriter = 0x00000102, kReader = 0x00000107;
        be::Reader reader(sub, kReader, entryport, 100000);
        be::Writer writer(pub, kWriter);
        ASSERT_TRUE(reader.ok());
        ASSERT_TRUE(writer.ok());
        // Both sides are matched before the first write. A best-effort writer does not repeat a
        // sample, so one sent to a reader that does not yet know the writer would be lost for
        // good.
        ASSERT_TRUE(reader.addWriter(writer.guid()));
        ASSERT_TRUE(writer.addReader(reader.guid(), entryport));
        be::ReceiveLoop loop(sub);
        std::vector<char> small(64), large(100000);
        // Samples 1 and 2 have 64 bytes and sample 3 has 100 000, too large for one UDP datagram,
        // so it has to go out in fragments.
        for (uint32_t i = 1; i <= 3; ++i) {
            std::vector<char> &payload = i == 3 ? large : small;
            // The expected size is set before the write, because the sample may arrive on the
            // loop's side as soon as it is sent.
            reader.expect(payload.size());
            be::fillPayload(payload, 0);
            be::setIndex(payload, i);
            ASSERT_TRUE(writer.write(payload));
            // Waiting for each sample before writing the next keeps the exchange in step, so a
            // burst cannot overrun the receiver and lose one.
            ASSERT_TRUE(reader.waitFor(i, std::chrono::seconds(10)));
        }
        // Stopping the loop may take further messages, so the callback writes extra small samples
        // numbered from 4 on. Their number is not fixed, which is why the sample check below asks
        // for at least three.
        uint32_t poke = 3;
        ASSERT_TRUE(loop.stop([&] {
            be::setIndex(small, ++poke);
            reader.expect(small.size());
            (void)writer.write(small);
        }));
        EXPECT_GE(reader.received().samples, 3u);
        EXPECT_EQ(reader.received().wrong, 0u);
        // The checkpoint thread writes the files.
        const MOXNtpTime wait{0, 0x08000000};
        for (int i = 0; i < 200; ++i) {
            MOXOsapiThread_sleep(&wait);
            // Each file has to hold the large sample, whose 100 000 bytes alone exceed the limit
            // once the frame headers are added. Both must pass in the same round.
            if (pavo::test::sh("test $(stat -c %s '" + out +
                               ".pcap') -gt 100000 && test $(stat -c %s '" + in +
                               ".pcap') -gt 100000") == 0) {
                break;
            }
        }
        // Both captures stop before the logger is finalized, since the capture side relies on the
        // logger's worker.
        MOXNetioCapManager_stop(pub.facade()->captureManager);
        MOXNetioCapManager_stop(sub.facade()->captureManager);
        ADVLOGLogger_finalize(pub.worker());
        // In RTPS, 0x15 is the DATA submessage and 0x16 is DATA_FRAG. The four fields are printed
        // with tabs between them, so a DATA line has its two fragment columns empty, as in the
        // strings searched for below.
        const pavo::test::TsharkQuery fields{.filter = "rtps.sm.id == 0x15 || rtps.sm.id == 0x16",
                                             .fields = {"rtps.sm.wrEntityId", "rtps.sm.seqNumber",
                                                        "rtps.data_frag.number",
                                                        "rtps.data_frag.sample_size"}};
        // The first sample's bytes after the encapsulation header, as hex.
        std::vector<char> first(64);
        // Filling with index 1 has to give the same bytes as the send loop's fill with 0 followed
        // by setIndex with 1, as the comparison relies on it.
        be::fillPayload(first, 1);
        // The first 4 bytes are the encapsulation header, which the analyser does not count as
        // part of the data, so 60 of the 64 bytes are compared.
        const std::string firstHex = pavo::test::hex(first.data() + 4, first.size() - 4);
        for (const std::string &file : {out, in}) {
            SCOPED_TRACE(file);
            const std::string pcap = file + ".pcap";
            const std::string text =
                pavo::test::tsharkText(pcap, {.format = "-V", .withErrors = true});
            EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
            // Each participant captures its own side of the same traffic, so the writer's file
            // must show it going out and the reader's file must show it coming in.
            EXPECT_NE(text.find(file == out ? "Traffic Direction: OUTBOUND"
                                            : "Traffic Direction: INBOUND"),
                      std::string::npos);
            const std::string seen =
                pavo::test::run(pavo::test::tsharkCommand(pcap, fields) + " | sort -u");
            // DATA 1 and 2, then the fragments of 3, whose 100 000 bytes
            // include the encapsulation header.
            EXPECT_NE(seen.find("0x00000102\t1\t\t\n"), std::string::npos) << seen;
            EXPECT_NE(seen.find("0x00000102\t2\t\t\n"), std::string::npos) << seen;
            // Only the first fragment is looked for, because how many follow depends on the
            // fragment size. The last column is the size of the whole sample, not of the fragment.
            EXPECT_NE(seen.find("0x00000102\t3\t1\t100000\n"), std::string::npos) << seen;
            // The filter leaves out fragments and head keeps the first line, so this is sample 1,
            // the first DATA submessage in the file.
            const std::string payload =
                pavo::test::run(pavo::test::tsharkCommand(pcap, {.filter = "rtps.sm.id == 0x15",
                                                                 .fields = {"rtps.issueData"}}) +
                                " | head -1");
            EXPECT_EQ(payload, firstHex + "\n") << "the first sample's bytes";
        }
    }
    // The participants are gone at this point, so nothing is still capturing when the switch goes
    // off and the directory is removed.
    MOXNetioCap_disableNetworkCapture();
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

} // namespace

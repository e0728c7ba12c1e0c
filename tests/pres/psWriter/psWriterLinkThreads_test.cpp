// The writer-side links from three threads at once, over UDPv4 with the
// real writer services: the event thread asserts new remote readers, links
// each with the local writers and runs the events that follow (and removes
// every other reader again); the application thread enables, writes and
// deletes writers of the same topic; the receive thread parses ACKNACKs of
// the readers linked before the start to the writer they are matched with.
// At the end the lasting writer holds exactly the readers left, every match
// agrees with the services, and the transient writers left nothing behind.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The writer fixture first: its security-channel support names pavo::pres::
// types, which the other headers' pavo::pres names would hide.
#include "psWriterUdpFixture.h"

#include "../psLink/matchInvariants.h"
#include "event/event_passiveGenerator.h"
#include "pres/pres_psRemoteEndpoint.h"

namespace {

constexpr uint32_t kLinkThreadsPrefix[3] = {0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu};
constexpr uint32_t kLastingOid = 0x102;
constexpr int kLinkedBefore = 4;
constexpr int kNewReaders = 60;
constexpr int kTransientWriters = 30;
constexpr int kAckRounds = 300;

MIGRtpsGuid remoteReader(int i) {
    return {kLinkThreadsPrefix[0], kLinkThreadsPrefix[1], kLinkThreadsPrefix[2],
            static_cast<uint32_t>(i + 1) << 8 | 0x07u};
}

void put32(std::string &m, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        m.push_back(static_cast<char>(v >> (little ? 8 * i : 24 - 8 * i)));
    }
}

// A reader's ACKNACK to a writer of ours: everything below base received,
// nothing missing.
std::string ackNack(const MIGRtpsGuid &reader, const MIGRtpsGuid &writer, uint32_t base,
                    int32_t count) {
    std::string m("RTPS\x02\x05\x01\x10", 8);
    for (uint32_t w : {reader.hostId, reader.appId, reader.instanceId}) {
        put32(m, w, false);
    }
    m += std::string("\x0e\x01\x0c\x00", 4); // INFO_DST
    for (uint32_t w : {writer.hostId, writer.appId, writer.instanceId}) {
        put32(m, w, false);
    }
    m += std::string("\x06\x03\x18\x00", 4); // ACKNACK, final, 24 octets
    put32(m, reader.objectId, false);
    put32(m, writer.objectId, false);
    put32(m, 0, true);
    put32(m, base, true);
    put32(m, 0, true); // no bits
    put32(m, static_cast<uint32_t>(count), true);
    return m;
}

class WriterLinkThreads : public pwtest::UdpEnableFixture {
  protected:
    PRESPsRemoteReaderData readerData() { return remoteReaderData(topicName_, typeName_, 2); }

    char topicName_[256] = "Square";
    char typeName_[256] = "ShapeType";
};

TEST_F(WriterLinkThreads, EventApplicationAndReceiveThreadsTogether) {
    // The link holds the remote records' area while the reliable service
    // enters the participant's: between the service's and the participant's.
    serviceProperty_.remoteEndpointRecordEA = env_.area(19, "remote endpoint records");
    ASSERT_NO_FATAL_FAILURE(start(topicName_, typeName_));
    ASSERT_TRUE(insertRemoteParticipant(remoteReader(0)));
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESLocalEndpoint *lasting = create(pub, kLastingOid, p);
    ASSERT_NE(lasting, nullptr);
    ASSERT_EQ(enable(lasting), 1);
    const PRESPsRemoteReaderData data = readerData();
    for (int i = 0; i < kLinkedBefore; ++i) {
        const MIGRtpsGuid g = remoteReader(i);
        int reason = 0;
        ASSERT_EQ(
            PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &g, &data, worker_), 1);
    }
    fire();
    ASSERT_EQ(rw(lasting)->status.publicationMatched.currentCount, kLinkedBefore);
    int reason = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(write(lasting, i, &reason), 1) << reason;
    }

    std::atomic<int> failures{0};
    std::atomic<bool> eventsDone{false};
    REDAWorker *eventWorker = env_.worker("event");
    REDAWorker *appWorker = env_.worker("application");
    REDAWorker *receiveWorker = env_.worker("receive");
    std::thread events([&] {
        for (int i = kLinkedBefore; i < kLinkedBefore + kNewReaders; ++i) {
            failures += joinRemoteReader(remoteReader(i), data, i % 2 == 0, eventWorker);
        }
        eventsDone.store(true);
    });
    std::thread application([&] {
        for (int i = 0; i < kTransientWriters; ++i) {
            const uint32_t oid = static_cast<uint32_t>(0x200 + i) << 8 | 0x02u;
            int why = 0;
            auto *w = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
                &service_->parent, &why, nullptr, pub, &topic_->selfWR, &type_.plugin,
                static_cast<int32_t>(oid), &p, nullptr, 0, 0, appWorker));
            if (w == nullptr) {
                ++failures;
                continue;
            }
            bool ok = PRESPsService_enableLocalEndpoint(&service_->parent, &why, w, appWorker) == 1;
            whd::Sample s{static_cast<uint32_t>(i)};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            ok = ok && PRESPsWriter_writeInternal(w, nullptr, &why, -1, nullptr, nullptr, &s,
                                                  &params, appWorker) == 1;
            ok = PRESPsService_destroyLocalEndpoint(&service_->parent, &why, nullptr, w,
                                                    appWorker) == 1 &&
                 ok;
            if (!ok) {
                ++failures;
            }
        }
    });
    std::thread receive([&] {
        const MIGRtpsGuid writer{guid_.hostId, guid_.appId, guid_.instanceId, kLastingOid};
        for (int round = 0; round < kAckRounds || !eventsDone.load(); ++round) {
            for (int i = 0; i < kLinkedBefore; ++i) {
                const std::string m = ackNack(remoteReader(i), writer,
                                              1 + static_cast<uint32_t>(round % 5), round + 1);
                pstest::parseDatagram(service_, m.data(), m.size(), 1, receiveWorker);
            }
        }
    });
    events.join();
    application.join();
    receive.join();
    fire();

    EXPECT_EQ(failures.load(), 0);
    // The readers linked before, and the new ones not removed again.
    EXPECT_EQ(rw(lasting)->status.publicationMatched.currentCount, kLinkedBefore + kNewReaders / 2);
    linktest::MatchView view{service_, worker_, {{kLastingOid, rw(lasting)}}, {}};
    EXPECT_EQ(linktest::checkMatchInvariants(view), "");
    pavo::pres::participant::TableCursor matches(service_->cursors.writerMatch[0],
                                                 "pres writer matching remote reader", worker_);
    ASSERT_TRUE(matches);
    EXPECT_EQ(REDACursor_getTableRecordCountFnc(matches.get()), kLinkedBefore + kNewReaders / 2)
        << "the transient writers' matches are gone";
}

} // namespace

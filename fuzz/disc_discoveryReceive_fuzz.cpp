// Whole received datagrams into a participant that runs discovery as an
// application builds it: the pub/sub service, the plugin manager, the simple
// endpoint discovery plugin and the simple participant discovery plugin,
// enabled, over a passive facade (no threads) and a fake UDPv4 transport.
// The participant is built once (it takes some 200 ms) and taken down at
// exit, where the leak check sees what it left. Each datagram goes through
// the participant's message interpreter, then 20 ms pass on the mock clock
// with the events due. After every datagram the manager's tables may hold
// no remote writer or reader of a participant they do not know (its removal
// must have taken them). After the input every remote participant the
// input made known is removed, and the tables must then be empty, so that
// the next input starts where this one did.
//
// Two participants of that kind: one runs the one-sample participant
// discovery plugin, the other the two-sample one (bootstrap and
// configuration channels); each is built on its first input.
//
// Input: one octet whose low bit picks the participant (0 one-sample, 1
// two-sample), then datagrams, each a 16-bit little-endian length and that
// many octets of a whole RTPS message; the first 16 count. The one-sample
// seeds are the peers' datagrams of tests/data/rtps/*.pcap in capture
// order; the two-sample seeds are what a two-sample participant of ours sent
// to another one while they bootstrapped and configured each other. One
// more one-sample seed carries a peer's subscription announced four times
// under our vendor id with a property change epoch (5, 9, 0, -2), so that
// the vendor parameters of a received subscription and the epoch the
// remote reader's record keeps are reached. All are addressed to this
// participant's GUID prefix (01020304 05060708 090a0b0c).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cdr/cdr_log.h"
#include "commend/commend_log.h"
#include "disc/disc_log.h"
#include "disc/discoveryStack.h"
#include "log/log_mask.h"
#include "mig/mig_log.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "reda/reda_log.h"
#define PAVO_FUZZ_NO_LEAK_SCAN
#include "plainSchedule.h"

namespace {

// Datagrams parsed and the most endpoints seen known at once
// (PAVO_FUZZ_REACH prints them).
uint64_t g_datagrams = 0;
size_t g_endpoints = 0;

class Harness : public disctest::DiscoveryStack {
  public:
    explicit Harness(bool twoSample) { twoSample_ = twoSample; }
    void TestBody() override {}

    void run(const uint8_t *data, size_t size) {
        body(data, size);
        forgetRemoteParticipants();
        // What the participant sent is not looked at; kept, it would grow
        // with every input.
        std::vector<std::pair<int32_t, std::string>>().swap(sentDatagrams_);
    }

  private:
    void body(const uint8_t *data, size_t size) {
        size_t at = 0;
        for (int n = 0; n < 16 && at + 2 <= size; ++n) {
            const size_t length = data[at] | size_t{data[at + 1]} << 8;
            at += 2;
            if (length > size - at) {
                break;
            }
            receive(data + at, length, 100 + n);
            advance(20);
            at += length;
            ++g_datagrams;
            checkNoOrphans();
        }
    }

    void forgetRemoteParticipants() {
        DISCParticipantDiscoveryPlugin *handle = participantBase()->discoveryPluginHandle;
        // As a received dispose does: inside the announcement reader's area,
        // the service's.
        if (!REDAWorker_enterExclusiveArea(worker_, nullptr, serviceArea_)) {
            std::abort();
        }
        for (const auto &prefix : participantPrefixes()) {
            const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], DISC_PARTICIPANT_OBJECT_ID};
            int reason = 0;
            if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipant(handle, &reason, &guid,
                                                                        nullptr, worker_)) {
                std::fprintf(stderr, "remote participant %08x %08x %08x not removed\n", guid.hostId,
                             guid.appId, guid.instanceId);
                std::abort();
            }
        }
        (void)REDAWorker_leaveExclusiveArea(worker_, nullptr, serviceArea_);
        advance(200);
        // The removed records go, as the database thread frees them in a
        // threaded participant; without this every input's records stay.
        cleanUp();
        if (!participantPrefixes().empty() || !endpoints(DISC_ENTITY_KIND_WRITER).empty() ||
            !endpoints(DISC_ENTITY_KIND_READER).empty()) {
            std::fprintf(stderr, "records left after every remote participant was removed\n");
            std::abort();
        }
    }

    void checkNoOrphans() {
        const auto known = participantPrefixes();
        size_t count = 0;
        for (int kind : {DISC_ENTITY_KIND_WRITER, DISC_ENTITY_KIND_READER}) {
            for (const MIGRtpsGuid &g : endpoints(kind)) {
                ++count;
                if (known.count({g.hostId, g.appId, g.instanceId}) == 0) {
                    std::fprintf(stderr, "endpoint %08x %08x %08x %08x of an unknown participant\n",
                                 g.hostId, g.appId, g.instanceId, g.objectId);
                    std::abort();
                }
            }
        }
        g_endpoints = count > g_endpoints ? count : g_endpoints;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        DISCLog_setBitmaps(0, 0);
        PRESLog_setBitmaps(0, 0);
        COMMENDLog_setBitmaps(0, 0);
        MIGLog_setBitmaps(0, 0);
        MOXCdrLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        if (getenv("PAVO_FUZZ_REACH") != nullptr) {
            atexit([] {
                fprintf(stderr, "reach: datagrams %llu, at most %zu endpoints known\n",
                        static_cast<unsigned long long>(g_datagrams), g_endpoints);
            });
        }
        return true;
    }();
    (void)quiet;
    static Harness *harnesses[2] = {};
    if (size < 1) {
        return 0;
    }
    const int kind = data[0] & 1;
    if (harnesses[kind] == nullptr) {
        auto *h = new Harness(kind == 1);
        h->build();
        if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
            std::abort(); // the participant could not be built
        }
        harnesses[kind] = h;
        if (harnesses[1 - kind] == nullptr) {
            atexit([] {
                for (Harness *&each : harnesses) {
                    if (each != nullptr) {
                        each->takeDown();
                        delete each;
                        each = nullptr;
                    }
                }
            });
        }
    }
    harnesses[kind]->run(data + 1, size - 1);
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort();
    }
    return 0;
}

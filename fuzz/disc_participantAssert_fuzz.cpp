// Received participant data through the remote participant assertion of a
// participant that runs discovery as an application builds it (over the
// tests' discovery stack). With the one-sample participant discovery plugin
// each announcement goes on as its announcement reader hands a sample on:
// read by the participant form's reader, stamped with the announcing
// participant's GUID, filtered by domain, asserted whole (bootstrap and
// configuration parts) and, when new and not ignored, its announcement
// writer asserted. With the two-sample plugin the same octets are read by
// the bootstrap form and by the configuration form, and the two samples go
// through that plugin's bootstrap and configuration reader steps in order.
//
// Input: octet 0 picks the sender's vendor id (bits 0-1) and the plugin (bit
// 2 set: two-sample); octets 1-2 are the length of the first announcement
// (16-bit little-endian), then come its octets and the rest is the second
// announcement, each a serialized participant sample (encapsulation header
// first). Both come from one GUID prefix: the second is the re-assertion of
// a participant already known, with whatever it changed.
//
// Invariant: once the second announcement was taken over the first, the
// participant's record of that prefix holds what a fresh assertion of the
// second alone leaves (nothing of the first stays), compared through the
// full form's writing of the record's data. The two-sample steps tell no
// result, so there the record must be the one of the second announcement
// alone or, when its bootstrap sample was refused, the one of the first
// one's bootstrap sample and the second one's configuration sample.
// A difference stops the run with the first announcement printed
// (previousList.h), so that both can be replayed. After every input the
// prefix is removed and the tables are empty again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_log.h"
#include "commend/commend_log.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "disc/discoveryStack.h"
#include "discoveryStream.h"
#include "log/log_mask.h"
#include "mig/mig_log.h"
#include "osapi/osapi_log.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_log.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_remoteParticipant.h"
#include "previousList.h"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_log.h"
#include "simpleDiscoveryPlugin/SimpleParticipantDiscoveryPlugin2I.h"
#include "transport/transport_plugin.h"
#define PAVO_FUZZ_NO_LEAK_SCAN
#include "plainSchedule.h"

namespace {

constexpr MIGRtpsGuid kPrefix{0x0A0B0C0D, 0x00000011, 0x00000022, DISC_PARTICIPANT_OBJECT_ID};
constexpr int32_t kFromAnnouncement[DISC_REMOTE_PARTICIPANT_INFO_SIZE / 4] = {2, 1, 0};

// Announcements read, taken by the assertion, and second ones compared
// with a fresh assertion (PAVO_FUZZ_REACH prints them).
uint64_t g_read = 0;
uint64_t g_taken = 0;
uint64_t g_compared = 0;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The participant form's reader and writer state: its pools and limits.
struct Endpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    PRESRtpsContext context{0, 1, 2, 3, 0x0101, 0x0205};
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, &context};
    Endpoint() {
        pool.userDataMaxLength = 256;
        pool.propertyListMaxLength = 32;
        pool.propertyStringMaxLength = 2048;
        pool.propertyListMaxSerializedSize = 4096;
        pool.maxPartitions = 8;
        pool.partitionMaxLength = 256;
        pool.transportInfoListMaxLength = 8;
        pool.identityTokenLength = 512;
        pool.permissionsTokenLength = 512;
        const REDAFastBufferPoolGrowthProperty growth = {4, 16, 4};
        check(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&pool, &growth) == 1);
    }
    ~Endpoint() { DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&pool); }
};

struct Sample {
    DISCBuiltinTopicParticipantData data{};
    Sample() {
        check(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&data, 1));
    }
    ~Sample() { DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&data, 1); }
};

bool hasWan(const PRESLocatorQosPolicy &list) {
    for (int32_t i = 0; i < list.count && i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
        if (list.locators[i].kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN) {
            return true;
        }
    }
    return false;
}

using Deserialize = int (*)(void *, void **, int *, MOXCdrStream *, int, int, void *);

class Harness : public disctest::DiscoveryStack {
  public:
    explicit Harness(bool twoSample) { twoSample_ = twoSample; }
    void TestBody() override {}

    // An input (at least 3 bytes): the sender's vendor, the first list's
    // length (16 bits, cut to what follows), the first list, the second.
    struct Input {
        DISCMessageSource source;
        std::vector<char> first;
        std::vector<char> second;
    };
    static Input split(const uint8_t *data, size_t size) {
        size_t firstLength = data[1] | size_t{data[2]} << 8;
        if (firstLength > size - 3) {
            firstLength = size - 3;
        }
        return {{0x0205, kVendors[data[0] & 3], kPrefix.hostId, kPrefix.appId, kPrefix.instanceId},
                std::vector<char>(data + 3, data + 3 + firstLength),
                std::vector<char>(data + 3 + firstLength, data + size)};
    }

    void run(const uint8_t *data, size_t size) {
        if (twoSample_) {
            runTwoSample(data, size);
            return;
        }
        const auto [source, first, second] = split(data, size);
        Endpoint endpoint;
        Sample a;
        Sample b;
        const bool readA = read(endpoint, first, source, &a);
        const bool readB = read(endpoint, second, source, &b);
        bool wan = false;
        std::vector<char> over;
        if (readA && readB) {
            // The second over the first.
            const bool firstTaken = announce(&a);
            wan = firstTaken && (hasWan(a.data.parameter->metatrafficUnicastLocator) ||
                                 hasWan(a.data.parameter->defaultUnicastLocator));
            if (firstTaken && announce(&b)) {
                over = record(endpoint, wan);
            }
            forget();
        } else if (readA || readB) {
            (void)announce(readA ? &a : &b);
            forget();
        }
        if (over.empty()) {
            return;
        }
        // The second alone, read again as a receive thread reads each sample.
        Sample fresh;
        check(read(endpoint, second, source, &fresh));
        const bool taken = announce(&fresh);
        const std::vector<char> alone = taken ? record(endpoint, wan) : std::vector<char>{};
        forget();
        g_compared += taken ? 1 : 0;
        if (taken && alone != over) {
            printRecord("record after both", over);
            printRecord("after the second alone", alone);
            pavo::fuzz::PreviousList previous;
            previous.keep(first, source, true);
            previous.reportDifference();
        }
    }

  private:
    static bool read(Endpoint &endpoint, const std::vector<char> &bytes,
                     const DISCMessageSource &source, Sample *sample,
                     Deserialize form = DISCBuiltinTopicParticipantDataPlugin_deserialize) {
        std::vector<char> copy = bytes;
        MOXCdrStream in = streamOver(copy.data(), copy.size(), &source);
        void *s = &sample->data;
        const bool ok = form(&endpoint.data, &s, nullptr, &in, 1, 1, nullptr) == 1 &&
                        sample->data.parameter != nullptr;
        g_read += ok ? 1 : 0;
        return ok;
    }

    // One announcement as the two-sample plugin's readers take its two
    // samples; its record afterwards (empty: none).
    struct TwoSamples {
        Sample bootstrap;
        Sample config;
    };
    // The bootstrap sample of one announcement and the configuration sample
    // of another (or the same).
    static bool readBoth(Endpoint &endpoint, const std::vector<char> &bootstrap,
                         const std::vector<char> &config, const DISCMessageSource &source,
                         TwoSamples *samples) {
        return read(endpoint, bootstrap, source, &samples->bootstrap,
                    DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize) &&
               read(endpoint, config, source, &samples->config,
                    DISCBuiltinTopicParticipantConfigDataPlugin_deserialize);
    }
    void announceBoth(TwoSamples *samples) {
        const PRESSampleInfo info{};
        check(REDAWorker_enterExclusiveArea(worker_, nullptr, serviceArea_) != 0);
        pavo::disc::sdp::bootstrapSampleReceived(participantPlugin2_, &samples->bootstrap.data,
                                                 kPrefix, info, worker_);
        pavo::disc::sdp::configSampleReceived(participantPlugin2_, samples->config.data, kPrefix,
                                              info, false, worker_);
        (void)REDAWorker_leaveExclusiveArea(worker_, nullptr, serviceArea_);
        advance(20);
    }
    std::vector<char> recordOf(Endpoint &endpoint, bool wan) {
        if (participantPrefixes().size() != 1) {
            return {};
        }
        g_taken += 1;
        return record(endpoint, wan);
    }
    static bool wanIn(const Sample &s) {
        return hasWan(s.data.parameter->metatrafficUnicastLocator) ||
               hasWan(s.data.parameter->defaultUnicastLocator);
    }

    void runTwoSample(const uint8_t *data, size_t size) {
        const auto [source, first, second] = split(data, size);
        Endpoint endpoint;
        TwoSamples a;
        TwoSamples b;
        if (!readBoth(endpoint, first, first, source, &a) ||
            !readBoth(endpoint, second, second, source, &b)) {
            return;
        }
        const bool wan = wanIn(a.config) || wanIn(b.config) || wanIn(a.bootstrap);
        announceBoth(&a);
        bool bootstrapTaken = false;
        bool configTaken = false;
        takesImmutableParts(b, &bootstrapTaken, &configTaken);
        announceBoth(&b);
        const std::vector<char> over = recordOf(endpoint, wan);
        forget();
        if (over.empty()) {
            return;
        }
        // Each sample of the second announcement replaces the first one's,
        // unless it changes an immutable part and is refused: the record is
        // then that of a fresh assertion of the samples that stand.
        TwoSamples fresh;
        check(readBoth(endpoint, bootstrapTaken ? second : first, configTaken ? second : first,
                       source, &fresh));
        announceBoth(&fresh);
        const std::vector<char> alone = recordOf(endpoint, wan);
        forget();
        if (alone == over) {
            g_compared += 1;
            return;
        }
        printRecord("record after both", over);
        std::fprintf(stderr, "second bootstrap sample %s, configuration sample %s\n",
                     bootstrapTaken ? "taken" : "refused", configTaken ? "taken" : "refused");
        printRecord("after a fresh assertion of the samples that stand", alone);
        pavo::fuzz::PreviousList previous;
        previous.keep(first, source, true);
        previous.reportDifference();
    }

    // Whether the record of the prefix takes the immutable parts of the
    // next announcement's bootstrap and configuration samples as they are
    // (a participant not recorded, or not configured yet, takes them).
    void takesImmutableParts(const TwoSamples &next, bool *bootstrap, bool *config) {
        *bootstrap = true;
        *config = true;
        REDACursor *cursor = nullptr;
        check(REDACursorPerWorker_assertAndStartCursorFnc(
                  participant_->cursors.remoteParticipant[0], &cursor, nullptr, worker_) != 0);
        const PRESRemoteParticipantKey key{kPrefix.hostId, kPrefix.appId, kPrefix.instanceId};
        if (REDACursor_gotoKeyEqual(cursor, nullptr, &key) != 0) {
            const auto *rw = static_cast<const PRESRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw != nullptr) {
                *bootstrap =
                    PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(
                        rw, next.bootstrap.data.parameter) == 0;
                *config =
                    rw->configReceived == 0 ||
                    PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(
                        rw, next.config.data.parameter) == 0;
                REDACursor_finishReadWriteArea(cursor);
            }
        }
        REDACursor_finish(cursor);
    }

    static void printRecord(const char *what, const std::vector<char> &bytes) {
        std::fprintf(stderr, "%s:\n", what);
        for (char c : bytes) {
            std::fprintf(stderr, "%02x", static_cast<unsigned char>(c));
        }
        std::fprintf(stderr, "\n");
    }

    static constexpr uint16_t kVendors[] = {0x0101, 0x010A, 0x0110, 0x010F};

    // As the announcement reader hands an alive sample on; true when the
    // assertion took it (known afterwards and not ignored).
    bool announce(Sample *sample) {
        DISCSimpleParticipantDiscoveryBasePlugin *base = participantBase();
        DISCParticipantDiscoveryPlugin *handle = base->discoveryPluginHandle;
        if (DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(handle->base.manager,
                                                                              &sample->data)) {
            return false;
        }
        sample->data.guid = kPrefix;
        sample->data.signatureData = nullptr;
        sample->data.signatureLength = 0;
        const DISCDiscoverySampleInfo info{
            {kPrefix.hostId, kPrefix.appId, kPrefix.instanceId, 0x000100C2}, {1000, 0}};
        check(REDAWorker_enterExclusiveArea(worker_, nullptr, serviceArea_) != 0);
        int known = 0;
        int ignored = 0;
        const int asserted = DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
            handle, &known, &ignored, &sample->data, &info, &base->cookie, kFromAnnouncement,
            worker_);
        if (asserted && !known && !ignored) {
            (void)PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(
                base->announcementChannel, &kPrefix, sample->data.parameter, worker_);
        }
        (void)REDAWorker_leaveExclusiveArea(worker_, nullptr, serviceArea_);
        advance(20);
        const bool taken = asserted != 0 && ignored == 0 && participantPrefixes().size() == 1;
        g_taken += taken ? 1 : 0;
        return taken;
    }

    // The participant's record of the prefix, as the form writes it; the
    // unicast lists are left out when a WAN locator may have been combined
    // with the ones before.
    std::vector<char> record(Endpoint &endpoint, bool wan) {
        PRESParticipantParameter parameter{};
        std::vector<char> partitions(8192, 0);
        parameter.partitionQosPolicy = {static_cast<uint32_t>(partitions.size()), 0,
                                        partitions.data()};
        std::vector<char> out;
        if (!PRESParticipant_getRemoteParticipantProperty(participant_, &parameter, &kPrefix,
                                                          worker_)) {
            return out;
        }
        if (wan || hasWan(parameter.metatrafficUnicastLocator) ||
            hasWan(parameter.defaultUnicastLocator)) {
            parameter.metatrafficUnicastLocator.count = 0;
            parameter.defaultUnicastLocator.count = 0;
        }
        DISCBuiltinTopicParticipantData data{};
        data.guid = kPrefix;
        data.parameter = &parameter;
        out.assign(1 << 17, 0);
        MOXCdrStream s = streamOver(out.data(), out.size(), nullptr);
        check(DISCBuiltinTopicParticipantDataPlugin_serialize(&endpoint.data, &data, &s, 1, 0, 1,
                                                              nullptr) == 1);
        out.resize(static_cast<size_t>(s.currentPosition - s.buffer));
        return out;
    }

    // As a received dispose does; then the tables must be empty.
    void forget() {
        DISCParticipantDiscoveryPlugin *handle = participantBase()->discoveryPluginHandle;
        check(REDAWorker_enterExclusiveArea(worker_, nullptr, serviceArea_) != 0);
        for (const auto &prefix : participantPrefixes()) {
            const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], DISC_PARTICIPANT_OBJECT_ID};
            int reason = 0;
            check(DISCParticipantDiscoveryPlugin_removeRemoteParticipant(handle, &reason, &guid,
                                                                         nullptr, worker_) != 0);
        }
        (void)REDAWorker_leaveExclusiveArea(worker_, nullptr, serviceArea_);
        advance(200);
        cleanUp();
        if (!participantPrefixes().empty() || !endpoints(DISC_ENTITY_KIND_WRITER).empty() ||
            !endpoints(DISC_ENTITY_KIND_READER).empty()) {
            std::fprintf(stderr, "records left after the remote participant was removed\n");
            std::abort();
        }
        std::vector<std::pair<int32_t, std::string>>().swap(sentDatagrams_);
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
                fprintf(stderr, "reach: read %llu, taken %llu, second ones compared %llu\n",
                        static_cast<unsigned long long>(g_read),
                        static_cast<unsigned long long>(g_taken),
                        static_cast<unsigned long long>(g_compared));
            });
        }
        return true;
    }();
    (void)quiet;
    static Harness *harnesses[2] = {};
    if (size < 3) {
        return 0;
    }
    const int kind = (data[0] >> 2) & 1;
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
    harnesses[kind]->run(data, size);
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort();
    }
    return 0;
}

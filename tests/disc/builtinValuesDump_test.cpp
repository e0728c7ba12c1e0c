// Throwaway: prints what our built-in topic readers decode of a capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinParticipant.h"
#include "discFixture.h"
#include "discReplay.h"
#include "endpointSupport.h"
#include "replayEndpoints.h"
#include "support/logCapture.h"
#include "support/pcap.h"

namespace {
using pavo::test::CapturedData;

// Decodes the discovery announcements of a capture named by an environment variable and prints one
// line for each, to be read by eye. One publication and one subscription endpoint are attached
// with chosen limits, then each datagram is searched for data from the three announcing writers.
// The writer id selects the deserializer, and the helpers turn the sample's policies into text
// before the sample is given back. No decoded value is asserted, so a failed read shows up as ok=0
// in the output and not as a test failure.
std::string t(const MOXNtpTime &x) {
    // Seconds of 0xFFFFFFFF and above are taken as infinite and printed raw. The largest signed
    // 32-bit value, 2147483647, is below that and goes through the conversion.
    if (x.sec >= 0xFFFFFFFFll)
        return "inf(" + std::to_string(x.sec) + "," + std::to_string(x.frac) + ")";
    int64_t s;
    uint32_t ns;
    MOXNtpTime_unpackToNanosec(s, ns, x);
    char b[80];
    // Seconds followed by nine padded digits read as one count of nanoseconds: 1 s and 500000000
    // ns print as 1500000000. The raw pair follows in brackets, because fractions of 1/2^32 s do
    // not map exactly to nanoseconds.
    std::snprintf(b, sizeof b, "%lld%09u[%lld,0x%08x]", (long long)s, ns, (long long)x.sec, x.frac);
    return b;
}
// The length comes first, so an empty sequence prints as "0:", and hex keeps zero octets visible.
std::string oct(const PRESSequenceOctet &o) {
    std::string r = std::to_string(o.length) + ":";
    char b[4];
    for (uint32_t i = 0; i < o.length; ++i) {
        std::snprintf(b, 4, "%02x", o.buffer[i]);
        r += b;
    }
    return r;
}
// Uses the stored length instead of a terminator and leaves the buffer alone when the length is 0.
std::string part(const PRESPartitionQosPolicy &p) {
    return std::to_string(p.length) + ":" + (p.length ? std::string(p.buffer, p.length) : "");
}
// A template because publication and subscription parameters are different types with the same
// policy members. It prints no newline, so the caller can add the fields of its own kind and end
// the line.
template <class P> void common(const P &p) {
    std::printf(
        " topic=%s type=%s user=%s topicdata=%s groupdata=%s partition=%s deadline=%s latency=%s"
        " live=%d lease=%s rel=%d blocking=%s dur=%d own=%d order=%d pres=%d:%d:%d rep=%d",
        p.topic, p.typeName, oct(p.userDataQosPolicy).c_str(), oct(p.topicDataQosPolicy).c_str(),
        oct(p.groupDataQosPolicy).c_str(), part(p.partitionQosPolicy).c_str(),
        t(p.deadlineQosPolicy).c_str(), t(p.latencyBudgetQosPolicy).c_str(),
        p.livelinessQosPolicy.kind, t(p.livelinessQosPolicy.leaseDuration).c_str(),
        p.reliabilityQosPolicy.kind, t(p.reliabilityQosPolicy.maxBlockingTime).c_str(),
        p.durabilityQosPolicy.kind, p.ownershipQosPolicy.kind, p.destinationOrderQosPolicy.kind,
        p.presentationQosPolicy.accessScope, p.presentationQosPolicy.coherentAccess,
        p.presentationQosPolicy.orderedAccess, p.dataRepresentationQosPolicy.length);
    // The ids follow the count printed as rep=, so two representations 0 and 2 read rep=2:0|2.
    for (int32_t i = 0; i < p.dataRepresentationQosPolicy.length; ++i)
        std::printf("%s%d", i ? "|" : ":", p.dataRepresentationQosPolicy.ids[i]);
    std::printf(" compress=0x%x", p.dataRepresentationQosPolicy.compressionIds);
    for (uint32_t i = 0; i < p.propertyQosPolicy.properties.length; ++i)
        std::printf(" prop[%s]=%s", p.propertyQosPolicy.properties.properties[i].name,
                    p.propertyQosPolicy.properties.properties[i].value);
}

TEST(BuiltinValuesDump, Capture) {
    const char *path = std::getenv("BUILTIN_VALUES_PCAP");
    if (path == nullptr)
        GTEST_SKIP();
    pavo::test::ReplayAttributes a;
    a.entries = pavo::test::limitProperties({
        {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "1024"},
        {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "1024"},
        {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "1024"},
        {DISC_PROPERTY_PARTITION_MAX_LENGTH, "1024"},
        {DISC_PROPERTY_MAX_PARTITIONS, "8"},
        {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "16"},
        {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "2048"},
        {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, "0"},
        {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1"},
    });
    // BUILTIN_VALUES_TIGHT: limits below the announced lengths.
    if (std::getenv("BUILTIN_VALUES_TIGHT") != nullptr) {
        // Measured against the capture used by the replay test, several limits fall just short:
        // 299 for 300 octets of user data, 4 for 5 of topic data, 256 for 257 of group data and 2
        // for three partitions.
        a.entries = pavo::test::limitProperties({
            {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "299"},
            {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "4"},
            {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "256"},
            {DISC_PROPERTY_PARTITION_MAX_LENGTH, "100"},
            {DISC_PROPERTY_MAX_PARTITIONS, "2"},
            {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "16"},
            {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "2048"},
            {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, "0"},
            {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1"},
        });
    }
    // The limits have to be final by now, since both endpoints are attached from this info.
    PRESTypePluginEndpointInfo info = pavo::test::readerEndpointInfo(2, 4, a.entries);
    void *pubs =
        DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    void *subs =
        DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    const auto datagrams = pavo::test::readPcapUdp(path);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        for (const CapturedData &d :
             pavo::test::capturedData(datagrams[i].payload, {0x3C2u, 0x4C2u, 0x100C2u})) {
            // In an RTPS DATA submessage, flag 0x04 says that serialized data is present. Without
            // it, as in a dispose, there is no announcement to decode.
            if ((d.flags & 0x04) == 0)
                continue;
            pavo::test::Stream in(d.payload, pavo::test::kLittle);
            // Tells the deserializer who sent the data. The pointer refers to the loop's element,
            // so it is valid for this round.
            in->userContext = const_cast<DISCMessageSource *>(&d.source);
            // Counts the datagrams that readPcapUdp returned, starting at 1, which need not match
            // the frame numbers of the capture itself.
            std::printf("frame %zu ", i + 1);
            if (d.writerId == 0x100C2u) {
                pavo::test::ReplayParticipantEndpoint ep;
                // The participant endpoint takes its user data limit from its pool and not from
                // the property entries, so the tight setting has to be repeated here.
                ep.pool.userDataMaxLength = std::getenv("BUILTIN_VALUES_TIGHT") ? 299 : 1024;
                DISCBuiltinTopicParticipantData sample{};
                // The sample starts out zeroed, and its parameter pointer is followed further
                // down, so this has to run before the read.
                DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1);
                void *s = &sample;
                int ok = DISCBuiltinTopicParticipantDataPlugin_deserialize(&ep.data, &s, nullptr,
                                                                           in.get(), 1, 1, nullptr);
                const PRESParticipantParameter &p = *sample.parameter;
                std::printf("part ok=%d %08x%08x%08x user=%s lease=%s name=%s", ok,
                            sample.guid.hostId, sample.guid.appId, sample.guid.instanceId,
                            oct(p.userDataQosPolicy).c_str(), t(p.leaseDuration).c_str(),
                            p.participantName.name ? p.participantName.name : "-");
                for (uint32_t k = 0; k < p.propertyQosPolicy.properties.length; ++k)
                    std::printf(" prop[%s]=%s", p.propertyQosPolicy.properties.properties[k].name,
                                p.propertyQosPolicy.properties.properties[k].value);
                std::printf("\n");
                // Has to come after the last print, because p and its strings belong to the
                // sample.
                DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
            } else if (d.writerId == 0x3C2u) {
                void *h = nullptr;
                auto *s = static_cast<DISCBuiltinTopicPublicationData *>(
                    DISCBuiltinTopicPublicationDataPlugin_getSample(pubs, &h));
                // The deserializer takes the address of a void pointer; a separate variable leaves
                // the typed s untouched for printing and for the return.
                void *v = s;
                int ok = DISCBuiltinTopicPublicationDataPlugin_deserialize(pubs, &v, nullptr,
                                                                           in.get(), 1, 1, nullptr);
                const PRESPsPublicationParameter &p = *s->parameter;
                std::printf("pub ok=%d %08x%08x%08x%08x vendor=%04x", ok, s->guid.hostId,
                            s->guid.appId, s->guid.instanceId, s->guid.objectId, p.vendorId);
                common(p);
                // The five numbers after dsvc= are history kind, history depth, then the maximum
                // samples, instances and samples per instance.
                std::printf(
                    " lifespan=%s strength=%d dsvc.cleanup=%s dsvc=%d:%d:%d:%d:%d name=%s\n",
                    t(p.lifespanQosPolicy).c_str(), p.strength,
                    t(p.durabilityServiceQosPolicy.serviceCleanupDelay).c_str(),
                    p.durabilityServiceQosPolicy.history.kind,
                    p.durabilityServiceQosPolicy.history.depth,
                    p.durabilityServiceQosPolicy.resourceLimits.sampleCount.maximal,
                    p.durabilityServiceQosPolicy.resourceLimits.instanceCount.maximal,
                    p.durabilityServiceQosPolicy.resourceLimits.maxSamplesPerInstance,
                    p.publicationName.name ? p.publicationName.name : "-");
                // The sample goes back with the handle it was obtained with, once nothing reads p
                // any more.
                DISCBuiltinTopicPublicationDataPlugin_returnSample(pubs, s, h);
            } else {
                // The id filter lets three writers through and two are handled above, so what is
                // left here is a subscription.
                void *h = nullptr;
                auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(
                    DISCBuiltinTopicSubscriptionDataPlugin_getSample(subs, &h));
                void *v = s;
                int ok = DISCBuiltinTopicSubscriptionDataPlugin_deserialize(
                    subs, &v, nullptr, in.get(), 1, 1, nullptr);
                const PRESPsSubscriptionParameter &p = *s->parameter;
                std::printf("sub ok=%d %08x%08x%08x%08x vendor=%04x", ok, s->guid.hostId,
                            s->guid.appId, s->guid.instanceId, s->guid.objectId, p.vendorId);
                common(p);
                std::printf(" tbf=%s name=%s\n", t(p.minimumSeparation).c_str(),
                            p.subscriptionName.name ? p.subscriptionName.name : "-");
                DISCBuiltinTopicSubscriptionDataPlugin_returnSample(subs, s, h);
            }
        }
    }
    // Detaching comes last, when each borrowed sample has been returned.
    DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(pubs);
    DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(subs);
}
} // namespace

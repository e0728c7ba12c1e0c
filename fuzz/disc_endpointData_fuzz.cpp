// The publication and subscription readers, their key readers and the key
// hash of a serialized sample over arbitrary payloads (encapsulation header
// first). Octet 0 picks the operation, octet 1 the sender's vendor id (bit 7
// set: no sender at all; bit 6 set: a product version parameter from octets
// 14..17 goes first in the list), octets 2..13 the sender's GUID prefix; the
// rest is the payload. An accepted sample is written again and read back
// twice: the last two writings must be equal; a sample accepted without a
// GUID of its form's class must be refused when read back. The readers'
// samples are reused: an accepted list is also read into a sample that
// held the form's previous accepted list first, and must write the same as
// the fresh sample did (nothing of the list before stays). Pool limits are
// small so that they are reached. PAVO_FUZZ_LOG set in the environment keeps
// disc's log on and prints every accepted sample as well; then no delivered
// line may hold a control byte other than a newline or a tab, whatever the
// peer's strings held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_log.h"
#include "discoveryStream.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "pres/pres_property.h"
#include "previousList.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

using Serialize = int (*)(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *);
using Deserialize = int (*)(void *, void **, int *, MOXCdrStream *, int, int, void *);
using GetSample = void *(*)(void *, void **);
using ReturnSample = void (*)(void *, void *, void *);
using Attach = void *(*)(void *, const PRESTypePluginEndpointInfo *, int, void *);

struct Form {
    Attach attach;
    GetSample get;
    ReturnSample put;
    Serialize serialize;
    Deserialize deserialize;
    Deserialize deserializeKey;
    int (*keyHash)(void *, MOXCdrStream *, MIGRtpsKeyHash *, int, void *);
    void (*print)(const void *);
};
const Form kForms[] = {
    {DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached,
     DISCBuiltinTopicPublicationDataPlugin_getSample,
     DISCBuiltinTopicPublicationDataPlugin_returnSample,
     DISCBuiltinTopicPublicationDataPlugin_serialize,
     DISCBuiltinTopicPublicationDataPlugin_deserialize,
     DISCBuiltinTopicPublicationDataPlugin_deserializeKey,
     DISCBuiltinTopicPublicationDataPlugin_serializedSampleToKeyHash,
     [](const void *sample) {
         DISCBuiltinTopicPublicationDataPluginSupport_print(
             static_cast<const DISCBuiltinTopicPublicationData *>(sample), "sample", 0);
     }},
    {DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached,
     DISCBuiltinTopicSubscriptionDataPlugin_getSample,
     DISCBuiltinTopicSubscriptionDataPlugin_returnSample,
     DISCBuiltinTopicSubscriptionDataPlugin_serialize,
     DISCBuiltinTopicSubscriptionDataPlugin_deserialize,
     DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey,
     DISCBuiltinTopicSubscriptionDataPlugin_serializedSampleToKeyHash,
     [](const void *sample) {
         DISCBuiltinTopicSubscriptionDataPluginSupport_print(
             static_cast<const DISCBuiltinTopicSubscriptionData *>(sample), "sample", 0);
     }},
};

// One reader endpoint of each form with small limits, for the whole run:
// every sample goes back to its pools, so a leaked buffer exhausts them.
struct Endpoint {
    std::vector<PRESProperty> properties;
    PRESTypePluginEndpointInfo info{};
    void *data = nullptr;
    explicit Endpoint(const Form &form) {
        static const char *const kLimits[][2] = {
            {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "16"},
            {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "16"},
            {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "16"},
            {DISC_PROPERTY_PARTITION_MAX_LENGTH, "24"},
            {DISC_PROPERTY_MAX_PARTITIONS, "3"},
            {DISC_PROPERTY_TYPE_CODE_MAX_LENGTH, "64"},
            {DISC_PROPERTY_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, "512"},
            {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, "1024"},
            {DISC_PROPERTY_TYPE_OBJECT_SERIALIZED_DYNAMIC_THRESHOLD, "256"},
            {DISC_PROPERTY_TYPE_OBJECT_DESERIALIZED_DYNAMIC_THRESHOLD, "512"},
            {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1"},
            {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "3"},
            {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "64"},
            {DISC_PROPERTY_DATA_TAG_LIST_MAX_LENGTH, "2"},
            {DISC_PROPERTY_DATA_TAG_STRING_MAX_LENGTH, "32"},
            {DISC_PROPERTY_CFT_PROPERTY_MAX_LENGTH, "128"},
            {DISC_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH, "2"},
            {DISC_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH, "16"},
        };
        for (const auto &l : kLimits) {
            properties.push_back({const_cast<char *>(l[0]), const_cast<char *>(l[1]), 0});
        }
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
        info.guidLength = 16;
        info.endpointInfoWord = 1;
        info.initialSamples = 3;
        info.maxSamples = 3;
        info.batchMaxSamples = -1;
        info.batchMaxDataBytes = -1;
        info.initialBatches = 1;
        info.maxBatches = -1;
        info.attributes = {static_cast<int32_t>(properties.size()), properties.data()};
        data = form.attach(nullptr, &info, 1, nullptr);
        check(data != nullptr);
    }
};

// A sample taken from the endpoint and given back when it ends.
struct Sample {
    const Form &form;
    void *endpoint;
    void *handle = nullptr;
    void *data;
    Sample(const Form &f, void *e) : form(f), endpoint(e), data(f.get(e, &handle)) {
        check(data != nullptr);
    }
    ~Sample() { form.put(endpoint, data, handle); }
};

std::vector<char> write(const Form &form, void *endpoint, const void *sample,
                        unsigned char endian) {
    std::vector<char> out(1 << 16, 0);
    MOXCdrStream s = streamOver(out.data(), out.size(), nullptr);
    s.endian = endian;
    s.needByteSwap = s.endian != s.nativeEndian;
    check(form.serialize(endpoint, sample, &s, 1, 0, 1, nullptr) == 1);
    out.resize(static_cast<size_t>(s.currentPosition - s.buffer));
    return out;
}

uint32_t word(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The payload with a 0x8000 parameter (product version) first in its list.
std::vector<char> withProductVersion(const std::vector<char> &payload, const uint8_t *version) {
    if (payload.size() < 4) {
        return payload;
    }
    const bool little = (payload[1] & 1) != 0;
    std::vector<char> out(payload.begin(), payload.begin() + 4);
    const char header[4] = {little ? '\x00' : '\x80', little ? '\x80' : '\x00',
                            little ? '\x04' : '\x00', little ? '\x00' : '\x04'};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), version, version + 4);
    out.insert(out.end(), payload.begin() + 4, payload.end());
    return out;
}

// Both sample records start with the participant GUID and the endpoint GUID.
static_assert(offsetof(DISCBuiltinTopicPublicationData, guid) ==
              offsetof(DISCBuiltinTopicSubscriptionData, guid));
const MIGRtpsGuid &guidOf(const void *sample) {
    return static_cast<const DISCBuiltinTopicPublicationData *>(sample)->guid;
}

// The entity kinds the publication (form 0) and subscription (form 1)
// readers accept in 0x005A.
bool ofItsClass(int form, uint32_t objectId) {
    const uint32_t kind = objectId & 0xFFU;
    const bool writer = (kind & 0x3EU) == 0x02U || (kind & 0x3FU) == 0x0CU;
    if (form == 0) {
        return writer;
    }
    const uint32_t low = kind & 0x3FU;
    return !writer &&
           (low == 0x04U || low == 0x07U || low == 0x0DU || low == 0x3CU || low == 0x3DU);
}

// The delivery function while PAVO_FUZZ_LOG is set: a line that a peer's
// string could have broken or turned into terminal control ends the run. The
// lines are checked, not written out.
int checkedLine(unsigned int, int, int, int, int, const char *line) {
    for (const char *p = line; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        check(!((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F));
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool logging = [] {
        if (std::getenv("PAVO_FUZZ_LOG") == nullptr) {
            DISCLog_setBitmaps(0, 0);
            return false;
        }
        DISCLog_setBitmaps(0xFFFFFFFFU, 0xFFFFFFFFU);
        MOXLog_registerOnMessageMethod(checkedLine);
        return true;
    }();
    static Endpoint endpoints[2] = {Endpoint(kForms[0]), Endpoint(kForms[1])};
    if (size < 18) {
        return 0;
    }
    const uint8_t operation = data[0] % 6;
    const Form &form = kForms[operation & 1];
    void *endpoint = endpoints[operation & 1].data;
    static const uint16_t kVendors[] = {0x0101, 0x010A, 0x0110, 0x010F};
    const DISCMessageSource source = {0x0205, kVendors[data[1] & 3], word(data + 2), word(data + 6),
                                      word(data + 10)};
    const DISCMessageSource *sender = (data[1] & 0x80) != 0 ? nullptr : &source;
    std::vector<char> payload(data + 18, data + size);
    if ((data[1] & 0x40) != 0) {
        payload = withProductVersion(payload, data + 14);
    }
    const std::vector<char> received = payload;
    MOXCdrStream in = streamOver(payload.data(), payload.size(), sender);
    Sample sample(form, endpoint);
    if (operation >= 4) {
        MIGRtpsKeyHash hash{};
        (void)form.keyHash(endpoint, &in, &hash, 1, nullptr);
        return 0;
    }
    if (operation >= 2) {
        (void)form.deserializeKey(endpoint, &sample.data, nullptr, &in, 1, 1, nullptr);
        return 0;
    }
    if (form.deserialize(endpoint, &sample.data, nullptr, &in, 1, 1, nullptr) != 1) {
        return 0;
    }
    if (logging) {
        form.print(sample.data);
    }
    const unsigned char endian = (data[0] & 0x80) != 0 ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN;
    std::vector<char> writing = write(form, endpoint, sample.data, endian);
    // The form's previous accepted list and its sender, read first into the
    // reused sample.
    static pavo::fuzz::PreviousList before[2];
    pavo::fuzz::PreviousList &last = before[operation & 1];
    if (!last.empty()) {
        Sample reused(form, endpoint);
        std::vector<char> first = last.payload;
        MOXCdrStream a = streamOver(first.data(), first.size(), last.sender());
        (void)form.deserialize(endpoint, &reused.data, nullptr, &a, 1, 1, nullptr);
        std::vector<char> again = received;
        MOXCdrStream b = streamOver(again.data(), again.size(), sender);
        if (form.deserialize(endpoint, &reused.data, nullptr, &b, 1, 1, nullptr) != 1 ||
            write(form, endpoint, reused.data, endian) != writing) {
            last.reportDifference();
        }
    }
    last.keep(received, source, sender != nullptr);
    // A list without 0x005A is accepted with the all-zero default GUID, which
    // is written as it is and then refused for its entity kind: only a sample
    // whose GUID is of its form's class reads back.
    const bool readsBack = ofItsClass(operation & 1, guidOf(sample.data).objectId);
    std::vector<char> previous;
    for (int round = 0; round < 2; ++round) {
        Sample reread(form, endpoint);
        MOXCdrStream back = streamOver(writing.data(), writing.size(), sender);
        const int read = form.deserialize(endpoint, &reread.data, nullptr, &back, 1, 1, nullptr);
        if (!readsBack) {
            check(read == 0);
            return 0;
        }
        check(read == 1);
        previous = writing;
        writing = write(form, endpoint, reread.data, endian);
    }
    check(previous == writing);
    return 0;
}

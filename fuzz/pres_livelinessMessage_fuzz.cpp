// Received liveliness messages through the type plugin of a reader with a
// small data maximum length: deserialize with and without the header (the
// byte order then from the first input octet), the key alone, and the key
// hash from the serialized bytes. Nothing may be read past the input, and
// every pool buffer a sample takes must go back when it is returned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "pres/pres_interParticipantData.h"
#include "pres/pres_log.h"
#include "pres/pres_property.h"
#include "pres/pres_typePluginDefault.h"

namespace {

struct Reader {
    PRESTypePlugin *plugin;
    void *participant;
    void *endpoint;
};

// maxLength 3 and one buffer: a sample that keeps its buffer after return
// makes every later one with data fail, which the harness notices.
Reader &reader() {
    static Reader *r = [] {
        PRESLog_setBitmaps(0, 0);
        auto *made = new Reader{};
        made->plugin = PRESInterParticipantDataTypePlugin_new();
        made->participant =
            made->plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
        static char name[] = PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY;
        static char value[] = "3";
        static PRESProperty property{name, value, 0};
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
        info.guidLength = 16;
        info.initialSamples = 1;
        info.maxSamples = 1;
        info.attributes.length = 1;
        info.attributes.entries = &property;
        made->endpoint = made->plugin->onEndpointAttached(made->participant, &info, 1, nullptr);
        if (made->endpoint == nullptr) {
            std::abort();
        }
        return made;
    }();
    return *r;
}

void stream(MOXCdrStream *s, std::vector<char> &bytes, bool little) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

void checkInside(const MOXCdrStream &s) {
    if (s.currentPosition < s.buffer || s.currentPosition > s.buffer + s.bufferLength) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader &r = reader();
    // An exact-size copy, so a read past the end is one ASan sees.
    std::vector<char> bytes(data, data + size);
    const bool little = size > 0 && (data[0] & 0x80) != 0;
    for (int header = 0; header <= 1; ++header) {
        MOXCdrStream s;
        stream(&s, bytes, little);
        PRESInterParticipantData sample{};
        PRESInterParticipantDataTypePlugin_initialize_ex(&sample);
        void *target = &sample;
        const int ok = r.plugin->deserialize(r.endpoint, &target, nullptr, &s, header, 1, nullptr);
        checkInside(s);
        if (ok != 0 && sample.data.length > 3) {
            std::abort();
        }
        if (ok == 0 && sample.data.buffer != nullptr) {
            std::abort(); // a failed read keeps no buffer
        }
        r.plugin->returnSample(r.endpoint, &sample, nullptr);

        PRESInterParticipantKey key{};
        void *keyTarget = &key;
        stream(&s, bytes, little);
        r.plugin->deserializeKey(r.endpoint, &keyTarget, nullptr, &s, header, 1, nullptr);
        checkInside(s);

        MIGRtpsKeyHash hash{};
        stream(&s, bytes, little);
        if (r.plugin->serializedSampleToKeyHash(r.endpoint, &s, &hash, header, nullptr) != 0 &&
            hash.length != 16) {
            std::abort();
        }
        checkInside(s);
    }
    // The one pool buffer must be free again.
    std::vector<char> probe = {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0,
                               0, 0, 3, 0, 0, 0, 1, 1, 0, 0, 0, 7};
    MOXCdrStream s;
    stream(&s, probe, true);
    PRESInterParticipantData sample{};
    PRESInterParticipantDataTypePlugin_initialize_ex(&sample);
    void *target = &sample;
    if (r.plugin->deserialize(r.endpoint, &target, nullptr, &s, 1, 1, nullptr) != 1) {
        std::abort();
    }
    r.plugin->returnSample(r.endpoint, &sample, nullptr);
    return 0;
}

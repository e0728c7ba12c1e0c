// Received participant-state samples through their type plugin: deserialize
// with and without the header (then the byte order from the first input
// octet), the key alone, and the key hash from the serialized bytes, on a
// reader's endpoint data. Nothing may be read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cdr/cdr_stream.h"
#include "disc/disc_log.h"
#include "disc/disc_participantState.h"
#include "log/log_mask.h"
#include "pres/pres_typePluginDefault.h"

namespace {

struct Reader {
    PRESTypePlugin *plugin;
    void *participant;
    void *endpoint;
};

Reader &reader() {
    static Reader *r = [] {
        DISCLog_setBitmaps(0, 0);
        auto *made = new Reader{};
        PRESTypePlugin **slot = DISCParticipantStateTypePlugin_assert(1);
        if (slot == nullptr) {
            std::abort();
        }
        made->plugin = *slot;
        made->participant =
            made->plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
        info.guidLength = 16;
        info.initialSamples = 1;
        info.maxSamples = 1;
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
        DISCParticipantState sample{};
        DISCParticipantStateTypePluginSupport_initializeData(&sample);
        void *target = &sample;
        const int ok = r.plugin->deserialize(r.endpoint, &target, nullptr, &s, header, 1, nullptr);
        checkInside(s);
        if (ok != 0 && size < (header != 0 ? 40u : 36u)) {
            std::abort(); // a whole sample needs its 36 bytes
        }

        stream(&s, bytes, little);
        DISCParticipantStateTypePluginSupport_initializeData(&sample);
        r.plugin->deserializeKey(r.endpoint, &target, nullptr, &s, header, 1, nullptr);
        checkInside(s);
        if (sample.state != DISC_PARTICIPANT_STATE_UNKNOWN) {
            std::abort(); // the key reads the subject only
        }

        MIGRtpsKeyHash hash{};
        stream(&s, bytes, little);
        if (r.plugin->serializedSampleToKeyHash(r.endpoint, &s, &hash, header, nullptr) != 0 &&
            hash.length != 16) {
            std::abort();
        }
        checkInside(s);
    }
    return 0;
}

// Received locator pings through the type plugin: deserialize with and
// without the header (the byte order then from the first input octet), the
// key alone, serialized sample to key, skip and the key hash from the
// serialized bytes. Nothing may be read past the input, and a message read
// whole must serialize back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_log.h"

namespace {

struct Reader {
    PRESTypePlugin *plugin;
    void *participant;
    void *endpoint;
};

Reader &reader() {
    static Reader *r = [] {
        PRESLog_setBitmaps(0, 0);
        auto *made = new Reader{};
        made->plugin = PRESLocatorPingMessagePlugin_new();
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
    std::vector<char> bytes(data, data + size);
    const bool little = size > 0 && (data[0] & 0x80) != 0;
    for (int header = 0; header <= 1; ++header) {
        MOXCdrStream s;
        stream(&s, bytes, little);
        PRESLocatorPingMessage m{};
        void *target = &m;
        const int ok = r.plugin->deserialize(r.endpoint, &target, nullptr, &s, header, 1, nullptr);
        checkInside(s);
        const auto used = static_cast<size_t>(s.currentPosition - s.buffer);
        if (ok != 0 && header == 1 && used == PRES_LOCATOR_PING_MESSAGE_SIZE) {
            // A whole message: written back with its own identifier it is the
            // same bytes, options aside.
            const uint16_t id = static_cast<uint16_t>((data[0] << 8) | data[1]);
            char out[PRES_LOCATOR_PING_MESSAGE_SIZE];
            MOXCdrStream w;
            MOXCdrStream_init(&w);
            MOXCdrStream_setBuffer(&w, out, sizeof(out));
            if (r.plugin->serialize(r.endpoint, &m, &w, 1, id, 1, nullptr) != 1 ||
                std::memcmp(out, data, 2) != 0 || std::memcmp(out + 4, data + 4, 40) != 0) {
                std::abort();
            }
        }

        PRESLocatorPingMessage key{};
        void *keyTarget = &key;
        stream(&s, bytes, little);
        r.plugin->deserializeKey(r.endpoint, &keyTarget, nullptr, &s, header, 1, nullptr);
        checkInside(s);
        stream(&s, bytes, little);
        PRESLocatorPingMessagePlugin_serialized_sample_to_key(r.endpoint, &key, &s, header, 1,
                                                              nullptr);
        checkInside(s);
        stream(&s, bytes, little);
        PRESLocatorPingMessagePlugin_skip(r.endpoint, &s, header, 1, nullptr);
        checkInside(s);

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

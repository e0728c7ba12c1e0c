// A stored sample as a durable history could restore it: arbitrary inline
// QoS read back for a filter's identities, arbitrary batch sample infos
// walked when samples leave a batch, and an arbitrary serialized payload a
// remote reader's filter reads (in place when its header allows, with or
// without the sample information), and the same bytes as the serialized key
// of a restored instance that a new unregister or dispose carries, into room
// of no, a smaller, the same or a larger size. None may read or write outside
// its buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_fastBuffer.h"
#include "writer_history/writer_history_memory.h"

namespace {

const PRESWriterHistoryDriverPluginCallbacks *callbacks = nullptr;
int handle = 0;

int ok0() {
    return 0;
}

PRESWriterHistoryDriver *makeDriver() {
    static PAVO_WriterHistory_Plugin plugin{};
    static PRESTypePlugin type{};
    plugin.classId = 7;
    plugin.createHistory = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle *h,
                              const PAVO_WriterHistory_Property *,
                              const PRESWriterHistoryDriverPluginCallbacks *cb, const MIGRtpsGuid *,
                              const MIGRtpsGuid *, const PAVO_WriterHistory_AttributeSeq *,
                              MOXClock *, MOXClock *, void *, REDAWorker *) {
        callbacks = cb;
        *h = &handle;
        return ok0();
    };
    plugin.destroyHistory = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                               REDAWorker *) { return ok0(); };
    plugin.getFirstAvailableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                    REDASequenceNumber *vs, PAVO_WriterHistory_Handle, int n,
                                    const int32_t *) {
        for (int i = 0; i < n; ++i) {
            s[i] = vs[i] = REDASequenceNumber{0, 1};
        }
        return ok0();
    };
    plugin.getLastAvailableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                   PAVO_WriterHistory_Handle, int n, const int32_t *) {
        for (int i = 0; i < n; ++i) {
            s[i] = REDASequenceNumber{0, 0};
        }
        return ok0();
    };
    plugin.getFirstNonReclaimableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                         MOXNtpTime *, PAVO_WriterHistory_Handle, int n,
                                         const int32_t *) {
        for (int i = 0; i < n; ++i) {
            s[i] = REDASequenceNumber{0, 1};
        }
        return ok0();
    };
    plugin.getNextSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                          PAVO_WriterHistory_Handle, int, const int32_t *) {
        *s = REDASequenceNumber{0, 1};
        return ok0();
    };
    type.getKeyKind = [](void *) { return 2; };
    type.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) { return 64u; };
    type.getSerializedKeyMaxSize = [](void *, int, uint16_t, uint32_t) { return 8u; };
    PRESWriterHistoryDriverProperty property;
    PRESWriterHistoryDriverProperty_initialize(&property);
    property.filterOnSerializedOnlyDefault = 1;
    property.batch.enable = 1;
    property.batch.maxSamples = 8;
    REDASequenceNumber first{}, last{}, unacked{};
    const MIGRtpsGuid guid{1, 2, 3, 0x102};
    const int32_t session = 0;
    const MOXEncapsulationInfo encapsulation{1, 0, 0, 0};
    return PRESWriterHistoryDriver_new(&first, &last, &unacked, &property, &guid, &guid, nullptr,
                                       nullptr, nullptr, nullptr, &type, nullptr, "", &plugin, 1,
                                       &session, nullptr, nullptr, 1, &encapsulation, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A filter that reads the payload to its end, a word at a time.
int readToEnd(int32_t, void *, void *, MOXCdrStream *stream, const PRESFilterSampleInfo *info) {
    uint32_t word = 0, sum = info->priority >= 0 ? 0 : 1;
    while (MOXCdrStream_deserializeUnsignedLong(stream, &word)) {
        sum += word;
    }
    return sum % 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static PRESWriterHistoryDriver *driver = [] {
        PRESLog_setBitmaps(0, 0);
        return makeDriver();
    }();
    if (driver == nullptr || callbacks == nullptr || size < 4) {
        return 0;
    }
    const uint8_t flags = data[0];
    const int32_t count = data[1] % 16;
    const int32_t firstEntry = data[2] % 16;
    const uint8_t split = data[3];
    data += 4;
    size -= 4;
    const size_t qosSize = size < split ? size : split;
    // Exactly the bytes given, so that a read past them is caught.
    std::vector<char> qos(data, data + qosSize);
    std::vector<char> infos(data + qosSize, data + size);

    PAVO_WriterHistory_Sample sample{};
    MIGGeneratorSample &g = sample.generatorSample;
    g.flags = static_cast<uint8_t>(0x02 | (flags & 0x01));
    g.sn = REDASequenceNumber{0, 5};
    g.inlineQos = REDABuffer{static_cast<int32_t>(qos.size()), qos.data()};
    // The length a file holds may claim more than the buffer.
    g.inlineQosLength = static_cast<int32_t>(qos.size()) + ((flags & 0x02) != 0 ? 16 : 0);
    PRESFilterSampleInfo info{};
    PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(driver, &sample, &info);

    PAVO_WriterHistory_Sample batch{};
    batch.generatorSample.flags = static_cast<uint8_t>(flags & 0x01);
    batch.generatorSample.batchSampleCount = static_cast<uint32_t>(count);
    batch.generatorSample.sampleInfo = REDABuffer{static_cast<int32_t>(infos.size()), infos.data()};
    REDABuffer cursor{static_cast<int32_t>(infos.size() > 4 ? infos.size() - 4 : 0),
                      infos.size() > 4 ? infos.data() + 4 : nullptr};
    (void)callbacks->finalizeSampleInBatch(
        callbacks, &batch, (flags & 0x04) != 0 ? &cursor : nullptr, count, firstEntry);

    // The same bytes as the stored payload of the CDR encapsulation.
    std::vector<char> payload(infos);
    MIGGeneratorSerializedData stored{1, {static_cast<int32_t>(payload.size()), payload.data()}, 0};
    g.flags = static_cast<uint8_t>(g.flags | 0x04);
    g.serializedData = &stored;
    PRESWriterHistoryDriverFilterPolicy policy{};
    policy.canEvaluateSerialized = 1;
    policy.evaluateOnSerialized = readToEnd;
    policy.sampleInfoUnused = (flags & 0x08) != 0 ? 1 : 0;
    int passes = 0;
    (void)PRESWriterHistoryDriver_evaluateFilter(driver, &passes, &sample, &policy, nullptr);

    // A new unregister (or dispose) of an instance whose serialized key a
    // file held: exactly the bytes given, and room for it as the history
    // sized it, which need not agree with the key.
    std::vector<char> key(qos);
    PAVO_WriterHistory_Instance instance{};
    instance.keyDataInline = REDABuffer{static_cast<int32_t>(key.size()), key.data()};
    instance.keyData = &instance.keyDataInline;
    // Two bits of the first octet: no room, one octet short, the key's size, one more.
    const int32_t roomSize = static_cast<int32_t>(key.size()) + ((flags >> 4) & 3) - 2;
    std::vector<char> room(roomSize > 0 ? static_cast<size_t>(roomSize) : 0);
    const bool noRoom = (flags & 0x30) == 0;
    MIGGeneratorSerializedData keyRoom{
        1, {static_cast<int32_t>(room.size()), noRoom || room.empty() ? nullptr : room.data()}, 0};
    std::vector<char> inlineQos(256);
    PAVO_WriterHistory_Sample keyOnly{};
    keyOnly.kind = (flags & 0x40) != 0 ? PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE
                                       : PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER;
    keyOnly.instance = &instance;
    MIGGeneratorSample &k = keyOnly.generatorSample;
    k.sn = REDASequenceNumber{0, 6};
    k.virtualSn = k.sn;
    k.serializedData = &keyRoom;
    k.inlineQos = REDABuffer{static_cast<int32_t>(inlineQos.size()), inlineQos.data()};
    const int rc =
        callbacks->initializeSample(callbacks, &keyOnly, nullptr, 1, 0, nullptr, nullptr);
    const bool withKey = (k.flags & 0x08) != 0;
    const bool fits = !noRoom && !key.empty() && room.size() >= key.size();
    if (keyOnly.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER && withKey != fits) {
        std::abort(); // an unregister carries the key exactly when its room holds it
    }
    if (rc == 0 && withKey &&
        (keyRoom.buffer.length != static_cast<int32_t>(key.size()) ||
         !std::equal(key.begin(), key.end(), room.begin()))) {
        std::abort(); // the key carried is not the instance's
    }
    return 0;
}

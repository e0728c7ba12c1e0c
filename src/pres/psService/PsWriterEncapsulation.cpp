// How a local writer's samples are encoded and how large they may be: the
// encapsulations of each installed transport and the writer's list of
// distinct ones with their buffer modes, the largest serialized sample, the
// compression decision, the message-size check and the configured RTPS
// overhead per sample.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PsWriterEnableI.h"
#include "netio/netio_configurator.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_participant.h"
#include "reda/reda_string.h"

namespace pavo::pres::psService {

namespace {

constexpr int16_t kXcdr2Representation = 2;
constexpr uint16_t kCdrLittleEndian = 1;
constexpr uint16_t kXcdr2LittleEndian = 7;
constexpr int32_t kMaxIds = COMMEND_TRANSPORT_ENCAPSULATION_MAX;
constexpr const char *kArrayText = "Array with %d elements of size %zu bytes";

bool isPlainCdr(uint16_t id) {
    return id == 0 || id == 1 || id == 6 || id == 7;
}

template <class T> bool allocateArray(T **out, int32_t count) {
    if (count <= 0) {
        *out = nullptr;
        return true;
    }
    if (!MOXOsapiHeap_allocateArray(out, count, T)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, kArrayText,
                                  count, sizeof(T));
        return false;
    }
    return true;
}

const char *transportName(MOXNetioConfigurator *configurator, const PAVO_Transport_Plugin *plugin,
                          REDAWorker *worker) {
    const char *name = nullptr;
    if (configurator != nullptr && plugin != nullptr && plugin->property != nullptr) {
        name = MOXNetioConfigurator_getTransportClassName(configurator, plugin->property->classid,
                                                          worker);
    }
    return name != nullptr ? name : "unknown";
}

// Filling the slots of the installed plugins from the writer's settings.
class SlotFill {
  public:
    SlotFill(WriterEncapsulations &out, MOXNetioConfigurator *configurator, REDAWorker *worker)
        : out_(out), configurator_(configurator), worker_(worker) {}

    int32_t filled() const { return filled_; }
    int32_t total() const { return total_; }

    // The slot of plugin among those filled, or -1.
    int32_t slotOf(const void *plugin) const {
        for (int32_t i = 0; i < filled_; ++i) {
            if (out_.perTransport[i].transport == plugin) {
                return i;
            }
        }
        return -1;
    }
    bool installed(const void *plugin) const {
        for (int32_t i = 0; i < out_.transportCount; ++i) {
            if (out_.transports[i] == plugin) {
                return true;
            }
        }
        return false;
    }
    // Adds id to slot unless it is there; false (logged) for a fifth one.
    // appended says whether it was added.
    bool add(COMMENDTransportEncapsulationInfo &slot, uint16_t id, bool *appended) {
        *appended = false;
        for (int32_t i = 0; i < slot.encapsulationCount; ++i) {
            if (slot.encapsulations[i] == id) {
                return true;
            }
        }
        if (slot.encapsulationCount >= kMaxIds) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Encapsulations of transport %s: more than %d encapsulation ids",
                transportName(configurator_,
                              static_cast<const PAVO_Transport_Plugin *>(slot.transport), worker_),
                kMaxIds);
            return false;
        }
        slot.encapsulations[slot.encapsulationCount++] = id;
        *appended = true;
        return true;
    }
    // A transport-specific entry: a new slot, or its ids merged into the
    // slot of its transport.
    bool entry(const PRESTransportEncapsulationProperty &e) {
        const void *plugin = e.transportKey.transport;
        if (!installed(plugin)) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "transport encapsulation entry of a transport not installed: skipped");
            return true;
        }
        int32_t slot = slotOf(plugin);
        if (slot < 0) {
            slot = filled_++;
            out_.perTransport[slot] = COMMENDTransportEncapsulationInfo{};
            out_.perTransport[slot].transport = const_cast<void *>(plugin);
        }
        const int32_t count = e.encapsulationCount < 0 ? 0 : e.encapsulationCount;
        for (int32_t i = 0; i < count && i < PRES_TRANSPORT_ENCAPSULATION_MAX_COUNT; ++i) {
            bool appended = false;
            if (!add(out_.perTransport[slot], e.encapsulations[i], &appended)) {
                return false;
            }
            total_ += appended ? 1 : 0;
        }
        return true;
    }
    // The installed plugins no entry named: the default id, or none when an
    // all-transports entry gives theirs.
    bool remaining(bool withDefaultEntry, uint16_t defaultId) {
        for (int32_t i = 0; i < out_.transportCount && filled_ < out_.transportCount; ++i) {
            if (slotOf(out_.transports[i]) >= 0) {
                continue;
            }
            COMMENDTransportEncapsulationInfo &slot = out_.perTransport[filled_++];
            slot = COMMENDTransportEncapsulationInfo{};
            slot.transport = out_.transports[i];
            if (!withDefaultEntry) {
                slot.encapsulations[0] = defaultId;
                slot.encapsulationCount = 1;
                ++total_;
            }
        }
        return true;
    }
    // The all-transports entry's ids, appended to every slot lacking them.
    bool everywhere(const PRESTransportEncapsulationProperty &e) {
        const int32_t count = e.encapsulationCount < 0 ? 0 : e.encapsulationCount;
        for (int32_t i = 0; i < count && i < PRES_TRANSPORT_ENCAPSULATION_MAX_COUNT; ++i) {
            bool anywhere = false;
            for (int32_t s = 0; s < filled_; ++s) {
                bool appended = false;
                if (!add(out_.perTransport[s], e.encapsulations[i], &appended)) {
                    return false;
                }
                anywhere = anywhere || appended;
            }
            total_ += anywhere ? 1 : 0;
        }
        return true;
    }

  private:
    WriterEncapsulations &out_;
    MOXNetioConfigurator *configurator_;
    REDAWorker *worker_;
    int32_t filled_ = 0;
    int32_t total_ = 0;
};

// Whether the list already holds id.
bool listed(const MOXEncapsulationInfo *list, int32_t length, uint16_t id) {
    for (int32_t i = 0; i < length; ++i) {
        if (static_cast<uint16_t>(list[i].id) == id) {
            return true;
        }
    }
    return false;
}

} // namespace

WriterEncapsulations::~WriterEncapsulations() {
    reset();
}

void WriterEncapsulations::reset() {
    if (list != nullptr) {
        MOXOsapiHeap_freeArray(list);
    }
    if (perTransport != nullptr) {
        MOXOsapiHeap_freeArray(perTransport);
    }
    if (transports != nullptr) {
        MOXOsapiHeap_freeArray(transports);
    }
    list = nullptr;
    perTransport = nullptr;
    transports = nullptr;
    listLength = 0;
    transportCount = 0;
}

// The writer writes its first representation: that is the one a reader's
// list is checked against when they match, so a writer of {XCDR2, XCDR}
// matched with a reader of XCDR2 alone must send XCDR2.
uint16_t defaultEncapsulationId(const PRESDataRepresentationQosPolicy &representation) {
    return representation.length > 0 && representation.ids[0] == kXcdr2Representation
               ? kXcdr2LittleEndian
               : kCdrLittleEndian;
}

bool getInstalledTransports(WriterEncapsulations &out, MOXNetioConfigurator *configurator,
                            REDAWorker *worker) {
    int count = 0;
    if (configurator == nullptr ||
        !MOXNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Installed transport plugin count");
        return false;
    }
    if (!allocateArray(&out.transports, count)) {
        return false;
    }
    out.transportCount = count;
    if (count > 0 && !MOXNetioConfigurator_getInstalledTransportPlugins(
                         configurator, out.transports, &count, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Installed transport plugins");
        return false;
    }
    return allocateArray(&out.perTransport, out.transportCount);
}

bool buildEncapsulationLists(WriterEncapsulations &out, PRESPsServiceWriterRW *rw,
                             MOXNetioConfigurator *configurator, REDAWorker *worker) {
    const uint16_t defaultId = defaultEncapsulationId(rw->dataRepresentation);
    rw->writePath.hasPlainCdrEncapsulation = 0;
    rw->enable.plainCdrEncapsulationIndex = 0;
    int32_t entries = rw->transportEncapsulationCount;
    if (entries < 0 || entries > PRES_PS_SERVICE_RW_TRANSPORT_ENCAPSULATION_MAX) {
        entries = 0;
    }
    if (entries == 0) {
        for (int32_t i = 0; i < out.transportCount; ++i) {
            out.perTransport[i] =
                COMMENDTransportEncapsulationInfo{out.transports[i], 1, {defaultId}};
        }
        if (!allocateArray(&out.list, 1)) {
            return false;
        }
        out.list[0] = MOXEncapsulationInfo{static_cast<int16_t>(defaultId), 0, 0, 0};
        out.listLength = 1;
        rw->writePath.hasPlainCdrEncapsulation = 1;
        return true;
    }
    SlotFill fill(out, configurator, worker);
    const PRESTransportEncapsulationProperty *everyTransport = nullptr;
    for (int32_t i = 0; i < entries; ++i) {
        const PRESTransportEncapsulationProperty &e = rw->transportEncapsulations[i];
        if (e.transportKey.allTransports != 0) {
            everyTransport = &e;
        } else if (!fill.entry(e)) {
            return false;
        }
    }
    if (!fill.remaining(everyTransport != nullptr, defaultId) ||
        (everyTransport != nullptr && !fill.everywhere(*everyTransport))) {
        return false;
    }
    if (!allocateArray(&out.list, fill.total())) {
        return false;
    }
    for (int32_t s = 0; s < fill.filled(); ++s) {
        const COMMENDTransportEncapsulationInfo &slot = out.perTransport[s];
        for (int32_t i = 0; i < slot.encapsulationCount; ++i) {
            const uint16_t id = slot.encapsulations[i];
            if (listed(out.list, out.listLength, id) || out.listLength >= fill.total()) {
                continue;
            }
            if (isPlainCdr(id)) {
                rw->writePath.hasPlainCdrEncapsulation = 1;
                rw->enable.plainCdrEncapsulationIndex = out.listLength;
            }
            out.list[out.listLength++] = MOXEncapsulationInfo{static_cast<int16_t>(id), 0, 0, 0};
        }
    }
    return true;
}

int32_t largestSerializedSampleSize(const PRESTypePlugin *plugin, void *endpointData,
                                    const MOXEncapsulationInfo *list, int32_t length) {
    int32_t largest = 0;
    if (plugin == nullptr || plugin->getSerializedSampleMaxSize == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < length; ++i) {
        const auto size = static_cast<int32_t>(plugin->getSerializedSampleMaxSize(
            endpointData, 1, static_cast<uint16_t>(list[i].id), 0));
        largest = size > largest ? size : largest;
    }
    return largest;
}

const MOXOsapiCompressionPlugin *eligibleCompressionPlugin(const CompressionDecision &in) {
    const MOXOsapiCompressionPlugin *plugin = in.plugin;
    if (plugin == nullptr || in.force != 0 || in.threshold == -1) {
        return plugin;
    }
    const int32_t m = in.serializedSampleMaxSize;
    bool stays = false;
    if (in.batch == nullptr || in.batch->enable == 0) {
        stays = in.threshold <= m && m - 3 > plugin->fixedOverhead + 4;
    } else {
        const int32_t b = in.participant != nullptr && in.attachInfo != nullptr
                              ? PRESParticipant_calculateBatchBufferSize(
                                    in.participant, in.attachInfo, static_cast<uint32_t>(m))
                              : 0;
        if (in.threshold > b) {
            stays = false;
        } else if (in.batch->maxSamples == -1 || plugin->getStreamMaxOverhead == nullptr) {
            stays = true;
        } else {
            uint32_t overhead = 0;
            if (plugin->getStreamMaxOverhead(plugin, &overhead, 0,
                                             static_cast<uint32_t>(in.batch->maxSamples)) != 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "Compression overhead");
            }
            stays = int64_t{m} - 3 > int64_t{overhead} + 4;
        }
    }
    if (stays) {
        return plugin;
    }
    PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                     "The compression for this writer has been disabled because any sample/batch "
                     "under the current compression and/or batching QoSs will not be eligible to "
                     "be compressed since it's expected to increase his size");
    return nullptr;
}

bool checkTransportMessageSize(const PRESPsServiceWriterRW *rw, MOXNetioConfigurator *configurator,
                               const char *typeName, int32_t *size, REDAWorker *worker) {
    MOXNetioAliasList aliases{};
    static_assert(sizeof(aliases.value) == sizeof(rw->commSettingsText));
    std::memcpy(aliases.value, rw->commSettingsText, sizeof(aliases.value));
    aliases.value[sizeof(aliases.value) - 1] = '\0';
    *size = 0;
    if (configurator == nullptr ||
        !MOXNetioConfigurator_getMinMaxMessageSize(configurator, &aliases, size, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Transport max message size\n");
        return false;
    }
    const int32_t m = rw->enable.serializedSampleMaxSize;
    if (m > *size && rw->flowController == nullptr && m != 0x7FFFFBFF &&
        rw->reliability.kind != 1) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                         "Max serialized size of type '%s' (%d) exceeds the transport's message "
                         "size max (%d). Consider using asynchronous publishing or increasing "
                         "message size max otherwise samples with a serialized size larger than "
                         "%d will not be able to be sent.",
                         typeName != nullptr ? typeName : "", m, *size, *size);
    }
    return true;
}

} // namespace pavo::pres::psService

namespace {

using namespace pavo::pres::psService;

constexpr size_t kModeBuffer = 512;
constexpr const char *kDelimiters = " (,)";
constexpr const char *kGetMode = "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode";
constexpr const char *kReturnMode =
    "dds.data_writer.history.memory_manager.fast_pool.buffer_return_mode";
constexpr const char *kZeroCopy = "dds.data_writer.history.memory_manager.fast_pool.zero_copy";

MOXEncapsulationInfo *entryOf(MOXEncapsulationInfo *list, int32_t length, uint16_t id) {
    for (int32_t i = 0; i < length; ++i) {
        if (static_cast<uint16_t>(list[i].id) == id) {
            return &list[i];
        }
    }
    return nullptr;
}

// One mode property: a whole value for every entry, or (id, mode) pairs.
struct ModeRule {
    int32_t MOXEncapsulationInfo::*field;
    int32_t immediateValue; // the field's value for "IMMEDIATE"
    const char *invalidModeText;
    bool reportUnknownId;
};

// The value's tokens, on a copy the caller owns.
class Tokens {
  public:
    explicit Tokens(char *text) : next_(text) {}
    const char *take() {
        char *token = REDAString_strToken(next_, kDelimiters, &rest_);
        next_ = nullptr;
        return token;
    }

  private:
    char *next_;
    char *rest_ = nullptr;
};

bool validId(const char *token, uint16_t *id) {
    if (token == nullptr || !PRESTypePlugin_tokenToEncapsulationId(id, token)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "invalid encapsulation id");
        return false;
    }
    return true;
}

bool applyMode(char *text, const ModeRule &rule, MOXEncapsulationInfo *list, int32_t length) {
    const bool immediate = REDAString_iCompare(text, "IMMEDIATE") == 0;
    if (immediate || REDAString_iCompare(text, "LAZY") == 0) {
        for (int32_t i = 0; i < length; ++i) {
            list[i].*rule.field = immediate ? rule.immediateValue : 1 - rule.immediateValue;
        }
        return true;
    }
    Tokens tokens(text);
    for (const char *token = tokens.take(); token != nullptr; token = tokens.take()) {
        uint16_t id = 0;
        if (!validId(token, &id)) {
            return false;
        }
        const char *mode = tokens.take();
        if (mode == nullptr) {
            // A list that ends after its encapsulation token.
            return false;
        }
        int32_t value = 0;
        if (REDAString_iCompare(mode, "IMMEDIATE") == 0) {
            value = rule.immediateValue;
        } else if (REDAString_iCompare(mode, "LAZY") == 0) {
            value = 1 - rule.immediateValue;
        } else {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, rule.invalidModeText);
            continue;
        }
        MOXEncapsulationInfo *entry = entryOf(list, length, id);
        if (entry == nullptr) {
            if (rule.reportUnknownId) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                  "unsupported encapsulation ID specified by buffer_get_mode "
                                  "property");
            }
            return false;
        }
        entry->*rule.field = value;
    }
    return true;
}

bool applyZeroCopy(char *text, MOXEncapsulationInfo *list, int32_t length) {
    errno = 0;
    char *end = nullptr;
    const long whole = std::strtol(text, &end, 10);
    if (end != text && (whole == 0 || whole == 1)) {
        for (int32_t i = 0; i < length; ++i) {
            list[i].zeroCopy = whole != 0 ? 1 : 0;
        }
        return true;
    }
    Tokens tokens(text);
    for (const char *token = tokens.take(); token != nullptr; token = tokens.take()) {
        uint16_t id = 0;
        if (!validId(token, &id)) {
            return false;
        }
        const char *number = tokens.take();
        int32_t value = 0;
        if (number == nullptr || !MOXOsapiUtility_strtol(number, &value)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss,
                              "zero-copy mode", number != nullptr ? number : "");
            return false;
        }
        MOXEncapsulationInfo *entry = entryOf(list, length, id);
        if (entry == nullptr) {
            return false;
        }
        entry->zeroCopy = value;
    }
    return true;
}

} // namespace

extern "C" {

int PRESPsServiceHelper_getEncapsulationInfoFromProperties(struct MOXEncapsulationInfo *list,
                                                           int32_t length,
                                                           const struct PRESPsServiceWriterRW *rw) {
    const PRESSequenceProperty *properties = rw != nullptr ? &rw->property.properties : nullptr;
    const char *values[3] = {};
    const char *const keys[3] = {kGetMode, kReturnMode, kZeroCopy};
    size_t longest = 0;
    for (int i = 0; i < 3; ++i) {
        values[i] =
            properties != nullptr ? PRESSequenceProperty_getValue(properties, keys[i]) : nullptr;
        if (values[i] != nullptr) {
            const size_t n = std::strlen(values[i]);
            longest = n > longest ? n : longest;
        }
    }
    // Values of any length: a heap copy when the stack one is too short.
    char local[kModeBuffer + 1];
    pavo::osapi::OwnedString heap;
    char *buffer = local;
    if (longest > kModeBuffer) {
        if (!MOXOsapiHeap_allocateString(heap.out(), longest)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(longest));
            return 0;
        }
        buffer = heap.get();
    }
    static const ModeRule kGet{&MOXEncapsulationInfo::getLazy, 0, "invalid get_mode property",
                               true};
    static const ModeRule kReturn{&MOXEncapsulationInfo::returnImmediate, 1,
                                  "invalid return_mode property", false};
    for (int i = 0; i < 3; ++i) {
        if (values[i] == nullptr) {
            continue;
        }
        std::memcpy(buffer, values[i], std::strlen(values[i]) + 1);
        const bool ok = i == 0   ? applyMode(buffer, kGet, list, length)
                        : i == 1 ? applyMode(buffer, kReturn, list, length)
                                 : applyZeroCopy(buffer, list, length);
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

int PRESPsService_getMaxRtpsOverhead(struct PRESParticipant *participant,
                                     const struct PRESPsServiceWriterRO *ro,
                                     const struct MIGRtpsGuid *guid, int32_t participantProtected,
                                     int32_t participantSecondFlag, struct REDAWorker *) {
    static const PRESSequenceProperty kEmpty{0, 0, nullptr};
    const PRESSequenceProperty *list = participantProperties(participant);
    if (list == nullptr) {
        list = &kEmpty;
    }
    const bool anonymous = ro != nullptr && (ro->kindMask & 0x2u) != 0;
    const uint32_t o = guid != nullptr ? guid->objectId : 0;
    const char *key = "dds.participant.protocol.rtps_overhead";
    constexpr const char *kAnonymousKey = "dds.participant.protocol.rtps_overhead_anonymous";
    if (anonymous && (o == 0x000201C3u || o == 0x00010082u || o == 0x000100C2u) &&
        PRESSequenceProperty_getValue(list, kAnonymousKey) != nullptr) {
        key = kAnonymousKey;
    }
    int32_t value = 0;
    if (!PRESSequenceProperty_getInt(list, &value, key, 0) || value < 0) {
        PRESLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_PARSE_TEMPLATE,
                         "'%s' property. Expected unsigned int. Falling back to auto "
                         "calculation.\n",
                         key);
        return 0;
    }
    if (value == 0) {
        return 0;
    }
    int64_t sum = value;
    if (participant != nullptr) {
        if (anonymous) {
            sum += participantSecondFlag != 0 ? participant->securityOverheadOther : 0;
        } else {
            sum += participant->securityOverheadCommon;
            sum += participantProtected != 0 ? participant->securityOverheadProtected
                                             : participant->securityOverheadOther;
        }
    }
    const auto total = static_cast<int32_t>(sum > kInt32Max ? kInt32Max : sum);
    PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_USE_OF_TEMPLATE,
                     "%u bytes of RTPS overhead per sample as configured by the user using the "
                     "property '%s' and adding the security-related overhead.\n",
                     static_cast<unsigned>(total), key);
    return total;
}

} // extern "C"

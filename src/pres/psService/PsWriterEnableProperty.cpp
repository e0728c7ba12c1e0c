// The properties a local writer's enable reads: into the writer record, the
// history driver's property, the effective batch settings and what the
// communication properties take later.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_identity.h"
#include "pres/pres_psWriterEnable.h"
#include "xcdr/xcdr_program.h"

namespace pavo::pres::psService {

namespace {

// Stands in for a participant list the caller passed as null, so the property getter receives a
// real list with no entries and the default passed with the key applies.
const PRESSequenceProperty kNoProperties{0, 0, nullptr};

// The format ends its own line. Two reads, those of kVirtualWriterTracking and of the
// inter-participant preemptive heartbeat, use kBooleanTextNoNewline instead, so a change of
// wording has to be made in both strings.
constexpr const char *kBooleanText = "Property '%s' does not have a boolean value\n";
constexpr const char *kIntegerText = "%s property";
constexpr const char *kTurboText = "Turbo mode properties";

// The key strings from here on are the external names users set. An absent key is no error and
// just gives the default, so a misspelt constant would show up only as a setting that silently has
// no effect.
constexpr const char *kIgnoreMemberNames = "dds.type_consistency.ignore_member_names";
constexpr const char *kIgnoreSequenceBounds = "dds.type_consistency.ignore_sequence_bounds";
constexpr const char *kTurboEnable = "dds.data_writer.enable_turbo_mode";
constexpr const char *kTurboMaxDataBytes = "dds.data_writer.turbo_mode.max_data_bytes";
constexpr const char *kTurboMaxMetaDataBytes = "dds.data_writer.turbo_mode.max_meta_data_bytes";
constexpr const char *kTurboMaxFlushDelay = "dds.data_writer.turbo_mode.max_flush_delay_microsec";
constexpr const char *kTurboSamplesPerReevaluation =
    "dds.data_writer.turbo_mode.samples_per_reevaluation";
constexpr const char *kTurboFrequencyMin = "dds.data_writer.turbo_mode.frequency_min";
constexpr const char *kTurboFrequencyMax = "dds.data_writer.turbo_mode.frequency_max";
constexpr const char *k530Alignment = "dds.data_writer.history.use_530_encoding_alignment";
constexpr const char *kForceCompression = "dds.data_writer.compression.force_compression";
constexpr const char *kDelegateReliability = "dds.data_writer.reliability.delegate_reliability";
constexpr const char *kKeepAppAckState = "dds.data_writer.protocol.keep_reader_appack_state";
constexpr const char *kOutOfOrderWrite = "dds.data_writer.history.allow_out_of_order_write";
constexpr const char *kLocalDurability = "dds.data_writer.history.local_durability";
constexpr const char *kPurgeAfterAck = "dds.data_writer.history.purge_samples_after_acknowledgment";
constexpr const char *kKeyMaterialKey = "dds.data_writer.history.key_material_key";
constexpr const char *kKeyOnlyFilterOptimization =
    "dds.data_writer.enable_key_only_filter_optimization";
constexpr const char *kFilterOptimization = "dds.data_writer.enable_filter_optimization";
constexpr const char *kAutoThrottleEnable = "dds.data_writer.auto_throttle.enable";
constexpr const char *kResizeSendWindow =
    "dds.data_writer.protocol.resize_send_window_based_on_push_pull_ratio";
constexpr const char *kEndianness = "dds.data_writer.history.endianness";
constexpr const char *kMaxInflight = "dds.data_writer.protocol.max_inflight_sample_count";
constexpr const char *kSuppressAppAck = "dds.data_writer.suppress_appack";
constexpr const char *kInitialHbEpoch = "dds.data_writer.initial_hb_epoch";
constexpr const char *kForceMd5KeyHash = "dds.type_plugin.force_md5_keyhash";
constexpr const char *kTimestampAutopurge =
    "dds.data_writer.history.source_timestamp_based_autopurge_instances_delay";
constexpr const char *kComputeSignature = "dds.data_writer.compute_sample_signature";
constexpr const char *kComplianceMask = "dds.xtypes.compliance_mask";
constexpr const char *kVirtualWriterTracking =
    "dds.data_writer.history.enable_virtual_writer_info_tracking";
constexpr const char *kEnableFragmentation =
    "dds.participant.discovery_config.enable_fragmentation";
constexpr const char *kEventTimeout = "dds.participant.logging.time_based_logging.event.timeout";
constexpr const char *kUse43LargeData = "dds.data_writer.protocol.use_43_large_data_format";
constexpr const char *kFragmentBelowMtu = "dds.data_writer.protocol.fragment_below_transport_mtu";
constexpr const char *kDisableRepairOptimization =
    "dds.data_writer.test.disable_repair_optimization_with_writer_depth";
constexpr const char *kTaintData = "dds.data_writer.cryptography.taint_data";
constexpr const char *kMulticastHeartbeats =
    "dds.data_writer.protocol.send_multicast_periodic_heartbeats";
constexpr const char *kMulticastRepairThreshold =
    "dds.data_writer.protocol.multicast_repair_threshold";
constexpr const char *kDynamicRatio =
    "dds.data_writer.protocol.dynamic_send_window_ratio_threshold";
constexpr const char *kForceFilteredLiveliness =
    "dds.data_writer.protocol.force_filtered_liveliness";
// Octets up to which a synchronous writer joins back-to-back writes into
// one message; 0 (the default) sends each write's message at once.
constexpr const char *kCoalesceMaxBytes = "dds.data_writer.protocol.coalesce_max_bytes";
constexpr const char *kLinkEventDelay = "dds.data_writer.test.endpoint_link_event_delay";
// Printed without the line end for these two keys.
constexpr const char *kBooleanTextNoNewline = "Property '%s' does not have a boolean value";

// The two heartbeat keys of one kind of writer: the preemptive one first
// (the user writers read the piggyback key first) and the list each is read
// from.
struct HeartbeatKeys {
    // Both keys of a row are looked up in one list: the participant's when participantList is
    // true, otherwise the writer's own. There is no fallback from one list to the other here,
    // unlike the reads that go through listFor().
    const char *piggyback;
    const char *preemptive;
    bool piggybackFirst;
    bool participantList;
};
// User writers are the only kind that takes these two keys from the writer's own list, so each of
// them can be tuned separately.
constexpr HeartbeatKeys kUserHeartbeat{
    "dds.data_writer.protocol.disable_repair_piggyback_heartbeat",
    "dds.data_writer.protocol.disable_preemptive_heartbeat", true, false};
// Shares the piggyback key with the built-in writers below but has a preemptive key of its own.
// Setting the builtin_data_writer piggyback key therefore changes this writer as well.
constexpr HeartbeatKeys kInterParticipantHeartbeat{
    "dds.participant.builtin_data_writer.protocol.disable_repair_piggyback_heartbeat",
    "dds.participant.inter_participant_data_writer.protocol.disable_preemptive_heartbeat", false,
    true};
constexpr HeartbeatKeys kBuiltinHeartbeat{
    "dds.participant.builtin_data_writer.protocol.disable_repair_piggyback_heartbeat",
    "dds.participant.builtin_data_writer.protocol.disable_preemptive_heartbeat", false, true};
// Tested by anonymous() against the writer's commendServiceMask. A writer with this bit skips the
// large-data, fragmentation, coalescing and filtered-liveliness keys and keeps the defaults run()
// gave them.
constexpr uint16_t kAnonymousServiceBit = 0x2;

// Compared with the whole object id, not just its low byte, because other built-in writers can
// share the 0xC2 kind.
constexpr uint32_t kInterParticipantWriter = 0x000200C2u;
constexpr int32_t kDiscoveryKeyKind = 1;

// The three key-hash and dispose keys of one kind of writer, read from the
// participant's list, with their defaults.
struct KeyHashKeys {
    // Only this key carries its own default in the row, because the two kinds differ in it: 1 for
    // discovery data, 0 for the inter-participant writer. The other two defaults, 0 and 1, are the
    // same for both and stand in keyHash().
    const char *inlineKeyHash;
    int inlineKeyHashDefault;
    const char *inlineKeyHashInDispose;
    const char *serializeKeyInDispose;
};
constexpr KeyHashKeys kDiscoveryKeyHash{
    "dds.participant.discovery_data_writer.protocol.disable_inline_keyhash", 1,
    "dds.participant.discovery_data_writer.protocol.disable_inline_keyhash_in_dispose",
    "dds.participant.discovery_data_writer.protocol.disable_serialize_key_in_dispose"};
constexpr KeyHashKeys kInterParticipantKeyHash{
    "dds.participant.inter_participant_data_writer.protocol.disable_inline_keyhash", 0,
    "dds.participant.inter_participant_data_writer.protocol.disable_inline_keyhash_in_dispose",
    "dds.participant.inter_participant_data_writer.protocol.disable_serialize_key_in_dispose"};
constexpr const char *kInlineKeyHashInDispose =
    "dds.data_writer.protocol.disable_inline_keyhash_in_dispose";

// Looks only at the entity kind in the low byte. For example 0x80000003 gives 0x03 and counts as
// unkeyed, while 0x000200C2 gives 0xC2, falls to the default and goes on to the key-hash settings.
bool isUnkeyedWriter(uint32_t objectId) {
    switch (objectId & 0xFFu) {
    case 0x03:
    case 0x04:
    case 0x0C:
    case 0x0D:
    case 0x3C:
        return true;
    default:
        return false;
    }
}

// True for the two RTPS kinds of user-defined writers, 0x02 with a key and 0x03 without. Built-in
// kinds such as 0xC2 differ in the high bits of the byte and do not match.
bool isUserWriter(uint32_t objectId) {
    const uint32_t kind = objectId & 0xFFu;
    return kind == 0x02 || kind == 0x03;
}

// One auto-throttle integer: its default and the rule that puts a value
// outside its range back to the default.
struct ThrottleInteger {
    const char *key;
    int32_t defaultValue;
    // Gets the block as filled so far, so a rule may compare with a value that an earlier row
    // stored. The lambdas in the tables capture nothing, which is what lets them convert to these
    // plain function pointers.
    bool (*outOfRange)(int32_t value, const PRESPsWriterAutoThrottle &block);
    void (*store)(PRESPsWriterAutoThrottle &block, int32_t value);
};

// The row order matters: the rule for spin_high_threshold reads spinLowThreshold, so the low row
// has to be stored first. With low 30 and high 25, the test 25 < 30 holds and the high threshold
// becomes its default, 40.
const ThrottleInteger kThrottleBefore[] = {
    {"dds.data_writer.auto_throttle.spin_update_sample_count", 1,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v < 1; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.spinUpdateSampleCount = v; }},
    {"dds.data_writer.auto_throttle.spin_increment", 5,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v <= 0; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.spinIncrement = v; }},
    {"dds.data_writer.auto_throttle.spin_decrement", 1,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v < 0; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.spinDecrement = v; }},
    {"dds.data_writer.auto_throttle.spin_low_threshold", 20,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v < 0 || v > 100; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.spinLowThreshold = v; }},
    {"dds.data_writer.auto_throttle.spin_high_threshold", 40,
     [](int32_t v, const PRESPsWriterAutoThrottle &b) { return v > 100 || v < b.spinLowThreshold; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.spinHighThreshold = v; }},
};

// A boolean, so it fits neither integer table. It is read between the two, which keeps the reads,
// and with them the first failure that is logged, in a fixed order.
constexpr const char *kSlowThroughputEnable =
    "dds.data_writer.auto_throttle.slow_throughput_detection_enable";

// A default here has a twin in the presets of autoThrottle(), which apply when throttling is off.
// Change both together; the delta's twin is the zero from the block's value initialisation.
const ThrottleInteger kThrottleAfter[] = {
    {"dds.data_writer.auto_throttle.slow_throughput_detection_delta", 0,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v < 0; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.slowThroughputDetectionDelta = v; }},
    {"dds.data_writer.auto_throttle.max_spin_time", 1000,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v <= 0; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.maxSpinTime = v; }},
    {"dds.data_writer.auto_throttle.spin_factor_decrement", 70,
     [](int32_t v, const PRESPsWriterAutoThrottle &) { return v < 0 || v > 100; },
     [](PRESPsWriterAutoThrottle &b, int32_t v) { b.spinFactorDecrement = v; }},
};

// The reads of one enable, in the order they run.
class EnableProperties {
  public:
    // Stores pointers only and owns nothing, so the record, the lists and the output structures
    // must outlive the object. The writer's list is a member of the record and is never null,
    // whereas participant may be, which valueOf(), boolean(), integer() and duration() allow for.
    EnableProperties(PRESPsServiceWriterRW *rw, uint32_t objectId, int32_t keyKind,
                     const PRESSequenceProperty *participant, PRESBatchQosPolicy *batch,
                     PRESWriterHistoryDriverProperty *driver, PRESPsWriterEnableProperties *out)
        : rw_(rw), objectId_(objectId), keyKind_(keyKind), writer_(&rw->property.properties),
          participant_(participant), batch_(batch), driver_(driver), out_(out) {}

    // Resets the output, presets whatever is not zero by default, then runs the reads until one
    // fails. A failure has been logged by then and leaves what earlier reads stored in the record,
    // the driver property and the batch. turboMode() has to come before communication(), which
    // looks at the effective batch that turboMode() fills.
    bool run() {
        *out_ = PRESPsWriterEnableProperties{};
        // These presets are what remains when a later step skips a key, for instance for an
        // anonymous or a best-effort writer. The -1 values mark settings that were not read, which
        // stays distinct from a 0 or 1 taken from a property.
        out_->keepReaderAppAckState = 1;
        out_->historyDurabilityKind = -1;
        out_->maxInflightBlocks = -1;
        out_->fragmentationEnabled = -1;
        out_->eventTimeout = MOX_NTP_TIME_INFINITE;
        out_->fragmentBelowTransportMtu = 1;
        out_->forceFilteredLiveliness = 1;
        out_->dynamicSendWindowRatioThreshold = 2;
        // Seeds the two outputs with the record's protocol settings. reliableProtocol() passes
        // them on as the defaults of its reads, so an absent property leaves the configured value
        // in force.
        out_->sendMulticastPeriodicHeartbeats = rw_->protocol.sendMulticastPeriodicHeartbeats;
        out_->multicastRepairThreshold = rw_->protocol.multicastRepairThreshold;
        return typeConsistency() && turboMode() && deprecatedAlignment() && forceMd5() &&
               historyFlags() && keyHash() && durability() && keyMaterial() &&
               timestampAutopurge() && filterOptimizations() && autoThrottle() && protocol() &&
               communication() && linkEventDelay();
    }

  private:
    // Returns null both for a missing list and for a list without the key, so callers need only
    // one test.
    const char *valueOf(const PRESSequenceProperty *list, const char *key) const {
        return list != nullptr ? PRESSequenceProperty_getValue(list, key) : nullptr;
    }
    // W→P: the writer's value when it has the key, else the participant's.
    const PRESSequenceProperty *listFor(const char *key) const {
        // Presence alone decides, not validity. If the writer has the key with text that cannot be
        // read, the read fails instead of falling back to the participant's value. With the key in
        // neither list this returns the participant's, possibly null, and the default applies.
        return valueOf(writer_, key) != nullptr ? writer_ : participant_;
    }

    // Fails only when the property is there but cannot be read as a boolean; an absent key
    // succeeds with defaultValue. found, when given, tells an absent key from one that was set to
    // the default.
    bool boolean(const PRESSequenceProperty *list, const char *key, int defaultValue, int *value,
                 int *found = nullptr) const {
        static const PRESSequenceProperty kEmpty{0, 0, nullptr};
        if (!PRESSequenceProperty_getBoolean(list != nullptr ? list : &kEmpty, value, found, key,
                                             defaultValue)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, kBooleanText,
                                      key);
            return false;
        }
        return true;
    }
    // Works as boolean() does for numbers. The failure template is a parameter because the
    // endianness key is reported with another one than the rest.
    bool integer(const PRESSequenceProperty *list, const char *key, int32_t defaultValue,
                 int32_t *value, const MOXLogMessage &failure = MOX_LOG_FAILED_TO_GET_TEMPLATE) {
        static const PRESSequenceProperty kEmpty{0, 0, nullptr};
        if (!PRESSequenceProperty_getInt(list != nullptr ? list : &kEmpty, value, key,
                                         defaultValue)) {
            PRESLog_exceptionTemplate(kSubmodule, &failure, kIntegerText, key);
            return false;
        }
        return true;
    }

    bool typeConsistency() {
        // Each override has three states: 0 when the key is absent, 1 when it is set to false and
        // 2 when it is set to true. found is what separates the first two, since the value is 0 in
        // both. Code reading the fields must not treat them as plain booleans.
        int *targets[] = {&rw_->ignoreMemberNamesOverride, &rw_->ignoreSequenceBoundsOverride};
        const char *keys[] = {kIgnoreMemberNames, kIgnoreSequenceBounds};
        for (int i = 0; i < 2; ++i) {
            int value = 0;
            int found = 0;
            if (!boolean(listFor(keys[i]), keys[i], 0, &value, &found)) {
                return false;
            }
            *targets[i] = found == 0 ? 0 : (value != 0 ? 2 : 1);
        }
        return true;
    }

    bool turboMode() {
        // Passes the record's batch settings as the configured input and the caller's copy as the
        // output. The record's own batch stays as configured even when turbo mode switches
        // batching on for the copy.
        return PRESPsService_setTurboModeProperties(writer_, objectId_, &rw_->batch, batch_,
                                                    &driver_->turboMode) != 0;
    }

    bool deprecatedAlignment() {
        int value = 0;
        if (!boolean(writer_, k530Alignment, 0, &value)) {
            return false;
        }
        // The value is stored nowhere: setting the property only produces the warning, and the
        // enable goes on.
        if (value != 0) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_DEPRECATED_TEMPLATE, "%s",
                             k530Alignment);
        }
        return true;
    }

    // Key-protected writers hash with MD5 whatever the property says.
    bool forceMd5() {
        // Copies the first four bytes out of the attributes as the mask, which needs no assumption
        // about how that field is aligned or typed. The protection bit counts only together with
        // the valid bit; without it the property decides.
        uint32_t mask = 0;
        std::memcpy(&mask, rw_->localEndpoint.securityAttributes, sizeof(mask));
        if ((mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 &&
            (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED) != 0) {
            driver_->forceMd5KeyHash = 1;
            return true;
        }
        return boolean(writer_, kForceMd5KeyHash, 0, &driver_->forceMd5KeyHash);
    }

    bool timestampAutopurge() {
        // The value is read as a flag, not as a length of time.
        return boolean(listFor(kTimestampAutopurge), kTimestampAutopurge, 0,
                       &out_->sourceTimestampBasedAutopurge);
    }

    bool historyFlags() {
        if (!boolean(writer_, kForceCompression, 0, &driver_->forceCompression)) {
            return false;
        }
        // For other than user writers the key is not looked up at all, so delegateReliability
        // keeps the 0 from run(). The copy into the record follows the read, so a value that
        // cannot be read leaves the record's field as it was.
        if (isUserWriter(objectId_) && !boolean(listFor(kDelegateReliability), kDelegateReliability,
                                                0, &out_->delegateReliability)) {
            return false;
        }
        // What matching asks of the writer: its own list, then the
        // participant's; never for a built-in writer.
        rw_->enable.delegateReliability = out_->delegateReliability;
        return boolean(writer_, kKeepAppAckState, 1, &out_->keepReaderAppAckState) &&
               boolean(listFor(kOutOfOrderWrite), kOutOfOrderWrite, 0, &out_->allowOutOfOrderWrite);
    }

    // A discovery data type or the inter-participant writer takes the
    // participant's settings; any other keyed writer keeps the QoS values the
    // caller put in the driver property, with the in-dispose key hash from
    // its own keys.
    bool keyHash() {
        // Leaves the three key-hash fields of the driver property exactly as the caller set them,
        // since there is no key to hash.
        if (isUnkeyedWriter(objectId_)) {
            return true;
        }
        // The key kind is tested first, so a writer of a discovery type takes the discovery keys
        // whatever its object id. Null means neither case applies.
        const KeyHashKeys *keys = keyKind_ == kDiscoveryKeyKind          ? &kDiscoveryKeyHash
                                  : objectId_ == kInterParticipantWriter ? &kInterParticipantKeyHash
                                                                         : nullptr;
        if (keys == nullptr) {
            return boolean(listFor(kInlineKeyHashInDispose), kInlineKeyHashInDispose, 0,
                           &driver_->disableInlineKeyHashInDispose);
        }
        // Read from the participant's list only; a value in the writer's own list has no effect
        // here. The properties or their defaults overwrite what the caller had put in the driver
        // property, so such a writer does not keep its QoS values for these three fields.
        return boolean(participant_, keys->inlineKeyHash, keys->inlineKeyHashDefault,
                       &driver_->disableInlineKeyHash) &&
               boolean(participant_, keys->inlineKeyHashInDispose, 0,
                       &driver_->disableInlineKeyHashInDispose) &&
               boolean(participant_, keys->serializeKeyInDispose, 1,
                       &driver_->disableSerializeKeyInDispose);
    }

    // Only a durable writer (transient local, transient, persistent) reads
    // the history's own durability.
    bool durability() {
        // For a kind outside 1 to 3 historyDurabilityKind stays at the -1 of run(), and neither
        // key is looked at, so even an unreadable value goes unnoticed.
        const int32_t kind = rw_->durability.kind;
        if (kind < 1 || kind > 3) {
            return true;
        }
        // An explicit local durability wins: when the key is present the purge key is not read at
        // all. The names compare without regard to case, only these two are accepted, and other
        // text fails the enable.
        const char *text = valueOf(listFor(kLocalDurability), kLocalDurability);
        if (text != nullptr) {
            if (strcasecmp(text, "DDS_VOLATILE_DURABILITY_QOS") == 0) {
                out_->historyDurabilityKind = 0;
            } else if (strcasecmp(text, "DDS_TRANSIENT_LOCAL_DURABILITY_QOS") == 0) {
                out_->historyDurabilityKind = 1;
            } else {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "%s property. Unexpected value", kLocalDurability);
                return false;
            }
            return true;
        }
        // Purging after acknowledgment is expressed as a volatile history, the same 0 that the
        // volatile name above gives. With purging off or not set, the -1 stays.
        int purge = 0;
        if (!boolean(listFor(kPurgeAfterAck), kPurgeAfterAck, 0, &purge)) {
            return false;
        }
        if (purge != 0) {
            out_->historyDurabilityKind = 0;
        }
        return true;
    }

    // The key material goes only to the driver's property, which wipes it:
    // never into a log line.
    bool keyMaterial() {
        const char *text = valueOf(listFor(kKeyMaterialKey), kKeyMaterialKey);
        if (text == nullptr) {
            return true;
        }
        // The allocation is asked for the length without the terminator while the copy below
        // writes length + 1 bytes, so this relies on the allocator adding room for the terminating
        // zero.
        const size_t length = std::strlen(text);
        char *copy = nullptr;
        if (!MOXOsapiHeap_allocateString(&copy, length)) {
            // Names the key only. Keep the text itself out of this and any new message.
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                      kKeyMaterialKey);
            return false;
        }
        std::memcpy(copy, text, length + 1);
        // Replaces a key left from before: the old string is overwritten with zeros before its
        // memory is returned. This happens after the new copy exists, so a failed allocation
        // leaves the old key in place.
        if (driver_->keyMaterialKey != nullptr) {
            std::memset(driver_->keyMaterialKey, 0, std::strlen(driver_->keyMaterialKey));
            MOXOsapiHeap_freeString(driver_->keyMaterialKey);
        }
        // From here the driver property owns the string.
        driver_->keyMaterialKey = copy;
        return true;
    }

    bool filterOptimizations() {
        PRESPsServiceWriterWritePath &path = rw_->writePath;
        path.keyOnlyFilterOptimization = 1;
        path.filterOptimization = 1;
        // Just saves two lookups: with no properties both reads would give the default 1 set
        // above.
        if (writer_->length == 0) {
            return true;
        }
        return boolean(writer_, kKeyOnlyFilterOptimization, 1, &path.keyOnlyFilterOptimization) &&
               boolean(writer_, kFilterOptimization, 1, &path.filterOptimization);
    }

    bool throttleIntegers(const ThrottleInteger *rows, size_t count) {
        PRESPsWriterAutoThrottle &block = rw_->writePath.autoThrottle;
        for (size_t i = 0; i < count; ++i) {
            int32_t value = 0;
            if (!integer(writer_, rows[i].key, rows[i].defaultValue, &value)) {
                return false;
            }
            // An out-of-range value is no error; it is replaced by the default without a message,
            // and only text that is not an integer fails. A spin_low_threshold of 120 is above
            // 100, for example, so 20 is stored. Storing at once, not after the loop, is what lets
            // the next row's rule see the value.
            rows[i].store(block, rows[i].outOfRange(value, block) ? rows[i].defaultValue : value);
        }
        return true;
    }

    bool autoThrottle() {
        PRESPsWriterAutoThrottle &block = rw_->writePath.autoThrottle;
        // Clears what an earlier run may have left and presets the defaults, so the block holds
        // sensible numbers even when throttling is off and the tables are never read.
        block = PRESPsWriterAutoThrottle{};
        block.spinUpdateSampleCount = 1;
        block.spinLowThreshold = 20;
        block.spinHighThreshold = 40;
        block.spinIncrement = 5;
        block.spinDecrement = 1;
        block.slowThroughputDetectionEnable = 1;
        block.maxSpinTime = 1000;
        block.spinFactorDecrement = 70;
        if (!boolean(writer_, kAutoThrottleEnable, 0, &block.enable)) {
            return false;
        }
        if (block.enable == 0) {
            return true;
        }
        if (!throttleIntegers(kThrottleBefore, std::size(kThrottleBefore)) ||
            !boolean(writer_, kSlowThroughputEnable, 1, &block.slowThroughputDetectionEnable) ||
            !throttleIntegers(kThrottleAfter, std::size(kThrottleAfter))) {
            return false;
        }
        // Done only when throttling is on and all its settings were read: the writer then starts
        // from the smallest send window. Otherwise effectiveMaxSamples is not touched here.
        rw_->writePath.effectiveMaxSamples = rw_->protocol.minSendWindow;
        return true;
    }

    bool protocol() {
        if (!boolean(writer_, kResizeSendWindow, 0, &out_->resizeSendWindow)) {
            return false;
        }
        int32_t endianness = -1;
        if (!integer(listFor(kEndianness), kEndianness, -1, &endianness,
                     MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE)) {
            return false;
        }
        driver_->historyEndianness = endianness;
        // The property can only switch signatures on. When the caller has already set the flag the
        // key is not read, so a value of false cannot turn it off.
        if (driver_->computeSampleSignature == 0 &&
            !boolean(writer_, kComputeSignature, 0, &driver_->computeSampleSignature)) {
            return false;
        }
        // The process-wide mask is both the starting value and the default, so a writer without
        // the property follows the global setting. It passes through a signed integer because the
        // getter takes int32_t; the bits stay the same.
        auto mask = static_cast<int32_t>(MOXXCdrInterpreter_getGlobalXtypeComplianceMask());
        if (!integer(listFor(kComplianceMask), kComplianceMask, mask, &mask)) {
            return false;
        }
        out_->xtypesComplianceMask = mask;
        int tracking = 0;
        // Calls the getter directly because boolean() would log the text with the line end. The
        // result goes through a local, so the driver property changes only after a successful
        // read.
        if (!PRESSequenceProperty_getBoolean(writer_, &tracking, nullptr, kVirtualWriterTracking,
                                             0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      kBooleanTextNoNewline, kVirtualWriterTracking);
            return false;
        }
        driver_->virtualWriterInfoListEnabled = tracking;
        return true;
    }

    bool anonymous() const {
        return (rw_->writePath.commendServiceMask & kAnonymousServiceBit) != 0;
    }

    // text is used as the log format with key as its single argument, so it must contain exactly
    // one %s. The caller chooses it because the messages differ between keys.
    bool duration(const PRESSequenceProperty *list, const char *key, const MOXNtpTime &fallback,
                  MOXNtpTime *value, const char *text) {
        static const PRESSequenceProperty kEmpty{0, 0, nullptr};
        if (!PRESSequenceProperty_getDuration(list != nullptr ? list : &kEmpty, value, key,
                                              &fallback)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, text, key);
            return false;
        }
        return true;
    }

    // What the communication writers' properties take.
    bool communication() {
        // batch_ is the effective batch filled by turboMode(). For any other writer, or with
        // batching on, the key is not read and fragmentationEnabled stays -1, which is different
        // from an explicit 0.
        if ((objectId_ == 0x00010082u || objectId_ == 0x000100C2u) && batch_->enable == 0 &&
            !boolean(listFor(kEnableFragmentation), kEnableFragmentation, 0,
                     &out_->fragmentationEnabled)) {
            return false;
        }
        // Taken from the participant's list alone, and for every kind of writer. An absent key
        // keeps the infinite timeout.
        if (!duration(participant_, kEventTimeout, MOX_NTP_TIME_INFINITE, &out_->eventTimeout,
                      kIntegerText)) {
            return false;
        }
        if (!anonymous() &&
            (!boolean(listFor(kUse43LargeData), kUse43LargeData, 0, &out_->use43LargeDataFormat) ||
             !boolean(listFor(kFragmentBelowMtu), kFragmentBelowMtu, 1,
                      &out_->fragmentBelowTransportMtu) ||
             !boolean(writer_, kDisableRepairOptimization, 0,
                      &out_->disableRepairOptimizationWithWriterDepth) ||
             !boolean(writer_, kTaintData, 0, &out_->taintData) ||
             !integer(writer_, kCoalesceMaxBytes, 0, &out_->coalesceBytes))) {
            return false;
        }
        // Applies to anonymous writers too: a reliable one still reads the heartbeat and repair
        // keys. A best-effort writer keeps the presets of run(), including those seeded from its
        // protocol settings.
        if (rw_->reliability.kind == kReliable && !reliableProtocol()) {
            return false;
        }
        return anonymous() ||
               boolean(writer_, kForceFilteredLiveliness, 1, &out_->forceFilteredLiveliness);
    }

    bool heartbeatKeys() {
        const HeartbeatKeys &keys = isUserWriter(objectId_) ? kUserHeartbeat
                                    : objectId_ == kInterParticipantWriter
                                        ? kInterParticipantHeartbeat
                                        : kBuiltinHeartbeat;
        const PRESSequenceProperty *list = keys.participantList ? participant_ : writer_;
        // A reference into the record, used both as the default and as the target. Without the
        // property the configured value stays; with it the record itself changes, not just the
        // output of this enable.
        int &piggyback = rw_->protocol.disableRepairPiggybackHeartbeat;
        const auto readPiggyback = [&] {
            return boolean(list, keys.piggyback, piggyback, &piggyback);
        };
        const auto readPreemptive = [&] {
            int value = 0;
            if (!PRESSequenceProperty_getBoolean(list != nullptr ? list : &kNoProperties, &value,
                                                 nullptr, keys.preemptive, 0)) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                    objectId_ == kInterParticipantWriter ? kBooleanTextNoNewline : kBooleanText,
                    keys.preemptive);
                return false;
            }
            out_->disablePreemptiveHeartbeat = value;
            return true;
        };
        // The order decides which key is reported when both are unreadable. It also decides
        // whether the record's piggyback flag may already have changed when the preemptive read
        // fails.
        return keys.piggybackFirst ? readPiggyback() && readPreemptive()
                                   : readPreemptive() && readPiggyback();
    }

    bool reliableProtocol() {
        if (!heartbeatKeys() ||
            !boolean(listFor(kMulticastHeartbeats), kMulticastHeartbeats,
                     out_->sendMulticastPeriodicHeartbeats,
                     &out_->sendMulticastPeriodicHeartbeats) ||
            !integer(writer_, kMulticastRepairThreshold, out_->multicastRepairThreshold,
                     &out_->multicastRepairThreshold) ||
            !integer(writer_, kDynamicRatio, 2, &out_->dynamicSendWindowRatioThreshold)) {
            return false;
        }
        // With the key in neither list, maxInflightBlocks keeps the -1 of run(), so 0 blocks can
        // only come from a property.
        if (const char *text = valueOf(listFor(kMaxInflight), kMaxInflight)) {
            out_->maxInflightBlocks = inflightBlocks(text);
        }
        int suppress = 0;
        if (!boolean(writer_, kSuppressAppAck, 0, &suppress)) {
            return false;
        }
        // Reduces the value to 0 or 1, whatever nonzero number the getter gives for true.
        out_->suppressAppAck = suppress != 0 ? 1 : 0;
        // Unlike the keys above, a bad value does not fail the enable: text that is not a 32-bit
        // decimal is ignored without a message and the epoch keeps its value from run().
        if (const char *text = valueOf(writer_, kInitialHbEpoch)) {
            uint32_t epoch = 0;
            if (unsignedDecimal(text, &epoch)) {
                out_->initialHeartbeatEpoch = epoch;
            }
        }
        return true;
    }

    bool linkEventDelay() {
        return duration(writer_, kLinkEventDelay, MOX_NTP_TIME_ZERO, &out_->linkEventDelay, "%s");
    }

    // Decimal digits only, within 32 bits.
    static bool unsignedDecimal(const char *text, uint32_t *out) {
        // Checking the limit after each digit keeps value below 2^32 before the next
        // multiplication, so the 64-bit arithmetic cannot wrap however long the text is.
        // 4294967295 is accepted and 4294967296 refused. Signs, blanks and empty text are refused
        // as well, and out is written only on success.
        uint64_t value = 0;
        if (*text == '\0') {
            return false;
        }
        for (const char *c = text; *c != '\0'; ++c) {
            if (*c < '0' || *c > '9') {
                return false;
            }
            value = value * 10 + static_cast<uint64_t>(*c - '0');
            if (value > 0xFFFFFFFFull) {
                return false;
            }
        }
        *out = static_cast<uint32_t>(value);
        return true;
    }

    // A plain decimal conversion: text that is not a number gives 0 blocks.
    static int32_t inflightBlocks(const char *text) {
        // strtoll stops at the first character that is not a digit and saturates on overflow, so
        // huge numbers end up at the 32-bit clamp below.
        long long value = std::strtoll(text, nullptr, 10);
        if (value > kInt32Max) {
            value = kInt32Max;
        } else if (value < -kInt32Max) {
            value = -kInt32Max;
        }
        const auto v = static_cast<int32_t>(value);
        // Turns samples into blocks of 256, rounding up: 256 gives 1, 257 gives 2 and 300 gives 1
        // + 1 = 2. Dividing first and then adding the remainder's block avoids the overflow that
        // adding 255 to a count near the clamp would cause.
        return v / 256 + (v % 256 != 0 ? 1 : 0);
    }

    PRESPsServiceWriterRW *rw_;
    uint32_t objectId_;
    int32_t keyKind_;
    const PRESSequenceProperty *writer_;
    const PRESSequenceProperty *participant_;
    PRESBatchQosPolicy *batch_;
    PRESWriterHistoryDriverProperty *driver_;
    PRESPsWriterEnableProperties *out_;
};

// Logs twice on failure, first the key and then the turbo group, so the log shows both the bad
// property and what could not be set because of it.
bool turboInteger(const PRESSequenceProperty *list, const char *key, int32_t defaultValue,
                  int32_t *value) {
    if (!PRESSequenceProperty_getInt(list, value, key, defaultValue)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, key);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, kTurboText);
        return false;
    }
    return true;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Converts microseconds to the NTP form of whole seconds and a 32-bit binary fraction. Any
// negative input means no time limit for the flush.
void PRESPsService_turboModeFlushDelay(int64_t microsec, struct MOXNtpTime *delay) {
    if (microsec < 0) {
        *delay = MOX_NTP_TIME_INFINITE;
        return;
    }
    constexpr int64_t kPerSecond = 1000000;
    // The remainder is below 1000000, which is less than 2^20, so the shift by 32 fits in 64 bits.
    // For 1500000 the seconds are 1 and the fraction is 500000 * 2^32 / 1000000 = 2147483648,
    // exactly half. Division truncates, so 1000 gives 4294967.
    const auto rest = static_cast<uint64_t>(microsec % kPerSecond);
    delay->sec = microsec / kPerSecond;
    delay->frac = static_cast<uint32_t>((rest << 32) / kPerSecond);
}

// Computes the batch settings the writer will really use. effective starts as a copy of configured
// and is changed only when turbo mode is on. Writing the result back into configured would break a
// second call, which would see batching enabled and leave turbo mode off. Returns 1 also when
// turbo mode does not apply and 0 only for a property that cannot be read.
int PRESPsService_setTurboModeProperties(const struct PRESSequenceProperty *writerList,
                                         uint32_t objectId,
                                         const struct PRESBatchQosPolicy *configured,
                                         struct PRESBatchQosPolicy *effective,
                                         struct PRESWriterHistoryDriverTurboModeProperty *turbo) {
    static const PRESSequenceProperty kEmpty{0, 0, nullptr};
    const PRESSequenceProperty *list = writerList != nullptr ? writerList : &kEmpty;
    *effective = *configured;
    turbo->enable = 0;
    int enabled = 0;
    int found = 0;
    // Object ids with bit 0x80, such as 0x000100C2, never get turbo mode, and batching that was
    // configured explicitly takes precedence over it. In both cases the turbo keys are not even
    // checked for valid values.
    if ((objectId & 0x80u) != 0 || configured->enable != 0) {
        return 1;
    }
    if (!PRESSequenceProperty_getBoolean(list, &enabled, &found, kTurboEnable, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, kBooleanText,
                                  kTurboEnable);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, kTurboText);
        return 0;
    }
    if (found == 0 || enabled == 0) {
        return 1;
    }
    int32_t flushDelay = 0;
    // The flush delay goes to a local because it still has to be converted from microseconds.
    // effective->enable is set only after these reads, so a failure here leaves batching off in
    // the copy.
    if (!turboInteger(list, kTurboMaxDataBytes, 32725, &effective->maxDataBytes) ||
        !turboInteger(list, kTurboMaxMetaDataBytes, 32725, &effective->maxMetaDataBytes) ||
        !turboInteger(list, kTurboMaxFlushDelay, 1000, &flushDelay)) {
        return 0;
    }
    effective->enable = 1;
    PRESPsService_turboModeFlushDelay(flushDelay, &effective->maxFlushDelay);
    // These two replace the configured values without a property to override them.
    effective->threadSafeWrite = 1;
    effective->maxSamples = -1;
    if (!turboInteger(list, kTurboSamplesPerReevaluation, 100, &turbo->samplesPerReevaluation) ||
        !turboInteger(list, kTurboFrequencyMin, 10, &turbo->frequencyMin) ||
        !turboInteger(list, kTurboFrequencyMax, 10000, &turbo->frequencyMax)) {
        return 0;
    }
    // Set last, so turbo->enable is still 0 if any of the reads above failed. The data limit is
    // copied for the history driver, which gets this structure and not the batch settings.
    turbo->enable = 1;
    turbo->maxDataBytes = effective->maxDataBytes;
    return 1;
}

// Entry point of the writer's enable. rw must already hold its properties, protocol, durability,
// reliability, security attributes and service mask, because the reads depend on them;
// driverProperty must hold the caller's QoS values. participantList may be null. After a return of
// 0 the outputs and the record can be partly filled, and the cause has been logged.
int PRESPsService_readWriterEnableProperties(struct PRESPsServiceWriterRW *rw, uint32_t objectId,
                                             int32_t keyKind,
                                             const struct PRESSequenceProperty *participantList,
                                             struct PRESBatchQosPolicy *effectiveBatch,
                                             struct PRESWriterHistoryDriverProperty *driverProperty,
                                             struct PRESPsWriterEnableProperties *out) {
    return EnableProperties(rw, objectId, keyKind, participantList, effectiveBatch, driverProperty,
                            out)
                   .run()
               ? 1
               : 0;
}

} // extern "C"

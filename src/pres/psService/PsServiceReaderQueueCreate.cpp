// The queue in which a local reader, or one of its topic queries, keeps what
// it receives: a keyed collator or an unkeyed queue, filled from the reader
// record and its properties, with its durable state over ODBC when the
// reader asks for one. The caller holds the reader's record open.
#include <cstring>

#include "PsReadConditionI.h"
#include "PsServiceReaderI.h"
#include "dl_driver/odbcLibrary.hpp"
#include "osapi/guards.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_odbc.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_topic.h"
#include "pres/readerResourceLimits.hpp"

namespace pavo::pres::psService {

// The queues' form of a reader's content filter: its filter object and
// compiled handle, both evaluations and the signatures.
void queueFilterPolicyOf(const PRESContentFilteredTopicPolicy &f,
                         PRESReaderContentFilterPolicy *out) {
    // The policy is cleared first and filled after, so a field not named here ends up at its
    // default, whatever out held before.
    PRESReaderContentFilterPolicy &q = *out;
    q = PRESReaderContentFilterPolicy{};
    std::memcpy(q.signature.signature, f.signature, sizeof(q.signature.signature));
    std::memcpy(q.signature.legacySignature, f.legacySignature,
                sizeof(q.signature.legacySignature));
    // The filter object, context and compiled handle are taken over as they are, not cloned, so
    // what they refer to has to last as long as the queue policy is used.
    q.filterData = f.filterObject;
    q.classWord = f.context;
    q.compiledData = f.handle;
    q.enabled = f.doFilter != 0 ? 1 : 0;
    // Filtering on the serialized form needs both a function for it and a filter that does not
    // prefer deserialized evaluation. The function pointer itself is handed on below even when
    // this comes out as 0.
    q.serializedCapable = f.evaluateOnSerialized != nullptr && !f.preferDeserializedEvaluation;
    // The casts switch off the compiler's check of the signatures, so a change to either function
    // type has to be matched by hand in the other.
    q.evaluate = reinterpret_cast<PRESContentFilterEvaluateFnc>(f.evaluate);
    q.evaluateOnSerialized =
        reinterpret_cast<PRESContentFilterEvaluateOnSerializedFnc>(f.evaluateOnSerialized);
}

namespace {

// These are the names under which the settings are looked up in a reader's properties. Changing a
// string here makes a setting that is already in use go unread.
constexpr const char *kTakeSnapshot = "dds.data_reader.take_snapshot";
constexpr const char *kDeserializeSignature = "dds.data_reader.deserialize_sample_signature";
constexpr const char *kComputeSampleHash = "dds.data_reader.compute_sample_hash";
constexpr const char *kRestore = "dds.data_reader.state.restore";
constexpr const char *kRequestDepth = "dds.data_reader.state.ostrel.request_depth";
constexpr const char *kCheckpointFrequency = "dds.data_reader.state.checkpoint_frequency";
constexpr const char *kDsn = "dds.data_reader.state.odbc.dsn";
constexpr const char *kUserName = "dds.data_reader.state.odbc.username";
constexpr const char *kPassword = "dds.data_reader.state.odbc.password";
constexpr const char *kDriver = "dds.data_reader.state.odbc.driver";
constexpr const char *kDriverPointer = "dds.data_reader.state.odbc.driver_ptr";
constexpr const char *kFilterOldSamples = "dds.data_reader.state.filter_old_samples";
constexpr const char *kDelegateReliability = "dds.data_reader.reliability.delegate_reliability";
constexpr const char *kAckOnMatch = "dds.data_reader.state.ack_received_samples_on_match";
constexpr const char *kFilterRedundant = "dds.data_reader.state.filter_redundant_samples";
constexpr const char *kPoolBufferMaxSize =
    "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size";
constexpr const char *kEffectiveOrderedAccess = "dds.data_reader.queue.effective_ordered_access";
constexpr const char *kEffectiveAccessScope = "dds.data_reader.queue.effective_access_scope";
constexpr const char *kForceReadByTopicOrder = "dds.data_reader.queue.force_read_by_topic_order";
constexpr const char *kVirtualOwnership = "dds.data_reader.virtual_ownership";
constexpr const char *kAlwaysPassNotAlive =
    "dds.data_reader.querycondition.always_pass_not_alive_samples";
constexpr const char *kFilterOnSerializedOnly = "dds.data_reader.test.filter_on_serialized_only";
constexpr const char *kForceMd5KeyHash = "dds.type_plugin.force_md5_keyhash";
constexpr const char *kAcceptRemovedBatchSamples =
    "dds.data_reader.accept_writer_removed_batch_samples";
constexpr const char *kLogRemovedBatchSamples = "dds.data_reader.log_writer_removed_batch_samples";
constexpr const char *kNotAliveNoWritersSample =
    "dds.data_reader.history.generate_not_alive_no_writers_sample";

constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
constexpr uint32_t kSecurityValid = 0x80000000u;
constexpr uint32_t kPayloadProtected = 0x10u;
constexpr uint32_t kKeyProtected = 0x20u;

bool isZero(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

PRESReaderQueueAllocation allocationOf(const PRESAllocationSettings &a) {
    return PRESReaderQueueAllocation{a.initial, a.maximal, a.increment};
}

// An availability wait of {-1, 0} is automatic: infinite under group access
// scope, zero otherwise.
MOXNtpTime availabilityWait(const MOXNtpTime &wait, int32_t accessScope) {
    // {-1, 0} becomes infinite at access scope 2 and zero at scope 0, while {5, 0} comes back
    // unchanged at either. Seconds and fraction both have to match, so {-1, 1} is not taken as
    // automatic.
    if (wait.sec == -1 && wait.frac == 0) {
        return accessScope > 1 ? kInfinite : MOXNtpTime MOX_NTP_TIME_ZERO;
    }
    return wait;
}

// lease x 1000 x 655 / 65536, the product in 16-bit limbs of the 64-bit
// fixed-point lease; INFINITE for an infinite lease or seconds past
// 0xFFFFFFFF.
MOXNtpTime derivedRetention(const MOXNtpTime &lease) {
    if (MOXNtpTime_isInfinite(lease) || lease.sec < 0) {
        return kInfinite;
    }
    // The seconds go to the upper 32 bits and the fraction to the lower ones, so 1.5 s is
    // 0x180000000.
    const uint64_t fixed = (static_cast<uint64_t>(lease.sec) << 32) | lease.frac;
    // fixed x 1000 x 655 is at most 2^64 x 655000: four 16-bit limbs, each
    // times 655000, fits in 128 bits.
    const unsigned __int128 product = static_cast<unsigned __int128>(fixed) * 655000u;
    // The factor is 655000 / 65536, a little under 10: a lease of 100 s gives about 999.45 s. The
    // shift is made in 128 bits, so the upper part of the product is still there for the range
    // test that follows.
    const unsigned __int128 scaled = product >> 16;
    // A result of 0xFFFFFFFF whole seconds or more is given as infinite; 0xFFFFFFFE is the largest
    // finite one.
    if ((scaled >> 32) > 0xFFFFFFFEu) {
        return kInfinite;
    }
    return MOXNtpTime{static_cast<int64_t>(scaled >> 32), static_cast<uint32_t>(scaled)};
}

// A protection bit counts only together with the valid bit, so attributes not marked valid read as
// unprotected. The bytes are copied into a word rather than read through a cast, which leaves
// their alignment out of the matter.
bool securityValidWith(const PRESLocalEndpoint &e, uint32_t bit) {
    uint32_t mask = 0;
    std::memcpy(&mask, e.securityAttributes, sizeof(mask));
    return (mask & kSecurityValid) != 0 && (mask & bit) != 0;
}

// One object serves one creation. Its steps leave their results in members for the later ones: the
// settings first, then the property block of the queue's kind, then the queue itself. It lives on
// the stack of the calling function, so addresses of its members are good only during that call.
class ReaderQueueCreation {
  public:
    // rw and its endpoint must not be null, since the initializers read through them at once. A
    // topic query GUID of all zeros counts as none. For a topic query's queue the reader group is
    // dropped, so that queue neither takes nor provides the group's virtual writer list.
    ReaderQueueCreation(PRESPsService *me, const MIGRtpsGuid *topicQueryGuid,
                        int32_t topicQueryFlag, PRESPsServiceReaderGroupRW *groupRW,
                        PRESPsServiceReaderRW *rw, const char *topicName, const char *typeName,
                        REDAWorker *worker)
        : me_(me), rw_(rw), e_(rw->endpoint), participant_(me->parent.participant),
          settings_(*rw, me->parent.participant),
          objectId_(rw->endpoint->head.entity.guid.objectId), keyed_(keyedReaderKind(objectId_)),
          user_((objectId_ & 0xFFu) == 0x04 || (objectId_ & 0xFFu) == 0x07),
          topicQuery_(topicQueryGuid != nullptr && !isZero(*topicQueryGuid)),
          topicQueryGuid_(topicQuery_ ? *topicQueryGuid : MIGRtpsGuid{}),
          topicQueryFlag_(topicQuery_ ? topicQueryFlag : 0),
          groupRW_(topicQuery_ ? nullptr : groupRW), topicName_(topicName), typeName_(typeName),
          worker_(worker) {}

    // Returns null as soon as a step fails. The order matters: the type's answer is the default
    // for a later property, and durableState settles the restore, checkpoint and connection values
    // that the later steps use. outRequestDepth is written only on success, so it says nothing
    // after a null result.
    void *run(int32_t *outRequestDepth) {
        if (!typeRequiresFilterOnSerialized() || !snapshot() || !signatures() || !durableState()) {
            return nullptr;
        }
        listenerData();
        if (!(keyed_ ? keyedProperty() : unkeyedProperty())) {
            return nullptr;
        }
        void *queue = create();
        if (queue == nullptr) {
            return nullptr;
        }
        shareVirtualWriterList(queue);
        pavo::pres::readCondition::installQueryConditionFilters(rw_, queue, keyed_);
        if (outRequestDepth != nullptr) {
            *outRequestDepth = requestDepth_;
        }
        return queue;
    }

  private:
    int32_t accessScope() const { return rw_->groupPresentation.presentation.accessScope; }

    // Folds any non-zero value to 1, so what is stored is 0 or 1. When the read fails, *out keeps
    // its old value and the false result makes the caller give up the creation.
    bool boolean(const char *key, int defaultValue, int32_t *out, bool ownOnly) const {
        int value = 0;
        if (!settings_.boolean(key, defaultValue, &value, ownOnly)) {
            return false;
        }
        *out = value != 0 ? 1 : 0;
        return true;
    }

    // The answer is kept as the default for the filter_on_serialized_only property rather than
    // used directly, so a reader's own setting can still override the type.
    bool typeRequiresFilterOnSerialized() {
        if (!PRESTopic_typeRequiresFilterOnSerialized(&e_->head.topic, &filterOnSerialized_,
                                                      participant_, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              "typeRequiresFilterOnSerialized property");
            return false;
        }
        return true;
    }

    // The result lands in the reader's record, not in this object, so it stays after the creation
    // is over.
    bool snapshot() { return boolean(kTakeSnapshot, 0, &rw_->takeSnapshot, false); }

    // There are three ways to this pair of flags. With the reader's word set, both are 1 and no
    // property is read. If signatures are to be deserialized, the hash is switched on without
    // reading its property. Only otherwise does compute_sample_hash decide, so signatures without
    // a hash cannot come out of here.
    bool signatures() {
        if (rw_->immutableWords7[2] != 0) {
            deserializeSignature_ = 1;
            computeSampleHash_ = 1;
            return true;
        }
        if (!boolean(kDeserializeSignature, 0, &deserializeSignature_, true)) {
            return false;
        }
        if (deserializeSignature_ != 0) {
            computeSampleHash_ = 1;
            return true;
        }
        return boolean(kComputeSampleHash, 0, &computeSampleHash_, false);
    }

    void ignored(const char *key) const {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_IGNORE_TEMPLATE,
                         "%s property will be ignored because storage_settings.enable is TRUE.",
                         key);
    }

    bool durableState() {
        // These queues get no durable state: restore and request depth stay at 0, the checkpoint
        // frequency at 1 and the connection null. A topic query of a user reader still reads the
        // redundant-sample property, with default 1, while for a reader that is not a user's the
        // filter stays off.
        if (!user_ || topicQuery_) {
            int32_t filterRedundant = 0;
            if (!boolean(kAckOnMatch, 1, &rw_->ackReceivedSamplesOnMatch, false) ||
                (user_ && !boolean(kFilterRedundant, 1, &filterRedundant, false))) {
                return false;
            }
            filterRedundant_ = filterRedundant;
            rw_->delegateReliability = 0;
            return true;
        }
        const PRESPersistentStorageSettings &storage = rw_->durability.storageSettings;
        const bool stored = storage.enable != 0;
        int restore = 1;
        int found = 0;
        // found tells a setting somebody wrote from the default, so that the warning about an
        // ignored property appears only when there is one to ignore.
        if (!settings_.boolean(kRestore, 1, &restore, false, &found)) {
            return false;
        }
        restore_ = restore != 0 ? 1 : 0;
        // The storage settings win over the property: with storage enabled, restore is taken from
        // them even if the property says otherwise.
        if (stored) {
            restore_ = storage.restore;
            if (found) {
                ignored(kRestore);
            }
        }
        // Nothing from the storage settings replaces the request depth, so this property counts
        // whether storage is enabled or not and draws no warning.
        if (const char *depth = settings_.text(kRequestDepth, false)) {
            requestDepth_ = decimalValue(depth);
        }
        const char *frequency = settings_.text(kCheckpointFrequency, false);
        if (stored) {
            // The storage settings' reader checkpoint frequency.
            checkpointFrequency_ = storage.storageReserved;
            if (frequency != nullptr) {
                ignored(kCheckpointFrequency);
            }
        } else if (frequency != nullptr) {
            // Values below 1 are raised to 1: a setting of 0 gives 1, and 25 stays 25. Without the
            // property the member keeps its initial 1.
            const int32_t value = decimalValue(frequency);
            checkpointFrequency_ = value < 1 ? 1 : value;
        }
        // connect may take restore_ back to 0, so it has to run after restore_ has been worked out
        // above.
        if (!connect(stored)) {
            return false;
        }
        return boolean(kFilterOldSamples, 0, &filterOldSamples_, false) &&
               boolean(kDelegateReliability, 0, &rw_->delegateReliability, false) &&
               boolean(kAckOnMatch, 1, &rw_->ackReceivedSamplesOnMatch, false) &&
               boolean(kFilterRedundant, 1, &filterRedundant_, false);
    }

    // The durable state's connection; only a data source name built from
    // the storage settings that cannot be made fails the creation.
    bool connect(bool stored) {
        // built owns the generated string and dsn only points into it. It is declared at function
        // level because dsn is still read for the log line at the end.
        pavo::osapi::OwnedString built;
        const char *dsn = nullptr;
        if (stored) {
            built.reset(PRESPersistentStorageSettings_toDSN(&rw_->durability.storageSettings));
            if (!built) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                          "%s attribute value.", kDsn);
                return false;
            }
            dsn = built.get();
        } else {
            // No data source name means that no durable state was asked for. That is not an error:
            // the creation goes on without a connection, and restore is cleared because there is
            // nothing to restore from.
            dsn = settings_.text(kDsn, false);
            if (dsn == nullptr) {
                restore_ = 0;
                return true;
            }
        }
        const char *userName = stored ? nullptr : settings_.text(kUserName, false);
        const char *password = stored ? nullptr : settings_.text(kPassword, false);
        const char *driver = stored ? "moxsqlite" : settings_.text(kDriver, false);
        // A driver table is handed over only through the typed call: an
        // address taken from configuration text would be called.
        const bool driverPointer = !stored && settings_.text(kDriverPointer, false) != nullptr;
        // With a driver pointer set, no connection is tried, even if a driver name is given as
        // well. The property is reported as unsupported and the queue is still created, just
        // without a connection.
        if (driverPointer) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s property",
                                      kDriverPointer);
        } else if (rw_->odbcConnectionGroup != nullptr) {
            connection_ = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                rw_->odbcConnectionGroup, dsn, userName, password, nullptr, driver);
        }
        // A failed connection does not fail the creation; it goes on with a null connection and
        // restore switched off. The driver pointer case has been reported above, so it gets no
        // second error.
        if (connection_ == nullptr) {
            if (!driverPointer) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                  "ODBC database connection");
            }
            restore_ = 0;
        }
        // The message gets the text that maskPasswords writes, because a DSN can carry a password,
        // and the separate user name and password are left out of it. It comes after restore_ may
        // have been cleared and so shows the value in force.
        char shown[512];
        pavo::dl_driver::maskPasswords(dsn, shown, sizeof shown);
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_CREATE_TEMPLATE,
                         "Durable Reader State with the following properties:\n\tDSN: "
                         "%s\n\tRestore: %d\n\tReader Checkpoint Frequency: %u\n\tReader Ostrel "
                         "Request Depth: %u\n",
                         shown, restore_, static_cast<unsigned>(checkpointFrequency_),
                         static_cast<unsigned>(requestDepth_));
        return true;
    }

    // At group scope events are aimed at the subscriber, otherwise at the reader: scope 2 picks
    // the group's reference, scope 1 the endpoint's own. data_ holds pointers into the endpoint
    // and its group, not copies, so both have to last as long as the pointers are used.
    void listenerData() {
        const bool groupScope = accessScope() > 1;
        data_.groupScope = groupScope ? 1 : 0;
        data_.service = me_;
        data_.eventTarget =
            groupScope ? &groupHead(e_->head.group)->selfReference : &e_->head.selfReference;
        data_.keyed = keyed_ ? 1 : 0;
        data_.readerWeakReference = &e_->head.selfReference;
        listener_ = PRESReaderQueueListener{
            PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups,
            PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups,
            PRESPsService_readerQueueListenerOnNewVirtualSample,
            PRESPsService_readerQueueListenerOnSendAppAck};
    }

    // The settings both kinds read the same way.
    struct Common {
        int32_t poolBufferMaxSize = -1;
        int32_t filterOnSerializedOnly = 0;
        int32_t virtualOwnership = 0;
        int32_t acceptRemovedBatchSamples = 0;
        int32_t logRemovedBatchSamples = 0;
        // Starts at 1 where the other flags start at 0, in line with the default its property is
        // read with.
        int32_t notAliveNoWritersSample = 1;
        PRESReaderQueueSecurityDecode decode{};
        uint32_t cdrSupportMask = 0;
        int32_t availabilityMode = 0;
        MOXNtpTime dataWait{};
        MOXNtpTime endpointWait{};
    };

    // For a keyed queue only the pool size is read here; keyedProperty reads the rest in between
    // its own keys. A new setting for both kinds therefore has to be read in both places, or one
    // kind is left with the initial value from Common.
    bool common(Common *c, bool keyedKeys) {
        if (!settings_.integer(kPoolBufferMaxSize, -1, &c->poolBufferMaxSize, true)) {
            return false;
        }
        if (keyedKeys) {
            // Read in the order the keyed queue's own keys come.
            return true;
        }
        return boolean(kVirtualOwnership, 0, &c->virtualOwnership, true) && batchAndFilterKeys(c);
    }

    bool batchAndFilterKeys(Common *c) {
        return boolean(kFilterOnSerializedOnly, filterOnSerialized_, &c->filterOnSerializedOnly,
                       true) &&
               boolean(kAcceptRemovedBatchSamples, 0, &c->acceptRemovedBatchSamples, true) &&
               boolean(kLogRemovedBatchSamples, 0, &c->logRemovedBatchSamples, true) &&
               boolean(kNotAliveNoWritersSample, 1, &c->notAliveNoWritersSample, true);
    }

    // Works from values already settled and has no way to fail. filterRedundant_ must have been
    // set by durableState before this runs.
    void derived(Common *c) {
        // Without payload protection decode stays empty, so the queue is given neither a
        // participant nor a crypto handle for decoding.
        if (securityValidWith(*e_, kPayloadProtected)) {
            c->decode.participant = participant_;
            c->decode.endpointCryptoHandle = e_->cryptoHandle;
        }
        PRESDataRepresentationQosPolicy_toDataRepresentationCdrSupportMask(&rw_->dataRepresentation,
                                                                           &c->cdrSupportMask);
        // Both waits follow the scope in the reader's own presentation. The effective_access_scope
        // property has no influence on them; it changes only the presentation given to the keyed
        // queue.
        c->dataWait =
            availabilityWait(rw_->availability.maxDataAvailabilityWaitingTime, accessScope());
        c->endpointWait =
            availabilityWait(rw_->availability.maxEndpointAvailabilityWaitingTime, accessScope());
        const auto set = [](const MOXNtpTime &t) { return t.sec != 0 || t.frac != 0; };
        // The mode is 2 when either wait is non-zero, else 1 when redundant samples are filtered,
        // else 0. Automatic waits at scope 2 turn infinite and give 2; at scope 0 they are zero,
        // and the filter's default of 1 then gives mode 1.
        c->availabilityMode = set(c->dataWait) || set(c->endpointWait) ? 2
                              : filterRedundant_ != 0                  ? 1
                                                                       : 0;
    }

    int32_t typeSupportOption() const {
        // The participant keeps no padding setting of its own: "take the
        // participant's" (2) reads as 0.
        return rw_->typeSupport.cdrPaddingKind == 2 ? 0 : rw_->typeSupport.cdrPaddingKind;
    }

    bool keyedProperty() {
        PRESCstReaderCollatorProperty &k = keyedProperty_;
        // The defaults go in before any property is read, because some of the reads below store
        // straight into k and a later reset would wipe them.
        k = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        Common c;
        if (!common(&c, true)) {
            return false;
        }
        // The reader's QoS is both the starting value and the default, so without the two
        // properties the queue gets what the reader has. An override stays in these locals and
        // does not change the reader's record.
        int32_t orderedAccess = rw_->groupPresentation.presentation.orderedAccess;
        int32_t scope = accessScope();
        if (!boolean(kEffectiveOrderedAccess, orderedAccess, &orderedAccess, true)) {
            return false;
        }
        if (!settings_.integer(kEffectiveAccessScope, scope, &scope, true)) {
            return false;
        }
        // The property can hold any integer, so the range is tested before it reaches the queue: 0
        // to 3 pass, while -1 or 4 fails the creation.
        if (scope < 0 || scope > 3) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "invalid effective access_scope");
            return false;
        }
        int32_t forceMd5 = 0;
        if (!boolean(kForceReadByTopicOrder, 0, &k.forceReadByTopicOrder, true) ||
            !boolean(kVirtualOwnership, 0, &c.virtualOwnership, true) ||
            !boolean(kAlwaysPassNotAlive, 0, &k.alwaysPassNotAliveSamples, true) ||
            !boolean(kFilterOnSerializedOnly, filterOnSerialized_, &c.filterOnSerializedOnly,
                     true)) {
            return false;
        }
        // A protected key forces the MD5 key hash, and the property is then not even read: setting
        // force_md5_keyhash to 0 has no effect on such a reader.
        if (securityValidWith(*e_, kKeyProtected)) {
            forceMd5 = 1;
        } else if (!boolean(kForceMd5KeyHash, 0, &forceMd5, true)) {
            return false;
        }
        if (!boolean(kAcceptRemovedBatchSamples, 0, &c.acceptRemovedBatchSamples, true) ||
            !boolean(kLogRemovedBatchSamples, 0, &c.logRemovedBatchSamples, true) ||
            !boolean(kNotAliveNoWritersSample, 1, &c.notAliveNoWritersSample, true)) {
            return false;
        }
        derived(&c);
        const pavo::pres::ReaderLimits limits{rw_->readerResourceLimits};
        k.poolBufferMaxSize = c.poolBufferMaxSize;
        k.payloadBufferThreshold = rw_->serializedSampleMaxSize;
        k.maxBuiltinSerializedLength = rw_->unprotectedChannelsMaxSampleLength;
        k.decodeContext = c.decode;
        k.readerGuid = e_->head.entity.guid;
        k.readerGroupObjectId = groupHead(e_->head.group)->entity.guid.objectId;
        k.topicQueryGuid = topicQueryGuid_;
        k.topicQuerySnapshot = topicQueryFlag_;
        // The three values are initial, maximum and increment. Allocations taken from the reader's
        // limits get -1 as increment, while samples and instances bring their own from the
        // resource limits.
        k.remoteWriters = {limits.initialRemoteWriters(), limits.maxRemoteWriters(), -1};
        k.snapshotInfos = {limits.initialRemoteVirtualWriters(), limits.maxRemoteVirtualWriters(),
                           -1};
        k.filterOnSerializedOnly = c.filterOnSerializedOnly;
        // The two types differ and are copied as bytes. The assert stops the build if one of them
        // changes size, where memcpy would otherwise read past the smaller source or leave part of
        // the target unset.
        static_assert(sizeof(k.virtualReaderIdentity) == sizeof(rw_->virtualGuid));
        std::memcpy(k.virtualReaderIdentity, &rw_->virtualGuid, sizeof(k.virtualReaderIdentity));
        k.samples = allocationOf(rw_->resourceLimits.sampleCount);
        k.maxSamplesPerRemoteWriter = limits.maxSamplesPerRemoteWriter();
        k.maxSamplesPerInstance = rw_->resourceLimits.maxSamplesPerInstance;
        // The word after the per-instance limit is the instance hash's
        // bucket count; a count below 1 keeps a single bucket.
        const int32_t buckets = rw_->resourceLimits.resourceLimitsReserved;
        k.instanceHashBuckets = buckets > 0 ? buckets : 1;
        k.instances = allocationOf(rw_->resourceLimits.instanceCount);
        k.totalInstances = k.instances;
        k.remoteWritersPerInstance = {1, limits.maxRemoteWritersPerInstance(), -1};
        k.virtualWritersPerInstance = {limits.initialRemoteVirtualWritersPerInstance(),
                                       limits.maxRemoteVirtualWritersPerInstance(), -1};
        k.infos = {limits.initialInfos(), limits.maxInfos(), -1};
        k.outstandingLoans = {limits.initialOutstandingReads(), limits.maxOutstandingReads(), -1};
        k.maxSamplesPerRead = limits.maxSamplesPerRead();
        k.maxQueryConditionFilters = limits.maxQueryConditionFilters();
        k.reliability = rw_->reliability;
        // A topic query's queue departs from the reader's QoS: acknowledgment kind 0 here, and
        // further down an infinite deadline and a zero minimum separation. The reader's record
        // keeps its own values, as only the property block is changed.
        if (topicQuery_) {
            k.reliability.acknowledgmentKind = 0;
        }
        const PRESPresentationQosPolicy &presentation = rw_->groupPresentation.presentation;
        // scope and orderedAccess are the effective values left by the properties, while
        // coherentAccess comes straight from the reader's QoS.
        k.presentation = {scope, presentation.coherentAccess, orderedAccess,
                          rw_->groupPresentation.groupPresentationWord};
        k.deadlinePeriod = topicQuery_ ? kInfinite : rw_->deadlinePeriod;
        k.ownershipKind = rw_->ownershipKind;
        k.virtualOwnership = c.virtualOwnership;
        k.destinationOrder = rw_->destinationOrder;
        k.minimumSeparation = topicQuery_ ? MOXNtpTime MOX_NTP_TIME_ZERO : rw_->minimumSeparation;
        k.history = rw_->history;
        static_assert(sizeof(k.readerDataLifecycle) == sizeof(rw_->readerDataLifecycle));
        std::memcpy(&k.readerDataLifecycle, rw_->readerDataLifecycle,
                    sizeof(k.readerDataLifecycle));
        k.durability = rw_->durability;
        k.readerServiceKind = rw_->immutableWord3;
        k.typePluginQos = rw_->typeSupport.pluginData;
        k.keySerializationMode = typeSupportOption();
        k.restore = restore_;
        k.virtualWriterMode = c.availabilityMode;
        // The converted waits are stored, not the reader's raw ones, so the automatic marker {-1,
        // 0} does not reach the queue.
        k.availability.maxDataAvailabilityWaitingTime = c.dataWait;
        k.availability.maxEndpointAvailabilityWaitingTime = c.endpointWait;
        k.filterOldSamples = filterOldSamples_;
        k.persistenceRequestDepth = requestDepth_;
        k.checkpointFrequency = checkpointFrequency_;
        k.delegateReliability = rw_->delegateReliability;
        k.alwaysPassNotAliveSamples = k.alwaysPassNotAliveSamples != 0 ? 1 : 0;
        k.cdrSupportMask = c.cdrSupportMask;
        static_assert(sizeof(k.instanceReplacement) ==
                      sizeof(rw_->readerResourceLimits.instanceReplacement));
        std::memcpy(k.instanceReplacement, &rw_->readerResourceLimits.instanceReplacement,
                    sizeof(k.instanceReplacement));
        k.forceMd5KeyHash = forceMd5;
        k.computeSampleHash = computeSampleHash_;
        k.keepSampleSignatures = deserializeSignature_;
        // The property's fields are non-const pointers, hence the cast. Only the pointers are
        // stored here, so the caller has to keep both names alive at least until the queue has
        // been created.
        k.topicName = const_cast<char *>(topicName_);
        k.typeName = const_cast<char *>(typeName_);
        k.acceptWriterRemovedBatchSamples = c.acceptRemovedBatchSamples;
        k.logWriterRemovedBatchSamples = c.logRemovedBatchSamples;
        k.generateNotAliveNoWritersSample = c.notAliveNoWritersSample;
        k.autopurgeRemoteNotAliveWriterDelay = remoteWriterQueueRetention();
        k.propagateDisposeOfUnregisteredInstances = rw_->immutableWords7[0];
        k.propagateUnregisterOfDisposedInstances = rw_->immutableWords7[1];
        // This kind of queue takes its clock through the property block, whereas the unkeyed one
        // gets it as an argument in create(). Either receives null when the service has no facade.
        k.clock = me_->facade != nullptr ? me_->facade->clock : nullptr;
        return true;
    }

    // A retention of {-1, 0} is automatic and derived from the participant's lease, so a lease of
    // 100 s gives about 999.45 s. Without a participant the lease is taken as infinite, and the
    // retention with it. Any other setting is passed on as it is.
    MOXNtpTime remoteWriterQueueRetention() const {
        const MOXNtpTime &retention =
            pavo::pres::ReaderLimits{rw_->readerResourceLimits}.remoteWriterQueueRetention();
        if (retention.sec == -1 && retention.frac == 0) {
            return derivedRetention(participant_ != nullptr
                                        ? participant_->property.parameter.leaseDuration
                                        : kInfinite);
        }
        return retention;
    }

    // The counterpart of keyedProperty for a queue without instances. The overrides of ordered
    // access and access scope, the MD5 key hash, read by topic order and the not-alive query
    // setting are not read on this path, so setting them on an unkeyed reader changes nothing
    // here.
    bool unkeyedProperty() {
        PRESPsReaderQueueProperty &u = unkeyedProperty_;
        u = PRES_PS_READER_QUEUE_PROPERTY_DEFAULT;
        Common c;
        if (!common(&c, false)) {
            return false;
        }
        derived(&c);
        const pavo::pres::ReaderLimits limits{rw_->readerResourceLimits};
        u.base.maxPooledSerializedSize = c.poolBufferMaxSize;
        u.base.maxSerializedSampleSize = rw_->serializedSampleMaxSize;
        u.base.maxUncompressedSize = rw_->unprotectedChannelsMaxSampleLength;
        u.base.securityDecode = c.decode;
        u.base.readerEntityId = objectId_;
        u.base.topicQueryGuid = topicQueryGuid_;
        u.base.createSnapshotTopicQueryInfoList = topicQueryFlag_;
        u.base.remoteWriterAllocation = {limits.initialRemoteWriters(), limits.maxRemoteWriters(),
                                         -1};
        u.base.virtualWriterAllocation = {limits.initialRemoteVirtualWriters(),
                                          limits.maxRemoteVirtualWriters(), -1};
        u.readerGuid = e_->head.entity.guid;
        u.filterOnSerializedOnly = c.filterOnSerializedOnly;
        u.virtualReaderGuid = rw_->virtualGuid;
        const PRESAllocationSettings &samples = rw_->resourceLimits.sampleCount;
        u.initialSamples = samples.initial;
        u.maxSamples = samples.maximal;
        u.sampleAllocationIncrement = samples.increment;
        u.maxSamplesPerRemoteWriter = limits.maxSamplesPerRemoteWriter();
        u.initialInfos = limits.initialInfos();
        u.maxInfos = limits.maxInfos();
        u.initialOutstandingReads = limits.initialOutstandingReads();
        u.maxOutstandingReads = limits.maxOutstandingReads();
        u.maxSamplesPerRead = limits.maxSamplesPerRead();
        u.maxQueryConditionFilters = limits.maxQueryConditionFilters();
        u.reliability.kind = rw_->reliability.kind;
        // A topic query's queue gets kind 0 here and the same deadline and separation values as on
        // the keyed side. The two blocks are filled separately, so a change to the topic query
        // rules has to be made in both.
        u.reliability.acknowledgmentKind = topicQuery_ ? 0 : rw_->reliability.acknowledgmentKind;
        const PRESPresentationQosPolicy &presentation = rw_->groupPresentation.presentation;
        u.presentation = {presentation.accessScope, presentation.coherentAccess,
                          presentation.orderedAccess, rw_->groupPresentation.groupPresentationWord};
        u.deadlinePeriod = topicQuery_ ? kInfinite : rw_->deadlinePeriod;
        u.ownershipKind = rw_->ownershipKind;
        u.virtualOwnership = c.virtualOwnership;
        u.destinationOrder = rw_->destinationOrder;
        u.minimumSeparation = topicQuery_ ? MOXNtpTime MOX_NTP_TIME_ZERO : rw_->minimumSeparation;
        u.historyKind = rw_->history.kind;
        u.historyDepth = rw_->history.depth;
        static_assert(sizeof(u.readerDataLifecycle) == sizeof(rw_->readerDataLifecycle));
        std::memcpy(&u.readerDataLifecycle, rw_->readerDataLifecycle,
                    sizeof(u.readerDataLifecycle));
        u.durability = rw_->durability;
        u.immutableWord3 = rw_->immutableWord3;
        u.typeSupport = {rw_->typeSupport.pluginData, typeSupportOption()};
        u.restoreState = restore_;
        u.virtualWriterMode = c.availabilityMode;
        // The whole policy is copied first and its two waits are replaced after. The other way
        // round, the copy would bring back the automatic {-1, 0} values.
        u.availability = rw_->availability;
        u.availability.maxDataAvailabilityWaitingTime = c.dataWait;
        u.availability.maxEndpointAvailabilityWaitingTime = c.endpointWait;
        u.filterOldSamples = filterOldSamples_;
        u.checkpointFrequency = checkpointFrequency_;
        u.delegateReliability = rw_->delegateReliability;
        u.computeSampleHash = computeSampleHash_;
        u.deserializeSampleSignature = deserializeSignature_;
        u.topicName = const_cast<char *>(topicName_);
        u.typeName = const_cast<char *>(typeName_);
        u.cdrSupportMask = c.cdrSupportMask;
        u.acceptWriterRemovedBatchSamples = c.acceptRemovedBatchSamples;
        u.logWriterRemovedBatchSamples = c.logRemovedBatchSamples;
        u.generateNotAliveNoWritersSample = c.notAliveNoWritersSample;
        return true;
    }

    // Null for a topic query's queue, which has no group here, and as long as the group has not
    // been given a list. The queue is then created without a shared one.
    PRESReaderQueueVirtualWriterList *sharedList() const {
        return groupRW_ != nullptr ? static_cast<PRESReaderQueueVirtualWriterList *>(
                                         groupRW_->groupObject.virtualWriterList)
                                   : nullptr;
    }

    // The reader's content filter in the form the queues evaluate: its
    // filter object and compiled handle, both evaluations and the
    // signatures. Made once per reader, kept with its record.
    bool filterPolicy() {
        const PRESContentFilteredTopicPolicy *f = rw_->contentFilterPolicy;
        // There is nothing to make for a topic query, whose queue is created without the reader's
        // filter, for a reader without a filter, or when an earlier creation has left a policy. An
        // existing policy is reused as it stands.
        if (topicQuery_ || f == nullptr || rw_->queueFilterPolicy != nullptr) {
            return true;
        }
        // The allocation belongs to the reader's record from the start, so a creation that fails
        // later does not free it, and the next one for this reader finds it and uses it.
        if (!MOXOsapiHeap_allocateStructure(&rw_->queueFilterPolicy,
                                            struct PRESReaderContentFilterPolicy)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader filter policy");
            return false;
        }
        queueFilterPolicyOf(*f, rw_->queueFilterPolicy);
        return true;
    }

    void *create() {
        if (!filterPolicy()) {
            return nullptr;
        }
        const auto *hooks = static_cast<const PRESSampleInfoHooks *>(me_->sampleInfoListener);
        // The queues copy the listener's words; they are the service's view of them.
        const PRESReaderQueueListenerData data = queueListenerData(data_);
        void *queue = nullptr;
        // keyed_ decides both which constructor runs and which type stands behind the void
        // pointer, so later casts of the queue have to go by the same flag.
        if (keyed_) {
            queue = PRESCstReaderCollator_new(&keyedProperty_, rw_->sampleDataBufferPool,
                                              &listener_, &data, rw_->typePlugin,
                                              rw_->typePluginEndpointData, me_->database,
                                              topicQuery_ ? nullptr : rw_->queueFilterPolicy, hooks,
                                              connection_, sharedList(), rw_, worker_);
        } else {
            queue = PRESPsReaderQueue_new(&unkeyedProperty_, rw_->sampleDataBufferPool, &listener_,
                                          &data, rw_->typePlugin, rw_->typePluginEndpointData,
                                          me_->facade != nullptr ? me_->facade->clock : nullptr,
                                          topicQuery_ ? nullptr : rw_->queueFilterPolicy, hooks,
                                          connection_, sharedList(), rw_, worker_);
        }
        if (queue == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                              keyed_ ? "ReaderCollator" : "ReaderQueue");
        }
        return queue;
    }

    // The first reader of a group-scope subscriber gives the subscriber its
    // virtual writer list, which the subscriber owns from then on (it goes
    // with the subscriber); the later readers are created with it.
    void shareVirtualWriterList(void *queue) {
        // Stops for a queue without a group, for a group that already has a list, and for scopes 0
        // and 1. With three readers at scope 2, the first creation hands its list over; the other
        // two are created with that list and return here.
        if (groupRW_ == nullptr || groupRW_->groupObject.virtualWriterList != nullptr ||
            accessScope() <= 1) {
            return;
        }
        PRESReaderQueueVirtualWriterList *list = nullptr;
        if (keyed_) {
            auto *c = static_cast<PRESCstReaderCollator *>(queue);
            list = PRESCstReaderCollator_getVirtualWriterList(c);
            // With the flag cleared the queue no longer counts as the owner. Left set, the queue
            // and the subscriber would both claim the same list.
            c->ownsVirtualWriterList = 0;
        } else {
            auto *q = static_cast<PRESPsReaderQueue *>(queue);
            list = PRESPsReaderQueue_getVirtualWriterList(q);
            q->ownsVirtualWriterList = 0;
        }
        if (list == nullptr) {
            return;
        }
        groupRW_->groupObject.virtualWriterList = list;
        // The list gets the group's sample iterators at the moment the group takes it over;
        // readers created later find them already in place.
        list->groupSampleIterators = groupRW_->groupObject.groupSampleIterators;
    }

    // The order of declaration matters, because members are initialized in it: keyed_ and user_
    // are worked out from objectId_, and the topic query's GUID and flag and the group from
    // topicQuery_. Moving one above its source would make it read an uninitialized value.
    PRESPsService *me_;
    PRESPsServiceReaderRW *rw_;
    PRESLocalEndpoint *e_;
    PRESParticipant *participant_;
    ReaderSettings settings_;
    uint32_t objectId_;
    bool keyed_;
    // True when the low byte of the object id is 0x04 or 0x07, the RTPS entity kinds of
    // user-defined readers without and with a key. Only these can have durable state.
    bool user_;
    bool topicQuery_;
    MIGRtpsGuid topicQueryGuid_;
    int32_t topicQueryFlag_;
    PRESPsServiceReaderGroupRW *groupRW_;
    const char *topicName_;
    const char *typeName_;
    REDAWorker *worker_;
    int32_t filterOnSerialized_ = 0;
    int32_t deserializeSignature_ = 0;
    int32_t computeSampleHash_ = 0;
    int32_t restore_ = 0;
    int32_t requestDepth_ = 0;
    int32_t checkpointFrequency_ = 1;
    int32_t filterOldSamples_ = 0;
    int32_t filterRedundant_ = 0;
    // Stays null unless connect obtained a connection. The queue is created either way, and
    // restore_ is 0 whenever this is null.
    PRESOdbcDatabaseConnection *connection_ = nullptr;
    ReaderQueueListenerData data_{};
    PRESReaderQueueListener listener_{};
    // Of the two property blocks only the one that keyed_ selects is filled and passed on; the
    // other keeps its initial values.
    PRESCstReaderCollatorProperty keyedProperty_{};
    PRESPsReaderQueueProperty unkeyedProperty_{};
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// The result is untyped: a keyed reader gets a PRESCstReaderCollator and an unkeyed one a
// PRESPsReaderQueue, and the caller has to know which from the reader's kind. Null means failure,
// in which case outRequestDepth has not been written.
void *PRESPsService_createReaderQueue(struct PRESPsService *service, int32_t *outRequestDepth,
                                      const struct MIGRtpsGuid *topicQueryGuid,
                                      int32_t topicQueryFlag,
                                      struct PRESPsServiceReaderGroupRW *groupRW,
                                      struct PRESPsServiceReaderRW *readerRW, const char *topicName,
                                      const char *typeName, struct REDAWorker *worker) {
    // The endpoint is tested here as well because the constructor reads the object id through it
    // without a test of its own.
    if (service == nullptr || readerRW == nullptr || readerRW->endpoint == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    ReaderQueueCreation creation(service, topicQueryGuid, topicQueryFlag, groupRW, readerRW,
                                 topicName, typeName, worker);
    return creation.run(outRequestDepth);
}

} // extern "C"

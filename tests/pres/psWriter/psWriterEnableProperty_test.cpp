// The properties a local writer's enable reads: each key from its list with
// its default, range and failure text; turbo mode and its flush delay.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_psWriterEnable.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The object id read() uses by default. The key hash table further down uses the same value for
// its user writer row and 0x00000103 for its unkeyed one.
constexpr uint32_t kEnablePropertyUserWriter = 0x00000102u;
constexpr uint32_t kBuiltinWriter = 0x000100C2u;

// A property list over strings the test owns.
class List {
  public:
    // There is no default constructor, so List{} also comes here, with an empty list. The loop
    // then never runs and seq_ stays at zero entries with a null pointer, which is how a test says
    // that the writer has no properties.
    List(std::initializer_list<std::pair<std::string, std::string>> entries) {
        for (const auto &[name, value] : entries) {
            add(name, value);
        }
    }
    void add(const std::string &name, const std::string &value) {
        // Each string sits in its own heap object. When the vectors grow, only the pointers move,
        // so the address of the characters stays put even for a short string stored inside the
        // string object itself.
        names_.push_back(std::make_unique<std::string>(name));
        values_.push_back(std::make_unique<std::string>(value));
        // The whole table is rebuilt on each add, so entries_ always matches names_ and values_
        // index by index. A name added twice gives two entries; nothing here merges them.
        entries_.clear();
        for (size_t i = 0; i < names_.size(); ++i) {
            entries_.push_back(PRESProperty{names_[i]->data(), values_[i]->data(), 0});
        }
        // This has to come after the loop, because push_back may have moved the buffer of
        // entries_. Both counts are set to the number of entries, so a second add gives 2, 2 and
        // the new address.
        seq_ = PRESSequenceProperty{static_cast<uint32_t>(entries_.size()),
                                    static_cast<uint32_t>(entries_.size()), entries_.data()};
    }
    // The pointer is borrowed. It is good only while this List lives, and a later add changes the
    // sequence it points to.
    const PRESSequenceProperty *get() const { return &seq_; }

  private:
    std::vector<std::unique_ptr<std::string>> names_;
    std::vector<std::unique_ptr<std::string>> values_;
    std::vector<PRESProperty> entries_;
    PRESSequenceProperty seq_{0, 0, nullptr};
};

// One record and one set of results serve a whole test, and a test may call read() many times.
// Values therefore carry over from one read to the next unless the read writes them or the test
// resets them, and several tests use this to prove that a value was really written.
class PsWriterEnableProperty : public ::testing::Test {
  protected:
    void SetUp() override {
        rw_ = std::make_unique<PRESPsServiceWriterRW>();
        // The starting point is a volatile writer (0) that is not best effort (reliability 2, not
        // 1). With these, the local durability and purge keys are skipped and the inflight count
        // is read; tests that need the opposite change the kind themselves.
        rw_->durability.kind = 0;
        rw_->reliability.kind = 2;
        // The auto throttle test expects this same 32 in writePath.effectiveMaxSamples once
        // throttling is on.
        rw_->protocol.minSendWindow = 32;
        PRESWriterHistoryDriverProperty_initialize(&driver_);
    }
    void TearDown() override { PRESWriterHistoryDriverProperty_finalize(&driver_); }

    // Puts the writer's list into the record and runs the enable read, returning its result: 1 for
    // success, 0 for a rejected value. Many callers pass a temporary List, which dies at the end
    // of the statement, so checks made afterwards look at rw_, batch_, driver_ and out_ and not at
    // rw_->property.
    int read(const List &writer, const List *participant = nullptr,
             uint32_t objectId = kEnablePropertyUserWriter, int32_t keyKind = 0) {
        rw_->property.properties = *writer.get();
        // Without a participant argument the function gets a null pointer, not an empty list, so
        // both the single-list and the two-list calls are exercised.
        return PRESPsService_readWriterEnableProperties(
            rw_.get(), objectId, keyKind, participant != nullptr ? participant->get() : nullptr,
            &batch_, &driver_, &out_);
    }

    std::unique_ptr<PRESPsServiceWriterRW> rw_;
    PRESWriterHistoryDriverProperty driver_{};
    // A result, kept apart from rw_->batch, which holds the writer's own batch QoS. The turbo mode
    // test sets maxSamples to 7 there and finds either 7 or -1 here.
    PRESBatchQosPolicy batch_{};
    PRESPsWriterEnableProperties out_{};
};

TEST_F(PsWriterEnableProperty, TypeConsistencyOverridesAreAbsentFalseOrTrue) {
    const struct {
        const char *value;
        // The override has three states: 0 for an absent key, 1 for false and 2 for true. An
        // explicit false can thus be told apart from no setting at all.
        int expected;
    } rows[] = {{nullptr, 0}, {"false", 1}, {"TRUE", 2}, {"yes", 2}, {"0", 1}};
    for (const auto &row : rows) {
        List writer{};
        // The null row adds no entry, so it tests a missing key and not a key with an empty value.
        if (row.value != nullptr) {
            writer.add("dds.type_consistency.ignore_member_names", row.value);
        }
        ASSERT_EQ(read(writer), 1);
        EXPECT_EQ(rw_->ignoreMemberNamesOverride, row.expected) << (row.value ? row.value : "-");
        // Only the member names key is in the list, so the other override must keep its absent
        // state in each row.
        EXPECT_EQ(rw_->ignoreSequenceBoundsOverride, 0);
    }
    // W→P: the participant's value when the writer has none, the writer's
    // otherwise.
    const List participant{{"dds.type_consistency.ignore_sequence_bounds", "true"}};
    ASSERT_EQ(read(List{}, &participant), 1);
    EXPECT_EQ(rw_->ignoreSequenceBoundsOverride, 2);
    ASSERT_EQ(read(List{{"dds.type_consistency.ignore_sequence_bounds", "no"}}, &participant), 1);
    EXPECT_EQ(rw_->ignoreSequenceBoundsOverride, 1);
}

TEST_F(PsWriterEnableProperty, MalformedValuesFailWithTheKeysText) {
    const struct {
        const char *key;
        // Some of these are near misses. Other tests have true, TRUE, yes, 1, false, no and 0
        // accepted as booleans, while 2 and on are refused here.
        const char *value;
        const char *text;
    } rows[] = {
        {"dds.type_consistency.ignore_member_names", "maybe",
         "Property 'dds.type_consistency.ignore_member_names' does not have a boolean value"},
        {"dds.data_writer.compression.force_compression", "2",
         "Property 'dds.data_writer.compression.force_compression' does not have a boolean value"},
        {"dds.data_writer.auto_throttle.enable", "on",
         "Property 'dds.data_writer.auto_throttle.enable' does not have a boolean value"},
        {"dds.data_writer.history.endianness", "big",
         "dds.data_writer.history.endianness property"},
        {"dds.data_writer.enable_turbo_mode", "x", "Turbo mode properties"},
        {"dds.data_writer.suppress_appack", "x",
         "Property 'dds.data_writer.suppress_appack' does not have a boolean value"},
    };
    for (const auto &row : rows) {
        // The capture is made inside the loop so that each row looks for its text in the output of
        // its own read.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(read(List{{row.key, row.value}}), 0) << row.key;
        EXPECT_TRUE(log.contains(row.text)) << log.all("\n");
    }
}

TEST_F(PsWriterEnableProperty, TurboModeTurnsOnBatchingForAUserWriterOnly) {
    // A marker in the QoS batch settings: turbo mode replaces it with -1, and wherever turbo mode
    // stays off the 7 comes through to batch_ unchanged.
    rw_->batch.maxSamples = 7;
    ASSERT_EQ(read(List{{"dds.data_writer.enable_turbo_mode", "true"}}), 1);
    EXPECT_EQ(batch_.enable, 1);
    EXPECT_EQ(batch_.maxDataBytes, 32725);
    EXPECT_EQ(batch_.maxMetaDataBytes, 32725);
    EXPECT_EQ(batch_.maxFlushDelay.sec, 0);
    // The fraction counts units of 1/2^32 second. 2^32 / 1000 is 4294967.296, cut to 4294967, so
    // the default flush delay is 1000 microseconds.
    EXPECT_EQ(batch_.maxFlushDelay.frac, 4294967u);
    EXPECT_EQ(batch_.maxSamples, -1);
    EXPECT_EQ(batch_.threadSafeWrite, 1);
    EXPECT_EQ(driver_.turboMode.enable, 1);
    EXPECT_EQ(driver_.turboMode.samplesPerReevaluation, 100);
    EXPECT_EQ(driver_.turboMode.frequencyMin, 10);
    EXPECT_EQ(driver_.turboMode.frequencyMax, 10000);

    // The same key on a built-in writer is no error: the read returns 1, but batching and turbo
    // mode stay off. As batch_ still held the turbo values from the read above, the 7 shows that
    // it was filled again from the QoS.
    ASSERT_EQ(read(List{{"dds.data_writer.enable_turbo_mode", "true"}}, nullptr, kBuiltinWriter),
              1);
    EXPECT_EQ(batch_.enable, 0);
    EXPECT_EQ(batch_.maxSamples, 7);
    EXPECT_EQ(driver_.turboMode.enable, 0);

    rw_->batch.enable = 1; // already batching: turbo mode stays off
    ASSERT_EQ(read(List{{"dds.data_writer.enable_turbo_mode", "true"}}), 1);
    EXPECT_EQ(driver_.turboMode.enable, 0);
    EXPECT_EQ(batch_.maxSamples, 7);

    // Batching is switched off again because the record is shared by all reads of this test, and
    // turbo mode would otherwise stay off here too.
    rw_->batch.enable = 0;
    ASSERT_EQ(read(List{{"dds.data_writer.enable_turbo_mode", "true"},
                        {"dds.data_writer.turbo_mode.max_flush_delay_microsec", "-1"},
                        {"dds.data_writer.turbo_mode.frequency_max", "500"}}),
              1);
    // A delay of -1 microsecond stands for an infinite delay and must not be converted like an
    // ordinary number. The frequency of 500 in the same list shows that a given value replaces the
    // default 10000.
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    EXPECT_EQ(batch_.maxFlushDelay.sec, infinite.sec);
    EXPECT_EQ(batch_.maxFlushDelay.frac, infinite.frac);
    EXPECT_EQ(driver_.turboMode.frequencyMax, 500);

    LogCapture log(PRESLog_setBitmaps);
    // A number that can't be parsed fails the whole read and logs two messages, first the one
    // naming the exact key, then the general one for turbo mode. The order is part of the check.
    EXPECT_EQ(read(List{{"dds.data_writer.enable_turbo_mode", "true"},
                        {"dds.data_writer.turbo_mode.max_data_bytes", "lots"}}),
              0);
    EXPECT_TRUE(log.inOrder({"dds.data_writer.turbo_mode.max_data_bytes", "Turbo mode properties"}))
        << log.all("\n");
}

// Expected values from tests/data/psWriterEnable/turbo_flush_delay.py.
TEST(PsWriterTurboFlushDelay, CarriesWholeSecondsAndKeepsTheFraction) {
    const struct {
        int64_t microsec;
        int64_t sec;
        // The remainder below one second times 2^32 / 1000000, cut and not rounded: 1 microsecond
        // is 4294.967, stored as 4294. For 2147483647 the whole seconds are 2147 and the remaining
        // 483647 microseconds give 2077248047. Half a second is 2147483648, which no longer fits a
        // signed 32-bit value.
        uint32_t frac;
    } rows[] = {
        {0, 0, 0u},
        {1, 0, 4294u},
        {1000, 0, 4294967u},
        {999999, 0, 4294963001u},
        {1000000, 1, 0u},
        {1500000, 1, 2147483648u},
        {2147483647, 2147, 2077248047u},
    };
    for (const auto &row : rows) {
        MOXNtpTime delay{};
        PRESPsService_turboModeFlushDelay(row.microsec, &delay);
        EXPECT_EQ(delay.sec, row.sec) << row.microsec;
        EXPECT_EQ(delay.frac, row.frac) << row.microsec;
    }
}

TEST_F(PsWriterEnableProperty, AutoThrottleRangesPutOutOfRangeValuesBackToTheDefault) {
    // 101 would be out of range, but with throttling not enabled the read succeeds and the block
    // holds its default.
    ASSERT_EQ(read(List{{"dds.data_writer.auto_throttle.spin_low_threshold", "101"}}), 1);
    EXPECT_EQ(rw_->writePath.autoThrottle.enable, 0);
    EXPECT_EQ(rw_->writePath.autoThrottle.spinLowThreshold, 20); // not read while off

    // With throttling on, a number outside its range doesn't fail the read; the field gets its
    // default instead, as with 101 giving 20 and -3 giving 5. Zero is treated key by key:
    // max_spin_time goes back to 1000, while spin_decrement reads 0.
    ASSERT_EQ(read(List{{"dds.data_writer.auto_throttle.enable", "true"},
                        {"dds.data_writer.auto_throttle.spin_low_threshold", "101"},
                        {"dds.data_writer.auto_throttle.spin_high_threshold", "10"},
                        {"dds.data_writer.auto_throttle.max_spin_time", "0"},
                        {"dds.data_writer.auto_throttle.spin_increment", "-3"},
                        {"dds.data_writer.auto_throttle.spin_decrement", "0"},
                        {"dds.data_writer.auto_throttle.spin_factor_decrement", "101"},
                        {"dds.data_writer.auto_throttle.slow_throughput_detection_enable", "no"}}),
              1);
    // A reference into the record, not a copy, so it shows whatever the latest read left there.
    const PRESPsWriterAutoThrottle &block = rw_->writePath.autoThrottle;
    EXPECT_EQ(block.enable, 1);
    EXPECT_EQ(block.spinLowThreshold, 20);
    EXPECT_EQ(block.spinHighThreshold, 40);
    EXPECT_EQ(block.maxSpinTime, 1000);
    EXPECT_EQ(block.spinIncrement, 5);
    EXPECT_EQ(block.spinDecrement, 0);
    EXPECT_EQ(block.spinFactorDecrement, 70);
    EXPECT_EQ(block.slowThroughputDetectionEnable, 0);
    EXPECT_EQ(rw_->writePath.effectiveMaxSamples, 32);

    // Values in range are kept as given. This is the counterpart of the fallbacks above, where the
    // thresholds ended at 20 and 40.
    ASSERT_EQ(read(List{{"dds.data_writer.auto_throttle.enable", "1"},
                        {"dds.data_writer.auto_throttle.spin_low_threshold", "50"},
                        {"dds.data_writer.auto_throttle.spin_high_threshold", "60"}}),
              1);
    EXPECT_EQ(rw_->writePath.autoThrottle.spinLowThreshold, 50);
    EXPECT_EQ(rw_->writePath.autoThrottle.spinHighThreshold, 60);

    // Text that is no number is handled more strictly than a number out of range: the read returns
    // 0 and logs the key.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(read(List{{"dds.data_writer.auto_throttle.enable", "1"},
                        {"dds.data_writer.auto_throttle.max_spin_time", "x"}}),
              0);
    EXPECT_TRUE(log.contains("dds.data_writer.auto_throttle.max_spin_time property"));
}

TEST_F(PsWriterEnableProperty, MaxInflightCountIsStoredIn256SampleBlocks) {
    const struct {
        const char *value;
        // The count is rounded up to whole blocks: 257 needs 2, while 256 and 1 need 1. The
        // oversized value ends at 8388608, which is 2147483647 / 256 rounded up, the result for
        // the largest signed 32-bit count. Text gives 0 blocks and still lets the read succeed.
        int32_t blocks;
    } rows[] = {{"257", 2}, {"256", 1}, {"1", 1}, {"text", 0}, {"99999999999", 8388608}};
    for (const auto &row : rows) {
        ASSERT_EQ(read(List{{"dds.data_writer.protocol.max_inflight_sample_count", row.value}}), 1);
        EXPECT_EQ(out_.maxInflightBlocks, row.blocks) << row.value;
    }
    ASSERT_EQ(read(List{}), 1);
    // An absent key gives -1, which keeps it distinct from the 0 stored for text.
    EXPECT_EQ(out_.maxInflightBlocks, -1);
    rw_->reliability.kind = 1; // best effort: not read
    ASSERT_EQ(read(List{{"dds.data_writer.protocol.max_inflight_sample_count", "257"}}), 1);
    EXPECT_EQ(out_.maxInflightBlocks, -1);
}

TEST_F(PsWriterEnableProperty, InitialHeartbeatEpochKeepsZeroForAnythingButAnUnsignedNumber) {
    const struct {
        const char *value;
        // The value must be a complete unsigned 32-bit number. 4294967295 is the largest one, -1
        // must not wrap round to it, and 7x must not be taken as 7. Bad input here gives 0 and a
        // successful read, unlike the boolean keys.
        uint32_t epoch;
    } rows[] = {{"7", 7u}, {"4294967295", 4294967295u}, {"-1", 0u}, {"7x", 0u}, {"", 0u}};
    // The order of the rows matters: out_ still holds 4294967295 when -1 is read, so the 0 must
    // have been written by that read.
    for (const auto &row : rows) {
        ASSERT_EQ(read(List{{"dds.data_writer.initial_hb_epoch", row.value}}), 1);
        EXPECT_EQ(out_.initialHeartbeatEpoch, row.epoch) << row.value;
    }
}

TEST_F(PsWriterEnableProperty, LocalDurabilityIsReadForDurableWritersOnly) {
    rw_->durability.kind = 1;
    // The lower-case name is accepted and maps to kind 0; the upper-case transient local name
    // below maps to 1.
    ASSERT_EQ(
        read(List{{"dds.data_writer.history.local_durability", "dds_volatile_durability_qos"}}), 1);
    EXPECT_EQ(out_.historyDurabilityKind, 0);
    const List participant{
        {"dds.data_writer.history.local_durability", "DDS_TRANSIENT_LOCAL_DURABILITY_QOS"}};
    ASSERT_EQ(read(List{}, &participant), 1);
    EXPECT_EQ(out_.historyDurabilityKind, 1);
    // Asking for samples to be purged after acknowledgment gives the volatile kind, 0, although
    // the list doesn't name a local durability and the writer's own kind is 1.
    ASSERT_EQ(read(List{{"dds.data_writer.history.purge_samples_after_acknowledgment", "true"}}),
              1);
    EXPECT_EQ(out_.historyDurabilityKind, 0);
    {
        LogCapture log(PRESLog_setBitmaps);
        // Only the full QoS name counts. The short form fails the read of a durable writer, yet
        // the same value passes further down, where the writer is volatile and the key isn't
        // looked at.
        EXPECT_EQ(read(List{{"dds.data_writer.history.local_durability", "VOLATILE"}}), 0);
        EXPECT_TRUE(
            log.contains("dds.data_writer.history.local_durability property. Unexpected value"));
    }
    rw_->durability.kind = 0; // volatile: neither key is read
    ASSERT_EQ(read(List{{"dds.data_writer.history.local_durability", "VOLATILE"},
                        {"dds.data_writer.history.purge_samples_after_acknowledgment", "bad"}}),
              1);
    // -1 means that no kind was chosen for the history, as opposed to 0, which is a chosen
    // volatile kind.
    EXPECT_EQ(out_.historyDurabilityKind, -1);
}

TEST_F(PsWriterEnableProperty, FilterOptimizationsAreRequestedUnlessTheWriterTurnsThemOff) {
    // Both flags start at 0, so the 1 expected below can only come from the read itself.
    rw_->writePath.keyOnlyFilterOptimization = 0;
    rw_->writePath.filterOptimization = 0;
    const List participant{{"dds.data_writer.enable_filter_optimization", "false"}};
    ASSERT_EQ(read(List{}, &participant), 1); // W only, and an empty list reads nothing
    EXPECT_EQ(rw_->writePath.keyOnlyFilterOptimization, 1);
    EXPECT_EQ(rw_->writePath.filterOptimization, 1);
    // Each key controls its own flag: turning off the key-only optimization leaves the other one
    // requested.
    ASSERT_EQ(read(List{{"dds.data_writer.enable_key_only_filter_optimization", "false"}}), 1);
    EXPECT_EQ(rw_->writePath.keyOnlyFilterOptimization, 0);
    EXPECT_EQ(rw_->writePath.filterOptimization, 1);
}

// The flag matching reads is the writer record's: the writer's own list
// first, then the participant's, and never for a built-in writer.
TEST_F(PsWriterEnableProperty, DelegateReliabilityIsReadForUserWritersOnly) {
    const List participant{{"dds.data_writer.reliability.delegate_reliability", "true"}};
    ASSERT_EQ(read(List{}, &participant), 1);
    EXPECT_EQ(out_.delegateReliability, 1);
    EXPECT_EQ(rw_->enable.delegateReliability, 1);
    // The participant still says true, so the 0 shows that a false in the writer's list is a real
    // setting and not a reason to fall back.
    ASSERT_EQ(
        read(List{{"dds.data_writer.reliability.delegate_reliability", "false"}}, &participant), 1);
    EXPECT_EQ(rw_->enable.delegateReliability, 0);
    // This puts the flag back to 1, so that the built-in writer's read has to clear it and can't
    // pass on a 0 left from before.
    ASSERT_EQ(read(List{{"dds.data_writer.reliability.delegate_reliability", "true"}}), 1);
    EXPECT_EQ(rw_->enable.delegateReliability, 1);
    ASSERT_EQ(read(List{}, &participant, kBuiltinWriter), 1);
    EXPECT_EQ(out_.delegateReliability, 0);
    EXPECT_EQ(rw_->enable.delegateReliability, 0);
}

TEST_F(PsWriterEnableProperty, DriverSettingsAndTheKeyMaterialWhichIsNeverLogged) {
    // The capture is opened before the first read and lives to the end of the test, so the final
    // check for the secret covers both reads.
    LogCapture log(PRESLog_setBitmaps);
    const List participant{{"dds.data_writer.history.endianness", "1"}};
    ASSERT_EQ(read(List{{"dds.data_writer.compression.force_compression", "yes"},
                        {"dds.data_writer.history.key_material_key", "s3cr3t-material"},
                        {"dds.data_writer.history.use_530_encoding_alignment", "true"},
                        {"dds.data_writer.protocol.keep_reader_appack_state", "false"}},
                   &participant),
              1);
    EXPECT_EQ(driver_.forceCompression, 1);
    EXPECT_EQ(driver_.historyEndianness, 1);
    EXPECT_EQ(out_.keepReaderAppAckState, 0);
    ASSERT_NE(driver_.keyMaterialKey, nullptr);
    EXPECT_STREQ(driver_.keyMaterialKey, "s3cr3t-material");
    // This key is accepted, and its name appears in the log although the read succeeds.
    EXPECT_TRUE(log.contains("dds.data_writer.history.use_530_encoding_alignment"));
    // A second enable input replaces the text without leaking the first.
    ASSERT_EQ(read(List{{"dds.data_writer.history.key_material_key", "other"}}), 1);
    EXPECT_STREQ(driver_.keyMaterialKey, "other");
    // Only the start of the secret is searched for, so a message that printed part of it would be
    // caught as well.
    EXPECT_FALSE(log.contains("s3cr3t"));
}

TEST_F(PsWriterEnableProperty, KeyHashSettingsByKindOfWriter) {
    // Each entry is meant for one kind of writer: the discovery key for key kind 1, the
    // inter-participant key for object id 0x000200C2 with kind 0, and the plain data_writer key
    // for a keyed user writer. Having all three in one list shows that a writer takes only its
    // own.
    const List participant{
        {"dds.participant.discovery_data_writer.protocol.disable_inline_keyhash", "false"},
        {"dds.participant.inter_participant_data_writer.protocol.disable_inline_keyhash_in_dispose",
         "true"},
        {"dds.data_writer.protocol.disable_inline_keyhash_in_dispose", "true"}};
    const struct {
        uint32_t objectId;
        int32_t keyKind;
        int inlineKeyHash, inDispose, serializeInDispose;
    } rows[] = {
        {0x000100C2u, 1, 0, 0, 1}, // discovery type: participant keys
        {0x000200C2u, 1, 0, 0, 1}, // the key kind wins over the object id
        {0x000200C2u, 0, 0, 1, 1}, // inter-participant writer
        {0x00000102u, 0, 7, 1, 9}, // user writer: QoS words kept, dispose key W→P
        {0x00000103u, 0, 7, 5, 9}, // unkeyed: nothing read
    };
    for (const auto &row : rows) {
        // 7, 5 and 9 are markers that no boolean read can produce. In the user writer row only the
        // middle one becomes 1, and in the unkeyed row all three survive, which proves those words
        // were not written.
        driver_.disableInlineKeyHash = 7;
        driver_.disableInlineKeyHashInDispose = 5;
        driver_.disableSerializeKeyInDispose = 9;
        ASSERT_EQ(read(List{}, &participant, row.objectId, row.keyKind), 1);
        EXPECT_EQ(driver_.disableInlineKeyHash, row.inlineKeyHash) << std::hex << row.objectId;
        EXPECT_EQ(driver_.disableInlineKeyHashInDispose, row.inDispose) << row.objectId;
        EXPECT_EQ(driver_.disableSerializeKeyInDispose, row.serializeInDispose) << row.objectId;
    }
}

} // namespace

namespace {

// The keys whose destinations joined the writer record, the driver
// property and the communication properties: absent gives the default, a
// valid value lands in its field (from the participant's list too where the
// key falls back to it), a malformed one fails the read naming the key.
TEST_F(PsWriterEnableProperty, LaterKeysAbsentValidAndMalformed) {
    using Field = std::function<int32_t()>;
    struct Row {
        const char *key;
        bool participantFallback;
        const char *valid;
        // The valid value is chosen to differ from the default. Keys that are on by default, such
        // as fragment_below_transport_mtu, are tested with false, so 1 must become 0.
        int32_t absentValue, validValue;
        const char *malformed;
        const char *text; // nullptr: the boolean text of the key
        // A function and not a stored value, because the fields sit in two different structs and
        // must be looked up again after each read.
        Field field;
    };
    const Row rows[] = {
        {"dds.type_plugin.force_md5_keyhash", false, "true", 0, 1, "maybe", nullptr,
         [this] { return driver_.forceMd5KeyHash; }},
        {"dds.data_writer.history.source_timestamp_based_autopurge_instances_delay", true, "1", 0,
         1, "maybe", nullptr, [this] { return out_.sourceTimestampBasedAutopurge; }},
        {"dds.data_writer.compute_sample_signature", false, "yes", 0, 1, "maybe", nullptr,
         [this] { return driver_.computeSampleSignature; }},
        {"dds.data_writer.history.enable_virtual_writer_info_tracking", false, "TRUE", 0, 1,
         "maybe", nullptr, [this] { return driver_.virtualWriterInfoListEnabled; }},
        {"dds.data_writer.protocol.use_43_large_data_format", true, "true", 0, 1, "maybe", nullptr,
         [this] { return out_.use43LargeDataFormat; }},
        {"dds.data_writer.protocol.fragment_below_transport_mtu", true, "false", 1, 0, "maybe",
         nullptr, [this] { return out_.fragmentBelowTransportMtu; }},
        {"dds.data_writer.test.disable_repair_optimization_with_writer_depth", false, "true", 0, 1,
         "maybe", nullptr, [this] { return out_.disableRepairOptimizationWithWriterDepth; }},
        {"dds.data_writer.cryptography.taint_data", false, "true", 0, 1, "maybe", nullptr,
         [this] { return out_.taintData; }},
        {"dds.data_writer.protocol.send_multicast_periodic_heartbeats", true, "true", 0, 1, "maybe",
         nullptr, [this] { return out_.sendMulticastPeriodicHeartbeats; }},
        {"dds.data_writer.protocol.force_filtered_liveliness", false, "false", 1, 0, "maybe",
         nullptr, [this] { return out_.forceFilteredLiveliness; }},
        {"dds.data_writer.protocol.dynamic_send_window_ratio_threshold", false, "7", 2, 7, "abc",
         "dds.data_writer.protocol.dynamic_send_window_ratio_threshold property",
         [this] { return out_.dynamicSendWindowRatioThreshold; }},
        {"dds.data_writer.protocol.multicast_repair_threshold", false, "3", 0, 3, "abc",
         "dds.data_writer.protocol.multicast_repair_threshold property",
         [this] { return out_.multicastRepairThreshold; }},
    };
    for (const Row &row : rows) {
        // Adds the key to each failure message in this pass; most of the checks below don't print
        // it themselves.
        SCOPED_TRACE(row.key);
        // out_ starts afresh before each successful read, so a value found there can't be left
        // over from the read before.
        out_ = PRESPsWriterEnableProperties{};
        ASSERT_EQ(read(List{}), 1);
        EXPECT_EQ(row.field(), row.absentValue);
        out_ = PRESPsWriterEnableProperties{};
        ASSERT_EQ(read(List{{row.key, row.valid}}), 1);
        EXPECT_EQ(row.field(), row.validValue);
        // From the participant's list only where the key falls back to it.
        out_ = PRESPsWriterEnableProperties{};
        // driver_ isn't replaced like out_, since it is set up and torn down by its own initialize
        // and finalize calls. These two flags are cleared by hand because the valid read above may
        // have set them to 1.
        driver_.computeSampleSignature = 0;
        driver_.forceMd5KeyHash = 0;
        const List participant{{row.key, row.valid}};
        ASSERT_EQ(read(List{}, &participant), 1);
        // For a key without fallback the participant's valid entry must have no effect, so the
        // default is expected even though the key is present in that list.
        EXPECT_EQ(row.field(), row.participantFallback ? row.validValue : row.absentValue);
        driver_.computeSampleSignature = 0;
        // Opened only now, so that the text is looked for in the log of the malformed read and not
        // in that of the three good ones.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(read(List{{row.key, row.malformed}}), 0);
        const std::string text = row.text != nullptr ? std::string(row.text)
                                                     : "Property '" + std::string(row.key) +
                                                           "' does not have a boolean value";
        EXPECT_TRUE(log.contains(text)) << log.all("\n");
        // Leaves both flags at 0 for the next row, which shares driver_ and begins by expecting
        // the absent values.
        driver_.computeSampleSignature = 0;
        driver_.forceMd5KeyHash = 0;
    }
}

} // namespace

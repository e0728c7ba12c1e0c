// The participant's configuration keys, its property storage and its string
// table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commend/commend_passiveFacade.h"
#include "mig/mig_generator.h"
#include "participantFixture.h"
#include "pres/pres_participantUtility.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"
#include "transport/transport_plugin.h"

namespace {

using pavo::test::LogCapture;

// A property list with its own storage.
class Properties {
  public:
    // The two sizes passed here are the ones storage_ is declared with, 32 slots and 4096 bytes,
    // so they have to change together. The call runs in the body, after policy_ has been zeroed by
    // its initializer; done any earlier it would be wiped.
    Properties() { PRESSequenceProperty_initializeFromBuffer(&policy_, 32, 4096, storage_); }
    // Returns the object so that keys can be chained. A key that does not fit is reported by name
    // through EXPECT_TRUE, and the test goes on with the shorter list.
    Properties &add(const char *name, const char *value) {
        EXPECT_TRUE(PRESPropertyQosPolicy_addStringProperty(&policy_, name, value)) << name;
        return *this;
    }
    // Callers copy this struct into a participant property. Such an assignment copies the struct
    // and not storage_, so the Properties object has to outlive the use of the copy.
    const PRESPropertyQosPolicy &policy() const { return policy_; }

  private:
    // Room for 32 property records followed by 4096 further bytes, aligned to 8 because property
    // records are placed in raw bytes.
    alignas(8) unsigned char storage_[32 * sizeof(PRESProperty) + 4096] = {};
    PRESPropertyQosPolicy policy_{};
};

// The outcome of the creation is itself under test here, so there is no participant in SetUp. The
// tests create their own, mostly through createWith and once per table row.
class ParticipantKeys : public prestest::ParticipantFixture {
  protected:
    // Creates with the properties; the participant is deleted again at once.
    bool createWith(const Properties &properties, bool security, LogCapture &log,
                    const std::function<void(PRESParticipant *)> &check = nullptr) {
        // property_ belongs to the fixture and lives through the whole test. This function
        // replaces the policy and the plugin flag on every call, while other members, such as the
        // checksum flag in FacadeKeys, keep what the test put there.
        property_.parameter.propertyQosPolicy = properties.policy();
        // The flag and the plugin record handed to create() go together: both are given with
        // security, and neither without it.
        property_.securityPluginsLoaded = security ? 1 : 0;
        // The record is a local, so its address stays valid until this function returns, which is
        // after destroy().
        const PRESParticipantSecurityPlugins record = plugins_.record();
        // Cleared right before the creation, so later counts cover the creation, the check and the
        // deletion but nothing logged while the test prepared its input.
        log.clear();
        PRESParticipant *participant = create(security ? &record : nullptr);
        // A refused creation still needs cleanup() before the next attempt. The check is skipped,
        // so expectations inside it do not run for a refused row.
        if (participant == nullptr) {
            cleanup();
            return false;
        }
        // The check sees the participant between creation and deletion; it must not keep the
        // pointer, which is dead once createWith returns.
        if (check) {
            check(participant);
        }
        destroy(participant);
        return true;
    }
    pavo::test::SecurityPlugins plugins_;
};

const char *const kDelay = "dds.participant.trust_plugins.max_key_redistribution_delay.sec";
const char *const kDepth = "dds.participant.trust_plugins.key_revision_max_history_depth";
// A separate key with a lower bound of its own: the table below has 6 refused and 7 accepted for
// the plain key, but 1 refused and 2 accepted for this one.
const char *const kDepthTest = "dds.participant.trust_plugins.key_revision_max_history_depth.test";
const char *const kCrc = "dds.participant.wire_protocol.computed_crc_kind";

// Creates one participant per row with a single security key set. The rows sit on both sides of a
// limit where there is one: a delay of -1 is accepted, while 0, a fraction and a word are refused.
TEST_F(ParticipantKeys, SecurityKeys) {
    const struct {
        const char *key;
        const char *value;
        bool created;
        // Part of the expected log line, or null for a row that must be accepted. Refused rows in
        // this table have a message, so the check for the general failure line hangs on it too.
        const char *message;
    } cases[] = {
        {kDelay, "-1", true, nullptr},
        {kDelay, "0", false, "Your value is 0 sec, 0ll frac."},
        {kDelay, "1.5", false, "max_key_redistribution_delay.sec property. It must be -1"},
        {kDelay, "soon", false, "It must be -1 (unlimited) or a positive integer."},
        {kDepth, "6", false, "other than 1 through 6. Your value is 6."},
        {kDepth, "7", true, nullptr},
        {kDepthTest, "1", false, "other than 1. Your value is 1."},
        {kDepthTest, "2", true, nullptr},
        {"dds.participant.trust_plugins.max_removed_participants_per_key_revision", "-1", false,
         "It must be a non-negative integer no greater than 50000."},
        {"dds.participant.discovery_config.disable_signature_validation", "maybe", false,
         "does not have a boolean value"},
        {"dds.participant.trust_plugins.certificate_expiration_advance_notice_reminder_period.sec",
         "0", false, "It must be a positive integer."},
    };
    for (const auto &c : cases) {
        // Names the key and value in a failure report, since the rows share the same assertions.
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // A new capture per row keeps the counts of one row out of the next.
        LogCapture log(PRESLog_setBitmaps);
        Properties properties;
        properties.add(c.key, c.value);
        EXPECT_EQ(createWith(properties, true, log), c.created) << log.all();
        if (c.message != nullptr) {
            EXPECT_EQ(log.count(c.message), 1) << log.all();
            // A bad key gives two lines: its own explanation, checked above, and one line saying
            // that the security part failed to initialize.
            EXPECT_EQ(log.count("FAILED TO INITIALIZE | security"), 1) << log.all();
        }
    }
}

// A request timeout longer than the whole authentication timeout is not an error. With 30 s
// against 10 s the creation succeeds, the request timeout becomes 10 s, and one line reports the
// change.
TEST_F(ParticipantKeys, RequestTimeoutIsLoweredToTheAuthenticationTimeout) {
    LogCapture log(PRESLog_setBitmaps);
    Properties properties;
    properties.add("dds.participant.trust_plugins.authentication_timeout.sec", "10")
        .add("dds.participant.trust_plugins.authentication_request_timeout.sec", "30");
    // The values are read from the live participant, because the lowering shows there and not in
    // the property list the test passed in.
    EXPECT_TRUE(createWith(properties, true, log, [](PRESParticipant *p) {
        EXPECT_EQ(p->authenticationRequestTimeout.sec, 10);
        // The authentication timeout is the fixed side of the comparison and keeps its configured
        // 10 s.
        EXPECT_EQ(p->authenticationTimeout.sec, 10);
    }));
    EXPECT_EQ(log.count("Setting \"dds.participant.trust_plugins.authentication_request_timeout."
                        "sec\" to 10."),
              1)
        << log.all();
}

// Without security plugins the security keys are not read: a bad value
// there is ignored, and the key redistribution delay is unlimited.
TEST_F(ParticipantKeys, WithoutSecurityOnlyTheFacadeKeysAreRead) {
    LogCapture log(PRESLog_setBitmaps);
    Properties properties;
    // SecurityKeys shows both of these values refused when security is on, so acceptance here
    // proves that they were not parsed.
    properties.add(kDelay, "0").add(kDepth, "6");
    EXPECT_TRUE(createWith(properties, false, log, [](PRESParticipant *p) {
        // Seconds of -1 with a zero fraction is the unlimited delay, the same value the key
        // accepts as "-1".
        EXPECT_EQ(p->maxKeyRedistributionDelay.sec, -1);
        EXPECT_EQ(p->maxKeyRedistributionDelay.frac, 0u);
    })) << log.all();
}

// Checks how the wire protocol keys turn into the facade's generator settings. With no key the
// checksum kind is CRC32C and the length extension is off; "CRC_128" with checksums enabled gives
// MD5 and switches the length extension on, and "CRC_32_LEGACY" selects the submessage checksum.
TEST_F(ParticipantKeys, FacadeKeys) {
    const struct {
        // A list because a row may need no key, one key, or two keys whose combination matters,
        // such as the legacy checksum together with a header extension.
        std::vector<std::pair<const char *, const char *>> keys;
        // Whether checksums are enabled in the property; the kind comes from the key. The third
        // row has this set and ends with the length extension on, and the fourth shows that an
        // explicit "false" for the extension wins.
        bool checksum;
        bool created;
        const char *message;
        // The kind and the extension are compared inside the check, which does not run for a
        // refused row, so the zeros in those rows are not looked at.
        int32_t kind;
        int32_t lengthExtension;
    } cases[] = {
        {{}, false, true, nullptr, MIG_GENERATOR_CHECKSUM_KIND_CRC32C, 0},
        {{{kCrc, "crc_32"}}, false, true, nullptr, MIG_GENERATOR_CHECKSUM_KIND_CRC32C, 0},
        {{{kCrc, "CRC_128"}}, true, true, nullptr, MIG_GENERATOR_CHECKSUM_KIND_MD5, 1},
        {{{kCrc, "CRC_32"},
          {"dds.participant.wire_protocol.enable_message_length_header_extension", "false"}},
         true,
         true,
         nullptr,
         MIG_GENERATOR_CHECKSUM_KIND_CRC32C,
         0},
        {{{kCrc, "CRC_32_LEGACY"}},
         true,
         true,
         nullptr,
         MIG_GENERATOR_CHECKSUM_KIND_CRC32_SUBMESSAGE,
         0},
        {{{kCrc, "CRC_32_LEGACY"},
          {"dds.participant.wire_protocol.enable_timestamp_header_extension", "true"}},
         false,
         false,
         "is an incompatible option to using RTPS Header Extension",
         0,
         0},
        {{{kCrc, "CRC_64"}},
         false,
         false,
         "\"CRC_64\" is currently not supported value of "
         "\"dds.participant.wire_protocol.computed_crc_kind\" property: \"CRC_64\".",
         0,
         0},
        {{{kCrc, "CRC_16"}},
         false,
         false,
         "Valid options are: \"CRC_32_LEGACY\" (deprecated), \"CRC_32\", \"CRC_64\" and "
         "\"CRC_128\".",
         0,
         0},
        {{{"dds.participant.protocol.rtps_corruption_duration", "x"}},
         false,
         false,
         "!get dds.participant.protocol.rtps_corruption_duration",
         0,
         0},
        {{{"dds.participant.event.max_event_interval", "x"}},
         false,
         false,
         "Participant property \"dds.participant.event.max_event_interval\" is not in the "
         "correct format.",
         0,
         0},
        {{{"dds.participant.wire_protocol.enable_timestamp_header_extension", "x"}},
         false,
         false,
         "is not boolean.",
         0,
         0},
    };
    for (const auto &c : cases) {
        // Rows can have several keys or none, so the expected message serves as the label;
        // accepted rows share one.
        SCOPED_TRACE(c.message != nullptr ? c.message : "accepted");
        LogCapture log(PRESLog_setBitmaps);
        Properties properties;
        for (const auto &[key, value] : c.keys) {
            properties.add(key, value);
        }
        // Written for both outcomes, because property_ carries over between rows: a 1 left from
        // the MD5 row would otherwise reach the later rows that expect 0.
        property_.facadeProperty.generatorProperty.checksumEnabled = c.checksum ? 1 : 0;
        // The lambda captures by reference, which is fine because createWith calls it before
        // returning.
        const bool created = createWith(properties, false, log, [&](PRESParticipant *p) {
            // The effective settings are read from the facade the participant created; the
            // participant's stored copy is compared separately below.
            const auto *facade = static_cast<COMMENDPassiveFacade *>(p->facade);
            EXPECT_EQ(facade->property.generatorProperty.checksumKind, c.kind);
            EXPECT_EQ(facade->property.generatorProperty.messageLengthHeaderExtension,
                      c.lengthExtension);
            // The stored property keeps the caller's facade property.
            EXPECT_EQ(p->property.facadeProperty.generatorProperty.checksumKind,
                      property_.facadeProperty.generatorProperty.checksumKind);
        });
        // Compared after the call, so a row that should be refused but is accepted fails here even
        // if its settings happen to match.
        EXPECT_EQ(created, c.created) << log.all();
        if (c.message != nullptr) {
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        }
    }
}

// Keeps one participant, created from the unchanged property_ and without security plugins, alive
// for the whole test. The string table tests reuse it.
class ParticipantProperty : public prestest::ParticipantFixture {
  protected:
    void SetUp() override {
        // The base goes first because create() relies on what the base fixture sets up.
        prestest::ParticipantFixture::SetUp();
        participant_ = create();
        // A fatal failure here skips the test body, but gtest still calls TearDown, which is why
        // TearDown tests the pointer.
        ASSERT_NE(participant_, nullptr);
    }
    void TearDown() override {
        if (participant_ != nullptr) {
            // The participant goes before the base fixture is torn down, the reverse of the order
            // in SetUp.
            destroy(participant_);
        }
        prestest::ParticipantFixture::TearDown();
    }
    PRESParticipant *participant_ = nullptr;
};

// Each row changes one member that is fixed at creation and expects the change to be refused, with
// the member's name in the log. A new immutable member needs a row here.
TEST_F(ParticipantProperty, ImmutableMembers) {
    const struct {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(PRESParticipantProperty &);
    } rows[] = {
        {"protocol version", [](PRESParticipantProperty &p) { p.parameter.protocolVersion++; }},
        {"vendor ID", [](PRESParticipantProperty &p) { p.parameter.vendorId++; }},
        {"active facade property",
         [](PRESParticipantProperty &p) { p.facadeProperty.receiveBufferSize++; }},
        {"stringTable",
         [](PRESParticipantProperty &p) {
             // The five table rows touch different settings (bucket count, initial count, maximum,
             // increment), so a comparison that looked at one setting alone would be caught.
             p.tables[PRES_PARTICIPANT_TABLE_SETTING_STRING].hashBucketCount++;
         }},
        {"localTypeTable",
         [](PRESParticipantProperty &p) {
             p.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TYPE].initialCount++;
         }},
        {"localTopicTable",
         [](PRESParticipantProperty &p) {
             p.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC].maximumCount++;
         }},
        {"topic/type table",
         [](PRESParticipantProperty &p) {
             p.tables[PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE].increment++;
         }},
        {"remoteParticipantTable",
         [](PRESParticipantProperty &p) {
             p.tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT].initialCount++;
         }},
        {"participant user data max",
         [](PRESParticipantProperty &p) { p.participantUserDataMax++; }},
        {"topic data max", [](PRESParticipantProperty &p) { p.topicDataMax++; }},
        {"participant user object size",
         [](PRESParticipantProperty &p) { p.participantUserObjectSize++; }},
        {"participant user object alignment",
         [](PRESParticipantProperty &p) { p.participantUserObjectAlignment++; }},
        {"topic user object size", [](PRESParticipantProperty &p) { p.topicUserObjectSize++; }},
        {"topic user object alignment",
         [](PRESParticipantProperty &p) { p.topicUserObjectAlignment++; }},
        {"product version", [](PRESParticipantProperty &p) { p.parameter.productVersion.minor++; }},
        {"builtin endpoint mask",
         [](PRESParticipantProperty &p) { p.parameter.builtinEndpointMask++; }},
        {"builtin endpoint qos mask",
         [](PRESParticipantProperty &p) { p.parameter.builtinEndpointQosMask++; }},
        {"type code maximum serialized length",
         [](PRESParticipantProperty &p) { p.typeCodeMaxSerializedLength++; }},
        {"type object maximum serialized length",
         [](PRESParticipantProperty &p) { p.typeObjectMaxSerializedLength++; }},
        {"serialized type object dynamic allocation threshold",
         [](PRESParticipantProperty &p) { p.serializedTypeObjectDynamicAllocationThreshold++; }},
        {"type object maximum deserialized length",
         [](PRESParticipantProperty &p) { p.typeObjectMaxDeserializedLength++; }},
        {"deserialized type object dynamic allocation threshold",
         [](PRESParticipantProperty &p) { p.deserializedTypeObjectDynamicAllocationThreshold++; }},
        {"max_partition_cumulative_characters",
         [](PRESParticipantProperty &p) { p.maxPartitionCumulativeCharacters++; }},
        {"allow_no_partition", [](PRESParticipantProperty &p) { p.allowNoPartition++; }},
        {"default_partition_match_all",
         [](PRESParticipantProperty &p) { p.defaultPartitionMatchAll++; }},
        {"domainTag", [](PRESParticipantProperty &p) { p.parameter.domainTag = "other"; }},
        {"transport_info_list_max_length",
         [](PRESParticipantProperty &p) { p.transportInfoListMaxLength++; }},
        {"vendor builtin endpoint mask",
         [](PRESParticipantProperty &p) { p.parameter.vendorBuiltinEndpointMask ^= 0x100; }},
        {"NULL-ness of com.mox.serv.load_plugins",
         [](PRESParticipantProperty &p) { p.securityPluginsLoaded = 1; }},
        {"service kind", [](PRESParticipantProperty &p) { p.parameter.serviceQosPolicy.kind++; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts from the creation property again, so a row differs from the participant in
        // exactly the member it names.
        PRESParticipantProperty changed = property_;
        row.change(changed);
        LogCapture log(PRESLog_setBitmaps);
        // Starts at 0 in each row, so a reason left over from the previous row cannot satisfy the
        // check.
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_setProperty(participant_, &failReason, &changed, worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_IMMUTABLE_POLICY);
        // The fixed prefix ties the name to its start, so a row cannot match the tail of a longer
        // member name.
        EXPECT_EQ(log.count(std::string("!equal property: ") + row.name), 1) << log.all();
    }
    int failReason = 0;
    // After the refusals the unchanged property is accepted, which also shows that none of the
    // refused values was stored.
    EXPECT_EQ(PRESParticipant_setProperty(participant_, &failReason, &property_, worker_), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
}

// Stores user data, a name and two properties, repeats the store to see that it reports no change,
// then reads the result back.
TEST_F(ParticipantProperty, MutableMembersAreStored) {
    unsigned char userData[3] = {1, 2, 3};
    PRESParticipantProperty changed = property_;
    // The values point to locals of this test; the checks below go through the participant's
    // stored parameter.
    changed.parameter.userDataQosPolicy = {3, 3, userData};
    // Has the full size of an entity name buffer rather than the size of the literal.
    char name[PRES_ENTITY_NAME_BUFFER_SIZE] = "renamed";
    changed.parameter.participantName.name = name;
    Properties properties;
    // The order matters: "my.password" has to be the first entry, because the check below looks at
    // index 0.
    properties.add("my.password", "hunter2").add("plain", "v");
    changed.parameter.propertyQosPolicy = properties.policy();
    int isChanged = 0;
    EXPECT_EQ(PRESParticipant_storeMutableProperty(participant_, &isChanged, &changed, worker_),
              PRES_RETURN_OK);
    // Tells the caller that something was stored. The second store below must bring the same
    // variable back to 0.
    EXPECT_EQ(isChanged, 1);
    const PRESParticipantParameter &stored = participant_->property.parameter;
    // Fatal, because the next line indexes the buffer up to its third byte.
    ASSERT_EQ(stored.userDataQosPolicy.length, 3u);
    EXPECT_EQ(stored.userDataQosPolicy.buffer[2], 3);
    EXPECT_STREQ(stored.participantName.name, "renamed");
    // Fatal for the same reason: entry 0 is read next.
    ASSERT_EQ(stored.propertyQosPolicy.properties.length, 2u);
    EXPECT_EQ(stored.propertyQosPolicy.properties.properties[0].propagate, 0)
        << "a secret stays local";
    // The same property again changes nothing.
    changed.parameter.propertyQosPolicy = stored.propertyQosPolicy;
    // The list passed this time is the stored one, including the cleared propagate flag, so this
    // is an exact repeat of what the participant holds.
    EXPECT_EQ(PRESParticipant_storeMutableProperty(participant_, &isChanged, &changed, worker_),
              PRES_RETURN_OK);
    EXPECT_EQ(isChanged, 0);

    // A destination without a user data buffer still gets the rest.
    PRESParticipantProperty out{};
    // The caller supplies the name buffer. User data gets none, and the role name is left null.
    char outName[PRES_ENTITY_NAME_BUFFER_SIZE] = "";
    out.parameter.participantName.name = outName;
    EXPECT_EQ(PRESParticipant_getProperty(participant_, &out, worker_), 1);
    // The participant holds three bytes, yet the result shows length 0 and not 3, so a reader is
    // not told of data it did not receive.
    EXPECT_EQ(out.parameter.userDataQosPolicy.buffer, nullptr);
    EXPECT_EQ(out.parameter.userDataQosPolicy.length, 0u);
    EXPECT_STREQ(outName, "renamed");
    // A member outside the parameter struct comes across as well, so the read does not stop at the
    // missing buffer.
    EXPECT_EQ(out.autoenableCreatedEntities, 1);
}

// At creation without plugins the security keys are passed over, but a later change that sets the
// whitelist is refused with its own code, so the caller learns that the list has no effect.
TEST_F(ParticipantProperty, SubjectNameWhitelistNeedsSecurity) {
    Properties properties;
    properties.add("dds.participant.trust_plugins.subject_name_whitelist", "CN=a");
    PRESParticipantProperty changed = property_;
    changed.parameter.propertyQosPolicy = properties.policy();
    LogCapture log(PRESLog_setBitmaps);
    // The out parameter for the change flag may be null.
    EXPECT_EQ(PRESParticipant_storeMutableProperty(participant_, nullptr, &changed, worker_),
              PRES_RETURN_SECURITY_DISABLED);
    EXPECT_EQ(log.count("dds.participant.trust_plugins.subject_name_whitelist because the "
                        "Security Plugins are not enabled."),
              1)
        << log.all();
}

// Uses the ParticipantKeys fixture because the whitelist needs a participant created with security
// plugins. The list is set by a later change, not at creation.
TEST_F(ParticipantKeys, SubjectNameWhitelist) {
    const struct {
        // Entries are separated by semicolons, and a backslash keeps a semicolon inside an entry.
        // The second row reaches the code as CN=a\;b;CN=c and gives the two tokens CN=a;b and
        // CN=c.
        const char *value;
        int result;
        // Compared as a vector, so the tokens must be listed in the order in which the skip list
        // yields them.
        std::vector<std::string> tokens;
    } cases[] = {
        {"CN=a;CN=b", PRES_RETURN_OK, {"CN=a", "CN=b"}},
        {"CN=a\\;b;CN=c", PRES_RETURN_OK, {"CN=a;b", "CN=c"}},
        {"CN=a;CN=a", PRES_RETURN_ERROR, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log(PRESLog_setBitmaps);
        Properties properties;
        properties.add("dds.participant.trust_plugins.subject_name_whitelist", c.value);
        // Set before the creation and inherited by the changed copy below, so the change does not
        // also alter whether plugins are loaded.
        property_.securityPluginsLoaded = 1;
        const PRESParticipantSecurityPlugins record = plugins_.record();
        PRESParticipant *participant = create(&record);
        ASSERT_NE(participant, nullptr);
        // property_ itself stays without the list, so the next row again creates a participant
        // that has no whitelist.
        PRESParticipantProperty changed = property_;
        changed.parameter.propertyQosPolicy = properties.policy();
        EXPECT_EQ(PRESParticipant_storeMutableProperty(participant, nullptr, &changed, worker_),
                  c.result);
        if (c.result == PRES_RETURN_OK) {
            std::vector<std::string> tokens;
            REDAManagedSkiplistIterator it{};
            // Walks the participant's own token list, so the test sees the parsed form and not the
            // property text.
            REDAManagedSkiplistIterator_initialize(&it, &participant->subjectNameWhitelist.tokens);
            while (REDAManagedSkiplistIterator_next(&it)) {
                tokens.emplace_back(static_cast<const char *>(it.element));
            }
            // The iterator is finished before the participant that owns the list is destroyed.
            REDAManagedSkiplistIterator_finalize(&it);
            EXPECT_EQ(tokens, c.tokens);
        } else {
            // A repeated entry refuses the whole list with an error; it is not dropped quietly.
            EXPECT_EQ(log.count("found duplicated 'CN=a' item in the list."), 1) << log.all();
        }
        destroy(participant);
    }
}

// Adds nothing to the fixture; it gives the string table tests a suite name of their own.
class StringTable : public ParticipantProperty {};

// Follows one record through its reference count: two adds make 2, the change by -2 makes 0, the
// change by 2 restores 2, and the two removals bring it to 1 and then take the record out.
TEST_F(StringTable, InterningAndReferenceCounts) {
    REDAWeakReference first{};
    REDAWeakReference second{};
    int failReason = 0;
    ASSERT_EQ(
        PRESParticipant_addStringWeakReference(participant_, &failReason, &first, "topic", worker_),
        1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    // The failure reason may be null. This second add of the same text raises the count and makes
    // no second record.
    ASSERT_EQ(
        PRESParticipant_addStringWeakReference(participant_, nullptr, &second, "topic", worker_),
        1);
    // Equal references mean one shared record, so equal strings can be compared by reference.
    EXPECT_EQ(REDAWeakReference_compare(&first, &second), 0);
    EXPECT_STREQ(PRESParticipant_getStringFromStringWeakReference(participant_, &first, worker_),
                 "topic");
    // A count change to 0 keeps the record; only a removal takes it out.
    EXPECT_EQ(PRESParticipant_changeCountInStringWeakReference(participant_, &first, -2, worker_),
              1);
    REDAWeakReference found{};
    EXPECT_EQ(PRESParticipant_lookupStringWeakReference(participant_, &found, "topic", worker_), 1);
    // Puts the count back to the two references taken above, so that the removals below start from
    // a true count.
    EXPECT_EQ(PRESParticipant_changeCountInStringWeakReference(participant_, &first, 2, worker_),
              1);
    EXPECT_EQ(PRESParticipant_removeStringWeakReference(participant_, &first, worker_), 1);
    // One reference is still held after the first removal, so the text must still be found.
    EXPECT_EQ(PRESParticipant_lookupStringWeakReference(participant_, &found, "topic", worker_), 1);
    EXPECT_EQ(PRESParticipant_removeStringWeakReference(participant_, &first, worker_), 1);
    EXPECT_EQ(PRESParticipant_lookupStringWeakReference(participant_, &found, "topic", worker_), 0);
    cleanup();
    LogCapture log(PRESLog_setBitmaps);
    // A reference kept beyond the last removal yields null and one log line, not the old text.
    EXPECT_EQ(PRESParticipant_getStringFromStringWeakReference(participant_, &first, worker_),
              nullptr);
    EXPECT_EQ(log.count("!goto WR string"), 1) << log.all();
}

// Pins the length limit of 255 characters from both sides, for adding as well as for copying out.
TEST_F(StringTable, Lengths) {
    const std::string longest(255, 'n');
    REDAWeakReference reference{};
    ASSERT_EQ(PRESParticipant_addStringWeakReference(participant_, nullptr, &reference,
                                                     longest.c_str(), worker_),
              1);
    char copy[256] = {};
    // The size argument counts characters without the terminator: 255 admits the 255-character
    // text, which then fills the 256-byte buffer.
    EXPECT_EQ(PRESParticipant_copyStringFromStringWeakReference(participant_, copy, 255, &reference,
                                                                worker_),
              1);
    EXPECT_EQ(longest, copy);
    char untouched[256] = "x";
    // One character less than needed refuses the copy, and the destination keeps its old text
    // instead of getting a cut one.
    EXPECT_EQ(PRESParticipant_copyStringFromStringWeakReference(participant_, untouched, 254,
                                                                &reference, worker_),
              0);
    EXPECT_STREQ(untouched, "x");
    // Longer texts are refused whole: two of them must never share a record.
    for (size_t length : {256u, 300u}) {
        // The capture is new for each length, so the single expected line belongs to this attempt.
        LogCapture log(PRESLog_setBitmaps);
        const std::string text(length, 'n');
        int failReason = 0;
        REDAWeakReference refused{};
        EXPECT_EQ(PRESParticipant_addStringWeakReference(participant_, &failReason, &refused,
                                                         text.c_str(), worker_),
                  0);
        EXPECT_EQ(failReason, PRES_RETURN_BAD_PARAMETER);
        EXPECT_EQ(log.count("unexpected string length"), 1) << log.all();
        // Looking up the long text finds nothing either; a cut to 255 characters would have
        // matched the record added above.
        EXPECT_EQ(PRESParticipant_lookupStringWeakReference(participant_, &refused, text.c_str(),
                                                            worker_),
                  0);
    }
    // Gives back the one reference the test took, so the table is empty of its record before the
    // participant goes.
    EXPECT_EQ(PRESParticipant_removeStringWeakReference(participant_, &reference, worker_), 1);
}

// Covers the small comparison and printing helpers, which need no participant.
TEST(ParticipantUtility, Compares) {
    {
        LogCapture log;
        PRESParticipant_printString("abc", "name", 1);
        // A null text is printed as NULL, and a null description is accepted.
        PRESParticipant_printString(nullptr, nullptr, 0);
        EXPECT_TRUE(log.inOrder({"name: ", "abc", "NULL"})) << log.all("|");
    }
    {
        // A peer's name in the table cannot forge a line of the dump.
        LogCapture log;
        // The newline and the escape character come out as visible text, so the output stays one
        // line with a single real newline at its end.
        PRESParticipant_printString("t\n[FORGED]\x1b[2J", "name", 0);
        EXPECT_EQ(log.all(), "name: t\\n[FORGED]\\x1b[2J\n");
    }
    // Fixed results pin the hash function itself, and the empty text has to give a valid value
    // too.
    EXPECT_EQ(PRESParticipant_hashString("abc", 4), 3);
    EXPECT_EQ(PRESParticipant_hashString("", 4), 0);
    PRESDataHolder a{};
    PRESDataHolder b{};
    char id[] = "id";
    a.classId = b.classId = id;
    a.binaryProperties.length = 1;
    b.binaryProperties.length = 3;
    // With equal class ids the lengths decide, and the result is their difference, 1 - 3 = -2, so
    // callers can rely on the sign but not on -1 or 1.
    EXPECT_EQ(PRESDataHolder_compare(&a, &b), -2);
    b.classId = nullptr;
    // The class id outranks the lengths: a missing one sorts first, so a is now the greater
    // although it has fewer properties.
    EXPECT_GT(PRESDataHolder_compare(&a, &b), 0);
    PRESParticipantSecurityAlgorithmInfo x{};
    PRESParticipantSecurityAlgorithmInfo y{};
    // The highest bit tells an unsigned comparison from a signed one. Read as a signed number,
    // this mask would be negative and sort before 0.
    y.userEndpointsDefaultRequiredMask = 0x80000000u;
    EXPECT_EQ(PRESParticipantSecurityAlgorithmInfo_compare(&x, &y), -1);
    EXPECT_EQ(PRESParticipantSecurityAlgorithmInfo_compare(&y, &x), 1);
    PRESParticipantSecurityVendorProtectionInfo v{1, 0};
    PRESParticipantSecurityVendorProtectionInfo w{1, 2};
    // The first members are equal, so the second, 0 against 2, has to decide.
    EXPECT_EQ(PRESParticipantSecurityVendorProtectionInfo_compare(&v, &w), -1);
    PRESTypeSupportQosPolicy t{nullptr, 1};
    EXPECT_EQ(PRESTypeSupportQosPolicy_equal(nullptr, nullptr), 1);
    // Two null policies are equal, but null never equals a real one, and neither case may
    // dereference the null.
    EXPECT_EQ(PRESTypeSupportQosPolicy_equal(&t, nullptr), 0);
    EXPECT_EQ(PRESTypeSupportQosPolicy_equal(&t, &t), 1);
}

// Checks that the copies refuse what does not fit instead of cutting it short, for names and for
// transport lists.
TEST(ParticipantUtility, EntityNameAndTransportInfo) {
    char nameBuffer[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    char roleBuffer[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    PRESEntityNameQosPolicy destination{nameBuffer, roleBuffer};
    const std::string name255(255, 'a');
    const std::string name256(256, 'a');
    PRESEntityNameQosPolicy source{const_cast<char *>(name255.c_str()), nullptr};
    EXPECT_EQ(PRESEntityNameQosPolicy_copy(&destination, &source), 1);
    EXPECT_EQ(name255, nameBuffer);
    // A null role in the source makes the destination's pointer null, so the struct no longer
    // refers to roleBuffer afterwards. An owner of such a buffer has to keep its own pointer to
    // it.
    EXPECT_EQ(destination.roleName, nullptr);
    EXPECT_EQ(PRESEntityNameQosPolicy_compare(&destination, &source), 0);
    source.name = const_cast<char *>(name256.c_str());
    LogCapture log(PRESLog_setBitmaps);
    // 256 characters leave no room for the terminator, and the copy is refused with one log line.
    EXPECT_EQ(PRESEntityNameQosPolicy_copy(&destination, &source), 0);
    EXPECT_EQ(log.count("!copy sequence for Entity name"), 1) << log.all();

    MOXNetioTransportInfo entries[2] = {{1, 100}, {2, 200}};
    MOXNetioTransportInfo target[2] = {};
    const PRESTransportInfoSeq from{2, 2, entries};
    // Room for two entries and none in use; the copy sets the length to 2.
    PRESTransportInfoSeq to{2, 0, target};
    EXPECT_EQ(PRESTransportInfoSeq_copy(&to, &from), 1);
    EXPECT_EQ(to.length, 2u);
    EXPECT_EQ(target[1].messageSizeMax, 200);
    // With the capacity cut to 1 the same two entries no longer fit, and the copy fails instead of
    // taking the first.
    to.maximum = 1;
    EXPECT_EQ(PRESTransportInfoSeq_copy(&to, &from), 0);
}

// Checks the text form of a locator list, first in a large buffer and then in one that holds just
// the first locator.
TEST(ParticipantUtility, LocatorText) {
    PRESLocatorQosPolicy policy{};
    policy.count = 2;
    // Fills the whole array, but count limits the text to the first two.
    for (MOXNetioLocator &locator : policy.locators) {
        locator.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        locator.port = 7400;
    }
    char text[256] = {};
    ASSERT_NE(PRESLocatorQosPolicy_toString(&policy, text, sizeof text), nullptr);
    const std::string both = text;
    // The blank separates the two locators, so its index is the length of the first one and index
    // + 1 is that length with a terminator.
    const size_t blank = both.find(' ');
    ASSERT_NE(blank, std::string::npos) << both;
    // Room for no more than the first locator and its terminator: no blank.
    char small[128] = {};
    EXPECT_EQ(PRESLocatorQosPolicy_toString(&policy, small, static_cast<uint32_t>(blank + 1)),
              nullptr);
    // The separator belongs to the second locator: when that one does not fit, no blank may be
    // left behind the first.
    EXPECT_EQ(std::string(small).find(' '), std::string::npos) << small;
    PRESLocatorQosPolicy none{};
    char untouched[4] = "abc";
    // An empty list returns the buffer and writes nothing, not even a terminator, so a caller has
    // to start with a valid string.
    EXPECT_EQ(PRESLocatorQosPolicy_toString(&none, untouched, 4), untouched);
    EXPECT_STREQ(untouched, "abc");
}

// The coherent-set information hangs on a pointer, so the copy has to give the destination an
// instance of its own.
TEST(ParticipantUtility, SampleInfoCopy) {
    PRESCoherentSetInfo set{};
    set.coherentSetSequenceNumber = {0, 9};
    PRESSampleInfo source{};
    source.sampleRank = 4;
    source.coherentSetInfo = &set;
    // Has to start zeroed, since the copy looks at the pointer already in the destination.
    PRESSampleInfo destination{};
    ASSERT_EQ(PRESSampleInfo_copy(&destination, &source), &destination);
    EXPECT_EQ(destination.sampleRank, 4);
    ASSERT_NE(destination.coherentSetInfo, nullptr);
    // A different address with the same content, checked next, shows a deep copy; sharing would
    // leave the destination pointing into the source.
    EXPECT_NE(destination.coherentSetInfo, &set);
    EXPECT_EQ(destination.coherentSetInfo->coherentSetSequenceNumber.low, 9u);
    // A source without coherent-set information frees the destination's.
    source.coherentSetInfo = nullptr;
    ASSERT_EQ(PRESSampleInfo_copy(&destination, &source), &destination);
    EXPECT_EQ(destination.coherentSetInfo, nullptr);
    // Pairs with the copy, which may allocate; with the pointer already null it has no
    // coherent-set information left to release.
    PRESSampleInfo_finalize(&destination);
}

} // namespace

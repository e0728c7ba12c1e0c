// How an enabling writer's samples are encoded: the encapsulations of each
// installed transport and the writer's list of distinct ones, their buffer
// modes from the writer's properties, the compression decision, the
// message-size warning and the configured RTPS overhead.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../presFixture.h"
#include "../psService/psServiceFixture.h"
#include "pres/pres_log.h"
#include "psService/PsWriterEnableI.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::PropertyList;
using namespace pavo::pres::psService;

// Gives each test a fresh writer rw_ and two installed transports, a_ (udpv4) and b_ (shmem). The
// tests set fields of rw_, run a helper from PsWriterEnableI.h on it, and compare the returned
// values, the fields written back to rw_ and the captured log.
class PsWriterEncapsulation : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        rw_ = std::make_unique<PRESPsServiceWriterRW>();
        // The last argument differs on purpose: 9000 is the smaller of the two message sizes, and
        // it is the limit the message-size test expects for the whole writer.
        a_ = &makePlugin(1, "udpv4", 32, 65000);
        b_ = &makePlugin(2, "shmem", 32, 9000);
        install(*a_, "udpv4");
        install(*b_, "shmem");
    }
    // The writer's transport encapsulation entries: transport (nullptr for
    // every transport) and ids.
    using Entries = std::vector<std::pair<netiotest::FakePlugin *, std::vector<uint16_t>>>;
    // Replaces the writer's entries, starting again from index 0. Pass at most four ids per entry:
    // the loop copies no more than four, while encapsulationCount takes the full size of the
    // vector.
    void entries(const Entries &e) {
        rw_->transportEncapsulationCount = 0;
        for (const auto &[plugin, ids] : e) {
            PRESTransportEncapsulationProperty &p =
                rw_->transportEncapsulations[rw_->transportEncapsulationCount++];
            // Clears the slot before filling it, so that ids from an earlier call do not stay
            // behind a shorter list.
            p = PRESTransportEncapsulationProperty{};
            p.transportKey.allTransports = plugin == nullptr ? 1 : 0;
            p.transportKey.transport = plugin != nullptr ? plugin->get() : nullptr;
            p.encapsulationCount = static_cast<int32_t>(ids.size());
            for (size_t i = 0; i < ids.size() && i < 4; ++i) {
                p.encapsulations[i] = ids[i];
            }
        }
    }
    // Both steps work on the same out, so the order matters: the installed transports are
    // collected first and the encapsulation lists are then built for them. If the first step
    // fails, the second is not run.
    bool build(WriterEncapsulations &out) {
        return getInstalledTransports(out, configurator_, worker_) &&
               buildEncapsulationLists(out, rw_.get(), configurator_, worker_);
    }
    static std::vector<uint16_t> ids(const COMMENDTransportEncapsulationInfo &slot) {
        // The braces hold two pointers, so this picks the iterator-range constructor and copies
        // encapsulationCount ids. It does not build a two-element vector.
        return {slot.encapsulations, slot.encapsulations + slot.encapsulationCount};
    }
    // Keeps the order of the writer's list, so comparisons against it check the position of each
    // id as well as its presence. That matters because plainCdrEncapsulationIndex is an index into
    // this list.
    static std::vector<uint16_t> ids(const WriterEncapsulations &e) {
        std::vector<uint16_t> out;
        for (int32_t i = 0; i < e.listLength; ++i) {
            out.push_back(static_cast<uint16_t>(e.list[i].id));
        }
        return out;
    }
    // The slot of a plugin.
    const COMMENDTransportEncapsulationInfo &slot(const WriterEncapsulations &e,
                                                  netiotest::FakePlugin *p) {
        // Searches by transport pointer, so the tests do not depend on the order in which the
        // transports were collected.
        for (int32_t i = 0; i < e.transportCount; ++i) {
            if (e.perTransport[i].transport == p->get()) {
                return e.perTransport[i];
            }
        }
        // The function returns a reference, so the fallback must outlive the call, hence the
        // static. ADD_FAILURE is used because the fatal gtest macros need a function that returns
        // void.
        static const COMMENDTransportEncapsulationInfo none{};
        ADD_FAILURE() << "no slot";
        return none;
    }

    std::unique_ptr<PRESPsServiceWriterRW> rw_;
    netiotest::FakePlugin *a_ = nullptr;
    netiotest::FakePlugin *b_ = nullptr;
};

TEST_F(PsWriterEncapsulation, TheDefaultFollowsTheDataRepresentation) {
    // The first representation decides: {2, 0} gives 7 but {0, 2} gives 1. An empty policy gives
    // 1, the same as representation 0.
    const struct {
        std::vector<int16_t> representations;
        uint16_t expected;
    } rows[] = {{{2}, 7}, {{2, 0}, 7}, {{0, 2}, 1}, {{0}, 1}, {{}, 1}};
    for (const auto &row : rows) {
        PRESDataRepresentationQosPolicy r{};
        r.length = static_cast<int32_t>(row.representations.size());
        for (size_t i = 0; i < row.representations.size(); ++i) {
            r.ids[i] = row.representations[i];
        }
        EXPECT_EQ(defaultEncapsulationId(r), row.expected) << row.representations.size();
    }
    // Without settings both slots hold the default, the list is that one.
    WriterEncapsulations e;
    // rw_ comes straight from SetUp with no entries and no representation set, so the default is 1
    // for both transports. The id is held by two slots yet appears once in the writer's list.
    ASSERT_TRUE(build(e));
    ASSERT_EQ(e.transportCount, 2);
    EXPECT_EQ(ids(slot(e, a_)), (std::vector<uint16_t>{1}));
    EXPECT_EQ(ids(slot(e, b_)), (std::vector<uint16_t>{1}));
    EXPECT_EQ(ids(e), (std::vector<uint16_t>{1}));
    // Id 1 counts as plain CDR, and the index is its position in the list, here the first.
    EXPECT_EQ(rw_->writePath.hasPlainCdrEncapsulation, 1);
    EXPECT_EQ(rw_->enable.plainCdrEncapsulationIndex, 0);
}

TEST_F(PsWriterEncapsulation, TransportEntriesAndTheAllTransportsEntryMerge) {
    const struct {
        const char *name;
        std::vector<std::pair<netiotest::FakePlugin *, std::vector<uint16_t>>> entries;
        // Expected ids of A's slot, of B's slot and of the writer's list. The list holds each id
        // once: with {1, 7} in A and {7} in B it is {1, 7}.
        std::vector<uint16_t> a, b, list;
        // Expected position of the plain CDR id chosen for the writer. Where the list holds both 1
        // and 7 the position is that of 7: index 1 in {1, 7} and index 3 in {0, 1, 6, 7}. In {1,
        // 9} it is that of 1.
        int32_t plainIndex;
    } rows[] = {
        {"A holds 1, all hold 7", {{a_, {1}}, {nullptr, {7}}}, {1, 7}, {7}, {1, 7}, 1},
        {"the later all-transports entry wins", {{nullptr, {0}}, {nullptr, {6}}}, {6}, {6}, {6}, 0},
        {"a complete A gains nothing",
         {{a_, {0, 1, 6, 7}}, {nullptr, {7}}},
         {0, 1, 6, 7},
         {7},
         {0, 1, 6, 7},
         3},
        {"a second entry for A merges", {{a_, {1}}, {a_, {1, 9}}}, {1, 9}, {1}, {1, 9}, 0},
        {"no plain CDR id", {{nullptr, {9}}}, {9}, {9}, {9}, 0},
    };
    for (const auto &row : rows) {
        // A new writer per row, since build also writes results into rw_; a flag or index left by
        // the previous row could otherwise make this one pass.
        rw_ = std::make_unique<PRESPsServiceWriterRW>();
        entries(row.entries);
        WriterEncapsulations e;
        ASSERT_TRUE(build(e)) << row.name;
        EXPECT_EQ(ids(slot(e, a_)), row.a) << row.name;
        EXPECT_EQ(ids(slot(e, b_)), row.b) << row.name;
        EXPECT_EQ(ids(e), row.list) << row.name;
        EXPECT_EQ(rw_->enable.plainCdrEncapsulationIndex, row.plainIndex) << row.name;
        // The list {9} is the one case without a plain CDR id. Its index is 0 as well, so the
        // index means something only together with this flag.
        EXPECT_EQ(rw_->writePath.hasPlainCdrEncapsulation, row.list != std::vector<uint16_t>{9})
            << row.name;
    }
}

TEST_F(PsWriterEncapsulation, AnUninstalledTransportIsSkippedAndAFifthIdFails) {
    // Made but not passed to install, so the entry naming it matches no slot.
    netiotest::FakePlugin &other = makePlugin(4, "other", 32);
    {
        LogCapture log(PRESLog_setBitmaps);
        entries({{&other, {6}}, {a_, {0}}});
        WriterEncapsulations e;
        // An entry for an unknown transport is logged and dropped without failing the build. A
        // takes its own id 0, B has no entry left that applies and falls back to the default 1,
        // and the list becomes {0, 1}.
        ASSERT_TRUE(build(e));
        EXPECT_EQ(ids(slot(e, a_)), (std::vector<uint16_t>{0}));
        EXPECT_EQ(ids(slot(e, b_)), (std::vector<uint16_t>{1}));
        EXPECT_EQ(ids(e), (std::vector<uint16_t>{0, 1}));
        EXPECT_TRUE(log.contains("not installed")) << log.all("\n");
    }
    // A fifth id in A's slot, from a merge and from the all-transports entry.
    for (const auto &second : {std::vector<uint16_t>{9}, std::vector<uint16_t>{}}) {
        LogCapture log(PRESLog_setBitmaps);
        // An empty vector stands for the all-transports route; otherwise the extra id comes from a
        // second entry for A. Either way A would need 0, 1, 6, 7 and 9, one more than the four a
        // slot takes, and the build fails instead of dropping an id.
        if (second.empty()) {
            entries({{a_, {0, 1, 6, 7}}, {nullptr, {9}}});
        } else {
            entries({{a_, {0, 1, 6, 7}}, {a_, second}});
        }
        WriterEncapsulations e;
        EXPECT_FALSE(build(e));
        EXPECT_TRUE(log.contains("Encapsulations of transport udpv4")) << log.all("\n");
    }
}

// The buffer modes of a list of encapsulations 1 and 7 from the three
// properties.
struct ModeRow {
    const char *name;
    // Selects both the property that is set and the field of MOXEncapsulationInfo that is read
    // back.
    const char *key; // "get", "return" or "zero"
    std::string value;
    int result;
    // Expected modes of ids 1 and 7, checked for failing rows too. With "(7, LAZY) (1" the call
    // fails but id 7 is already lazy, so pairs read before the error stay applied.
    int mode1, mode7;
    // With nullptr and result 0, the row requires that nothing at all is logged. With nullptr and
    // result 1, the log is not checked.
    const char *text; // a log text, or nullptr
};

TEST_F(PsWriterEncapsulation, BufferModesApplyAsAWholeOrPerEncapsulation) {
    std::string longList;
    for (int i = 0; i < 60; ++i) {
        longList += "(DDS_ENCAPSULATION_ID_CDR2_LE, LAZY) ";
    }
    // The only pair for id 1 comes last, after 60 pairs of 37 characters, so mode1 can be 1 only
    // if the value was read to its end. The repeated pairs also show that the same id may occur
    // more than once.
    longList += "(1, LAZY)";
    // Guards the test itself: a shorter value would no longer exercise the long-value path.
    ASSERT_GT(longList.size(), 512u);
    // A bare word or number applies to both ids, while a pair changes only the id it names. An
    // unknown mode word just warns and leaves the modes at 0, but an id that is invalid or not in
    // the list makes the call fail. For zero-copy, "1,7" is read as 1 and hexadecimal is accepted.
    const ModeRow rows[] = {
        {"lazy in any case", "get", "lAzY", 1, 1, 1, nullptr},
        {"pairs", "get", "(7, LAZY) (1, IMMEDIATE)", 1, 0, 1, nullptr},
        {"an invalid mode only warns", "get", "(7, FAST)", 1, 0, 0, "invalid get_mode property"},
        {"an unlisted id fails", "get", "(9, LAZY)", 0, 0, 0,
         "unsupported encapsulation ID specified by buffer_get_mode property"},
        {"an invalid id fails", "get", "(x, LAZY)", 0, 0, 0, "invalid encapsulation id"},
        {"a list ending after its id fails", "get", "(7, LAZY) (1", 0, 0, 1, nullptr},
        {"a value longer than the buffer", "get", longList, 1, 1, 1, nullptr},
        {"return immediate", "return", "immediate", 1, 1, 1, nullptr},
        {"return unlisted fails", "return", "(9, IMMEDIATE)", 0, 0, 0, nullptr},
        {"return invalid mode warns", "return", "(1, SOON)", 1, 0, 0,
         "invalid return_mode property"},
        {"zero-copy 1", "zero", "1", 1, 1, 1, nullptr},
        {"zero-copy 1,7 is 1", "zero", "1,7", 1, 1, 1, nullptr},
        {"zero-copy per id", "zero", "(7, 0x1)", 1, 0, 1, nullptr},
        {"zero-copy not a number", "zero", "(7, yes)", 0, 0, 0, "zero-copy mode"},
        {"zero-copy without its number", "zero", "(7", 0, 0, 0, "zero-copy mode"},
    };
    for (const auto &row : rows) {
        const std::string key = std::string("dds.data_writer.history.memory_manager.fast_pool.") +
                                (std::string(row.key) == "get"      ? "buffer_get_mode"
                                 : std::string(row.key) == "return" ? "buffer_return_mode"
                                                                    : "zero_copy");
        PropertyList list{{key, row.value}};
        rw_->property.properties = *list.get();
        // All modes start at 0, so a 1 found afterwards can only have come from the property.
        MOXEncapsulationInfo infos[2] = {{1, 0, 0, 0}, {7, 0, 0, 0}};
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsServiceHelper_getEncapsulationInfoFromProperties(infos, 2, rw_.get()),
                  row.result)
            << row.name;
        const auto mode = [&](const MOXEncapsulationInfo &i) {
            return std::string(row.key) == "get"      ? i.getLazy
                   : std::string(row.key) == "return" ? i.returnImmediate
                                                      : i.zeroCopy;
        };
        EXPECT_EQ(mode(infos[0]), row.mode1) << row.name;
        EXPECT_EQ(mode(infos[1]), row.mode7) << row.name;
        if (row.text != nullptr) {
            EXPECT_TRUE(log.contains(row.text)) << row.name << "\n" << log.all("\n");
        } else if (row.result == 0) {
            // A failure without an expected text must be silent, as with an unlisted id in the
            // return mode, although the get mode logs a message for the same mistake.
            EXPECT_EQ(log.lines().size(), 0u) << row.name << "\n" << log.all("\n");
        }
    }
}

TEST_F(PsWriterEncapsulation, CompressionStaysOnlyWhenASampleOrBatchCanShrink) {
    const MOXOsapiCompressionPlugin *zlib = nullptr;
    ASSERT_TRUE(MOXOsapiCompression_getCompressionPlugin(1, &zlib));
    PRESBatchQosPolicy noBatch{};
    PRESBatchQosPolicy batch{};
    batch.enable = 1;
    batch.maxDataBytes = 65536;
    batch.maxSamples = -1;
    // Describes batching in every row, even those that use noBatch. The first row still loses its
    // plugin, so this alone does not keep compression on.
    PRESTypePluginEndpointInfo attach{};
    attach.kind = 2;
    attach.batchingEnabled = 1;
    attach.batchMaxDataBytes = 65536;
    attach.batchMaxSamples = -1;
    const char *kOff = "The compression for this writer has been disabled";
    const struct {
        const char *name;
        // The threshold is compared with size, the largest serialized sample, or with the batch
        // buffer when batching. For example, 8192 is out of reach for samples of 1000 bytes but
        // within a batch of 65536, and 0x7FFFFFF0 is beyond both. A threshold of -1 skips the
        // comparison, and force keeps the plugin regardless.
        int32_t threshold, force, size;
        const PRESBatchQosPolicy *batch;
        bool stays;
    } rows[] = {
        {"a threshold above every sample", 8192, 0, 1000, &noBatch, false},
        {"forced", 8192, 1, 1000, &noBatch, true},
        {"samples at the threshold", 512, 0, 1000, &noBatch, true},
        {"a threshold of -1 is not tested", -1, 0, 10, &noBatch, true},
        {"batches of unlimited samples under the buffer size", 8192, 0, 1000, &batch, true},
        {"a threshold above the batch buffer", 0x7FFFFFF0, 0, 1000, &batch, false},
    };
    for (const auto &row : rows) {
        LogCapture log(PRESLog_setBitmaps);
        const CompressionDecision in{zlib,     row.threshold, row.force, row.batch,
                                     row.size, participant(), &attach};
        // The decision returns the very plugin it was given or nullptr, so comparing pointers is
        // enough.
        EXPECT_EQ(eligibleCompressionPlugin(in), row.stays ? zlib : nullptr) << row.name;
        // Turning compression off must be logged exactly once, and keeping it must not log the
        // message.
        EXPECT_EQ(log.count(kOff), row.stays ? 0 : 1) << row.name << log.all("\n");
    }
}

// The warning needs a reliable writer without a flow controller and a size above 9000. A size of
// exactly 9000 still fits, and the cap 0x7FFFFBFF is exempt although it is far larger.
TEST_F(PsWriterEncapsulation, AReliableSynchronousWriterIsWarnedOfSamplesTooLarge) {
    const char *kWarning = "Max serialized size of type 'Big' (20000) exceeds the transport's "
                           "message size max (9000)";
    const struct {
        const char *name;
        int32_t reliability, size;
        bool asynchronous, warned;
    } rows[] = {{"reliable", 2, 20000, false, true},
                {"best effort", 1, 20000, false, false},
                {"asynchronous", 2, 20000, true, false},
                {"the size cap", 2, 0x7FFFFBFF, false, false},
                {"a sample that fits", 2, 9000, false, false}};
    for (const auto &row : rows) {
        rw_->reliability.kind = row.reliability;
        rw_->enable.serializedSampleMaxSize = row.size;
        // Any non-null value marks the writer as asynchronous here. The pointer is fake, so this
        // works only while checkTransportMessageSize tests it without dereferencing it.
        rw_->flowController =
            row.asynchronous ? reinterpret_cast<PRESFlowController *>(1) : nullptr;
        LogCapture log(PRESLog_setBitmaps);
        int32_t size = 0;
        // A sample that is too large only causes a warning: the check succeeds in every row and
        // reports the smaller transport limit.
        ASSERT_TRUE(checkTransportMessageSize(rw_.get(), configurator_, "Big", &size, worker_));
        EXPECT_EQ(size, 9000);
        EXPECT_EQ(log.contains(kWarning), row.warned) << row.name << "\n" << log.all("\n");
    }
    rw_->flowController = nullptr;
}

TEST_F(PsWriterEncapsulation, TheRtpsOverheadAddsTheSecurityOverheads) {
    PRESParticipant *p = participant();
    // Three values whose sums differ, so the expected result shows which were added. For the user
    // writer with a property of 100, protected gives 100 + 20 + 40 = 160 and not protected gives
    // 100 + 20 + 8 = 128.
    p->securityOverheadCommon = 20;
    p->securityOverheadProtected = 40;
    p->securityOverheadOther = 8;
    PRESPsServiceWriterRO user{};
    user.kindMask = 0x1;
    PRESPsServiceWriterRO anonymous{};
    // With this kind the common overhead is left out. The announcement writer gets 50 + 8 = 58
    // when secondFlag is 1, and the rows with both flags 0 get the bare property value.
    anonymous.kindMask = 0x2;
    const MIGRtpsGuid userGuid{1, 2, 3, 0x102};
    // Only this writer reads the anonymous key, and it falls back to the general key when that one
    // is absent. otherAnonymous has the same kind but another object id, so it gets 100 even
    // though the anonymous key is set to 50.
    const MIGRtpsGuid announcement{1, 2, 3, 0x000201C3};
    const MIGRtpsGuid otherAnonymous{1, 2, 3, 0x00030003};
    const char *kKey = "dds.participant.protocol.rtps_overhead";
    const char *kAnonymousKey = "dds.participant.protocol.rtps_overhead_anonymous";
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> properties;
        const PRESPsServiceWriterRO *ro;
        const MIGRtpsGuid *guid;
        int32_t protectedFlag, secondFlag;
        // A property that is absent or invalid gives 0, with no security overhead added, even for
        // the user writer.
        int expected;
        const char *text;
    } rows[] = {
        {"absent", {}, &user, &userGuid, 0, 0, 0, nullptr},
        {"negative",
         {{kKey, "-5"}},
         &user,
         &userGuid,
         0,
         0,
         0,
         "'dds.participant.protocol.rtps_overhead' property. Expected unsigned int"},
        {"not a number",
         {{kKey, "abc"}},
         &user,
         &userGuid,
         0,
         0,
         0,
         "'dds.participant.protocol.rtps_overhead' property. Expected unsigned int"},
        {"protected", {{kKey, "100"}}, &user, &userGuid, 1, 0, 160, "160 bytes of RTPS overhead"},
        {"not protected", {{kKey, "100"}}, &user, &userGuid, 0, 0, 128, nullptr},
        {"the announcement writer's key",
         {{kKey, "100"}, {kAnonymousKey, "50"}},
         &anonymous,
         &announcement,
         0,
         1,
         58,
         "property 'dds.participant.protocol.rtps_overhead_anonymous'"},
        {"the announcement writer without its key",
         {{kKey, "100"}},
         &anonymous,
         &announcement,
         0,
         0,
         100,
         nullptr},
        {"another anonymous writer",
         {{kKey, "100"}, {kAnonymousKey, "50"}},
         &anonymous,
         &otherAnonymous,
         0,
         0,
         100,
         nullptr},
    };
    for (const auto &row : rows) {
        PropertyList list{};
        // Holds raw pointers into the strings of row.properties, so both must stay alive until the
        // call below has returned.
        std::vector<PRESProperty> entries;
        for (const auto &[k, v] : row.properties) {
            entries.push_back(
                PRESProperty{const_cast<char *>(k.c_str()), const_cast<char *>(v.c_str()), 0});
        }
        // The participant is shared by all rows, so its own properties are put aside and put back
        // after the call. The checks in between are EXPECT, not ASSERT, so a mismatch does not
        // skip the restore.
        const PRESSequenceProperty saved = p->property.parameter.propertyQosPolicy.properties;
        p->property.parameter.propertyQosPolicy.properties = PRESSequenceProperty{
            static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size()),
            entries.empty() ? nullptr : entries.data()};
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsService_getMaxRtpsOverhead(p, row.ro, row.guid, row.protectedFlag,
                                                   row.secondFlag, worker_),
                  row.expected)
            << row.name;
        // Must happen before entries goes out of scope at the end of the iteration, or the
        // participant would keep a pointer to freed memory.
        p->property.parameter.propertyQosPolicy.properties = saved;
        if (row.text != nullptr) {
            EXPECT_TRUE(log.contains(row.text)) << row.name << "\n" << log.all("\n");
        } else if (row.expected == 0) {
            // Applies to the absent property alone: a missing setting is normal and must not log
            // anything, unlike an invalid one.
            EXPECT_EQ(log.lines().size(), 0u) << row.name << log.all("\n");
        }
    }
}

} // namespace

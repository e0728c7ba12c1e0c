// The service's message interceptors: which encode operation a sender's
// object id selects and with which crypto handle, and how a protected
// submessage or message is decoded in place under the match tables' locks
// (none with the two-stage release of crypto handles), failures logged once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "mig/mig_rtpsMessage.h"
#include "osapi/osapi_context.h"

#include "participant/ParticipantSecurityI.h"
#include "pres/pres_log.h"
#include "psServiceFixture.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;

constexpr unsigned char kXor = 0x5A;

class PsSecurityForward : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        record_ = plugins_.record();
        record_.pluginWords[0] = &localCryptoHandle_;
        property_.securityPluginsLoaded = 1;
        security_ = &record_;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        // The own prefix: the participant decodes with its own crypto handle.
        const MIGRtpsGuid &g = *PRESParticipant_getGuidRef(participant_);
        own_ = MIGRtpsGuidPrefix{g.hostId, g.appId, g.instanceId};
        // A writer's submessage; its decode reverses a fixed XOR in place
        // and drops the first four octets (the protection's header).
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE,
                            [](const SecurityCall &c) -> int64_t {
                                *reinterpret_cast<int32_t *>(c.args[0]) = 2;
                                return 1;
                            });
        unxor_ = [this](const SecurityCall &c) -> int64_t {
            onDecode();
            auto *b = reinterpret_cast<REDABuffer *>(c.args[1]);
            if (b->length < 4) {
                return 0;
            }
            b->pointer += 4;
            b->length -= 4;
            for (int32_t i = 0; i < b->length; ++i) {
                b->pointer[i] = static_cast<char>(b->pointer[i] ^ kXor);
            }
            return 1;
        };
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE, unxor_);
        // The message slot's buffer is its second argument too.
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE, unxor_);
    }

    int encode(uint32_t objectId, void *handle, int preSharedKey) {
        char out[64];
        REDABuffer output{sizeof(out), out};
        char plain[8] = {};
        const REDABuffer buffers[1] = {{sizeof(plain), plain}};
        return service_->encodeInterceptor.function(&service_->encodeInterceptor, &output, buffers,
                                                    1, objectId, handle, nullptr, preSharedKey,
                                                    worker_);
    }

    // Decodes "HEAD" + XORed text; the decoded octets, or "" on failure.
    std::string decode(const std::string &text, int isMessage, int *result = nullptr) {
        std::string protectedBytes = "HEAD";
        for (const char c : text) {
            protectedBytes += static_cast<char>(c ^ kXor);
        }
        char room[128];
        const REDABuffer encoded{static_cast<int32_t>(protectedBytes.size()),
                                 protectedBytes.data()};
        REDABuffer decoded{sizeof(room), room};
        const int ok = service_->decodeInterceptor.function(&service_->decodeInterceptor, &encoded,
                                                            &decoded, isMessage, &own_, worker_);
        if (result != nullptr) {
            *result = ok;
        }
        if (ok == 0) {
            return "";
        }
        EXPECT_EQ(decoded.pointer, room);
        return std::string(room, static_cast<size_t>(decoded.length));
    }

    // Whether another worker could lock a match table (the writer-match
    // table unless given) while the plugins decoded: waits up to wait for it.
    void probeLockWhileDecoding(std::chrono::milliseconds wait,
                                REDACursorPerWorker *table = nullptr) {
        probeWait_ = wait;
        probeTable_ = table != nullptr ? table : service_->cursors.writerMatch[0];
        probing_ = true;
    }
    void onDecode() {
        if (!probing_) {
            return;
        }
        probing_ = false;
        locked_ = false;
        prober_ = std::thread([this] {
            REDAWorker *w = REDAWorkerFactory_createWorker(env_.factory(), "prober");
            REDACursor *cursor = nullptr;
            if (REDACursorPerWorker_assertAndStartCursorFnc(probeTable_, &cursor, nullptr, w) &&
                REDACursor_lockTable(cursor, nullptr)) {
                std::lock_guard<std::mutex> lock(mutex_);
                locked_ = true;
                cv_.notify_all();
            }
            if (cursor != nullptr) {
                REDACursor_finish(cursor);
            }
            REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        lockedWhileDecoding_ = cv_.wait_for(lock, probeWait_, [this] { return locked_; });
    }
    void joinProber() {
        if (prober_.joinable()) {
            prober_.join();
        }
    }

    pavo::test::SecurityPlugins plugins_;
    pavo::test::SecurityPlugins::Handler unxor_;
    PRESParticipantSecurityPlugins record_{};
    int localCryptoHandle_ = 0;
    MIGRtpsGuidPrefix own_{};
    bool probing_ = false;
    REDACursorPerWorker *probeTable_ = nullptr;
    std::chrono::milliseconds probeWait_{0};
    std::thread prober_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool locked_ = false;
    bool lockedWhileDecoding_ = false;
};

TEST_F(PsSecurityForward, TheSenderChoosesTheEncodeOperationAndTheHandle) {
    int endpointHandle = 0;
    const struct {
        uint32_t objectId;
        int slot;
        void *handle;
    } cases[] = {
        {0x0000010Cu, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE, &endpointHandle},
        {0x00000102u, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE, &endpointHandle},
        {0xFF0202C3u, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE, &endpointHandle},
        {0x00000107u, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE, &endpointHandle},
        {0x0000013Cu, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE, &endpointHandle},
        // A whole message goes with the participant's own handle, whatever
        // was passed.
        {0x000001C1u, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE, &localCryptoHandle_},
        {0u, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE, &localCryptoHandle_},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.objectId);
        plugins_.clearCalls();
        plugins_.setResult(c.slot, 7); // handed back unchanged
        EXPECT_EQ(encode(c.objectId, &endpointHandle, 1), 7);
        const auto calls = plugins_.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, c.slot);
        EXPECT_EQ(calls[0].participant, participant_);
        EXPECT_EQ(calls[0].worker, worker_);
        EXPECT_EQ(calls[0].args[2], 1u); // the buffer count
        EXPECT_EQ(calls[0].args[3], reinterpret_cast<uintptr_t>(c.handle));
        if (c.slot == PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE) {
            EXPECT_EQ(calls[0].args[5], 1u); // the pre-shared-key flag
        }
        plugins_.setResult(c.slot, 1);
    }
}

TEST_F(PsSecurityForward, ProtectedBytesAreDecodedInTheInterpretersSpace) {
    EXPECT_EQ(decode("submessage", 0), "submessage");
    EXPECT_EQ(decode("a whole message", 1), "a whole message");
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE), 1);
}

TEST_F(PsSecurityForward, AFailedDecodeIsLoggedOnceAndRefused) {
    const struct {
        int isMessage;
        int slot;
        const char *line;
    } cases[] = {
        {0, PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE,
         "FAILED TO DECODE | submessage. Dropping the rest of the message."},
        {1, PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE,
         "FAILED TO DECODE | message. Dropping message."},
    };
    for (const auto &c : cases) {
        plugins_.setHandler(c.slot, {});
        plugins_.setResult(c.slot, 0);
        LogCapture log(PRESLog_setBitmaps);
        int result = -1;
        EXPECT_EQ(decode("x", c.isMessage, &result), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(log.count(c.line), 1) << log.all("\n");
    }
    // Less room than the protected bytes: refused before the plugins.
    char room[2];
    char bytes[8] = {};
    const REDABuffer encoded{sizeof(bytes), bytes};
    REDABuffer decoded{sizeof(room), room};
    plugins_.clearCalls();
    EXPECT_EQ(service_->decodeInterceptor.function(&service_->decodeInterceptor, &encoded, &decoded,
                                                   0, &own_, worker_),
              0);
    EXPECT_TRUE(plugins_.calls().empty());
}

// A protected endpoint submessage is taken only when it is one the kind of
// endpoint whose key protected it sends: a writer's key decodes DATA,
// HEARTBEAT or GAP, a reader's ACKNACK or NACK_FRAG. Anything else is a
// failed decode, logged, and the rest of the message is dropped.
TEST_F(PsSecurityForward, AnEndpointSubmessageIsTakenOnlyUnderItsSendersKind) {
    constexpr int32_t kReaderKey = 1;
    constexpr int32_t kWriterKey = 2;
    const struct {
        int32_t category;
        unsigned char id;
        bool taken;
    } rows[] = {
        {kWriterKey, MIG_RTPS_DATA, true},
        {kWriterKey, MIG_RTPS_DATA_FRAG, true},
        {kWriterKey, MIG_RTPS_HEARTBEAT, true},
        {kWriterKey, MIG_RTPS_GAP, true},
        {kWriterKey, MIG_RTPS_ACK, false},
        {kWriterKey, MIG_RTPS_NACK_FRAG, false},
        {kReaderKey, MIG_RTPS_ACK, true},
        {kReaderKey, MIG_RTPS_NACK_FRAG, true},
        {kReaderKey, MIG_RTPS_DATA, false},
        {kReaderKey, MIG_RTPS_DATA_FRAG, false},
        {kReaderKey, MIG_RTPS_HEARTBEAT, false},
        {kReaderKey, MIG_RTPS_GAP, false},
        // Not an endpoint's: the interpreter reads it as it would in the clear.
        {kReaderKey, MIG_RTPS_INFO_TS, true},
    };
    int32_t category = 0;
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE,
                        [&category](const SecurityCall &c) -> int64_t {
                            *reinterpret_cast<int32_t *>(c.args[0]) = category;
                            return 1;
                        });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE, unxor_);
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "category " << row.category << ", id 0x" << std::hex
                                          << static_cast<int>(row.id));
        category = row.category;
        const std::string submessage{static_cast<char>(row.id), 0x01, 0x00, 0x00};
        LogCapture log(PRESLog_setBitmaps);
        int result = -1;
        EXPECT_EQ(decode(submessage, 0, &result), row.taken ? submessage : "");
        EXPECT_EQ(result, row.taken ? 1 : 0);
        EXPECT_EQ(log.count("FAILED TO DECODE | submessage. Dropping the rest of the message."),
                  row.taken ? 0 : 1)
            << log.all("\n");
        EXPECT_EQ(log.count("decoded with a"), row.taken ? 0 : 1) << log.all("\n");
    }
}

TEST_F(PsSecurityForward, ASubmessageIsDecodedWithTheMatchTablesLockedUnlessReleasedInTwoStages) {
    REDACursorPerWorker *const tables[] = {service_->cursors.writerMatch[0],
                                           service_->cursors.readerMatch[0]};
    for (REDACursorPerWorker *table : tables) {
        SCOPED_TRACE(table == tables[0] ? "writer matches" : "reader matches");
        // Locked: the other worker gets the table only once the decode is done.
        probeLockWhileDecoding(std::chrono::milliseconds(100), table);
        EXPECT_EQ(decode("locked", 0), "locked");
        joinProber();
        EXPECT_TRUE(locked_);
        EXPECT_FALSE(lockedWhileDecoding_);
        // Two-stage release: not locked.
        pavo::pres::participant::setPreunregisterEnabled(participant_, true);
        probeLockWhileDecoding(std::chrono::seconds(30), table);
        EXPECT_EQ(decode("unlocked", 0), "unlocked");
        joinProber();
        EXPECT_TRUE(lockedWhileDecoding_);
        pavo::pres::participant::setPreunregisterEnabled(participant_, false);
    }
    // A whole message takes no lock either.
    probeLockWhileDecoding(std::chrono::seconds(30));
    EXPECT_EQ(decode("a message", 1), "a message");
    joinProber();
    EXPECT_TRUE(lockedWhileDecoding_);
}

// On a thread with an activity context the plugins run in the security
// category under the participant and the hook's activity; the category and
// the context's depth are back afterwards. Without one the same calls work
// (the other tests).
TEST_F(PsSecurityForward, ThePluginsRunUnderTheHooksActivity) {
    ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
    ASSERT_EQ(
        MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY, 1, 32, 1),
        1);
    MOXOsapiContext *context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
    ASSERT_NE(context, nullptr);
    MOXOsapiContext *const saved = worker_->activityContext;
    worker_->activityContext = context;
    const uint32_t depth = context->depth;
    const uint32_t category = context->category;
    std::vector<std::string> activities;
    std::vector<uint32_t> categories;
    const auto note = [&]() {
        char text[512];
        MOXOsapiActivityContext_getString(text, sizeof(text));
        activities.emplace_back(text);
        categories.push_back(context->category);
    };
    for (const int slot : {PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE,
                           PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE,
                           PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE}) {
        plugins_.setHandler(slot, [&](const SecurityCall &) -> int64_t {
            note();
            return 1;
        });
    }
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE,
                        [&](const SecurityCall &c) -> int64_t {
                            note();
                            *reinterpret_cast<int32_t *>(c.args[0]) = 2;
                            return 1;
                        });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE,
                        [&](const SecurityCall &) -> int64_t {
                            note();
                            return 1;
                        });
    int handle = 0;
    EXPECT_EQ(encode(0x102u, &handle, 0), 1);
    EXPECT_EQ(encode(0x107u, &handle, 0), 1);
    EXPECT_EQ(encode(0x1C1u, &handle, 0), 1);
    EXPECT_EQ(decode("sub", 0), "sub");
    int result = 0;
    (void)decode("message", 1, &result);
    EXPECT_EQ(result, 1);

    worker_->activityContext = saved;
    const uint32_t depthAfter = context->depth;
    const uint32_t categoryAfter = context->category;
    MOXOsapiContextSupport_finalizeContextTss();
    MOXOsapiContextSupport_disable();

    const char *const expected[] = {"ENCODE DW SUBMESSAGE", "ENCODE DR SUBMESSAGE",
                                    "ENCODE RTPS MESSAGE", "DECODE RTPS submessage from",
                                    "DECODE RTPS message from"};
    ASSERT_EQ(activities.size(), std::size(expected));
    for (size_t i = 0; i < activities.size(); ++i) {
        SCOPED_TRACE(activities[i]);
        EXPECT_NE(activities[i].find(expected[i]), std::string::npos);
        EXPECT_NE(activities[i].find("Domain="), std::string::npos);
        EXPECT_NE(categories[i] & MOX_OSAPI_CONTEXT_CATEGORY_SECURITY, 0u);
    }
    EXPECT_EQ(depthAfter, depth);
    EXPECT_EQ(categoryAfter, category);
}

} // namespace

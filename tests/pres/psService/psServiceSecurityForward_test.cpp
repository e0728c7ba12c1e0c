// The service's message interceptors: which encode operation a sender's
// object id selects and with which crypto handle, and how a protected
// submessage or message is decoded in place under the match tables' locks
// (none with the two-stage release of crypto handles), failures logged once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "osapi/osapi_context.h"

#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_log.h"
#include "psServiceFixture.h"
#include "support/logCapture.h"
#include "support/pcap.h"
#include "support/securityPlugins.h"
#include "support/tshark.h"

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

    REDACursorPerWorker *matchTable(uint32_t localId) const {
        return (localId & 0x3Fu) == 0x02 ? service_->cursors.writerMatch[0]
                                         : service_->cursors.readerMatch[0];
    }

    // A match of a remote endpoint and a local one whose security state
    // holds handle (replaced when there is one), with its weak reference as
    // the link asserts a match.
    void insertMatch(const MIGRtpsGuid &remote, uint32_t localId, void *handle,
                     REDAWorker *worker = nullptr) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            matchTable(localId), &cursor, nullptr, worker != nullptr ? worker : worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceMatchingKey key{remote, localId};
        PRESPsServiceMatchingRO ro{};
        PRESPsServiceMatchingRW rw{};
        rw.isCompatible = 1;
        rw.remoteCryptoHandle = handle;
        REDAWeakReference reference{};
        EXPECT_TRUE(REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, &reference, &key,
                                                      &ro, &rw, service_->remoteEndpointRecordEA));
        REDACursor_finish(cursor);
    }
    // Removes that match, through worker (the test's own unless given).
    void removeMatch(const MIGRtpsGuid &remote, uint32_t localId, REDAWorker *worker = nullptr) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            matchTable(localId), &cursor, nullptr, worker != nullptr ? worker : worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceMatchingKey key{remote, localId};
        EXPECT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
        EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
        REDACursor_finish(cursor);
    }
    // Changes the handle the match holds, in place.
    void setMatchHandle(const MIGRtpsGuid &remote, uint32_t localId, void *handle) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(matchTable(localId), &cursor,
                                                                nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceMatchingKey key{remote, localId};
        EXPECT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
        auto *rw =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        ASSERT_NE(rw, nullptr);
        rw->remoteCryptoHandle = handle;
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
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
    // A writer 0x202 and a reader 0x207 of the participant itself, each
    // matched under the handle the plugins name for its key.
    constexpr uint32_t kWriter = 0x202u;
    constexpr uint32_t kReader = 0x207u;
    int writerHandle = 0;
    int readerHandle = 0;
    insertMatch({own_.hostId, own_.appId, own_.instanceId, kWriter}, 0x107u, &writerHandle);
    insertMatch({own_.hostId, own_.appId, own_.instanceId, kReader}, 0x102u, &readerHandle);
    int32_t category = 0;
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE,
                        [&](const SecurityCall &c) -> int64_t {
                            *reinterpret_cast<int32_t *>(c.args[0]) = category;
                            *reinterpret_cast<void **>(c.args[1]) = &writerHandle;
                            *reinterpret_cast<void **>(c.args[2]) = &readerHandle;
                            return 1;
                        });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE, unxor_);
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "category " << row.category << ", id 0x" << std::hex
                                          << static_cast<int>(row.id));
        category = row.category;
        // The ids of the endpoint whose key it was; DATA and DATA_FRAG put
        // four octets before them.
        const bool data = row.id == MIG_RTPS_DATA || row.id == MIG_RTPS_DATA_FRAG;
        std::string submessage{static_cast<char>(row.id), 0x01,
                               static_cast<char>(data ? 0x0C : 0x08), 0x00};
        if (data) {
            submessage += std::string(4, '\0');
        }
        const bool fromReader = row.id == MIG_RTPS_ACK || row.id == MIG_RTPS_NACK_FRAG;
        for (const uint32_t id : {fromReader ? kReader : 0x107u, fromReader ? 0x102u : kWriter}) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                submessage += static_cast<char>((id >> shift) & 0xFFu);
            }
        }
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

// ---- a protected submessage that names another endpoint than its key's ----

void putBE32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFFu);
    }
}
void putLE16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFFu);
    out += static_cast<char>((v >> 8) & 0xFFu);
}
void putLE32(std::string &out, uint32_t v) {
    putLE16(out, v & 0xFFFFu);
    putLE16(out, v >> 16);
}
void putPrefix(std::string &out, const MIGRtpsGuidPrefix &p) {
    putBE32(out, p.hostId);
    putBE32(out, p.appId);
    putBE32(out, p.instanceId);
}
// A little-endian submessage of id with body.
std::string submessage(unsigned char id, const std::string &body) {
    std::string out{static_cast<char>(id), 0x01};
    putLE16(out, static_cast<uint32_t>(body.size()));
    return out + body;
}
// A DATA (sequence number 1, no payload), a HEARTBEAT (1 to 1) or an
// ACKNACK (nothing missing) between the two ids.
std::string endpointSubmessage(unsigned char id, uint32_t readerId, uint32_t writerId) {
    std::string body;
    if (id == MIG_RTPS_DATA) {
        body += std::string(2, '\0');
        putLE16(body, 16);
    }
    putBE32(body, readerId);
    putBE32(body, writerId);
    if (id == MIG_RTPS_DATA) {
        putLE32(body, 0);
        putLE32(body, 1);
    } else if (id == MIG_RTPS_HEARTBEAT) {
        for (const uint32_t word : {0u, 1u, 0u, 1u, 1u}) {
            putLE32(body, word);
        }
    } else {
        for (const uint32_t word : {0u, 2u, 0u, 1u}) {
            putLE32(body, word);
        }
    }
    return submessage(id, body);
}
std::string xored(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(c ^ kXor);
    }
    return text;
}
// What the plugins protect: a prefix naming the key, the XORed content, a
// postfix with an empty tag.
std::string protectedForm(unsigned char prefixId, unsigned char postfixId, unsigned char key,
                          const std::string &content) {
    std::string prefix;
    putBE32(prefix, 0x00000002u);
    prefix += std::string{static_cast<char>(key), 0, 0, 0};
    prefix += std::string(12, '\0');
    return submessage(prefixId, prefix) + submessage(MIG_RTPS_SEC_BODY, xored(content)) +
           submessage(postfixId, std::string(16, '\0'));
}
std::string header(const MIGRtpsGuidPrefix &p) {
    std::string out = "RTPS";
    out += std::string{2, 5, 1, 1};
    putPrefix(out, p);
    return out;
}
std::string infoSource(const MIGRtpsGuidPrefix &p) {
    std::string body(4, '\0');
    body += std::string{2, 5, 1, 1};
    putPrefix(body, p);
    return submessage(MIG_RTPS_INFO_SRC, body);
}
// The XORed content of the SEC_BODY at at of the buffer, moved to to: its
// length, or -1.
int32_t unprotect(REDABuffer &b, int32_t at, int32_t to) {
    if (b.length < at + 4 || static_cast<unsigned char>(b.pointer[at]) != MIG_RTPS_SEC_BODY) {
        return -1;
    }
    const auto octet = [&](int32_t i) { return static_cast<unsigned char>(b.pointer[i]); };
    const int32_t n = octet(at + 2) | (octet(at + 3) << 8);
    if (n > b.length - at - 4) {
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        b.pointer[to + i] = static_cast<char>(b.pointer[at + 4 + i] ^ kXor);
    }
    return n;
}

constexpr uint32_t kLocalWriter = 0x00000102u;
constexpr uint32_t kLocalReader = 0x00000107u;
constexpr uint32_t kVolatileWriter = 0xFF0202C3u;
constexpr uint32_t kVolatileReader = 0xFF0202C4u;
constexpr uint32_t kUnknown = 0;

// Two authorized remote participants, P and Q. P owns writers A and B and
// readers D and E, Q a writer C and a reader F of the same object ids as A
// and D; P's secure volatile writer V too. Each remote endpoint has a
// match with a crypto handle of its own and an interpreter listener; the
// plugins' preprocess finds the handle by the key id in the prefix, of
// whichever participant, as a plugin is free to.
class ProtectedSender : public PsSecurityForward {
  protected:
    enum Endpoint { A, B, C, D, E, F, V, kEndpoints };
    struct Remote {
        const MIGRtpsGuidPrefix *prefix;
        uint32_t objectId;
        uint32_t localId;
        int32_t category;
    };

    void SetUp() override {
        PsSecurityForward::SetUp();
        const Remote remotes[kEndpoints] = {
            {&p_, 0x00000202u, kLocalReader, 2},       {&p_, 0x00000302u, kLocalReader, 2},
            {&q_, 0x00000202u, kLocalReader, 2},       {&p_, 0x00000207u, kLocalWriter, 1},
            {&p_, 0x00000307u, kLocalWriter, 1},       {&q_, 0x00000207u, kLocalWriter, 1},
            {&p_, kVolatileWriter, kVolatileReader, 2}};
        std::copy(std::begin(remotes), std::end(remotes), remotes_);
        authorize(p_, &participantHandles_[0]);
        authorize(q_, &participantHandles_[1]);
        MIGInterpreter *interpreter = service_->facade->interpreter;
        MIGInterpreterProperty property = MIG_INTERPRETER_PROPERTY_DEFAULT;
        MIGInterpreter_getProperty(interpreter, &property);
        ASSERT_EQ(property.securityInterceptor, &service_->decodeInterceptor);
        property.securityBuffers = 1;
        MIGInterpreter_setProperty(interpreter, &property);
        for (int e = 0; e < kEndpoints; ++e) {
            const Remote &r = remotes_[e];
            const MIGRtpsGuid guid{r.prefix->hostId, r.prefix->appId, r.prefix->instanceId,
                                   r.objectId};
            insertMatch(guid, r.localId, &endpointHandles_[e]);
            unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
            parameter[0] = static_cast<unsigned char>(e);
            const MIGInterpreterListenerKey key{r.prefix->hostId, r.prefix->appId,
                                                r.prefix->instanceId, r.objectId, r.localId};
            ASSERT_EQ(
                MIGInterpreter_assertListener(interpreter, &key, &listener_, parameter, worker_),
                1);
        }
        delivered_ = &delivered;
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE,
                            [this](const SecurityCall &c) -> int64_t {
                                const auto *b = reinterpret_cast<const REDABuffer *>(c.args[3]);
                                if (b->length < 12) {
                                    return 0;
                                }
                                const auto key = static_cast<unsigned char>(b->pointer[8]);
                                void *handle = nullptr;
                                int32_t category = 2;
                                if (key < kEndpoints) {
                                    handle = &endpointHandles_[key];
                                    category = remotes_[key].category;
                                }
                                *reinterpret_cast<int32_t *>(c.args[0]) = category;
                                *reinterpret_cast<void **>(c.args[category == 2 ? 1 : 2]) = handle;
                                *reinterpret_cast<void **>(c.args[category == 2 ? 2 : 1]) =
                                    &localCryptoHandle_;
                                return 1;
                            });
        const auto decodeSubmessage = [](const SecurityCall &c) -> int64_t {
            auto *b = reinterpret_cast<REDABuffer *>(c.args[1]);
            const int32_t n = unprotect(*b, 24, 0);
            b->length = n;
            return n > 0 ? 1 : 0;
        };
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE,
                            decodeSubmessage);
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE,
                            decodeSubmessage);
        // A message keeps its header; what follows it is the SEC_BODY's.
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE,
                            [](const SecurityCall &c) -> int64_t {
                                auto *b = reinterpret_cast<REDABuffer *>(c.args[1]);
                                const int32_t n = unprotect(*b, 44, 20);
                                b->length = 20 + n;
                                return n > 0 ? 1 : 0;
                            });
    }
    void TearDown() override {
        delivered_ = nullptr;
        PsSecurityForward::TearDown();
    }

    void authorize(const MIGRtpsGuidPrefix &p, int *cryptoHandle) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant_->cursors.remoteParticipantSecurity[0], &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESRemoteParticipantSecurityKey key{p.hostId, p.appId, p.instanceId, 0};
        const PRESRemoteParticipantSecurityRO ro{};
        PRESRemoteParticipantSecurityRW rw{};
        rw.cryptoHandle = cryptoHandle;
        EXPECT_TRUE(REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, &ro,
                                                      &rw, participant_->recordExclusiveArea));
        REDACursor_finish(cursor);
    }
    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *, const MOXNtpTime *,
                            const void *parameter, int32_t, REDAWorker *) {
        if (delivered_ != nullptr) {
            delivered_->push_back(*static_cast<const unsigned char *>(parameter));
        }
        return 1;
    }

    MIGRtpsGuidPrefix p_{0x0A0A0A0Au, 0x0A0A0A0Bu, 0x0A0A0A0Cu};
    MIGRtpsGuidPrefix q_{0x0B0B0B0Au, 0x0B0B0B0Bu, 0x0B0B0B0Cu};
    Remote remotes_[kEndpoints]{};
    int participantHandles_[2] = {};
    int endpointHandles_[kEndpoints] = {};
    MIGInterpreterListener listener_{onSubmessage};
    std::vector<int> delivered;
    static inline std::vector<int> *delivered_ = nullptr;
};

// A protected endpoint submessage is taken only when the remote endpoint it
// names (by the message's source prefix and its writer or reader id) has a
// match holding the handle its key was decoded with: a participant with
// one matched writer's key cannot pass a DATA or HEARTBEAT off as another
// writer's, of its own or, with another header prefix or an INFO_SRC, of
// another participant; readers the same. Refused rows are failed decodes.
// A whole protected message is the participant's: every endpoint of the
// participant its header names is covered by it.
TEST_F(ProtectedSender, AnEndpointSubmessageIsTakenOnlyFromTheEndpointWhoseKeyDecodedIt) {
    constexpr int kNone = -1;
    constexpr unsigned char kNoHandle = 0x7F;
    const struct {
        const char *name;
        bool fromQ;        // the header's prefix is Q's, not P's
        bool infoSourceQ;  // an INFO_SRC with Q's prefix first
        bool wholeMessage; // SRTPS-protected, the submessage inside in the clear
        unsigned char key;
        unsigned char id;
        uint32_t readerId;
        uint32_t writerId;
        int taken; // the listener that gets it, or kNone
    } rows[] = {
        {"A's DATA under A's key", false, false, false, A, MIG_RTPS_DATA, kLocalReader, 0x202, A},
        {"A's HEARTBEAT to any reader under A's key", false, false, false, A, MIG_RTPS_HEARTBEAT,
         kUnknown, 0x202, A},
        {"B's DATA under A's key", false, false, false, A, MIG_RTPS_DATA, kLocalReader, 0x302,
         kNone},
        {"B's HEARTBEAT to any reader under A's key", false, false, false, A, MIG_RTPS_HEARTBEAT,
         kUnknown, 0x302, kNone},
        {"C's DATA under A's key, from Q's header", true, false, false, A, MIG_RTPS_DATA,
         kLocalReader, 0x202, kNone},
        {"C's DATA under A's key, through INFO_SRC", false, true, false, A, MIG_RTPS_DATA,
         kLocalReader, 0x202, kNone},
        {"C's DATA under C's key", true, false, false, C, MIG_RTPS_DATA, kLocalReader, 0x202, C},
        {"A's DATA under a key the plugins name no handle for", false, false, false, kNoHandle,
         MIG_RTPS_DATA, kLocalReader, 0x202, kNone},
        {"V's DATA under V's key", false, false, false, V, MIG_RTPS_DATA, kVolatileReader,
         kVolatileWriter, V},
        {"V's DATA under A's key", false, false, false, A, MIG_RTPS_DATA, kVolatileReader,
         kVolatileWriter, kNone},
        {"D's ACKNACK under D's key", false, false, false, D, MIG_RTPS_ACK, 0x207, kLocalWriter, D},
        {"D's ACKNACK to any writer under D's key", false, false, false, D, MIG_RTPS_ACK, 0x207,
         kUnknown, D},
        {"E's ACKNACK under D's key", false, false, false, D, MIG_RTPS_ACK, 0x307, kLocalWriter,
         kNone},
        {"E's ACKNACK to any writer under D's key", false, false, false, D, MIG_RTPS_ACK, 0x307,
         kUnknown, kNone},
        {"F's ACKNACK under D's key, from Q's header", true, false, false, D, MIG_RTPS_ACK, 0x207,
         kLocalWriter, kNone},
        {"F's ACKNACK under D's key, through INFO_SRC", false, true, false, D, MIG_RTPS_ACK, 0x207,
         kLocalWriter, kNone},
        {"F's ACKNACK under F's key", true, false, false, F, MIG_RTPS_ACK, 0x207, kLocalWriter, F},
        {"B's DATA in P's protected message", false, false, true, 0, MIG_RTPS_DATA, kLocalReader,
         0x302, B},
        {"E's ACKNACK in P's protected message", false, false, true, 0, MIG_RTPS_ACK, 0x307,
         kLocalWriter, E},
    };
    std::vector<pavo::test::PcapDatagram> datagrams;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string inner = endpointSubmessage(row.id, row.readerId, row.writerId);
        std::string datagram = header(row.fromQ ? q_ : p_);
        if (row.wholeMessage) {
            datagram +=
                protectedForm(MIG_RTPS_SRTPS_PREFIX, MIG_RTPS_SRTPS_POSTFIX, row.key, inner);
        } else {
            if (row.infoSourceQ) {
                datagram += infoSource(q_);
            }
            datagram += protectedForm(MIG_RTPS_SEC_PREFIX, MIG_RTPS_SEC_POSTFIX, row.key, inner);
        }
        datagrams.push_back(pavo::test::pcapDatagram(7410, 7411, datagram));
        delivered.clear();
        LogCapture log(PRESLog_setBitmaps);
        pstest::parseDatagram(service_, datagram.data(), datagram.size(), 1, worker_);
        EXPECT_EQ(delivered, row.taken == kNone ? std::vector<int>{} : std::vector<int>{row.taken});
        const int refused = row.taken == kNone ? 1 : 0;
        EXPECT_EQ(log.count("decoded with a key none of its matches holds"), refused)
            << log.all("\n");
        EXPECT_EQ(log.count("FAILED TO DECODE | submessage. Dropping the rest of the message."),
                  refused)
            << log.all("\n");
    }
    // What the rows sent, as a protocol analyser reads it.
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string pcap = pavo::test::writeTempPcapUdp("/tmp/protectedSenderXXXXXX", datagrams);
    ASSERT_FALSE(pcap.empty());
    const std::string text = pavo::test::tsharkText(pcap, {.format = "-V"});
    std::remove(pcap.c_str());
    const auto occurrences = [&text](const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(occurrences("Malformed"), 0u) << text;
    EXPECT_EQ(occurrences("submessageId: SEC_PREFIX"), std::size(rows) - 2) << text;
    EXPECT_EQ(occurrences("submessageId: SRTPS_PREFIX"), 2u) << text;
    EXPECT_EQ(occurrences("submessageId: INFO_SRC"), 2u) << text;
}

// The match a DATA was last taken under is gone back to directly for the
// next DATA of its writer, but checked again each time: once it is removed
// (also while the plugins decode, in the two-stage release, where the hook
// locks no table), holds another handle or none, the writer's DATA under
// its old key is refused, unless another match of the writer still holds
// that key; the tables locked or not.
TEST_F(ProtectedSender, AMatchFoundForAnEarlierSubmessageIsCheckedAgain) {
    const MIGRtpsGuid writerA{p_.hostId, p_.appId, p_.instanceId, 0x202};
    constexpr uint32_t kOtherReader = 0x00000207u + 0x100u; // another local reader
    enum Change { None, Remove, RemoveWhileDecoding, OtherHandle, NoHandle, MovedToOtherReader };
    const struct {
        const char *name;
        Change change;
        bool taken;
    } rows[] = {
        {"unchanged", None, true},
        {"removed", Remove, false},
        {"removed while the plugins decode", RemoveWhileDecoding, false},
        {"holding B's handle", OtherHandle, false},
        {"holding no handle", NoHandle, false},
        {"removed, another match of the writer holding its handle", MovedToOtherReader, true},
    };
    const std::string datagram =
        header(p_) + protectedForm(MIG_RTPS_SEC_PREFIX, MIG_RTPS_SEC_POSTFIX, A,
                                   endpointSubmessage(MIG_RTPS_DATA, kLocalReader, 0x202));
    REDAWorker *remover = env_.worker("remover");
    bool removeWhileDecoding = false;
    plugins_.setHandler(
        PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE,
        [&](const SecurityCall &c) -> int64_t {
            auto *b = reinterpret_cast<REDABuffer *>(c.args[1]);
            b->length = unprotect(*b, 24, 0);
            if (removeWhileDecoding) {
                removeWhileDecoding = false;
                std::thread([&] { removeMatch(writerA, kLocalReader, remover); }).join();
            }
            return b->length > 0 ? 1 : 0;
        });
    for (const bool twoStage : {false, true}) {
        pavo::pres::participant::setPreunregisterEnabled(participant_, twoStage);
        for (const auto &row : rows) {
            if (row.change == RemoveWhileDecoding && !twoStage) {
                continue; // a locked decode keeps the remover out until it is done
            }
            SCOPED_TRACE(std::string(row.name) + (twoStage ? ", two-stage release" : ""));
            insertMatch(writerA, kLocalReader, &endpointHandles_[A]);
            delivered.clear();
            pstest::parseDatagram(service_, datagram.data(), datagram.size(), 1, worker_);
            ASSERT_EQ(delivered, std::vector<int>{A});
            switch (row.change) {
            case None:
                break;
            case Remove:
                removeMatch(writerA, kLocalReader);
                break;
            case RemoveWhileDecoding:
                removeWhileDecoding = true;
                break;
            case OtherHandle:
                setMatchHandle(writerA, kLocalReader, &endpointHandles_[B]);
                break;
            case NoHandle:
                setMatchHandle(writerA, kLocalReader, nullptr);
                break;
            case MovedToOtherReader:
                removeMatch(writerA, kLocalReader);
                insertMatch(writerA, kOtherReader, &endpointHandles_[A]);
                break;
            }
            delivered.clear();
            LogCapture log(PRESLog_setBitmaps);
            pstest::parseDatagram(service_, datagram.data(), datagram.size(), 1, worker_);
            EXPECT_FALSE(removeWhileDecoding);
            EXPECT_EQ(delivered, row.taken ? std::vector<int>{A} : std::vector<int>{});
            EXPECT_EQ(log.count("decoded with a key none of its matches holds"), row.taken ? 0 : 1)
                << log.all("\n");
            if (row.change == MovedToOtherReader) {
                removeMatch(writerA, kOtherReader);
            }
        }
    }
    pavo::pres::participant::setPreunregisterEnabled(participant_, false);
}

// With the two-stage release the hook reads a match's handle while no
// table is locked: a match whose read-write area another thread changes
// while the plugins decode still gives the handle it holds, and every DATA
// of its writer under its key is taken.
TEST_F(ProtectedSender, AMatchChangedOnAnotherThreadDuringUnlockedDecodesStillTakesItsWritersData) {
    pavo::pres::participant::setPreunregisterEnabled(participant_, true);
    const std::string datagram =
        header(p_) + protectedForm(MIG_RTPS_SEC_PREFIX, MIG_RTPS_SEC_POSTFIX, A,
                                   endpointSubmessage(MIG_RTPS_DATA, kLocalReader, 0x202));
    REDAWorker *other = env_.worker("modifier");
    int changes = 0;
    plugins_.setHandler(
        PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE,
        [&](const SecurityCall &c) -> int64_t {
            auto *b = reinterpret_cast<REDABuffer *>(c.args[1]);
            b->length = unprotect(*b, 24, 0);
            std::thread modifier([&] {
                const PRESPsServiceMatchingKey key{{p_.hostId, p_.appId, p_.instanceId, 0x202},
                                                   kLocalReader};
                REDACursor *cursor = nullptr;
                if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.readerMatch[0],
                                                                 &cursor, nullptr, other)) {
                    return;
                }
                if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
                    auto *rw = static_cast<PRESPsServiceMatchingRW *>(
                        REDACursor_modifyReadWriteArea(cursor, nullptr));
                    if (rw != nullptr) {
                        rw->isLinked ^= 1;
                        ++changes;
                    }
                }
                REDACursor_finish(cursor);
            });
            modifier.join();
            return b->length > 0 ? 1 : 0;
        });
    constexpr int kDecodes = 20;
    for (int i = 0; i < kDecodes; ++i) {
        pstest::parseDatagram(service_, datagram.data(), datagram.size(), 1, worker_);
    }
    EXPECT_EQ(changes, kDecodes);
    EXPECT_EQ(delivered, std::vector<int>(kDecodes, A));
    pavo::pres::participant::setPreunregisterEnabled(participant_, false);
}

} // namespace

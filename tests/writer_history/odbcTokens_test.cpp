// The crypto tokens of a database writer history over the real SQLite
// driver: lent after restore for one pass, the key-revision state stored in
// the WH row, the stored lengths checked at restore, the retransformation
// of stored payloads and keys, and the operations the history does not
// offer. No token byte may reach a log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "odbcAddFixture.h"

namespace {

using namespace whodbc;

constexpr int kOdbcTokensWrite = 0;
// Token bytes no log line may show, in hexadecimal or as text.
const std::string kTokens = "TOKEN-SECRET-0123456789";

// The bytes as SQL's hex() shows them.
std::string sqlHex(const std::string &bytes) {
    return pavo::test::hex(bytes, {.upper = true});
}

// A writer that stores tokens in its WH row, and the run that restores them.
struct TokenRuns {
    DatabaseFolder folder;
    AddProperty w{true};
    std::string id;

    TokenRuns() {
        w.p.cryptoTokens = kTokens.data();
        w.p.cryptoTokensLength = static_cast<int32_t>(kTokens.size());
        OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
        id = first.id();
        OdbcHistory::Added a = first.add(kOdbcTokensWrite, 1);
        EXPECT_EQ(a.rc, 0);
        first.returnLoan(a.sample);
    }
    // Samples read for a request stay cached (and are freed with the history).
    std::unique_ptr<OdbcHistory> restore() {
        return std::make_unique<OdbcHistory>(w.p, Attributes{{"sample_cache_max_size", "-1"}}, 0,
                                             false, &folder);
    }
    std::string sql(const std::string &query) const {
        std::string out = folder.sqlite(folder.file(), query);
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
};

PAVO_WriterHistory_CryptoTokens lend(OdbcHistory &t, int expected = 0) {
    PAVO_WriterHistory_CryptoTokens tokens{7, {7, nullptr}, {7, nullptr}};
    EXPECT_EQ(t.pl()->getCryptoTokens(t.pl(), &tokens, t.h), expected);
    return tokens;
}

TEST(OdbcTokens, LentAfterRestoreForOnePass) {
    TokenRuns runs;
    EXPECT_EQ(runs.sql("SELECT crypto_tokens_length, hex(crypto_tokens) FROM WH"),
              std::to_string(kTokens.size()) + "|" + sqlHex(kTokens));
    auto t = runs.restore();
    PAVO_WriterHistory_CryptoTokens first = lend(*t);
    EXPECT_EQ(first.tokenCount, static_cast<int32_t>(kTokens.size()));
    ASSERT_NE(first.tokens.pointer, nullptr);
    EXPECT_EQ(std::string(first.tokens.pointer, first.tokens.length), kTokens);
    EXPECT_EQ(first.keyRevisionState.length, -1); // none stored
    EXPECT_EQ(first.keyRevisionState.pointer, nullptr);
    PAVO_WriterHistory_CryptoTokens second = lend(*t);
    ASSERT_EQ(t->pl()->returnCryptoTokens(t->pl(), &second, t->h), 0);
    EXPECT_EQ(second.tokens.pointer, nullptr); // the caller's record is cleared
    EXPECT_NE(t->h->cryptoTokens, nullptr);    // one loan is out still
    ASSERT_EQ(t->pl()->returnCryptoTokens(t->pl(), &first, t->h), 0);
    EXPECT_EQ(t->h->cryptoTokens, nullptr);
    EXPECT_EQ(t->h->cryptoTokensLength, 0);
    // A return without a loan frees (nothing left), and succeeds.
    PAVO_WriterHistory_CryptoTokens none{};
    EXPECT_EQ(t->pl()->returnCryptoTokens(t->pl(), &none, t->h), 0);
    // A failed history lends nothing.
    WriterHistoryOdbc_setFailed(t->h);
    const PAVO_WriterHistory_CryptoTokens refused = lend(*t, 2);
    EXPECT_EQ(refused.tokenCount, 0);
    EXPECT_EQ(refused.tokens.pointer, nullptr);
    EXPECT_EQ(refused.keyRevisionState.length, -1);
}

// The key-revision state: none (NULL and its length), one byte and 64 KiB
// round-trip through the WH row.
TEST(OdbcTokens, KeyRevisionStatesRoundTrip) {
    TokenRuns runs;
    const std::string oneByte("\x5a", 1);
    std::string big(64 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 + 1);
    }
    struct Case {
        const std::string *bytes; // null: no buffer
        int32_t length;
        const char *type;
    } cases[] = {{nullptr, -1, "null"}, {&oneByte, 1, "blob"}, {&big, 64 * 1024, "blob"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        {
            auto t = runs.restore();
            PAVO_WriterHistory_CryptoTokens lent = lend(*t);
            ASSERT_EQ(t->pl()->returnCryptoTokens(t->pl(), &lent, t->h), 0);
            std::string copy = c.bytes != nullptr ? *c.bytes : std::string();
            REDABuffer state{c.length, c.bytes != nullptr ? copy.data() : nullptr};
            ASSERT_EQ(t->pl()->storeKeyRevisionInterceptorState(t->pl(), t->h, &state, t->worker()),
                      0);
        }
        EXPECT_EQ(runs.sql("SELECT key_revision_crypto_tokens_length, "
                           "typeof(key_revision_crypto_tokens) FROM WH"),
                  std::to_string(c.length) + "|" + c.type);
        auto t = runs.restore();
        PAVO_WriterHistory_CryptoTokens lent = lend(*t);
        EXPECT_EQ(lent.keyRevisionState.length, c.length);
        if (c.bytes != nullptr) {
            ASSERT_NE(lent.keyRevisionState.pointer, nullptr);
            EXPECT_EQ(std::string(lent.keyRevisionState.pointer, lent.keyRevisionState.length),
                      *c.bytes);
            EXPECT_EQ(runs.sql("SELECT hex(substr(key_revision_crypto_tokens, 1, 16)) FROM WH"),
                      sqlHex(c.bytes->substr(0, 16)));
        } else {
            EXPECT_EQ(lent.keyRevisionState.pointer, nullptr);
        }
        ASSERT_EQ(t->pl()->returnCryptoTokens(t->pl(), &lent, t->h), 0);
    }
}

// A WH row whose stored lengths and blobs disagree fails the restore with
// "restore crypto tokens"; no token byte is logged.
TEST(OdbcTokens, CorruptedRowsFailTheRestore) {
    const char *corruptions[] = {
        "UPDATE WH SET crypto_tokens_length = crypto_tokens_length + 5",
        "UPDATE WH SET crypto_tokens_length = crypto_tokens_length - 5",
        "UPDATE WH SET crypto_tokens = NULL",
        "UPDATE WH SET crypto_tokens_length = -1",
        "UPDATE WH SET key_revision_crypto_tokens_length = -2",
        "UPDATE WH SET key_revision_crypto_tokens_length = 4, key_revision_crypto_tokens = NULL",
        // Refused before anything of that size is allocated.
        "UPDATE WH SET crypto_tokens_length = 2147483647",
        "UPDATE WH SET key_revision_crypto_tokens_length = 2147483647",
    };
    for (const char *corruption : corruptions) {
        SCOPED_TRACE(corruption);
        TokenRuns runs;
        runs.sql(corruption);
        Plugin plugin(false);
        Attributes a{{"dsn", runs.folder.dsn("wh.db", "Timeout=200;")}, {"in_memory_state", "0"}};
        whmem::Driver driver;
        PAVO_WriterHistory_Handle handle = nullptr;
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
        EXPECT_EQ(plugin.p->base.createHistory(&plugin.p->base, &handle, &runs.w.p, &driver.record,
                                               &kWriterGuid, &kWriterGuid, &a.seq, plugin.clock,
                                               plugin.clock, plugin.ea, plugin.workers.worker()),
                  2);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
        EXPECT_TRUE(log.contains("restore crypto tokens")) << log.all();
        EXPECT_EQ(log.all().find(kTokens), std::string::npos);
        EXPECT_EQ(log.all().find(sqlHex(kTokens)), std::string::npos);
    }
}

// Retransformation with two encapsulations: both buffers are re-encoded
// before the row is written; the durable form hands its values on.
struct TwoEncapsulations {
    MOXEncapsulationInfo encapsulations[2] = {{0, 0, 0, 0}, {2, 0, 0, 0}};
    PAVO_WriterHistory_BufferProperty sampleSizes[2] = {{64, 4}, {64, 4}};
    PAVO_WriterHistory_BufferProperty keySizes[2] = {{16, 4}, {16, 4}};
    AddProperty w{true};
    TwoEncapsulations() {
        w.p.encapsulations = encapsulations;
        w.p.encapsulationCount = 2;
        w.p.sampleSerializedDataSize = sampleSizes;
        w.p.instanceKeyDataSize = keySizes;
    }
};

struct Transform {
    static inline std::vector<std::pair<uint32_t, void *>> params;
    static inline int lengthen = 0;
    static inline bool fail = false;
    static int apply(REDABuffer *b, unsigned char mask) {
        if (fail) {
            return 1;
        }
        for (int32_t i = 0; i < b->length; ++i) {
            b->pointer[i] = static_cast<char>(b->pointer[i] ^ mask);
        }
        b->length += lengthen;
        return 0;
    }
};

std::string xorWith(std::string s, unsigned char mask) {
    for (char &c : s) {
        c = static_cast<char>(c ^ mask);
    }
    return s;
}

TEST(OdbcTokens, RetransformationReencodesEveryBuffer) {
    TwoEncapsulations two;
    OdbcHistory t(two.w.p, Attributes{}, 0);
    t.h->callbacks.initializeSample = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                         PAVO_WriterHistory_Sample *s, const void *, int isNew, int,
                                         void *, REDAWorker *) {
        MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
        for (int e = 0; isNew && d != nullptr && e < 2; ++e) {
            if (d[e].buffer.pointer != nullptr) {
                d[e].buffer.length =
                    std::snprintf(d[e].buffer.pointer, 16, "e%dp%u", e, s->generatorSample.sn.low);
            }
        }
        return 0;
    };
    t.h->callbacks.retransformSerializedData = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                                  REDABuffer *b, const void *) {
        return Transform::apply(b, 0x5a);
    };
    t.h->callbacks.retransformSerializedDataFromDurableWriterHistory =
        [](const PRESWriterHistoryDriverPluginCallbacks *, REDABuffer *b, const void *p) {
            const auto *params = static_cast<const PRESWriterHistoryDriverRetransformParams *>(p);
            Transform::params.emplace_back(params->keyRevision, params->cryptoTokens);
            return Transform::apply(b, 0x33);
        };
    Transform::params.clear();
    Transform::lengthen = 0;
    Transform::fail = false;
    OdbcHistory::Added a = t.add(kOdbcTokensWrite, 1);
    ASSERT_EQ(a.rc, 0);
    const std::string ws = "WS" + t.id();
    const auto payloads = [&]() {
        return t.sql("SELECT hex(user_data_0) || '|' || hex(user_data_2) FROM " + ws);
    };
    EXPECT_EQ(payloads(), sqlHex("e0p1") + "|" + sqlHex("e1p1"));
    ASSERT_EQ(t.pl()->retransformSample(t.pl(), &a.sample->parent, t.h, t.worker()), 0);
    EXPECT_EQ(payloads(), sqlHex(xorWith("e0p1", 0x5a)) + "|" + sqlHex(xorWith("e1p1", 0x5a)));
    int marker = 0;
    ASSERT_EQ(t.pl()->retransformSampleFromDurableWriterHistory(t.pl(), &a.sample->parent, 7,
                                                                &marker, t.h, t.worker()),
              0);
    EXPECT_EQ(payloads(), sqlHex(xorWith(xorWith("e0p1", 0x5a), 0x33)) + "|" +
                              sqlHex(xorWith(xorWith("e1p1", 0x5a), 0x33)));
    ASSERT_EQ(Transform::params.size(), 2u);
    EXPECT_EQ(Transform::params[0].first, 7u);
    EXPECT_EQ(Transform::params[0].second, &marker);
    // The instance's keys.
    WriterHistoryOdbcInstance *i = t.instance(1);
    ASSERT_NE(i, nullptr);
    const std::string wi = "WI" + t.id();
    EXPECT_EQ(t.sql("SELECT hex(key_data_0) FROM " + wi), sqlHex("key!"));
    ASSERT_EQ(t.pl()->retransformInstance(
                  t.pl(), reinterpret_cast<PAVO_WriterHistory_Instance *>(i), t.h, t.worker()),
              0);
    EXPECT_EQ(t.sql("SELECT hex(key_data_0) FROM " + wi), sqlHex(xorWith("key!", 0x5a)));
    t.returnLoan(a.sample);
    t.checkInvariant("retransformed");
}

// A failing callback, or a re-encoding longer than its column: 2, the
// history latches, the tokens go, and the row stays as it was.
TEST(OdbcTokens, AFailedRetransformationLatches) {
    for (int longer : {0, 1}) {
        SCOPED_TRACE(longer);
        TokenRuns runs;
        auto t = runs.restore();
        PAVO_WriterHistory_CryptoTokens lent = lend(*t);
        (void)lent;
        t->h->callbacks.retransformSerializedData =
            [](const PRESWriterHistoryDriverPluginCallbacks *, REDABuffer *b, const void *) {
                return Transform::apply(b, 0x5a);
            };
        Transform::fail = longer == 0;
        Transform::lengthen = longer != 0 ? 1000 : 0;
        const std::string before = runs.sql("SELECT hex(user_data_0) FROM WS" + runs.id);
        PAVO_WriterHistory_Sample *s = nullptr;
        REDASequenceNumber first{};
        REDASequenceNumber next{};
        const REDASequenceNumber one{0, 1};
        ASSERT_EQ(t->pl()->findSample(t->pl(), &s, &first, &next, nullptr, nullptr, t->h, 0, &one,
                                      nullptr, nullptr, &t->now, t->worker()),
                  0);
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(t->pl()->retransformSample(t->pl(), s, t->h, t->worker()), 2);
        EXPECT_EQ(t->h->cryptoTokens, nullptr);
        EXPECT_EQ(runs.sql("SELECT hex(user_data_0) FROM WS" + runs.id), before);
        EXPECT_EQ(t->pl()->retransformSample(t->pl(), s, t->h, t->worker()), 2);
        EXPECT_TRUE(log.contains("not allowed due to previous error")) << log.all();
        EXPECT_EQ(log.all().find(kTokens), std::string::npos);
        Transform::fail = false;
        Transform::lengthen = 0;
    }
}

// What this history does not offer answers 11 and writes nothing.
TEST(OdbcTokens, UnsupportedOperations) {
    AddProperty w(true);
    OdbcHistory t(w.p, Attributes{});
    PAVO_WriterHistory_Plugin *p = t.pl();
    int32_t counts[2] = {-7, -7};
    const int32_t sessions[2] = {-1, 0};
    EXPECT_EQ(p->getAppAckNonReclaimableSamplesCount(p, counts, t.h, 2, sessions), 11);
    int32_t count = -7;
    EXPECT_EQ(p->getSessionSampleCount(p, &count, t.h, 0), 11);
    PAVO_WriterHistory_Sample *sample = nullptr;
    EXPECT_EQ(p->addHistoricalSample(p, &sample, t.h, nullptr, nullptr, t.worker()), 11);
    PAVO_WriterHistory_InstanceStateDataResponse *response = nullptr;
    const REDASequenceNumber one{0, 1};
    EXPECT_EQ(p->createInstanceStateResponseSample(p, t.h, &response, &one, 0, t.worker()), 11);
    int within = -7;
    EXPECT_EQ(p->isSampleWithinDurabilityWriterDepth(p, &within, nullptr), 0);
    EXPECT_EQ(counts[0], -7);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(within, -7);
}

} // namespace

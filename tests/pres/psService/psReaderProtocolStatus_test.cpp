// The protocol statuses of readers enabled by the service: read from and
// given to the reader service that serves each reader (best-effort,
// reliable, or both for a delegated reliable reader), per reader and per
// matched remote writer, with the statistics records of the real services
// as the reference.
#include <gtest/gtest.h>

#include <cstring>

#include "commend/commend_readerStatistics.h"
#include "commend/commend_service.h"
#include "commend/commend_srReaderService.h"
#include "pres/pres_psReader.h"
#include "psReaderEnableFixture.h"
#include "reda/cursor.hpp"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::ReaderEnableFixture;

// The last word differs from the three prefix words in every byte, so a handle built with its
// words in the wrong order would not name this writer.
constexpr MIGRtpsGuid kWriter{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, 0x00000102u};

// Both Reliable and Delegated ask for reliability kind 2. Delegated also sets durability kind 2
// and the delegate property, which gives the reader an entry in each of the two services.
enum class Kind { BestEffort, Reliable, Delegated };

// No traffic is needed here: the tests write chosen numbers straight into the services' records
// and compare them with what the reader functions return, or go the other way round.
class ReaderProtocolStatus : public ReaderEnableFixture {
  protected:
    // The checks are EXPECTs because gtest's ASSERT macros can't return from a function with a
    // result. Callers therefore test the pointer themselves before they use the reader.
    PRESLocalEndpoint *enabledReader(Kind kind, uint32_t oid) {
        ReaderProperty p;
        p->reliability.kind = kind == Kind::BestEffort ? 1 : 2;
        if (kind == Kind::Delegated) {
            p->durability.kind = 2;
            p.set("dds.data_reader.reliability.delegate_reliability", "true");
        }
        PRESLocalEndpoint *r = reader(sub_, oid, &p);
        EXPECT_NE(r, nullptr);
        // A null reader counts as a failed enable, so enable() is not called on it.
        EXPECT_EQ(r != nullptr ? enable(r) : 0, 1);
        return r;
    }
    static PRESPsReader *handle(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsReader *>(e);
    }
    COMMENDReaderService *be() const { return service_->bestEffortReaderService; }
    COMMENDReaderService *sr() const { return service_->reliableReaderService; }

    // The remote writer asserted for the reader in a service, as discovery
    // would.
    void assertWriter(COMMENDReaderService *s, PRESLocalEndpoint *r) {
        unsigned char cookie[32] = {};
        COMMENDSrReaderServiceRemoteWriterProperty writer{};
        COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&writer);
        ASSERT_EQ(s->assertRemoteWriter(s, r->head.entity.guid.objectId, &kWriter, cookie, cookie,
                                        s == sr() ? &writer : nullptr, worker_),
                  1);
    }
    // Lays the four GUID words out big-endian, most significant byte first. The object id
    // 0x00000102 becomes the bytes 0, 0, 1, 2 at positions 12 to 15.
    static PRESInstanceHandle publication(const MIGRtpsGuid &g) {
        PRESInstanceHandle h{};
        const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
        for (int i = 0; i < 4; ++i) {
            for (int b = 0; b < 4; ++b) {
                h.keyHash[4 * i + b] = static_cast<unsigned char>(words[i] >> (24 - 8 * b));
            }
        }
        h.length = 16;
        h.kind = 1;
        return h;
    }
    // A record whose word i is base + i.
    static COMMENDLocalReaderStatistics numbered(int64_t base) {
        COMMENDLocalReaderStatistics s{};
        for (int i = 0; i < COMMEND_READER_STATISTICS_WORD_COUNT; ++i) {
            s.words[i] = base + i;
        }
        return s;
    }
    void putLocal(COMMENDReaderService *s, const REDAWeakReference &entry,
                  COMMENDLocalReaderStatistics v) {
        ASSERT_EQ(s->setLocalReaderStatistics(s, v.words, &entry, 0, worker_), 1);
    }
    COMMENDLocalReaderStatistics local(COMMENDReaderService *s, const REDAWeakReference &entry) {
        COMMENDLocalReaderStatistics v{};
        EXPECT_EQ(s->getLocalReaderStatistics(s, v.words, &entry, 0, worker_), 1);
        return v;
    }
    COMMENDMatchedPublicationStatistics matched(COMMENDReaderService *s,
                                                const REDAWeakReference &entry) {
        COMMENDMatchedPublicationStatistics v{};
        EXPECT_EQ(s->getMatchedPublicationStatistics(s, v.words, &kWriter, &entry, 0, worker_), 1);
        return v;
    }

    void SetUp() override {
        ReaderEnableFixture::SetUp();
        start();
        sub_ = subscriber();
    }
    void *sub_ = nullptr;
};

TEST_F(ReaderProtocolStatus, EachReaderReadsTheServiceThatServesIt) {
    // The first reader stays alive while the second one is tested, so the two need different
    // object ids.
    struct Row {
        Kind kind;
        uint32_t oid;
        bool reliable;
    } rows[] = {{Kind::BestEffort, 0x107, false}, {Kind::Reliable, 0x207, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reliable ? "reliable" : "best effort");
        PRESLocalEndpoint *r = enabledReader(row.kind, row.oid);
        ASSERT_NE(r, nullptr);
        const PRESPsServiceReaderRW *rw = area(r);
        COMMENDReaderService *s = row.reliable ? sr() : be();
        // The reference names the reader's entry inside its own service. The test uses it to reach
        // the service's record directly, without going through the reader functions it checks.
        const REDAWeakReference &entry =
            row.reliable ? rw->reliableServiceReader : rw->bestEffortServiceReader;
        putLocal(s, entry, numbered(1000));

        PRESDataReaderProtocolStatus got;
        // The struct is filled with a non-zero pattern first, so the zeros expected in words 36 to
        // 57 can only come from the get writing them.
        std::memset(&got, 0x5A, sizeof got);
        ASSERT_EQ(PRESPsReader_getDataReaderProtocolStatus(handle(r), &got, 0, worker_), 1);
        for (int i = 0; i < COMMEND_READER_STATISTICS_WORD_COUNT; ++i) {
            EXPECT_EQ(got.words[i], 1000 + i) << i;
        }
        for (int i = COMMEND_READER_STATISTICS_WORD_COUNT; i < 58; ++i) {
            EXPECT_EQ(got.words[i], 0) << "the cache words stay zero: " << i;
        }
        // clearChange: the service zeroes its change counters, the totals
        // stay.
        ASSERT_EQ(PRESPsReader_getDataReaderProtocolStatus(handle(r), &got, 1, worker_), 1);
        // The get that clears still returns the old change, 1001. Only the next one sees the zero.
        EXPECT_EQ(got.words[1], 1001);
        ASSERT_EQ(PRESPsReader_getDataReaderProtocolStatus(handle(r), &got, 0, worker_), 1);
        EXPECT_EQ(got.words[0], 1000);
        EXPECT_EQ(got.words[1], 0);
        EXPECT_EQ(got.words[3], 0);

        // The set gives the first 36 words to the service and the last 22
        // to the reader queue.
        PRESDataReaderProtocolStatus given{};
        // Values run across the boundary between the two owners: word 35 is 248 and goes to the
        // service, word 36 is 255 and goes to the queue. A split at the wrong word would shift
        // every cache value.
        for (int i = 0; i < 58; ++i) {
            given.words[i] = 7 * i + 3;
        }
        ASSERT_EQ(PRESPsReader_setDataReaderProtocolStatus(handle(r), &given, worker_), 1);
        const COMMENDLocalReaderStatistics inService = local(s, entry);
        for (int i = 0; i < COMMEND_READER_STATISTICS_WORD_COUNT; ++i) {
            EXPECT_EQ(inService.words[i], 7 * i + 3) << i;
        }
        PRESPsDataReaderCacheStatus cache{};
        // The cache status is read by its own function to show that the queue took the tail of the
        // record. Word 40 gives 7 * 40 + 3 = 283 and word 57 gives 402.
        ASSERT_EQ(PRESPsReader_getDataReaderCacheStatus(handle(r), &cache, worker_), 1);
        EXPECT_EQ(cache.timeBasedFilterDroppedSampleCount, 7 * (36 + 4) + 3);
        EXPECT_EQ(cache.compressedSampleCount, 7 * 57 + 3);
    }
}

TEST_F(ReaderProtocolStatus, ADelegatedReliableReaderAddsTheBestEffortCountersButWord23) {
    PRESLocalEndpoint *r = enabledReader(Kind::Delegated, 0x107);
    ASSERT_NE(r, nullptr);
    const PRESPsServiceReaderRW *rw = area(r);
    ASSERT_TRUE(pavo::reda::isSet(rw->bestEffortServiceReader));
    // The two bases lie far apart, so each result shows which services went into it. Word 5 is
    // 1005 + 50005 = 51010, while word 23 stays at the reliable service's 1023 instead of the sum
    // 51046.
    putLocal(sr(), rw->reliableServiceReader, numbered(1000));
    putLocal(be(), rw->bestEffortServiceReader, numbered(50000));

    PRESDataReaderProtocolStatus got{};
    ASSERT_EQ(PRESPsReader_getDataReaderProtocolStatus(handle(r), &got, 0, worker_), 1);
    for (int i = 0; i < COMMEND_READER_STATISTICS_WORD_COUNT; ++i) {
        EXPECT_EQ(got.words[i], i == 23 ? 1000 + i : 51000 + 2 * i) << i;
    }

    // The set: the reliable service gets the record, the best-effort one
    // zeros.
    PRESDataReaderProtocolStatus given{};
    given.words[0] = 77;
    // Since a get adds the two services, giving both the record would make the 77 come back as
    // 154. Zeros on the best-effort side keep a get after a set equal to what was set.
    ASSERT_EQ(PRESPsReader_setDataReaderProtocolStatus(handle(r), &given, worker_), 1);
    EXPECT_EQ(local(sr(), rw->reliableServiceReader).words[0], 77);
    const COMMENDLocalReaderStatistics zeroed = local(be(), rw->bestEffortServiceReader);
    for (int64_t w : zeroed.words) {
        EXPECT_EQ(w, 0);
    }
}

TEST_F(ReaderProtocolStatus, MatchedPublicationsByTheWritersHandle) {
    PRESLocalEndpoint *plain = enabledReader(Kind::BestEffort, 0x107);
    PRESLocalEndpoint *delegated = enabledReader(Kind::Delegated, 0x207);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(delegated, nullptr);
    // The plain reader has an entry in the best-effort service only, while the delegated one must
    // know the writer in both, because its get and set touch both sides.
    assertWriter(be(), plain);
    assertWriter(sr(), delegated);
    assertWriter(be(), delegated);
    const PRESInstanceHandle writer = publication(kWriter);

    // Given through one reader, read back through the service.
    PRESMatchedPublicationDataReaderProtocolStatus given{};
    for (int i = 0; i < 36; ++i) {
        given.words[i] = 100 + i;
    }
    ASSERT_EQ(PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(handle(plain), &given,
                                                                         &writer, worker_),
              1);
    EXPECT_EQ(matched(be(), area(plain)->bestEffortServiceReader).words[5], 105);
    PRESMatchedPublicationDataReaderProtocolStatus got{};
    ASSERT_EQ(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(handle(plain), &got,
                                                                         &writer, 0, worker_),
              1);
    // Comparing the whole struct is possible here because a single service holds the record and
    // nothing is added to it on the way.
    EXPECT_EQ(std::memcmp(&got, &given, sizeof got), 0);

    // The delegated reader: the set resets the best-effort side; then both
    // sides hold numbers and the get adds all but the three sequence
    // numbers, and the 32-bit counter of word 29 as 32 bits.
    ASSERT_EQ(PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(handle(delegated), &given,
                                                                         &writer, worker_),
              1);
    // Read right after the set, this shows the zeros it left in the best-effort service. The same
    // record is then refilled and used as that side's input.
    COMMENDMatchedPublicationStatistics onBestEffort =
        matched(be(), area(delegated)->bestEffortServiceReader);
    for (int64_t w : onBestEffort.words) {
        EXPECT_EQ(w, 0);
    }
    for (int i = 0; i < 36; ++i) {
        onBestEffort.words[i] = 10000;
    }
    // The sum is 0x100000010, which wraps to 0x10 in 32 bits. A 64-bit addition would carry into
    // the upper half of the word instead.
    const uint32_t counters[2] = {0xFFFFFFF0u, 0x20u}; // reliable, best effort
    // Only the first four bytes of word 29 are replaced, and the other four keep their earlier
    // contents. The check below therefore reads back just these four bytes.
    std::memcpy(&given.words[29], &counters[0], 4);
    std::memcpy(&onBestEffort.words[29], &counters[1], 4);
    // The order matters: this set zeroes the best-effort record, so the numbers for that side must
    // be written into the service afterwards, or they would be lost.
    ASSERT_EQ(PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(handle(delegated), &given,
                                                                         &writer, worker_),
              1);
    ASSERT_EQ(be()->setMatchedPublicationStatistics(be(), onBestEffort.words, &kWriter,
                                                    &area(delegated)->bestEffortServiceReader, 0,
                                                    worker_),
              1);
    ASSERT_EQ(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(handle(delegated), &got,
                                                                         &writer, 0, worker_),
              1);
    // Ordinary words are sums, such as 105 + 10000 = 10105 for word 5. Words 26 to 28 name
    // positions in a sequence, where a sum would mean nothing, so word 27 must stay 127.
    for (int i = 0; i < 36; ++i) {
        if (i == 29) {
            uint32_t counter = 0;
            std::memcpy(&counter, &got.words[29], 4);
            EXPECT_EQ(counter, 0x10u) << "added in 32 bits";
        } else if (i >= 26 && i <= 28) {
            EXPECT_EQ(got.words[i], 100 + i) << "the reliable service's sequence number " << i;
        } else {
            EXPECT_EQ(got.words[i], 10100 + i) << i;
        }
    }
}

TEST_F(ReaderProtocolStatus, AReaderBeingDestroyedIsRefused) {
    PRESLocalEndpoint *plain = enabledReader(Kind::BestEffort, 0x107);
    ASSERT_NE(plain, nullptr);
    // This writer was not asserted for the reader in any service. The matched calls still report
    // the destroyed reader, so the state is what they are refused for.
    const PRESInstanceHandle unknown = publication(kWriter);
    PRESMatchedPublicationDataReaderProtocolStatus got{};
    // The state is set by hand, so the entity still exists and only the state check can refuse the
    // calls.
    area(plain)->endpoint->head.entity.state = 2;
    LogCapture log(PRESLog_setBitmaps);
    PRESDataReaderProtocolStatus status{};
    // These are EXPECTs and not ASSERTs, so a failure doesn't leave the test before the state is
    // put back at its end.
    EXPECT_EQ(PRESPsReader_getDataReaderProtocolStatus(handle(plain), &status, 0, worker_), 0);
    EXPECT_EQ(PRESPsReader_setDataReaderProtocolStatus(handle(plain), &status, worker_), 0);
    EXPECT_EQ(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(handle(plain), &got,
                                                                         &unknown, 0, worker_),
              0);
    EXPECT_EQ(PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(handle(plain), &got,
                                                                         &unknown, worker_),
              0);
    // One message for each of the four calls: get and set, for the reader and for the matched
    // publication.
    EXPECT_EQ(log.count("pres psReader already destroyed"), 4) << log.all();
    // The reader is put back to enabled so that the fixture tears down an ordinary reader.
    area(plain)->endpoint->head.entity.state = 1;
}

} // namespace

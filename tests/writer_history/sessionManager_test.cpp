// The writer history's session manager: numbering, counts, keep duration,
// buffers, lookup and iteration.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "memory/keepDuration.hpp"
#include "support/logCapture.h"
#include "whFixture.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_sessionManager.h"

namespace {

using pavo::test::LogCapture;
using pavo::writer_history::snFromInt64;
using pavo::writer_history::snToInt64;
using Sample = PAVO_WriterHistory_Sample;

// One row of the spacing table: the duration sec + frac / 2^32 seconds, divided by divisor, has to
// match the expected spacing down to the last unit of the fraction.
struct SpacingVector {
    int64_t sec;
    uint32_t frac;
    int divisor;
    int64_t spacingSec;
    uint32_t spacingFrac;
};
// One row of the midpoint table: the point halfway between the two durations, again compared to
// the exact fraction unit.
struct MidpointVector {
    int64_t minSec;
    uint32_t minFrac;
    int64_t maxSec;
    uint32_t maxFrac;
    int64_t midSec;
    uint32_t midFrac;
};
#include "keepDurationVectors.inc"

// The recycling test below takes an offset inside MIGGeneratorSample and uses it as an offset
// inside Sample, which holds only while the generator sample sits at offset 0.
static_assert(offsetof(Sample, generatorSample) == 0, "the generator sample comes first");

// A stand-in of the driver's allocator: heap buffers of a fixed size, every
// live one recorded.
struct Allocator {
    // Buffers handed out and not yet given back. The fixture expects this to be empty after the
    // manager is deleted, so a leak fails whichever test caused it.
    std::set<char *> live;
    int gets = 0;
    int returns = 0;
    // Makes getBuffer leave a null pointer while it still returns 1, so exhaustion is told by the
    // pointer and not by the return value.
    bool exhausted = false;
    uint32_t lastRequested = 0;
};

// The parameter itself serves as the allocator, so whatever the manager creates through this
// callback shares the fixture's one Allocator and its counters are totals. The fixture owns that
// object, which is why deleteAllocator does nothing.
void *newAllocator(void *param, int32_t, int32_t, int32_t) {
    return param;
}
void deleteAllocator(void *) {}
int getBuffer(void *allocator, REDABuffer *buffer, uint16_t) {
    auto *a = static_cast<Allocator *>(allocator);
    ++a->gets;
    // Recorded before the exhausted check, so a failed request still leaves its length and its
    // count behind.
    a->lastRequested = buffer->length;
    if (a->exhausted) {
        buffer->pointer = nullptr;
        return 1;
    }
    // The block is 64 bytes whatever length was asked for, the same size the fixture sets in
    // serializedDataBufferSize. A case that asks for more would need a larger block here.
    buffer->pointer = static_cast<char *>(std::malloc(64));
    a->live.insert(buffer->pointer);
    return 1;
}
void returnBuffer(void *allocator, REDABuffer *buffer) {
    auto *a = static_cast<Allocator *>(allocator);
    ++a->returns;
    a->live.erase(buffer->pointer);
    std::free(buffer->pointer);
}

// The fraction counts units of 1 / 2^32 second: t(2, 0x80000000) is 2.5 s and t(0, 0x40000000) is
// 0.25 s.
MOXNtpTime t(int64_t sec, uint32_t frac = 0) {
    return MOXNtpTime{sec, frac};
}

// Holds the properties, the allocator and the manager under test. Nothing is created in the
// constructor, so that a test can first change p, encapsulations or shared and then call create().
// Samples still held at the end of a test are left for the manager's deletion to give back.
struct Fixture {
    Allocator allocator;
    // There are two entries, but encapsulationCount is 1, so the buffer tests change entry 0 only
    // and expect one buffer per sample.
    MOXEncapsulationInfo encapsulations[2] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    PAVO_WriterHistory_BufferProperty keySizes[2] = {{24, 4}, {32, 4}};
    // The writer's number, starting at 1. The manager receives its address, so it has to live as
    // long as the manager does, and tests move it on from outside.
    REDASequenceNumber shared{0, 1};
    WriterHistorySessionManagerProperty p{};
    WriterHistorySessionManager *m = nullptr;

    Fixture() {
        p.sessionCount = 1;
        p.sampleSize = {static_cast<int32_t>(sizeof(Sample)), 8};
        p.serializedDataBufferSize = {64, 4};
        p.sampleSerializedDataSize = {static_cast<int32_t>(sizeof(MIGGeneratorSerializedData) * 2),
                                      8};
        p.sampleMetaDataSize = {64, 8};
        p.sampleInlineQosSize = {64, 8};
        p.initialSamples = 4;
        p.maxSamples = -1;
        p.maxBatches = -1;
        // With dynamic keep durations off, samples are kept for this minimum of 1 s; with them on,
        // a session starts at the midpoint of 1 s and 3 s.
        p.minSampleKeepDuration = t(1);
        p.maxSampleKeepDuration = t(3);
        p.historyDepth = 0;
        p.newAllocator = newAllocator;
        p.deleteAllocator = deleteAllocator;
        p.getBuffer = getBuffer;
        p.returnBuffer = returnBuffer;
        p.allocatorParameter = &allocator;
        p.encapsulationCount = 1;
        p.encapsulations = encapsulations;
        p.instanceKeyDataSize = keySizes;
        p.writerGuid = MIGRtpsGuid{1, 2, 3, 0x102};
        p.filterStatusCapacity = -1;
    }
    ~Fixture() {
        // The manager goes first because it may still hold samples with buffers; checking the live
        // set earlier would report those as leaks. After a failed creation m is null here.
        WriterHistorySessionManager_delete(m);
        EXPECT_TRUE(allocator.live.empty());
    }
    // A copy would hold pointers in p to the first object's allocator and arrays, and both
    // destructors would delete the same manager.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    WriterHistorySessionManager *create(bool useShared = false) {
        m = WriterHistorySessionManager_new(&p, &shared, useShared ? 1 : 0, nullptr);
        return m;
    }
    // Gets a sample without adding it to the session, so the caller has to pass it to returnSample
    // itself. The virtual number is the current value of shared, and one time serves for both
    // timestamp arguments. sharedData and refCount are given together when the sample is to use
    // another sample's buffers.
    Sample *get(int session, int kind = 0, MOXNtpTime writerTime = t(10), int allocate = 1,
                MIGGeneratorSerializedData *sharedData = nullptr, int32_t *refCount = nullptr,
                const REDABuffer *keys = nullptr, int *reason = nullptr) {
        const REDASequenceNumber vsn = shared;
        return WriterHistorySessionManager_getNewSample(
            m, reason, session, &vsn, kind, nullptr, keys, nullptr, &writerTime, &writerTime,
            nullptr, nullptr, allocate, sharedData, refCount, nullptr, nullptr, nullptr);
    }
    Sample *add(int session, int kind = 0, MOXNtpTime writerTime = t(10)) {
        Sample *s = get(session, kind, writerTime);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(WriterHistorySessionManager_addSample(m, s), 1);
        // Moved on only after the sample is in: with shared numbering at 41, the sample has to
        // take 41 and the next one 42.
        REDASequenceNumber_plusplus(&shared);
        return s;
    }
    // The order matters: the sample is unlinked from the session's list before its record goes
    // back to the pool. After this call the record may be handed out again, so its fields must not
    // be read.
    void removeAndReturn(Sample *s) {
        EXPECT_EQ(WriterHistorySessionManager_removeSample(m, s), 1);
        EXPECT_EQ(WriterHistorySessionManager_returnSample(m, s), 1);
    }
    int nonReclaimable(int session = 0) const {
        return m->sessions[session].nonReclaimableSampleCount;
    }
};

using whtest::v;

TEST(SessionManager, AnEmptySessionAnswersWithItsNextNumbers) {
    Fixture f;
    f.shared = snFromInt64(7);
    ASSERT_NE(f.create(), nullptr);
    REDASequenceNumber sn{}, vsn{}, next{}, nextV{};
    MOXNtpTime until{};
    // A junk non-null pointer, so that the null expected below must have been written by
    // findSample.
    Sample *sample = reinterpret_cast<Sample *>(1);
    // With no sample held, the answer is the number the next one will get: 1 from the session's
    // own counter, and 7 for the virtual number from shared.
    EXPECT_EQ(WriterHistorySessionManager_getFirstAvailableSn(f.m, &sn, &vsn, 0), 1);
    EXPECT_EQ(v(sn), 1);
    EXPECT_EQ(v(vsn), 7);
    EXPECT_EQ(WriterHistorySessionManager_getFirstNonReclaimableSn(f.m, &sn, &until, 0), 1);
    EXPECT_EQ(v(sn), 1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(until));
    const REDASequenceNumber want = snFromInt64(1);
    EXPECT_EQ(WriterHistorySessionManager_findSample(f.m, &sample, &sn, &next, &vsn, &nextV, 0,
                                                     &want, nullptr),
              PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(sample, nullptr);
    // An empty range is expressed as an end one below its start, for example 0 against a first
    // number of 1.
    EXPECT_EQ(v(next), v(sn) - 1);
    EXPECT_EQ(v(nextV), v(vsn) - 1);
    EXPECT_EQ(WriterHistorySessionManager_beginSampleIteration(f.m, 0, &want),
              PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE);
}

TEST(SessionManager, SessionsNumberTheirOwnSamplesOrTakeTheWritersNumbers) {
    for (const bool useShared : {false, true}) {
        Fixture f;
        f.shared = snFromInt64(41);
        ASSERT_NE(f.create(useShared), nullptr);
        std::vector<int64_t> numbers;
        for (int i = 0; i < 3; ++i) {
            // add() moves shared on in both modes, but only with useShared do the samples take it:
            // 41, 42, 43 against the session's own 1, 2, 3.
            numbers.push_back(v(f.add(0)->generatorSample.sn));
        }
        const std::vector<int64_t> want =
            useShared ? std::vector<int64_t>{41, 42, 43} : std::vector<int64_t>{1, 2, 3};
        EXPECT_EQ(numbers, want) << useShared;
        EXPECT_EQ(f.m->sessions[0].sampleCount, 3);
    }
}

TEST(SessionManager, GuidsKeepDurationAndSpacingAtCreation) {
    Fixture f;
    f.p.sessionCount = 3;
    f.p.dynamicSampleKeepDuration = 1;
    ASSERT_NE(f.create(), nullptr);
    for (int i = 0; i < 3; ++i) {
        // The session index is added above the low byte of the object id: 0x102, 0x202, 0x302. The
        // host id stays the writer's.
        EXPECT_EQ(f.m->sessions[i].guid.objectId, 0x102u + 256u * static_cast<uint32_t>(i));
        EXPECT_EQ(f.m->sessions[i].guid.hostId, 1u);
        // Dynamic durations start halfway between the minimum and the maximum: (1 s + 3 s) / 2 = 2
        // s.
        EXPECT_EQ(MOXNtpTime_compareI(f.m->sessions[i].keepDuration, t(2)), 0);
    }
    // 0xA7C5 is 42949, and 42949 / 2^32 s is about 10 microseconds. The exact value, 42949.67, is
    // cut and not rounded.
    EXPECT_EQ(MOXNtpTime_compareI(f.m->keepDurationSpacing, t(0, 0xA7C5)), 0);
    const MOXNtpTime k = t(2, 0x80000000);
    // Success is 0 here, unlike addSample and removeSample, which return 1. The new duration
    // belongs to session 1, yet it also changes the spacing, which is kept once for the whole
    // manager: 0x68DB8 is 429496, about 100 microseconds.
    EXPECT_EQ(WriterHistorySessionManager_setDynamicSampleKeepDuration(f.m, 1, &k), 0);
    EXPECT_EQ(MOXNtpTime_compareI(f.m->keepDurationSpacing, t(0, 0x68DB8)), 0);
    EXPECT_EQ(MOXNtpTime_compareI(f.m->sessions[1].keepDuration, k), 0);
}

TEST(SessionManager, SpacingAndMidpointMatchExactFractions) {
    for (const SpacingVector &c : kSpacingVectors) {
        // Only the third input is set, so the duration is divided by exactly the divisor of the
        // row.
        const pavo::writer_history::SpacingInputs in{0, 0, c.divisor, 0};
        const MOXNtpTime got =
            pavo::writer_history::keepDurationSpacing(t(c.sec, c.frac), in, true);
        EXPECT_EQ(got.sec, c.spacingSec) << c.sec << "/" << c.divisor;
        EXPECT_EQ(got.frac, c.spacingFrac) << c.sec << "/" << c.divisor;
    }
    for (const MidpointVector &c : kMidpointVectors) {
        const MOXNtpTime got = pavo::writer_history::keepDurationMidpoint(t(c.minSec, c.minFrac),
                                                                          t(c.maxSec, c.maxFrac));
        EXPECT_EQ(got.sec, c.midSec) << c.minSec << ".." << c.maxSec;
        EXPECT_EQ(got.frac, c.midFrac) << c.minSec << ".." << c.maxSec;
    }
    // The macro expands to a braced initialiser, hence the type name before it. An infinite
    // minimum makes the midpoint infinite, even with a finite maximum.
    EXPECT_TRUE(MOXNtpTime_isInfinite(
        pavo::writer_history::keepDurationMidpoint(MOXNtpTime MOX_NTP_TIME_INFINITE, t(1))));
}

TEST(SessionManager, KeepDeadlinesWithAndWithoutAnAckDisabledReader) {
    Fixture f;
    // The depth becomes the divisor of the spacing: the keep duration of 1 s over 4 gives the 0.25
    // s checked below.
    f.p.historyDepth = 4;
    ASSERT_NE(f.create(), nullptr);
    // Without such a reader: elapsed at once, deadline = writer timestamp.
    Sample *plain = f.add(0, 0, t(10));
    EXPECT_EQ(plain->keepDurationElapsed, 1);
    EXPECT_EQ(plain->acknowledged, 0);
    EXPECT_EQ(MOXNtpTime_compareI(plain->keepDeadline, t(10)), 0);
    EXPECT_EQ(WriterHistorySessionManager_hasAckDisabledReader(f.m, -1), 0);

    // From here on a reader that does not acknowledge is counted, so new samples must be held for
    // their keep duration. The call returns 0 on success.
    EXPECT_EQ(WriterHistorySessionManager_setSampleKeepDurationMode(f.m, 0, 0, 1), 0);
    EXPECT_EQ(WriterHistorySessionManager_hasAckDisabledReader(f.m, -1), 1);
    EXPECT_EQ(WriterHistorySessionManager_hasAckDisabledReader(f.m, 0), 1);
    Sample *first = f.add(0, 0, t(20));
    Sample *second = f.add(0, 0, t(20, 0x1000));
    EXPECT_EQ(MOXNtpTime_compareI(first->keepDeadline, t(21)), 0);
    // spacing = 1 s / 4
    EXPECT_EQ(MOXNtpTime_compareI(f.m->keepDurationSpacing, t(0, 0x40000000)), 0);
    // The second sample was written about 1 microsecond after the first, so its own deadline would
    // fall just past 21 s. That is closer than the spacing, so it is moved to the previous
    // deadline plus 0.25 s, exactly 21.25 s. The tiny 0x1000 fraction does not appear in the
    // result.
    EXPECT_EQ(MOXNtpTime_compareI(second->keepDeadline, t(21, 0x40000000)), 0);
    EXPECT_EQ(first->keepDurationElapsed, 0);
    EXPECT_EQ(first->acknowledged, 1); // no acknowledgement required
    // Samples that need no acknowledgement move this mark forward as they are added, so it stands
    // at the newest one.
    EXPECT_EQ(v(f.m->sessions[0].lastAutoAckedSn), v(second->generatorSample.sn));
}

TEST(SessionManager, CountsOfNonReclaimableSamples) {
    Fixture f;
    ASSERT_NE(f.create(), nullptr);
    EXPECT_EQ(WriterHistorySessionManager_setSampleKeepDurationMode(f.m, 0, 0, 1), 0);
    // With a keep duration of 1 s, the first two samples expire at 2 s and the third at 101 s, so
    // a check at 50 s falls between them.
    Sample *a = f.add(0, 0, t(1));
    Sample *marker = f.add(0, PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET, t(1));
    f.add(0, 0, t(100));
    EXPECT_EQ(f.nonReclaimable(), 2); // the end of the set never counts
    REDASequenceNumber next{};
    const MOXNtpTime now = t(50);
    // The second pass repeats the same time: a sample whose duration has already elapsed must not
    // be taken off the count twice.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(WriterHistorySessionManager_assertAckDelayElapsed(f.m, &next, 0, &now), 1);
        EXPECT_EQ(f.nonReclaimable(), 1) << pass;
        // Number 3 is the first sample whose duration still runs. The marker, number 2, is skipped
        // because it has elapsed as well.
        EXPECT_EQ(v(next), 3) << pass;
    }
    EXPECT_EQ(a->keepDurationElapsed, 1);
    EXPECT_EQ(marker->keepDurationElapsed, 1);
    MOXNtpTime until{};
    EXPECT_EQ(WriterHistorySessionManager_getFirstNonReclaimableSn(f.m, &next, &until, 0), 1);
    EXPECT_EQ(v(next), 3);
    EXPECT_EQ(MOXNtpTime_compareI(until, t(101)), 0); // writer time + keep duration 1 s
    // The marker was never counted, so its removal must leave the count alone; subtracting for it
    // would hide the third sample.
    f.removeAndReturn(marker);
    EXPECT_EQ(f.nonReclaimable(), 1);
    f.removeAndReturn(a); // reclaimable: no change
    EXPECT_EQ(f.nonReclaimable(), 1);
    // The record is already back in the pool, and a second removal is refused with 0 without
    // touching the counts.
    EXPECT_EQ(WriterHistorySessionManager_removeSample(f.m, a), 0) << "not in the list any more";
    const MOXNtpTime later = t(1000);
    EXPECT_EQ(WriterHistorySessionManager_assertAckDelayElapsed(f.m, &next, 0, &later), 1);
    EXPECT_EQ(f.nonReclaimable(), 0);
    // Nothing is left to wait for, so the answer is one past the last sample.
    EXPECT_EQ(v(next), 4);
}

TEST(SessionManager, BuffersOfEncapsulationsByKindAndMode) {
    struct Case {
        // Decides the buffer together with allocate: the dispose and unregister kinds get one for
        // the key even when allocate is 0, while a write is tested with allocate set.
        int kind;
        int allocate;
        int getMode, zeroCopy;
        // The key's length becomes the requested length, 12 here. With null the request falls back
        // to the first entry of instanceKeyDataSize, 24.
        const REDABuffer *keys;
        bool buffer;        // a buffer is got
        uint32_t requested; // its requested length
    };
    static const REDABuffer keys[1] = {{12, nullptr}};
    const Case cases[] = {
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE, 0, 0, 0, keys, true, 12},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE, 0, 0, 0, nullptr, true, 24},
        // An unregister has room for its instance's key, which the driver
        // puts there when the key hash is a digest.
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER, 0, 0, 0, keys, true, 12},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER, 0, 1, 0, keys, false, 0},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, 1, 0, 0, nullptr, true, 0},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, 1, 1, 0, nullptr, false, 0},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, 1, 0, 1, nullptr, false, 0},
    };
    for (const Case &c : cases) {
        Fixture f;
        // Either flag keeps the sample from getting a buffer up front. They have to be set before
        // create(), since the properties are handed over there.
        f.encapsulations[0].getLazy = c.getMode;
        f.encapsulations[0].zeroCopy = c.zeroCopy;
        ASSERT_NE(f.create(), nullptr);
        Sample *s = f.get(0, c.kind, t(1), c.allocate, nullptr, nullptr, c.keys);
        ASSERT_NE(s, nullptr);
        // The array of serialized data is present in each case; only the buffer pointer inside it
        // may be null.
        ASSERT_NE(s->generatorSample.serializedData, nullptr);
        EXPECT_EQ(s->generatorSample.serializedData[0].encapsulationId, 0);
        EXPECT_EQ(s->generatorSample.serializedData[0].buffer.pointer != nullptr, c.buffer)
            << c.kind << " " << c.getMode << c.zeroCopy;
        EXPECT_EQ(f.allocator.gets, c.buffer ? 1 : 0);
        if (c.buffer) {
            EXPECT_EQ(f.allocator.lastRequested, c.requested) << c.kind;
        }
        EXPECT_EQ(s->refCount != nullptr, c.allocate != 0 || c.kind != 0) << c.kind;
        EXPECT_EQ(WriterHistorySessionManager_returnSample(f.m, s), 1);
        // Returns must match gets: a sample without a buffer must not hand one back.
        EXPECT_EQ(f.allocator.returns, c.buffer ? 1 : 0);
    }
}

// A record that comes back from the pool with garbage in every word but the
// two it keeps (its filter status, and the extra data that is zero outside a
// hand-over) is set up exactly as a fresh one, whatever the kind and buffers.
TEST(SessionManager, ARecycledSampleIsSetUpAsAFreshOne) {
    struct Case {
        int kind;
        int allocate;
        const REDABuffer *keys;
    };
    static const REDABuffer keys[1] = {{12, nullptr}};
    const Case cases[] = {
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, 1, nullptr},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, 0, nullptr},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE, 0, keys},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER, 0, nullptr},
        {PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE, 0, nullptr},
    };
    // The words that point into the record or at its own buffers.
    auto normalized = [](const Sample *s) {
        Sample c;
        // Copied byte by byte, padding included, because the comparison is made over raw bytes and
        // an ordinary copy need not carry the padding.
        std::memcpy(static_cast<void *>(&c), s, sizeof c);
        // These must point into the record itself, so they are compared with s and not with the
        // copy c. Once checked they are cleared, as addresses would say nothing about the set-up.
        EXPECT_EQ(c.virtualSamples, &s->virtualSampleInline);
        EXPECT_EQ(c.entries, &s->entryInline);
        EXPECT_NE(c.generatorSample.serializedData, nullptr);
        c.virtualSamples = nullptr;
        c.entries = nullptr;
        c.generatorSample.serializedData = nullptr;
        // Only whether a reference count exists is compared, since its address may differ from one
        // use to the next.
        c.refCount = reinterpret_cast<int32_t *>(c.refCount != nullptr ? 1 : 0);
        // A time's tail padding is whatever its source held: the timestamps are
        // copied from the caller's values, so an optimised build carries the
        // caller's stack bytes there.
        for (MOXNtpTime *time :
             {&c.generatorSample.sourceTimestamp, &c.generatorSample.sourceTimestampCopy,
              &c.keepDeadline, &c.writerTimestamp}) {
            // Clears what follows frac: with an 8-byte sec and a 4-byte frac padded to 16, bytes
            // 12 to 15.
            const size_t used = offsetof(MOXNtpTime, frac) + sizeof time->frac;
            std::memset(reinterpret_cast<unsigned char *>(time) + used, 0, sizeof *time - used);
        }
        std::vector<unsigned char> bytes(sizeof c);
        std::memcpy(bytes.data(), &c, sizeof c);
        return bytes;
    };
    for (const Case &c : cases) {
        Fixture f;
        ASSERT_NE(f.create(), nullptr);
        Sample *fresh = f.get(0, c.kind, t(5), c.allocate, nullptr, nullptr, c.keys);
        ASSERT_NE(fresh, nullptr);
        // Taken before the sample is returned, while its contents are still defined.
        const std::vector<unsigned char> want = normalized(fresh);
        EXPECT_EQ(WriterHistorySessionManager_returnSample(f.m, fresh), 1);
        // The record is the pool's again: scribble over it.
        auto *bytes = reinterpret_cast<unsigned char *>(fresh);
        // The offset is relative to the generator sample but is applied to the whole record, which
        // the static_assert at the top permits.
        const size_t extra = offsetof(MIGGeneratorSample, extraData);
        const size_t status = offsetof(Sample, filterStatus);
        // Three ranges are filled, around the two fields that keep their contents: up to
        // extraData, from there to filterStatus, and from there to the end. Any field that the
        // set-up forgets then shows up as 0xA5 bytes instead of a zero that happens to be right.
        std::memset(bytes, 0xA5, extra);
        const size_t afterExtra = extra + MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE;
        std::memset(bytes + afterExtra, 0xA5, status - afterExtra);
        std::memset(bytes + status + sizeof(COMMENDFilterStatus), 0xA5,
                    sizeof(Sample) - status - sizeof(COMMENDFilterStatus));
        Sample *again = f.get(0, c.kind, t(5), c.allocate, nullptr, nullptr, c.keys);
        // This has to stop the test: with a different record the comparison would look at memory
        // that was never scribbled on and prove nothing.
        ASSERT_EQ(again, fresh) << "the pool hands back its last record";
        EXPECT_EQ(normalized(again), want) << c.kind << " " << c.allocate;
        EXPECT_EQ(WriterHistorySessionManager_returnSample(f.m, again), 1);
    }
}

TEST(SessionManager, AnExhaustedAllocatorIsOutOfResources) {
    Fixture f;
    ASSERT_NE(f.create(), nullptr);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // Set after create(), so that only the request for the sample meets the empty allocator. The
    // log is likewise opened after creation and sees just this call.
    f.allocator.exhausted = true;
    // Starts at a value no branch is expected to leave, so the check proves that the failure path
    // wrote the reason.
    int reason = -1;
    EXPECT_EQ(f.get(0, 0, t(1), 1, nullptr, nullptr, nullptr, &reason), nullptr);
    EXPECT_EQ(reason, PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES);
    EXPECT_EQ(log.count("No more buffers for serialized data allocation in session 0"), 1)
        << log.all();
}

TEST(SessionManager, SharedSerializedDataIsReleasedByTheLastReturn) {
    Fixture f;
    f.p.sessionCount = 3;
    ASSERT_NE(f.create(), nullptr);
    Sample *first = f.get(0);
    ASSERT_NE(first, nullptr);
    // The sample of session 1 takes over the first one's data and counter: no buffer is got, the
    // counter goes up instead. After the third sample it stands at 3 with a single get.
    Sample *second = f.get(1, 0, t(10), 1, first->generatorSample.serializedData, first->refCount);
    Sample *third = f.get(2, 0, t(10), 1, first->generatorSample.serializedData, first->refCount);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(*first->refCount, 3);
    EXPECT_EQ(f.allocator.gets, 1);
    // The sample that got the buffer is returned first and still does not free it. Ownership is by
    // count, 3, 2, 1, 0, and only the last step calls returnBuffer. The counter is not read
    // through first after this point, since that record is back in the pool.
    EXPECT_EQ(WriterHistorySessionManager_returnSample(f.m, first), 1);
    EXPECT_EQ(WriterHistorySessionManager_returnSample(f.m, third), 1);
    EXPECT_EQ(f.allocator.returns, 0);
    EXPECT_EQ(WriterHistorySessionManager_returnSample(f.m, second), 1);
    EXPECT_EQ(f.allocator.returns, 1);
}

TEST(SessionManager, LookupAndIteration) {
    Fixture f;
    ASSERT_NE(f.create(), nullptr);
    Sample *s1 = f.add(0);
    Sample *s2 = f.add(0);
    Sample *s3 = f.add(0);
    f.removeAndReturn(s2); // numbers 1 and 3 remain
    Sample *found = nullptr;
    int exact = -1;
    const REDASequenceNumber two = snFromInt64(2), four = snFromInt64(4), one = snFromInt64(1);
    // An inexact lookup gives the next higher sample: 2 is gone, so s3 is found and exact becomes
    // 0. Past the last sample, as with 4, the result is null.
    WriterHistorySessionManager_findSampleBySn(f.m, &found, &two, 0, &exact);
    EXPECT_EQ(found, s3);
    EXPECT_EQ(exact, 0);
    WriterHistorySessionManager_findSampleBySn(f.m, &found, &four, 0, nullptr);
    EXPECT_EQ(found, nullptr);
    REDASequenceNumber first{}, next{}, firstV{}, nextV{};
    EXPECT_EQ(WriterHistorySessionManager_findSample(f.m, &found, &first, &next, &firstV, &nextV, 0,
                                                     &one, nullptr),
              PAVO_WRITER_HISTORY_RETCODE_OK);
    EXPECT_EQ(found, s1);
    EXPECT_EQ(v(first), 1);
    EXPECT_EQ(v(next), 3);
    // Unlike findSampleBySn, this lookup wants the exact number, so 2 has no sample even though 3
    // exists. The range outputs are still filled in, and each of them may be null, as the call
    // after it shows.
    EXPECT_EQ(WriterHistorySessionManager_findSample(f.m, &found, &first, &next, &firstV, &nextV, 0,
                                                     &two, nullptr),
              PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE);
    EXPECT_EQ(v(next), 3);
    EXPECT_EQ(WriterHistorySessionManager_findSample(f.m, &found, nullptr, nullptr, nullptr,
                                                     nullptr, 0, &two, nullptr),
              PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE);

    // From a number between two samples: the higher one first.
    EXPECT_EQ(WriterHistorySessionManager_beginSampleIteration(f.m, 0, &two), 0);
    Sample *out = nullptr;
    // Each step lends out the sample it returns and gives back the one before. The step that ends
    // the walk returns null and still releases s3, so its loan count drops to 0.
    EXPECT_EQ(WriterHistorySessionManager_nextSample(f.m, &out, 0), 0);
    EXPECT_EQ(out, s3);
    EXPECT_EQ(s3->loanCount, 1);
    EXPECT_EQ(WriterHistorySessionManager_getPreviousNode(&f.m->sessions[0]), s1);
    EXPECT_EQ(WriterHistorySessionManager_nextSample(f.m, &out, 0), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s3->loanCount, 0);
    EXPECT_EQ(WriterHistorySessionManager_getPreviousNode(&f.m->sessions[0]), s3);
    WriterHistorySessionManager_endSampleIteration(f.m, 0);
    EXPECT_EQ(WriterHistorySessionManager_beginSampleIteration(f.m, 0, &four),
              PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE);

    // A sample removed under the iterator: the walk goes on after it and its
    // loan is given back.
    EXPECT_EQ(WriterHistorySessionManager_beginSampleIteration(f.m, 0, nullptr), 0);
    // s1 is now on loan and the session's cursor stands on it, so removing it has to move the
    // cursor.
    EXPECT_EQ(WriterHistorySessionManager_nextSample(f.m, &out, 0), 0);
    EXPECT_EQ(out, s1);
    f.removeAndReturn(s1);
    EXPECT_EQ(WriterHistorySessionManager_nextSample(f.m, &out, 0), 0);
    EXPECT_EQ(out, s3);
    // s3 is still on loan because the walk was not run to its end; ending the iteration gives that
    // loan back.
    WriterHistorySessionManager_endSampleIteration(f.m, 0);
    EXPECT_EQ(s3->loanCount, 0);
}

TEST(SessionManager, VolatileSessionsKeepNoAppAckCounts) {
    Fixture f;
    f.p.sessionCount = 2;
    ASSERT_NE(f.create(), nullptr);
    // Called before any sample is added, so session 1 keeps no acknowledgement count from the
    // start.
    EXPECT_EQ(WriterHistorySessionManager_makeSessionVolatile(f.m, 1), 1);
    Sample *a = f.add(0);
    Sample *b = f.add(1);
    WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(f.m, a, 2);
    WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(f.m, b, 2);
    // Takes off one of the two expected acknowledgements, leaving 1 for session 0. Session 1 stays
    // at 0 whatever is added for it.
    WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(f.m, a);
    EXPECT_EQ(f.m->sessions[0].appAckNonReclaimableSampleCount, 1);
    EXPECT_EQ(f.m->sessions[1].appAckNonReclaimableSampleCount, 0);
    f.removeAndReturn(a);
    // Removal takes off what the sample still contributed, so an unacknowledged sample does not
    // hold the count up after it is gone.
    EXPECT_EQ(f.m->sessions[0].appAckNonReclaimableSampleCount, 0);
    const REDASequenceNumber five = snFromInt64(5);
    WriterHistorySessionManager_setLastInstanceRemovalSn(f.m, 1, &five);
    REDASequenceNumber out{};
    WriterHistorySessionManager_getLastInstanceRemovalSn(f.m, &out, 1);
    EXPECT_EQ(v(out), 5);
}

TEST(SessionManager, ANewAllocatorThatFailsFailsTheCreation) {
    Fixture f;
    // A lambda without captures converts to the plain function pointer that the property expects.
    f.p.newAllocator = [](void *, int32_t, int32_t, int32_t) -> void * { return nullptr; };
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(f.create(), nullptr);
    EXPECT_EQ(log.count("!create newAllocator"), 1) << log.all();
}

} // namespace

// Deserializing into a sample that was read into before: strings, sequences
// and optional members that already have room keep their buffers, so reading
// the same sample again, or one whose strings and sequences are no longer,
// allocates and releases nothing. Counted by the heap monitor, which must be
// switched on before the process allocates, so each case runs in a fresh
// child process and reports a failed check through its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "cdr/cdr_stream.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_heapMonitor.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

namespace sc = sampleCorpus;

// Reads serialized corpus samples into a sample that already holds a value and compares the
// outcome with the source of the last read. The serialize helpers turn a filled sample into bytes,
// and deserialize runs a generated program over those bytes and demands that they are used up. The
// allocation tests go through readAgain inside inFreshProcess, where CHECK ends the child with
// status 1, since the parent sees no more than the exit status and stderr. The other tests stay in
// the test process, use ordinary expectations and compare values or keys instead of heap counts.
#define CHECK(cond, what)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s: check failed at line %d: %s\n", (what), __LINE__, #cond);    \
            std::fflush(stderr);                                                                   \
            _exit(1);                                                                              \
        }                                                                                          \
    } while (0)

// Generates a program for this one call, runs it over a scratch buffer and cuts the buffer down to
// what was written. An empty vector is the only sign of failure, so callers test for it before
// using the bytes.
std::vector<char> serialize(const sc::Type &t, const void *sample, bool xcdr2 = true) {
    sc::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                             sc::programProperty(sc::kHostLittle, xcdr2));
    // 65536 bytes of room; a sample that needs more makes the run fail instead of growing the
    // vector.
    std::vector<char> bytes(1 << 16);
    MOXCdrStream s;
    std::memset(&s, 0, sizeof s);
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    sc::setStreamOrder(s, sc::kHostLittle, sc::encapsulationId(t, xcdr2, sc::kHostLittle));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    // The null test comes first and short-circuits, so the interpreter is not entered without a
    // program.
    const int ok = ser.p != nullptr &&
                   MOXXCdrInterpreter_fullSerializeSample(&s, sample, t.typeCode, ser.p, &ctx) != 0;
    // The distance the stream moved is the payload length: a position 40 bytes past the start
    // leaves 40 bytes, while a failed run leaves 0 even if it had written some.
    bytes.resize(ok ? static_cast<size_t>(s.currentPosition - bytes.data()) : 0);
    return bytes;
}

// Reads into the sample as it stands, without clearing it first, which is what lets the callers
// test reuse. The bytes are taken by non-const reference because the stream is set up over a
// writable pointer.
bool deserialize(const sc::Type &t, MOXXCdrProgram *p, void *sample, std::vector<char> &bytes,
                 bool xcdr2 = true) {
    MOXCdrStream s;
    std::memset(&s, 0, sizeof s);
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    sc::setStreamOrder(s, sc::kHostLittle, sc::encapsulationId(t, xcdr2, sc::kHostLittle));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    // The program's own flag selects the interpreter entry, so the same helper serves every type,
    // whichever kind of program was generated for it.
    const int ok =
        p->isFast
            ? MOXXCdrInterpreter_fastDeserializeSample(sample, &s, t.typeCode, p, nullptr, &ctx)
            : MOXXCdrInterpreter_fullDeserializeSample(sample, &s, t.typeCode, p, nullptr, &ctx);
    // Success also needs the whole buffer consumed: a run that reports success after 36 of 40
    // bytes gives false.
    return ok != 0 && s.currentPosition == bytes.data() + bytes.size();
}

// Returns a copy of the counters at this moment. Only the difference between two copies has a
// meaning here, since building samples and programs allocates as well.
MOXOsapiHeapStats heapStats() {
    MOXOsapiHeapStats s{};
    MOXOsapiHeap_statGet(&s);
    return s;
}

// Reads `first` into a new sample, then each of `again`, which must neither
// allocate nor release; the sample must then equal the last one read.
void readAgain(const sc::Type &t, int first, std::vector<int> again) {
    // All variants are filled and serialized up front, including those that are not read, so this
    // setup lies before the first counter snapshot.
    std::vector<std::vector<char>> bytes(sc::kVariantCount);
    std::vector<void *> sources(sc::kVariantCount);
    for (int v = 0; v < sc::kVariantCount; ++v) {
        sources[v] = sc::newSample(t);
        t.fill(sources[v], v);
        bytes[v] = serialize(t, sources[v]);
        CHECK(!bytes[v].empty(), t.name);
    }
    // One program serves all the reads; generated here, its own allocations stay out of the
    // counted window.
    sc::GeneratedProgram des(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                             sc::programProperty(sc::kHostLittle, true));
    CHECK(des.p != nullptr, t.name);
    void *sample = sc::newSample(t);
    // This read is not counted: the sample is new, and this is where it gets the buffers that the
    // later reads must keep.
    CHECK(deserialize(t, des.p, sample, bytes[first]), t.name);
    for (int v : again) {
        const MOXOsapiHeapStats before = heapStats();
        CHECK(deserialize(t, des.p, sample, bytes[v]), t.name);
        // Taken straight after the read, before the comparison, so nothing done to compare the
        // samples can enter the counts.
        const MOXOsapiHeapStats after = heapStats();
        // Both counters are compared, because a buffer released and allocated anew would leave
        // their balance unchanged: going from 10 and 4 to 11 and 5 fails here.
        CHECK(after.allocationCount == before.allocationCount, t.name);
        CHECK(after.releaseCount == before.releaseCount, t.name);
        std::string where;
        // The macro uses its message only inside the failing branch's fprintf call, so the joined
        // string is built on failure alone and lives until it has been printed.
        CHECK(sc::equal(t, sample, sources[v], &where), (std::string(t.name) + where).c_str());
    }
    sc::deleteSample(t, sample);
    for (void *s : sources) {
        sc::deleteSample(t, s);
    }
}

// Takes a plain function pointer, so the lambdas passed in must capture nothing. The child leaves
// with 0 when the body returns, 1 from CHECK and 2 when monitoring cannot be switched on; only 0
// passes.
void inFreshProcess(void (*body)()) {
    // This style starts the test binary again for the child instead of carrying on from a fork,
    // which would bring along the allocations the parent has made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (MOXOsapiHeap_enableMonitoring() != 1) {
                std::fprintf(stderr, "heap monitoring cannot be enabled\n");
                _exit(2);
            }
            body();
            std::fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Types that do not allow XCDR2 are skipped, because readAgain serializes and reads in that
// version only.
TEST(DeserializeReuse, TheSameSampleAgainAllocatesNothing) {
    inFreshProcess([] {
        for (const sc::Type &t : sc::all()) {
            if (sc::allows(t, true)) {
                // Variant 0 is read three times in all: once to make room, then twice under the
                // counters.
                readAgain(t, 0, {0, 0});
            }
        }
    });
}

TEST(DeserializeReuse, ShorterStringsAndSequencesKeepTheirBuffers) {
    // The alternate values of these types have empty or shorter strings and
    // collections.
    inFreshProcess([] {
        for (const char *name : {"Holder", "AppV1", "AppV2", "Mut", "Derived"}) {
            // Variant 0 supplies the buffers and the first counted read moves to variant 1. The
            // second one shows that the buffers are still usable after the values in them became
            // shorter.
            readAgain(sc::byName(name), 0, {1, 1});
        }
    });
}

} // namespace

namespace {

// One sample read from every fill variant after every other, in both XCDR
// versions: what the earlier value held and the later lacks (an optional
// member present before, a union branch, a longer collection) is gone, and
// nothing is leaked.
TEST(DeserializeReuse, EveryKindReadOverAnyEarlierValueEqualsTheLaterOne) {
    for (const sc::Type &t : sc::all()) {
        for (const bool xcdr2 : {false, true}) {
            if (!sc::allows(t, xcdr2)) {
                continue;
            }
            SCOPED_TRACE(std::string(t.name) + (xcdr2 ? " XCDR2" : " XCDR1"));
            std::vector<void *> sources(sc::kVariantCount);
            std::vector<std::vector<char>> bytes(sc::kVariantCount);
            for (int v = 0; v < sc::kVariantCount; ++v) {
                sources[v] = sc::newSample(t);
                t.fill(sources[v], v);
                bytes[v] = serialize(t, sources[v], xcdr2);
                // Empty bytes mean that serializing failed; the test stops, as the reads below
                // would have nothing to work on.
                ASSERT_FALSE(bytes[v].empty());
            }
            sc::GeneratedProgram des(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                     sc::programProperty(sc::kHostLittle, xcdr2));
            ASSERT_NE(des.p, nullptr);
            // Runs every ordered pair, equal ones included, because 0 then 1 and 1 then 0 differ:
            // one may shrink a collection or drop a member that the other grows or adds.
            for (int first = 0; first < sc::kVariantCount; ++first) {
                for (int then = 0; then < sc::kVariantCount; ++then) {
                    // A new sample for each pair keeps the history at exactly one earlier value.
                    void *sample = sc::newSample(t);
                    EXPECT_TRUE(deserialize(t, des.p, sample, bytes[first], xcdr2));
                    EXPECT_TRUE(deserialize(t, des.p, sample, bytes[then], xcdr2));
                    std::string where;
                    EXPECT_TRUE(sc::equal(t, sample, sources[then], &where))
                        << first << " then " << then << ": " << where;
                    sc::deleteSample(t, sample);
                }
            }
            for (void *s : sources) {
                sc::deleteSample(t, s);
            }
        }
    }
}

} // namespace

namespace {

// Differs from serialize in the third argument of programProperty, which asks for a key program,
// and in a smaller buffer of 4096 bytes. Failure again shows as an empty vector.
std::vector<char> serializeKey(const sc::Type &t, const void *sample, bool xcdr2) {
    sc::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                             sc::programProperty(sc::kHostLittle, xcdr2, true));
    std::vector<char> bytes(1 << 12);
    MOXCdrStream s;
    std::memset(&s, 0, sizeof s);
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    sc::setStreamOrder(s, sc::kHostLittle, sc::encapsulationId(t, xcdr2, sc::kHostLittle));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    const int ok = ser.p != nullptr &&
                   MOXXCdrInterpreter_fullSerializeSample(&s, sample, t.typeCode, ser.p, &ctx) != 0;
    bytes.resize(ok ? static_cast<size_t>(s.currentPosition - bytes.data()) : 0);
    return bytes;
}

// A key read into a sample that an earlier read filled with another value,
// and into a new one: the same key comes out of both.
TEST(DeserializeReuse, AKeyReadOverAnEarlierValueIsTheKeyRead) {
    for (const sc::Type &t : sc::all()) {
        if ((t.flags & sc::kKeyed) == 0) {
            continue;
        }
        for (const bool xcdr2 : {false, true}) {
            if (!sc::allows(t, xcdr2)) {
                continue;
            }
            SCOPED_TRACE(std::string(t.name) + (xcdr2 ? " XCDR2" : " XCDR1"));
            // Two programs are needed: this one reads keys, while the next reads whole samples and
            // puts the earlier value in place.
            sc::GeneratedProgram des(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                     sc::programProperty(sc::kHostLittle, xcdr2, true));
            sc::GeneratedProgram whole(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                       sc::programProperty(sc::kHostLittle, xcdr2));
            ASSERT_NE(des.p, nullptr);
            ASSERT_NE(whole.p, nullptr);
            for (int held = 0; held < sc::kVariantCount; ++held) {
                for (int read = 0; read < sc::kVariantCount; ++read) {
                    void *source = sc::newSample(t);
                    t.fill(source, read);
                    std::vector<char> key = serializeKey(t, source, xcdr2);
                    ASSERT_FALSE(key.empty());
                    void *fresh = sc::newSample(t);
                    void *earlier = sc::newSample(t);
                    t.fill(earlier, held);
                    std::vector<char> full = serialize(t, earlier, xcdr2);
                    // The earlier value arrives by deserializing, not by filling, so the key is
                    // read over buffers that the deserializer itself set up.
                    void *reused = sc::newSample(t);
                    ASSERT_TRUE(deserialize(t, whole.p, reused, full, xcdr2));
                    sc::deleteSample(t, earlier);
                    // Each read gets its own copy since the stream has writable access; the
                    // untouched key remains for the comparisons.
                    std::vector<char> a = key, b = key;
                    EXPECT_TRUE(deserialize(t, des.p, fresh, a, xcdr2));
                    EXPECT_TRUE(deserialize(t, des.p, reused, b, xcdr2)) << held << " " << read;
                    // Compares keys by serializing them again. The whole samples are not compared,
                    // because the reused one may still hold other members of the earlier value.
                    EXPECT_EQ(serializeKey(t, reused, xcdr2), key) << held << " " << read;
                    EXPECT_EQ(serializeKey(t, fresh, xcdr2), key);
                    // A key-only read leaves the other strings of a new
                    // sample unset.
                    if (std::string(t.name) == "Mut") {
                        // The corpus hands samples out as untyped pointers, so looking at one
                        // member takes a cast to the struct chosen by name.
                        EXPECT_EQ(static_cast<sc::Mut *>(fresh)->s, nullptr);
                    } else if (std::string(t.name) == "MutKeys") {
                        EXPECT_EQ(static_cast<sc::MutKeys *>(fresh)->s, nullptr);
                    }
                    // The sample named earlier is absent from this list because it was deleted
                    // once its bytes had been read.
                    for (void *s : {source, fresh, reused}) {
                        sc::deleteSample(t, s);
                    }
                }
            }
        }
    }
}

} // namespace

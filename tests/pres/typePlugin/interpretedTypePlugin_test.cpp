// The interpreted type-plugin slots over the sample corpus: payloads equal
// to the serializer's, round trips, skips, sizes, headers and paths, missing
// programs, short input and key hashes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../presFixture.h"
#include "cdr/cdr_stream.h"
#include "cdr/typeCodeCorpus.h"
#include "mig/mig_rtps.h"
#include "pres/pres_log.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include "typePluginFixture.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

namespace sc = sampleCorpus;
using pavo::test::attributesOf;
using pavo::test::Bytes;
using pavo::test::endpointInfo;
using pavo::test::LogCapture;
using pavo::test::PropertyList;

// Seven adjacent bits, 127 together. The mask goes to MOXXCdrInterpreterPrograms_new, so one set
// serves the sample, key, size and skip slots used below.
constexpr uint32_t kAllKinds = 1 | 2 | 4 | 8 | 16 | 32 | 64;

// Asks for sample and key programs in both XCDR versions and, by default, both byte orders.
// Passing false leaves out the big-endian ones, which is how MissingProgramsAndShortInput gets a
// set that has nothing for CDR_BE.
MOXXCdrInterpreterProgramsGenProperty setProperty(bool bigEndian = true) {
    MOXXCdrInterpreterProgramsGenProperty p{};
    p.generateXcdr1 = p.generateXcdr2 = 1;
    p.generateLittleEndian = 1;
    p.generateBigEndian = bigEndian ? 1 : 0;
    p.generateNonKeyPrograms = p.generateKeyPrograms = 1;
    p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return p;
}

// A writer of a corpus type with its programs attached, set up as an
// interpreted type support does it.
struct Interpreted {
    // Held by reference, and its address is also the parameter of the sample callbacks, so the
    // type has to outlive this object.
    const sc::Type &type;
    // Owned by this struct. The participant gets a plain pointer to it, so the set has to stay
    // alive until the participant is gone.
    MOXXCdrInterpreterPrograms *set = nullptr;
    PRESTypePluginDefaultParticipantData *participant = nullptr;
    PRESTypePluginDefaultEndpointData *data = nullptr;

    // The steps depend on each other: programs, then the participant that points at them, then the
    // endpoint data made from that participant, then the sizes asked through the endpoint data,
    // and last the MD5 stream sized from the key maxima.
    explicit Interpreted(const sc::Type &t, const PRESTypePluginAttributeList *attributes = nullptr,
                         bool bigEndian = true)
        : type(t) {
        const MOXXCdrInterpreterProgramsGenProperty p = setProperty(bigEndian);
        set = MOXXCdrInterpreterPrograms_new(t.typeCode, &p, kAllKinds);
        const PRESTypePluginAttributeList none{0, nullptr};
        participant = PRESTypePluginDefaultParticipantData_new(&none);
        // The slots take the endpoint data and no program set, so the programs must be reachable
        // through the participant before the first size is asked for below.
        participant->interpreterPrograms = set;
        auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
        // Without a list the endpoint keeps the attributes from endpointInfo.
        // LongKeysAreHashedAndRetriedInALargerBuffer passes one to shrink the key-hash buffer.
        if (attributes != nullptr) {
            info.attributes = *attributes;
        }
        // The type travels through the void pointer parameters, which is why its const is cast
        // away here. Both callbacks cast it back to a const type and do not change it.
        data = PRESTypePluginDefaultEndpointData_newWithNotification(
            participant, &info, createSample, const_cast<sc::Type *>(&type), destroySample,
            const_cast<sc::Type *>(&type), nullptr, nullptr, nullptr, nullptr);
        // The maximum is taken for encapsulation id 1 with the header counted. For a type with an
        // unbounded string it comes back as 0x7FFFFBFF, which still fits the signed field.
        data->serializedSampleMaxSize = static_cast<int32_t>(
            PRESTypePlugin_interpretedGetSerializedSampleMaxSize(data, nullptr, 1, 1, 0));
        // An unkeyed type has no key to hash, so it gets no MD5 stream. For a keyed one the key
        // maximum is needed per XCDR version, because alignment differs: K64 needs 16 bytes with
        // id 0 and 12 with id 6. Both ids are big-endian, the order in which a key is hashed.
        if (t.flags & sc::kKeyed) {
            int overflow = 0;
            const uint32_t v1 =
                PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(data, &overflow, 0);
            const uint32_t v2 =
                PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(data, &overflow, 6);
            // The ASSERT_ macros of GoogleTest return from the function and cannot be used in a
            // constructor, so a failure is recorded here and the construction goes on.
            EXPECT_EQ(
                PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, &info, v1, v2), 1);
        }
    }
    // Reverse order of construction: the endpoint data was made from the participant, and the
    // participant points at the program set.
    ~Interpreted() {
        PRESTypePluginDefaultEndpointData_delete(data);
        PRESTypePluginDefaultParticipantData_delete(participant);
        MOXXCdrInterpreterPrograms_delete(set);
    }
    // The address is that of the pointer to the sample, not of the sample, so the new sample is
    // stored through it. Returning 1 reports success. destroySample reads the pointer back through
    // the same indirection.
    static int createSample(void *address, void *param) {
        *static_cast<void **>(address) = sc::newSample(*static_cast<const sc::Type *>(param));
        return 1;
    }
    static void destroySample(void *address, void *param) {
        sc::deleteSample(*static_cast<const sc::Type *>(param), *static_cast<void **>(address));
    }
    // A copy would hold the same three pointers and delete them a second time.
    Interpreted(const Interpreted &) = delete;
    Interpreted &operator=(const Interpreted &) = delete;

    // The payload the plugin writes, header included; empty on failure.
    Bytes serialize(const void *sample, uint16_t id, size_t room = 1 << 16) {
        // The default room is 65536 bytes. The vector is cut down to the written length at the
        // end, so callers can compare whole vectors.
        Bytes out(room);
        MOXCdrStream s = streamOver(out);
        // The 1 after the stream asks for the four-byte encapsulation header;
        // NestedCallsKeepTheEnclosingProgram passes 0 there and gets the body alone. Since a
        // successful payload has at least its header, an empty result can stand for failure.
        if (!PRESTypePlugin_interpretedSerialize(data, sample, &s, 1, id, 1, nullptr)) {
            return {};
        }
        // Measured from the start of the buffer, not from the alignment base, so that the header
        // is part of the length.
        out.resize(static_cast<size_t>(s.currentPosition - s.buffer));
        return out;
    }
    // The stream points into the vector and does not own it. The vector must outlive the stream
    // and must not be resized while the stream is still used; callers read the position first and
    // resize afterwards.
    static MOXCdrStream streamOver(Bytes &bytes) {
        MOXCdrStream s;
        std::memset(&s, 0, sizeof(s));
        MOXXCdrStream_initWithBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
        // Alignment gaps are written as zeros. Without this, padding would keep what the buffer
        // held, such as the 0xEE fill in the too-little-room test, and comparing payloads byte by
        // byte would fail.
        s.zeroOnAlign = 1;
        return s;
    }
};

// Owns one sample for a scope and frees it on the way out, also when an ASSERT_ leaves the test
// early. It cannot be copied, because two owners would free the same sample.
struct InterpretedTypePluginSample {
    InterpretedTypePluginSample(const sc::Type &t, int variant) : type(t), p(sc::newSample(t)) {
        t.fill(p, variant);
    }
    // A sample as newSample makes it, without a fill: the target of a read, so that a value found
    // in it afterwards came from the payload.
    explicit InterpretedTypePluginSample(const sc::Type &t) : type(t), p(sc::newSample(t)) {}
    ~InterpretedTypePluginSample() { sc::deleteSample(type, p); }
    InterpretedTypePluginSample(const InterpretedTypePluginSample &) = delete;
    InterpretedTypePluginSample &operator=(const InterpretedTypePluginSample &) = delete;
    const sc::Type &type;
    void *p;
};

// The serializer is called twice: with a null buffer it reports the length, then it writes into a
// vector of that size. Because it runs the same program set as the plugin, a difference points at
// the plugin's own handling of the stream or header rather than at the programs.
Bytes reference(const MOXXCdrInterpreterPrograms *set, const void *sample, uint16_t id) {
    uint32_t length = 0;
    if (!MOXXCdrInterpreter_serializeSampleToCdrBuffer(nullptr, &length, set, sample, id)) {
        return {};
    }
    Bytes bytes(length);
    if (!MOXXCdrInterpreter_serializeSampleToCdrBuffer(reinterpret_cast<char *>(bytes.data()),
                                                       &length, set, sample, id)) {
        return {};
    }
    return bytes;
}

// Walks type, XCDR version, byte order and fill variant. For each payload it checks the bytes, the
// predicted size, the round trip and the skip, so a failure in one slot can be told from the
// others by the message.
TEST(InterpretedTypePlugin, CorpusPayloadsEqualTheSerializersAndComeBack) {
    for (const sc::Type &t : sc::all()) {
        Interpreted plugin(t);
        ASSERT_NE(plugin.set, nullptr) << t.name;
        ASSERT_NE(plugin.data, nullptr) << t.name;
        for (bool xcdr2 : {false, true}) {
            // Some corpus types are not usable in both XCDR versions; the pairs that are not
            // allowed are passed over rather than expected to fail.
            if (!sc::allows(t, xcdr2)) {
                continue;
            }
            for (bool little : {false, true}) {
                const uint16_t id = sc::encapsulationId(t, xcdr2, little);
                for (int variant = 0; variant < sc::kVariantCount; ++variant) {
                    const std::string where = std::string(t.name) + " id " + std::to_string(id) +
                                              " variant " + std::to_string(variant);
                    InterpretedTypePluginSample sample(t, variant);
                    Bytes ours = plugin.serialize(sample.p, id);
                    ASSERT_FALSE(ours.empty()) << where;
                    EXPECT_EQ(ours, reference(plugin.set, sample.p, id)) << where;
                    // The size slot has to predict what was written to the byte, with the header
                    // included by the 1 after the endpoint data.
                    EXPECT_EQ(PRESTypePlugin_interpretedGetSerializedSampleSize(plugin.data, 1, id,
                                                                                0, sample.p),
                              ours.size())
                        << where;

                    InterpretedTypePluginSample back(t);
                    // Reading starts on a new stream over the same bytes, so nothing the write
                    // left in its stream can help the read.
                    MOXCdrStream in = Interpreted::streamOver(ours);
                    ASSERT_EQ(PRESTypePlugin_interpretedDeserialize(plugin.data, back.p, &in, 1, 1,
                                                                    nullptr),
                              1)
                        << where;
                    std::string diff;
                    EXPECT_TRUE(sc::equal(t, sample.p, back.p, &diff)) << where << ": " << diff;
                    // A program left in the context would be taken for an enclosing one by a later
                    // call without a header, so a finished top-level call has to leave null
                    // behind.
                    EXPECT_EQ(plugin.data->interpreterContext.currentProgram, nullptr);

                    // The read has moved its own stream to the end, so the skip gets a new one.
                    // The limit of 3 below is the most padding that alignment to 4 can add.
                    MOXCdrStream skip = Interpreted::streamOver(ours);
                    ASSERT_EQ(PRESTypePlugin_interpretedSkip(plugin.data, &skip, 1, 1, nullptr), 1)
                        << where;
                    // The skip reaches the end of the body; only closing padding may remain.
                    EXPECT_GE(skip.currentPosition - skip.buffer,
                              static_cast<long>(ours.size()) - 3)
                        << where;
                }
            }
        }
    }
}

// Every corpus payload written into too little room fails and leaves the
// stream as the caller had it (a retry in a larger buffer starts over), and
// in enough room it is the payload, after whatever the caller wrote before.
// Read back cut short, it keeps the caller's alignment base.
TEST(InterpretedTypePlugin, PayloadsInTooLittleRoomLeaveTheStreamAsItWas) {
    // Stands for bytes the caller wrote before the payload. With a start of zero, a stream wrongly
    // put back to its beginning would look the same as one put back to where it was.
    constexpr size_t kPrefix = 8;
    for (const sc::Type &t : sc::all()) {
        Interpreted plugin(t);
        for (bool xcdr2 : {false, true}) {
            if (!sc::allows(t, xcdr2)) {
                continue;
            }
            for (bool little : {false, true}) {
                const uint16_t id = sc::encapsulationId(t, xcdr2, little);
                const std::string where = std::string(t.name) + " id " + std::to_string(id);
                InterpretedTypePluginSample sample(t, 1);
                const Bytes payload = reference(plugin.set, sample.p, id);
                // At least the header must be there. This also keeps the arithmetic below in
                // range: n - 1 cannot wrap, and cutting the payload at 4 stays inside it.
                ASSERT_GE(payload.size(), 4u) << where;
                const size_t n = payload.size();
                // The rooms fall on both sides of the edges: nothing, one byte short of the
                // header, the header alone, one byte of body, half, one byte short of the whole,
                // and an exact fit.
                for (size_t room : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, n / 2, n - 1, n}) {
                    // Possible for a very short payload: with n = 4, the fixed room of 5 is more
                    // than the payload and would break the exact-end check on success.
                    if (room > n) {
                        continue;
                    }
                    // The fill value makes a byte that was not written stand out in the final
                    // comparison.
                    Bytes out(kPrefix + room, 0xEE);
                    MOXCdrStream s = Interpreted::streamOver(out);
                    s.currentPosition = s.buffer + kPrefix;
                    // Neither the buffer start nor the current position, so a slot that resets the
                    // base to one of those instead of restoring it is noticed. The payload must
                    // still match the reference, which shows that the body is aligned from its own
                    // header and not from this base.
                    s.alignBase = s.buffer + 4;
                    // A plain copy of the struct is enough here: the checks compare the pointers
                    // and the length, not the bytes they refer to.
                    const MOXCdrStream before = s;
                    const int ok = PRESTypePlugin_interpretedSerialize(plugin.data, sample.p, &s, 1,
                                                                       id, 1, nullptr);
                    EXPECT_EQ(plugin.data->interpreterContext.currentProgram, nullptr) << where;
                    EXPECT_EQ(s.buffer, before.buffer) << where << " room " << room;
                    EXPECT_EQ(s.bufferLength, before.bufferLength) << where << " room " << room;
                    EXPECT_EQ(s.alignBase, before.alignBase) << where << " room " << room;
                    // With room for the header but not for the body, the header has already been
                    // passed when the write fails, and the position must still go back to the
                    // prefix. The base and length above are checked on success too.
                    if (room < n) {
                        EXPECT_EQ(ok, 0) << where << " room " << room;
                        EXPECT_EQ(s.currentPosition, before.currentPosition)
                            << where << " room " << room;
                        continue;
                    }
                    ASSERT_EQ(ok, 1) << where;
                    EXPECT_EQ(s.currentPosition, s.buffer + kPrefix + n) << where;
                    EXPECT_EQ(Bytes(out.begin() + kPrefix, out.end()), payload) << where;
                }
                // Cuts below 4 lack a whole header and must fail without moving the stream; n / 2
                // can also fall there, as 3 does for a 6-byte payload. From 4 on the result is
                // left open and just the alignment base and the cleared program are checked.
                for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, n / 2, n - 1}) {
                    Bytes in(payload.begin(), payload.begin() + static_cast<long>(cut));
                    MOXCdrStream s = Interpreted::streamOver(in);
                    // A new target per cut, because a read that stops midway can leave a sample
                    // partly filled.
                    InterpretedTypePluginSample back(t);
                    const int ok = PRESTypePlugin_interpretedDeserialize(plugin.data, back.p, &s, 1,
                                                                         1, nullptr);
                    if (cut < 4) {
                        EXPECT_EQ(ok, 0) << where << " cut " << cut;
                        EXPECT_EQ(s.currentPosition, s.buffer) << where << " cut " << cut;
                    }
                    EXPECT_EQ(s.alignBase, s.buffer) << where << " cut " << cut;
                    EXPECT_EQ(plugin.data->interpreterContext.currentProgram, nullptr) << where;
                }
            }
        }
    }
}

// Requests several encapsulation ids for one final type and checks the header that comes out,
// which executor the program allows and the whole payload.
TEST(InterpretedTypePlugin, HeadersAndPaths) {
    const sc::Type &flat = sc::byName("Flat");
    Interpreted plugin(flat);
    InterpretedTypePluginSample sample(flat, 0);
    // Each row is the requested id, the header expected and whether the fast path applies. The
    // parameter-list ids 3 and 2 come out as 1 and 0 for this type, so the header does not simply
    // echo the request.
    const struct {
        uint16_t requested;
        unsigned char header[4];
        bool fast;
    } cases[] = {
        {1, {0, 1, 0, 0}, true},  {3, {0, 1, 0, 0}, true}, {0, {0, 0, 0, 0}, false},
        {2, {0, 0, 0, 0}, false}, {7, {0, 7, 0, 0}, true}, {6, {0, 6, 0, 0}, false},
    };
    for (const auto &c : cases) {
        Bytes out = plugin.serialize(sample.p, c.requested);
        ASSERT_GE(out.size(), 4u) << c.requested;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(c.header, c.header + 4))
            << c.requested;
        // The indexes are byte order (1 for the odd, little-endian ids), XCDR version (1 from id 6
        // on) and a last index of 0. Id 7 therefore picks [1][1][0], and id 2 picks [0][0][0].
        const MOXXCdrProgram *program =
            plugin.set->serializePrograms[c.requested & 1][c.requested >= 6 ? 1 : 0][0];
        // The fast executor runs a program that allows it on a stream that needs no swap.
        EXPECT_EQ(program->isFast != 0 && (c.requested & 1) == 1, c.fast) << c.requested;
        // The reference is made with the requested id, not the one in the header, so the
        // serializer must make the same replacement for 2 and 3.
        EXPECT_EQ(out, reference(plugin.set, sample.p, c.requested)) << c.requested;
    }
}

TEST(InterpretedTypePlugin, MissingProgramsAndShortInput) {
    LogCapture log(PRESLog_setBitmaps);
    const sc::Type &flat = sc::byName("Flat");
    // No big-endian programs are generated, so id 0 is a valid encapsulation without a program,
    // while id 4 has no known name at all. The two log texts below tell these cases apart.
    Interpreted littleOnly(flat, nullptr, false);
    InterpretedTypePluginSample sample(flat, 0);
    EXPECT_TRUE(littleOnly.serialize(sample.p, 4).empty());
    EXPECT_TRUE(log.contains("There is no serialize program for the sample encapsulation Unknown "
                             "Encapsulation ID"))
        << log.all();
    // Emptied so that the next check cannot be met by text from the call before.
    log.clear();
    EXPECT_TRUE(littleOnly.serialize(sample.p, 0).empty());
    EXPECT_TRUE(log.contains("sample encapsulation CDR_BE")) << log.all();

    // A stream that cannot hold the header, and one with too little room for the body.
    log.clear();
    // One byte less than an encapsulation header.
    Bytes three{0, 1, 0};
    MOXCdrStream in = Interpreted::streamOver(three);
    EXPECT_EQ(PRESTypePlugin_interpretedDeserialize(littleOnly.data, sample.p, &in, 1, 1, nullptr),
              0);
    EXPECT_EQ(in.currentPosition, in.buffer);
    // The same stream serves again, which works because the failed read left its position at the
    // start, as just checked.
    EXPECT_EQ(PRESTypePlugin_interpretedSkip(littleOnly.data, &in, 1, 1, nullptr), 0);
    // Input too short for a header is refused without a log message, unlike a missing program.
    EXPECT_EQ(log.size(), 0u) << log.all();
    // Ten bytes take the header and six bytes of body, which is not enough for Flat, so the
    // failure comes after the header was written.
    Bytes small(10);
    MOXCdrStream out = Interpreted::streamOver(small);
    EXPECT_EQ(
        PRESTypePlugin_interpretedSerialize(littleOnly.data, sample.p, &out, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(out.currentPosition, out.buffer) << "put back for a retry";
    EXPECT_EQ(out.alignBase, out.buffer);
    EXPECT_EQ(out.bufferLength, 10u);
    // A received payload in an encoding the plugin has no program for.
    Bytes big{0, 0, 0, 0, 1, 2, 3, 4};
    // A complete CDR_BE header with four bytes after it. The read gets past the header and then
    // finds no program, so the failure is not due to the length.
    MOXCdrStream be = Interpreted::streamOver(big);
    EXPECT_EQ(PRESTypePlugin_interpretedDeserialize(littleOnly.data, sample.p, &be, 1, 1, nullptr),
              0);
    EXPECT_TRUE(log.contains("There is no deserialization program for the received sample "
                             "encapsulation CDR_BE"))
        << log.all();
    EXPECT_EQ(be.alignBase, be.buffer) << "the caller's alignment base is kept";
    // No endpoint data: every slot fails and leaves the stream alone.
    MOXCdrStream none = Interpreted::streamOver(small);
    // The slots have to test for a null endpoint before they touch the stream. Writers and readers
    // get separate streams, whose positions are checked together at the end.
    EXPECT_EQ(PRESTypePlugin_interpretedSerialize(nullptr, sample.p, &none, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(
        PRESTypePlugin_interpretedSerializeKeyForKeyhash(nullptr, sample.p, &none, 1, nullptr), 0);
    MOXCdrStream received = Interpreted::streamOver(big);
    EXPECT_EQ(PRESTypePlugin_interpretedDeserialize(nullptr, sample.p, &received, 1, 1, nullptr),
              0);
    EXPECT_EQ(PRESTypePlugin_interpretedSkip(nullptr, &received, 1, 1, nullptr), 0);
    EXPECT_EQ(none.currentPosition, none.buffer);
    EXPECT_EQ(received.currentPosition, received.buffer);
}

// Compares a type whose size has no limit with one of fixed size, and the maximum with and without
// the header.
TEST(InterpretedTypePlugin, Sizes) {
    const sc::Type &holder = sc::byName("Holder"); // has an unbounded string
    Interpreted unbounded(holder);
    int overflow = 0;
    // Instead of wrapping, the result stops 1024 below the largest signed 32-bit value, and the
    // overflow flag tells the caller that it is a cap and not a real size.
    EXPECT_EQ(
        PRESTypePlugin_interpretedGetSerializedSampleMaxSize(unbounded.data, &overflow, 1, 1, 0),
        0x7FFFFBFFu);
    EXPECT_EQ(overflow, 1);

    const sc::Type &flat = sc::byName("Flat");
    Interpreted bounded(flat);
    uint32_t body = 0;
    // Despite its name, this value includes the four header bytes, which is why the call without a
    // header is expected to give 4 less.
    ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&body, bounded.set, 1));
    // Set beforehand to show that the call clears the flag rather than leaving it alone when
    // nothing overflows.
    overflow = 1;
    EXPECT_EQ(
        PRESTypePlugin_interpretedGetSerializedSampleMaxSize(bounded.data, &overflow, 1, 1, 0),
        body);
    EXPECT_EQ(overflow, 0);
    // The overflow pointer is optional, and the 0 after it leaves out the header.
    EXPECT_EQ(PRESTypePlugin_interpretedGetSerializedSampleMaxSize(bounded.data, nullptr, 0, 1, 0),
              body - 4);
    EXPECT_EQ(PRESTypePlugin_interpretedGetSerializedSampleMinSize(bounded.data, 1, 1, 0), body)
        << "a flat type has one size";
    EXPECT_EQ(bounded.data->interpreterContext.currentProgram, nullptr);
}

// A call without a header belongs to a serialization already in progress, so it must follow the
// program in the context and not the id it is passed.
TEST(InterpretedTypePlugin, NestedCallsKeepTheEnclosingProgram) {
    const sc::Type &flat = sc::byName("Flat");
    Interpreted plugin(flat);
    InterpretedTypePluginSample sample(flat, 0);
    MOXXCdrProgram *enclosing = plugin.set->serializePrograms[0][1][0]; // CDR2_BE
    // Puts the context in the state it has inside an outer big-endian write. The call below asks
    // for id 1, little-endian, so the output shows which of the two was followed.
    plugin.data->interpreterContext.currentProgram = enclosing;
    Bytes out(256);
    MOXCdrStream s = Interpreted::streamOver(out);
    // Starts out different from the enclosing program's id, so the check after the call proves
    // that it was set.
    s.encapsulationKind = 1;
    ASSERT_EQ(PRESTypePlugin_interpretedSerialize(plugin.data, sample.p, &s, 0, 1, 1, nullptr), 1);
    EXPECT_EQ(s.encapsulationKind, enclosing->encapsulationId);
    EXPECT_EQ(s.endian, MOX_CDR_BIG_ENDIAN);
    // Big-endian output needs a swap, so this expects a little-endian host.
    EXPECT_EQ(s.needByteSwap, 1);
    EXPECT_EQ(plugin.data->interpreterContext.currentProgram, enclosing) << "still the caller's";
    // The body only, big-endian: the same bytes as the payload after its header.
    const Bytes payload = reference(plugin.set, sample.p, 6);
    // Dropping the four header bytes leaves comparable bodies, because a body is aligned from the
    // byte after its header and here the stream's base is the buffer start.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (s.currentPosition - s.buffer)),
              Bytes(payload.begin() + 4, payload.end()));
    // The slot does not clear a program it did not set, so the test takes back the one it put
    // there.
    plugin.data->interpreterContext.currentProgram = nullptr;
}

// Global because the callback is a plain function and the test has no other channel to it. The
// test sets both values before each read.
int g_resets = 0;
int g_resetResult = 1;
// Counts the call and returns the chosen result, without touching the sample, so that the test can
// see both whether the reset is asked for and whether its failure is passed on.
int countReset(void *, int, int) {
    ++g_resets;
    return g_resetResult;
}

// Runs the same steps on an appendable and a final type. The first must be reset exactly once, and
// a failing reset must fail the read; the second must not be reset at all.
TEST(InterpretedTypePlugin, TypesThatAreNotFinalAreResetBeforeTheyAreRead) {
    MOXXCdrTypePluginInfo info{};
    info.initializeSample = countReset;
    for (const char *name : {"AppV1", "Flat"}) {
        const sc::Type &t = sc::byName(name);
        // The corpus TypeCode is shared with the other tests, so its own plugin info is kept and
        // put back after the inner scope.
        void *const saved = t.typeCode->typePluginInfo;
        t.typeCode->typePluginInfo = &info;
        {
            // Made after the counting info is attached and destroyed, by the end of the inner
            // scope, before the saved one returns. The plugin thus sees one info for its whole
            // life.
            Interpreted plugin(t);
            InterpretedTypePluginSample sample(t, 0);
            Bytes payload = plugin.serialize(sample.p, 7);
            ASSERT_FALSE(payload.empty());
            // First a reset that succeeds, then one that fails. For the final type both rounds
            // read successfully, since the callback is not called.
            for (int result : {1, 0}) {
                g_resets = 0;
                g_resetResult = result;
                InterpretedTypePluginSample back(t);
                MOXCdrStream in = Interpreted::streamOver(payload);
                const int ok =
                    PRESTypePlugin_interpretedDeserialize(plugin.data, back.p, &in, 1, 1, nullptr);
                const bool appendable = std::string(name) == "AppV1";
                EXPECT_EQ(g_resets, appendable ? 1 : 0) << name;
                EXPECT_EQ(ok, appendable ? result : 1) << name;
                EXPECT_EQ(plugin.data->interpreterContext.currentProgram, nullptr);
            }
        }
        t.typeCode->typePluginInfo = saved;
    }
    // Back to the initial value, so the global does not carry the failing result out of the test.
    g_resetResult = 1;
}

// ---- key hashes ----

Bytes hashOf(Interpreted &plugin, const void *sample, uint16_t id) {
    // The function returns a value, so the ASSERT_ macros do not compile in it; a failure is
    // recorded and the bytes are returned anyway. The hash starts zeroed, so they are defined even
    // then.
    MIGRtpsKeyHash hash{};
    EXPECT_EQ(PRESTypePlugin_interpretedInstanceToKeyHash(plugin.data, &hash, sample, id), 1);
    EXPECT_EQ(hash.length, 16);
    return Bytes(hash.value, hash.value + 16);
}

// Digest over a plain byte vector, apart from the plugin's key stream. ShortKeysAreTheirBytes
// compares the same hash with this helper and with a written-out digest, so the helper is checked
// as well.
Bytes md5(const Bytes &bytes) {
    MOXCdrMD5 m;
    MOXCdrMD5_init(&m);
    MOXCdrMD5_append(&m, bytes.data(), static_cast<int32_t>(bytes.size()));
    Bytes digest(16);
    MOXCdrMD5_finish(&m, digest.data());
    return digest;
}

// Takes two digits per byte, so "a50000" gives A5 00 00. A single digit left at the end is
// dropped.
Bytes interpretedTypePluginFromHex(const char *hex) {
    Bytes out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

// A key whose maximum fits in 16 bytes is its own hash, padded with zeros. The same type goes over
// that limit in XCDR1, so one type shows both rules, and forcing MD5 shows the exception to the
// first.
TEST(InterpretedTypePlugin, ShortKeysAreTheirBytes) {
    const sc::Type &mut = sc::byName("Mut"); // @key long k
    Interpreted plugin(mut);
    EXPECT_EQ(plugin.data->serializedKeyMaxSizeV2, 4);
    InterpretedTypePluginSample sample(mut, 0);
    // Relies on k being the first member of the sample, at offset 0.
    auto *k = static_cast<int32_t *>(sample.p);
    *k = 0x0A0B0C0D;
    // The key in big-endian order, whatever the host's or the payload's order, then twelve zero
    // bytes up to 16.
    Bytes expected{0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Two different XCDR2 encapsulations of the same sample have to name the same instance.
    for (uint16_t id : {7, 11}) {
        EXPECT_EQ(hashOf(plugin, sample.p, id), expected) << id;
    }
    // In XCDR1 the mutable key carries its parameter header: too long, hashed.
    EXPECT_GT(plugin.data->serializedKeyMaxSizeV1, 16);
    Bytes key(64);
    MOXCdrStream s = Interpreted::streamOver(key);
    // Written with id 0, the big-endian XCDR1 form. The hash below is asked for with id 1,
    // little-endian, and must still equal the digest of these bytes.
    ASSERT_EQ(
        PRESTypePlugin_interpretedSerializeKeyForKeyhash(plugin.data, sample.p, &s, 0, nullptr), 1);
    EXPECT_EQ(s.alignBase, s.buffer) << "the member header's alignment base is undone";
    key.resize(static_cast<size_t>(s.currentPosition - s.buffer));
    EXPECT_EQ(hashOf(plugin, sample.p, 1), md5(key));
    // From here on the four key bytes are hashed although they would fit unhashed.
    plugin.data->forceMd5KeyHash = 1;
    // hashlib.md5(bytes.fromhex("0a0b0c0d")).hexdigest()
    EXPECT_EQ(hashOf(plugin, sample.p, 11),
              interpretedTypePluginFromHex("fc123461286600a20713dbda5546390c"));
    EXPECT_EQ(hashOf(plugin, sample.p, 11), md5({0x0A, 0x0B, 0x0C, 0x0D}));
}

// Both key maxima exceed 16, so the hash is a digest in either version. It is checked against the
// key slot's output, against a second endpoint with a tiny buffer and against bytes put together
// by hand.
TEST(InterpretedTypePlugin, LongKeysAreHashedAndRetriedInALargerBuffer) {
    const sc::Type &keyed = sc::byName("Keyed"); // @key long id; @key string<16> name
    Interpreted plugin(keyed);
    ASSERT_GT(plugin.data->serializedKeyMaxSizeV1, 16);
    ASSERT_GT(plugin.data->serializedKeyMaxSizeV2, 16);
    InterpretedTypePluginSample sample(keyed, 0);
    for (uint16_t id : {1, 7}) {
        // The key as it is hashed, big-endian.
        Bytes key(64);
        MOXCdrStream s = Interpreted::streamOver(key);
        // A payload id of 7 maps to key id 6 and 1 maps to 0: the same XCDR version in its
        // big-endian form.
        ASSERT_EQ(PRESTypePlugin_interpretedSerializeKeyForKeyhash(plugin.data, sample.p, &s,
                                                                   id == 7 ? 6 : 0, nullptr),
                  1);
        key.resize(static_cast<size_t>(s.currentPosition - s.buffer));
        const Bytes hash = hashOf(plugin, sample.p, id);
        EXPECT_EQ(hash, md5(key)) << id;

        // A key-hash buffer of one byte: the key is serialized again in a
        // buffer of its own and hashes the same.
        PropertyList props{
            {"dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size", "0"}};
        // With the pool limit at 0, the endpoint made from these attributes has a key-hash stream
        // of one byte, too small for this key.
        const auto attributes = attributesOf(props);
        Interpreted tiny(keyed, &attributes);
        EXPECT_EQ(tiny.data->keyHashStream.bufferLength, 1u);
        EXPECT_EQ(hashOf(tiny, sample.p, id), hash) << id;
        // If the larger buffer stayed in the stream, later hashes would use memory that belonged
        // to the one retry.
        EXPECT_EQ(tiny.data->keyHashStream.bufferLength, 1u) << "the stream is put back";
    }
    const auto *s = static_cast<const sc::Keyed *>(sample.p);
    // hashlib.md5 of the XCDR2 key bytes of the first fill: id, then the
    // name with its length and terminator.
    Bytes key{static_cast<unsigned char>(s->id >> 24), static_cast<unsigned char>(s->id >> 16),
              static_cast<unsigned char>(s->id >> 8), static_cast<unsigned char>(s->id)};
    // The length on the wire counts the terminator: a name of four characters is sent as 5.
    const uint32_t length = static_cast<uint32_t>(std::strlen(s->name)) + 1;
    for (int shift : {24, 16, 8, 0}) {
        key.push_back(static_cast<unsigned char>(length >> shift));
    }
    // Copies the terminator too, since length already includes it. The id and the length word both
    // take four bytes, so no padding falls between the parts.
    key.insert(key.end(), s->name, s->name + length);
    EXPECT_EQ(hashOf(plugin, sample.p, 7), md5(key));
}

// ---- key hashes of more key shapes ----

// Key shapes beyond the corpus: 64-bit members (aligned to 8 in XCDR1 and to
// 4 in XCDR2, so the two versions differ), several key members, an octet
// array, strings of either bound, nested structures whole or by their own
// keys, appendable and mutable types.
struct K64 {
    uint8_t o;
    // After the single octet, XCDR1 pads seven bytes and XCDR2 three, so the key is 16 bytes in
    // one and 12 in the other. Neither is over 16, so both are used unhashed.
    int64_t ll;
    // Not a key member, here or in the shapes below. The fills leave it alone, and the payload
    // tables expect it as zero.
    uint32_t seq;
};
struct KMulti {
    int32_t a;
    // Puts the key on both sides of the limit: 4 + 4 padding + 8 + 2 = 18 bytes in XCDR1, and 4 +
    // 8 + 2 = 14 in XCDR2.
    int64_t b;
    int16_t c;
    uint32_t seq;
};
struct KArr {
    // Twenty bytes with no alignment, so the key is the same in both versions and over the limit
    // in both.
    uint8_t a[20];
    uint32_t seq;
};
struct KStr {
    // One C struct serves two TypeCodes, KStr with an unbounded string and KBStr with a bound of
    // 8, since the bound does not change the layout in memory.
    char *s;
    uint32_t seq;
};
struct KInner {
    int16_t x;
    int32_t y;
};
struct KNest {
    // Used with two TypeCodes: in KNest the inner structure has no keys of its own and counts
    // whole, in KNestK just its x does.
    KInner in;
    int64_t z;
    uint32_t seq;
};
struct KApp {
    int32_t id;
    char *name;
    uint32_t seq;
};
struct KMut {
    int64_t a;
    char *b;
    uint32_t seq;
};

// The variant is ignored in these fills, which have the signature that sc::Type expects. The bytes
// of a value mostly differ from each other, so a wrong byte order shows in the hex.
void fillK64(void *p, int) {
    auto &s = *static_cast<K64 *>(p);
    s.o = 0xA5;
    s.ll = 0x0102030405060708LL;
}
void fillKMulti(void *p, int) {
    auto &s = *static_cast<KMulti *>(p);
    s.a = 0x11223344;
    // Negative, to show that the upper bytes are carried: it appears as fffffffffffffffe.
    s.b = -2;
    s.c = 0x5566;
}
void fillKArr(void *p, int) {
    auto &s = *static_cast<KArr *>(p);
    for (int i = 0; i < 20; ++i) {
        s.a[i] = static_cast<uint8_t>(i + 1);
    }
}
void fillKStr(void *p, int) {
    // Sixteen characters and a terminator, so the length word is 17, or 0x11, and the key takes 21
    // bytes. The string is a heap copy that belongs to the sample.
    static_cast<KStr *>(p)->s = MOXXCdrString_dup("an unbounded key");
}
void fillKBStr(void *p, int) {
    // Exactly the bound of 8, so the key reaches its maximum of 4 + 8 + 1 = 13 bytes.
    static_cast<KStr *>(p)->s = MOXXCdrString_dup("eight!!!");
}
void fillKNest(void *p, int) {
    auto &s = *static_cast<KNest *>(p);
    s.in.x = 0x0102;
    s.in.y = 0x03040506;
    s.z = 0x0708090A0B0C0D0ELL;
}
void fillKApp(void *p, int) {
    auto &s = *static_cast<KApp *>(p);
    s.id = 0x01020304;
    s.name = MOXXCdrString_dup("abcd");
}
void fillKMut(void *p, int) {
    auto &s = *static_cast<KMut *>(p);
    s.a = 0x0102030405060708LL;
    s.b = MOXXCdrString_dup("wxyz");
}

// The TypeCodes of those shapes, alive for the process.
struct KeyShapes {
    tctest::Corpus k;
    // Deques, because appending to one does not move its existing elements. TypeCodes keep
    // pointers into this one, the access records point into the next, and add hands out references
    // into the last.
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> accessInfos;
    std::deque<sc::Type> types;

    // Attaches the C struct's size and member offsets to a TypeCode. The offsets must come in the
    // order in which the members were declared, and the call must precede generation of the
    // programs, which happens when a test makes its plugin.
    void layout(MOXCdrTypeCode *tc, uint32_t size, std::vector<uint32_t> offsets) {
        std::vector<MOXXCdrMemberAccessInfo> infos;
        for (uint32_t o : offsets) {
            MOXXCdrMemberAccessInfo info{};
            // The record has several offset entries; all get the same value, so it does not matter
            // which one is read. The type size below is filled in the same way.
            for (uint32_t &v : info.offsets) {
                v = o;
            }
            infos.push_back(info);
        }
        // Stored before its data pointer is taken, so that the pointer refers to the vector that
        // stays and not to the local one.
        accessInfos.push_back(std::move(infos));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        sai.memberAccessInfos = accessInfos.back().data();
        sais.push_back(sai);
        // Taken from the stored copy, since the local record ends with this function.
        tc->sampleAccessInfo = &sais.back();
    }
    const sc::Type &add(const char *name, MOXCdrTypeCode *tc, size_t size,
                        void (*fill)(void *, int)) {
        // Appendable is the case without a bit of its own: a kind with neither the final nor the
        // mutable bit keeps this value, as KApp does.
        MOXCdrExtensibilityKind ext = MOX_CDR_EXTENSIBLE_EXTENSIBILITY;
        if (tc->kind & MOX_CDR_TC_FINAL_BIT) {
            ext = MOX_CDR_FINAL_EXTENSIBILITY;
        } else if (tc->kind & MOX_CDR_TC_MUTABLE_BIT) {
            ext = MOX_CDR_MUTABLE_EXTENSIBILITY;
        }
        // Marked as keyed, which makes Interpreted prepare the MD5 stream that the hash tests
        // need.
        types.push_back(sc::Type{name, tc, sc::kKeyed, ext, size, fill});
        return types.back();
    }

    KeyShapes() {
        constexpr uint32_t kFinal = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;
        // Key members are flagged as required too. KMut shows it on the wire, where the member
        // headers of a and b carry the M bit in the sample payload.
        constexpr unsigned char key =
            MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED;
        const MOXCdrTypeCode *u32 = &MOXCdr_g_tc_ulong;
        const MOXCdrTypeCode *i64 = &MOXCdr_g_tc_longlong;
        auto *t = k.aggregate(kFinal, "K64",
                              {k.member("o", &MOXCdr_g_tc_octet, 0, key),
                               k.member("ll", i64, 1, key), k.member("seq", u32, 2)});
        layout(t, sizeof(K64), {offsetof(K64, o), offsetof(K64, ll), offsetof(K64, seq)});
        add("K64", t, sizeof(K64), fillK64);
        t = k.aggregate(kFinal, "KMulti",
                        {k.member("a", &MOXCdr_g_tc_long, 0, key), k.member("b", i64, 1, key),
                         k.member("c", &MOXCdr_g_tc_short, 2, key), k.member("seq", u32, 3)});
        layout(
            t, sizeof(KMulti),
            {offsetof(KMulti, a), offsetof(KMulti, b), offsetof(KMulti, c), offsetof(KMulti, seq)});
        add("KMulti", t, sizeof(KMulti), fillKMulti);
        t = k.aggregate(
            kFinal, "KArr",
            {k.member("a", k.array(&MOXCdr_g_tc_octet, {20}), 0, key), k.member("seq", u32, 1)});
        layout(t, sizeof(KArr), {offsetof(KArr, a), offsetof(KArr, seq)});
        add("KArr", t, sizeof(KArr), fillKArr);
        t = k.aggregate(kFinal, "KStr",
                        {k.member("s", k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 0, key),
                         k.member("seq", u32, 1)});
        layout(t, sizeof(KStr), {offsetof(KStr, s), offsetof(KStr, seq)});
        add("KStr", t, sizeof(KStr), fillKStr);
        t = k.aggregate(kFinal, "KBStr",
                        {k.member("s", k.string(8), 0, key), k.member("seq", u32, 1)});
        layout(t, sizeof(KStr), {offsetof(KStr, s), offsetof(KStr, seq)});
        add("KBStr", t, sizeof(KStr), fillKBStr);
        // Builds the nested pair from one C layout. Without inner keys the key holds x and y,
        // 010200000304 0506 before z; with x as the key, y is left out and padding up to z
        // follows.
        for (bool innerKeys : {false, true}) {
            auto *inner = k.aggregate(kFinal, innerKeys ? "KInnerK" : "KInner",
                                      {k.member("x", &MOXCdr_g_tc_short, 0,
                                                innerKeys ? key : MOX_CDR_TYPECODE_MEMBER_REQUIRED),
                                       k.member("y", &MOXCdr_g_tc_long, 1)});
            layout(inner, sizeof(KInner), {offsetof(KInner, x), offsetof(KInner, y)});
            t = k.aggregate(kFinal, innerKeys ? "KNestK" : "KNest",
                            {k.member("in", inner, 0, key), k.member("z", i64, 1, key),
                             k.member("seq", u32, 2)});
            layout(t, sizeof(KNest),
                   {offsetof(KNest, in), offsetof(KNest, z), offsetof(KNest, seq)});
            add(innerKeys ? "KNestK" : "KNest", t, sizeof(KNest), fillKNest);
        }
        t = k.aggregate(MOX_CDR_TK_STRUCT, "KApp",
                        {k.member("id", &MOXCdr_g_tc_long, 0, key),
                         k.member("name", k.string(4), 1, key), k.member("seq", u32, 2)});
        layout(t, sizeof(KApp), {offsetof(KApp, id), offsetof(KApp, name), offsetof(KApp, seq)});
        add("KApp", t, sizeof(KApp), fillKApp);
        // The member ids start at 1 here, not at 0 as in the other shapes, and they appear in the
        // parameter and member headers of the payload table.
        t = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "KMut",
                        {k.member("a", i64, 1, key), k.member("b", k.string(4), 2, key),
                         k.member("seq", u32, 3)});
        layout(t, sizeof(KMut), {offsetof(KMut, a), offsetof(KMut, b), offsetof(KMut, seq)});
        add("KMut", t, sizeof(KMut), fillKMut);
    }
    const sc::Type &byName(const std::string &name) const {
        for (const sc::Type &t : types) {
            if (name == t.name) {
                return t;
            }
        }
        // An unknown name is a typing error in one of the tables, and there is no type to return a
        // reference to.
        std::abort();
    }
};

const KeyShapes &keyShapes() {
    // Built on the first call and not deleted, so no destructor at exit can run before the last
    // user of its TypeCodes.
    static KeyShapes *shapes = new KeyShapes(); // the plugins hold its TypeCodes
    return *shapes;
}

// Each hash by hand: hashlib.md5 over the big-endian key when its maximum
// is over 16 bytes, else the key zero-padded to 16 (exp.py-style, with the
// key bytes beside it).
struct KeyHashRow {
    const char *type;
    // Ids from 6 on are XCDR2. The test derives from it the big-endian key id, 6 or 0.
    uint16_t encapsulationId;
    const char *key;  // the big-endian key bytes
    const char *hash; // the 16-byte key hash
};
// Rows sit close to the limit on purpose to catch an off-by-one: K64 with id 1 and KNest fill
// exactly 16 bytes and are used as they are, while KMut has 8 + 4 + 5 = 17 and is hashed.
constexpr KeyHashRow kKeyHashRows[] = {
    // 64-bit: eight-aligned in XCDR1, four-aligned in XCDR2.
    {"K64", 1, "a5000000000000000102030405060708", "a5000000000000000102030405060708"},
    {"K64", 7, "a50000000102030405060708", "a5000000010203040506070800000000"},
    // 18 bytes at most in XCDR1 (hashed), 14 in XCDR2 (padded).
    {"KMulti", 1, "1122334400000000fffffffffffffffe5566", "59af07424398b6a402746e558a1d71dd"},
    {"KMulti", 7, "11223344fffffffffffffffe5566", "11223344fffffffffffffffe55660000"},
    {"KArr", 1, "0102030405060708090a0b0c0d0e0f1011121314", "4d5555e067dd97d08fef90959b1510cb"},
    {"KArr", 7, "0102030405060708090a0b0c0d0e0f1011121314", "4d5555e067dd97d08fef90959b1510cb"},
    {"KStr", 1, "00000011616e20756e626f756e646564206b657900", "fada6d904e9665b20012ced2bf5ace26"},
    {"KStr", 7, "00000011616e20756e626f756e646564206b657900", "fada6d904e9665b20012ced2bf5ace26"},
    // A string<8> key is 13 bytes at most: padded, not hashed.
    {"KBStr", 1, "00000009656967687421212100", "00000009656967687421212100000000"},
    {"KBStr", 7, "00000009656967687421212100", "00000009656967687421212100000000"},
    {"KNest", 1, "01020000030405060708090a0b0c0d0e", "01020000030405060708090a0b0c0d0e"},
    {"KNest", 7, "01020000030405060708090a0b0c0d0e", "01020000030405060708090a0b0c0d0e"},
    {"KNestK", 1, "01020000000000000708090a0b0c0d0e", "01020000000000000708090a0b0c0d0e"},
    {"KNestK", 7, "010200000708090a0b0c0d0e", "010200000708090a0b0c0d0e00000000"},
    {"KApp", 1, "01020304000000056162636400", "01020304000000056162636400000000"},
    {"KApp", 9, "01020304000000056162636400", "01020304000000056162636400000000"},
    {"KMut", 11, "0102030405060708000000057778797a00", "d7633495b7668354d91032d767087c21"},
};

// Checks the key bytes before the hash, so that a wrong encoding can be told from a wrong choice
// between padding and hashing. The key maxima in the message show which choice was made.
TEST(InterpretedTypePlugin, KeyHashesOfKeyShapesEqualTheHandComputedOnes) {
    for (const KeyHashRow &row : kKeyHashRows) {
        const sc::Type &t = keyShapes().byName(row.type);
        Interpreted plugin(t);
        InterpretedTypePluginSample sample(t, 0);
        const bool xcdr2 = row.encapsulationId >= 6;
        // Ample for the longest key in the table, the 21 bytes of KStr.
        Bytes key(128);
        MOXCdrStream s = Interpreted::streamOver(key);
        ASSERT_EQ(PRESTypePlugin_interpretedSerializeKeyForKeyhash(plugin.data, sample.p, &s,
                                                                   xcdr2 ? 6 : 0, nullptr),
                  1)
            << row.type;
        key.resize(static_cast<size_t>(s.currentPosition - s.buffer));
        EXPECT_EQ(pavo::test::hex(key), row.key) << row.type << " id " << row.encapsulationId;
        EXPECT_EQ(pavo::test::hex(hashOf(plugin, sample.p, row.encapsulationId)), row.hash)
            << row.type << " id " << row.encapsulationId << " key max "
            << plugin.data->serializedKeyMaxSizeV1 << "/" << plugin.data->serializedKeyMaxSizeV2;
    }
}

// A payload written big-endian by hand (header, DHEADER and EMHEADERs
// included) against the little-endian one of the plugin, for the same
// sample: both read back to the sample, and the key hash a reader computes
// from what it read (no key hash on the wire) is the same for both, since it
// is defined over the big-endian key whatever the payload's order.
struct BigEndianRow {
    const char *type;
    uint16_t littleId; // the plugin writes this one
    bool keyOnly;      // a key payload (dispose, unregister) instead of the sample
    const char *big;   // the same content big-endian, header first
};
// The header's second byte is one less than littleId, as 0a stands against 11. Lengths inside the
// payload are big-endian as well, so DHEADER 20 of KApp is 4 + 4 + 5 + 3 padding + 4.
constexpr BigEndianRow kBigEndianRows[] = {
    // o, padding to 8, ll, seq
    {"K64", 1, false,
     "00000000"
     "a500000000000000"
     "0102030405060708"
     "00000000"},
    // XCDR2 aligns the 64-bit member to 4
    {"K64", 7, false,
     "00060000"
     "a5000000"
     "0102030405060708"
     "00000000"},
    {"K64", 1, true,
     "00000000"
     "a500000000000000"
     "0102030405060708"},
    {"KMulti", 1, false,
     "00000000"
     "11223344"
     "00000000"
     "fffffffffffffffe"
     "55660000"
     "00000000"},
    {"KMulti", 7, true,
     "00060000"
     "11223344"
     "fffffffffffffffe"
     "5566"},
    {"KStr", 7, false,
     "00060000"
     "00000011"
     "616e20756e626f756e646564206b657900"
     "000000"
     "00000000"},
    // DHEADER 20, then id, name, seq
    {"KApp", 9, false,
     "00080000"
     "00000014"
     "01020304"
     "00000005"
     "6162636400"
     "000000"
     "00000000"},
    // XCDR1 parameters: a (8 octets), b (12), seq (4), then the list's end
    {"KMut", 3, false,
     "00020000"
     "00010008"
     "0102030405060708"
     "0002000c"
     "00000005"
     "7778797a00"
     "000000"
     "00030004"
     "00000000"
     "7f020000"},
    {"KMut", 3, true,
     "00020000"
     "00010008"
     "0102030405060708"
     "0002000c"
     "00000005"
     "7778797a00"
     "000000"
     "7f020000"},
    // DHEADER 25; EMHEADERs: a (8 octets), b (its length word is NEXTINT)
    {"KMut", 11, true,
     "000a0000"
     "00000019"
     "30000001"
     "0102030405060708"
     "50000002"
     "00000005"
     "7778797a00"},
    // DHEADER 40; EMHEADERs: a (M, 8 octets), b (M, NEXTINT 9), seq (4 octets)
    {"KMut", 11, false,
     "000a0000"
     "00000028"
     "b0000001"
     "0102030405060708"
     "c0000002"
     "00000009"
     "00000005"
     "7778797a00"
     "000000"
     "20000003"
     "00000000"},
};

// Writes the little-endian payload with the plugin, takes the big-endian one from the table, and
// puts both through the same read, comparison and hash.
TEST(InterpretedTypePlugin, BigEndianPayloadsReadAndHashAsTheLittleEndianOnes) {
    for (const BigEndianRow &row : kBigEndianRows) {
        const std::string where = std::string(row.type) + " id " + std::to_string(row.littleId) +
                                  (row.keyOnly ? " key" : "");
        const sc::Type &t = keyShapes().byName(row.type);
        Interpreted plugin(t);
        InterpretedTypePluginSample sample(t, 0);
        Bytes little(256);
        {
            MOXCdrStream s = Interpreted::streamOver(little);
            // Key payloads have their own slots for writing and reading, and the two choices by
            // keyOnly must agree.
            ASSERT_EQ(row.keyOnly ? PRESTypePlugin_interpretedSerializeKey(
                                        plugin.data, sample.p, &s, 1, row.littleId, 1, nullptr)
                                  : PRESTypePlugin_interpretedSerialize(
                                        plugin.data, sample.p, &s, 1, row.littleId, 1, nullptr),
                      1)
                << where;
            little.resize(static_cast<size_t>(s.currentPosition - s.buffer));
        }
        Bytes big = interpretedTypePluginFromHex(row.big);
        // Big-endian ids are even and the matching little-endian id is one more, so setting the
        // lowest bit turns 0x0a into 0x0b. This catches a table row paired with the wrong littleId
        // before the contents are compared.
        ASSERT_EQ(big[1] | 1, little[1]) << where << ": the same encapsulation, big-endian";
        Bytes hashes[2];
        for (int order = 0; order < 2; ++order) {
            SCOPED_TRACE(where + (order == 0 ? " LE" : " BE"));
            Bytes &payload = order == 0 ? little : big;
            InterpretedTypePluginSample back(t);
            MOXCdrStream in = Interpreted::streamOver(payload);
            ASSERT_EQ(row.keyOnly ? PRESTypePlugin_interpretedDeserializeKey(plugin.data, back.p,
                                                                             &in, 1, 1, nullptr)
                                  : PRESTypePlugin_interpretedDeserialize(plugin.data, back.p, &in,
                                                                          1, 1, nullptr),
                      1)
                << pavo::test::hex(payload);
            // The byte order has to come from the payload's header, as the streams are set up in
            // the same way for both rounds.
            EXPECT_EQ(in.endian, order == 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN);
            // A key payload does not carry the other members, so the whole sample is compared just
            // for sample payloads.
            if (!row.keyOnly) {
                std::string diff;
                EXPECT_TRUE(sc::equal(t, sample.p, back.p, &diff)) << diff;
            }
            // Uses the id that the read took from the header, as a reader would, so the second
            // round asks for the hash with a big-endian id.
            hashes[order] = hashOf(plugin, back.p, in.encapsulationKind);
        }
        EXPECT_EQ(pavo::test::hex(hashes[1]), pavo::test::hex(hashes[0])) << where;
        // The comparison above would also pass if both reads went wrong in the same way; this one
        // ties them to the hash of the sample that was written.
        EXPECT_EQ(hashes[0], hashOf(plugin, sample.p, row.littleId)) << where;
    }
}

} // namespace

// Fixtures of the writer history driver tests: a scriptable type plugin (key
// kind, magic word, size and buffer operations), a recording writer history
// plugin that answers scripted result codes, a recording listener, and a
// driver made over either that plugin or the real in-memory history.
#ifndef tests_pres_writerHistoryDriverFixture_h
#define tests_pres_writerHistoryDriverFixture_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../presFixture.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_heapMonitor.h"
#include "pres/pres_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_sequenceNumber.h"
#include "support/heapBlocks.h"
#include "support/hex.h"
#include "support/securityChannel.h"
#include "support/securityPlugins.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_odbc.h"
#include "xcdr/xcdr_stream.h"

namespace whd {

// Splits a 64-bit number into the signed high word and the unsigned low word: sn(0x100000005) is
// {1, 5}, and sn(-1) is {-1, 0xFFFFFFFF}. The cast of the low half simply drops the upper 32 bits.
inline REDASequenceNumber sn(int64_t v) {
    return REDASequenceNumber{static_cast<int32_t>(v >> 32), static_cast<uint32_t>(v)};
}
inline int64_t v(const REDASequenceNumber &s) {
    return REDASequenceNumber_toInt64(&s);
}
using pavo::test::liveBlocks;

// A sample of the fake type: its key is one word.
struct Sample {
    // write() puts this word out through the CDR stream, while deserializeKeySample copies four
    // raw octets into it, so the key has to stay the first member.
    uint32_t key;
};

// The type plugin; its endpoint data is the record itself.
struct FakeType {
    // The driver gets this record and the endpoint data as two separate pointers. The slots ignore
    // the record and reach the settings below through the endpoint data.
    PRESTypePlugin plugin{};
    // The slots read these settings when they are called, so a test can change one after the
    // driver is made and the next call of that slot sees it.
    int keyKind = 2;
    // Nothing ties these sizes to body: the size slots answer the same numbers after a test has
    // filled body with more octets. A key written with its header takes 4 + 4 = 8 octets, which
    // the default keyMaxSize just covers.
    uint32_t sampleMaxSize = 13;
    uint32_t sampleMinSize = 7;
    uint32_t keyMaxSize = 8;
    bool failKeyHash = false;
    bool failSerialize = false;
    int bufferGets = 0, bufferReturns = 0;
    // What a sample's body holds after its key word.
    std::vector<unsigned char> body;

    // The header in the stream's byte order, the key word, then the body
    // (a key only with keyOnly).
    static int write(void *e, const void *s, MOXCdrStream *stream, int header, uint16_t id,
                     bool keyOnly) {
        // Shared by the serialize and serializeKey slots. It returns 1 on success and 0 on a
        // scripted failure, a null sample or a stream that refuses a value; in the last case
        // octets written earlier stay in the stream.
        FakeType *t = of(e);
        if (t->failSerialize || s == nullptr) {
            return 0;
        }
        // The lowest bit of a CDR encapsulation id tells the byte order, so it is taken from the
        // stream and not from the caller's id. With id 6, a little-endian stream gets 7 and a
        // big-endian one keeps 6. Without a header the id is not used at all.
        const unsigned char little = stream->endian == MOX_CDR_LITTLE_ENDIAN ? 1 : 0;
        if (header && !MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
                          stream, static_cast<uint16_t>((id & ~1u) | little), little)) {
            return 0;
        }
        const uint32_t key = static_cast<const Sample *>(s)->key;
        if (!MOXCdrStream_serializeUnsignedLong(stream, &key)) {
            return 0;
        }
        // An empty body ends here with success, so the array call is not made with a length of
        // zero and a data pointer that may be null.
        return keyOnly || t->body.empty() ||
               MOXCdrStream_serializePrimitiveArray(stream, t->body.data(),
                                                    static_cast<uint32_t>(t->body.size()),
                                                    MOX_CDR_OCTET_TYPE);
    }

    // The cast is only valid for the pointer that endpointData() returns, because that one was
    // made from a FakeType. Passing the address of another object as endpoint data would break
    // every slot that calls this.
    static FakeType *of(void *endpointData) { return static_cast<FakeType *>(endpointData); }

    FakeType() {
        // The lambdas capture nothing, which is what lets them convert to the plain function
        // pointers of the record. All state therefore has to come in through the endpoint data
        // argument.
        plugin.getKeyKind = [](void *e) { return of(e)->keyKind; };
        // Writes the key most significant octet first, whatever the host's byte order, so expected
        // hashes can be spelled out in tests. Key 0x01020304 gives the octets 1, 2, 3, 4 followed
        // by zeros. The length is 16 although only four octets carry the key. On failure the hash
        // is left untouched.
        plugin.instanceToKeyHash = [](void *e, MIGRtpsKeyHash *k, const void *s, uint16_t) {
            if (of(e)->failKeyHash || s == nullptr) {
                return 0;
            }
            *k = MIGRtpsKeyHash{};
            const uint32_t key = static_cast<const Sample *>(s)->key;
            for (int b = 0; b < 4; ++b) {
                k->value[b] = static_cast<unsigned char>(key >> (24 - 8 * b));
            }
            k->length = 16;
            return 1;
        };
        plugin.getSerializedSampleMaxSize = [](void *e, int, uint16_t, uint32_t) {
            return of(e)->sampleMaxSize;
        };
        plugin.getSerializedSampleMinSize = [](void *e, int, uint16_t, uint32_t) {
            return of(e)->sampleMinSize;
        };
        plugin.getSerializedKeyMaxSize = [](void *e, int, uint16_t, uint32_t) {
            return of(e)->keyMaxSize;
        };
        // Takes the first four octets of the stream's buffer just as they lie, without swapping
        // bytes and without looking at the read position. A shorter buffer is refused before the
        // holder is written.
        plugin.deserializeKeySample = [](void *, void *holder, MOXCdrStream *s, int, int, void *) {
            if (s->bufferLength < 4) {
                return 0;
            }
            std::memcpy(holder, s->buffer, 4);
            return 1;
        };
        plugin.serialize = [](void *e, const void *s, MOXCdrStream *stream, int header, uint16_t id,
                              int, void *) { return write(e, s, stream, header, id, false); };
        plugin.serializeKey = [](void *e, const void *s, MOXCdrStream *stream, int header,
                                 uint16_t id, int,
                                 void *) { return write(e, s, stream, header, id, true); };
        plugin.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    }
    void *endpointData() { return this; }
};

// The recording plugin. One lives at a time; its slots reach it through
// current.
struct FakeHistoryPlugin {
    PAVO_WriterHistory_Plugin plugin{};
    // A slot with no entry here answers 0. The text must match the slot's name exactly, since a
    // misspelled entry is never looked up and the slot goes on answering 0.
    std::map<std::string, int> codes; // scripted answers by slot name
    std::map<std::string, int> calls;
    // One value shared by the slots that report a change count, so a test that calls several of
    // them sets it again between the calls when they are to differ.
    int changed = 0; // what the reclaiming slots report
    PAVO_WriterHistory_Property property{};
    std::map<std::string, std::string> attributes;
    // Grows with each call of getFirstAvailableSn and is not cleared between calls. The other
    // recording vectors below also keep the entries of all calls in order.
    std::vector<int32_t> sessionIdsSeen;
    std::vector<REDASequenceNumber> changeSns;
    std::vector<int32_t> changeSessions;
    std::vector<MIGRtpsKeyHash> registered;
    std::vector<MOXNtpTime> registerTimestamps;
    std::vector<const void *> registerData;
    // The session id is the index: with counts {4, 9}, a question for sessions 1, 0 and 5 is
    // answered with 9, 4 and 0. An id outside the vector counts as zero.
    std::vector<int32_t> counts; // per session, for the count slots
    REDASequenceNumber firstNonReclaimable{0, 1};
    REDASequenceNumber nextSn{0, 1};
    // At most 2, the length of samples, because addSample hands out one element of that array for
    // each.
    int addedSamples = 0; // session samples addSample hands back
    PAVO_WriterHistory_Sample samples[2]{};
    // Only the address is kept, not a copy, so what it points to may be read only while the
    // caller's record still lives.
    const PAVO_WriterHistory_OriginalWriterInfo *lastOriginal = nullptr;
    int lastKind = -1;
    MIGRtpsKeyHash lastKeyHash{};
    // The value -1 here, in lastKind and in keepDurationFlags means that the slot has not recorded
    // a call yet, which sets it apart from a recorded 0 or 1.
    int lastCreateInstance = -1;
    int keepDurationFlags[2] = {-1, -1}; // ackedOnlyByReaders and mode last set
    PAVO_WriterHistory_Instance instance{};
    bool instanceKnown = false;
    const PRESWriterHistoryDriverPluginCallbacks *callbacks = nullptr;
    // Only its address matters: createHistory gives it out as the history handle.
    int handle = 0;
    // Serialization buffers lent (each with 8 guard octets past its length).
    std::vector<std::unique_ptr<std::vector<char>>> buffers;
    // Loans minus returns. The memory itself stays in buffers until the plugin is destroyed, so
    // the guard octets can still be checked after a buffer has been returned.
    int buffersOut = 0;
    // What a durable history hands back as its stored tokens.
    char storedTokenBytes[4] = {1, 2, 3, 4};
    // Points into storedTokenBytes of this same object. A copied plugin would point at the bytes
    // of the old one, one reason why copying is deleted.
    PAVO_WriterHistory_CryptoTokens storedTokens{1, {4, storedTokenBytes}, {-1, nullptr}};
    // When set, addSample initializes this sample through the driver.
    PAVO_WriterHistory_Sample *initializeSamples = nullptr;

    static inline FakeHistoryPlugin *current = nullptr;
    // Needs a living plugin, as current is null before the constructor and after the destructor.
    static FakeHistoryPlugin &f() { return *current; }
    // Counts the call before looking up the code, so scripted failures are counted too. The lookup
    // uses find, not the index operator, and so leaves codes without new entries.
    static int answer(const char *slot) {
        ++f().calls[slot];
        auto it = f().codes.find(slot);
        return it == f().codes.end() ? 0 : it->second;
    }

    // The record starts zeroed and only the slots assigned below are set. Without withTokens the
    // two crypto token slots stay null, so the plugin looks like one that cannot store tokens.
    explicit FakeHistoryPlugin(bool withTokens = false) {
        current = this;
        // write() further down looks at the class id to decide whether samples go back through
        // finish. It does so only for the ids of the in-memory and the database plugin.
        plugin.classId = 7;
        auto &p = plugin;
        // Copies the property record and the attribute strings, so both can be examined after the
        // call. Pointers inside the property are copied as pointers only. The handle is set even
        // when a failure is scripted.
        p.createHistory = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle *h,
                             const PAVO_WriterHistory_Property *prop,
                             const PRESWriterHistoryDriverPluginCallbacks *cb, const MIGRtpsGuid *,
                             const MIGRtpsGuid *, const PAVO_WriterHistory_AttributeSeq *a,
                             MOXClock *, MOXClock *, void *, REDAWorker *) {
            f().property = *prop;
            f().callbacks = cb;
            // A null attribute sequence is accepted and records nothing. If a name occurs twice,
            // the later value wins.
            for (uint32_t i = 0; a != nullptr && i < a->length; ++i) {
                f().attributes[a->elements[i].name] = a->elements[i].value;
            }
            *h = &f().handle;
            return answer("createHistory");
        };
        p.destroyHistory = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                              REDAWorker *) { return answer("destroyHistory"); };
        p.preDestroyHistory = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                 REDAWorker *) { return answer("preDestroyHistory"); };
        p.addSample =
            [](PAVO_WriterHistory_Plugin *, int *count, PAVO_WriterHistory_Sample **out,
               int32_t *ids, REDASequenceNumber *, REDASequenceNumber *, PAVO_WriterHistory_Handle,
               int kind, const MIGRtpsKeyHash *k, const MOXNtpTime *, const void *,
               const MIGRtpsGuid *, const PAVO_WriterHistory_OriginalWriterInfo *o,
               const PAVO_WriterHistory_OriginalWriterInfo *, const MOXNtpTime *, int create,
               const PAVO_WriterHistory_TopicQueryInfo *, const void *params, REDAWorker *w) {
                // The order matters for what a test can see after a failure: the kind is recorded
                // first, then the sample is initialized, and the rest only follows if that worked.
                FakeHistoryPlugin &me = f();
                me.lastKind = kind;
                // As a history that hands the driver's parameters on.
                if (me.initializeSamples != nullptr) {
                    // The kind and key hash have to be in the sample before the callback runs,
                    // since it receives no other copy of them here. The const_cast is there
                    // because the callback takes the opaque parameters as a plain void pointer.
                    me.initializeSamples->kind = kind;
                    me.initializeSamples->generatorSample.keyHash = *k;
                    const int rc =
                        me.callbacks->initializeSample(me.callbacks, me.initializeSamples, nullptr,
                                                       1, 1, const_cast<void *>(params), w);
                    // Leaves before answer(), so a failed initialization is not counted in calls
                    // and does not update lastKeyHash, lastOriginal or the output count.
                    if (rc != 0) {
                        return 2;
                    }
                }
                me.lastKeyHash = *k;
                me.lastOriginal = o;
                me.lastCreateInstance = create;
                *count = me.addedSamples;
                // Sample i is reported for session i, so with addedSamples at 2 the caller gets
                // the ids 0 and 1. Its arrays need room for that many entries, and they are filled
                // even if the scripted answer is a failure.
                for (int i = 0; i < me.addedSamples; ++i) {
                    out[i] = &me.samples[i];
                    ids[i] = i;
                }
                return answer("addSample");
            };
        p.returnSampleLoan = [](PAVO_WriterHistory_Plugin *, int *c, PAVO_WriterHistory_Handle,
                                PAVO_WriterHistory_Sample *, const MOXNtpTime *, REDAWorker *) {
            *c = f().changed;
            return answer("returnSampleLoan");
        };
        // Hands out the first sample whatever was asked for and whatever code is scripted. The
        // sequence number outputs are not written.
        p.findSample = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Sample **s,
                          REDASequenceNumber *, REDASequenceNumber *, REDASequenceNumber *,
                          REDASequenceNumber *, PAVO_WriterHistory_Handle, int32_t,
                          const REDASequenceNumber *, const REDASequenceNumber *,
                          const MIGRtpsGuid *, const MOXNtpTime *, REDAWorker *) {
            *s = &f().samples[0];
            return answer("findSample");
        };
        // Together with getLastAvailableSn, which answers 0, the first number 1 describes an empty
        // history: the range from 1 to 0 holds nothing.
        p.getFirstAvailableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                   REDASequenceNumber *vs, PAVO_WriterHistory_Handle, int n,
                                   const int32_t *ids) {
            for (int i = 0; i < n; ++i) {
                f().sessionIdsSeen.push_back(ids[i]);
                s[i] = REDASequenceNumber{0, 1};
                vs[i] = REDASequenceNumber{0, 1};
            }
            return answer("getFirstAvailableSn");
        };
        p.getLastAvailableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                  PAVO_WriterHistory_Handle, int n, const int32_t *) {
            for (int i = 0; i < n; ++i) {
                s[i] = REDASequenceNumber{0, 0};
            }
            return answer("getLastAvailableSn");
        };
        // The time output is optional and is skipped when null. Each session asked for gets the
        // same number and the same time.
        p.getFirstNonReclaimableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                        MOXNtpTime *t, PAVO_WriterHistory_Handle, int n,
                                        const int32_t *) {
            for (int i = 0; i < n; ++i) {
                s[i] = f().firstNonReclaimable;
                if (t != nullptr) {
                    t[i] = MOXNtpTime{5, 0};
                }
            }
            return answer("getFirstNonReclaimableSn");
        };
        p.getNextSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                         PAVO_WriterHistory_Handle, int, const int32_t *) {
            *s = f().nextSn;
            return answer("getNextSn");
        };
        p.checkSampleKeepDuration = [](PAVO_WriterHistory_Plugin *, int *c,
                                       PAVO_WriterHistory_Handle, int32_t, const MOXNtpTime *,
                                       REDAWorker *) {
            *c = f().changed;
            return answer("checkSampleKeepDuration");
        };
        // Element i of changeSns belongs to element i of changeSessions, so both are pushed in the
        // same call, and also when a failure is scripted.
        p.changeFirstNonReclaimableSn =
            [](PAVO_WriterHistory_Plugin *, int *c, PAVO_WriterHistory_Handle, int32_t session,
               const MIGRtpsGuid *, const REDASequenceNumber *s, const MOXNtpTime *, REDAWorker *) {
                *c = f().changed;
                f().changeSns.push_back(*s);
                f().changeSessions.push_back(session);
                return answer("changeFirstNonReclaimableSn");
            };
        p.makeSampleReclaimable = [](PAVO_WriterHistory_Plugin *, int *c, PAVO_WriterHistory_Handle,
                                     PAVO_WriterHistory_Sample *, int32_t, const MOXNtpTime *,
                                     REDAWorker *) {
            *c = f().changed;
            return answer("makeSampleReclaimable");
        };
        p.getNonReclaimableSamplesCount = [](PAVO_WriterHistory_Plugin *, int32_t *out,
                                             PAVO_WriterHistory_Handle, int n, const int32_t *ids) {
            for (int i = 0; i < n; ++i) {
                out[i] = ids[i] >= 0 && ids[i] < static_cast<int>(f().counts.size())
                             ? f().counts[static_cast<size_t>(ids[i])]
                             : 0;
            }
            return answer("getNonReclaimableSamplesCount");
        };
        // Reads the same counts vector as getNonReclaimableSamplesCount, so the two slots report
        // equal numbers for a session. Only their result codes and call counts are kept apart.
        p.getAppAckNonReclaimableSamplesCount = [](PAVO_WriterHistory_Plugin *, int32_t *out,
                                                   PAVO_WriterHistory_Handle, int n,
                                                   const int32_t *ids) {
            for (int i = 0; i < n; ++i) {
                out[i] = ids[i] >= 0 && ids[i] < static_cast<int>(f().counts.size())
                             ? f().counts[static_cast<size_t>(ids[i])]
                             : 0;
            }
            return answer("getAppAckNonReclaimableSamplesCount");
        };
        p.setLifespan = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                           const MOXNtpTime *, const MOXNtpTime *,
                           REDAWorker *) { return answer("setLifespan"); };
        p.pruneExpiredSamples = [](PAVO_WriterHistory_Plugin *, int *c, PAVO_WriterHistory_Handle,
                                   const MOXNtpTime *, REDAWorker *) {
            *c = f().changed;
            return answer("pruneExpiredSamples");
        };
        // Fills three vectors in step, so one index describes one registration. The timestamp is
        // copied by value and must not be null, while the data is kept as an address only.
        p.registerInstance = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                const MIGRtpsKeyHash *k, const void *data, const MOXNtpTime *ts,
                                const MOXNtpTime *, REDAWorker *) {
            f().registered.push_back(*k);
            f().registerTimestamps.push_back(*ts);
            f().registerData.push_back(data);
            return answer("registerInstance");
        };
        p.findInstance = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Instance **i,
                            PAVO_WriterHistory_Handle, const MIGRtpsKeyHash *, int) {
            // Asked first so that the call is counted and a scripted code wins over instanceKnown.
            // With code 0 and an unknown instance the slot answers not found and leaves the output
            // alone; with another code it sets the output to null.
            const int rc = answer("findInstance");
            if (rc == 0 && !f().instanceKnown) {
                return PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;
            }
            *i = rc == 0 ? &f().instance : nullptr;
            return rc;
        };
        p.returnInstanceLoan = [](PAVO_WriterHistory_Plugin *, int *, PAVO_WriterHistory_Handle,
                                  PAVO_WriterHistory_Instance *,
                                  REDAWorker *) { return answer("returnInstanceLoan"); };
        p.setDeadline = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                           const MOXNtpTime *) { return answer("setDeadline"); };
        p.setSampleKeepDuration = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                     const MOXNtpTime *, const MOXNtpTime *) {
            return answer("setSampleKeepDuration");
        };
        p.scaleSampleKeepDuration = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                       const MOXNtpTime *) {
            return answer("scaleSampleKeepDuration");
        };
        // An unknown instance is no error here, unlike in findInstance: the output becomes null
        // and the scripted code, 0 by default, is returned.
        p.checkDeadline = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Instance **i,
                             PAVO_WriterHistory_Handle, const MOXNtpTime *, REDAWorker *) {
            *i = f().instanceKnown ? &f().instance : nullptr;
            return answer("checkDeadline");
        };
        p.getStatistics = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Statistics *,
                             PAVO_WriterHistory_Handle) { return answer("getStatistics"); };
        p.setStatistics = [](PAVO_WriterHistory_Plugin *, const PAVO_WriterHistory_Statistics *,
                             PAVO_WriterHistory_Handle) { return answer("setStatistics"); };
        p.setSampleKeepDurationMode = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                         int, const int32_t *, int ackedOnlyByReaders, int mode,
                                         REDAWorker *) {
            f().keepDurationFlags[0] = ackedOnlyByReaders;
            f().keepDurationFlags[1] = mode;
            return answer("setSampleKeepDurationMode");
        };
        p.assertAppAck = [](PAVO_WriterHistory_Plugin *, int *c, PAVO_WriterHistory_Handle,
                            MIGRtpsAppAck *, const MIGRtpsGuid *, int32_t, REDAWorker *) {
            *c = f().changed;
            return answer("assertAppAck");
        };
        p.getSessionSampleCount = [](PAVO_WriterHistory_Plugin *, int32_t *c,
                                     PAVO_WriterHistory_Handle, int32_t) {
            *c = 3;
            return answer("getSessionSampleCount");
        };
        p.setAutopurgeInstanceOnUnregisterDelay =
            [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle, const MOXNtpTime *) {
                return answer("setAutopurgeInstanceOnUnregisterDelay");
            };
        p.setAutopurgeInstanceOnDisposeDelay = [](PAVO_WriterHistory_Plugin *,
                                                  PAVO_WriterHistory_Handle, const MOXNtpTime *) {
            return answer("setAutopurgeInstanceOnDisposeDelay");
        };
        p.getSerializationBufferWithParams = [](PAVO_WriterHistory_Plugin *, REDABuffer *b,
                                                PAVO_WriterHistory_Handle, int32_t size,
                                                const PAVO_WriterHistory_BufferParameters *) {
            // A scripted code is returned as it is. A negative size fails with 2 before the cast
            // to size_t could turn it into a huge allocation.
            const int rc = answer("getSerializationBufferWithParams");
            if (rc != 0 || size < 0) {
                return rc != 0 ? rc : 2;
            }
            // A request for 13 octets allocates 21, all filled with 0x5A, but the lent buffer says
            // 13. A write past the end thus changes one of the last 8 octets, where a test can
            // find it. Each vector sits behind its own unique_ptr, so lent pointers stay valid
            // when buffers grows.
            f().buffers.push_back(std::make_unique<std::vector<char>>(static_cast<size_t>(size) + 8,
                                                                      static_cast<char>(0x5A)));
            b->pointer = f().buffers.back()->data();
            b->length = size;
            ++f().buffersOut;
            return 0;
        };
        p.returnSerializationBufferWithParams = [](PAVO_WriterHistory_Plugin *, REDABuffer *b,
                                                   PAVO_WriterHistory_Handle, int32_t,
                                                   const PAVO_WriterHistory_BufferParameters *) {
            // A buffer with a null pointer was never lent by the slot above, so returning it must
            // not lower the count. Otherwise buffersOut could drop below zero or hide a loan still
            // out.
            if (b->pointer != nullptr) {
                --f().buffersOut;
            }
            return answer("returnSerializationBufferWithParams");
        };
        if (withTokens) {
            // The tokens handed out share the bytes stored in this plugin, so nothing is allocated
            // and the return slot has nothing to free; it only counts.
            p.getCryptoTokens = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_CryptoTokens *t,
                                   PAVO_WriterHistory_Handle) {
                *t = f().storedTokens;
                return answer("getCryptoTokens");
            };
            p.returnCryptoTokens =
                [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_CryptoTokens *,
                   PAVO_WriterHistory_Handle) { return answer("returnCryptoTokens"); };
        }
    }
    // Slots called after this would go through a null pointer, so a driver made over this plugin
    // has to be deleted first. Declaring the driver after the plugin gives that order.
    ~FakeHistoryPlugin() { current = nullptr; }
    FakeHistoryPlugin(const FakeHistoryPlugin &) = delete;
    FakeHistoryPlugin &operator=(const FakeHistoryPlugin &) = delete;
};

// Records what reaches the listener.
struct Listener {
    PRESWriterHistoryDriverListener record{};
    int removed = 0, replaced = 0, appAcks = 0, empties = 0;
    // Returned by the three callbacks that have a result, so setting it to 0 changes the answer of
    // all three at once. The empty writer callback returns nothing and ignores it.
    int answer = 1;
    // The callbacks count through this pointer, not through the record they are given. A second
    // listener would take over the counting of the first, and DriverInputs holds one, so only one
    // set of inputs should live at a time.
    static inline Listener *current = nullptr;

    Listener() {
        current = this;
        record.onSampleRemoved = [](PRESWriterHistoryDriverListener *, const REDABuffer *,
                                    PRESWriterHistoryDriverListenerParam *) {
            ++current->removed;
            return current->answer;
        };
        record.onInstanceReplaced = [](PRESWriterHistoryDriverListener *, const MIGRtpsKeyHash *,
                                       PRESWriterHistoryDriverListenerParam *) {
            ++current->replaced;
            return current->answer;
        };
        record.onApplicationAcknowledgement =
            [](PRESWriterHistoryDriverListener *, const MIGRtpsGuid *, const REDASequenceNumber *,
               const REDABuffer *, const char *, int32_t, const MIGRtpsGuid *, int32_t,
               PAVO_WriterHistory_Sample *, PRESWriterHistoryDriverListenerParam *, REDAWorker *) {
                ++current->appAcks;
                return current->answer;
            };
        record.onEmptyVirtualWriter =
            [](PRESWriterHistoryDriverListener *, const PAVO_WriterHistory_OriginalWriterInfo *,
               PRESWriterHistoryDriverListenerParam *, REDAWorker *) { ++current->empties; };
    }
    ~Listener() { current = nullptr; }
};

// The wake-up of a waiting writer: records its order.
struct Waiter {
    // Has to stay the first member: onUnblock receives a pointer to it and casts that back to the
    // Waiter, which only works while both have the same address.
    PRESWriterHistoryDriverUnblockListener listener{};
    // Not owned, and meant to be shared by several waiters. If the waiter named A is woken before
    // B, the vector reads A, B. It must outlive all of them.
    std::vector<char> *woken;
    char name;
    Waiter(std::vector<char> *w, char n) : woken(w), name(n) {
        listener.onUnblock = [](PRESWriterHistoryDriverUnblockListener *l, const void *,
                                REDAWorker *) {
            Waiter *self = reinterpret_cast<Waiter *>(l);
            self->woken->push_back(self->name);
        };
    }
};

// The inputs of a driver; tests change them before make().
struct DriverInputs {
    PRESWriterHistoryDriverProperty property{};
    // Both identifiers are equal by default, so the driver writes under its own identity. A test
    // that needs a separate virtual writer changes one of them.
    MIGRtpsGuid writerGuid{0x01010101u, 0x02020202u, 3u, 0x102u};
    MIGRtpsGuid virtualGuid{0x01010101u, 0x02020202u, 3u, 0x102u};
    std::vector<int32_t> sessionIds{0};
    std::vector<MOXEncapsulationInfo> encapsulations{{1, 0, 0, 0}};
    // The driver is given these as output arrays. make() sizes them to one entry per session and
    // sets them to zero first, so a second make() on the same inputs overwrites what the first one
    // reported.
    std::vector<REDASequenceNumber> firstAvailable, lastAvailable, firstUnacked;
    PRESSequenceProperty *participantProperties = nullptr;
    PRESSequenceProperty *writerProperties = nullptr;
    const char *prefix = PAVO_WRITER_HISTORY_MEMORY_PLUGIN_PROPERTY_PREFIX;
    // Passed on only when withSecurity is set; filling this record alone leaves the driver without
    // security.
    PRESWriterHistoryDriverSecurity security{};
    bool withSecurity = false;
    MOXClock *clock = nullptr; // the add and source-timestamp clock
    // Lives as long as the inputs do, and its destructor clears the pointer the callbacks count
    // through. The inputs therefore have to outlive a driver that may still call the listener.
    Listener listener;
    PRESWriterHistoryDriverListenerParam listenerParam{};

    DriverInputs() {
        // Runs before the names are assigned, so that setting the defaults cannot overwrite them.
        // The names are string literals behind a const_cast and must be neither written to nor
        // freed through the property.
        PRESWriterHistoryDriverProperty_initialize(&property);
        property.topicName = const_cast<char *>("Square");
        property.typeName = const_cast<char *>("ShapeType");
    }
    // Keeps the id list and the session count of the property in step: sessions(3) gives the ids
    // 0, 1, 2 and a count of 3. Changing sessionIds directly leaves the property as it was.
    void sessions(int n) {
        sessionIds.clear();
        for (int i = 0; i < n; ++i) {
            sessionIds.push_back(i);
        }
        property.pluginSessionCount = n;
    }
    // The caller owns the result and normally wraps it in DriverPtr. Properties, identifiers and
    // arrays are passed as addresses of members, so the inputs should stay in place and unchanged
    // while the driver is in use.
    PRESWriterHistoryDriver *make(FakeType &type, PAVO_WriterHistory_Plugin *plugin) {
        const size_t n = sessionIds.size();
        firstAvailable.assign(n, REDASequenceNumber{});
        lastAvailable.assign(n, REDASequenceNumber{});
        firstUnacked.assign(n, REDASequenceNumber{});
        return PRESWriterHistoryDriver_new(
            firstAvailable.data(), lastAvailable.data(), firstUnacked.data(), &property,
            &writerGuid, &virtualGuid, nullptr, nullptr, participantProperties, writerProperties,
            &type.plugin, type.endpointData(), prefix, plugin,
            static_cast<int32_t>(sessionIds.size()), sessionIds.data(), clock, clock,
            static_cast<int32_t>(encapsulations.size()), encapsulations.data(), &listener.record,
            &listenerParam, nullptr, withSecurity ? &security : nullptr, nullptr, nullptr);
    }
};

// A driver that is deleted with the test.
struct DriverPtr {
    PRESWriterHistoryDriver *d = nullptr;
    explicit DriverPtr(PRESWriterHistoryDriver *driver) : d(driver) {}
    // Locals are destroyed in reverse order, so this object belongs after the type, the plugin and
    // the inputs in a test. Then the driver goes first, while what it calls into still exists.
    ~DriverPtr() { PRESWriterHistoryDriver_delete(d, nullptr); }
    // A copy would delete the same driver a second time.
    DriverPtr(const DriverPtr &) = delete;
    DriverPtr &operator=(const DriverPtr &) = delete;
    PRESWriterHistoryDriver *operator->() const { return d; }
    PRESWriterHistoryDriver *get() const { return d; }
};

// The in-memory plugin record.
struct MemoryPlugin {
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    // EXPECT is used because the ASSERT macros of GoogleTest return from the function and cannot
    // be used in a constructor. After a failure the test goes on with a null plugin, which the
    // destructor allows for.
    MemoryPlugin() { EXPECT_EQ(PAVO_WriterHistory_MemoryPlugin_create(&plugin), 0); }
    ~MemoryPlugin() {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    MemoryPlugin(const MemoryPlugin &) = delete;
    MemoryPlugin &operator=(const MemoryPlugin &) = delete;
};

// A real history plugin for tests that run over both: the in-memory one, or
// the database one over a SQLite file in a fresh folder. use() points the
// driver's inputs at it.
struct RealPlugin {
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    bool database = false;
    std::filesystem::path dir;
    std::unique_ptr<pavo::test::PropertyList> properties;

    explicit RealPlugin(bool inDatabase) : database(inDatabase) {
        // The in-memory case is complete here: dir stays empty and properties null, and both the
        // destructor and use() check the database flag before touching them.
        if (!database) {
            EXPECT_EQ(PAVO_WriterHistory_MemoryPlugin_create(&plugin), 0);
            return;
        }
        EXPECT_EQ(PAVO_WriterHistory_OdbcPlugin_create(&plugin), 0);
        PAVO_WriterHistory_AttributeSeq none = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        EXPECT_EQ(plugin->initialize(plugin, &none, nullptr), 0);
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place with the unique part of the folder name.
        char pattern[] = "/tmp/pavo-whdreal-XXXXXX";
        dir = mkdtemp(pattern);
        const std::string prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
        // The names are built from the same prefix that use() gives the driver, so the two have to
        // change together. The list is kept in this object because the inputs only borrow it.
        properties = std::make_unique<pavo::test::PropertyList>(
            std::initializer_list<std::pair<std::string, std::string>>{
                {prefix + ".dsn",
                 "Vacuum=NONE;Timeout=200;Database=" + (dir / "wh.db").string() + ";"},
                {prefix + ".in_memory_state", "0"}});
    }
    ~RealPlugin() {
        // The plugin is destroyed before the folder is removed, so the database file is not
        // deleted from under it. Drivers over this plugin have to be gone before that.
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
        if (database) {
            std::filesystem::remove_all(dir);
        }
    }
    RealPlugin(const RealPlugin &) = delete;
    RealPlugin &operator=(const RealPlugin &) = delete;

    void use(DriverInputs &in) {
        // For the in-memory plugin nothing needs to change, as the default prefix of the inputs is
        // already the one for memory. For the database the inputs borrow the property list, so
        // this object must outlive them.
        if (database) {
            in.prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
            in.writerProperties = properties->get();
        }
    }
};

// The parameter of tests that run over both real plugins.
struct OverRealPlugins : ::testing::TestWithParam<bool> {
    // Passed as the name generator when a suite is instantiated. GoogleTest accepts only letters,
    // digits and underscores in such names, which both results respect.
    static std::string name(const ::testing::TestParamInfo<bool> &p) {
        return p.param ? "database" : "inMemory";
    }
};

// A write of key through the driver; the samples are returned with finish.
inline int write(PRESWriterHistoryDriver *d, uint32_t key, int *reason,
                 const PRESOriginalWriterInfo *original = nullptr,
                 PRESOriginalWriterInfo *originalOut = nullptr, int64_t second = 1) {
    Sample s{key};
    // Room for four session samples. The driver fills one entry for each session the sample went
    // to, so a test with more sessions than that per write needs larger arrays here.
    PAVO_WriterHistory_Sample *samples[4] = {};
    int32_t ids[4] = {};
    int count = 0;
    const MOXNtpTime ts{second, 0};
    // One timestamp serves for both time arguments, which keeps the write deterministic. The count
    // starts at zero, so a write that fails without setting it leaves nothing to return.
    const int ok = PRESWriterHistoryDriver_addWrite(
        d, reason, originalOut, nullptr, nullptr, samples, &count, ids, 1, nullptr, original,
        nullptr, &s, nullptr, &ts, &ts, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        // Real histories lend their samples and need them back before they can be reclaimed.
        // Samples of the recording plugin are members of that plugin and are left alone, so its
        // call counts show the write only.
        if (samples[i] != nullptr && (d->plugin->classId == PAVO_WRITER_HISTORY_CLASS_ID_MEMORY ||
                                      d->plugin->classId == PAVO_WRITER_HISTORY_CLASS_ID_ODBC)) {
            PRESWriterHistoryDriver_finish(d, samples[i], &ts, nullptr);
        }
    }
    return ok;
}

// A dispose and an unregister of key's instance through the driver at the
// given second; the driver's result.
inline int dispose(PRESWriterHistoryDriver *d, uint32_t key, int *reason, int64_t second) {
    Sample s{key};
    const MOXNtpTime ts{second, 0};
    // The sample outputs are null, so there are no samples to give back afterwards as write()
    // does.
    return PRESWriterHistoryDriver_addDispose(d, reason, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, &s,
                                              nullptr, &ts, nullptr, 0, 0, 0, nullptr, nullptr);
}

inline int unregister(PRESWriterHistoryDriver *d, uint32_t key, int *reason, int64_t second) {
    Sample s{key};
    const MOXNtpTime ts{second, 0};
    return PRESWriterHistoryDriver_unregisterInstance(
        d, reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s, nullptr,
        nullptr, nullptr, &ts, nullptr, 0, 0, 0, 0, nullptr, nullptr);
}

using pavo::test::hex;

// Lines of a golden file under tests/data, its comment lines left out.
inline std::vector<std::string> goldenLines(const std::string &name) {
    // A file that cannot be opened gives an empty result and no error, so a test that loops over
    // the lines needs its own check that there are some.
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/writerHistoryDriver/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Only a # in the first column marks a comment. A line that starts with a space and then #
        // is kept, as is one with # further on.
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// The key=value words of a golden line.
inline std::map<std::string, std::string> words(const std::string &line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    // Splits at white space, so a value cannot contain spaces.
    for (std::string w; in >> w;) {
        // The first equals sign separates the two parts: a=b=c gives the key a with the value b=c,
        // and a= gives an empty value. Words without the sign are dropped, and a repeated key
        // keeps its last value.
        const size_t eq = w.find('=');
        if (eq != std::string::npos) {
            out[w.substr(0, eq)] = w.substr(eq + 1);
        }
    }
    return out;
}

// A participant with the scriptable security plugins, whose slots of
// payload protection, signing and the writer's tokens answer like plugins
// would, and a security channel over a recording forwarder (counting its
// loans).
struct Security {
    // Declared before the participant, which points to its record. Members are destroyed in
    // reverse order, so the participant goes first and never points at plugins that are gone.
    pavo::test::SecurityPlugins plugins;
    std::unique_ptr<PRESParticipant> participant = std::make_unique<PRESParticipant>();
    pavo::test::RecordingForwarder forwarder;
    PRESSecurityChannel *channel = nullptr;
    int handle = 0;
    int32_t stateLength = 24; // what the encoded interceptor state takes

    // The slots are plain functions and find the scripted lengths and signature through this
    // pointer, so only one object of this type may live at a time.
    static inline Security *current = nullptr;

    static int createTokens(PRESParticipant *p, void *sample, void *h1, void *h2,
                            const MIGRtpsGuid *i1, const MIGRtpsGuid *, REDAWorker *w) {
        // Records the object id itself and not the address of the identifier, which gives tests a
        // value they can compare. The scripted result of the slot comes back from record().
        return static_cast<int>(pavo::test::SecurityPlugins::record(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_CREATE_LOCAL_WRITER_CRYPTO_TOKENS, p,
            {pavo::test::securityWord(sample), pavo::test::securityWord(h1),
             pavo::test::securityWord(h2), pavo::test::securityWord(i1->objectId)},
            w));
    }
    static int encodeState(PRESParticipant *p, REDABuffer *out, void *tokens, const REDABuffer *key,
                           REDAWorker *w) {
        // The arguments are recorded before out->length is overwritten below, so a test sees the
        // capacity that the driver offered.
        const int64_t ok = pavo::test::SecurityPlugins::record(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE, p,
            {pavo::test::securityWord(out->length), pavo::test::securityWord(tokens),
             pavo::test::securityWord(key->length)},
            w);
        // Writes only if the buffer has room, but the needed length is reported in every case.
        // With 16 octets offered, nothing is written, the length becomes 24 and the result is
        // still success, so a caller has to compare lengths and try again.
        if (ok != 0 && out->length >= current->stateLength) {
            std::memset(out->pointer, 0xAB, static_cast<size_t>(current->stateLength));
        }
        out->length = current->stateLength;
        return static_cast<int>(ok);
    }

    // What the sign slot writes.
    std::vector<unsigned char> signature{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
    // A copy of the last input, taken even when signing is scripted to fail, because the caller's
    // buffer may be reused after the call.
    std::vector<unsigned char> signedData;
    static int sign(PRESParticipant *p, REDABuffer *out, const REDABuffer *data, REDAWorker *w) {
        const int64_t ok = pavo::test::SecurityPlugins::record(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SIGN, p,
            {pavo::test::securityWord(out->length), pavo::test::securityWord(data->length)}, w);
        current->signedData.assign(data->pointer, data->pointer + data->length);
        if (ok != 0) {
            // The output buffer must have room for the whole signature. Its length is then cut to
            // the octets written, 6 by default; on a scripted failure the buffer and its length
            // stay as they were.
            std::memcpy(out->pointer, current->signature.data(), current->signature.size());
            out->length = static_cast<int32_t>(current->signature.size());
        }
        return static_cast<int>(ok);
    }

    // Decoding hands back the input unchanged.
    static int decode(PRESParticipant *p, REDABuffer *out, const REDABuffer *in, void *h,
                      REDAWorker *w) {
        const int64_t ok = pavo::test::SecurityPlugins::record(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA, p,
            {pavo::test::securityWord(out->length), pavo::test::securityWord(in->length),
             pavo::test::securityWord(h)},
            w);
        if (ok != 0) {
            // A growth above zero plays a decoder whose answer is longer than its input. With 20
            // octets in, a growth of 4 and room for 20, nothing is copied and the length 24 is
            // reported with success. If there is room, only the input's octets are written and the
            // extra ones keep their old content.
            const int32_t n = in->length + current->decodeGrowth;
            if (n <= out->length) {
                std::memcpy(out->pointer, in->pointer, static_cast<size_t>(in->length));
            }
            out->length = n;
        }
        return static_cast<int>(ok);
    }
    int32_t decodeGrowth = 0; // how much longer than its input a decoded answer is
    static int decodeState(PRESParticipant *p, void *sample, const REDABuffer *stored,
                           const REDABuffer *key, REDAWorker *w) {
        return static_cast<int>(pavo::test::SecurityPlugins::record(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_LOCAL_STATE, p,
            {pavo::test::securityWord(sample), pavo::test::securityWord(stored->length),
             pavo::test::securityWord(key->length)},
            w));
    }
    static int setTokens(PRESParticipant *p, void *h, void *sample, REDAWorker *w) {
        return static_cast<int>(pavo::test::SecurityPlugins::record(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SET_CRYPTO_TOKENS, p,
            {pavo::test::securityWord(h), pavo::test::securityWord(sample)}, w));
    }

    explicit Security(int32_t keyRevisionDepth = 4) {
        // Set first, so that the slots can already be called while the rest of the constructor
        // runs.
        current = this;
        participant->securityPlugins = plugins.record();
        participant->securitySettings.keyRevisionMaxHistoryDepth = keyRevisionDepth;
        participant->guid = MIGRtpsGuid{0x0A0B0C0Du, 2, 3, 0x1C1};
        using Op = PRESParticipantSecurityOperation;
        // The cast to the general operation type removes the compiler's check of the parameters.
        // Each function must therefore have exactly the signature with which its slot is called.
        plugins.setOperation(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_CREATE_LOCAL_WRITER_CRYPTO_TOKENS,
            reinterpret_cast<Op>(&createTokens));
        plugins.setOperation(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE,
            reinterpret_cast<Op>(&encodeState));
        // record() returns this result, so each slot succeeds until a test scripts something else
        // for it.
        plugins.setResult(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_CREATE_LOCAL_WRITER_CRYPTO_TOKENS, 1);
        plugins.setResult(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE,
                          1);
        plugins.setOperation(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SIGN,
                             reinterpret_cast<Op>(&sign));
        plugins.setResult(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SIGN, 1);
        const std::pair<int, Op> more[] = {
            {PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA,
             reinterpret_cast<Op>(&decode)},
            {PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_LOCAL_STATE,
             reinterpret_cast<Op>(&decodeState)},
            {PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SET_CRYPTO_TOKENS,
             reinterpret_cast<Op>(&setTokens)}};
        for (const auto &[slot, op] : more) {
            plugins.setOperation(slot, op);
            plugins.setResult(slot, 1);
        }
        // Opened last, when the participant has its plugins, settings and identifier, since the
        // channel is made from it.
        channel = forwarder.open(participant.get(), nullptr);
        EXPECT_NE(channel, nullptr);
    }
    ~Security() {
        // Runs before any member is destroyed, so the participant and the forwarder behind the
        // channel still exist.
        PRESSecurityChannel_delete(channel, nullptr);
        current = nullptr;
    }
    // Borrows everything it points to, so this object must outlive the driver. The result goes
    // into the security field of DriverInputs, together with withSecurity. The handle matters only
    // as an address that tests can recognize in the recorded arguments.
    PRESWriterHistoryDriverSecurity record() {
        PRESWriterHistoryDriverSecurity r{};
        r.securityParticipant = participant.get();
        r.payloadProtectionHandle = &handle;
        r.securityChannel = channel;
        return r;
    }
    // Tokens samples of the writer's class still lent out.
    static int32_t tokensOut() {
        // Reads through current and so needs a living Security object. A count that stays above
        // zero once the driver is deleted means a loan was not returned.
        return current->forwarder.out(PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS);
    }
};

// One sample as the plugin would hand it to initializeSample, with its
// buffers.
struct SampleBench {
    // The sample points into the arrays of this same object, so a bench has to stay where it was
    // constructed and must not be copied.
    PAVO_WriterHistory_Sample sample{};
    MIGGeneratorSerializedData entries[2]{};
    char payload[2][64]{};
    PAVO_WriterHistory_Instance instance{};
    REDABuffer keys[2]{};
    char key[2][16]{};
    REDAFastBufferPool *pool = nullptr;
    PRESWriterHistoryDriverWriteParams params{};

    explicit SampleBench(int32_t qosSize) {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // The buffers of this pool have qosSize octets each, which lets a test choose how much
        // inline QoS fits into one.
        pool = REDAFastBufferPool_newWithParams(qosSize, 4, nullptr, nullptr, nullptr, nullptr, &p,
                                                "inlineQos", 0);
        MIGGeneratorSample &g = sample.generatorSample;
        g.inlineQosPool = pool;
        for (int e = 0; e < 2; ++e) {
            // Each entry starts with the full 64 octets of its own payload array as its buffer.
            entries[e] = MIGGeneratorSerializedData{1, {sizeof payload[e], payload[e]}, 0};
            // A serialized key: header {0, 1, 0, 0} and one word.
            key[e][1] = 1;
            // With the header's octets this makes 0, 1, 0, 0, 0x44, 0, 0, 0. Header id 1 is
            // little-endian CDR, so the key word reads as 0x44. The array has 16 octets, but only
            // these 8 are announced.
            key[e][4] = 0x44;
            keys[e] = REDABuffer{8, key[e]};
        }
        instance.keyData = keys;
        sample.instance = &instance;
        g.serializedData = entries;
        params.topicQuerySampleCount = -1;
        // Both words together are the 64-bit value -1, the same as sn(-1).
        params.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        params.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    }
    ~SampleBench() {
        // A buffer that initializeSample left in the sample came from the pool and has to go back
        // before the pool is deleted.
        if (sample.generatorSample.inlineQos.pointer != nullptr) {
            REDAFastBufferPool_returnBuffer(pool, sample.generatorSample.inlineQos.pointer);
        }
        REDAFastBufferPool_delete(pool);
    }
    int initialize(PRESWriterHistoryDriver *d, int isNew = 1) {
        // Goes through the callback table of the driver, the way a history plugin reaches it, and
        // passes that table as the first argument because the callback finds its driver from
        // there.
        return d->pluginCallbacks.initializeSample(&d->pluginCallbacks, &sample, nullptr, isNew, 1,
                                                   &params, nullptr);
    }
    std::string qos() const {
        const MIGGeneratorSample &g = sample.generatorSample;
        // The length decides and not the pointer, so a buffer that was taken but holds nothing
        // also gives a dash. The dash keeps the value non-empty, which makes it easy to write in a
        // golden line.
        return g.inlineQosLength == 0 ? "-" : hex(g.inlineQos.pointer, g.inlineQosLength);
    }
};

} // namespace whd

#endif

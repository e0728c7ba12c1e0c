// The inline QoS of a received DATA and the sample infos of a batch, in both
// byte orders: every parameter the keyed reader queue reads, each value one
// byte short refused, the list's end rules, and how the samples of a batch
// are numbered, timed and grouped into entries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cstReaderCollatorReceiveFixture.h"
#include "pres/pres_log.h"
#include "pres/pres_participantDirectedWrite.h"
#include "pres/pres_signature.h"
#include "support/logCapture.h"

namespace {

using namespace pavo::test;

using Entry = PRESCstReaderCollatorEntry;
using InlineQosSample = PRESCstReaderCollatorSample;

// The first word has four different octets, so the directed write row matches this GUID only when
// it is read in the list's byte order. kOther differs from it in all four words, which makes it
// the GUID of somebody else wherever a row needs one.
const MIGRtpsGuid kInlineQosReader{0x0A0B0C0D, 2, 3, 0x107};
const MIGRtpsGuid kOther{0x11111111, 0x22222222, 0x33333333, 0x44444444};

// Calls the inline QoS reader directly on an entry taken from the collator, without the rest of
// the receive path, so a test sees exactly what one list leaves behind. Tests that need a whole
// reception, such as a dispose that has to find its instance, use receive() and readNow() instead.
class CollatorInlineQos : public ReceiveFixture {
  protected:
    // Tests also call this themselves in their loops to start again from a new reader. w_ has to
    // be set after each buildReceiving, because store() hands it to the collator as the writer the
    // DATA came from.
    void SetUp() override {
        buildReceiving([](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 1;
            p.readerGuid = kInlineQosReader;
            // The sample signature row looks for the octets themselves in the entry, so the reader
            // is set up to keep them.
            p.keepSampleSignatures = 1;
        });
        w_ = writer();
    }
    // Reads the list into a fresh entry; the entry is given back.
    int store(const Wire &list, const std::function<void(const Entry &)> &inspect = {},
              bool withQos = true) {
        // The payload has the same byte order as the list, with key 1, value 1 and sequence number
        // 1. The key matters to the key hash tests, which compare the reader's own hash with
        // keyHash(1).
        Data d = Data::sample(1, 1, 1, list.little());
        if (withQos) {
            d.inlineQos(list);
        }
        MIGReceivedSample *record = d.build();
        // The collator's stream is set to the payload by hand because this helper bypasses
        // receive(). The reader's own key hash is taken from the payload, so a stream left on an
        // earlier buffer would give the hash of another sample.
        MOXCdrStream_setBuffer(c_->stream, record->serializedData.pointer,
                               static_cast<uint32_t>(record->serializedData.length));
        int32_t failKind = 0;
        // The entry is borrowed from the collator and goes back below on both outcomes, accepted
        // or refused.
        Entry *e = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, 1, 0, 0, 0);
        EXPECT_NE(e, nullptr);
        const int result = PRESCstReaderCollator_storeInlineQos(c_, &failKind, e, record, nullptr,
                                                                w_, nullptr, nullptr);
        // The copy has to come before inspect: the row checks look at record_ for what the reader
        // wrote into the record, such as the directed reader GUID or the coherent set number.
        record_ = *record;
        // A refused list skips the inspection without a failure of its own, so callers must also
        // check the returned value: 1 for accepted, 0 for refused.
        if (result == 1 && inspect) {
            inspect(*e);
        }
        // The entry belongs to the collator again from here on. Whatever a test wants to know
        // about it has to be checked inside inspect, not after store() has returned.
        PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
        return result;
    }
    Writer *w_ = nullptr;
    MIGReceivedSample record_{};
};

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return pavo::pres::collator::compareGuid(a, b) == 0;
}

// One parameter: its value and what reading it leaves in the entry.
struct Row {
    const char *name;
    uint16_t id;
    // Writes the value alone, without the parameter header. The same function serves both byte
    // orders and the shortened form, since the Wire it is given decides how numbers are laid out.
    std::function<void(Wire &)> value;
    // Takes more than the entry because some parameters reach further: the directed write and the
    // coherent sets also fill the record, and the lifespan also changes the writer's queue and the
    // collator.
    std::function<void(const Entry &, const MIGReceivedSample &, const PRESCstReaderCollator *,
                       const PRESCstReaderCollatorRemoteWriterQueue *)>
        check;
    bool shortRefused = true; // one byte short refuses the DATA
};

// Numbers are written as words and so follow the byte order of the list, while the key hash and
// the status info are written octet by octet and look the same in both.
std::vector<Row> rows() {
    using E = const Entry &;
    using R = const MIGReceivedSample &;
    using C = const PRESCstReaderCollator *;
    using W = const PRESCstReaderCollatorRemoteWriterQueue *;
    // For parameters of which only the presence is checked. The whole mask is compared, not just
    // the one bit, so a parameter that also set the bit of another would fail. The value is eight
    // zero octets, and the short form is not tried.
    const auto presentOnly = [](const char *name, uint16_t id, uint32_t bit) {
        return Row{name, id, [](Wire &v) { v.u32(0).u32(0); },
                   [bit](E e, R, C, W) { EXPECT_EQ(e.inlineQosPresent, bit); }, false};
    };
    return {
        Row{"ownership strength", 0x0006, [](Wire &v) { v.i32(7); },
            [](E e, R, C, W) {
                EXPECT_EQ(e.inlineQosPresent, 0x20u);
                EXPECT_EQ(e.receivedOwnershipStrength, 7);
            }},
        presentOnly("reliability", 0x001A, 0x100),
        presentOnly("liveliness", 0x001B, 0x40),
        presentOnly("durability", 0x001D, 0x1),
        presentOnly("ownership", 0x001F, 0x10),
        presentOnly("presentation", 0x0021, 0x2),
        presentOnly("destination order", 0x0025, 0x800),
        presentOnly("partition", 0x0029, 0x80),
        presentOnly("transport priority", 0x0049, 0x200),
        Row{"deadline", 0x0023, [](Wire &v) { v.i32(3).u32(5); },
            [](E e, R, C, W) {
                EXPECT_EQ(e.inlineQosPresent, 0x4u);
                EXPECT_EQ(e.receivedDeadline.sec, 3);
                EXPECT_EQ(e.receivedDeadline.frac, 5u);
            }},
        Row{"infinite latency budget", 0x0027, [](Wire &v) { v.i32(0x7FFFFFFF).u32(0xFFFFFFFF); },
            [](E e, R, C, W) {
                EXPECT_EQ(e.inlineQosPresent, 0x8u);
                // Infinity changes its form on the way in: 0x7FFFFFFF seconds on the wire become
                // 0xFFFFFFFF in the wider, signed seconds of the entry, which is a positive number
                // and not -1.
                EXPECT_EQ(e.receivedLatencyBudget.sec, 0xFFFFFFFFll);
                EXPECT_EQ(e.receivedLatencyBudget.frac, 0xFFFFFFFFu);
            }},
        Row{"lifespan", 0x002B, [](Wire &v) { v.i32(-2).u32(9); },
            [](E e, R, C c, W w) {
                EXPECT_EQ(e.inlineQosPresent, 0x400u);
                EXPECT_EQ(e.lifespan.sec, -2);
                // A lifespan is kept in two places, the entry and the writer's queue, and also
                // turns on the collator's timed purge. The value of -2 seconds shows that the sign
                // survives the widening.
                EXPECT_EQ(w->lifespan.sec, -2);
                EXPECT_EQ(c->timedPurge, 1);
            }},
        Row{"filter signature", 0x0055, [](Wire &v) { v.u32(0).u32(0); },
            [](E e, R, C, W) { EXPECT_EQ(e.inlineQosPresent, 0x2000u); }, false},
        Row{"coherent set", 0x0056, [](Wire &v) { v.sn(0x100000007ll); },
            [](E e, R r, C, W) {
                EXPECT_EQ(e.inlineQosPresent, 0x1000u);
                // 0x100000007 splits into a high word of 1 and a low word of 7. Looking at the
                // high word in the record and the low word in the entry covers both words and both
                // places the number is stored.
                EXPECT_EQ(r.coherentSetSn.high, 1);
                EXPECT_EQ(e.coherentSetSequenceNumber.low, 7u);
            }},
        Row{"directed write to another reader", 0x0057, [](Wire &v) { v.guid(kOther); },
            [](E e, R r, C, W) {
                EXPECT_TRUE(sameGuid(r.directedReaderGuid, kOther));
                EXPECT_EQ(e.directedToThisReader, 0);
            }},
        Row{"directed write to this reader", 0x0057, [](Wire &v) { v.guid(kInlineQosReader); },
            [](E e, R, C, W) { EXPECT_EQ(e.directedToThisReader, 1); }},
        Row{"original writer info", 0x0061, [](Wire &v) { v.guid(kOther).sn(42); },
            [](E e, R, C, W) {
                EXPECT_TRUE(sameGuid(e.originalWriterGuid, kOther));
                EXPECT_EQ(e.originalSequenceNumber.low, 42u);
            }},
        Row{"group coherent set", 0x0063, [](Wire &v) { v.sn(9); },
            [](E e, R r, C, W) {
                EXPECT_EQ(e.inlineQosPresent, 0x4000u);
                EXPECT_EQ(r.groupCoherentSetSn.low, 9u);
                EXPECT_EQ(e.groupCoherentSetSequenceNumber.low, 9u);
            }},
        Row{"key hash", 0x0070,
            [](Wire &v) {
                // Sixteen octets in all, 0x33 and fifteen zeros. The short form has fifteen, which
                // is not a whole hash and is refused.
                v.u8(0x33);
                for (int i = 0; i < 15; ++i) {
                    v.u8(0);
                }
            },
            [](E e, R, C, W) {
                EXPECT_EQ(e.keyHash.value[0], 0x33);
                EXPECT_EQ(e.keyHashKind, 1);
            }},
        Row{"status info", 0x0071, [](Wire &v) { v.u8(0).u8(1).u8(0).u8(1); },
            [](E e, R, C, W) {
                // The octets are 00 01 00 01. The 1 in the last octet is the dispose, which
                // becomes lifecycle bit 2. The 1 in the second octet stays in the sample's flags
                // as 0x00010000, without the dispose bit.
                EXPECT_EQ(e.lifecycleBits, 2);
                EXPECT_EQ(e.firstSample.flags, 0x00010000);
            }},
        Row{"related original writer info", 0x800F, [](Wire &v) { v.guid(kOther).sn(3); },
            [](E e, R, C, W) {
                EXPECT_TRUE(sameGuid(e.relatedOriginalWriterGuid, kOther));
                EXPECT_EQ(e.relatedOriginalSequenceNumber.low, 3u);
            }},
        Row{"related reader GUID", 0x8010, [](Wire &v) { v.guid(kOther); },
            [](E e, R, C, W) { EXPECT_TRUE(sameGuid(e.relatedReaderGuid, kOther)); }},
        Row{"source GUID", 0x8011, [](Wire &v) { v.guid(kOther); },
            [](E e, R, C, W) { EXPECT_TRUE(sameGuid(e.sourceGuid, kOther)); }},
        Row{"related source GUID", 0x8012, [](Wire &v) { v.guid(kOther); },
            [](E e, R, C, W) { EXPECT_TRUE(sameGuid(e.relatedSourceGuid, kOther)); }},
        Row{"topic query GUID", 0x8013, [](Wire &v) { v.guid(kOther); },
            [](E e, R, C, W) { EXPECT_EQ(e.otherTopicQuery, 1); }},
        Row{"sample signature", 0x8019,
            [](Wire &v) {
                // The fourth word is the length of the signature, here 3, and its octets follow.
                // One byte short leaves two octets for a stated length of three, so the parameter
                // is refused.
                v.u32(0).u32(4).u32(7).u32(3);
                v.u8(1).u8(2).u8(3);
            },
            [](E e, R, C, W) {
                ASSERT_NE(e.sampleSignature, nullptr);
                EXPECT_EQ(e.sampleSignature->length, 3u);
                EXPECT_EQ(e.sampleSignature->signature[2], 3);
            }},
        Row{"related epoch", 0x8020, [](Wire &v) { v.sn(0x500000006ll); },
            [](E e, R, C, W) {
                // The number is stored as two words, high first: 0x500000006 gives 5 and then 6,
                // whichever byte order the list has.
                EXPECT_EQ(e.firstSample.relatedEpoch[0], 5);
                EXPECT_EQ(e.firstSample.relatedEpoch[1], 6);
            }},
        Row{"end of coherent set", 0x8022, [](Wire &v) { v.sn(1); }, [](E, R, C, W) {}, false},
        Row{"end of group coherent set", 0x8023, [](Wire &v) { v.sn(12); },
            [](E e, R, C, W) { EXPECT_EQ(e.endOfGroupCoherentSetSequenceNumber.low, 12u); }},
        Row{"end of set sample count", 0x8024, [](Wire &v) { v.i32(5); },
            [](E e, R, C, W) { EXPECT_EQ(e.endOfCoherentSetSampleCount, 5); }},
        Row{"negative end of set sample count", 0x8024, [](Wire &v) { v.i32(-3); },
            [](E e, R, C, W) { EXPECT_EQ(e.endOfCoherentSetSampleCount, -1); }},
        Row{"topic query sample count", 0x8027, [](Wire &v) { v.i32(11); },
            [](E e, R, C, W) { EXPECT_EQ(e.firstSample.topicQuerySampleCount, 11); }},
        Row{"unknown plain id", 0x3001, [](Wire &v) { v.u32(1); },
            [](E e, R, C, W) { EXPECT_EQ(e.inlineQosPresent, 0u); }, false},
    };
}

TEST_F(CollatorInlineQos, EveryParameterInBothByteOrders) {
    LogCapture log(PRESLog_setBitmaps);
    for (bool little : {true, false}) {
        for (const Row &row : rows()) {
            SCOPED_TRACE(::testing::Message() << row.name << (little ? " LE" : " BE"));
            // Each row needs a new reader, because some effects outlast the entry: the lifespan
            // row leaves its value in the writer's queue and the timed purge on in the collator.
            SetUp();
            Wire list(little);
            list.param(row.id, row.value).sentinel();
            // The lambda reads record_ when it is called, which is after store() has filled it for
            // this list. An argument copied before the call would still hold the previous record.
            ASSERT_EQ(store(list, [&](const Entry &e) { row.check(e, record_, c_, w_); }), 1);
            if (row.shortRefused) {
                Wire shortList(little);
                // The -1 makes the value one byte shorter than the row wrote it. The sentinel is
                // still there, so the refusal comes from the short value and not from a list
                // without an end.
                shortList.param(row.id, row.value, -1).sentinel();
                EXPECT_EQ(store(shortList), 0);
            }
        }
    }
}

// A reader of both versions files instances by its own (XCDR2) hash. An
// XCDR1 writer's inline hash names a known instance only: for the first
// sample of an instance the reader's own hash comes from the payload, and
// the writer's is kept beside it (else every sample of that writer was lost
// for want of an instance).
TEST_F(CollatorInlineQos, AnXcdr1WritersHashOfANewInstanceGetsTheReadersOwnBesideIt) {
    // Replaces the reader that SetUp built by one that supports both versions. The writer has to
    // be made again for it, as store() uses w_.
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.readerGuid = kInlineQosReader;
        p.cdrSupportMask = 0x3;
    });
    w_ = writer(); // XCDR1 only
    Wire list(true);
    list.param(0x0070,
               [](Wire &v) {
                   for (int i = 0; i < 16; ++i) {
                       v.u8(0x55);
                   }
               })
        .sentinel();
    ASSERT_EQ(store(list,
                    [](const Entry &e) {
                        // 0x55 in all sixteen octets cannot be mistaken for the hash of key 1, so
                        // the two checks tell which hash landed in which slot: the writer's in
                        // otherKeyHash, the reader's own in keyHash.
                        EXPECT_EQ(e.otherKeyHash.value[0], 0x55);
                        EXPECT_NE(e.otherKeyHashKind, 0);
                        const MIGRtpsKeyHash own = keyHash(1); // the payload's key
                        // The length is asserted first because the comparison below covers sixteen
                        // octets, and a shorter hash would leave some of them without meaning.
                        ASSERT_EQ(e.keyHash.length, 16);
                        EXPECT_NE(e.keyHashKind, 0);
                        EXPECT_EQ(std::memcmp(e.keyHash.value, own.value, 16), 0);
                    }),
              1);
}

// A writer of both versions hashes in the version of the payload it sends:
// an inline hash beside a CDR payload is the XCDR1 form even from a writer
// that announced XCDR2, and the reader's own hash comes from the payload.
TEST_F(CollatorInlineQos, TheInlineHashIsInThePayloadsVersion) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.readerGuid = kInlineQosReader;
        p.cdrSupportMask = 0x3;
    });
    TestRemoteWriterShape both;
    // Only the announced versions differ from the test above. The payload that store() builds is
    // still plain CDR, so the result must not depend on what the writer could have sent.
    both.dataRepresentationMask = 0x3;
    w_ = writer(both);
    Wire list(true);
    list.param(0x0070,
               [](Wire &v) {
                   for (int i = 0; i < 16; ++i) {
                       v.u8(0x55);
                   }
               })
        .sentinel();
    ASSERT_EQ(store(list,
                    [](const Entry &e) {
                        EXPECT_EQ(e.otherKeyHash.value[0], 0x55);
                        const MIGRtpsKeyHash own = keyHash(1);
                        ASSERT_EQ(e.keyHash.length, 16);
                        EXPECT_EQ(std::memcmp(e.keyHash.value, own.value, 16), 0);
                    }),
              1);
}

// An XCDR1 writer that sends its samples without a key hash and its
// disposes with one alone: the first sample of an instance keeps the
// writer's form of the hash beside the reader's own, so that the dispose
// that follows finds the instance (it was dropped, lost reason 2).
TEST_F(CollatorInlineQos, AnXcdr1WritersHashOnlyDisposeFindsAnInstanceOfOneSample) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.readerGuid = kInlineQosReader;
        p.cdrSupportMask = 0x3;
    });
    Writer *w = writer(); // XCDR1 only
    // Key 3, value 30, sequence number 1, and no inline QoS: the hash that the dispose will name
    // has to be worked out by the reader while it files this sample.
    Data first = Data::sample(3, 30, 1);
    CollatorReceived r = receive(w, first);
    ASSERT_EQ(r.result, 1);
    ASSERT_EQ(r.lost, 0);
    Wire list(true);
    list.param(0x0070,
               [](Wire &v) {
                   const MIGRtpsKeyHash h = keyHash(3);
                   for (int i = 0; i < 16; ++i) {
                       v.u8(h.value[i]);
                   }
               })
        .param(0x0071, [](Wire &v) { v.u8(0).u8(0).u8(0).u8(1); })
        .sentinel();
    Data dispose;
    dispose.sn = 2;
    // Neither the data nor the key flag is set, so there is no payload to take a key from and the
    // inline hash is all that identifies the instance.
    dispose.flags = 0;
    dispose.inlineQos(list);
    r = receive(w, dispose);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.lost, 0) << "lost reason " << r.lostReason;
    const std::vector<Got> got = readNow(true);
    ASSERT_EQ(got.size(), 2u);
    // The dispose brought no key of its own. Key 3 shows that it reached the instance the first
    // sample made, and the value -1 marks an entry without data.
    EXPECT_EQ(got[1].key, 3);
    EXPECT_EQ(got[1].value, -1);
    EXPECT_EQ(got[1].info.instanceState, kDisposed);
}

// The hash of a key whose two versions' forms differ, as the digests of a
// long key do: the last octet tells the version (1 or 2).
MIGRtpsKeyHash versionedHash(int32_t key, uint16_t encapsulation) {
    MIGRtpsKeyHash kh{};
    // Only the low octet of the key is used, so keys 256 apart would share a hash. The tests use
    // key 7 alone.
    kh.value[0] = static_cast<unsigned char>(key);
    // Encapsulation ids 0x0006 to 0x000B give version 2 and all others version 1: 0x0001 ends the
    // hash of key 7 with 1, and 0x0007 ends it with 2.
    kh.value[15] = encapsulation >= 0x0006 && encapsulation <= 0x000B ? 2 : 1;
    kh.length = 16;
    return kh;
}
int versionedInstanceHash(void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t encapsulation) {
    *kh = versionedHash(static_cast<const TestSample *>(sample)->key, encapsulation);
    return 1;
}
// A sample of a batch has no header: the stream knows the batch's.
int versionedPayloadHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader, void *) {
    uint16_t id = s->encapsulationKind;
    int32_t key = 0;
    if (withHeader) {
        // Peeking leaves the stream where it is, so the four octets of the header, the id and its
        // options, are stepped over separately. Without that step the key would be read from the
        // header.
        if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
            !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return 0;
        }
        // An odd id means little endian, as 0x0001 and 0x0007 do. The swap flag has to be worked
        // out again with it, or the key would be read in the byte order of whatever the stream
        // held before.
        s->endian = (id & 1) ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
    }
    if (!MOXCdrStream_deserializeLong(s, &key)) {
        return 0;
    }
    *kh = versionedHash(key, id);
    return 1;
}

// A reader of both versions fed one key by a writer that announced both but
// sends XCDR1 payloads without a key hash (and disposes with the key), and
// by an XCDR1 writer whose disposes carry the XCDR1 hash alone. Whichever
// writer makes the instance, the XCDR1 hash names it: the second writer's
// dispose was dropped (lost reason 2) when the first had filled the
// instance's writer-form slot with the reader's own form.
TEST_F(CollatorInlineQos, HashOnlyDisposesOfEitherWriterFindTheInstanceOfAKeyOfTwoForms) {
    for (const bool bothFirst : {true, false}) {
        SCOPED_TRACE(bothFirst ? "the writer of both versions first" : "the XCDR1 writer first");
        buildReceiving([](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 1;
            p.readerGuid = kInlineQosReader;
            p.cdrSupportMask = 0x3;
        });
        // Set on each pass after buildReceiving and before the first sample, so that the hashes of
        // one pass all come from the same pair of functions. With only one replaced, an instance
        // and its payload would hash differently.
        plugin_.instanceToKeyHash = versionedInstanceHash;
        plugin_.serializedSampleToKeyHash = versionedPayloadHash;
        TestRemoteWriterShape bothShape;
        bothShape.guid = MIGRtpsGuid{2, 2, 2, 0x102};
        bothShape.dataRepresentationMask = 0x3;
        TestRemoteWriterShape xcdr1Spec;
        xcdr1Spec.guid = MIGRtpsGuid{3, 3, 3, 0x102};
        Writer *both = writer(bothShape);
        Writer *xcdr1 = writer(xcdr1Spec);
        const auto send = [&](Writer *w, Data d) {
            // The DATA has to name the same writer whose queue it is given to. The two writers
            // number their samples separately, which is why both can start at 1.
            d.sender = w->writerGuid;
            const CollatorReceived r = receive(w, d);
            EXPECT_EQ(r.result, 1);
            EXPECT_EQ(r.lost, 0) << "lost reason " << r.lostReason;
        };
        const auto hashOnlyDispose = [](int64_t sn) {
            Wire list(true);
            list.param(0x0070,
                       [](Wire &v) {
                           // The XCDR1 form of key 7, ending in 1. The reader files the instance
                           // under the form ending in 2, so this hash finds it only through the
                           // writer form kept beside that one.
                           const MIGRtpsKeyHash h = versionedHash(7, 0x0001);
                           for (unsigned char octet : h.value) {
                               v.u8(octet);
                           }
                       })
                .param(0x0071, [](Wire &v) { v.u8(0).u8(0).u8(0).u8(1); })
                .sentinel();
            Data d;
            d.sn = sn;
            d.flags = 0;
            d.inlineQos(list);
            return d;
        };
        const auto keyDispose = [](int64_t sn) {
            Wire list(true);
            list.param(0x0071, [](Wire &v) { v.u8(0).u8(0).u8(0).u8(1); }).sentinel();
            Data d;
            d.sn = sn;
            // The key flag: the payload holds the serialized key instead of a sample, and the list
            // carries just the dispose. No hash is sent, so the reader has to get it from the
            // payload.
            d.flags = 0x08;
            d.payload = payloadOf(true, 7, 0, true);
            d.inlineQos(list);
            return d;
        };
        send(bothFirst ? both : xcdr1, Data::sample(7, 10, 1));
        send(bothFirst ? xcdr1 : both, Data::sample(7, 20, 1));
        // Sends a dispose and checks that it is the newest thing read. The generations argument
        // counts how often the instance came back to life after an earlier dispose.
        const auto disposedBy = [&](Writer *w, Data d, int generations) {
            send(w, std::move(d));
            const std::vector<Got> got = readNow(true);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().value, -1);
            EXPECT_EQ(got.back().info.instanceState, kDisposed);
            EXPECT_EQ(got.back().info.disposedGenerationCount, generations);
            // One instance, known by the reader's own (XCDR2) form.
            EXPECT_EQ(c_->registeredInstanceCount, 1);
            const MIGRtpsKeyHash own = versionedHash(7, 0x0007);
            EXPECT_EQ(std::memcmp(got.back().info.instanceHandle.keyHash, own.value, 16), 0);
        };
        // The first dispose sees 0 generations. The sample with value 30 revives the instance, so
        // the next dispose sees 1, and after value 40 the last one sees 2. A dispose that missed
        // the instance would break this count.
        disposedBy(xcdr1, hashOnlyDispose(2), 0);
        send(both, Data::sample(7, 30, 2));
        disposedBy(both, keyDispose(3), 1);
        send(xcdr1, Data::sample(7, 40, 3));
        disposedBy(xcdr1, hashOnlyDispose(4), 2);
    }
}

// A writer of both versions that sends XCDR1 payloads hashes in XCDR1,
// and so do its hash-only unregisters and disposes, which carry no payload
// to tell: they find the instance by that form too.
TEST_F(CollatorInlineQos, AHashOnlyMessageOfAWriterOfBothVersionsFindsItsInstanceInEitherForm) {
    for (const uint16_t lifecycle : {0x0002, 0x0001}) {
        SCOPED_TRACE(lifecycle == 1 ? "dispose" : "unregister");
        buildReceiving([](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 1;
            p.readerGuid = kInlineQosReader;
            p.cdrSupportMask = 0x3;
        });
        plugin_.instanceToKeyHash = versionedInstanceHash;
        plugin_.serializedSampleToKeyHash = versionedPayloadHash;
        TestRemoteWriterShape both;
        both.dataRepresentationMask = 0x3;
        Writer *w = writer(both);
        const auto withHash = [](Data d, uint16_t status) {
            Wire list(true);
            // The sentinel is left off here because a status parameter may still follow. It is
            // added once, when the list is handed over.
            list.param(0x0070, [](Wire &v) {
                // The array is a member of a temporary, and the loop's own reference keeps that
                // temporary alive until the loop ends. Calling a function on it that returns a
                // reference would not.
                for (unsigned char octet : versionedHash(7, 0x0001).value) {
                    v.u8(octet);
                }
            });
            if (status != 0) {
                list.param(0x0071, [status](Wire &v) {
                    v.u8(0).u8(0).u8(0).u8(static_cast<uint8_t>(status));
                });
            }
            d.inlineQos(list.sentinel());
            return d;
        };
        // Status 0 adds no status parameter, so this is an ordinary sample that carries the XCDR1
        // hash beside its payload.
        Data first = withHash(Data::sample(7, 10, 1), 0);
        CollatorReceived r = receive(w, first);
        ASSERT_EQ(r.lost, 0);
        Data message;
        message.sn = 2;
        message.flags = 0;
        Data hashOnly = withHash(message, lifecycle);
        r = receive(w, hashOnly);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.lost, 0) << "lost reason " << r.lostReason;
        const std::vector<Got> got = readNow(true);
        ASSERT_FALSE(got.empty());
        // The only writer of the instance sent the message, so an unregister leaves it without
        // writers, while a dispose leaves it disposed.
        EXPECT_EQ(got.back().info.instanceState, lifecycle == 1 ? kDisposed : kNoWriters);
        EXPECT_EQ(c_->registeredInstanceCount, 1);
        // The last octet 2 shows that the instance is still known by the reader's own form,
        // although the sample and the message both carried the form ending in 1.
        EXPECT_EQ(got.back().info.instanceHandle.keyHash[15], 2);
    }
}

TEST_F(CollatorInlineQos, ListEndsAndUnknownParameters) {
    LogCapture log(PRESLog_setBitmaps);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        Wire alone(little);
        alone.sentinel();
        EXPECT_EQ(store(alone), 1);
        Wire noSentinel(little);
        // The parameter itself is well formed, so the missing sentinel alone is what refuses the
        // list.
        noSentinel.param(0x0006, [](Wire &v) { v.i32(1); });
        log.clear();
        EXPECT_EQ(store(noSentinel), 0);
        EXPECT_TRUE(log.contains("sentinel not found when deserializing inline params"));
        Wire mustUnderstand(little);
        // 0x7001 has the bit 0x4000 set, which in RTPS means that a receiver that does not know
        // the parameter must not use the message. 0x3001 below lacks that bit and is skipped.
        mustUnderstand.param(0x7001, [](Wire &v) { v.u32(1); }).sentinel();
        log.clear();
        EXPECT_EQ(store(mustUnderstand), 0);
        EXPECT_TRUE(log.contains("dropping message due to incompatible inline QoS"));
        Wire plain(little);
        plain.param(0x3001, [](Wire &v) { v.u32(1); }).sentinel();
        log.clear();
        EXPECT_EQ(store(plain), 1);
        EXPECT_TRUE(log.contains("ignoring unknown inline QoS"));
        // Numbers from the wire: a negative high word other than unknown.
        Wire negative(little);
        negative.param(0x0056, [](Wire &v) { v.i32(-2).u32(0); }).sentinel();
        EXPECT_EQ(store(negative), 0);
        Wire unknown(little);
        // A high word of -1 with a low word of 0xFFFFFFFF is the unknown sequence number, the one
        // negative value accepted here.
        unknown.param(0x0056, [](Wire &v) { v.i32(-1).u32(0xFFFFFFFF); }).sentinel();
        EXPECT_EQ(store(unknown), 1);
        // Signatures above 512 octets or above what the parameter holds.
        Wire longSignature(little);
        longSignature.param(0x8019, [](Wire &v) { v.u32(0).u32(0).u32(0).u32(513); }).sentinel();
        EXPECT_EQ(store(longSignature), 0);
        Wire pastParameter(little);
        // The stated length of 8 is within the limit of 512, but only four octets follow it, so it
        // is the end of the parameter that refuses this one.
        pastParameter.param(0x8019, [](Wire &v) { v.u32(0).u32(0).u32(0).u32(8).u32(1); })
            .sentinel();
        EXPECT_EQ(store(pastParameter), 0);
    }
}

// A parameter of odd length leaves the next header off its two-byte
// alignment: the header is read where the stream aligns it, not in place,
// so the list that follows does not parse and the sample is refused.
TEST_F(CollatorInlineQos, AHeaderAfterAnOddLengthIsReadAligned) {
    LogCapture log(PRESLog_setBitmaps);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        Wire odd(little);
        // The first header takes four octets and the value three, so the next header begins at
        // offset 7. It is read at offset 8, one octet late, and neither it nor the sentinel after
        // it is recognised.
        odd.param(
               0x3001, [](Wire &v) { v.u32(0x01020304); }, -1)
            .param(0x0006, [](Wire &v) { v.i32(7); })
            .sentinel();
        log.clear();
        EXPECT_EQ(store(odd), 0);
        EXPECT_TRUE(log.contains("sentinel not found when deserializing inline params"))
            << log.all();
    }
}

// Without a participant record the reader GUID of a directed write is read
// in the standard form; another vendor speaking 2.3 sends none.
TEST_F(CollatorInlineQos, DirectedWriteReadsTheStandardForm) {
    Wire list(true);
    list.param(0x0057, [](Wire &v) { v.guid(kInlineQosReader); }).sentinel();
    EXPECT_EQ(store(list, [](const Entry &e) { EXPECT_EQ(e.directedToThisReader, 1); }), 1);
    // Starts out as something other than zero, so the zero GUID at the end shows that the call
    // cleared it and did not just leave it alone.
    MIGRtpsGuid guid{1, 1, 1, 1};
    Wire value(true);
    value.guid(kOther);
    Bytes bytes = value.get();
    MOXCdrStream s{};
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()));
    const PRESParticipantRemoteVersion old{0x0110, {2, 3}};
    // The stream does hold a whole GUID, yet the call reports success and gives back zero: for
    // this sender the value is passed over and is not an error.
    EXPECT_EQ(
        PRESParticipant_deserializeDirectedWriteGuid(&guid, &s, &old, nullptr, &kOther, nullptr),
        1);
    EXPECT_TRUE(pavo::pres::collator::isZeroGuid(guid));
}

// ---- batches ----

class CollatorBatch : public ReceiveFixture {
  protected:
    void SetUp() override {
        buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.kind = 1; });
    }
    // Gives the sequence numbers in the order the reader holds them, entry by entry and sample by
    // sample within each. It therefore shows a misplaced sample as well as a wrong number.
    std::vector<int64_t> sns() const {
        std::vector<int64_t> out;
        for (const Entry *e = c_->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = n->next) {
                // The cast from the list node to the sample holds only while the node is the first
                // member of the sample.
                out.push_back(REDASequenceNumber_toInt64(
                    &reinterpret_cast<const InlineQosSample *>(n)->sequenceNumber));
            }
        }
        return out;
    }
};

TEST_F(CollatorBatch, NumberingAndGrouping) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        SetUp();
        Writer *w = writer();
        // The batch starts at 10 and no sample gives an offset, so they count up by one. Two
        // samples of key 1 and then one of key 2 make the change of key fall inside the batch.
        Data plain = batchOf({bs(1, 1), bs(1, 2), bs(2, 3)}, 10, little);
        ASSERT_EQ(receive(w, plain).result, 1);
        EXPECT_EQ(sns(), (std::vector<int64_t>{10, 11, 12}));
        // Two entries: the first two samples share one, the third starts
        // one with ordering index 1.
        const Entry *first = c_->topicOrderFirst;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(pavo::pres::collator::sampleCountOf(first), 2);
        EXPECT_EQ(first->orderingIndex, 0);
        ASSERT_NE(first->nextInTopicOrder, nullptr);
        EXPECT_EQ(first->nextInTopicOrder->orderingIndex, 1);
        EXPECT_EQ(first->nextInTopicOrder->keyHash.value[0], 2);
        check("grouped");
        CollatorBatchSample second = bs(1, 5);
        // An offset counts from the first number of the batch, 20 + 5 = 25, and the sample after
        // it goes on from there with 26.
        second.offset = 5;
        Data offsets = batchOf({bs(1, 4), second, bs(1, 6)}, 20, little);
        ASSERT_EQ(receive(w, offsets).result, 1);
        EXPECT_EQ(sns(), (std::vector<int64_t>{10, 11, 12, 20, 25, 26}));
        check("offsets");
    }
}

TEST_F(CollatorBatch, WriterRemovedSamples) {
    for (int accept : {0, 1}) {
        SCOPED_TRACE(accept);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 1;
            p.acceptWriterRemovedBatchSamples = accept;
        });
        Writer *w = writer();
        Data d = batchOf({bs(1, 1), bs(1, 2, 0x08 | 0x10), bs(1, 3)}, 1);
        ASSERT_EQ(receive(w, d).result, 1);
        // The counter goes up whether or not the reader accepts such samples. The setting decides
        // only if value 2 gets into the queue.
        EXPECT_EQ(c_->base.cacheStatus->writerRemovedBatchSampleCount, 1);
        EXPECT_EQ(queue(), accept ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{1, 3}));
        check("writer removed");
    }
}

TEST_F(CollatorBatch, TimestampsAndIdentity) {
    Writer *w = writer();
    CollatorBatchSample infinite = bs(1, 1);
    infinite.timestamp = 0xFFFFFFFF;
    // Infinite and invalid differ on the wire only in the last bit of the fraction. Once read,
    // both have the fraction 0xFFFFFFFF and the seconds tell them apart: 0xFFFFFFFF for infinite,
    // -1 for invalid.
    infinite.timestampFrac = 0xFFFFFFFE;
    CollatorBatchSample invalid = bs(1, 2);
    invalid.timestamp = 0xFFFFFFFF;
    invalid.timestampFrac = 0xFFFFFFFF;
    CollatorBatchSample plain = bs(1, 3);
    plain.timestamp = 7;
    plain.timestampFrac = 9;
    Data d = batchOf({infinite, invalid, plain, bs(1, 4)}, 1);
    Wire qos(true);
    // This list belongs to the batch, not to one of its samples, so all four samples take on the
    // same original writer and the same number 77.
    qos.param(0x0061, [](Wire &v) { v.guid(kOther).sn(77); }).sentinel();
    d.inlineQos(qos);
    ASSERT_EQ(receive(w, d).result, 1);
    std::vector<const InlineQosSample *> samples;
    for (const Entry *e = c_->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = n->next) {
            samples.push_back(reinterpret_cast<const InlineQosSample *>(n));
        }
    }
    // Asserted before the samples are used by index, since a lost sample would otherwise be read
    // past the end of the vector.
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0]->sourceTimestamp.sec, 0xFFFFFFFFll);
    EXPECT_EQ(samples[0]->sourceTimestamp.frac, 0xFFFFFFFFu);
    EXPECT_EQ(samples[1]->sourceTimestamp.sec, -1);
    EXPECT_EQ(samples[1]->sourceTimestamp.frac, 0xFFFFFFFFu);
    EXPECT_EQ(samples[2]->sourceTimestamp.sec, 7);
    EXPECT_EQ(samples[3]->sourceTimestamp.sec, 7); // the previous sample's
    for (const InlineQosSample *s : samples) {
        EXPECT_TRUE(sameGuid(s->virtualWriterGuid, kOther));
        EXPECT_EQ(s->virtualSequenceNumber.low, 77u);
    }
    check("identity");
}

// A batch of XCDR1 samples at a reader of both versions, from a writer of
// XCDR1 or of both, with or without the XCDR1 hash in the sample's info:
// the instance is the one an XCDR2 sample and an XCDR1 writer's hash-only
// dispose of the same key name.
TEST_F(CollatorBatch, AnXcdr1BatchFilesItsInstanceByTheReadersForm) {
    for (const uint32_t mask : {0x1u, 0x3u}) {
        for (const bool inlineHash : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "writer " << mask << (inlineHash ? " hash" : ""));
            buildReceiving([](PRESCstReaderCollatorProperty &p) {
                p.reliability.kind = 1;
                p.cdrSupportMask = 0x3;
            });
            plugin_.instanceToKeyHash = versionedInstanceHash;
            plugin_.serializedSampleToKeyHash = versionedPayloadHash;
            TestRemoteWriterShape batching;
            batching.dataRepresentationMask = mask;
            TestRemoteWriterShape xcdr2;
            xcdr2.guid = MIGRtpsGuid{2, 2, 2, 0x102};
            xcdr2.dataRepresentationMask = 0x2;
            TestRemoteWriterShape xcdr1;
            xcdr1.guid = MIGRtpsGuid{3, 3, 3, 0x102};
            Writer *w = writer(batching);
            const auto send = [&](Writer *to, Data d) {
                d.sender = to->writerGuid;
                const CollatorReceived r = receive(to, d);
                EXPECT_EQ(r.result, 1);
                EXPECT_EQ(r.lost, 0) << "lost reason " << r.lostReason;
            };
            CollatorBatchSample sample = bs(7, 10);
            if (inlineHash) {
                Wire qos(true);
                qos.param(0x0070,
                          [](Wire &v) {
                              for (unsigned char octet : versionedHash(7, 0x0001).value) {
                                  v.u8(octet);
                              }
                          })
                    .sentinel();
                // A sample's own list goes in as finished octets, sentinel included, unlike the
                // list of the whole batch, which is given to the Data.
                sample.qos = qos.get();
            }
            send(w, batchOf({sample}, 1));
            Data second = Data::sample(7, 20, 1);
            // Only the id in the encapsulation header changes. The key stays where it was, so
            // versionedPayloadHash still reads 7 but now gives the form ending in 2.
            second.payload[1] = 0x07; // CDR2_LE
            send(writer(xcdr2), second);
            Wire list(true);
            list.param(0x0070,
                       [](Wire &v) {
                           for (unsigned char octet : versionedHash(7, 0x0001).value) {
                               v.u8(octet);
                           }
                       })
                .param(0x0071, [](Wire &v) { v.u8(0).u8(0).u8(0).u8(1); })
                .sentinel();
            Data dispose;
            dispose.flags = 0;
            dispose.inlineQos(list);
            // This writer has sent no sample before, so its dispose depends wholly on the XCDR1
            // hash that the reader kept when the batch made the instance.
            send(writer(xcdr1), dispose);
            const std::vector<Got> got = readNow(true);
            // One instance holds the batch's sample, the XCDR2 sample and the dispose. Had one of
            // the forms missed, there would be a second instance or a lost message.
            EXPECT_EQ(values(got), (std::vector<int>{10, 20, -1}));
            EXPECT_EQ(c_->registeredInstanceCount, 1);
            for (const Got &g : got) {
                EXPECT_EQ(g.info.instanceHandle.keyHash[15], 2);
            }
        }
    }
}

TEST_F(CollatorBatch, MalformedSampleInfosEndTheBatch) {
    struct Case {
        const char *name;
        std::function<void(Data &)> spoil;
        std::vector<int> kept;
        int32_t lost;
    };
    // Octets 8, 10 and 13 lie in the second sample's info, so the first sample is kept and 3 - 1 =
    // 2 are lost. A count of 2 lets two samples through and loses one, and a span of 0 admits only
    // the first.
    const Case cases[] = {
        {"pad above length", [](Data &d) { d.infos[8] = 40; }, {1}, 2},
        {"length past the payload", [](Data &d) { d.infos[13] = 0xFF; }, {1}, 2},
        {"octets to inline QoS below the fixed part", [](Data &d) { d.infos[10] = 0; }, {1}, 2},
        {"more infos than the count", [](Data &d) { d.batchCount = 2; }, {1, 2}, 1},
        {"more infos than the span", [](Data &d) { d.lastOffset = 0; }, {1}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a new reader, because the queue is compared as a whole and would
        // otherwise still hold the samples of the case before.
        SetUp();
        Writer *w = writer();
        Data d = batchOf({bs(1, 1), bs(1, 2), bs(1, 3)}, 1);
        k.spoil(d);
        LogCapture log(PRESLog_setBitmaps);
        const CollatorReceived r = receive(w, d);
        // The message counts as handled even though samples are missing. The loss shows only in
        // the lost count and its reason.
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(queue(), k.kept);
        EXPECT_EQ(r.lost, k.lost);
        EXPECT_EQ(r.lostReason, 13);
        check("ended");
    }
    // A batch that would pass the largest sequence number is refused.
    SetUp();
    Writer *w = writer();
    CollatorBatchSample far = bs(1, 2);
    // 0x7FFFFFFF00000005 + 0xFFFFFFFF is 0x8000000000000004, just past the largest signed 64-bit
    // number. The first sample's number would still fit, but it is not kept either, so the queue
    // stays empty.
    far.offset = 0xFFFFFFFF;
    Data d = batchOf({bs(1, 1), far}, 0x7FFFFFFF00000005ll);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(receive(w, d).result, 1);
    EXPECT_TRUE(queue().empty());
    check("refused");
}

} // namespace

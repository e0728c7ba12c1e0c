// Inline QoS of a DATA stored into the unkeyed queue's entry, in both byte
// orders: each parameter where its value lands, each value one byte short,
// unknown parameters, a list without sentinel, the lifespan and directed
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "pres/pres_signature.h"
#include "psReaderQueueFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::DataBytes;
using pavo::test::LogCapture;
using pavo::test::PsQueueFixture;
using pavo::test::Received;
using pavo::test::writerGuid;

// The words all differ, and so do the octets within each of the first three, so a swapped word or
// a wrong byte order shows up in the comparison.
const MIGRtpsGuid kGuid{0x11223344, 0x55667788, 0x99AABBCC, 0x00000102};

bool same(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return MIGRtpsGuid_compareFunction(&a, &b) == 0;
}

// One parameter and what storing it must leave behind. The first test runs each row in both
// orders; the second reuses value, shortened by one octet, for the ids it lists.
struct InlineQosRow {
    uint16_t id;
    std::function<void(DataBytes &)> value; // nullptr: empty value
    // Compared with the entry's whole flags word, so 0 means that no flag at all may be set.
    uint32_t flag;                          // entry flag set
    std::function<void(const PRESPsReaderQueueEntry &, const MIGReceivedSample &)> check;
};

class PsQueueInlineQos : public PsQueueFixture {
  protected:
    void SetUp() override { PsQueueFixture::SetUp(); }

    // Stores a DATA whose inline QoS hold the parameters given, then the
    // sentinel; the entries stay.
    int storeWith(bool little, const std::function<void(DataBytes &)> &params,
                  PRESPsReaderQueueRemoteWriterQueue *w, bool sentinel = true) {
        // Kept in a member because the row checks read the received sample after the store. Each
        // call replaces it, so received_ describes the latest DATA alone. The sequence number is 3
        // every time.
        received_ = std::make_unique<Received>(little, REDASequenceNumber{0, 3});
        DataBytes b(little);
        params(b);
        if (sentinel) {
            b.sentinel();
        }
        // The list is built in the same order as the submessage flag, since both come from little.
        received_->counter(1).setInlineQos(b.data());
        return store(*received_, w);
    }

    std::unique_ptr<Received> received_;
};

std::vector<InlineQosRow> rows() {
    using E = const PRESPsReaderQueueEntry &;
    using R = const MIGReceivedSample &;
    // For rows where the flag is the only thing to check.
    const auto none = [](E, R) {};
    std::vector<InlineQosRow> out = {
        {0x0006, [](DataBytes &b) { b.u32(9); }, 0x20, none},
        {0x001A, [](DataBytes &b) { b.u32(2).u32(0).u32(0); }, 0x100, none},
        {0x001B, [](DataBytes &b) { b.u32(0); }, 0x40, none},
        {0x001D, [](DataBytes &b) { b.u32(0); }, 0x1, none},
        {0x001F, [](DataBytes &b) { b.u32(1); }, 0x10, none},
        {0x0021, [](DataBytes &b) { b.u32(0).u32(0); }, 0x2, none},
        {0x0023, [](DataBytes &b) { b.u32(1).u32(0); }, 0x4, none},
        {0x0025, [](DataBytes &b) { b.u32(0); }, 0x800, none},
        {0x0027, [](DataBytes &b) { b.u32(0).u32(0); }, 0x8, none},
        {0x0029, [](DataBytes &b) { b.u32(0); }, 0x80, none},
        {0x0049, [](DataBytes &b) { b.u32(3); }, 0x200, none},
        {0x002B, [](DataBytes &b) { b.u32(4).u32(0x10); }, 0x400,
         [](E e, R) {
             EXPECT_EQ(e.lifespan.sec, 4);
             EXPECT_EQ(e.lifespan.frac, 0x10u);
         }},
        {0x0055, [](DataBytes &b) { b.u32(0); }, 0x2000, none},
        {0x0056, [](DataBytes &b) { b.u32(0).u32(8); }, 0x1000,
         [](E e, R r) {
             // The number must arrive in two places: the received sample itself and the coherent
             // set information of the entry.
             EXPECT_EQ(r.coherentSetSn.low, 8u);
             EXPECT_EQ(e.coherentSetInfo.coherentSetSn.low, 8u);
         }},
        {0x0057, [](DataBytes &b) { b.guid(kGuid); }, 0,
         [](E e, R r) {
             EXPECT_TRUE(same(r.directedReaderGuid, kGuid));
             // kGuid is not the GUID of this reader, so the GUID is recorded but the entry is not
             // marked as directed here. The lifespan test covers the matching case.
             EXPECT_EQ(e.directedToThisReader, 0);
         }},
        {0x0061, [](DataBytes &b) { b.guid(kGuid).u32(0).u32(21); }, 0,
         [](E e, R) {
             EXPECT_TRUE(same(e.virtualGuid, kGuid));
             // The value is 16 octets of GUID followed by the sequence number, high word 0 and low
             // word 21. The number must reach both the entry and its first sample.
             EXPECT_EQ(e.originalWriterSn.low, 21u);
             EXPECT_EQ(e.firstSample.originalWriterSn.low, 21u);
         }},
        {0x0063, [](DataBytes &b) { b.u32(0).u32(6); }, 0x4000,
         [](E e, R) { EXPECT_EQ(e.coherentSetInfo.groupCoherentSetSn.low, 6u); }},
        {0x0070, [](DataBytes &b) { b.u32(1).u32(2).u32(3).u32(4); }, 0, none},
        {0x0071,
         [](DataBytes &b) {
             // Written as raw octets, so they are the same in both orders, and the flags must come
             // out as 0x5 either way. Using u32 here would reverse them in little order.
             b.raw({0x00, 0x05, 0x00, 0x03});
         },
         0, [](E e, R) { EXPECT_EQ(e.firstSample.flags, 0x5u); }},
        {0x800F, [](DataBytes &b) { b.guid(kGuid).u32(0).u32(4); }, 0,
         [](E e, R) {
             EXPECT_TRUE(same(e.relatedWriterGuid, kGuid));
             EXPECT_EQ(e.relatedSn.low, 4u);
         }},
        {0x8010, [](DataBytes &b) { b.guid(kGuid); }, 0,
         [](E e, R) { EXPECT_TRUE(same(e.relatedReaderGuid, kGuid)); }},
        {0x8011, [](DataBytes &b) { b.guid(kGuid); }, 0,
         [](E e, R) {
             EXPECT_TRUE(same(e.sourceGuid, kGuid));
             EXPECT_TRUE(same(e.firstSample.sourceGuid, kGuid));
         }},
        {0x8012, [](DataBytes &b) { b.guid(kGuid); }, 0,
         [](E e, R) { EXPECT_TRUE(same(e.relatedSourceGuid, kGuid)); }},
        {0x8013, [](DataBytes &b) { b.guid(kGuid); }, 0,
         [](E e, R) { EXPECT_EQ(e.otherTopicQuery, 1); }},
        {0x8020, [](DataBytes &b) { b.u32(7).u32(8); }, 0,
         [](E e, R) {
             EXPECT_EQ(e.firstSample.value8020[0], 7);
             EXPECT_EQ(e.firstSample.value8020[1], 8);
         }},
        {0x8022, [](DataBytes &b) { b.u32(1); }, 0, none},
        {0x8023, [](DataBytes &b) { b.u32(0).u32(12); }, 0,
         [](E e, R) { EXPECT_EQ(e.endCoherentSetInfo.sn.low, 12u); }},
        {0x8024, [](DataBytes &b) { b.u32(5); }, 0,
         [](E e, R) { EXPECT_EQ(e.endCoherentSetInfo.count, 5); }},
        {0x8027, [](DataBytes &b) { b.u32(6); }, 0,
         [](E e, R) { EXPECT_EQ(e.firstSample.expectedTopicQuerySampleCount, 6); }},
    };
    return out;
}

TEST_F(PsQueueInlineQos, EveryParameterInBothOrders) {
    for (bool little : {true, false}) {
        // Each byte order gets a fresh queue, so nothing stored in the first pass can affect the
        // second.
        build();
        PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
        for (const InlineQosRow &row : rows()) {
            SCOPED_TRACE(std::to_string(row.id) + (little ? " little" : " big"));
            ASSERT_EQ(storeWith(
                          little,
                          [&](DataBytes &b) {
                              DataBytes v(little);
                              row.value(v);
                              b.param(row.id, v);
                          },
                          w),
                      1);
            // New entries are added at the end of the list, so the last one belongs to the store
            // just made.
            PRESPsReaderQueueEntry *e = entries().back();
            EXPECT_EQ(e->flags, row.flag);
            row.check(*e, received_->sample);
            // Longer than its value: the rest is skipped.
            ASSERT_EQ(storeWith(
                          little,
                          [&](DataBytes &b) {
                              DataBytes v(little);
                              row.value(v);
                              // Four more octets inside the parameter's length: 0x002B grows from
                              // 8 to 12. A reader that went on from the end of the value instead
                              // of the end of the parameter would take these octets as the next
                              // header, in little order id 0xBEEF with length 0xDEAD.
                              v.u32(0xDEADBEEF);
                              b.param(row.id, v);
                          },
                          w),
                      1);
            row.check(*entries().back(), received_->sample);
            // Gives back both entries of the row, which keeps entries_ empty for the next row and
            // before the queue is deleted.
            returnEntries();
        }
        PRESPsReaderQueue_delete(queue_, nullptr);
        // Without this TearDown would delete the same queue again.
        queue_ = nullptr;
    }
}

TEST_F(PsQueueInlineQos, ValueOneByteShortRefusesTheData) {
    // These are the rows whose check is not none. A new row that reads a value has to be added
    // here as well, or the loop passes over it silently.
    const uint16_t valued[] = {0x002B, 0x0056, 0x0057, 0x0061, 0x0063, 0x0071, 0x800F, 0x8010,
                               0x8011, 0x8012, 0x8013, 0x8020, 0x8023, 0x8024, 0x8027};
    for (bool little : {true, false}) {
        build();
        PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
        LogCapture log(PRESLog_setBitmaps);
        for (const InlineQosRow &row : rows()) {
            if (std::find(std::begin(valued), std::end(valued), row.id) == std::end(valued)) {
                continue;
            }
            SCOPED_TRACE(std::to_string(row.id) + (little ? " little" : " big"));
            EXPECT_EQ(storeWith(
                          little,
                          [&](DataBytes &b) {
                              DataBytes v(little);
                              row.value(v);
                              // The octet goes before param() writes the length, so the parameter
                              // is consistent in itself, for example 7 instead of 8. The refusal
                              // has to come from comparing the length with what the value needs.
                              v.data().pop_back();
                              b.param(row.id, v);
                          },
                          w),
                      0);
            // A refused DATA leaves no entry behind, so there is nothing to return and the checker
            // runs with none held.
            EXPECT_TRUE(entries().empty());
            check();
        }
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsQueueInlineQos, NegativeNumbersFromTheWire) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    // A negative high word other than the unknown value refuses the DATA.
    EXPECT_EQ(storeWith(
                  true,
                  [](DataBytes &b) { b.param(0x0056, DataBytes(true).u32(0x80000000u).u32(1)); },
                  w),
              0);
    // All bits set is the unknown sequence number, high word -1 and low word 0xFFFFFFFF. It is
    // negative too but must be accepted, unlike the high word 0x80000000 above.
    EXPECT_EQ(storeWith(
                  true,
                  [](DataBytes &b) {
                      b.param(0x0056, DataBytes(true).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu));
                  },
                  w),
              1);
    // A negative end-of-set count is unknown.
    EXPECT_EQ(storeWith(
                  true, [](DataBytes &b) { b.param(0x8024, DataBytes(true).u32(0xFFFFFFF0u)); }, w),
              1);
    // 0xFFFFFFF0 is -16 as a signed number, and the entry must hold -1 and not the number sent.
    EXPECT_EQ(entries().back()->endCoherentSetInfo.count, -1);
    returnEntries();
}

TEST_F(PsQueueInlineQos, UnknownParametersAndTheSentinel) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    {
        LogCapture log(PRESLog_setBitmaps);
        // Id 0x4123 has the bit 0x4000 set, by which RTPS marks a parameter that a reader must
        // understand. Not knowing it therefore refuses the whole DATA.
        EXPECT_EQ(storeWith(
                      true, [](DataBytes &b) { b.param(0x4123, DataBytes(true).u32(0)); }, w),
                  0);
        EXPECT_TRUE(log.contains("dropping message due to incompatible inline QoS"));
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        // The same kind of id without the bit 0x4000: it is skipped with a log message and the
        // DATA is stored, so this block has an entry to return.
        EXPECT_EQ(storeWith(
                      true, [](DataBytes &b) { b.param(0x0123, DataBytes(true).u32(0)); }, w),
                  1);
        EXPECT_TRUE(log.contains("ignoring unknown inline QoS"));
        returnEntries();
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        // The final false leaves out the sentinel. The parameter itself is a known one with a full
        // value, so the missing end of the list is what refuses the DATA.
        EXPECT_EQ(
            storeWith(
                true, [](DataBytes &b) { b.param(0x0006, DataBytes(true).u32(0)); }, w, false),
            0);
        EXPECT_TRUE(log.contains("sentinel not found in inline params")) << log.all("\n");
        EXPECT_TRUE(entries().empty());
    }
    check();
}

TEST_F(PsQueueInlineQos, LifespanReplacesTheWritersAndDirectedWrites) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    // The starting point for the two steps below: the flag must stay 0 after an infinite lifespan
    // and turn to 1 after a finite one.
    ASSERT_EQ(queue_->checkExpirations, 0);
    // An INFINITE lifespan differs from nothing and leaves the expirations.
    ASSERT_EQ(
        storeWith(
            true,
            [](DataBytes &b) { b.param(0x002B, DataBytes(true).u32(0x7FFFFFFF).u32(0xFFFFFFFFu)); },
            w),
        1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(entries().back()->lifespan));
    EXPECT_EQ(queue_->checkExpirations, 0);
    // Two seconds, a finite lifespan. It must change the lifespan kept in the writer's queue, not
    // just the one in the entry, and switch on the queue's expiration checks.
    ASSERT_EQ(storeWith(
                  true, [](DataBytes &b) { b.param(0x002B, DataBytes(true).u32(2).u32(0)); }, w),
              1);
    EXPECT_EQ(w->lifespan.sec, 2);
    EXPECT_EQ(queue_->checkExpirations, 1);
    // Directed to this reader.
    ASSERT_EQ(storeWith(
                  true,
                  [&](DataBytes &b) {
                      b.param(0x0057, DataBytes(true).guid(queue_->property.readerGuid));
                  },
                  w),
              1);
    // The counterpart of the 0x0057 row: there a foreign GUID gives 0, here the reader's own gives
    // 1.
    EXPECT_EQ(entries().back()->directedToThisReader, 1);
    // The topic query of the queue itself.
    ASSERT_EQ(storeWith(
                  true,
                  [&](DataBytes &b) {
                      b.param(0x8013, DataBytes(true).guid(queue_->base.property.topicQueryGuid));
                  },
                  w),
              1);
    EXPECT_EQ(entries().back()->otherTopicQuery, 0);
    // Four stores succeeded in this test, and their entries are all given back here together.
    returnEntries();
}

TEST_F(PsQueueInlineQos, SampleSignatureBounds) {
    // Both switches are set before build(), because the queue gets its properties when it is
    // created.
    property_.deserializeSampleSignature = 1;
    property_.computeSampleHash = 1;
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    // Takes the length stated in the value and the number of octets really written apart from each
    // other, so that the two can disagree. The value is always little-endian, which is why the
    // stores below pass true.
    const auto signature = [](uint32_t length, size_t octets) {
        // Captures by copy, since the returned function is called after this one has ended and its
        // arguments are gone.
        return [=](DataBytes &b) {
            DataBytes v(true);
            v.u32(1).u32(0).u32(2).u32(length);
            for (size_t i = 0; i < octets; ++i) {
                v.u8(static_cast<uint8_t>(i));
            }
            b.param(0x8019, v);
        };
    };
    ASSERT_EQ(storeWith(true, signature(4, 4), w), 1);
    ASSERT_NE(entries().back()->sampleSignature, nullptr);
    EXPECT_EQ(entries().back()->sampleSignature->length, 4u);
    // 520 octets are present, more than the 513 stated, so the data does not run out and the limit
    // is the one reason to refuse.
    EXPECT_EQ(storeWith(true, signature(513, 520), w), 0) << "above 512";
    // The length 8 is within the limit, but the parameter has 16 + 4 = 20 octets where 16 + 8 = 24
    // would be needed. Accepting it would mean reading past the parameter.
    EXPECT_EQ(storeWith(true, signature(8, 4), w), 0) << "above what the parameter holds";
    returnEntries();
}

} // namespace

// The unkeyed queue's sample information against the keyed queue's for the
// same samples on one instance: every field but the instance handle agrees,
// and the reception numbers differ by one (the unkeyed queue counts its
// receptions from 1, the keyed one from 0).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../cstReaderCollator/cstReaderCollatorReceiveFixture.h"
#include "../psReaderQueue/psReaderQueueProperty.h"
#include "support/mockClock.h"
#include "support/psReaderQueueChecker.h"

namespace pavo::test {
namespace {

// Runs the same shaped samples through the keyed queue, by way of the fixture's receive, and
// through an unkeyed queue built in the test, then compares the two position by position. Each
// table row alters one sample so that particular information fields take an unusual value. Both
// queues are read only after the last row is in. fieldsOf turns an information into name and text
// pairs in a fixed order, so one index means the same field on both sides. The unkeyed queue's
// loan goes back before the queue is checked and deleted.
std::string sampleInfoComparisonSn(const REDASequenceNumber &s) {
    return std::to_string(s.high) + "." + std::to_string(s.low);
}
// The explicit length keeps zero bytes inside a GUID or hash; building from the pointer alone
// would stop at the first one and compare only a prefix.
std::string bytes(const void *p, size_t n) {
    return std::string(static_cast<const char *>(p), n);
}

// The fields of one information, by name, as comparable text.
std::vector<std::pair<const char *, std::string>> fieldsOf(const PRESSampleInfo &i) {
    const auto t = [](const PRESSampleInfoTime &x) {
        return std::to_string(x.sec) + "s" + std::to_string(x.nanosec);
    };
    // The instance handle is left out because it is meant to differ. Pointers become "set" or
    // "none", since the two queues may hold equal content at different addresses.
    return {
        {"sampleState", std::to_string(i.sampleState)},
        {"viewState", std::to_string(i.viewState)},
        {"instanceState", std::to_string(i.instanceState)},
        {"sourceTimestamp", t(i.sourceTimestamp)},
        {"publicationHandle", bytes(&i.publicationHandle, sizeof i.publicationHandle)},
        {"disposedGenerationCount", std::to_string(i.disposedGenerationCount)},
        {"noWritersGenerationCount", std::to_string(i.noWritersGenerationCount)},
        {"sampleRank", std::to_string(i.sampleRank)},
        {"generationRank", std::to_string(i.generationRank)},
        {"absoluteGenerationRank", std::to_string(i.absoluteGenerationRank)},
        {"validData", std::to_string(i.validData)},
        {"receptionTimestamp", t(i.receptionTimestamp)},
        {"publicationSequenceNumber", sampleInfoComparisonSn(i.publicationSequenceNumber)},
        {"receptionSequenceNumber", sampleInfoComparisonSn(i.receptionSequenceNumber)},
        {"publicationVirtualGuid", bytes(&i.publicationVirtualGuid, sizeof(PRESOctetGuid))},
        {"publicationVirtualSequenceNumber",
         sampleInfoComparisonSn(i.publicationVirtualSequenceNumber)},
        {"originalPublicationVirtualGuid",
         bytes(&i.originalPublicationVirtualGuid, sizeof(PRESOctetGuid))},
        {"originalPublicationVirtualSequenceNumber",
         sampleInfoComparisonSn(i.originalPublicationVirtualSequenceNumber)},
        {"relatedOriginalPublicationVirtualGuid",
         bytes(&i.relatedOriginalPublicationVirtualGuid, sizeof(PRESOctetGuid))},
        {"relatedOriginalPublicationVirtualSequenceNumber",
         sampleInfoComparisonSn(i.relatedOriginalPublicationVirtualSequenceNumber)},
        {"flags", std::to_string(i.flags)},
        {"sourceGuid", bytes(&i.sourceGuid, sizeof(PRESOctetGuid))},
        {"relatedSourceGuid", bytes(&i.relatedSourceGuid, sizeof(PRESOctetGuid))},
        {"relatedSubscriptionGuid", bytes(&i.relatedSubscriptionGuid, sizeof(PRESOctetGuid))},
        {"topicQueryGuid", bytes(&i.topicQueryGuid, sizeof(PRESOctetGuid))},
        {"sampleHash", bytes(i.sampleHash, sizeof i.sampleHash)},
        {"sampleHashValid", std::to_string(i.sampleHashValid)},
        {"sampleSignature", i.sampleSignature != nullptr ? "set" : "none"},
        {"encapsulationId", std::to_string(i.encapsulationId)},
        {"relatedEpoch",
         std::to_string(i.relatedEpochHigh) + "." + std::to_string(i.relatedEpochLow)},
        {"coherentSetInfo", i.coherentSetInfo != nullptr ? "set" : "none"},
    };
}

using InfoComparison = ReceiveFixture;

TEST_F(InfoComparison, UnkeyedInfosAgreeWithTheKeyedOnesButTheInstanceHandle) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.history = {0, 16}; });
    Writer *w = writer();
    // Reception timestamps are among the compared fields, so this clock must show the same time as
    // the one behind the keyed queue. It is not advanced during the test.
    MockClock clock({10, 0});
    PRESPsReaderQueueProperty p = defaultProperty();
    // Deeper than the seven rows, which all stay unread until the end, so that each row still has
    // its sample when the queues are compared.
    p.historyDepth = 16;
    p.reliability.kind = 2;
    int reader = 0;
    PRESPsReaderQueue *u =
        PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, clock.clock(),
                              nullptr, nullptr, nullptr, nullptr, &reader, nullptr);
    ASSERT_NE(u, nullptr);
    int32_t reason = 0;
    // The publication handle and virtual GUIDs are compared byte for byte, so this has to be the
    // GUID of the fixture's writer.
    const MIGRtpsGuid writerGuid{1, 1, 1, 0x102};
    PRESPsReaderQueueRemoteWriterQueue *uw = PRESPsReaderQueue_getRemoteWriterQueue(
        u, &reason, nullptr, &writerGuid, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
        nullptr, 0x0101, nullptr, 0, nullptr);
    ASSERT_NE(uw, nullptr);

    const MIGRtpsGuid original{7, 7, 7, 0x302};
    struct Row {
        const char *name;
        // A plain function pointer takes only lambdas without captures, which is why the original
        // writer's GUID is passed as an argument.
        void (*shape)(Data &, const MIGRtpsGuid &);
    };
    // Order matters: the coherent set row needs a later row outside the set to end it, so it must
    // not become the last.
    const Row rows[] = {
        {"plain", [](Data &, const MIGRtpsGuid &) {}},
        {"no source timestamp", [](Data &d, const MIGRtpsGuid &) { d.timestampSet = false; }},
        {"a fraction",
         [](Data &d, const MIGRtpsGuid &) {
             // An NTP fraction counts units of 1/2^32 s. This one is about 536870911.95 ns, so
             // truncating and rounding give different nanoseconds and the two queues must convert
             // alike.
             d.timestamp = MOXNtpTime{6, 0x89705F41u};
         }},
        {"a virtual writer",
         [](Data &d, const MIGRtpsGuid &o) {
             // This is the fourth row, so the sample's own number is 4 while its virtual number is
             // 40; mixing up the two would show.
             d.inlineQos(Wire(true).param(0x0061, [&](Wire &v) { v.guid(o).sn(40); }).sentinel());
         }},
        {"big endian",
         [](Data &d, const MIGRtpsGuid &) {
             // The payload is replaced along with the flag so that both use the same byte order.
             // The value stays what the loop chose: 5 * 10 = 50 in this fifth row.
             d.little = false;
             d.payload = payloadOf(false, 1, static_cast<int32_t>(d.sn * 10));
         }},
        // A set of one sample, ended by the next sample outside any set.
        {"a coherent set", [](Data &d, const MIGRtpsGuid &) { d.coherentSet = d.sn; }},
        // The instance's own key hash, as a keyed writer sends it.
        {"a key hash", [](Data &d, const MIGRtpsGuid &) {
             // Key 1 is also the key the loop gives every sample, so the hash names the same
             // instance.
             const MIGRtpsKeyHash kh = keyHash(1);
             d.inlineQos(Wire(true)
                             .param(0x0070,
                                    [&](Wire &v) {
                                        for (int i = 0; i < 16; ++i) {
                                            v.u8(kh.value[i]);
                                        }
                                    })
                             .sentinel());
         }}};
    int64_t n = 0;
    for (const Row &row : rows) {
        ++n;
        Data d = Data::sample(1, static_cast<int32_t>(n * 10), n);
        // Shaping comes before either delivery, so both queues receive the same altered sample.
        row.shape(d, original);
        ASSERT_EQ(receive(w, d).result, 1) << row.name;
        const REDASequenceNumber at = sn(n);
        REDASequenceNumber next = at;
        // The number after this one, as in 3 and 4 for the third row.
        REDASequenceNumber_plusplus(&next);
        int32_t committed = 0;
        ASSERT_EQ(PRESPsReaderQueue_newData(u, &committed, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, uw, &at, &next, d.build(), nullptr,
                                            nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr),
                  1)
            << row.name;
        EXPECT_EQ(committed, 1) << row.name;
    }
    const std::vector<Got> keyed = readNow(false);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    int32_t fail = 0;
    // The data and information arrays run in parallel, so one count serves for both.
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(u, &fail, &data, &count, &infos, &count, -1, nullptr, -1,
                                           -1, -1, -1, nullptr, nullptr, nullptr, 0, nullptr),
              1);
    // These sizes are asserted because the loop below indexes all the arrays by the keyed count; a
    // short read would run past an end.
    ASSERT_EQ(keyed.size(), std::size(rows));
    ASSERT_EQ(count, static_cast<int32_t>(std::size(rows)));
    for (size_t i = 0; i < keyed.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // Equal values, 10 for the first row up to 70 for the last, show that both positions hold
        // the same sample before their fields are compared.
        EXPECT_EQ(static_cast<const TestSample *>(data[i])->value, keyed[i].value);
        const auto k = fieldsOf(keyed[i].info);
        const auto v = fieldsOf(infos[i]->info);
        for (size_t f = 0; f < k.size(); ++f) {
            if (std::strcmp(k[f].first, "receptionSequenceNumber") != 0) {
                EXPECT_EQ(v[f].second, k[f].second) << k[f].first;
            }
        }
        // Compared as 64-bit integers, so that adding one carries from the low word into the high
        // one.
        EXPECT_EQ(REDASequenceNumber_toInt64(&infos[i]->info.receptionSequenceNumber),
                  REDASequenceNumber_toInt64(&keyed[i].info.receptionSequenceNumber) + 1);
    }
    PRESPsReaderQueue_finish(u, infos, count, nullptr, nullptr, nullptr);
    PRESPsReaderQueue_returnSampleArrays(u, &infos, &data);
    // Checked once the loan is back and while the queue still exists.
    PsReaderQueueChecker(u).check("before delete");
    PRESPsReaderQueue_delete(u, nullptr);
}

} // namespace
} // namespace pavo::test

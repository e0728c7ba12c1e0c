// Received topic-query requests built from arbitrary bytes: the filter
// class name, expression and parameter texts of any length and content,
// the kind, the GUIDs, the synchronization values, and the sample's
// instance state, valid-data flag and source. Each goes through the
// service's dispatch of received topic queries against two writers matched
// with the reader (over in-memory histories), then through one publication
// of each writer and, when asked, a cancellation (the second writer is
// volatile); the raw expression also
// goes through the instance-state subexpression parse and the writer's
// filter creation. A query naming another participant's reader must never
// be stored; ASan and UBSan catch any read past a text.
//
// Input: byte 0 flags (bit 0 a continuous query, 1 an alive sample, 2 with
// valid data, 3 the reader of another participant, 4 sent by another
// participant, 5 the filter class "DDSSQL" whatever the class text, 6 the
// second writer ignoring topic queries, 7 a cancellation afterwards); byte 1 the samples
// per period (signed); bytes 2-9 the query's synchronization value (little
// endian); byte 10 the reader's; byte 11 the query's object id; then the
// class name, expression and parameter octets, each a length octet and
// that many octets. Then, optionally: 7 octets, bits 8-63 of the reader's
// property change epoch (its low octet is byte 10; the epoch is the signed
// 64-bit value a subscription announces, any value); a change octet (bit 0
// the reader announces again); and the changed reader's epoch, 8 octets
// little endian. A reader announcing again keeps the epoch it had when the
// new one is 0, as the service's record does, and each writer is told of
// the change; a stored query the reader's epoch now covers (the epoch 0 or
// at least the query's value) must then be dispatched, and both writers
// publish once more.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commend/commend_log.h"
#include "log/log_mask.h"
#include "mig/mig_log.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "pres/psWriter/topicQueryWriterFixture.h"
#include "reda/reda_log.h"

namespace {

constexpr uint32_t kOther[3] = {0x51525354, 0x61626364, 0x71727374};

// The input read front to back; missing octets read as 0.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A length octet and that many octets (fewer at the end).
    std::vector<char> text() {
        size_t n = byte();
        n = n < size_ - std::min(at_, size_) ? n : size_ - std::min(at_, size_);
        std::vector<char> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A C string of exactly the text and its terminator, on the heap so that a
// read past it is caught.
std::vector<char> terminated(const std::vector<char> &text) {
    std::vector<char> s(text);
    s.push_back('\0');
    return s;
}

class Harness : public tqtest::TopicQueryWriter {
  public:
    void TestBody() override {}

    void run(const uint8_t *data, size_t size) {
        SetUp();
        if (!HasFailure()) {
            body(data, size);
        }
        TearDown();
    }

  private:
    // The reader announces again with the epoch given: its record keeps the
    // one it had when that is 0, each writer is told of the change and
    // publishes. A stored query the record's epoch covers is dispatched.
    void announceAgain(const MIGRtpsGuid &reader, uint64_t epoch, PRESLocalEndpoint *other,
                       PRESPsServiceWriterRW *second, uint64_t querySync, uint32_t id) {
        int64_t known = 0;
        {
            tqtest::TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader",
                                  worker_);
            const PRESPsServiceRemoteEndpointKey key{reader};
            if (!c || !c.gotoKey(&key)) {
                std::abort(); // the reader's record went missing
            }
            auto *area = c.modify<PRESPsServiceRemoteReaderRW>();
            if (area == nullptr) {
                std::abort();
            }
            if (epoch != 0) {
                area->announcedWord64 = epoch;
            }
            known = static_cast<int64_t>(area->announcedWord64);
            c.finishModify();
        }
        const uint64_t synchronization = static_cast<uint64_t>(known);
        for (PRESLocalEndpoint *w : {writer_, other}) {
            tqtest::TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
            if (!c || !c.gotoReference(&w->head.selfReference)) {
                continue;
            }
            auto *area = static_cast<PRESPsServiceWriterRW *>(
                REDACursor_modifyReadWriteArea(c.get(), nullptr));
            if (area == nullptr) {
                continue;
            }
            PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(service_, c.get(), area, &reader,
                                                                   &synchronization, worker_);
            int more = 0;
            int reason = 0;
            (void)PRESPsWriter_publishActiveTopicQueries(c.get(), area, &reason, &more, worker_);
            (void)REDACursor_finishReadWriteArea(c.get());
        }
        const bool covered = known == 0 || known >= static_cast<int64_t>(querySync);
        const bool told =
            rw()->topicQueryDispatch.enable != 0 || second->topicQueryDispatch.enable != 0;
        const int32_t state = dispatchState(id);
        if (covered && told && state != -1 && state != 1) {
            std::abort(); // a query the reader's epoch covers stayed held
        }
    }

    void body(const uint8_t *data, size_t size) {
        Input in(data, size);
        const uint8_t flags = in.byte();
        const auto perPeriod = static_cast<int8_t>(in.byte());
        uint64_t querySync = 0;
        for (int i = 0; i < 8; ++i) {
            querySync |= static_cast<uint64_t>(in.byte()) << (8 * i);
        }
        const uint8_t readerSync = in.byte();
        const uint32_t id = in.byte();
        std::vector<char> className = terminated(in.text());
        std::vector<char> expression = terminated(in.text());
        std::vector<char> parameters = in.text(); // as received: no terminator added
        uint64_t readerEpoch = readerSync;
        for (int i = 1; i < 8; ++i) {
            readerEpoch |= static_cast<uint64_t>(in.byte()) << (8 * i);
        }
        const uint8_t change = in.byte();
        uint64_t changedEpoch = 0;
        for (int i = 0; i < 8; ++i) {
            changedEpoch |= static_cast<uint64_t>(in.byte()) << (8 * i);
        }

        PRESLocalEndpoint *other = addWriter(0x202);
        if (other == nullptr) {
            std::abort();
        }
        PRESPsServiceWriterRW *second = recordOf(other);
        configure(second);
        // Its history has one session: it counts queries and publishes none.
        second->durability.kind = 0;
        if ((flags & 0x40) != 0) {
            second->topicQueryDispatch.enable = 0;
        }
        rw()->topicQueryDispatch.samplesPerPeriod = perPeriod;
        second->topicQueryDispatch.samplesPerPeriod = perPeriod;
        writeSamples(4);

        const bool foreignReader = (flags & 0x08) != 0;
        const MIGRtpsGuid reader = foreignReader
                                       ? MIGRtpsGuid{kOther[0], kOther[1], kOther[2], 0x107}
                                       : tqtest::remote(0x107);
        addRemoteReader(reader, readerEpoch);
        addMatch(writer_, reader);
        addMatch(other, reader);

        std::vector<char> ddssql = terminated({'D', 'D', 'S', 'S', 'Q', 'L'});
        PRESPsServiceTopicQueryRequest r{};
        PRESTopicQuerySelection_initialize(&r.selection);
        r.selection.filterClassName = (flags & 0x20) != 0 ? ddssql.data() : className.data();
        r.selection.filterExpression = expression.data();
        r.selection.filterParameters.buffer = parameters.empty() ? nullptr : parameters.data();
        r.selection.filterParameters.length = static_cast<uint32_t>(parameters.size());
        r.selection.filterParameters.maximum = static_cast<int32_t>(parameters.size());
        r.selection.kind = (flags & 0x01) != 0 ? PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS
                                               : PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT;
        r.topicQueryGuid = query(id);
        r.readerGuid = reader;
        r.requestHandle = handleOf(query(id));
        r.synchronizationValue = static_cast<int64_t>(querySync);

        PRESPsServiceBuiltinChannelForwarder forwarder = tqtest::requestForwarder();
        service_->builtinChannelForwarder = &forwarder;
        const bool foreignSource = (flags & 0x10) != 0;
        auto dispatch = [&](bool alive, bool valid) {
            PRESSampleInfo info =
                tqtest::sentBy(foreignSource ? kOther : tqtest::kReaderPrefix, alive);
            info.validData = valid ? 1 : 0;
            int reason = 0;
            (void)PRESPsService_dispatchReceivedTopicQuerySample(
                service_, &reason, PRES_SERVICE_REQUEST_TOPIC_NAME, 1, nullptr, &r, &info, worker_);
        };
        dispatch((flags & 0x02) != 0, (flags & 0x04) != 0);
        if (foreignReader != foreignSource && dispatchState(id) != -1) {
            std::abort(); // a query stored for another participant's reader
        }
        int more = 0;
        (void)publish(&more);
        {
            tqtest::TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
            if (c && c.gotoReference(&other->head.selfReference) &&
                REDACursor_modifyReadWriteArea(c.get(), nullptr) != nullptr) {
                int reason = 0;
                (void)PRESPsWriter_publishActiveTopicQueries(c.get(), second, &reason, &more,
                                                             worker_);
                (void)REDACursor_finishReadWriteArea(c.get());
            }
        }
        if ((change & 0x01) != 0) {
            announceAgain(reader, changedEpoch, other, second, querySync, id);
        }
        if ((flags & 0x80) != 0) {
            dispatch(false, false);
        }
        service_->builtinChannelForwarder = nullptr;

        (void)PRESPsWriter_parseInstanceStateTqSubexpression(expression.data());
        PRESContentFilteredTopicPolicy policy{};
        int32_t instanceState = 0;
        int reason = 0;
        if (PRESPsWriter_createContentFilterPolicyFromTopicQuery(
                rw(), &reason, &policy, &instanceState, &r.selection, worker_)) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
        }

        second->enable.topicQueryEventThread = nullptr;
        PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(second);
        PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(second);
        PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(second);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        COMMENDLog_setBitmaps(0, 0);
        MIGLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    {
        Harness harness;
        harness.run(data, size);
    }
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // the fixture's expectations broke
    }
    return 0;
}

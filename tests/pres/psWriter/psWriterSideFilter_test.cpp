// The write's writer-side filter step over the writer's filtered-reader
// records: which readers' bits a sample clears, and that a reader this
// write does not evaluate never keeps an earlier sample's pass.
#include <gtest/gtest.h>

#include <vector>

#include "commend/commend_filterStatus.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psWriterEnable.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterEnableFixture.h"

namespace {

using pres::participant::TableCursor;

// A filter that passes the samples whose first word is in its list.
struct PassList {
    std::vector<uint32_t> keys;
    static int evaluate(int32_t, void *filterObject, void *, const void *sample, const void *) {
        const auto *self = static_cast<const PassList *>(filterObject);
        const uint32_t key = *static_cast<const uint32_t *>(sample);
        for (uint32_t k : self->keys) {
            if (k == key) {
                return 1;
            }
        }
        return 0;
    }
};

class PsWriterSideFilter : public pwtest::EnableFixture {
  protected:
    struct Reader {
        MIGRtpsGuid guid;
        uint32_t index = COMMEND_FILTER_STATUS_INDEX_NONE;
        PassList filter;
        PRESContentFilteredTopicPolicy policy{};
        REDAWeakReference remote{}, match{};
        PRESPsServiceFilteredKey filteredKey{};
    };

    // The writer record's area, which its matches share (the test's remote
    // reader records too).
    REDAExclusiveArea *recordArea(PRESLocalEndpoint *w) {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        return c && c.gotoReference(&w->head.selfReference) ? REDACursor_getRecordEAFnc(c.get())
                                                            : nullptr;
    }
    void addReader(PRESLocalEndpoint *w, Reader &r) {
        PRESPsServiceWriterRW *wrw = rw(w);
        ASSERT_EQ(PRESPsService_getFilterIndex(wrw, &r.index, worker_), 1);
        r.policy.evaluate = &PassList::evaluate;
        r.policy.filterObject = &r.filter;
        r.policy.doFilter = 1;
        {
            TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
            ASSERT_TRUE(c);
            const PRESPsServiceRemoteEndpointKey key{r.guid};
            PRESPsServiceRemoteReaderRO ro{};
            auto *area =
                static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &r.remote, &key, &ro, recordArea(w)));
            ASSERT_NE(area, nullptr);
            area->asserted = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        {
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            ASSERT_TRUE(c);
            const PRESPsServiceMatchingKey key{r.guid, w->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = w->head.selfReference;
            ro.remoteEndpoint = r.remote;
            auto *area =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &r.match, &key, &ro, recordArea(w)));
            ASSERT_NE(area, nullptr);
            area->contentFilterPolicy = &r.policy;
            area->filterIndex = static_cast<int32_t>(r.index);
            REDACursor_finishReadWriteArea(c.get());
        }
        {
            TableCursor c(service_->cursors.filteredWriterRemoteReader[0],
                          "pres filtered writer remote reader", worker_);
            ASSERT_TRUE(c);
            const auto *publisher = static_cast<const PRESGroupHead *>(w->head.group);
            r.filteredKey = {
                {publisher->entity.guid.objectId, w->head.entity.guid.objectId, r.index, 1, 1}};
            const PRESPsServiceFilteredRO ro{r.remote, r.match};
            ASSERT_EQ(
                REDACursor_assertRecord(c.get(), nullptr, nullptr, nullptr, &r.filteredKey, &ro),
                1);
        }
    }
    void setAsserted(Reader &r, int32_t asserted) {
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        ASSERT_TRUE(c && c.gotoReference(&r.remote));
        auto *area = static_cast<PRESPsServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(c.get(), nullptr));
        ASSERT_NE(area, nullptr);
        area->asserted = asserted;
        REDACursor_finishReadWriteArea(c.get());
    }
    void removeReader(Reader &r) {
        TableCursor f(service_->cursors.filteredWriterRemoteReader[0],
                      "pres filtered writer remote reader", worker_);
        if (f && f.gotoKey(&r.filteredKey)) {
            REDACursor_removeRecord(f.get(), nullptr, nullptr);
        }
        TableCursor m(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        if (m && m.gotoReference(&r.match)) {
            auto *area = static_cast<PRESPsServiceMatchingRW *>(
                REDACursor_modifyReadWriteArea(m.get(), nullptr));
            if (area != nullptr) {
                area->contentFilterPolicy = nullptr;
                REDACursor_finishReadWriteArea(m.get());
            }
            REDACursor_removeRecord(m.get(), nullptr, nullptr);
        }
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        if (c && c.gotoReference(&r.remote)) {
            REDACursor_removeRecord(c.get(), nullptr, nullptr);
        }
    }
    // Whether reader r's bit is set (the sample does not go to it).
    static bool blocked(const PRESPsServiceWriterRW *w, const Reader &r) {
        return (w->filterStatus.droppedMask & (1u << r.index)) != 0;
    }
};

TEST_F(PsWriterSideFilter, EachSampleClearsTheBitsOfTheReadersItPassesAndNoOthers) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    Reader a, b;
    a.guid = {1, 2, 3, 0x107};
    a.filter.keys = {1, 2};
    b.guid = {1, 2, 4, 0x107};
    b.filter.keys = {2, 3};
    ASSERT_NO_FATAL_FAILURE(addReader(w, a));
    ASSERT_NO_FATAL_FAILURE(addReader(w, b));
    ASSERT_EQ(wrw->writePath.filterCount, 2);

    // (sample key, B's record asserted, B's filter on) and whether A and B
    // are blocked after the step.
    const struct {
        const char *name;
        uint32_t key;
        int32_t bAsserted;
        int32_t bFilterOn;
        bool aBlocked, bBlocked;
    } rows[] = {
        {"both pass", 2, 1, 1, false, false},
        {"A passes, B rejects", 1, 1, 1, false, true},
        {"B passes, A rejects", 3, 1, 1, true, false},
        // B passed the sample before: not evaluated now, it stays blocked.
        {"B not asserted", 2, 0, 1, false, true},
        {"B's filter off", 2, 1, 0, false, true},
        {"nobody passes", 7, 1, 1, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(setAsserted(b, row.bAsserted));
        b.policy.doFilter = row.bFilterOn;
        const uint32_t sample = row.key;
        ASSERT_EQ(PRESPsService_filterRemoteReaders(service_, wrw, &sample, worker_), 1);
        EXPECT_EQ(blocked(wrw, a), row.aBlocked);
        EXPECT_EQ(blocked(wrw, b), row.bBlocked);
        // The allocator's words are the owner's.
        EXPECT_EQ(wrw->filterStatus.invalidMask & 0x3u, 0u);
    }
    removeReader(a);
    removeReader(b);
}

// A writer without filtered readers leaves its status alone.
TEST_F(PsWriterSideFilter, AWriterWithoutFilteredReadersSkipsTheStep) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    wrw->filterStatus.droppedMask = 0x5u;
    const uint32_t sample = 1;
    ASSERT_EQ(PRESPsService_filterRemoteReaders(service_, wrw, &sample, worker_), 1);
    EXPECT_EQ(wrw->filterStatus.droppedMask, 0x5u);
}

} // namespace

// Filtered remote readers of a writer made by hand, as the link leaves
// them: a remote reader record, its match with the writer (with the
// reader's content filter and filter index) and the writer's filtered-reader
// record, all in the writer record's area; and their removal.
#ifndef tests_pres_psWriter_psWriterFilteredReaders_h
#define tests_pres_psWriter_psWriterFilteredReaders_h
#include <gtest/gtest.h>

#include "participant/ParticipantCursor.h"
#include "pres/pres_contentFilter.h"
#include "psService/PsServiceI.h"

namespace pwtest {

// A filtered reader's records.
struct FilteredRecords {
    REDAWeakReference remote{}, match{};
    PRESPsServiceFilteredKey filteredKey{};
};

// What a filtered reader's records say of it.
struct FilteredReader {
    MIGRtpsGuid guid{};
    int32_t reliability = 0;                  // the remote reader's kind
    PRESContentFilteredTopicPolicy *policy{}; // its match's filter
    uint32_t index = 0;                       // its filter index in the writer
    bool keyOnly = false;                     // its filter reads key fields only
    int32_t ackKind = 0;                      // its acknowledgement kind (the match's)
    bool indexed = true;                      // it has a filtered-reader record (a filter index)
    bool typeLevel = false;                   // its filter class evaluates it for the writer
};

template <class Base> class WithFilteredReaders : public Base {
  protected:
    using TableCursor = pavo::pres::participant::TableCursor;

    // The writer record's area, which its matches share (the test's remote
    // reader records too).
    REDAExclusiveArea *recordArea(PRESLocalEndpoint *w) {
        TableCursor c(this->service_->cursors.writer[0], "pres psWriter", this->worker_);
        return c && c.gotoReference(&w->head.selfReference) ? REDACursor_getRecordEAFnc(c.get())
                                                            : nullptr;
    }
    void addFilteredRecords(PRESLocalEndpoint *w, const FilteredReader &reader,
                            FilteredRecords &r) {
        PRESPsService *service = this->service_;
        REDAWorker *worker = this->worker_;
        {
            TableCursor c(service->cursors.remoteReader[0], "pres psRemoteReader", worker);
            ASSERT_TRUE(c);
            const PRESPsServiceRemoteEndpointKey key{reader.guid};
            PRESPsServiceRemoteReaderRO ro{};
            ro.reliability.kind = reader.reliability;
            ro.virtualGuid = reader.guid;
            auto *area =
                static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &r.remote, &key, &ro, recordArea(w)));
            ASSERT_NE(area, nullptr);
            area->asserted = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        {
            TableCursor c(service->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker);
            ASSERT_TRUE(c);
            const PRESPsServiceMatchingKey key{reader.guid, w->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = w->head.selfReference;
            ro.remoteEndpoint = r.remote;
            auto *area =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &r.match, &key, &ro, recordArea(w)));
            ASSERT_NE(area, nullptr);
            area->contentFilterPolicy = reader.policy;
            area->filterIndex = static_cast<int32_t>(reader.index);
            area->remoteAckKind = reader.ackKind;
            REDACursor_finishReadWriteArea(c.get());
        }
        if (reader.indexed) {
            TableCursor c(service->cursors.filteredWriterRemoteReader[0],
                          "pres filtered writer remote reader", worker);
            ASSERT_TRUE(c);
            const auto *publisher = static_cast<const PRESGroupHead *>(w->head.group);
            r.filteredKey = {{publisher->entity.guid.objectId, w->head.entity.guid.objectId,
                              reader.index, reader.typeLevel ? 0u : 1u, reader.keyOnly ? 0u : 1u}};
            const PRESPsServiceFilteredRO ro{r.remote, r.match};
            ASSERT_EQ(
                REDACursor_assertRecord(c.get(), nullptr, nullptr, nullptr, &r.filteredKey, &ro),
                1);
        }
        // What the link does after changing a writer's filtered readers.
        pavo::pres::psService::filterSetChanged(service);
    }
    // The records go; release(policy) sees the match's filter before it is
    // cleared.
    template <class Release> void removeFilteredRecords(FilteredRecords &r, Release release) {
        PRESPsService *service = this->service_;
        REDAWorker *worker = this->worker_;
        TableCursor f(service->cursors.filteredWriterRemoteReader[0],
                      "pres filtered writer remote reader", worker);
        if (f && f.gotoKey(&r.filteredKey)) {
            REDACursor_removeRecord(f.get(), nullptr, nullptr);
        }
        TableCursor m(service->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker);
        if (m && m.gotoReference(&r.match)) {
            auto *area = static_cast<PRESPsServiceMatchingRW *>(
                REDACursor_modifyReadWriteArea(m.get(), nullptr));
            if (area != nullptr) {
                release(area->contentFilterPolicy);
                area->contentFilterPolicy = nullptr;
                REDACursor_finishReadWriteArea(m.get());
            }
            REDACursor_removeRecord(m.get(), nullptr, nullptr);
        }
        TableCursor c(service->cursors.remoteReader[0], "pres psRemoteReader", worker);
        if (c && c.gotoReference(&r.remote)) {
            REDACursor_removeRecord(c.get(), nullptr, nullptr);
        }
        pavo::pres::psService::filterSetChanged(service);
    }
};

} // namespace pwtest

#endif

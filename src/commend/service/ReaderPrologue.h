/* The steps every reader service takes before it handles one received
 * submessage (private to the module): the worker's receive timing, the
 * remote writer found by the record reference its interpreter listener
 * carries, the writer's local reader found by object id, both records' areas
 * taken, and the log activity of the pair opened. What differs between the
 * services is a parameter. */
#ifndef ReaderPrologue_h
#define ReaderPrologue_h
#include <cstdint>
#include <type_traits>

#include "log/CommendCursor.h"
#include "service/ReaderReceive.h"
#include "service/ServiceCursor.h"

namespace pavo::commend {

struct ReaderPrologue {
    REDACursorPerWorker *writerCursor;
    const char *writerTable;
    REDACursorPerWorker *readerCursor;
    const char *readerTable;
    int submodule;
    // Returned when the listener's arguments, the worker's timing record or
    // one of the records is missing (or being removed).
    int refused = 0;
    // The level "!goto key" is logged at when the writer's reader is not in
    // the reader table.
    int missingReaderLevel = MOX_LOG_BIT_EXCEPTION;
    // A per-worker cursor that does not exist starts nothing and logs nothing
    // (otherwise its start failure is logged).
    bool quietWithoutCursor = false;
};

// r has the fields stat, key, ro, rw, readerRO and readerRW; readerOid is
// the key's member naming the local reader. writerUsable(rw) says whether
// the writer record still has what the service hands samples to;
// readerUsable(r) is asked once both records are taken; handle(r) runs
// inside the receive timing and the pair's log activity and gives the
// result. It is made once per service, inside its listener entry.
template <class Receive, class Key, class WriterUsable, class ReaderUsable, class Handle>
[[gnu::always_inline]] inline int
receiveSubmessage(const ReaderPrologue &p, MOXClock *clock, const MIGInterpreterContext &cx,
                  const void *parameter, REDAWorker *worker, Receive &r, uint32_t Key::*readerOid,
                  WriterUsable writerUsable, ReaderUsable readerUsable, Handle handle) {
    using WriterRO = std::remove_const_t<std::remove_pointer_t<decltype(r.ro)>>;
    using WriterRW = std::remove_pointer_t<decltype(r.rw)>;
    using ReaderRO = std::remove_const_t<std::remove_pointer_t<decltype(r.readerRO)>>;
    using ReaderRW = std::remove_pointer_t<decltype(r.readerRW)>;
    const ReceiveStamp stamp(clock, worker, p.submodule);
    if (stamp.failed()) {
        return p.refused;
    }
    r.stat = stamp.stat();
    const CursorReport report{p.submodule};
    CursorScope writers(p.writerCursor, worker, p.writerTable, report,
                        {.quiet = p.quietWithoutCursor && p.writerCursor == nullptr});
    if (!writers || !writers.gotoReference(referenceOf(parameter), true)) {
        return p.refused; // the writer is gone
    }
    r.key = writers.key<Key>(true);
    r.ro = r.key != nullptr ? writers.readOnly<const WriterRO>(true) : nullptr;
    if (r.ro == nullptr) {
        return p.refused;
    }
    const uint32_t oid = r.key->*readerOid;
    const ReceiveActivity activity(cx, oid);
    r.rw = writers.modifySafe<WriterRW>();
    if (r.rw == nullptr || !writerUsable(*r.rw)) {
        return p.refused; // being removed
    }
    // A service whose listener also carries its reader's reference (a
    // readerReference member of r) reaches the reader inside the area the
    // writer's record entered, both records sharing it; a reference that no
    // longer names the record there takes the cursor.
    if constexpr (requires { r.readerReference; }) {
        const pavo::reda::HeldRecord held(r.readerReference,
                                          REDACursor_getRecordEAFnc(writers.get()), worker);
        if (held.area() != nullptr) {
            r.readerRO = static_cast<const ReaderRO *>(held.readOnly());
            r.readerRW = static_cast<ReaderRW *>(held.area());
            return readerUsable(r) ? handle(r) : p.refused;
        }
    }
    CursorScope readers(p.readerCursor, worker, p.readerTable, report,
                        {.quiet = p.quietWithoutCursor && p.readerCursor == nullptr});
    if (!readers) {
        return p.refused;
    }
    if (!readers.gotoKey(&oid)) {
        COMMENDLog_logAt(p.missingReaderLevel, p.submodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                         p.readerTable);
        return p.refused;
    }
    r.readerRO = readers.readOnly<const ReaderRO>(true);
    if (r.readerRO == nullptr) {
        COMMENDLog_logAt(MOX_LOG_BIT_EXCEPTION, p.submodule, &MOX_LOG_GET_FAILURE_s, p.readerTable);
        return p.refused;
    }
    r.readerRW = readers.modifySafe<ReaderRW>();
    if (r.readerRW == nullptr || !readerUsable(r)) {
        return p.refused;
    }
    return handle(r);
}

} // namespace pavo::commend

#endif

/* The steps every reader service takes before it handles one received
 * submessage (private to the module): the worker's receive timing, the
 * remote writer found by the record reference its interpreter listener
 * carries, the writer's local reader found by object id, both records' areas
 * taken, and the log activity of the pair opened. What differs between the
 * services is a parameter. */
#ifndef ReaderPrologue_h
#define ReaderPrologue_h
#include <cstdint>
#include <cstring>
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
    // The writer's area stays entered after a submessage that reached both
    // records in it, for the next submessage of the same message to the same
    // registration (the interpreter's hold), which reaches them there again.
    bool keepWriter = false;
};

// What the hold carries: the area kept entered and the writer's reference.
struct KeptWriter {
    REDAExclusiveArea *area;
    REDAWeakReference writer;
};
static_assert(sizeof(KeptWriter) <= sizeof(MIGInterpreterListenerHold::data));

// The hold's release: the kept area is left.
void releaseKeptWriter(MIGInterpreterListenerHold *hold, REDAWorker *worker);

// Takes the hold kept for the registration of parameter out of the context
// (true), or releases a hold kept for anything else (false).
inline bool takeKeptWriter(MIGInterpreterContext &cx, const void *parameter, KeptWriter &kept,
                           REDAWorker *worker) {
    MIGInterpreterListenerHold hold = cx.hold;
    cx.hold = MIGInterpreterListenerHold{};
    if (hold.release == releaseKeptWriter && hold.parameter == parameter) {
        std::memcpy(&kept, hold.data, sizeof kept);
        const REDAWeakReference writer = referenceOf(parameter);
        if (kept.writer.manager == writer.manager && kept.writer.index == writer.index &&
            kept.writer.epoch == writer.epoch) {
            return true;
        }
    }
    hold.release(&hold, worker);
    return false;
}

// Puts the hold of a kept area (entered once more for it) in the context.
inline void putKeptWriter(MIGInterpreterContext &cx, const void *parameter,
                          const KeptWriter &kept) {
    cx.hold.release = releaseKeptWriter;
    cx.hold.parameter = parameter;
    std::memcpy(cx.hold.data, &kept, sizeof kept);
}

// Keeps the writer's area (the worker's, entered by its cursor) entered once
// more for the next submessage, when the interpreter walks a message and
// nothing is kept yet.
inline void keepWriterArea(MIGInterpreterContext &cx, const void *parameter,
                           REDAExclusiveArea *area, REDAWorker *worker) {
    if (cx.holdAllowed == 0 || cx.hold.release != nullptr || area == nullptr ||
        pavo::reda::worker::ownerOf(area) != worker ||
        !pavo::reda::worker::enterRecordArea(worker, nullptr, area)) {
        return;
    }
    putKeptWriter(cx, parameter, KeptWriter{area, referenceOf(parameter)});
}

// r has the fields stat, key, ro, rw, readerRO and readerRW; readerOid is
// the key's member naming the local reader. writerUsable(rw) says whether
// the writer record still has what the service hands samples to;
// readerUsable(r) is asked once both records are taken; handle(r) runs
// inside the receive timing and the pair's log activity and gives the
// result. It is made once per service, inside its listener entry.
template <class Receive, class Key, class WriterUsable, class ReaderUsable, class Handle>
[[gnu::always_inline]] inline int
receiveSubmessage(const ReaderPrologue &p, MOXClock *clock, MIGInterpreterContext &cx,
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
    // The area the previous submessage of the message kept: both records
    // reached there as the goto and the modify below reach them (the
    // reference still naming a record that is not removed). Otherwise the
    // area is left and the cursors decide.
    if constexpr (requires { r.readerReference; }) {
        KeptWriter kept;
        if (p.keepWriter && cx.hold.release != nullptr &&
            takeKeptWriter(cx, parameter, kept, worker)) {
            bool reached = false;
            bool keep = false;
            int result = p.refused;
            {
                const pavo::reda::HeldRecord writer(kept.writer, kept.area, worker);
                if (writer.area() != nullptr) {
                    r.key = static_cast<decltype(r.key)>(const_cast<void *>(writer.key()));
                    r.ro = static_cast<const WriterRO *>(writer.readOnly());
                    const ReceiveActivity activity(cx, r.key->*readerOid);
                    r.rw = static_cast<WriterRW *>(writer.area());
                    reached = true;
                    if (writerUsable(*r.rw)) {
                        const pavo::reda::HeldRecord held(r.readerReference, kept.area, worker);
                        if (held.area() == nullptr) {
                            reached = false; // the reader by its key, below
                        } else {
                            r.readerRO = static_cast<const ReaderRO *>(held.readOnly());
                            r.readerRW = static_cast<ReaderRW *>(held.area());
                            if (readerUsable(r)) {
                                result = handle(r);
                                keep = true;
                            }
                        }
                    }
                }
            }
            if (keep && cx.hold.release == nullptr && cx.holdAllowed != 0) {
                putKeptWriter(cx, parameter, kept);
            } else {
                (void)pavo::reda::worker::leaveRecordArea(worker, nullptr, kept.area);
            }
            if (reached) {
                return result;
            }
        }
    }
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
        REDAExclusiveArea *area = REDACursor_getRecordEAFnc(writers.get());
        const pavo::reda::HeldRecord held(r.readerReference, area, worker);
        if (held.area() != nullptr) {
            r.readerRO = static_cast<const ReaderRO *>(held.readOnly());
            r.readerRW = static_cast<ReaderRW *>(held.area());
            if (!readerUsable(r)) {
                return p.refused;
            }
            const int result = handle(r);
            if (p.keepWriter) {
                keepWriterArea(cx, parameter, area, worker);
            }
            return result;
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

/*
 * Exercises a message queue that lives in a block of memory shared by writers and a reader. A
 * message passes through start write, copy, finish write, start read and finish read, and its slot
 * and bytes become free only after the last step. Many tests reach past the functions and edit
 * header, state, backup or descriptor words directly, to imitate a process that died halfway or
 * memory that was damaged. The last parts use forked processes on a shared mapping and on a real
 * segment.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_sharedMemory.h"
#include "reda/concurrentQueue.hpp"
#include "reda/reda_concurrentQueue.h"
#include "support/logCapture.h"
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The queue's warnings and errors (levels 0x7 of reda).
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(REDALog_setBitmaps, 0x7) {}
};

// Words of the state block and their backups, as laid out in the memory.
enum Word {
    // The order is the layout: word n lies at byte 56 + 4n and its backup at 112 + 4n, so
    // MSG_EMPTY, number 9, is at 92 and 148. Reordering the names would make the tests edit other
    // words.
    WRITER_BUSY,
    // The recovery tests set this to 1 for an interrupted start of a read and to 2 for an
    // interrupted finish; the value selects what is restored.
    READER_BUSY,
    BYTES_WRITTEN,
    BYTES_RELEASED,
    BUFFER_IN_USE,
    BUFFER_READ,
    BUFFER_EMPTY,
    MSG_IN_USE,
    MSG_READ,
    MSG_EMPTY,
    RESERVED,
    // The tests use this and the next two in the backup block, where they describe the message
    // whose finish was under way.
    FINISH_SLOT,
    FINISH_SIZE,
    FINISH_COOKIE
};

// Backs a queue with 32-bit words, which gives the 4-byte alignment that creation demands. The
// fill pattern is not zero, so a field that creation forgot to set would show up.
struct Memory {
    std::vector<int32_t> words;
    explicit Memory(size_t bytes) : words((bytes + 3) / 4, 0x5A5A5A5A) {}
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(words.data()); }
    // Takes a byte offset, as the layout is described in bytes: 24 gives word 6.
    int32_t &header(int offset) { return words[size_t(offset) / 4]; }
    // The state block starts at byte 56, which is word 14; its backup starts at byte 112, word 28.
    int32_t &state(Word w) { return words[14 + w]; }
    int32_t &backup(Word w) { return words[28 + w]; }
    // The size word of a slot with 12-byte descriptors.
    int32_t &sizeWord(int32_t slot) { return words[42 + 3 * size_t(slot)]; }
};

// Owns the memory and a handle that points into it. A copied Fixture would have its own words but
// a handle still pointing at those of the source, so the tests pass it by reference.
struct Fixture {
    Memory mem;
    REDAConcurrentQueue q{};
    Fixture(int32_t count, int32_t sizeMax, int32_t payload,
            REDAConcurrentQueueVersion v = REDA_CONCURRENT_QUEUE_VERSION_DEFAULT)
        : mem(static_cast<size_t>(
              REDAConcurrentQueue_getSizeRequired(sizeMax, count, payload, v))) {
        // The length given is exactly the size computed for these limits, so creation must succeed
        // without a spare byte.
        EXPECT_EQ(REDAConcurrentQueue_createWithProperty(
                      &q, count, sizeMax, mem.bytes(),
                      REDAConcurrentQueue_getSizeRequired(sizeMax, count, payload, v), v),
                  1);
    }
    // Sends a whole message and returns its slot, or -1 when the reservation is refused. The text
    // is copied before finishWrite, because from then on a reader may take the message.
    int32_t write(const std::string &text, int32_t cookie = 7) {
        int32_t slot = -1;
        void *p = nullptr;
        if (!REDAConcurrentQueue_startWriteEA(&q, &slot, &p, int32_t(text.size()), cookie))
            return -1;
        std::memcpy(p, text.data(), text.size());
        EXPECT_EQ(REDAConcurrentQueue_finishWrite(&q, slot), 1);
        return slot;
    }
    // Starts a read and copies the text out, but leaves the message unfinished: the caller must
    // pass the slot to finishReadEA to free it. An empty string means that nothing was readable or
    // that the read was refused.
    std::string read(int32_t *slot, int32_t cookie = 9) {
        void *p = nullptr;
        const int32_t n = REDAConcurrentQueue_startReadEA(&q, slot, &p, cookie);
        return n > 0 ? std::string(static_cast<char *>(p), size_t(n)) : std::string();
    }
};

TEST(ConcurrentQueue, LayoutOfBothDescriptorForms) {
    // The third version has -128 as a signed second byte and still selects the short descriptors,
    // so that byte must not be compared as a negative number.
    struct Case {
        REDAConcurrentQueueVersion version;
        int32_t descriptors;
        int32_t dataOffset;
    } cases[] = {{REDA_CONCURRENT_QUEUE_VERSION_DEFAULT, 60, 232},
                 {REDA_CONCURRENT_QUEUE_VERSION_AFTER_BUG_14240_FIX, 40, 208},
                 {{4, int8_t(0x80)}, 40, 208}};
    for (const auto &c : cases) {
        Fixture f(4, 100, 1000, c.version);
        EXPECT_EQ(f.mem.bytes()[0], 'C');
        EXPECT_EQ(f.mem.bytes()[1], 'Q');
        EXPECT_EQ(f.mem.bytes()[2], c.version.majorVersion);
        EXPECT_EQ(f.mem.header(4), 0);
        EXPECT_EQ(f.mem.header(12), 56);
        EXPECT_EQ(f.mem.header(16), 112);
        EXPECT_EQ(f.mem.header(20), 168);
        // Four messages take five descriptors: 168 + 5 * 12 = 228, rounded up to 232 for 8-byte
        // alignment, or 168 + 5 * 8 = 208, which is aligned already.
        EXPECT_EQ(f.mem.header(24), c.dataOffset);
        EXPECT_EQ(f.mem.header(28), 4);
        EXPECT_EQ(f.mem.header(32), 1000); // byteCapacity = the payload asked for
        EXPECT_EQ(f.mem.header(36), 100);
        EXPECT_EQ(f.mem.header(40), 4);
        const int32_t overhead = REDAConcurrentQueue_getOverhead(100, 4, c.version);
        // The long form gives 370, rounded down to 368, and the short form 350, rounded down to
        // 344.
        EXPECT_EQ(overhead, (175 + 35 + 100 + c.descriptors) & ~7);
        // What remains after the data offset is the data area: 1000 + 368 - 232 = 1136, and
        // likewise 1000 + 344 - 208 = 1136. It is larger than the payload asked for.
        EXPECT_EQ(f.mem.header(8), 1000 + overhead - c.dataOffset);
        // The 8-byte descriptors have no room for a cookie, so the lookup gives null for them.
        EXPECT_EQ(REDAConcurrentQueue_getCookieFromHandle(&f.q, 0) != nullptr, c.descriptors == 60);
    }
    LogCapture log;
    // The message size is 15 below the largest INT32, so adding the bookkeeping would overflow.
    // The result 0 reports the failure.
    EXPECT_EQ(REDAConcurrentQueue_getOverhead(0x7FFFFFF0, 4, REDA_CONCURRENT_QUEUE_VERSION_DEFAULT),
              0);
    EXPECT_EQ(log.count("exceeds max. representable INT32"), 1);
}

// Each call breaks one precondition and keeps the others, so that every message can be expected
// exactly once.
TEST(ConcurrentQueue, CreationPreconditions) {
    LogCapture log;
    Memory m(4096);
    REDAConcurrentQueue q;
    EXPECT_EQ(REDAConcurrentQueue_create(&q, 0, 10, m.bytes(), 4096), 0);
    EXPECT_EQ(REDAConcurrentQueue_create(&q, 4, 0, m.bytes(), 4096), 0);
    // Two bytes past a 4-byte boundary; the length drops to 4000 to stay within the block.
    EXPECT_EQ(REDAConcurrentQueue_create(&q, 4, 10, m.bytes() + 2, 4000), 0);
    EXPECT_EQ(REDAConcurrentQueue_create(&q, 4, 10, m.bytes(), 200), 0);
    EXPECT_EQ(log.count("messageCountMax <= 0"), 1);
    EXPECT_EQ(log.count("messageSizeMax <= 0"), 1);
    EXPECT_EQ(log.count("memAddress not aligned"), 1);
    EXPECT_EQ(log.count("memAddressNumBytes <= concurrentQueueOverhead"), 1);
}

TEST(ConcurrentQueue, RingHoldsMessageCountMax) {
    Fixture f(4, 64, 4096);
    // Slots are handed out in order from 0. A fifth message would bring the empty index round to
    // the in-use index, the same picture as an empty ring, so one of the five descriptors stays
    // free.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.write("m" + std::to_string(i)), i);
    EXPECT_EQ(f.write("fifth"), -1);
    int32_t slot;
    EXPECT_EQ(f.read(&slot), "m0");
    EXPECT_EQ(f.write("fifth"), -1); // read but not finished
    // Finishing slot 0 makes room, and the next message takes slot 4, the descriptor that had
    // stayed free.
    REDAConcurrentQueue_finishReadEA(&f.q, slot);
    EXPECT_EQ(f.write("fifth"), 4);
    LogCapture log;
    int32_t s;
    void *p;
    // One byte over the limit of 64. This is refused with a log entry, whatever space is left.
    EXPECT_EQ(REDAConcurrentQueue_startWriteEA(&f.q, &s, &p, 65, 1), 0);
    EXPECT_EQ(log.count("msgSize > q->_desc._messageSizeMax"), 1);
}

TEST(ConcurrentQueue, PayloadSpaceLimitsReservations) {
    Fixture f(8, 100, 200);
    EXPECT_GE(f.write(std::string(100, 'a')), 0);
    EXPECT_GE(f.write(std::string(100, 'b')), 0);
    // 100 + 100 uses up the 200 payload bytes while 6 of the 8 messages are still available.
    EXPECT_EQ(f.write("c"), -1); // slots left, bytes not
    int32_t slot;
    EXPECT_EQ(f.read(&slot), std::string(100, 'a'));
    REDAConcurrentQueueStateInfo info;
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&f.q, &info), 1);
    // Both are running totals, and their difference is what counts against the capacity: 200 - 0
    // leaves nothing, because a started read releases no bytes.
    EXPECT_EQ(info.bytesWritten, 200);
    EXPECT_EQ(info.bytesReleased, 0);
    REDAConcurrentQueue_finishReadEA(&f.q, slot);
    EXPECT_GE(f.write("c"), 0);
}

TEST(ConcurrentQueue, PlacementAtTheEndOfTheDataArea) {
    // 24 bytes just fill the gap before the end and 25 do not. A payload is never split, so the
    // larger one goes to the start of the area.
    for (const int32_t size : {24, 25}) {
        Fixture f(4, 64, 4096);
        const int32_t dataSize = f.mem.header(8);
        const int32_t p = dataSize - 24;
        // Equal indices describe an empty buffer, here positioned 24 bytes before the end.
        for (Word w : {BUFFER_IN_USE, BUFFER_READ, BUFFER_EMPTY})
            f.mem.state(w) = p;
        int32_t slot;
        void *payload;
        ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&f.q, &slot, &payload, size, 1), 1);
        const auto offset = static_cast<unsigned char *>(payload) - f.q.data;
        EXPECT_EQ(offset, size == 24 ? p : 0);
        // After an exact fit the index rests at the end instead of turning to 0. In the other case
        // 25 is rounded up to 32, the next multiple of 8.
        EXPECT_EQ(f.mem.state(BUFFER_EMPTY), size == 24 ? dataSize : 32);
        std::memset(payload, 'x', size_t(size));
        REDAConcurrentQueue_finishWrite(&f.q, slot);
        void *got;
        EXPECT_EQ(REDAConcurrentQueue_startReadEA(&f.q, &slot, &got, 1), size);
        EXPECT_EQ(got, payload);
        REDAConcurrentQueue_finishReadEA(&f.q, slot);
        // Releasing must follow the same jump as the reservation, skipped tail included; otherwise
        // the in-use index would miss the empty index and the buffer would never look empty again.
        EXPECT_EQ(f.mem.state(BUFFER_IN_USE), f.mem.state(BUFFER_EMPTY));
    }
}

TEST(ConcurrentQueue, FinishInAnyOrderReleasesInOrder) {
    Fixture f(4, 64, 4096);
    f.write("one");
    f.write("two");
    int32_t a, b;
    EXPECT_EQ(f.read(&a), "one");
    EXPECT_EQ(f.read(&b), "two");
    // Slot 1 is finished while slot 0 is still held, so it is only marked. Moving the in-use index
    // now would free the bytes of a message that is still being read.
    REDAConcurrentQueue_finishReadEA(&f.q, b);
    EXPECT_EQ(f.mem.state(MSG_IN_USE), 0);
    EXPECT_EQ(f.mem.state(BYTES_RELEASED), 0);
    REDAConcurrentQueue_finishReadEA(&f.q, a);
    // Finishing slot 0 releases it and goes on over the marked slot 1: the index moves to 2 and
    // the bytes to 3 + 3 = 6.
    EXPECT_EQ(f.mem.state(MSG_IN_USE), 2);
    EXPECT_EQ(f.mem.state(BYTES_RELEASED), 6);
    // A second finish of the same slot is refused and changes nothing.
    LogCapture log;
    REDAConcurrentQueue_finishReadEA(&f.q, a);
    EXPECT_EQ(f.mem.state(MSG_IN_USE), 2);
    EXPECT_EQ(f.q.corrupted, 0);
}

TEST(ConcurrentQueue, UncommittedMessageBlocksReadsAndFlush) {
    Fixture f(4, 64, 4096);
    int32_t reserved;
    void *p;
    // Reserves slot 0 and leaves it uncommitted, as a slow or dead writer would.
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&f.q, &reserved, &p, 5, 33), 1);
    EXPECT_EQ(*REDAConcurrentQueue_getCookieFromHandle(&f.q, reserved), 33);
    f.write("later");
    int32_t slot;
    // Reads follow slot order, so the committed message in slot 1 stays hidden behind the open
    // reservation.
    EXPECT_EQ(f.read(&slot), "");
    REDAConcurrentQueueStateInfo before, after;
    REDAConcurrentQueue_getQueueStateInfoReadEA(&f.q, &before);
    EXPECT_EQ(before.nextWriteInProgress, 1);
    EXPECT_EQ(before.nextSlot, reserved);
    EXPECT_EQ(before.nextCookie, 33);
    // Flush stops at the uncommitted slot as well. The second snapshot therefore shows no
    // progress, which is what the check for a stuck writer compares.
    REDAConcurrentQueue_flushReadEA(&f.q, 9);
    REDAConcurrentQueue_getQueueStateInfoReadEA(&f.q, &after);
    EXPECT_TRUE(REDAConcurrentQueue_isWriterPotentiallyStuck(&f.q, &before, &after));
    EXPECT_FALSE(REDAConcurrentQueue_isReaderPotentiallyStuck(&f.q, &before, &after));

    std::memcpy(p, "first", 5);
    REDAConcurrentQueue_finishWrite(&f.q, reserved);
    EXPECT_EQ(f.read(&slot), "first");
    REDAConcurrentQueue_getQueueStateInfoReadEA(&f.q, &after);
    // One snapshot passed twice stands for two moments without progress, now with a read under
    // way.
    EXPECT_TRUE(REDAConcurrentQueue_isReaderPotentiallyStuck(&f.q, &after, &after));
    REDAConcurrentQueue_flushReadEA(&f.q, 9);
    REDAConcurrentQueue_getQueueStateInfoReadEA(&f.q, &after);
    EXPECT_EQ(after.readInProgress, 0);
    EXPECT_EQ(after.nextSlot, -1);
    // The flush finishes the message being read and also drops the unread one: 5 + 5 bytes.
    EXPECT_EQ(after.bytesReleased, 10);
}

TEST(ConcurrentQueue, WriterRecoversFromABusyFlag) {
    Fixture f(4, 64, 4096);
    f.write("kept");
    // A writer died after saving its fields and starting to change them.
    f.mem.backup(BYTES_WRITTEN) = f.mem.state(BYTES_WRITTEN);
    // The backup must hold the values from before the change, so it is filled before the state
    // words are touched.
    f.mem.backup(BUFFER_EMPTY) = f.mem.state(BUFFER_EMPTY);
    f.mem.backup(MSG_EMPTY) = f.mem.state(MSG_EMPTY);
    f.mem.state(WRITER_BUSY) = 1;
    // A half-made reservation of 20 bytes: the payload total grows by 20, the buffer index by 24
    // after rounding, and the slot index by 1.
    f.mem.state(BYTES_WRITTEN) += 20;
    f.mem.state(BUFFER_EMPTY) += 24;
    f.mem.state(MSG_EMPTY) += 1;
    LogCapture log;
    // Slot 1 and not 2: the next writer sees the busy flag and goes back to the saved indices
    // before it reserves.
    EXPECT_EQ(f.write("next"), 1);
    EXPECT_EQ(f.write("more"), 2);
    // A single warning for two writes shows that recovery also clears the busy flag.
    EXPECT_EQ(log.count("inconsistent writer state"), 1);
    // Three messages of 4 bytes; the 20 of the abandoned reservation are gone.
    EXPECT_EQ(f.mem.state(BYTES_WRITTEN), 12);
    int32_t slot;
    for (const char *m : {"kept", "next", "more"}) {
        EXPECT_EQ(f.read(&slot), m);
        REDAConcurrentQueue_finishReadEA(&f.q, slot);
    }
}

TEST(ConcurrentQueue, ReaderRecoversFromInterruptedStartAndFinish) {
    Fixture f(4, 64, 4096);
    f.write("aaaa");
    f.write("bbbb");
    int32_t slot;
    ASSERT_EQ(f.read(&slot), "aaaa");
    // A start interrupted after the indices moved: restored from the backup.
    f.mem.backup(BUFFER_READ) = f.mem.state(BUFFER_READ);
    // After the first read the index is 1 and the buffer index 8. Moving them to 2 and 16 below
    // imitates a start on the second message that never returned to its caller.
    f.mem.backup(MSG_READ) = f.mem.state(MSG_READ);
    f.mem.state(READER_BUSY) = 1;
    f.mem.state(MSG_READ) = 2;
    f.mem.state(BUFFER_READ) = 16;
    {
        LogCapture log;
        int32_t s2;
        // Without the restore the index would already be past the second message, which would then
        // be lost.
        EXPECT_EQ(f.read(&s2), "bbbb");
        EXPECT_EQ(log.count("inconsistent reader state"), 1);
        // Slot 0 is still held, so this finish only marks slot 1 and releases nothing yet.
        REDAConcurrentQueue_finishReadEA(&f.q, s2);
    }
    // A finish interrupted after negating the size: the descriptor and the
    // release fields come back, and the message is finished again.
    const int32_t size = *reinterpret_cast<int32_t *>(f.q.descriptors + 12 * slot);
    ASSERT_EQ(size, 4);
    f.mem.backup(BUFFER_IN_USE) = f.mem.state(BUFFER_IN_USE);
    f.mem.backup(MSG_IN_USE) = f.mem.state(MSG_IN_USE);
    f.mem.backup(BYTES_RELEASED) = f.mem.state(BYTES_RELEASED);
    // The backup names the slot, its positive size and the cookie, which is enough to undo the
    // negated size word.
    f.mem.backup(FINISH_SLOT) = slot;
    f.mem.backup(FINISH_SIZE) = 4;
    f.mem.backup(FINISH_COOKIE) = 9;
    f.mem.backup(BUFFER_READ) = f.mem.state(BUFFER_READ);
    f.mem.backup(MSG_READ) = f.mem.state(MSG_READ);
    *reinterpret_cast<int32_t *>(f.q.descriptors + 12 * slot) = -4;
    // A negative size marks a finished message. With the flag at 2, recovery has to bring back the
    // descriptor as well as the indices.
    f.mem.state(READER_BUSY) = 2;
    LogCapture log;
    int32_t none;
    // Both messages have been started, so there is nothing to read; the call is made for the
    // recovery that it performs first.
    EXPECT_EQ(f.read(&none), "");
    EXPECT_EQ(log.count("inconsistent reader state"), 1);
    EXPECT_EQ(*reinterpret_cast<int32_t *>(f.q.descriptors + 12 * slot), 4);
    // Finishes slot 0 again, which releases slot 1 along with it: 4 + 4 bytes and two slots.
    REDAConcurrentQueue_flushReadEA(&f.q, 9);
    EXPECT_EQ(f.mem.state(BYTES_RELEASED), 8);
    EXPECT_EQ(f.mem.state(MSG_IN_USE), 2);
}

TEST(ConcurrentQueue, TamperedMemoryMarksTheHandleCorrupted) {
    struct Case {
        const char *what;
        // Applied to a committed message of 40 bytes in slot 0, just before the read that has to
        // notice the damage.
        void (*tamper)(Fixture &);
        const char *message;
    } cases[] = {
        {"size above max", [](Fixture &f) { *reinterpret_cast<int32_t *>(f.q.descriptors) = 65; },
         "message size is 65"},
        {"size zero", [](Fixture &f) { *reinterpret_cast<int32_t *>(f.q.descriptors) = 0; },
         "message size is 0"},
        {"read index", [](Fixture &f) { f.mem.state(MSG_READ) = 99; }, "msgReadIndex is 99"},
        {"buffer index", [](Fixture &f) { f.mem.state(BUFFER_READ) = -8; },
         "bufferReadIndex is -8"},
    };
    for (const auto &c : cases) {
        // The corrupted mark stays with a handle, so each case needs a fresh queue.
        Fixture f(4, 64, 4096);
        f.write(std::string(40, 'z'));
        c.tamper(f);
        LogCapture log;
        int32_t slot = -1;
        void *p = nullptr;
        EXPECT_EQ(REDAConcurrentQueue_startReadEA(&f.q, &slot, &p, 1), 0) << c.what;
        EXPECT_EQ(f.q.corrupted, 1) << c.what;
        EXPECT_EQ(log.count(c.message), 1) << c.what;
        EXPECT_EQ(log.count("The queue memory may have been tampered!"), 1) << c.what;
        // The mark set by the reader also stops writers on the same handle.
        EXPECT_EQ(f.write("x"), -1) << c.what;
        EXPECT_EQ(REDAConcurrentQueue_startReadEA(&f.q, &slot, &p, 1), 0) << c.what;
    }
    Fixture f(4, 64, 4096);
    // With five descriptors the valid indices are 0 to 4, so 5 is the first value out of range.
    // Here it is the writer that detects it.
    f.mem.state(MSG_EMPTY) = 5;
    LogCapture log;
    EXPECT_EQ(f.write("x"), -1);
    EXPECT_EQ(log.count("msgEmptyIndex is 5"), 1);
}

// Size words outside 1..messageSizeMax (either sign) wherever the reader or a
// committing writer meets them: the handle is marked, the word is left as
// found, nothing is released, and the handle refuses further use.
TEST(ConcurrentQueue, DamagedSizeWordsMarkTheHandleCorrupted) {
    enum Where { FinishWalk, FinishedSlot, StateNext, StateOldest, StartRead, Commit, Restore };
    struct Case {
        Where where;
        const char *what;
    } cases[] = {{FinishWalk, "release walk over an earlier slot"},
                 {FinishedSlot, "finish of the damaged slot"},
                 {StateNext, "state of the next message"},
                 {StateOldest, "state of the oldest message"},
                 {StartRead, "start of a read"},
                 {Commit, "commit of a reservation"},
                 {Restore, "reader recovery of a finish"}};
    for (const Case &c : cases) {
        // INT32_MIN has no positive counterpart, so negating it overflows; 0 is no valid size; -65
        // and 65 are one past the limit of 64 on either side.
        for (const int32_t bad : {INT32_MIN, 0, -65, 65}) {
            SCOPED_TRACE(std::string(c.what) + ", size word " + std::to_string(bad));
            Fixture f(4, 64, 4096);
            f.write("one");
            f.write("two");
            int32_t a = -1, b = -1;
            // Slot 0 is the damaged one except for the commit, which redirects this pointer to its
            // own reservation.
            int32_t *watched = &f.mem.sizeWord(0);
            // Finishing a read gives no result to check, so these cases keep -1; the others store
            // what the call reported.
            int rc = -1;
            LogCapture log;
            switch (c.where) {
            case FinishWalk:
                f.read(&a);
                f.read(&b);
                f.mem.sizeWord(a) = bad; // taken for a finished message by the walk
                // The release walk begins at the oldest slot, so finishing slot 1 leads it over
                // the damaged slot 0.
                REDAConcurrentQueue_finishReadEA(&f.q, b);
                break;
            case FinishedSlot:
                f.read(&a);
                f.mem.sizeWord(a) = bad;
                REDAConcurrentQueue_finishReadEA(&f.q, a);
                break;
            case StateNext:
            case StateOldest: {
                // Once read, slot 0 is the oldest message still held; otherwise it is the next one
                // to read. The two are looked up separately.
                if (c.where == StateOldest) {
                    f.read(&a);
                }
                f.mem.sizeWord(0) = bad; // the oldest once read, else the next
                REDAConcurrentQueueStateInfo info;
                rc = REDAConcurrentQueue_getQueueStateInfoReadEA(&f.q, &info);
                // With a damaged size the state must not claim a readable message, an open write
                // or a read under way.
                EXPECT_EQ(info.nextReadable + info.nextWriteInProgress + info.readInProgress, 0);
                break;
            }
            case StartRead:
                f.mem.sizeWord(0) = bad;
                rc = f.read(&a).empty() ? 0 : 1;
                break;
            case Commit: {
                void *p;
                // Slots 0 and 1 are taken, so this reserves slot 2, and its size word is
                // overwritten between reservation and commit.
                ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&f.q, &a, &p, 5, 3), 1);
                *(watched = &f.mem.sizeWord(a)) = bad;
                rc = REDAConcurrentQueue_finishWrite(&f.q, a);
                break;
            }
            case Restore:
                // A finish of slot 0 interrupted after negating its size, with
                // a damaged saved size.
                f.read(&a);
                for (Word w : {BUFFER_IN_USE, MSG_IN_USE, BYTES_RELEASED, BUFFER_READ, MSG_READ})
                    f.mem.backup(w) = f.mem.state(w);
                f.mem.backup(FINISH_SLOT) = a;
                // The other saved fields are sound, so the size is the only reason to reject this
                // recovery.
                f.mem.backup(FINISH_SIZE) = bad;
                f.mem.sizeWord(a) = -3;
                f.mem.state(READER_BUSY) = 2;
                rc = f.read(&b).empty() ? 0 : 1;
                break;
            }
            // Recovery has to check the saved size before writing it back; the descriptor keeps
            // its -3, the finished mark of the 3-byte message.
            const int32_t expected = c.where == Restore ? -3 : bad;
            EXPECT_EQ(*watched, expected);
            EXPECT_NE(rc, 1);
            EXPECT_GE(f.q.corrupted, 1);
            // Exactly one report, which means that a call does not go on and stumble over the same
            // damage twice.
            EXPECT_EQ(log.count("The queue memory may have been tampered!"), 1);
            EXPECT_EQ(f.mem.state(BYTES_RELEASED), 0);
            EXPECT_EQ(f.mem.state(MSG_IN_USE), 0);
            // A corrupted handle refuses both directions, so the damage cannot spread through
            // later calls.
            EXPECT_EQ(f.write("x"), -1);
            int32_t slot;
            EXPECT_EQ(f.read(&slot), "");
        }
    }
}

TEST(ConcurrentQueue, AttachChecksSignatureVersionAndLayout) {
    Fixture f(4, 64, 4096);
    REDAConcurrentQueue other;
    ASSERT_EQ(REDAConcurrentQueue_attach(&other, f.mem.bytes()), 1);
    EXPECT_EQ(other.byteCapacity, 4096);
    {
        LogCapture log;
        // Every change below is undone before the next, so that each refusal has a single cause.
        f.mem.header(24) += 8; // data offset that does not match the sizes
        EXPECT_EQ(REDAConcurrentQueue_attach(&other, f.mem.bytes()), 0);
        f.mem.header(24) -= 8;
        f.mem.bytes()[2] = 5;
        EXPECT_EQ(REDAConcurrentQueue_attach(&other, f.mem.bytes()), 0);
        EXPECT_EQ(log.count("Incompatible major version. Expected <= 4, found 5."), 1);
        f.mem.bytes()[2] = 4;
        f.mem.header(4) = 1;
        // The flag at offset 4 announces the other byte order, so this word is stored swapped; the
        // message prints 8 only if it is swapped back first.
        f.mem.header(28) = static_cast<int32_t>(__builtin_bswap32(8));
        EXPECT_EQ(REDAConcurrentQueue_attach(&other, f.mem.bytes()), 0);
        EXPECT_EQ(log.count("Queue uses 8 bytes attaching program uses 4 bytes"), 1);
        f.mem.header(4) = 0;
        f.mem.header(28) = 4;
        f.mem.bytes()[0] = 'X';
        EXPECT_EQ(REDAConcurrentQueue_attach(&other, f.mem.bytes()), 0);
        EXPECT_EQ(log.count("attach. Invalid signature detected."), 1);
        f.mem.bytes()[0] = 'C';
    }
    // Unlinking leaves a mark in the memory, so a new attach and the detach of the old handle are
    // both refused, with the same message.
    ASSERT_EQ(REDAConcurrentQueue_unlink(&f.q), 1);
    LogCapture log;
    EXPECT_EQ(REDAConcurrentQueue_attach(&other, f.mem.bytes()), 0);
    EXPECT_EQ(REDAConcurrentQueue_detach(&f.q), 0);
    EXPECT_EQ(log.count("attach. Queue has been unlinked."), 2);
}

// Another process rewrites the version byte while the queue is attached: the
// handle never takes a version that the signature check would refuse.
TEST(ConcurrentQueue, AttachKeepsOnlyAVersionItAccepts) {
    const int32_t bytes =
        REDAConcurrentQueue_getSizeRequired(64, 4, 4096, REDA_CONCURRENT_QUEUE_VERSION_DEFAULT);
    // The shared mapping survives the fork as common memory; ordinary memory would give the child
    // a private copy and the parent would see no change.
    void *shared =
        mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_create(&q, 4, 64, shared, bytes), 1);
    // Byte 2 holds the major version. Volatile keeps the compiler from merging the two stores of
    // the loop into one.
    auto *version = static_cast<volatile unsigned char *>(shared) + 2;
    const pid_t flipper = fork();
    if (flipper == 0) {
        for (;;) {
            *version = 9;
            *version = 4;
        }
    }
    ASSERT_GT(flipper, 0);
    LogCapture log;
    int attached = 0;
    int wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        REDAConcurrentQueue other;
        if (pavo::reda::concurrentQueue::attach(&other, shared, size_t(bytes)) == 1) {
            ++attached;
            // A handle that read the byte once for the check and again for its own field could
            // pass with 4 and then keep 9.
            wrong += other.majorVersion != 4 ? 1 : 0;
        }
    }
    // The child loops without end, so it has to be killed before it can be waited for.
    kill(flipper, SIGKILL);
    waitpid(flipper, nullptr, 0);
    munmap(shared, size_t(bytes));
    // Without at least one successful attach the count of wrong versions would be 0 and prove
    // nothing.
    EXPECT_GT(attached, 0);
    EXPECT_EQ(wrong, 0);
}

// Data size and message size max grown together keep the header consistent;
// only the length of the memory shows that the queue reaches past it.
TEST(ConcurrentQueue, AttachWithLengthKeepsTheQueueInsideItsMemory) {
    Fixture f(4, 64, 4096);
    const size_t bytes = size_t(
        REDAConcurrentQueue_getSizeRequired(64, 4, 4096, REDA_CONCURRENT_QUEUE_VERSION_DEFAULT));
    REDAConcurrentQueue other;
    ASSERT_EQ(pavo::reda::concurrentQueue::attach(&other, f.mem.bytes(), bytes), 1);
    LogCapture log;
    // One byte short of the queue, one byte short of the 168 before the descriptors, and nothing
    // at all. The length has to be checked before any field beyond it is read.
    for (const size_t length : {bytes - 1, size_t(167), size_t(0)}) {
        EXPECT_EQ(pavo::reda::concurrentQueue::attach(&other, f.mem.bytes(), length), 0) << length;
        // The handle was attached before, so null here shows that a refusal clears it.
        EXPECT_EQ(other.memAddress, nullptr);
    }
    f.mem.header(8) += 4096;
    f.mem.header(36) += 4096;
    EXPECT_EQ(pavo::reda::concurrentQueue::attach(&other, f.mem.bytes(), bytes), 0);
    // Three short lengths and the enlarged header.
    EXPECT_EQ(log.count("attach. Queue reaches past its memory."), 4);
    EXPECT_EQ(other.memAddress, nullptr);
}

TEST(ConcurrentQueue, ByteSwappedQueueIsReadThroughTheHandle) {
    // A queue formatted by a creator of the other byte order.
    Fixture native(4, 64, 1024);
    const size_t bytes = native.mem.words.size() * 4;
    Memory m(bytes);
    std::memcpy(m.bytes(), native.mem.bytes(), bytes);
    // Offset 0 is left out because it holds single bytes, which have no order. Words 4 to 164
    // cover header, state and backup; the descriptors are written by the first message, so they
    // need no swap.
    for (int off = 4; off < 168; off += 4)
        m.header(off) = int32_t(__builtin_bswap32(uint32_t(m.header(off))));
    m.header(4) = 1;
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_attach(&q, m.bytes()), 1);
    // The handle keeps sizes in the order of this process, while the memory keeps that of its
    // creator.
    EXPECT_EQ(q.messageSizeMax, 64);
    int32_t slot;
    void *p;
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&q, &slot, &p, 3, 5), 1);
    std::memcpy(p, "abc", 3);
    REDAConcurrentQueue_finishWrite(&q, slot);
    // An update is swapped on its way into the memory: index 1 is stored as 0x01000000.
    EXPECT_EQ(m.state(MSG_EMPTY), int32_t(__builtin_bswap32(1)));
    void *got;
    EXPECT_EQ(REDAConcurrentQueue_startReadEA(&q, &slot, &got, 1), 3);
    REDAConcurrentQueue_finishReadEA(&q, slot);
}

// Two writer processes and a reading parent on a real segment, the writers
// serialised by a cross-process mutex.
TEST(ConcurrentQueue, ProcessesExchangeMessagesThroughASegment) {
    // Derived from the process id, so that test runs at the same time use different keys: id
    // 0x1234 gives 0x5B012340.
    const uint32_t key = 0x5B000000u | (uint32_t(getpid() & 0xFFFF) << 4);
    const int32_t size =
        REDAConcurrentQueue_getSizeRequired(32, 8, 256, REDA_CONCURRENT_QUEUE_VERSION_DEFAULT);
    MOXOsapiSharedMemorySegment seg;
    MOXOsapiSharedMemorySemMutex lock;
    ASSERT_EQ(MOXOsapiSharedMemorySegment_create(&seg, nullptr, key, size, getpid()), 1);
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_create(&lock, nullptr, int32_t(key), 2), 1);
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_create(&q, 8, 32, seg.userAddress, size), 1);

    constexpr int kPerWriter = 300;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            MOXOsapiSharedMemorySegment s;
            MOXOsapiSharedMemorySemMutex l;
            REDAConcurrentQueue cq;
            // The child attaches by key instead of using the inherited handles, as an unrelated
            // process would have to.
            if (!MOXOsapiSharedMemorySegment_attach(&s, nullptr, key) ||
                !MOXOsapiSharedMemorySemMutex_attach(&l, nullptr, int32_t(key), 2) ||
                !REDAConcurrentQueue_attach(&cq, s.userAddress)) {
                _exit(2);
            }
            for (int i = 0; i < kPerWriter;) {
                char text[32];
                const int n = std::snprintf(text, sizeof(text), "w%d:%d", w, i);
                int32_t slot;
                void *p;
                // The mutex covers the reservation alone. Copying and committing touch a slot that
                // belongs to this writer, so they can run beside the other one.
                MOXOsapiSharedMemorySemMutex_take(&l, nullptr, 2);
                const int ok = REDAConcurrentQueue_startWriteEA(&cq, &slot, &p, n, w + 1);
                MOXOsapiSharedMemorySemMutex_give(&l, nullptr, 2);
                if (!ok) {
                    // The queue is full. The same number is tried again after a pause, so the
                    // reader can expect a sequence without gaps.
                    usleep(100);
                    continue;
                }
                std::memcpy(p, text, size_t(n));
                REDAConcurrentQueue_finishWrite(&cq, slot);
                ++i;
            }
            // _exit ends the child without running the exit handlers and buffered output copied
            // from the parent.
            _exit(0);
        }
    }
    int next[2] = {0, 0};
    int idle = 0;
    // The limit on empty polls, at least 10 microseconds each, ends the loop if a writer dies; the
    // counts checked below then fail.
    while ((next[0] < kPerWriter || next[1] < kPerWriter) && idle < 200000) {
        int32_t slot;
        void *p;
        const int32_t n = REDAConcurrentQueue_startReadEA(&q, &slot, &p, 42);
        if (n == 0) {
            ++idle;
            usleep(10);
            continue;
        }
        // Copied before the read is finished, since a writer may reuse the bytes afterwards.
        const std::string text(static_cast<char *>(p), size_t(n));
        const int w = text[1] - '0';
        ASSERT_TRUE(w == 0 || w == 1) << text;
        // The two writers may interleave, but the messages of one arrive in the order it reserved
        // them, which is why each has its own counter.
        EXPECT_EQ(text, "w" + std::to_string(w) + ":" + std::to_string(next[w])) << text;
        ++next[w];
        REDAConcurrentQueue_finishReadEA(&q, slot);
    }
    // Both children must have ended before the mutex and the segment they use are deleted. A
    // status of 2 reports a failed attach.
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(next[0], kPerWriter);
    EXPECT_EQ(next[1], kPerWriter);
    MOXOsapiSharedMemorySemMutex_delete(&lock, 2);
    MOXOsapiSharedMemorySegment_delete(&seg);
}

} // namespace

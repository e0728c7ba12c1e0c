// The cross-process concurrent queue. Each 32-bit word has one writing side;
// the protocol relies on aligned 32-bit stores and program-order visibility,
// made explicit here with release stores and acquire loads. Every index and
// size read from the memory is checked before it addresses anything.
#include "reda/concurrentQueue.hpp"
#include "log/RedaLog.h"
#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "reda/reda_concurrentQueue.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

extern "C" {
// REDAConcurrentQueue_create uses this one. Major version 4 with minor 0 gives 12-byte
// descriptors, which carry a separate writer cookie word.
const REDAConcurrentQueueVersion REDA_CONCURRENT_QUEUE_VERSION_DEFAULT = {4, 0};
const REDAConcurrentQueueVersion REDA_CONCURRENT_QUEUE_VERSION_AFTER_WRITER_COOKIE_SUPPORT = {4, 0};
// Major 2 and major 1 both use 8-byte descriptors. They differ in placement(), where major 1 has
// its own rule for when a payload wraps to the start of the data area.
const REDAConcurrentQueueVersion REDA_CONCURRENT_QUEUE_VERSION_AFTER_BUG_14240_FIX = {2, 0};
const REDAConcurrentQueueVersion REDA_CONCURRENT_QUEUE_VERSION_BEFORE_BUG_14240_FIX = {1, 0};
}

// The ## before __VA_ARGS__ drops the comma when a call passes no extra arguments. It is a GNU
// extension, so the compiler must support it.
#define CQ_LOG(level, message, ...)                                                                \
    REDALog_logAt(level, REDA_SUBMODULE_MASK_CONCURRENT_QUEUE, message, ##__VA_ARGS__)
#define CQ_LOG_TEXT(level, message, format, ...)                                                   \
    REDALog_messageParamString(level, REDA_SUBMODULE_MASK_CONCURRENT_QUEUE, message, format,       \
                               ##__VA_ARGS__)

namespace {

// Header word offsets (bytes) of the queue layout.
enum : int {
    // Bytes 0 to 3 hold the signature and the two version bytes, so the words start at 4. The
    // words end at byte 44; create zeroes the rest up to HEADER_SIZE and attach reads none of it.
    H_BYTE_ORDER = 4,
    H_DATA_SIZE = 8,
    H_STATE_OFFSET = 12,
    H_BACKUP_OFFSET = 16,
    H_DESCRIPTOR_OFFSET = 20,
    H_DATA_OFFSET = 24,
    H_INTEGER_SIZE = 28,
    H_BYTE_CAPACITY = 32,
    H_MESSAGE_SIZE_MAX = 36,
    H_MESSAGE_COUNT_MAX = 40,
    HEADER_SIZE = 56,
};

// Words of the state and backup blocks.
enum : int {
    // These numbers are positions in shared memory, so changing the order breaks processes built
    // with the old one. startWrite stores the writer-busy, bytes-written and two "empty" words;
    // the other words are stored by the read side. Both blocks use the same numbering, so a
    // restore copies word w of the backup to word w of the state.
    W_WRITER_BUSY = 0,
    W_READER_BUSY,
    W_BYTES_WRITTEN,
    W_BYTES_RELEASED,
    W_BUFFER_IN_USE,
    W_BUFFER_READ,
    W_BUFFER_EMPTY,
    W_MSG_IN_USE,
    W_MSG_READ,
    W_MSG_EMPTY,
    // The code here only saves this word to the backup and copies it back.
    W_RESERVED,
    // The finish words matter in the backup block, where finishRead records the slot it is about
    // to change, with its size and cookie, so that a restore can undo that change.
    W_FINISH_SLOT,
    W_FINISH_SIZE,
    W_FINISH_COOKIE,
    STATE_WORDS
};
static_assert(STATE_WORDS * 4 ==
                  REDA_CONCURRENT_QUEUE_BACKUP_OFFSET - REDA_CONCURRENT_QUEUE_STATE_OFFSET,
              "state block is fourteen words");
static_assert(REDA_CONCURRENT_QUEUE_STATE_OFFSET == HEADER_SIZE, "state block follows the header");
static_assert(H_DATA_SIZE == 8 && H_STATE_OFFSET == 12 && H_BACKUP_OFFSET == 16 &&
                  H_DESCRIPTOR_OFFSET == 20 && H_DATA_OFFSET == 24 && H_INTEGER_SIZE == 28 &&
                  H_BYTE_CAPACITY == 32 && H_MESSAGE_SIZE_MAX == 36 && H_MESSAGE_COUNT_MAX == 40,
              "attach reads the header words in this order");
static_assert(REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET == REDA_CONCURRENT_QUEUE_BACKUP_OFFSET + 56,
              "descriptors follow the backup block");

constexpr const char *kPastMemory = "attach. Queue reaches past its memory.\n";

// Nonzero values of W_READER_BUSY. They tell a later restore which operation was cut short, and so
// which backup words are current.
constexpr int32_t kReaderStarting = 1;
constexpr int32_t kReaderFinishing = 2;

using Queue = REDAConcurrentQueue;
using Version = REDAConcurrentQueueVersion;

int32_t swap32(int32_t v) {
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
}

// Gives the word in host order. The acquire pairs with the release in store(), so whatever the
// other side wrote before this word is visible once its new value is seen.
int32_t load(const Queue *q, const int32_t *p) {
    const int32_t v = pavo::loadAcquire(*p);
    return q->needByteSwap ? swap32(v) : v;
}

void store(const Queue *q, int32_t *p, int32_t v) {
    pavo::storeRelease(*p, q->needByteSwap ? swap32(v) : v);
}

int32_t *headerWord(unsigned char *mem, int offset) {
    return reinterpret_cast<int32_t *>(mem + offset);
}

// The minor version is a signed byte, so the cast is needed to test its top bit. Version {4, 0}
// gives long descriptors; {2, 0}, or major 4 with a negative minor, gives short ones.
bool usesShortDescriptors(Version v) {
    return v.majorVersion <= 3 || (static_cast<uint8_t>(v.minorVersion) & 0x80) != 0;
}

// The ring has one slot more than messageCountMax, because one slot stays empty to tell a full
// queue from an empty one.
int64_t descriptorArraySize(int32_t countMax, Version v) {
    return (int64_t(countMax) + 1) * (usesShortDescriptors(v) ? 8 : 12);
}

// Rounds up so that payloads start at a multiple of 8 from the base. With countMax 4 and version
// 4.0 the descriptors take 5 * 12 = 60 bytes, 168 + 60 = 228, and the data starts at 232.
int64_t dataOffsetFor(int32_t countMax, Version v) {
    return (REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET + descriptorArraySize(countMax, v) + 7) &
           ~int64_t(7);
}

// Everything in the memory that is not byte capacity: the fixed blocks, the descriptors, up to 7
// padding bytes for each slot, and one largest message for the tail skipped on a wrap. With
// sizeMax 100, countMax 4 and version 4.0 it is 175 + 35 + 100 + 60 = 370, cut to 368. attach
// recomputes this value, so the formula is part of the memory format.
int64_t overheadFor(int32_t sizeMax, int32_t countMax, Version v) {
    return (175 + 7 * (int64_t(countMax) + 1) + sizeMax + descriptorArraySize(countMax, v)) &
           ~int64_t(7);
}

// Takes 64 bits so that an offset plus a size cannot overflow before it is rounded. 30 becomes 32,
// and 32 stays 32.
int32_t roundUp8(int64_t v) {
    return static_cast<int32_t>((v + 7) & ~int64_t(7));
}

// Whether the n bytes at offset p of the data area lie inside it (a negative
// p or n never does).
bool insideData(const Queue *q, int32_t p, int32_t n) {
    // Widening through int64_t first turns a negative value into a huge unsigned one, -8 into 2^64
    // - 8, which lies outside any data area.
    return pavo::fitsWithin(static_cast<uint64_t>(int64_t(p)), static_cast<uint64_t>(int64_t(n)),
                            static_cast<uint64_t>(int64_t(q->dataSize)));
}

// A descriptor is the size word, then the cookie word, then the writer cookie word when it is 12
// bytes long. The slot is not checked here; callers must have it within 0..messageCountMax.
int32_t *sizeWord(const Queue *q, int32_t slot) {
    return reinterpret_cast<int32_t *>(q->descriptors + int64_t(slot) * q->descriptorSize);
}
int32_t *cookieWord(const Queue *q, int32_t slot) {
    return sizeWord(q, slot) + 1;
}
// Valid only when descriptorSize is 12. With 8-byte descriptors this address is the size word of
// the next slot.
int32_t *writerCookieWord(const Queue *q, int32_t slot) {
    return sizeWord(q, slot) + 2;
}

// messageCountMax is itself a valid slot, the last one. With messageCountMax 4 the slots run 0, 1,
// 2, 3, 4 and back to 0.
int32_t nextSlot(const Queue *q, int32_t slot) {
    return slot >= q->messageCountMax ? 0 : slot + 1;
}

// Where a payload of n bytes at offset p goes, and the offset after it.
int32_t placement(const Queue *q, int32_t p, int32_t n) {
    // No descriptor stores its payload offset. The writer, the reader and the release loop each
    // walk the data area with this function and roundUp8, so all of them must apply the same rule,
    // version by version, or they would disagree on where a message lies.
    if (q->majorVersion == 1) {
        return int64_t(p) + n < int64_t(q->byteCapacity) + q->messageSizeMax ? p : 0;
    }
    // A payload is never split: if its padded end passes dataSize it goes to offset 0. With
    // dataSize 792 and p 760, 30 bytes end at 792 and stay, while 33 bytes would end at 800 and
    // wrap.
    return int64_t(roundUp8(int64_t(p) + n)) <= q->dataSize ? p : 0;
}

int32_t st(const Queue *q, int word) {
    return load(q, &q->state[word]);
}
void setSt(const Queue *q, int word, int32_t v) {
    store(q, &q->state[word], v);
}
int32_t bk(const Queue *q, int word) {
    return load(q, &q->backup[word]);
}
void setBk(const Queue *q, int word, int32_t v) {
    store(q, &q->backup[word], v);
}

// The handle counts the damage it finds; nonzero refuses further writes and
// reads. Writers may share a handle and commit without a lock.
bool isCorrupted(const Queue *q) {
    return pavo::loadRelaxed(q->corrupted) != 0;
}

// The count lives in the handle and not in the shared memory, so other handles on the same queue
// find the damage for themselves. It stops at INT32_MAX, as wrapping round to 0 would make the
// handle usable again.
void markCorrupted(Queue *q, const char *name, int32_t value, int32_t bound) {
    int32_t seen = pavo::loadRelaxed(q->corrupted);
    while (seen < INT32_MAX &&
           !pavo::compareExchange(q->corrupted, seen, seen + 1, std::memory_order_relaxed)) {
    }
    CQ_LOG_TEXT(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                "bad queue state. %s is %d, but it should be greater than -1 and less than or "
                "equal to %d. The queue memory may have been tampered!",
                name, value, bound);
}

// The bound is inclusive. Slots go up to messageCountMax, and a buffer offset may equal dataSize
// when the last message ended exactly there; the next placement then wraps to 0.
bool checkIndex(Queue *q, const char *name, int32_t value, int32_t bound) {
    if (value < 0 || value > bound) {
        markCorrupted(q, name, value, bound);
        return false;
    }
    return true;
}

// A size word as read from memory: -size while reserved or once finished,
// +size while committed. Anything else is damage, and is never negated.
bool checkSizeWord(Queue *q, const char *what, int32_t word) {
    // Zero is refused because it has no sign to tell reserved from committed. The lower bound also
    // keeps out INT32_MIN, whose negation would overflow in the callers.
    if (word == 0 || word < -q->messageSizeMax || word > q->messageSizeMax) {
        markCorrupted(q, what, word, q->messageSizeMax);
        return false;
    }
    return true;
}

// A message of a size word read from memory, placed at offset p: its size
// must be 1..messageSizeMax and its bytes inside the data area.
bool checkMessage(Queue *q, const char *what, int32_t size, int32_t p, int32_t *placed) {
    if (size < 1 || size > q->messageSizeMax) {
        markCorrupted(q, what, size, q->messageSizeMax);
        return false;
    }
    const int32_t at = placement(q, p, size);
    if (!insideData(q, at, size)) {
        // The bound reported is the last offset at which a message of this size would still fit.
        markCorrupted(q, what, at, q->dataSize - size);
        return false;
    }
    *placed = at;
    return true;
}

// Works on single bytes, so it needs no byte order and can run before attach knows whether to
// swap. Majors 1 to 4 pass.
bool checkSignatureAndVersion(const unsigned char *mem, const char *method) {
    const char *error = nullptr;
    // Declared at function scope because error may point into it until the message is printed
    // below.
    char text[96];
    if (mem[0] == 'D' && mem[1] == 'Q') {
        error = "attach. Queue has been unlinked.\n";
    } else if (mem[0] == 'C' && mem[1] == 'Q' && static_cast<int8_t>(mem[2]) > 4) {
        std::snprintf(text, sizeof(text),
                      "attach. Incompatible major version. Expected <= %d, found %d.\n", 4,
                      static_cast<int8_t>(mem[2]));
        error = text;
    } else if (!(mem[0] == 'C' && mem[1] == 'Q') || static_cast<int8_t>(mem[2]) < 1) {
        error = "attach. Invalid signature detected.\n";
    }
    if (error == nullptr) {
        return true;
    }
    if (MOXLog_isEnabled(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                         MOX_LOG_BIT_EXCEPTION, REDA_SUBMODULE_MASK_CONCURRENT_QUEUE)) {
        MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_REDA, method, &MOX_LOG_ANY_FAILURE_s,
                            error);
    }
    return false;
}

bool misaligned(const void *p) {
    return (reinterpret_cast<uintptr_t>(p) & 3) != 0;
}

// Both restores run after an acquire load saw the busy flag set: the dead
// side stored its backup before it released that flag, so the backup words
// read here are the ones it saved.
void restoreWriteStateFromBackupWriteEA(Queue *q) {
    // Undoes a half-made reservation. The descriptor is left as it is, since the slot is again the
    // next empty one and the next reservation overwrites it.
    setSt(q, W_BYTES_WRITTEN, bk(q, W_BYTES_WRITTEN));
    setSt(q, W_BUFFER_EMPTY, bk(q, W_BUFFER_EMPTY));
    setSt(q, W_MSG_EMPTY, bk(q, W_MSG_EMPTY));
    CQ_LOG_TEXT(MOX_LOG_BIT_WARN, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                "An inconsistent writer state was detected in the concurrent queue. This can "
                "happen if a writer crashes during a write operation. The writer state has been "
                "restored from a previous snapshot.");
    // Cleared last. If this process dies during the restore, the flag is still set and the same
    // copy from the unchanged backup can be run again.
    setSt(q, W_WRITER_BUSY, 0);
}

bool restoreReadStateFromBackupReadEA(Queue *q, int32_t busy) {
    // A start changed only the read position, so just these words go back and the message becomes
    // unread again.
    if (busy == kReaderStarting) {
        setSt(q, W_BUFFER_READ, bk(q, W_BUFFER_READ));
        setSt(q, W_MSG_READ, bk(q, W_MSG_READ));
        setSt(q, W_RESERVED, bk(q, W_RESERVED));
    } else if (busy == kReaderFinishing && st(q, W_MSG_IN_USE) == bk(q, W_MSG_IN_USE)) {
        const int32_t slot = bk(q, W_FINISH_SLOT);
        if (!checkIndex(q, "finishSlot", slot, q->messageCountMax)) {
            return false;
        }
        // The slot was committed and being read when its finish began.
        const int32_t size = bk(q, W_FINISH_SIZE);
        if (size < 1 || size > q->messageSizeMax) {
            markCorrupted(q, "finishSize", size, q->messageSizeMax);
            return false;
        }
        // The read position words come from the backup made by the latest startRead, as finishRead
        // does not save them. The message started last therefore becomes unread again.
        for (int w : {W_BUFFER_READ, W_MSG_READ, W_RESERVED, W_BUFFER_IN_USE, W_MSG_IN_USE,
                      W_BYTES_RELEASED, W_FINISH_SLOT, W_FINISH_SIZE, W_FINISH_COOKIE}) {
            setSt(q, w, bk(q, w));
        }
        // Makes the size positive again, which undoes the finished mark so that the message can be
        // read or finished once more.
        store(q, sizeWord(q, slot), size);
        store(q, cookieWord(q, slot), bk(q, W_FINISH_COOKIE));
    }
    CQ_LOG_TEXT(MOX_LOG_BIT_WARN, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                "An inconsistent reader state was detected in the concurrent queue. This can "
                "happen if a reader crashes during a read operation. The reader state has been "
                "restored from a previous snapshot.");
    setSt(q, W_READER_BUSY, 0);
    return true;
}

// The counters add up payload sizes without padding or skipped tails, and they run past 32 bits.
// The unsigned difference stays right across the wrap: written 0x80000008 less released 0x7FFFFFF8
// is 16 bytes in use.
int32_t getAvailableSize(const Queue *q) {
    const int32_t used = static_cast<int32_t>(static_cast<uint32_t>(st(q, W_BYTES_WRITTEN)) -
                                              static_cast<uint32_t>(st(q, W_BYTES_RELEASED)));
    const int64_t available = int64_t(q->byteCapacity) - used;
    // If more than the capacity seems used, or more was released than written, the counters make
    // no sense and the answer is 0, so nothing gets written.
    return available < 0 ? 0 : static_cast<int32_t>(available > q->byteCapacity ? 0 : available);
}

// Whether slot lies in the held range [msgInUseIndex, msgReadIndex) of the ring.
bool isHeld(const Queue *q, int32_t inUse, int32_t read, int32_t slot) {
    // Measures distances from inUse round the ring, so the range may wrap. With 5 slots, inUse 3
    // and read 1, three slots are held: 3, 4 and 0. Slot 0 is at distance 2 and is held; slot 1 is
    // at distance 3 and is not.
    const int64_t ring = int64_t(q->messageCountMax) + 1;
    const int64_t held = (int64_t(read) - inUse + ring) % ring;
    return (int64_t(slot) - inUse + ring) % ring < held;
}

// Marks one message finished, then releases the unbroken run of finished messages at the old end
// of the ring. Messages may be finished in any order, but space goes back to the writer only in
// ring order. Returns false if the slot was not being read or damage was found.
bool finishRead(Queue *q, int32_t slot) {
    const int32_t inUse = st(q, W_MSG_IN_USE);
    const int32_t read = st(q, W_MSG_READ);
    if (!checkIndex(q, "msgInUseIndex", inUse, q->messageCountMax) ||
        !checkIndex(q, "msgReadIndex", read, q->messageCountMax)) {
        return false;
    }
    const bool held = slot >= 0 && slot <= q->messageCountMax && isHeld(q, inUse, read, slot);
    // The size word is read once: the memory may change under a second read.
    const int32_t size = held ? load(q, sizeWord(q, slot)) : 0;
    if (held && !checkSizeWord(q, "finished message size", size)) {
        return false;
    }
    // A negative size inside the held range means the slot was already finished. That is a
    // caller's mistake and not damage, so it is logged without marking the handle corrupted.
    if (!held || size < 0) {
        CQ_LOG_TEXT(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_TEMPLATE,
                    "slot %d is not a message being read", slot);
        return false;
    }
    int32_t bufferInUse = st(q, W_BUFFER_IN_USE);
    if (!checkIndex(q, "bufferInUseIndex", bufferInUse, q->dataSize)) {
        return false;
    }
    // The whole backup is stored before the busy flag. A restore that sees the flag relies on
    // these words being complete.
    setBk(q, W_BUFFER_IN_USE, bufferInUse);
    setBk(q, W_MSG_IN_USE, inUse);
    setBk(q, W_BYTES_RELEASED, st(q, W_BYTES_RELEASED));
    setBk(q, W_FINISH_SLOT, slot);
    setBk(q, W_FINISH_SIZE, size);
    setBk(q, W_FINISH_COOKIE, load(q, cookieWord(q, slot)));
    setSt(q, W_READER_BUSY, kReaderFinishing);

    // The negative size marks the message as finished, and it keeps that mark until all older
    // messages are finished too.
    store(q, sizeWord(q, slot), -size);
    if (q->descriptorSize == 12) {
        store(q, writerCookieWord(q, slot), 0);
    }

    int32_t msgInUse = inUse;
    uint32_t released = static_cast<uint32_t>(st(q, W_BYTES_RELEASED));
    bool ok = true;
    // Say slots 0 and 1 hold 10 and 20 bytes from offset 0. Finishing slot 1 first stops at once,
    // as slot 0 is still positive. Finishing slot 0 then releases both: the buffer offset goes to
    // 16, then to 40, and 30 bytes are added to released.
    while (msgInUse != read) {
        const int32_t word = load(q, sizeWord(q, msgInUse));
        if (!checkSizeWord(q, "finished message size", word)) {
            ok = false;
            break;
        }
        if (word > 0) {
            break; // still being read
        }
        int32_t at;
        if (!checkMessage(q, "finished message size", -word, bufferInUse, &at)) {
            ok = false;
            break;
        }
        // word is negative here, so subtracting it adds the size. This repeats the step the writer
        // took when it placed the message.
        bufferInUse = roundUp8(int64_t(at) - word);
        released += static_cast<uint32_t>(-word);
        msgInUse = nextSlot(q, msgInUse);
    }
    // Reached after damage as well, so the messages released before the bad one still count and
    // the busy flag does not stay set.
    setSt(q, W_BUFFER_IN_USE, bufferInUse);
    setSt(q, W_MSG_IN_USE, msgInUse);
    setSt(q, W_BYTES_RELEASED, static_cast<int32_t>(released));
    setSt(q, W_READER_BUSY, 0);
    return ok;
}

} // namespace

namespace pavo::reda::concurrentQueue {

// Fills the handle from a queue already laid out in memory. Returns 1 on success. On failure the
// handle is left zeroed, except when the address itself is refused, where it is not touched.
int attach(Queue *self, void *memAddress, size_t memAddressNumBytes) {
    if (memAddress == nullptr || misaligned(memAddress)) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, "memAddress not aligned");
        return 0;
    }
    auto *mem = static_cast<unsigned char *>(memAddress);
    std::memset(self, 0, sizeof(*self));
    // Header, state and backup blocks come before anything is read.
    pavo::ByteReader header(mem, memAddressNumBytes);
    if (!header.has(REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET)) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, kPastMemory);
        return 0;
    }
    if (!checkSignatureAndVersion(mem, "REDAConcurrentQueue_attach")) {
        return 0;
    }
    header.skip(2); // the signature
    const int8_t majorVersion = header.readI8();
    const int8_t minorVersion = header.readI8();
    const Version version = {majorVersion, minorVersion};
    // The creator writes 0 here in its byte order.
    const bool needByteSwap = header.readU32() != 0;
    header.setOrder(pavo::hostOrderSwapped(needByteSwap));
    // Each header word is copied out once, and both the checks and the handle use that copy.
    // Another process changing the header later cannot alter a value that has been checked.
    const int32_t dataSize = header.readI32();
    const int32_t stateOffset = header.readI32();
    const int32_t backupOffset = header.readI32();
    const int32_t descriptorOffset = header.readI32();
    const int32_t dataOffset = header.readI32();
    const int32_t creatorSize = header.readI32();
    const int32_t byteCapacity = header.readI32();
    const int32_t messageSizeMax = header.readI32();
    const int32_t messageCountMax = header.readI32();
    if (needByteSwap && creatorSize != 4) {
        char text[128];
        std::snprintf(text, sizeof(text),
                      "attach. Incompatible integer representation. Queue uses %d bytes "
                      "attaching program uses %d bytes\n",
                      creatorSize, 4);
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, text);
        return 0;
    }
    // Built on the side and copied to *self only after all checks, so a refused queue leaves
    // memAddress null, which the other calls test for.
    Queue q{};
    q.memAddress = mem;
    q.needByteSwap = needByteSwap ? 1 : 0;
    q.majorVersion = version.majorVersion;
    q.descriptorSize = usesShortDescriptors(version) ? 8 : 12;
    q.byteCapacity = byteCapacity;
    q.messageSizeMax = messageSizeMax;
    q.messageCountMax = messageCountMax;
    q.dataSize = dataSize;
    // The layout must be the one its own sizes give, or offsets could point
    // anywhere.
    // The version byte is read again here: the one checked above may have
    // changed since.
    const bool consistent =
        header.ok() && majorVersion >= 1 && majorVersion <= 4 && q.messageCountMax > 0 &&
        q.messageSizeMax > 0 && q.byteCapacity > 0 && q.dataSize > 0 &&
        stateOffset == REDA_CONCURRENT_QUEUE_STATE_OFFSET &&
        backupOffset == REDA_CONCURRENT_QUEUE_BACKUP_OFFSET &&
        descriptorOffset == REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET &&
        dataOffset == dataOffsetFor(q.messageCountMax, version) &&
        int64_t(q.byteCapacity) + overheadFor(q.messageSizeMax, q.messageCountMax, version) ==
            int64_t(dataOffset) + q.dataSize;
    // For a queue of 1024 bytes with countMax 4, sizeMax 100 and version 4.0, the data offset is
    // 232, the capacity 656 and the data size 792. Both sides of the last test then give 1024: 656
    // + 368 and 232 + 792.
    if (!consistent) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
               "attach. Inconsistent queue layout.\n");
        return 0;
    }
    // Sizes that grow together stay consistent: only the memory bounds them.
    if (!pavo::fitsWithin(uint64_t(dataOffset), uint64_t(q.dataSize), memAddressNumBytes)) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, kPastMemory);
        return 0;
    }
    // The offsets in the header were found equal to these constants, so the constants are used
    // from here on.
    q.state = headerWord(mem, REDA_CONCURRENT_QUEUE_STATE_OFFSET);
    q.backup = headerWord(mem, REDA_CONCURRENT_QUEUE_BACKUP_OFFSET);
    q.descriptors = mem + REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET;
    q.data = mem + dataOffset;
    *self = q;
    return 1;
}

} // namespace pavo::reda::concurrentQueue

extern "C" {

// Returns 0 when the result does not fit an int32_t. Callers take 0 as failure, since positive
// arguments cannot give it.
int32_t REDAConcurrentQueue_getOverhead(int32_t messageSizeMax, int32_t messageCountMax,
                                        Version version) {
    const int64_t overhead = overheadFor(messageSizeMax, messageCountMax, version);
    if (overhead > INT32_MAX || overhead < 0) {
        CQ_LOG_TEXT(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                    "%s value (%zu) exceeds max. representable %s.\n", "size",
                    static_cast<size_t>(overhead), "INT32");
        return 0;
    }
    return static_cast<int32_t>(overhead);
}

// The inverse of create: memory of the returned size gets a byte capacity of exactly payloadBytes,
// as in 656 + 368 = 1024. Returns 0 on failure. A payloadBytes of 0 is accepted here, but create
// refuses the resulting size because it leaves no capacity.
int32_t REDAConcurrentQueue_getSizeRequired(int32_t messageSizeMax, int32_t messageCountMax,
                                            int32_t payloadBytes, Version version) {
    const int32_t overhead =
        REDAConcurrentQueue_getOverhead(messageSizeMax, messageCountMax, version);
    if (overhead == 0 || payloadBytes < 0 || int64_t(payloadBytes) + overhead > INT32_MAX) {
        return 0;
    }
    return payloadBytes + overhead;
}

// Writes the header in this machine's byte order and then goes through attach, so a new queue
// passes the same checks as one found in memory. Anything already in the memory is lost, so no
// other process may be using it.
int REDAConcurrentQueue_createWithProperty(Queue *self, int32_t messageCountMax,
                                           int32_t messageSizeMax, void *memAddress,
                                           int32_t memAddressNumBytes, Version version) {
    if (messageCountMax <= 0) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, "messageCountMax <= 0");
        return 0;
    }
    if (messageSizeMax <= 0) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, "messageSizeMax <= 0");
        return 0;
    }
    if (memAddress == nullptr || misaligned(memAddress)) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, "memAddress not aligned");
        return 0;
    }
    if (version.majorVersion < 1 || version.majorVersion > 4) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, "unsupported version");
        return 0;
    }
    const int32_t overhead =
        REDAConcurrentQueue_getOverhead(messageSizeMax, messageCountMax, version);
    if (overhead == 0 || memAddressNumBytes <= overhead) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s,
               "memAddressNumBytes <= concurrentQueueOverhead");
        return 0;
    }
    auto *mem = static_cast<unsigned char *>(memAddress);
    std::memset(mem, 0, HEADER_SIZE);
    mem[0] = 'C';
    mem[1] = 'Q';
    mem[2] = static_cast<unsigned char>(version.majorVersion);
    mem[3] = static_cast<unsigned char>(version.minorVersion);
    const int32_t dataOffset = static_cast<int32_t>(dataOffsetFor(messageCountMax, version));
    *headerWord(mem, H_BYTE_ORDER) = 0;
    *headerWord(mem, H_INTEGER_SIZE) = 4;
    *headerWord(mem, H_BYTE_CAPACITY) = memAddressNumBytes - overhead;
    *headerWord(mem, H_MESSAGE_SIZE_MAX) = messageSizeMax;
    *headerWord(mem, H_MESSAGE_COUNT_MAX) = messageCountMax;
    // Clears the state and backup blocks, which lie side by side. With all indexes 0 the queue is
    // empty. The descriptors need no clearing, as the reader looks only at slots between the
    // indexes, which a writer has filled by then.
    std::memset(mem + REDA_CONCURRENT_QUEUE_STATE_OFFSET, 0, 2 * STATE_WORDS * 4);
    *headerWord(mem, H_STATE_OFFSET) = REDA_CONCURRENT_QUEUE_STATE_OFFSET;
    *headerWord(mem, H_BACKUP_OFFSET) = REDA_CONCURRENT_QUEUE_BACKUP_OFFSET;
    *headerWord(mem, H_DESCRIPTOR_OFFSET) = REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET;
    *headerWord(mem, H_DATA_OFFSET) = dataOffset;
    *headerWord(mem, H_DATA_SIZE) = memAddressNumBytes - dataOffset;
    return pavo::reda::concurrentQueue::attach(self, memAddress, size_t(memAddressNumBytes));
}

int REDAConcurrentQueue_create(Queue *self, int32_t messageCountMax, int32_t messageSizeMax,
                               void *memAddress, int32_t memAddressNumBytes) {
    return REDAConcurrentQueue_createWithProperty(self, messageCountMax, messageSizeMax, memAddress,
                                                  memAddressNumBytes,
                                                  REDA_CONCURRENT_QUEUE_VERSION_DEFAULT);
}

// The caller gives no length, so SIZE_MAX stands for "unknown" and the memory must really be as
// long as its header claims. Use the pavo attach where the length is known and should be checked.
int REDAConcurrentQueue_attach(Queue *self, void *memAddress) {
    return pavo::reda::concurrentQueue::attach(self, memAddress, SIZE_MAX);
}

// Clears only the handle and leaves the shared memory alone. The signature must still be in place:
// after an unlink this returns 0 and the handle keeps its contents.
int REDAConcurrentQueue_detach(Queue *self) {
    if (self->memAddress == nullptr ||
        !checkSignatureAndVersion(self->memAddress, "REDAConcurrentQueue_detach")) {
        return 0;
    }
    std::memset(self, 0, sizeof(*self));
    return 1;
}

// Changes the signature so that later attaches are refused. Handles already attached go on
// working, because reads and writes do not look at the signature.
int REDAConcurrentQueue_unlink(Queue *self) {
    if (self->memAddress == nullptr ||
        !checkSignatureAndVersion(self->memAddress, "REDAConcurrentQueue_unlink")) {
        return 0;
    }
    self->memAddress[0] = 'D';
    self->memAddress[1] = 'Q';
    return 1;
}

// Reserves a slot and its payload bytes. The caller fills *payload and then passes *slot to
// finishWrite, and until then the reader stops at this slot. Returns 0 without logging when the
// queue is full. Calls must not overlap: a busy flag set by another live writer would be taken for
// a crash and rolled back.
int REDAConcurrentQueue_startWriteEA(Queue *self, int32_t *slot, void **payload, int32_t size,
                                     int32_t writerCookie) {
    Queue *q = self;
    if (isCorrupted(q) || q->memAddress == nullptr) {
        return 0;
    }
    if (size > q->messageSizeMax) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s,
               "msgSize > q->_desc._messageSizeMax");
        return 0;
    }
    if (size < 1) {
        CQ_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, "msgSize < 1");
        return 0;
    }
    if (st(q, W_WRITER_BUSY) != 0) {
        restoreWriteStateFromBackupWriteEA(q);
    }
    const int32_t msgEmpty = st(q, W_MSG_EMPTY);
    const int32_t bufferEmpty = st(q, W_BUFFER_EMPTY);
    if (!checkIndex(q, "msgEmptyIndex", msgEmpty, q->messageCountMax) ||
        !checkIndex(q, "bufferEmptyIndex", bufferEmpty, q->dataSize)) {
        return 0;
    }
    const int32_t inUse = st(q, W_MSG_IN_USE);
    if (!checkIndex(q, "msgInUseIndex", inUse, q->messageCountMax)) {
        return 0;
    }
    // Full when either slots or bytes run out. With messageCountMax 4, inUse 0 and msgEmpty 4, the
    // next slot is 0, so the ring is full with four messages in slots 0 to 3.
    if (nextSlot(q, msgEmpty) == inUse || size > getAvailableSize(q)) {
        return 0;
    }
    const int32_t at = placement(q, bufferEmpty, size);
    if (!insideData(q, at, size)) {
        markCorrupted(q, "bufferEmptyIndex", bufferEmpty, q->dataSize - size);
        return 0;
    }
    // These three words are what a restore puts back, so they must be stored before the busy flag
    // is.
    setBk(q, W_BYTES_WRITTEN, st(q, W_BYTES_WRITTEN));
    setBk(q, W_BUFFER_EMPTY, bufferEmpty);
    setBk(q, W_MSG_EMPTY, msgEmpty);
    setSt(q, W_WRITER_BUSY, 1);
    setSt(q, W_BYTES_WRITTEN,
          static_cast<int32_t>(static_cast<uint32_t>(st(q, W_BYTES_WRITTEN)) +
                               static_cast<uint32_t>(size)));
    // The negative size must be stored before W_MSG_EMPTY moves past the slot. Otherwise the
    // reader could reach the slot and take an old positive size there for a committed message.
    store(q, sizeWord(q, msgEmpty), -size);
    store(q, cookieWord(q, msgEmpty), writerCookie);
    if (q->descriptorSize == 12) {
        store(q, writerCookieWord(q, msgEmpty), writerCookie);
    }
    setSt(q, W_BUFFER_EMPTY, roundUp8(int64_t(at) + size));
    setSt(q, W_MSG_EMPTY, nextSlot(q, msgEmpty));
    setSt(q, W_WRITER_BUSY, 0);
    *slot = msgEmpty;
    *payload = q->data + at;
    return 1;
}

// Commits a reservation by making its size positive. It touches no index, so reservations can be
// committed in any order; the reader still takes them in ring order. If slot 1 is committed before
// slot 0, nothing is readable until slot 0 is committed too.
int REDAConcurrentQueue_finishWrite(Queue *self, int32_t slot) {
    if (self->memAddress == nullptr || slot < 0 || slot > self->messageCountMax) {
        return 0;
    }
    const int32_t size = load(self, sizeWord(self, slot));
    if (!checkSizeWord(self, "reserved message size", size) || size > 0) {
        return 0; // damaged, or not a reservation
    }
    store(self, cookieWord(self, slot), 0);
    // The payload is visible before the size that publishes it.
    store(self, sizeWord(self, slot), -size);
    return 1;
}

// Hands out the oldest unread message and returns its size, or 0 when there is none or the queue
// is damaged; a real size is at least 1. *payload points into the queue and stays valid until the
// slot is finished. Several messages may be held at once. As with writing, calls on the read side
// must not overlap.
int32_t REDAConcurrentQueue_startReadEA(Queue *self, int32_t *slot, void **payload,
                                        int32_t readerCookie) {
    Queue *q = self;
    if (isCorrupted(q) || q->memAddress == nullptr) {
        return 0;
    }
    const int32_t busy = st(q, W_READER_BUSY);
    if (busy != 0 && !restoreReadStateFromBackupReadEA(q, busy)) {
        return 0;
    }
    const int32_t msgRead = st(q, W_MSG_READ);
    const int32_t bufferRead = st(q, W_BUFFER_READ);
    if (!checkIndex(q, "msgReadIndex", msgRead, q->messageCountMax) ||
        !checkIndex(q, "bufferReadIndex", bufferRead, q->dataSize)) {
        return 0;
    }
    // Loaded before the size word. Seeing the index past this slot ensures that the writer's size
    // for it is visible too.
    const int32_t msgEmpty = st(q, W_MSG_EMPTY);
    if (!checkIndex(q, "msgEmptyIndex", msgEmpty, q->messageCountMax)) {
        return 0;
    }
    if (msgRead == msgEmpty) {
        return 0;
    }
    const int32_t size = load(q, sizeWord(q, msgRead));
    if (!checkSizeWord(q, "message size", size)) {
        return 0;
    }
    if (size < 0) {
        return 0; // reserved, not committed yet
    }
    int32_t at;
    if (!checkMessage(q, "message size", size, bufferRead, &at)) {
        return 0;
    }
    // Saved before the flag is set, so that a crash before the flag is cleared makes the message
    // unread again.
    setBk(q, W_BUFFER_READ, bufferRead);
    setBk(q, W_MSG_READ, msgRead);
    setBk(q, W_RESERVED, st(q, W_RESERVED));
    setSt(q, W_READER_BUSY, kReaderStarting);
    // Replaces the 0 left by finishWrite, so the cookie word now names the reader holding the
    // slot, as it named the writer during the reservation.
    store(q, cookieWord(q, msgRead), readerCookie);
    setSt(q, W_BUFFER_READ, roundUp8(int64_t(at) + size));
    setSt(q, W_MSG_READ, nextSlot(q, msgRead));
    setSt(q, W_READER_BUSY, 0);
    *slot = msgRead;
    *payload = q->data + at;
    return size;
}

void REDAConcurrentQueue_finishReadEA(Queue *self, int32_t slot) {
    if (self->memAddress != nullptr && !isCorrupted(self)) {
        finishRead(self, slot);
    }
}

// Takes a snapshot without storing to the queue or repairing an interrupted operation. The words
// are loaded one at a time while the writer may be running, so they need not belong to the same
// instant. A slot of -1 means there is no such message.
int REDAConcurrentQueue_getQueueStateInfoReadEA(Queue *self, REDAConcurrentQueueStateInfo *info) {
    Queue *q = self;
    std::memset(info, 0, sizeof(*info));
    info->nextSlot = -1;
    info->oldestSlot = -1;
    // A damaged handle was reported when it was found; the reader that keeps
    // asking (at every wake) is not told again.
    if (q->memAddress == nullptr || isCorrupted(q)) {
        return 0;
    }
    const int32_t msgRead = st(q, W_MSG_READ);
    const int32_t inUse = st(q, W_MSG_IN_USE);
    const int32_t msgEmpty = st(q, W_MSG_EMPTY);
    if (!checkIndex(q, "msgReadIndex", msgRead, q->messageCountMax) ||
        !checkIndex(q, "msgInUseIndex", inUse, q->messageCountMax) ||
        !checkIndex(q, "msgEmptyIndex", msgEmpty, q->messageCountMax)) {
        return 0;
    }
    // Each size is loaded once, then checked and used from the copy. Where there is no message, 1
    // is used, which passes checkSizeWord since every valid messageSizeMax is at least 1.
    const int32_t nextSize = msgRead != msgEmpty ? load(q, sizeWord(q, msgRead)) : 1;
    const int32_t oldestSize = inUse != msgRead ? load(q, sizeWord(q, inUse)) : 1;
    if (!checkSizeWord(q, "message size", nextSize) ||
        !checkSizeWord(q, "message size", oldestSize)) {
        return 0;
    }
    info->bytesWritten = st(q, W_BYTES_WRITTEN);
    info->bytesReleased = st(q, W_BYTES_RELEASED);
    if (msgRead != msgEmpty) {
        info->nextReadable = nextSize > 0;
        info->nextWriteInProgress = nextSize < 0;
        info->nextSize = nextSize < 0 ? -nextSize : nextSize;
        info->nextSlot = msgRead;
        info->nextCookie = load(q, cookieWord(q, msgRead));
    }
    if (inUse != msgRead) {
        info->readInProgress = 1;
        info->oldestSize = oldestSize < 0 ? -oldestSize : oldestSize;
        info->oldestSlot = inUse;
        info->oldestCookie = load(q, cookieWord(q, inUse));
    }
    return 1;
}

// Compares two snapshots taken some time apart; the caller picks the interval. A slot number comes
// round again after a full lap, but a lap also releases bytes, so an unchanged bytesReleased shows
// it is still the same reservation. The result is a hint, as a slow writer looks the same as a
// dead one.
int REDAConcurrentQueue_isWriterPotentiallyStuck(Queue *,
                                                 const REDAConcurrentQueueStateInfo *earlier,
                                                 const REDAConcurrentQueueStateInfo *later) {
    return later->nextWriteInProgress && later->bytesReleased == earlier->bytesReleased &&
           later->nextSlot == earlier->nextSlot;
}

// The same test for the oldest message held by the reader: still held, in the same slot, with
// nothing released in between.
int REDAConcurrentQueue_isReaderPotentiallyStuck(Queue *,
                                                 const REDAConcurrentQueueStateInfo *earlier,
                                                 const REDAConcurrentQueueStateInfo *later) {
    return later->readInProgress && later->bytesReleased == earlier->bytesReleased &&
           later->oldestSlot == earlier->oldestSlot;
}

// Throws away everything readable. Messages already held are finished first, oldest first, and
// then each unread one is started and finished at once. It stops at an empty queue or at a
// reservation not yet committed. Payload pointers from earlier starts must not be used afterwards.
// The pass limit, 11 passes for messageCountMax 4, ends the loop even if a writer keeps adding
// messages.
void REDAConcurrentQueue_flushReadEA(Queue *self, int32_t readerCookie) {
    // Each pass releases at least one message or stops; bounded in any case.
    for (int64_t pass = 0; pass <= 2 * (int64_t(self->messageCountMax) + 1); ++pass) {
        REDAConcurrentQueueStateInfo info;
        if (isCorrupted(self) || !REDAConcurrentQueue_getQueueStateInfoReadEA(self, &info)) {
            return;
        }
        if (info.readInProgress) {
            if (!finishRead(self, info.oldestSlot)) {
                return;
            }
        } else if (info.nextReadable) {
            int32_t slot;
            void *payload;
            if (REDAConcurrentQueue_startReadEA(self, &slot, &payload, readerCookie) == 0 ||
                !finishRead(self, slot)) {
                return;
            }
        } else {
            return;
        }
    }
}

// Returns the address of the word in shared memory, not a copy. On a byte-swapped queue the caller
// sees it in the creator's byte order. Null for a slot out of range or for 8-byte descriptors,
// which have no such word.
int32_t *REDAConcurrentQueue_getCookieFromHandle(Queue *self, int32_t slot) {
    if (slot < 0 || slot > self->messageCountMax || self->descriptorSize != 12 ||
        self->memAddress == nullptr) {
        return nullptr;
    }
    return writerCookieWord(self, slot);
}

} // extern "C"

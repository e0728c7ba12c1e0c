// pavo/bytes.hpp: bounded reading and writing of byte spans. Every parser of
// received bytes (a datagram, a file, a shared-memory region, a serialized
// type or sample) turns its pointer and length into a ByteReader once and
// reads through it; every encoder writes through a ByteWriter.
//
// Failure is sticky: a read or write that does not fit returns 0 or false,
// touches nothing past the end and leaves the reader or writer failed, so
// every later operation fails too and remaining() is 0. A parser may run a
// whole sequence of reads and test ok() once at the end.
//
// Offsets, lengths and counts are 64-bit; products of counts and sizes are
// checked for overflow before they are compared with what remains.
#ifndef pavo_bytes_hpp
#define pavo_bytes_hpp
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace pavo {

enum class ByteOrder : unsigned char { Big, Little };

inline constexpr ByteOrder kHostOrder =
    std::endian::native == std::endian::little ? ByteOrder::Little : ByteOrder::Big;

constexpr ByteOrder opposite(ByteOrder order) {
    return order == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
}
// The order of data whose little-endian flag is littleEndian.
constexpr ByteOrder orderOf(bool littleEndian) {
    return littleEndian ? ByteOrder::Little : ByteOrder::Big;
}
// The order of data that needs swapping (or not) on this host.
constexpr ByteOrder hostOrderSwapped(bool swap) {
    return swap ? opposite(kHostOrder) : kHostOrder;
}

// ---- overflow-checked arithmetic ----

// a * b into out; false (out untouched) when the product does not fit.
constexpr bool checkedMul(uint64_t a, uint64_t b, uint64_t &out) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return false;
    }
    out = product;
    return true;
}
constexpr bool checkedAdd(uint64_t a, uint64_t b, uint64_t &out) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return false;
    }
    out = sum;
    return true;
}
// [offset, offset + length) lies inside [0, size), without overflow.
constexpr bool fitsWithin(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}
// Bytes from offset to the next multiple of alignment (a power of two),
// counting from origin; any origin works, the arithmetic is modular.
constexpr uint64_t paddingFor(uint64_t offset, uint64_t alignment, uint64_t origin = 0) {
    return (0 - (offset - origin)) & (alignment - 1);
}
constexpr bool isPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// ---- loads and stores of one value ----

template <class T>
concept WirePrimitive = (std::is_integral_v<T> ||
                         std::is_floating_point_v<T>)&&!std::is_same_v<T, bool> &&
                        (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

namespace bytes_detail {
template <std::size_t N> struct Unsigned;
template <> struct Unsigned<1> { using type = uint8_t; };
template <> struct Unsigned<2> { using type = uint16_t; };
template <> struct Unsigned<4> { using type = uint32_t; };
template <> struct Unsigned<8> { using type = uint64_t; };
template <class T> using UnsignedOf = typename Unsigned<sizeof(T)>::type;

template <class U> constexpr U byteSwap(U v) {
    if constexpr (sizeof(U) == 1) {
        return v;
    } else if constexpr (sizeof(U) == 2) {
        return __builtin_bswap16(v);
    } else if constexpr (sizeof(U) == 4) {
        return __builtin_bswap32(v);
    } else {
        return __builtin_bswap64(v);
    }
}
} // namespace bytes_detail

// The value of sizeof(T) bytes at p in the given order; p must hold them.
template <WirePrimitive T> constexpr T load(const unsigned char *p, ByteOrder order) {
    using U = bytes_detail::UnsignedOf<T>;
    U v = 0;
    if (std::is_constant_evaluated()) {
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            const std::size_t shift = order == ByteOrder::Big ? sizeof(U) - 1 - i : i;
            v = static_cast<U>(v | static_cast<U>(U{p[i]} << (8 * shift)));
        }
    } else {
        std::memcpy(&v, p, sizeof(U));
        if (order != kHostOrder) {
            v = bytes_detail::byteSwap(v);
        }
    }
    return std::bit_cast<T>(v);
}

template <WirePrimitive T> constexpr void store(unsigned char *p, T value, ByteOrder order) {
    using U = bytes_detail::UnsignedOf<T>;
    U v = std::bit_cast<U>(value);
    if (std::is_constant_evaluated()) {
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            const std::size_t shift = order == ByteOrder::Big ? sizeof(U) - 1 - i : i;
            p[i] = static_cast<unsigned char>(v >> (8 * shift));
        }
    } else {
        if (order != kHostOrder) {
            v = bytes_detail::byteSwap(v);
        }
        std::memcpy(p, &v, sizeof(U));
    }
}

// ---- recursion depth ----

inline constexpr uint32_t kDefaultDepthLimit = 64;

// A depth for recursive code that carries no reader (a thread_local counter,
// a writer's recursion): enter() fails once limit levels are entered.
class DepthCounter {
  public:
    constexpr explicit DepthCounter(uint32_t limit = kDefaultDepthLimit) : limit_(limit) {}
    constexpr bool enter() {
        if (depth_ >= limit_) {
            return false;
        }
        ++depth_;
        return true;
    }
    constexpr void leave() {
        if (depth_ > 0) {
            --depth_;
        }
    }
    constexpr uint32_t depth() const { return depth_; }
    constexpr uint32_t limit() const { return limit_; }

  private:
    uint32_t depth_ = 0;
    uint32_t limit_;
};

// Enters one level of C (a ByteReader or a DepthCounter) for the scope and
// leaves it at the end; ok() is false when the limit refused the level.
template <class C> class DepthGuard {
  public:
    constexpr explicit DepthGuard(C &counter) : counter_(counter), entered_(counter.enter()) {}
    constexpr ~DepthGuard() {
        if (entered_) {
            counter_.leave();
        }
    }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
    constexpr bool ok() const { return entered_; }
    constexpr explicit operator bool() const { return entered_; }

  private:
    C &counter_;
    bool entered_;
};

// ---- the reader ----

using ByteView = std::span<const unsigned char>;
using MutableByteView = std::span<unsigned char>;

class ByteReader {
  public:
    // Where a sub-reader counts its alignment from.
    enum class Origin : unsigned char { Inherit, Start };

    constexpr ByteReader() = default;
    constexpr ByteReader(const unsigned char *data, std::size_t size,
                         ByteOrder order = ByteOrder::Big)
        : data_(data), size_(data != nullptr ? size : 0), order_(order) {}
    ByteReader(const char *data, std::size_t size, ByteOrder order = ByteOrder::Big)
        : ByteReader(reinterpret_cast<const unsigned char *>(data), size, order) {}
    ByteReader(const void *data, std::size_t size, ByteOrder order = ByteOrder::Big)
        : ByteReader(static_cast<const unsigned char *>(data), size, order) {}
    constexpr explicit ByteReader(ByteView bytes, ByteOrder order = ByteOrder::Big)
        : ByteReader(bytes.data(), bytes.size(), order) {}

    // ---- state ----
    constexpr bool ok() const { return ok_; }
    // Marks the input malformed (a bad length, an unknown kind): sticky.
    constexpr void fail() {
        ok_ = false;
        size_ = pos_;
    }
    constexpr std::size_t offset() const { return pos_; }
    constexpr std::size_t remaining() const { return size_ - pos_; }
    constexpr bool has(uint64_t n) const { return n <= remaining(); }
    constexpr bool atEnd() const { return pos_ == size_; }
    // Bytes the reader may read in all (the position's limit); 0.. offset() once failed.
    constexpr std::size_t size() const { return size_; }
    constexpr const unsigned char *data() const { return data_; }
    constexpr const unsigned char *current() const { return data_ + pos_; }
    constexpr ByteOrder order() const { return order_; }
    constexpr void setOrder(ByteOrder order) { order_ = order; }

    // Moves to an absolute offset, at most size().
    constexpr bool seek(uint64_t offset) {
        if (!ok_ || offset > size_) {
            fail();
            return false;
        }
        pos_ = static_cast<std::size_t>(offset);
        return true;
    }

    // ---- alignment ----
    // The offset (from data()) that alignment counts from; it may lie before
    // data() (a negative offset), as when a stream was narrowed.
    constexpr void setOrigin(std::ptrdiff_t offset) { origin_ = static_cast<std::size_t>(offset); }
    constexpr void setOriginHere() { origin_ = pos_; }
    constexpr std::ptrdiff_t origin() const { return static_cast<std::ptrdiff_t>(origin_); }
    constexpr uint64_t paddingTo(uint64_t alignment) const {
        return paddingFor(pos_, alignment, origin_);
    }
    // Skips the padding to a multiple of alignment (0, 1, 2, 4, 8 ...)
    // counted from the origin; fails when the padding does not fit.
    constexpr bool align(uint64_t alignment) {
        if (alignment <= 1) {
            return ok_;
        }
        if (!isPowerOfTwo(alignment)) {
            fail();
            return false;
        }
        return skip(paddingTo(alignment));
    }

    // ---- runs of bytes ----
    constexpr bool skip(uint64_t n) {
        if (n > remaining()) {
            fail();
            return false;
        }
        pos_ += static_cast<std::size_t>(n);
        return ok_;
    }
    // The next n bytes, consumed; empty once failed.
    constexpr ByteView bytes(uint64_t n) {
        if (n > remaining()) {
            fail();
            return {};
        }
        const ByteView view(data_ + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return view;
    }
    constexpr ByteView peekBytes(uint64_t n) const {
        return n <= remaining() ? ByteView(data_ + pos_, static_cast<std::size_t>(n)) : ByteView();
    }
    // What is left, not consumed.
    constexpr ByteView rest() const { return ByteView(data_ + pos_, remaining()); }
    // count elements of elementSize bytes, consumed; fails when the product
    // overflows or exceeds what remains.
    constexpr ByteView takeArray(uint64_t count, uint64_t elementSize) {
        uint64_t total = 0;
        if (!checkedMul(count, elementSize, total)) {
            fail();
            return {};
        }
        return bytes(total);
    }
    // Copies the next n bytes out; dst is untouched on failure.
    bool copyTo(void *dst, uint64_t n) {
        const ByteView view = bytes(n);
        if (!ok_) {
            return false;
        }
        if (n != 0) {
            std::memcpy(dst, view.data(), view.size());
        }
        return true;
    }
    // A reader over the next n bytes (a nested length-prefixed region); this
    // reader moves past them. The sub-reader cannot read outside the region,
    // keeps the order and depth, and counts alignment from this reader's
    // origin (Inherit) or from the region's start (Start). A failure of one
    // does not fail the other.
    constexpr ByteReader sub(uint64_t n, Origin origin = Origin::Inherit) {
        const std::size_t start = pos_;
        const ByteView view = bytes(n);
        ByteReader child;
        child.order_ = order_;
        child.depth_ = depth_;
        child.depthLimit_ = depthLimit_;
        if (!ok_) {
            child.ok_ = false;
            return child;
        }
        child.data_ = view.data();
        child.size_ = view.size();
        child.origin_ = origin == Origin::Start ? 0 : origin_ - start;
        return child;
    }

    // ---- values ----
    template <WirePrimitive T> constexpr T read(ByteOrder order) {
        if (sizeof(T) > remaining()) {
            fail();
            return T{};
        }
        const T v = load<T>(data_ + pos_, order);
        pos_ += sizeof(T);
        return v;
    }
    template <WirePrimitive T> constexpr T read() { return read<T>(order_); }
    // The next value without moving; 0 when it does not fit (the reader
    // does not fail: a look-ahead is not a read).
    template <WirePrimitive T> constexpr T peek(ByteOrder order) const {
        return sizeof(T) <= remaining() ? load<T>(data_ + pos_, order) : T{};
    }
    template <WirePrimitive T> constexpr T peek() const { return peek<T>(order_); }

    constexpr uint8_t readU8() { return read<uint8_t>(ByteOrder::Big); }
    constexpr int8_t readI8() { return read<int8_t>(ByteOrder::Big); }
    constexpr uint8_t peekU8() const { return peek<uint8_t>(ByteOrder::Big); }
    constexpr bool readBool() { return readU8() != 0; }

#define PAVO_BYTES_READ(Name, T)                                                                   \
    constexpr T read##Name() {                                                                     \
        return read<T>(order_);                                                                    \
    }                                                                                              \
    constexpr T read##Name(ByteOrder order) {                                                      \
        return read<T>(order);                                                                     \
    }                                                                                              \
    constexpr T read##Name##BE() {                                                                 \
        return read<T>(ByteOrder::Big);                                                            \
    }                                                                                              \
    constexpr T read##Name##LE() {                                                                 \
        return read<T>(ByteOrder::Little);                                                         \
    }                                                                                              \
    constexpr T peek##Name() const {                                                               \
        return peek<T>(order_);                                                                    \
    }                                                                                              \
    constexpr T peek##Name(ByteOrder order) const {                                                \
        return peek<T>(order);                                                                     \
    }                                                                                              \
    constexpr T peek##Name##BE() const {                                                           \
        return peek<T>(ByteOrder::Big);                                                            \
    }                                                                                              \
    constexpr T peek##Name##LE() const {                                                           \
        return peek<T>(ByteOrder::Little);                                                         \
    }
    PAVO_BYTES_READ(U16, uint16_t)
    PAVO_BYTES_READ(I16, int16_t)
    PAVO_BYTES_READ(U32, uint32_t)
    PAVO_BYTES_READ(I32, int32_t)
    PAVO_BYTES_READ(U64, uint64_t)
    PAVO_BYTES_READ(I64, int64_t)
    PAVO_BYTES_READ(Float, float)
    PAVO_BYTES_READ(Double, double)
#undef PAVO_BYTES_READ

    // ---- recursion ----
    // enter() fails the reader once depthLimit() levels are entered; pair
    // each successful enter() with leave(), or use DepthGuard.
    constexpr bool enter() {
        if (!ok_) {
            return false;
        }
        if (depth_ >= depthLimit_) {
            fail();
            return false;
        }
        ++depth_;
        return true;
    }
    constexpr void leave() {
        if (depth_ > 0) {
            --depth_;
        }
    }
    constexpr uint32_t depth() const {
        return depth_;
    }
    constexpr uint32_t depthLimit() const {
        return depthLimit_;
    }
    constexpr void setDepthLimit(uint32_t limit) {
        depthLimit_ = limit;
    }

  private:
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    std::size_t origin_ = 0;
    uint32_t depth_ = 0;
    uint32_t depthLimit_ = kDefaultDepthLimit;
    ByteOrder order_ = ByteOrder::Big;
    bool ok_ = true;
};

// ---- the writer ----

class ByteWriter {
  public:
    // A field reserved now and filled later (a length, a count); size 0
    // when the reservation failed.
    struct Slot {
        std::size_t offset = 0;
        std::size_t size = 0;
    };

    constexpr ByteWriter() = default;
    constexpr ByteWriter(unsigned char *data, std::size_t size, ByteOrder order = ByteOrder::Big)
        : data_(data), size_(data != nullptr ? size : 0), order_(order) {}
    ByteWriter(char *data, std::size_t size, ByteOrder order = ByteOrder::Big)
        : ByteWriter(reinterpret_cast<unsigned char *>(data), size, order) {}
    ByteWriter(void *data, std::size_t size, ByteOrder order = ByteOrder::Big)
        : ByteWriter(static_cast<unsigned char *>(data), size, order) {}
    constexpr explicit ByteWriter(MutableByteView bytes, ByteOrder order = ByteOrder::Big)
        : ByteWriter(bytes.data(), bytes.size(), order) {}

    // ---- state ----
    constexpr bool ok() const { return ok_; }
    constexpr void fail() {
        ok_ = false;
        size_ = pos_;
    }
    constexpr std::size_t offset() const { return pos_; }
    constexpr std::size_t remaining() const { return size_ - pos_; }
    constexpr bool has(uint64_t n) const { return n <= remaining(); }
    constexpr std::size_t size() const { return size_; }
    constexpr unsigned char *data() const { return data_; }
    constexpr unsigned char *current() const { return data_ + pos_; }
    // What has been written so far.
    constexpr ByteView written() const { return ByteView(data_, pos_); }
    constexpr ByteOrder order() const { return order_; }
    constexpr void setOrder(ByteOrder order) { order_ = order; }
    constexpr bool seek(uint64_t offset) {
        if (!ok_ || offset > size_) {
            fail();
            return false;
        }
        pos_ = static_cast<std::size_t>(offset);
        return true;
    }

    // ---- alignment ----
    constexpr void setOrigin(std::ptrdiff_t offset) { origin_ = static_cast<std::size_t>(offset); }
    constexpr void setOriginHere() { origin_ = pos_; }
    constexpr std::ptrdiff_t origin() const { return static_cast<std::ptrdiff_t>(origin_); }
    constexpr uint64_t paddingTo(uint64_t alignment) const {
        return paddingFor(pos_, alignment, origin_);
    }
    // Pads to a multiple of alignment counted from the origin; the padding is
    // zeroed unless zeroFill is false (then it keeps what the buffer held).
    constexpr bool align(uint64_t alignment, bool zeroFill = true) {
        if (alignment <= 1) {
            return ok_;
        }
        if (!isPowerOfTwo(alignment)) {
            fail();
            return false;
        }
        const uint64_t n = paddingTo(alignment);
        return zeroFill ? fill(n, 0) : skip(n);
    }

    // ---- runs of bytes ----
    constexpr bool skip(uint64_t n) {
        if (n > remaining()) {
            fail();
            return false;
        }
        pos_ += static_cast<std::size_t>(n);
        return ok_;
    }
    constexpr bool fill(uint64_t n, unsigned char value) {
        if (n > remaining()) {
            fail();
            return false;
        }
        if (std::is_constant_evaluated()) {
            for (std::size_t i = 0; i < n; ++i) {
                data_[pos_ + i] = value;
            }
        } else if (n != 0) {
            std::memset(data_ + pos_, value, static_cast<std::size_t>(n));
        }
        pos_ += static_cast<std::size_t>(n);
        return ok_;
    }
    bool writeBytes(const void *src, uint64_t n) {
        if (n > remaining()) {
            fail();
            return false;
        }
        if (n != 0) {
            std::memcpy(data_ + pos_, src, static_cast<std::size_t>(n));
        }
        pos_ += static_cast<std::size_t>(n);
        return ok_;
    }
    bool writeBytes(ByteView bytes) { return writeBytes(bytes.data(), bytes.size()); }
    // The next n bytes for the caller to fill in place, consumed.
    constexpr MutableByteView claim(uint64_t n) {
        if (n > remaining()) {
            fail();
            return {};
        }
        const MutableByteView view(data_ + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return view;
    }
    // claim() of count elements of elementSize, overflow-checked.
    constexpr MutableByteView claimArray(uint64_t count, uint64_t elementSize) {
        uint64_t total = 0;
        if (!checkedMul(count, elementSize, total)) {
            fail();
            return {};
        }
        return claim(total);
    }

    // ---- values ----
    template <WirePrimitive T> constexpr bool write(T value, ByteOrder order) {
        if (sizeof(T) > remaining()) {
            fail();
            return false;
        }
        store<T>(data_ + pos_, value, order);
        pos_ += sizeof(T);
        return ok_;
    }
    template <WirePrimitive T> constexpr bool write(T value) { return write<T>(value, order_); }

    constexpr bool writeU8(uint8_t v) { return write<uint8_t>(v, ByteOrder::Big); }
    constexpr bool writeI8(int8_t v) { return write<int8_t>(v, ByteOrder::Big); }
    constexpr bool writeBool(bool v) { return writeU8(v ? 1 : 0); }

#define PAVO_BYTES_WRITE(Name, T)                                                                  \
    constexpr bool write##Name(T v) {                                                              \
        return write<T>(v, order_);                                                                \
    }                                                                                              \
    constexpr bool write##Name(T v, ByteOrder order) {                                             \
        return write<T>(v, order);                                                                 \
    }                                                                                              \
    constexpr bool write##Name##BE(T v) {                                                          \
        return write<T>(v, ByteOrder::Big);                                                        \
    }                                                                                              \
    constexpr bool write##Name##LE(T v) {                                                          \
        return write<T>(v, ByteOrder::Little);                                                     \
    }
    PAVO_BYTES_WRITE(U16, uint16_t)
    PAVO_BYTES_WRITE(I16, int16_t)
    PAVO_BYTES_WRITE(U32, uint32_t)
    PAVO_BYTES_WRITE(I32, int32_t)
    PAVO_BYTES_WRITE(U64, uint64_t)
    PAVO_BYTES_WRITE(I64, int64_t)
    PAVO_BYTES_WRITE(Float, float)
    PAVO_BYTES_WRITE(Double, double)
#undef PAVO_BYTES_WRITE

    // ---- reserve, then patch ----
    // Reserves n zeroed bytes at the position.
    constexpr Slot reserve(uint64_t n) {
        const std::size_t at = pos_;
        if (!fill(n, 0)) {
            return Slot{};
        }
        return Slot{at, static_cast<std::size_t>(n)};
    }
    // Bytes written after the slot up to the position: the usual length field.
    constexpr std::size_t since(const Slot &slot) const {
        const std::size_t end = slot.offset + slot.size;
        return pos_ >= end ? pos_ - end : 0;
    }
    // Fills a slot of exactly sizeof(T) bytes; works after a later failure
    // too, since the slot lies before it.
    template <WirePrimitive T> constexpr bool patch(const Slot &slot, T value, ByteOrder order) {
        if (slot.size != sizeof(T) || !fitsWithin(slot.offset, slot.size, pos_)) {
            return false;
        }
        store<T>(data_ + slot.offset, value, order);
        return true;
    }
    template <WirePrimitive T> constexpr bool patch(const Slot &slot, T value) {
        return patch<T>(slot, value, order_);
    }
    constexpr Slot reserveU16() {
        return reserve(2);
    }
    constexpr Slot reserveU32() {
        return reserve(4);
    }
    constexpr bool patchU16(const Slot &slot, uint16_t v) {
        return patch<uint16_t>(slot, v);
    }
    constexpr bool patchU16(const Slot &slot, uint16_t v, ByteOrder order) {
        return patch<uint16_t>(slot, v, order);
    }
    constexpr bool patchU32(const Slot &slot, uint32_t v) {
        return patch<uint32_t>(slot, v);
    }
    constexpr bool patchU32(const Slot &slot, uint32_t v, ByteOrder order) {
        return patch<uint32_t>(slot, v, order);
    }

  private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    std::size_t origin_ = 0;
    ByteOrder order_ = ByteOrder::Big;
    bool ok_ = true;
};

} // namespace pavo

#endif

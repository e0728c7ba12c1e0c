// Helpers shared by the RTPS encoders, the sets and the interpreter (private
// to the module): a bounded reader or writer over a CDR stream, built on the
// cdr tier's room rule, and the time rule on words already read.
#ifndef mig_RtpsImpl_h
#define mig_RtpsImpl_h
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "mig/wireTime.hpp"
#include "osapi/osapi_time.h"
#include "pavo/bytes.hpp"

namespace pavo::mig {

// A ByteReader over what is left of a stream, in its order and aligning from
// its base (the cdr tier's); commit() moves the stream past what was read
// when every read fitted.
class StreamReader {
  public:
    explicit StreamReader(MOXCdrStream *s) : stream_(s), reader_(cdr::reader(s)) {}
    ByteReader &operator*() { return reader_; }
    ByteReader *operator->() { return &reader_; }
    bool commit() {
        if (!reader_.ok()) {
            return false;
        }
        cdr::advance(stream_, reader_);
        return true;
    }

  private:
    MOXCdrStream *stream_;
    ByteReader reader_;
};

// The same for writing; alignment padding is zeroed when the stream asks.
class StreamWriter {
  public:
    explicit StreamWriter(MOXCdrStream *s)
        : stream_(s), writer_(reinterpret_cast<unsigned char *>(s->currentPosition),
                              static_cast<std::size_t>(cdr::bytesLeft(s)), cdr::order(s)) {
        writer_.setOrigin(s->alignBase - s->currentPosition);
    }
    ByteWriter &operator*() { return writer_; }
    ByteWriter *operator->() { return &writer_; }
    bool align(uint64_t alignment) { return writer_.align(alignment, stream_->zeroOnAlign != 0); }
    bool commit() {
        if (!writer_.ok()) {
            return false;
        }
        stream_->currentPosition += writer_.offset();
        return true;
    }

  private:
    MOXCdrStream *stream_;
    ByteWriter writer_;
};

// Padding from offset to a multiple of alignment, plus size.
constexpr uint32_t alignedSize(uint32_t offset, uint32_t alignment, uint32_t size) {
    return static_cast<uint32_t>(paddingFor(offset, alignment)) + size;
}

} // namespace pavo::mig

#endif

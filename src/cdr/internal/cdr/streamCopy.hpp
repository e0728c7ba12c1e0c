// cdr/streamCopy.hpp: the bytes left in a CDR stream, copied once, for a
// reader that passes over them more than once (a pass that sizes or carves
// room for strings and sequences, then one that fills it). Received bytes
// may lie in a buffer another process still writes; over a copy every pass
// meets the same lengths, so the one that fills never finds a longer string
// or sequence than the one before made room for.
#ifndef cdr_streamCopy_hpp
#define cdr_streamCopy_hpp
#include <cstdint>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "osapi/osapi_heap.h"

namespace pavo::cdr {

class StreamCopy {
  public:
    // A copy of what is left of original; ok() says whether it was made.
    // The copy keeps the position's alignment from alignBase.
    explicit StreamCopy(const MOXCdrStream *original)
        : length_(lengthLeft(original)),
          offset_(static_cast<uint32_t>(
              static_cast<uintptr_t>(original->currentPosition - original->alignBase) & 7u)),
          stream_(*original) {
        if (length_ == 0) {
            return;
        }
        if (MOXOsapiHeap_allocateBufferAligned(&bytes_, length_ + offset_, 8) == 0 ||
            bytes_ == nullptr) {
            bytes_ = nullptr;
            return;
        }
        std::memcpy(bytes_ + offset_, original->currentPosition, length_);
        stream_.buffer = bytes_ + offset_;
        stream_.alignBase = bytes_;
        stream_.savedAlignBase = bytes_;
        stream_.bufferLength = length_;
        stream_.currentPosition = bytes_ + offset_;
    }
    ~StreamCopy() {
        if (bytes_ != nullptr) {
            MOXOsapiHeap_freeBufferAligned(bytes_);
        }
    }
    StreamCopy(const StreamCopy &) = delete;
    StreamCopy &operator=(const StreamCopy &) = delete;

    bool ok() const { return length_ == 0 || bytes_ != nullptr; }
    // A stream over the copy, at its start; nothing left when the copy
    // holds no bytes.
    MOXCdrStream stream() const { return stream_; }
    // Bytes a stream over the copy has moved past.
    uint32_t consumed(const MOXCdrStream &over) const {
        return bytes_ == nullptr
                   ? 0
                   : static_cast<uint32_t>(over.currentPosition - stream_.currentPosition);
    }
    // original takes the state a stream over the copy ended in (byte order,
    // encapsulation, flags), its own buffer and alignment base kept and its
    // position moved on by as much.
    void finish(MOXCdrStream *original, const MOXCdrStream &over) const {
        const uint32_t moved = consumed(over);
        MOXCdrStream ended = over;
        ended.buffer = original->buffer;
        ended.alignBase = original->alignBase;
        ended.savedAlignBase = original->savedAlignBase;
        ended.bufferLength = original->bufferLength;
        ended.currentPosition = original->currentPosition + moved;
        *original = ended;
    }

  private:
    uint32_t length_;
    uint32_t offset_;
    char *bytes_ = nullptr;
    MOXCdrStream stream_;
};

} // namespace pavo::cdr

#endif

// Original-writer-info deserialization over arbitrary bytes, in both byte
// orders, with 0 to 3 octets before the value so that alignment from the
// buffer's start is exercised; the stream's buffer is exactly the input's
// size. A value that reads must serialize back to the same 24 bytes, and the
// order must be reflexive and antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "pres/pres_identity.h"
#include "pres/pres_psOriginalWriterInfo.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void init(MOXCdrStream &s, char *bytes, size_t size, bool bigEndian) {
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, bytes, static_cast<uint32_t>(size));
    if (bigEndian) {
        s.endian = MOX_CDR_BIG_ENDIAN;
        s.needByteSwap = 1;
    }
}

void one(const uint8_t *data, size_t size, bool bigEndian, size_t offset) {
    std::vector<char> bytes(offset + size);
    if (size != 0) {
        std::memcpy(bytes.data() + offset, data, size);
    }
    MOXCdrStream s{};
    init(s, bytes.data(), bytes.size(), bigEndian);
    if (offset != 0 && !MOXCdrStream_incrementCurrentPosition(&s, static_cast<int32_t>(offset))) {
        return;
    }
    PRESOriginalWriterInfo info{};
    const char *start = s.currentPosition;
    if (!PRESPsService_deserializeOriginalWriterInfo(&info, &s)) {
        return;
    }
    const auto read = static_cast<size_t>(s.currentPosition - start);

    std::vector<char> out(bytes.size(), 0);
    MOXCdrStream w{};
    init(w, out.data(), out.size(), bigEndian);
    if (offset != 0) {
        check(MOXCdrStream_incrementCurrentPosition(&w, static_cast<int32_t>(offset)) != 0);
    }
    check(PRESPsService_serializeOriginalWriterInfo(nullptr, &info, &w, 0, 0, 1, nullptr) == 1);
    check(static_cast<size_t>(w.currentPosition - out.data()) == offset + read);
    check(read >= 24 && read < 28);
    // The GUID is written where the value starts; when that is not 4-aligned
    // the padding sits between it and the sequence number's two words.
    check(std::memcmp(out.data() + offset, bytes.data() + offset, 16) == 0);
    const size_t words = offset + read - 8;
    check(std::memcmp(out.data() + words, bytes.data() + words, 8) == 0);

    check(PRESPsService_compareOriginalWriterInfo(&info, &info) == 0);
    PRESOriginalWriterInfo other = info;
    other.sequenceNumber.low ^= static_cast<uint32_t>(size);
    const int ab = PRESPsService_compareOriginalWriterInfo(&info, &other);
    const int ba = PRESPsService_compareOriginalWriterInfo(&other, &info);
    check(ab == -ba);
    check(ab >= -1 && ab <= 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXCdrLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (bool bigEndian : {false, true}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            one(data, size, bigEndian, offset);
        }
    }
    return 0;
}

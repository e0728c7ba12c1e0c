// Sample-signature deserialization over arbitrary bytes. The first octet
// picks the byte order (bit 0: big-endian) and how many octets of the input
// precede the signature (bits 1-3), so that alignment from the origin is
// exercised; the rest is the stream, in a buffer of exactly its size. A
// signature that reads must hold at most 512 octets and serialize back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_signature.h"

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PRESLog_g_instrumentationMask = 0;
    MOXCdrLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const bool bigEndian = (data[0] & 1) != 0;
    const size_t skip = (data[0] >> 1) & 7;
    std::vector<char> bytes(data + 1, data + size);
    MOXCdrStream in;
    init(in, bytes.data(), bytes.size(), bigEndian);
    if (skip > bytes.size()) {
        return 0;
    }
    in.currentPosition += skip;
    PRESSampleSignature signature;
    std::memset(&signature, 0xEE, sizeof signature);
    if (!PRESSampleSignature_deserialize(&signature, &in)) {
        return 0;
    }
    check(signature.length <= PRES_SAMPLE_SIGNATURE_MAX_LENGTH);
    check(signature.verified == 0);
    const size_t end = static_cast<size_t>(in.currentPosition - in.buffer);
    std::vector<char> again(end, 0);
    std::memcpy(again.data(), bytes.data(), skip);
    MOXCdrStream out;
    init(out, again.data(), again.size(), bigEndian);
    out.currentPosition += skip;
    out.zeroOnAlign = 0;
    check(PRESSampleSignature_serialize(nullptr, &signature, &out) == 1);
    check(out.currentPosition - out.buffer == static_cast<ptrdiff_t>(end));
    // The padding before the epoch is not compared: the reader skips it.
    const size_t epochAt = end - 16 - signature.length;
    check(std::memcmp(again.data() + epochAt, bytes.data() + epochAt, end - epochAt) == 0);
    return 0;
}

// Encoders and decoders of the RTPS primitive fields, GUID and key-hash
// helpers, the parameter-list walk and sequence-number distances.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cdr/cdr_print.h"
#include "log/MigLog.h"
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/nanoseconds.hpp"
#include "reda/reda_buffer.h"
#include "rtps/RtpsImpl.h"
#include "rtps/RtpsSubmodule.h"

using pavo::ByteOrder;
using pavo::ByteReader;
using pavo::mig::StreamReader;
using pavo::mig::StreamWriter;

namespace {

// Infinity differs between the two forms: on the wire its seconds are 0x7FFFFFFF, in a MOXNtpTime
// they are 0xFFFFFFFF. The duration functions translate between them.
constexpr uint32_t kDurationInfiniteSeconds = 0x7FFFFFFFu;
constexpr int64_t kNtpInfiniteSeconds = 0xFFFFFFFFll;

// A big-endian word at the position, no alignment.
bool writeBigEndianWord(MOXCdrStream *stream, uint32_t value) {
    // Bypassing the stream's own order gives the same octets whichever order the stream was set
    // to.
    StreamWriter w(stream);
    w->writeU32BE(value);
    return w.commit();
}

bool readBigEndianWord(MOXCdrStream *stream, uint32_t *value) {
    StreamReader r(stream);
    const uint32_t v = r->readU32BE();
    // The caller's value is assigned only after the commit, so a failed read leaves it as it was.
    if (!r.commit()) {
        return false;
    }
    *value = v;
    return true;
}

// Two 4-aligned words in the stream's order.
bool writeWordPair(MOXCdrStream *stream, uint32_t first, uint32_t second) {
    StreamWriter w(stream);
    w.align(4);
    w->writeU32(first);
    w.align(4);
    w->writeU32(second);
    return w.commit();
}

// Both words are held locally until the commit, so the outputs change together or not at all.
bool readWordPair(MOXCdrStream *stream, uint32_t *first, uint32_t *second) {
    StreamReader r(stream);
    r->align(4);
    const uint32_t a = r->readU32();
    r->align(4);
    const uint32_t b = r->readU32();
    if (!r.commit()) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

// Writes kind, port and then the address, whose octets are already in network order and so are
// never swapped. Callers may ignore the result, as their commit decides.
bool writeLocatorBody(StreamWriter &w, const MOXNetioLocator *locator) {
    w.align(4);
    w->writeI32(locator->kind);
    w->writeU32(locator->port);
    w->writeBytes(locator->address.network_ordered_value, PAVO_TRANSPORT_ADDRESS_LENGTH);
    return w->ok();
}

// Fills only kind, port and address, and only once all three have been read; the locator's other
// fields keep their values.
bool readLocatorBody(StreamReader &r, MOXNetioLocator *locator) {
    r->align(4);
    const int32_t kind = r->readI32();
    const uint32_t port = r->readU32();
    if (!r->ok()) {
        return false;
    }
    unsigned char address[PAVO_TRANSPORT_ADDRESS_LENGTH];
    for (int i = 0; i < PAVO_TRANSPORT_ADDRESS_LENGTH; ++i) {
        address[i] = r->readU8();
        // Checking after each octet lets the warning name the index at which the input ran out.
        if (!r->ok()) {
            MIGLog_messageParamString(MOX_LOG_BIT_WARN, kSubmodule,
                                      &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                      "address.network_ordered_value[%d].", i);
            return false;
        }
    }
    locator->kind = kind;
    locator->port = port;
    std::memcpy(locator->address.network_ordered_value, address, sizeof(address));
    return true;
}

constexpr char kBase32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// A duration goes out as the smallest fraction of the nanosecond nearest to
// it. Our nanoseconds-to-fraction conversion truncates (100 ms is
// 0x19999999), while other implementations round up (0x1999999a) and read
// a fraction back as whole nanoseconds, truncating: 0x19999999 reads as
// 99,999,999 ns, and a writer offering 100 ms then refuses a reader that asked
// for 100 ms. The fraction sent reads back as exactly that nanosecond.
void canonicalFraction(uint32_t &seconds, uint32_t &fraction) {
    using pavo::osapi::kNanosecondsPerSecond;
    const uint64_t ns = pavo::osapi::nearestNanoseconds(fraction);
    // A fraction just below 1 may round to a full second, which has to be carried into the
    // seconds. At 0x7FFFFFFF seconds there is no room to carry, so the fraction stays as it came.
    if (ns == kNanosecondsPerSecond) {
        if (seconds < kDurationInfiniteSeconds) {
            ++seconds;
            fraction = 0;
        }
        return;
    }
    // Adding the divisor less one rounds the division up: 100,000,000 ns gives 429,496,729.6, sent
    // as 429,496,730 or 0x1999999A. Here ns is below 2^30, so the shift by 32 fits in 64 bits.
    fraction =
        static_cast<uint32_t>(((ns << 32) + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond);
}

} // namespace

extern "C" {

// ---- two octets, durations, times, booleans, longs ----

int MIGRtps_serialize2Octets(void *, const uint16_t *value, MOXCdrStream *stream, int, uint16_t,
                             int, void *) {
    StreamWriter w(stream);
    // These two octets are big-endian whatever the stream's order is, and no alignment is applied.
    w->writeU16BE(*value);
    return w.commit() ? 1 : 0;
}

int MIGRtps_deserialize2Octets(uint16_t *value, MOXCdrStream *stream) {
    StreamReader r(stream);
    const uint16_t v = r->readU16BE();
    if (!r.commit()) {
        return 0;
    }
    *value = v;
    return 1;
}

uint32_t MIGRtps_get2OctetsMaxSizeSerialized(uint32_t) {
    return 2;
}

int MIGRtps_serializeDuration(void *, const MOXNtpTime *value, MOXCdrStream *stream, int, uint16_t,
                              int, void *) {
    // A missing value means infinity, and so do seconds too large for the wire, which include the
    // local infinity of 0xFFFFFFFF.
    if (value == nullptr || value->sec > static_cast<int64_t>(kDurationInfiniteSeconds)) {
        return writeWordPair(stream, kDurationInfiniteSeconds, 0xFFFFFFFFu) ? 1 : 0;
    }
    uint32_t seconds = static_cast<uint32_t>(value->sec);
    uint32_t fraction = value->frac;
    // Negative seconds skip the rounding, so their bits go out unchanged; -1 with a fraction of
    // all ones comes back as the same pair in deserializeDuration.
    if (value->sec >= 0) {
        canonicalFraction(seconds, fraction);
    }
    return writeWordPair(stream, seconds, fraction) ? 1 : 0;
}

// Turns the wire's infinity into the local one. Other seconds are taken as signed 32-bit numbers,
// so 0xFFFFFFFE becomes -2 in the wider field and not a large positive number. On failure value is
// untouched.
int MIGRtps_deserializeDuration(MOXNtpTime *value, MOXCdrStream *stream) {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    if (!readWordPair(stream, &seconds, &fraction)) {
        return 0;
    }
    if (seconds == kDurationInfiniteSeconds && fraction == 0xFFFFFFFFu) {
        *value = MOXNtpTime{kNtpInfiniteSeconds, 0xFFFFFFFFu};
    } else if (seconds == 0xFFFFFFFFu && fraction == 0xFFFFFFFFu) {
        *value = MOXNtpTime{-1, 0xFFFFFFFFu};
    } else {
        *value = MOXNtpTime{static_cast<int32_t>(seconds), fraction};
    }
    return 1;
}

int MIGRtps_deserializeTime(MOXNtpTime *value, MOXCdrStream *stream) {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    if (!readWordPair(stream, &seconds, &fraction)) {
        return 0;
    }
    *value = pavo::mig::timeFromWire(seconds, fraction);
    return 1;
}

uint32_t MIGRtps_getMoxNtpTimeMaxSizeSerialized(uint32_t currentAlignment) {
    return pavo::mig::alignedSize(currentAlignment, 4, 8);
}

int MIGRtps_serializeMoxBool(void *, const int32_t *value, MOXCdrStream *stream, int, uint16_t, int,
                             void *) {
    StreamWriter w(stream);
    // Only exactly 1 counts as true: a 2 goes out as 0, and the reader below treats a received 2
    // the same way.
    w->writeU8(*value == 1 ? 1 : 0);
    return w.commit() ? 1 : 0;
}

int MIGRtps_deserializeMoxBool(int32_t *value, MOXCdrStream *stream) {
    StreamReader r(stream);
    const uint8_t octet = r->readU8();
    if (!r.commit()) {
        return 0;
    }
    *value = octet == 1 ? 1 : 0;
    return 1;
}

uint32_t MIGRtps_getMoxBoolMaxSizeSerialized(uint32_t) {
    return 1;
}

int MIGRtps_serializeLong(void *, const int32_t *value, MOXCdrStream *stream) {
    StreamWriter w(stream);
    w.align(4);
    w->writeI32(*value);
    return w.commit() ? 1 : 0;
}

// ---- sequence numbers, addresses, locators ----

int MIGRtps_serializeSequenceNumber(void *, const REDASequenceNumber *value, MOXCdrStream *stream) {
    // The high word goes first. Its cast to unsigned keeps the bits, so a high of -1 travels as
    // 0xFFFFFFFF and is read back as -1.
    return writeWordPair(stream, static_cast<uint32_t>(value->high), value->low) ? 1 : 0;
}

int MIGRtps_deserializeSequenceNumber(REDASequenceNumber *value, MOXCdrStream *stream) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!readWordPair(stream, &high, &low)) {
        return 0;
    }
    value->high = static_cast<int32_t>(high);
    value->low = low;
    return 1;
}

uint32_t MIGRtps_getSequenceNumberMaxSizeSerialized(uint32_t currentAlignment) {
    return pavo::mig::alignedSize(currentAlignment, 4, 8);
}

// Takes the last 4 of the 16 octets as a number and writes that in the stream's order. Octets 01
// 02 03 04 become 0x01020304, which a little-endian stream holds as 04 03 02 01.
int MIGRtps_serializeIpv4Address(void *, const unsigned char *address16, MOXCdrStream *stream) {
    StreamWriter w(stream);
    w.align(4);
    w->writeU32(pavo::load<uint32_t>(address16 + 12, ByteOrder::Big));
    return w.commit() ? 1 : 0;
}

int MIGRtps_deserializeIpv4Address(unsigned char *address16, MOXCdrStream *stream) {
    StreamReader r(stream);
    r->align(4);
    const uint32_t v = r->readU32();
    if (!r.commit()) {
        return 0;
    }
    // The 12 leading octets are set to zero, so nothing of an earlier address in the caller's
    // array remains.
    std::memset(address16, 0, 12);
    pavo::store<uint32_t>(address16 + 12, v, ByteOrder::Big);
    return 1;
}

uint32_t MIGRtps_getIpv4AddressMaxSizeSerialized(uint32_t currentAlignment) {
    return pavo::mig::alignedSize(currentAlignment, 4, 4);
}

int MIGRtps_serializeIpv6Locator(void *, const MOXNetioLocator *value, MOXCdrStream *stream, int,
                                 uint16_t, int, void *) {
    StreamWriter w(stream);
    // A failure inside the body shows up in the commit, so the result is not tested here.
    writeLocatorBody(w, value);
    return w.commit() ? 1 : 0;
}

int MIGRtps_deserializeIpv6Locator(MOXNetioLocator *value, MOXCdrStream *stream) {
    StreamReader r(stream);
    if (!readLocatorBody(r, value)) {
        return 0;
    }
    return r.commit() ? 1 : 0;
}

int MIGRtps_skipIpv6Locator(MOXCdrStream *stream) {
    StreamReader r(stream);
    r->align(4);
    // Kind and port, 4 octets each, are passed over; the address follows. These steps must match
    // readLocatorBody for the stream to end at the same place.
    r->skip(8);
    r->skip(PAVO_TRANSPORT_ADDRESS_LENGTH);
    return r.commit() ? 1 : 0;
}

uint32_t MIGRtps_getIpv6LocatorMaxSizeSerialized(uint32_t currentAlignment) {
    // Kind 4, port 4 and address 16 make 24.
    return pavo::mig::alignedSize(currentAlignment, 4, 24);
}

int MIGRtps_serializeIpv6LocatorWithEncapsulations(void *, const MOXNetioLocator *value,
                                                   MOXCdrStream *stream, int, uint16_t, int,
                                                   void *) {
    // A count above the array would write octets from past its end.
    if (value->encapsulationCount > MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX) {
        return 0;
    }
    StreamWriter w(stream);
    writeLocatorBody(w, value);
    if (value->encapsulationCount != 0) {
        w.align(4);
        w->writeU32(value->encapsulationCount);
        for (uint32_t i = 0; i < value->encapsulationCount; ++i) {
            w->writeU16(value->encapsulations[i]);
        }
    }
    return w.commit() ? 1 : 0;
}

int MIGRtps_deserializeIpv6LocatorWithEncapsulations(MOXNetioLocator *value, MOXCdrStream *stream) {
    StreamReader r(stream);
    // Reading goes into a copy, so value changes only if everything succeeds. Starting from the
    // old contents keeps the fields that are not on the wire, as well as the encapsulations beyond
    // the count received.
    MOXNetioLocator read = *value;
    if (!readLocatorBody(r, &read)) {
        return 0;
    }
    r->align(4);
    const uint32_t count = r->readU32();
    // The count comes from the input and drives the loop below, so it must be checked against the
    // array first.
    if (!r->ok() || count > MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        read.encapsulations[i] = r->readU16();
    }
    if (!r.commit()) {
        return 0;
    }
    read.encapsulationCount = count;
    *value = read;
    return 1;
}

uint32_t MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(uint32_t currentAlignment) {
    // The 24 octets of the plain locator, 4 for the count and 4 encapsulations of 2 octets each
    // make 36.
    return pavo::mig::alignedSize(currentAlignment, 4, 36);
}

// ---- GUIDs, key hashes, status info ----

int MIGRtpsHostId_serialize(void *, const MIGRtpsHostId *value, MOXCdrStream *stream) {
    return writeBigEndianWord(stream, *value) ? 1 : 0;
}

int MIGRtpsHostId_deserialize(MIGRtpsHostId *value, MOXCdrStream *stream) {
    return readBigEndianWord(stream, value) ? 1 : 0;
}

uint32_t MIGRtpsHostId_getMaxSizeSerialized(uint32_t currentAlignment) {
    return pavo::mig::alignedSize(currentAlignment, 4, 4);
}

void MIGRtpsHostId_print(const MIGRtpsHostId *value, const char *label, int indent) {
    MOXCdrType_printUnsignedLong(value, label, indent);
}

// Writes the four words big-endian and without alignment, so the 16 octets are the same in any
// stream. It pairs with MIGRtpsGuid_deserialize; the NativeEndianness pair has another layout and
// cannot read it.
int MIGRtpsGuid_serialize(void *, const MIGRtpsGuid *value, MOXCdrStream *stream, int, uint16_t,
                          int, void *) {
    StreamWriter w(stream);
    w->writeU32BE(value->hostId);
    w->writeU32BE(value->appId);
    w->writeU32BE(value->instanceId);
    w->writeU32BE(value->objectId);
    return w.commit() ? 1 : 0;
}

int MIGRtpsGuid_deserialize(MIGRtpsGuid *value, MOXCdrStream *stream) {
    StreamReader r(stream);
    // The braces make the four reads happen in field order, which the wire layout depends on.
    const MIGRtpsGuid guid{r->readU32BE(), r->readU32BE(), r->readU32BE(), r->readU32BE()};
    if (!r.commit()) {
        return 0;
    }
    *value = guid;
    return 1;
}

// Each word is aligned and written in the stream's own order, which need not be the host's.
int MIGRtpsGuid_serializeNativeEndianness(void *, const MIGRtpsGuid *value, MOXCdrStream *stream) {
    StreamWriter w(stream);
    for (uint32_t word : {value->hostId, value->appId, value->instanceId, value->objectId}) {
        w.align(4);
        w->writeU32(word);
    }
    return w.commit() ? 1 : 0;
}

int MIGRtpsGuid_deserializeNativeEndianness(MIGRtpsGuid *value, MOXCdrStream *stream) {
    StreamReader r(stream);
    uint32_t words[4];
    for (uint32_t &word : words) {
        r->align(4);
        word = r->readU32();
    }
    if (!r.commit()) {
        return 0;
    }
    *value = MIGRtpsGuid{words[0], words[1], words[2], words[3]};
    return 1;
}

// Steps over the aligned form, word by word as deserializeNativeEndianness reads it.
int MIGRtpsGuid_skip(MOXCdrStream *stream) {
    StreamReader r(stream);
    for (int i = 0; i < 4; ++i) {
        r->align(4);
        r->skip(4);
    }
    return r.commit() ? 1 : 0;
}

uint32_t MIGRtpsGuid_getMaxSizeSerialized(uint32_t currentAlignment) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        // Each word is measured from where the previous one ended, as its padding may depend on
        // that.
        size += MIGRtpsHostId_getMaxSizeSerialized(currentAlignment + size);
    }
    return size;
}

int MIGRtpsKeyHash_serialize(void *, const MIGRtpsKeyHash *value, MOXCdrStream *stream) {
    StreamWriter w(stream);
    // The full array goes out and the length is not sent, which is why the reader sets length to
    // the maximum by itself.
    w->writeBytes(value->value, MIG_RTPS_KEY_HASH_MAX_LENGTH);
    return w.commit() ? 1 : 0;
}

int MIGRtpsKeyHash_deserialize(MIGRtpsKeyHash *value, MOXCdrStream *stream) {
    value->length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    StreamReader r(stream);
    if (!r->copyTo(value->value, MIG_RTPS_KEY_HASH_MAX_LENGTH)) {
        return 0;
    }
    return r.commit() ? 1 : 0;
}

int MIGRtpsStatusInfo_serialize(void *, const MIGRtpsStatusInfo *value, MOXCdrStream *stream) {
    return writeBigEndianWord(stream, *value) ? 1 : 0;
}

int MIGRtpsStatusInfo_deserialize(MIGRtpsStatusInfo *value, MOXCdrStream *stream) {
    return readBigEndianWord(stream, value) ? 1 : 0;
}

// ---- identifiers ----

int MIGRtpsGuid_compareFunction(const void *left, const void *right) {
    const auto *a = static_cast<const MIGRtpsGuid *>(left);
    const auto *b = static_cast<const MIGRtpsGuid *>(right);
    const uint32_t wa[4] = {a->hostId, a->appId, a->instanceId, a->objectId};
    const uint32_t wb[4] = {b->hostId, b->appId, b->instanceId, b->objectId};
    for (int i = 0; i < 4; ++i) {
        if (wa[i] != wb[i]) {
            return wa[i] < wb[i] ? -1 : 1;
        }
    }
    return 0;
}

int MIGRtpsGuid_print(const MIGRtpsGuid *guid, const char *label, int indent) {
    // A null from the preamble means there are no fields to print, so guid is not followed.
    if (MOXCdrType_printPreamble(guid, label, indent) == nullptr) {
        return 0;
    }
    MIGRtpsHostId_print(&guid->hostId, "hostId", indent + 1);
    MIGRtpsHostId_print(&guid->appId, "appId", indent + 1);
    MIGRtpsHostId_print(&guid->instanceId, "instanceId", indent + 1);
    MIGRtpsHostId_print(&guid->objectId, "objectId", indent + 1);
    return 1;
}

// Swaps each word without looking at the host's order, so the result is network order only on a
// little-endian host, such as x86-64. The new value is complete before it is stored, so dst and
// src may be the same GUID.
void MIGRtpsGuid_htoncopy(MIGRtpsGuid *dst, const MIGRtpsGuid *src) {
    *dst = MIGRtpsGuid{__builtin_bswap32(src->hostId), __builtin_bswap32(src->appId),
                       __builtin_bswap32(src->instanceId), __builtin_bswap32(src->objectId)};
}

void MIGRtpsGuid_ntohcopy(MIGRtpsGuid *dst, const MIGRtpsGuid *src) {
    // Swapping twice gives back the original, so one function serves both directions.
    MIGRtpsGuid_htoncopy(dst, src);
}

// Writes exactly 7 characters and no terminator. Seven digits of 5 bits cover 35 bits, so the
// first holds only the top 2 bits and is 0 to 3. The value 255 is 7 * 32 + 31 and gives 000007V.
void MIGRtps_uintToBase32(uint32_t value, char *text7) {
    for (int i = 0; i < 7; ++i) {
        text7[i] = kBase32Digits[(value >> (30 - 5 * i)) & 0x1F];
    }
}

// Expects 7 characters as uintToBase32 writes them, in upper case; nothing is checked, and another
// character would spill into the neighbouring digits. 000007V gives 7 * 32 + 31 = 255.
uint32_t MIGRtps_base32ToUint(const char *text7) {
    uint32_t value = 0;
    for (int i = 0; i < 7; ++i) {
        const auto c = static_cast<unsigned char>(text7[i]);
        // Subtracting 55 maps A, which is 65, to 10 and V, which is 86, to 31. A character below 0
        // wraps to a large unsigned number and so does not pass for a decimal digit.
        const uint32_t digit = static_cast<uint32_t>(c - '0') <= 9 ? c - '0' : c - 55u;
        value |= digit << (30 - 5 * i);
    }
    return value;
}

// Fills 28 characters, 7 for each word, and adds no terminator; a caller who wants a C string
// needs a 29th character and must set it.
void MIGRtpsGuid_toBase32(const MIGRtpsGuid *guid, char *text) {
    MIGRtps_uintToBase32(guid->hostId, text);
    MIGRtps_uintToBase32(guid->appId, text + 7);
    MIGRtps_uintToBase32(guid->instanceId, text + 14);
    MIGRtps_uintToBase32(guid->objectId, text + 21);
}

void MIGRtpsGuid_fromBase32(MIGRtpsGuid *guid, const char *text) {
    guid->hostId = MIGRtps_base32ToUint(text);
    guid->appId = MIGRtps_base32ToUint(text + 7);
    guid->instanceId = MIGRtps_base32ToUint(text + 14);
    guid->objectId = MIGRtps_base32ToUint(text + 21);
}

void MIGRtpsKeyHash_print(const MIGRtpsKeyHash *keyHash, const char *label) {
    std::printf("%s:\n", label);
    std::printf("   Length = %d\n", keyHash->length);
    std::printf("   Value = (");
    // Prints the whole array, including octets beyond the stated length.
    for (unsigned char octet : keyHash->value) {
        std::printf("%02hhx", octet);
    }
    std::printf(")\n");
}

// Writes the length in parentheses and then the octets in hex, into the caller's buffer. It
// returns null and writes nothing if the length is out of range or the buffer is missing or too
// small.
char *MIGRtpsKeyHash_toString(const MIGRtpsKeyHash *keyHash, REDABuffer *buffer) {
    const int32_t length = keyHash->length;
    if (length < 0 || length > MIG_RTPS_KEY_HASH_MAX_LENGTH || buffer->pointer == nullptr) {
        return nullptr;
    }
    // Four characters for the length, two for each octet and one for the terminator: a length of
    // 16 needs 37.
    const int32_t needed = 2 * length + 5;
    if (buffer->length < needed) {
        return nullptr;
    }
    std::snprintf(buffer->pointer, 5, "(%02d)", length);
    for (int32_t i = 0; i < length; ++i) {
        // Each call also writes a terminator, which the next octet overwrites; the size of 3
        // allows for it.
        std::snprintf(buffer->pointer + 4 + 2 * i, 3, "%02x", keyHash->value[i]);
    }
    buffer->pointer[needed - 1] = '\0';
    // The length now tells the octets used, terminator included, and no longer the capacity. To
    // reuse the buffer for a longer hash, the caller must set it again.
    buffer->length = needed;
    return buffer->pointer;
}

void MIGRtpsKeyHash_htoncopy(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash *src) {
    // The value is a string of octets and has no byte order, so only the length is swapped.
    std::memcpy(dst->value, src->value, sizeof(dst->value));
    dst->length = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(src->length)));
}

void MIGRtpsKeyHash_ntohcopy(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash *src) {
    MIGRtpsKeyHash_htoncopy(dst, src);
}

// ---- other helpers ----

int MIGRtpsParameterSequence_skip(const char **cursor, int32_t *outLength, const char *start,
                                  int bigEndian, int32_t available) {
    if (cursor == nullptr || *cursor == nullptr || start == nullptr || available < 0 ||
        start < *cursor) {
        return 0;
    }
    const auto skipped = static_cast<uint64_t>(start - *cursor);
    ByteReader r(*cursor, static_cast<std::size_t>(available),
                 bigEndian != 0 ? ByteOrder::Big : ByteOrder::Little);
    if (!r.skip(skipped)) {
        return 0;
    }
    for (;;) {
        // Every parameter begins with an id and a length of 2 octets each; a list that ends
        // without a sentinel fails here.
        if (!r.has(4)) {
            return 0;
        }
        const uint16_t id = r.readU16();
        if (id == MIG_RTPS_PID_SENTINEL) {
            // The sentinel's length field is passed over without being looked at, but it still
            // counts as part of the list.
            r.skip(2);
            break;
        }
        const uint16_t length = r.readU16();
        // Lengths must be multiples of 4, which keeps each following id on a 4-octet boundary
        // relative to start.
        if ((length % 4) != 0 || !r.skip(length)) {
            return 0;
        }
    }
    if (outLength != nullptr) {
        *outLength = static_cast<int32_t>(r.offset() - skipped);
    }
    *cursor += r.offset();
    return 1;
}

int MIGRtpsProductVersion_isInvalid(const MIGRtpsProductVersion *version) {
    // All four octets must be 0xFF; a single one with that value may belong to a real version.
    return version->major == 0xFF && version->minor == 0xFF && version->release == 0xFF &&
                   version->revision == 0xFF
               ? 1
               : 0;
}

int MIGRtpsProductVersion_isZero(const MIGRtpsProductVersion *version) {
    return version->major == 0 && version->minor == 0 && version->release == 0 &&
                   version->revision == 0
               ? 1
               : 0;
}

// The distance has no sign: 5 and 12 give 7 in either order.
int32_t MIGRtpsSequenceNumber_getDistance(const REDASequenceNumber *a,
                                          const REDASequenceNumber *b) {
    const int64_t va = REDASequenceNumber_toInt64(a);
    const int64_t vb = REDASequenceNumber_toInt64(b);
    // The difference of two signed 64-bit numbers may not fit in 64 bits.
    const uint64_t distance = va >= vb ? static_cast<uint64_t>(va) - static_cast<uint64_t>(vb)
                                       : static_cast<uint64_t>(vb) - static_cast<uint64_t>(va);
    // Anything that does not fit in an int32_t is reported as the largest value, so that result
    // means at least that far apart.
    return distance >= 0x80000000ull ? 0x7FFFFFFF : static_cast<int32_t>(distance);
}

} // extern "C"

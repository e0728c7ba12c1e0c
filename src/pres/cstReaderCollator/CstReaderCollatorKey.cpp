// Key hashes of received and local samples, serialized keys of instances,
// and the lookups by key and by instance handle of the keyed reader queue.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "rtps_wire/wire.hpp"

using pavo::pres::collator::encodingVersionOf;
using pavo::pres::collator::kSubmodule;

namespace {

using pavo::rtps::kPidKeyHash;
using pavo::rtps::kPidSentinel;
// Means that no encapsulation is forced on the hash, and the payload's own one applies. It lies
// outside the ids 0, 1, 6 and 7 used below.
constexpr uint16_t kNotForced = 0xFFFF;
// In these four ids the low bit tells the byte order: 0 and 6 are big-endian, 1 and 7
// little-endian. getLastInstanceKeyHash relies on that bit for batches.
constexpr uint16_t kCdrBigEndian = 0;
constexpr uint16_t kCdr2BigEndian = 6;
constexpr uint16_t kCdrLittleEndian = 1;
constexpr uint16_t kCdr2LittleEndian = 7;

const char *const kInsufficientSpace =
    "Insufficient remaining size of Common Data Representation (CDR) stream. Should have at "
    "least 4 bytes remaining.\n";

bool readerXcdr2(const PRESCstReaderCollator *c) {
    return (c->property.cdrSupportMask & 0x2u) != 0;
}
bool readerXcdr(const PRESCstReaderCollator *c) {
    return (c->property.cdrSupportMask & 0x1u) != 0;
}

// The encapsulation of the queue's own key-hash form.
uint16_t hashEncapsulation(const PRESCstReaderCollator *c) {
    // A reader of both versions, mask 0x3, hashes with id 6 but keeps its keys with id 1. Hashes
    // are compared byte for byte, so hashing one key now in one form and now in the other could
    // make it name two instances.
    return readerXcdr2(c) ? kCdr2BigEndian : kCdrBigEndian;
}

// The encapsulation serialized keys are kept in.
uint16_t keyEncapsulation(const PRESCstReaderCollator *c) {
    // getSerializedKey writes and getKey reads under this id. The kept bytes carry no header that
    // could tell the form, so the two must agree.
    return readerXcdr(c) ? kCdrLittleEndian : kCdr2LittleEndian;
}

const PRESTypePlugin &plugin(const PRESCstReaderCollator *c) {
    return *c->base.typePlugin;
}

void setOrder(MOXCdrStream *s, bool littleEndian) {
    // The swap flag depends on the machine's own order and has to change together with endian: on
    // a little-endian machine, littleEndian true leaves needByteSwap false.
    s->endian = littleEndian ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian;
}

void failedTo(const MOXLogMessage &message, const char *what) {
    PRESLog_exceptionTemplate(kSubmodule, &message, "%s", what);
}

void zeroKeyHash(MIGRtpsKeyHash *k, int32_t length) {
    // Clears the full array whatever the length, because getSampleKeyHashes compares whole arrays
    // and not just the bytes in use.
    std::memset(k->value, 0, sizeof(k->value));
    k->length = length;
}

// Narrows a stream to the bytes from its position to its end and puts the
// buffer, alignment base, length and position back when it ends.
class Narrowed {
  public:
    explicit Narrowed(MOXCdrStream *s)
        : s_(s), buffer_(s->buffer), alignBase_(s->alignBase), length_(s->bufferLength),
          position_(s->currentPosition) {
        // Measured before the fields change, since the bytes left depend on them. At position 40
        // of a 100-byte buffer, the buffer and alignment base move to 40 and the length becomes
        // 60, so alignment counts from the start of the sample.
        const uint64_t left = pavo::cdr::bytesLeft(s);
        s->buffer = s->currentPosition;
        s->alignBase = s->currentPosition;
        s->bufferLength = static_cast<uint32_t>(left);
    }
    // Puts back these four fields and no others; callers that change payloadUncompressed restore
    // it themselves. Scopes may nest, as getKeyHash and serializedKeyOrSampleToKeyHash do, because
    // the inner one ends first and gives the outer one its view back.
    ~Narrowed() {
        s_->buffer = buffer_;
        s_->alignBase = alignBase_;
        s_->bufferLength = length_;
        s_->currentPosition = position_;
    }
    Narrowed(const Narrowed &) = delete;
    Narrowed &operator=(const Narrowed &) = delete;

  private:
    MOXCdrStream *s_;
    char *buffer_;
    char *alignBase_;
    uint32_t length_;
    char *position_;
};

// The type plugin's key holder, given back on every path.
class KeyHolder {
  public:
    // Without a getSample function, or when it yields null, sample() is null, and the caller has
    // to test that before use.
    explicit KeyHolder(const PRESCstReaderCollator *c) : c_(c) {
        if (plugin(c).getSample != nullptr) {
            sample_ = plugin(c).getSample(c->typePluginEndpointData, &handle_);
        }
    }
    ~KeyHolder() {
        if (sample_ != nullptr && plugin(c_).returnSample != nullptr) {
            plugin(c_).returnSample(c_->typePluginEndpointData, sample_, handle_);
        }
    }
    KeyHolder(const KeyHolder &) = delete;
    KeyHolder &operator=(const KeyHolder &) = delete;
    void *sample() const { return sample_; }
    // Deserialize functions take the address of the sample pointer; the destructor gives back
    // whatever the pointer then holds.
    void **address() { return &sample_; }

  private:
    const PRESCstReaderCollator *c_;
    void *sample_ = nullptr;
    void *handle_ = nullptr;
};

// ---- lookups in the keyed lists ----

int bucketOf(const REDAHashedSkiplist *list, const void *key) {
    // A list without a hash function is searched in bucket 0.
    return list->hashFunction != nullptr ? list->hashFunction(key, list->bucketCount) : 0;
}

// key points to a search record of the entry type. The hash the list works by must be filled in:
// keyHash for keyedList, secondaryKeyHash for the secondary list.
PRESCstReaderCollatorKeyedEntry *findIn(REDAHashedSkiplist *list, const void *key) {
    REDASkiplistNode *node =
        pavo::pres::collator::findNode(list->buckets[bucketOf(list, key)], key, nullptr);
    return node != nullptr ? static_cast<PRESCstReaderCollatorKeyedEntry *>(node->userData)
                           : nullptr;
}

// Equal as the keyed list compares them: the length, then its bytes.
bool sameKeyHash(const MIGRtpsKeyHash &l, const MIGRtpsKeyHash &r) {
    if (l.length != r.length) {
        return false;
    }
    // The cast turns a negative length into a very large one, and the cap keeps the comparison
    // inside the array. Two hashes of length 0 are equal.
    const auto n = static_cast<uint32_t>(l.length);
    return std::memcmp(l.value, r.value, n > sizeof(l.value) ? sizeof(l.value) : n) == 0;
}

// An instance can be known to the queue and still have no registered entry. Null is accepted, so
// the result of a lookup can be passed straight in.
bool isRegistered(const PRESCstReaderCollatorKeyedEntry *k) {
    return k != nullptr && k->registeredEntry != nullptr;
}

void handleOf(const PRESCstReaderCollator *c, const PRESCstReaderCollatorKeyedEntry *k,
              PRESInstanceHandle *handle) {
    std::memcpy(handle->keyHash, k->keyHash.value, sizeof(handle->keyHash));
    handle->length = k->keyHash.length;
    // An empty hash goes with kind 0; otherwise the handle gets the queue's own kind.
    handle->kind = k->keyHash.length == 0 ? 0 : c->handleKind;
}

void setNil(PRESInstanceHandle *handle) {
    *handle = PRESInstanceHandle PRES_INSTANCE_HANDLE_NIL;
}

bool isNil(const PRESInstanceHandle &h) {
    // The length takes no part in the test, just the kind and the hash bytes.
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    return h.kind == nil.kind && std::memcmp(h.keyHash, nil.keyHash, sizeof(nil.keyHash)) == 0;
}

// Octets of a batch sample info after its first word that come before its
// inline QoS: the serialized length, the source timestamp and the
// sequence-number offset when present.
uint16_t fixedPartAfterHeader(unsigned char flags) {
    // With flags 0x05 both optional parts are present and the result is 4 + 8 + 4 = 16; with flags
    // 0 it is 4.
    return static_cast<uint16_t>(4 + ((flags & 0x01u) != 0 ? 8 : 0) +
                                 ((flags & 0x04u) != 0 ? 4 : 0));
}

// ---- the inline key hash ----

enum class Walk { failed, found, notFound };

// Walks the parameters of an inline QoS list for the key hash. recompute:
// the hash found is in the writer's form and only finds a known instance.
Walk walkInlineQos(PRESCstReaderCollator *c, MOXCdrStream *s, MIGRtpsKeyHash *out, bool recompute,
                   bool ownList) {
    // ownList says that nothing after the key hash matters to the caller, so the walk may stop
    // there. In a batch the list lies among the sample infos, and the walk has to reach the
    // sentinel, which leaves the stream at the next sample's info.
    MIGRtpsKeyHash scratch{};
    bool found = false;
    for (;;) {
        // An id and a length of two bytes each stand before a parameter, and the sentinel has them
        // too, so a list with fewer than four bytes left before its sentinel is broken.
        if (pavo::cdr::bytesLeft(s) < 4) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                                      "%s", kInsufficientSpace);
            return Walk::failed;
        }
        uint16_t id = 0;
        uint16_t length = 0;
        MOXCdrStream_deserializeUnsignedShort(s, &id);
        MOXCdrStream_deserializeUnsignedShort(s, &length);
        if (id == kPidSentinel) {
            break;
        }
        // Tested before use, because the end of the parameter is computed from this length.
        if (length > pavo::cdr::bytesLeft(s)) {
            failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                     "Failed to get next inline parameter.\n");
            return Walk::failed;
        }
        if (id == kPidKeyHash) {
            // With recompute the hash is read into scratch, so out keeps its content unless a
            // known instance supplies the reader's form.
            MIGRtpsKeyHash *target = recompute ? &scratch : out;
            char *end = s->currentPosition + length;
            // A parameter shorter than a full hash is refused. A longer one is accepted and its
            // surplus skipped through end: 20 bytes with a 16-byte hash move the stream by 20.
            if (length < MIG_RTPS_KEY_HASH_MAX_LENGTH || !MIGRtpsKeyHash_deserialize(target, s)) {
                failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Inline parameter: keyhash.\n");
                return Walk::failed;
            }
            if (ownList && !recompute) {
                return Walk::found;
            }
            // The walk goes on from here, so if the list holds a second key hash, the later one
            // counts.
            found = true;
            s->currentPosition = end;
            continue;
        }
        if (!MOXCdrStream_incrementCurrentPosition(s, length)) {
            failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                     "Failed to get next inline parameter.\n");
            return Walk::failed;
        }
    }
    if (!found) {
        return Walk::notFound;
    }
    if (!recompute) {
        return Walk::found;
    }
    // The writer's XCDR hash finds the instance through its secondary hash.
    PRESInstanceHandle handle{};
    std::memcpy(handle.keyHash, scratch.value, sizeof(handle.keyHash));
    handle.length = scratch.length;
    // Kinds 0 to 2 are the ones findInstance looks up in the secondary list, if the queue has one.
    handle.kind = scratch.length == 0 ? 0 : (c->property.forceMd5KeyHash ? 2 : 1);
    const PRESCstReaderCollatorKeyedEntry *known = PRESCstReaderCollator_findInstance(c, &handle);
    // Not an error: the writer's form cannot serve as the reader's hash, so getKeyHash goes on to
    // compute it from the payload.
    if (known == nullptr) {
        return Walk::notFound;
    }
    *out = known->keyHash;
    return Walk::found;
}

// Skips the parameters of an inline QoS list up to its sentinel.
bool skipInlineQos(MOXCdrStream *s) {
    // Serves batch samples that are ignored: their parameters still have to be passed over to
    // reach the next sample info.
    for (;;) {
        if (pavo::cdr::bytesLeft(s) < 4) {
            failedTo(MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                     "Common Data Representation (CDR) stream. Should have at least 4 bytes "
                     "remaining.\n");
            return false;
        }
        uint16_t id = 0;
        uint16_t length = 0;
        MOXCdrStream_deserializeUnsignedShort(s, &id);
        MOXCdrStream_deserializeUnsignedShort(s, &length);
        if (id == kPidSentinel) {
            return true;
        }
        if (length > pavo::cdr::bytesLeft(s) || !MOXCdrStream_incrementCurrentPosition(s, length)) {
            failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                     "Failed to go to the next parameter in Common Data Representation (CDR) "
                     "stream.\n");
            return false;
        }
    }
}

int localKeyHash(PRESCstReaderCollator *c, MIGRtpsKeyHash *out,
                 const PRESCstReaderCollatorLocalSample *local) {
    const int32_t kind = local->handle.kind;
    // Kinds 3 and 4 fit a reader with XCDR2, other nonzero kinds one without it. A handle that
    // fits has its hash copied, which saves hashing the data. With reader mask 0x2, kind 3 is
    // copied while kind 1 is hashed anew from the data.
    if (kind != 0 && ((kind == 3 || kind == 4) == readerXcdr2(c))) {
        std::memcpy(out->value, local->handle.keyHash, sizeof(out->value));
        out->length = local->handle.length;
        return 1;
    }
    // With neither a fitting handle nor data, the call succeeds and out stays as the caller left
    // it.
    if (local->data == nullptr) {
        return 1;
    }
    if (plugin(c).instanceToKeyHash == nullptr ||
        !plugin(c).instanceToKeyHash(c->typePluginEndpointData, out, local->data,
                                     hashEncapsulation(c))) {
        failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash from instance for localData.\n");
        return 0;
    }
    return 1;
}

// Sets the payload stream's length to the sample's serialized length inside
// a batch; false when it is more than the payload holds.
bool limitToSample(MOXCdrStream *s, int32_t serializedLength) {
    // Here bufferLength is the room from the start of the sample, because the callers narrow the
    // stream first. They also save payloadUncompressed, which is cleared below and is not among
    // the fields Narrowed puts back.
    if (serializedLength < 0 || static_cast<uint64_t>(serializedLength) > s->bufferLength) {
        return false;
    }
    s->bufferLength = static_cast<uint32_t>(serializedLength);
    s->payloadUncompressed = 0;
    return true;
}

} // namespace

extern "C" {

// Handle kinds 0 to 2 search the secondary list if the queue has one; otherwise the primary list
// is searched, whatever the kind. The instance found may have no registered entry, so callers that
// need one test isRegistered.
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_findInstance(PRESCstReaderCollator *c,
                                                                    const PRESInstanceHandle *h) {
    // Only the key hash the list compares and hashes by is read: the rest
    // of the search record is left unset (this runs for every sample).
    PRESCstReaderCollatorKeyedEntry key;
    const bool secondary = c->secondaryKeyedList != nullptr && h->kind >= 0 && h->kind <= 2;
    MIGRtpsKeyHash &hash = secondary ? key.secondaryKeyHash : key.keyHash;
    std::memcpy(hash.value, h->keyHash, sizeof(hash.value));
    hash.length = h->length;
    // Leaves before the shortcut below, which compares primary hashes and would be wrong for a
    // secondary one.
    if (secondary) {
        return findIn(c->secondaryKeyedList, &key);
    }
    // A writer's samples mostly repeat the instance before: the last one
    // found is asked first (it is forgotten whenever an instance is removed).
    PRESCstReaderCollatorKeyedEntry *last = c->lastFoundInstance;
    if (last != nullptr && sameKeyHash(last->keyHash, hash)) {
        return last;
    }
    PRESCstReaderCollatorKeyedEntry *found = findIn(c->keyedList, &key);
    if (found != nullptr) {
        c->lastFoundInstance = found;
    }
    return found;
}

// Hashes the key or sample at the stream's position and leaves the position where it was. A full
// sample with no forced encapsulation is hashed by the plugin straight from its bytes; a key-only
// payload or a forced encapsulation is deserialized into a key holder and hashed from there.
// failReason is set to 5 up front and not reset, so it has a meaning just when 0 is returned.
int PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(PRESCstReaderCollator *c,
                                                         int32_t *failReason, MIGRtpsKeyHash *out,
                                                         int keyOnly, int withEncapsulationHeader,
                                                         uint16_t encapsulationId,
                                                         REDAWorker * /*worker*/) {
    MOXCdrStream *s = c->stream;
    Narrowed narrowed(s);
    if (failReason != nullptr) {
        *failReason = 5;
    }
    const PRESTypePlugin &tp = plugin(c);
    void *qos = c->property.typePluginQos;
    uint16_t forced = encapsulationId;
    // Once this test has forced an encapsulation, the version test below is passed over and the
    // sample takes the way through the key holder.
    if (forced == kNotForced && tp.serializedKeyHashFlag != 0 && withEncapsulationHeader) {
        uint16_t id = 0;
        if (MOXCdrStream_peekEncapsulationId(s, &id) && (id == 0xC000 || id == 0xC001)) {
            forced = hashEncapsulation(c);
        }
    }
    // A payload of the other encoding version than the reader's hashes in the
    // reader's version all the same: a writer that announced both versions
    // may send either, and the same key must name one instance whatever the
    // writer chose.
    if (forced == kNotForced && withEncapsulationHeader) {
        uint16_t id = 0;
        // For a reader with mask 0x2 and a payload id of the other version, forced becomes 6. An
        // id for which encodingVersionOf gives 0 forces nothing.
        if (MOXCdrStream_peekEncapsulationId(s, &id) && encodingVersionOf(id) != 0 &&
            (encodingVersionOf(id) == 2) != readerXcdr2(c)) {
            forced = hashEncapsulation(c);
        }
    }
    if (forced == kNotForced && !keyOnly) {
        if (tp.serializedSampleToKeyHash == nullptr ||
            !tp.serializedSampleToKeyHash(c->typePluginEndpointData, s, out,
                                          withEncapsulationHeader, qos)) {
            failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash from serialized stream.");
            return 0;
        }
        return 1;
    }
    KeyHolder holder(c);
    if (holder.sample() == nullptr) {
        failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "type plugin sample.");
        return 0;
    }
    const PRESTypePluginDeserializeFunction read =
        keyOnly ? tp.deserializeKey : (tp.deserialize != nullptr ? tp.deserialize : nullptr);
    int drop = 0;
    if (read == nullptr || !read(c->typePluginEndpointData, holder.address(), &drop, s,
                                 withEncapsulationHeader, 1, qos)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                  "%s in topic \"%s\" of type \"%s\".\n",
                                  keyOnly ? "key" : "sample",
                                  c->property.topicName != nullptr ? c->property.topicName : "",
                                  c->property.typeName != nullptr ? c->property.typeName : "");
        return 0;
    }
    // A sample the plugin asks to drop is no failure; it gets a zero hash of length 0.
    if (drop) {
        zeroKeyHash(out, 0);
        return 1;
    }
    // With no header to read, the stream's encapsulationKind has to be set beforehand, as
    // getLastInstanceKeyHash does for a batch.
    const uint16_t encapsulation = forced == kNotForced ? s->encapsulationKind : forced;
    if (tp.instanceToKeyHash == nullptr ||
        !tp.instanceToKeyHash(c->typePluginEndpointData, out, holder.sample(), encapsulation)) {
        failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash from instance.\n");
        return 0;
    }
    return 1;
}

// Sources are tried in turn: the local sample, the inline hash, then the payload. A result of 1
// does not by itself mean that out was written: a received sample with neither hash nor payload
// leaves it alone, which in a batch keeps the hash of the sample before. Callers should therefore
// pass out with a defined value.
int PRESCstReaderCollator_getKeyHash(PRESCstReaderCollator *c, MIGRtpsKeyHash *out,
                                     PRESCstReaderCollatorRemoteWriterQueue *writer,
                                     MIGReceivedSample *received,
                                     const PRESCstReaderCollatorLocalSample *local, int32_t flags,
                                     int inBatch, int32_t serializedLength, REDAWorker *worker) {
    // True when the writer's inline hash is not in the reader's form. An unknown writer counts as
    // one without XCDR2. With reader mask 0x3, a writer mask of 0x1 gives true and 0x3 gives
    // false.
    const bool recompute =
        readerXcdr2(c) && (writer == nullptr || (writer->dataRepresentationMask & 0x2u) == 0);
    if (local != nullptr) {
        return localKeyHash(c, out, local);
    }
    if (received == nullptr) {
        return 0;
    }
    // A message's own list is rewound, since the walk may have stopped in its middle before. The
    // batch stream is shared by the samples and must already stand at this sample's list.
    MOXCdrStream *qos = inBatch ? c->batchSampleInfoStream : &received->inlineQosStream;
    if (!inBatch) {
        MOXCdrStream_resetPosition(qos);
    }
    Walk walk = Walk::notFound;
    if ((flags & 0x02) != 0) {
        walk = walkInlineQos(c, qos, out, recompute, !inBatch);
        if (walk == Walk::failed) {
            return 0;
        }
    }
    if (walk == Walk::found) {
        return 1;
    }
    // The two flag sets put the same roles on different bits: key-only is 0x08 in a message and
    // 0x20 in a batch, data is 0x04 and 0x08. Bit 0x08 thus means key in the one and data in the
    // other.
    const bool keyOnly = (flags & (inBatch ? 0x20 : 0x08)) != 0;
    const bool data = (flags & (inBatch ? 0x08 : 0x04)) != 0;
    if (!keyOnly && !data) {
        return 1;
    }
    MOXCdrStream *payload = c->stream;
    int ok = 0;
    {
        Narrowed narrowed(payload);
        const int32_t saved = payload->payloadUncompressed;
        if (!inBatch || limitToSample(payload, serializedLength)) {
            // Batch samples have no encapsulation header of their own, hence the 0 for them. With
            // recompute the reader's form is forced, so the result can be compared with the hashes
            // the primary list holds.
            ok = PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(
                c, nullptr, out, keyOnly, inBatch ? 0 : 1,
                recompute ? hashEncapsulation(c) : kNotForced, worker);
        }
        payload->payloadUncompressed = saved;
    }
    if (!ok) {
        failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash from serialied key or sample.\n");
        return 0;
    }
    return 1;
}

// Computes the primary hash and then, if asked, the secondary one from the first source that has
// it: the previous sample of the batch, the known instance, or a second pass over the payload. The
// two passes narrow the stream in separate blocks, so the second starts at the same byte as the
// first.
int PRESCstReaderCollator_getSampleKeyHashes(
    PRESCstReaderCollator *c, int32_t *failReason, int *primaryFound, int *secondaryFound,
    MIGRtpsKeyHash *primary, MIGRtpsKeyHash *secondary, const MIGRtpsKeyHash *previousPrimary,
    const MIGRtpsKeyHash *previousSecondary, PRESCstReaderCollatorRemoteWriterQueue * /*writer*/,
    int computeSecondary, int readerUsesXcdr2, int inBatch, int keyOnly, int32_t serializedLength,
    REDAWorker *worker) {
    MOXCdrStream *payload = c->stream;
    {
        Narrowed narrowed(payload);
        const int32_t saved = payload->payloadUncompressed;
        // When both hashes are wanted, the primary is pinned to the reader's form. An XCDR2 reader
        // gets id 6 here and id 0 for the secondary, another reader the reverse, so the two cannot
        // end up in the same form.
        const uint16_t encapsulation =
            computeSecondary == 1 ? (readerUsesXcdr2 ? kCdr2BigEndian : kCdrBigEndian) : kNotForced;
        const bool ok = (!inBatch || limitToSample(payload, serializedLength)) &&
                        PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(
                            c, failReason, primary, keyOnly, !inBatch, encapsulation, worker);
        payload->payloadUncompressed = saved;
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "serialized key/sample to keyhash");
            return 0;
        }
    }
    *primaryFound = 1;
    // A caller that already has the secondary hash says so through secondaryFound and is spared
    // the second pass.
    if (computeSecondary != 1 || *secondaryFound) {
        return 1;
    }
    // Equal primary hashes name the same instance, so the secondary hash of the sample before
    // holds for this one too.
    if (previousPrimary != nullptr && previousSecondary != nullptr && inBatch &&
        previousPrimary->length == primary->length &&
        std::memcmp(previousPrimary->value, primary->value, sizeof(primary->value)) == 0) {
        *secondary = *previousSecondary;
        *secondaryFound = 1;
        return 1;
    }
    PRESInstanceHandle own{};
    std::memcpy(own.keyHash, primary->value, sizeof(own.keyHash));
    own.length = primary->length;
    own.kind = primary->length == 0 ? 0 : c->handleKind;
    PRESCstReaderCollatorKeyedEntry *known = nullptr;
    // An empty primary hash has kind 0, which findInstance looks up in the secondary list. The
    // other branch searches the primary list directly and leaves lastFoundInstance alone.
    if (own.kind == 0 && c->secondaryKeyedList != nullptr) {
        known = PRESCstReaderCollator_findInstance(c, &own);
    } else {
        PRESCstReaderCollatorKeyedEntry key{};
        key.keyHash = *primary;
        known = findIn(c->keyedList, &key);
    }
    // A secondary hash of length 0 means that the instance has none yet; it is then computed and
    // stored below.
    if (known != nullptr && known->secondaryKeyHash.length != 0) {
        *secondary = known->secondaryKeyHash;
        *secondaryFound = 1;
        return 1;
    }
    // The secondary list holds the form of the version that is not the
    // reader's, whatever this writer announced: a writer of both versions
    // whose payloads are in that version filled the slot with the reader's
    // own form before, and the hash-only disposes of another writer of that
    // version then found no instance.
    {
        Narrowed narrowed(payload);
        const int32_t saved = payload->payloadUncompressed;
        const bool ok = (!inBatch || limitToSample(payload, serializedLength)) &&
                        PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(
                            c, failReason, secondary, keyOnly, !inBatch,
                            readerUsesXcdr2 ? kCdrBigEndian : kCdr2BigEndian, worker);
        payload->payloadUncompressed = saved;
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialized key to keyhash");
            return 0;
        }
    }
    // Reported for a new instance too, which then files it beside its own:
    // a later sample that carries the writer's hash alone finds it.
    *secondaryFound = 1;
    if (known != nullptr && c->secondaryKeyedList != nullptr) {
        // The hash must be in the entry before the node goes in, because the secondary list is
        // searched by it. If the insertion fails, a warning is logged and the sample still gets
        // both hashes.
        known->secondaryKeyHash = *secondary;
        if (REDAHashedSkiplist_assertNodeEA(c->secondaryKeyedList, nullptr, known, 0) == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "secondary node");
        }
    }
    return 1;
}

// Gives the hash of the last sample in the message that counts. It points c->stream, and for a
// batch c->batchSampleInfoStream too, at the memory of the received message and leaves them there,
// so callers must not count on what these streams held before.
int PRESCstReaderCollator_getLastInstanceKeyHash(PRESCstReaderCollator *c, MIGRtpsKeyHash *out,
                                                 PRESCstReaderCollatorRemoteWriterQueue *writer,
                                                 MIGReceivedSample *received,
                                                 const PRESCstReaderCollatorLocalSample *local,
                                                 REDAWorker *worker) {
    zeroKeyHash(out, MIG_RTPS_KEY_HASH_MAX_LENGTH);
    if (local != nullptr) {
        // Without data, the handle's hash is copied as it is; the kind test of localKeyHash
        // applies just when there is data to hash instead.
        if (local->data == nullptr) {
            std::memcpy(out->value, local->handle.keyHash, sizeof(out->value));
            out->length = local->handle.length;
            return 1;
        }
        if (!PRESCstReaderCollator_getKeyHash(c, out, writer, nullptr, local, 0, 0, 0, worker)) {
            failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash for local data.\n");
            zeroKeyHash(out, MIG_RTPS_KEY_HASH_MAX_LENGTH);
            return 0;
        }
        return 1;
    }
    if (received == nullptr) {
        return 0;
    }
    const bool little = (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN) != 0;
    MOXCdrStream *payload = c->stream;
    // A negative length is taken as an empty payload, as the cast would otherwise make it a huge
    // one.
    MOXCdrStream_setBuffer(payload, received->serializedData.pointer,
                           static_cast<uint32_t>(received->serializedData.length < 0
                                                     ? 0
                                                     : received->serializedData.length));
    setOrder(payload, little);
    if (received->batchInfo.length <= 0 || received->batchInfo.pointer == nullptr) {
        if (!PRESCstReaderCollator_getKeyHash(c, out, writer, received, nullptr,
                                              static_cast<int32_t>(received->submessageFlags), 0, 0,
                                              worker)) {
            failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash.\n");
            zeroKeyHash(out, MIG_RTPS_KEY_HASH_MAX_LENGTH);
            return 0;
        }
        return 1;
    }
    // A batch: one encapsulation header, then the samples back to back.
    uint16_t id = 0;
    if (!MOXCdrStream_peekEncapsulationId(payload, &id) ||
        !MOXCdrStream_incrementCurrentPosition(payload, 4)) {
        failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Batch sample data.\n");
        return 0;
    }
    // The samples are hashed without a header, so the id of the batch's one header is kept on the
    // stream for them. It also sets the payload's byte order, while the sample infos keep that of
    // the submessage.
    payload->encapsulationKind = id;
    setOrder(payload, (id & 0x1u) != 0);
    MOXCdrStream *infos = c->batchSampleInfoStream;
    MOXCdrStream_setBuffer(infos, received->batchInfo.pointer,
                           static_cast<uint32_t>(received->batchInfo.length));
    setOrder(infos, little);
    // Sample infos and payload advance side by side: one info, then that sample's bytes. Both have
    // to move for ignored samples as well, or later infos would be matched with the wrong data.
    while (pavo::cdr::bytesLeft(infos) > 0) {
        char *start = infos->currentPosition;
        unsigned char pad = 0;
        unsigned char flags = 0;
        uint16_t toInlineQos = 0;
        uint32_t length = 0;
        // The fields are read in wire order. pad may not exceed length, or length - pad would
        // wrap. toInlineQos counts from after the first four bytes: with 16, the inline QoS starts
        // at start + 20, and those 20 bytes must lie within the infos.
        if (!MOXCdrStream_deserializeOctet(infos, &pad) ||
            !MOXCdrStream_deserializeOctet(infos, &flags) ||
            !MOXCdrStream_deserializeUnsignedShort(infos, &toInlineQos) ||
            !MOXCdrStream_deserializeUnsignedLong(infos, &length) || pad > length ||
            toInlineQos < fixedPartAfterHeader(flags) ||
            static_cast<uint64_t>(toInlineQos) + 4 >
                static_cast<uint64_t>(infos->buffer + infos->bufferLength - start)) {
            failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Batch sample info.\n");
            zeroKeyHash(out, MIG_RTPS_KEY_HASH_MAX_LENGTH);
            return 0;
        }
        // Steps over the timestamp and the sequence-number offset, which the hash does not need.
        infos->currentPosition = start + 4 + toInlineQos;
        const bool removed = (flags & 0x10u) != 0;
        if (c->property.acceptWriterRemovedBatchSamples || !removed) {
            // out comes in with the hash of the sample before. The copy lets a failure hand that
            // hash back instead of a partly written one.
            const MIGRtpsKeyHash before = *out;
            if (!PRESCstReaderCollator_getKeyHash(c, out, writer, received, nullptr, flags, 1,
                                                  static_cast<int32_t>(length - pad), worker)) {
                failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Keyhash.\n");
                *out = before;
                return 0;
            }
        } else if ((flags & 0x02u) != 0 && !skipInlineQos(infos)) {
            failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                     "Skip invalid parameters of invalid batch sample.\n");
            return 0;
        }
        // Moves by the full length, padding included: with length 24 and pad 3 the hash is taken
        // from 21 bytes, and the next sample starts 24 further on.
        if (length > pavo::cdr::bytesLeft(payload) ||
            !MOXCdrStream_incrementCurrentPosition(payload, static_cast<int32_t>(length))) {
            failedTo(MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Batch sample data.\n");
            return 0;
        }
    }
    return 1;
}

// ---- serialized keys ----

int PRESCstReaderCollator_getSerializedKey(PRESCstReaderCollator *c,
                                           PRESCstReaderCollatorKeyedEntry *instance,
                                           const void *keySample, REDAWorker * /*worker*/) {
    // With this key kind the hash itself is the key, so the pointer leads into the entry and there
    // is no buffer to give back. The pointer must not be null, since getKeyX takes null for an
    // instance without a key.
    if (c->keyKind == 1) {
        instance->serializedKey = reinterpret_cast<char *>(instance->keyHash.value);
        instance->serializedKeyLength = 0;
        return 1;
    }
    if (c->keyKind != 2) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "key kind");
        return 0;
    }
    // Without a pool no keys are kept; getKey then fails for such an instance with a warning.
    if (c->serializedKeyPool == nullptr) {
        instance->serializedKey = nullptr;
        instance->serializedKeyLength = 0;
        return 1;
    }
    if (keySample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "key sample");
        return 0;
    }
    const PRESTypePlugin &tp = plugin(c);
    // The size the pool was asked for (its buffers may be rounded up).
    const int64_t poolSize =
        int64_t{c->keySizeCapped ? c->property.poolBufferMaxSize : c->maxSerializedKeySize} + 4;
    // Four bytes more than the key, for the word before it that tells where the buffer came from.
    // Without a cap the pool's size covers the largest key, so pool and need are equal.
    int64_t need = poolSize;
    if (c->keySizeCapped) {
        const uint32_t size = tp.getSerializedSampleSize != nullptr
                                  ? tp.getSerializedSampleSize(c->typePluginEndpointData, 0,
                                                               keyEncapsulation(c), 0, keySample)
                                  : static_cast<uint32_t>(c->maxSerializedKeySize);
        // The greatest size let through, 0xFFFFFFFB, plus 4 gives 0xFFFFFFFF, so the sum still
        // fits in 32 bits.
        if (size > 0xFFFFFFFBu) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialized sample size");
            return 0;
        }
        need = int64_t{size} + 4;
    }
    char *buffer = nullptr;
    uint32_t origin = 1;
    // A key too large for the pool gets a buffer from the heap. With a cap of 16 the pool has 20
    // bytes: a 16-byte key needs 20 and comes from the pool, a 20-byte key needs 24 and is
    // allocated with origin 0.
    if (poolSize < need) {
        origin = 0;
        if (need > 0x7FFFFFFF ||
            !MOXOsapiHeap_allocateBufferAligned(&buffer, static_cast<size_t>(need), 4)) {
            buffer = nullptr;
        }
    } else {
        buffer =
            static_cast<char *>(REDAFastBufferPool_getBufferWithSize(c->serializedKeyPool, -1));
    }
    if (buffer == nullptr) {
        failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "serialized key buffer");
        failedTo(MOX_LOG_FAILED_TO_GET_TEMPLATE, "serialized key");
        return 0;
    }
    // Written before the key is serialized, because returnKeyBuffer reads this word and is also
    // called when serializing fails.
    std::memcpy(buffer, &origin, sizeof(origin));
    instance->serializedKey = buffer + 4;
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, buffer + 4, static_cast<uint32_t>(need - 4));
    setOrder(&stream, true);
    stream.encapsulationKind = keyEncapsulation(c);
    stream.zeroOnAlign = c->property.keySerializationMode == 0;
    if (tp.serializeKey == nullptr ||
        !tp.serializeKey(c->typePluginEndpointData, keySample, &stream, 0, keyEncapsulation(c), 1,
                         c->property.typePluginQos)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s", "key");
        // The buffer goes back and both fields are cleared, so the instance keeps no pointer to
        // memory it no longer owns.
        PRESCstReaderCollator_returnKeyBuffer(c, instance->serializedKey);
        instance->serializedKey = nullptr;
        instance->serializedKeyLength = 0;
        return 0;
    }
    // Records the bytes written, not the size of the buffer, which may be larger; getKey reads
    // back just this many.
    instance->serializedKeyLength = static_cast<uint32_t>(stream.currentPosition - stream.buffer);
    return 1;
}

void PRESCstReaderCollator_returnKeyBuffer(PRESCstReaderCollator *c, char *key) {
    if (key == nullptr) {
        return;
    }
    // key must come from the buffer branch of getSerializedKey, where the origin word stands four
    // bytes before it. The pointer set for key kind 1 leads into the entry and has no such word,
    // so it must not be passed here.
    char *origin = key - 4;
    uint32_t word = 0;
    std::memcpy(&word, origin, sizeof(word));
    // Nonzero marks a pool buffer and 0 a heap buffer. Both are returned from the origin word on,
    // not from the key, since that is the address they were obtained with.
    if (word != 0) {
        REDAFastBufferPool_returnBuffer(c->serializedKeyPool, origin);
    } else {
        MOXOsapiHeap_freeBufferAligned(origin);
    }
}

// ---- lookups ----

void PRESCstReaderCollator_lookupInstance(PRESCstReaderCollator *c, const void *keySample,
                                          PRESInstanceHandle *handle) {
    // The key is hashed in the reader's own form and looked up with the queue's handle kind. An
    // instance that is known but not registered gives the nil handle, as does a failed hash, so
    // the caller cannot tell the two apart.
    MIGRtpsKeyHash hash{};
    const PRESTypePlugin &tp = plugin(c);
    if (tp.instanceToKeyHash == nullptr ||
        !tp.instanceToKeyHash(c->typePluginEndpointData, &hash, keySample, hashEncapsulation(c))) {
        setNil(handle);
        return;
    }
    std::memcpy(handle->keyHash, hash.value, sizeof(handle->keyHash));
    handle->length = hash.length;
    handle->kind = c->handleKind;
    if (!isRegistered(PRESCstReaderCollator_findInstance(c, handle))) {
        setNil(handle);
    }
}

void PRESCstReaderCollator_lookupInstanceX(PRESCstReaderCollator *c, const uint32_t *keyWords,
                                           PRESInstanceHandle *handle) {
    // The words go in with the highest byte first, whatever the machine's order: 0x01020304
    // becomes the bytes 1, 2, 3, 4. getKeyX puts them together again in the same way.
    for (int i = 0; i < 4; ++i) {
        handle->keyHash[4 * i] = static_cast<unsigned char>(keyWords[i] >> 24);
        handle->keyHash[4 * i + 1] = static_cast<unsigned char>(keyWords[i] >> 16);
        handle->keyHash[4 * i + 2] = static_cast<unsigned char>(keyWords[i] >> 8);
        handle->keyHash[4 * i + 3] = static_cast<unsigned char>(keyWords[i]);
    }
    handle->length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    handle->kind = 1;
    if (!isRegistered(PRESCstReaderCollator_findInstance(c, handle))) {
        setNil(handle);
    }
}

// resultCode may be null. It starts at 1, the general failure, becomes 2 when no registered
// instance matches the handle, and 0 at the end on success, so early returns need not set it.
int PRESCstReaderCollator_getKey(PRESCstReaderCollator *c, int32_t *resultCode, void *keySample,
                                 const PRESInstanceHandle *handle, REDAWorker * /*worker*/) {
    if (resultCode != nullptr) {
        *resultCode = 1;
    }
    if (c->keyKind != 2) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "key kind");
        return 0;
    }
    const PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(c, handle);
    if (!isRegistered(k)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "instance not found");
        if (resultCode != nullptr) {
            *resultCode = 2;
        }
        return 0;
    }
    if (k->serializedKey == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "instance has no key");
        return 0;
    }
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, k->serializedKey, k->serializedKeyLength);
    // Byte order and encapsulation are set by hand to match what getSerializedKey wrote, because
    // the kept key has no header; the header argument of the calls below is 0 for the same reason.
    setOrder(&stream, true);
    stream.encapsulationKind = keyEncapsulation(c);
    const PRESTypePlugin &tp = plugin(c);
    void *qos = c->property.typePluginQos;
    if (tp.deserializeKeySample != nullptr) {
        if (!tp.deserializeKeySample(c->typePluginEndpointData, keySample, &stream, 0, 1, qos)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "deserializeKey");
            return 0;
        }
    } else {
        // deserializeKey takes the address of a sample pointer, so a local copy is passed and the
        // caller's own pointer cannot be changed.
        void *sample = keySample;
        int drop = 0;
        if (tp.deserializeKey == nullptr ||
            !tp.deserializeKey(c->typePluginEndpointData, &sample, &drop, &stream, 0, 1, qos)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                      "%s in topic \"%s\" of type \"%s\".\n", "key",
                                      c->property.topicName != nullptr ? c->property.topicName : "",
                                      c->property.typeName != nullptr ? c->property.typeName : "");
            return 0;
        }
    }
    if (resultCode != nullptr) {
        *resultCode = 0;
    }
    return 1;
}

// For key kind 1 the key is the hash itself, so it is read from keyHash and nothing is
// deserialized. The result codes are those of getKey.
int PRESCstReaderCollator_getKeyX(PRESCstReaderCollator *c, int32_t *resultCode, uint32_t *keyWords,
                                  const PRESInstanceHandle *handle, REDAWorker * /*worker*/) {
    if (resultCode != nullptr) {
        *resultCode = 1;
    }
    if (c->keyKind != 1) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "key kind");
        return 0;
    }
    const PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(c, handle);
    if (!isRegistered(k)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "instance not found");
        if (resultCode != nullptr) {
            *resultCode = 2;
        }
        return 0;
    }
    if (k->serializedKey == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "instance has no key");
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        // Highest byte first, the reverse of lookupInstanceX: the bytes 1, 2, 3, 4 give
        // 0x01020304.
        const unsigned char *b = k->keyHash.value + 4 * i;
        keyWords[i] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
                      uint32_t{b[3]};
    }
    if (resultCode != nullptr) {
        *resultCode = 0;
    }
    return 1;
}

void PRESCstReaderCollator_getInstanceHandle(const PRESCstReaderCollator *c,
                                             PRESInstanceHandle *handle,
                                             const PRESCstReaderCollatorRegisteredKeyedEntry *r) {
    const PRESCstReaderCollatorKeyedEntry *k = r->instance;
    // For an instance with an empty hash just the kind is written; the handle's other fields stay
    // as they were.
    if (k->keyHash.length == 0) {
        handle->kind = 0;
        return;
    }
    handleOf(c, k, handle);
}

int PRESCstReaderCollator_isInstanceRegistered(PRESCstReaderCollator *c,
                                               const PRESInstanceHandle *handle) {
    if (c->keyKind != 1 && c->keyKind != 2) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "key kind");
        return 0;
    }
    // An instance that the queue knows but that has no registered entry counts as not registered.
    return isRegistered(PRESCstReaderCollator_findInstance(c, handle)) ? 1 : 0;
}

void PRESCstReaderCollator_getInstanceInfo(PRESCstReaderCollator *c,
                                           PRESCstReaderCollatorInstanceInfo *info,
                                           const PRESInstanceHandle *handle) {
    // Works on a copy, because the kind is replaced: the queue's own kind is used whatever the
    // caller's handle says, and a handle of length 0 is looked up as nil.
    PRESInstanceHandle key = *handle;
    if (handle->length == 0) {
        setNil(&key);
    } else {
        key.kind = c->handleKind;
    }
    const PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(c, &key);
    // When nothing is found, just found is written, so the words must not be read without testing
    // it. A registered entry is not required here.
    if (k == nullptr) {
        info->found = 0;
        return;
    }
    info->found = 1;
    info->words[0] = k->info[0];
    info->words[1] = k->info[1];
}

void PRESCstReaderCollator_getNextInstanceHandle(PRESCstReaderCollator *c,
                                                 PRESInstanceHandle *handle,
                                                 const PRESInstanceHandle *previous) {
    // Copied before handle is cleared, so the caller may pass the same object for both and step
    // through the instances with one handle.
    const PRESInstanceHandle from = *previous;
    setNil(handle);
    REDAHashedSkiplist *list = c->keyedList;
    PRESCstReaderCollatorKeyedEntry key{};
    std::memcpy(key.keyHash.value, from.keyHash, sizeof(key.keyHash.value));
    key.keyHash.length = from.length;
    const int bucket = bucketOf(list, &key);
    REDASkiplistNode *before = nullptr;
    REDASkiplistNode *node = pavo::pres::collator::findNode(list->buckets[bucket], &key, &before);
    // The instance of the previous handle may have been removed in the meantime; the walk then
    // goes on from the place where it would have stood.
    if (node == nullptr) {
        node = before; // the last node below the key, or the head
    }
    // From the node (or head) step to the following one.
    auto next = [list](REDASkiplistNode *n) -> REDASkiplistNode * {
        // Follows the bottom level of the bucket and then moves to the next bucket. The order is
        // thus that of the hash buckets, and null means that the last one is done.
        if (n->forward[0] != nullptr) {
            return n->forward[0];
        }
        REDASkiplistNode *position = n;
        return REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(list, &position) ? position
                                                                                     : nullptr;
    };
    // From the nil handle the walk starts at the node found; from any other
    // handle at the one after it.
    REDASkiplistNode *candidate =
        (node == list->buckets[bucket]->head || !isNil(from)) ? next(node) : node;
    for (; candidate != nullptr; candidate = next(candidate)) {
        const auto *k = static_cast<const PRESCstReaderCollatorKeyedEntry *>(candidate->userData);
        // Instances that are not registered or hold no entries are stepped over. If none is left,
        // handle keeps the nil value set at the start, which tells the caller that the walk is
        // over.
        if (isRegistered(k) && REDAInlineList_getSize(&k->registeredEntry->entries) > 0) {
            handleOf(c, k, handle);
            return;
        }
    }
}

} // extern "C"

// Sample signatures, the related epoch, and the signature data of samples
// and trusted states.
#include "cdr/cdr_log.h"
#include "cdr/cdr_print.h"
#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "pavo/bytes.hpp"
#include "pres/pres_signature.h"

namespace {

// A hash counts only if its VALID flag is set. A null pointer is treated the same as an unset
// hash, and both marshalling functions then leave the hash out.
bool hashIsSet(const MOXOsapiHash *hash) {
    return hash != nullptr && (hash->flags & MOX_OSAPI_HASH_FLAG_VALID) != 0;
}

// The logging context is optional: without one, the category check in the macro below gets a null
// pointer.
const uint32_t *categoryOf(const MOXOsapiContext *context) {
    return context != nullptr ? &context->category : nullptr;
}

// A "FAILED TO SERIALIZE" line when the module's masks or the caller's
// activity category ask for it.
#define PRESSignatureLog_serializeFailure(context, format, ...)                                    \
    do {                                                                                           \
        if (PRESLog_isEnabled(MOX_LOG_BIT_EXCEPTION, kSubmodule) ||                                \
            MOXLog_isCategoryEnabled(categoryOf(context), MOX_LOG_BIT_EXCEPTION)) {                \
            MOXLogMessageParamString_printWithParams(                                              \
                MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, __FILE__,       \
                __LINE__, __func__, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, format, __VA_ARGS__);   \
        }                                                                                          \
    } while (0)

// Element callback that PRESSampleSignature_print hands to the array printer, called with one
// octet at a time.
void printSignatureOctet(const void *value, const char *name, int indent) {
    MOXCdrType_printOctet(value, name, indent);
}

} // namespace

extern "C" {

// Writes epoch, nonce, length and then the octets; PRESSampleSignature_deserialize reads them in
// this order, so both must change together. The verified member is not written. The unnamed first
// parameter is not used.
int PRESSampleSignature_serialize(void *, const struct PRESSampleSignature *signature,
                                  struct MOXCdrStream *stream) {
    if (!MOXCdrStream_serializeUnsignedLongLong(stream, &signature->epoch)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "sampleSignature epoch");
        return 0;
    }
    if (!MOXCdrStream_serializeUnsignedLong(stream, &signature->nonce)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "sampleSignature nonce");
        return 0;
    }
    // Only the octets the record holds can be written.
    if (signature->length > PRES_SAMPLE_SIGNATURE_MAX_LENGTH ||
        !MOXCdrStream_serializeUnsignedLong(stream, &signature->length)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "sampleSignature length");
        return 0;
    }
    // Writes just the used octets, not the whole array. The reader knows how many follow from the
    // length written before.
    if (!MOXCdrStream_serializePrimitiveArray(stream, signature->signature, signature->length,
                                              MOX_CDR_OCTET_TYPE)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "sampleSignature value");
        return 0;
    }
    return 1;
}

// Fills the record member by member, so on failure the epoch and nonce may already hold new
// values. Callers should use the record only after a result of 1.
int PRESSampleSignature_deserialize(struct PRESSampleSignature *signature,
                                    struct MOXCdrStream *stream) {
    if (!MOXCdrStream_deserializeUnsignedLongLong(stream, &signature->epoch)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "sampleSignature epoch");
        return 0;
    }
    if (!MOXCdrStream_deserializeUnsignedLong(stream, &signature->nonce)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "sampleSignature nonce");
        return 0;
    }
    // Read into a local first, so that a value from the stream reaches the record only after it
    // has passed the limit check.
    uint32_t length = 0;
    if (!MOXCdrStream_deserializeUnsignedLong(stream, &length)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "sampleSignature length");
        return 0;
    }
    // The octets go into a fixed array of this size, so a larger length must be refused before the
    // array is read. A length equal to the maximum is accepted.
    if (length > PRES_SAMPLE_SIGNATURE_MAX_LENGTH) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_uu,
                          static_cast<unsigned>(PRES_SAMPLE_SIGNATURE_MAX_LENGTH), length);
        return 0;
    }
    signature->length = length;
    if (!MOXCdrStream_deserializePrimitiveArray(stream, signature->signature, length,
                                                MOX_CDR_OCTET_TYPE)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "sampleSignature value");
        return 0;
    }
    // A signature that has just been read has not been checked yet, so a leftover flag from an
    // earlier use of the record must not survive.
    signature->verified = 0;
    return 1;
}

void PRESSampleSignature_print(const struct PRESSampleSignature *signature, const char *name,
                               int indent) {
    // A null result from the preamble means that there are no members to print, so the record is
    // not touched after it.
    if (MOXCdrType_printPreamble(signature, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printUnsignedLongLong(&signature->epoch, "Epoch", indent + 1);
    MOXCdrType_printUnsignedLong(&signature->nonce, "Nonce", indent + 1);
    MOXCdrType_printUnsignedLong(&signature->length, "Length", indent + 1);
    // The stored length is printed unchanged above, but the octets shown are limited to what the
    // array holds, so a record with an excessive length can still be printed.
    const uint32_t length = signature->length < PRES_SAMPLE_SIGNATURE_MAX_LENGTH
                                ? signature->length
                                : PRES_SAMPLE_SIGNATURE_MAX_LENGTH;
    MOXCdrType_printArray(signature->signature, length, 1, printSignatureOctet, "Signature",
                          indent + 1);
}

// Builds the octets in big-endian order, independent of the host: epoch (8), nonce (4), status
// info (4), then the hash if it is set. A hash of 16 octets gives 32 in all, and no hash gives 16.
// out->length is the capacity on entry and the number of octets written on success, so it must be
// set again before the buffer is reused.
int PRESSampleSignatureUtil_marshallSampleSignatureDataI(
    struct REDABuffer *out, uint64_t epoch, uint32_t nonce, MIGRtpsStatusInfo statusInfo,
    const struct MOXOsapiHash *hash, const struct MOXOsapiContext *loggingContext) {
    // A negative length is taken as zero capacity; converted directly to an unsigned size, it
    // would become a huge one.
    const auto capacity = static_cast<std::size_t>(out->length > 0 ? out->length : 0);
    pavo::ByteWriter w(out->pointer, capacity, pavo::ByteOrder::Big);
    if (!w.writeU64(epoch)) {
        PRESSignatureLog_serializeFailure(loggingContext, "Epoch (%llu).",
                                          static_cast<unsigned long long>(epoch));
        return 0;
    }
    if (!w.writeU32(nonce)) {
        PRESSignatureLog_serializeFailure(loggingContext, "Nonce (%u).", nonce);
        return 0;
    }
    if (!w.writeU32(statusInfo)) {
        PRESSignatureLog_serializeFailure(loggingContext, "Status info (%u).", statusInfo);
        return 0;
    }
    // The hash length is checked against the size of its value array before the octets are read
    // from it. An unset hash is skipped without any marker and is not an error.
    if (hashIsSet(hash) && (hash->length > MOX_OSAPI_HASH_VALUE_MAX_LENGTH ||
                            !w.writeBytes(hash->value, hash->length))) {
        PRESSignatureLog_serializeFailure(loggingContext, "Sample hash array with length %u.",
                                          static_cast<unsigned>(hash->length));
        return 0;
    }
    // Reached only on success. After a failure out->length still holds the capacity, although some
    // octets may already have been written.
    out->length = static_cast<int32_t>(w.offset());
    return 1;
}

// Uses the layout of PRESSampleSignatureUtil_marshallSampleSignatureDataI without the status info:
// 12 octets plus the hash if it is set, so 28 with a 16-octet hash. out->length again goes from
// capacity to size, and failures are logged without a context.
int PRESTrustedState_marshallSignatureDataI(const struct PRESTrustedState *state,
                                            struct REDABuffer *out) {
    const auto capacity = static_cast<std::size_t>(out->length > 0 ? out->length : 0);
    pavo::ByteWriter w(out->pointer, capacity, pavo::ByteOrder::Big);
    if (!w.writeU64(state->epoch)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "epoch");
        return 0;
    }
    if (!w.writeU32(state->nonce)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "nonce");
        return 0;
    }
    if (hashIsSet(&state->hash) && (state->hash.length > MOX_OSAPI_HASH_VALUE_MAX_LENGTH ||
                                    !w.writeBytes(state->hash.value, state->hash.length))) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "sample hash value");
        return 0;
    }
    out->length = static_cast<int32_t>(w.offset());
    return 1;
}

// Written as two 32-bit values, high before low, rather than as one 64-bit value. The order is
// therefore fixed here and does not depend on the byte order of the stream.
int PRESRelatedEpoch_serialize(void *, const struct PRESRelatedEpoch *epoch,
                               struct MOXCdrStream *stream) {
    if (!MOXCdrStream_serializeUnsignedLong(stream, &epoch->high)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "relatedEpoch.high");
        return 0;
    }
    if (!MOXCdrStream_serializeUnsignedLong(stream, &epoch->low)) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_SERIALIZE_FAILURE_s, "relatedEpoch.low");
        return 0;
    }
    return 1;
}

} // extern "C"

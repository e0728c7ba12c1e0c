// The participant discovery sample: defaults, key and key hash, and the
// parameters every participant form writes and reads.
#include <cstddef>
#include <cstring>

#include "Encoding.hpp"
#include "disc/builtinParameters.hpp"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "log/DiscLog.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_parameterList.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

using Sample = DISCBuiltinTopicParticipantData;
using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

// An RTPS locator is a 4 byte kind, a 4 byte port and a 16 byte address.
constexpr uint32_t kLocatorBytes = 24;
// Three 4 byte prefix words, for host, application and instance, and a 4 byte object id.
constexpr uint32_t kGuidBytes = 16;

void logText(int level, const MOXLogMessage *head, const char *text) {
    DISCLog_paramString(level, head, "%s", text);
}
void serializeFailed(const char *text) {
    logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, text);
}
void deserializeFailed(const char *text) {
    logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, text);
}

// Kind -1 marks a slot that holds no locator. The memset also clears the address, which
// readLocator relies on when it checks for an empty IPv4 address.
MOXNetioLocator invalidLocator() {
    MOXNetioLocator locator;
    std::memset(&locator, 0, sizeof(locator));
    locator.kind = -1;
    return locator;
}

// Builds the state a sample has before any parameter is read. Whatever a sender may leave out must
// have its meaning here, because an absent parameter simply leaves the value in place.
PRESParticipantParameter makeDefaultParameter() {
    PRESParticipantParameter p;
    // Gives null pointers, zero counts and empty masks. The bootstrap reader depends on this: a
    // non-null domain tag is how it notices a repeated one.
    std::memset(&p, 0, sizeof(p));
    p.protocolVersion = DISC_RTPS_PROTOCOL_VERSION;
    p.leaseDuration = MOXNtpTime{100, 0};
    // Differs from domain 0, which is valid; the serializer and the size computation skip the
    // parameter at -1.
    p.domainId = -1;
    p.reachabilityLeaseDuration = MOX_NTP_TIME_INFINITE;
    const MOXNetioLocator invalid = invalidLocator();
    // All slots are marked invalid, not just the used ones, so an entry beyond the count never
    // looks like a locator of kind 0.
    for (MOXNetioLocator &l : p.metatrafficUnicastLocator.locators) {
        l = invalid;
    }
    for (MOXNetioLocator &l : p.metatrafficMulticastLocator.locators) {
        l = invalid;
    }
    for (MOXNetioLocator &l : p.defaultUnicastLocator.locators) {
        l = invalid;
    }
    for (MOXNetioLocator &l : p.defaultMulticastLocator.locators) {
        l = invalid;
    }
    return p;
}

// Built on the first call and then shared read-only; the language guarantees that concurrent first
// calls initialize it once. Samples take copies of it.
const PRESParticipantParameter &defaultParameter() {
    static const PRESParticipantParameter value = makeDefaultParameter();
    return value;
}

const DISCMessageSource *sourceOf(const MOXCdrStream *stream) {
    return static_cast<const DISCMessageSource *>(stream->userContext);
}

// The source holds only the three prefix words, so the object id of the participant itself is
// added. Without a source the result is all zero, which isZero recognizes as unknown.
MIGRtpsGuid guidOfSource(const DISCMessageSource *source) {
    if (source == nullptr) {
        return MIGRtpsGuid{0, 0, 0, 0};
    }
    return MIGRtpsGuid{source->hostId, source->appId, source->instanceId,
                       DISC_PARTICIPANT_OBJECT_ID};
}

bool isZero(const MIGRtpsGuid &guid) {
    return guid.hostId == 0 && guid.appId == 0 && guid.instanceId == 0 && guid.objectId == 0;
}

// Null both when there is no endpoint data and when the endpoint has no context; guidOmitted
// treats the two alike and sends the GUID.
const PRESRtpsContext *contextOf(void *endpointData) {
    return endpointData != nullptr ? static_cast<EndpointData *>(endpointData)->rtpsContext
                                   : nullptr;
}

// The GUID may be left out only if the receiver can rebuild it from the message header through
// guidOfSource. That needs the optimization enabled and a sample about the sending participant
// itself, whose prefix matches the context. A secure participant sends its GUID in every case. The
// serializer and participantGuidSize both ask here, so size and content agree.
bool guidOmitted(void *endpointData, const Sample *sample) {
    const PRESRtpsContext *context = contextOf(endpointData);
    return context != nullptr && context->enableRtpsDiscoveryOptimization != 0 &&
           DISCBuiltinTopicParticipantData_isSecure(sample) == 0 &&
           sample->guid.hostId == context->hostId && sample->guid.appId == context->appId &&
           sample->guid.instanceId == context->instanceId;
}

// The reader of a serialized key: only the GUID.
int readKeyParameter(void *, int *ok, void *sample, MOXCdrStream *stream, uint32_t parameterId,
                     int32_t, int32_t, int32_t, void *) {
    // Stricter than the search below: a parameter other than the GUID fails the key instead of
    // being skipped. The failure goes out through *ok, while the return value of 1 means the
    // parameter was dealt with.
    if (parameterId != DISC_PID_PARTICIPANT_GUID ||
        MIGRtpsGuid_deserialize(&static_cast<Sample *>(sample)->guid, stream) == 0) {
        *ok = 0;
    }
    return 1;
}

// Carries the result of a walk by findGuidParameter. The guid starts as the one from the message
// source and is replaced only if the sample contains its own. A separate failed flag is needed
// because *ok is cleared both on success and on a read error.
struct GuidSearch {
    MIGRtpsGuid guid;
    bool found;
    bool failed;
};

// Stops the walk at the GUID parameter.
int findGuidParameter(void *, int *ok, void *search, MOXCdrStream *stream, uint32_t parameterId,
                      int32_t, int32_t, int32_t, void *) {
    // Returning 1 with *ok untouched lets the walk go on to the next parameter.
    if (parameterId != DISC_PID_PARTICIPANT_GUID) {
        return 1;
    }
    auto *s = static_cast<GuidSearch *>(search);
    // Read into a local, so a failed read does not leave a partly overwritten GUID in the search.
    MIGRtpsGuid guid{};
    if (MIGRtpsGuid_deserialize(&guid, stream) == 0) {
        s->failed = true;
    } else {
        s->guid = guid;
        s->found = true;
    }
    *ok = 0;
    return 1;
}

// Writes one parameter with the same id for every locator, not one parameter holding the list;
// readLocator puts the list together again by appending.
template <int N>
bool writeLocators(MOXCdrStream *stream, const MOXNetioLocator (&locators)[N], int32_t count,
                   uint16_t id) {
    // The count is limited to the array, so a bad value cannot lead past its end: with N = 4, a
    // count of 6 writes 4 locators and a count of -1 writes none. getSerializedSampleSize limits
    // the counts in the same way.
    const int32_t n = count < 0 ? 0 : (count > N ? N : count);
    for (int32_t i = 0; i < n; ++i) {
        if (PRESTypePlugin_serializeNonPrimitiveParameter(
                stream, &locators[i], &untyped<MOXNetioLocator, MIGRtps_serializeIpv6Locator>, id,
                0, 0, 0, nullptr, nullptr) == 0) {
            return false;
        }
    }
    return true;
}

// One RTPS locator, or with ipv4 one IPv4 address, appended to the list.
void readLocator(int *ok, const Sample *sample, Pool *pool, MOXCdrStream *stream,
                 const LocatorList &list, bool ipv4) {
    // Filled locally and appended as the last step, so a failed or skipped value does not change
    // the list.
    MOXNetioLocator locator = invalidLocator();
    if (ipv4) {
        if (MIGRtps_deserializeIpv4Address(reinterpret_cast<unsigned char *>(&locator.address),
                                           stream) == 0) {
            *ok = 0;
            return;
        }
        // An all zero address means no address. It is dropped without an error and takes no slot.
        static const unsigned char kInvalid[16] = {};
        if (std::memcmp(&locator.address, kInvalid, sizeof(kInvalid)) == 0) {
            return;
        }
        // The address parameter carries only the address, so the kind has to be set here.
        locator.kind = 1;
    } else if (MIGRtps_deserializeIpv6Locator(&locator, stream) == 0) {
        *ok = 0;
        return;
    }
    // The value has been read by now, so dropping it leaves the stream where it belongs. A locator
    // too many only causes a warning and the sample stays valid with the first list.limit entries.
    // Without a pool there is no place to remember that a warning was given.
    if (*list.count >= list.limit) {
        warnLocatorOverflow(sample->guid, pool != nullptr ? &pool->locatorOverflowWarned : nullptr,
                            list);
        return;
    }
    list.locators[(*list.count)++] = locator;
}

} // namespace

extern "C" {

// Gives the shared defaults as they are, including DISC_RTPS_PROTOCOL_VERSION, which
// setDefaultParameterValues replaces in a sample.
const PRESParticipantParameter *DISCBuiltinTopicParticipantData_getDefaultParameter(void) {
    return &defaultParameter();
}

// The stream's message source is the receive path's interpreter context,
// whose head is laid out as the source record.
static_assert(offsetof(MIGInterpreterContext, sourceVersion) ==
              offsetof(DISCMessageSource, protocolVersion));
static_assert(offsetof(MIGInterpreterContext, sourceVendorId) ==
              offsetof(DISCMessageSource, vendorId));
static_assert(offsetof(MIGInterpreterContext, sourceGuidPrefix) ==
              offsetof(DISCMessageSource, hostId));
// The prefix must be exactly three packed words, or hostId, appId and instanceId of the source
// record would not fall on it.
static_assert(sizeof(MIGRtpsGuidPrefix) == 3 * sizeof(uint32_t));

// Overwrites the parameter block as a whole without returning anything the old one pointed to. A
// sample that was read before must first go through returnParticipantBuffers, as both deserialize
// functions do.
void DISCBuiltinTopicParticipantData_setDefaultParameterValues(Sample *sample,
                                                               const DISCMessageSource *source) {
    if (sample->parameter != nullptr) {
        *sample->parameter = defaultParameter();
        // Version and vendor describe the sender, so they come from the message and not from the
        // defaults. Without a source they become 0, and our own vendor's parameters are then
        // ignored.
        sample->parameter->protocolVersion = source != nullptr ? source->protocolVersion : 0;
        sample->parameter->vendorId = source != nullptr ? source->vendorId : 0;
    }
    // Set even when there is no parameter block, since the key does not depend on it.
    sample->guid = guidOfSource(source);
}

// Only the identity token counts; protection masks, permissions and algorithms do not make a
// participant secure. A sample without a parameter block, such as a bare key, is not secure.
int DISCBuiltinTopicParticipantData_isSecure(const Sample *sample) {
    if (sample->parameter == nullptr) {
        return 0;
    }
    const PRESDataHolder &token = sample->parameter->participantSecurityTokens.identityToken;
    return token.classId != nullptr || token.properties.length > 0 ||
                   token.binaryProperties.length > 0
               ? 1
               : 0;
}

// Guards the parameters whose content is specific to our vendor: readers accept them from these
// two ids and ignore them from any other.
int DISCBuiltinTopicParticipantData_isOwnVendor(uint16_t vendorId) {
    return vendorId == 0x0101 || vendorId == 0x010A ? 1 : 0;
}

// Leaves parameter null and does not set the defaults; the caller has to attach a block before
// using the serializers, which dereference it unchecked.
void DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeData(Sample *sample) {
    std::memset(sample, 0, sizeof(*sample));
}

int DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(Sample *sample,
                                                                        int allocate) {
    std::memset(sample, 0, sizeof(*sample));
    // Without allocation the sample is usable for its key alone, as parameter stays null after the
    // memset.
    if (allocate == 0) {
        return 1;
    }
    if (!MOXOsapiHeap_allocateStructure(&sample->parameter, PRESParticipantParameter)) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                            "PRESParticipantParameter (%lu bytes).",
                            static_cast<unsigned long>(sizeof(PRESParticipantParameter)));
        return 0;
    }
    // Must follow the allocation, as the defaults are written only into an existing block. With no
    // source the GUID, the version and the vendor are 0.
    DISCBuiltinTopicParticipantData_setDefaultParameterValues(sample, nullptr);
    return 1;
}

// The counterpart of initializeDataEx with allocation. It frees the block itself and not the
// buffers its members point to. A block that did not come from that allocation must be passed with
// deallocate at 0.
void DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(Sample *sample,
                                                                       int deallocate) {
    if (deallocate != 0 && sample->parameter != nullptr) {
        MOXOsapiHeap_freeStructure(sample->parameter);
        sample->parameter = nullptr;
    }
}

int DISCBuiltinTopicParticipantCommonDataPlugin_getKeyKind(void *) {
    return 1;
}

// Shares writeGuidKeyHash with serializedSampleToKeyHash, so a sample in memory and the same
// sample in serialized form get equal hashes.
int DISCBuiltinTopicParticipantCommonDataPlugin_instanceToKeyHash(void *, MIGRtpsKeyHash *keyHash,
                                                                  const void *sample, uint16_t) {
    writeGuidKeyHash(static_cast<const Sample *>(sample)->guid, keyHash);
    return 1;
}

// Finds the key without building a sample. It starts with the GUID from the message source, lets a
// GUID in the parameter list replace it, and hashes the result. That also covers a sample whose
// sender left the GUID out.
int DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash(void *,
                                                                          MOXCdrStream *stream,
                                                                          MIGRtpsKeyHash *keyHash,
                                                                          int, void *) {
    GuidSearch search{guidOfSource(sourceOf(stream)), false, false};
    const int32_t id = readEncapsulationId(stream);
    // With any other id, or when the header could not be read, the list is not walked and the GUID
    // from the source is used.
    if (id == DISC_ENCAPSULATION_PL_CDR_BE || id == DISC_ENCAPSULATION_PL_CDR_LE || id == 10 ||
        id == 11) {
        // The byte order must be set before the walk, since parameter headers and the GUID are
        // read with it: ids PL_CDR_BE and 10 are big endian, the other two little endian.
        setStreamOrder(stream, id == DISC_ENCAPSULATION_PL_CDR_BE || id == 10
                                   ? MOX_CDR_BIG_ENDIAN
                                   : MOX_CDR_LITTLE_ENDIAN);
        (void)PRESTypePlugin_deserializeParameterSequence(
            &search, stream, nullptr, &findGuidParameter, 0, 0, nullptr, nullptr);
        // The result of the walk is ignored on purpose, because finding the GUID also ends it with
        // *ok at 0. Only this flag tells a GUID that could not be read from one that was found.
        if (search.failed) {
            deserializeFailed("Participant guid.");
            return 0;
        }
    }
    // Reached with zeros when there was no message source and the list held no GUID either.
    // Hashing them would give unrelated participants the same key.
    if (isZero(search.guid)) {
        deserializeFailed("Participant guid is UNKNOWN, which is unexpected.");
        return 0;
    }
    writeGuidKeyHash(search.guid, keyHash);
    return 1;
}

int DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(MOXCdrStream *stream) {
    // The header is copied straight into the buffer, so the space check has to be made here.
    if (pavo::cdr::bytesLeft(stream) < 4) {
        serializeFailed("CDR encapsulation.");
        return 0;
    }
    // The id announces the order the stream already writes in, so that order must be chosen before
    // this call.
    const unsigned char id = stream->endian == MOX_CDR_BIG_ENDIAN ? DISC_ENCAPSULATION_PL_CDR_BE
                                                                  : DISC_ENCAPSULATION_PL_CDR_LE;
    // Written as single bytes, because the header has one fixed layout whatever the order of the
    // data after it.
    const unsigned char header[4] = {0, id, 0, 0};
    std::memcpy(stream->currentPosition, header, sizeof(header));
    stream->currentPosition += sizeof(header);
    return 1;
}

// Handles only the encapsulation. If the caller says there is none, the stream keeps the byte
// order it has.
int DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(MOXCdrStream *stream,
                                                            int readEncapsulation) {
    if (readEncapsulation == 0) {
        return 1;
    }
    const int32_t id = readEncapsulationId(stream);
    if (id < 0) {
        deserializeFailed("CDR encapsulation.");
        return 0;
    }
    // Only the two parameter list encodings are accepted here, fewer than
    // serializedSampleToKeyHash takes.
    if (id != DISC_ENCAPSULATION_PL_CDR_BE && id != DISC_ENCAPSULATION_PL_CDR_LE) {
        return 0;
    }
    setStreamOrder(stream,
                   id == DISC_ENCAPSULATION_PL_CDR_BE ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN);
    return 1;
}

// Writes the GUID even where serializeGuid would leave it out, because here the GUID is the whole
// content.
int DISCBuiltinTopicParticipantCommonDataPlugin_serializeKey(void *, const void *sample,
                                                             MOXCdrStream *stream,
                                                             int serializeEncapsulation, uint16_t,
                                                             int serializeKey, void *) {
    if (serializeEncapsulation != 0 &&
        DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(stream) == 0) {
        return 0;
    }
    if (serializeKey == 0) {
        return 1;
    }
    const Sample *s = static_cast<const Sample *>(sample);
    if (PRESTypePlugin_serializeNonPrimitiveParameter(
            stream, &s->guid, &untyped<MIGRtpsGuid, MIGRtpsGuid_serialize>,
            DISC_PID_PARTICIPANT_GUID, 0, 0, 0, nullptr, nullptr) == 0) {
        serializeFailed("Participant guid.");
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

// Rebuilds a sample from a key: defaults and source GUID first, then the GUID in the stream
// replaces it. The other fields stay at their defaults.
int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(void *endpointData, void **sample,
                                                               int *, MOXCdrStream *stream,
                                                               int deserializeEncapsulation,
                                                               int deserializeKey, void *) {
    Sample *s = static_cast<Sample *>(*sample);
    if (DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(stream, deserializeEncapsulation) ==
        0) {
        return 0;
    }
    // Must come before the defaults, which overwrite the pointers to buffers that may still be
    // borrowed from the pools.
    pavo::disc::returnParticipantBuffers(endpointData, s);
    DISCBuiltinTopicParticipantData_setDefaultParameterValues(s, sourceOf(stream));
    // Even with no key to read, the sample leaves here with the GUID of the message source.
    if (deserializeKey == 0) {
        return 1;
    }
    return PRESTypePlugin_deserializeParameterSequence(s, stream, nullptr, &readKeyParameter, 0, 0,
                                                       nullptr, nullptr);
}

uint32_t DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedKeyMaxSize(
    void *, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    uint32_t offset = currentAlignment;
    if (includeEncapsulation != 0) {
        // The offset keeps running through the encapsulation, so the padding counted afterwards
        // starts from the position behind it.
        offset += pad2(offset) + 4;
    }
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset);
    offset += kGuidBytes;
    // The second header is the end marker, which has no value.
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset);
    return offset - currentAlignment;
}

// Success does not mean that bytes were written: when the GUID may be omitted, this returns 1 with
// the stream unchanged.
int DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(void *endpointData,
                                                              const Sample *sample,
                                                              MOXCdrStream *stream) {
    if (guidOmitted(endpointData, sample)) {
        return 1;
    }
    if (PRESTypePlugin_serializeNonPrimitiveParameter(
            stream, &sample->guid, &untyped<MIGRtpsGuid, MIGRtpsGuid_serialize>,
            DISC_PID_PARTICIPANT_GUID, 0, 0, 0, nullptr, nullptr) == 0) {
        serializeFailed("Participant guid.");
        return 0;
    }
    return 1;
}

// Writes the parameters shared by the participant forms and leaves GUID and end marker to the
// caller. Each failure is logged here. What is written under which condition must match
// getSerializedSampleSize.
int DISCBuiltinTopicParticipantCommonDataPlugin_serializeParameters(void *, const Sample *sample,
                                                                    MOXCdrStream *stream,
                                                                    int includeDefaultUnicast) {
    const PRESParticipantParameter &p = *sample->parameter;
    if (!writeLocators(stream, p.metatrafficUnicastLocator.locators,
                       p.metatrafficUnicastLocator.count, DISC_PID_METATRAFFIC_UNICAST_LOCATOR)) {
        serializeFailed("Metatraffic unicast locators.");
        return 0;
    }
    if (!writeLocators(stream, p.metatrafficMulticastLocator.locators,
                       p.metatrafficMulticastLocator.count,
                       DISC_PID_METATRAFFIC_MULTICAST_LOCATOR)) {
        serializeFailed("Metatraffic multicast locators.");
        return 0;
    }
    if (includeDefaultUnicast != 0 &&
        !writeLocators(stream, p.defaultUnicastLocator.locators, p.defaultUnicastLocator.count,
                       DISC_PID_DEFAULT_UNICAST_LOCATOR)) {
        serializeFailed("Default unicast locator.");
        return 0;
    }
    // An empty partition list is the default at the receiver, so it is not sent.
    if (p.partitionQosPolicy.length != 0 &&
        PRESTypePlugin_serializeNonPrimitiveParameter(
            stream, &p.partitionQosPolicy,
            &untyped<PRESPartitionQosPolicy, DISCBuiltin_serializePartitionQosPolicy>,
            DISC_PID_PARTITION, 0, 0, 0, nullptr, nullptr) == 0) {
        serializeFailed("Partition qos policy.");
        return 0;
    }
    // Sent even when it is 0, which is why the size computation adds 4 bytes without a condition.
    if (PRESTypePlugin_serializePrimitiveParameter(stream, &p.vendorBuiltinEndpointMask,
                                                   MOX_CDR_UNSIGNED_LONG_TYPE,
                                                   DISC_PID_VENDOR_BUILTIN_ENDPOINT_SET) == 0) {
        serializeFailed("Vendor builtin endpoint mask.");
        return 0;
    }
    return 1;
}

// The form for callers that want default unicast locators included, whatever the initial peers
// are.
int DISCBuiltinTopicParticipantCommonDataPlugin_serializeAllParameters(void *endpointData,
                                                                       const Sample *sample,
                                                                       MOXCdrStream *stream, int) {
    return DISCBuiltinTopicParticipantCommonDataPlugin_serializeParameters(endpointData, sample,
                                                                           stream, 1);
}

// Splits a received id into its flags and the plain id that the switch statements compare, and
// returns the pool to read into. The id is changed in place, so a caller that needs the received
// one must save it first.
Pool *DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(void *endpointData,
                                                                             uint32_t *parameterId,
                                                                             int *mustUnderstand,
                                                                             int *vendorSpecific) {
    const uint32_t id = *parameterId;
    *mustUnderstand = (id & PRES_TYPEPLUGIN_PID_MUST_UNDERSTAND_BIT) != 0 ? 1 : 0;
    *vendorSpecific = (id & PRES_TYPEPLUGIN_PID_VENDOR_SPECIFIC_BIT) != 0 ? 1 : 0;
    uint32_t bare =
        id & ~(PRES_TYPEPLUGIN_PID_MUST_UNDERSTAND_BIT | PRES_TYPEPLUGIN_PID_VENDOR_SPECIFIC_BIT);
    // The vendor flag is put back because vendor parameters are known by ids that include it, and
    // the same number without the flag may be a different, standard parameter. The size of the
    // number picks the flag: 0x3FFF takes the first form, 0x4000 the second.
    if (*vendorSpecific != 0) {
        bare |= bare < 0x4000 ? PRES_TYPEPLUGIN_PID_VENDOR_SPECIFIC
                              : PRES_TYPEPLUGIN_PID_VENDOR_SPECIFIC_BIT;
    }
    *parameterId = bare;
    // Null without endpoint data; the readers then have no pool to take buffers from and no place
    // for the overflow flag.
    return endpointData != nullptr ? static_cast<EndpointData *>(endpointData)->pool : nullptr;
}

// Follows the same contract as the bootstrap reader: the result says whether the id was known, and
// *ok reports a bad value. It must return 0 only while the stream is untouched, because the caller
// then passes the same value on.
int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeCommonParameterValue(
    int *ok, Sample *sample, Pool *pool, MOXCdrStream *stream, uint32_t parameterId,
    int acceptDefaultUnicast) {
    PRESParticipantParameter &p = *sample->parameter;
    // Ties each list to its own count, limit and name, so that readLocator can serve all of them.
    // The last values 1, 2 and 4 are separate bits, one for each list.
    const LocatorList metaUnicast = {&p.metatrafficUnicastLocator.count,
                                     p.metatrafficUnicastLocator.locators,
                                     PRES_LOCATOR_LIST_MAX_COUNT, "metatraffic unicast", 1u};
    const LocatorList metaMulticast = {
        &p.metatrafficMulticastLocator.count, p.metatrafficMulticastLocator.locators,
        PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT, "metatraffic multicast", 2u};
    const LocatorList defaultUnicast = {&p.defaultUnicastLocator.count,
                                        p.defaultUnicastLocator.locators,
                                        PRES_LOCATOR_LIST_MAX_COUNT, "default unicast", 4u};
    switch (parameterId) {
    case DISC_PID_METATRAFFIC_UNICAST_LOCATOR:
        readLocator(ok, sample, pool, stream, metaUnicast, false);
        return 1;
    case DISC_PID_METATRAFFIC_UNICAST_IPADDRESS:
        readLocator(ok, sample, pool, stream, metaUnicast, true);
        return 1;
    case DISC_PID_METATRAFFIC_MULTICAST_LOCATOR:
        readLocator(ok, sample, pool, stream, metaMulticast, false);
        return 1;
    case DISC_PID_METATRAFFIC_MULTICAST_IPADDRESS:
        readLocator(ok, sample, pool, stream, metaMulticast, true);
        return 1;
    case DISC_PID_DEFAULT_UNICAST_LOCATOR:
        // Reported as unknown and not as skipped, so the caller decides what an unhandled
        // parameter means. The test comes before any reading.
        if (acceptDefaultUnicast == 0) {
            return 0;
        }
        readLocator(ok, sample, pool, stream, defaultUnicast, false);
        return 1;
    case DISC_PID_PARTITION:
        if (DISCBuiltin_deserializePartitionQosPolicy(pool != nullptr ? pool->partitionPool
                                                                      : nullptr,
                                                      &p.partitionQosPolicy, stream) == 0) {
            *ok = 0;
        }
        return 1;
    case DISC_PID_PARTICIPANT_GUID:
        // Replaces the GUID that the defaults took from the message source.
        if (MIGRtpsGuid_deserialize(&sample->guid, stream) == 0) {
            *ok = 0;
        }
        return 1;
    case DISC_PID_VENDOR_BUILTIN_ENDPOINT_SET:
        // From another vendor the mask stays 0 and the parameter still counts as handled, so it is
        // not taken for an unknown one.
        if (DISCBuiltinTopicParticipantData_isOwnVendor(p.vendorId) != 0 &&
            !readU32(stream, p.vendorBuiltinEndpointMask)) {
            *ok = 0;
        }
        return 1;
    default:
        return 0;
    }
}

// Copies the GUID and the common parameters, nothing of the bootstrap fields. Both samples need a
// parameter block, and the destination needs a partition buffer of its own. Returns 0 if a count
// is out of range or the partition does not fit.
int DISCBuiltinTopicParticipantCommonDataPlugin_copy(Sample *destination, const Sample *source,
                                                     int withDefaultUnicast) {
    PRESParticipantParameter &d = *destination->parameter;
    const PRESParticipantParameter &s = *source->parameter;
    destination->guid = source->guid;
    const int32_t metaUnicast = s.metatrafficUnicastLocator.count;
    const int32_t metaMulticast = s.metatrafficMulticastLocator.count;
    // Checked before the assignments, so that a count outside its array does not reach the
    // destination, where later loops would trust it.
    if (metaUnicast < 0 || metaUnicast > PRES_LOCATOR_LIST_MAX_COUNT || metaMulticast < 0 ||
        metaMulticast > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT) {
        return 0;
    }
    d.metatrafficUnicastLocator = s.metatrafficUnicastLocator;
    d.metatrafficMulticastLocator = s.metatrafficMulticastLocator;
    // When this is 0, the destination keeps the default unicast list it had.
    if (withDefaultUnicast != 0) {
        const int32_t count = s.defaultUnicastLocator.count;
        if (count < 0 || count > PRES_LOCATOR_LIST_MAX_COUNT) {
            DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                "Default unicast locator. The number of locators (%u) is greater "
                                "than the max allowed (%u).",
                                static_cast<unsigned>(count),
                                static_cast<unsigned>(PRES_LOCATOR_LIST_MAX_COUNT));
            return 0;
        }
        d.defaultUnicastLocator = s.defaultUnicastLocator;
    }
    const PRESPartitionQosPolicy &from = s.partitionQosPolicy;
    PRESPartitionQosPolicy &to = d.partitionQosPolicy;
    // maximum is the capacity of the destination's buffer: with a maximum of 64, a length of 64
    // fits and 65 is refused.
    if (to.maximum < from.length) {
        return 0;
    }
    if (from.length != 0) {
        if (to.buffer == nullptr || from.buffer == nullptr) {
            logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                    "Partition qos policy.");
            return 0;
        }
        // The characters are copied and not the pointer, so each sample keeps its own buffer, and
        // maximum and buffer of the destination stay as they are.
        std::memcpy(to.buffer, from.buffer, from.length);
    }
    to.length = from.length;
    d.vendorBuiltinEndpointMask = s.vendorBuiltinEndpointMask;
    return 1;
}

// Returns 0 if the common parameters are equal, otherwise the result of the first difference
// found. The GUIDs and the default unicast lists take no part, so equal here does not mean the
// same participant.
int DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(const Sample *a, const Sample *b,
                                                               int withUnicast) {
    const PRESParticipantParameter &l = *a->parameter;
    const PRESParticipantParameter &r = *b->parameter;
    int result = 0;
    // At 0 a change of metatraffic unicast locators goes unnoticed, while multicast, partition and
    // mask are compared regardless.
    if (withUnicast != 0) {
        result = PRESLocatorQosPolicy_compare(&l.metatrafficUnicastLocator,
                                              &r.metatrafficUnicastLocator);
        if (result != 0) {
            return result;
        }
    }
    // The multicast lists through the unicast compare: same element order.
    PRESLocatorQosPolicy left{};
    // Both start zeroed, because the unicast structure may have more slots than the multicast
    // lists fill. The multicast array must not be larger than the unicast one, or the copies below
    // would run past it.
    PRESLocatorQosPolicy right{};
    left.count = l.metatrafficMulticastLocator.count;
    right.count = r.metatrafficMulticastLocator.count;
    std::memcpy(left.locators, l.metatrafficMulticastLocator.locators,
                sizeof(l.metatrafficMulticastLocator.locators));
    std::memcpy(right.locators, r.metatrafficMulticastLocator.locators,
                sizeof(r.metatrafficMulticastLocator.locators));
    result = PRESLocatorQosPolicy_compare(&left, &right);
    if (result != 0) {
        return result;
    }
    result = DISCBuiltin_comparePartitionQosPolicy(&l.partitionQosPolicy, &r.partitionQosPolicy);
    if (result != 0) {
        return result;
    }
    // Zero exactly when the masks are equal; otherwise it is the 32 bit difference, such as 5 - 3
    // = 2 or 3 - 5 = -2.
    return static_cast<int32_t>(l.vendorBuiltinEndpointMask - r.vendorBuiltinEndpointMask);
}

void DISCBuiltinTopicParticipantCommonDataPluginSupport_print(const Sample *sample,
                                                              const char *name, int indent) {
    // A null result means there is nothing further to print for this sample, so the fields are not
    // touched.
    if (MOXCdrType_printPreamble(sample, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printPreamble(&sample->guid, "guid", indent + 1);
    printU32(sample->guid.hostId, "hostId", indent + 2);
    printU32(sample->guid.appId, "appId", indent + 2);
    printU32(sample->guid.instanceId, "instanceId", indent + 2);
    printU32(sample->guid.objectId, "objectId", indent + 2);
    // A sample holding only a key has no parameter block; its GUID has been printed by now.
    if (sample->parameter == nullptr) {
        return;
    }
    const PRESParticipantParameter &p = *sample->parameter;
    MOXCdrType_printArray(p.metatrafficUnicastLocator.locators,
                          static_cast<uint32_t>(p.metatrafficUnicastLocator.count),
                          sizeof(MOXNetioLocator), &MOXNetioLocator_printODT,
                          "metatrafficUnicastLocator", indent + 1);
    MOXCdrType_printArray(p.metatrafficMulticastLocator.locators,
                          static_cast<uint32_t>(p.metatrafficMulticastLocator.count),
                          sizeof(MOXNetioLocator), &MOXNetioLocator_printODT,
                          "metatrafficMulticastLocator", indent + 1);
    DISCBuiltin_printPartitionQosPolicy(&p.partitionQosPolicy, "partitionQosPolicy", indent + 1);
    printMask(p.vendorBuiltinEndpointMask, "vendor built-in endpoint mask", indent + 1);
}

} // extern "C"

// Gives the offset after the GUID parameter: unchanged when the GUID is omitted, otherwise
// padding, a 4 byte header and 16 bytes more, so 0 becomes 20.
uint32_t pavo::disc::participantGuidSize(void *endpointData, const Sample *sample,
                                         uint32_t offset) {
    return guidOmitted(endpointData, sample) ? offset : offset + pad4(offset) + 4 + 16;
}

extern "C" {

// Returns an absolute offset, like the bootstrap counterpart, and leaves out GUID and end marker,
// which the caller adds.
uint32_t DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedSampleSize(
    void *, uint32_t currentAlignment, const Sample *sample, int withDefaultUnicast) {
    const PRESParticipantParameter &p = *sample->parameter;
    uint32_t offset = currentAlignment;
    auto add = [&offset](uint32_t valueBytes) { offset += pad4(offset) + 4 + valueBytes; };
    // The entries of lists and limits belong together by index. A default unicast list that is not
    // sent counts as empty.
    const int32_t lists[3] = {p.metatrafficUnicastLocator.count,
                              p.metatrafficMulticastLocator.count,
                              withDefaultUnicast != 0 ? p.defaultUnicastLocator.count : 0};
    const int32_t limits[3] = {PRES_LOCATOR_LIST_MAX_COUNT, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT,
                               PRES_LOCATOR_LIST_MAX_COUNT};
    for (int l = 0; l < 3; ++l) {
        // The same limiting as in writeLocators, so a count out of range is sized exactly as it is
        // written.
        const int32_t n = lists[l] < 0 ? 0 : (lists[l] > limits[l] ? limits[l] : lists[l]);
        for (int32_t i = 0; i < n; ++i) {
            // Each locator is a parameter with its own header: two locators from offset 0 take 2 *
            // (4 + 24) = 56 bytes.
            add(kLocatorBytes);
        }
    }
    if (p.partitionQosPolicy.length != 0) {
        add(DISCBuiltin_getPartitionSerializedSize(&p.partitionQosPolicy));
    }
    add(4);
    return offset;
}

// The upper bound for any sample: full locator lists and the largest partition the limits allow.
// Unlike getSerializedSampleSize it returns a size and not an offset. GUID and end marker are not
// included.
uint32_t DISCBuiltinTopicParticipantCommonDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, int32_t maxPartitions, int32_t partitionMaxLength,
    int withDefaultUnicast) {
    uint32_t offset = currentAlignment;
    auto add = [&offset](uint32_t valueBytes) {
        offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset) + valueBytes;
    };
    const int locators = PRES_LOCATOR_LIST_MAX_COUNT + PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT +
                         (withDefaultUnicast != 0 ? PRES_LOCATOR_LIST_MAX_COUNT : 0);
    for (int i = 0; i < locators; ++i) {
        add(kLocatorBytes);
    }
    // Negative limits count as 0, since a cast to unsigned would turn -1 into a huge size.
    add(DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(
        0, static_cast<uint32_t>(maxPartitions < 0 ? 0 : maxPartitions),
        static_cast<uint32_t>(partitionMaxLength < 0 ? 0 : partitionMaxLength)));
    add(4);
    return offset - currentAlignment;
}

// Reads the configured limits from the property list. It has to run before the pools are created,
// because they take their sizes from these fields and a limit of 0 means no pool.
int DISCBuiltinTopicParticipantDataPool_setupPoolProperty(Pool *pool,
                                                          const PRESTypePluginAttributeList *list) {
    // Cleared first, so a property missing from the list gives 0 and nothing remains from an
    // earlier call.
    pool->propertyListMaxLength = 0;
    pool->propertyStringMaxLength = 0;
    pool->userDataMaxLength = 0;
    pool->propertyListMaxSerializedSize = 0;
    pool->transportInfoListMaxLength = 0;
    pool->identityTokenLength = 0;
    pool->permissionsTokenLength = 0;
    pool->maxPartitions = 0;
    pool->partitionMaxLength = 0;
    struct Limit {
        const char *name;
        int32_t *signedValue;
        uint32_t *unsignedValue;
    };
    // Each row sets exactly one of the two pointers, which chooses signed or unsigned parsing. The
    // order matters: the list length must come before the string length, because the combined size
    // is computed when the string length is read.
    const Limit limits[] = {
        {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, &pool->propertyListMaxLength, nullptr},
        {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, &pool->propertyStringMaxLength, nullptr},
        {DISC_PROPERTY_USER_DATA_MAX_LENGTH, &pool->userDataMaxLength, nullptr},
        {DISC_PROPERTY_MAX_PARTITIONS, &pool->maxPartitions, nullptr},
        {DISC_PROPERTY_PARTITION_MAX_LENGTH, &pool->partitionMaxLength, nullptr},
        {DISC_PROPERTY_TRANSPORT_INFO_LIST_MAX_LENGTH, &pool->transportInfoListMaxLength, nullptr},
        {DISC_PROPERTY_IDENTITY_TOKEN_LENGTH, nullptr, &pool->identityTokenLength},
        {DISC_PROPERTY_PERMISSIONS_TOKEN_LENGTH, nullptr, &pool->permissionsTokenLength},
    };
    for (const Limit &limit : limits) {
        const char *value = PRESTypePluginAttributeListHelper_getPropertyValue(list, limit.name);
        if (value == nullptr) {
            continue;
        }
        const int parsed = limit.signedValue != nullptr
                               ? MOXOsapiUtility_strtol(value, limit.signedValue)
                               : MOXOsapiUtility_strtoul(value, limit.unsignedValue);
        // A value that cannot be parsed ends the setup with an error and does not fall back to 0,
        // which would silently turn a feature off.
        if (parsed == 0) {
            DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_PARSE_TEMPLATE,
                                "invalid value '%s' for property '%s'.", value, limit.name);
            return 0;
        }
        // Recognizes the string length row by its address. A list length of 32 and a string length
        // of 1024 give 4 + 16 * 32 + 1024 = 1540. If either property is missing or the list length
        // is 0, the size stays 0.
        if (limit.signedValue == &pool->propertyStringMaxLength &&
            pool->propertyListMaxLength > 0) {
            pool->propertyListMaxSerializedSize =
                4 + 16 * pool->propertyListMaxLength + pool->propertyStringMaxLength;
        }
    }
    return 1;
}

int DISCBuiltinTopicParticipantDataPool_initializeCommonPools(
    Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    // A growth limit of 0 asks for no pools at all. This is a success, and the pool pointers are
    // left as they were.
    if (growth->maximal == 0) {
        return 1;
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = *growth;
    pool->parameterPool = REDAFastBufferPool_newWithParams(
        static_cast<int>(sizeof(PRESParticipantParameter)), 8, nullptr, nullptr, nullptr, nullptr,
        &property, "PRESParticipantParameter", 0);
    if (pool->parameterPool == nullptr) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                "PRESParticipantParameter buffer pool.");
        return 0;
    }
    // Optional like the token pools: with a limit of 0 the pointer is not set here, and the
    // partition reader gets whatever the pool structure holds, normally null.
    if (pool->partitionMaxLength > 0) {
        pool->partitionPool = REDAFastBufferPool_newWithParams(
            pool->partitionMaxLength, 1, nullptr, nullptr, nullptr, nullptr, &property, "char", 0);
        if (pool->partitionPool == nullptr) {
            logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                    "Partition buffer pool.");
            // The parameter pool exists by now and has to be deleted, so that a failed call leaves
            // nothing behind.
            DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(pool);
            return 0;
        }
    }
    return 1;
}

// Also serves the failure path above, so either pool may be missing. Resetting the pointers to
// null makes a second call harmless.
void DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(Pool *pool) {
    if (pool->parameterPool != nullptr) {
        REDAFastBufferPool_delete(pool->parameterPool);
        pool->parameterPool = nullptr;
    }
    if (pool->partitionPool != nullptr) {
        REDAFastBufferPool_delete(pool->partitionPool);
        pool->partitionPool = nullptr;
    }
}

} // extern "C"

// The key bytes the interpreted type plugin hashes, for the keyed types of
// the shared sample corpus, next to an independent implementation's
// big-endian key writer (used as a black box through its public headers):
// XCDR2 and XCDR1, both fill variants. Known differences are listed with
// their reason; nothing else may differ. The 16-byte key hash is then these
// bytes padded with zeros, or their MD5 digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Corpus.h"
#include "dds/dds.h"
#include "dds/ddsi/ddsi_cdrstream.h"
#include "dds/ddsi/ddsi_serdata_default.h"
#include "mig/mig_rtps.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_stream.h"

namespace {

namespace sc = sampleCorpus;
using pavo::test::Bytes;

// Differences the comparison accepts, each with its reason.
struct KnownDifference {
    // Matched by content against PeerType::name, so the spelling has to be the same in both
    // tables.
    const char *type;
    // A difference holds for one encoding only: Mut is excused under XCDR1 (false) and must still
    // match under XCDR2.
    bool xcdr2;
    const char *reason;
};
constexpr KnownDifference kKnownDifferences[] = {
    {"Mut", false,
     "an XCDR1 mutable key keeps its parameter header and sentinel; the peer writes it plain"},
};

// Both the type name and the encoding have to match an entry: ("Mut", false) gives true, while
// ("Mut", true) and ("Keyed", false) give false and are compared in full.
bool known(const char *type, bool xcdr2) {
    for (const auto &k : kKnownDifferences) {
        if (std::strcmp(k.type, type) == 0 && k.xcdr2 == xcdr2) {
            return true;
        }
    }
    return false;
}

// Ties a corpus type to the peer's descriptor for it. The name also selects the corpus type and
// the known differences, so a new entry needs the same name in all three.
struct PeerType {
    const char *name;
    const dds_topic_descriptor_t *desc;
    size_t size;
    // Receives a zeroed record of size bytes and writes the key members into it in the peer's
    // layout; the rest stays zero.
    void (*toPeer)(const void *ours, std::vector<unsigned char> &peer);
};

// Only the key members: the peer's key writer reads nothing else.
void mutKey(const void *p, std::vector<unsigned char> &out) {
    reinterpret_cast<corpus_Mut *>(out.data())->k = static_cast<const sc::Mut *>(p)->k;
}
void keyedKey(const void *p, std::vector<unsigned char> &out) {
    const auto &s = *static_cast<const sc::Keyed *>(p);
    auto &q = *reinterpret_cast<corpus_Keyed *>(out.data());
    q.id = s.id;
    // The peer holds the name in a fixed array. Copying at most one byte less than its size leaves
    // the last byte of the zeroed record as terminator; a longer name is cut, and a null name
    // becomes the empty string.
    std::strncpy(q.name, s.name != nullptr ? s.name : "", sizeof q.name - 1);
}

const PeerType kPeerTypes[] = {
    {"Mut", &corpus_Mut_desc, sizeof(corpus_Mut), mutKey},
    {"Keyed", &corpus_Keyed_desc, sizeof(corpus_Keyed), keyedKey},
};

// The peer's key writer over its descriptor's key list and operations.
Bytes peerKey(const PeerType &pt, const void *ours, bool xcdr2) {
    std::vector<unsigned char> record(pt.size, 0);
    pt.toPeer(ours, record);
    // The type below only points at this array, so it has to live until the key has been written.
    std::vector<ddsi_sertype_default_desc_key_t> keys(pt.desc->m_nkeys);
    for (uint32_t i = 0; i < pt.desc->m_nkeys; ++i) {
        keys[i].ops_offs = pt.desc->m_keys[i].m_offset;
        keys[i].idx = pt.desc->m_keys[i].m_idx;
    }
    ddsi_sertype_default type;
    // Members not assigned below are zero rather than indeterminate when the key writer gets the
    // type.
    std::memset(&type, 0, sizeof type);
    type.type.size = pt.desc->m_size;
    type.type.align = pt.desc->m_align;
    type.type.flagset = pt.desc->m_flagset;
    type.type.keys.nkeys = pt.desc->m_nkeys;
    type.type.keys.keys = keys.data();
    type.type.ops.nops = pt.desc->m_nops;
    type.type.ops.ops = const_cast<uint32_t *>(pt.desc->m_ops);
    // The encoding is given twice, here and to the stream; both come from the same flag and have
    // to agree.
    type.write_encoding_version = xcdr2 ? CDR_ENC_VERSION_2 : CDR_ENC_VERSION_1;
    dds_ostreamBE_t os;
    dds_ostreamBE_init(&os, 0, xcdr2 ? CDR_ENC_VERSION_2 : CDR_ENC_VERSION_1);
    dds_stream_write_keyBE(&os, reinterpret_cast<const char *>(record.data()), &type);
    // The bytes are copied out, up to the write index, before the stream releases its buffer.
    Bytes out(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
    dds_ostreamBE_fini(&os);
    return out;
}

// Our writer endpoint of the type, as an interpreted type support sets it up.
struct Ours {
    // All three objects are owned here. The participant data refers to the program set, and the
    // endpoint data is created from the participant data, which fixes the order of construction
    // and destruction.
    MOXXCdrInterpreterPrograms *set = nullptr;
    PRESTypePluginDefaultParticipantData *participant = nullptr;
    PRESTypePluginDefaultEndpointData *data = nullptr;
    explicit Ours(const sc::Type &t) {
        MOXXCdrInterpreterProgramsGenProperty p{};
        p.generateXcdr1 = p.generateXcdr2 = 1;
        p.generateLittleEndian = p.generateBigEndian = 1;
        p.generateNonKeyPrograms = p.generateKeyPrograms = 1;
        p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
        p.externalPointerSize = 8;
        p.unboundedSize = 0x7FFFFFFF;
        set = MOXXCdrInterpreterPrograms_new(t.typeCode, &p, 1 | 2 | 8 | 16);
        const PRESTypePluginAttributeList none{0, nullptr};
        participant = PRESTypePluginDefaultParticipantData_new(&none);
        // The programs have to be attached before the endpoint data is created from this
        // participant.
        participant->interpreterPrograms = set;
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER;
        info.maxSamples = -1;
        data = PRESTypePluginDefaultEndpointData_new(participant, &info, nullptr, nullptr, nullptr,
                                                     nullptr);
    }
    // Deletes in reverse order of creation, so nothing is released while a later object may still
    // refer to it.
    ~Ours() {
        PRESTypePluginDefaultEndpointData_delete(data);
        PRESTypePluginDefaultParticipantData_delete(participant);
        MOXXCdrInterpreterPrograms_delete(set);
    }
    // A copy would delete the same three pointers a second time.
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;

    // Serializes the key of one sample into a 256-byte buffer, which bounds the key size of types
    // added here. Failure returns an empty result, which the test rejects before it compares
    // anything.
    Bytes key(const void *sample, bool xcdr2) {
        Bytes out(256);
        MOXCdrStream s;
        std::memset(&s, 0, sizeof s);
        MOXXCdrStream_initWithBuffer(&s, reinterpret_cast<char *>(out.data()), 256);
        s.zeroOnAlign = 1;
        if (!PRESTypePlugin_interpretedSerializeKeyForKeyhash(
                data, sample, &s, xcdr2 ? MOX_XCDR_ENCAPSULATION_ID_CDR2_BE : 0, nullptr)) {
            return {};
        }
        // Cut to the bytes written, since the unused tail of the buffer would make the comparison
        // fail.
        out.resize(static_cast<size_t>(s.currentPosition - s.buffer));
        return out;
    }
};

using pavo::test::hex;

// Runs each type through both encodings and every fill variant, feeding the same sample to both
// key writers.
TEST(PresKeyHashInterop, KeyBytesEqualThePeers) {
    int compared = 0;
    for (const PeerType &pt : kPeerTypes) {
        const sc::Type &t = sc::byName(pt.name);
        Ours ours(t);
        ASSERT_NE(ours.data, nullptr);
        for (bool xcdr2 : {true, false}) {
            for (int variant = 0; variant < sc::kVariantCount; ++variant) {
                void *sample = sc::newSample(t);
                t.fill(sample, variant);
                const Bytes mine = ours.key(sample, xcdr2);
                const Bytes theirs = peerKey(pt, sample, xcdr2);
                // Both results are copies by now, so the sample is freed before the assertion
                // below, which leaves the function on failure.
                sc::deleteSample(t, sample);
                ASSERT_FALSE(mine.empty()) << pt.name;
                if (known(pt.name, xcdr2)) {
                    // A listed difference has to stay real: once the bytes agree this fails, and
                    // the entry has to be removed. These rounds are not counted as compared.
                    EXPECT_NE(mine, theirs) << pt.name << ": a known difference went away";
                    continue;
                }
                EXPECT_EQ(hex(mine), hex(theirs))
                    << pt.name << (xcdr2 ? " XCDR2" : " XCDR1") << " variant " << variant;
                ++compared;
            }
        }
    }
    // Guards against a run that passes because little was compared. With two variants, Mut counts
    // 2 (XCDR2 only) and Keyed 4 (both encodings), 6 in all, so another known difference for these
    // types would also lower the count below the limit.
    EXPECT_GE(compared, 6);
}

} // namespace

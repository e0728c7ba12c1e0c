// TypeObjects as discovery hands them on, over arbitrary bytes: the factory
// reads one; it is then looked up (names, alias resolution, member
// collections of its structures with their bases, union branches), converted
// to a TypeCode and back, and compared for equality and assignability with
// itself and with a few local types in both directions. The first byte
// picks the byte order (bit 0) and the assignability settings (bits 1-7).
// With PAVO_FUZZ_SEED_DIR set, the local types are written there as seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/cdr/typeCodeCorpus.h"
#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_typeObjectAssignability.h"
#include "xcdr/xcdr_typeObjectFactory.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include "xcdr/xcdr_typeObjectPlugin.h"
#include "xcdr/xcdr_typeObjectToTypeCode.h"

namespace {

using Element = MOXCdrTypeObjectTypeLibraryElement;
using Library = MOXCdrTypeObjectTypeLibrary;

// Bounds the recursion in lookUp. The outermost library is depth 0, so modules nested eight deep
// are still walked and a ninth level returns at once, however deep a received type nests.
constexpr int kMaxModuleDepth = 8;

// Points the stream at bytes without copying them, so the buffer must outlive all use of the
// stream. The length is narrowed to 32 bits; received inputs stay well below that through the size
// limit in LLVMFuzzerTestOneInput.
void attach(MOXCdrStream *s, char *bytes, size_t n, bool bigEndian) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, bytes, static_cast<uint32_t>(n));
    s->endian = bigEndian ? 0 : 1;
    // Swapping depends on the host as well as the data: with nativeEndian 1, big-endian bytes give
    // endian 0 and needByteSwap 1, while little-endian bytes give 1 and 0.
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

// The fixed types that received ones are compared with. The type codes are built through k,
// converted once by the factory, and kept in types for the whole run. The same factory also reads
// the received TypeObjects.
struct Local {
    tctest::Corpus k;
    MOXCdrTypeObjectFactory *factory = nullptr;
    std::vector<MOXCdrTypeObject *> types;

    Local() {
        factory = MOXCdrTypeObjectFactory_new(-1, -1, 1000, 500, nullptr);
        if (factory == nullptr) {
            std::abort();
        }
        const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;
        const uint32_t kFinal = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;
        auto *point =
            k.aggregate(kFinal, "Point", {k.member("x", tcLong, 0), k.member("y", tcLong, 1)});
        auto *color = k.enumeration("Color", {0, 1, 2});
        auto *meters = k.wrap(MOX_CDR_TK_ALIAS, tcLong);
        meters->name = k.name("Meters");
        // Shape gathers many member kinds in one type: a key, a bounded sequence of structures, an
        // enumeration, a two-dimensional array, an alias, strings and an optional member. Its
        // sequence is what writeCyclicMap later rewrites.
        auto *shape = k.aggregate(
            MOX_CDR_TK_STRUCT, "Shape",
            {k.member("name", k.string(16), 0, MOX_CDR_TYPECODE_MEMBER_KEY),
             k.member("points", k.wrap(MOX_CDR_TK_SEQUENCE, point, 8), 1),
             k.member("color", color, 2), k.member("grid", k.array(tcLong, {2, 3}), 3),
             k.member("length", meters, 4), k.member("label", k.string(0, true), 5),
             k.member("extra", &MOXCdr_g_tc_double, 6, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
        auto *measured = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "Measured",
                                     {k.member("id", tcLong, 1, MOX_CDR_TYPECODE_MEMBER_KEY),
                                      k.member("ms", k.wrap(MOX_CDR_TK_SEQUENCE, meters, 0), 2),
                                      k.member("at", point, 7)});
        // Branch s answers to two labels, 2 and 3, and p lists none, so a lookup by label meets
        // single, shared and unlisted cases.
        auto *choice =
            k.unionOf("Choice", tcLong, 2,
                      {k.branch("a", tcLong, 1, {1}), k.branch("s", k.string(0), 2, {2, 3}),
                       k.branch("p", point, 3, {})});
        auto *derived =
            k.aggregate(MOX_CDR_TK_VALUE, "Derived", {k.member("z", &MOXCdr_g_tc_double, 2)});
        // The base is attached after the aggregate is built. Point's members have ids 0 and 1, so
        // z takes id 2 and does not clash with an inherited member.
        derived->type = point;
        // The order matters: writeCyclicMap takes types[1] to be Shape, which holds while Point
        // and Shape come first here and both convert. A type that fails to convert is left out, so
        // the entries in types are never null.
        for (const MOXCdrTypeCode *tc : {point, shape, measured, choice, derived}) {
            MOXCdrTypeObject *to =
                MOXCdrTypeObjectFactory_createTypeObjectFromTypeCode(factory, tc);
            if (to != nullptr) {
                types.push_back(to);
            }
        }
    }

    // Writes one seed in the layout LLVMFuzzerTestOneInput reads: a mode byte, then the serialized
    // TypeObject. Nothing is created on disk if serialization fails.
    static void write(const char *path, const MOXCdrTypeObject *to, bool big) {
        const uint32_t size =
            MOXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, to);
        std::vector<char> out(size + 8);
        MOXCdrStream w;
        attach(&w, out.data(), out.size(), big);
        if (!MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w, 0, 3, 1, nullptr)) {
            return;
        }
        FILE *f = std::fopen(path, "wb");
        if (f == nullptr) {
            return;
        }
        // Bit 0 carries the byte order and the seven assignability settings stay 0, so a seed
        // starts with all of them off.
        const unsigned char mode = static_cast<unsigned char>(big ? 1 : 0);
        std::fwrite(&mode, 1, 1, f);
        std::fwrite(out.data(), 1, static_cast<size_t>(w.currentPosition - out.data()), f);
        std::fclose(f);
    }

    // Shape with its sequence of points made a map whose element type is the
    // map itself: a received type no local one can be, which the walks over
    // element types must refuse rather than follow.
    void writeCyclicMap(const char *dir) const {
        // The method is const, yet it edits the shared Shape through the stored pointer, so the
        // change has to be undone before returning.
        MOXCdrTypeObject *shape = types.size() > 1 ? types[1] : nullptr;
        Library *library = shape != nullptr ? shape->library : nullptr;
        const int32_t n = library != nullptr
                              ? MOXCdrTypeObjectTypeLibraryElementSeq_get_length(&library->element)
                              : 0;
        for (int32_t i = 0; i < n; ++i) {
            Element *e = MOXCdrTypeObjectTypeLibraryElementSeq_get_reference(&library->element, i);
            if (e == nullptr || e->_d != 18) {
                continue;
            }
            // Copied out before _d and map_type are written, because both views are reached
            // through the same _u. The copy supplies the map's parent and bound and later restores
            // the element.
            const MOXCdrTypeObjectSequenceType sequence = e->_u.sequence_type;
            e->_d = 20;
            e->_u.map_type.parent = sequence.parent;
            e->_u.map_type.bound = sequence.bound;
            e->_u.map_type.key_element_type._d = 7;
            e->_u.map_type.key_element_type._u.primitive_type_id = 7;
            // This closes the cycle: the element type becomes the type id of the collection
            // itself, so following element types from here leads straight back to the same map.
            e->_u.map_type.parent.element_type = sequence.parent.parent.property.type_id;
            for (int big = 0; big < 2; ++big) {
                const std::string path =
                    std::string(dir) + (big != 0 ? "/cyclic_map_be" : "/cyclic_map_le");
                write(path.c_str(), shape, big != 0);
            }
            // Shape must be a plain sequence holder again, since writeSeeds serializes it next and
            // later inputs are compared with it. Returning here means the first sequence in the
            // library is the one changed.
            e->_d = 18;
            e->_u.sequence_type = sequence;
            return;
        }
    }

    // Writes the cyclic map first, then the local types in both byte orders. If all five convert
    // and serialize, the files run from local0 to local9, with Shape as local2 (little-endian) and
    // local3 (big-endian).
    void writeSeeds(const char *dir) const {
        writeCyclicMap(dir);
        int n = 0;
        for (const MOXCdrTypeObject *to : types) {
            for (int big = 0; big < 2; ++big) {
                const uint32_t size =
                    MOXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, to);
                std::vector<char> out(size + 8);
                MOXCdrStream w;
                attach(&w, out.data(), out.size(), big != 0);
                if (!MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w, 0, 3, 1, nullptr)) {
                    // Skipping before n++ keeps the file numbers free of gaps when a type does not
                    // serialize.
                    continue;
                }
                const std::string path = std::string(dir) + "/local" + std::to_string(n++);
                FILE *f = std::fopen(path.c_str(), "wb");
                if (f == nullptr) {
                    continue;
                }
                const unsigned char mode = static_cast<unsigned char>(big);
                std::fwrite(&mode, 1, 1, f);
                std::fwrite(out.data(), 1, static_cast<size_t>(w.currentPosition - out.data()), f);
                std::fclose(f);
            }
        }
    }
};

// Never destroyed: the TypeObjects stay reachable until the process ends.
Local &local() {
    static Local *l = new Local;
    return *l;
}

// Results are dropped throughout; the point is that the walks over members and bases end and stay
// within memory for a received type.
void lookUpStructure(const MOXCdrTypeObject *to, const MOXCdrTypeObjectStructureType *st) {
    MOXCdrTypeObjectStructureType_getBaseClassCount(to, st);
    const void *loaned[4];
    MOXCdrTypeObjectMemberCollection c;
    // Zeroed so that the finalize below, which runs whether or not the members could be gathered,
    // finds defined contents.
    std::memset(&c, 0, sizeof(c));
    if (MOXCdrTypeObjectStructureType_getAllMembersAlloc(st, &c, to, loaned, 4)) {
        MOXCdrTypeObjectMemberCollectionIterator it;
        MOXCdrTypeObjectMemberCollection_getIterator(&c, &it);
        // The cap ends the loop after 1000 steps even if a malformed type kept the iterator going.
        for (int i = 0; i < 1000 && MOXCdrTypeObjectMemberCollectionIterator_next(&it) != nullptr;
             ++i) {
        }
        MOXCdrTypeObjectMemberCollection_getKeyIterator(&c, &it);
        for (int i = 0;
             i < 1000 && MOXCdrTypeObjectMemberCollectionIterator_nextKeyMember(&it) != nullptr;
             ++i) {
        }
        MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&c);
        MOXCdrTypeObjectMemberCollection_findMemberById(&c, 1);
        MOXCdrTypeObjectMemberCollection_findMemberByName(&c, "x");
    }
    MOXCdrTypeObjectMemberCollection_finalize(&c);
    Element *e = nullptr;
    MOXCdrTypeObjectStructureType_getFirstNonStructMember(&e, to, st);
    MOXCdrTypeObjectStructureType_getLastNonStructMember(&e, to, st);
}

// Type ids are resolved against the whole TypeObject, while names are searched in the library at
// hand, so both to and library are passed down through nested modules.
void lookUp(const MOXCdrTypeObject *to, Library *library, int depth) {
    if (library == nullptr || depth > kMaxModuleDepth) {
        return;
    }
    const int32_t n = MOXCdrTypeObjectTypeLibraryElementSeq_get_length(&library->element);
    for (int32_t i = 0; i < n; ++i) {
        Element *e = MOXCdrTypeObjectTypeLibraryElementSeq_get_reference(&library->element, i);
        if (e == nullptr) {
            continue;
        }
        if (e->_d == 24) { // a module
            lookUp(to, e->_u.mod.library, depth + 1);
            continue;
        }
        MOXCdrTypeObjectTypeLibraryElement_isMutable(e);
        MOXCdrTypeObjectTypeLibraryElement_isDelimited(to, e, 1);
        const MOXCdrTypeObjectType *type = MOXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (type == nullptr) {
            continue;
        }
        const MOXCdrTypeObjectTypeId id = type->property.type_id;
        MOXCdrTypeObjectLibrary_find_type(to->library, &id);
        MOXCdrTypeObjectTypeId resolved;
        Element *found = nullptr;
        MOXCdrTypeObject_find_type_resolving_alias(to, &id, &resolved, &found);
        char name[300] = "";
        int truncated = 0;
        // The limit passed is 256, inside the 300-byte buffer; a longer qualified name is reported
        // through truncated.
        MOXCdrTypeObject_get_type_fully_qualified_name(to->library, &id, &truncated, name, 256);
        if (type->property.name != nullptr) {
            MOXCdrTypeObjectLibrary_find_type_by_name(library, type->property.name);
        }
        // _d decides which member of _u is valid, so the structure and union views are touched
        // only under their own discriminator.
        if (e->_d == 22) {
            lookUpStructure(to, &e->_u.structure_type);
        } else if (e->_d == 21) {
            MOXCdrTypeObjectUnionType_getDiscriminator(&e->_u.union_type);
            // For the local Choice, 1 selects a and 2 selects s, while 0 and -1 match no listed
            // label.
            for (int32_t label : {0, 1, 2, -1}) {
                MOXCdrTypeObjectUnionType_find_member_selected_by_label(&e->_u.union_type, label);
            }
        }
    }
}

} // namespace

// libFuzzer calls this once before the first input. Logging is silenced before the local types are
// built, and fuzzing goes on after the seeds are written.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXCdrLog_g_instrumentationMask = 0;
    MOXXCdrLog_setBitmaps(0, 0);
    const char *dir = std::getenv("PAVO_FUZZ_SEED_DIR");
    if (dir != nullptr) {
        local().writeSeeds(dir);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An empty input has no mode byte to read; the upper limit of 1 MiB keeps single runs short.
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    Local &l = local();
    const uint8_t mode = data[0];
    // For example, mode 0x83 means big-endian data with ignore_member_names and
    // zero_bound_is_unbounded set and the other five settings off.
    MOXCdrTypeObjectAssignabilityProperty p;
    p.ignore_member_names = (mode >> 1) & 1;
    p.ignore_enum_constant_names = (mode >> 2) & 1;
    p.ignore_sequence_bounds = (mode >> 3) & 1;
    p.ignore_string_bounds = (mode >> 4) & 1;
    p.prevent_type_widening = (mode >> 5) & 1;
    p.appendable_types_delimited = (mode >> 6) & 1;
    p.zero_bound_is_unbounded = (mode >> 7) & 1;

    // A heap copy without the mode byte gives the stream writable memory of exactly the payload's
    // length, so a sanitizer can notice a read past its end.
    std::vector<char> input(data + 1, data + size);
    MOXCdrStream s;
    attach(&s, input.data(), input.size(), (mode & 1) != 0);
    MOXCdrTypeObject *to =
        MOXCdrTypeObjectFactory_deserializeTypeObject(l.factory, nullptr, &s, nullptr, nullptr);
    // Rejected bytes are an ordinary outcome, not a failure.
    if (to == nullptr) {
        return 0;
    }
    char name[300] = "";
    MOXCdrTypeObject_getFullyQualifiedName(to, name, 256);
    lookUp(to, to->library, 0);

    MOXCdrTypeCode *tc = nullptr;
    // Takes the same bit 7 as the assignability settings, so conversion and comparison treat a
    // zero bound alike.
    const int zeroToUnbounded = p.zero_bound_is_unbounded;
    if (MOXCdrTypeObject_convertToTypeCode(to, &tc, &zeroToUnbounded) && tc != nullptr) {
        MOXCdrTypeObject *back =
            MOXCdrTypeObjectFactory_createTypeObjectFromTypeCode(l.factory, tc);
        if (back != nullptr) {
            // The result is not checked, so a round trip that yields a different type is
            // tolerated; it just has to complete.
            MOXCdrTypeObject_equals_w_params(to, back, 0);
            MOXCdrTypeObjectFactory_deleteTypeObject(l.factory, back);
        }
        MOXCdrTypeCode_destroyTypeCode(tc);
    }

    MOXCdrTypeObject_is_assignable_w_property(to, to, &p);
    // Assignability depends on direction, so the received type is tried both as source and as
    // target.
    for (const MOXCdrTypeObject *mine : l.types) {
        MOXCdrTypeObject_is_assignable_w_property(mine, to, &p);
        MOXCdrTypeObject_is_assignable_w_property(to, mine, &p);
        MOXCdrTypeObject_equals_w_params(mine, to, 0);
    }
    // Deleted last, as the comparisons above still read it. The factory is shared by all inputs,
    // so a TypeObject left behind would pile up over the run.
    MOXCdrTypeObjectFactory_deleteTypeObject(l.factory, to);
    return 0;
}

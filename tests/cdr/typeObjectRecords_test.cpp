// The TypeObject element records: initial states, copies that never allocate,
// resets that keep their buffers, branch switches of the unions, and whole
// trees released without a leak or a second release (under LeakSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_log.h"
#include "cdr/cdr_typeObject.h"
#include "log/log_mask.h"
#include "support.h"

namespace {

// Exercises the TypeObject record functions as a C caller would: initialize a record, fill it,
// copy it into another, reset it, finalize it. The calls return a truth value, so refused copies
// are tested by return value and, in places, by the text the fixture's log capture holds. A copy
// writes into storage the destination already has, which is why tests grow a sequence with
// set_maximum or set_length before copying into it. Larger cases build on smaller ones: names and
// type ids first, then annotation values, structures, library elements and finally whole trees
// with nested modules. Records are finalized at the end of a test, often twice, so that a leak or
// a second release shows up under the sanitizer.
class TypeObjectRecords : public ::testing::Test {
  protected:
    // Every level and submodule of cdr.
    cdrtest::LogCapture log{MOXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

std::string text(char c, size_t n) {
    return std::string(n, c);
}

// Writes through the record's own pointer, terminator included, with no bound check. The name must
// therefore already be initialized, and its 257-byte buffer limits the text to 256 characters.
void setName(MOXCdrTypeObjectObjectName name, const std::string &s) {
    std::memcpy(name, s.c_str(), s.size() + 1);
}

// The vector owns the memory, so a pointer from data() stored in a record is valid for as long as
// the vector lives. Element n is the terminator: wide(256) has 257 elements.
std::vector<MOXCdrWchar> wide(size_t n) {
    std::vector<MOXCdrWchar> w(n + 1, 'w');
    w[n] = 0;
    return w;
}

// The requested length excludes the terminator. A length of 256 gives 257 zeroed bytes for char,
// and 257 elements of two bytes, 514 bytes, for wide characters.
TEST_F(TypeObjectRecords, StringBuffersAreZeroFilled) {
    char *s = CdrTypeObjectInfrastructure_stringAlloc(256);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(MOXOsapiMemory_isZero(s, 257));
    MOXOsapiHeap_freeString(s);
    // Length 0 is a valid request: it still yields a buffer, holding the terminator alone.
    s = CdrTypeObjectInfrastructure_stringAlloc(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], '\0');
    MOXOsapiHeap_freeString(s);
    MOXCdrWchar *w = CdrTypeObjectInfrastructure_wstringAlloc(256);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(MOXOsapiMemory_isZero(w, 514));
    MOXOsapiHeap_freeArray(w);
    // One more element for the terminator would wrap a 32-bit count from 4294967295 to 0, so this
    // length has to be refused rather than served with a tiny buffer.
    EXPECT_EQ(CdrTypeObjectInfrastructure_wstringAlloc(UINT32_MAX), nullptr);
}

TEST_F(TypeObjectRecords, NameCopiesFitTwoHundredFiftySixCharacters) {
    MOXCdrTypeObjectObjectName src = nullptr, dst = nullptr;
    ASSERT_TRUE(MOXCdrTypeObjectObjectName_initialize(&src));
    ASSERT_TRUE(MOXCdrTypeObjectObjectName_initialize(&dst));
    // 256 characters plus the terminator fill the 257-byte buffer exactly, the longest name that
    // can be copied.
    setName(src, text('a', 256));
    EXPECT_TRUE(MOXCdrTypeObjectObjectName_copy(&dst, &src));
    EXPECT_EQ(std::string(dst), text('a', 256));
    src[256] = 'b'; // 257 characters, unterminated within the buffer's 257 bytes
    setName(dst, "kept");
    // The copy must stop looking for a terminator at the end of the buffer, and must decide before
    // it writes, since dst still reads "kept" afterwards.
    EXPECT_FALSE(MOXCdrTypeObjectObjectName_copy(&dst, &src));
    EXPECT_STREQ(dst, "kept");

    MOXCdrTypeObjectObjectName none = nullptr;
    // The last argument asks for memory. With 0 the call succeeds but leaves the null pointer as
    // it was, so success alone does not mean there is a buffer.
    ASSERT_TRUE(MOXCdrTypeObjectObjectName_initialize_ex(&none, 1, 0));
    EXPECT_EQ(none, nullptr);
    // A missing buffer on either side makes the copy fail; the destination's buffer is not
    // allocated on demand.
    EXPECT_FALSE(MOXCdrTypeObjectObjectName_copy(&none, &dst));
    EXPECT_FALSE(MOXCdrTypeObjectObjectName_copy(&dst, &none));

    // With memory allocation off, an existing buffer is kept and emptied. The same call on a null
    // name, as above, leaves it null.
    ASSERT_TRUE(MOXCdrTypeObjectObjectName_initialize_ex(&dst, 0, 0));
    EXPECT_STREQ(dst, "") << "a reset empties the buffer in place";
    MOXCdrTypeObjectObjectName_finalize(&src);
    MOXCdrTypeObjectObjectName_finalize(&dst);
    EXPECT_EQ(dst, nullptr);
    MOXCdrTypeObjectObjectName_finalize(&dst); // a second finalize frees nothing
}

TEST_F(TypeObjectRecords, TypeIdCopiesTheBranchItsKindSelects) {
    MOXCdrTypeObjectTypeId fresh;
    // A non-zero fill shows that initialize sets the fields itself and does not depend on the
    // caller having cleared the record.
    std::memset(&fresh, 0xAB, sizeof fresh);
    ASSERT_TRUE(MOXCdrTypeObjectTypeId_initialize(&fresh));
    EXPECT_EQ(fresh._d, 14);
    EXPECT_EQ(fresh._u.constructed_type_id, 0u);
    EXPECT_EQ(MOXCdrTypeObjectTypeId_getDefaultDiscriminator(), 14);

    // The field whole tells whether the kind selects the 64-bit id (20 and 0xFFFF) or the 16-bit
    // branch (5 and 13).
    struct Case {
        MOXCdrTypeObjectTypeKind kind;
        bool whole;
    };
    for (Case c : {Case{5, false}, Case{13, false}, Case{20, true}, Case{0xFFFF, true}}) {
        SCOPED_TRACE(c.kind);
        MOXCdrTypeObjectTypeId src{}, dst{};
        src._d = c.kind;
        src._u.constructed_type_id = 0x1122334455667788ull;
        // All bits set make untouched bytes visible. For kind 5 just two bytes are replaced, and
        // where the 16-bit branch overlays the low-order bytes the result is 0xFFFFFFFFFFFF7788;
        // for kind 20 the whole id changes.
        dst._u.constructed_type_id = 0xFFFFFFFFFFFFFFFFull;
        ASSERT_TRUE(MOXCdrTypeObjectTypeId_copy(&dst, &src));
        EXPECT_EQ(dst._d, c.kind);
        EXPECT_EQ(dst._u.constructed_type_id,
                  c.whole ? 0x1122334455667788ull : 0xFFFFFFFFFFFF7788ull);
    }
    EXPECT_FALSE(MOXCdrTypeObjectTypeId_copy(nullptr, &fresh));
}

TEST_F(TypeObjectRecords, AnnotationValueKindsAndWidths) {
    MOXCdrTypeObjectAnnotationMemberValue v;
    // Garbage in the pointer fields must be overwritten by initialize, not taken for an existing
    // buffer.
    std::memset(&v, 0xCD, sizeof v);
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_initialize(&v));
    EXPECT_EQ(v._d, 1);
    ASSERT_NE(v.string_buffer, nullptr);
    EXPECT_EQ(v._u.string_value, v.string_buffer) << "the allocated buffer is in the branch";

    MOXCdrTypeObjectAnnotationMemberValue src{};
    // For these kinds the copy fails, but after it has stored the discriminator. A failed copy
    // therefore does not leave the destination as it was.
    for (MOXCdrTypeObjectTypeKind kind : {0, 15, 18, 20}) {
        SCOPED_TRACE(kind);
        src._d = kind;
        EXPECT_FALSE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &src));
        EXPECT_EQ(v._d, kind);
    }
    // The discriminator chooses the width copied: 7 takes the 64-bit integer, and 11 further down
    // takes 16 raw bytes.
    src._d = 7;
    src._u.int_64_value = -5;
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &src));
    EXPECT_EQ(v._u.int_64_value, -5);
    src._d = 11;
    std::memset(src._u.float_128_value, 0x5A, 16);
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &src));
    EXPECT_EQ(std::memcmp(v._u.float_128_value, src._u.float_128_value, 16), 0);
    // The union now holds 16 bytes of number, so the string memory can be found through
    // string_buffer alone. That separate pointer is what lets finalize free it whatever the
    // branch.
    MOXCdrTypeObjectAnnotationMemberValue_finalize(&v);
    EXPECT_EQ(v.string_buffer, nullptr);
}

// A C caller fills the string branch of a fresh value through _u.string_value;
// the value copies, and releases its one buffer once.
TEST_F(TypeObjectRecords, AnnotationStringWrittenThroughTheFreshBuffer) {
    MOXCdrTypeObjectAnnotationMemberValue v{}, copy{};
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_initialize(&v));
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_initialize(&copy));
    // Setting the discriminator is enough to use the string branch, because initialize already
    // placed the buffer's address in the union.
    v._d = 19;
    ASSERT_NE(v._u.string_value, nullptr);
    v._u.string_value[0] = 'o';
    v._u.string_value[1] = 'k';
    v._u.string_value[2] = 0;
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_copy(&copy, &v));
    EXPECT_EQ(copy._u.string_value[1], 'k');
    EXPECT_EQ(copy._u.string_value[2], 0);
    // Equal addresses here would mean two values share one buffer, and the two finalize calls
    // below would release it twice.
    EXPECT_NE(copy._u.string_value, v._u.string_value);
    MOXCdrTypeObjectAnnotationMemberValue_finalize(&v);
    MOXCdrTypeObjectAnnotationMemberValue_finalize(&copy);
    EXPECT_EQ(v.string_buffer, nullptr);
    // Finalize clears the union's pointer as well as string_buffer, so no stale address is left
    // behind in either place.
    EXPECT_EQ(v._u.string_value, nullptr);
}

TEST_F(TypeObjectRecords, AnnotationStringSurvivesBranchSwitches) {
    // Only v is initialized and owns a buffer. The other three are plain sources that borrow
    // vector memory or hold a number, so they must not be finalized.
    MOXCdrTypeObjectAnnotationMemberValue v{}, text256{}, text257{}, number{};
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_initialize(&v));
    std::vector<MOXCdrWchar> w256 = wide(256), w257 = wide(257);
    text256._d = 19;
    text256._u.string_value = w256.data();
    text257._d = 19;
    text257._u.string_value = w257.data();
    number._d = 5;
    number._u.int_32_value = 0x41414141;

    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &text256));
    MOXCdrWchar *buffer = v._u.string_value;
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer, w256.data()) << "copied into the value's own buffer";
    EXPECT_EQ(buffer[255], 'w');
    EXPECT_EQ(buffer[256], 0);
    // 257 characters plus a terminator need 258 elements, one more than the buffer's 257, so the
    // copy is refused instead of cut short.
    EXPECT_FALSE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &text257));

    // An integer written after a string never lands on the buffer pointer,
    // and a later string goes back into the same buffer.
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &number));
    EXPECT_EQ(v._u.int_32_value, 0x41414141);
    EXPECT_EQ(v.string_buffer, buffer);
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_copy(&v, &text256));
    EXPECT_EQ(v._u.string_value, buffer);

    // Reset without memory keeps the one buffer; finalize releases it once.
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_initialize_ex(&v, 0, 0));
    EXPECT_EQ(v._d, 1);
    // A reset differs from a first initialize here: the union is zeroed and no longer points at
    // the buffer, although string_buffer keeps it. Writing through string_value needs a string
    // copy first.
    EXPECT_EQ(v._u.uint_64_value, 0u);
    EXPECT_EQ(v.string_buffer, buffer);
    MOXCdrTypeObjectAnnotationMemberValue_finalize(&v);
    MOXCdrTypeObjectAnnotationMemberValue_finalize(&v);

    MOXCdrTypeObjectAnnotationMemberValue bare{};
    // A value initialized without memory has no string buffer. Copying a string into it fails, as
    // the copy does not allocate one.
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValue_initialize_ex(&bare, 1, 0));
    EXPECT_FALSE(MOXCdrTypeObjectAnnotationMemberValue_copy(&bare, &text256));
    MOXCdrTypeObjectAnnotationMemberValue_finalize(&bare);
}

TEST_F(TypeObjectRecords, AnnotationUsageCopyNeedsRoomForItsMembers) {
    MOXCdrTypeObjectAnnotationUsageSeq seq{};
    // Growing the maximum initializes the new elements too, so they can be inspected while the
    // length is still 0. Elements beyond the length are live records that own memory.
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationUsageSeq_set_maximum(&seq, 3));
    for (int i = 0; i < 3; ++i) {
        const MOXCdrTypeObjectAnnotationUsage &u = seq.contiguousBuffer[i];
        EXPECT_EQ(u.type_id._d, 14);
        EXPECT_EQ(u.member.maximum, 1);
        EXPECT_EQ(u.member.length, 0);
        EXPECT_EQ(u.member.contiguousBuffer[0].member_id, 0u);
        EXPECT_EQ(u.member.contiguousBuffer[0].value._d, 1);
        EXPECT_NE(u.member.contiguousBuffer[0].value.string_buffer, nullptr);
    }
    MOXCdrTypeObjectAnnotationUsage two{};
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationUsage_initialize(&two));
    // Raising the length past the maximum of 1 grows this owned sequence, which a record copy will
    // not do for its destination.
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationUsageMemberSeq_set_length(&two.member, 2));
    // The destination has room for one member and the source holds two, so the nested sequence
    // copy fails and logs both numbers.
    EXPECT_FALSE(MOXCdrTypeObjectAnnotationUsage_copy(&seq.contiguousBuffer[0], &two));
    EXPECT_TRUE(log.contains("available space 1 < 2"));
    MOXCdrTypeObjectAnnotationUsage_finalize(&two);
    // Finalizing the outer sequence must reach the string buffers inside the members, including
    // those beyond the used length.
    EXPECT_TRUE(MOXCdrTypeObjectAnnotationUsageSeq_finalize(&seq));
}

// Every record type: a zero-filled record finalizes without releasing
// anything, and a record finalizes twice without a second release.
template <class T> void finalizeTwiceAndFromZero(int (*init)(T *), void (*fini)(T *)) {
    // An all-zero record stands for one that was declared but not initialized: finalize has to
    // accept null pointers and empty sequences.
    T zero;
    std::memset(static_cast<void *>(&zero), 0, sizeof zero);
    fini(&zero);
    T sample;
    std::memset(static_cast<void *>(&sample), 0, sizeof sample);
    ASSERT_TRUE(init(&sample));
    fini(&sample);
    // This works only if the first finalize cleared the pointers it released; a stale one would be
    // released again here.
    fini(&sample);
}

// The log must stay empty as well, so finalizing an empty record is not reported as an error.
TEST_F(TypeObjectRecords, EveryRecordFinalizesFromZeroAndTwice) {
// The record list calls this macro with a sequence name and a record name. Only the record name is
// used, and token pasting turns it into the matching initialize and finalize functions, so a
// record added to the list is tested without a change here.
#define PAVO_CHECK_(Seq, T) finalizeTwiceAndFromZero<T>(T##_initialize, T##_finalize);
    MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES(PAVO_CHECK_)
#undef PAVO_CHECK_
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(TypeObjectRecords, FlagsAndKinds) {
    MOXCdrTypeObjectTypeFlagSeq flags{};
    ASSERT_TRUE(MOXCdrTypeObjectTypeFlagSeq_set_maximum(&flags, 2));
    // The length is still 0, but the elements up to the maximum are already set to the default
    // flag, 1.
    EXPECT_EQ(flags.contiguousBuffer[1], 1);
    MOXCdrTypeObjectTypeFlagSeq_finalize(&flags);

    MOXCdrTypeObjectMemberFlagSeq values{};
    ASSERT_TRUE(MOXCdrTypeObjectMemberFlagSeq_set_maximum(&values, 6));
    // The sequence is resized to the number of values: a maximum of 6 comes back as 4, so spare
    // room the caller reserved is not kept.
    ASSERT_TRUE(MOXCdrTypeObjectMemberFlag_getValues(&values));
    EXPECT_EQ(values.maximum, 4);
    EXPECT_EQ(values.length, 4);
    EXPECT_EQ(values.contiguousBuffer[3], 8);
    MOXCdrTypeObjectMemberFlagSeq_finalize(&values);
    // The lent array would hold the four values, yet getValues refuses a sequence that does not
    // own its buffer.
    MOXCdrTypeObjectMemberFlag lent[4];
    MOXCdrTypeObjectMemberFlagSeq loaned{};
    ASSERT_TRUE(MOXCdrTypeObjectMemberFlagSeq_loan_contiguous(&loaned, lent, 0, 4));
    EXPECT_FALSE(MOXCdrTypeObjectMemberFlag_getValues(&loaned));

    MOXCdrTypeObjectTypeLibraryElementKindSeq kinds{};
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElementKind_getValues(&kinds));
    // The order is that of the kinds' list, not ascending. The memcmp covers 11 values of four
    // bytes, so both order and element width must match.
    const int32_t expected[] = {16, 23, 17, 15, 14, 20, 18, 19, 22, 21, 24};
    ASSERT_EQ(kinds.length, 11);
    EXPECT_EQ(std::memcmp(kinds.contiguousBuffer, expected, sizeof expected), 0);
    MOXCdrTypeObjectTypeLibraryElementKindSeq_finalize(&kinds);
    MOXCdrTypeObjectTypeLibraryElementKindSeq fresh{};
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElementKindSeq_set_maximum(&fresh, 1));
    // A new kind element starts as the first listed value, 16. The union's default discriminator,
    // checked at the end of this test, is 14, the lowest one; the two must not be mixed up.
    EXPECT_EQ(fresh.contiguousBuffer[0], 16);
    MOXCdrTypeObjectTypeLibraryElementKindSeq_finalize(&fresh);

    // The handled kinds run from 14 to 24, tested at both edges and one step outside them.
    for (auto [kind, handled] : {std::pair{13, 0}, {14, 1}, {24, 1}, {25, 0}, {-1, 0}}) {
        EXPECT_EQ(MOXCdrTypeObjectTypeLibraryElement_isCaseHandled(kind), handled) << kind;
    }
    EXPECT_EQ(MOXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator(), 14);
}

TEST_F(TypeObjectRecords, TypeHeaderResetKeepsItsStorage) {
    MOXCdrTypeObjectType t{};
    ASSERT_TRUE(MOXCdrTypeObjectType_initialize(&t));
    EXPECT_EQ(t.property.flag, 1);
    EXPECT_STREQ(t.property.name, "");
    EXPECT_EQ(t.annotation.maximum, 1);
    setName(t.property.name, "Shape");
    t.property.flag = 2;
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationUsageSeq_set_length(&t.annotation, 1));
    // Remember the addresses, because the reset must restore the default contents without
    // replacing the storage.
    char *name = t.property.name;
    MOXCdrTypeObjectAnnotationUsage *annotations = t.annotation.contiguousBuffer;
    ASSERT_TRUE(MOXCdrTypeObjectType_initialize_ex(&t, 0, 0));
    EXPECT_EQ(t.property.flag, 1);
    EXPECT_EQ(t.property.name, name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(t.annotation.contiguousBuffer, annotations);
    EXPECT_EQ(t.annotation.length, 0);
    MOXCdrTypeObjectType_finalize(&t);

    MOXCdrTypeObjectType noPointers{};
    // Pointers off, memory on: the choice is recorded in the nested sequence's element parameters,
    // for allocation and for release alike, so the two stay in step.
    ASSERT_TRUE(MOXCdrTypeObjectType_initialize_ex(&noPointers, 0, 1));
    EXPECT_EQ(noPointers.annotation.elementAllocationParams.allocatePointers, 0);
    EXPECT_EQ(noPointers.annotation.elementDeallocationParams.deletePointers, 0);
    MOXCdrTypeObjectType_finalize(&noPointers);
}

TEST_F(TypeObjectRecords, StructureCopyFailsWithoutRoomAndSucceedsWithIt) {
    MOXCdrTypeObjectStructureType src{}, dst{};
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_initialize(&src));
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_initialize(&dst));
    setName(src.parent.property.name, "Point");
    // The source grows from its initial room for one member to three, while dst keeps room for
    // one.
    ASSERT_TRUE(MOXCdrTypeObjectMemberSeq_set_length(&src.member, 3));
    const char *names[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        setName(src.member.contiguousBuffer[i].property.name, names[i]);
        src.member.contiguousBuffer[i].property.member_id = static_cast<uint32_t>(i);
    }
    // A copy that fails partway is not rolled back. The parent part is already overwritten when
    // the member sequence turns out too small, so the caller must not rely on dst's old contents.
    EXPECT_FALSE(MOXCdrTypeObjectStructureType_copy(&dst, &src));
    EXPECT_TRUE(log.contains("available space 1 < 3"));
    EXPECT_STREQ(dst.parent.property.name, "Point") << "the base record was copied first";
    EXPECT_EQ(dst.member.length, 0);

    // Reserving room first is the way to make the copy succeed; the names then go into buffers the
    // new elements already own.
    ASSERT_TRUE(MOXCdrTypeObjectMemberSeq_set_maximum(&dst.member, 3));
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_copy(&dst, &src));
    EXPECT_STREQ(dst.member.contiguousBuffer[2].property.name, "z");
    EXPECT_NE(dst.member.contiguousBuffer[2].property.name,
              src.member.contiguousBuffer[2].property.name);
    MOXCdrTypeObjectStructureType_finalize(&src);
    MOXCdrTypeObjectStructureType_finalize(&dst);
}

TEST_F(TypeObjectRecords, GrowingKeepsOldBufferWhenAKeptElementNeedsMoreRoom) {
    MOXCdrTypeObjectEnumerationTypeSeq seq{};
    ASSERT_TRUE(MOXCdrTypeObjectEnumerationTypeSeq_set_length(&seq, 1));
    // This reference points into the sequence's buffer. It would dangle after a successful growth,
    // so it is used before the set_maximum call only.
    MOXCdrTypeObjectEnumerationType &e = seq.contiguousBuffer[0];
    ASSERT_TRUE(MOXCdrTypeObjectEnumeratedConstantSeq_set_length(&e.constant, 3));
    MOXCdrTypeObjectEnumerationType *old = seq.contiguousBuffer;
    // New elements start with room for one constant, but the element to be kept holds three.
    // Moving it over fails with 1 < 3, and the old buffer and maximum must stay in place.
    EXPECT_FALSE(MOXCdrTypeObjectEnumerationTypeSeq_set_maximum(&seq, 2));
    EXPECT_TRUE(log.contains("!copy contiguous buffer"));
    EXPECT_EQ(seq.contiguousBuffer, old);
    EXPECT_EQ(seq.maximum, 1);
    EXPECT_TRUE(MOXCdrTypeObjectEnumerationTypeSeq_finalize(&seq));
}

TEST_F(TypeObjectRecords, FreshRecordsHaveRoomForOneOfEach) {
    MOXCdrTypeObjectUnionType u{};
    ASSERT_TRUE(MOXCdrTypeObjectUnionType_initialize(&u));
    ASSERT_EQ(u.member.maximum, 1);
    EXPECT_EQ(u.member.length, 0);
    // The room for one goes down a level: the unused member already has a label sequence with one
    // zeroed slot.
    EXPECT_EQ(u.member.contiguousBuffer[0].label.maximum, 1);
    EXPECT_EQ(u.member.contiguousBuffer[0].label.contiguousBuffer[0], 0);
    MOXCdrTypeObjectUnionType_finalize(&u);

    MOXCdrTypeObjectArrayType a{};
    ASSERT_TRUE(MOXCdrTypeObjectArrayType_initialize(&a));
    EXPECT_EQ(a.parent.element_shared, 0);
    EXPECT_EQ(a.parent.element_type._d, 14);
    EXPECT_EQ(a.bound.maximum, 1);
    MOXCdrTypeObjectArrayType two{};
    ASSERT_TRUE(MOXCdrTypeObjectArrayType_initialize(&two));
    ASSERT_TRUE(MOXCdrTypeObjectBoundSeq_set_length(&two.bound, 2));
    two.bound.contiguousBuffer[0] = 3;
    two.bound.contiguousBuffer[1] = 4;
    two.parent.element_shared = 1;
    // Two bounds do not fit into the single slot of a fresh array type. After set_maximum the same
    // copy succeeds.
    EXPECT_FALSE(MOXCdrTypeObjectArrayType_copy(&a, &two));
    ASSERT_TRUE(MOXCdrTypeObjectBoundSeq_set_maximum(&a.bound, 2));
    ASSERT_TRUE(MOXCdrTypeObjectArrayType_copy(&a, &two));
    EXPECT_EQ(a.bound.contiguousBuffer[1], 4u);
    EXPECT_EQ(a.parent.element_shared, 1);
    MOXCdrTypeObjectArrayType_finalize(&a);
    MOXCdrTypeObjectArrayType_finalize(&two);

    MOXCdrTypeObjectAnnotationMember m{};
    // Without memory the plain fields still get their defaults, such as discriminator 1, while the
    // string buffer and the name stay null.
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMember_initialize_ex(&m, 1, 0));
    EXPECT_EQ(m.default_value._d, 1);
    EXPECT_EQ(m.default_value.string_buffer, nullptr);
    EXPECT_EQ(m.parent.property.name, nullptr);
    MOXCdrTypeObjectAnnotationMember_finalize(&m);
}

// A small tree: a library with a structure and a module whose library holds
// a union. Both trees are built the same way, so the copy has room.
void buildTree(MOXCdrTypeObject *to, const char *structName) {
    ASSERT_TRUE(MOXCdrTypeObject_initialize(to));
    MOXCdrTypeObjectTypeLibraryElementSeq *top = &to->library->element;
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElementSeq_set_length(top, 2));
    // These are scratch elements. They start zeroed, and the branch is initialized directly after
    // its discriminator is set, so finalize later releases the right branch.
    MOXCdrTypeObjectTypeLibraryElement structure{}, module{};
    structure._d = 22;
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_initialize(&structure._u.structure_type));
    setName(structure._u.structure_type.parent.property.name, structName);
    // The target element starts as kind 14, so this copy also switches its branch and sets up
    // storage for a structure.
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_copy(&top->contiguousBuffer[0], &structure));
    module._d = 24;
    ASSERT_TRUE(MOXCdrTypeObjectModule_initialize(&module._u.mod));
    setName(module._u.mod.name, "geometry");
    // One element fits the room a fresh library has. The module can therefore be copied into top
    // below, where the new branch gets a library of that same size.
    ASSERT_TRUE(
        MOXCdrTypeObjectTypeLibraryElementSeq_set_length(&module._u.mod.library->element, 1));
    MOXCdrTypeObjectTypeLibraryElement unionElement{};
    unionElement._d = 21;
    ASSERT_TRUE(MOXCdrTypeObjectUnionType_initialize(&unionElement._u.union_type));
    setName(unionElement._u.union_type.parent.property.name, "Choice");
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_copy(
        &module._u.mod.library->element.contiguousBuffer[0], &unionElement));
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_copy(&top->contiguousBuffer[1], &module));
    // The tree holds its own copies by now, so the scratch elements can be released; whatever they
    // still own would leak otherwise.
    MOXCdrTypeObjectTypeLibraryElement_finalize(&structure);
    MOXCdrTypeObjectTypeLibraryElement_finalize(&module);
    MOXCdrTypeObjectTypeLibraryElement_finalize(&unionElement);
    to->the_type._d = 22;
    to->the_type._u.constructed_type_id = 0xC0FFEE;
}

TEST_F(TypeObjectRecords, WholeTreesCopyAndReleaseCleanly) {
    MOXCdrTypeObject src{}, dst{};
    buildTree(&src, "Point");
    buildTree(&dst, "Other");
    // Both trees have the same shape, so each nested sequence in dst has enough room and just the
    // contents change.
    ASSERT_TRUE(MOXCdrTypeObject_copy(&dst, &src));
    const MOXCdrTypeObjectTypeLibraryElement *e = dst.library->element.contiguousBuffer;
    EXPECT_EQ(e[0]._d, 22);
    EXPECT_STREQ(e[0]._u.structure_type.parent.property.name, "Point");
    ASSERT_EQ(e[1]._d, 24);
    EXPECT_STREQ(e[1]._u.mod.name, "geometry");
    const MOXCdrTypeObjectTypeLibraryElement &inner =
        e[1]._u.mod.library->element.contiguousBuffer[0];
    EXPECT_EQ(inner._d, 21);
    EXPECT_STREQ(inner._u.union_type.parent.property.name, "Choice");
    // A shared library pointer would be released twice, once with each tree.
    EXPECT_NE(e[1]._u.mod.library, src.library->element.contiguousBuffer[1]._u.mod.library);
    EXPECT_EQ(dst.the_type._u.constructed_type_id, 0xC0FFEEu);

    // A fresh TypeObject has room for one element only.
    MOXCdrTypeObject fresh{};
    ASSERT_TRUE(MOXCdrTypeObject_initialize(&fresh));
    EXPECT_FALSE(MOXCdrTypeObject_copy(&fresh, &src));
    EXPECT_TRUE(log.contains("available space 1 < 2"));

    MOXCdrTypeObject_finalize(&src);
    EXPECT_EQ(src.library, nullptr);
    // The library pointer is null after the first finalize, which makes this call harmless.
    MOXCdrTypeObject_finalize(&src);
    MOXCdrTypeObject_finalize(&dst);
    MOXCdrTypeObject_finalize(&fresh);

    MOXCdrTypeObject bare{};
    // With pointers off, the library, reached through a pointer, is not created. A copy needs it,
    // so even copying the record onto itself fails.
    ASSERT_TRUE(MOXCdrTypeObject_initialize_ex(&bare, 0, 1));
    EXPECT_EQ(bare.library, nullptr);
    EXPECT_EQ(bare.the_type._d, 14);
    EXPECT_FALSE(MOXCdrTypeObject_copy(&bare, &bare));
}

TEST_F(TypeObjectRecords, LibraryElementSwitchesBranchesWithoutLeaking) {
    MOXCdrTypeObjectTypeLibraryElement element{}, module{}, alias{}, odd{};
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_initialize(&element));
    EXPECT_EQ(element._d, 14);
    EXPECT_EQ(element._u.enumeration_type.constant.maximum, 1);

    module._d = 24;
    ASSERT_TRUE(MOXCdrTypeObjectModule_initialize(&module._u.mod));
    setName(module._u.mod.name, "outer");
    // The element leaves kind 14 for 24: the enumeration's storage has to be released and a module
    // with a name and library created before the contents can be copied.
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_copy(&element, &module));
    EXPECT_EQ(element._d, 24);
    ASSERT_NE(element._u.mod.library, nullptr);
    EXPECT_STREQ(element._u.mod.name, "outer");

    alias._d = 16;
    ASSERT_TRUE(MOXCdrTypeObjectAliasType_initialize(&alias._u.alias_type));
    setName(alias._u.alias_type.parent.property.name, "Meters");
    // Now the module's name and library must be released, although the next branch lays other
    // fields over the same bytes.
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_copy(&element, &alias));
    EXPECT_EQ(element._d, 16);
    EXPECT_STREQ(element._u.alias_type.parent.property.name, "Meters");

    odd._d = 30;
    // Kind 30 is outside 14 to 24. The copy fails but stores the kind, so the alias storage must
    // be released in the course of it: the finalize below finds no branch to go by.
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_copy(&element, &odd));
    EXPECT_EQ(element._d, 30);
    MOXCdrTypeObjectTypeLibraryElement_finalize(&element);

    // A reset to the default branch releases a module instead of reading it
    // as an enumeration.
    MOXCdrTypeObjectTypeLibraryElement reset{};
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_initialize(&reset));
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_copy(&reset, &module));
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_initialize_ex(&reset, 0, 0));
    EXPECT_EQ(reset._d, 14);
    MOXCdrTypeObjectTypeLibraryElement_finalize(&reset);

    // The copies above were deep, so the sources still own their storage and are released
    // separately.
    MOXCdrTypeObjectTypeLibraryElement_finalize(&module);
    MOXCdrTypeObjectTypeLibraryElement_finalize(&alias);
}

TEST_F(TypeObjectRecords, ModulesWithoutLibraries) {
    MOXCdrTypeObjectModule bare{}, full{};
    // A name counts as memory and is allocated, while the library is a pointer and is not, which
    // gives a module with one and without the other.
    ASSERT_TRUE(MOXCdrTypeObjectModule_initialize_ex(&bare, 0, 1));
    EXPECT_NE(bare.name, nullptr);
    EXPECT_EQ(bare.library, nullptr);
    ASSERT_TRUE(MOXCdrTypeObjectModule_initialize(&full));
    EXPECT_EQ(full.library->element.maximum, 1);
    EXPECT_EQ(full.library->element.contiguousBuffer[0]._d, 14);
    // A module copy needs a library on both sides. It neither creates a missing one nor treats it
    // as empty.
    EXPECT_FALSE(MOXCdrTypeObjectModule_copy(&bare, &full));
    EXPECT_FALSE(MOXCdrTypeObjectModule_copy(&full, &bare));

    MOXCdrTypeObjectTypeLibrary *library = full.library;
    MOXCdrTypeObjectModule_finalize_ex(&full, 0);
    EXPECT_EQ(full.library, library) << "without deletePointers the library stays";
    // Release by hand what finalize_ex left: first the library's contents, then the structure
    // itself, because the contents are reached through it.
    MOXCdrTypeObjectTypeLibrary_finalize(library);
    MOXOsapiHeap_freeStructure(library);
    MOXCdrTypeObjectModule_finalize(&bare);
}

} // namespace

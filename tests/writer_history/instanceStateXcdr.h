// An instance-state data response written and read by the XCDR interpreter's
// programs, generated from the response's TypeCode (XCDR2), and a response
// with every kind of member filled. Shared with the interop test.
#ifndef tests_writer_history_instanceStateXcdr_h
#define tests_writer_history_instanceStateXcdr_h
#include <cstring>
#include <vector>

#include "support/bytes.h"
#include "writer_history/writer_history_instanceState.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace instanceStateXcdr {

using pavo::test::Bytes;

// Turns an instance-state response into an XCDR2 body and back with interpreter programs generated
// from its TypeCode, and builds a filled sample to feed them. The write and read helpers each
// generate a program for one direction and byte order, run it and delete it before returning. The
// body they exchange leaves out the 4-byte encapsulation header, so the reader rebuilds that
// header from the same byte order flag the writer was given. Passing different flags to the two
// would make the reader misread the body.
inline MOXXCdrProgram *program(MOXXCdrProgramKind kind, bool little) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = little ? 1 : 0;
    p.xcdr2 = 1;
    p.resolveAliases = 1;
    p.inlineEnums = 1;
    p.interpretNestedTypes = 1;
    p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return MOXXCdrInterpreter_generateTypePluginProgram(
        PAVO_WriterHistory_InstanceStateDataResponse_get_typecode(), nullptr, kind, &p);
}

// The body (without the encapsulation header) into *body; false on failure.
inline bool write(const PAVO_WriterHistory_InstanceStateDataResponse &response, bool little,
                  Bytes *body) {
    MOXXCdrProgram *prog = program(MOX_XCDR_PROGRAM_KIND_SERIALIZE, little);
    if (prog == nullptr) {
        return false;
    }
    // Header and body together have to fit into these 16384 bytes.
    std::vector<char> buffer(1 << 14);
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
    s.zeroOnAlign = 1;
    // The encapsulation id, the endianness argument and the program all follow the same flag and
    // have to agree.
    bool ok = MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
                  &s, little ? 0x0009 : 0x0008, little ? 1 : 0) != 0;
    if (ok) {
        // Alignment is counted from the first byte after the header, so padding depends on the
        // body alone.
        s.alignBase = s.currentPosition;
        MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
        ok = MOXXCdrInterpreter_fullSerializeSample(
                 &s, &response, PAVO_WriterHistory_InstanceStateDataResponse_get_typecode(), prog,
                 &context) != 0;
    }
    if (ok) {
        // Skips the 4 header bytes. If the stream stops at offset 100, the body is the 96 bytes
        // from offset 4 on.
        body->assign(buffer.begin() + 4, buffer.begin() + (s.currentPosition - buffer.data()));
    }
    // Reached on success and on failure, so the program is released either way.
    MOXXCdrInterpreter_deleteProgram(prog);
    return ok;
}

// Reads a body written with the given byte order into an initialized response.
inline bool read(const Bytes &body, bool little,
                 PAVO_WriterHistory_InstanceStateDataResponse *response) {
    MOXXCdrProgram *prog = program(MOX_XCDR_PROGRAM_KIND_DESERIALIZE, little);
    if (prog == nullptr) {
        return false;
    }
    std::vector<char> buffer(4 + body.size());
    MOXCdrStream header{};
    // This stream covers just the first 4 bytes, so writing the header cannot run into the body's
    // space.
    MOXXCdrStream_initWithBuffer(&header, buffer.data(), 4);
    bool ok = MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
                  &header, little ? 0x0009 : 0x0008, little ? 1 : 0) != 0;
    if (ok) {
        std::memcpy(buffer.data() + 4, body.data(), body.size());
        MOXCdrStream s{};
        MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
        // A second stream starts again at the header and takes the byte order from it before the
        // body is read.
        ok = MOXXCdrStream_deserializeAndSetCdrEncapsulation(&s) != 0;
        if (ok) {
            // Has to be the same base as when writing, or the padding would be skipped at the
            // wrong offsets.
            s.alignBase = s.currentPosition;
            MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
            ok = MOXXCdrInterpreter_fullDeserializeSample(
                     response, &s, PAVO_WriterHistory_InstanceStateDataResponse_get_typecode(),
                     prog, nullptr, &context) != 0;
        }
    }
    MOXXCdrInterpreter_deleteProgram(prog);
    return ok;
}

// A response owning its lists: alive with two instances (one without a key
// hash), disposed absent, unregistered with one; both GUIDs, the group oid
// and the snapshot flag set. Free it with _finalize.
inline void fill(PAVO_WriterHistory_InstanceStateDataResponse *r) {
    // Initializes over whatever the response held without releasing it, so a response that already
    // owns lists must be finalized first.
    PAVO_WriterHistory_InstanceStateDataResponse_initialize(r);
    // The values use distinct bytes, a negative high word and words near the unsigned maximum, so
    // swapped bytes or a lost sign would show up in a comparison.
    const PAVO_WriterHistory_InstanceUpdateData alive[2] = {
        {nullptr, {0x01020304u, 0xA0B0C0D0u}, {-2, 0x11223344u}},
        {nullptr, {0xFFFFFFFFu, 0xFFFFFFFEu}, {0, 7}}};
    const PAVO_WriterHistory_InstanceUpdateData gone[1] = {{nullptr, {5, 6}, {1, 0xFFFFFFFFu}}};
    PAVO_WriterHistory_KeyHashValue keys[2];
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 16; ++i) {
            // The first key runs from 0x01 to 0x10 and the second from 0x11 to 0x20, so no byte
            // occurs in both.
            keys[k][i] = static_cast<unsigned char>(0x10 * k + i + 1);
        }
    }
    PAVO_WriterHistory_InstanceUpdateData a[2] = {alive[0], alive[1]};
    // Points at a local array, which is why the response must end up with a deep copy. The second
    // alive entry keeps its null key hash.
    a[0].key_hash = &keys[0];
    PAVO_WriterHistory_InstanceUpdateData u[1] = {gone[0]};
    u[0].key_hash = &keys[1];
    // Copying from loaned lists gives the response its own deep copies.
    PAVO_WriterHistory_InstanceStateDataResponse source;
    PAVO_WriterHistory_InstanceStateDataResponse_initialize(&source);
    PAVO_WriterHistory_InstanceUpdateDataSeq aliveSeq{}, goneSeq{};
    PAVO_WriterHistory_InstanceUpdateDataSeq_initialize(&aliveSeq);
    PAVO_WriterHistory_InstanceUpdateDataSeq_initialize(&goneSeq);
    PAVO_WriterHistory_InstanceUpdateDataSeq_loan_contiguous(&aliveSeq, a, 2, 2);
    PAVO_WriterHistory_InstanceUpdateDataSeq_loan_contiguous(&goneSeq, u, 1, 1);
    // The source merely borrows the two local sequences, so it is not finalized. Its disposed list
    // stays null.
    source.alive_instances = &aliveSeq;
    source.unregistered_instances = &goneSeq;
    for (int i = 0; i < 16; ++i) {
        source.writer_guid.value[i] = static_cast<unsigned char>(0xF0 - i);
        source.reader_guid.value[i] = static_cast<unsigned char>(i * 3);
    }
    source.reader_group_oid = 0x80000001u;
    source.complete_snapshot = 1;
    PAVO_WriterHistory_InstanceStateDataResponse_copy(r, &source);
    // Hands the local arrays back before they go out of scope. This comes after the copy, which
    // still reads through the loans.
    PAVO_WriterHistory_InstanceUpdateDataSeq_unloan(&aliveSeq);
    PAVO_WriterHistory_InstanceUpdateDataSeq_unloan(&goneSeq);
}

} // namespace instanceStateXcdr
#endif

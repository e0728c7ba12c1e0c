// The writer history's instance-state data response serialized by this
// library's interpreter (programs generated from the response's TypeCode)
// and by an independent implementation's CDR writer (its IDL compiler's
// output for the twin InstanceState.idl, used as a black box), compared byte
// for byte in XCDR2, both byte orders.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "InstanceState.h"
#include "dds/dds.h"
#include "dds/ddsi/ddsi_cdrstream.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "writer_history/instanceStateXcdr.h"
#include "writer_history/writer_history_instanceState.h"

namespace {

using pavo::test::Bytes;
using Response = PAVO_WriterHistory_InstanceStateDataResponse;

// toPeer hands our element buffers to the peer by a pointer cast, so element size and the offset
// of the sequence number must agree; a mismatch stops the build here.
static_assert(sizeof(twin_InstanceUpdateData) == sizeof(PAVO_WriterHistory_InstanceUpdateData) &&
                  offsetof(twin_InstanceUpdateData, update_sequence_number) ==
                      offsetof(PAVO_WriterHistory_InstanceUpdateData, update_sequence_number),
              "the update data layouts differ");

// The peer's record of our response; its lists point at our elements.
struct PeerResponse {
    twin_InstanceStateDataResponse record{};
    // One header per list. The record holds only pointers to these, so a PeerResponse must not be
    // copied or moved once toPeer has filled it.
    dds_sequence_twin_InstanceUpdateData lists[3]{};
};

// Copies the scalars and borrows the list elements, so r must outlive peer. A null list stays
// null, while a present list of length 0 still gets a header; the two are different on the wire.
void toPeer(const Response &r, PeerResponse *peer) {
    PAVO_WriterHistory_InstanceUpdateDataSeq *const ours[3] = {
        r.alive_instances, r.disposed_instances, r.unregistered_instances};
    // Must name the lists in the same order as ours, since the loop pairs them by index.
    dds_sequence_twin_InstanceUpdateData **theirs[3] = {&peer->record.alive_instances,
                                                        &peer->record.disposed_instances,
                                                        &peer->record.unregistered_instances};
    for (int i = 0; i < 3; ++i) {
        if (ours[i] == nullptr) {
            *theirs[i] = nullptr;
            continue;
        }
        dds_sequence_twin_InstanceUpdateData &l = peer->lists[i];
        l._maximum = l._length = static_cast<uint32_t>(ours[i]->length);
        l._buffer = reinterpret_cast<twin_InstanceUpdateData *>(ours[i]->contiguousBuffer);
        // The elements still belong to our response, so the peer's sequence must not claim the
        // right to free them.
        l._release = false;
        *theirs[i] = &l;
    }
    std::memcpy(peer->record.writer_guid.value, r.writer_guid.value, 16);
    std::memcpy(peer->record.reader_guid.value, r.reader_guid.value, 16);
    peer->record.reader_group_oid = r.reader_group_oid;
    peer->record.complete_snapshot = r.complete_snapshot != 0;
}

// Returns the body alone, with no encapsulation header. m_index is the number of bytes written,
// and the bytes are copied out before fini releases the stream's buffer.
Bytes peerWrite(const Response &r, bool little) {
    PeerResponse peer;
    toPeer(r, &peer);
    const char *data = reinterpret_cast<const char *>(&peer.record);
    const uint32_t *ops = twin_InstanceStateDataResponse_desc.m_ops;
    Bytes out;
    if (little) {
        dds_ostreamLE_t os;
        dds_ostreamLE_init(&os, 0, CDR_ENC_VERSION_2);
        EXPECT_NE(dds_stream_writeLE(&os, data, ops), nullptr);
        out.assign(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
        dds_ostreamLE_fini(&os);
    } else {
        dds_ostreamBE_t os;
        dds_ostreamBE_init(&os, 0, CDR_ENC_VERSION_2);
        EXPECT_NE(dds_stream_writeBE(&os, data, ops), nullptr);
        out.assign(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
        dds_ostreamBE_fini(&os);
    }
    return out;
}

// The bytes as a failure shows them: 16 a line.
std::string hex(const Bytes &b) {
    return pavo::test::hex(b, {.between = " ", .perLine = 16});
}

void expectSameBytes(const Response &r) {
    for (bool little : {true, false}) {
        Bytes ours;
        ASSERT_TRUE(instanceStateXcdr::write(r, little, &ours));
        const Bytes peer = peerWrite(r, little);
        // Keeps two nearly empty outputs from passing as equal: 4 + 3 + 32 bytes make 39 already,
        // and the oid and last flag go past 40 even without lists.
        EXPECT_GT(peer.size(), 40u); // DHEADER, three flags, two GUIDs, oid, flag
        EXPECT_EQ(ours, peer) << (little ? "little" : "big") << " endian\nours:\n"
                              << hex(ours) << "\npeer:\n"
                              << hex(peer);
    }
}

TEST(WriterHistoryInstanceStateInterop, FilledResponse) {
    Response r;
    instanceStateXcdr::fill(&r);
    expectSameBytes(r);
    // Still reached when an ASSERT in expectSameBytes fails, because that returns only from the
    // helper.
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(&r);
}

TEST(WriterHistoryInstanceStateInterop, ResponseWithoutLists) {
    Response r;
    PAVO_WriterHistory_InstanceStateDataResponse_initialize(&r);
    r.reader_group_oid = 3;
    expectSameBytes(r);
}

TEST(WriterHistoryInstanceStateInterop, PresentEmptyLists) {
    Response r;
    // All three allocation switches are on so that the lists exist with no elements, which
    // exercises the length 0 path of toPeer instead of the null one.
    const MOXXCdrTypeAllocationParams all = {1, 1, 1};
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_initialize_w_params(&r, &all));
    r.complete_snapshot = 1;
    expectSameBytes(r);
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(&r);
}

} // namespace

// Meta transport forwarding and trace transport counting.
#include <gtest/gtest.h>

#include "transport/transport_meta.h"

namespace {

TEST(Trace, CountsAndFails) {
    PAVO_Transport_Plugin *trace = PAVO_Transport_Trace_new();
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->property->classid, 999);
    EXPECT_EQ(trace->property->gather_send_buffer_count_max, 3);
    EXPECT_EQ(trace->property->message_size_max, 9216);
    EXPECT_EQ(trace->property->max_interface_count, -1);
    EXPECT_STREQ(trace->get_class_name_cEA(trace), "trace");
    EXPECT_EQ(trace->are_addresses_equivalent, nullptr);
    EXPECT_EQ(trace->update_destination, nullptr);

    EXPECT_EQ(PAVO_Transport_Trace_get_count__send(trace), 0);
    EXPECT_EQ(trace->send(trace, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(PAVO_Transport_Trace_get_count__send(trace), 1);
    PAVO_Transport_Trace_set_count__send(trace, 5);
    trace->send(trace, nullptr, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(PAVO_Transport_Trace_get_count__send(trace), 6);

    PAVO_Transport_RecvResource_t resource = nullptr;
    int32_t port = 0;
    EXPECT_EQ(trace->create_recvresource_rrEA(trace, &resource, &port, nullptr, 0), 0);
    EXPECT_EQ(trace->receive_rEA(trace, nullptr, nullptr, &resource, nullptr), 0);
    EXPECT_EQ(PAVO_Transport_Trace_get_count__receive_rEA(trace), 1);
    PAVO_Transport_Trace_set_count__receive_rEA(trace, 0);
    EXPECT_EQ(PAVO_Transport_Trace_get_count__receive_rEA(trace), 0);
    EXPECT_EQ(trace->get_receive_interfaces_cEA(trace, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(PAVO_Transport_Trace_get_count_count__get_receive_interfaces_cEA(trace), 1);
    PAVO_Transport_Trace_set_count__get_receive_interfaces_cEA(trace, 9);
    EXPECT_EQ(PAVO_Transport_Trace_get_count_count__get_receive_interfaces_cEA(trace), 9);
    const auto *t = reinterpret_cast<const PAVO_Transport_Trace *>(trace);
    EXPECT_EQ(t->count_create_recvresource_rrEA, 1);
    EXPECT_EQ(t->count_get_class_name_cEA, 1);
    trace->delete_cEA(trace, nullptr);
}

TEST(Meta, ForwardsToMocksAroundTheBase) {
    PAVO_Transport_Plugin *base = PAVO_Transport_Trace_new();
    PAVO_Transport_Plugin *before = PAVO_Transport_Trace_new();
    PAVO_Transport_Plugin *after = PAVO_Transport_Trace_new();
    PAVO_Transport_Plugin *meta = PAVO_Transport_Meta_new(base, before, after);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->property, base->property);
    EXPECT_EQ(PAVO_Transport_Meta_get_base_transport(meta), base);
    EXPECT_EQ(PAVO_Transport_Meta_get_mock_transport_before(meta), before);
    EXPECT_EQ(PAVO_Transport_Meta_get_mock_transport_after(meta), after);
    EXPECT_EQ(meta->is_valid_entry_port, nullptr);

    EXPECT_EQ(meta->send(meta, nullptr, nullptr, 7400, 0, nullptr, 0, nullptr), 0);
    for (PAVO_Transport_Plugin *p : {base, before, after}) {
        EXPECT_EQ(PAVO_Transport_Trace_get_count__send(p), 1);
    }
    PAVO_Transport_Context_t context{};
    meta->get_transport_send_context(meta, &context, nullptr, nullptr, 0);
    meta->destroy_sendresource_srEA(meta, nullptr);
    for (PAVO_Transport_Plugin *p : {base, before, after}) {
        const auto *t = reinterpret_cast<const PAVO_Transport_Trace *>(p);
        EXPECT_EQ(t->count_get_transport_send_context, 1);
        EXPECT_EQ(t->count_destroy_sendresource_srEA, 1);
    }
    EXPECT_STREQ(meta->get_class_name_cEA(meta), "trace");
    meta->delete_cEA(meta, nullptr);
    // The base and the mocks stay usable.
    EXPECT_EQ(base->send(base, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(PAVO_Transport_Trace_get_count__send(base), 2);
    EXPECT_EQ(PAVO_Transport_Trace_get_count__send(before), 1);
    for (PAVO_Transport_Plugin *p : {base, before, after}) {
        p->delete_cEA(p, nullptr);
    }
}

// A base that lends nothing and fills no capture slots: the meta transport
// skips the empty slots instead of calling through them.
int fakeSend(PAVO_Transport_Plugin *, const PAVO_Transport_SendResource_t *,
             const PAVO_Transport_Address_t *, int32_t, int32_t, const REDABuffer *, int32_t,
             REDAWorker *) {
    return 1;
}

TEST(Meta, WithoutMocksBehavesLikeItsBase) {
    PAVO_Transport_Property_t property{};
    property.classid = 1;
    PAVO_Transport_Plugin base{};
    base.property = &property;
    base.send = fakeSend;
    PAVO_Transport_Plugin *meta = PAVO_Transport_Meta_new(&base, nullptr, nullptr);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->property->classid, 1);
    EXPECT_EQ(meta->send(meta, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), 1);
    PAVO_Transport_Message_t message{};
    meta->return_loaned_buffer_rEA(meta, nullptr, &message, nullptr);
    PAVO_Transport_Context_t context{};
    meta->get_transport_receive_context(meta, &context, nullptr, nullptr);
    EXPECT_EQ(meta->get_class_name_cEA(meta), nullptr);
    meta->delete_cEA(meta, nullptr);
    EXPECT_EQ(PAVO_Transport_Meta_new(nullptr, nullptr, nullptr), nullptr);
}

} // namespace

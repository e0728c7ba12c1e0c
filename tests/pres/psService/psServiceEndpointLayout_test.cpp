// The layout callers outside the pub/sub service rely on: a PRESPsWriter or
// PRESPsReader handle is the address of the PRESLocalEndpoint in its record,
// and code that knows only pres/pres_service.h reads its state, GUID,
// participant, group, topic and service through PRESLocalEndpointHead. The
// head's members stay in this order, each right after the one before it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "pres/pres_psService.h"

namespace {

constexpr size_t alignUp(size_t offset, size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// next starts where prev ends (rounded up to next's alignment): nothing
// between them and no reordering.
#define PAVO_FOLLOWS(T, prev, next)                                                                \
    static_assert(offsetof(T, next) ==                                                             \
                      alignUp(offsetof(T, prev) + sizeof(T::prev), alignof(decltype(T::next))),    \
                  #T "::" #next " follows " #prev)

static_assert(offsetof(PRESEntity, state) == 0);
static_assert(sizeof(PRESEntity::state) == 4);
static_assert(offsetof(PRESEntity, guid) == 4);
static_assert(sizeof(PRESEntity::guid) == 16);
static_assert(offsetof(PRESEntity, participant) == 24);
PAVO_FOLLOWS(PRESEntity, participant, statusCondition);
PAVO_FOLLOWS(PRESEntity, statusCondition, userObject);

static_assert(offsetof(PRESLocalEndpointHead, entity) == 0);
PAVO_FOLLOWS(PRESLocalEndpointHead, entity, group);
PAVO_FOLLOWS(PRESLocalEndpointHead, group, topic);
PAVO_FOLLOWS(PRESLocalEndpointHead, topic, topicType);
PAVO_FOLLOWS(PRESLocalEndpointHead, topicType, service);
PAVO_FOLLOWS(PRESLocalEndpointHead, service, selfReference);
static_assert(sizeof(PRESLocalEndpointHead) ==
              alignUp(offsetof(PRESLocalEndpointHead, selfReference) + sizeof(REDAWeakReference),
                      alignof(PRESLocalEndpointHead)));

// The endpoint object begins with the head; the security attributes (a
// 32-bit mask and the plugin words) follow the three words set at creation.
static_assert(offsetof(PRESLocalEndpoint, head) == 0);
PAVO_FOLLOWS(PRESLocalEndpoint, head, createWords);
PAVO_FOLLOWS(PRESLocalEndpoint, createWords, securityAttributes);
static_assert(sizeof(PRESLocalEndpoint::securityAttributes) == 32);
// Then the plugin's security word and the cryptography handle.
PAVO_FOLLOWS(PRESLocalEndpoint, securityAttributes, securityWord);
PAVO_FOLLOWS(PRESLocalEndpoint, securityWord, cryptoHandle);

// Publishers and subscribers share the entity head.
static_assert(offsetof(PRESGroupHead, entity) == 0);

// The entity name ends both read-write areas: their compares are bytewise
// before it and by text over it.
static_assert(offsetof(PRESPsServiceWriterRW, publicationName) +
                  sizeof(PRESPsServiceWriterRW::publicationName) ==
              sizeof(PRESPsServiceWriterRW));
static_assert(offsetof(PRESPsServiceReaderRW, subscriptionName) +
                  sizeof(PRESPsServiceReaderRW::subscriptionName) ==
              sizeof(PRESPsServiceReaderRW));

// The keys: unsigned words compared in order.
static_assert(sizeof(PRESPsServiceLocalEndpointKey) == 8);
static_assert(offsetof(PRESPsServiceLocalEndpointKey, objectId) == 4);
static_assert(sizeof(PRESPsServiceMatchingKey) == 20);
static_assert(offsetof(PRESPsServiceMatchingKey, localObjectId) == 16);
static_assert(sizeof(PRESPsServiceFilteredKey) == 20);

#undef PAVO_FOLLOWS

// What the handle gives code that sees only the head.
TEST(PsServiceEndpointLayout, TheHandleReadsAsTheHead) {
    auto rw = std::make_unique<PRESPsServiceWriterRW>();
    PRESService service{};
    rw->localEndpoint.head.service = &service;
    rw->localEndpoint.head.entity.guid.objectId = 0x203;
    rw->endpoint = &rw->localEndpoint;
    void *handle = rw->endpoint;
    const auto *head = static_cast<const PRESLocalEndpointHead *>(handle);
    EXPECT_EQ(head->service, &service);
    EXPECT_EQ(static_cast<const PRESEntity *>(handle)->guid.objectId, 0x203u);
}

} // namespace

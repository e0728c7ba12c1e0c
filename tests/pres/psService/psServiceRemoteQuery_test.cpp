// Questions about remote endpoints: match states and compatibility, the
// liveliness of a multi-session writer's match, the known GUIDs and the walks.
#include <gtest/gtest.h>

#include "pres/entityKind.hpp"
#include "pres/pres_common.h"
#include "pres/pres_psRemoteQuery.h"
#include "psServiceRemoteEndpointFixture.h"
#include "support/logCapture.h"

namespace pstest {
namespace {

constexpr uint32_t kRemoteQueryLocalWriter = 0x00000502;
constexpr uint32_t kRemoteQueryLocalReader = 0x00000607;

class RemoteQuery : public RemoteEndpoints {
  protected:
    void insertMatch(const MIGRtpsGuid &remote, uint32_t localObjectId, int32_t state,
                     int32_t compatible) {
        pstest::insertMatch(service_, remote, localObjectId, state, compatible, worker_);
    }
    REDACursor *matchCursor(bool writerSide) {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            writerSide ? service_->cursors.writerMatch[0] : service_->cursors.readerMatch[0], &c,
            nullptr, worker_));
        return c;
    }
    MIGRtpsGuid localGuid(uint32_t objectId) const {
        MIGRtpsGuid g = participant_->guid;
        g.objectId = objectId;
        return g;
    }
};

TEST_F(RemoteQuery, IncompatibleMatchExistsButHasNoState) {
    const MIGRtpsGuid reader = remoteGuid(0x00000104);
    insertMatch(reader, kRemoteQueryLocalWriter, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 0);
    PRESService *svc = &service_->parent;
    EXPECT_EQ(
        PRESPsService_isRemoteEndpointMatched(svc, kRemoteQueryLocalWriter, &reader, 0, worker_),
        1);
    EXPECT_EQ(
        PRESPsService_isRemoteEndpointMatched(svc, kRemoteQueryLocalWriter, &reader, 1, worker_),
        0);
    EXPECT_EQ(PRESPsService_isRemoteEndpointMatched(svc, 0x00000702, &reader, 0, worker_), 0);

    REDACursor *c = matchCursor(true);
    ASSERT_NE(c, nullptr);
    const PRESPsServiceMatchingKey key{reader, kRemoteQueryLocalWriter};
    int32_t state = -1;
    int reason = 0;
    EXPECT_EQ(PRESPsService_getMatchedEntityState(&state, &reason, &key, c, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_INCOMPATIBLE);
    EXPECT_EQ(state, -1);

    const PRESPsServiceMatchingKey unknown{remoteGuid(0x00000204), kRemoteQueryLocalWriter};
    EXPECT_EQ(PRESPsService_getMatchedEntityState(&state, &reason, &unknown, c, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    REDACursor_finish(c);

    int32_t active = -1;
    const MIGRtpsGuid writer = localGuid(kRemoteQueryLocalWriter);
    EXPECT_EQ(PRESPsService_remoteReaderIsActive(service_, &active, &reason, &writer, &reader, 0,
                                                 worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_INCOMPATIBLE);

    // A compatible one answers with its state.
    const MIGRtpsGuid other = remoteGuid(0x00000304);
    insertMatch(other, kRemoteQueryLocalWriter, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE, 1);
    EXPECT_EQ(
        PRESPsService_isRemoteEndpointMatched(svc, kRemoteQueryLocalWriter, &other, 1, worker_), 1);
    EXPECT_EQ(
        PRESPsService_remoteReaderIsActive(service_, &active, &reason, &writer, &other, 1, worker_),
        1);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(reason, PRES_RETURN_OK);
}

TEST_F(RemoteQuery, WriterAliveThroughItsOnlyMatchedSession) {
    auto data = writerData();
    data->sessionCount = 3;
    const MIGRtpsGuid writer = remoteGuid(0x00000102);
    ASSERT_EQ(assertEndpoint(writer, data.get()), 1);
    MIGRtpsGuid session2 = writer;
    session2.objectId += 2 * 0x100;
    insertMatch(session2, kRemoteQueryLocalReader, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1);

    const MIGRtpsGuid reader = localGuid(kRemoteQueryLocalReader);
    int32_t alive = -1;
    int reason = 0;
    EXPECT_EQ(
        PRESPsService_remoteWriterIsAlive(service_, &alive, &reason, &reader, &writer, worker_), 1);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);

    const MIGRtpsGuid otherReader = localGuid(0x00000707);
    EXPECT_EQ(PRESPsService_remoteWriterIsAlive(service_, &alive, &reason, &otherReader, &writer,
                                                worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    const MIGRtpsGuid unknown = remoteGuid(0x00000902);
    EXPECT_EQ(
        PRESPsService_remoteWriterIsAlive(service_, &alive, &reason, &reader, &unknown, worker_),
        0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
}

TEST_F(RemoteQuery, LookupAndWalksSkipBuiltinEndpoints) {
    auto readers = readerData();
    const MIGRtpsGuid user = remoteGuid(0x00000104);
    const MIGRtpsGuid builtin = remoteGuid(0x000004C7);
    ASSERT_EQ(assertEndpoint(user, readers.get()), 1);
    ASSERT_EQ(assertEndpoint(builtin, readers.get()), 1);
    int reason = 0;
    EXPECT_EQ(PRESPsService_lookupRemoteEntity(service_, &reason, &user, worker_), 1);
    const MIGRtpsGuid unknown = remoteGuid(0x00000204);
    EXPECT_EQ(PRESPsService_lookupRemoteEntity(service_, &reason, &unknown, worker_), 0);
    const MIGRtpsGuid participant = remoteGuid(0x000001C1);
    EXPECT_EQ(PRESPsService_lookupRemoteEntity(service_, &reason, &participant, worker_), 0);

    REDACursor *cursor = nullptr;
    int32_t count = 0;
    ASSERT_EQ(PRESPsService_beginGetRemoteReaders(service_, &cursor, &count, worker_), 1);
    EXPECT_EQ(count, 2);
    std::vector<MIGRtpsGuid> seen;
    PRESInstanceHandle handle{};
    while (PRESPsService_getNextRemoteReader(service_, &reason, 0, cursor, &handle, worker_)) {
        uint32_t words[4];
        pavo::pres::participant::instanceHandleWords(handle, words);
        seen.push_back({words[0], words[1], words[2], words[3]});
        EXPECT_EQ(handle.length, 16);
        EXPECT_EQ(handle.kind, 1);
    }
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(PRESPsService_endGetRemoteReaders(service_, cursor), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(pavo::pres::participant::sameGuid(seen[0], user));

    // No remote writers: the walk ends at once.
    ASSERT_EQ(PRESPsService_beginGetRemoteWriters(service_, &cursor, nullptr, worker_), 1);
    EXPECT_EQ(PRESPsService_getNextRemoteWriter(service_, &reason, 1, cursor, &handle, worker_), 0);
    EXPECT_EQ(PRESPsService_endGetRemoteWriters(service_, cursor), 1);

    // After removal the GUID is no longer known.
    ASSERT_EQ(removeEndpoint(user), 1);
    EXPECT_EQ(PRESPsService_lookupRemoteEntity(service_, &reason, &user, worker_), 0);
}

TEST_F(RemoteQuery, WalksSkipLocalReadersUnlessAskedAndUnknownPairsStayQuiet) {
    auto readers = readerData();
    const MIGRtpsGuid remote = remoteGuid(0x00000104);
    const MIGRtpsGuid own = localGuid(0x00000904);
    ASSERT_EQ(assertEndpoint(remote, readers.get()), 1);
    ASSERT_EQ(assertEndpoint(own, readers.get()), 1);
    for (const int includeLocal : {0, 1}) {
        SCOPED_TRACE(includeLocal);
        REDACursor *cursor = nullptr;
        ASSERT_EQ(PRESPsService_beginGetRemoteReaders(service_, &cursor, nullptr, worker_), 1);
        int reason = 0;
        PRESInstanceHandle handle{};
        std::vector<MIGRtpsGuid> seen;
        while (PRESPsService_getNextRemoteReader(service_, &reason, includeLocal, cursor, &handle,
                                                 worker_)) {
            uint32_t words[4];
            pavo::pres::participant::instanceHandleWords(handle, words);
            seen.push_back({words[0], words[1], words[2], words[3]});
        }
        EXPECT_EQ(PRESPsService_endGetRemoteReaders(service_, cursor), 1);
        ASSERT_EQ(seen.size(), includeLocal != 0 ? 2u : 1u);
        bool sawOwn = false;
        for (const MIGRtpsGuid &g : seen) {
            sawOwn = sawOwn || pavo::pres::participant::sameGuid(g, own);
        }
        EXPECT_EQ(sawOwn, includeLocal != 0);
    }

    // A pair the service never matched: reported, but nothing above the
    // local-status level.
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    REDACursor *c = matchCursor(false);
    ASSERT_NE(c, nullptr);
    const PRESPsServiceMatchingKey unknown{remoteGuid(0x00000302), kRemoteQueryLocalReader};
    int32_t state = 0;
    int reason = 0;
    EXPECT_EQ(PRESPsService_getMatchedEntityState(&state, &reason, &unknown, c, worker_), 0);
    REDACursor_finish(c);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    ASSERT_FALSE(log.entries().empty());
    for (const auto &line : log.entries()) {
        EXPECT_GE(line.levelIndex, 3) << line.text; // local status or below
    }
}

} // namespace
} // namespace pstest

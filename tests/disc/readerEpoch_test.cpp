// A reader's property change epoch, from its announcement to the record a
// remote writer's participant keeps of it: two of our participants, the
// reader's DATA(r) carried as bytes through the writer's discovery into its
// pub/sub service. The writer's service compares that value with the one a
// topic query of the reader carries before it serves the query.
#include <memory>

#include "discoveryPeers.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "reda/cursor.hpp"

namespace disctest {
namespace {

struct NoReport {
    void failed(int, const MOXLogMessage *, const char *) const {}
    void modifyFailed(int, const char *) const {}
};

// The epoch the writer side holds for the remote reader; -1 when it has no
// record of it.
int64_t knownEpoch(PeerStack &writerSide, const MIGRtpsGuid &reader) {
    pavo::reda::CursorScope<NoReport> cursor(writerSide.service()->cursors.remoteReader[0],
                                             writerSide.worker(), "pres psRemoteReader");
    const PRESPsServiceRemoteEndpointKey key{reader};
    if (!cursor || !cursor.gotoKey(&key)) {
        return -1;
    }
    const auto *rw = cursor.modify<PRESPsServiceRemoteReaderRW>();
    if (rw == nullptr) {
        return -1;
    }
    const auto value = static_cast<int64_t>(rw->announcedWord64);
    cursor.finishModify();
    return value;
}

int64_t readerEpoch(PeerStack &readerSide) {
    int64_t epoch = -1;
    int reason = 0;
    EXPECT_EQ(PRESPsService_getLocalEndpointPropertyChangeEpoch(readerSide.service(), &reason,
                                                                &epoch, readerSide.endpoint(0),
                                                                readerSide.worker()),
              1);
    return epoch;
}

TEST(ReaderEpoch, TheRemoteWriterSideKeepsTheEpochTheReaderAnnounced) {
    auto writers = std::make_unique<PeerStack>(0x0A);
    ASSERT_TRUE(writers->make());
    ASSERT_TRUE(writers->endpoints(true, 1));
    (void)PeerStack::takeSent();
    auto readers = std::make_unique<PeerStack>(0x0B);
    ASSERT_TRUE(readers->make());
    ASSERT_TRUE(readers->endpoints(false, 1));
    auto fromReaders = PeerStack::takeSent();
    for (int steps = 0; steps < 500 && !(writers->allMatched() && readers->allMatched()); ++steps) {
        pump(*writers, *readers, fromReaders, 1 + steps / 100);
    }
    ASSERT_TRUE(writers->allMatched());
    const MIGRtpsGuid reader = readers->endpointGuid(0, 0x07);
    const int64_t enabled = readerEpoch(*readers);
    ASSERT_GT(enabled, 0);
    EXPECT_EQ(knownEpoch(*writers, reader), enabled);

    // A changed reader announces again with its epoch advanced.
    PRESPsSrReaderProperty p;
    PRESPsSrReaderProperty_initialize(&p);
    ASSERT_EQ(PRESPsService_getLocalEndpointProperty(&readers->service()->parent, &p,
                                                     readers->endpoint(0), readers->worker()),
              1);
    p.minimumSeparation = MOXNtpTime{0, 0x80000000u};
    int reason = 0;
    ASSERT_EQ(PRESPsService_setLocalEndpointProperty(&readers->service()->parent, &reason,
                                                     readers->endpoint(0), &p, 1,
                                                     readers->worker()),
              1);
    const int64_t changed = readerEpoch(*readers);
    EXPECT_EQ(changed, enabled + 1);
    fromReaders = PeerStack::takeSent();
    for (int steps = 0; steps < 300 && knownEpoch(*writers, reader) != changed; ++steps) {
        pump(*writers, *readers, fromReaders, 6 + steps / 100);
    }
    EXPECT_EQ(knownEpoch(*writers, reader), changed);

    readers->destroyEndpointsAndTakeDown();
    writers->destroyEndpointsAndTakeDown();
}

} // namespace
} // namespace disctest

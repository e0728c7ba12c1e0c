// Two receive threads asserting the same remote endpoints through two
// plugins while a third removes them and a fourth registers late plugins:
// every record left counts exactly the plugins flagged in it, and the
// plugin count never runs ahead of its handles.
#include <thread>

#include "disc/disc_builtinEndpoint.h"
#include "pluginManagerFixture.h"

namespace disctest {
namespace {

using PluginManagerThreads = PluginManagerFixture;

// Each round starts four threads with a worker of their own, joins them and then reads the writer
// records at rest, so the checks see a settled state and not one in the middle of a change.
// Plugins 0 and 1 and the remote participant must be in place before the first round, because the
// threads use them at once.
TEST_F(PluginManagerThreads, ConcurrentAssertionsRemovalsAndRegistrations) {
    ASSERT_NE(openManager(), nullptr);
    ASSERT_NE(addEdp(plugins_[0]), nullptr);
    ASSERT_NE(addEdp(plugins_[1]), nullptr);
    knowRemote(remote_);
    REDAWorker *workers[4] = {env_.worker("rx1"), env_.worker("rx2"), env_.worker("event"),
                              env_.worker("user")};
    PRESPsPublicationParameter publication{};
    DISCDiscoverySampleInfo info{};
    const MIGRtpsGuid writers[2] = {{remote_.hostId, remote_.appId, remote_.instanceId, 0x102},
                                    {remote_.hostId, remote_.appId, remote_.instanceId, 0x202}};
    auto assertAll = [&](DISCEndpointDiscoveryPlugin *plugin, REDAWorker *worker) {
        for (const MIGRtpsGuid &guid : writers) {
            DISCBuiltinTopicPublicationData data{remote_, guid, &publication};
            EXPECT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteWriter(plugin, nullptr, &data, &info,
                                                                     nullptr, worker),
                      1);
        }
    };
    // Plugins 0 and 1 are registered already. During a round thread d alone uses this counter, and
    // it is joined before the next one starts, so no lock is needed.
    int late = 2;
    for (int round = 0; round < 1000; ++round) {
        std::thread a([&] { assertAll(plugins_[0].edpHandle, workers[0]); });
        std::thread b([&] { assertAll(plugins_[1].edpHandle, workers[1]); });
        std::thread c([&] {
            for (const MIGRtpsGuid &guid : writers) {
                // In the first round this may run before either assertion, so removing a writer
                // that has no record must return 1 as well.
                EXPECT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWriter(
                              plugins_[0].edpHandle, nullptr, &guid, nullptr, workers[2]),
                          1);
            }
        });
        std::thread d([&] {
            const int count = DISCPluginManager_getNumberOfEndpointPlugins(manager_);
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(manager_->edp[i].base.index, i);
                EXPECT_NE(manager_->edp[i].base.listener, nullptr);
            }
            // Rounds 0, 50 and so on up to 350 try plugins 2 to 9. The first six bring the count
            // to eight, and plugins 8 and 9 must then get a null handle.
            if (late < 10 && round % 50 == 0) {
                DISCEndpointDiscoveryPlugin *handle =
                    DISCPluginManager_registerEndpointDiscoveryPlugin(manager_, &plugins_[late].edp,
                                                                      nullptr, workers[3]);
                EXPECT_EQ(handle != nullptr, late < 8);
                ++late;
            }
        });
        a.join();
        b.join();
        c.join();
        d.join();
        for (const MIGRtpsGuid &guid : writers) {
            DISCRemoteEndpointRW rw{};
            // A missing record is accepted, because the removal may have been the last of the
            // calls to take effect.
            if (readEndpoint(DISC_ENTITY_KIND_WRITER, guid, &rw)) {
                uint32_t flagged = 0;
                for (uint32_t flag : rw.assertedByPlugin) {
                    flagged += flag;
                }
                ASSERT_EQ(rw.assertingPluginCount, flagged) << round;
                ASSERT_GE(flagged, 1u);
            }
        }
    }
    EXPECT_EQ(DISCPluginManager_getNumberOfEndpointPlugins(manager_), 8);
    for (const MIGRtpsGuid &guid : writers) {
        // Plugin 0 alone removes here, yet the table must end up empty, even where plugin 1 has
        // asserted the same writer.
        EXPECT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWriter(plugins_[0].edpHandle, nullptr,
                                                                 &guid, nullptr, worker_),
                  1);
    }
    EXPECT_EQ(records(manager_->writerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS), 0);
}

} // namespace
} // namespace disctest

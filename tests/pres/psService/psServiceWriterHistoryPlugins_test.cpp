// The writer history plugin list: built-in plugins, unique names and
// objects, failing initialization and finalization.
#include <gtest/gtest.h>

#include <cstring>

#include "psServiceFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"
#include "writer_history/writer_history_plugin.h"

namespace {

using pavo::test::liveBlocks;
using pavo::test::LogCapture;

// A plugin whose initialize and destroy answer as told and count calls.
struct FakeServicePlugin {
    PAVO_WriterHistory_Plugin plugin{};
    int initializeResult = 0;
    int destroyResult = 0;
    int initializeCalls = 0;
    int destroyCalls = 0;
    const void *context = nullptr;
    PRESPsServicePluginContext contextCopy{}; // the context lives for the call only

    FakeServicePlugin() {
        plugin.initialize = [](PAVO_WriterHistory_Plugin *self,
                               const PAVO_WriterHistory_AttributeSeq *, REDAWorker *context) {
            auto *me = reinterpret_cast<FakeServicePlugin *>(self);
            ++me->initializeCalls;
            me->context = context;
            if (context != nullptr) {
                me->contextCopy = *reinterpret_cast<const PRESPsServicePluginContext *>(context);
            }
            return me->initializeResult;
        };
        plugin.destroy = [](PAVO_WriterHistory_Plugin *self) {
            auto *me = reinterpret_cast<FakeServicePlugin *>(self);
            ++me->destroyCalls;
            return me->destroyResult;
        };
    }
};
static_assert(offsetof(FakeServicePlugin, plugin) == 0);

class PluginList : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(PRESPsWriterHistoryPluginList_initialize(&list_), 1); }
    void TearDown() override {
        if (list_.nodePool != nullptr) {
            (void)PRESPsWriterHistoryPluginList_finalize(&list_);
        }
    }
    int registerPlugin(FakeServicePlugin &p, const char *name, int *failReason = nullptr) {
        return PRESPsWriterHistoryPluginList_registerPlugin(&list_, failReason, name, &p.plugin,
                                                            nullptr, &context_);
    }
    PRESPsWriterHistoryPluginList list_{};
    PRESPsServicePluginContext context_{};
};

TEST_F(PluginList, BuiltinPlugins) {
    const struct {
        const char *what;
        const char *name;
        const char *value;
        int count;
    } cases[] = {
        {"no property", nullptr, nullptr, 1},
        {"the database plugin's dsn", "dds.data_writer.history.odbc_plugin.builtin.dsn", "db", 2},
        {"the database plugin by name", PRES_PROPERTY_WRITER_HISTORY_PLUGIN_NAME,
         PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME, 2},
        {"another plugin by name", PRES_PROPERTY_WRITER_HISTORY_PLUGIN_NAME, "mine", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsWriterHistoryPluginList list{};
        ASSERT_EQ(PRESPsWriterHistoryPluginList_initialize(&list), 1);
        PRESProperty entry{const_cast<char *>(c.name), const_cast<char *>(c.value), 0};
        const PRESSequenceProperty properties{1, c.name != nullptr ? 1u : 0u, &entry};
        int failReason = 0;
        ASSERT_EQ(PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&list, &failReason,
                                                                       &properties, &context_),
                  1);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
        EXPECT_EQ(REDAInlineList_getSize(&list.plugins), c.count);
        const auto *first = reinterpret_cast<PRESPsWriterHistoryPluginNode *>(
            REDAInlineList_getFirst(&list.plugins));
        EXPECT_STREQ(first->name, PRES_WRITER_HISTORY_MEMORY_PLUGIN_NAME);
        if (c.count == 2) {
            const auto *second =
                reinterpret_cast<PRESPsWriterHistoryPluginNode *>(first->node.next);
            EXPECT_STREQ(second->name, PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME);
            EXPECT_EQ(second->plugin->classId, 2);
        }
        EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list), 1);
    }
}

TEST_F(PluginList, NamesAndObjectsAreUnique) {
    FakeServicePlugin a;
    FakeServicePlugin b;
    ASSERT_EQ(registerPlugin(a, "a"), 1);
    EXPECT_EQ(a.context, &context_);
    int failReason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(registerPlugin(b, "a", &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_ALREADY_EXISTS);
    EXPECT_EQ(log.count("A writer history plugin with the same name has already been registered"),
              1);
    EXPECT_EQ(registerPlugin(a, "other", &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_ALREADY_EXISTS);
    EXPECT_EQ(log.count("The writer history plugin object has already been registered"), 1);
    EXPECT_EQ(REDAInlineList_getSize(&list_.plugins), 1);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list_, "a"), &a.plugin);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list_, "A"), nullptr);
    EXPECT_EQ(b.initializeCalls, 0);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list_), 1);
    EXPECT_EQ(a.destroyCalls, 1);
    EXPECT_EQ(b.destroyCalls, 0);
}

TEST_F(PluginList, FailingInitializeLeavesNoNode) {
    FakeServicePlugin a;
    a.initializeResult = 2;
    const int64_t blocks = liveBlocks();
    int failReason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(registerPlugin(a, "a", &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(log.count("!init writer history plugin"), 1);
    EXPECT_EQ(REDAInlineList_getSize(&list_.plugins), 0);
    EXPECT_EQ(liveBlocks(), blocks);
    a.initializeResult = 0;
    EXPECT_EQ(registerPlugin(a, "a", &failReason), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list_), 1);
    EXPECT_EQ(a.destroyCalls, 1);
}

TEST_F(PluginList, FinalizeReleasesEveryNodeAfterAFailingDestroy) {
    FakeServicePlugin a;
    FakeServicePlugin b;
    FakeServicePlugin c;
    b.destroyResult = 2;
    ASSERT_EQ(registerPlugin(a, "a"), 1);
    ASSERT_EQ(registerPlugin(b, "b"), 1);
    ASSERT_EQ(registerPlugin(c, "c"), 1);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list_), 0);
    EXPECT_EQ(log.count("deleted plugin"), 1);
    EXPECT_EQ(a.destroyCalls + b.destroyCalls + c.destroyCalls, 3);
    EXPECT_EQ(list_.nodePool, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&list_.plugins), 0);
}

using PsPlugins = pstest::PsServiceFixture;

TEST_F(PsPlugins, ThroughTheService) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    EXPECT_NE(PRESPsService_getWriterHistoryPlugin(service_, PRES_WRITER_HISTORY_MEMORY_PLUGIN_NAME,
                                                   worker_),
              nullptr);
    FakeServicePlugin mine;
    int failReason = 0;
    ASSERT_EQ(PRESPsService_registerWriterHistoryPlugin(service_, &failReason, "mine", &mine.plugin,
                                                        worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    ASSERT_NE(mine.context, nullptr);
    const PRESPsServicePluginContext *context = &mine.contextCopy;
    EXPECT_EQ(context->hostId, guid_.hostId);
    EXPECT_EQ(context->instanceId, guid_.instanceId);
    EXPECT_EQ(context->workerFactory, env_.factory());
    EXPECT_EQ(PRESPsService_getWriterHistoryPlugin(service_, "mine", worker_), &mine.plugin);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_getWriterHistoryPlugin(service_, "none", worker_), nullptr);
    EXPECT_EQ(log.count("!getPlugin"), 1);
    destroyService(service_);
    EXPECT_EQ(mine.destroyCalls, 1);
}

} // namespace

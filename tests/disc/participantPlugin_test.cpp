// The process-wide participant plugin records.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "disc/disc_builtinParticipant.h"

namespace {

TEST(DiscParticipantPlugin, EightFirstUsersAtOnceGetOneRecordAndTheSameSlot) {
    using Assert = PRESTypePlugin **(*)(int);
    const Assert forms[] = {DISCBuiltinTopicParticipantBootstrapDataPlugin_assert,
                            DISCBuiltinTopicParticipantConfigDataPlugin_assert,
                            DISCBuiltinTopicParticipantDataPlugin_assert};
    const char *names[] = {"DISCBuiltinTopicParticipantBootstrap",
                           "DISCBuiltinTopicParticipantConfig", "DISCBuiltinTopicParticipant"};
    for (int f = 0; f < 3; ++f) {
        PRESTypePlugin **slots[8] = {};
        PRESTypePlugin *records[8] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                slots[t] = forms[f](1);
                records[t] = slots[t] != nullptr ? *slots[t] : nullptr;
            });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        ASSERT_NE(slots[0], nullptr);
        ASSERT_NE(records[0], nullptr);
        for (int t = 1; t < 8; ++t) {
            EXPECT_EQ(slots[t], slots[0]);
            EXPECT_EQ(records[t], records[0]);
        }
        PRESTypePlugin *plugin = records[0];
        EXPECT_STREQ(plugin->endpointTypeName, names[f]);
        EXPECT_EQ(plugin->typePluginKind, 0x561234);
        EXPECT_EQ(plugin->typePluginVersion[0], 2);
        EXPECT_NE(plugin->serialize, nullptr);
        EXPECT_NE(plugin->deserialize, nullptr);
        for (const void *slot :
             {reinterpret_cast<const void *>(plugin->onParticipantAttached),
              reinterpret_cast<const void *>(plugin->onParticipantDetached),
              reinterpret_cast<const void *>(plugin->onEndpointAttached),
              reinterpret_cast<const void *>(plugin->onEndpointDetached),
              reinterpret_cast<const void *>(plugin->copySample),
              reinterpret_cast<const void *>(plugin->createSample),
              reinterpret_cast<const void *>(plugin->destroySample),
              reinterpret_cast<const void *>(plugin->getSample),
              reinterpret_cast<const void *>(plugin->returnSample),
              reinterpret_cast<const void *>(plugin->getBuffer),
              reinterpret_cast<const void *>(plugin->returnBuffer),
              reinterpret_cast<const void *>(plugin->getSerializedSampleMaxSize)}) {
            EXPECT_NE(slot, nullptr);
        }
        EXPECT_EQ(plugin->getKeyKind(nullptr), 1);
        // The owner deletes the record and empties the slot; the next user
        // makes a new one.
        DISCBuiltinTopicParticipantCommonDataPlugin_delete(plugin);
        *slots[0] = nullptr;
        PRESTypePlugin **again = forms[f](1);
        ASSERT_EQ(again, slots[0]);
        ASSERT_NE(*again, nullptr);
        DISCBuiltinTopicParticipantCommonDataPlugin_delete(*again);
        *again = nullptr;
    }
}

} // namespace

// Activity contexts: rendering of stacks of activity records, capacity,
// truncation, and the per-thread context support.
#include "osapi/osapi_context.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_threadFactory.h"

#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Context support with a registered activity context on the test thread.
class ActivityContext : public ::testing::Test {
  public:
    // The registration is for the test thread. render() names no context and so depends on it.
    void SetUp() override {
        ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
        ASSERT_EQ(MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY,
                                                          1, 32, 1),
                  1);
        context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // The mask is not part of the context, so a test that narrows it would affect later ones.
        // 0x3F is the value under which the table cases show their attributes in full.
        MOXOsapiActivityContext_setAttributeMask(0x3F);
        // The thread's context is dropped before the support is disabled, the reverse of SetUp.
        MOXOsapiContextSupport_finalizeContextTss();
        MOXOsapiContextSupport_disable();
    }

    // A record whose parameters are stored with the record itself.
    struct Record {
        // Points at params in the same object, so a Record must not be copied or moved after
        // make() has linked the two.
        MOXOsapiActivityContextRecord record;
        void *params[8];
    };
    Record &make(int kind, const char *format) {
        // Each record is a separate heap object, so its address survives growth of the vector. The
        // context and record.params both rely on that.
        records.emplace_back(new Record{{kind, format, nullptr}, {}});
        Record &r = *records.back();
        r.record.params = r.params;
        return r;
    }
    // The context gets a pointer to the record, which the fixture keeps until the test object is
    // destroyed. Popping an entry therefore frees nothing. String arguments are kept as pointers
    // too and must live as long as the entry.
    template <typename... Args> void push(int kind, const char *format, Args... args) {
        Record &r = make(kind, format);
        int count = 0;
        // Collects the arguments that the format calls for, at most 8. On failure the assertion
        // leaves push() before anything reaches the context.
        ASSERT_EQ(MOXOsapiActivityContext_getParamList(r.params, &count, 8, format, args...), 1);
        MOXOsapiContext_push(context, &r.record);
    }
    // The size includes the terminator: 512 leaves room for 511 characters.
    std::string render(int size = 512) {
        std::vector<char> out(static_cast<size_t>(size));
        MOXOsapiActivityContext_getString(out.data(), size);
        return out.data();
    }

    MOXOsapiContext *context = nullptr;
    std::vector<std::unique_ptr<Record>> records;
};

// The first three words identify the participant. kWriter shares them with kParticipant and
// differs in the fourth; kOther differs in the first.
const uint32_t kParticipant[4] = {1, 2, 3, 0x1C1};
const uint32_t kWriter[4] = {1, 2, 3, 0x102};
const uint32_t kOther[4] = {9, 2, 3, 0x1C1};

TEST_F(ActivityContext, RendersATableOfStacks) {
    using Push = std::function<void(ActivityContext *)>;
    // The pushes run in order, oldest entry first. By their use in the table, kind 1 is a name or
    // path, 2 a resource, 3 an entity, 4 an activity without parameters and 5 an activity with
    // them.
    struct Case {
        const char *what;
        int mask;
        std::vector<Push> pushes;
        const char *expected;
    };
    const auto participant = [](ActivityContext *t) {
        t->push(3, "%g{Domain=%d}", kParticipant, 0);
    };
    const auto create = [](ActivityContext *t) { t->push(5, "CREATE %s", "Writer"); };
    // Clearing 0x10 (mask 0x2F) drops the domain but leaves the braces; clearing 0x01 (0x3E) drops
    // the first three words of a guid. An entry equal to the one before it is not shown again, and
    // one that shares its beginning is shortened: "Lib::Profile" after "Lib" becomes "Profile",
    // kWriter after its participant becomes ":0x00000102", and "/a/d" after "/a/b/c" becomes
    // "../../d", two levels up to the common "/a".
    const Case cases[] = {
        {"entity and activity",
         0x3F,
         {participant, create},
         "0x00000001,0x00000002,0x00000003:0x000001C1{Domain=0}|CREATE Writer"},
        {"masked attribute",
         0x2F,
         {participant, create},
         "0x00000001,0x00000002,0x00000003:0x000001C1{}|CREATE Writer"},
        {"short guids", 0x3E, {participant}, ":0x000001C1{Domain=0}"},
        {"repeated activity", 0x3F, {create, create}, "CREATE Writer"},
        {"activity with other parameters",
         0x3F,
         {create, [](ActivityContext *t) { t->push(5, "CREATE %s", "Reader"); }},
         "CREATE Writer|CREATE Reader"},
        {"activity without parameters",
         0x3F,
         {[](ActivityContext *t) { t->push(4, "RECEIVE SAMPLE 100%%"); },
          [](ActivityContext *t) { t->push(4, "RECEIVE SAMPLE 100%%"); }},
         "RECEIVE SAMPLE 100%"},
        {"entity of the same participant",
         0x3F,
         {participant, [](ActivityContext *t) { t->push(3, "%g{Entity=%s}", kWriter, "DW"); }},
         "0x00000001,0x00000002,0x00000003:0x000001C1{Domain=0}|:0x00000102{Entity=DW}"},
        {"same entity twice",
         0x3F,
         {participant, participant},
         "0x00000001,0x00000002,0x00000003:0x000001C1{Domain=0}"},
        {"another participant",
         0x3F,
         {participant, [](ActivityContext *t) { t->push(3, "%g", kOther); }},
         "0x00000001,0x00000002,0x00000003:0x000001C1{Domain=0}|"
         "0x00000009,0x00000002,0x00000003:0x000001C1"},
        {"resource with topic, a missing string dropped",
         0x3F,
         {[](ActivityContext *t) {
             // The null for Type removes the attribute name and its comma as well, so no "Type="
             // is left. The cast gives the null the type of a string argument.
             t->push(2, "%s{Topic=%s,Type=%s,Entity=%s,Domain=%d}", "res", "Square",
                     static_cast<const char *>(nullptr), "DR", 7);
         }},
         "res{Topic=Square,Entity=DR,Domain=7}"},
        {"same resource twice",
         0x3F,
         {[](ActivityContext *t) { t->push(2, "%s", "res"); },
          [](ActivityContext *t) { t->push(2, "%s", "res"); }},
         "res"},
        {"nested names",
         0x3F,
         {[](ActivityContext *t) { t->push(1, "%s", "Lib"); },
          [](ActivityContext *t) { t->push(1, "%s", "Lib::Profile"); },
          [](ActivityContext *t) { t->push(1, "%s", "Lib::Profile"); }},
         "Lib|Profile"},
        {"paths",
         0x3F,
         {[](ActivityContext *t) { t->push(1, "%s", "/a/b/c"); },
          [](ActivityContext *t) { t->push(1, "[%s]", "/a/d"); }},
         "/a/b/c|[../../d]"},
    };
    for (const Case &c : cases) {
        // Set for each case, since the mask of the case before would otherwise stay in force.
        MOXOsapiActivityContext_setAttributeMask(c.mask);
        for (const Push &p : c.pushes) {
            p(this);
        }
        EXPECT_EQ(render(), c.expected) << c.what;
        // Pops what was pushed, not what was shown: "repeated activity" renders one entry but has
        // a depth of 2.
        MOXOsapiContext_pop(context, static_cast<uint32_t>(c.pushes.size()));
        EXPECT_EQ(context->depth, 0u);
        EXPECT_EQ(render(), "") << c.what;
    }
}

TEST_F(ActivityContext, OnlyNewEntriesAreRendered) {
    push(5, "CREATE %s", "Writer");
    EXPECT_EQ(render(), "CREATE Writer");
    push(4, "ENABLE");
    EXPECT_EQ(render(), "CREATE Writer|ENABLE");
    // A render must not leave text behind for entries since removed. After this pop ENABLE has to
    // vanish, and the DELETE pushed at the same depth must appear in its place.
    MOXOsapiContext_pop(context, 1);
    EXPECT_EQ(render(), "CREATE Writer");
    push(4, "DELETE");
    EXPECT_EQ(render(), "CREATE Writer|DELETE");
    MOXOsapiContext_pop(context, 2);
}

TEST_F(ActivityContext, EntriesAboveTheCapacityAreCountedNotStored) {
    // The entries refer to these strings, so the array holds all 33 names at once; reusing one
    // buffer would make the entries read alike.
    char names[33][8];
    for (int i = 0; i < 33; ++i) {
        snprintf(names[i], sizeof(names[i]), "r%d", i);
        push(2, "%s", names[i]);
    }
    // The depth counts the entry that found no room, so pushes and pops stay balanced above the
    // capacity of 32. Entries r0 to r31 are stored, and r32 never shows in the text.
    EXPECT_EQ(context->depth, 33u);
    EXPECT_EQ(MOXOsapiContext_getDepth(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY), 33u);
    const std::string text = render();
    EXPECT_NE(text.find("|r31"), std::string::npos);
    EXPECT_EQ(text.find("r32"), std::string::npos);
    // 40 is more than the 33 pushed; the depth stops at 0 and does not wrap around as an unsigned
    // number.
    MOXOsapiContext_pop(context, 40); // never below zero
    EXPECT_EQ(context->depth, 0u);
}

TEST_F(ActivityContext, LongTextsKeepTheirEnd) {
    const std::string part(100, 'x');
    const std::string last = "last-entry";
    std::vector<std::string> texts;
    // The vector is filled before the first push, so it cannot grow and move the strings once
    // entries refer to them.
    for (int i = 0; i < 3; ++i) {
        texts.push_back(part + std::to_string(i));
    }
    for (const auto &text : texts) {
        push(2, "%s", text.c_str()); // records keep pointers: the texts must stay
    }
    push(2, "%s", last.c_str());
    char out[32];
    // The full text would be three times 101 characters, 10 more and 3 separators: 316. With 32
    // bytes, 31 characters remain: ".." and then the end of the text, where the latest entry
    // stands. The returned length above 31 tells the caller that something was cut.
    const int length = MOXOsapiActivityContext_getString(out, sizeof(out));
    EXPECT_GT(length, 31);
    EXPECT_EQ(std::string(out).substr(0, 2), "..");
    EXPECT_EQ(std::string(out).size(), 31u);
    EXPECT_EQ(std::string(out).substr(31 - last.size()), last);
    MOXOsapiContext_pop(context, 4);
}

TEST_F(ActivityContext, AFullBufferEndsInTruncatedMark) {
    const std::string part(200, 'y');
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) {
        texts.push_back(part + std::to_string(i));
    }
    for (const auto &text : texts) {
        push(2, "%s", text.c_str());
    }
    // Four texts of 201 characters with 3 separators make 807, too many for 511. Here the
    // beginning is kept and the 14-character mark closes the text, unlike with the small buffer,
    // where the end is kept.
    const std::string text = render();
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text.substr(511 - 14), "(msgTruncated)");
    MOXOsapiContext_pop(context, 4);
}

TEST_F(ActivityContext, ParamListRefusesMoreThanItsRoom) {
    void *params[2] = {};
    // The count goes in as the number of slots already used. With 1 of 2 taken, "%s %d" needs one
    // slot too many, so the call fails and leaves the count alone.
    int count = 1;
    pavo::test::LogCapture log;
    EXPECT_EQ(MOXOsapiActivityContext_getParamList(params, &count, 2, "%s %d", "a", 1), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(log.count("!precondition"), 1);
    count = 0;
    // "%%" takes no argument, so the "d" after it is plain text and just %5s and %x fill slots.
    EXPECT_EQ(MOXOsapiActivityContext_getParamList(params, &count, 2, "%5s %%d %x", "a", 0x1F), 1);
    EXPECT_EQ(count, 2);
    // An integer is stored in the pointer slot itself, not behind it.
    EXPECT_EQ(reinterpret_cast<intptr_t>(params[1]), 0x1F);
}

// Runs without a fixture, so it needs earlier tests to have balanced their enables. While the
// support is off, 0xFFFFFFFF stands for "no key", registering succeeds without creating a context,
// and rendering gives an empty text.
TEST(ContextSupport, OffMeansNothingToDo) {
    EXPECT_EQ(MOXOsapiContextSupport_getTssKey(), 0xFFFFFFFFu);
    EXPECT_EQ(MOXOsapiContextSupport_assertContextTss(nullptr, 0, 1, 32, 1), 1);
    EXPECT_EQ(MOXOsapiContextSupport_getContext(0), nullptr);
    // Starts nonempty, so the check shows that the buffer really is cleared.
    char out[8] = "x";
    EXPECT_EQ(MOXOsapiActivityContext_getString(out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
    pavo::test::LogCapture log;
    // One disable more than there were enables is logged, and must not upset the count for the
    // test that follows.
    MOXOsapiContextSupport_disable();
    EXPECT_EQ(log.count("should not be called more times than"), 1);
}

TEST(ContextSupport, EnablesAreCountedAndTheLastDisableFinalizesNodes) {
    ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
    ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
    EXPECT_NE(MOXOsapiContextSupport_getTssKey(), 0xFFFFFFFFu);
    MOXOsapiContextNode *node = nullptr;
    ASSERT_EQ(MOXOsapiContextSupport_assertContextTss(&node, 0, 1, 32, 1), 1);
    EXPECT_NE(node, nullptr);
    // Looking up the thread's node gives the one that the registration returned.
    EXPECT_EQ(MOXOsapiContextSupport_getTssNode(), node);
    // A thread whose registered node outlives it (destructors are off).
    std::thread t(
        [] { EXPECT_EQ(MOXOsapiContextSupport_assertContextTss(nullptr, 0, 1, 32, 1), 1); });
    // Joined before the final disable, so that thread is no longer using its node when the node is
    // freed.
    t.join();
    // The first of two disables lowers the count alone; the key stays valid until the second.
    MOXOsapiContextSupport_disable();
    EXPECT_NE(MOXOsapiContextSupport_getTssKey(), 0xFFFFFFFFu);
    MOXOsapiContextSupport_disable(); // frees both nodes; the leak check would see them
    EXPECT_EQ(MOXOsapiContextSupport_getTssKey(), 0xFFFFFFFFu);
}

// ---- thread start and the thread factory ----

struct Observed {
    // Atomic because the spawned thread writes them and the test thread reads them.
    std::atomic<bool> hadContext{false};
    std::atomic<int> runs{0};
};

// Runs on the spawned thread, so the lookup shows whether that thread, not the test's own, has an
// activity context.
void *noteContext(void *param) {
    auto *o = static_cast<Observed *>(param);
    o->hadContext.store(MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY) !=
                        nullptr);
    o->runs.fetch_add(1);
    return nullptr;
}

class ThreadContexts : public ::testing::Test {
  protected:
    // Enables the support but registers nothing for the test thread: a context seen by a spawned
    // thread must come from the way it was started.
    void SetUp() override { ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1); }
    void TearDown() override { MOXOsapiContextSupport_disable(); }
};

TEST_F(ThreadContexts, SpawnedThreadsGetAContextUnlessAskedNot) {
    struct Case {
        int32_t options;
        int createOnSpawned;
        bool expected;
    };
    // A context needs both conditions: the creation setting on and the NO_CONTEXT option absent.
    // Turning off either one is enough to prevent it.
    const Case cases[] = {
        {0, 1, true}, {MOX_OSAPI_THREAD_OPTION_NO_CONTEXT, 1, false}, {0, 0, false}};
    for (const Case &c : cases) {
        MOXOsapiThread_setCreateContextOnSpawned(c.createOnSpawned);
        Observed seen;
        MOXOsapiThread *t = MOXOsapiThread_new("ctx", MOX_OSAPI_THREAD_PRIORITY_DEFAULT, c.options,
                                               0, nullptr, noteContext, &seen);
        ASSERT_NE(t, nullptr);
        // Deleted before the result is read: the check relies on the function having run by then,
        // and "seen" must outlive the thread that writes to it.
        MOXOsapiThread_delete(t);
        EXPECT_EQ(seen.hadContext.load(), c.expected) << c.options << "," << c.createOnSpawned;
    }
    // The setting reaches beyond this test, so it goes back to creating contexts.
    MOXOsapiThread_setCreateContextOnSpawned(1);
}

TEST_F(ThreadContexts, DefaultFactoryJoinsAndFinalizesOnce) {
    MOXOsapiThreadFactory *factory = MOXOsapiThreadFactory_newDefault();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(MOXOsapiThreadFactory_getUserObject(factory), nullptr);
    Observed seen;
    void *thread = MOXOsapiThreadFactory_createThread(
        factory, "fac", MOX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr, noteContext, &seen);
    ASSERT_NE(thread, nullptr);
    MOXOsapiThreadFactory_destroyThread(factory, thread); // joins: the run is visible now
    // Exactly one run: neither creating nor destroying the thread may call the function a second
    // time.
    EXPECT_EQ(seen.runs.load(), 1);
    EXPECT_TRUE(seen.hadContext.load());
    // Destroying a null thread is accepted and does nothing to the factory, which is deleted next.
    MOXOsapiThreadFactory_destroyThread(factory, nullptr);
    MOXOsapiThreadFactory_delete(factory);
}

// A factory of plain POSIX threads: the function still has a context, which
// is gone once it returns.
struct PlainThread {
    pthread_t handle;
    MOXOsapiThreadOnSpawned function;
    void *param;
    // Starts as true, so the later check passes only if the thread has run to its end and stored
    // false.
    std::atomic<bool> nodeLeft{true};
};

// Runs the function that the factory handed over, then looks for a context node on the same
// thread. None may be left, so the cleanup must be part of that function and cannot depend on the
// kind of thread.
void *plainTrampoline(void *p) {
    auto *t = static_cast<PlainThread *>(p);
    t->function(t->param);
    t->nodeLeft.store(MOXOsapiContextSupport_getTssNode() != nullptr);
    return nullptr;
}

// Counts the destroyed threads, and its address doubles as the factory's user object.
std::atomic<int> gPlainDestroyed{0};

void *createPlain(MOXOsapiThreadFactory *, const char *, int32_t, int32_t, int32_t,
                  const MOXOsapiCpuBitmap *, MOXOsapiThreadOnSpawned function, void *param) {
    // Owned by the factory's caller as an opaque handle until destroyPlain deletes it.
    auto *t = new PlainThread{};
    // Filled in before pthread_create, because the new thread may read them at once.
    t->function = function;
    t->param = param;
    // A thread that failed to start has no one to delete its object later, so it is freed here and
    // null reports the failure.
    if (pthread_create(&t->handle, nullptr, plainTrampoline, t) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

void destroyPlain(MOXOsapiThreadFactory *factory, void *thread) {
    auto *t = static_cast<PlainThread *>(thread);
    // The join comes first: it makes nodeLeft final and guarantees that the trampoline no longer
    // uses the object deleted below.
    pthread_join(t->handle, nullptr);
    EXPECT_FALSE(t->nodeLeft.load());
    // The callback receives the factory itself, so it can reach the user object given at creation.
    EXPECT_EQ(MOXOsapiThreadFactory_getUserObject(factory), &gPlainDestroyed);
    gPlainDestroyed.fetch_add(1);
    delete t;
}

void *refuse(MOXOsapiThreadFactory *, const char *, int32_t, int32_t, int32_t,
             const MOXOsapiCpuBitmap *, MOXOsapiThreadOnSpawned, void *) {
    return nullptr;
}

TEST_F(ThreadContexts, CustomFactoryThreadsGetAndDropAContext) {
    // The counter is global, so it is reset for the check of exactly one destruction.
    gPlainDestroyed.store(0);
    MOXOsapiThreadFactory *factory =
        MOXOsapiThreadFactory_new(createPlain, destroyPlain, &gPlainDestroyed);
    Observed seen;
    void *thread =
        MOXOsapiThreadFactory_createThread(factory, "plain", 0, 0, 0, nullptr, noteContext, &seen);
    ASSERT_NE(thread, nullptr);
    // Hands back the pointer from createThread; destroyPlain must receive the PlainThread that
    // createPlain returned, as its cast depends on it.
    MOXOsapiThreadFactory_destroyThread(factory, thread);
    EXPECT_TRUE(seen.hadContext.load());
    EXPECT_EQ(gPlainDestroyed.load(), 1);
    MOXOsapiThreadFactory_delete(factory);

    // A create function that starts nothing leaves nothing allocated.
    MOXOsapiThreadFactory *none = MOXOsapiThreadFactory_new(refuse, destroyPlain, nullptr);
    // A null from the create function comes through as null, so there is no thread to destroy and
    // the factory can be deleted directly.
    EXPECT_EQ(
        MOXOsapiThreadFactory_createThread(none, "none", 0, 0, 0, nullptr, noteContext, &seen),
        nullptr);
    MOXOsapiThreadFactory_delete(none);
    // Deleting a null factory is allowed.
    MOXOsapiThreadFactory_delete(nullptr);
}

} // namespace

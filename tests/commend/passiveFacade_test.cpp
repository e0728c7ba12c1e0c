// The passive facade: messages and events handled on the caller's thread,
// its receiver's flags and a delete that a failing shutdown stops.
#include <gtest/gtest.h>

#include <thread>

#include "commend/commend_passiveFacade.h"
#include "event/event_generator.h"
#include "facadeFake.h"
#include "netio/netioFixture.h"
#include "reda/reda_buffer.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

namespace {

using commendtest::Datagram;
using commendtest::FakeComponents;

// Drives a passive facade from the test's own thread, mostly with recording components in place of
// the library's, to check what it creates, parses, shuts down and deletes and in which order.
// Datagrams pushed into the fake come out of processMessage, and posted events come out of
// fireEvent. The tests steer failures through the fake's settings, and create() keeps its result
// so that the tear-down can delete it. That delete has to happen before the base fixture takes the
// configurator away. A last test repeats the basic calls with the library's own components.
class PassiveFacade : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        netiotest::ConfiguratorFixture::SetUp();
        COMMENDActiveFacadeProperty_setDefault(&property_);
        property_.guidPrefix[2] = 9;
        buffer_ = REDABuffer{sizeof storage_, storage_};
    }
    void TearDown() override {
        if (facade_ != nullptr) {
            fake_.failShutdownOf.clear();
            COMMENDPassiveFacade_delete(facade_, worker_);
        }
        netiotest::ConfiguratorFixture::TearDown();
    }
    COMMENDPassiveFacade *create() {
        facade_ =
            COMMENDPassiveFacade_new(env_.factory(), env_.database(), participantArea_,
                                     clock_.clock(), nullptr, &property_, configurator_, worker_);
        return facade_;
    }

    FakeComponents fake_;
    pavo::test::MockClock clock_;
    REDAExclusiveArea *participantArea_ = env_.area(20, "participant");
    COMMENDActiveFacadeProperty property_{};
    COMMENDPassiveFacade *facade_ = nullptr;
    char storage_[256] = {};
    REDABuffer buffer_{};
};

TEST_F(PassiveFacade, MessagesAreParsedOnTheCallersThread) {
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(fake_.created(),
              (std::vector<std::string>{"jobDispatcher", "sender", "receiver", "messageInterpreter",
                                        "messageGenerator"}));
    // The receiver is created while the facade is, so its flags can be read from the fake as soon
    // as create() returns.
    const int32_t flags = fake_.receiverFlags();
    EXPECT_NE(flags & 0x1, 0) << "a passive receiver";
    EXPECT_EQ(flags & COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING, 0)
        << "without binding, so that the caller's receive serves every resource";

    // Two datagrams are received but only the one of 44 octets reaches the interpreter. The first
    // is just the 20 octets of an RTPS header with nothing after it, yet its loan has to be given
    // back like the other.
    fake_.push(Datagram{std::string(20, 'h'), true});
    fake_.push(Datagram{std::string(44, 'm'), true});
    EXPECT_EQ(COMMENDPassiveFacade_processMessage(facade_, &buffer_, worker_), 1);
    EXPECT_EQ(COMMENDPassiveFacade_processMessage(facade_, &buffer_, worker_), 1);
    const std::vector<commendtest::Parsed> parsed = fake_.parsed();
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].length, 44u);
    EXPECT_EQ(parsed[0].thread, std::this_thread::get_id());
    EXPECT_EQ(fake_.loansDisowned(), 2);

    // A receive that brings nothing counts as success and parses nothing, so a caller may go on
    // calling. Only the negative result below makes the call fail.
    fake_.receiveResult = 0;
    EXPECT_EQ(COMMENDPassiveFacade_processMessage(facade_, &buffer_, worker_), 1);
    EXPECT_EQ(fake_.parsed().size(), 1u);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    fake_.receiveResult = -1; // not enabled
    EXPECT_EQ(COMMENDPassiveFacade_processMessage(facade_, &buffer_, worker_), 0);
    EXPECT_EQ(log.count("!receive"), 1) << log.all();
}

struct Fired {
    MOXEventListener listener{}; // first: the listener is the record
    std::thread::id thread;
    int calls = 0;
};

TEST_F(PassiveFacade, EventsFireOnTheCallersThread) {
    ASSERT_NE(create(), nullptr);
    Fired fired;
    fired.listener.onEvent = [](const MOXEventListener *self, MOXNtpTime *, MOXNtpTime *,
                                const MOXNtpTime *, const MOXNtpTime *, const MOXNtpTime *, void *,
                                REDAWorker *) -> int {
        // The listener is the first member of the record, so its address is also the record's. The
        // const is cast away because the callback updates the record.
        auto *f = reinterpret_cast<Fired *>(const_cast<MOXEventListener *>(self));
        f->thread = std::this_thread::get_id();
        ++f->calls;
        return 0;
    };
    // The event is due at the mock clock's present time, so one fireEvent call is enough and the
    // clock need not be moved.
    const MOXNtpTime due = clock_.now();
    const MOXNtpTime zero{0, 0};
    MOXEventGenerator *events = facade_->parent.eventGenerator;
    ASSERT_EQ(events->postEvent(events, &due, &zero, &fired.listener, nullptr, 0, nullptr), 1);
    EXPECT_EQ(COMMENDPassiveFacade_fireEvent(facade_, worker_), 1);
    EXPECT_EQ(fired.calls, 1);
    EXPECT_EQ(fired.thread, std::this_thread::get_id());
}

// Deletion works in two passes: components are shut down first and freed only once that has
// succeeded for each. With the sender failing, the interpreter has been shut down and nothing has
// been freed.
TEST_F(PassiveFacade, AFailingShutdownLeavesEverythingAllocated) {
    ASSERT_NE(create(), nullptr);
    fake_.failShutdownOf = "sender";
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    COMMENDPassiveFacade_delete(facade_, worker_);
    EXPECT_EQ(log.count("!delete sender"), 1) << log.all();
    EXPECT_TRUE(fake_.deleted().empty());
    EXPECT_EQ(fake_.shutDown(), (std::vector<std::string>{"messageInterpreter"}));
    // The facade is still whole; a second delete goes on from the sender.
    fake_.failShutdownOf.clear();
    COMMENDPassiveFacade_delete(facade_, worker_);
    // Cleared because the second delete succeeded, and the tear-down would otherwise delete the
    // facade again.
    facade_ = nullptr;
    // The interpreter appears once over both deletes, so the second one did not shut it down
    // again.
    EXPECT_EQ(fake_.shutDown(),
              (std::vector<std::string>{"messageInterpreter", "sender", "receiver"}));
    EXPECT_EQ(fake_.deleted(), (std::vector<std::string>{"sender", "receiver", "messageInterpreter",
                                                         "messageGenerator"}));
}

TEST_F(PassiveFacade, CreationNeedsAGuidPrefixAndUndoesAFailedStep) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    // A broken precondition is logged as fatal, which would otherwise end the test program instead
    // of letting it check the result.
    log.noAbortOnFatal();
    property_.guidPrefix[2] = 0;
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    property_.guidPrefix[2] = 9;
    // The generator comes last, so the sender, receiver and interpreter already exist when it
    // fails. They are undone in reverse order, unlike in a normal delete, which begins with the
    // sender.
    fake_.failAt = "messageGenerator";
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count("!create messageGenerator"), 1) << log.all();
    EXPECT_EQ(fake_.deleted(),
              (std::vector<std::string>{"messageInterpreter", "receiver", "sender"}));
    fake_.failAt.clear();
}

// The library's own components behind a passive facade.
class LibraryPassiveFacade : public netiotest::ConfiguratorFixture {
  protected:
    pavo::test::MockClock clock_;
    REDAExclusiveArea *participantArea_ = env_.area(20, "participant");
};

// With no datagram waiting and no event posted, both calls still return 1 instead of blocking or
// failing. The facade is deleted here because this fixture has no tear-down of its own for it.
TEST_F(LibraryPassiveFacade, RunsOnTheCallersThreadWithTheLibrarysComponents) {
    netiotest::FakePlugin &plugin = makePlugin(1, "udp", 32, 9000);
    installRouted(plugin, "udp");
    COMMENDActiveFacadeProperty property{};
    COMMENDActiveFacadeProperty_setDefault(&property);
    property.guidPrefix[1] = 3;
    COMMENDPassiveFacade *facade =
        COMMENDPassiveFacade_new(env_.factory(), env_.database(), participantArea_, clock_.clock(),
                                 nullptr, &property, configurator_, worker_);
    ASSERT_NE(facade, nullptr);
    EXPECT_NE(facade->parent.receiver, nullptr);
    EXPECT_NE(facade->parent.generator, nullptr);
    char storage[128] = {};
    const REDABuffer buffer{sizeof storage, storage};
    EXPECT_EQ(COMMENDPassiveFacade_processMessage(facade, &buffer, worker_), 1)
        << "nothing to receive";
    EXPECT_EQ(COMMENDPassiveFacade_fireEvent(facade, worker_), 1);
    COMMENDPassiveFacade_delete(facade, worker_);
}

} // namespace

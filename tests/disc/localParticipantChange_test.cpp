// A change of the local participant's user data through the participant's
// own call, with discovery running at an application's area levels (the
// built-in groups share the service's area, below the participant's): the
// caller holds no area, and the changed participant is announced at once
// (by the one-sample plugin, whose announcement carries the user data).
#include <string>

#include "disc/disc_log.h"
#include "discoveryStack.h"
#include "support/logCapture.h"

namespace disctest {
namespace {

class LocalParticipantChange : public DiscoveryStack {
  protected:
    void SetUp() override {
        peers_ = {loopback(7410)};
        ASSERT_NO_FATAL_FAILURE(build());
    }
    void TearDown() override { takeDown(); }

    int setUserData(const std::string &text) {
        userData_ = text;
        PRESParticipantProperty changed = property_;
        if (!PRESParticipant_getProperty(participant_, &changed, worker_)) {
            return -1;
        }
        const auto n = static_cast<uint32_t>(userData_.size());
        changed.parameter.userDataQosPolicy = {n, n,
                                               reinterpret_cast<unsigned char *>(userData_.data())};
        int reason = 0;
        return PRESParticipant_setProperty(participant_, &reason, &changed, worker_);
    }
    // Datagrams to the peer that carry text.
    int announcementsWith(const std::string &text) const {
        int n = 0;
        for (const auto &[port, datagram] : sentDatagrams_) {
            n += port == 7410 && datagram.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    std::string userData_;
};

TEST_F(LocalParticipantChange, NewUserDataIsAnnouncedAtOnce) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    sentDatagrams_.clear();
    ASSERT_EQ(setUserData("first user data"), 1);
    EXPECT_EQ(announcementsWith("first user data"), 1) << log.all();
    EXPECT_EQ(log.count("modified participant announcement"), 0) << log.all();
    // A second change replaces the first in what is announced.
    sentDatagrams_.clear();
    ASSERT_EQ(setUserData("second user data"), 1);
    EXPECT_EQ(announcementsWith("second user data"), 1) << log.all();
    EXPECT_EQ(announcementsWith("first user data"), 0);
    // The same user data again is no change and no announcement.
    sentDatagrams_.clear();
    ASSERT_EQ(setUserData("second user data"), 1);
    EXPECT_EQ(announcementsWith("second user data"), 0);
}

} // namespace
} // namespace disctest

// The liveliness channel over a real participant and pub/sub service: its
// endpoints enable in the service, messages go through the real writer and
// the reader takes through the real take.
#include <gtest/gtest.h>

#include "../psWriter/psWriterEnableFixture.h"
#include "liveliness/LivelinessI.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class LivelinessOverService : public pwtest::EnableFixture {
  protected:
    void SetUp() override {
        pwtest::EnableFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        int reason = 0;
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        PRESPsSrReaderProperty_initialize(&property_.readerProperty);
        PRESPsSrWriterProperty_initialize(&property_.writerProperty);
        property_.reliable = 1;
        property_.dataMaxLength = 8;
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESInterParticipant_shutdown(channel_, worker_), 1);
            PRESInterParticipant_delete(channel_);
        }
        pwtest::EnableFixture::TearDown();
    }
    void open() {
        channel_ = PRESInterParticipant_new(participant_, PRESParticipant_getFacade(participant_),
                                            readerArea_, writerArea_, &property_, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESInterParticipant_enable(channel_, worker_), 1);
    }

    // Above the service's area, which the service takes before a group's.
    REDAExclusiveArea *writerArea_ = env_.area(24, "writer group");
    REDAExclusiveArea *readerArea_ = env_.area(23, "reader group");
    PRESInterParticipantProperty property_{};
    PRESInterParticipant *channel_ = nullptr;
};

// Both kinds of message go through the enabled writer, and the reader's
// data-available callback takes from the enabled reader and returns the
// loan, without a failure logged on either side.
TEST_F(LivelinessOverService, MessagesAreWrittenAndTakenThroughTheService) {
    ASSERT_NO_FATAL_FAILURE(open());
    LogCapture log(PRESLog_setBitmaps);
    for (uint32_t kind :
         {PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, PRES_INTER_PARTICIPANT_KIND_MANUAL}) {
        EXPECT_EQ(PRESInterParticipant_write(channel_, 1, 0, kind, nullptr, worker_), 1)
            << kind << log.all("\n");
    }
    PRESInterParticipantReader *reader = channel_->reader;
    reader->listener.onDataAvailable(&reader->listener, reader->endpoint, worker_);
    EXPECT_EQ(log.count("endpoint failed"), 0) << log.all("\n");
    EXPECT_EQ(log.count("Take failed"), 0) << log.all("\n");
}

} // namespace

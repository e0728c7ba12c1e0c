// A pub/sub service of a participant with authentication (over the
// scriptable security plugins), so that it has its pending match tables,
// and the participant's security channel over the recording forwarder.
#ifndef tests_pres_psService_securedEndpointFixture_h
#define tests_pres_psService_securedEndpointFixture_h
#include "pres/pres_securityChannel.h"
#include "psServiceRemoteEndpointFixture.h"
#include "support/securityChannel.h"
#include "support/securityPlugins.h"

namespace pstest {

class SecuredEndpoints : public RemoteEndpoints {
  protected:
    void configure() override {
        record_ = plugins_.record();
        property_.securityPluginsLoaded = 1;
        security_ = &record_;
    }
    void SetUp() override {
        RemoteEndpoints::SetUp();
        ASSERT_EQ(PRESParticipant_isAuthenticationEnabled(participant_), 1);
        if (participant_->securityChannel == nullptr) {
            channel_ = forwarder_.open(participant_, worker_);
            ASSERT_NE(channel_, nullptr);
        }
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            // The pending records go back to the channel as the tables go.
            destroyService(service_);
            PRESSecurityChannel_delete(channel_, worker_);
            channel_ = nullptr;
        }
        RemoteEndpoints::TearDown();
    }
    int assertPending(uint32_t remoteObjectId, uint32_t localObjectId,
                      const uint32_t *prefix = kRemotePrefix) {
        const PRESPsServiceMatchingKey key{remoteGuid(remoteObjectId, prefix), localObjectId};
        static const char tokens[] = "tokens";
        return PRESPsService_assertPendingMatch(service_, &key, tokens, recordArea_, worker_);
    }
    int pendingRecords(bool writerSide) {
        pavo::pres::participant::TableCursor cursor(writerSide
                                                        ? service_->cursors.writerMatchPending[0]
                                                        : service_->cursors.readerMatchPending[0],
                                                    "pending", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
    int32_t out(int32_t classId) const { return forwarder_.out(classId); }

    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
    pavo::test::RecordingForwarder forwarder_;
    PRESSecurityChannel *channel_ = nullptr;
};

} // namespace pstest

#endif

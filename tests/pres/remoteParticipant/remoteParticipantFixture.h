// A created participant with the recording pub/sub service, and the short
// forms of the remote participant table calls the remote participant tests
// make.
#ifndef tests_pres_remoteParticipant_remoteParticipantFixture_h
#define tests_pres_remoteParticipant_remoteParticipantFixture_h
#include <cstring>

#include "../participant/participantEntities.h"
#include "commend/commend_passiveFacade.h"
#include "netio/netio_locator.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace prestest {

inline MOXNetioLocator udpLocator(uint32_t address, uint32_t port) {
    MOXNetioLocator locator{};
    locator.kind = 1;
    locator.address.network_ordered_value[12] = static_cast<uint8_t>(address >> 24);
    locator.address.network_ordered_value[13] = static_cast<uint8_t>(address >> 16);
    locator.address.network_ordered_value[14] = static_cast<uint8_t>(address >> 8);
    locator.address.network_ordered_value[15] = static_cast<uint8_t>(address);
    locator.port = port;
    return locator;
}

class RemoteParticipants : public ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        configure();
        start();
    }
    // Changes property_ before the participant is created.
    virtual void configure() {}
    // Inserts (or replaces) the record of a prefix in "remoteParticipant".
    bool insert(const uint32_t *prefix, const PRESRemoteParticipantRW &rw,
                REDAWeakReference *reference = nullptr) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        if (!cursor.startedAndLocked()) {
            return false;
        }
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        return REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, reference, &key,
                                                 nullptr, &rw, participant_->exclusiveArea) != 0;
    }
    // Runs change on the record's area under a cursor; false without a record.
    template <typename Change> bool withRecord(const uint32_t *prefix, Change change) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        if (!cursor || !cursor.gotoKey(&key)) {
            return false;
        }
        auto *rw = cursor.template modify<PRESRemoteParticipantRW>();
        if (rw == nullptr) {
            return false;
        }
        change(rw);
        cursor.finishModify();
        return true;
    }
    // Runs the due events of the passive facade.
    void fire() {
        (void)COMMENDPassiveFacade_fireEvent(
            static_cast<COMMENDPassiveFacade *>(participant_->facade), worker_);
    }
    bool exists(const uint32_t *prefix) {
        return withRecord(prefix, [](PRESRemoteParticipantRW *) {});
    }
    // A table's record count.
    int records(REDACursorPerWorker *perWorker, const char *table) {
        pavo::pres::participant::TableCursor cursor(perWorker, table, worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
};

} // namespace prestest

#endif

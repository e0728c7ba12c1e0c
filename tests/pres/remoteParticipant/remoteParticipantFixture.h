// A created participant with the recording pub/sub service, and the short
// forms of the remote participant table calls the remote participant tests
// make.
#ifndef tests_pres_remoteParticipant_remoteParticipantFixture_h
#define tests_pres_remoteParticipant_remoteParticipantFixture_h
#include <cstring>

#include "../participantEntities.h"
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
        start();
    }
    // A table's record count.
    int records(REDACursorPerWorker *perWorker, const char *table) {
        pres::participant::TableCursor cursor(perWorker, table, worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
};

} // namespace prestest

#endif

// The anonymous writer's property: its defaults, and its push into the
// anonymous writer service (periods, domain broadcast locator, and the
// destinations as the one peer reader's locators).
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "commend/commend_anonWriterService.h"
#include "pres/pres_psAnonWriterProperty.h"

namespace pavo::pres::psService {
namespace {

constexpr uint16_t kAnonymousKindMask = 0x6;
constexpr uint32_t kStatelessMessageReader = 0x000201C4u;
constexpr int kWriterCursor = 3;

// The writer's record in the anonymous writer service, once enable made it.
bool isSet(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

bool finite(const MOXNtpTime &t) {
    return t.sec < static_cast<int64_t>(0xFFFFFFFF) && (t.sec != 0 || t.frac != 0);
}

int fail(int *failReason) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    return 0;
}

// The service's record of what the writer is pushed: periods, liveliness
// and the domain broadcast locator.
COMMENDAnonWriterServiceWriterProperty commendProperty(const PRESPsServiceWriterRW &rw,
                                                       const PRESPsAnonWriterProperty &p) {
    COMMENDAnonWriterServiceWriterProperty c{};
    COMMENDAnonWriterServiceWriterProperty_setDefault(&c);
    c.periodicData = rw.announcementFlags[0] != 0 ? 0 : 1;
    c.broadcastPeriod = rw.announcementPeriods[0];
    c.domainBroadcastPeriod = rw.announcementPeriods[1];
    c.domainBroadcastLocator = p.domainBroadcastLocator;
    c.domainBroadcastLocator.hostName = nullptr;
    if (finite(rw.livelinessAssertionPeriod)) {
        c.livelinessPeriod = rw.livelinessAssertionPeriod;
    }
    return c;
}

} // namespace

bool reassertAnonymousPeerReader(PRESPsService *me, PRESPsServiceWriterRW *rw,
                                 const PRESPsAnonWriterProperty &property, REDAWorker *worker) {
    if (property.readerObjectId == kStatelessMessageReader || property.destinationList == nullptr) {
        return true;
    }
    COMMENDWriterService *anonw = me->anonymousWriterService;
    // Only the changes, when the writer took the push before this one.
    const bool changesOnly = property.changeList != nullptr && rw->anonymousAssertedChanges != 0 &&
                             rw->anonymousPropertyChanges - rw->anonymousAssertedChanges == 1;
    COMMENDAnonWriterServiceDestinationList destinations{
        changesOnly ? property.changeList : &property.destinationList->destinations,
        changesOnly ? 1 : 0};
    const MIGRtpsGuid reader{0, 0, 0, property.readerObjectId};
    if (anonw == nullptr || anonw->assertRemoteReader == nullptr ||
        !anonw->assertRemoteReader(anonw, nullptr, &rw->writePath.anonymousWriterRef, &reader,
                                   nullptr, &destinations, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "remote reader to anon writer");
        return false;
    }
    rw->anonymousAssertedChanges = rw->anonymousPropertyChanges;
    return true;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsAnonWriterProperty_initialize(struct PRESPsAnonWriterProperty *property) {
    std::memset(property, 0, sizeof(*property));
    PRESPsSrWriterProperty_initialize(&property->parent);
    property->parent.kindMask = kAnonymousKindMask;
    property->domainBroadcastLocator.kind = -1;
}

int PRESPsService_setAnonWriterProperty(struct PRESService *service, int *failReason, void *writer,
                                        const struct PRESPsAnonWriterProperty *property,
                                        struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto *me = reinterpret_cast<PRESPsService *>(service);
    auto *e = static_cast<PRESLocalEndpoint *>(writer);
    if (me == nullptr || e == nullptr || property == nullptr || e->head.service != service) {
        preconditionFailed();
        return 0;
    }
    WriterArea area(e, kWriterCursor, false, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    if ((rw->writePath.commendServiceMask & 0x2u) == 0 && (property->parent.kindMask & 0x2u) == 0) {
        preconditionFailed();
        return 0;
    }
    // The periods stay in the record: an enable that follows starts from them.
    const PRESPsWriterProtocolProperty &protocol = property->parent.protocol;
    const bool silent = rw->announcementFlags[1] != 0;
    rw->announcementPeriods[0] = silent ? MOXNtpTime{0, 0} : protocol.protocolPeriod;
    rw->announcementPeriods[1] = silent ? MOXNtpTime{0, 0} : protocol.protocolDelay3;
    rw->anonymousPropertyChanges += 1;
    COMMENDWriterService *anonw = me->anonymousWriterService;
    if (e->head.entity.state != 1 || anonw == nullptr || !isSet(rw->writePath.anonymousWriterRef)) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    const COMMENDAnonWriterServiceWriterProperty c = commendProperty(*rw, *property);
    if (!anonw->setWriterProperty(anonw, &rw->writePath.anonymousWriterRef, &c, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "anonw->setWriterProperty");
        return fail(failReason);
    }
    if (!reassertAnonymousPeerReader(me, rw, *property, worker)) {
        return fail(failReason);
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"

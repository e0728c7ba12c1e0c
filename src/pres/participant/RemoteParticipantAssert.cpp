// The entry of discovered remote participants: the bootstrap step that
// decides whether an announcement is taken, creates or updates its record
// and refreshes its lease; the configuration step that fixes the record's
// configuration part; and the assertion of a complete announcement through
// both.
#include <algorithm>
#include <cstring>
#include <optional>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_property.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_sequence.h"
#include "pres/pres_signature.h"
#include "reda/reda_fastBuffer.h"
#include "transport/transport_udpv4.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kPendingTable = "remoteParticipantPendingAuthentication";
constexpr const char *kSecurityTable = "remoteParticipantSecurity";
// Completes a three-word prefix to the guid of the participant itself; the pattern in
// Bootstrap::complete uses 0 in this place instead, to cover the participant's endpoints.
constexpr uint32_t kParticipantEntityId = 0x000001C1;
// Read together with kMaskSecureConfiguration in Bootstrap::create, on the bits in which the two
// participants differ. A difference within one of the two groups is tolerated; a difference in
// both refuses the remote participant.
constexpr uint32_t kMaskConfiguration = 0x180;
constexpr uint32_t kMaskSecureConfiguration = 0x600;
// Selects which of the record's two signature states an announcement updates. Together with
// kMaskCombineAlways it also makes the bootstrap step combine locators for a record that is
// already configured.
constexpr uint32_t kMaskFullAnnouncement = 0x40;
constexpr uint32_t kMaskCombineAlways = 0x20000;
// The largest time value; Bootstrap::create writes it into the liveliness stamps of a record that
// waits for authentication.
constexpr MOXNtpTime kInfinite{0x7FFFFFFF, 0xFFFFFFFFu};

// The format has to take a string first, for "DP", and then the three prefix words, in that order.
void logRemote(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}
// For formats that print the prefix only.
void logPrefix(const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, message, format, p[0], p[1], p[2]);
}

// A token counts as absent when it has neither a class id nor an entry in either list. A class id
// alone is enough to make it present, and with it a candidate for authentication.
bool identityTokenEmpty(const PRESParticipantParameter &p) {
    const PRESDataHolder &t = p.participantSecurityTokens.identityToken;
    return t.classId == nullptr && t.properties.length == 0 && t.binaryProperties.length == 0;
}

// Clears exactly the fields identityTokenEmpty tests, in both tokens. The buffers behind the lists
// are not released here. The steps call it after the record was written, so the built-in endpoints
// see a participant without tokens.
void emptyTokens(PRESParticipantParameter *p) {
    for (PRESDataHolder *t : {&p->participantSecurityTokens.identityToken,
                              &p->participantSecurityTokens.permissionsToken}) {
        t->classId = nullptr;
        t->properties.length = 0;
        t->binaryProperties.length = 0;
    }
}

// The participant's table exclusive area for the scope's lifetime.
class TableArea {
  public:
    // Entering can fail, so users test the object before going on, and the destructor leaves the
    // area just when it was entered. Declare it before the cursors used under it: they are then
    // destroyed first, while the area is still held.
    TableArea(PRESParticipant *me, REDAWorker *worker) : me_(me), worker_(worker) {
        entered_ =
            enterOrLeaveTableArea(me->cursors.remoteParticipant[0], kRemoteTable, true, worker);
    }
    ~TableArea() {
        if (entered_) {
            (void)enterOrLeaveTableArea(me_->cursors.remoteParticipant[0], kRemoteTable, false,
                                        worker_);
        }
    }
    explicit operator bool() const { return entered_; }
    // A copy would leave the same area a second time.
    TableArea(const TableArea &) = delete;
    TableArea &operator=(const TableArea &) = delete;

  private:
    PRESParticipant *me_;
    REDAWorker *worker_;
    bool entered_ = false;
};

// A null hash keeps the stored one. A null info keeps the stored epoch and nonce too, unless
// always is set, which zeroes them. A new record is first stored with always set, then again by
// common() without it, so its values have a defined start.
void storeSignature(PRESRemoteParticipantRW *rw, const PRESParticipantParameter &p,
                    const MOXOsapiHash *hash, const PRESDiscoverySignatureInfo *info, bool always) {
    PRESDiscoverySignatureState &state = (p.vendorBuiltinEndpointMask & kMaskFullAnnouncement) == 0
                                             ? rw->bootstrapSignatureState
                                             : rw->fullSignatureState;
    if (hash != nullptr) {
        state.lastHash = *hash;
    }
    if (info != nullptr) {
        state.epoch = info->epoch;
        state.nonce = info->nonce;
    } else if (always) {
        state.epoch = 0;
        state.nonce = 0;
    }
}

// Combines the stored and the announced metatraffic and default unicast
// locators; false (logged) on failure.
bool combineLocators(PRESParticipant *me, const PRESRemoteParticipantRW &rw,
                     const PRESParticipantParameter &p, PRESLocatorQosPolicy *metatraffic,
                     PRESLocatorQosPolicy *defaults, bool *metatrafficChanged,
                     bool *defaultsChanged, REDAWorker *worker) {
    // The two results are reported separately, because a caller wants to know whether the
    // metatraffic list in particular changed. Nothing is written to the record or the announcement
    // here: the combined lists go to the caller's two outputs.
    int changed = 0;
    if (!PRESParticipant_combineDestinations(me, &changed, metatraffic,
                                             &rw.metatrafficUnicastLocator,
                                             &p.metatrafficUnicastLocator, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                  "Combining meta traffic unicast locators.");
        return false;
    }
    *metatrafficChanged = changed != 0;
    // The variable serves both calls, so it is cleared to keep the first answer out of the second.
    changed = 0;
    if (!PRESParticipant_combineDestinations(me, &changed, defaults, &rw.defaultUnicastLocator,
                                             &p.defaultUnicastLocator, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                  "Combining default unicast locators.");
        return false;
    }
    *defaultsChanged = changed != 0;
    return true;
}

// The same locators in the same order (the slots past the count are not
// looked at; a count outside the list's capacity is never the same).
template <typename List> bool sameLocators(const List &a, const List &b) {
    // The capacity comes from the array itself, and the count is checked against it before it
    // sizes the memcmp. Two lists that both have a count of -1 are therefore reported as
    // different, which sends them down the full path.
    constexpr int32_t capacity = sizeof(a.locators) / sizeof(a.locators[0]);
    return a.count == b.count && b.count >= 0 && b.count <= capacity &&
           std::memcmp(a.locators, b.locators, sizeof(a.locators[0]) * b.count) == 0;
}

// A unicast list the combination hands back unchanged: the announced list
// is the stored one and holds no WAN locator (two WAN locators of one list
// can be equivalent and would be combined).
bool combinesToItself(const PRESLocatorQosPolicy &stored, const PRESLocatorQosPolicy &announced) {
    if (!sameLocators(stored, announced)) {
        return false;
    }
    for (int32_t i = 0; i < announced.count; ++i) {
        if (announced.locators[i].kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN) {
            return false;
        }
    }
    return true;
}

// The announcement repeats the record's four locator lists and vendor mask,
// and its unicast lists combine to themselves: no locator list changes and
// the built-in endpoints see nothing new against the record.
bool repeatsLocators(const PRESRemoteParticipantRW &rw, const PRESParticipantParameter &p) {
    return rw.vendorBuiltinEndpointMask == p.vendorBuiltinEndpointMask &&
           combinesToItself(rw.metatrafficUnicastLocator, p.metatrafficUnicastLocator) &&
           combinesToItself(rw.defaultUnicastLocator, p.defaultUnicastLocator) &&
           sameLocators(rw.metatrafficMulticastLocator, p.metatrafficMulticastLocator) &&
           sameLocators(rw.defaultMulticastLocator, p.defaultMulticastLocator);
}

// The locators the ignore check reads are the record's.
bool sameMetatraffic(const PRESRemoteParticipantRW &rw, const PRESParticipantParameter &p) {
    return sameLocators(rw.metatrafficUnicastLocator, p.metatrafficUnicastLocator) &&
           sameLocators(rw.metatrafficMulticastLocator, p.metatrafficMulticastLocator);
}

// The properties the transport information check reads are the record's.
bool sameProperties(const PRESRemoteParticipantRW &rw, const PRESParticipantParameter &p) {
    return PRESPropertyQosPolicy_compare(&rw.propertyQosPolicy, &p.propertyQosPolicy) == 0;
}

// The user data and properties a copy would store are the record's: the
// same bytes within the limit, the same entries and no domain tag to add.
bool sameConfigData(const PRESParticipant *me, const PRESRemoteParticipantRW &rw,
                    const PRESParticipantParameter &p) {
    // Tells whether copying the configuration data could be skipped. For empty user data the
    // record must hold no buffer; otherwise both buffers must exist, the length must lie within
    // participantUserDataMax and the octets must agree. The length is widened to 64 bits, so that
    // comparing it with the limit cannot go wrong on the sign.
    const PRESSequenceOctet &data = p.userDataQosPolicy;
    if (data.length == 0
            ? rw.userDataQosPolicy.buffer != nullptr
            : (rw.userDataQosPolicy.buffer == nullptr || data.buffer == nullptr ||
               static_cast<int64_t>(data.length) > me->property.participantUserDataMax ||
               PRESSequenceOctet_compare(&rw.userDataQosPolicy, &data) != 0)) {
        return false;
    }
    const PRESPropertyQosPolicy &held = rw.propertyQosPolicy;
    // A domain tag that is present at all, even an empty one, takes the full copy.
    if (p.domainTag != nullptr) {
        return false;
    }
    // An empty announced list matches just a record that holds no property array; a non-empty one
    // is compared entry by entry.
    return p.propertyQosPolicy.properties.length == 0
               ? held.properties.properties == nullptr
               : held.properties.properties != nullptr && sameProperties(rw, p);
}

// Declares the built-in endpoints of the announcement; 0 (logged) on failure.
int assertEndpoints(PRESParticipant *me, int *failReason, const uint32_t *prefix,
                    PRESParticipantParameter *p, const PRESParticipantParameter *previous,
                    bool pending, bool configurationMissing, REDAWorker *worker) {
    // On failure the reason the callee left stands; on success it is overwritten with OK, since
    // earlier steps start it as an error.
    if (!PRESParticipant_assertRemoteParticipantEndpoints(me, failReason, prefix, p, previous,
                                                          pending ? 1 : 0,
                                                          configurationMissing ? 1 : 0, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "assert remote participant to builtin channels");
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// What the bootstrap step learns of a record's security state.
struct SecurityView {
    // The defaults describe a participant for which no security state was read: unauthenticated
    // and not pending, so its tokens are emptied and it is used at once.
    bool pending = false;
    bool unauthenticated = true;
    bool authorized = false;
    bool cryptoTokens = false;
};

// The area is opened just to read the status and is closed before returning. The view is written
// after the last possible failure, so a false result leaves it as it was. notFound is a format
// with one %s, which receives the table name.
bool readSecurityState(PRESParticipant *me, const REDAWeakReference &record, SecurityView *view,
                       const char *notFound, REDAWorker *worker) {
    TableCursor security(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    if (!security) {
        return false;
    }
    if (!security.gotoReference(&record)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, notFound,
                                  kSecurityTable);
        return false;
    }
    const auto *rw = security.modify<PRESRemoteParticipantSecurityRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kSecurityTable);
        return false;
    }
    view->unauthenticated = rw->status == PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED;
    view->authorized = rw->status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    // Pending is whatever lies between the two settled states, so failure states count as pending
    // too, and not just a running handshake.
    view->pending = !view->unauthenticated && !view->authorized;
    view->cryptoTokens = rw->cryptoTokensMessage != nullptr;
    security.finishModify();
    return true;
}

// ---- the bootstrap step ----

class Bootstrap {
  public:
    // One object carries out one bootstrap step. run() enters the table area, assertRecord() finds
    // or creates the record and fills it with the cursors open, and complete() does the work that
    // needs them closed. The flags below carry the outcome between them, so an object is meant for
    // a single run(). previous, metatrafficChanged and pendingAuthentication may be null; the
    // parameter p is changed in place.
    Bootstrap(PRESParticipant *me, int *failReason, PRESParticipantParameter *previous,
              int *metatrafficChanged, int *pendingAuthentication, PRESParticipantParameter *p,
              const MOXOsapiHash *hash, const PRESDiscoverySignatureInfo *info,
              const MIGRtpsGuid *guid, REDAWorker *worker)
        : me_(me), failReason_(failReason), previous_(previous),
          metatrafficChanged_(metatrafficChanged), pendingOut_(pendingAuthentication), p_(p),
          hash_(hash), info_(info), prefix_{guid->hostId, guid->appId, guid->instanceId},
          worker_(worker) {}

    // Returns 1 just for a participant that can be used now. One that waits for authentication
    // gives 0 with PRES_RETURN_PENDING_AUTHORIZATION, although its record exists, so callers have
    // to read the fail reason to tell this from an error.
    int run() {
        setFailReason(failReason_, PRES_RETURN_ERROR);
        if (pendingOut_ != nullptr) {
            *pendingOut_ = 0;
        }
        int result = 0;
        {
            ActivityScope activity(worker_, me_->guid, "ASSERT REMOTE %s", "DP",
                                   me_->property.parameter.domainId, true);
            // The enclosing block ends the area before the removal and the repeated run further
            // down; the repeated run enters the same area itself.
            TableArea area(me_, worker_);
            if (!area) {
                return 0;
            }
            result = assertRecord() ? 1 : 0;
            // refused_ means that there is nothing left to complete, either because the
            // participant was turned down or because the step has to be repeated. A plain failure
            // still passes through complete(), which then asserts no endpoints.
            if (!refused_) {
                result = complete(result);
            }
            if (pending_ && result == 1) {
                setFailReason(failReason_, PRES_RETURN_PENDING_AUTHORIZATION);
            }
            if (pending_) {
                result = 0;
            }
        }
        // The refused participant's record has already been created at this point, so it is taken
        // out again, after the area has been left. The removal's own reason is dropped and the
        // caller gets PRES_RETURN_IGNORED.
        if (removeRefused_) {
            int reason = PRES_RETURN_OK;
            (void)PRESParticipant_removeRemoteParticipant(me_, &reason, prefix_, worker_);
            setFailReason(failReason_, PRES_RETURN_IGNORED);
            return 0;
        }
        if (repeat_) {
            // Applied to the regular record as a known participant.
            const MIGRtpsGuid guid{prefix_[0], prefix_[1], prefix_[2], kParticipantEntityId};
            // The second run gets a null pendingAuthentication, for which reauthenticationCheck
            // answers No. It therefore updates the regular record and cannot ask for another
            // repeat.
            return Bootstrap(me_, failReason_, previous_, metatrafficChanged_, nullptr, p_, hash_,
                             info_, &guid, worker_)
                .run();
        }
        return result;
    }

  private:
    // Steps up to the lease refresh, under the record's cursor.
    bool assertRecord() {
        TableCursor cursor(me_->cursors.remoteParticipant[0], kRemoteTable, worker_);
        if (!cursor) {
            return false;
        }
        // This cursor may fail to start without ending the step; reauthenticationCheck tests it at
        // the point where a pending record is really needed.
        TableCursor pending(me_->cursors.remoteParticipantPendingAuthentication, kPendingTable,
                            worker_, true);
        const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
        PRESRemoteParticipantRW *rw = nullptr;
        // The cursor whose record is open when common() runs. It is the regular one unless the
        // participant is being authenticated again, and the matching area is the one closed at the
        // end.
        const TableCursor *target = &cursor;
        if (cursor.gotoKey(&key)) {
            switch (reauthenticationCheck(cursor, pending)) {
            case Reauthentication::No:
                rw = known(cursor);
                break;
            case Reauthentication::Pending:
                isNew_ = true;
                reauthentication_ = true;
                target = &pending;
                rw = create(pending, key);
                break;
            // The pending record exists already and goes on with its handshake. This announcement
            // is applied to the regular record by a second run, while the pending output stays 1
            // so that the configuration step addresses the pending record.
            case Reauthentication::Repeat:
                repeat_ = true;
                refused_ = true;
                return false;
            case Reauthentication::Failed:
                return false;
            }
        } else {
            isNew_ = true;
            rw = create(cursor, key);
        }
        // Tested before the null check, because dropPending() leaves no open area although nothing
        // failed. refused_ is set so that complete() is skipped and run() goes straight to the
        // repeat.
        if (repeat_) {
            refused_ = true;
            return false;
        }
        if (rw == nullptr) {
            return false;
        }
        // A successful move closed off the pending record and handed back its own open cursor on
        // the regular one. In that case this cursor is finished below, and target is left alone.
        const bool ok = common(rw);
        if (moved_ != nullptr) {
            // Authorized at once: the record moved into "remoteParticipant".
            (void)REDACursor_finishReadWriteArea(moved_);
            REDACursor_finish(moved_);
            moved_ = nullptr;
        } else {
            target->finishModify();
        }
        return ok;
    }

    // No treats the announcement as one of a known participant, Pending creates the pending
    // record, Repeat finds it already there, and Failed ends the step.
    enum class Reauthentication { No, Pending, Repeat, Failed };

    // An unauthenticated participant that now announces an identity token
    // authenticates in a pending record while its regular record goes on
    // working.
    Reauthentication reauthenticationCheck(const TableCursor &cursor, const TableCursor &pending) {
        // The four conditions need no table access and settle the common case first. A null
        // pendingOut_ marks a caller, or the repeated run, that cannot take a second record.
        if (!participantIsAuthenticationEnabled(me_) ||
            !PRESParticipant_areUnauthenticatedParticipantsAllowed(me_) || pendingOut_ == nullptr ||
            identityTokenEmpty(*p_)) {
            return Reauthentication::No;
        }
        // Works on a copy, so the record's area is not held open while the security table is
        // visited.
        PRESRemoteParticipantRW copy{};
        if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &copy, sizeof(copy), 0, 0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "Remote %s securityWR from \"%s\" table.", "DP",
                                      kRemoteTable);
            return Reauthentication::Failed;
        }
        if (!isSet(copy.securityRecord)) {
            return Reauthentication::No;
        }
        {
            TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable,
                                 worker_);
            if (!security) {
                return Reauthentication::Failed;
            }
            if (!security.gotoReference(&copy.securityRecord)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Existing remote DP record in \"%s\" table (allowing "
                                          "unauthenticated participants).",
                                          kSecurityTable);
                return Reauthentication::Failed;
            }
            PRESRemoteParticipantSecurityRW state{};
            if (!REDACursor_copyReadWriteArea(security.get(), nullptr, &state, sizeof(state), 0,
                                              0)) {
                PRESLog_exceptionTemplate(kSubmodule,
                                          &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                          "Remote DP record in \"%s\" table.", kSecurityTable);
                return Reauthentication::Failed;
            }
            // Just a participant settled as unauthenticated starts over. One that is in a
            // handshake or authorized already is handled as a known participant.
            if (state.status != PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED) {
                return Reauthentication::No;
            }
        }
        // The security cursor was closed at the end of the block above, and the table is locked
        // now, for the update of the regular record and for taking its reference. The lock is
        // released before the pending table is searched.
        if (!cursor.lock()) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s Table",
                                      kRemoteTable);
            return Reauthentication::Failed;
        }
        auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote participant rw");
            return Reauthentication::Failed;
        }
        // The regular record is refreshed when both immutable parts agree with the announcement. A
        // difference is no error here: the copy is skipped, the old record goes on unchanged, and
        // the authentication still starts.
        if (PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(rw, p_) == 0 &&
            PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(rw, p_) ==
                0 &&
            !PRESParticipant_copyMutableRemoteParticipantPropertyToRW(me_, rw, p_, prefix_,
                                                                      worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "Mutable remote participant property");
            cursor.finishModify();
            return Reauthentication::Failed;
        }
        cursor.finishModify();
        // Keeps the way back to the regular record: create() passes it on for the new security
        // state, and moveToRegular() makes it the step's record.
        if (!cursor.weakReference(&existing_, true)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Weak reference from \"%s\" table.", kRemoteTable);
            return Reauthentication::Failed;
        }
        (void)REDACursor_unlockTable(cursor.get());
        if (!pending) {
            return Reauthentication::Failed;
        }
        *pendingOut_ = 1;
        const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
        return pending.gotoKey(&key) ? Reauthentication::Repeat : Reauthentication::Pending;
    }

    // Returns false in each case, so that a caller can set the reason, stop the step and return in
    // one statement.
    bool refuse(int reason) {
        setFailReason(failReason_, reason);
        refused_ = true;
        return false;
    }

    // A new participant: the checks, then the record with its immutable
    // bootstrap part and its first security state; the open area or NULL.
    PRESRemoteParticipantRW *create(const TableCursor &cursor,
                                    const PRESRemoteParticipantKey &key) {
        // The ignore, endpoint and partition checks come before the lock and the insertion, so a
        // participant refused by them leaves no record behind. The ignore check writes the fail
        // reason itself.
        int ignored = 0;
        if (!PRESParticipant_isRemoteParticipantIgnored(me_, &ignored, failReason_, prefix_, p_,
                                                        worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "isRemoteParticipantIgnored");
            refused_ = true;
            return nullptr;
        }
        if (ignored) {
            refused_ = true;
            return nullptr;
        }
        // The exclusive or leaves the bits in which both sides differ. A difference of 0x80
        // touches one group and passes; 0x280 touches both, 0x80 in the first and 0x200 in the
        // second, and is refused.
        const uint32_t x = p_->vendorBuiltinEndpointMask ^ me_->enabledVendorBuiltinEndpointMask;
        if ((x & kMaskConfiguration) != 0 && (x & kMaskSecureConfiguration) != 0) {
            (void)refuse(PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS);
            return nullptr;
        }
        // Done before the record exists. For a known participant complete() makes the same check,
        // because its partitions may have changed since.
        if (!PRESParticipant_hasMatchingPartition(me_, prefix_, &p_->partitionQosPolicy, worker_)) {
            (void)refuse(PRES_RETURN_NOT_MATCHING_PARTITION);
            return nullptr;
        }
        if (!cursor.lock()) {
            return nullptr;
        }
        const int32_t maximum =
            me_->property.tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT].maximumCount;
        // A negative maximum means no limit. With a maximum of 10 the tenth record is still
        // created, and the next one finds a count of 10 and is refused. The count is that of the
        // cursor's own table, so pending records are measured separately against the same setting.
        if (maximum >= 0 && REDACursor_getTableRecordCountFnc(cursor.get()) >= maximum) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, kRemoteTable, maximum);
            refused_ = true;
            return nullptr;
        }
        if (participantIsAuthenticationEnabled(me_) && !securitySlotFree()) {
            refused_ = true;
            return nullptr;
        }
        const MIGRtpsGuid participantGuid{prefix_[0], prefix_[1], prefix_[2], kParticipantEntityId};
        // Endpoints left over from an earlier participant with this prefix have to go before the
        // new one declares its own. During re-authentication the regular record is still at work
        // with its endpoints, so nothing is removed.
        if (!reauthentication_ &&
            !PRESParticipant_removePendingForRemovalRemoteEndpointsFromService(
                me_, &participantGuid, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "pending for removal endpoints of the remote participant "
                                      "with guid prefix 0x%08X,0x%08X,0x%08X.",
                                      prefix_[0], prefix_[1], prefix_[2]);
            refused_ = true;
            return nullptr;
        }
        // The insertion also fills record_, the reference that the security state and the later
        // events use for this participant.
        auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, nullptr, &record_, &key, nullptr, me_->recordExclusiveArea));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kRemoteTable);
            refused_ = true;
            return nullptr;
        }
        // The area may be closed and opened again inside, so the old pointer must not be used
        // after this call.
        rw = fillBootstrap(cursor, rw);
        if (rw == nullptr) {
            return nullptr;
        }
        if (!firstSecurityState(cursor, rw)) {
            cursor.finishModify();
            return nullptr;
        }
        // After a move this is the regular record's area, which common() goes on to fill. After
        // dropPending() it is null, since the record rw pointed to has been removed.
        if (moved_ != nullptr || repeat_) {
            // The record is regular again, or the pending one is gone.
            return movedRw_;
        }
        // common() returns before the lease refresh for a pending record, so these stamps are set
        // here, to the largest time.
        if (pending_) {
            rw->autoLivelinessTs = kInfinite;
            rw->secureAutoLivelinessTs = kInfinite;
        }
        PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
            me_->remoteParticipantPurgeListener, &p_->leaseDuration);
        // A new record counts as changed, which makes common() copy the mutable part and
        // complete() declare the endpoints.
        changed_ = true;
        return rw;
    }

    // The slot is free just when the security table could be opened and holds no record of this
    // kind for the prefix. A table that cannot be opened gives the same refusal as an occupied
    // slot, without the message about the security record.
    bool securitySlotFree() {
        TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable, worker_);
        // The main and the re-authentication state are separate records, so a participant's
        // existing main state does not block its re-authentication.
        const uint32_t kind = reauthentication_
                                  ? PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION
                                  : PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
        const bool exists = security && PRESParticipant_gotoRemoteParticipantSecurityRecord(
                                            security.get(), prefix_, kind, 1, worker_);
        if (security && !exists) {
            return true;
        }
        if (exists) {
            logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                      "Remote %s security (GUID: 0x%08X,0x%08X,0x%08X) is not available.", prefix_);
        }
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_IGNORE_TEMPLATE,
                         "(Temporarily) remote %s (GUID: 0x%08X,0x%08X,0x%08X) because %s "
                         "security is not empty.",
                         "DP", prefix_[0], prefix_[1], prefix_[2],
                         reauthentication_ ? "reauthentication" : "main");
        // The refusal is temporary: a later announcement runs this test again and can pass once
        // the earlier security record has gone.
        setFailReason(failReason_, PRES_RETURN_OUT_OF_RESOURCES);
        return false;
    }

    // The immutable bootstrap part of a new record; the (re)opened area or
    // NULL, with what was filled released.
    PRESRemoteParticipantRW *fillBootstrap(const TableCursor &cursor, PRESRemoteParticipantRW *rw) {
        // Takes the open area, whose partly filled fields are released before it is closed, or
        // null when no area is open. Passing null with an open area would leave it open.
        const auto failed = [&](PRESRemoteParticipantRW *area) -> PRESRemoteParticipantRW * {
            if (area != nullptr) {
                PRESParticipant_finalizeRemoteParticipantImmutableBootstrapRW(me_, area, worker_);
                cursor.finishModify();
            }
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                "immutable remote participant property to immutable bootstrap area.");
            refused_ = true;
            return nullptr;
        };
        // The tag goes to the string table with the record's area closed; the area is then opened
        // again, and rw replaced, to store the reference. An empty tag is treated like none and
        // does not reach the string table.
        if (p_->domainTag != nullptr && p_->domainTag[0] != '\0') {
            cursor.finishModify();
            REDAWeakReference tag{};
            if (!PRESParticipant_addStringWeakReference(me_, nullptr, &tag, p_->domainTag,
                                                        worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                          "Domain tag ('%s') to the participant's string table.",
                                          p_->domainTag);
                return failed(nullptr);
            }
            rw = cursor.modify<PRESRemoteParticipantRW>(true);
            if (rw == nullptr) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                    "Remote DP record from table \"%s\" (domainTag).", kRemoteTable);
                return failed(nullptr);
            }
            rw->domainTag = tag;
        }
        rw->protocolVersion = p_->protocolVersion;
        rw->vendorId = p_->vendorId;
        rw->leaseDuration = p_->leaseDuration;
        rw->productVersion = p_->productVersion;
        rw->domainId = p_->domainId;
        // A buffer is borrowed from the pool when the record has none yet, and its maximum is the
        // configured list length the pool was made for. The copy then works within that maximum,
        // and a failure goes through failed(rw).
        if (p_->transportInfoSeq.length > 0 && p_->transportInfoSeq.buffer != nullptr) {
            if (rw->transportInfoSeq.buffer == nullptr) {
                auto *buffer =
                    me_->transportInfoPool != nullptr
                        ? static_cast<MOXNetioTransportInfo *>(
                              REDAFastBufferPool_getBufferWithSize(me_->transportInfoPool, -1))
                        : nullptr;
                if (buffer == nullptr) {
                    PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, kRemoteTable);
                    return failed(rw);
                }
                rw->transportInfoSeq = PRESTransportInfoSeq{
                    static_cast<uint32_t>(me_->property.transportInfoListMaxLength), 0, buffer};
            }
            if (!PRESTransportInfoSeq_copy(&rw->transportInfoSeq, &p_->transportInfoSeq)) {
                PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, kRemoteTable);
                return failed(rw);
            }
        }
        // The token is kept as a sample of the security channel, so a participant without that
        // channel stores none, even when a token was announced.
        if (!identityTokenEmpty(*p_) && me_->securityChannel != nullptr) {
            rw->identityTokenSample = PRESSecurityChannel_getSample(
                me_->securityChannel, -1, &p_->participantSecurityTokens.identityToken, worker_);
            if (rw->identityTokenSample == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Identity token sample.");
                return failed(rw);
            }
        }
        rw->serviceKind = p_->serviceQosPolicy.kind;
        rw->securityProtectionInfo[0] = p_->participantSecurityProtectionInfo.bitmask;
        rw->securityProtectionInfo[1] = p_->participantSecurityProtectionInfo.pluginBitmask;
        // The two fields have different types and are copied as raw octets; the assertion stops
        // the build if their sizes ever drift apart.
        static_assert(sizeof(rw->securityAlgorithmInfo) ==
                      sizeof(p_->participantSecurityAlgorithmInfo));
        std::memcpy(rw->securityAlgorithmInfo, &p_->participantSecurityAlgorithmInfo,
                    sizeof(rw->securityAlgorithmInfo));
        rw->securityVendorProtectionInfo[0] = p_->vendorSecurityProtectionInfo.bitmask;
        rw->securityVendorProtectionInfo[1] = p_->vendorSecurityProtectionInfo.nonDerivedBitmask;
        // Both references start unset, so that firstSecurityState() can tell from securityRecord
        // whether a state was really assigned.
        unset(&rw->securityRecord);
        unset(&rw->reauthenticationSecurityRecord);
        // Just the metatraffic locators are checked here. Configured::transportCheck looks at the
        // default unicast ones as well, once the configuration has arrived.
        int match = 0;
        if (!PRESParticipant_checkTransportInfoMatching(me_, p_, &p_->metatrafficUnicastLocator,
                                                        prefix_, &match, worker_)) {
            logPrefix(&MOX_LOG_FAILURE_TEMPLATE,
                      "checking transport info matching for remote participant "
                      "0x%08X,0x%08X,0x%08X.",
                      prefix_);
            cursor.finishModify();
            refused_ = true;
            return nullptr;
        }
        rw->transportInfoMatch = match;
        // Zero stands for "no answer noted": the configuration step stores a generation plus one,
        // so the first stamp it writes is 1.
        rw->ignoreCheckStamp = 0;
        rw->transportCheckStamp = 0;
        rw->sampleHashList = PRESSampleHashList{};
        storeSignature(rw, *p_, hash_, info_, true);
        return rw;
    }

    bool firstSecurityState(const TableCursor &cursor, PRESRemoteParticipantRW *rw) {
        SecurityCategoryScope category(worker_);
        int existed = 0;
        // A first authentication has no regular record to point back to, so it passes this invalid
        // reference where a re-authentication passes existing_.
        const REDAWeakReference none{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
        const PRESTrustedState signature{static_cast<uint64_t>(rw->bootstrapSignatureState.epoch),
                                         rw->bootstrapSignatureState.nonce,
                                         rw->bootstrapSignatureState.lastHash};
        // A state that already existed counts as a failure, even when the call succeeded: this
        // record is new, and an older state would belong to another one.
        if (!PRESParticipant_getRemoteParticipantInitialSecurityState(
                me_, &rw->securityRecord, &existed, 0, reauthentication_ ? 1 : 0, &record_,
                reauthentication_ ? &existing_ : &none, p_, &signature, prefix_, nullptr,
                &rw->productVersion, worker_) ||
            existed) {
            if (existed) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) initial security "
                                          "state already existed for the %s table.",
                                          "DP", prefix_[0], prefix_[1], prefix_[2],
                                          reauthentication_ ? kPendingTable : kRemoteTable);
            }
            refused_ = true;
            return false;
        }
        // Without authentication it is normal to have no security record, and the participant goes
        // on. With authentication each record needs one.
        if (!isSet(rw->securityRecord)) {
            if (participantIsAuthenticationEnabled(me_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "security main state. The security information is not "
                                          "available for this new participant");
                refused_ = true;
                return false;
            }
            return true;
        }
        return actOnStatus(cursor, rw);
    }

    // Reads the first status, keeps what common() and complete() need of it in security_, and
    // decides how the step goes on. The security cursor lives in the inner block, so it is closed
    // before dropPending() or moveToRegular() work on the tables.
    bool actOnStatus(const TableCursor &cursor, PRESRemoteParticipantRW *rw) {
        int32_t status = 0;
        {
            TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable,
                                 worker_);
            if (!security) {
                refused_ = true;
                return false;
            }
            if (!security.gotoReference(&rw->securityRecord)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "New remote DP record in \"%s\" table.", kSecurityTable);
                refused_ = true;
                return false;
            }
            const auto *state = security.modify<PRESRemoteParticipantSecurityRW>(true);
            if (state == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kSecurityTable);
                refused_ = true;
                return false;
            }
            status = state->status;
            security_.cryptoTokens = state->cryptoTokensMessage != nullptr;
            security.finishModify();
        }
        security_.unauthenticated = status == PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED;
        security_.authorized = status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        switch (status) {
        // The record stays and the participant is reported as pending, not as refused.
        case PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED:
            logRemote(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) initial security state (failed "
                      "auth).",
                      prefix_);
            pending_ = true;
            return true;
        // A state that was just created cannot have failed a handshake yet, so this is logged as a
        // broken precondition and the step stops.
        case PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_FAILED:
            PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
            refused_ = true;
            return false;
        // A new participant simply stays unauthenticated. In a re-authentication nothing was
        // gained over the regular record, so the pending one is dropped.
        case PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED:
            return !reauthentication_ || dropPending(cursor, rw);
        // The record cannot be removed here, with its area open, so the flag leaves that to run().
        case PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED:
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) is not authorized, removing...",
                      prefix_);
            removeRefused_ = true;
            return refuse(PRES_RETURN_IGNORED);
        case PRES_REMOTE_PARTICIPANT_SECURITY_SUBJECT_NAME_REFUSED:
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) is not authorized, ignoring...",
                      prefix_);
            ignoreRefused_ = true;
            refused_ = true;
            return false;
        // With no handshake to wait for, a new participant is usable at once; a re-authenticated
        // one has to be moved into the regular table first.
        case PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED:
            logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                      "Authentication and authorization completed for remote %s (GUID: "
                      "0x%08X,0x%08X,0x%08X). No handshake necessary.",
                      prefix_);
            return !reauthentication_ || moveToRegular(cursor, rw);
        // The other states belong to a handshake that still has to finish, so the record is kept
        // and the step reports pending.
        default:
            pending_ = true;
            return true;
        }
    }

    // Still unauthenticated: the pending record goes and the announcement is
    // applied to the regular record.
    bool dropPending(const TableCursor &cursor, PRESRemoteParticipantRW *rw) {
        // The event reads the security reference out of the record, so it is posted before the
        // area is closed and the record removed. A failure to post is logged and does not stop the
        // removal.
        if (!PRESParticipant_postRemoveRemoteParticipantSecurityEvent(me_, &rw->securityRecord,
                                                                      worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                      "Remove remote %s (GUID: 0x%08X,0x%08X,0x%08X) security event.", prefix_);
        }
        cursor.finishModify();
        if (!cursor.remove()) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", "DP",
                prefix_[0], prefix_[1], prefix_[2], kPendingTable);
            refused_ = true;
            return false;
        }
        *pendingOut_ = 0;
        // The pending output went back to 0, so after the repeated run the configuration step
        // addresses the regular record too.
        repeat_ = true;
        return true;
    }

    // Authorized at once: the pending record takes the regular one's place,
    // whose remote endpoints all go before the built-in ones are asserted.
    bool moveToRegular(const TableCursor &cursor, PRESRemoteParticipantRW *rw) {
        // The move returns an open cursor and area on the regular record. Success with a null
        // cursor means that the regular record disappeared in the meantime, and the step is given
        // up.
        void *area = nullptr;
        REDACursor *regular = nullptr;
        if (!PRESParticipant_moveRemoteParticipantFromPendingAuthenticationToRegularTableWithRemoteParticipantPendingAuthenticationCursor(
                me_, &area, &regular, nullptr, rw, cursor.get(), 1, worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE,
                      "Move remote %s (GUID: 0x%08X,0x%08X,0x%08X) from remote participant "
                      "pending authentication table to remote participant table.",
                      prefix_);
            refused_ = true;
            return false;
        }
        if (regular == nullptr) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) no longer exists in \"%s\" "
                             "table (after it was found in the pending authentication table).",
                             "DP", prefix_[0], prefix_[1], prefix_[2], kRemoteTable);
            refused_ = true;
            return false;
        }
        // From here the step owns this cursor; assertRecord() finishes its area and then the
        // cursor itself after common() has run.
        moved_ = regular;
        movedRw_ = static_cast<PRESRemoteParticipantRW *>(area);
        *pendingOut_ = 0;
        // This flag spares the access check in common(), since the authorization has just been
        // completed. The next one makes complete() remove the old endpoints first, and record_
        // then switches from the pending record to the regular one.
        reauthenticated_ = true;
        removeAllEndpoints_ = true;
        changed_ = true;
        record_ = existing_;
        // The state is read again through the moved record, because the crypto tokens and the
        // status used later have to be those of the record that now counts.
        SecurityView view;
        if (!readSecurityState(me_, movedRw_->securityRecord, &view,
                               "Remote DP record in \"%s\" table (after "
                               "readingPendingAuthenticationTable and authorization succeeded).",
                               worker_)) {
            refused_ = true;
            return false;
        }
        security_ = view;
        return true;
    }

    // A participant already in "remoteParticipant"; the open area or NULL.
    PRESRemoteParticipantRW *known(const TableCursor &cursor) {
        auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "remote participant rw");
            return nullptr;
        }
        // A missing reference does not stop the step here; record_ is just left unset for the
        // later events.
        if (!cursor.weakReference(&record_, true)) {
            unset(&record_);
        }
        // A record still waiting for its configuration is handled as changed each time, so its
        // endpoints are asserted again. configReceived_ keeps the answer for complete(), which
        // runs after the area is closed.
        changed_ = rw->configReceived == 0;
        configReceived_ = rw->configReceived != 0;
        // Both mask bits are needed for a configured record: 0x20040 combines the locators, 0x40
        // alone does not. Without the combination changed_ stays false and just the signature is
        // stored. PRESParticipant_assertRemoteParticipant relies on this same condition to skip
        // the whole step.
        if (rw->configReceived == 0 ||
            (p_->vendorBuiltinEndpointMask & (kMaskFullAnnouncement | kMaskCombineAlways)) ==
                (kMaskFullAnnouncement | kMaskCombineAlways)) {
            bool metatraffic = false;
            bool defaults = false;
            if (!combineLocators(me_, *rw, *p_, &combinedMetatraffic_, &combinedDefaults_,
                                 &metatraffic, &defaults, worker_)) {
                cursor.finishModify();
                return nullptr;
            }
            changed_ = metatraffic || defaults || rw->configReceived == 0;
            // takeStored() closes the area itself when it fails, so this path returns without
            // closing it again.
            if (changed_ && !takeStored(cursor, rw, metatraffic)) {
                return nullptr;
            }
        }
        // Has to run before common() writes the announcement into the record, or the caller would
        // be given the new values as the previous ones.
        if (previous_ != nullptr && !PRESParticipant_copyRemoteParticipantPropertyFromRw(
                                        me_, previous_, rw, 1, 0, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "participant record to remote participant property.");
            cursor.finishModify();
            return nullptr;
        }
        // With authentication on, even a repeated announcement needs a readable security state,
        // and a participant still in its handshake is reported as pending again.
        if (participantIsAuthenticationEnabled(me_)) {
            if (!isSet(rw->securityRecord)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "security main state. The security information is not "
                                          "available for this existing participant.");
                cursor.finishModify();
                return nullptr;
            }
            if (!readSecurityState(me_, rw->securityRecord, &security_,
                                   "Existing remote DP record in \"%s\" table.", worker_)) {
                cursor.finishModify();
                return nullptr;
            }
            pending_ = security_.pending;
        }
        return rw;
    }

    // The announcement takes the stored immutable fields and the combined
    // locators; false (logged, area finished) on failure.
    bool takeStored(const TableCursor &cursor, const PRESRemoteParticipantRW *rw,
                    bool metatraffic) {
        // The caller's output is written when the record changed and is otherwise left alone, so
        // callers set it before the call.
        if (metatrafficChanged_ != nullptr) {
            *metatrafficChanged_ = metatraffic ? 1 : 0;
        }
        if (!PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
                me_, p_, rw, 1, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "participant record to remote participant property.");
            cursor.finishModify();
            return false;
        }
        // A record without its configuration holds no configuration fields
        // yet: the announcement keeps its own, which the configuration step
        // then records.
        if (rw->configReceived != 0) {
            // These are plain assignments, so the user data, properties and names of the
            // announcement now point at the record's own buffers. The values the announcement
            // arrived with are replaced.
            p_->builtinEndpointMask = rw->builtinEndpointMask;
            p_->builtinEndpointQosMask = rw->builtinEndpointQosMask;
            p_->reachabilityLeaseDuration = rw->reachabilityLeaseDuration;
            p_->defaultMulticastLocator = rw->defaultMulticastLocator;
            p_->userDataQosPolicy = rw->userDataQosPolicy;
            p_->propertyQosPolicy = rw->propertyQosPolicy;
            p_->participantName = rw->participantName;
        }
        // Written last, so that the combined lists stand whatever the copy of the stored fields
        // put into the announcement.
        p_->metatrafficUnicastLocator = combinedMetatraffic_;
        p_->defaultUnicastLocator = combinedDefaults_;
        return true;
    }

    // Steps common to new and known records, the area open.
    bool common(PRESRemoteParticipantRW *rw) {
        // Done even when nothing else changed, so the record keeps the hash and signature of the
        // latest announcement it has accepted.
        storeSignature(rw, *p_, hash_, info_, false);
        // An unchanged record is finished here, without a lease refresh: Configured::apply() does
        // that when it handles the same announcement.
        if (!changed_) {
            setFailReason(failReason_, PRES_RETURN_OK);
            return true;
        }
        if (!PRESParticipant_copyMutableRemoteParticipantBootstrapPropertyToRW(me_, rw, p_, prefix_,
                                                                               worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "copyMutableRemoteParticipantPropertyToRW");
            return false;
        }
        // The record has been written by now, so the tokens are taken out just for the endpoint
        // assertion that follows in complete().
        if (!participantIsAuthenticationEnabled(me_) || security_.unauthenticated) {
            emptyTokens(p_);
        }
        // A pending participant gets neither the lease refresh nor the access check;
        // securityRecord_ stays unset as well, so complete() posts no identity event for it.
        if (pending_) {
            setFailReason(failReason_, PRES_RETURN_OK);
            return true;
        }
        PRESParticipant_updateRemoteParticipantLivelinessWithLock(me_, rw, 0, 0);
        // New data of an authorized participant is held against its permissions. One that was
        // re-authenticated in this very step has had its authorization completed a moment ago.
        if (participantIsAuthenticationEnabled(me_) && security_.authorized && !reauthenticated_ &&
            !accessStillGranted(rw)) {
            return refuse(PRES_RETURN_IGNORED);
        }
        // Copied out because complete() runs after the area is closed and can no longer read rw.
        securityRecord_ = rw->securityRecord;
        setFailReason(failReason_, PRES_RETURN_OK);
        return true;
    }

    // The changed data of an authorized participant against its
    // permissions; false (logged) when they no longer grant it.
    bool accessStillGranted(const PRESRemoteParticipantRW *rw) {
        TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable, worker_);
        if (!security || !security.gotoReference(&rw->securityRecord)) {
            return true;
        }
        auto *state = security.modify<PRESRemoteParticipantSecurityRW>(true);
        if (state == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kSecurityTable);
            return false;
        }
        // The check gets the writable state and may change its status, which is why the status is
        // read once more after the call has succeeded.
        if (!PRESParticipant_checkUpdatedRemoteParticipantAccess(me_, state, p_, prefix_,
                                                                 worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Failed to check access for remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                      prefix_);
            return false;
        }
        if (state->status != PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Failed to authorize remote %s (GUID: 0x%08X,0x%08X,0x%08X).", prefix_);
            return false;
        }
        return true;
    }

    // After the cursors: partitions of a changed known record, the
    // built-in endpoints and the held crypto tokens.
    int complete(int result) {
        if (ignoreRefused_) {
            if (!PRESParticipant_ignoreRemoteParticipantWithParams(me_, prefix_, 1, worker_)) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE,
                          "Ignore remote %s (GUID: 0x%08X,0x%08X,0x%08X).", prefix_);
            }
            return 0;
        }
        // An unchanged record needs no endpoint work, so its result passes straight through.
        if (!changed_) {
            return result;
        }
        // A new record passed this check in create(). A known one is checked here, with the
        // cursors closed, because a mismatch removes the record. The reason then tells the caller
        // that the partitions were the cause, unless the removal itself failed.
        if (!isNew_ &&
            !PRESParticipant_hasMatchingPartition(me_, prefix_, &p_->partitionQosPolicy, worker_)) {
            int reason = PRES_RETURN_OK;
            if (!PRESParticipant_removeRemoteParticipant(me_, &reason, prefix_, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                          "remote participant");
                setFailReason(failReason_, PRES_RETURN_ERROR);
                return 0;
            }
            pending_ = false;
            setFailReason(failReason_, PRES_RETURN_NOT_MATCHING_PARTITION);
            return 0;
        }
        if (result != 1) {
            return result;
        }
        // After a re-authentication the old endpoints still belong to the unauthenticated
        // participant. They have to go before the assertion below, or the newly declared ones
        // would be removed with them.
        if (removeAllEndpoints_) {
            const MIGRtpsGuid pattern{prefix_[0], prefix_[1], prefix_[2], 0};
            if (!PRESParticipant_removeRemoteEndpointsFromService(me_, &pattern, 1, 0, worker_)) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                          "All endpoints associated with remote %s (GUID: "
                          "0x%08X,0x%08X,0x%08X).\n",
                          prefix_);
                return 0;
            }
        }
        // The configuration counts as missing for a new record and for a known one that has not
        // received it, since this step stores the bootstrap part alone.
        if (!assertEndpoints(me_, failReason_, prefix_, p_, previous_, pending_,
                             isNew_ || !configReceived_, worker_)) {
            return 0;
        }
        // Sent after the endpoints exist. A failure makes the result 0, but the identity event
        // below is still handled.
        if (security_.cryptoTokens && !sendCryptoTokens()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send participant crypto tokens");
            result = 0;
        }
        // Only an authorized state's identity is checked again.
        if (security_.authorized && isSet(securityRecord_) &&
            !PRESParticipant_updateIdentityEvent(me_, prefix_, &securityRecord_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Identity event");
            result = 0;
        }
        return result;
    }

    // The held crypto tokens, after the late joiners' key revision tokens.
    bool sendCryptoTokens() {
        // The key revision tokens are sent just when this participant holds a sample of them, and
        // if that fails the crypto tokens are not sent either.
        if (lateJoinerKeyRevisionTokensSample(me_) != nullptr &&
            !PRESParticipant_writeOrChangeWriteEvent(
                me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION_TOKENS, nullptr, &record_,
                nullptr, nullptr, 0, 0, 0, worker_)) {
            return false;
        }
        return PRESParticipant_writeOrChangeWriteEvent(
                   me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, nullptr,
                   &record_, nullptr, nullptr, 0, 0, 0, worker_) != 0;
    }

    PRESParticipant *me_;
    int *failReason_;
    // Optional output for the record as it was before this announcement; it is handed on to the
    // endpoints for comparison.
    PRESParticipantParameter *previous_;
    int *metatrafficChanged_;
    // Null when the caller takes no pending record, which also rules out a re-authentication.
    int *pendingOut_;
    PRESParticipantParameter *p_;
    const MOXOsapiHash *hash_;
    const PRESDiscoverySignatureInfo *info_;
    uint32_t prefix_[3];
    REDAWorker *worker_;
    // The record this step works on; moveToRegular() replaces it when the pending record takes the
    // regular one's place.
    REDAWeakReference record_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    PRESLocatorQosPolicy combinedMetatraffic_{};
    PRESLocatorQosPolicy combinedDefaults_{};
    SecurityView security_;
    bool isNew_ = false;
    // Set for new records, for known ones without their configuration and for changed locators; it
    // decides whether data is copied and endpoints are asserted.
    bool changed_ = false;
    bool configReceived_ = false;
    // The participant waits for authentication, so run() returns 0 whatever else succeeded.
    bool pending_ = false;
    bool refused_ = false;
    bool removeRefused_ = false;
    bool ignoreRefused_ = false;
    // Re-authentication in "remoteParticipantPendingAuthentication".
    bool reauthentication_ = false;
    bool repeat_ = false;
    bool removeAllEndpoints_ = false;
    REDAWeakReference existing_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    bool reauthenticated_ = false;
    // Non-null just between a successful move and the end of assertRecord(), which finishes and
    // clears it.
    REDACursor *moved_ = nullptr;
    PRESRemoteParticipantRW *movedRw_ = nullptr;
    REDAWeakReference securityRecord_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
};

// ---- the configuration step ----

// The warning for two participants on one host of which one has shared
// memory off while this one ignores UDP loopback.
void warnShmemAndLoopback(PRESParticipant *me, const PRESParticipantParameter &p,
                          REDAWorker *worker) {
    MOXNetioConfigurator *configurator = participantConfigurator(me);
    if (configurator == nullptr) {
        return;
    }
    const int32_t shmem = MOXNetioConfigurator_getShmemTransportClassId(configurator);
    const PRESLocatorQosPolicy &local = me->property.parameter.defaultUnicastLocator;
    const bool localShmem = PRESParticipant_containsTransport(&local, shmem) != 0;
    const bool remoteShmem =
        PRESParticipant_containsTransport(&p.defaultUnicastLocator, shmem) != 0;
    // The warning concerns the case where exactly one side has shared memory. If both have it or
    // neither does, there is nothing to compare.
    if (localShmem == remoteShmem) {
        return;
    }
    // Both counts are brought into the array's range, because the loops below index the fixed
    // locator arrays with them.
    const int32_t localCount = std::clamp(local.count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
    const int32_t remoteCount =
        std::clamp(p.defaultUnicastLocator.count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
    for (int32_t i = 0; i < localCount; ++i) {
        const MOXNetioLocator &l = local.locators[i];
        if (!MOXNetioConfigurator_isUdpv4Transport(configurator, l.kind) &&
            !MOXNetioConfigurator_isUdpv6Transport(configurator, l.kind)) {
            continue;
        }
        for (int32_t j = 0; j < remoteCount; ++j) {
            const MOXNetioLocator &r = p.defaultUnicastLocator.locators[j];
            // The same transport kind and the same address on both sides are taken as the sign
            // that the participants share a host.
            if (r.kind != l.kind || std::memcmp(&r.address, &l.address, sizeof(l.address)) != 0) {
                continue;
            }
            PAVO_Transport_Plugin *plugin =
                MOXNetioConfigurator_getTransportPluginByClass(configurator, l.kind, worker);
            if (plugin != nullptr &&
                PAVO_Transport_UDP_get_ignore_loopback_interface_status(plugin) == 1) {
                PRESLog_warn(kSubmodule,
                             &PRES_LOG_PARTICIPANT_SHMEM_AND_LOOPBACK_DISABLED_WARNING_s,
                             p.participantName.name != nullptr ? p.participantName.name : "");
            }
            // The first shared address settles the question, so at most one warning is given for
            // an announcement.
            return;
        }
    }
}

// The second step, on a record the bootstrap step created. run() finds it, assertRecord() opens
// it, and apply() compares and updates it with the area open; endpoints and the partition check
// follow once the cursor is closed. The record remembers earlier answers of the ignore, transport
// and partition checks, so a repeated announcement can pass without making them again. An object
// serves one run(), and p is changed in place.
class Configured {
  public:
    // With knownOnly the step goes on only for a configured record of
    // "remoteParticipant" and otherwise stops untouched, fallBack() true;
    // warned leaves out the shared-memory warning already given.
    Configured(PRESParticipant *me, int *failReason, PRESParticipantParameter *previous,
               int *metatrafficChanged, PRESParticipantParameter *p, const MIGRtpsGuid *guid,
               int pendingTable, REDAWorker *worker, bool knownOnly = false, bool warned = false)
        : me_(me), failReason_(failReason), previous_(previous),
          metatrafficChanged_(metatrafficChanged),
          p_(p), prefix_{guid->hostId, guid->appId, guid->instanceId},
          pendingTable_(pendingTable != 0), knownOnly_(knownOnly && pendingTable == 0),
          warned_(warned), worker_(worker) {}

    // Has a meaning after run(). When it is true, the 0 that run() returned is no failure, and the
    // announcement still has to go through both steps.
    bool fallBack() const { return fallBack_; }

    int run() {
        setFailReason(failReason_, PRES_RETURN_ERROR);
        ActivityScope activity(worker_, me_->guid, "ASSERT REMOTE %s", "DP",
                               me_->property.parameter.domainId, true);
        // Given before the record is looked up. A caller that runs the step again after a
        // fall-back passes warned, so that one announcement does not warn twice.
        if (!warned_) {
            warnShmemAndLoopback(me_, *p_, worker_);
        }
        int result = 0;
        {
            TableArea area(me_, worker_);
            if (!area) {
                return 0;
            }
            const char *table = pendingTable_ ? kPendingTable : kRemoteTable;
            // A re-authenticating participant has a record in each table under the same key, so
            // pendingTable decides which of the two is configured.
            TableCursor cursor(pendingTable_ ? me_->cursors.remoteParticipantPendingAuthentication
                                             : me_->cursors.remoteParticipant[0],
                               table, worker_);
            if (!cursor) {
                return 0;
            }
            const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
            const bool found = cursor.gotoKey(&key);
            // Decided before the ignore check, so a fall-back for an unknown participant leaves
            // the checks and messages to the bootstrap step.
            if (knownOnly_ && !found) {
                fallBack_ = true;
                return 0;
            }
            // A found record's check is made under it (assertRecord).
            if (!found && !notIgnored()) {
                return 0;
            }
            result = assertRecord(cursor, found) ? 1 : 0;
            // The record is released before the endpoints are asserted and the partitions
            // compared; both work from what apply() kept in the members.
            cursor.finish();
            if (fallBack_) {
                return 0;
            }
            if (result == 1) {
                result = endpoints();
            }
            // Depends on recheckPartitions_ and not on the result, because some failures set the
            // flag as well: a record that is already there may no longer match even if this update
            // did not go through.
            if (recheckPartitions_ && isSet(record_) && !partitionsKnownToMatch_) {
                // Copied before the comparison. If this participant's own partition changes during
                // the check, the note then carries the old reference, fails to match the new one,
                // and the check is made again.
                const REDAWeakReference local = me_->partitionWR;
                if (PRESParticipant_hasMatchingPartition(me_, prefix_, &p_->partitionQosPolicy,
                                                         worker_)) {
                    // A mismatch posts the removal as an event with zero times instead of removing
                    // the record here, inside the table area. Just a failure to post makes the
                    // result 0.
                    rememberMatch(local);
                } else if (!participantPostEvent(me_, me_->onRemoveRemoteParticipant,
                                                 MOX_NTP_TIME_ZERO, MOX_NTP_TIME_ZERO, &record_,
                                                 sizeof(record_), sizeof(record_),
                                                 "RemoveRemoteParticipant")) {
                    for (int i = 0; i < 2; ++i) {
                        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                                  "\"RemoveRemoteParticipant\" event.");
                    }
                    result = 0;
                }
            }
        }
        // As in the bootstrap step, a participant that waits for authentication returns 0, and the
        // reason tells this apart from a failure.
        if (pending_) {
            if (result == 1) {
                setFailReason(failReason_, PRES_RETURN_PENDING_AUTHORIZATION);
            }
            result = 0;
        }
        return result;
    }

  private:
    // The ignore check of the announcement: false when it failed (logged)
    // or the participant is ignored (the fail reason tells which).
    bool notIgnored() {
        int ignored = 0;
        if (!PRESParticipant_isRemoteParticipantIgnored(me_, &ignored, failReason_, prefix_, p_,
                                                        worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "isRemoteParticipantIgnored");
            return false;
        }
        return ignored == 0;
    }

    // Notes on the record the references of a partition check that
    // matched; a record that cannot be opened keeps its note (it is only
    // trusted while both references are the same).
    void rememberMatch(const REDAWeakReference &local) {
        // Without the reference apply() stored there is nothing to note, as when the update failed
        // earlier.
        if (!storedPartitionKnown_) {
            return;
        }
        TableCursor cursor(pendingTable_ ? me_->cursors.remoteParticipantPendingAuthentication
                                         : me_->cursors.remoteParticipant[0],
                           pendingTable_ ? kPendingTable : kRemoteTable, worker_, true);
        if (!cursor || !cursor.gotoReference(&record_)) {
            return;
        }
        auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            return;
        }
        // The area was closed during the check, so the record may hold another list by now. The
        // match is noted just when the reference is still the one that was checked.
        if (sameReference(rw->partitionReference, storedPartition_)) {
            rw->partitionMatchLocal = local;
            rw->partitionMatchStored = storedPartition_;
            rw->partitionMatchKnown = 1;
        }
        cursor.finishModify();
    }

    // Equal references stand for equal texts: a partition's text is the key of its table record,
    // so it does not change under the same reference.
    static bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
        return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
    }

    bool assertRecord(const TableCursor &cursor, bool found) {
        if (!found) {
            // Reached after the ignore check has passed, so an ignored participant gets that
            // check's reason instead of PRES_RETURN_NOT_FOUND.
            setFailReason(failReason_, PRES_RETURN_NOT_FOUND);
            return false;
        }
        // Known only: a record this step cannot open, or one not configured
        // yet, goes to both steps untouched (they give the messages).
        const auto fallBack = [&] {
            // Leaves no trace of the attempt: record_ is cleared too, and the record itself has
            // not been written at this point.
            fallBack_ = true;
            unset(&record_);
            return false;
        };
        // The lock covers the taking of the reference and is released before the record is opened.
        if (!cursor.lock()) {
            return knownOnly_ ? fallBack() : false;
        }
        if (!cursor.weakReference(&record_, true)) {
            if (knownOnly_) {
                return fallBack();
            }
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote participant WR");
            recheckPartitions_ = true;
            return false;
        }
        (void)REDACursor_unlockTable(cursor.get());
        // Used for both attempts to open the area. Outside the known-only mode it asks for a
        // partition check of the record that could not be updated.
        const auto modifyFailed = [&] {
            if (knownOnly_) {
                return fallBack();
            }
            PRESLog_exception(kSubmodule,
                              &PRES_LOG_PARTICIPANT_UPDATE_REMOTE_PARTICIPANT_FAILURE_xxx,
                              prefix_[0], prefix_[1], prefix_[2]);
            recheckPartitions_ = true;
            return false;
        };
        auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            return modifyFailed();
        }
        // The ignore check answers as it did last time when no ignore
        // setting changed since and the announcement repeats the locators
        // it read; otherwise it runs, outside the record's area.
        const uint64_t ignoreGeneration = participantIgnoreGeneration(me_);
        // The plus one keeps 0 free for "no answer". At generation 0 the stamp is 1; after one
        // change of settings 2 is expected, the stored 1 no longer fits, and the check runs.
        if (rw->configReceived != 0 && rw->ignoreCheckStamp == ignoreGeneration + 1 &&
            sameMetatraffic(*rw, *p_)) {
            ignoreStamp_ = rw->ignoreCheckStamp;
        } else {
            cursor.finishModify();
            if (!notIgnored()) {
                return false;
            }
            // The earlier pointer ended with its area, so the record is opened again, and later
            // tests such as the one on configReceived read it afresh.
            rw = cursor.modify<PRESRemoteParticipantRW>(true);
            if (rw == nullptr) {
                return modifyFailed();
            }
            ignoreStamp_ = ignoreGeneration + 1;
        }
        if (knownOnly_ && rw->configReceived == 0) {
            cursor.finishModify();
            return fallBack();
        }
        // apply() returns from many places and leaves the area open in each of them; this is the
        // one place that closes it.
        const bool ok = apply(rw);
        cursor.finishModify();
        return ok;
    }

    bool transportCheck(PRESRemoteParticipantRW *rw) {
        // The last answer holds while the transport settings and the
        // properties it read are unchanged (the rest it reads is immutable).
        const uint64_t generation = participantTransportGeneration(me_);
        // A valid stamp also means that the record's transportInfoMatch still holds, so it is left
        // as it is. The record must be configured already, since the properties compared here
        // arrive with the configuration.
        if (rw->configReceived != 0 && rw->transportCheckStamp == generation + 1 &&
            sameProperties(*rw, *p_)) {
            transportStamp_ = rw->transportCheckStamp;
            return true;
        }
        int match = 0;
        bool settled = false;
        const auto failed = [&] {
            logPrefix(&MOX_LOG_FAILURE_TEMPLATE,
                      "checking transport info matching for remote participant "
                      "0x%08X,0x%08X,0x%08X.",
                      prefix_);
            recheckPartitions_ = true;
            return false;
        };
        // The default unicast locators come first. The metatraffic locators are checked just when
        // these matched, and the last answer is the one the record keeps.
        if (!participantCheckTransportInfoMatching(me_, p_, &p_->defaultUnicastLocator, prefix_,
                                                   &match, &settled, worker_)) {
            return failed();
        }
        rw->transportInfoMatch = match;
        if (match == 1) {
            // An answer that took the second check is not noted, so it is worked out again for
            // each announcement. A stamp is kept when the first check alone gave a settled answer
            // other than 1.
            settled = false;
            if (!PRESParticipant_checkTransportInfoMatching(me_, p_, &p_->metatrafficUnicastLocator,
                                                            prefix_, &match, worker_)) {
                return failed();
            }
            rw->transportInfoMatch = match;
        }
        transportStamp_ = settled ? generation + 1 : 0;
        return true;
    }

    // Fills the fields that stay fixed once the record is configured; later announcements are
    // compared with them instead of being copied.
    bool firstConfiguration(PRESRemoteParticipantRW *rw) {
        // A null text means that the cause has been logged already and just the general message is
        // still to come.
        const auto failed = [&](const char *what) {
            if (what != nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
            }
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "immutable remote participant property to read-write area.");
            return false;
        };
        struct Slot {
            char **stored;
            const char *announced;
            const char *what;
        };
        // The name and the role name follow the same rule: a buffer is held exactly when the text
        // was announced. A buffer left from an attempt that failed is used again or returned, not
        // taken twice.
        const Slot slots[] = {
            {&rw->participantName.name, p_->participantName.name, "Buffer for participant name."},
            {&rw->participantName.roleName, p_->participantName.roleName,
             "Buffer for participant role name."},
        };
        for (const Slot &s : slots) {
            if (s.announced == nullptr && *s.stored != nullptr) {
                REDAFastBufferPool_returnBuffer(me_->participantNamePool, *s.stored);
                *s.stored = nullptr;
            } else if (s.announced != nullptr && *s.stored == nullptr) {
                *s.stored = static_cast<char *>(
                    REDAFastBufferPool_getBufferWithSize(me_->participantNamePool, -1));
                if (*s.stored == nullptr) {
                    return failed(s.what);
                }
            }
        }
        // By now each announced text has its buffer, which the copy below fills.
        if ((p_->participantName.name != nullptr || p_->participantName.roleName != nullptr) &&
            !PRESEntityNameQosPolicy_copy(&rw->participantName, &p_->participantName)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "Participant name.");
            return failed(nullptr);
        }
        rw->builtinEndpointMask = p_->builtinEndpointMask;
        rw->builtinEndpointQosMask = p_->builtinEndpointQosMask;
        rw->reachabilityLeaseDuration = p_->reachabilityLeaseDuration;
        // Set last, so that a failure above leaves the record unconfigured and the next
        // announcement goes through this whole method again.
        rw->configReceived = 1;
        return true;
    }

    // Comparisons with the immutable parts come first, then the security state, the locators and
    // the stored copy, and the lease at the end. The lease is refreshed just for an announcement
    // that passed the rest.
    bool apply(PRESRemoteParticipantRW *rw) {
        if (PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(rw, p_) != 0) {
            logPrefix(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                      "compare remote participant 0x%08X,0x%08X,0x%08X immutable bootstrap RW",
                      prefix_);
            recheckPartitions_ = true;
            return false;
        }
        if (!transportCheck(rw)) {
            return false;
        }
        first_ = rw->configReceived == 0;
        // A record seen for the first time had its partitions checked by the bootstrap step; a
        // configured one is checked again after this update.
        recheckPartitions_ = !first_;
        if (first_) {
            if (!firstConfiguration(rw)) {
                return false;
            }
        } else {
            // An announcement repeating the record's locators needs no copy
            // of the record for the endpoints: they compare it with itself.
            repeatsLocators_ = repeatsLocators(*rw, *p_);
            // The copy is made for a caller that asked for it, or when the locators differ and the
            // endpoints need the old ones. local_ is constructed just in the second case, which
            // spares the large structure for plain repeats.
            if (previous_ != nullptr || !repeatsLocators_) {
                PRESParticipantParameter *previous =
                    previous_ != nullptr ? previous_ : &local_.emplace();
                if (!PRESParticipant_copyRemoteParticipantPropertyFromRw(me_, previous, rw, 1, 0,
                                                                         worker_)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                              "participant record to remote participant property.");
                    return false;
                }
            }
            hasPrevious_ = true;
            // Comes after the previous state was copied, so a caller's previous parameter is
            // filled even when this comparison refuses the announcement.
            if (PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(
                    rw, p_) != 0) {
                logPrefix(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                          "compare immutable remote participant 0x%08X,0x%08X,0x%08X config RW",
                          prefix_);
                return false;
            }
        }
        rw->unregistered = 0;
        // Stays true without authentication, so the tokens are emptied below in that case as well.
        bool unauthenticated = true;
        if (participantIsAuthenticationEnabled(me_)) {
            if (!isSet(rw->securityRecord)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "security main state. The security information is not "
                                          "available");
                return false;
            }
            SecurityView view;
            if (!readSecurityState(me_, rw->securityRecord, &view, "read-only area in %s",
                                   worker_)) {
                return false;
            }
            unauthenticated = view.unauthenticated;
            pending_ = view.pending;
        }
        bool metatraffic = false;
        bool defaults = false;
        PRESLocatorQosPolicy combinedMetatraffic;
        PRESLocatorQosPolicy combinedDefaults;
        // Lists that combine to themselves need no combination; both flags then stay false and the
        // two local lists are not read.
        if (!repeatsLocators_ &&
            !combineLocators(me_, *rw, *p_, &combinedMetatraffic, &combinedDefaults, &metatraffic,
                             &defaults, worker_)) {
            return false;
        }
        const bool combined = metatraffic || defaults;
        // If one list changed, both are taken over, since the combination produced both; the
        // output reports the metatraffic list alone.
        if (combined) {
            p_->metatrafficUnicastLocator = combinedMetatraffic;
            p_->defaultUnicastLocator = combinedDefaults;
            if (metatrafficChanged_ != nullptr) {
                *metatrafficChanged_ = metatraffic ? 1 : 0;
            }
        }
        if (repeatsLocators_ && sameConfigData(me_, *rw, *p_)) {
            // The copy would store what the record holds (the slots past each
            // count are left as they are); only the partitions may differ.
            PRESSequenceString partition = partitionText(p_->partitionQosPolicy);
            // Cheap in the common case: the table function returns at once when the announced list
            // is the one already referenced.
            if (!PRESQosTable_copyPartitionFromProperty(me_, &rw->partitionReference, &partition,
                                                        worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "partition");
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "copyMutableRemoteParticipantPropertyToRW");
                return false;
            }
            // The record already holds the locators and properties the checks have read, so the
            // answers are noted without a further comparison.
            rw->ignoreCheckStamp = ignoreStamp_;
            rw->transportCheckStamp = transportStamp_;
        } else {
            if (!PRESParticipant_copyMutableRemoteParticipantPropertyToRW(me_, rw, p_, prefix_,
                                                                          worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "copyMutableRemoteParticipantPropertyToRW");
                return false;
            }
            // The answers are noted when the record now holds what the
            // checks read: the announced locators (not combined ones) and
            // properties (none dropped, no domain tag added).
            rw->ignoreCheckStamp = !combined && sameMetatraffic(*rw, *p_) ? ignoreStamp_ : 0;
            // A stamp of 0 means that there was no settled answer to keep. Otherwise the
            // properties are compared after the copy, because the record may now hold something
            // other than what was announced.
            rw->transportCheckStamp =
                transportStamp_ != 0 && sameProperties(*rw, *p_) ? transportStamp_ : 0;
        }
        // The partition check after the update compares the same texts as
        // the last one that matched when neither reference moved.
        storedPartition_ = rw->partitionReference;
        // Tells rememberMatch() that the reference was really read; an update that failed earlier
        // leaves it false.
        storedPartitionKnown_ = true;
        // Both sides count: a new list announced by the remote participant moves the first
        // reference, a change of this participant's own partition moves the second, and either one
        // brings the check back.
        partitionsKnownToMatch_ = rw->partitionMatchKnown != 0 &&
                                  sameReference(rw->partitionMatchStored, storedPartition_) &&
                                  sameReference(rw->partitionMatchLocal, me_->partitionWR);
        if (unauthenticated) {
            emptyTokens(p_);
        }
        // The lease of a pending participant is not refreshed, in line with the bootstrap step.
        if (!pending_) {
            PRESParticipant_updateRemoteParticipantLivelinessWithLock(me_, rw, 0, 0);
        }
        setFailReason(failReason_, PRES_RETURN_OK);
        return true;
    }

    int endpoints() {
        const PRESParticipantParameter *previous = nullptr;
        // No previous state is passed for a first configuration. Otherwise it is the caller's
        // copy, then the local one, and for a plain repeat the announcement itself, which compares
        // as unchanged.
        if (!first_ && hasPrevious_) {
            previous = previous_ != nullptr ? previous_ : local_ ? &*local_ : p_;
        }
        // The configuration is passed as present, unlike in the bootstrap step, because this step
        // has just stored or confirmed it.
        return assertEndpoints(me_, failReason_, prefix_, p_, previous, pending_, false, worker_);
    }

    PRESParticipant *me_;
    int *failReason_;
    PRESParticipantParameter *previous_;
    int *metatrafficChanged_;
    PRESParticipantParameter *p_;
    uint32_t prefix_[3];
    bool pendingTable_;
    bool knownOnly_;
    bool warned_;
    REDAWorker *worker_;
    // The record's parameter before the update, when no caller's is given
    // and the endpoints need one.
    std::optional<PRESParticipantParameter> local_;
    REDAWeakReference record_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    bool first_ = false;
    bool hasPrevious_ = false;
    bool pending_ = false;
    // Asks run() for a partition check; set for configured records and on several failures before
    // the update.
    bool recheckPartitions_ = false;
    bool repeatsLocators_ = false;
    bool fallBack_ = false;
    REDAWeakReference storedPartition_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    bool storedPartitionKnown_ = false;
    // The last noted match still covers both references, so run() leaves the comparison out.
    bool partitionsKnownToMatch_ = false;
    // What assertRecord and transportCheck would note on the record.
    uint64_t ignoreStamp_ = 0;
    // Carries the stamp from transportCheck() to the end of apply(), where it is written once the
    // stored properties are known; 0 means that there is nothing to keep.
    uint64_t transportStamp_ = 0;
};

} // namespace

extern "C" {

// A 0 is not necessarily a failure: with PRES_RETURN_PENDING_AUTHORIZATION the record exists and
// waits for authentication. Passing null for pendingAuthentication turns off the re-authentication
// of an unauthenticated participant.
int PRESParticipant_assertBootstrappedRemoteParticipant(
    struct PRESParticipant *participant, int *failReason,
    struct PRESParticipantParameter *previousParameter, int *metatrafficChanged,
    int *pendingAuthentication, struct PRESParticipantParameter *parameter,
    const struct MOXOsapiHash *sampleHash, const struct PRESDiscoverySignatureInfo *signatureInfo,
    const struct MIGRtpsGuid *guid, struct REDAWorker *worker) {
    Bootstrap step(participant, failReason, previousParameter, metatrafficChanged,
                   pendingAuthentication, parameter, sampleHash, signatureInfo, guid, worker);
    return step.run();
}

// Expects the record to exist, and reports PRES_RETURN_NOT_FOUND otherwise. The hash and the
// signature information take no part; the bootstrap step stores them. pendingTable takes the value
// the bootstrap step wrote to pendingAuthentication.
int PRESParticipant_assertConfiguredRemoteParticipant(
    struct PRESParticipant *participant, int *failReason,
    struct PRESParticipantParameter *previousParameter, int *metatrafficChanged,
    struct PRESParticipantParameter *parameter, const struct MOXOsapiHash *,
    const struct PRESDiscoverySignatureInfo *, const struct MIGRtpsGuid *guid, int pendingTable,
    struct REDAWorker *worker) {
    Configured step(participant, failReason, previousParameter, metatrafficChanged, parameter, guid,
                    pendingTable, worker);
    return step.run();
}

int PRESParticipant_assertRemoteParticipant(struct PRESParticipant *participant, int *failReason,
                                            const struct MIGRtpsGuid *guid,
                                            struct PRESParticipantParameter *parameter,
                                            struct REDAWorker *worker) {
    // A configured participant re-announcing, without security and without
    // the locator combination in the bootstrap step: that step would change
    // nothing, so the configuration step runs alone on the record it finds.
    bool warned = false;
    // Exactly the cases in which Bootstrap::known() would combine locators or read a security
    // state are kept out of the short way. A mask of 0x40 may take it, 0x20040 may not.
    if (!participantIsAuthenticationEnabled(participant) &&
        (parameter->vendorBuiltinEndpointMask & (kMaskFullAnnouncement | kMaskCombineAlways)) !=
            (kMaskFullAnnouncement | kMaskCombineAlways)) {
        Configured known(participant, failReason, nullptr, nullptr, parameter, guid, 0, worker,
                         true);
        const int result = known.run();
        // Without a fall-back the answer is final, and a failure too is returned without trying
        // the two steps.
        if (!known.fallBack()) {
            return result != 0 ? 1 : 0;
        }
        warned = true;
    }
    int pending = 0;
    // A participant that waits for authentication also ends here, because the bootstrap step
    // returns 0 for it; the caller finds the cause in the fail reason.
    if (!PRESParticipant_assertBootstrappedRemoteParticipant(participant, failReason, nullptr,
                                                             nullptr, &pending, parameter, nullptr,
                                                             nullptr, guid, worker)) {
        return 0;
    }
    // pending is 1 here when the bootstrap step found an existing pending record and refreshed the
    // regular one; the configuration then goes to the pending record.
    Configured step(participant, failReason, nullptr, nullptr, parameter, guid, pending, worker,
                    false, warned);
    return step.run() != 0 ? 1 : 0;
}

} // extern "C"

// Received security messages and discovery signatures derived from the
// input, through a secure participant that knows two remote participants:
// handshake messages, authentication requests, participant crypto tokens,
// identity credential tokens and key revision tokens (each with its class,
// the RTPS source, the identities it claims, its destination, data holders
// with property and binary property counts and lengths, and a sample hash),
// discovery signature infos (epoch, nonce, status info, hash, signature
// length), the compatibility-mode version text, and the due events; the
// security plugins answer what the input chooses. After every step no
// record holds more than 16 hashes and no security state exists for a
// prefix other than the two remote participants'; after the final removal
// of both nothing is left and every lent sample is back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clock/clock_clock.h"
#include "commend/commend_passiveFacade.h"
#include "log/log_mask.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_property.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_signature.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "rtpsRecords.h"
#include "support/recordingService.h"
#include "support/securityChannel.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr uint32_t kRemote[2][3] = {{0x0A000001, 2, 3}, {0x0B000001, 5, 6}};
int handles[8];

// The security plugins, each slot typed as the participant calls it; what
// they answer comes from the input.
namespace plugins {

using namespace pavo::pres::participant;

int validation, handshake, authorized, verified, trusted, permitted;
uint8_t handleChoice;

int done(PRESParticipant *, void *, REDAWorker *) {
    return 1;
}
int returnToken(PRESParticipant *, PRESDataHolder *, REDAWorker *) {
    return 1;
}
void log(PRESParticipant *, int32_t, const char *, const char *, const char *, REDAWorker *) {}
int validate(PRESParticipant *, void **identity, void **handshakeHandle, void **, void *,
             const void *, void *, const PRESDataHolder *, const uint32_t *, const REDABuffer *,
             const PRESRemoteParticipantVersionInfo *, REDAWorker *) {
    if ((handleChoice & 1) != 0) {
        *identity = &handles[2];
    }
    if ((handleChoice & 2) != 0) {
        *handshakeHandle = &handles[3];
    }
    return validation;
}
int begin(PRESParticipant *, void **handshakeHandle, void *, const void *, void *, void *,
          const MIGRtpsGuid *, const REDABuffer *, REDAWorker *) {
    if ((handleChoice & 4) != 0) {
        *handshakeHandle = &handles[4];
    }
    return handshake;
}
int process(PRESParticipant *, void *, const void *, void *, const MIGRtpsGuid *, REDAWorker *) {
    return handshake;
}
int authorize(PRESParticipant *, void **, void **, void **crypto, void **, void *, void *, void *,
              const PRESParticipantParameter *, void *, void *, const void *, intptr_t,
              const uint32_t *, REDAWorker *) {
    if ((handleChoice & 8) != 0) {
        *crypto = &handles[5];
    }
    return authorized;
}
int checkRemote(PRESParticipant *, void *, const uint32_t *, const void *,
                const PRESParticipantParameter *, REDAWorker *) {
    return permitted;
}
int checkTrusted(PRESParticipant *, void *, void *, const PRESTrustedState *, REDAWorker *) {
    return trusted;
}
int identityStatus(PRESParticipant *, MOXNtpTime *, void *, REDAWorker *) {
    return PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID;
}
int verify(PRESParticipant *, const REDABuffer *, const REDABuffer *, void *, REDAWorker *) {
    return verified;
}
int subjectName(PRESParticipant *, char *buffer, uint32_t *size, void *, REDAWorker *) {
    if (buffer == nullptr) {
        *size = 4;
    } else {
        std::memcpy(buffer, "CN=", 4);
    }
    return PRES_RETURN_OK;
}
int tokens(PRESParticipant *, void *, const void *, REDAWorker *) {
    return 1;
}
int cryptoTokens(PRESParticipant *, void *, void *, const void *, REDAWorker *) {
    return 1;
}
int createRevision(PRESParticipant *, uint32_t *latest, void **, void **, uint32_t, void *,
                   REDAWorker *) {
    ++*latest;
    return 1;
}
int activateRevision(PRESParticipant *, void *, uint32_t, REDAWorker *) {
    return 1;
}

template <typename T> PRESParticipantSecurityOperation op(T function) {
    return reinterpret_cast<PRESParticipantSecurityOperation>(function);
}

const PRESParticipantSecurityOperation *table() {
    static PRESParticipantSecurityOperation t[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    for (int slot : {PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE,
                     PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE,
                     PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT,
                     PRES_PARTICIPANT_SECURITY_SLOT_RETURN_HANDSHAKE_HANDLE,
                     PRES_PARTICIPANT_SECURITY_SLOT_RETURN_SHARED_SECRET_HANDLE}) {
        t[slot] = op<ReturnHandleFnc>(&done);
    }
    t[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN] =
        op<PRESParticipantSecurityReturnTokenFnc>(&returnToken);
    t[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN] =
        op<PRESParticipantSecurityReturnTokenFnc>(&returnToken);
    t[PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE] = op<PRESParticipantSecurityLogMessageFnc>(&log);
    t[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY] =
        op<ValidateRemoteIdentityFnc>(&validate);
    t[PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT] =
        op<AuthorizeRemoteParticipantFnc>(&authorize);
    t[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT] =
        op<CheckRemoteParticipantFnc>(&checkRemote);
    t[PRES_PARTICIPANT_SECURITY_SLOT_CHECK_TRUSTED_STATE] = op<CheckTrustedStateFnc>(&checkTrusted);
    t[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS] =
        op<PRESParticipantSecurityValidateIdentityStatusFnc>(&identityStatus);
    t[PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA] =
        op<VerifySignedDataFnc>(&verify);
    t[PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME] = op<GetSubjectNameFnc>(&subjectName);
    t[PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY] = op<BeginHandshakeReplyFnc>(&begin);
    t[PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE] = op<ProcessHandshakeFnc>(&process);
    t[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS] =
        op<SetRemoteParticipantCryptoTokensFnc>(&cryptoTokens);
    t[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS] =
        op<SetRemoteTokensFnc>(&tokens);
    t[PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_CREDENTIAL_TOKEN] = op<SetRemoteTokensFnc>(&tokens);
    t[PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION] =
        op<CreateLocalKeyRevisionFnc>(&createRevision);
    t[PRES_PARTICIPANT_SECURITY_SLOT_ACTIVATE_LOCAL_KEY_REVISION] =
        op<ActivateLocalKeyRevisionFnc>(&activateRevision);
    return t;
}

} // namespace plugins

class Environment {
  public:
    Environment() {
        factory_ = REDAWorkerFactory_new(1024);
        worker_ = REDAWorkerFactory_createWorker(factory_, "fuzz");
        const REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
        database_ = REDADatabase_new(factory_, area(100, "database"), &databaseProperty, worker_);
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 nullptr, worker_);
        clock_ = MOXSystemClock_new();
        check(configurator_ != nullptr && clock_ != nullptr);
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        property.securityPluginsLoaded = 1;
        property.participantPropertyListMaxLength = 6;
        property.participantPropertyStringMaxLength = 256;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        PRESSequenceProperty_initializeFromBuffer(
            &properties_, 4, sizeof(storage_) - 4 * sizeof(PRESProperty), storage_);
        check(PRESPropertyQosPolicy_addStringProperty(
            &properties_, "dds.participant.trust_plugins.key_revision_max_history_depth", "7"));
        property.parameter.propertyQosPolicy = properties_;
        PRESParticipantSecurityPlugins security{};
        security.operations = plugins::table();
        security.pluginWords[0] = &handles[0]; // the local crypto handle
        security.pluginWords[1] = &handles[1]; // the local identity handle
        pavo::pres::participant::setSecurityWordHalf(security, 4, false,
                                                     1); // unauthenticated allowed
        participant_ = PRESParticipant_new(
            &guid, configurator_, factory_, database_, clock_, nullptr, area(20, "participant"),
            area(25, "topics"), area(30, "records"), nullptr, nullptr, &property, nullptr, 0,
            &security, nullptr, nullptr, nullptr, worker_);
        check(participant_ != nullptr);
        service_.record()->participant = participant_;
        participant_->service = service_.record();
        check(forwarder_.open(participant_, worker_) != nullptr);
        PRESLog_setBitmaps(0, 0);
    }

    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }
    pavo::test::RecordingForwarder &forwarder() { return forwarder_; }
    pavo::test::RecordingService &service() { return service_; }
    void fire() {
        (void)COMMENDPassiveFacade_fireEvent(
            static_cast<COMMENDPassiveFacade *>(participant_->facade), worker_);
    }
    void cleanup() { check(REDADatabase_cleanup(database_, nullptr, worker_) != 0); }

    // Every security state belongs to one of the two remote participants.
    int securityStates() {
        REDACursor *cursor = nullptr;
        check(REDACursorPerWorker_assertAndStartCursorFnc(
                  participant_->cursors.remoteParticipantSecurity[0], &cursor, nullptr, worker_) !=
              0);
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_gotoTopFnc(cursor);
        while (REDACursor_gotoNextFnc(cursor)) {
            const auto *key =
                static_cast<const PRESRemoteParticipantSecurityKey *>(REDACursor_getKeyFnc(cursor));
            check(key != nullptr);
            const bool ours = (key->hostId == kRemote[0][0] && key->appId == kRemote[0][1] &&
                               key->instanceId == kRemote[0][2]) ||
                              (key->hostId == kRemote[1][0] && key->appId == kRemote[1][1] &&
                               key->instanceId == kRemote[1][2]);
            check(ours);
        }
        REDACursor_finish(cursor);
        return count;
    }
    // The hashes of each record (regular and pending), at most 16.
    void checkHashes() {
        for (REDACursorPerWorker *table :
             {participant_->cursors.remoteParticipant[0],
              participant_->cursors.remoteParticipantPendingAuthentication}) {
            REDACursor *cursor = nullptr;
            check(REDACursorPerWorker_assertAndStartCursorFnc(table, &cursor, nullptr, worker_) !=
                  0);
            REDACursor_gotoTopFnc(cursor);
            while (REDACursor_gotoNextFnc(cursor)) {
                PRESRemoteParticipantRW rw{};
                check(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof(rw), 0, 0) != 0);
                check(REDAInlineList_getSize(&rw.sampleHashList.list) <= 16);
            }
            REDACursor_finish(cursor);
        }
    }
    int remoteRecords() {
        int count = 0;
        for (REDACursorPerWorker *table :
             {participant_->cursors.remoteParticipant[0],
              participant_->cursors.remoteParticipantPendingAuthentication}) {
            REDACursor *cursor = nullptr;
            check(REDACursorPerWorker_assertAndStartCursorFnc(table, &cursor, nullptr, worker_) !=
                  0);
            count += REDACursor_getTableRecordCountFnc(cursor);
            REDACursor_finish(cursor);
        }
        return count;
    }

    // The pending records of re-authentications that never completed go
    // with their states, as a participant's deletion drops them.
    void dropPending() {
        REDACursor *cursor = nullptr;
        check(REDACursorPerWorker_assertAndStartCursorFnc(
                  participant_->cursors.remoteParticipantPendingAuthentication, &cursor, nullptr,
                  worker_) != 0);
        check(REDACursor_lockTable(cursor, nullptr) != 0);
        REDACursor_gotoTopFnc(cursor);
        while (REDACursor_gotoNextFnc(cursor)) {
            auto *rw = static_cast<PRESRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            check(rw != nullptr);
            if (pavo::reda::isSet(rw->securityRecord)) {
                check(PRESParticipant_postRemoveRemoteParticipantSecurityEvent(
                          participant_, &rw->securityRecord, worker_) != 0);
            }
            REDACursor_finishReadWriteArea(cursor);
            check(REDACursor_removeRecord(cursor, nullptr, nullptr) != 0);
        }
        REDACursor_finish(cursor);
    }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    alignas(8) unsigned char storage_[4 * sizeof(PRESProperty) + 512] = {};
    PRESPropertyQosPolicy properties_{};
    pavo::test::RecordingService service_;
    pavo::test::RecordingForwarder forwarder_;
    PRESParticipant *participant_ = nullptr;
};

Environment &environment() {
    static Environment *env = new Environment;
    return *env;
}

class Reader : public pavo::fuzz::Choices {
  public:
    using Choices::Choices;
    uint8_t u8() { return byte(); }
    std::string text(size_t most) {
        const size_t length = byte() % (most + 1);
        std::string out;
        for (size_t i = 0; i < length && left() > 0; ++i) {
            out.push_back(static_cast<char>(byte()));
        }
        return out;
    }
};

// The plugins' answers for this input.
void script(Reader &in) {
    static const int kResults[] = {0, 1, 4, 5, 7};
    plugins::validation = kResults[in.u8() % 5];
    plugins::handshake = kResults[in.u8() % 5];
    plugins::authorized = in.u8() & 1;
    plugins::handleChoice = in.u8();
    plugins::verified = in.u8() & 1;
    plugins::trusted = in.u8() & 1;
    plugins::permitted = in.u8() & 1;
}

// A message's data holders (its class data, the plugins'), over buffers
// owned here.
struct HolderSeq {
    uint32_t maximum;
    uint32_t length;
    PRESDataHolder *buffer;
};
struct Message {
    PRESParticipantGenericMessage m{};
    HolderSeq data{};
    std::vector<PRESDataHolder> holders;
    std::vector<PRESProperty> properties;
    std::vector<PRESBinaryProperty> binaries;
    std::vector<std::string> texts;
    std::vector<std::vector<unsigned char>> octets;
};

MIGRtpsGuid guidOf(Reader &in, const uint32_t *source) {
    switch (in.u8() % 4) {
    case 0:
        return MIGRtpsGuid{};
    case 1:
        return MIGRtpsGuid{source[0], source[1], source[2], in.u32()};
    case 2:
        return MIGRtpsGuid{0x01020304, 0x05060708, 0x090A0B0C, 0x1C1};
    default:
        return MIGRtpsGuid{in.u32(), in.u32(), in.u32(), in.u32()};
    }
}

void read(Reader &in, const uint32_t *source, Message *out) {
    out->m.sourceGuid = guidOf(in, source);
    out->m.sequenceNumber = {0, in.u32()};
    out->m.destinationParticipantGuid = guidOf(in, source);
    out->m.sourceEndpointGuid = guidOf(in, source);
    const size_t holders = in.u8() % 4;
    out->texts.reserve(64);
    out->octets.reserve(64);
    out->holders.resize(holders);
    out->properties.reserve(holders * 4);
    out->binaries.reserve(holders * 4);
    for (PRESDataHolder &h : out->holders) {
        out->texts.push_back(in.text(32));
        h.classId = (in.u8() & 1) != 0 ? out->texts.back().data() : nullptr;
        const size_t p0 = out->properties.size();
        const uint32_t count = in.u8() % 4;
        for (uint32_t i = 0; i < count; ++i) {
            out->texts.push_back(in.text(32));
            char *name = out->texts.back().data();
            out->texts.push_back(in.text(64));
            out->properties.push_back(PRESProperty{name, out->texts.back().data(), 1});
        }
        h.properties = {count, count, count > 0 ? &out->properties[p0] : nullptr};
        const size_t b0 = out->binaries.size();
        const uint32_t binaries = in.u8() % 4;
        for (uint32_t i = 0; i < binaries; ++i) {
            out->texts.push_back(in.text(32));
            out->octets.emplace_back(in.u8() % 129);
            for (unsigned char &o : out->octets.back()) {
                o = in.u8();
            }
            auto &bytes = out->octets.back();
            out->binaries.push_back(PRESBinaryProperty{out->texts.back().data(),
                                                       {static_cast<uint32_t>(bytes.size()),
                                                        static_cast<uint32_t>(bytes.size()),
                                                        bytes.empty() ? nullptr : bytes.data()},
                                                       1});
        }
        h.binaryProperties = {binaries, binaries, binaries > 0 ? &out->binaries[b0] : nullptr};
    }
    out->data = {static_cast<uint32_t>(holders), static_cast<uint32_t>(holders),
                 holders > 0 ? out->holders.data() : nullptr};
    out->m.messageData = &out->data;
}

void announce(Environment &env, int which, uint8_t how) {
    PRESParticipantParameter p{};
    p.protocolVersion = 0x0205;
    p.vendorId = 0x0101;
    p.leaseDuration = {60, 0};
    p.productVersion = {7, 3, 1, 0};
    p.metatrafficUnicastLocator.count = 1;
    p.metatrafficUnicastLocator.locators[0].kind = 1;
    p.metatrafficUnicastLocator.locators[0].port = 7410 + static_cast<uint32_t>(which);
    static char classId[] = "DDS:Auth:PKI-DH:1.0";
    if ((how & 1) != 0) {
        p.participantSecurityTokens.identityToken.classId = classId;
    }
    const MIGRtpsGuid guid{kRemote[which][0], kRemote[which][1], kRemote[which][2], 0x1C1};
    int failReason = 0;
    int pending = 0;
    (void)PRESParticipant_assertBootstrappedRemoteParticipant(
        env.participant(), &failReason, nullptr, nullptr, (how & 2) != 0 ? &pending : nullptr, &p,
        nullptr, nullptr, &guid, env.worker());
}

void step(Environment &env, Reader &in) {
    PRESParticipant *me = env.participant();
    REDAWorker *worker = env.worker();
    const uint8_t op = in.u8();
    const int which = (op >> 4) & 1;
    uint32_t stranger[3] = {0x0C000001, 8, 9};
    const uint32_t *source = (op & 0x80) != 0 ? stranger : kRemote[which];
    PRESSampleInfo info{};
    info.sampleHashValid = in.u8() & 1;
    for (unsigned char &o : info.sampleHash) {
        o = in.u8() & 0x1F;
    }
    // The handshakes' RTPS source, which their message may contradict.
    for (int i = 0; i < 12; ++i) {
        info.publicationHandle.keyHash[i] =
            static_cast<unsigned char>(source[i / 4] >> (24 - 8 * (i % 4)));
    }
    info.publicationHandle.length = 16;
    switch (op & 0x0F) {
    case 0:
    case 1: {
        Message m;
        read(in, source, &m);
        PRESParticipant_processHandshake(me, &info, &m.m, nullptr, worker);
        break;
    }
    case 2: {
        Message m;
        read(in, source, &m);
        PRESParticipant_processAuthRequest(me, &info, &m.m, nullptr, worker);
        break;
    }
    case 3: {
        Message m;
        read(in, source, &m);
        PRESParticipant_processParticipantCryptoTokens(me, &m.m, nullptr, worker);
        break;
    }
    case 4: {
        Message m;
        read(in, source, &m);
        PRESParticipant_processIdentityCredentialToken(me, &m.m, nullptr, worker);
        break;
    }
    case 5: {
        Message m;
        read(in, source, &m);
        PRESParticipant_processKeyRevisionInfoTokens(me, &m.m, nullptr, worker);
        break;
    }
    case 6: {
        PRESSampleSignature signature{};
        signature.epoch = static_cast<uint64_t>(in.u32()) << (in.u8() & 31);
        signature.nonce = in.u8() % 3;
        signature.length = in.u32() % 700;
        const uint32_t statusInfo = in.u8() & 3;
        MOXOsapiHash hash{};
        hash.length = in.u8() % 20;
        hash.flags = in.u8() & 1;
        hash.value[0] = in.u8();
        (void)PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
            me, source, (op & 0x40) != 0 ? &signature : nullptr, statusInfo, &hash, op & 0x20,
            worker);
        break;
    }
    case 7: {
        const std::string text = in.text(12);
        PRESProductVersion version{1, 2, 3, 4};
        pavo::pres::participant::parseCompatibilityVersion(text.c_str(), &version, source);
        break;
    }
    case 8:
        announce(env, which, in.u8());
        break;
    case 9: {
        int failReason = 0;
        (void)PRESParticipant_removeRemoteParticipant(me, &failReason, kRemote[which], worker);
        break;
    }
    case 10:
        (void)PRESParticipant_triggerKeyRegeneration(me, worker);
        break;
    default:
        env.fire();
        break;
    }
    env.checkHashes();
    (void)env.securityStates();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment &env = environment();
    Reader in(data, size);
    script(in);
    announce(env, 0, in.u8());
    announce(env, 1, in.u8());
    for (int i = 0; i < 32 && in.left() > 0; ++i) {
        step(env, in);
    }
    int failReason = 0;
    for (const uint32_t *prefix : kRemote) {
        (void)PRESParticipant_removeRemoteParticipant(env.participant(), &failReason, prefix,
                                                      env.worker());
    }
    env.dropPending();
    for (int i = 0; i < 3; ++i) {
        env.fire();
        env.cleanup();
    }
    PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(env.participant(),
                                                                       env.worker());
    check(env.remoteRecords() == 0);
    check(env.securityStates() == 0);
    check(env.forwarder().totalOut() == 0);
    env.forwarder().clear();
    env.service().clearCalls();
    return 0;
}

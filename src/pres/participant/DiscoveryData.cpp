// The participant's vendor built-in endpoint mask, its own discovery data
// through the discovery forwarder, the registered-participant snapshot and
// the printing of a table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pavo/escape.hpp"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_property.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/reda_dbShell.h"

namespace {

using namespace pavo::pres::participant;

// Keeps the local participant's vendor endpoint mask, serializes its announcement data, and
// renders known remote participants as text. The mask feeds the serializer: two of its bits decide
// which topic name and optimization flag go to the discovery forwarder. The snapshot walks up to
// two tables, turns their records into quoted attributes and sends these through one writer that
// either measures or appends, so both passes share the same code. Table printing goes another way,
// from fixed column headers to the database's own listing. The snapshot reports PRES_RETURN codes,
// while the serializer and the printer return 1 or 0.
constexpr uint32_t kBootstrapBits = 0x00060000u;

struct MaskRow {
    uint32_t objectId;
    uint32_t bit;
};
// Maps an endpoint's object id to its bit in the vendor mask. The ids listed here have bit 0x80
// set, which the lookup relies on to turn others away early; a new row without that bit would
// never be found. The bits of the last two rows, 0x00020000 and 0x00040000, together make
// kBootstrapBits.
constexpr MaskRow kMaskRows[] = {
    {0x00010182, 0x00000080}, {0x00010187, 0x00000100}, {0xFF010182, 0x00000200},
    {0xFF010187, 0x00000400}, {0x00000183, 0x00000800}, {0x00000184, 0x00001000},
    {0x00000283, 0x00002000}, {0x00000284, 0x00004000}, {0x00000383, 0x00008000},
    {0x00000384, 0x00010000}, {0x00010082, 0x00020000}, {0x00010087, 0x00040000},
};

// Measures (text NULL) or appends to a text of the given capacity.
class SnapshotText {
  public:
    // When appending, the buffer must already hold a terminated string, if only an empty one,
    // because writing continues at its end. With no terminator within the capacity, used_ equals
    // the capacity and further appends fail.
    SnapshotText(char *text, uint32_t *length) : text_(text), length_(length) {
        if (text_ != nullptr) {
            used_ = static_cast<uint32_t>(strnlen(text_, *length_));
        }
    }
    bool append(const char *piece) {
        const size_t n = std::strlen(piece);
        // Measuring adds to the caller's count instead of setting it, so the count must start at a
        // known value, normally zero. The terminator is not counted.
        if (text_ == nullptr) {
            *length_ += static_cast<uint32_t>(n);
            return true;
        }
        // The extra 1 is for the terminator: with 10 bytes of capacity and 4 used, a piece of 5
        // fits exactly and one of 6 is refused. A refused piece leaves the earlier text intact and
        // terminated.
        if (used_ + n + 1 > *length_) {
            return false;
        }
        // Copying n + 1 bytes brings the piece's terminator along, so the text is a valid string
        // after each append; used_ advances by n only, and the next piece overwrites that
        // terminator.
        std::memcpy(text_ + used_, piece, n + 1);
        used_ += static_cast<uint32_t>(n);
        return true;
    }
    // The value may be a peer's (its name, role or partitions).
    bool attribute(const char *name, const char *value) {
        bool ok = append(name) && append("=\"");
        // The value arrives from the escaping helper in pieces. Once one piece fails, ok stays
        // false and the rest are dropped, so a shorter later piece can't slip in after a gap.
        pavo::putQuotedValue(value, [&](const char *piece) { ok = ok && append(piece); });
        return ok && append("\" ");
    }
    // Adds 78 characters: a newline, 76 dashes at indexes 1 to 76, and a newline at 77. Index 78
    // holds the terminator, within the 80 byte line.
    bool separator() {
        char line[80];
        line[0] = '\n';
        std::memset(line + 1, '-', 76);
        line[77] = '\n';
        line[78] = '\0';
        return append(line);
    }

  private:
    char *text_;
    uint32_t *length_;
    uint32_t used_ = 0;
};

// One table's participants; false with the code in *result.
bool snapshotTable(PRESParticipant *me, REDACursorPerWorker *perWorker, const char *table,
                   SnapshotText &out, bool *any, int *result, REDAWorker *worker) {
    TableCursor cursor(perWorker, table, worker);
    if (!cursor || !REDACursor_lockTable(cursor.get(), nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table);
        *result = PRES_RETURN_ERROR;
        return false;
    }
    // One buffer serves the whole walk, so a record's partition text must be written out before
    // the next record is read. The size is at least 256: a configured maximum of 100 is raised to
    // 255, plus one for the terminator.
    std::vector<char> partitions(
        static_cast<size_t>(std::max(me->property.maxPartitionCumulativeCharacters, 255)) + 1);
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        const void *key = REDACursor_getKeyFnc(cursor.get());
        PRESRegisteredParticipantInfo info{};
        info.partitionBuffer = partitions.data();
        info.partitionBufferSize = static_cast<uint32_t>(partitions.size());
        const int code = PRESParticipant_getRegisteredRemoteParticipantInfo(
            me, &info, key, REDACursor_modifyReadWriteArea(cursor.get(), nullptr), worker);
        // The area is finished right after the call, before the code is looked at, so that the
        // skip and the error return below both leave it released.
        REDACursor_finishReadWriteArea(cursor.get());
        // An ignored participant is passed over without output and without setting *any, so a
        // table holding only such records still counts as empty.
        if (code == PRES_RETURN_IGNORED) {
            continue;
        }
        if (code != PRES_RETURN_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "registered participant info\n");
            *result = code;
            return false;
        }
        // Four groups of 10 characters and three delimiters take 43, plus the terminator, so 48
        // bytes suffice. The last group is the RTPS entity id of a participant, the same for each
        // record.
        char guid[48];
        (void)std::snprintf(guid, sizeof(guid), "0x%08X,0x%08X,0x%08X:0x%08X", info.prefix[0],
                            info.prefix[1], info.prefix[2], 0x000001C1u);
        bool ok = out.attribute("guid", guid);
        if (ok && info.name != nullptr) {
            ok = out.attribute("name", info.name);
        }
        if (ok && info.role != nullptr) {
            ok = out.attribute("role", info.role);
        }
        if (ok && info.partitions != nullptr) {
            ok = out.attribute("participant_partitions", info.partitions);
        }
        const struct {
            const char *name;
            const PRESLocatorQosPolicy *locators;
        } lists[] = {{"unicastLocators", info.unicastLocators},
                     {"multicastLocators", info.multicastLocators}};
        for (const auto &list : lists) {
            // A failed append earlier also ends up here: the remaining lists are skipped, and the
            // single check after the loop reports it.
            if (!ok || list.locators == nullptr || list.locators->count <= 0) {
                continue;
            }
            char text[1025] = {};
            // A locator list whose text can't be produced ends the snapshot with an error instead
            // of being left out, so a reader never takes a missing attribute for a participant
            // without locators.
            if (PRESLocatorQosPolicy_toString(list.locators, text, sizeof(text)) == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                                  list.locators == info.unicastLocators
                                      ? "remote participant's unicast locators string"
                                      : "remote participant's multicast locators string");
                *result = PRES_RETURN_OUT_OF_RESOURCES;
                return false;
            }
            ok = out.attribute(list.name, text);
        }
        if (ok && info.securityStatus != nullptr) {
            ok = out.attribute("securityStatus", info.securityStatus);
        }
        // Failures gathered in ok since the guid are turned into a result here. Text already
        // appended for this record stays in the buffer, so on an error the caller may hold a
        // partial record.
        if (!ok || !out.separator()) {
            *result = PRES_RETURN_OUT_OF_RESOURCES;
            return false;
        }
        *any = true;
    }
    return true;
}

// The count must lie between 0 and 63, because the terminator goes to line[count] in a 64 byte
// array. The callers pass 57.
void printDashes(int count) {
    char line[64];
    std::memset(line, '-', static_cast<size_t>(count));
    line[count] = '\0';
    PRESParticipantPrint_bare("%s\n", line);
}

// The three tables of the compact form carry a header of their columns.
void printCompactHeader(const char *table, const char *columns) {
    PRESParticipantPrint_bare("List of Records in Table \"%s\"\n", table);
    printDashes(57);
    PRESParticipantPrint_bare("%s", columns);
    printDashes(57);
}

} // namespace

extern "C" {

// Returns those of the given bits that were set before the change, and accepts several bits at
// once. With an old mask of 0x00020000, setting 0x00060000 leaves 0x00060000 and returns
// 0x00020000.
uint32_t PRESParticipant_setBitInVendorBuiltinEndpointMask(struct PRESParticipant *me,
                                                           int *alreadySet, uint32_t bit, int set) {
    uint32_t &mask = me->property.parameter.vendorBuiltinEndpointMask;
    const uint32_t old = mask;
    // The flag is only raised, never cleared, so the caller must initialise it. It can then
    // collect the answer over several calls. One overlapping bit is enough to raise it.
    if (alreadySet != nullptr && (old & bit) != 0) {
        *alreadySet = 1;
    }
    mask = set != 0 ? (old | bit) : (old & ~bit);
    return bit & old;
}

void PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(struct PRESParticipant *me,
                                                                   int *alreadySet,
                                                                   uint32_t objectId, int set) {
    // Ids without bit 0x80 can't match a row, so they leave before the search. An id that has the
    // bit but no row also changes nothing, and neither case is reported.
    if ((objectId & 0x80u) == 0) {
        return;
    }
    for (const MaskRow &row : kMaskRows) {
        if (row.objectId == objectId) {
            (void)PRESParticipant_setBitInVendorBuiltinEndpointMask(me, alreadySet, row.bit, set);
            return;
        }
    }
}

// Asks the forwarder for the size first, makes the buffer large enough, then serializes into it.
// The caller owns the buffer and may pass it in again; as it can be freed here, it must come from
// the same heap functions. *length is written only after a successful serialization.
int PRESParticipant_serializeParticipantBuiltinTopicData(
    struct PRESParticipant *me, void **buffer, uint32_t *length, uint32_t *capacity,
    const struct MIGRtpsGuid *guid, const struct PRESParticipantParameter *parameter,
    int littleEndian, struct REDAWorker *worker) {
    // Without a forwarder the call succeeds but leaves the buffer and *length untouched, so a
    // caller must not read a 1 as proof that data was produced.
    void *forwarder = me->participantBuiltinChannelDiscoveryForwarder;
    if (forwarder == nullptr) {
        return 1;
    }
    ActivityScope activity(worker, me->guid, "SERIALIZE %s TOPIC DATA", "BUILTIN");
    // The forwarder begins with its function pointer, which is read through the cast; whatever is
    // installed there must keep that layout.
    const auto fnc = *static_cast<PRESParticipantDiscoveryForwarderFnc *>(forwarder);
    PRESParticipantDiscoveryInformation information{};
    const char *topic = "DISCParticipant";
    // Both bits are needed. A mask with only 0x00020000 gives 0x00020000 after the AND, not
    // 0x00060000, and takes the property branch. With both bits set the property is not consulted.
    if ((me->property.parameter.vendorBuiltinEndpointMask & kBootstrapBits) == kBootstrapBits) {
        information.discoveryOptimization = 1;
        topic = "DISCParticipantBootstrap";
    } else {
        int value = 0;
        constexpr const char *kKey =
            "dds.participant.discovery_config.enable_rtps_discovery_optimization";
        if (!PRESSequenceProperty_getBoolean(&me->property.parameter.propertyQosPolicy.properties,
                                             &value, nullptr, kKey, 0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Property '%s' does not have a boolean value\n", kKey);
            return 0;
        }
        information.discoveryOptimization = value;
    }
    information.prefix[0] = guid->hostId;
    information.prefix[1] = guid->appId;
    information.prefix[2] = guid->instanceId;
    information.vendorId = 0x0101;
    information.protocolVersion = 0x0205;
    uint32_t size = 0;
    // The null buffer makes this the measuring call. It gets the same topic, parameter and
    // information as the writing call below, since a difference could change the size.
    if (fnc == nullptr ||
        !fnc(topic, 1, guid, &size, nullptr, parameter, littleEndian != 0 ? 1 : 0, &information)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                  "Sample to Common Data Representation (CDR).\n");
        return 0;
    }
    if (size == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                  "Invalid size of \"ParticipantBuiltinTopicData\" (%u bytes).\n",
                                  size);
        return 0;
    }
    // A buffer that is large enough is reused and keeps its capacity. With a capacity of 512, a
    // size of 300 reuses it, while 600 replaces it with one of exactly 600 bytes.
    if (size > *capacity || *buffer == nullptr) {
        // Pointer and capacity are cleared along with the free, so if the allocation below fails
        // the caller is left with an empty buffer, not a dangling one.
        if (*buffer != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(*buffer);
            *buffer = nullptr;
            *capacity = 0;
        }
        unsigned char *fresh = nullptr;
        if (!MOXOsapiHeap_allocateBufferNotAligned(&fresh, size)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                      "\"SerializedParticipantBuiltinTopicData\". Need %u bytes "
                                      "aligned at byte %u.\n",
                                      size, 8u);
            return 0;
        }
        *buffer = fresh;
        *capacity = size;
    }
    // Passes the measured size, not the possibly larger capacity, as the room for the second call;
    // the result is then compared with it.
    uint32_t written = size;
    if (!fnc(topic, 1, guid, &written, *buffer, parameter, littleEndian != 0 ? 1 : 0,
             &information)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "ParticipantBuiltinTopicData.\n");
        return 0;
    }
    if (written != size) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                                  "Serialized ParticipantBuiltinTopicData has an unexpected "
                                  "length: %u bytes instead of expected %u bytes.\n",
                                  written, size);
        return 0;
    }
    *length = size;
    return 1;
}

// With a null text this adds the needed characters to *length; otherwise *length is the capacity
// and is not changed. Since appending needs a byte for the terminator, the capacity must exceed
// the measured count by at least one.
int PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(struct PRESParticipant *me,
                                                                    char *text, uint32_t *length,
                                                                    struct REDAWorker *worker) {
    SnapshotText out(text, length);
    bool any = false;
    int result = PRES_RETURN_OK;
    if (me->cursors.remoteParticipant[0] != nullptr) {
        if (!snapshotTable(me, me->cursors.remoteParticipant[0], "remoteParticipant", out, &any,
                           &result, worker)) {
            return result;
        }
        // The pending table is visited only when the main cursor exists. Both walks share the
        // writer and the any flag, so their records form one continuous text.
        if (me->cursors.remoteParticipantPendingAuthentication != nullptr &&
            !snapshotTable(me, me->cursors.remoteParticipantPendingAuthentication,
                           "remoteParticipantPendingAuthentication", out, &any, &result, worker)) {
            return result;
        }
    }
    // The placeholder appears only if neither table gave a record. It takes 7 characters and its
    // separator 78, 85 in all.
    if (!any && (!out.append("(Empty)") || !out.separator())) {
        return PRES_RETURN_OUT_OF_RESOURCES;
    }
    return PRES_RETURN_OK;
}

int PRESParticipant_printTable(struct PRESParticipant *me, const char *tableName,
                               struct REDAWorker *worker) {
    PRESParticipantPrint_bare("Participant GUID Prefix: %u %u %u\n", me->guid.hostId,
                              me->guid.appId, me->guid.instanceId);
    const bool remote = std::strcmp(tableName, "remoteParticipant") == 0;
    const bool matching = std::strcmp(tableName, "pres writer matching remote reader") == 0 ||
                          std::strcmp(tableName, "pres reader matching remote writer") == 0;
    if (remote) {
        printCompactHeader(tableName,
                           "|| # || KEY: _participantId || RO: domainId || RW: _unregistered \n");
    } else if (matching) {
        printCompactHeader(tableName,
                           "|| # || KEY: _guid, _oid || RO || RW: _state | _isCompatible | "
                           "_pendingSentKeyMaterialInfo | _requiresRemoteKeyMaterial | "
                           "_receivedKeyMaterial ||\n");
    }
    // The database is checked only now, so the prefix and a column header may already be printed
    // when the call returns 0.
    REDADatabase *database = participantTableDatabase(me);
    if (database == nullptr || !REDADatabase_listRecords(database, nullptr, tableName,
                                                         remote || matching ? 1 : 0, 0, worker)) {
        return 0;
    }
    printDashes(57);
    // The security records follow only for the remote participant table and with authentication
    // enabled. If listing them fails the call returns 0, although the first table is already out.
    if (remote && participantIsAuthenticationEnabled(me)) {
        printCompactHeader("remoteParticipantSecurity",
                           "|| # || KEY: _participantId, _kind || RO || RW: status \n");
        if (!REDADatabase_listRecords(database, nullptr, "remoteParticipantSecurity", 1, 0,
                                      worker)) {
            return 0;
        }
        printDashes(57);
    }
    return 1;
}

} // extern "C"

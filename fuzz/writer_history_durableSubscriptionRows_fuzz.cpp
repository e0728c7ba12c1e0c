// The durable subscription rows an earlier run (or a hand, or a damaged file)
// left in the DS table of a database writer history, read back through the
// SQLite ODBC driver as a new manager restores its subscriptions and syncs
// with the table. The input is the column capacity (first byte, in 8-octet
// units) and a list of rows {name length, name, GUID length, GUID, flags,
// last_proto_ack_sn (8 octets), interval list length, interval list}: names
// of any octets (a NUL or none inside the 256 the column holds), GUIDs of 0
// to 32 octets, NULL columns by the flags, interval lists of any length and
// contents. Every row's name is then asserted as a subscription (its
// restore reads the rows of that name) and the table synced. Nothing read
// may leave the bound buffers, and every restored acknowledged list must be
// ordered.
#include <sql.h>
#include <sqlext.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "../tests/writer_history/odbcDriverTable.h"
#include "log/log_mask.h"
#include "plainSchedule.h"
#include "reda/reda_intervalList.h"
#include "sqliteScratch.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_log.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace {

using pavo::fuzz::Input;
using pavo::fuzz::SqliteScratch;

constexpr int kNameColumn = 256;
constexpr int kMaxRows = 8;

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// One SQLite file for the whole run, its DS table emptied before each input.
struct Database : SqliteScratch {
    WriterHistoryOdbcDatabaseConnection connection{};

    Database() : SqliteScratch("ds") {
        pavo::test::fillOdbcDriverTable(connection.odbcDriver);
        connection.environmentHandle = env;
        connection.manualCommitHandle = dbc;
        connection.autocommitHandle = dbc;
        connection.iterationHandle = dbc;
        connection.autocommitMode = 1;
        if (!exec("CREATE TABLE DSf1 (ds_name VARCHAR(256),dw_virtual_guid BINARY(16),"
                  "last_proto_ack_sn BIGINT,ack_sn_interval_list VARBINARY(2048),"
                  "primary key (ds_name, dw_virtual_guid))")) {
            abort();
        }
    }
};

void checkOrdered(REDASequenceNumberIntervalList *list) {
    const REDASequenceNumberInterval *previous = nullptr;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        if (REDASequenceNumber_compare(&i->firstSn, &i->lastSn) > 0 ||
            (previous != nullptr &&
             REDASequenceNumber_compare(&previous->lastSn, &i->firstSn) >= 0)) {
            abort();
        }
        previous = i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Kept open to the end; only its folder is removed at exit, after
    // whatever the driver manager tears down itself.
    static Database *db = [] {
        REDALog_setBitmaps(0, 0);
        PAVO_WriterHistory_Log_setBitmaps(0, 0);
        auto *made = new Database();
        made->removeFolderAtExit();
        return made;
    }();
    Input in{data, size};
    unsigned units = 0;
    if (!in.byte(units)) {
        return 0;
    }
    units = 1 + units % 32;
    if (!db->exec("DELETE FROM DSf1")) {
        abort();
    }
    std::string names[kMaxRows];
    int rows = 0;
    for (; rows < kMaxRows; ++rows) {
        unsigned nameLength = 0, guidLength = 0, flags = 0, listLength = 0;
        const unsigned char *name = nullptr, *guid = nullptr, *sn = nullptr, *list = nullptr;
        if (!in.byte(nameLength) || !in.take(nameLength, name) || !in.byte(guidLength) ||
            !in.take(guidLength % 33, guid) || !in.byte(flags) || !in.take(8, sn) ||
            !in.byte(listLength) || !in.take(listLength, list)) {
            break;
        }
        names[rows].assign(reinterpret_cast<const char *>(name),
                           strnlen(reinterpret_cast<const char *>(name), nameLength));
        long long s = 0;
        memcpy(&s, sn, 8);
        // The name goes in as text whatever its octets (a NUL included).
        std::string sql =
            "INSERT OR REPLACE INTO DSf1 VALUES (CAST(X'" + hex(name, nameLength) + "' AS TEXT), " +
            ((flags & 1) != 0 ? std::string("NULL") : "X'" + hex(guid, guidLength % 33) + "'") +
            ", " + ((flags & 2) != 0 ? std::string("NULL") : std::to_string(s)) + ", " +
            ((flags & 4) != 0 ? std::string("NULL") : "X'" + hex(list, listLength) + "'") + ")";
        (void)db->exec(sql);
    }
    MIGRtpsGuid own{0x01010101u, 0x02020202u, 0x03u, 0x100u};
    PRESWriterHistoryDriverPluginCallbacks callbacks{};
    WriterHistoryVirtualWriterList *list = WriterHistoryVirtualWriterList_new(
        1, 1, &own, &own, nullptr, -1, 4, 2, 16, nullptr, 0, 1, &callbacks);
    if (list == nullptr) {
        abort();
    }
    const WriterHistoryDurableSubscriptionManagerProperty p{8, 100, static_cast<int>(units), own};
    WriterHistoryDurableSubscriptionManager *m =
        WriterHistoryDurableSubscriptionManager_new(&p, list, "f1", &db->connection);
    if (m != nullptr) {
        for (int i = 0; i < rows; ++i) {
            if (names[i].size() >= kNameColumn) {
                continue;
            }
            WriterHistoryDurableSubscription *d =
                WriterHistoryDurableSubscriptionManager_assertDurSub(m, nullptr, names[i].c_str(),
                                                                     1 + i % 3, nullptr);
            if (d == nullptr) {
                continue;
            }
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->virtualWriterStateList);
                 n != nullptr; n = REDAInlineListNode_getNext(n)) {
                auto *s = reinterpret_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(n);
                checkOrdered(&s->ackedIntervals);
            }
        }
        (void)WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(m);
        WriterHistoryDurableSubscriptionManager_delete(m);
    }
    WriterHistoryVirtualWriterList_delete(list);
    return 0;
}

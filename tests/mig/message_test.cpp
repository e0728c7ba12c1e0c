// The exported name tables of submessage ids.
#include <gtest/gtest.h>

#include <string>

#include "mig/mig_rtpsMessage.h"

namespace {

// Rows go through the exported table pointers. The secure and vendor tables start at index 0, so
// their ids are first reduced by 0x30 and 0x80; an unreduced id would miss its entry by that many
// places.
TEST(RtpsMessage, NameTables) {
    struct Row {
        const char *const *table;
        int index;
        const char *name;
    };
    const Row rows[] = {
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, MIG_RTPS_HEADER_EXTENSION, "HEADER_EXTENSION"},
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, MIG_RTPS_ACK, "ACK"},
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, 0x10, "DATA_FRAG"},
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, 0x11, "NOKEY_DATA_FRAG"},
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, MIG_RTPS_DATA, "DATA"},
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, MIG_RTPS_DATA_FRAG, "DATA_FRAG"},
        {MIG_RTPS_SUBMESSAGE_BASIC_NAMES, MIG_RTPS_HEARTBEAT_VIRTUAL, "HEARTBEAT_VIRTUAL"},
        {MIG_RTPS_SUBMESSAGE_SECURE_NAMES, MIG_RTPS_SEC_BODY - 0x30, "SECURE_BODY"},
        {MIG_RTPS_SUBMESSAGE_SECURE_NAMES, MIG_RTPS_SRTPS_POSTFIX - 0x30, "SECURE_RTPS_POSTFIX"},
        {MIG_RTPS_SUBMESSAGE_VENDOR_NAMES, MIG_RTPS_CRC32 - 0x80, "CRC32"},
        {MIG_RTPS_SUBMESSAGE_VENDOR_NAMES, MIG_RTPS_BINDING_PING - 0x80, "BINDING_PING"},
    };
    for (const Row &row : rows) {
        // Building a string from the entry makes the comparison one of characters, not of two
        // addresses.
        EXPECT_EQ(std::string(row.table[row.index]), row.name);
    }
    // Ties the count to the table's end: a name added after HEARTBEAT_VIRTUAL must change this
    // check too.
    EXPECT_EQ(
        std::string(MIG_RTPS_SUBMESSAGE_BASIC_NAMES[MIG_RTPS_SUBMESSAGE_BASIC_NAME_COUNT - 1]),
        "HEARTBEAT_VIRTUAL");
}

} // namespace

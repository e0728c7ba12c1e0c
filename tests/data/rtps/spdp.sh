#!/usr/bin/env bash
# tshark's decode of the participant announcements (writer 0x000100c2) in the
# probe captures, one frame a line, fields joined by "|" and repeated values
# by ",": frame, protocol version, vendor id, GUID prefix, the NTP times of
# the parameters (the lease first), property names, property values,
# parameter ids, locator ports, locator addresses, entity name, status info.
# tests/pres/remoteParticipant/remoteParticipantCapture_test.cpp reads them.
#   tests/data/rtps/spdp.sh   (writes spdp_<capture>.tsv next to it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for capture in cyclone_probe fastdds_probe; do
    tshark -r "$here/$capture.pcap" -Y 'rtps.sm.wrEntityId == 0x000100c2' -T fields \
        -E separator='|' -E occurrence=a -E aggregator=',' \
        -e frame.number -e rtps.version -e rtps.vendorId -e rtps.guidPrefix \
        -e rtps.param.ntpTime.sec -e rtps.param.ntpTime.fraction \
        -e rtps.property_name -e rtps.property_value -e rtps.param.id \
        -e rtps.locator.port -e rtps.locator.ipv4 -e rtps.param.entityName \
        -e rtps.data.status_info 2>/dev/null >"$here/spdp_$capture.tsv"
done

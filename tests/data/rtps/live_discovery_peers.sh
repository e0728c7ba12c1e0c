#!/usr/bin/env bash
# Makes live_discovery_peers.pcap, which tests/disc/reusedSampleReplay_test.cpp
# and tests/pres/liveliness/livelinessReplay_test.cpp replay: the discovery and
# participant messages of live peers (tests/interop/peers: fastdds_peer with a
# writer of automatic liveliness, so that Fast DDS sends participant messages,
# both peers' builtin-values mode, and ddsperf pub and sub), captured on the
# loopback interface of an isolated network namespace. It keeps the first six
# and the last two DATA of each announcing writer of each vendor.
#   tests/data/rtps/live_discovery_peers.sh BUILD_DIR   (a build with the peers)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peers="$build/tests/interop"
unshare -rn bash -c "
set -e
ip link set lo up; ip link set lo multicast on; ip route add 224.0.0.0/4 dev lo
dumpcap -q -i lo -w '$work/all.pcapng' >/dev/null 2>&1 & capture=\$!
sleep 1.5
'$peers/fastdds_peer' pub -L 500 -t 5 -n 20 -p 100 -T LiveT >/dev/null 2>&1 & f=\$!
'$peers/fastdds_peer' builtin-values -T BuiltinValues -t 4 >/dev/null 2>&1 & fb=\$!
'$peers/cyclonedds_peer' builtin-values -T BuiltinValues -t 4 >/dev/null 2>&1 & cb=\$!
timeout 5 ddsperf -D 4 pub 10Hz >/dev/null 2>&1 & d=\$!
timeout 5 ddsperf -D 4 sub >/dev/null 2>&1 & ds=\$!
wait \$f \$fb \$cb \$d \$ds || true
sleep 0.5; kill \$capture; wait \$capture || true
"
frames=
for writer in 0x000100c2 0x000003c2 0x000004c2 0x000200c2; do
    for vendor in 0x0110 0x010f; do
        list=$(tshark -r "$work/all.pcapng" -T fields -e frame.number \
            -Y "rtps.sm.id == 0x15 && rtps.vendorId == $vendor && rtps.sm.wrEntityId == $writer" \
            2>/dev/null)
        frames+=" $( (head -n 6 <<<"$list"; tail -n 2 <<<"$list") | sort -n | uniq | tr '\n' ' ')"
    done
done
# shellcheck disable=SC2086
editcap -F pcap -r "$work/all.pcapng" "$here/live_discovery_peers.pcap" $frames

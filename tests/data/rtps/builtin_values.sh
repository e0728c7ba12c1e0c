#!/usr/bin/env bash
# Makes builtin_values_peers.pcap, which tests/disc/builtinValuesReplay_test.cpp
# replays: the first participant, writer and reader announcement of the
# interop peers' builtin-values mode (tests/interop/peers: cyclonedds_peer and
# fastdds_peer, every announced policy at a distinctive value), captured on the
# loopback interface of an isolated network namespace.
#   tests/data/rtps/builtin_values.sh BUILD_DIR   (a build with the peers)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unshare -rn bash -c "
set -e
ip link set lo up; ip link set lo multicast on; ip route add 224.0.0.0/4 dev lo
dumpcap -q -i lo -w '$work/all.pcapng' >/dev/null 2>&1 & capture=\$!
sleep 1.5
'$build/tests/interop/cyclonedds_peer' builtin-values -T BuiltinValues -t 4 >/dev/null & c=\$!
'$build/tests/interop/fastdds_peer' builtin-values -T BuiltinValues -t 4 >/dev/null & f=\$!
wait \$c \$f
sleep 0.5; kill \$capture; wait \$capture || true
"
# The first announcement (it carries the vendor id parameter; the disposes at
# the end do not) of each announcing writer of each peer.
frames=
for vendor in 0x0110 0x010f; do
    for writer in 0x000100c2 0x000003c2 0x000004c2; do
        frames+=" $(tshark -r "$work/all.pcapng" -T fields -e frame.number \
            -Y "rtps.vendorId == $vendor && rtps.sm.wrEntityId == $writer && rtps.param.id == 0x0016" \
            2>/dev/null | head -n 1)"
    done
done
# shellcheck disable=SC2086
editcap -F pcap -r "$work/all.pcapng" "$here/builtin_values_peers.pcap" $frames

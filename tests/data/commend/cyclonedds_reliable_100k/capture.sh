#!/bin/sh
# Captures a reliable 100 KiB stream between two Cyclone DDS ddsperf
# processes (package cyclonedds-tools) on loopback, with multicast off and
# a tenth of every process's outgoing datagrams dropped, so that the stream
# carries repairs, HEARTBEAT_FRAG and NACK_FRAG. Run as root from this
# directory; it needs unshare, ip, dumpcap and tshark:
#   sh capture.sh
# It leaves publisher.pcap (the publisher's datagrams to the subscriber) and
# subscriber.log (what the subscriber reported).
set -eu
if [ "${IN_NAMESPACE:-}" != 1 ]; then
    exec env IN_NAMESPACE=1 unshare -n sh "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
config='<CycloneDDS><Domain id="any">
  <General><Interfaces><NetworkInterface address="127.0.0.1"/></Interfaces>
    <AllowMulticast>false</AllowMulticast></General>
  <Discovery><ParticipantIndex>auto</ParticipantIndex>
    <Peers><Peer Address="127.0.0.1"/></Peers></Discovery>
  <Internal><Test><XmitLossiness>100</XmitLossiness></Test></Internal>
</Domain></CycloneDDS>'
dumpcap -q -i lo -f udp -w "$work/all.pcapng" &
capture=$!
sleep 2
CYCLONEDDS_URI="$config" ddsperf -D 8 sub >subscriber.log 2>&1 &
subscriber=$!
sleep 1
CYCLONEDDS_URI="$config" ddsperf -D 6 pub 2Hz size 100k >"$work/publisher.log" 2>&1
wait "$subscriber" || true
sleep 1
kill "$capture"
wait "$capture" || true
# The publisher is the participant that sends DATA_FRAG; keep what it sends
# to the subscriber's user-data port.
tshark -r "$work/all.pcapng" -Y rtps.sm.id==0x16 \
    -T fields -e rtps.guidPrefix.src -e udp.srcport -e udp.dstport 2>/dev/null |
    sort -u >"$work/streams"
read -r prefix source destination <"$work/streams"
tshark -r "$work/all.pcapng" -F pcap -w publisher.pcap \
    -Y "udp.srcport==$source && udp.dstport==$destination" 2>/dev/null
echo "publisher $prefix $source -> $destination"

#!/bin/sh
# Captures what a reliable Cyclone DDS ddsperf subscriber (package
# cyclonedds-tools) sends back to a ddsperf publisher of 100 KiB samples on
# loopback, with multicast off and a tenth of every process's outgoing
# datagrams dropped, so that the subscriber's datagrams carry ACKNACKs with
# missing numbers and NACK_FRAGs. Run as root from this directory; it needs
# unshare, ip, dumpcap and tshark:
#   sh capture.sh
# It leaves subscriber.pcap (the first 400 datagrams carrying ACKNACK or
# NACK_FRAG that the subscriber sent to the publisher) and subscriber.log
# (what the subscriber reported).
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
  <Internal><Test><XmitLossiness>'"${LOSS:-100}"'</XmitLossiness></Test></Internal>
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
# The publisher is the participant that sends DATA_FRAG. Its user-data port
# is where the NACK_FRAGs go; keep what other participants send there with
# ACKNACK (0x06) or NACK_FRAG (0x12) in it.
tshark -r "$work/all.pcapng" -Y rtps.sm.id==0x16 \
    -T fields -e rtps.guidPrefix.src -e udp.srcport 2>/dev/null |
    sort -u >"$work/publisher"
read -r prefix publisherPort <"$work/publisher"
tshark -r "$work/all.pcapng" -Y rtps.sm.id==0x12 \
    -T fields -e udp.dstport 2>/dev/null | sort -u >"$work/ports"
read -r port <"$work/ports"
tshark -r "$work/all.pcapng" -F pcap -w "$work/acks.pcap" \
    -Y "udp.dstport==$port && rtps.guidPrefix.src!=$prefix && (rtps.sm.id==0x06 || rtps.sm.id==0x12)" 2>/dev/null
tshark -r "$work/acks.pcap" -F pcap -w subscriber.pcap -c 400 2>/dev/null
echo "publisher $prefix sends from $publisherPort, acknowledgements to $port"

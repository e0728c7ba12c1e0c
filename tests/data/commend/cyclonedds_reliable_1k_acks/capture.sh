#!/bin/sh
# Captures what a reliable Cyclone DDS ddsperf subscriber (package
# cyclonedds-tools) sends back to a ddsperf publisher of 1 KiB samples on
# loopback in an isolated network namespace, with multicast off and an
# nftables rule dropping one in ten of the datagrams that carry a sample, so
# that the subscriber's ACKNACKs NACK whole sequence numbers with bitmaps
# (the samples are not fragmented). Run as root from this directory; it
# needs unshare, ip, nft, dumpcap and tshark:
#   sh capture.sh
# It leaves subscriber.pcap (the subscriber's datagrams to the publisher's
# user-data port that carry ACKNACK, up to 400) and subscriber.log (what
# the subscriber reported).
set -eu
if [ "${IN_NAMESPACE:-}" != 1 ]; then
    exec env IN_NAMESPACE=1 unshare -n sh "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
config='<CycloneDDS><Domain id="any">
  <General><Interfaces><NetworkInterface address="127.0.0.1"/></Interfaces>
    <AllowMulticast>false</AllowMulticast></General>
  <Discovery><ParticipantIndex>auto</ParticipantIndex>
    <Peers><Peer Address="127.0.0.1"/></Peers></Discovery>
</Domain></CycloneDDS>'
dumpcap -q -i lo -f udp -w "$work/all.pcapng" &
capture=$!
sleep 2
CYCLONEDDS_URI="$config" ddsperf -D 7 sub >subscriber.log 2>&1 &
subscriber=$!
sleep 1
CYCLONEDDS_URI="$config" ddsperf -D 5 pub 50Hz size 1k >"$work/publisher.log" 2>&1 &
publisher=$!
sleep 1.5
# Once discovery is done: datagrams of more than 1000 octets of UDP payload
# carry a 1 KiB sample; one in ten is dropped on the way in, so the sender
# does not learn of it.
nft -f - <<'NFT'
table inet lossy {
  chain in {
    type filter hook input priority 0;
    meta l4proto udp udp length > 1008 numgen random mod 10 == 0 drop
  }
}
NFT
wait "$publisher" || true
wait "$subscriber" || true
sleep 1
kill "$capture"
wait "$capture" || true
# The publisher is the participant that sends the 1 KiB DATA; the port the
# others send most ACKNACKs to is its user-data port.
tshark -r "$work/all.pcapng" -Y "rtps.sm.id==0x15 && udp.length > 1008" \
    -T fields -e rtps.guidPrefix.src 2>/dev/null | sort -u >"$work/publisher"
read -r prefix <"$work/publisher"
tshark -r "$work/all.pcapng" -Y "rtps.guidPrefix.src!=$prefix && rtps.sm.id==0x06" \
    -T fields -e udp.dstport 2>/dev/null | sort | uniq -c | sort -rn >"$work/ports"
read -r _ port <"$work/ports"
tshark -r "$work/all.pcapng" -F pcap -w "$work/acks.pcap" \
    -Y "udp.dstport==$port && rtps.guidPrefix.src!=$prefix && rtps.sm.id==0x06" 2>/dev/null
tshark -r "$work/acks.pcap" -F pcap -w subscriber.pcap -c 400 2>/dev/null
echo "publisher $prefix, acknowledgements to $port: $(tshark -r subscriber.pcap 2>/dev/null | wc -l) datagrams"

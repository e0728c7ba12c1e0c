#!/bin/sh
# Captures the DATA_FRAG stream of one 100 kB sample from a Fast DDS writer
# (libfastrtps-dev; the probe program of tests/data/rtps/peers, used as a
# black box) to a Fast DDS reader on loopback in an isolated network
# namespace. Run as root from this directory; it needs g++, unshare, ip,
# dumpcap, tshark and python3:
#   sh capture.sh
# It leaves dgramNN.bin (the UDP payloads carrying DATA_FRAGs of the
# writer's first 100 kB sample, in the order they were received), sample.bin
# (that sample, encapsulation header included, assembled from the captured
# fragments by their offsets) and ../fastdds_datafrag_100k.txt (the index the
# best-effort reader test reads: the writer's GUID, the reader id the
# DATA_FRAGs name, the files). The datagrams are sent to the Fast DDS reader
# (INFO_DST), so the test readdresses them to its own participant.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${IN_NAMESPACE:-}" != 1 ]; then
    work=$(mktemp -d)
    g++ -std=c++17 -O1 -o "$work/fastdds_probe" "$here/../../rtps/peers/fastdds_probe.cpp" \
        -lfastrtps -lfastcdr
    exec env IN_NAMESPACE=1 WORK="$work" unshare -n sh "$0" "$@"
fi
work=$WORK
trap 'rm -rf "$work"' EXIT
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
dumpcap -q -i lo -f udp -w "$work/all.pcapng" &
capture=$!
sleep 2
"$work/fastdds_probe" sub >"$work/subscriber.log" &
subscriber=$!
sleep 0.3
"$work/fastdds_probe" pub
wait "$subscriber" || true
sleep 1
kill "$capture"
wait "$capture" || true
tshark -r "$work/all.pcapng" -Y "rtps.sm.id==0x16" -T fields -e udp.payload 2>/dev/null \
    >"$work/frames"
rm -f "$here"/dgram*.bin
python3 - "$work/frames" "$here" <<'PY'
import struct, sys
frames, out = sys.argv[1], sys.argv[2]
first = None
kept = []
sample = None
for line in open(frames):
    data = bytes.fromhex(line.strip().replace(":", ""))
    prefix = struct.unpack(">3I", data[8:20])
    at, mine = 20, False
    while at + 4 <= len(data):
        sid, flags, length = data[at], data[at + 1], 0
        little = flags & 1
        length = struct.unpack("<H" if little else ">H", data[at + 2:at + 4])[0]
        body = data[at + 4:at + 4 + length]
        if sid == 0x16:
            e = "<" if little else ">"
            reader, writer = struct.unpack(">2I", body[4:12])
            high, low = struct.unpack(e + "iI", body[12:20])
            start, count, size = struct.unpack(e + "IHH", body[20:28])
            total = struct.unpack(e + "I", body[28:32])[0]
            otiq = struct.unpack(e + "H", body[2:4])[0]
            if total == 100008 and (first is None or first[:4] == (prefix, writer, high, low)):
                first = (prefix, writer, high, low, reader)
                if sample is None:
                    sample = bytearray(total)
                payload = body[4 + otiq:]
                offset = (start - 1) * size
                take = min(count * size, total - offset, len(payload))
                sample[offset:offset + take] = payload[:take]
                mine = True
        if length == 0:
            break
        at += 4 + length
    if mine:
        kept.append(data)
names = []
for i, d in enumerate(kept):
    name = "dgram%02d.bin" % i
    open("%s/%s" % (out, name), "wb").write(d)
    names.append(name)
open("%s/sample.bin" % out, "wb").write(sample)
prefix, writer, reader = first[0], first[1], first[4]
with open("%s/../fastdds_datafrag_100k.txt" % out, "w") as index:
    index.write("%x %x %x %x %x\nsample.bin\n" % (prefix + (writer, reader)))
    index.write("\n".join(names) + "\n")
print("fastdds_datafrag_100k: %d datagrams" % len(kept))
PY

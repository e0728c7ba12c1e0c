#!/usr/bin/env bash
# Makes the RTPS captures that tests/mig/capture_test.cpp replays: traffic of
# two independent RTPS implementations from Debian's packages (cyclonedds-tools
# with ddsperf, libddsc and idlc; libfastrtps-dev), used as black-box peers,
# captured by tshark on the loopback interface of an isolated network
# namespace, so nothing leaves the machine.
#   tests/data/rtps/capture.sh            (needs root for unshare -n)
# For each capture it writes <name>.pcap (classic pcap, Ethernet frames) and
# <name>.fields, tshark's decode of the RTPS fields (decode.py).
#   cyclone_ddsperf  ddsperf sub with a tiny socket buffer and ddsperf pub at a
#                    high rate with keep-last 1 (losses: ACKNACK bitmaps, GAP),
#                    then large samples (DATA_FRAG, HEARTBEAT_FRAG)
#   cyclone_probe    peers/cyclone_probe.c: a late transient-local reader of a
#                    keyed topic, a fragmented sample, dispose and unregister
#   fastdds_probe    peers/fastdds_probe.cpp over UDPv4: small and fragmented
#                    samples; every message ends with a vendor submessage 0x80
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" != inside ]; then
  for tool in tshark ddsperf idlc gcc g++ python3 unshare ip; do
    command -v "$tool" >/dev/null || { echo "capture.sh: $tool is needed" >&2; exit 2; }
  done
  cp "$here/peers/"* "$work/"
  (cd "$work" && idlc -l c probe.idl && gcc -O1 -o cyclone_probe cyclone_probe.c probe.c -lddsc &&
     g++ -std=c++17 -O1 -o fastdds_probe fastdds_probe.cpp -lfastrtps -lfastcdr)
  exec unshare -n -- env CAPTURE_WORK="$work" CAPTURE_OUT="$here" bash "$0" inside
fi

work=$CAPTURE_WORK
out=$CAPTURE_OUT
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
cat > "$work/lo.xml" <<'EOF'
<CycloneDDS><Domain id="any"><General><Interfaces><NetworkInterface name="lo"/></Interfaces>
<AllowMulticast>true</AllowMulticast></General></Domain></CycloneDDS>
EOF
cat > "$work/lossy.xml" <<'EOF'
<CycloneDDS><Domain id="any"><General><Interfaces><NetworkInterface name="lo"/></Interfaces>
<AllowMulticast>true</AllowMulticast></General>
<Internal><SocketReceiveBufferSize min="1kB" max="1kB"/></Internal></Domain></CycloneDDS>
EOF

# capture <name> <command...>: runs the command while tshark records UDP on lo.
capture() {
  local name=$1
  shift
  tshark -i lo -f udp -w "$work/$name.full.pcap" -F pcap -q 2>/dev/null &
  local t=$!
  sleep 2
  "$@"
  sleep 1
  kill "$t"
  wait "$t" || true
}

cyclone_ddsperf() {
  CYCLONEDDS_URI=file://$work/lossy.xml ddsperf -D6 sub >/dev/null 2>&1 &
  local s=$!
  sleep 1
  CYCLONEDDS_URI=file://$work/lo.xml ddsperf -D1 -k 1 -n 1 pub 2000Hz size 200 >/dev/null 2>&1
  sleep 0.5
  CYCLONEDDS_URI=file://$work/lo.xml ddsperf -D1 pub 3Hz size 20000 >/dev/null 2>&1
  wait "$s" || true
}

cyclone_probe() {
  export CYCLONEDDS_URI=file://$work/lo.xml
  "$work/cyclone_probe" pub &
  local p=$!
  sleep 0.7
  "$work/cyclone_probe" sub >/dev/null
  wait "$p"
}

fastdds_probe() {
  "$work/fastdds_probe" sub >/dev/null &
  local s=$!
  sleep 0.3
  "$work/fastdds_probe" pub
  wait "$s"
}

# keep <name> <filter>: the RTPS frames of the full capture the filter
# selects, as the stored capture, and tshark's decode of them.
keep() {
  local name=$1 filter=$2
  tshark -r "$work/$name.full.pcap" -Y "rtps && ($filter)" -w "$out/$name.pcap" -F pcap
  python3 "$out/decode.py" "$out/$name.pcap" > "$out/$name.fields"
  echo "capture.sh: $name: $(grep -c ' header ' "$out/$name.fields") messages"
}

# The lossy run is repeated until it has a GAP, a NACK'ing ACKNACK and
# HEARTBEAT_FRAG (losses on loopback are not deterministic).
for attempt in 1 2 3 4 5; do
  capture cyclone_ddsperf cyclone_ddsperf
  if tshark -r "$work/cyclone_ddsperf.full.pcap" -Y 'rtps.sm.id == 0x08' 2>/dev/null | grep -q . &&
     tshark -r "$work/cyclone_ddsperf.full.pcap" -Y 'rtps.sm.id == 0x13' 2>/dev/null | grep -q .; then
    break
  fi
done
# Discovery, every frame with a GAP, fragment or non-empty ACKNACK bitmap,
# and a sample of the rest.
keep cyclone_ddsperf 'frame.number <= 120 || rtps.sm.id == 0x08 || rtps.sm.id == 0x12 ||
  rtps.sm.id == 0x13 || rtps.sm.id == 0x16 || rtps.bitmap.num_bits > 0 || frame.number % 50 == 0'
capture cyclone_probe cyclone_probe
keep cyclone_probe 'frame.number > 0'
capture fastdds_probe fastdds_probe
keep fastdds_probe 'frame.number > 0'

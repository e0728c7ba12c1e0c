#!/usr/bin/env bash
# Makes the captures tests/pres/cstReaderCollatorKey_test.cpp reads: Cyclone's
# ddsperf with the keyed KS topic (ddsperf -T KS -n 4 pub and sub) on the
# loopback interface of an isolated network namespace, once as it is and once
# with GenerateKeyhash, captured by tshark; ks_user_data.tsv is tshark's
# decode of the user DATA of both captures.
#   tests/data/pres/capture.sh            (needs root for unshare -n)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != inside ]; then
  for tool in tshark ddsperf unshare ip; do
    command -v "$tool" >/dev/null || { echo "capture.sh: $tool is needed" >&2; exit 2; }
  done
  exec unshare -n -- bash "$0" inside
fi
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
lo='<General><Interfaces><NetworkInterface name="lo"/></Interfaces><AllowMulticast>true</AllowMulticast></General>'

# capture <name> <extra configuration>
capture() {
  tshark -i lo -f udp -w "$here/$1.pcap" -F pcap -q 2>/dev/null &
  local t=$!
  sleep 2
  export CYCLONEDDS_URI="$lo$2"
  ddsperf -D 3 -T KS -n 4 sub >/dev/null 2>&1 &
  local s=$!
  ddsperf -D 2 -T KS -n 4 pub 10Hz >/dev/null 2>&1
  wait "$s" || true
  sleep 1
  kill "$t"
  wait "$t" || true
}
capture ks_plain ""
capture ks_keyhash "<Internal><GenerateKeyhash>true</GenerateKeyhash></Internal>"

{
  printf '# capture\twriter sequence number\tinline key hash (- when none)\tencapsulation kind\tserialized data (after the encapsulation header)\n'
  for f in ks_plain ks_keyhash; do
    tshark -r "$here/$f.pcap" -Y 'rtps.sm.id == 0x15 && rtps.sm.wrEntityId.entityKind == 0x02' \
      -T fields -E separator=';' -e rtps.sm.seqNumber -e rtps.guid \
      -e rtps.param.serialize.encap_kind -e rtps.issueData 2>/dev/null |
      awk -v f="$f" -F';' '{split($1, s, ","); split($2, k, ","); kh = ($2 == "" ? "-" : k[1]);
                          print f "\t" s[1] "\t" kh "\t" $3 "\t" $4}'
  done
} | sort -u > "$here/ks_user_data.tsv"

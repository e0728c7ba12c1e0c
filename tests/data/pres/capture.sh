#!/usr/bin/env bash
# Makes the captures the reader queue tests read, on the loopback interface of
# an isolated network namespace, captured by tshark:
#   ks  Cyclone's ddsperf with the keyed KS topic (ddsperf -T KS -n 4 pub and
#       sub), once as it is and once with GenerateKeyhash; ks_user_data.tsv is
#       tshark's decode of the user DATA of both captures
#       (tests/pres/cstReaderCollator/cstReaderCollatorKey_test.cpp).
#   ou  Cyclone's ddsperf with the unkeyed OU topic (ddsperf -T OU pub and
#       sub); ou_user_data.tsv is tshark's decode of its user DATA, and
#       fastdds_blob_user_data.tsv that of the unkeyed "ProbeBlobTopic" DATA and
#       DATA_FRAG (its samples tshark showed whole) of
#       tests/data/rtps/fastdds_probe.pcap (tests/pres/psReaderQueue/).
#   tests/data/pres/capture.sh [ks|ou]    (both without argument; needs root
#                                          for unshare -n)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != inside ]; then
  for tool in tshark ddsperf python3 unshare ip; do
    command -v "$tool" >/dev/null || { echo "capture.sh: $tool is needed" >&2; exit 2; }
  done
  exec unshare -n -- bash "$0" inside "${1:-all}"
fi
what=${2:-all}
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
lo='<General><Interfaces><NetworkInterface name="lo"/></Interfaces><AllowMulticast>true</AllowMulticast></General>'

# capture <name> <extra configuration> <topic options...>
capture() {
  local name=$1 extra=$2
  shift 2
  tshark -i lo -f udp -w "$here/$name.pcap" -F pcap -q 2>/dev/null &
  local t=$!
  sleep 2
  export CYCLONEDDS_URI="$lo$extra"
  ddsperf -D 3 "$@" sub >/dev/null 2>&1 &
  local s=$!
  ddsperf -D 2 "$@" pub 10Hz >/dev/null 2>&1
  wait "$s" || true
  sleep 1
  kill "$t"
  wait "$t" || true
}
if [ "$what" = ou ] || [ "$what" = all ]; then
  capture ou_plain "" -T OU
  python3 "$here/unkeyed_user_data.py" "$here/ou_plain.pcap" unkeyed > "$here/ou_user_data.tsv"
  python3 "$here/unkeyed_user_data.py" "$here/../rtps/fastdds_probe.pcap" 0x00000103 \
    > "$here/fastdds_blob_user_data.tsv"
fi
[ "$what" = ks ] || [ "$what" = all ] || exit 0
capture ks_plain "" -T KS -n 4
capture ks_keyhash "<Internal><GenerateKeyhash>true</GenerateKeyhash></Internal>" -T KS -n 4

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

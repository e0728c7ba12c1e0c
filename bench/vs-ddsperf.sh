#!/usr/bin/env bash
# Throughput and latency of this library's data path beside the ddsperf tool
# of the Debian package cyclonedds-tools, in one network namespace (loopback
# only) and one IPC namespace (shared-memory ports are fixed keys, so another
# run's pavo_peer pair on the same ports would hold them; see the README),
# every program pinned to one CPU set, the two taking turns row by row
# so that both see the same load. Prints one table: both figures and ours
# divided by theirs (for latencies, ours over theirs too: lower is better).
#
#   bench/vs-ddsperf.sh [-b BENCH_BUILD_DIR] [-p PAVO_PEER] [-t SECONDS] [-g GROUPS] CPUS
#
# CPUS is a taskset list (8-11, 2,3,6,7). Throughput runs use the whole set;
# latency runs put both ends on its first CPU. The benchmarks come from the
# bench preset (cmake --preset bench; build commend_bestEffort_bench and
# commend_reliable_bench); whatever is missing is skipped with a message.
# A profile-guided tree of scripts/pgo-build is a bench preset tree too:
# -b takes it (scripts/pgo-build -B DIR commend_bestEffort_bench
# commend_reliable_bench pavo_peer builds what the rows run).
# The whole-stack latency rows run examples/pavo_peer ping and pong (from
# the same build directory unless -p names one) beside ddsperf's, on its KS
# type with the same size; the reliable pair runs twice, with pavo_peer's
# own keep-all history and with --keep-last 1, the history ddsperf's ping
# and pong write with. The whole-stack throughput rows pair pavo_peer's
# and ddsperf's pub and sub every way (ddsperf's own pair is the yardstick
# of all three). -g picks row groups, comma-separated: commend (the
# benchmarks), stack (whole-stack throughput), peerlat (whole-stack
# latency); all by default. PAVO_VS_PUB_ARGS adds options to every
# pavo_peer pub (say "--coalesce 0" for one datagram per write), and
# PAVO_VS_SUB_ARGS to every pavo_peer sub (say "--rcvbuf 4194304" for a
# larger receive socket buffer than the transport's default).
# PAVO_VS_SIZES limits the sizes of every group (say "16384 131072").
#
# Same-host pairs may choose the shared-memory transport: every group has
# its rows over it too, each after its UDPv4 twin and quoted against the
# same ddsperf figure (ddsperf's default, UDP): in commend the benchmarks'
# shmem:1 rows (best effort, its coalescing too, and the reliable defaults
# and best settings),
# in peerlat and stack pavo_peer with --transport udpv4+shmem (discovery on
# UDPv4, user data over shared memory; the stack rows only for pavo_peer's
# own pair, as ddsperf cannot meet it there). Below the table, every row
# with pavo_peer's sub says what it got against what pub wrote (received,
# bad, out of order, gaps).
#
# ddsperf figures: samples/s from the subscriber's per-second rate (median of
# the seconds after the first), latency as ddsperf ping prints it (median of
# the per-second percentiles), which is one-way already: with one ping in
# flight its mean times its count comes to half of each second, as our
# ping's half round trips do. Sizes are its KS topic's payload (sequence
# number and key included). cpu_us is the CPU time of both ends
# (every thread) per sample; it depends much less on the neighbours than the
# rates do.
set -u

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
seconds=6
peer=
groups=commend,stack,peerlat
while getopts "b:p:t:g:h" o; do
    case $o in
    b) build=$OPTARG ;;
    p) peer=$OPTARG ;;
    t) seconds=$OPTARG ;;
    g) groups=$OPTARG ;;
    *) sed -n '2,51p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -ne 1 ]; then
    echo "usage: $0 [-b BENCH_BUILD_DIR] [-p PAVO_PEER] [-t SECONDS] [-g GROUPS] CPUS" >&2
    exit 2
fi
cpus=$1
first=$(echo "$cpus" | sed 's/[-,].*//')

# Into namespaces of our own (network and IPC), with lo up and multicast
# routed to it.
if [ -z "${PAVO_VS_DDSPERF_NS:-}" ]; then
    export PAVO_VS_DDSPERF_NS=1
    exec unshare -rni "$0" -b "$build" ${peer:+-p "$peer"} -t "$seconds" -g "$groups" "$cpus"
fi
ip link set lo up
ip link set lo multicast on 2>/dev/null
ip route add 224.0.0.0/4 dev lo 2>/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CYCLONEDDS_URI='<General><Interfaces><NetworkInterface name="lo"/></Interfaces></General>'
unicastUri='<General><Interfaces><NetworkInterface name="lo"/></Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>20</MaxAutoParticipantIndex><Peers><Peer address="127.0.0.1"/></Peers></Discovery>'
wanted() { case ",$groups," in *",$1,"*) return 0 ;; esac; return 1; }
sizes=" ${PAVO_VS_SIZES:-64 1024 16384 131072} "
sizesOf() {
    local n
    for n in "$@"; do
        case "$sizes" in *" $n "*) echo "$n" ;; esac
    done
}
results="$work/results"
: >"$results"
: >"$work/delivered"

ddsperf=$(command -v ddsperf || true)
[ -n "$ddsperf" ] || echo "ddsperf not found (Debian package cyclonedds-tools): its columns stay empty" >&2
be="$build/bench/commend_bestEffort_bench"
rel="$build/bench/commend_reliable_bench"
[ -x "$be" ] || { echo "$be not built: best-effort rows skipped" >&2; be=; }
[ -x "$rel" ] || { echo "$rel not built: reliable rows skipped" >&2; rel=; }
peer=${peer:-$build/examples/pavo_peer}
[ -x "$peer" ] || { echo "$peer not built: pavo_peer rows skipped" >&2; peer=; }

# cpuSeconds FILE...: the task-clock of perf stat outputs, summed (seconds).
cpuSeconds() {
    awk -F, '$3 ~ /task-clock/ { s += $1 } END { printf "%.6f", s / 1000 }' "$@"
}
# The command under perf stat when perf is there (CPU time), else plain.
measured() {
    local out=$1
    shift
    if command -v perf >/dev/null; then
        perf stat -x, -e task-clock -o "$out" "$@"
    else
        : >"$out"
        "$@"
    fi
}
record() { echo "$*" >>"$results"; }

# ddsperfThroughput NAME SIZE [-u]
ddsperfThroughput() {
    [ -n "$ddsperf" ] || return
    local name=$1 size=$2
    shift 2
    measured "$work/sub.perf" taskset -c "$cpus" ddsperf "$@" -D "$seconds" sub >"$work/sub.out" 2>&1 &
    local sub=$!
    sleep 0.3
    measured "$work/pub.perf" taskset -c "$cpus" ddsperf "$@" -D "$seconds" pub size "$size" >"$work/pub.out" 2>&1
    wait $sub
    python3 - "$name" "$(cpuSeconds "$work/sub.perf" "$work/pub.perf")" "$work/sub.out" \
        >>"$results" <<'EOF'
import re, statistics, sys
name, cpu, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
rates, total = [], 0
for line in open(out):
    m = re.search(r" total (\d+) .* rate ([\d.]+) kS/s", line)
    if m:
        total = int(m.group(1))
        rates.append(float(m.group(2)) * 1000)
if rates:
    per = "%.3f" % (cpu * 1e6 / total) if total and cpu else "-"
    print("theirs %s %.0f %s" % (name, statistics.median(rates[1:] or rates), per))
EOF
}

# ddsperfLatency NAME SIZE [-u]: ddsperf ping and pong; ping's per-second
# percentiles are one-way already, like pavo_peer ping's.
ddsperfLatency() {
    [ -n "$ddsperf" ] || return
    local name=$1 size=$2
    shift 2
    taskset -c "$first" ddsperf "$@" -D "$seconds" pong >"$work/pong.out" 2>&1 &
    local pong=$!
    sleep 0.3
    taskset -c "$first" ddsperf "$@" -D "$seconds" ping size "$size" >"$work/ping.out" 2>&1
    wait $pong
    python3 - "$name" "$work/ping.out" >>"$results" <<'EOF'
import re, statistics, sys
name, out = sys.argv[1], sys.argv[2]
p50, p99 = [], []
for line in open(out):
    m = re.search(r" 50% ([\d.]+)us .* 99% ([\d.]+)us", line)
    if m:
        p50.append(float(m.group(1)))
        p99.append(float(m.group(2)))
if p50:
    print("theirs %s_p50 %.2f -" % (name, statistics.median(p50[1:] or p50)))
    print("theirs %s_p99 %.2f -" % (name, statistics.median(p99[1:] or p99)))
EOF
}

# peerFailures NAME FILE...: a pavo_peer's own complaints and the library's
# error lines, so that a failed row says why (the work directory goes).
peerFailures() {
    local name=$1
    shift
    grep -H -E '^pavo_peer:|\| |in use' "$@" 2>/dev/null | sed "s|^$work/|$name: |" >&2 || true
}

# peerLatency NAME SIZE [-r|-b]: pavo_peer ping and pong as ddsperfLatency
# runs ddsperf's; ping's per-second percentiles are already one-way.
peerLatency() {
    [ -n "$peer" ] || return
    local name=$1 size=$2
    shift 2
    local args=("$@" --type keyedseq -s "$size" -P 127.0.0.1)
    taskset -c "$first" "$peer" pong "${args[@]}" -i 1 -t $((seconds + 10)) >"$work/pong.out" 2>&1 &
    local pong=$!
    sleep 0.3
    taskset -c "$first" "$peer" ping "${args[@]}" -i 2 -n 0 -w 200 -t $((seconds + 1)) \
        >"$work/ping.out" 2>&1 || echo "$name: pavo_peer ping failed" >&2
    wait $pong || echo "$name: pavo_peer pong failed" >&2
    peerFailures "$name" "$work/ping.out" "$work/pong.out"
    python3 - "$name" "$work/ping.out" >>"$results" <<'EOF'
import re, statistics, sys
name, out = sys.argv[1], sys.argv[2]
p50, p99 = [], []
for line in open(out):
    m = re.search(r"^ping: [\d.]+ s .* 50% ([\d.]+)us .* 99% ([\d.]+)us", line)
    if m:
        p50.append(float(m.group(1)))
        p99.append(float(m.group(2)))
if p50:
    print("ours %s_p50 %.2f -" % (name, statistics.median(p50[1:] or p50)))
    print("ours %s_p99 %.2f -" % (name, statistics.median(p99[1:] or p99)))
EOF
}

# stackThroughput NAME SIZE PUB SUB -r|-b [ARG...]: the whole stack's throughput,
# PUB and SUB each "ours" (pavo_peer) or "theirs" (ddsperf), every process
# on the whole CPU set. Discovery goes by unicast to 127.0.0.1 for all four
# pairings (ddsperf with an automatic participant index), so that ddsperf's
# own pair, the yardstick, runs on the same footing as the mixed ones. The
# publisher writes flat out for SECONDS; pavo_peer's pub is stopped by
# SIGINT then (it still waits for its acknowledgements). The rate is the
# subscriber's: pavo_peer sub's first-to-last figure, or the median of
# ddsperf sub's full seconds (its first and last second with data left
# out). ddsperf sub names a pavo_peer publisher by its DDSPerf user data.
# The ARGs go to pavo_peer's pub and sub both.
stackThroughput() {
    local name=$1 size=$2 pub=$3 sub=$4 mode=$5
    shift 5
    if { [ "$pub" = theirs ] || [ "$sub" = theirs ]; } && [ -z "$ddsperf" ]; then return; fi
    if { [ "$pub" = ours ] || [ "$sub" = ours ]; } && [ -z "$peer" ]; then return; fi
    local unreliable=()
    [ "$mode" = -b ] && unreliable=(-u)
    local peerArgs=(--type keyedseq "$mode" -P 127.0.0.1 "$@")
    local linger=$((seconds + 4))
    (
        export CYCLONEDDS_URI="$unicastUri"
        if [ "$sub" = theirs ]; then
            measured "$work/sub.perf" taskset -c "$cpus" ddsperf "${unreliable[@]}" -D "$linger" sub \
                >"$work/sub.out" 2>&1 &
        else
            measured "$work/sub.perf" taskset -c "$cpus" "$peer" sub "${peerArgs[@]}" -q -i 1 -l 0 \
                -t "$linger" ${PAVO_VS_SUB_ARGS:-} >"$work/sub.out" 2>&1 &
        fi
        local subPid=$!
        sleep 0.3
        if [ "$pub" = theirs ]; then
            measured "$work/pub.perf" taskset -c "$cpus" ddsperf "${unreliable[@]}" -D "$seconds" \
                pub size "$size" >"$work/pub.out" 2>&1
        else
            # The DDSPerf user data names this very process (exec keeps the pid).
            measured "$work/pub.perf" timeout -s INT -k 20 $((seconds + 1)) sh -c \
                'exec "$0" "$@" --user-data "DDSPerf:0:$$:'"$(hostname)"'"' \
                taskset -c "$cpus" "$peer" pub "${peerArgs[@]}" -s "$size" -n 2000000000 -i 2 \
                -w 200 -l 0 -t "$linger" ${PAVO_VS_PUB_ARGS:-} >"$work/pub.out" 2>&1
        fi
        wait $subPid
    )
    [ "$pub" = ours ] && peerFailures "$name" "$work/pub.out"
    [ "$sub" = ours ] && peerFailures "$name" "$work/sub.out"
    if [ "$sub" = ours ]; then
        # What pub wrote (ddsperf's pub does not say) against what sub got.
        local wrote
        wrote=$(sed -n 's/^pub: wrote \([0-9]*\) samples.*/\1/p' "$work/pub.out" | tail -n 1)
        sed -n -E 's/^sub: received ([0-9]*) samples \(expected [0-9]*\), bad ([0-9]*), out of order ([0-9]*), (gaps ([0-9]*), )?.*/\1 \2 \3 \5/p' \
            "$work/sub.out" | tail -n 1 | while read -r got bad disorder gaps; do
            echo "$name ${wrote:--} $got $bad $disorder ${gaps:--}" >>"$work/delivered"
        done
    fi
    python3 - "$name" "$sub" "$(cpuSeconds "$work/sub.perf" "$work/pub.perf")" "$work/sub.out" \
        "$seconds" >>"$results" <<'EOF'
import re, statistics, sys
name, sub, cpu, out = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
seconds = float(sys.argv[5])
rate, total = None, 0
if sub == "theirs":
    rates = []
    for line in open(out):
        m = re.search(r" total (\d+) .* delta (\d+) .* rate ([\d.]+) kS/s", line)
        if m and int(m.group(2)) > 0:
            total = int(m.group(1))
            rates.append(float(m.group(3)) * 1000)
    full = rates[1:-1] or rates
    rate = statistics.median(full) if full else None
else:
    for line in open(out):
        m = re.search(r"^sub: received (\d+) samples .* ([\d.]+) s first to last: (\d+) samples/s",
                      line)
        if m:
            total, span, rate = int(m.group(1)), float(m.group(2)), float(m.group(3))
            # A few samples close together say nothing of a rate: over the
            # publisher's whole run then.
            if span < 1.0:
                rate = total / seconds
if rate is None or total == 0:
    print("# %s: no samples arrived" % name, file=sys.stderr)
else:
    per = "%.3f" % (cpu * 1e6 / total) if cpu else "-"
    print("%s %s %.0f %s" % ("theirs" if name.startswith("stack_theirs_theirs") else "ours",
                              name, rate, per))
EOF
}

# ours BINARY FILTER [NAME COUNTER]...: runs one
# benchmark and records the named counters of its (single) result.
ours() {
    local binary=$1 filter=$2
    shift 2
    [ -n "$binary" ] || return
    local json="$work/ours.json"
    rm -f "$json"
    taskset -c "$cpus" "$binary" --benchmark_filter="^${filter}\$" \
        --benchmark_min_time="$seconds" --benchmark_out="$json" --benchmark_out_format=json \
        >"$work/ours.out" 2>&1 || { echo "$filter: failed" >&2; return; }
    [ -s "$json" ] || { echo "$filter: no such benchmark" >&2; return; }
    python3 - "$json" "$@" >>"$results" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))["benchmarks"]
if not data:
    sys.exit(0)
b = data[-1]
if b.get("error_occurred"):
    print("# %s: %s" % (b["name"], b.get("error_message")), file=sys.stderr)
    sys.exit(0)
args = sys.argv[2:]
for name, counter in zip(args[0::2], args[1::2]):
    if counter in b:
        cpu = b.get("cpu_us")
        print("ours %s %.3f %s" % (name, b[counter], "%.3f" % cpu if cpu is not None and counter == "samples/s" else "-"))
EOF
}

# Ours at the defaults (a synchronous writer, one HEARTBEAT per sample) and
# at the settings a user can choose: asynchronous publication (a job thread
# that puts every sample it finds scheduled into one message; "granted": its
# bucket grants a job as it is scheduled), one piggyback HEARTBEAT per 32
# samples, the synchronous writer's coalescing (up to 8192 octets, as
# pavo_peer's default, or a datagram's 65507; the best-effort writer's too)
# and a wider send window. ddsperf's yardstick rows of this group too, only
# when the group is wanted.
allDdsperf=$ddsperf
wanted commend || { rel=; be=; ddsperf=; }
settings="BM_ReliableThroughputSettings/shmem:0/size"
shm="BM_ReliableThroughputSettings/shmem:1/size"
for size in $(sizesOf 64 1024 16384 131072); do
    ddsperfThroughput "rel_$size" "$size"
    if [ "$size" -le 16384 ]; then
        ours "$rel" "BM_ReliableThroughput/size:$size/async:0/hb:1/real_time" "rel_$size" samples/s
        ours "$rel" "BM_ReliableThroughput/size:$size/async:0/hb:32/real_time" "relhb_$size" samples/s
    fi
    ours "$rel" "BM_ReliableThroughput/size:$size/async:1/hb:1/real_time" "relasync_$size" samples/s
    ours "$rel" "BM_ReliableThroughput/size:$size/async:2/hb:1/real_time" "relgrant_$size" samples/s
    if [ "$size" -le 16384 ]; then
        for c in 8192 65507; do
            for hb in 1 32; do
                ours "$rel" "$settings:$size/async:0/hb:$hb/coalesce:$c/window:0/real_time" \
                    "relco${c}hb${hb}_$size" samples/s
            done
        done
        ours "$rel" "$settings:$size/async:1/hb:32/coalesce:0/window:0/real_time" \
            "relasynchb_$size" samples/s
    fi
    if [ "$size" -eq 131072 ]; then
        for hb in 1 32; do
            ours "$rel" "$settings:$size/async:2/hb:$hb/coalesce:0/window:128/real_time" \
                "relgrantw128hb${hb}_$size" samples/s
        done
    fi
    # Over shared memory: the defaults and the best settings over UDPv4.
    if [ "$size" -le 16384 ]; then
        ours "$rel" "$shm:$size/async:0/hb:1/coalesce:0/window:0/real_time" "relshm_$size" samples/s
        ours "$rel" "$shm:$size/async:0/hb:32/coalesce:65507/window:0/real_time" \
            "relshmco65507hb32_$size" samples/s
    fi
    if [ "$size" -le 1024 ]; then
        ours "$rel" "$shm:$size/async:0/hb:32/coalesce:8192/window:0/real_time" \
            "relshmco8192hb32_$size" samples/s
    fi
    if [ "$size" -eq 16384 ]; then
        ours "$rel" "$shm:$size/async:2/hb:1/coalesce:0/window:0/real_time" "relshmgrant_$size" \
            samples/s
    fi
    if [ "$size" -eq 131072 ]; then
        for hb in 1 32; do
            ours "$rel" "$shm:$size/async:2/hb:$hb/coalesce:0/window:128/real_time" \
                "relshmgrantw128hb${hb}_$size" samples/s
        done
    fi
    ddsperfThroughput "be_$size" "$size" -u
    ours "$be" "BM_BestEffortThroughput/shmem:0/size:$size/real_time" "be_$size" samples/s
    ours "$be" "BM_BestEffortThroughput/shmem:1/size:$size/real_time" "beshm_$size" samples/s
    ours "$be" "BM_BestEffortAsyncThroughput/size:$size/real_time" "beasync_$size" samples/s
    if [ "$size" -le 1024 ]; then
        for c in 8192 65507; do
            ours "$be" "BM_BestEffortThroughputCoalesce/shmem:0/size:$size/coalesce:$c/real_time" \
                "beco${c}_$size" samples/s
            ours "$be" "BM_BestEffortThroughputCoalesce/shmem:1/size:$size/coalesce:$c/real_time" \
                "becoshm${c}_$size" samples/s
        done
    fi
done
# The reliable latency at one piggyback HEARTBEAT per sample (the default),
# per 32 and per 256: the rarer the HEARTBEAT, the fewer round trips carry
# its ACKNACK exchange (the periodic HEARTBEAT still runs, every 5 ms; the
# rows "period 1 s" have the pub/sub layer's default period instead, so
# that no periodic HEARTBEAT wakes an event thread inside the round trips).
for size in $(sizesOf 64 1024); do
    ddsperfLatency "rellat_$size" "$size"
    for s in 0 1; do
        k=$([ $s = 1 ] && echo shm)
        ours "$rel" "BM_ReliableLatency/shmem:$s/size:$size/hb:1/real_time" \
            "rellat${k}_${size}_p50" p50_us "rellat${k}_${size}_p99" p99_us
        ours "$rel" "BM_ReliableLatency/shmem:$s/size:$size/hb:32/real_time" \
            "rellat${k}hb_${size}_p50" p50_us "rellat${k}hb_${size}_p99" p99_us
        ours "$rel" "BM_ReliableLatency/shmem:$s/size:$size/hb:256/real_time" \
            "rellat${k}hb256_${size}_p50" p50_us "rellat${k}hb256_${size}_p99" p99_us
    done
    ours "$rel" "BM_ReliableLatencyHeartbeat1s/shmem:0/size:$size/hb:32/real_time" \
        "rellathb1s_${size}_p50" p50_us "rellathb1s_${size}_p99" p99_us
    ours "$rel" "BM_ReliableLatencyHeartbeat1s/shmem:0/size:$size/hb:256/real_time" \
        "rellathb2561s_${size}_p50" p50_us "rellathb2561s_${size}_p99" p99_us
    ddsperfLatency "belat_$size" "$size" -u
    ours "$be" "BM_BestEffortLatency/shmem:0/size:$size/real_time" "belat_${size}_p50" p50_us "belat_${size}_p99" p99_us
    ours "$be" "BM_BestEffortLatency/shmem:1/size:$size/real_time" "belatshm_${size}_p50" p50_us "belatshm_${size}_p99" p99_us
done
ddsperf=$allDdsperf
# The whole stack, discovery and type plugin included: pavo_peer against
# ddsperf, turn about (ddsperf's runs again, as the neighbours' load moves).
# Throughput: the yardstick just before the three pairings with ours.
if wanted stack; then
    for mode in -r -b; do
        m=$([ "$mode" = -r ] && echo rel || echo be)
        for size in $(sizesOf 64 1024 16384 131072); do
            stackThroughput "stack_theirs_theirs_${m}_$size" "$size" theirs theirs "$mode"
            stackThroughput "stack_ours_ours_${m}_$size" "$size" ours ours "$mode"
            stackThroughput "stack_shm_ours_ours_${m}_$size" "$size" ours ours "$mode" \
                --transport udpv4+shmem
            stackThroughput "stack_ours_theirs_${m}_$size" "$size" ours theirs "$mode"
            stackThroughput "stack_theirs_ours_${m}_$size" "$size" theirs ours "$mode"
        done
    done
fi
wanted peerlat || ddsperf=
wanted peerlat || peer=
for size in $(sizesOf 64 1024); do
    ddsperfLatency "peerrellat_theirs_$size" "$size"
    peerLatency "peerrellat_$size" "$size" -r
    peerLatency "peerrellatshm_$size" "$size" -r --transport udpv4+shmem
    # ddsperf's ping and pong write keep-last 1 (a sample replaces the last
    # one, so its writer needs no acknowledgement to reclaim); ours alike.
    peerLatency "peerrelkl1lat_$size" "$size" -r --keep-last 1
    peerLatency "peerrelkl1latshm_$size" "$size" -r --keep-last 1 --transport udpv4+shmem
    ddsperfLatency "peerbelat_theirs_$size" "$size" -u
    peerLatency "peerbelat_$size" "$size" -b
    peerLatency "peerbelatshm_$size" "$size" -b --transport udpv4+shmem
done
ours "$rel" "BM_ReliablePullRepairLatency/min_time:2.000/real_time" repair_p50 p50_us
ours "$rel" "BM_RawUdpPingPong/pause_us:0/real_time" rawrtt_p50 rtt_p50_us
ours "$rel" "BM_RawUdpRepairExchange/min_time:2.000/real_time" rawexchange_p50 p50_us

python3 - "$results" <<'EOF'
import sys
theirs, ours = {}, {}
for line in open(sys.argv[1]):
    who, name, value, cpu = line.split()
    (theirs if who == "theirs" else ours)[name] = (float(value), cpu)
rows = [
    ("reliable %s samples/s, synchronous", "rel_%s", (64, 1024, 16384)),
    ("reliable %s, synchronous, hb per 32", "relhb_%s", (64, 1024, 16384)),
    ("reliable %s, asynchronous", "relasync_%s", (64, 1024, 16384, 131072)),
    ("reliable %s, asynchronous, granted", "relgrant_%s", (64, 1024, 16384, 131072)),
    ("reliable %s, asynchronous, hb per 32", "relasynchb_%s", (64, 1024, 16384)),
    ("reliable %s, coalesce 8192", "relco8192hb1_%s", (64, 1024, 16384)),
    ("reliable %s, coalesce 8192, hb per 32", "relco8192hb32_%s", (64, 1024, 16384)),
    ("reliable %s, coalesce 65507", "relco65507hb1_%s", (64, 1024, 16384)),
    ("reliable %s, coalesce 65507, hb per 32", "relco65507hb32_%s", (64, 1024, 16384)),
    ("reliable %s, granted, window 128", "relgrantw128hb1_%s", (131072,)),
    ("reliable %s, granted, window 128, hb per 32", "relgrantw128hb32_%s", (131072,)),
    ("shmem reliable %s samples/s, synchronous", "relshm_%s", (64, 1024, 16384)),
    ("shmem reliable %s, granted", "relshmgrant_%s", (16384,)),
    ("shmem reliable %s, coalesce 8192, hb per 32", "relshmco8192hb32_%s", (64, 1024)),
    ("shmem reliable %s, coalesce 65507, hb per 32", "relshmco65507hb32_%s", (64, 1024, 16384)),
    ("shmem reliable %s, granted, window 128", "relshmgrantw128hb1_%s", (131072,)),
    ("shmem reliable %s, granted, window 128, hb per 32", "relshmgrantw128hb32_%s", (131072,)),
    ("best effort %s samples/s, synchronous", "be_%s", (64, 1024, 16384, 131072)),
    ("shmem best effort %s samples/s, synchronous", "beshm_%s", (64, 1024, 16384, 131072)),
    ("best effort %s, asynchronous", "beasync_%s", (64, 1024, 16384, 131072)),
    ("best effort %s, coalesce 8192", "beco8192_%s", (64, 1024)),
    ("shmem best effort %s, coalesce 8192", "becoshm8192_%s", (64, 1024)),
    ("best effort %s, coalesce 65507", "beco65507_%s", (64, 1024)),
    ("shmem best effort %s, coalesce 65507", "becoshm65507_%s", (64, 1024)),
    ("reliable %s one-way p50 us", "rellat_%s_p50", (64, 1024)),
    ("reliable %s one-way p99 us", "rellat_%s_p99", (64, 1024)),
    ("reliable %s one-way p50 us, hb per 32", "rellathb_%s_p50", (64, 1024)),
    ("reliable %s one-way p99 us, hb per 32", "rellathb_%s_p99", (64, 1024)),
    ("reliable %s one-way p50 us, hb per 256", "rellathb256_%s_p50", (64, 1024)),
    ("reliable %s one-way p99 us, hb per 256", "rellathb256_%s_p99", (64, 1024)),
    ("reliable %s one-way p50 us, hb per 32, period 1 s", "rellathb1s_%s_p50", (64, 1024)),
    ("reliable %s one-way p99 us, hb per 32, period 1 s", "rellathb1s_%s_p99", (64, 1024)),
    ("reliable %s one-way p50 us, hb per 256, period 1 s", "rellathb2561s_%s_p50", (64, 1024)),
    ("reliable %s one-way p99 us, hb per 256, period 1 s", "rellathb2561s_%s_p99", (64, 1024)),
    ("shmem reliable %s one-way p50 us", "rellatshm_%s_p50", (64, 1024)),
    ("shmem reliable %s one-way p99 us", "rellatshm_%s_p99", (64, 1024)),
    ("shmem reliable %s one-way p50 us, hb per 32", "rellatshmhb_%s_p50", (64, 1024)),
    ("shmem reliable %s one-way p99 us, hb per 32", "rellatshmhb_%s_p99", (64, 1024)),
    ("shmem reliable %s one-way p50 us, hb per 256", "rellatshmhb256_%s_p50", (64, 1024)),
    ("shmem reliable %s one-way p99 us, hb per 256", "rellatshmhb256_%s_p99", (64, 1024)),
    ("best effort %s one-way p50 us", "belat_%s_p50", (64, 1024)),
    ("best effort %s one-way p99 us", "belat_%s_p99", (64, 1024)),
    ("shmem best effort %s one-way p50 us", "belatshm_%s_p50", (64, 1024)),
    ("shmem best effort %s one-way p99 us", "belatshm_%s_p99", (64, 1024)),
    ("pavo_peer reliable %s one-way p50 us", "peerrellat_%s_p50", (64, 1024)),
    ("pavo_peer reliable %s one-way p99 us", "peerrellat_%s_p99", (64, 1024)),
    ("pavo_peer shmem reliable %s one-way p50 us", "peerrellatshm_%s_p50", (64, 1024)),
    ("pavo_peer shmem reliable %s one-way p99 us", "peerrellatshm_%s_p99", (64, 1024)),
    ("pavo_peer reliable %s one-way p50 us, keep-last 1", "peerrelkl1lat_%s_p50", (64, 1024)),
    ("pavo_peer reliable %s one-way p99 us, keep-last 1", "peerrelkl1lat_%s_p99", (64, 1024)),
    ("pavo_peer shmem reliable %s p50 us, keep-last 1", "peerrelkl1latshm_%s_p50", (64, 1024)),
    ("pavo_peer shmem reliable %s p99 us, keep-last 1", "peerrelkl1latshm_%s_p99", (64, 1024)),
    ("pavo_peer best effort %s one-way p50 us", "peerbelat_%s_p50", (64, 1024)),
    ("pavo_peer best effort %s one-way p99 us", "peerbelat_%s_p99", (64, 1024)),
    ("pavo_peer shmem best effort %s one-way p50 us", "peerbelatshm_%s_p50", (64, 1024)),
    ("pavo_peer shmem best effort %s one-way p99 us", "peerbelatshm_%s_p99", (64, 1024)),
]
stackSizes = (64, 1024, 16384, 131072)
for mode, label in (("rel", "reliable"), ("be", "best effort")):
    for pair, shown in (("ours_ours", "pavo_peer -> pavo_peer"),
                        ("shm_ours_ours", "pavo_peer -> pavo_peer shmem"),
                        ("ours_theirs", "pavo_peer -> ddsperf"),
                        ("theirs_ours", "ddsperf -> pavo_peer")):
        rows.append(("%s %s %%s samples/s" % (shown, label), "stack_%s_%s_%%s" % (pair, mode), stackSizes))
def theirsOf(k):
    for mine, peer in (("relhb_", "rel_"), ("relasync_", "rel_"), ("relgrant_", "rel_"),
                       ("relshm", "rel_"), ("beshm_", "be_"), ("belatshm_", "belat_"),
                       ("rellatshm_", "rellat_"), ("rellatshmhb_", "rellat_"),
                       ("rellathb256_", "rellat_"), ("rellatshmhb256_", "rellat_"),
                       ("rellathb1s_", "rellat_"), ("rellathb2561s_", "rellat_"),
                       ("peerrellatshm_", "peerrellat_theirs_"),
                       ("peerrelkl1latshm_", "peerrellat_theirs_"),
                       ("peerbelatshm_", "peerbelat_theirs_"),
                       ("stack_shm_ours_ours_", "stack_theirs_theirs_"),
                       ("relasynchb_", "rel_"), ("relco", "rel_"), ("relgrantw", "rel_"),
                       ("beasync_", "be_"), ("beco", "be_"), ("rellathb_", "rellat_"),
                       ("peerrellat_", "peerrellat_theirs_"), ("peerbelat_", "peerbelat_theirs_"),
                       ("peerrelkl1lat_", "peerrellat_theirs_"),
                       ("stack_ours_ours_", "stack_theirs_theirs_"),
                       ("stack_ours_theirs_", "stack_theirs_theirs_"),
                       ("stack_theirs_ours_", "stack_theirs_theirs_")):
        if k.startswith(mine):
            return peer + k.rsplit("_", 1)[1] if mine in ("relco", "relgrantw", "beco", "relshm") else peer + k[len(mine):]
    return k
def size(n):
    return "%d KiB" % (n // 1024) if n >= 1024 else "%d B" % n
def fmt(v):
    return "%.1f k" % (v / 1000) if v >= 10000 else "%.2f" % v
print("| %-58s | %10s | %10s | %6s | %8s | %8s |" % ("", "ours", "ddsperf", "ratio", "cpu_us", "their cpu"))
print("|%s|%s|%s|%s|%s|%s|" % ("-" * 60, "-" * 12, "-" * 12, "-" * 8, "-" * 10, "-" * 10))
for label, key, sizes in rows:
    for n in sizes:
        k = key % n
        if k not in ours and theirsOf(k) not in theirs:
            continue
        o, t = ours.get(k), theirs.get(theirsOf(k))
        ratio = "%.2f" % (o[0] / t[0]) if o and t and t[0] > 0 else "-"
        print("| %-58s | %10s | %10s | %6s | %8s | %8s |" % (label % size(n),
              fmt(o[0]) if o else "-", fmt(t[0]) if t else "-", ratio,
              o[1] if o else "-", t[1] if t else "-"))
rp, rt = ours.get("repair_p50"), ours.get("rawrtt_p50")
if rp and rt:
    print("| %-58s | %10.2f | %10s | %6.2f | %8s | %8s |" % (
        "repair p50 us / raw 64 B rtt", rp[0], "%.2f" % rt[0], rp[0] / rt[0], "-", "-"))
# The same three hops on raw sockets at the repair's pace: what the machine
# charges for them whatever the protocol does (no target; beside the row above).
rx = ours.get("rawexchange_p50")
if rx and rt:
    print("| %-58s | %10.2f | %10s | %6.2f | %8s | %8s |" % (
        "raw 3-hop exchange at the repair's pace p50 us / raw rtt", rx[0], "%.2f" % rt[0],
        rx[0] / rt[0], "-", "-"))
EOF
if [ -s "$work/delivered" ]; then
    # No row may have a sample out of order (one older than, or the same
    # as, the last of its key); a reliable row must have no gap either, a
    # best-effort one may lose samples when pub outruns sub (a gap: the next
    # sample of its key further on than the successor).
    echo
    echo "pavo_peer sub's rows: pub wrote, sub received, lost, bad, out of order, gaps"
    awk '{ lost = $2 == "-" ? "-" : $2 - $3
           wrong = $4 != 0 || $5 != 0 ||
                   ($1 ~ /_rel_/ && ((lost != "-" && lost != 0) || ($6 != "-" && $6 != 0)))
           printf "%-30s %10s %10s %8s %4s %6s %8s%s\n", $1, $2, $3, lost, $4, $5, $6,
                  wrong ? "  <- not all delivered" : "" }' "$work/delivered"
fi

#!/bin/sh
# Builds the benchmarks (-DVLM_BENCH=ON, build-bench/ in the repo) and runs the codec and transform
# benchmarks against their anchors, printing one table: medians of several interleaved rounds and the
# ratio Velmora / anchor (> 1 is slower). The DDS benchmarks are not run here.
#
#   [BENCH_DIR=build-bench] scripts/bench.sh [--rounds N] [--instructions] [--no-build]
#
# --instructions counts instructions per iteration under callgrind instead of measuring time (each
# benchmark run at N and 2N fixed iterations; the difference over N is one iteration).
set -eu
cd "$(dirname "$0")/.."
rounds=5
mode=time
build=1
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --instructions) mode=instructions; shift ;;
    --no-build) build=0; shift ;;
    *) echo "usage: $0 [--rounds N] [--instructions] [--no-build]" >&2; exit 2 ;;
  esac
done
dir=${BENCH_DIR:-build-bench}
if [ $build = 1 ]; then
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_BENCH=ON -DVLM_TESTS=OFF > $dir.configure.log 2>&1 \
    || { cat $dir.configure.log; exit 1; }
  cmake --build $dir -j"${JOBS:-2}" --target msgs_bench tf_bench types_bench
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# (velmora benchmark, anchor benchmark or -) pairs, one per line: program name then the two names.
pairs="msgs Encode/Imu/runtime Encode/Imu/fastddsgen
msgs Decode/Imu/runtime Decode/Imu/fastddsgen
msgs Serialize/Imu/fixed Serialize/Imu/fastddsgen
msgs Deserialize/Imu/fixed Decode/Imu/fastddsgen
msgs Deserialize/Imu/fixed Deserialize/Imu/fastddsgen_fresh
msgs Encode/TFMessage50/runtime Encode/TFMessage50/fastddsgen
msgs Decode/TFMessage50/runtime Decode/TFMessage50/fastddsgen
msgs Decode/TFMessage50/runtime_fresh Decode/TFMessage50/fastddsgen
msgs Serialize/TFMessage50/fixed Serialize/TFMessage50/fastddsgen
msgs Deserialize/TFMessage50/fixed Decode/TFMessage50/fastddsgen
msgs Deserialize/TFMessage50/fixed Deserialize/TFMessage50/fastddsgen_fresh
msgs Encode/PointCloud2_1MiB/runtime Encode/PointCloud2_1MiB/fastddsgen
msgs Decode/PointCloud2_1MiB/runtime Decode/PointCloud2_1MiB/fastddsgen
tf BM_TfLookupLatestChain/1000 -
tf BM_TfLookupTimedChain/1000 -
tf BM_TfInsertInOrder/100000 -
types BM_ToJson/Imu BM_Encode/Imu
types BM_FromJson/Imu BM_Encode/Imu
types BM_ToJson/TFMessage50 BM_Encode/TFMessage50
types BM_FromJson/TFMessage50 BM_Encode/TFMessage50"

if [ $mode = time ]; then
  for prog in msgs tf types; do
    ./$dir/bench/${prog}_bench --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$out/$prog.json" \
      --benchmark_out_format=json > /dev/null
  done
else
  command -v valgrind > /dev/null || { echo "valgrind not found" >&2; exit 1; }
  # Iterations per benchmark: enough to dwarf noise, few enough for callgrind.
  iterations() { case $1 in *Insert*|*PointCloud2*) echo 2 ;; *) echo 200 ;; esac; }
  count() {  # program benchmark iterations -> total instructions
    VLM_BENCH_ITERATIONS=$3 valgrind --tool=callgrind --callgrind-out-file=/dev/null ./$dir/bench/$1_bench \
      --benchmark_filter="^$2(/iterations:[0-9]+)?\$" 2>&1 | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  }
  echo "$pairs" | while read -r prog a b; do
    for name in $a $b; do
      [ "$name" = - ] && continue
      grep -q "^$prog $name " "$out/ir" 2>/dev/null && continue
      n=$(iterations "$name")
      one=$(count "$prog" "$name" "$n")
      two=$(count "$prog" "$name" $((2 * n)))
      echo "$prog $name $(( (two - one) / n ))" >> "$out/ir"
    done
  done
fi

MODE=$mode OUT=$out PAIRS="$pairs" /usr/bin/python3 - <<'PY'
import json, os
out, mode = os.environ["OUT"], os.environ["MODE"]
values = {}
if mode == "time":
    for prog in ("msgs", "tf", "types"):
        for b in json.load(open(f"{out}/{prog}.json"))["benchmarks"]:
            if b.get("aggregate_name") == "median":
                ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
                values[(prog, b["run_name"])] = ns
    unit = "ns (median)"
else:
    for line in open(f"{out}/ir"):
        prog, name, n = line.split()
        values[(prog, name)] = float(n)
    unit = "instructions"
print(f"{'velmora':<38} {'anchor':<38} {unit:>14} {'anchor':>14} {'ratio':>7}")
for line in os.environ["PAIRS"].splitlines():
    prog, a, b = line.split()
    va = values.get((prog, a))
    vb = values.get((prog, b)) if b != "-" else None
    ratio = f"{va / vb:7.2f}" if va and vb else "      -"
    fa = f"{va:14.0f}" if va else "       skipped"
    fb = f"{vb:14.0f}" if vb else "             -"
    print(f"{prog + ' ' + a:<38} {b:<38} {fa} {fb} {ratio}")
PY

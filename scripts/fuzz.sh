#!/bin/sh
# Builds the libFuzzer targets of fuzz/ and runs each for a given time (or number of runs), then
# merges the inputs that add coverage into fuzz/corpus/<target>/ (libFuzzer -merge=1, so the
# committed corpus stays small). Crash, leak and timeout inputs land in BUILD/artifacts/<target>/.
#
#   scripts/fuzz.sh [-t SECONDS] [-r RUNS] [-f] [-n] [-l LOGDIR] [TARGET...]
#
#   -t  time per target (default 60 s, or no limit with -r); -r  stop after RUNS executions
#   -f  build-fuzz-fast/ without sanitizers (faster) instead of build-fuzz/ (ASan+UBSan)
#   -n  run the targets as built, without configuring and building first
#   -l  where the run logs go (default BUILD/logs)
#   TARGET  names without the _fuzz suffix (cdr_decode, fixed_codec, ...); all targets by default
#
# Exits non-zero when a target found something (its log names the artifact). The entropic input
# scheduler is off: its bookkeeping took about 60% of the time of the parser targets.
set -eu
cd "$(dirname "$0")/.."

seconds="" runs="" fast=0 logs="" build_first=1
while getopts t:r:fnl: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    f) fast=1 ;;
    n) build_first=0 ;;
    l) logs=$OPTARG ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# The sanitized build keeps assertions (no NDEBUG): RapidJSON's own checks have found faults.
if [ "$fast" = 1 ]; then build=build-fuzz-fast sanitize=OFF flags="-O2 -g -DNDEBUG"; else build=build-fuzz sanitize=ON flags="-O1 -g"; fi
logs=${logs:-$build/logs}
[ $# -gt 0 ] || set -- $(ls fuzz/*_fuzz.cpp | sed 's|^fuzz/||; s|_fuzz\.cpp$||')

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}"
# abort_on_error: a report ends in SIGABRT, which libFuzzer catches to save the input (GCC's
# sanitizers do not call libFuzzer's death callback).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}"
mkdir -p "$build" "$logs"
if [ "$build_first" = 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" -DVLM_FUZZ=ON -DVLM_FUZZ_SANITIZE=$sanitize \
    -DVLM_TESTS=OFF -DVLM_CLI=OFF > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
  cmake --build "$build" -j2 --target $(for t; do printf '%s_fuzz ' "$t"; done)
fi

# Longest input worth trying: whole MCAP files and texts are larger than single messages.
max_len() {
  case $1 in
    bag_reader) echo 16384 ;;
    idl_parser | msg_parser | definition) echo 4096 ;;
    *) echo 2048 ;;
  esac
}

limit=""
[ -n "$runs" ] && limit="-runs=$runs"
[ -n "$seconds" ] || [ -n "$runs" ] || seconds=60
[ -z "$seconds" ] || limit="$limit -max_total_time=$seconds"
status=0
for t; do
  bin=$build/fuzz/${t}_fuzz
  work=$build/work/$t
  rm -rf "$work"
  mkdir -p "$work" "$build/artifacts/$t" "fuzz/corpus/$t"
  echo "== $t ($limit)"
  # New inputs go to the first directory; the committed corpus is only read.
  if "$bin" $limit -entropic=0 -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t/" "$work" "fuzz/corpus/$t" > "$logs/$t.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^#[0-9]+ *DONE' "$logs/$t.log" || true
  else
    echo "$t: finding, see $logs/$t.log"; tail -n 30 "$logs/$t.log"; status=1
  fi
  # The corpus again from scratch: the hand-written seeds (names other than libFuzzer's hashes), then
  # every input, old or new, that adds an edge (hit counts ignored, which keeps it small).
  merged=$build/merged/$t
  rm -rf "$merged"
  mkdir -p "$merged"
  for f in "fuzz/corpus/$t"/*; do
    case ${f##*/} in *[!0-9a-f]*) cp "$f" "$merged/" ;; esac
  done
  if "$bin" -merge=1 -use_counters=0 -max_len="$(max_len "$t")" -timeout=10 \
       -artifact_prefix="$build/artifacts/$t/" "$merged" "fuzz/corpus/$t" "$work" > "$logs/$t.merge.log" 2>&1; then
    rm -f "fuzz/corpus/$t"/*
    cp "$merged"/* "fuzz/corpus/$t/"
    echo "$t: corpus of $(ls "fuzz/corpus/$t" | wc -l) inputs"
  else
    echo "$t: merge failed, see $logs/$t.merge.log"; status=1
  fi
done
exit $status

#!/bin/sh
# Builds Velmora and runs the whole test suite twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer. Run from anywhere; uses build-ci/ in the repo.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Fast DDS 2.9 itself deletes a statistics reader through a mismatched type on teardown.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:new_delete_type_mismatch=0}"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Fast DDS reads these; the tests must not pick up a user's profile.
unset FASTRTPS_DEFAULT_PROFILES_FILE ROS_DISCOVERY_SERVER FASTDDS_ENVIRONMENT_FILE || true
export SKIP_DEFAULT_XML_FILE=1

run() {
  name=$1; shift
  echo "== $name build"
  cmake -S . -B "build-ci/$name" -G Ninja "$@" > "build-ci/$name.configure.log" 2>&1 \
    || { cat "build-ci/$name.configure.log"; exit 1; }
  cmake --build "build-ci/$name" -j"$jobs"
  echo "== $name tests"
  ctest --test-dir "build-ci/$name" -j"$jobs" --output-on-failure --timeout 600
}

mkdir -p build-ci
run release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run sanitize -DCMAKE_BUILD_TYPE=Debug -DVLM_SANITIZE=ON

# ThreadSanitizer over every DDS test binary and the handle table tests (test_capi). Left out: the
# command-line tests (test_cli_dds: separate processes listening for fixed windows such as 1 s or
# 3 s, which ThreadSanitizer's slowdown overruns; minutes of run time, and the tool itself would
# need building too) and the best-effort throughput tests with 1-4 MiB samples to peer processes
# (they measure bandwidth, not threads, and drop samples when slowed down).
echo "== tsan build"
cmake -S . -B build-ci/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLM_TSAN=ON > build-ci/tsan.configure.log 2>&1 \
  || { cat build-ci/tsan.configure.log; exit 1; }
tsan_bins="test_capi $(cd build-ci/tsan && ninja -t targets all | sed -n 's/^\(test_[a-z_]*_dds\): .*/\1/p' \
  | grep -vx test_cli_dds | sort -u | tr '\n' ' ')"
cmake --build build-ci/tsan -j"$jobs" --target $tsan_bins
# The test suites of those binaries, for ctest.
suites=$(for b in $tsan_bins; do "$(find build-ci/tsan/tests -type f -name "$b")" --gtest_list_tests; done \
  | sed -n 's/^\([^ ][^ ]*\)\.\( .*\)\{0,1\}$/\1/p' | sort -u | paste -sd'|')
echo "== tsan tests"
TSAN_OPTIONS="suppressions=$(pwd)/scripts/tsan.supp halt_on_error=1" \
  ctest --test-dir build-ci/tsan -j"$jobs" --output-on-failure --timeout 600 \
    -R "^($suites)\." -E '^Processes/LargeSamples\.'

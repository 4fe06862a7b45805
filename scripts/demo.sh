#!/bin/sh
# Builds Velmora and its example programs, then runs the demo inside a private network namespace
# (loopback only), so no DDS traffic leaves this machine.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLM_TESTS=OFF > build-demo.log 2>&1 \
  || { cat build-demo.log; exit 1; }
cmake --build build-demo -j"$(nproc)" >> build-demo.log 2>&1 || { tail -50 build-demo.log; exit 1; }
unset FASTRTPS_DEFAULT_PROFILES_FILE ROS_DISCOVERY_SERVER FASTDDS_ENVIRONMENT_FILE || true
export SKIP_DEFAULT_XML_FILE=1
exec scripts/netns-run sh examples/run-demo.sh build-demo/examples

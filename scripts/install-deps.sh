#!/bin/sh
# Installs the Debian 12 packages needed to build, test and run Velmora.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    build-essential cmake ninja-build pkg-config git iproute2 util-linux \
    libfastrtps-dev libfastcdr-dev liblz4-dev libzstd-dev zlib1g-dev libisal-dev \
    libgtest-dev libgmock-dev googletest libbenchmark-dev \
    cyclonedds-dev cyclonedds-tools libclang-rt-14-dev \
    rapidjson-dev libsimdjson-dev libfmt-dev libcli11-dev libyaml-cpp-dev libssl-dev \
    python3 python3-pytest graphviz fastdds-tools fastddsgen ccache \
    >/dev/null

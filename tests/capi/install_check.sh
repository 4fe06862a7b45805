#!/bin/sh
# Installs Velmora into a temporary prefix and builds a C program against it with pkg-config and
# with CMake's find_package.
set -eu
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
cat > "$tmp/main.c" <<'C'
#include <stdio.h>
#include <velmora/velmora.h>
#include <velmora/msgs.h>
int main(void) { printf("%s\n", vlm_version_string()); return vlm_abi_version() == 2 ? 0 : 1; }
C
libdir=$(dirname "$(find "$tmp/prefix" -name velmora.pc)")/..
PKG_CONFIG_PATH="$libdir/pkgconfig" cc -std=c11 -Wall -Werror "$tmp/main.c" -o "$tmp/by_pkgconfig" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs velmora)
LD_LIBRARY_PATH="$libdir" "$tmp/by_pkgconfig" | grep -qx 0.1.0
mkdir "$tmp/proj"
cat > "$tmp/proj/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(velmora REQUIRED)
add_executable(consumer ../main.c)
target_link_libraries(consumer PRIVATE velmora::velmora)
CM
cmake -S "$tmp/proj" -B "$tmp/proj/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" > /dev/null
cmake --build "$tmp/proj/build" > /dev/null
"$tmp/proj/build/consumer" | grep -qx 0.1.0
echo "installed library builds with pkg-config and find_package"
# The Python package installed from the prefix finds the prefix's library by itself.
if /usr/bin/python3 -c "import setuptools" 2>/dev/null; then
  /usr/bin/python3 -m pip install -q --no-build-isolation --no-deps --target "$tmp/site" \
    "$tmp/prefix/share/velmora/python" > /dev/null 2>&1
  (unset VELMORA_LIBRARY; cd "$tmp" && PYTHONPATH="$tmp/site" /usr/bin/python3 -c "
import velmora, velmora._lib as l
assert velmora.library_version() == '0.1.0'
assert l.lib().path.startswith('$tmp/prefix/'), l.lib().path
")
  echo "installed Python package loads the installed library"
fi

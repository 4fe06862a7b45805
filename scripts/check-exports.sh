#!/bin/sh
# Checks that a shared library exports exactly the functions its public headers declare with VLM_API,
# and nothing but vlm_* and velmora_* symbols.
# Usage: check-exports.sh LIBRARY HEADER...
set -eu
lib=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBR]$/ {print $3}' | sort -u > "$tmp/exported"
cat "$@" | tr '\n' ' ' | sed 's/;/;\n/g' | grep 'VLM_API' \
  | sed -n 's/.*[^A-Za-z0-9_]\(\(vlm\|velmora\)_[A-Za-z0-9_]*\) *(.*/\1/p' | sort -u > "$tmp/declared"
status=0
if grep -v -E '^(vlm_|velmora_)' "$tmp/exported" > "$tmp/foreign"; then
  echo "exported symbols outside vlm_/velmora_:"; cat "$tmp/foreign"; status=1
fi
if ! diff -u "$tmp/declared" "$tmp/exported" > "$tmp/diff"; then
  echo "declared (-) and exported (+) functions differ:"; grep '^[-+][a-z]' "$tmp/diff" || true; status=1
fi
echo "$(wc -l < "$tmp/exported") symbols exported"
exit $status

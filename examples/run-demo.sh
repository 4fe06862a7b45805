#!/bin/sh
# Runs the demo programs; called by scripts/demo.sh inside a private network namespace.
set -eu
bin=$1
root=$(cd "$(dirname "$0")/../interfaces" && pwd)
work=$(mktemp -d)
talker_pid=
cleanup() {
  if [ -n "$talker_pid" ]; then kill "$talker_pid" 2>/dev/null || true; wait "$talker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== talker and listener (two processes): topic, service, action, bag"
"$bin/demo" talker "$root" &
talker_pid=$!
"$bin/demo" listener "$root" "$work/chatter.mcap"
kill "$talker_pid"
wait "$talker_pid" || true
talker_pid=

echo "== replay of the bag"
"$bin/demo" replay "$root" "$work/chatter.mcap"

echo "== transforms"
"$bin/demo" transforms
echo "demo finished"

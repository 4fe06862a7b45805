#!/bin/sh
# Runs the demo programs; called by scripts/demo.sh inside a private network namespace.
set -eu
bin=$1
"$bin/demo"

#!/usr/bin/env bash
# Measures what the trace costs a send: varnel-send with a sender that keeps
# the protocol and ends with varnel (varnel-sim, at once), with and without
# --trace, timed by hyperfine. The traced send must cost no more than about
# 50 ms beyond the untraced one: its watch ends once varnel and the sender
# have ended and every change before is told, not after a linger.
#   bench/send.sh [RUNS]   runs of each (default 20)
# Builds the release preset first; needs hyperfine (script/bootstrap lists it).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
work=$(mktemp -d /tmp/varnel-send-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sms"
cp build/release/varnel build/release/varnel-send build/release/varnel-sim "$work/sms/"

echo "== machine"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/ {print $2}') GiB; $(uname -sr)"
echo "varnel $(git describe --always --dirty 2>/dev/null), g++ $(g++ -dumpversion), release build"

send="$work/sms/varnel-send"
sender="$work/sms/varnel-sim --beside $work/sms/varnel --send-time 0 -o 0"
hyperfine --warmup 2 --runs "$runs" --export-markdown "$work/send.md" \
  -n untraced "$send -- $sender" \
  -n traced "$send --trace $work/trace.log -- $sender"
cat "$work/send.md"
echo "traced sends whose trace says 'protocol kept': $(grep -c 'run 1: protocol kept' "$work/trace.log")"

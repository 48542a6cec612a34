#!/usr/bin/env bash
# Measures varnel-trace: its CPU time while it watches an idle folder, and
# how often it tells two changes a given time apart in their order.
#   bench/trace.sh [SECONDS]   how long to watch the idle folder (default 60)
# Builds the release preset first; needs Python 3.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
work=$(mktemp -d /tmp/varnel-trace-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== machine"
echo "$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/ {print $2}') GiB; $(uname -sr)"
echo "varnel $(git describe --always --dirty 2>/dev/null), g++ $(g++ -dumpversion), release build"

python3 - build/release/varnel-trace "$work" "$seconds" <<'PY'
import os, signal, subprocess, sys, tempfile, time

trace, work, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])

def idle_cpu(watch):
    """CPU milliseconds of a trace that watches an empty folder for `watch`
    seconds after its first look, start-up and summary included."""
    idle = tempfile.mkdtemp(dir=work)
    proc = subprocess.Popen([trace, "--dir", idle], stdout=subprocess.PIPE)
    proc.stdout.readline()  # it has looked once: from here on it is idle
    time.sleep(watch)
    proc.send_signal(signal.SIGINT)
    _, _, usage = os.wait4(proc.pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000

print("== CPU time of a trace of an idle folder")
start = min(idle_cpu(0) for _ in range(5))
watched = idle_cpu(seconds)
print("start-up and end: %.3f ms; over %g s: %.3f ms, so %.3f ms per minute of watching"
      % (start, seconds, watched, max(0.0, watched - start) * 60 / seconds))

print("== order of an outcome marker made a given time after the finish marker")
for gap_ms in (50, 30, 10):
    kept_order = 0
    tries = 50
    for n in range(tries):
        folder = os.path.join(work, "order-%d-%d" % (gap_ms, n))
        os.mkdir(folder)
        run = subprocess.Popen([trace, "--dir", folder, "--runs", "1"], stdout=subprocess.PIPE)
        run.stdout.readline()
        for index, pause in ((5, 0.1), (6, gap_ms / 1000), (1, 0.1)):
            open(os.path.join(folder, "E%d.$$$" % index), "wb").close()
            time.sleep(pause)
        for index in (1, 5, 6):
            os.remove(os.path.join(folder, "E%d.$$$" % index))
        out = run.stdout.read().decode()
        run.wait()
        kept_order += "E1.$$$ appeared after the finish marker" in out
    print("%d ms apart: told in their order in %d of %d runs" % (gap_ms, kept_order, tries))
PY

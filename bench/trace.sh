#!/usr/bin/env bash
# Measures varnel-trace: its CPU time while it watches an idle folder (empty,
# beside 10,000 other files, and beside a log another program appends to
# 200 times a second) and while a run is under way, the number of
# lines it writes for a large detail text written in small pieces, and how
# often it tells two changes a given time apart in their order.
#   bench/trace.sh [SECONDS]   how long each CPU measure watches (default 10)
# Builds the release preset first; needs Python 3.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
work=$(mktemp -d /tmp/varnel-trace-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== machine"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/ {print $2}') GiB; $(uname -sr)"
echo "varnel $(git describe --always --dirty 2>/dev/null), g++ $(g++ -dumpversion), release build"

python3 - build/release/varnel-trace "$work" "$seconds" <<'PY'
import os, signal, subprocess, sys, tempfile, time

trace, work, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])


def folder(others=0):
    path = tempfile.mkdtemp(dir=work)
    for n in range(others):
        open(os.path.join(path, "other-%05d.txt" % n), "wb").close()
    return path


def marker(path, index):
    return os.path.join(path, "E%d.$$$" % index)


def cpu_ms(path, watch, during=None):
    """CPU milliseconds of a trace of `path` over `watch` seconds after its
    first look, start-up and summary included; `during` runs meanwhile.
    Returns (CPU ms, the trace's lines)."""
    proc = subprocess.Popen([trace, "--dir", path], stdout=subprocess.PIPE)
    proc.stdout.readline()  # it has looked once
    started = time.monotonic()
    if during:
        during()
    time.sleep(max(0.0, watch - (time.monotonic() - started)))
    proc.send_signal(signal.SIGINT)
    out = proc.stdout.read().decode()
    _, _, usage = os.wait4(proc.pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000, out.splitlines()


start = min(cpu_ms(folder(), 0)[0] for _ in range(5))
print("== CPU time (start-up and end: %.3f ms, the least of 5, taken off below)" % start)
idle, _ = cpu_ms(folder(), seconds)
print("idle, empty folder: %.3f ms over %g s, so %.3f ms per minute"
      % (idle, seconds, max(0.0, idle - start) * 60 / seconds))
crowded = folder(10000)
idle, _ = cpu_ms(crowded, seconds)
print("idle, beside 10,000 other files: %.3f ms over %g s, so %.3f ms per minute"
      % (idle, seconds, max(0.0, idle - start) * 60 / seconds))
logging = folder()
stop_logging = []


def log_beside():
    """Another program's log beside the markers, appended 200 times a
    second, in a thread of its own."""
    import threading

    def append():
        with open(os.path.join(logging, "sender.log"), "ab", buffering=0) as f:
            while not stop_logging:
                f.write(b"a line of another program's log\n")
                time.sleep(0.005)
    threading.Thread(target=append, daemon=True).start()


idle, _ = cpu_ms(logging, seconds, log_beside)
stop_logging.append(True)
print("idle, beside a log appended 200 times a second: %.3f ms over %g s, so %.3f ms per second"
      % (idle, seconds, max(0.0, idle - start) / seconds))
running = folder()
busy, _ = cpu_ms(running, seconds, lambda: open(marker(running, 5), "wb").close())
print("a run under way (start marker, no finish), default interval: %.3f ms over %g s, "
      "so %.3f ms per second" % (busy, seconds, max(0.0, busy - start) / seconds))

print("== a detail text of 10 MB written in pieces of 126 bytes")
piece = b"x" * 125 + b"\n"
pieces = 10 * 1000 * 1000 // len(piece)


def detail_text(batch, pause):
    """The lines the trace writes on E3.$$$ while the text is written, in
    batches of `batch` pieces (each its own write) `pause` seconds apart."""
    path = folder()
    written = {}

    def write():
        open(marker(path, 5), "wb").close()
        began = time.monotonic()
        with open(marker(path, 3), "wb", buffering=0) as f:
            for n in range(pieces):
                f.write(piece)
                if pause and n % batch == batch - 1:
                    time.sleep(pause)
        written["seconds"] = time.monotonic() - began

    cpu, lines = cpu_ms(path, max(seconds, 15), write)
    told = [line for line in lines if "E3.$$$" in line]
    print("%d writes over %.2f s: %d lines on E3.$$$ (one per 100 ms at most: %d), "
          "%.1f ms of CPU in all" % (pieces, written["seconds"], len(told),
                                     int(written["seconds"] * 10) + 2, cpu))


detail_text(pieces, 0)  # as fast as it goes
detail_text(80, 0.01)   # about 10 KB every 10 ms

print("== order of an outcome marker made a given time after the finish marker")
for gap_ms in (50, 30, 10):
    kept_order = 0
    tries = 50
    for n in range(tries):
        path = folder()
        run = subprocess.Popen([trace, "--dir", path, "--runs", "1", "--linger", "0"],
                               stdout=subprocess.PIPE)
        run.stdout.readline()
        for index, pause in ((5, 0.1), (6, gap_ms / 1000), (1, 0.1)):
            open(marker(path, index), "wb").close()
            time.sleep(pause)
        for index in (1, 5, 6):
            os.remove(marker(path, index))
        out = run.stdout.read().decode()
        run.wait()
        kept_order += any("BREACH" in line and "E1.$$$ appeared" in line
                          for line in out.splitlines())
    print("%d ms apart: told in their order in %d of %d runs" % (gap_ms, kept_order, tries))
PY

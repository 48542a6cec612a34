#!/usr/bin/env python3
"""What the end-to-end suites share: the programs under test, as named on
the command line, and the means to run them the way a user does.

    SUITE.py --binary PATH [--target posix|windows] [--launcher CMD]
             [--sim PATH] [--trace PATH] [--send PATH] [--helper PATH]
             [unittest args...]

--target names the system the executables were built for: on Windows every
line feed reaches standard output as carriage return and line feed, and
the cases that only one system has run only there. --launcher runs the
executables through another program (Wine for a Windows build on Linux).
--sim, --trace and --send are varnel-sim, varnel-trace and varnel-send; --helper is the tests'
own Windows helper program (varnel-test-helper.exe).
"""
import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the varnel executable to test")
    parser.add_argument("--launcher", default="", help="command that runs the executable")
    parser.add_argument("--target", choices=("posix", "windows"), default="posix",
                        help="the system the executable was built for")
    parser.add_argument("--sim", default="", help="varnel-sim, to play the sending program")
    parser.add_argument("--trace", default="", help="varnel-trace, to watch the marker folder")
    parser.add_argument("--send", default="", help="varnel-send, to run one send")
    parser.add_argument("--helper", default="", help="varnel-test-helper.exe (Windows)")
    return parser.parse_known_args()


# Read before the tests are defined: some are skipped under a launcher.
ARGS, UNITTEST_ARGS = parse_arguments()
BINARY = os.path.abspath(ARGS.binary)
LAUNCHER = shlex.split(ARGS.launcher)
WINDOWS = ARGS.target == "windows"
POSIX = ARGS.target == "posix"
CRLF = WINDOWS  # a Windows console program writes text mode
# Run under Wine: the Windows build on a POSIX host, where Wine maps the
# host's / to drive Z:.
HOST_POSIX = os.name == "posix"
WINE = WINDOWS and HOST_POSIX and bool(LAUNCHER)
SIM = os.path.abspath(ARGS.sim) if ARGS.sim else ""
TRACE = os.path.abspath(ARGS.trace) if ARGS.trace else ""
SEND = os.path.abspath(ARGS.send) if ARGS.send else ""
HELPER = os.path.abspath(ARGS.helper) if ARGS.helper else ""

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(TESTS, "..", "examples")
sys.path.insert(0, TESTS)  # for the tables the suites share with the unit tests

BANNER = b"\nVarnel v.1.2 SMS sending status monitor, (c) 2026 the Varnel developers\n\n"
WAITING = b"[STATUS] Waiting for SMS start"
SENDING = b"[STATUS] Message sending"
TIMEOUT = b"[ERROR#] Timeout. SMS was't start\n"
OUTCOME_TEXT = {
    0: b"\n[STATUS] Message sended successful\n",
    1: b"\n[ERROR#] Dial-up connection failed\n",
    2: b"\n[STATUS] Connecting to SMTP-server fail\n",
    3: b"\n[STATUS] Message sending fail\n",
    4: b"\n[ERROR#] Name not found\n",
}
TAG = b"[ERROR#] "
RUN_TIMEOUT = 60  # seconds; no run that ends by itself comes near it


def console(text):
    """The bytes that reach standard output for `text` written by varnel."""
    return text.replace(b"\n", b"\r\n") if CRLF else text


def outcome_report(outcome, detail=b"", start_dots=0, finish_dots=0):
    return console(BANNER + WAITING + b"." * start_dots + b"\n" + SENDING + b"." * finish_dots +
                   OUTCOME_TEXT[outcome] + detail)


def timeout_report():
    return console(BANNER + WAITING + b"." * 20 + b"\n" + TIMEOUT)


def tagged(*pieces):
    return b"".join(TAG + p for p in pieces)


def default_signals():
    # A user's console delivers Ctrl+C with its default effect, whatever the
    # shell that started the test suite ignores.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def system_path(path):
    """`path` as the executable sees it (Wine maps the host's / to Z:)."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def system_path_length(path):
    return len(system_path(path))


def long_dirname(root, name, length):
    """Nested folder names made of `name`, at most 80 characters each (a
    Linux name holds 255 bytes), such that the folder's Windows path under
    `root` is `length` characters long."""
    parts, left = [], length - system_path_length(root)
    while left > 0:
        take = min(left - 1, 80)
        if left - take - 1 == 1:  # leave no name of length 0
            take -= 1
        part = (name * take)[:take]
        parts.append(part[:-1] + "x" if part.endswith(" ") else part)
        left -= take + 1
    return os.path.join(*parts)


def process_state(pid):
    """The state letter of process `pid` (Linux's /proc), None once it is
    gone; "Z" once it has ended, until its parent reaps it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def copy_program(source, destination):
    """Copies `source` to `destination` (a file or a folder), mode and times
    too, by a cp of its own: the copy is then never open for writing in
    this process, where a process forked meanwhile by another thread would
    inherit it and keep it from being run ("Text file busy")."""
    subprocess.run(["cp", "-p", source, destination], check=True)


class Install:
    """A copy of varnel in a directory of its own, where its markers live.

    The directory's name has a blank in it, as many Windows paths do."""

    def __init__(self, test, dirname="varnel dir", exename=None):
        self.root = tempfile.mkdtemp(prefix="varnel-e2e-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.dir = os.path.join(self.root, dirname)
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, exename or os.path.basename(BINARY))
        copy_program(BINARY, self.exe)

    def marker(self, index):
        return os.path.join(self.dir, "E%d.$$$" % index)

    def put(self, *indexes, content=b""):
        for index in indexes:
            with open(self.marker(index), "wb") as f:
                f.write(content)

    def left(self):
        """The indexes of the markers that remain as files."""
        return {i for i in range(1, 7) if os.path.isfile(self.marker(i))}

    def command(self, exe=None, args=()):
        return LAUNCHER + [exe or self.exe] + list(args)

    def run(self, args=(), exe=None, cwd=None, stdout=subprocess.PIPE, **kwargs):
        proc = subprocess.run(self.command(exe, args), stdout=stdout, stdin=subprocess.DEVNULL,
                              cwd=cwd or self.root, timeout=RUN_TIMEOUT, **kwargs)
        return proc.returncode, proc.stdout

    def start(self):
        return LiveRun(self.command(), self.root)

    def sim(self, *args):
        """Starts varnel-sim on this directory."""
        return subprocess.Popen(LAUNCHER + [SIM, "--dir", self.dir] + list(args),
                                stdin=subprocess.DEVNULL, cwd=self.root)


class LiveRun:
    """A run whose standard output is read, with arrival times, while it goes on."""

    def __init__(self, command, cwd, env=None, **popen):
        """`popen`: more arguments of Popen (stderr, start_new_session...)."""
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     cwd=cwd, env=env,
                                     preexec_fn=default_signals if HOST_POSIX else None, **popen)
        self.chunks = []  # (monotonic time, bytes)
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 4096)
            with self.lock:
                self.chunks.append((time.monotonic(), data))
                self.lock.notify_all()
            if not data:
                return

    def output(self):
        with self.lock:
            return b"".join(d for _, d in self.chunks)

    def wait_for(self, pattern, timeout=30):
        """The arrival time of the chunk that completed `pattern`."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                seen = b""
                for when, data in self.chunks:
                    seen += data
                    if pattern in seen:
                        return when
                left = deadline - time.monotonic()
                if left <= 0 or (self.chunks and not self.chunks[-1][1]):
                    raise AssertionError("never saw %r in %r" % (pattern, seen))
                self.lock.wait(left)

    def finish(self, timeout=RUN_TIMEOUT):
        code = self.proc.wait(timeout)
        self.reader.join(timeout)
        self.proc.stdout.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.finish()


def helper(*args, **kwargs):
    """Runs the tests' Windows helper program to its end; returns its output."""
    return subprocess.run(LAUNCHER + [HELPER] + list(args), stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, check=True, timeout=RUN_TIMEOUT,
                          **kwargs).stdout


class Holder:
    """Another process that holds a file open for writing, sharing it with
    readers or with no one, until it is released."""

    def __init__(self, test, path, sharing):
        self.proc = subprocess.Popen(LAUNCHER + [HELPER, "hold", system_path(path), sharing],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        test.addCleanup(self.release)
        test.assertEqual(self.proc.stdout.readline().strip(), b"held")

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(RUN_TIMEOUT)
            self.proc.stdout.close()


def tree(root, skip=None):
    """Every file and folder under `root` (but `skip`), with each file's bytes."""
    found = {}
    for here, dirs, files in os.walk(root):
        if skip and os.path.samefile(here, skip):
            dirs[:] = []
            continue
        for name in dirs:
            found[os.path.relpath(os.path.join(here, name), root)] = None
        for name in files:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def main():
    """Runs the tests of the suite that imported the harness, with the
    arguments that the harness did not take."""
    unittest.main(module="__main__", argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)


def code_page_1252_env():
    """The environment in which Wine's ANSI code page is 1252 (LANG=C.UTF-8),
    checked with the helper: folders with letters that code page cannot
    spell are then the case to test."""
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("LOCPATH", None)
    code_page = helper("acp", env=env).strip()
    if WINE and code_page != b"1252":
        raise AssertionError("Wine's ANSI code page is %r, not 1252, under LANG=C.UTF-8" % code_page)
    return env

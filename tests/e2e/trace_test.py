#!/usr/bin/env python3
"""End-to-end tests of varnel-trace: the real program watching a marker
folder while varnel-sim plays the sender (keeping the protocol or breaking
it on purpose) and the real varnel runs, beside the long-running trace
(--dir, --runs) or as the child of the trace (varnel-trace -- varnel). The
command line is the harness's (harness.py); --trace and --sim are needed.

Each sending of the tables is played three times: varnel alone, varnel
beside the long-running trace, and varnel run by the trace. varnel's bytes
(but for its rows of dots), exit status and folder afterwards must be the
same each time, and the trace's lines the ones that this sending calls for.

The sender is varnel-sim started ahead and held at --wait-input, then
released right after varnel's first poll (its first progress dot): every
move of the sender then falls at a known place between varnel's polls, with
at least 300 ms to spare, however long a program takes to start (under
Wine, seconds on a busy machine). Where the move's place does not change
what varnel reports, a release that comes late only adds dots.
"""
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

from harness import (HELPER, LAUNCHER, POSIX, RUN_TIMEOUT, SENDING, SIM, TRACE, WAITING, WINDOWS,
                     WINE, code_page_1252_env, copy_program, default_signals, Install, LiveRun,
                     long_dirname, main, outcome_report, process_state, system_path,
                     system_path_length, tagged, timeout_report)

OUTCOME_WORDS = {0: "sent", 1: "the dial-up connection failed",
                 2: "connecting to the SMTP server failed", 3: "sending the message failed",
                 4: "a name was not found", 10: "sending never started"}
BOM = b"\xff\xfe"  # UTF-16LE
# Started programs at once, but not so many that Wine's server falls behind.
PARALLEL = 6


def m(index):
    """The name of marker `index` as a pattern: E5\\.\\$\\$\\$."""
    return re.escape("E%d.$$$" % index)


def trace_text(data, into_file):
    """The text of the trace's bytes. On Windows a file gets UTF-16LE after a
    byte order mark (Notepad and `type` read that), a pipe UTF-8; elsewhere
    both get UTF-8. Lines end in CR LF on Windows."""
    if WINDOWS and into_file:
        if not data.startswith(BOM):
            raise AssertionError("no byte order mark: %r" % data[:40])
        text = data[len(BOM):].decode("utf-16-le")
    else:
        text = data.decode("utf-8")
    if WINDOWS:
        if re.search("(?<!\r)\n", text):
            raise AssertionError("a line feed without a carriage return: %r" % text)
        text = text.replace("\r\n", "\n")
    return text


class Trace:
    """The long-running varnel-trace, its lines read from a pipe as they come."""

    def __init__(self, test, args, env=None, **popen):
        self.run = LiveRun(LAUNCHER + [TRACE] + list(args), os.getcwd(), env=env, **popen)
        test.addCleanup(self.stop)
        # Its first line says that it has taken its first look.
        self.run.wait_for(b"watching", timeout=RUN_TIMEOUT)

    def wait_for(self, text, timeout=RUN_TIMEOUT):
        return self.run.wait_for(text.encode(), timeout)

    def finish(self):
        """The exit status and the lines (without the first), once it has ended."""
        code = self.run.finish()
        return code, self.lines()

    def all_lines(self):
        return trace_text(self.run.output(), into_file=False).splitlines()

    def lines(self):
        return self.all_lines()[1:]

    def stop(self):
        self.run.kill()


def kill_group(run):
    """Kills every process of the group that `run` leads."""
    try:
        os.killpg(run.proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    if run.proc.returncode is None:
        run.finish()


def run_through_trace(test, args, cwd, **popen):
    """varnel-trace ARGS -- PROGRAM started in a process group of its own,
    as a console starts a job, with its standard output (the program's) read
    as it comes. When the test ends the whole group is killed: a trace
    killed outright cannot end its program on every system."""
    run = LiveRun(LAUNCHER + [TRACE] + list(args), cwd, start_new_session=True, **popen)
    test.addCleanup(kill_group, run)
    return run


class Sender:
    """varnel-sim in `v`'s folder, started at once but held at --wait-input
    until go(), so that its moves count from a moment of the test's choosing
    and not from its start."""

    def __init__(self, test, v, args):
        self.proc = subprocess.Popen(
            LAUNCHER + [SIM, "--dir", system_path(v.dir), "--wait-input", "-v"] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=v.root)
        test.addCleanup(self.kill)
        # -v tells each step before it plays it: the first is the wait.
        ready = self.proc.stderr.readline()
        if b"wait for a line on standard input" not in ready:
            raise AssertionError("varnel-sim %s: %r" % (args, ready))

    def go(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.close()

    def wait(self):
        self.proc.stderr.read()
        return self.proc.wait(RUN_TIMEOUT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(RUN_TIMEOUT)
        self.proc.stdin.close()
        self.proc.stderr.close()


def folder(path, skip=()):
    """The entries of `path` but `skip`: a file's bytes, "dir" or "other"
    (a FIFO is never opened here)."""
    found = {}
    for name in os.listdir(path):
        if name in skip:
            continue
        full = os.path.join(path, name)
        mode = os.lstat(full).st_mode
        if stat.S_ISDIR(mode):
            found[name] = "dir"
        elif stat.S_ISREG(mode):
            with open(full, "rb") as f:
                found[name] = f.read()
        else:
            found[name] = "other"
    return found


def make_old(v, *indexes):
    """Markers left by an interrupted run an hour ago."""
    old = time.time() - 3600
    for index in indexes:
        v.put(index)
        os.utime(v.marker(index), (old, old))


def fifo_with_a_waiting_writer(test, v):
    """Once the start marker is there, E3.$$$ as a FIFO that another process
    is waiting to write into: its open returns only once a reader opens the
    FIFO. Gives a probe that is true while the writer is still waiting."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while not os.path.exists(v.marker(5)) and time.monotonic() < deadline:
        time.sleep(0.001)
    os.mkfifo(v.marker(3))
    writer = subprocess.Popen(
        [sys.executable, "-c", "import os, sys; fd = os.open(sys.argv[1], os.O_WRONLY); "
                               "os.write(fd, b'text')", v.marker(3)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (writer.kill(), writer.wait()))
    return lambda: writer.poll() is None


class Case:
    """A sending, with what varnel makes of it and what the trace says.

    `senders`: the varnel-sim arguments of each sender, released one after
    the other, each once the one before has ended. `said`: patterns that
    lines of the trace match, in this order, in both forms; VERB stands
    for "reports" (long-running trace) or "reported" (the trace's own
    varnel). `summary`: the long-running trace's words for the outcome,
    when they are not those of varnel's status. `predicted`: whether the
    trace that runs varnel says that varnel reported what it predicted
    (None: not looked at). `left`: the folder's entries afterwards ("dir"
    for a directory, else the marker's bytes). `long_unclear`: the
    long-running trace, which cannot know whose the markers there when it
    began are, proves no breach and keeps none. `busy_unclear`: the line a
    trace may say in place of its BREACH where a busy machine put the
    sender's move and varnel's read too close together for it to tell.
    `after_varnel`: the senders are released once varnel has ended, not at
    its first poll."""

    def __init__(self, name, senders, status, echoed=b"", left=None, kept=True, said=(),
                 long_said=(), child_said=(), summary=None, setup=None, during=None,
                 long=True, linger=("--linger", "2"), beside_link=False, predicted=True,
                 long_unclear=False, busy_unclear=None, after_varnel=False):
        self.name = name
        self.senders = senders
        self.status = status
        self.echoed = echoed
        self.left = left or {}
        self.kept = kept
        self.said = list(said)
        self.long_said = list(long_said)
        self.child_said = list(child_said)
        self.summary = summary
        self.setup = setup
        self.during = during
        self.long = long
        self.linger = list(linger)
        self.beside_link = beside_link
        self.predicted = predicted
        self.long_unclear = long_unclear
        self.busy_unclear = busy_unclear
        self.after_varnel = after_varnel

    def report(self):
        if self.status == 10:
            return timeout_report()
        return outcome_report(self.status, self.echoed, start_dots=1)


class Played:
    """What one play of a case left: varnel's status, output and folder, and
    the trace's exit status, lines and verdict."""
    status = output = entries = trace_status = lines = verdict = header = probe = None


def play(test, case, form):
    """Plays `case` with varnel alone ("alone"), beside the long-running
    trace ("long") or run by the trace ("child")."""
    v = Install(test)
    exe = v.exe
    if case.beside_link:
        # varnel reached through a symbolic link in another folder: the
        # markers are those beside the real file.
        links = os.path.join(v.root, "links")
        os.mkdir(links)
        exe = os.path.join(links, "varnel")
        os.symlink(v.exe, exe)
    if case.setup:
        case.setup(v)
    senders = [Sender(test, v, args) for args in case.senders]
    played = Played()
    verdict = os.path.join(v.root, "verdict")
    errors = os.path.join(v.root, "trace.log")
    trace = None
    if form == "long":
        where = (["--beside", system_path(exe)] if case.beside_link
                 else ["--dir", system_path(v.dir)])
        # Started on a folder without markers, as a wrapper starts it,
        # unless the case leaves some there first.
        fresh = [] if case.setup else ["--fresh"]
        trace = Trace(test, where + ["--runs", "1", "--verdict", system_path(verdict)] + fresh
                      + case.linger)
    if form == "child":
        with open(errors, "wb") as stderr:  # the trace's lines
            monitor = run_through_trace(test, ["--verdict", system_path(verdict)] + case.linger
                                        + ["--", system_path(exe)], v.root, stderr=stderr)
    else:
        monitor = LiveRun(LAUNCHER + [exe], v.root)
        test.addCleanup(monitor.kill)
    monitor.wait_for(WAITING + b".")  # varnel's first poll, a second before its second
    if case.after_varnel:
        wait_for_varnel_end(monitor, errors if form == "child" else None)
    for sender in senders[:-1]:
        sender.go()
        sender.wait()
    senders[-1].go()
    probe = case.during(test, v) if case.during else None
    played.status = monitor.finish()
    played.output = monitor.output()
    if senders[-1].wait() != 0:
        raise AssertionError("varnel-sim failed")
    played.probe = probe() if probe else None
    if trace:
        played.trace_status, played.lines = trace.finish()
        played.header = trace.all_lines()[0]
    if form == "child":
        played.trace_status = played.status
        with open(errors, "rb") as f:
            lines = trace_text(f.read(), into_file=True).splitlines()
        played.header, played.lines = lines[0], lines[1:]
    if form != "alone":
        with open(verdict, "rb") as f:
            played.verdict = f.read()
    played.entries = folder(v.dir, skip={os.path.basename(v.exe)})
    played.dir = v.dir
    return played


def wait_for_varnel_end(monitor, errors):
    """Waits until varnel has ended: `monitor` itself, or where the trace
    (`monitor`) runs varnel, once the trace has said so in its file
    `errors`."""
    if errors is None:
        monitor.proc.wait(RUN_TIMEOUT * 2)
        return
    said = "varnel ended with exit status".encode("utf-16-le" if WINDOWS else "utf-8")
    deadline = time.monotonic() + RUN_TIMEOUT * 2
    while True:
        ended = monitor.proc.poll() is not None  # the trace: its file is whole
        with open(errors, "rb") as f:
            data = f.read()
        if said in data:
            return
        if ended or time.monotonic() > deadline:
            raise AssertionError("the trace never told varnel's end: %r" % data)
        time.sleep(0.05)


def play_all(test, cases):
    """Plays every case in each form, several at once; returns
    {(case name, form): Played, or the exception that ended the play}."""
    results = {}
    slots = threading.Semaphore(PARALLEL)

    def one(case, form):
        with slots:
            try:
                results[(case.name, form)] = play(test, case, form)
            except Exception as e:  # told by the test, in the case's subtest
                results[(case.name, form)] = e

    threads = [threading.Thread(target=one, args=(case, form)) for case in cases
               for form in (("alone", "long", "child") if case.long else ("alone", "child"))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(RUN_TIMEOUT * 3)
    return results


class Table:
    """A test case that plays its table of sendings (CASES) and checks each
    play."""

    CASES = []

    def check_lines(self, lines, patterns, verb):
        """Each pattern matches a line, in this order."""
        at = 0
        for pattern in patterns:
            pattern = pattern.replace("VERB", verb)
            while at < len(lines) and not re.search(pattern, lines[at]):
                at += 1
            self.assertLess(at, len(lines), "not said (in this order): %s\n%s"
                            % (pattern, "\n".join(lines)))

    def check_trace(self, case, played, form):
        lines = played.lines
        text = "\n".join(lines)
        breaches = [line for line in lines if "BREACH" in line]
        if form == "long" and case.long_unclear:
            self.assertEqual((bool(breaches), played.trace_status, played.verdict),
                             (False, 3, b"unclear\n"), text)
            self.assertRegex(lines[-1], r"^ *[0-9.]+  run 1: no breach the trace can prove$")
            self.check_lines(lines, case.long_said, "reports")
            return
        if case.busy_unclear and not breaches and re.search(case.busy_unclear, text):
            self.assertEqual(played.verdict, b"unclear\n", text)
            self.assertRegex(lines[-1], r"^ *[0-9.]+  run 1: no breach the trace can prove$")
            if form == "long":
                self.assertEqual(played.trace_status, 3, text)
            return
        self.assertEqual(bool(breaches), not case.kept, text)
        # The trace's own varnel never reported what the trace did not
        # predict: every move of the sender was seen.
        self.assertNotIn("MISMATCH", text)
        self.assertEqual(played.verdict, b"kept\n" if case.kept else b"broken\n")
        self.assertIn("watching " + system_path(played.dir) + " every 20 ms", played.header)
        words = "%d, %s" % (case.status, OUTCOME_WORDS[case.status])
        if form == "long":
            self.assertEqual(played.trace_status, 0 if case.kept else 1, text)
            self.check_lines(lines, [r"^ *[0-9.]+  run 1 ended after [0-9]+\.[0-9]{3} s: varnel "
                                     r"reports " + re.escape(case.summary or words)], "")
            self.check_lines(lines, case.said, "reports")
            self.check_lines(lines, case.long_said, "reports")
        else:
            # Said whether it reported what the trace predicted, unless the
            # trace saw that it could report either.
            self.check_lines(lines, [
                r"^ *0\.[0-9]{3}  started " + re.escape(system_path(played.dir)),
                r"  varnel ended with exit status %d$" % case.status,
                r"^ *[0-9.]+  run 1 ended after [0-9]+\.[0-9]{3} s: varnel reported "
                + re.escape(words) + {True: r".* \(as the trace predicted\)$",
                                      False: r"(?!.*predicted)", None: ""}[case.predicted]], "")
            self.check_lines(lines, case.said, "reported")
            self.check_lines(lines, case.child_said, "reported")
        # "protocol kept" only once nothing more can break it.
        if case.kept:
            self.assertRegex(lines[-1], r"^ *[0-9.]+  run 1: protocol kept$")
        else:
            self.assertNotIn("protocol kept", text)

    def test_each_sending(self):
        cases = [case for case in self.CASES if case is not None]
        results = play_all(self, cases)
        for case in cases:
            alone = results[(case.name, "alone")]
            for form in ("alone", "long", "child"):
                if (case.name, form) not in results:
                    continue
                with self.subTest(case=case.name, form=form):
                    played = results[(case.name, form)]
                    if isinstance(played, Exception):
                        raise played
                    self.assertEqual((played.status, undotted(played.output)),
                                     (case.status, undotted(case.report())))
                    self.assertRegex(played.output, re.escape(WAITING) + b"[.]")
                    self.assertEqual(played.entries, case.left)
                    if not isinstance(alone, Exception):
                        self.assertEqual(played.entries, alone.entries)
                    if case.during:
                        self.assertTrue(played.probe, case.during.__doc__)
                    if form != "alone":
                        self.check_trace(case, played, form)


def undotted(report):
    """varnel's report without its rows of dots. A sender released at
    varnel's first poll makes its moves before the second one on an idle
    machine; on a loaded one, a poll may come between them and add a dot.
    The dots tell only when varnel polled: its outcome, its echo and the
    trace's lines are checked apart."""
    return re.sub(b"(%s|%s)[.]+" % (re.escape(WAITING), re.escape(SENDING)), b"\\1", report)


def a_line(outcome):
    """What varnel echoes of the text "a line" in marker `outcome`."""
    return tagged(b"a line\n") + b"\n" if outcome in (2, 3) else b""


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceKeptTest(Table, unittest.TestCase):
    """Sendings that keep the protocol: no BREACH line, the verdict "kept",
    and the long-running trace exits 0 (the one that runs varnel exits with
    varnel's status)."""

    CASES = [
        Case("keeps the protocol, outcome %d" % outcome,
             [["-o", str(outcome), "--detail", "a line", "--send-time", "0.5"]], outcome,
             a_line(outcome),
             said=[r"%s  start      appeared, 0 bytes" % m(5),
                   r"%s  finish     appeared, 0 bytes" % m(6)]
             + ([r"; %s holds 8 bytes of text to echo" % m(outcome)] if outcome in (2, 3) else []))
        for outcome in range(5)
    ] + [
        # Two senders: the outcome and finish markers, then, 0.3 s later
        # and as long before varnel's next poll, the start marker.
        Case("the finish marker before the start marker",
             [["--skip-start", "-o", "2", "--detail", "a line", "--send-time", "0"],
              ["--no-finish", "--start-delay", "0.3", "--send-time", "0"]], 2, a_line(2),
             said=[r"%s  finish     appeared" % m(6), r"%s  start      appeared" % m(5)]),
        Case("varnel reached through a symbolic link, watched beside the real file",
             [["-o", "4", "--send-time", "0"]], 4, beside_link=True,
             said=[r"%s  finish     appeared" % m(6)]) if POSIX else None,
    ]


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceBreachTest(Table, unittest.TestCase):
    """Sendings that break the protocol: each breach is told on a BREACH
    line with the name of its marker, the long-running trace exits 1 and
    the verdict is "broken"."""

    CASES = [
        # Markers an hour old by their time stamps, which those the sender
        # makes show to be the folder's own clock: an earlier run's, in both
        # forms.
        Case("markers left by an interrupted run, then a sender of outcome 2",
             [["-o", "2", "--detail", "a line", "--send-time", "0.3"]], 1, kept=False,
             setup=lambda v: make_old(v, 1, 6),
             said=[r"%s  outcome 1  here when the trace began, 0 bytes, written 1 h 0 min before"
                   % m(1),
                   # E6.$$$ too, where varnel looked for it before the
                   # sender made it anew.
                   r"run 1: BREACH varnel VERB 1, the sender meant 2: %s( and %s were| was) left "
                   r"by an earlier run$" % (m(1), m(6))]),
        # The finish marker 0.3 s after the start marker, the outcome marker
        # 0.3 s after that, 0.4 s before varnel's next poll: varnel reports
        # it, but a varnel a little ahead in its second would not have.
        Case("an outcome marker just after the finish marker",
             [["-o", "1", "--late-outcome", "0.3", "--send-time", "0.3"]], 1, kept=False,
             summary="0 or 1, depending on when it polls", predicted=False,
             said=[r"%s  outcome 1  appeared, 0 bytes" % m(1),
                   r"run 1: BREACH whether varnel reports 1 depended on the moment of its poll "
                   r"\(0 or 1; %s appeared 0\.[0-9]{3}( to 0\.[0-9]{3})? s after the finish marker "
                   r"%s\)"
                   % (m(1), m(6))],
             child_said=[r"\), and it reported 1$"]),
        # 0.6 s after varnel's clean-up, which deleted the finish marker.
        Case("an outcome marker made after varnel's clean-up",
             [["-o", "1", "--late-outcome", "1.3", "--send-time", "0.3"]], 0, kept=False,
             left={"E1.$$$": b""},
             said=[r"%s  outcome 1  appeared, 0 bytes" % m(1)],
             # (On a busy machine the sender's second can last longer.)
             long_said=[r"run 1: BREACH %s appeared [0-9]\.[0-9]{3}( to [0-9]\.[0-9]{3})? s "
                        r"after varnel's clean-up began, and no sending began after it: left "
                        r"there, the next run of varnel takes it as its own$" % m(1)],
             child_said=[r"run 1: BREACH %s appeared (at least [0-9]\.[0-9]{3} s after varnel "
                         r"ended|after varnel's clean-up looked for it): left there, the next run "
                         r"of varnel takes it as its own$" % m(1)]),
        # The first line before the finish marker, the rest 0.3 s after it,
        # 0.4 s before varnel's poll.
        Case("a detail text finished after the finish marker",
             [["-o", "3", "--detail", "first line", "--detail", "second line",
               "--late-text", "0.3", "--send-time", "0.3"]], 3,
             tagged(b"first line\n", b"second line\n") + b"\n", kept=False,
             said=[r"%s  outcome 3  grew to 25 bytes" % m(3),
                   r"; %s holds 25 bytes of text to echo" % m(3),
                   # On Windows the system tells of a write when it has
                   # reached the disk (MSDN, FILE_NOTIFY_CHANGE_SIZE), which
                   # may be after the finish marker's making: the size at
                   # the finish is then the one before that write.
                   r"run 1: BREACH what varnel echoes of %s depended on the moment of its poll: "
                   r"the text changed after the finish marker %s \(%s bytes at the finish, 25 "
                   r"bytes 0\.[0-9]{3}( to 0\.[0-9]{3})? s later\)$"
                   % (m(3), m(6), "(0|12)" if WINDOWS else "12")],
             busy_unclear=r"run 1: UNCLEAR what varnel echoes of %s may have depended on the "
                          r"moment of its poll: the text changed after the finish marker %s "
                          r"\(.*\); the change came too close to the finish marker for the "
                          r"trace to tell" % (m(3), m(6))),
        Case("an outcome marker that is a directory",
             [["-o", "1,2", "--as-directory", "1", "--detail", "a line", "--send-time", "0.3"]],
             2,
             a_line(2), kept=False, left={"E1.$$$": "dir"},
             said=[r"%s  outcome 1  appeared as a directory" % m(1),
                   r"BREACH %s is a directory: varnel never takes it for an outcome marker, and "
                   r"never deletes it$" % m(1)]),
        # Held from the finish marker to 0.6 s after varnel's poll: varnel
        # can neither read nor delete it.
        Case("a detail file held without read sharing",
             [["-o", "2", "--hold-text", "1.3", "--send-time", "0.3"]], 2, kept=False,
             left={"E2.$$$": b"Cannot connect to SMTP server mail.example.net:25\r\n"
                             b"Connection timed out after 30 seconds (3 attempts)\r\n"},
             said=[r"%s  outcome 2  held open without read sharing" % m(2),
                   r"; %s cannot be opened: no text to echo" % m(2),
                   r"BREACH %s was held open without read sharing after the finish marker %s: "
                   r"varnel echoes none of its text and may not delete it$" % (m(2), m(6))],
             long_said=[r"run 1: BREACH %s (was not deleted by varnel's clean-up|outlived "
                        r"varnel's clean-up, which did not delete it)" % m(2)],
             child_said=[r"run 1: BREACH %s is still here after varnel ended: its clean-up did "
                         r"not delete it" % m(2)]) if WINDOWS else None,
        # Made between the start and finish markers. The trace only looks at
        # it; varnel takes E2.$$$ and only deletes the FIFO. Nobody opens
        # it, so its writer goes on waiting.
        Case("a detail marker that is a FIFO with a writer waiting",
             [["-o", "2", "--detail", "a line", "--send-time", "0.5"]], 2, a_line(2), kept=False,
             during=fifo_with_a_waiting_writer,
             said=[r"%s  outcome 3  appeared, not a regular file \(a FIFO, socket or device\)"
                   % m(3),
                   r"BREACH %s is not a regular file: varnel takes it for a marker and deletes it"
                   % m(3)]) if POSIX else None,
    ]


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceTimelineTest(Table, unittest.TestCase):
    """Sendings that varnel waits out: its 20-second start wait. Whether the
    trace says it predicted varnel's 10 is not looked at: it counts
    varnel's start from the moment it has started it, which on a busy
    machine can be a few milliseconds after varnel's first poll, and the
    20 seconds then end after varnel did."""

    CASES = [
        # Released once varnel has given up waiting for the start marker.
        # The long-running trace does not know when varnel started, so only
        # the trace that runs it can tell; it watches 10 s after varnel's
        # end.
        Case("a start marker after varnel's start wait",
             [["--start-delay", "0.5", "-o", "2", "--send-time", "0"]], 10, kept=False,
             long=False, linger=("--linger", "10"), predicted=None, after_varnel=True,
             left={"E2.$$$": b"Cannot connect to SMTP server mail.example.net:25\r\n"
                             b"Connection timed out after 30 seconds (3 attempts)\r\n",
                   "E5.$$$": b"", "E6.$$$": b""},
             said=[r"%s  start      appeared" % m(5),
                   r"run 1: BREACH %s appeared [0-9.]+( to [0-9.]+)? s after varnel started, "
                   r"after varnel had given up waiting for it at the end of its 20-second start "
                   r"wait: varnel reported 10, sending never started$" % m(5),
                   r"run 1: BREACH %s appeared at least [0-9]\.[0-9]{3} s after varnel ended: "
                   r"left there, the next run of varnel takes it as its own$" % m(5),
                   r"run 1: BREACH %s appeared at least [0-9]\.[0-9]{3} s after varnel ended: "
                   r"left there" % m(6)]),
        Case("a start marker that is a directory",
             [["--as-directory", "5", "-o", "4", "--send-time", "0"]], 10, kept=False,
             predicted=None,
             left={"E5.$$$": "dir"},
             said=[r"%s  start      appeared as a directory" % m(5),
                   r"BREACH %s is a directory: varnel never takes it for the start marker, and "
                   r"never deletes it$" % m(5),
                   r"run 1: BREACH varnel VERB 10, the sender made no start marker %s" % m(5)]),
    ]


@unittest.skipUnless(TRACE, "needs --trace")
class TraceBesideMonitorTest(unittest.TestCase):
    """With the trace watching, or running it, varnel writes the same bytes,
    exits with the same code and leaves the same files as without it."""

    def lay_out(self, v, outcome):
        v.put(5)
        if outcome:
            v.put(outcome, content=b"554 rejected\r\nsecond line\n")
        v.put(6)

    def test_the_monitor_is_the_same_with_and_without_the_trace(self):
        for outcome in range(5):
            with self.subTest(outcome=outcome):
                alone = Install(self)
                self.lay_out(alone, outcome)
                expected = alone.run()
                echoed = (tagged(b"554 rejected\n", b"second line\n") + b"\n"
                          if outcome in (2, 3) else b"")
                self.assertEqual(expected, (outcome, outcome_report(outcome, echoed)))
                expected_entries = folder(alone.dir)

                v = Install(self)
                trace = Trace(self, ["--beside", system_path(v.exe), "--runs", "1", "--fresh",
                                     "--linger", "0"])
                self.lay_out(v, outcome)
                trace.wait_for("E6.$$$  finish     appeared")  # watched, opened if it would be
                self.assertEqual(v.run(), expected)
                self.assertEqual(folder(v.dir), expected_entries)
                code, lines = trace.finish()
                self.assertEqual(code, 0, "\n".join(lines))
                self.assertIn("run 1: protocol kept", lines[-1])

                # varnel run by the trace: its standard output is varnel's own.
                v = Install(self)
                self.lay_out(v, outcome)
                # The markers laid out are this sending's.
                child = subprocess.run(LAUNCHER + [TRACE, "--fresh", "--linger", "0", "--",
                                                   system_path(v.exe)],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL, cwd=v.root, timeout=RUN_TIMEOUT)
                lines = trace_text(child.stderr, into_file=False)
                self.assertEqual((child.returncode, child.stdout), expected)
                self.assertEqual(folder(v.dir), expected_entries)
                # Their order, made before the trace began, it did not see:
                # it proves the protocol kept only where there is no outcome
                # marker that may have come after the finish marker.
                if outcome == 0:
                    self.assertIn("run 1: protocol kept", lines)
                else:
                    self.assertIn("run 1: UNCLEAR whether varnel reports %d may have depended on "
                                  "the moment of its poll (0 or %d; %s and the finish marker %s "
                                  "were here when the trace began, made in an order it did not "
                                  "see)" % (outcome, outcome, "E%d.$$$" % outcome, "E6.$$$"),
                                  lines)
                self.assertNotIn("BREACH", lines)
                self.assertNotIn("MISMATCH", lines)


# Writes lines to the file argv[1] as fast as it can, each write a change
# that the system tells of, starting the file over at 1 MB.
FLOODER = """
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o666)
while True:
    for _ in range(10000):
        os.write(fd, b"another program's log line\\n")
    os.ftruncate(fd, 0)
"""


def end_process(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait(RUN_TIMEOUT)


# How long a run beside that writer may take, from the sender's release to
# the trace's end: varnel's next poll and the linger, 2 s, and the trace's
# delay, which was at most 0.07 s in 16 runs, with a busy loop on each core
# or without.
FLOODED_RUN_AT_MOST = 10


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceLiveTest(unittest.TestCase):
    def test_changes_are_told_in_their_order(self):
        # The sender's moves, each 0.3 s after the trace told the one
        # before, in an order that breaks the protocol, then the clean-up.
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "1", "--linger", "0"])
        for index, role in ((5, "start    "), (6, "finish   "), (4, "outcome 4"), (3, "outcome 3")):
            v.put(index)
            trace.wait_for("E%d.$$$  %s  appeared" % (index, role))
            time.sleep(0.3)
        for index in (3, 4, 5, 6):
            os.remove(v.marker(index))
        code, lines = trace.finish()
        self.assertEqual(code, 1, "\n".join(lines))
        said = [re.sub(r"^ *[0-9]+\.[0-9]{3}  ", "", line) for line in lines]
        self.assertEqual([line for line in said if line.startswith("E")][:5], [
            "E5.$$$  start      appeared, 0 bytes",
            "E6.$$$  finish     appeared, 0 bytes",
            "E4.$$$  outcome 4  appeared, 0 bytes",
            "E3.$$$  outcome 3  appeared, 0 bytes",
            "E3.$$$  outcome 3  removed",  # the first marker of the clean-up, which ends the run
        ])
        # What a varnel could have reported depends on how soon the clean-up
        # came, which the test's pace fixes (0, 3 or 4 on an idle machine);
        # that the two outcome markers came after the finish marker does not.
        gap = r"[0-9]+\.[0-9]{3}( to [0-9]+\.[0-9]{3})?"
        for marker in (4, 3):
            self.assertRegex("\n".join(said),
                             r"run 1: BREACH what varnel reports depended on the moment of its "
                             r"poll \((0, )?3 or 4; %s appeared %s s after the finish marker %s\)"
                             % (m(marker), gap, m(6)))

    def test_each_line_reaches_a_pipe_as_it_happens(self):
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir)])
        for index in (5, 6):
            v.put(index)
            # A line held back in a buffer would not come while the trace
            # watches on.
            trace.wait_for("E%d.$$$" % index)
            self.assertIsNone(trace.run.proc.poll())  # still watching
        os.remove(v.marker(5))
        os.remove(v.marker(6))
        trace.wait_for("run 1: protocol kept")

    def test_back_to_back_runs_are_never_merged(self):
        # The second sender makes its markers the moment the first run's
        # clean-up is over: the trace may see both in one look.
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "2", "--linger", "1"])
        first = Sender(self, v, ["-o", "1", "--send-time", "0"])
        second = Sender(self, v, ["-o", "3", "--detail", "a line", "--send-time", "0"])
        monitor = LiveRun(v.command(), v.root)
        self.addCleanup(monitor.kill)
        monitor.wait_for(WAITING + b".")
        first.go()
        self.assertEqual(first.wait(), 0)  # its markers made; only varnel removes them
        deadline = time.monotonic() + RUN_TIMEOUT
        while v.left():  # varnel's clean-up
            self.assertLess(time.monotonic(), deadline, v.left())
            time.sleep(0.001)
        second.go()
        self.assertEqual(second.wait(), 0)
        self.assertEqual(monitor.finish(), 1)
        self.assertEqual(v.run(), (3, outcome_report(3, a_line(3))))  # the next varnel
        code, lines = trace.finish()
        text = "\n".join(lines)
        self.assertEqual(code, 0, text)
        # A run shorter than a pause from its start marker may also be a
        # varnel started 20 s before that gave up just then: said or not,
        # as the timing falls.
        unless = (", unless it had been started 20 seconds before and gave up waiting for the "
                  "start marker just as it came (10)")
        summaries = [re.sub(r"^ *[0-9.]+  ", "", re.sub(r"[0-9]+\.[0-9]{3} s", "T s", line))
                     .replace(unless, "")
                     for line in lines if re.search(r"  run [0-9]+[ :]", line)]
        # The whole second run may come and go between two looks.
        size3 = ("text, of a size no look saw, to echo" if "of a size no look saw" in text
                 else "8 bytes of text to echo")
        self.assertEqual(summaries, [
            "run 1 ended after T s: varnel reports 1, the dial-up connection failed",
            "run 1: protocol kept",
            "run 2 ended after T s: varnel reports 3, sending the message failed; E3.$$$ holds " +
            size3,
            "run 2: protocol kept",
        ], text)

    def test_a_stop_ends_it_with_the_summary_of_the_run_in_progress(self):
        # On Windows, Wine hands SIGINT to the program as Ctrl+C.
        stops = [signal.SIGINT] + ([signal.SIGTERM, signal.SIGHUP] if not WINDOWS else [])
        for stop in stops:
            with self.subTest(signal=stop):
                v = Install(self)
                trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "2"])
                v.put(5)
                trace.wait_for("E5.$$$")
                trace.run.proc.send_signal(stop)
                code, lines = trace.finish()
                # A run cut short is not told kept: 3, as for a run it
                # cannot tell.
                self.assertEqual(code, 3)
                self.assertRegex(lines[-2], r"run 1 still going when the trace stopped, "
                                            r"[0-9.]+ s after it began: varnel has not taken an "
                                            r"outcome yet(, unless it had been started 20 seconds "
                                            r"before and gave up waiting for the start marker "
                                            r"just as it came \(10\))?$")
                self.assertRegex(lines[-1], r"run 1: protocol kept so far$")

    def test_ctrl_c_reaches_its_varnel_and_it_ends_with_varnel_s_status(self):
        # As a console's Ctrl+C: to every process of the foreground group.
        # Natively it is also passed on by the trace itself, so it is sent
        # to the trace alone.
        def interrupt(proc):
            if WINDOWS:
                os.killpg(proc.pid, signal.SIGINT)
            else:
                proc.send_signal(signal.SIGINT)

        v = Install(self)
        v.put(5)
        alone = LiveRun(v.command(), v.root, start_new_session=True)
        self.addCleanup(alone.kill)
        alone.wait_for(SENDING + b".")
        interrupt(alone.proc)
        status = alone.finish()
        expected = folder(v.dir)

        v = Install(self)
        v.put(5)
        log = os.path.join(v.root, "trace.log")
        with open(log, "wb") as stderr:
            child = run_through_trace(self, ["--", system_path(v.exe)], v.root, stderr=stderr)
        child.wait_for(SENDING + b".")
        interrupt(child.proc)
        self.assertEqual(child.finish(timeout=20), status)  # natively, both end by SIGINT
        self.assertEqual(folder(v.dir), expected)  # no clean-up: the markers stay
        with open(log, "rb") as f:
            lines = trace_text(f.read(), into_file=True).splitlines()
        if POSIX:
            self.assertEqual(status, -signal.SIGINT)
            self.assertRegex(lines[-2], r"run 1 still going when varnel ended, [0-9.]+ s after "
                                        r"it began: varnel ended with status 130, not an "
                                        r"outcome$")
            self.assertRegex(lines[-1], r"run 1: protocol kept so far$")
        else:
            # Wine ends a program that takes no Ctrl+C with the status 0
            # (Windows with 0xC000013A), which the trace cannot tell from
            # an outcome: only that it ended with a summary.
            self.assertRegex("\n".join(lines), r"varnel ended with exit status %d\n.*  run 1 "
                             % status)

    def test_a_folder_whose_changes_never_stop_holds_up_no_look(self):
        # Another program writes a file of its own in the folder as fast as
        # it can for the whole run, each write a change the system tells
        # of; the sender keeps the protocol.
        for form in ("long", "child"):
            with self.subTest(form=form):
                v = Install(self)
                flood = subprocess.Popen([sys.executable, "-c", FLOODER,
                                          os.path.join(v.dir, "other.log")])
                self.addCleanup(end_process, flood)
                sender = Sender(self, v, ["-o", "2", "--detail", "a line", "--send-time", "0.5"])
                verdict = os.path.join(v.root, "verdict")
                log = os.path.join(v.root, "trace.log")
                where = ["--verdict", system_path(verdict), "--linger", "1"]
                if form == "long":
                    trace = Trace(self, where + ["--dir", system_path(v.dir), "--runs", "1"])
                    monitor = LiveRun(v.command(), v.root)
                    self.addCleanup(monitor.kill)
                else:
                    monitor = run_through_trace(self, where + ["-o", system_path(log), "--",
                                                               system_path(v.exe)], v.root)
                monitor.wait_for(WAITING + b".")
                sender.go()
                released = time.monotonic()
                self.assertEqual(sender.wait(), 0)
                # The trace that runs varnel ends with its status.
                self.assertEqual((monitor.finish(), monitor.output()),
                                 (2, outcome_report(2, a_line(2), start_dots=1)))
                if form == "long":
                    code, lines = trace.finish()
                else:
                    with open(log, "rb") as f:
                        lines = trace_text(f.read(), into_file=True).splitlines()[1:]
                ended = time.monotonic()
                self.assertIsNone(flood.poll())  # it went on to the end
                end_process(flood)
                text = "\n".join(lines)
                self.assertLess(ended - released, FLOODED_RUN_AT_MOST, text)
                # Each marker was there 0.5 s at least: seen by a look, with
                # its size, not only told of (a look may come between the
                # making of E2.$$$ and the writing of its text).
                for said in ("%s  start      appeared, 0 bytes" % m(5),
                             "%s  outcome 2  appeared, [08] bytes" % m(2),
                             "%s  finish     appeared, 0 bytes" % m(6)):
                    self.assertRegex(text, said)
                self.assertNotIn("MISMATCH", text)
                # Where the flood makes the system lose notices (Windows),
                # looks alone cannot prove the protocol kept, nor tell the
                # order of E2.$$$ and E6.$$$ when one look first shows both.
                looks_alone = "by looks alone" in lines[-1]
                self.assertRegex(text, r"  run 1 ended after [0-9.]+ s: varnel report(s|ed) "
                                       r"(2, connecting to the SMTP server failed; E2\.\$\$\$ "
                                       r"holds 8 bytes of text to echo%s)"
                                 % ("|0 or 2, the trace cannot tell which" if looks_alone else ""))
                self.assertRegex(lines[-1], r"^ *[0-9.]+  run 1: (protocol kept|no breach the "
                                            r"trace can prove, by looks alone)$", text)
                with open(verdict, "rb") as f:
                    self.assertEqual(f.read(), b"unclear\n" if looks_alone else b"kept\n")
                if form == "long":
                    self.assertEqual(code, 3 if looks_alone else 0, text)

    def test_a_folder_removed_while_watched_is_not_a_clean_up(self):
        # The folder goes while varnel waits for the finish marker, and comes
        # back with the start and finish markers: one run, no marker told
        # removed, and varnel's report.
        for form in ("long", "child"):
            with self.subTest(form=form):
                v = Install(self)
                log = os.path.join(v.root, "trace.log")
                if form == "long":
                    trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "1",
                                         "--linger", "0"])
                    monitor = LiveRun(v.command(), v.root)
                    said = lambda: trace_text(trace.run.output(), into_file=False)
                else:
                    with open(log, "wb") as stderr:
                        monitor = run_through_trace(self, ["--linger", "0", "--",
                                                           system_path(v.exe)], v.root,
                                                    stderr=stderr)

                    def said():
                        with open(log, "rb") as f:
                            data = f.read()
                        return data.decode("utf-16-le", "replace") if WINDOWS else data.decode()
                self.addCleanup(monitor.kill)
                monitor.wait_for(WAITING + b".")
                v.put(5)
                monitor.wait_for(SENDING + b".")
                # Moved away at once, then removed, varnel's own file with it
                # (removed in place, its files would go one by one first).
                os.rename(v.dir, v.dir + " gone")
                shutil.rmtree(v.dir + " gone")
                deadline = time.monotonic() + 10
                while "the folder cannot be read any more" not in said():
                    if time.monotonic() > deadline:
                        self.fail("the folder's loss never told:\n" + said())
                    time.sleep(0.05)
                os.mkdir(v.dir)
                v.put(5, 6)
                self.assertEqual(monitor.finish(), 0)
                self.assertEqual(os.listdir(v.dir), [])
                if form == "long":
                    code, lines = trace.finish()
                else:
                    with open(log, "rb") as f:
                        lines = trace_text(f.read(), into_file=True).splitlines()[1:]
                text = "\n".join(lines)
                lost = text.index("the folder cannot be read any more (removed, renamed or made "
                                  "unreadable): nothing can be told of the markers until it can")
                back = text.index("the folder can be read again")
                self.assertLess(lost, back)
                self.assertNotRegex(text[:back], r"E[1-6]\.\$\$\$ .* removed")
                # Changes while the folder was gone went untold: what looks
                # alone showed cannot prove the protocol kept, nor tell when
                # the start marker there now was made.
                # (A clean-up seen over two looks tells its last removal
                # after the run's end.)
                self.assertRegex(text[back:], r"run 1 ended after [0-9.]+ s: varnel report(s|ed) "
                                              r"0, sent.*\n(.*  E[56]\.\$\$\$ .* removed\n)*"
                                              r"(.*  run 1: (UNCLEAR|E[1-6]\.\$\$\$) .*\n)*"
                                              r".*  run 1: no breach the trace can prove, by "
                                              r"looks alone$")
                self.assertNotIn("BREACH", text)
                if form == "long":
                    self.assertEqual(code, 3)
                self.assertNotIn("run 2", text)


def children(pid):
    """The process IDs of the children of process `pid` (Linux's /proc)."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(name))
            except (FileNotFoundError, ProcessLookupError):
                pass
    return found


# How long a killed trace's varnel may live on: the system ends it at once
# (the trace's death sends it SIGKILL). At most 0.06 s was measured in 200
# kills with a busy loop on each core, 0.09 s with two on each.
OUTLIVES_AT_MOST = 2.0


# The shells whose scripts run varnel in the tests of signals.
SHELLS = [shell for shell in ("bash", "dash") if POSIX and shutil.which(shell)]


class Script:
    """What a shell script that runs `program` and then `echo "went on $?"`
    did when a signal came while varnel was waiting for its finish marker:
    the shell's own exit status (negative: the signal that ended it), what
    followed varnel's report on standard output, and its standard error
    with numbers (process IDs) and runs of blanks made one."""

    def __init__(self, test, v, shell, program, sig, target):
        v.put(5)
        self.log = os.path.join(v.root, "trace.log")
        self.verdict = os.path.join(v.root, "verdict")
        command = {"alone": [v.exe], "trace": [TRACE, "-o", self.log, "--verdict", self.verdict,
                                               "--", v.exe]}[program]
        errors = os.path.join(v.root, "errors")
        with open(errors, "wb") as stderr:
            # In a session of its own, as a terminal runs a script: the
            # shell, varnel and the trace are its foreground group.
            run = LiveRun([shell, "-c", '"$@"; echo "went on $?"', "sh"] + command, v.root,
                          start_new_session=True, stderr=stderr)
        test.addCleanup(kill_group, run)
        run.wait_for(SENDING + b".")
        if target == "group":  # a terminal's Ctrl+C, Ctrl+\, hangup
            os.killpg(run.proc.pid, sig)
        else:  # kill PID: the program alone, varnel or the trace
            (pid,) = children(run.proc.pid)
            os.kill(pid, sig)
        self.status = run.finish()
        self.after = run.output().split(SENDING, 1)[1].lstrip(b".")
        with open(errors, "rb") as f:
            self.errors = re.sub(rb"[0-9]+", b"N", re.sub(rb"[ \t]+", b" ", f.read()))
        self.left = folder(v.dir, skip={os.path.basename(v.exe)})


@unittest.skipUnless(TRACE, "needs --trace")
class TraceSignalsTest(unittest.TestCase):
    """A trace that runs varnel, as a script runs it: signals reach varnel
    as they would without the trace, and varnel never outlives it."""

    @unittest.skipUnless(SHELLS and sys.platform.startswith("linux"), "bash or dash, and /proc")
    def test_a_script_stops_or_goes_on_as_it_does_with_varnel_alone(self):
        # To the terminal's foreground group (the shell too: bash stops
        # when its command died of the SIGINT it had as well) or to the
        # program alone (a script goes on, and bash tells of any signal but
        # SIGINT that ended its command).
        cases = [(shell, sig, target) for shell in SHELLS
                 for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
                 for target in ("group", "program")]
        results = {}
        slots = threading.Semaphore(PARALLEL)
        # Each copy of varnel made before any script starts: a copy still
        # open for writing in a process forked meanwhile could not be run.
        installs = {case + (program,): Install(self) for case in cases
                    for program in ("alone", "trace")}

        def one(case, program):
            with slots:
                try:
                    results[case + (program,)] = Script(self, installs[case + (program,)],
                                                        case[0], program, *case[1:])
                except Exception as e:  # told in the case's subtest
                    results[case + (program,)] = e

        threads = [threading.Thread(target=one, args=(case, program)) for case in cases
                   for program in ("alone", "trace")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(RUN_TIMEOUT * 2)
        for case in cases:
            shell, sig, target = case
            with self.subTest(shell=shell, signal=sig.name, to=target):
                alone, traced = results[case + ("alone",)], results[case + ("trace",)]
                for played in (alone, traced):
                    if isinstance(played, Exception):
                        raise played
                self.assertEqual((traced.status, traced.after, traced.errors),
                                 (alone.status, alone.after, alone.errors))
                self.assertEqual(traced.left, alone.left)
                # The trace told varnel's end and gave its verdict first.
                with open(traced.log, "rb") as f:
                    lines = trace_text(f.read(), into_file=True).splitlines()
                self.assertRegex(lines[-2], r"run 1 still going when varnel ended, [0-9.]+ s after "
                                            r"it began: varnel ended with status %d, not an "
                                            r"outcome$" % (128 + sig))
                self.assertRegex(lines[-1], r"run 1: protocol kept so far$")
                # A run cut short is no run kept.
                with open(traced.verdict, "rb") as f:
                    self.assertEqual(f.read(), b"interrupted\n")

    @unittest.skipUnless(POSIX and os.path.exists("/proc/self/status"), "Linux's /proc")
    def test_the_program_starts_with_the_signals_as_the_trace_was_started(self):
        # cat, which changes no signal, shows its blocked, ignored and caught
        # ones: as a user started it, and as the trace started as that user
        # would start it starts it.
        def ignoring_and_blocking():
            for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGPIPE):
                signal.signal(sig, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGUSR1})

        v = Install(self)
        log = os.path.join(v.root, "trace.log")
        cat = [shutil.which("cat"), "/proc/self/status"]
        for name, setup in (("as a shell leaves them", default_signals),
                            ("ignored and blocked", ignoring_and_blocking)):
            with self.subTest(signals=name):
                seen = []
                for command in (cat, [TRACE, "-o", log, "--linger", "0", "--"] + cat):
                    proc = subprocess.run(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                          cwd=v.root, preexec_fn=setup, timeout=RUN_TIMEOUT,
                                          check=True)
                    seen.append(re.findall(rb"(?m)^Sig(?:Blk|Ign|Cgt):.*$", proc.stdout))
                self.assertEqual(len(seen[0]), 3)
                self.assertEqual(seen[1], seen[0])

    @unittest.skipUnless(POSIX and sys.platform.startswith("linux"),
                         "Linux ends a child with its parent")
    def test_varnel_never_outlives_a_trace_killed_outright(self):
        v = Install(self)
        v.put(5)  # varnel waits for the finish marker without end
        log = os.path.join(v.root, "trace.log")
        run = run_through_trace(self, ["-o", log, "--", v.exe], v.root)
        run.wait_for(SENDING + b".")
        (varnel,) = children(run.proc.pid)
        run.proc.kill()
        killed = time.monotonic()
        run.proc.wait(RUN_TIMEOUT)
        while process_state(varnel) not in (None, "Z"):
            self.assertLess(time.monotonic() - killed, OUTLIVES_AT_MOST, "varnel outlived it")
            time.sleep(0.001)
        run.finish()


@unittest.skipUnless(TRACE, "needs --trace")
class TraceUsageTest(unittest.TestCase):
    @unittest.skipUnless(POSIX and TRACE, "a standard error closed or full, by a shell")
    def test_varnel_runs_whatever_becomes_of_the_trace_s_lines(self):
        # The sender's markers are there: varnel must run, report and clean
        # up, even where the trace cannot write a line.
        for stderr in ("2>&-", "2>/dev/full"):
            with self.subTest(stderr=stderr):
                v = Install(self)
                v.put(5, 6)
                verdict = os.path.join(v.root, "verdict")
                command = LAUNCHER + [TRACE, "--fresh", "--verdict", verdict, "--linger", "0",
                                      "--", v.exe]
                script = " ".join(shlex.quote(word) for word in command) + " " + stderr
                run = subprocess.run(["sh", "-c", script], stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, cwd=v.root, timeout=RUN_TIMEOUT)
                self.assertEqual((run.returncode, run.stdout), (0, outcome_report(0)))
                self.assertEqual(v.left(), set())
                with open(verdict, "rb") as f:
                    self.assertEqual(f.read(), b"kept\n")

    def expect_one_line(self, v, cases):
        """Runs the trace with each set of arguments (all at once: each is a
        start of the program, slow under Wine), in v.root unless a fourth
        item gives other arguments of Popen (cwd, env): it exits with the
        status, writes nothing to standard output and to standard error one
        line, "varnel-trace: " and a text that the pattern matches from its
        start."""
        procs = [subprocess.Popen(LAUNCHER + [TRACE] + case[0], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  **dict({"cwd": v.root}, **(case[3] if len(case) > 3 else {})))
                 for case in cases]
        ended = [proc.communicate(timeout=RUN_TIMEOUT) + (proc.returncode,) for proc in procs]
        for (args, status, message, *_), (out, err, code) in zip(cases, ended):
            with self.subTest(args=args):
                self.assertEqual(code, status, err)
                self.assertEqual(out, b"")
                self.assertRegex(trace_text(err, into_file=False),
                                 r"^varnel-trace: %s[^\n]*\n$" % message)

    def test_bad_usage_or_a_folder_or_output_it_cannot_use_gives_one_line(self):
        # 2 for the long-running trace; 125 when it was to run a program,
        # which then never runs; 127 for a program that is not there.
        v = Install(self)
        v.put(5, 6)  # left as they are: varnel never runs
        missing = system_path(os.path.join(v.root, "no such folder"))
        inside = missing + ("\\" if WINDOWS else "/")  # a file's path in that folder
        unwritable = inside + "trace.log"
        exe = system_path(v.exe)
        cannot_watch = "cannot watch '%s': it %s"
        # The file's name, then the reason, which never names it again.
        cannot_write = "cannot write '%s': [^'\n]+$"
        self.expect_one_line(v, [
            (["--frobnicate"], 2, "unknown option '--frobnicate'"),
            (["--runs", "none"], 2, "--runs needs a number"),
            (["--interval", "0"], 2, "--interval needs milliseconds"),
            (["--linger", "soon"], 2, "--linger needs seconds"),
            (["--dir", system_path(v.dir), "--beside", exe], 2, "give --dir or --beside, not both"),
            (["--dir", missing], 2, cannot_watch % (re.escape(missing), "does not exist")),
            (["--beside", inside + "varnel"], 2,
             cannot_watch % (re.escape(missing), "does not exist")),
            (["--dir", exe], 2, cannot_watch % (re.escape(exe), "is not a folder")),
            (["--dir", system_path(v.dir), "-o", unwritable], 2,
             cannot_write % re.escape(unwritable)),
            (["--dir", system_path(v.dir), "-o", system_path(v.dir)], 2,
             cannot_write % re.escape(system_path(v.dir))),
            (["--runs", "1", "--", exe], 125, "--runs is for a trace without a program"),
            (["-o", unwritable, "--", exe], 125, cannot_write % re.escape(unwritable)),
            (["--dir", missing, "--", exe], 125,
             cannot_watch % (re.escape(missing), "does not exist")),
            (["--", inside + "varnel"], 127, "cannot run '%s': not found$"
             % re.escape(inside + "varnel")),
        ])
        self.assertEqual(v.left(), {5, 6})

    # The trace takes these for the usage of its long-running form and
    # exits 2, which a script that runs varnel through it takes for
    # varnel's outcome 2.
    def test_bad_options_before_a_program_give_125(self):
        v = Install(self)
        exe = system_path(v.exe)
        self.expect_one_line(v, [
            (["--frobnicate", "--", exe], 125, "unknown option '--frobnicate'"),
            (["--linger", "soon", "--", exe], 125, "--linger needs seconds"),
        ])

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_lines_that_cannot_be_written_end_the_trace_at_once(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(LAUNCHER + [TRACE, "--dir", "."], stdout=full,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(trace_text(proc.stderr, into_file=False),
                         "varnel-trace: cannot write its lines\n")

    def test_lines_into_a_file_are_appended_in_the_encoding_its_reader_shows(self):
        # Two traces into one file, from a folder whose name the ANSI code
        # page cannot spell: on Windows UTF-16LE after one byte order mark.
        v = Install(self, dirname="\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 \u77ed\u4fe1")
        log = os.path.join(v.root, "trace.log")
        for run in (1, 2):
            before = os.path.getsize(log) if run == 2 else 0
            proc = subprocess.Popen(LAUNCHER + [TRACE, "--dir", system_path(v.dir), "--runs", "1",
                                                "--linger", "0", "-o", system_path(log)],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + RUN_TIMEOUT
            while not os.path.exists(log) or os.path.getsize(log) == before:  # its first line
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            v.put(5, 6)
            time.sleep(0.3)
            os.remove(v.marker(5))
            os.remove(v.marker(6))
            self.assertEqual(proc.communicate(timeout=RUN_TIMEOUT), (b"", b""))
            self.assertEqual(proc.returncode, 0)
        with open(log, "rb") as f:
            data = f.read()
        if WINDOWS:
            self.assertNotIn(BOM, data[len(BOM):])
        lines = trace_text(data, into_file=True).splitlines()
        heads = [re.sub(r" from .*", "", line) for line in lines
                 if " watching " in line or line.endswith("run 1: protocol kept")]
        watching = lines[0].split(" watching ")[0] + " watching " + system_path(v.dir) + " every 20 ms"
        self.assertEqual([re.sub(r"^ *[0-9.]+  ", "", line) for line in heads],
                         [watching, "run 1: protocol kept", watching, "run 1: protocol kept"])

    @unittest.skipUnless(POSIX, "POSIX files and PATH")
    def test_a_program_that_is_there_but_cannot_run_gives_126_and_why(self):
        # Its lines into a file: on standard error only the refusal. A file
        # that ran, if any, would leave "ran" in v.root.
        v = Install(self)
        v.put(5, 6)  # left as they are: nothing runs
        ran = "echo ran >ran; exit 2\n"  # sh's status, 2, would read as varnel's
        shell = os.path.join(v.root, "sh")  # a copy of a shell that may not be executed
        copy_program(shutil.which("sh"), shell)
        os.chmod(shell, 0o644)
        files = {
            "no interpreter": ("#!/no/such/interpreter\n" + ran, 0o755),
            "interpreter not executable": ("#! %s -e\n" % shell + ran, 0o755),
            "not executable": ("#!/bin/sh\n" + ran, 0o644),
            "no #! line": (ran, 0o755),
            "bytes": ("\x7fELF\x02\x01\x01\n", 0o755),
        }
        for name, (text, mode) in files.items():
            path = os.path.join(v.dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)
        os.mkdir(os.path.join(v.dir, "a folder"))
        log = ["-o", os.path.join(v.root, "trace.log")]

        def refused(name, why):
            path = os.path.join(v.dir, name)
            return (log + ["--", path], 126, "cannot run '%s': %s$" % (re.escape(path), why))
        self.expect_one_line(v, [
            refused("no interpreter", "its interpreter '/no/such/interpreter' cannot be found"),
            refused("interpreter not executable",
                    "its interpreter '%s' cannot be run" % re.escape(shell)),
            refused("not executable", "it is not executable"),
            refused("no #! line", "it is not a program the system can run"),
            refused("bytes", "it is not a program the system can run"),
            refused("a folder", "it is a directory"),
        ])
        self.assertNotIn("ran", os.listdir(v.root))
        self.assertEqual(v.left(), {5, 6})

    @unittest.skipUnless(POSIX, "POSIX's PATH")
    def test_a_bare_name_is_looked_for_on_path_only(self):
        # Not on PATH, whether or not the current folder holds a varnel;
        # never run from there, nor is the folder watched.
        v = Install(self, exename="varnel")
        v.put(5, 6)
        path = os.pathsep.join(d for d in os.defpath.split(os.pathsep) if d)
        if shutil.which("varnel", path=path):
            self.skipTest("a varnel on the default PATH")
        env = dict(os.environ, PATH=path)
        self.expect_one_line(v, [
            (["--", "varnel"], 127, r"cannot run 'varnel': not found on PATH "
                                    r"\(did you mean \./varnel\?\)$", {"cwd": v.dir, "env": env}),
            (["--", "varnel"], 127, r"cannot run 'varnel': not found on PATH$",
             {"cwd": v.root, "env": env}),
        ])
        self.assertEqual(v.left(), {5, 6})
        # On PATH but not executable: which file could not run.
        os.chmod(v.exe, 0o644)
        self.expect_one_line(v, [
            (["-o", os.path.join(v.root, "trace.log"), "--", "varnel"], 126,
             r"cannot run 'varnel': it is not executable \(%s on PATH\)$" % re.escape(v.exe),
             {"env": dict(env, PATH=v.dir + os.pathsep + path)}),
        ])
        os.chmod(v.exe, 0o755)
        self.assertEqual(v.left(), {5, 6})
        # On PATH, it is found there and its folder watched.
        proc = subprocess.run([TRACE, "--linger", "0", "--", "varnel"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=v.root,
                              env=dict(env, PATH=v.dir + os.pathsep + path), timeout=RUN_TIMEOUT)
        lines = trace_text(proc.stderr, into_file=False)
        self.assertEqual((proc.returncode, proc.stdout), (0, outcome_report(0)), lines)
        self.assertIn(" watching %s every 20 ms" % v.dir, lines)
        self.assertRegex(lines, r"\n *0\.[0-9]{3}  started %s\n" % re.escape(v.exe))
        self.assertEqual(v.left(), set())

    @unittest.skipUnless(WINDOWS, "an executable of the wrong format")
    def test_a_program_that_cannot_run_gives_126(self):
        v = Install(self)
        bad = os.path.join(v.dir, "bad.exe")
        with open(bad, "wb") as f:
            f.write(b"not a program\r\n")
        proc = subprocess.run(LAUNCHER + [TRACE, "--", system_path(bad)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 126)
        self.assertEqual(proc.stdout, b"")
        error = trace_text(proc.stderr, into_file=False)
        self.assertRegex(error, r"\nvarnel-trace: cannot run '%s': .+\n$" % re.escape(system_path(bad)))


@unittest.skipUnless(WINDOWS and HELPER and TRACE and SIM, "the Windows build, with --helper")
class TraceFoldersTest(unittest.TestCase):
    """In a folder that the ANSI code page (1252) cannot spell."""

    NAME = "\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 SMS \u77ed\u4fe1"

    @classmethod
    def setUpClass(cls):
        cls.env = code_page_1252_env()

    def test_a_run_that_keeps_the_protocol_and_one_that_does_not(self):
        for args, status, said, last in (
                (["-o", "3", "--detail", "x"], 0, "run 1: protocol kept",
                 "E6.$$$  finish     appeared"),
                (["-o", "1", "--late-outcome", "0.5"], 1,
                 "BREACH whether varnel reports 1 depended on the moment of its poll",
                 "E1.$$$  outcome 1  appeared")):
            with self.subTest(args=args):
                v = Install(self, dirname=self.NAME)
                # The run ends at the first removal the system tells of; the
                # trace lingers a second for the others, which may be told
                # a moment later.
                trace = Trace(self, ["--beside", system_path(v.exe), "--runs", "1",
                                     "--linger", "1"], env=self.env)
                proc = subprocess.run(LAUNCHER + [SIM, "--dir", system_path(v.dir),
                                                  "--send-time", "0.3"] + args,
                                      stdin=subprocess.DEVNULL, env=self.env, timeout=RUN_TIMEOUT)
                self.assertEqual(proc.returncode, 0)
                # varnel's clean-up, once the trace has seen the last marker:
                # as soon after it as a varnel's poll and clean-up may come.
                trace.wait_for(last)
                for index in v.left():
                    os.remove(v.marker(index))
                code, lines = trace.finish()
                self.assertEqual(code, status, "\n".join(lines))
                self.assertIn(said, "\n".join(lines))
                self.assertIn("E6.$$$  finish     appeared", "\n".join(lines))

    def test_the_trace_runs_varnel_there(self):
        v = Install(self, dirname=self.NAME)
        v.put(5, 6)
        v.put(2, content=b"why\r\n")
        # The markers laid out are this sending's.
        proc = subprocess.run(LAUNCHER + [TRACE, "--fresh", "--linger", "0", "--",
                                          system_path(v.exe)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual((proc.returncode, proc.stdout),
                         (2, outcome_report(2, tagged(b"why\n") + b"\n")))
        self.assertEqual(v.left(), set())
        lines = trace_text(proc.stderr, into_file=False)
        self.assertIn("started " + system_path(v.exe), lines)
        # Made before the trace began, in an order it never saw: it may have
        # foreseen 0 as well.
        self.assertIn("varnel reported 2, connecting to the SMTP server failed; E2.$$$ holds 5 "
                      "bytes of text to echo", lines)

    def test_the_trace_runs_varnel_in_a_folder_past_max_path(self):
        # Windows starts no program from a path past 259 characters: the
        # trace starts varnel by its short (8.3) name there.
        for name in ("d", self.NAME[:9], "\u77ed\u4fe1"):
            for length in (300, 1000):
                with self.subTest(name=name, length=length):
                    probe = Install(self)  # its root is as long as the next one's
                    v = Install(self, dirname=long_dirname(probe.root, name, length))
                    self.assertEqual(system_path_length(v.dir), length)
                    v.put(5, 6)
                    v.put(3, content=b"long\r\n")
                    proc = subprocess.run(LAUNCHER + [TRACE, "--linger", "0", "--",
                                                      system_path(v.exe)],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL, env=self.env,
                                          timeout=RUN_TIMEOUT)
                    lines = trace_text(proc.stderr, into_file=False)
                    self.assertEqual((proc.returncode, proc.stdout),
                                     (3, outcome_report(3, tagged(b"long\n") + b"\n")), lines)
                    self.assertEqual(v.left(), set())
                    self.assertIn("  started %s\n" % system_path(v.exe), lines)
                    self.assertIn("varnel reported 3, sending the message failed", lines)


def marker_lines(lines):
    """The lines of marker changes, without their times: "E5.$$$ appeared"."""
    found = []
    for line in lines:
        match = re.match(r" *[0-9.]+  (E[1-6]\.\$\$\$)  \S+(?: \d)? +(appeared|removed)", line)
        if match:
            found.append(match.group(1) + " " + match.group(2))
    return found


@unittest.skipUnless(WINDOWS and HELPER and TRACE and SIM, "the Windows build, with --helper")
class TraceWindowsTest(unittest.TestCase):
    """What the trace does only on Windows: the system's notices of which
    marker changed, the encoding of its logs, and why a program cannot run."""

    @classmethod
    def setUpClass(cls):
        cls.env = code_page_1252_env()

    def test_markers_made_and_removed_between_two_looks_are_told_in_their_order(self):
        # Made and removed within a fraction of a millisecond, far inside
        # the 20 ms between two looks: only the system's notices tell them,
        # in the order they happened (the finish marker first, which the
        # protocol would put last). The run ends at the first removal; the
        # trace lingers a second for the rest.
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "1", "--linger", "1"],
                      env=self.env)
        made = [v.marker(6), v.marker(5)]
        for path in made:
            open(path, "wb").close()
        for path in made:
            os.remove(path)
        code, lines = trace.finish()
        self.assertEqual(marker_lines(lines), ["E6.$$$ appeared", "E5.$$$ appeared",
                                               "E6.$$$ removed", "E5.$$$ removed"],
                         "\n".join(lines))
        self.assertIn("run 1 ended", "\n".join(lines))

    def test_a_whole_run_between_looks_is_seen_by_the_long_running_trace(self):
        # varnel-sim without a delay, then varnel run through a second
        # trace: the long-running one sees the sending and varnel's
        # clean-up, whatever fell between its looks.
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "1", "--linger", "1"],
                      env=self.env)
        sim = subprocess.run(LAUNCHER + [SIM, "--dir", system_path(v.dir), "--send-time", "0",
                                         "-o", "3", "--detail", "fast"],
                             stdin=subprocess.DEVNULL, env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(sim.returncode, 0)
        run = subprocess.run(LAUNCHER + [TRACE, "--linger", "0", "--", system_path(v.exe)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual((run.returncode, run.stdout),
                         (3, outcome_report(3, tagged(b"fast\n") + b"\n")))
        code, lines = trace.finish()
        told = marker_lines(lines)
        self.assertEqual(told[:3], ["E5.$$$ appeared", "E3.$$$ appeared", "E6.$$$ appeared"],
                         "\n".join(lines))
        self.assertEqual(sorted(told[3:]), ["E3.$$$ removed", "E5.$$$ removed",
                                            "E6.$$$ removed"])
        self.assertIn("varnel reports 3, sending the message failed", "\n".join(lines))

    def test_a_program_that_cannot_run_says_why_in_the_system_s_words(self):
        v = Install(self)
        bad = os.path.join(v.dir, "bad.exe")
        with open(bad, "wb") as f:
            f.write(b"not a program\r\n")
        os.mkdir(os.path.join(v.dir, "x.exe"))
        for program, cwd, status, why in (
                (system_path(bad), v.root, 126, r"\S[^\n]* \(error 193\)"),
                (system_path(os.path.join(v.dir, "x.exe")), v.root, 126, "is a directory"),
                ("x.exe", v.dir, 126, "is a directory"),
                (system_path(os.path.join(v.dir, "y.exe")), v.root, 127, "not found"),
                ("y.exe", v.dir, 127, "not found")):
            with self.subTest(program=program):
                proc = subprocess.run(LAUNCHER + [TRACE, "--", program], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=cwd,
                                      env=self.env, timeout=RUN_TIMEOUT)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(proc.stdout, b"")
                self.assertRegex(trace_text(proc.stderr, into_file=False),
                                 r"varnel-trace: cannot run '%s': %s\n$" % (re.escape(program),
                                                                             why))

    def run_logged(self, v, shell_line=None, args=(), **streams):
        """varnel-trace -- varnel in `v` with markers for outcome 3 (its
        text "d\\xe9tail" in code page 1252, as varnel-sim writes it),
        through cmd with `shell_line` ("{trace}", "{exe}" filled in) or
        directly with `args` before the -- and `streams` for Popen."""
        v.put(5, 6)
        v.put(3, content=b"d\xe9tail\r\n")
        if shell_line:
            copy_program(TRACE, v.dir)
            line = shell_line.format(trace=os.path.basename(TRACE), exe=os.path.basename(v.exe))
            command = LAUNCHER + ["cmd", "/c", line]
        else:
            command = LAUNCHER + [TRACE] + list(args) + ["--linger", "0", "--", system_path(v.exe)]
        streams = dict(dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE), **streams)
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, cwd=v.dir, env=self.env,
                              timeout=RUN_TIMEOUT, **streams)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(v.left(), set())
        return proc

    def test_a_log_shared_with_varnel_s_report_is_in_its_code_page(self):
        # `> log 2>&1`: varnel's report and the trace's lines in one file,
        # all in the ANSI code page (1252 here), which the sender's text is
        # in; a letter it lacks is "?". Through cmd, and as Wine hands down
        # a POSIX parent's one file as both streams.
        for name, spelt in (("Zo\u00eb", "Zo\u00eb"), ("\u041e\u0442 SMS", "?? SMS")):
            for shell in (True, False):
                with self.subTest(name=name, shell=shell):
                    v = Install(self, dirname=name)
                    log = os.path.join(v.dir, "both.log")
                    if shell:
                        self.run_logged(v, "{trace} --linger 0 -- {exe} > both.log 2>&1")
                    else:
                        with open(log, "wb") as f:
                            self.run_logged(v, stdout=f, stderr=subprocess.STDOUT)
                    self.check_shared_log(v, log, name, spelt)

    def check_shared_log(self, v, log, name, spelt):
        with open(log, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"varnel-trace "), data[:40])
        self.assertNotIn(b"\x00", data)
        text = data.decode("cp1252")
        self.assertNotIn("\n", text.replace("\r\n", ""))
        exe = system_path(v.exe).replace(name, spelt)
        self.assertIn("  started %s\r\n" % exe, text)
        self.assertIn(outcome_report(3, tagged(b"d\xe9tail\n") + b"\n").decode("cp1252"),
                      text)
        self.assertRegex(text, r"\r\n +[0-9.]+  run 1: [^\r\n]*\r\n$")

    def test_a_log_of_its_own_is_utf16_or_follows_the_file_it_is_appended_to(self):
        name = "\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 Zo\u00eb"
        utf16 = "\ufeffearlier\r\n".encode("utf-16-le")
        for form, before, encoding in (
                ("2> trace.log", None, "utf-16-le"),
                ("-o new", None, "utf-16-le"),
                ("-o", b"", "utf-16-le"),
                ("-o", utf16, "utf-16-le"),
                ("-o", b"\xef\xbb\xbfearlier\r\n", "utf-8"),
                ("-o", "\u041e earlier\r\n".encode("utf-8"), "utf-8"),
                ("-o", b"earlier Zo\xeb\r\n", "cp1252"),
                ("-o", b"earlier\r\n", "cp1252")):
            with self.subTest(form=form, before=before):
                v = Install(self, dirname=name)
                log = os.path.join(v.dir, "trace.log")
                if before is not None:
                    with open(log, "wb") as f:
                        f.write(before)
                if form == "2> trace.log":
                    proc = self.run_logged(v, "{trace} --linger 0 -- {exe} 2> trace.log")
                else:
                    proc = self.run_logged(v, args=["-o", system_path(log)])
                self.assertEqual(proc.stdout, outcome_report(3, tagged(b"d\xe9tail\n") + b"\n"))
                with open(log, "rb") as f:
                    data = f.read()
                kept = before or b""
                self.assertEqual(data[:len(kept)], kept)
                added = data[len(kept):]
                if encoding == "utf-16-le" and not kept:
                    self.assertEqual(added[:2], BOM)
                    added = added[2:]
                self.assertEqual(added[:len("varnel-trace ") * (2 if "16" in encoding else 1)],
                                 "varnel-trace ".encode(encoding))
                text = added.decode(encoding)
                self.assertNotIn("\ufeff", text)
                self.assertNotIn("\n", text.replace("\r\n", ""))
                exe = system_path(v.exe)
                if encoding == "cp1252":
                    exe = exe.replace("\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430", "?" * 8)
                self.assertIn("  started %s\r\n" % exe, text)
                self.assertRegex(text, r"\r\n +[0-9.]+  run 1: [^\r\n]*\r\n$")


if __name__ == "__main__":
    main()

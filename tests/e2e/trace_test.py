#!/usr/bin/env python3
"""End-to-end tests of varnel-trace: the real program watching a marker
folder while varnel-sim plays the sender (keeping the protocol or breaking
it on purpose) and the real varnel runs beside it. The command line is the
harness's (harness.py); --trace and --sim are needed.
"""
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from harness import (HELPER, LAUNCHER, RUN_TIMEOUT, SIM, TRACE, WINDOWS, WINE, Install,
                     LiveRun, code_page_1252_env, main, outcome_report, system_path, tagged,
                     tree)

OUTCOME_WORDS = {0: "sent", 1: "the dial-up connection failed",
                 2: "connecting to the SMTP server failed", 3: "sending the message failed",
                 4: "a name was not found"}


class Trace:
    """varnel-trace started on a folder, its lines read as they come."""

    def __init__(self, test, args, env=None):
        self.run = LiveRun(LAUNCHER + [TRACE] + list(args), os.getcwd(), env=env)
        test.addCleanup(self.stop)
        # Its first line says that it has taken its first look.
        self.run.wait_for(b"watching", timeout=RUN_TIMEOUT)

    def wait_for(self, text, timeout=RUN_TIMEOUT):
        return self.run.wait_for(text.encode(), timeout)

    def finish(self):
        """The exit status and the lines (without the first), once it has ended."""
        code = self.run.finish()
        return code, self.lines()

    def lines(self):
        return self.run.output().replace(b"\r\n", b"\n").decode("utf-8").splitlines()[1:]

    def stop(self):
        self.run.kill()


def clean_up(v, after=0):
    """What varnel's clean-up does, `after` seconds on: every marker file
    goes (not a directory)."""
    time.sleep(after)
    for index in v.left():
        os.remove(v.marker(index))


def sim(v, *args, env=None):
    """varnel-sim played to its end in `v`'s folder."""
    proc = subprocess.run(LAUNCHER + [SIM, "--dir", system_path(v.dir)] + list(args),
                          stdin=subprocess.DEVNULL, cwd=v.root, env=env, timeout=RUN_TIMEOUT)
    return proc.returncode


def breaches(lines):
    return [line for line in lines if "BREACH" in line]


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceBreachTest(unittest.TestCase):
    """Each breach, rehearsed with varnel-sim, is told with the name of its
    marker, and the trace exits with 1. The test then removes the markers,
    as varnel's clean-up would."""

    CASES = [
        ("an outcome marker after the finish marker",
         ["--send-time", "0", "-o", "1", "--late-outcome", "0.5"],
         "E1.$$$ appeared after the finish marker E6.$$$"),
        ("a detail text still written after the finish marker",
         ["--send-time", "0", "-o", "3", "--late-text", "0.5", "--detail", "one", "--detail", "two"],
         "E3.$$$ changed after the finish marker E6.$$$"),
        ("a finish marker without a start marker",
         ["--send-time", "0", "--skip-start", "-o", "4"],
         "E6.$$$ appeared without the start marker E5.$$$"),
        ("a marker that is a directory",
         ["--send-time", "0", "--as-directory", "5"],
         "E5.$$$ is a directory"),
    ]
    if WINDOWS:
        CASES.append(("a detail file held without read sharing",
                      ["--send-time", "0", "-o", "2", "--hold-text", "1"],
                      "E2.$$$ was held open without read sharing after the finish marker"))

    def test_each_breach_is_told_with_its_marker(self):
        runs = []
        for name, args, breach in self.CASES:
            v = Install(self)
            runs.append((name, args, breach, v, Trace(self, ["--dir", system_path(v.dir), "--runs", "1"])))
        # The senders all at once, each followed by the clean-up a moment
        # later, as varnel looks once a second.
        threads = [threading.Thread(target=lambda v=v, args=args: (sim(v, *args), clean_up(v, 0.5)))
                   for _, args, _, v, _ in runs]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(RUN_TIMEOUT)
        for name, _, breach, _, trace in runs:
            with self.subTest(name=name):
                code, lines = trace.finish()
                self.assertEqual(code, 1, "\n".join(lines))
                self.assertTrue(any(breach in line for line in breaches(lines)), "\n".join(lines))

    def test_markers_left_by_an_interrupted_run(self):
        v = Install(self)
        self.assertEqual(sim(v, "--stale", "1,6", "--no-start"), 0)
        trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "1"])
        clean_up(v, 0.5)
        code, lines = trace.finish()
        self.assertEqual(code, 1)
        said = "\n".join(breaches(lines))
        for marker in ("E1.$$$", "E6.$$$"):
            self.assertIn(marker + " was here when the trace began, left by an interrupted run? "
                          "The next run of varnel takes it as its own", said)


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceTimelineTest(unittest.TestCase):
    def test_a_start_marker_after_the_monitors_start_wait(self):
        # Started together with varnel, as the wrappers start it: varnel
        # gives up 20 seconds on, and the start marker comes later.
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "1"])
        monitor = subprocess.Popen(v.command(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   cwd=v.root)
        self.assertEqual(sim(v, "--start-delay", "21", "--send-time", "0", "-o", "2"), 0)
        monitor.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(monitor.returncode, 10)
        self.assertEqual(v.left(), {2, 5, 6})  # made after varnel's clean-up
        clean_up(v, 0.5)  # as the next run of varnel would
        code, lines = trace.finish()
        self.assertEqual(code, 1)
        said = "\n".join(breaches(lines))
        self.assertRegex(said, r"E5\.\$\$\$ appeared 2[0-9]\.[0-9]{3} s after the trace began, "
                               r"after varnel's 20-second start wait")


@unittest.skipUnless(TRACE and SIM, "needs --trace and --sim")
class TraceKeptTest(unittest.TestCase):
    def test_each_outcome_of_a_run_that_keeps_the_protocol(self):
        runs = {}
        for outcome in range(5):
            v = Install(self)
            trace = Trace(self, ["--beside", system_path(v.exe), "--runs", "1"])
            sender = v.sim("--send-time", "0.5", "-o", str(outcome), "--detail", "a line")
            monitor = subprocess.Popen(v.command(), stdout=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL, cwd=v.root)
            runs[outcome] = (v, trace, sender, monitor)
        for outcome, (v, trace, sender, monitor) in runs.items():
            with self.subTest(outcome=outcome):
                monitor.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(sender.wait(RUN_TIMEOUT), 0)
                self.assertEqual(monitor.returncode, outcome)
                code, lines = trace.finish()
                self.assertEqual(code, 0, "\n".join(lines))
                summary = [line for line in lines if "run 1" in line]
                self.assertIn("at the finish, outcome %d, %s" % (outcome, OUTCOME_WORDS[outcome]),
                              summary[0])
                if outcome in (2, 3):  # "a line", CR LF
                    self.assertIn("E%d.$$$ holds 8 bytes of text to echo" % outcome, summary[0])
                self.assertRegex(summary[1], r"^ *[0-9.]+  run 1: protocol kept$")
                self.assertEqual(v.left(), set())


@unittest.skipUnless(TRACE, "needs --trace")
class TraceBesideMonitorTest(unittest.TestCase):
    """With the trace watching, varnel writes the same bytes, exits with the
    same code and leaves the same files as without it."""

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

                v = Install(self)
                trace = Trace(self, ["--beside", system_path(v.exe), "--runs", "1"])
                self.lay_out(v, outcome)
                trace.wait_for("E6.$$$  finish     appeared")  # watched, opened if it would be
                before = tree(v.root, skip=v.dir)
                self.assertEqual(v.run(), expected)
                self.assertEqual(v.left(), alone.left())
                self.assertEqual(sorted(os.listdir(v.dir)), sorted(os.listdir(alone.dir)))
                self.assertEqual(tree(v.root, skip=v.dir), before)
                code, lines = trace.finish()
                self.assertEqual(code, 0, "\n".join(lines))
                self.assertIn("run 1: protocol kept", lines[-1])


@unittest.skipUnless(TRACE, "needs --trace")
class TraceLiveTest(unittest.TestCase):
    def test_changes_are_told_in_their_order(self):
        # The sender's moves 0.3 s apart, in an order that breaks the
        # protocol, then the clean-up.
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir)])
        for index in (5, 6, 4, 3, -4):
            if index > 0:
                v.put(index)
            else:
                os.remove(v.marker(-index))
            time.sleep(0.3)
        clean_up(v)
        trace.wait_for("run 1:")
        said = [re.sub(r"^ *[0-9]+\.[0-9]{3}  ", "", line) for line in trace.lines()]
        events = [line for line in said if line.startswith("E")]
        self.assertEqual(events[:5], [
            "E5.$$$  start      appeared, 0 bytes",
            "E6.$$$  finish     appeared, 0 bytes",
            "E4.$$$  outcome 4  appeared, 0 bytes",
            "E3.$$$  outcome 3  appeared, 0 bytes",
            "E4.$$$  outcome 4  removed",
        ])
        self.assertIn("run 1: BREACH E4.$$$ appeared after the finish marker E6.$$$",
                      "\n".join(said))
        trace.stop()

    def test_each_line_reaches_a_pipe_as_it_happens(self):
        v = Install(self)
        trace = Trace(self, ["--dir", system_path(v.dir)])
        for index in (5, 6):
            made = time.monotonic()
            v.put(index)
            arrived = trace.wait_for("E%d.$$$" % index)
            self.assertLess(arrived - made, 1.0 if not WINE else 3.0)
            self.assertIsNone(trace.run.proc.poll())  # still watching
        clean_up(v)
        trace.wait_for("run 1: protocol kept")

    def test_ctrl_c_ends_it_with_the_summary_of_the_run_in_progress(self):
        # On Windows, Wine hands SIGINT to the program as Ctrl+C.
        stops = [signal.SIGINT] + ([signal.SIGTERM] if not WINDOWS else [])
        for stop in stops:
            with self.subTest(signal=stop):
                v = Install(self)
                trace = Trace(self, ["--dir", system_path(v.dir), "--runs", "2"])
                v.put(5)
                trace.wait_for("E5.$$$")
                trace.run.proc.send_signal(stop)
                code, lines = trace.finish()
                self.assertEqual(code, 0)
                self.assertRegex(lines[-2], r"run 1 still going when the trace stopped, "
                                            r"[0-9.]+ s after it began: no finish marker")
                self.assertRegex(lines[-1], r"run 1: protocol kept so far$")


@unittest.skipUnless(TRACE, "needs --trace")
class TraceUsageTest(unittest.TestCase):
    def test_bad_usage_or_a_folder_it_cannot_watch_gives_2_and_one_line(self):
        v = Install(self)
        missing = os.path.join(v.root, "no such folder")
        cases = [
            (["--frobnicate"], "unknown option '--frobnicate'"),
            (["--runs", "none"], "--runs needs a number"),
            (["--interval", "0"], "--interval needs milliseconds"),
            (["--dir", v.dir, "--beside", v.exe], "give --dir or --beside, not both"),
            (["--dir", system_path(missing)], "it does not exist"),
            (["--beside", system_path(os.path.join(missing, "varnel"))], "it does not exist"),
            (["--dir", system_path(v.exe)], "it is not a folder"),
        ]
        # All at once: each is a start of the program, slow under Wine.
        procs = [subprocess.Popen(LAUNCHER + [TRACE] + args, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=v.root)
                 for args, _ in cases]
        for (args, message), proc in zip(cases, procs):
            with self.subTest(args=args):
                out, err = proc.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(out, b"")
                error = err.replace(b"\r\n", b"\n").decode("utf-8")
                self.assertEqual(error.count("\n"), 1, error)
                self.assertTrue(error.startswith("varnel-trace: "), error)
                self.assertIn(message, error)


@unittest.skipUnless(WINDOWS and HELPER and TRACE and SIM, "the Windows build, with --helper")
class TraceFoldersTest(unittest.TestCase):
    """In a folder that the ANSI code page (1252) cannot spell."""

    NAME = "\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 SMS \u77ed\u4fe1"

    @classmethod
    def setUpClass(cls):
        cls.env = code_page_1252_env()

    def test_a_run_that_keeps_the_protocol_and_one_that_does_not(self):
        for args, status, said in (
                (["-o", "3", "--detail", "x"], 0, "run 1: protocol kept"),
                (["-o", "1", "--late-outcome", "0.5"], 1,
                 "BREACH E1.$$$ appeared after the finish marker E6.$$$")):
            with self.subTest(args=args):
                v = Install(self, dirname=self.NAME)
                trace = Trace(self, ["--beside", system_path(v.exe), "--runs", "1"], env=self.env)
                self.assertEqual(sim(v, "--send-time", "0", *args, env=self.env), 0)
                clean_up(v, 0.5)
                code, lines = trace.finish()
                self.assertEqual(code, status, "\n".join(lines))
                self.assertIn(said, "\n".join(lines))
                self.assertIn("E6.$$$  finish     appeared", "\n".join(lines))


if __name__ == "__main__":
    main()

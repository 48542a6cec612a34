#!/usr/bin/env python3
"""End-to-end tests of the monitor: run the real varnel executable the way a
user does.

Each test copies the executable into a fresh temporary directory (the
markers live beside it), lays out marker files, runs it and checks the
exact bytes of standard output, the exit code and the markers left. The
command line is the harness's (harness.py).
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (BANNER, EXAMPLES, HELPER, HOST_POSIX, LAUNCHER, OUTCOME_TEXT, POSIX,
                     RUN_TIMEOUT, SEND, SENDING, SIM, TAG, TESTS, TRACE, WAITING, WINDOWS, WINE,
                     code_page_1252_env, console, copy_program, default_signals, helper, Holder,
                     Install, LiveRun, long_dirname, main, outcome_report, process_state,
                     system_path, system_path_length, tagged, timeout_report, tree)
from echo_cases import CASES as ECHO_CASES  # shared with the unit tests

class OutcomesTest(unittest.TestCase):
    def test_success_without_any_wait(self):
        v = Install(self)
        v.put(5, 6)
        started = time.monotonic()
        self.assertEqual(v.run(), (0, outcome_report(0)))
        # Less than the second that a sleep before the first poll would take.
        self.assertLess(time.monotonic() - started, 0.95 if not WINE else 10)
        self.assertEqual(v.left(), set())

    def test_each_failure_outcome(self):
        detail = b"SMTP: 550 relay denied\r\nsecond line\r\n"
        echoed = tagged(b"SMTP: 550 relay denied\n", b"second line\n") + b"\n"
        for outcome in (1, 2, 3, 4):
            with self.subTest(outcome=outcome):
                v = Install(self)
                v.put(5, 6)
                v.put(outcome, content=detail)
                self.assertEqual(v.run(),
                                 (outcome, outcome_report(outcome, echoed if outcome in (2, 3) else b"")))
                self.assertEqual(v.left(), set())

    def test_lowest_outcome_marker_wins_and_all_are_removed(self):
        v = Install(self)
        v.put(1, 2, 3, 4, 5, 6, content=b"detail\n")
        self.assertEqual(v.run(), (1, outcome_report(1)))
        self.assertEqual(v.left(), set())
        v.put(2, 3, 4, 5, 6, content=b"two\n")
        self.assertEqual(v.run(), (2, outcome_report(2, tagged(b"two\n") + b"\n")))
        self.assertEqual(v.left(), set())

    def test_directory_named_like_a_marker_is_absent_and_stays(self):
        v = Install(self)
        os.mkdir(v.marker(1))
        v.put(2, content=b"why\n")
        v.put(5, 6)
        self.assertEqual(v.run(), (2, outcome_report(2, tagged(b"why\n") + b"\n")))
        self.assertTrue(os.path.isdir(v.marker(1)))
        self.assertEqual(v.left(), set())

    def test_other_files_in_the_directory_are_left_alone(self):
        v = Install(self)
        v.put(5, 6)
        # Windows file names ignore case: there e5.$$$ would be the start marker.
        others = ["E7.$$$", "E0.$$$", "e5.$$$" if POSIX else "E55.$$$", "E5.$$$.bak", "notes.txt"]
        for name in others:
            open(os.path.join(v.dir, name), "wb").close()
        self.assertEqual(v.run()[0], 0)
        self.assertEqual(sorted(os.listdir(v.dir)),
                         sorted(others + [os.path.basename(v.exe)]))


class DetailTest(unittest.TestCase):
    def test_echo_of_detail_files(self):
        for name, text, pieces in ECHO_CASES:
            echoed = tagged(*pieces)
            for outcome in (2, 3):
                with self.subTest(name=name, outcome=outcome):
                    v = Install(self)
                    v.put(5, 6)
                    v.put(outcome, content=text)
                    self.assertEqual(v.run(), (outcome, outcome_report(outcome, echoed + b"\n")))
                    self.assertEqual(v.left(), set())

    def test_large_detail_file(self):
        v = Install(self)
        lines = [b"line %06d %s\n" % (i, b"z" * (i % 300)) for i in range(5000)]
        v.put(5, 6)
        v.put(3, content=b"".join(lines))
        expected = b""
        for line in lines:
            while len(line) > 254:
                expected += TAG + line[:254]
                line = line[254:]
            expected += TAG + line
        self.assertEqual(v.run(), (3, outcome_report(3, expected + b"\n")))

    @unittest.skipUnless(POSIX, "POSIX file types")
    def test_a_detail_file_that_is_no_regular_file_is_skipped(self):
        # A FIFO would block an open and /dev/zero would never end: neither
        # is a detail file the sending program writes, so neither is read.
        for kind in ("fifo", "device"):
            with self.subTest(kind=kind):
                v = Install(self)
                v.put(5, 6)
                if kind == "fifo":
                    os.mkfifo(v.marker(3))
                else:
                    os.symlink("/dev/zero", v.marker(3))
                self.assertEqual(v.run(), (3, outcome_report(3)))
                self.assertFalse(os.path.lexists(v.marker(3)))


class InvocationTest(unittest.TestCase):
    def test_arguments_and_current_directory_are_ignored(self):
        v = Install(self)
        elsewhere = tempfile.mkdtemp(prefix="varnel-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        for i in (1, 5, 6):
            open(os.path.join(elsewhere, "E%d.$$$" % i), "wb").close()
        v.put(5, 6)
        v.put(4)
        code, out = v.run(args=["--help", "/?", "E1.$$$", elsewhere], cwd=elsewhere)
        self.assertEqual((code, out), (4, outcome_report(4)))
        self.assertEqual(v.left(), set())
        self.assertEqual(sorted(os.listdir(elsewhere)), ["E1.$$$", "E5.$$$", "E6.$$$"])

    def test_an_executable_path_longer_than_255_characters(self):
        # 258 characters: past the 255 of a fixed buffer, still within what
        # the Windows ANSI file calls take (259), so it holds for both builds.
        probe = Install(self)
        name_length = len(os.sep + os.path.basename(probe.exe))
        # Longer Windows paths are the Folders cases'.
        for length in [258] if WINDOWS else [258, 1200]:
            with self.subTest(length=length):
                v = Install(self, dirname=long_dirname(probe.root, "d", length - name_length))
                self.assertEqual(system_path_length(v.exe), length)
                v.put(5, 6)
                v.put(4)
                self.assertEqual(v.run(), (4, outcome_report(4)))
                self.assertEqual(v.left(), set())

    def test_started_by_a_relative_name(self):
        v = Install(self)
        v.put(5, 6)
        rel = os.path.join(".", os.path.basename(v.dir), os.path.basename(v.exe))
        self.assertEqual(v.run(exe=rel, cwd=v.root), (0, outcome_report(0)))
        self.assertEqual(v.left(), set())

    @unittest.skipUnless(POSIX, "found through PATH by a POSIX shell")
    def test_started_through_the_search_path(self):
        v = Install(self)
        v.put(5, 6)
        env = dict(os.environ, PATH=v.dir + os.pathsep + os.environ.get("PATH", ""))
        self.assertEqual(v.run(exe=os.path.basename(v.exe), env=env), (0, outcome_report(0)))
        self.assertEqual(v.left(), set())

    @unittest.skipUnless(POSIX, "POSIX symbolic links")
    def test_a_symbolic_link_leads_to_the_real_executable_s_directory(self):
        v = Install(self)
        link_dir = os.path.join(v.root, "links")
        os.mkdir(link_dir)
        link = os.path.join(link_dir, "varnel")
        os.symlink(v.exe, link)
        open(os.path.join(link_dir, "E5.$$$"), "wb").close()
        v.put(5, 6)
        self.assertEqual(v.run(exe=link), (0, outcome_report(0)))
        self.assertEqual(v.left(), set())
        self.assertEqual(sorted(os.listdir(link_dir)), ["E5.$$$", "varnel"])


class StreamsTest(unittest.TestCase):
    """Standard output that refuses writes changes neither the exit code nor the clean-up."""

    def layout(self):
        v = Install(self)
        v.put(5, 6)
        v.put(3, content=b"a detail line\n" * 1000)
        return v

    @unittest.skipUnless(HOST_POSIX, "closes a descriptor in the child")
    def test_standard_output_closed(self):
        v = self.layout()
        code, _ = v.run(stdout=None, preexec_fn=lambda: os.close(1))
        self.assertEqual(code, 3)
        self.assertEqual(v.left(), set())

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_standard_output_on_a_full_device(self):
        v = self.layout()
        with open("/dev/full", "wb") as full:
            code, _ = v.run(stdout=full)
        self.assertEqual(code, 3)
        self.assertEqual(v.left(), set())

    def test_standard_output_into_a_pipe_whose_reader_has_gone(self):
        v = self.layout()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            code, _ = v.run(stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(code, 3)
        self.assertEqual(v.left(), set())

    def test_output_into_a_file_is_the_same_bytes(self):
        v = self.layout()
        path = os.path.join(v.root, "report.txt")
        with open(path, "wb") as f:
            code, _ = v.run(stdout=f)
        with open(path, "rb") as f:
            self.assertEqual(f.read(),
                             outcome_report(3, tagged(*[b"a detail line\n"] * 1000) + b"\n"))
        self.assertEqual(code, 3)


def dots_after(out, text):
    """How many dots follow `text` in `out`."""
    return len(re.match(b"[.]*", out.split(text, 1)[1]).group())


class TimingTest(unittest.TestCase):
    def test_one_dot_per_second_each_before_its_sleep(self):
        v = Install(self)
        run = v.start()
        self.addCleanup(run.kill)
        head = run.wait_for(console(BANNER) + WAITING)
        dots = [run.wait_for(WAITING + b"." * k) for k in (1, 2, 3)]
        before_start = dots_after(run.output(), WAITING)
        v.put(5)  # seen by the 4th poll, a second after the 3rd dot, or a later one
        sending = run.wait_for(SENDING)
        finish_dots = [run.wait_for(SENDING + b"." * k) for k in (1, 2)]
        before_finish = dots_after(run.output(), SENDING)
        v.put(6)
        self.assertEqual(run.finish(), 0)
        # As many dots as polls that found nothing: those that came before
        # the test's move, and one more if a poll was under way.
        out = run.output()
        start, finish = dots_after(out, WAITING), dots_after(out, SENDING)
        self.assertIn(start, (before_start, before_start + 1))
        self.assertIn(finish, (before_finish, before_finish + 1))
        self.assertEqual(out, outcome_report(0, start_dots=start, finish_dots=finish))
        self.assertEqual(v.left(), set())
        # The first dot of each wait is out before its one-second sleep ends,
        # and the following ones come a second apart.
        self.assertLess(dots[0] - head, 0.7)
        self.assertLess(finish_dots[0] - sending, 0.7)
        for wait in (dots, finish_dots):
            for earlier, later in zip(wait, wait[1:]):
                self.assertGreater(later - earlier, 0.7)
                self.assertLess(later - earlier, 1.7)

    @unittest.skipUnless(POSIX, "POSIX signals")
    def test_an_interrupt_in_the_finish_wait_leaves_the_markers(self):
        v = Install(self)
        v.put(5)
        v.put(2, content=b"pending\n")
        run = v.start()
        self.addCleanup(run.kill)
        run.wait_for(SENDING + b".")
        run.proc.send_signal(signal.SIGINT)
        self.assertEqual(run.finish(), -signal.SIGINT)
        head = console(BANNER + WAITING + b"\n" + SENDING)
        out = run.output()
        self.assertEqual(out[:len(head)], head)
        self.assertRegex(out[len(head):], b"^[.]+$")  # nothing after the last dot
        self.assertEqual(v.left(), {2, 5})


class TimeoutTest(unittest.TestCase):
    def test_start_timeout_after_twenty_seconds_cleans_stale_markers(self):
        v = Install(self)
        if SIM:
            # A sender that never starts, after an earlier run left markers.
            self.assertEqual(v.sim("--no-start", "--stale", "1,3,6").wait(RUN_TIMEOUT), 0)
            self.assertEqual(v.left(), {1, 3, 6})
        else:
            v.put(1, 6)
            v.put(3, content=b"stale\n")
        os.mkdir(v.marker(4))  # a directory: not a marker, stays
        started = time.monotonic()
        code, out = v.run()
        elapsed = time.monotonic() - started
        self.assertEqual((code, out), (10, timeout_report()))
        self.assertEqual(v.left(), set())
        self.assertTrue(os.path.isdir(v.marker(4)))
        self.assertGreater(elapsed, 19.7)
        self.assertLess(elapsed, 40)


@unittest.skipUnless(SIM, "needs --sim")
class SimTest(unittest.TestCase):
    """Runs of the monitor with varnel-sim playing the sending program."""

    def expect(self, out, outcome, detail_pattern=b"", start_dots=b"[.]*", finish_dots=b"[.]*"):
        pattern = (re.escape(console(BANNER + WAITING)) + start_dots + re.escape(console(b"\n" + SENDING)) +
                   finish_dots + re.escape(console(OUTCOME_TEXT[outcome])) + detail_pattern)
        self.assertRegex(out, b"^" + pattern + b"$")

    def test_each_outcome(self):
        runs = {}
        for outcome in range(5):
            v = Install(self)
            sim = v.sim("--start-delay", "1.2", "--send-time", "1.2", "--outcome", str(outcome),
                        "--detail", "first line", "--detail", "second line")
            runs[outcome] = (v, sim, subprocess.Popen(v.command(), stdout=subprocess.PIPE,
                                                      stdin=subprocess.DEVNULL, cwd=v.root))
        for outcome, (v, sim, monitor) in runs.items():
            with self.subTest(outcome=outcome):
                out, _ = monitor.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(sim.wait(RUN_TIMEOUT), 0)
                self.assertEqual(monitor.returncode, outcome)
                detail = tagged(b"first line\n", b"second line\n") + b"\n" if outcome in (2, 3) else b""
                self.expect(out, outcome, re.escape(console(detail)))
                self.assertEqual(v.left(), set())

    def test_late_start_with_the_sample_detail(self):
        v = Install(self)
        # Two polls at least before the start marker, however late varnel
        # starts after the sender (up to 4 s).
        sim = v.sim("--start-delay", "5", "--send-time", "0.5", "--outcome", "3")
        code, out = v.run()
        self.assertEqual(sim.wait(RUN_TIMEOUT), 0)
        self.assertEqual(code, 3)
        line = re.escape(console(TAG)) + b"[^\r\n]+" + re.escape(console(b"\n"))
        self.expect(out, 3, b"(" + line + b")+" + re.escape(console(b"\n")), start_dots=b"[.]{2,}")
        self.assertEqual(v.left(), set())


def peak_memory_samples(command, cwd, running):
    """Runs `command`, sampling its peak resident memory (VmHWM, KiB) from the
    moment its output holds `running` until it ends: a sample taken earlier
    would also measure the loading of the program (and under Wine, Wine's
    own start-up). Returns (exit code, output, samples)."""
    run = LiveRun(command, cwd)
    run.wait_for(running)
    samples = []
    while run.proc.poll() is None:
        try:
            with open("/proc/%d/status" % run.proc.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        samples.append(int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)
    code = run.finish()
    return code, run.output(), samples


class FaultsTest(unittest.TestCase):
    """What the disk, the pipe and the sending program can throw at a run."""

    def test_a_detail_file_still_being_appended_to_is_echoed_as_far_as_it_reaches(self):
        v = Install(self)
        v.put(5, 6)
        stop = threading.Event()
        lines = [b"line %d\n" % i for i in range(100000)]
        text = b"".join(lines)

        def append():  # the sending program, still writing, a line a write
            with open(v.marker(3), "ab", buffering=0) as f:
                for line in lines[1:]:
                    if stop.is_set():
                        return
                    f.write(line)
                    time.sleep(0.001)

        v.put(3, content=lines[0])
        writer = threading.Thread(target=append)
        writer.start()
        self.addCleanup(writer.join)
        self.addCleanup(stop.set)
        started = time.monotonic()
        code, out = v.run()
        self.assertLess(time.monotonic() - started, 30)  # it did not wait for the writer
        self.assertEqual(code, 3)
        # The whole output: the report, then the file's lines from the first
        # on, in order, each tagged once, as far as the reads reached (the
        # last perhaps cut), then the line end.
        head, end = outcome_report(3), console(b"\n")
        self.assertEqual(out[:len(head)], head)
        self.assertEqual(out[-len(end):], end)
        body = out[len(head):-len(end)].replace(console(b"\n"), b"\n")
        pieces = body.split(TAG)
        self.assertEqual(pieces[0], b"", body[:100])
        pieces = pieces[1:]
        self.assertGreaterEqual(len(pieces), 1)
        self.assertEqual(pieces[:-1], lines[:len(pieces) - 1])
        self.assertTrue(pieces[-1] and lines[len(pieces) - 1].startswith(pieces[-1]), pieces[-1])
        self.assertEqual(out, outcome_report(3, tagged(*pieces) + b"\n"))
        self.assertTrue(text.startswith(b"".join(pieces)))

    @unittest.skipUnless(HOST_POSIX, "a non-blocking pipe")
    def test_a_non_blocking_pipe_that_fills_up_loses_nothing(self):
        v = Install(self)
        v.put(5, 6)
        detail = b"".join(b"detail line %06d\n" % i for i in range(60000))  # ~1.2 MB out
        v.put(2, content=detail)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        received = []

        def slow_reader():
            time.sleep(0.3)  # let varnel meet a full pipe first
            while True:
                data = os.read(read_end, 65536)
                if not data:
                    return
                received.append(data)

        reader = threading.Thread(target=slow_reader)
        reader.start()
        try:
            code, _ = v.run(stdout=write_end)
        finally:
            os.close(write_end)
            reader.join(RUN_TIMEOUT)
            os.close(read_end)
        self.assertEqual(code, 2)
        expected = tagged(*detail.splitlines(keepends=True)) + b"\n"
        self.assertEqual(b"".join(received), outcome_report(2, expected))

    def test_the_marker_directory_renamed_during_the_finish_wait(self):
        v = Install(self)
        v.put(5)
        run = v.start()
        self.addCleanup(run.kill)
        run.wait_for(SENDING + b".")
        moved = v.dir + " moved"
        os.rename(v.dir, moved)
        open(os.path.join(moved, "E6.$$$"), "wb").close()  # no longer where varnel looks
        # The second dot from now follows a poll made after the move.
        dots = len(run.output().split(SENDING)[1])
        run.wait_for(SENDING + b"." * (dots + 2), timeout=RUN_TIMEOUT)
        self.assertIsNone(run.proc.poll())  # still waiting, without end
        os.rename(moved, v.dir)  # the finish marker is back in its place
        self.assertEqual(run.finish(), 0)
        self.assertRegex(run.output(),
                         re.escape(console(b"\n") + SENDING) + b"[.]+" + re.escape(console(OUTCOME_TEXT[0])) + b"$")
        self.assertEqual(v.left(), set())

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "reads /proc")
    def test_a_detail_file_of_several_gigabytes_in_flat_memory(self):
        v = Install(self)
        v.put(5, 6)
        size = (4 << 30) + 6  # past 4 GiB: no 32-bit count holds it
        with open(v.marker(3), "wb") as f:
            f.write(b"x" * 1000)
            f.seek(size - 6)  # a hole of zeros: NUL bytes, written by no one
            f.write(b"\ntail\n")
        line_feed = size - 6
        expected = tagged(b"x" * 254, b"x" * 254, b"x" * 254, b"x" * 238)
        if line_feed % 254 == 0:
            expected += tagged(b"\n")
        expected += tagged(b"tail\n") + b"\n"
        # Sampled from the first echoed piece on: the program is running and
        # has nearly all of the file still to read.
        code, out, samples = peak_memory_samples(v.command(), v.root, console(TAG + b"x" * 254))
        self.assertEqual((code, out), (3, outcome_report(3, expected)))
        # The peak early in the file and at its end are the same.
        self.assertGreater(len(samples), 4, samples)
        self.assertLess(samples[-1] - samples[0], 512, samples)




# U+8868: in code page 932 the two bytes 0x95 0x5C, the second that of "\".
DOUBLE_BYTE_5C = "\u8868"


@unittest.skipUnless(WINDOWS and HELPER, "the Windows build, with --helper")
class Win32Test(unittest.TestCase):
    """What only the real Win32 layer does: the system's own path, its code
    page, drive roots, file attributes and sharing modes."""

    def test_a_read_only_marker_is_present_stays_and_counts_again(self):
        v = Install(self)
        v.put(4, 5, 6)
        for index in (4, 5):
            helper("readonly", system_path(v.marker(index)))
        self.addCleanup(lambda: [os.chmod(v.marker(i), 0o644) for i in (4, 5)
                                 if os.path.exists(v.marker(i))])
        self.assertEqual(v.run(), (4, outcome_report(4)))
        self.assertEqual(v.left(), {4, 5})  # their deletion failed, in silence
        v.put(6)
        self.assertEqual(v.run(), (4, outcome_report(4)))  # taken as current
        self.assertEqual(v.left(), {4, 5})

    def test_a_detail_file_held_without_read_sharing_writes_nothing(self):
        for outcome in (2, 3):
            with self.subTest(outcome=outcome):
                v = Install(self)
                v.put(5, 6)
                v.put(outcome, content=b"never shown\n")
                holder = Holder(self, v.marker(outcome), "none")
                self.assertEqual(v.run(), (outcome, outcome_report(outcome)))
                self.assertEqual(v.left(), {outcome})  # held: it cannot be deleted
                holder.release()

    def test_a_detail_file_held_for_writing_with_read_sharing_is_echoed(self):
        v = Install(self)
        v.put(5, 6)
        v.put(3, content=b"still open\r\nin the sender\n")
        holder = Holder(self, v.marker(3), "read")
        self.assertEqual(v.run(), (3, outcome_report(3, tagged(b"still open\n", b"in the sender\n")
                                                      + b"\n")))
        holder.release()

    def test_the_markers_are_found_by_its_own_path_not_its_command_line(self):
        # Started by Windows' command interpreter, whose command line is
        # exactly what was typed (wine itself would put the full path in
        # it). A monitor that cut the directory off its command line would
        # look for its markers elsewhere in every form but the last.
        v = Install(self, dirname="varnel")
        name = os.path.basename(v.exe)
        for exe, cwd in [(name, v.dir),
                         (system_path(v.exe).replace("\\", "/"), v.root),
                         ("varnel/" + name, v.root),
                         ("..\\varnel\\" + name, v.dir)]:
            with self.subTest(exe=exe):
                v.put(5, 6)
                v.put(4)
                proc = subprocess.run(LAUNCHER + ["cmd", "/c", exe], stdout=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, cwd=cwd, timeout=RUN_TIMEOUT)
                self.assertEqual((proc.returncode, proc.stdout), (4, outcome_report(4)))
                self.assertEqual(v.left(), set())

    @unittest.skipUnless(WINE, "a drive letter of Wine's")
    def test_at_the_root_of_a_drive(self):
        dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        letter = next(d for d in "qrstuvwxy" if not os.path.lexists(os.path.join(dosdevices, d + ":")))
        v = Install(self)
        link = os.path.join(dosdevices, letter + ":")
        os.symlink(v.dir, link)
        self.addCleanup(os.remove, link)
        v.put(5, 6)
        v.put(2, content=b"at the root\n")
        exe = letter.upper() + ":\\" + os.path.basename(v.exe)
        self.assertEqual(v.run(exe=exe), (2, outcome_report(2, tagged(b"at the root\n") + b"\n")))
        self.assertEqual(v.left(), set())


@unittest.skipUnless(WINE and HELPER, "Wine, with --helper: its code page follows the locale")
class DoubleByteTest(unittest.TestCase):
    """Under code page 932 a path's double-byte character may end in the byte
    of "\\", which is no separator."""

    @classmethod
    def setUpClass(cls):
        # A Japanese locale makes Wine's ANSI code page 932: the one CTest
        # built (VARNEL_TEST_LOCPATH), or else one of the tests' own.
        cls.locales = os.environ.get("VARNEL_TEST_LOCPATH")
        if not cls.locales:
            cls.locales = tempfile.mkdtemp(prefix="varnel-locale-")
            cls.addClassCleanup(shutil.rmtree, cls.locales, ignore_errors=True)
            subprocess.run(["sh", os.path.join(TESTS, "ja-locale.sh"), cls.locales], check=False)
        cls.env = dict(os.environ, LOCPATH=cls.locales, LC_ALL="ja_JP.UTF-8", LANG="ja_JP.UTF-8")
        code_page = helper("acp", env=cls.env).strip()
        if code_page != b"932":
            raise AssertionError("the Japanese locale did not take: Wine's ANSI code page is %r, "
                                 "not 932 (localedef -i ja_JP -f UTF-8 into LOCPATH failed?)"
                                 % code_page)

    def check(self, v, decoy_dir, decoy_prefix):
        """Runs `v` in code page 932. A monitor that took the 0x5C of the
        double-byte character for a separator would look for its markers
        as `decoy_prefix`E1.$$$ ... in `decoy_dir`; decoys lie there."""
        for index in (1, 5, 6):
            open(os.path.join(decoy_dir, "%sE%d.$$$" % (decoy_prefix, index)), "wb").close()
        untouched = sorted(os.listdir(v.root))
        v.put(5, 6)
        v.put(3, content=b"\x95\x5c detail\n")
        self.assertEqual(v.run(env=self.env),
                         (3, outcome_report(3, tagged(b"\x95\x5c detail\n") + b"\n")))
        self.assertEqual(v.left(), set())
        self.assertEqual(sorted(os.listdir(v.root)), untouched)  # the parent
        for index in (1, 5, 6):
            self.assertTrue(os.path.exists(os.path.join(decoy_dir, "%sE%d.$$$" % (decoy_prefix, index))))

    def test_a_directory_whose_name_ends_in_such_a_character(self):
        dirname = "dir" + DOUBLE_BYTE_5C
        v = Install(self, dirname=dirname)
        self.check(v, v.root, dirname)

    def test_an_executable_whose_name_holds_such_a_character(self):
        v = Install(self, exename="mon" + DOUBLE_BYTE_5C + ".exe")
        self.check(v, v.dir, "mon" + DOUBLE_BYTE_5C)




@unittest.skipUnless(WINDOWS and HELPER, "the Windows build, with --helper")
class FoldersTest(unittest.TestCase):
    """The markers are found beside the executable whatever its folder is
    called and however long its path is, in an ANSI code page (1252) that
    cannot spell the folder's name, and no other folder is touched."""

    @classmethod
    def setUpClass(cls):
        cls.env = code_page_1252_env()

    def run_in(self, v, outcome=3, detail=b"\xd0\x9e detail \xe7\x9f\xad\r\nsecond\n"):
        """Lays out a run that ends in `outcome`, runs `v` and checks the
        report, the exit code, that its markers are gone and that nothing
        outside its folder changed."""
        v.put(5, 6)
        v.put(outcome, content=detail)
        before = tree(v.root, skip=v.dir)
        echoed = (tagged(*detail.replace(b"\r", b"").splitlines(keepends=True)) + b"\n"
                  if outcome in (2, 3) else b"")
        self.assertEqual(v.run(env=self.env), (outcome, outcome_report(outcome, echoed)))
        self.assertEqual(v.left(), set())
        self.assertEqual(tree(v.root, skip=v.dir), before)

    def decoy(self, v, *parts):
        """A folder where a monitor misled by a look-alike would look, with
        markers of its own."""
        path = os.path.join(v.root, *parts)
        os.makedirs(path, exist_ok=True)
        for index in (1, 2, 5, 6):
            with open(os.path.join(path, "E%d.$$$" % index), "wb") as f:
                f.write(b"decoy\n")
        return path

    def test_folders_the_code_page_cannot_spell(self):
        for name in ("\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 SMS", "\u77ed\u4fe1",
                     "sms \U0001f4e8"):
            with self.subTest(name=name):
                self.run_in(Install(self, dirname=name))

    def test_a_look_alike_folder_beside_it_keeps_its_markers(self):
        # Best fit would spell "Zoő" as "Zoo", and a fullwidth "＼" as "\".
        for name, decoy in (("Zo\u0151", ("Zoo",)), ("a\uff3cb", ("a", "b"))):
            with self.subTest(name=name):
                v = Install(self, dirname=name)
                path = self.decoy(v, *decoy)
                self.run_in(v, outcome=0)
                self.assertEqual(sorted(os.listdir(path)), ["E1.$$$", "E2.$$$", "E5.$$$", "E6.$$$"])

    def test_a_path_past_max_path(self):
        for name in ("d", "\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 ", "\u77ed\u4fe1"):
            for length in (300, 1000):
                with self.subTest(name=name, length=length):
                    probe = Install(self)  # its root is as long as the next one's
                    v = Install(self, dirname=long_dirname(probe.root, name, length))
                    self.assertEqual(system_path_length(v.dir), length)
                    self.run_in(v)

    def test_an_executable_whose_own_name_the_code_page_cannot_spell(self):
        # A fullwidth "＼" in it: best fit would cut a folder "监视" out of the name.
        v = Install(self, exename="\u76d1\u89c6\uff3c\u041c.exe")
        self.run_in(v, outcome=2)

    def test_rehearsed_with_varnel_sim_in_such_a_folder(self):
        if not SIM:
            self.skipTest("needs --sim")
        name = "\u041e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 SMS"
        for where in ("--dir", "--beside", "relative"):
            with self.subTest(where=where):
                v = Install(self, dirname=name)
                self.decoy(v, "Otpravka SMS")
                before = tree(v.root, skip=v.dir)
                args = {"--dir": ["--dir", system_path(v.dir)],
                        "--beside": ["--beside", system_path(v.exe)],
                        "relative": ["--dir", name]}[where]
                sim = subprocess.run(LAUNCHER + [SIM] + args + ["--send-time", "0", "-o", "3",
                                                                "--detail", "sent from here"],
                                     cwd=v.root, env=self.env, stdin=subprocess.DEVNULL,
                                     timeout=RUN_TIMEOUT)
                self.assertEqual(sim.returncode, 0)
                self.assertEqual(v.left(), {3, 5, 6})
                self.assertEqual(v.run(env=self.env),
                                 (3, outcome_report(3, tagged(b"sent from here\n") + b"\n")))
                self.assertEqual(v.left(), set())
                self.assertEqual(tree(v.root, skip=v.dir), before)

    def test_the_batch_wrapper_in_such_a_folder(self):
        if not SIM or not SEND:
            self.skipTest("needs --sim and --send")
        for traced in (False, True):
            with self.subTest(traced=traced):
                self.wrapper_in_such_a_folder(traced)

    def wrapper_in_such_a_folder(self, traced):
        v = Install(self, dirname="\u77ed\u4fe1 \u041e")
        copy_program(SIM, v.dir)
        copy_program(SEND, v.dir)
        copy_program(os.path.join(EXAMPLES, "send-sms.bat"), v.dir)
        before = tree(v.root, skip=v.dir)
        # Started in its folder, as a double click does; the wrapper finds
        # varnel.exe there by its own path (%~dp0).
        env = dict(self.env, SENDER=system_path(os.path.join(v.dir, os.path.basename(SIM))))
        log = os.path.join(v.dir, "trace.log")
        if traced:
            # The trace of varnel-send writes a log of UTF-16 that spells the
            # folder as it is.
            env["TRACE"] = system_path(log)
        proc = subprocess.run(LAUNCHER + ["cmd", "/c", "send-sms.bat", "--beside", system_path(v.exe),
                                          "--send-time", "0.3", "-o", "2", "--detail", "relay denied"],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=v.dir, env=env,
                              timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 2, proc.stdout)
        self.assertIn(console(OUTCOME_TEXT[2] + tagged(b"relay denied\n") + b"\n"), proc.stdout)
        self.assertIn(b"SMTP server", proc.stdout.rstrip(b"\r\n").splitlines()[-1])
        self.assertEqual(v.left(), set())
        self.assertEqual(tree(v.root, skip=v.dir), before)
        if traced:
            self.assertIn("  started %s\n" % system_path(v.exe), trace_text(log))


# The last line of each exit code's branch in the wrappers.
WRAPPER_SAID = {0: b"SMS sent.", 1: b"Dial-up connection failed", 2: b"SMTP server",
                3: b"message was not sent", 4: b"name was not found",
                10: b"did not start within 20 seconds"}


def kill_group(pid):
    """Ends what is left of a process group: a test's wrapper, its sender
    and varnel."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def last_line(out):
    return out.rstrip(b"\r\n").splitlines()[-1]


def trace_text(path):
    """The lines varnel-trace appended to `path` (UTF-16 with a byte order
    mark in a file on Windows), with line feeds."""
    with open(path, "rb") as f:
        data = f.read()
    if WINDOWS:
        if not data.startswith(b"\xff\xfe"):
            raise AssertionError("no UTF-16 byte order mark: %r" % data[:40])
        return data[2:].decode("utf-16-le").replace("\r\n", "\n")
    return data.decode("utf-8")


SEND_NAME = os.path.basename(SEND) if SEND else ""


def held_sender(v, log, release, hold, extra=""):
    """A sender script in `v`'s folder that appends its arguments to `log`,
    runs `extra` (shell or batch lines), then varnel-sim with its arguments
    and, with `hold`, runs on until the file `release` is there (a minute
    at most): a send under way for as long as a test needs."""
    sim = os.path.basename(SIM)
    if WINDOWS:
        path = os.path.join(v.dir, "sender.bat")
        with open(path, "w", newline="\r\n") as f:
            f.write('@echo %%*>>"%s"\n%s@"%%~dp0%s" %%*\n' % (system_path(log), extra, sim))
            if hold:
                f.write('@set n=0\n:held\n@if exist "%s" goto :eof\n@set /a n+=1\n'
                        '@if %%n%% geq 60 goto :eof\n@ping -n 2 127.0.0.1 >nul\n@goto held\n'
                        % system_path(release))
        return "sender.bat"
    path = os.path.join(v.dir, "sender")
    with open(path, "w") as f:
        f.write('#!/bin/sh\necho "$*" >>"%s"\n%s"%s" "$@"\n' % (log, extra, os.path.join(v.dir, sim)))
        if hold:
            f.write('n=0\nwhile [ ! -e "%s" ] && [ $n -lt 1200 ]; do\n  sleep 0.05\n'
                    '  n=$((n + 1))\ndone\n' % release)
    os.chmod(path, 0o755)
    return path


class SendRuns:
    """Runs varnel-send, and the example wrappers (send-sms.sh under dash
    and bash, send-sms.bat under cmd) that call it, with varnel-sim as the
    sending program."""

    SHELLS = ("cmd",) if WINDOWS else ("dash", "bash")

    def layout(self, v, hold=False, extra=""):
        """Copies varnel-send, varnel-sim and the wrapper beside `v`'s
        varnel, and writes a logged sender (held_sender); returns it."""
        copy_program(SIM, v.dir)
        copy_program(SEND, v.dir)
        wrapper = "send-sms.bat" if WINDOWS else "send-sms.sh"
        copy_program(os.path.join(EXAMPLES, wrapper), v.dir)
        return held_sender(v, self.senders_log(v), self.release_path(v), hold, extra)

    def release_path(self, v):
        return os.path.join(v.root, "senders-may-end")

    def release_senders(self, v):
        with open(self.release_path(v), "wb"):
            pass

    def senders_log(self, v):
        return os.path.join(v.root, "senders.log")

    def senders(self, v):
        """The arguments of each logged sender that ran, a line each."""
        try:
            with open(self.senders_log(v), "rb") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def command(self, v, sender, *args, options=()):
        return (LAUNCHER + [os.path.join(v.dir, SEND_NAME)] + list(options) +
                ["--", sender, "--dir", system_path(v.dir)] + list(args))

    def send(self, v, sender, *args, options=(), env=None):
        """Runs varnel-send to its end: (status, stdout, stderr)."""
        proc = subprocess.run(self.command(v, sender, *args, options=options),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, cwd=v.dir, env=env, timeout=RUN_TIMEOUT)
        return proc.returncode, proc.stdout, proc.stderr

    def start_send(self, v, sender, *args, options=()):
        """Starts varnel-send, its standard output read as it comes and its
        standard error into a file (err_path); ended at the test's end."""
        err = open(os.path.join(v.root, "err-%d" % len(os.listdir(v.root))), "wb")
        self.addCleanup(err.close)
        run = LiveRun(self.command(v, sender, *args, options=options), v.dir, stderr=err,
                      start_new_session=HOST_POSIX)
        run.err_path = err.name
        self.addCleanup(run.kill)
        if HOST_POSIX:
            self.addCleanup(kill_group, run.proc.pid)
        self.addCleanup(self.release_senders, v)
        return run

    def wrapper(self, v, shell, *args, env):
        command = (LAUNCHER + ["cmd", "/c", "send-sms.bat"] if WINDOWS else [shell, "send-sms.sh"])
        return subprocess.run(command + ["--dir", system_path(v.dir)] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, cwd=v.dir, env=env, timeout=RUN_TIMEOUT)

    def put_aged(self, v, ages):
        """Markers last written `ages[index]` seconds ago."""
        now = time.time()
        for index, age in ages.items():
            v.put(index)
            os.utime(v.marker(index), (now - age, now - age))

    def assert_nothing_started(self, v, status, err, expected, said):
        self.assertEqual(status, expected, err)
        self.assertIn(said, err)
        self.assertEqual(self.senders(v), [])

    def assert_clean(self, v):
        self.assertEqual(v.left(), set())
        self.assertNotIn("varnel-send.lock", os.listdir(v.dir))


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def said_in(path):
    """What varnel-send said into the file `path`: on Windows a file that
    was empty gets UTF-16 with a byte order mark, as the trace's do."""
    data = read_file(path)
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le").replace("\r\n", "\n").encode()
    return data


@unittest.skipUnless(SIM and SEND, "needs --sim and --send")
class SendTest(SendRuns, unittest.TestCase):
    """One send with varnel-send and the wrappers: each outcome, the trace
    and the log, the markers it finds, and what cannot run."""

    def test_the_wrapper_branches_on_each_exit_code(self):
        for shell in self.SHELLS:
            for outcome in (0, 1, 2, 3, 4):
                with self.subTest(shell=shell, outcome=outcome):
                    v = Install(self)
                    env = dict(os.environ, SENDER=self.layout(v))
                    proc = self.wrapper(v, shell, "--send-time", "0.3", "-o", str(outcome), env=env)
                    self.assertEqual(proc.returncode, outcome, proc.stdout + proc.stderr)
                    self.assertIn(console(OUTCOME_TEXT[outcome]), proc.stdout)
                    self.assertIn(WRAPPER_SAID[outcome], last_line(proc.stdout))
                    self.assertEqual(proc.stderr, b"")  # varnel-send had nothing to say
                    self.assert_clean(v)

    def test_traced_and_logged_with_a_summary_of_the_log(self):
        v = Install(self)
        sender = self.layout(v)
        trace, log = os.path.join(v.root, "trace log"), os.path.join(v.root, "sends.log")
        options = ("--trace", system_path(trace), "--log", system_path(log))
        status, out, err = self.send(v, sender, "--send-time", "0.3", "-o", "2", options=options)
        self.assertEqual(status, 2, err)
        self.assertIn(console(OUTCOME_TEXT[2]), out)
        self.assertRegex(trace_text(trace), r"varnel ended with exit status 2\n(.*\n)*.* run 1: "
                         r"protocol kept\n$")
        status, out, err = self.send(v, sender, "--start-delay", "1", "--send-time", "0.3", "-o",
                                     "1", "--late-outcome", "0.5", options=options)
        # E1.$$$ came after E6.$$$: varnel took it, or varnel-send removes it.
        self.assertIn(status, (0, 1), err)
        if status == 0:
            self.assertIn(b"Removed E1.$$$, which this run's sender made", err)
        lines = read_file(log).decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| \d+\.\d s \| 2 connecting "
                         r"to the SMTP server failed \| trace kept$")
        proc = subprocess.run(LAUNCHER + [os.path.join(v.dir, SEND_NAME), "--summary",
                                          system_path(log)], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(console(b"2 sends in "), proc.stdout)
        self.assertIn(console(b"     1    2 connecting to the SMTP server failed\n"), proc.stdout)
        self.assert_clean(v)

    def test_markers_younger_than_a_minute_stop_the_send_older_ones_are_removed(self):
        cases = (  # the markers' ages in seconds, the young ones
            ({1: 600, 6: 600}, ()),
            ({1: 600, 3: 45}, (3,)),
            ({5: 0}, (5,)),
        )
        for ages, young in cases:
            with self.subTest(ages=ages):
                v = Install(self)
                sender = self.layout(v)
                self.put_aged(v, ages)
                os.mkdir(v.marker(4))  # not a marker: never counts, stays
                status, out, err = self.send(v, sender, "--send-time", "0", "-o", "2")
                if young:
                    self.assert_nothing_started(v, status, err, 98, b"Not started: %s in " %
                                                " ".join("E%d.$$$" % i for i in young).encode())
                    self.assertEqual(v.left(), set(ages))
                else:
                    self.assertEqual(status, 2, err)
                    self.assertIn(b"Removed E1.$$$ E6.$$$, left in ", err)
                    self.assertEqual(v.left(), set())
                self.assertTrue(os.path.isdir(v.marker(4)))

    def test_what_cannot_run_is_said_and_nothing_starts(self):
        exe = ".exe" if WINDOWS else ""
        cases = [  # varnel-send's options, the sender, what it says
            (["--varnel", "no-varnel" + exe], None, b"Not started: varnel no-varnel%s cannot run "
             b"(not found" % exe.encode()),
            ([], "no-sender" + exe, b"Not started: the sender no-sender%s cannot run (not found"
             % exe.encode()),
            (["--trace", system_path(os.path.join("/no folder", "t.log"))], None,
             b"Not started: the trace's file "),
            (["--log", system_path(os.path.join("/no folder", "s.log"))], None,
             b"Not started: the log "),
        ]
        if POSIX:
            cases.append(([], "bad-interpreter", b"its interpreter '/nonexistent/sh' cannot be found"))
        for options, sender, said in cases:
            with self.subTest(said=said):
                v = Install(self)
                logged = self.layout(v)
                if sender == "bad-interpreter":
                    sender = os.path.join(v.dir, sender)
                    with open(sender, "w") as f:
                        f.write("#!/nonexistent/sh\n")
                    os.chmod(sender, 0o755)
                status, out, err = self.send(v, sender or logged, options=options)
                self.assert_nothing_started(v, status, err, 97, said)
                self.assertEqual(out, b"")  # no varnel ran
                self.assert_clean(v)


@unittest.skipUnless(SIM and SEND, "needs --sim and --send")
class SendFaultsTest(SendRuns, unittest.TestCase):
    """varnel-send when sends come together, a sender will not end, a
    piece is killed, or Ctrl+C comes."""

    def test_two_sends_a_tenth_of_a_second_apart(self):
        v = Install(self)
        sender = self.layout(v, hold=True)
        first = self.start_send(v, sender, "--send-time", "1", "-o", "0")
        time.sleep(0.1)
        second = self.start_send(v, sender, "--send-time", "0", "-o", "4")
        deadline = time.monotonic() + RUN_TIMEOUT
        while (first.proc.poll() is None and second.proc.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.05)
        self.release_senders(v)
        runs = {first.finish(): first, second.finish(): second}
        self.assertEqual(sorted(runs), [0, 98] if 0 in runs else [4, 98], runs)
        refused = said_in(runs[98].err_path)
        self.assertRegex(refused, rb"Not started: a send is under way in .* \(varnel-send\.lock "
                         rb"there is held by the send begun at [-0-9: ]+ by varnel-send "
                         rb"\(process \d+\), which still runs\); run this again")
        self.assertEqual(len(self.senders(v)), 1)
        self.assert_clean(v)

    def test_a_sender_that_outlives_varnel_is_ended_with_its_child(self):
        # The sender starts a child that would make E1.$$$ after 4 s, makes
        # its own markers (varnel reports 0), then runs on; on POSIX it
        # ignores SIGTERM too. varnel-send gives it a second, then ends it
        # and its child: no E1.$$$ ever comes.
        v = Install(self)
        sim = os.path.basename(SIM)
        if WINDOWS:
            extra = '@start "" /b "%%~dp0%s" --dir . --start-delay 4 -o 1 --send-time 0\n' % sim
        else:
            extra = ("trap '' TERM\n\"%s\" --dir \"%s\" --start-delay 4 -o 1 --send-time 0 &\n"
                     % (os.path.join(v.dir, sim), v.dir))
        sender = self.layout(v, hold=True, extra=extra)
        began = time.monotonic()
        status, out, err = self.send(v, sender, "--send-time", "0", "-o", "0",
                                     options=("--sender-wait", "1"))
        self.assertEqual(status, 0, err)
        self.assertRegex(err, rb"The sender still ran \d+ s after varnel ended: ended it \(process "
                         rb"\d+\) and all it started\.")
        self.assert_clean(v)
        time.sleep(max(0.0, began + 6 - time.monotonic()))
        self.assertEqual(v.left(), set())

    def test_a_killed_varnel_send_leaves_the_send_locked(self):
        # varnel-send killed outright while varnel waits for the finish
        # marker: on POSIX its sender and varnel run on, on Windows its job
        # ends the sender and varnel runs on; either holds the lock. Once
        # they have ended, the next send takes the lock over.
        v = Install(self)
        sender = self.layout(v, hold=True)
        first = self.start_send(v, sender, "--send-time", "30", "-o", "0")
        first.wait_for(SENDING, timeout=RUN_TIMEOUT)
        first.proc.kill()
        first.proc.wait(RUN_TIMEOUT)
        status, out, err = self.send(v, sender, "--send-time", "0", "-o", "1")
        # On Windows the job ended the sender with varnel-send.
        still = (rb"; its varnel \(process \d+\) and sender \(process \d+\) still run\)" if POSIX
                 else rb", and so has its sender \(process \d+\); its varnel \(process \d+\) "
                 rb"still runs\)")
        self.assertEqual(status, 98, err)
        self.assertRegex(err, rb"held by the send begun at [-0-9: ]+ by varnel-send \(process "
                         rb"\d+\), which has ended" + still)
        # The held sender lets go; the watching varnel then ends (or, on
        # Windows, is ended here): the lock goes with the last of them.
        self.release_senders(v)
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            status, out, err = self.send(v, sender, "--send-time", "0", "-o", "3")
            if status != 98:
                break
            if WINDOWS:
                v.put(5, 6)  # the varnel left running finds its markers
            time.sleep(0.5)
        self.assertEqual(status, 3, err)
        self.assertIn(b"Took over the lock in ", err)
        self.assert_clean(v)

    @unittest.skipUnless(POSIX, "POSIX signals")
    def test_ctrl_c_ends_varnel_and_the_sender_and_then_itself(self):
        v = Install(self)
        sender = self.layout(v)
        out_path = os.path.join(v.root, "out")
        with open(out_path, "wb") as out, open(out_path + ".err", "wb") as err:
            # A terminal's Ctrl+C reaches every process of the foreground
            # group: varnel-send and varnel (the sender has its own).
            proc = subprocess.Popen(self.command(v, sender, "--send-time", "30", "-o", "0"),
                                    stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=v.dir,
                                    start_new_session=True, preexec_fn=default_signals)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        deadline = time.monotonic() + RUN_TIMEOUT
        while SENDING + b"." not in read_file(out_path):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGINT)
        self.assertEqual(proc.wait(RUN_TIMEOUT), -signal.SIGINT)
        said = said_in(out_path + ".err")
        self.assertIn(b"Interrupted: ended the sender (process ", said)
        self.assertIn(b"Removed E5.$$$, which this run's sender made", said)
        self.assert_clean(v)

    @unittest.skipUnless(WINE, "Windows under Wine")
    def test_no_wmic_nor_taskkill_is_there_to_be_used(self):
        # As on a Windows 11 24H2 without them: the suite's Wine has both
        # switched off, and the sends above end their senders all the same.
        for tool in ("wmic", "taskkill"):
            proc = subprocess.run(LAUNCHER + ["cmd", "/c", tool, "/?"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  timeout=RUN_TIMEOUT)
            self.assertNotEqual(proc.returncode, 0, proc.stdout)


if __name__ == "__main__":
    main()

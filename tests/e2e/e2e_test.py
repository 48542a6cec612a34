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
                     RUN_TIMEOUT, SENDING, SIM, TAG, TESTS, TRACE, WAITING, WINDOWS, WINE,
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
        if not SIM:
            self.skipTest("needs --sim")
        for traced in ((False, True) if TRACE else (False,)):
            with self.subTest(traced=traced):
                self.wrapper_in_such_a_folder(traced)

    def wrapper_in_such_a_folder(self, traced):
        v = Install(self, dirname="\u77ed\u4fe1 \u041e")
        copy_program(SIM, v.dir)
        copy_program(os.path.join(EXAMPLES, "send-sms.bat"), v.dir)
        before = tree(v.root, skip=v.dir)
        # Started in its folder, as a double click does; the wrapper finds
        # varnel.exe there by its own path (%~dp0).
        env = dict(self.env, SENDER=system_path(os.path.join(v.dir, os.path.basename(SIM))))
        log = os.path.join(v.dir, "trace.log")
        if traced:
            # varnel-trace beside it runs varnel.exe there, into a log of
            # UTF-16 that spells the folder as it is.
            copy_program(TRACE, v.dir)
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


class WrapperRuns:
    """Runs the example wrappers, send-sms.sh under dash and under bash and
    send-sms.bat under cmd, with varnel-sim as the sending program."""

    SHELLS = ("cmd",) if WINDOWS else ("dash", "bash")

    def layout(self, v, monitor=False, logged=False, held=False):
        """Copies the wrapper and varnel-sim into `v`'s folder: the
        environment that runs it with varnel-sim as the sender. With
        `monitor`, a stand-in for varnel that exits with the code in
        VARNEL_TEST_EXIT, at once or once the file VARNEL_TEST_WAIT_FOR is
        there, having written VARNEL_TEST_OUTPUT. With `logged`, the sender
        is a script that first appends its arguments to senders_log(v), then
        runs varnel-sim: a sender that leaves a file behind if it ran. With
        `held` too (VARNEL_TEST_HOLD=1 in the environment), that script,
        once varnel-sim has played its sending, runs on until
        release_senders(v) (a minute at most): a send that is under way for
        as long as a test needs, however slow the machine."""
        copy_program(SIM, v.dir)
        env = dict(os.environ)
        sim = os.path.basename(SIM)
        if WINDOWS:
            copy_program(os.path.join(EXAMPLES, "send-sms.bat"), v.dir)
            env["SENDER"] = sim
        else:
            copy_program(os.path.join(EXAMPLES, "send-sms.sh"), v.dir)
            env["SENDER"] = os.path.join(v.dir, sim)
        if logged:
            log = self.senders_log(v)
            release = self.release_path(v)
            env["VARNEL_TEST_HOLD"] = "1" if held else ""
            if WINDOWS:  # ping: a second's pause that every Windows has
                with open(os.path.join(v.dir, "sender.bat"), "w", newline="\r\n") as f:
                    f.write('@echo %%*>>"%s"\n@"%%~dp0%s" %%*\n'
                            '@if not "%%VARNEL_TEST_HOLD%%"=="1" goto :eof\n'
                            '@set n=0\n:held\n@if exist "%s" goto :eof\n@set /a n+=1\n'
                            '@if %%n%% geq 60 goto :eof\n@ping -n 2 127.0.0.1 >nul\n'
                            '@goto held\n' % (system_path(log), sim, system_path(release)))
                env["SENDER"] = "sender.bat"
            else:
                env["SENDER"] = os.path.join(v.dir, "sender")
                with open(env["SENDER"], "w") as f:
                    f.write('#!/bin/sh\necho "$*" >>"%s"\n'
                            '[ "${VARNEL_TEST_HOLD:-}" = 1 ] || exec "%s" "$@"\n'
                            '"%s" "$@"\nn=0\nwhile [ ! -e "%s" ] && [ $n -lt 1200 ]; do\n'
                            '  sleep 0.05\n  n=$((n + 1))\ndone\n'
                            % (log, os.path.join(v.dir, sim), os.path.join(v.dir, sim), release))
                os.chmod(env["SENDER"], 0o755)
        if monitor:
            if WINDOWS:
                self.assertTrue(HELPER, "needs --helper")
                copy_program(HELPER, os.path.join(v.dir, "standin.exe"))
                env["VARNEL"] = "standin.exe"
            else:
                env["VARNEL"] = os.path.join(v.dir, "standin")
                with open(env["VARNEL"], "w") as f:
                    f.write('#!/bin/sh\nif [ -n "${VARNEL_TEST_WAIT_FOR:-}" ]; then\n'
                            '  n=0\n  while [ ! -e "$VARNEL_TEST_WAIT_FOR" ] && [ $n -lt 1200 ]; do\n'
                            '    sleep 0.05\n    n=$((n + 1))\n  done\nfi\n'
                            'printf %s "${VARNEL_TEST_OUTPUT:-}"\nexit "$VARNEL_TEST_EXIT"\n')
                os.chmod(env["VARNEL"], 0o755)
        return env

    def wait_for_one_to_end(self, *runs, until):
        """Waits until one of the LiveRuns `runs` has ended, or `until()`
        (a minute at most)."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while (all(run.proc.poll() is None for run in runs) and not until()
               and time.monotonic() < deadline):
            time.sleep(0.05)

    def release_path(self, v):
        return os.path.join(v.root, "senders-may-end")

    def release_senders(self, v):
        """Lets the held senders of layout(v, held=True) end."""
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

    def command(self, shell):
        if WINDOWS:  # the batch file, run by Windows' command interpreter
            return LAUNCHER + ["cmd", "/c", "send-sms.bat"]
        return [shell, "send-sms.sh"]

    def wrapper(self, v, shell, *args, env, stderr=None):
        """Runs the wrapper in `v`'s folder, the sender told to make its
        markers there: the finished process, with its output."""
        return subprocess.run(self.command(shell) + ["--dir", v.dir] + list(args),
                              stdout=subprocess.PIPE, stderr=stderr, stdin=subprocess.DEVNULL,
                              cwd=v.dir, env=env, timeout=RUN_TIMEOUT)

    def start_wrapper(self, v, shell, *args, env):
        """Starts the wrapper as wrapper() runs it: its output read as it
        comes (LiveRun). Its processes, in a group of their own, are ended
        at the end of the test."""
        run = LiveRun(self.command(shell) + ["--dir", v.dir] + list(args), v.dir, env=env,
                      start_new_session=HOST_POSIX)
        # Run last in, first out: a held sender is let go, the group ended,
        # then the wrapper's output read to its end.
        self.addCleanup(run.kill)
        if HOST_POSIX:
            self.addCleanup(kill_group, run.proc.pid)
        self.addCleanup(self.release_senders, v)
        return run

    def put_aged(self, v, ages):
        """Markers last written `ages[index]` seconds ago."""
        now = time.time()
        for index, age in ages.items():
            v.put(index)
            os.utime(v.marker(index), (now - age, now - age))

    def check_markers_by_age(self, v, shell, ages, young, env):
        """Runs the wrapper on markers of `ages` and a directory of a
        marker's name, made just now: the run stops for the `young` markers
        and leaves every marker; otherwise it removes them and goes on."""
        self.put_aged(v, ages)
        os.mkdir(v.marker(4))  # not a marker: never counts, stays
        proc = self.wrapper(v, shell, "--send-time", "0", "-o", "2", env=env)
        if young:
            self.assertEqual(proc.returncode, 98, proc.stdout)
            self.assertRegex(proc.stdout, b"^Not started: %s in .* made less than a minute ago" %
                             b" ".join(b"E%d[.][$]{3}" % i for i in sorted(young)))
            self.assertNotIn(BANNER.strip(), proc.stdout)  # varnel did not run
            self.assertEqual(v.left(), set(ages))  # and no sender: no E2.$$$
        else:
            self.assertEqual(proc.returncode, 2, proc.stdout)
            self.assertRegex(proc.stdout, b"Removed %s, left in .* by an interrupted run" %
                             b" ".join(b"E%d[.][$]{3}" % i for i in sorted(ages)))
            self.assertEqual(v.left(), set())
        self.assertTrue(os.path.isdir(v.marker(4)))

    def check_started_nothing(self, v, out, status, expected, said, others=0):
        """`out`, the whole output of a wrapper that started nothing and
        exited with `status`: `expected`, one line with `said` in it, no
        varnel and no sender (but the `others` that had run before)."""
        self.assertEqual(status, expected, out)
        self.assertEqual(len(out.rstrip(b"\r\n").splitlines()), 1, out)
        self.assertRegex(out, b"^Not started: ")
        self.assertIn(said, out)
        self.assertEqual(len(self.senders(v)), others, self.senders(v))


# What the wrapper says of a verdict of the trace, and what the trace's
# lines of that run then hold: a run's closing line is "protocol kept", a
# BREACH line or an UNCLEAR line.
VERDICT_SAID = {
    "kept": (None, "run 1: protocol kept"),
    "broken": (b"The sender broke the protocol: see ", "run 1: BREACH "),
    "unclear": (b"The trace cannot tell whether the sender kept the protocol: see ",
                "run 1: UNCLEAR "),
}


@unittest.skipUnless(SIM, "needs --sim")
class ExamplesTest(WrapperRuns, unittest.TestCase):
    """What the example wrappers do with each outcome, with the markers they
    find and with TRACE."""

    def test_the_wrapper_branches_on_each_exit_code(self):
        for shell in self.SHELLS:
            for outcome in (0, 1, 2, 3, 4):
                with self.subTest(shell=shell, outcome=outcome):
                    v = Install(self)
                    proc = self.wrapper(v, shell, "--send-time", "0.3", "-o", str(outcome),
                                        env=self.layout(v))
                    self.assertEqual(proc.returncode, outcome, proc.stdout)
                    self.assertIn(WRAPPER_SAID[outcome], last_line(proc.stdout))
                    self.assertEqual(v.left(), set())
                    self.assertNotIn(b"Removed", proc.stdout)
                    self.assertEqual(os.listdir(v.dir).count("send-sms.lock"), 0)

    def test_every_branch_of_the_wrapper(self):
        # A stand-in monitor that exits at once with a given code, and a
        # sender that does nothing: each branch of the `case` or the
        # `if errorlevel` ladder, the codes in its gaps and beyond it, and on
        # Windows a negative code (Ctrl+C ends a program with 0xC000013A).
        codes = [0, 1, 2, 3, 4, 10, 5, 9, 11, 255] + ([-1073741510, -1] if WINDOWS else [])
        for shell in self.SHELLS:
            v = Install(self)
            env = self.layout(v, monitor=True)
            env["SENDER"] = env["VARNEL"] if WINDOWS else "true"
            for code in codes:
                with self.subTest(shell=shell, code=code):
                    env["VARNEL_TEST_EXIT"] = str(code)
                    proc = subprocess.run(self.command(shell), stdout=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL, cwd=v.dir, env=env,
                                          timeout=RUN_TIMEOUT)
                    known = code in WRAPPER_SAID
                    self.assertEqual(proc.returncode, code if known else 99, proc.stdout)
                    self.assertIn(WRAPPER_SAID[code] if known else b"ended unexpectedly",
                                  proc.stdout)

    def test_markers_younger_than_a_minute_stop_the_run_older_ones_are_removed(self):
        # Left as they were, E1.$$$ and E6.$$$ of an interrupted run would
        # make this run report a failed dial-up at once; a marker made less
        # than a minute ago is a sending's under way, which must keep it.
        cases = (  # the markers' ages in seconds, the young ones
            ({1: 600, 6: 600}, ()),
            ({3: 75}, ()),
            ({1: 600, 3: 45}, (3,)),
            ({5: 0}, (5,)),
        )
        for shell in self.SHELLS:
            for ages, young in cases:
                with self.subTest(shell=shell, ages=ages):
                    v = Install(self)
                    self.check_markers_by_age(v, shell, ages, young, self.layout(v))

    def test_with_trace_set_the_trace_runs_varnel_and_has_ended_with_the_wrapper(self):
        if not TRACE:
            self.skipTest("needs --trace")
        for shell in self.SHELLS:
            with self.subTest(shell=shell):
                v = Install(self)
                env = self.layout(v)
                copy_program(TRACE, v.dir)  # found beside the wrapper
                log = os.path.join(v.root, "sms trace.log")
                env["TRACE"] = system_path(log)
                # Twice into one file: a sender that makes its outcome
                # marker after its finish marker, then one that keeps the
                # protocol. The first sender's start waits a second, so that
                # the trace (begun after the sender, on a slow machine seconds
                # after it) mostly sees the order of its markers; where it
                # begins after them all, it cannot, and it may then tell
                # either verdict. Whichever it tells, the wrapper's line and
                # the trace's lines must agree.
                first = self.wrapper(v, shell, "--start-delay", "1", "--send-time", "0.3",
                                     "-o", "1", "--late-outcome", "0.5", env=env)
                self.assertIn(first.returncode, (0, 1), first.stdout)
                earlier = trace_text(log)
                second = self.wrapper(v, shell, "--send-time", "0.3", "-o", "2", env=env)
                self.assertEqual(second.returncode, 2, second.stdout)
                self.assertNotIn(b"protocol", second.stdout)
                # Each run's lines, read as soon as the wrapper ended: the
                # trace ran varnel and told its verdict before the wrapper
                # went on.
                last = trace_text(log)[len(earlier):]
                self.assertRegex(earlier, "^varnel-trace .*\n(.*\n)*.* started .*\n(.*\n)*.* "
                                 "varnel ended with exit status %d\n" % first.returncode)
                self.assertRegex(last, "^varnel-trace .*\n(.*\n)*.* started .*\n(.*\n)*.* varnel "
                                 "ended with exit status 2\n(.*\n)*.* run 1: protocol kept\n$")
                said = [verdict for verdict, (line, _) in VERDICT_SAID.items()
                        if line and line + env["TRACE"].encode() + b"." in first.stdout]
                self.assertLessEqual(len(said), 1, first.stdout)
                verdict = said[0] if said else "kept"
                self.assertIn(VERDICT_SAID[verdict][1], earlier)
                for other, (_, closing) in VERDICT_SAID.items():
                    if other != verdict and not (verdict == "broken" and other == "unclear"):
                        self.assertNotIn(closing, earlier)
                # E1.$$$ came after E6.$$$: a trace that saw it come says so.
                if "E1.$$$  outcome 1  here when the trace began" not in earlier:
                    self.assertNotEqual(verdict, "kept", earlier)
                self.assertEqual(v.left(), set())

    def test_one_send_at_a_time(self):
        # However close together two sends start, one sends and the other
        # starts nothing: it says so in one line and exits with 98. Which of
        # the two starts first is the system's choice (cmd under Wine takes
        # from a tenth of a second to seconds to start). The wrapper that
        # sends has the lock from its start to its end, and its sender runs
        # until the other wrapper has ended: the other, started 0.1 s or 1 s
        # later, finds the lock held, however slow the machine.
        for shell in self.SHELLS:
            for gap in (0.1, 1.0):
                with self.subTest(shell=shell, gap=gap):
                    v = Install(self)
                    env = self.layout(v, logged=True, held=True)
                    first = self.start_wrapper(v, shell, "--send-time", "1", "-o", "0", env=env)
                    time.sleep(gap)
                    second = self.start_wrapper(v, shell, "--send-time", "0", "-o", "4", env=env)
                    self.wait_for_one_to_end(first, second,
                                             until=lambda: len(self.senders(v)) > 1)
                    self.release_senders(v)
                    runs = {first.finish(): first.output(), second.finish(): second.output()}
                    self.assertEqual(sorted(runs), [0, 98] if 0 in runs else [4, 98], runs)
                    self.check_started_nothing(v, runs[98], 98, 98, b"a send is under way", 1)
                    sent = self.senders(v)
                    self.assertEqual(len(sent), 1, sent)
                    self.assertIn(b"-o 0" if 0 in runs else b"-o 4", sent[0])
                    self.assertEqual(v.left(), set())

    def test_a_send_while_another_s_varnel_waits_starts_nothing(self):
        for shell in self.SHELLS:
            with self.subTest(shell=shell):
                v = Install(self)
                env = self.layout(v, logged=True, held=True)
                first = self.start_wrapper(v, shell, "--send-time", "2", "-o", "0", env=env)
                first.wait_for(SENDING, timeout=RUN_TIMEOUT)
                second = self.wrapper(v, shell, "--send-time", "0", "-o", "1",
                                      env=dict(env, VARNEL_TEST_HOLD=""))
                self.check_started_nothing(v, second.stdout, second.returncode, 98,
                                           b"a send is under way", 1)
                self.release_senders(v)
                self.assertEqual(first.finish(), 0, first.output())
                self.assertEqual(len(self.senders(v)), 1)
                self.assertEqual(v.left(), set())


@unittest.skipUnless(SIM, "needs --sim")
class ExamplesFaultsTest(WrapperRuns, unittest.TestCase):
    """The example wrappers when a sender is started before them or outlives
    varnel, when a send was killed, on Ctrl+C, with a program that cannot
    run, and with wmic and taskkill that do not answer."""

    @unittest.skipUnless(WINDOWS and HELPER, "the Windows build, with --helper")
    def test_without_windows_script_host_a_marker_of_this_minute_stops_the_run(self):
        # A cscript that does not answer (the helper, found first in the
        # current folder): the wrapper compares the times that cmd shows, to
        # the minute. Started early enough in a minute to end within it.
        second = time.localtime().tm_sec
        if second > 40:
            time.sleep(61 - second)
        for ages, young in (({5: 0}, (5,)), ({1: 600, 6: 600}, ())):
            with self.subTest(ages=ages):
                v = Install(self)
                env = self.layout(v)
                copy_program(HELPER, os.path.join(v.dir, "cscript.exe"))
                self.check_markers_by_age(v, "cmd", ages, young, env)
                self.assertEqual(sorted(os.listdir(v.dir)),
                                 sorted(["E4.$$$", "cscript.exe", "send-sms.bat",
                                         os.path.basename(SIM), os.path.basename(v.exe)] +
                                        ["E%d.$$$" % i for i in young]))

    def test_a_sender_started_before_the_wrapper_keeps_its_markers(self):
        for shell in self.SHELLS:
            with self.subTest(shell=shell):
                v = Install(self)
                env = self.layout(v)
                early = v.sim("--send-time", "3", "-o", "3")
                self.addCleanup(early.kill)
                deadline = time.monotonic() + RUN_TIMEOUT
                while 5 not in v.left() and time.monotonic() < deadline:
                    time.sleep(0.05)
                # The wrapper's own sender would make E1.$$$.
                proc = self.wrapper(v, shell, "--send-time", "0", "-o", "1", env=env)
                self.assertEqual(proc.returncode, 98, proc.stdout)
                # The early sender may have made its other markers by the
                # time a slow shell looks (cmd under Wine takes seconds).
                self.assertRegex(proc.stdout, rb"Not started: E5\.\$\$\$( E[36]\.\$\$\$)* in ")
                self.assertEqual(early.wait(RUN_TIMEOUT), 0)
                self.assertEqual(v.left(), {3, 5, 6})

    def test_the_wrapper_ends_only_once_its_sender_has(self):
        # varnel (a stand-in) gives up as soon as the sender has started:
        # the sender that starts late is waited for and what it made
        # removed; one that runs past SENDER_WAIT is ended before it makes
        # any marker. The sender's start delay of 20 s leaves room for the
        # wrapper to end it: SENDER_WAIT (1 s), then wmic and taskkill, which
        # took at most 0.6 s and 0.2 s under Wine x86 on a busy machine
        # (tools/busy, 2026-12-13).
        cases = (  # the sender's timing, SENDER_WAIT, what the wrapper says, the sender says
            (["--start-delay", "1.5", "--send-time", "0.5"], "60",
             b"Removed E5.$$$ E6.$$$, which this run's sender made and varnel", b"create E6"),
            (["--start-delay", "20", "--send-time", "0"], "1",
             b"The sender still ran 1 s after varnel", None),
        )
        for shell in self.SHELLS:
            for args, wait, said, sender_said in cases:
                with self.subTest(shell=shell, args=args):
                    v = Install(self)
                    env = self.layout(v, monitor=True, logged=True)
                    env.update(VARNEL_TEST_EXIT="10", SENDER_WAIT=wait,
                               VARNEL_TEST_WAIT_FOR=system_path(self.senders_log(v)))
                    # The sender's standard error is read to its end: a
                    # sender left running would be waited for here. (In
                    # send-sms.bat it goes to standard output.)
                    proc = self.wrapper(v, shell, "-v", *args, env=env, stderr=subprocess.PIPE)
                    self.assertEqual(proc.returncode, 10, proc.stdout)
                    self.assertIn(said, proc.stdout)
                    if b"Removed" in said:  # what it says of them is said of both
                        self.assertIn(b"would have taken them as its own.", proc.stdout)
                    self.assertIn(WRAPPER_SAID[10], last_line(proc.stdout))
                    self.assertEqual(v.left(), set())
                    self.assertEqual(len(self.senders(v)), 1)
                    if sender_said:
                        self.assertIn(sender_said, proc.stderr + proc.stdout)
                    else:
                        self.assertNotIn(b"create E5", proc.stderr + proc.stdout)

    def test_a_killed_send_holds_the_lock_while_its_processes_run(self):
        # The wrapper alone is killed while varnel waits (outright, or by a
        # SIGTERM, for which bash runs the EXIT trap): its sender and varnel
        # still run, and a second send starts nothing; nor does one once
        # varnel has ended and the sender alone runs. Once they have ended,
        # the next send takes the lock over, says so, and sends.
        for shell, sig in [(shell, sig) for shell in self.SHELLS
                           for sig in ((signal.SIGKILL, signal.SIGTERM) if shell != "cmd"
                                       else (signal.SIGKILL,))]:
            with self.subTest(shell=shell, signal=sig.name):
                v = Install(self)
                env = self.layout(v, logged=True, held=True)
                first = self.start_wrapper(v, shell, "--send-time", "2", "-o", "0", env=env)
                first.wait_for(SENDING, timeout=RUN_TIMEOUT)
                os.kill(first.proc.pid, sig)
                unheld = dict(env, VARNEL_TEST_HOLD="")
                second = self.wrapper(v, shell, "--send-time", "0", "-o", "1", env=unheld)
                self.check_started_nothing(v, second.stdout, second.returncode, 98,
                                           b"a send is under way", 1)
                first.wait_for(OUTCOME_TEXT[0].strip(), timeout=RUN_TIMEOUT)
                if shell != "cmd":
                    self.wait_for_the_send_to_end(v, names=("watcher",))
                alone = self.wrapper(v, shell, "--send-time", "0", "-o", "1", env=unheld)
                self.check_started_nothing(v, alone.stdout, alone.returncode, 98,
                                           b"a send is under way", 1)
                # Its output ends when varnel and the sender have ended.
                self.release_senders(v)
                first.finish()
                self.assertIn(OUTCOME_TEXT[0].strip(), first.output())
                if shell != "cmd":
                    self.wait_for_the_send_to_end(v)
                third = self.wrapper(v, shell, "--send-time", "0", "-o", "3", env=env)
                self.assertEqual(third.returncode, 3, third.stdout)
                self.assertRegex(third.stdout, b"^Took over the lock in .*, left by a send that "
                                 b"is no longer running")
                self.assertEqual(len(self.senders(v)), 2)
                self.assertEqual(v.left(), set())
                self.assertNotIn("send-sms.lock", os.listdir(v.dir))

    def wait_for_the_send_to_end(self, v, names=("owner", "sender", "watcher")):
        """Waits until the processes that the lock of send-sms.sh names (the
        send's own shell, its sender and its watcher) have ended, not only
        closed their output (a process closes its files before it ends):
        the next send asks the system whether they still run."""
        lock = os.path.join(v.dir, "send-sms.lock")
        deadline = time.monotonic() + RUN_TIMEOUT
        for name in names:
            try:
                with open(os.path.join(lock, name)) as f:
                    pid = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            while process_state(pid) not in (None, "Z"):
                self.assertLess(time.monotonic(), deadline, "process %d still runs" % pid)
                time.sleep(0.05)

    @unittest.skipUnless(POSIX, "a lock of send-sms.sh")
    def test_a_lock_left_by_a_send_killed_whole_is_taken_over(self):
        # A send killed whole (its process group, as a shutdown does): the
        # next one finds the lock of processes that no longer run. The
        # killed sending's markers are made old, as they are when the next
        # send comes long after.
        for shell in self.SHELLS:
            with self.subTest(shell=shell):
                v = Install(self)
                env = self.layout(v)
                killed = subprocess.Popen(self.command(shell) + ["--dir", v.dir, "--no-finish"],
                                          stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                          cwd=v.dir, env=env, start_new_session=True)
                deadline = time.monotonic() + RUN_TIMEOUT
                while 5 not in v.left() and time.monotonic() < deadline:
                    time.sleep(0.05)
                os.killpg(killed.pid, signal.SIGKILL)
                killed.wait(RUN_TIMEOUT)
                self.wait_for_the_send_to_end(v)  # a killed process ends when next run
                self.put_aged(v, {5: 600})
                proc = self.wrapper(v, shell, "--send-time", "0", "-o", "0", env=env)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertRegex(proc.stdout, b"^Took over the lock in .*, left by a send that "
                                 b"is no longer running \\(process %d\\)[.]\n" % killed.pid)
                self.assertNotIn("send-sms.lock", os.listdir(v.dir))

    @unittest.skipUnless(POSIX, "a lock of send-sms.sh")
    def test_the_lock_of_another_machine_is_held(self):
        # A marker folder shared with another machine: the processes of
        # its send cannot be seen from here, so its lock is held.
        for shell in self.SHELLS:
            with self.subTest(shell=shell):
                v = Install(self)
                env = self.layout(v, logged=True)
                os.mkdir(os.path.join(v.dir, "send-sms.lock"))
                with open(os.path.join(v.dir, "send-sms.lock", "owner"), "w") as f:
                    f.write("4321 other-boot other-machine\n")
                proc = self.wrapper(v, shell, "--send-time", "0", "-o", "0", env=env)
                self.check_started_nothing(v, proc.stdout, proc.returncode, 98,
                                           b"held by process 4321 on other-machine")

    @unittest.skipUnless(WINDOWS and HELPER, "the Windows build, with --helper")
    def test_a_lock_held_open_by_another_process_starts_nothing(self):
        # What a send that is under way looks like to send-sms.bat: a
        # process holds send-sms.lock open for writing. Released, the lock
        # is left as a killed send leaves it, and the next send takes it.
        v = Install(self)
        env = self.layout(v, logged=True)
        lock = os.path.join(v.dir, "send-sms.lock")
        with open(lock, "wb"):
            pass
        holder = Holder(self, lock, "read")
        proc = self.wrapper(v, "cmd", "--send-time", "0", "-o", "1", env=env)
        self.check_started_nothing(v, proc.stdout, proc.returncode, 98, b"a send is under way")
        holder.release()
        proc = self.wrapper(v, "cmd", "--send-time", "0", "-o", "1", env=env)
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertRegex(proc.stdout, b"^Took over the lock in ")
        self.assertEqual(len(self.senders(v)), 1)

    @unittest.skipUnless(POSIX and TRACE, "POSIX signals, with --trace")
    def test_ctrl_c_ends_varnel_and_the_sender_with_or_without_trace(self):
        for shell in self.SHELLS:
            for traced in (False, True):
                with self.subTest(shell=shell, traced=traced):
                    v = Install(self)
                    env = self.layout(v)
                    if traced:
                        copy_program(TRACE, v.dir)
                        env["TRACE"] = os.path.join(v.root, "trace.log")
                    out_path = os.path.join(v.root, "out")
                    with open(out_path, "wb") as out:
                        # A terminal of its own, whose Ctrl+C reaches every
                        # process of the wrapper's group.
                        proc = subprocess.Popen(
                            self.command(shell) + ["--dir", v.dir, "-v", "--send-time", "30"],
                            stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            cwd=v.dir, env=env, start_new_session=True,
                            preexec_fn=default_signals)
                    self.addCleanup(lambda p=proc: p.poll() is None and
                                    os.killpg(p.pid, signal.SIGKILL))
                    deadline = time.monotonic() + RUN_TIMEOUT
                    while True:
                        with open(out_path, "rb") as f:
                            if SENDING + b"." in f.read():
                                break
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    os.killpg(proc.pid, signal.SIGINT)
                    _, err = proc.communicate(timeout=RUN_TIMEOUT)
                    with open(out_path, "rb") as f:
                        out = f.read()
                    self.assertEqual(proc.returncode, 99, out)
                    # The wrapper's first line after varnel's dots is a line
                    # of its own, and what it removed it tells as it was.
                    self.assertRegex(out, rb"\n\[STATUS\] Message sending\.+\nInterrupted: "
                                     rb"ended the sender")
                    self.assertIn(b"Removed E5.$$$, which this run's sender made and varnel did "
                                  b"not remove: left there, the next run of varnel would have "
                                  b"taken it as its own.", out)
                    self.assertIn(b"ended unexpectedly (status 130)", last_line(out))
                    self.assertEqual(v.left(), set())  # E5.$$$, which varnel leaves
                    self.assertNotIn(b"create E6", err)

    @unittest.skipUnless(WINDOWS and HELPER, "the Windows build, with --helper")
    def test_after_ctrl_c_the_batch_wrapper_ends_the_sender_on_a_line_of_its_own(self):
        # varnel.exe (a stand-in) ends as Ctrl+C ends it, in the middle of
        # its dots, once the sender has started: the wrapper waits no
        # SENDER_WAIT for the sender, whose start is 20 s off.
        v = Install(self)
        env = self.layout(v, monitor=True, logged=True)
        env.update(VARNEL_TEST_EXIT="-1073741510", VARNEL_TEST_OUTPUT="[STATUS] Message sending..",
                   VARNEL_TEST_WAIT_FOR=system_path(self.senders_log(v)))
        proc = self.wrapper(v, "cmd", "--start-delay", "20", env=env)
        self.assertEqual(proc.returncode, 99, proc.stdout)
        self.assertRegex(proc.stdout, rb"^\[STATUS\] Message sending\.\.\r\nInterrupted: ended "
                         rb"the sender \(process [0-9 ]+\)\.\r\n")
        # Read to its end: a sender left running would have made E5.$$$.
        self.assertEqual(v.left(), set())

    def test_what_cannot_run_is_said_and_nothing_starts(self):
        # varnel, or with TRACE the trace, that cannot run: the wrapper
        # starts nothing, says why in one line and exits with 97; the
        # sender, which would leave its arguments in a file, never ran.
        exe = ".exe" if WINDOWS else ""
        cases = (  # the environment, in the folders of varnel and of the test, what is said
            (lambda here, root: {"VARNEL": os.path.join(here, "no-varnel" + exe)},
             lambda here, root: b"no-varnel%s not found" % exe.encode()),
            (lambda here, root: {"TRACE": os.path.join(root, "trace.log"),
                                 "VARNEL_TRACE": os.path.join(here, "no-trace" + exe)},
             lambda here, root: b"TRACE is set and %s" %
             system_path(os.path.join(here, "no-trace" + exe)).encode()),
            (lambda here, root: {"TRACE": os.path.join(root, "no folder", "trace.log")},
             lambda here, root: b"TRACE is set and %s cannot be written." %
             system_path(os.path.join(root, "no folder", "trace.log")).encode()),
            (lambda here, root: {"TRACE": root}, lambda here, root: b"cannot be written."),
        )
        if POSIX:
            def bad_interpreter(here, root):
                # There and executable, but its #! interpreter is not.
                path = os.path.join(here, "script-varnel")
                with open(path, "w") as f:
                    f.write("#!/nonexistent/interpreter\n")
                os.chmod(path, 0o755)
                return {"VARNEL": path}
            cases += ((bad_interpreter, lambda here, root: b"its interpreter missing"),)
        for shell in self.SHELLS:
            for number, (extra, said) in enumerate(cases):
                with self.subTest(shell=shell, case=number):
                    v = Install(self)
                    copy_program(TRACE, v.dir)  # found beside the wrapper
                    said = said(v.dir, v.root)
                    extra = {name: system_path(path) for name, path in extra(v.dir, v.root).items()}
                    env = dict(self.layout(v, logged=True), **extra)
                    proc = self.wrapper(v, shell, "--send-time", "0", "-o", "2", env=env,
                                        stderr=subprocess.PIPE)
                    self.check_started_nothing(v, proc.stdout, proc.returncode, 97, said)
                    self.assertEqual(proc.stderr, b"")
                    self.assertEqual(v.left(), set())
                    self.assertNotIn("send-sms.lock", os.listdir(v.dir))

    @unittest.skipUnless(POSIX and TRACE, "an output that takes no line: /dev/full")
    def test_a_trace_that_fails_once_started_leaves_varnel_to_watch_the_sender(self):
        for shell in self.SHELLS:
            with self.subTest(shell=shell):
                v = Install(self)
                copy_program(TRACE, v.dir)
                env = dict(self.layout(v), TRACE="/dev/full")
                proc = self.wrapper(v, shell, "--send-time", "0.3", "-o", "2", env=env,
                                    stderr=subprocess.PIPE)
                self.assertEqual(proc.returncode, 2, proc.stdout)
                head, banner, rest = proc.stdout.partition(console(BANNER))
                self.assertIn(b"No trace of this run: varnel-trace ended with ", head)
                self.assertIn(b"to watch the sender that has started", head)
                self.assertIn(console(OUTCOME_TEXT[2]), rest)
                self.assertNotIn(b"protocol", rest)
                self.assertIn(WRAPPER_SAID[2], last_line(rest))
                self.assertIn(b"varnel-trace: cannot ", proc.stderr)
                self.assertEqual(v.left(), set())

    @unittest.skipUnless(WINDOWS, "wmic and taskkill of send-sms.bat")
    def test_a_wmic_or_taskkill_that_does_not_answer_is_named(self):
        # A wmic or a taskkill that answers 15 s late, as the first wmic of
        # a Windows XP does, found first in the current folder; WMIC_WAIT is
        # 3 s (the wrapper's wait of 3 s took at most 3.4 s under Wine x86
        # on a busy machine, 2026-12-13). The wrapper says which did not
        # answer, and no sender starts after varnel.exe has ended. Only the
        # first taskkill is slow, so that the others end soon. The sender
        # that runs is held until the wrapper has ended, however long the
        # wrapper's wmic takes.
        real_wmic = "C:\\windows\\system32\\wbem\\wmic.exe"
        # Where the real wmic must answer first (to end the sender), its
        # wait is 8 s: a real wmic took more than 3 s under Wine x86 beside
        # the suite's builds (2026-12-13), and the slow taskkill takes 15.
        cases = (  # the slow program, the sender's timing, WMIC_WAIT, what the wrapper says,
                   # senders run
            ("wmic", ["--send-time", "0"], "3",
             b"The sender was not started: its cmd has waited more than 3 s for wmic", 0),
            ("taskkill", ["--send-time", "0"], "8",
             b"could not be ended (taskkill did not answer within 8 s); until it ends, the lock",
             1),
        )
        for slow, args, wait, said, ran in cases:
            with self.subTest(slow=slow):
                v = Install(self)
                env = self.layout(v, monitor=True, logged=True, held=True)
                env.update(VARNEL_TEST_EXIT="10", SENDER_WAIT="1", WMIC_WAIT=wait)
                if ran:  # varnel gives up once the sender has started
                    env["VARNEL_TEST_WAIT_FOR"] = system_path(self.senders_log(v))
                with open(os.path.join(v.dir, slow + ".bat"), "w", newline="\r\n") as f:
                    f.write('@if exist "%~dp0slow.done" exit /b 1\n'
                            "@ping -n 16 127.0.0.1 >nul\n"
                            '@type nul >"%~dp0slow.done"\n')
                    if slow == "wmic":
                        f.write('@"%s" %%*\n' % real_wmic)
                # Read to its end, when the slow program and the sender have
                # ended: no sender is started after the wrapper's end.
                run = self.start_wrapper(v, "cmd", *args, env=env)
                run.proc.wait(RUN_TIMEOUT)
                self.release_senders(v)
                status = run.finish()
                out = run.output()
                self.assertEqual(status, 10, out)
                self.assertIn(said, out)
                self.assertIn(WRAPPER_SAID[10], last_line(out))
                self.assertEqual(len(self.senders(v)), ran)


    @unittest.skipUnless(WINDOWS and HELPER, "wmic of send-sms.bat, with --helper")
    def test_a_list_with_another_wmic_in_it_is_taken_again(self):
        # The first list of the processes holds a second wmic.exe (the
        # helper under that name, started just before it and ended just
        # after), as when one runs at the same time elsewhere: the sender's
        # cmd cannot tell which cmd it is from that list, takes another a
        # second later, and the wrapper can end the sender that runs past
        # SENDER_WAIT.
        real_wmic = "C:\\windows\\system32\\wbem\\wmic.exe"
        v = Install(self)
        env = self.layout(v, monitor=True, logged=True)
        env.update(VARNEL_TEST_EXIT="10", SENDER_WAIT="1",
                   VARNEL_TEST_WAIT_FOR=system_path(self.senders_log(v)))
        os.makedirs(os.path.join(v.dir, "other"))
        copy_program(HELPER, os.path.join(v.dir, "other", "wmic.exe"))
        with open(os.path.join(v.dir, "wmic.bat"), "w", newline="\r\n") as f:
            f.write('@if exist "%%~dp0listed.once" goto real\n'
                    '@type nul >"%%~dp0listed.once"\n'
                    '@set VARNEL_TEST_WAIT_FOR=%%~dp0other.done\n'
                    '@start "" /b "%%~dp0other\\wmic.exe"\n'
                    '@"%s" %%*\n'
                    '@type nul >"%%~dp0other.done"\n'
                    "@exit /b 0\n"
                    ":real\n"
                    '@"%s" %%*\n' % (real_wmic, real_wmic))
        proc = self.wrapper(v, "cmd", "--start-delay", "20", "--send-time", "0", env=env)
        self.assertEqual(proc.returncode, 10, proc.stdout)
        self.assertIn(b"The sender still ran 1 s after varnel", proc.stdout)
        self.assertNotIn(b"create E5", proc.stdout)
        self.assertEqual(len(self.senders(v)), 1)

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The release, rebuilt: script/release runs in two clones of the commit at
different paths, at different times, under different umasks and time zones,
and the two dist/ folders must be the same byte for byte. A difference is
named down to the file inside an archive. Then the packages are checked as
their users unpack them.

    release_test.py [REPOSITORY]
"""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unicodedata
import unittest
import zipfile

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))


def members(path):
    """{name: (mode, bytes, the rest of the entry's header)} of a zip or a tarball."""
    found = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                found[info.filename] = (info.external_attr >> 16, archive.read(info),
                                        (info.date_time, info.compress_type, info.create_system))
    else:
        with tarfile.open(path) as archive:
            for info in archive.getmembers():
                data = archive.extractfile(info).read() if info.isfile() else b""
                found[info.name] = (info.mode | (stat.S_IFDIR if info.isdir() else 0), data,
                                    (info.mtime, info.uid, info.gid, info.uname, info.gname))
    return found


# An 80-column console wraps a line of 80 characters or more: the texts of
# a zip keep below that.
CONSOLE_COLUMNS = 79


def columns(line):
    """The columns that a console gives the line: two for a wide letter
    (CJK), none for a combining mark."""
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in line)


def text_lines(data):
    """The lines of a zip's text, without its byte order mark and CR LF."""
    return data.decode("utf-8").lstrip("\ufeff").split("\r\n")


def wide_lines(data):
    """["line N, C columns: its start"] for each line of the text wider than
    a console."""
    return ["line %d, %d columns: %s..." % (number, columns(line), line.strip()[:40])
            for number, line in enumerate(text_lines(data), 1) if columns(line) > CONSOLE_COLUMNS]


def unequal_rules(data):
    """The headings whose rule (a line of =, - or ~ below them) is not as
    long as they are."""
    lines = text_lines(data)
    return [above for above, line in zip(lines, lines[1:])
            if line and len(set(line)) == 1 and line[0] in "=-~" and len(line) != columns(above)]


def differences(first, second):
    """The names, files and archive members, whose bytes differ."""
    names = sorted(set(os.listdir(first)) | set(os.listdir(second)))
    found = []
    for name in names:
        a, b = os.path.join(first, name), os.path.join(second, name)
        if not (os.path.isfile(a) and os.path.isfile(b)):
            found.append("%s: only in one release" % name)
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() == fb.read():
                continue
        found.append("%s differs" % name)
        if name.endswith((".zip", ".tar.gz")):
            ma, mb = members(a), members(b)
            for member in sorted(set(ma) | set(mb)):
                if ma.get(member) != mb.get(member):
                    found.append("  %s!%s differs" % (name, member))
    return found


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="varnel-release-test-")
        cls.dists = []
        # Two clones at paths of different lengths; the second run comes
        # later, with a umask that would strip every read bit for others and
        # in another time zone.
        for clone, umask, zone in (("a", 0o022, "UTC"), ("second-clone/b", 0o077, "Asia/Tokyo")):
            tree = os.path.join(cls.scratch, clone)
            subprocess.run(["git", "clone", "--quiet", "--no-local", ROOT, tree], check=True)
            dist = os.path.join(cls.scratch, clone + "-dist")
            proc = subprocess.run(["bash", "-c", "umask %o && exec script/release %s" % (umask, dist)],
                                  cwd=tree, env=dict(os.environ, TZ=zone), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            sys.stderr.write(proc.stdout.decode(errors="replace"))
            if proc.returncode != 0:
                raise AssertionError("script/release failed in %s" % tree)
            cls.dists.append(dist)
        cls.commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                                    check=True).stdout.decode().strip()
        cls.output = proc.stdout.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def package(self, pattern):
        names = [n for n in os.listdir(self.dists[0]) if re.fullmatch(pattern, n)]
        self.assertEqual(len(names), 1, names)
        return os.path.join(self.dists[0], names[0])

    def test_two_builds_are_the_same_byte_for_byte(self):
        found = differences(*self.dists)
        self.assertFalse(found, "the two releases differ:\n" + "\n".join(found))

    def test_the_checksums_hold_and_the_commit_is_named(self):
        listed = sorted(os.listdir(self.dists[0]))
        self.assertEqual(len(listed), 5, listed)
        subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=self.dists[0],
                       check=True)
        self.assertIn(self.commit, self.output)
        # The same lines for Windows users, in CR LF for Notepad.
        with open(os.path.join(self.dists[0], "SHA256SUMS"), "rb") as f:
            sums = f.read()
        with open(os.path.join(self.dists[0], "SHA256SUMS.txt"), "rb") as f:
            self.assertEqual(f.read(), sums.replace(b"\n", b"\r\n"))

    def test_no_build_path_in_any_file(self):
        for name in os.listdir(self.dists[0]):
            if name.startswith("SHA256SUMS"):
                continue
            for member, (_, data, _) in members(os.path.join(self.dists[0], name)).items():
                self.assertNotIn(b"varnel-release.", data, member)  # script/release's work folder
                self.assertNotIn(self.scratch.encode(), data, member)

    def test_a_windows_zip_is_a_windows_users_folder(self):
        for arch in ("x86", "x64"):
            with self.subTest(arch=arch):
                path = self.package(r"varnel-[0-9.]+-windows-%s\.zip" % arch)
                found = members(path)
                self.assertEqual(sorted(found), ["CHANGES.txt", "LICENSE.txt", "README.txt",
                                                 "SHA256SUMS.txt", "send-sms.bat", "varnel-send.exe",
                                                 "varnel-sim.exe", "varnel-trace.exe",
                                                 "varnel.exe"])
                for name in ("CHANGES.txt", "LICENSE.txt", "README.txt", "SHA256SUMS.txt", "send-sms.bat"):
                    text = found[name][1]
                    self.assertNotRegex(text, b"[^\r]\n", name + ": a bare LF")
                    self.assertTrue(text.endswith(b"\r\n"), name)
                readme = found["README.txt"][1].decode("ascii")
                self.assertNotIn("@", readme.replace("(c)", ""))  # every @VAR@ filled in
                self.assertIn("certutil -hashfile varnel.exe SHA256", readme)
                for name in ("README.txt", "LICENSE.txt", "CHANGES.txt"):
                    with self.subTest(text=name):
                        # Each heading's rule is as long as the heading,
                        # and every line fits a console.
                        unequal = unequal_rules(found[name][1])
                        self.assertFalse(unequal, "rules not as long as their headings:\n"
                                         + "\n".join(unequal))
                        wide = wide_lines(found[name][1])
                        self.assertFalse(wide, "lines wider than %d columns:\n%s"
                                         % (CONSOLE_COLUMNS, "\n".join(wide)))
                with self.subTest(text="CHANGES.txt, plain"):
                    # The changes as plain text, no Markdown: headings
                    # underlined, no code marks.
                    changes = text_lines(found["CHANGES.txt"][1])
                    self.assertEqual([line for line in changes
                                      if line.startswith("#") or "`" in line], [])
                    self.assertEqual(changes[:2], ["Changes", "======="])
                    version = re.search(r"varnel-([0-9.]+)-windows", path).group(1)
                    heading = [i for i, line in enumerate(changes) if line.startswith(version + " ")][0]
                    self.assertEqual(changes[heading + 1], "-" * columns(changes[heading]))
                # The checksums inside match the programs beside them.
                for line in found["SHA256SUMS.txt"][1].decode().splitlines():
                    digest, name = line.split()
                    self.assertEqual(hashlib.sha256(found[name][1]).hexdigest(), digest, name)

    def test_the_linux_tarball_works_as_unpacked(self):
        path = self.package(r"varnel-[0-9.]+-linux-[a-z0-9_]+\.tar\.gz")
        top = os.path.basename(path)[:-len(".tar.gz")]
        found = members(path)
        for name in ("bin/varnel", "bin/varnel-sim", "bin/varnel-trace", "bin/varnel-send",
                     "share/doc/varnel/examples/send-sms.sh"):
            mode = found[top + "/" + name][0]
            self.assertEqual(mode & 0o777, 0o755, name)
        for name, (mode, _, (_, uid, gid, uname, gname)) in found.items():
            self.assertIn(mode & 0o777, (0o644, 0o755), name)
            self.assertEqual((uid, gid, uname, gname), (0, 0, "root", "root"), name)
        unpacked = os.path.join(self.scratch, "unpacked")
        with tarfile.open(path) as archive:
            archive.extractall(unpacked)
        bin_dir = os.path.join(unpacked, top, "bin")
        wrapper = os.path.join(unpacked, top, "share/doc/varnel/examples/send-sms.sh")
        shutil.copy2(wrapper, bin_dir)  # as the README says: beside varnel
        log = os.path.join(unpacked, "trace.log")
        proc = subprocess.run([os.path.join(bin_dir, "send-sms.sh"), "--send-time", "0", "-o", "4"],
                              cwd=bin_dir, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, SENDER=os.path.join(bin_dir, "varnel-sim"),
                                       TRACE=log),
                              timeout=60)
        self.assertEqual(proc.returncode, 4, proc.stdout)
        self.assertIn(b"A name was not found", proc.stdout)
        # varnel-send beside varnel, found by the wrapper there, traced.
        with open(log) as f:
            self.assertIn("run 1: protocol kept", f.read())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)

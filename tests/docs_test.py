#!/usr/bin/env python3
"""The documentation as its readers see it.

    docs_test.py

The manual pages are rendered (mandoc -T utf8) and read as text: every
option of varnel-sim(1) must stand as it is meant, which a lint cannot see.
The user documents (README.md, the Windows README.txt, varnel(1)) must agree
on the exit codes with their report texts and on the marker files, and
CHANGELOG.md must open with the version that CMakeLists.txt builds.
"""
import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The exit codes and their reports, as the monitor writes them.
REPORTS = {
    0: "[STATUS] Message sended successful",
    1: "[ERROR#] Dial-up connection failed",
    2: "[STATUS] Connecting to SMTP-server fail",
    3: "[STATUS] Message sending fail",
    4: "[ERROR#] Name not found",
    10: "[ERROR#] Timeout. SMS was't start",
}


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def rendered(page):
    """The page as a terminal shows it, without overstrike or quote marks."""
    text = subprocess.run(["mandoc", "-T", "utf8", page], cwd=os.path.join(ROOT, "man"),
                          stdout=subprocess.PIPE, check=True).stdout.decode()
    text = re.sub(".\b", "", text)
    return text.replace("\u201c", '"').replace("\u201d", '"')


def option_tags(page):
    """The tags of the option list, which follows "The options are:"."""
    options = page[page.index("The options are:"):]
    return [line.strip() for line in options.splitlines() if re.match(r"^ {5}-", line)]


class ManualPageTest(unittest.TestCase):
    def test_every_option_of_varnel_sim_renders_as_meant(self):
        tags = option_tags(rendered("varnel-sim.1"))
        self.assertEqual(tags, [
            "-d dir, --dir dir",
            "--beside program",
            "--start-delay seconds",
            "--send-time seconds",
            "--wait-input",
            "-o n[,n ...], --outcome n[,n ...]",
            "--detail line",
            "--detail-file file",
            "--no-start",
            "--no-finish",
            "--stale n[,n ...]",
            "--skip-start",
            "--late-outcome seconds",
            "--late-text seconds",
            "--hold-text seconds",
            "--as-directory n[,n ...]",
            "-n, --dry-run",
            "-v, --verbose",
            "-h, --help",
        ])

    def test_every_option_of_varnel_trace_renders_as_meant(self):
        tags = option_tags(rendered("varnel-trace.1"))
        self.assertEqual(tags, [
            "-d dir, --dir dir",
            "--beside program",
            "--runs n",
            "--linger seconds",
            "--fresh",
            "-o file, --output file",
            "--verdict file",
            "--clock",
            "--interval ms",
            "-h, --help",
        ])

    def test_every_option_of_varnel_send_renders_as_meant(self):
        tags = option_tags(rendered("varnel-send.1"))
        self.assertEqual(tags, [
            "--varnel path",
            "--trace file",
            "--sender-wait seconds",
            "--log file",
            "--summary file",
            "-h, --help",
        ])

    def test_the_exit_status_of_varnel_send(self):
        page = rendered("varnel-send.1")
        section = " ".join(page[page.index("EXIT STATUS"):page.index("EXAMPLES")].split())
        for status in ("97 Nothing was started", "98 Nothing was started: a send is under way.",
                       "99 varnel was interrupted"):
            self.assertIn(status, section)

    def test_each_synopsis_closes_every_bracket(self):
        for name in ("varnel-sim.1", "varnel-trace.1", "varnel-send.1"):
            page = rendered(name)
            synopsis = page[page.index("SYNOPSIS"):page.index("DESCRIPTION")]
            self.assertEqual(synopsis.count("["), synopsis.count("]"), synopsis)

    def test_the_exit_status_of_varnel_trace(self):
        page = rendered("varnel-trace.1")
        section = " ".join(page[page.index("EXIT STATUS"):page.index("EXAMPLES")].split())
        for status in ("0 Every run kept the protocol.", "1 A run broke it",
                       "2 The arguments were bad", "125 The trace could not begin",
                       "126 The program could not be run.", "127 The program was not found."):
            self.assertIn(status, section)

    def test_the_exit_status_of_varnel_lists_every_code_with_its_report(self):
        page = rendered("varnel.1")
        section = " ".join(page[page.index("EXIT STATUS"):page.index("EXAMPLES")].split())
        for code, report in REPORTS.items():
            self.assertIn('%d "%s"' % (code, report), section)


class AgreementTest(unittest.TestCase):
    DOCUMENTS = {
        "README.md": read("README.md"),
        "README.txt": read("packaging", "windows", "README.txt.in"),
        "varnel.1": " ".join(rendered("varnel.1").split()),
    }

    def test_each_names_every_exit_code_with_its_report(self):
        for name, text in self.DOCUMENTS.items():
            for code, report in REPORTS.items():
                with self.subTest(document=name, code=code):
                    line = re.search(r"(?m)^.*\b%d\b.*%s.*$" % (code, re.escape(report)), text) or \
                        re.search(r"\b%d\b\W*%s" % (code, re.escape(report)), text)
                    self.assertTrue(line, "%s: no %d with %r" % (name, code, report))

    def test_each_names_the_six_markers(self):
        for name, text in self.DOCUMENTS.items():
            for index in range(1, 7):
                self.assertIn("E%d.$$$" % index, text, name)

    def test_package_names_carry_the_version_built(self):
        version = re.search(r"project\(varnel VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)
        for name in ("README.md", "HACKING.md", os.path.join("packaging", "windows", "README.txt.in")):
            for named in re.findall(r"varnel-([0-9][0-9.]*[0-9])-", read(name)):
                self.assertEqual(named, version, name)

    def test_the_changelog_opens_with_the_version_built(self):
        version = re.search(r"project\(varnel VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)
        first = re.search(r"(?m)^## ([0-9.]+)", read("CHANGELOG.md")).group(1)
        self.assertEqual(first, version)


if __name__ == "__main__":
    unittest.main(verbosity=2)

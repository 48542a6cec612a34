#!/usr/bin/env python3
"""The documentation as its readers see it.

    docs_test.py

The manual pages are rendered (mandoc -T utf8) and read as text: every
option of varnel-sim(1) must stand as it is meant, which a lint cannot see.
The user documents (README.md, the Windows README.txt, varnel(1)) must agree
on the exit codes with their report texts and on the marker files, and
CHANGELOG.md must open with the version that CMakeLists.txt builds.

The DIAGNOSTICS of varnel-trace(1) must hold the fixed words of every line
the trace writes: those of TRACE_WORDS, each of which must still stand in a
string of the trace's sources, and each phrase that the READMEs quote from
the trace to tell a symptom. Both READMEs must name the four verdicts and
--fresh.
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


# The fixed words of each kind of line the trace writes, as they stand in
# its sources (src/trace), where the words between them vary: marker names,
# numbers, seconds. When the trace's words change, change them here and in
# the DIAGNOSTICS of varnel-trace(1).
TRACE_WORDS = [
    # The changes seen.
    "here when the trace began", "ahead of the clock", "deleted but still held open by a process",
    "deleted, but still held open by a process: it stays until that process closes it",
    "appeared as a directory", "turned into a directory", "turned into a file",
    "directory removed", "appeared, not a regular file (a FIFO, socket or device)",
    "grew to", "shrank to", "held open without read sharing", "cannot be opened for reading",
    "can be opened again",
    # The runs.
    "watching", "started", "cannot run", "varnel ended with exit status",
    "the folder cannot be read any more (removed, renamed or made unreadable): nothing can be "
    "told of the markers until it can", "the folder can be read again",
    "no marker appeared within", "a varnel started with the trace would have reported 10",
    "ended after", "still going when varnel ended", "still going when the trace stopped",
    "after it began: no varnel cleaned up its markers, as one started with its sending would "
    "have by now",
    "MISMATCH", "where the trace predicted", "where no run of varnel fits what the trace saw",
    "varnel was held up longer than a busy machine holds a process",
    "s to its first poll, pauses of up to",
    "by a machine busier than that, a reader of its output that does not read or a debugger",
    "was removed by a program other than varnel", "s after the trace began",
    # What varnel reports.
    "0, sent", "1, the dial-up connection failed", "2, connecting to the SMTP server failed",
    "3, sending the message failed", "4, a name was not found", "10, sending never started",
    "varnel reported", "would report", "depending on when it polls", "the trace cannot tell which",
    "not an outcome", "varnel has not taken an outcome yet", "varnel's outcome cannot be told",
    "wins over", "cannot be opened: no text", "holds text, of a size no look saw,",
    "is empty: no text", "to echo", "(as the trace predicted)",
    "as far as looks at the folder show",
    # The verdicts.
    "protocol kept", "so far", "were made, before the trace began, is not known",
    "no breach the trace can prove", "by looks alone", "BREACH", "UNCLEAR",
    # The rules.
    "is a directory: varnel never takes it for", "and never deletes it",
    "is not a regular file: varnel takes it for a marker and deletes it, and opens it to echo "
    "its text if it is the outcome",
    "made after varnel's clean-up began, with no run under way: whether this sending or the "
    "next made it, the trace cannot tell",
    "the sender made no start marker", "after varnel started",
    "varnel had given up waiting for it at the end of its 20-second start wait",
    "whether varnel reports", "what varnel reports", "may have depended",
    "on the moment of its poll", "after the finish marker",
    "were here when the trace began, made in an order it did not see",
    "what varnel reports does not turn on it", "and it reported",
    "a trace started before the sender sees their order",
    "the changes came too close together for the trace to tell their order",
    "the changes came between the same two looks, in an order looks alone cannot see",
    "what varnel echoes of", "the text changed after the finish marker", "at the finish",
    "the change came too close to the finish marker for the trace to tell",
    "was still held open, by its writer or another program, when varnel deleted it",
    "whatever its writer wrote after varnel read it, no one saw",
    "before it makes the finish marker", "leaves no doubt",
    "was held open without read sharing", "could not be opened for reading",
    "varnel echoes none of its text", "may not delete it", "was written anew",
    "before varnel's clean-up",
    "the clean-up deletes it, and the sending it began loses its start marker",
    "was made anew before varnel's clean-up, as the next sending begins",
    "the clean-up deletes it, and the sending it began loses",
    "with no finish marker and no clean-up: a varnel watching the sending waits on",
    "if none does, the next run of varnel takes", "left with no varnel to clean",
    "the next run of varnel takes", "is still here after varnel ended: its clean-up did not "
    "delete it", "was not deleted by varnel's clean-up",
    "is still held open by a process after varnel deleted it",
    "the sender cannot make it anew until that process closes it, and the next run of varnel "
    "may find it",
    "s after varnel ended", "s after varnel's clean-up began", "and no sending began after it",
    "appeared after varnel's clean-up looked for it", "appeared at least",
    "only after this sending made it anew: the trace cannot tell which came first",
    "may have been left by an earlier run: whose", "the trace cannot tell; what varnel reports "
    "does not turn on it",
    "unless varnel read it only once it could be opened again: the trace cannot tell which came "
    "first",
    "unless it had been started 20 seconds before and gave up waiting for the start marker just "
    "as it came (10)",
    "with no run under way: whether this sending made it too late",
    "or the next sending made it first, the trace cannot tell",
    "left there, the next run of varnel takes it as its own", "takes the outcome at once",
    "going by", "made after the last run's clean-up and before this sending's start marker",
    "if an earlier run left", "if this sending made", "is what it meant",
    "left by an earlier run", "(here when the trace began)", "the sender meant",
    "the sending had not finished", "this sending made no marker", "the sending meant another",
    "not what the sender meant", "either",
    "unless a marker came and went between two looks of the trace, unseen",
    "no run of varnel fits what the trace saw: varnel was held up longer than a busy machine holds "
    "a process",
    # Its errors, on standard error.
    "see varnel-trace --help", "cannot watch", "it does not exist", "it is not a folder",
    "it cannot be read: ", "cannot write its lines", "give --dir or --beside, not both",
    "--runs is for a trace without a program: with one, it follows its one run",
    "-- needs the program to run", "--linger needs seconds",
]

# The trace's four verdicts, as --verdict writes them.
VERDICTS = ("kept", "broken", "unclear", "interrupted")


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


def flat(text):
    """Text as one line, with plain quote marks."""
    text = text.replace("\u2018", "'").replace("\u2019", "'")
    return " ".join(text.split())


def diagnostics():
    page = rendered("varnel-trace.1")
    return flat(page[page.index("\nDIAGNOSTICS\n"):page.index("\nSEE ALSO\n")])


def trace_strings():
    """Every string of the trace's sources, adjacent ones joined, as one text."""
    folder = os.path.join(ROOT, "src", "trace")
    strings = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cc") or name.endswith("_test.cc") or name.startswith("cosim"):
            continue
        source = read("src", "trace", name)
        source = re.sub(r"(?m)^\s*//.*$", "", source)
        source = re.sub(r'"\s*\n\s*"', "", source)
        strings += re.findall(r'"((?:[^"\\\n]|\\.)*)"', source)
    return "\n".join(strings)


def quoted_fixed_words(text):
    """The fixed words of each phrase quoted in `text`: the runs of two words
    or more between "...", marker names and numbers."""
    words = []
    for phrase in re.findall(r'"([^"]+)"', flat(text)):
        for part in re.split(r"\.\.\.|E[1-6]\.\$\$\$|\b\d+\b", phrase):
            part = part.strip(" ,.;:()")
            if len(part.split()) >= 2:
                words.append(part)
    return words


class TraceWordsTest(unittest.TestCase):
    DIAGNOSTICS = diagnostics()

    def test_the_trace_words_still_stand_in_the_sources(self):
        strings = trace_strings()
        for words in TRACE_WORDS:
            with self.subTest(words=words):
                self.assertIn(words, strings, "no longer in src/trace: update TRACE_WORDS and "
                              "the DIAGNOSTICS of varnel-trace(1)")

    def test_diagnostics_hold_every_trace_word(self):
        for words in TRACE_WORDS:
            with self.subTest(words=words):
                self.assertTrue(words in self.DIAGNOSTICS, "not in varnel-trace(1) DIAGNOSTICS")

    def test_diagnostics_hold_the_words_readme_quotes_for_each_symptom(self):
        readme = read("README.md")
        tables = readme[readme.index("### The verdict"):readme.index("### A real trace")]
        rows = "\n".join(line for line in tables.splitlines() if line.startswith("| "))
        windows = read("packaging", "windows", "README.txt.in")
        surprises = windows[windows.index("What the trace tells, for each surprise"):]
        surprises = surprises[:surprises.index("\n\n")]
        for name, text in (("README.md", rows), ("README.txt", surprises)):
            words = quoted_fixed_words(text)
            self.assertGreater(len(words), 10, name)
            for quoted in words:
                with self.subTest(document=name, words=quoted):
                    self.assertTrue(quoted in self.DIAGNOSTICS,
                                    "not in varnel-trace(1) DIAGNOSTICS")

    def test_each_readme_names_the_verdicts_and_fresh(self):
        for name in ("README.md", os.path.join("packaging", "windows", "README.txt.in")):
            text = read(name)
            for verdict in VERDICTS:
                with self.subTest(document=name, verdict=verdict):
                    self.assertTrue(re.search(r'(?m)(`|"|^\s+)%s\b' % verdict, text),
                                    "the verdict %r is not named" % verdict)
            self.assertTrue("--fresh" in text, "%s does not name --fresh" % name)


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

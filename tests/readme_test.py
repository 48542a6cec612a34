#!/usr/bin/env python3
"""Runs the shell examples of a Markdown file (README.md, HACKING.md) as a
reader would paste them.

    readme_test.py [README.md]

Every ```sh block runs, as it stands and in the order of the file, with
bash -e at the top of a scratch copy of the working tree, committed as a
clone would hold it (so that a block can use what an earlier one built,
and script/release finds its commit), and must exit with 0, or with N when
its fence reads ```sh exit=N. A block in a list item, its fence indented,
runs without that indentation. A block right after a
<!-- readme-check: skip (why) --> comment is named with its reason and not
run. The copy stands where `git clone` puts it for a user, as varnel/ in a
home of its own (the XDG folders in it too); after the blocks it must hold
nothing new that git would not ignore, so that a block which writes into
the clone (an install under ~/varnel, say) fails. Make, which many a
machine has and script/bootstrap does not install, is hidden behind a
stand-in that fails, so that a block which needs it fails here too. The
scratch home is removed at the end.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCUMENT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "README.md")
BLOCK_TIMEOUT = 900  # seconds; the first block builds the programs, a later one the release

FENCE = re.compile(r"^( *)```sh(?:\s+exit=(\d+))?\s*$")
SKIP = re.compile(r"^ *<!--\s*readme-check:\s*skip\s*(.*?)\s*-->\s*$")
# The folders that the XDG variables move out of the home.
XDG_HOMES = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")
# Build tools that script/bootstrap does not install, which CMake would
# otherwise find on a developer's machine.
NOT_INSTALLED = ("make", "gmake")


def shell_blocks(path):
    """[(line number, expected exit code, skip reason or None, text)]."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        indent = fence.group(1)
        skip = SKIP.match(lines[i - 1]) if i > 0 else None
        end = lines.index(indent + "```", i + 1)
        text = [line[len(indent):] if line.startswith(indent) else line.lstrip(" ")
                for line in lines[i + 1:end]]
        blocks.append((i + 1, int(fence.group(2) or 0), skip.group(1) if skip else None,
                       "\n".join(text) + "\n"))
        i = end + 1
    return blocks


def copy_working_tree(destination):
    """The files git tracks or would track, as they stand now, committed in a
    repository of their own, as a clone has them."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "-co", "--exclude-standard"],
                            stdout=subprocess.PIPE, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.join(destination, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(source, os.path.join(destination, name))
    git = ["git", "-C", destination, "-c", "user.name=readme check",
           "-c", "user.email=readme-check@localhost"]
    for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "the working tree"]):
        subprocess.run(git + step, check=True)


def hide_tools(folder):
    """A folder of stand-ins for the tools that script/bootstrap does not
    install, each failing as a missing command does, to go first in PATH."""
    os.makedirs(folder)
    for name in NOT_INSTALLED:
        path = os.path.join(folder, name)
        with open(path, "w") as stand_in:
            stand_in.write("#!/bin/sh\necho '%s: not installed by script/bootstrap' >&2\nexit 127\n"
                           % name)
        os.chmod(path, 0o755)


def files_under(tree):
    """The paths of every file below `tree`, relative to it."""
    return {os.path.relpath(os.path.join(here, name), tree)
            for here, _, files in os.walk(tree) for name in files}


class ReadmeTest(unittest.TestCase):
    def test_the_shell_examples_run_as_written(self):
        blocks = shell_blocks(DOCUMENT)
        self.assertTrue(blocks, "no ```sh block in " + DOCUMENT)
        scratch = tempfile.mkdtemp(prefix="varnel-readme-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        home = os.path.join(scratch, "home")
        tree = os.path.join(home, "varnel")  # where `git clone` in the home puts it
        copy_working_tree(tree)
        copied = files_under(tree)
        # The reader's own home, with the XDG folders where they are by default.
        env = {name: value for name, value in os.environ.items() if name not in XDG_HOMES}
        env["HOME"] = home
        hidden = os.path.join(scratch, "not-installed")
        hide_tools(hidden)
        env["PATH"] = hidden + os.pathsep + env.get("PATH", os.defpath)
        for line, expected, skip, text in blocks:
            with self.subTest(line=line):
                if skip is not None:
                    print("line %d: not run %s" % (line, skip), file=sys.stderr)
                    continue
                print("line %d: running\n%s" % (line, text), file=sys.stderr, end="")
                proc = subprocess.run(["bash", "-e", "-c", text], cwd=tree, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=BLOCK_TIMEOUT)
                self.assertEqual(proc.returncode, expected,
                                 "the block at line %d:\n%s\nsaid:\n%s"
                                 % (line, text, proc.stdout.decode(errors="replace")))
        added = sorted(files_under(tree) - copied)
        ignored = subprocess.run(["git", "-C", ROOT, "check-ignore", "--no-index", "--stdin"],
                                 input="\n".join(added).encode(), stdout=subprocess.PIPE).stdout
        self.assertEqual(sorted(set(added) - set(ignored.decode().splitlines())), [],
                         "the examples wrote into the clone, outside what git ignores")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)

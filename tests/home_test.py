#!/usr/bin/env python3
"""The Wine tests leave the user's home folder as they found it.

    home_test.py before LISTING WINE-HOME
    home_test.py after LISTING WINE-HOME

Wine writes into the home folder it is given: its menu builder
(winemenubuilder.exe) makes menu, desktop and MIME folders there, and
without WINEPREFIX it would make its prefix, ~/.wine. A Wine of the
user's own that runs meanwhile in the real home makes the check fail too:
it cannot tell who wrote. The Wine tests run
with a home and XDG folders of their own, WINE-HOME in the build tree, and
with the menu builder switched off (cmake/Tests.cmake).

"before" runs ahead of every Wine program: it writes into LISTING what the
real home holds where Wine writes, and makes WINE-HOME afresh, empty.
"after" runs once every Wine program has ended: the real home must hold
there what LISTING says, and WINE-HOME must still be empty. Either names
each difference.
"""
import json
import os
import shutil
import stat
import sys


def wine_folders():
    """(the folders of the real home that Wine's menu builder writes into,
    those that Wine makes when it lacks a prefix of its own and their
    parents), found by the XDG variables where they are set, as Wine finds
    them."""
    home = os.path.expanduser("~")

    def xdg(variable, default):
        return os.environ.get(variable) or os.path.join(home, default)

    config = xdg("XDG_CONFIG_HOME", ".config")
    data = xdg("XDG_DATA_HOME", os.path.join(".local", "share"))
    cache = xdg("XDG_CACHE_HOME", ".cache")
    written = [os.path.join(config, "menus"), os.path.join(data, "applications"),
               os.path.join(data, "desktop-directories"), os.path.join(data, "mime"),
               os.path.join(data, "icons")]
    return written, [os.path.join(home, ".wine"), os.path.join(cache, "wine"), config, data, cache]


def listing():
    """{path: what is there}: for each folder that the menu builder writes
    into and all below it, "absent" or the entry's type, size and
    modification time; for the others, which the user's own Wine or other
    programs change too, only whether they are there."""
    written, made = wine_folders()
    found = {path: "there" if os.path.lexists(path) else "absent" for path in made}

    def note(path):
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            found[path] = "absent"
            return
        kind = "folder" if stat.S_ISDIR(info.st_mode) else "file"
        found[path] = "%s, %d bytes, changed %d" % (kind, info.st_size, info.st_mtime_ns)

    for folder in written:
        note(folder)
        for here, folders, files in os.walk(folder):
            for name in folders + files:
                note(os.path.join(here, name))
    return found


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("before", "after"):
        sys.exit(__doc__)
    step, saved, wine_home = sys.argv[1:]
    if step == "before":
        with open(saved, "w") as f:
            json.dump(listing(), f, indent=1, sort_keys=True)
        shutil.rmtree(wine_home, ignore_errors=True)
        os.makedirs(wine_home)
        return
    with open(saved) as f:
        was = json.load(f)
    now = listing()
    faults = ["%s: was %s, is %s" % (path, was.get(path, "absent"), now.get(path, "absent"))
              for path in sorted(set(was) | set(now)) if was.get(path) != now.get(path)]
    faults += ["%s: written by Wine" % os.path.join(here, name)
               for here, folders, files in os.walk(wine_home) for name in folders + files]
    if faults:
        sys.exit("the Wine tests changed the home folder:\n  " + "\n  ".join(faults))
    print("the home folder is as it was (%d entries where Wine writes), and Wine wrote nothing"
          " in its own" % len(now))


if __name__ == "__main__":
    main()

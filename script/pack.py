#!/usr/bin/env python3
"""Packs a folder into a zip or a gzip-compressed tarball that is the same,
byte for byte, whoever packs it, wherever and whenever.

    pack.py zip|tgz ARCHIVE FOLDER [--top NAME]

Entries go in sorted order with the time SOURCE_DATE_EPOCH (required), the
owner root (0) and the mode 0755 for folders and programs (any execute bit)
or 0644 for other files, whatever the umask and the owner that made them.
--top puts every entry under one top folder NAME/; without it the entries
stand at the archive's top. The gzip header carries that time and no name.
"""
import argparse
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """[(name in the archive, path, is folder)] in sorted order, folders included."""
    found = []
    for here, dirs, files in os.walk(folder):
        dirs.sort()
        for name in dirs + sorted(files):
            path = os.path.join(here, name)
            found.append((os.path.relpath(path, folder).replace(os.sep, "/"), path,
                          os.path.isdir(path)))
    return sorted(found)


def mode(path, is_folder):
    return 0o755 if is_folder or os.stat(path).st_mode & 0o111 else 0o644


def pack_zip(archive, folder, top, epoch):
    # A zip time is local and from 1980 on; UTC keeps it the same anywhere.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(archive, "w") as out:
        for name, path, is_folder in entries(folder):
            info = zipfile.ZipInfo(top + name + ("/" if is_folder else ""), stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = ((0o040000 if is_folder else 0o100000) | mode(path, is_folder)) << 16
            if is_folder:
                info.external_attr |= 0x10  # the MS-DOS folder flag
                out.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                out.writestr(info, f.read(), compresslevel=9)


def pack_tgz(archive, folder, top, epoch):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as tar:
        def entry(name, mode_bits):
            info = tarfile.TarInfo(name)
            info.mode, info.mtime = mode_bits, epoch
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            return info

        if top:
            info = entry(top.rstrip("/"), 0o755)
            info.type = tarfile.DIRTYPE
            tar.addfile(info)
        for name, path, is_folder in entries(folder):
            info = entry(top + name, mode(path, is_folder))
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.path.getsize(path)
                with open(path, "rb") as f:
                    tar.addfile(info, f)
    with open(archive, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=epoch) as gz:
            gz.write(data.getvalue())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=("zip", "tgz"))
    parser.add_argument("archive")
    parser.add_argument("folder")
    parser.add_argument("--top", default="")
    args = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        sys.exit("pack.py: SOURCE_DATE_EPOCH must be set to a time in seconds")
    top = args.top.strip("/") + "/" if args.top else ""
    (pack_zip if args.kind == "zip" else pack_tgz)(args.archive, args.folder, top, int(epoch))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Packs the demo engine archive so that the same files give the same bytes on every build:
the entries in the order given, each deflated with one fixed time (1980-01-01 00:00, the first
time a zip can hold), MS-DOS attributes, no extra fields and no folder entries.

Usage: pack_archive.py <out.zip> <dir> <name>...   (names relative to <dir>, "/" separators)
"""
import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def main():
    out, root, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as zf:
        for name in names:
            with open(os.path.join(root, *name.split("/")), "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # else the host's, which differs between Windows and Linux
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            zf.writestr(info, data, compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the demo engine's data/app.so: a fixed header and 1,200,000 bytes that deflate cannot
shrink (SHA-256 in counter mode from a fixed seed), so the packed archive stays over
1,000,000 bytes. The same bytes on every run and every Python version.

Usage: make_app_so.py <out>
"""
import hashlib
import sys

SIZE = 1_200_000


def main():
    out = bytearray(b"TavikDesk demo engine data\n")
    counter = 0
    while len(out) < SIZE:
        out += hashlib.sha256(b"tavik-demo-app-so:%d" % counter).digest()
        counter += 1
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(out[:SIZE]))


if __name__ == "__main__":
    main()

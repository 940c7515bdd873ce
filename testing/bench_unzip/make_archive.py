#!/usr/bin/env python3
"""Writes the extraction benchmark's archive: an application tree of about 81 MB in 102 files,
packed by Info-ZIP with deflate to about 40 MB. The content is deterministic: incompressible
parts (images, compressed resources) beside machine-code-like and text-like parts.

usage: make_archive.py <out.zip>
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

MB = 1_000_000
rng = random.Random(20261215)

# A small vocabulary of short "instructions": packs to about half, as machine code does.
vocab = [rng.randbytes(rng.randint(2, 7)) for _ in range(1000)]
words = [w.encode() for w in "the engine window support session flutter render frame config value key path "
         "string error ok true false null id name type data list map set get".split()]


def code_like(n):
    out = bytearray()
    while len(out) < n:
        out += b"".join(rng.choices(vocab, k=4096))
        out += rng.randbytes(1024)  # literal pools, relocations
    return bytes(out[:n])


def text_like(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choices(words, k=2048)) + b"\n" + str(rng.random()).encode()
    return bytes(out[:n])


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="bench-tree-")
    try:
        write(tmp, "librustdesk.dll", code_like(24 * MB))
        write(tmp, "flutter_windows.dll", code_like(14 * MB))
        write(tmp, "data/app.so", code_like(9 * MB))
        write(tmp, "data/icudtl.dat", text_like(9 * MB) + rng.randbytes(1 * MB))
        write(tmp, "TavikDesk.exe", code_like(3 * MB))
        total = 60 * MB
        # 97 more files: images and fonts (incompressible), JSON and licences (text).
        sizes = [rng.randint(20_000, 600_000) for _ in range(97)]
        scale = (81 * MB - total) / sum(sizes)
        for k, size in enumerate(sizes):
            size = int(size * scale)
            if k % 2 == 1:
                write(tmp, f"data/flutter_assets/text/file{k:03}.json", text_like(size))
            else:
                write(tmp, f"data/flutter_assets/assets/image{k:03}.png", rng.randbytes(size))
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["zip", "-q", "-r", "-X", "-D", out, "."], cwd=tmp, check=True)
    finally:
        shutil.rmtree(tmp)


main()

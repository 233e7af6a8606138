#!/usr/bin/env python3
"""Reads what make-show writes with nothing but Python's standard library, as
a check of the container layout that shares no code with the writer.

usage: check_make_show.py MAKE_SHOW WORK_FOLDER
"""
import os
import struct
import subprocess
import sys
import zlib

ITEMS = {"Project.glm": b"\xef\xbb\xbf[Main]\r\n", "red.jpg": b"\xff\xd8\xff",
         "green.png": b"\x89PNG\r\n\x1a\n", "tone.wav": b"RIFF"}


def index_of(container):
    assert container[-4:] == b".dne", "no end marker"
    p = struct.unpack("<q", container[-12:-4])[0]
    text = zlib.decompressobj(-15).decompress(container[p:-12]).decode("utf-8-sig")
    sections, current = {}, None
    for line in text.split("\r\n"):
        if line.startswith("["):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line:
            key, value = line.split("=", 1)
            current[key] = value
    assert sections["$protection$"]["strucpos"] == str(p), "strucpos is not the index offset"
    return sections


def check_items(container):
    sections = index_of(container)
    assert set(sections) == set(ITEMS) | {"$protection$"}, sorted(sections)
    for name, start in ITEMS.items():
        s = sections[name]
        ps, sz, pm = int(s["_ps"]), int(s["_sz"]), int(s["_pm"])
        data = container[ps:ps + sz]
        assert len(data) == sz, name
        if pm == 1:
            data = zlib.decompressobj(-15).decompress(data)
        assert data.startswith(start), name


def main():
    make_show, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    plain = os.path.join(work, "demo.glmav")
    subprocess.run([make_show, "minimal", "--out", plain], check=True)
    check_items(open(plain, "rb").read())

    prefix = os.path.join(work, "player.bin")
    with open(prefix, "wb") as f:
        f.write(b"\x7fELF" + bytes(1000))
    appended = os.path.join(work, "player-with-show.bin")
    subprocess.run([make_show, "minimal", "--appended-to", prefix, "--out", appended], check=True)
    data = open(appended, "rb").read()
    length = struct.unpack("<q", data[-8:])[0]
    assert data[-12:-8] == b".dne", "no end marker in the appended form"
    assert len(data) - 8 - length == 1004, "container length does not reach the prefix"
    check_items(data[len(data) - 8 - length:-8])
    print("make-show output checked")


if __name__ == "__main__":
    main()

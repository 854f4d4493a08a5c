#!/usr/bin/env python3
"""Proves Visual Studio's flags, as clang-cl configured for Windows shows
them: every source of ours gets the MSVC warning set, /utf-8 and the static
runtime, and no GCC or Clang driver flag, and no link gets -static; and the
version resource compiles with llvm-rc.  This machine has MinGW-w64's
Windows headers but not MSVC's own headers and libraries, so configure, and
the resource, which needs neither, are all that can be built.  Run from the
checkout's root."""

import contextlib
import json
import os
import re
import shutil
import subprocess
import sys

BUILD = "build/clang-cl"


def logged(command):
    """Runs |command| with its output in the log, which a failure prints."""
    with open(BUILD + ".log", "a") as log:
        done = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        with open(BUILD + ".log") as log:
            sys.exit(log.read() + f"failed with status {done.returncode}: {command}")


shutil.rmtree(BUILD, ignore_errors=True)
with contextlib.suppress(FileNotFoundError):
    os.remove(BUILD + ".log")
logged(["cmake", "-S", ".", "-B", BUILD, "-G", "Ninja",
        "-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_CXX_COMPILER=clang-cl-14",
        "-DCMAKE_RC_COMPILER=llvm-rc-14", "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY",
        # Configure asks what the tests would run through; none runs.
        "-DCMAKE_CROSSCOMPILING_EMULATOR=" + shutil.which("true"),
        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
logged(["ninja", "-C", BUILD, "app/CMakeFiles/permutations.dir/permutations.rc.res"])

ours = 0
with open(os.path.join(BUILD, "compile_commands.json")) as f:
    commands = json.load(f)
for entry in commands:
    if not re.match(re.escape(os.getcwd()) + r"/(app|engine)/.*\.cpp$", entry["file"]):
        continue
    ours += 1
    words = entry["command"].split()
    for flag in ("/W4", "/permissive-", "/w14242", "/utf-8", "-MT"):
        assert flag in words, (entry["file"], flag)
    gnu = [w for w in words if re.match(r"-(W|static|std=|f|pedantic)", w)]
    assert not gnu, (entry["file"], gnu)
assert ours >= 8, ours
with open(os.path.join(BUILD, "build.ninja")) as f:
    links = [line for line in f if "LINK_FLAGS" in line]
assert links and not [line for line in links if "-static" in line], links
print(f"clang-cl: {ours} sources of ours with the MSVC set, /utf-8 and the static runtime")

#!/usr/bin/env python3
"""Proves that the test scripts serve Windows' Python, which lacks the modules
that only POSIX has: each still lists its groups, which configure asks for.
Run from the checkout's root."""

import contextlib
import glob
import io
import runpy
import sys

sys.path.insert(0, "app")
sys.modules.update(dict.fromkeys(["fcntl", "resource", "tty", "termios", "pty"]))
for script in sorted(glob.glob("app/*_test.py")):
    sys.argv = [script, "--list-groups"]
    groups = io.StringIO()
    with contextlib.redirect_stdout(groups):
        runpy.run_path(script, run_name="__main__")
    assert groups.getvalue().strip(), f"{script} lists no groups"
print("every test script lists its groups without POSIX's modules")

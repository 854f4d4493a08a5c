#!/usr/bin/env python3
"""Tests of the failure messages as the whole program writes them: a terminal
shows their characters, and a pipe gets the bytes that the README promises.
Usage: see harness.py."""

import os
import re
import subprocess
import tempfile

from harness import (DEADLINE, LISTING_NAME, LISTING_PATH, OPEN_FAILED, PROMPT, WRITE_FAILED,
                     ProgramCase, Run, listing, main, message, on_terminal, piped)


# What a terminal shows of the program's output: a Windows console under
# Wine draws with control sequences, and moves the cursor forward over a
# blank rather than writing it.  Carriage returns are left out.
CONTROL = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])|\r")


def on_screen(output):
    def draw(control):
        if control.group(2) == b"C":
            return b" " * int(control.group(1) or 1)
        return b""
    return CONTROL.sub(draw, output)


class MessageTest(ProgramCase):
    """The failure messages as their reader gets them: a terminal (under
    Wine, a Windows console) shows their characters, whatever the console's
    code page; a pipe gets the bytes that a caller or a stored log may rely
    on: Big5 on Windows, and elsewhere as the locale says."""

    LOCALE = "C.UTF-8"  # under which Wine shows a console's text as UTF-8

    def shown(self, texts):
        return texts["utf8"] + LISTING_PATH + b"\n"

    def test_open_failure(self):
        with self.subTest(reader="terminal"):
            run = Run(locale=self.LOCALE, prepare=os.mkdir, spawn=on_terminal(screen=on_screen))
            self.assertEqual((run.stdout, run.status), (self.shown(OPEN_FAILED), 0))
        with self.subTest(reader="pipe"):
            run = Run(locale=self.LOCALE, prepare=os.mkdir, spawn=piped(b"3\n"))
            self.assertRun(run, message(OPEN_FAILED, self.LOCALE), None)

    def small_file(self):
        """A file on a file system of one page, to hold the listing."""
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", folder],
                               capture_output=True, text=True, timeout=DEADLINE)
        if mount.returncode != 0:
            self.skipTest(f"cannot mount a small tmpfs here: {mount.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", folder], check=True, timeout=DEADLINE)
        path = os.path.join(folder, LISTING_NAME)
        open(path, "wb").close()
        return path

    def test_write_failure(self):
        small = self.small_file()
        whole = listing(6)  # twice what the file system holds
        with self.subTest(reader="terminal"):
            run = Run(locale=self.LOCALE, prepare=lambda path: os.symlink(small, path),
                      spawn=on_terminal(b"6\r", screen=on_screen))
            self.assertEqual(run.status, 0)
            lines = run.stdout.split(b"\n")
            self.assertIn(b"sum=720", lines, "no summary line")
            after_summary = lines[lines.index(b"sum=720") + 1]
            self.assertEqual(after_summary + b"\n", self.shown(WRITE_FAILED))
            self.assertTrue(whole.startswith(run.file) and len(run.file) < len(whole))
        with self.subTest(reader="pipe"):
            run = Run(locale=self.LOCALE, prepare=lambda path: os.symlink(small, path),
                      spawn=piped(b"6\n"))
            self.assertRun(run, PROMPT + whole + message(WRITE_FAILED, self.LOCALE), run.file)
            self.assertTrue(whole.startswith(run.file) and len(run.file) < len(whole))


if __name__ == "__main__":
    main()

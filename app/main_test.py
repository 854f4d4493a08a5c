#!/usr/bin/env python3
"""Tests of the whole program's driver: the count it reads, the listing it
writes and the write calls that carry each line.  Usage: see harness.py."""

import contextlib
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (EOL, LISTING_NAME, LISTING_PATH, OPEN_FAILED, OPTIONS, POSIX_ONLY,
                     PROMPT, WINDOWS, WRITE_FAILED, ProgramCase, Reader, Run, channel_of,
                     deadline, listing, main, message, needs_proc, piped, start, traced,
                     wait_channel, wait_until)


class CountTest(ProgramCase):
    def test_largest_count(self):
        expected = listing(10)
        self.assertTrue(expected.endswith(EOL + b"10,9,8,7,6,5,4,3,2,1" + EOL +
                                          b"sum=3628800" + EOL))
        self.assertRun(Run(b"10\n"), PROMPT + expected, expected)


class InputTest(ProgramCase):
    def test_the_first_count_in_range_is_listed(self):
        cases = [  # (input, prompts shown, count listed)
            (b"1\n", 1, 1),
            (b"3\n", 1, 3),
            (b"5", 1, 5),                # no final newline
            (b"0\n11\n3\n", 3, 3),       # out of range, one per line
            (b"0 11 3\n", 3, 3),         # several on one line: prompts run together
            (b"-1\n2147483647\n2\n", 3, 2),
            (b"03\n", 1, 3),
            (b"+3\n", 1, 3),
            (b"  \t\n\n 2 \n", 1, 2),
            (b"9\n", 1, 9),
            # Tokens that cannot be read are skipped.
            (b"3abc\n", 1, 3),           # the rest of the line is never read
            (b"3.5\n", 1, 3),
            (b"abc 3\n", 2, 3),
            (b"11+3\n", 2, 3),           # 11 is out of range; +3 is read next
            (b"x1 2\n", 2, 2),           # the whole token goes, digits and all
            (b"- 4\n", 2, 4),
            (b"99999999999\n2\n", 2, 2),
            (b"99999999999x3 1\n", 2, 1),
            (b"-2147483649\n1\n", 2, 1),
            (b"\x00\xff\xfe 2\n", 2, 2),
            # A UTF-8 byte-order mark is skipped at the very start alone.
            (b"\xef\xbb\xbf3\r\n", 1, 3),
            (b"\xef\xbb\xbf 4\n", 1, 4),
            (b" \xef\xbb\xbf3 2\n", 2, 2),
            (b"\xef\xbb\xbf\xef\xbb\xbf3 1\n", 2, 1),
            (b"\xef\xbb3 2\n", 2, 2),      # part of a mark is a token like any other
            (b"\xef 1\n", 2, 1),
            (b"\xef\xbb\xbe5 6\n", 2, 6),
        ]
        for stdin, prompts, count in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(Run(stdin), PROMPT * prompts + listing(count), listing(count))

    def test_input_ending_without_a_count_leaves_an_empty_listing(self):
        # No prompt follows once the input has ended: none could be answered.
        cases = [
            (b"", 1),
            (b"\n \n", 1),
            (b"0", 1),                   # out of range, at the very end
            (b"0\n", 2),
            (b"abc", 1),                 # a token that is no count, at the very end
            (b"abc\n", 2),
            (b"12 -3 x\n", 4),
            (b"99999999999", 1),
            (b"+", 1),
            (b"\xef\xbb\xbf", 1),
            (b"\xef\xbb", 1),
            (b"\xef", 1),
        ]
        for stdin, prompts in cases:
            with self.subTest(stdin=stdin):
                self.assertRun(Run(stdin), PROMPT * prompts + EOL, b"")

    def test_ctrl_z_ends_the_input_on_windows_only(self):
        # A Windows console's end of input; elsewhere a token like any other.
        run = Run(b"\x1a 3\n")
        if WINDOWS:
            self.assertRun(run, PROMPT + EOL, b"")
        else:
            self.assertRun(run, PROMPT * 2 + listing(3), listing(3))


def first_of_two(typed, ready, then, typed_late=b"", console_held=False):
    """A |spawn| for Run: the program runs with its input and console on
    pipes, |typed| written to its input at once.  Once ready(console so far,
    listing path) holds, then(parent folder, child) runs while the program
    is still going, typically a second run in the same folder, and after it
    |typed_late| is written and the input ends.  Where |console_held|, nobody
    reads the console until then, so that a long listing fills the pipe and
    waits on it.  The test fails if |ready| never holds."""
    def spawn(command, cwd, **options):
        parent = os.path.dirname(cwd)
        path = os.path.join(parent, LISTING_NAME)
        with start(command, subprocess.PIPE, subprocess.PIPE, cwd=cwd, **options) as child:
            child.stdin.write(typed)
            console = None if console_held else Reader(child.stdout.fileno())
            text = lambda: console.text() if console else b""
            if not child.wait_until(lambda: ready(text(), path), "the first run to get ready"):
                raise AssertionError("the first run ended before it got ready")
            then(parent, child)
            if console is None:
                console = Reader(child.stdout.fileno())
            with contextlib.suppress(BrokenPipeError):
                child.stdin.write(typed_late)
                child.stdin.close()
            status = child.finish()
        with child.stdout:
            return console.stop(child.end), status
    return spawn


def prompted(console, path):
    return PROMPT in console


def listing_begun(console, path):
    return os.path.exists(path) and os.path.getsize(path) > 0


@contextlib.contextmanager
def stopped(child):
    """Stops |child| (SIGSTOP, as Ctrl-Z does) for the length of the block,
    once it has observably stopped; fails at once if it has ended instead."""
    child.send_signal(signal.SIGSTOP)
    changes = []

    def changed():
        pid, status = os.waitpid(child.pid, os.WUNTRACED | os.WNOHANG)
        if pid:
            changes.append(status)
        return bool(pid)
    wait_until(changed, "the first run to stop", child.end)
    if not os.WIFSTOPPED(changes[0]):
        raise AssertionError("the first run ended before it could be stopped")
    try:
        yield
    finally:
        child.send_signal(signal.SIGCONT)


def filled_pipe(room):
    """A pipe, (read end, write end, what it holds), that has room for
    |room| bytes more and not one more: one write to an empty pipe, whose
    last page a write that fits joins."""
    import fcntl
    read_end, write_end = os.pipe()
    capacity = fcntl.fcntl(write_end, getattr(fcntl, "F_GETPIPE_SZ", 1032))
    filler = b"x" * (capacity - room)
    os.write(write_end, filler)
    return read_end, write_end, filler


def contents(path):
    with open(path, "rb") as f:
        return f.read()


class ListingFileTest(ProgramCase):
    def test_a_second_run_leaves_the_listing_to_the_first(self):
        # It says so, changes nothing in the file and ends, waiting for
        # nothing: no lock, no prompt, no pause.  The first run's listing and
        # console stay whole.
        # Mid-listing, the first run is held by a console that nobody reads
        # and stopped, so that the file is still while the second run looks.
        cases = [  # (while the first run, typed at once, typed later, ready, mid-listing)
            ("waits at its prompt", b"", b"4\n", prompted, False),
            ("is stopped mid-listing", b"9\n", b"", listing_begun, True),
        ]
        for case, typed, typed_late, ready, mid_listing in cases:
            with self.subTest(first=case):
                seconds = []

                def second(parent, child):
                    path = os.path.join(parent, LISTING_NAME)
                    with stopped(child) if mid_listing else contextlib.nullcontext():
                        before = contents(path)
                        seconds.append((Run(b"3\n", parent=parent), before, contents(path)))

                first = Run(spawn=first_of_two(typed, ready, second, typed_late, mid_listing))
                (run, before, after), = seconds
                self.assertRun(run, message(OPEN_FAILED, "C"), before)
                self.assertEqual(after, before)
                whole = listing(int(typed + typed_late))
                self.assertRun(first, PROMPT + whole, whole)

    @POSIX_ONLY
    @needs_proc("to see both runs wait for the FIFO's reader")
    def test_runs_waiting_for_a_fifo_s_reader_take_turns(self):
        # A listing that is a FIFO: two runs wait for its reader, as any
        # writer does.  When it comes, one of them asks for its count and the
        # other says that the listing is taken; the reader gets one whole
        # listing.
        with tempfile.TemporaryDirectory() as parent:
            path, other = os.path.join(parent, LISTING_NAME), os.path.join(parent, "other")
            os.mkfifo(path)
            os.mkfifo(other)
            waiting = channel_of(self, f"os.open({other!r}, os.O_WRONLY)")
            started, runs = [], []

            def spawn(command, **options):
                with start(command, subprocess.PIPE, subprocess.PIPE, **options) as child:
                    console = Reader(child.stdout.fileno())
                    started.append((child, console))
                    status = child.finish()
                return console.stop(child.end), status

            threads = [threading.Thread(target=lambda: runs.append(Run(spawn=spawn,
                                                                       parent=parent)))
                       for _ in range(2)]
            for thread in threads:
                thread.start()
            end = deadline()
            try:
                wait_until(lambda: len(started) == 2 and
                           all(wait_channel(child.pid) == waiting or child.poll() is not None
                               for child, _ in started), "both runs to wait for a reader", end)
                self.assertTrue(all(child.poll() is None for child, _ in started),
                                "a run did not wait for the FIFO's reader")
                fifo = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                os.set_blocking(fifo, True)
                reader = Reader(fifo)
                # Each asks for its count or ends, and only then is anything
                # typed: the claim is held meanwhile.
                wait_until(lambda: all(child.poll() is not None or PROMPT in console.text()
                                       for child, console in started),
                           "each run to ask for its count or end", end)
                for child, console in started:
                    with contextlib.suppress(BrokenPipeError):
                        if PROMPT in console.text():
                            child.stdin.write(b"3\n")
                        child.stdin.close()
                for thread in threads:
                    thread.join(max(0.0, end - time.monotonic()))
                read = reader.stop(end)
                os.close(fifo)
            except BaseException:
                for child, _ in started:
                    child.kill()
                raise
        self.assertEqual(read, listing(3))
        refused, = [run for run in runs if PROMPT not in run.stdout]
        listed, = [run for run in runs if PROMPT in run.stdout]
        self.assertRun(refused, message(OPEN_FAILED, "C"), None)
        self.assertRun(listed, PROMPT + listing(3), None)

    @POSIX_ONLY
    @unittest.skipUnless(shutil.which("strace"), "needs strace, to make the lock fail")
    def test_a_listing_that_cannot_be_locked_is_written_unclaimed(self):
        # As on a file system without locks: the lock never makes a run fail.
        cases = [  # (what fails, how strace makes it fail)
            ("the lock", ["-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"]),
            ("the claim's open", ["-P", LISTING_PATH.decode(), "-e", "trace=openat",
                                  "-e", "inject=openat:error=EACCES:when=1"]),
        ]
        for failing, injection in cases:
            with self.subTest(failing=failing):
                run = Run(b"3\n", **traced(injection))
                self.assertRun(run, PROMPT + listing(3), listing(3))

    def test_a_run_that_was_killed_holds_nothing(self):
        def killed_then_second(parent, child):
            child.kill()
            seconds.append(Run(b"3\n", parent=parent))

        seconds = []
        Run(spawn=first_of_two(b"", prompted, killed_then_second))
        (run,) = seconds
        self.assertRun(run, PROMPT + listing(3), listing(3))

    def test_a_run_in_its_pause_holds_nothing(self):
        # The first run waits in its pause for a key: the stand-in pause for
        # a line from a FIFO, which it opens once it has recorded its call;
        # Windows' own for one from the input, once it has shown its prompt.
        listed = PROMPT + listing(2)
        with tempfile.TemporaryDirectory() as folder:
            hold = os.path.join(folder, "hold")
            key = []
            if WINDOWS:
                def paused(console, path):
                    return console.startswith(listed) and len(console) > len(listed)
            else:
                os.mkfifo(hold)

                def paused(console, path):
                    with contextlib.suppress(OSError):  # ENXIO: no reader yet
                        key.append(os.open(hold, os.O_WRONLY | os.O_NONBLOCK))
                    return bool(key)

            def second_then_key(parent, child):
                seconds.append(Run(b"3\n", parent=parent))
                for fd in key:
                    os.write(fd, b"\n")
                    os.close(fd)

            seconds = []
            first = Run(spawn=first_of_two(b"2\n", paused, second_then_key, typed_late=b"\n"),
                        env={"PAUSE_HOLD": hold})
        (run,) = seconds
        self.assertRun(run, PROMPT + listing(3), listing(3))
        self.assertTrue(first.stdout.startswith(listed), first.stdout[-200:])
        self.assertEqual(first.status, 0)
        self.assertEqual(len(first.pauses), 0 if WINDOWS else 1)

    @POSIX_ONLY
    @unittest.skipUnless(shutil.which("strace"), "needs strace, to make the listing's open fail")
    @needs_proc("to see the run wait on its console")
    def test_a_run_reporting_an_open_failure_holds_nothing(self):
        # The claim is had, the listing's own open fails, and the report
        # waits on a full console: a run started meanwhile lists.  strace
        # runs as the program's grandchild (-D), so that the run's process is
        # the program's.
        injection = ["-D", "-P", LISTING_PATH.decode(), "-e", "trace=openat",
                     "-e", "inject=openat:error=EACCES:when=2"]
        self.assertSecondListsWhileFirstWaitsOnItsConsole(0, message(OPEN_FAILED, "C"),
                                                          **traced(injection))

    @needs_proc("to see the run wait on its console")
    def test_a_run_whose_input_ended_holds_nothing(self):
        # Its console has room for the prompt alone, so the line that the
        # run then ends waits: a run started meanwhile lists.
        self.assertSecondListsWhileFirstWaitsOnItsConsole(len(PROMPT), PROMPT + EOL)

    def assertSecondListsWhileFirstWaitsOnItsConsole(self, room, console, **options):
        """Runs the program with no input and its console on a pipe with
        |room| bytes left, and once it waits to write more there, a second
        run in the same folder, fed 3, which must list.  The first run then
        writes |console|, and does not pause."""
        read_end, write_end, filler = filled_pipe(room)
        self.addCleanup(os.close, read_end)
        full_read, full_write, _ = filled_pipe(0)
        try:
            writing = channel_of(self, "os.write(1, b'x')", stdout=full_write)
        finally:
            os.close(full_read)
            os.close(full_write)
        seconds = []

        def spawn(command, cwd, **popen_options):
            with start(command, b"", write_end, cwd=cwd, **popen_options) as child:
                os.close(write_end)
                if child.wait_until(lambda: wait_channel(child.pid) == writing,
                                    "the run to wait on its console"):
                    seconds.append(Run(b"3\n", parent=os.path.dirname(cwd)))
                reader = Reader(read_end)
                status = child.finish()
            return reader.stop(child.end), status

        run = Run(spawn=spawn, **options)
        self.assertTrue(run.stdout == filler + console, run.stdout[-200:])
        self.assertEqual((run.status, run.stderr, run.pauses), (0, b"", []))
        (second,) = seconds
        self.assertRun(second, PROMPT + listing(3), listing(3),
                       f"the second run, while the first waited: {second.stdout[:200]!r}")

    def test_an_earlier_listing_is_replaced(self):
        def write_old(path):
            with open(path, "wb") as f:
                f.write(listing(5))

        self.assertRun(Run(b"2\n", prepare=write_old), PROMPT + listing(2), listing(2))

    def test_listing_that_cannot_be_opened(self):
        # The first of LC_ALL, LC_CTYPE and LANG that is set chooses.
        cases = [  # (LC_ALL, LC_CTYPE, LANG)
            ("C", "", ""), ("C.UTF-8", "", ""), ("UTF-8", "", ""), ("utf8", "", ""),
            ("C", "C.UTF-8", "C.UTF-8"), ("C.UTF-8", "C", "C"),
            ("", "C.UTF-8", "C"), ("", "C", "C.UTF-8"), ("", "", "C.UTF-8"),
        ]
        for variables in cases:
            with self.subTest(LC_ALL_CTYPE_LANG=variables):
                lc_all, lc_ctype, lang = variables
                run = Run(b"3\n", locale=lc_all, env={"LC_CTYPE": lc_ctype, "LANG": lang},
                          prepare=os.mkdir)
                self.assertRun(run, message(OPEN_FAILED, next(filter(None, variables))), None)

    @POSIX_ONLY
    @unittest.skipUnless(shutil.which("strace"), "needs strace, to make the listing's close fail")
    @needs_proc("for strace to know the listing's descriptor")
    def test_a_listing_whose_close_fails_is_reported(self):
        # Every line was written; the close's own error is the failure.  The
        # injected close never runs, so the pause inherits the listing's
        # descriptor, 4, after the claim's 3.
        injection = ["-P", LISTING_PATH.decode(), "-e", "trace=close",
                     "-e", "inject=close:error=EIO:when=1"]
        run = Run(b"3\n", prepare=lambda path: open(path, "wb").close(), **traced(injection))
        self.assertRun(run, PROMPT + listing(3) + message(WRITE_FAILED, "C"), listing(3),
                       held="4,")

    @POSIX_ONLY
    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full, which every write fills")
    def test_listing_that_cannot_be_written(self):
        for locale in ["C", "en_US.UTF-8"]:
            with self.subTest(locale=locale):
                run = Run(b"3\n", locale=locale,
                          prepare=lambda path: os.symlink("/dev/full", path))
                self.assertRun(run, PROMPT + listing(3) + message(WRITE_FAILED, locale), None)


WHITESPACE = b" \t\n\v\f\r"
BOM = b"\xef\xbb\xbf"
DIGITS = b"0123456789"


def read_count(stdin):
    """What the program makes of |stdin|: (count or None, prompts shown).

    A model of its reading rules, kept apart from the code: every read is
    prompted for and skips white space; an optional sign and then digits make
    a value, and what follows the digits stays for the next read.  A read
    with no digits, or with a value outside 32 bits, drops the rest of its
    white-space-delimited token.  The first value from 1 to 10 is the count;
    a read that meets the end of the input ends the program, and once the
    input has ended no further prompt is shown.  A UTF-8 byte-order mark at
    the very start is skipped."""
    at, prompts = (len(BOM) if stdin.startswith(BOM) else 0), 0
    end = len(stdin)
    while prompts == 0 or at < end:
        prompts += 1
        while at < end and stdin[at] in WHITESPACE:
            at += 1
        if at == end:
            return None, prompts
        start = at
        if stdin[at] in b"+-":
            at += 1
        digits = at
        while at < end and stdin[at] in DIGITS:
            at += 1
        if at == digits:
            if at == end:
                return None, prompts
        else:
            value = int(stdin[start:at])
            if -2**31 <= value < 2**31:
                if 1 <= value <= 10:
                    return value, prompts
                continue
            if at == end:
                return None, prompts
        while at < end and stdin[at] not in WHITESPACE:
            at += 1
    return None, prompts


def random_input(rng):
    """A stream of random tokens: counts in and out of range, signs alone,
    letters, numbers too large for 32 bits, tokens glued together, odd white
    space and bytes, possibly without a final newline, possibly empty,
    possibly after a byte-order mark or part of one."""
    small = lambda: str(rng.randint(1, 7))
    pieces = [
        small, lambda: rng.choice(["0", "-0", "11", "-3", "100", "2147483647", "-2147483648"]),
        lambda: rng.choice(["+", "-", "+-", "--"]) + rng.choice(["", small()]),
        lambda: "".join(rng.choice("abcxyzXYZ.") for _ in range(rng.randint(1, 4))),
        lambda: rng.choice(["", "-", "+"]) + str(rng.randint(2**31, 10**20)),
        lambda: "0" * rng.randint(1, 30) + small(),
        lambda: rng.choice(["\x00", "\xff", "\xa5\xa2", "\u00e9", "\xef\xbb\xbf", "\xef\xbb"]),
    ]
    tokens = []
    for _ in range(rng.randint(0, 6)):
        token = rng.choice(pieces)()
        while rng.random() < 0.3:  # glued to the next piece
            token += rng.choice(pieces)()
        tokens.append(token)
    stdin = b""
    for token in tokens:
        stdin += token.encode("latin-1") + rng.choice([b" ", b"\n", b"\t", b"\r\n", b"\n\n",
                                                         b" \v\f "])
    if stdin and rng.random() < 0.3:
        stdin = stdin.rstrip(WHITESPACE)
    if rng.random() < 0.1:  # as a Windows editor saves a file, or part of that
        stdin = rng.choice([BOM, BOM[:2]]) + stdin
    return stdin


class RandomInputTest(ProgramCase):
    """Random token streams: set RANDOM_INPUT_CASES for more cases and
    RANDOM_INPUT_SEED for others."""

    def test_random_streams_end_as_the_reading_rules_predict(self):
        seed = int(os.environ.get("RANDOM_INPUT_SEED", "1"))
        cases = int(os.environ.get("RANDOM_INPUT_CASES", "300"))
        checked = 0
        for case in range(cases):
            rng = random.Random(f"{seed}/{case}")
            stdin = random_input(rng)
            count, prompts = read_count(stdin)
            if count is not None and count > 7:
                continue  # 8! lines and more only slow the run down
            file = listing(count) if count else b""
            self.assertRun(Run(stdin), PROMPT * prompts + (file or EOL), file,
                           f"seed {seed}, case {case}, input {stdin!r}")
            checked += 1
        self.assertGreater(checked, cases // 2)


@POSIX_ONLY
@unittest.skipUnless(shutil.which("strace"), "needs strace")
class FlushContractTest(unittest.TestCase):
    """Every line reaches each file in one write of its own as soon as it is
    complete: the listing's copy first, then the console's."""

    CALL = re.compile(rb"^(\w+)\((.*)\) += (-?\d+)", re.M)
    STRING = re.compile(rb'"((?:\\x[0-9a-f]{2})*)"')  # strace -xx: every byte as \xNN

    def strings(self, args):
        return [bytes.fromhex(s.replace(b"\\x", b"").decode()) for s in self.STRING.findall(args)]

    def traced_writes(self, stdin=b"", spawn=None):
        """The program's output calls to its console and listing (not those of
        the pause command's shell, nor a sanitizer runtime's own), as (file,
        call, bytes, result)."""
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            run = Run(stdin, spawn=spawn, **traced(
                ["-xx", "-s", "4096", "-e", "signal=none",
                 "-e", "trace=openat,write,writev,pwrite64,pwritev"], trace))
            self.assertEqual(run.status, 0, run.stderr.decode(errors="replace"))
            with open(trace, "rb") as f:
                calls = self.CALL.findall(f.read())
        files = {b"1": "stdout", b"2": "stderr"}
        writes = []
        for name, args, result in calls:
            if name == b"openat":
                if self.strings(args)[:1] == [LISTING_PATH]:
                    files[result] = "listing"
                continue
            fd = args.split(b",", 1)[0]
            if fd in files:
                writes.append((files[fd], name.decode(), b"".join(self.strings(args)),
                               int(result)))
        return writes

    def test_each_line_is_one_write_per_file_listing_first(self):
        expected = [("stdout", "write", PROMPT)]
        lines = listing(4).splitlines(keepends=True)
        for line in lines[:-1]:
            expected += [("listing", "write", line), ("stdout", "write", line)]
        expected += [("stdout", "write", lines[-1]), ("listing", "write", lines[-1])]
        writes = self.traced_writes(b"4\n")
        self.assertEqual([write[:3] for write in writes], expected)
        self.assertEqual([write[3] for write in writes], [len(write[2]) for write in writes])

    def test_a_console_that_failed_is_written_no_more(self):
        # Its reader leaves after the first line, while 8 items' lines still
        # fill its pipe: one write fails, and the console is given up.
        writes = self.traced_writes(spawn=piped(b"8\n", lambda pipe: pipe.readline()))
        console = [result for file, _, _, result in writes if file == "stdout"]
        self.assertEqual(console.count(-1), 1, "failed console writes")
        self.assertEqual(console[-1], -1, "the console was written after it failed")


@unittest.skipUnless(OPTIONS.memcheck, "memcheck runs on request")
@unittest.skipUnless(shutil.which("valgrind"), "needs valgrind")
class MemcheckTest(ProgramCase):
    def test_whole_run_is_clean(self):
        run = Run(b"6\n", wrapper=["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                                   "--errors-for-leak-kinds=definite"])
        self.assertRun(run, PROMPT + listing(6), listing(6), run.stderr.decode(errors="replace"))


if __name__ == "__main__":
    main()

"""The harness of the whole-program tests: the real executable, fed on
standard input, run in a throw-away folder whose parent receives the listing
file; an oracle for what it must write; and the one way every test waits.

Each test script is run as

    SCRIPT [--windows] [--emulator=WORD ...] [--memcheck] PROGRAM [unittest arguments]
    SCRIPT --list-groups

--windows      expect the Windows program's behaviour (see WINDOWS)
--emulator     run the program through a command, such as Wine, one word per
               --emulator
--memcheck     also run the program once under valgrind's memcheck
--list-groups  print the script's groups of tests, its test classes, one a line
"""

import argparse
import atexit
import contextlib
import errno
import functools
import itertools
import math
import os
import platform
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def parse_command_line():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--memcheck", action="store_true")
    parser.add_argument("--list-groups", action="store_true")
    parser.add_argument("program", nargs="?")
    options, rest = parser.parse_known_args()
    if not options.program and not options.list_groups:
        parser.error("the program to test is missing")
    sys.argv[1:] = rest
    return options


OPTIONS = parse_command_line()
PROGRAM = OPTIONS.emulator + [os.path.abspath(OPTIONS.program or "")]

# What a Windows program does differently: every line, on the console and in
# the listing, ends with CR LF; the failure messages are Big5 under any
# locale.  Tests that need POSIX devices or tools do not run there.
WINDOWS = OPTIONS.windows
EOL = b"\r\n" if WINDOWS else b"\n"
POSIX_ONLY = unittest.skipIf(WINDOWS, "needs POSIX devices and tools")

PROMPT = b"Input N(1-10) : "
LISTING_NAME = "Tessivolark_.txt"
LISTING_PATH = b"../" + LISTING_NAME.encode()
OPEN_FAILED = {"big5": bytes.fromhex("b67dc0c9a5a2b1d13a20"), "utf8": "開檔失敗: ".encode()}
WRITE_FAILED = {"big5": bytes.fromhex("bc67c0c9a5a2b1d13a20"), "utf8": "寫檔失敗: ".encode()}


@functools.lru_cache(maxsize=None)
def listing(count):
    """The listing for |count| items, from a generator independent of the
    program's own: every ordering of 1..count, then the summary line."""
    lines = [",".join(map(str, p)).encode()
             for p in itertools.permutations(range(1, count + 1))]
    return EOL.join(lines) + EOL + b"sum=%d" % len(lines) + EOL


def message(texts, locale):
    """A failure message line as the program writes it to a pipe or a file
    where |locale| is the first of LC_ALL, LC_CTYPE and LANG that is set."""
    utf8 = not WINDOWS and re.search(r"(^|\.)utf-?8(@|$)", locale, re.I)
    return texts["utf8" if utf8 else "big5"] + LISTING_PATH + EOL


# How long a test waits for anything, be it a state of the program's, its
# end or a helper of its own, before it fails: the one time limit of the
# whole-program tests, for a program that hangs where no state shows it.
# The slowest group takes about 35 s on a 2-core machine, 45 s under Wine.
PATIENCE = 300

# Bounds on one run: on the files it writes, so that a program that never
# stops writing fails its test instead of filling the disk (twice the
# largest listing's console text), and on the processor time it takes, so
# that one that spins without a sound fails in that time, whatever the
# machine's load: a whole run of N = 10 takes about 6 s, most of it in the
# kernel, and one of N = 9 a tenth of that, so a run whose input cannot ask
# for 10 gets SMALL_CPU_LIMIT.
OUTPUT_LIMIT = 160 << 20
CPU_LIMIT = 20
SMALL_CPU_LIMIT = 5

# More read calls than any run makes, even one whose input comes a byte at a
# time to a descriptor left non-blocking: a program past it reads in a loop
# that gets nothing, such as one that takes a read error for "try again".
# Under Wine every call to the Wine server reads its reply, and a write to a
# console is such a call: about 11 reads a line, so a Wine console run passes
# the bound from N = 8 on (no test runs one), and sooner where it writes the
# console a piece of a line at a time.
READ_CALLS = 100_000


def wait_until(condition, child=None, failure="the awaited state never came", stuck=None):
    """Waits until condition() holds and returns True; where the process
    |child| ends first, returns whether it holds then.  Fails at once with
    what stuck() returns, where that is not None: a state that shows the
    condition will never come.  Fails with |failure| after PATIENCE."""
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if child is not None and child.poll() is not None:
            return condition()
        why = stuck and stuck()
        if why:
            raise AssertionError(why)
        if time.monotonic() > deadline:
            raise AssertionError(failure)
        time.sleep(0.01)
    return True


def finish(child, *stucks):
    """Waits for |child| to end, as wait_until does, with each of |stucks|
    that is not None as well as the states every run is watched for, and
    returns its status; a child that does not end is killed, and the test
    fails."""
    def stuck():
        if sleeps_on_lock(child):
            return "the program sleeps on a lock"
        if read_calls(child) > READ_CALLS:
            return "the program makes more read calls than any run"
        return next(filter(None, (own() for own in stucks if own)), None)
    try:
        wait_until(lambda: child.poll() is not None, failure="the program never ended",
                   stuck=stuck)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return child.returncode


def needs_proc(why):
    """Skips a test where this host does not show a process's state in
    /proc, which it needs for |why|."""
    return unittest.skipUnless(os.path.exists(f"/proc/{os.getpid()}/syscall"),
                               f"needs /proc, {why}")


def kernel_state(pid, field):
    """A file of /proc/|pid| ("wchan", "syscall", "stat", "io"), or "" where it cannot be
    read: another host, or a process that has ended."""
    try:
        with open(f"/proc/{pid}/{field}") as f:
            return f.read()
    except OSError:
        return ""


def program_pids(child):
    """The process ids of |child| and, where it waits for its own children,
    as a tracer does, of its descendants."""
    pids = [child.pid]
    if kernel_state(child.pid, "wchan") == "do_wait":
        parents = {}
        for entry in filter(str.isdigit, os.listdir("/proc")):
            stat = kernel_state(entry, "stat").rsplit(")", 1)[-1].split()
            if len(stat) > 1:
                parents.setdefault(int(stat[1]), []).append(int(entry))
        for pid in pids:
            pids.extend(parents.get(pid, []))
    return pids


# The numbers of the calls in which a test sees the program sleep, by this
# machine's architecture.
CALLS = {"x86_64": {"read": 0, "write": 1, "select": 23, "flock": 73, "pselect6": 270},
         "aarch64": {"read": 63, "write": 64, "flock": 32, "pselect6": 72}
         }.get(platform.machine(), {})


def sleeps_in(child, *calls):
    """The process id of |child|, or of a descendant where it waits for
    those, that sleeps in one of |calls|, each (name, its first arguments),
    an argument None for any; or None."""
    for pid in program_pids(child):
        fields = kernel_state(pid, "syscall").split()
        # Asleep, not woken and waiting for a processor.
        asleep = kernel_state(pid, "stat").rsplit(")", 1)[-1].split()[:1] in (["S"], ["D"])
        if asleep and len(fields) > 1 and fields[0].isdigit():
            number, arguments = int(fields[0]), [int(field, 16) for field in fields[1:7]]
            if any(CALLS.get(name) == number and
                   all(want in (None, have) for want, have in zip(wanted, arguments))
                   for name, *wanted in calls):
                return pid
    return None


def read_calls(child):
    """The most read calls that |child|, or its program, has made."""
    counts = [re.search(r"^syscr: (\d+)$", kernel_state(pid, "io"), re.M)
              for pid in program_pids(child)]
    return max((int(count[1]) for count in counts if count), default=0)


def sleeps_on_lock(child):
    """Whether |child| sleeps waiting for a file lock, which no run should:
    a claim that another run holds gives way at once."""
    return sleeps_in(child, ("flock", None)) is not None


def waits_for_input(child):
    """The process id of |child|, or of its program, where that sleeps
    waiting for its standard input, in read(0, ...) or in select(1, ...),
    the wait for descriptor 0 alone; or None.  (Wine reads the input through
    a descriptor of its own.)"""
    if WINDOWS:
        return None
    return sleeps_in(child, ("read", 0), ("select", 1), ("pselect6", 1))


def waits_under_wine(child):
    """A |stuck| for a run of the Windows program that has nothing to wait
    for, such as one refused its listing, which a claim that waited for the
    lock would never end.  Under Wine, a thread that waits for anything the
    Wine server holds (a lock, a process, a console's input) sleeps reading
    its 16-byte wake-up from a pipe of its own (wait_select_reply in Wine's
    ntdll)."""
    def stuck():
        if WINDOWS and sleeps_in(child, ("read", None, None, 16)):
            return "the program waits under Wine, where it has nothing to wait for"
    return stuck


def prompt_withheld(child):
    """A |stuck| for a wait for the prompt: the program waits for its input
    and has not yet made a single write call, so the prompt, which it
    writes first, never went out."""
    def stuck():
        pid = waits_for_input(child)
        if pid is not None and re.search(r"^syscw: 0$", kernel_state(pid, "io"), re.M):
            return "the program waits for its input without showing the prompt"
    return stuck


def unread(fd):
    """How many bytes |fd|, a pipe, socket or terminal, holds unread."""
    import fcntl
    import termios
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), sys.byteorder)


class Reader:
    """Reads a descriptor in a thread of its own, |pace| seconds between
    reads of |size| bytes, until its end, or until stop() once it holds
    nothing unread."""

    def __init__(self, fd, pace=0.0, size=1 << 16):
        self.fd, self.parts, self.stopping = fd, [], False
        self.thread = threading.Thread(target=self.read, args=(pace, size), daemon=True)
        self.thread.start()

    def read(self, pace, size):
        while True:
            # Asked before the look, which then sees all that the ended
            # writers wrote: one seen empty before stop() may miss it.
            stopping = self.stopping
            if not select.select([self.fd], [], [], 0.01)[0]:
                if stopping:
                    return
                continue
            try:
                part = os.read(self.fd, size)
            except OSError as error:  # a terminal whose other side is gone
                if error.errno != errno.EIO:
                    raise
                part = b""
            if not part:
                return
            self.parts.append(part)
            time.sleep(pace)

    def text(self):
        return b"".join(self.parts)

    def size(self):
        return sum(map(len, self.parts))

    def head(self, size):
        """The first |size| bytes read, or fewer."""
        head = b""
        for part in self.parts:
            if len(head) >= size:
                break
            head += part
        return head[:size]

    def stop(self):
        """Everything read, once the writers have ended."""
        self.stopping = True
        self.thread.join(PATIENCE)
        if self.thread.is_alive():
            raise AssertionError("the console's reader never finished")
        return self.text()


def terminal(raw=True):
    """A new pseudo-terminal, (master, slave); unless told, with the slave
    raw: no echo, no line-ending translation, no end-of-input key."""
    import tty
    master, slave = os.openpty()
    if raw:
        tty.setraw(slave)
    return master, slave


def on_terminal(keys=b"", raw=True, screen=lambda output: output):
    """A |spawn| for Run: the program runs with a new pseudo-terminal as its
    standard input and output, as at a user's terminal (under Wine, a Windows
    console), raw unless told.  |keys| are typed once the program prompts,
    and Windows' pause is answered with a key.  Returns what the terminal
    shows: screen(what the program wrote to it)."""
    def spawn(command, **options):
        master, slave = terminal(raw)
        child = started(command, slave, slave, **options)
        os.close(slave)
        console = Reader(master)
        shows = lambda text: text in screen(console.text())
        try:
            if keys:
                wait_until(lambda: shows(PROMPT), child, "the program never prompted",
                           prompt_withheld(child))
                os.write(master, keys)
            if WINDOWS and wait_until(lambda: shows(b"Press any key"), child):
                os.write(master, b"x")
            status = finish(child)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            text = console.stop()
            os.close(master)
        return screen(text), status
    return spawn


def started(command, stdin, stdout, **options):
    """The program started with |stdin|: bytes, written and closed at once,
    or a descriptor."""
    feed = subprocess.PIPE if isinstance(stdin, bytes) else stdin
    child = subprocess.Popen(command, stdin=feed, stdout=stdout, bufsize=0, **options)
    if feed is subprocess.PIPE:
        with contextlib.suppress(BrokenPipeError):  # the program did not wait for it
            child.stdin.write(stdin)
        child.stdin.close()
    return child


def largest_count(stdin):
    """The largest count that |stdin| could ask for: the largest of 1 to 10
    whose digits it holds."""
    return max((count for count in range(1, 11) if b"%d" % count in stdin), default=1)


def runaway(stdin, head, size):
    """A |stuck| for a run fed |stdin|, whose console holds size() bytes, the
    first |n| of them head(n): it holds more prompts than that input could
    answer, as every prompt but the first takes at least one byte of it, or
    more than the longest listing that it could ask for, whose count's
    digits it holds, and a message."""
    prompts = PROMPT * (len(stdin) + 2)
    # Every line of a listing holds each of 1..count once.
    count = largest_count(stdin)
    lines = math.factorial(count)
    line = sum(len(str(value)) + 1 for value in range(1, count + 1)) - 1 + len(EOL)
    longest = len(PROMPT) * (len(stdin) + 1) + lines * line + len(b"sum=%d" % lines + EOL) + 256

    def stuck():
        if head(len(prompts)) == prompts:
            return "the program prompts more often than its input could answer"
        if size() > longest:
            return f"the console holds more than its input could ask for: {size()} bytes"
    return stuck


def fed(stdin, stuck=None):
    """A |spawn| for Run: |stdin|, bytes or a descriptor, is the program's
    standard input, and its console goes to a file.  A descriptor here is an
    input that asks for no listing: a folder, or a pipe that stays empty.
    stuck(child), where given, is a |stuck| of the test's own for the run."""
    def spawn(command, preexec_fn, **options):
        def start():
            preexec_fn()
            if not isinstance(stdin, bytes) or largest_count(stdin) < 10:
                import resource
                resource.setrlimit(resource.RLIMIT_CPU, (SMALL_CPU_LIMIT, SMALL_CPU_LIMIT))
        with tempfile.TemporaryFile() as stdout:
            child = started(command, stdin, stdout, preexec_fn=start, **options)
            overrun = None
            if isinstance(stdin, bytes):
                overrun = runaway(stdin, lambda n: os.pread(stdout.fileno(), n, 0),
                                  lambda: os.fstat(stdout.fileno()).st_size)
            status = finish(child, overrun, stuck and stuck(child))
            stdout.seek(0)
            return stdout.read(), status
    return spawn


def piped(stdin, read=None):
    """A |spawn| for Run: |stdin| is fed through a pipe, and the console goes
    to a pipe, all of which is read, unless read(pipe) takes only what it
    wants before the pipe is closed."""
    def spawn(command, **options):
        child = started(command, stdin, subprocess.PIPE, **options)
        with child.stdout:
            if not read:
                reader = Reader(child.stdout.fileno())
                status = finish(child, runaway(stdin, reader.head, reader.size))
                return reader.stop(), status
            console = []
            reader = threading.Thread(target=lambda: console.append(read(child.stdout)),
                                      daemon=True)
            reader.start()
            try:
                wait_until(lambda: not reader.is_alive(),
                           failure="the console's reader never had what it wanted")
            finally:
                if reader.is_alive():
                    child.kill()
        return console[0], finish(child)
    return spawn


def traced(arguments, output=os.devnull):
    """Options for Run that run the program under strace with |arguments|,
    its trace going to |output|."""
    return dict(wrapper=["strace", "-o", output, "-e", "quiet=path-resolution", *arguments],
                # LeakSanitizer, in a sanitized build, cannot run under a tracer.
                env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"})


RUNS = itertools.count()

# On POSIX hosts every run finds the stand-in for the command processor's
# "pause" that app/pause is first on its PATH; it records each call in the
# file that $PAUSE_RECORD names.
STAND_IN = None
if not WINDOWS and not OPTIONS.list_groups:
    STAND_IN = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, STAND_IN)
    os.chmod(STAND_IN, 0o755)  # for a run as another user
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pause"), STAND_IN)


class Run:
    """One run of the program in a throw-away folder, |parent|/work, whose
    parent receives the listing.  Its results: the console text (stdout),
    standard error, the listing (file, None if there is no such file), the
    exit status and, on POSIX hosts, the stand-in pause's calls (pauses, a
    dict of its fields for each).

    |spawn|(command, **options) starts the program with the keyword arguments
    for subprocess.Popen that it is given and its own standard input and
    output, and returns (console text, exit status); fed(|stdin|) by default.
    |prepare|(listing path) may set up the listing's place before the run,
    |start| runs in the child just before the program, and |wrapper| is a
    command that runs the program.  |parent| names a folder of the test's own
    to run in instead, where another run may be going on."""

    def __init__(self, stdin=b"", spawn=None, prepare=None, start=None, locale="C", env=None,
                 wrapper=(), parent=None):
        def before_exec():
            import resource  # POSIX only, as is this function
            resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
            resource.setrlimit(resource.RLIMIT_CPU, (CPU_LIMIT, CPU_LIMIT))
            # The signals that end a run act as they do by default, whatever
            # the test's own parent had it ignore (a background job ignores
            # SIGINT).
            for number in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
                signal.signal(number, signal.SIG_DFL)
            if start:
                start()

        with contextlib.ExitStack() as stack:
            if parent is None:
                parent = stack.enter_context(tempfile.TemporaryDirectory())
            work = os.path.join(parent, "work")
            os.makedirs(work, exist_ok=True)
            path = os.path.join(parent, LISTING_NAME)
            record = os.path.join(parent, f"pauses-{next(RUNS)}")
            if prepare:
                prepare(path)
            env = dict(os.environ, LC_ALL=locale, **(env or {}))
            if STAND_IN:
                env.update(PATH=STAND_IN + os.pathsep + env["PATH"], PAUSE_RECORD=record,
                           PAUSE_LISTING=path)
            with tempfile.TemporaryFile() as stderr:
                self.stdout, self.status = (spawn or fed(stdin))(
                    [*wrapper, *PROGRAM], cwd=work, env=env, preexec_fn=before_exec,
                    stderr=stderr)
                stderr.seek(0)
                self.stderr = stderr.read()
            self.file = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.file = f.read()
            self.pauses = []
            if os.path.exists(record):
                with open(record) as f:
                    self.pauses = [dict(field.split("=", 1) for field in line.split())
                                   for line in f]


class ProgramCase(unittest.TestCase):
    def assertRun(self, run, console, file, note=None, held=""):
        """The run wrote exactly |console| to standard output, left |file| as
        the listing and exited with 0; after a complete listing, the pause
        command's prompt follows on the console, and nothing of the
        program's own after it.  On POSIX hosts, as assertQuietPause."""
        if note is None and run.stderr:
            note = "standard error: " + run.stderr.decode(errors="replace")
        stdout = run.stdout
        if b"sum=" in console:
            stdout, pause = stdout[:len(console)], stdout[len(console):]
            self.assertTrue(pause, note or "no pause prompt")
            for own in (PROMPT, b"sum=", LISTING_PATH):
                self.assertNotIn(own, pause, note)
        # A whole-listing comparison is too long to print usefully.
        if len(console) > 1 << 16:
            self.assertTrue(stdout == console, note or "the console text differs")
            self.assertTrue(run.file == file, note or "the listing differs")
        else:
            self.assertEqual(stdout, console, note)
            self.assertEqual(run.file, file, note)
        self.assertEqual(run.status, 0, note)
        self.assertQuietPause(run, b"sum=" in console + (file or b""), note, held)

    def assertQuietPause(self, run, paused, note=None, held=""):
        """On POSIX hosts: nothing reached standard error, and the pause ran
        once, after the listing was complete, if |paused|, and never if not,
        holding no descriptor but the standard three (but |held|, those of
        3 to 9 that it does hold, as "3,4,")."""
        if WINDOWS:
            return
        self.assertEqual(run.stderr, b"", note)
        listed = [(str(len(run.file or b"")), held)] if paused else []
        self.assertEqual([(pause["listing"], pause["held"]) for pause in run.pauses], listed,
                         note)


# The exit status of a run whose every test was skipped, which CTest reports
# as a skipped test rather than a passed one.
ALL_SKIPPED = 77


def main():
    """Runs the calling script's tests, or lists its groups.  The first
    failure, of a test or of one of its cases, ends the run: a broken
    program fails its group at once rather than in every case."""
    if OPTIONS.list_groups:
        suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
        for group in suite:
            for test in group:
                print(type(test).__name__)
                break
        return
    result = unittest.main(exit=False, testRunner=unittest.TextTestRunner(
        resultclass=Tally, verbosity=2, failfast=True)).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(0 if result.passed else ALL_SKIPPED)


class Tally(unittest.TextTestResult):
    """A test result that knows which tests passed: a test with subtests
    passed if one of them did, whatever the others skipped."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed, self.divided = set(), set()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self.divided.add(test.id())
        if err is None:
            self.passed.add(test.id())

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.divided.add(getattr(test, "test_case", test).id())

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.divided:
            self.passed.add(test.id())

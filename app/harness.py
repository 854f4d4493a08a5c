"""The harness of the whole-program tests: the real executable, fed on
standard input, run in a throw-away folder whose parent receives the listing
file; an oracle for what it must write; and the one way every run starts,
with the one deadline by which it must end.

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
import os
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
# the listing, ends with CR LF; the failure messages, to a pipe or a file, are
# Big5 under any locale.  Tests that need POSIX devices or tools do not run
# there.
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


# How long one run of the program may take, from its start to its end, before
# its test kills it, with every process it started, and fails, naming what
# it waited for: the one deadline of every run on every host, which every
# wait of a test shares.  The slowest runs, N = 10 to a file in the sanitizer
# build or under Wine, took up to 13 s on a 2-core machine loaded by
# stress-ng --cpu 4 --hdd 1.
DEADLINE = 60

# Bounds that a run meets whatever the machine's load: on the files it
# writes, so that a program that never stops writing fails its test instead
# of filling the disk (twice the largest listing's console text), and on its
# processor time, so that one that spins fails sooner than the deadline on
# a quiet machine (a whole run of N = 10 takes about 3 s, most of it in the
# kernel).
OUTPUT_LIMIT = 160 << 20
CPU_LIMIT = 20


def wait_until(condition, what, end, child=None):
    """Waits until condition() holds and returns True; where the run |child|
    ends first, returns whether it holds then.  Fails, naming |what|, once
    time.monotonic() passes |end|."""
    while not condition():
        if child is not None and child.poll() is not None:
            return condition()
        if time.monotonic() > end:
            raise AssertionError(f"past the deadline ({DEADLINE} s), still waiting for {what}")
        time.sleep(0.01)
    return True


def deadline():
    """The end of a wait that is no run's own, DEADLINE seconds from now."""
    return time.monotonic() + DEADLINE


class Program:
    """A run of the program, as start() starts it, which must end by its
    deadline, |end|.  As a context manager, it kills the run, with every
    process that it started, where the run is still going at the block's
    end: past the deadline, or once the test has failed."""

    def __init__(self, popen):
        self.popen, self.pid = popen, popen.pid
        self.stdin, self.stdout = popen.stdin, popen.stdout
        self.end = deadline()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self.popen.poll() is None:
            self.kill()

    def kill(self):
        """Ends the run, and every process that it started: the run leads a
        process group of its own, which holds them (a tracer's tracee, the
        pause's shell)."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.pid, signal.SIGKILL)
        self.popen.wait(DEADLINE)

    def poll(self):
        return self.popen.poll()

    def send_signal(self, number):
        self.popen.send_signal(number)

    def left(self):
        """The seconds left before the deadline."""
        return max(0.0, self.end - time.monotonic())

    def wait_until(self, condition, what):
        """As wait_until, by this run's deadline."""
        return wait_until(condition, what, self.end, self)

    def finish(self):
        """Waits for the run to end, and returns its exit status."""
        try:
            return self.popen.wait(self.left())
        except subprocess.TimeoutExpired:
            raise AssertionError(f"past the deadline ({DEADLINE} s), the run has not ended") \
                from None


def start(command, stdin, stdout, **options):
    """Starts a run of the program, as every test does: |stdin| is bytes,
    written and closed at once, or what subprocess.Popen takes, as are
    |stdout| and |options|.  Use the run as a context manager."""
    feed = subprocess.PIPE if isinstance(stdin, bytes) else stdin
    child = Program(subprocess.Popen(command, stdin=feed, stdout=stdout, bufsize=0,
                                     start_new_session=True, **options))
    if isinstance(stdin, bytes):
        with contextlib.suppress(BrokenPipeError):  # the program did not wait for it
            child.stdin.write(stdin)
        child.stdin.close()
    return child


def needs_proc(why):
    """Skips a test where this host does not show processes in /proc, which
    it needs for |why|."""
    return unittest.skipUnless(os.path.isdir(f"/proc/{os.getpid()}/fd"), f"needs /proc, {why}")


def wait_channel(pid):
    """Where the process |pid| sleeps, as /proc names it: "0" while it runs,
    "" where /proc cannot tell."""
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read()
    except OSError:
        return ""


def channel_of(test, code, **options):
    """The wait channel of a process blocked by |code|, Python run with
    subprocess.Popen's |options|: a name of the kernel's own, so learned from
    a helper rather than written down.  Skips |test| where /proc names none."""
    ready, said = os.pipe()
    with contextlib.ExitStack() as stack:
        stack.callback(os.close, ready)
        helper = subprocess.Popen([sys.executable, "-c", f"import os; os.close({said}); {code}"],
                                  pass_fds=[said], **options)
        os.close(said)
        stack.callback(helper.wait, DEADLINE)
        stack.callback(helper.kill)
        # The helper closes its end just before it blocks.
        end = deadline()
        wait_until(lambda: select.select([ready], [], [], 0)[0], "the helper to start", end)
        wait_until(lambda: wait_channel(helper.pid) != "0", "the helper to block", end)
        channel = wait_channel(helper.pid)
        if helper.poll() is not None:
            raise AssertionError(f"the helper ended instead of blocking: {code}")
    if channel in ("", "0"):
        test.skipTest("needs /proc to show where a process sleeps")
    return channel


class Reader:
    """Reads a descriptor in a thread of its own, |pace| seconds between
    reads of |size| bytes, until its end, or until stop() once it holds
    nothing unread."""

    LOOK = 0.01  # seconds that a look waits for something to read

    def __init__(self, fd, pace=0.0, size=1 << 16):
        self.fd, self.parts, self.stopping = fd, [], False
        self.thread = threading.Thread(target=self.read, args=(pace, size), daemon=True)
        self.thread.start()

    def read(self, pace, size):
        while True:
            # Asked before the look, which then sees all that the ended
            # writers wrote: one seen empty before stop() may miss it.
            stopping = self.stopping
            if not select.select([self.fd], [], [], self.LOOK)[0]:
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

    def stop(self, end):
        """Everything read, once the writers have ended; the test fails if
        that takes past |end|, unless it is failing already (the run was
        ended at its deadline, say), for what it waited for then."""
        self.stopping = True
        failing = sys.exc_info()[0] is not None
        # A failing test has ended its run: the reader stops at its next look.
        self.thread.join(max(end - time.monotonic(), 10 * self.LOOK if failing else 0.0))
        if self.thread.is_alive() and not failing:
            raise AssertionError("past the deadline, the console's reader has not finished")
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
    and Windows' pause is answered with a key.  Its console text is what the
    terminal shows: screen(what the program wrote to it)."""
    def spawn(command, **options):
        master, slave = terminal(raw)
        with contextlib.ExitStack() as stack:
            stack.callback(os.close, master)
            with start(command, slave, slave, **options) as child:
                os.close(slave)
                console = Reader(master)
                stack.callback(console.stop, child.end)  # once the run has ended
                shows = lambda text: text in screen(console.text())
                if keys:
                    child.wait_until(lambda: shows(PROMPT), "the prompt")
                    os.write(master, keys)
                if WINDOWS and child.wait_until(lambda: shows(b"Press any key"), "the pause"):
                    os.write(master, b"x")
                status = child.finish()
        return screen(console.text()), status
    return spawn


def fed(stdin):
    """A |spawn| for Run: |stdin|, bytes or a descriptor, is the program's
    standard input, and its console goes to a file."""
    def spawn(command, **options):
        with tempfile.TemporaryFile() as stdout:
            with start(command, stdin, stdout, **options) as child:
                status = child.finish()
            stdout.seek(0)
            return stdout.read(), status
    return spawn


def piped(stdin, read=None):
    """A |spawn| for Run: |stdin| is fed through a pipe, and the console goes
    to a pipe, all of which is read, unless read(pipe) takes only what it
    wants before the pipe is closed."""
    def spawn(command, **options):
        with start(command, stdin, subprocess.PIPE, **options) as child:
            with child.stdout:
                if not read:
                    reader = Reader(child.stdout.fileno())
                    status = child.finish()
                    return reader.stop(child.end), status
                console = []
                reader = threading.Thread(target=lambda: console.append(read(child.stdout)),
                                          daemon=True)
                reader.start()
                child.wait_until(lambda: not reader.is_alive(),
                                 "the console's reader to have what it wanted")
            return console[0], child.finish()
    return spawn


def traced(arguments, output=os.devnull):
    """Options for Run that run the program under strace with |arguments|,
    its trace going to |output|."""
    return dict(wrapper=["strace", "-o", output, "-e", "quiet=attach,path-resolution", *arguments],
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

#!/usr/bin/env python3
"""Tests of what the program asks of its host (app/host.h), through the whole
program: closed, unreadable and non-blocking standard descriptors, readers
that leave, file-size limits and signals.  Usage: see harness.py."""

import contextlib
import itertools
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (DEADLINE, EOL, LISTING_NAME, OPEN_FAILED, POSIX_ONLY, PROGRAM, PROMPT,
                     STAND_IN, WINDOWS, WRITE_FAILED, ProgramCase, Reader, Run, fed, listing,
                     main, message, needs_proc, on_terminal, piped, start, terminal, traced)


def is_static(path):
    """Whether the ELF executable at |path| names no program interpreter:
    it then needs no other file to run."""
    with open(path, "rb") as f:
        elf = f.read()
    if elf[:4] != b"\x7fELF" or elf[4] != 2:  # 64-bit only
        return False
    order = "<" if elf[5] == 1 else ">"
    (table,) = struct.unpack_from(order + "Q", elf, 0x20)
    size, count = struct.unpack_from(order + "HH", elf, 0x36)
    interpreter = 3
    return all(struct.unpack_from(order + "I", elf, table + i * size)[0] != interpreter
               for i in range(count))


def in_bare_root(stdin, standard):
    """A |spawn| for Run: the program runs alone in the run's parent folder,
    made its root (by chroot, as root), as in a minimal container: no /dev,
    no shell, no pause.  Once the listing exists, and before |stdin| is
    written, |standard| receives what the program's standard descriptors
    are, read from /proc: a path, "pipe:[...]" and so on, or None."""
    def spawn(command, cwd, preexec_fn, **options):
        parent = os.path.dirname(cwd)
        shutil.copy(command[-1], parent)

        def chroot():
            preexec_fn()
            os.chroot(parent)
            os.chdir("/work")
        with tempfile.TemporaryFile() as stdout, \
             start(["/" + os.path.basename(command[-1])], subprocess.PIPE, stdout, cwd=cwd,
                   preexec_fn=chroot, **options) as child:
            child.wait_until(lambda: os.path.exists(os.path.join(parent, LISTING_NAME)),
                             "the listing")
            for fd in range(3):
                with contextlib.suppress(FileNotFoundError):
                    standard[fd] = os.readlink(f"/proc/{child.pid}/fd/{fd}")
            with contextlib.suppress(BrokenPipeError):  # the status tells
                child.stdin.write(stdin)
                child.stdin.close()
            status = child.finish()
            stdout.seek(0)
            return stdout.read(), status
    return spawn


def bare_root_refused():
    """Why the program cannot run alone in a bare root folder here, or None."""
    if WINDOWS:
        return "needs chroot, a POSIX call"
    if os.geteuid() != 0:
        return "needs root, to make a folder the program's root"
    if not os.path.isdir(f"/proc/{os.getpid()}/fd"):
        return "needs /proc, to read the program's descriptors"
    if not is_static(PROGRAM[-1]):
        return "the program is not a static 64-bit executable, which could run alone"
    try:
        subprocess.run(["true"], preexec_fn=lambda: os.chroot("/"), check=True,
                       timeout=DEADLINE)
    except (subprocess.SubprocessError, OSError) as error:
        return f"chroot is refused here: {error}"
    return None


class HostTest(ProgramCase):
    """What a process meets on its host ends neither the listing nor the
    program: a console reader that leaves early, a file-size limit, standard
    descriptors that are closed from the start, and a standard input that
    cannot be read."""

    def test_console_reader_that_leaves_after_the_first_line(self):
        run = Run(spawn=piped(b"10\n", lambda pipe: pipe.readline()))
        self.assertEqual(run.stdout, PROMPT + b"1,2,3,4,5,6,7,8,9,10" + EOL)
        self.assertTrue(run.file == listing(10), "the listing differs")
        self.assertEqual(run.status, 0)
        self.assertQuietPause(run, True)

    # Under Wine the limit would meet the emulator's own files as well.
    @POSIX_ONLY
    def test_listing_that_meets_the_file_size_limit(self):
        import resource
        limit = 16 << 10
        run = Run(spawn=piped(b"7\n"),
                  start=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertRun(run, PROMPT + listing(7) + message(WRITE_FAILED, "C"), listing(7)[:limit])

    def test_closed_standard_descriptors(self):
        # In a bare root folder there is no /dev/null, nor a pause: there the
        # test looks at the program's own descriptors while it waits at its
        # prompt.
        cases = [  # (closed, console)
            (1, b""),
            (2, PROMPT + listing(3)),
        ]
        for where in ("here", "bare root"):
            refused = where == "bare root" and bare_root_refused()
            for fd, console in cases:
                with self.subTest(where=where, closed=fd):
                    if refused:
                        self.skipTest(refused)
                    standard = {}
                    spawn = fed(b"3\n") if where == "here" else in_bare_root(b"3\n", standard)
                    run = Run(spawn=spawn, start=lambda: os.close(fd))
                    if where == "here":
                        self.assertRun(run, console, listing(3))
                        if not WINDOWS:
                            self.assertEqual(run.pauses[0]["stderr"], "open")
                        continue
                    self.assertEqual((run.stdout, run.file, run.status), (console, listing(3), 0))
                    self.assertEqual(len(standard), 3, f"the program's descriptors: {standard}")
                    self.assertFalse([path for path in standard.values()
                                      if path.endswith(LISTING_NAME)],
                                     f"the listing took a standard descriptor: {standard}")

    @POSIX_ONLY
    def test_end_of_input_typed_once_at_a_terminal_ends_the_run(self):
        # A terminal's end-of-input key ends one read only: a program that
        # read again after meeting it would wait for more.  A count typed
        # after the key shows such a program at once, as it lists that.
        run = Run(spawn=on_terminal(b"\x043\n", raw=False))  # canonical, where ^D ends a read
        self.assertEqual((run.status, run.file), (0, b""))
        self.assertQuietPause(run, False)

    @POSIX_ONLY
    def test_standard_input_that_cannot_be_read_is_the_end_of_input(self):
        with tempfile.TemporaryDirectory() as folder:
            directory = os.open(folder, os.O_RDONLY)
            try:
                self.assertRun(Run(directory), PROMPT + EOL, b"")
            finally:
                os.close(directory)

    @POSIX_ONLY
    @unittest.skipUnless(shutil.which("strace"), "needs strace, to make the wait fail")
    def test_a_failed_wait_for_the_input_ends_it(self):
        # As a failed read does.
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)  # the first read would block
        try:
            run = Run(read_end, **traced(["-e", "trace=?select,?pselect6",
                                          "-e", "inject=?select,?pselect6:error=ENOMEM"]))
        finally:
            os.close(read_end)
            os.close(write_end)
        self.assertRun(run, PROMPT + EOL, b"")

    @POSIX_ONLY
    @unittest.skipUnless(shutil.which("strace"), "needs strace, to make the writes take nothing")
    @needs_proc("for strace to know the console's descriptor")
    def test_a_console_write_that_takes_nothing_fails_the_console(self):
        # The listing goes on; the console is left to the pause's prompt.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "console")

            def to_file(command, **options):
                with open(path, "wb") as console, start(command, b"3\n", console,
                                                        **options) as child:
                    status = child.finish()
                with open(path, "rb") as console:
                    return console.read(), status
            run = Run(spawn=to_file, **traced(["-P", path, "-e", "trace=write",
                                               "-e", "inject=write:retval=0"]))
        self.assertEqual((run.file, run.status), (listing(3), 0))
        self.assertNotIn(PROMPT, run.stdout)
        self.assertQuietPause(run, True)

    @POSIX_ONLY
    def test_pause_starts_with_the_default_signal_handling(self):
        run = Run(b"1\n")
        self.assertRun(run, PROMPT + listing(1), listing(1))
        pause = run.pauses[0]
        self.assertEqual((pause["sigpipe"], pause["sigxfsz"]), ("no", "no"),
                         "the pause starts with SIGPIPE or SIGXFSZ ignored")


# Every kind of thing that a standard descriptor can be.
KINDS = ("pipe", "fifo", "socket", "file", "null", "pty slave", "pty master", "/dev/tty")
TERMINALS = ("pty slave", "pty master", "/dev/tty")

# Has the stand-in pause record the status flags of its standard input.
READ_PAUSE_FLAGS = {"PAUSE_PYTHON": sys.executable}


# Run in a session of its own, with a terminal and a socket: makes the
# terminal its controlling one, opens /dev/tty non-blocking and sends that
# descriptor back over the socket.
OPEN_DEV_TTY = r"""
import os, socket, sys
terminal, channel = sys.argv[1], socket.socket(fileno=int(sys.argv[2]))
os.close(os.open(terminal, os.O_RDWR))
socket.send_fds(channel, [b"/dev/tty"], [os.open("/dev/tty", os.O_RDWR | os.O_NONBLOCK)])
"""


class Shared:
    """One end of a channel of |kind| for the program, non-blocking unless
    |blocking|, which the parent keeps a copy of: the program's console if
    |writes|, else its input (a file holds |typed| from the start).
    |program| is the program's end, |far| the test's own end of the channel,
    where it has one: read for a console, written for input.  A context
    manager, which closes everything it opened.

    The /dev/tty descriptor is opened by a process whose controlling terminal
    is A, while the program, which runs in a session of its own, has B as
    its controlling terminal (|start|, in the child, makes it so): nothing
    may reach B (|elsewhere|, B's master)."""

    def __init__(self, kind, writes, typed=b"", blocking=False):
        self.kind, self.start, self.elsewhere = kind, None, None
        self.open_fds = []
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "channel")
        try:
            self.program, self.far = self.open(writes, typed)
            os.set_blocking(self.program, blocking)
        except BaseException:
            self.__exit__()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        for fd in self.open_fds:
            os.close(fd)
        self.open_fds = []
        self.folder.cleanup()

    def own(self, *fds):
        self.open_fds.extend(fds)
        return fds

    def close(self, fd):
        if fd in self.open_fds:
            self.open_fds.remove(fd)
            os.close(fd)

    def open(self, writes, typed):
        """(program's end, far end)."""
        mode = os.O_WRONLY if writes else os.O_RDONLY
        if self.kind == "pipe":
            read, write = self.own(*os.pipe())
            return (write, read) if writes else (read, write)
        if self.kind == "socket":
            return self.own(*(end.detach() for end in socket.socketpair()))
        if self.kind == "fifo":
            os.mkfifo(self.path)
            # The reading end first, so that the writing end opens at once.
            (read,) = self.own(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
            os.set_blocking(read, True)
            (write,) = self.own(os.open(self.path, os.O_WRONLY))
            return (write, read) if writes else (read, write)
        if self.kind == "file":
            with open(self.path, "wb") as f:
                f.write(b"" if writes else typed)
            return self.own(os.open(self.path, mode))[0], None
        if self.kind == "null":
            self.path = os.devnull
            return self.own(os.open(os.devnull, mode))[0], None
        if self.kind == "pty slave":
            master, slave = self.own(*terminal())
            return slave, master
        if self.kind == "pty master":
            return self.own(*terminal())
        assert self.kind == "/dev/tty", self.kind
        master_a, slave_a = self.own(*terminal())
        self.elsewhere, slave_b = self.own(*terminal())
        here, there = socket.socketpair()
        with here, there:
            subprocess.run([sys.executable, "-c", OPEN_DEV_TTY, os.ttyname(slave_a),
                            str(there.fileno())], pass_fds=[there.fileno()],
                           start_new_session=True, check=True, timeout=DEADLINE)
            _, (dev_tty,), _, _ = socket.recv_fds(here, 64, 1)
        self.own(dev_tty)

        def start():
            os.close(os.open(os.ttyname(slave_b), os.O_RDWR))  # B becomes its terminal
        self.start = start
        return dev_tty, master_a

    def reader(self):
        """What the program writes to this console, read as it comes."""
        if self.far is None:
            return FileReader(self.path)
        return Reader(self.far, pace=0.001, size=4096)

    def type(self, data):
        """Writes |data| as the program's input, and ends the input where the
        channel can end without hanging up a terminal."""
        if self.far is None:
            return
        os.write(self.far, data)
        if self.kind in ("pipe", "fifo", "socket"):
            self.close(self.far)
            self.far = None


class FileReader:
    """What the program has written to a file so far."""

    def __init__(self, path):
        self.path = path

    def text(self):
        with open(self.path, "rb") as f:
            return f.read()

    def stop(self, end):
        return self.text()


def toggling(child, ends, _):
    """A |during| for run_shared: flips the flag of the parent's ends, as an
    event loop sets it again before each write of its own, until the program
    ends, and leaves it set.  Returns what waits for the last flip."""
    def flip():
        while child.poll() is None:
            for end in ends:
                os.set_blocking(end, not os.get_blocking(end))
            time.sleep(0.0005)
        for end in ends:
            os.set_blocking(end, False)
    flipper = threading.Thread(target=flip, daemon=True)
    flipper.start()
    return lambda: flipper.join(child.left())


def flags_of(ends):
    import fcntl
    return [fcntl.fcntl(end, fcntl.F_GETFL) for end in ends]


def non_blocking(flags):
    return [bool(f & os.O_NONBLOCK) for f in flags]


# O_NONBLOCK is a POSIX descriptor's flag, which the Windows build never
# meets: under Wine these would test Wine.
@unittest.skipIf(WINDOWS, "a POSIX descriptor's flag")
class NonBlockingTest(ProgramCase):
    """Standard descriptors of every kind that the parent left non-blocking
    and shares with the program.  The program waits wherever a descriptor
    would block, so that no console line is lost to a slow reader and no
    input to a late writer, and it never changes what the parent shares: the
    flags are as the parent set them while the program waits at its prompt
    and after the run, however it ends, and the parent may change them at
    any moment."""

    def run_shared(self, console="pipe", stdin="pipe", typed=b"3\n", awaited=PROMPT,
                   typed_early=False, during=None, blocking=False, **options):
        """Runs the program with its standard output on a channel of kind
        |console| and its standard input on one of kind |stdin| ("console":
        the console's own descriptor, which is then standard error too), each
        non-blocking unless |blocking| and kept by the parent too.  Once the
        console shows |awaited| (for the null device, once the listing
        exists), |typed| goes to the input, unless it is None or went before
        the start (|typed_early|), just after during(child, ends, listing
        path) if given, which must not block; what that returns, if
        anything, runs once the program has ended.  The console is read
        slowly throughout.  A program that ends without showing |awaited|
        fails the test as soon as it ends.  Returns the run and the status
        flags of the parent's two ends while the program waited for its input
        and after it ended."""
        flags = {}

        def spawn(command, cwd, preexec_fn, **popen_options):
            with contextlib.ExitStack() as stack:
                out = stack.enter_context(Shared(console, True, blocking=blocking))
                if stdin == "console":
                    shared_input = out
                    popen_options["stderr"] = out.program
                else:
                    shared_input = stack.enter_context(Shared(stdin, False, typed, blocking))
                ends = (shared_input.program, out.program)
                if typed_early:
                    shared_input.type(typed)

                def begin():
                    preexec_fn()
                    if out.start:
                        out.start()
                reader = out.reader()
                # Stopped once the run has ended, and before the channel closes.
                stack.callback(lambda: reader.stop(child.end))
                child = stack.enter_context(start(command, shared_input.program, out.program,
                                                  cwd=cwd, preexec_fn=begin, **popen_options))
                listing_path = os.path.join(os.path.dirname(cwd), LISTING_NAME)

                def shown():
                    return awaited in reader.text() or (console == "null" and
                                                        os.path.exists(listing_path))
                after = None
                going = child.wait_until(shown, f"the console to show {awaited!r}")
                flags["waiting"] = flags_of(ends)
                if going:
                    after = during and during(child, ends, listing_path)
                    if typed is not None and not typed_early:
                        shared_input.type(typed)
                status = child.finish()
                if after:
                    after()
                flags["after"] = flags_of(ends)
                text = reader.stop(child.end)
                self.assertTrue(shown(), f"the program ended without showing {awaited!r}: "
                                f"status {status}, console {text[-200:]!r}")
                if out.elsewhere is not None:
                    os.set_blocking(out.elsewhere, False)
                    with contextlib.suppress(BlockingIOError):
                        self.assertEqual(os.read(out.elsewhere, 4096), b"",
                                         "console text on the program's own terminal")
                return text, status

        run = Run(spawn=spawn, **options)
        return run, flags

    def assertUnchanged(self, flags):
        """The parent's ends are non-blocking, as it left them, both while
        the program waited for its input and after it ended."""
        self.assertEqual({when: non_blocking(f) for when, f in flags.items()},
                         {"waiting": [True, True], "after": [True, True]})

    def test_console_of_every_kind(self):
        # The reader is slow, so that the program meets a full channel many
        # times over.  A terminal's buffers are chunks of 256 bytes, which
        # the 18 bytes of a line of 9 items do not divide: a nearly full
        # terminal takes part of a line.
        for kind in KINDS:
            count = 9 if kind in TERMINALS else 8
            with self.subTest(console=kind):
                run, flags = self.run_shared(console=kind, typed=b"%d\n" % count)
                self.assertUnchanged(flags)
                console = b"" if kind == "null" else PROMPT + listing(count)
                self.assertRun(run, console, listing(count))

    def test_input_of_every_kind(self):
        # Typed once the program waits for it; a file holds it from the start,
        # and the null device ends the input at once.
        for kind in KINDS:
            with self.subTest(stdin=kind):
                run, flags = self.run_shared(stdin=kind, typed=b"3\n", env=READ_PAUSE_FLAGS)
                self.assertUnchanged(flags)
                if kind == "null":
                    self.assertRun(run, PROMPT + EOL, b"")
                    continue
                self.assertRun(run, PROMPT + listing(3), listing(3))
                # The pause inherits the descriptor as the parent gave it.
                self.assertTrue(int(run.pauses[0]["stdin"]) & os.O_NONBLOCK)

    def test_terminal_shared_by_all_three_descriptors(self):
        # As at a shell whose terminal was left non-blocking: the count is
        # typed ahead, or once the program waits for it.
        for typed_early in (True, False):
            with self.subTest(typed_early=typed_early):
                run, flags = self.run_shared(console="pty slave", stdin="console", typed=b"8\n",
                                             typed_early=typed_early, env=READ_PAUSE_FLAGS)
                self.assertEqual(non_blocking(flags["after"]), [True, True])
                self.assertRun(run, PROMPT + listing(8), listing(8))
                self.assertTrue(int(run.pauses[0]["stdin"]) & os.O_NONBLOCK)

    def test_parent_changing_the_flag_during_the_run_loses_nothing(self):
        for kind in ("pipe", "socket", "pty slave", "pty master"):
            with self.subTest(console=kind):
                run, _ = self.run_shared(console=kind, typed=b"8\n", during=toggling)
                self.assertRun(run, PROMPT + listing(8), listing(8))

    def test_parent_finds_its_flags_however_the_run_ends(self):
        cases = [  # (ending, typed, first shown, prepare, console, listing)
            ("complete", b"2\n", PROMPT, None, PROMPT + listing(2), listing(2)),
            ("end of input", b"", PROMPT, None, PROMPT + EOL, b""),
            ("open failure", b"2\n", message(OPEN_FAILED, "C"), os.mkdir,
             message(OPEN_FAILED, "C"), None),
        ]
        for kind in ("pipe", "socket"):
            for ending, typed, awaited, prepare, console, file in cases:
                with self.subTest(kind=kind, ending=ending):
                    run, flags = self.run_shared(kind, kind, typed, awaited, prepare=prepare)
                    self.assertUnchanged(flags)
                    self.assertRun(run, console, file)

    def signal_at_prompt(self, number):
        """A |during| for run_shared: sends |number| at once, while the
        program waits for its input."""
        return lambda child, ends, path: child.send_signal(number)

    def signal_in_listing(self, number):
        """A |during| for run_shared: sends |number| once the listing has
        begun, while the program waits for its slow reader."""
        def during(child, ends, path):
            def send():
                # Where the run ends first, its status tells.
                if child.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0,
                                    "the listing to begin"):
                    child.send_signal(number)
            sender = threading.Thread(target=send, daemon=True)
            sender.start()
            return lambda: sender.join(child.left())
        return during

    def assertEndedBy(self, run, number):
        """The run of N = 10 was ended by signal |number|, with what it wrote
        so far intact, and no pause."""
        self.assertEqual(run.status, -number)
        self.assertTrue(run.stdout.startswith(PROMPT) and
                        (PROMPT + listing(10)).startswith(run.stdout))
        self.assertTrue(listing(10).startswith(run.file))
        self.assertQuietPause(run, False)

    def test_signal_that_ends_the_run_leaves_the_flags(self):
        cases = [  # (signal, typed, when)
            (signal.SIGHUP, None, self.signal_at_prompt),
            (signal.SIGINT, None, self.signal_at_prompt),
            (signal.SIGTERM, b"10\n", self.signal_in_listing),
            (signal.SIGQUIT, b"10\n", self.signal_in_listing),
            (signal.SIGKILL, b"10\n", self.signal_in_listing),
        ]

        def no_core():
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        for kind in ("pipe", "socket"):
            for number, typed, when in cases:
                with self.subTest(kind=kind, signal=signal.Signals(number).name):
                    run, flags = self.run_shared(kind, kind, typed, during=when(number),
                                                 start=no_core)
                    self.assertUnchanged(flags)
                    self.assertEndedBy(run, number)

    def test_caught_signals_sent_from_outside_interrupt_no_wait(self):
        # SIGPIPE and SIGXFSZ, which the program catches, sent without pause
        # from its prompt to its end: they meet it waiting for its input and
        # for its slow reader, in read and write calls where the descriptors
        # block, and in select where they do not.
        def storm(child, ends, path):
            at_prompt = threading.Event()

            def send():
                for sent in itertools.count():
                    if child.poll() is not None:
                        break
                    for number in (signal.SIGPIPE, signal.SIGXFSZ):
                        child.send_signal(number)
                    if sent == 100:
                        at_prompt.set()
                    time.sleep(0.0005)
                at_prompt.set()
            sender = threading.Thread(target=send, daemon=True)
            sender.start()
            at_prompt.wait(child.left())  # the count is typed after the first 100
            return lambda: sender.join(child.left())

        for blocking in (True, False):
            with self.subTest(blocking=blocking):
                run, _ = self.run_shared(typed=b"8\n", blocking=blocking, during=storm)
                self.assertRun(run, PROMPT + listing(8), listing(8))

    def test_ignored_hangup_leaves_the_run_going(self):
        # As under nohup.
        run, _ = self.run_shared(typed=b"2\n",
                                 start=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN),
                                 during=self.signal_at_prompt(signal.SIGHUP))
        self.assertRun(run, PROMPT + listing(2), listing(2))

    def test_descriptors_of_another_user(self):
        # The parent's pipes and terminals are root's, and only root may open
        # them afresh; the program runs as user 65534.
        as_nobody = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "--"]
        if os.geteuid() != 0:
            self.skipTest("needs root, to run the program as another user")
        if not shutil.which("setpriv"):
            self.skipTest("needs setpriv, to run the program as another user")
        if subprocess.run([*as_nobody, "test", "-x", PROGRAM[-1]], timeout=DEADLINE).returncode:
            self.skipTest(f"user 65534 cannot run {PROGRAM[-1]}")
        # A private temporary folder (libpam-tmpdir's) holds the run's folder
        # and the stand-in pause.
        pause = os.path.join(STAND_IN, "pause")
        if subprocess.run([*as_nobody, "test", "-x", pause], timeout=DEADLINE).returncode:
            self.skipTest(f"user 65534 cannot reach the temporary folder {tempfile.gettempdir()}")

        def open_to_all(path):
            os.chmod(os.path.dirname(path), 0o777)

        cases = [  # (case, console, typed, during)
            ("pipe", "pipe", b"8\n", None),
            ("pty slave", "pty slave", b"8\n", None),
            ("flag toggled", "pipe", b"8\n", toggling),
            ("SIGKILL", "pipe", b"10\n", self.signal_in_listing(signal.SIGKILL)),
        ]
        for case, console, typed, during in cases:
            with self.subTest(case=case):
                run, flags = self.run_shared(console, "pipe", typed, during=during,
                                             wrapper=as_nobody, prepare=open_to_all)
                if during is not toggling:  # which changes the flags itself
                    self.assertUnchanged(flags)
                if case == "SIGKILL":
                    self.assertEndedBy(run, signal.SIGKILL)
                else:
                    self.assertRun(run, PROMPT + listing(8), listing(8))

if __name__ == "__main__":
    main()

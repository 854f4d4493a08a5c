// What the program asks of its host: a footing on which the console and the
// listing can only ever fail as writes do, a console descriptor that would
// block waited for rather than lost, and a listing that one run writes at a
// time.
//
// On a POSIX host, three hazards come with the process's standard
// descriptors, and each is met without changing anything that the parent
// shares with the program:
//
//   - A closed standard output or error would be handed to the listing when
//     it is opened, and the console's lines would land in the file, or the
//     pause's messages.  Each is filled with an open file of the program's
//     own: the null device where it opens onto that descriptor, or else
//     (there is no /dev/null, or a closed standard input takes it first) a
//     pipe whose other end is closed, so that a write fails.  A closed input
//     is left so: whatever takes its place is opened for writing only, and
//     a read of it fails as a read of a closed descriptor does, which ends
//     the input.
//   - A reader that leaves a pipe early, or a file-size limit, would end the
//     process by a signal in the middle of the listing.  SIGPIPE and SIGXFSZ
//     are caught instead, so that the write fails with an error; commands
//     that the program starts get their default handling back, as any child
//     would.  The same signals sent from outside interrupt nothing: every
//     call that waits (reading the count, writing a line, opening a FIFO
//     listing, in the program or in a library) is restarted (SA_RESTART),
//     and select(2), which never is, is made again.
//   - The parent may have left a standard descriptor non-blocking (event
//     loops do, on descriptors that they share with their children), and may
//     set the flag again at any moment: it belongs to the open file, not to
//     the program.  std::cin and std::cout therefore read and write
//     descriptors 0 and 1 through stream buffers of the host's own.  A call
//     that would block waits with select(2), which unlike macOS's poll(2)
//     serves terminals too, until the descriptor is ready and is made
//     again; a write goes on after a partial write (a terminal or a socket
//     may take part of a line) until everything flushed is out.  End of
//     input, a read error or a failed wait ends the input; a write error, a
//     write that takes nothing or a failed wait fails the stream, which is
//     then written no more.  Each flush is one write call, and a second only
//     for what a descriptor did not take the first time.
//
// No descriptor's flags, and no terminal's settings, are changed, so there
// is nothing to give back however the process ends, and commands that the
// program starts inherit the descriptors as the parent gave them.
//
// Windows has none of these hazards (its console never answers "try again"),
// and there the standard streams keep the standard library's own buffers.
//
// Call first, before anything is read, written or opened.
#ifndef APP_HOST_H_
#define APP_HOST_H_

void prepare_host();

// Claims the listing at |path| for this run, before the listing is opened
// and emptied, so that a second run in the same folder cannot empty or
// overwrite a listing that this one is writing.  False only where another
// run holds the claim now; where the host cannot lock the file at all (a
// file system without locks, a path that cannot be opened), the run goes on
// unclaimed rather than fail for the lock's sake.  Nothing in the file
// changes, and no file is left behind: the claim is a lock of the operating
// system's, which ends with the process however it ends.
//
// POSIX: flock(2) on a descriptor of the claim's own, opened as the listing
// is but without truncating: on a FIFO it waits for a reader, as the
// listing's own open would, so that of two runs started before one comes,
// one writes and the other is refused rather than both writing into it.
// Windows: LockFileEx on a byte past any listing's end (the largest, N = 10,
// is under 80 MB), since a locked range there keeps other handles from
// reading or writing it; the claim's handle shares reading, writing and
// deletion, so the listing's own open, truncation and writes are unaffected.
bool claim_listing(const char* path);

// Ends the claim, once the listing is closed: a run waiting in its pause
// holds nothing.
void release_listing();

#endif  // APP_HOST_H_

// The POSIX host, as app/host.h describes it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <new>
#include <streambuf>

#include "app/host.h"

namespace {

// Descriptors are handed out lowest first, so with 0 .. fd - 1 open, whatever
// opens next lands on fd itself.  A bare chroot or container may have no
// /dev/null; a pipe needs no file system.
void fill_if_closed(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd == fd) return;
  if (null_fd != -1) close(null_fd);

  int ends[2];
  if (pipe(ends) != 0) return;
  if (ends[1] != fd) dup2(ends[1], fd);
  for (const int end : ends) {
    if (end != fd) close(end);
  }
}

// Caught rather than ignored: exec resets a caught signal to its default, but
// leaves an ignored one ignored for the pause's command processor.
void catch_signal(int /*signal*/) {}

void fail_writes_instead(int signal) {
  struct sigaction action = {};
  action.sa_handler = catch_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

enum class Wait { READ, WRITE };

// Waits until |fd| is ready for |wait|; false where select fails.  A side
// that has hung up counts as ready, and the call made again then fails as it
// would have anyway.  A caught signal interrupts select(2) even under
// SA_RESTART.  The descriptors waited for are 0 and 1, far below FD_SETSIZE.
bool wait_until_ready(int fd, Wait wait) {
  for (;;) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    fd_set* const readable = wait == Wait::READ ? &ready : nullptr;
    fd_set* const writable = wait == Wait::WRITE ? &ready : nullptr;
    if (select(fd + 1, readable, writable, nullptr, nullptr) > 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether a read or write call on |fd| that has just failed should be made
// again: it would have blocked, and the descriptor is ready now.
bool call_again(int fd, Wait wait) {
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, wait);
}

// Standard output's buffer: holds what is written until a flush, then hands
// all of it to the descriptor, in one write call where the descriptor takes
// it whole.  The program flushes at the end of every line, the prompt and
// every message, so the buffer never fills: the base class's overflow(),
// which fails the write, is all that a longer text would meet.
class OutputBuffer final : public std::streambuf {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }

 protected:
  int sync() override {
    const bool written = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(data_, data_ + sizeof data_);
    return written ? 0 : -1;
  }

 private:
  bool write_all(const char* data, std::size_t size) const {
    while (size > 0) {
      const ssize_t written = write(fd_, data, size);
      if (written > 0) {
        data += written;
        size -= static_cast<std::size_t>(written);
      } else if (written == 0 || !call_again(fd_, Wait::WRITE)) {
        return false;
      }
    }
    return true;
  }

  int fd_;
  // Far longer than anything written between two flushes.
  char data_[4096];
};

// Standard input's buffer: reads what the descriptor has, waiting until it
// has something.
class InputBuffer final : public std::streambuf {
 public:
  explicit InputBuffer(int fd) : fd_(fd) { setg(data_, data_, data_); }

 protected:
  // End of input and read errors alike end the input.
  int_type underflow() override {
    ssize_t got = 0;
    do {
      got = read(fd_, data_, sizeof data_);
    } while (got == -1 && call_again(fd_, Wait::READ));
    if (got <= 0) return traits_type::eof();
    setg(data_, data_, data_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char data_[4096];
};

// Built in place and never destroyed: the standard library flushes std::cout
// once more at the very end of the process, after static objects of ours
// would have been destroyed.
alignas(InputBuffer) unsigned char input_storage[sizeof(InputBuffer)];
alignas(OutputBuffer) unsigned char output_storage[sizeof(OutputBuffer)];

// The descriptor that holds the listing's claim, or -1.
int claim_fd = -1;

}  // namespace

void prepare_host() {
  fill_if_closed(STDOUT_FILENO);
  fill_if_closed(STDERR_FILENO);
  fail_writes_instead(SIGPIPE);
  fail_writes_instead(SIGXFSZ);
  std::cin.rdbuf(new (input_storage) InputBuffer(STDIN_FILENO));
  std::cout.rdbuf(new (output_storage) OutputBuffer(STDOUT_FILENO));
}

bool claim_listing(const char* path) {
  // The claim ends before the pause starts, so no command that the program
  // starts holds it: close-on-exec would guard nothing.
  const int fd = open(path, O_WRONLY | O_CREAT, 0666);
  if (fd == -1) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    claim_fd = fd;
    return true;
  }
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

void release_listing() {
  if (claim_fd == -1) return;
  close(claim_fd);
  claim_fd = -1;
}

// The Windows host, as app/host.h describes it.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <iostream>

#include "app/host.h"

namespace {

// The handle that holds the listing's claim, or INVALID_HANDLE_VALUE.
HANDLE claim = INVALID_HANDLE_VALUE;

// The claimed byte: 1 GiB, far past the end of any listing.
constexpr DWORD CLAIM_OFFSET_LOW = 1UL << 30;

}  // namespace

void prepare_host() {
  // Nothing here uses C stdio, so the standard streams need not stay in step
  // with it: std::cout then writes through a buffer of its own, one call per
  // flush, instead of through stdout's.
  std::ios::sync_with_stdio(false);
}

bool claim_listing(const char* path) {
  // The claim ends before the pause starts, so no command that the program
  // starts holds it.
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  OVERLAPPED at = {};
  at.Offset = CLAIM_OFFSET_LOW;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    claim = file;
    return true;
  }
  const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(file);
  return !held;
}

void release_listing() {
  if (claim == INVALID_HANDLE_VALUE) return;
  CloseHandle(claim);
  claim = INVALID_HANDLE_VALUE;
}

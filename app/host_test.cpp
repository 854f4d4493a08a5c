#include "app/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/test_temp_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The listing's own handles empty, write and read it from its first byte
// while the claim is held, and a claim made afresh through a second handle,
// as another run's would be, is had once the first is released.  (That a
// claim is refused while another run holds it, the whole program's tests
// show: made here it would wait for good where the claim waited.)
TEST(ClaimListingTest, LeavesTheListingToItsOwnHandlesAndEndsOnRelease) {
  const std::string path = test_temp_path("claim");
  ASSERT_TRUE(claim_listing(path.c_str()));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "1,2\n2,1\n";
  out.close();
  EXPECT_FALSE(out.fail()) << "the listing could not be written";
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "1,2\n2,1\n");
  in.close();

  release_listing();
  EXPECT_TRUE(claim_listing(path.c_str())) << "the released claim is still held";
  release_listing();
  std::remove(path.c_str());
}

#ifdef _WIN32
// Another program writes the listing and lets nobody read it, so the claim's
// own handle, which reads, cannot be had: the run goes on unclaimed.
TEST(ClaimListingTest, GoesOnUnclaimedWhereTheListingCannotBeOpenedToClaim) {
  const std::string path = test_temp_path("unreadable");
  const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  ASSERT_EQ(reader, INVALID_HANDLE_VALUE) << "the listing can be read after all";
  ASSERT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  EXPECT_TRUE(claim_listing(path.c_str())) << "the run was refused as if another held the claim";
  release_listing();
  CloseHandle(writer);
  std::remove(path.c_str());
}
#endif

}  // namespace

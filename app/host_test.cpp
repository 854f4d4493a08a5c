#include "app/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/test_temp_path.h"

namespace {

// Another run's claim, made here through a second handle of this process's
// own, is refused while the first is held; the listing's own handles, which
// empty, write and read it from its first byte, are not.
TEST(ClaimListingTest, RefusesASecondClaimAndNothingElse) {
  const std::string path = test_temp_path("claim");
  ASSERT_TRUE(claim_listing(path.c_str()));
  EXPECT_FALSE(claim_listing(path.c_str()));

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

}  // namespace

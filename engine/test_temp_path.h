// A temporary file's path for the running test, unique among the processes
// running at the same time, so that two test runs, from two checkouts or two
// build folders, never share a file.
#ifndef ENGINE_TEST_TEMP_PATH_H_
#define ENGINE_TEST_TEMP_PATH_H_

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <string>

// TempDir()/|what|-PROCESS-SUITE-TEST, with any "/" of a parameterised
// test's name made "_".
inline std::string test_temp_path(const char* what) {
#ifdef _WIN32
  const long pid = _getpid();
#else
  const long pid = static_cast<long>(getpid());
#endif
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(what) + "-" + std::to_string(pid) + "-" + info->test_suite_name() +
                     "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return ::testing::TempDir() + name;
}

#endif  // ENGINE_TEST_TEMP_PATH_H_

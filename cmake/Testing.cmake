# The tests' own tools.  None of them is needed to build the program alone.
# Without GoogleTest or Python there are no tests to run, and configure stops
# saying what to install; the tests that need strace or valgrind skip.
include(CheckCXXSourceCompiles)
include(GoogleTest)

# How long any CTest entry may run before CTest kills it and fails it by
# name: a backstop, never met by a test that works.  On a 2-core machine
# loaded by stress-ng --cpu 4 --hdd 1, the slowest unit test (N = 10 under
# Wine) took 21 s and the slowest group of whole-program tests 46 s; such a
# group ends each run within the one deadline of app/harness.py, which fails
# it sooner, saying what it waited for.
set(PERMUTATIONS_TEST_TIMEOUT 600)

# GoogleTest: an installed one (a distribution's, Homebrew's, vcpkg's; found
# through CMAKE_PREFIX_PATH wherever else) where it serves this compiler, C++
# library and runtime, which a test program that links it proves.  Where
# none does (Debian's libstdc++ package under libc++, the Windows
# cross-build), the sources that Debian's googletest package ships are
# compiled as the one library that the tests need, and nothing else of
# their project (which would also ask for a C compiler).  The tests link
# `googletest`, whichever it is.
add_library(googletest INTERFACE)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(TARGET GTest::gtest_main)
  # A failed check is made again at the next configure, as in Linking.cmake.
  if(DEFINED CACHE{PERMUTATIONS_INSTALLED_GTEST_SERVES}
     AND NOT PERMUTATIONS_INSTALLED_GTEST_SERVES)
    unset(PERMUTATIONS_INSTALLED_GTEST_SERVES CACHE)
  endif()
  set(CMAKE_REQUIRED_LIBRARIES GTest::gtest_main)
  check_cxx_source_compiles([[
    #include <gtest/gtest.h>
    #include <string>
    TEST(Installed, Serves) { EXPECT_EQ(std::string("serves"), "serves"); }
  ]] PERMUTATIONS_INSTALLED_GTEST_SERVES)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(PERMUTATIONS_INSTALLED_GTEST_SERVES)
    target_link_libraries(googletest INTERFACE GTest::gtest_main)
  endif()
endif()
if(NOT PERMUTATIONS_INSTALLED_GTEST_SERVES)
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_dir ${GOOGLETEST_SOURCE_DIR}/googletest)
  if(NOT EXISTS ${gtest_dir}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest is missing: install it (libgtest-dev on Debian) where "
                        "CMAKE_PREFIX_PATH finds it, or its sources (googletest), or set "
                        "GOOGLETEST_SOURCE_DIR")
  endif()
  find_package(Threads REQUIRED)
  add_library(gtest STATIC EXCLUDE_FROM_ALL ${gtest_dir}/src/gtest-all.cc
                                            ${gtest_dir}/src/gtest_main.cc)
  target_include_directories(gtest SYSTEM PUBLIC ${gtest_dir}/include)
  target_include_directories(gtest PRIVATE ${gtest_dir})
  target_link_libraries(gtest PUBLIC Threads::Threads)
  # Its warnings are its own business, not reasons to fail our build.
  set_target_properties(gtest PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  target_link_libraries(googletest INTERFACE gtest)
  message(STATUS "Building GoogleTest from ${GOOGLETEST_SOURCE_DIR}")
endif()

find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The tests of a build for another system run through an emulator, and "
                      "there is none: for the Windows build, install Wine (wine64)")
endif()

# Under Wine (cmake/mingw-w64.cmake), every Wine process that the tests
# start runs with address-space randomisation off (setarch -R): Debian's
# Wine 8 reserves the fixed address of its shared user data page only once
# the process runs, and Linux can place the first heap block over it (about
# one start in 8,000), killing the process before it does anything.  Where
# the host refuses, configure says so and the tests run with it on.  The
# tests also share one persistent Wine server: Debian's wineserver starts
# with -p0, so that it can begin to shut down just as the next client
# connects.  wine.start makes the prefix and waits until Wine has finished
# setting it up (runs that start meanwhile can lose their output) before it
# starts the server and any test that requires PERMUTATIONS_TEST_FIXTURE;
# wine.stop ends the server after the last of them.
set(PERMUTATIONS_TEST_FIXTURE)
if(WINESERVER AND CMAKE_CROSSCOMPILING_EMULATOR)
  execute_process(COMMAND setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true
                  RESULT_VARIABLE setarch_status OUTPUT_QUIET ERROR_QUIET)
  if(setarch_status EQUAL 0)
    set(CMAKE_CROSSCOMPILING_EMULATOR setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ${WINE})
  else()
    message(STATUS "Wine runs the tests with address-space randomisation on: this host "
                   "refuses to turn it off, and a rare Wine start will fail (cmake/Testing.cmake)")
  endif()
  # How a program of this build is run as the tests run it, for whatever
  # else runs one (CI's check of the release).
  set(PERMUTATIONS_TEST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE INTERNAL
      "How the tests run a program of this build")
  # A server left behind by a run that was cut short would never let --wait
  # return.  The server and the services that the first program starts
  # outlive this test, and must not hold its output open, nor a later one's.
  add_test(NAME wine.start
           COMMAND sh -c [[server=$1; shift; "$server" -k 2>/dev/null
                           "$@" wineboot --init && "$server" --wait &&
                           { "$server" -p && "$@" wineboot; } </dev/null >/dev/null 2>&1]]
                   sh ${WINESERVER} ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME wine.stop COMMAND sh -c [["$1" -k && "$1" --wait]] sh ${WINESERVER})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine
                                              TIMEOUT ${PERMUTATIONS_TEST_TIMEOUT})
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine
                                             TIMEOUT ${PERMUTATIONS_TEST_TIMEOUT})
  set(PERMUTATIONS_TEST_FIXTURE FIXTURES_REQUIRED wine)
endif()

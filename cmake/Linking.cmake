# How the program is linked: statically where the toolchain can.  That is
# never a reason for configure to fail: where it cannot be had, a status line
# says why and the program is linked dynamically.
#
# In a build for another system every executable is linked so, as its
# tests run under an emulator (Wine) that finds no DLL of the toolchain's;
# elsewhere the program alone, as a static GoogleTest warns at link time.
# Visual C++ and clang-cl have no -static (link.exe ignores it with a
# warning): there the static runtime is chosen for every target instead.
include(CheckCXXSourceCompiles)

# A static program needs no library of the machine's own, and skips the
# dynamic loader's work, which costs instructions on every line
# (bench/README.md, "Choices measured").
option(PERMUTATIONS_STATIC "Link the program statically, where the toolchain can" ON)

if(MSVC)
  if(PERMUTATIONS_STATIC)
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  endif()
elseif(PERMUTATIONS_STATIC)
  # A failed check is made again at the next configure, so that installing
  # what it lacked is enough.
  if(DEFINED CACHE{PERMUTATIONS_CAN_LINK_STATIC} AND NOT PERMUTATIONS_CAN_LINK_STATIC)
    unset(PERMUTATIONS_CAN_LINK_STATIC CACHE)
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles([[
    #include <fstream>
    #include <iostream>
    int main() { std::fstream file; std::cout << file.is_open(); }
  ]] PERMUTATIONS_CAN_LINK_STATIC)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(PERMUTATIONS_CAN_LINK_STATIC)
    add_link_options("$<$<OR:$<BOOL:${CMAKE_CROSSCOMPILING}>,$<STREQUAL:$<TARGET_PROPERTY:NAME>,permutations>>:-static>")
  else()
    message(STATUS "Linking the program dynamically: the toolchain cannot link a static "
                   "program (are the static C and C++ libraries installed?)")
  endif()
endif()

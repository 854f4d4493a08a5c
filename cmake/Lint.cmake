# The lint target: clang-tidy and cppcheck over the program's sources and the
# benchmark's baseline, a clang-format check of every C++ file, pyflakes over
# every Python script and shellcheck over every shell script.  Any finding
# fails the build.  What is left out is said where it is: the checks that
# .clang-tidy turns off, cppcheck's missingIncludeSystem below (it is not
# given the system headers' paths, and need not check them), and inline
# suppressions, each with its reason.
find_program(CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)
find_program(CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
find_program(PYFLAKES NAMES pyflakes3 pyflakes REQUIRED)
find_program(SHELLCHECK shellcheck REQUIRED)

# The tests are left to the format check: the GoogleTest macros trip checks
# meant for program code.
file(GLOB LINT_SOURCES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/engine/*.cpp ${PROJECT_SOURCE_DIR}/app/*.cpp
     ${PROJECT_SOURCE_DIR}/bench/*.cpp)
list(FILTER LINT_SOURCES EXCLUDE REGEX "_test\\.cpp$")
# Windows' own source needs Windows' headers; the windows preset compiles it
# with every warning an error.
list(FILTER LINT_SOURCES EXCLUDE REGEX "_win32\\.cpp$")
file(GLOB FORMAT_SOURCES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/engine/*.cpp ${PROJECT_SOURCE_DIR}/engine/*.h
     ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
     ${PROJECT_SOURCE_DIR}/bench/*.cpp)
file(GLOB PYTHON_SOURCES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/app/*.py ${PROJECT_SOURCE_DIR}/bench/*.py
     ${PROJECT_SOURCE_DIR}/.ci/*.py)
# CI's scripts but its Python ones, and the stand-in pause.
file(GLOB SHELL_SOURCES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/.ci/* ${PROJECT_SOURCE_DIR}/app/pause)
list(FILTER SHELL_SOURCES EXCLUDE REGEX "\\.py$")

add_custom_target(lint ALL
  COMMAND ${CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet ${LINT_SOURCES}
  COMMAND ${CPPCHECK} --std=c++17 --language=c++ -I ${PROJECT_SOURCE_DIR}
          --enable=warning,style,performance,portability --inline-suppr
          --suppress=missingIncludeSystem --error-exitcode=1 --quiet ${LINT_SOURCES}
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${FORMAT_SOURCES}
  COMMAND ${PYFLAKES} ${PYTHON_SOURCES}
  COMMAND ${SHELLCHECK} --external-sources ${SHELL_SOURCES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  VERBATIM)

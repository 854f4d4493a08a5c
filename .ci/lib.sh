# shellcheck shell=bash
# What CI's shell scripts share, sourced by each from a checkout's root: the
# step runner, the README's example run and the copies that other toolchains
# build in.

# Runs the command that follows $1 with its output in build/$1.log, which
# goes to standard error as well where the command fails.
step() {
  mkdir -p build
  "${@:2}" >"build/$1.log" 2>&1 || { cat "build/$1.log" >&2; return 1; }
}

# Runs the workflow preset $1, through the command that follows it if any.
workflow() {
  step "$1" "${@:2}" cmake --workflow --preset "$1"
}

# The versions of compilers that the README names: the oldest of $1 (GCC,
# Clang), and the Clang of its libc++ example.
readme_oldest() { sed -n "s/.*$1 \([0-9]*\) or later.*/\1/p" README.md; }
# shellcheck disable=SC2034 # read by the scripts that source this one
README_LIBCXX_CLANG=$(sed -n 's/.*CXX=clang++-\([0-9]*\) CXXFLAGS=-stdlib=libc++.*/\1/p' README.md)

# The README's example run, as its block shows it on a terminal: the line
# of the prompt with the count typed after it, then the listing.
README_RUN=$(sed -n '/^\$ \.\/permutations$/,/^sum=/p' README.md | tail -n +2)
README_COUNT=${README_RUN%%$'\n'*}
README_COUNT=${README_COUNT##* }
# The listing's name, in the folder above the program's.
# shellcheck disable=SC2016 # the backquotes are the README's
README_LISTING=$(sed -n 's/.*listing file `\.\.\/\([^`]*\)`.*/\1/p' README.md)
# What the program writes of it, with the line ending $1: its console, where
# the listing follows the prompt at once, and its listing.
readme_console() {
  awk -v eol="$1" -v count="$README_COUNT" \
    'NR == 1 { printf "%s", substr($0, 1, length - length(count)); next } { printf "%s%s", $0, eol }' \
    <<<"$README_RUN"
}
readme_listing() { tail -n +2 <<<"$README_RUN" | awk -v eol="$1" '{ printf "%s%s", $0, eol }'; }

# Runs the program of the build folder $1 as the README does and compares its
# console and its listing with the README's byte for byte.
run_as_in_readme() {
  (cd "$1/app" && echo "$README_COUNT" | ./permutations >../console.txt)
  cmp <(readme_console '\n') "$1/console.txt"
  cmp <(readme_listing '\n') "$1/$README_LISTING"
}

# The README's build-and-run command, run as the README shows it.
readme_run() {
  workflow default
  run_as_in_readme build/default
}

# Makes build/copies/$1 a fresh copy of the sources, where another toolchain
# has the README's own build folders to itself, and prints its path.
make_copy() {
  local copy=$PWD/build/copies/$1
  rm -rf "$copy"
  mkdir -p "$copy"
  git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy"
  echo "$copy"
}

# The value of the cache variable $1 in the build folder $2 (build/windows
# unless told).
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "${2:-build/windows}/CMakeCache.txt"
}

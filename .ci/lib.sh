# shellcheck shell=bash
# What the CI scripts share, sourced by each from a checkout's root: the
# tally of test results, the step runner, the README's example run and the
# copies that other toolchains build in.

# Every step that runs CTest adds a line of "passed failed" to this file;
# .ci/run closes on their total.
export CI_TALLY=${CI_TALLY:-$PWD/build/ci-tally}

# Adds the CTest results in the log $1 to the tally; fails if they executed
# no test (a skipped test is not executed).
tally() {
  local result='^ *[0-9]+/[0-9]+ Test +#[0-9]+: '
  local passed failed
  passed=$(grep -cE "$result.* Passed +[0-9.]+ sec\$" "$1" || true)
  failed=$(grep -E "$result" "$1" | grep -cvE ' Passed +[0-9.]+ sec$|\*\*\*Skipped' || true)
  echo "$passed $failed" >>"$CI_TALLY"
  if ((passed + failed == 0)); then
    echo "$1: no test executed" >&2
    return 1
  fi
}

# Runs the command that follows $1 with its output in build/$1.log, and fails
# if it does, if anything in it warns, or if it ran CTest and CTest executed
# no test.  The log goes to standard error as well where the step fails.
step() {
  local log=build/$1.log status=0
  mkdir -p build
  "${@:2}" >"$log" 2>&1 || status=$?
  if grep -q '^Test project ' "$log"; then
    tally "$log" || status=1
  fi
  if grep 'warning:' "$log"; then
    echo "$1 warns" >&2
    status=1
  fi
  if ((status)); then
    cat "$log" >&2
  fi
  return "$status"
}

# Runs the workflow preset $1, through the command that follows it if any.
workflow() {
  step "$1" "${@:2}" cmake --workflow --preset "$1"
}

# The console of a run fed N = 3, as the README shows it, with the line
# ending $1: the prompt, then the listing, which is also the whole file.
readme_listing() {
  printf '1,2,3%b1,3,2%b2,1,3%b2,3,1%b3,1,2%b3,2,1%bsum=6%b' "$1" "$1" "$1" "$1" "$1" "$1" "$1"
}
readme_console() {
  printf 'Input N(1-10) : '
  readme_listing "$1"
}

# Runs the program of the build folder $1 as the README does, fed N = 3, and
# compares its console and its listing with the README's byte for byte.
run_as_in_readme() {
  (cd "$1/app" && printf '3\n' | ./permutations >../console.txt)
  cmp <(readme_console '\n') "$1/console.txt"
  cmp <(readme_listing '\n') "$1/Tessivolark_.txt"
}

# The README's build-and-run command, fed N = 3.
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

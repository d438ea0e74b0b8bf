#!/bin/sh
# tools/deps.sh as a user who is not root, on a system that lacks every package (stubs of
# id and dpkg-query on a PATH of their own): it prints the one apt-get line, with sudo in
# front only where sudo exists, and exits 1; with every package installed it says nothing
# and exits 0. (As root it installs them: the quick start's test on a minimal Debian.)
# Usage: tests/deps_test.sh SOURCE_DIR
set -u
deps=$1/tools/deps.sh
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(command -v grep)" "$bin/grep"
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
chmod +x "$bin/id"
fail=0
run() {  # run WANT_STATUS WANT_OUTPUT_PATTERN (empty: none) INSTALLED(yes|no) SUDO(yes|no) LIST
  want=$1 pattern=$2
  if [ "$3" = yes ]; then
    printf '#!/bin/sh\nprintf "install ok installed"\n' >"$bin/dpkg-query"
  else
    printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
  fi
  chmod +x "$bin/dpkg-query"
  rm -f "$bin/sudo"
  if [ "$4" = yes ]; then printf '#!/bin/sh\nexit 1\n' >"$bin/sudo"; chmod +x "$bin/sudo"; fi
  out=$(PATH=$bin /bin/bash "$deps" "$5" 2>&1)
  status=$?
  case=" installed=$3 sudo=$4 $5"
  [ "$status" -eq "$want" ] || { echo "$case: status $status, want $want: $out" >&2; fail=1; }
  if [ -z "$pattern" ]; then
    [ -z "$out" ] || { echo "$case: said $out" >&2; fail=1; }
  elif ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    echo "$case: no line matching $pattern in: $out" >&2; fail=1
  fi
  # One command line to run, whatever else is said.
  if [ "$want" -eq 1 ] && [ "$(printf '%s\n' "$out" | grep -c 'apt-get install')" -ne 1 ]; then
    echo "$case: not one apt-get line: $out" >&2; fail=1
  fi
}
run 1 '^  sudo apt-get install cmake make g\+\+ .*libxxhash-dev$' no yes build
run 1 '^  apt-get install cmake make g\+\+ .*libxxhash-dev$' no no build
run 1 '^  apt-get install cmake make g\+\+ .* libxxhash-dev libgtest-dev tmux .*groff-base locales$' no no test
# Every package once, though the lists of the tests and the benchmarks share some.
run 1 '^  apt-get install cmake make g\+\+ .* lintian clang libclang-rt-14-dev$' no no all
all=$(PATH=$bin /bin/bash "$deps" all 2>&1 | sed -n 's/^ *apt-get install //p' | tr ' ' '\n')
[ "$(printf '%s\n' "$all" | sort | uniq -d)" = "" ] || { echo "all: a package twice: $all" >&2; fail=1; }
run 0 '' yes yes build
run 0 '' yes no test
run 2 '^usage: ' yes no nonsense
exit $fail

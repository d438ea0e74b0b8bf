#!/bin/sh
# The command line of the installed program, outside a terminal: --help and --version print
# to standard output and exit 0, and give a line on standard error and exit 1 when that output
# cannot be written (a full device); arguments that are not understood give the one usage line
# on standard error and exit 2 before the terminal is looked at (here there is none, which
# would exit 1).
# Usage: tests/cli_test.sh PROGRAM
set -u
# The texts are checked as UTF-8 (tests/locale_test.sh checks the other charsets).
export LC_ALL=C.UTF-8
program=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail=0
check() {  # check WHAT WANT_CODE WANT_STDOUT_PATTERN WANT_STDERR_PATTERN (empty: nothing) ARGS...
  what=$1 want=$2 stdout=$3 pattern=$4
  shift 4
  "$program" "$@" >"$out" 2>"$err" </dev/null
  code=$?
  [ "$code" -eq "$want" ] || { echo "$what: exit $code, want $want" >&2; fail=1; }
  if [ -z "$stdout" ]; then
    [ ! -s "$out" ] || { echo "$what: stdout: $(cat "$out")" >&2; fail=1; }
  else
    head -n 1 "$out" | grep -q -- "$stdout" || { echo "$what: stdout: $(cat "$out")" >&2; fail=1; }
  fi
  if [ -z "$pattern" ]; then
    [ ! -s "$err" ] || { echo "$what: stderr: $(cat "$err")" >&2; fail=1; }
  else
    [ "$(wc -l <"$err")" -eq 1 ] && grep -q -- "$pattern" "$err" ||
      { echo "$what: stderr: $(cat "$err")" >&2; fail=1; }
  fi
}
usage='^tranzyst: .*; użycie: tranzyst \[PLIK\] | --help | --version$'
check "--version" 0 '^tranzyst [0-9][0-9.]*$' "" --version
check "--help" 0 '^Użycie: tranzyst \[PLIK\]$' "" --help
check "-h" 0 '^Użycie: tranzyst \[PLIK\]$' "" -h
check "an unknown option" 2 "" "$usage" -x
check "two files" 2 "" "$usage" a b
check "an empty name" 2 "" "$usage" ""
for option in --help --version; do
  "$program" $option >/dev/full 2>"$err"
  code=$?
  [ "$code" -eq 1 ] || { echo "$option >/dev/full: exit $code, want 1" >&2; fail=1; }
  grep -q '^tranzyst: nie można zapisać na standardowe wyjście' "$err" ||
    { echo "$option >/dev/full: stderr: $(cat "$err")" >&2; fail=1; }
done
# Without a terminal a run is refused with exit 1, so the refusals above came first.
check "no terminal" 1 "" '^tranzyst: potrzebny jest terminal tekstowy' other.dat
exit $fail

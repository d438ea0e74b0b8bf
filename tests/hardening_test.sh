#!/bin/sh
# The programs of the default build are hardened as the Debian package is (what
# hardening-check reports, read here with readelf): a position-independent executable, a
# read-only relocation segment bound at start-up (relro, BIND_NOW), the stack protector and
# fortified libc calls.
# Usage: tests/hardening_test.sh PROGRAM...
set -u
fail=0
for program in "$@"; do
  lacks() { echo "$program: no $1" >&2; fail=1; }
  readelf -hW "$program" | grep -q 'Type: *DYN' || lacks "PIE (not a position-independent executable)"
  readelf -lW "$program" | grep -q 'GNU_RELRO' || lacks "read-only relocations (GNU_RELRO)"
  readelf -dW "$program" | grep -Eq '\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags: .*NOW' ||
    lacks "immediate binding (BIND_NOW)"
  symbols=$(readelf --dyn-syms -W "$program")
  printf '%s\n' "$symbols" | grep -q ' __stack_chk_fail' || lacks "stack protector (__stack_chk_fail)"
  printf '%s\n' "$symbols" | grep -v __stack_chk_fail | grep -Eq ' __[a-z0-9_]+_chk' ||
    lacks "fortified functions (__*_chk)"
done
exit $fail

#!/bin/sh
# What ships is what is tested, and no more: the program and tranzyst-csv (as make run builds
# them, and as the package builds them) define none of the tests' seams: the fault injector,
# the file watcher, the scripted host, the music renderer, a module's reset to a fresh start.
# Each binary must still name its own file calls, so a stripped binary cannot pass unseen.
# Usage: tests/no_test_hooks.sh BINARY...   (exit 1 and the symbols found)
set -u
# Symbols of the tests' seams, as nm -C names them.
forbidden='platform::(fault|watch|seam|script|music_render)::|::Reset[A-Za-z]*\('
status=0
for binary in "$@"; do
  symbols=$(nm -C --defined-only "$binary" 2>/dev/null | sed 's/^[0-9a-fA-F]* [A-Za-z] //') || symbols=
  if ! printf '%s\n' "$symbols" | grep -q '^platform::FileOpen('; then
    echo "$binary: no symbols to check (platform::FileOpen not found)"
    status=1
    continue
  fi
  found=$(printf '%s\n' "$symbols" | grep -E "$forbidden" | sort -u)
  if [ -n "$found" ]; then
    printf '%s: a test hook ships:\n%s\n' "$binary" "$found"
    status=1
  fi
done
exit $status

#!/bin/sh
# Renders a manual page as man(1) does for an 80-column terminal, and as lintian does (UTF-8,
# 120 columns, paged); any warning of either fails the test.
# Usage: tests/man_test.sh PAGE
set -eu
page=$1
errors=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
errors=$errors$(env -i PATH="$PATH" LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=120 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$errors" ]; then
  printf '%s renders with warnings:\n%s\n' "$page" "$errors" >&2
  exit 1
fi
# Something was rendered at all: the page's name line (NAME, or NAZWA in Polish).
if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep -Eq '^(NAME|NAZWA)'; then
  echo "$page: nothing rendered" >&2
  exit 1
fi

#!/bin/sh
# Renders a manual page as man(1) does for an 80-column terminal (in the caller's locale and
# in the plain C locale, where every character the page uses needs its ASCII stand-in), and
# as lintian does (UTF-8, 120 columns, paged); any warning fails the test. Given the
# changelog, the page's date and version (its .TH line) must be those of the newest entry.
# Usage: tests/man_test.sh PAGE [CHANGELOG]
set -eu
page=$1 changelog=${2:-}
errors=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
errors=$errors$(env -i PATH="$PATH" LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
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
[ -n "$changelog" ] || exit 0
# The newest entry: "tranzyst (0.1.0) unstable; ..." and its trailer line
# " -- NAME <ADDRESS>  Wed, 23 Dec 2026 22:00:00 +0000".
version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$changelog")
stamp=$(sed -n '/^ -- /{s/^ -- .*>  //p;q;}' "$changelog")
date=$(date -u -d "$stamp" +%Y-%m-%d) || { echo "$changelog: no date in \"$stamp\"" >&2; exit 1; }
th=$(grep '^\.TH ' "$page")
case $th in
  *" 1 $date \"tranzyst $version\" "*) ;;
  *) echo "$page: $th; want the date $date and \"tranzyst $version\" of $changelog" >&2; exit 1 ;;
esac

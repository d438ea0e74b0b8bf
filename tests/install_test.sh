#!/bin/sh
# An installation into DESTDIR under a prefix lays out both programs and both manual pages,
# and the installed programs run.
# Usage: tests/install_test.sh BUILD_DIR
set -eu
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/tranzyst-install-XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /opt/tranzyst >/dev/null
fail=0
for f in bin/tranzyst bin/tranzyst-csv; do
  [ -x "$root/opt/tranzyst/$f" ] || { echo "missing program $f" >&2; fail=1; }
done
for f in share/man/man1/tranzyst.1 share/man/man1/tranzyst-csv.1; do
  [ -f "$root/opt/tranzyst/$f" ] || { echo "missing manual page $f" >&2; fail=1; }
done
# Nothing outside the prefix.
extra=$(find "$root" -mindepth 1 -not -path "$root/opt" -not -path "$root/opt/tranzyst" \
  -not -path "$root/opt/tranzyst/*")
[ -z "$extra" ] || { echo "installed outside the prefix: $extra" >&2; fail=1; }
[ $fail -eq 0 ] || exit 1
"$root/opt/tranzyst/bin/tranzyst" --version | grep -q '^tranzyst '
"$root/opt/tranzyst/bin/tranzyst-csv" --version | grep -q '^tranzyst-csv '

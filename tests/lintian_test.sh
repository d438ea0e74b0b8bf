#!/bin/sh
# The Debian package, built as `make package` builds it (hardening flags, no tests) in a build
# directory of its own, passes lintian without an error or a warning. Skipped (77) where
# lintian or dpkg-buildflags is missing; CI installs both.
# Usage: tests/lintian_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1 build=$2
for tool in lintian dpkg-buildflags cpack; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: no $tool"; exit 77; }
done
"$source/tools/package.sh" "$build/deb" "$build/deb-out" "${JOBS:-4}"
deb=$(ls "$build"/deb-out/tranzyst_*.deb)
# The package's binaries, before they are stripped, carry no test hook.
"$source/tests/no_test_hooks.sh" "$build/deb/tranzyst" "$build/deb/tranzyst-csv"
# Info and pedantic tags are shown but do not fail; errors and warnings do.
report=$(lintian --display-info --pedantic --tag-display-limit 0 "$deb" 2>&1) || true
printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -Eq '^[EW]: '; then
  echo "lintian reports errors or warnings on $deb" >&2
  exit 1
fi

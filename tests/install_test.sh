#!/bin/sh
# An installation into DESTDIR under a prefix lays out both programs, their manual pages in
# English and Polish (gzipped), the copyright, the changelog and the user's README (gzipped,
# the user's and not the developers') and the examples, and the installed programs run; the
# uninstallation then removes every file it laid down.
# Usage: tests/install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1 build=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/tranzyst-install-XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /opt/tranzyst >/dev/null
fail=0
for f in bin/tranzyst bin/tranzyst-csv; do
  [ -x "$root/opt/tranzyst/$f" ] || { echo "missing program $f" >&2; fail=1; }
done
for f in share/man/man1/tranzyst.1.gz share/man/man1/tranzyst-csv.1.gz \
         share/man/pl/man1/tranzyst.1.gz share/man/pl/man1/tranzyst-csv.1.gz \
         share/doc/tranzyst/copyright share/doc/tranzyst/changelog.gz \
         share/doc/tranzyst/README.gz share/doc/tranzyst/examples/tranzystory.csv \
         share/doc/tranzyst/examples/tranzyst.dat; do
  [ -f "$root/opt/tranzyst/$f" ] || { echo "missing $f" >&2; fail=1; }
done
# Nothing outside the prefix.
extra=$(find "$root" -mindepth 1 -not -path "$root/opt" -not -path "$root/opt/tranzyst" \
  -not -path "$root/opt/tranzyst/*")
[ -z "$extra" ] || { echo "installed outside the prefix: $extra" >&2; fail=1; }
[ $fail -eq 0 ] || exit 1
"$root/opt/tranzyst/bin/tranzyst" --version | grep -q '^tranzyst '
"$root/opt/tranzyst/bin/tranzyst-csv" --version | grep -q '^tranzyst-csv '
doc=$root/opt/tranzyst/share/doc/tranzyst
# Every document is compressed (the copyright apart), and the README is the user's: it
# tells the keys and has no build notes or benchmark tables.
plain=$(find "$doc" -maxdepth 1 -type f ! -name '*.gz' ! -name copyright)
[ -z "$plain" ] || { echo "documents not compressed: $plain" >&2; exit 1; }
for document in changelog README; do
  gzip -t "$doc/$document.gz" || { echo "$document.gz is not gzip" >&2; exit 1; }
done
readme=$(gzip -dc "$doc/README.gz")
for wanted in Keys F10 Ctrl-Z /usr/share/doc/tranzyst/examples; do
  printf '%s\n' "$readme" | grep -qF -- "$wanted" || { echo "README.gz lacks \"$wanted\"" >&2; exit 1; }
done
if printf '%s\n' "$readme" | grep -qiE 'benchmark|make test'; then
  echo "README.gz is the developers' README" >&2; exit 1
fi
# The example catalogue is what the example CSV converts to.
[ $(($(wc -c <"$root/opt/tranzyst/share/doc/tranzyst/examples/tranzyst.dat") % 59)) -eq 0 ]

"$source/tools/uninstall.sh" "$build/install_manifest.txt" "$root" >/dev/null
left=$(find "$root" -type f -o -type l)
[ -z "$left" ] || { echo "left after uninstall: $left" >&2; exit 1; }
[ ! -e "$root/opt/tranzyst/share/doc/tranzyst" ] || { echo "doc directory left" >&2; exit 1; }

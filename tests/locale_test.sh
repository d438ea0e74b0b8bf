#!/bin/sh
# The texts both programs write outside the screen come in the locale's charset: under an
# ISO-8859-2 locale (built here with localedef when the machine can; skipped otherwise) the
# help, the version, the usage lines and the lines on standard error are the UTF-8 texts
# converted to ISO-8859-2 byte for byte; under the C locale they are plain ASCII, with the
# letters spelled as the screen spells them there.
# Usage: tests/locale_test.sh TRANZYST TRANZYST_CSV
set -u
program=$(realpath "$1") csv=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# run LOCALE NAME COMMAND...: standard output and error of the command under LOCALE in NAME.out
# and NAME.err (a UTF-8 run gives the reference).
run() {
  run_locale=$1 run_name=$2
  shift 2
  (cd "$work" && env -u LANGUAGE LC_ALL="$run_locale" "$@" >"$run_name.out" 2>"$run_name.err" </dev/null)
}
# The commands and which of their streams carry the text.
commands() {
  each help "$program" --help
  each version "$program" --version
  each usage "$program" --nieznana
  each no_terminal "$program" plik.dat
  each csv_help "$csv" --help
  each csv_usage "$csv" eksport
  each csv_missing "$csv" export brak.dat
}

# The C library keeps the list it makes of LOCPATH for good; a leak checker of a sanitizer build
# must not count it as the programs'.
printf 'leak:__argz_add_sep\n' >"$work/lsan.supp"
if localedef -i pl_PL -f ISO-8859-2 "$work/pl_PL.ISO-8859-2" >/dev/null 2>&1; then
  each() {
    name=$1
    shift
    run C.UTF-8 "$name.utf8" "$@"
    LOCPATH=$work LSAN_OPTIONS=suppressions=$work/lsan.supp:print_suppressions=0 run pl_PL.ISO-8859-2 "$name.latin2" "$@"
    for stream in out err; do
      iconv -f UTF-8 -t ISO-8859-2 "$work/$name.utf8.$stream" >"$work/$name.want.$stream" ||
        { echo "$name: the UTF-8 $stream does not convert" >&2; fail=1; }
      cmp -s "$work/$name.want.$stream" "$work/$name.latin2.$stream" ||
        { echo "$name: standard $stream under ISO-8859-2:" >&2; od -c "$work/$name.latin2.$stream" | head -5 >&2; fail=1; }
    done
  }
  commands
  # The texts do carry Polish letters, so the comparison above means something.
  grep -q "$(printf 'U\277ycie')" "$work/help.latin2.out" || { echo "help: no ż in ISO-8859-2" >&2; fail=1; }
  grep -q "$(printf 'u\277ycie')" "$work/usage.latin2.err" || { echo "usage: no ż in ISO-8859-2" >&2; fail=1; }
  grep -q "$(printf 'Zamienia katalog')" "$work/csv_help.latin2.out" || { echo "csv help missing" >&2; fail=1; }
else
  echo "locale_test: no ISO-8859-2 locale can be built here; that part is skipped"
fi

# Under the C locale: ASCII alone, the letters as the screen's stand-ins.
each() {
  name=$1
  shift
  run C "$name.c" "$@"
  if LC_ALL=C grep -q "$(printf '[\200-\377]')" "$work/$name.c.out" "$work/$name.c.err"; then
    echo "$name: a byte above ASCII under the C locale" >&2
    fail=1
  fi
}
commands
grep -q '^Uzycie: tranzyst \[PLIK\]$' "$work/help.c.out" || { echo "help under C: $(head -n 1 "$work/help.c.out")" >&2; fail=1; }
grep -q 'potrzebny jest terminal tekstowy' "$work/no_terminal.c.err" || { echo "no terminal under C: $(cat "$work/no_terminal.c.err")" >&2; fail=1; }
exit $fail

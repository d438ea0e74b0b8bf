#!/usr/bin/env bash
# Makes sure the Debian packages that the build and the tests need are installed, make
# included: script/run and script/test call it on a machine that may have nothing but a
# minimal Debian, so it needs only bash, dpkg and apt-get. As root it installs the missing
# packages with apt-get; as any other user it prints the one line to run and exits 1.
# Usage: tools/deps.sh [build|test|bench|package|fuzz|all]
set -euo pipefail

build=(cmake make g++ pkg-config libncurses-dev libadplug-dev libasound2-dev libxxhash-dev)
# locales: the sources from which tests/locale_test.sh builds an ISO-8859-2 locale.
test=(libgtest-dev tmux python3 ncurses-base man-db groff-base locales)
# The report is a Python script; the CSV figures come from /usr/bin/time, the terminal's from tmux.
bench=(libbenchmark-dev libsqlite3-dev python3 time tmux ncurses-base)
fuzz=(clang libclang-rt-14-dev)
# cpack finds the shared libraries of the binaries with dpkg-shlibdeps, and needs file(1) to
# see them; lintian checks the package (make test-package).
package=(dpkg-dev file lintian)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  bench) wanted=("${build[@]}" "${bench[@]}") ;;
  package) wanted=("${build[@]}" "${package[@]}") ;;
  fuzz) wanted=("${build[@]}" "${fuzz[@]}") ;;
  all) wanted=("${build[@]}" "${test[@]}" "${bench[@]}" "${package[@]}" "${fuzz[@]}") ;;
  *) echo "usage: $0 [build|test|bench|package|fuzz|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # Each package once, though two lists may name it.
    case " ${missing[*]-} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  # apt's own chatter goes to a log that is shown only when it fails. A minimal system has
  # no package lists yet, hence the update.
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp "${TMPDIR:-/tmp}/tranzyst-apt-XXXXXX.log")
  "$(dirname "$0")/step.sh" "$log" "Installing: ${missing[*]}" \
    sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"' apt "${missing[@]}"
  rm -f "$log"
elif command -v sudo >/dev/null 2>&1; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
else
  # No sudo (a minimal system has none): the line is for root, through su or a root shell.
  echo "Missing Debian packages. Install them as root with:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi

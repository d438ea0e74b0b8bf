#!/bin/sh
# The README's quick start on a bare Debian: a minimal bookworm (debootstrap --variant=minbase:
# no make, git, compiler or sudo) holding only the project's files. There a user who is not
# root is shown the one apt-get line (no sudo: there is none) and stopped; root gets
# `script/run --version` (the build packages installed, the program built and started) and
# `script/test` (the test packages too, the quick suite passed), each printing one line a
# step and the test ending with its count line. Needs root, debootstrap and Debian's
# mirror; skipped (77) without root or debootstrap, or where no system can be made.
# Usage: tests/quickstart_test.sh SOURCE_DIR   (TRANZYST_DEBIAN_MIRROR picks the mirror)
set -eu
source=$(cd "$1" && pwd)
mirror=${TRANZYST_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "skipped: debootstrap and chroot need root"; exit 77; }
command -v debootstrap >/dev/null 2>&1 || { echo "skipped: no debootstrap (apt-get install debootstrap)"; exit 77; }
command -v unshare >/dev/null 2>&1 || { echo "skipped: no unshare"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tranzyst-minbase-XXXXXX")
# The system's /dev and /proc are mounted only inside a private mount namespace (below), so
# they are gone when it ends; --one-file-system keeps rm out of anything still mounted.
trap 'rm -rf --one-file-system "$work"' EXIT
trap 'exit 143' TERM HUP INT
root=$work/root
echo "debootstrap --variant=minbase bookworm from $mirror"
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log"
  echo "skipped: debootstrap could not make a minimal system here"
  exit 77
fi

# The project's files: what git tracks or would track (no build directory, no catalogue),
# or without git the tree less its build directories.
mkdir "$root/src"
if command -v git >/dev/null 2>&1 && git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
     tar --null --ignore-failed-read -T - -cf -) | tar -C "$root/src" -xf -
else
  tar -C "$source" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
    tar -C "$root/src" -xf -
fi
for tool in make git g++ cmake sudo; do
  if chroot "$root" sh -c "command -v $tool" >/dev/null 2>&1; then
    echo "the minimal system has $tool already" >&2
    exit 1
  fi
done

# Runs a command in the minimal system as a fresh root login would, with the terminals
# (tmux in the tests) and /proc it needs.
inside() {
  unshare --mount --propagation private sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" &&
      mount --bind /dev/pts "$root/dev/pts" || exit 125
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"' \
    inside "$root" "$@"
}

fail=0
# Each command's whole output is kept; a step's line is one of these (the count line apart).
step_line='^(Installing: |Configuring |Building |Running |Missing Debian packages|  apt-get install )'
check() {  # check NAME WANT_STATUS COMMAND...: runs COMMAND inside, its output in NAME.out
  name=$1 want=$2
  shift 2
  echo "$name: $*"
  status=0
  inside "$@" >"$work/$name.out" 2>&1 </dev/null || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "$name: status $status, want $want; its output:" >&2
    cat "$work/$name.out" >&2
    fail=1
    return 1
  fi
}

# Not root: the one line to run, without sudo, and nothing built.
for what in run test; do
  if check "user-$what" 1 setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "cd /src && script/$what"; then
    line=$(grep '^  apt-get install ' "$work/user-$what.out" || true)
    for package in make g++; do
      case " $line " in
        *" $package "*) ;;
        *) echo "user-$what: the apt-get line lacks $package: $line" >&2; fail=1 ;;
      esac
    done
    if [ "$what" = test ] && ! printf '%s\n' "$line" | grep -q libgtest-dev; then
      echo "user-test: the apt-get line lacks the test packages: $line" >&2; fail=1
    fi
    [ ! -e "$root/src/build" ] || { echo "user-$what: something was built" >&2; fail=1; }
  fi
done

# Root: the program built and started (--version ends it at once), then the tests.
if check root-run 0 sh -c 'cd /src && script/run --version'; then
  grep -q '^tranzyst ' "$work/root-run.out" ||
    { echo "root-run: no version line:" >&2; cat "$work/root-run.out" >&2; fail=1; }
fi
if check root-test 0 sh -c 'cd /src && script/test'; then
  last=$(tail -n 1 "$work/root-test.out")
  printf '%s\n' "$last" | grep -Eq '^[0-9]+ passed, 0 failed(, [0-9]+ skipped)?$' ||
    { echo "root-test: the last line is not the count: $last" >&2; fail=1; }
  other=$(sed '$d' "$work/root-test.out" | grep -Ev "$step_line" || true)
  [ -z "$other" ] || { echo "root-test: lines that are not steps:" >&2; printf '%s\n' "$other" >&2; fail=1; }
  [ -s "$root/src/build/logs/test.log" ] || { echo "root-test: no build/logs/test.log" >&2; fail=1; }
fi
for name in user-run user-test root-run root-test; do
  [ -f "$work/$name.out" ] && { echo "--- $name"; cat "$work/$name.out"; }
done
exit $fail

#!/bin/sh
# The arrows between the folders point one way: a file may include only its own folder and the
# folders below it, and only platform/ includes the terminal, the clock or the POSIX calls.
#   platform/ at the bottom; store/ and ui/ above it, ui/ reading the record's value types
#   (store/record.h) and nothing else of store/, store/ nothing of ui/; view/ above both;
#   order/ above view/; edit/ above store/ and ui/; app/ above all of these; csv/, bench/,
#   fuzz/ and tests/ may include anything.
# Usage: tools/check_includes.sh [ROOT]   (exit 1 and one line per wrong include)
#        tools/check_includes.sh --self-test   (the check finds planted wrong includes)
set -u

# The folders and project headers each folder may include, besides its own folder.
allowed() {
  case "$1" in
    platform) echo "" ;;
    store) echo "platform" ;;
    ui) echo "platform store/record.h" ;;
    view) echo "platform store ui" ;;
    order) echo "platform store ui view" ;;
    edit) echo "platform store ui" ;;
    app) echo "platform store ui view order edit" ;;
    *) echo "*" ;;
  esac
}

# System headers of the terminal, the clock, signals and the POSIX file calls.
HOST_ONLY='^(n?curses(w/.*)?\.h|ncursesw?/.*|term\.h|termios\.h|unistd\.h|fcntl\.h|poll\.h|sys/.*|signal\.h|csignal|time\.h|ctime|chrono|dirent\.h)$'

check() {
  root=$1
  status=0
  for folder in platform store ui view order edit app; do
    [ -d "$root/$folder" ] || continue
    may=$(allowed "$folder")
    for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
      [ -f "$file" ] || continue
      grep -n '^[[:space:]]*#[[:space:]]*include' "$file" | while IFS= read -r line; do
        number=${line%%:*}
        target=$(printf '%s\n' "$line" | sed -n 's/.*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p')
        [ -n "$target" ] || continue
        case "$line" in
          *'<'*)
            if [ "$folder" != platform ] && printf '%s\n' "$target" | grep -Eq "$HOST_ONLY"; then
              echo "${file#"$root"/}:$number: <$target> belongs to platform/ only"
            fi
            continue ;;
        esac
        top=${target%%/*}
        [ "$top" = "$target" ] && continue  # a header beside the file
        [ "$top" = "$folder" ] && continue
        ok=no
        for entry in $may; do
          if [ "$entry" = "$top" ] || [ "$entry" = "$target" ]; then ok=yes; fi
        done
        [ $ok = yes ] || echo "${file#"$root"/}:$number: \"$target\" points up from $folder/"
      done
    done
  done | { found=0; while IFS= read -r problem; do echo "$problem"; found=1; done; exit $found; }
}

if [ "${1:-}" = "--self-test" ]; then
  tree=$(mktemp -d) || exit 2
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/store" "$tree/ui" "$tree/order" "$tree/app" "$tree/platform"
  printf '#include "store/catalogue.h"\n#include "platform/host.h"\n' >"$tree/store/fine.cpp"
  printf '#include "store/record.h"\n#include <cstdint>\n' >"$tree/ui/fine.h"
  printf '#include "app/pages.h"\n' >"$tree/order/up.cpp"
  printf '#include "ui/prompt.h"\n' >"$tree/store/sideways.cpp"
  printf '#include "store/catalogue.h"\n' >"$tree/ui/more.cpp"
  printf '#include <unistd.h>\n' >"$tree/app/posix.cpp"
  printf '#include "view/table.h"\n' >"$tree/platform/up.h"
  found=$(check "$tree")
  expected='app/posix.cpp:1: <unistd.h> belongs to platform/ only
order/up.cpp:1: "app/pages.h" points up from order/
platform/up.h:1: "view/table.h" points up from platform/
store/sideways.cpp:1: "ui/prompt.h" points up from store/
ui/more.cpp:1: "store/catalogue.h" points up from ui/'
  if [ "$(printf '%s\n' "$found" | sort)" != "$expected" ]; then
    echo "check_includes.sh: the self-test found:"
    printf '%s\n' "$found"
    exit 1
  fi
  exit 0
fi

check "${1:-$(dirname "$0")/..}"

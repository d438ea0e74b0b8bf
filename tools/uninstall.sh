#!/usr/bin/env bash
# Removes what an installation laid down, by its list of files (one path a line, CMake's
# install_manifest.txt), and then the program's own directories once they are empty. Shared
# directories (bin, man1, ...) stay even when empty: they are not ours. CMake's list names
# the files without DESTDIR; give the installation's DESTDIR as the second argument.
# Usage: tools/uninstall.sh FILE_LIST [DESTDIR]
set -euo pipefail
manifest=$1 destdir=${2:-}
if [ ! -f "$manifest" ]; then
  echo "Nothing to uninstall: $manifest is missing (make install writes it)." >&2
  exit 1
fi
count=0
dirs=()
while IFS= read -r file || [ -n "$file" ]; do  # the list has no final line end
  [ -n "$file" ] || continue
  file=$destdir$file
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    count=$((count + 1))
  fi
  dir=$(dirname -- "$file")
  while [ "$(basename -- "$dir")" != / ] && [ "$dir" != / ]; do
    case $(basename -- "$dir") in
      tranzyst|examples) dirs+=("$dir") ;;
    esac
    dir=$(dirname -- "$dir")
  done
done <"$manifest"
# Deepest first, so that examples/ goes before the directory that holds it.
if [ ${#dirs[@]} -gt 0 ]; then
  printf '%s\n' "${dirs[@]}" | sort -ru | while IFS= read -r dir; do
    rmdir -- "$dir" 2>/dev/null || true
  done
fi
echo "Removed $count files listed in $manifest"

#!/bin/sh
# Strips a binary for the Debian package as Debian's own packages are stripped: the debugging
# symbols, and the .comment and .note sections that only name the compiler.
# cpack calls it through CMAKE_STRIP (tools/package.sh) with the file as the one argument.
exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"

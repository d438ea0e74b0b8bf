#!/usr/bin/python3
"""The arrows between the folders point one way, read from the compiler's own include graph.

A file of a layer may include only its own folder and the folders below it, and only platform/
includes the terminal, the clock, signals, the POSIX calls, files or streams:
  platform/ at the bottom; store/ and ui/ above it, ui/ reading the record's value types
  (store/record.h) and nothing else of store/, store/ nothing of ui/; view/ above both;
  order/ above view/; edit/ above store/ and ui/; app/ above all of these; csv/, bench/,
  fuzz/ and tests/ may include anything.
Every C or C++ file of a layer (subfolders included, headers and .hpp files too) is run through
the preprocessor with the build's own flags (compile_commands.json) and -H, which names each
file as the compiler resolves it: what counts is what is included, however it is spelt (angle
brackets, a comment after it, a macro, a path with ..). Each file is checked as a translation
unit of its own, so each of its includes is named where it stands, also a system header that an
earlier include already brought in (their guards let -H see them again). A #pragma once header
is named the first time only; one brought in by an allowed header of the same file is allowed
to it as well, for a layer may include whatever the headers it may include do (store/record.h,
ui/'s one header of store/, includes no other project header).

Usage: tools/check_includes.py [--compile-commands FILE] [ROOT]  (exit 1, one line per wrong
       include or file that cannot be preprocessed)
       tools/check_includes.py --self-test  (plants every spelling and checks each one fails)
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

LAYERS = ["platform", "store", "ui", "view", "order", "edit", "app"]

# The folders, and single project headers, each layer may include besides its own folder.
ALLOWED = {
    "platform": [],
    "store": ["platform"],
    "ui": ["platform", "store/record.h"],
    "view": ["platform", "store", "ui"],
    "order": ["platform", "store", "ui", "view"],
    "edit": ["platform", "store", "ui"],
    "app": ["platform", "store", "ui", "view", "order", "edit"],
}

# System headers of the terminal, the clock, signals, the POSIX calls, files and streams: for
# platform/ only.
HOST_ONLY = re.compile(
    r"^(n?curses(w/.*)?\.h|ncursesw?/.*|term\.h|termios\.h|unistd\.h|fcntl\.h|poll\.h|sys/.*"
    r"|signal\.h|csignal|time\.h|ctime|chrono|dirent\.h|glob\.h|ftw\.h|fts\.h|aio\.h"
    r"|cstdio|stdio\.h|stdio_ext\.h|fstream|iostream|istream|ostream|sstream|strstream"
    r"|spanstream|syncstream|streambuf|ios|iosfwd|iomanip|print|filesystem)$")

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".ipp", ".tcc")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".ipp", ".tcc")


def layer_files(root):
    for layer in LAYERS:
        for directory, _, names in os.walk(os.path.join(root, layer)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.realpath(os.path.join(directory, name))


def flags_of(entry):
    """The entry's compiler and flags without its source, its output and its dependency file."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = entry["file"]
    kept = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD", "-M", "-MM") or word == source:
            continue
        if os.path.realpath(os.path.join(entry["directory"], word)) == os.path.realpath(
                os.path.join(entry["directory"], source)):
            continue
        kept.append(word)
    return kept


def runs(root, compile_commands):
    """(file, flags, directory) for every file of the layers: its build's compilation (each of
    them, when it is built twice), or, for a file the build does not compile (a header), the
    flags of a file of the same folder."""
    entries = []
    if compile_commands:
        with open(compile_commands) as f:
            entries = json.load(f)
    by_file = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        by_file.setdefault(path, []).append((flags_of(entry), entry["directory"]))
    folder_flags = {}
    for path, compilations in by_file.items():
        top = top_folder(root, path)
        if top in LAYERS:
            folder_flags.setdefault(top, compilations[0])
    default = next(iter(folder_flags.values()), (["c++", "-std=c++20", "-I" + root], root))
    result = []
    for path in layer_files(root):
        if path in by_file:
            result += [(path, flags, directory) for flags, directory in by_file[path]]
        else:
            flags, directory = folder_flags.get(top_folder(root, path), default)
            language = "c" if path.endswith(".c") else "c++"
            result.append((path, flags + ["-x", language], directory))
    return result


def top_folder(root, path):
    relative = os.path.relpath(path, root)
    if relative.startswith(".."):
        return None
    return relative.split(os.sep)[0]


def search_directories(compiler):
    """The compiler's own include directories, longest first."""
    found = []
    for language in ("c++", "c"):
        try:
            out = subprocess.run([compiler, "-x", language, "-E", "-v", "-"], input="",
                                 capture_output=True, text=True).stderr
        except OSError:
            continue
        inside = False
        for line in out.splitlines():
            if line.startswith("#include <...> search starts here"):
                inside = True
            elif line.startswith("End of search list"):
                inside = False
            elif inside:
                found.append(os.path.realpath(line.strip()))
    return sorted(set(found), key=len, reverse=True)


def system_name(path, directories):
    for directory in directories:
        if path.startswith(directory + os.sep):
            return os.path.relpath(path, directory)
    return os.path.basename(path)


def edges(path, flags, directory):
    """The include edges the preprocessor takes from the file down: (includer, included), both
    real paths; or an error text."""
    command = flags + ["-E", "-H", "-w", "-o", os.devnull, path]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    if done.returncode != 0:
        first = next((line for line in done.stderr.splitlines() if "error" in line), "")
        return None, first.strip()
    stack = [path]
    found = []
    for line in done.stderr.splitlines():
        match = re.match(r"^(\.+) (.*)$", line)
        if not match:
            continue
        depth = len(match.group(1))
        included = os.path.realpath(os.path.join(directory, match.group(2)))
        if depth > len(stack):
            continue  # cannot happen: -H names every level
        stack = stack[:depth] + [included]
        found.append((stack[depth - 1], included))
    return found, None


def check(root, compile_commands=None):
    root = os.path.realpath(root)
    work = runs(root, compile_commands)
    compilers = {flags[0] for _, flags, _ in work} or {"c++"}
    directories = sorted({d for c in compilers for d in search_directories(c)},
                         key=len, reverse=True)
    problems = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        results = list(pool.map(lambda run: (run[0], edges(*run)), work))
    for path, (found, error) in results:
        if found is None:
            problems.add(f"{os.path.relpath(path, root)}: cannot be preprocessed: {error}")
            continue
        for includer, included in found:
            folder = top_folder(root, includer)
            if folder not in LAYERS:
                continue  # a system header, or a folder that may include anything
            name = os.path.relpath(includer, root)
            target_folder = top_folder(root, included)
            if target_folder is None:
                header = system_name(included, directories)
                if folder != "platform" and HOST_ONLY.match(header):
                    problems.add(f"{name}: includes <{header}>, which belongs to platform/ only")
                continue
            target = os.path.relpath(included, root)
            if target_folder == folder:
                continue
            if target_folder in ALLOWED[folder] or target in ALLOWED[folder]:
                continue
            problems.add(f"{name}: includes {target}, which is not below {folder}/")
    return sorted(problems)


# ---- The self-test -------------------------------------------------------------------------
PLANTED = {
    # Headers the planted files include.
    "app/pages.h": "#pragma once\n",
    "app/shell.h": "#pragma once\n",
    "ui/prompt.h": "#pragma once\n",
    "store/catalogue.h": "#pragma once\n",
    "store/record.h": "#pragma once\n#include <cstdint>\n",
    "view/table.h": "#pragma once\n",
    "platform/host.h": "#pragma once\n",
    # Allowed.
    "store/fine.cpp": '#include "store/catalogue.h"\n#include "platform/host.h"\n#include <string>\n',
    "ui/fine.h": '#pragma once\n#include "store/record.h"\n#include <cstdint>\n',
    "platform/posix.cpp": "#include <unistd.h>\n#include <cstdio>\n#include <fstream>\n",
    "csv/anything.cpp": '#include "app/pages.h"\n#include <cstdio>\n',
    # Upward, in every spelling.
    "store/angle.cpp": "#include <app/pages.h>\n",
    "store/comment.cpp": '#include "app/shell.h" // a<b\n',
    "store/sub/deep.cpp": '#include "app/shell.h"\n',
    "store/upward.hpp": '#pragma once\n#include "app/pages.h"\n',
    "store/relative.cpp": '#include "../app/pages.h"\n',
    "store/macro.cpp": '#define PAGES "app/pages.h"\n#include PAGES\n',
    "store/sideways.cpp": '#include "ui/prompt.h"\n',
    "order/up.cpp": '#include "app/pages.h"\n',
    "ui/more.cpp": '#include "store/catalogue.h"\n',
    "platform/up.h": '#pragma once\n#include "view/table.h"\n',
    # The host's system headers, files and streams, outside platform/.
    "app/posix.cpp": "#include <unistd.h>\n",
    "store/file.cpp": "#include <fstream>\n",
    "ui/cfile.cpp": "#include <cstdio>\n",
    "view/paths.cpp": "#include <filesystem>\n",
    "edit/cstdio.c": "#include <stdio.h>\n",
    "order/late.cpp": "#include <string>\n#include <cstdio>\n#include <iostream>\n",
    # A file that cannot be read is no pass.
    "store/missing.cpp": '#include "app/gone.h"\n',
}
EXPECTED = [
    "app/posix.cpp: includes <unistd.h>, which belongs to platform/ only",
    "edit/cstdio.c: includes <stdio.h>, which belongs to platform/ only",
    "order/late.cpp: includes <cstdio>, which belongs to platform/ only",
    "order/late.cpp: includes <iostream>, which belongs to platform/ only",
    "order/up.cpp: includes app/pages.h, which is not below order/",
    "platform/up.h: includes view/table.h, which is not below platform/",
    "store/angle.cpp: includes app/pages.h, which is not below store/",
    "store/comment.cpp: includes app/shell.h, which is not below store/",
    "store/file.cpp: includes <fstream>, which belongs to platform/ only",
    "store/macro.cpp: includes app/pages.h, which is not below store/",
    "store/missing.cpp: cannot be preprocessed:",
    "store/relative.cpp: includes app/pages.h, which is not below store/",
    "store/sideways.cpp: includes ui/prompt.h, which is not below store/",
    "store/sub/deep.cpp: includes app/shell.h, which is not below store/",
    "store/upward.hpp: includes app/pages.h, which is not below store/",
    "ui/cfile.cpp: includes <cstdio>, which belongs to platform/ only",
    "ui/more.cpp: includes store/catalogue.h, which is not below ui/",
    "view/paths.cpp: includes <filesystem>, which belongs to platform/ only",
]


def self_test():
    with tempfile.TemporaryDirectory() as tree:
        for name, text in PLANTED.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "w") as f:
                f.write(text)
        found = check(tree)
    # The reason a file cannot be preprocessed is the compiler's; only its start is fixed.
    shown = [p.split(" cannot be preprocessed:")[0] + " cannot be preprocessed:"
             if " cannot be preprocessed:" in p else p for p in found]
    if shown != EXPECTED:
        print("check_includes.py: the self-test found:")
        print("\n".join(found))
        print("and expected:")
        print("\n".join(EXPECTED))
        return 1
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    args = argv[1:]
    compile_commands = None
    if args[:1] == ["--compile-commands"]:
        compile_commands = args[1]
        args = args[2:]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root, compile_commands)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The layers' libraries call only down: read from the symbols the linker resolves.

Each layer is one or more static libraries of the build (platform, store, ui, view, order,
edit, app). A call that a library leaves to the linker must be resolved by its own layer or a
layer below it (the table of tools/check_includes.py; ui/ reaches only the record's code of
store/, the member built from store/record.cpp), or by no layer library at all: the host and the
file calls, which each executable brings, and the system's libraries. This sees what the include
check cannot: a function of a layer above declared by hand and called.

Usage: tools/check_links.py LAYER=ARCHIVE...  (exit 1, one line per call that points up)
       tools/check_links.py --self-test  (plants a call up and a call sideways; each must fail)
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_includes import ALLOWED, LAYERS  # noqa: E402


def symbols(archive, kind):
    """{member: set of demangled symbols} of the archive, defined or undefined."""
    flag = "--defined-only" if kind == "defined" else "--undefined-only"
    out = subprocess.run(["nm", "-C", flag, archive], capture_output=True, text=True, check=True).stdout
    members = {}
    member = None
    for line in out.splitlines():
        if not line.strip():
            continue
        if line.endswith(":") and not line.startswith(" "):
            member = line[:-1]
            members.setdefault(member, set())
            continue
        if member is None:
            continue
        # "ADDRESS TYPE NAME" when defined, "TYPE NAME" when not; names hold blanks.
        words = line.split(None, 2 if kind == "defined" else 1)
        if len(words) == (3 if kind == "defined" else 2):
            members[member].add(words[-1])
    return members


def may_use(user, layer, member):
    if user == layer:
        return True
    for entry in ALLOWED[user]:
        if entry == layer:
            return True
        # A single header of a layer: the member built from its source.
        folder, _, header = entry.partition("/")
        if folder == layer and header and member == os.path.splitext(header)[0] + ".cpp.o":
            return True
    return False


def check(layers):
    """layers: [(layer, archive)]. The calls that point up, as lines."""
    definers = {}  # symbol -> [(layer, member)]
    for layer, archive in layers:
        for member, names in symbols(archive, "defined").items():
            for name in names:
                definers.setdefault(name, []).append((layer, member))
    problems = set()
    for layer, archive in layers:
        for member, names in symbols(archive, "undefined").items():
            for name in names:
                found = definers.get(name)
                if not found or any(may_use(layer, l, m) for l, m in found):
                    continue
                l, m = found[0]
                problems.add(f"{layer}/ ({os.path.basename(archive)}: {member}) calls {name}, "
                             f"of {l}/ ({m}), which is not below {layer}/")
    return sorted(problems)


PLANTED = {
    "store": {"record.cpp": "namespace store { int Record() { return 1; } }\n",
              "catalogue.cpp": "namespace store { int Record(); int Open() { return Record(); } }\n"
                               "namespace app { void Run(); }\n"
                               "namespace store { void Up() { app::Run(); } }\n"},
    "ui": {"prompt.cpp": "namespace store { int Record(); int Open(); }\n"
                         "namespace ui { int Ask() { return store::Record() + store::Open(); } }\n"},
    "app": {"shell.cpp": "namespace ui { int Ask(); }\n"
                         "namespace app { void Run() { ui::Ask(); } }\n"},
}
EXPECTED = [
    "store/ (libstore.a: catalogue.cpp.o) calls app::Run(), of app/ (shell.cpp.o), which is not below store/",
    "ui/ (libui.a: prompt.cpp.o) calls store::Open(), of store/ (catalogue.cpp.o), which is not below ui/",
]


def self_test():
    with tempfile.TemporaryDirectory() as tree:
        layers = []
        for layer, sources in PLANTED.items():
            objects = []
            for name, text in sources.items():
                source = os.path.join(tree, name)
                with open(source, "w") as f:
                    f.write(text)
                objects.append(source + ".o")
                subprocess.run(["c++", "-c", source, "-o", objects[-1]], check=True)
            archive = os.path.join(tree, f"lib{layer}.a")
            subprocess.run(["ar", "rcs", archive] + objects, check=True)
            layers.append((layer, archive))
        found = check(layers)
    if found != EXPECTED:
        print("check_links.py: the self-test found:")
        print("\n".join(found))
        print("and expected:")
        print("\n".join(EXPECTED))
        return 1
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    layers = []
    for arg in argv[1:]:
        layer, _, archive = arg.partition("=")
        if layer not in LAYERS or not archive:
            print(f"check_links.py: not LAYER=ARCHIVE: {arg}")
            return 2
        layers.append((layer, archive))
    problems = check(layers)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

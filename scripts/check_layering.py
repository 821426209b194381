#!/usr/bin/env python3
"""Fails when a subsystem under src/core includes or links a higher one (or a peer), or when
anything under src/core includes Qt Gui or Qt Widgets.

usage: check_layering.py <source dir> [<Qt include dir>]
       check_layering.py --self-test
"""
import os
import re
import sys

# Lower levels first; folders on one level are peers and stay apart (they meet through hooks that
# the composition unit beside main.cpp installs).
LEVELS = [
    ["platform"],
    ["model"],
    ["preferences", "database"],
    ["content", "markdown"],
    ["transport"],
    ["store"],
    ["receive", "rules", "ai"],
    ["signatures", "followup", "aipanels"],
    ["mcp"],
    ["automation"],
    ["viewmodel"],
    ["ui"],
]
# Lower subsystems that a folder still reaches only through interfaces installed by the composition.
THROUGH_BACKENDS = {"mcp": {"store"}}
LEVEL = {name: i for i, names in enumerate(LEVELS) for name in names}
GUI_MODULES = ("QtGui", "QtWidgets", "QtWebEngineWidgets", "QtWebEngineCore", "QtOpenGL", "QtSvg")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LINK = re.compile(r'\b(orvelle_[a-z]+|Qt6::[A-Za-z]+)\b')


def gui_header_names(qt_include_dir):
    names = set()
    if not qt_include_dir:
        return names
    for module in GUI_MODULES:
        folder = os.path.join(qt_include_dir, module)
        if os.path.isdir(folder):
            names.update(n for n in os.listdir(folder) if n.startswith("Q") and "." not in n)
    return names


def allowed(source, target):
    if target in THROUGH_BACKENDS.get(source, ()):
        return False
    return target == source or LEVEL[target] < LEVEL[source]


def self_test():
    """A tree with one upward include, one peer link, one GUI include and mcp reaching the store must
    give four faults."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        write("src/core/model/a.h", '#include "platform/log.h"\n#include "store/email_store.h"\n')
        write("src/core/rules/CMakeLists.txt", "orvelle_core_library(rules DEPS orvelle_ai Qt6::Core)\n")
        write("src/core/platform/b.cpp", "#include <QtGui/QImage>\n#include <QString>\n")
        write("src/core/mcp/c.cpp", '#include "transport/email_service.h"\n#include "store/email_store.h"\n')
        faults = check(root, set())
    expected = 4
    if len(faults) != expected:
        print("self-test: expected %d faults, got: %s" % (expected, faults))
        return False
    return True


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        return 0 if self_test() else 1
    root = sys.argv[1]
    if not self_test():
        return 1
    faults = check(root, gui_header_names(sys.argv[2] if len(sys.argv) > 2 else ""))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s); order: "
              + " < ".join(", ".join(names) for names in LEVELS))
        return 1
    print("layering holds: " + " < ".join(", ".join(names) for names in LEVELS))
    return 0


def check(root, gui_names):
    core = os.path.join(root, "src", "core")
    faults = []
    for sub in sorted(os.listdir(core)):
        folder = os.path.join(core, sub)
        if not os.path.isdir(folder):
            continue
        if sub not in LEVEL:
            faults.append(f"src/core/{sub}: folder has no place in the layer order (scripts/check_layering.py)")
            continue
        for dirpath, _, files in os.walk(folder):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if name == "CMakeLists.txt":
                    for line_no, line in enumerate(text.splitlines(), 1):
                        for dep in LINK.findall(line.split("#", 1)[0]):
                            if dep.startswith("Qt6::"):
                                if "Qt" + dep[5:] in GUI_MODULES:
                                    faults.append(f"{rel}:{line_no}: core links {dep}")
                                continue
                            target = dep[len("orvelle_"):]
                            if target in LEVEL and not allowed(sub, target):
                                faults.append(f"{rel}:{line_no}: {sub} links higher or peer subsystem {target}")
                    continue
                if not name.endswith((".h", ".cpp", ".hpp", ".cc")):
                    continue
                for m in INCLUDE.finditer(text):
                    kind, header = m.group(1), m.group(2)
                    line_no = text.count("\n", 0, m.start()) + 1
                    first = header.split("/", 1)[0]
                    if first in GUI_MODULES or (kind == "<" and header in gui_names):
                        faults.append(f"{rel}:{line_no}: core includes Qt GUI header <{header}>")
                        continue
                    if kind == '"' and "/" in header and first in LEVEL and not allowed(sub, first):
                        faults.append(f"{rel}:{line_no}: {sub} includes higher or peer subsystem \"{header}\"")
    return faults


if __name__ == "__main__":
    sys.exit(main())

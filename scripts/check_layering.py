#!/usr/bin/env python3
"""Fails when a subsystem under src/core includes or links a higher one (or a peer), when
anything under src/core includes Qt Gui or Qt Widgets, or when a C++ string literal outside
src/core/database holds an SQL statement (the database level owns the SQL of every table).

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
# Folders under src/ whose SQL has yet to move into src/core/database; this list empties as they do.
SQL_PENDING = []
# The SQLite connection itself (below the database level) runs its own PRAGMA, BEGIN and
# sqlite_master statements.
SQL_CONNECTION = ["core/platform/sqlite_connection.cpp"]
SQL_OWNER = "core/database"
SQL_STATEMENT = re.compile(
    r"\bSELECT\b[\s\S]*\bFROM\b"
    r"|^\s*SELECT\s+(?:[a-z_*(]|COUNT\b|MAX\b|MIN\b|DISTINCT\b|1\b)"
    r"|\b(?:INSERT|REPLACE)\s+(?:OR\s+[A-Z]+\s+)?INTO\b"
    r"|\bUPDATE\s+[A-Za-z_][\w.]*\s+SET\b|^\s*UPDATE\s+[a-z_]+\b"
    r"|\bDELETE\s+FROM\b"
    r"|\b(?:CREATE|DROP)\s+(?:(?:TEMP|TEMPORARY|UNIQUE|VIRTUAL)\s+)?(?:TABLE|INDEX|TRIGGER|VIEW)\b"
    r"|\bALTER\s+TABLE\b|\bPRAGMA\s+[a-z_]+"
    r"|\bBEGIN\s+(?:DEFERRED|IMMEDIATE|EXCLUSIVE|TRANSACTION)\b")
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


def write_file(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def self_test():
    """A tree with one upward include, one peer link, one GUI include and mcp reaching the store must
    give four faults."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        write = lambda rel, text: write_file(root, rel, text)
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


def string_literals(text):
    """The string literals of C++ source outside comments, adjacent ones joined (as the compiler
    joins them), each with the line it starts on."""
    out = []
    i, n, line = 0, len(text), 1
    pending, pending_line, last_end = None, 0, -1

    def flush():
        nonlocal pending
        if pending is not None:
            out.append((pending_line, pending))
        pending = None

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        raw = re.match(r'R"([^()\\\s]{0,16})\(', text[i:i + 20])
        if c == '"' or raw:
            start_line = line
            if raw:
                close = ")" + raw.group(1) + '"'
                body_start = i + raw.end()
                end = text.find(close, body_start)
                end = n if end < 0 else end
                body = text[body_start:end]
                i = end + len(close)
            else:
                j = i + 1
                while j < n and text[j] != '"' and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                body = text[i + 1:j]
                i = j + 1
            line += body.count("\n")
            if pending is not None and not text[last_end:i - len(body) - 2].strip(" \t\nuLR8"):
                pending += body
            else:
                flush()
                pending, pending_line = body, start_line
            last_end = i
            continue
        if not c.isspace() and pending is not None and i > last_end:
            flush()
        i += 1
    flush()
    return out


def sql_exempt(rel, pending):
    rel = rel.replace(os.sep, "/")[len("src/"):]
    owned = [SQL_OWNER] + pending + SQL_CONNECTION
    return any(rel == place or rel.startswith(place + "/") for place in owned)


def check_sql(root, pending=None):
    pending = SQL_PENDING if pending is None else pending
    faults = []
    src = os.path.join(root, "src")
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".hpp", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if sql_exempt(rel, pending):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line_no, literal in string_literals(text):
                if SQL_STATEMENT.search(literal):
                    faults.append(f"{rel}:{line_no}: SQL outside src/core/database: \"{literal[:60]}\"")
    return faults


def sql_self_test():
    """SQL in literals outside database/ (one plain, one split over adjacent literals, one raw) must
    give three faults; SQL in database/, in a pending folder, in comments and plain words none."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        write = lambda rel, text: write_file(root, rel, text)
        write("src/core/rules/a.cpp", 'auto q = QStringLiteral("SELECT id FROM email_rules WHERE id = ?");\n'
              'auto u = QStringLiteral("UPDATE email_rules "\n    "SET name = ?");\n'
              'auto r = R"(DELETE FROM contacts)";\n')
        write("src/core/database/b.cpp", 'auto q = QStringLiteral("SELECT * FROM email_messages");\n')
        write("src/core/store/c.cpp", 'auto q = QStringLiteral("INSERT INTO email_folders VALUES (?)");\n')
        write("src/ui/d.cpp", '// SELECT id FROM email_messages\n/* "DELETE FROM x" */\n'
              'auto t = tr("Select the messages to update, then delete from the list");\n'
              "auto c = '\"'; auto imap = \"SELECT \\\"INBOX\\\"\";\n")
        faults = check_sql(root, pending=["core/store"])
        # With no folder pending the store's literal counts as well.
        unexempt = check_sql(root, pending=[])
    if len(faults) != 3:
        print("self-test: expected 3 SQL faults, got: %s" % faults)
        return False
    if len(unexempt) != 4:
        print("self-test: expected 4 SQL faults with nothing pending, got: %s" % unexempt)
        return False
    return True


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        return 0 if self_test() and sql_self_test() else 1
    root = sys.argv[1]
    if not self_test() or not sql_self_test():
        return 1
    faults = check(root, gui_header_names(sys.argv[2] if len(sys.argv) > 2 else ""))
    faults += check_sql(root)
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

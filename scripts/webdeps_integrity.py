#!/usr/bin/env python3
"""Writes the C++ header of Subresource Integrity hashes (sha384, base64) of the pinned front-end
files: webdeps_integrity.py <out.h> NAME=FILE..."""
import base64
import hashlib
import sys


def main():
    out = sys.argv[1]
    lines = ["#pragma once", "// Generated at build time from the locked front-end packages; do not edit.", ""]
    for arg in sys.argv[2:]:
        name, path = arg.split("=", 1)
        with open(path, "rb") as f:
            digest = base64.b64encode(hashlib.sha384(f.read()).digest()).decode("ascii")
        lines.append('inline constexpr const char %s[] = "sha384-%s";' % (name, digest))
    text = "\n".join(lines) + "\n"
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

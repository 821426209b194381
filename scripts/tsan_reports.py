#!/usr/bin/env python3
"""scripts/tsan_reports.py LOG...: the ThreadSanitizer reports of a scripts/tsan run in which one of
the two racing accesses is made by instrumented code (ours, or a Qt or standard header inlined into
it): its first frame past the sanitizer's own has a source path. Reports made wholly inside the
uninstrumented libraries are counted and left out. Same reports are folded, the most frequent first."""
import collections
import re
import sys


def main(paths):
    seen = collections.Counter()
    first = {}
    total = 0
    for path in paths:
        with open(path, errors='replace') as f:
            text = f.read()
        for report in text.split('==================\n'):
            if 'WARNING: ThreadSanitizer' not in report:
                continue
            total += 1
            tops = []
            for block in report.split('\n\n')[:2]:
                frames = [line for line in block.splitlines()
                          if re.match(r'\s+#\d+ ', line) and 'libtsan' not in line and 'libqt_sync_for_tsan' not in line]
                if frames:
                    tops.append(frames[0])
            if not any(re.search(r' (\.\./\.\./|/usr/include/)', t) for t in tops):
                continue
            key = tuple(re.sub(r'\(\S+\+0x[0-9a-f]+\)', '', t).split(' ', 5)[-1] for t in tops)
            seen[key] += 1
            first.setdefault(key, report)
    print(f'{total} reports, {sum(seen.values())} with an access in instrumented code, {len(seen)} distinct',
          file=sys.stderr)
    for key, n in seen.most_common():
        print(f'######## seen {n} times')
        print(first[key])


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])

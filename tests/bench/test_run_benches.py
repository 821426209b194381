#!/usr/bin/env python3
"""The bench runner's verdicts on the figure lines the benches print."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import run_benches  # noqa: E402

CASES = [
    # line, figure, verdict
    ("first layout and paint: 12.40 ms (target < 150)", "12.40", "met"),
    ("first layout and paint: 150.00 ms (target < 150)", "150.00", "missed"),
    ("page-down frame: p50 3.1 ms, p95 19.8 ms (target p95 < 16)", "19.8", "missed"),
    ("page-down frame: p50 30.1 ms, p95 9.8 ms (target p95 < 16)", "9.8", "met"),
    ("1000 store changes in 2 s started 3 recounts (target: at most 7)", "3", "met"),
    ("home paint: median 141.0 ms over 5 runs (target < 100)", "141.0", "missed"),
    ("home paint: median 41.0 ms over 200 runs (target < 100)", "41.0", "met"),
    ("exec -> main window painted, over 5 runs: median 350 ms (target <= 300)", "350", "missed"),
    ("second launch with a link -> exit, over 9 runs: median 120 ms (target <= 300)", "120", "met"),
    ("  bold toggle over all: worst of 10 3.20 ms (target < 16)", "3.20", "met"),
    ("derivations over 10000 messages: 30.00 ms (best of 20) (target < 5)", "30.00", "missed"),
    ("  CPU: 0.100 s over 60 s = 2.00 % of a core (target < 1 %)", "2.00", "missed"),
    ("PSS after 30 s: 240.1 MiB (target <= 250)", "240.1", "met"),
    ("home SQL statements: 11535 (target at most 0)", "11535", "missed"),
    ("keystroke -> rows painted: p50 171 ms over 5 runs (target p50 <= 170) missed", "171", "missed"),
    ("x: 5 ms over 3 runs (target < 10) missed", "5", "missed"),
]


class JudgeTest(unittest.TestCase):
    def test_lines(self):
        for line, figure, verdict in CASES:
            with self.subTest(line=line):
                judged = run_benches.judge(line)
                self.assertIsNotNone(judged)
                self.assertEqual(judged[1], figure)
                self.assertEqual(judged[3], verdict)

    def test_line_without_target(self):
        self.assertIsNone(run_benches.judge("scroll frame: p50 3.1 ms, p95 9.8 ms"))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""tools/whole.py fails a build folder in which it runs nothing: one without
tests, and one whose test names a program that ctest cannot find."""
import pathlib
import subprocess
import sys
import tempfile

WHOLE = pathlib.Path(__file__).resolve().parents[2] / "tools" / "whole.py"

CASES = {
    "no tests": "",
    "a missing program": 'add_test(t "/nonexistent/test_x" "--gtest_filter=A.B")\n',
}


def main():
    failures = 0
    for name, tests in CASES.items():
        with tempfile.TemporaryDirectory() as build:
            (pathlib.Path(build) / "CTestTestfile.cmake").write_text(tests)
            done = subprocess.run([sys.executable, str(WHOLE), build],
                                  capture_output=True, text=True)
            last = done.stdout.strip().splitlines()[-1:]
            if done.returncode == 0 or last != ["whole: 0 passed, 1 failed"]:
                failures += 1
                print(f"{name}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    print(f"whole.py: {len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

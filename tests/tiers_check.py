#!/usr/bin/env python3
"""Every test of a build tree is in exactly one tier (cmake/test_tiers.cmake):
prints each test in none or in several, and exits 1 if there is one.

    tiers_check.py CTEST BUILD_DIR TIER...

Reads the tests as CTest lists them, those that GoogleTest's discovery
added at build time included.
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    ctest, build, tiers = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    wrong = []
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        theirs = sorted(set(labels) & tiers)
        if len(theirs) != 1:
            wrong.append(f"{test['name']}: {', '.join(theirs) if theirs else 'no tier'}")
    for line in wrong:
        print(line)
    print(f"{len(tests)} tests, {len(wrong)} not in exactly one tier of {', '.join(sorted(tiers))}")
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()

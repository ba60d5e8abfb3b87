"""check-skips.py LIST REPORT...: the tests skipped in the REPORTs (gtest XML, or CTest's JUnit
XML) are exactly those that LIST expects, each for its reason. A line of LIST is a test name
pattern (fnmatch), whitespace, and the reason that the skip message must contain; # begins a
comment. Fails on a skip that LIST does not name, a skip for another reason, and a line of LIST
that no skipped test matched."""

import fnmatch
import sys
import xml.etree.ElementTree as ET


def expected_skips(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                pattern, _, reason = line.partition(" ")
                yield pattern, reason.strip()


def skipped_tests(report):
    """(name, what was said about the skip) of each skipped test."""
    for case in ET.parse(report).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None and case.get("result") != "skipped":
            continue
        classname, name = case.get("classname", ""), case.get("name", "")
        # gtest gives the suite as classname; CTest gives the whole name in both.
        full = name if name.startswith(classname) else f"{classname}.{name}"
        said = "" if skipped is None else skipped.get("message", "") + (skipped.text or "")
        said += "".join(out.text or "" for out in case.iter("system-out"))
        yield full.split("  #")[0].strip(), said


def main():
    expected = list(expected_skips(sys.argv[1]))
    matched = set()
    problems = []
    count = 0
    for report in sys.argv[2:]:
        for name, said in skipped_tests(report):
            count += 1
            rule = next((r for r in expected if fnmatch.fnmatchcase(name, r[0])), None)
            if rule is None:
                problems.append(f"{name} was skipped, which {sys.argv[1]} does not expect")
                continue
            matched.add(rule)
            if rule[1] not in said:
                problems.append(f"{name} was skipped, but not for the reason \"{rule[1]}\"")
    for rule in expected:
        if rule not in matched:
            problems.append(f"no test matching {rule[0]} was skipped: {sys.argv[1]} is stale")
    for problem in problems:
        print(f"check-skips: {problem}", file=sys.stderr)
    if not problems:
        print(f"{count} skipped, each as {sys.argv[1]} expects")
    sys.exit(1 if problems else 0)


main()

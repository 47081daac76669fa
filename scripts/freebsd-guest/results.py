#!/usr/bin/env python3
"""Reads the results that the FreeBSD guest wrote to its results disk (see
the guest's rc beside this file), says for each test whether it passed,
failed or skipped (with GoogleTest's reason), and exits with status 1 when
any test failed, ended without a report, or the guest wrote no results.

    results.py DISK
"""

import re
import sys
import xml.etree.ElementTree as ElementTree


def read_files(disk):
    """The files on the disk, by name; None when the guest did not finish."""
    with open(disk, "rb") as stream:
        data = stream.read().split(b"\0", 1)[0].decode("utf-8", "replace")
    if not data.endswith("\n=== end\n"):
        return None
    files = {}
    for part in data[: -len("\n=== end\n")].split("\n=== file ")[1:]:
        name, _, content = part.partition("\n")
        files[name] = content
    return files


def verdict(files, number):
    """(result, detail) of the test numbered number: result is passed,
    failed or skipped; detail is the skip's reason or what failed."""
    status = files.get(f"{number}.status", "").strip()
    log = files.get(f"{number}.log", "")
    report = files.get(f"{number}.xml")
    if report is None:
        return "failed", f"no report, exit status {status or 'unknown'} (137: its time ran out)\n{log}"
    case = ElementTree.fromstring(report).find(".//testcase")
    if case is None:
        return "failed", f"the filter ran no test, exit status {status}\n{log}"
    failures = case.findall("failure")
    if failures:
        return "failed", "\n".join(failure.get("message", "") for failure in failures)
    if case.get("result") == "skipped" or case.find("skipped") is not None:
        skipped = case.find("skipped")
        reason = skipped.get("message", "") if skipped is not None else ""
        # GoogleTest gives the place of the skip before its message.
        reason = re.sub(r"^\S+:\d+\s*\n?", "", reason).strip()
        return "skipped", reason or "no reason given"
    if status != "0":
        return "failed", f"exit status {status}\n{log}"
    return "passed", ""


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: results.py DISK")
    files = read_files(sys.argv[1])
    if files is None:
        print("the guest wrote no complete results", file=sys.stderr)
        return 1
    numbers = sorted(int(name.split(".")[0]) for name in files if name.endswith(".name"))
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failed = []
    for number in numbers:
        name = files[f"{number}.name"].strip()
        result, detail = verdict(files, number)
        counts[result] += 1
        if result == "skipped":
            print(f"skipped {name}: {detail}")
        else:
            print(f"{result} {name}")
        if result == "failed":
            failed.append(name)
            print("    " + detail.strip().replace("\n", "\n    "))
    print(", ".join(f"{count} {result}" for result, count in counts.items()), flush=True)
    if not numbers:
        print("the guest ran no tests", file=sys.stderr)
        return 1
    if failed:
        print("failed in the FreeBSD guest: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

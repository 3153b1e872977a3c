#!/usr/bin/python3
"""Compares the profile reports of two runs: their sizes, the busiest kernels of each and what
changed between them, worst first.

    compare_reports.py BEFORE AFTER [--by kernel|operation|kind|tile|step] [--top N]

BEFORE and AFTER are saved profile reports: `Application.profile_report(...).save(path)`, or
`quvpkg profile PACKAGE BUFFER --clock-hz HZ -o FILE`.
"""

import argparse
import sys

import quv_package


def summary(name, report):
    samples = report.to_pandas()
    print(f"{name}: {len(report.tiles)} tiles, {len(samples)} samples, "
          f"{samples['cycles'].sum()} cycles")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--by", default="kernel")
    parser.add_argument("--top", type=int, default=10)
    arguments = parser.parse_args()
    try:
        before = quv_package.ProfileReport.open(arguments.before)
        after = quv_package.ProfileReport.open(arguments.after)
    except quv_package.PackageError as error:
        print(f"compare_reports: {error}", file=sys.stderr)
        return 1
    summary("before", before)
    summary("after", after)
    print()
    print(after.table(by=arguments.by, top=arguments.top).to_string())
    print()
    changes = quv_package.compare(before, after, by=arguments.by, top=arguments.top)
    print(changes.to_string())
    return 0


if __name__ == "__main__":
    sys.exit(main())

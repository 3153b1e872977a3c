#!/usr/bin/python3
"""Profile overview of one run: opens a package and the runtime output buffer of a profiled run,
prints each tile's costliest kernels and saves a bar chart of every tile's cycles by step kind.

    profile_overview.py PACKAGE BUFFER [--clock-hz HZ] [--top N] [--chart FILE]

The chart needs matplotlib; without it the script says so and prints the tables only.
"""

import argparse
import sys

import quv_package


def save_chart(report, path):
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed: no chart", file=sys.stderr)
        return False
    matplotlib.use("Agg")  # files only, no display needed
    from matplotlib import pyplot

    kinds = report.kind_summary().pivot(index="tile", columns="kind", values="cycles")
    axes = kinds.fillna(0).plot.bar(stacked=True, figsize=(max(6, len(kinds) * 0.4), 4))
    axes.set_xlabel("tile")
    axes.set_ylabel("cycles")
    axes.set_title(f"cycles per tile by step kind ({report.clock_hz} Hz)")
    pyplot.tight_layout()
    pyplot.savefig(path)
    pyplot.close()
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    parser.add_argument("buffer", help="runtime output buffer of a profiled run")
    parser.add_argument("--clock-hz", type=int, default=1_000_000_000)
    parser.add_argument("--top", type=int, default=5, help="kernels listed per tile")
    parser.add_argument("--chart", default="profile.png")
    arguments = parser.parse_args()

    try:
        application = quv_package.Application.open(arguments.package)
        with open(arguments.buffer, "rb") as buffer:
            report = application.profile_report(buffer.read(), arguments.clock_hz)
    except (quv_package.PackageError, OSError) as error:
        sys.exit(f"profile_overview: {error}")

    kernels = report.kernel_summary(top=arguments.top)
    kernels["share"] = (kernels["share"] * 100).round(1)
    print(kernels.to_string(index=False))
    if save_chart(report, arguments.chart):
        print(f"chart saved to {arguments.chart}")


if __name__ == "__main__":
    main()

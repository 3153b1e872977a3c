#!/usr/bin/python3
"""Profile overview of one run: opens a package and the runtime output buffer of a profiled run (or
a saved profile report), prints the costliest kernels over all tiles and saves a chart of every
tile's cycles by step kind.

    profile_overview.py PACKAGE BUFFER [--clock-hz HZ] [--top N] [--chart FILE]
    profile_overview.py --report REPORT [--top N] [--chart FILE]

The chart needs matplotlib; without it the script says so and prints the table only. It keeps its
size whatever the number of tiles: up to 128 tiles one bar per tile; beyond that each bar is the
mean of a run of neighbouring tiles, with a line at the costliest tile of each run, so that a slow
tile still shows.
"""

import argparse
import sys

import quv_package

BARS = 128


def save_chart(report, path):
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed: no chart", file=sys.stderr)
        return False
    matplotlib.use("Agg")  # files only, no display needed
    from matplotlib import pyplot

    kinds = report.kind_summary().pivot(index="tile", columns="kind", values="cycles")
    kinds = kinds.fillna(0).sort_index()
    per_bar = -(-len(kinds) // BARS)  # tiles per bar, rounded up
    run = [position // per_bar for position in range(len(kinds))]
    bars = kinds.groupby(run).mean()
    first_tiles = kinds.index[::per_bar]
    figure, axes = pyplot.subplots(figsize=(10, 4), dpi=100)
    bars.plot.bar(stacked=True, ax=axes, width=0.9)
    if per_bar > 1:
        axes.plot(range(len(bars)), kinds.sum(axis=1).groupby(run).max().to_numpy(), color="black",
                  linewidth=0.8, label="costliest tile")
    axes.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize="small")
    # A label at about every tenth bar, naming the first tile of its run.
    step = max(1, len(bars) // 10)
    axes.set_xticks(range(0, len(bars), step), [str(tile) for tile in first_tiles[::step]],
                    rotation=0)
    axes.set_xlabel("tile" if per_bar == 1 else f"tile (each bar the mean of {per_bar} tiles)")
    axes.set_ylabel("cycles")
    clock = f"{report.clock_hz} Hz" if report.clock_hz else "no clock"
    axes.set_title(f"cycles per tile by step kind, {len(kinds)} tiles ({clock})")
    figure.tight_layout()
    figure.savefig(path)
    pyplot.close(figure)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package", nargs="?")
    parser.add_argument("buffer", nargs="?", help="runtime output buffer of a profiled run")
    parser.add_argument("--report", help="a saved profile report instead of PACKAGE and BUFFER")
    parser.add_argument("--clock-hz", type=int, default=1_000_000_000)
    parser.add_argument("--top", type=int, default=5, help="kernels listed")
    parser.add_argument("--chart", default="profile.png")
    arguments = parser.parse_args()
    if bool(arguments.report) == bool(arguments.package and arguments.buffer):
        parser.error("give PACKAGE and BUFFER, or --report REPORT")

    try:
        if arguments.report:
            report = quv_package.ProfileReport.open(arguments.report)
        else:
            application = quv_package.Application.open(arguments.package)
            with open(arguments.buffer, "rb") as buffer:
                report = application.profile_report(buffer.read(), arguments.clock_hz)
    except (quv_package.PackageError, OSError) as error:
        sys.exit(f"profile_overview: {error}")

    kernels = report.table(by="kernel", top=arguments.top)
    kernels["share"] = (kernels["share"] * 100).round(1)
    print(kernels[["kernel", "count", "sum", "mean", "p90", "share"]].to_string(index=False))
    if save_chart(report, arguments.chart):
        print(f"chart saved to {arguments.chart}")


if __name__ == "__main__":
    main()

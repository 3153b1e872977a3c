"""The fleet command: `table GLOB` and `compare A_GLOB B_GLOB`, printed as `quvpkg profile diff`
prints its table. A progress bar shows on a terminal."""

import argparse
import sys
from collections.abc import Callable
from typing import Any, Optional

import distributed
import pandas as pd

import quv_package
from quv_package.fleet._cluster import client_for
from quv_package.fleet._reading import read_reports
from quv_package.fleet._statistics import compare_fleets, fleet_table

PROGRAM = "python3 -m quv_package.fleet"
_GROUPINGS = ["kernel", "operation", "kind", "tile", "step"]


def _printable(text: str) -> str:
    return "".join(c if c.isprintable() else f"\\x{ord(c):02x}" if ord(c) < 256
                   else f"\\u{ord(c):04x}" for c in text)


def _labels(rows: pd.DataFrame, by: str) -> list[str]:
    """Group names as the tool shows them: a kernel, operation or kind, "tile 3", or "tile 3
    step 7"."""
    if by == "step":
        return [f"tile {tile} step {step}" for tile, step in zip(rows["tile"], rows["local_index"])]
    if by == "tile":
        return [f"tile {tile}" for tile in rows["tile"]]
    return [_printable(str(value)) for value in rows[by]]


def _cycles(value: float) -> str:
    return f"{value:.1f}" if value == value else "-"


def _signed(value: float) -> str:
    return f"+{value:.1f}" if value > 0 else _cycles(value)


Cells = list[tuple[str, int, Callable[[Any], str]]]


def _format(rows: pd.DataFrame, by: str, cells: Cells, total: int) -> str:
    labels = _labels(rows, by)
    width = max([len(by)] + [len(label) for label in labels])
    out = f"{by:<{width}}" + "".join(f"{name:>{size}}" for name, size, _ in cells) + "\n"
    for label, (_, row) in zip(labels, rows.iterrows()):
        out += f"{label:<{width}}" + "".join(f"{show(row[name]):>{size}}"
                                             for name, size, show in cells) + "\n"
    if len(rows) < total:
        out += f"({total - len(rows)} more)\n"
    return out


_TABLE_CELLS: Cells = [("count", 10, str), ("sum", 16, str), ("mean", 14, _cycles), ("min", 12, str),
                ("p50", 14, _cycles), ("p90", 14, _cycles), ("max", 12, str),
                ("share", 8, lambda share: f"{share:.3f}")]
_COMPARE_CELLS: Cells = [("runs_a", 8, str), ("runs_b", 8, str), ("mean_a", 16, _cycles),
                  ("std_a", 14, _cycles), ("mean_b", 16, _cycles), ("std_b", 14, _cycles),
                  ("delta", 16, _signed),
                  ("ratio", 10, lambda ratio: f"{ratio:.3f}" if ratio == ratio else "-"),
                  ("changed", 9, lambda changed: "-" if changed is pd.NA else
                   "yes" if changed else "no")]


def _arguments(argv: Optional[list[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Profile reports of many runs analysed as one table on Dask.")
    commands = parser.add_subparsers(dest="command", required=True)
    table = commands.add_parser("table", help="cycles per group over every run")
    table.add_argument("reports", metavar="GLOB", help="the reports ('**' matches folders)")
    compare = commands.add_parser("compare", help="two sets of runs compared group by group")
    compare.add_argument("before", metavar="A_GLOB", help="the runs before")
    compare.add_argument("after", metavar="B_GLOB", help="the runs after")
    for command in (table, compare):
        command.add_argument("--by", choices=_GROUPINGS, default="kernel",
                             help="what to group the steps by")
        command.add_argument("--top", type=int, metavar="N", help="show only the N first rows")
        command.add_argument("--scheduler", metavar="ADDRESS",
                             help="a running cluster's scheduler (tcp://host:8786); by default "
                                  "a local cluster of one worker process per core")
        command.add_argument("--errors", choices=["raise", "skip"], default="raise",
                             help="whether a refused report stops the command or is listed "
                                  "and left out")
    arguments = parser.parse_args(argv)
    if arguments.top is not None and arguments.top <= 0:
        parser.error("--top: the number of rows must be positive")
    return arguments


def _report(result: pd.DataFrame, by: str, cells: Cells, top: Optional[int]) -> str:
    shown = result if top is None else result.head(top)
    out = _format(shown, by, cells, len(result))
    refused = result.attrs.get("refused")
    if refused is not None and len(refused):
        out += f"\nleft out {len(refused)} refused report(s):\n"
        out += "".join(f"  {_printable(error)}\n" for error in refused["error"])
    return out


def _default_client() -> Optional[distributed.Client]:
    try:
        return distributed.default_client()
    except ValueError:
        return None


def _close(client: distributed.Client) -> None:
    cluster = client.cluster
    client.close()
    if cluster is not None:
        cluster.close()


def main(argv: Optional[list[str]] = None) -> int:
    arguments = _arguments(argv)
    # Without a scheduler, the local cluster starts once the reports' headers are read: a refused
    # file is named without waiting for it. A client in use before stays open.
    client_before = _default_client()
    client = distributed.Client(arguments.scheduler, set_as_default=False) \
        if arguments.scheduler else None
    try:
        show_progress = sys.stdout.isatty()
        runs = [read_reports(pattern, errors=arguments.errors, scheduler=client)
                for pattern in ((arguments.reports,) if arguments.command == "table"
                                else (arguments.before, arguments.after))]
        client = client_for(client)
        if arguments.command == "table":
            result = fleet_table(runs[0], by=arguments.by, scheduler=client,
                                 show_progress=show_progress)
            text = _report(result, arguments.by, _TABLE_CELLS, arguments.top)
        else:
            result = compare_fleets(runs[0], runs[1], by=arguments.by, scheduler=client,
                                    show_progress=show_progress)
            text = _report(result, arguments.by, _COMPARE_CELLS, arguments.top)
    except (quv_package.PackageError, ValueError, OSError) as error:
        print(f"{PROGRAM}: error: {error}", file=sys.stderr)
        return 1
    finally:
        started = client if client is not None else _default_client()
        if started is not None and started is not client_before:
            _close(started)
    if sys.stdout.isatty():
        print()  # below the progress bar
    sys.stdout.write(text)
    return 0

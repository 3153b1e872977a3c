"""Profile reports as pandas tables, and the summaries that `quvpkg profile show` prints."""

import math
import re
import subprocess

import numpy
import pandas
import pytest

import quv_package as q
from conftest import COUNTERS

COLUMNS = ["tile", "local_index", "phase", "epoch", "operation", "kind", "kernel", "start_cycle",
           "end_cycle", "cycles", "start_seconds", "seconds"]


def test_frame_has_one_row_per_sample(report):
    frame = report.to_pandas()
    assert list(frame.columns) == COLUMNS
    samples = report.tiles[0].samples
    assert len(frame) == len(samples)
    assert frame["operation"].tolist() == [s.step.operation for s in samples]
    assert frame["kernel"].tolist() == [s.step.kernel for s in samples]
    assert frame["kind"].tolist() == [s.step.kind.name for s in samples]
    assert frame["local_index"].tolist() == [0, 1, 2, 3]
    assert frame["start_cycle"].tolist() == COUNTERS[:-1]
    assert frame["end_cycle"].tolist() == COUNTERS[1:]


def test_cycles_count_a_wrap_once_and_seconds_follow_the_clock(report):
    frame = report.to_pandas()
    # 0xffffff00 to 0x300 wraps once: 0x400 cycles, never negative.
    assert frame["cycles"].tolist() == [0x400, 0x1000, 0x100, 0x80]
    numpy.testing.assert_allclose(frame["seconds"], frame["cycles"] / 1_000_000)
    numpy.testing.assert_allclose(frame["start_seconds"],
                                  numpy.array([0, 0x400, 0x1400, 0x1500]) / 1_000_000)


def test_frame_sums_equal_the_report_and_its_summaries(report):
    frame = report.to_pandas()
    tiles = report.tile_summary()
    assert frame["cycles"].sum() == tiles["cycles"].sum() == sum(
        (s.end_cycle - s.start_cycle) % 2**32 for s in report.tiles[0].samples)
    assert len(frame) == tiles["steps"].sum()
    for group, summary in [("kind", report.kind_summary()),
                           ("kernel", report.kernel_summary(top=None)),
                           ("operation", report.operation_summary(top=None))]:
        grouped = frame.groupby(["tile", group], observed=True)["cycles"].agg(["count", "sum"])
        table = summary.set_index(["tile", summary[group].astype(str)])
        for (tile, name), row in grouped.iterrows():
            assert table.loc[(tile, str(name)), "steps"] == row["count"]
            assert table.loc[(tile, str(name)), "cycles"] == row["sum"]
        assert summary["share"].sum() == pytest.approx(1.0)


def test_without_a_clock_seconds_are_missing(report):
    report.clock_hz = 0
    frame = report.to_pandas()
    assert frame["seconds"].isna().all() and frame["start_seconds"].isna().all()
    assert math.isnan(report.tile_summary()["seconds"][0])


def test_empty_report_gives_empty_frames():
    report = q.ProfileReport(clock_hz=5)
    assert list(report.to_pandas().columns) == COLUMNS
    assert len(report.to_pandas()) == 0
    assert len(report.kernel_summary()) == 0


def test_many_tiles_in_report_order():
    tiles = []
    for tile in (7, 2, 5):
        samples = [q.CycleSample(step=q.ProfileStep(local_index=i, kernel=f"k{i % 3}"),
                                 start_cycle=10 * i, end_cycle=10 * i + tile) for i in range(6)]
        tiles.append(q.TileProfile(physical_tile=tile, samples=samples))
    report = q.ProfileReport(clock_hz=1, tiles=tiles)
    frame = report.to_pandas()
    assert frame["tile"].tolist() == [7] * 6 + [2] * 6 + [5] * 6
    assert frame.groupby("tile", sort=False)["cycles"].sum().tolist() == [42, 12, 30]
    assert report.tile_summary()["tile"].tolist() == [7, 2, 5]


def tool_rows(text, heading):
    """The (tile, name, steps, cycles) rows under `heading` in `quvpkg profile show` output."""
    rows, tile, inside = [], None, False
    for line in text.splitlines():
        if match := re.match(r"tile (\d+):", line):
            tile, inside = int(match[1]), False
        elif line.startswith("  ") and line.split()[-1] == "share":
            inside = line.strip().startswith(heading)
        elif inside and line.strip():
            name, steps, cycles, _ = line.strip().rsplit(maxsplit=3)
            rows.append((tile, name, int(steps), int(cycles)))
    return rows


def frame_rows(frame, group, unnamed):
    return [(row.tile, str(getattr(row, group)) or unnamed, row.steps, row.cycles)
            for row in frame.itertuples()]


def test_summaries_match_profile_show(quvpkg, tool_example, tmp_path):
    package, buffer = tool_example
    report = q.Application.open(package).profile_report(buffer.read_bytes(), 1_000_000_000)
    path = tmp_path / "run.prof"
    path.write_bytes(report.write())
    shown = subprocess.run([quvpkg, "profile", "show", path], check=True, capture_output=True,
                           text=True).stdout
    assert tool_rows(shown, "kind") == frame_rows(report.kind_summary(), "kind", "")
    assert tool_rows(shown, "top kernels") == frame_rows(report.kernel_summary(), "kernel",
                                                         "(no kernel)")
    assert tool_rows(shown, "top operations") == frame_rows(report.operation_summary(),
                                                            "operation", "(no operation)")

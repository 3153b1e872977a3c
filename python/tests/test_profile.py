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
    for column in ("tile", "local_index", "phase", "epoch", "start_cycle", "end_cycle", "cycles"):
        assert frame[column].dtype == numpy.int64, column
    samples = report.tiles[0].samples
    assert len(frame) == len(samples)
    # Named as table and compare name them.
    assert frame["operation"].tolist() == [s.step.operation or "(no operation)" for s in samples]
    assert frame["kernel"].tolist() == [s.step.kernel or "(no kernel)" for s in samples]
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


def test_kind_filters_select_the_rows_of_that_kind(report):
    frame = report.to_pandas()
    assert frame["kind"].cat.ordered
    assert list(frame["kind"].cat.categories) == [kind.name for kind in q.StepKind]
    compute = [i for i, s in enumerate(report.tiles[0].samples) if s.step.kind == q.StepKind.Compute]
    assert len(compute) == 2
    for selected in (frame[frame.kind == q.StepKind.Compute], frame[frame.kind == "Compute"],
                     frame[frame.kind.isin([q.StepKind.Compute])]):
        assert selected.index.tolist() == compute
    assert (frame.kind < q.StepKind.Synchronization).tolist() == [True, True, True, False]
    summary = report.kind_summary()
    assert summary[summary.kind == q.StepKind.Compute]["steps"].tolist() == [2]


def test_differences_of_cycle_columns_do_not_wrap(report):
    frame = report.to_pandas()
    assert (frame["cycles"] - frame["cycles"].max()).min() == 0x80 - 0x1000
    assert (frame["tile"] - 2).tolist() == [-1] * 4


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
            name = str(name) or f"(no {group})"
            assert table.loc[(tile, name), "steps"] == row["count"]
            assert table.loc[(tile, name), "cycles"] == row["sum"]
        assert summary["cycles"].dtype == summary["steps"].dtype == numpy.int64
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


def frame_rows(frame, group):
    return [(row.tile, str(getattr(row, group)), row.steps, row.cycles)
            for row in frame.itertuples()]


def test_summaries_match_profile_show(quvpkg, tool_example, tmp_path):
    package, buffer = tool_example
    report = q.Application.open(package).profile_report(buffer.read_bytes(), 1_000_000_000)
    path = tmp_path / "run.prof"
    path.write_bytes(report.write())
    shown = subprocess.run([quvpkg, "profile", "show", path], check=True, capture_output=True,
                           text=True).stdout
    assert tool_rows(shown, "kind") == frame_rows(report.kind_summary(), "kind")
    assert tool_rows(shown, "top kernels") == frame_rows(report.kernel_summary(), "kernel")
    assert tool_rows(shown, "top operations") == frame_rows(report.operation_summary(),
                                                            "operation")


def two_runs():
    """Two runs of three tiles: kernels k0..k3 and an unnamed one, run b slower on k1."""
    def run(slow):
        tiles = []
        for tile in range(3):
            samples, counter = [], 0xFFFFFF00 + tile  # the counter wraps in every tile
            for i in range(12):
                kernel = "" if i % 5 == 4 else f"k{i % 4}"
                cycles = 10 * (i + 1) + {"k1": slow, "k3": -slow // 5}.get(kernel, 0)
                step = q.ProfileStep(local_index=i, operation=f"op{i % 3}",
                                     kind=list(q.StepKind)[i % 4], kernel=kernel)
                samples.append(q.CycleSample(step=step, start_cycle=counter,
                                             end_cycle=(counter + cycles) % 2**32))
                counter = (counter + cycles) % 2**32
            tiles.append(q.TileProfile(physical_tile=tile, samples=samples))
        return q.ProfileReport(clock_hz=1000, tiles=tiles)
    return run(0), run(25)


GROUPINGS = {"kernel": ["kernel"], "operation": ["operation"], "kind": ["kind"], "tile": ["tile"],
             "step": ["tile", "local_index"]}


@pytest.mark.parametrize("by", GROUPINGS)
def test_table_agrees_with_pandas_over_the_frame(by):
    report, _ = two_runs()
    frame = report.to_pandas()
    if by in ("kernel", "operation"):
        frame[by] = frame[by].astype(str).replace("", f"(no {by})")
    keys = GROUPINGS[by]
    expected = frame.groupby(keys, observed=True)["cycles"].agg(
        count="count", sum="sum", mean="mean", min="min", max="max",
        p50=lambda c: c.quantile(0.5), p90=lambda c: c.quantile(0.9))
    table = report.table(by=by)
    assert table["sum"].is_monotonic_decreasing
    assert table["share"].sum() == pytest.approx(1.0)

    def key(values):
        return tuple(str(value) if name in ("kernel", "operation", "kind") else int(value)
                     for name, value in zip(keys, values))

    rows = {key(row[keys]): row for _, row in table.iterrows()}
    assert sorted(rows) == sorted(key(k if isinstance(k, tuple) else (k,)) for k in expected.index)
    for index, row in expected.iterrows():
        got = rows[key(index if isinstance(index, tuple) else (index,))]
        for column in ("count", "sum", "min", "max"):
            assert got[column] == row[column], (index, column)
        for column in ("mean", "p50", "p90"):
            assert got[column] == pytest.approx(row[column]), (index, column)
    for column in ("count", "sum", "min", "max"):
        assert table[column].dtype == numpy.int64


def test_table_sorts_and_keeps_the_top_rows_and_prints():
    report, _ = two_runs()
    table = report.table(by="kernel", sort_by="max", top=2)
    assert len(table) == 2 and table["max"].is_monotonic_decreasing
    assert table["max"].tolist() == sorted(report.table()["max"], reverse=True)[:2]
    text = str(report.table(by="kind"))
    assert text.splitlines()[0].split() == ["kind", "count", "sum", "mean", "min", "p50", "p90",
                                            "max", "share"]
    assert len(report.table(top=0)) == 0
    for wrong in ({"sort_by": "median"}, {"by": "kernels"}):
        with pytest.raises(ValueError):
            report.table(**wrong)
    with pytest.raises(OverflowError):
        report.table(top=-1)


@pytest.mark.parametrize("by", ["kernel", "operation", "step"])
def test_table_categories_are_the_names_of_its_rows_in_order(by):
    report, _ = two_runs()
    for top in (None, 3):
        table = report.table(by=by, top=top)
        for column in (["operation", "kernel"] if by == "step" else [by]):
            shown = table[column].astype(str).tolist()
            assert list(table[column].cat.categories) == list(dict.fromkeys(shown))


def test_total_for_a_kernel_or_an_operation():
    report, _ = two_runs()
    frame = report.to_pandas()
    assert report.total_for() == frame["cycles"].sum()
    assert report.total_for(kernel="k1") == frame[frame.kernel == "k1"]["cycles"].sum()
    assert report.total_for(kernel="") == frame[frame.kernel == "(no kernel)"]["cycles"].sum() > 0
    assert report.total_for(kernel="k1", operation="op0") == frame[
        (frame.kernel == "k1") & (frame.operation == "op0")]["cycles"].sum()
    assert report.total_for(operation="absent") == 0


def tool_diff_rows(quvpkg, a, b, by):
    shown = subprocess.run([quvpkg, "profile", "diff", a, b, "--by", by], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    rows = []
    for line in shown[1:]:
        *label, steps_a, steps_b, cycles_a, cycles_b, delta, ratio = line.split()
        rows.append((" ".join(label), int(steps_a), int(steps_b), int(cycles_a), int(cycles_b),
                     int(delta), None if ratio == "-" else float(ratio)))
    return rows


@pytest.mark.parametrize("by", GROUPINGS)
def test_compare_gives_the_rows_of_profile_diff(by, quvpkg, tmp_path):
    a, b = two_runs()
    b.tiles = b.tiles[:2] + [q.TileProfile(physical_tile=7, samples=b.tiles[2].samples)]
    a.save(tmp_path / "a.prof")
    b.save(tmp_path / "b.prof")
    frame = q.compare(a, b, by=by)
    assert list(frame.columns[-6:]) == ["steps_a", "steps_b", "cycles_a", "cycles_b", "delta",
                                        "ratio"]
    assert (frame["delta"] == frame["cycles_b"] - frame["cycles_a"]).all()
    assert frame["delta"].abs().is_monotonic_decreasing
    assert frame["delta"].min() < 0 and frame["delta"].dtype == numpy.int64
    def label(row):
        if by == "tile":
            return f"tile {row.tile}"
        if by == "step":
            return f"tile {row.tile} step {row.local_index}"
        return str(getattr(row, by))
    rows = [(label(row), row.steps_a, row.steps_b, row.cycles_a, row.cycles_b, row.delta,
             None if math.isnan(row.ratio) else round(row.ratio, 3))
            for row in frame.itertuples()]
    assert rows == tool_diff_rows(quvpkg, tmp_path / "a.prof", tmp_path / "b.prof", by)
    assert len(q.compare(a, b, by=by, top=3)) == min(3, len(frame))


def test_compare_by_kernel_shows_the_slower_kernel_first():
    a, b = two_runs()
    frame = q.compare(a, b)
    first = frame.iloc[0]
    assert (first.kernel, first.delta) == ("k1", 3 * 2 * 25)
    assert first.ratio == pytest.approx(first.cycles_b / first.cycles_a)
    assert q.compare(q.ProfileReport(), a)["ratio"].isna().all()


def test_chrome_trace_is_the_tools(quvpkg, tmp_path):
    report, _ = two_runs()
    report.save(tmp_path / "run.prof")
    report.to_chrome_trace(tmp_path / "python.json")
    subprocess.run([quvpkg, "profile", "trace", tmp_path / "run.prof", "-o",
                    tmp_path / "tool.json"], check=True)
    assert (tmp_path / "python.json").read_bytes() == (tmp_path / "tool.json").read_bytes()
    report.to_chrome_trace(tmp_path / "fast.json", clock_hz=10**9)
    subprocess.run([quvpkg, "profile", "trace", tmp_path / "run.prof", "-o",
                    tmp_path / "tool_fast.json", "--clock-hz", str(10**9)], check=True)
    assert (tmp_path / "fast.json").read_bytes() == (tmp_path / "tool_fast.json").read_bytes()
    report.clock_hz = 0
    with pytest.raises(ValueError, match="clock frequency is 0 Hz"):
        report.to_chrome_trace(tmp_path / "none.json")
    assert not (tmp_path / "none.json").exists()


def test_metadata_frame_and_exchange_frame(report):
    step = report.tiles[0].samples[0].step
    step.metadata = [q.ProfileMetadata(name="reason", value="input"),
                     q.ProfileMetadata(name="bytes", value="64"),
                     q.ProfileMetadata(name="reason", value="again")]
    report.tiles[0].samples[2].step.metadata = [q.ProfileMetadata(name="bytes", value="8")]
    frame = report.to_pandas(include_metadata=True)
    assert list(frame.columns) == COLUMNS + ["exchange_event_cycles"]
    assert frame["exchange_event_cycles"].tolist() == [560, 0, 0, 0]
    assert list(report.to_pandas(include_metadata=False).columns) == COLUMNS
    metadata = report.metadata_frame()
    assert metadata.to_dict("list") == {"sample": [0, 0, 0, 2],
                                        "name": ["reason", "bytes", "reason", "bytes"],
                                        "value": ["input", "64", "again", "8"]}
    assert metadata["sample"].dtype == numpy.int64

    activities = report.exchange_frame()
    assert activities.to_dict("records") == [{
        "tile": 1, "local_index": 0, "sample": 0, "fanout": 1, "paired": True,
        "kind": "Receive", "start_cycle": 20, "end_cycle": 580, "cycles": 560}]
    assert activities["kind"].dtype.ordered and activities["paired"].dtype == bool
    assert len(q.ProfileReport().exchange_frame()) == 0


def test_metadata_frame_follows_the_data_when_every_name_differs():
    samples = [q.CycleSample(step=q.ProfileStep(local_index=i, metadata=[
        q.ProfileMetadata(name=f"name{i}", value=str(i))]), end_cycle=1) for i in range(20_000)]
    report = q.ProfileReport(tiles=[q.TileProfile(samples=samples)])
    metadata = report.metadata_frame()
    assert metadata.shape == (20_000, 3)
    assert metadata.memory_usage(deep=False).sum() < 20_000 * 128
    assert report.to_pandas(include_metadata=True).shape == (20_000, len(COLUMNS) + 1)


def test_an_empty_kernel_and_one_named_like_the_placeholder_differ(quvpkg, tmp_path):
    names = ["", "(no kernel)", '"(no kernel)"', "conv"]
    steps = [q.ProfileStep(local_index=i, kernel=name) for i, name in enumerate(names)]
    report = q.ProfileReport(clock_hz=1, tiles=[q.TileProfile(samples=[
        q.CycleSample(step=step, end_cycle=10 * (i + 1)) for i, step in enumerate(steps)])])
    shown = ["(no kernel)", '"(no kernel)"', '""(no kernel)""', "conv"]
    assert report.to_pandas()["kernel"].tolist() == shown
    assert sorted(report.table()["kernel"]) == sorted(shown)
    assert sorted(q.compare(report, report)["kernel"]) == sorted(shown)
    report.save(tmp_path / "run.prof")
    printed = subprocess.run([quvpkg, "profile", "diff", tmp_path / "run.prof",
                              tmp_path / "run.prof"], check=True, capture_output=True,
                             text=True).stdout
    assert sorted(line.split("  ")[0] for line in printed.splitlines()[1:]) == sorted(shown)


def test_notebook_renderings(application, report):
    html = application._repr_html_()
    assert html.startswith("<table>") and "<code>logits</code> f32 [3]" in html
    report_html = report._repr_html_()
    assert "1000000 Hz" in report_html and "5504" in report_html

"""Many reports as one Dask frame: the fleet's statistics against pandas on the concatenated
frames, on a local cluster of two worker processes and on a scheduler and workers started as
separate processes; refused files; the command."""

import os
import shutil
import socket
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quv_package as q

distributed = pytest.importorskip("distributed")
from quv_package import fleet  # noqa: E402 (after the skip: needs Dask)

import fleet_reports  # noqa: E402

TILES, STEPS = 3, 40
EXACT = ["count", "sum", "min", "max"]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


def write_fleet(folder, runs, rng, slow_kernel="", slowdown=1.0, tiles=TILES, steps=STEPS):
    app = fleet_reports.application(tiles, steps)
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for run in range(runs):
        path = folder / f"run{run:02}.quvprof"
        path.write_bytes(fleet_reports.report_bytes(app, tiles, steps, rng, slow_kernel,
                                                    slowdown))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def fleets(tmp_path_factory):
    """Last week's runs and this week's, where matmul takes twice as long, in two models."""
    root = tmp_path_factory.mktemp("fleets")
    rng = np.random.default_rng(7)
    before = write_fleet(root / "before" / "resnet", 3, rng) + \
        write_fleet(root / "before" / "bert", 2, rng)
    after = write_fleet(root / "after" / "resnet", 3, rng, "matmul", 2.0) + \
        write_fleet(root / "after" / "bert", 3, rng, "matmul", 2.0)
    return root, before, after


def model_of(path):
    return {"model": os.path.basename(os.path.dirname(path))}


def concatenated(paths, include_metadata=False):
    """The single-machine frame: every report's to_pandas, with its run and model."""
    frames = [q.ProfileReport.open(path).to_pandas(include_metadata=include_metadata)
              .assign(run=path, **model_of(path)) for path in paths]
    return pd.concat(frames, ignore_index=True)


def pandas_table(frame, columns):
    labelled = frame.assign(kernel=frame["kernel"].astype(str).replace("", "(no kernel)"))
    groups = labelled.groupby(columns, observed=True)["cycles"]
    table = groups.agg(["count", "sum", "mean", "min", "max"])
    table["p50"] = groups.apply(lambda cycles: np.percentile(cycles, 50))
    table["p90"] = groups.apply(lambda cycles: np.percentile(cycles, 90))
    table["share"] = table["sum"] / frame["cycles"].sum()
    return table


def keyed(table, columns):
    table = table.copy()
    for column in columns:
        table[column] = table[column].astype(str if column != "tile" else np.int64)
    return table.set_index(columns).sort_index()


def assert_matches_pandas(result, expected, columns):
    result = keyed(result, columns)
    expected.index = expected.index.set_levels(
        [level.astype(str) if level.name != "tile" else level for level in expected.index.levels]) \
        if isinstance(expected.index, pd.MultiIndex) else expected.index.astype(
            str if columns[0] != "tile" else np.int64)
    expected = expected.sort_index()
    assert list(result.index) == list(expected.index)
    for column in EXACT:
        assert result[column].tolist() == expected[column].tolist(), column
    for column in ["mean", "share"]:
        np.testing.assert_allclose(result[column], expected[column], rtol=1e-15, atol=0)
    for column in ["p50", "p90"]:
        error = np.abs(result[column] - expected[column])
        assert (error <= expected[column] * fleet.PERCENTILE_BOUND * (1 + 1e-12)).all(), column


def test_importing_the_package_loads_neither_dask_nor_pandas():
    code = ("import sys, quv_package as q; q.Application; q.ProfileReport; "
            "print(sorted(m for m in ('dask', 'distributed', 'pandas') if m in sys.modules))")
    loaded = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                            text=True).stdout
    assert loaded.strip() == "[]"
    assert q.ProfileReport.__module__ == "quv_package"


@pytest.mark.parametrize("include_metadata", [False, True])
def test_frame_has_the_reports_rows_columns_and_types(client, fleets, include_metadata):
    _, before, _ = fleets
    frame = fleet.read_reports(before, keys=model_of, scheduler=client, partition_bytes=1,
                               include_metadata=include_metadata)
    expected = concatenated(before, include_metadata)
    # Known before anything is read: the columns and types, and one partition per tile.
    assert list(frame.columns) == list(expected.columns)
    single = q.ProfileReport().to_pandas(include_metadata=include_metadata).dtypes
    assert frame.dtypes[single.index].astype(str).tolist() == single.astype(str).tolist()
    assert frame["run"].cat.known and list(frame["run"].cat.categories) == before
    assert frame.npartitions == len(before) * TILES
    rows = client.compute(frame).result()
    assert rows.dtypes[single.index].astype(str).tolist() == single.astype(str).tolist()
    for column in expected.columns:
        assert rows[column].astype(object).tolist() == expected[column].astype(object).tolist(), \
            column


def derived(frame):
    """The same rows in a frame that is not read_reports' own, which the fleet groups from its
    rows rather than by the partitions' readers."""
    return frame[frame["cycles"] >= 0]


STEP_COLUMNS = ["tile", "local_index", "kind", "operation", "kernel"]


# A partition per tile (1 byte) or per report; frames as read or derived.
@pytest.mark.parametrize(("by", "partition_bytes", "derive"), [
    ("kernel", 1, False), ("kind", 2**30, False), ("tile", 1, False),
    (["model", "kernel"], 2**30, False), ("step", 1, False), ("kernel", 1, True),
    (["model", "kind"], 1, True), ("step", 2**30, True)])
def test_table_equals_pandas_on_the_concatenated_frames(client, fleets, by, partition_bytes,
                                                        derive):
    root, before, after = fleets
    frame = fleet.read_reports(str(root / "**" / "*.quvprof"), keys=model_of, scheduler=client,
                               partition_bytes=partition_bytes)
    result = fleet.fleet_table(derived(frame) if derive else frame, by=by, scheduler=client)
    shown = STEP_COLUMNS if by == "step" else [by] if isinstance(by, str) else by
    assert list(result.columns) == shown + ["count", "sum", "mean", "min", "p50", "p90", "max",
                                            "share"]
    columns = STEP_COLUMNS[:2] if by == "step" else shown
    assert list(result["sum"]) == sorted(result["sum"], reverse=True)
    assert_matches_pandas(result, pandas_table(concatenated(sorted(before + after)), columns),
                          columns)


@pytest.mark.parametrize(("by", "derive"), [("kernel", False), ("step", False), ("step", True)])
def test_table_of_one_report_is_its_table(client, fleets, by, derive):
    _, before, _ = fleets
    frame = fleet.read_reports(before[0], scheduler=client, partition_bytes=1)
    ours = fleet.fleet_table(derived(frame) if derive else frame, by=by, scheduler=client)
    theirs = q.ProfileReport.open(before[0]).table(by=by)
    shown = STEP_COLUMNS if by == "step" else [by]
    assert list(ours.columns) == list(theirs.columns)
    for column in shown:
        assert ours[column].astype(object).tolist() == theirs[column].astype(object).tolist(), \
            column
    assert ours.dtypes.tolist() == theirs.dtypes.tolist()
    for column in EXACT + ["mean", "share"]:
        assert ours[column].tolist() == theirs[column].tolist(), column
    np.testing.assert_allclose(ours[["p50", "p90"]], theirs[["p50", "p90"]], atol=0,
                               rtol=fleet.PERCENTILE_BOUND)


def test_percentiles_keep_their_bound_on_wide_values():
    # Values across many octaves, where every rank but the edges of a bucket is estimated.
    from quv_package.fleet import _percentiles, _statistics
    rng = np.random.default_rng(3)
    cycles = np.concatenate([rng.integers(0, 1500, 5000), rng.lognormal(14, 2, 20000)
                             .astype(np.int64).clip(0, 2**32 - 1)])
    parts = np.array_split(pd.DataFrame({"kernel": "k", "cycles": cycles}), 7)
    of_partition, regroup = _statistics._histogram_reducers(["kernel"])
    histogram = regroup(pd.concat([of_partition(part) for part in parts]))
    table = _statistics.table_of_histogram(histogram, ["kernel"])
    for name, quantile in [("p50", 50), ("p90", 90)]:
        exact = np.percentile(cycles, quantile)
        assert abs(table[name][0] - exact) <= exact * _percentiles.RELATIVE_ERROR_BOUND
    assert table["count"][0] == len(cycles) and table["sum"][0] == cycles.sum()


def test_compare_equals_pandas_on_per_run_totals(client, fleets):
    root, before, after = fleets
    a = fleet.read_reports(str(root / "before" / "**" / "*.quvprof"), scheduler=client)
    b = fleet.read_reports(str(root / "after" / "**" / "*.quvprof"), scheduler=client,
                           partition_bytes=1)
    result = fleet.compare_fleets(a, b, by="kernel", scheduler=client)
    assert list(result["delta"].abs()) == sorted(result["delta"].abs(), reverse=True)
    sides = []
    for paths in (before, after):
        frame = concatenated(paths)
        totals = (frame.assign(kernel=frame["kernel"].astype(str).replace("", "(no kernel)"))
                  .pivot_table(index="kernel", columns="run", values="cycles", aggfunc="sum",
                               fill_value=0))
        sides.append(pd.DataFrame({"runs": totals.shape[1], "mean": totals.mean(axis=1),
                                   "std": totals.std(axis=1, ddof=1)}))
    ours = result.assign(kernel=result["kernel"].astype(str)).set_index("kernel")
    for name, side in zip("ab", sides):
        side = side.reindex(ours.index)
        assert (ours[f"runs_{name}"] == side["runs"]).all()
        np.testing.assert_allclose(ours[f"mean_{name}"], side["mean"], rtol=1e-15)
        np.testing.assert_allclose(ours[f"std_{name}"], side["std"], rtol=1e-12)
    noise = 2 * np.sqrt(sides[0]["std"]**2 / 5 + sides[1]["std"]**2 / 6).reindex(ours.index)
    np.testing.assert_allclose(ours["noise"], noise, rtol=1e-12)
    assert ours["changed"].tolist() == (ours["delta"].abs() > noise).tolist()
    # The slowed kernel moved well beyond the noise of its runs.
    assert ours.index[0] == "matmul" and ours["changed"]["matmul"]


def test_compare_of_one_run_each_is_compare(client, fleets):
    _, before, after = fleets
    result = fleet.compare_fleets(fleet.read_reports(before[0], scheduler=client),
                                  fleet.read_reports(after[0], scheduler=client),
                                  scheduler=client)
    theirs = q.compare(q.ProfileReport.open(before[0]), q.ProfileReport.open(after[0]))
    assert result["kernel"].astype(str).tolist() == theirs["kernel"].astype(str).tolist()
    assert result["mean_a"].tolist() == theirs["cycles_a"].tolist()
    assert result["delta"].tolist() == theirs["delta"].tolist()
    # One run a side tells nothing of noise.
    assert result["changed"].isna().all() and result["std_a"].isna().all()


def tied_report(cycles):
    """Two tiles, tile 2 first, of four samples of `cycles` each: every kernel, operation and kind
    twice, so every grouping's sums tie. Names whose labels sort otherwise than they do: the
    placeholders, a quoted label, a name below "(" and one beyond ASCII."""
    steps = {2: [("é", "z", "Idle"), ("!x", '"q', "Synchronization"), ("", "op", "Compute"),
                 ("(x", "", "Exchange")],
             0: [("(x", "op", "Idle"), ("", "z", "Synchronization"), ("!x", "", "Compute"),
                 ("é", '"q', "Exchange")]}
    return q.ProfileReport(clock_hz=1, tiles=[q.TileProfile(physical_tile=tile, samples=[
        q.CycleSample(step=q.ProfileStep(local_index=index, kernel=kernel, operation=operation,
                                         kind=kind), start_cycle=100 * index,
                      end_cycle=100 * index + cycles)
        for index, (kernel, operation, kind) in enumerate(samples)])
        for tile, samples in steps.items()])


@pytest.fixture(scope="module")
def tied_reports(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tied")
    paths = []
    for name, cycles in [("a", 10), ("b", 15)]:
        tied_report(cycles).save(str(folder / f"{name}.quvprof"))
        paths.append(str(folder / f"{name}.quvprof"))
    return paths


def group_keys(frame, columns):
    return frame[columns].astype(object).values.tolist()


# Ties ordered as the library orders them, whether the partitions' readers or pandas group.
@pytest.mark.parametrize("by", ["kernel", "operation", "kind", "tile", "step"])
@pytest.mark.parametrize("derive", [False, True])
def test_ties_are_in_the_librarys_order(client, tied_reports, by, derive):
    first, second = tied_reports
    frame = fleet.read_reports(first, scheduler=client, partition_bytes=1)
    columns = ["tile", "local_index"] if by == "step" else [by]
    report = q.ProfileReport.open(first)
    for sort_by in ["sum", "count"]:
        ours = fleet.fleet_table(derived(frame) if derive else frame, by=by, sort_by=sort_by,
                                 scheduler=client)
        theirs = report.table(by=by, sort_by=sort_by)
        assert group_keys(ours, columns) == group_keys(theirs, columns), sort_by
    compared = fleet.compare_fleets(derived(frame) if derive else frame,
                                    fleet.read_reports(second, scheduler=client), by=by,
                                    scheduler=client)
    library = q.compare(report, q.ProfileReport.open(second), by=by)
    assert group_keys(compared, columns) == group_keys(library, columns)
    assert compared["delta"].tolist() == library["delta"].tolist()


def broken_files(folder, good_report, package_bytes):
    data = open(good_report, "rb").read()
    files = {"missing.quvprof": None, "truncated.quvprof": data[:len(data) // 2],
             "noise.quvprof": bytes(range(256)) * 4, "package.quvprof": package_bytes}
    for name, content in files.items():
        if content is not None:
            (folder / name).write_bytes(content)
    return {name: str(folder / name) for name in files}


@pytest.mark.parametrize("bad", ["missing.quvprof", "truncated.quvprof", "noise.quvprof",
                                 "package.quvprof"])
def test_a_refused_report_is_named_or_skipped(client, fleets, tmp_path, application, bad):
    _, before, _ = fleets
    path = broken_files(tmp_path, before[0], application.write())[bad]
    with pytest.raises(q.PackageError) as single:
        q.ProfileReport.open(path)
    sentence = single.value.message
    if bad == "package.quvprof":
        assert sentence == f"'{path}' is an application package, not a profile report"
    paths = before + [path]
    with pytest.raises(fleet.RefusedReport) as raised:
        fleet.fleet_table(fleet.read_reports(paths, scheduler=client), scheduler=client)
    assert str(raised.value) in (sentence, f"'{path}': {sentence}")
    assert isinstance(raised.value, q.PackageError) and raised.value.message == sentence
    skipped = fleet.fleet_table(fleet.read_reports(paths, errors="skip", scheduler=client),
                                scheduler=client)
    assert skipped.attrs["refused"].values.tolist() == [[path, sentence]]
    whole = fleet.fleet_table(fleet.read_reports(before, scheduler=client), scheduler=client)
    pd.testing.assert_frame_equal(skipped, whole, check_like=False)


def test_a_refusal_found_by_a_worker_is_skipped_too(client, fleets, tmp_path):
    # A file that changes between the client's look at its header and a worker's read.
    _, before, _ = fleets
    late = tmp_path / "late.quvprof"
    shutil.copy(before[0], late)
    frame = fleet.read_reports(before[1:] + [str(late)], errors="skip", scheduler=client)
    strict = fleet.read_reports(before[1:] + [str(late)], scheduler=client)
    late.write_bytes(b"\0" * 64)
    with pytest.raises(q.PackageError) as single:
        q.ProfileReport.open(late)
    table = fleet.fleet_table(frame, scheduler=client)
    assert table.attrs["refused"].values.tolist() == [[str(late), single.value.message]]
    # Without errors="skip", the worker's refusal reaches the caller naming the file.
    with pytest.raises(fleet.RefusedReport) as raised:
        fleet.fleet_table(strict, scheduler=client)
    assert str(raised.value) == f"'{late}': {single.value.message}"
    totals = fleet.run_totals(frame, scheduler=client)
    assert list(totals.columns) == sorted(before[1:])


def test_the_chart_is_a_png(client, fleets, tmp_path):
    root, _, _ = fleets
    chart = tmp_path / "matmul.png"
    fleet.kernel_chart({"before": fleet.read_reports(str(root / "before/**/*.quvprof"),
                                                     scheduler=client),
                        "after": fleet.read_reports(str(root / "after/**/*.quvprof"),
                                                    scheduler=client)},
                       "matmul", chart, scheduler=client)
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(ValueError, match="no run has the kernel 'nothing'"):
        fleet.kernel_chart(fleet.read_reports(str(root / "before/**/*.quvprof"),
                                              scheduler=client), "nothing", chart,
                           scheduler=client)


def run_command(*arguments):
    return subprocess.run([sys.executable, "-m", "quv_package.fleet", *arguments],
                          capture_output=True, text=True, timeout=120)


def command_output(capsys, *arguments):
    """The command run in this process (its own process is started by the test below)."""
    from quv_package.fleet._command import main
    returned = main(list(arguments))
    output = capsys.readouterr()
    assert returned == 0, output.err
    return output.out


def test_command_prints_the_table_and_the_comparison(client, fleets, capsys):
    root, before, after = fleets
    pattern = str(root / "before" / "**" / "*.quvprof")
    table = command_output(capsys, "table", pattern, "--by", "kernel", "--top", "2",
                           "--scheduler", client.scheduler.address)
    expected = fleet.fleet_table(fleet.read_reports(pattern, scheduler=client), scheduler=client)
    lines = table.splitlines()
    assert lines[0].split() == ["kernel", "count", "sum", "mean", "min", "p50", "p90", "max",
                                "share"]
    for line, (_, row) in zip(lines[1:3], expected.iterrows()):
        assert line.split()[:3] == [row["kernel"], str(row["count"]), str(row["sum"])]
    assert lines[3] == f"({len(expected) - 2} more)"
    compare = command_output(capsys, "compare", pattern, str(root / "after" / "**" / "*.quvprof"),
                             "--scheduler", client.scheduler.address)
    header, first = compare.splitlines()[:2]
    assert header.split()[0] == "kernel" and "changed" in header
    assert first.split()[0] == "matmul" and first.split()[-1] == "yes"


def test_command_starts_a_local_cluster_and_names_a_refused_file(fleets, tmp_path):
    _, before, _ = fleets
    missing = str(tmp_path / "gone.quvprof")
    refused = run_command("table", missing)
    assert refused.returncode == 1
    with pytest.raises(q.PackageError) as single:
        q.ProfileReport.open(missing)
    assert refused.stderr == f"python3 -m quv_package.fleet: error: '{missing}': {single.value.message}\n"
    shutil.copy(before[0], tmp_path / "kept.quvprof")
    skipped = run_command("table", str(tmp_path / "*.quvprof"), "--errors", "skip")
    assert skipped.returncode == 0, skipped.stderr
    assert "left out" not in skipped.stdout


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def separate_cluster(tmp_path):
    """A dask-scheduler and two dask-worker processes on 127.0.0.1, killed in teardown."""
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    common = ["--no-dashboard"]
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler",
                                   "--host", "127.0.0.1", "--port", str(port), *common],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  cwd=tmp_path)]
    try:
        for _ in range(2):
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--host",
                 "127.0.0.1", "--nworkers", "1", "--nthreads", "1", "--death-timeout", "60",
                 *common], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp_path))
        yield address
    finally:
        for process in reversed(processes):
            process.kill()
        for process in processes:
            process.wait(timeout=30)


def test_table_through_a_scheduler_address(separate_cluster, client, fleets):
    root, _, _ = fleets
    pattern = str(root / "**" / "*.quvprof")
    with distributed.Client(separate_cluster, timeout=60, set_as_default=False) as remote:
        remote.wait_for_workers(2, timeout=60)
        assert len(remote.scheduler_info()["workers"]) == 2
    result = fleet.fleet_table(fleet.read_reports(pattern, scheduler=separate_cluster),
                               scheduler=separate_cluster)
    local = fleet.fleet_table(fleet.read_reports(pattern, scheduler=client), scheduler=client)
    pd.testing.assert_frame_equal(result, local)

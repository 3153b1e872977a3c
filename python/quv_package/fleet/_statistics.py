"""The statistics of `ProfileReport.table()` and the comparison of `quv_package.compare()`, for
many runs. Each partition reduces to a small frame on its worker; those merge in a tree (Dask
schedules it), so the client only ever holds the merged result."""

import dataclasses
from collections.abc import Callable, Sequence
from typing import Any, Optional, Union

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

from quv_package.fleet import _percentiles
from quv_package.fleet._cluster import compute
from quv_package.fleet._order import EMPTY_LABELS, costliest_first, recorded_name
from quv_package.fleet._reading import (REFUSED_ATTRIBUTE, RUNS_ATTRIBUTE, Layout, Part,
                                        read_part, source_of, with_run_and_keys)

Grouping = Union[str, Sequence[str]]
_MERGE_WIDTH = 8


_STEP_KEYS = ["tile", "local_index"]
# What a step's row shows beside its keys: the kind and names of its first sample, as recorded.
_STEP_NAMES = ["kind", "operation", "kernel"]
_HISTOGRAM = ["bucket", "count", "sum", "min", "max"]


def grouping_columns(by: Grouping) -> list[str]:
    """The frame's columns for `by`: a column name, a list of them, or "step" (tile and step)."""
    columns = [by] if isinstance(by, str) else list(by)
    expanded = [piece for column in columns
                for piece in (_STEP_KEYS if column == "step" else [column])]
    if not expanded:
        raise ValueError("by must name at least one column")
    return expanded


def _step_names(by: Grouping, columns: list[str]) -> list[str]:
    """The columns a table by step shows from each step's first sample."""
    steps = by == "step" or (not isinstance(by, str) and "step" in by)
    return [name for name in _STEP_NAMES if name not in columns] if steps else []


def _recorded_names(partition: pd.DataFrame, names: list[str]) -> pd.DataFrame:
    """Kernel and operation names as recorded, from the labels to_pandas gives them."""
    for name in set(names) & set(EMPTY_LABELS):
        column = partition[name].astype("category")
        partition[name] = column.cat.rename_categories([
            recorded_name(label, name) for label in column.cat.categories])
    return partition


@dataclasses.dataclass
class Partial:
    """What part of a fleet reduces to: rows of a small frame, the runs read, the refusals."""
    rows: pd.DataFrame
    runs: set
    refused: list

    @staticmethod
    def merge(partials: list["Partial"], regroup: Callable[[pd.DataFrame], pd.DataFrame]) -> \
            "Partial":
        return Partial(regroup(pd.concat([partial.rows for partial in partials],
                                         ignore_index=True)),
                       set().union(*(partial.runs for partial in partials)),
                       [refusal for partial in partials for refusal in partial.refused])


def _plain_keys(rows: pd.DataFrame, columns: list[str]) -> pd.DataFrame:
    # Categories differ between partitions; merged rows carry the values themselves.
    for column in columns:
        if isinstance(rows[column].dtype, pd.CategoricalDtype):
            rows[column] = rows[column].astype(object)
    return rows


def _merged(leaves: list, regroup: Callable[[pd.DataFrame], pd.DataFrame]) -> Any:
    """A delayed Partial of delayed Partials, merged _MERGE_WIDTH at a time, in their order."""
    level = leaves
    while len(level) > 1:
        level = [dask.delayed(Partial.merge)(level[i:i + _MERGE_WIDTH], regroup)
                 for i in range(0, len(level), _MERGE_WIDTH)]
    return level[0]


def _reduce(frame: dd.DataFrame, reduce_partition: Callable[[pd.DataFrame], pd.DataFrame],
            regroup: Callable[[pd.DataFrame], pd.DataFrame]) -> Any:
    """A delayed Partial of the whole frame: each partition reduced, then merged."""
    def partial_of(partition: pd.DataFrame) -> Partial:
        runs = partition.attrs.get(RUNS_ATTRIBUTE)
        return Partial(reduce_partition(partition),
                       set(partition["run"].unique()) if runs is None else set(runs),
                       list(partition.attrs.get(REFUSED_ATTRIBUTE, [])))

    return _merged([dask.delayed(partial_of)(piece) for piece in frame.to_delayed()], regroup)


def _histogram_reducers(columns: list[str], names: Sequence[str] = ()):
    """Reducers to histogram rows: the key columns, the step's names (of its first sample, in
    the order of the partitions), then bucket, count, sum, min, max."""
    keys = columns + ["bucket"]
    firsts = {name: "first" for name in names}

    def of_partition(partition: pd.DataFrame) -> pd.DataFrame:
        cycles = partition["cycles"].to_numpy(np.int64)
        partition = _recorded_names(partition[columns + list(names)].copy(), list(names))
        rows = (partition.assign(bucket=_percentiles.bucket_of(cycles), cycles=cycles)
                .groupby(keys, observed=True, sort=False, dropna=False)
                .agg(**{name: (name, "first") for name in names},
                     **{statistic: ("cycles", statistic) for statistic in _HISTOGRAM[1:]})
                .reset_index())
        shown = columns + list(names)
        return _plain_keys(rows[shown + _HISTOGRAM].copy(), shown)

    def regroup(rows: pd.DataFrame) -> pd.DataFrame:
        return (rows.groupby(keys, sort=False, dropna=False)
                .agg({**firsts, "count": "sum", "sum": "sum", "min": "min", "max": "max"})
                .reset_index()[columns + list(names) + _HISTOGRAM])

    return of_partition, regroup


# The report's own columns a partition's reader groups by, for each grouping it knows.
_READER_GROUPINGS = {("kernel",): "kernel", ("operation",): "operation", ("kind",): "kind",
                     ("tile",): "tile", tuple(_STEP_KEYS): "step"}


def _reader_grouping(layout: Layout, columns: list[str]) -> Optional[str]:
    """The grouping of ProfileReportReader that yields `columns` beside the run and the user's
    keys, which are the same for all of a partition; None when there is none."""
    own = tuple(column for column in columns if column != "run" and column not in layout.keys)
    return _READER_GROUPINGS.get(own)


def _histogram_of_part(part: Part, layout: Layout, grouping: str, columns: list[str],
                       names: list[str]) -> Partial:
    """A partition's histogram rows, grouped by its reader in C++ from one tile at a time."""
    rows, refusal = read_part(part, layout, lambda reader, first, stop: reader._cycle_histogram(
        first, stop, grouping, _percentiles.SIGNIFICANT_BITS))
    if rows is None:
        rows = pd.DataFrame({**{column: pd.Series(dtype=object) for column in columns + names},
                             **{column: pd.Series(dtype=np.int64) for column in _HISTOGRAM}})
    else:
        rows = with_run_and_keys(rows, part, layout)[columns + names + _HISTOGRAM].copy()
    return Partial(_plain_keys(rows, columns + names),
                   set() if refusal else {layout.runs[part.run_code]},
                   [(part.path, refusal)] if refusal else [])


def _labelled(rows: pd.DataFrame, columns: list[str], meta: pd.DataFrame,
              label_empty: bool = True) -> pd.DataFrame:
    """Key columns as the table of one report types them: names categorical, empty ones
    labelled (unless not `label_empty`), kinds in StepKind order."""
    for column in columns:
        dtype = meta[column].dtype
        if label_empty and column in EMPTY_LABELS:
            rows[column] = pd.Categorical(rows[column].replace("", EMPTY_LABELS[column]))
        elif isinstance(dtype, pd.CategoricalDtype) and dtype.ordered:
            rows[column] = pd.Categorical(rows[column], categories=dtype.categories, ordered=True)
        elif isinstance(dtype, pd.CategoricalDtype):
            rows[column] = pd.Categorical(rows[column])
        else:
            rows[column] = rows[column].astype(dtype)
    return rows


def _refused_frame(refused: list) -> pd.DataFrame:
    return pd.DataFrame(sorted(set(refused)), columns=["file", "error"])


def _with_refusals(result: pd.DataFrame, refused: list) -> pd.DataFrame:
    result.attrs["refused"] = _refused_frame(refused)
    return result


def table_of_histogram(histogram: pd.DataFrame, columns: list[str],
                       names: Sequence[str] = ()) -> pd.DataFrame:
    """The statistics per group of a merged histogram (columns, names, bucket, count, sum, min,
    max), where `names` are those of the group's first row."""
    firsts = histogram.groupby(columns, sort=False, dropna=False)[list(names)].first()
    histogram = histogram.sort_values(columns + ["bucket"], kind="stable", ignore_index=True)
    group = histogram.groupby(columns, sort=False, dropna=False).ngroup().to_numpy()
    groups = int(group.max()) + 1 if len(group) else 0
    merged = histogram.groupby(columns, sort=False, dropna=False).agg(
        count=("count", "sum"), sum=("sum", "sum"), min=("min", "min"),
        max=("max", "max")).reset_index()
    p50, p90 = _percentiles.percentiles(histogram, group, groups, (0.5, 0.9))
    total = merged["sum"].sum()
    result = merged[columns].copy()
    for name in names:
        result[name] = firsts[name].reindex(merged.set_index(columns).index).to_numpy()
    result["count"] = merged["count"].astype(np.int64)
    result["sum"] = merged["sum"].astype(np.int64)
    result["mean"] = merged["sum"] / merged["count"]
    result["min"] = merged["min"].astype(np.int64)
    result["p50"] = p50
    result["p90"] = p90
    result["max"] = merged["max"].astype(np.int64)
    result["share"] = merged["sum"] / total if total else 0.0
    return result


def _sorted_top(result: pd.DataFrame, keys: list[str], values: list[pd.Series],
                top: Optional[int]) -> pd.DataFrame:
    result = costliest_first(result, keys, values)
    return result if top is None else result.head(top)


def fleet_table(frame: dd.DataFrame, by: Grouping = "kernel", *, sort_by: str = "sum",
                top: Optional[int] = None, scheduler: Any = None,
                show_progress: bool = False) -> pd.DataFrame:
    """Cycles per group over every run of `frame` (from read_reports), largest `sort_by` first:
    count, sum, mean, min, p50, p90, max and share of the fleet's cycles, as
    ProfileReport.table() gives them for one run. count, sum, mean, min, max and share are exact;
    p50 and p90 are within 2**-10 of the exact value (see quv_package.fleet.PERCENTILE_BOUND).
    `by` is a column ("kernel", "operation", "kind", "tile", a key of read_reports, "run"), "step"
    or a list of them. The refused files of errors="skip" are in `result.attrs["refused"]`
    (columns file and error)."""
    columns = grouping_columns(by)
    names = _step_names(by, columns)
    partial = compute(_histogram(frame, columns, names), scheduler, show_progress)
    result = _labelled(table_of_histogram(partial.rows, columns, names), columns, frame._meta)
    result = _labelled(result, names, frame._meta, label_empty=False)
    if sort_by not in result.columns[len(columns) + len(names):]:
        raise ValueError(f"sort_by must be one of the statistics, not {sort_by!r}")
    # As the table of one report: by sum, then stably by `sort_by`.
    return _with_refusals(_sorted_top(result, columns, [result[sort_by], result["sum"]], top),
                          partial.refused)


def _histogram(frame: dd.DataFrame, columns: list[str], names: list[str]) -> Any:
    """A delayed Partial of the frame's histogram rows. A frame as read_reports returned it is
    grouped by each partition's reader, which ships only the histogram; any other is grouped from
    its rows."""
    of_partition, regroup = _histogram_reducers(columns, names)
    source = source_of(frame)
    grouping = None if source is None else _reader_grouping(source.layout, columns)
    if source is None or grouping is None:
        return _reduce(frame[columns + names + ["cycles"] + _run_column(columns + names)],
                       of_partition, regroup)
    return _merged([dask.delayed(_histogram_of_part)(part, source.layout, grouping, columns,
                                                     names) for part in source.parts], regroup)


def _run_column(columns: list[str]) -> list[str]:
    # The run column tells partial results which runs they saw.
    return [] if "run" in columns else ["run"]


def _run_totals(frame: dd.DataFrame, columns: list[str]) -> Any:
    if "run" in columns:
        raise ValueError("totals per run cannot also be grouped by run")
    keys = ["run"] + columns

    def of_partition(partition: pd.DataFrame) -> pd.DataFrame:
        rows = (partition.groupby(keys, observed=True, sort=False, dropna=False)["cycles"]
                .sum().reset_index())
        rows["run"] = rows["run"].astype(object)
        return _plain_keys(rows, columns)

    def regroup(rows: pd.DataFrame) -> pd.DataFrame:
        return rows.groupby(keys, sort=False, dropna=False)["cycles"].sum().reset_index()

    return _reduce(frame[keys + ["cycles"]], of_partition, regroup)


def run_totals(frame: dd.DataFrame, by: Grouping = "kernel", *, scheduler: Any = None,
               show_progress: bool = False) -> pd.DataFrame:
    """Cycles per group and run: one row per group, one column per run read (0 where the run has
    no such samples). The refused files of errors="skip" are in `result.attrs["refused"]`."""
    columns = grouping_columns(by)
    partial = compute(_run_totals(frame, columns), scheduler, show_progress)
    totals = _totals_by_run(partial, columns)
    keys = _labelled(totals.index.to_frame(index=False), columns, frame._meta)
    totals.index = pd.MultiIndex.from_frame(keys) if len(columns) > 1 else pd.Index(
        keys[columns[0]])
    return _with_refusals(totals, partial.refused)


def _totals_by_run(partial: Partial, columns: list[str]) -> pd.DataFrame:
    """Groups (keys as plain values) by runs, every run read a column."""
    totals = partial.rows.set_index(columns + ["run"])["cycles"].unstack("run", fill_value=0)
    return totals.reindex(columns=sorted(partial.runs), fill_value=0).astype(np.int64)


# Flagging rule of compare_fleets, in standard errors of the difference of the two means.
NOISE_STANDARD_ERRORS = 2.0


def compare_fleets(a: dd.DataFrame, b: dd.DataFrame, by: Grouping = "kernel", *,
                   top: Optional[int] = None, scheduler: Any = None,
                   show_progress: bool = False) -> pd.DataFrame:
    """Two sets of runs compared group by group, largest |delta| first.

    Per group: runs_a and runs_b (how many runs each side read), mean_a, std_a, mean_b, std_b
    (the mean and sample standard deviation of the per-run totals; a run without the group counts
    0), delta (mean_b - mean_a), ratio (mean_b / mean_a, NaN when mean_a is 0), noise and changed.
    noise is 2 standard errors of the difference of the means, 2·sqrt(std_a²/runs_a +
    std_b²/runs_b); changed is |delta| > noise — Welch's test at about 95 % for run totals that
    scatter normally — and NA when a side has fewer than 2 runs, whose noise nobody can know.
    The refused files of both sides are in `result.attrs["refused"]`."""
    columns = grouping_columns(by)
    partial_a, partial_b = compute([_run_totals(a, columns), _run_totals(b, columns)],
                                   scheduler, show_progress)
    sides = [_totals_by_run(partial, columns) for partial in (partial_a, partial_b)]
    index = sides[0].index.union(sides[1].index, sort=False)
    result = pd.DataFrame(index=index)
    for name, totals in zip("ab", sides):
        runs = totals.shape[1]
        values = totals.reindex(index, fill_value=0).to_numpy(np.float64)
        result[f"runs_{name}"] = np.int64(runs)
        result[f"mean_{name}"] = values.mean(axis=1) if runs else np.nan
        result[f"std_{name}"] = values.std(axis=1, ddof=1) if runs > 1 else np.nan
    result["delta"] = result["mean_b"] - result["mean_a"]
    result["ratio"] = (result["mean_b"] / result["mean_a"]).where(result["mean_a"] != 0)
    result["noise"] = NOISE_STANDARD_ERRORS * np.sqrt(
        result["std_a"]**2 / result["runs_a"] + result["std_b"]**2 / result["runs_b"])
    changed = pd.array(result["delta"].abs() > result["noise"], dtype="boolean")
    changed[result["noise"].isna().to_numpy()] = pd.NA
    result["changed"] = changed
    result = _labelled(result.reset_index(), columns, a._meta)
    return _with_refusals(_sorted_top(result, columns, [result["delta"].abs()], top),
                          partial_a.refused + partial_b.refused)

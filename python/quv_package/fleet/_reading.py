"""Reports as one Dask frame: a partition is one report, or one range of tiles of a large report.

The client opens only the files' headers (their tile counts); workers read the partitions. A file
refused on opening or on reading raises RefusedReport, which names the file before the library's
sentence; with errors="skip" its partition is empty instead, and carries the refusal in the
frame's `attrs` for the fleet statistics to list."""

import dataclasses
import glob
import math
import os
from collections.abc import Callable, Iterable, Mapping
from typing import Any, Optional, Union

import dask.dataframe as dd
import numpy as np
import pandas as pd

import quv_package

PathLike = Union[str, os.PathLike]
KeysOfPath = Callable[[str], Mapping[str, Any]]

DEFAULT_PARTITION_BYTES = 256 * 2**20
# Keys of a partition's `attrs`: the runs it read, and the refusals as (file, sentence) pairs.
RUNS_ATTRIBUTE = "quv_package.runs"
REFUSED_ATTRIBUTE = "quv_package.refused"
_ERROR_CHOICES = ("raise", "skip")


class RefusedReport(quv_package.PackageError):
    """A report the library refused, named as quvpkg names it: "'runs/a.quvprof': message ends
    inside its segments: …". The attributes are those of the library's error (`message` its
    sentence), and `file`."""

    def __init__(self, file: str, error: quv_package.PackageError):
        sentence = error.message
        # A refusal of the file's kind names the file already.
        super().__init__(sentence if sentence.startswith(f"'{file}'") else f"'{file}': {sentence}")
        self.file, self.error = file, error
        for name in ("kind", "message", "path", "debug", "description", "capnp_kind", "errno",
                     "valid_up_to", "error_len", "value"):
            setattr(self, name, getattr(error, name, None))

    def __reduce__(self):
        return RefusedReport, (self.file, self.error)


@dataclasses.dataclass(frozen=True)
class Part:
    """One partition: tiles [first_tile, stop_tile) of one report, or a file refused at opening."""
    path: str
    run_code: int
    key_values: tuple
    first_tile: int = 0
    stop_tile: int = 0
    refusal: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Layout:
    """What every partition shares: the runs' and keys' categories, the error policy and whether
    rows carry the steps' metadata."""
    runs: pd.Index
    keys: dict  # key name -> pd.Index of its values
    errors: str
    meta: pd.DataFrame
    include_metadata: bool = False


@dataclasses.dataclass(frozen=True)
class Source:
    """How a frame of read_reports was made: its partitions and what they share. Analyses of the
    frame as it was returned read the partitions themselves, in the shape they need."""
    parts: list
    layout: Layout


# The attribute of a frame of read_reports that holds its Source; frames derived from it (a
# selection, a filter) have none.
_SOURCE_ATTRIBUTE = "_quv_package_source"


def source_of(frame: dd.DataFrame) -> Optional[Source]:
    """The Source of a frame as read_reports returned it; None for any other frame."""
    return getattr(frame, _SOURCE_ATTRIBUTE, None)


def _report_header(path: str) -> tuple[int, int]:
    """The report's tile count and clock, from its header alone."""
    reader = quv_package.ProfileReportReader.open(path)
    return reader.tile_count, reader.clock_hz




def _expand(paths_or_glob: Union[PathLike, Iterable[PathLike]]) -> list[str]:
    items = [paths_or_glob] if isinstance(paths_or_glob, (str, os.PathLike)) else paths_or_glob
    paths: list[str] = []
    for item in items:
        text = os.fspath(item)
        # A name without wildcards stays, so that a missing file is named, not silently dropped.
        paths.extend(sorted(glob.glob(text, recursive=True)) if glob.has_magic(text) else [text])
    if not paths:
        raise ValueError(f"no report matches {os.fspath(paths_or_glob)!r}"
                         if isinstance(paths_or_glob, (str, os.PathLike)) else "no report given")
    return paths


def _frame_meta(keys: Mapping[str, pd.Index], runs: pd.Index,
                include_metadata: bool = False) -> pd.DataFrame:
    meta = quv_package.ProfileReport().to_pandas(include_metadata=include_metadata)
    # Texts' categories differ between reports: unknown until read.
    meta = dd.utils.clear_known_categories(meta, cols=["operation", "kernel"])
    meta["run"] = pd.Categorical([], categories=runs)
    for name, values in keys.items():
        meta[name] = pd.Categorical([], categories=values)
    return meta


def _key_values(keys_of_path: Optional[KeysOfPath], paths: list[str]) -> dict[str, list]:
    if keys_of_path is None:
        return {}
    per_path = [dict(keys_of_path(path)) for path in paths]
    names = list(per_path[0])
    for path, keys in zip(paths, per_path):
        if list(keys) != names:
            raise ValueError(f"the keys of {path!r} are {list(keys)}, not {names} as for "
                             f"{paths[0]!r}")
    reserved = [name for name in names if name in _frame_meta({}, pd.Index([]))]
    if reserved:
        raise ValueError(f"the key {reserved[0]!r} would replace a column of the reports")
    return {name: [keys[name] for keys in per_path] for name in names}


def _parts_of_file(path: str, run_code: int, key_values: tuple, partition_bytes: int,
                   errors: str) -> list[Part]:
    try:
        tile_count, _ = _report_header(path)
    except quv_package.PackageError as error:
        if errors == "raise":
            raise RefusedReport(path, error) from None
        return [Part(path, run_code, key_values, refusal=error.message)]
    pieces = max(1, min(tile_count, math.ceil(os.path.getsize(path) / partition_bytes)))
    bounds = [tile_count * piece // pieces for piece in range(pieces + 1)]
    return [Part(path, run_code, key_values, first, stop)
            for first, stop in zip(bounds, bounds[1:])]


def read_part(part: Part, layout: Layout,
              read: Callable[[Any, int, int], pd.DataFrame]) -> tuple[Optional[pd.DataFrame],
                                                                      Optional[str]]:
    """`read(reader, first_tile, stop_tile)` of the partition's report, or else its refusal
    (errors="skip"); raises RefusedReport for a refusal otherwise."""
    if part.refusal is not None:
        return None, part.refusal
    try:
        reader = quv_package.ProfileReportReader.open(part.path)
        return read(reader, part.first_tile, part.stop_tile), None
    except quv_package.PackageError as error:
        if layout.errors == "raise":
            raise RefusedReport(part.path, error) from None
        return None, error.message


def with_run_and_keys(frame: pd.DataFrame, part: Part, layout: Layout) -> pd.DataFrame:
    """`frame` with the partition's run and the user's keys as categorical columns."""
    rows = len(frame)
    frame["run"] = pd.Categorical.from_codes(np.full(rows, part.run_code, np.int32),
                                             categories=layout.runs)
    for (name, values), value in zip(layout.keys.items(), part.key_values):
        frame[name] = pd.Categorical.from_codes(np.full(rows, values.get_loc(value), np.int32),
                                                categories=values)
    return frame


def load_part(part: Part, layout: Layout) -> pd.DataFrame:
    """The rows of one partition, with the run and the user's keys."""
    frame, refusal = read_part(part, layout, lambda reader, first, stop: reader.to_pandas(
        first, stop, include_metadata=layout.include_metadata))
    frame = with_run_and_keys(layout.meta.iloc[:0].copy() if frame is None else frame, part,
                              layout)
    frame.attrs[RUNS_ATTRIBUTE] = [] if refusal else [layout.runs[part.run_code]]
    frame.attrs[REFUSED_ATTRIBUTE] = [(part.path, refusal)] if refusal else []
    return frame


def read_reports(paths_or_glob: Union[PathLike, Iterable[PathLike]],
                 keys: Optional[KeysOfPath] = None, *, errors: str = "raise",
                 include_metadata: bool = False,
                 partition_bytes: int = DEFAULT_PARTITION_BYTES,
                 scheduler: Any = None) -> dd.DataFrame:
    """The samples of many reports as one dask DataFrame.

    Columns are those of ProfileReport.to_pandas(include_metadata), then `run` (categorical:
    the file's path as given or matched) and one categorical column per key that `keys(path)`
    returns (a mapping, the same names for every file). A glob matches recursively ('**').
    A partition is one report, or a range of its tiles when the file is larger than
    `partition_bytes`. errors="raise" raises RefusedReport (a PackageError) for the first
    refused file; errors="skip" leaves refused files out, and fleet_table and compare_fleets list
    them.
    `scheduler` is a distributed.Client, a scheduler's address, or None: the client in use, or
    else a local cluster of one worker process per core, started now and kept for later calls."""
    from quv_package.fleet._cluster import client_for

    if errors not in _ERROR_CHOICES:
        raise ValueError(f"errors must be 'raise' or 'skip', not {errors!r}")
    if partition_bytes <= 0:
        raise ValueError(f"partition_bytes must be positive, not {partition_bytes}")
    paths = _expand(paths_or_glob)
    runs = pd.Index(paths)
    if runs.has_duplicates:
        raise ValueError(f"the report {runs[runs.duplicated()][0]!r} is given twice")
    values = _key_values(keys, paths)
    key_indexes = {name: pd.Index(pd.unique(np.asarray(column, dtype=object)))
                   for name, column in values.items()}
    layout = Layout(runs, key_indexes, errors,
                    _frame_meta(key_indexes, runs, include_metadata), include_metadata)
    parts = [part
             for code, path in enumerate(paths)
             for part in _parts_of_file(path, code,
                                        tuple(column[code] for column in values.values()),
                                        partition_bytes, errors)]
    # After the headers: a file refused there is named without waiting for a cluster to start.
    client_for(scheduler)
    frame = dd.from_map(load_part, parts, args=(layout,), meta=layout.meta,
                        label="read-quv-report", enforce_metadata=False)
    setattr(frame, _SOURCE_ATTRIBUTE, Source(parts, layout))
    return frame

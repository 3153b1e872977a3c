"""The order of a fleet's rows, that of the library's tables: largest value first, equal values in
group order. Group order compares the key columns in turn: kernel and operation names as recorded
(the empty name first, then by code point, which is UTF-8's byte order), kinds in StepKind order,
numbers and other values ascending."""

from collections.abc import Sequence

import numpy as np
import pandas as pd

# The group names for people, as the table of one report and `quvpkg profile diff` show them.
EMPTY_LABELS = {"kernel": "(no kernel)", "operation": "(no operation)"}


def recorded_name(label: str, column: str) -> str:
    """The name a kernel or operation label shows: "" for the placeholder, quotes removed."""
    if label == EMPTY_LABELS[column]:
        return ""
    return label[1:-1] if label.startswith('"') else label


def _rank(values: pd.Series, column: str) -> np.ndarray:
    """Each row's place in the order of `column`'s values."""
    dtype = values.dtype
    if isinstance(dtype, pd.CategoricalDtype) and dtype.ordered:
        return values.cat.codes.to_numpy(np.int64)
    if column in EMPTY_LABELS:
        values = values.astype(object).map(lambda label: recorded_name(label, column))
    return pd.factorize(values.astype(object) if isinstance(dtype, pd.CategoricalDtype)
                        else values, sort=True)[0]


def costliest_first(rows: pd.DataFrame, keys: Sequence[str],
                    values: Sequence[pd.Series]) -> pd.DataFrame:
    """`rows` by `values[0]` descending, equal ones by `values[1]` descending and so on, then in
    the group order of the columns `keys`."""
    ties = [_rank(rows[column], column) for column in reversed(keys)]
    larger_first = [-np.asarray(value) for value in reversed(values)]
    return rows.iloc[np.lexsort(ties + larger_first)].reset_index(drop=True)

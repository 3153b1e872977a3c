"""Percentiles of many partitions from mergeable histograms of cycle counts.

Each partition counts its samples per bucket: a value below 2**SIGNIFICANT_BITS is its own bucket;
a larger one keeps its top SIGNIFICANT_BITS bits, so a bucket is [lo, lo + 2**s) with
lo >= 2**(s + SIGNIFICANT_BITS - 1). Buckets also keep the smallest and largest value they saw.
Histograms merge by adding counts, so the work splits over any number of partitions and the
result does not depend on how.

A percentile interpolates between two ranks exactly as NumPy's default ("linear") does. A rank
that is the first or last of its bucket is the bucket's smallest or largest value, which is exact;
any other rank is taken as the middle of the bucket's smallest and largest values, at most
2**(s-1) <= x / 2**SIGNIFICANT_BITS from its true value x. Interpolation keeps that bound, so

    |estimate - exact| <= exact / 2**SIGNIFICANT_BITS   (0.1 % of the value)

and percentiles of values below 2**SIGNIFICANT_BITS are exact.
"""

import numpy as np
import pandas as pd

SIGNIFICANT_BITS = 10
RELATIVE_ERROR_BOUND = 2.0**-SIGNIFICANT_BITS


def bucket_of(cycles: np.ndarray) -> np.ndarray:
    """Each value's bucket, named by its lowest value."""
    cycles = np.asarray(cycles, dtype=np.int64)
    # frexp's exponent is the bit length of a whole number below 2**53.
    shift = np.maximum(np.frexp(cycles.astype(np.float64))[1] - SIGNIFICANT_BITS, 0)
    return (cycles >> shift) << shift


def _lerp(a: np.ndarray, b: np.ndarray, t: np.ndarray) -> np.ndarray:
    # NumPy's own form, so that exact ranks give NumPy's result to the last bit.
    difference = b - a
    return np.where(t >= 0.5, b - difference * (1 - t), a + difference * t)


def percentiles(histogram: pd.DataFrame, group: np.ndarray, groups: int,
                quantiles: tuple[float, ...]) -> list[np.ndarray]:
    """Per group (numbered 0 … groups-1, every group present), the given quantiles (0 … 1).

    `histogram` has columns count, min and max, one row per bucket, sorted by group and then by
    bucket; `group` gives each row's group."""
    counts = histogram["count"].to_numpy(np.int64)
    low = histogram["min"].to_numpy(np.float64)
    high = histogram["max"].to_numpy(np.float64)
    ends = np.cumsum(counts)  # one past each row's last rank
    firsts = ends - counts
    group_sizes = np.bincount(group, weights=counts, minlength=groups).astype(np.int64)
    group_starts = np.cumsum(group_sizes) - group_sizes

    def value_at(rank: np.ndarray) -> np.ndarray:
        row = np.searchsorted(ends, rank, side="right")
        return np.where(rank == firsts[row], low[row],
                        np.where(rank == ends[row] - 1, high[row], (low[row] + high[row]) / 2))

    results = []
    for quantile in quantiles:
        position = quantile * (group_sizes - 1)
        below = np.floor(position).astype(np.int64)
        above = np.minimum(below + 1, group_sizes - 1)
        fraction = position - below
        results.append(_lerp(value_at(group_starts + below), value_at(group_starts + above),
                             fraction))
    return results

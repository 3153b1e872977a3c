"""One group's cycles across runs, as a box plot per fleet with every run's total drawn over it."""

import os
from collections.abc import Mapping
from typing import Any, Union

import dask.dataframe as dd
import numpy as np

from quv_package.fleet._statistics import run_totals


def kernel_chart(fleets: Union[dd.DataFrame, Mapping[str, dd.DataFrame]], kernel: str,
                 path: Union[str, os.PathLike], *, by: str = "kernel", scheduler: Any = None,
                 title: str = "") -> None:
    """Saves a PNG of the per-run cycles of one kernel (or of one value of `by`): one box per
    fleet (a frame from read_reports, or a mapping of labels to frames), each run a dot. A run
    without that kernel counts 0. Drawn without pyplot, so the caller's backend is untouched."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    named = {"runs": fleets} if isinstance(fleets, dd.DataFrame) else dict(fleets)
    totals = []
    for frame in named.values():
        per_run = run_totals(frame, by, scheduler=scheduler)
        labels = per_run.index.astype(str)
        if kernel not in labels:
            raise ValueError(f"no run has the {by} {kernel!r}")
        totals.append(per_run.to_numpy()[list(labels).index(kernel)])
    figure = Figure(figsize=(1.8 + 1.6 * len(named), 4.5), layout="constrained")
    axes = figure.add_subplot()
    axes.boxplot(totals, labels=list(named), showfliers=False)
    jitter = np.random.default_rng(0)
    for place, values in enumerate(totals, start=1):
        axes.plot(place + jitter.uniform(-0.12, 0.12, len(values)), values, "o", alpha=0.6,
                  markersize=4, color="tab:blue")
    axes.set_ylabel("cycles per run")
    axes.set_title(title or f"{by} {kernel}: {sum(len(values) for values in totals)} runs")
    FigureCanvasAgg(figure).print_png(os.fspath(path))

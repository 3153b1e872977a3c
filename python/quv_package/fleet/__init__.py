"""Profiles of many runs analysed as one table on Dask, on this machine or on a cluster.

    frame = read_reports("runs/**/*.quvprof", keys=lambda path: {"model": path.split("/")[1]})
    fleet_table(frame, by="kernel")
    compare_fleets(read_reports("last/*.quvprof"), read_reports("this/*.quvprof"))

Without a client in use, the first call starts a local cluster of one worker process per core;
`scheduler=` names a running cluster's scheduler ("tcp://host:8786") or gives a Client. Each
partition is read by a worker; the client opens only the reports' headers and holds only the
merged results. From a shell: `python3 -m quv_package.fleet table GLOB` and `… compare A B`."""

from quv_package.fleet._chart import kernel_chart
from quv_package.fleet._cluster import client_for
from quv_package.fleet._percentiles import RELATIVE_ERROR_BOUND as PERCENTILE_BOUND
from quv_package.fleet._reading import RefusedReport, read_reports
from quv_package.fleet._statistics import (NOISE_STANDARD_ERRORS, compare_fleets, fleet_table,
                                           run_totals)

__all__ = ["NOISE_STANDARD_ERRORS", "PERCENTILE_BOUND", "RefusedReport", "client_for", "compare_fleets",
           "fleet_table", "kernel_chart", "read_reports", "run_totals"]

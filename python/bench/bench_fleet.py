#!/usr/bin/python3
"""Times fleet_table on Dask against a plain loop over the same reports, and measures memory.

    /usr/bin/python3 python/bench/bench_fleet.py [BUILD_DIR] [--reports 64] [--samples 250000]

BUILD_DIR (default build/release) holds the package (BUILD_DIR/python). The script writes
REPORTS reports of SAMPLES samples each (50 tiles, kernels as python/tests/fleet_reports.py draws
them) into a scratch folder, then measures, in one run:
  - loop: ProfileReport.open(path).table(by="kernel") for each file, merged by kernel;
  - fleet_table(read_reports(...)) on a local cluster of 1 and of 2 worker processes (the
    cluster is started, and its workers have imported the package, before the clock starts);
  - where one partition's CPU time goes: its rows as a frame (to_pandas) and their histogram
    grouped in pandas, against the histogram grouped by the reader in C++, against open + table();
  - each worker's peak RSS, against 2 × its largest partition's file bytes + 300 MiB;
  - the client's peak RSS for 8 reports and for all of them, each in a fresh client process
    connected to one running cluster.
Peaks are each process's own high-water mark (VmHWM in /proc/PID/status): getrusage's ru_maxrss
of a process started by fork and exec also counts its parent's size at the fork.
Prints a Markdown table.
"""

import argparse
import importlib
import pathlib
import subprocess
import sys
import tempfile
import time

MIB = 2**20
TILES = 50


def write_reports(folder, reports, samples, fleet_reports):
    import numpy as np
    app = fleet_reports.application(TILES, samples // TILES)
    rng = np.random.default_rng(11)
    paths = []
    for run in range(reports):
        path = folder / f"run{run:03}.quvprof"
        path.write_bytes(fleet_reports.report_bytes(app, TILES, samples // TILES, rng))
        paths.append(str(path))
    return paths


def plain_loop(q, pd, paths):
    tables = [q.ProfileReport.open(path).table(by="kernel")[["kernel", "count", "sum"]]
              for path in paths]
    return pd.concat(tables).groupby("kernel", observed=True).sum()


def peak_rss_mib():
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) / 1024


def cpu_seconds(work):
    start = time.process_time()
    work()
    return time.process_time() - start


def partition_profile(q, path, runs=5):
    """CPU seconds of one whole-report partition, each way, the least of `runs` taken in turns
    (so that a change in the machine's load touches every way alike)."""
    from quv_package.fleet import _percentiles, _statistics
    of_partition, _ = _statistics._histogram_reducers(["kernel"])
    frame = q.ProfileReportReader.open(path).to_pandas(0, None)
    ways = {
        "rows as a frame (to_pandas)":
            lambda: q.ProfileReportReader.open(path).to_pandas(0, None),
        "their histogram grouped in pandas": lambda: of_partition(frame),
        "histogram grouped by the reader in C++": lambda: q.ProfileReportReader.open(
            path)._cycle_histogram(0, 2**32, "kernel", _percentiles.SIGNIFICANT_BITS),
        "ProfileReport.open + table(by='kernel')":
            lambda: q.ProfileReport.open(path).table(by="kernel"),
    }
    taken = [{what: cpu_seconds(work) for what, work in ways.items()} for _ in range(runs)]
    return {what: min(run[what] for run in taken) for what in ways}


def timed_cluster(distributed, fleet, paths, workers):
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        # Workers of a running cluster have the package loaded: load it before the clock starts.
        client.run(importlib.import_module, "quv_package.fleet")
        cpu_before = client.run(time.process_time)
        start, own_start = time.perf_counter(), time.process_time()
        result = fleet.fleet_table(fleet.read_reports(paths, scheduler=client), scheduler=client)
        seconds = time.perf_counter() - start
        # This process runs the client and, in a local cluster, the scheduler: on a machine with
        # as many cores as workers, its CPU time is taken from theirs.
        own = time.process_time() - own_start
        cpu = sum(after - cpu_before[worker]
                  for worker, after in client.run(time.process_time).items())
        peaks = list(client.run(peak_rss_mib).values())
    return seconds, peaks, result, cpu, own


CLIENT_RUN = """
import sys
from quv_package import fleet
paths = sys.argv[2:]
fleet.fleet_table(fleet.read_reports(paths, scheduler=sys.argv[1]), scheduler=sys.argv[1])
with open("/proc/self/status") as status:
    print(next(line for line in status if line.startswith("VmHWM:")).split()[1])
"""


def client_peaks(distributed, paths, environment):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster:
        address = cluster.scheduler_address
        peaks = []
        for count in (8, len(paths)):
            run = subprocess.run([sys.executable, "-c", CLIENT_RUN, address, *paths[:count]],
                                 check=True, capture_output=True, text=True, env=environment)
            peaks.append(float(run.stdout.split()[-1]) / 1024)
    return peaks


def note(text):
    """What has been measured so far, for a run cut short."""
    print(text, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--reports", type=int, default=64)
    parser.add_argument("--samples", type=int, default=250_000)
    arguments = parser.parse_args()
    here = pathlib.Path(__file__).resolve().parent
    package_dir = pathlib.Path(arguments.build).resolve() / "python"
    sys.path[:0] = [str(package_dir), str(here.parent / "tests")]
    import os

    import distributed
    import pandas as pd

    import fleet_reports
    import quv_package as q
    from quv_package import fleet
    environment = dict(os.environ, PYTHONPATH=str(package_dir))
    os.environ["PYTHONPATH"] = str(package_dir)  # for the worker processes

    with tempfile.TemporaryDirectory(prefix="fleet-bench-") as scratch:
        paths = write_reports(pathlib.Path(scratch), arguments.reports, arguments.samples,
                              fleet_reports)
        largest = max(pathlib.Path(path).stat().st_size for path in paths)
        profile = partition_profile(q, paths[0])
        note("one partition: " + ", ".join(f"{what} {seconds * 1000:.0f} ms"
                                           for what, seconds in profile.items()))
        start, cpu_start = time.perf_counter(), time.process_time()
        loop = plain_loop(q, pd, paths)
        loop_seconds = time.perf_counter() - start
        loop_cpu = time.process_time() - cpu_start
        note(f"loop: {loop_seconds:.2f} s, {loop_cpu:.2f} s of CPU")
        one, one_peaks, result, one_cpu, one_own = timed_cluster(distributed, fleet, paths, 1)
        note(f"1 worker: {one:.2f} s, {one_cpu:.2f} s of CPU, peak {max(one_peaks):.0f} MiB")
        two, two_peaks, _, two_cpu, two_own = timed_cluster(distributed, fleet, paths, 2)
        note(f"2 workers: {two:.2f} s, {two_cpu:.2f} s of CPU, peak {max(two_peaks):.0f} MiB")
        merged = result.set_index(result["kernel"].astype(str))[["count", "sum"]]
        loop.index = loop.index.astype(str)
        assert merged.sort_index().equals(loop.sort_index()), "the fleet's sums differ"
        client_8, client_all = client_peaks(distributed, paths, environment)

    worker_limit = 2 * largest / MIB + 300
    print(f"{arguments.reports} reports of {arguments.samples} samples, "
          f"{largest / MIB:.1f} MiB each\n")
    print("| what | figure | target |\n|---|---:|---|")
    print(f"| plain loop (open + table, merged) | {loop_seconds:.2f} s | |")
    print(f"| fleet_table, 1 worker process | {one:.2f} s ({one / loop_seconds:.2f} × loop) "
          "| ≤ 1.3 × loop |")
    print(f"| fleet_table, 2 worker processes | {two:.2f} s ({one / two:.2f} × faster) "
          "| ≥ 1.7 × |")
    print(f"| CPU time: loop; the workers' (1 worker; 2 workers) | {loop_cpu:.2f}; {one_cpu:.2f}; "
          f"{two_cpu:.2f} s | |")
    print(f"| CPU time of the client and scheduler (1 worker; 2 workers) | {one_own:.2f}; "
          f"{two_own:.2f} s | |")
    print(f"| worker peak RSS (1 worker; 2 workers) | {max(one_peaks):.0f}; "
          f"{max(two_peaks):.0f} MiB | ≤ {worker_limit:.0f} MiB |")
    print(f"| client peak RSS, 8 reports; {arguments.reports} reports | {client_8:.0f}; "
          f"{client_all:.0f} MiB | within 50 MiB |")
    print("\n| one partition (a whole report), least of 5 | CPU time |\n|---|---:|")
    for what, seconds in profile.items():
        print(f"| {what} | {seconds * 1000:.0f} ms |")


if __name__ == "__main__":
    main()

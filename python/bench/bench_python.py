#!/usr/bin/python3
"""Times the Python bindings against the C++ calls they wrap, in one run on the same files.

    /usr/bin/python3 python/bench/bench_python.py [BUILD_DIR] [--repetitions N]

BUILD_DIR (default build/release) holds the module and quv_package_python_bench_reference. The
workloads: a data-heavy package of 1024 tiles with one 351 KiB segment each (351 MiB); the profile
report of bench/'s metadata-heavy package (1500 tiles of 256 steps, two metadata entries and two
exchange activities per step, eight kernels); and two runs of 2048 tiles of 512 such steps
(1 048 576 samples each) that differ in one kernel. Prints three Markdown tables of medians: Python
calls against their C++ counterparts, the notebook targets against their references, and the
million-sample frame and table targets against NumPy and pandas, timed in a process of its own with
the default allocator settings a user has.
"""

import argparse
import ctypes
import pathlib
import platform
import statistics
import subprocess
import sys
import tempfile
import time


def keep_pages_mapped():
    """The allocator settings of bench/run and the C++ reference: freed pages stay mapped."""
    libc = ctypes.CDLL("libc.so.6")
    m_trim_threshold, m_mmap_max = -1, -4
    libc.mallopt(m_mmap_max, 0)
    libc.mallopt(m_trim_threshold, 2**31 - 1)


def data_heavy(q, numpy, tiles=1024, segment_bytes=351 * 1024):
    generator = numpy.random.default_rng(1)
    return q.Application(
        compiler_version="bench",
        tiles=[q.TileImage(physical_tile=t, entry_point=0x4C000,
                           segments=[q.Segment(address=0x4C000, memory_size=segment_bytes,
                                               data=generator.bytes(segment_bytes), flags=1)])
               for t in range(tiles)])


def metadata_heavy_report(q, tiles=1500, steps=256, kernels=8, slower=0):
    """`slower` cycles more for every step of kernel 1."""
    kinds = list(q.StepKind)
    def samples(rotation):
        result, counter = [], 0xFFFF0000 + rotation * 977
        for s in range(steps):
            step = q.ProfileStep(
                local_index=s, phase=s // 4, epoch=s // 64, operation=f"layer{s // 8}/op{s % 8}",
                kind=kinds[s % len(kinds)],
                kernel=f"vertex::matmul_accumulate_f16_{(s + rotation) % kernels}",
                metadata=[q.ProfileMetadata(name="tensor", value=f"t{s}"),
                          q.ProfileMetadata(name="bytes", value="4096")],
                exchange_activities=[q.ProfileExchangeActivity(
                    fanout=a + 1, paired=a == 0, kind=q.ExchangeActivityKind(a),
                    start_cycle=(counter + a) % 2**32,
                    end_cycle=(counter + 40 + a) % 2**32) for a in range(2)],
                exchange_event_cycles=40)
            slow = slower if (s + rotation) % kernels == 1 else 0
            end = (counter + 100 + 37 * (s % 11) + slow) % 2**32
            result.append(q.CycleSample(step=step, start_cycle=counter, end_cycle=end))
            counter = end
        return result
    rotations = [samples(r) for r in range(kernels)]
    return q.ProfileReport(clock_hz=1_330_000_000, tiles=[
        q.TileProfile(physical_tile=t, samples=rotations[t % kernels]) for t in range(tiles)])


def median_seconds(repetitions, operation, calls=1):
    """The median over `repetitions` of the time of one call, each repetition timing `calls`."""
    seconds = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            result = operation()
        stop = time.perf_counter()
        del result  # not timed, as in the C++ reference
        seconds.append((stop - start) / calls)
    return statistics.median(seconds)


def raising(operation, error):
    def call():
        try:
            operation()
        except error:
            return None
        raise AssertionError("no error")
    return call


def notebook_targets(q, repetitions, application, package_size, report_a, report_b):
    """The rows of the notebook targets: (what, measured, reference, ratio, target)."""
    rows = []
    text = repr(application)
    seconds = median_seconds(repetitions, lambda: repr(application), calls=100)
    rows.append((f"repr of the {package_size / 2**20:.0f} MiB package", f"{seconds * 1e3:.4f} ms, "
                 f"{len(text.encode())} bytes", "", "", "< 1 ms, < 4 KiB"))
    seconds = median_seconds(repetitions, raising(lambda: application.tile_image(-1),
                                                  OverflowError), calls=100)
    rows.append(("app.tile_image(-1) raises", f"{seconds * 1e3:.4f} ms", "", "", "< 1 ms"))

    small = q.Application(tiles=[q.TileImage(physical_tile=t) for t in range(16)])
    big_tiles, small_tiles = application.tiles, small.tiles
    large = median_seconds(repetitions, lambda: big_tiles[512], calls=1000)
    few = median_seconds(repetitions, lambda: small_tiles[8], calls=1000)
    rows.append((f"app.tiles[i], {len(big_tiles)} tiles against 16", f"{large * 1e6:.2f} us",
                 f"{few * 1e6:.2f} us", f"{large / few:.2f}", "O(1): ≈ 1"))

    data = report_a.write()
    read = median_seconds(repetitions, lambda: q.ProfileReport.read(data))
    compared = median_seconds(repetitions, lambda: q.compare(report_a, report_b))
    samples = sum(len(tile.samples) for tile in report_a.tiles)
    rows.append((f"compare of two {samples}-sample reports against ProfileReport.read of one",
                 f"{compared * 1e3:.1f} ms", f"{read * 1e3:.1f} ms", f"{compared / read:.2f}",
                 "≤ 3"))
    return rows


def pandas_table(frame, keys):
    """The statistics of `table` by pandas: count, sum, mean, min, p50, p90, max and share of the
    cycles per group, largest sum first."""
    cycles = frame.groupby(keys, observed=True)["cycles"]
    table = cycles.agg(["count", "sum", "mean", "min", "median", "max"])
    table["p90"] = cycles.quantile(0.9)
    table["share"] = table["sum"] / table["sum"].sum()
    return table.sort_values("sum", ascending=False)


TABLE_KEYS = {"kernel": ["kernel"], "operation": ["operation"], "kind": ["kind"],
              "tile": ["tile"], "step": ["tile", "local_index"]}


def frame_targets(q, repetitions, path):
    """The rows of the million-sample targets: (what, measured, reference, ratio, target)."""
    import numpy
    import pandas
    rows = []
    opened = median_seconds(repetitions, lambda: q.ProfileReport.open(path).to_pandas())
    frame = q.ProfileReport.open(path).to_pandas()
    columns = len(frame.columns)

    def raw_frame():
        numpy.fromfile(path, numpy.uint8)
        return pandas.DataFrame({f"c{i}": numpy.zeros(len(frame), numpy.int64)
                                 for i in range(columns)})
    reference = median_seconds(repetitions, raw_frame)
    rows.append((f"ProfileReport.open(p).to_pandas(), {len(frame)} samples", f"{opened:.3f} s",
                 f"{reference:.3f} s (np.fromfile + pd.DataFrame of {columns} columns)",
                 f"{opened / reference:.2f}", "≤ 1.5"))
    report = q.ProfileReport.read(pathlib.Path(path).read_bytes())
    for by, keys in TABLE_KEYS.items():
        ours = median_seconds(repetitions, lambda: report.table(by=by))
        theirs = median_seconds(repetitions, lambda: pandas_table(frame, keys))
        rows.append((f'report.table(by="{by}")', f"{ours:.3f} s",
                     f"{theirs:.3f} s (pandas groupby of to_pandas())", f"{ours / theirs:.2f}",
                     "≤ 1.0"))
    opened_table = median_seconds(repetitions, lambda: q.ProfileReport.open(path).table(by="step"))
    rows.append(('ProfileReport.open(p).table(by="step"), read a tile at a time',
                 f"{opened_table:.3f} s", "", "", ""))
    return rows


def print_frame_targets(build, repetitions, path):
    """The child's side of the million-sample targets: `--frame-targets REPORT`."""
    sys.path.insert(0, str(build / "python"))
    import quv_package as q
    print("| Target | measured | reference | ratio | target |")
    print("|---|---:|---:|---:|---:|")
    for row in frame_targets(q, repetitions, path):
        print("| " + " | ".join(row) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--frame-targets", metavar="REPORT", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    build = pathlib.Path(arguments.build).resolve()
    if arguments.frame_targets:
        print_frame_targets(build, arguments.repetitions, arguments.frame_targets)
        return
    sys.path.insert(0, str(build / "python"))
    import numpy
    import quv_package as q

    keep_pages_mapped()
    with tempfile.TemporaryDirectory() as folder:
        package_path = pathlib.Path(folder) / "data-heavy.quvpkg"
        report_path = pathlib.Path(folder) / "metadata-heavy.prof"
        print("generating workloads", file=sys.stderr)
        package = data_heavy(q, numpy).write()
        package_path.write_bytes(package)
        report_bytes = metadata_heavy_report(q).write()
        report_path.write_bytes(report_bytes)

        print("timing C++", file=sys.stderr)
        reference = subprocess.run(
            [build / "python" / "quv_package_python_bench_reference", package_path, report_path,
             str(arguments.repetitions)], check=True, capture_output=True, text=True).stdout
        cxx = {name: float(value) for name, value in
               (line.split() for line in reference.splitlines())}

        print("timing Python", file=sys.stderr)
        repetitions = arguments.repetitions
        application = q.Application.read(package)
        report = q.ProfileReport.read(report_bytes)
        tiles = [tile.physical_tile for tile in application.tiles]

        def tile_images():
            return sum(application.tile_image(tile).size for tile in tiles)

        view = q.PackageView.open(package_path)
        image = numpy.empty(0x9C000, numpy.uint8)  # the largest tile image

        def view_tile_images_into():
            return sum(view.tile_image_into(tile, image) for tile in tiles)

        rows = [
            ("Application.read(bytes), data-heavy", "Application::read", "application_read",
             median_seconds(repetitions, lambda: q.Application.read(package)), 1.2),
            ("app.write(), data-heavy", "Application::write and a copy", "application_write",
             median_seconds(repetitions, application.write), 1.1),
            ("tile_image of every tile to NumPy", "tile_image of every tile", "tile_images",
             median_seconds(repetitions, tile_images), 1.1),
            ("PackageView.open(path), data-heavy", "PackageView::open(path)", "view_open",
             median_seconds(repetitions, lambda: q.PackageView.open(package_path)), None),
            ("view.tile_image_into of every tile", "tile_image_into of every tile",
             "view_tile_images_into", median_seconds(repetitions, view_tile_images_into), None),
            ("ProfileReport.read(bytes), metadata-heavy", "ProfileReport::read", "report_read",
             median_seconds(repetitions, lambda: q.ProfileReport.read(report_bytes)), None),
            ("report.to_pandas(), metadata-heavy", "ProfileReport::read", "report_read",
             median_seconds(repetitions, report.to_pandas), 3.0),
        ]
        print("generating two runs of a million samples", file=sys.stderr)
        run_a = metadata_heavy_report(q, tiles=2048, steps=512)
        run_b = metadata_heavy_report(q, tiles=2048, steps=512, slower=50)
        targets = notebook_targets(q, repetitions, application, len(package), run_a, run_b)
        run_path = pathlib.Path(folder) / "million.prof"
        run_a.save(run_path)
        del run_a, run_b
        print("timing the million-sample targets", file=sys.stderr)
        frame_table = subprocess.run(
            [sys.executable, __file__, str(build), "--repetitions", str(repetitions),
             "--frame-targets", str(run_path)], check=True, capture_output=True, text=True).stdout
    samples = sum(len(tile.samples) for tile in report.tiles)
    print(f"- machine: {platform.processor() or platform.machine()}, Python "
          f"{platform.python_version()}, NumPy {numpy.__version__}, "
          f"pandas {__import__('pandas').__version__}")
    print(f"- data-heavy package {len(package) / 2**20:.1f} MiB; metadata-heavy report "
          f"{len(report_bytes) / 2**20:.1f} MiB, {samples} samples; medians of {repetitions}")
    print()
    print("| Python | ms | C++ counterpart | ms | ratio | target |")
    print("|---|---:|---|---:|---:|---:|")
    for python_name, cxx_name, key, seconds, target in rows:
        ratio = seconds / cxx[key]
        print(f"| {python_name} | {seconds * 1e3:.1f} | {cxx_name} | {cxx[key] * 1e3:.1f} | "
              f"{ratio:.2f} | {'≤ %.1f' % target if target else ''} |")
    print()
    print("| Target | measured | reference | ratio | target |")
    print("|---|---:|---:|---:|---:|")
    for row in targets:
        print("| " + " | ".join(row) + " |")
    print()
    print("Million-sample targets, default allocator settings:")
    print()
    print(frame_table, end="")


if __name__ == "__main__":
    main()

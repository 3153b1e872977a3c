#!/usr/bin/python3
"""Times the Python bindings against the C++ calls they wrap, in one run on the same files.

    /usr/bin/python3 python/bench/bench_python.py [BUILD_DIR] [--repetitions N]

BUILD_DIR (default build/release) holds the module and quv_package_python_bench_reference. The
workloads have the sizes of bench/'s defaults: a data-heavy package of 256 tiles with one
600 KiB segment each, and the profile report of the metadata-heavy package (1472 tiles of 256
steps, two metadata entries and two exchange activities per step, eight kernels). Prints a
Markdown table of medians and the ratio of each Python call to its C++ counterpart.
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


def data_heavy(q, numpy, tiles=256, segment_bytes=600 * 1024):
    generator = numpy.random.default_rng(1)
    return q.Application(
        compiler_version="bench",
        tiles=[q.TileImage(physical_tile=t, entry_point=0x4C000,
                           segments=[q.Segment(address=0x4C000, memory_size=segment_bytes,
                                               data=generator.bytes(segment_bytes), flags=1)])
               for t in range(tiles)])


def metadata_heavy_report(q, tiles=1472, steps=256, kernels=8):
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
            end = (counter + 100 + 37 * (s % 11)) % 2**32
            result.append(q.CycleSample(step=step, start_cycle=counter, end_cycle=end))
            counter = end
        return result
    rotations = [samples(r) for r in range(kernels)]
    return q.ProfileReport(clock_hz=1_330_000_000, tiles=[
        q.TileProfile(physical_tile=t, samples=rotations[t % kernels]) for t in range(tiles)])


def median_seconds(repetitions, operation):
    seconds = []
    for _ in range(repetitions):
        start = time.perf_counter()
        result = operation()
        stop = time.perf_counter()
        del result  # not timed, as in the C++ reference
        seconds.append(stop - start)
    return statistics.median(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--repetitions", type=int, default=9)
    arguments = parser.parse_args()
    build = pathlib.Path(arguments.build).resolve()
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

        # Outside the timing: `application.tiles` copies every segment's data.
        tiles = [tile.physical_tile for tile in application.tiles]

        def tile_images():
            return sum(application.tile_image(tile).size for tile in tiles)

        rows = [
            ("Application.read(bytes), data-heavy", "Application::read", "application_read",
             median_seconds(repetitions, lambda: q.Application.read(package)), 1.2),
            ("tile_image of every tile to NumPy", "tile_image of every tile", "tile_images",
             median_seconds(repetitions, tile_images), 1.1),
            ("ProfileReport.read(bytes), metadata-heavy", "ProfileReport::read", "report_read",
             median_seconds(repetitions, lambda: q.ProfileReport.read(report_bytes)), None),
            ("report.to_pandas(), metadata-heavy", "ProfileReport::read", "report_read",
             median_seconds(repetitions, report.to_pandas), 3.0),
        ]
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


if __name__ == "__main__":
    main()

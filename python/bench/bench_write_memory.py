#!/usr/bin/python3
"""Peak memory and time of Application.write() and save() against NumPy on the same bytes.

    /usr/bin/python3 python/bench/bench_write_memory.py [BUILD_DIR] [--repetitions N]

BUILD_DIR (default build/release) holds the module. The package: 1024 tiles with one 351 KiB
segment each (351 MiB), its data the rows of one uint8 array. Each operation runs in a fresh
process with the allocator's default settings; its peak is the resident set's high-water mark
(VmHWM, reset through /proc/self/clear_refs before the call) beyond what the process held just
before the call, and its time the median of N calls. `np.save + fsync` also flushes the file to the
disk, as `save()` must before it renames its temporary file over the destination. Prints a
Markdown table.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

CHILD = r"""
import json, os, statistics, sys, time
import numpy
import quv_package as q

operation, folder, repetitions = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = numpy.random.default_rng(1).integers(0, 256, (1024, 351 * 1024), dtype=numpy.uint8)
application = q.Application(
    compiler_version="bench",
    tiles=(q.TileImage(physical_tile=t, entry_point=0x4C000,
                       segments=[q.Segment(address=0x4C000, memory_size=rows.shape[1],
                                           data=rows[t], flags=1)])
           for t in range(rows.shape[0])))
path = os.path.join(folder, "out")

def save_and_sync():
    with open(path, "wb") as file:
        numpy.save(file, rows)
        file.flush()
        os.fsync(file.fileno())

calls = {
    "np.save": lambda: numpy.save(path, rows),
    "np.save + fsync": save_and_sync,
    "b\"\".join": lambda: b"".join(rows),
    "write()": application.write,
    "save()": lambda: application.save(path),
}
call = calls[operation]

def status(field):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

peaks, seconds = [], []
for _ in range(repetitions):
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the high-water mark starts again from the current resident set
    before = status("VmRSS")
    start = time.perf_counter()
    result = call()
    seconds.append(time.perf_counter() - start)
    peaks.append(status("VmHWM") - before)
    del result
print(json.dumps({"peak": max(peaks), "seconds": statistics.median(seconds),
                  "data": rows.nbytes}))
"""

OPERATIONS = ["np.save", "np.save + fsync", "b\"\".join", "write()", "save()"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default="build/release", type=pathlib.Path)
    parser.add_argument("--repetitions", type=int, default=3)
    arguments = parser.parse_args()
    module_dir = (arguments.build_dir / "python").resolve()
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        for operation in OPERATIONS:
            run = subprocess.run(
                [sys.executable, "-c", CHILD, operation, folder, str(arguments.repetitions)],
                env={"PYTHONPATH": str(module_dir)}, capture_output=True, text=True, check=True)
            results[operation] = json.loads(run.stdout)
    data = results["np.save"]["data"]
    reference = results["np.save"]["seconds"]
    mib = 1024 * 1024
    print(f"data: {data / mib:.0f} MiB\n")
    print("| operation | peak beyond before (MiB) | peak - data (MiB) | median time (s) "
          "| time / np.save |")
    print("|---|---:|---:|---:|---:|")
    for operation in OPERATIONS:
        peak, seconds = results[operation]["peak"], results[operation]["seconds"]
        print(f"| {operation} | {peak / mib:.0f} | {(peak - data) / mib:+.0f} | {seconds:.3f} "
              f"| {seconds / reference:.2f} |")


if __name__ == "__main__":
    main()

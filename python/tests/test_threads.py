"""Threads: operations that run without the GIL never see a record change under them, and the
first NumPy-returning calls of two threads do not deadlock."""

import os
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import quv_package as q
from conftest import TILE_BASE


def tiles(count, fill):
    data = bytes([fill]) * 65536
    return [q.TileImage(physical_tile=t, entry_point=TILE_BASE, segments=[
        q.Segment(address=TILE_BASE, memory_size=len(data), data=data)]) for t in range(count)]


def test_threads_share_a_package_while_the_gil_is_released(application, runtime_buffer):
    data = application.write()
    expected_image = application.tile_image(1).tobytes()
    view = q.PackageView.read(data)

    def work(_):
        read = q.Application.read(data)
        read.validate()
        image = bytearray(len(expected_image))
        view.tile_image_into(1, image)
        return (read == application, application.tile_image(1).tobytes() == expected_image,
                image == expected_image and view.to_application() == application,
                application.profile_report(runtime_buffer, 1).to_pandas()["cycles"].sum())

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(work, range(32)))
    assert results == [(True, True, True, 5504)] * 32


def test_assigning_while_another_thread_reads_without_the_gil():
    # Without the exclusion, the reader walks tiles that the assignment frees: a crash.
    first, second = tiles(32, 1), tiles(16, 2)
    application = q.Application(tiles=first)
    expected = {q.Application(tiles=first).write(), q.Application(tiles=second).write()}
    stop = threading.Event()
    seen = []

    def read():
        while not stop.is_set():
            written = application.write()
            application.validate()
            image = application.tile_image(0)
            seen.append((written in expected, image[0] in (1, 2)))

    reader = threading.Thread(target=read)
    reader.start()
    try:
        for round in range(200):
            application.tiles = second if round % 2 else first
            application.tiles[0].segments[0].data = bytes([1 + round % 2]) * 65536
    finally:
        stop.set()
        reader.join()
    assert seen and all(ok == (True, True) for ok in seen)


@pytest.mark.parametrize("opened", [False, True], ids=["made", "opened"])
def test_a_report_changed_while_frames_are_built(tmp_path, opened):
    # An opened report is read a tile at a time from its file until the first change builds its
    # records, while the other thread reads.
    steps = [q.CycleSample(step=q.ProfileStep(local_index=i, kernel=f"k{i % 7}"),
                           start_cycle=i, end_cycle=i + 3) for i in range(2000)]
    full = [q.TileProfile(physical_tile=t, samples=steps) for t in range(8)]
    report = q.ProfileReport(clock_hz=1, tiles=full)
    if opened:
        report.save(tmp_path / "run.prof")
        report = q.ProfileReport.open(tmp_path / "run.prof")
    stop = threading.Event()
    sums = []

    def frames():
        while not stop.is_set():
            sums.append(int(report.to_pandas()["cycles"].sum()))
            report.table(by="kernel")

    reader = threading.Thread(target=frames)
    reader.start()
    try:
        for round in range(60):
            report.tiles = full[:2] if round % 2 else full
    finally:
        stop.set()
        reader.join()
    assert sums and all(total % 6000 == 0 for total in sums)


def test_first_numpy_calls_from_two_threads_do_not_deadlock():
    program = textwrap.dedent("""
        import threading
        import quv_package as q
        application = q.Application(tiles=[q.TileImage(segments=[
            q.Segment(address=0x4C000, memory_size=4, data=b"abcd")])])
        ready = threading.Barrier(2)
        def first_call():
            ready.wait()
            application.tile_image(0)
        threads = [threading.Thread(target=first_call) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print("done")
    """)
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                             env=os.environ, timeout=60)
        assert (run.returncode, run.stdout) == (0, "done\n"), run.stderr

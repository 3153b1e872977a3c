"""The scripts of the three kinds of users (python/examples/) run on small files: a back end builds
and saves a package, a loader stages its tiles, a performance engineer compares two reports."""

import pathlib
import runpy
import struct
import sys
import zlib

import pytest

import quv_package as q
from conftest import COUNTERS, make_application, make_runtime_buffer

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


def run(script, *arguments):
    """Runs an example as its own main program, in this process; returns its exit status."""
    saved = sys.argv
    sys.argv = [str(EXAMPLES / script), *map(str, arguments)]
    try:
        runpy.run_path(sys.argv[0], run_name="__main__")
    except SystemExit as end:
        return end.code
    finally:
        sys.argv = saved
    return 0


def test_a_built_package_is_saved_and_its_tiles_staged(tmp_path, capsys):
    package = tmp_path / "net.quvpkg"
    assert run("build_package.py", package, "--tiles", 3, "--code-bytes", 1000) == 0
    assert capsys.readouterr().out == f"saved 3 tiles to {package}\n"

    application = q.Application.open(package)
    assert [tile.physical_tile for tile in application.tiles] == [0, 1, 2]
    assert run("stage_tiles.py", package) == 0
    # Each image staged is the tile's whole image: its code and the zero tail behind it.
    expected = [f"tile {t}: 0x4c000 1256 bytes crc32 {zlib.crc32(application.tile_image(t)):08x}"
                for t in range(3)]
    assert capsys.readouterr().out.splitlines() == expected


def test_two_reports_are_compared(tmp_path, capsys):
    application = make_application()
    before, after = tmp_path / "before.prof", tmp_path / "after.prof"
    application.profile_report(make_runtime_buffer(), 1_000_000).save(before)
    slower = COUNTERS[:2] + [counter + 0x800 for counter in COUNTERS[2:]]  # conv3x3 + 2048
    buffer = make_runtime_buffer()[:12] + struct.pack(f"<{len(slower)}I", *slower)
    application.profile_report(buffer, 1_000_000).save(after)

    assert run("compare_reports.py", before, after, "--top", 3) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[:2] == ["before: 1 tiles, 4 samples, 5504 cycles",
                         "after: 1 tiles, 4 samples, 7552 cycles"]
    table = lines[3:lines.index("", 3)]
    assert table[1].split()[1:4] == ["conv3x3", "1", "6144"]
    changes = lines[lines.index("", 3) + 1:]
    assert changes[0].split() == ["kernel", "steps_a", "steps_b", "cycles_a", "cycles_b", "delta",
                                  "ratio"]
    assert changes[1].split()[1:] == ["conv3x3", "1", "1", "4096", "6144", "2048", "1.5"]


@pytest.mark.parametrize("script, arguments", [
    ("compare_reports.py", ["missing.prof", "missing.prof"]),
    ("stage_tiles.py", ["missing.quvpkg"]),
])
def test_a_missing_file_is_reported_by_name(tmp_path, capsys, script, arguments):
    assert run(script, *[tmp_path / name for name in arguments]) == 1
    error = capsys.readouterr().err
    assert str(tmp_path / "missing") in error and "No such file" in error

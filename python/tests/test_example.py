"""The example script runs on a package and a buffer, with and without matplotlib."""

import os
import pathlib
import subprocess
import sys

import pytest

import quv_package as q
from conftest import make_application, make_runtime_buffer

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "examples" / "profile_overview.py"


@pytest.fixture
def files(tmp_path):
    package, buffer = tmp_path / "app.quvpkg", tmp_path / "out.bin"
    package.write_bytes(make_application().write())
    buffer.write_bytes(make_runtime_buffer())
    return package, buffer, tmp_path / "chart.png"


def run(arguments, without_matplotlib=False):
    # A None entry in sys.modules makes the import fail as if the package were not installed.
    hide = "import sys; sys.modules['matplotlib'] = None; " if without_matplotlib else ""
    command = [sys.executable, "-c",
               f"{hide}import runpy, sys; sys.argv = sys.argv[1:]; "
               f"runpy.run_path(sys.argv[0], run_name='__main__')", str(SCRIPT), *arguments]
    return subprocess.run(command, capture_output=True, text=True, env=os.environ)


def test_prints_top_kernels_and_saves_the_chart(files):
    pytest.importorskip("matplotlib")
    package, buffer, chart = files
    result = run([package, buffer, "--clock-hz", "1000000", "--chart", chart])
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["kernel", "count", "sum", "mean", "p90", "share"]
    assert lines[1].split() == ["conv3x3", "1", "4096", "4096.0", "4096.0", "74.4"]
    assert chart.read_bytes().startswith(b"\x89PNG")


def png_size(path):
    header = path.read_bytes()[:24]
    assert header.startswith(b"\x89PNG")
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def test_the_chart_keeps_its_size_at_2048_tiles(tmp_path):
    pytest.importorskip("matplotlib")
    kinds = list(q.StepKind)
    tiles = [q.TileProfile(physical_tile=t, samples=[
        q.CycleSample(step=q.ProfileStep(local_index=i, kind=kinds[i], kernel=f"k{i}"),
                      start_cycle=0, end_cycle=100 * (i + 1) + t % 50) for i in range(4)])
        for t in range(2048)]
    report, chart = tmp_path / "run.prof", tmp_path / "chart.png"
    q.ProfileReport(clock_hz=10**9, tiles=tiles).save(report)
    result = run(["--report", report, "--chart", chart])
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1].split()[:3] == [
        "k3", "2048", str(sum(400 + t % 50 for t in range(2048)))]
    # 10 by 4 inches at 100 dots per inch, however many tiles.
    assert png_size(chart) == (1000, 400)


def test_skips_the_chart_without_matplotlib(files):
    package, buffer, chart = files
    result = run([package, buffer, "--chart", chart], without_matplotlib=True)
    assert result.returncode == 0, result.stderr
    assert "conv3x3" in result.stdout
    assert "matplotlib is not installed" in result.stderr
    assert not chart.exists()


def test_refuses_a_damaged_package(files):
    package, buffer, chart = files
    package.write_bytes(package.read_bytes()[:40])
    result = run([package, buffer, "--chart", chart])
    assert result.returncode == 1
    assert result.stderr.startswith("profile_overview: message ends inside its segments")

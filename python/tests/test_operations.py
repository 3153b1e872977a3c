"""Reading, writing, validating and querying packages and reports."""

import mmap
import subprocess

import numpy
import pytest

import quv_package as q
from conftest import COUNTERS, TILE_BASE, make_application


def bytes_like_forms(data):
    return [bytes(data), bytearray(data), memoryview(data), numpy.frombuffer(data, numpy.uint8)]


def test_round_trip_from_every_bytes_like_form(application):
    written = application.write()
    assert isinstance(written, bytes)
    for data in bytes_like_forms(written + b"trailing bytes are ignored"):
        assert q.Application.read(data) == application
    # Equal packages give identical bytes.
    assert q.Application.read(written).write() == written


def test_open_maps_the_file(application, tmp_path):
    path = tmp_path / "app.quvpkg"
    path.write_bytes(application.write())
    assert q.Application.open(path) == application
    assert q.Application.open(str(path)) == application


def test_round_trip_of_the_tool_example(tool_example, quvpkg, tmp_path):
    package, buffer = tool_example
    written = package.read_bytes()
    application = q.Application.open(package)
    application.validate()
    assert application.write() == written
    # And the C++ tool reads what Python wrote, field for field.
    copy = tmp_path / "copy.quvpkg"
    copy.write_bytes(application.write())
    diff = subprocess.run([quvpkg, "diff", package, copy], capture_output=True, text=True)
    assert (diff.returncode, diff.stdout) == (0, "")
    report = application.profile_report(buffer.read_bytes(), 1_000_000_000)
    assert q.ProfileReport.read(report.write()) == report


def test_tile_image_places_segments_from_the_load_base(application):
    image = application.tile_image(1)
    assert isinstance(image, numpy.ndarray) and image.dtype == numpy.uint8
    assert application.tile_load_base(1) == 0x4D000
    expected = numpy.zeros(0x108, numpy.uint8)
    expected[0:4] = [1, 2, 3, 4]
    expected[0x100:0x102] = [0xAA, 0xBB]
    numpy.testing.assert_array_equal(image, expected)
    assert image.flags.writeable and image.flags.owndata is False


def test_tile_image_equals_the_tool_image(tool_example, quvpkg, tmp_path):
    package, _ = tool_example
    application = q.Application.open(package)
    for tile in application.tiles:
        out = tmp_path / f"tile{tile.physical_tile}.bin"
        run = subprocess.run([quvpkg, "image", package, "--tile", str(tile.physical_tile), "-o",
                              out], check=True, capture_output=True, text=True)
        assert application.tile_image(tile.physical_tile).tobytes() == out.read_bytes()
        assert f"{application.tile_load_base(tile.physical_tile):x}" in run.stdout


def test_output_binding_and_bytes(application, runtime_buffer):
    found = application.output_binding("profile.cycles")
    assert found.binding_base == 12
    assert found.binding == application.outputs[1]
    assert repr(found).startswith('OutputBinding { binding: Binding { name: "profile.cycles"')

    source = numpy.frombuffer(bytearray(runtime_buffer), numpy.uint8)
    counters = application.output_bytes("profile.cycles", source)
    assert counters.view("<u4").tolist() == COUNTERS
    assert numpy.shares_memory(counters, source)
    assert not counters.flags.writeable
    logits = application.output_bytes("logits", runtime_buffer)
    assert logits.view("<f4").tolist() == [0.5, -1.0, 2.0]


def test_output_bytes_keep_the_buffer_alive(application, runtime_buffer):
    buffer = bytearray(runtime_buffer)
    view = application.output_bytes("logits", buffer)
    with pytest.raises(BufferError):
        buffer.extend(b"0" * 4096)
    del buffer
    assert view.view("<f4").tolist() == [0.5, -1.0, 2.0]


def test_profile_report_pairs_counters(report):
    assert report.clock_hz == 1_000_000
    [tile] = report.tiles
    assert tile.physical_tile == 1
    assert [(s.start_cycle, s.end_cycle) for s in tile.samples] == list(zip(COUNTERS, COUNTERS[1:]))
    assert tile.samples[2].step == make_application().profile_tiles[0].steps[2]


def test_report_round_trip(report):
    written = report.write()
    for data in bytes_like_forms(written):
        assert q.ProfileReport.read(data) == report

"""Reading, writing, validating and querying packages and reports."""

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


def test_tile_image_into_writes_the_image_into_the_callers_memory(application):
    expected = application.tile_image(1).tobytes()
    for buffer in (bytearray(b"\xee" * 0x200), numpy.full(0x200, 0xEE, numpy.uint8),
                   memoryview(bytearray(b"\xee" * 0x200))):
        assert application.tile_image_into(1, buffer) == len(expected) == 0x108
        assert bytes(buffer) == expected + b"\xee" * (0x200 - 0x108)  # the rest is left alone
    exact = bytearray(0x108)
    assert application.tile_image_into(physical_tile=1, buffer=exact) == 0x108
    # A buffer too small is the caller's value: a ValueError, that is also the library's error.
    with pytest.raises(ValueError) as raised:
        application.tile_image_into(1, bytearray(0x107))
    assert isinstance(raised.value, q.PackageError) and raised.value.kind is q.ErrorKind.Invalid
    assert raised.value.message == "tile 1 image needs 264 bytes; the buffer holds 263"
    for read_only in (bytes(0x200), numpy.zeros(0x200, numpy.uint8)[::2],
                      memoryview(bytearray(0x200)).toreadonly()):
        with pytest.raises(TypeError, match="argument 'buffer' must be a writable C-contiguous"):
            application.tile_image_into(1, read_only)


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
    assert (found.index, found.binding_base, found.length) == (1, 12, 20)
    assert found.binding == application.outputs[1]
    assert repr(found).startswith('OutputBinding(binding=Binding(name="profile.cycles"')
    assert repr(found).endswith("index=1, binding_base=12, length=20)")
    # The binding is the package's own.
    found.binding.dtype = "i32"
    assert application.outputs[1].dtype == "i32"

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


def test_output_buffer_size(application, runtime_buffer):
    assert application.output_buffer_size() == len(runtime_buffer)


def test_output_array_has_the_bindings_dtype_and_shape(application, runtime_buffer):
    buffer = bytearray(runtime_buffer)
    logits = application.output_array("logits", buffer)
    assert logits.dtype == numpy.float32 and logits.shape == (3,)
    assert logits.tolist() == [0.5, -1.0, 2.0]
    assert not logits.flags.writeable and numpy.shares_memory(logits, numpy.frombuffer(buffer,
                                                                                      numpy.uint8))
    counters = application.output_array("profile.cycles", runtime_buffer)
    assert counters.dtype == numpy.uint32 and counters.tolist() == COUNTERS
    application.outputs[0].shape = [3, 1]
    assert application.output_array("logits", runtime_buffer).shape == (3, 1)
    for dtype, shape, message in (("bf16", [3], "has dtype 'bf16', which NumPy cannot hold"),
                                  ("f32", [4], "holds 12 bytes, but [4] elements of 'f32' need 16 "
                                               "bytes"),
                                  ("u8", [2**32 - 1] * 3, "need more than 2^64 bytes")):
        application.outputs[0].dtype = dtype
        application.outputs[0].shape = shape
        with pytest.raises(ValueError) as raised:
            application.output_array("logits", runtime_buffer)
        assert message in str(raised.value)


def reversed_tiles(application):
    application.tiles = application.tiles[::-1]
    application.tiles[2].segments[0].flags = 6


def renamed_output(application):
    application.outputs[0].name = "scores"


def dropped_symbol(application):
    application.debug_symbols = application.debug_symbols[:-1]


def changed_entry(application):
    application.entry_points[1].command = 3


@pytest.mark.parametrize("edit, lines", [
    (reversed_tiles, ["tiles[physical_tile=0].segments[0].flags: 5 -> 6", "tiles: order changed"]),
    (renamed_output, ['outputs[name="logits"]: removed', 'outputs[name="scores"]: added']),
    (dropped_symbol, ['debug_symbols[name="conv3x3"]: removed']),
    (changed_entry, ['entry_points[name="warmup"].command: 2 -> 3']),
])
def test_diff_pairs_elements_as_quvpkg_diff_does(tool_example, quvpkg, tmp_path, edit, lines):
    package, _ = tool_example
    application = q.Application.open(package)
    changed = q.Application.open(package)
    edit(changed)
    assert application.diff(application) == []
    changed.save(tmp_path / "changed.quvpkg")
    shown = subprocess.run([quvpkg, "diff", package, tmp_path / "changed.quvpkg"],
                           capture_output=True, text=True)
    assert shown.returncode == 1
    assert application.diff(changed) == shown.stdout.splitlines() == lines


def test_diff_pairs_repeated_tile_numbers_in_order(application):
    # Records that were never validated may repeat a tile number.
    twice = q.Application.read(application.write())
    twice.tiles = list(twice.tiles) + [q.TileImage(physical_tile=1, entry_point=7)]
    assert application.diff(twice) == ["tiles[physical_tile=1 #2]: added"]
    assert twice.diff(application) == ["tiles[physical_tile=1 #2]: removed"]


def test_save_writes_whole_files_atomically(application, tmp_path):
    import os
    import stat
    path = tmp_path / "app.quvpkg"
    application.save(path)
    assert path.read_bytes() == application.write()
    # A replaced file keeps its permissions but never its set-ID bits.
    os.chmod(path, 0o4750)
    report = application.profile_report(bytes(32), 5)
    application.save(str(path))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o750
    # A link stays a link to the file it names.
    link = tmp_path / "link.quvpkg"
    link.symlink_to(path.name)
    report.save(link)
    assert link.is_symlink() and q.ProfileReport.read(path.read_bytes()) == report
    # A package that cannot be written leaves the file as it was, and no temporary file.
    before = path.read_bytes()
    application.tiles = []
    with pytest.raises(q.PackageError):
        application.save(path)
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app.quvpkg", "link.quvpkg"]
    with pytest.raises(q.PackageError) as raised:
        report.save(tmp_path / "missing" / "r.prof")
    assert raised.value.kind is q.ErrorKind.Io and raised.value.errno == __import__("errno").ENOENT
    report.save(os.devnull)


@pytest.mark.skipif(__import__("os").geteuid() != 0, reason="needs root to give files to others")
@pytest.mark.parametrize("mode, kept", [(0o6755, 0o755), (0o2640, 0o640), (0o1600, 0o1600)])
def test_save_keeps_a_replaced_files_owner_and_mode_but_never_its_set_id_bits(
        application, tmp_path, mode, kept):
    import os
    import pwd
    import stat
    nobody = pwd.getpwnam("nobody")
    path = tmp_path / "app.quvpkg"
    application.save(path)
    os.chown(path, nobody.pw_uid, nobody.pw_gid)
    os.chmod(path, mode)
    application.profile_report(bytes(32), 5).save(path)
    status = os.stat(path)
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (
        nobody.pw_uid, nobody.pw_gid, kept)


def test_save_gives_a_new_file_what_the_umask_allows(application, tmp_path):
    import os
    import stat
    previous = os.umask(0o027)
    try:
        application.save(tmp_path / "app.quvpkg")
    finally:
        os.umask(previous)
    assert stat.S_IMODE(os.stat(tmp_path / "app.quvpkg").st_mode) == 0o640

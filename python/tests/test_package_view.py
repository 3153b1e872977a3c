"""PackageView: a package read in place, whose records are read-only live views, whose segment
data are NumPy views of the source, and which never ends the interpreter when its file is cut."""

import collections.abc
import copy
import errno
import os

import numpy
import pytest

import quv_package as q
from conftest import TILE_BASE, make_application

RECORD_LISTS = ["inputs", "outputs", "weights", "host_exchange", "entry_points",
                "device_config_writes", "profile_tiles", "debug_symbols", "debug_regions"]


@pytest.fixture(params=["open", "read"])
def view(request, application, tmp_path):
    path = tmp_path / "app.quvpkg"
    path.write_bytes(application.write())
    if request.param == "open":
        return q.PackageView.open(path)
    return q.PackageView.read(bytearray(path.read_bytes()))


def test_view_answers_like_the_application(view, application, runtime_buffer):
    assert view.compiler_version == application.compiler_version
    assert view.message_size == len(application.write())
    # Tiles compare with the package's records by value, data included.
    assert len(view.tiles) == 2 and list(view.tiles) == list(application.tiles)
    assert view.tiles[1] != application.tiles[0] and view.tiles[1] == view.tiles[1]
    for name in RECORD_LISTS:
        assert getattr(view, name) == getattr(application, name), name
    assert view.to_application() == application
    for tile in (0, 1):
        assert view.tile_index(tile) == tile
        numpy.testing.assert_array_equal(view.tile_image(tile), application.tile_image(tile))
        assert view.tile_load_base(tile) == application.tile_load_base(tile)
    assert view.output_buffer_size() == len(runtime_buffer)
    assert view.output_bytes("logits", runtime_buffer).tobytes() == runtime_buffer[:12]
    assert view.output_array("logits", runtime_buffer).tolist() == [0.5, -1.0, 2.0]
    assert view.profile_report(runtime_buffer, 5) == application.profile_report(runtime_buffer, 5)
    found, expected = view.output_binding("profile.cycles"), application.output_binding(
        "profile.cycles")
    assert (found.index, found.binding_base, found.length) == (expected.index,
                                                               expected.binding_base,
                                                               expected.length)
    assert found.binding == application.outputs[1]


@pytest.mark.parametrize("call, message", [
    (lambda view: view.tile_index(7), "unknown tile 7"),
    (lambda view: view.tile_image(7), "unknown tile 7"),
    (lambda view: view.tile_image_into(1, bytearray(0x107)),
     "tile 1 image needs 264 bytes; the buffer holds 263"),
    (lambda view: view.output_binding("absent"),
     "application has no absent output binding (outputs: logits, profile.cycles)"),
])
def test_view_queries_fail_with_the_librarys_message(view, call, message):
    with pytest.raises(q.PackageError) as raised:
        call(view)
    assert raised.value.kind is q.ErrorKind.Invalid and raised.value.message == message


def test_view_tile_image_into_writes_into_the_callers_memory(view, application):
    expected = application.tile_image(1).tobytes()
    image = numpy.full(0x200, 0xEE, numpy.uint8)
    assert view.tile_image_into(1, image) == len(expected)
    assert image[:len(expected)].tobytes() == expected and (image[len(expected):] == 0xEE).all()
    with pytest.raises(TypeError, match="writable"):
        view.tile_image_into(1, bytes(0x200))


def test_view_records_refuse_every_edit(view, application):
    edits = [
        lambda: setattr(view.outputs[0], "name", "renamed"),
        lambda: setattr(view.outputs[0], "shape", [1]),
        lambda: setattr(view.outputs[0], "name", 5),  # refused as an edit, not for its type
        lambda: setattr(view.outputs[0].slices[0], "size", 1),
        lambda: setattr(view.host_exchange, "startup_mark", 7),
        lambda: setattr(view.profile_tiles[0].steps[0], "kind", q.StepKind.Idle),
        lambda: setattr(view, "outputs", []),
        lambda: setattr(view, "compiler_version", "x"),
        lambda: setattr(view.tiles[0], "physical_tile", 3),
        lambda: setattr(view.tiles[0].segments[0], "data", b""),
    ]
    for edit in edits:
        with pytest.raises(AttributeError):
            edit()
    with pytest.raises(AttributeError) as raised:
        view.debug_symbols[0].address = 1
    assert str(raised.value) == ("PackageView.debug_symbols[0].address cannot be changed: a "
                                 "PackageView is read-only; to_application() gives a copy that "
                                 "can be edited")
    with pytest.raises(ValueError, match="read-only"):
        view.tiles[0].segments[0].data[0] = 9
    assert not hasattr(view.outputs, "append")
    assert view.to_application() == application
    # A copy is a record of its own, and so is the whole copy.
    binding = copy.copy(view.outputs[0])
    binding.name = "renamed"
    editable = view.to_application()
    editable.tiles[0].physical_tile = 9
    assert (view.outputs[0].name, view.tiles[0].physical_tile) == ("logits", 0)


def test_view_tiles_are_constant_time_sequences(view):
    tiles = view.tiles
    assert isinstance(tiles, collections.abc.Sequence)
    assert isinstance(tiles[0].segments, collections.abc.Sequence)
    assert [t.physical_tile for t in tiles[::-1]] == [1, 0]
    assert tiles[-1].segments[-1].address == 0x4D000
    assert len(tiles[1].segments) == 2
    with pytest.raises(IndexError, match="TileViewList index out of range"):
        tiles[2]
    with pytest.raises(IndexError, match="SegmentViewList index out of range"):
        tiles[0].segments[1]
    assert repr(tiles[1].segments[0]) == ("SegmentView(address=0x4d100, memory_size=8, "
                                          "data=<2 bytes: aa bb>, flags=0)")
    assert repr(tiles[0]) == ("TileView(physical_tile=0, entry_point=0x4c000, "
                              "command_address=0x4c100, diagnostic_address=0x0, "
                              "segments=<1 SegmentView>)")


def test_many_tiles_repr_is_bounded():
    tiles = [q.TileImage(physical_tile=t, segments=[q.Segment(address=TILE_BASE, memory_size=4,
                                                              data=bytes(4))])
             for t in range(2048)]
    view = q.PackageView.read(q.Application(tiles=tiles).write())
    assert repr(view.tiles).endswith(", … (2048 items)]") and len(repr(view.tiles)) < 400
    assert view.tile_index(2047) == 2047


def test_segment_data_is_a_view_of_the_source_that_keeps_it_alive(view):
    data = view.tiles[1].segments[0].data
    assert data.tobytes() == b"\xaa\xbb" and data.dtype == numpy.uint8
    assert not data.flags.writeable
    assert numpy.shares_memory(data, view.segment_data(1, 0))
    del view  # the array keeps the view, and so its source, alive
    assert data.tobytes() == b"\xaa\xbb"


def test_view_refuses_like_the_reader(tmp_path):
    data = make_application().write()
    for damaged in (data[:20], b"", data[:8] + bytes(len(data) - 8)):
        with pytest.raises(q.PackageError) as by_reader:
            q.Application.read(damaged)
        with pytest.raises(q.PackageError) as by_view:
            q.PackageView.read(damaged)
        assert (by_view.value.kind, by_view.value.message) == (by_reader.value.kind,
                                                               by_reader.value.message)
    with pytest.raises(IndexError):
        q.PackageView.read(data).segment_data(1, 2)


def test_a_truncated_file_raises_instead_of_ending_the_interpreter(tmp_path):
    data = bytes(range(256)) * 2048  # 512 KiB, 128 pages
    application = q.Application(tiles=[q.TileImage(segments=[
        q.Segment(address=TILE_BASE, memory_size=len(data), data=data)])],
        outputs=[q.Binding(name="out", slices=[q.RegionSlice(tile_address=TILE_BASE, size=4)])])
    path = tmp_path / "big.quvpkg"
    application.save(path)
    view = q.PackageView.open(path)
    array = view.tiles[0].segments[0].data
    outputs, segments = view.outputs, view.tiles[0].segments
    assert array[-1] == 255
    os.truncate(path, 8192)
    # NumPy reads zeros where the file was cut; the view and everything from it raise from then
    # on.
    assert array[-1] == 0 and array[:4].tolist() == [0, 1, 2, 3]
    for call in (lambda: view.tile_image(0), lambda: view.segment_data(0, 0),
                 lambda: view.message_size, lambda: view.to_application(), lambda: view.tiles,
                 lambda: outputs[0], lambda: segments[0], lambda: repr(view),
                 lambda: view.tile_image_into(0, bytearray(len(data)))):
        with pytest.raises(q.PackageError) as raised:
            call()
        error = raised.value
        assert error.kind is q.ErrorKind.Io and error.errno == errno.EIO
        assert error.message == "the file was truncated while being read"
    # A call that itself meets the cut raises too: a query, and a repr that shows the data.
    for meets_the_cut in (lambda view: view.tile_image(0),
                          lambda view: view.tiles[0].segments[0] == application.tiles[0].segments[0],
                          lambda view: repr(view.tiles[0].segments[0])):
        application.save(path)
        view = q.PackageView.open(path)
        os.truncate(path, 0)
        with pytest.raises(q.PackageError, match="truncated"):
            meets_the_cut(view)
    del view, array


def test_only_bytes_are_parsed_in_place(application):
    written = application.write()
    # Another thread could write into a bytearray while the parse runs without the GIL: a view
    # of one works on a copy, and later writes do not reach it.
    source = bytearray(written)
    view = q.PackageView.read(source)
    data = view.tiles[1].segments[0].data
    source[:] = bytes(len(source))
    assert data.tobytes() == b"\xaa\xbb" and view.to_application() == application
    in_place = q.PackageView.read(written)
    assert numpy.shares_memory(in_place.tiles[1].segments[0].data,
                               numpy.frombuffer(written, numpy.uint8))


def test_close_and_the_context_manager(tmp_path, application):
    path = tmp_path / "app.quvpkg"
    application.save(path)
    with q.PackageView.open(path) as view:
        assert view.tiles[1] == application.tiles[1]
        data = view.tiles[1].segments[0].data
        tiles = view.tiles
    # The arrays taken keep their bytes; the view and its other views refuse every use.
    assert data.tobytes() == application.tiles[1].segments[0].data
    assert repr(view) == "PackageView(closed)"
    for use in (lambda: view.tiles, lambda: view.tile_image(1), lambda: tiles[0],
                lambda: view.message_size):
        with pytest.raises(ValueError, match="the PackageView is closed"):
            use()
    view.close()
    # Closed with nothing taken from it, a view lets its file go at once.
    alone = tmp_path / "alone.quvpkg"
    application.save(alone)
    view = q.PackageView.open(alone)
    assert str(alone) in open("/proc/self/maps").read()
    view.close()
    assert str(alone) not in open("/proc/self/maps").read()

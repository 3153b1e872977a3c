"""One exception class for the library's errors, with its kind and payload; no bad input
crashes the interpreter."""

import errno
import random
import struct

import numpy
import pytest

import quv_package as q
from conftest import make_application


def with_schema_enum_value(value):
    """Report bytes whose one step has the undefined kind `value`."""
    step = q.ProfileStep(local_index=0x0A0B0C0D, phase=0x01020304, epoch=0x05060708,
                         kind=q.StepKind.Idle)
    report = q.ProfileReport(clock_hz=1, tiles=[q.TileProfile(samples=[q.CycleSample(step=step)])])
    data = bytearray(report.write())
    fields = struct.pack("<IIIH", 0x0A0B0C0D, 0x01020304, 0x05060708, 3)
    position = data.index(fields)
    data[position + 12:position + 14] = struct.pack("<H", value)
    return bytes(data)


def raised(call):
    with pytest.raises(q.PackageError) as caught:
        call()
    return caught.value


def test_capnp():
    error = raised(lambda: q.Application.read(b"\x00\x00\x00\x00\x05"))
    assert error.kind is q.ErrorKind.Capnp and error.kind is q.PackageError.Kind.Capnp
    assert error.description and error.capnp_kind == "Failed"
    assert error.message in str(error)


def test_io(tmp_path):
    error = raised(lambda: q.Application.open(tmp_path / "missing.quvpkg"))
    assert error.kind is q.ErrorKind.Io
    assert error.errno == errno.ENOENT
    assert raised(lambda: q.Application.open(tmp_path)).kind is q.ErrorKind.Io


def test_utf8():
    report = q.ProfileReport(tiles=[q.TileProfile(samples=[
        q.CycleSample(step=q.ProfileStep(operation="abQcd"))])])
    data = report.write()
    error = raised(lambda: q.ProfileReport.read(data.replace(b"abQcd", b"ab\xffcd")))
    assert error.kind is q.ErrorKind.Utf8
    assert (error.valid_up_to, error.error_len) == (2, 1)
    # The writer names the field instead.
    step = q.ProfileStep(operation=b"ab\xff")
    error = raised(q.ProfileReport(tiles=[q.TileProfile(samples=[q.CycleSample(step=step)])]).write)
    assert error.kind is q.ErrorKind.Invalid and "operation is not valid utf-8" in error.message


@pytest.mark.parametrize("value", [4, 65535])
def test_schema_enum(value):
    error = raised(lambda: q.ProfileReport.read(with_schema_enum_value(value)))
    assert error.kind is q.ErrorKind.SchemaEnum
    assert error.value == value


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda app: app.tile_image(9), "unknown tile 9"),
        (lambda app: app.tile_load_base(9), "unknown tile 9"),
        (lambda app: app.output_binding("absent"), "application has no absent output binding"),
        (lambda app: app.profile_report(b"\x00" * 12, 1), "profile binding exceeds runtime output"),
        # One segment of one word: a null root reads as version 0.
        (lambda app: q.ProfileReport.read(b"\x00\x00\x00\x00\x01\x00\x00\x00" + bytes(8)),
         "unsupported profile schema version 0"),
    ],
)
def test_invalid_keeps_the_exact_message(call, message):
    error = raised(lambda: call(make_application()))
    assert error.kind is q.ErrorKind.Invalid
    assert error.message == message == str(error)
    assert error.debug == f'Invalid("{message}")'


def test_invalid_package_is_neither_written_nor_validated():
    application = make_application()
    application.tiles = []
    for call in (application.validate, application.write):
        error = raised(call)
        assert error.kind is q.ErrorKind.Invalid and error.message


def test_short_runtime_buffer_for_output_bytes():
    error = raised(lambda: make_application().output_bytes("profile.cycles", b"\x00" * 20))
    assert error.kind is q.ErrorKind.Invalid
    assert "profile.cycles" in error.message and "20" in error.message


@pytest.mark.parametrize(
    "call",
    [
        lambda: q.Application.read(None),
        lambda: q.Application.read("text is not bytes"),
        lambda: q.Application.read(12),
        lambda: q.Application.read(numpy.zeros((4, 4), numpy.uint8)[:, 1]),
        lambda: q.ProfileReport.read([1, 2, 3]),
        lambda: make_application().tile_image(-1),
        lambda: make_application().tile_image(2**32),
        lambda: make_application().profile_report(b"", -1),
        lambda: make_application().output_bytes("logits", object()),
        lambda: q.Application.open(None),
    ],
)
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("reader, data", [
    (q.Application.read, make_application().write()),
    (q.ProfileReport.read, make_application().profile_report(b"\x00" * 32, 5).write()),
], ids=["package", "report"])
def test_damaged_bytes_raise_or_read(reader, data):
    for length in range(len(data)):
        with pytest.raises(q.PackageError):
            reader(data[:length])
    generator = random.Random(7)
    for _ in range(300):
        damaged = bytearray(data)
        for _ in range(generator.randint(1, 4)):
            damaged[generator.randrange(len(damaged))] = generator.randrange(256)
        try:
            reader(bytes(damaged))
        except q.PackageError as error:
            assert isinstance(error.kind, q.ErrorKind) and error.message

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
    assert error.message == ("output profile.cycles needs bytes 12..32 of the runtime output "
                             "buffer, which holds 20 bytes")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda app: q.Application.read(None), TypeError,
         "Application.read() argument 'data' must be a C-contiguous bytes-like object, not "
         "NoneType"),
        (lambda app: q.Application.read("text is not bytes"), TypeError, "not str"),
        (lambda app: q.Application.read(numpy.zeros((4, 4), numpy.uint8)[:, 1]), TypeError,
         "C-contiguous"),
        (lambda app: q.ProfileReport.read([1, 2, 3]), TypeError, "not list"),
        (lambda app: app.tile_image(-1), OverflowError,
         "Application.tile_image() argument 'physical_tile' must be from 0 to 4294967295, got -1"),
        (lambda app: app.tile_image(2**32), OverflowError, "got 4294967296"),
        (lambda app: app.tile_image("0"), TypeError, "must be int, not str"),
        (lambda app: app.tile_image(), TypeError,
         "Application.tile_image() missing required argument 'physical_tile'"),
        (lambda app: app.tile_image(0, 1), TypeError,
         "Application.tile_image() takes at most 1 argument (2 given)"),
        (lambda app: app.tile_image(tile=0), TypeError,
         "Application.tile_image() got an unexpected keyword argument 'tile'"),
        (lambda app: app.tile_image(0, physical_tile=0), TypeError,
         "got multiple values for argument 'physical_tile'"),
        (lambda app: app.profile_report(b"", -1), OverflowError, "argument 'clock_hz'"),
        (lambda app: app.output_bytes("logits", object()), TypeError, "not object"),
        (lambda app: q.ProfileReport().table(by="colour"), ValueError,
         "ProfileReport.table() argument 'by' must be one of 'kernel', 'operation', 'kind', "
         "'tile', 'step', got 'colour'"),
        (lambda app: q.Application.open(None), TypeError, "must be a path"),
        (lambda app: q.PackageView.read("text"), TypeError, "not str"),
        (lambda app: q.PackageView.open(3), TypeError, "must be a path"),
        (lambda app: q.compare(app, app), TypeError,
         "compare() argument 'a' must be ProfileReport, not quv_package.Application"),
    ],
)
def test_wrong_arguments_raise_naming_the_argument_and_never_the_object(call, error, message):
    application = make_application()
    application.compiler_version = "the object called"
    with pytest.raises(error) as raised:
        call(application)
    assert message in str(raised.value)
    assert "the object called" not in str(raised.value)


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

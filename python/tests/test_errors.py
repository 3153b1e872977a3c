"""One exception class for the library's errors, with its kind and payload; no bad input
crashes the interpreter."""

import errno
import os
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


@pytest.mark.parametrize("call, path, os_error, number", [
    (lambda path: q.Application.open(path), "missing.quvpkg", FileNotFoundError, errno.ENOENT),
    (lambda path: q.ProfileReport.open(path), ".", IsADirectoryError, errno.EISDIR),
    (lambda path: q.PackageView.open(path), "missing.quvpkg", FileNotFoundError, errno.ENOENT),
    (lambda path: make_application().save(path), "no/such/folder.quvpkg", FileNotFoundError,
     errno.ENOENT),
    (lambda path: make_application().save(path), ".", IsADirectoryError, errno.EISDIR),
    (lambda path: q.ProfileReport().save(path), "no/run.prof", FileNotFoundError, errno.ENOENT),
    (lambda path: q.ProfileReport(clock_hz=1).to_chrome_trace(path), "no/trace.json",
     FileNotFoundError, errno.ENOENT),
])
def test_file_system_errors_are_oserrors_and_package_errors(tmp_path, call, path, os_error,
                                                           number):
    given = tmp_path / path
    with pytest.raises(os_error) as caught:
        call(given)
    error = caught.value
    assert isinstance(error, q.PackageError) and error.kind is q.ErrorKind.Io
    assert (error.errno, error.filename) == (number, given)
    assert error.strerror == error.message == os.strerror(number)
    assert str(error) == f"[Errno {number}] {os.strerror(number)}: {given!r}"


def test_a_strided_array_is_copied_where_its_bytes_are_copied_anyway():
    written = numpy.frombuffer(make_application().write(), numpy.uint8)
    strided = numpy.repeat(written, 2)[::2]
    assert not strided.flags.c_contiguous
    assert q.Application.read(strided) == make_application()
    assert q.PackageView.read(strided).to_application() == make_application()
    assert q.Segment(data=numpy.arange(8, dtype=numpy.uint8)[::2]).data == bytes([0, 2, 4, 6])


def test_content_errors_are_no_oserrors(tmp_path):
    path = tmp_path / "damaged.quvpkg"
    path.write_bytes(b"\x00" * 64)
    for call in (lambda: q.Application.open(path), lambda: q.PackageView.open(path)):
        with pytest.raises(q.PackageError) as caught:
            call()
        assert not isinstance(caught.value, OSError)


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


@pytest.mark.parametrize("call, outputs", [
    (lambda app: app.output_binding("absent"), " (outputs: logits, profile.cycles)"),
    (lambda app: app.output_bytes("absent", bytes(64)), " (outputs: logits, profile.cycles)"),
    (lambda app: q.PackageView.read(app.write()).output_array("absent", bytes(64)),
     " (outputs: logits, profile.cycles)"),
    (lambda app: q.Application().output_array("absent", bytes(64)),
     " (the package has no outputs)"),
])
def test_an_unknown_output_name_lists_the_outputs_as_the_tool_does(call, outputs):
    error = raised(lambda: call(make_application()))
    assert error.kind is q.ErrorKind.Invalid
    assert error.message == "application has no absent output binding" + outputs == str(error)
    assert error.debug == 'Invalid("application has no absent output binding")'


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
         "Application.read() argument 'data' must be a bytes-like object, not NoneType"),
        (lambda app: q.Application.read("text is not bytes"), TypeError, "not str"),
        # Read in place, a buffer must be one run of bytes.
        (lambda app: app.output_bytes("logits", numpy.zeros((64, 2), numpy.uint8)[:, 1]),
         TypeError, "Application.output_bytes() argument 'buffer' must be a C-contiguous "
         "bytes-like object: this numpy.ndarray is not contiguous and is read in place "
         "(numpy.ascontiguousarray gives a contiguous copy)"),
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

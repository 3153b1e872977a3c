"""Every kind of read failure is one sentence: the PackageError's message is what the C++ library
says, and what quvpkg prints after the file's name."""

import struct
import subprocess

import pytest

import quv_package as q
from conftest import make_application


def framed(words):
    """A one-segment message of 64-bit words."""
    return struct.pack("<II", 0, len(words)) + struct.pack(f"<{len(words)}Q", *words)


TILES_POINTER = 3


def report_words():
    """A report of one tile whose sample list claims 2^21 elements of no size."""
    return [
        2 << 32 | 1 << 48,  # root: 2 data words, 1 pointer
        5, 0,  # schema version 5, clock 0
        1 | 7 << 32 | 2 << 35,  # tiles: one element of 2 words, next word on
        1 << 2 | 1 << 32 | 1 << 48,  # its tag
        0,  # physical tile 0
        1 | 7 << 32,  # samples: no words
        (1 << 21) << 2,  # their tag: 2^21 elements of no size
    ]


def report_with_tiles_pointer(pointer):
    words = report_words()
    words[TILES_POINTER] = pointer
    return framed(words)


def package_bytes():
    return make_application().write()


def with_undefined_step_kind():
    step = q.ProfileStep(local_index=0x0A0B0C0D, phase=0x01020304, epoch=0x05060708)
    data = bytearray(q.ProfileReport(tiles=[q.TileProfile(samples=[q.CycleSample(step=step)])])
                     .write())
    kind = data.index(struct.pack("<III", 0x0A0B0C0D, 0x01020304, 0x05060708)) + 12
    data[kind:kind + 2] = struct.pack("<H", 9)
    return bytes(data)


def with_version(data, version):
    # The root struct follows the segment table and the root pointer.
    return data[:16] + struct.pack("<I", version) + data[20:]


CASES = [
    ("a text that is not UTF-8", False,
     lambda: package_bytes().replace(b"logits", b"log\xffts"),
     "outputs[0].name: invalid utf-8 sequence of 1 byte from index 3"),
    ("a text without its terminating zero", False,
     lambda: package_bytes().replace(b"test 1.0\x00", b"test 1.0x"),
     "compiler_version: a text lacks its terminating zero"),
    ("an undefined enumerant", True, with_undefined_step_kind,
     "tiles[0].samples[0].step.kind: enumerant 9 is not in the schema"),
    ("a text that ends inside a sequence", False,
     lambda: package_bytes().replace(b"logits", b"logit\xe2"),
     "outputs[0].name: incomplete utf-8 byte sequence from index 5"),
    ("a pointer outside the message", True,
     lambda: report_with_tiles_pointer((1 << 20) << 2 | 1 | 7 << 32 | 2 << 35),
     "tiles: a pointer points outside the message"),
    ("a struct pointer where a list belongs", True,
     lambda: report_with_tiles_pointer(1 << 32),
     "tiles: a pointer holds the wrong kind of value"),
    ("a far pointer to no segment", True, lambda: report_with_tiles_pointer(2 | 9 << 32),
     "tiles: a far pointer is malformed"),
    ("a root pointer to a list", False, lambda: framed([1 | 2 << 32 | 8 << 35, 0]),
     "(root): a pointer holds the wrong kind of value"),
    ("a list over the bound", True, lambda: framed(report_words()),
     "tiles[0].samples: a list of 2097152 elements needs more memory than readers allow for a "
     "message of 72 bytes"),
    ("a truncated message", False, lambda: package_bytes()[:40],
     f"message ends inside its segments: 40 of {len(package_bytes())} bytes present"),
    ("an empty file", False, lambda: b"", "the input is empty"),
    ("a foreign header", False, lambda: with_version(package_bytes(), 4),
     "incompatible package header"),
]


@pytest.mark.parametrize("label, report, make, sentence", CASES, ids=[c[0] for c in CASES])
def test_python_and_the_tool_say_the_library_s_sentence(label, report, make, sentence, quvpkg,
                                                          tmp_path):
    data = make()
    reader = q.ProfileReport.read if report else q.Application.read
    with pytest.raises(q.PackageError) as caught:
        reader(data)
    assert caught.value.message == sentence
    assert sentence.startswith(caught.value.path + ": " if caught.value.path else "")
    bad = tmp_path / "bad"
    bad.write_bytes(data)
    command = ["profile", "show", "bad"] if report else ["validate", "bad"]
    result = subprocess.run([quvpkg, *command], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr == f"quvpkg: error: 'bad': {sentence}\n"


PACKAGE_IN_REPORT = "'app.quvpkg' is an application package, not a profile report"
REPORT_IN_PACKAGE = "'run.prof' is a profile report, not an application package"
OTHER_KINDS = [
    # reader, file, sentence, the tool's command on that file
    ("ProfileReport.open", "app.quvpkg", PACKAGE_IN_REPORT, ["profile", "show"]),
    ("Application.open", "run.prof", REPORT_IN_PACKAGE, ["validate"]),
    ("PackageView.open", "run.prof", REPORT_IN_PACKAGE, ["info"]),
    ("ProfileReport.open", "dump.json", "'dump.json' is JSON text, not a profile report",
     ["profile", "show"]),
    ("Application.open", "dump.json", "'dump.json' is JSON text, not an application package",
     None),
    ("ProfileReport.read", "app.quvpkg",
     "the data is an application package, not a profile report", None),
    ("Application.read", "run.prof", "the data is a profile report, not an application package",
     None),
    ("PackageView.read", "run.prof", "the data is a profile report, not an application package",
     None),
]


@pytest.mark.parametrize("reader, name, sentence, command", OTHER_KINDS,
                         ids=[f"{c[0]}-{c[1]}" for c in OTHER_KINDS])
def test_the_other_kind_of_file_is_refused_in_the_tool_s_words(reader, name, sentence, command,
                                                                application, report, quvpkg,
                                                                tmp_path, monkeypatch):
    # A package reads as a report of nonsense; it must be refused, never answered.
    application.save(tmp_path / "app.quvpkg")
    report.save(tmp_path / "run.prof")
    (tmp_path / "dump.json").write_text('\n  {"compiler_version": "test 1.0"}\n')
    monkeypatch.chdir(tmp_path)
    record, method = reader.split(".")
    source = (tmp_path / name).read_bytes() if method == "read" else name
    with pytest.raises(q.PackageError) as caught:
        getattr(getattr(q, record), method)(source)
    assert (caught.value.kind, caught.value.message, caught.value.path) == (
        q.ErrorKind.Invalid, sentence, "")
    if command:
        result = subprocess.run([quvpkg, *command, name], capture_output=True, text=True)
        assert (result.returncode, result.stderr) == (1, f"quvpkg: error: {sentence}\n")


def text_words(text):
    """A text's words: its bytes, a terminating zero, zeros to the next word."""
    data = text.encode() + b"\x00"
    data += b"\x00" * (-len(data) % 8)
    return list(struct.unpack(f"<{len(data) // 8}Q", data))


def list_pointer(offset, size, count):
    return 1 | offset << 2 | size << 32 | count << 35


def newer_report(data, tiles, text=None):
    """A report root of two data words and two pointers, as a newer schema or another producer
    writes it: the tiles stored as `tiles` says, and a text at the second pointer."""
    words = [2 << 32 | 2 << 48, *data, 0, 0]
    if tiles == "one struct":  # tile 3, no samples
        words[3] = list_pointer(len(words) - 4, 7, 2)
        words += [1 << 2 | 1 << 32 | 1 << 48, 3, 0]
    elif tiles == "32-bit values":  # tiles 3 and 4
        words[3] = list_pointer(len(words) - 4, 4, 2)
        words += [3 | 4 << 32]
    else:  # no tiles, as a list of void
        words[3] = list_pointer(len(words) - 4, 0, 0)
    if text is not None:
        words[4] = list_pointer(len(words) - 5, 2, len(text) + 1)
        words += text_words(text)
    return framed(words)


WINDOW = 0x4C000 << 32
OTHER_PRODUCERS_REPORTS = [
    ("a newer report with quv21 at its second pointer", newer_report([5, 1000], "one struct",
                                                                     "quv21"), [3]),
    ("a newer report with 0x4c000 beside a clock of 0x9c000",
     newer_report([5 | WINDOW, 0x9C000], "one struct"), [3]),
    ("tiles stored as 32-bit values", newer_report([5, 1000], "32-bit values"), [3, 4]),
    ("no tiles as a list of void", newer_report([5, 1000], "void"), []),
]


@pytest.mark.parametrize("label, data, tiles", OTHER_PRODUCERS_REPORTS,
                         ids=[c[0] for c in OTHER_PRODUCERS_REPORTS])
def test_what_the_report_reader_takes_is_read_whatever_it_looks_like(label, data, tiles, quvpkg,
                                                                    tmp_path):
    assert [tile.physical_tile for tile in q.ProfileReport.read(data).tiles] == tiles
    (tmp_path / "run.prof").write_bytes(data)
    assert [t.physical_tile for t in q.ProfileReport.open(tmp_path / "run.prof").tiles] == tiles
    result = subprocess.run([quvpkg, "profile", "show", "run.prof"], cwd=tmp_path,
                            capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (0, "")


def older_generation_package():
    """Schema 4, target quv20, another memory window, no compiler version."""
    words = [2 << 32 | 12 << 48, 4 | 0x40000 << 32, 0x80000] + [0] * 12
    words[4] = list_pointer(len(words) - 5, 2, 6)
    return framed(words + text_words("quv20"))


@pytest.mark.parametrize("reader", ["Application.read", "PackageView.read", "Application.open",
                                    "PackageView.open"])
def test_a_package_of_an_older_generation_has_an_incompatible_header(reader, tmp_path,
                                                                     monkeypatch):
    (tmp_path / "old.quvpkg").write_bytes(older_generation_package())
    monkeypatch.chdir(tmp_path)
    record, method = reader.split(".")
    source = older_generation_package() if method == "read" else "old.quvpkg"
    with pytest.raises(q.PackageError) as caught:
        getattr(getattr(q, record), method)(source)
    assert (caught.value.kind, caught.value.message) == (q.ErrorKind.Invalid,
                                                         "incompatible package header")

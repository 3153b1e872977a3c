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
    """A report of one tile whose sample list claims 2^20 elements of no size."""
    return [
        2 << 32 | 1 << 48,  # root: 2 data words, 1 pointer
        5, 0,  # schema version 5, clock 0
        1 | 7 << 32 | 2 << 35,  # tiles: one element of 2 words, next word on
        1 << 2 | 1 << 32 | 1 << 48,  # its tag
        0,  # physical tile 0
        1 | 7 << 32,  # samples: no words
        (1 << 20) << 2,  # their tag: 2^20 elements of no size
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
     "tiles[0].samples: a list of 1048576 elements needs more memory than readers allow for a "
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

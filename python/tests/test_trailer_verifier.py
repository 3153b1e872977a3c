"""quvpkg seal, sign and verify against an independent verifier written from the documented
layout (independent_verifier.py): it accepts what quvpkg signs and refuses what quvpkg refuses."""

import os
import random
import struct
import subprocess

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import (Encoding, NoEncryption, PrivateFormat,
                                                          PublicFormat)

from independent_verifier import verify as independent_verify

QUVPKG = os.environ.get("QUVPKG")
pytestmark = pytest.mark.skipif(not QUVPKG, reason="quvpkg was not built")


def quvpkg(*args):
    return subprocess.run([QUVPKG, *map(str, args)], capture_output=True, text=True, check=False)


def write_key(folder, name):
    key = Ed25519PrivateKey.generate()
    (folder / f"{name}.pem").write_bytes(
        key.private_bytes(Encoding.PEM, PrivateFormat.PKCS8, NoEncryption()))
    (folder / f"{name}.pub").write_bytes(
        key.public_key().public_bytes(Encoding.PEM, PublicFormat.SubjectPublicKeyInfo))
    return key.public_key()


@pytest.fixture(name="signed")
def fixture_signed(tmp_path):
    """The example package signed by key a; key b is trusted by no one."""
    assert quvpkg("example", "-o", tmp_path / "ex.quvpkg", "--buffer", tmp_path / "out.bin").returncode == 0
    keys = {name: write_key(tmp_path, name) for name in ("a", "b")}
    unsigned = (tmp_path / "ex.quvpkg").read_bytes()
    run = quvpkg("sign", tmp_path / "ex.quvpkg", "--key", tmp_path / "a.pem")
    assert run.returncode == 0, run.stderr
    return tmp_path, keys, unsigned


def both_verdicts(folder, data, keys):
    """(quvpkg verify accepts, the independent verifier accepts) for `data` trusting key a."""
    (folder / "candidate.quvpkg").write_bytes(data)
    tool = quvpkg("verify", folder / "candidate.quvpkg", "--key", folder / "a.pub")
    try:
        independent_verify(data, [keys["a"]])
        independent = True
    except Exception:  # any refusal: a failed check, a cut structure, a bad signature
        independent = False
    return tool.returncode == 0, independent


def test_both_accept_what_sign_writes(signed):
    folder, keys, unsigned = signed
    data = (folder / "ex.quvpkg").read_bytes()
    assert data[:len(unsigned)] == unsigned
    assert both_verdicts(folder, data, keys) == (True, True)
    # A second signature by another key is found by either key.
    assert quvpkg("sign", folder / "ex.quvpkg", "--key", folder / "b.pem").returncode == 0
    assert len(independent_verify((folder / "ex.quvpkg").read_bytes(), [keys["b"]])) == 1


def put_u32(offset):
    def edit(data, message_size):
        data[message_size + offset: message_size + offset + 4] = struct.pack("<I", 4_000_000_000)
    return edit


def flip(where):
    def edit(data, message_size):
        data[where(message_size, len(data))] ^= 0x10
    return edit


@pytest.mark.parametrize("name, edit", [
    ("unsigned", lambda data, m: data.__delitem__(slice(m, None))),
    ("cut short", lambda data, m: data.__delitem__(slice(-1, None))),
    ("bytes after the trailer", lambda data, m: data.extend(b"\0" * 8)),
    ("billions of chunks", put_u32(12)),
    ("billions of signatures", put_u32(16)),
    ("message byte", flip(lambda m, n: m // 2)),
    ("chunk digest", flip(lambda m, n: m + 24)),
    ("signature byte", flip(lambda m, n: n - 40)),
    ("footer", flip(lambda m, n: n - 30)),
])
def test_both_refuse_a_damaged_package(signed, name, edit):
    folder, keys, unsigned = signed
    data = bytearray((folder / "ex.quvpkg").read_bytes())
    edit(data, len(unsigned))
    assert both_verdicts(folder, bytes(data), keys) == (False, False), name


def test_both_refuse_an_untrusted_signer_and_a_repacked_package(signed):
    folder, keys, unsigned = signed
    (folder / "by-b.quvpkg").write_bytes(unsigned)
    assert quvpkg("sign", folder / "by-b.quvpkg", "--key", folder / "b.pem").returncode == 0
    assert both_verdicts(folder, (folder / "by-b.quvpkg").read_bytes(), keys) == (False, False)
    # Edited through dump and pack, the package has lost its trailer, and its signature with it.
    assert quvpkg("dump", folder / "ex.quvpkg", "-o", folder / "ex.json").returncode == 0
    assert quvpkg("pack", folder / "ex.json", "-o", folder / "repacked.quvpkg").returncode == 0
    assert both_verdicts(folder, (folder / "repacked.quvpkg").read_bytes(), keys) == (False, False)


@pytest.mark.parametrize("name, args, message", [
    ("private key to verify", ["verify", "ex.quvpkg", "--key", "a.pem"],
     "the key is a private key where a public key is expected"),
    ("public key to sign", ["sign", "ex.quvpkg", "--key", "a.pub"],
     "the key is a public key where a private key is expected"),
    ("non-PEM key", ["sign", "ex.quvpkg", "--key", "out.bin"], "the key is not in PEM form"),
    ("a report to sign", ["sign", "run.prof", "--key", "a.pem"],
     "is a profile report, not an application package"),
    ("an untrusted signer", ["verify", "ex.quvpkg", "--key", "b.pub"],
     "no signature by a trusted key"),
])
def test_refusals_change_no_file(signed, name, args, message):
    folder, _, _ = signed
    assert quvpkg("profile", folder / "ex.quvpkg", "--buffer", folder / "out.bin",
                  "--clock-hz", "1000", "-o", folder / "run.prof").returncode == 0
    before = {path.name: path.read_bytes() for path in folder.iterdir()}
    run = quvpkg(*[folder / arg if (folder / arg).exists() else arg for arg in args])
    assert run.returncode == 1, name
    assert message in run.stderr
    assert {path.name: path.read_bytes() for path in folder.iterdir()} == before


def test_random_mutations_refused_by_both(signed):
    folder, keys, _ = signed
    data = (folder / "ex.quvpkg").read_bytes()
    generator = random.Random(27)
    for _ in range(100):
        mutated = bytearray(data)
        where = generator.randrange(len(data))
        mutated[where] ^= generator.randrange(1, 256)
        assert both_verdicts(folder, bytes(mutated), keys) == (False, False), where

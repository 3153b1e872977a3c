"""seal, sign and verify from Python, and PackageView.open verifying before it reads."""

import os

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import (Encoding, NoEncryption, PrivateFormat,
                                                          PublicFormat)

import quv_package as q
from conftest import make_application


def new_key():
    key = Ed25519PrivateKey.generate()
    private = q.PrivateKey.from_pem(
        key.private_bytes(Encoding.PEM, PrivateFormat.PKCS8, NoEncryption()))
    public = q.PublicKey.from_pem(
        key.public_key().public_bytes(Encoding.PEM, PublicFormat.SubjectPublicKeyInfo))
    return private, public


def test_sign_then_verify_names_the_signer(tmp_path):
    package = make_application().write()
    private, public = new_key()
    _, stranger = new_key()
    assert private.public_key.key_id == public.key_id
    signed = q.sign(package, private)
    assert signed[:len(package)] == package
    assert q.verify(signed, [public, stranger]) == [public.key_id]
    assert q.verify(q.seal(package)) == []
    with pytest.raises(q.PackageError, match="no signature by a trusted key"):
        q.verify(signed, [stranger])

    path = tmp_path / "signed.quvpkg"
    path.write_bytes(signed)
    view = q.PackageView.open(path, trusted_keys=[public])
    assert view.to_application() == q.Application.read(package)
    damaged = bytearray(signed)
    damaged[len(package) - 1] ^= 1
    path.write_bytes(damaged)
    with pytest.raises(q.PackageError, match="chunk 0 of 1 does not match its digest"):
        q.PackageView.open(path, trusted_keys=[public])
    assert q.PackageView.open(path).compiler_version == "test 1.0"  # no verification asked


def piped(data):
    """A path that reads `data` from a pipe, which cannot seek."""
    read_end, write_end = os.pipe()
    os.write(write_end, data)  # within the pipe's buffer
    os.close(write_end)
    return read_end, f"/dev/fd/{read_end}"


@pytest.mark.parametrize("damage, error", [
    (None, None),
    (-40, "the signature by key [0-9a-f]{64} does not verify"),  # a byte before the footer
])
def test_a_pipe_is_verified_to_the_end_of_its_trailer(damage, error):
    package = make_application().write()
    private, public = new_key()
    signed = bytearray(q.sign(package, private))
    if damage is not None:
        signed[damage] ^= 1
    read_end, path = piped(bytes(signed))
    try:
        if error is None:
            assert q.PackageView.open(path, trusted_keys=[public]).to_application() == \
                q.Application.read(package)
        else:
            with pytest.raises(q.PackageError, match=error):
                q.PackageView.open(path, trusted_keys=[public])
    finally:
        os.close(read_end)


@pytest.mark.parametrize("call, error", [
    (lambda key: q.sign(b"", key.public_key), TypeError),
    (lambda key: q.verify(b"", [key]), TypeError),
    (lambda key: q.PublicKey.from_pem(b"not pem"), q.PackageError),
    (lambda key: q.verify(b"\0" * 16, []), q.PackageError),
])
def test_wrong_arguments_raise(call, error):
    private, _ = new_key()
    with pytest.raises(error):
        call(private)


@pytest.mark.parametrize("call, argument", [
    (lambda data, path, key: q.verify(data, key), "verify\\(\\) argument 'trusted_keys'"),
    (lambda data, path, key: q.Application.read(data, trusted_keys=key),
     "Application.read\\(\\) argument 'trusted_keys'"),
    (lambda data, path, key: q.Application.open(path, trusted_keys=key),
     "Application.open\\(\\) argument 'trusted_keys'"),
    (lambda data, path, key: q.PackageView.open(path, trusted_keys=key),
     "PackageView.open\\(\\) argument 'trusted_keys'"),
])
def test_one_key_where_a_list_belongs_names_the_argument(call, argument, tmp_path):
    _, public = new_key()
    data = q.sign(make_application().write(), new_key()[0])
    path = tmp_path / "package.quvpkg"
    path.write_bytes(data)
    with pytest.raises(TypeError, match=argument + " must be an iterable of PublicKey, not "
                       "quv_package.PublicKey"):
        call(data, path, public)


def read_bytes(data, tmp_path, trusted_keys):
    return q.Application.read(data, trusted_keys=trusted_keys)


def open_file(data, tmp_path, trusted_keys):
    path = tmp_path / "package.quvpkg"
    path.write_bytes(data)
    return q.Application.open(path, trusted_keys=trusted_keys)


def open_pipe(data, tmp_path, trusted_keys):
    read_end, path = piped(data)
    try:
        return q.Application.open(path, trusted_keys=trusted_keys)
    finally:
        os.close(read_end)


@pytest.mark.parametrize("load", [read_bytes, open_file, open_pipe])
@pytest.mark.parametrize("case, error", [
    ("signed", None),
    ("message byte changed", "chunk 0 of 1 does not match its digest"),
    ("signed by a stranger", "no signature by a trusted key"),
    ("unsigned", "the package carries no trailer"),
])
def test_application_loaders_verify_before_any_record(load, case, error, tmp_path):
    package = make_application().write()
    private, public = new_key()
    stranger, _ = new_key()
    data = {
        "signed": q.sign(package, private),
        "message byte changed": q.sign(package, private),
        "signed by a stranger": q.sign(package, stranger),
        "unsigned": package,
    }[case]
    if case == "message byte changed":
        changed = bytearray(data)
        changed[len(package) - 1] ^= 1
        data = bytes(changed)
    if error is None:
        assert load(data, tmp_path, [public]) == q.Application.read(package)
    else:
        with pytest.raises(q.PackageError, match=error):
            load(data, tmp_path, [public])
        # Without keys nothing is verified, and the message alone is read.
        assert load(data, tmp_path, None).compiler_version == "test 1.0"


def test_application_loaders_refuse_a_report_as_a_report():
    report = q.ProfileReport(clock_hz=1).write()
    with pytest.raises(q.PackageError, match="profile report, not an application package"):
        q.Application.read(report, trusted_keys=[])

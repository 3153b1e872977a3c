"""Opening files by path: regular files (mapped), streams and /proc files (read), and what cannot
be read, for every record that opens files."""

import errno
import os
import threading

import pytest

import quv_package as q

OPENERS = [q.Application.open, q.ProfileReport.open, q.PackageView.open]
OPENER_IDS = ["Application", "ProfileReport", "PackageView"]


def contents(opened):
    return opened.to_application() if isinstance(opened, q.PackageView) else opened


@pytest.fixture
def files(application, report, tmp_path):
    """Each opener's record, saved as a regular file."""
    package, report_path = tmp_path / "app.quvpkg", tmp_path / "run.prof"
    application.save(package)
    report.save(report_path)
    return {q.Application.open: (package, application), q.PackageView.open: (package, application),
            q.ProfileReport.open: (report_path, report)}


@pytest.mark.parametrize("opener", OPENERS, ids=OPENER_IDS)
def test_a_regular_file_by_any_form_of_path(opener, files):
    path, expected = files[opener]
    for form in (path, str(path), os.fsencode(path)):
        assert contents(opener(form)) == expected


@pytest.mark.parametrize("opener", OPENERS, ids=OPENER_IDS)
def test_a_stream_is_read(opener, files, tmp_path):
    path, expected = files[opener]
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)

    def write():
        with open(fifo, "wb") as stream:
            stream.write(path.read_bytes())

    writer = threading.Thread(target=write)
    writer.start()
    try:
        opened = opener(fifo)
    finally:
        writer.join(timeout=30)
    assert contents(opened) == expected


@pytest.mark.parametrize("opener", OPENERS, ids=OPENER_IDS)
def test_what_cannot_be_read_raises(opener, tmp_path):
    (tmp_path / "empty").touch()
    cases = [
        (tmp_path, q.ErrorKind.Io, errno.EISDIR),
        (tmp_path / "missing", q.ErrorKind.Io, errno.ENOENT),
        (tmp_path / "empty", q.ErrorKind.Capnp, None),
        ("/dev/null", q.ErrorKind.Capnp, None),
    ]
    for path, kind, number in cases:
        with pytest.raises(q.PackageError) as raised:
            opener(path)
        assert (raised.value.kind, raised.value.errno) == (kind, number), path
        assert raised.value.message


@pytest.mark.parametrize("opener", OPENERS, ids=OPENER_IDS)
@pytest.mark.parametrize("path", ["/proc/self/status", "/proc/self/maps"])
def test_proc_files_are_read_and_refused(opener, path):
    # Their size says 0 although they hold bytes: read, not mapped, and no package.
    with pytest.raises(q.PackageError):
        opener(path)

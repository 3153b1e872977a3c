"""Calls that used to end or hang the interpreter, each run in an interpreter of its own: a
regression fails its test instead of ending pytest."""

import signal

import pytest

from conftest import run_program

# Every kind of object the module hands out: records, lists, views of a PackageView.
OBJECTS = """
import pickle
import quv_package as q
from conftest import make_application, make_runtime_buffer
application = make_application()
report = application.profile_report(make_runtime_buffer(), 1_000_000)
view = q.PackageView.read(application.write())
objects = {
    "Application": application, "ProfileReport": report, "TileImage": application.tiles[1],
    "Segment": application.tiles[0].segments[0], "ProfileStep": report.tiles[0].samples[0].step,
    "default Binding": q.Binding(), "TileImageList": application.tiles,
    "UInt32List": application.outputs[0].shape, "CycleSampleList": report.tiles[0].samples,
    "view Binding": view.outputs[0], "TileView": view.tiles[1],
    "SegmentView": view.tiles[1].segments[0], "TileViewList": view.tiles,
    "SegmentViewList": view.tiles[1].segments,
}
"""


def test_every_record_list_and_view_pickles_with_every_protocol():
    run = run_program(OBJECTS + """
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        for name, value in objects.items():
            copy = pickle.loads(pickle.dumps(value, protocol))
            assert copy == (list(value) if name.endswith("ViewList") else value), (name, protocol)
            assert type(copy).__name__ in (type(value).__name__, "list", "TileImage", "Segment",
                                           "Binding"), (name, type(copy))
    # A copy is a record of its own.
    copy = pickle.loads(pickle.dumps(application.tiles[1], 0))
    copy.physical_tile = 9
    assert application.tiles[1].physical_tile == 1
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        try:
            pickle.dumps(view, protocol)
        except TypeError as refused:
            assert "PackageView objects cannot be pickled" in str(refused)
        else:
            raise AssertionError("a PackageView was pickled")
    print("done")
    """.replace("\n    ", "\n"))
    assert (run.returncode, run.stdout) == (0, "done\n"), run.stderr


@pytest.mark.parametrize("call", [
    "type(value).__mro__[1](value)",
    "type(value).__mro__[1].__new__(type(value))",
])
def test_the_binding_base_class_makes_no_object_without_its_cxx_part(call):
    run = run_program(OBJECTS + f"""
    for name, value in objects.items():
        try:
            made = {call}
        except TypeError:
            continue
        raise AssertionError(name + " made by the base class")
    print("done")
    """.replace("\n    ", "\n"))
    assert (run.returncode, run.stdout) == (0, "done\n"), run.stderr


def test_a_replaced_new_cannot_make_an_empty_record():
    run = run_program("""
    import quv_package as q
    q.Application.__new__ = staticmethod(lambda cls: None)
    base = q.Application.__mro__[1]
    try:
        empty = base.__new__(q.Application)
    except TypeError as refused:
        print("refused")
    else:
        print(empty.compiler_version)
    """)
    assert (run.returncode, run.stdout) == (0, "refused\n"), run.stderr


# A view of a file that another process truncates, with SIGBUS handlers installed in every order
# and signals sent by hand. `SETUP` runs before the view is opened, `LATER` after.
TRUNCATED = """
import faulthandler, os, signal, sys, tempfile
import quv_package as q
data = bytes(range(256)) * 2048
app = q.Application(tiles=[q.TileImage(segments=[
    q.Segment(address=0x4C000, memory_size=len(data), data=data)])])
path = os.path.join(tempfile.mkdtemp(), "big.quvpkg")
app.save(path)
SETUP
view = q.PackageView.open(path)
array = view.tiles[0].segments[0].data
LATER
os.truncate(path, 8192)
assert array[-1] == 0
try:
    view.tile_image(0)
except q.PackageError as error:
    print(error.message)
"""

HANDLERS = {
    "none": "pass",
    "python": "signal.signal(signal.SIGBUS, lambda number, frame: None)",
    "faulthandler": "faulthandler.enable()",
    "default": "signal.signal(signal.SIGBUS, signal.SIG_DFL)",
    "ignored": "signal.signal(signal.SIGBUS, signal.SIG_IGN)",
    "sent by hand, python handler": "signal.signal(signal.SIGBUS, lambda n, f: print('handled'))\n"
                                    "os.kill(os.getpid(), signal.SIGBUS)",
    "sent by hand, ignored": "signal.signal(signal.SIGBUS, signal.SIG_IGN)\n"
                             "os.kill(os.getpid(), signal.SIGBUS)",
}


@pytest.mark.parametrize("when", ["SETUP", "LATER"])
@pytest.mark.parametrize("handler", HANDLERS)
def test_the_fault_guard_holds_whatever_handlers_are_installed(handler, when):
    program = TRUNCATED.replace(when, HANDLERS[handler]).replace("SETUP", "").replace("LATER", "")
    run = run_program(program, timeout=30)
    handled = "handled\n" if "print('handled')" in HANDLERS[handler] else ""
    assert (run.returncode, run.stdout) == (
        0, handled + "the file was truncated while being read\n"), run.stderr


def test_a_sigbus_sent_by_hand_ends_the_process_as_it_would_without_the_guard():
    program = """
    import os, signal
    {}
    os.kill(os.getpid(), signal.SIGBUS)
    print("survived")
    """
    # Without the module the process ends by SIGBUS, or by whatever handler the runtime
    # installed first (a sanitizer's reports and aborts).
    without = run_program(program.format("pass"), timeout=30)
    run = run_program(program.format("import quv_package as q"), timeout=30)
    assert without.returncode < 0 and without.stdout == ""
    assert (run.returncode, run.stdout) == (without.returncode, "")

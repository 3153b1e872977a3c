"""Small packages and reports built by the tests themselves, and the C++ tool's example."""

import os
import struct
import subprocess
import sys
import textwrap

import pytest

import quv_package as q

TILE_BASE = 0x4C000


def profile_steps():
    return [
        q.ProfileStep(local_index=0, operation="load", kind=q.StepKind.Exchange, kernel="dma_in",
                      metadata=[q.ProfileMetadata(name="reason", value="input")],
                      exchange_activities=[q.ProfileExchangeActivity(
                          fanout=1, paired=True, kind=q.ExchangeActivityKind.Receive,
                          start_cycle=20, end_cycle=580)],
                      exchange_event_cycles=560),
        q.ProfileStep(local_index=1, phase=1, operation="conv", kind=q.StepKind.Compute,
                      kernel="conv3x3"),
        q.ProfileStep(local_index=2, phase=2, operation="conv", kind=q.StepKind.Compute,
                      kernel="relu"),
        q.ProfileStep(local_index=3, phase=3, operation="", kind=q.StepKind.Synchronization),
    ]


def make_application():
    """Two tiles, an output before the cycle counters and a four-step plan on tile 1."""
    steps = profile_steps()
    return q.Application(
        compiler_version="test 1.0",
        tiles=[
            q.TileImage(physical_tile=0, entry_point=TILE_BASE, command_address=TILE_BASE + 0x100,
                        segments=[q.Segment(address=TILE_BASE, memory_size=0x10,
                                            data=bytes(range(1, 9)), flags=5)]),
            q.TileImage(physical_tile=1, entry_point=0x4D000, command_address=0x4D100,
                        segments=[
                            q.Segment(address=0x4D100, memory_size=8, data=b"\xaa\xbb"),
                            q.Segment(address=0x4D000, memory_size=4, data=b"\x01\x02\x03\x04"),
                        ]),
        ],
        outputs=[
            q.Binding(name="logits", dtype="f32", shape=[3],
                      slices=[q.RegionSlice(tile=0, tile_address=TILE_BASE + 8, size=12)]),
            q.Binding(name="profile.cycles", dtype="u32", shape=[len(steps) + 1],
                      slices=[q.RegionSlice(tile=1, tile_address=0x4D100,
                                            size=4 * (len(steps) + 1))]),
        ],
        entry_points=[q.EntryPoint(name="main", command=1)],
        device_config_writes=[q.DeviceConfigWrite(offset=4, value=1)],
        profile_tiles=[q.TileProfilePlan(physical_tile=1, steps=steps)],
        debug_symbols=[q.DebugSymbol(name="start", address=TILE_BASE)],
    )


# Tile 1's counters: the first step wraps the 32-bit counter.
COUNTERS = [0xFFFFFF00, 0x300, 0x1300, 0x1400, 0x1480]


def make_runtime_buffer():
    logits = struct.pack("<3f", 0.5, -1.0, 2.0)
    return logits + struct.pack(f"<{len(COUNTERS)}I", *COUNTERS)


@pytest.fixture
def application():
    return make_application()


@pytest.fixture
def runtime_buffer():
    return make_runtime_buffer()


@pytest.fixture
def report(application, runtime_buffer):
    return application.profile_report(runtime_buffer, 1_000_000)


@pytest.fixture(scope="session")
def quvpkg():
    tool = os.environ.get("QUVPKG")
    if not tool:
        pytest.skip("the quvpkg tool is not built")
    return tool


@pytest.fixture(scope="session")
def tool_example(quvpkg, tmp_path_factory):
    """The C++ tool's example package and runtime output buffer, as files."""
    folder = tmp_path_factory.mktemp("example")
    package, buffer = folder / "ex.quvpkg", folder / "out.bin"
    subprocess.run([quvpkg, "example", "-o", package, "--buffer", buffer], check=True)
    return package, buffer


def run_program(program, timeout=60):
    """Runs `program` in a fresh interpreter, so that a crash fails the test rather than ending
    pytest; returns the finished process."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(program)], capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=path), timeout=timeout)

"""A save stopped by a signal leaves no temporary file: the child saves a package and gets the
signal as soon as its temporary file appears, while it writes and flushes it to the disk."""

import os
import signal
import subprocess
import sys
import time

import pytest

# 40 tiles of 576 KiB: more than one piece between two looks at Python's signals.
SAVER = """
import signal, sys
import quv_package as q
data = bytes(range(256)) * (0x90000 // 256)
tiles = [q.TileImage(physical_tile=t, segments=[q.Segment(address=0x4c000, memory_size=len(data),
                                                          data=data)]) for t in range(40)]
application = q.Application(tiles=tiles)
# The save writes from the package's own records: a handler may not change them meanwhile.
signal.signal(signal.SIGUSR1, lambda *_: setattr(application, "tiles", tiles[:1]))
print("ready", flush=True)
try:
    application.save(sys.argv[1])
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(0)
except RuntimeError as error:
    print(error, flush=True)
    sys.exit(0)
print("saved", flush=True)
"""


@pytest.mark.parametrize("sent, status, output", [
    (signal.SIGTERM, -signal.SIGTERM, "ready\n"),    # the default effect, once the file is gone
    (signal.SIGHUP, -signal.SIGHUP, "ready\n"),
    (signal.SIGINT, 0, "ready\ninterrupted\n"),      # KeyboardInterrupt, raised to the caller
    (signal.SIGUSR1, 0, "ready\nthe package cannot change while it is being saved\n"),
])
def test_a_signal_mid_save_leaves_no_temporary(tmp_path, sent, status, output):
    folder = tmp_path / "out"
    folder.mkdir()
    child = subprocess.Popen([sys.executable, "-c", SAVER, folder / "big.quvpkg"],
                             stdout=subprocess.PIPE, text=True, env=os.environ)
    assert child.stdout.readline() == "ready\n"
    while not os.listdir(folder) and child.poll() is None:
        time.sleep(0.0005)
    child.send_signal(sent)
    rest, _ = child.communicate(timeout=120)
    assert (child.returncode, "ready\n" + rest) == (status, output)
    assert os.listdir(folder) == []

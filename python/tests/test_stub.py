"""The stub file as a user's type checker meets it: without pandas stubs (Debian has none)."""

import os
import subprocess
import sys

import quv_package as q


def mypy(folder, source):
    script = folder / "user.py"
    script.write_text(source)
    stubs = os.path.dirname(q.__file__)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", os.devnull, "--cache-dir",
         str(folder / "cache"), str(script)],
        capture_output=True, text=True, cwd=folder, env=dict(os.environ, MYPYPATH=stubs),
        timeout=300)


def test_a_users_script_type_checks_and_a_wrong_grouping_does_not(tmp_path):
    checked = mypy(tmp_path, "import quv_package as q\n"
                             "report = q.ProfileReport(clock_hz=1)\n"
                             "print(report.to_pandas().columns, report.table(by='operation'))\n"
                             "with q.PackageView.open('app.quvpkg') as view:\n"
                             "    print(view.tiles[0].physical_tile, q.tile_memory_size)\n")
    assert checked.returncode == 0, checked.stdout + checked.stderr
    wrong = mypy(tmp_path, "import quv_package as q\nq.ProfileReport().table(by='kernal')\n")
    assert wrong.returncode == 1 and "Literal['kernal']" in wrong.stdout, wrong.stdout

"""The README's Python example runs as written, on the files it says the tool makes."""

import os
import re
import subprocess
import sys

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def test_the_readme_python_block_runs(quvpkg, tmp_path):
    text = open(README, encoding="utf-8").read()
    block = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    # The commands the block's opening comment names, as it writes them.
    commands = re.findall(r"^#   (quvpkg .*)$", block, re.M)
    assert [command.split()[1] for command in commands] == ["example", "profile"]
    for command in commands:
        subprocess.run([quvpkg, *command.split()[1:]], check=True, cwd=tmp_path)
    run = subprocess.run([sys.executable, "-c", block], capture_output=True, text=True,
                         cwd=tmp_path, env=os.environ, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "kernel" in run.stdout and (tmp_path / "after.prof").exists()

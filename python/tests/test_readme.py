"""The README's Python example runs as written, on the files it says the tool makes."""

import os
import re
import subprocess
import sys
import textwrap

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


def test_the_readme_signing_commands_run(quvpkg, tmp_path):
    """The key commands and the tool's signing block of "Signed packages", on a package of the
    tool's example: signed, verified and described as the README says."""
    text = open(README, encoding="utf-8").read()
    section = text[text.index("## Signed packages"):]
    keys, tool = re.findall(r"```sh\n(.*?)```", section, re.S)[:2]
    assert "openssl genpkey" in keys and "quvpkg sign" in tool
    subprocess.run([quvpkg, "example", "-o", "model.quvpkg", "--buffer", "out.bin"], check=True,
                   cwd=tmp_path)
    path = os.path.dirname(quvpkg) + os.pathsep + os.environ["PATH"]
    run = subprocess.run(["bash", "-euo", "pipefail", "-c", keys + tool], capture_output=True,
                         text=True, cwd=tmp_path, env={**os.environ, "PATH": path}, timeout=60)
    assert run.returncode == 0, run.stderr
    assert re.search(r"^signed by [0-9a-f]{64} \(compiler.pub\)$", run.stdout, re.M), run.stdout
    assert "  signed by key " in run.stdout


def test_the_readme_signing_code_is_the_example_that_is_built():
    """The C++ block of "Signed packages" is examples/signing.cpp's code between its README lines,
    which the test of the installed package compiles and runs."""
    text = open(README, encoding="utf-8").read()
    section = text[text.index("## Signed packages"):]
    block = re.search(r"```cpp\n(.*?)```", section, re.S).group(1)
    example = open(os.path.join(os.path.dirname(README), "examples", "signing.cpp"),
                   encoding="utf-8").read()
    region = re.search(r"\n *// README: signing and verifying\n(.*?)\n *// README end\n", example,
                       re.S).group(1)
    assert block == textwrap.dedent(region) + "\n"

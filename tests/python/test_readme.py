"""The README's two commands exist, and its tour runs as written."""

import contextlib
import io
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()


def test_the_two_commands_open_the_readme():
    commands = re.findall(r"^    bash (scripts/\S+)", README, re.M)
    assert commands[:2] == ["scripts/demo.sh", "scripts/test.sh"]
    assert all(os.path.isfile(os.path.join(ROOT, c)) for c in commands[:2])


def test_the_tour_runs_as_written(tmp_path, monkeypatch):
    blocks = re.findall(r"```python\n(.*?)```", README, re.S)
    assert len(blocks) >= 8
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "readme"}
    with contextlib.redirect_stdout(io.StringIO()) as out:
        for i, block in enumerate(blocks):
            try:
                exec(compile(block, f"README block {i + 1}", "exec"), namespace)
            except Exception as e:  # name the block that failed
                pytest.fail(f"README block {i + 1} failed: {type(e).__name__}: {e}")
    assert out.getvalue()
    page = (tmp_path / "tearsheet.html").read_text(encoding="utf-8")
    assert page.lstrip().lower().startswith("<!doctype html") and "RSI below 50" in page


def test_the_demo_runs(tmp_path):
    import subprocess
    import sys

    env = dict(os.environ, TMPDIR=str(tmp_path))
    out = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "demo.py")], capture_output=True, text=True,
                         env=env, timeout=300)
    assert out.returncode == 0, out.stderr
    assert "tearsheet written to" in out.stdout and (tmp_path / "norvalis_tearsheet.html").is_file()

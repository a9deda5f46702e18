"""The worked example of docs/PYTHON.md runs as written and makes its picture."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "PYTHON.md"


def example():
    text = DOC.read_text(encoding="utf-8")
    block = re.search(r"<!-- example: begin -->\s*```python\n(.*?)```\s*<!-- example: end -->",
                      text, re.S)
    assert block, "docs/PYTHON.md has no example block"
    return block.group(1)


def test_the_example_makes_its_picture(tmp_path):
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        if os.environ.get("CI") == "true":
            raise
        pytest.skip("SKIPPED: python3-matplotlib is not installed")
    script = tmp_path / "example.py"
    script.write_text(example(), encoding="utf-8")
    import velmar

    # As docs/PYTHON.md says: PYTHONPATH names the folder of the built package.
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(velmar.__file__).resolve().parents[1]))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert "handed to the board: 1600 bytes" in done.stdout
    png = tmp_path / "python-preview.png"
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

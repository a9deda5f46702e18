"""Every Python example of docs/PYTHON.md runs as written, in a folder of its own outside the
tree; the worked example makes its picture."""

import os
import pathlib
import subprocess
import sys

import pytest

from docs_examples import examples

EXAMPLES = examples()


def test_the_docs_have_their_examples():
    sections = [s for s, _ in EXAMPLES]
    assert "The first five minutes" in sections
    assert any("worked example" in s for s in sections)


@pytest.mark.parametrize("section, code", EXAMPLES, ids=[s for s, _ in EXAMPLES])
def test_every_example_runs_as_written(section, code, tmp_path):
    if "matplotlib" in code:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            if os.environ.get("CI") == "true":
                raise
            pytest.skip("SKIPPED: python3-matplotlib is not installed")
    script = tmp_path / "example.py"
    script.write_text(code, encoding="utf-8")
    import velmar

    # The package as the build tree holds it (PYTHONPATH names its folder, as the docs say).
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(velmar.__file__).resolve().parents[1]))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    if "savefig" in code:
        assert "handed to the board: 1600 bytes" in done.stdout
        png = tmp_path / "python-preview.png"
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

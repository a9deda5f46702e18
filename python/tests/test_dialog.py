"""dac.dialog() in a real window: the property dialog opens under a private X server (Xvfb),
titled with the service name, and closes with Escape as a person would close it."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
WITH_XVFB = ROOT / "tests" / "dialog_window" / "with-xvfb.sh"


def test_the_dialog_opens_in_a_window_and_closes_with_escape(velmarctl_path, tmp_path):
    # The driver of the build, beside the dialog library it loads.
    lib = pathlib.Path(velmarctl_path).parent / "libmdacvelmar.so.1"
    script = tmp_path / "dialog.py"
    script.write_text(textwrap.dedent("""
        import sys
        import velmar
        with velmar.open(lib=sys.argv[1], name="PYDIALOG") as dac:
            r = dac.dialog()
            print("result", r.values["result"], "loaded", r.values["library_loaded"],
                  r.status_name, flush=True)
    """))
    driver = (f'"{sys.executable}" "{script}" "{lib}" > "{tmp_path}/out.txt" 2>&1 & p=$!\n'
              # The window's title holds the service name; without a window in a minute, the
              # script is ended.
              'w=$(timeout 60 xdotool search --sync --name PYDIALOG | head -n 1)\n'
              'if [ -n "$w" ]; then echo "window $w"; sleep 1; xdotool windowfocus "$w";'
              ' sleep 0.5; xdotool key Escape; else kill $p; fi\n'
              'n=0; while kill -0 $p 2>/dev/null && [ $n -lt 60 ]; do sleep 0.5; n=$((n+1)); done\n'
              'kill $p 2>/dev/null; wait $p; cat "' + f"{tmp_path}/out.txt" + '"\n')
    done = subprocess.run(["sh", str(WITH_XVFB), "--need", "xdotool", "--", "sh", "-c", driver],
                          capture_output=True, text=True, timeout=180, env=dict(os.environ))
    if done.returncode == 77:
        pytest.skip("SKIPPED: " + done.stderr.strip())
    assert "window " in done.stdout, done.stdout + done.stderr
    assert "result 0 loaded True STATUS_OK" in done.stdout, done.stdout + done.stderr

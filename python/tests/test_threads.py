"""Threads on one service with a Python register object: the binding releases the GIL while
the driver works and takes it back only to call the object, so no thread waits for another's
GIL while that one holds the service's mutex. Each case runs in a process of its own and must
end within a bounded time: a deadlock (which holds the GIL for ever) fails it."""

import os
import pathlib
import subprocess
import sys

import pytest

CASES = pathlib.Path(__file__).with_name("threads_case.py")


@pytest.mark.parametrize(
    "case, threads",
    [("one_dac_each", 2), ("one_dac_each", 4), ("one_shared_dac", 2), ("one_shared_dac", 4)],
)
def test_threads_on_one_service_never_deadlock(case, threads):
    try:
        done = subprocess.run([sys.executable, str(CASES), case, str(threads)],
                              capture_output=True, text=True, timeout=180, env=dict(os.environ))
    except subprocess.TimeoutExpired:
        pytest.fail(f"{case} with {threads} threads: no end within 180 s (deadlock)")
    assert done.returncode == 0 and done.stdout.strip() == "done", done.stderr

"""A script and velmarctl on one named board: one set of registers, one service state."""

import os
import subprocess
import uuid

import pytest

import velmar


@pytest.fixture
def board(velmarctl_path):
    name = f"pytest-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    yield name
    subprocess.run([velmarctl_path, "--board", name, "board", "reset"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ctl(path, board, *words):
    done = subprocess.run([path, "--board", board, "--json", *words], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_script_and_velmarctl_see_one_board(board, velmarctl_path):
    ctl(velmarctl_path, board, "master", "dac")
    with velmar.open(board=board) as dac:
        assert dac.board == board and dac.service_name == "DACVELMAR"
        assert dac.master == 1  # set by velmarctl's process
        dac.set_clock(400e6)
        dac.set_rate(100e6)
        dac.channels = [1]
    out = ctl(velmarctl_path, board, "mask")
    assert '"mask":2' in out.replace(" ", "")
    out = ctl(velmarctl_path, board, "rate")
    assert '"rate_hz":100000000.0' in out.replace(" ", "")
    ctl(velmarctl_path, board, "mask", "3")
    with velmar.open(board=board) as dac:
        assert dac.channels == [0, 1]
        assert dac.sample_rate == 100e6

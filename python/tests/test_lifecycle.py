"""The guaranteed stop, normal exit and close(), a Dac used in a forked child, and the named
boards that exist."""

import os
import subprocess
import sys
import textwrap
import uuid

import numpy as np
import pytest

import velmar

DAC = 5
ENABLE_BIT = 0x20


class Registers:
    def __init__(self):
        self.regs = {(2, 0x100, False): 1, (5, 0x100, False): 12, (5, 0x104, False): 4096,
                     (5, 0x105, False): 16}
        self.writes = []

    def read(self, unit, reg, direct):
        return self.regs.get((unit, reg, direct), 0)

    def write(self, unit, reg, value, direct):
        self.writes.append((unit, reg, value))
        self.regs[(unit, reg, direct)] = value

    def write_buffer(self, unit, reg, data):
        self.writes.append((unit, reg, len(data)))


def started(obj):
    dac = velmar.open(registers=obj)
    dac.avail()
    dac.master = "dac"
    dac.channels = [0, 1]
    dac.start()
    assert obj.regs[(5, 0, False)] & ENABLE_BIT
    return dac


def test_an_exception_leaving_with_stops_the_output_first():
    obj = Registers()
    with pytest.raises(KeyError):
        with started(obj) as dac:
            dac.write(np.column_stack([velmar.sine(256, 0.1)] * 2), unit="V")
            obj.writes.clear()
            raise KeyError("mid-waveform")
    # The stop reached the board: DacUnit register 0 written with the enable bit clear.
    assert (DAC, 0) in [(u, r) for u, r, _ in obj.writes]
    last = [v for u, r, v in obj.writes if (u, r) == (DAC, 0)][-1]
    assert not last & ENABLE_BIT
    assert dac.__repr__() == "<velmar.Dac closed>"


@pytest.mark.parametrize("how", ["normal exit", "close", "stop_on_error=False"])
def test_without_an_exception_or_when_asked_the_board_is_left_as_it_is(how):
    obj = Registers()
    if how == "stop_on_error=False":
        with pytest.raises(RuntimeError):
            with velmar.open(registers=obj, stop_on_error=False) as dac:
                dac.avail()
                dac.master = "dac"
                dac.start()
                raise RuntimeError("left running on purpose")
    elif how == "close":
        started(obj).close()
    else:
        with started(obj):
            pass
    assert obj.regs[(5, 0, False)] & ENABLE_BIT


def test_a_script_killed_by_an_exception_mid_waveform_stops_the_board(velmarctl_path, tmp_path):
    board = f"stop-{os.getpid()}-{uuid.uuid4().hex[:6]}"
    script = tmp_path / "dies.py"
    script.write_text(textwrap.dedent(f"""
        import numpy as np
        import velmar
        with velmar.open(board={board!r}) as dac:
            dac.master = "dac"
            dac.channels = [0, 1]
            dac.start()
            dac.write(np.column_stack([velmar.sine(4000, 0.2)] * 2), unit="V")
            print("enabled", dac.enabled, flush=True)
            raise SystemExit(f"died mid-waveform {{1 / 0}}")
    """))
    try:
        done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                              timeout=120, cwd=tmp_path)
        assert done.returncode != 0 and "ZeroDivisionError" in done.stderr
        assert "enabled True" in done.stdout
        out = subprocess.run([velmarctl_path, "--board", board, "--trace", "enable"],
                             capture_output=True, text=True, timeout=60).stdout
        assert "enable=0" in out.replace(" ", ""), out
    finally:
        subprocess.run([velmarctl_path, "--board", board, "board", "reset"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def test_a_dac_used_in_a_forked_child_says_to_open_the_board_in_the_worker():
    if not hasattr(os, "fork"):
        pytest.skip("no fork")
    with velmar.open() as dac:
        dac.avail()
        dac.mask = 3
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: report what the Dac says, then leave without clean-up
            try:
                dac.mask
                msg = "no error"
            except velmar.HostError as e:
                msg = str(e)
            try:
                dac.close()  # lets go without touching the parent's module
                with velmar.open() as own:  # a Dac of the child's own works
                    own.avail()
                    msg += f" | own {own.mask}"
            except BaseException as e:  # reported to the parent
                msg += f" | {e!r}"
            os.write(w, msg.encode())
            os._exit(0)
        os.close(w)
        text = os.read(r, 4096).decode()
        os.close(r)
        os.waitpid(pid, 0)
        assert "open the board in the worker" in text and "velmar.open(...)" in text, text
        assert text.endswith("| own 0"), text  # a fresh module of its own
        assert dac.mask == 3  # the parent's module is untouched


def test_list_boards_names_the_boards_that_exist(velmarctl_path):
    board = f"list-{os.getpid()}-{uuid.uuid4().hex[:6]}"
    assert board not in velmar.list_boards()
    try:
        with velmar.open(board=board) as dac:
            assert board in velmar.list_boards()
            dac.mask = 1
        assert board in velmar.list_boards()  # the board outlives the script
    finally:
        subprocess.run([velmarctl_path, "--board", board, "board", "reset"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    assert board not in velmar.list_boards()

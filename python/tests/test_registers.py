"""A host with its own register access: the driver's accesses reach a Python object."""

import numpy as np
import pytest

import velmar


class Registers:
    """A carrier with a MainUnit at 2 and a DacUnit at 5, in a dict; every access logged."""

    def __init__(self):
        self.regs = {(2, 0x100, False): 1, (5, 0x100, False): 12,
                     (5, 0x104, False): 4096, (5, 0x105, False): 16}
        self.log = []
        self.buffers = []
        self.fail = None

    def read(self, unit, reg, direct):
        self.log.append(("read", unit, reg, direct))
        if self.fail == "raise":
            raise OSError("bus error")
        if self.fail == "status":
            return 0, 0xC00F0042
        return self.regs.get((unit, reg, direct), 0)

    def write(self, unit, reg, value, direct):
        self.log.append(("write", unit, reg, value))
        self.regs[(unit, reg, direct)] = value

    def write_buffer(self, unit, reg, data):
        self.log.append(("buffer", unit, reg, len(data)))
        self.buffers.append(bytes(data))


def test_every_access_goes_to_the_object_and_shows_in_the_trace():
    obj = Registers()
    with velmar.open(registers=obj) as dac:
        dac.avail()
        assert ("read", 5, 0x100, False) in obj.log  # the unit search asked the object
        dac.master = "dac"
        dac.channels = [0, 1]
        assert obj.regs[(5, 16, False)] == 3
        assert dac.trace[-1].op == "write" and dac.trace[-1].unit_name == "Dac"
        assert dac.channels == [0, 1]
        dac.write(np.column_stack([velmar.sine(64, 100.0)] * 2), unit="mV")
        assert obj.log[-1] == ("buffer", 5, 1, 256)
        assert obj.buffers[-1] == dac.last_data()
        np.testing.assert_allclose(dac.preview().mv[:, 0], velmar.sine(64, 100.0), atol=0.02)
        dac.board_reset()  # a fresh module, on the object again
        obj.log.clear()
        dac.avail()
        assert ("read", 5, 0x100, False) in obj.log


def test_a_failing_object_fails_the_command():
    obj = Registers()
    with velmar.open(registers=obj) as dac:
        dac.avail()
        dac.master = "dac"
        obj.fail, before = "status", len(obj.log)
        with pytest.raises(velmar.DriverError) as e:
            dac.set_rate(100e6)
        assert e.value.code == 0xC00F0042 and e.value.trace[0].op == "read"
        assert not [a for a in obj.log[before:] if a[0] == "write"]  # nothing was written
        obj.fail = "raise"
        with pytest.raises(OSError, match="bus error"):
            dac.mask = 1
        obj.fail, obj.read = None, lambda unit, reg, direct: "zero"
        with pytest.raises(TypeError, match="read must return an int"):
            dac.mask = 1


def test_an_object_without_read_and_write_is_refused():
    with pytest.raises(TypeError, match="no read"):
        velmar.open(registers=object())
    with pytest.raises(ValueError, match="named board"):
        velmar.open(board="x", registers=Registers())

"""Properties: each set reaches the register the board holds, and each read shows what the
driver applied (the nearest rate, the mask bits the register has)."""

import contextlib

import pytest

import velmar

DAC, MAIN = 5, 2  # units of the virtual board's default map


def writes(trace, unit, reg):
    return [a.value for a in trace if a.op == "write" and a.unit == unit and a.reg == reg]


@pytest.mark.parametrize(
    "prop, value, unit, reg, register_value, read_back",
    [
        ("channels", [0, 1], DAC, 16, 0x3, [0, 1]),
        ("channels", [1], DAC, 16, 0x2, [1]),
        ("mask", 0xFFFF, DAC, 16, 0xFFFF, 0xFFFF),  # all 16 bits of the register
        ("code_type", 1, DAC, 18, 0x100, 1),
        ("data_format", 3, DAC, 18, 0x3, 3),
    ],
)
def test_a_set_reaches_its_register_and_reads_back(dac, prop, value, unit, reg, register_value,
                                                   read_back):
    expect = pytest.warns(velmar.HostWarning) if prop == "mask" else contextlib.nullcontext()
    with expect:  # mask bits above the channel count select nothing
        setattr(dac, prop, value)
    assert writes(dac.trace, unit, reg)[-1] & 0xFFFF == register_value
    assert dac.board_register(unit, reg) & 0xFFFF == register_value
    assert getattr(dac, prop) == read_back


def test_channels_ignore_mask_bits_above_the_channel_count(dac):
    with pytest.warns(velmar.HostWarning, match="channels this module does not have"):
        dac.mask = 0b111
    assert dac.channels == [0, 1]


def test_rate_reads_back_the_applied_divider(dac):
    dac.set_clock(400e6, source=1)
    assert dac.clock_source == 0  # the source the driver holds: this device selects none
    applied = dac.set_rate(150e6)  # 400 MHz / 150 MHz: divider 3 (nearest), 133.33 MHz
    (divider,) = writes(dac.trace, DAC, 4)
    assert divider == 3
    assert applied == pytest.approx(400e6 / 3)
    assert dac.sample_rate == pytest.approx(400e6 / 3)
    assert dac.clock == 400e6


def test_master_start_mode_counters_and_enable(dac):
    assert dac.master is velmar.Master.DAC
    assert dac.board_register(DAC, 0) & 0x10  # master bit of the DacUnit control register
    dac.master = "none"
    assert dac.master == 0 and not dac.board_register(DAC, 0) & 0x10
    dac.master = "dac"

    dac.set_start_mode(start_source=3, start_mode=1)
    assert dac.start_mode["start_source"] == 3 and dac.start_mode["start_mode"] == 1
    assert dac.delay(100) == (100, True)
    assert writes(dac.trace, DAC, 6) == [100]
    assert dac.counters["delay"] == (100, True)
    assert dac.counters["skip"] == (0, False)

    assert dac.enabled is False
    dac.enabled = True
    assert dac.board_register(DAC, 0) & 0x20 and dac.enabled is True
    dac.stop()
    assert dac.enabled is False


def test_device_sub_commands_reach_register_9(dac):
    dac.set_reg9_fields(1, 0, 2)
    assert dac.board_register(DAC, 9) & 0x1E == (1 << 1) | (2 << 3)
    dac.set_count(5)
    assert writes(dac.trace, DAC, 10) == [4]
    dac.load_table(list(range(14)))
    assert dac.board_register(DAC, 9) & 0x20  # the table is switched on
    dac.table_off()
    assert not dac.board_register(DAC, 9) & 0x20


def test_raw_returns_the_record_the_driver_wrote(dac):
    dac.code_type = 1
    assert dac.raw(0xB35, 4) == (1).to_bytes(4, "little")
    assert [a.reg for a in dac.trace] == [18]
    assert dac.config["channel_count"] == 2


def test_open_options_reach_the_module(tmp_path):
    with velmar.open(init={"bits": 12}, name="BENCHDAC", pid=0x1234) as dac:
        assert dac.service_name == "BENCHDAC" and dac.pid == 0x1234
        assert dac.config["bits"] == 12
        assert "pid=0x1234" in " ".join(dac.info().text)
        assert "SIDE_initData" in " ".join(dac.info().text)
    empty = tmp_path / "empty.id"
    empty.write_bytes(b"")
    with pytest.warns(velmar.HostWarning, match="the image is empty"):
        velmar.open(id_image=empty).close()
    with pytest.raises(ValueError, match="pid"):
        velmar.open(id_image=empty, pid=1)

"""Values as Python gives them: SI strings, enums and names, each refused with a ValueError
that names the accepted forms before anything is sent; short reprs for notebooks."""

import pytest

import velmar

DAC = 5


@pytest.mark.parametrize(
    "text, hz",
    [("1MHz", 1e6), ("1.5 MHz", 1.5e6), ("600kHz", 6e5), ("2.5GHz", 2.5e9), ("400e6", 4e8),
     ("100k", 1e5), ("1M", 1e6), ("1mhz", 1e6), (" 33e6 Hz ", 33e6), (40000000, 4e7)],
)
def test_frequencies_as_numbers_and_si_strings(dac, text, hz):
    dac.set_clock(4e9)
    dac.sample_rate = text
    assert dac.sample_rate == pytest.approx(4e9 / round(4e9 / hz))


@pytest.mark.parametrize(
    "value, message",
    [("fast", "'1MHz'"), ("1m", "'1MHz'"), ("1 MHzz", "give a number of Hz"),
     ("nan", "is not a frequency"), (float("inf"), "not a finite"), (0, "cannot be reached"),
     (-5, "cannot be reached"), ("5GHz", "at most 4294967295 Hz"), (True, "not a frequency")],
)
def test_unreachable_or_malformed_rates_send_nothing(dac, value, message):
    before = dac.avail().trace
    with pytest.raises(ValueError, match=message):
        dac.sample_rate = value
    assert dac.trace == before  # nothing was sent: the trace is still the avail's
    with pytest.raises(velmar.ArgumentError):
        dac.set_clock(value)


def test_a_channel_the_module_lacks_is_refused_before_anything_is_sent(dac):
    dac.channels = [0]
    before = dac.board_register(DAC, 16)
    for call in (lambda: dac.gain(7, 1.0), lambda: dac.bias(2), lambda: dac.out_range(2, 100),
                 lambda: setattr(dac, "channels", [0, 2])):
        with pytest.raises(ValueError, match=r"the module has 2 channels \(0 to 1\)"):
            call()
    assert dac.board_register(DAC, 16) == before
    assert dac.gain(0, 2.0) == 2.0


def test_voltages_as_numbers_and_strings(dac):
    assert dac.bias(0, "-10mV") == dac.bias(0, -10.0)
    with pytest.raises(ValueError, match="'0.25V'"):
        dac.bias(0, "10 volts")


@pytest.mark.parametrize(
    "value, expected",
    [(velmar.Master.DAC, velmar.Master.DAC), ("main", velmar.Master.MAIN),
     ("NONE", velmar.Master.NONE), (3, velmar.Master.BOTH), ("dac", velmar.Master.DAC)],
)
def test_master_takes_members_names_and_numbers(dac, value, expected):
    dac.master = value
    assert dac.master is expected


def test_named_choices_refuse_unknown_names(dac):
    with pytest.raises(ValueError, match="'none', 'dac', 'main', 'both'"):
        dac.master = "dack"
    with pytest.raises(ValueError, match="does not fit"):
        dac.master = 4
    with pytest.raises(ValueError, match="'offset_binary', 'twos_complement'"):
        dac.code_type = "gray"
    dac.code_type = "twos-complement"
    assert dac.code_type is velmar.CodeType.TWOS_COMPLEMENT
    # The names are taken; this device selects no source, so the one the driver holds (the
    # master unit's register, 0) stays, and a note says so.
    for source in (velmar.ClockSource.REFGEN2, "refgen1"):
        r = dac.set_clock(100e6, source=source)
        assert r.values["source"] == 0
        assert any("selects no clock source" in n for n in r.notes)
        assert dac.clock_source == 0
    dac.set_start_mode(start_source=velmar.StartSource.DEFAULT, stop_source=5)
    assert dac.start_mode["stop_source"] == 5


def test_short_reprs(dac):
    r = dac.channels = [0]
    r = dac.fifo_reset()
    text = repr(r)
    assert text.startswith("<Result dac.fifo_reset() STATUS_OK") and "Access" not in text
    assert len(r.trace) >= 1 and "register access" in text
    dac.channels = [0]
    dac.write(velmar.sine(8, 0.1), unit="V")
    assert repr(dac.preview()).startswith("<Preview 8 frames x channels [0], 16-bit")
    assert repr(dac.trace[0]).startswith("<Access write-buffer Dac[1]")
    assert repr(dac).startswith("<velmar.Dac service DACVELMAR")


def test_the_version_is_the_drivers():
    import re

    assert re.fullmatch(r"\d+\.\d+\.\d+", velmar.__version__)

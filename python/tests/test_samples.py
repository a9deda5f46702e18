"""write() and preview(): what the board received, decoded back on the programmed time axis."""

import numpy as np
import pytest

import velmar


@pytest.fixture
def two(dac):
    dac.set_clock(400e6)
    dac.set_rate(50e6)
    dac.channels = [0, 1]
    return dac


@pytest.mark.parametrize("code_type", [0, 1])
def test_two_channels_come_back_through_preview(two, code_type):
    two.code_type = code_type
    n = 1000
    volts = np.column_stack([velmar.sine(n, 0.2), velmar.ramp(n, 0.1, offset=0.05)])
    r = two.write(volts, unit="V")
    assert r.values["samples"] == 2 * n and r.values["bytes"] == 4 * n
    assert [a.op for a in r.trace] == ["write-buffer"]
    p = two.preview()
    assert p.channels == [0, 1] and p.mv.shape == (n, 2)
    lsb = 500.0 / 32767
    np.testing.assert_allclose(p.mv, volts * 1000, atol=lsb)
    np.testing.assert_allclose(p.time[:3], [0, 20e-9, 40e-9])
    assert p.rate_hz == pytest.approx(50e6)


def test_draw_preview_writes_an_svg_of_the_data(two, tmp_path):
    two.channels = [0]
    two.write(velmar.square(100, 0.1), unit="V")
    r = two.draw_preview(tmp_path / "data.svg")
    assert r.values["frames"] == 100 and r.values["channels"] == 1
    assert (tmp_path / "data.svg").read_text().startswith("<svg")


def test_millivolts_and_codes_and_clamping(two):
    two.code_type = 1
    two.write(np.array([[250.0, -250.0]]), unit="mV")
    assert two.preview().codes.tolist() == [[16384, 65536 - 16384]]
    codes = np.array([[0, 1], [-1, 32767]])
    two.write(codes, unit="code")
    assert two.preview().codes.tolist() == [[0, 1], [0xFFFF, 32767]]
    with pytest.warns(velmar.HostWarning, match="2 samples lie outside"):
        r = two.write(np.array([[1.0, -1.0]]), unit="V")
    assert r.values["clipped"] == 2
    np.testing.assert_allclose(two.preview().mv, [[500.0, -500.0]], atol=0.02)


@pytest.mark.parametrize(
    "samples, unit, message",
    [
        (np.zeros((4, 3)), "V", "3 columns for 2 selected channels"),
        (np.zeros((4, 2)), "volts", "give 'V', 'mV' or 'code'"),
        (np.array([[0.5, np.nan]]), "V", "finite"),
        (np.array([[0, 70000]]), "code", "outside"),
        (np.zeros((2, 2)), "code", "integer code words"),
    ],
)
def test_bad_samples_are_refused_before_the_board_sees_them(two, samples, unit, message):
    with pytest.raises(ValueError, match=message):
        two.write(samples, unit=unit)
    with pytest.raises(velmar.HostError, match="no data was written"):
        two.preview()


def test_waveform_helpers_match_their_shapes():
    np.testing.assert_allclose(velmar.sine(4, 2.0), [0, 2, 0, -2], atol=1e-12)
    np.testing.assert_allclose(velmar.square(4, 1.0, offset=1.0), [2, 2, 0, 0])
    np.testing.assert_allclose(velmar.ramp(4, 1.0), [-1, -0.5, 0, 0.5])
    np.testing.assert_allclose(velmar.sine(4, 1.0, phase=90), [1, 0, -1, 0], atol=1e-12)

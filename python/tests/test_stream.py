"""Dac.stream: arrays played in time on the board, underruns as UnderrunWarning, the errors."""

import time
import warnings

import numpy as np
import pytest

import velmar


@pytest.fixture
def streaming(dac):
    dac.sample_rate = 20000  # modest: a loaded machine keeps up with it
    dac.channels = [0, 1]
    return dac


def test_arrays_play_in_time_without_underruns(streaming):
    chunk = np.column_stack([velmar.sine(1000, 0.2), velmar.ramp(1000, 0.1)])
    with warnings.catch_warnings():
        warnings.simplefilter("error", velmar.UnderrunWarning)
        r = streaming.stream(chunk for _ in range(10))
    assert r["frames"] == 10000
    assert r["samples"] == 20000
    assert r["underruns"] == 0


def test_a_source_too_slow_for_the_rate_gives_underrun_warnings(streaming):
    def slow():
        for _ in range(3):
            yield np.zeros((100, 2))
            time.sleep(0.1)  # 100 frames play in 5 ms: the FIFO runs dry each time

    with pytest.warns(velmar.UnderrunWarning) as seen:
        r = streaming.stream(slow(), unit="mV")
    assert r["underruns"] == 2  # the FIFO running dry after the last array is the end
    assert sum(w.message.count for w in seen if isinstance(w.message, velmar.UnderrunWarning)) == 2


def test_codes_and_bad_arrays(streaming):
    r = streaming.stream([np.zeros((50, 2), dtype=np.int16)], unit="code")
    assert r["frames"] == 50
    with pytest.raises(velmar.ArgumentError, match="3 columns for 2 selected channels"):
        streaming.stream([np.zeros((10, 3))])
    with pytest.raises(velmar.ArgumentError, match="give 'V', 'mV' or 'code'"):
        streaming.stream([np.zeros(10)], unit="volts")
    # The session goes on afterwards: a plain write still works.
    assert streaming.write(np.zeros((4, 2)), unit="V").values["bytes"] == 16

"""The velmar SoapySDR module through SoapySDR's own tools and Python bindings (Debian's
soapysdr-tools and python3-soapysdr), with SOAPY_SDR_PLUGIN_PATH naming the build's module
folder: probe output, a sine streamed without underruns, a starved stream that underruns, and
the errors of bad arguments, a wrong format, an RX stream and a closed stream."""

import math
import os
import subprocess
import time

import numpy as np
import pytest
import SoapySDR
from SoapySDR import SOAPY_SDR_TX, SOAPY_SDR_RX, SOAPY_SDR_CF32, SOAPY_SDR_CS16

UTIL = os.environ.get("SOAPYSDRUTIL", "SoapySDRUtil")
RATE = 20000.0  # modest: a loaded two-core machine keeps up with it


def util(*args):
    return subprocess.run([UTIL, *args], capture_output=True, text=True, timeout=120)


@pytest.fixture
def dev():
    d = SoapySDR.Device(dict(driver="velmar"))
    d.setSampleRate(SOAPY_SDR_TX, 0, RATE)
    yield d


def statuses(dev, stream, timeout_us=0):
    """Every status event pending now (after waiting up to timeout_us for the first)."""
    out = []
    while True:
        r = dev.readStreamStatus(stream, timeoutUs=timeout_us)
        if r.ret == SoapySDR.SOAPY_SDR_TIMEOUT:
            return out
        out.append(r)
        timeout_us = 0


def test_find_and_probe_list_a_tx_only_device():
    found = util("--find=driver=velmar")
    assert found.returncode == 0, found.stderr
    assert "driver = velmar" in found.stdout
    probe = util("--probe=driver=velmar")
    assert probe.returncode == 0, probe.stderr
    out = probe.stdout
    for line in ("hardware=EKODACVelmar", "Channels: 0 Rx, 2 Tx",
                 "Clock sources: internal, refgen1, refgen2, external",
                 "Stream formats: CS16, S16, CF32, F32", "Native format: CS16 [full-scale=32767]",
                 "-- TX Channel 1", "Sample rates:"):
        assert line in out, out
    assert "RX Channel" not in out


def test_probe_with_a_bad_argument_says_which():
    probe = util("--probe=driver=velmar,colour=blue")
    assert probe.returncode != 0
    assert "'colour' unknown" in probe.stdout + probe.stderr


def test_a_sine_streams_without_underruns(dev):
    stream = dev.setupStream(SOAPY_SDR_TX, SOAPY_SDR_CF32, [0])
    assert dev.activateStream(stream) == 0
    total = int(RATE * 3)  # three seconds
    t = np.arange(total) / RATE
    sine = (0.4 * np.exp(2j * math.pi * 440.0 * t)).astype(np.complex64)
    events = []
    done = 0
    while done < total:
        n = min(1024, total - done)
        flags = SoapySDR.SOAPY_SDR_END_BURST if done + n == total else 0
        r = dev.writeStream(stream, [sine[done:done + n]], n, flags, timeoutUs=2000000)
        assert r.ret > 0, r
        done += r.ret
        events += statuses(dev, stream)
    # The end of the burst comes once the board has played the last sample.
    deadline = time.monotonic() + 30
    while not any(e.flags & SoapySDR.SOAPY_SDR_END_BURST for e in events):
        assert time.monotonic() < deadline, events
        events += statuses(dev, stream, 100000)
    assert [e for e in events if e.ret == SoapySDR.SOAPY_SDR_UNDERFLOW] == []
    assert dev.readSensor("underruns") == "0"
    assert int(dev.readSensor("board_played")) == total
    dev.deactivateStream(stream)
    dev.closeStream(stream)


def test_a_starved_stream_underruns_with_a_time(dev):
    stream = dev.setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16, [0])
    assert dev.activateStream(stream) == 0
    burst = np.zeros(2 * 500, dtype=np.int16)  # 25 ms at the rate
    events = []
    for _ in range(2):
        assert dev.writeStream(stream, [burst], 500, timeoutUs=1000000).ret == 500
        time.sleep(0.3)  # far longer than the burst plays: the FIFO runs dry
        events += statuses(dev, stream, 100000)
    under = [e for e in events if e.ret == SoapySDR.SOAPY_SDR_UNDERFLOW]
    assert len(under) == 2, events
    for e in under:
        assert e.flags & SoapySDR.SOAPY_SDR_HAS_TIME
        assert e.timeNs > 0
    assert under[1].timeNs > under[0].timeNs
    assert dev.readSensor("underruns") == "2"
    dev.closeStream(stream)


def test_bad_device_arguments_are_clear_errors():
    for args, says in ((dict(driver="velmar", colour="blue"), "'colour' unknown"),
                       (dict(driver="velmar", lib="/nonexistent/lib.so"), "no such file"),
                       (dict(driver="velmar", fifo="-3"), "fifo=-3")):
        with pytest.raises(RuntimeError, match=says):
            SoapySDR.Device(args)


def test_wrong_format_rx_and_closed_stream_are_clear_errors(dev):
    with pytest.raises(RuntimeError, match="'CS8' not supported"):
        dev.setupStream(SOAPY_SDR_TX, "CS8", [0])
    with pytest.raises(RuntimeError, match="no RX channel"):
        dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, [0])
    assert dev.getNumChannels(SOAPY_SDR_RX) == 0
    stream = dev.setupStream(SOAPY_SDR_TX, SOAPY_SDR_CF32, [0])
    dev.closeStream(stream)
    buf = np.zeros(16, dtype=np.complex64)
    r = dev.writeStream(stream, [buf], 16, timeoutUs=1000)
    assert r.ret == SoapySDR.SOAPY_SDR_STREAM_ERROR

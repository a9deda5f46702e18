#!/usr/bin/python3
"""A GNU Radio flowgraph that plays a 1 kHz sine into the velmar SoapySDR module.

    signal source (complex, 1 kHz, 0.4) -> Soapy sink "driver=velmar"

The Soapy sink (gr-soapy, part of Debian's gnuradio package) paces the flowgraph: its
writeStream waits while the board's FIFO is full, so no throttle block is needed. The sink's
values are volts (CF32: the real part, scaled to the module's 0.5 V output range), so the
amplitude 0.4 is 0.4 V. An underrun of the board shows as "U" on standard error, SoapySDR's
convention.

    velmar_sine.py [--seconds S] [--rate HZ] [--device ARGS]

`make gnuradio` installs GNU Radio, builds the module and runs this for a few seconds with
SOAPY_SDR_PLUGIN_PATH naming the build's module folder.
"""

import argparse
import os
import sys
import time

import SoapySDR
from gnuradio import analog, gr, soapy


class VelmarSine(gr.top_block):
    def __init__(self, device, rate):
        gr.top_block.__init__(self, "velmar sine")
        self.source = analog.sig_source_c(rate, analog.GR_COS_WAVE, 1000.0, 0.4, 0)
        # device, type, channels, device arguments, stream arguments, tune arguments, settings
        self.sink = soapy.sink(device, "fc32", 1, "", "", [""], [""])
        self.sink.set_sample_rate(0, rate)
        self.connect(self.source, self.sink)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--rate", type=float, default=50000.0)
    # A named board of this run's own, so that a second look at it can tell what it played.
    ap.add_argument("--device", default=f"driver=velmar,board=velmar_sine_{os.getpid()}")
    a = ap.parse_args()
    tb = VelmarSine(a.device, a.rate)
    tb.start()
    time.sleep(a.seconds)
    tb.stop()
    tb.wait()
    # The same board, opened once more while the sink still holds it: what it played.
    look = SoapySDR.Device(a.device)
    played = int(look.readSensor("board_played"))
    print(f"velmar_sine: {a.seconds:g} s of a 1 kHz sine at {a.rate:g} Hz through "
          f"{a.device}: the board played {played} samples")
    return 0 if played > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

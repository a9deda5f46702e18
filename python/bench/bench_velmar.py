"""Benchmark of the velmar package next to a C++ host, in one run.

1. A write of 1M samples (two channels of 500k frames, from NumPy, in mV): encoded after the
   module's code type and handed to the board with DAC_CMD_PUT_DATA.
2. A register-free command (DAC_CMD_GET_CLK_MODE) through Dac.raw.

The C++ host (host_bench, velmarctl's session) does the same work in the same run, in
alternating rounds. Medians;
usage: bench_velmar.py HOST_BENCH [LIBRARY].
"""

import statistics
import subprocess
import sys
import time

import numpy as np

import velmar


def median(runs, f):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    host_bench = sys.argv[1]
    lib = sys.argv[2] if len(sys.argv) > 2 else None
    frames, calls, rounds = 500_000, 100_000, 5
    rec = bytearray(12)
    py_write, py_cmd, cc_write, cc_cmd = [], [], [], []
    with velmar.open(lib=lib) as dac:
        dac.avail()
        dac.master = "dac"
        dac.channels = [0, 1]
        mv = np.column_stack([velmar.sine(frames, 200.0, periods=5),
                              velmar.ramp(frames, 100.0, periods=5)])

        def commands():
            for _ in range(calls):
                dac.raw(0xB0D, rec)

        # Rounds alternate between the two hosts, so that a machine that slows down for a
        # while slows both; the ratio is the median of the rounds' own ratios.
        for _ in range(rounds):
            out = subprocess.run([host_bench, dac.library, str(frames)], check=True,
                                 capture_output=True, text=True).stdout.split()
            cpp = {k: float(v) for k, v in zip(out[::2], out[1::2])}
            cc_write.append(cpp["write_s"])
            cc_cmd.append(cpp["command_s"])
            py_write.append(median(15, lambda: dac.write(mv, unit="mV")))
            py_cmd.append(median(7, commands) / calls)
        assert not dac.trace  # the command is register-free
    med = statistics.median
    rows = [("write 1M samples from NumPy", py_write, cc_write, "ms", 1e3),
            ("register-free command (raw 0xB0D)", py_cmd, cc_cmd, "us", 1e6)]
    print(f"{'':36} {'Python':>10} {'C++ host':>10} {'ratio':>7}")
    for name, py, cc, unit, scale in rows:
        ratio = med([p / c for p, c in zip(py, cc)])
        print(f"{name:36} {med(py) * scale:8.3f}{unit} {med(cc) * scale:8.3f}{unit} "
              f"{ratio:6.2f}x")


if __name__ == "__main__":
    main()

"""The 1M-sample upload through pyvisa-py's socket resource (write_binary_values, then *OPC?),
for docs/PERFORMANCE.md: a figure beside scpi_bench's, not a goal.
    /usr/bin/python3 bench/scpi_pyvisa.py build/bench/bin/velmar-scpi"""
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyvisa

with tempfile.TemporaryDirectory() as folder:
    server = subprocess.Popen([sys.argv[1], "--listen", "127.0.0.1:0", "--settings", folder],
                              stderr=subprocess.PIPE, text=True)
    port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", server.stderr.readline()).group(1))
    rm = pyvisa.ResourceManager("@py")
    dac = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET", read_termination="\n",
                           write_termination="\n")
    dac.timeout = 60000
    dac.write("ROSC:MAST DAC;:OUTP:MASK 1;:FORM:BORD SWAP")
    codes = (np.arange(1 << 20) % 65536 - 32768).astype(np.int16)
    rates = []
    for _ in range(10):
        t0 = time.perf_counter()
        dac.write_binary_values("TRAC:DATA ", codes, datatype="h")
        dac.query("*OPC?")
        rates.append(codes.nbytes / (time.perf_counter() - t0) / 1e6)
    rates.sort()
    print(f"{'pyvisa-py write_binary_values, 1M int16, then *OPC?':<44} {rates[len(rates) // 2]:12.0f} MB/s")
    dac.close()
    rm.close()
    server.terminate()
    server.wait(timeout=30)

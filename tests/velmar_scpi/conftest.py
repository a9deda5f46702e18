"""Starts velmar-scpi for the tests: on 127.0.0.1 with a port the system picks (never a fixed
one), a settings folder of its own, and the log collected. VELMAR_SCPI and VELMARCTL name the
programs (ctest sets them)."""
import os
import re
import signal
import subprocess
import threading
import time

import pytest

SERVER = os.environ.get("VELMAR_SCPI", "velmar-scpi")
VELMARCTL = os.environ.get("VELMARCTL", "velmarctl")


class Server:
    def __init__(self, folder, *args):
        self.settings = folder
        self.proc = subprocess.Popen(
            [SERVER, "--listen", "127.0.0.1:0", "--settings", str(folder), *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, errors="replace")
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        line = self.wait_for(r"listening on (\S+):(\d+) ", 30)
        m = re.search(r"listening on (\S+):(\d+) ", line)
        self.host, self.port = m.group(1), int(m.group(2))
        self.resource = f"TCPIP::127.0.0.1::{self.port}::SOCKET"

    def _read(self):
        for line in self.proc.stderr:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, pattern, timeout=20):
        """The first log line matching pattern; fails after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                # Once the server has ended and its last line is read, nothing more comes.
                if left <= 0 or not self._reader.is_alive():
                    raise AssertionError(f"no log line /{pattern}/ in:\n" + "\n".join(self.lines))
                self._cond.wait(min(left, 0.2))

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        rc = self.proc.wait(timeout=30)
        return rc


@pytest.fixture
def start(tmp_path):
    """start(*args) -> a running server; every one is stopped with SIGTERM and must exit 0."""
    started = []

    def make(*args):
        folder = tmp_path / f"settings{len(started)}"
        folder.mkdir()
        s = Server(folder, *args)
        started.append(s)
        return s

    yield make
    for s in started:
        rc = s.stop()
        assert rc == 0, "\n".join(s.lines)
        s.wait_for(r"velmar-scpi: stopped")


@pytest.fixture
def rm():
    import pyvisa
    r = pyvisa.ResourceManager("@py")
    yield r
    r.close()


def open_instrument(rm, server, timeout_ms=20000):
    inst = rm.open_resource(server.resource, read_termination="\n", write_termination="\n")
    inst.timeout = timeout_ms
    return inst

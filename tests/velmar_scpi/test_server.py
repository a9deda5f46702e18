"""velmar-scpi driven as a test bench drives it: through pyvisa-py's socket resource with
newline terminations, and through raw sockets where a client misbehaves on purpose. Every loop
is bounded and every wait has a deadline; nothing here measures time."""
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import time
import uuid
from pathlib import Path

import numpy as np
import pytest

from conftest import SERVER, VELMARCTL, open_instrument

HERE = Path(__file__).resolve().parent
DOCS = HERE.parent.parent / "docs" / "SCPI.md"


def raw(server, timeout=20):
    s = socket.create_connection(("127.0.0.1", server.port), timeout=timeout)
    return s


def ask(sock, text):
    """Sends one message and reads one response line."""
    sock.sendall(text.encode() + b"\n")
    buf = b""
    while not buf.endswith(b"\n"):
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed; got {buf!r}")
        buf += chunk
    return buf[:-1].decode()


def errors(inst):
    """Every entry of the queue, oldest first."""
    out = []
    for _ in range(64):
        e = inst.query("SYST:ERR?")
        if e.startswith("0,"):
            return out
        out.append(e)
    raise AssertionError("the error queue does not empty")


def closed_by_peer(sock, deadline_s=20):
    """True when the server closes the connection (reads until EOF, bounded)."""
    sock.settimeout(deadline_s)
    try:
        for _ in range(10000):
            if sock.recv(65536) == b"":
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
    return False


def test_identity_and_self_test(start, rm):
    s = start()
    inst = open_instrument(rm, s)
    maker, model, serial, version = inst.query("*IDN?").split(",")
    assert (maker, model) == ("EKO", "EKODACVelmar")
    assert re.fullmatch(r"0x[0-9A-F]+", serial)
    assert re.fullmatch(r"\d+\.\d+", version)
    # The serial is the module's pid, as the log says.
    s.wait_for(f"pid {serial}, private board")
    assert inst.query("*TST?") == "0"
    assert inst.query("SYST:VERS?") == "1999.0"
    conf = [int(v) for v in inst.query("SYST:CONF?").split(",")]
    assert len(conf) == 7 and conf[6] == 2  # two channels
    assert re.fullmatch(r"0x[0-9A-F]+", inst.query("SYST:UNIT?"))
    # The auxiliary record commands: this device keeps nothing, and says STATUS_OK.
    inst.write("DEV:AUX:BLOC 5;PAR 1,2,0.5,1")
    assert len(inst.query("DEV:AUX:PAR?").split(",")) == 4
    assert errors(inst) == []


def test_settings_read_back_and_survive_a_save_and_load(start, rm):
    s = start()
    inst = open_instrument(rm, s)
    inst.write("ROSC:MAST DAC;FREQ 300 MHZ")
    inst.write("SOUR:FREQ 70 MHZ")
    clock = float(inst.query("ROSC:FREQ?"))
    rate = float(inst.query("FREQ?"))
    # What the driver applied: the clock divided by a whole divider.
    assert rate == pytest.approx(clock / max(1, round(clock / 70e6)))
    assert errors(inst) == []
    inst.write("OUTP2 ON;OUTP1 OFF;:TRAC:COD TCOM;:TRIG:DEL 120;DEL:STAT ON;:OUTP:ENAB ON")
    assert inst.query("OUTP:MASK?;:OUTP1?;:OUTP2?") == "2;0;1"
    assert inst.query("TRAC:COD?;:TRIG:DEL?;DEL:STAT?;:OUTP:ENAB?") == "TCOM;120;1;1"
    assert inst.query("STAT:OPER:COND?") == "256"  # the output runs
    assert errors(inst) == []
    inst.write('MMEM:STOR:STAT "bench.ini","BENCH"')
    assert inst.query("*OPC?") == "1"  # the save has run
    assert (s.settings / "bench.ini").is_file()
    inst.write("OUTP:MASK 1;:TRIG:DEL 7;:TRAC:COD OBIN")
    inst.write('MMEM:LOAD:STAT "bench.ini","BENCH"')
    assert inst.query("OUTP:MASK?;:TRIG:DEL?;:TRAC:COD?") == "2;120;TCOM"
    assert errors(inst) == []


def test_refused_settings_say_why_in_the_queue(start, rm):
    s = start()
    inst = open_instrument(rm, s)
    before = inst.query("FREQ?")
    # No master unit yet: the driver does not apply a rate, and says so.
    inst.write("SOUR:FREQ 50 MHZ")
    e = errors(inst)
    assert any(x.startswith('-221,"Settings conflict; SET_RATE: WARN_NOT_APPLICABLE') for x in e), e
    inst.write("ROSC:MAST DAC")
    errors(inst)
    assert inst.query("FREQ?") != ""
    cases = {
        "FOO:BAR 1": -113,
        "SOUR:FREQ 1 V": -131,
        "SOUR:FREQ 1e99": -222,
        "OUTP3 ON": -114,
        "ROSC:SOUR NOWHERE": -224,
        "TRIG:SOUR 99": -222,
        'MMEM:LOAD:STAT "../../etc/passwd"': -257,
        'MMEM:LOAD:STAT "missing.ini"': -256,
        "SYST:LOCK:REL": -200,
        "*IDN?;*OPC?": -440,
        "VOLT #13abc": -168,
    }
    for cmd, code in cases.items():
        inst.write(cmd)
        if "?" in cmd:
            inst.read()
        got = errors(inst)
        assert got and int(got[0].split(",")[0]) == code, (cmd, got)
    # Each class sets its bit in the standard event status register.
    inst.write("*CLS")
    inst.write("FOO")
    inst.write("SOUR:FREQ 1e99")
    assert int(inst.query("*ESR?")) & 0x30 == 0x30
    assert int(inst.query("*STB?")) & 4 == 4  # the error queue holds them
    inst.write("*CLS")
    assert inst.query("*STB?") == "0"
    for _ in range(40):
        inst.write("FOO")
    assert inst.query("SYST:ERR:COUN?") == "32"
    assert errors(inst)[-1] == '-350,"Queue overflow"'
    assert before is not None


def test_a_million_sample_waveform_is_what_the_board_received(start, rm):
    s = start("--keep", str(8 << 20))
    inst = open_instrument(rm, s, timeout_ms=60000)
    inst.write("ROSC:MAST DAC;:OUTP:MASK 1;:TRAC:COD TCOM")
    n = 1 << 20
    rng = np.random.default_rng(34)
    codes = rng.integers(-32768, 32768, n, dtype=np.int16)
    codes[:4] = [-32768, -1, 0, 32767]
    # NORMal byte order: most significant byte first, as SCPI blocks default to.
    inst.write_binary_values("TRAC:DATA ", codes, datatype="h", is_big_endian=True)
    assert errors(inst) == []
    assert inst.query("TRAC:REC?") == str(2 * n)
    back = inst.query_binary_values("TRAC:DATA?", datatype="h", is_big_endian=True,
                                    container=np.array)
    assert np.array_equal(back, codes)
    # The preview decodes what the board received after the module's code type and range.
    inst.write("FORM REAL,32;BORD SWAP")
    volts = inst.query_binary_values("TRAC:PREV? 1", datatype="f", container=np.array)
    assert len(volts) == n
    # Two's complement: the most negative code is one step further from 0 than the largest.
    assert volts[3] > 0 > volts[0]
    assert -volts[0] == pytest.approx(volts[3] * 32768 / 32767, rel=1e-4)
    lsb = (volts[3] - volts[0]) / 65535
    assert np.allclose(volts, volts[2] + codes.astype(np.float64) * lsb, atol=abs(lsb) * 1e-2)
    # The same two samples as ASCII, from an offset.
    inst.write("FORM ASC")
    assert [float(v) for v in inst.query("TRAC:PREV? 1,2,2").split(",")] == pytest.approx(
        [volts[2], volts[3]], rel=1e-6)


def test_volts_as_an_ascii_list(start, rm):
    s = start()
    inst = open_instrument(rm, s)
    inst.write("ROSC:MAST DAC;:OUTP:MASK 1;:TRAC:COD TCOM")
    # Full scale as the preview decodes the largest code.
    inst.write_binary_values("FORM:BORD SWAP;:TRAC ", [32767], datatype="h")
    span = float(inst.query("TRAC:PREV? 1"))
    inst.write_ascii_values("TRAC ", [0, span / 2, -span / 2])
    assert errors(inst) == []
    got = [float(v) for v in inst.query("TRAC:PREV? 1").split(",")]
    assert got == pytest.approx([0, span / 2, -span / 2], abs=span / 1000)


def test_two_clients_and_a_lock(start, rm):
    s = start()
    a = open_instrument(rm, s)
    b = open_instrument(rm, s)
    a.write("ROSC:MAST DAC")
    assert a.query("SYST:LOCK:REQ?") == "1"
    assert b.query("SYST:LOCK:REQ?") == "0"
    owner = b.query("SYST:LOCK:OWN?").strip('"')
    assert re.fullmatch(r"127\.0\.0\.1:\d+", owner)
    assert a.query("SYST:LOCK:OWN?") == '"SELF"'
    b.write("OUTP:MASK 3")
    assert b.query("OUTP:MASK?") != "3"  # queries still answer
    e = errors(b)
    assert e == [f'-203,"Command protected; the instrument is locked by {owner}"']
    assert errors(a) == []  # each connection has its own queue
    a.write("OUTP:MASK 3")
    assert b.query("OUTP:MASK?") == "3"
    s.wait_for(r"-203 Command protected")
    # A lock dies with its connection.
    a.close()
    for _ in range(200):
        if b.query("SYST:LOCK:OWN?") == '"NONE"':
            break
        time.sleep(0.05)
    assert b.query("SYST:LOCK:REQ?") == "1"
    b.write("SYST:LOCK:REL")
    assert errors(b) == []


def test_a_client_killed_in_the_middle_of_a_block(start, rm):
    s = start()
    inst = open_instrument(rm, s)
    inst.write("ROSC:MAST DAC;:OUTP:MASK 1")
    errors(inst)
    script = textwrap.dedent(f"""
        import socket, sys, time
        s = socket.create_connection(("127.0.0.1", {s.port}))
        s.sendall(b"TRAC:DATA #72000000" + bytes(600000))
        print("sent", flush=True)
        time.sleep(60)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "sent"
    child.kill()
    child.wait(timeout=20)
    line = s.wait_for(r"waveform upload ended early")
    m = re.search(r"after (\d+) of 2000000 bytes; (\d+) bytes reached the board", line)
    assert m and int(m.group(2)) <= int(m.group(1)) <= 600000, line
    s.wait_for(r"connection closed \(the client closed it\)")
    # The others never noticed.
    assert inst.query("*IDN?").startswith("EKO,")
    assert int(inst.query("TRAC:REC?")) == int(m.group(2))


def test_malformed_input_gets_standard_errors_and_the_server_keeps_serving(start, rm):
    s = start("--max-line", "4096")
    rnd = random.Random(34)
    junk = [
        b"\x00\x01\x02\xff\xfe\n",
        b";;;;\n",
        b"*IDN?extra\n",
        b"SOUR:::FREQ 1\n",
        b'VOLT "unterminated\n',
        b"#9999999999\n",
        b"TRAC #3ab\n",
        b"(((((\n",
        b"\r\r\r\n",
        bytes(rnd.randrange(256) for _ in range(3000)) + b"\n",
    ]
    c = raw(s)
    for j in junk:
        c.sendall(j)
    assert ask(c, "*OPC?") == "1"
    codes = set()
    for _ in range(40):
        e = ask(c, "SYST:ERR?")
        if e.startswith("0,"):
            break
        codes.add(int(e.split(",")[0]))
    assert codes and all(-199 <= x <= -100 or x in (-350, -363) for x in codes), codes
    # A line past the bound is an input buffer overrun; the next message runs.
    c.sendall(b"VOLT " + b"1" * 10000 + b"\n")
    assert ask(c, "SYST:ERR?").startswith('-363,"Input buffer overrun')
    assert ask(c, "*IDN?").startswith("EKO,")
    c.close()
    inst = open_instrument(rm, s)
    assert inst.query("*OPC?") == "1"


def test_a_block_past_the_limit_is_refused_and_closed(start):
    s = start("--max-block", "1000")
    c = raw(s)
    c.sendall(b"TRAC:DATA #41002")
    assert closed_by_peer(c)
    s.wait_for(r"connection closed \(block of 1002 bytes announced, the limit is 1000\)")
    s.wait_for(r"-223 Too much data")
    c2 = raw(s)
    assert ask(c2, "*OPC?") == "1"


def test_an_idle_client_is_closed_and_others_are_not_held_up(start):
    s = start("--idle", "2")
    idle = raw(s)
    busy = raw(s)
    # A slow client: half a message, then nothing.
    slow = raw(s)
    slow.sendall(b"SOUR:FRE")
    for _ in range(20):
        assert ask(busy, "*OPC?") == "1"
    assert closed_by_peer(idle, 30)
    assert closed_by_peer(slow, 30)
    s.wait_for(r"connection closed \(idle for 2 s\)")
    busy.close()


def test_connections_past_the_limit_are_refused(start):
    s = start("--max-clients", "2")
    a, b = raw(s), raw(s)
    assert ask(a, "*OPC?") == "1" and ask(b, "*OPC?") == "1"
    c = raw(s)
    assert closed_by_peer(c)
    s.wait_for(r"refused, already 2 connections")
    assert ask(a, "*OPC?") == "1"
    a.close()
    for _ in range(100):  # the slot comes free once the server has seen the close
        d = raw(s)
        try:
            if ask(d, "*OPC?") == "1":
                break
        except (AssertionError, ConnectionResetError):
            d.close()
            time.sleep(0.05)
    else:
        raise AssertionError("no connection was taken after one closed")


def test_a_signal_stops_the_server_and_closes_its_clients(start):
    s = start()
    c = raw(s)
    assert ask(c, "*OPC?") == "1"
    assert s.stop(signal.SIGINT) == 0
    assert closed_by_peer(c)
    s.wait_for(r"connection closed \(the server stops\)")
    s.wait_for(r"stopped")


def test_ipv6_only_when_asked(tmp_path):
    try:
        probe = socket.socket(socket.AF_INET6)
        probe.bind(("::1", 0))
        probe.close()
    except OSError:
        pytest.skip("no IPv6 loopback on this machine")
    p = subprocess.Popen([SERVER, "--listen", "[::1]:0", "--settings", str(tmp_path)],
                         stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    try:
        line = p.stderr.readline()
        m = re.search(r"listening on \[::1\]:(\d+)", line)
        assert m, line
        c = socket.create_connection(("::1", int(m.group(1))), timeout=20)
        assert ask(c, "*OPC?") == "1"
        c.close()
    finally:
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=30) == 0


def test_usage_errors_and_help():
    h = subprocess.run([SERVER, "--help"], capture_output=True, text=True)
    assert h.returncode == 0 and "--listen" in h.stdout and "127.0.0.1:5025" in h.stdout
    for bad in (["--listen", "::1:5025"], ["--listen", "127.0.0.1"], ["--settings", "/nonexistent/x"]):
        r = subprocess.run([SERVER, *bad], capture_output=True, text=True)
        assert r.returncode == 2, (bad, r.stderr)


def test_a_named_board_shared_with_velmarctl(start, rm):
    board = "scpi" + uuid.uuid4().hex[:12]
    try:
        s = start("--board", board)
        s.wait_for(f"board {board}")
        inst = open_instrument(rm, s)
        inst.write("ROSC:MAST DAC;:OUTP:MASK 2;:TRIG:DEL 77")
        assert errors(inst) == []
        out = subprocess.run([VELMARCTL, "--board", board, "--json", "mask"], capture_output=True,
                             text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        masks = [json.loads(l)["result"]["mask"] for l in out.stdout.splitlines()
                 if json.loads(l).get("command") == "mask"]
        assert masks == [2], out.stdout
        out = subprocess.run([VELMARCTL, "--board", board, "delay", "33"], capture_output=True,
                             text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        assert inst.query("TRIG:DEL?") == "33"
        inst.close()
        assert s.stop() == 0
        # The board stays as a board is left: a new server on it finds the settings.
        s2 = start("--board", board)
        inst = open_instrument(rm, s2)
        assert inst.query("OUTP:MASK?;:TRIG:DEL?") == "2;33"
        inst.close()
    finally:
        subprocess.run([VELMARCTL, "--board", board, "board", "reset"], capture_output=True,
                       timeout=60)


def docs_example():
    text = DOCS.read_text()
    m = re.search(r"<!-- example -->\n```python\n(.*?)```", text, re.S)
    assert m, "docs/SCPI.md has no example block"
    return m.group(1)


def test_the_docs_example_runs_as_written(tmp_path):
    """The example connects to 127.0.0.1:5025, the default: it runs in a network namespace of
    its own, where that port is free whatever else the machine runs."""
    code = docs_example()
    assert len(code.strip().splitlines()) == 5
    unshare = shutil.which("unshare")
    ok = unshare and os.geteuid() == 0 and subprocess.run(
        [unshare, "-n", "true"], capture_output=True).returncode == 0
    if not ok:
        msg = "SKIPPED: the docs example needs root and unshare -n (a namespace with port 5025 free)"
        print(msg)
        if os.environ.get("CI") == "true" or os.environ.get("MDAC_REQUIRE_ALL") == "1":
            pytest.fail(msg)
        pytest.skip(msg)
    (tmp_path / "example.py").write_text(code)
    runner = textwrap.dedent(f"""
        ip link set lo up 2>/dev/null || ip link set dev lo up
        {SERVER} --settings {tmp_path} 2>{tmp_path}/server.log &
        pid=$!
        for i in $(seq 1 200); do grep -q listening {tmp_path}/server.log && break; sleep 0.05; done
        {sys.executable} {tmp_path}/example.py; rc=$?
        kill -TERM $pid; wait $pid; exit $rc
    """)
    r = subprocess.run([unshare, "-n", "sh", "-c", runner], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr + (tmp_path / "server.log").read_text()
    assert r.stdout.startswith("EKO,EKODACVelmar,"), r.stdout

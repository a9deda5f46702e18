#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ (run once; the files
are kept in the repository). The input formats are described at the top of each target."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def entry(tag, length, fields):
    b = bytearray(length)
    struct.pack_into("<HH", b, 0, tag, length - 4)
    for off, fmt, val in fields:
        struct.pack_into("<" + fmt, b, off, val)
    return bytes(b)


def carrier(r1, r2):
    return entry(0x0610, 22, [(8, "I", r1), (12, "I", r2)])


def fifo(n, m):
    return entry(0x0400, 9, [(6, "B", n), (7, "B", m)])


def identity(pid, typ, ver):
    return entry(0x0080, 18, [(7, "I", pid), (11, "H", typ), (13, "B", ver)])


def dacmodule(pllref, tune, chans, pllfreq):
    return entry(0x008F, 23, [(5, "I", pllref), (9, "B", tune), (10, "B", chans), (16, "I", pllfreq)])


def dacdesc(bits, enc, minr, maxr, rng):
    return entry(0x0310, 18, [(6, "B", bits), (7, "B", enc), (8, "I", minr), (12, "I", maxr), (16, "H", rng)])


def unknown(tag, payload):
    return struct.pack("<HH", tag, len(payload)) + payload


def stream(sec1, sec2, term=b"\0\0", length=None):
    body = b"".join(sec1) + term + b"".join(sec2) + term
    total = 6 + len(body)
    head = struct.pack("<HHH", 0x0001, 2, total if length is None else length)
    return head + body


KEYS = ["eko", "ver", "pid", "sysrefgen", "refgen1", "refgen2", "extclk", "dlgtype", "pllrefgen",
        "pllfreq", "freqtune", "daccnt", "bits", "encoding", "minrate", "maxrate", "outrange",
        "dacfifosize", "#begin", "#end"]


def keylist(pairs):
    out = bytearray([len(pairs)])
    for name, value in pairs:
        if name in KEYS:
            out.append(KEYS.index(name))
        else:
            out += bytes([0xFF, len(name)]) + name.encode()
        v = value.encode()
        out += bytes([len(v)]) + v + b"\0"
    return bytes(out)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


full = stream([carrier(60000000, 50000000), fifo(10, 4)],
              [identity(0x12AB, 0x0317, 2), dacmodule(10000000, 3, 2, 400000000),
               dacdesc(16, 1, 25000000, 600000000, 500)])
write("fuzz_create", "auto_full", bytes([1 | 4, 0]) + full)
write("fuzz_create", "auto_null", bytes([1 | 2, 0]))
write("fuzz_create", "auto_noreport", bytes([1 | 8, 0]) + full)
write("fuzz_create", "data_keys", bytes([4]) + keylist(
    [("eko", "0x317"), ("ver", "2"), ("pid", "0x12AB"), ("daccnt", "3"), ("dlgtype", "x" * 200),
     ("refgen1", "1000"), ("dacfifosize", "4096")]) + full)
write("fuzz_create", "data_mismatch", bytes([0]) + keylist([("pid", "99"), ("eko", "5")]) + full)
write("fuzz_create", "data_blocks", bytes([4]) + keylist(
    [("#begin", ""), ("daccnt", "0"), ("#end", ""), ("daccnt", "1"), ("#end", ""), ("bits", "-1")]) + full)
write("fuzz_create", "no_channels", bytes([5, 0]) + stream(
    [], [identity(1, 2, 3), dacmodule(0, 0, 0, 0)]))
write("fuzz_create", "unknown_entries", bytes([5, 0]) + stream(
    [unknown(0x1234, b"abcd"), carrier(1, 2), unknown(0x0610, b"")],
    [unknown(0x7777, b"\x01" * 10), identity(7, 8, 9), dacdesc(8, 2, 1, 2, 3)]))
write("fuzz_create", "no_terminator", bytes([1, 0]) + stream([carrier(1, 2), fifo(31, 31)], [], term=b""))
write("fuzz_create", "short_length", bytes([5, 0]) + stream(
    [carrier(1, 2)], [identity(5, 6, 7), dacmodule(1, 2, 3, 4)], length=20))
write("fuzz_create", "ffff_terminator", bytes([5, 0]) + stream(
    [fifo(3, 3)], [identity(0xFFFFFFFF, 0xFFFF, 0xFF)], term=b"\xff\xff"))

INI_FULL = """[DAC]
MasterMode=1
ChannelMask=0x3
DataFormat=2
CodeType=1
StartBaseSource=3
StartBaseInverting=1
StartMode=1
StopSource=4
StopInverting=0
StartDelayEnable=1
StartDelayCounter=100
ClockSource=3
BaseExternalClockValue=30000000.4
SamplingRate=1234.5678
ExternalClockValue=120000000.9
OutputSampleEnable=1
OutputSampleCounter=7
SkipSampleEnable=0
SkipSampleCounter=9
"""
write("fuzz_ini", "full", b"\0" + INI_FULL.encode())
write("fuzz_ini", "empty", b"\0")
write("fuzz_ini", "odd_values", b"\0" + b"""[DAC]
MasterMode=0x3
ChannelMask=077
SamplingRate=0
ExternalClockValue=-1e300
BaseExternalClockValue=nan
ClockSource=0xFFFFFFFF
StartDelayCounter=99999999999999999999
DataFormat=
CodeType=abc
""")
write("fuzz_ini", "other_section", b"\1OTHER\n[OTHER]\nSamplingRate=1e9\nMasterMode=2\n[DAC]\nMasterMode=1\n")
write("fuzz_ini", "long_value", b"\0[DAC]\nSamplingRate=" + b"9" * 400 + b"\nChannelMask=" + b"f" * 300 + b"\n")
write("fuzz_ini", "junk", b"\0[DAC\n=\n==\n[]\nMasterMode\n\r\n[DAC]\r\nMasterMode=3\r\n\0\0[DAC]x=y")


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# Record bytes each entry of the command table of fuzz_commands.cpp consumes (same order).
SIZES = [8, 8, 8, 8, 4, 4, 12, 12, 12, 12, 12, 12, 4, 4, 8, 8, 12, 12, 20, 20, 4, 4, 24, 24, 8, 8,
         8, 8, 8, 8, 4, 4, 4, 4, 0, 4, 4, 28, "ini", "ini", 4, 4, "subcmd", 16, 24, 24, 68, 68,
         "dialog", 0, 4, 4, "data", 0, 4]


def record(index, fill=0):
    k = SIZES[index]
    if k == "ini":
        return bytes([3]) + b"DAC"
    if k == "subcmd":
        return bytes([64 + index % 7, 0]) + u32(1) * 15
    if k == "data":
        return u16(1024)
    if k == "dialog":
        return bytes(16)
    return bytes([fill]) * k


def cmd(index, mode=0, fill=0):
    # operation 0: known command by table index, handle byte (mode bits), record, reserved word
    return bytes([0, index, mode]) + record(index, fill) + u32(0)


def board_prelude(cfg=2, presets=(), fault=b"\0", values=()):
    out = bytearray([cfg, len(presets)])
    for unit, reg, val, kind in presets:
        out += bytes([unit]) + u16(reg) + u32(val) + bytes([kind])
    out += fault
    out += bytes([len(values)]) + b"".join(u32(v) for v in values)
    return bytes(out)


DAC_MASTER = [(5, 0, 0x10, 0)]          # DacUnit register 0 bit 4
MAIN_MASTER = [(2, 0, 0x10, 0)]
bring_up = bytes([9])                    # operation 9: standard command 1
all_cmds = b"".join(cmd(i) for i in range(len(SIZES)))
all_ones = b"".join(cmd(i, 0, 0xFF) for i in range(len(SIZES)))
write("fuzz_commands", "all_dac_master", board_prelude(2, DAC_MASTER) + bring_up + all_cmds)
write("fuzz_commands", "all_main_master", board_prelude(3, MAIN_MASTER) + bring_up + all_cmds)
write("fuzz_commands", "all_no_master", board_prelude(1) + bring_up + all_cmds)
write("fuzz_commands", "mode2", board_prelude(2, DAC_MASTER) + bring_up +
      b"".join(cmd(i, 2) for i in range(len(SIZES))))
write("fuzz_commands", "fail_all", board_prelude(2, DAC_MASTER, bytes([1 | (2 << 2)])) + bring_up + all_cmds)
write("fuzz_commands", "fail_schedule", board_prelude(2, DAC_MASTER, bytes([2]) + u32(0x55555555) + u32(0x0F0F0F0F)) +
      bring_up + all_cmds)
write("fuzz_commands", "fail_nth", board_prelude(2, DAC_MASTER, bytes([3, 20])) + bring_up + all_cmds)
write("fuzz_commands", "values", board_prelude(4, DAC_MASTER, b"\0", [0, 0xFFFFFFFF, 0x10, 0x80000000, 7]) +
      bring_up + all_cmds)
write("fuzz_commands", "all_ones", board_prelude(2, DAC_MASTER) + bring_up + all_ones)
write("fuzz_commands", "no_service", board_prelude(0) + bring_up + all_cmds)
side = b"".join(bytes([4, i + 3]) + b"\x10" * 40 for i in range(54))
write("fuzz_commands", "side_commands", board_prelude(2, DAC_MASTER) + side)
subcmds = b"".join(bytes([0, 42, 0]) + u32(0) + bytes([62 + k, 0]) + b"\x01\x00\x00\x00" * 15 for k in range(11))
write("fuzz_commands", "specific", board_prelude(2, DAC_MASTER) + bring_up + subcmds)
write("fuzz_commands", "object_ops", board_prelude(2, DAC_MASTER) + bring_up +
      bytes([5]) + b"\0" * 68 + bytes([0, 10]) + u32(7) + u32(0xB00) +
      bytes([6]) + u32(7) + u32(5) + u32(0x100) + u32(0) + b"\0" * 8 + u32(4) + bytes([2]) +
      bytes([7]) + b"\x07" * 200)

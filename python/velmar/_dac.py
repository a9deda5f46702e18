"""The Dac object: one module of the driver on one board, driven as velmarctl drives it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import warnings
from dataclasses import dataclass, field
from typing import (Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Protocol,
                    Sequence, Tuple, Union)

import numpy as np

from . import _velmar
from ._errors import (DriverError, DriverWarning, HostError, HostWarning, LibraryError,
                      is_error, is_warning)

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Access", "Dac", "Preview", "Registers", "Result", "open"]


class Access(NamedTuple):
    """One register access the driver made through the board's callback."""

    op: str  # "read", "read-direct", "write", "write-buffer"
    unit: int
    unit_name: str  # "Main", "Dac" or "unit"
    reg: int
    direct: bool
    name: str  # meaning of the register ("control", ...), "" when it has none
    value: Optional[int]  # the value read or written (None for a buffer write)
    before: Optional[int]  # the register before a write (None for other accesses)
    bytes: Optional[int]  # length of a buffer write
    slot: int


@dataclass
class Result:
    """What one command did, as velmarctl reports it.

    ``values`` holds what the driver applied or reported (read back after a set), ``notes``
    velmarctl's remarks (what a status means, "the command reached no register", asked and
    applied values), ``trace`` the register accesses of the command itself (read-backs not
    included), ``text`` the further lines of ``info`` and ``regs``.
    """

    command: str
    status: Optional[int]
    status_name: Optional[str]
    values: Dict[str, Any] = field(default_factory=dict)
    notes: List[str] = field(default_factory=list)
    warnings: List[str] = field(default_factory=list)
    trace: List[Access] = field(default_factory=list)
    text: List[str] = field(default_factory=list)

    def __getitem__(self, key: str) -> Any:
        return self.values[key]


class Preview(NamedTuple):
    """What the board was handed by the last data command, decoded with the module's code type,
    width, range, channel mask and rate as they are now (whole frames only)."""

    time: np.ndarray  # seconds on the programmed rate; frame numbers when there is no rate
    mv: np.ndarray  # frames x channels, millivolts
    codes: np.ndarray  # frames x channels, the code words as handed to the board
    channels: List[int]  # channel number of each column
    rate_hz: Optional[float]  # None: the driver reports no rate (no master unit)
    code_type: int
    bits: int
    range_mv: float

    @property
    def volts(self) -> np.ndarray:
        """``mv`` in volts."""
        return self.mv / 1000.0


class Registers(Protocol):
    """What ``velmar.open(registers=obj)`` needs of ``obj``: the board's register access.

    ``read`` returns the value (or ``(value, status)``); ``write`` and ``write_buffer`` return
    None or a status word (0 success). An exception, or a nonzero status, fails the access as
    the driver sees it; the exception is raised again from the command that made the access.
    """

    def read(self, unit: int, reg: int, direct: bool) -> Union[int, Tuple[int, int]]: ...

    def write(self, unit: int, reg: int, value: int, direct: bool) -> Optional[int]: ...

    def write_buffer(self, unit: int, reg: int, data: bytes) -> Optional[int]: ...


def _quote(word: Any) -> str:
    text = os.fspath(word) if isinstance(word, os.PathLike) else str(word)
    if text and not any(c in text for c in " \t'\"#"):
        return text
    if '"' not in text:
        return f'"{text}"'
    if "'" not in text:
        return f"'{text}'"
    raise ValueError(f"{text!r}: a value with both kinds of quote cannot be passed")


def _num(value: float) -> str:
    return repr(float(value))


def _onoff(value: Any) -> str:
    return "on" if bool(value) else "off"


_HERE = os.path.dirname(os.path.abspath(__file__))


def _warn(w: Warning) -> None:
    """Issues w at the caller's line: the first frame outside this package."""
    level, frame = 2, sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _HERE:
        level += 1
        frame = frame.f_back
    warnings.warn(w, stacklevel=level)


def _access(j: Mapping[str, Any]) -> Access:
    return Access(j["op"], j["unit"], j["unit_name"], j["reg"], j["direct"], j["name"],
                  j.get("value"), j.get("before"), j.get("bytes"), j["slot"])


class Dac:
    """One EKODACVelmar module as a host makes it: the driver library loaded through its
    exports, the module created from an identification image, connected to a board's register
    callback, its DAC service published. Make one with :func:`velmar.open`; use it as a context
    manager (``with velmar.open() as dac:``) or call :meth:`close`.

    Every command goes through velmarctl's command table: the same checks, the same read-back
    of what the driver applied after a set, the same reports. An error status raises
    :class:`DriverError`; a warning status is a :class:`DriverWarning`, and velmarctl's own
    warnings (a request outside the configured range, clamped samples) are
    :class:`HostWarning` s. Properties read back from the driver every time; setting one sends
    the set command and the next read shows what was applied.

    On a private board (no ``board`` name) the driver knows no unit until :meth:`avail` has
    found them, and there is no master unit until ``dac.master = "dac"``; on a named board the
    open already queried availability, as each velmarctl run does.
    """

    def __init__(self, host: "_velmar.Host", board: Optional[str], registers: Any) -> None:
        """Made by :func:`velmar.open`, not directly."""
        self._host: Optional[_velmar.Host] = host
        self._board = board
        self._registers = registers
        self._trace: Optional[List[Access]] = []
        self._clock_source: Optional[int] = None

    # ----- life -----
    def __enter__(self) -> "Dac":
        """The Dac itself; leaving the block closes it."""
        return self

    def __exit__(self, *exc: object) -> None:
        """Closes the Dac (see :meth:`close`)."""
        self.close()

    def close(self) -> None:
        """Removes the module (SIDECMD_CLEANUP) and unloads the driver. A named board stays."""
        if self._host is not None:
            self._host.close()
            self._host = None

    def __repr__(self) -> str:
        if self._host is None:
            return "<velmar.Dac closed>"
        where = f"board {self._board}" if self._board else "a private board"
        return f"<velmar.Dac service {self.service_name} on {where}>"

    def _h(self) -> "_velmar.Host":
        if self._host is None:
            raise HostError("the Dac is closed")
        return self._host

    # ----- identity -----
    @property
    def service_name(self) -> str:
        """Name the DAC service is published under."""
        return self._h().service_name()

    @property
    def library(self) -> str:
        """Path of the driver library in use."""
        return self._h().library_path()

    @property
    def board(self) -> Optional[str]:
        """Name of the shared board, None for a private one."""
        return self._board

    @property
    def pid(self) -> int:
        """The module's pid (of the built-in image: the board's, or this session's own)."""
        return self._h().module_pid()

    @property
    def trace(self) -> List[Access]:
        """Register accesses of the last command (its read-backs not included)."""
        if self._trace is None:
            self._trace = [_access(a) for a in json.loads(self._h().trace_json())]
        return list(self._trace)

    # ----- any command -----
    def command(self, line: str) -> Result:
        """Runs one line of velmarctl's script language (``"rate 1MHz"``, ``"mask 0x3"``) and
        returns its result. Usage errors raise ValueError."""
        return self._finish(self._h().run(line), line)

    def _run(self, *words: Any) -> Result:
        return self.command(" ".join(_quote(w) for w in words))

    def _finish(self, text: str, line: str) -> Result:
        j = json.loads(text)
        if "usage_error" in j:
            raise ValueError(f"{line.split()[0] if line.split() else line}: {j['usage_error']}")
        if "help" in j:
            return Result("help", None, None, text=j["help"].splitlines())
        status = j.get("status")
        notes = [n["text"] for n in j.get("notes", []) if n["kind"] == "note"]
        warns = [n["text"] for n in j.get("notes", []) if n["kind"] == "warning"]
        trace = [_access(a) for a in j.get("trace", [])]
        self._trace = trace
        r = Result(j.get("command", line), status["value"] if status else None,
                   status["name"] if status else None, j.get("result", {}), notes, warns, trace,
                   j.get("block", []))
        self._h().raise_pending()  # an exception of the register object
        if status and is_error(status["value"]):
            raise DriverError(status["value"], status["name"], r.command, notes, trace)
        if "tool_error" in j:
            raise HostError(f"{r.command}: {j['tool_error']}")
        if status and is_warning(status["value"]):
            _warn(DriverWarning(status["value"], status["name"], r.command, notes))
        for w in warns:
            _warn(HostWarning(r.command, w))
        return r

    def raw(self, code: int, record: Union[bytes, bytearray, memoryview, int] = 0) -> bytes:
        """Any command ``code`` with a record: ``record`` bytes (or a size: that many zero
        bytes; a bytearray is used in place). Returns the record as the driver left it. The status rules of every command
        apply; :attr:`trace` shows the accesses."""
        buf = record if isinstance(record, bytearray) else bytearray(record)
        host = self._h()
        status = host.ctrl(int(code), buf)
        self._trace = None
        if self._registers is not None:
            host.raise_pending()
        if status and (is_error(status) or is_warning(status)):
            name = _velmar.status_name(status)
            notes = [f"{name}: {_velmar.status_meaning(status)}"]
            if is_error(status):
                raise DriverError(status, name, f"raw 0x{code:X}", notes, self.trace)
            _warn(DriverWarning(status, name, f"raw 0x{code:X}", notes))
        return bytes(buf)

    # ----- module and service -----
    def info(self) -> Result:
        """Module info, services, configuration and identity report (``text`` has the lines)."""
        return self._run("info")

    def avail(self) -> Result:
        """Standard command 1: query availability; the driver's unit search."""
        return self._run("avail")

    def unit(self) -> Result:
        """DAC_CMD_GET_UNIT: the unit information word."""
        return self._run("unit")

    def status(self) -> int:
        """DAC_CMD_GET_STATUS: the DacUnit status register."""
        return self._run("status")["dac_status"]

    def acquire(self) -> Result:
        """Standard command 2: acquire the service."""
        return self._run("acquire")

    def relinquish(self) -> Result:
        """Standard command 3: release the service (clears the channel mask)."""
        return self._run("relinquish")

    def check(self, code: int) -> bool:
        """SIDECMD_CHECKCMD: whether the service answers ``code``."""
        return bool(self._run("check", hex(code))["supported"])

    def write_id(self, path: PathLike) -> Result:
        """Writes the identification image the module was made from."""
        return self._run("write-id", path)

    @property
    def config(self) -> Dict[str, Any]:
        """The module's configuration (DAC_CMD_GET_CONFIG): bits, encoding, rates, range,
        FIFO size, channel count."""
        rec = self.raw(0xB37, 28)
        keys = ("bits", "encoding", "min_rate", "max_rate", "out_range_mv", "fifo_bytes",
                "channel_count")
        return dict(zip(keys, np.frombuffer(rec, "<u4").tolist()))

    # ----- clock and rate -----
    @property
    def sample_rate(self) -> float:
        """Sampling rate in Hz as the driver reports it (divider of the master unit)."""
        return self._run("rate")["rate_hz"]

    @sample_rate.setter
    def sample_rate(self, hz: float) -> None:
        self.set_rate(hz)

    def set_rate(self, hz: float) -> Optional[float]:
        """Sets the sampling rate; returns the rate the driver applied (the nearest it can), or
        None when it set nothing (a DriverWarning says why, e.g. no master unit)."""
        r = self._run("rate", _num(hz))
        return r.values.get("rate_hz")

    @property
    def clock(self) -> float:
        """Clock frequency in Hz as the driver reports it."""
        return self._run("clock")["clock_hz"]

    @clock.setter
    def clock(self, hz: float) -> None:
        self.set_clock(hz)

    @property
    def clock_source(self) -> Optional[int]:
        """Clock source as the driver returned it on this session's last clock set; None before
        one (the driver has no command that reports the source)."""
        return self._clock_source

    @clock_source.setter
    def clock_source(self, source: int) -> None:
        self.set_clock(self.clock, source=source)

    def set_clock(self, hz: float, *, source: int = 1, rate: Optional[float] = None) -> Result:
        """Sets clock source and frequency (with ``rate`` also the sampling rate, in one
        command). ``values`` holds what the driver applied."""
        words: List[Any] = ["clock", _num(hz), "--source", int(source)]
        if rate is not None:
            words += ["--rate", _num(rate)]
        r = self._run(*words)
        if "source" in r.values:
            self._clock_source = r.values["source"]
        return r

    @property
    def master(self) -> int:
        """Master unit bits: 0 none, 1 DacUnit, 2 MainUnit, 3 both. Set with a number or
        ``"none"``, ``"dac"``, ``"main"``, ``"both"``."""
        return self._run("master")["master"]

    @master.setter
    def master(self, mode: Union[int, str]) -> None:
        self._run("master", mode)

    @property
    def start_mode(self) -> Dict[str, int]:
        """Start and stop conditions (master unit register 5)."""
        return dict(self._run("start-mode").values)

    @start_mode.setter
    def start_mode(self, fields: Mapping[str, int]) -> None:
        self.set_start_mode(**fields)

    def set_start_mode(self, *, start_source: int = 0, start_invert: int = 0,
                       start_mode: int = 0, stop_source: int = 0, stop_invert: int = 0,
                       flag15: int = 0) -> Result:
        """Sets the start and stop conditions; fields not given are 0."""
        return self._run("start-mode", "--start-source", start_source, "--start-invert",
                         start_invert, "--mode", start_mode, "--stop-source", stop_source,
                         "--stop-invert", stop_invert, "--flag15", flag15)

    # ----- channels and data format -----
    @property
    def mask(self) -> int:
        """Channel mask (DacUnit register 16, bits 0-15)."""
        return self._run("mask")["mask"]

    @mask.setter
    def mask(self, mask: int) -> None:
        self._run("mask", hex(mask))

    @property
    def channel_count(self) -> int:
        """Channels of the module."""
        return self.config["channel_count"]

    @property
    def channels(self) -> List[int]:
        """The channels the mask selects, numbered from 0 as velmarctl numbers them (bits of
        the mask at or above the channel count select nothing). Set with a list."""
        mask, count = self.mask, self.channel_count
        return [c for c in range(min(count, 32)) if mask >> c & 1]

    @channels.setter
    def channels(self, chans: Iterable[int]) -> None:
        mask = 0
        for c in chans:
            if not 0 <= int(c) < 32:
                raise ValueError(f"channels: {c} is not a channel number (0 and up)")
            mask |= 1 << int(c)
        self.mask = mask

    @property
    def code_type(self) -> int:
        """Code type of the sample data: 0 offset binary, 1 two's complement."""
        return self._run("code-type")["code_type"]

    @code_type.setter
    def code_type(self, n: int) -> None:
        self._run("code-type", int(n))

    @property
    def data_format(self) -> int:
        """Data format (DacUnit register 18, bits 0-7)."""
        return self._run("format")["format"]

    @data_format.setter
    def data_format(self, n: int) -> None:
        self._run("format", int(n))

    def gain(self, channel: int, value: Optional[float] = None) -> Optional[float]:
        """Gain code of ``channel``: reads it, or sets it and returns what was applied. None
        when the driver reports none (a DriverWarning says why: a channel it does not have)."""
        words: List[Any] = ["gain", int(channel)] + ([] if value is None else [_num(value)])
        return self._run(*words).values.get("gain")

    def out_range(self, channel: int, mv: Optional[float] = None) -> Optional[float]:
        """Output range of ``channel`` in mV: reads it, or sets it and returns what was
        applied."""
        words: List[Any] = ["out-range", int(channel)] + ([] if mv is None else [_num(mv)])
        return self._run(*words).values.get("out_range_mv")

    def bias(self, channel: int, mv: Optional[float] = None) -> Optional[float]:
        """Bias of ``channel`` in mV: reads it, or sets it and returns what the driver holds
        (the notes say when that is not what was asked)."""
        words: List[Any] = ["bias", int(channel)] + ([] if mv is None else [_num(mv)])
        return self._run(*words).values.get("bias_mv")

    def _word(self, name: str, key: str, value: Any) -> Any:
        words: List[Any] = [name] + ([] if value is None else [value])
        return self._run(*words).values.get(key)

    def ctrl_bit7(self, on: Optional[bool] = None) -> bool:
        """Bit 7 of the DacUnit control register: reads it, or sets it."""
        return bool(self._word("ctrl-bit7", "ctrl_bit7", None if on is None else _onoff(on)))

    def reg9_low(self, n: Optional[int] = None) -> int:
        """Bits 0-3 of DacUnit register 9: reads them, or sets them."""
        return self._word("reg9-low", "reg9_low", n)

    def reg9_bit7(self, on: Optional[bool] = None) -> bool:
        """Bit 7 of DacUnit register 9: reads it, or sets it."""
        return bool(self._word("reg9-bit7", "reg9_bit7", None if on is None else _onoff(on)))

    # ----- trigger and counters -----
    @property
    def enabled(self) -> bool:
        """The output's enable bit as the board holds it (the driver has no command that reads
        it). Setting sends DAC_CMD_ENABLE."""
        return bool(self._run("enable")["enable"])

    @enabled.setter
    def enabled(self, on: bool) -> None:
        self._run("enable", _onoff(on))

    def start(self) -> Result:
        """DAC_CMD_ENABLE on: starts the output."""
        return self._run("enable", "on")

    def stop(self) -> Result:
        """DAC_CMD_ENABLE off: stops the output."""
        return self._run("enable", "off")

    def _counter(self, name: str, value: Optional[int], enable: bool) -> Tuple[int, bool]:
        words: List[Any] = [name]
        if value is not None:
            words += [int(value), "--enable", _onoff(enable)]
        v = self._run(*words).values
        return v["counter"], bool(v["enable"])

    def delay(self, value: Optional[int] = None, *, enable: bool = True) -> Tuple[int, bool]:
        """Start-delay counter (DacUnit register 6, enable bit 8): (counter, enabled); with a
        value it is set first."""
        return self._counter("delay", value, enable)

    def output(self, value: Optional[int] = None, *, enable: bool = True) -> Tuple[int, bool]:
        """Output-sample counter (DacUnit register 7, enable bit 9): (counter, enabled)."""
        return self._counter("output", value, enable)

    def skip(self, value: Optional[int] = None, *, enable: bool = True) -> Tuple[int, bool]:
        """Skip-sample counter (DacUnit register 8, enable bit 10): (counter, enabled)."""
        return self._counter("skip", value, enable)

    @property
    def counters(self) -> Dict[str, Tuple[int, bool]]:
        """The three counters as the driver reports them: {"delay", "output", "skip"} ->
        (counter, enabled)."""
        return {n: self._counter(n, None, True) for n in ("delay", "output", "skip")}

    def fifo_reset(self) -> Result:
        """Resets the output FIFO (control bit 1 pulsed)."""
        return self._run("fifo-reset")

    def main_pulse(self) -> Result:
        """Pulses bit 4 of MainUnit register 9."""
        return self._run("main-pulse")

    def aux_action(self) -> Result:
        """The auxiliary action of the service."""
        return self._run("aux-action")

    # ----- device sub-commands (DAC_CMD_SET_SPECIFIC) -----
    def set_reg9_fields(self, b1: int, b2: int, f34: int) -> Result:
        """Sub-command 64: DacUnit register 9 bit 1 := b1, bit 2 := b2, bits 3-4 := f34."""
        return self._run("set-reg9-fields", int(b1), int(b2), int(f34))

    def load_table(self, entries: Sequence[int], *, flag: Optional[int] = None) -> Result:
        """Sub-command 65: loads the 14 table entries and switches the table on."""
        words: List[Any] = ["load-table"] + [int(e) for e in entries]
        if flag is not None:
            words += ["--flag", int(flag)]
        return self._run(*words)

    def table_off(self) -> Result:
        """Sub-command 66: clears bit 5 of DacUnit register 9."""
        return self._run("table-off")

    def set_reg9_bit8(self, on: int) -> Result:
        """Sub-command 67: bit 8 of DacUnit register 9 := (on != 0)."""
        return self._run("set-reg9-bit8", int(on))

    def set_reg9_bit0_inv(self, flag: int) -> Result:
        """Sub-command 68: bit 0 of DacUnit register 9 := (flag == 0)."""
        return self._run("set-reg9-bit0-inv", int(flag))

    def write_ctrl_word(self, index: int, value: int) -> Result:
        """Sub-command 69: MainUnit register 14 := (index + 3) << 8 | (value & 0x7F)."""
        return self._run("write-ctrl-word", int(index), int(value))

    def set_count(self, n: int) -> Result:
        """Sub-command 70: count n (DacUnit registers 10/11 := n - 1, register 9 bit 7)."""
        return self._run("set-count", int(n))

    def specific(self, code: int, *words: int) -> Result:
        """DAC_CMD_SET_SPECIFIC with any sub-command ``code`` and argument words."""
        return self._run("specific", int(code), *[int(w) for w in words])

    # ----- settings files -----
    def save(self, path: PathLike, *, section: Optional[str] = None) -> Result:
        """DAC_CMD_WRITE_INI: saves the settings into ``section`` (default: the service name
        given to open, else DACVELMAR) of an INI file. Raises unless the driver saved."""
        words: List[Any] = ["save", path] + ([] if section is None else ["--section", section])
        return self._run(*words)

    def load(self, path: PathLike, *, section: Optional[str] = None,
             defaults_if_missing: bool = False) -> Result:
        """DAC_CMD_READ_INI: loads the settings from a section of an INI file. A file that does
        not exist raises HostError and applies nothing, unless ``defaults_if_missing`` asks for
        the driver's defaults; a section that does not exist gives the driver's defaults, with a
        HostWarning saying so."""
        words: List[Any] = ["load", path] + ([] if section is None else ["--section", section])
        if defaults_if_missing:
            words.append("--defaults-if-missing")
        return self._run(*words)

    def dialog(self) -> Result:
        """DAC_CMD_PROP_DIALOG: opens the property dialog (needs a display)."""
        return self._run("dialog")

    # ----- the board -----
    def regs(self) -> Result:
        """The board's register state (``text`` has the lines; not traced)."""
        return self._run("regs")

    def board_set(self, unit: int, reg: int, value: int, *, direct: bool = False) -> Result:
        """Presets a register of the board (not traced), e.g. a status."""
        words: List[Any] = ["board-set", int(unit), hex(reg), hex(value)]
        if direct:
            words.append("--direct")
        return self._run(*words)

    def board_reset(self) -> Result:
        """Starts the board afresh with a new module, as velmarctl's ``board reset``: a named
        board loses its registers and the driver's shared service state (its board process
        ends); the session goes on with the fresh board, not yet brought up."""
        return self._run("board", "reset")

    def board_register(self, unit: int, reg: int, *, direct: bool = False) -> int:
        """A register of the board as it holds it now (not traced, no driver call)."""
        return self._h().board_register(int(unit), int(reg), bool(direct))

    # ----- samples -----
    def write(self, samples: Any, *, unit: str) -> Result:
        """DAC_CMD_PUT_DATA with ``samples``: one column per channel the mask selects (in
        :attr:`channels` order), one row per frame; a 1-D array for one channel.

        ``unit`` is ``"V"`` or ``"mV"`` (encoded after the module's code type, width and range
        as velmarctl's put-data encodes; values outside the range are clamped with a
        HostWarning) or ``"code"`` (integer code words as the module reads them, 0 to 2**bits - 1;
        with two's complement also as negative numbers from -2**(bits - 1)). ``values`` of the result: samples, bits, code type, min/max
        code, bytes handed over.
        """
        if unit not in ("V", "mV", "code"):
            raise ValueError(f"unit: {unit!r}: give 'V', 'mV' or 'code'")
        arr = np.asarray(samples)
        if arr.ndim == 1:
            arr = arr[:, np.newaxis]
        if arr.ndim != 2 or arr.shape[0] == 0:
            raise ValueError(f"samples: shape {arr.shape}: give frames x channels (or 1-D)")
        host = self._h()
        fmt = host.format()
        host.raise_pending()
        mask, count = fmt["mask"], fmt["channel_count"]
        selected = [c for c in range(min(count, 32)) if mask >> c & 1]
        if not selected:
            raise ValueError(f"the channel mask 0x{mask:X} selects no channel of the "
                             f"{count}: set dac.channels first")
        if arr.shape[1] != len(selected):
            raise ValueError(f"samples: {arr.shape[1]} columns for {len(selected)} selected "
                             f"channels {selected}")
        if unit == "code":
            if not np.issubdtype(arr.dtype, np.integer):
                raise ValueError("samples: unit 'code' takes integer code words")
            bits = fmt["bits"]
            if fmt["code_type"] == 1:
                lo, hi = -(1 << (bits - 1)), (1 << bits) - 1
            else:
                lo, hi = 0, (1 << bits) - 1
            if arr.min() < lo or arr.max() > hi:
                raise ValueError(f"samples: codes {arr.min()}..{arr.max()} outside "
                                 f"{lo}..{hi} of a {bits}-bit word")
            word = "<u2" if bits <= 16 else "<u4"
            packed = (arr.astype(np.int64) & ((1 << bits) - 1)).astype(word)
            text = host.put_bytes(packed.tobytes())
        else:
            mv = np.asarray(arr, dtype=np.float64)
            if unit == "V":
                mv = mv * 1000.0
            if not np.isfinite(mv).all():
                raise ValueError("samples: not every value is a finite number")
            text = host.put_millivolts(np.ascontiguousarray(mv).reshape(-1))
        return self._finish(text, "put-data")

    def preview(self) -> Preview:
        """What the last :meth:`write` (or put-data) handed to the board, decoded on the
        programmed time axis. Raises HostError when no data command ran in this session or the
        last one handed nothing to the board."""
        host = self._h()
        if not host.have_data():
            raise HostError("preview: no data command has run in this session (write first)")
        if host.last_data() is None:
            raise HostError("preview: the last data command handed nothing to the board")
        fmt, channels, mv, codes = host.decode()
        host.raise_pending()
        rate = fmt["rate_hz"] if fmt["rate_hz"] > 0 else None
        frames = np.arange(mv.shape[0], dtype=np.float64)
        time = frames / rate if rate else frames
        return Preview(time, mv, codes, list(channels), rate, fmt["code_type"], fmt["bits"],
                       fmt["range_mv"])

    def draw_preview(self, path: PathLike) -> Result:
        """velmarctl's picture of what the last data command handed to the board: an .svg
        (or a .png where velmarctl has cairo)."""
        return self._run("preview", path)

    def last_data(self) -> Optional[bytes]:
        """The bytes the board received from the last data command; None when there was none
        or nothing arrived."""
        return self._h().last_data()


def _default_paths() -> Tuple[str, str]:
    try:
        from . import _paths  # written by the build
        lib, ctl = _paths.LIBRARY, _paths.VELMARCTL
    except ImportError:  # pragma: no cover - a package without its build paths
        lib, ctl = "", "velmarctl"
    return os.environ.get("VELMAR_LIB", lib), os.environ.get("VELMARCTL", ctl)


def _init_keys(init: Union[None, Mapping[str, Any], Iterable[str]]) -> List[str]:
    if init is None:
        return []
    if isinstance(init, Mapping):
        return [f"{k}={v}" for k, v in init.items()]
    if isinstance(init, str):
        raise TypeError("init: give a mapping or a list of 'key=value' texts")
    return [str(k) for k in init]


def open(board: Optional[str] = None, lib: Optional[PathLike] = None,
         init: Union[None, Mapping[str, Any], Iterable[str]] = None,
         id_image: Optional[PathLike] = None, name: Optional[str] = None,
         pid: Optional[int] = None, *, registers: Optional[Registers] = None,
         host_id: Optional[int] = None, units: Optional[str] = None, slot: int = 0,
         velmarctl: Optional[PathLike] = None) -> Dac:
    """Loads the driver and makes one module, as velmarctl does; returns a :class:`Dac`.

    board: a name: the persistent shared board that ``velmarctl --board NAME`` uses (its board
        process is started when none runs), so a script and velmarctl act on one board; None:
        a private board of this session's own.
    lib: the driver library (default: the one built beside velmarctl; ``VELMAR_LIB``).
    init: init-data keys ({"bits": 14} or ["bits=14"]): the module is made by SIDE_initData;
        without, by SIDE_initAuto.
    id_image: an identification image file (default: the built-in EKODACVelmar image).
    name: service name (default: DACVELMAR on a board, a name of the session's own without).
    pid: pid of the built-in image (default: the board's, or the session's own).
    registers: an object with read/write/write_buffer (see :class:`Registers`) that does the
        register accesses instead of a virtual board (not with ``board``).
    host_id, units, slot: as velmarctl's --host-id, --units ("2=1,5=12", "none"), --slot.
    velmarctl: the velmarctl program that serves a named board (default: the one built).
    """
    default_lib, default_ctl = _default_paths()
    lib_path = os.fspath(lib) if lib is not None else default_lib
    id_path = os.fspath(id_image) if id_image is not None else ""
    if id_path and pid is not None:
        raise ValueError("pid: only for the built-in image, not with id_image")
    keys = _init_keys(init)
    if board is not None:
        err = _velmar.check_board_name(board)
        if err:
            raise ValueError(f"board: {err}")
        if registers is not None:
            raise ValueError("registers: a named board keeps its own registers")
        _ensure_board(os.fspath(velmarctl) if velmarctl else default_ctl, board,
                      lib_path if lib is not None else "", id_path, keys, name, pid, host_id,
                      units, slot)
    host = _velmar.Host()
    err, status, load_failed, opened_warnings = host.open(
        lib_path, board or "", id_path, keys, init is not None, name, pid, host_id,
        units or "", slot, registers)
    if err:
        host.close()
        if load_failed:
            raise LibraryError(err)
        if status:
            raise DriverError(status, _velmar.status_name(status), "open", [err])
        raise HostError(err)
    for w in opened_warnings:
        _warn(HostWarning("open", w))
    dac = Dac(host, board, registers)
    if board is not None:
        # The driver of this process learns the units from an availability query, as every
        # client of a board does first; the board's first one brings it up.
        host.set_board_name(board)
        dac.avail()
    return dac


def _ensure_board(velmarctl: str, board: str, lib: str, id_path: str, keys: List[str],
                  name: Optional[str], pid: Optional[int], host_id: Optional[int],
                  units: Optional[str], slot: int) -> None:
    """Has velmarctl start the board's process (with the same module options) when none runs:
    the process velmarctl's own runs on that board share."""
    args = [velmarctl, "--board", board]
    for opt, val in (("--lib", lib), ("--id", id_path), ("--pid", pid), ("--host-id", host_id),
                     ("--units", units), ("--name", name)):
        if val not in (None, ""):
            args += [opt, str(val)]
    for k in keys:
        args += ["--init", k]
    args += ["--slot", str(slot), "check", "0xB37"]
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=60)
    except OSError as e:
        raise HostError(f"board {board}: cannot run velmarctl ({velmarctl}): {e}") from e
    if done.returncode != 0:
        why = done.stderr.strip().replace("velmarctl: ", "") or f"exit {done.returncode}"
        if done.returncode == 2 and "cannot load" in why:
            raise LibraryError(why)
        raise HostError(f"board {board}: {why}")

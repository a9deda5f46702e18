"""The Dac object: one module of the driver on one board, driven through the typed host API."""

from __future__ import annotations

import builtins
import os
import sys
import threading
import warnings
import weakref
from dataclasses import dataclass, field
from types import FrameType, TracebackType
from typing import (Any, Callable, Dict, Generic, Iterable, List, Mapping, NamedTuple,
                    Optional, Protocol, Sequence, Tuple, Type, TypeVar, Union, overload)

import numpy as np
import numpy.typing as npt

from . import _bridge, _velmar
from ._errors import (ArgumentError, ArgumentTypeError, DriverError, DriverWarning, HostError,
                      HostWarning, LibraryError, UnderrunWarning, is_error, is_warning)
from ._values import (ClockSource, CodeType, Frequency, Master, StartSource, Voltage, as_enum,
                      channel_list, choice, millivolts, reachable_hz, word)

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Access", "Dac", "Preview", "Registers", "Result", "list_boards", "open"]

DAC_CMD_ENABLE = 0xB81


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

    def __repr__(self) -> str:
        what = f"{self.unit_name}[{self.reg}]" + (f" {self.name}" if self.name else "")
        if self.op == "write-buffer":
            return f"<Access write-buffer {what} {self.bytes} bytes>"
        val = "" if self.value is None else f" 0x{self.value:X}"
        return f"<Access {self.op} {what}{val}>"


@dataclass(repr=False)
class Result:
    """What one command did.

    ``values`` holds what the driver applied or reported (read back after a set), ``notes``
    the host's remarks (what a status means, "the command reached no register", asked and
    applied values), ``trace`` the register accesses of the command itself (read-backs not
    included), ``text`` the further lines of ``info`` and ``regs``. ``repr`` shows the status
    and the values; the trace is there on request (``result.trace``).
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

    def __repr__(self) -> str:
        status = self.status_name if self.status_name is not None else "no status"
        values = ", ".join(f"{k}={v!r}" for k, v in self.values.items())
        accesses = len(self.trace)
        return (f"<Result {self.command} {status}" + (f" {values}" if values else "") +
                f" ({accesses} register access{'' if accesses == 1 else 'es'})>")


class Preview(NamedTuple):
    """What the board was handed by the last data command, decoded with the module's code type,
    width, range, channel mask and rate as they are now (whole frames only)."""

    time: npt.NDArray[np.float64]  # seconds on the programmed rate; frame numbers without one
    mv: npt.NDArray[np.float64]  # frames x channels, millivolts
    codes: npt.NDArray[np.uint32]  # frames x channels, the code words as handed to the board
    channels: List[int]  # channel number of each column
    rate_hz: Optional[float]  # None: the driver reports no rate (no master unit)
    code_type: int
    bits: int
    range_mv: float

    @property
    def volts(self) -> npt.NDArray[np.float64]:
        """``mv`` in volts."""
        return self.mv / 1000.0

    def __repr__(self) -> str:
        rate = f"{self.rate_hz:g} Hz" if self.rate_hz else "no rate"
        return (f"<Preview {self.mv.shape[0]} frames x channels {self.channels}, "
                f"{self.bits}-bit code type {self.code_type}, {rate}, "
                f"\u00b1{self.range_mv:g} mV>")


class Registers(Protocol):
    """What ``velmar.open(registers=obj)`` needs of ``obj``: the board's register access.

    ``read`` returns the value (or ``(value, status)``); ``write`` and ``write_buffer`` return
    None or a status word (0 success). An exception, or a nonzero status, fails the access as
    the driver sees it; the exception is raised again from the command that made the access.
    The methods are called from whichever thread sends the command, with the GIL held.
    """

    def read(self, unit: int, reg: int, direct: bool) -> Union[int, Tuple[int, int]]: ...

    def write(self, unit: int, reg: int, value: int, direct: bool) -> Optional[int]: ...

    def write_buffer(self, unit: int, reg: int, data: bytes) -> Optional[int]: ...


_HERE = os.path.dirname(os.path.abspath(__file__))


def _warn(w: Warning) -> None:
    """Issues w at the caller's line: the first frame outside this package."""
    level = 2
    frame: Optional[FrameType] = sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _HERE:
        level += 1
        frame = frame.f_back
    warnings.warn(w, stacklevel=level)


def _access(j: Mapping[str, Any]) -> Access:
    return Access(j["op"], j["unit"], j["unit_name"], j["reg"], j["direct"], j["name"],
                  j.get("value"), j.get("before"), j.get("bytes"), j["slot"])


G = TypeVar("G")
S = TypeVar("S")


class _Setting(Generic[G, S]):
    """A property whose setter takes more than its getter gives (``dac.master = "dac"`` reads
    back ``Master.DAC``), typed as such for mypy."""

    def __init__(self, fget: Callable[[Any], G], fset: Callable[[Any, S], None]) -> None:
        self.fget = fget
        self.fset = fset
        self.__doc__ = fget.__doc__

    @overload
    def __get__(self, obj: None, owner: Optional[type] = None) -> "_Setting[G, S]": ...

    @overload
    def __get__(self, obj: object, owner: Optional[type] = None) -> G: ...

    def __get__(self, obj: Optional[object], owner: Optional[type] = None) -> Any:
        return self if obj is None else self.fget(obj)

    def __set__(self, obj: object, value: S) -> None:
        self.fset(obj, value)


# Every open Dac, so that a forked child can tell its copies apart from its own.
_OPEN: "weakref.WeakSet[Dac]" = weakref.WeakSet()


def _after_fork_in_child() -> None:
    for dac in list(_OPEN):
        dac._forked()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


class Dac:
    """One EKODACVelmar module as a host makes it: the driver library loaded through its
    exports, the module created from an identification image, connected to a board's register
    callback, its DAC service published. Make one with :func:`velmar.open`; use it as a context
    manager (``with velmar.open() as dac:``) or call :meth:`close`.

    Every command goes through the host library's typed calls, as velmarctl's do: the same
    checks, the same read-back of what the driver applied after a set, the same reports. An
    error status raises :class:`DriverError`; a warning status is a :class:`DriverWarning`,
    and the host's own warnings (a request outside the configured range, clamped samples) are
    :class:`HostWarning` s. Properties read back from the driver every time; setting one sends
    the set command and the next read shows what was applied.

    On a private board (no ``board`` name) the driver knows no unit until :meth:`avail` has
    found them, and there is no master unit until ``dac.master = "dac"``; on a named board the
    open already queried availability.

    Leaving a ``with`` block through an exception stops the output first (``DAC_CMD_ENABLE``
    0, the host guide's shutdown step), unless ``velmar.open(stop_on_error=False)``; a normal
    exit and :meth:`close` leave the board as it is. One Dac may be used from several threads:
    its commands run one at a time, and the GIL is released while the driver works.
    """

    def __init__(self, host: "_velmar.Host", board: Optional[str], registers: Any,
                 stop_on_error: bool = True) -> None:
        """Made by :func:`velmar.open`, not directly."""
        self._host: Optional[_velmar.Host] = host
        self._board = board
        self._registers = registers
        self._stop_on_error = stop_on_error
        self._process = os.getpid()
        self._trace: List[Access] = []
        self._channel_count: Optional[int] = None
        self._lock = threading.RLock()
        _OPEN.add(self)

    # ----- life -----
    def __enter__(self) -> "Dac":
        """The Dac itself; leaving the block closes it (after stopping the output when an
        exception leaves it, unless ``stop_on_error=False``)."""
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        """Stops the output when an exception leaves the block (unless ``stop_on_error`` is
        False), then closes the Dac (see :meth:`close`)."""
        if exc_type is not None and self._stop_on_error:
            self._stop_for_error()
        self.close()

    def _stop_for_error(self) -> None:
        """DAC_CMD_ENABLE 0 before the module is cleaned up; what it answers is not raised
        (the exception that left the block is the one that matters)."""
        host = self._host
        if host is None or os.getpid() != self._process:
            return
        try:
            host.ctrl(DAC_CMD_ENABLE, bytearray(4))
            host.take_pending()
        except Exception:  # noqa: BLE001 - the block's own exception goes on
            pass

    def close(self) -> None:
        """Removes the module (SIDECMD_CLEANUP) and unloads the driver. The board is left as it
        is: an output that was enabled stays enabled (call :meth:`stop` first to stop it). A
        named board stays, with its board process. Closing twice does nothing."""
        with self._lock:
            if self._host is not None:
                host, self._host = self._host, None
                if os.getpid() == self._process:
                    host.close()
                else:
                    host.abandon()
        _OPEN.discard(self)

    def _forked(self) -> None:
        """In a child made by fork: the copy belongs to the parent; it is never cleaned up
        here (the parent's module and service stay the parent's)."""
        self._lock = threading.RLock()
        if self._host is not None:
            self._host.abandon()

    def __repr__(self) -> str:
        if self._host is None:
            return "<velmar.Dac closed>"
        if os.getpid() != self._process:
            return f"<velmar.Dac of process {self._process}: open the board in this worker>"
        where = f"board {self._board}" if self._board else "a private board"
        return f"<velmar.Dac service {self._host.service_name()} on {where}>"

    def _h(self) -> "_velmar.Host":
        if os.getpid() != self._process:
            raise HostError(
                f"this Dac was opened in process {self._process}; a process made by fork "
                f"(this is {os.getpid()}) cannot use its module: open the board in the worker "
                "(call velmar.open(...) in the child, e.g. in the worker function)")
        if self._host is None:
            raise HostError("the Dac is closed: open another with velmar.open()")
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
        return list(self._trace)

    # ----- the calls -----
    def _call(self, label: str, op: str, *args: Any) -> Result:
        """One typed call of the host library, reported as a Result (raising or warning as its
        status says). label names the Python method in messages."""
        with self._lock:
            host = self._h()
            reply = _bridge.call(host, op, args)
            return self._finish(reply, label)

    def _finish(self, reply: Mapping[str, Any], label: str) -> Result:
        status = reply.get("status")
        notes = [_bridge.python_words(n) for n in reply.get("notes", [])]
        warns = [_bridge.python_words(n) for n in reply.get("warnings", [])]
        trace = [_access(a) for a in reply.get("trace", [])]
        self._trace = trace
        r = Result(label, status, reply.get("status_name"), dict(reply.get("values", {})),
                   notes, warns, trace, list(reply.get("text", [])))
        self._h().take_pending()  # an exception of the register object
        if status is not None and is_error(status):
            raise DriverError(status, r.status_name or "", label, notes, trace)
        if reply.get("error"):
            raise HostError(f"{label}: {_bridge.python_words(reply['error'])}")
        if status is not None and is_warning(status):
            _warn(DriverWarning(status, r.status_name or "", label, notes))
        for w in warns:
            _warn(HostWarning(label, w))
        return r

    def raw(self, code: int, record: Union[bytes, bytearray, memoryview, int] = 0) -> bytes:
        """Any command ``code`` with a record: ``record`` bytes (or a size: that many zero
        bytes; a bytearray is used in place). Returns the record as the driver left it. The
        status rules of every command apply; :attr:`trace` shows the accesses."""
        buf = record if isinstance(record, bytearray) else bytearray(record)
        with self._lock:
            host = self._h()
            status, accesses = host.ctrl(word(code, "dac.raw(code)"), buf)
            self._trace = [_access(a) for a in accesses] if accesses else []
            host.take_pending()
        if status and (is_error(status) or is_warning(status)):
            label = f"dac.raw(0x{int(code):X})"
            name = _velmar.status_name(status)
            notes = [f"{name}: {_velmar.status_meaning(status)}"]
            if is_error(status):
                raise DriverError(status, name, label, notes, self.trace)
            _warn(DriverWarning(status, name, label, notes))
        return bytes(buf)

    # ----- module and service -----
    def info(self) -> Result:
        """Module info, services, configuration and identity report (``text`` has the lines)."""
        return self._call("dac.info()", "info")

    def avail(self) -> Result:
        """Standard command 1: query availability; the driver's unit search."""
        r = self._call("dac.avail()", "avail")
        self._channel_count = None
        return r

    def unit(self) -> Result:
        """DAC_CMD_GET_UNIT: the unit information word."""
        return self._call("dac.unit()", "unit")

    def status(self) -> int:
        """DAC_CMD_GET_STATUS: the DacUnit status register."""
        return int(self._call("dac.status()", "status")["dac_status"])

    def acquire(self) -> Result:
        """Standard command 2: acquire the service."""
        return self._call("dac.acquire()", "acquire")

    def relinquish(self) -> Result:
        """Standard command 3: release the service (clears the channel mask)."""
        return self._call("dac.relinquish()", "relinquish")

    def check(self, code: int) -> bool:
        """SIDECMD_CHECKCMD: whether the service answers ``code``."""
        return bool(self._call("dac.check()", "check", word(code, "dac.check(code)"))
                    ["supported"])

    def write_id(self, path: PathLike) -> Result:
        """Writes the identification image the module was made from (for editing, and for
        ``velmar.open(id_image=...)``)."""
        with self._lock:
            image = self._h().id_image()
        try:
            with builtins.open(path, "wb") as f:
                f.write(image)
        except OSError as e:
            raise HostError(f"dac.write_id(): cannot write {os.fspath(path)!r}: "
                            f"{e.strerror}") from e
        return Result("dac.write_id()", None, None, {"file": os.fspath(path),
                                                      "bytes": len(image)})

    @property
    def config(self) -> Dict[str, int]:
        """The module's configuration (DAC_CMD_GET_CONFIG): bits, encoding, rates, range,
        FIFO size, channel count."""
        rec = self.raw(0xB37, 28)
        keys = ("bits", "encoding", "min_rate", "max_rate", "out_range_mv", "fifo_bytes",
                "channel_count")
        return dict(zip(keys, [int(v) for v in np.frombuffer(rec, "<u4")]))

    # ----- clock and rate -----
    def _get_sample_rate(self) -> float:
        """Sampling rate in Hz as the driver reports it (divider of the master unit). Set with
        a number of Hz or an SI string (``"1MHz"``)."""
        return float(self._call("dac.sample_rate", "get_rate")["rate_hz"])

    def _set_sample_rate(self, hz: Frequency) -> None:
        self._set_rate("dac.sample_rate = ...", hz)

    sample_rate = _Setting(_get_sample_rate, _set_sample_rate)

    def set_rate(self, hz: Frequency) -> Optional[float]:
        """Sets the sampling rate (Hz, or an SI string such as ``"1MHz"``); returns the rate
        the driver applied (the nearest it can), or None when it set nothing (a DriverWarning
        says why, e.g. no master unit). A rate no clock and divider can reach (0 or less,
        above 2**32 - 1 Hz) raises ValueError and sends nothing."""
        return self._set_rate("dac.set_rate()", hz)

    def _set_rate(self, label: str, hz: Frequency) -> Optional[float]:
        value = reachable_hz(hz, label.replace(" = ...", ""))
        got = self._call(label, "set_rate", value).values.get("rate_hz")
        return None if got is None else float(got)

    def _get_clock(self) -> float:
        """Clock frequency in Hz as the driver reports it. Set with a number or SI string."""
        return float(self._call("dac.clock", "get_clock")["clock_hz"])

    def _set_clock(self, hz: Frequency) -> None:
        self.set_clock(hz)

    clock = _Setting(_get_clock, _set_clock)

    def _get_clock_source(self) -> Union[ClockSource, int, None]:
        """Clock source the driver holds (a :class:`ClockSource`, or the number where it has
        no name): the master unit's clock-source register, 0 without a master unit. This
        device selects no source (its clock is the device clock), so a source set with
        :meth:`set_clock` is not applied and does not show here."""
        return as_enum(ClockSource, int(self._call("dac.clock_source", "get_clock")["source"]))

    def _set_clock_source(self, source: Union[ClockSource, int, str]) -> None:
        self.set_clock(self.clock, source=source)

    clock_source = _Setting(_get_clock_source, _set_clock_source)

    def set_clock(self, hz: Frequency, *, source: Union[ClockSource, int, str] = 1,
                  rate: Optional[Frequency] = None) -> Result:
        """Sets clock source and frequency (with ``rate`` also the sampling rate, in one
        command). ``source`` is a :class:`ClockSource`, its name (``"refgen1"``) or a number.
        ``values`` holds what the driver applied: ``source`` is the source it holds (this
        device selects none, so not the request; a note says so)."""
        clock = reachable_hz(hz, "dac.set_clock(hz)")
        src = choice(ClockSource, source, "dac.set_clock(source=...)")
        r_hz = None if rate is None else reachable_hz(rate, "dac.set_clock(rate=...)")
        return self._call("dac.set_clock()", "set_clock", clock, src, r_hz)

    def _get_master(self) -> Master:
        """Master unit: a :class:`Master` (``Master.NONE``, ``DAC``, ``MAIN``, ``BOTH``). Set
        with a member, ``"none"``, ``"dac"``, ``"main"``, ``"both"`` or the number 0 to 3."""
        return Master(int(self._call("dac.master", "get_master")["master"]) & 3)

    def _set_master(self, mode: Union[Master, int, str]) -> None:
        n = choice(Master, mode, "dac.master", bits=2)
        self._call("dac.master = ...", "set_master", n)

    master = _Setting(_get_master, _set_master)

    def _get_start_mode(self) -> Dict[str, int]:
        """Start and stop conditions (master unit register 5)."""
        return {k: int(v) for k, v in self._call("dac.start_mode", "get_start_mode")
                .values.items()}

    def _set_start_mode(self, fields: Mapping[str, int]) -> None:
        self.set_start_mode(**fields)

    start_mode = _Setting(_get_start_mode, _set_start_mode)

    def set_start_mode(self, *, start_source: Union[StartSource, int, str] = 0,
                       start_invert: int = 0, start_mode: int = 0,
                       stop_source: Union[StartSource, int, str] = 0, stop_invert: int = 0,
                       flag15: int = 0) -> Result:
        """Sets the start and stop conditions; fields not given are 0. Sources are
        :class:`StartSource` members, their names or numbers 0 to 31."""
        f = "dac.set_start_mode({}=...)"
        args = (choice(StartSource, start_source, f.format("start_source"), bits=5),
                word(start_invert, f.format("start_invert"), 1),
                word(start_mode, f.format("start_mode"), 1),
                choice(StartSource, stop_source, f.format("stop_source"), bits=5),
                word(stop_invert, f.format("stop_invert"), 1),
                word(flag15, f.format("flag15"), 1))
        return self._call("dac.set_start_mode()", "set_start_mode", *args)

    # ----- channels and data format -----
    @property
    def mask(self) -> int:
        """Channel mask (DacUnit register 16, bits 0-15)."""
        return int(self._call("dac.mask", "get_mask")["mask"])

    @mask.setter
    def mask(self, mask: int) -> None:
        self._call("dac.mask = ...", "set_mask", word(mask, "dac.mask", 16))

    @property
    def channel_count(self) -> int:
        """Channels of the module."""
        return self.config["channel_count"]

    def _count(self) -> int:
        if self._channel_count is None:
            self._channel_count = self.channel_count
        return self._channel_count

    def _channel(self, channel: int, label: str) -> int:
        return channel_list([channel], self._count(), label)[0]

    def _get_channels(self) -> List[int]:
        """The channels the mask selects, numbered from 0 (bits of the mask at or above the
        channel count select nothing). Set with a list of channels the module has; another
        number raises ValueError and sends nothing."""
        mask, count = self.mask, self._count()
        return [c for c in range(min(count, 32)) if mask >> c & 1]

    def _set_channels(self, chans: Iterable[int]) -> None:
        mask = 0
        for c in channel_list(chans, self._count(), "dac.channels"):
            mask |= 1 << c
        self.mask = mask

    channels = _Setting(_get_channels, _set_channels)

    def _get_code_type(self) -> Union[CodeType, int]:
        """Code type of the sample data: :class:`CodeType` (``OFFSET_BINARY`` 0,
        ``TWOS_COMPLEMENT`` 1; another number of the 4-bit field as it is). Set with a member,
        its name or a number."""
        return as_enum(CodeType, int(self._call("dac.code_type", "get_code_type")["code_type"]))

    def _set_code_type(self, n: Union[CodeType, int, str]) -> None:
        self._call("dac.code_type = ...", "set_code_type",
                   choice(CodeType, n, "dac.code_type", bits=4))

    code_type = _Setting(_get_code_type, _set_code_type)

    @property
    def data_format(self) -> int:
        """Data format (DacUnit register 18, bits 0-7)."""
        return int(self._call("dac.data_format", "get_format")["format"])

    @data_format.setter
    def data_format(self, n: int) -> None:
        self._call("dac.data_format = ...", "set_format", word(n, "dac.data_format", 8))

    def gain(self, channel: int, value: Optional[float] = None) -> Optional[float]:
        """Gain code of ``channel``: reads it, or sets it and returns what was applied. A
        channel the module does not have raises ValueError and sends nothing."""
        ch = self._channel(channel, "dac.gain(channel)")
        got = self._call("dac.gain()", "gain", ch, None if value is None else float(value))
        v = got.values.get("gain")
        return None if v is None else float(v)

    def out_range(self, channel: int, mv: Optional[Voltage] = None) -> Optional[float]:
        """Output range of ``channel`` in mV (a number of mV, or ``"250mV"``, ``"0.25V"``):
        reads it, or sets it and returns what was applied."""
        ch = self._channel(channel, "dac.out_range(channel)")
        m = None if mv is None else millivolts(mv, "dac.out_range(mv)")
        v = self._call("dac.out_range()", "out_range", ch, m).values.get("out_range_mv")
        return None if v is None else float(v)

    def bias(self, channel: int, mv: Optional[Voltage] = None) -> Optional[float]:
        """Bias of ``channel`` in mV (number or ``"-10mV"``): reads it, or sets it and returns
        what the driver holds (the notes say when that is not what was asked)."""
        ch = self._channel(channel, "dac.bias(channel)")
        m = None if mv is None else millivolts(mv, "dac.bias(mv)")
        v = self._call("dac.bias()", "bias", ch, m).values.get("bias_mv")
        return None if v is None else float(v)

    def ctrl_bit7(self, on: Optional[bool] = None) -> bool:
        """Bit 7 of the DacUnit control register: reads it, or sets it."""
        arg = None if on is None else int(bool(on))
        return bool(self._call("dac.ctrl_bit7()", "ctrl_bit7", arg)["ctrl_bit7"])

    def reg9_low(self, n: Optional[int] = None) -> int:
        """Bits 0-3 of DacUnit register 9: reads them, or sets them."""
        arg = None if n is None else word(n, "dac.reg9_low(n)", 4)
        return int(self._call("dac.reg9_low()", "reg9_low", arg)["reg9_low"])

    def reg9_bit7(self, on: Optional[bool] = None) -> bool:
        """Bit 7 of DacUnit register 9: reads it, or sets it."""
        arg = None if on is None else int(bool(on))
        return bool(self._call("dac.reg9_bit7()", "reg9_bit7", arg)["reg9_bit7"])

    # ----- trigger and counters -----
    @property
    def enabled(self) -> bool:
        """The output's enable bit as the board holds it (the driver has no command that reads
        it). Setting sends DAC_CMD_ENABLE."""
        return bool(self._call("dac.enabled", "get_enable")["enable"])

    @enabled.setter
    def enabled(self, on: bool) -> None:
        self._call("dac.enabled = ...", "set_enable", bool(on))

    def start(self) -> Result:
        """DAC_CMD_ENABLE on: starts the output."""
        return self._call("dac.start()", "set_enable", True)

    def stop(self) -> Result:
        """DAC_CMD_ENABLE off: stops the output."""
        return self._call("dac.stop()", "set_enable", False)

    def _counter(self, name: str, value: Optional[int], enable: bool) -> Tuple[int, bool]:
        label = f"dac.{name}()"
        arg = None if value is None else word(value, f"dac.{name}(value)")
        v = self._call(label, "counter", name, arg, bool(enable)).values
        return int(v["counter"]), bool(v["enable"])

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
        return self._call("dac.fifo_reset()", "fifo_reset")

    def main_pulse(self) -> Result:
        """Pulses bit 4 of MainUnit register 9."""
        return self._call("dac.main_pulse()", "main_pulse")

    def aux_action(self) -> Result:
        """The auxiliary action of the service."""
        return self._call("dac.aux_action()", "aux_action")

    # ----- device sub-commands (DAC_CMD_SET_SPECIFIC) -----
    def set_reg9_fields(self, b1: int, b2: int, f34: int) -> Result:
        """Sub-command 64: DacUnit register 9 bit 1 := b1, bit 2 := b2, bits 3-4 := f34."""
        f = "dac.set_reg9_fields({})"
        return self._call("dac.set_reg9_fields()", "specific", 64,
                          [word(b1, f.format("b1")), word(b2, f.format("b2")),
                           word(f34, f.format("f34"))])

    def load_table(self, entries: Sequence[int], *, flag: Optional[int] = None) -> Result:
        """Sub-command 65: loads the 14 table entries and switches the table on."""
        words = [word(e, "dac.load_table(entries)") for e in entries]
        if len(words) != 14:
            raise ArgumentError(f"dac.load_table(entries): {len(words)} entries: give 14")
        f = None if flag is None else word(flag, "dac.load_table(flag=...)")
        return self._call("dac.load_table()", "load_table", words, f)

    def table_off(self) -> Result:
        """Sub-command 66: clears bit 5 of DacUnit register 9."""
        return self._call("dac.table_off()", "specific", 66, [])

    def set_reg9_bit8(self, on: int) -> Result:
        """Sub-command 67: bit 8 of DacUnit register 9 := (on != 0)."""
        return self._call("dac.set_reg9_bit8()", "specific", 67,
                          [word(on, "dac.set_reg9_bit8(on)")])

    def set_reg9_bit0_inv(self, flag: int) -> Result:
        """Sub-command 68: bit 0 of DacUnit register 9 := (flag == 0)."""
        return self._call("dac.set_reg9_bit0_inv()", "specific", 68,
                          [word(flag, "dac.set_reg9_bit0_inv(flag)")])

    def write_ctrl_word(self, index: int, value: int) -> Result:
        """Sub-command 69: MainUnit register 14 := (index + 3) << 8 | (value & 0x7F)."""
        f = "dac.write_ctrl_word({})"
        return self._call("dac.write_ctrl_word()", "specific", 69,
                          [word(index, f.format("index")), word(value, f.format("value"))])

    def set_count(self, n: int) -> Result:
        """Sub-command 70: count n (DacUnit registers 10/11 := n - 1, register 9 bit 7)."""
        return self._call("dac.set_count()", "specific", 70, [word(n, "dac.set_count(n)")])

    def specific(self, code: int, *words: int) -> Result:
        """DAC_CMD_SET_SPECIFIC with any sub-command ``code`` and argument words."""
        return self._call("dac.specific()", "specific", word(code, "dac.specific(code)"),
                          [word(w, "dac.specific(words)") for w in words])

    # ----- settings files -----
    def save(self, path: PathLike, *, section: Optional[str] = None) -> Result:
        """DAC_CMD_WRITE_INI: saves the settings into ``section`` (default: the service name
        given to open, else DACVELMAR) of an INI file. Raises unless the driver saved."""
        return self._call("dac.save()", "save", os.fspath(path), section)

    def load(self, path: PathLike, *, section: Optional[str] = None,
             defaults_if_missing: bool = False) -> Result:
        """DAC_CMD_READ_INI: loads the settings from a section of an INI file. A file that does
        not exist raises HostError and applies nothing, unless ``defaults_if_missing`` asks for
        the driver's defaults; a section that does not exist gives the driver's defaults, with a
        HostWarning saying so."""
        return self._call("dac.load()", "load", os.fspath(path), section,
                          bool(defaults_if_missing))

    def dialog(self) -> Result:
        """DAC_CMD_PROP_DIALOG: opens the property dialog (needs a display and the driver's
        dialog library, which the Debian package mdacvelmar-dialog installs); the service is
        brought up first when it is not. ``values``: the dialog's result, whether its library
        loaded, and where it did not, the file tried and the loader's reason."""
        return self._call("dac.dialog()", "dialog")

    # ----- the board -----
    def regs(self) -> Result:
        """The board's register state (``text`` has the lines; not traced)."""
        return self._call("dac.regs()", "regs")

    def board_set(self, unit: int, reg: int, value: int, *, direct: bool = False) -> Result:
        """Presets a register of the board (not traced), e.g. a status."""
        f = "dac.board_set({})"
        return self._call("dac.board_set()", "board_set", word(unit, f.format("unit")),
                          word(reg, f.format("reg")), word(value, f.format("value")),
                          bool(direct))

    def board_reset(self) -> Result:
        """Starts the board afresh with a new module: a named board loses its registers and the
        driver's shared service state (its board process ends); the session goes on with the
        fresh board, not yet brought up."""
        r = self._call("dac.board_reset()", "board_reset")
        self._channel_count = None
        return r

    def board_register(self, unit: int, reg: int, *, direct: bool = False) -> int:
        """A register of the board as it holds it now (not traced, no driver call)."""
        with self._lock:
            return int(self._h().board_register(word(unit, "dac.board_register(unit)"),
                                                word(reg, "dac.board_register(reg)"),
                                                bool(direct)))

    # ----- samples -----
    def write(self, samples: npt.ArrayLike, *, unit: str) -> Result:
        """DAC_CMD_PUT_DATA with ``samples``: one column per channel the mask selects (in
        :attr:`channels` order), one row per frame; a 1-D array for one channel.

        ``unit`` is ``"V"`` or ``"mV"`` (encoded after the module's code type, width and range;
        values outside the range are clamped with a HostWarning) or ``"code"`` (integer code
        words as the module reads them, 0 to 2**bits - 1; with two's complement also as
        negative numbers from -2**(bits - 1)). ``values`` of the result: samples, bits, code
        type, min/max code, bytes handed over.
        """
        if unit not in ("V", "mV", "code"):
            raise ArgumentError(f"dac.write(unit=...): {unit!r}: give 'V', 'mV' or 'code'")
        with self._lock:
            host = self._h()
            fmt = host.format()
            host.take_pending()
            codes, payload = self._samples(samples, unit, fmt, "dac.write")
            reply = host.put_bytes(payload) if codes else host.put_millivolts(payload)
            return self._finish(reply, "dac.write()")

    def _samples(self, samples: npt.ArrayLike, unit: str, fmt: Mapping[str, Any],
                 label: str) -> Tuple[bool, Any]:
        """The samples checked against the channels the mask selects: (True, packed code
        words) for unit "code", else (False, millivolts flattened frame by frame)."""
        arr = np.asarray(samples)
        if arr.ndim == 1:
            arr = arr[:, np.newaxis]
        if arr.ndim != 2 or arr.shape[0] == 0:
            raise ArgumentError(f"{label}(samples): shape {arr.shape}: give frames x "
                                "channels (or 1-D)")
        mask, count = int(fmt["mask"]), int(fmt["channel_count"])
        selected = [c for c in range(min(count, 32)) if mask >> c & 1]
        if not selected:
            raise ArgumentError(f"{label}(): the channel mask 0x{mask:X} selects no "
                                f"channel of the {count}: set dac.channels first")
        if arr.shape[1] != len(selected):
            raise ArgumentError(f"{label}(samples): {arr.shape[1]} columns for "
                                f"{len(selected)} selected channels {selected}")
        if unit == "code":
            if not np.issubdtype(arr.dtype, np.integer):
                raise ArgumentError(f"{label}(samples): unit 'code' takes integer code words")
            bits = int(fmt["bits"])
            if int(fmt["code_type"]) == CodeType.TWOS_COMPLEMENT:
                lo, hi = -(1 << (bits - 1)), (1 << bits) - 1
            else:
                lo, hi = 0, (1 << bits) - 1
            if arr.min() < lo or arr.max() > hi:
                raise ArgumentError(f"{label}(samples): codes {arr.min()}..{arr.max()} "
                                    f"outside {lo}..{hi} of a {bits}-bit word")
            dtype = "<u2" if bits <= 16 else "<u4"
            packed = (arr.astype(np.int64) & ((1 << bits) - 1)).astype(dtype)
            return True, packed.tobytes()
        mv = np.asarray(arr, dtype=np.float64)
        if unit == "V":
            mv = mv * 1000.0
        if not np.isfinite(mv).all():
            raise ArgumentError(f"{label}(samples): not every value is a finite number")
        return False, np.ascontiguousarray(mv).reshape(-1)

    def stream(self, arrays: Iterable[npt.ArrayLike], *, unit: str = "V",
               timeout: float = 5.0) -> Result:
        """Plays the arrays one after the other, continuously, at the programmed rate: the
        board plays in time, and each array waits for room in the FIFO (``timeout`` seconds at
        most without progress, else HostError). Each array is as :meth:`write` takes it (frames
        x channels the mask selects, or 1-D), in ``unit`` "V", "mV" or "code"; a generator may
        make them as the output plays. An underrun (the arrays came slower than the rate) is an
        :class:`UnderrunWarning`; Ctrl-C (KeyboardInterrupt) stops the output and is raised
        again. At the end the FIFO plays out, then the output stops. ``values``: frames,
        samples, underruns.
        """
        if unit not in ("V", "mV", "code"):
            raise ArgumentError(f"dac.stream(unit=...): {unit!r}: give 'V', 'mV' or 'code'")
        frames = samples = underruns = 0
        with self._lock:
            host = self._h()
            fmt = host.format()
            host.take_pending()
            try:
                host.stream_start()
            except RuntimeError as e:
                raise HostError(f"dac.stream(): {e}") from None
            drained = False
            try:
                for a in arrays:
                    codes, payload = self._samples(a, unit, fmt, "dac.stream")
                    reply = host.stream_write(payload, codes, float(timeout))
                    frames += int(reply["frames"])
                    samples += int(reply["frames"]) * len(fmt["selected"])
                    if reply["clipped"]:
                        _warn(HostWarning("dac.stream()", f"{reply['clipped']} samples lie "
                                          "outside the output range and were clamped to its "
                                          "ends"))
                    if reply["underruns"]:
                        underruns += int(reply["underruns"])
                        _warn(UnderrunWarning("dac.stream()", int(reply["underruns"]), frames))
                    if reply["error"]:
                        raise HostError(f"dac.stream(): {reply['error']}")
                drained = True
            finally:
                end = host.stream_finish(drained)
            late = int(end.get("underruns", 0)) - underruns
            if late > 0:
                underruns += late
                _warn(UnderrunWarning("dac.stream()", late, frames))
            if end.get("error"):
                raise HostError(f"dac.stream(): {end['error']}")
        return Result("dac.stream()", None, None,
                      {"frames": frames, "samples": samples, "underruns": underruns})

    def preview(self) -> Preview:
        """What the last :meth:`write` handed to the board, decoded on the programmed time
        axis. Raises HostError when no data command ran in this session or the last one
        handed nothing to the board."""
        with self._lock:
            host = self._h()
            if not host.have_data():
                raise HostError("dac.preview(): no data was written in this session "
                                "(dac.write() first)")
            if host.last_data() is None:
                raise HostError("dac.preview(): the last dac.write() handed nothing to the "
                                "board")
            fmt, channels, mv, codes = host.decode()
            host.take_pending()
        rate = float(fmt["rate_hz"]) if fmt["rate_hz"] > 0 else None
        frames = np.arange(mv.shape[0], dtype=np.float64)
        time = frames / rate if rate else frames
        return Preview(time, mv, codes, list(channels), rate, int(fmt["code_type"]),
                       int(fmt["bits"]), float(fmt["range_mv"]))

    def draw_preview(self, path: PathLike) -> Result:
        """An SVG picture of what the last :meth:`write` handed to the board, as velmarctl
        draws it (the host library's): one trace per channel on the programmed time axis."""
        p = self.preview()
        with self._lock:
            text = self._h().preview_svg()
        try:
            with builtins.open(path, "w", encoding="utf-8") as f:
                f.write(text)
        except OSError as e:
            raise HostError(f"dac.draw_preview(): cannot write {os.fspath(path)!r}: "
                            f"{e.strerror}") from e
        return Result("dac.draw_preview()", None, None,
                      {"file": os.fspath(path), "frames": int(p.mv.shape[0]),
                       "channels": len(p.channels)})

    def last_data(self) -> Optional[bytes]:
        """The bytes the board received from the last data command; None when there was none
        or nothing arrived."""
        with self._lock:
            data = self._h().last_data()
        return None if data is None else bytes(data)


def _init_keys(init: Union[None, Mapping[str, Any], Iterable[str]]) -> List[Tuple[str, str]]:
    """The init-data keys as (name, value) pairs, each that fits the driver's record."""
    if init is None:
        return []
    what = "velmar.open(init=...)"
    pairs: List[Tuple[str, str]] = []
    if isinstance(init, Mapping):
        pairs = [(str(k).strip(), str(v).strip()) for k, v in init.items()]
    elif isinstance(init, str):
        raise ArgumentTypeError(f"{what}: give a mapping or a list of 'key=value' texts")
    else:
        for text in init:
            name, eq, value = str(text).partition("=")
            if not eq and name.strip().lower() not in ("#begin", "#end"):
                raise ArgumentError(f"{what}: {text!r} has no '=' (give 'name=value')")
            pairs.append((name.strip(), value.strip()))
    for name, value in pairs:
        if not name:
            raise ArgumentError(f"{what}: a key has no name (give 'name=value')")
        if len(name.encode()) > 31:
            raise ArgumentError(f"{what}: key name {name!r} is longer than 31 bytes")
        if len(value.encode()) > 259:
            raise ArgumentError(f"{what}: the value of {name!r} is longer than 259 bytes")
    return pairs


def _unit_map(units: Union[None, str, Mapping[int, int]]) -> Optional[List[Tuple[int, int]]]:
    """The unit map as (unit, ID) pairs: "2=1,5=12" or {2: 1, 5: 12}; "none" (or {}) for a
    carrier without units; None keeps the board's own."""
    if units is None:
        return None
    what = "velmar.open(units=...)"
    pairs: List[Tuple[int, int]] = []
    if isinstance(units, str):
        if units.strip().lower() == "none":
            return []
        for item in units.split(","):
            unit_text, _, id_text = item.partition("=")
            try:
                pairs.append((int(unit_text.strip(), 0), int(id_text.strip(), 0)))
            except ValueError:
                raise ArgumentError(f"{what}: {item!r} is not UNIT=ID (as '2=1,5=12', or "
                                    "'none')") from None
        if not pairs:
            raise ArgumentError(f"{what}: empty unit map (give 'none' for no units)")
    else:
        pairs = [(word(u, what), word(i, what)) for u, i in units.items()]
    for u, i in pairs:
        if not 0 <= u <= 15:
            raise ArgumentError(f"{what}: unit {u} is not a unit number 0 to 15")
        word(i, what)
    return pairs


def list_boards() -> List[str]:
    """The named boards that exist on this machine (their board process runs), sorted: the
    names ``velmar.open(board=...)`` and ``velmarctl --board`` share."""
    return sorted(_bridge.list_boards())


def open(board: Optional[str] = None, lib: Optional[PathLike] = None,
         init: Union[None, Mapping[str, Any], Iterable[str]] = None,
         id_image: Optional[PathLike] = None, name: Optional[str] = None,
         pid: Optional[int] = None, *, registers: Optional[Registers] = None,
         host_id: Optional[int] = None, units: Union[None, str, Mapping[int, int]] = None,
         slot: int = 0,
         stop_on_error: bool = True) -> Dac:
    """Loads the driver and makes one module; returns a :class:`Dac`.

    board: a name: the persistent shared board that ``velmarctl --board NAME`` uses too (its
        board process is started when none runs), so scripts and velmarctl act on one board;
        None: a private board of this session's own. :func:`list_boards` names those that run.
    lib: the driver library file (default: ``VELMAR_LIB``, else the one inside the package,
        else the system's ``libmdacvelmar.so.1``).
    init: init-data keys ({"bits": 14} or ["bits=14"]): the module is made by SIDE_initData;
        without, by SIDE_initAuto.
    id_image: an identification image file (default: the built-in EKODACVelmar image).
    name: service name (default: DACVELMAR on a board, a name of the session's own without).
    pid: pid of the built-in image (default: the board's, or the session's own).
    registers: an object with read/write/write_buffer (see :class:`Registers`) that does the
        register accesses instead of a virtual board (not with ``board``).
    host_id: the host identification word; units: the board's unit map ("2=1,5=12" or
        {2: 1, 5: 12}; "none" for none); slot: the service's slot number.
    stop_on_error: when an exception leaves ``with velmar.open(...) as dac:``, stop the
        output (DAC_CMD_ENABLE 0) before the module is cleaned up (default True).
    """
    lib_path = _bridge.driver_path(lib)
    id_path = os.fspath(id_image) if id_image is not None else ""
    if id_path and pid is not None:
        raise ArgumentError("velmar.open(pid=...): only for the built-in image, not with "
                            "id_image=")
    keys = _init_keys(init)
    unit_map = _unit_map(units)
    if board is not None:
        err = _velmar.check_board_name(board)
        if err:
            raise ArgumentError(f"velmar.open(board=...): {err}")
        if registers is not None:
            raise ArgumentError("velmar.open(registers=...): a named board keeps its own "
                                "registers (give board= or registers=, not both)")
    if registers is not None:
        for m in ("read", "write"):
            if not callable(getattr(registers, m, None)):
                raise ArgumentTypeError(f"velmar.open(registers=...): the object has no {m}"
                                        "(unit, reg, ...) method")
    if board is not None:
        args = _bridge.serve_args(lib_path, board, id_path, keys, name, pid, host_id,
                                  unit_map, slot) + (["--init-data"] if init is not None else [])
        _bridge.ensure_board(args, board)
    host = _velmar.Host()
    options = _velmar.Options(lib_path, board or "", id_path, keys, init is not None, name, pid,
                              host_id, unit_map, slot)
    opened = host.open(options, registers)
    if opened["error"]:
        host.close()
        err = _bridge.python_words(opened["error"])
        if opened["load_failed"]:
            raise LibraryError(err)
        if opened["status"]:
            raise DriverError(opened["status"], _velmar.status_name(opened["status"]),
                              "velmar.open()", [err])
        raise HostError(err)
    for w in opened["warnings"]:
        _warn(HostWarning("velmar.open()", _bridge.python_words(w)))
    dac = Dac(host, board, registers, stop_on_error)
    if board is not None:
        # The driver of this process learns the units from an availability query, as every
        # client of a board does first; the board's first one brings it up.
        dac.avail()
    return dac


"""Values as Python callers give them: frequencies and voltages as numbers or SI strings,
named choices as enums (strings still accepted), checked before anything is sent."""

from __future__ import annotations

import enum
import math
import re
from typing import Iterable, List, Type, TypeVar, Union

from ._errors import ArgumentError

__all__ = ["ClockSource", "CodeType", "Master", "StartSource", "Frequency", "Voltage",
           "MAX_FREQUENCY_HZ"]

# Clock frequencies are 32-bit words of Hz in the driver; the rate is clock / divider with a
# 32-bit divider of at least 1, so no clock and divider reach a rate above 2^32 - 1 Hz.
MAX_FREQUENCY_HZ = 4294967295.0

Frequency = Union[float, int, str]
Voltage = Union[float, int, str]

_NUMBER = r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
_HZ = re.compile(rf"^\s*({_NUMBER})\s*([kKMGg]?)\s*(hz)?\s*$", re.IGNORECASE)
_HZ_FORMS = ("a number of Hz (1e6), or a string such as '1MHz', '1.5 MHz', '600kHz', "
             "'2.5GHz', '400e6', '100k', '1M'")
_MV = re.compile(rf"^\s*({_NUMBER})\s*(mV|V)?\s*$")
_MV_FORMS = "a number of millivolts (250), or a string such as '250mV', '250 mV', '0.25V'"


def hz(value: Frequency, what: str) -> float:
    """A frequency in Hz from a number or an SI string; ArgumentError naming the accepted
    forms when it is neither, or when it is not finite."""
    if isinstance(value, bool):
        raise ArgumentError(f"{what}: {value!r} is not a frequency: give {_HZ_FORMS}")
    if isinstance(value, (int, float)):
        out = float(value)
    elif isinstance(value, str):
        m = _HZ.match(value)
        if not m or (m.group(2) in ("m", "g") and not m.group(3)):
            raise ArgumentError(f"{what}: {value!r} is not a frequency: give {_HZ_FORMS}")
        scale = {"": 1.0, "k": 1e3, "m": 1e6, "g": 1e9}[m.group(2).lower()]
        out = float(m.group(1)) * scale
    else:
        raise ArgumentError(f"{what}: {value!r} is not a frequency: give {_HZ_FORMS}")
    if not math.isfinite(out):
        raise ArgumentError(f"{what}: {value!r} is not a finite frequency")
    return out


def reachable_hz(value: Frequency, what: str) -> float:
    """A rate or clock frequency the driver can hold: above 0 and at most 2^32 - 1 Hz (no clock
    and divider reach more)."""
    out = hz(value, what)
    if not 0.0 < out <= MAX_FREQUENCY_HZ:
        raise ArgumentError(f"{what}: {value!r} cannot be reached: clock and rate are above "
                            f"0 Hz and at most {MAX_FREQUENCY_HZ:.0f} Hz (a 32-bit clock "
                            "divided by at least 1)")
    return out


def millivolts(value: Voltage, what: str) -> float:
    """Millivolts from a number (mV) or a string with 'mV' or 'V'."""
    if isinstance(value, bool):
        raise ArgumentError(f"{what}: {value!r} is not a voltage: give {_MV_FORMS}")
    if isinstance(value, (int, float)):
        out = float(value)
    elif isinstance(value, str):
        m = _MV.match(value)
        if not m:
            raise ArgumentError(f"{what}: {value!r} is not a voltage: give {_MV_FORMS}")
        out = float(m.group(1)) * (1000.0 if m.group(2) == "V" else 1.0)
    else:
        raise ArgumentError(f"{what}: {value!r} is not a voltage: give {_MV_FORMS}")
    if not math.isfinite(out):
        raise ArgumentError(f"{what}: {value!r} is not a finite voltage")
    return out


class Master(enum.IntEnum):
    """Which unit is master (clocks the output): the master bits the driver reports."""

    NONE = 0
    DAC = 1
    MAIN = 2
    BOTH = 3


class CodeType(enum.IntEnum):
    """Code type of the sample data (DacUnit register 18, bits 8-11)."""

    OFFSET_BINARY = 0
    TWOS_COMPLEMENT = 1


class ClockSource(enum.IntEnum):
    """Clock source numbers with a frequency the module's configuration gives. Any other
    number (0 to 2^32 - 1) may be given as an int; the driver reports 0 Hz for it."""

    SYSREF = 0  # system reference generator ("sysrefgen")
    REFGEN1 = 1  # reference generator 1 ("refgen1")
    REFGEN2 = 2  # reference generator 2 ("refgen2")
    EXTERNAL = 3  # external clock ("extclk"); 4, 12 and 13 are external too
    EXTERNAL_4 = 4
    MAIN_DERIVED = 7  # what a master MainUnit's start mode leaves in its clock register
    EXTERNAL_12 = 12
    EXTERNAL_13 = 13


class StartSource(enum.IntEnum):
    """Start and stop sources (5-bit fields of the master unit's register 5). The module gives
    the sources no names: they are numbers 0 to 31 of the carrier's wiring, given as ints.
    DEFAULT is the source a module starts with and a settings file without the key loads."""

    DEFAULT = 0


E = TypeVar("E", bound=enum.IntEnum)


def choice(enum_type: Type[E], value: Union[E, int, str], what: str, bits: int = 32) -> int:
    """The number of a named choice: the enum member, its name as a string (any case, '-'
    for '_'), or a number that fits the field."""
    if isinstance(value, enum.IntEnum):
        return int(value)
    if isinstance(value, str):
        key = value.strip().upper().replace("-", "_").replace(" ", "_")
        if key in enum_type.__members__:
            return int(enum_type.__members__[key])
        names = ", ".join(repr(n.lower()) for n in enum_type.__members__)
        raise ArgumentError(f"{what}: {value!r} is not one of {names} "
                            f"(or velmar.{enum_type.__name__} member, or a number)")
    if isinstance(value, bool) or not isinstance(value, int):
        raise ArgumentError(f"{what}: {value!r} is not a velmar.{enum_type.__name__}, a "
                            "name or a number")
    if not 0 <= value < (1 << bits):
        raise ArgumentError(f"{what}: {value} does not fit the field (0 to {(1 << bits) - 1})")
    return value


def as_enum(enum_type: Type[E], value: int) -> Union[E, int]:
    """The enum member for value, or the bare number when it has no name."""
    try:
        return enum_type(value)
    except ValueError:
        return value


def word(value: int, what: str, bits: int = 32) -> int:
    """An integer that fits a field of ``bits`` bits."""
    if isinstance(value, bool) or not isinstance(value, int):
        try:
            import operator
            value = operator.index(value)
        except TypeError:
            raise ArgumentError(f"{what}: {value!r} is not an integer") from None
    if not 0 <= value < (1 << bits):
        raise ArgumentError(f"{what}: {value} does not fit (0 to {(1 << bits) - 1})")
    return int(value)


def channel_list(chans: Iterable[int], count: int, what: str) -> List[int]:
    """Channel numbers (0-based), each one the module has."""
    out: List[int] = []
    for c in chans:
        n = word(c, what)
        if n >= count:
            raise ArgumentError(f"{what}: channel {n}: the module has {count} channel"
                                f"{'' if count == 1 else 's'} (0 to {count - 1})")
        out.append(n)
    return out

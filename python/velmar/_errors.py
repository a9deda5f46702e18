"""Exceptions and warnings of the velmar package.

Every exception the package raises is a :class:`Error`: :class:`DriverError` (the driver
answered an error status), :class:`HostError` (the package could not do what was asked),
:class:`LibraryError` (the driver cannot be loaded; also an ``OSError``) and
:class:`ArgumentError` (a value refused before anything was sent; also a ``ValueError``).
An exception a ``registers=`` object raises reaches the caller as it was raised.
"""

from __future__ import annotations

from typing import Sequence


def _severity(code: int) -> int:
    return (code >> 30) & 3


def is_error(code: int) -> bool:
    """True for a status word whose severity bits say error (0xC...)."""
    return _severity(code) == 3


def is_warning(code: int) -> bool:
    """True for a status word that is neither success nor error."""
    return _severity(code) in (1, 2)


def _message(code: int, name: str, command: str, notes: Sequence[str]) -> str:
    # The first note may repeat the name before the meaning: the message says it once.
    said = [n[len(name) + 2:] if n.startswith(name + ": ") else n for n in notes]
    return f"{command}: {name} (0x{code:08X})" + (": " + "; ".join(said) if said else "")


class Error(Exception):
    """Base class of every exception the velmar package raises."""


class DriverError(Error):
    """The driver returned an error status word.

    Attributes: ``code`` (the status word), ``name`` (``"ERR_FAILED"``, ...), ``command`` (the
    method that sent the command, ``"dac.save()"``, or ``"dac.raw(0x...)"``), ``notes`` (what
    the status means here, the reason where it can be told, whether a register was reached).
    Nothing that raised this was applied unless ``trace`` shows a register write.
    """

    def __init__(self, code: int, name: str, command: str, notes: Sequence[str] = (),
                 trace: Sequence[object] = ()) -> None:
        self.code = code
        self.name = name
        self.command = command
        self.notes = list(notes)
        self.trace = list(trace)
        super().__init__(_message(code, name, command, self.notes))


class HostError(Error, RuntimeError):
    """Something the package itself could not do: a board that cannot be had, a preview
    without data, a file that does not exist, a Dac used in a process it was not opened in.
    The driver may not have been called at all."""


class LibraryError(Error, OSError):
    """The driver library cannot be loaded (no such file, not a driver, an export missing)."""


class ArgumentError(Error, ValueError):
    """A value the package refuses before anything is sent: a malformed frequency, a channel
    the module does not have, a rate no clock and divider reach, a name it does not know."""


class ArgumentTypeError(Error, TypeError):
    """An argument of the wrong kind (a ``registers=`` object without ``read``/``write``)."""


class DriverWarning(UserWarning):
    """The driver returned a warning status word (``WARN_NOT_APPLICABLE``, ...).

    The command ran, but the driver says it did not (or not wholly) apply: ``notes`` tell what.
    Attributes as :class:`DriverError`.
    """

    def __init__(self, code: int, name: str, command: str, notes: Sequence[str] = ()) -> None:
        self.code = code
        self.name = name
        self.command = command
        self.notes = list(notes)
        super().__init__(_message(code, name, command, self.notes))


class HostWarning(UserWarning):
    """A remark of the host on a command that succeeded: a request outside the module's
    configured range, samples clamped to the output range, and the like."""

    def __init__(self, command: str, text: str) -> None:
        self.command = command
        self.text = text
        super().__init__(f"{command}: {text}")


class UnderrunWarning(HostWarning):
    """The board ran out of samples while it played a stream (:meth:`Dac.stream`): the
    samples came slower than the rate. ``count``: underruns; ``frames``: frames handed over
    when it was seen."""

    def __init__(self, command: str, count: int, frames: int) -> None:
        self.count = count
        self.frames = frames
        super().__init__(command, f"{count} underrun{'s' if count != 1 else ''}: the board ran "
                                  f"out of samples (after {frames} frames handed over)")

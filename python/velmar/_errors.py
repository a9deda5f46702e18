"""Exceptions and warnings of the velmar package."""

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
    # velmarctl's first note repeats the name before the meaning: the message says it once.
    said = [n[len(name) + 2:] if n.startswith(name + ": ") else n for n in notes]
    return f"{command}: {name} (0x{code:08X})" + (": " + "; ".join(said) if said else "")


class DriverError(Exception):
    """The driver returned an error status word.

    Attributes: ``code`` (the status word), ``name`` (``"ERR_FAILED"``, ...), ``command`` (the
    velmarctl command or ``"raw 0x..."``), ``notes`` (what velmarctl adds: what the status means
    here, the reason where it can tell, whether a register was reached). Nothing that raised this
    was applied unless ``trace`` shows a register write.
    """

    def __init__(self, code: int, name: str, command: str, notes: Sequence[str] = (),
                 trace: Sequence[object] = ()) -> None:
        self.code = code
        self.name = name
        self.command = command
        self.notes = list(notes)
        self.trace = list(trace)
        super().__init__(_message(code, name, command, self.notes))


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


class HostError(RuntimeError):
    """Something the host itself could not do: a board that cannot be had, a preview without
    data, a file that cannot be written. The driver may not have been called at all."""


class LibraryError(OSError):
    """The driver library cannot be loaded (no such file, not a driver, an export missing)."""

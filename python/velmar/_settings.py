"""The settings checker of the host library, from Python: what a load of one section of a
settings file would apply, without a board (velmarctl check does the same)."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Dict, List, Union

from . import _velmar

__all__ = ["SettingsCheck", "SettingsIssue", "check_settings"]

PathLike = Union[str, "os.PathLike[str]"]


@dataclass(frozen=True)
class SettingsIssue:
    """One finding: ``kind`` is one of "no-file", "unreadable", "no-section",
    "duplicate-section", "unknown-key", "duplicate-key", "replaced", "missing", "not-loaded";
    ``line`` counts from 1 (0: none); a ``note`` does not change what a load applies."""

    kind: str
    key: str
    line: int
    message: str
    note: bool


@dataclass(frozen=True)
class SettingsCheck:
    """The check of one section: ``exact`` is True when a load would apply exactly what the
    file says; ``applied`` maps each key to what a load applies, in load order."""

    file: str
    section: str
    file_found: bool
    section_found: bool
    encoding: str
    line_ends: str
    exact: bool
    issues: List[SettingsIssue] = field(default_factory=list)
    applied: Dict[str, str] = field(default_factory=dict)
    defaults: List[str] = field(default_factory=list)  # keys a load takes from its defaults


def check_settings(path: PathLike, section: str = "DACVELMAR") -> SettingsCheck:
    """Checks ``section`` of the settings file at ``path`` against the keys the driver's load
    reads: unknown keys (with the nearest known one), values a load clamps or replaces, missing
    keys with the default a load uses, duplicate keys and sections, and the encoding. Needs no
    board and sends nothing."""
    d = _velmar.check_settings(os.fspath(path), section)
    return SettingsCheck(
        file=d["file"], section=d["section"], file_found=d["file_found"],
        section_found=d["section_found"], encoding=d["encoding"], line_ends=d["line_ends"],
        exact=d["exact"], issues=[SettingsIssue(*i) for i in d["issues"]],
        applied={k: v for k, v, _ in d["applied"]},
        defaults=[k for k, _, default in d["applied"] if default])

"""Where the package meets its binding: the driver file it loads, the board process of a named
board, the named boards that run, and the host's remarks in Python's words."""

from __future__ import annotations

import os
import re
import sys
import sysconfig
from typing import Any, List, Mapping, Optional, Sequence, Tuple, Union

from . import _velmar
from ._errors import HostError, LibraryError

PathLike = Union[str, "os.PathLike[str]"]

_HERE = os.path.dirname(os.path.abspath(__file__))
# The driver's run-time name: the link name (libmdacvelmar.so) belongs to the development
# package; the runtime package and the wheel carry this one.
DRIVER_FILE = "libmdacvelmar.so.1"


def driver_candidates() -> List[str]:
    """Where the package looks for the driver, in order: inside the package (a wheel, or the
    build tree); beside the package in the tree it was installed into (the Debian package's
    <prefix>/lib/python3/dist-packages/velmar finds <prefix>/lib/<multiarch>/, wherever the
    tree was unpacked); then the system's library folders."""
    out = [os.path.join(_HERE, "_lib", DRIVER_FILE)]
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    libdir = os.path.normpath(os.path.join(_HERE, "..", "..", ".."))
    if os.path.basename(os.path.dirname(os.path.dirname(_HERE))) == "python3":
        out += [os.path.join(libdir, multiarch, DRIVER_FILE)] if multiarch else []
        out.append(os.path.join(libdir, DRIVER_FILE))
    for d in ([f"/usr/lib/{multiarch}"] if multiarch else []) + ["/usr/lib", "/usr/lib64"] + \
            ([f"/usr/local/lib/{multiarch}"] if multiarch else []) + ["/usr/local/lib"]:
        out.append(os.path.join(d, DRIVER_FILE))
    return out


def driver_path(lib: Optional[PathLike]) -> str:
    """The driver file to load: lib= as given, else VELMAR_LIB, else the first candidate that
    exists. LibraryError when there is none."""
    if lib is not None:
        return os.fspath(lib)
    env = os.environ.get("VELMAR_LIB")
    if env:
        return env
    for c in driver_candidates():
        if os.path.isfile(c):
            return c
    raise LibraryError(
        f"no driver library: none inside the package ({os.path.join(_HERE, '_lib')}), none on "
        f"the system ({DRIVER_FILE}: install the Debian package libmdacvelmar1) and VELMAR_LIB "
        "is not set; name one with velmar.open(lib=...)")


# The host's remarks name its own commands and options in places; a script reads them in the
# package's words.
_WORDS = [
    (re.compile(r"run avail first"), "call dac.avail() first"),
    (re.compile(r"after avail has found them"), "after dac.avail() has found them"),
    (re.compile(r"brought the service up first \(avail\)"),
     "brought the service up first (dac.avail())"),
    (re.compile(r"`master dac` \(or `master main`\)"),
     'dac.master = "dac" (or "main")'),
    (re.compile(r"put-data first, in the same script[^)]*"), "dac.write() first"),
    (re.compile(r"--defaults-if-missing"), "defaults_if_missing=True"),
    (re.compile(r"--lib\b"), "velmar.open(lib=...)"),
    (re.compile(r"--id\b"), "velmar.open(id_image=...)"),
    (re.compile(r"--units\b"), "velmar.open(units=...)"),
    (re.compile(r"--flag15\b"), "flag15="),
    (re.compile(r"--section\b"), "section="),
    (re.compile(r"--access-mode\b"), "the handle's access mode"),
    (re.compile(r"the --name given"), "the name= given to velmar.open()"),
    (re.compile(r"\(avail finds it\)"), "(dac.avail() finds it)"),
    (re.compile(r"until `master dac` \(or main\)"), 'until dac.master = "dac" (or "main")'),
    (re.compile(r"the next avail brings"), "the next dac.avail() brings"),
    (re.compile(r"`enable on` starts"), "dac.start() starts"),
]


def python_words(text: str) -> str:
    """A remark of the host library with its command-line words put as Python's."""
    for pattern, repl in _WORDS:
        text = pattern.sub(repl, text)
    return text


# ----- named boards -----
_BOARD_TABLE = re.compile(r"velmarctl_ctl_velmarctl_board_((?:[A-Za-z0-9_-]|\.[0-9a-f]{2})+)$")


def list_boards() -> List[str]:
    """Names of the boards whose shared tables exist (a board ends with its reset)."""
    names = set()
    try:
        files = os.listdir("/dev/shm")
    except OSError:
        files = []
    for f in files:
        m = _BOARD_TABLE.search(f)
        if m:
            name = re.sub(r"\.([0-9a-f]{2})", lambda h: chr(int(h.group(1), 16)), m.group(1))
            if not _velmar.check_board_name(name):
                names.add(name)
    return list(names)


def serve_args(lib: str, board: str, id_path: str, keys: Sequence[Tuple[str, str]],
               name: Optional[str], pid: Optional[int], host_id: Optional[int],
               units: Optional[Sequence[Tuple[int, int]]], slot: int) -> List[str]:
    """How the board process is told the module it makes (velmar._board's arguments)."""
    args = ["--board", board, "--lib", lib, "--slot", str(slot)]
    for opt, val in (("--id", id_path), ("--pid", pid), ("--host-id", host_id),
                     ("--name", name)):
        if val not in (None, ""):
            args += [opt, str(val)]
    if units is not None:
        args += ["--units", ",".join(f"{u}={i}" for u, i in units) or "none"]
    for k, v in keys:
        args += ["--init", f"{k}={v}"]
    return args


def ensure_board(args: List[str], board: str) -> None:
    """Makes sure the board's process runs: this interpreter running this package's _board.py,
    started detached when none runs (velmarctl's board process serves as well)."""
    argv = [sys.executable, os.path.join(_HERE, "_board.py")] + args
    err = _velmar.ensure_board(board, argv)
    if err:
        raise HostError(f"velmar.open(board={board!r}): {python_words(err)}")


def call(host: "_velmar.Host", op: str, args: Sequence[Any]) -> Mapping[str, Any]:
    """One typed call of the host library: its reply (status, values, notes, warnings, trace,
    text, error)."""
    fn = getattr(host, op)
    reply: Mapping[str, Any] = fn(*args)
    return reply

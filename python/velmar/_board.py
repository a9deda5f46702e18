"""The board process of a named board (``python .../velmar/_board.py --board NAME ...``): makes
the module on the board's shared table, publishes its service and holds both until the board is
reset or no client has used it for an hour, as velmarctl's board process does. Started by
``velmar.open(board=...)`` when no board process runs; not meant to be run by hand."""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional

if __name__ == "__main__" and not __package__:
    # Run as a file, the way velmar.open starts it: the package is the one this file is in,
    # whatever the starting script's sys.path or PYTHONPATH held.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    from velmar._board import main as _main

    sys.exit(_main())

from . import _velmar  # noqa: E402


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="velmar/_board.py")
    p.add_argument("--board", required=True)
    p.add_argument("--lib", required=True)
    p.add_argument("--slot", type=int, default=0)
    p.add_argument("--id", default="")
    p.add_argument("--pid", type=int)
    p.add_argument("--host-id", type=int)
    p.add_argument("--units", default="")
    p.add_argument("--name")
    p.add_argument("--init", action="append", default=[])
    p.add_argument("--init-data", action="store_true")
    a = p.parse_args(argv)
    # The process holds no terminal and no descriptor of whoever started it.
    fd = os.open(os.devnull, os.O_RDWR)
    for std in (0, 1, 2):
        os.dup2(fd, std)
    if fd > 2:
        os.close(fd)
    keys = [(k.partition("=")[0], k.partition("=")[2]) for k in a.init]
    units = None
    if a.units:
        units = [] if a.units == "none" else \
            [(int(u.partition("=")[0]), int(u.partition("=")[2])) for u in a.units.split(",")]
    options = _velmar.Options(a.lib, a.board, a.id, keys, a.init_data or bool(keys), a.name,
                              a.pid, a.host_id, units, a.slot)
    return _velmar.serve_board(options)


if __name__ == "__main__":
    sys.exit(main())

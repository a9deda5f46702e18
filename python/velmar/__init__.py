"""velmar: script the EKODACVelmar DAC driver from Python.

A host of the shipped driver, like velmarctl: it loads ``libmdacvelmar.so.1`` at run time, uses
nothing of it but its four exports, makes one module on a virtual board (private, or a named
board shared with velmarctl and other scripts) or on your own register access, and drives it
through the host library's typed calls::

    import velmar, numpy as np
    with velmar.open() as dac:
        dac.avail()
        dac.master = velmar.Master.DAC
        dac.sample_rate = "50MHz"
        dac.channels = [0, 1]
        dac.write(np.column_stack([velmar.sine(1000, 0.2), velmar.ramp(1000, 0.1)]), unit="V")
        p = dac.preview()          # what the board received, on the programmed time axis

Every exception the package raises is a :class:`Error`: :class:`DriverError` (an error
status), :class:`HostError`, :class:`LibraryError`, :class:`ArgumentError` (a ``ValueError``);
warning statuses and the host's remarks are Python warnings (:class:`DriverWarning`,
:class:`HostWarning`).
"""

from ._dac import Access, Dac, Preview, Registers, Result, list_boards, open
from ._errors import (ArgumentError, ArgumentTypeError, DriverError, DriverWarning, Error,
                      HostError, HostWarning, LibraryError, UnderrunWarning)
from ._settings import SettingsCheck, SettingsIssue, check_settings
from ._values import ClockSource, CodeType, Master, StartSource
from ._velmar import __version__, status_name
from .waveforms import ramp, sine, square

__all__ = ["Access", "ArgumentError", "ArgumentTypeError", "ClockSource", "CodeType", "Dac",
           "DriverError", "DriverWarning", "Error", "HostError", "HostWarning", "LibraryError",
           "Master", "Preview", "Registers", "Result", "SettingsCheck", "SettingsIssue",
           "StartSource", "UnderrunWarning", "__version__", "check_settings", "list_boards", "open",
           "ramp", "sine", "square", "status_name"]

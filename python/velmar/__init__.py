"""velmar: script the EKODACVelmar DAC driver from Python.

A host of the shipped driver, like velmarctl: it loads ``libmdacvelmar.so`` at run time, uses
nothing of it but its four exports, makes one module on a virtual board (private, or the named
board velmarctl shares) or on your own register access, and drives it through velmarctl's
command table::

    import velmar, numpy as np
    with velmar.open() as dac:
        dac.avail()
        dac.master = "dac"
        dac.sample_rate = 50e6
        dac.channels = [0, 1]
        dac.write(np.column_stack([velmar.sine(1000, 0.2), velmar.ramp(1000, 0.1)]), unit="V")
        p = dac.preview()          # what the board received, on the programmed time axis

Errors raise :class:`DriverError`; warning statuses and the host's remarks are Python warnings
(:class:`DriverWarning`, :class:`HostWarning`).
"""

from ._dac import Access, Dac, Preview, Registers, Result, open
from ._errors import DriverError, DriverWarning, HostError, HostWarning, LibraryError
from ._velmar import command_names, status_name
from .waveforms import ramp, sine, square

__all__ = ["Access", "Dac", "DriverError", "DriverWarning", "HostError", "HostWarning",
           "LibraryError", "Preview", "Registers", "Result", "command_names", "open", "ramp",
           "sine", "square", "status_name"]

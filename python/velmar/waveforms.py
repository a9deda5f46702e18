"""Waveforms as NumPy arrays: the shapes velmarctl's put-data generates.

Each function returns ``frames`` samples of ``periods`` whole periods: ``offset + amplitude *
shape``, in whatever unit ``amplitude`` and ``offset`` are given (pass the same unit to
:meth:`velmar.Dac.write`). ``phase`` moves the wave later by that many degrees. Put columns side
by side (``numpy.column_stack``) for several channels.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from ._errors import ArgumentError

Wave = npt.NDArray[np.float64]

__all__ = ["sine", "square", "ramp"]


def _phase(frames: int, periods: float, phase: float) -> Wave:
    if frames < 1:
        raise ArgumentError(f"frames: {frames} is not at least 1")
    i = np.arange(frames, dtype=np.float64)
    p = np.fmod(periods * i / frames + phase / 360.0, 1.0)
    p[p < 0] += 1.0  # 0 <= p < 1
    return p


def sine(frames: int, amplitude: float, *, offset: float = 0.0, periods: float = 1.0,
         phase: float = 0.0) -> Wave:
    """``offset + amplitude * sin(2 pi p)`` for p running over ``periods`` periods."""
    out: Wave = offset + amplitude * np.sin(2.0 * np.pi * _phase(frames, periods, phase))
    return out


def square(frames: int, amplitude: float, *, offset: float = 0.0, periods: float = 1.0,
           phase: float = 0.0) -> Wave:
    """``offset + amplitude`` in the first half of each period, ``offset - amplitude`` after."""
    out: Wave = offset + amplitude * np.where(_phase(frames, periods, phase) < 0.5, 1.0, -1.0)
    return out


def ramp(frames: int, amplitude: float, *, offset: float = 0.0, periods: float = 1.0,
         phase: float = 0.0) -> Wave:
    """Rises from ``offset - amplitude`` to ``offset + amplitude`` within each period."""
    out: Wave = offset + amplitude * (2.0 * _phase(frames, periods, phase) - 1.0)
    return out

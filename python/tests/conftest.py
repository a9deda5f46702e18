"""Shared fixtures: a module on a private board, brought up with the DacUnit as master."""

import os
import warnings

import pytest

import velmar


@pytest.fixture
def dac():
    with velmar.open() as d:
        d.avail()
        d.master = "dac"
        yield d


@pytest.fixture
def velmarctl_path():
    from velmar import _paths

    return os.environ.get("VELMARCTL", _paths.VELMARCTL)


@pytest.fixture(autouse=True)
def _warnings_are_seen():
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        yield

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
    """The velmarctl of this build (ctest names it), for the tests of a board both share."""
    path = os.environ.get("VELMARCTL")
    if not path:
        pytest.skip("SKIPPED: VELMARCTL does not name velmarctl (ctest sets it)")
    return path


@pytest.fixture(autouse=True)
def _warnings_are_seen():
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        yield

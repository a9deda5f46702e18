"""Packs the staged velmar package into a wheel (see pyproject.toml): the binding and the driver
are already built, so the distribution only says that it holds compiled code (a wheel for this
platform and interpreter) and takes its version, the driver's, from VERSION."""

import pathlib

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # pragma: no cover - python3-wheel is a build dependency
    bdist_wheel = None


class BinaryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True


cmdclass = {}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """The binding is built for this interpreter: the wheel says so in its tag."""

        def finalize_options(self) -> None:
            super().finalize_options()
            self.root_is_pure = False

    cmdclass["bdist_wheel"] = PlatformWheel

setup(version=(pathlib.Path(__file__).parent / "VERSION").read_text().strip(),
      distclass=BinaryDistribution, cmdclass=cmdclass)

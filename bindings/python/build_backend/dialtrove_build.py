"""The package's build backend: setuptools' own, run on a copy of this folder in a temporary
folder, so that `pip install bindings/python` leaves the source tree as it was (setuptools
writes build/ and an egg-info folder where it runs)."""

import os
import shutil
import sys
import tempfile
from contextlib import contextmanager

from setuptools import build_meta as _setuptools

_HERE = os.path.dirname(os.path.abspath(__file__))
_SOURCE = os.path.dirname(_HERE)


def _forget_bytecode():
    # Importing this module wrote its bytecode beside it.
    shutil.rmtree(os.path.join(_HERE, "__pycache__"), ignore_errors=True)


@contextmanager
def _in_a_copy():
    sys.dont_write_bytecode = True
    _forget_bytecode()
    before = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="dialtrove-build-") as folder:
        copy = os.path.join(folder, "python")
        shutil.copytree(_SOURCE, copy, ignore=shutil.ignore_patterns(
            "__pycache__", "build", "*.egg-info", "tests", "build_backend"))
        os.chdir(copy)
        try:
            yield
        finally:
            os.chdir(before)


def _delegate(name):
    def hook(*args, **kwargs):
        with _in_a_copy():
            return getattr(_setuptools, name)(*args, **kwargs)
    hook.__name__ = name
    return hook


get_requires_for_build_wheel = _delegate("get_requires_for_build_wheel")
get_requires_for_build_sdist = _delegate("get_requires_for_build_sdist")
prepare_metadata_for_build_wheel = _delegate("prepare_metadata_for_build_wheel")
build_wheel = _delegate("build_wheel")
build_sdist = _delegate("build_sdist")

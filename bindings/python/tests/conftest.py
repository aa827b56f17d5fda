"""Shared pieces of the bindings' tests: the built tool and library, the examples, child
processes that are always ended, and channel names of their own.

The build tells where things are through the environment: DIALTROVE_LIBRARY (the library file),
DIALTROVE_TOOL (the dialtrove program)."""

import itertools
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[3]
PACKAGE_SOURCE = SOURCE / "bindings" / "python" / "src"
EXAMPLES = SOURCE / "examples"
sys.path.insert(0, str(PACKAGE_SOURCE))
sys.path.insert(0, str(SOURCE / "tests" / "support"))

from children import Child, children, remove_channel_objects, tool_path  # noqa: E402,F401  (children is a fixture)

_names = itertools.count()


@pytest.fixture
def channel():
    """A channel name no other test (or run) uses."""
    return "py%d_%d_%d" % (os.getpid(), int(time.time() * 1000) % 100000, next(_names))


@pytest.fixture(scope="session", autouse=True)
def no_objects_left():
    """Child publishers that a test ends by killing cannot remove their channels' objects; once
    every child is gone, the objects of this run's channel names (on Linux, files in /dev/shm)
    are removed, so that the run leaves nothing behind."""
    yield
    remove_channel_objects("py%d_" % os.getpid())


@pytest.fixture(scope="session")
def tool():
    return tool_path()


@pytest.fixture(scope="session", autouse=True)
def private_folders(tmp_path_factory):
    """The tool's description files and settings go to a folder of this run."""
    base = tmp_path_factory.mktemp("home")
    for variable, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data")):
        (base / folder).mkdir()
        os.environ[variable] = str(base / folder)
    if not os.environ.get("DIALTROVE_LIBRARY"):
        pytest.fail("DIALTROVE_LIBRARY must name the built library")
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_SOURCE), os.environ.get("PYTHONPATH")]))
    return base


def run_tool(tool, *args, timeout=30):
    return subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


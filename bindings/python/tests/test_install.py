"""The package as a user installs it: pip into an empty virtual environment, offline, with
Debian's wheels of setuptools and wheel; then the library found beside the package, and
through the system's loader."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import dialtrove
from conftest import SOURCE

WHEELS = "/usr/share/python-wheels"


def run(*args, env=None, timeout=180):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env, timeout=timeout,
                            stdin=subprocess.DEVNULL)
    assert result.returncode == 0, "%s\n%s\n%s" % (args, result.stdout, result.stderr)
    return result


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """A virtual environment with the package installed from a copy of bindings/python."""
    if not any(Path(WHEELS).glob("wheel-*.whl")) or not any(Path(WHEELS).glob("setuptools-*.whl")):
        pytest.fail("Debian's python3-wheel-whl and python3-setuptools-whl are needed in " + WHEELS)
    base = tmp_path_factory.mktemp("install")
    # A copy of the folder as it is checked out, to see what pip leaves in it.
    source = base / "python"
    shutil.copytree(SOURCE / "bindings" / "python", source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    before = _tree(source)
    venv = base / "venv"
    run(sys.executable, "-m", "venv", venv)
    python = venv / "bin" / "python"
    # Nothing but the wheels folder: no index, no configuration of this machine.
    env = {key: value for key, value in os.environ.items() if not key.startswith("PIP_")}
    env.update(PIP_CONFIG_FILE=os.devnull, PYTHONPATH="")
    run(python, "-m", "pip", "install", "--no-index", "--find-links", WHEELS, source, env=env)
    _left[:] = sorted(set(_tree(source)) - set(before))
    return python, env


_left = []  # what the install added to the source folder


def _tree(folder):
    return [str(path.relative_to(folder)) for path in folder.rglob("*")]


def test_pip_install_leaves_the_source_folder_as_it_was(installed):
    # setuptools alone would leave build/ and src/dialtrove.egg-info there.
    assert _left == []


def test_pip_installs_the_package_offline_into_an_empty_environment(installed):
    python, env = installed
    listed = run(python, "-m", "pip", "list", "--format=freeze", env=env).stdout
    assert "dialtrove==%s" % dialtrove.__version__ in listed.split()
    where = run(python, "-c", "import dialtrove; print(dialtrove.__file__)", env=env, ).stdout.strip()
    assert "site-packages" in where and str(SOURCE) not in where
    # Type checkers take the installed package's annotations.
    assert (Path(where).parent / "py.typed").is_file()


def _probe(python, env):
    return run(python, "-c", "import dialtrove\nwith dialtrove.Controller('probe_%d'):\n print(dialtrove.library_path())"
               % os.getpid(), env=env).stdout.strip()


def test_the_installed_package_finds_the_library(installed):
    python, env = installed
    built = Path(os.environ["DIALTROVE_LIBRARY"]).resolve()
    env = dict(env, DIALTROVE_LIBRARY="")
    # Through the system's loader.
    system = dict(env, LD_LIBRARY_PATH=str(built.parent))
    assert _probe(python, system) == "libNativeDialtrovePlugin.so.0"
    # Beside the package, before the system's loader.
    package = Path(run(python, "-c", "import dialtrove, os; print(os.path.dirname(dialtrove.__file__))",
                       env=env).stdout.strip())
    beside = package / "libNativeDialtrovePlugin.so.0"
    shutil.copyfile(built, beside)
    try:
        assert _probe(python, system) == str(beside)
        # The variable comes first.
        assert _probe(python, dict(system, DIALTROVE_LIBRARY=str(built))) == str(built)
    finally:
        beside.unlink()

"""What a Python user expects of the package itself: its version, its log, its type marker and
the container protocol of a publisher."""

import re
import subprocess
import sys
from pathlib import Path

import dialtrove
from conftest import PACKAGE_SOURCE, SOURCE


def test_the_package_version_is_the_librarys():
    project = re.search(r"project\(Dialtrove VERSION (\d+\.\d+\.\d+)", (SOURCE / "CMakeLists.txt").read_text())
    assert dialtrove.__version__ == project.group(1)
    pyproject = (SOURCE / "bindings" / "python" / "pyproject.toml").read_text()
    assert 'version = "%s"' % dialtrove.__version__ in pyproject
    # The library file loaded carries the same version in its name.
    assert Path(dialtrove.library_path()).resolve().name.endswith(".so." + dialtrove.__version__)


def test_the_package_says_it_is_typed():
    assert (PACKAGE_SOURCE / "dialtrove" / "py.typed").is_file()


def test_a_publisher_is_a_container_of_its_control_names(channel):
    controls = [dialtrove.Control("gain", "float", 0.5, 0.0, 2.0), dialtrove.Control("lives", "int", 3, 0, 9)]
    with dialtrove.Publisher(channel, controls) as publisher:
        assert "gain" in publisher and "lives" in publisher and "speed" not in publisher
        assert list(publisher) == ["gain", "lives"] and len(publisher) == 2
        assert {name: publisher[name] for name in publisher} == {"gain": 0.5, "lives": 3}


REFUSED = """
import logging, sys, dialtrove
logging.basicConfig(stream=sys.stderr, format="LOG %(levelname)s %(name)s %(message)s")
try:
    dialtrove.Publisher(sys.argv[1], [dialtrove.Control("g", "float", 0.5, 0.0, 1.0)])
except dialtrove.DialtroveError:
    print("refused")
"""


def test_the_librarys_log_lines_go_to_logging_not_to_standard_output(channel):
    with dialtrove.Publisher(channel, [dialtrove.Control("g", "float", 0.5, 0.0, 1.0)]):
        # A second publisher in another process is refused, and the library logs why.
        result = subprocess.run([sys.executable, "-c", REFUSED, channel], capture_output=True, text=True,
                                timeout=30, stdin=subprocess.DEVNULL)
    assert result.stdout == "refused\n"
    logged = [line for line in result.stderr.splitlines() if line.startswith("LOG ")]
    assert logged and all(line.startswith("LOG ERROR dialtrove ") for line in logged), result.stderr
    assert "[Error]" not in result.stderr


def test_a_publisher_and_a_controller_read_by_the_same_names(channel):
    controls = [dialtrove.Control("gain", "float", 0.5, 0.0, 2.0), dialtrove.Control("lives", "int", 3, 0, 9)]
    with dialtrove.Publisher(channel, controls) as publisher, dialtrove.Controller(channel) as controller:
        controller.set(lives=5)
        publisher.poll()
        assert publisher.values() == controller.values() == {"gain": 0.5, "lives": 5}
        assert [c.name for c in publisher.controls()] == [c.name for c in controller.controls()] == ["gain", "lives"]

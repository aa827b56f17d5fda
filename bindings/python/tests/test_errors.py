"""Every way a call can fail: bad input raises before it reaches the library, the library's
own refusals carry its code and text, and a missing library names the places tried."""

import os
import subprocess
import sys

import pytest

import dialtrove
from dialtrove import Control
from conftest import PACKAGE_SOURCE


def refused(call, code=dialtrove.ERROR_ARGUMENT_INVALID, words=""):
    with pytest.raises(dialtrove.DialtroveError) as caught:
        call()
    assert caught.value.code == code, str(caught.value)
    assert words in caught.value.message
    assert caught.value.text == dialtrove.error_text(code)
    return caught.value


@pytest.mark.parametrize("make, words", [
    (lambda: Control("", "float"), "must not be empty"),
    (lambda: Control("sixteen_bytes_xx", "float"), "at most 15"),
    (lambda: Control("ééééééé€", "float"), "17 bytes in UTF-8"),
    (lambda: Control("a\0b", "float"), "NUL"),
    (lambda: Control(7, "float"), "must be a str"),
    (lambda: Control("x", "double"), "unknown kind"),
    (lambda: Control("x", 11), "unknown kind"),
    (lambda: Control("x", "float", "0.5"), "must be a number"),
    (lambda: Control("x", "float", float("nan")), "finite"),
    (lambda: Control("x", "float", 1e40), "does not fit in a 32-bit float"),
    (lambda: Control("x", "int", 2.5), "whole number"),
    (lambda: Control("x", "int", 16777217), "holds exactly"),
    (lambda: Control("x", "bool", "yes"), "True or False"),
    (lambda: Control("x", "text", "y" * 236), "236 bytes"),
    (lambda: Control("x", "text", "é" * 118), "236 bytes"),
    (lambda: Control("x", "text", 5), "must be a str"),
    (lambda: Control("x", "vec2f", (1, 2, 3)), "2 components"),
    (lambda: Control("x", "vec3f", 1.0), "tuple of 3"),
    (lambda: Control("x", "color", "#12345"), "no colour"),
    (lambda: Control("x", "color", (256, 0, 0, 0)), "0 to 255"),
    (lambda: Control("x", "color", (1.5, 0, 0, 0)), "0 to 255"),
    (lambda: Control("x", "float", 0.0, min=1.0), "together"),
    (lambda: Control("x", "text", "", min="a", max="b"), "has no range"),
    (lambda: Control("x", "float", 0.0, min=2.0, max=1.0), "above max"),
    (lambda: Control("x", "float", 5.0, min=0.0, max=1.0), "outside its range"),
])
def test_a_bad_description_is_refused(make, words):
    refused(make, words=words)


@pytest.mark.parametrize("name, words", [
    ("", "empty"),
    ("c" * 67, "at most 66"),
    ("a/b", "'a/b' holds"),
    ("a\\b", "holds"),
    ("c:x", "'c:x' holds"),
    ("up..", "'up..' holds"),
    ("nul\0", "NUL"),
    ("tab\there", "control character"),
    ("line\nend", "control character"),
    ("lone\ud800", "UTF-8"),
])
def test_a_bad_channel_name_is_refused(name, words):
    refused(lambda: dialtrove.Controller(name), words=words)
    refused(lambda: dialtrove.Publisher(name, [Control("x", "float")]), words=words)


def test_the_longest_names_fit(channel):
    name = (channel + "_" + "n" * 66)[:66]
    with dialtrove.Publisher(name, [Control("n" * 15, "text", "t" * 235)]) as publisher:
        with dialtrove.Controller(name) as controller:
            assert controller.values() == {"n" * 15: "t" * 235}
        assert publisher.channel == name


@pytest.mark.parametrize("capacity", [-1, 1048577, 2.0, True, "64"])
def test_a_bad_capacity_is_refused(capacity, channel):
    refused(lambda: dialtrove.Controller(channel, capacity=capacity), words="capacity")
    refused(lambda: dialtrove.Publisher(channel, [Control("x", "float")], capacity=capacity), words="capacity")


def test_a_publisher_names_its_capacity(channel):
    # 0 is a controller's "the channel's own"; a publisher makes the channel, with a real one.
    refused(lambda: dialtrove.Publisher(channel, [Control("x", "float")], capacity=0), words="capacity")


def test_publish_checks_its_list(channel):
    x = Control("x", "float")
    refused(lambda: dialtrove.Publisher(channel, []), words="at least one")
    refused(lambda: dialtrove.Publisher(channel, [x, x]), words="given twice")
    refused(lambda: dialtrove.Publisher(channel, [x, "y"]), words="Control objects")
    refused(lambda: dialtrove.Publisher(channel, [Control("a", "bool"), Control("b", "bool")], capacity=1),
            words="do not fit")


def test_set_checks_names_kinds_and_ranges(channel):
    controls = [Control("gain", "float", 0.5, 0.0, 2.0), Control("on", "bool"), Control("tint", "color")]
    with dialtrove.Publisher(channel, controls) as publisher, dialtrove.Controller(channel) as controller:
        refused(lambda: controller.set(), words="name at least one")
        refused(lambda: controller.set(nothing=1), words="publishes no control 'nothing'")
        refused(lambda: controller.set(gain="loud"), words="must be a number")
        refused(lambda: controller.set(gain=2.5), words="outside its range")
        refused(lambda: controller.set({"gain": 1}, gain=1), words="given twice")
        refused(lambda: controller.set(on=0.5), words="True or False")
        refused(lambda: controller.set(tint="red"), words="no colour")
        # Nothing of a refused set was sent.
        assert publisher.poll() == {}
        controller.set(gain=1, on=True, tint="#FFFFFF")
        assert publisher.poll() == {"gain": 1.0, "on": True, "tint": (255, 255, 255, 255)}


def test_refusals_are_also_the_python_exceptions_they_are(channel):
    controls = [Control("lives", "int", 3, 0, 9), Control("enabled", "bool", True), Control("gain", "float", 0.5)]
    with dialtrove.Publisher(channel, controls) as publisher, dialtrove.Controller(channel) as controller:
        cases = [
            (lambda: controller.set(lives=3.0), dialtrove.WrongType, TypeError),    # no lenient int
            (lambda: controller.set(enabled=1), dialtrove.WrongType, TypeError),    # no lenient bool
            (lambda: controller.set(gain="loud"), dialtrove.WrongType, TypeError),
            (lambda: dialtrove.Controller(7), dialtrove.WrongType, TypeError),
            (lambda: controller.set(lives=10), dialtrove.InvalidArgument, ValueError),
            (lambda: dialtrove.Controller("a/b"), dialtrove.InvalidArgument, ValueError),
            (lambda: controller.set(speed=1.0), dialtrove.UnknownControl, KeyError),
            (lambda: publisher.report(speed=1.0), dialtrove.UnknownControl, KeyError),
            (lambda: publisher.set_read_only("speed"), dialtrove.UnknownControl, KeyError),
        ]
        for call, kind, builtin in cases:
            with pytest.raises(kind) as caught:
                call()
            assert isinstance(caught.value, builtin) and isinstance(caught.value, dialtrove.DialtroveError)
            assert caught.value.code == dialtrove.ERROR_ARGUMENT_INVALID
            # A KeyError among them still prints its message, not the repr of it.
            assert str(caught.value).startswith(caught.value.message)
        with pytest.raises(dialtrove.UnknownControl) as unknown:
            controller.set(speed=1.0)
        assert unknown.value.name == "speed"
        assert publisher.poll() == {}


def test_a_closed_object_refuses_every_call(channel):
    publisher = dialtrove.Publisher(channel, [Control("x", "float")])
    controller = dialtrove.Controller(channel)
    publisher.close()
    publisher.close()
    controller.close()
    assert publisher.closed and controller.closed
    invalid = dialtrove.ERROR_HANDLE_INVALID
    refused(publisher.poll, invalid, "the publisher of channel")
    refused(lambda: publisher.publish([Control("x", "float")]), invalid, "is closed")
    refused(controller.descriptions, invalid, "the controller of channel")
    refused(controller.values, invalid, "is closed")
    refused(lambda: controller.set(x=1.0), invalid, "is closed")
    refused(lambda: controller.capacity, invalid, "is closed")
    for closed in (publisher, controller):
        with pytest.raises(dialtrove.DialtroveError, match="is closed"):
            with closed:
                pass


def test_a_second_publisher_in_one_process_is_refused(channel):
    """One publisher per channel in this process too; the first keeps the channel, and a
    controller of the same process sees it until it closes."""
    publisher = dialtrove.Publisher(channel, [Control("x", "float")], capacity=8)
    with pytest.raises(dialtrove.DialtroveError) as caught:
        dialtrove.Publisher(channel, [Control("y", "int")], capacity=8)
    assert caught.value.code == 0 and "another publisher holds the channel" in str(caught.value)
    with dialtrove.Controller(channel, capacity=8) as controller:
        assert [c.name for c in controller.descriptions()] == ["x"]
        controller.set(x=0.25)
        assert publisher.poll() == {"x": 0.25}
        publisher.close()
        with dialtrove.Publisher(channel, [Control("y", "int")], capacity=8) as again:
            assert again.values() == {"y": 0}
            assert [c.name for c in controller.descriptions()] == ["y"]


def test_two_names_with_one_handle():
    """"audywbdsxjkckua" and "audjenamzwzfafw" hash alike: the library refuses the second."""
    control = [Control("x", "float")]
    with dialtrove.Publisher("audywbdsxjkckua", control), dialtrove.Controller("audywbdsxjkckua"), \
            dialtrove.Publisher("audjenamzwzfafw", control):
        error = refused(lambda: dialtrove.Controller("audjenamzwzfafw"), dialtrove.ERROR_HANDLE_TAKEN)
        assert error.text == "Error: Another channel name has the same handle."
        assert "0xDEAD0005" in str(error)


def test_library_texts():
    assert dialtrove.error_text(dialtrove.ERROR_HANDLE_INVALID) == "Error: Handle is invalid."
    assert dialtrove.error_text(7) == "Error: Unknown Code"


def _python(code, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment,
                          timeout=60)


def test_a_missing_library_names_every_place_tried(tmp_path):
    wrong = str(tmp_path / "nowhere" / "libNativeDialtrovePlugin.so.0")
    result = _python("import dialtrove\ntry:\n dialtrove.Controller('x')\n"
                     "except dialtrove.LibraryNotFound as e:\n print(hex(e.code)); print(e)\n",
                     DIALTROVE_LIBRARY=wrong)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("0xdead0000\n")
    assert wrong + " (DIALTROVE_LIBRARY): no such file" in result.stdout
    # A path given in the variable is the only one tried.
    assert "beside the package" not in result.stdout

    not_a_library = tmp_path / "libNativeDialtrovePlugin.so.0"
    not_a_library.write_text("not a library")
    result = _python("import dialtrove\ntry:\n dialtrove.Controller('x')\n"
                     "except dialtrove.DialtroveError as e:\n print(e)\n", DIALTROVE_LIBRARY=str(not_a_library))
    assert str(not_a_library) + " (DIALTROVE_LIBRARY): " in result.stdout
    assert "invalid ELF header" in result.stdout or "file too short" in result.stdout

    # Without the variable, every place in order, each with its reason (on a machine where no
    # release package put the library in place).
    if any(os.path.exists(path) for path in ("/usr/lib/libNativeDialtrovePlugin.so.0",
                                             "/usr/local/lib/libNativeDialtrovePlugin.so.0")):
        return
    result = _python("import dialtrove\ntry:\n dialtrove.library_path()\n"
                     "except dialtrove.DialtroveError as e:\n print(e)\n", DIALTROVE_LIBRARY="", LD_LIBRARY_PATH="")
    lines = result.stdout.splitlines()
    places = [line.split(" (")[0].strip() for line in lines[1:-1]]
    package = str(PACKAGE_SOURCE / "dialtrove")
    assert places[:3] == [package + "/libNativeDialtrovePlugin.so.0", package + "/libNativeDialtrovePlugin.so",
                          "libNativeDialtrovePlugin.so.0"]
    assert "/usr/lib/libNativeDialtrovePlugin.so.0" in places
    assert "(the system's loader): " in lines[3]
    assert lines[-1].startswith("Set DIALTROVE_LIBRARY")


def test_import_needs_no_library():
    result = _python("import dialtrove; print(dialtrove.__version__, dialtrove.Kind.COLORF)",
                     DIALTROVE_LIBRARY="/nowhere")
    assert result.returncode == 0 and result.stdout.split() == [dialtrove.__version__, "colorf"]

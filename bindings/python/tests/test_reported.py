"""Reported values and read-only controls between real processes: a Python publisher reports what
it uses and marks a control read-only; a Python controller and the dialtrove tool read the
reports, and their sets of the read-only control are refused. A library without the exports of
0.2 still serves everything else, and the new calls say what is missing."""

import sys
import time
from pathlib import Path

import pytest

import dialtrove
from dialtrove import _channel, _native
from conftest import run_tool

REPORTER = Path(__file__).with_name("peer_reporter.py")


def wait_for(read, accept, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        got = read()
        if accept(got):
            return got
        if time.monotonic() > deadline:
            pytest.fail("never accepted; last read: %r" % (got,))
        time.sleep(0.01)


def test_a_controller_reads_what_the_publisher_reports_and_cannot_set_its_monitor(channel, tool, children):
    publisher = children(sys.executable, REPORTER, channel)
    publisher.expect("ready")
    with dialtrove.Controller(channel) as controller:
        # The program counts its frames: every read is a value it reported, and they grow.
        first = wait_for(controller.reported, lambda got: got.get("fps", 0) > 0)
        assert set(first) == {"gain", "fps"} and first["gain"] == 0.5
        later = wait_for(controller.reported, lambda got: got["fps"] > first["fps"])
        assert later["fps"] == int(later["fps"])

        with pytest.raises(dialtrove.ReadOnlyControl) as refused:
            controller.set(fps=1.0)
        assert refused.value.code == dialtrove.ERROR_READ_ONLY
        assert refused.value.controls == ["fps"]
        assert refused.value.text == "Error: The control is read-only."
        assert "control 'fps' of channel '%s' is read-only" % channel in str(refused.value)
        with pytest.raises(dialtrove.ReadOnlyControl):
            controller.set(gain=1.0, fps=1.0)
        assert controller.values()["gain"] == 0.5, "a refused set sets nothing"

        # A settable control goes through, and comes back as what the program uses.
        controller.set(gain=1.5)
        publisher.expect("gain = 1.5")
        wait_for(controller.reported, lambda got: got["gain"] == 1.5)

    # The tool sees the same channel: the reports, and the read-only mark.
    got = run_tool(tool, "get", channel)
    assert got.returncode == 0, got.stderr
    assert "reported: gain = 1.5" in got.stdout, got.stdout
    assert run_tool(tool, "set", channel, "fps=2").returncode == 11
    assert publisher.stop() == 0


def test_only_the_publisher_reports_and_marks_published_controls(channel):
    controls = [dialtrove.Control("gain", "float", 0.5, 0.0, 2.0), dialtrove.Control("jump", "event")]
    with dialtrove.Publisher(channel, controls, capacity=8) as publisher:
        for call, wrong in ((lambda: publisher.report(nothing=1.0), "publishes no control 'nothing'"),
                            (lambda: publisher.report(jump=True), "an event has no value to report"),
                            (lambda: publisher.report(gain="loud"), "gain"),
                            (lambda: publisher.report(), "at least one control"),
                            (lambda: publisher.set_read_only("nothing"), "publishes no control 'nothing'")):
            with pytest.raises(dialtrove.DialtroveError) as refused:
                call()
            assert refused.value.code == dialtrove.ERROR_ARGUMENT_INVALID
            assert wrong in str(refused.value)
        publisher.set_read_only("gain")
        publisher.report(gain=0.25)
        # Publishing again keeps the marks of the controls still published.
        publisher.publish(controls)
        assert publisher.read_only == {"gain"}
        with dialtrove.Controller(channel, capacity=8) as controller:
            assert controller.reported() == {"gain": 0.25}
            with pytest.raises(dialtrove.ReadOnlyControl):
                controller.set(gain=1.0)
            publisher.set_read_only("gain", False)
            controller.set(gain=1.0)
            assert publisher.poll() == {"gain": 1.0}


class _Older:
    """A loaded library as one of 0.1 shows itself: the ten exports and nothing else."""

    def __init__(self, cdll):
        self._cdll = cdll

    def __getattr__(self, name):
        if name in _native.OPTIONAL_EXPORTS:
            raise AttributeError(name)
        return getattr(self._cdll, name)


def test_a_library_without_the_exports_of_0_2_still_serves_the_rest(channel, monkeypatch):
    controls = [dialtrove.Control("gain", "float", 0.5, 0.0, 2.0)]
    current = _channel.library()
    older = _native.Library(_Older(current._cdll), current.path)
    assert older.has("ndtpSetControls") and not older.has("ndtpReportControls")
    with dialtrove.Publisher(channel, controls, capacity=8) as publisher:
        monkeypatch.setattr(_channel, "_library", older)
        with dialtrove.Controller(channel, capacity=8) as controller:
            controller.set(gain=0.75)  # the whole write of the first version
            assert publisher.poll() == {"gain": 0.75}
            for call, export, version in (
                    (controller.reported, "ndtpGetReported", "0.2"),
                    # A publisher stands on the editor interface of the library of its own version.
                    (lambda: dialtrove.Publisher(channel + "x", controls), "ndtpPublisherOpen", "0.3")):
                with pytest.raises(dialtrove.ExportMissing) as missing:
                    call()
                assert missing.value.export == export
                assert "lacks %s" % export in str(missing.value)
                assert "version %s or later" % version in str(missing.value)

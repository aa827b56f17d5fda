"""The Python bindings between real processes: the examples, the dialtrove tool, and a
publisher of every kind."""

import asyncio
import ctypes
import json
import math
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import dialtrove
from dialtrove import _channel, _native
from conftest import EXAMPLES, run_tool

PUBLISHER = EXAMPLES / "python_publisher.py"
CONTROLLER = EXAMPLES / "python_controller.py"
PEER = Path(__file__).with_name("peer_publisher.py")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def test_example_publisher_is_tuned_by_dialtrove_set(channel, tool, children):
    publisher = children(sys.executable, PUBLISHER, channel)
    publisher.expect("published 7 controls on channel '%s'" % channel)

    listed = run_tool(tool, "list", channel)
    assert listed.returncode == 0, listed.stderr
    rows = [line.split()[:3] for line in listed.stdout.splitlines()]
    for row in (["gain", "float", "0.5"], ["tint", "color", "#FF8000FF"], ["offset", "vec2f", "0.25,-1"],
                ["label", "text", "hello"], ["count", "int", "3"]):
        assert row in rows, listed.stdout

    done = run_tool(tool, "set", channel, "gain=0.75", "tint=#3366FF", "label=tuned live", "jump=true",
                    "offset=0.5,-0.25", "count=7", "enabled=false")
    assert done.returncode == 0, done.stderr
    for line in ("gain = 0.75", "tint = #3366FFFF", "label = tuned live", "jump fired",
                 "offset = (0.5, -0.25)", "count = 7", "enabled = False"):
        publisher.expect(line)

    # The tool's own checks against what the Python publisher published.
    assert run_tool(tool, "set", channel, "gain=5").returncode == 6      # outside 0..2
    assert run_tool(tool, "set", channel, "nothing=1").returncode == 4   # not published
    got = run_tool(tool, "get", channel)
    assert "gain = 0.75" in got.stdout and "label = tuned live" in got.stdout

    # A later set that does not name the event does not fire it again.
    assert run_tool(tool, "set", channel, "gain=1").returncode == 0
    publisher.expect("gain = 1.0")
    assert publisher.stop() == 0
    assert "jump fired" not in publisher.rest()
    # The publisher let go of the channel: a controller now finds nobody to ring.
    assert run_tool(tool, "set", channel, "gain=1").returncode == 3


def test_dialtrove_publish_is_read_and_tuned_from_python(channel, tool, children):
    file = EXAMPLES / "controls.json"
    published = children(tool, "publish", channel, "--from", file)
    published.expect("published", stream="stderr")
    expected = json.loads(file.read_text())["INPUTS"]

    with dialtrove.Controller(channel) as controller:
        descriptions = controller.descriptions()
        assert [(c.name, str(c.kind)) for c in descriptions] == [(i["NAME"], i["TYPE"]) for i in expected]
        by_name = {c.name: c for c in descriptions}
        for entry in expected:
            control = by_name[entry["NAME"]]
            default = entry["DEFAULT"]
            if control.kind in (dialtrove.Kind.FLOAT,):
                assert control.default == pytest.approx(default)
            elif control.kind in (dialtrove.Kind.VEC2F, dialtrove.Kind.VEC3F, dialtrove.Kind.VEC4F,
                                  dialtrove.Kind.COLORF):
                assert control.default == pytest.approx(tuple(default))
            elif control.kind == dialtrove.Kind.COLOR:
                assert tuple(control.default) == tuple(default)
            else:
                assert control.default == default
            if "MIN" in entry and control.kind != dialtrove.Kind.COLOR:
                assert control.min is not None
        assert controller.values() == {c.name: c.default for c in descriptions}

        controller.set(gain=0.75, label="from python")
        published.expect("gain = 0.75")
        published.expect("label = from python")
        values = controller.values()
        assert values["gain"] == 0.75 and values["label"] == "from python"

        # Only the named controls change; the others keep what was set before.
        controller.set({"gain": 1.5})
        published.expect("gain = 1.5")
        assert controller.values()["label"] == "from python"
        got = run_tool(tool, "get", channel)
        assert "gain = 1.5" in got.stdout and "label = from python" in got.stdout

        with pytest.raises(dialtrove.DialtroveError) as refused:
            controller.set(gain=99.0)
        assert refused.value.code == dialtrove.ERROR_ARGUMENT_INVALID
        controller.set(gain=99.0, clamp_values=True)
        published.expect("gain = 2")
    assert published.stop() == 0


def test_python_controller_example_tunes_python_publisher_example(channel, children):
    publisher = children(sys.executable, PUBLISHER, channel)
    publisher.expect("published")
    listing = children(sys.executable, CONTROLLER, channel, "gain=1.25", "tint=#00FF0080", "jump=true",
                       "label=two pythons")
    listing.expect("gain     float  0.5  [0.0 .. 2.0]")
    listing.expect("set gain, jump, label, tint")
    assert listing.process.wait(20) == 0
    for line in ("gain = 1.25", "tint = #00FF0080", "jump fired", "label = two pythons"):
        publisher.expect(line)

    wrong = children(sys.executable, CONTROLLER, channel, "gain=lots")
    wrong.expect("'lots' is no float value", stream="stderr")
    assert wrong.process.wait(20) == 1
    assert publisher.stop() == 0

    # Without a publisher the controller says so and fails.
    gone = children(sys.executable, CONTROLLER, channel)
    gone.expect("nothing is published", stream="stderr")
    assert gone.process.wait(20) == 1


ROUND_TRIP = [
    # (name, value sent, value the publisher reports)
    ("b", True, True),
    ("e", True, True),
    ("f", -7.25, -7.25),
    ("f", 0.1, f32(0.1)),
    ("t", "Grüße, 世界 \t and more", "Grüße, 世界 \t and more"),
    ("t", "x" * 235, "x" * 235),
    ("i", -100, -100),
    ("i", 42, 42),
    ("v2", (-1.0, 1.0), [-1.0, 1.0]),
    ("v3", (1e30, -1e-30, 3.5), [f32(1e30), f32(-1e-30), 3.5]),
    ("v4", (1, 2, 3, 4), [1.0, 2.0, 3.0, 4.0]),
    ("c", "#FF8000", [255, 128, 0, 255]),
    ("c", (1, 2, 3, 4), [1, 2, 3, 4]),
    ("c", (9, 8, 7), [9, 8, 7, 255]),
    ("cf", (0.0, 0.125, 1.0, 0.5), [0.0, 0.125, 1.0, 0.5]),
]


def test_every_kind_round_trips_between_two_python_processes(channel, children):
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    with dialtrove.Controller(channel) as controller:
        kinds = [str(c.kind) for c in controller.descriptions()]
        assert kinds == ["bool", "event", "float", "text", "int", "vec2f", "vec3f", "vec4f", "color", "colorf"]
        for name, sent, reported in ROUND_TRIP:
            controller.set({name: sent})
            line = json.loads(peer.expect('"changed"'))
            assert line == {"changed": {name: reported}, "refused": []}, (name, sent)
            if name != "e":
                back = controller.values()[name]
                assert (list(back) if isinstance(back, tuple) else back) == reported
        # Several at once, in one ring.
        controller.set(b=False, f=2.5, c="#01020304")
        assert json.loads(peer.expect('"changed"'))["changed"] == {"b": False, "f": 2.5, "c": [1, 2, 3, 4]}
        # An event once sent is false in the next set: it fires only in the set that names it.
        controller.set(f=3.0)
        assert json.loads(peer.expect('"changed"'))["changed"] == {"f": 3.0}
        assert controller.values()["e"] is False


def test_a_publisher_takes_only_sound_values(channel, children):
    """Records written by a careless peer straight through the exports: the names it never
    published, another kind, NaN, and values outside the range."""
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    lib = _channel.library()
    with dialtrove.Controller(channel) as controller:
        handle = controller._live().handle
        records = (_native.ControlRecord * 5)()
        from dialtrove._values import fill_record, Kind
        fill_record(records[0], "nobody", Kind.FLOAT, 1.0)
        fill_record(records[1], "f", Kind.INT, 1)
        fill_record(records[2], "i", Kind.INT, 1)
        ctypes.memmove(ctypes.addressof(records[2]) + 20, struct.pack("<f", math.nan), 4)
        fill_record(records[3], "v2", Kind.VEC2F, (5.0, -5.0))
        fill_record(records[4], "t", Kind.TEXT, "")
        ctypes.memset(ctypes.addressof(records[4]) + 20, ord("z"), 236)   # no NUL in the field
        assert lib.ndtpSetControls(handle, records, 5) == 1
        line = json.loads(peer.expect('"changed"'))
        assert line["refused"] == ["nobody", "f", "i"]
        # A text without its NUL comes as the library reads it: its first 235 bytes.
        assert line["changed"] == {"v2": [1.0, -1.0], "t": "z" * 235}


def test_a_second_publisher_is_refused(channel, children):
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    with pytest.raises(dialtrove.DialtroveError) as refused:
        dialtrove.Publisher(channel, [dialtrove.Control("x", "float")])
    assert refused.value.code == 0
    assert "another publisher holds the channel" in str(refused.value)
    # The refused one left the channel as it was: the first still gets values.
    with dialtrove.Controller(channel) as controller:
        assert len(controller.descriptions()) == 10
        controller.set(f=1.0)
    assert json.loads(peer.expect('"changed"'))["changed"] == {"f": 1.0}
    assert peer.stop() == 0
    # Once the first has gone, a new publisher takes the channel.
    with dialtrove.Publisher(channel, [dialtrove.Control("x", "float")]) as second:
        assert [c.name for c in second.controls()] == ["x"]


def test_a_python_publisher_is_found_by_dialtrove_channels(channel, tool, children):
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    listed = run_tool(tool, "channels", "--json")
    assert listed.returncode == 0, listed.stderr
    found = [row for row in json.loads(listed.stdout) if row["name"] == channel]
    assert len(found) == 1 and found[0]["live"] is True and found[0]["controls"] == 10, listed.stdout
    assert peer.stop() == 0
    gone = run_tool(tool, "channels", "--all", "--json")
    assert [row["live"] for row in json.loads(gone.stdout) if row["name"] == channel] == [False], gone.stdout


def test_a_controller_joins_with_the_channels_own_capacity(channel, children):
    # Opened before any publisher, a controller makes none of the channel's objects, so that a
    # publisher started next takes its own capacity.
    early = dialtrove.Controller(channel)
    wrong = dialtrove.Controller(channel, capacity=8)
    assert not [path for path in Path("/dev/shm").iterdir() if channel in path.name]
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    with early, wrong:
        assert early.capacity == 64 and len(early.descriptions()) == 10
        with pytest.raises(dialtrove.DialtroveError) as mismatch:
            wrong.descriptions()
        assert mismatch.value.code == dialtrove.ERROR_ARGUMENT_INVALID and "capacity" in str(mismatch.value)
        for capacity in (1, 63, 65, 1048576):
            with pytest.raises(dialtrove.DialtroveError, match="capacity"):
                dialtrove.Controller(channel, capacity=capacity)
        with dialtrove.Controller(channel, capacity=64) as named:
            named.set(f=2.0)
        assert json.loads(peer.expect('"changed"'))["changed"] == {"f": 2.0}
    assert peer.stop() == 0


def test_channels_are_listed_and_a_gone_publisher_is_seen(channel, children):
    assert not dialtrove.publisher_present(channel)
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    with dialtrove.Controller(channel) as controller:
        controller.set(f=1.5)
        peer.expect('"changed"')
        [found] = [info for info in dialtrove.list_channels() if info.name == channel]
        assert found.live and found.capacity == 64 and found.controls == 10 and found.values_set
        assert controller.publisher_present and dialtrove.publisher_present(channel)
        peer.process.kill()
        peer.process.wait()
        # Killed, it let go of nothing on purpose: the controller still reads its values, and
        # sees that no publisher is there.
        assert not controller.publisher_present and not dialtrove.publisher_present(channel)
        assert controller.values()["f"] == 1.5
        assert channel not in [info.name for info in dialtrove.list_channels()]
        assert [info.live for info in dialtrove.list_channels(include_gone=True) if info.name == channel] == [False]


def test_a_controller_follows_the_channel_with_wait(channel, tool, children):
    peer = children(sys.executable, PEER, channel)
    peer.expect("ready")
    with dialtrove.Controller(channel) as controller:
        assert controller.wait(timeout=0.05) == set()   # nothing happened
        assert run_tool(tool, "set", channel, "f=2.5").returncode == 0
        assert "values" in controller.wait(timeout=20)
        assert controller.values()["f"] == 2.5
        # As an iterator: each change once, until the time passes without one.
        assert run_tool(tool, "set", channel, "i=9").returncode == 0
        seen = list(controller.changes(timeout=0.5))
        assert seen and all(seen) and "values" in set().union(*seen)
        assert peer.stop() == 0
        assert "publisher_gone" in controller.wait(timeout=20)

        async def follow():
            waiting = asyncio.ensure_future(controller.wait_async(timeout=20))
            again = children(sys.executable, PEER, channel)
            again.expect("ready")
            events = await waiting
            # A cancelled wait is interrupted, and the controller goes on.
            stuck = asyncio.ensure_future(controller.wait_async())
            await asyncio.sleep(0.05)
            stuck.cancel()
            with pytest.raises(asyncio.CancelledError):
                await stuck
            return events, again

        events, again = asyncio.run(follow())
        assert "publisher_back" in events
        assert again.stop() == 0


METADATA = {"INPUTS": [
    {"NAME": "gain", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 2.0, "LABEL": "Gain", "GROUP": "audio/mix",
     "UNIT": "dB", "STEP": 0.25, "DESCRIPTION": "How loud"},
    {"NAME": "quality", "TYPE": "int", "DEFAULT": 1, "MIN": 0, "MAX": 3, "OPTIONS": "low=0, medium=1, high=2, ultra=3"},
    {"NAME": "fps", "TYPE": "float", "DEFAULT": 0.0, "MIN": 0.0, "MAX": 240.0, "READONLY": True},
]}


def test_a_snapshot_has_metadata_marks_and_reports(channel, tool, children, tmp_path):
    file = tmp_path / "controls.json"
    file.write_text(json.dumps(METADATA))
    published = children(tool, "publish", channel, "--from", file, "--report", stdin=subprocess.PIPE)
    published.expect("published", stream="stderr")
    with dialtrove.Controller(channel) as controller:
        published.process.stdin.write("fps=59.5\n")
        published.process.stdin.flush()
        for _ in controller.changes(timeout=20):
            if controller.snapshot()["fps"].reported is not None:
                break
        controller.set(gain=1.25)
        snapshot = controller.snapshot()
        assert list(snapshot) == ["gain", "quality", "fps"] and snapshot.publisher_present and snapshot.values_set
        gain, quality, fps = snapshot.controls
        assert (gain.label, gain.group, gain.unit, gain.description, gain.step) == ("Gain", "audio/mix", "dB",
                                                                                    "How loud", 0.25)
        assert gain.value == 1.25 and gain.reported is None and not gain.read_only
        assert quality.options == {"low": 0, "medium": 1, "high": 2, "ultra": 3} and quality.value == 1
        assert quality.label == "" and quality.step is None
        assert fps.read_only and fps.reported == 59.5 and fps.value == 0.0
        assert snapshot.values() == {"gain": 1.25, "quality": 1, "fps": 0.0}
    published.process.stdin.close()
    assert published.stop() == 0


def test_a_controller_without_a_publisher(channel):
    with dialtrove.Controller(channel) as controller:
        with pytest.raises(dialtrove.DialtroveError) as nothing:
            controller.descriptions()
        assert nothing.value.code == 0 and "nothing is published" in nothing.value.message
        with pytest.raises(dialtrove.DialtroveError):
            controller.set(x=1)


def test_a_restarted_publisher_gets_only_what_is_set_for_it(channel, children):
    """A controller stays open while its publisher restarts: the new run starts from its defaults,
    the controller shows them, and a set of one control delivers that control alone."""
    with dialtrove.Controller(channel) as controller:
        first = children(sys.executable, PEER, channel)
        first.expect("ready")
        controller.set(f=5.0)
        assert json.loads(first.expect('"f"'))["changed"] == {"f": 5.0}
        assert first.stop() == 0

        second = children(sys.executable, PEER, channel)
        second.expect("ready")
        assert controller.values()["f"] == 0.5
        controller.set(i=7)
        assert json.loads(second.expect('"i"'))["changed"] == {"i": 7}
        assert second.stop() == 0
        assert not [line for line in second.rest() if '"f"' in line]

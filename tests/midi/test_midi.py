"""dialtrove midi against a real JACK server (dummy driver) with RtMidi clients as the desk's
controller: knobs tuning a running publisher, learn that survives a restart, pickup, feedback
without echo, bad input and a flood, a port that vanishes and comes back, program change."""

import json
import subprocess
import time

import mido

from conftest import start_midi, write_json


def values_seen(publisher, name, value, timeout=10.0):
    """Waits for the publisher's line of `name = value`."""
    return publisher.expect("%s = %s" % (name, value), timeout=timeout)


def test_knobs_of_a_third_party_sender_tune_a_running_publisher(jack, children, tool, tmp_path, channel, publisher,
                                                                midi_clients):
    mapping = write_json(tmp_path, {"mappings": [
        {"control": "gain", "message": "cc", "midi_channel": 1, "number": 7, "pickup": False},
        {"control": "freq", "message": "cc14", "midi_channel": 1, "number": 1, "curve": "log", "pickup": False},
        {"control": "count", "message": "cc", "midi_channel": 1, "number": 20, "encoder": "relative-twos"},
        {"control": "gain", "message": "nrpn", "midi_channel": 2, "number": 1000, "pickup": False},
        {"control": "enabled", "message": "note", "midi_channel": 1, "number": 60},
        {"control": "jump", "message": "note", "midi_channel": 1, "number": 61},
        {"control": "tint.g", "message": "pitchbend", "midi_channel": 3, "pickup": False},
    ]})
    verb = start_midi(children, tool, channel, "--map", mapping, "--no-feedback")
    sender, _ = midi_clients
    desk = sender("dialtrove %s" % channel)
    desk.cc(7, 127)
    values_seen(publisher, "gain", "2")
    desk.cc(1, 127)
    desk.cc(33, 127)  # the 14-bit pair's LSB completes it
    values_seen(publisher, "freq", "20000")
    desk.cc(20, 2)  # two ticks up, then one down
    values_seen(publisher, "count", "5")
    desk.cc(20, 127)
    values_seen(publisher, "count", "4")
    for number, value in ((99, 7), (98, 104), (6, 0), (38, 0)):
        desk.cc(number, value, channel=1)
    values_seen(publisher, "gain", "0")
    desk.send(mido.Message("note_on", note=60, velocity=100))
    desk.send(mido.Message("note_off", note=60))
    values_seen(publisher, "enabled", "true")
    desk.send(mido.Message("note_on", note=61, velocity=100))
    publisher.expect("jump fired")
    desk.send(mido.Message("pitchwheel", channel=2, pitch=8191))
    values_seen(publisher, "tint", "#FFFF00FF")
    verb.expect("%s: tint = #FFFF00FF" % channel)
    assert verb.stop() == 0


def test_a_learned_mapping_survives_a_restart(jack, children, tool, channel, publisher, midi_clients):
    sender, _ = midi_clients
    learn = children(tool, "midi", channel, "--learn", "gain")
    learn.expect("move the control for 'gain'", stream="stderr")
    desk = sender("dialtrove %s" % channel)
    desk.cc(21, 40, channel=4)
    desk.cc(21, 41, channel=4)
    learned = learn.expect("learned: gain <- CC 21 on channel 5")
    assert learn.process.wait(10) == 0
    assert "midi" in learned and channel in learned
    desk.close()
    # A new run takes the file from the user's data folder; a knob swept over the value takes over.
    verb = start_midi(children, tool, channel, "--no-feedback")
    desk = sender("dialtrove %s" % channel)
    for value in range(0, 128, 16):
        desk.cc(21, value, channel=4)
        time.sleep(0.01)
    desk.cc(21, 127, channel=4)
    values_seen(publisher, "gain", "2")
    # Learning another control on the same knob moves the knob to it.
    verb.stop()
    learn = children(tool, "midi", channel, "--learn", "count")
    learn.expect("move the control", stream="stderr")
    desk = sender("dialtrove %s" % channel)
    desk.cc(21, 3, channel=4)
    learn.expect("learned: count <- CC 21 on channel 5")
    assert learn.process.wait(10) == 0


def test_learn_refuses_a_control_it_cannot_drive(jack, children, tool, channel, publisher):
    for control, says in (("nothing", "publishes no control 'nothing'"), ("label", "is text"),
                          ("tint", "such as 'tint.r'")):
        learn = children(tool, "midi", channel, "--learn", control)
        learn.expect(says, stream="stderr")
        assert learn.process.wait(10) == 4


def test_pickup_waits_for_the_knob_to_pass_a_value_changed_elsewhere(jack, children, tool, tmp_path, channel,
                                                                     publisher, midi_clients):
    mapping = write_json(tmp_path, {"mappings": [{"control": "gain", "message": "cc", "midi_channel": 1,
                                                  "number": 7}]})
    verb = start_midi(children, tool, channel, "--map", mapping, "--no-feedback")
    sender, _ = midi_clients
    desk = sender("dialtrove %s" % channel)
    subprocess.run([tool, "set", channel, "gain=1.5"], check=True, capture_output=True)
    values_seen(publisher, "gain", "1.5")
    # 1.5 is CC 95.25: a knob at 10 and at 60 changes nothing, nothing jumps.
    desk.cc(7, 10)
    verb.expect("pickup: a knob waits", stream="stderr")
    desk.cc(7, 60)
    time.sleep(0.3)
    # Passing it takes over, from there on the knob follows the hand.
    desk.cc(7, 100)
    line = publisher.expect("gain = ")
    assert abs(float(line.split(" = ")[1]) - 2 * 100 / 127) < 1e-6, line
    desk.cc(7, 90)
    line = publisher.expect("gain = ")
    assert abs(float(line.split(" = ")[1]) - 2 * 90 / 127) < 1e-6, line
    verb.stop()
    assert "gain = 0.15" not in " ".join(publisher.seen["stdout"])


def test_feedback_reaches_a_reader_without_echo(jack, children, tool, tmp_path, channel, publisher, midi_clients):
    mapping = write_json(tmp_path, {"mappings": [
        {"control": "gain", "message": "cc", "midi_channel": 1, "number": 7, "pickup": False},
        {"control": "freq", "message": "cc14", "midi_channel": 2, "number": 3},
        {"control": "enabled", "message": "note", "midi_channel": 1, "number": 60},
    ]})
    verb = start_midi(children, tool, channel, "--map", mapping)
    sender, reader = midi_clients
    ring = reader("dialtrove feedback:dialtrove %s" % channel)
    desk = sender("dialtrove:dialtrove %s" % channel)
    # A value changed elsewhere moves the fader.
    subprocess.run([tool, "set", channel, "gain=2", "freq=20000", "enabled=true"], check=True, capture_output=True)
    # (The values at the start may come first, where the reader was connected in time.)
    got = ring.messages(5.0, until=lambda m: m.type == "note_on" and m.velocity == 127)
    assert mido.Message("control_change", channel=0, control=7, value=127) in got
    assert mido.Message("control_change", channel=1, control=3, value=127) in got
    assert mido.Message("control_change", channel=1, control=35, value=127) in got
    assert mido.Message("note_on", channel=0, note=60, velocity=127) in got
    # What the fader itself sends does not come back.
    ring.messages(0.3)
    desk.cc(7, 64)
    values_seen(publisher, "gain", "1.007874")
    assert [m for m in ring.messages(0.8) if m.type == "control_change" and m.control == 7] == []
    subprocess.run([tool, "set", channel, "gain=0"], check=True, capture_output=True)
    got = ring.messages(5.0, until=lambda m: m.type == "control_change" and m.control == 7)
    assert got[-1] == mido.Message("control_change", channel=0, control=7, value=0)
    verb.stop()


def test_feedback_seen_by_jack_midi_dump(jack, children, tool, tmp_path, channel, publisher):
    mapping = write_json(tmp_path, {"mappings": [{"control": "gain", "message": "cc", "midi_channel": 3,
                                                  "number": 12}]})
    verb = start_midi(children, tool, channel, "--map", mapping)
    # jack_midi_dump writes to a pipe line by line only with stdbuf; its input is connected by name.
    client = "dump%s" % channel
    dump = children("stdbuf", "-oL", "jack_midi_dump", client)
    deadline = time.monotonic() + 10
    while subprocess.run(["jack_connect", "dialtrove feedback:dialtrove %s" % channel, "%s:input" % client],
                         capture_output=True).returncode != 0:
        assert time.monotonic() < deadline, "jack_midi_dump's port did not come"
        time.sleep(0.1)
    subprocess.run([tool, "set", channel, "gain=1"], check=True, capture_output=True)
    # 1 is the middle of 0..2: CC 12 = 64 on MIDI channel 3 (status B2).
    dump.expect("b2 0c 40")
    verb.stop()


def test_bad_input_and_a_flood(jack, children, tool, tmp_path, channel, publisher, midi_clients):
    mapping = write_json(tmp_path, {"mappings": [
        {"control": "gain", "message": "cc", "midi_channel": 1, "number": 7, "pickup": False},
        {"control": "count", "message": "cc", "midi_channel": 1, "number": 8, "pickup": False},
        {"control": "missing", "message": "cc", "number": 9},
        {"control": "label", "message": "cc", "number": 10},
        {"control": "gain", "message": "cc", "number": 11, "range": [0, 50]},
    ]})
    verb = start_midi(children, tool, channel, "--map", mapping, "--no-feedback")
    for says in ("publishes no control 'missing'", "control 'label' is text", "goes beyond the range of control 'gain'"):
        verb.expect(says, stream="stderr")
    sender, _ = midi_clients
    desk = sender("dialtrove %s" % channel)
    # Running status in one event, a long SysEx, a truncated message, stray data bytes.
    desk.raw([0xB0, 7, 10])
    desk.raw([7, 20])
    desk.raw([0xF0] + [0x11] * 3000 + [0xF7])
    desk.raw([0x05, 0x06])
    desk.raw([0xB0, 8])
    desk.raw([0xB0, 7, 127])
    values_seen(publisher, "gain", "2")
    # 10,000 messages a second, for a second: one value per control per update, the last one last.
    start = time.monotonic()
    for i in range(10000):
        desk.cc(7 + (i % 2), (i // 2) % 128)
        if i % 100 == 99:
            time.sleep(max(0.0, start + (i + 1) / 10000 - time.monotonic()))
    desk.cc(7, 0)
    desk.cc(8, 127)
    values_seen(publisher, "gain", "0")
    values_seen(publisher, "count", "10")
    time.sleep(0.3)
    assert verb.stop() == 0
    summary = [line for line in verb.rest("stderr") if "messages taken" in line]
    assert summary, verb.seen["stderr"]
    words = summary[0].split()
    taken = int(words[words.index("messages") - 1])
    updates = int(words[words.index("in") + 1])
    assert taken >= 10004, summary
    assert updates < taken / 5, summary
    assert "SysEx message skipped" in summary[0]
    assert "3 truncated or stray" in summary[0]
    # The publisher saw gain change at most once per update: every line read (seen), and those
    # still in the pipe (what rest gives after the lines read and not yet expected).
    publisher.stop()
    unexpected = len(publisher.pending["stdout"])
    lines = publisher.seen["stdout"] + publisher.rest()[unexpected:]
    assert len([line for line in lines if line.startswith("gain = ")]) <= updates


def test_a_port_that_vanishes_and_comes_back(jack, children, tool, tmp_path, channel, publisher, midi_clients):
    mapping = write_json(tmp_path, {"mappings": [{"control": "gain", "message": "cc", "midi_channel": 1,
                                                  "number": 7, "pickup": False}]})
    sender, _ = midi_clients
    desk = sender(virtual="nanoDESK %s" % channel)
    verb = start_midi(children, tool, channel, "--map", mapping, "--port", "nanoDESK %s" % channel, "--no-feedback")
    time.sleep(0.2)
    desk.cc(7, 127)
    values_seen(publisher, "gain", "2")
    desk.close()  # unplugged
    verb.expect("is gone; waiting for it to come back", stream="stderr")
    desk = sender(virtual="nanoDESK %s" % channel)
    verb.expect("is back", stream="stderr")
    time.sleep(0.2)
    desk.cc(7, 0)
    values_seen(publisher, "gain", "0")
    verb.stop()


def test_a_port_that_is_not_there_is_named_with_those_that_are(jack, children, tool, channel, midi_clients):
    sender, _ = midi_clients
    sender(virtual="someDESK %s" % channel)
    run = subprocess.run([tool, "midi", channel, "--port", "nosuchport"], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2
    assert "no MIDI input port matches 'nosuchport'" in run.stderr
    assert "someDESK %s" % channel in run.stderr


def test_program_change_loads_a_preset(jack, children, tool, tmp_path, channel, publisher, midi_clients):
    subprocess.run([tool, "set", channel, "gain=1.25"], check=True, capture_output=True)
    subprocess.run([tool, "preset", "save", channel, "loud"], check=True, capture_output=True)
    subprocess.run([tool, "set", channel, "gain=0.25"], check=True, capture_output=True)
    values_seen(publisher, "gain", "0.25")
    mapping = write_json(tmp_path, {"mappings": [{"message": "program", "midi_channel": 1,
                                                  "presets": ["none", "loud"]}]})
    verb = start_midi(children, tool, channel, "--map", mapping, "--no-feedback")
    sender, _ = midi_clients
    desk = sender("dialtrove %s" % channel)
    desk.send(mido.Message("program_change", program=1))
    values_seen(publisher, "gain", "1.25")
    verb.expect("preset 'loud' loaded", stream="stderr")
    desk.send(mido.Message("program_change", program=0))
    verb.expect("no preset 'none'", stream="stderr")
    verb.stop()


def test_interactive_learn_picks_a_control_moves_a_knob_and_confirms(jack, children, tool, tmp_path, channel,
                                                                    publisher, midi_clients):
    mapping = tmp_path / "interactive.json"
    learn = children(tool, "midi", channel, "--learn", "--map", mapping, stdin=subprocess.PIPE)
    learn.expect("1. gain (float): not mapped")
    learn.expect("6. tint (color): not mapped")
    sender, _ = midi_clients
    desk = sender("dialtrove %s" % channel)

    def answer(text):
        learn.process.stdin.write(text + "\n")
        learn.process.stdin.flush()

    learn.expect("control to learn")
    answer("1")
    learn.expect("move the control for 'gain'")
    desk.cc(1, 10)
    desk.cc(33, 5)  # a 14-bit fader
    learn.expect("gain <- 14-bit CC 1/33 on channel 1; keep it? [Y/n]")
    answer("")
    learn.expect("learned: gain <- 14-bit CC 1/33 on channel 1")
    learn.expect("control to learn")
    answer("label")
    learn.expect("cannot learn 'label': control 'label' is text")
    learn.expect("control to learn")
    answer("tint.b")
    learn.expect("move the control for 'tint.b'")
    desk.cc(40, 1)
    learn.expect("tint.b <- CC 40 on channel 1; keep it?")
    answer("n")
    learn.expect("not kept")
    learn.expect("control to learn")
    answer("")
    assert learn.process.wait(10) == 0
    kept = json.loads(mapping.read_text())["mappings"]
    assert kept == [{"control": "gain", "message": "cc14", "midi_channel": 1, "number": 1}]


def test_feedback_shows_what_the_program_reports(jack, children, tool, tmp_path, channel, midi_clients):
    from conftest import CONTROLS
    controls = write_json(tmp_path, {"INPUTS": CONTROLS}, "controls")
    program = children(tool, "publish", channel, "--from", controls, "--interval", "5", "--report",
                       stdin=subprocess.PIPE)
    program.expect("published", stream="stderr")
    mapping = write_json(tmp_path, {"mappings": [{"control": "fps", "message": "cc", "midi_channel": 1, "number": 9},
                                                 {"control": "gain", "message": "cc", "midi_channel": 1, "number": 7}]})
    verb = start_midi(children, tool, channel, "--map", mapping)
    verb.expect("control 'fps' is read-only", stream="stderr")
    _, reader = midi_clients
    ring = reader("dialtrove feedback:dialtrove %s" % channel)
    # The monitor's LED ring follows what the program reports; the controller cannot set it.
    program.process.stdin.write("fps=240\n")
    program.process.stdin.flush()
    got = ring.messages(5.0, until=lambda m: m.type == "control_change" and m.control == 9 and m.value == 127)
    assert got[-1] == mido.Message("control_change", channel=0, control=9, value=127)
    program.process.stdin.write("gain=2\n")
    program.process.stdin.flush()
    got = ring.messages(5.0, until=lambda m: m.type == "control_change" and m.control == 7 and m.value == 127)
    assert got[-1] == mido.Message("control_change", channel=0, control=7, value=127)
    verb.stop()

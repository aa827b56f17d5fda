"""A MIDI device of the tests, in a process of its own: an RtMidi client on JACK that sends what
its standard input says, or prints what it receives. The tests keep RtMidi and libjack out of
their own process, so that a client library that aborts while a port closes (as libjack does now
and then when its peer has just gone) ends only this process, never the test run.

    midi_peer.py out NAME TARGET|-  [VIRTUAL]   sends each line of standard input ("b0 07 7f")
    midi_peer.py in NAME TARGET                 prints each message received, as such a line
    midi_peer.py probe                          exits 0 once a client can be made

A line "quit" (or the end of standard input) closes the port. "ready" is printed once the port
is open; "no port holding ..." and exit code 3 when the target is not there within 10 s."""

import sys
import threading
import time

import rtmidi


def open_port(port, target, virtual, label):
    if virtual:
        port.open_virtual_port(virtual)
        return True
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        names = port.get_ports()
        found = [name for name in names if target in name]
        if found:
            port.open_port(names.index(found[0]), label)
            return True
        time.sleep(0.05)
    print("no port holding %r among %r" % (target, port.get_ports()), flush=True)
    return False


def main():
    mode = sys.argv[1]
    if mode == "probe":
        try:
            rtmidi.MidiIn(rtmidi.API_UNIX_JACK, "probe").delete()
        except rtmidi.SystemError:
            return 1
        return 0
    name, target = sys.argv[2], sys.argv[3]
    virtual = sys.argv[4] if len(sys.argv) > 4 else ""
    if mode == "out":
        port = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name)
        if not open_port(port, target, virtual, name + " out"):
            return 3
        print("ready", flush=True)
        for line in sys.stdin:
            if line.strip() == "quit":
                break
            port.send_message([int(part, 16) for part in line.split()])
        port.close_port()
        return 0
    port = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name)
    if not open_port(port, target, virtual, name + " in"):
        return 3
    done = threading.Event()

    def watch_input():
        for line in sys.stdin:
            if line.strip() == "quit":
                break
        done.set()

    threading.Thread(target=watch_input, daemon=True).start()
    print("ready", flush=True)
    while not done.is_set():
        event = port.get_message()
        if event is None:
            time.sleep(0.002)
            continue
        print(" ".join("%02x" % byte for byte in event[0]), flush=True)
    port.close_port()
    return 0


if __name__ == "__main__":
    sys.exit(main())

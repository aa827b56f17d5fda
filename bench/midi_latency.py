"""Latency of one knob turn through 'dialtrove midi', measured, never asserted (./dev bench):
a CC from a sender that stays connected (python3-rtmidi over a JACK server of this run's own,
dummy driver) until the publisher's printed line reaches this script, beside an OSC message over
UDP to 'dialtrove oscquery' and a 'dialtrove set' process per set, to the same publisher (which
looks every millisecond).

    DIALTROVE_TOOL=... /usr/bin/python3 bench/midi_latency.py [ROUNDS]"""

import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOL = os.environ.get("DIALTROVE_TOOL")
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "midi"))
sys.path.insert(0, str(SOURCE / "bench" / "support"))
from latency_rows import Lines, row  # noqa: E402


def osc_float(address, value):
    def pad(text):
        data = text.encode() + b"\0"
        return data + b"\0" * ((4 - len(data) % 4) % 4)
    return pad(address) + pad(",f") + struct.pack(">f", value)


def main():
    if not TOOL or shutil.which("jackd") is None:
        print("midi latency: skipped (DIALTROVE_TOOL or jackd missing)")
        return
    import rtmidi
    from conftest import Jack

    folder = Path(tempfile.mkdtemp(prefix="dialtrove-midi-bench-"))
    (folder / "data").mkdir()
    (folder / "config").mkdir()
    os.environ.update(XDG_DATA_HOME=str(folder / "data"), XDG_CONFIG_HOME=str(folder / "config"))
    # 64 frames at 48 kHz: JACK hands MIDI on once a cycle, every 1.3 ms.
    jack = Jack(folder, period=64)
    started = []
    sender = None
    try:
        try:
            jack.start()
        except BaseException as error:  # pytest's failure outside a test
            print("midi latency: skipped (jackd did not start: %s)" % str(error).splitlines()[0])
            return
        env = dict(os.environ)
        channel = "midibench%d" % os.getpid()
        (folder / "controls.json").write_text(json.dumps(
            {"INPUTS": [{"NAME": "level", "TYPE": "float", "DEFAULT": 0, "MIN": 0, "MAX": 127}]}))
        (folder / "map.json").write_text(json.dumps({"mappings": [
            {"control": "level", "message": "cc", "midi_channel": 1, "number": 7, "pickup": False}]}))
        publisher = Lines([TOOL, "publish", channel, "--from", str(folder / "controls.json"), "--interval", "1"], env)
        started.append(publisher)
        publisher.wait("published")
        bridge = Lines([TOOL, "midi", channel, "--map", str(folder / "map.json"), "--no-feedback", "--interval", "1"],
                       env)
        started.append(bridge)
        bridge.wait("Ctrl-C to stop")
        server = Lines([TOOL, "oscquery", channel, "--interval", "1"], env)
        started.append(server)
        _, osc_line = server.wait(lambda line: line.startswith("osc.udp://"))
        osc_port = int(osc_line.rstrip("/").rsplit(":", 1)[1])

        sender = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, "bench desk")
        ports = sender.get_ports()
        sender.open_port([i for i, name in enumerate(ports) if "dialtrove %s" % channel in name][0])
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        last = [0]

        lost = {}

        def measure(send, rounds, name):
            samples = []
            for i in range(rounds):
                value = 1 + (last[0] % 126)
                last[0] = value
                start = time.perf_counter()
                send(value)
                try:
                    at, _ = publisher.wait("level = %d" % value, timeout=2)
                except queue.Empty:
                    # JACK drops the events of a cycle that a client is late for (an xrun).
                    lost[name] = lost.get(name, 0) + 1
                    continue
                samples.append(at - start)
            return samples

        # Warm-up: the first messages connect the ports and the channels.
        midi = "MIDI CC (RtMidi, JACK 64 frames) -> dialtrove midi"
        osc = "OSC over UDP -> dialtrove oscquery"
        cc = lambda value: sender.send_message([0xB0, 7, value])  # noqa: E731
        datagram = lambda value: udp.sendto(osc_float("/%s/level" % channel, value), ("127.0.0.1", osc_port))  # noqa: E731
        measure(cc, 5, "warm-up")
        measure(datagram, 5, "warm-up")
        lost.clear()
        print("%-52s%10s%10s%10s" % ("ms, %d rounds" % ROUNDS, "p50", "p99", "max"))
        row(midi, measure(cc, ROUNDS, midi))
        row(osc, measure(datagram, ROUNDS, osc))
        row("dialtrove set (a process per set)", measure(
            lambda value: subprocess.run([TOOL, "set", channel, "level=%d" % value], env=env, check=True,
                                         capture_output=True), min(ROUNDS, 50), "set"))
        for name, count in lost.items():
            print("%s: %d of %d lost on the way (JACK xruns)" % (name, count, ROUNDS))
        udp.close()
    finally:
        if sender is not None:
            sender.close_port()
            sender.delete()
        for child in started:
            child.stop()
        jack.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

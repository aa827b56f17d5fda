"""The pieces of the midi verb's tests: a JACK server of this run's own (the dummy driver, a
server name no other run uses, every object it leaves in /dev/shm removed after), publishers
and the verb run from the built tool, and MIDI senders and readers on python3-rtmidi (mido's
messages over it), the third-party clients a desk's controller stands in for.

The build tells where the tool is through DIALTROVE_TOOL."""

import itertools
import json
import os
import queue
import shutil
import subprocess
import sys
import time
from pathlib import Path

import mido
import pytest

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "support"))

from children import Child, children, end_process, run_folders, tool_path  # noqa: E402,F401  (children is a fixture)

_names = itertools.count()
SHM = Path("/dev/shm")
PEER = Path(__file__).with_name("midi_peer.py")


@pytest.fixture
def channel():
    """A channel name no other test (or run) uses."""
    return "midi%d_%d" % (os.getpid(), next(_names))


@pytest.fixture(scope="session", autouse=True)
def private_folders(tmp_path_factory):
    """Description files, presets and mapping files go to a folder of this run."""
    yield from run_folders(tmp_path_factory, "midi%d_" % os.getpid())


@pytest.fixture(scope="session")
def tool():
    return tool_path()


def jackd_running():
    """Whether any jackd runs on this machine (the objects JACK shares between servers stay then)."""
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "comm").read_text().strip() == "jackd":
                return True
        except OSError:
            pass
    return False


def remove_jack_objects(server):
    """Every object of this server in /dev/shm, and, once no jackd is left, those every JACK
    server and client of this user shares (the registry, the database folder)."""
    uid = os.getuid()
    patterns = ["jack_%s_*" % server, "jack_sem.%d_%s_*" % (uid, server)]
    if not jackd_running():
        patterns += ["jack-%d-*" % uid, "jack-shm-registry", "jack_db-%d" % uid]
    for pattern in patterns:
        for leftover in SHM.glob(pattern):
            if leftover.is_dir() and not leftover.is_symlink():
                shutil.rmtree(leftover, ignore_errors=True)
            else:
                try:
                    leftover.unlink()
                except OSError:
                    pass


class Jack:
    """A jackd with the dummy driver under a server name of its own; the environment names it to
    every client this process and its children start."""

    def __init__(self, folder, period=1024):
        # Frames per cycle; MIDI moves once a cycle. A client late for a cycle (an xrun, on a busy
        # machine without real-time scheduling) loses that cycle's events, about one in a
        # thousand at 64 frames: 1024 (21 ms at 48 kHz) leaves each cycle room enough.
        self.period = period
        self.name = "dt%d_%d" % (os.getpid(), next(_names))
        self.log_path = Path(folder) / ("jackd-%s.log" % self.name)
        self.process = None
        self.before = os.environ.get("JACK_DEFAULT_SERVER")

    def start(self):
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(["jackd", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", "48000",
                                         "-p", str(self.period)], stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                log = self.log_path.read_text()
                self.stop()
                pytest.fail("jackd ended at once: %s" % log)
            if any(SHM.glob("jack_%s_*" % self.name)):
                # The server's socket is there; once a client is taken, the server is ready.
                probe = subprocess.run([sys.executable, str(PEER), "probe"], stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=20)
                if probe.returncode == 0:
                    return self
            time.sleep(0.1)
        log = self.log_path.read_text()
        self.stop()
        pytest.fail("jackd did not start: %s" % log)

    def stop(self):
        end_process(self.process)
        if self.process is not None:
            self.log.close()
        self.process = None
        remove_jack_objects(self.name)
        if self.before is None:
            os.environ.pop("JACK_DEFAULT_SERVER", None)
        else:
            os.environ["JACK_DEFAULT_SERVER"] = self.before


@pytest.fixture(scope="session")
def jack(tmp_path_factory):
    """One server for the run: the JACK library in this process keeps the shared registry of the
    first server it meets, so a second server after it would not be reached from here."""
    server = Jack(tmp_path_factory.mktemp("jack"))
    try:
        yield server.start()
    finally:
        server.stop()


class Peer:
    """A MIDI device of the test in a process of its own (midi_peer.py): RtMidi and libjack stay out
    of the test's process, where a client library that aborts while a port closes would end the
    whole run."""

    def __init__(self, mode, name, target, virtual=None):
        self.child = Child([sys.executable, str(PEER), mode, name, target or "-"] + ([virtual] if virtual else []),
                           stdin=subprocess.PIPE)
        try:
            line = self.child.queues["stdout"].get(timeout=20)
        except queue.Empty:
            line = None
        if line != "ready":
            self.child.process.kill()
            self.child.process.wait()
            errors = []
            while True:
                try:
                    error = self.child.queues["stderr"].get(timeout=5)
                except queue.Empty:
                    break
                if error is None:
                    break
                errors.append(error)
            pytest.fail("%s: %r; its errors: %s" % (" ".join(self.child.args), line, " | ".join(errors)))

    def close(self):
        if self.child is None:
            return
        try:
            self.child.process.stdin.write("quit\n")
            self.child.process.stdin.close()
        except OSError:
            pass
        try:
            self.child.process.wait(10)
        except subprocess.TimeoutExpired:
            self.child.process.kill()
            self.child.process.wait()
        self.child = None


class Sender(Peer):
    """A controller: an RtMidi output connected to the verb's input port (or a port of its own
    that the verb connects to)."""

    def __init__(self, target=None, virtual=None):
        super().__init__("out", "desk", target, virtual)

    def raw(self, data):
        self.child.process.stdin.write(" ".join("%02x" % byte for byte in data) + "\n")
        self.child.process.stdin.flush()

    def send(self, message):
        self.raw(message.bytes())

    def cc(self, number, value, channel=0):
        self.send(mido.Message("control_change", channel=channel, control=number, value=value))


class Reader(Peer):
    """A motor fader or LED ring: an RtMidi input connected to the verb's feedback port; what it
    receives, as mido messages."""

    def __init__(self, target):
        super().__init__("in", "ring", target)
        self.parser = mido.Parser()

    def messages(self, timeout=0.5, until=None):
        """What arrives within timeout, or until one message satisfies `until`."""
        deadline = time.monotonic() + timeout
        got = []
        lines = self.child.queues["stdout"]
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got
            try:
                line = lines.get(timeout=left)
            except queue.Empty:
                return got
            if line is None:
                lines.put(None)
                return got
            self.parser.feed([int(part, 16) for part in line.split()])
            for message in self.parser:
                got.append(message)
                if until is not None and until(message):
                    return got


@pytest.fixture
def midi_clients():
    made = []

    def sender(target=None, virtual=None):
        client = Sender(target, virtual)
        made.append(client)
        return client

    def reader(target):
        client = Reader(target)
        made.append(client)
        return client

    yield sender, reader
    for client in made:
        try:
            client.close()
        except Exception:  # a port already closed by the test
            pass


CONTROLS = [
    {"NAME": "gain", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 2.0},
    {"NAME": "count", "TYPE": "int", "DEFAULT": 3, "MIN": 0, "MAX": 10},
    {"NAME": "freq", "TYPE": "float", "DEFAULT": 440.0, "MIN": 20.0, "MAX": 20000.0},
    {"NAME": "enabled", "TYPE": "bool", "DEFAULT": False},
    {"NAME": "jump", "TYPE": "event", "DEFAULT": False},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [255, 128, 0, 255]},
    {"NAME": "label", "TYPE": "text", "DEFAULT": "hello"},
    {"NAME": "fps", "TYPE": "float", "DEFAULT": 60.0, "MIN": 0.0, "MAX": 240.0, "READONLY": True},
]


def write_json(folder, document, stem="file"):
    path = Path(folder) / ("%s%d.json" % (stem, next(_names)))
    path.write_text(json.dumps(document))
    return path


@pytest.fixture
def publisher(children, tool, tmp_path, channel):
    """A publisher of CONTROLS on the test's channel, polling every 5 ms."""
    controls = write_json(tmp_path, {"INPUTS": CONTROLS}, "controls")
    child = children(tool, "publish", channel, "--from", controls, "--interval", "5")
    child.expect("published", stream="stderr")
    return child


def start_midi(children, tool, channel, *args):
    """The verb on the channel, once its ports are up."""
    child = children(tool, "midi", channel, *args)
    child.expect("(Ctrl-C to stop)", stream="stderr")
    return child

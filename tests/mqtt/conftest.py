"""The pieces of the mqtt bridge's tests: a Mosquitto broker of each test's own (a config file in
a temporary folder, a free loopback port), publishers and bridges run from the built tool, and a
paho client that gathers what the broker holds.

The build tells where the tool is through DIALTROVE_TOOL."""

import itertools
import json
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import paho.mqtt.client as paho
import pytest

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "support"))

from children import Child, children, end_process, run_folders, tool_path  # noqa: E402,F401  (children is a fixture)

_names = itertools.count()


def channel_name():
    """A channel name no other test (or run) uses."""
    return "mq%d_%d" % (os.getpid(), next(_names))


@pytest.fixture
def channel():
    return channel_name()


@pytest.fixture(scope="session", autouse=True)
def private_folders(tmp_path_factory):
    yield from run_folders(tmp_path_factory, "mq%d_" % os.getpid())


@pytest.fixture(scope="session")
def tool():
    return tool_path()


def free_port(host="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def wait_for_port(host, port, process, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Broker:
    """One mosquitto of a test. `lines` are added to its config file after the listener."""

    def __init__(self, folder, lines=(), hosts=("127.0.0.1",)):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.hosts = hosts
        self.lines = list(lines)
        self.port = None
        self.process = None

    def start(self):
        # A port that another program takes between the probe and the broker's bind makes the
        # broker exit at once: it is started again on another port.
        for _ in range(10):
            port = self.port or free_port(self.hosts[0])
            config = self.folder / "mosquitto.conf"
            listeners = []
            for host in self.hosts:
                listeners += ["listener %d %s" % (port, host)]
            config.write_text("\n".join(
                # Started as root, mosquitto would become the user "mosquitto", who cannot read
                # this test's private folder.
                ["per_listener_settings false", "persistence true"] + (["user root"] if os.geteuid() == 0 else []) +
                ([] if any(line.startswith("allow_anonymous") for line in self.lines) else ["allow_anonymous true"]) + [
                 "persistence_location %s/" % self.folder, "set_tcp_nodelay true", "log_dest stderr", "log_type error",
                 "log_type warning", "log_type notice"] + listeners[:1] + self.lines + listeners[1:]) + "\n")
            self.log = open(self.folder / "broker.log", "a")
            self.process = subprocess.Popen(["mosquitto", "-c", str(config)], stdin=subprocess.DEVNULL,
                                            stdout=self.log, stderr=self.log)
            if wait_for_port(self.hosts[0], port, self.process):
                self.port = port
                return self
            self.stop()
            if self.port is not None:
                time.sleep(0.2)
        pytest.fail("mosquitto did not start; its log: %s" % (self.folder / "broker.log").read_text())

    def stop(self):
        end_process(self.process)
        if self.process is not None:
            self.log.close()
        self.process = None

    @property
    def url(self):
        return "mqtt://%s:%d" % (self.hosts[0], self.port)


@pytest.fixture
def broker_factory(tmp_path):
    started = []

    def make(name="broker", lines=(), hosts=("127.0.0.1",)):
        broker = Broker(tmp_path / name, lines, hosts)
        started.append(broker)
        return broker.start()

    yield make
    for broker in started:
        broker.stop()


@pytest.fixture
def broker(broker_factory):
    return broker_factory()


class Watcher:
    """A paho client that keeps the last payload of every topic under its filters."""

    def __init__(self, host, port, filters, **connect):
        self.topics = {}
        self.history = []
        self.changed = threading.Condition()
        self.client = paho.Client(client_id="watch-%d-%d" % (os.getpid(), next(_names)))
        if connect.get("user"):
            self.client.username_pw_set(connect["user"], connect.get("password"))
        if connect.get("ca"):
            self.client.tls_set(ca_certs=connect["ca"])
        self.client.on_message = self._message
        self.client.on_connect = lambda client, *rest: [client.subscribe(f, 1) for f in filters]
        self.client.connect(host, port)
        self.client.loop_start()

    def _message(self, client, userdata, message):
        with self.changed:
            self.topics[message.topic] = message.payload
            self.history.append((message.topic, message.payload))
            self.changed.notify_all()

    def wait(self, test, what, timeout=20.0):
        """Waits until test(topics) holds; fails naming `what` and the topics seen."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while not test(self.topics):
                left = deadline - time.monotonic()
                if left <= 0:
                    pytest.fail("no %s within %.0f s; topics: %r" % (what, timeout, self.topics))
                self.changed.wait(left)
            return dict(self.topics)

    def wait_payload(self, topic, payload, timeout=20.0):
        want = payload.encode() if isinstance(payload, str) else payload
        return self.wait(lambda topics: topics.get(topic) == want, "%s = %r" % (topic, payload), timeout)

    def description(self, base):
        topics = self.wait(lambda topics: topics.get(base + "$description"), base + "$description")
        return json.loads(topics[base + "$description"])

    def publish(self, topic, payload, qos=1):
        info = self.client.publish(topic, payload, qos=qos)
        info.wait_for_publish(10)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


@pytest.fixture
def watcher_factory():
    made = []

    def make(host, port, filters=("#",), **connect):
        watcher = Watcher(host, port, filters, **connect)
        made.append(watcher)
        return watcher

    yield make
    for watcher in made:
        watcher.close()


def write_controls(folder, controls):
    path = Path(folder) / ("controls%d.json" % next(_names))
    path.write_text(json.dumps({"INPUTS": controls}))
    return path


EXAMPLE_CONTROLS = [
    {"NAME": "enabled", "TYPE": "bool", "DEFAULT": True},
    {"NAME": "jump", "TYPE": "event", "DEFAULT": False},
    {"NAME": "gain", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 2.0, "STEP": 0.25, "UNIT": "dB",
     "GROUP": "audio", "LABEL": "Gain"},
    {"NAME": "label", "TYPE": "text", "DEFAULT": "hello"},
    {"NAME": "count", "TYPE": "int", "DEFAULT": 3, "MIN": 0, "MAX": 10},
    {"NAME": "quality", "TYPE": "int", "DEFAULT": 1, "MIN": 0, "MAX": 2, "OPTIONS": "low=0, medium=1, high=2"},
    {"NAME": "offset", "TYPE": "vec2f", "DEFAULT": [0.25, -1.0], "MIN": [-1.0, -1.0], "MAX": [1.0, 1.0],
     "GROUP": "camera/lens"},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [255, 128, 0, 255]},
    {"NAME": "fps", "TYPE": "float", "DEFAULT": 60.0, "MIN": 0.0, "MAX": 240.0, "READONLY": True},
]

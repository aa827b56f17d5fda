"""Latency through 'dialtrove mqtt' and a local Mosquitto, measured, never asserted (./dev bench):

- a set from a paho client that stays connected, and from a mosquitto_pub process per set, until
  the publisher's printed line reaches this script (the publisher looks every millisecond);
- a value reported at 60 Hz by each of 3 publishers (publish --report), until one subscriber has
  it from the broker.

    DIALTROVE_TOOL=... /usr/bin/python3 bench/mqtt_latency.py [ROUNDS]"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import paho.mqtt.client as paho

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from latency_rows import Lines, row  # noqa: E402

TOOL = os.environ.get("DIALTROVE_TOOL")
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
CONTROLS = '{"INPUTS": [{"NAME": "count", "TYPE": "int", "DEFAULT": 0, "MIN": 0, "MAX": 1000000}]}'


def main():
    if not TOOL or shutil.which("mosquitto") is None:
        print("mqtt latency: skipped (DIALTROVE_TOOL or mosquitto missing)")
        return
    folder = Path(tempfile.mkdtemp(prefix="dialtrove-mqtt-bench-"))
    env = dict(os.environ, XDG_DATA_HOME=str(folder / "data"), XDG_CONFIG_HOME=str(folder / "config"))
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    # Without set_tcp_nodelay the broker holds small messages for the delayed acknowledgement (about
    # 40 ms on Linux).
    (folder / "mosquitto.conf").write_text("listener %d 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n" % port)
    started = []
    try:
        broker = subprocess.Popen(["mosquitto", "-c", str(folder / "mosquitto.conf")], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        (folder / "controls.json").write_text(CONTROLS)
        channels = ["mqbench%d_%d" % (os.getpid(), n) for n in range(3)]
        publishers = []
        for n, name in enumerate(channels):
            publisher = Lines([TOOL, "publish", name, "--from", str(folder / "controls.json"), "--interval", "1",
                               "--report"], env, stdin=subprocess.PIPE)
            started.append(publisher)
            publisher.wait("published")
            publishers.append(publisher)
            bridge = Lines([TOOL, "mqtt", name, "--broker", "mqtt://127.0.0.1:%d" % port, "--device",
                            "bench-%d" % n, "--interval", "1"], env)
            started.append(bridge)
        received = {}
        arrived = threading.Condition()

        def on_message(client, userdata, message):
            with arrived:
                received[(message.topic, message.payload.decode())] = time.perf_counter()
                arrived.notify_all()

        client = paho.Client(client_id="bench-%d" % os.getpid())
        client.on_message = on_message
        client.connect("127.0.0.1", port)
        client.subscribe("homie/5/+/controls/count", 0)
        client.loop_start()

        def seen(topic, payload, timeout=10):
            deadline = time.monotonic() + timeout
            with arrived:
                while (topic, payload) not in received:
                    arrived.wait(max(0.001, deadline - time.monotonic()))
                    if time.monotonic() > deadline:
                        raise RuntimeError("no %s = %s" % (topic, payload))
                return received[(topic, payload)]

        seen("homie/5/bench-0/controls/count", "0")
        set_topic = "homie/5/bench-0/controls/count/set"
        print("%-52s%10s%10s%10s" % ("ms, %d rounds" % ROUNDS, "p50", "p99", "max"))
        samples = []
        for value in range(1, ROUNDS + 1):
            start = time.perf_counter()
            client.publish(set_topic, str(value), qos=1)
            samples.append(publishers[0].wait("count = %d" % value)[0] - start)
        row("MQTT set (paho, connected) -> publisher's poll", samples)
        samples = []
        for value in range(ROUNDS + 1, ROUNDS + 1 + min(ROUNDS, 50)):
            start = time.perf_counter()
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", set_topic,
                            "-m", str(value)], check=True)
            samples.append(publishers[0].wait("count = %d" % value)[0] - start)
        row("mosquitto_pub process -> publisher's poll", samples)

        # Each publisher reports a new count 60 times a second; one subscriber has them all.
        samples = []
        base = 2 * ROUNDS + 10
        for frame in range(ROUNDS):
            frame_start = time.perf_counter()
            sent = []
            for n, publisher in enumerate(publishers):
                value = str(base + frame)
                sent.append(("homie/5/bench-%d/controls/count" % n, value, time.perf_counter()))
                publisher.process.stdin.write("count=%s\n" % value)
                publisher.process.stdin.flush()
            for topic, value, at in sent:
                samples.append(seen(topic, value) - at)
            time.sleep(max(0.0, 1 / 60 - (time.perf_counter() - frame_start)))
        row("60 Hz report, 3 publishers -> one subscriber", samples)
        client.loop_stop()
        client.disconnect()
    finally:
        for child in started:
            child.stop()
        broker.terminate()
        broker.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

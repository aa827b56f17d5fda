"""dialtrove mqtt against a real Mosquitto, with clients nobody here wrote (paho, mosquitto_sub,
mosquitto_pub): the device as the Homie convention describes it, sets in, states, restarts."""

import json
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import EXAMPLE_CONTROLS, Watcher, channel_name, write_controls
from homie_rules import check_device


def start_publisher(children, tool, channel, path, *extra):
    publisher = children(tool, "publish", channel, "--from", path, *extra)
    publisher.expect("published", stream="stderr")
    return publisher


def start_bridge(children, tool, broker, channel, device, *extra, env=None):
    return children(tool, "mqtt", channel, "--broker", broker.url, "--device", device, *extra, env=env)


def base_of(device):
    return "homie/5/%s/" % device


@pytest.fixture
def controls(tmp_path):
    return write_controls(tmp_path, EXAMPLE_CONTROLS)


def test_the_device_follows_the_convention_and_shows_values_and_states(children, tool, broker, watcher_factory,
                                                                       channel, controls):
    publisher = start_publisher(children, tool, channel, controls)
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    bridge = start_bridge(children, tool, broker, channel, "rig-1")
    base = base_of("rig-1")
    topics = watcher.wait_payload(base + "$state", "ready")
    assert check_device(topics, base) == []

    description = json.loads(topics[base + "$description"])
    nodes = description["nodes"]
    assert set(nodes) == {"controls", "audio", "camera-lens"}
    gain = nodes["audio"]["properties"]["gain"]
    assert gain == {"name": "Gain", "datatype": "float", "format": "0:2:0.25", "settable": True, "unit": "dB"}
    assert nodes["controls"]["properties"]["quality"]["datatype"] == "enum"
    assert nodes["controls"]["properties"]["quality"]["format"] == "low,medium,high"
    assert nodes["controls"]["properties"]["fps"]["settable"] is False
    assert nodes["controls"]["properties"]["jump"]["retained"] is False
    assert topics[base + "audio/gain"] == b"0.5"
    assert topics[base + "controls/quality"] == b"medium"
    assert topics[base + "controls/tint"] == b"rgb,255,128,0"
    assert topics[base + "camera-lens/offset"] == b"[0.25,-1]"

    # A third-party subscriber reads the same retained state.
    sub = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", base + "$state",
                          "-C", "1", "-W", "10"], capture_output=True, text=True, timeout=20)
    assert sub.stdout.strip() == "ready"

    # A value set elsewhere shows on the property topic; the publisher leaving and coming back
    # makes the device disconnected, then ready.
    subprocess.run([tool, "set", channel, "gain=1.5"], check=True, timeout=30)
    watcher.wait_payload(base + "audio/gain", "1.5")
    publisher.stop()
    watcher.wait_payload(base + "$state", "disconnected")
    start_publisher(children, tool, channel, controls)
    watcher.wait_payload(base + "$state", "ready")

    # A bridge that ends cleanly says disconnected; one that is killed leaves its last will.
    bridge.stop()
    watcher.wait_payload(base + "$state", "disconnected")
    bridge = start_bridge(children, tool, broker, channel, "rig-1")
    watcher.wait_payload(base + "$state", "ready")
    bridge.process.send_signal(signal.SIGKILL)
    watcher.wait_payload(base + "$state", "lost", timeout=30)


def test_sets_reach_the_publisher_and_bad_ones_are_refused(children, tool, broker, watcher_factory, channel,
                                                           controls):
    publisher = start_publisher(children, tool, channel, controls)
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    bridge = start_bridge(children, tool, broker, channel, "rig-2")
    base = base_of("rig-2")
    watcher.wait_payload(base + "$state", "ready")

    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                    "-t", base + "audio/gain/set", "-m", "0.75"], check=True, timeout=20)
    publisher.expect("gain = 0.75")
    watcher.wait_payload(base + "audio/gain", "0.75")
    watcher.publish(base + "controls/quality/set", "high")
    publisher.expect("quality = 2")
    watcher.publish(base + "controls/tint/set", "rgb,1,2,3")
    publisher.expect("tint = #010203FF")
    watcher.publish(base + "camera-lens/offset/set", "[0.5, 0.5]")
    publisher.expect("offset = 0.5,0.5")
    watcher.publish(base + "controls/label/set", b"\x00")
    publisher.expect("label = ")

    refused = [
        (base + "audio/gain/set", b"loud", "not a valid float"),
        (base + "audio/gain/set", b"5", "outside its range"),
        (base + "controls/count/set", b"2.5", "not a valid int"),
        (base + "controls/enabled/set", b"TRUE", "send true or false"),
        (base + "controls/quality/set", b"ultra", "send one of low,medium,high"),
        (base + "controls/fps/set", b"30", "read-only"),
        (base + "controls/nothing/set", b"1", "no such property"),
        (base + "controls/label/set", b"x" * 5000, "is no value"),
        (base + "controls/label/set", b"caf\xe9", "not UTF-8"),
        (base + "camera-lens/offset/set", b"[" * 3000, "JSON array"),
    ]
    for topic, payload, why in refused:
        watcher.publish(topic, payload)
        line = bridge.expect("refused the set from " + topic, stream="stderr")
        assert why in line
    # The bridge still runs and nothing was applied: the next good set is the only change.
    watcher.publish(base + "controls/count/set", "7")
    assert publisher.expect("count = 7") == "count = 7"
    publisher.stop()
    assert not [line for line in publisher.rest() if "gain" in line or "enabled" in line or "fps" in line]


def test_a_group_topic_tunes_every_bridge_of_the_group(children, tool, broker, watcher_factory, tmp_path):
    controls = write_controls(tmp_path, EXAMPLE_CONTROLS)
    publishers = []
    for n in range(3):
        name = channel_name()
        publishers.append(start_publisher(children, tool, name, controls))
        start_bridge(children, tool, broker, name, "wall-%d" % n, "--group", "wall")
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    for n in range(3):
        watcher.wait_payload(base_of("wall-%d" % n) + "$state", "ready")
    watcher.publish("dialtrove/group/wall/gain/set", "1.25")
    for n, publisher in enumerate(publishers):
        publisher.expect("gain = 1.25")
        watcher.wait_payload(base_of("wall-%d" % n) + "audio/gain", "1.25")


def test_a_broker_restart_loses_no_set_and_doubles_none(children, tool, broker, channel, controls):
    publisher = start_publisher(children, tool, channel, controls)
    bridge = start_bridge(children, tool, broker, channel, "rig-3")
    base = base_of("rig-3")
    watcher = Watcher("127.0.0.1", broker.port, ("homie/#",))
    watcher.wait_payload(base + "$state", "ready")
    watcher.close()

    def send(value):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                        "-t", base + "controls/count/set", "-m", str(value)], check=True, timeout=20)

    send(1)
    bridge.expect(": count = 1")
    broker.stop()
    broker.start()
    # Sent while the bridge waits to reconnect: the broker keeps them for its session.
    for value in (2, 3, 4):
        send(value)
    for value in (2, 3, 4):
        bridge.expect(": count = %d" % value, timeout=60)
    send(5)
    bridge.expect(": count = 5")
    publisher.expect("count = 5")
    bridge.stop()
    applied = [line for line in bridge.seen["stdout"] + bridge.rest() if ": count = " in line]
    assert applied == ["%s: count = %d" % (channel, n) for n in range(1, 6)]


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=folder, timeout=60)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=dialtrove test CA",
        "-keyout", "ca.key", "-out", "ca.crt")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
        "-out", "server.csr")
    (folder / "san.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "san.cnf", "-out", "server.crt")


def test_tls_passwords_and_an_acl_that_lets_a_dashboard_read_but_not_set(children, tool, broker_factory,
                                                                          watcher_factory, channel, controls,
                                                                          tmp_path):
    certs = tmp_path / "certs"
    certs.mkdir()
    make_certificates(certs)
    passwords = tmp_path / "passwords"
    for user, password in (("bridge", "bridge-secret"), ("dash", "dash-secret")):
        subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if not passwords.exists() else []) +
                       [str(passwords), user, password], check=True, timeout=20)
    acl = tmp_path / "acl"
    acl.write_text("user bridge\ntopic readwrite homie/#\n\nuser dash\ntopic read homie/#\n")
    broker = broker_factory("tls", [
        "allow_anonymous false", "password_file %s" % passwords, "acl_file %s" % acl,
        "cafile %s" % (certs / "ca.crt"), "certfile %s" % (certs / "server.crt"),
        "keyfile %s" % (certs / "server.key")])
    publisher = start_publisher(children, tool, channel, controls)
    secret = tmp_path / "bridge.password"
    secret.write_text("bridge-secret\n")
    url = "mqtts://127.0.0.1:%d" % broker.port
    children(tool, "mqtt", channel, "--broker", url, "--device", "secure", "--user", "bridge",
             "--password-file", secret, "--ca", certs / "ca.crt")
    base = base_of("secure")
    dash = watcher_factory("127.0.0.1", broker.port, ("homie/#",), user="dash", password="dash-secret",
                           ca=str(certs / "ca.crt"))
    topics = dash.wait_payload(base + "$state", "ready")
    assert check_device(topics, base) == []
    # The broker drops the dashboard's set; the bridge's own user may set.
    dash.publish(base + "audio/gain/set", "1.75")
    owner = watcher_factory("127.0.0.1", broker.port, ("homie/#",), user="bridge", password="bridge-secret",
                            ca=str(certs / "ca.crt"))
    owner.publish(base + "controls/count/set", "9")
    publisher.expect("count = 9")
    publisher.stop()
    assert not [line for line in publisher.rest() if "gain" in line]

    # A wrong password or a broker the CA did not sign is a clear line, not a silent wait.
    wrong = tmp_path / "wrong.password"
    wrong.write_text("nope\n")
    refused = children(tool, "mqtt", channel, "--broker", url, "--device", "wrong", "--user", "bridge",
                       "--password-file", wrong, "--ca", certs / "ca.crt")
    refused.expect("refused the connection", stream="stderr")


def test_a_password_is_never_an_argument_and_bad_options_are_refused(tool, tmp_path):
    cases = [
        (["--broker", "http://127.0.0.1:1"], "mqtt://HOST:PORT"),
        (["--broker", "mqtt://127.0.0.1:99999"], "port from 1 to 65535"),
        (["--broker", "mqtt://127.0.0.1:1", "--ca", "ca.crt"], "for a TLS broker"),
        (["--broker", "mqtt://127.0.0.1:1", "--group", "a/b"], "cannot be a topic level"),
        (["--broker", "mqtt://127.0.0.1:1", "--password", "x"], "--password"),
    ]
    for args, why in cases:
        result = subprocess.run([tool, "mqtt", "ch"] + args, capture_output=True, text=True, timeout=20)
        assert result.returncode == 2, (args, result.stderr)
        assert why in result.stderr, (args, result.stderr)


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("ip") is None, reason="network namespaces need root and ip")
def test_three_machines_in_their_own_namespaces_tuned_by_one_message(children, tool, broker_factory, tmp_path):
    """Each publisher and its bridge run in a network namespace of their own (a machine of the
    wall), reaching the broker over a veth pair; one group message tunes all three."""
    tag = "dt%d" % (os.getpid() % 100000)
    # Addresses of this run's own: two runs at once (other worktrees, other builds) must not
    # give their links the same ones.
    net = "10.231.%d" % (os.getpid() % 250)
    made = []
    try:
        hosts = []
        for n in range(3):
            namespace = "%s-%d" % (tag, n)
            subprocess.run(["ip", "netns", "add", namespace], check=True)
            made.append(namespace)
            outside, inside = "%sh%d" % (tag, n), "%sn%d" % (tag, n)
            subprocess.run(["ip", "link", "add", outside, "type", "veth", "peer", "name", inside], check=True)
            subprocess.run(["ip", "link", "set", inside, "netns", namespace], check=True)
            subprocess.run(["ip", "addr", "add", "%s.%d/30" % (net, 4 * n + 1), "dev", outside], check=True)
            subprocess.run(["ip", "link", "set", outside, "up"], check=True)
            for command in (["addr", "add", "%s.%d/30" % (net, 4 * n + 2), "dev", inside], ["link", "set", inside, "up"],
                            ["link", "set", "lo", "up"]):
                subprocess.run(["ip", "-n", namespace] + command, check=True)
            hosts.append("%s.%d" % (net, 4 * n + 1))
        broker = broker_factory("wall", hosts=tuple(["127.0.0.1"] + hosts))
        controls = write_controls(tmp_path, EXAMPLE_CONTROLS)
        publishers = []
        for n, namespace in enumerate(made):
            name = channel_name()
            inside = ["ip", "netns", "exec", namespace]
            publishers.append(children(*(inside + [tool, "publish", name, "--from", controls])))
            publishers[-1].expect("published", stream="stderr")
            children(*(inside + [tool, "mqtt", name, "--broker", "mqtt://%s:%d" % (hosts[n], broker.port),
                                 "--device", "machine-%d" % n, "--group", "wall"]))
        watcher = Watcher("127.0.0.1", broker.port, ("homie/#",))
        try:
            for n in range(3):
                watcher.wait_payload(base_of("machine-%d" % n) + "$state", "ready")
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                            "-t", "dialtrove/group/wall/count/set", "-m", "8"], check=True, timeout=20)
            for n, publisher in enumerate(publishers):
                publisher.expect("count = 8")
                watcher.wait_payload(base_of("machine-%d" % n) + "controls/count", "8")
        finally:
            watcher.close()
    finally:
        for namespace in made:
            subprocess.run(["ip", "netns", "pids", namespace], capture_output=True)
        for n in range(len(made)):
            subprocess.run(["ip", "link", "del", "%sh%d" % (tag, n)], capture_output=True)
        for namespace in made:
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True)


def test_a_device_whose_channel_is_gone_for_good_is_taken_off_the_broker(children, tool, broker, watcher_factory,
                                                                          channel, controls):
    publisher = start_publisher(children, tool, channel, controls)
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    children(tool, "mqtt", "--broker", broker.url, "--device", "all", "--forget", "1")
    device = "all-" + channel.replace("_", "-")
    base = base_of(device)
    watcher.wait_payload(base + "$state", "ready")
    publisher.stop()
    watcher.wait(lambda topics: topics.get(base + "$state") == b"" and topics.get(base + "$description") == b""
                 and topics.get(base + "audio/gain") == b"", "the device removed")


def test_new_descriptions_replace_the_retained_ones(children, tool, broker, watcher_factory, channel, tmp_path):
    publisher = start_publisher(children, tool, channel, write_controls(tmp_path, EXAMPLE_CONTROLS))
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    start_bridge(children, tool, broker, channel, "rig-4")
    base = base_of("rig-4")
    first = watcher.description(base)
    watcher.wait_payload(base + "$state", "ready")
    publisher.stop()
    fewer = [control for control in EXAMPLE_CONTROLS if control["NAME"] != "count"]
    fewer[2] = dict(fewer[2], MAX=4.0)
    start_publisher(children, tool, channel, write_controls(tmp_path, fewer))
    topics = watcher.wait(lambda topics: topics.get(base + "controls/count") == b"" and
                          json.loads(topics[base + "$description"] or b"{}").get("version") != first["version"]
                          and topics.get(base + "$state") == b"ready", "the new description")
    second = json.loads(topics[base + "$description"])
    assert "count" not in second["nodes"]["controls"]["properties"]
    assert second["nodes"]["audio"]["properties"]["gain"]["format"] == "0:4:0.25"
    assert check_device({topic: payload for topic, payload in topics.items() if payload != b""}, base) == []


def test_every_fire_of_an_event_is_one_message_each_way(children, tool, broker, watcher_factory, channel, controls):
    publisher = start_publisher(children, tool, channel, controls)
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    start_bridge(children, tool, broker, channel, "rig-5")
    base = base_of("rig-5")
    jump = base + "controls/jump"
    watcher.wait_payload(base + "$state", "ready")

    def fires():
        return sum(1 for topic, payload in watcher.history if topic == jump)

    for fire in range(3):
        watcher.publish(jump + "/set", "true", qos=2)
        watcher.wait(lambda topics, n=fire + 1: fires() == n, "fire %d" % (fire + 1))
        publisher.expect("jump fired")
    # Fires from another editor reach the broker the same way, one message each.
    for fire in range(3):
        subprocess.run([tool, "set", channel, "jump=true"], check=True, timeout=30)
        watcher.wait(lambda topics, n=fire + 4: fires() == n, "fire %d" % (fire + 4))
        publisher.expect("jump fired")
    assert all(payload == b"true" for topic, payload in watcher.history if topic == jump)
    # The fires were never retained: a subscriber that comes later gets none.
    late = watcher_factory("127.0.0.1", broker.port, (jump,))
    time.sleep(0.5)
    assert late.topics == {}


def test_a_broker_that_stops_reading_stalls_neither_the_bridge_nor_the_publisher(children, tool, broker,
                                                                                watcher_factory, channel, tmp_path):
    """While the broker is stopped, the program reports a thousand values; the bridge keeps at most
    its bound of messages waiting and the newest value of each property, and the broker gets the
    last one once it reads again."""
    controls = write_controls(tmp_path, [{"NAME": "frame", "TYPE": "int", "DEFAULT": 0, "MIN": 0, "MAX": 100000}])
    publisher = children(tool, "publish", channel, "--from", controls, "--report", stdin=subprocess.PIPE)
    publisher.expect("published", stream="stderr")
    watcher = watcher_factory("127.0.0.1", broker.port, ("homie/#",))
    start_bridge(children, tool, broker, channel, "rig-6")
    base = base_of("rig-6")
    watcher.wait_payload(base + "$state", "ready")
    broker.process.send_signal(signal.SIGSTOP)
    try:
        for frame in range(1, 1001):
            publisher.process.stdin.write("frame=%d\n" % frame)
            publisher.process.stdin.flush()
            time.sleep(0.001)
        time.sleep(1)
    finally:
        broker.process.send_signal(signal.SIGCONT)
    watcher.wait_payload(base + "controls/frame", "1000", timeout=60)
    assert publisher.process.poll() is None

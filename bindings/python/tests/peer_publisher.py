"""A publisher of every kind in its own process: prints "ready", then one JSON object per poll
that brought changes (colours and vectors as lists); ends on SIGTERM."""

import json
import signal
import sys
import time

import dialtrove

CONTROLS = [
    dialtrove.Control("b", "bool", False),
    dialtrove.Control("e", "event"),
    dialtrove.Control("f", "float", 0.5, min=-10.0, max=10.0),
    dialtrove.Control("t", "text", "start"),
    dialtrove.Control("i", "int", 3, min=-100, max=100),
    dialtrove.Control("v2", "vec2f", (0.5, 0.25), min=(-1, -1), max=(1, 1)),
    dialtrove.Control("v3", "vec3f", (1, 2, 3)),
    dialtrove.Control("v4", "vec4f", (0.0, 0.0, 0.0, 1.0), min=(-5, -5, -5, -5), max=(5, 5, 5, 5)),
    dialtrove.Control("c", "color", "#10203040"),
    dialtrove.Control("cf", "colorf", (0.25, 0.5, 0.75, 1.0), min=(0, 0, 0, 0), max=(1, 1, 1, 1)),
]


def plain(value):
    return list(value) if isinstance(value, tuple) else value


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with dialtrove.Publisher(sys.argv[1], CONTROLS) as publisher:
        print("ready", flush=True)
        while True:
            changed = publisher.poll()
            if changed or publisher.refused:
                print(json.dumps({"changed": {k: plain(v) for k, v in changed.items()},
                                  "refused": [name for name, _ in publisher.refused]}), flush=True)
            time.sleep(0.005)


if __name__ == "__main__":
    main()

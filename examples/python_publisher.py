#!/usr/bin/env python3
"""A program tuned live from Python: publishes seven controls and prints each value an editor sets.

    python3 examples/python_publisher.py [CHANNEL]        (channel "python_example" by default)

and, from another shell, tune it:

    dialtrove set python_example gain=0.75 tint=#3366FF jump=true

It polls 60 times a second and stops on Ctrl-C (or SIGTERM), letting go of the channel.
"""

import signal
import sys
import time

import dialtrove

CONTROLS = [
    dialtrove.Control("enabled", "bool", True),
    dialtrove.Control("jump", "event"),
    dialtrove.Control("gain", "float", 0.5, min=0.0, max=2.0),
    dialtrove.Control("count", "int", 3, min=0, max=10),
    dialtrove.Control("label", "text", "hello"),
    dialtrove.Control("offset", "vec2f", (0.25, -1.0), min=(-1.0, -1.0), max=(1.0, 1.0)),
    dialtrove.Control("tint", "color", "#FF8000FF"),
]


def main():
    channel = sys.argv[1] if len(sys.argv) > 1 else "python_example"
    # SIGTERM ends the program as Ctrl-C does: the with block closes the publisher.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        with dialtrove.Publisher(channel, CONTROLS) as publisher:
            print("published %d controls on channel '%s'" % (len(CONTROLS), channel), flush=True)
            while True:
                for name, value in publisher.poll().items():
                    if name == "jump":
                        print("jump fired", flush=True)      # an event: act on it once
                    else:
                        print("%s = %s" % (name, value), flush=True)
                # The program uses its values where it needs them: publisher["gain"], ...
                time.sleep(1 / 60)
    except KeyboardInterrupt:
        pass
    except dialtrove.DialtroveError as error:
        print("python_publisher: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

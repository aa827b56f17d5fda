"""A publisher that reports what it uses, in its own process: publishes gain (settable) and fps
(read-only), prints "ready", then every 5 ms polls, prints "gain = V" when an editor set it, and
reports fps (a counting frame rate) and gain (the value it uses now); ends on SIGTERM."""

import signal
import sys
import time

import dialtrove


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    controls = [dialtrove.Control("gain", "float", 0.5, min=0.0, max=2.0), dialtrove.Control("fps", "float", 0.0)]
    with dialtrove.Publisher(sys.argv[1], controls) as publisher:
        publisher.set_read_only("fps")
        frame = 0
        publisher.report(fps=0.0, gain=publisher["gain"])
        print("ready", flush=True)
        while True:
            changed = publisher.poll()
            if "gain" in changed:
                print("gain = %s" % changed["gain"], flush=True)
            frame += 1
            publisher.report(fps=float(frame), gain=publisher["gain"])
            time.sleep(0.005)


if __name__ == "__main__":
    main()

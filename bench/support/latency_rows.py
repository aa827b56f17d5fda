"""What the latency benchmarks written in Python share: programs whose output lines are read with
the time each arrived, and a row of percentiles."""

import queue
import subprocess
import threading
import time


class Lines:
    """A program whose output lines (both streams) are kept with the time each arrived."""

    def __init__(self, args, env, stdin=subprocess.DEVNULL):
        self.process = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env, bufsize=1)
        self.lines = queue.Queue()
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put((time.perf_counter(), line.rstrip("\n")))

    def wait(self, text, timeout=20):
        """The first line from now that holds `text` (or for which `text(line)` holds): its time
        of arrival and the line."""
        deadline = time.monotonic() + timeout
        while True:
            at, line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            if text in line if isinstance(text, str) else text(line):
                return at, line

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def row(name, samples):
    """One table row: the name, then p50, p99 and the largest of the samples (seconds) in ms."""
    ordered = sorted(samples)
    cells = [ordered[len(ordered) // 2], ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))], ordered[-1]]
    print("%-52s%s" % (name, "".join("%10.2f" % (seconds * 1000) for seconds in cells)))

"""Child processes for the tests written in Python: each one's output read line by line with a
time limit, and every child ended at the end of its test, whatever happened."""

import os
import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest


def tool_path():
    """The built dialtrove program, which the build names in DIALTROVE_TOOL."""
    path = os.environ.get("DIALTROVE_TOOL")
    if not path or not os.path.exists(path):
        pytest.fail("DIALTROVE_TOOL must name the built dialtrove program")
    return path


def run_folders(tmp_path_factory, prefix):
    """For a session fixture: the tool's description files and settings go to a folder of this
    run; once every child is gone, the objects of the channels named with `prefix` are removed
    (a killed publisher cannot remove its own). Yields the folder."""
    base = tmp_path_factory.mktemp("home")
    for variable, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data")):
        (base / folder).mkdir()
        os.environ[variable] = str(base / folder)
    yield base
    remove_channel_objects(prefix)


def end_process(process, timeout=10):
    """Ends a server a test started: SIGTERM, then SIGKILL if it has not ended within timeout."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def remove_channel_objects(prefix):
    """Removes the objects of the channels whose names start with `prefix` (on Linux, files in
    /dev/shm): child publishers that a test ends by killing cannot remove their own."""
    if not sys.platform.startswith("linux"):
        return
    for leftover in Path("/dev/shm").glob("vantrell-*-%s*" % prefix):
        try:
            leftover.unlink()
        except OSError:
            pass


class Child:
    """A child process whose output is read line by line with a time limit."""

    def __init__(self, args, **options):
        self.args = args
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=options.pop("stdin", subprocess.DEVNULL), text=True,
                                        **options)
        self.queues = {"stdout": queue.Queue(), "stderr": queue.Queue()}
        self.seen = {"stdout": [], "stderr": []}
        self.pending = {"stdout": [], "stderr": []}
        self.readers = [threading.Thread(target=self._read, args=(name,), daemon=True) for name in self.queues]
        for reader in self.readers:
            reader.start()

    def _read(self, name):
        for line in getattr(self.process, name):
            self.queues[name].put(line.rstrip("\n"))
        self.queues[name].put(None)

    def expect(self, text, stream="stdout", timeout=20.0):
        """Waits for a line holding `text`, in any order with the other lines expected; returns
        it. Fails with everything read so far."""
        for line in self.pending[stream]:
            if text in line:
                self.pending[stream].remove(line)
                return line
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.queues[stream].get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                pytest.fail("%s: no line with %r on %s in %.0f s; read: %r; exit: %r"
                            % (self.args, text, stream, timeout, self.seen[stream], self.process.poll()))
            self.seen[stream].append(line)
            if text in line:
                return line
            self.pending[stream].append(line)

    def stop(self, timeout=10.0):
        """Ends the child with SIGTERM; its exit code."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            pytest.fail("%s did not end within %.0f s of SIGTERM" % (self.args, timeout))

    def rest(self, stream="stdout"):
        """The lines the child wrote and no expect took (once it has ended)."""
        lines, self.pending[stream] = self.pending[stream], []
        while True:
            line = self.queues[stream].get(timeout=10)
            if line is None:
                self.queues[stream].put(None)
                return lines
            lines.append(line)


@pytest.fixture
def children():
    """Starts children; every one is killed at the end of the test, whatever happened."""
    started = []

    def start(*args, **options):
        child = Child([str(a) for a in args], **options)
        started.append(child)
        return child

    yield start
    for child in started:
        if child.process.poll() is None:
            child.process.kill()
        child.process.wait()
        for reader in child.readers:
            reader.join(10)

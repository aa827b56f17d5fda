"""Publisher and Controller. A publisher stands on the library's publisher calls (ndtp_editor.h:
ndtpPublisherOpen and the calls on the publisher it gives); a controller on the ten exports, and
the four since 0.2 where the library has them (reported values, read-only controls, the checked
update).

The library wants its exports called from one thread at a time; one lock here serialises every
call, so threads of one program may share the bindings. A channel name opened by two controllers
in one process shares one handle, which is destroyed when the last of them closes.
"""

import asyncio
import atexit
import ctypes
import logging
import threading
import time

from . import _native
from ._errors import DialtroveError, ExportMissing, InvalidArgument, ReadOnlyControl, UnknownControl, WrongType
from ._values import (Kind, Control, check_name, clamp, encode_name, description_from_record, description_record,
                      fill_record, in_range, is_sound, normalize, record_name, record_value)

DEFAULT_CAPACITY = 64
MAX_CAPACITY = 1048576
MAX_CHANNEL_NAME_BYTES = 66

_lock = threading.RLock()
_library = None
_channels = {}

# The library's log lines go to this logger, not to the program's standard output.
log = logging.getLogger("dialtrove")
log.addHandler(logging.NullHandler())  # silent unless the program configures logging
_LEVELS = {"[error]": logging.ERROR, "[warning]": logging.WARNING, "[warn]": logging.WARNING,
           "[info]": logging.INFO, "[debug]": logging.DEBUG}


def _log_line(line, _user):
    try:
        text = line.decode("utf-8", "replace") if line else ""
        word, _, rest = text.partition(" ")
        level = _LEVELS.get(word.lower())
        if level is None:
            log.info("%s", text)
        else:
            log.log(level, "%s", rest)
    except Exception:  # nothing may leave a callback that C code called
        pass


_log_callback = _native.LOG_CALLBACK(_log_line)  # kept alive as long as the library may call it


def library():
    """The loaded library, initialised (ndtpInitLib) on first use."""
    global _library
    with _lock:
        if _library is None:
            loaded = _native.load_library()
            result = loaded.ndtpInitLib(0)
            if result not in (0, 1):
                raise DialtroveError(result, "ndtpInitLib failed", loaded.error_text(result))
            if loaded.has("ndtpSetLogCallback"):
                loaded.ndtpSetLogCallback(ctypes.cast(_log_callback, ctypes.c_void_p), None, None)
            _library = loaded
        return _library


def library_path():
    """The path or name the library was loaded from."""
    return library().path


def error_text(code):
    """The library's text for a result code."""
    return library().error_text(code)


def _bad(message):
    return InvalidArgument(message)


def check_channel_name(name):
    """The name's bytes; raises DialtroveError for a name the library refuses (by its own rule,
    ndtpCheckChannelName, where it has it)."""
    if not isinstance(name, str):
        raise WrongType("a channel name must be a str, not %r" % (name,))
    encoded = encode_name(name, "channel name")
    lib = library()
    if lib.has("ndtpCheckChannelName"):
        status = _native.Status()
        with _lock:
            lib.ndtpCheckChannelName(encoded, ctypes.byref(status))
        if status.code != _native.STATUS_OK:
            raise _bad(status.message)
        return encoded
    # A library before 0.3: the rule it had.
    if not encoded:
        raise _bad("a channel name must not be empty")
    if len(encoded) > MAX_CHANNEL_NAME_BYTES:
        raise _bad("the channel name %r has %d bytes in UTF-8, but at most %d fit"
                   % (name, len(encoded), MAX_CHANNEL_NAME_BYTES))
    for refused in ("/", "\\", ":", ".."):
        if refused in name:
            raise _bad("the channel name %r holds %r; names may not hold '/', '\\', ':' or '..'" % (name, refused))
    return encoded


class ChannelInfo:
    """A channel of list_channels(): name; live (a publisher holds it now); capacity (the
    capacity its objects were made with; on Windows capacity_min to capacity_max, a range;
    0 when they are gone); controls (how many are published); values_set."""

    __slots__ = ("name", "live", "capacity", "capacity_min", "capacity_max", "controls", "values_set")

    def __init__(self, info):
        self.name = info.name.decode("utf-8", "replace")
        self.live = bool(info.live)
        self.capacity_min, self.capacity_max = info.capacity_min, info.capacity_max
        self.capacity = info.capacity_max
        self.controls = info.published
        self.values_set = bool(info.values_set)

    def __repr__(self):
        return "ChannelInfo(%r, live=%r, capacity=%d, controls=%d)" % (self.name, self.live, self.capacity,
                                                                      self.controls)


class ControlState:
    """One control of a Snapshot: control (its Control description); value (the value set for
    the running publisher, or the default); reported (the value its program reports it uses,
    None when it reports none); read_only; and its metadata: label, group, unit, description
    ("" when none), step (None when none), options ({name: number} of an int control)."""

    __slots__ = ("control", "value", "reported", "read_only", "label", "group", "unit", "description",
                 "step", "options")

    @property
    def name(self):
        return self.control.name

    def __repr__(self):
        return "ControlState(%r, value=%r, reported=%r, read_only=%r)" % (self.name, self.value, self.reported,
                                                                        self.read_only)


class Snapshot:
    """One consistent reading of a channel: its controls in published order (a mapping from
    name to ControlState), publisher_present, values_set."""

    def __init__(self, controls, publisher_present, values_set):
        self.controls = controls
        self.publisher_present = publisher_present
        self.values_set = values_set
        self._by_name = {state.name: state for state in controls}

    def __getitem__(self, name):
        return self._by_name[name]

    def __contains__(self, name):
        return name in self._by_name

    def __iter__(self):
        return iter(list(self._by_name))

    def __len__(self):
        return len(self.controls)

    def values(self):
        """{name: value} of every control, as Controller.values() gives it."""
        return {state.name: state.value for state in self.controls}


def _status_error(status, what):
    return DialtroveError(0, "%s: %s" % (what, status.message), library().ndtpStatusWord(status.code).decode())


def _needs(lib, name, needs):
    if not lib.has(name):
        raise ExportMissing(name, lib.path, (needs, "0.3"))
    return getattr(lib, name)


def list_channels(include_gone=False):
    """This user's channels whose publisher is there (with include_gone=True also those whose
    publisher left), in name order, as ChannelInfo: what `dialtrove channels` lists."""
    lib = library()
    listing = _needs(lib, "ndtpListChannels", "listing channels")
    room = 16
    while True:
        infos = (_native.ChannelInfo * room)()
        count = ctypes.c_uint32(0)
        status = _native.Status()
        with _lock:
            listing(1 if include_gone else 0, infos, room, ctypes.byref(count), ctypes.byref(status))
        if status.code != _native.STATUS_OK:
            raise _status_error(status, "cannot list the channels")
        if count.value <= room:
            return [ChannelInfo(infos[i]) for i in range(count.value)]
        room = count.value


def publisher_present(channel):
    """Whether a publisher holds the channel now (it rings nothing)."""
    encoded = check_channel_name(channel)
    lib = library()
    present = ctypes.c_uint32(0)
    status = _native.Status()
    with _lock:
        _needs(lib, "ndtpPublisherPresent", "asking for the publisher")(encoded, ctypes.byref(present),
                                                                      ctypes.byref(status))
    if status.code != _native.STATUS_OK:
        raise _status_error(status, "channel %r" % channel)
    return bool(present.value)


def _check_capacity(capacity, lowest=1):
    if isinstance(capacity, bool) or not isinstance(capacity, int) or not lowest <= capacity <= MAX_CAPACITY:
        raise _bad("capacity must be a whole number from %d to %d, not %r" % (lowest, MAX_CAPACITY, capacity))



def _merged_changes(values, named, verb):
    """The controls of a mapping and of keyword arguments together; a name in both, or no name
    at all, is refused before anything reaches the library."""
    changes = dict(values or {})
    for name in named:
        if name in changes:
            raise _bad("control %r is given twice" % name)
    changes.update(named)
    if not changes:
        raise _bad("name at least one control to %s" % verb)
    return changes

class _Channel:
    """One handle of this process and the objects that use it."""

    def __init__(self, name, capacity, handle, owned):
        self.name = name
        self.capacity = capacity
        self.handle = handle
        self.owned = owned  # made here, so destroyed here; a handle made by other code is left alone
        self.users = 1
        self.buffer = None  # where the reading exports write, made at the first read


def _acquire(name, capacity):
    encoded = check_channel_name(name)
    _check_capacity(capacity)
    lib = library()
    with _lock:
        channel = _channels.get(name)
        if channel is not None:
            if channel.capacity != capacity:
                raise _bad("channel %r is open in this process with capacity %d, not %d"
                           % (name, channel.capacity, capacity))
            channel.users += 1
            return channel
        handle = ctypes.c_uint32(0)
        result = lib.ndtpCreateHandle(encoded, capacity, ctypes.byref(handle))
        if result not in (0, 1):
            raise DialtroveError(result, "cannot open channel %r" % name, lib.error_text(result))
        channel = _Channel(name, capacity, handle.value, owned=(result == 0))
        _channels[name] = channel
        return channel


def _release(channel):
    with _lock:
        channel.users -= 1
        if channel.users > 0 or channel.handle is None:
            return
        _channels.pop(channel.name, None)
        if channel.owned:
            library().ndtpDestroyHandle(channel.handle)
        channel.handle = None


@atexit.register
def _release_all():
    """At the interpreter's exit, the channels still open are destroyed; the objects that held
    them only forget them when they are closed or collected later."""
    with _lock:
        for channel in list(_channels.values()):
            channel.users = 1
            _release(channel)
        # The interpreter is going away: the library's later lines take its default way again.
        if _library is not None and _library.has("ndtpSetLogCallback"):
            _library.ndtpSetLogCallback(None, None, None)


def _read(function, channel):
    """Calls one of the three reading exports into the channel's buffer, made once at its
    capacity; (result, copies of the records read)."""
    got = ctypes.c_uint32(0)
    with _lock:
        if channel.buffer is None:
            channel.buffer = (_native.ControlRecord * channel.capacity)()
        result = function(channel.handle, channel.buffer, channel.capacity, ctypes.byref(got))
        if result != 1:
            return result, []
        count = min(got.value, channel.capacity)
        return result, [_native.ControlRecord.from_buffer_copy(channel.buffer[i]) for i in range(count)]


class _User:
    """What Publisher and Controller share: the channel they opened, closing, the context."""

    _role = "user"

    def _open(self, channel, capacity):
        self._channel = None
        self._name = channel
        self._channel = _acquire(channel, capacity)
        self._lib = library()

    @property
    def channel(self):
        return self._name

    @property
    def capacity(self):
        return self._live().capacity

    @property
    def closed(self):
        return self._channel is None

    def close(self):
        """Lets go of the channel; closing twice is harmless."""
        channel, self._channel = self._channel, None
        if channel is not None:
            _release(channel)

    def __enter__(self):
        if self.closed:
            raise DialtroveError(_native.ERROR_HANDLE_INVALID,
                                 "the %s of channel %r is closed" % (self._role, self._name))
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _live(self):
        if getattr(self, "_channel", None) is None:
            raise DialtroveError(_native.ERROR_HANDLE_INVALID,
                                 "the %s of channel %r is closed" % (self._role, self._name))
        return self._channel

    def _fail(self, result, message):
        return DialtroveError(result, "channel %r: %s" % (self._name, message), self._lib.error_text(result))

    def _export(self, name, needs, version="0.2"):
        """The export `name` of the loaded library; ExportMissing when it is older than that."""
        if not self._lib.has(name):
            raise ExportMissing(name, self._lib.path, (needs, version))
        return getattr(self._lib, name)


class Publisher(_User):
    """The tuned program's side: publishes controls and polls for the values editors set.

        with dialtrove.Publisher("game", [dialtrove.Control("gain", "float", 0.5, 0.0, 2.0)]) as p:
            changed = p.poll()     # {"gain": 0.75} after an editor set it, {} otherwise

    Only one publisher may hold a channel: another one, in any process (this one too), is
    refused with a DialtroveError of code 0. The channel's description is registered, so that
    `dialtrove channels`, `serve` and `oscquery` find the publisher without its name."""

    _role = "publisher"

    def __init__(self, channel, controls, capacity=DEFAULT_CAPACITY):
        self._channel = None
        self._name = channel
        encoded = check_channel_name(channel)
        _check_capacity(capacity)
        self._lib = library()
        self._capacity = capacity
        self._controls = {}
        self._values = {}
        self._read_only = set()
        self.refused = []
        self._buffer = None
        controls, records = self._records(controls)
        opened = ctypes.c_void_p()
        status = _native.Status()
        with _lock:
            self._export("ndtpPublisherOpen", "publishing", "0.3")(encoded, capacity, records, len(controls), None,
                                                            ctypes.byref(opened), ctypes.byref(status))
        if status.code != _native.STATUS_OK or not opened.value:
            raise self._refused(status, "nothing was published")
        self._channel = opened
        self._take(controls)

    @property
    def capacity(self):
        self._live()
        return self._capacity

    def close(self):
        """Lets go of the channel (its editors see the publisher gone); closing twice is harmless."""
        opened, self._channel = getattr(self, "_channel", None), None
        if opened is not None:
            with _lock:
                self._lib.ndtpPublisherClose(opened)

    def _refused(self, status, what):
        message = "channel %r: %s: %s" % (self._name, what, status.message)
        if status.code == _native.STATUS_BUSY:
            message += " (another publisher holds the channel)"
        return DialtroveError(0, message, self._lib.ndtpStatusWord(status.code).decode())

    def _records(self, controls):
        controls = list(controls)
        if not controls:
            raise _bad("publish at least one control")
        if len(controls) > self._capacity:
            raise _bad("%d controls do not fit in channel %r of capacity %d"
                       % (len(controls), self._name, self._capacity))
        seen = set()
        for control in controls:
            if not isinstance(control, Control):
                raise WrongType("controls must be Control objects, not %r" % (control,))
            if control.name in seen:
                raise _bad("control %r is given twice" % control.name)
            seen.add(control.name)
        records = (_native.ControlRecord * len(controls))()
        for record, control in zip(records, controls):
            description_record(record, control)
        return controls, records

    def publish(self, controls):
        """Publishes (again) the descriptions; values of controls that keep their name and kind
        are kept, the others start at their defaults."""
        opened = self._live()
        controls, records = self._records(controls)
        status = _native.Status()
        with _lock:
            self._lib.ndtpPublisherPublish(opened, records, len(controls), None, ctypes.byref(status))
        if status.code != _native.STATUS_OK:
            raise self._refused(status, "nothing was published")
        self._take(controls)

    def _take(self, controls):
        old_controls, old_values = self._controls, self._values
        self._controls = {control.name: control for control in controls}
        self._values = {}
        for control in controls:
            old = old_controls.get(control.name)
            keep = old is not None and old.kind == control.kind and control.kind != Kind.EVENT
            value = old_values[control.name] if keep else control.default
            self._values[control.name] = value if in_range(control, value) else control.default
        # Publishing clears the channel's read-only marks: those of controls still published
        # are marked again.
        self._read_only &= set(self._controls)
        for name in sorted(self._read_only):
            self._mark(name, True)

    def set_read_only(self, name, read_only=True):
        """Marks the published control `name` read-only (a monitor: editors show it, and their
        checked sets refuse it), or settable again with read_only=False. The mark stays when
        the controls are published again with that name."""
        self._live()
        if name not in self._controls:
            raise UnknownControl(name, "channel %r publishes no control %r" % (self._name, name))
        self._mark(name, bool(read_only))
        if read_only:
            self._read_only.add(name)
        else:
            self._read_only.discard(name)

    def _mark(self, name, read_only):
        status = _native.Status()
        with _lock:
            self._lib.ndtpPublisherSetReadOnly(self._live(), name.encode("utf-8"), 1 if read_only else 0,
                                               ctypes.byref(status))
        if status.code != _native.STATUS_OK:
            raise self._refused(status, "%r was not marked" % name)

    @property
    def read_only(self):
        """The names this publisher marked read-only."""
        return set(self._read_only)

    def report(self, values=None, /, **named):
        """Reports the values the program uses now, which every editor shows beside the values
        set: report(fps=59.9), report({"position": (1, 2, 3)}). Any published control but an
        event may be reported, as often as every frame; each report replaces the values of the
        names given and keeps what earlier reports said of the others. Values are checked for
        their kind (not for the published range: a reported value is what the program has)."""
        opened = self._live()
        changes = _merged_changes(values, named, "report")
        records = (_native.ControlRecord * len(changes))()
        for record, (name, value) in zip(records, changes.items()):
            control = self._controls.get(name)
            if control is None:
                raise UnknownControl(name, "channel %r publishes no control %r; it has %s"
                           % (self._name, name, ", ".join(self._controls)))
            if control.kind == Kind.EVENT:
                raise _bad("%r is an event: an event has no value to report" % name)
            fill_record(record, name, control.kind, normalize(control.kind, value, "the value of %r" % name))
        status = _native.Status()
        with _lock:
            self._lib.ndtpPublisherReport(opened, records, len(changes), ctypes.byref(status))
        if status.code != _native.STATUS_OK:
            raise self._refused(status, "nothing was reported")

    def controls(self):
        """The published controls, in order (a method, as a controller's)."""
        return list(self._controls.values())

    def values(self):
        """Every control's current value: the published default until an editor sets one (a
        method, as a controller's)."""
        return dict(self._values)

    def __getitem__(self, name):
        return self._values[name]

    def __contains__(self, name):
        return name in self._controls

    def __iter__(self):
        """The published controls' names, in order."""
        return iter(list(self._controls))

    def __len__(self):
        return len(self._controls)

    def poll(self):
        """The controls whose value changed since the last poll, {name: value}; {} when no
        editor set anything. An event is in the result only when it fired (True).

        A received record is used only when its name was published with its kind and its
        numbers are finite; values outside the published range are clamped into it. The names
        left out, with the reason, are in self.refused until the next poll."""
        opened = self._live()
        if self._buffer is None:
            self._buffer = (_native.ControlRecord * self._capacity)()
        got = ctypes.c_uint32(0)
        changed_flag = ctypes.c_uint32(0)
        status = _native.Status()
        with _lock:
            self._lib.ndtpPublisherPoll(opened, self._buffer, self._capacity, ctypes.byref(got),
                                        ctypes.byref(changed_flag), ctypes.byref(status))
            records = [_native.ControlRecord.from_buffer_copy(self._buffer[i])
                       for i in range(min(got.value, self._capacity))] if changed_flag.value else []
        if status.code != _native.STATUS_OK:
            raise self._refused(status, "nothing was polled")
        self.refused = []
        changed = {}
        for record in records:
            name = record_name(record)
            control = self._controls.get(name)
            if control is None:
                self.refused.append((name, "not published"))
                continue
            if record.type != control.kind:
                self.refused.append((name, "kind %d, published as %s" % (record.type, control.kind)))
                continue
            value = record_value(record, control.kind)
            if not is_sound(control.kind, value):
                self.refused.append((name, "not a finite number"))
                continue
            value = clamp(control, value)
            if control.kind == Kind.EVENT:
                if value:
                    changed[name] = True
                continue
            if value != self._values[name]:
                self._values[name] = value
                changed[name] = value
        return changed


class Controller(_User):
    """The editor's side: reads the published controls and their values, and sets values.

        with dialtrove.Controller("game") as c:
            c.descriptions()            # [Control('gain', 'float', default=0.5, min=0.0, max=2.0)]
            c.set(gain=0.75, tint="#3366FFFF")
    """

    _role = "controller"

    def __init__(self, channel, capacity=0):
        """capacity 0 takes the capacity the channel was made with; any other must be it. A
        controller makes none of the channel's objects: when nothing is published yet, it joins
        at its first call that finds the channel."""
        self._channel = None
        self._editor = None
        self._snapshot = None
        self._interrupted = False
        self._closed = False
        self._name = channel
        self._encoded = check_channel_name(channel)
        _check_capacity(capacity, lowest=0)
        self._lib = library()
        self._requested = capacity
        self._join()

    def _join(self):
        """Joins the channel when it exists; False when nothing was ever published under it."""
        if not self._lib.has("ndtpEditorOpen"):
            # A library before 0.3 cannot join without making the objects: the handle makes them.
            self._channel = _acquire(self._name, self._requested or DEFAULT_CAPACITY)
            return True
        join = self._lib.ndtpEditorOpen
        editor = ctypes.c_void_p()
        status = _native.Status()
        capacity = ctypes.c_uint32(0)
        with _lock:
            join(self._encoded, self._requested, ctypes.byref(editor), ctypes.byref(status))
            if status.code == _native.STATUS_OK:
                self._lib.ndtpEditorCapacity(editor, ctypes.byref(capacity), ctypes.byref(status))
                if status.code != _native.STATUS_OK:
                    self._lib.ndtpEditorClose(editor)
        if status.code == _native.STATUS_NO_CHANNEL:
            return False
        if status.code == _native.STATUS_CAPACITY_MISMATCH:
            raise _bad("channel %r: %s" % (self._name, status.message))
        if status.code != _native.STATUS_OK:
            raise DialtroveError(0, "channel %r: %s" % (self._name, status.message),
                                 self._lib.ndtpStatusWord(status.code).decode())
        # The channel's objects exist: the handle attaches to them. The editor stays, for wait.
        try:
            self._channel = _acquire(self._name, capacity.value)
        except BaseException:
            self._lib.ndtpEditorClose(editor)
            raise
        self._editor = editor
        return True

    def snapshot(self):
        """Descriptions with their metadata, values set, reported values, read-only marks and
        whether the publisher is there, as one consistent Snapshot (ndtpEditorRead)."""
        self._live()
        if self._editor is None:
            raise ExportMissing("ndtpEditorRead", self._lib.path, ("a snapshot", "0.3"))
        lib = self._lib
        status = _native.Status()
        info = _native.SnapshotInfo()
        state = _native.ControlState()
        with _lock:
            if self._snapshot is None:
                made = ctypes.c_void_p()
                lib.ndtpSnapshotCreate(ctypes.byref(made), ctypes.byref(status))
                if status.code != _native.STATUS_OK:
                    raise _status_error(status, "channel %r" % self._name)
                self._snapshot = made
            snap = self._snapshot
            lib.ndtpEditorRead(self._editor, snap, ctypes.byref(status))
            if status.code != _native.STATUS_OK:
                raise _status_error(status, "channel %r" % self._name)
            lib.ndtpSnapshotInfo(snap, ctypes.byref(info), None)
            controls = []
            for index in range(info.count):
                lib.ndtpSnapshotControl(snap, index, ctypes.byref(state), ctypes.byref(status))
                if status.code != _native.STATUS_OK:
                    raise _status_error(status, "channel %r" % self._name)
                control = description_from_record(state.description)
                if control is None:  # a kind these bindings do not know
                    continue
                one = ControlState()
                one.control = control
                one.value = record_value(state.value, control.kind)
                one.reported = record_value(state.reported, control.kind) if state.is_reported else None
                one.read_only = bool(state.read_only)
                one.label, one.group, one.unit, one.description = (
                    (lib.ndtpSnapshotMeta(snap, index, which) or b"").decode("utf-8", "replace") for which in range(4))
                one.step = state.step if state.step else None
                one.options = {}
                number = ctypes.c_int32(0)
                for option in range(state.option_count):
                    name = lib.ndtpSnapshotOption(snap, index, option, ctypes.byref(number))
                    if name is not None:
                        one.options[name.decode("utf-8", "replace")] = number.value
                controls.append(one)
        return Snapshot(controls, bool(info.publisher_present), bool(info.values_set))

    def wait(self, timeout=None):
        """Blocks until something changes on the channel, at most `timeout` seconds (None: as
        long as it takes), and gives what changed as a set of words: "values" (set by an editor,
        this one's own sets among them, or a trigger taken), "publisher_gone", "publisher_back",
        "descriptions", "reported", "fired"; an empty set on time-out or interrupt()."""
        self._live()
        editor = self._editor
        if editor is None:
            raise ExportMissing("ndtpEditorWait", self._lib.path, ("waiting", "0.3"))
        self._interrupted = False
        deadline = None if timeout is None else time.monotonic() + max(0.0, timeout)
        events = ctypes.c_uint32(0)
        status = _native.Status()
        while True:
            left = 60.0 if deadline is None else max(0.0, deadline - time.monotonic())
            # Not under the bindings' lock: other threads go on calling while this one waits.
            self._lib.ndtpEditorWait(editor, int(min(left, 60.0) * 1000), None, ctypes.byref(events),
                                     ctypes.byref(status))
            if status.code != _native.STATUS_OK:
                raise DialtroveError(0, "channel %r: %s" % (self._name, status.message),
                                     self._lib.ndtpStatusWord(status.code).decode())
            if events.value or self._interrupted or (deadline is not None and time.monotonic() >= deadline):
                return {word for bit, word in _native.EVENTS if events.value & bit}

    def interrupt(self):
        """Makes a wait on another thread (or the next one) return promptly; for a program that
        must stop a thread that waits."""
        self._interrupted = True
        editor = getattr(self, "_editor", None)
        if editor is not None:
            self._lib.ndtpEditorInterrupt(editor, None)

    def changes(self, timeout=None):
        """Iterates over what wait() gives, one set per change; ends when `timeout` seconds pass
        without a change, or after interrupt() (None: never on its own)."""
        while True:
            seen = self.wait(timeout)
            if not seen:
                return
            yield seen

    async def wait_async(self, timeout=None):
        """wait() for asyncio: runs on the loop's executor; a cancelled wait is interrupted."""
        loop = asyncio.get_running_loop()
        waiting = loop.run_in_executor(None, self.wait, timeout)
        try:
            return await asyncio.shield(waiting)
        except asyncio.CancelledError:
            self.interrupt()
            await asyncio.gather(waiting, return_exceptions=True)
            raise

    @property
    def closed(self):
        return self._closed

    @property
    def publisher_present(self):
        """Whether a publisher holds the channel now: False once it left (or was killed), while
        the values it was given stay readable."""
        if self._closed:
            self._live()
        return publisher_present(self._name)

    def close(self):
        """Lets go of the channel; closing twice is harmless."""
        self._closed = True
        editor, self._editor = getattr(self, "_editor", None), None
        snap, self._snapshot = getattr(self, "_snapshot", None), None
        with _lock:
            if snap is not None:
                self._lib.ndtpSnapshotDestroy(snap)
            if editor is not None:
                self._lib.ndtpEditorClose(editor)
        super().close()

    def _live(self):
        if getattr(self, "_closed", True):
            raise DialtroveError(_native.ERROR_HANDLE_INVALID,
                                 "the %s of channel %r is closed" % (self._role, self._name))
        if self._channel is None and not self._join():
            raise DialtroveError(0, "channel %r: nothing is published (no publisher has started)" % self._name)
        return self._channel

    def descriptions(self):
        """The published controls, in order (kinds these bindings do not know are left out).
        Raises DialtroveError (code 0) when nothing is published."""
        channel = self._live()
        result, records = _read(self._lib.ndtpFindGetter, channel)
        if result != 1:
            if result == 0:
                raise self._fail(0, "nothing is published (no publisher has started, or the lock "
                                    "was not obtained in time)")
            raise self._fail(result, "ndtpFindGetter failed")
        controls = [description_from_record(record) for record in records]
        return [control for control in controls if control is not None]

    def controls(self):
        """The published controls, in order: descriptions() by the name a publisher uses."""
        return self.descriptions()

    def _set_values(self, channel):
        result, records = _read(self._lib.ndtpGetControls, channel)
        if result not in (0, 1):
            raise self._fail(result, "ndtpGetControls failed")
        return records

    def values(self):
        """{name: value} for every published control: the value set, or the published default
        where none is set (or what is set there is not of the published kind)."""
        channel = self._live()
        descriptions = self.descriptions()
        current = self._current(descriptions, self._set_values(channel))
        return {control.name: current[control.name] for control in descriptions}

    @staticmethod
    def _current(descriptions, records):
        kinds = {control.name: control.kind for control in descriptions}
        found = {}
        for record in records:
            name = record_name(record)
            if kinds.get(name) == record.type:
                value = record_value(record, Kind(record.type))
                if is_sound(Kind(record.type), value):
                    found[name] = value
        return {control.name: found.get(control.name, control.default) for control in descriptions}

    def reported(self):
        """{name: value} of the published controls whose value the publisher's program reports
        it uses now (Publisher.report, or a host's ndtpReportControls); {} when it reports
        nothing. Needs a library of 0.2 or later."""
        channel = self._live()
        read = self._export("ndtpGetReported", "reading reported values")
        result, records = _read(read, channel)
        if result not in (0, 1):
            raise self._fail(result, "ndtpGetReported failed")
        descriptions = self.descriptions() if records else []
        kinds = {control.name: control.kind for control in descriptions}
        found = {}
        for record in records:
            name = record_name(record)
            if kinds.get(name) == record.type:
                value = record_value(record, Kind(record.type))
                if is_sound(Kind(record.type), value):
                    found[name] = value
        return {control.name: found[control.name] for control in descriptions if control.name in found}

    def set(self, values=None, /, *, clamp_values=False, **named):
        """Sets one or more controls: set(gain=0.75), set({"gain": 0.75, "tint": "#3366FF"}).

        Every name must be published, every value of its kind and inside its range (unless
        clamp_values=True); nothing is sent when any is wrong. The other controls keep the
        values set before, and an event fires once.

        With a library of 0.2 or later the set goes through ndtpUpdateControls: only the named
        controls are written, under the lock, so editors that set different controls never undo
        each other, and a control its publisher marked read-only is refused with
        ReadOnlyControl (nothing is set). With an older library the values set are read,
        changed and written back whole (events not named are sent as False), so an editor that
        writes between the read and the write of another one is undone by it."""
        channel = self._live()
        changes = _merged_changes(values, named, "set")
        for name in changes:
            check_name(name)
        descriptions = self.descriptions()
        published = {control.name: control for control in descriptions}
        checked = {}
        for name, value in changes.items():
            control = published.get(name)
            if control is None:
                raise UnknownControl(name, "channel %r publishes no control %r; it has %s"
                           % (self._name, name, ", ".join(published) or "none"))
            value = normalize(control.kind, value, "the value of %r" % name)
            if not in_range(control, value):
                if not clamp_values:
                    raise _bad("the value %r of %r is outside its range %r to %r"
                               % (value, name, control.min, control.max))
                value = clamp(control, value)
            checked[name] = value
        if self._lib.has("ndtpUpdateControls"):
            self._update(channel, descriptions, checked)
            return
        current = self._current(descriptions, self._set_values(channel))
        records = (_native.ControlRecord * len(descriptions))()
        for record, control in zip(records, descriptions):
            if control.name in checked:
                value = checked[control.name]
            elif control.kind == Kind.EVENT:
                value = False
            else:
                value = current[control.name]
            fill_record(record, control.name, control.kind, value)
        with _lock:
            result = self._lib.ndtpSetControls(channel.handle, records, len(descriptions))
        if result != 1:
            if result == 0:
                raise self._fail(0, "the values were not delivered: no publisher holds the channel "
                                    "now, or a lock was not obtained in time")
            raise self._fail(result, "ndtpSetControls failed")

    def _update(self, channel, descriptions, checked):
        kinds = {control.name: control.kind for control in descriptions}
        records = (_native.ControlRecord * len(checked))()
        for record, (name, value) in zip(records, checked.items()):
            fill_record(record, name, kinds[name], value)
        with _lock:
            result = self._lib.ndtpUpdateControls(channel.handle, records, len(checked))
        if result == 1:
            return
        if result == _native.ERROR_READ_ONLY:
            names = sorted(checked)
            if len(names) == 1:
                message = ("control %r of channel %r is read-only: its program reports its value and "
                           "takes none; nothing was set" % (names[0], self._name))
            else:
                message = ("channel %r: one of the controls %s is read-only (its program reports its value "
                           "and takes none); nothing was set" % (self._name, ", ".join(repr(n) for n in names)))
            raise ReadOnlyControl(self._name, names if len(names) == 1 else [], message,
                                  self._lib.error_text(result))
        if result == 0:
            raise self._fail(0, "the values were not delivered: no publisher holds the channel now, the "
                                "publisher changed its controls, or a lock was not obtained in time")
        raise self._fail(result, "ndtpUpdateControls failed")

"""The library file and its C exports, declared with ctypes as plugin/ndtp.h declares them.

Nothing here knows about kinds or values: this module finds and loads the file, checks the
256-byte record layout, and gives the raw functions and the result codes.
"""

import ctypes
import os
import sys

from ._errors import LibraryNotFound

# The environment variable that names the library file to load, before any other place.
LIBRARY_ENV = "DIALTROVE_LIBRARY"

# Result codes (ndtp.h).
ERROR_LIB_NOT_INITIALIZED = 0xDEAD0000
ERROR_HANDLE_INVALID = 0xDEAD0001
ERROR_ARGUMENT_INVALID = 0xDEAD0002
ERROR_INIT_FAILED = 0xDEAD0003
ERROR_ALLOC_FAILED = 0xDEAD0004
ERROR_HANDLE_TAKEN = 0xDEAD0005
ERROR_READ_ONLY = 0xDEAD0006     # since 0.2: ndtpUpdateControls named a read-only control

RECORD_SIZE = 256
NAME_FIELD = 16      # a control name: at most 15 bytes and a NUL
TEXT_FIELD = 236     # a text value: at most 235 bytes and a NUL
SLOT_SIZE = 64
VALUE_OFFSET = 20
MIN_OFFSET = 84
MAX_OFFSET = 148


class _Slots(ctypes.Structure):
    _fields_ = [
        ("value", ctypes.c_uint8 * SLOT_SIZE),
        ("min", ctypes.c_uint8 * SLOT_SIZE),
        ("max", ctypes.c_uint8 * SLOT_SIZE),
        ("reserved", ctypes.c_uint8 * 44),
    ]


class _Payload(ctypes.Union):
    _fields_ = [("text", ctypes.c_char * TEXT_FIELD), ("slots", _Slots)]


class ControlRecord(ctypes.Structure):
    """NdtpControlRecord: name, kind code, then the text or the value, min and max slots."""

    _anonymous_ = ("payload",)
    _fields_ = [
        ("name", ctypes.c_char * NAME_FIELD),
        ("type", ctypes.c_uint32),
        ("payload", _Payload),
    ]


def _check_layout():
    """The record must be the library's, byte for byte; a wrong one would corrupt every call."""
    found = {
        "size": ctypes.sizeof(ControlRecord),
        "type": ControlRecord.type.offset,
        "text": ControlRecord.payload.offset + _Payload.text.offset,
        "value": ControlRecord.payload.offset + _Payload.slots.offset + _Slots.value.offset,
        "min": ControlRecord.payload.offset + _Payload.slots.offset + _Slots.min.offset,
        "max": ControlRecord.payload.offset + _Payload.slots.offset + _Slots.max.offset,
        "reserved": ControlRecord.payload.offset + _Payload.slots.offset + _Slots.reserved.offset,
    }
    expected = {"size": RECORD_SIZE, "type": 16, "text": VALUE_OFFSET, "value": VALUE_OFFSET,
                "min": MIN_OFFSET, "max": MAX_OFFSET, "reserved": 212}
    if found != expected or sys.byteorder != "little":
        raise ImportError("dialtrove: the control record is not laid out as the library's "
                          "(found %r, byte order %s)" % (found, sys.byteorder))


_check_layout()

_u32 = ctypes.c_uint32
_records = ctypes.POINTER(ControlRecord)
_count = ctypes.POINTER(ctypes.c_uint32)

# The ten exports every release has: name -> (result type, argument types).
EXPORTS = {
    "ndtpInitLib": (_u32, [ctypes.c_int32]),
    "ndtpTermLib": (None, []),
    "ndtpCreateHandle": (_u32, [ctypes.c_char_p, _u32, _count]),
    "ndtpDestroyHandle": (_u32, [_u32]),
    "ndtpSetControls": (_u32, [_u32, _records, _u32]),
    "ndtpCreateGetter": (_u32, [_u32, _records, _u32]),
    "ndtpGetControls": (_u32, [_u32, _records, _u32, _count]),
    "ndtpCheckControls": (_u32, [_u32, _records, _u32, _count]),
    "ndtpFindGetter": (_u32, [_u32, _records, _u32, _count]),
    "ndtpGetErrorString": (None, [_u32, ctypes.c_char_p, _u32]),
}

# Exports that later minor versions add go here: a library without one still loads, and
# Library.has() tells the feature that needs it whether it may run.
OPTIONAL_EXPORTS = {
    # Since 0.2: reported values and read-only controls.
    "ndtpReportControls": (_u32, [_u32, _records, _u32]),
    "ndtpGetReported": (_u32, [_u32, _records, _u32, _count]),
    "ndtpSetReadOnly": (_u32, [_u32, ctypes.c_char_p, _u32]),
    "ndtpUpdateControls": (_u32, [_u32, _records, _u32]),
    # Since 0.3: the editor interface (plugin/ndtp_editor.h).
    "ndtpSetLogCallback": (_u32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
    "ndtpStatusWord": (ctypes.c_char_p, [_u32]),
    "ndtpCheckChannelName": (_u32, [ctypes.c_char_p, ctypes.c_void_p]),
    "ndtpListChannels": (_u32, [_u32, ctypes.c_void_p, _u32, _count, ctypes.c_void_p]),
    "ndtpPublisherPresent": (_u32, [ctypes.c_char_p, _count, ctypes.c_void_p]),
    "ndtpPublisherOpen": (_u32, [ctypes.c_char_p, _u32, _records, _u32, ctypes.c_void_p,
                                 ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]),
    "ndtpPublisherPublish": (_u32, [ctypes.c_void_p, _records, _u32, ctypes.c_void_p, ctypes.c_void_p]),
    "ndtpPublisherPoll": (_u32, [ctypes.c_void_p, _records, _u32, _count, _count, ctypes.c_void_p]),
    "ndtpPublisherReport": (_u32, [ctypes.c_void_p, _records, _u32, ctypes.c_void_p]),
    "ndtpPublisherSetReadOnly": (_u32, [ctypes.c_void_p, ctypes.c_char_p, _u32, ctypes.c_void_p]),
    "ndtpPublisherClose": (None, [ctypes.c_void_p]),
    "ndtpEditorOpen": (_u32, [ctypes.c_char_p, _u32, ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]),
    "ndtpEditorCapacity": (_u32, [ctypes.c_void_p, _count, ctypes.c_void_p]),
    "ndtpEditorClose": (None, [ctypes.c_void_p]),
    "ndtpEditorWait": (_u32, [ctypes.c_void_p, _u32, ctypes.c_void_p, _count, ctypes.c_void_p]),
    "ndtpEditorInterrupt": (_u32, [ctypes.c_void_p, ctypes.c_void_p]),
    "ndtpEditorRead": (_u32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
    "ndtpSnapshotCreate": (_u32, [ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]),
    "ndtpSnapshotDestroy": (None, [ctypes.c_void_p]),
    "ndtpSnapshotInfo": (_u32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
    "ndtpSnapshotControl": (_u32, [ctypes.c_void_p, _u32, ctypes.c_void_p, ctypes.c_void_p]),
    "ndtpSnapshotMeta": (ctypes.c_char_p, [ctypes.c_void_p, _u32, _u32]),
    "ndtpSnapshotOption": (ctypes.c_char_p, [ctypes.c_void_p, _u32, _u32, ctypes.POINTER(ctypes.c_int32)]),
}

STATUS_OK = 0

# What ndtpEditorWait reports, bit by bit, as the words Controller.wait gives.
EVENTS = ((1, "values"), (2, "publisher_gone"), (4, "publisher_back"), (8, "descriptions"),
          (16, "reported"), (32, "fired"))
STATUS_NO_CHANNEL = 3
STATUS_BUSY = 4
STATUS_CAPACITY_MISMATCH = 5


class ChannelInfo(ctypes.Structure):
    """NdtpChannelInfo: one channel of ndtpListChannels."""

    _fields_ = [("name", ctypes.c_char * 80), ("live", ctypes.c_uint32), ("described", ctypes.c_uint32),
                ("capacity_min", ctypes.c_uint32), ("capacity_max", ctypes.c_uint32),
                ("published", ctypes.c_uint32), ("values_set", ctypes.c_uint32)]


class SnapshotInfo(ctypes.Structure):
    """NdtpSnapshotInfo."""

    _fields_ = [("count", ctypes.c_uint32), ("publisher_present", ctypes.c_uint32),
                ("values_set", ctypes.c_uint32), ("reserved", ctypes.c_uint32)]


class ControlState(ctypes.Structure):
    """NdtpControlState: one control of a snapshot."""

    _fields_ = [("description", ControlRecord), ("value", ControlRecord), ("reported", ControlRecord),
                ("is_reported", ctypes.c_uint32), ("read_only", ctypes.c_uint32), ("has_range", ctypes.c_uint32),
                ("step", ctypes.c_float), ("option_count", ctypes.c_uint32), ("reserved", ctypes.c_uint32 * 3)]


class Status(ctypes.Structure):
    """NdtpStatus: what every call of the editor interface fills."""

    _fields_ = [("code", ctypes.c_uint32), ("control", ctypes.c_char * 16), ("text", ctypes.c_char * 492)]

    @property
    def message(self):
        return self.text.decode("utf-8", "replace")

# NdtpLogCallback: void (*)(const char* line, void* user).
LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

if sys.platform == "win32":
    _FILE_NAMES = ("NativeDialtrovePlugin.dll",)
    _SYSTEM_NAMES = ("NativeDialtrovePlugin.dll",)
    _PACKAGE_PATHS = ()
else:
    # The name with the major version first: these bindings speak major version 0.
    _FILE_NAMES = ("libNativeDialtrovePlugin.so.0", "libNativeDialtrovePlugin.so")
    _SYSTEM_NAMES = ("libNativeDialtrovePlugin.so.0",)
    # Where the release packages put it: the .deb below /usr, an installed archive below
    # /usr/local (which the system's loader finds only after ldconfig).
    _PACKAGE_PATHS = ("/usr/lib/libNativeDialtrovePlugin.so.0",
                      "/usr/local/lib/libNativeDialtrovePlugin.so.0")


class Library:
    """One loaded library file with its exports declared."""

    def __init__(self, cdll, path):
        self.path = path
        self._cdll = cdll
        for name, (result, arguments) in EXPORTS.items():
            function = getattr(cdll, name)  # AttributeError: not the library, see _load_from
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)
        self._optional = set()
        for name, (result, arguments) in OPTIONAL_EXPORTS.items():
            function = getattr(cdll, name, None)
            if function is None:
                continue
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)
            self._optional.add(name)

    def has(self, name):
        """Whether the loaded file has the export `name` (one of EXPORTS or OPTIONAL_EXPORTS)."""
        return name in EXPORTS or name in self._optional

    def error_text(self, code):
        """The library's text for a result code (ndtpGetErrorString)."""
        buffer = ctypes.create_string_buffer(128)
        self.ndtpGetErrorString(code, buffer, len(buffer))
        return buffer.value.decode("utf-8", "replace")


def _load_from(place, label, tried):
    try:
        cdll = ctypes.CDLL(place)
    except OSError as error:
        tried.append((label, str(error) or "not loadable"))
        return None
    try:
        return Library(cdll, place)
    except AttributeError as error:
        tried.append((label, "loaded, but lacks an export: %s" % error))
        return None


def candidate_places():
    """The places tried, in order: (place, how it was chosen)."""
    places = []
    chosen = os.environ.get(LIBRARY_ENV)
    if chosen:
        places.append((chosen, LIBRARY_ENV))
    here = os.path.dirname(os.path.abspath(__file__))
    places += [(os.path.join(here, name), "beside the package") for name in _FILE_NAMES]
    places += [(name, "the system's loader") for name in _SYSTEM_NAMES]
    places += [(path, "the release packages' place") for path in _PACKAGE_PATHS]
    return places


def load_library():
    """Loads the first place that works; raises LibraryNotFound with every place tried.

    A path named by the environment variable is the only one tried when it is set: a wrong
    path there is a mistake to report, not a reason to load some other copy."""
    tried = []
    for place, how in candidate_places():
        label = "%s (%s)" % (place, how)
        if how != "the system's loader" and not os.path.exists(place):
            tried.append((label, "no such file"))
        else:
            library = _load_from(place, label, tried)
            if library is not None:
                return library
        if how == LIBRARY_ENV:
            break
    raise LibraryNotFound(tried, "Set %s to the library file's path, or install the library." % LIBRARY_ENV)

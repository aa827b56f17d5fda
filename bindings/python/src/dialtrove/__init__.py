"""Dialtrove from Python: publish named, typed controls and tune them live from another process.

The bindings call the NativeDialtrovePlugin library's C exports through ctypes. The library is
found through the DIALTROVE_LIBRARY environment variable (a file path), then beside this
package, then through the system's loader, then where the release packages install it.

    import dialtrove
    with dialtrove.Publisher("game", [dialtrove.Control("gain", "float", 0.5, 0.0, 2.0)]) as p:
        p.poll()                     # {} until an editor sets something

    with dialtrove.Controller("game") as c:
        c.set(gain=0.75)
"""

from ._errors import (DialtroveError, ExportMissing, InvalidArgument, LibraryNotFound, ReadOnlyControl,
                      UnknownControl, WrongType)
from ._native import (ERROR_ALLOC_FAILED, ERROR_ARGUMENT_INVALID, ERROR_HANDLE_INVALID, ERROR_HANDLE_TAKEN,
                      ERROR_INIT_FAILED, ERROR_LIB_NOT_INITIALIZED, ERROR_READ_ONLY, LIBRARY_ENV)
from ._values import MAX_EXACT_INT, MAX_NAME_BYTES, MAX_TEXT_BYTES, Color, Control, Kind
from ._channel import (DEFAULT_CAPACITY, MAX_CAPACITY, MAX_CHANNEL_NAME_BYTES, ChannelInfo, Controller, ControlState, Publisher, Snapshot,
                       check_channel_name, error_text, library_path, list_channels, publisher_present)

# The version of the library these bindings come with.
__version__ = "0.3.0"

__all__ = [
    "Color", "Control", "Controller", "DialtroveError", "ExportMissing", "Kind", "LibraryNotFound", "Publisher",
    "ReadOnlyControl", "ERROR_READ_ONLY", "InvalidArgument", "UnknownControl", "WrongType",
    "ChannelInfo", "ControlState", "Snapshot", "list_channels", "publisher_present",
    "check_channel_name", "error_text", "library_path", "DEFAULT_CAPACITY", "MAX_CAPACITY",
    "MAX_CHANNEL_NAME_BYTES", "MAX_EXACT_INT", "MAX_NAME_BYTES", "MAX_TEXT_BYTES", "LIBRARY_ENV",
    "ERROR_LIB_NOT_INITIALIZED", "ERROR_HANDLE_INVALID", "ERROR_ARGUMENT_INVALID", "ERROR_INIT_FAILED",
    "ERROR_ALLOC_FAILED", "ERROR_HANDLE_TAKEN",
]

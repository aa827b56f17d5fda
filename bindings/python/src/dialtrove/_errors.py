"""The exception type of the bindings."""

# The library's texts (ndtpGetErrorString), for errors raised before the library is loaded.
_TEXTS = {
    0xDEAD0000: "Error: Lib is not initialized.",
    0xDEAD0001: "Error: Handle is invalid.",
    0xDEAD0002: "Error: Argument is invalid.",
    0xDEAD0003: "Error: Failed to initialize the object of Dialtrove.",
    0xDEAD0004: "Error: Failed to allocate the memory.",
    0xDEAD0005: "Error: Another channel name has the same handle.",
    0xDEAD0006: "Error: The control is read-only.",
}


class DialtroveError(Exception):
    """A call failed.

    code: the result code, a 32-bit number: 0 when a channel operation reported failure,
    0xDEAD000N for the library's errors. Bad input that never reached the library carries
    0xDEAD0002 (ERROR_ARGUMENT_INVALID), a closed publisher or controller 0xDEAD0001
    (ERROR_HANDLE_INVALID), a library that could not be loaded 0xDEAD0000.
    text: the library's own text for the code ("Error: Handle is invalid.").
    message: what failed and why. str(error) is the message, then the text and the code."""

    def __init__(self, code, message, text=None):
        self.code = code
        self.text = text if text is not None else _TEXTS.get(code, "Error: Unknown Code")
        self.message = message
        super().__init__("%s (%s, code 0x%08X)" % (message, self.text, code))

    # The message as given, also where a subclass is a KeyError (whose own str is the repr).
    __str__ = Exception.__str__


class InvalidArgument(DialtroveError, ValueError):
    """Bad input that never reached the library (code ERROR_ARGUMENT_INVALID): a name, a
    value, a range, a capacity, a list of controls the library would refuse."""

    def __init__(self, message):
        super().__init__(0xDEAD0002, message)


class WrongType(InvalidArgument, TypeError):
    """An argument of the wrong type: a name that is not a str, a value not of its control's
    kind (a str for a float, 1 for a bool, 3.0 for an int)."""


class UnknownControl(InvalidArgument, KeyError):
    """A control name that the channel does not publish. name: that name."""

    def __init__(self, name, message):
        self.name = name
        super().__init__(message)


class LibraryNotFound(DialtroveError, OSError):
    """No place gave a loadable library. tried: (place, reason) pairs, in the order tried."""

    def __init__(self, tried, hint):
        self.tried = list(tried)
        lines = ["cannot load the NativeDialtrovePlugin library; tried:"]
        lines += ["  %s: %s" % (place, reason) for place, reason in self.tried]
        lines.append(hint)
        super().__init__(0xDEAD0000, "\n".join(lines))


class ExportMissing(DialtroveError):
    """The loaded library is older than the call needs: it lacks the export `export` (code 0).
    The rest of the bindings work with it as before."""

    def __init__(self, export, path, needs):
        self.export = export
        super().__init__(0, "the library %s lacks %s: %s needs version %s or later of the library"
                         % (path, export, needs[0], needs[1]))


class ReadOnlyControl(DialtroveError):
    """A set named a control that its publisher marked read-only (code ERROR_READ_ONLY);
    nothing was set. controls: the read-only names among those set, where they are known."""

    def __init__(self, channel, controls, message, text=None):
        self.controls = list(controls)
        super().__init__(0xDEAD0006, message, text)

"""Control kinds, descriptions and typed values, and their 256-byte records."""

import ctypes
import enum
import math
import re
import struct
from collections import namedtuple

from . import _native
from ._errors import DialtroveError, InvalidArgument, WrongType

MAX_NAME_BYTES = _native.NAME_FIELD - 1
MAX_TEXT_BYTES = _native.TEXT_FIELD - 1
# Int values travel as a float: every whole number up to this size is exact.
MAX_EXACT_INT = 16777216


class Kind(enum.IntEnum):
    """The kind codes of ndtp.h; str(kind) is the name the tool and the description file use."""

    BOOL = 0
    EVENT = 1
    FLOAT = 10
    TEXT = 100
    INT = 200
    VEC2F = 500
    VEC3F = 510
    VEC4F = 520
    COLOR = 600
    COLORF = 610

    def __str__(self):
        return self.name.lower()

    @classmethod
    def of(cls, kind):
        """A Kind from a Kind, its code or its name ("float", "color", ...)."""
        if isinstance(kind, Kind):
            return kind
        if isinstance(kind, str):
            try:
                return cls[kind.upper()]
            except KeyError:
                pass
        elif isinstance(kind, int) and not isinstance(kind, bool):
            try:
                return cls(kind)
            except ValueError:
                pass
        raise _bad("unknown kind %r; the kinds are %s" % (kind, ", ".join(str(k) for k in cls)))


_COMPONENTS = {Kind.VEC2F: 2, Kind.VEC3F: 3, Kind.VEC4F: 4, Kind.COLORF: 4}


class Color(namedtuple("Color", "r g b a")):
    """A Color value: four bytes, red, green, blue, alpha, each 0 to 255."""

    __slots__ = ()

    @property
    def hex(self):
        return "#%02X%02X%02X%02X" % self

    def __str__(self):
        return self.hex


def _bad(message):
    return InvalidArgument(message)


def _wrong(message):
    return WrongType(message)


def _number(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise _wrong("%s must be a number, not %r" % (what, value))
    return float(value)


def _float32(value, what):
    """The value as the float the record will hold; too large for a float is an error."""
    number = _number(value, what)
    try:
        return struct.unpack("<f", struct.pack("<f", number))[0]
    except OverflowError:
        raise _bad("%s %r does not fit in a 32-bit float" % (what, value)) from None


_HEX = re.compile(r"#([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?$")


def _color(value, what):
    if isinstance(value, str):
        match = _HEX.match(value)
        if not match:
            raise _bad("%s %r is no colour: give '#RRGGBB', '#RRGGBBAA' or (r, g, b, a)" % (what, value))
        digits = match.group(1) + (match.group(2) or "FF")
        return Color(*(int(digits[i:i + 2], 16) for i in range(0, 8, 2)))
    try:
        parts = tuple(value)
    except TypeError:
        raise _bad("%s %r is no colour: give '#RRGGBB', '#RRGGBBAA' or (r, g, b, a)" % (what, value)) from None
    if len(parts) not in (3, 4):
        raise _bad("%s %r needs 3 or 4 components from 0 to 255" % (what, value))
    for part in parts:
        if isinstance(part, bool) or not isinstance(part, int) or not 0 <= part <= 255:
            raise _bad("%s %r: each component is a whole number from 0 to 255" % (what, value))
    return Color(*(parts + (255,) if len(parts) == 3 else parts))


def normalize(kind, value, what):
    """The value in its Python form for the kind: bool, float, int, str, a tuple of floats or a
    Color. Raises DialtroveError for a value the record cannot carry."""
    if kind in (Kind.BOOL, Kind.EVENT):
        if isinstance(value, bool):
            return value
        raise _wrong("%s must be True or False, not %r" % (what, value))
    if kind == Kind.FLOAT:
        number = _float32(value, what)
        if math.isnan(number) or math.isinf(number):
            raise _bad("%s must be a finite number, not %r" % (what, value))
        return number
    if kind == Kind.INT:
        if isinstance(value, bool) or not isinstance(value, int):
            raise _wrong("%s must be a whole number, not %r" % (what, value))
        if abs(value) > MAX_EXACT_INT:
            raise _bad("%s %d is outside -%d to %d, the whole numbers a float holds exactly"
                       % (what, value, MAX_EXACT_INT, MAX_EXACT_INT))
        return value
    if kind == Kind.TEXT:
        if not isinstance(value, str):
            raise _wrong("%s must be a str, not %r" % (what, value))
        encoded = value.encode("utf-8")
        if b"\0" in encoded:
            raise _bad("%s holds a NUL character, which ends a text" % what)
        if len(encoded) > MAX_TEXT_BYTES:
            raise _bad("%s has %d bytes in UTF-8, but at most %d fit" % (what, len(encoded), MAX_TEXT_BYTES))
        return value
    if kind == Kind.COLOR:
        return _color(value, what)
    count = _COMPONENTS[kind]
    try:
        parts = tuple(value)
    except TypeError:
        raise _wrong("%s must be a tuple of %d numbers, not %r" % (what, count, value)) from None
    if len(parts) != count:
        raise _bad("%s must have %d components, not %d" % (what, count, len(parts)))
    numbers = tuple(_float32(part, what) for part in parts)
    if any(math.isnan(n) or math.isinf(n) for n in numbers):
        raise _bad("%s must hold finite numbers, not %r" % (what, value))
    return numbers


def zero(kind):
    if kind in (Kind.BOOL, Kind.EVENT):
        return False
    if kind == Kind.FLOAT:
        return 0.0
    if kind == Kind.INT:
        return 0
    if kind == Kind.TEXT:
        return ""
    if kind == Kind.COLOR:
        return Color(0, 0, 0, 0)
    return (0.0,) * _COMPONENTS[kind]


def has_range(kind):
    return kind not in (Kind.BOOL, Kind.EVENT, Kind.TEXT)


def components(kind, value):
    """The numbers a ranged value is compared by."""
    if kind in (Kind.FLOAT, Kind.INT):
        return (value,)
    return tuple(value)


def encode_name(name, what):
    """A name's UTF-8 bytes; a name that UTF-8 cannot hold (a lone surrogate) or that holds a
    NUL (which ends a C string) is refused."""
    try:
        encoded = name.encode("utf-8")
    except UnicodeEncodeError:
        raise _bad("the %s %r is not text that UTF-8 can hold (a lone surrogate)" % (what, name)) from None
    if b"\0" in encoded:
        raise _bad("the %s %r holds a NUL character" % (what, name))
    return encoded


def check_name(name, what="control name"):
    if not isinstance(name, str):
        raise _wrong("a %s must be a str, not %r" % (what, name))
    encoded = encode_name(name, what)
    if not encoded:
        raise _bad("a %s must not be empty" % what)
    if b"\0" in encoded:
        raise _bad("the %s %r holds a NUL character" % (what, name))
    if len(encoded) > MAX_NAME_BYTES:
        raise _bad("the %s %r has %d bytes in UTF-8, but at most %d fit"
                   % (what, name, len(encoded), MAX_NAME_BYTES))
    return encoded


class Control:
    """A control's description: name, kind, default, and for ranged kinds min and max.

    min and max are None for a control without a range (Bool, Event and Text never have one);
    a range is given with both or neither."""

    __slots__ = ("name", "kind", "default", "min", "max")

    def __init__(self, name, kind, default=None, min=None, max=None):
        check_name(name)
        kind = Kind.of(kind)
        self.name = name
        self.kind = kind
        self.default = zero(kind) if default is None else normalize(kind, default, "the default of %r" % name)
        if (min is None) != (max is None):
            raise _bad("control %r: give min and max together, or neither" % name)
        if min is not None and not has_range(kind):
            raise _bad("control %r: a %s control has no range" % (name, kind))
        self.min = None if min is None else normalize(kind, min, "the min of %r" % name)
        self.max = None if max is None else normalize(kind, max, "the max of %r" % name)
        if self.min is not None:
            low, high = components(kind, self.min), components(kind, self.max)
            if any(lo > hi for lo, hi in zip(low, high)):
                raise _bad("control %r: min %r is above max %r" % (name, self.min, self.max))
            if not in_range(self, self.default):
                raise _bad("control %r: the default %r is outside its range %r to %r"
                           % (name, self.default, self.min, self.max))

    def __repr__(self):
        text = "Control(%r, %r, default=%r" % (self.name, str(self.kind), self.default)
        if self.min is not None:
            text += ", min=%r, max=%r" % (self.min, self.max)
        return text + ")"

    def __eq__(self, other):
        if not isinstance(other, Control):
            return NotImplemented
        return all(getattr(self, field) == getattr(other, field) for field in self.__slots__)

    __hash__ = None


def in_range(control, value):
    if control.min is None:
        return True
    triples = zip(components(control.kind, value), components(control.kind, control.min),
                  components(control.kind, control.max))
    return all(low <= v <= high for v, low, high in triples)


def clamp(control, value):
    """The value with each component brought into the control's range."""
    if control.min is None:
        return value
    parts = [min(max(v, low), high) for v, low, high in
             zip(components(control.kind, value), components(control.kind, control.min),
                 components(control.kind, control.max))]
    if control.kind in (Kind.FLOAT, Kind.INT):
        return parts[0]
    if control.kind == Kind.COLOR:
        return Color(*parts)
    return tuple(parts)


# ---- Records ------------------------------------------------------------------------------

def _slot_bytes(kind, value):
    if kind in (Kind.BOOL, Kind.EVENT):
        return struct.pack("<f", 1.0 if value else 0.0)
    if kind in (Kind.FLOAT, Kind.INT):
        return struct.pack("<f", float(value))
    if kind == Kind.COLOR:
        return bytes(value)
    return struct.pack("<%df" % len(value), *value)


def _put(record, offset, data):
    ctypes.memmove(ctypes.addressof(record) + offset, data, len(data))


def fill_record(record, name, kind, value, low=None, high=None):
    """Writes one record: name, kind, and the text or the value (and the range) slots."""
    ctypes.memset(ctypes.addressof(record), 0, _native.RECORD_SIZE)
    record.name = name.encode("utf-8")
    record.type = int(kind)
    if kind == Kind.TEXT:
        record.text = value.encode("utf-8")
        return
    _put(record, _native.VALUE_OFFSET, _slot_bytes(kind, value))
    if low is not None:
        _put(record, _native.MIN_OFFSET, _slot_bytes(kind, low))
        _put(record, _native.MAX_OFFSET, _slot_bytes(kind, high))


def record_name(record):
    return record.name.decode("utf-8", "replace")


def _slot_value(kind, record, offset):
    # The record is read in place: a ctypes structure is a buffer.
    if kind == Kind.COLOR:
        return Color(*struct.unpack_from("4B", record, offset))
    if kind in _COMPONENTS:
        return struct.unpack_from("<%df" % _COMPONENTS[kind], record, offset)
    number = struct.unpack_from("<f", record, offset)[0]
    if kind in (Kind.BOOL, Kind.EVENT):
        return number > 0.0
    if kind == Kind.INT:
        return int(round(number)) if math.isfinite(number) else number
    return number


def record_value(record, kind):
    """The record's value, read as `kind` (a text stops at its NUL or at the field's end)."""
    if kind == Kind.TEXT:
        return record.text.decode("utf-8", "replace")
    return _slot_value(kind, record, _native.VALUE_OFFSET)


def description_from_record(record):
    """A Control from a published description; None for a kind these bindings do not know."""
    try:
        kind = Kind(record.type)
    except ValueError:
        return None
    control = Control.__new__(Control)
    control.name = record_name(record)
    control.kind = kind
    control.default = record_value(record, kind)
    control.min = control.max = None
    if has_range(kind):
        low = _slot_value(kind, record, _native.MIN_OFFSET)
        high = _slot_value(kind, record, _native.MAX_OFFSET)
        # Minimum and maximum both zero: no range, as the tool reads it.
        if any(components(kind, low)) or any(components(kind, high)):
            control.min, control.max = low, high
    return control


def description_record(record, control):
    fill_record(record, control.name, control.kind, control.default, control.min, control.max)


def is_sound(kind, value):
    """A received value a host may use: no NaN or infinity."""
    if kind in (Kind.FLOAT, Kind.INT) or kind in _COMPONENTS:
        return all(isinstance(v, (int, float)) and math.isfinite(v) for v in components(kind, value))
    return True

#!/usr/bin/env python3
"""Tunes a running program from Python: lists its controls with their values, then sets the
ones named on the command line.

    python3 examples/python_controller.py CHANNEL [NAME=VALUE ...]

Values are written as for `dialtrove set`: true/false, numbers, text, 0.5,-0.25 for a vector,
#RRGGBB or #RRGGBBAA for a colour.
"""

import sys

import dialtrove


def parse(control, text):
    """The Python value of `text` for the control's kind."""
    kind = control.kind
    if kind in (dialtrove.Kind.BOOL, dialtrove.Kind.EVENT):
        return {"true": True, "1": True, "false": False, "0": False}[text]
    if kind == dialtrove.Kind.FLOAT:
        return float(text)
    if kind == dialtrove.Kind.INT:
        return int(text)
    if kind == dialtrove.Kind.TEXT:
        return text
    if kind == dialtrove.Kind.COLOR and text.startswith("#"):
        return text
    parts = text.split(",")
    return tuple(int(p) for p in parts) if kind == dialtrove.Kind.COLOR else tuple(float(p) for p in parts)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    channel, assignments = sys.argv[1], sys.argv[2:]
    try:
        with dialtrove.Controller(channel) as controller:
            controls = {control.name: control for control in controller.descriptions()}
            for name, value in controller.values().items():
                control = controls[name]
                bounds = "" if control.min is None else "  [%s .. %s]" % (control.min, control.max)
                print("%-8s %-6s %s%s" % (name, control.kind, value, bounds))
            changes = {}
            for assignment in assignments:
                name, _, text = assignment.partition("=")
                if name not in controls:
                    print("python_controller: no control '%s'" % name, file=sys.stderr)
                    return 1
                try:
                    changes[name] = parse(controls[name], text)
                except (KeyError, ValueError):
                    print("python_controller: '%s' is no %s value" % (text, controls[name].kind), file=sys.stderr)
                    return 1
            if changes:
                controller.set(changes)
                print("set " + ", ".join(sorted(changes)))
    except dialtrove.DialtroveError as error:
        print("python_controller: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

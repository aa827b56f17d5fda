"""The rules of the Homie convention (version 5) that a device's topics and description must
follow, as a controller that discovers it would check them. Each check returns the list of what
is wrong (empty when the device follows the convention)."""

import json
import re

ID = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
DATATYPES = {"integer", "float", "boolean", "string", "enum", "color", "datetime", "duration", "json"}
STATES = {"init", "ready", "disconnected", "sleeping", "lost"}
NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$")
INTEGER = re.compile(r"^-?[0-9]+$")


def check_format(where, datatype, text):
    problems = []
    if datatype in ("integer", "float"):
        parts = text.split(":")
        if len(parts) not in (2, 3):
            problems.append("%s: format %r is not [min]:[max][:step]" % (where, text))
        pattern = INTEGER if datatype == "integer" else NUMBER
        for part in parts:
            if part and not pattern.match(part):
                problems.append("%s: format %r holds %r, no %s" % (where, text, part, datatype))
        if len(parts) >= 2 and parts[0] and parts[1] and float(parts[0]) > float(parts[1]):
            problems.append("%s: format %r has min above max" % (where, text))
        if len(parts) == 3 and parts[2] and not float(parts[2]) > 0:
            problems.append("%s: format %r has a step that is not above 0" % (where, text))
    elif datatype == "enum":
        names = text.split(",")
        if not text or any(not name for name in names) or len(set(names)) != len(names):
            problems.append("%s: enum format %r is not a list of distinct names" % (where, text))
    elif datatype == "color":
        if not text or any(part not in ("rgb", "hsv", "xyz") for part in text.split(",")):
            problems.append("%s: color format %r is not a list of rgb, hsv, xyz" % (where, text))
    elif datatype == "json":
        try:
            json.loads(text)
        except ValueError:
            problems.append("%s: json format %r is no JSON schema" % (where, text))
    return problems


def check_description(document):
    problems = []
    if document.get("homie") != "5.0":
        problems.append("homie is %r, not \"5.0\"" % document.get("homie"))
    if not isinstance(document.get("version"), int) or isinstance(document.get("version"), bool):
        problems.append("version %r is not an integer" % document.get("version"))
    if "name" in document and not isinstance(document["name"], str):
        problems.append("name is not a string")
    nodes = document.get("nodes", {})
    if not isinstance(nodes, dict):
        return problems + ["nodes is not an object"]
    for node_id, node in nodes.items():
        if not ID.match(node_id):
            problems.append("node id %r is not a topic id" % node_id)
        properties = node.get("properties", {})
        if not isinstance(properties, dict):
            problems.append("node %s: properties is not an object" % node_id)
            continue
        for property_id, prop in properties.items():
            where = "%s/%s" % (node_id, property_id)
            if not ID.match(property_id):
                problems.append("property id %r is not a topic id" % where)
            if prop.get("datatype") not in DATATYPES:
                problems.append("%s: datatype %r" % (where, prop.get("datatype")))
            for flag in ("settable", "retained"):
                if flag in prop and not isinstance(prop[flag], bool):
                    problems.append("%s: %s is not a boolean" % (where, flag))
            if "format" in prop:
                problems += check_format(where, prop.get("datatype"), prop["format"])
            elif prop.get("datatype") in ("enum", "color"):
                problems.append("%s: a %s needs a format" % (where, prop.get("datatype")))
    return problems


def check_payload(prop, payload):
    """The problems of a property's value payload (bytes) against its description."""
    datatype = prop["datatype"]
    text = payload.decode("utf-8")
    if datatype == "boolean":
        return [] if text in ("true", "false") else ["%r is no boolean" % text]
    if datatype == "integer":
        return [] if INTEGER.match(text) else ["%r is no integer" % text]
    if datatype == "float":
        return [] if NUMBER.match(text) else ["%r is no float" % text]
    if datatype == "enum":
        return [] if text in prop["format"].split(",") else ["%r is not in %r" % (text, prop["format"])]
    if datatype == "color":
        parts = text.split(",")
        ok = len(parts) == 4 and parts[0] == "rgb" and all(p.isdigit() and int(p) <= 255 for p in parts[1:])
        return [] if ok else ["%r is no rgb colour" % text]
    if datatype == "json":
        try:
            json.loads(text)
        except ValueError:
            return ["%r is no JSON" % text]
    return []


def check_device(topics, base):
    """Every problem of the device whose topics start with `base` ("homie/5/DEVICE/") in the
    retained topics a subscriber saw (a dict of topic to payload)."""
    problems = []
    device_id = base.rstrip("/").split("/")[-1]
    if not ID.match(device_id):
        problems.append("device id %r is not a topic id" % device_id)
    state = topics.get(base + "$state", b"").decode()
    if state not in STATES:
        problems.append("$state %r" % state)
    document = json.loads(topics[base + "$description"])
    problems += check_description(document)
    for node_id, node in document.get("nodes", {}).items():
        for property_id, prop in node.get("properties", {}).items():
            topic = base + node_id + "/" + property_id
            if prop.get("retained", True):
                if topic not in topics:
                    problems.append("%s has no retained value" % topic)
                else:
                    problems += ["%s: %s" % (topic, p) for p in check_payload(prop, topics[topic])]
    return problems

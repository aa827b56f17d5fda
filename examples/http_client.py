#!/usr/bin/env python3
"""An editor of Dialtrove channels over the HTTP API of 'dialtrove serve', with nothing but
Python's standard library (docs/http-api.md).

    python3 examples/http_client.py URL                      list the channels and their values
    python3 examples/http_client.py URL CHANNEL NAME=JSON... set values, e.g. gain=0.75 'tint=[51,102,255,255]'
    python3 examples/http_client.py URL --watch [COUNT]      print value events as they come

URL is the one that 'dialtrove serve' printed, token included.
"""
import json
import sys
import urllib.error
import urllib.parse
import urllib.request


def api(base, path, body=None):
    request = urllib.request.Request(urllib.parse.urljoin(base, path))
    if body is not None:
        # A change needs a JSON body and this server's own origin.
        parts = urllib.parse.urlsplit(base)
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
        request.add_header("Origin", f"{parts.scheme}://{parts.netloc}")
    try:
        with urllib.request.urlopen(request) as response:
            return json.load(response)
    except urllib.error.HTTPError as error:
        sys.exit(f"refused ({error.code}): {json.load(error)['error']}")


def show(base):
    for channel in api(base, "api/channels")["channels"]:
        state = api(base, "api/channels/" + urllib.parse.quote(channel["name"], safe=""))
        print(f"{state['name']}: {'live' if state['live'] else 'no publisher'}")
        for value in state["values"]:
            print(f"  {value['name']} ({value['kind']}) = {json.dumps(value['value'])}")


def set_values(base, channel, assignments):
    values = {}
    for assignment in assignments:
        name, _, text = assignment.partition("=")
        try:
            values[name] = json.loads(text)
        except json.JSONDecodeError:
            values[name] = text  # the form 'dialtrove set' takes, e.g. #3366FF
    api(base, f"api/channels/{urllib.parse.quote(channel, safe='')}/values", {"values": values})


def watch(base, count):
    """Reads the server-sent event stream: 'event:' and 'data:' lines, an empty line ends one."""
    with urllib.request.urlopen(urllib.parse.urljoin(base, "api/events")) as stream:
        event, data = None, []
        for raw in stream:
            line = raw.decode().rstrip("\r\n")
            if line.startswith("event:"):
                event = line[6:].strip()
            elif line.startswith("data:"):
                data.append(line[5:].strip())
            elif line == "" and event:
                payload = json.loads("\n".join(data))
                if event == "values":
                    for value in payload["values"]:
                        print(f"{payload['channel']}: {value['name']} = {json.dumps(value['value'])}", flush=True)
                    count -= 1
                    if count == 0:
                        return
                elif event == "channel":
                    print(f"{payload['name']}: {'publisher here' if payload['live'] else 'publisher gone'}", flush=True)
                event, data = None, []


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    base = argv[1] if argv[1].endswith("/") else argv[1] + "/"
    if len(argv) == 2:
        show(base)
    elif argv[2] == "--watch":
        watch(base, int(argv[3]) if len(argv) > 3 else -1)
    else:
        set_values(base, argv[2], argv[3:])


if __name__ == "__main__":
    try:
        main(sys.argv)
    except KeyboardInterrupt:
        pass

"""The names on the wire as wire/ defines them, for the scripts that play a peer of the client. The
build writes them to tests/wire-names.json in its folder (tests/support/wire_names.cpp); each group
is a namespace of wire/ and each name the constant's own, so that wire::op::kGetmsg2 reads here as
`names.op.kGetmsg2`."""
import json
from types import SimpleNamespace


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file, object_hook=lambda fields: SimpleNamespace(**fields))

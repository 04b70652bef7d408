"""Prints what an address-book parser finds in a vCard file: one line per property."""
import json
import sys

import vobject

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()
for card in vobject.readComponents(text, validate=False):
    print("card")
    for prop in card.getChildren():
        value = prop.value
        if prop.name == "N":
            value = "%s|%s" % (value.family, value.given)
        elif prop.name == "ADR":
            value = "|".join([value.box, value.extended, value.street, value.city, value.region,
                              value.code])
        elif isinstance(value, list):
            value = "|".join(value)
        params = ";".join("%s=%s" % (k, ",".join(v)) for k, v in sorted(prop.params.items()))
        name = (prop.group + "." if prop.group else "") + prop.name
        print(name, params, json.dumps(value, ensure_ascii=False))

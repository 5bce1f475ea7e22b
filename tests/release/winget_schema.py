"""The checks of a JSON schema (draft-07) that the winget manifest schemas
use, applied to a parsed manifest: type (with "null"), $ref into the
definitions, properties, required, enum, const, pattern, minLength and
maxLength, items, minItems and maxItems, uniqueItems, minimum and maximum,
not, oneOf, and the "date" format. Besides, like winget's own validator and
unlike the schemas (which allow any other field), a field that the schema
does not name counts as an error.

    errors = check(manifest, schema)   # [] when it conforms
"""

import datetime
import json
import re
from pathlib import Path

SCHEMAS = Path(__file__).resolve().parent / "winget-schemas"

_TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def load(manifest_type, version):
    """The published schema of one manifest type ("version", "installer", "defaultLocale")."""
    path = SCHEMAS / version / ("manifest.%s.%s.json" % (manifest_type, version))
    return json.loads(path.read_text(encoding="utf-8-sig"))


def _resolve(node, root):
    while "$ref" in node:
        reference = node["$ref"]
        if not reference.startswith("#/"):
            raise ValueError("a reference outside the schema: " + reference)
        node = root
        for part in reference[2:].split("/"):
            node = node[part]
    return node


def _check(value, node, root, where, errors):
    node = _resolve(node, root)
    types = node.get("type")
    if types is not None:
        types = types if isinstance(types, list) else [types]
        if not any(_TYPES[t](value) for t in types):
            errors.append("%s: %r is not of type %s" % (where, value, "/".join(types)))
            return
    if "const" in node and value != node["const"]:
        errors.append("%s: %r is not %r" % (where, value, node["const"]))
    if "enum" in node and value not in node["enum"]:
        errors.append("%s: %r is not one of %s" % (where, value, node["enum"]))
    if "not" in node and not _errors(value, node["not"], root, where):
        errors.append("%s: %r is what the schema rules out (%s)" % (where, value, json.dumps(node["not"])))
    if "oneOf" in node:
        matching = sum(1 for option in node["oneOf"] if not _errors(value, option, root, where))
        if matching != 1:
            errors.append("%s: matches %d of the oneOf alternatives, not 1" % (where, matching))
    if isinstance(value, str):
        if "minLength" in node and len(value) < node["minLength"]:
            errors.append("%s: %r is shorter than %d" % (where, value, node["minLength"]))
        if "maxLength" in node and len(value) > node["maxLength"]:
            errors.append("%s: %r is longer than %d" % (where, value, node["maxLength"]))
        # ECMA patterns match anywhere unless anchored, as re.search does.
        if "pattern" in node and re.search(node["pattern"], value) is None:
            errors.append("%s: %r does not match %s" % (where, value, node["pattern"]))
        if node.get("format") == "date":
            try:
                datetime.date.fromisoformat(value)
            except ValueError:
                errors.append("%s: %r is not a date" % (where, value))
    if _TYPES["number"](value):
        if "minimum" in node and value < node["minimum"]:
            errors.append("%s: %r is below %r" % (where, value, node["minimum"]))
        if "maximum" in node and value > node["maximum"]:
            errors.append("%s: %r is above %r" % (where, value, node["maximum"]))
    if isinstance(value, list):
        if "minItems" in node and len(value) < node["minItems"]:
            errors.append("%s: fewer than %d items" % (where, node["minItems"]))
        if "maxItems" in node and len(value) > node["maxItems"]:
            errors.append("%s: more than %d items" % (where, node["maxItems"]))
        if node.get("uniqueItems"):
            seen = [json.dumps(item, sort_keys=True) for item in value]
            if len(set(seen)) != len(seen):
                errors.append("%s: items repeat" % where)
        if "items" in node:
            for i, item in enumerate(value):
                _check(item, node["items"], root, "%s[%d]" % (where, i), errors)
    if isinstance(value, dict):
        properties = node.get("properties", {})
        for name in node.get("required", []):
            if name not in value:
                errors.append("%s: %s is missing" % (where, name))
        for name, item in value.items():
            if name in properties:
                _check(item, properties[name], root, "%s.%s" % (where, name), errors)
            elif "properties" in node and "oneOf" not in node:
                errors.append("%s: %s is not a field of this manifest" % (where, name))


def _errors(value, node, root, where):
    errors = []
    _check(value, node, root, where, errors)
    return errors


def check(manifest, schema):
    """Every way in which `manifest` breaks `schema`; [] when it conforms."""
    return _errors(manifest, schema, schema, "manifest")

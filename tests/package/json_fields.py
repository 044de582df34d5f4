#!/usr/bin/env python3
"""Checks fields of a JSON document, such as the one vaultry-inspect --json prints.

    json_fields.py DOCUMENT PATH=VALUE...

PATH names a field by its keys and list indices joined with dots (users.0.files.1.present);
VALUE is JSON (1, 0.5, false, null, "text") or else a text. Each field that is missing or holds
another value is named on stderr; the exit status is 0 when every field holds its value, 1 when
one does not, 2 when the document cannot be read.
"""
import json
import sys


def field(document, path):
    value = document
    for step in path.split("."):
        if isinstance(value, list) and step.isdigit() and int(step) < len(value):
            value = value[int(step)]
        elif isinstance(value, dict) and step in value:
            value = value[step]
        else:
            raise KeyError(step)
    return value


def expected(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def main(arguments):
    if len(arguments) < 2 or any("=" not in pair for pair in arguments[1:]):
        print("usage: json_fields.py DOCUMENT PATH=VALUE...", file=sys.stderr)
        return 2
    try:
        with open(arguments[0], encoding="utf-8") as file:
            document = json.load(file)
    except (OSError, ValueError) as error:
        print(f"{arguments[0]}: no JSON document: {error}", file=sys.stderr)
        return 2
    status = 0
    for pair in arguments[1:]:
        path, text = pair.split("=", 1)
        wanted = expected(text)
        try:
            found = field(document, path)
        except KeyError as missing:
            print(f"{arguments[0]}: {path}: no field {missing}", file=sys.stderr)
            status = 1
            continue
        # JSON tells true from 1; so does the check.
        if found != wanted or isinstance(found, bool) != isinstance(wanted, bool):
            print(f"{arguments[0]}: {path} is {json.dumps(found, ensure_ascii=False)}, "
                  f"expected {json.dumps(wanted, ensure_ascii=False)}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

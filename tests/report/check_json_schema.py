#!/usr/bin/env python3
"""Validates a JSON document against a JSON Schema file.

Usage: check_json_schema.py SCHEMA DOCUMENT
Exit status: 0 valid; 1 not valid (every error printed); 77 python3-jsonschema
is not installed (the caller skips).
"""
import json
import sys

try:
    import jsonschema
    from jsonschema import validators
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        document = json.load(f)
    cls = validators.validator_for(schema)
    cls.check_schema(schema)
    errors = sorted(cls(schema).iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors:
        where = "/".join(str(p) for p in error.absolute_path) or "(document)"
        print(f"{where}: {error.message}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

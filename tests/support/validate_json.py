#!/usr/bin/python3
"""Validates JSON documents against a JSON schema (Debian's python3-jsonschema).

usage: validate_json.py SCHEMA FILE...   each FILE holds one JSON document, or one per line
(a streamed log). Prints one line per invalid document; exits 1 when any is invalid, 3
when python3-jsonschema is missing (the caller skips)."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(3)

schema = json.load(open(sys.argv[1]))
# Every reference is inside the schema file: nothing is ever fetched from a network.
def refuse(uri):
    raise RuntimeError("the schema refers to " + uri + ", outside the file")
resolver = jsonschema.RefResolver.from_schema(schema, handlers={"http": refuse, "https": refuse, "": refuse})
validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
bad = 0
for path in sys.argv[2:]:
    text = open(path).read()
    try:
        docs = [json.loads(text)]
    except json.JSONDecodeError:
        docs = [json.loads(line) for line in text.splitlines() if line.strip()]
    for k, doc in enumerate(docs):
        for error in validator.iter_errors(doc):
            bad += 1
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{path} document {k}: {where}: {error.message[:300]}")
sys.exit(1 if bad else 0)

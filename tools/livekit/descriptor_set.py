#!/usr/bin/env python3
"""Joins the serialized FileDescriptorProtos that protoc-generated Python modules carry into one
FileDescriptorSet, for `protoc --descriptor_set_in`.

The modules are read as text, never imported: the build needs no Python protobuf runtime.
Usage: descriptor_set.py OUT.pb MODULE_pb2.py...
"""
import ast
import sys


def serialized_file(path):
    """The bytes literal passed to AddSerializedFile(...) in a generated module."""
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    for node in ast.walk(tree):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "AddSerializedFile" and node.args
                and isinstance(node.args[0], ast.Constant) and isinstance(node.args[0].value, bytes)):
            return node.args[0].value
    raise SystemExit(f"{path}: no serialized descriptor found")


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    out = bytearray()
    for path in sorted(argv[2:]):
        data = serialized_file(path)
        # FileDescriptorSet.file is field 1, length-delimited: tag byte (1 << 3) | 2.
        out += b"\x0a" + varint(len(data)) + data
    with open(argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)

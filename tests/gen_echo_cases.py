#!/usr/bin/env python3
"""Writes the cases of echo_cases.py as C++ initialisers for the unit tests:
    {"Name", std::string("...", n), {std::string("...", n), ...}},
Usage: gen_echo_cases.py OUTPUT"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from echo_cases import CASES  # noqa: E402


def literal(data):
    text = "".join(chr(b) if 0x20 <= b < 0x7f and chr(b) not in '\\"?' else "\\%03o" % b
                   for b in data)
    return 'std::string("%s", %d)' % (text, len(data))


def main():
    lines = ["// Made from tests/echo_cases.py by tests/gen_echo_cases.py; edit the table there."]
    for name, text, pieces in CASES:
        lines.append('{"%s", %s, {%s}},' % (name, literal(text), ", ".join(literal(p) for p in pieces)))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

"""The cases of the detail echo: the bytes of a detail file and the pieces
that are echoed from it, each after the tag "[ERROR#] ", before the closing
line end. One table for both suites: the end-to-end suite imports it, and
gen_echo_cases.py makes it into C++ for the unit tests, which feed every
case through reads of several sizes."""

X253 = b"x" * 253
X254 = b"x" * 254
Y600 = b"y" * 600

CASES = [
    # (name, file bytes, echoed pieces)
    ("Empty", b"", []),
    ("SubFirst", b"\x1aabc\n", []),
    ("OneLine", b"abc\n", [b"abc\n"]),
    ("LastLineWithoutLineFeed", b"abc\ndef", [b"abc\n", b"def"]),
    ("CrLfReadsAsLf", b"ab\r\ncd\r\n", [b"ab\n", b"cd\n"]),
    ("CrCrLfReadsAsLf", b"ab\r\r\ncd", [b"ab\n", b"cd"]),
    ("LoneCrJoins", b"ab\rcd\n", [b"abcd\n"]),
    ("OnlyCrs", b"\r\r\r", []),
    ("EmptyLines", b"\n\nz\n", [b"\n", b"\n", b"z\n"]),
    ("Line253IsOnePiece", X253 + b"\n", [X253 + b"\n"]),
    ("Line254IsTwoPieces", X254 + b"\n", [X254, b"\n"]),
    ("Line600IsThreePieces", Y600 + b"\n", [Y600[:254], Y600[254:508], b"y" * 92 + b"\n"]),
    ("Last254WithoutLineFeed", X254, [X254]),
    ("CrsDoNotCount", b"\r" + X253 + b"\r\r\n", [X253 + b"\n"]),
    ("CrLfAcrossAPieceBoundary", X254 + b"\r\nz\n", [X254, b"\n", b"z\n"]),
    ("NulCutsItsPiece", b"ab\0cd\nef\n", [b"ab", b"ef\n"]),
    ("NulFirstWritesNothing", b"\0abc\nz\n", [b"z\n"]),
    ("NulCountsInThePiece", b"\0" + b"w" * 300 + b"\n", [b"w" * 47 + b"\n"]),
    ("SubMidLineEndsText", b"ab\ncd\x1aef\ngh\n", [b"ab\n", b"cd"]),
    ("SubAfterCr", b"ab\r\x1a\ncd\n", [b"ab"]),
    ("OtherBytesUnchanged", b"\t\x01\x7f\x80\xfe\xff\x1b[0m\n", [b"\t\x01\x7f\x80\xfe\xff\x1b[0m\n"]),
]

#!/usr/bin/env python3
# Makes content_filter_signatures.tsv: for a content filter property laid out
# as its texts, each with its NUL, in the order content filter name, related
# topic name, filter class name, expression, then the parameters, the MD5 of
# the laid-out octets but the last (legacy signature) and of all of them.
import hashlib

cases = [
    ("F", "A", "MOXSQLFILTER", "", []),
    ("cft", "Square", "DDSSQL", "x > %0 AND y < %1", ["10", "20"]),
    ("cft", "Square", "DDSSQL", "x > %0 AND y < %1", ["10", "21"]),
    ("names", "Topic", "DDSSTRINGMATCH", "MATCH %0", ["a,b,c"]),
    ("utf8", "T\u00e9pic", "U", "color = '\u00e9t\u00e9'", ["", "p"]),
    ("long", "B", "DDSSQL", "a" * 200, []),
]
with open("content_filter_signatures.tsv", "w", encoding="utf-8") as out:
    out.write("# name\ttopic\tclass\texpression\tparameters (|)\tlegacy md5\tmd5"
              " (made by content_filter_signatures.py)\n")
    for name, topic, cls, expression, parameters in cases:
        laid = b"".join(t.encode("utf-8") + b"\0"
                        for t in [name, topic, cls, expression] + parameters)
        legacy = hashlib.md5(laid[:-1]).hexdigest()
        whole = hashlib.md5(laid).hexdigest()
        out.write("\t".join([name, topic, cls, expression, "|".join(parameters), legacy, whole])
                  + "\n")

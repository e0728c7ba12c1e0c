#!/usr/bin/env python3
"""Groups the sources of a target for CMake's unity build.

    unityGroups.py [--tests] [--report] <batch size> <include base> <source>...

Prints one line per source, "<group> <source>", where <group> is a number
(sources of one group share a translation unit) or "-" (the source is compiled
on its own). Sources share a group only when nothing they declare at file
scope could meet: no name declared at file scope (at column 0, as
clang-format lays out namespace contents) by two of them or by headers of
theirs that are not one and the same header, no macro defined alike, and the
same using-directives at file scope. Headers are followed from beside the
source and from the include base. With --tests (a test program's sources),
sources without test cases stay on their own. The check is a conservative reading of the text, not a parse: two
sources it keeps apart may well compile together. With --report it prints,
in place of the groups, the names that keep sources apart and the objects that
would form without each.
"""
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*(?:\s*::\s*[A-Za-z_~][A-Za-z_0-9]*)*")
SKIP_START = ("TEST(", "TEST_F(", "TEST_P(", "TYPED_TEST(", "TYPED_TEST_P(", "}", "{", "//",
              "/*", "*", "namespace", "extern \"\" {", "template", "public:", "private:",
              "protected:", "return", "static_assert(")
KEYWORDS = {"const", "constexpr", "static", "inline", "struct", "class", "union", "enum",
            "using", "typedef", "extern", "volatile", "unsigned", "signed", "thread_local",
            "constinit", "consteval", "auto", "void", "int", "char", "bool", "double", "float",
            "long", "short", "operator", "typename", "final", "override", "mutable", "noexcept",
            "friend", "virtual", "explicit", "alignas", "std", "uint8_t", "uint16_t", "uint32_t",
            "uint64_t", "int8_t", "int16_t", "int32_t", "int64_t", "size_t"}


def strip(text):
    """Drops comments and the contents of string and character literals."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'R"([^(\s]*)\((?:.|\n)*?\)\1"', lambda m: '""' + "\n" * m.group(0).count("\n"), text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    return text


def declared(path):
    """The names a source declares at file scope, and its using-directives."""
    names, usings = set(), set()
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = strip(f.read()).split("\n")
    except OSError:
        return names, usings
    in_enum = False
    for line in lines:
        if in_enum:
            for m in re.finditer(r"^\s*([A-Za-z_][A-Za-z_0-9]*)", line):
                names.add(m.group(1))
            if "}" in line:
                in_enum = False
            continue
        m = re.match(r"\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", line)
        if m:
            names.add("#" + m.group(1))
            continue
        if not line or line[0].isspace() or line[0] == "#":
            continue
        s = line.strip()
        if s.startswith(SKIP_START) and not s.startswith(("template <", "template<")):
            continue
        m = re.match(r"using\s+namespace\s+([\w:]+)", s)
        if m:
            usings.add(m.group(1))
            continue
        # A using-declaration may be repeated: it meets only another meaning
        # of its name.
        m = re.match(r"using\s+((?:[\w]+::)+)(\w+)\s*;", s)
        if m:
            names.add((m.group(2), m.group(1) + m.group(2)))
            continue
        # gtest's instantiation and registration macros define file-scope objects.
        m = re.match(r"(INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|"
                     r"TYPED_TEST_SUITE|TYPED_TEST_SUITE_P|REGISTER_TYPED_TEST_SUITE_P|"
                     r"GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST)\s*\(\s*(\w+)(?:\s*,\s*(\w+))?", s)
        if m:
            names.add(m.group(1) + ":" + m.group(2) + ":" + (m.group(3) or ""))
            names.add(m.group(2))
            continue
        if re.match(r"[A-Z_]+_TEST\w*\(", s) or s.startswith(("TEST", "EXPECT", "ASSERT")):
            continue
        if re.match(r"enum\b(?!\s+(class|struct)\b)", s):
            in_enum = "{" in s and "}" not in s
            for m in re.finditer(r"\{([^}]*)", s):
                for e in re.finditer(r"([A-Za-z_][A-Za-z_0-9]*)\s*(?:=[^,]*)?(?:,|$)", m.group(1)):
                    names.add(e.group(1))
        # The declared name: the last identifier before the first of ( = { ; :
        # or a base clause, leaving out template arguments.
        head = re.sub(r"<[^<>]*>", "", re.sub(r"<[^<>]*>", "", s))
        head = re.split(r"\(|=|\{|;|\s:\s|\s:$|:\s*public\b|\[", head, maxsplit=1)[0]
        found = [t.replace(" ", "") for t in IDENT.findall(head)]
        found = [t for t in found if t not in KEYWORDS]
        if s.startswith(("template <", "template<")):
            # "template <class T> struct X" on one line.
            rest = re.sub(r"^template\s*<[^>]*>\s*", "", s)
            if rest == s:
                continue
            head = re.split(r"\(|=|\{|;|\s:\s|\s:$|\[", re.sub(r"<[^<>]*>", "", rest), maxsplit=1)[0]
            found = [t for t in IDENT.findall(head) if t not in KEYWORDS]
        if found:
            names.add(found[-1])
            # A member defined out of its class clashes through its class.
            if "::" in found[-1]:
                names.add(found[-1].split("::")[0].strip())
        # Every name of a line that declares several ("int a, b;",
        # "constexpr int kA = 1, kB = 2;"): the commas outside any brackets,
        # on a whole declaration (a parameter list that goes on to the next
        # line is no list of names).
        if "," in s and s.rstrip().endswith(";"):
            flat, before = s, None
            while flat != before:
                before = flat
                flat = re.sub(r"\([^()]*\)|\{[^{}]*\}|\[[^\[\]]*\]|<[^<>]*>", "", flat)
            parts = flat.split(",")
            if len(parts) > 1 and not re.search(r"[(){}\[\]<>]", flat):
                first = [t for t in IDENT.findall(parts[0].split("=")[0]) if t not in KEYWORDS]
                if first:
                    names.add(first[-1])
                for part in parts[1:]:
                    m = re.match(r"[\s*&]*([A-Za-z_][A-Za-z_0-9]*)\s*(?:=|;|$)", part)
                    if m and m.group(1) not in KEYWORDS:
                        names.add(m.group(1))
    return names, usings


def keyed(names, origin, out):
    """Adds name -> what it names: a using-declaration's target, or the file
    that declares it."""
    for n in names:
        if isinstance(n, tuple):
            out.setdefault(n[0], set()).add("using " + n[1])
        else:
            out.setdefault(n, set()).add(origin)
    return out


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def file_names(src, tests_dir, seen, out):
    """The file-scope names of a source and of the headers it includes from
    beside it or from the include base (a header included by two sources is one origin,
    as its include guard makes it)."""
    if src in seen:
        return
    seen.add(src)
    names, usings = declared(src)
    keyed(names, src, out)
    for u in usings:
        out.setdefault("using namespace", set()).add(u)
    try:
        with open(src, encoding="utf-8", errors="replace") as f:
            incs = INCLUDE.findall(f.read())
    except OSError:
        return
    for h in incs:
        for c in (os.path.join(os.path.dirname(src), h), os.path.join(tests_dir, h)):
            if os.path.isfile(c):
                file_names(os.path.normpath(c), tests_dir, seen, out)
                break


def meet(a, b):
    """Whether two sources' file-scope names could meet: a name of both that
    is not one and the same (one header's, or one using-declaration's), or
    using-directives that differ."""
    for n, what in b.items():
        have = a.get(n)
        if have is None:
            continue
        # A using-declaration names what is declared elsewhere (in a
        # namespace this reading does not follow): it meets only another
        # using-declaration of the name.
        # Declarations that each source already has together (of the same
        # headers, in namespaces of their own) meet nowhere new.
        if have == what:
            continue
        uses = {w for w in have | what if w.startswith("using ")}
        decls = (have | what) - uses
        if len(uses) > 1 or len(decls) > 1:
            return True
    return False


TEST_CASE = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(", re.M)


def read_sources(srcs, tests_dir, tests_only):
    """Each source's file-scope names and using-directives; None for a source
    that is compiled on its own whatever it declares."""
    out = {}
    for src in srcs:
        if not src.endswith(".cpp"):
            out[src] = None
            continue
        # Sources without test cases (shared helpers, tables of addresses)
        # are compiled on their own.
        with open(src, encoding="utf-8", errors="replace") as f:
            if tests_only and not TEST_CASE.search(f.read()):
                out[src] = None
                continue
        names = {}
        file_names(os.path.normpath(src), tests_dir, set(), names)
        # Sources whose using-directives differ are kept apart.
        usings = names.pop("using namespace", set())
        out[src] = (names, usings)
    return out


def group(srcs, read, batch, ignore=frozenset()):
    """Source -> group number or "-". Names in <ignore> are left out (for the
    report only)."""
    groups = []  # [names, usings, dir, members]
    out = {}
    for src in srcs:
        if read[src] is None:
            out[src] = "-"
            continue
        names, usings = read[src]
        if ignore:
            names = {n: w for n, w in names.items() if n not in ignore}
        d = os.path.dirname(src)
        placed = False
        # Sources of one folder first (they share fixture headers), the most
        # recent group first.
        for g in sorted(reversed(groups), key=lambda g: g[2] != d):
            if len(g[3]) < batch and g[1] == usings and not meet(g[0], names):
                for n, what in names.items():
                    g[0].setdefault(n, set()).update(what)
                g[3].append(src)
                placed = True
                break
        if not placed:
            groups.append([{n: set(w) for n, w in names.items()}, usings, d, [src]])
    for i, g in enumerate(groups):
        for src in g[3]:
            out[src] = str(i) if len(g[3]) > 1 else "-"
    return out


def objects(grouped):
    """Batches and sources on their own."""
    batches = {g for g in grouped.values() if g != "-"}
    return len(batches), sum(1 for g in grouped.values() if g == "-")


def report(srcs, read, batch, top=25):
    """Which names keep sources apart: each name declared by more than one
    origin, the sources that declare it, and the batches and single objects
    that would form without it (and without every name above it)."""
    origins = {}
    for src in srcs:
        if read[src] is None:
            continue
        for n, what in read[src][0].items():
            origins.setdefault(n, {}).setdefault(frozenset(what), set()).add(src)
    clashing = {n: o for n, o in origins.items() if len(o) > 1}
    base = objects(group(srcs, read, batch))
    print("objects: %d batches + %d alone, %d sources" % (base + (len(srcs),)))
    ranked = []
    for n in clashing:
        ranked.append((objects(group(srcs, read, batch, frozenset([n]))), n))
    ranked.sort(key=lambda r: (sum(r[0]), -len(clashing[r[1]])))
    ignore = set()
    print("%-40s %7s %7s %12s %12s" % ("name", "origins", "sources", "without", "cumulative"))
    for (b, a), n in ranked[:top]:
        ignore.add(n)
        cb, ca = objects(group(srcs, read, batch, frozenset(ignore)))
        print("%-40s %7d %7d %5d + %-5d %5d + %-5d" % (
            n, len(clashing[n]), sum(len(s) for s in clashing[n].values()), b, a, cb, ca))


def main():
    args = sys.argv[1:]
    tests_only = args[0] == "--tests"
    if tests_only:
        args = args[1:]
    # --report: which names keep sources apart, instead of the groups.
    want_report = args[0] == "--report"
    if want_report:
        args = args[1:]
    batch = int(args[0])
    tests_dir = os.path.normpath(args[1])
    srcs = args[2:]
    read = read_sources(srcs, tests_dir, tests_only)
    if want_report:
        report(srcs, read, batch)
        return
    out = group(srcs, read, batch)
    for src in srcs:
        print(out[src], src)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Python's json module as the oracle of the JSON parser tests.

  oracle.py parse DIR   every DIR/NNN.json: "NNN OK <walk>" or "NNN REFUSED",
                        then for each "i j" line of DIR/pairs: "EQ i j 0|1"
  oracle.py list FILE   the JSON list of one-member objects in FILE, one line
                        per element: "x<hex name> x<hex value>" or "x<hex name> null"

A text is accepted when it is UTF-8, json.loads takes it with NaN and
Infinity refused, and no string holds a lone surrogate. The walk lists the values depth first: O<n> and K<hex name>
per member, A<n>, I<int>, D<%.17g>, S<hex UTF-8>, T, F, N. Integers outside
the signed 64-bit range are doubles, as the parser under test stores them.
"""
import json
import os
import sys


def refuse(name):
    raise ValueError(name)


def parse_int(text):
    v = int(text)
    if -(2**63 - 1) <= v <= 2**63 - 1:
        return ('I', v)
    return ('D', float(text))


def load(raw):
    text = raw.decode('utf-8')
    value = json.loads(text, parse_constant=refuse, parse_int=parse_int,
                       object_pairs_hook=lambda pairs: ('O', pairs))
    unicode_only(value)
    return value


def unicode_only(root):
    """Refuses a lone surrogate from a \\u escape: it is not Unicode text."""
    stack = [root]
    while stack:
        v = stack.pop()
        if isinstance(v, str):
            v.encode('utf-8')
        elif isinstance(v, list):
            stack.extend(v)
        elif isinstance(v, tuple) and v[0] == 'O':
            for name, child in v[1]:
                name.encode('utf-8')
                stack.append(child)


def kind(v):
    if isinstance(v, tuple):
        return 'D' if v[0] == 'D' else v[0]
    if isinstance(v, list):
        return 'A'
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, float):
        return 'D'
    if isinstance(v, str):
        return 'S'
    return 'N'


def hexs(s):
    return s.encode('utf-8', 'surrogatepass').hex()


def walk(root):
    out = []
    stack = [root]
    while stack:
        v = stack.pop()
        if isinstance(v, tuple) and v[0] == 'K':
            out.append('K' + hexs(v[1]))
            continue
        k = kind(v)
        if k == 'O':
            out.append('O%d' % len(v[1]))
            for name, child in reversed(v[1]):
                stack.append(child)
                stack.append(('K', name))
        elif k == 'A':
            out.append('A%d' % len(v))
            stack.extend(reversed(v))
        elif k == 'I':
            out.append('I%d' % v[1])
        elif k == 'D':
            out.append('D%.17g' % (v[1] if isinstance(v, tuple) else v))
        elif k == 'S':
            out.append('S' + hexs(v))
        else:
            out.append(k)
    return ' '.join(out)


def same(a, b):
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        kx, ky = kind(x), kind(y)
        if kx != ky:
            return False
        if kx == 'O':
            if len(x[1]) != len(y[1]):
                return False
            for (nx, vx), (ny, vy) in zip(x[1], y[1]):
                if nx != ny:
                    return False
                stack.append((vx, vy))
        elif kx == 'A':
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif kx in ('I', 'D'):
            fx = x[1] if isinstance(x, tuple) else x
            fy = y[1] if isinstance(y, tuple) else y
            if fx != fy:
                return False
        elif kx == 'S' and x != y:
            return False
    return True


def main():
    sys.setrecursionlimit(1000000)
    if sys.argv[1] == 'parse':
        folder = sys.argv[2]
        values = {}
        for name in sorted(f for f in os.listdir(folder) if f.endswith('.json')):
            number = name[:-5]
            with open(os.path.join(folder, name), 'rb') as f:
                raw = f.read()
            try:
                values[number] = load(raw)
            except (ValueError, RecursionError):
                print(number, 'REFUSED')
                continue
            print(number, 'OK', walk(values[number]))
        pairs = os.path.join(folder, 'pairs')
        if os.path.exists(pairs):
            with open(pairs) as f:
                for line in f:
                    i, j = line.split()
                    print('EQ', i, j, 1 if same(values[i], values[j]) else 0)
    else:
        with open(sys.argv[2], 'rb') as f:
            for element in load(f.read()):
                (name, value), = element[1]
                print('x' + hexs(name), 'null' if value is None else 'x' + hexs(value))


if __name__ == '__main__':
    main()

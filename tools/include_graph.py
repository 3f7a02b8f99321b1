#!/usr/bin/env python3
"""The include graph between folders, from the #include "..." lines of the sources.

Prints three graphs, each folder with the folders it includes (and how many include lines), in
layer order: a folder appears after every folder it includes.
  - the top folders: core, desktop, tools, tests
  - core's subsystems (core/include is the public face, qjv/*.hpp)
  - desktop's folders

With --check, exits 1 when a graph has a cycle, when desktop/ or tools/ include one of core's
internal headers instead of qjv/*.hpp, or when core includes desktop/.
"""
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ('.c', '.cpp', '.h', '.hpp')

# Where a quoted include is looked for, after the including file's own folder.
SEARCH = {
    'core': ['core/include', 'core/src'],
    'desktop': ['desktop/src', 'desktop/native', 'core/include', 'core/src'],
    'tools': ['desktop/src', 'desktop/native', 'core/include', 'core/src'],
    'tests': ['tests', 'desktop/src', 'desktop/native', 'core/include', 'core/src'],
}


def node_of(rel):
    """The folder a repository file belongs to, as a graph node."""
    parts = rel.parts
    top = parts[0]
    if top == 'core':
        if parts[1] == 'src' and len(parts) > 3:
            return f'core/{parts[2]}'
        return f'core/{parts[1]}'
    if top == 'desktop':
        if parts[1] == 'src' and len(parts) > 3:
            return f'desktop/{parts[2]}'
        return f'desktop/{parts[1]}'
    if top == 'tests' and len(parts) > 2:
        return f'tests/{parts[1]}'
    return top


def resolve(rel, name):
    own = ROOT / rel.parent / name
    if own.is_file():
        return own.relative_to(ROOT)
    for base in SEARCH.get(rel.parts[0], []):
        candidate = ROOT / base / name
        if candidate.is_file():
            return candidate.relative_to(ROOT)
    return None


def collect():
    edges = collections.Counter()
    internal = []  # desktop/ or tools/ lines that reach past core's public headers
    for top in SEARCH:
        for path in sorted((ROOT / top).rglob('*')):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            rel = path.relative_to(ROOT)
            for number, line in enumerate(path.read_text(errors='replace').splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(rel, match.group(1))
                if target is None:
                    continue
                src, dst = node_of(rel), node_of(target)
                if top in ('desktop', 'tools') and target.parts[:2] == ('core', 'src'):
                    internal.append(f'{rel}:{number}: {match.group(1)}')
                if src != dst:
                    edges[(src, dst)] += 1
    return edges, internal


def layered(edges):
    """Nodes in layer order (a node after everything it includes), and the cycles found."""
    nodes = sorted({n for e in edges for n in e})
    out = collections.defaultdict(set)
    for a, b in edges:
        out[a].add(b)
    depth, state, cycles = {}, {}, []

    def visit(n, stack):
        if state.get(n) == 'done':
            return depth[n]
        if state.get(n) == 'open':
            cycles.append(stack[stack.index(n):])
            return 0
        state[n] = 'open'
        depth[n] = 1 + max((visit(m, stack + [m]) for m in out[n]), default=-1)
        state[n] = 'done'
        return depth[n]

    for n in nodes:
        visit(n, [n])
    return sorted(nodes, key=lambda n: (depth[n], n)), cycles


def show(title, edges):
    order, cycles = layered(edges)
    print(f'{title}')
    for n in order:
        targets = sorted((b, c) for (a, b), c in edges.items() if a == n)
        listed = ', '.join(f'{b} ({c})' for b, c in targets)
        print(f'  {n}' + (f' -> {listed}' if listed else ''))
    for cycle in cycles:
        print('  CYCLE: ' + ' -> '.join(cycle))
    return cycles


def main():
    check = '--check' in sys.argv[1:]
    edges, internal = collect()
    top = collections.Counter()
    for (a, b), c in edges.items():
        ta, tb = a.split('/')[0], b.split('/')[0]
        if ta != tb:
            top[(ta, tb)] += c

    def within(prefix):
        return collections.Counter({(a, b): c for (a, b), c in edges.items()
                                    if a.startswith(prefix) and b.startswith(prefix)})

    problems = []
    problems += show('top folders', top)
    problems += show("core's subsystems", within('core/'))
    problems += show("desktop's folders", within('desktop/'))
    if top[('core', 'desktop')]:
        problems.append('core includes desktop')
    for line in internal:
        problems.append(f'internal core header outside core: {line}')
    if internal:
        print('desktop/ and tools/ include these internal core headers (use qjv/*.hpp):')
        for line in internal:
            print(f'  {line}')
    if check and problems:
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

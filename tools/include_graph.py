#!/usr/bin/env python3
"""The include graph between folders, from the #include "..." lines of the sources.

Prints three graphs, each folder with the folders it includes (and how many include lines), in
layer order: a folder appears after every folder it includes.
  - the top folders: core, desktop, tools, tests
  - core's subsystems (a subsystem's public headers, core/include/qjv/<subsystem>.hpp and
    core/include/qjv/<subsystem>/, count as the subsystem)
  - desktop's folders
With --reach, prints how many of core's headers desktop/ and tools/ include, directly and through
the headers they include.

With --check, exits 1 when a graph has a cycle, when desktop/ or tools/ include one of core's
internal headers (core/src) instead of its public ones, when a public header includes an internal
one, when core includes desktop/, or when tools/ include one of desktop's internal headers: a
header of a desktop folder that no other desktop folder includes (startup/, which builds the
application, offers all of its headers).
"""
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ('.c', '.cpp', '.h', '.hpp')

# Where a quoted include is looked for, after the including file's own folder: each folder's
# include path as the build sets it. Core's own sources and the tests name core's headers by
# their subsystem path, public (core/include/qjv) or internal (core/src).
CORE_PRIVATE = ['core/src', 'core/include/qjv']
SEARCH = {
    'core': ['core/include'] + CORE_PRIVATE,
    'desktop': ['desktop/src', 'desktop/native', 'core/include'],
    'tools': ['desktop/src', 'desktop/native', 'core/include', 'tests'],
    'tests': ['tests', 'desktop/src', 'desktop/native', 'core/include'] + CORE_PRIVATE,
}


def node_of(rel):
    """The folder a repository file belongs to, as a graph node."""
    parts = rel.parts
    top = parts[0]
    if top == 'core':
        if parts[:3] == ('core', 'include', 'qjv'):
            return 'core/' + (parts[3] if len(parts) > 4 else pathlib.PurePath(parts[3]).stem)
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


def resolve(rel, name, search=None):
    own = ROOT / rel.parent / name
    if own.is_file():
        return own.relative_to(ROOT)
    for base in SEARCH.get(rel.parts[0], []) if search is None else search:
        candidate = ROOT / base / name
        if candidate.is_file():
            return candidate.relative_to(ROOT)
    return None


def includes(rel):
    """(line number, quoted name) of each #include "..." of a repository file."""
    for number, line in enumerate((ROOT / rel).read_text(errors='replace').splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1)


def sources(top):
    for path in sorted((ROOT / top).rglob('*')):
        if path.suffix in SOURCES and path.is_file():
            yield path.relative_to(ROOT)


def collect():
    edges = collections.Counter()
    internal = []  # lines that reach past core's public headers
    for top in SEARCH:
        for rel in sources(top):
            public_header = rel.parts[:2] == ('core', 'include')
            for number, name in includes(rel):
                # A public header is read with its callers' path: "qjv/..." names only.
                target = resolve(rel, name, ['core/include'] if public_header else None)
                if target is None:
                    # Not on the folder's path: an internal core header names what it meant.
                    hidden = resolve(rel, name, CORE_PRIVATE)
                    if hidden is not None and (top in ('desktop', 'tools') or public_header):
                        internal.append(f'{rel}:{number}: {name}')
                    continue
                if public_header and target.parts[:2] == ('core', 'src'):
                    internal.append(f'{rel}:{number}: {name}')
                src, dst = node_of(rel), node_of(target)
                if src != dst:
                    edges[(src, dst)] += 1
    return edges, internal


def desktop_internals():
    """Desktop headers that only their own folder includes."""
    users = collections.defaultdict(set)
    for rel in sources('desktop'):
        for _, name in includes(rel):
            target = resolve(rel, name)
            if target is not None and target.parts[0] == 'desktop':
                users[target].add(node_of(rel))
    return {rel for rel in sources('desktop')
            if rel.suffix in ('.h', '.hpp') and node_of(rel) != 'desktop/startup'
            and users[rel] <= {node_of(rel)}}


def tools_reaching_desktop_internals():
    hidden = desktop_internals()
    for rel in sources('tools'):
        # The Beast front of bench_desktop_lan is another HTTP engine under the LAN server's
        # routes: it plugs in where libmicrohttpd does, so it sees that folder's engine interface.
        if rel.parts[:3] == ('tools', 'bench', 'beast'):
            continue
        for number, name in includes(rel):
            if resolve(rel, name) in hidden:
                yield f'{rel}:{number}: {name}'


def reach(top):
    """Core's headers that `top` includes directly, and all those it reaches through them."""
    direct, seen = set(), set()
    for rel in sources(top):
        for _, name in includes(rel):
            target = resolve(rel, name)
            if target is not None and target.parts[0] == 'core':
                direct.add(target)
    stack = list(direct)
    while stack:
        header = stack.pop()
        if header in seen:
            continue
        seen.add(header)
        for _, name in includes(header):
            target = resolve(header, name)
            if target is not None and target.parts[0] == 'core':
                stack.append(target)
    return len(direct), len(seen)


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
        print('these lines include internal core headers (use qjv/*.hpp):')
        for line in internal:
            print(f'  {line}')
    desktop_private = list(tools_reaching_desktop_internals())
    for line in desktop_private:
        problems.append(f'internal desktop header in tools: {line}')
    if desktop_private:
        print("these lines of tools/ include headers private to a desktop folder:")
        for line in desktop_private:
            print(f'  {line}')
    if '--reach' in sys.argv[1:]:
        for top in ('desktop', 'tools'):
            direct, reached = reach(top)
            print(f'{top}/ includes {direct} of core\'s headers, and reaches {reached} through them')
    if check and problems:
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

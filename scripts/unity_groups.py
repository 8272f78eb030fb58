#!/usr/bin/env python3
"""Writes the unity groups of a set of sources: files that compile as one
translation unit without a name of one meeting a name of another.

    scripts/unity_groups.py BUILD_DIR PREFIX OUTPUT [--size N] [--jobs J]

BUILD_DIR is a build configured with -DADMM_UNITY_GROUPS=OFF (its
compile_commands.json names every source; a grouped build's names the groups); PREFIX selects the sources (src/; the tests compile a folder as one unit),
relative to the project root; OUTPUT receives one line per group:

    <folder>: <file> <file> ...

with paths relative to PREFIX, which cmake/UnityGroups.cmake reads. A file
missing from OUTPUT (a new one) is compiled on its own, so the list only needs
writing again to fold new files in.

Files are joined greedily, in order, into groups of at most N (8) files of one
folder under PREFIX. A file joins a group only when
  - it and the group define no function of one name at file scope (one that
    compiled could pick the other's overload without a word),
  - neither defines a macro whose name the other uses,
  - both make the same `using namespace` directives at file scope,
  - both compile with the same flags (a file with flags of its own stays
    alone, as CMake keeps it), and
  - the group with it compiles (-fsyntax-only) with the file's own command.
"""
import argparse
import concurrent.futures as cf
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FUNC = re.compile(r'^(?:template\s*<[^;{]*>\s*)?(?:(?:static|inline|constexpr|const|extern|\[\[\w+\]\])\s+)*'
                  r'[\w:<>,\*&\s]*?[\w>\*&]\s+[\*&]*(\w+)\s*\(')
NOT_FUNCS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'TEST', 'TEST_F', 'TEST_P',
             'TYPED_TEST', 'INSTANTIATE_TEST_SUITE_P', 'TYPED_TEST_SUITE', 'operator'}
DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)')
USING = re.compile(r'^using\s+namespace\s+([\w:]+)\s*;')
TOKEN = re.compile(r'\b\w+\b')


def scan(path):
    text = open(path, encoding='utf-8').read()
    funcs, macros, usings = set(), set(), set()
    for line in text.splitlines():
        # File-scope declarations start at column 0 in this tree's style.
        if line[:1].isspace():
            m = DEFINE.match(line)
            if m:
                macros.add(m.group(1))
            continue
        m = DEFINE.match(line)
        if m:
            macros.add(m.group(1))
            continue
        m = USING.match(line)
        if m:
            usings.add(m.group(1))
            continue
        m = FUNC.match(line)
        if m and m.group(1) not in NOT_FUNCS:
            funcs.add(m.group(1))
    return {'funcs': funcs, 'macros': macros, 'usings': frozenset(usings),
            'tokens': set(TOKEN.findall(text))}


def compatible(a, b):
    if a['usings'] != b['usings'] or a['funcs'] & b['funcs']:
        return False
    return not (a['macros'] & b['tokens'] or b['macros'] & a['tokens'])


def flags(e):
    """The command without its source and output: files join only their like."""
    args, out, skip = shlex.split(e['command']), [], False
    for a in args:
        if skip:
            skip = False
        elif a == '-o':
            skip = True
        elif a != '-c' and os.path.abspath(os.path.join(e['directory'], a)) != e['file']:
            out.append(a)
    return tuple(out)


def compiles(e, files):
    """Whether `files` compile as one unit with the flags of `e`."""
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as f:
        for p in files:
            f.write('#include "%s"\n' % p)
        unity = f.name
    try:
        args = list(flags(e)) + ['-fsyntax-only', '-w', unity]
        return subprocess.run(args, cwd=e['directory'], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    finally:
        os.unlink(unity)


def group_folder(folder, entries, size):
    scanned = {e['file']: scan(e['file']) for e in entries}
    groups = []  # lists of entries
    for e in entries:
        placed = False
        for g in groups:
            if len(g) >= size or flags(g[0]) != flags(e) or not all(compatible(scanned[e['file']], scanned[x['file']]) for x in g):
                continue
            files = [x['file'] for x in g] + [e['file']]
            if compiles(e, files):
                g.append(e)
                placed = True
                break
        if not placed:
            groups.append([e])
    return folder, [[x['file'] for x in g] for g in groups]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('prefix')
    ap.add_argument('output')
    ap.add_argument('--size', type=int, default=8)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    base = os.path.join(ROOT, a.prefix.rstrip('/'))
    db = json.load(open(os.path.join(a.build, 'compile_commands.json')))
    folders = {}
    seen = set()
    for e in db:
        path = os.path.abspath(os.path.join(e['directory'], e['file']))
        if not path.startswith(base + os.sep) or not path.endswith('.cpp') or path in seen:
            continue
        if 'admm_fuzz' in e.get('output', '') or '/fuzz/' in e['directory']:
            continue
        seen.add(path)
        rel = os.path.relpath(path, base)
        folder = rel.split(os.sep)[0]
        folders.setdefault(folder, []).append(dict(e, file=path))
    if not folders:
        sys.exit('no source under %s in %s/compile_commands.json (configure the build with '
                 '-DADMM_UNITY_GROUPS=OFF)' % (a.prefix, a.build))
    for v in folders.values():
        v.sort(key=lambda e: e['file'])
    lines = []
    with cf.ThreadPoolExecutor(a.jobs) as ex:
        for folder, groups in sorted(ex.map(lambda kv: group_folder(kv[0], kv[1], a.size), folders.items())):
            for g in groups:
                if len(g) > 1:
                    lines.append('%s: %s' % (folder, ' '.join(os.path.relpath(p, base) for p in g)))
            print('%s: %d files in %d units' % (folder, len(folders[folder]), len(groups)), file=sys.stderr)
    with open(a.output, 'w') as f:
        f.write('# Unity groups written by scripts/unity_groups.py; a file not listed compiles alone.\n')
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Include-graph check: a module includes only itself and the modules below it.

The graph is the one the build already states: every `velkora::NAME` (and
`ma3sim_core`) named in a folder's CMakeLists.txt is a dependency of that
folder's module, and what a module may include is everything reachable from
it. So a new arrow is drawn once, in CMake, and an include that the link lines
do not allow fails here before a reviewer has to spot it.

Usage: check_layers.py [ROOT]   (default: the repository holding this script)
Exits 1 naming each file and edge that is not allowed, or a cycle.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
DEP = re.compile(r"\bvelkora::(\w+)|\b(ma3sim)_core\b")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)
COMMENT = re.compile(r"#.*")


def modules():
    """Each module folder with the modules its CMakeLists.txt links."""
    graph = {}
    for top in ("src", "tools"):
        for cmake in sorted((ROOT / top).glob("*/CMakeLists.txt")):
            name = cmake.parent.name
            text = COMMENT.sub("", cmake.read_text())
            deps = {a or b for a, b in DEP.findall(text)} - {name}
            graph[(top, name)] = deps
    return graph


def closure(graph, names):
    by_name = {name: deps for (_, name), deps in graph.items()}
    seen, todo = set(), list(names)
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        todo.extend(by_name.get(n, ()))
    return seen


def cycle(graph):
    """One cycle among the modules as a list of names, or None."""
    by_name = {name: deps for (_, name), deps in graph.items()}
    state = {}

    def visit(n, path):
        state[n] = 1
        for d in sorted(by_name.get(n, ())):
            if state.get(d) == 1:
                return path[path.index(d):] + [d] if d in path else path + [d]
            if d not in state:
                found = visit(d, path + [d])
                if found:
                    return found
        state[n] = 2
        return None

    for n in sorted(by_name):
        if n not in state:
            found = visit(n, [n])
            if found:
                return found
    return None


def main():
    graph = modules()
    known = {name for _, name in graph}
    problems = []
    loop = cycle(graph)
    if loop:
        problems.append("modules depend on each other in a cycle: " + " -> ".join(loop))
    for (top, name), deps in sorted(graph.items()):
        allowed = closure(graph, deps) | {name}
        folder = ROOT / top / name
        for f in sorted(folder.rglob("*")):
            if f.suffix not in (".cpp", ".hpp", ".h", ".c", ".inc", ".in") or not f.is_file():
                continue
            for target in INCLUDE.findall(f.read_text(errors="replace")):
                if target in known and target not in allowed:
                    rel = f.relative_to(ROOT)
                    problems.append(f"{rel} includes {target}/…: {name} may not depend on {target}")
    for p in problems:
        print(f"lint: {p}", file=sys.stderr)
    if problems:
        print("lint: an include must follow the link lines in the module's CMakeLists.txt", file=sys.stderr)
        return 1
    print(f"lint: {len(graph)} modules, every include follows the module graph")
    return 0


if __name__ == "__main__":
    sys.exit(main())

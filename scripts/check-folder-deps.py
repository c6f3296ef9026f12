#!/usr/bin/env python3
"""Fails when the folders of a deliverable include each other in a cycle.

Usage: check-folder-deps.py [--graph] DELIVERABLE_ROOT [DELIVERABLE_ROOT ...]

Every directory below a deliverable root that holds sources is a folder of its own (desktop/core and
desktop/core/dialogs are two folders). A quoted include is resolved the way the compiler does it for
these targets: next to the including file first, then from the deliverable root (the include
directory each deliverable's CMake file sets). Includes that resolve to neither (system and library
headers) are not edges. Test, fuzz and benchmark folders are left out: nothing in a deliverable
includes them, so they cannot close a cycle.

Prints each cycle (a strongly connected group of folders, with one include per edge as evidence)
and exits 1 when there is one; with --graph it also prints the folder graph.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED_FOLDERS = {"tests", "fuzz", "bench", "build", "resources", "exports"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(root, path):
    folder = os.path.relpath(os.path.dirname(path), root)
    return "." if folder == "." else folder.replace(os.sep, "/")


def collect_edges(root):
    root = os.path.abspath(root)
    edges = {}
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED_FOLDERS and not d.startswith("."))
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            source = folder_of(root, path)
            edges.setdefault(source, {})
            with open(path, encoding="utf-8", errors="replace") as handle:
                text = handle.read()
            for included in INCLUDE.findall(text):
                for candidate in (os.path.join(directory, included), os.path.join(root, included)):
                    if os.path.isfile(candidate):
                        target = folder_of(root, os.path.normpath(candidate))
                        if target != source:
                            evidence = "{} -> {}".format(os.path.relpath(path, root), included)
                            edges[source].setdefault(target, evidence)
                        break
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm; returns the groups of more than one folder."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, {})):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def main(arguments):
    show_graph = "--graph" in arguments
    roots = [argument for argument in arguments if argument != "--graph"]
    if not roots:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for root in roots:
        if not os.path.isdir(root):
            print("{}: not a folder".format(root), file=sys.stderr)
            return 2
        edges = collect_edges(root)
        if show_graph:
            print("{}: folder graph".format(root))
            for source in sorted(edges):
                targets = sorted(edges[source])
                print("  {} -> {}".format(source, ", ".join(targets) if targets else "(nothing)"))
        groups = strongly_connected(edges)
        for group in groups:
            failed = True
            print("{}: include cycle between folders {}".format(root, ", ".join(group)))
            for source in group:
                for target in sorted(edges[source]):
                    if target in group:
                        print("    {} -> {}   ({})".format(source, target, edges[source][target]))
        if not groups:
            print("{}: no include cycle between folders".format(root))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

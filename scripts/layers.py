#!/usr/bin/env python3
"""Checks that the includes inside src/main point one way: from a higher layer down to a lower
one (or within one folder). Prints every arrow between folders with its layer numbers and
ends with status 1 when any runs upwards or sideways between two feature folders.
    scripts/layers.py [--quiet]"""
import pathlib
import re
import sys

# Lowest first. A file belongs to the longest prefix that matches it.
LAYERS = [
    ["main/app.h", "main/runtime", "main/run_on_main.h", "main/native_dialog",
     "main/settings", "main/state", "main/lifecycle"],
    ["main/daemon"],
    ["main/dispatch"],
    # What a subsystem offers the others, in its own folder: the screen's rule for when the
    # stop bar goes, which the call's clean-up runs as well.
    ["main/screen/stop_window_idle"],
    ["main/account", "main/chat", "main/work", "main/workspaces", "main/voice", "main/screen",
     "main/update"],
    ["main/shell"],
    ["main/startup", "main/main.cpp"],
]

FEATURES = 4  # the subsystems: side by side, none above another
ROOT = pathlib.Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"(main/[^"]+)"', re.M)


def place(path):
    best = None
    for rank, prefixes in enumerate(LAYERS):
        for prefix in prefixes:
            if path == prefix or path.startswith(prefix + "/") or path.startswith(prefix + "."):
                if best is None or len(prefix) > len(best[1]):
                    best = (rank, prefix)
    return best


def main():
    quiet = "--quiet" in sys.argv
    arrows = {}
    bad = []
    for file in sorted((ROOT / "main").rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        source = file.relative_to(ROOT).as_posix()
        here = place(source)
        if here is None:
            bad.append(f"{source}: in no layer")
            continue
        for target in INCLUDE.findall(file.read_text()):
            there = place(target)
            if there is None:
                bad.append(f"{source}: includes {target}, which is in no layer")
                continue
            if there[1] == here[1]:
                continue
            arrows.setdefault((here, there), []).append(f"{source} -> {target}")
            # A feature folder may use another's declarations only through a lower layer.
            if there[0] > here[0] or (there[0] == here[0] == FEATURES):
                bad.append(f"{source} (layer {here[0]}) includes {target} (layer {there[0]})")
    if not quiet:
        for (here, there), lines in sorted(arrows.items()):
            print(f"{here[1]} ({here[0]}) -> {there[1]} ({there[0]}): {len(lines)}")
    for line in bad:
        print("UP: " + line)
    print(f"{sum(len(v) for v in arrows.values())} includes between folders, {len(bad)} against the layers")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

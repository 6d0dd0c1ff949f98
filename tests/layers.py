#!/usr/bin/env python3
"""Each layer folder includes only itself and the layers below it.

The order is the top-level CMakeLists.txt's, where each folder is a library
that links only what lies below it; an include that reaches up would build
only by the accident of the link order, so it fails here instead.
"""
import pathlib
import re
import sys

# Each layer with the layers it may use (directly or through another).
BELOW = {
    "base": set(),
    "system": {"base"},
    "files": {"system", "base"},
    "formats": {"base"},
    "read": {"files", "system", "base"},
    "convert": {"read", "formats", "files", "system", "base"},
    "app": {"convert", "read", "formats", "files", "system", "base"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
wrong = []
for layer, allowed in BELOW.items():
    for path in sorted((root / layer).glob("*.[ch]pp")):
        for match in INCLUDE.finditer(path.read_text(encoding="utf-8")):
            target = match.group(1)
            if target != layer and target not in allowed:
                line = path.read_text(encoding="utf-8").count("\n", 0, match.start()) + 1
                wrong.append(f"{path.relative_to(root)}:{line}: {layer}/ includes {target}/, "
                             f"which does not lie below it")
folders = {p.name for p in root.iterdir() if p.is_dir() and (p / "CMakeLists.txt").exists()}
for missing in sorted(set(BELOW) - folders):
    wrong.append(f"{missing}/: a layer without its CMakeLists.txt")
print("\n".join(wrong) if wrong else f"layers: {len(BELOW)} folders, every include points down")
sys.exit(1 if wrong else 0)

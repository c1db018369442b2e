#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that no source file includes a header of a layer above its own.

The folders of src/ are layers (see the platform notes' Layout). A file may include headers of its
own folder and of folders with a lower rank; folders of equal rank do not include each other.
Moving code into a new folder means adding one row to LAYERS. Tests sit above everything and are
not checked, except that nothing below src/ui may use Qt Widgets.

Usage: check-layers.py [PROJECT_ROOT]   exit status 0 when clean, 1 with one line per violation.
"""

import pathlib
import re
import sys

# folder below src/ -> rank; lower ranks are lower layers.
LAYERS = {
    "platform": 0,
    "app": 1,
    "checksum": 2,
    "gf": 3,
    "io": 4,
    "repair": 5,
    "archive": 6,
    "scan": 7,
    "worker": 8,
    "control": 9,
    # What observes the session for the user's pipeline: programs, webhooks, metrics.
    "integration": 10,
    "ui": 11,
    # The browser front-end, beside the window: neither includes the other.
    "web": 11,
    # The console front-ends and the program's entry, which starts the window when there is a display.
    "cli": 12,
}

# Only the window may use Qt Widgets (and Qt Gui, which it drags in).
WIDGETS_ALLOWED = {"ui"}
WIDGETS_HEADER = re.compile(
    r"^(QtWidgets|QtGui)/|^Q(Application|Widget|MainWindow|Dialog|MessageBox|SystemTrayIcon|"
    r"GuiApplication|Pixmap|Icon|Painter|TreeView|TableView|StyledItemDelegate)$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}


def violations(root):
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in LAYERS:
            yield f"{path.relative_to(root)}: folder src/{layer} has no row in the layer table"
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, header = match.groups()
            where = f"{path.relative_to(root)}:{number}"
            if kind == "<":
                if layer not in WIDGETS_ALLOWED and WIDGETS_HEADER.search(header):
                    yield f"{where}: <{header}> is a widget header below src/ui"
                continue
            target = header.split("/")[0] if "/" in header else layer
            if target == layer or target not in LAYERS:
                continue
            if LAYERS[target] >= LAYERS[layer]:
                yield f"{where}: src/{layer} includes \"{header}\" from a layer at or above its own"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

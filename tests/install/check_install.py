#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Installs the build into a temporary DESTDIR and checks what a Linux desktop will find there.

Usage: check_install.py CMAKE BUILD_DIR SOURCE_DIR
Tools that are missing (desktop-file-validate, systemd-analyze, groff) skip their check with a note.
"""

import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

PREFIX = "/opt/quillet-check"  # not the configured prefix: the install must follow --prefix
ICON_SIZES = (16, 32, 48, 64, 128, 256)
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def skip(text):
    print("skipped:", text)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_icons(share):
    svg = os.path.join(share, "icons/hicolor/scalable/apps/quillet.svg")
    try:
        if not ElementTree.parse(svg).getroot().tag.endswith("svg"):
            fail(f"{svg} is not an SVG image")
    except (OSError, ElementTree.ParseError) as error:
        fail(f"scalable icon: {error}")
    for size in ICON_SIZES:
        path = os.path.join(share, f"icons/hicolor/{size}x{size}/apps/quillet.png")
        if not os.path.isfile(path):
            fail(f"missing {path}")
        elif png_size(path) != (size, size):
            fail(f"{path} is {png_size(path)}, not a {size}x{size} PNG")


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


APP_ID = "example.korvane.Quillet"


def check_verify_entry(share):
    """"Verify with Quillet" for the set files, and the types it names."""
    path = os.path.join(share, f"applications/{APP_ID}.Verify.desktop")
    if not os.path.isfile(path):
        return fail(f"missing {path}")
    entry = desktop_entry(path)
    if entry.get("Name") != "Verify with Quillet" or entry.get("Exec") != "quillet --verify %f":
        fail(f"the verify entry is {entry.get('Name')!r} starting {entry.get('Exec')!r}")
    types = set(filter(None, entry.get("MimeType", "").split(";")))
    if not {"application/x-par2", "text/x-sfv", "text/x-md5"} <= types:
        fail(f"the verify entry declares {sorted(types)}")
    mime = os.path.join(share, f"mime/packages/{APP_ID}.xml")
    if not os.path.isfile(mime):
        return fail(f"missing {mime}")
    ElementTree.parse(mime)
    validate = shutil.which("desktop-file-validate")
    if validate:
        result = run([validate, path])
        if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
            fail("desktop-file-validate: " + (result.stdout + result.stderr).strip())


def check_desktop_file(share):
    path = os.path.join(share, f"applications/{APP_ID}.desktop")
    if not os.path.isfile(path):
        return fail(f"missing {path}")
    entry = desktop_entry(path)
    if entry.get("Exec", "").split()[:1] != ["quillet"] or entry.get("Icon") != "quillet":
        fail(f"the desktop entry starts {entry.get('Exec')!r} with icon {entry.get('Icon')!r}")
    validate = shutil.which("desktop-file-validate")
    if not validate:
        return skip("desktop-file-validate is not installed")
    result = run([validate, path])
    if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
        fail("desktop-file-validate: " + (result.stdout + result.stderr).strip())


def check_metainfo(share):
    """The AppStream file: valid, for the desktop entry, licensed, and released at the program's version."""
    path = os.path.join(share, f"metainfo/{APP_ID}.metainfo.xml")
    if not os.path.isfile(path):
        return fail(f"missing {path}")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if f"<id>{APP_ID}</id>" not in text or f">{APP_ID}.desktop</launchable>" not in text:
        fail("the metainfo id does not match the desktop entry")
    if "<project_license>GPL-3.0-or-later</project_license>" not in text:
        fail("the metainfo does not name the licence")
    validate = shutil.which("appstreamcli")
    if not validate:
        return skip("appstreamcli is not installed")
    result = run([validate, "validate", "--no-net", path])
    if result.returncode != 0:
        fail("appstreamcli validate: " + (result.stdout + result.stderr).strip())


def check_one_version(root, share):
    """--version, the man page, the metainfo's newest release and the changelog name one version."""
    result = run([root + PREFIX + "/bin/quillet", "--version"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    match = re.fullmatch(r"Quillet (\d+\.\d+\.\d+)\n", result.stdout)
    if not match:
        return fail(f"--version printed {result.stdout!r}")
    version = match.group(1)
    with open(os.path.join(share, "man/man1/quillet.1"), encoding="utf-8") as f:
        th = re.search(r'^\.TH \S+ \S+ "[^"]*" "Quillet ([^"]+)"', f.read(), re.M)
    if not th or th.group(1) != version:
        fail(f"the man page names version {th.group(1) if th else None}, the program {version}")
    with open(os.path.join(share, f"metainfo/{APP_ID}.metainfo.xml"), encoding="utf-8") as f:
        release = re.search(r'<release version="([^"]+)"', f.read())
    if not release or release.group(1) != version:
        fail(f"the newest metainfo release is {release.group(1) if release else None}, the program {version}")
    with gzip.open(os.path.join(share, "doc/quillet/changelog.gz"), "rt", encoding="utf-8") as f:
        first = f.readline()
    if not first.startswith(f"quillet ({version})"):
        fail(f"the changelog begins {first.strip()!r}, the program is {version}")
    for name in ("copyright",):
        if not os.path.isfile(os.path.join(share, "doc/quillet", name)):
            fail(f"missing share/doc/quillet/{name}")


def check_unit(root, tmp):
    path = os.path.join(root + PREFIX, "lib/systemd/user/quillet.service")
    if not os.path.isfile(path):
        return fail(f"missing {path}")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = re.search(r"^ExecStart=(\S+)(.*)$", text, re.M)
    if not start or start.group(1) != PREFIX + "/bin/quillet" or "--headless" not in start.group(2).split():
        return fail("the unit does not start " + PREFIX + "/bin/quillet --headless: " +
                    (start.group(0) if start else "no ExecStart"))
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        return skip("systemd-analyze is not installed")
    # The unit names the program where it will be; verify it against the staged copy.
    staged = os.path.join(tmp, "unit", "quillet.service")
    os.makedirs(os.path.dirname(staged))
    with open(staged, "w", encoding="utf-8") as f:
        f.write(text.replace(PREFIX + "/bin/quillet", root + PREFIX + "/bin/quillet"))
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=os.path.join(root + PREFIX, "share/man"))
    result = run([analyze, "verify", "--user", staged], env=env)
    if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
        fail("systemd-analyze verify: " + (result.stdout + result.stderr).strip())


def help_options(binary, tmp):
    """The options the program's help lists, each written with a leading '-'."""
    env = dict(os.environ, QUILLET_CONFIG=os.path.join(tmp, "settings.conf"), QT_QPA_PLATFORM="offscreen")
    result = run([binary, "--help"], env=env, cwd=tmp)
    found = re.findall(r"(?:^|[\s\[])(--?[A-Za-z][A-Za-z-]*|/[A-Za-z?]+)", result.stdout, re.M)
    return {"-" + option[1:] if option.startswith("/") else option for option in found}


def check_man_page(root, tmp):
    path = os.path.join(root + PREFIX, "share/man/man1/quillet.1")
    if not os.path.isfile(path):
        return fail(f"missing {path}")
    with open(path, encoding="utf-8") as f:
        source = f.read().replace("\\-", "-")
    options = help_options(root + PREFIX + "/bin/quillet", tmp)
    if len(options) < 3:
        fail(f"the program's --help lists no options: {sorted(options)}")
    for option in sorted(options):
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", source):
            fail(f"the man page does not name {option}")
    groff = shutil.which("groff")
    if not groff:
        return skip("groff is not installed")
    result = run([groff, "-man", "-Tutf8", "-ww", "-z", path], env=dict(os.environ, LC_ALL="C.UTF-8"))
    if result.returncode != 0 or result.stderr.strip():
        fail("groff: " + result.stderr.strip())


def check_help_page(root, source_dir):
    source = os.path.join(source_dir, "help/help.html")
    installed = os.path.join(root + PREFIX, "share/quillet/help/help.html")
    if not os.path.isfile(source):
        if os.path.exists(installed):
            fail(f"{installed} was installed without a source")
        return skip("no help/help.html in the source tree")
    with open(source, "rb") as a, open(installed, "rb") as b:
        if a.read() != b.read():
            fail(f"{installed} differs from {source}")


def main():
    cmake, build_dir, source_dir = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="quillet-install-") as tmp:
        root = os.path.join(tmp, "destdir")
        result = run([cmake, "--install", build_dir, "--prefix", PREFIX], env=dict(os.environ, DESTDIR=root))
        if result.returncode != 0:
            print(result.stdout, result.stderr)
            return 1
        outside = [p for p in os.listdir(root) if p != PREFIX.strip("/").split("/")[0]]
        if outside:
            fail(f"installed outside the prefix: {outside}")
        binary = root + PREFIX + "/bin/quillet"
        if not os.access(binary, os.X_OK):
            fail(f"{binary} is not an executable")
        share = root + PREFIX + "/share"
        check_icons(share)
        check_desktop_file(share)
        check_metainfo(share)
        check_verify_entry(share)
        check_one_version(root, share)
        check_unit(root, tmp)
        check_man_page(root, tmp)
        check_help_page(root, source_dir)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

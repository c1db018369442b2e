#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's window under a real window manager (openbox on a virtual X server): started three
times, it comes back at the size it ended with, frame or not. With a tray (our own xembedtray), a
question open as the window is minimised stays within reach: the window is only minimised, and
brought back, the question comes with it; a question opened with the window in the tray leaves the
tray icon's click and menu working, and the click brings back both.

Usage: window_manager.py QUILLET_BINARY XEMBEDTRAY_BINARY   exit 0 when it holds, 1 when not, 77
when Xvfb, openbox or xdotool is missing.
"""

import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib


def need(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        sys.exit(77)


def wait_for(what, probe, seconds=30):
    """Polls probe() until it gives something true; a failure names what was awaited."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"FAIL: timed out waiting for {what}")


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()


def window(env, title):
    found = xdotool(env, "search", "--onlyvisible", "--name", title)
    return found.split("\n")[0] if found else None


def size(env, wid):
    text = xdotool(env, "getwindowgeometry", wid)
    match = re.search(r"Geometry: (\d+)x(\d+)", text)
    return (int(match.group(1)), int(match.group(2))) if match else None


def settled_size(env, wid):
    # The window manager maps, frames and may move the window; wait until the size holds still.
    last, same = None, 0
    for _ in range(60):
        now = size(env, wid)
        same = same + 1 if now == last else 0
        if same >= 4:
            return now
        last = now
        time.sleep(0.05)
    return last


class TrayHost:
    """Our own tray (xembedtray) on the display, and the lines it prints as icons dock and go."""

    def __init__(self, path, env):
        self.process = subprocess.Popen([path], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.split()) for line in self.process.stdout],
                         daemon=True).start()
        try:
            self.next("ready")
        except SystemExit:
            self.end()
            raise

    def next(self, kind, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                words = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                break
            if words and words[0] == kind:
                return words
        raise SystemExit(f"FAIL: the tray did not say '{kind}'")

    def end(self):
        self.process.terminate()
        self.process.wait()


def program_windows(env, pid):
    found = xdotool(env, "search", "--onlyvisible", "--pid", str(pid))
    return set(found.split()) if found else set()


def question_stays_reachable(binary, tray_host, env, monitor):
    tray = TrayHost(tray_host, env)
    with open(env["QUILLET_CONFIG"], "w") as f:  # a value that cannot be used: a message at start
        f.write("[General]\nMinSysTray=true\nCloseToTray=true\nDoneScan=Banana\nCheckForNewVersion=Never\n")
    program = subprocess.Popen([binary, "-m", monitor], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        wid = wait_for("the main window", lambda: window(env, "^Quillet v"))
        message = wait_for("the message", lambda: window(env, "^Quillet$"))
        time.sleep(0.3)
        xdotool(env, "windowminimize", wid)
        time.sleep(0.5)
        xdotool(env, "windowactivate", wid)
        if not wait_for_quietly(lambda: window(env, "^Quillet v") and window(env, "^Quillet$")):
            failures.append("the window or its question did not come back after minimising")
            return failures
        xdotool(env, "windowactivate", "--sync", message, "key", "Return")
        wait_for("the message to go", lambda: not window(env, "^Quillet$"))

        # In the tray, a question opens from the tray's menu; the icon still takes a click and its menu.
        xdotool(env, "windowminimize", wid)
        _, _, x, y, width, height = tray.next("docked")
        icon = [str(int(x) + int(width) // 2), str(int(y) + int(height) // 2)]
        last_click = [0.0]

        def click(button):
            # Two clicks closer than the double-click time would be one double click.
            time.sleep(max(0.0, last_click[0] + 0.5 - time.monotonic()))
            xdotool(env, "mousemove", *icon, "click", button)
            last_click[0] = time.monotonic()

        def open_menu():
            before = program_windows(env, program.pid)
            click("3")
            return wait_for_quietly(lambda: program_windows(env, program.pid) - before)

        if not open_menu():
            failures.append("the tray icon opened no menu")
            return failures
        xdotool(env, "key", "a")
        about = wait_for("the About window", lambda: window(env, "^ $"))
        if not open_menu():
            failures.append("the tray icon opened no menu while a question was open")
        xdotool(env, "key", "Escape")
        click("1")
        if not wait_for_quietly(lambda: window(env, "^Quillet v") and window(env, "^ $")):
            failures.append("a click on the tray icon did not bring back the window and its question")
        elif not wait_for_quietly(lambda: xdotool(env, "getactivewindow") == about):
            failures.append("the question did not come back in front of the window")
    finally:
        program.kill()
        program.wait()
        tray.end()
    return failures


def wait_for_quietly(probe, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if probe():
            return True
        time.sleep(0.05)
    return False


def read_display_number(fd):
    """The number Xvfb writes to -displayfd: it writes the digits and the newline apart, and ends
    itself when the second write finds the pipe closed, so the pipe stays open for the newline."""
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(fd, 16)
        if not chunk:
            raise SystemExit(f"FAIL: Xvfb ended before it named its display (it said {text!r})")
        text += chunk
    return text.decode().strip()


def start_desktop(tmp, env):
    """Xvfb on a display of its choosing, openbox on it; env gets the display. The two processes,
    and what went wrong when openbox did not come up (None when it did)."""
    read_fd, write_fd = os.pipe()
    xvfb_log = open(os.path.join(tmp, "xvfb.log"), "w+")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stderr=xvfb_log)
    os.close(write_fd)
    try:
        env["DISPLAY"] = ":" + read_display_number(read_fd)
    finally:
        os.close(read_fd)
    wm_log = open(os.path.join(tmp, "openbox.log"), "w+")
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=wm_log, stderr=subprocess.STDOUT)

    def wm_running():
        if wm.poll() is not None:
            return "ended"
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout

    if wait_for("the window manager", wm_running) is True:
        return xvfb, wm, None
    wm_log.seek(0)
    xvfb_log.seek(0)
    sockets = [line.split()[-1] for line in open("/proc/net/unix") if "/tmp/.X11-unix/X" in line]
    return xvfb, wm, (f"openbox ended ({wm.returncode}) on {env['DISPLAY']}: {wm_log.read().strip()}; Xvfb "
                      f"{'ended (%d)' % xvfb.returncode if xvfb.poll() is not None else 'runs'}: "
                      f"{xvfb_log.read().strip()}; X sockets: {' '.join(sorted(set(sockets)))}")


def stop_desktop(xvfb, wm):
    wm.terminate()
    wm.wait()
    xvfb.terminate()
    xvfb.wait()


def main():
    need("Xvfb", "openbox", "xdotool")
    binary, tray_host = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="quillet-wm-") as tmp:
        env = dict(os.environ, QUILLET_CONFIG=os.path.join(tmp, "q.conf"), HOME=tmp,
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_RUNTIME_DIR=tmp)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        # Without the desktop's bus the icon is the XEmbed kind, which docks in our own tray.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # Now and then, on a busy machine, openbox finds the display it was given unreachable although
        # Xvfb runs; that is no fault of the program, so a fresh pair is started, and the cause shown.
        for attempt in range(3):
            xvfb, wm, trouble = start_desktop(tmp, env)
            if not trouble:
                break
            print(f"openbox could not start, attempt {attempt + 1}: {trouble}")
            stop_desktop(xvfb, wm)
        else:
            raise SystemExit("FAIL: no window manager on a virtual display: " + trouble)
        try:
            monitor = os.path.join(tmp, "dl")
            os.makedirs(monitor)
            with open(os.path.join(monitor, "notes.txt"), "wb") as f:
                f.write(b"notes\n")
            with open(os.path.join(monitor, "notes.sfv"), "w") as f:
                f.write("notes.txt %08X\n" % zlib.crc32(b"notes\n"))
            with open(env["QUILLET_CONFIG"], "w") as f:
                f.write("[General]\nCloseToTray=false\nMinSysTray=false\nAskVerifyOnly=false\n"
                        "DoneScan=Do Nothing\nDeleteWhenDone=false\nCheckForNewVersion=Never\n")
            sizes = []
            for run in range(3):
                program = subprocess.Popen([binary, "-m", monitor], env=env, cwd=tmp,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wid = wait_for("the main window", lambda: window(env, "^Quillet v"))
                sizes.append(settled_size(env, wid))
                if run == 0:
                    # A size of the user's own, which every later start must show again.
                    xdotool(env, "windowsize", wid, "700", "420")
                    time.sleep(0.3)
                    sizes[0] = settled_size(env, wid)
                xdotool(env, "windowactivate", "--sync", wid)
                xdotool(env, "key", "Escape")
                try:
                    program.wait(10)
                except subprocess.TimeoutExpired:
                    program.kill()
                    failures.append("the window did not end on Escape")
            print("main window sizes:", sizes)
            failures += question_stays_reachable(binary, tray_host, env, monitor)
            if len(set(sizes)) != 1 or sizes[0] != (700, 420):
                failures.append(f"the main window changed size across starts: {sizes}")
        finally:
            stop_desktop(xvfb, wm)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

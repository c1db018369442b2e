#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the web page costs a pass: one headless pass over N small SFV sets (each in its own
folder), best of R runs each,
  console    quillet --headless --once
  web        the same with --web 127.0.0.1:0 and no browser connected
  polled     a pass started from the API (Stop, then Go), timed from Go until the state (asked
             every 20 ms) says the pass is over
  watched    the same while a client takes every event of the stream

  bench/web_overhead.py [--sets N] [--runs R] [--quillet PATH]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import quilletweb  # noqa: E402


def make_sets(root, count):
    os.makedirs(root)
    for i in range(count):
        d = os.path.join(root, f"set{i:05d}")
        os.mkdir(d)
        data = (f"line {i}\n" * 20).encode()
        with open(os.path.join(d, f"file{i}.txt"), "wb") as f:
            f.write(data)
        with open(os.path.join(d, f"list{i}.sfv"), "w") as f:
            f.write(f"file{i}.txt {zlib.crc32(data):08X}\n")


SETTINGS = {"DeleteWhenDone": "false", "Notify": "false", "RecurseMonitorDir": "true", "AskVerifyOnly": "false"}


def once(binary, sets, web):
    work = tempfile.mkdtemp(prefix="quillet-web-bench-")
    try:
        make_sets(os.path.join(work, "mon"), sets)
        config = os.path.join(work, "q.conf")
        with open(config, "w") as f:
            f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in SETTINGS.items()))
        env = dict(os.environ, QUILLET_CONFIG=config, XDG_RUNTIME_DIR=work)
        args = [binary, "--headless", "--once", "-m", os.path.join(work, "mon")]
        if web:
            args += ["--web", "127.0.0.1:0"]
        start = time.monotonic()
        subprocess.run(args, env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start
    finally:
        shutil.rmtree(work, ignore_errors=True)


def from_go(binary, sets, watched):
    tree = tempfile.mkdtemp(prefix="quillet-web-bench-sets-")
    make_sets(os.path.join(tree, "sets"), sets)
    p = quilletweb.Program(binary, settings=SETTINGS, debug=False)
    try:
        p.wait_until(lambda: p.get_json("/api/v1/state")["state"] == "countingDown", 20, "the countdown")
        stream = p.websocket() if watched else None
        if stream:
            stream.next()
            # Takes every byte as it comes, as a browser would, without the cost of reading it in Python.
            threading.Thread(target=drain, args=(stream.sock,), daemon=True).start()
        for name in os.listdir(os.path.join(tree, "sets")):
            os.rename(os.path.join(tree, "sets", name), os.path.join(p.monitor, name))
        p.post_json("/api/v1/stop")
        start = time.monotonic()
        p.post_json("/api/v1/go")
        while not p.get_json("/api/v1/state")["passOver"]:
            time.sleep(0.02)
        elapsed = time.monotonic() - start
        if stream:
            stream.close()
        return elapsed
    finally:
        p.close()
        shutil.rmtree(tree, ignore_errors=True)


def drain(sock):
    sock.settimeout(None)
    try:
        while sock.recv(1 << 20):
            pass
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quillet", default=os.path.join(ROOT, "build", "release", "src", "cli", "quillet"))
    args = parser.parse_args()
    args.quillet = os.path.abspath(args.quillet)
    results = {
        "console": min(once(args.quillet, args.sets, False) for _ in range(args.runs)),
        "web": min(once(args.quillet, args.sets, True) for _ in range(args.runs)),
        "polled": min(from_go(args.quillet, args.sets, False) for _ in range(args.runs)),
        "watched": min(from_go(args.quillet, args.sets, True) for _ in range(args.runs)),
    }
    for name, seconds in results.items():
        print(f"{name:8} {seconds:7.3f} s  {1000 * seconds / args.sets:6.3f} ms/set")
    print(f"web/console {results['web'] / results['console']:.2f}x, "
          f"watched/polled {results['watched'] / results['polled']:.2f}x")


if __name__ == "__main__":
    main()

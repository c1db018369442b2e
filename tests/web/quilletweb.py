# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the quillet program with its web page in a private environment, for the web tests.

Nothing here is the program's own: an HTTP request is written by hand so that the tests can also
send what no well-behaved client would (wrong tokens, foreign origins, huge or unfinished requests).
"""

import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class Program:
    """quillet --headless --web 127.0.0.1:0 over `monitor`, with its own settings and runtime dirs."""

    def __init__(self, binary, monitor=None, settings=None, args=(), stdin=subprocess.DEVNULL, prepare=None,
                 debug=True):
        self.root = tempfile.mkdtemp(prefix="quillet-web-")
        for sub in ("config", "data", "runtime", "tmp"):
            os.makedirs(os.path.join(self.root, sub))
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        self.monitor = monitor or os.path.join(self.root, "monitor")
        os.makedirs(self.monitor, exist_ok=True)
        if prepare:
            prepare(self.monitor)
        self.config = os.path.join(self.root, "config", "Quillet.conf")
        lines = ["[General]", "RestartDelay=300"] + [f"{k}={v}" for k, v in (settings or {}).items()]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.env = dict(os.environ)
        self.env.update({
            "QUILLET_CONFIG": self.config,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "TMPDIR": os.path.join(self.root, "tmp"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "runtime", "no-bus"),
        })
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.output_path = os.path.join(self.root, "output.txt")
        self.output_file = open(self.output_path, "wb")
        self.process = subprocess.Popen(
            [binary, "--headless", "--web", "127.0.0.1:0", *(["-debug"] if debug else []), "-m", self.monitor, *args],
            cwd=self.root, env=self.env, stdin=stdin, stdout=self.output_file, stderr=subprocess.STDOUT)
        found = self.wait_for(r"web page at http://127\.0\.0\.1:(\d+)/", 15)
        if not found:
            raise RuntimeError("no web page announced:\n" + self.output())
        self.port = int(found.group(1))
        with open(os.path.join(self.root, "config", "quillet-web-token")) as f:
            self.token = f.read().strip()
        self.origin = f"http://127.0.0.1:{self.port}"

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def trace(self):
        try:
            with open(os.path.join(self.root, "Quillet.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_for(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = re.search(pattern, self.output())
            if found:
                return found
            if self.process.poll() is not None:
                return re.search(pattern, self.output())
            time.sleep(0.02)
        return None

    def stop(self, seconds=10):
        """SIGTERM, the way systemd stops it; the exit status (None when it had to be killed)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def close(self):
        self.stop()
        self.output_file.close()
        output = self.output()
        shutil.rmtree(self.root, ignore_errors=True)
        # Under the sanitizers a fault is a line in the output, not a failed request.
        for marker in ("ERROR: AddressSanitizer", "runtime error:"):
            if marker in output:
                raise AssertionError("the program reported a fault:\n" + output)

    # -- HTTP ---------------------------------------------------------------------------------

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def request(self, method, path, body=None, headers=None, auth="bearer", sock=None, keep=False):
        """One request; (status, headers dict, body bytes). auth: "bearer", "cookie", a token, or None."""
        head = {"Host": f"127.0.0.1:{self.port}"}
        if auth == "bearer":
            head["Authorization"] = "Bearer " + self.token
        elif auth == "cookie":
            head["Cookie"] = "quillet_session=" + self.token
        elif auth:
            head["Authorization"] = "Bearer " + auth
        data = b""
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            head["Content-Type"] = "application/json"
        if method == "POST":
            head["Content-Length"] = str(len(data))
        head.update(headers or {})
        text = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in head.items()) + "\r\n"
        own = sock is None
        sock = sock or self.connect()
        try:
            try:
                sock.sendall(text.encode() + data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before it was all sent: the answer is waiting
            return read_response(sock)
        finally:
            if own and not keep:
                sock.close()

    def get_json(self, path):
        status, _, body = self.request("GET", path)
        assert status == 200, (status, body)
        return json.loads(body)

    def post_json(self, path, body=None):
        status, _, data = self.request("POST", path, body if body is not None else {}, headers={"Origin": self.origin})
        return status, json.loads(data or b"{}")

    def wait_until(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        last = None
        while time.monotonic() < deadline:
            last = condition()
            if last:
                return last
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; output:\n{self.output()}")

    def rows(self):
        return self.get_json("/api/v1/sets")["sets"]

    def websocket(self, auth="cookie", origin=True):
        sock = self.connect()
        key = base64.b64encode(os.urandom(16)).decode()
        head = {"Host": f"127.0.0.1:{self.port}", "Upgrade": "websocket", "Connection": "Upgrade",
                "Sec-WebSocket-Key": key, "Sec-WebSocket-Version": "13"}
        if origin:
            head["Origin"] = self.origin if origin is True else origin
        if auth == "cookie":
            head["Cookie"] = "quillet_session=" + self.token
        elif auth:
            head["Cookie"] = "quillet_session=" + auth
        text = "GET /api/v1/events HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in head.items()) + "\r\n"
        sock.sendall(text.encode())
        return EventStream(sock)


def read_until(sock, marker):
    data = b""
    while marker not in data:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def read_response(sock):
    data = read_until(sock, b"\r\n\r\n")
    if b"\r\n\r\n" not in data:
        return None, {}, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return status, headers, rest[:length]


class EventStream:
    """The client end of the event WebSocket: the handshake's status, then one JSON event per read."""

    def __init__(self, sock):
        self.sock = sock
        self.kinds = set()  # every kind of event read so far
        self.buffer = b""
        data = read_until(sock, b"\r\n\r\n")
        head, _, self.buffer = data.partition(b"\r\n\r\n")
        first = head.split(b"\r\n")[0].split()
        self.status = int(first[1]) if len(first) > 1 else None

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the event stream closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def next(self, timeout=10):
        self.sock.settimeout(timeout)
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                length = int.from_bytes(self._read(2), "big")
            elif length == 127:
                length = int.from_bytes(self._read(8), "big")
            payload = self._read(length)
            opcode = b0 & 0x0F
            if opcode == 1:
                event = json.loads(payload)
                self.kinds.add(event.get("event"))
                return event
            if opcode == 8:
                raise EOFError("the event stream closed")

    def wait_for(self, predicate, seconds=15):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            event = self.next(max(0.1, deadline - time.monotonic()))
            if predicate(event):
                return event
        raise AssertionError("no such event in time")

    def close(self):
        self.sock.close()


def make_fixture(fixture, directory, password):
    subprocess.run([fixture, directory, password], check=True)

# SPDX-License-Identifier: GPL-3.0-or-later
"""The web page's API against the running program: access, origins, limits, load, the questions."""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quilletweb  # noqa: E402

BINARY = FIXTURE = None
PASSWORD = "sesame-\u00d6ffne"


class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = quilletweb.Program(BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.program.close()

    def test_token_file_is_private_and_long(self):
        path = os.path.join(self.program.root, "config", "quillet-web-token")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertGreaterEqual(len(self.program.token), 32)
        int(self.program.token, 16)
        self.assertNotIn(self.program.token, self.program.output())

    def test_web_url_prints_the_address_with_the_token(self):
        run = subprocess.run([BINARY, "--web-url", "--web", "127.0.0.1:8642"], env=self.program.env,
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.strip(), "http://127.0.0.1:8642/?token=" + self.program.token)

    def test_api_needs_the_token(self):
        p = self.program
        cases = [("missing", None, 401), ("wrong", "0" * 64, 401), ("short", "abc", 401),
                 ("right bearer", "bearer", 200), ("right cookie", "cookie", 200)]
        for name, auth, expected in cases:
            with self.subTest(name):
                status, _, body = p.request("GET", "/api/v1/state", auth=auth)
                self.assertEqual(status, expected, body)
        state = p.get_json("/api/v1/state")
        self.assertEqual(state["monitorDir"], p.monitor)
        self.assertIn(state["state"], ("idle", "scanning", "processing", "countingDown"))

    def test_page_sets_the_cookie_and_drops_the_token(self):
        p = self.program
        status, headers, _ = p.request("GET", "/?token=" + p.token, auth=None)
        self.assertEqual(status, 303)
        self.assertEqual(headers["location"], "/")
        cookie = headers["set-cookie"]
        for part in ("quillet_session=" + p.token, "HttpOnly", "SameSite=Strict"):
            self.assertIn(part, cookie)
        status, headers, body = p.request("GET", "/", auth=None)
        self.assertEqual(status, 200)
        self.assertIn(b"<title>Quillet</title>", body)
        self.assertIn("script-src 'self'", headers["content-security-policy"])

    def test_static_paths_never_leave_the_resources(self):
        p = self.program
        for path in ("/app.js", "/style.css", "/index.html"):
            with self.subTest(path):
                status, _, body = p.request("GET", path, auth=None)
                self.assertEqual(status, 200)
                # Built in and complete: nothing is fetched from elsewhere.
                self.assertIsNone(re.search(rb"https?:|[\"'(]//\w|@import", body), path)
        for path in ("/../CMakeLists.txt", "/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd", "//etc/passwd",
                     "/web/app.js", "/:/web/app.js", "/app.js/..", "/api/v2/state"):
            with self.subTest(path):
                status, _, body = p.request("GET", path, auth="bearer")
                self.assertIn(status, (400, 404), body)
                self.assertNotIn(b"root:", body)

    def test_cross_origin_posts_are_refused(self):
        p = self.program
        foreign = {"Origin": "http://evil.example"}
        own = {"Origin": p.origin}
        # remove-done changes nothing here (no row is done), so every call is harmless.
        cases = [("cookie, foreign origin", "cookie", foreign, 403),
                 ("cookie, no origin", "cookie", {}, 403),
                 ("cookie, own origin", "cookie", own, 200),
                 ("bearer, foreign origin", "bearer", foreign, 403),
                 ("bearer, no origin", "bearer", {}, 200),
                 ("no token, own origin", None, own, 401)]
        for name, auth, headers, expected in cases:
            with self.subTest(name):
                status, _, body = p.request("POST", "/api/v1/remove-done", {}, headers=headers, auth=auth)
                self.assertEqual(status, expected, body)

    def test_event_stream_needs_the_token_and_our_origin(self):
        p = self.program
        cases = [("no token", None, True, 401), ("wrong token", "f" * 64, True, 401),
                 ("foreign origin", "cookie", "http://evil.example", 403), ("right", "cookie", True, 101)]
        for name, auth, origin, expected in cases:
            with self.subTest(name):
                stream = p.websocket(auth=auth, origin=origin)
                self.assertEqual(stream.status, expected)
                if expected == 101:
                    hello = stream.next()
                    self.assertEqual(hello["event"], "hello")
                    self.assertIn("state", hello)
                    self.assertIsInstance(hello["sets"], list)
                stream.close()

    def test_bodies_over_64_kib_are_refused(self):
        p = self.program
        for size, expected in ((60 * 1024, 400), (65 * 1024, 413), (4 * 1024 * 1024, 413)):
            with self.subTest(size):
                status, _, _ = p.request("POST", "/api/v1/monitor-dir", b"x" * size,
                                         headers={"Origin": p.origin})
                # 400: too small to refuse for its size, and not JSON (or refused while running: 409)
                self.assertIn(status, (expected, 409) if expected == 400 else (expected,))

    def test_unknown_calls_and_rows(self):
        p = self.program
        cases = [("GET", "/api/v1/sets/999999/details", 404), ("POST", "/api/v1/sets/999999/rescan", 404),
                 ("POST", "/api/v1/sets/abc/remove", 404), ("POST", "/api/v1/prompts/77", 404),
                 ("POST", "/api/v1/nothing", 404), ("PUT", "/api/v1/state", 405)]
        for method, path, expected in cases:
            with self.subTest(path):
                status, _, _ = p.request(method, path, {} if method != "GET" else None,
                                         headers={"Origin": p.origin})
                self.assertEqual(status, expected)


class Start(unittest.TestCase):
    """Where the page is served, as the command line and the setting say."""

    def run_once(self, args, settings=""):
        root = tempfile.mkdtemp(prefix="quillet-web-start-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "monitor"))
        config = os.path.join(root, "Quillet.conf")
        with open(config, "w") as f:
            f.write("[General]\nDoneScan=Do Nothing\n" + settings)
        env = dict(os.environ, QUILLET_CONFIG=config, XDG_RUNTIME_DIR=root, TMPDIR=root)
        env.pop("DISPLAY", None)
        return subprocess.run([BINARY, *args, "-m", os.path.join(root, "monitor")], env=env, cwd=root,
                              capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)

    def test_addresses(self):
        warning = "Warning: the web page can be reached from other machines"
        cases = [("loopback by default", ["--headless", "--once", "--web", "0"], "", 0, "at http://127.0.0.1:", False),
                 ("named address", ["--headless", "--once", "--web", "0.0.0.0:0"], "", 0, "at http://0.0.0.0:", True),
                 ("from the setting", ["--headless", "--once"], "WebAddress=127.0.0.1:0\n", 0, "at http://127.0.0.1:",
                  False),
                 ("not an address", ["--headless", "--once", "--web", "here:80"], "", 2, "--web needs [ADDRESS:]PORT",
                  False),
                 ("no setting, no option", ["--headless", "--once"], "", 0, None, False)]
        for name, args, settings, status, line, warned in cases:
            with self.subTest(name):
                run = self.run_once(args, settings)
                both = run.stdout + run.stderr
                self.assertEqual(run.returncode, status, both)
                if line:
                    self.assertIn(line, both)
                else:
                    self.assertNotIn("web page", both)
                self.assertEqual(warning in both, warned, both)


class Load(unittest.TestCase):
    def setUp(self):
        self.program = quilletweb.Program(BINARY)

    def tearDown(self):
        self.program.close()

    def test_wrong_tokens_are_answered_later_and_later(self):
        p = self.program
        times = []
        for _ in range(7):
            start = time.monotonic()
            status, _, _ = p.request("GET", "/api/v1/state", auth="1" * 64)
            times.append(time.monotonic() - start)
            self.assertEqual(status, 401)
        # The first five are answered at once, the sixth after 0.25 s, the seventh after 0.5 s.
        self.assertGreaterEqual(times[-2], 0.25, times)
        self.assertGreaterEqual(times[-1], 0.5, times)
        self.assertLess(max(times[:5]), times[-1] / 2, times)
        # The right token is not held up meanwhile.
        start = time.monotonic()
        self.assertEqual(p.request("GET", "/api/v1/state")[0], 200)
        self.assertLess(time.monotonic() - start, times[-1] / 2)

    def test_100_connections_and_1000_requests_hold(self):
        p = self.program
        sockets = [p.connect() for _ in range(100)]
        failures = []

        def client(sock):
            try:
                for _ in range(10):
                    status, _, body = p.request("GET", "/api/v1/state", sock=sock, keep=True)
                    if status != 200 or not json.loads(body)["statusText"]:
                        failures.append(status)
            except Exception as error:  # noqa: BLE001 - every failure counts
                failures.append(repr(error))

        threads = [threading.Thread(target=client, args=(s,)) for s in sockets]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for s in sockets:
            s.close()
        self.assertEqual(failures, [])
        self.assertEqual(p.request("GET", "/api/v1/state")[0], 200)

    def test_a_slow_client_does_not_stop_the_others(self):
        p = self.program
        stalled = p.connect()
        stalled.sendall(b"POST /api/v1/go HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"a\":")
        reader = p.websocket()  # connected, reads nothing from here on
        self.assertEqual(reader.status, 101)
        start = time.monotonic()
        for _ in range(50):
            self.assertEqual(p.request("GET", "/api/v1/sets")[0], 200)
        self.assertLess(time.monotonic() - start, 5)
        stalled.close()
        reader.close()

    def test_the_server_stops_cleanly(self):
        p = self.program
        idle = [p.connect() for _ in range(5)]
        stream = p.websocket()
        self.assertEqual(stream.status, 101)
        half = p.connect()
        half.sendall(b"GET /api/v1/st")
        start = time.monotonic()
        status = p.stop()
        self.assertEqual(status, 130, p.output())
        self.assertLess(time.monotonic() - start, 3)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", p.port), timeout=2).close()
        for s in idle + [half]:
            s.close()
        stream.close()


class Questions(unittest.TestCase):
    """A password question with and without a browser, on a real pass over an encrypted ZIP."""

    def start(self, settings=None, args=(), prepare=None):
        self.program = quilletweb.Program(BINARY, settings=settings, args=args, prepare=prepare)
        self.addCleanup(self.program.close)
        return self.program

    def fixture(self, p):
        quilletweb.make_fixture(FIXTURE, p.monitor, PASSWORD)

    def row(self, p, name):
        return next((r for r in p.rows() if r["name"] == name), None)

    def test_a_browser_answers_the_password_question(self):
        p = self.start()
        stream = p.websocket()
        stream.next()  # hello
        self.fixture(p)
        # The countdown of the first, empty pass: Stop, then Go starts a pass over the fixture.
        p.wait_until(lambda: p.get_json("/api/v1/state")["state"] == "countingDown", 10, "the countdown")
        self.assertEqual(p.post_json("/api/v1/stop")[0], 200)
        # Go asks, as the window does, whether to verify only; the answer comes from the page.
        self.assertEqual(p.post_json("/api/v1/go")[0], 202)
        ask = stream.wait_for(lambda e: e["event"] == "prompt")["prompt"]
        self.assertEqual((ask["kind"], ask["firstButton"], ask["secondButton"]), ("ask", "&Yes", "&No"))
        self.assertIn("verify files only", ask["text"])
        self.assertEqual(p.post_json(f"/api/v1/prompts/{ask['id']}", {"button": 3})[0], 400)
        self.assertEqual(p.post_json(f"/api/v1/prompts/{ask['id']}", {"button": 2, "dontAskAgain": True})[0], 200)
        p.wait_until(lambda: p.get_json("/api/v1/state")["state"] in ("scanning", "processing"), 10, "the pass")
        with open(p.config) as f:
            self.assertIn("AskVerifyOnly=false", f.read())
        self.assertEqual(p.post_json("/api/v1/monitor-dir", {"directory": "/tmp"})[0], 409)
        prompt = stream.wait_for(lambda e: e["event"] == "prompt", 30)["prompt"]
        self.assertEqual(prompt["kind"], "password")
        self.assertIn("secret.txt", prompt["text"])
        self.assertEqual(p.get_json("/api/v1/state")["prompts"][0]["id"], prompt["id"])
        status, _ = p.post_json(f"/api/v1/prompts/{prompt['id']}", {"password": PASSWORD})
        self.assertEqual(status, 200)
        p.wait_until(lambda: (self.row(p, "secret.zip") or {}).get("status") == "Done", 30, "secret.zip Done")
        done = self.row(p, "secret.zip")
        self.assertTrue(done["done"])
        details = p.get_json(f"/api/v1/sets/{done['id']}/details")["details"]
        self.assertIn("secret.txt", details)
        self.assertTrue(os.path.exists(os.path.join(p.monitor, "secret", "secret.txt")))
        # Answered once: a second answer finds no question.
        self.assertEqual(p.post_json(f"/api/v1/prompts/{prompt['id']}", {"password": "x"})[0], 404)
        for text in (p.output(), p.trace()):
            self.assertNotIn("sesame", text)
        # The stream told every step as it happened, and never the password.
        stream.wait_for(lambda e: e["event"] == "status" and e["row"]["id"] == done["id"] and e["row"]["done"])
        self.assertLessEqual({"hello", "state", "status", "progress", "detail", "prompt", "promptClosed", "done"},
                             stream.kinds)
        stream.close()

    def test_without_a_browser_or_terminal_no_password_is_given_after_the_timeout(self):
        start = time.monotonic()
        q = self.start(settings={"WebPromptTimeoutSeconds": "1"}, args=("--once",),
                       prepare=lambda monitor: quilletweb.make_fixture(FIXTURE, monitor, PASSWORD))
        status = q.process.wait(60)
        self.assertGreaterEqual(time.monotonic() - start, 1)
        out = q.output()
        self.assertEqual(status, 1, out)
        self.assertIn("No password was given", out)
        self.assertIn("secret.zip done: Can not extract", out)
        self.assertIn("alpha.sfv done: Done", out)

    def test_a_message_box_waits_in_the_page_for_its_ok(self):
        p = self.start()
        stream = p.websocket()
        stream.next()
        p.wait_until(lambda: p.get_json("/api/v1/state")["state"] == "countingDown", 10, "the countdown")
        p.post_json("/api/v1/stop")
        self.assertEqual(p.post_json("/api/v1/monitor-dir", {"directory": p.monitor + "/missing"})[0], 200)
        # Cancel on the verify-only question: nothing starts; then a full run.
        self.assertEqual(p.post_json("/api/v1/go")[0], 202)
        ask = stream.wait_for(lambda e: e["event"] == "prompt")["prompt"]
        self.assertEqual(p.post_json(f"/api/v1/prompts/{ask['id']}", {"cancel": True})[0], 200)
        stream.wait_for(lambda e: e["event"] == "promptClosed")
        self.assertEqual(p.get_json("/api/v1/state")["state"], "idle")
        self.assertEqual(p.post_json("/api/v1/go")[0], 202)
        ask = stream.wait_for(lambda e: e["event"] == "prompt")["prompt"]
        self.assertEqual(p.post_json(f"/api/v1/prompts/{ask['id']}", {"button": 2})[0], 200)
        prompt = stream.wait_for(lambda e: e["event"] == "prompt")["prompt"]
        self.assertEqual((prompt["kind"], prompt["text"], prompt["caption"]),
                         ("message", f"Invalid directory. ({p.monitor}/missing)", "Error"))
        self.assertIn("Error: Invalid directory.", p.output(), "the console shows it too")
        self.assertEqual(p.post_json(f"/api/v1/prompts/{prompt['id']}")[0], 200)
        self.assertEqual(stream.wait_for(lambda e: e["event"] == "promptClosed")["id"], prompt["id"])
        self.assertEqual(p.get_json("/api/v1/state")["prompts"], [])
        stream.close()

    def test_names_that_are_not_utf8_come_with_their_bytes(self):
        p = self.start()
        name = b"caf\xe9"
        directory = os.path.join(p.monitor.encode(), name)
        os.makedirs(directory)
        data = b"x" * 100
        import zlib
        with open(os.path.join(directory, b"d\xff.bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(directory, name + b".sfv"), "wb") as f:
            f.write(b"d\xff.bin %08X\r\n" % zlib.crc32(data))
        # And a set that fails, for the notice of a pass that needs the user.
        os.makedirs(os.path.join(p.monitor, "bad"))
        with open(os.path.join(p.monitor, "bad", "bad.bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(p.monitor, "bad", "bad.sfv"), "wb") as f:
            f.write(b"bad.bin %08X\r\n" % (zlib.crc32(data) ^ 1))
        p.wait_until(lambda: p.get_json("/api/v1/state")["state"] == "countingDown", 10, "the countdown")
        p.post_json("/api/v1/stop")
        p.post_json("/api/v1/go")
        row = p.wait_until(lambda: next((r for r in p.rows() if "nameBytes" in r), None), 20, "the row")
        self.assertEqual(bytes.fromhex(row["nameBytes"]), name + b".sfv")
        self.assertEqual(row["name"], "caf\\xE9.sfv")
        self.assertTrue(bytes.fromhex(row["directoryBytes"]).endswith(name + b"/"))
        p.wait_until(lambda: len(p.rows()) == 2 and all(r["done"] for r in p.rows()), 20, "the sets done")
        state = p.wait_until(lambda: (lambda s: s if s["passOver"] else None)(p.get_json("/api/v1/state")), 10,
                             "the end of the pass")
        self.assertEqual(state["needYou"], 1, state)
        self.assertEqual(p.post_json(f"/api/v1/sets/{row['id']}/remove")[0], 200)
        self.assertEqual([r["name"] for r in p.rows()], ["bad.sfv"])
        # The history holds the monitor directory since the pass began; Clear History empties it.
        self.assertEqual([e["directory"] for e in p.get_json("/api/v1/state")["history"]], [p.monitor])
        self.assertEqual(p.post_json("/api/v1/clear-history")[1]["history"], [])
        with open(p.config) as f:
            self.assertIsNone(re.search(r"LastMonitorDir\d+=\S", f.read()))


if __name__ == "__main__":
    BINARY, FIXTURE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""A webhook receiver on 127.0.0.1 for the tests: writes its port to argv[1], then appends one
JSON line per request to argv[2] (path, headers, body, the status it answered). /ok accepts,
/flaky fails twice and then accepts, /hang never answers, /moved redirects to /ok. With "tls" as
argv[3] it speaks HTTPS with the self-signed certificate beside it, which no client should trust."""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
flaky_seen = 0


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        global flaky_seen
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/hang":
            time.sleep(3600)
            return
        status = 200
        if self.path == "/flaky":
            with lock:
                flaky_seen += 1
                status = 500 if flaky_seen <= 2 else 200
        elif self.path == "/moved":
            status = 302
        with lock, open(sys.argv[2], "a") as out:
            out.write(json.dumps({"path": self.path, "status": status, "headers": dict(self.headers),
                                  "body": body.decode("utf-8")}) + "\n")
        self.send_response(status)
        if status == 302:
            self.send_header("Location", "/ok")
        self.send_header("Content-Length", "0")
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3 and sys.argv[3] == "tls":
    import ssl
    here = os.path.dirname(os.path.abspath(__file__))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(here, "selfsigned.pem"), os.path.join(here, "selfsigned.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()

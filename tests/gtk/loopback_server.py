"""The web view test's whole network: one server on 127.0.0.1 that is both
the web view's proxy and every origin behind it.

- A plain proxy request (GET http://host/path HTTP/1.1) is answered as that
  host's page.
- A CONNECT host:port opens a tunnel in which the server itself speaks TLS,
  with a throw-away self-signed certificate made with openssl at start (the
  web view ignores TLS errors), and answers the requests that come through
  it as pages of that host.
- Pages come from a JSON file: a list of {"host", "path", "status",
  "headers": [[name, value], ...], "body"}, matched by host (no port) and
  path (no query); anything else gets 404.
- Every HTTP request (not the CONNECTs, which only open tunnels) is appended
  to the log file as one JSON line {"method", "scheme", "host", "port",
  "path"}, before it is answered.

Usage: loopback_server.py PAGES_JSON LOG_FILE WORK_FOLDER
Prints "port <n>" on standard output once it listens, and ends when its
standard input closes (the test ended, however it ended).
"""

import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import urllib.parse


def make_certificate(folder):
    key = os.path.join(folder, "server.key")
    cert = os.path.join(folder, "server.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=loopback test server"],
                   check=True, capture_output=True)
    return cert, key


def main():
    pages_path, log_path, folder = sys.argv[1:4]
    with open(pages_path) as pages_file:
        pages = {(page["host"], page["path"]): page for page in json.load(pages_file)}
    cert, key = make_certificate(folder)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    tls.set_alpn_protocols(["http/1.1"])
    log_lock = threading.Lock()
    open(log_path, "w").close()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        tunnel = None  # (host, port) inside a CONNECT tunnel

        def log_message(self, *_):
            pass

        def do_CONNECT(self):
            host, _, port = self.path.rpartition(":")
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            try:
                self.connection = tls.wrap_socket(self.connection, server_side=True)
            except (ssl.SSLError, OSError):
                self.close_connection = True
                return
            self.rfile = self.connection.makefile("rb", self.rbufsize)
            self.wfile = self.connection.makefile("wb", self.wbufsize)
            self.tunnel = (host.strip("[]").lower(), int(port or 443))
            # The tunnel's requests are read by the same loop from here on.
            self.close_connection = False

        def _target(self):
            """(scheme, host, port, path) of the request."""
            if self.tunnel is not None:
                host, port = self.tunnel
                return "https", host, port, self.path
            parts = urllib.parse.urlsplit(self.path)
            if parts.scheme and parts.hostname:
                path = parts.path or "/"
                if parts.query:
                    path += "?" + parts.query
                return parts.scheme, parts.hostname.lower(), parts.port or 80, path
            host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
            return "http", host, 80, self.path

        def _serve(self):
            scheme, host, port, path = self._target()
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            entry = {"method": self.command, "scheme": scheme, "host": host, "port": port,
                     "path": path}
            with log_lock, open(log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")
            page = pages.get((host, urllib.parse.urlsplit(path).path))
            status = page["status"] if page else 404
            body = (page["body"] if page else "not found").encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in (page or {}).get("headers", []):
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        do_GET = do_POST = do_HEAD = _serve

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def server_bind(self):
            # HTTPServer's own would look its address up by name.
            socketserver.TCPServer.server_bind(self)
            self.server_name, self.server_port = self.server_address[:2]

        def handle_error(self, request, client_address):
            # A page that navigates away drops its connections mid-answer.
            if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, socket.timeout)):
                super().handle_error(request, client_address)

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"port {server.server_address[1]}", flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()

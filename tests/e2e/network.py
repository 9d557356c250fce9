"""A private network for the end-to-end tests: loopback only, real names, real
TLS, our own HTTPS server and a recording default handler.

- `enter_namespace()` re-runs the calling script in a network and mount
  namespace of its own (root only), with X display sockets of its own.
  Inside, `lo` is up with 127.0.0.1 and 127.0.0.2 (without a second
  loopback address WebKit's per-family name lookups fail although getent
  works). "Online" is a default route through `lo`, "offline" its absence.
- `Tls` makes a test CA with openssl and a server certificate for every host
  name the tests use; `private_names()` bind-mounts a hosts file over
  /etc/hosts, a resolv.conf naming only loopback over /etc/resolv.conf and
  a bundle with the test CA over /etc/ssl/certs/ca-certificates.crt (what
  the web view's TLS stack reads), in this mount namespace only.
- `Server` is a threaded HTTPS server on port 443 (and any other ports
  asked for, and plain HTTP ones) that serves pages by Host and path,
  answers with any status, headers or a redirect (`Response`) or not at all
  (`HANG`), and logs every request (method, Host, port, path) to a file.
- `Recorder` is the default handler for https, http, mailto and tel: a
  desktop file and a mimeapps.list in the test's private XDG folders and a
  script that appends each address it is given to a file.
"""

import http.server
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

NAMESPACED = "TANDREL_E2E_NAMESPACE"
X11_SOCKETS = "/tmp/.X11-unix"
SKIP = 77

HOSTS = [
    "app.tandrel.com",
    "checkout.paystack.com", "paystack.co", "checkout.flutterwave.com",
    "www.paypal.com", "www.sandbox.paypal.com", "checkout.stripe.com",
    "news.example.org", "js.stripe.com", "paypal.com",
    # The local host as a web host: what answers there on loopback must
    # never be shown as a local page.
    "tandrel.localhost",
]


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def enter_namespace():
    """Re-runs this script in a new network and mount namespace with loopback
    up; returns in the re-run copy. Exits with SKIP when not root."""
    if os.environ.get(NAMESPACED):
        run("ip", "link", "set", "lo", "up")
        run("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
        # X display sockets of our own. Xvfb in a new network namespace
        # finds its display number free (the abstract socket is per
        # namespace) and takes the socket file /tmp/.X11-unix/X<n> from
        # whoever has it; the web view's sandboxed processes, which reach the
        # display only through that file, then meet another test's display
        # or none, and the program aborts when one of them cannot start.
        os.makedirs(X11_SOCKETS, mode=0o1777, exist_ok=True)
        run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", X11_SOCKETS)
        return
    if os.geteuid() != 0:
        print("SKIP: this test needs root for its own network and mount namespace "
              "(unshare --net --mount)")
        sys.exit(SKIP)
    env = dict(os.environ, **{NAMESPACED: "1"})
    command = ["unshare", "--net", "--mount", "--propagation", "private", "--",
               sys.executable] + sys.argv
    sys.exit(subprocess.run(command, env=env).returncode)


def set_online(online):
    """Adds or removes the default route through lo."""
    run("ip", "route", "replace" if online else "del", "default", "dev", "lo")


class Tls:
    """A test CA and a server certificate for HOSTS, made with openssl."""

    def __init__(self, folder):
        self.folder = folder
        self.ca_key, self.ca_cert = self._path("ca.key"), self._path("ca.pem")
        self.key, self.cert = self._path("server.key"), self._path("server.pem")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", self.ca_key, "-out", self.ca_cert, "-days", "2",
            "-subj", "/CN=Tandrel end-to-end test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        request = self._path("server.csr")
        run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", self.key, "-out", request, "-subj", "/CN=" + HOSTS[0])
        extensions = self._path("server.ext")
        with open(extensions, "w") as out:
            out.write("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\n"
                      "subjectAltName=" + ",".join("DNS:" + host for host in HOSTS) + "\n")
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca_cert, "-CAkey", self.ca_key,
            "-CAcreateserial", "-days", "2", "-out", self.cert, "-extfile", extensions)

    def _path(self, name):
        return os.path.join(self.folder, name)


def private_names(folder, tls):
    """Bind-mounts a hosts file with HOSTS on loopback over /etc/hosts and a
    bundle with only the test CA over the system CA bundle."""
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as out:
        out.write("127.0.0.1 localhost\n::1 localhost\n")
        out.write("".join(f"127.0.0.1 {host}\n" for host in HOSTS))
    run("mount", "--bind", hosts, "/etc/hosts")
    # Names not in the hosts file (the IPv6 half of every lookup, too) go to
    # a name server on loopback, where nothing listens: refused at once,
    # instead of seconds of time-outs for a server the namespace cannot reach.
    resolver = os.path.join(folder, "resolv.conf")
    with open(resolver, "w") as out:
        out.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    run("mount", "--bind", resolver, "/etc/resolv.conf")
    run("mount", "--bind", tls.ca_cert, "/etc/ssl/certs/ca-certificates.crt")


class Request:
    def __init__(self, method, host, port, path, headers):
        self.method, self.host, self.port, self.path = method, host, port, path
        self.headers = headers  # email.message.Message: case-insensitive .get()
        self.body = b""  # a POST's body
        parsed = urllib.parse.urlsplit(path)
        self.route = parsed.path
        self.query = dict(urllib.parse.parse_qsl(parsed.query))

    def __str__(self):
        return f"{self.method} {self.host}:{self.port} {self.path}"


class Response:
    """An answer other than a 200 page: any status, extra headers (a
    redirect's Location, Set-Cookie, ...) and a body (text, or bytes as they
    are). With `cut_after`, the whole body's Content-Length is sent but only
    that many bytes of it, and the connection is closed."""

    def __init__(self, status=200, body="", headers=(), content_type="text/html; charset=utf-8",
                 cut_after=None):
        self.status, self.body, self.content_type = status, body, content_type
        self.headers = list(headers)
        self.cut_after = cut_after


def redirect(location, status=302):
    return Response(status, "", [("Location", location)])


# An answer that never comes: the request is read and logged, and the
# connection is held open until the server stops.
HANG = object()


class _QuietServer(http.server.ThreadingHTTPServer):
    """Says nothing when a client goes away mid-answer (a page that
    navigates on, a program that ends), as browsers' clients do."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


class Server:
    """HTTPS on port 443 (and `ports`), and plain HTTP on `plain_ports`, of
    every loopback address. `pages`
    maps (host, path) or (None, path) to what to answer: HTML for a 200
    page, a Response, HANG, or a function of the Request returning one of
    those. Everything else gets pages[(None, None)], by default a page that
    beacons its own load. Beacons
    are POST /beacon?what=...; every request is logged. `pages` may be
    changed while the server runs."""

    def __init__(self, tls, log_path, pages, ports=(443,), plain_ports=()):
        self.tls, self.log_path, self.pages, self.ports = tls, log_path, pages, tuple(ports)
        self.plain_ports = tuple(plain_ports)
        self.requests = []
        self.lock = threading.Lock()
        self.servers = []
        self.stopped = threading.Event()
        open(log_path, "w").close()

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_):
                pass

            def _record(self, body=b""):
                host = (self.headers.get("Host") or "").split(":")[0].lower()
                request = Request(self.command, host, self.server.server_address[1],
                                  self.path, self.headers)
                # Whole before anyone can see it.
                request.body = body
                with server.lock:
                    server.requests.append(request)
                    with open(server.log_path, "a") as log:
                        log.write(f"{time.monotonic():.3f} {request}\n")
                return request

            def _answer(self, status, body, content_type="text/html; charset=utf-8",
                        headers=(), cut_after=None):
                data = body if isinstance(body, bytes) else body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                # Nothing is cached unless the page says how.
                if not any(name.lower() == "cache-control" for name, _ in headers):
                    self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data[:cut_after])
                if cut_after is not None:
                    self.wfile.flush()
                    self.close_connection = True

            def do_GET(self):
                self._serve(self._record())

            def _serve(self, request):
                page = server.pages.get((request.host, request.route))
                if page is None:
                    page = server.pages.get((None, request.route))
                if page is None:  # (None, None): what every other address gets
                    page = server.pages.get((None, None), FOREIGN_PAGE)
                if callable(page):
                    page = page(request)
                if page is HANG:
                    server.stopped.wait()
                    self.close_connection = True
                elif isinstance(page, Response):
                    self._answer(page.status, page.body, page.content_type, page.headers,
                                 page.cut_after)
                else:
                    self._answer(200, page)

            do_HEAD = do_GET

            def do_POST(self):
                """A beacon or a page's fetch to /beacon gets 204; a POST to
                any other address (a form's) gets what a GET would."""
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                request = self._record(body)
                if request.route == "/beacon":
                    self._answer(204, "", "text/plain")
                else:
                    self._serve(request)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.tls.cert, self.tls.key)
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.stopped.clear()
        for port in self.ports + self.plain_ports:
            httpd = _QuietServer(("", port), Handler)
            httpd.daemon_threads = True
            if port not in self.plain_ports:
                httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
            threading.Thread(target=httpd.serve_forever, daemon=True).start()
            self.servers.append(httpd)

    def stop(self):
        """Stops listening; held (HANG) requests are let go unanswered."""
        self.stopped.set()
        for httpd in self.servers:
            httpd.shutdown()
            httpd.server_close()
        self.servers = []

    def seen(self, predicate):
        with self.lock:
            return [request for request in self.requests if predicate(request)]

    def beacons(self, what, host=None):
        return self.seen(lambda r: r.method == "POST" and r.route == "/beacon"
                         and r.query.get("what") == what and (host is None or r.host == host))

    def log(self):
        with open(self.log_path) as log:
            return log.read()


# What every page we serve does: beacon its own load, its leaving, and a
# click on its "report" button, with an id of this document and its address.
# A page's own scripts may call tell(what, {more: 'fields'}) too.
BEACON_SCRIPT = """<script>
const id = Math.random().toString(36).slice(2);
const tell = (what, more = {}) => navigator.sendBeacon('/beacon?' +
    new URLSearchParams({...more, what, id, href: location.href}), '');
addEventListener('load', () => tell('load'));
addEventListener('pagehide', () => tell('pagehide'));
const report = document.getElementById('report');
if (report) report.addEventListener('click', () => tell('report'));
</script>"""

FOREIGN_PAGE = "<!doctype html><title>Foreign page</title><h1>foreign</h1>" + BEACON_SCRIPT


class Recorder:
    """Makes a recording script the default handler for web, e-mail and
    telephone addresses in the given private XDG folders. It also keeps the
    environment it was started with, that of its last start."""

    SCHEMES = ["https", "http", "mailto", "tel"]

    def __init__(self, root, data_home, config_home):
        self.path = os.path.join(root, "recorded.txt")
        self.environment_path = os.path.join(root, "recorded.env")
        open(self.path, "w").close()
        script = os.path.join(root, "recorder.sh")
        with open(script, "w") as out:
            out.write(f"#!/bin/sh\nenv -0 > '{self.environment_path}'\n"
                      'for address in "$@"; do printf \'%s\\n\' "$address" >> '
                      f"'{self.path}'; done\n")
        os.chmod(script, 0o755)
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in self.SCHEMES)
        with open(os.path.join(applications, "recorder.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                      f"Exec={script} %u\nMimeType={mime_types}\nNoDisplay=true\n")
        with open(os.path.join(config_home, "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n")
            out.write("".join(f"x-scheme-handler/{scheme}=recorder.desktop\n"
                              for scheme in self.SCHEMES))

    def addresses(self):
        with open(self.path) as recorded:
            return recorded.read().splitlines()

    def environment(self):
        """The environment of the handler's last start; None before one."""
        try:
            with open(self.environment_path, "rb") as recorded:
                entries = recorded.read().split(b"\0")
        except OSError:
            return None
        return dict(entry.decode(errors="replace").split("=", 1)
                    for entry in entries if b"=" in entry)


class BusRecorder:
    """Makes `program` (tests/tools/handover_recorder.cpp) the default
    handler for web, e-mail and telephone addresses, as a D-Bus-activatable
    application: its desktop file says DBusActivatable=true, and a service
    file in the data folder's dbus-1/services, which the session bus reads,
    starts it when it is first called. What its Open receives is recorded,
    one address a line; no address is ever an argument of a program."""

    NAME = "com.tandrel.test.Recorder"

    def __init__(self, program, root, data_home, config_home):
        self.path = os.path.join(root, "bus-recorded.txt")
        open(self.path, "w").close()
        command = f"{os.path.abspath(program)} {self.NAME} {self.path}"
        services = os.path.join(data_home, "dbus-1", "services")
        os.makedirs(services, exist_ok=True)
        with open(os.path.join(services, self.NAME + ".service"), "w") as out:
            out.write(f"[D-BUS Service]\nName={self.NAME}\nExec={command}\n")
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in Recorder.SCHEMES)
        with open(os.path.join(applications, self.NAME + ".desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Bus recorder\n"
                      f"Exec={command}\nDBusActivatable=true\nMimeType={mime_types}\n"
                      "NoDisplay=true\n")
        with open(os.path.join(config_home, "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n")
            out.write("".join(f"x-scheme-handler/{scheme}={self.NAME}.desktop\n"
                              for scheme in Recorder.SCHEMES))

    def addresses(self):
        """The addresses recorded whole (a line still being written is not)."""
        with open(self.path) as recorded:
            text = recorded.read()
        return text.split("\n")[:-1]

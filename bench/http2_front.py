"""HTTP/2 in front of the start-up bench's server (startup_bench.py, the
real_app_h2 measures).

Python's standard library has no HTTP/2 server, so nghttpx (Debian's
nghttp2-proxy) takes the bench server's place on port 443: it ends TLS with
the test certificate, offers h2 and http/1.1 by ALPN, and forwards every
request over plain HTTP/1.1 to the bench's server on BACKEND_PORT of the
same namespace's loopback. It keeps the Host (from :authority) as the
client sent it and adds nothing to requests or answers (no Via, no Server
of its own), so the server's pages by (host, route) and their headers are
what the client gets, and the server logs each request as it reaches it,
a loopback hop behind the proxy. Early data (TLS 0-RTT) is off, as the
bench's own TLS server has none.

Its access log has, for each request, the client's connection (address
and port), the protocol (ALPN) and whether the TLS session was resumed:
`requests_since()` reads what was logged after a `mark()`, so that a
start's requests can be counted by connection and protocol on loopback
too, where there is no capture. (Its times are nghttpx's cached clock,
which moves in steps: the lines of 120 ms of requests carry one time, so
they are not used.)
"""

import os
import socket
import subprocess
import time

BACKEND_PORT = 8080
FRONT_PORT = 443
ACCESS_FORMAT = "$remote_addr $remote_port $alpn $tls_session_reused $status $method $path"


class Front:
    """nghttpx on port 443 of the namespace it runs in (`namespace`, a
    /proc/PID/ns/net path, or the caller's), forwarding to the bench's
    server on BACKEND_PORT there. Its logs are NAME.access.log and
    NAME.error.log in `folder`, appended to by every start of the same
    name."""

    def __init__(self, tls, folder, name, namespace=None, inside=None):
        self.access_log = os.path.join(folder, f"{name}.access.log")
        self.error_log = os.path.join(folder, f"{name}.error.log")
        command = ["nghttpx", "--conf=/dev/null", "--single-process", "--workers=1",
                   f"--frontend=*,{FRONT_PORT}", f"--backend=127.0.0.1,{BACKEND_PORT}",
                   "--npn-list=h2,http/1.1", "--tls-max-early-data=0", "--no-ocsp",
                   "--no-via", "--no-server-rewrite", "--no-add-x-forwarded-proto",
                   f"--accesslog-file={self.access_log}",
                   f"--accesslog-format={ACCESS_FORMAT}", tls.key, tls.cert]
        if namespace is not None:
            command = ["nsenter", "--net=" + namespace] + command
        # The error log is its stderr, which it writes to when no file is named.
        with open(self.error_log, "a") as errors:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=errors, stderr=errors,
                                            env=dict(os.environ, TZ="UTC"))
        inside = inside or (lambda function: function())
        deadline = time.monotonic() + 10
        while not inside(_listening):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError(f"nghttpx did not start (see {self.error_log})")
            time.sleep(0.02)

    def stop(self):
        """Ends nghttpx: SIGTERM (it holds no state worth a graceful end),
        SIGKILL if it is still there after 5 s."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def mark(self):
        """Where the access log ends now, for requests_since()."""
        try:
            return os.path.getsize(self.access_log)
        except FileNotFoundError:
            return 0

    def requests_since(self, mark):
        """The requests logged after `mark` (nghttpx logs one when its answer
        has been sent): dicts of connection (address:port), protocol (its
        ALPN), resumed, status and request ("GET /path")."""
        try:
            with open(self.access_log, "rb") as log:
                log.seek(mark)
                lines = log.read().decode(errors="replace").split("\n")[:-1]
        except FileNotFoundError:
            return []
        entries = []
        for line in lines:  # the last, unfinished line was left out
            parts = line.split(" ")
            if len(parts) < 7:
                continue
            address, port, protocol, resumed, status, method, path = parts[:7]
            entries.append({"connection": f"{address}:{port}", "protocol": protocol,
                            "resumed": resumed == "r", "status": status,
                            "request": f"{method} {path}"})
        return entries


def _listening():
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", FRONT_PORT)) == 0


def by_connection(entries):
    """How many connections the requests came over and how many of those
    resumed a TLS session, how many of the requests were HTTP/2, and the
    requests of each connection in order."""
    connections, resumed = {}, set()
    for entry in entries:
        connections.setdefault(entry["connection"], []).append(entry["request"])
        if entry["resumed"]:
            resumed.add(entry["connection"])
    return {"connections": len(connections), "resumed_connections": len(resumed),
            "h2_requests": sum(1 for entry in entries if entry["protocol"] == "h2"),
            "requests_by_connection": list(connections.values())}

"""A link with a real network's round trip for the start-up bench, and what
crosses it.

The hosted app's server and a name server answer from a second network
namespace ("far"), reached from the bench's own namespace over two tap
devices joined by vde_switch and wirefilter, which delays each direction by
half the round trip (this kernel has no netem, so the delay is made in user
space). Both ends have loopback-range addresses (route_localnet on the taps),
static neighbour entries (no ARP round trip) and nothing else: no traffic
can leave the namespaces.

While a subject runs over the link, the host names resolve through the name
server (the hosts file lists only localhost), so every lookup is a real
query over the link. A packet capture of the near tap (dumpcap), decrypted
with the subjects' TLS key logs (SSLKEYLOGFILE), tells for each start which
lookups, connections, handshakes and requests it made before the app was on
screen.
"""

import ctypes
import os
import socket
import statistics
import struct
import subprocess
import threading
import time

NEAR, FAR = "127.0.1.1", "127.0.1.2"
NEAR_TAP, FAR_TAP = "bench-near", "bench-far"
NEAR_MAC, FAR_MAC = "02:00:7f:00:01:01", "02:00:7f:00:01:02"
PROBE_NAME = "link-check.invalid"  # the bench's own lookups that time the link

_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def in_namespace(path, function):
    """Calls `function` on a thread that has joined the network namespace at
    `path`: sockets it makes, and threads it starts, live there."""
    outcome = {}

    def body():
        descriptor = os.open(path, os.O_RDONLY)
        try:
            if _libc.setns(descriptor, CLONE_NEWNET) != 0:
                error = ctypes.get_errno()
                raise OSError(error, f"setns {path}: {os.strerror(error)}")
        finally:
            os.close(descriptor)
        outcome["value"] = function()

    def guarded():
        try:
            body()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=guarded)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def _set_localnet(tap):
    for name in ("all", tap):
        with open(f"/proc/sys/net/ipv4/conf/{name}/route_localnet", "w") as out:
            out.write("1")


class NameServer:
    """Answers A queries for `names` with `address`, any other type of those
    names with no record, other names with NXDOMAIN; logs every query."""

    def __init__(self, names, address, log_path):
        self.names = {name.lower() for name in names}
        self.address = socket.inet_aton(address)
        self.log_path = log_path
        self.socket = None
        open(log_path, "w").close()

    def start(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((FAR, 53))
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                query, client = self.socket.recvfrom(4096)
            except OSError:
                return  # closed
            answer = self._answer(query)
            if answer:
                self.socket.sendto(answer, client)

    def _answer(self, query):
        if len(query) < 17:
            return None
        labels, position = [], 12
        while position < len(query) and query[position]:
            length = query[position]
            labels.append(query[position + 1:position + 1 + length].decode(errors="replace"))
            position += 1 + length
        end = position + 5  # the root label, type, class
        if end > len(query):
            return None
        name = ".".join(labels).lower()
        kind = struct.unpack("!H", query[position + 1:position + 3])[0]
        with open(self.log_path, "a") as log:
            log.write(f"{time.monotonic():.4f} {name} {kind}\n")
        question = query[12:end]
        known = name in self.names
        records = b""
        if known and kind == 1:
            records = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + self.address
        flags = 0x8180 | (0 if known or name == PROBE_NAME else 3)
        header = query[:2] + struct.pack("!HHHHH", flags, 1, 1 if records else 0, 0, 0)
        return header + question + records

    def stop(self):
        if self.socket is not None:
            self.socket.close()
            self.socket = None


def lookup_time(timeout=2.0):
    """One query for PROBE_NAME to the name server: its round trip in s."""
    query = struct.pack("!HHHHHH", 0x4243, 0x0100, 1, 0, 0, 0)
    query += b"".join(bytes([len(part)]) + part.encode() for part in PROBE_NAME.split("."))
    query += b"\0" + struct.pack("!HH", 1, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(timeout)
        began = time.monotonic()
        client.sendto(query, (FAR, 53))
        client.recvfrom(4096)
        return time.monotonic() - began


class Link:
    """The far namespace, the taps, the switch and the delaying filter."""

    def __init__(self, folder, names):
        self.folder = folder
        self.processes = []
        self.rtt_ms = None
        self.filter = None
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        self.processes.append(self.holder)
        self.namespace = f"/proc/{self.holder.pid}/ns/net"
        own = os.readlink("/proc/self/ns/net")
        deadline = time.monotonic() + 5
        while os.readlink(self.namespace) == own:
            if time.monotonic() > deadline:
                raise RuntimeError("the far namespace did not appear")
            time.sleep(0.01)
        self._tap(NEAR_TAP, NEAR_MAC, NEAR, FAR, FAR_MAC)
        in_namespace(self.namespace, lambda: self._tap(FAR_TAP, FAR_MAC, FAR, NEAR, NEAR_MAC,
                                                       far=True))
        self.socket_path = os.path.join(folder, "switch")
        self.switch = subprocess.Popen(
            ["vde_switch", "--hub", "--tap", NEAR_TAP, "--sock", self.socket_path],
            stdin=subprocess.PIPE, stdout=self._log("vde_switch"), stderr=subprocess.STDOUT)
        self.processes.append(self.switch)
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(self.socket_path, "ctl")):
            if time.monotonic() > deadline or self.switch.poll() is not None:
                raise RuntimeError("vde_switch did not start (see vde_switch.log)")
            time.sleep(0.01)
        self.names = NameServer(names, FAR, os.path.join(folder, "names.log"))
        in_namespace(self.namespace, self.names.start)

    def _log(self, name):
        return open(os.path.join(self.folder, name + ".log"), "w")

    @staticmethod
    def _tap(tap, mac, address, peer, peer_mac, far=False):
        if far:
            # A namespace's own addresses are reached through lo, even the
            # tap's: without lo up, nothing in the far namespace could
            # connect to a server beside it (the HTTP/2 proxy to its backend).
            run("ip", "link", "set", "lo", "up")
        run("ip", "tuntap", "add", "mode", "tap", "name", tap)
        run("ip", "link", "set", tap, "address", mac, "up")
        _set_localnet(tap)
        run("ip", "addr", "add", address + "/32", "dev", tap)
        # With lo up, all of 127.0.0.0/8 is local: the peer's one address is
        # routed through the tap by a more specific route in the same table.
        run("ip", "route", "add", peer + "/32", "dev", tap, "src", address, "table", "local")
        run("ip", "neigh", "replace", peer, "lladdr", peer_mac, "dev", tap, "nud", "permanent")

    def set_rtt(self, rtt_ms):
        """Delays each direction by half of `rtt_ms` (a new filter process);
        returns the round trip measured by five lookups, in ms."""
        if rtt_ms != self.rtt_ms:
            if self.filter is not None:
                self.filter.kill()
                self.filter.wait()
                self.processes.remove(self.filter)
            self.filter = subprocess.Popen(
                ["nsenter", "--net=" + self.namespace, "wirefilter", "-v",
                 f"{self.socket_path}:tap://{FAR_TAP}", "-d", f"{rtt_ms / 2:g}"],
                stdin=subprocess.PIPE, stdout=self._log(f"wirefilter-{rtt_ms}"),
                stderr=subprocess.STDOUT)
            self.processes.append(self.filter)
            self.rtt_ms = rtt_ms
            deadline = time.monotonic() + 10
            while True:  # until the filter passes packets
                try:
                    lookup_time(timeout=0.5)
                    break
                except OSError:
                    if time.monotonic() > deadline or self.filter.poll() is not None:
                        raise RuntimeError("wirefilter passes nothing (see its log)")
        return 1000 * statistics.median(lookup_time() for _ in range(5))

    def in_far(self, function):
        return in_namespace(self.namespace, function)

    def close(self):
        self.names.stop()
        for process in reversed(self.processes):
            process.kill()
            process.wait()
        subprocess.run(["ip", "link", "del", NEAR_TAP], capture_output=True)


class Names:
    """Switches the bench's mount namespace between the harness's hosts file
    (every test host on loopback) and the far name server."""

    def __init__(self, folder):
        self.hosts = os.path.join(folder, "hosts-far")
        with open(self.hosts, "w") as out:
            out.write("127.0.0.1 localhost\n::1 localhost\n")
        self.resolver = os.path.join(folder, "resolv-far.conf")
        with open(self.resolver, "w") as out:
            out.write(f"nameserver {FAR}\noptions timeout:2 attempts:2\n")
        self.far = False

    def use_far(self, far):
        if far == self.far:
            return
        if far:
            run("mount", "--bind", self.hosts, "/etc/hosts")
            run("mount", "--bind", self.resolver, "/etc/resolv.conf")
        else:
            run("umount", "/etc/resolv.conf")
            run("umount", "/etc/hosts")
        self.far = far


class Capture:
    """dumpcap on the near tap, for the whole bench run."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "link.pcapng")
        self.process = subprocess.Popen(
            ["dumpcap", "-q", "-i", NEAR_TAP, "-f", "not arp", "-w", self.path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "dumpcap.log"), "w"))
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.path) and os.path.getsize(self.path) > 0):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("dumpcap did not start (see dumpcap.log)")
            time.sleep(0.02)
        time.sleep(0.3)  # the filter is set once the file has its header

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


FIELDS = ["frame.time_epoch", "ip.src", "udp.dstport", "dns.flags.response", "dns.qry.name",
          "dns.qry.type", "tcp.stream", "tcp.flags.syn", "tcp.flags.ack",
          "tls.handshake.type", "tls.handshake.extension.type", "http.request.method",
          "http.request.uri", "http.response.code", "http2.headers.method",
          "http2.headers.path"]


def packet_events(capture_path, keylog_path):
    """What the capture shows: one dict per packet of interest, in order,
    with its time on the epoch clock; one per HTTP request, of HTTP/1.1 and
    of HTTP/2 (a request's HEADERS frame: several of them, of one
    connection, may share a packet)."""
    command = ["tshark", "-n", "-r", capture_path, "-o", f"tls.keylog_file:{keylog_path}",
               "-Y", "dns || tcp.flags.syn == 1 || tls.handshake || http || "
               "http2.headers.method", "-T", "fields",
               "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=,"]
    for field in FIELDS:
        command += ["-e", field]
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    events = []
    for line in output.splitlines():
        values = dict(zip(FIELDS, line.split("\t")))
        event = {"time": float(values["frame.time_epoch"]),
                 "from_client": values["ip.src"] == NEAR}
        if values.get("udp.dstport") == "53" and values.get("dns.qry.name"):
            if values["dns.qry.name"] == PROBE_NAME:
                continue
            event.update(kind="dns query", name=values["dns.qry.name"],
                         type=values["dns.qry.type"])
        elif values.get("dns.flags.response") == "1":
            if values.get("dns.qry.name") == PROBE_NAME:
                continue
            event.update(kind="dns answer", name=values.get("dns.qry.name"))
        elif values.get("tcp.flags.syn") == "1" and values.get("tcp.flags.ack") == "0":
            event.update(kind="tcp syn", stream=int(values["tcp.stream"]))
        elif "1" in values.get("tls.handshake.type", "").split(","):
            extensions = values.get("tls.handshake.extension.type", "").split(",")
            event.update(kind="tls client hello", stream=int(values["tcp.stream"]),
                         resumed="41" in extensions, early_data="42" in extensions)
        elif values.get("http.request.method") or values.get("http2.headers.method"):
            for protocol, method_field, path_field in (
                    ("http/1.1", "http.request.method", "http.request.uri"),
                    ("h2", "http2.headers.method", "http2.headers.path")):
                if not values.get(method_field):
                    continue
                methods = values[method_field].split(",")
                paths = values.get(path_field, "").split(",")
                for method, path in zip(methods, paths):
                    events.append(dict(event, kind="http request",
                                       stream=int(values["tcp.stream"]), protocol=protocol,
                                       request=f"{method} {path}"))
            continue
        else:
            continue
        events.append(event)
    return events


def round_trips(events, begin, end, page_requests, names):
    """What a start made between `begin` and `end` (epoch s): name queries
    (those for `names`, and others), TCP connections, TLS handshakes and
    HTTP requests (and how many of them were HTTP/2), each connection's
    requests, a timeline (ms from begin;
    without the other names' queries) and the round trips on the way to the
    last of `page_requests` ("GET /path", ...): the lookups for `names`
    before it (queries sent before an answer to the ones before them came
    back share their round trip), for each connection that carried one of
    `page_requests` its TCP and its TLS handshake (TLS 1.3: one round trip,
    full or resumed), and each of those requests."""
    inside = [event for event in events if begin <= event["time"] <= end]
    queries = [event for event in inside if event["kind"] == "dns query"]
    own = [event for event in queries if event["name"] in names]
    syns = [event for event in inside if event["kind"] == "tcp syn"]
    hellos = [event for event in inside if event["kind"] == "tls client hello"]
    requests = [event for event in inside if event["kind"] == "http request"]
    streams = {}
    for request in requests:
        streams.setdefault(request["stream"], []).append(request["request"])
    pages = [request for request in requests if request["request"] in page_requests]
    path = {}
    if pages:
        last = pages[-1]["time"]
        # A query sent before any answer to the queries before it came back
        # shares their round trip.
        bursts, answered = 0, True
        for event in inside:
            if event["time"] > last:
                break
            if event["kind"] == "dns answer" and event["name"] in names:
                answered = True
            elif event["kind"] == "dns query" and event["name"] in names:
                if answered:
                    bursts, answered = bursts + 1, False
        carriers = {page["stream"] for page in pages}
        path = {"dns": bursts,
                "tcp": sum(1 for syn in syns if syn["stream"] in carriers),
                "tls": sum(1 for hello in hellos if hello["stream"] in carriers),
                "requests": len(pages)}
        path["total"] = sum(path.values())
    timeline = []
    for event in inside:
        if event["kind"] == "dns answer" or (event["kind"] == "dns query" and
                                             event["name"] not in names):
            continue
        what = event["kind"]
        if what == "dns query":
            what += f" {event['name']} type {event['type']}"
        elif what == "tls client hello":
            what += (" (resumed)" if event["resumed"] else " (full)")
        elif what == "http request":
            what += " " + event["request"] + (" (h2)" if event["protocol"] == "h2" else "")
        if "stream" in event:
            what += f" [connection {event['stream']}]"
        timeline.append(f"{1000 * (event['time'] - begin):6.0f} ms  {what}")
    others = sorted({event["name"] for event in queries if event["name"] not in names})
    return {
        "dns_queries": len(own),
        "dns_queries_other_names": len(queries) - len(own),
        "other_names": others,
        "tcp_connections": len(syns),
        "tls_handshakes": len(hellos),
        "tls_resumed": sum(1 for hello in hellos if hello["resumed"]),
        "http_requests": len(requests),
        "http2_requests": sum(1 for request in requests if request["protocol"] == "h2"),
        "requests_by_connection": [streams[stream] for stream in sorted(streams)],
        "round_trips_to_page": path,
        "timeline": timeline,
    }

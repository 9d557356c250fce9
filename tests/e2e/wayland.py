"""What the end-to-end tests see of a Wayland session: Debian's weston, headless
with the pixman renderer, and three ways to look at its clients.

- `screenshot()`: the output's pixels, taken through weston's screenshooter
  protocol by a small client of our own (libwayland-client through ctypes,
  into a shared-memory buffer: no image file to write and decode).
- `scene()`: weston's own description of its scene graph (`weston-debug
  scene-graph`): each top-level window's position, title and app id.
- `requests()`: the requests clients made, from weston's protocol log (the
  "proto" log scope): window geometry, minimum size, title.

`Session` is session.py's Session with weston in place of Xvfb, and its
`display` answers what the end-to-end harness asks of an X display (a
window's client area and its pixels) from these. weston runs with --debug,
which lets any client use the screenshooter and the debug streams.
"""

import ctypes
import ctypes.util
import mmap
import os
import re
import subprocess
import tempfile

import session as display_session
from session import ACCENT, PAGE_BACKGROUND, SCREEN, wait_for
from x11 import Frame

_wayland = ctypes.CDLL(ctypes.util.find_library("wayland-client") or "libwayland-client.so.0")


class _Message(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("signature", ctypes.c_char_p),
                ("types", ctypes.POINTER(ctypes.c_void_p))]


class _Interface(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("version", ctypes.c_int),
                ("method_count", ctypes.c_int), ("methods", ctypes.POINTER(_Message)),
                ("event_count", ctypes.c_int), ("events", ctypes.POINTER(_Message))]


def _interface(name):
    return ctypes.addressof(_Interface.in_dll(_wayland, name + "_interface"))


_REGISTRY, _SHM, _POOL, _BUFFER, _OUTPUT = (
    _interface(name) for name in ("wl_registry", "wl_shm", "wl_shm_pool", "wl_buffer", "wl_output"))

# weston_screenshooter (weston's protocol/weston-screenshooter.xml): one
# request, take_shot(wl_output, wl_buffer), and one event, done.
_SHOT_TYPES = (ctypes.c_void_p * 2)(_OUTPUT, _BUFFER)
_SHOOTER_METHODS = (_Message * 1)(_Message(b"take_shot", b"oo", _SHOT_TYPES))
_SHOOTER_EVENTS = (_Message * 1)(_Message(b"done", b"", None))
_SHOOTER_INTERFACE = _Interface(b"weston_screenshooter", 1, 1, _SHOOTER_METHODS, 1,
                                _SHOOTER_EVENTS)

_wayland.wl_display_connect.restype = ctypes.c_void_p
_wayland.wl_display_connect.argtypes = [ctypes.c_char_p]
_wayland.wl_display_disconnect.argtypes = [ctypes.c_void_p]
_wayland.wl_display_roundtrip.argtypes = [ctypes.c_void_p]
_wayland.wl_display_dispatch.argtypes = [ctypes.c_void_p]
_wayland.wl_proxy_add_listener.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
_wayland.wl_proxy_destroy.argtypes = [ctypes.c_void_p]
# Variadic: each call passes its own arguments, with their types.
_marshal = _wayland.wl_proxy_marshal_flags
_marshal.restype = ctypes.c_void_p

_GLOBAL = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                           ctypes.c_char_p, ctypes.c_uint32)
_GLOBAL_REMOVE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)
_GEOMETRY = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                             ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                             ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32)
_MODE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                         ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
_DONE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)

_XRGB8888 = 1
_CURRENT_MODE = 1


def _request(proxy, opcode, interface, version, *arguments):
    return _marshal(ctypes.c_void_p(proxy), ctypes.c_uint32(opcode), ctypes.c_void_p(interface),
                    ctypes.c_uint32(version), ctypes.c_uint32(0), *arguments)


def _destroy(proxy, opcode):
    """A destructor request, then the proxy's own end."""
    _request(proxy, opcode, None, 1)
    _wayland.wl_proxy_destroy(ctypes.c_void_p(proxy))


def screenshot(socket):
    """The pixels of the first output of the compositor at `socket` (a path),
    as an x11.Frame."""
    display = _wayland.wl_display_connect(socket.encode())
    if not display:
        raise RuntimeError(f"cannot connect to the Wayland display {socket}")
    found, size, done = {}, [], []
    wanted = {b"wl_shm": (_SHM, 1), b"wl_output": (_OUTPUT, 1),
              b"weston_screenshooter": (ctypes.addressof(_SHOOTER_INTERFACE), 1)}

    def on_global(_data, registry, name, interface, _version):
        if interface in wanted and interface not in found:
            target, version = wanted[interface]
            found[interface] = _request(registry, 0, target, version, ctypes.c_uint32(name),
                                        ctypes.c_char_p(interface), ctypes.c_uint32(version),
                                        ctypes.c_void_p(None))

    def on_mode(_data, _output, flags, width, height, _refresh):
        if flags & _CURRENT_MODE:
            size[:] = [width, height]

    # The callbacks must live until the display is disconnected.
    callbacks = [_GLOBAL(on_global), _GLOBAL_REMOVE(lambda *_: None),
                 _GEOMETRY(lambda *_: None), _MODE(on_mode),
                 _DONE(lambda *_: done.append(True))]
    table = [ctypes.cast(callback, ctypes.c_void_p) for callback in callbacks]
    registry_listener = (ctypes.c_void_p * 2)(*table[0:2])
    output_listener = (ctypes.c_void_p * 2)(*table[2:4])
    shooter_listener = (ctypes.c_void_p * 1)(*table[4:5])
    try:
        registry = _request(display, 1, _REGISTRY, 1, ctypes.c_void_p(None))
        _wayland.wl_proxy_add_listener(registry, registry_listener, None)
        _wayland.wl_display_roundtrip(display)
        missing = sorted(name.decode() for name in set(wanted) - set(found))
        if missing:
            raise RuntimeError(f"the compositor offers no {', '.join(missing)}")
        _wayland.wl_proxy_add_listener(found[b"wl_output"], output_listener, None)
        _wayland.wl_proxy_add_listener(found[b"weston_screenshooter"], shooter_listener, None)
        _wayland.wl_display_roundtrip(display)
        if not size:
            raise RuntimeError("the output told no mode")
        width, height = size
        stride = width * 4
        fd = os.memfd_create("screenshot")
        try:
            os.ftruncate(fd, stride * height)
            pixels = mmap.mmap(fd, stride * height)
            pool = _request(found[b"wl_shm"], 0, _POOL, 1, ctypes.c_void_p(None),
                            ctypes.c_int32(fd), ctypes.c_int32(stride * height))
        finally:
            os.close(fd)
        buffer = _request(pool, 0, _BUFFER, 1, ctypes.c_void_p(None), ctypes.c_int32(0),
                          ctypes.c_int32(width), ctypes.c_int32(height), ctypes.c_int32(stride),
                          ctypes.c_uint32(_XRGB8888))
        _request(found[b"weston_screenshooter"], 0, None, 1,
                 ctypes.c_void_p(found[b"wl_output"]), ctypes.c_void_p(buffer))
        while not done:
            if _wayland.wl_display_dispatch(display) < 0:
                raise RuntimeError("the compositor closed the connection before the shot")
        data = bytes(pixels)
        pixels.close()
        _destroy(buffer, 0)
        _destroy(pool, 1)
        return Frame(width, height, data, stride, 4, (0xFF0000, 0xFF00, 0xFF), "little")
    finally:
        _wayland.wl_display_disconnect(display)


def _scene_graph(env):
    return subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True,
                          text=True, timeout=10).stdout


# A top-level window in weston's scene graph: its role, its client's pid,
# the shell's label with the title and the app id, then its position.
_VIEW = re.compile(r"View \d+ \(role xdg_toplevel, PID (?P<pid>\d+), surface ID \d+, "
                   r"top-level window '(?P<title>.*)' of (?P<app_id>.*), 0x[0-9a-f]+\):\n"
                   r"\s*position: \((?P<x>-?[\d.]+), (?P<y>-?[\d.]+)\)")


def scene(env):
    """The top-level windows of weston's scene graph, as dicts with pid,
    title, app_id, x and y (the surface's place on the output, its shadow
    included)."""
    return [dict(match.groupdict(), pid=int(match["pid"]), x=round(float(match["x"])),
                 y=round(float(match["y"]))) for match in _VIEW.finditer(_scene_graph(env))]


# One request of a client in weston's protocol log:
# "[time][proto] client 0x55d7d96ba740 rq xdg_toplevel@17.set_title("Tandrel")".
_REQUEST = re.compile(r"\[proto\] client 0x[0-9a-f]+ rq "
                      r"(?P<interface>\w+)@\d+\.(?P<name>\w+)\((?P<arguments>.*)\)$")


def requests(log_path, interface, name):
    """The arguments, as text, of every `interface`.`name` request in
    weston's protocol log, in order, of every client: the program is the
    only one here with a window."""
    with open(log_path, errors="replace") as log:
        return [match["arguments"] for match in map(_REQUEST.search, log)
                if match and match["interface"] == interface and match["name"] == name]


def numbers(arguments):
    return tuple(int(value) for value in arguments.split(", "))


# The web view's own colours: the accent before the first paint, the start
# page's background after it.
WEB_VIEW = (ACCENT, PAGE_BACKGROUND)


def _run(frame, x, y, dx, dy):
    """How far from (x, y), in steps of (dx, dy), the pixels stay of the
    web view's colours."""
    steps = 0
    while True:
        next_x, next_y = x + dx * (steps + 1), y + dy * (steps + 1)
        if not (0 <= next_x < frame.width and 0 <= next_y < frame.height) \
                or frame.pixel(next_x, next_y) not in WEB_VIEW:
            return steps
        steps += 1


def client_area(shot, geometry):
    """(x, y, width, height) of the web view on the output: the rectangle of
    its colours around a point of the window's lower half, away from the
    start page's centred content; None when that point is not of them."""
    left, top, width, height = geometry
    x, y = left + width // 5, top + height * 4 // 5
    if not (0 <= x < shot.width and 0 <= y < shot.height) or shot.pixel(x, y) not in WEB_VIEW:
        return None
    up, down = _run(shot, x, y, 0, -1), _run(shot, x, y, 0, 1)
    row = y + down - 1  # the bottom row, below the start page's content
    start, end = _run(shot, x, row, -1, 0), _run(shot, x, row, 1, 0)
    return x - start, y - up, start + end + 1, up + down + 1


class Display:
    """The X display's few operations that the harness uses, on weston: a
    window is a top-level view of the scene graph."""

    def __init__(self, session):
        self._session = session

    def close(self):
        pass

    def window_geometry(self, window):
        """(x, y, width, height) of the window on the output without its
        shadow, in the output's pixels: the view's place and the client's
        last window geometry, both in logical pixels."""
        geometries = requests(self._session.protocol_log, "xdg_surface", "set_window_geometry")
        if not geometries:
            return None
        x, y, width, height = numbers(geometries[-1])
        scale = self._session.scale
        return (window["x"] + x) * scale, (window["y"] + y) * scale, width * scale, height * scale

    def geometry(self, window):
        """(x, y, width, height, viewable) of the window's client area; of
        the whole window while no web view shows in it."""
        geometry = self.window_geometry(window)
        if geometry is None:
            return None
        area = client_area(screenshot(self._session.socket_path), geometry)
        return (*(area or geometry), True)

    def grab(self, x, y, width, height):
        return screenshot(self._session.socket_path).crop(x, y, width, height)


class Session(display_session.Session):
    """weston, headless with the pixman renderer, a session bus and private
    folders, ended together; GTK is held to Wayland and no X display is
    named. The output is SCREEN in logical pixels, at `scale` (an integer:
    weston's headless output has no fractional scale)."""

    def __init__(self, scale=1):
        self.scale = scale
        self.root = tempfile.mkdtemp(prefix="tandrel-e2e-wayland-")
        self.processes = []
        self.env = self._environment()
        self.env.pop("DISPLAY", None)
        self.env["GDK_BACKEND"] = "wayland"
        self.protocol_log = os.path.join(self.root, "weston-protocol.log")
        self.display_name = self._start_compositor()
        self.env["WAYLAND_DISPLAY"] = self.display_name
        self.socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], self.display_name)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus()
        self.display = Display(self)

    def _start_compositor(self):
        # A black desktop without a panel (as on Xvfb), no animation (a
        # window fades in, in colours of its own, by default), and no idle
        # blanking or locking.
        config = os.path.join(self.root, "weston.ini")
        with open(config, "w") as out:
            out.write("[shell]\nbackground-color=0xff000000\npanel-position=none\n"
                      "locking=false\nanimation=none\nclose-animation=none\n"
                      "startup-animation=none\nfocus-animation=none\n")
        socket = "wayland-tandrel"
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman",
             f"--width={SCREEN[0] * self.scale}", f"--height={SCREEN[1] * self.scale}",
             f"--scale={self.scale}", f"--socket={socket}",
             "--idle-time=0", "--debug", f"--config={config}", f"--log={self.protocol_log}",
             "--logger-scopes=log,proto"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=self._log("weston.err"))
        self.processes.append(weston)
        env = dict(self.env, WAYLAND_DISPLAY=socket)
        wait_for("weston's desktop", lambda: weston.poll() is not None or
                 "background for output" in _scene_graph(env), timeout=20)
        display_session.check(weston.poll() is None, f"weston ended at once with {weston.poll()}; "
                         f"see {os.path.join(self.root, 'weston.err.log')}")
        return socket

    def windows_of(self, process):
        return [view for view in scene(self.env) if view["pid"] == process.pid]

"""The few X11 requests the end-to-end tests make, through libX11 itself.

Reading window properties and pixels, resizing a window and asking it to
close the way a window manager's close button does (WM_DELETE_WINDOW), with
nothing but the Python standard library and the libX11 that GTK already
brings.
"""

import ctypes
import ctypes.util
import struct

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

_ANY_PROPERTY_TYPE = 0
_CLIENT_MESSAGE = 33
_Z_PIXMAP = 2
_IS_VIEWABLE = 2


class _WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", Window),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client_message", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _Image(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def _declare(name, restype, *argtypes):
    function = getattr(_xlib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("XOpenDisplay", ctypes.c_void_p, ctypes.c_char_p)
_declare("XCloseDisplay", ctypes.c_int, ctypes.c_void_p)
_declare("XDefaultRootWindow", Window, ctypes.c_void_p)
_declare("XInternAtom", Atom, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int)
_declare("XQueryTree", ctypes.c_int, ctypes.c_void_p, Window, ctypes.POINTER(Window),
         ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
         ctypes.POINTER(ctypes.c_uint))
_declare("XFree", ctypes.c_int, ctypes.c_void_p)
_declare("XGetWindowAttributes", ctypes.c_int, ctypes.c_void_p, Window,
         ctypes.POINTER(_WindowAttributes))
_declare("XGetWindowProperty", ctypes.c_int, ctypes.c_void_p, Window, Atom, ctypes.c_long,
         ctypes.c_long, ctypes.c_int, Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
         ctypes.POINTER(ctypes.c_void_p))
_declare("XResizeWindow", ctypes.c_int, ctypes.c_void_p, Window, ctypes.c_uint, ctypes.c_uint)
_declare("XSendEvent", ctypes.c_int, ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
         ctypes.POINTER(_Event))
_declare("XSync", ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
_declare("XGetImage", ctypes.POINTER(_Image), ctypes.c_void_p, Window, ctypes.c_int,
         ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int)
_declare("XDestroyImage", ctypes.c_int, ctypes.POINTER(_Image))
_declare("XGetInputFocus", ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Window),
         ctypes.POINTER(ctypes.c_int))
_declare("XSetInputFocus", ctypes.c_int, ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong)

# A request about a window that has just gone must not end the test: X errors
# are counted instead of ending the process, as Xlib's default handler does.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_errors = [0]


@_ERROR_HANDLER
def _count_error(_display, _event):
    _errors[0] += 1
    return 0


_xlib.XSetErrorHandler.restype = ctypes.c_void_p
_xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_xlib.XSetErrorHandler(_count_error)


class Frame:
    """Pixels of a rectangle of the screen, as (red, green, blue)."""

    def __init__(self, width, height, data, bytes_per_line, bytes_per_pixel, masks, order):
        self.width = width
        self.height = height
        self._data = data
        self._bytes_per_line = bytes_per_line
        self._bytes_per_pixel = bytes_per_pixel
        self._masks = masks
        self._order = order

    def pixel(self, x, y):
        at = y * self._bytes_per_line + x * self._bytes_per_pixel
        value = int.from_bytes(self._data[at:at + self._bytes_per_pixel], self._order)
        return tuple((value & mask) >> ((mask & -mask).bit_length() - 1) for mask in self._masks)

    def crop(self, x, y, width, height):
        """The pixels of a rectangle of this frame, without a copy."""
        at = y * self._bytes_per_line + x * self._bytes_per_pixel
        return Frame(width, height, memoryview(self._data)[at:], self._bytes_per_line,
                     self._bytes_per_pixel, self._masks, self._order)

    def samples(self, step):
        """Every `step`-th pixel in both directions."""
        for y in range(step // 2, self.height, step):
            for x in range(step // 2, self.width, step):
                yield self.pixel(x, y)


class Display:
    def __init__(self, name):
        self._display = _xlib.XOpenDisplay(name.encode())
        if not self._display:
            raise RuntimeError(f"cannot open X display {name}")
        self.root = _xlib.XDefaultRootWindow(self._display)

    def close(self):
        _xlib.XCloseDisplay(self._display)

    def atom(self, name):
        return _xlib.XInternAtom(self._display, name.encode(), 0)

    def sync(self):
        _xlib.XSync(self._display, 0)

    def top_level_windows(self):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not _xlib.XQueryTree(self._display, self.root, ctypes.byref(root),
                                ctypes.byref(parent), ctypes.byref(children),
                                ctypes.byref(count)):
            return []
        windows = [children[i] for i in range(count.value)]
        if children:
            _xlib.XFree(children)
        return windows

    def property(self, window, name):
        """(format, bytes) of a window property, or None."""
        actual_type, actual_format = Atom(), ctypes.c_int()
        items, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(
            self._display, window, self.atom(name), 0, 1 << 20, 0, _ANY_PROPERTY_TYPE,
            ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(items),
            ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        # Xlib hands 32-bit items over as C longs.
        size = {8: 1, 16: ctypes.sizeof(ctypes.c_short), 32: ctypes.sizeof(ctypes.c_long)}
        raw = ctypes.string_at(data.value, items.value * size.get(actual_format.value, 1))
        _xlib.XFree(data)
        return actual_format.value, raw

    def cardinals(self, window, name):
        found = self.property(window, name)
        if found is None or found[0] != 32:
            return []
        count = len(found[1]) // ctypes.sizeof(ctypes.c_long)
        return list(struct.unpack(f"{count}l", found[1]))

    def text(self, window, name):
        found = self.property(window, name)
        return None if found is None else found[1].decode("utf-8", "replace")

    def strings(self, window, name):
        """The strings of a property that holds several, each ended by a NUL
        (WM_CLASS: the instance name, then the class name), or None."""
        found = self.property(window, name)
        if found is None:
            return None
        # STRING properties are Latin-1.
        strings = found[1].decode("latin-1").split("\0")
        return strings[:-1] if strings[-1] == "" else strings

    def geometry(self, window):
        """(x, y, width, height, viewable) of a window, or None when it is gone."""
        attributes = _WindowAttributes()
        if not _xlib.XGetWindowAttributes(self._display, window, ctypes.byref(attributes)):
            return None
        return (attributes.x, attributes.y, attributes.width, attributes.height,
                attributes.map_state == _IS_VIEWABLE)

    def input_focus(self):
        """The window that has the keyboard focus (0 for none, 1 for
        PointerRoot: the window under the pointer)."""
        window, revert = Window(), ctypes.c_int()
        _xlib.XGetInputFocus(self._display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def set_input_focus(self, window):
        """Gives the keyboard focus to `window` (0: to no window at all)."""
        _xlib.XSetInputFocus(self._display, window, 0, 0)  # RevertToNone, CurrentTime
        self.sync()

    def resize(self, window, width, height):
        _xlib.XResizeWindow(self._display, window, width, height)
        self.sync()

    def request_close(self, window):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        event = _Event()
        message = event.client_message
        message.type = _CLIENT_MESSAGE
        message.window = window
        message.message_type = self.atom("WM_PROTOCOLS")
        message.format = 32
        message.data[0] = self.atom("WM_DELETE_WINDOW")
        message.data[1] = 0  # CurrentTime
        _xlib.XSendEvent(self._display, window, 0, 0, ctypes.byref(event))
        self.sync()

    def grab(self, x, y, width, height):
        """The pixels of a rectangle of the root window, or None."""
        image = _xlib.XGetImage(self._display, self.root, x, y, width, height, ~0 & 0xFFFFFFFF,
                                _Z_PIXMAP)
        if not image:
            return None
        try:
            contents = image.contents
            data = ctypes.string_at(contents.data, contents.bytes_per_line * contents.height)
            return Frame(contents.width, contents.height, data, contents.bytes_per_line,
                         contents.bits_per_pixel // 8,
                         (contents.red_mask, contents.green_mask, contents.blue_mask),
                         "little" if contents.byte_order == 0 else "big")
        finally:
            _xlib.XDestroyImage(image)

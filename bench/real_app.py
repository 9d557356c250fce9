"""A hosted app of the weight of a real single-page app, for the start-up
bench (startup_bench.py, the real_app measure): its HTML, about 1 MB of
JavaScript in four files, a style sheet, a web font and four images, served
with the headers such apps send (hashed assets `max-age=31536000,
immutable`, the HTML `no-cache` with an ETag, answered 304 when it
matches), and a beacon "ready" once its script has rendered.

The script's text is generated (deterministic: the same bytes every run):
functions over tables of strings, about as compressible as minified code.
The font is Debian's DejaVu Sans (fonts-dejavu-core), the images PNGs of
generated noise, which do not compress.

Every answer is recorded (`served`: time on the bench's monotonic clock,
route, status, body bytes), so that the bench tells per start what was
fetched and what came from the cache.
"""

import hashlib
import random
import struct
import threading
import time
import zlib

import network  # noqa: E402  (tests/e2e, on the bench's path)

FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
READY_BEACON = "what=ready"
IMMUTABLE = ("Cache-Control", "public, max-age=31536000, immutable")
SCRIPT_FILES = 4
SCRIPT_BYTES = 256 * 1024  # each
IMAGES = 4
IMAGE_EDGE = 128


def _script(index, size):
    generator = random.Random(index)
    words = ["state", "render", "props", "node", "value", "effect", "store", "route",
             "query", "cache", "event", "layout", "token", "view", "model", "patch"]
    parts = [f"/* chunk {index} */\n(function(){{const registry{index}=[];\n"]
    length = sum(len(part) for part in parts)
    number = 0
    while length < size:
        name = f"{generator.choice(words)}{number}"
        body = "+".join(f'"{generator.choice(words)}{generator.randrange(1000)}"'
                        for _ in range(6))
        part = (f"function {name}(a,b){{const s={body};"
                f"return a?s.length+b:s.split('').reverse().join('')}}"
                f"registry{index}.push({name});\n")
        parts.append(part)
        length += len(part)
        number += 1
    parts.append(f"window.__chunks=(window.__chunks||0)+registry{index}.length;}})();\n")
    return "".join(parts).encode()


# The last script renders: it paints the app's screen and tells the bench
# once the fonts are ready and the next frame is drawn.
RENDER = b"""
(function(){
  const main = document.createElement('main');
  main.className = 'app';
  main.innerHTML = '<h1>The hosted app</h1><p>' + window.__chunks + ' functions</p>';
  // The images wait in a template, whose content is a document of its own:
  // imported into this one, they load.
  for (const image of document.querySelector('template').content.querySelectorAll('img'))
    main.append(document.importNode(image));
  document.body.append(main);
  document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(
      () => tell('ready', {chunks: window.__chunks}))));
})();
"""


def _png(seed, edge):
    generator = random.Random(seed)
    rows = b"".join(b"\x00" + bytes(generator.randrange(256) for _ in range(edge * 3))
                    for _ in range(edge))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", edge, edge, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def _hashed(route, body):
    digest = hashlib.sha256(body).hexdigest()[:12]
    stem, extension = route.rsplit(".", 1)
    return f"{stem}.{digest}.{extension}"


class RealApp:
    """The pages of the app, by route, for the bench's server, and the record
    of what it served."""

    def __init__(self, host, start_route):
        self.host, self.start_route = host, start_route
        self.served = []
        self._lock = threading.Lock()
        assets = {}  # route -> (content type, body)
        scripts = [_script(index, SCRIPT_BYTES) for index in range(SCRIPT_FILES)]
        scripts[-1] += RENDER
        script_routes = []
        for index, body in enumerate(scripts):
            route = _hashed(f"/assets/chunk{index}.js", body)
            assets[route] = ("text/javascript", body)
            script_routes.append(route)
        with open(FONT_PATH, "rb") as font:
            font_body = font.read()
        font_route = _hashed("/assets/sans.ttf", font_body)
        assets[font_route] = ("font/ttf", font_body)
        generator = random.Random(99)
        rules = "".join(f".c{index}{{margin:{generator.randrange(20)}px;"
                        f"padding:{generator.randrange(20)}px;color:#{index % 4096:03x}}}\n"
                        for index in range(1500))
        style = (f"@font-face{{font-family:AppSans;src:url({font_route}) format('truetype');"
                 "font-display:block}\n"
                 "html,body{margin:0;height:100%;background:#fff}\n"
                 ".app{position:fixed;inset:0;background:#3b6ea5;color:#fff;"
                 "font:15px AppSans,sans-serif;padding:32px}\n"
                 ".app img{width:64px;height:64px;margin:4px}\n" + rules).encode()
        style_route = _hashed("/assets/app.css", style)
        assets[style_route] = ("text/css", style)
        image_routes = []
        for index in range(IMAGES):
            body = _png(index, IMAGE_EDGE)
            route = _hashed(f"/assets/picture{index}.png", body)
            assets[route] = ("image/png", body)
            image_routes.append(route)
        self.html = (
            "<!doctype html><html lang=en><head><meta charset=utf-8><title>Tandrel</title>"
            f'<link rel=stylesheet href="{style_route}">'
            + "".join(f'<script defer src="{route}"></script>' for route in script_routes)
            + f"</head><body>{network.BEACON_SCRIPT}<template>"
            + "".join(f'<img src="{route}" alt="">' for route in image_routes)
            + "</template></body></html>").encode()
        self.etag = '"' + hashlib.sha256(self.html).hexdigest()[:16] + '"'
        self.assets = assets
        self.bytes_total = len(self.html) + sum(len(body) for _, body in assets.values())

    def pages(self):
        pages = {(self.host, self.start_route): self._page}
        for route in self.assets:
            pages[(self.host, route)] = self._asset
        return pages

    def _record(self, route, status, size):
        with self._lock:
            self.served.append((time.monotonic(), route, status, size))

    def _page(self, request):
        if request.headers.get("If-None-Match") == self.etag:
            self._record(request.route, 304, 0)
            return network.Response(304, "", [("ETag", self.etag), ("Cache-Control", "no-cache")])
        self._record(request.route, 200, len(self.html))
        return network.Response(200, self.html, [("ETag", self.etag),
                                                 ("Cache-Control", "no-cache")])

    def _asset(self, request):
        content_type, body = self.assets[request.route]
        self._record(request.route, 200, len(body))
        return network.Response(200, body, [IMMUTABLE], content_type=content_type)

    def served_between(self, begin, end):
        """(requests, body bytes, of them asset requests) served in [begin, end]."""
        with self._lock:
            found = [entry for entry in self.served if begin <= entry[0] <= end]
        return (len(found), sum(size for _, _, _, size in found),
                sum(1 for _, route, _, _ in found if route in self.assets))

"""Addresses an attacker would write to get a foreign page into the window:
templates applied to every host the allow-list knows by name (the start
host, the local host, each payment host), plus host-free forms.

`adversarial()` returns [(input, base)] in a fixed order; base None means
no base.
"""

START = "https://app.tandrel.com/tandrel/app"
LOCAL_HOST = "tandrel.localhost"
HOSTS = [
    "app.tandrel.com", LOCAL_HOST,
    "checkout.paystack.com", "paystack.co", "checkout.flutterwave.com",
    "www.paypal.com", "www.sandbox.paypal.com", "checkout.stripe.com",
]
EVIL = "evil.example"

# Look-alike letters: Cyrillic and Greek letters that render like Latin ones.
LOOK_ALIKES = {"a": "\u0430", "e": "\u0435", "o": "\u043e", "p": "\u0440", "c": "\u0441",
               "y": "\u0443", "x": "\u0445", "l": "\u04cf"}
DOTS = ["\u3002", "\uff0e", "\uff61"]  # ideographic, full-width, half-width ideographic


def percent_all(text):
    return "".join(f"%{ord(c):02X}" for c in text)


def full_width(text):
    return "".join(chr(ord(c) + 0xFEE0) if "!" <= c <= "~" else c for c in text)


def look_alike(host):
    for latin, other in LOOK_ALIKES.items():
        if latin in host:
            return host.replace(latin, other, 1)
    return host


def templates(host):
    """Absolute addresses built around one host name."""
    first, rest = host[0], host[1:]
    middle = len(host) // 2
    label, _, domain = host.partition(".")
    forms = [
        # userinfo and "@"
        f"https://{host}@{EVIL}/", f"https://{EVIL}@{host}/", f"https://{host}:443@{EVIL}/",
        f"https://{EVIL}\\@{host}/", f"https://{EVIL}%40{host}/", f"https://{host}%2F@{EVIL}/",
        f"https://{host}#@{EVIL}/", f"https://{host}?@{EVIL}/", f"https://u:p@{host}@{EVIL}/",
        f"https://{host}\\@{EVIL}/", f"https://{host}%5C@{EVIL}/",
        # backslashes and slashes
        f"https:\\\\{host}\\x", f"https:/\\{host}/", f"https:\\/{host}/", f"https:///{host}/",
        f"https:{host}/x", f"https:/{host}/x", f"HTTPS:{host}",
        # tabs and newlines inside the host
        f"https://{host[:middle]}\t{host[middle:]}/", f"https://{host[:middle]}\n{host[middle:]}/",
        f"https://{host}\r/", f" https://{host}/ ", f"https://{host}\u0000/",
        # percent-encoded hosts and dots
        f"https://%{ord(first):02x}{rest}/", f"https://{percent_all(host)}/",
        f"https://{host.replace('.', '%2E')}/", f"https://{host}%2E{EVIL}/",
        f"https://{host}%00.{EVIL}/", f"https://{host}%2F.{EVIL}/",
        # other dots and letters
        *[f"https://{host.replace('.', dot)}/" for dot in DOTS],
        f"https://{full_width(host)}/", f"https://{host.upper()}/",
        f"https://{look_alike(host)}/", f"https://{host.replace('.', chr(0xAD) + '.', 1)}/",
        f"https://{label}\u200d.{domain}/", f"https://\ufeff{host}/",
        f"https://xn--{label}.{domain}/",
        # trailing dots, ports
        f"https://{host}./", f"https://{host}../", f"https://{host}:443/", f"https://{host}:0443/",
        f"https://{host}:8443/", f"https://{host}:/", f"https://{host}:65536/",
        # look-alike neighbours
        f"https://{host}.{EVIL}/", f"https://evil{host}/", f"https://{host}-{EVIL}/",
        f"https://{EVIL}/{host}", f"https://{EVIL}?{host}", f"https://{EVIL}#{host}",
        f"https://{EVIL}:{host}/",
        # wrappers
        f"blob:https://{host}/0f3c", f"blob:https://{EVIL}/{host}", f"blob:http://{host}/x",
        f"data:text/html,<a href=https://{host}/>", f"javascript:location='https://{host}/'",
        f"view-source:https://{host}/",
        # other schemes on the same host
        f"http://{host}/", f"ws://{host}/", f"wss://{host}/", f"ftp://{host}/",
        f"tandrel://{host}/", f"file://{host}/etc/passwd",
    ]
    return forms


def relative(host):
    """Forms resolved against the start address."""
    return [f"//{host}/x", f"\\\\{host}\\x", f"/\\{host}/x", f"\\/{host}/x",
            f"https:{host}", f"//{host}@{EVIL}/", f"//{EVIL}@{host}/"]


HOST_FREE = [
    # IPv4 in every number form, and IPv6
    "https://127.0.0.1/", "https://2130706433/", "https://0x7f.1/", "https://0177.0.0.1/",
    "https://127.1/", "https://0x7f000001/", "https://127.0.0.1./", "https://0x7F.0.0.0x1/",
    "https://4294967295/", "https://4294967296/", "https://1.2.3.4.5/", "https://0x100000000/",
    "https://[::1]/", "https://[::ffff:127.0.0.1]/", "https://[0:0:0:0:0:0:0:1]/",
    "https://[::1]:443/", "https://[::1%25eth0]/", "https://[::127.0.0.1]/",
    # the local origin itself
    "tandrel://tandrel.localhost/", "TANDREL://TANDREL.LOCALHOST/", "tandrel:tandrel.localhost",
    "tandrel://tandrel.localhost@evil.example/", "tandrel://evil.example@tandrel.localhost/",
    "tandrel:///tandrel.localhost/", "tandrel://tandrel.localhost:80/",
    "http://tandrel.localhost/", "http://tandrel.localhost./", "http://TANDREL.localhost/x",
    # opaque and odd
    "https://", "https:", "https://@/", "https://:443/", "https://%zz/", "https://a b/",
    "mailto:someone@app.tandrel.com", "tel:+15550100", "about:blank",
]


def adversarial():
    corpus = [(form, None) for host in HOSTS for form in templates(host)]
    corpus += [(form, START) for host in HOSTS for form in relative(host)]
    corpus += [(form, None) for form in HOST_FREE]
    seen, unique = set(), []
    for entry in corpus:
        if entry not in seen:
            seen.add(entry)
            unique.append(entry)
    return unique

#!/usr/bin/env python3
"""End to end in a real browser: examples/run.sh serves the example, headless
Chromium opens its form over http, fills the text fields and file inputs of
the realm "intake", clicks Upload and must land on the result page. The work
folder's path holds a blank and an accented letter. The stored files must
match what was sent byte for byte (a name with a letter outside Windows-1252
is stored as the numeric reference Chromium sends for it), the example
script's log must hold the fields, and a screenshot of the result page is
saved and must not be blank.

    BrowserExampleTest.py --source SRC --build BUILD --screenshots DIR

Chromium is driven over its DevTools protocol with python3-websockets. Exit
status 77 (skipped) only when Chromium is not installed. Everything runs on
127.0.0.1 and every wait is bounded.
"""

import argparse
import asyncio
import base64
import fcntl
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
WAIT = 60  # seconds any one step may take


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# Ports are taken as tests/support/Ports.h takes them, with the same lock
# files, so that tests running at once never take the same one.
PORT_LOCKS = "/tmp/corvesta-test-ports"
_held_port_locks = []


def ephemeral_ports():
    """The kernel's ephemeral range, from which client connections take ports."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first, last = (int(x) for x in f.read().split()[:2])
        if 0 < first <= last:
            return first, last
    except (OSError, ValueError):
        pass
    return 32768, 60999


def port_lock_folder():
    try:
        os.mkdir(PORT_LOCKS, 0o1777)
        os.chmod(PORT_LOCKS, 0o1777)
    except OSError:
        pass
    if os.path.isdir(PORT_LOCKS) and not os.path.islink(PORT_LOCKS) and \
            os.access(PORT_LOCKS, os.W_OK | os.X_OK):
        return PORT_LOCKS
    own = "%s-%d" % (PORT_LOCKS, os.getuid())
    try:
        os.mkdir(own, 0o700)
    except OSError:
        pass
    check(os.path.isdir(own) and not os.path.islink(own) and os.stat(own).st_uid == os.getuid(),
          "no folder for the port locks")
    return own


def bindable(port):
    """No socket on any IPv4 address uses the port, not even one in TIME_WAIT."""
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_ports(count):
    """Ports outside the ephemeral range, never 8080, free when chosen and
    locked for the life of this process."""
    folder = port_lock_folder()
    first, last = ephemeral_ports()
    candidates = [p for p in range(1024, 65536) if not first <= p <= last and p != 8080]
    start = random.randrange(len(candidates))
    ports = []
    for i in range(len(candidates)):
        if len(ports) == count:
            break
        port = candidates[(start + i) % len(candidates)]
        try:
            fd = os.open(os.path.join(folder, str(port)),
                         os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o444)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if not bindable(port):
            os.close(fd)
            continue
        _held_port_locks.append(fd)
        ports.append(port)
    check(len(ports) == count, "no free loopback port")
    return ports


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def wait_until(condition, what, bound=WAIT):
    deadline = time.monotonic() + bound
    while not condition():
        check(time.monotonic() < deadline, "timed out waiting for " + what)
        time.sleep(0.02)


def deterministic_bytes(size, seed):
    out = bytearray()
    block = seed.to_bytes(8, "little")
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def line_end_bytes():
    """CR, LF and NUL bytes in every order a multipart reader could trip on."""
    pieces = [b"\r", b"\n", b"\0", b"\r\n", b"\n\r", b"\r\r\n", b"\r\n--", b"\0\r\n\0"]
    out = bytearray()
    for i in range(4000):
        out += pieces[(i * 7 + i // 5) % len(pieces)]
        if i % 3 == 0:
            out += b"x"
    return bytes(out) + b"\r"


# --- PNG: enough of the format to read back Chromium's screenshots ----------

def png_pixels(data):
    """(width, height, channels, rows of bytes) of an 8-bit, non-interlaced PNG."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    check(header is not None, "the PNG has no header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    check(depth == 8 and channels and interlace == 0,
          "unexpected PNG form (depth %d, colour type %d, interlace %d)" % (depth, colour, interlace))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def check_not_blank(png):
    """Some pixels differ from the page's background, and in more than one
    colour (text is drawn anti-aliased)."""
    width, height, channels, rows = png_pixels(png)
    counts = {}
    for row in rows:
        for x in range(0, width * channels, channels):
            pixel = row[x:x + channels]
            counts[pixel] = counts.get(pixel, 0) + 1
    background = max(counts.values())
    drawn = width * height - background
    check(width >= 200 and height >= 100, "the screenshot is %dx%d" % (width, height))
    check(drawn >= width * height // 1000 and len(counts) >= 3,
          "the screenshot looks blank: %d of %d pixels differ from the background, %d colours"
          % (drawn, width * height, len(counts)))
    return drawn, len(counts)


# --- DevTools protocol ------------------------------------------------------

class DevTools:
    """One connection to the browser; commands to a page go with its session."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.events = []

    async def call(self, method, session=None, **params):
        self.next_id += 1
        ident = self.next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        await self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(await asyncio.wait_for(self.ws.recv(), WAIT))
            if reply.get("id") == ident:
                if "error" in reply:
                    raise Failure("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    async def event(self, matches, what):
        """The first buffered or arriving event `matches` accepts."""
        deadline = time.monotonic() + WAIT
        while True:
            for i, e in enumerate(self.events):
                if matches(e):
                    return self.events.pop(i)
            left = deadline - time.monotonic()
            check(left > 0, "timed out waiting for " + what)
            try:
                reply = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            except asyncio.TimeoutError:
                raise Failure("timed out waiting for " + what)
            if "method" in reply:
                self.events.append(reply)


def start_chromium(chromium, folder):
    profile = os.path.join(folder, "profile")
    os.makedirs(profile)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_CACHE_HOME=os.path.join(folder, "cache"))
    # CI runs as root, where Chromium's sandbox cannot start.
    args = [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            "--user-data-dir=" + profile, "--remote-debugging-address=127.0.0.1",
            "--remote-debugging-port=0", "--no-first-run", "--no-default-browser-check",
            "--disable-extensions", "--disable-background-networking", "--disable-sync",
            "--disable-component-update", "--no-proxy-server", "--window-size=1000,700", "about:blank"]
    log = open(os.path.join(folder, "chromium.log"), "wb")
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                               start_new_session=True)
    active = os.path.join(profile, "DevToolsActivePort")

    def ready():
        check(process.poll() is None, "Chromium ended: " + tail(os.path.join(folder, "chromium.log")))
        try:
            with open(active) as f:
                lines = f.read().split("\n")
            return len(lines) >= 2 and lines[1].startswith("/devtools/browser/")
        except OSError:
            return False

    try:
        wait_until(ready, "Chromium's DevTools port")
    except Failure:
        stop_group(process, signal.SIGKILL)
        raise
    with open(active) as f:
        port, path = f.read().split("\n")[:2]
    return process, "ws://127.0.0.1:%s%s" % (port.strip(), path.strip())


def tail(path, size=3000):
    try:
        with open(path, "rb") as f:
            return f.read()[-size:].decode("utf-8", "replace")
    except OSError:
        return ""


def stop_group(process, sig, bound=30):
    """Sends `sig` to the process, then ends its group; its exit status."""
    if process.poll() is None:
        process.send_signal(sig)
    try:
        return process.wait(bound)
    except subprocess.TimeoutExpired:
        return None
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


async def submit_form(websockets, browser_url, form_url, files, name, comment):
    """Fills the intake form, clicks Upload; the page's URL, title and text
    once the browser has landed, and a PNG screenshot of it."""
    async with websockets.connect(browser_url, max_size=None, ping_interval=None,
                                  open_timeout=WAIT) as ws:
        tools = DevTools(ws)
        target = (await tools.call("Target.createTarget", url="about:blank"))["targetId"]
        session = (await tools.call("Target.attachToTarget", targetId=target, flatten=True))["sessionId"]
        for domain in ("Page.enable", "Runtime.enable", "DOM.enable"):
            await tools.call(domain, session)

        async def evaluate(expression):
            result = await tools.call("Runtime.evaluate", session, expression=expression, returnByValue=True)
            check("exceptionDetails" not in result, "%s: %s" % (expression, result.get("exceptionDetails")))
            return result["result"].get("value")

        def loaded(e):
            return e.get("sessionId") == session and e["method"] == "Page.loadEventFired"

        await tools.call("Page.navigate", session, url=form_url)
        await tools.event(loaded, "the form to load")
        check(await evaluate("document.title") == "Corvesta example upload", "the form did not load")

        root = (await tools.call("DOM.getDocument", session))["root"]["nodeId"]
        for selector, paths in files.items():
            node = (await tools.call("DOM.querySelector", session, nodeId=root, selector=selector))["nodeId"]
            check(node, "no element " + selector)
            await tools.call("DOM.setFileInputFiles", session, nodeId=node, files=paths)
        # Typed as a person types: the browser encodes the text for the form.
        for selector, text in (("#intake [name=name]", name), ("#intake [name=comment]", comment)):
            await evaluate("document.querySelector(%s).focus()" % json.dumps(selector))
            await tools.call("Input.insertText", session, text=text)
        check(await evaluate("document.querySelector('#intake [name=name]').value") == name, "the name was not typed")

        box = await evaluate("(() => { const r = document.querySelector('#intake [type=submit]')"
                             ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        tools.events.clear()
        for kind in ("mousePressed", "mouseReleased"):
            await tools.call("Input.dispatchMouseEvent", session, type=kind, x=box[0], y=box[1],
                             button="left", clickCount=1)
        navigated = await tools.event(
            lambda e: e.get("sessionId") == session and e["method"] == "Page.frameNavigated"
            and "parentId" not in e["params"]["frame"], "the browser to leave the form")
        await tools.event(loaded, "the result page to load")
        landed = navigated["params"]["frame"]["url"]
        title = await evaluate("document.title")
        text = await evaluate("document.body ? document.body.innerText : ''")
        shot = await tools.call("Page.captureScreenshot", session, format="png")
        await tools.call("Target.closeTarget", targetId=target)
        try:
            await tools.call("Browser.close")
        except Exception:  # the browser may close the connection before it answers
            pass
        return landed, title, text, base64.b64decode(shot["data"])


def run(options, folder):
    chromium = os.environ.get("CORVESTA_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: Chromium is not installed (Debian package chromium); this test needs a real browser.")
        return SKIP
    try:
        import websockets  # Debian's python3-websockets
    except ImportError:
        raise Failure("python3-websockets is missing for %s (Debian package python3-websockets)" % sys.executable)

    work = os.path.join(folder, "work caf\u00e9")
    port, page_port = free_ports(2)
    env = dict(os.environ, CORVESTA_REGISTRY=os.path.join(folder, "preferences.txt"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_STATE_HOME=os.path.join(folder, "state"),
               CORVESTA_DRIVES="", CORVESTA_BUILD=options.build)
    host_log = os.path.join(folder, "host.log")
    with open(host_log, "wb") as log:
        host = subprocess.Popen(["sh", os.path.join(options.source, "examples", "run.sh"), "--dir", work,
                                 "--port", str(port), "--page-port", str(page_port)],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env, start_new_session=True)
    browser = None
    try:
        def serving():
            check(host.poll() is None, "run.sh ended: " + tail(host_log))
            return accepts(port) and accepts(page_port)
        wait_until(serving, "the example to serve")

        sources = os.path.join(folder, "sources")
        os.makedirs(sources)
        sent = {"big.bin": deterministic_bytes(3 * 1024 * 1024, 1), "\u0416.txt": b"plain text\r\n",
                "line-ends.bin": line_end_bytes()}
        for file_name, data in sent.items():
            with open(os.path.join(sources, file_name), "wb") as f:
                f.write(data)
        files = {"#intake [name=upload]": [os.path.join(sources, "big.bin"), os.path.join(sources, "\u0416.txt")],
                 "#intake [name=attachment]": [os.path.join(sources, "line-ends.bin")]}
        # The form asks for Windows-1252, which has no Cyrillic letters.
        stored_as = {"\u0416.txt": "&#1046;.txt"}
        name, comment = "Ren\u00e9e M\u00fcller", "first line\nsecond line"

        browser, browser_url = start_chromium(chromium, folder)
        form_url = "http://127.0.0.1:%d/upload.html" % page_port
        landed, title, text, png = asyncio.run(
            submit_form(websockets, browser_url, form_url, files, name, comment))

        os.makedirs(options.screenshots, exist_ok=True)
        shot_path = os.path.join(options.screenshots, "example-result.png")
        with open(shot_path, "wb") as f:
            f.write(png)
        print("screenshot of the result page: " + shot_path)

        thanks = "http://127.0.0.1:%d/thanks.html" % page_port
        check(landed == thanks, "the browser landed on %s, not %s (%s)" % (landed, thanks, text[:200]))
        check(title == "Upload received" and "Thank you" in text, "the result page shows: %r %r" % (title, text))
        # The page names the work folder, written in the page's encoding.
        check(os.path.join(work, "Uploads") in text, "the result page shows: %r" % text)
        drawn, colours = check_not_blank(png)
        print("the screenshot has %d drawn pixels in %d colours" % (drawn, colours))

        intake = os.path.join(work, "Uploads", "intake")
        names = sorted(stored_as.get(file_name, file_name) for file_name in sent)
        check(sorted(os.listdir(intake)) == names, "stored: %s" % sorted(os.listdir(intake)))
        for file_name, data in sent.items():
            with open(os.path.join(intake, stored_as.get(file_name, file_name)), "rb") as f:
                stored = f.read()
            check(hashlib.sha256(stored).digest() == hashlib.sha256(data).digest(),
                  "%s differs: %d bytes stored, %d sent" % (file_name, len(stored), len(data)))

        def windows(path):
            return "C:" + path.replace("/", "\\")
        with open(os.path.join(work, "Databases", "Uploads", "uploads.log"), encoding="utf-8") as f:
            logged = f.read()
        expected = ("-- upload to intake from 127.0.0.1\nname: %s\ncomment: first line\nsecond line\n"
                    "file: %s\nattachment: %s\nNew Result URL set to: %s\nClient Released.\n"
                    % (name, windows(os.path.join(intake, "big.bin")),
                       windows(os.path.join(intake, "line-ends.bin")), thanks))
        check(logged == expected, "the script logged:\n%s\nexpected:\n%s" % (logged, expected))
    finally:
        if browser is not None:
            stop_group(browser, signal.SIGTERM)
        status = stop_group(host, signal.SIGTERM)
    check(status == 0, "run.sh ended with %s: %s" % (status, tail(host_log)))
    print("PASSED: the upload landed on the result page")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--screenshots", required=True)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="corvesta-browser-")
    try:
        return run(options, folder)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

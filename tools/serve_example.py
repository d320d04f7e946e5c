#!/usr/bin/env python3
"""Runs the example: serves its pages over http on 127.0.0.1 and runs the host
program next to them until SIGINT or SIGTERM.

    serve_example.py --pages DIR --page-port N [--log] [--work DIR [--remove-work]]
                     [--started LINE]... -- FMHOST ARGS... run CALC...

examples/run.sh starts this once it has prepared the work folder. The page
server answers GET and HEAD for the plain files directly inside DIR and
nothing else, so the realm file and the uploads beside it stay private.

The host program prints one answer line per calculation; when one of them is
an error (StartServer on a port in use), that answer alone is printed, on
stderr, the host is stopped and the exit status is 1; so it is when the page
port cannot be had. Then the --work folder is removed with --remove-work (a
folder run.sh made itself), else a line says that it stays. Otherwise the --started
lines, the answers and the address of the form are printed, in that order,
and the host serves; SIGINT and SIGTERM stop it, and the exit status is the
host's.
"""

import argparse
import http.server
import os
import shutil
import signal
import subprocess
import sys
import threading

PROGRAM = "run.sh"


def page_handler(folder, log_requests):
    class PageHandler(http.server.BaseHTTPRequestHandler):
        server_version = "CorvestaExamplePages"

        def log_message(self, format, *args):  # noqa: A002 (the base class's name)
            if log_requests:
                sys.stderr.write("pages: %s\n" % (format % args))

        def _file(self):
            name = self.path.split("?", 1)[0].split("#", 1)[0].lstrip("/") or "upload.html"
            if "/" in name or "\\" in name or name.startswith("."):
                return None
            path = os.path.join(folder, name)
            return path if os.path.isfile(path) else None

        def _answer(self, with_body):
            path = self._file()
            if path is None:
                self.send_error(404, "Not Found")
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            kind = "text/html" if path.endswith(".html") else "application/octet-stream"
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if with_body:
                self.wfile.write(body)

        def do_GET(self):  # noqa: N802 (the base class's name)
            self._answer(True)

        def do_HEAD(self):  # noqa: N802
            self._answer(False)

    return PageHandler


def main():
    parser = argparse.ArgumentParser(prog="serve_example.py")
    parser.add_argument("--pages", required=True)
    parser.add_argument("--page-port", type=int, required=True)
    parser.add_argument("--log", action="store_true", help="log each page request to stderr")
    parser.add_argument("--started", action="append", default=[],
                        help="a line to print once the host has answered without an error")
    parser.add_argument("--work", help="the work folder the pages and the host use")
    parser.add_argument("--remove-work", action="store_true",
                        help="remove the work folder when the server does not start")
    parser.add_argument("host", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    def not_started():
        sys.stderr.flush()
        if options.work is None:
            return
        if options.remove_work:
            shutil.rmtree(options.work, ignore_errors=True)
        else:
            sys.stderr.buffer.write(b"%s: the copy of the example in %s stays there\n"
                                    % (PROGRAM.encode(), os.fsencode(options.work)))
            sys.stderr.buffer.flush()
    host_args = options.host[1:] if options.host[:1] == ["--"] else options.host
    if "run" not in host_args:
        parser.error("the host program's arguments must end in run CALC...")
    answers_due = len(host_args) - host_args.index("run") - 1

    stop_requested = []
    host = None

    def on_stop(signum, frame):
        stop_requested.append(signum)
        if host is not None and host.poll() is None:
            host.send_signal(signal.SIGTERM)

    signal.signal(signal.SIGINT, on_stop)
    signal.signal(signal.SIGTERM, on_stop)

    try:
        pages = http.server.ThreadingHTTPServer(
            ("127.0.0.1", options.page_port), page_handler(options.pages, options.log))
    except OSError as e:
        print("%s: cannot serve the pages on 127.0.0.1:%d: %s" % (PROGRAM, options.page_port, e.strerror),
              file=sys.stderr)
        not_started()
        return 1
    pages.daemon_threads = True
    page_thread = threading.Thread(target=pages.serve_forever, daemon=True)
    page_thread.start()

    status = 1
    try:
        if stop_requested:
            return 0
        host = subprocess.Popen(host_args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        if stop_requested:
            host.send_signal(signal.SIGTERM)
        refused = None
        answers = []
        for _ in range(answers_due):
            line = host.stdout.readline()
            if not line:
                break
            answers.append(line.rstrip(b"\n"))
            if line.startswith(b"ERROR") and refused is None:
                refused = line.decode("utf-8", "replace").rstrip("\n")
            answers_due -= 1
        if refused is not None or answers_due:
            if host.poll() is None:
                host.send_signal(signal.SIGTERM)
            code = host.wait()
            if refused is not None:
                print("%s: the server did not start: %s" % (PROGRAM, refused), file=sys.stderr)
            else:
                print("%s: the host program ended before it answered (status %d)" % (PROGRAM, code),
                      file=sys.stderr)
            not_started()
            return 1

        # The lines go out as the command line and the host gave them (UTF-8),
        # whatever the locale.
        for line in [os.fsencode(text) for text in options.started] + answers:
            sys.stdout.buffer.write(line + b"\n")
        sys.stdout.buffer.flush()
        if not stop_requested:
            print("Open http://127.0.0.1:%d/upload.html in a browser. Ctrl-C stops." % options.page_port,
                  flush=True)
        # Whatever else the host prints goes on to the terminal.
        for line in host.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.buffer.flush()
        status = host.wait()
        return status
    finally:
        if host is not None and host.poll() is None:
            host.send_signal(signal.SIGTERM)
            host.wait()
        pages.shutdown()
        pages.server_close()


if __name__ == "__main__":
    sys.exit(main())

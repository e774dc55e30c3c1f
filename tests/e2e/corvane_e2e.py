"""Shared pieces of the end-to-end tests: starting and stopping corvane-serve and lighttpd on
loopback ports, running curl, building multipart bodies by hand, and reading Corvane's JSON
result (whose texts are byte text: each code point is one body byte).

Every server is started as a child of the test that needs it, gets SIGTERM should that test
process die, and is stopped by its PID when the test ends, whatever happened.
"""

import contextlib
import ctypes
import hashlib
import resource
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVE = os.environ.get("CORVANE_SERVE", "")
CGI = os.environ.get("CORVANE_CGI", "")
ARTIFACTS = os.environ.get("CORVANE_E2E_ARTIFACTS") or tempfile.gettempdir()

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # A server must not outlive a test process that was killed (a CTest time-out, say).
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def as_bytes(text):
    """The body bytes a JSON text of Corvane's stands for (texts are decoded as UTF-8)."""
    return text.encode("utf-8")


def start_process(args, file_limit=None, **kwargs):
    """Starts a child that dies with this process; file_limit: its RLIMIT_NOFILE (soft and hard)."""
    def setup():
        _die_with_parent()
        if file_limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (file_limit, file_limit))
    return subprocess.Popen(args, preexec_fn=setup, **kwargs)


def raise_file_limit(wanted):
    """Raises this process's own soft file limit towards `wanted` (as far as the hard one)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def stop_process(proc, timeout=10):
    """Stops a child by its PID: SIGTERM, then SIGKILL if it will not go. Returns its status."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=timeout)
    return proc.returncode


class Serve:
    """corvane-serve on 127.0.0.1 and a port of its own choosing."""

    def __init__(self, *args, threads=None, file_limit=None, prefix=()):
        """prefix: a command the server is run through (see small_tmpfs_prefix)."""
        if not SERVE:
            raise unittest.SkipTest("CORVANE_SERVE is not set (run through CTest)")
        cmd = [*prefix, SERVE, "--host", "127.0.0.1", "--port", "0", *args]
        if threads:
            cmd += ["--threads", str(threads)]
        self.log = tempfile.TemporaryFile()
        self.proc = start_process(cmd, file_limit=file_limit, stdout=subprocess.PIPE,
                                  stderr=self.log)
        line = self._first_line(timeout=30)  # seconds only on a machine that is very busy
        prefix = "corvane-serve: listening on http://127.0.0.1:"
        if not line.startswith(prefix):
            self.stop()
            raise AssertionError(f"corvane-serve did not start: {line!r}; log: {self.log_text()}")
        self.port = int(line[len(prefix):].rstrip("/\n"))
        self.url = f"http://127.0.0.1:{self.port}"

    def _first_line(self, timeout):
        got = []
        reader = threading.Thread(target=lambda: got.append(self.proc.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(timeout)
        return got[0].decode() if got else ""

    def stop(self):
        status = stop_process(self.proc)
        self.proc.stdout.close()
        return status

    def peak_memory_mib(self):
        """The server's peak resident memory so far (VmHWM), in MiB."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        raise AssertionError("no VmHWM for the server")

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def wait_log(self, text, timeout=20):
        """Waits until the server's log says `text` (what it logs when it takes a signal, say):
        the event itself, not a guess at how long a busy machine takes to get there."""
        deadline = time.monotonic() + timeout
        while text not in self.log_text():
            if time.monotonic() > deadline:
                raise AssertionError(f"the log never said {text!r}: {self.log_text()}")
            time.sleep(0.01)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.log.close()


# Runs a command as its child and writes the child's peak resident memory (KiB) to a file:
# the peak of a process forked from the test itself would count the test's own pages too.
_MEASURE = """
import ctypes, os, signal, sys
pid = os.fork()
if pid == 0:
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: goes with the measurer
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def peak_memory_prefix(report_path):
    """A command prefix after which `report_path` holds the command's peak resident memory in
    KiB (a small Python process forks and waits for it)."""
    return [sys.executable, "-c", _MEASURE, report_path]


def small_tmpfs_prefix(directory, size):
    """A command prefix that runs its command with a tmpfs of `size` ("4m") mounted over
    `directory`, in a mount namespace of its own (through a user namespace, so no privilege is
    needed): a directory that fills up. The command keeps the prefix's PID. Skips the test where
    the system allows no such namespace."""
    script = 'mount -t tmpfs -o size="$1" tmpfs "$2" && shift 2 && exec "$@"'
    prefix = ["unshare", "-rm", "sh", "-c", script, "sh", size, directory]
    probe = subprocess.run(prefix + ["true"], capture_output=True, timeout=10)
    if probe.returncode != 0:
        raise unittest.SkipTest("no mount namespace for a small tmpfs: " +
                                probe.stderr.decode(errors="replace"))
    return prefix


def _queues(local_port, remote_port):
    """(tx_queue, rx_queue) of the socket bound to local_port and connected to remote_port on
    loopback, from /proc/net/tcp: what it sent that the peer has not acknowledged, and what it
    received that its process has not read. None if there is no such socket."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local, remote, queues = fields[1], fields[2], fields[4]
            if (int(local.rsplit(":", 1)[1], 16) == local_port and
                    int(remote.rsplit(":", 1)[1], 16) == remote_port):
                tx, rx = queues.split(":")
                return int(tx, 16), int(rx, 16)
    return None


def wait_server_read(sock, timeout=20):
    """Waits until the server has read everything this client socket sent it: its side of the
    connection is accepted and holds no unread bytes. Then the server has the request (or its
    head) in hand, which no sleep can promise on a busy machine."""
    client_port = sock.getsockname()[1]
    server_port = sock.getpeername()[1]
    deadline = time.monotonic() + timeout
    # Everything the client sent has arrived (nothing unacknowledged on its side) and the
    # server's process has read it (nothing left in its receive queue).
    while (_queues(client_port, server_port) or (1, 0))[0] != 0 or \
            (_queues(server_port, client_port) or (0, 1))[1] != 0:
        if time.monotonic() > deadline:
            raise AssertionError("the server did not read what the client sent")
        time.sleep(0.01)


def wait_refused(port, timeout=10):
    """Waits until connections to the port are refused (a server that has stopped listening):
    the stop closes its listener just after it logs that it stops."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        except ConnectionRefusedError:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"port {port} still takes connections")
        time.sleep(0.01)


def free_port():
    """A port that was free a moment ago: whoever binds it must cope with its being taken in
    between (start again on another, as Lighttpd does)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def refused_port():
    """A loopback port where nothing listens for as long as the block runs: it is bound and
    not listening, so a connection is refused and no other process can take it meanwhile."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


class Lighttpd:
    """lighttpd with mod_cgi on a free loopback port, running corvane-cgi as /cgi-bin/upload."""

    def __init__(self, workdir, environment=None):
        if not CGI:
            raise unittest.SkipTest("CORVANE_CGI is not set (run through CTest)")
        lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
        www = os.path.join(workdir, "www")
        cgi_bin = os.path.join(workdir, "cgi-bin")
        os.makedirs(www, exist_ok=True)
        os.makedirs(cgi_bin, exist_ok=True)
        os.symlink(CGI, os.path.join(cgi_bin, "upload"))
        env_lines = ", ".join(f'"{k}" => "{v}"' for k, v in (environment or {}).items())
        self.error_log = os.path.join(workdir, "error.log")
        for attempt in range(5):
            self.port = free_port()
            conf = os.path.join(workdir, "lighttpd.conf")
            with open(conf, "w") as f:
                f.write(f"""
server.modules = ("mod_alias", "mod_cgi", "mod_setenv")
server.document-root = "{www}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.error_log}"
server.max-request-size = 65536
alias.url = ("/cgi-bin/" => "{cgi_bin}/")
$HTTP["url"] =~ "^/cgi-bin/" {{ cgi.assign = ("" => "") }}
setenv.add-environment = ({env_lines})
""")
            with open(os.path.join(workdir, "stderr.log"), "ab") as stderr:
                self.proc = start_process([lighttpd, "-D", "-f", conf],
                                          stdout=subprocess.DEVNULL, stderr=stderr)
            if self._wait_listening(timeout=20):
                self.url = f"http://127.0.0.1:{self.port}"
                return
            stop_process(self.proc)  # the port was taken in between: try another
        raise AssertionError("lighttpd did not start: " + self.error_text())

    def _wait_listening(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def error_text(self):
        text = ""
        for log in (self.error_log, os.path.join(os.path.dirname(self.error_log), "stderr.log")):
            try:
                with open(log, errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop_process(self.proc)


def curl(*args, timeout=60, input=None):
    """Runs curl (with `input` on its standard input); returns (HTTP status, body bytes)."""
    out = subprocess.run(["curl", "-sS", "--max-time", str(timeout), "-o", "-",
                          "-w", "\n%{http_code}", *args],
                         capture_output=True, timeout=timeout + 10, input=input)
    if out.returncode != 0:
        raise AssertionError(f"curl failed ({out.returncode}): {out.stderr.decode()}")
    body, _, status = out.stdout.rpartition(b"\n")
    return int(status), body


def multipart(parts, boundary="corvane-e2e-boundary"):
    """A multipart/form-data body. parts: (name, value bytes) for fields and
    (name, value bytes, file name, MIME type) for files."""
    b = boundary.encode()
    out = bytearray()
    for part in parts:
        out += b"--" + b + b"\r\n"
        if len(part) == 2:
            out += b'Content-Disposition: form-data; name="' + part[0].encode() + b'"\r\n\r\n'
        else:
            out += (b'Content-Disposition: form-data; name="' + part[0].encode() +
                    b'"; filename="' + part[2].encode() + b'"\r\n')
            out += b"Content-Type: " + part[3].encode() + b"\r\n\r\n"
        out += part[1] + b"\r\n"
    out += b"--" + b + b"--\r\n"
    return bytes(out), f"multipart/form-data; boundary={boundary}"


def post(url, path, body, content_type, headers=None, timeout=60):
    """POSTs a body with http.client; returns (status, body bytes)."""
    host, port = url.removeprefix("http://").split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        conn.request("POST", path, body=body,
                     headers={"Content-Type": content_type, **(headers or {})})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def request_head(path, length, content_type, extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\n{extra}\r\n").encode()


def read_response(sock, timeout=30, to_head=False):
    """Reads one HTTP response from a raw socket; returns (status, headers dict, body).
    to_head: the answer to a HEAD request, whose Content-Length has no body behind it."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed before a response: {data!r}")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    length = 0 if to_head else int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, headers, body[:length]


def result(body):
    return json.loads(body.decode("utf-8"))


def post_streamed(port, boundary, head, pieces, size, tail, timeout=300):
    """POSTs head, the `pieces` (`size` bytes in all) and tail to /api/upload as they are made,
    so that the test never holds the body whole; returns (status, JSON report, SHA-256 of the
    pieces)."""
    digest = hashlib.sha256()

    def body():
        yield head
        for piece in pieces:
            digest.update(piece)
            yield piece
        yield tail

    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/api/upload", body=body(), headers={
            "Content-Type": "multipart/form-data; boundary=" + boundary.decode(),
            "Content-Length": str(len(head) + size + len(tail))})
        response = conn.getresponse()
        return response.status, result(response.read()), digest.hexdigest()
    finally:
        conn.close()


def artifact_dir(name):
    path = os.path.join(ARTIFACTS, name)
    os.makedirs(path, exist_ok=True)
    return path

#!/usr/bin/env python3
"""Peak resident memory (VmHWM) of large uploads through the real programs.

  bench/memory_figures.py BUILD_DIR [--size-mib N] [--concurrent N]

Runs a body of one large file (200 MiB by default) through corvane-inspect and through
corvane-serve's /api/upload, once alone and N at the same time (4 by default), with the spool
settings as they are and again with CORVANE_SPOOL_THRESHOLD=0 (content kept in memory). Each
figure is the process's peak above its own baseline: the peak of the same program after a tiny
upload. Loopback only; every server is started and stopped here.
"""
import argparse
import http.client
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time

BOUNDARY = "----CorvaneMemory9Qz4LbW0ydTn3"
MIB = 1024 * 1024


def write_body(path, file_bytes):
    head = ("--%s\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nBig one\r\n"
            "--%s\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"big.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (BOUNDARY, BOUNDARY)).encode()
    tail = ("\r\n--%s--\r\n" % BOUNDARY).encode()
    # Bytes of every value; a run that spelled the boundary is impossible: it is 30 characters.
    chunk = bytes((i * 7919 + (i >> 8) * 31) & 0xFF for i in range(MIB))
    with open(path, "wb") as f:
        f.write(head)
        for _ in range(file_bytes // MIB):
            f.write(chunk)
        f.write(chunk[: file_bytes % MIB])
        f.write(tail)


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM for %d" % pid)


def inspect_peak_kib(inspect, body, env):
    """Runs corvane-inspect in a child of its own and returns the child's peak RSS."""
    code = ("import resource,subprocess,sys;"
            "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL);"
            "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code, inspect, body], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    if out[0] != "0":
        raise RuntimeError("corvane-inspect failed on %s (exit %s)" % (body, out[0]))
    return int(out[1])


class Server:
    def __init__(self, serve, env, threads):
        self.proc = subprocess.Popen(
            [serve, "--host", "127.0.0.1", "--port", "0", "--threads", str(threads),
             "--max-body", "1G"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        deadline = time.time() + 20
        self.port = None
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            m = re.search(r"listening on http://[^:]+:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                break
        if self.port is None:
            self.stop()
            raise RuntimeError("corvane-serve did not start")

    def upload(self, body_path):
        size = os.path.getsize(body_path)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        with open(body_path, "rb") as f:
            conn.request("POST", "/api/upload", body=f, headers={
                "Content-Type": "multipart/form-data; boundary=" + BOUNDARY,
                "Content-Length": str(size)})
            resp = conn.getresponse()
            resp.read()
        conn.close()
        if resp.status != 200:
            raise RuntimeError("upload answered %d" % resp.status)

    def peak_kib(self):
        return vm_hwm_kib(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def serve_peak(serve, env, small, big, concurrent):
    """Peak above baseline of one server process: a tiny upload, then `concurrent` big ones."""
    server = Server(serve, env, max(concurrent, 1))
    try:
        server.upload(small)
        base = server.peak_kib()
        errors = []

        def one():
            try:
                server.upload(big)
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=one) for _ in range(concurrent)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]
        return base, server.peak_kib()
    finally:
        server.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--size-mib", type=int, default=200)
    ap.add_argument("--concurrent", type=int, default=4)
    args = ap.parse_args()
    inspect = os.path.join(args.build, "tools", "corvane-inspect")
    serve = os.path.join(args.build, "hosts", "http", "corvane-serve")
    for exe in (inspect, serve):
        if not os.access(exe, os.X_OK):
            sys.exit("memory_figures: %s is not built" % exe)

    with tempfile.TemporaryDirectory(prefix="corvane-memory-") as tmp:
        small = os.path.join(tmp, "small.txt")
        big = os.path.join(tmp, "big.txt")
        write_body(small, 10)
        write_body(big, args.size_mib * MIB)
        body_mib = os.path.getsize(big) / MIB
        spool_env = dict(os.environ)
        spool_env.setdefault("CORVANE_SPOOL_DIR", tmp)
        memory_env = dict(os.environ, CORVANE_SPOOL_THRESHOLD="0")
        rows = []
        for label, env in (("spool", spool_env), ("memory", memory_env)):
            base = inspect_peak_kib(inspect, small, env)
            peak = inspect_peak_kib(inspect, big, env)
            rows.append(("corvane-inspect", label, 1, base, peak))
            for n in (1, args.concurrent):
                base, peak = serve_peak(serve, env, small, big, n)
                rows.append(("corvane-serve /api/upload", label, n, base, peak))
                print("memory_figures: %s done" % label, file=sys.stderr)

    print()
    print("Peak resident memory (VmHWM), body %.1f MiB (one file of %d MiB)" %
          (body_mib, args.size_mib))
    print("%-27s %-8s %5s %12s %12s %14s %10s" %
          ("program", "content", "runs", "base MiB", "peak MiB", "above base MiB", "x body"))
    for prog, label, n, base, peak in rows:
        above = (peak - base) / 1024
        print("%-27s %-8s %5d %12.1f %12.1f %14.1f %10.2f" %
              (prog, label, n, base / 1024, peak / 1024, above, above / (body_mib * n)))


if __name__ == "__main__":
    main()

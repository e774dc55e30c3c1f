#!/usr/bin/env python3
"""corvane-serve against its peers on loopback: requests per second and p50/p99 latency of
POST /api/upload, and each server's peak memory. Builds and starts everything itself, stops
every process it started by its PID.

Workloads (wrk with wrk_post.lua, medians of --rounds rounds):
  W1     3 fields + a 20 KB file, 64 connections
  W1-16  the same at 16 connections (what W4 is measured against)
  W2     one 10 MB file, 16 connections
  W3     200 fields of 100 bytes, 64 connections
  W4     W1 at 16 connections while 1,000 slow clients trickle a byte every 2 s (trickle.py)
  W5     one 1 MB file, 16 connections, every server saving it (corvane-serve --save; the
         peers with SAVE_DIR: Go and Node.js copy it to a new file, PHP moves its upload
         there); the saved files are deleted as they come, so the run holds no disk
  W6     W2 through corvane-serve storing its files: answering only, with --save, and with
         --store into Ceph's RADOS Gateway on loopback (scripts/local-s3, its OSD in memory,
         started anew each round so that what it keeps stays bounded); storing's share of each
         request's time
Peers, each answering the same JSON (fields; every file's size and SHA-256), checked before
they are measured: Go net/http with ParseMultipartForm(32 << 20), Node.js http + busboy, nginx
in front of php-fpm.

Usage: bench/serve/run.py [--build DIR] [--rounds N] [--duration S] [--servers a,b,...]
Needs `scripts/install-deps --bench` (make bench runs it)."""

import argparse
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVERS = ["corvane", "go", "node", "nginx+php-fpm"]
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from corvane_e2e import multipart, raise_file_limit  # noqa: E402  (the e2e tests' helpers)
TRICKLERS = 1000


def workloads():
    rng = hashlib.sha256(b"corvane-bench")
    def data(n):
        out = bytearray()
        while len(out) < n:
            rng.update(b".")
            out += rng.digest()
        return bytes(out[:n])
    small = [("title", b"A holiday picture"), ("author", b"Ada Lovelace"),
             ("notes", b"Taken at dawn from the ridge above the lake."),
             ("photo", data(20 * 1024), "photo.jpg", "image/jpeg")]
    w1 = multipart(small)
    # W1-16 right before W4, so that the two compared are measured on the same machine state.
    return {
        "W1": (w1, small, 64, False),
        "W2": (multipart(big := [("file", data(10 * 1024 * 1024), "big.bin",
                                  "application/octet-stream")]), big, 16, False),
        "W3": (multipart(many := [(f"f{i:03}", data(100).hex()[:100].encode())
                                  for i in range(200)]), many, 64, False),
        "W1-16": (w1, small, 16, False),
        "W4": (w1, small, 16, True),
        "W5": (multipart(one := [("file", data(1024 * 1024), "one.bin",
                                  "application/octet-stream")]), one, 16, False),
    }


SAVING = {"W5"}  # the workloads run against the servers that save their files


def expected(parts):
    fields = sorted((p[0], p[1].decode()) for p in parts if len(p) == 2)
    files = sorted((p[0], p[2], len(p[1]), hashlib.sha256(p[1]).hexdigest())
                   for p in parts if len(p) == 4)
    return fields, files


def normalized(answer):
    report = json.loads(answer)
    fields = sorted((f["name"], f["value"]) for f in report["fields"])
    files = sorted((f["name"], f["filename"], f["size"], f["sha256"]) for f in report["files"])
    return fields, files


def run(cmd, **kwargs):
    print("+ " + " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{proc.args[0]} did not listen on {port}")


def descendants(pid):
    out = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            for child in f.read().split():
                out += descendants(int(child))
    except OSError:
        pass
    return out


def peak_memory_mib(pid):
    """VmHWM of a process and all its children (nginx and php-fpm run several)."""
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


class Server:
    def __init__(self, name, cmd, tmp, port=None, env=None, extra=()):
        self.name = name
        self.log = open(os.path.join(tmp, name.replace("+", "-") + ".log"), "wb")
        self.procs = []
        for c in extra:  # started first: what the server talks to
            self.procs.append(subprocess.Popen(c, stdout=self.log, stderr=self.log))
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE if port is None else self.log,
                                     stderr=self.log, env=env)
        self.procs.append(self.proc)
        if port is None:
            line = self.proc.stdout.readline().decode()
            match = re.search(r"listening on (?:http://127\.0\.0\.1:)?(\d+)", line)
            if not match:
                self.stop()
                raise RuntimeError(f"{name} did not start: {line!r}")
            self.port = int(match.group(1))
        else:
            self.port = port
            wait_listening(port, self.proc)

    def peak_memory_mib(self):
        return sum(peak_memory_mib(p.pid) for p in self.procs)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.log.close()


def start_servers(names, build, tmp, save_dir=None):
    """The servers; with save_dir, each saves its files in a folder of its own in it. Where one
    cannot start (a peer's packages missing, say), those already started are stopped first."""
    servers = {}
    try:
        return start_each_server(servers, names, build, tmp, save_dir)
    except BaseException:
        for server in servers.values():
            server.stop()
        raise


def start_each_server(servers, names, build, tmp, save_dir):

    def saving(name):
        if not save_dir:
            return None
        folder = os.path.join(save_dir, name.replace("+", "-"))
        os.makedirs(folder, exist_ok=True)
        return folder

    env_for = lambda name: dict(os.environ, SAVE_DIR=saving(name)) if save_dir else None
    if "corvane" in names:
        serve = os.path.join(build, "hosts", "http", "corvane-serve")
        cmd = [serve, "--host", "127.0.0.1", "--port", "0"]
        if save_dir:
            cmd += ["--save", saving("corvane")]
        servers["corvane"] = Server("corvane", cmd, tmp)
    if "go" in names:
        binary = os.path.join(tmp, "go-peer")
        env = dict(os.environ, GOCACHE=os.path.join(tmp, "gocache"), GO111MODULE="off",
                   GOPATH=os.path.join(tmp, "gopath"))
        run(["go", "build", "-o", binary, os.path.join(HERE, "peers", "go", "main.go")], env=env)
        servers["go"] = Server("go", [binary], tmp, env=env_for("go"))
    if "node" in names:
        node_dir = os.path.join(HERE, "peers", "node")
        if not os.path.isdir(os.path.join(node_dir, "node_modules", "busboy")):
            raise SystemExit("busboy is missing: run scripts/install-deps --bench")
        servers["node"] = Server("node", ["node", os.path.join(node_dir, "server.js")], tmp,
                                 env=env_for("node"))
    if "nginx+php-fpm" in names:
        servers["nginx+php-fpm"] = start_nginx_php(tmp, saving("nginx+php-fpm"))
    return servers


def start_nginx_php(tmp, save_dir=None):
    root = os.path.join(tmp, "nginx-saving" if save_dir else "nginx")
    for d in ("body", "fastcgi", "proxy", "uwsgi", "scgi", "uploads"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    sock = os.path.join(root, "php.sock")
    cores = os.cpu_count() or 4
    fpm_conf = os.path.join(root, "php-fpm.conf")
    with open(fpm_conf, "w") as f:
        f.write(f"""[global]
pid = {root}/php-fpm.pid
error_log = {root}/php-fpm.log
daemonize = no
[www]
listen = {sock}
listen.mode = 0666
pm = static
pm.max_children = {cores}
php_admin_value[upload_max_filesize] = 64M
php_admin_value[post_max_size] = 64M
php_admin_value[max_input_vars] = 2000
php_admin_value[upload_tmp_dir] = {root}/uploads
""")
    port = free_port()
    nginx_conf = os.path.join(root, "nginx.conf")
    user = "user root;" if os.geteuid() == 0 else ""
    with open(nginx_conf, "w") as f:
        f.write(f"""{user}
worker_processes auto;
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log warn;
events {{ worker_connections 8192; }}
http {{
  access_log {root}/access.log;
  client_body_temp_path {root}/body;
  fastcgi_temp_path {root}/fastcgi;
  proxy_temp_path {root}/proxy;
  uwsgi_temp_path {root}/uwsgi;
  scgi_temp_path {root}/scgi;
  client_max_body_size 64m;
  server {{
    listen 127.0.0.1:{port};
    location = /api/upload {{
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME {HERE}/peers/php/upload.php;
      {f"fastcgi_param SAVE_DIR {save_dir};" if save_dir else ""}
      fastcgi_pass unix:{sock};
    }}
  }}
}}
""")
    fpm = shutil.which("php-fpm") or next(
        (os.path.join("/usr/sbin", n) for n in sorted(os.listdir("/usr/sbin"))
         if n.startswith("php-fpm")), None)
    if not fpm:
        raise SystemExit("php-fpm is missing: run scripts/install-deps --bench")
    fpm_cmd = [fpm, "-F", "-y", fpm_conf] + (["-R"] if os.geteuid() == 0 else [])
    server = Server("nginx+php-fpm-saving" if save_dir else "nginx+php-fpm",
                    ["nginx", "-p", root, "-c", nginx_conf, "-e",
                                      os.path.join(root, "error.log")],
                    tmp, port=port, extra=[fpm_cmd])
    deadline = time.monotonic() + 10
    while not os.path.exists(sock) and time.monotonic() < deadline:
        time.sleep(0.05)
    return server


def check(server, body, content_type, parts):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    try:
        conn.request("POST", "/api/upload", body=body, headers={"Content-Type": content_type})
        response = conn.getresponse()
        answer = response.read()
    finally:
        conn.close()
    if response.status != 200 or normalized(answer) != expected(parts):
        raise SystemExit(f"{server.name} answered {response.status} {answer[:300]!r}")


LATENCY = re.compile(r"^\s+(50|99)%\s+([\d.]+)(us|ms|s)\s*$", re.M)


def wrk(port, conns, duration, body_file, content_type):
    env = dict(os.environ, BENCH_BODY=body_file, BENCH_TYPE=content_type)
    out = subprocess.run(["wrk", "-t", "4", "-c", str(conns), "-d", f"{duration}s", "--latency",
                          "-s", os.path.join(HERE, "wrk_post.lua"),
                          f"http://127.0.0.1:{port}/api/upload"],
                         env=env, capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    # A server that answers nothing in the time has no latency to show.
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    latency = {q: float(v) * scale[u] for q, v, u in LATENCY.findall(out)}
    if rps == 0:
        latency = {"50": float("nan"), "99": float("nan")}
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return rps, latency.get("50"), latency.get("99"), (int(bad.group(1)) if bad else 0), \
        (errors.group(1) if errors else "")


def metric_sum(port, name):
    """The sum of a metric's samples (all labels) on corvane-serve's /metrics."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", "/metrics")
        text = conn.getresponse().read().decode()
    finally:
        conn.close()
    return sum(float(v) for v in re.findall(rf"^{name}(?:{{[^}}]*}})? ([0-9.e+-]+)$", text, re.M))


def store_workload(build, tmp, rounds, duration):
    """W6: requests per second of W2 answered only, stored with --save and with --store, and
    what storing adds to each request's time."""
    local_s3 = os.path.join(ROOT, "scripts", "local-s3")
    if not shutil.which("radosgw"):
        print("W6 skipped: Ceph's radosgw is missing (scripts/install-deps test)", file=sys.stderr)
        return None
    (body, content_type), parts, conns, _ = workloads()["W2"]
    path = os.path.join(tmp, "W6.body")
    with open(path, "wb") as f:
        f.write(body)
    serve = os.path.join(build, "hosts", "http", "corvane-serve")
    base = [serve, "--host", "127.0.0.1", "--port", "0"]
    results = {}
    for r in range(rounds):
        store_dir = os.path.join(tmp, f"s3-{r}")
        save_dir = os.path.join(tmp, f"save-{r}")
        os.makedirs(save_dir)
        store = subprocess.Popen([local_s3, "run", store_dir], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        env = {}
        while "AWS_SECRET_ACCESS_KEY" not in env:
            line = store.stdout.readline().decode()
            if not line:
                raise SystemExit("local-s3 did not start")
            name, _, value = line.strip().partition("=")
            env[name] = value
        variants = {
            "answer only": base,
            "--save": base + ["--save", save_dir],
            "--store (RGW)": base + ["--store", f"s3://{env['S3_BUCKET']}/bench",
                                     "--s3-endpoint", env["S3_ENDPOINT"], "--s3-path-style",
                                     "--s3-credentials", os.path.join(store_dir, "credentials")],
        }
        try:
            for name, cmd in variants.items():
                s = Server("corvane-" + name.split()[0].strip("-()"), cmd, tmp)
                try:
                    check(s, body, content_type, parts)
                    rps = wrk(s.port, conns, duration, path, content_type)[0]
                    pages = metric_sum(s.port, "corvane_page_duration_seconds_sum")
                    count = metric_sum(s.port, "corvane_page_duration_seconds_count")
                finally:
                    s.stop()
                results.setdefault(name, []).append((rps, pages / max(count, 1)))
                print(f"round {r + 1} W6 {name}: {rps:.0f} req/s, page {pages / max(count, 1) * 1000:.1f} ms",
                      file=sys.stderr)
                shutil.rmtree(save_dir, ignore_errors=True)
                os.makedirs(save_dir, exist_ok=True)
        finally:
            store.send_signal(signal.SIGTERM)
            store.wait(timeout=30)
            shutil.rmtree(store_dir, ignore_errors=True)
    return results


def print_store_workload(results, rounds, duration):
    names = list(results)
    print(f"\nW6: one 10 MB file, 16 connections, stored (medians of {rounds} rounds of "
          f"{duration} s; the S3 store is Ceph's RADOS Gateway on loopback, OSD in memory)\n")
    print("| corvane-serve | req/s | page time per request | storing's share of the time |")
    print("|---|---|---|---|")
    plain = statistics.median(x[0] for x in results[names[0]])
    plain_page = statistics.median(x[1] for x in results[names[0]])
    for name in names:
        rps = statistics.median(x[0] for x in results[name])
        page = statistics.median(x[1] for x in results[name])
        # At the same concurrency a request's time is connections / rate: what storing adds
        # to it, as a share of the stored request's time.
        share = "-" if name == names[0] else f"{max(0.0, 1 - rps / plain):.0%}"
        print(f"| {name} | {rps:,.0f} ({rps / plain:.2f} x) | {page * 1000:.1f} ms "
              f"(+{(page - plain_page) * 1000:.1f} ms) | {share} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--duration", type=int, default=4)
    parser.add_argument("--servers", default=",".join(SERVERS))
    parser.add_argument("--no-build", action="store_true", help="use the build as it is")
    parser.add_argument("--workloads", default="", help="only these (W1,W2,...)")
    args = parser.parse_args()
    names = [n for n in args.servers.split(",") if n]
    if "corvane" in names and not args.no_build:
        run(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"],
            stdout=subprocess.DEVNULL)
        run(["cmake", "--build", args.build, "-j", "8", "--target", "corvane-serve"],
            stdout=subprocess.DEVNULL)
    raise_file_limit(4096)

    tmp = tempfile.mkdtemp(prefix="corvane-bench-")
    servers = {}
    saving = {}  # the same servers, saving their files (for the SAVING workloads)
    results = {}  # (workload, server) -> [(rps, p50, p99, bad, errors)]
    stop_cleaning = threading.Event()
    cleaner = None
    try:
        loads = workloads()
        if args.workloads:
            loads = {w: v for w, v in loads.items() if w in args.workloads.split(",")}
        if any(w not in SAVING for w in loads):
            servers = start_servers(names, args.build, tmp)
        if any(w in SAVING for w in loads):
            save_dir = os.path.join(tmp, "saved")
            saving = start_servers(names, args.build, tmp, save_dir=save_dir)

            def clean():  # saved files go as they come: the run needs no disk for them
                while not stop_cleaning.wait(0.2):
                    for folder, _, files in os.walk(save_dir):
                        for name in files:
                            try:
                                os.unlink(os.path.join(folder, name))
                            except OSError:
                                pass
            cleaner = threading.Thread(target=clean, daemon=True)
            cleaner.start()
        bodies = {}
        for w, ((body, content_type), parts, _, _) in loads.items():
            path = os.path.join(tmp, w + ".body")
            with open(path, "wb") as f:
                f.write(body)
            bodies[w] = path
            for s in (saving if w in SAVING else servers).values():
                check(s, body, content_type, parts)
        print(f"every server answers every workload alike; {args.rounds} rounds of "
              f"{args.duration} s", file=sys.stderr)
        for r in range(args.rounds):
            for w, ((_, content_type), _, conns, slow) in loads.items():
                for name, s in (saving if w in SAVING else servers).items():
                    trickler = None
                    if slow:
                        trickler = subprocess.Popen(
                            [sys.executable, os.path.join(HERE, "trickle.py"), str(s.port),
                             str(TRICKLERS), "2"], stdout=subprocess.PIPE)
                        trickler.stdout.readline()
                        time.sleep(1)
                    try:
                        got = wrk(s.port, conns, args.duration, bodies[w], content_type)
                    finally:
                        if trickler:
                            trickler.send_signal(signal.SIGTERM)
                            trickler.wait(timeout=30)
                    results.setdefault((w, name), []).append(got)
                    print(f"round {r + 1} {w} {name}: {got[0]:.0f} req/s p50 {got[1]} ms "
                          f"p99 {got[2]} ms non-2xx {got[3]} {got[4]}", file=sys.stderr)
        memory = {name: s.peak_memory_mib() for name, s in servers.items()}
    finally:
        stop_cleaning.set()
        if cleaner:
            cleaner.join()
        for s in list(servers.values()) + list(saving.values()):
            s.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    # W6 starts its own servers and store, once the others are gone.
    store_results = None
    if "corvane" in names and (not args.workloads or "W6" in args.workloads.split(",")):
        tmp = tempfile.mkdtemp(prefix="corvane-bench-")
        try:
            store_results = store_workload(args.build, tmp, args.rounds, args.duration)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    print(f"\nMedians of {args.rounds} rounds of {args.duration} s; loopback; "
          f"{os.cpu_count()} cores shared with whatever else runs.\n")
    print("| Workload | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    base = names[0]
    for w in loads:
        cells = []
        for name in names:
            rounds = results[(w, name)]
            rps = statistics.median(x[0] for x in rounds)
            p50 = statistics.median(x[1] for x in rounds)
            p99 = statistics.median(x[2] for x in rounds)
            bad = sum(x[3] for x in rounds)
            cell = f"{rps:,.0f} req/s, p50 {p50:.2f} ms, p99 {p99:.2f} ms"
            if name != base:
                cell += f" ({rps / statistics.median(x[0] for x in results[(w, base)]):.2f} x)"
            if bad:
                cell += f", {bad} non-2xx"
            cells.append(cell)
        print(f"| {w} | " + " | ".join(cells) + " |")
    if memory:
        print("| peak memory (VmHWM) | " + " | ".join(f"{memory[n]:.0f} MiB" for n in names) +
              " |")
    if ("W4", base) in results and ("W1-16", base) in results:
        w4 = statistics.median(x[0] for x in results[("W4", base)])
        w116 = statistics.median(x[0] for x in results[("W1-16", base)])
        # Each round's W4 beside the same round's W1-16: on a shared machine the pair moves
        # together more than either does across rounds.
        paired = [a[0] / b[0] for a, b in zip(results[("W4", base)], results[("W1-16", base)])
                  if b[0] > 0]
        print(f"\n{base}: W4 is {w4 / w116:.2f} x its own W1 at 16 connections (per round: " +
              ", ".join(f"{r:.2f}" for r in paired) +
              f"; median {statistics.median(paired):.2f})")
    if store_results:
        print_store_workload(store_results, args.rounds, args.duration)


if __name__ == "__main__":
    main()

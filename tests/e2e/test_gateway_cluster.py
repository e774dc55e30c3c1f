"""Many instances: three corvane-serve behind haproxy (Debian's), one object store (Ceph's
RADOS Gateway), one application in this test that records what it is forwarded and refuses
some of it. 600 uploads from 20 concurrent clients, files from 1 KiB to 20 MiB; one instance is
killed with SIGKILL a third of the way through, and clients send again a request that failed
on the way (a broken connection, or haproxy's 502/503 for the instance that died under it).

At the end: every upload answered 2xx is in the bucket with its SHA-256 and was forwarded to
the application; nothing the application refused is in the bucket, except what the killed
instance had no time to delete between the application's refusal and its death (each instance
forwards to a path of its own, so the application knows whose a record is); what else is there
belongs to requests the application never saw, all of them the killed instance's, and is counted.

Sizes: log-uniform from 1 KiB to 20 MiB (so most files are small and a few are large, as
uploads are), with both ends present; about 1.2 GB in all, which the store keeps in memory.
"""

import concurrent.futures
import hashlib
import http.client
import json
import math
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from corvane_e2e import Serve, free_port, multipart, start_process, stop_process
from gateway_support import App, LocalS3

UPLOADS = 600
CLIENTS = 20
KILL_AFTER = UPLOADS // 3
SMALLEST, LARGEST = 1024, 20 * 1024 * 1024
REFUSE_EVERY = 10  # the application refuses every 10th upload


def sizes(seed=19):
    rng = random.Random(seed)
    out = [SMALLEST, LARGEST] + [
        int(math.exp(rng.uniform(math.log(SMALLEST), math.log(LARGEST))))
        for _ in range(UPLOADS - 2)]
    rng.shuffle(out)
    return out


class Haproxy:
    """haproxy on a free loopback port in front of `backends`, with a stats socket that says
    when its health checks have found every backend up."""

    def __init__(self, workdir, backends):
        haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
        if not os.path.exists(haproxy):
            raise unittest.SkipTest("haproxy is not installed (scripts/install-deps test)")
        self.backends = len(backends)
        self.stats = os.path.join(workdir, "haproxy.sock")
        servers = "\n".join(f"  server s{i} 127.0.0.1:{port} check inter 300ms fall 1 rise 2"
                            for i, port in enumerate(backends))
        conf = os.path.join(workdir, "haproxy.cfg")
        self.log = open(os.path.join(workdir, "haproxy.log"), "wb")
        for attempt in range(5):
            self.port = free_port()
            with open(conf, "w") as f:
                f.write(f"""
global
  maxconn 2000
  stats socket {self.stats} mode 600 level user
defaults
  mode http
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout http-request 30s
  retries 3
  option redispatch
frontend uploads
  bind 127.0.0.1:{self.port}
  default_backend corvane
backend corvane
  balance roundrobin
  option httpchk GET /healthz
  http-check expect status 200
{servers}
""")
            self.proc = start_process([haproxy, "-db", "-f", conf], stdout=self.log,
                                      stderr=self.log)
            # Its stats socket answers once it has bound its port (it ends if it cannot).
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.proc.poll() is None:
                if self.states() is not None:
                    return
                time.sleep(0.05)
            stop_process(self.proc)  # the port was taken in between: try another
        self.log.close()
        raise AssertionError("haproxy did not start; see " + self.log.name)

    def states(self):
        """The backends' states as the health checks see them ("UP", "DOWN", ...), or None
        while the stats socket does not answer."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(self.stats)
                s.sendall(b"show stat\n")
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
        except OSError:
            return None
        rows = [line.split(",") for line in data.decode().splitlines()
                if line.startswith("corvane,s")]
        return [row[17] for row in rows]  # the "status" column

    def wait_all_up(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            states = self.states()
            if states and len(states) == self.backends and all(s == "UP" for s in states):
                return
            time.sleep(0.05)
        raise AssertionError(f"haproxy's backends are not all up: {self.states()}")

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class ClusterTest(unittest.TestCase):
    def test_three_instances_behind_haproxy_with_one_killed(self):
        work = tempfile.mkdtemp(prefix="corvane-cluster-")
        self.addCleanup(shutil.rmtree, work, True)
        s3 = LocalS3()
        self.addCleanup(s3.stop)
        app = App()
        self.addCleanup(app.stop)

        # The application refuses the uploads that ask for it, found by their request id.
        def answer(handler):
            rid = handler.headers.get("X-Request-Id")
            with app.lock:
                record = next(r for r in reversed(app.forwarded) if r["request_id"] == rid)
            fields = {f["name"]: f["value"] for f in record["fields"]}
            if fields.get("verdict") == "refuse":
                return (422, {"Content-Type": "text/plain"}, b"refused")
            return (200, {"Content-Type": "application/json"}, b'{"ok": true}')
        app.forward = answer

        args = s3.serve_args() + ["--s3-multipart-threshold", "6M", "--s3-part-size", "5M",
                                  "--threads", "4", "--io-threads", "2"]
        instances = [Serve(*args, "--forward", f"{app.url}/forward/{i}") for i in range(3)]
        for serve in instances:
            self.addCleanup(serve.__exit__)
        proxy = Haproxy(work, [s.port for s in instances])
        self.addCleanup(proxy.stop)
        proxy.wait_all_up()  # the first health checks

        block = os.urandom(LARGEST + 4096)
        plan = sizes()
        answered = {}  # upload index -> (status, request id of the answered attempt, sha256)
        attempts = [0] * UPLOADS
        done = [0]
        lock = threading.Lock()
        killed = threading.Event()

        def one(index):
            size = plan[index]
            start = (index * 7919) % 4096
            data = index.to_bytes(8, "big") + block[start:start + size - 8]
            digest = hashlib.sha256(data).hexdigest()
            fields = [("upload", str(index).encode())]
            if index % REFUSE_EVERY == 0:
                fields.append(("verdict", b"refuse"))
            body, content_type = multipart(fields + [("file", data, f"file-{index}.bin",
                                                      "application/octet-stream")],
                                           boundary=f"cluster-{index}")
            for attempt in range(1, 8):
                attempts[index] = attempt
                rid = f"u{index}-a{attempt}"
                conn = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=60)
                try:
                    conn.request("POST", "/api/upload", body=body,
                                 headers={"Content-Type": content_type, "X-Request-Id": rid})
                    response = conn.getresponse()
                    response.read()
                    status = response.status
                except (OSError, http.client.HTTPException):
                    status = None  # the connection failed: send it again
                finally:
                    conn.close()
                if status in (None, 502, 503, 504):
                    time.sleep(0.2)
                    continue
                with lock:
                    answered[index] = (status, rid, digest)
                    done[0] += 1
                    if done[0] == KILL_AFTER and not killed.is_set():
                        killed.set()
                        instances[1].proc.send_signal(signal.SIGKILL)
                return
            with lock:
                answered[index] = (None, None, digest)

        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            list(pool.map(one, range(UPLOADS)))
        took = time.monotonic() - started
        self.assertTrue(killed.is_set())
        self.assertIsNotNone(instances[1].proc.wait(timeout=5))

        # Every upload got an answer in the end.
        unanswered = [i for i, (status, _, _) in answered.items() if status is None]
        self.assertEqual(unanswered, [])
        forwarded = {r["request_id"]: r for r in app.forwarded}
        keys = set(s3.keys())
        accepted_keys = set()
        for index, (status, rid, digest) in sorted(answered.items()):
            refused = index % REFUSE_EVERY == 0
            self.assertEqual(status, 422 if refused else 200, (index, rid))
            record = forwarded.get(rid)
            self.assertIsNotNone(record, f"upload {index} ({rid}) answered {status} unforwarded")
            (f,) = record["files"]
            self.assertEqual(f["sha256"], digest)
            key = f["stored"]["key"]
            if refused:
                self.assertNotIn(key, keys, f"upload {index}: refused, yet stored")
                continue
            self.assertIn(key, keys, f"upload {index} answered 2xx is not in the bucket")
            accepted_keys.add(key)
        # Each accepted object has its bytes and the hash it was forwarded with.
        for key in sorted(accepted_keys):
            data, head = s3.read(key)
            self.assertEqual(hashlib.sha256(data).hexdigest(), head["Metadata"]["sha256"], key)
        # Nothing the application refused stays; what else is there, the application never saw.
        refused = [r for r in app.forwarded if any(f["name"] == "verdict" for f in r["fields"])]
        left = [r for r in refused if r["files"][0]["stored"]["key"] in keys]
        self.assertEqual([r["request_id"] for r in left if r["_path"] != "/forward/1"], [])
        self.assertLessEqual(len(left), 4)  # no more than the killed instance had in hand
        forwarded_keys = {r["files"][0]["stored"]["key"] for r in app.forwarded}
        orphans = keys - forwarded_keys
        incomplete = s3.incomplete_uploads()
        retried = sum(1 for a in attempts if a > 1)
        print(f"\n{UPLOADS} uploads ({sum(plan) / 2**20:.0f} MiB) in {took:.1f} s through 3 "
              f"instances, one killed after {KILL_AFTER}: {retried} sent again, "
              f"{len(app.forwarded)} forwarded, {len(accepted_keys)} kept; left by the killed "
              f"instance: {len(orphans)} objects the application never saw, {len(left)} it "
              f"refused, {len(incomplete)} multipart uploads")
        for key in orphans:
            # An orphan's key names its request; the application has no record of it.
            rid = key.split("/")[2].rsplit("-", 1)[0]
            self.assertNotIn(rid, forwarded)


if __name__ == "__main__":
    unittest.main()

"""Pieces of the gateway's end-to-end tests: a real object store (Ceph's RADOS Gateway through
scripts/local-s3, read back with the AWS SDK for Python) and a small application in this
process that records what corvane-serve asks and forwards, checks the signature and answers as
each test wants.

The store runs as a child of the test process (`local-s3 run`), dies with it, and is stopped by
its PID when the suite ends.
"""

import hashlib
import hmac
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from corvane_e2e import start_process, stop_process

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOCAL_S3 = os.path.join(ROOT, "scripts", "local-s3")


def import_boto3():
    """The AWS SDK for Python: this interpreter's, else Debian's python3-boto3 (which
    scripts/install-deps installs) when the tests run under another Python than Debian's."""
    try:
        import boto3  # noqa: F401
    except ImportError:
        debian = "/usr/lib/python3/dist-packages"
        if debian not in sys.path:
            sys.path.append(debian)
        import boto3  # noqa: F401  (python3-boto3: scripts/install-deps test)
    import boto3
    return boto3


def have_store():
    return all(shutil.which(p) for p in ("ceph-mon", "ceph-osd", "radosgw", "radosgw-admin"))


class LocalS3:
    """Ceph's RADOS Gateway on a loopback port, with one bucket and a user of its own."""

    def __init__(self, bucket="uploads"):
        if not have_store():
            raise unittest.SkipTest("Ceph's radosgw is not installed (scripts/install-deps test)")
        import_boto3()  # what reads back what was stored
        # The store's ports are free ones when local-s3 picks them; another process can take
        # one before its daemon binds it, and the start fails: then it starts again afresh.
        for attempt in range(3):
            err = self._start(bucket)
            if err is None:
                break
            self.stop()
        else:
            raise AssertionError(f"local-s3 did not start: {err}")
        self.endpoint = self.env["S3_ENDPOINT"]
        self.bucket = self.env["S3_BUCKET"]
        self.credentials = os.path.join(self.dir, "credentials")
        self.client = self.make_client()

    def _start(self, bucket):
        """Starts local-s3; None once it said its keys, else what it said on failing."""
        self.dir = tempfile.mkdtemp(prefix="corvane-s3-")
        self.proc = start_process([LOCAL_S3, "run", self.dir, "--bucket", bucket],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.env = {}
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "AWS_SECRET_ACCESS_KEY" not in self.env:
            line = self.proc.stdout.readline().decode()
            if not line:
                break
            if "=" in line:
                name, _, value = line.strip().partition("=")
                self.env[name] = value
        if "AWS_SECRET_ACCESS_KEY" in self.env:
            return None
        if self.proc.poll() is None:
            return "no keys within 60 s"
        return self.proc.stderr.read1(65536).decode(errors="replace")

    def make_client(self):
        boto3 = import_boto3()
        from botocore.config import Config
        return boto3.client("s3", endpoint_url=self.endpoint, region_name="us-east-1",
                            aws_access_key_id=self.env["AWS_ACCESS_KEY_ID"],
                            aws_secret_access_key=self.env["AWS_SECRET_ACCESS_KEY"],
                            config=Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}))

    def serve_args(self, prefix="inbox"):
        """corvane-serve's options for this store (the keys go through the credentials file)."""
        return ["--store", f"s3://{self.bucket}/{prefix}", "--s3-endpoint", self.endpoint,
                "--s3-path-style", "--s3-credentials", self.credentials]

    def keys(self, prefix=""):
        out = []
        for page in self.client.get_paginator("list_objects_v2").paginate(
                Bucket=self.bucket, Prefix=prefix):
            out += [o["Key"] for o in page.get("Contents", [])]
        return out

    def incomplete_uploads(self):
        return self.client.list_multipart_uploads(Bucket=self.bucket).get("Uploads", [])

    def read(self, key):
        """(bytes, head) of an object, through the AWS SDK."""
        got = self.client.get_object(Bucket=self.bucket, Key=key)
        return got["Body"].read(), got

    def empty_bucket(self):
        for key in self.keys():
            self.client.delete_object(Bucket=self.bucket, Key=key)
        for upload in self.incomplete_uploads():
            self.client.abort_multipart_upload(Bucket=self.bucket, Key=upload["Key"],
                                               UploadId=upload["UploadId"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                stop_process(self.proc)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class App:
    """The application behind corvane-serve, on a free loopback port: /authorize answers as
    `authorize` says, /forward records the forwarded form (checking its signature when a secret
    is set) and answers as `forward` says. Both are (status, headers dict, body bytes), or a
    callable of the request giving one; `delay` seconds before answering."""

    def __init__(self, secret=None):
        self.secret = secret
        self.lock = threading.Lock()
        self.authorized = []  # (headers dict, body) of each authorize call
        self.forwarded = []   # the JSON of each forward, with "_headers" and "_signature_ok"
        self.authorize = (204, {}, b"")
        self.forward = (200, {"Content-Type": "application/json"}, b'{"ok": true}')
        self.hold = None
        app = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, reply):
                status, headers, body = reply(self) if callable(reply) else reply
                if app.hold is not None:
                    app.hold.wait(60)
                self.send_response(status)
                for name, value in headers.items():
                    for v in value if isinstance(value, list) else [value]:
                        self.send_header(name, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _body(self):
                return self.rfile.read(int(self.headers.get("Content-Length", "0")))

            def do_POST(self):
                body = self._body()
                headers = {k.lower(): v for k, v in self.headers.items()}
                if self.path.startswith("/authorize"):
                    with app.lock:
                        app.authorized.append((headers, body))
                    return self._answer(app.authorize)
                record = json.loads(body)
                record["_headers"] = headers
                record["_path"] = self.path
                if app.secret is not None:
                    want = "sha256=" + hmac.new(app.secret, body, hashlib.sha256).hexdigest()
                    record["_signature_ok"] = hmac.compare_digest(
                        want, headers.get("x-corvane-signature", ""))
                with app.lock:
                    app.forwarded.append(record)
                self._answer(app.forward)

            do_PUT = do_POST

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a caller that went away (an instance killed by a test) is no failure

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def secret_file(directory, secret):
    path = os.path.join(directory, "forward-secret")
    with open(path, "wb") as f:
        f.write(secret + b"\n")
    os.chmod(path, 0o600)
    return path


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

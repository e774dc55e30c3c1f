"""corvane-serve in front of an application (one in this test process): --authorize is asked
before a body is read and its refusal relayed (a refused 1 GiB upload costs the server less
than 1 MiB received); --forward hands the stored form over, signed, and relays every kind of
answer; what the application refuses, or never answers, does not stay in the object store or
the --save directory.
"""

import hashlib
import hmac
import json
import os
import socket
import struct
import tempfile
import threading
import time
import unittest

from corvane_e2e import Serve, curl, read_response, refused_port, request_head, result
from gateway_support import App, LocalS3, secret_file

SECRET = b"e2e forward secret"


def bytes_acked(sock):
    """What the peer's TCP has taken of what this socket sent (tcp_info's tcpi_bytes_acked):
    everything the server read, and what waits in its receive buffer."""
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256)
    return struct.unpack_from("<Q", info, 120)[0]


class ApplicationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s3 = LocalS3()
        cls.work = tempfile.TemporaryDirectory()
        cls.secret = secret_file(cls.work.name, SECRET)

    @classmethod
    def tearDownClass(cls):
        cls.s3.stop()
        cls.work.cleanup()

    def setUp(self):
        self.s3.empty_bucket()
        self.app = App(secret=SECRET)
        self.addCleanup(self.app.stop)

    def serve(self, *extra, forward=True, authorize=False):
        args = list(self.s3.serve_args())
        if forward:
            args += ["--forward", f"{self.app.url}/forward", "--forward-secret-file", self.secret,
                     "--forward-header", "X-Tenant", "--forward-timeout", "30"]
        if authorize:
            args += ["--authorize", f"{self.app.url}/authorize"]
        return Serve(*args, *extra)

    def file(self, name, data):
        path = os.path.join(self.work.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def upload(self, serve, *extra):
        big = self.file("big", os.urandom(6 << 20))
        return curl("-i", "-F", "title=holiday", "-F", f"photo=@{self.file('small', b'tiny')};type=image/png",
                    "-F", f"video=@{big}", "-H", "Cookie: session=s1", "-H", "Authorization: Bearer tok",
                    "-H", "X-Tenant: blue", *extra, f"{serve.url}/api/upload")

    def test_an_accepting_answer_is_relayed_and_the_files_stay(self):
        self.app.forward = (201, {"Content-Type": "application/json", "Location": "/albums/7",
                                  "Set-Cookie": ["seen=1; Path=/", "album=7; Path=/"]},
                            b'{"album": 7}')
        with self.serve("--s3-multipart-threshold", "5M", "--s3-part-size", "5M") as serve:
            status, raw = self.upload(serve, "-H", "X-Request-Id: e2e-forward-1")
            _, metrics = curl(f"{serve.url}/metrics")
        head, _, body = raw.removeprefix(b"HTTP/1.1 100 Continue\r\n\r\n").partition(b"\r\n\r\n")
        self.assertEqual(status, 201, raw)
        self.assertEqual(body, b'{"album": 7}')
        lines = head.decode().lower().split("\r\n")
        self.assertIn("set-cookie: seen=1; path=/", lines)
        self.assertIn("set-cookie: album=7; path=/", lines)
        self.assertIn("location: /albums/7", lines)
        self.assertIn("x-request-id: e2e-forward-1", lines)

        self.assertEqual(len(self.app.forwarded), 1)
        sent = self.app.forwarded[0]
        self.assertTrue(sent["_signature_ok"])
        headers = sent["_headers"]
        self.assertEqual(headers["x-request-id"], "e2e-forward-1")
        self.assertEqual(headers["x-forwarded-for"], "127.0.0.1")
        self.assertEqual(headers["x-forwarded-proto"], "http")
        self.assertEqual(headers["cookie"], "session=s1")
        self.assertEqual(headers["authorization"], "Bearer tok")
        self.assertEqual(headers["x-tenant"], "blue")
        self.assertEqual(sent["request_id"], "e2e-forward-1")
        self.assertEqual(sent["fields"], [{"name": "title", "value": "holiday"}])
        files = {f["name"]: f for f in sent["files"]}
        self.assertEqual(files["photo"]["mimetype"], "image/png")
        self.assertEqual(files["photo"]["size"], 4)
        for f in files.values():
            where = f["stored"]
            self.assertEqual((where["store"], where["bucket"]), ("s3", self.s3.bucket))
            data, _ = self.s3.read(where["key"])
            self.assertEqual(hashlib.sha256(data).hexdigest(), f["sha256"])
        self.assertEqual(sorted(self.s3.keys()), sorted(f["stored"]["key"] for f in files.values()))
        self.assertIn('corvane_forward_requests_total{status="201"} 1', metrics.decode())

    def test_refusals_failures_and_silence_of_the_application_leave_nothing(self):
        # An application too slow for --forward-timeout holds its answer until the test has
        # had the server's (the others have half a minute, which no busy machine needs).
        cases = [
            ("4xx relayed", (422, {"Content-Type": "text/plain"}, b"not this one"), False, 422),
            ("5xx relayed", (500, {"Content-Type": "text/plain"}, b"broken"), False, 500),
            ("too slow", (200, {}, b"late"), True, 504),
            ("unreachable", None, False, 502),
        ]
        for name, answer, slow, expected in cases:
            with self.subTest(name), refused_port() as nobody:
                self.s3.empty_bucket()
                self.app.forward = answer or self.app.forward
                self.app.hold = threading.Event() if slow else None
                extra = ["--forward-timeout", "2"] if slow else []
                if answer is None:
                    extra = ["--forward", f"http://127.0.0.1:{nobody}/forward"]
                try:
                    with self.serve(*extra) as serve:
                        status, raw = self.upload(serve)
                        log = serve.log_text()
                finally:
                    if self.app.hold is not None:
                        self.app.hold.set()
                self.assertEqual(status, expected, raw)
                if answer and not slow:
                    self.assertTrue(raw.endswith(answer[2]))
                self.assertEqual(self.s3.keys(), [], log)
                self.assertEqual(self.s3.incomplete_uploads(), [])
        self.app.hold = None

    def test_forwarding_with_save_keeps_only_what_the_application_took(self):
        directory = tempfile.mkdtemp(dir=self.work.name)
        args = ["--save", directory, "--forward", f"{self.app.url}/forward"]
        with Serve(*args) as serve:
            self.app.forward = (200, {"Content-Type": "application/json"}, b"{}")
            status, _ = curl("-F", f"a=@{self.file('kept', b'kept bytes')}", f"{serve.url}/api/upload")
            self.assertEqual(status, 200)
            self.assertEqual(os.listdir(directory), ["kept"])
            where = self.app.forwarded[-1]["files"][0]["stored"]
            self.assertEqual(where, {"store": "file", "path": os.path.join(directory, "kept")})
            self.app.forward = (409, {"Content-Type": "text/plain"}, b"duplicate")
            status, _ = curl("-F", f"a=@{self.file('refused', b'refused bytes')}", f"{serve.url}/api/upload")
            self.assertEqual(status, 409)
            self.assertEqual(os.listdir(directory), ["kept"])

    def test_authorize_is_asked_before_the_body_and_its_refusal_is_relayed(self):
        self.app.authorize = (401, {"Content-Type": "text/plain", "WWW-Authenticate": "Bearer"},
                              b"who are you?")
        with self.serve(authorize=True) as serve:
            status, raw = self.upload(serve, "-H", "X-Request-Id: e2e-authorize-1")
            self.assertEqual(status, 401)
            self.assertTrue(raw.endswith(b"who are you?"))
            self.assertIn(b"WWW-Authenticate: Bearer", raw)
            self.assertEqual(self.app.forwarded, [])
            asked, body = self.app.authorized[-1]
            self.assertEqual(body, b"")
            self.assertEqual(asked["x-forwarded-method"], "POST")
            self.assertEqual(asked["x-forwarded-uri"], "/api/upload")
            self.assertGreater(int(asked["x-original-content-length"]), 6 << 20)
            self.assertTrue(asked["content-type"].startswith("multipart/form-data; boundary="))
            self.assertEqual(asked["cookie"], "session=s1")
            self.assertEqual(asked["authorization"], "Bearer tok")
            self.assertEqual(asked["x-request-id"], "e2e-authorize-1")

            # Allowed, the upload goes on to the store and the application.
            self.app.authorize = (204, {}, b"")
            status, _ = self.upload(serve)
            self.assertEqual(status, 200)
            self.assertEqual(len(self.app.forwarded), 1)
            self.assertEqual(len(self.s3.keys()), 2)

    def test_a_refused_gigabyte_costs_the_server_less_than_a_mebibyte(self):
        self.app.authorize = (403, {"Content-Type": "text/plain"}, b"no uploads for you")
        with self.serve(authorize=True) as serve:
            # A client that sends its body at once, without waiting for 100 Continue.
            sock = socket.create_connection(("127.0.0.1", serve.port))
            sock.sendall(request_head("/upload", 1 << 30, "multipart/form-data; boundary=x"))
            stop = threading.Event()
            sent = [0]

            def push():
                chunk = b"x" * (256 << 10)
                try:
                    while not stop.is_set() and sent[0] < (1 << 30):
                        sent[0] += sock.send(chunk)
                except OSError:
                    pass
            pusher = threading.Thread(target=push, daemon=True)
            pusher.start()
            status, _, body = read_response(sock, timeout=10)
            time.sleep(1.0)  # whatever the server still takes of it, it takes now
            received = bytes_acked(sock)
            stop.set()
            sock.close()
            pusher.join(5)
        self.assertEqual(status, 403)
        self.assertEqual(body, b"no uploads for you")
        self.assertLess(received, 1 << 20, f"the server took {received} bytes")


if __name__ == "__main__":
    unittest.main()

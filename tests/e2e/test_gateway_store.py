"""corvane-serve --store against a real object store (Ceph's RADOS Gateway, scripts/local-s3),
read back through the AWS SDK for Python: curl uploads land with their exact bytes, type and
metadata, large files as multipart uploads whose ETag is the one S3 gives them; a store that
refuses or is down is answered 502 and leaves nothing behind, in the bucket or in multipart
uploads; a request whose second file cannot be stored keeps none of its files.
"""

import hashlib
import json
import os
import re
import subprocess
import tempfile
import unittest
import urllib.parse

from corvane_e2e import SERVE, Serve, curl, refused_port, result
from gateway_support import LocalS3

KEY = re.compile(r"^inbox/(\d{4}-\d{2}-\d{2})/([0-9A-Za-z._:-]+)-([0-9a-f]{8})/(.+)$")


def multipart_etag(data, part_size):
    """The ETag S3 gives a completed multipart upload: MD5 of the parts' MD5s, and the count."""
    digests = b"".join(hashlib.md5(data[i:i + part_size]).digest()
                       for i in range(0, len(data), part_size))
    return f'"{hashlib.md5(digests).hexdigest()}-{(len(data) + part_size - 1) // part_size}"'


class StoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s3 = LocalS3()
        cls.work = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.s3.stop()
        cls.work.cleanup()

    def setUp(self):
        self.s3.empty_bucket()

    def write(self, name, data):
        path = os.path.join(self.work.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_curl_uploads_land_with_their_bytes_type_and_metadata(self):
        small = os.urandom(3000)
        large = os.urandom(20 * 1024 * 1024 + 12345)  # past the default 16 MiB: in 8 MiB parts
        name = "Zoë's report.txt"
        with Serve(*self.s3.serve_args()) as serve:
            status, body = curl("-F", "note=hello",
                                "-F", f"a=@{self.write('small', small)};filename={name};type=text/plain",
                                "-F", f"b=@{self.write('large', large)};filename=big.bin",
                                "-H", "X-Request-Id: e2e-store-1",
                                f"{serve.url}/api/upload")
            self.assertEqual(status, 200, body)
            log = serve.log_text()
        answer = result(body)
        stored = [f["stored"] for f in answer["files"]]
        self.assertEqual([s["store"] for s in stored], ["s3", "s3"])
        self.assertEqual({s["bucket"] for s in stored}, {self.s3.bucket})
        self.assertEqual(sorted(self.s3.keys()), sorted(s["key"] for s in stored))
        for key, data, type_, filename in ((stored[0]["key"], small, "text/plain", name),
                                           (stored[1]["key"], large, "application/octet-stream",
                                            "big.bin")):
            match = KEY.match(key)
            self.assertIsNotNone(match, key)
            self.assertEqual(match.group(2), "e2e-store-1")  # the request id, to reconcile by
            self.assertEqual(match.group(4), filename)
            got, head = self.s3.read(key)
            self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(data).hexdigest())
            self.assertEqual(head["ContentType"], type_)
            self.assertEqual(head["Metadata"]["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual(urllib.parse.unquote(head["Metadata"]["filename"]), filename)
            self.assertEqual(head["Metadata"]["request-id"], "e2e-store-1")
        # One PUT for the small file, a multipart upload for the large one, as S3 names it.
        _, small_head = self.s3.read(stored[0]["key"])
        self.assertEqual(small_head["ETag"], f'"{hashlib.md5(small).hexdigest()}"')
        _, large_head = self.s3.read(stored[1]["key"])
        self.assertEqual(large_head["ETag"], multipart_etag(large, 8 * 1024 * 1024))
        self.assertEqual(self.s3.incomplete_uploads(), [])
        self.assertNotIn(self.s3.env["AWS_SECRET_ACCESS_KEY"], log)

    def test_the_store_counts_in_metrics(self):
        with Serve(*self.s3.serve_args(), "--s3-multipart-threshold", "5M",
                   "--s3-part-size", "5M") as serve:
            status, _ = curl("-F", f"a=@{self.write('six', os.urandom(6 << 20))}",
                             f"{serve.url}/api/upload")
            self.assertEqual(status, 200)
            _, metrics = curl(f"{serve.url}/metrics")
        text = metrics.decode()
        for op, n in (("create_multipart", 1), ("upload_part", 2), ("complete_multipart", 1)):
            self.assertRegex(text, rf'corvane_store_operations_total{{op="{op}",result="ok"}} {n}\b')
        self.assertRegex(text, r'corvane_store_duration_seconds_count{op="upload_part"} 2\b')
        self.assertNotIn(self.s3.env["AWS_SECRET_ACCESS_KEY"], text)

    def test_a_store_that_refuses_or_is_down_is_answered_502_and_keeps_nothing(self):
        wrong = os.path.join(self.work.name, "wrong-credentials")
        with open(wrong, "w") as f:
            f.write(f"[default]\naws_access_key_id = {self.s3.env['AWS_ACCESS_KEY_ID']}\n"
                    "aws_secret_access_key = not-the-secret\n")
        args = self.s3.serve_args()
        nobody = self.enterContext(refused_port())  # a store that is down: nothing listens
        cases = [
            ("wrong secret", args[:-1] + [wrong], "SignatureDoesNotMatch"),
            ("missing bucket", ["--store", "s3://no-such-bucket/inbox"] + args[2:], "NoSuchBucket"),
            # libcurl's words: "Failed to connect to ...: Couldn't connect to server"
            ("store down", args[:3] + [f"http://127.0.0.1:{nobody}"] + args[4:], "connect to"),
        ]
        files = ["-F", f"a=@{self.write('one', b'first file')}",
                 "-F", f"b=@{self.write('two', os.urandom(6 << 20))}"]
        for name, serve_args, said in cases:
            with self.subTest(name), Serve(*serve_args, "--s3-multipart-threshold", "5M",
                                           "--s3-part-size", "5M", "--log-format", "json") as serve:
                status, body = curl(*files, "-H", "X-Request-Id: e2e-refused", f"{serve.url}/api/upload")
                serve.stop()  # its log whole: the access log's line may still be on its way
                log = serve.log_text()
                # Every line a collector reads parses; the store's words are under the request.
                lines = [json.loads(line) for line in log.splitlines() if line.strip()]
                said_lines = [l for l in lines if said in json.dumps(l)]
                self.assertTrue(said_lines, log)
                self.assertTrue(all(l.get("request_id") == "e2e-refused" for l in said_lines), log)
                self.assertEqual(status, 502, body)
                self.assertIn("Storage failed", result(body)["message"])
                self.assertNotIn(said, body.decode())  # the store's words go to the log only
                self.assertIn(said, log)
                self.assertNotIn("not-the-secret", log + body.decode())
                self.assertEqual(self.s3.keys(), [])
                self.assertEqual(self.s3.incomplete_uploads(), [])

    def test_a_request_whose_second_file_cannot_be_stored_keeps_none(self):
        # S3 keys hold at most 1024 bytes: with this prefix the first file's key fits and the
        # second's, with its long name, does not.
        prefix = "p" * 900
        args = self.s3.serve_args()
        args[1] = f"s3://{self.s3.bucket}/{prefix}"
        with Serve(*args) as serve:
            status, body = curl("-F", f"a=@{self.write('short', b'kept for a moment')};filename=a.txt",
                                "-F", f"b=@{self.write('long', b'never kept')};filename={'n' * 150}.txt",
                                f"{serve.url}/api/upload")
            log = serve.log_text()
        self.assertEqual(status, 502, body)
        self.assertIn("InvalidObjectName", log)
        self.assertEqual(self.s3.keys(), [])  # the first file was deleted again


class SettingsTest(unittest.TestCase):
    """What the gateway's settings name must be there at start, or corvane-serve ends at once
    with exit status 2 and says what is missing."""

    def test_missing_pieces_end_the_start_with_status_2(self):
        if not SERVE:
            self.skipTest("CORVANE_SERVE is not set (run through CTest)")
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        cases = [
            (["--store", "s3://uploads/x"], "needs credentials"),
            (["--store", "s3://uploads/x", "--s3-credentials", "/nonexistent/credentials"],
             "/nonexistent/credentials"),
            (["--store", "s3://Bad_Bucket/x"], "not a bucket name"),
            (["--store", "s3://uploads/x", "--save", tempfile.gettempdir()], "choose one"),
            (["--forward", "ftp://user:pa55@app/"], "http:// or https://"),
            (["--forward", "http://127.0.0.1:1/", "--forward-secret-file", "/nonexistent/key"],
             "/nonexistent/key"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                out = subprocess.run([SERVE, "--port", "0", *args], env=env, capture_output=True,
                                     timeout=10, stdin=subprocess.DEVNULL)
                self.assertEqual(out.returncode, 2, out.stderr)
                self.assertIn(said, out.stderr.decode())
                self.assertNotIn("pa55", out.stderr.decode())


if __name__ == "__main__":
    unittest.main()

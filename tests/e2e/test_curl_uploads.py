"""curl uploads to corvane-serve: what curl sends is what the JSON result lists, byte for byte,
whether the body goes with a Content-Length or chunked; the HTML result shows the same and
lets nothing the client sent open markup; --save stores files under safe names."""

import os
import tempfile
import unittest

from corvane_e2e import Serve, as_bytes, curl, multipart, post, result, sha256

# Field values as UTF-8 bytes, in the order sent; "tag" is sent twice.
FIELDS = [
    ("title", "Holiday in Zürich — ünïcödé ✓ 日本".encode()),
    ("tag", b"first"),
    ("tag", b"second"),
    ("empty", b""),
]


class UploadFixture:
    """The files every upload of this module sends, written once into a temporary folder."""

    def __init__(self, folder):
        self.files = [
            # (element name, file name as sent, content, MIME type curl gives it)
            ("bytes", "all-bytes.bin", bytes(range(256)), "application/octet-stream"),
            ("nothing", "empty.txt", b"", "text/plain"),
            ("big", "random.bin", os.urandom(3 * 1024 * 1024), "application/octet-stream"),
            ("odd", "a b;c.txt", b"spaces and a semicolon\r\nin the name\r\n", "text/plain"),
        ]
        self.paths = {}
        for element, name, content, _ in self.files:
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(content)
            self.paths[element] = path

    def curl_args(self):
        args = []
        for name, value in FIELDS:
            args += ["--form-string", f"{name}={value.decode()}"]
        for element, _, _, _ in self.files:
            # Quoted, so that curl keeps the ';' as part of the file name.
            args += ["-F", f'{element}=@"{self.paths[element]}"']
        return args


class CurlUploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.fixture = UploadFixture(cls.folder.name)
        cls.server = Serve()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.folder.cleanup()

    def post(self, *extra, path="/api/upload"):
        return curl(*self.fixture.curl_args(), *extra, self.server.url + path)

    def assert_lists_what_was_sent(self, report):
        self.assertIsNone(report["error"])
        self.assertEqual(report["status"], -4)
        self.assertEqual([(as_bytes(f["name"]), as_bytes(f["value"])) for f in report["fields"]],
                         [(name.encode(), value) for name, value in FIELDS])
        got = [(f["name"], as_bytes(f["filename"]), f["mimetype"], f["size"], f["sha256"])
               for f in report["files"]]
        sent = [(element, name.encode(), mime, len(content), sha256(content))
                for element, name, content, mime in self.fixture.files]
        self.assertEqual(got, sent)

    def test_content_length_upload_files_every_byte_as_sent(self):
        status, body = self.post()
        self.assertEqual(status, 200, body[:500])
        report = result(body)
        self.assert_lists_what_was_sent(report)
        self.assertGreater(report["size"], 3 * 1024 * 1024)

    def test_chunked_upload_files_exactly_what_the_content_length_upload_files(self):
        status, plain = self.post()
        self.assertEqual(status, 200)
        # The 3 MiB body outgrows the in-memory spool, so this also goes through its file.
        status, chunked = self.post("-H", "Transfer-Encoding: chunked")
        self.assertEqual(status, 200, chunked[:500])
        plain, chunked = result(plain), result(chunked)
        self.assert_lists_what_was_sent(chunked)
        self.assertEqual(chunked["fields"], plain["fields"])
        self.assertEqual(chunked["files"], plain["files"])
        # Same boundary length from curl, so the same body size.
        self.assertEqual(chunked["size"], plain["size"])

    def test_html_result_shows_names_values_and_hashes(self):
        status, body = self.post(path="/upload")
        self.assertEqual(status, 200)
        page = body.decode()
        self.assertIn("Holiday in Zürich — ünïcödé ✓ 日本", page)
        self.assertIn("a b;c.txt", page)
        for _, _, content, _ in self.fixture.files:
            self.assertIn(sha256(content), page)
        self.assertIn('id="status" data-value="-4"', page)
        # The text file's first lines are previewed.
        self.assertIn("spaces and a semicolon", page)


class HtmlEscaping(unittest.TestCase):
    def test_nothing_the_client_sends_becomes_markup(self):
        attack = "<script>alert(1)</script><img src=x onerror=alert(1)>"
        body, content_type = multipart([
            (attack, attack.encode()),
            ("file", attack.encode(), attack + ".txt", "text/" + attack),
        ])
        with Serve() as server:
            status, page = post(server.url, "/upload", body, content_type)
        page = page.decode()
        self.assertEqual(status, 200)
        self.assertNotIn("<script>alert", page)
        self.assertNotIn("<img src=x", page)
        # Field name and value, file name (title and entry), MIME type and the text preview.
        self.assertEqual(page.count("&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"), 6)


class Charsets(unittest.TestCase):
    def test_texts_are_utf8_by_default_and_byte_code_points_with_latin1(self):
        name = "Zo\u00eb \u65e5.txt".encode()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f")
            with open(path, "wb") as f:
                f.write(b"x")
            args = ["-F", "author=Zo\u00eb", "-F", f"doc=@{path};filename={name.decode()}"]
            with Serve() as server:
                status, body = curl(*args, server.url + "/api/upload")
                self.assertEqual(status, 200)
                report = result(body)
                self.assertEqual(report["fields"], [{"name": "author", "value": "Zo\u00eb"}])
                self.assertEqual(report["files"][0]["filename"], name.decode())
            with Serve("--charset", "latin1") as server:
                status, body = curl(*args, server.url + "/api/upload")
                report = result(body)
                self.assertEqual(report["fields"][0]["value"], "Zo\u00c3\u00ab")
                self.assertEqual(report["files"][0]["filename"], name.decode("latin-1"))


class SavedFiles(unittest.TestCase):
    def test_files_are_saved_under_their_base_name_inside_the_folder_and_never_overwritten(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as save:
            path = os.path.join(folder, "x.txt")
            with open(path, "wb") as f:
                f.write(b"first")
            with Serve("--save", save) as server:
                saved = []
                for _ in range(2):
                    status, body = curl("-F", f"doc=@{path};filename=../../escape.txt",
                                        server.url + "/api/upload")
                    self.assertEqual(status, 200)
                    saved.append(result(body)["files"][0]["saved_as"])
            names = sorted(os.listdir(save))
            self.assertEqual(len(names), 2)
            self.assertEqual(names[1], "escape.txt")
            self.assertRegex(names[0], r"^escape-[0-9a-f]{12}\.txt$")
            # The answer names the file within the folder, never the server's path.
            self.assertEqual(sorted(saved), names)
            for name in saved:
                with open(os.path.join(save, name), "rb") as f:
                    self.assertEqual(f.read(), b"first")

    def test_saved_as_names_the_file_on_disk_and_long_names_stay_utf8(self):
        # "Zoë.jpg" was reported as "Zo\uffc3\uffab.jpg" (each byte sign-extended); names past
        # 200 bytes were cut inside a UTF-8 sequence.
        long_name = "a" + "\u00eb" * 150 + ".jpg"  # 305 bytes: cut to fit, between characters
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f")
            with open(path, "wb") as f:
                f.write(b"x")
            for charset, decode in [("utf-8", "utf-8"), ("latin1", "latin-1")]:
                with self.subTest(charset), tempfile.TemporaryDirectory() as save, \
                        Serve("--save", save, "--charset", charset) as server:
                    for name in ["Zo\u00eb.jpg", long_name]:
                        status, body = curl("-F", f"doc=@{path};filename={name}",
                                            server.url + "/api/upload")
                        self.assertEqual(status, 200)
                        # The report's text stands for the name's bytes in the charset.
                        saved_as = result(body)["files"][0]["saved_as"].encode(decode)
                        self.assertEqual(os.listdir(os.fsencode(save)), [saved_as])
                        if name == long_name:
                            self.assertLessEqual(len(saved_as), 200)
                            self.assertTrue(saved_as.endswith(".jpg".encode()))
                            self.assertTrue(name.encode().startswith(saved_as[:-4]))
                            saved_as.decode("utf-8")  # cut between characters
                        else:
                            self.assertEqual(saved_as, name.encode())
                        os.remove(os.path.join(os.fsencode(save), saved_as))


if __name__ == "__main__":
    unittest.main()

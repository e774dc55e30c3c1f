"""corvane-cgi behind a real web server: lighttpd with mod_cgi on a loopback port, curl
uploading through it and reading the HTML or the JSON result; and the program run by itself
with a client that stalls or goes away, which lighttpd (collecting bodies first) never shows."""

import os
import subprocess
import tempfile
import threading
import time
import unittest

from corvane_e2e import (CGI, Lighttpd, as_bytes, curl, multipart, result, sha256,
                         peak_memory_prefix, small_tmpfs_prefix, start_process)


class CgiBehindLighttpd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.server = Lighttpd(cls.work.name, {"CORVANE_READ_TIMEOUT": "5"})
        cls.files = {
            "photo": ("all-bytes.bin", bytes(range(256)) * 4),
            "big": ("random.bin", os.urandom(3 * 1024 * 1024)),
        }
        cls.paths = {}
        for element, (name, content) in cls.files.items():
            cls.paths[element] = os.path.join(cls.work.name, name)
            with open(cls.paths[element], "wb") as f:
                f.write(content)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.work.cleanup()

    def upload(self, path, *extra):
        args = ["--form-string", "title=Grüße aus Köln", "--form-string", "tag=a",
                "--form-string", "tag=b"]
        for element, file_path in self.paths.items():
            args += ["-F", f"{element}=@{file_path}"]
        return curl(*args, *extra, self.server.url + path)

    def assert_json_lists_the_upload(self, status, body):
        self.assertEqual(status, 200, body[:300] + self.server.error_text().encode())
        report = result(body)
        self.assertIsNone(report["error"])
        self.assertEqual([(f["name"], as_bytes(f["value"])) for f in report["fields"]],
                         [("title", "Grüße aus Köln".encode()), ("tag", b"a"), ("tag", b"b")])
        self.assertEqual([(f["name"], f["filename"], f["size"], f["sha256"])
                          for f in report["files"]],
                         [(element, name, len(content), sha256(content))
                          for element, (name, content) in self.files.items()])

    def test_get_shows_the_form_posting_back_to_the_script(self):
        status, body = curl(self.server.url + "/cgi-bin/upload")
        self.assertEqual(status, 200)
        self.assertIn(b'action="/cgi-bin/upload"', body)
        self.assertIn(b'enctype="multipart/form-data"', body)

    def test_json_through_the_api_path(self):
        self.assert_json_lists_the_upload(*self.upload("/cgi-bin/upload/api/upload"))

    def test_json_when_the_client_prefers_it(self):
        self.assert_json_lists_the_upload(
            *self.upload("/cgi-bin/upload", "-H", "Accept: application/json"))

    def test_chunked_upload_through_the_web_server(self):
        # lighttpd collects a chunked body and hands the CGI program its length.
        self.assert_json_lists_the_upload(
            *self.upload("/cgi-bin/upload/api/upload", "-H", "Transfer-Encoding: chunked"))

    def test_html_result(self):
        status, body = self.upload("/cgi-bin/upload")
        self.assertEqual(status, 200)
        page = body.decode()
        self.assertIn("Grüße aus Köln", page)
        self.assertIn('id="status" data-value="-4"', page)
        for name, content in self.files.values():
            self.assertIn(name, page)
            self.assertIn(sha256(content), page)
        self.assertIn('href="/cgi-bin/upload"', page)

    def test_a_wrong_method_is_refused(self):
        status, body = curl("-X", "PUT", "-d", "x", self.server.url + "/cgi-bin/upload")
        self.assertEqual(status, 405)

    def test_get_of_the_json_address_says_what_it_takes(self):
        # It used to say "This page answers GET and POST only." to a GET.
        status, body = curl("-i", self.server.url + "/cgi-bin/upload/api/upload")
        self.assertEqual(status, 405)
        head, _, answer = body.partition(b"\r\n\r\n")
        self.assertIn(b"\r\nAllow: POST\r\n", head)
        message = result(answer)["message"]
        self.assertIn("POST a multipart/form-data body", message)
        self.assertIn("/cgi-bin/upload", message)


class CgiProgram(unittest.TestCase):
    """corvane-cgi run directly, its standard input a pipe we control."""

    def run_cgi(self, sent, length, keep_open, **settings):
        out, waited, _ = self.run_cgi_measured(sent, length, keep_open, **settings)
        return out, waited

    def run_cgi_measured(self, sent, length, keep_open, prefix=(), **settings):
        """run_cgi, and the program's peak resident memory in MiB; prefix: a command the
        program is run through."""
        if not CGI:
            raise unittest.SkipTest("CORVANE_CGI is not set (run through CTest)")
        env = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(length),
               "CONTENT_TYPE": "multipart/form-data; boundary=b", "PATH_INFO": "/api/upload",
               **settings}
        peak_file = tempfile.NamedTemporaryFile(mode="r")
        proc = start_process([*peak_memory_prefix(peak_file.name), *prefix, CGI],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **env})
        watchdog = threading.Timer(20, proc.kill)  # a hung program fails the test, not CTest
        watchdog.start()
        try:
            started = time.monotonic()
            # Read while writing: a program that answers before it has read everything must
            # not wait for us to stop writing.
            got = []
            reader = threading.Thread(target=lambda: got.append(proc.stdout.read()))
            reader.start()
            try:
                proc.stdin.write(sent)
                proc.stdin.flush()
                if not keep_open:
                    proc.stdin.close()
            except BrokenPipeError:
                pass  # the program stopped reading: refused, its answer says why
            reader.join()  # the program answers, then exits
            out = got[0] if got else b""
            waited = time.monotonic() - started
            proc.wait(timeout=10)
            return out, waited, int(peak_file.read() or 0) / 1024
        finally:
            watchdog.cancel()
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)
            for pipe in (proc.stdin, proc.stdout):
                if not pipe.closed:
                    pipe.close()
            peak_file.close()

    def answer(self, out):
        head, _, body = out.partition(b"\r\n\r\n")
        status = int(head.split(b"\r\n")[0].split()[1])
        return status, result(body)

    def test_a_body_that_is_no_upload_or_begins_with_another_boundary_is_refused(self):
        body, _ = multipart([("title", b"x")], boundary="other")
        out, _ = self.run_cgi(body, len(body), keep_open=False)
        status, report = self.answer(out)
        self.assertEqual(status, 400)
        self.assertIn('"b", but the body begins with a different one ("other")', report["message"])
        # The shape of the upload result's failure, as corvane-serve answers it.
        self.assertEqual(report["error"], {"kind": "boundary_mismatch",
                                           "message": report["message"]})
        # Refused before any of the body is read: nothing is sent, so no write can meet a
        # program that has already gone.
        out, _ = self.run_cgi(b"", 3, keep_open=False,
                              CONTENT_TYPE="application/x-www-form-urlencoded")
        status, report = self.answer(out)
        self.assertEqual(status, 415)
        self.assertTrue(out.startswith(b"Status: 415 Unsupported Media Type\r\n"), out[:100])
        self.assertIn("multipart/form-data", report["message"])
        self.assertEqual(report["error"]["kind"], "unsupported_media_type")

    def test_a_stalled_client_fails_after_the_read_timeout(self):
        body, _ = multipart([("title", b"x" * 2000)], boundary="b")
        out, waited = self.run_cgi(body[:500], len(body), keep_open=True,
                                   CORVANE_READ_TIMEOUT="1")
        status, report = self.answer(out)
        self.assertEqual(status, 408)
        self.assertEqual(report["error"]["description"],
                         "The client stopped sending the request body (read timed out after 1 s)")
        self.assertEqual(report["error"]["kind"], "read_timeout")
        self.assertLess(waited, 5)

    def test_the_script_timeout_is_a_deadline_for_the_reads(self):
        body, _ = multipart([("title", b"x" * 2000)], boundary="b")
        out, waited = self.run_cgi(body[:500], len(body), keep_open=True,
                                   CORVANE_READ_TIMEOUT="30", CORVANE_SCRIPT_TIMEOUT="1")
        status, report = self.answer(out)
        self.assertEqual(status, 503)
        self.assertEqual(report["error"]["description"], "Script timed out")
        self.assertLess(waited, 5)

    def test_a_body_shorter_than_its_content_length_says_so(self):
        body, _ = multipart([("title", b"x" * 2000)], boundary="b")
        out, _ = self.run_cgi(body[:500], len(body), keep_open=False)
        status, report = self.answer(out)
        self.assertEqual(status, 400)
        self.assertEqual(report["error"]["description"],
                         f"The client closed the connection after 500 of {len(body)} bytes of "
                         "the request body")

    def test_fields_past_their_total_are_refused_and_cost_no_more_than_the_limit(self):
        # 50 MB of values of the byte 0x01, six bytes each in the JSON answer, used to take
        # 629 MB; the default total of field values and names (8 MiB) stops them.
        body, _ = multipart([(f"f{i}", b"\x01" * 1_000_000) for i in range(50)], boundary="b")
        out, _, peak = self.run_cgi_measured(body, len(body), keep_open=False)
        status, report = self.answer(out)
        print(f"\ncorvane-cgi with {len(body) / 1e6:.0f} MB of fields: peak {peak:.0f} MiB")
        self.assertEqual(status, 413)
        self.assertEqual(report["error"]["description"],
                         'Upload has more than 8388608 bytes of field values and names (field "f8").')
        self.assertEqual(len(report["fields"]), 8)
        self.assertLess(peak, 100)

    def test_settings_are_read_through_the_same_checks_as_the_servers_options(self):
        body, _ = multipart([("title", b"x")], boundary="b")
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing")
            refused = [
                ("CORVANE_SPOOL_THRESHOLD", "abc"),  # once ignored while others gave 500
                ("CORVANE_SPOOL_THRESHOLD", "-1"),
                ("CORVANE_MAX_BODY", "-17179869183G"),
                ("CORVANE_MAX_FILE_SIZE", "9223372036854775807K"),
                ("CORVANE_SPOOL_DIR", missing),
                ("CORVANE_SAVE_DIR", missing),
            ]
            for name, value in refused:
                with self.subTest(name=name, value=value):
                    # Refused before the body is read: nothing is sent, so no write can meet a
                    # program that has already gone.
                    out, _ = self.run_cgi(b"", len(body), keep_open=False, **{name: value})
                    status, report = self.answer(out)
                    self.assertEqual(status, 500)
                    self.assertIn(f"corvane-cgi is misconfigured: {name} ", report["message"])
                    self.assertNotIn(folder, report["message"])  # paths stay in the log
            taken = [("CORVANE_MAX_BODY", "8G"), ("CORVANE_MAX_FILE_SIZE", "8G"),
                     ("CORVANE_SPOOL_THRESHOLD", "0"), ("CORVANE_SPOOL_DIR", folder),
                     ("CORVANE_READ_TIMEOUT", "5")]
            for name, value in taken:
                with self.subTest(name=name, value=value):
                    out, _ = self.run_cgi(body, len(body), keep_open=False, **{name: value})
                    status, report = self.answer(out)
                    self.assertEqual(status, 200, report)
                    self.assertIsNone(report["error"])

    def test_a_full_spool_directory_is_answered_507_in_words(self):
        # Used to be 400 "Out of memory", a client error for the server's own trouble.
        with tempfile.TemporaryDirectory() as spool:
            prefix = small_tmpfs_prefix(spool, "1m")
            body, _ = multipart([("f", os.urandom(3 << 20), "big.bin", "x/y")], boundary="b")
            out, _, _ = self.run_cgi_measured(body, len(body), keep_open=False, prefix=prefix,
                                              CORVANE_SPOOL_DIR=spool)
        self.assertTrue(out.startswith(b"Status: 507 Insufficient Storage\r\n"), out[:100])
        status, report = self.answer(out)
        self.assertIn("The server has no room left to store this upload", report["message"])


if __name__ == "__main__":
    unittest.main()

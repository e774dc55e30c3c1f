"""corvane-serve at its limits and under faults: oversized bodies, the script time-out, bodies
that end wrongly, many uploads at once, keep-alive and the answers for wrong paths and methods,
and a shutdown in the middle of an upload. (A stalled body and 100-continue need only a socket:
they run in-process in hosts/tests/server_test.cpp.)"""

import concurrent.futures
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.request
import zlib

from corvane_e2e import (CGI, SERVE, Serve, as_bytes, curl, multipart, post, read_response,
                         request_head, result, sha256, small_tmpfs_prefix, start_process,
                         stop_process, wait_refused, wait_server_read)

SCRIPT_TIMED_OUT = -2147023436  # 0x800705B4
CLOSE_DELIMITER_REPORT = -2147222564  # 0x80040000 - 1060
REPORT_BASE = -2147221504  # 0x80040000


def as_reported(number):
    """The numbers a page may see for a host failure: each handler of the component that the
    failure passes reports n as 0x80040000 - n, so it arrives as n or as that."""
    return {number, REPORT_BASE - number}


class TooLarge(unittest.TestCase):
    def test_a_body_over_the_limit_is_refused_before_the_page_runs(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as save:
            big = os.path.join(folder, "big.bin")
            with open(big, "wb") as f:
                f.write(os.urandom(10 * 1024))
            small = os.path.join(folder, "small.bin")
            with open(small, "wb") as f:
                f.write(os.urandom(1024))
            with Serve("--max-body", "4096", "--save", save) as server:
                cases = [
                    ("waits for 100-continue", ["-H", "Expect: 100-continue"]),
                    ("sends at once", ["-H", "Expect:"]),
                    ("chunked", ["-H", "Transfer-Encoding: chunked"]),
                ]
                for name, args in cases:
                    with self.subTest(name):
                        status, body = curl(*args, "-F", f"f=@{big}", server.url + "/api/upload")
                        self.assertEqual(status, 413, body)
                        self.assertEqual(result(body)["http_status"], 413)
                        self.assertEqual(os.listdir(save), [], "a page ran")
                # Under the limit the same server runs the page.
                status, body = curl("-F", f"f=@{small}", server.url + "/api/upload")
                self.assertEqual(status, 200)
                self.assertEqual(len(os.listdir(save)), 1)


class ScriptTimeout(unittest.TestCase):
    def test_the_script_timeout_bounds_the_page_run_and_not_the_body_upload(self):
        body, content_type = multipart([("title", b"x" * 2000)])
        # Receiving the body is not the page's time: a body sent over 2 s is still read by a
        # page that may take 1 s.
        with Serve("--script-timeout", "1") as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as slow:
                slow.sendall(request_head("/api/upload", len(body), content_type) + body[:100])
                time.sleep(2)
                slow.sendall(body[100:])
                status, _, answer = read_response(slow, timeout=15)
            self.assertEqual(status, 200, answer)
            self.assertEqual(as_bytes(result(answer)["fields"][0]["value"]), b"x" * 2000)
        # A page given no time at all fails at its first read, however fast the body came.
        with Serve("--script-timeout", "0") as server:
            status, answer = post(server.url, "/api/upload", body, content_type)
        self.assertEqual(status, 503)
        error = result(answer)["error"]
        self.assertIn(error["number"], as_reported(SCRIPT_TIMED_OUT))
        self.assertEqual(error["description"], "Script timed out")


class BadEnding(unittest.TestCase):
    def test_a_body_that_does_not_end_with_its_closing_delimiter_keeps_what_came_before(self):
        sent = [("title", b"t" * 100), ("author", b"a" * 100), ("notes", b"n" * 100)]
        good, content_type = multipart(sent, boundary="b")
        cases = {
            "no final CR LF": good[:-2],
            "another boundary": good.replace(b"--b--\r\n", b"--x--\r\n"),
            "bytes after it": good + b"\r\n",
        }
        # Small blocks, so that the parts before the end are filed before the last read.
        with Serve("--read-block-size", "64") as server:
            for name, body in cases.items():
                with self.subTest(name):
                    status, answer = post(server.url, "/api/upload", body, content_type)
                    self.assertEqual(status, 400)
                    report = result(answer)
                    self.assertEqual(report["status"], -2)
                    self.assertEqual(report["size"], len(body))
                    self.assertEqual((report["error"]["number"], report["error"]["description"]),
                                     (CLOSE_DELIMITER_REPORT, "Internal error #1060"))
                    filed = [(f["name"], as_bytes(f["value"])) for f in report["fields"]]
                    self.assertGreaterEqual(len(filed), 2)
                    self.assertEqual(filed, sent[:len(filed)])


class ManyAtOnce(unittest.TestCase):
    def test_fifty_concurrent_uploads_of_one_mebibyte_all_come_through(self):
        def upload(index):
            content = os.urandom(1024 * 1024)
            body, content_type = multipart([
                ("index", str(index).encode()),
                ("file", content, f"part-{index}.bin", "application/octet-stream"),
            ])
            status, answer = post(url, "/api/upload", body, content_type, timeout=60)
            return index, status, content, answer

        with Serve() as server:
            url = server.url
            with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
                outcomes = list(pool.map(upload, range(50)))
        for index, status, content, answer in outcomes:
            self.assertEqual(status, 200, f"upload {index}")
            report = result(answer)
            self.assertEqual(report["fields"], [{"name": "index", "value": str(index)}])
            self.assertEqual([(f["filename"], f["size"], f["sha256"]) for f in report["files"]],
                             [(f"part-{index}.bin", len(content), sha256(content))])


    def test_pages_wait_for_the_memory_their_forms_may_take(self):
        # Each of these pages may hold 16 MiB for its form's texts (twice the 8 MiB of fields
        # a form may have): 20 MiB of --max-memory lets one run at a time, and the others wait
        # for it instead of being refused.
        body, content_type = multipart([("f", os.urandom(10 << 20), "f.bin", "x/y")])
        with Serve("--threads", "4", "--max-memory", "20M") as server:
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                answers = list(pool.map(
                    lambda _: post(server.url, "/api/upload", body, content_type), range(4)))
        self.assertEqual([status for status, _ in answers], [200] * 4,
                         [answer[:200] for _, answer in answers])


class Protocol(unittest.TestCase):
    def test_every_route_answers_on_one_kept_alive_connection(self):
        upload, content_type = multipart([("a", b"b")])
        cases = [
            # method, path, body, expected status, expected Allow, expected type
            ("GET", "/", None, 200, None, "text/html; charset=utf-8"),
            ("GET", "/nowhere", None, 404, None, "text/html; charset=utf-8"),
            ("POST", "/", b"", 405, "GET, HEAD", "text/html; charset=utf-8"),
            ("GET", "/upload", None, 405, "POST", "text/html; charset=utf-8"),
            ("GET", "/api/upload", None, 405, "POST", "application/json"),
            ("POST", "/api/upload?x=1", upload, 200, None, "application/json"),
            ("POST", "/upload", upload, 200, None, "text/html; charset=utf-8"),
        ]
        with Serve() as server:
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            conn.connect()
            first_socket = conn.sock
            for method, path, body, status, allow, content_type_seen in cases:
                with self.subTest(f"{method} {path}"):
                    headers = {"Content-Type": content_type} if body else {}
                    conn.request(method, path, body=body, headers=headers)
                    response = conn.getresponse()
                    response.read()
                    self.assertEqual(response.status, status)
                    self.assertEqual(response.getheader("Allow"), allow)
                    self.assertEqual(response.getheader("Content-Type"), content_type_seen)
                    self.assertIs(conn.sock, first_socket, "the connection was not kept")
            conn.close()
            server.stop()  # its log whole: the last answer's line is written after it is sent
            log = server.log_text()
        self.assertIn("GET /nowhere 404", log)
        self.assertIn("POST /api/upload 200", log)
        self.assertNotIn("x=1", log, "the log shows the query")

    def test_a_post_that_is_not_multipart_is_refused_415_saying_what_is_expected(self):
        cases = [
            ("urlencoded", ["-d", "a=b&c=d"], "application/x-www-form-urlencoded"),
            ("json", ["-H", "Content-Type: application/json", "-d", '{"a": 1}'],
             "application/json"),
            ("empty", ["-H", "Content-Type:", "-X", "POST"], "no Content-Type"),
        ]
        with Serve() as server:
            for name, args, shown in cases:
                with self.subTest(name):
                    got, answer = curl(*args, server.url + "/api/upload")
                    self.assertEqual(got, 415)
                    message = result(answer)["message"]
                    self.assertIn("multipart/form-data", message)
                    self.assertIn(shown, message)
                    got, page = curl(*args, server.url + "/upload")
                    self.assertEqual(got, 415)
                    self.assertIn(b"enctype=&quot;multipart/form-data&quot;", page)

    def test_a_body_that_begins_with_another_boundary_is_refused_400_saying_so(self):
        body, _ = multipart([("title", b"x")], boundary="in-the-body")
        with Serve() as server:
            got, answer = curl("-H", "Content-Type: multipart/form-data; boundary=in-the-header",
                               "--data-binary", "@-", server.url + "/api/upload", input=body)
            self.assertEqual(got, 400)
            message = result(answer)["message"]
            self.assertIn('"in-the-header"', message)
            self.assertIn('"in-the-body"', message)
            # The boundary the header names, quoted or not, is the one the body must begin with.
            got, answer = curl("-H", 'Content-Type: multipart/form-data; boundary="in-the-body"',
                               "--data-binary", "@-", server.url + "/api/upload", input=body)
            self.assertEqual(got, 200, answer)


class Shutdown(unittest.TestCase):
    def test_sigterm_answers_the_running_upload_then_exits_zero(self):
        body, content_type = multipart([("title", b"x" * 5000)])
        server = Serve()
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=15) as s:
                s.sendall(request_head("/api/upload", len(body), content_type) + body[:1000])
                wait_server_read(s)  # the upload is under way
                server.proc.send_signal(signal.SIGTERM)
                server.wait_log("finishing the 1 open connections")
                wait_refused(server.port)
                s.sendall(body[1000:])
                status, headers, answer = read_response(s)
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("connection"), "close")
            self.assertEqual(as_bytes(result(answer)["fields"][0]["value"]), b"x" * 5000)
            self.assertEqual(server.proc.wait(timeout=10), 0)
        finally:
            server.__exit__()


    def test_a_drain_keeps_serving_while_healthz_says_503_then_stops(self):
        body, content_type = multipart([("title", b"x")])
        with Serve("--drain-timeout", "2") as server:
            def healthz():
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
                try:
                    connection.request("GET", "/healthz")
                    response = connection.getresponse()
                    return response.status, response.read()
                finally:
                    connection.close()
            self.assertEqual(healthz(), (200, b"ok\n"))
            asked = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            server.wait_log("draining for 2 s")
            # At once 503 for the load balancer, while new connections and uploads are served.
            self.assertEqual(healthz(), (503, b"shutting down\n"))
            status, answer = post(server.url, "/api/upload", body, content_type)
            self.assertEqual(status, 200, answer)
            self.assertEqual(result(answer)["fields"][0]["value"], "x")
            # Then it stops taking connections and ends by itself.
            self.assertEqual(server.proc.wait(timeout=15), 0)
            self.assertGreaterEqual(time.monotonic() - asked, 1.9)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", server.port), timeout=2).close()
            self.assertIn("draining for 2 s", server.log_text())


class FormLimitsCrossed(unittest.TestCase):
    def test_a_form_past_a_limit_is_answered_413_with_the_limit_and_the_part_named(self):
        with Serve("--max-parts", "3", "--max-files", "1", "--max-file-size", "2K") as server:
            # (parts, status, kind, the component's description, the words for people, the
            # part named: field, file name)
            cases = [
                ("three parts pass", [("a", b"1"), ("b", b"2"), ("c", b"3")], 200, None, None,
                 None, None),
                ("a fourth part is one too many",
                 [("a", b"1"), ("b", b"2"), ("c", b"3"), ("d", b"4")], 413, "too_many_parts",
                 "Upload has more than 3 parts.",
                 "This upload has more than 3 parts; this server takes at most 3.", None),
                ("a second file is one too many",
                 [("f", b"x", "a.txt", "text/plain"), ("g", b"y", "b.txt", "text/plain")], 413,
                 "too_many_files", 'Upload has more than 1 file (field "g", file "b.txt").',
                 'This upload has more than 1 file; this server takes at most 1. '
                 'It was the file "b.txt" (field "g").', ("g", "b.txt")),
                ("a file past 2 KiB", [("photo", b"z" * 3000, "a.jpg", "image/jpeg")], 413,
                 "file_too_large",
                 'Upload has a file larger than 2048 bytes (field "photo", file "a.jpg").',
                 "This upload has a file larger than 2 KiB; this server takes files of at most "
                 '2 KiB. It was the file "a.jpg" (field "photo").', ("photo", "a.jpg")),
                # The default of the field limit holds beside the ones given.
                ("a field past 1 MiB", [("big", b"v" * (1024 * 1024 + 1))], 413,
                 "field_too_large",
                 'Upload has a field value larger than 1048576 bytes (field "big").',
                 "This upload has a field larger than 1 MiB; this server takes fields of at most "
                 '1 MiB. It was the field "big".', ("big", None)),
            ]
            for name, parts, status_expected, kind, description, message, part in cases:
                with self.subTest(name):
                    status, body = post(server.url, "/api/upload", *multipart(parts))
                    self.assertEqual(status, status_expected, body)
                    answer = result(body)
                    if description is None:
                        self.assertIsNone(answer["error"])
                        continue
                    error = answer["error"]
                    self.assertEqual(error["kind"], kind)
                    self.assertEqual(error["description"], description)
                    self.assertEqual(error["message"], message)
                    self.assertEqual(error.get("field"), part and part[0])
                    self.assertEqual(error.get("filename"), part and part[1])
                    filed = len(answer["fields"]) + len(answer["files"])
                    self.assertEqual(filed, min(len(parts) - 1, 3))
            # The page's headline names the limit and its value, the part beneath it; the
            # component's number, source and description stay in Details.
            for name, parts, _, _, description, message, part in cases[1:]:
                with self.subTest(name, page=True):
                    status, page = post(server.url, "/upload", *multipart(parts))
                    self.assertEqual(status, 413)
                    headline = message.split(" It was ")[0]
                    self.assertIn(("Failed</span> " + headline + "</h1>").encode(), page)
                    self.assertIn(description.replace('"', "&quot;").encode(), page)
                    if part:
                        self.assertIn(b'<p id="explanation">It was ', page)
            # Each limit is counted under its own kind, none as a body too large.
            with urllib.request.urlopen(server.url + "/metrics", timeout=10) as response:
                metrics = response.read().decode()
            counted = dict(re.findall(
                r'^corvane_limit_rejections_total\{kind="(\w+)"\} (\d+)', metrics, re.M))
            self.assertEqual({kind: counted.get(kind) for kind in
                              ("too_many_parts", "too_many_files", "file_too_large",
                               "field_too_large", "body_too_large", "fields_too_large")},
                             {"too_many_parts": "2", "too_many_files": "2",
                              "file_too_large": "2", "field_too_large": "2",
                              "body_too_large": "0", "fields_too_large": "0"})

    def test_fields_past_the_total_of_field_values_and_names_are_answered_413(self):
        limit_text = "Upload has more than {} bytes of field values and names ({})."
        # Nine values of 1,000,000 bytes each pass the one-field limit (1 MiB), not the
        # default total of 8 MiB; the eighth is the last one filed.
        nine = [(f"f{i}", b"v" * 1_000_000) for i in range(9)]
        # Names count too: file parts with 214 bytes of name, file name and type each fill
        # 1 KiB with four.
        named = [("n" * 100, b"x", "a" * 100 + ".txt", "text/plain") for _ in range(10)]
        cases = [
            ("values, by default", [], nine, 8,
             limit_text.format(8 * 1024 * 1024, 'field "f8"')),
            # A long name is cut in the description (at 100 characters).
            ("names, by the option", ["--max-fields-size", "1K"], named, 4,
             limit_text.format(1024, 'field "' + "n" * 100 + '", file "' + "a" * 100 + '..."')),
        ]
        for name, args, parts, filed, description in cases:
            with self.subTest(name), Serve(*args) as server:
                status, body = post(server.url, "/api/upload", *multipart(parts))
                self.assertEqual(status, 413, body[:300])
                answer = result(body)
                self.assertEqual(answer["error"]["description"], description)
                self.assertEqual(answer["error"]["kind"], "fields_too_large")
                self.assertEqual(len(answer["fields"]) + len(answer["files"]), filed)

    def test_a_form_refused_for_a_limit_saves_none_of_its_files(self):
        # The first two files used to be saved although the form was refused.
        files = [(f"f{i}", b"x" * 100, f"f{i}.txt", "text/plain") for i in range(3)]
        with tempfile.TemporaryDirectory() as save, \
                Serve("--max-files", "2", "--save", save) as server:
            for path in ("/api/upload", "/upload"):
                with self.subTest(path):
                    status, body = post(server.url, path, *multipart(files))
                    self.assertEqual(status, 413, body[:300])
                    self.assertEqual(os.listdir(save), [])
            status, body = post(server.url, "/api/upload", *multipart(files[:2]))
            self.assertEqual(status, 200)
            self.assertEqual(sorted(f["saved_as"] for f in result(body)["files"]),
                             ["f0.txt", "f1.txt"])


class AnswersSayWhatHappened(unittest.TestCase):
    """A malformed body is told in words, with the component's number and source beneath; the
    host's own refusals answer the shape the upload result has for a failure."""

    def test_a_malformed_body_is_told_in_words(self):
        form = b'--XYZ\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n'
        cases = [
            ("no boundary line first", b"hello world",
             "The body does not begin with a boundary line."),
            ("cut after a part", form + b"--XYZ\r\n",
             "The body ended before its closing boundary line."),
            ("something after the closing line", form + b"--XYZ--\r\nmore",
             "Something follows the body's closing boundary line."),
        ]
        content_type = "multipart/form-data; boundary=XYZ"
        with Serve() as server:
            for name, body, words in cases:
                with self.subTest(name):
                    status, answer = post(server.url, "/api/upload", body, content_type)
                    self.assertEqual(status, 400, answer)
                    error = result(answer)["error"]
                    self.assertEqual(error["kind"], "malformed_body")
                    self.assertTrue(error["message"].endswith("What was wrong: " + words),
                                    error["message"])
                    self.assertEqual((error["number"], error["source"], error["description"]),
                                     (CLOSE_DELIMITER_REPORT, "Corvane::Tamrel",
                                      "Internal error #1060"))
                    status, page = post(server.url, "/upload", body, content_type)
                    self.assertEqual(status, 400)
                    self.assertIn(('<p id="explanation">What was wrong: ' +
                                   words.replace("'", "&#39;") + "</p>").encode(), page)
                    self.assertIn(b'<dd class="number" data-value="-2147222564">', page)

    def test_the_host_s_own_refusals_answer_the_upload_result_s_error_shape(self):
        body, content_type = multipart([("a", b"1")])
        with Serve("--max-body", "1K", "--header-timeout", "1") as server:
            cases = [
                ("body past --max-body", 413, "body_too_large",
                 request_head("/api/upload", 5000, content_type)),
                ("not multipart/form-data", 415, "unsupported_media_type",
                 request_head("/api/upload", 1, "text/plain") + b"x"),
                ("a header block past its limit", 431, "header_too_large",
                 request_head("/api/upload", len(body), content_type,
                              "X-Big: " + "b" * 20000 + "\r\n") + body),
                ("another boundary in the body", 400, "boundary_mismatch",
                 request_head("/api/upload", len(body), "multipart/form-data; boundary=other")
                 + body),
                # The request line and part of the header block, then nothing.
                ("the header block does not come", 408, "header_timeout",
                 b"POST /api/upload HTTP/1.1\r\nHost: x\r\n"),
            ]
            for name, status_expected, kind, request in cases:
                with self.subTest(name), \
                        socket.create_connection(("127.0.0.1", server.port), timeout=15) as s:
                    s.sendall(request)
                    status, headers, answer = read_response(s)
                    self.assertEqual(status, status_expected, answer)
                    self.assertTrue(headers.get("content-type", "").startswith(
                        "application/json"), headers)
                    got = json.loads(answer)
                    self.assertEqual(got["error"]["kind"], kind)
                    self.assertTrue(got["error"]["message"])
                    self.assertEqual(got["http_status"], status_expected)
                    self.assertEqual(got["message"], got["error"]["message"])


def png_bytes():
    """A 1 x 1 PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\x00\x00\x00")) + chunk(b"IEND", b""))


class AcceptTypes(unittest.TestCase):
    """--accept-types: each file's declared type or name, and its content as libmagic reads it,
    must agree with the list; a file that does not is answered 415 naming it and what it was
    taken for, and the form keeps none of its files."""

    PNG = png_bytes()
    PDF = b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"
    with open(shutil.which("true"), "rb") as program:
        ELF = program.read(8192)

    def test_files_are_judged_by_claim_and_content(self):
        cases = [
            # (what, content, file name, declared type, taken, the content as libmagic reads it)
            ("a PNG as image/png", self.PNG, "a.png", "image/png", True, None),
            ("a PNG sent as data, its name says PNG", self.PNG, "a.png",
             "application/octet-stream", True, None),
            ("a PDF by its extension", self.PDF, "doc.pdf", "application/pdf", True, None),
            ("no file chosen", b"", "", "application/octet-stream", True, None),
            ("a PDF sent as data under another name", self.PDF, "doc.bin",
             "application/octet-stream", False, "application/pdf"),
            ("a program sent as image/png", self.ELF, "x.png", "image/png", False,
             "application/x-"),
            ("a PNG sent as text", self.PNG, "a.txt", "text/plain", False, "image/png"),
            ("plain text", b"hello\n", "a.txt", "text/plain", False, "text/plain"),
        ]
        with tempfile.TemporaryDirectory() as save, \
                Serve("--accept-types", "image/*, .pdf", "--save", save) as server:
            for what, content, name, declared, taken, detected in cases:
                with self.subTest(what):
                    parts = [("title", b"t"), ("doc", content, name, declared)]
                    status, body = post(server.url, "/api/upload", *multipart(parts))
                    answer = result(body)
                    if taken:
                        self.assertEqual(status, 200, body)
                        self.assertIsNone(answer["error"])
                        continue
                    self.assertEqual(status, 415, body)
                    error = answer["error"]
                    self.assertEqual((error["kind"], error["field"], error["filename"]),
                                     ("unsupported_file_type", "doc", name))
                    self.assertIn(f'The file "{name}" (field "doc") is not of a type this '
                                  "server takes.", error["message"])
                    self.assertIn(f"its content is {detected}", error["message"])
                    self.assertTrue(error["message"].endswith("this server takes image/*, .pdf."))
                    self.assertEqual(error["source"], "Host.AcceptTypes")
                    # The page says the same, headline first.
                    status, page = post(server.url, "/upload", *multipart(parts))
                    self.assertEqual(status, 415)
                    self.assertIn(f"Failed</span> The file &quot;{name}&quot; (field "
                                  "&quot;doc&quot;) is not of a type this server takes.</h1>"
                                  .encode(), page)
            # A form that was refused kept none of its files; the ones taken were saved.
            saved = sorted(os.listdir(save))
            self.assertEqual(len(saved), 3, saved)
            self.assertEqual(saved[-1], "doc.pdf")
            self.assertTrue(all(n.startswith("a") and n.endswith(".png") for n in saved[:2]))

    def test_corvane_cgi_takes_the_same_list(self):
        if not CGI:
            raise unittest.SkipTest("CORVANE_CGI is not set (run through CTest)")
        for content, status_expected in ((self.PNG, 200), (self.ELF, 415)):
            body, content_type = multipart([("doc", content, "x.png", "image/png")])
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "REQUEST_METHOD": "POST",
                   "CONTENT_LENGTH": str(len(body)), "CONTENT_TYPE": content_type,
                   "PATH_INFO": "/api/upload", "CORVANE_ACCEPT_TYPES": "image/*"}
            done = subprocess.run([CGI], input=body, capture_output=True, env=env, timeout=20)
            head, _, answer = done.stdout.partition(b"\r\n\r\n")
            with self.subTest(status=status_expected):
                self.assertIn(f"Status: {status_expected} ".encode(), head)
                if status_expected == 415:
                    self.assertEqual(result(answer)["error"]["kind"], "unsupported_file_type")


class StartupOptions(unittest.TestCase):
    """What the command line says is checked before the server listens: a value that is not
    taken ends it at once with exit status 2 and the option named."""

    def start(self, *args):
        if not SERVE:
            raise unittest.SkipTest("CORVANE_SERVE is not set (run through CTest)")
        proc = start_process([SERVE, "--host", "127.0.0.1", "--port", "0", *args],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            stop_process(proc)
            out, err = proc.communicate()
            self.fail(f"corvane-serve {' '.join(args)} did not stop at start: {out!r}")
        return proc.returncode, out.decode(), err.decode()

    def test_values_out_of_range_and_unusable_directories_end_it_at_start(self):
        with tempfile.TemporaryDirectory() as folder:
            plain = os.path.join(folder, "plain")
            open(plain, "w").close()
            missing = os.path.join(folder, "missing")
            cases = [
                # Suffixes whose arithmetic wraps: once taken as 1 GiB or as some other number.
                ("--max-body", "-17179869183G"),
                ("--max-memory", "-9007199254740992M"),
                ("--max-file-size", "9223372036854775807K"),
                ("--spool-memory", "99999999999999999999"),
                ("--max-body", "-1"),
                ("--port", "65536"),
                ("--spool-dir", missing),
                ("--spool-dir", plain),
                ("--save", missing),
                ("--trusted-proxy", "10.0.0.0/33"),
                ("--accept-types", "image/*,pdf"),
            ]
            for option, value in cases:
                with self.subTest(option=option, value=value):
                    status, out, err = self.start(option, value)
                    self.assertEqual(status, 2, err)
                    self.assertNotIn("listening", out)
                    first = err.splitlines()[0] if err else ""
                    self.assertTrue(first.startswith(f"corvane-serve: {option} "), err)
                    self.assertIn(value, first)

    def test_sizes_past_two_gibibytes_are_taken(self):
        with tempfile.TemporaryDirectory() as folder:
            with Serve("--max-body", "8G", "--max-file-size=8G", f"--spool-dir={folder}") as server:
                status, body = post(server.url, "/api/upload", *multipart([("a", b"1")]))
                self.assertEqual(status, 200, body)
                self.assertIsNone(result(body)["error"])


class Storage(unittest.TestCase):
    def test_a_full_spool_directory_is_answered_507_in_words(self):
        # The component's spool of a large file used to go to $TMPDIR whatever --spool-dir said,
        # and a full one was answered 400 "Out of memory". Here the request's body stays in
        # memory (--spool-memory), so the 5 MiB file's content goes to the component's own spool
        # in the 4 MiB directory, which cannot take it. (A body spooled to its file keeps the
        # file's content there, written once.)
        with tempfile.TemporaryDirectory() as spool:
            prefix = small_tmpfs_prefix(spool, "4m")
            big, content_type = multipart([("title", b"t"),
                                           ("f", os.urandom(5 << 20), "big.bin", "x/y")])
            small, _ = multipart([("title", b"t"), ("f", b"abc", "a.bin", "x/y")])
            huge, _ = multipart([("f", os.urandom(9 << 20), "huge.bin", "x/y")])
            with Serve("--spool-dir", spool, "--spool-memory", "8M", prefix=prefix) as server:
                status, answer = post(server.url, "/api/upload", big, content_type)
                self.assertEqual(status, 507, answer[:300])
                message = result(answer)["message"]
                self.assertIn("The server has no room left to store this upload", message)
                self.assertIn("No space left on device", message)
                status, page = post(server.url, "/upload", big, content_type)
                self.assertEqual(status, 507)
                self.assertIn(b"The server has no room left to store this upload", page)
                # A body past --spool-memory and larger than the directory: its own spool
                # fails (it was 503).
                status, answer = post(server.url, "/api/upload", huge, content_type)
                self.assertEqual(status, 507, answer[:300])
                self.assertIn("The request body could not be kept: the server has no room left",
                              result(answer)["message"])
                # What fits is read as ever.
                status, answer = post(server.url, "/api/upload", small, content_type)
                self.assertEqual(status, 200, answer[:300])


if __name__ == "__main__":
    unittest.main()

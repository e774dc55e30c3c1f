"""corvane-serve against hostile clients: each attack that used to kill, stall or fool it, as a
small reproducer with the answer it must get now, and the server still answering GET / right
after; slow clients by the thousand beside normal uploads; the deadlines; the connection cap;
a stop while clients trickle."""

import concurrent.futures
import http.client
import os
import signal
import socket
import threading
import time
import unittest

from corvane_e2e import (Serve, as_bytes, multipart, post, raise_file_limit, read_response,
                         request_head, result, sha256)

HOME = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
UPLOAD_TYPE = "multipart/form-data; boundary=b"


def chunked_head(extra=""):
    return ("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + UPLOAD_TYPE +
            "\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n").encode()


def read_until_closed(sock, timeout=10):
    """Everything the server sends until it closes the connection."""
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def send_slowly(sock, piece, interval, limit):
    """Sends piece(0), piece(1), ... one every `interval` seconds until the server answers (or
    closes), for `limit` seconds at most; returns (answer, seconds waited)."""
    started = time.monotonic()
    sock.settimeout(interval)
    answer = b""
    i = 0
    while not answer and time.monotonic() - started < limit:
        try:
            sock.sendall(piece(i))
            i += 1
            answer = sock.recv(65536)
        except socket.timeout:
            pass
        except OSError:
            break
    return answer, time.monotonic() - started


def flood(sock, head, line, limit):
    """Sends head, then `line` over and over (up to `limit` bytes) until the server stops
    reading; returns how much went out."""
    sent = 0
    try:
        sock.sendall(head)
        while sent < limit:
            sock.sendall(line)
            sent += len(line)
    except OSError:
        pass
    return sent


class Attacks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Serve("--header-timeout", "5", "--read-timeout", "5")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.server.port), timeout=30)

    def assert_still_serving(self):
        with self.connect() as s:
            s.sendall(HOME)
            status, _, page = read_response(s, timeout=5)
        self.assertEqual(status, 200)
        self.assertIn(b"<form", page)

    def answer_to_flood(self, head, line, limit=50 << 20):
        """The answer to a request that would go on for `limit` bytes, sent while the flood
        still runs."""
        with self.connect() as s:
            sender = threading.Thread(target=flood, args=(s, head, line, limit))
            sender.start()
            status, headers, body = read_response(s, timeout=20)
            s.shutdown(socket.SHUT_RDWR)
            sender.join(timeout=20)
        return status, headers, body

    def test_huge_trailers_and_chunk_extensions_are_cut_off_at_their_limit(self):
        body, _ = multipart([("a", b"b")], boundary="b")
        chunk = f"{len(body):x}\r\n".encode() + body + b"\r\n"
        cases = [
            # A single trailer field of 65,534 bytes used to throw inside the I/O loop.
            ("one long trailer field", chunk + b"0\r\nX-Long: ", b"a" * 65534, 431),
            # 200 MB of trailer fields were taken whole, uncounted.
            ("endless trailer fields", chunk + b"0\r\n", b"X-Many: " + b"z" * 1000 + b"\r\n", 431),
            # So was a 200 MB chunk extension.
            ("endless chunk extension", f"{len(body):x};ext=".encode(), b"e" * 65536, 400),
        ]
        for name, start, line, status in cases:
            with self.subTest(name):
                started = time.monotonic()
                got, _, answer = self.answer_to_flood(chunked_head() + start, line)
                self.assertEqual(got, status, answer)
                self.assertLess(time.monotonic() - started, 10)
                self.assert_still_serving()

    def test_a_million_one_byte_chunks_arrive_whole(self):
        content = os.urandom(1 << 20)
        body, _ = multipart([("f", content, "f.bin", "application/octet-stream")],
                            boundary="b")
        wire = bytearray(chunked_head())
        for byte in body:
            wire += b"1\r\n" + bytes((byte,)) + b"\r\n"
        wire += b"0\r\n\r\n"
        with self.connect() as s:
            started = time.monotonic()
            s.sendall(wire)
            status, _, answer = read_response(s, timeout=30)
            elapsed = time.monotonic() - started
        self.assertEqual(status, 200, answer[:300])
        report = result(answer)
        self.assertEqual([(f["size"], f["sha256"]) for f in report["files"]],
                         [(len(content), sha256(content))])
        print(f"\n{len(body):,} one-byte chunks ({len(wire) / 1e6:.1f} MB on the wire): "
              f"answered in {elapsed:.2f} s")
        self.assert_still_serving()

    def test_a_transfer_coding_other_than_chunked_is_refused_and_nothing_is_smuggled(self):
        smuggled = b"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        for coding in ["gzip", "identity", "xchunked", "", "chunked, gzip", "gzip, chunked",
                       "chunked, chunked"]:
            with self.subTest(coding), self.connect() as s:
                s.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Transfer-Encoding: " + coding.encode() + b"\r\n\r\n" + smuggled)
                answers = read_until_closed(s)
                self.assertTrue(answers.startswith(b"HTTP/1.1 501 "), answers[:200])
                self.assertEqual(answers.count(b"HTTP/1.1 "), 1, "a second request was read")
        self.assertNotIn("/smuggled", self.server.log_text())
        self.assert_still_serving()

    def test_ambiguous_framing_and_headers_are_refused(self):
        cases = [
            ("Content-Length with chunked", b"POST /api/upload HTTP/1.1\r\nHost: a\r\n"
             b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
            ("chunked then Content-Length", b"POST /api/upload HTTP/1.1\r\nHost: a\r\n"
             b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400),
            ("Transfer-Encoding on HTTP/1.0", b"POST /api/upload HTTP/1.0\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
            ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("two Host", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
            ("folded line", b"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n", 400),
            ("folded with a tab", b"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n\tc\r\n\r\n", 400),
            ("line end without CR", b"GET / HTTP/1.1\nHost: a\n\n", 400),
            ("two lengths", b"POST /api/upload HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n"
             b"Content-Length: 2\r\n\r\nab", 400),
            ("header too large", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"x" * 20000 +
             b"\r\n\r\n", 431),
            ("HTTP/1.0 needs no Host", b"GET / HTTP/1.0\r\n\r\n", 200),
        ]
        for name, request, status in cases:
            with self.subTest(name), self.connect() as s:
                s.sendall(request)
                got, _, _ = read_response(s, timeout=10)
                self.assertEqual(got, status)
                if status != 200:
                    self.assertEqual(read_until_closed(s), b"", "the connection was kept")
        self.assert_still_serving()

    def test_head_is_answered_wherever_get_is_without_a_body(self):
        with self.connect() as s:
            s.sendall(HOME)
            _, get_headers, _ = read_response(s)
            for path, status in [("/", 200), ("/nowhere", 404), ("/upload", 405)]:
                with self.subTest(path):
                    s.sendall(f"HEAD {path} HTTP/1.1\r\nHost: a\r\n\r\n".encode())
                    got, headers, _ = read_response(s, to_head=True)
                    self.assertEqual(got, status)
                    if path == "/":
                        self.assertEqual(headers["content-length"],
                                         get_headers["content-length"])
            # Had a HEAD answer carried a body, this answer would not start the next read.
            s.sendall(HOME)
            status, _, page = read_response(s)
            self.assertEqual(status, 200)
            self.assertIn(b"<form", page)


class Deadlines(unittest.TestCase):
    def test_a_stalled_header_block_is_answered_408_within_the_header_timeout(self):
        with Serve("--header-timeout", "1") as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n")
                # Trickling header lines does not keep the block open.
                answer, waited = send_slowly(s, lambda _: b"X-Slow: y\r\n", 0.3, 5)
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer[:100])
            self.assertGreater(waited, 0.9)
            self.assertLess(waited, 2)

    def test_a_body_below_the_minimum_rate_is_answered_408_after_the_grace_period(self):
        body, content_type = multipart([("title", b"x" * 100000)])
        with Serve("--min-rate", "1000", "--min-rate-grace", "1", "--read-timeout", "30") as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                s.sendall(request_head("/api/upload", len(body), content_type))
                # 250 bytes/s: a read now and then, never the 30 s read timeout.
                answer, waited = send_slowly(s, lambda i: body[i * 50:(i + 1) * 50], 0.2, 10)
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer[:100])
            self.assertIn(b"too slowly", answer)
            self.assertGreater(waited, 0.9)
            self.assertLess(waited, 3)
            # The same server reads a fast body at once.
            status, _ = post(server.url, "/api/upload", body, content_type)
            self.assertEqual(status, 200)

    def test_an_idle_kept_alive_connection_is_closed_after_the_keep_alive_timeout(self):
        with Serve("--keep-alive-timeout", "1") as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                s.sendall(HOME)
                status, _, _ = read_response(s)
                self.assertEqual(status, 200)
                started = time.monotonic()
                self.assertEqual(s.recv(1), b"")  # closed, without an answer
                waited = time.monotonic() - started
        self.assertGreater(waited, 0.9)
        self.assertLess(waited, 2.5)


class Caps(unittest.TestCase):
    def test_connections_beyond_the_cap_get_503_and_the_others_are_undisturbed(self):
        # The cap here comes from the file limit: 1,024 descriptors allow a few hundred
        # connections, each with room for its socket and its spool's file.
        with Serve("--threads", "2", file_limit=1024) as server:
            self.assertIn("--max-connections lowered to", server.log_text())
            held = []
            try:
                refused = 0
                for _ in range(500):
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    held.append(s)
                # (1,024 - 128 reserved - 2 per page thread) / 2 = 446 are served; a few dozen
                # beyond are answered, more would be closed unanswered.
                for s in held[-50:]:
                    s.settimeout(2)
                    try:
                        answer = s.recv(65536)
                    except socket.timeout:
                        continue
                    if answer.startswith(b"HTTP/1.1 503 ") and b"Retry-After: 1" in answer:
                        refused += 1
                self.assertGreater(refused, 0, "no connection was refused")
                # One held before the cap is served as ever.
                body, content_type = multipart([("a", b"b")])
                held[0].sendall(request_head("/api/upload", len(body), content_type) + body)
                status, _, answer = read_response(held[0], timeout=10)
                self.assertEqual(status, 200)
                self.assertEqual(result(answer)["fields"], [{"name": "a", "value": "b"}])
            finally:
                for s in held:
                    s.close()
            # Once they are gone, new connections are served again.
            time.sleep(0.5)
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                s.sendall(HOME)
                self.assertEqual(read_response(s)[0], 200)
            self.assertNotIn("accept failed", server.log_text())


    def test_pages_beyond_the_queue_cap_get_503_with_retry_after(self):
        # One page thread, one page may wait: of six bodies that arrive together, one runs,
        # one waits, the others are told to come back. (A 30 MB body read in 64-byte blocks
        # keeps its page busy long enough for the rest to arrive.)
        body, content_type = multipart([("f", os.urandom(30 << 20), "f.bin", "x/y")])

        def upload(_):
            host, port = "127.0.0.1", server.port
            conn = http.client.HTTPConnection(host, port, timeout=60)
            try:
                conn.request("POST", "/api/upload", body=body,
                             headers={"Content-Type": content_type})
                response = conn.getresponse()
                response.read()
                return response.status, response.getheader("Retry-After")
            finally:
                conn.close()

        with Serve("--threads", "1", "--max-queue", "1", "--read-block-size", "64") as server:
            with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
                answers = list(pool.map(upload, range(6)))
        statuses = sorted(status for status, _ in answers)
        self.assertEqual(set(statuses) - {200, 503}, set(), answers)
        self.assertGreaterEqual(statuses.count(200), 2, answers)
        self.assertGreaterEqual(statuses.count(503), 1, answers)
        self.assertTrue(all(after == "1" for status, after in answers if status == 503))


class SlowClients(unittest.TestCase):
    def test_thousands_of_slow_clients_leave_normal_uploads_and_the_home_page_untouched(self):
        raise_file_limit(4096)
        slow = 1000
        body, content_type = multipart([("title", b"t" * 1000)])
        with Serve("--threads", "2") as server:
            tricklers, stalled = [], []
            try:
                for _ in range(slow):
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    s.sendall(request_head("/api/upload", 100000, content_type) + b"-")
                    tricklers.append(s)
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    s.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-")
                    stalled.append(s)
                stop = threading.Event()

                def trickle():
                    while not stop.wait(2):
                        for s in tricklers:
                            try:
                                s.send(b"-")
                            except OSError:
                                pass

                trickler = threading.Thread(target=trickle)
                trickler.start()
                try:
                    times = []
                    for i in range(20):
                        started = time.monotonic()
                        status, answer = post(server.url, "/api/upload", body, content_type,
                                              timeout=10)
                        times.append(time.monotonic() - started)
                        self.assertEqual(status, 200)
                        self.assertEqual(len(result(answer)["fields"][0]["value"]), 1000)
                    started = time.monotonic()
                    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
                        s.sendall(HOME)
                        self.assertEqual(read_response(s, timeout=5)[0], 200)
                    home = time.monotonic() - started
                finally:
                    stop.set()
                    trickler.join()
                peak = server.peak_memory_mib()
            finally:
                for s in tricklers + stalled:
                    s.close()
        print(f"\n{slow} trickling + {slow} stalled: slowest upload {max(times) * 1000:.0f} ms, "
              f"GET / {home * 1000:.0f} ms, server VmHWM {peak:.0f} MiB")
        self.assertLess(max(times), 1.0)
        self.assertLess(home, 1.0)
        self.assertLess(peak, 256)


class Memory(unittest.TestCase):
    def test_what_fields_make_a_page_build_stays_within_the_server_s_memory(self):
        # Values of the byte 0x01 (six bytes each in the JSON answer) and long names used to
        # take one request to 1.2 GB and six of them to 4.6 GB against --max-memory 64M.
        values, content_type = multipart([(f"f{i}", b"\x01" * 1_000_000) for i in range(40)],
                                         boundary="b")
        names, _ = multipart([("n" * 16000, b"") for _ in range(2000)], boundary="b")

        def upload(body):
            return post(server.url, "/api/upload", body, content_type, timeout=60)

        with Serve("--threads", "2", "--max-memory", "64M") as server:
            with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
                answers = list(pool.map(upload, [values, names] * 3))
            peak = server.peak_memory_mib()
        print(f"\nsix uploads of {len(values) / 1e6:.0f} MB of fields or {len(names) / 1e6:.0f} MB "
              f"of names at once: server VmHWM {peak:.0f} MiB")
        for status, answer in answers:
            self.assertEqual(status, 413, answer[:300])
            self.assertEqual(result(answer)["error"]["description"],
                             "Upload has more than 8388608 bytes of field values and names.")
        self.assertLess(peak, 320)


class Shutdown(unittest.TestCase):
    def start_tricklers(self, server, count):
        body, content_type = multipart([("title", b"t" * 1000)])
        sockets = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(request_head("/api/upload", len(body), content_type) + body[:10])
            sockets.append(s)
        return sockets

    def test_a_stop_with_trickling_clients_ends_within_the_shutdown_timeout(self):
        server = Serve("--shutdown-timeout", "2")
        try:
            tricklers = self.start_tricklers(server, 20)
            time.sleep(0.2)
            started = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(server.proc.wait(timeout=10), 0)
            waited = time.monotonic() - started
            answers = [read_until_closed(s, timeout=2) for s in tricklers]
            for s in tricklers:
                s.close()
        finally:
            server.__exit__()
        self.assertGreater(waited, 1.5)
        self.assertLess(waited, 3)
        # Answered where the answer could still go out, closed otherwise.
        for answer in answers:
            if answer:
                self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer[:100])
        self.assertTrue(any(answers), "no trickling client was told")

    def test_a_second_signal_stops_at_once(self):
        server = Serve("--shutdown-timeout", "30")
        try:
            tricklers = self.start_tricklers(server, 5)
            time.sleep(0.2)
            server.proc.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            started = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            status = server.proc.wait(timeout=5)
            waited = time.monotonic() - started
            for s in tricklers:
                s.close()
        finally:
            server.__exit__()
        self.assertEqual(status, 1)
        self.assertLess(waited, 1)


if __name__ == "__main__":
    unittest.main()

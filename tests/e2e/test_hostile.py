"""corvane-serve against hostile clients: a million one-byte chunks, slow clients by the
thousand beside normal uploads, the connection cap from the file limit, the page queue's cap,
a stop while clients trickle. (The framing attacks and the deadlines need only a socket: they
run in-process in hosts/tests/server_test.cpp, with deadlines of milliseconds.)"""

import concurrent.futures
import http.client
import os
import signal
import socket
import threading
import time
import unittest

from corvane_e2e import (Serve, multipart, post, raise_file_limit, read_response,
                         request_head, result, sha256, wait_server_read)
from gateway_support import App

HOME = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def home_once_free(server, timeout=10):
    """The home page's status once the server has seen connections just closed go: asked
    again, as its 503's Retry-After says, until it is 200 or `timeout` passes."""
    deadline = time.monotonic() + timeout
    while True:
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
            s.sendall(HOME)
            try:
                status = read_response(s)[0]
            except (AssertionError, OSError):
                status = None  # closed unanswered
        if status == 200 or time.monotonic() > deadline:
            return status
        time.sleep(0.05)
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


def read_response_bytes(data):
    """(status, headers, body) of one whole response already received."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    return int(lines[0].split()[1]), headers, body


def small_window_socket(port, receive_buffer=4096):
    """A client socket whose kernel holds little of what it is sent, so that an answer it
    does not read stays with the server."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    return s


def pages_run(server):
    """How many pages the server has run, from its metrics."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n")
        _, _, text = read_response(s)
    for line in text.decode().splitlines():
        if line.startswith("corvane_page_duration_seconds_count"):
            return int(float(line.split()[-1]))
    return 0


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

    def test_chunk_lines_are_read_as_the_coding_says(self):
        body, _ = multipart([("a", b"b")], boundary="b")
        size = f"{len(body):x}".encode()
        cases = [
            # More than 15 hex digits of leading zeros used to be refused.
            ("leading zeros", b"0" * 20 + size + b"\r\n" + body + b"\r\n" + b"0" * 20 +
             b"\r\n\r\n", 200),
            # Words after the size used to pass as an extension.
            ("an extension without ';'", size + b" garbage\r\n" + body + b"\r\n0\r\n\r\n", 400),
        ]
        for name, wire, status in cases:
            with self.subTest(name), self.connect() as s:
                s.sendall(chunked_head() + wire)
                got, _, answer = read_response(s, timeout=10)
                self.assertEqual(got, status, answer[:300])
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

class Caps(unittest.TestCase):
    def test_connections_beyond_the_cap_get_503_and_the_others_are_undisturbed(self):
        # The cap here comes from the file limit: 1,024 descriptors allow a few hundred
        # connections, each with room for its socket and its spool's file. The default is
        # lowered without a word; a cap the operator asked for is lowered with a notice.
        with Serve("--threads", "2", file_limit=1024) as server:
            self.assertNotIn("--max-connections", server.log_text())
        # All from one address: its own cap (a quarter) is lifted so that the server's shows.
        with Serve("--threads", "2", "--max-connections", "5000",
                   "--max-connections-per-client", "10000", file_limit=1024) as server:
            self.assertIn("--max-connections lowered to 446: the file limit is 1024",
                          server.log_text())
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
            self.assertEqual(home_once_free(server), 200)
            self.assertNotIn("accept failed", server.log_text())

    def test_one_address_cannot_hold_every_connection(self):
        # 40 connections from one address used to take all of --max-connections 40, and every
        # other client got 503. Now it holds its quarter; the rest of its are refused at once,
        # and another address is served.
        with Serve("--max-connections", "40") as server:
            held = []
            try:
                for _ in range(40):
                    held.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
                refused = 0
                for s in held:
                    s.settimeout(0.5)
                    try:
                        answer = s.recv(65536)
                    except socket.timeout:
                        continue
                    self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer[:100])
                    self.assertIn(b"Retry-After: 1", answer)
                    self.assertIn(b"too many connections open", answer)
                    refused += 1
                self.assertEqual(refused, 30)
                # Another address (loopback has a whole network) is served beside them.
                other = socket.socket()
                other.bind(("127.0.0.2", 0))
                other.settimeout(10)
                other.connect(("127.0.0.1", server.port))
                with other:
                    body, content_type = multipart([("a", b"b")])
                    other.sendall(request_head("/api/upload", len(body), content_type) + body)
                    status, _, answer = read_response(other, timeout=10)
                self.assertEqual(status, 200, answer[:200])
                # And the first address gets its share back as its connections go.
                for s in held:
                    s.close()
                held = []
                self.assertEqual(home_once_free(server), 200)
            finally:
                for s in held:
                    s.close()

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
        # They come from one address here, as they would from thousands: its own cap lifted.
        with Serve("--threads", "2", "--max-connections-per-client", "10000") as server:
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
            self.assertRegex(result(answer)["error"]["description"],
                             r'^Upload has more than 8388608 bytes of field values and names '
                             r'\(field "(f8|n{100}\.\.\.)"\)\.$')
        self.assertLess(peak, 160)


class SlowReaders(unittest.TestCase):
    # Eight values of 250,000 bytes of 0x01: six bytes each in the JSON, a 12 MB answer.
    BODY, TYPE = multipart([(f"v{i}", b"\x01" * 250_000) for i in range(8)], boundary="b")

    def test_an_answer_read_slowly_comes_whole_and_one_not_read_is_logged_as_cut_short(self):
        # The write deadline used to cover the whole answer: a client reading steadily got
        # part of it, and the log said 200 as for a whole one.
        head = request_head("/api/upload", len(self.BODY), self.TYPE)
        # The gap between two writes the server sees is how long the client takes to read
        # half of what the kernels hold (some MB): 2 s leaves room for that.
        with Serve("--read-timeout", "2") as server:
            slow = small_window_socket(server.port, 1 << 20)
            stalled = small_window_socket(server.port)
            try:
                slow.sendall(head + self.BODY)
                stalled.sendall(head + self.BODY)
                # 256 KiB every 0.1 s: a gap of never more than a moment, 2.5 MB/s.
                started = time.monotonic()
                got = b""
                while time.monotonic() - started < 20:
                    time.sleep(0.1)
                    chunk = slow.recv(256 * 1024)
                    if not chunk:
                        break
                    got += chunk
                    head_end = got.find(b"\r\n\r\n")
                    length = int(got[:head_end].split(b"Content-Length: ")[1].split(b"\r\n")[0])
                    if len(got) >= head_end + 4 + length:
                        break
                took = time.monotonic() - started
                time.sleep(0.5)  # the stalled one's read timeout has passed
                cut = read_until_closed(stalled)
            finally:
                slow.close()
                stalled.close()
            server.stop()  # its log whole: a line is written after its answer has gone
            log = server.log_text()
        self.assertGreater(took, 3, "the answer went faster than the read timeout")
        status, _, answer = read_response_bytes(got)
        self.assertEqual(status, 200)
        self.assertEqual(len(result(answer)["fields"]), 8)
        self.assertIn(f" 200 received={len(self.BODY)} sent={len(got)} parts=8", log)
        # The one that did not read: cut off at the read timeout, and logged so.
        self.assertLess(len(cut), len(got))
        self.assertRegex(log, r" 200 received=\d+ sent=\d+ completed=false parts=8")

    def test_clients_that_do_not_read_their_answers_cost_the_server_a_buffer_each(self):
        # 300 such clients used to take the server to 2.4 GB: every answer was held whole.
        raise_file_limit(4096)
        clients = 30
        head = request_head("/api/upload", len(self.BODY), self.TYPE)
        with Serve("--threads", "2", "--max-memory", "64M", "--max-queue", "1000") as server:
            sockets = []
            try:
                for _ in range(clients):
                    s = small_window_socket(server.port)
                    s.sendall(head + self.BODY)
                    sockets.append(s)
                waited = time.monotonic()
                while pages_run(server) < clients and time.monotonic() - waited < 60:
                    time.sleep(0.2)
                self.assertEqual(pages_run(server), clients)
                time.sleep(0.5)  # the last answers are on their way
                peak = server.peak_memory_mib()
            finally:
                for s in sockets:
                    s.close()
        print(f"\n{clients} clients not reading 12 MB answers: server VmHWM {peak:.0f} MiB")
        self.assertLess(peak, 250)


class Shutdown(unittest.TestCase):
    def start_tricklers(self, server, count):
        body, content_type = multipart([("title", b"t" * 1000)])
        sockets = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(request_head("/api/upload", len(body), content_type) + body[:10])
            sockets.append(s)
        for s in sockets:
            wait_server_read(s)  # each request is under way when the stop comes
        return sockets

    def test_a_stop_with_trickling_clients_ends_within_the_shutdown_timeout(self):
        server = Serve("--shutdown-timeout", "2")
        try:
            tricklers = self.start_tricklers(server, 20)
            started = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            # Requests cut off by the stop make it end with status 3, and the log counts them.
            self.assertEqual(server.proc.wait(timeout=10), 3)
            waited = time.monotonic() - started
            answers = [read_until_closed(s, timeout=2) for s in tricklers]
            for s in tricklers:
                s.close()
            log = server.log_text()
        finally:
            server.__exit__()
        self.assertGreater(waited, 1.5)
        # The shutdown time, then a moment for the 503s to be read.
        self.assertLess(waited, 4.5)
        for answer in answers:
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer[:100])
            self.assertIn(b"\r\nConnection: close\r\n", answer)
        self.assertIn("the shutdown time cut off 20 requests", log)

    def test_a_page_still_running_when_the_shutdown_time_ends_is_answered_503(self):
        # It used to get no answer at all, and the server exited 0. The page is kept running
        # past the shutdown time by the application it forwards the form to, which holds its
        # answer until the test is done (a large body parsed slowly was a race with the
        # machine's speed).
        body, content_type = multipart([("f", b"x" * 1000, "f.bin", "x/y")])
        with App() as app:
            app.hold = threading.Event()
            server = Serve("--shutdown-timeout", "1", "--forward", app.url + "/forward",
                           "--forward-timeout", "60")
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=15) as s:
                    s.sendall(request_head("/api/upload", len(body), content_type) + body)
                    deadline = time.monotonic() + 15
                    while not app.forwarded and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertTrue(app.forwarded, "the page never forwarded the form")
                    server.proc.send_signal(signal.SIGTERM)
                    status, headers, answer = read_response(s, timeout=10)
                self.assertEqual(status, 503, answer[:300])
                self.assertEqual(headers.get("connection"), "close")
                self.assertIn("send it again", result(answer)["message"])
                self.assertEqual(server.proc.wait(timeout=10), 3)
                self.assertIn("the shutdown time cut off 1 request", server.log_text())
            finally:
                app.hold.set()
                server.__exit__()

    def test_a_client_still_sending_when_the_shutdown_time_ends_reads_the_503(self):
        # A client that sends its whole body before it reads (as most do) used to get a reset
        # in the middle of sending. This one sends for more than a second past the shutdown
        # time.
        server = Serve("--shutdown-timeout", "1")
        try:
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=15)
            pieces = 120  # 120 x 64 KiB, one every 20 ms: about 2.4 s

            def body():
                for i in range(pieces):
                    yield b"x" * 65536
                    if i == 0:
                        # The stop comes once the server has the head and the first piece.
                        wait_server_read(conn.sock)
                        server.proc.send_signal(signal.SIGTERM)
                    time.sleep(0.02)

            conn.request("POST", "/api/upload", body=body(),
                         headers={"Content-Type": UPLOAD_TYPE,
                                  "Content-Length": str(pieces * 65536)})
            response = conn.getresponse()
            self.assertEqual(response.status, 503)
            self.assertIn(b"The server is stopping", response.read())
            conn.close()
            self.assertEqual(server.proc.wait(timeout=10), 3)
        finally:
            server.__exit__()

    def test_a_second_signal_stops_at_once(self):
        server = Serve("--shutdown-timeout", "30")
        try:
            tricklers = self.start_tricklers(server, 5)
            server.proc.send_signal(signal.SIGTERM)
            # The second signal only once the first is taken (two pending ones would be one).
            server.wait_log("finishing the 5 open connections")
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

"""Operations around corvane-serve with the real programs: a Prometheus scraping /metrics,
nginx in front of it as a reverse proxy, /healthz, the request id and the access log."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from corvane_e2e import (Serve, curl, free_port, result, start_process, stop_process,
                         wait_server_read)


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.status, answer.read()


def start_listening(start, ready, what, timeout=30):
    """Starts a server on a free port: start(port) gives its process, ready(port) is true once
    it serves. A port is free only when it is picked; when another process binds it first the
    server ends, and it is started again on another."""
    for _ in range(5):
        port = free_port()
        proc = start(port)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                if ready(port):
                    return port, proc
            except OSError:
                pass
            time.sleep(0.1)
        stop_process(proc)
        if proc.returncode is None or time.monotonic() >= deadline:
            break
    raise AssertionError(f"{what} did not start")


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            got = check()
            if got:
                return got
        except OSError:
            pass
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class HealthAndLog(unittest.TestCase):
    def test_healthz_request_id_and_json_access_log(self):
        with Serve("--log-format", "json") as server:
            status, body = curl(server.url + "/healthz")
            self.assertEqual((status, body), (200, b"ok\n"))
            out = subprocess.run(["curl", "-sS", "-D", "-", "-o", "/dev/null",
                                  "-H", "X-Request-Id: trace-42", "-F", "secret=hunter2",
                                  "-F", "doc=@/etc/hostname;filename=private.txt",
                                  server.url + "/api/upload"],
                                 capture_output=True, timeout=30, check=True).stdout.decode()
            self.assertIn("X-Request-Id: trace-42", out)
            # An id that is not a plain token is replaced by one of ours.
            out = subprocess.run(["curl", "-sS", "-D", "-", "-o", "/dev/null",
                                  "-H", "X-Request-Id: a b\"c", server.url + "/"],
                                 capture_output=True, timeout=30, check=True).stdout.decode()
            ours = re.search(r"X-Request-Id: ([0-9a-f]{16})\r", out)
            self.assertIsNotNone(ours, out)
            server.stop()
            log = server.log_text()
        # Every line is JSON: the server's own lines (listening, the signal, the stop) too.
        entries = [json.loads(line) for line in log.splitlines()]
        events = [e["event"] for e in entries if "event" in e]
        self.assertEqual([events[0], events[-2], events[-1]], ["listening", "signal", "stopped"])
        self.assertTrue(entries[0]["url"].startswith("http://127.0.0.1:"))
        self.assertEqual(next(e for e in entries if e.get("event") == "signal")["signal"], 15)
        upload = next(e for e in entries if e.get("request_id") == "trace-42")
        self.assertEqual((upload["method"], upload["path"], upload["status"]),
                         ("POST", "/api/upload", 200))
        self.assertEqual((upload["parts"], upload["files"]), (2, 1))
        self.assertRegex(upload["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertGreater(upload["received"], 0)
        self.assertIn(ours.group(1), [e.get("request_id") for e in entries])
        # Never a value, a file name or content.
        for secret in ("hunter2", "private.txt", "secret"):
            self.assertNotIn(secret, log)


    def test_the_client_behind_a_trusted_proxy_is_the_one_logged(self):
        spoofed = ["-H", "X-Forwarded-For: 203.0.113.9, 198.51.100.4", "-H",
                   "X-Forwarded-Proto: https"]
        for args, expected in ([[], "127.0.0.1"],
                               [["--trusted-proxy", "10.0.0.0/8,127.0.0.1"], "198.51.100.4"],
                               [["--trusted-proxy", "198.51.100.0/24", "--trusted-proxy",
                                 "127.0.0.0/8"], "203.0.113.9"]):
            with self.subTest(args), Serve("--log-format", "json", *args) as server:
                status, _ = curl(*spoofed, server.url + "/healthz")
                self.assertEqual(status, 200)
                server.stop()
                entries = [json.loads(line) for line in server.log_text().splitlines()]
                self.assertEqual([e["peer"] for e in entries if e.get("path") == "/healthz"],
                                 [expected])

    def test_healthz_says_shutting_down_once_the_server_stops(self):
        with Serve() as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as conn:
                # A request under way when the stop comes is still answered.
                conn.sendall(b"GET /healthz HTTP/1.1\r\nHost: test\r\n")
                wait_server_read(conn)
                server.proc.send_signal(signal.SIGTERM)
                server.wait_log("finishing the 1 open connections")
                conn.sendall(b"\r\n")
                answer = b""
                while b"shutting down" not in answer:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
            self.assertIn(b"shutting down", answer)
            # And then the server ends by itself, as a stop does (a second signal would not wait).
            self.assertEqual(server.proc.wait(timeout=20), 0)


class ProcessMetrics(unittest.TestCase):
    def test_metrics_show_the_build_and_the_process(self):
        with Serve() as server:
            status, text = curl(server.url + "/metrics")
        self.assertEqual(status, 200)
        values = dict(re.findall(r"^(\w+(?:\{[^}]*\})?) (\S+)$", text.decode(), re.M))
        self.assertRegex(next(k for k in values if k.startswith("corvane_build_info")),
                         r'^corvane_build_info\{version="\d+\.\d+\.\d+"\}$')
        self.assertGreater(float(values["process_resident_memory_bytes"]), 1 << 20)
        self.assertGreater(float(values["process_open_fds"]), 3)
        self.assertGreaterEqual(float(values["process_cpu_seconds_total"]), 0)
        self.assertLess(abs(float(values["process_start_time_seconds"]) - time.time()), 600)


class Prometheus(unittest.TestCase):
    """A real Prometheus on loopback scrapes the test server; its HTTP API shows the upload."""

    def test_an_uploads_counters_arrive_in_prometheus(self):
        prometheus = shutil.which("prometheus")
        if not prometheus:
            self.skipTest("prometheus is not installed")
        with Serve() as server, tempfile.TemporaryDirectory() as work:
            status, body = curl("-F", "title=Holiday", "-F", "doc=@/etc/hostname",
                                server.url + "/api/upload")
            self.assertEqual(status, 200, body)
            config = os.path.join(work, "prometheus.yml")
            with open(config, "w") as f:
                f.write(f"""
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: corvane
    scrape_interval: 1s
    static_configs:
      - targets: ["127.0.0.1:{server.port}"]
""")

            def start(port):
                with open(os.path.join(work, "prometheus.log"), "ab") as log:
                    return start_process([prometheus, f"--config.file={config}",
                                          f"--storage.tsdb.path={work}/data",
                                          f"--web.listen-address=127.0.0.1:{port}"],
                                         stdout=log, stderr=log)
            port, proc = start_listening(
                start, lambda port: http_get(f"http://127.0.0.1:{port}/-/ready")[0] == 200,
                "prometheus")
            try:
                api = f"http://127.0.0.1:{port}/api/v1/query?query="
                query = urllib.parse.quote(
                    'corvane_http_requests_total{path="/api/upload",status="200"}')

                def counted():
                    _, answer = http_get(api + query)
                    data = json.loads(answer)["data"]["result"]
                    return data and float(data[0]["value"][1]) >= 1 and data

                data = wait_until(counted, 30, "the upload's counter in Prometheus")
                self.assertEqual(data[0]["metric"]["job"], "corvane")
                _, answer = http_get(api + urllib.parse.quote("corvane_http_received_bytes_total"))
                received = json.loads(answer)["data"]["result"]
                self.assertGreater(float(received[0]["value"][1]), 0)
                _, answer = http_get(api + urllib.parse.quote('up{job="corvane"}'))
                self.assertEqual(json.loads(answer)["data"]["result"][0]["value"][1], "1")
            except AssertionError:
                with open(os.path.join(work, "prometheus.log"), "rb") as f:
                    print(f.read().decode(errors="replace")[-3000:])
                raise
            finally:
                stop_process(proc)


class BehindNginx(unittest.TestCase):
    """nginx on loopback in front of corvane-serve, as the README shows it."""

    def test_uploads_pass_through_nginx_and_its_body_limit_holds(self):
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.path.exists(nginx):
            self.skipTest("nginx is not installed")
        with Serve("--trusted-proxy", "127.0.0.1") as server, \
                tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o755)

            def start(port):
                conf = os.path.join(work, "nginx.conf")
                with open(conf, "w") as f:
                    f.write(f"""
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{port};
    server_name uploads.example.org;
    client_max_body_size 1m;
    location / {{
      proxy_pass http://127.0.0.1:{server.port};
      proxy_http_version 1.1;
      proxy_request_buffering off;
      proxy_set_header Host $host;
      proxy_set_header X-Request-Id $request_id;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_read_timeout 60s;
    }}
  }}
}}
""")
                return start_process([nginx, "-p", work, "-c", conf, "-g", "daemon off;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            port, proc = start_listening(
                start, lambda port: http_get(f"http://127.0.0.1:{port}/healthz")[0] == 200, "nginx")
            try:
                url = f"http://127.0.0.1:{port}"
                data = os.urandom(300 * 1024)
                path = os.path.join(work, "data.bin")
                with open(path, "wb") as f:
                    f.write(data)
                # The client connects from 127.0.0.2 and claims to be 203.0.113.9: nginx
                # (trusted, 127.0.0.1) passes both on, and corvane-serve logs the one nginx saw.
                for extra in (["-H", "X-Forwarded-For: 203.0.113.9"],
                              ["-H", "Transfer-Encoding: chunked"]):
                    status, body = curl(*extra, "--interface", "127.0.0.2", "-F", "title=Zo\u00eb", "-F", f"doc=@{path}",
                                        url + "/api/upload")
                    self.assertEqual(status, 200, body[:300])
                    report = result(body)
                    self.assertEqual(report["fields"], [{"name": "title", "value": "Zo\u00eb"}])
                    self.assertEqual(report["files"][0]["size"], len(data))
                # An HTTP/1.0 client that sends no Host: nginx names the server_name instead.
                status, body = curl("--http1.0", "-H", "Host:", url + "/healthz")
                self.assertEqual((status, body), (200, b"ok\n"))
                # Past client_max_body_size nginx answers itself; corvane-serve never sees it.
                big = os.path.join(work, "big.bin")
                with open(big, "wb") as f:
                    f.write(b"x" * (2 * 1024 * 1024))
                status, _ = curl("-F", f"doc=@{big}", url + "/api/upload")
                self.assertEqual(status, 413)
            finally:
                stop_process(proc)
            server.stop()
            log = server.log_text()
        # nginx's request id reaches the access log of corvane-serve, with the client nginx saw
        # (the address the client claimed is not taken).
        self.assertEqual(len(re.findall(r" [0-9a-f]{32} 127\.0\.0\.2 POST /api/upload 200 ", log)),
                         2, log)
        self.assertNotIn("203.0.113.9", log)
        self.assertNotRegex(log, r"POST /api/upload 413")


if __name__ == "__main__":
    unittest.main()

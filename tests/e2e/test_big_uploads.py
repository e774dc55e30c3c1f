"""Four 200 MiB uploads to corvane-serve at once: each file arrives byte for byte (SHA-256 of
what was sent against what the server reports), and the server's peak memory is reported.
A few seconds on loopback; CORVANE_BIG_MIB changes the size."""

import concurrent.futures
import hashlib
import os
import time
import unittest

from corvane_e2e import Serve, post_streamed

MIB = int(os.environ.get("CORVANE_BIG_MIB", "200"))
BOUNDARY = b"corvane-big-upload"


def upload(port, index):
    """Streams a multipart body with one file of MIB MiB (a pseudo-random block repeated with
    a running counter), so the test never holds it whole; returns (status, sent hash, report)."""
    block = hashlib.sha256(str(index).encode()).digest() * 32768  # 1 MiB
    head = (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"index\"\r\n\r\n" +
            str(index).encode() + b"\r\n--" + BOUNDARY +
            b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n")
    tail = b"\r\n--" + BOUNDARY + b"--\r\n"
    pieces = (i.to_bytes(8, "little") + block[8:] for i in range(MIB))
    status, report, sent = post_streamed(port, BOUNDARY, head, pieces, MIB * len(block), tail)
    return status, sent, report


class BigUploads(unittest.TestCase):
    def test_four_concurrent_uploads_arrive_whole(self):
        with Serve() as server:
            started = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                outcomes = list(pool.map(lambda i: upload(server.port, i), range(4)))
            elapsed = time.monotonic() - started
            peak = server.peak_memory_mib()
        for index, (status, sent, report) in enumerate(outcomes):
            self.assertEqual(status, 200, report)
            self.assertEqual(report["fields"], [{"name": "index", "value": str(index)}])
            self.assertEqual([(f["size"], f["sha256"]) for f in report["files"]],
                             [(MIB << 20, sent)])
        print(f"\n4 x {MIB} MiB at once: {elapsed:.1f} s, server VmHWM {peak:.0f} MiB")


if __name__ == "__main__":
    unittest.main()

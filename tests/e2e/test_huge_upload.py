"""One upload past the 32-bit range (5 GiB by default) to corvane-serve with --save: answered
200 with the file's size and SHA-256, the saved file equal to what was sent, and the server's
resident memory bounded. The body is generated while it is sent and never stored by the test.

It writes the body to the server's spool and the saved file next to it, so it runs only where
the temporary directory has room for three times the file (else it is skipped, saying why);
CORVANE_HUGE_GIB changes the size. Some tens of seconds on loopback."""

import hashlib
import http.client
import os
import shutil
import tempfile
import time
import unittest

from corvane_e2e import Serve, result

GIB = float(os.environ.get("CORVANE_HUGE_GIB", "5"))
SIZE = int(GIB * (1 << 30))
BOUNDARY = b"corvane-huge-upload"
PIECE = 1 << 20
# Resident memory the server may take above its idle figure while it reads and saves the file.
MEMORY_ALLOWANCE_MIB = 64


def pieces(size):
    """The file's bytes, a pseudo-random MiB with a running counter in front of each piece."""
    block = hashlib.sha256(b"huge").digest() * (PIECE // 32)
    sent = 0
    index = 0
    while sent < size:
        n = min(PIECE, size - sent)
        yield (index.to_bytes(8, "little") + block[8:])[:n]
        sent += n
        index += 1


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 << 20):
            digest.update(chunk)
    return digest.hexdigest()


class HugeUpload(unittest.TestCase):
    def test_a_file_past_4_gib_is_read_saved_and_reported_whole(self):
        work = tempfile.mkdtemp(prefix="corvane-huge-")
        try:
            free = shutil.disk_usage(work).free
            if free < 3 * SIZE + (1 << 30):
                self.skipTest(f"{free >> 30} GiB free in {work}; a {GIB:g} GiB upload needs "
                              f"{(3 * SIZE >> 30) + 1}")
            save_dir = os.path.join(work, "saved")
            spool_dir = os.path.join(work, "spool")
            os.mkdir(save_dir)
            os.mkdir(spool_dir)
            with Serve("--save", save_dir, "--max-body", "8G",
                       "--spool-dir", spool_dir) as server:
                idle = server.peak_memory_mib()
                head = (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; "
                        b"name=\"title\"\r\n\r\nhuge\r\n--" + BOUNDARY +
                        b"\r\nContent-Disposition: form-data; name=\"video\"; "
                        b"filename=\"huge.bin\"\r\nContent-Type: video/mp4\r\n\r\n")
                tail = b"\r\n--" + BOUNDARY + b"--\r\n"
                digest = hashlib.sha256()

                def body():
                    yield head
                    for piece in pieces(SIZE):
                        digest.update(piece)
                        yield piece
                    yield tail

                started = time.monotonic()
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=600)
                try:
                    conn.request("POST", "/api/upload", body=body(), headers={
                        "Content-Type": "multipart/form-data; boundary=" + BOUNDARY.decode(),
                        "Content-Length": str(len(head) + SIZE + len(tail))})
                    response = conn.getresponse()
                    status, report = response.status, result(response.read())
                finally:
                    conn.close()
                elapsed = time.monotonic() - started
                peak = server.peak_memory_mib()
            sent = digest.hexdigest()
            self.assertEqual(status, 200, report)
            self.assertEqual(report["size"], len(head) + SIZE + len(tail))
            self.assertEqual(report["fields"], [{"name": "title", "value": "huge"}])
            [reported] = report["files"]
            self.assertEqual((reported["size"], reported["sha256"]), (SIZE, sent))
            saved = os.path.join(save_dir, reported["saved_as"])
            self.assertEqual(os.path.getsize(saved), SIZE)
            self.assertEqual(file_sha256(saved), sent)
            self.assertEqual(os.listdir(spool_dir), [])  # nothing of the body is left behind
            self.assertLess(peak, idle + MEMORY_ALLOWANCE_MIB,
                            f"the server's VmHWM grew from {idle:.0f} to {peak:.0f} MiB")
            print(f"\n{GIB:g} GiB with --save: {elapsed:.1f} s, server VmHWM {idle:.0f} -> "
                  f"{peak:.0f} MiB")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

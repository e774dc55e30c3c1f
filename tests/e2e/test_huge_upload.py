"""One upload past the 32-bit range (5 GiB by default) to corvane-serve with --save: answered
200 with the file's size and SHA-256, the saved file equal to what was sent, and the server's
resident memory bounded. The body is generated while it is sent and never stored by the test.
Beside it, what a 32 MiB upload makes the server write: the body once, and with --save the
saved copy once more (the file's content is the request spool's range, not a copy of its own).

It writes the body to the server's spool and the saved file next to it, so it runs only where
the temporary directory has room for three times the file (else it is skipped, saying why);
CORVANE_HUGE_GIB changes the size. Some tens of seconds on loopback. Runs of it on one machine
take turns (a lock file in the temporary directory), so that they do not fill its disk together."""

import fcntl
import hashlib
import os
import shutil
import tempfile
import time
import unittest

from corvane_e2e import Serve, post_streamed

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


def proc_io(pid, key):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} for {pid}")


def post_generated(port, size, head, tail):
    return post_streamed(port, BOUNDARY, head, pieces(size), size, tail, timeout=600)


HEAD = (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; "
        b"name=\"title\"\r\n\r\nhuge\r\n--" + BOUNDARY +
        b"\r\nContent-Disposition: form-data; name=\"video\"; "
        b"filename=\"huge.bin\"\r\nContent-Type: video/mp4\r\n\r\n")
TAIL = b"\r\n--" + BOUNDARY + b"--\r\n"


class DiskWrites(unittest.TestCase):
    def test_the_body_is_written_once_and_a_saved_file_once_more(self):
        size = 32 << 20
        for save in (False, True):
            with self.subTest(save=save), tempfile.TemporaryDirectory() as work:
                args = ["--spool-dir", work]
                if save:
                    os.mkdir(os.path.join(work, "saved"))
                    args += ["--save", os.path.join(work, "saved")]
                with Serve(*args) as server:
                    before = proc_io(server.proc.pid, "write_bytes")
                    status, report, sent = post_generated(server.port, size, HEAD, TAIL)
                    written = proc_io(server.proc.pid, "write_bytes") - before
                self.assertEqual(status, 200, report)
                self.assertEqual(report["files"][0]["sha256"], sent)
                # Up to a tenth more for what is not the file (the headers, the file system's
                # own writes): a second copy of the file would be a whole one.
                self.assertLessEqual(written, (2.1 if save else 1.1) * size,
                                     f"{written / size:.2f} x the file written")


# The disk is the machine's, not the test's: two of these at once (the suites of two trees run
# side by side) would take twice the room each one checked for, and the first to run out fails.
# One at a time on a machine, in turn; the wait is bounded.
TURN_LOCK = os.path.join(tempfile.gettempdir(), "corvane-huge-upload.lock")
TURN_WAIT = 300


def disk_turn():
    """This machine's turn for a huge upload: an open lock file, held until it is closed."""
    turn = open(TURN_LOCK, "a")
    deadline = time.monotonic() + TURN_WAIT
    while True:
        try:
            fcntl.flock(turn, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return turn
        except BlockingIOError:
            if time.monotonic() > deadline:
                turn.close()
                raise AssertionError(f"another huge upload held {TURN_LOCK} for {TURN_WAIT} s")
            time.sleep(0.2)


class HugeUpload(unittest.TestCase):
    def test_a_file_past_4_gib_is_read_saved_and_reported_whole(self):
        self.addCleanup(disk_turn().close)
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
                started = time.monotonic()
                status, report, sent = post_generated(server.port, SIZE, HEAD, TAIL)
                elapsed = time.monotonic() - started
                peak = server.peak_memory_mib()
            self.assertEqual(status, 200, report)
            self.assertEqual(report["size"], len(HEAD) + SIZE + len(TAIL))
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

#!/usr/bin/env python3
"""What one large upload writes to the disk, through corvane-serve's /api/upload.

  bench/write_figures.py BUILD_DIR [--size-mib N]

Starts corvane-serve on loopback (a free port), without and with --save, uploads one file of
N MiB (200 by default; the bytes are made while they are sent), and reports the bytes the server
process caused to be written (write_bytes in /proc/PID/io, the upload's share: after less
before) over the file's size, and its peak resident memory over its idle figure. The physical
least is 1.0 in both cases (the body reaches the disk once; a saved file is the spool's bytes,
moved or copied in the kernel, or written once more). Every server is started and stopped here.
"""
import argparse
import hashlib
import http.client
import os
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20
BOUNDARY = b"corvane-write-figures"


def proc_value(pid, name, key):
    with open(f"/proc/{pid}/{name}") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {key} in /proc/{pid}/{name}")


def upload(port, size):
    block = hashlib.sha256(b"write figures").digest() * (MIB // 32)
    head = (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"file\"; "
            b"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    tail = b"\r\n--" + BOUNDARY + b"--\r\n"

    def body():
        yield head
        for i in range(size // MIB):
            yield i.to_bytes(8, "little") + block[8:]
        yield tail

    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        conn.request("POST", "/api/upload", body=body(), headers={
            "Content-Type": "multipart/form-data; boundary=" + BOUNDARY.decode(),
            "Content-Length": str(len(head) + size + len(tail))})
        response = conn.getresponse()
        response.read()
        return response.status
    finally:
        conn.close()


def measure(serve, size, save):
    work = tempfile.mkdtemp(prefix="corvane-write-")
    try:
        args = [serve, "--host", "127.0.0.1", "--port", "0", "--max-body", "8G",
                "--spool-dir", work]
        if save:
            os.mkdir(os.path.join(work, "saved"))
            args += ["--save", os.path.join(work, "saved")]
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            line = proc.stdout.readline().decode()
            port = int(line.rsplit(":", 1)[1].strip().rstrip("/"))
            idle = proc_value(proc.pid, "status", "VmHWM")
            before = proc_value(proc.pid, "io", "write_bytes")
            status = upload(port, size)
            after = proc_value(proc.pid, "io", "write_bytes")
            peak = proc_value(proc.pid, "status", "VmHWM")
        finally:
            proc.terminate()
            proc.wait(timeout=10)
        if status != 200:
            raise RuntimeError(f"the upload was answered {status}")
        return (after - before) / size, (peak - idle) / 1024
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--size-mib", type=int, default=200)
    args = parser.parse_args()
    serve = os.path.join(args.build, "hosts", "http", "corvane-serve")
    size = args.size_mib * MIB
    print(f"{'corvane-serve /api/upload':<32} {'written / file':>14} {'peak over idle':>16}")
    for save in (False, True):
        ratio, peak = measure(serve, size, save)
        label = f"{args.size_mib} MiB" + (" with --save" if save else "")
        print(f"{label:<32} {ratio:>14.2f} {peak:>12.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())

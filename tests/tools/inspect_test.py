#!/usr/bin/env python3
"""corvane-inspect run as a program.

  inspect_test.py INSPECT body NAME   bodies/NAME.txt against bodies/NAME.json (with the options
                                      in bodies/NAME.args); a completed run must also come out
                                      the same in every block size, from standard input and in
                                      replay (where Form.Size is 0)
  inspect_test.py INSPECT options     --content and --extract
  inspect_test.py INSPECT usage       bad command lines and unreadable bodies exit with 2
  inspect_test.py INSPECT curl        a body curl posts to a loopback listener
  inspect_test.py INSPECT large       a 3 GiB body (sparse on disk)
"""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BODIES = os.path.join(HERE, "bodies")
TIMEOUT = 20
BLOCK_SIZES = [64, 65, 100, 127, 1000, 524288]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(inspect, *args, stdin=None):
    return subprocess.run([inspect, *args], input=stdin, capture_output=True, timeout=TIMEOUT)


def run_json(inspect, *args, stdin=None, expect_rc=None):
    proc = run(inspect, *args, stdin=stdin)
    what = "corvane-inspect " + " ".join(args)
    if expect_rc is not None:
        check(proc.returncode == expect_rc,
              f"{what}: exit {proc.returncode}, expected {expect_rc}; stderr: {proc.stderr!r}")
    try:
        return json.loads(proc.stdout)
    except ValueError:
        check(False, f"{what}: no JSON on stdout: {proc.stdout[:200]!r}")
        return None


def body_case(inspect, name):
    path = os.path.join(BODIES, name + ".txt")
    with open(os.path.join(BODIES, name + ".json")) as f:
        expected = json.load(f)
    args_path = os.path.join(BODIES, name + ".args")
    args = open(args_path).read().split() if os.path.exists(args_path) else []
    rc = 0 if expected["error"] is None else 1
    got = run_json(inspect, *args, path, expect_rc=rc)
    check(got == expected, f"{name}: got {json.dumps(got)}\n  expected {json.dumps(expected)}")
    if expected["error"] is not None:
        return
    # Blocks are the component's business: every size must file the same.
    for size in BLOCK_SIZES:
        got = run_json(inspect, "--block-size", str(size), path, expect_rc=0)
        check(got == expected, f"{name} --block-size {size}: got {json.dumps(got)}")
    with open(path, "rb") as f:
        got = run_json(inspect, "-", stdin=f.read(), expect_rc=0)
    check(got == expected, f"{name} from stdin: got {json.dumps(got)}")
    # Replay has no request, so no declared size; everything else is the same.
    replayed = dict(expected, size=0)
    got = run_json(inspect, "--replay", path, expect_rc=0)
    check(got == replayed, f"{name} --replay: got {json.dumps(got)}")


def options_case(inspect):
    # --charset latin1 gives each body byte as its code point, for byte-exact comparisons.
    got = run_json(inspect, "--charset", "latin1", os.path.join(BODIES, "invalid_utf8.txt"),
                   expect_rc=0)
    if got:
        check([(f["name"], f["value"]) for f in got["fields"]] == [("caf\u00e9", "na\u00efve \u00ff\u00fe")]
              and got["files"][0]["filename"] == "\u00c3\u00a9t\u00e9.txt"
              and not any(k.endswith("_bytes") for k in got["fields"][0]),
              f"--charset latin1: {json.dumps(got)}")
    proc = run(inspect, "--charset", "ebcdic", os.path.join(BODIES, "invalid_utf8.txt"))
    check(proc.returncode == 2 and b"--charset" in proc.stderr,
          f"--charset ebcdic: exit {proc.returncode}, {proc.stderr!r}")

    body = os.path.join(BODIES, "client_paths.txt")
    with open(os.path.join(BODIES, "client_paths.json")) as f:
        expected = json.load(f)
    contents = [b"root:x:0:0", b"A", b"B"]

    got = run_json(inspect, "--content", body, expect_rc=0)
    if got:
        check([base64.b64decode(f["content"]) for f in got["files"]] == contents,
              f"--content: {json.dumps(got['files'])}")
        check([dict(f, content=None) for f in got["files"]] ==
              [dict(f, content=None) for f in expected["files"]], "--content changed the rest")

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")  # made by the tool
        got = run_json(inspect, "--extract", out, body, expect_rc=0)
        saved = [f.get("saved_as") for f in got["files"]] if got else []
        check(len(saved) == 3 and saved[:2] == ["passwd", "a.txt"] and
              re.fullmatch(r"a-[0-9a-f]{12}\.txt", saved[2]),
              f"--extract saved_as {saved}, expected passwd, a.txt and a suffixed a.txt")
        want = [os.path.join(out, n) for n in saved]
        check(sorted(os.listdir(tmp)) == ["out"], f"--extract wrote beside DIR: {os.listdir(tmp)}")
        for path, content in zip(want, contents):
            with open(path, "rb") as f:
                check(f.read() == content, f"--extract: {path} holds other bytes")
        # A second run into the same directory overwrites nothing.
        got = run_json(inspect, "--extract", out, body, expect_rc=0)
        saved = [os.path.basename(f["saved_as"]) for f in got["files"]] if got else []
        patterns = [r"passwd-[0-9a-f]{12}", r"a-[0-9a-f]{12}\.txt", r"a-[0-9a-f]{12}\.txt"]
        check(len(saved) == 3 and len(set(saved)) == 3 and
              all(re.fullmatch(p, n) for p, n in zip(patterns, saved)), f"second --extract: {saved}")
        with open(want[0], "rb") as f:
            check(f.read() == contents[0], "second --extract overwrote a file")

        not_dir = os.path.join(tmp, "plain")
        open(not_dir, "w").close()
        proc = run(inspect, "--extract", not_dir, body)
        check(proc.returncode == 2 and b"not a directory" in proc.stderr,
              f"--extract onto a file: exit {proc.returncode}, {proc.stderr!r}")

    proc = run(inspect, "--timeout", "30", body)
    check(proc.returncode == 0 and b"time-out was set to 30 s" in proc.stderr,
          f"--timeout 30: exit {proc.returncode}, {proc.stderr!r}")

    # Debug mode lists the procedures a failure passed in its source.
    got = run_json(inspect, "--debug", "1", "--block-size", "64",
                   os.path.join(BODIES, "wrong_closing_delimiter.txt"), expect_rc=1)
    if got:
        check(got["error"]["source"] == "@InputStream::Read()@InputStream::Read()@Parser::Parse()"
              "@Form::Init()@Tamrel::Form/Get", f"--debug 1 source: {got['error']['source']}")


def usage_case(inspect):
    body = os.path.join(BODIES, "field_and_file.txt")
    cases = [
        ([], "no body file given"),
        ([body, body], "exactly one body file"),
        (["--bogus", body], "unknown option --bogus"),
        (["--block-size", body], "needs a 32-bit integer"),
        (["--block-size", "12x", body], "needs a 32-bit integer"),
        (["--timeout", "99999999999", body], "needs a 32-bit integer"),
        (["--debug"], "needs a value"),
        (["--content=yes", body], "takes no value"),
        (["--replay", "--debug", "0", body], "--debug level above 0"),
        ([os.path.join(BODIES, "no-such-body.txt")], "No such file or directory"),
        ([BODIES], "is a directory"),
    ]
    for args, message in cases:
        proc = run(inspect, *args)
        check(proc.returncode == 2, f"{args}: exit {proc.returncode}, expected 2")
        check(message.encode() in proc.stderr and proc.stderr.count(b"\n") == 1,
              f"{args}: stderr {proc.stderr!r} should be one line with {message!r}")
        check(proc.stdout == b"", f"{args}: printed {proc.stdout!r}")
    proc = run(inspect, "--help")
    check(proc.returncode == 0 and proc.stdout.startswith(b"usage: corvane-inspect"),
          f"--help: exit {proc.returncode}, {proc.stdout[:60]!r}")
    # Inline values are the same as separate ones.
    proc = run(inspect, "--block-size=64", body)
    check(proc.returncode == 0, f"--block-size=64: exit {proc.returncode}")


def curl_case(inspect):
    with tempfile.TemporaryDirectory() as tmp:
        upload = os.path.join(tmp, "holiday notes.txt")
        content = b"Day 1\r\nswam\n\x00\xff--not a boundary\r\n" * 100
        with open(upload, "wb") as f:
            f.write(content)
        captured = os.path.join(tmp, "body.bin")
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "capture_server.py"), captured, "--timeout", "10"],
            stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            curl = subprocess.run(
                ["curl", "-sS", "--max-time", "10", "-F", "title=Holiday", "-F", f"pic=@{upload}",
                 f"http://127.0.0.1:{port}/"], capture_output=True, timeout=TIMEOUT)
            check(curl.returncode == 0, f"curl: exit {curl.returncode}, {curl.stderr!r}")
            check(server.wait(timeout=TIMEOUT) == 0, "capture server failed")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
        if failures:
            return
        size = os.path.getsize(captured)
        got = run_json(inspect, captured, expect_rc=0)
        expected = {
            "status": -4, "size": size, "fields": [{"name": "title", "value": "Holiday"}],
            "files": [{"name": "pic", "filename": "holiday notes.txt", "mimetype": "text/plain",
                       "size": len(content), "sha256": hashlib.sha256(content).hexdigest()}],
            "error": None}
        check(got == expected, f"curl body: got {json.dumps(got)}\n  expected {json.dumps(expected)}")
        got = run_json(inspect, "--replay", "--block-size", "64", captured, expect_rc=0)
        check(got == dict(expected, size=0), f"curl body --replay: got {json.dumps(got)}")


def large_case(inspect):
    """A 3 GiB body file (a file part of zeros, sparse on disk, so the test writes next to
    nothing): sizes past the 32-bit range come out whole, and the file's SHA-256 is right. The
    file's content is a range of the capture itself, so the run writes no spool either."""
    size = 3 << 30
    head = (b"--bnd\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nbig\r\n--bnd\r\n"
            b"Content-Disposition: form-data; name=\"f\"; filename=\"zeros.bin\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n")
    tail = b"\r\n--bnd--\r\n"
    digest = hashlib.sha256()
    zeros = bytes(64 << 20)
    for _ in range(size // len(zeros)):
        digest.update(zeros)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "large.txt")
        with open(path, "wb") as f:
            f.write(head)
            f.seek(len(head) + size)  # a hole of zeros
            f.write(tail)
        proc = subprocess.run([inspect, path], capture_output=True, timeout=300)
        check(proc.returncode == 0, f"3 GiB body: exit {proc.returncode}: {proc.stderr!r}")
        try:
            got = json.loads(proc.stdout)
        except ValueError:
            check(False, f"3 GiB body: no JSON: {proc.stdout[:200]!r}")
            return
    check(got["size"] == len(head) + size + len(tail), f"3 GiB body: size {got['size']}")
    check(got["fields"] == [{"name": "t", "value": "big"}], f"3 GiB body: {got['fields']}")
    files = [(f["name"], f["size"], f["sha256"]) for f in got["files"]]
    check(files == [("f", size, digest.hexdigest())], f"3 GiB body: files {files}")


def main():
    inspect, mode = sys.argv[1], sys.argv[2]
    if mode == "body":
        body_case(inspect, sys.argv[3])
    elif mode == "options":
        options_case(inspect)
    elif mode == "usage":
        usage_case(inspect)
    elif mode == "curl":
        curl_case(inspect)
    elif mode == "large":
        large_case(inspect)
    else:
        sys.exit(f"unknown mode {mode}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

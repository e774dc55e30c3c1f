#!/usr/bin/env python3
"""Differential test: generated multipart/form-data bodies read by Corvane and by Go's standard
mime/multipart must give the same fields and files.

Each body runs through the component at several block sizes and in replay (one process,
corvane-differential-runs, printing corvane-inspect's JSON) and once through the Go reference
(reference.go, built here). Every run is compared with the reference, allowing only for what
Corvane does on purpose:
  - the form ends at its first closing delimiter (CR LF, boundary line, "--", CR LF) and the
    body must end right there, so a body that goes on after it (an epilogue, padding, a second
    closing line), one whose closing line lacks its CR LF, and one that never closes all fail
    with 1060, keeping at most the parts the reference read before;
  - nothing at all between two delimiters is no part (the reference drops those too);
  - a replay has no request, so its "size" is 0.
Any other difference fails the test; each differing body is saved with the two results and
the commands that reproduce it.

usage: differential.py --driver PATH [--go PATH] [--work DIR] [--count N] [--seed S] [--only I]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bodies  # noqa: E402

HERE = Path(__file__).resolve().parent
# Block sizes: the smallest, a few odd ones so that delimiters fall across blocks everywhere,
# and 0 for the component's own (a whole small body in one read).
BLOCK_SIZES = [64, 65, 71, 100, 257, 0]
FAILURE_1060 = "Internal error #1060"


def build_reference(go, work):
    """Builds reference.go with the standard library alone: no module, no network."""
    exe = work / "reference"
    env = dict(os.environ, GOCACHE=str(work / "go-cache"), GOPATH=str(work / "go-path"),
               GOFLAGS="-mod=mod", GOPROXY="off", GO111MODULE="auto", CGO_ENABLED="0")
    subprocess.run([go, "build", "-o", str(exe), str(HERE / "reference.go")], env=env,
                   check=True, cwd=work)
    return exe


def expected_to_close(body, boundary):
    """Whether the body ends at its first closing delimiter, as Corvane requires."""
    line = b"--" + boundary.encode("latin-1")
    if body == line + b"--\r\n":
        return True  # the empty form
    if not body.startswith(line + b"\r\n"):
        return False
    after = body[len(line) + 2:]
    close = b"\r\n" + line + b"--\r\n"
    first = after.find(close)
    return first != -1 and first + len(close) == len(after)


def is_prefix(part, whole):
    return part == whole[:len(part)]


def compare(run, got, reference, body, closes):
    """The differences between one Corvane run and the reference, as sentences."""
    problems = []
    want_size = 0 if run == "replay" else len(body)
    if got["size"] != want_size:
        problems.append(f"size {got['size']}, expected {want_size}")
    if closes:
        if reference["error"] is not None:
            problems.append("the reference refused a body that closes: "
                            + reference["error"]["description"])
        if got["error"] is not None or got["status"] != -4:
            problems.append(f"failed ({got['error'] and got['error']['description']}), "
                            "the reference read it")
        if got["fields"] != reference["fields"]:
            problems.append("fields differ")
        if got["files"] != reference["files"]:
            problems.append("files differ")
    else:
        error = got["error"]
        if error is None or error["description"] != FAILURE_1060 or got["status"] != -2:
            problems.append(f"expected to fail with 1060 (status -2), got status {got['status']}"
                            f", error {error and error['description']}")
        if not is_prefix(got["fields"], reference["fields"]):
            problems.append("filed fields the reference did not read before the end")
        if not is_prefix(got["files"], reference["files"]):
            problems.append("filed files the reference did not read before the end")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="corvane-differential-runs")
    parser.add_argument("--go", default=shutil.which("go") or "/usr/bin/go")
    parser.add_argument("--work", default="differential-work", help="scratch directory")
    parser.add_argument("--count", type=int, default=3000, help="bodies to generate")
    parser.add_argument("--seed", default="1", help="generator seed")
    parser.add_argument("--only", type=int, help="run body number ONLY of the seed alone")
    parser.add_argument("--corvane-inspect", default="corvane-inspect",
                        help="shown in the reproduction commands")
    args = parser.parse_args()

    if not Path(args.go).exists():
        sys.exit(f"differential: Go not found at {args.go} (scripts/install-deps installs "
                 "golang-go)")
    work = Path(args.work).resolve()
    body_dir = work / "bodies"
    failure_dir = work / "failures"
    shutil.rmtree(body_dir, ignore_errors=True)
    shutil.rmtree(failure_dir, ignore_errors=True)
    body_dir.mkdir(parents=True)
    started = time.monotonic()

    reference_exe = build_reference(args.go, work)
    indices = [args.only] if args.only is not None else range(args.count)
    generated = []
    with open(work / "manifest", "w", encoding="latin-1") as manifest:
        for i in indices:
            body = bodies.make_body(args.seed, i)
            path = body_dir / f"{i:06d}.body"
            path.write_bytes(body.data)
            manifest.write(f"{path}\t{body.boundary}\t{body.ending}\n")
            generated.append((i, path, body))
    endings = {}
    for _, _, body in generated:
        endings[body.ending] = endings.get(body.ending, 0) + 1
    print(f"differential: seed {args.seed}, {len(generated)} bodies "
          f"({', '.join(f'{n} {e}' for e, n in sorted(endings.items()))})", flush=True)

    reference_lines = subprocess.run([str(reference_exe), str(work / "manifest")], check=True,
                                     stdout=subprocess.PIPE).stdout.splitlines()
    corvane_lines = subprocess.run(
        [args.driver, str(work / "manifest"), ",".join(map(str, BLOCK_SIZES))], check=True,
        stdout=subprocess.PIPE).stdout.splitlines()
    runs_per_body = len(BLOCK_SIZES) + 1
    if (len(reference_lines) != len(generated)
            or len(corvane_lines) != len(generated) * runs_per_body):
        sys.exit("differential: a reader printed the wrong number of results")

    differing = 0
    for n, (i, path, body) in enumerate(generated):
        reference = json.loads(reference_lines[n])
        closes = expected_to_close(body.data, body.boundary)
        report = []
        for line in corvane_lines[n * runs_per_body:(n + 1) * runs_per_body]:
            _, run, result = line.decode("latin-1").split("\t", 2)
            got = json.loads(result)
            problems = compare(run, got, reference, body.data, closes)
            if problems:
                report.append((run, got, problems))
        if not report:
            continue
        differing += 1
        failure_dir.mkdir(exist_ok=True)
        saved = failure_dir / f"seed-{args.seed}-body-{i}.body"
        shutil.copyfile(path, saved)
        lines = [f"body {i} of seed {args.seed} ({body.ending}), boundary {body.boundary!r}",
                 f"reference: {json.dumps(reference)}"]
        for run, got, problems in report:
            lines.append(f"{run}: {'; '.join(problems)}")
            lines.append(f"  corvane: {json.dumps(got)}")
        block = next((r.split(":")[1] for r, _, _ in report if r.startswith("block:")), None)
        options = "--replay" if block is None else f"--block-size {block}"
        lines.append(f"reproduce: {args.corvane_inspect} {options} {saved}")
        lines.append(f"           {sys.argv[0]} --driver {args.driver} --seed {args.seed}"
                     f" --only {i}")
        (failure_dir / f"seed-{args.seed}-body-{i}.txt").write_text("\n".join(lines) + "\n")
        if differing <= 5:
            print("\n".join(lines), flush=True)

    seconds = time.monotonic() - started
    if differing:
        print(f"differential: {differing} of {len(generated)} bodies differ; saved in "
              f"{failure_dir} ({seconds:.1f} s)")
        return 1
    print(f"differential: all {len(generated)} bodies agree at block sizes "
          f"{BLOCK_SIZES} and in replay ({seconds:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A one-request HTTP listener on loopback that saves the request body to a file.

Prints the port it listens on, answers one POST with 200, and exits; it gives up after
--timeout seconds so a test never hangs on it.
"""
import argparse
import socket
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("client closed before the headers ended")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    length = int(headers.get("content-length", "0"))
    if headers.get("expect", "").lower() == "100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("client closed before the body ended")
        body += chunk
    return headers, body[:length]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("body_file")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()
    with socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET) as srv:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((args.host, 0))
        srv.listen(1)
        srv.settimeout(args.timeout)
        print(srv.getsockname()[1], flush=True)
        conn, _ = srv.accept()
        with conn:
            conn.settimeout(args.timeout)
            headers, body = read_request(conn)
            with open(args.body_file, "wb") as f:
                f.write(body)
            with open(args.body_file + ".content-type", "w") as f:
                f.write(headers.get("content-type", ""))
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Slow clients for the benchmark: COUNT connections to 127.0.0.1:PORT, each posting a body
one byte every INTERVAL seconds; a connection the server closes is opened again, so that
COUNT stay open. Runs until SIGTERM. Usage: trickle.py PORT COUNT [INTERVAL]"""

import resource
import signal
import socket
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
interval = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 256)), hard))
HEAD = (b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n")
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)


def connect():
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setblocking(False)
        s.send(HEAD)
        return s
    except OSError:
        return None


sockets = [connect() for _ in range(count)]
print(f"trickling on {sum(s is not None for s in sockets)} connections", flush=True)
while running:
    time.sleep(interval)
    for i, s in enumerate(sockets):
        try:
            if s is None:
                raise OSError
            s.send(b"-")
        except OSError:
            if s is not None:
                s.close()
            sockets[i] = connect()
for s in sockets:
    if s is not None:
        s.close()

#!/usr/bin/env python3
"""A local HTTP(S) client that behaves as browsers and hostile local programs do, for the server tests.

rawclient.py MODE PORT [options]

Modes:
  send    connect, send the request (all at once, or one byte every --interval ms), then read
          until the server closes or --wait seconds pass
  idle    connect (and finish the TLS handshake with --tls) and send nothing; read until the
          server closes or --wait seconds pass
  resume  two TLS connections one after the other, each sending the request and reading the
          answer; the second offers the first one's session
Options:
  --tls               speak TLS (no certificate check: the tests look at HTTP, not at trust)
  --request TEXT      the request, with \\r and \\n escapes
  --interval MS       send one byte every MS milliseconds
  --wait SECONDS      how long to wait for the server (default 20)
Prints one JSON object: "answer" (what the server sent, as text), "closed" (the server ended
the connection), "sent" (request bytes written before it did), "reused" (resume: per connection).
"""

import argparse
import json
import select
import socket
import ssl
import sys
import time


def context():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    return tls


def connect(args, session=None, tls=None):
    raw = socket.create_connection(("127.0.0.1", args.port), timeout=args.wait)
    if not args.tls:
        return raw
    return (tls or context()).wrap_socket(raw, server_hostname="localhost", session=session)


def read_until_closed(sock, deadline):
    """Everything the server sends until it closes or the deadline passes; (bytes, closed)."""
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return data, False
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return data, False
        except (ConnectionError, ssl.SSLError):
            return data, True
        if not chunk:
            return data, True
        data += chunk


def server_spoke(sock, until):
    """Waits until the given time for the server; None when it sent nothing for us (TLS session
    tickets are not), b"" when it closed, else the first bytes of its answer."""
    while True:
        left = until - time.monotonic()
        pending = isinstance(sock, ssl.SSLSocket) and sock.pending()
        if left <= 0 and not pending:
            return None
        readable, _, _ = select.select([sock], [], [], max(left, 0))
        if not readable and not pending:
            return None
        sock.setblocking(False)
        try:
            return sock.recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            continue
        except (ConnectionError, ssl.SSLError, OSError):
            return b""
        finally:
            sock.setblocking(True)


def send(args, request):
    deadline = time.monotonic() + args.wait
    sock = connect(args)
    sent = 0
    early = b""
    closed = False
    if args.interval:
        for byte in request:
            spoke = server_spoke(sock, min(deadline, time.monotonic() + args.interval / 1000.0))
            if spoke is not None:
                # The server answered or closed before the request was whole.
                early, closed = spoke, not spoke
                break
            if time.monotonic() >= deadline:
                break
            try:
                sock.sendall(bytes([byte]))
            except (ConnectionError, ssl.SSLError, OSError):
                closed = True
                break
            sent += 1
    else:
        sock.sendall(request)
        sent = len(request)
    answer, closed_now = (b"", True) if closed else read_until_closed(sock, deadline)
    sock.close()
    return {"answer": (early + answer).decode("latin-1"), "closed": closed or closed_now, "sent": sent}


def idle(args):
    deadline = time.monotonic() + args.wait
    sock = connect(args)
    answer, closed = read_until_closed(sock, deadline)
    return {"answer": answer.decode("latin-1"), "closed": closed, "sent": 0}


def resume(args, request):
    tls = context()
    session = None
    answers = []
    reused = []
    for _ in range(2):
        sock = connect(args, session=session, tls=tls)
        sock.sendall(request)
        answer, _ = read_until_closed(sock, time.monotonic() + args.wait)
        answers.append(answer.decode("latin-1"))
        reused.append(sock.session_reused)
        session = sock.session
        sock.close()
    return {"answer": answers[-1], "answers": answers, "reused": reused}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["send", "idle", "resume"])
    parser.add_argument("port", type=int)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--request", default="")
    parser.add_argument("--interval", type=int, default=0)
    parser.add_argument("--wait", type=float, default=20.0)
    args = parser.parse_args()
    request = args.request.encode("latin-1").decode("unicode_escape").encode("latin-1")
    if args.mode == "send":
        result = send(args, request)
    elif args.mode == "idle":
        result = idle(args)
    else:
        result = resume(args, request)
    print(json.dumps(result))
    sys.stdout.flush()


main()

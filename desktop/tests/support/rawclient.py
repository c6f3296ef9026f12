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
  --fill N            append N bytes "A" to the request, then --tail TEXT (escapes as above)
  --interval MS       send one byte every MS milliseconds
  --over SECONDS      send the request in even pieces over this time
  --pause-after N     send the first N bytes, then wait until --resume-file exists
  --half-close        after the request, shut down the sending side of the TCP connection (TLS:
                      without close_notify) and read the answer
  --close-notify-after N   send the first N bytes, then TLS close_notify, and read until closed
  --rcvbuf BYTES      a small receive buffer; with --no-read the answer is never read
  --as-user UID       after connecting, the process runs as this user (the socket stays the one
                      made before)
  --wait SECONDS      how long to wait for the server (default 20)
Prints one JSON object: "answer" (what the server sent, as text), "closed" (the server ended
the connection), "sent" (request bytes written before it did), "reused" (resume: per connection),
"certificate" (send over TLS: the server's certificate, Base64 of its DER).
"""
import os

import argparse
import base64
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


class BioTls:
    """TLS over memory buffers on a plain socket, so that the TCP connection can be half-closed
    under TLS and close_notify sent while the answer is still read."""

    def __init__(self, raw):
        self.raw = raw
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context().wrap_bio(self.incoming, self.outgoing, server_hostname="localhost")
        self.run(self.tls.do_handshake)

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.raw.sendall(data)

    def run(self, operation):
        while True:
            try:
                result = operation()
                self.flush()
                return result
            except ssl.SSLWantReadError:
                self.flush()
                data = self.raw.recv(65536)
                if not data:
                    raise ConnectionResetError("closed")
                self.incoming.write(data)

    def sendall(self, data):
        view = memoryview(data)
        while view:
            view = view[self.run(lambda: self.tls.write(view)):]

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        self.flush()

    def shutdown(self, how):
        self.raw.shutdown(how)

    def settimeout(self, value):
        self.raw.settimeout(value)

    def recv(self, size):
        try:
            return self.run(lambda: self.tls.read(size))
        except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
            return b""

    def close(self):
        self.raw.close()


def connect(args, session=None, tls=None):
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.settimeout(args.wait)
    if args.rcvbuf:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    raw.connect(("127.0.0.1", args.port))
    if args.as_user is not None:
        os.setgid(args.as_user)
        os.setuid(args.as_user)
    if not args.tls:
        return raw
    if args.half_close or args.close_notify_after is not None:
        return BioTls(raw)
    return (tls or context()).wrap_socket(raw, server_hostname="localhost", session=session)


def send_pieces(sock, request, args, deadline):
    """The request in even pieces over --over seconds, or with a pause after --pause-after bytes.
    Returns what the server sent during the pause (None: nothing)."""
    if args.pause_after is not None:
        sock.sendall(request[:args.pause_after])
        while not os.path.exists(args.resume_file):
            spoke = server_spoke(sock, min(deadline, time.monotonic() + 0.05))
            if spoke is not None or time.monotonic() >= deadline:
                return spoke
        sock.sendall(request[args.pause_after:])
        return None
    if args.close_notify_after is not None:
        sock.sendall(request[:args.close_notify_after])
        sock.close_notify()
        return None
    steps = max(1, int(args.over / 0.05)) if args.over else 1
    piece = -(-len(request) // steps)
    started = time.monotonic()
    for step in range(steps):
        sock.sendall(request[step * piece:(step + 1) * piece])
        if steps > 1:
            time.sleep(max(0.0, started + (step + 1) * args.over / steps - time.monotonic()))
    return None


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
        try:
            spoke = send_pieces(sock, request, args, deadline)
            if spoke is None:
                sent = len(request)
            else:
                # The server answered or closed before the request was whole.
                early, closed = spoke, not spoke
        except (ConnectionError, ssl.SSLError, OSError):
            closed = True
        if args.half_close and not closed:
            sock.shutdown(socket.SHUT_WR)
    if args.no_read:
        time.sleep(max(0.0, deadline - time.monotonic()))
        sock.close()
        return {"answer": "", "closed": False, "sent": sent}
    answer, closed_now = (b"", True) if closed else read_until_closed(sock, deadline)
    result = {"answer": (early + answer).decode("latin-1"), "closed": closed or closed_now, "sent": sent}
    if isinstance(sock, ssl.SSLSocket):
        result["certificate"] = base64.b64encode(sock.getpeercert(binary_form=True) or b"").decode()
    sock.close()
    return result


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
    parser.add_argument("--fill", type=int, default=0)
    parser.add_argument("--tail", default="")
    parser.add_argument("--over", type=float, default=0.0)
    parser.add_argument("--pause-after", type=int)
    parser.add_argument("--resume-file")
    parser.add_argument("--half-close", action="store_true")
    parser.add_argument("--close-notify-after", type=int)
    parser.add_argument("--rcvbuf", type=int, default=0)
    parser.add_argument("--no-read", action="store_true")
    parser.add_argument("--as-user", type=int)
    args = parser.parse_args()

    def unescape(text):
        return text.encode("latin-1").decode("unicode_escape").encode("latin-1")

    request = unescape(args.request) + b"A" * args.fill + unescape(args.tail)
    if args.mode == "send":
        result = send(args, request)
    elif args.mode == "idle":
        result = idle(args)
    else:
        result = resume(args, request)
    print(json.dumps(result))
    sys.stdout.flush()


main()

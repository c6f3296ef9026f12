#!/usr/bin/env python3
"""A local stand-in for an Active Directory pairing service, for the minidriver's tests.

  ad_service.py pki DIR
      writes a test PKI: ca.pem (to be trusted), other-ca.pem (not trusted) and the server
      certificates server.pem/server.key (by ca) and untrusted.pem/untrusted.key (by other-ca),
      both for the names localhost and 127.0.0.1.
  ad_service.py serve --record FILE [--cert PEM --key KEY] [--answer ANSWER]
      listens on 127.0.0.1 on a free port, prints the port on a line of its own and serves until
      it is stopped. Each accepted connection adds {"event": "connection"} to FILE, each request
      {"event": "request", "method", "path", "head_hex", "body_hex"} (head and body
      in hexadecimal). ANSWER:
        ok                  200 with a short JSON body (default)
        status:N            status N with a short body
        length:N            200 with N body bytes and a Content-Length
        chunks:N,M,...      200 with a chunked body of those chunk sizes
        silent              reads the request and never answers
        hold:PATH           200 with a chunked body of one byte every 0.2 s until the file PATH
                            exists (at most 3000 bytes), then the end of the body
"""
import datetime
import ipaddress
import json
import os
import socket
import ssl
import sys
import threading
import time


def make_pki(folder):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    def write(path, data):
        with open(os.path.join(folder, path), "wb") as f:
            f.write(data)

    def ca(label):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (x509.CertificateBuilder().subject_name(name(label)).issuer_name(name(label))
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=30))
                .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                               critical=True)
                .sign(key, hashes.SHA256()))
        return key, cert

    def server(ca_key, ca_cert):
        key = ec.generate_private_key(ec.SECP256R1())
        san = x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                           x509.IPAddress(ipaddress.ip_address("127.0.0.1"))])
        cert = (x509.CertificateBuilder().subject_name(name("localhost")).issuer_name(ca_cert.subject)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=30))
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(san, critical=False)
                .sign(ca_key, hashes.SHA256()))
        return key, cert

    pem = serialization.Encoding.PEM
    for ca_name, server_name in (("ca", "server"), ("other-ca", "untrusted")):
        ca_key, ca_cert = ca("Velmora test " + ca_name)
        key, cert = server(ca_key, ca_cert)
        write(ca_name + ".pem", ca_cert.public_bytes(pem))
        write(server_name + ".pem", cert.public_bytes(pem))
        write(server_name + ".key", key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                                      serialization.NoEncryption()))


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.path = path

    def add(self, entry):
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk or len(data) > 65536:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    length = 0
    for line in lines[1:]:
        key, _, value = line.partition(":")
        if key.lower() == "content-length":
            length = int(value)
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return {"event": "request", "method": method, "path": path, "head_hex": head.hex(),
            "body_hex": body.hex()}


def answer(conn, mode):
    if mode == "silent":
        while conn.recv(4096):
            pass
        return
    if mode.startswith("hold:"):
        conn.sendall(b"HTTP/1.1 200 Held\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        for _ in range(3000):
            if os.path.exists(mode[5:]):
                break
            conn.sendall(b"1\r\nz\r\n")
            time.sleep(0.2)
        conn.sendall(b"0\r\n\r\n")
        return
    status, body, chunks = 200, b'{"result":"ok"}', None
    if mode.startswith("status:"):
        status = int(mode[7:])
        body = b"not here"
    elif mode.startswith("length:"):
        body = b"x" * int(mode[7:])
    elif mode.startswith("chunks:"):
        chunks = [int(n) for n in mode[7:].split(",") if n]
    head = "HTTP/1.1 %d Answer\r\nContent-Type: application/json\r\nConnection: close\r\n" % status
    if chunks is None:
        conn.sendall((head + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body)
        return
    conn.sendall((head + "Transfer-Encoding: chunked\r\n\r\n").encode())
    for size in chunks:
        conn.sendall(b"%x\r\n" % size + b"y" * size + b"\r\n")
    conn.sendall(b"0\r\n\r\n")


def serve(args):
    record, cert, key, mode = None, None, None, "ok"
    i = 0
    while i < len(args):
        if args[i] == "--record":
            record = args[i + 1]
        elif args[i] == "--cert":
            cert = args[i + 1]
        elif args[i] == "--key":
            key = args[i + 1]
        elif args[i] == "--answer":
            mode = args[i + 1]
        else:
            sys.exit("unknown option " + args[i])
        i += 2
    recorder = Recorder(record)
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def handle(conn):
        try:
            if context is not None:
                conn = context.wrap_socket(conn, server_side=True)
            request = read_request(conn)
            if request is not None:
                recorder.add(request)
                answer(conn, mode)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            conn.close()

    while True:
        conn, _ = listener.accept()
        recorder.add({"event": "connection"})
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "pki":
        make_pki(sys.argv[2])
    elif len(sys.argv) >= 2 and sys.argv[1] == "serve":
        serve(sys.argv[2:])
    else:
        sys.exit(__doc__)

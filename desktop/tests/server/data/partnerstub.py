#!/usr/bin/python3
"""A local stand-in for the partner service's certificate API, over TLS.

Usage: partnerstub.py FOLDER CERT KEY
FOLDER holds behaviour.json (read again for every request) and receives requests.jsonl, one
JSON line per request with what the stub checked. Prints its port when it listens on 127.0.0.1.

behaviour.json:
  {"signingCertificate": DER file of the request-signing certificate,
   "desKey": 8 characters, "desIv": 8 characters,
   "certificate": {"status": 200, "bundle": file or null, "password": text, "interval": n or null},
   "validate": {"status": 200, "isValid": true, "interval": n or null}}
Either step may also carry "pad": n (the answer padded with blanks to n bytes) and "stream": true
(no Content-Length: the answer ends with the connection).
"""
import base64
import datetime
import hashlib
import http.server
import json
import os
import re
import ssl
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.asymmetric import padding as asymmetric_padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES


def des_encrypt(key, iv, plain):
    padder = padding.PKCS7(64).padder()
    data = padder.update(plain) + padder.finalize()
    # Triple DES with three equal keys is single DES.
    encryptor = Cipher(TripleDES(key * 3), modes.CBC(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def check_signature(handler, body, behaviour, record):
    errors = []
    with open(behaviour["signingCertificate"], "rb") as f:
        der = f.read()
    certificate = x509.load_der_x509_certificate(der)
    authorization = handler.headers.get("Authorization", "")
    if not authorization.startswith("Signature "):
        errors.append("no Signature authorization")
        return errors
    params = dict(re.findall(r'(\w+)="([^"]*)"', authorization[len("Signature "):]))
    record["signatureParameters"] = params
    if params.get("keyId") != hashlib.sha1(der).hexdigest():
        errors.append("keyId is not the thumbprint of the signing certificate")
    if params.get("algorithm") != "rsa-sha256":
        errors.append("algorithm")
    names = params.get("headers", "").split(" ")
    if names != ["(request-target)", "host", "date", "digest", "content-length"]:
        errors.append("header list")
    lines = []
    for name in names:
        if name == "(request-target)":
            lines.append("(request-target): %s %s" % (handler.command.lower(), handler.path))
        else:
            lines.append("%s: %s" % (name, handler.headers.get(name, "")))
    signing_string = "\n".join(lines)
    record["signingString"] = signing_string
    try:
        certificate.public_key().verify(base64.b64decode(params.get("signature", "")),
                                        signing_string.encode(), asymmetric_padding.PKCS1v15(), hashes.SHA256())
    except Exception as e:  # any failure to verify
        errors.append("signature does not verify: %r" % e)
    expected_digest = "SHA-256=" + base64.b64encode(hashlib.sha256(body).digest()).decode()
    if handler.headers.get("Digest") != expected_digest:
        errors.append("digest")
    if handler.headers.get("Content-Length") != str(len(body)):
        errors.append("content length")
    try:
        datetime.datetime.strptime(handler.headers.get("Date", ""), "%a, %d %b %Y %H:%M:%S GMT")
    except ValueError:
        errors.append("date format")
    return errors


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, obj, pad=0, stream=False):
        data = json.dumps(obj).encode() if obj is not None else b""
        blanks = max(0, pad - len(data))
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        if not stream:
            self.send_header("Content-Length", str(len(data) + blanks))
        self.end_headers()
        try:
            self.wfile.write(data)
            chunk = b" " * (1 << 20)
            while blanks > 0:
                self.wfile.write(chunk[:blanks])
                blanks -= len(chunk)
        except OSError:
            pass  # the client stopped reading: what the size tests look for
        if stream:
            self.close_connection = True

    def do_POST(self):
        folder = self.server.folder
        with open(os.path.join(folder, "behaviour.json")) as f:
            behaviour = json.load(f)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body": base64.b64encode(body).decode()}
        status, answer, step = 404, None, {}
        if self.path == "/Driver/GetCertificate":
            record["errors"] = check_signature(self, body, behaviour, record)
            step = behaviour["certificate"]
            status = step.get("status", 200)
            if status == 200:
                answer = {}
                if step.get("bundle"):
                    with open(step["bundle"], "rb") as f:
                        answer["Certificate"] = base64.b64encode(f.read()).decode()
                if "password" in step:
                    encrypted = des_encrypt(behaviour["desKey"].encode(), behaviour["desIv"].encode(),
                                            step["password"].encode())
                    answer["CertificatePassword"] = base64.b64encode(encrypted).decode()
                if step.get("interval") is not None:
                    answer["ValidityPollIntervall"] = step["interval"]
        elif self.path == "/Driver/ValidateCertificate":
            step = behaviour["validate"]
            status = step.get("status", 200)
            if status == 200:
                answer = {"IsValid": step.get("isValid", False)}
                if step.get("interval") is not None:
                    answer["ValidityPollIntervall"] = step["interval"]
        record["answer"] = answer
        with open(os.path.join(folder, "requests.jsonl"), "a") as log:
            log.write(json.dumps(record) + "\n")
        self.answer(status, answer, step.get("pad", 0), step.get("stream", False))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.folder = sys.argv[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

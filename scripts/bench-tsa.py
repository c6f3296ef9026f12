#!/usr/bin/env python3
"""A time-stamp authority for the benchmarks that answers without starting a process per request.

  bench-tsa.py DIR        serves POST /tsa on 127.0.0.1, prints "READY PORT", runs until stdin closes
  bench-tsa.py --probe URL [N]
                          posts N (default 50) queries like the signer's to URL, prints
                          "MEDIAN_MS MIN_MS MAX_MS" of the answer times

DIR holds the signing tests' PKI (desktop/tests/signing/data/services.py): tsa.key, tsa.pem and
root.pem. Answers RFC 3161 queries as `openssl ts -reply` does with that folder's tsa.cnf (policy
1.2.3.4.1, SHA-256, SHA-384 and SHA-512 imprints, accuracy of one second, the nonce echoed, the
TSA and root certificates when asked for, an ESS signing certificate v2 attribute), signed in this
process with the `cryptography` package, whose PKCS #7 builder only signs plain data: the DER of
the TSTInfo and of the CMS SignedData around it is put together here. Not a test peer: it answers
every well-formed query with a token and anything else with a rejection.
"""
import datetime
import hashlib
import http.server
import os
import socket
import statistics
import sys
import threading
import time
import urllib.request

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

# Object identifiers, as DER contents.
SHA256 = "2.16.840.1.101.3.4.2.1"
DIGESTS = {SHA256: 32, "2.16.840.1.101.3.4.2.2": 48, "2.16.840.1.101.3.4.2.3": 64}
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
SIGNED_DATA = "1.2.840.113549.1.7.2"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
SIGNING_CERTIFICATE_V2 = "1.2.840.113549.1.9.16.2.47"
POLICY = "1.2.3.4.1"

# PKIStatus and PKIFailureInfo bits of a rejection.
REJECTION = 2
BAD_ALG = 0
BAD_DATA_FORMAT = 5


# --- DER writing -------------------------------------------------------------------------------

def tlv(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def sequence(*items):
    return tlv(0x30, b"".join(items))


def set_of(*items):
    return tlv(0x31, b"".join(sorted(items)))


def integer(value):
    return tlv(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big", signed=True))


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    body = bytearray([parts[0] * 40 + parts[1]])
    for part in parts[2:]:
        chunk = [part & 0x7F]
        part >>= 7
        while part:
            chunk.append(0x80 | (part & 0x7F))
            part >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, bytes(body))


def octet_string(data):
    return tlv(0x04, data)


def explicit(number, content):
    return tlv(0xA0 | number, content)


def algorithm(dotted):
    return sequence(oid(dotted), b"\x05\x00")


def attribute(dotted, value):
    return sequence(oid(dotted), set_of(value))


# --- DER reading (only what a TimeStampReq holds) ----------------------------------------------

def read_tlv(data, at):
    """(tag, content start, end) of the element at `at`; ValueError when it does not fit."""
    if at + 2 > len(data):
        raise ValueError("truncated")
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or at + count > len(data):
            raise ValueError("bad length")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + length > len(data):
        raise ValueError("truncated")
    return tag, at, at + length


def children(data, start, end):
    while start < end:
        tag, content, stop = read_tlv(data, start)
        yield tag, data[start:stop], data[content:stop]
        start = stop


def dotted(content):
    first = content[0]
    parts = [min(first // 40, 2), first - 40 * min(first // 40, 2)]
    value = 0
    for byte in content[1:]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(str(p) for p in parts)


def parse_query(query):
    """(message imprint DER, nonce DER or None, certificates wanted) of a TimeStampReq; raises
    LookupError for an unsupported hash, ValueError for anything else not understood."""
    tag, start, end = read_tlv(query, 0)
    if tag != 0x30 or end != len(query):
        raise ValueError("not a sequence")
    fields = list(children(query, start, end))
    if len(fields) < 2 or fields[0][0] != 0x02 or fields[0][2] != b"\x01" or fields[1][0] != 0x30:
        raise ValueError("not a version 1 query")
    imprint = fields[1][1]
    parts = list(children(imprint, *read_tlv(imprint, 0)[1:]))
    if len(parts) != 2 or parts[0][0] != 0x30 or parts[1][0] != 0x04:
        raise ValueError("bad imprint")
    hash_algorithm = list(children(parts[0][1], *read_tlv(parts[0][1], 0)[1:]))
    if not hash_algorithm or hash_algorithm[0][0] != 0x06:
        raise ValueError("bad imprint algorithm")
    if DIGESTS.get(dotted(hash_algorithm[0][2])) != len(parts[1][2]):
        raise LookupError("unsupported hash")
    nonce, wanted = None, False
    for tag, whole, content in fields[2:]:
        if tag == 0x02:
            nonce = whole
        elif tag == 0x01:
            wanted = content != b"\x00"
    return imprint, nonce, wanted


# --- the authority -----------------------------------------------------------------------------

class Authority:
    def __init__(self, folder):
        with open(os.path.join(folder, "tsa.key"), "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), None)
        certificates = []
        for name in ("tsa.pem", "root.pem"):
            with open(os.path.join(folder, name), "rb") as f:
                certificates.append(x509.load_pem_x509_certificate(f.read()))
        self.certificate = certificates[0]
        self.chain = [c.public_bytes(serialization.Encoding.DER) for c in certificates]
        self.issuer_and_serial = sequence(self.certificate.issuer.public_bytes(),
                                          integer(self.certificate.serial_number))
        # ESSCertIDv2 with the default hash (SHA-256) left out, no issuer and serial.
        ess_cert_id = sequence(octet_string(hashlib.sha256(self.chain[0]).digest()))
        self.signing_certificate = attribute(SIGNING_CERTIFICATE_V2, sequence(sequence(ess_cert_id)))
        self.lock = threading.Lock()
        self.serial = int.from_bytes(os.urandom(8), "big") >> 1

    def next_serial(self):
        with self.lock:
            self.serial += 1
            return self.serial

    def answer(self, query):
        """The DER of the TimeStampResp to a query."""
        try:
            imprint, nonce, wanted = parse_query(query)
        except LookupError:
            return self.rejection(BAD_ALG)
        except (ValueError, IndexError):
            return self.rejection(BAD_DATA_FORMAT)
        now = datetime.datetime.now(datetime.timezone.utc)
        info = sequence(integer(1), oid(POLICY), imprint, integer(self.next_serial()),
                        tlv(0x18, now.strftime("%Y%m%d%H%M%SZ").encode()), sequence(integer(1)),
                        nonce or b"")
        return sequence(sequence(integer(0)), self.token(info, now, wanted))

    def rejection(self, bit):
        flags = bytes([0x80 >> (bit % 8)])
        unused = 7 - bit % 8
        return sequence(sequence(integer(REJECTION), tlv(0x03, bytes([unused]) + flags)))

    def token(self, info, now, wanted):
        """The ContentInfo of a SignedData over the TSTInfo DER."""
        attributes = [attribute(CONTENT_TYPE, oid(TST_INFO)),
                      attribute(SIGNING_TIME, tlv(0x17, now.strftime("%y%m%d%H%M%SZ").encode())),
                      attribute(MESSAGE_DIGEST, octet_string(hashlib.sha256(info).digest())),
                      self.signing_certificate]
        signed = set_of(*attributes)  # what is signed: the attributes with the SET tag
        signature = self.key.sign(signed, padding.PKCS1v15(), hashes.SHA256())
        signer = sequence(integer(1), self.issuer_and_serial, algorithm(SHA256),
                          b"\xa0" + signed[1:],  # [0] IMPLICIT in the SignerInfo
                          algorithm(RSA_ENCRYPTION), octet_string(signature))
        certificates = tlv(0xA0, b"".join(self.chain)) if wanted else b""
        content = sequence(integer(3), set_of(algorithm(SHA256)),
                           sequence(oid(TST_INFO), explicit(0, octet_string(info))), certificates, set_of(signer))
        return sequence(oid(SIGNED_DATA), explicit(0, content))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    authority = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, code, body, kind):
        # Status line, headers and body in one write.
        head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
            code, self.responses[code][0], kind, len(body))
        self.wfile.write(head.encode() + body)

    def do_POST(self):
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self.close_connection = True
            return self.send(411, b"length required", "text/plain")
        query = self.rfile.read(length)
        if self.path != "/tsa":
            return self.send(404, b"not found", "text/plain")
        self.send(200, self.authority.answer(query), "application/timestamp-reply")


def probe(url, runs):
    """Answer times (s) of `runs` queries like the signer's: SHA-256 imprint, certificates asked
    for, no nonce."""
    times = []
    for _ in range(runs):
        query = sequence(integer(1), sequence(algorithm(SHA256), octet_string(os.urandom(32))), b"\x01\x01\xff")
        request = urllib.request.Request(url, query, {"Content-Type": "application/timestamp-query"})
        start = time.monotonic()
        with urllib.request.urlopen(request) as reply:
            body = reply.read()
        times.append(time.monotonic() - start)
        if not body.startswith(b"\x30") or reply.status != 200:
            sys.exit("the time-stamp authority answered %d" % reply.status)
    return times


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--probe":
        times = probe(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 50)
        print("%.2f %.2f %.2f" % (statistics.median(times) * 1e3, min(times) * 1e3, max(times) * 1e3))
        return
    Handler.authority = Authority(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    sys.stdin.read()


main()

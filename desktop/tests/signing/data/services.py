#!/usr/bin/env python3
"""Local peers of the document-signing tests, on 127.0.0.1 only.

services.py DIR [--pki MADE] [--ocsp-port N] [--http-port N]
  Makes a test PKI in DIR (root CA, intermediate CA, RSA and EC signer certificates, one
  revoked signer, a TSA certificate; every key made now with openssl), or copies the one made
  before in MADE (see --make) and issues again only the certificates that name the servers' ports
  (the intermediate CA and the signers, with their keys and serial numbers), serves over HTTP
    POST /tsa         RFC 3161 answers of `openssl ts -reply`; DIR/tsa-mode picks the answer:
                      good, other-imprint (a token for another hash), rejection,
                      granted-with-mods, not-found (HTTP 404), garbage (HTTP 200, not DER),
                      expired-tsa (signed with a TSA certificate that expired yesterday),
                      bad-signature (a good token whose signature's last byte is changed),
                      huge (300 MiB without a Content-Length)
    GET  /crl/NAME    DIR/NAME (root.crl, int.crl); 404 otherwise. DIR/crl-mode picks how it is
                      sent: as it is (no file), huge (300 MiB without a Content-Length),
                      huge-declared (a Content-Length of 300 MiB, then the bytes), slow (the CRL a
                      byte at a time over 4 seconds)
  and runs `openssl ocsp -port` on loopback for the intermediate CA. Certificates name these
  servers in their CRL distribution points and OCSP addresses. Prints "READY http ocsp" and runs
  until stdin closes or SIGTERM; stops the OCSP responder it started.

  --card-pki PKI: revocation services for the simulated cards' test PKI (tools/cardsim/pki: PKI/ca,
  PKI/cardN) instead: GET /crl/NAME also serves PKI/ca/NAME (int1.crl), and the OCSP responder
  answers for the cards' issuing CA int1, signed by it, with every certificate of PKI/card*/ good.
  The cards name fixed ports in their certificates: pass them with --http-port and --ocsp-port; a
  port taken by someone else is waited for.

services.py DIR --make
  Only makes the test PKI in DIR (emptied first), for later runs with --pki DIR: the keys, CRLs
  and OCSP index stay, the servers' addresses in its certificates are placeholders.
"""
import concurrent.futures
import http.server
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

DIR = os.path.abspath(sys.argv[1])
args = sys.argv[2:]


def opt(name, default):
    return int(args[args.index(name) + 1]) if name in args else default


MADE_PKI = os.path.abspath(args[args.index("--pki") + 1]) if "--pki" in args else None
CARD_PKI = os.path.abspath(args[args.index("--card-pki") + 1]) if "--card-pki" in args else None
# The size of the answers that no client should keep.
HUGE = 300 << 20
# How long a fixed port taken by someone else is waited for.
PORT_WAIT_SECONDS = 120


def run(*cmd, **kw):
    subprocess.run(list(cmd), check=True, cwd=DIR, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, code, body, ctype="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, size, declared):
        """`size` bytes as fast as the client takes them; the client may stop reading."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if declared:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"\0" * (1 << 20)
        try:
            for _ in range(size // len(chunk)):
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def trickle(self, body, seconds):
        """The body a byte at a time, the last one after `seconds`."""
        self.send_response(200)
        self.send_header("Content-Type", "application/pkix-crl")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(seconds / len(body))
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        name = self.path[len("/crl/"):] if self.path.startswith("/crl/") else ""
        path = os.path.join(DIR, name)
        if CARD_PKI and name and not os.path.isfile(path):
            path = os.path.join(CARD_PKI, "ca", name)
        if not (name and "/" not in name and os.path.isfile(path)):
            return self.answer(404, b"not found", "text/plain")
        mode_file = os.path.join(DIR, "crl-mode")
        mode = open(mode_file).read().strip() if os.path.exists(mode_file) else ""
        if mode in ("huge", "huge-declared"):
            return self.stream(HUGE, mode == "huge-declared")
        if mode == "slow":
            return self.trickle(open(path, "rb").read(), 4.0)
        self.answer(200, open(path, "rb").read(), "application/pkix-crl")

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/tsa":
            return self.answer(404, b"not found", "text/plain")
        with open(os.path.join(DIR, "tsa-queries"), "ab") as log:
            log.write(self.headers.get("Content-Type", "").encode() + b" %d\n" % len(query))
        mode = open(os.path.join(DIR, "tsa-mode")).read().strip() if os.path.exists(os.path.join(DIR, "tsa-mode")) else "good"
        if mode == "not-found":
            return self.answer(404, b"no", "text/plain")
        if mode == "huge":
            return self.stream(HUGE, False)
        if mode == "garbage":
            return self.answer(200, b"<html>hello</html>", "application/timestamp-reply")
        if mode == "rejection":
            return self.answer(200, bytes.fromhex("3005300302010 2".replace(" ", "")), "application/timestamp-reply")
        with tempfile.TemporaryDirectory() as tmp:
            qfile = os.path.join(tmp, "q.tsq")
            if mode == "other-imprint":
                other = os.path.join(tmp, "other")
                open(other, "wb").write(os.urandom(32))
                run("openssl", "ts", "-query", "-data", other, "-sha256", "-cert", "-out", qfile)
            else:
                open(qfile, "wb").write(query)
            rfile = os.path.join(tmp, "r.tsr")
            section = "tsa_mods" if mode == "granted-with-mods" else "tsa_config"
            signer = ["-signer", expired_tsa_certificate(tmp)] if mode == "expired-tsa" else []
            run("openssl", "ts", "-reply", "-config", "tsa.cnf", "-section", section, "-queryfile", qfile,
                *signer, "-out", rfile)
            body = open(rfile, "rb").read()
            if mode == "bad-signature":
                # The token's signature ends the answer (no unsigned attributes).
                body = body[:-1] + bytes([body[-1] ^ 0x01])
            if mode == "granted-with-mods":
                # PKIStatusInfo status 0 -> 1: the INTEGER inside the first inner SEQUENCE.
                at = body.index(b"\x02\x01\x00")
                body = body[:at] + b"\x02\x01\x01" + body[at + 3:]
        self.answer(200, body, "application/timestamp-reply")


def expired_tsa_certificate(folder):
    """The TSA's key certified by the root until yesterday; its PEM file in the folder."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
    root = x509.load_pem_x509_certificate(open(os.path.join(DIR, "root.pem"), "rb").read())
    root_key = serialization.load_pem_private_key(open(os.path.join(DIR, "root.key"), "rb").read(), None)
    tsa_key = serialization.load_pem_private_key(open(os.path.join(DIR, "tsa.key"), "rb").read(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Expired Signing Test TSA")]))
                   .issuer_name(root.subject)
                   .public_key(tsa_key.public_key())
                   .serial_number(0x3002)
                   .not_valid_before(now - datetime.timedelta(days=30))
                   .not_valid_after(now - datetime.timedelta(days=1))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]), critical=True)
                   .sign(root_key, hashes.SHA256()))
    path = os.path.join(folder, "expired-tsa.pem")
    open(path, "wb").write(certificate.public_bytes(serialization.Encoding.PEM))
    return path


# The certificates that name the servers' addresses (CRL distribution points, OCSP responder):
# name, issuing CA, extensions, serial number.
ADDRESSED = (("int", "root", "int", "0x2001"), ("signer-rsa", "int", "signer", "0x1001"),
             ("signer-ec", "int", "signer", "0x1002"), ("signer-revoked", "int", "signer", "0x1003"))


def write_extensions(http_port, ocsp_port):
    base = "http://127.0.0.1:%d" % http_port
    open(os.path.join(DIR, "ext.cnf"), "w").write(f"""
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[int]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:{base}/crl/root.crl
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:{base}/crl/int.crl
authorityInfoAccess = OCSP;URI:http://127.0.0.1:{ocsp_port}/
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[ocsp]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, OCSPSigning
""")


def write_der(name):
    with open(os.path.join(DIR, name + ".pem")) as pem:
        der = ssl.PEM_cert_to_DER_cert(pem.read())
    with open(os.path.join(DIR, name + ".der"), "wb") as out:
        out.write(der)


def certify(name, ca, ext, serial):
    """Issues DIR/NAME.pem and .der from DIR/NAME.csr, signed by the CA's key."""
    run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
        "-set_serial", serial, "-out", name + ".pem", "-days", "825", "-sha256", "-extfile", "ext.cnf",
        "-extensions", ext)
    write_der(name)


def make_pki():
    """Keys, certificates, CRLs and the OCSP index; the addresses in the certificates are
    placeholders until address_certificates."""
    write_extensions(0, 0)

    def key(name, spec):
        run("openssl", "genpkey", *spec, "-out", name + ".key")

    rsa = ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]
    ec = ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]
    key("root", rsa)
    run("openssl", "req", "-new", "-x509", "-key", "root.key", "-out", "root.pem", "-days", "3650",
        "-subj", "/C=FI/O=Velmora Signing Test/CN=Signing Test Root", "-config", "ext.cnf", "-extensions", "root")

    def issue(name, ca, ext, serial, subject, spec=rsa):
        key(name, spec)
        run("openssl", "req", "-new", "-key", name + ".key", "-out", name + ".csr", "-subj", subject, "-utf8")
        certify(name, ca, ext, serial)

    issue("int", "root", "int", "0x2001", "/C=FI/O=Velmora Signing Test/CN=Signing Test CA")
    issue("signer-rsa", "int", "signer", "0x1001", "/C=FI/serialNumber=99999-1/CN=Testi Äijä (RSA)")
    issue("signer-ec", "int", "signer", "0x1002", "/C=FI/serialNumber=99999-2/CN=Tester EC", ec)
    issue("signer-revoked", "int", "signer", "0x1003", "/C=FI/serialNumber=99999-3/CN=Revoked Signer")
    issue("tsa", "root", "tsa", "0x3001", "/C=FI/O=Velmora Signing Test/CN=Signing Test TSA")
    issue("ocsp", "int", "ocsp", "0x4001", "/C=FI/O=Velmora Signing Test/CN=Signing Test OCSP")
    write_der("root")

    def subject(name):
        return subprocess.run(["openssl", "x509", "-in", name + ".pem", "-noout", "-subject", "-nameopt", "compat"],
                              cwd=DIR, check=True, capture_output=True, text=True).stdout.strip()[len("subject="):]

    exp = time.strftime("%y%m%d%H%M%SZ", time.gmtime(time.time() + 86400 * 800))
    rev = time.strftime("%y%m%d%H%M%SZ", time.gmtime(time.time() - 3600))
    with open(os.path.join(DIR, "index.txt"), "w") as f:
        f.write("V\t%s\t\t1001\tunknown\t%s\n" % (exp, subject("signer-rsa")))
        f.write("V\t%s\t\t1002\tunknown\t%s\n" % (exp, subject("signer-ec")))
        f.write("R\t%s\t%s\t1003\tunknown\t%s\n" % (exp, rev, subject("signer-revoked")))
    for ca, index in (("root", "root-index.txt"), ("int", "index.txt")):
        if ca == "root":
            open(os.path.join(DIR, index), "w").write("")
        open(os.path.join(DIR, ca + "-crl.cnf"), "w").write(f"""
[ca]
database = {DIR}/{index}
crlnumber = {DIR}/{ca}-crlnumber
default_md = sha256
default_crl_days = 30
""")
        open(os.path.join(DIR, ca + "-crlnumber"), "w").write("01\n")
        run("openssl", "ca", "-gencrl", "-config", ca + "-crl.cnf", "-name", "ca", "-keyfile", ca + ".key",
            "-cert", ca + ".pem", "-out", ca + "-crl.pem")
        run("openssl", "crl", "-in", ca + "-crl.pem", "-outform", "DER", "-out", ca + ".crl")
    open(os.path.join(DIR, "tsaserial"), "w").write("01\n")


def address_certificates(http_port, ocsp_port):
    """Issues the certificates that name the servers again, for these ports: the same keys,
    subjects and serial numbers, so the CRLs, the OCSP index and the other certificates still
    hold. The intermediate CA first (the signers' issuer file), then the signers side by side."""
    write_extensions(http_port, ocsp_port)
    certify(*ADDRESSED[0])
    with concurrent.futures.ThreadPoolExecutor(len(ADDRESSED) - 1) as pool:
        for issued in [pool.submit(certify, *certificate) for certificate in ADDRESSED[1:]]:
            issued.result()
    open(os.path.join(DIR, "chain.pem"), "w").write(open(os.path.join(DIR, "int.pem")).read() +
                                                    open(os.path.join(DIR, "root.pem")).read())


def write_tsa_config():
    """The TSA's configuration, with this folder's serial number file."""
    common = f"""
dir = {DIR}
serial = {DIR}/tsaserial
crypto_device = builtin
signer_cert = {DIR}/tsa.pem
certs = {DIR}/root.pem
signer_key = {DIR}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""
    open(os.path.join(DIR, "tsa.cnf"), "w").write("[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\n" + common +
                                                  "[tsa_mods]\n" + common)


def write_card_index():
    """The OCSP index of the simulated cards' certificates, all good."""
    exp = time.strftime("%y%m%d%H%M%SZ", time.gmtime(time.time() + 86400 * 800))
    with open(os.path.join(DIR, "card-index.txt"), "w") as index:
        for card in sorted(os.listdir(CARD_PKI)):
            folder = os.path.join(CARD_PKI, card)
            if not card.startswith("card") or not os.path.isdir(folder):
                continue
            for name in sorted(os.listdir(folder)):
                if not name.endswith(".pem"):
                    continue
                serial = subprocess.run(["openssl", "x509", "-in", os.path.join(folder, name), "-noout", "-serial"],
                                        check=True, capture_output=True, text=True).stdout.strip().split("=")[1]
                # The responder looks certificates up by serial; the subjects only need to differ.
                index.write("V\t%s\t\t%s\tunknown\t/CN=%s-%s\n" % (exp, serial, card, name))


def main():
    if "--make" in args:
        shutil.rmtree(DIR, ignore_errors=True)
        os.makedirs(DIR)
        make_pki()
        return
    os.makedirs(DIR, exist_ok=True)
    server = None
    deadline = time.time() + PORT_WAIT_SECONDS
    while server is None:
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", opt("--http-port", 0)), Handler)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.5)  # a fixed port taken by someone else: wait for it
    http_port = server.server_address[1]
    ocsp_port = opt("--ocsp-port", 0) or free_port()
    if MADE_PKI:
        # The served files change (tsa-mode, tsa-queries, a CRL moved away): a copy of their own.
        shutil.copytree(MADE_PKI, DIR, dirs_exist_ok=True)
    else:
        make_pki()
    address_certificates(http_port, ocsp_port)
    write_tsa_config()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if CARD_PKI:
        write_card_index()
        ca = os.path.join(CARD_PKI, "ca")
        responder_args = ["-index", "card-index.txt", "-CA", ca + "/int1.pem", "-rsigner", ca + "/int1.pem",
                          "-rkey", ca + "/int1.key"]
    else:
        responder_args = ["-index", "index.txt", "-CA", "int.pem", "-rsigner", "ocsp.pem", "-rkey", "ocsp.key"]
    responder = None
    deadline = time.time() + PORT_WAIT_SECONDS
    while True:
        # The responder says when it listens; a probe connection without a request would end it.
        responder = subprocess.Popen(["openssl", "ocsp", "-port", str(ocsp_port), *responder_args, "-ignore_err"],
                                     cwd=DIR, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        listening = False
        for line in responder.stdout:
            if "waiting for OCSP client connections" in line:
                listening = True
                break
        if listening:
            threading.Thread(target=lambda r=responder: [None for _ in r.stdout], daemon=True).start()
            break
        responder.wait()
        if time.time() > deadline:
            sys.exit("services.py: OCSP port %d stays taken" % ocsp_port)
        time.sleep(0.5)  # the port is taken: wait for it

    def stop(*_):
        responder.terminate()
        responder.wait()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("READY %d %d" % (http_port, ocsp_port), flush=True)
    sys.stdin.read()
    stop()


main()

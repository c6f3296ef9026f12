#!/usr/bin/python3
"""A session with one simulated card through real PC/SC (pyscard), driving the card commands
that the deliverables send and checking the results with openssl.

usage: card_session.py READER_INDEX CARD_DIR {identity|other|oberthur}

CARD_DIR is the card's folder of the test PKI (auth.der, sign.der, [sign2.der], the keys' public
halves are taken from the certificates). Exits non-zero on the first failure.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from smartcard.System import readers

AID = bytes.fromhex("A000000063504B43532D3135")
PIN1, PIN2, PUK = b"1234", b"123456", b"12345678"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


class Session:
    def __init__(self, index, kind):
        self.kind = kind
        self.conn = readers()[index].createConnection()
        self.conn.connect()

    def send(self, apdu, follow=True):
        data, sw1, sw2 = self.conn.transmit(list(apdu))
        out = bytes(data)
        while follow and sw1 == 0x61:
            more, sw1, sw2 = self.conn.transmit([0x00, 0xC0, 0x00, 0x00, sw2])
            out += bytes(more)
        return out, (sw1 << 8) | sw2

    def expect(self, apdu, sw, what):
        data, got = self.send(apdu)
        if got != sw:
            fail(f"{what}: expected {sw:04X}, got {got:04X}")
        return data

    def pin_field(self, pin):
        return pin + b"\x00" * (12 - len(pin)) if self.kind == "identity" else pin

    # References per card layout.
    def refs(self, ec_auth, ec_sign):
        if self.kind == "identity":
            return dict(pin1=0x11, pin2=0x02, puk=0x83, auth=0x01, sign=0x02, sign2=0x03)
        if self.kind == "oberthur":
            return dict(pin1=0x81, pin2=0x81, puk=0x02, auth=0x91 if ec_auth else 0x81, sign=0x93 if ec_sign else 0x82)
        return dict(pin1=0x91, pin2=0x95, puk=0x12, auth=0x91 if ec_auth else 0x81, sign=0x93 if ec_sign else 0x82)

    def select_mf(self):
        self.expect(bytes.fromhex("00A4000C023F00"), 0x9000, "SELECT MF")

    def select_esign(self):
        self.select_mf()
        self.expect(bytes.fromhex("00A4010C025016"), 0x9000, "SELECT 5016")

    def verify(self, ref, pin):
        field = self.pin_field(pin)
        return self.send(bytes([0x00, 0x20, 0x00, ref, len(field)]) + field)[1]


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def pubkey_pem(cert_path, tmp):
    out = os.path.join(tmp, os.path.basename(cert_path) + ".pub.pem")
    rc, _, err = openssl("x509", "-inform", "DER", "-in", cert_path, "-pubkey", "-noout", "-out", out)
    if rc:
        fail(f"openssl x509: {err.decode()}")
    return out


def alg_ref(key, pss=False):
    if isinstance(key, ec.EllipticCurvePublicKey):
        return 0x44
    return 0x45 if pss else 0x42


def check_signature(s, cert_path, tmp, key_ref, pin_ref, pin, pin_df, label, pss=False, hash_first=False):
    cert = x509.load_der_x509_certificate(open(cert_path, "rb").read())
    key = cert.public_key()
    digest = hashlib.sha256(f"{label} data".encode()).digest()
    (s.select_esign if pin_df == "esign" else s.select_mf)()
    if s.verify(pin_ref, pin) != 0x9000:
        fail(f"{label}: VERIFY refused")
    alg = alg_ref(key, pss)
    # Both orders of the MSE SET data are accepted.
    mse = bytes([0x80, 0x01, alg, 0x84, 0x01, key_ref]) if hash_first else bytes([0x84, 0x01, key_ref, 0x80, 0x01, alg])
    s.expect(bytes([0x00, 0x22, 0x41, 0xB6, len(mse)]) + mse, 0x9000, f"{label}: MSE SET")
    if hash_first:
        s.expect(bytes([0x00, 0x2A, 0x90, 0xA0, len(digest) + 2, 0x90, len(digest)]) + digest, 0x9000,
                 f"{label}: PSO HASH")
        sig = s.expect(bytes.fromhex("002A9E9A00"), 0x9000, f"{label}: PSO CDS")
    else:
        sig = s.expect(bytes([0x00, 0x2A, 0x9E, 0x9A, len(digest)]) + digest + b"\x00", 0x9000, f"{label}: PSO CDS")
    if isinstance(key, ec.EllipticCurvePublicKey):
        n = len(sig) // 2
        sig = encode_dss_signature(int.from_bytes(sig[:n], "big"), int.from_bytes(sig[n:], "big"))
        opts = []
    else:
        opts = ["-pkeyopt", "digest:sha256"]
        if pss:
            opts += ["-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:32"]
    sig_path = os.path.join(tmp, "sig.bin")
    open(sig_path, "wb").write(sig)
    rc, out, err = openssl("pkeyutl", "-verify", "-pubin", "-inkey", pubkey_pem(cert_path, tmp), "-sigfile",
                           sig_path, *opts, data=digest)
    if rc:
        fail(f"{label}: openssl pkeyutl -verify: {out.decode()} {err.decode()}")
    print(f"ok   {label}: signature verifies with openssl ({len(sig)} bytes)")


def check_decipher(s, cert_path, tmp, key_ref, pin_ref):
    plain = b"plain text for the card"
    rc, crypt, err = openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", pubkey_pem(cert_path, tmp), data=plain)
    if rc:
        fail(f"openssl pkeyutl -encrypt: {err.decode()}")
    s.select_mf()
    if s.verify(pin_ref, PIN1) != 0x9000:
        fail("decipher: VERIFY refused")
    s.expect(bytes([0x00, 0x22, 0x41, 0xB8, 0x06, 0x80, 0x01, 0x1A, 0x84, 0x01, key_ref]), 0x9000, "MSE SET B8")
    data = b"\x81" + crypt
    # Command chaining: CLA 10 for every part but the last.
    while len(data) > 255:
        s.expect(bytes([0x10, 0x2A, 0x80, 0x86, 0xFF]) + data[:255], 0x9000, "PSO DECIPHER (chained)")
        data = data[255:]
    got = s.expect(bytes([0x00, 0x2A, 0x80, 0x86, len(data)]) + data + b"\x00", 0x9000, "PSO DECIPHER")
    if got != plain:
        fail(f"decipher gave {got!r}")
    print(f"ok   decipher of an openssl cryptogram ({len(crypt)} bytes) gives the plain text back")


def check_ecdh(s, cert_path, key_ref, pin_ref):
    cert = x509.load_der_x509_certificate(open(cert_path, "rb").read())
    card_key = cert.public_key()
    peer = ec.generate_private_key(card_key.curve)
    expected = peer.exchange(ec.ECDH(), card_key)
    from cryptography.hazmat.primitives import serialization
    point = peer.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    s.select_mf()
    if s.verify(pin_ref, PIN1) != 0x9000:
        fail("ecdh: VERIFY refused")
    s.expect(bytes([0x00, 0x22, 0x41, 0xB8, 0x09, 0x80, 0x04, 0xFF, 0x30, 0x04, 0x00, 0x84, 0x01, key_ref]), 0x9000,
             "MSE SET key agreement")
    got = s.expect(bytes([0x00, 0x2A, 0x80, 0x86, len(point)]) + point + b"\x00", 0x9000, "PSO DECIPHER (ECDH)")
    if got != expected:
        fail("ECDH secret differs")
    ga = bytes([0x7C, len(point) + 2, 0x85, len(point)]) + point
    got = s.expect(bytes([0x00, 0x86, 0x00, 0x00, len(ga)]) + ga + b"\x00", 0x9000, "GENERAL AUTHENTICATE")
    if got[4:] != expected:
        fail("GENERAL AUTHENTICATE secret differs")
    print("ok   ECDH (PSO DECIPHER and GENERAL AUTHENTICATE) agrees with the peer's secret")


def check_reader_attributes(s):
    from smartcard.scard import (SCARD_ATTR_ATR_STRING, SCARD_ATTR_ICC_PRESENCE, SCARD_ATTR_VENDOR_IFD_VERSION,
                                 SCARD_ATTR_VENDOR_NAME, SCardGetAttrib)
    handle = s.conn.component.hcard
    got = {}
    for name, attr in [("vendor", SCARD_ATTR_VENDOR_NAME), ("version", SCARD_ATTR_VENDOR_IFD_VERSION),
                       ("presence", SCARD_ATTR_ICC_PRESENCE), ("atr", SCARD_ATTR_ATR_STRING)]:
        hr, value = SCardGetAttrib(handle, attr)
        if hr != 0:
            fail(f"SCardGetAttrib {name}: {hr & 0xFFFFFFFF:08x}")
        got[name] = bytes(value)
    if got["vendor"] != b"Velmora\x00" or got["version"] != bytes.fromhex("00000001") or got["presence"] != b"\x02":
        fail(f"reader attributes: {got}")
    if got["atr"] != bytes(s.conn.getATR()):
        fail("SCARD_ATTR_ATR_STRING differs from the ATR")
    print("ok   reader attributes: vendor name, IFD version, ICC presence, ATR string")


def main():
    index, card_dir, kind = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    s = Session(index, kind)
    auth_cert, sign_cert = os.path.join(card_dir, "auth.der"), os.path.join(card_dir, "sign.der")
    auth_key = x509.load_der_x509_certificate(open(auth_cert, "rb").read()).public_key()
    sign_key = x509.load_der_x509_certificate(open(sign_cert, "rb").read()).public_key()
    r = s.refs(isinstance(auth_key, ec.EllipticCurvePublicKey), isinstance(sign_key, ec.EllipticCurvePublicKey))
    s.expect(bytes.fromhex("00A4040C0C") + AID, 0x9000, "SELECT AID")
    check_reader_attributes(s)
    with tempfile.TemporaryDirectory() as tmp:
        check_signature(s, auth_cert, tmp, r["auth"], r["pin1"], PIN1, "mf", "authentication key")
        check_signature(s, sign_cert, tmp, r["sign"], r["pin2"], PIN2, "esign", "signing key", hash_first=True)
        # The signing PIN's verification is used up by one signature.
        digest = hashlib.sha256(b"x").digest()
        _, sw = s.send(bytes([0x00, 0x2A, 0x9E, 0x9A, 0x20]) + digest)
        if sw != 0x6982:
            fail(f"second signature without VERIFY: {sw:04X}")
        print("ok   the signing PIN's verification is used up by one signature (69 82 after)")
        if os.path.exists(os.path.join(card_dir, "sign2.der")):
            sign2 = os.path.join(card_dir, "sign2.der")
            k2 = x509.load_der_x509_certificate(open(sign2, "rb").read()).public_key()
            check_signature(s, sign2, tmp, r["sign2"], r["pin2"], PIN2, "esign", "second signing key",
                            pss=isinstance(k2, rsa.RSAPublicKey))
        if isinstance(auth_key, rsa.RSAPublicKey):
            check_decipher(s, auth_cert, tmp, r["auth"], r["pin1"])
        else:
            check_ecdh(s, auth_cert, r["auth"], r["pin1"])

    # Try counter: three wrong PINs, then the PUK sets a new PIN. A warm reset clears the security state.
    from smartcard.scard import SCARD_RESET_CARD
    s.conn.reconnect(disposition=SCARD_RESET_CARD)
    s.select_mf()
    _, sw = s.send(bytes([0x00, 0x20, 0x00, r["pin1"]]))
    if sw != 0x63C3:
        fail(f"tries query: {sw:04X}")
    got = [s.verify(r["pin1"], b"9999") for _ in range(3)]
    if got != [0x63C2, 0x63C1, 0x6983]:
        fail("wrong PINs gave " + " ".join(f"{x:04X}" for x in got))
    if s.verify(r["pin1"], PIN1) != 0x6983:
        fail("a blocked PIN accepted the right value")
    print("ok   three wrong VERIFYs give 63C2 63C1 6983; the PIN stays blocked")
    if s.verify(r["pin1"], b"12") != 0x6983:
        fail("length check on a blocked PIN")
    if s.kind == "identity":
        data = s.pin_field(PUK) + s.pin_field(b"4321")
        s.expect(bytes([0x00, 0x2C, 0x00, r["pin1"], len(data)]) + data, 0x9000, "RESET RETRY COUNTER 00")
    else:
        if s.verify(r["puk"], PUK) != 0x9000:
            fail("PUK refused")
        s.expect(bytes([0x00, 0x2C, 0x02, r["pin1"], 4]) + b"4321", 0x9000, "RESET RETRY COUNTER 02")
    if s.verify(r["pin1"], b"4321") != 0x9000:
        fail("the new PIN is refused")
    data = s.pin_field(b"4321") + s.pin_field(PIN1) if s.kind == "identity" else b"4321" + PIN1
    s.expect(bytes([0x00, 0x24, 0x00, r["pin1"], len(data)]) + data, 0x9000, "CHANGE REFERENCE DATA")
    if s.verify(r["pin1"], b"12") != 0x6700:
        fail("a too short PIN is not 6700")
    if s.verify(r["pin1"], PIN1) != 0x9000:
        fail("the changed PIN is refused")
    print("ok   PUK unblock, CHANGE REFERENCE DATA and the length check (6700)")

    # Malformed and unknown commands get status words, never silence.
    for apdu, sw in [("00EE000000", 0x6D00), ("80A4000000", 0x6E00), ("00A4FF0C023F00", 0x6A86), ("00A4", 0x6700),
                     ("00A400000500", 0x6700), ("00B0000000", 0x6986)]:
        _, got = s.send(bytes.fromhex(apdu))
        if got != sw:
            fail(f"{apdu}: expected {sw:04X}, got {got:04X}")
    print("ok   unknown and malformed APDUs answer 6D00, 6E00, 6A86, 6700, 6986")
    print("PASS")


if __name__ == "__main__":
    main()

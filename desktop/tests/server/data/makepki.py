#!/usr/bin/python3
"""Generates the test PKI of the server tests into a folder.

Files: ca.pem (trusted test CA), server.pem/server.key (localhost, 127.0.0.1, issued by the test
CA), otherhost.pem/otherhost.key (issued by the test CA for another name), untrusted.pem/
untrusted.key (issued by a CA nobody trusts), signing.key (PKCS #8 PEM) and signing.der (its
certificate), builtin.pfx and downloaded.pfx (bundles with their chain) and nochain.pfx, and the
bundles whose chain does not verify: ownroot.pfx (issued by a CA nobody trusts, which it carries),
wrongca.pfx (issued by that CA, carrying the test CA) and expired.pfx (expired, carrying the test
CA); each bundle's passphrase in <name>.pass.
"""
import datetime
import ipaddress
import os
import secrets
import string
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID


def key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def certificate(subject_key, cn, issuer_key=None, issuer_cn=None, ca=False, names=(), ips=(), days=30,
                days_ago=0):
    now = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=5, days=days_ago)
    builder = (x509.CertificateBuilder()
               .subject_name(name(cn))
               .issuer_name(name(issuer_cn or cn))
               .public_key(subject_key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now)
               .not_valid_after(now + datetime.timedelta(days=days))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                          encipher_only=False, decipher_only=False), critical=True)
    else:
        builder = builder.add_extension(
            x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH,
                                   x509.oid.ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
    alt = [x509.DNSName(n) for n in names] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
    if alt:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt), critical=False)
    return builder.sign(issuer_key or subject_key, hashes.SHA256())


def write(folder, file, data, private=False):
    path = os.path.join(folder, file)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600 if private else 0o644)
    with os.fdopen(fd, "wb") as out:
        out.write(data)


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def pem_key(k):
    return k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                           serialization.NoEncryption())


def passphrase():
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(20))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key = key()
    ca = certificate(ca_key, "Velmora Test CA", ca=True, days=365)
    write(folder, "ca.pem", pem(ca))
    write(folder, "ca.key", pem_key(ca_key), private=True)

    for file, cn, names, ips in (("server", "localhost", ["localhost"], ["127.0.0.1"]),
                                 ("otherhost", "partner.invalid", ["partner.invalid"], [])):
        k = key()
        write(folder, file + ".pem", pem(certificate(k, cn, ca_key, "Velmora Test CA", names=names, ips=ips)))
        write(folder, file + ".key", pem_key(k), private=True)

    other_ca_key = key()
    k = key()
    write(folder, "untrusted.pem",
          pem(certificate(k, "localhost", other_ca_key, "Untrusted CA", names=["localhost"], ips=["127.0.0.1"])))
    write(folder, "untrusted.key", pem_key(k), private=True)

    signing_key = key()
    signing = certificate(signing_key, "Velmora ID request signing", ca_key, "Velmora Test CA")
    write(folder, "signing.key", pem_key(signing_key), private=True)
    write(folder, "signing.der", signing.public_bytes(serialization.Encoding.DER))

    other_ca = certificate(other_ca_key, "Untrusted CA", ca=True, days=365)
    trusted = (ca_key, "Velmora Test CA", 90, 0)
    untrusted = (other_ca_key, "Untrusted CA", 90, 0)
    expired = (ca_key, "Velmora Test CA", 30, 60)
    for file, cn, chain, issuer in (("builtin", "builtin.localhost", [ca], trusted),
                                    ("downloaded", "downloaded.localhost", [ca], trusted),
                                    ("nochain", "nochain.localhost", None, trusted),
                                    ("ownroot", "ownroot.localhost", [other_ca], untrusted),
                                    ("wrongca", "wrongca.localhost", [ca], untrusted),
                                    ("expired", "expired.localhost", [ca], expired)):
        k = key()
        issuer_key, issuer_cn, days, days_ago = issuer
        cert = certificate(k, cn, issuer_key, issuer_cn, names=[cn], days=days, days_ago=days_ago)
        secret = passphrase()
        bundle = pkcs12.serialize_key_and_certificates(
            cn.encode(), k, cert, chain, serialization.BestAvailableEncryption(secret.encode()))
        write(folder, file + ".pfx", bundle, private=True)
        write(folder, file + ".pass", secret.encode(), private=True)
        write(folder, file + ".cert.pem", pem(cert))


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""A PKCS #12 bundle without a passphrase for the certificate checks of the diagnostics.

makebundle.py BUNDLE FROM_DAYS UNTIL_DAYS
Writes a self-signed EC certificate for localhost and its key to BUNDLE, valid from FROM_DAYS
to UNTIL_DAYS counted from now (negative numbers lie in the past), and the certificate alone
in PEM to BUNDLE.pem.
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID

bundle, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
now = datetime.datetime.now(datetime.timezone.utc)
certificate = (x509.CertificateBuilder()
               .subject_name(name)
               .issuer_name(name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=start))
               .not_valid_after(now + datetime.timedelta(days=end))
               .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
               .sign(key, hashes.SHA256()))
with open(bundle, "wb") as out:
    out.write(pkcs12.serialize_key_and_certificates(b"bundle", key, certificate, None,
                                                    serialization.NoEncryption()))
with open(bundle + ".pem", "wb") as out:
    out.write(certificate.public_bytes(serialization.Encoding.PEM))

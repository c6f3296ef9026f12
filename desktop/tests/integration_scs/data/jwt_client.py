#!/usr/bin/env python3
"""A JWS/JWE client of the SCS server's token transactions, written with jwcrypto.

jwt_client.py URL CAFILE MODE [SIGNATURE_TYPE [STATE_FILE]]

Modes: begin-execute (JWS begin, then the JWE sign request), bad-signature, wrong-key,
old-version (tampered or refused JWS), short-tag, wrong-iv (a begun transaction, then a
tampered JWE), no-transaction (a JWE without a JWS before it), begin-save (a JWS begin whose
shared key goes to STATE_FILE) and execute-saved (a JWE sign request under the key of
STATE_FILE; run it twice for two overlapping requests of one transaction).
Prints one JSON object with what it saw; exits non-zero only when the client itself fails.
"""

import base64
import datetime
import json
import os
import ssl
import sys
import urllib.request

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
from jwcrypto import jwe, jwk, jws

URL, CAFILE, MODE = sys.argv[1:4]
SIGNATURE_TYPE = sys.argv[4] if len(sys.argv) > 4 else "signature"
STATE_FILE = sys.argv[5] if len(sys.argv) > 5 else None
DOCUMENT = b"document signed in a transaction"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def post(token):
    request = urllib.request.Request(URL, data=token.encode(), method="POST",
                                     headers={"Content-Type": "application/jwt", "Origin": "https://shop.example"})
    context = ssl.create_default_context(cafile=CAFILE)
    with urllib.request.urlopen(request, context=context, timeout=120) as answer:
        return answer.headers.get("Content-Type"), answer.read().decode()


def client_identity():
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "signing service")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
                   .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256()))
    return key, certificate


def begin_token(key, certificate, signing_key=None, version="1.2"):
    payload = {
        "version": version,
        "serverKey": base64.b64encode(key.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)).decode(),
        "serverCert": base64.b64encode(certificate.public_bytes(serialization.Encoding.DER)).decode(),
        "contentType": "data",
    }
    token = jws.JWS(json.dumps(payload).encode())
    token.add_signature(jwk.JWK.from_pyca(signing_key or key), alg="ES256",
                        protected=json.dumps({"alg": "ES256", "typ": "JWT"}))
    return token.serialize(compact=True)


def begin(key, certificate):
    content_type, body = post(begin_token(key, certificate))
    answer = jws.JWS()
    answer.deserialize(body)
    claims = json.loads(answer.objects["payload"])
    transaction = serialization.load_der_public_key(base64.b64decode(claims["transaction"]))
    answer.verify(jwk.JWK.from_pyca(transaction))  # raises when the answer does not verify
    shared = key.exchange(ec.ECDH(), transaction)
    return content_type, claims, jwk.JWK(kty="oct", k=b64url(shared))


def sign_request_token(shared_key):
    request = {"version": "1.2", "content": base64.b64encode(DOCUMENT).decode(), "contentType": "data",
               "signatureType": SIGNATURE_TYPE, "hashAlgorithm": "SHA256"}
    token = jwe.JWE(json.dumps(request).encode(), protected=json.dumps({"alg": "dir", "enc": "A256GCM"}))
    token.add_recipient(shared_key)
    return token.serialize(compact=True)


def replace_part(token, index, data):
    parts = token.split(".")
    parts[index] = b64url(data)
    return ".".join(parts)


def main():
    key, certificate = client_identity()
    result = {"mode": MODE}
    if MODE in ("bad-signature", "wrong-key", "old-version"):
        if MODE == "wrong-key":
            token = begin_token(key, certificate, signing_key=ec.generate_private_key(ec.SECP256R1()))
        elif MODE == "old-version":
            token = begin_token(key, certificate, version="1.1")
        else:
            header, payload, signature = token_parts = begin_token(key, certificate).split(".")
            flipped = bytearray(b64url_decode(signature))
            flipped[5] ^= 0x01
            token = ".".join([header, payload, b64url(bytes(flipped))])
        result["contentType"], body = post(token)
        result["answer"] = json.loads(body)
    elif MODE == "begin-save":
        result["beginContentType"], result["begin"], shared = begin(key, certificate)
        with open(STATE_FILE, "w", encoding="utf-8") as state:
            state.write(shared.export())
    elif MODE == "execute-saved":
        with open(STATE_FILE, encoding="utf-8") as state:
            shared = jwk.JWK.from_json(state.read())
        result["contentType"], body = post(sign_request_token(shared))
        if body.startswith("{"):
            result["answer"] = json.loads(body)
        else:
            answer = jwe.JWE()
            answer.deserialize(body, key=shared)
            result["answer"] = json.loads(answer.payload)
    elif MODE == "no-transaction":
        shared = jwk.JWK(kty="oct", k=b64url(os.urandom(32)))
        result["contentType"], body = post(sign_request_token(shared))
        result["answer"] = json.loads(body)
    else:
        result["beginContentType"], result["begin"], shared = begin(key, certificate)
        token = sign_request_token(shared)
        if MODE == "short-tag":
            token = replace_part(token, 4, b64url_decode(token.split(".")[4])[:12])
        elif MODE == "wrong-iv":
            token = replace_part(token, 2, os.urandom(16))
        result["contentType"], body = post(token)
        if MODE == "begin-execute":
            parts = body.split(".")
            result["jweHeader"] = b64url_decode(parts[0]).decode()
            result["encryptedKey"] = parts[1]
            answer = jwe.JWE()
            answer.deserialize(body, key=shared)
            result["answer"] = json.loads(answer.payload)
        else:
            result["answer"] = json.loads(body)
    print(json.dumps(result))


main()

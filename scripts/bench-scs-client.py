#!/usr/bin/env python3
"""The measuring client of bench-scs.sh: sequential requests, one TLS connection each."""

import base64
import hashlib
import http.client
import json
import ssl
import statistics
import sys
import time

CAFILE, REQUESTS, SCS_PORT, PEER_PORT = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(sys.argv[5], "rb") as signer_file:  # the organisation EC card's signing certificate
    SIGNER = base64.b64encode(signer_file.read()).decode()
CONTEXT = ssl.create_default_context(cafile=CAFILE)
DIGEST_REQUEST = json.dumps({"version": "1.2", "contentType": "digest", "hashAlgorithm": "SHA256",
                             "signatureType": "signature",
                             "content": base64.b64encode(hashlib.sha256(b"benchmark").digest()).decode()})


def measure(port, method, path, body=None, count=REQUESTS, check=None):
    print(f"measuring {method} {path} on port {port}...", file=sys.stderr, flush=True)
    latencies = []
    started = time.perf_counter()
    for _ in range(count):
        begin = time.perf_counter()
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=CONTEXT, timeout=60)
        connection.request(method, path, body=body, headers={"Content-Type": "application/json"} if body else {})
        answer = connection.getresponse().read()
        connection.close()
        latencies.append(time.perf_counter() - begin)
        if check is not None:
            check(answer)
    total = time.perf_counter() - started
    return count / total, statistics.median(latencies)


def signed(answer):
    result = json.loads(answer)
    if result.get("status") != "ok" or not result.get("signatureAlgorithm", "").endswith("ECDSA"):
        raise SystemExit("signature failed: " + answer.decode())
    if (result.get("chain") or [None])[0] != SIGNER:
        raise SystemExit("signed with another certificate than the organisation EC card's signing certificate")


def load():
    with open("/proc/loadavg", encoding="ascii") as average:
        return " ".join(average.read().split()[:3])


def main():
    load_before = load()
    peer = measure(PEER_PORT, "GET", "/page.json")
    rows = [
        ("openssl s_server, fixed page", peer),
        ("GET /version", measure(SCS_PORT, "GET", "/version")),
        ("POST /version (routing error)", measure(SCS_PORT, "POST", "/version", body="{}")),
        ("POST /sign digest, org. EC card", measure(SCS_PORT, "POST", "/sign", body=DIGEST_REQUEST,
                                                    count=max(10, REQUESTS // 10), check=signed)),
    ]
    print(f"{'':32} {'req/s':>9} {'median ms':>10} {'req/s ratio':>12} {'latency ratio':>14}")
    for name, (rate, median) in rows:
        print(f"{name:32} {rate:9.1f} {median * 1000:10.2f} {rate / peer[0]:12.3f} {median / peer[1]:14.2f}")
    print("ratios against openssl s_server with the same certificate in the same run")
    print(f"machine load (1, 5, 15 minutes): {load_before} before, {load()} after the measurements")


main()

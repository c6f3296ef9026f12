#!/usr/bin/env python3
"""A local update service for the updater tests: "api/CheckUpdate" and "api/DownloadLatest" over
HTTPS on 127.0.0.1 (an ephemeral port, printed on the first line of standard output).

What it answers is read from the state folder at each request, so a test changes it between
requests:
  check.json      the body of the CheckUpdate answer
  download        the file DownloadLatest sends
  mode            how it is sent: "length" (Content-Length, the default), "chunked" (no length),
                  "stall" (Content-Length, half of the file, then nothing until the client leaves)
Every request is appended to requests.jsonl (method, path, headers, body).
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    state = args.state
    lock = threading.Lock()

    def read(name, default=b""):
        try:
            with open(os.path.join(state, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return default

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            with lock, open(os.path.join(state, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"method": "POST", "path": self.path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "body": body.decode("utf-8", "replace")}) + "\n")
            if self.path == "/api/CheckUpdate":
                self.send_body(read("check.json", b"{}"), "application/json")
            elif self.path == "/api/DownloadLatest":
                self.send_download(read("download"), read("mode", b"length").decode().strip())
            else:
                self.send_body(b"not found", "text/plain", 404)

        def send_body(self, data, kind, status=200):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def send_download(self, data, mode):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if mode == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(data), 1024):
                    piece = data[start:start + 1024]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    time.sleep(0.2)
                self.wfile.write(b"0\r\n\r\n")
                return
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if mode == "stall":
                # Two pieces apart, so that the client reports progress (it holds back reports
                # that follow the request too closely).
                self.wfile.write(data[:256])
                self.wfile.flush()
                time.sleep(0.5)
                self.wfile.write(data[256: len(data) // 2])
                self.wfile.flush()
                # Until the client goes away (or the test ends).
                for _ in range(600):
                    time.sleep(0.1)
                    try:
                        self.wfile.write(b"")
                        self.wfile.flush()
                    except OSError:
                        return
                return
            self.wfile.write(data)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()

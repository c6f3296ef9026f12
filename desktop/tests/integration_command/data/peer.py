#!/usr/bin/python3
"""Local HTTPS peers of the command interface tests.

Usage: peer.py MODE FOLDER CERT KEY [PORT]
Listens on 127.0.0.1 (PORT, or an ephemeral port), prints the port, and appends one JSON line per
request to FOLDER/requests.jsonl: method, path, the header lines as received, the body (Base64),
the body parsed as JSON when it is, and the TLS session's connection number.

Modes:
  notify   card-status callback: answers FOLDER/answer.json (read for every request; {} when
           missing) as JSON.
"""
import base64
import json
import os
import socketserver
import ssl
import sys
import http.server


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
            "connection": self.server.connection_number(self.connection),
        }
        try:
            entry["json"] = json.loads(body.decode("utf-8"))
        except Exception:
            pass
        with open(os.path.join(self.server.folder, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")
        return entry

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length)

    def answer(self, status, content_type, body, close=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def behaviour(self, name, default):
        path = os.path.join(self.server.folder, name)
        if not os.path.exists(path):
            return default
        with open(path) as f:
            return json.load(f)

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        mode = self.server.mode
        if mode == "notify":
            self.answer(200, "application/json", json.dumps(self.behaviour("answer.json", {})).encode())
            return
        self.answer(404, "text/plain", b"unknown mode")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, address, mode, folder, context):
        super().__init__(address, Handler)
        self.mode = mode
        self.folder = folder
        self.context = context
        self.connections = {}

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True), address

    def connection_number(self, connection):
        key = id(connection)
        if key not in self.connections:
            self.connections[key] = len(self.connections) + 1
        return self.connections[key]


def main():
    mode, folder, cert, key = sys.argv[1:5]
    port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", port), mode, folder, context)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

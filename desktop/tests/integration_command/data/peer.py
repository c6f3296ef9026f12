#!/usr/bin/python3
"""Local HTTPS peers of the command interface tests.

Usage: peer.py MODE FOLDER CERT KEY [PORT]
Listens on 127.0.0.1 (PORT, waiting up to two minutes while another holds it, or an ephemeral
port), prints the port, and appends one JSON line per
request to FOLDER/requests.jsonl: method, path, the header lines as received, the body (Base64),
the body parsed as JSON when it is, and the TLS session's connection number.

Modes:
  notify   card-status callback: answers FOLDER/answer.json (read for every request; {} when
           missing) as JSON.
  script   answers by FOLDER/behaviour.json (read for every request), a map of request path
           (without query) to an answer:
             {"status": 200, "json": {...}}             JSON answer
             {"status": 404, "body": "text", "contentType": "text/plain"}
             {"delay": seconds}                        answers only after the delay
             {"stall": seconds}                        reads no body, closes after the delay
             {"closeMid": true}                        sends half of a body, then closes
             {"noLength": true, "body": "text"}        no Content-Length, then closes
             {"status": 307, "location": "https://..."} a redirect
             {"size": bytes}                           a body of that many "x"
             {"trickle": [pieces, seconds], "body": "text"}   the body in that many pieces, the
                                                       given time apart (the length declared first)
           a path not in the map is echoed: status 200, the request's content type and body.
"""
import threading
import time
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
            "connection": self.connection_number,
        }
        try:
            entry["json"] = json.loads(body.decode("utf-8"))
        except Exception:
            pass
        with open(os.path.join(self.server.folder, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")
        return entry

    def setup(self):
        super().setup()
        # One handler serves one connection (all its keep-alive requests).
        self.connection_number = self.server.next_connection_number()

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

    def trickle(self, status, body, pieces, seconds):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        size = -(-len(body) // pieces)
        for start in range(0, len(body), size):
            time.sleep(seconds)
            self.wfile.write(body[start:start + size])
            self.wfile.flush()

    def behaviour(self, name, default):
        path = os.path.join(self.server.folder, name)
        if not os.path.exists(path):
            return default
        with open(path) as f:
            return json.load(f)

    def do_POST(self):
        if self.server.mode == "script":
            rule = self.behaviour("behaviour.json", {}).get(self.path.split("?", 1)[0]) or {}
            if "stall" in rule:
                # Reads nothing of the body: the sender's writes stop once the buffers are full.
                time.sleep(rule["stall"])
                self.close_connection = True
                return
        body = self.read_body()
        self.record(body)
        mode = self.server.mode
        if mode == "notify":
            self.answer(200, "application/json", json.dumps(self.behaviour("answer.json", {})).encode())
            return
        path = self.path.split("?", 1)[0]
        rule = self.behaviour("behaviour.json", {}).get(path)
        if rule is None:
            self.answer(200, self.headers.get("Content-Type", "application/octet-stream"), body)
            return
        if "delay" in rule:
            time.sleep(rule["delay"])
        if rule.get("closeMid"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if rule.get("noLength"):
            self.send_response(rule.get("status", 200))
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(rule.get("body", "").encode())
            self.close_connection = True
            return
        status = rule.get("status", 200)
        if "location" in rule:
            self.send_response(status)
            self.send_header("Location", rule["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "trickle" in rule:
            self.trickle(status, rule["body"].encode(), *rule["trickle"])
            return
        if "size" in rule:
            self.answer(status, "application/octet-stream", b"x" * rule["size"])
            return
        if "json" in rule:
            self.answer(status, "application/json", json.dumps(rule["json"]).encode())
        else:
            self.answer(status, rule.get("contentType", "text/plain"), rule.get("body", "").encode())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, address, mode, folder, context):
        super().__init__(address, Handler)
        self.mode = mode
        self.folder = folder
        self.context = context
        self.connections = 0
        self.lock = threading.Lock()

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True), address

    def next_connection_number(self):
        with self.lock:
            self.connections += 1
            return self.connections


def main():
    mode, folder, cert, key = sys.argv[1:5]
    port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # A fixed port may be held by another test run on this machine for a while: wait for it.
    deadline = time.time() + 120
    while True:
        try:
            server = Server(("127.0.0.1", port), mode, folder, context)
            break
        except OSError:
            if port == 0 or time.time() > deadline:
                raise
            time.sleep(1)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

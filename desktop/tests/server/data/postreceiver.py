#!/usr/bin/python3
"""A local receiver of post commands.

Usage: postreceiver.py LOG [CERT KEY]
Listens on 127.0.0.1 on an ephemeral port (HTTPS when a certificate is given), prints the port,
and appends one JSON line per request to LOG: method, path, content type and body (Base64).
Paths: /status/<code> answers with that status, /redirect/<host> answers 307 to /receive on
that host and this port, /goto?<url> answers 307 to that URL, /json/<n> answers n bytes: the
JSON object {"End": true, "ServerErrorCode": 0} padded with blanks (with "?stream", or the path
/json/<n>/stream, without a Content-Length, the end of the body being the end of the connection),
/slow/<s> answers 200 with a declared body of 40 bytes, a byte at a time over s seconds, anything
else answers 200.
"""
import base64
import http.server
import json
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(self.server.log_path, "a") as log:
            log.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "contentType": self.headers.get("Content-Type", ""),
                "body": base64.b64encode(body).decode(),
            }) + "\n")
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/status/"):
            self.send_response(int(url.path[len("/status/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/goto":
            self.send_response(307)
            self.send_header("Location", urllib.parse.unquote(url.query))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path.startswith("/json/"):
            size, _, rest = url.path[len("/json/"):].partition("/")
            self.send_json(int(size), url.query == "stream" or rest == "stream")
            return
        if url.path.startswith("/slow/"):
            self.trickle(float(url.path[len("/slow/"):]))
            return
        if url.path.startswith("/redirect/"):
            host = url.path[len("/redirect/"):]
            self.send_response(307)
            self.send_header("Location", "http://%s:%d/receive" % (host, self.server.server_address[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def trickle(self, seconds):
        body = b"x" * 40
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(seconds / len(body))
        except OSError:
            pass  # the client gave up: what the deadline tests look for
        self.close_connection = True

    def send_json(self, size, stream):
        head = b'{"End": true, "ServerErrorCode": 0}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if not stream:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            self.wfile.write(head[:size])
            left = size - len(head)
            chunk = b" " * (1 << 20)
            while left > 0:
                self.wfile.write(chunk[:left])
                left -= len(chunk)
        except OSError:
            pass  # the client stopped reading: what the size tests look for
        self.close_connection = True


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log_path = sys.argv[1]
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

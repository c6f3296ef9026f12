#!/usr/bin/python3
"""A local receiver of post commands.

Usage: postreceiver.py LOG [CERT KEY]
Listens on 127.0.0.1 on an ephemeral port (HTTPS when a certificate is given), prints the port,
and appends one JSON line per request to LOG: method, path, content type and body (Base64).
Paths: /status/<code> answers with that status, /redirect/<host> answers 307 to /receive on
that host and this port, /goto?<url> answers 307 to that URL, /json/<n> answers n bytes: the
JSON object {"End": true, "ServerErrorCode": 0} padded with blanks (with "?stream" without a
Content-Length, the end of the body being the end of the connection), anything else answers 200.
"""
import base64
import http.server
import json
import ssl
import sys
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
            self.send_json(int(url.path[len("/json/"):]), url.query == "stream")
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

#!/usr/bin/env python3
"""A partner-service stand-in for error reports: HTTPS on 127.0.0.1, one POST, its body kept.

report_receiver.py CERT KEY PORTFILE BODYFILE STATUS
Writes the port it listens on to PORTFILE, keeps the body of the first POST to
/Driver/ReportError in BODYFILE and answers {"Status": STATUS, "Message": "received"}; with the
STATUS "NOT-JSON" it answers a body that is not JSON.
"""
import http.server
import json
import ssl
import sys

cert, key, port_file, body_file, status = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(body_file + ".path", "w") as f:
            f.write(self.path + "\n" + self.headers.get("Content-Type", ""))
        with open(body_file, "wb") as f:
            f.write(body)
        answer = json.dumps({"Status": status, "Message": "received"}).encode()
        if status == "NOT-JSON":
            answer = b"<html>Service unavailable</html>"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()

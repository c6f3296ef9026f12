#!/usr/bin/python3
"""An HTTP proxy that tunnels nothing: it records where each CONNECT wanted to go and refuses it.

Usage: connectproxy.py FOLDER
Listens on an ephemeral port of 127.0.0.1, prints the port, and appends the target of every
CONNECT request ("host:port") as a line to FOLDER/connects.txt before answering 403. No name is
looked up and nothing leaves the machine.
"""
import os
import socketserver
import sys


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(8192).decode("latin-1").strip()
        while True:
            header = self.rfile.readline(8192)
            if header in (b"\r\n", b"\n", b""):
                break
        parts = line.split()
        if len(parts) >= 2 and parts[0] == "CONNECT":
            with open(os.path.join(self.server.folder, "connects.txt"), "a") as log:
                log.write(parts[1] + "\n")
        self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.folder = sys.argv[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""HTTPS test server with fixed routes, for test programs that cannot host one
themselves (the Windows tests under Wine). Listens on three loopback ports, one per
certificate of make-test-pki (trusted, other host name, unknown CA), writes
"<trusted> <other-host> <unknown-ca>" to the ports file once listening, and serves
until it is terminated.

Routes (BODY_SIZE bytes, byte i = (i * 31 + (i >> 8)) % 251):
  /body            200 with Content-Length, sent in pieces
  /chunked         200, chunked
  /empty           200, Content-Length 0
  /redirect        302 to the absolute URL of /body
  /hop/<k>         302 to /hop/<k-1>; /hop/0 redirects to /body (k + 1 redirects)
  /status/<code>   that status with a short body
  /cut             declares BODY_SIZE, sends PREFIX_SIZE bytes, closes the connection
  /stall           declares BODY_SIZE, sends PREFIX_SIZE bytes, then nothing more
  /stall-chunked   the same, chunked
  /slow            declares BODY_SIZE, sends SLOW_PIECE bytes after every SLOW_PAUSE
                   (a slow link: about 120 KiB/s, some 2.6 s in all)
  /trickle         declares BODY_SIZE, sends TRICKLE_PIECE bytes after every
                   TRICKLE_PAUSE (256 bytes/s) until the client goes away
  /hang            never answers
  /headers         200, the request's header lines as the body
"""

import http.server
import os
import socket
import ssl
import sys
import threading

BODY_SIZE = 300 * 1024 + 123
PREFIX_SIZE = 100 * 1024
PIECE = 64 * 1024
MAX_STALL = 600  # seconds; the client gives up long before
SLOW_PIECE, SLOW_PAUSE = 12 * 1024, 0.1
TRICKLE_PIECE, TRICKLE_PAUSE = 64, 0.25
BODY = bytes((i * 31 + (i >> 8)) % 251 for i in range(BODY_SIZE))
stopping = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body_headers(self, status, length=None, chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def cut_connection(self):
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def pace(self, piece, pause):
        self.send_body_headers(200, len(BODY))
        self.wfile.flush()
        try:
            for start in range(0, len(BODY), piece):
                if stopping.wait(pause):
                    break
                self.wfile.write(BODY[start:start + piece])
                self.wfile.flush()
        except OSError:
            pass  # the client gave up
        self.close_connection = True

    def do_GET(self):
        path = self.path
        if path == "/body":
            self.send_body_headers(200, len(BODY))
            for start in range(0, len(BODY), PIECE):
                self.wfile.write(BODY[start:start + PIECE])
        elif path == "/chunked":
            self.send_body_headers(200, chunked=True)
            for start in range(0, len(BODY), PIECE):
                self.write_chunk(BODY[start:start + PIECE])
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/empty":
            self.send_body_headers(200, 0)
        elif path == "/redirect":
            host = self.headers.get("Host", "localhost")
            self.redirect("https://%s/body" % host)
        elif path.startswith("/hop/"):
            hops = int(path[len("/hop/"):])
            self.redirect("/body" if hops == 0 else "/hop/%d" % (hops - 1))
        elif path.startswith("/status/"):
            text = b"status page"
            self.send_body_headers(int(path[len("/status/"):]), len(text))
            self.wfile.write(text)
        elif path == "/cut":
            self.send_body_headers(200, len(BODY))
            self.wfile.write(BODY[:PREFIX_SIZE])
            self.cut_connection()
        elif path in ("/stall", "/stall-chunked"):
            chunked = path == "/stall-chunked"
            self.send_body_headers(200, len(BODY), chunked=chunked)
            if chunked:
                self.write_chunk(BODY[:PREFIX_SIZE])
            else:
                self.wfile.write(BODY[:PREFIX_SIZE])
            self.wfile.flush()
            stopping.wait(MAX_STALL)
            self.cut_connection()
        elif path == "/slow":
            self.pace(SLOW_PIECE, SLOW_PAUSE)
        elif path == "/trickle":
            self.pace(TRICKLE_PIECE, TRICKLE_PAUSE)
        elif path == "/hang":
            stopping.wait(MAX_STALL)
            self.cut_connection()
        elif path == "/headers":
            text = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()).encode()
            self.send_body_headers(200, len(text))
            self.wfile.write(text)
        else:
            self.send_body_headers(404, 0)


def serve(pki, cert):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, cert + ".pem"), os.path.join(pki, cert + ".key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    pki, ports_file = sys.argv[1], sys.argv[2]
    ports = [serve(pki, cert) for cert in ("server", "other-host", "untrusted")]
    with open(ports_file + ".tmp", "w") as out:
        out.write(" ".join(str(p) for p in ports) + "\n")
    os.rename(ports_file + ".tmp", ports_file)
    try:
        stopping.wait(MAX_STALL * 6)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

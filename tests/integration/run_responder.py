#!/usr/bin/env python3
"""A scripted HTTP responder for the run's integration tests.

Listens on 127.0.0.1 and answers each connection by the path of its request
line (without its query) from the table below; appends every raw request to
LOGFILE (one JSON string per line). PORTFILE receives "PORT REFUSED": the port
it listens on and a port that it holds bound without listening, so that
connections to it are refused. Ends on SIGTERM.

    run_responder.py PORTFILE LOGFILE
"""
import json
import os
import socket
import sys
import threading
import time

PORT = 0

def answers():
    base = "http://127.0.0.1:%d" % PORT
    # path -> list of (delay in seconds, bytes); None as bytes: keep the
    # connection open without sending anything more.
    return {
        "/modified": [(0, b"HTTP/1.0 200 OK\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n")],
        "/old": [(0, b"HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 1990 00:00:00 GMT\r\n\r\n")],
        "/nodate": [(0, b"HTTP/1.0 200 OK\r\nServer: scripted\r\n\r\n")],
        "/moved-known": [(0, ("HTTP/1.0 301 Moved Permanently\r\nLocation: %s/modified\r\n\r\n" % base).encode())],
        "/moved-new": [(0, ("HTTP/1.0 302 Found\r\nLocation: %s/target?a=1&b=<2>\r\n\r\n" % base).encode())],
        "/target": [(0, b"HTTP/1.0 200 OK\r\nLast-Modified: Wed, 16 Nov 1994 08:00:00 GMT\r\n\r\n")],
        "/moved-nowhere": [(0, b"HTTP/1.0 302 Found\r\n\r\n")],
        "/missing": [(0, b"HTTP/1.0 404 Not <Found>\r\n\r\n")],
        "/garbage": [(0, b"SSH-2.0-Scripted\r\n\r\n")],
        "/auth": [(0, b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Inner\"\r\n\r\n")],
        "/proxyauth": [(0, b"HTTP/1.0 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"Gate\"\r\n\r\n")],
        "/empty": [],
        "/silent": [(0, None)],
        "/slow": [(0, b"HTTP/1.0 200 OK\r\nLast-"), (0.2, b"Modified: Thu, 17 Nov 1994 "),
                  (0.2, b"10:00:00 GMT\r\n"), (0.2, b"\r\n")],
        "/keepopen": [(0, b"HTTP/1.0 200 OK\r\nLast-Modified: Fri, 18 Nov 1994 10:00:00 GMT\r\n\r\n"),
                      (0, None)],
    }


def handle(conn, logfile, lock):
    try:
        conn.settimeout(2)
        data = b""
        while b"\r\n\r\n" not in data and b"\n\n" not in data:
            piece = conn.recv(4096)
            if not piece:
                break
            data += piece
        with lock, open(logfile, "a") as f:
            f.write(json.dumps(data.decode("latin-1")) + "\n")
        parts = data.split(b" ")
        path = parts[1].decode("latin-1") if len(parts) > 1 else ""
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3]
        path = path.split("?")[0]
        script = answers().get(path, [(0, b"HTTP/1.0 500 Unscripted\r\n\r\n")])
        # /members lets in ann with her password only.
        if path == "/members":
            ann = b"Authorization: Basic YW5uOnNlY3JldA==\r\n"  # ann:secret
            script = [(0, b"HTTP/1.0 200 OK\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n"
                       if ann in data else
                       b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Members\"\r\n\r\n")]
        for delay, piece in script:
            time.sleep(delay)
            if piece is None:
                conn.settimeout(30)
                while conn.recv(4096):  # until the client gives up
                    pass
                break
            conn.sendall(piece)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    global PORT
    portfile, logfile = sys.argv[1], sys.argv[2]
    lock = threading.Lock()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    PORT = srv.getsockname()[1]
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    with open(portfile + ".tmp", "w") as f:
        f.write("%d %d\n" % (PORT, refused.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn, logfile, lock), daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One loopback port that speaks both plain http and https, so that
http://127.0.0.1:PORT/ and https://127.0.0.1:PORT/ name the same host and
port by two schemes: a connection whose first byte opens a TLS handshake is
answered over TLS with CERT and KEY, any other in plain text. Both answer
alike, by the request's path:

    /old, /new  401 (realms "Old" and "New") unless the request carries
                "Authorization: Basic CRED"; then 200 with a Last-Modified
    /moving     the same with realm "Old", but once let in, a 302 to
                http://127.0.0.1:PORT/old (the same host and port, plain)

Every request is appended to LOGFILE as one JSON object per line:
{"scheme", "path", "authorization"} (the header's value, "" without one).
PORTFILE receives the port once it listens. Ends on SIGTERM.

    dual_responder.py PORTFILE LOGFILE CERT KEY CRED
"""
import json
import os
import socket
import ssl
import sys
import threading

LAST_MODIFIED = "Fri, 01 Mar 2024 12:00:00 GMT"


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data.decode("latin-1")


def answer(path, authorization, cred, port):
    realm = "New" if path == "/new" else "Old"
    if authorization != "Basic " + cred:
        return ('HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm="%s"\r\n\r\n'
                % realm)
    if path == "/moving":
        return "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d/old\r\n\r\n" % port
    return "HTTP/1.0 200 OK\r\nLast-Modified: %s\r\n\r\n" % LAST_MODIFIED


def handle(conn, context, logfile, lock, cred, port):
    try:
        conn.settimeout(5)
        scheme = "http"
        if conn.recv(1, socket.MSG_PEEK) == b"\x16":  # a TLS record: the handshake
            conn = context.wrap_socket(conn, server_side=True)
            scheme = "https"
        request = read_request(conn)
        lines = request.split("\r\n")
        words = lines[0].split(" ")
        path = words[1] if len(words) > 1 else ""
        authorization = ""
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "authorization":
                authorization = value.strip()
        with lock, open(logfile, "a") as f:
            f.write(json.dumps({"scheme": scheme, "path": path,
                                "authorization": authorization}) + "\n")
        conn.sendall(answer(path, authorization, cred, port).encode("latin-1"))
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    portfile, logfile, cert, key, cred = sys.argv[1:6]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    lock = threading.Lock()
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    port = srv.getsockname()[1]
    with open(portfile + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn, context, logfile, lock, cred, port),
                         daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Loopback servers that each behave one way, one port per behaviour, for the
integration tests of failures and of https:

    refused  bound and never listening: a connection is refused
    reset    reads the request, then resets the connection (SO_LINGER 0)
    empty    reads the request, then closes without a byte
    silent   accepts and says nothing until the client gives up
    garbage  sends a few lines of text at once, whatever the client says
    http     answers every request "200 OK" with a Last-Modified date, also on
             [::1] (the same port) when there is IPv6 loopback

Every raw request that the reading servers (reset, empty, http) receive is
appended to LOGFILE as one JSON object per line: {"server", "request"}.
PORTFILE receives a JSON object of server name -> port once all listen.
Ends on SIGTERM.

    fault_responder.py PORTFILE LOGFILE
"""
import json
import os
import socket
import struct
import sys
import threading
import time

HTTP_ANSWER = b"HTTP/1.0 200 OK\r\nLast-Modified: Tue, 05 Mar 2024 10:00:00 GMT\r\n\r\n"
GARBAGE = b"SSH-2.0-Scripted\r\nthis is not TLS\r\n" * 4


def read_request(conn):
    conn.settimeout(5)
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


def handle(name, conn, logfile, lock):
    try:
        if name in ("reset", "empty", "http", "late"):
            request = read_request(conn)
            with lock, open(logfile, "a") as f:
                f.write(json.dumps({"server": name, "request": request.decode("latin-1")}) + "\n")
            if name == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif name == "http":
                conn.sendall(HTTP_ANSWER)
            elif name == "late":  # many in flight at once
                time.sleep(0.05)
                conn.sendall(HTTP_ANSWER)
        elif name == "garbage":
            conn.sendall(GARBAGE)
            conn.settimeout(5)
            while conn.recv(4096):
                pass
        elif name == "silent":
            conn.settimeout(30)
            while conn.recv(4096):  # until the client closes
                pass
    except OSError:
        pass
    finally:
        conn.close()


def serve(name, srv, logfile, lock):
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(name, conn, logfile, lock), daemon=True).start()


def listener(family, address, port=0):
    srv = socket.socket(family)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        srv.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    srv.bind((address, port))
    srv.listen(64)
    return srv


def main():
    portfile, logfile = sys.argv[1], sys.argv[2]
    lock = threading.Lock()
    ports = {}
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    ports["refused"] = refused.getsockname()[1]
    servers = []
    for name in ("reset", "empty", "silent", "garbage", "http", "late"):
        srv = listener(socket.AF_INET, "127.0.0.1")
        ports[name] = srv.getsockname()[1]
        servers.append((name, srv))
    try:
        servers.append(("http", listener(socket.AF_INET6, "::1", ports["http"])))
        ports["http6"] = ports["http"]
    except OSError:
        pass  # no IPv6 loopback (or the port is taken there): no "http6"
    for name, srv in servers:
        threading.Thread(target=serve, args=(name, srv, logfile, lock), daemon=True).start()
    with open(portfile + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(portfile + ".tmp", portfile)
    threading.Event().wait()


if __name__ == "__main__":
    main()

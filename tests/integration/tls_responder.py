#!/usr/bin/env python3
"""TLS servers on loopback for tests that need to see the server's side.

    tls_responder.py PORTS LOG NAME:CERT:KEY[:OPTION,...] ...

Each NAME gets a listener on 127.0.0.1 (an ephemeral port) that serves CERT
(its file as it is: only the leaf, or a whole chain) with KEY. PORTS is written
once every listener listens: a JSON object NAME -> port. Each connection
makes one JSON line in LOG: {"name", "reused" (the handshake resumed a
session), "version", "alpn"}, or {"name", "error"} when the handshake failed.
After the handshake the server reads the request's header and answers
"HTTP/1.0 200 OK" with an empty body, then closes first, as an HTTP/1.0
server does: its close_notify, then the end of the connection, without
waiting for the client's.

Options: tls12 or tls13 (only that version), noticket (TLS 1.2 resumes by
session id only), alpn=P1+P2 (the protocols it may choose), reset (the
connection is reset, no answer, once the request has come). It ends by
itself after 15 minutes.
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading

lock = threading.Lock()


def log(path, record):
    with lock, open(path, "a") as f:
        f.write(json.dumps(record) + "\n")


def context(cert, key, options):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if "tls12" in options:
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    if "tls13" in options:
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_3
    if "noticket" in options:
        ctx.options |= ssl.OP_NO_TICKET
    for option in options:
        if option.startswith("alpn="):
            ctx.set_alpn_protocols(option[5:].split("+"))
    return ctx


def serve(conn, name, ctx, options, path):
    conn.settimeout(10)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_side=True)

    def flush():
        data = outgoing.read()
        if data:
            conn.sendall(data)

    def pump():
        data = conn.recv(65536)
        if not data:
            raise EOFError("closed by the client")
        incoming.write(data)

    shaken = False
    try:
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                flush()
                pump()
        flush()  # the handshake's end, and TLS 1.3's tickets
        log(path, {"name": name, "reused": tls.session_reused, "version": tls.version(),
                   "alpn": tls.selected_alpn_protocol()})
        shaken = True
        request = b""
        while b"\r\n\r\n" not in request and b"\n\n" not in request:
            try:
                request += tls.read(65536)
            except ssl.SSLWantReadError:
                flush()
                pump()
        if "reset" in options:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        tls.write(b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
        try:
            tls.unwrap()
        except ssl.SSLWantReadError:
            pass  # our close_notify is out; the client's is not awaited
        flush()
    except (OSError, EOFError, ssl.SSLError) as e:
        if not shaken:
            log(path, {"name": name, "error": str(e)})
    finally:
        conn.close()


def listen(name, ctx, options, path):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn, name, ctx, options, path),
                             daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server.getsockname()[1]


def main():
    ports_path, log_path = sys.argv[1], sys.argv[2]
    ports = {}
    for spec in sys.argv[3:]:
        name, cert, key, *rest = spec.split(":")
        options = rest[0].split(",") if rest else []
        ports[name] = listen(name, context(cert, key, options), options, log_path)
    with open(ports_path + ".new", "w") as f:
        json.dump(ports, f)
    os.rename(ports_path + ".new", ports_path)
    # Stopped by the test (SIGTERM); a test that died leaves it for 15 minutes at most.
    threading.Event().wait(900)


if __name__ == "__main__":
    main()

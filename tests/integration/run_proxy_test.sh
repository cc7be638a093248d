#!/usr/bin/env bash
# `linkpeek -u` through a scripted HTTP proxy that answers CONNECT the ways a
# proxy of someone else's may: a move, 404, 500, an interim answer followed by
# fields without a status line or by a refusal, a header that never ends. None
# of these is the https site's answer: each link ends as the proxy's error, on
# the page and in the JSON, nothing is followed, nothing is stored in the
# history, and no corrected anchor file is written. Links with a user name and password go
# through the proxy (https and http) and directly (http): the proxy and the
# server receive neither, nor does the trace.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Two listeners: the proxy (CONNECT answered by its target, every other
# request "200 OK") and a plain server reached directly. Every raw request is
# logged as {"to", "request"}.
cat >"$work/servers.py" <<'EOF'
import json, socket, sys, threading
work = sys.argv[1]
DATED = b"HTTP/1.0 200 OK\r\nLast-Modified: Tue, 05 Mar 2024 10:00:00 GMT\r\n\r\n"
CONNECT = {
    b"moved.example:443": b"HTTP/1.0 301 Moved Permanently\r\nLocation: http://elsewhere.example/\r\n\r\n",
    b"missing.example:443": b"HTTP/1.0 404 Not Found\r\n\r\n",
    b"broken.example:443": b"HTTP/1.0 500 Internal Server Error\r\n\r\n",
    b"interim.example:443":
        b"HTTP/1.1 100 Continue\r\n\r\nLast-Modified: Tue, 01 Jan 2030 00:00:00 GMT\r\n\r\n",
    b"interim-refused.example:443": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\n",
    b"endless.example:443": b"HTTP/1.0 200 OK\r\n" + b"X-Pad: " + b"x" * 20000,
}
lock = threading.Lock()
def handle(conn, name):
    try:
        conn.settimeout(10)
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(4096)
            if not piece:
                break
            data += piece
        with lock, open(work + "/requests.log", "a") as f:
            f.write(json.dumps({"to": name, "request": data.decode("latin-1")}) + "\n")
        words = data.split(b" ")
        if name == "proxy" and words[0] == b"CONNECT":
            conn.sendall(CONNECT.get(words[1], b"HTTP/1.0 404 Not Found\r\n\r\n"))
            if words[1] == b"endless.example:443":
                while conn.recv(4096):  # held open until the client gives up
                    pass
        else:
            conn.sendall(DATED)
    except OSError:
        pass
    finally:
        conn.close()
def serve(srv, name):
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn, name), daemon=True).start()
ports = []
for name in ("proxy", "origin"):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    ports.append(str(srv.getsockname()[1]))
    threading.Thread(target=serve, args=(srv, name), daemon=True).start()
open(work + "/ports.tmp", "w").write(" ".join(ports) + "\n")
import os; os.rename(work + "/ports.tmp", work + "/ports")
threading.Event().wait()
EOF
python3 "$work/servers.py" "$work" &
server=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
[ -s "$work/ports" ] || fail "the scripted servers did not start"
read -r proxy origin <"$work/ports"

# Title | URL, in anchor-file order.
links=(
  "Moved by the proxy|https://moved.example/"
  "Missing at the proxy|https://missing.example/a"
  "Proxy error|https://broken.example/"
  "Interim, then fields|https://interim.example/"
  "Interim, then refused|https://interim-refused.example/"
  "Endless header|https://endless.example/"
  "Password, https|https://ann:s3cret-pw@secret.example:8443/p"
  "Password, http through the proxy|http://ann:s3cret-pw@plain.example/x?q=1"
  "Password, http direct|http://ann:s3cret-pw@127.0.0.1:$origin/direct"
)
{
  echo "<DL>"
  for link in "${links[@]}"; do echo "<DT><A HREF=\"${link#*|}\">${link%%|*}</A>"; done
  echo "</DL>"
} >"$work/anchors.htm"
printf '%s\n' "${links[@]}" >"$work/links"
cat >"$work/linkpeek.ini" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/result.htm
PageStyle=classic
Date=Sat Jan 01 00:00:00 2000
TimeOut=5
NoDate=1
LastVisit=0
History=$work/history.sqlite3
FixedAnchors=$work/corrected.htm
[Proxy]
HTTP_Proxy_Server=127.0.0.1
HTTP_Proxy_Port=$proxy
NoProxy=127.0.0.1
EOF

status=0
env -u DBUS_SESSION_BUS_ADDRESS TZ=UTC NETRC= LINKPEEK_HEADLESS=1 LINKPEEK_INI="$work/linkpeek.ini" \
  LINKPEEK_TRACE="$work/trace.log" timeout 60 "$bin" -u --json "$work/result.json" \
  >"$work/stdout" 2>"$work/stderr" || status=$?
[ $status -eq 0 ] && [ ! -s "$work/stderr" ] ||
  { cat "$work/stderr"; fail "linkpeek -u through the scripted proxy ended with $status"; }

WORK=$work PROXY=$proxy ORIGIN=$origin PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import json, os, sqlite3, sys
from run_page import *

e = os.environ
work = e["WORK"]
links = [line.split("|", 1) for line in open(work + "/links").read().splitlines()]
reasons = {  # None: the document's date, as the server (or the proxy for http) gave it
    "Moved by the proxy": "Proxy refused the tunnel (301 Moved Permanently)",
    "Missing at the proxy": "Proxy refused the tunnel (404 Not Found)",
    "Proxy error": "Proxy refused the tunnel (500 Internal Server Error)",
    "Interim, then fields": "Proxy sent an invalid answer to CONNECT",
    "Interim, then refused": "Proxy refused the tunnel (403 Forbidden)",
    "Endless header": "Proxy sent an over-long answer to CONNECT",
    "Password, https": "Proxy refused the tunnel (404 Not Found)",
    "Password, http through the proxy": None,
    "Password, http direct": None,
}
date = "Tue, 05 Mar 2024 10:00:00 GMT"
entries = [entry(url, title,
                 error(reasons[title]) if reasons[title] else modified(date))
           for title, url in links]
compare(work + "/result.htm", page(
    work + "/anchors.htm", "Sat Jan 01 00:00:00 2000", False, True, 5, entries,
    contacted=len(links), displayed=len(links), timed_out=0, known_modified=2, known_visited=0))

summary = open(work + "/stdout").read()
want = "9 links: 2 modified, 0 moved, 7 failed, 0 not checked"
if want not in summary:
    sys.exit("the summary line is not %r: %r" % (want, summary))

doc = json.load(open(work + "/result.json"))
for (title, url), link in zip(links, doc["links"]):
    reason = reasons[title]
    if reason is None:
        continue
    got = {k: link[k] for k in ("verdict", "status", "error", "final_url", "moved_to")}
    want = {"verdict": "error", "status": None, "error": reason, "final_url": url, "moved_to": None}
    if got != want or [(x["kind"], x["status"], x["reason"]) for x in link["entries"]] != \
            [("error", None, reason)]:
        sys.exit("JSON of %r: %r" % (title, link))
if doc["corrected_file"] is not None or doc["statistics"]["corrected"] is not None:
    sys.exit("a corrected anchor file was written: %r" % doc["corrected_file"])
if os.path.exists(work + "/corrected.htm"):
    sys.exit("a corrected anchor file was written")

# The proxy's refusal says nothing of the link: the history keeps no row for
# it (a link's stored row stays as it was), while the links answered have theirs.
db = sqlite3.connect(work + "/history.sqlite3")
for title, url in links:
    row = db.execute("SELECT status, reason, failures FROM link WHERE url = ?", (url,)).fetchone()
    if (row is None) != (reasons[title] is not None):
        sys.exit("history row of %r: %r" % (title, row))

# What the proxy and the server received: the hosts and ports the links
# name, no user name or password anywhere, nothing sent for a move.
requests = [json.loads(line) for line in open(work + "/requests.log")]
raw = "".join(r["request"] for r in requests)
for secret in ("s3cret-pw", "ann:", "ann@", "elsewhere"):
    if secret in raw:
        sys.exit("%r went out:\n%s" % (secret, raw))
tail = "Accept: */*\r\nUser-Agent: Linkpeek\r\n"
for to, want in [
        ("proxy", "CONNECT secret.example:8443 HTTP/1.0\r\nHost: secret.example:8443\r\n\r\n"),
        ("proxy", "HEAD http://plain.example/x?q=1 HTTP/1.0\r\n" + tail + "Host: plain.example\r\n\r\n"),
        ("origin", "HEAD /direct HTTP/1.0\r\n" + tail + "Host: 127.0.0.1:%s\r\n\r\n" % e["ORIGIN"])]:
    if {"to": to, "request": want} not in requests:
        sys.exit("the %s was not sent %r; it got:\n%r" % (to, want, requests))
if len(requests) != len(links):
    sys.exit("%d requests for %d links: %r" % (len(requests), len(links), requests))
trace = open(work + "/trace.log", encoding="latin-1").read()
if "s3cret-pw" in trace or "ann:" in trace:
    sys.exit("the trace holds the password:\n" + trace)
if "Proxy refused the tunnel (301 Moved Permanently)" not in trace:
    sys.exit("the trace does not say why the tunnel failed:\n" + trace)
EOF

# The modern page says the same of them.
sed "s|^Result=.*|Result=$work/modern.htm|; s|^PageStyle=.*|PageStyle=modern|; s|^History=.*|History=none|" \
  "$work/linkpeek.ini" >"$work/modern.ini"
env -u DBUS_SESSION_BUS_ADDRESS TZ=UTC NETRC= LINKPEEK_HEADLESS=1 LINKPEEK_INI="$work/modern.ini" \
  timeout 60 "$bin" -u >/dev/null 2>"$work/modern.err" || { cat "$work/modern.err"; fail "the modern run failed"; }
for reason in "Proxy refused the tunnel (301 Moved Permanently)" "Proxy refused the tunnel (404 Not Found)" \
  "Proxy refused the tunnel (500 Internal Server Error)" "Proxy sent an invalid answer to CONNECT" \
  "Proxy refused the tunnel (403 Forbidden)" "Proxy sent an over-long answer to CONNECT"; do
  grep -qF "<li class=\"reason\">$reason</li>" "$work/modern.htm" ||
    fail "the modern page does not say \"$reason\""
done
! grep -q "elsewhere" "$work/modern.htm" || fail "the modern page lists the proxy's move"
echo "run_proxy: ok"

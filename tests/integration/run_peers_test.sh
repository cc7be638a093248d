#!/usr/bin/env bash
# `linkpeek -u` against real peers: nginx serving files with known modification
# times on two ports (a `return 301` among them, and a default site that only
# answers requests naming no known host), and tinyproxy in front of one port.
# The same page is checked through the proxy and directly (a no-proxy entry),
# by address and by name. The result page is compared byte for byte with the
# run's times masked; nginx's log shows which requests came through the proxy;
# the settings file holds what the run wrote back.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

. "$here/lib.sh"

for tool in nginx tinyproxy python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)"; exit 1; }
done
viaproxy=$(free_port)
direct=$(free_port)
proxy=$(free_port)
mkdir -p "$work/site" "$work/other" "$work/tmp"
for f in fresh stale new; do
  echo "<p>$f</p>" >"$work/site/$f.html"
  echo "<p>wrong site</p>" >"$work/other/$f.html"
done
touch -d '2024-05-01 09:30:00 UTC' "$work/site/fresh.html"
touch -d '2001-06-15 10:00:00 UTC' "$work/site/stale.html"
touch -d '2023-01-02 03:04:05 UTC' "$work/site/new.html"
touch -d '1999-09-09 09:09:09 UTC' "$work/other/"*.html

cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
    log_format peers '\$server_port "\$request" "\$http_host" "\$http_via"';
    access_log $work/access.log peers;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$viaproxy default_server;
        listen 127.0.0.1:$direct default_server;
        root $work/other;
    }
    server {
        listen 127.0.0.1:$viaproxy;
        listen 127.0.0.1:$direct;
        server_name 127.0.0.1 localhost;
        root $work/site;
        location = /old.html { return 301 http://\$http_host/new.html; }
    }
}
EOF
cat >"$work/tinyproxy.conf" <<EOF
Port $proxy
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
MaxClients 8
ViaProxyName "tinyproxy"
LogLevel Info
LogFile "$work/tinyproxy.log"
PidFile "$work/tinyproxy.pid"
EOF
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
pids+=($!)
tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
pids+=($!)
wait_port "$viaproxy"
wait_port "$proxy"

cat >"$work/anchors.htm" <<EOF
<HTML><BODY>
<A HREF="http://127.0.0.1:$direct/fresh.html">Fresh, direct</A>
<A HREF="http://127.0.0.1:$viaproxy/fresh.html">Fresh, through the proxy</A>
<A HREF="http://127.0.0.1:$viaproxy/stale.html">Stale, through the proxy</A>
<A HREF="http://127.0.0.1:$direct/old.html">Moved</A>
<A HREF="http://localhost:$direct/gone.html">Gone, by name</A>
<A HREF="http://127.0.0.1:$viaproxy/gone.html">Gone, through the proxy</A>
</BODY></HTML>
EOF
cat >"$work/linkpeek.ini" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/result.htm
PageStyle=classic
Date=Sat Jan 01 00:00:00 2005
TimeOut=10
NoDate=1
Connections=1
LastVisit=0
[Proxy]
HTTP_Proxy_Server=127.0.0.1
HTTP_Proxy_Port=$proxy
NoProxy=127.0.0.1:$direct,localhost
EOF

status=0
TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/linkpeek.ini "$bin" -u >"$work/stdout" 2>"$work/stderr" || status=$?
if [ $status -ne 0 ]; then
  echo "linkpeek -u ended with $status"; cat "$work/stderr"; exit 1
fi

WORK=$work DIRECT=$direct VIAPROXY=$viaproxy PROXY=$proxy PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import os, re, sys
from run_page import *

work, direct, viaproxy = os.environ["WORK"], os.environ["DIRECT"], os.environ["VIAPROXY"]
d = "http://127.0.0.1:%s" % direct
p = "http://127.0.0.1:%s" % viaproxy
fresh = modified("Wed, 01 May 2024 09:30:00 GMT")
entries = [
    entry(d + "/fresh.html", "Fresh, direct", fresh),
    entry(p + "/fresh.html", "Fresh, through the proxy", fresh),
    entry(d + "/old.html", "Moved", moved(d + "/new.html", permanent=True)),
    entry(d + "/new.html", "Moved", modified("Mon, 02 Jan 2023 03:04:05 GMT")),
    entry("http://localhost:%s/gone.html" % direct, "Gone, by name", error("Not Found", 404)),
    entry(p + "/gone.html", "Gone, through the proxy", error("Not Found", 404)),
]
compare(work + "/result.htm", page(
    work + "/anchors.htm", "Sat Jan 01 00:00:00 2005", False, True, 10, entries,
    contacted=7, displayed=6, timed_out=0, known_modified=3, known_visited=0))

# Through the proxy exactly the links whose host is not on the no-proxy list;
# every request named its site.
log = open(work + "/access.log").read().splitlines()
expected = [
    '%s "HEAD /fresh.html HTTP/1.0" "127.0.0.1:%s" "-"' % (direct, direct),
    '%s "HEAD /fresh.html HTTP/1.0" "127.0.0.1:%s" "1.0 tinyproxy (tinyproxy/1.11.1)"' % (viaproxy, viaproxy),
    '%s "HEAD /stale.html HTTP/1.0" "127.0.0.1:%s" "1.0 tinyproxy (tinyproxy/1.11.1)"' % (viaproxy, viaproxy),
    '%s "HEAD /old.html HTTP/1.0" "127.0.0.1:%s" "-"' % (direct, direct),
    '%s "HEAD /new.html HTTP/1.0" "127.0.0.1:%s" "-"' % (direct, direct),
    '%s "HEAD /gone.html HTTP/1.0" "localhost:%s" "-"' % (direct, direct),
    '%s "HEAD /gone.html HTTP/1.0" "127.0.0.1:%s" "1.0 tinyproxy (tinyproxy/1.11.1)"' % (viaproxy, viaproxy),
]
# The proxy's version is not ours to fix: compare the Via field by its name.
norm = lambda line: re.sub(r'"1\.[01] tinyproxy \(tinyproxy/[^)]*\)"', '"via tinyproxy"', line)
if [norm(l) for l in log] != [norm(l) for l in expected]:
    sys.exit("nginx saw:\n  " + "\n  ".join(log) + "\nexpected:\n  " + "\n  ".join(expected))

start = re.search(rb"Start of run: </b>(.*)\n", open(work + "/result.htm", "rb").read()).group(1)
ini = work + "/linkpeek.ini"
if setting(ini, "Main", "Date") != start.decode():
    sys.exit("Date is %r, expected the run's start %r" % (setting(ini, "Main", "Date"), start))
for section, key, value in [("Proxy", "HTTP_Proxy_Server", "127.0.0.1"),
                            ("Proxy", "HTTP_Proxy_Port", os.environ["PROXY"]),
                            ("Proxy", "NoProxy", "127.0.0.1:%s,localhost" % direct),
                            ("Main", "TimeOut", "10"), ("Main", "NoDate", "1"),
                            ("Main", "LastVisit", "0")]:
    if setting(ini, section, key) != value:
        sys.exit("%s is %r, expected %r" % (key, setting(ini, section, key), value))
EOF
if [ -n "${LP_ARTIFACTS:-}" ]; then
  mkdir -p "$LP_ARTIFACTS" && cp "$work/result.htm" "$LP_ARTIFACTS/run_peers_result.htm"
fi
echo "run_peers: ok"

#!/usr/bin/env bash
# Per-link cost on loopback. nginx serves N files (2,000 by default); the same
# N URLs are checked, one fresh connection each and one after another, by
#   linkpeek  `linkpeek -u` headless, Connections=1 (one at a time, as the
#             floor), with an anchor file of the N links
#             (every one is listed in its result page),
#   curl      `curl --http1.0 -s -o /dev/null -I` with all N URLs in one process,
#   floor     per_link_floor: connect, send linkpeek's request, read to the
#             close, close; nothing else.
#   linkpeek-0  the same run over an anchor file without http links: the
#             fixed cost of a run (start-up, the page, the settings written back).
#   linkpeek-https, curl-https  the same N files over https, TLS 1.3 as
#             today's servers speak it (nginx with a certificate of a CA made
#             here, trusted through CAFile= and --cacert), each link a fresh
#             connection. curl resumes the TLS session of the link before
#             (a session ticket); linkpeek makes a full handshake each time.
# Several rounds side by side; medians of wall time, CPU time and peak memory.
# The files live in a memory file system when there is one, so that disk
# flushes (the settings file is written safely, once per run) do not swing
# the figures.
#
#   bench/per_link_bench.sh [path/to/linkpeek] [links] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-2000}
rounds=${3:-7}
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$here/../tests/integration/lib_tls.sh"
tls_make_certs "$work/tls"

read -r port sport <<<"$(python3 -c 'import socket
s, t = socket.socket(), socket.socket()
s.bind(("127.0.0.1", 0)); t.bind(("127.0.0.1", 0))
print(s.getsockname()[1], t.getsockname()[1])')"
mkdir -p "$work/site" "$work/tmp"
python3 - "$work" "$port" "$links" "$sport" <<'EOF'
import os, sys
work, port, links, sport = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
urls = ["http://127.0.0.1:%s/page%05d.html" % (port, i) for i in range(links)]
surls = ["https://127.0.0.1:%s/page%05d.html" % (sport, i) for i in range(links)]
for i in range(links):
    path = "%s/site/page%05d.html" % (work, i)
    with open(path, "w") as f:
        f.write("<p>page %d</p>\n" % i)
    os.utime(path, (1700000000 + i, 1700000000 + i))
with open(work + "/anchors.htm", "w") as f:
    f.write("<HTML><BODY>\n")
    for i, url in enumerate(urls):
        f.write('<A HREF="%s">Page %d</A>\n' % (url, i))
    f.write("</BODY></HTML>\n")
with open(work + "/urls.txt", "w") as f:
    for i in range(links):
        f.write("127.0.0.1 %s /page%05d.html\n" % (port, i))
with open(work + "/curl.args", "w") as f:
    for url in urls:
        f.write("%s\n" % url)
with open(work + "/anchors-https.htm", "w") as f:
    f.write("<HTML><BODY>\n")
    for i, url in enumerate(surls):
        f.write('<A HREF="%s">Page %d</A>\n' % (url, i))
    f.write("</BODY></HTML>\n")
with open(work + "/curl-https.args", "w") as f:
    for url in surls:
        f.write("%s\n" % url)
EOF
echo '<A HREF="mailto:someone@example.com">No http link</A>' >"$work/none.htm"
cat >"$work/linkpeek.ini.in" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/result.htm
Date=
TimeOut=10
NoDate=1
LastVisit=0
Connections=1
History=none
PageStyle=classic
EOF
sed "s|/anchors.htm|/anchors-https.htm|; s|/result.htm|/result-https.htm|" "$work/linkpeek.ini.in" >"$work/linkpeek-https.ini.in"
echo "CAFile=$work/tls/ca.crt" >>"$work/linkpeek-https.ini.in"

cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$port;
        listen 127.0.0.1:$sport ssl;
        ssl_certificate $work/tls/good.crt;
        ssl_certificate_key $work/tls/good.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $work/site;
    }
}
EOF
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done

c++ -O2 -std=c++20 -o "$work/per_link_floor" "$here/per_link_floor.cpp"
c++ -O2 -std=c++20 -o "$work/per_link_rusage" "$here/per_link_rusage.cpp"

python3 - "$work" "$bin" >"$work/commands.json" <<'EOF'
import json, sys
work, linkpeek = sys.argv[1], sys.argv[2]
urls = open(work + "/urls.txt").read().split("\n")
curl = ["curl", "--http1.0", "-s", "-I", "-H", "Connection: close"]
for url in open(work + "/curl.args").read().split():
    curl += ["-o", "/dev/null", url]
curl_https = ["curl", "--http1.0", "-s", "-I", "-H", "Connection: close", "--cacert", work + "/tls/ca.crt"]
for url in open(work + "/curl-https.args").read().split():
    curl_https += ["-o", "/dev/null", url]
print(json.dumps([
    {"name": "floor", "argv": [work + "/per_link_floor", work + "/urls.txt"]},
    {"name": "curl", "argv": curl},
    {"name": "linkpeek", "argv": [linkpeek, "-u"],
     "env": {"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": work + "/linkpeek.ini"},
     "before": "cp %s/linkpeek.ini.in %s/linkpeek.ini" % (work, work)},
    {"name": "linkpeek-0", "argv": [linkpeek, "-u"], "links": 0,
     "env": {"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": work + "/linkpeek-0.ini"},
     "before": "sed 's|/anchors.htm|/none.htm|; s|/result.htm|/result-0.htm|' %s/linkpeek.ini.in >%s/linkpeek-0.ini" % (work, work)},
    {"name": "curl-https", "argv": curl_https},
    {"name": "linkpeek-https", "argv": [linkpeek, "-u"],
     "env": {"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": work + "/linkpeek-https.ini"},
     "before": "cp %s/linkpeek-https.ini.in %s/linkpeek-https.ini" % (work, work)},
]))
EOF

echo "per-link cost: $links links on loopback (nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(curl --version | head -1 | cut -d' ' -f1-2)), $rounds rounds"
python3 "$here/per_link_measure.py" "$work/per_link_rusage" "$rounds" "$links" "$work/commands.json"
# Each run checked every link: one modified entry each.
for result in result.htm result-https.htm; do
  listed=$(grep -c '<dt><b>Modified: </b>' "$work/$result" || true)
  if [ "$listed" -ne "$links" ]; then
    echo "linkpeek listed $listed of $links links in $result"; exit 1
  fi
done

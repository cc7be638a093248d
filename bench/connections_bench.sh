#!/usr/bin/env bash
# What connections cost: TLS handshakes, round trips and reuse, linkpeek side
# by side with curl on nginx over TLS (TLS 1.3, certificates of a CA made
# here), loopback only. Each part runs its commands side by side over a few
# rounds and gives medians of wall and CPU time, and from nginx the
# connections it accepted, the TLS handshakes made (full and resumed) on
# those that carried requests, the requests and their protocol.
#
#   a. one host, N https links (2,000 by default), no delay: linkpeek at its
#      defaults (Connections, PerHost not set) and with PerHost=4, against
#      curl with four transfers in parallel and its connections kept
#      (`--parallel --parallel-max 4 --parallel-immediate -I`), and curl made
#      to take a fresh connection per link (`Connection: close`), with and
#      without resuming its TLS sessions.
#   b. the same host through rtt_shim at RTT ms (50 by default) a round
#      trip, PerHost=4, RTT_LINKS links (N / 4 by default: today a link
#      costs three round trips here): linkpeek against the limit
#      RTT_LINKS x RTT / 4 plus one connection set-up (TCP and TLS, two round
#      trips) and against curl keeping its four connections; and on an nginx
#      that offers HTTP/2, `curl --http2 --parallel --parallel-max 4` (four
#      streams on one connection) and linkpeek (the protocol column says
#      what it spoke). No warm-up run: round trips do not warm up.
#   c. many hosts, fresh connections: N links over 127.0.1.1-128, first on
#      delay_server (http, answers after 50 ms, closes) against the limit
#      N x 50 ms / 32, then on nginx over https with keep-alive off; linkpeek
#      at its defaults, and BASE beside it when given.
#   d. a bookmarks-like mix: N links over 600 hosts (127.0.2.1 .. 127.0.4.100),
#      a third of them on 20 hosts, in a fixed shuffled order, on nginx over
#      https offering HTTP/2: linkpeek at its defaults, and BASE beside it.
#
#   bench/connections_bench.sh [path/to/linkpeek] [links] [rounds]
#
# Environment: BASE=path/to/another/linkpeek (parts c and d, side by side),
# RTT_MS (50), RTT_LINKS (links / 4; 2000 measures against 2,000 x RTT / 4
# itself). About five minutes at the defaults, six with BASE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-2000}
rounds=${3:-3}
rtt_ms=${RTT_MS:-50}
rtt_links=${RTT_LINKS:-$((links / 4))}
base=${BASE:-}
[ -n "$base" ] && base=$(realpath "$base")
for tool in curl nginx openssl python3 c++; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps installs it)"; exit 1; }
done
[ "$links" -ge 20 ] && [ "$rtt_links" -ge 4 ] || { echo "links must be at least 20 (and RTT_LINKS 4)"; exit 1; }
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
pids=() shims=()
cleanup() {
  local pid
  for pid in "${shims[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++20 -o "$work/rtt_shim" "$here/rtt_shim.cpp"
c++ -O2 -std=c++20 -pthread -o "$work/delay_server" "$here/delay_server.cpp"
c++ -O2 -std=c++20 -o "$work/per_link_rusage" "$here/per_link_rusage.cpp"

nginx_version=$(nginx -v 2>&1 | sed 's|.*nginx/||; s| .*||')
h2=1
nginx -V 2>&1 | grep -q -- --with-http_v2_module || h2=
curl -V | grep -q HTTP2 || h2=
# nginx 1.25.1 turned HTTP/2 on with a directive of the server; before, with
# a parameter of the listen directive.
if printf '%s\n' 1.25.1 "$nginx_version" | sort -V -C; then
  h2_listen="" h2_server="http2 on;"
else
  h2_listen=" http2" h2_server=""
fi
[ -n "$h2" ] || h2_listen="" h2_server=""

many=() mix=()
for i in $(seq 1 128); do many+=("127.0.1.$i"); done
for i in $(seq 0 599); do mix+=("127.0.$((2 + i / 250)).$((1 + i % 250))"); done
san() { local a s=""; for a in "$@"; do s+="${s:+,}IP:$a"; done; echo "$s"; }

# The CA and the certificates: the tests' own helpers. "good" carries
# 127.0.0.1; the many hosts and the mix have one certificate each with
# their addresses (the links name hosts by address: no resolver, no
# /etc/hosts).
. "$here/../tests/integration/lib_tls.sh"
tls_make_certs "$work/tls"
_tls_leaf "$work/tls" many ca "$(san "${many[@]}")"
_tls_leaf "$work/tls" mix ca "$(san "${mix[@]}")"

read -r p_h1 p_h2 p_many p_mix p_status <<<"$(python3 -c 'import socket
held = [socket.socket() for _ in range(5)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))')"

mkdir -p "$work/site" "$work/tmp"
chmod go+rx "$work" "$work/site"  # root's nginx runs its workers as nobody
python3 - "$work/site" "$links" <<'EOF'
import os, sys
site, links = sys.argv[1], int(sys.argv[2])
for i in range(links):
    path = "%s/page%05d.html" % (site, i)
    with open(path, "w") as f:
        f.write("<p>page %d</p>\n" % i)
    os.utime(path, (1700000000 + i, 1700000000 + i))
EOF

{
  echo "daemon off;"
  echo "worker_processes 4;  # one process saturates before the clients do"
  echo "worker_rlimit_nofile 16384;"
  echo "error_log $work/nginx-error.log;"
  echo "pid $work/nginx.pid;"
  echo "events { worker_connections 8192; }"
  echo "http {"
  echo "    log_format conns '\$connection \$connection_requests \$ssl_session_reused \$server_protocol \$status';"
  echo "    access_log $work/access.log conns;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "    ${t}_temp_path $work/tmp;"; done
  echo "    root $work/site;"
  echo "    keepalive_requests 1000000;"
  echo "    keepalive_timeout 75s;"
  echo "    ssl_protocols TLSv1.2 TLSv1.3;"
  echo "    ssl_session_cache shared:bench:10m;"
  echo "    ssl_certificate $work/tls/good.crt;"
  echo "    ssl_certificate_key $work/tls/good.key;"
  echo "    server { listen 127.0.0.1:$p_h1 ssl backlog=4096; }"
  if [ -n "$h2" ]; then
    echo "    server { listen 127.0.0.1:$p_h2 ssl$h2_listen backlog=4096; $h2_server }"
  fi
  echo "    server {"
  for a in "${many[@]}"; do echo "        listen $a:$p_many ssl backlog=4096;"; done
  echo "        ssl_certificate $work/tls/many.crt;"
  echo "        ssl_certificate_key $work/tls/many.key;"
  echo "        keepalive_timeout 0;"
  echo "    }"
  echo "    server {"
  for a in "${mix[@]}"; do echo "        listen $a:$p_mix ssl$h2_listen backlog=4096;"; done
  echo "        $h2_server"
  echo "        ssl_certificate $work/tls/mix.crt;"
  echo "        ssl_certificate_key $work/tls/mix.key;"
  echo "    }"
  echo "    server {"
  echo "        listen 127.0.0.1:$p_status;"
  echo "        access_log off;"
  echo "        location = /status { stub_status; }"
  echo "    }"
  echo "}"
} >"$work/nginx.conf"
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
pids+=($!)
status_url="http://127.0.0.1:$p_status/status"
for _ in $(seq 200); do
  curl -sf -o /dev/null "$status_url" && break
  sleep 0.05
done
curl -sf -o /dev/null "$status_url" || { cat "$work/nginx-error.log"; echo "nginx did not start"; exit 1; }
curl -sf -o /dev/null --cacert "$work/tls/ca.crt" "https://127.0.0.1:$p_h1/page00000.html" ||
  { echo "nginx does not serve the pages over https"; exit 1; }

start_shim() {  # start_shim NAME TARGET_PORT: sets $shim_port
  rm -f "$work/$1.port"
  "$work/rtt_shim" --listen 127.0.0.1:0 --target "127.0.0.1:$2" --rtt-ms "$rtt_ms" \
    --lifetime 7200 --port-file "$work/$1.port" 2>"$work/$1.log" &
  shims+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.05; done
  shim_port=$(cat "$work/$1.port")
}
start_shim shim-h1 "$p_h1"
shim_h1=$shim_port
shim_h2=
if [ -n "$h2" ]; then
  start_shim shim-h2 "$p_h2"
  shim_h2=$shim_port
fi
rm -f "$work/delay.port"
"$work/delay_server" "$work/delay.port" 50 128 7200 2>"$work/delay.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/delay.port" ] && break; sleep 0.05; done
p_delay=$(cat "$work/delay.port")

# Anchor files and curl's URL lists, one pair for each set of links.
python3 - "$work" "$links" "$rtt_links" "$p_h1" "$p_h2" "$shim_h1" "${shim_h2:-0}" \
  "$p_delay" "$p_many" "$p_mix" "${many[*]}" "${mix[*]}" <<'EOF'
import random, sys
work = sys.argv[1]
links, rtt_links = int(sys.argv[2]), int(sys.argv[3])
p_h1, p_h2, shim_h1, shim_h2, p_delay, p_many, p_mix = sys.argv[4:11]
many, mix = sys.argv[11].split(), sys.argv[12].split()

def write(name, urls):
    with open("%s/%s.htm" % (work, name), "w") as f:
        f.write("<HTML><BODY>\n")
        for i, url in enumerate(urls):
            f.write('<A HREF="%s">Page %d</A>\n' % (url, i))
        f.write("</BODY></HTML>\n")
    with open("%s/%s.curl" % (work, name), "w") as f:
        for url in urls:
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)

page = lambda i: "/page%05d.html" % i
write("one", ["https://127.0.0.1:%s%s" % (p_h1, page(i)) for i in range(links)])
write("rtt-h1", ["https://127.0.0.1:%s%s" % (shim_h1, page(i)) for i in range(rtt_links)])
write("rtt-h2", ["https://127.0.0.1:%s%s" % (shim_h2, page(i)) for i in range(rtt_links)])
write("many-http", ["http://%s:%s%s" % (many[i % 128], p_delay, page(i)) for i in range(links)])
write("many-https", ["https://%s:%s%s" % (many[i % 128], p_many, page(i)) for i in range(links)])
# A third of the links on 20 hosts, the rest over the other 580.
big = links // 3
hosts = [mix[i % 20] for i in range(big)] + [mix[20 + i % 580] for i in range(links - big)]
random.Random(31).shuffle(hosts)
write("mix", ["https://%s:%s%s" % (h, p_mix, page(i)) for i, h in enumerate(hosts)])
EOF
echo '<A HREF="mailto:someone@example.com">No http link</A>' >"$work/none.htm"

lp_ini() {  # lp_ini FILE ANCHORS [KEY=VALUE...]: settings for a run, result FILE.htm
  local file=$1 anchors=$2
  shift 2
  {
    echo "[Main]"
    echo "LocalAnchor=$work/$anchors.htm"
    echo "Result=$work/$file-result.htm"
    echo "Date="
    echo "TimeOut=30"
    echo "NoDate=1"
    echo "LastVisit=0"
    echo "History=none"
    echo "PageStyle=classic"
    echo "CAFile=$work/tls/ca.crt"
    local kv
    for kv in "$@"; do echo "$kv"; done
  } >"$work/$file.ini.in"
}
cmd_lp() {  # cmd_lp NAME FILE BIN [LINKS]: a linkpeek run with FILE's settings
  python3 - "$work" "$@" <<'EOF'
import json, sys
work, name, file, binary = sys.argv[1:5]
ini = "%s/%s.ini" % (work, file)
command = {"name": name, "argv": [binary, "-u"],
           "env": {"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": ini},
           "before": "cp %s.in %s" % (ini, ini), "result": "%s/%s-result.htm" % (work, file)}
if len(sys.argv) > 5:
    command["links"] = int(sys.argv[5])
print(json.dumps(command))
EOF
}
cmd_curl() {  # cmd_curl NAME URLS [CURL ARGS...]
  python3 - "$work" "$@" <<'EOF'
import json, sys
work, name, urls = sys.argv[1:4]
print(json.dumps({"name": name, "argv": ["curl", "-s", "-I", "--cacert", work + "/tls/ca.crt"] +
                  sys.argv[4:] + ["-K", "%s/%s.curl" % (work, urls)]}))
EOF
}
measure() {  # measure TITLE LINKS WARMUP LOG LIMIT RATIOS COMMAND...
  python3 - "$status_url" "$@" >"$work/part.json" <<'EOF'
import json, sys
status, title, links, warmup, log, limit, ratios = sys.argv[1:8]
print(json.dumps({"title": title, "links": int(links), "warmup": warmup == "1",
                  "log": log or None, "status": status if log else None,
                  "limit": float(limit) if limit else None,
                  "ratios": [r.split("/") for r in ratios.split()],
                  "commands": [json.loads(c) for c in sys.argv[8:]]}))
EOF
  python3 "$here/connections_measure.py" "$work/per_link_rusage" "$rounds" "$work/part.json"
}
add_base() {  # add_base FILE ANCHORS: the BASE run beside linkpeek's in rows, when given
  [ -n "$base" ] || return 0
  lp_ini "$1" "$2"
  rows+=("$(cmd_lp base "$1" "$base")")
}

echo "connections: $links links ($rtt_links through the shim at $rtt_ms ms), $rounds rounds;" \
  "nginx $nginx_version (4 workers, TLS 1.3), $(curl --version | head -1 | cut -d' ' -f1-2)," \
  "$(openssl version | cut -d' ' -f1-2)"
echo "linkpeek: $bin${base:+; BASE: $base}"
[ -n "$h2" ] || echo "(nginx or curl without HTTP/2: the HTTP/2 rows are left out)"
echo

log=$work/access.log
lp_ini a-default one
lp_ini a-ph4 one PerHost=4
lp_ini a-0 none
curl4=(--parallel --parallel-max 4 --parallel-immediate)
measure "a. one host, $links https links, loopback, no shim (linkpeek: Connections, PerHost not set; PerHost=4)" \
  "$links" 1 "$log" "" \
  "linkpeek/curl-keepalive linkpeek-ph4/curl-keepalive linkpeek/curl-fresh curl-fresh/curl-keepalive" \
  "$(cmd_lp linkpeek a-default "$bin")" \
  "$(cmd_lp linkpeek-ph4 a-ph4 "$bin")" \
  "$(cmd_lp linkpeek-0 a-0 "$bin" 0)" \
  "$(cmd_curl curl-keepalive one --http1.1 "${curl4[@]}")" \
  "$(cmd_curl curl-fresh one --http1.1 "${curl4[@]}" -H "Connection: close")" \
  "$(cmd_curl curl-fresh-nosess one --http1.1 "${curl4[@]}" -H "Connection: close" --no-sessionid)"

limit=$(python3 -c "print($rtt_links * $rtt_ms / 1000 / 4 + 2 * $rtt_ms / 1000)")
lp_ini b-h1 rtt-h1 PerHost=4
rows=("$(cmd_lp linkpeek b-h1 "$bin" "$rtt_links")"
      "$(cmd_curl curl-keepalive rtt-h1 --http1.1 "${curl4[@]}")")
if [ -n "$h2" ]; then
  lp_ini b-h2 rtt-h2 PerHost=4
  rows+=("$(cmd_curl curl-h2 rtt-h2 --http2 --parallel --parallel-max 4)"
         "$(cmd_lp linkpeek-h2srv b-h2 "$bin" "$rtt_links")")
fi
measure "b. one host through rtt_shim at $rtt_ms ms RTT, $rtt_links https links, PerHost=4 (limit: links x RTT / 4 + 2 RTT)" \
  "$rtt_links" 0 "$log" "$limit" \
  "linkpeek/limit curl-keepalive/limit linkpeek/curl-keepalive curl-h2/limit linkpeek-h2srv/limit linkpeek-h2srv/curl-h2" \
  "${rows[@]}"
# The shims say how late they were once they end.
for pid in "${shims[@]}"; do kill "$pid"; wait "$pid" || true; done
shims=()
sed 's/^/  /' "$work"/shim-*.log
echo

lp_ini c-http many-http
rows=("$(cmd_lp linkpeek c-http "$bin")")
add_base c-http-base many-http
measure "c. many hosts, fresh connections: $links http links over 127.0.1.1-128 on delay_server (50 ms; limit links x 50 ms / 32)" \
  "$links" 1 "" "$(python3 -c "print($links * 0.05 / 32)")" "linkpeek/limit base/limit linkpeek/base" \
  "${rows[@]}"

lp_ini c-https many-https
rows=("$(cmd_lp linkpeek c-https "$bin")")
add_base c-https-base many-https
measure "c. many hosts, fresh connections: $links https links over 127.0.1.1-128 on nginx, keep-alive off" \
  "$links" 1 "$log" "" "linkpeek/base" "${rows[@]}"

lp_ini d-mix mix
rows=("$(cmd_lp linkpeek d-mix "$bin")")
add_base d-mix-base mix
measure "d. a bookmarks-like mix: $links https links over 600 hosts, a third of them on 20${h2:+ (nginx offers HTTP/2)}" \
  "$links" 1 "$log" "" "linkpeek/base" "${rows[@]}"
[ -n "$base" ] || echo "(BASE not given: set BASE=path/to/linkpeek to run another build beside)"

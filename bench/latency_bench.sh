#!/usr/bin/env bash
# Latency-bound runs: N links (500 by default) spread over 127.0.1.1..128 on
# delay_server, which answers each request DELAY ms after it came. For each
# delay (50 and 200 ms) and each number in flight K (32 and 128), side by
# side in one run:
#   limit     N x delay / K, the least any client with K in flight can take
#   linkpeek  `linkpeek -u` headless, Connections=K, PerHost=4 (about four
#             links a host, so the per-host limit does not bind)
#   curl      curl --parallel --parallel-immediate --parallel-max K over the
#             same URLs (HEAD, HTTP/1.0, one connection each)
#   floor     latency_floor: one thread, one epoll set, K in flight, the
#             same request, no parsing and no page: what the machine and the
#             server add to the limit for any client with K in flight
# Medians of wall time over a few rounds. linkpeek's fixed cost (a run over no
# http link) is shown apart; the ratios are of whole runs, start-up included.
#
#   bench/latency_bench.sh [path/to/linkpeek] [links] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-500}
rounds=${3:-3}
command -v curl >/dev/null || { echo "needs curl (apt-get install curl)"; exit 1; }
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}
trap 'stop_server; rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -pthread -o "$work/delay_server" "$here/delay_server.cpp"
c++ -O2 -std=c++20 -o "$work/per_link_rusage" "$here/per_link_rusage.cpp"
c++ -O2 -std=c++20 -o "$work/latency_floor" "$here/latency_floor.cpp"
echo '<A HREF="mailto:someone@example.com">No http link</A>' >"$work/none.htm"

echo "latency-bound: $links links over 128 loopback hosts, $rounds rounds, medians of wall s"
printf '%-7s %5s %9s %9s %9s %9s %11s %11s %12s %10s\n' delay K limit linkpeek curl floor "lp/limit" "curl/limit" "floor/limit" "lp/curl"
for delay in 50 200; do
  rm -f "$work/port"
  "$work/delay_server" "$work/port" "$delay" 128 900 2>"$work/server.log" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
  python3 - "$work" "$links" "$port" <<'PY'
import sys
work, links, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
urls = ["http://127.0.1.%d:%s/page%05d" % (i % 128 + 1, port, i) for i in range(links)]
with open(work + "/anchors.htm", "w") as f:
    f.write("<HTML><BODY>\n")
    for i, url in enumerate(urls):
        f.write('<A HREF="%s">Page %d</A>\n' % (url, i))
    f.write("</BODY></HTML>\n")
with open(work + "/curl.cfg", "w") as f:
    for url in urls:
        f.write('url = "%s"\noutput = "/dev/null"\n' % url)
with open(work + "/urls.txt", "w") as f:
    for i in range(links):
        f.write("127.0.1.%d %s /page%05d\n" % (i % 128 + 1, port, i))
PY
  for k in 32 128; do
    cat >"$work/lp.ini.in" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/result.htm
Date=
TimeOut=30
NoDate=1
LastVisit=0
History=none
PageStyle=classic
Connections=$k
PerHost=4
EOF
    sed "s|$work/anchors.htm|$work/none.htm|; s|/result.htm|/result-0.htm|" "$work/lp.ini.in" >"$work/lp0.ini.in"
    python3 - "$work" "$bin" "$k" >"$work/commands.json" <<'PY'
import json, sys
work, linkpeek, k = sys.argv[1], sys.argv[2], sys.argv[3]
env = {"LINKPEEK_HEADLESS": "1"}
print(json.dumps([
    {"name": "linkpeek", "argv": [linkpeek, "-u"],
     "env": dict(env, LINKPEEK_INI=work + "/lp.ini"),
     "before": "cp %s/lp.ini.in %s/lp.ini" % (work, work)},
    {"name": "linkpeek-0", "argv": [linkpeek, "-u"], "links": 0,
     "env": dict(env, LINKPEEK_INI=work + "/lp0.ini"),
     "before": "cp %s/lp0.ini.in %s/lp0.ini" % (work, work)},
    {"name": "curl", "argv": ["curl", "--parallel", "--parallel-immediate", "--parallel-max", k,
                              "--http1.0", "-s", "-I", "-K", work + "/curl.cfg"]},
    {"name": "floor", "argv": [work + "/latency_floor", work + "/urls.txt", k]},
]))
PY
    python3 "$here/per_link_measure.py" "$work/per_link_rusage" "$rounds" "$links" \
      "$work/commands.json" "$work/medians.json" >"$work/measure.log"
    listed=$(grep -c '<dt><b>Modified: </b>' "$work/result.htm" || true)
    [ "$listed" -eq "$links" ] || { echo "linkpeek listed $listed of $links links"; exit 1; }
    python3 - "$work/medians.json" "$links" "$delay" "$k" <<'PY'
import json, sys
med = json.load(open(sys.argv[1]))
n, delay, k = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
limit = n * delay / 1000.0 / k
lp, lp0, curl, floor = med["linkpeek"][0], med["linkpeek-0"][0], med["curl"][0], med["floor"][0]
print("%4d ms %5d %9.3f %9.3f %9.3f %9.3f %10.2fx %10.2fx %11.2fx %9.2fx   (linkpeek fixed %.3f s; without it %.2fx)" % (
    delay, k, limit, lp, curl, floor, lp / limit, curl / limit, floor / limit, lp / curl, lp0,
    (lp - lp0) / limit))
PY
  done
  stop_server
done

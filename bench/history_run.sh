#!/usr/bin/env bash
# What the history costs a whole run: the real binary over N links (100,000 by
# default) on loopback nginx, with a history that already holds every link
# (each run looks every link up, compares and records it) against the same
# run with History=none, side by side in alternating rounds. Reports the wall
# time per link of each, the median of the pairs' ratios, and the history
# file's size per link. Every link answers 200 with a date and an ETag, older
# than the run's date, so the page lists nothing and the runs differ only in
# the history.
#
# PER_HOST (a fourth argument) sets PerHost=, for the case where the per-host
# limit does not bind (a bookmarks file spread over many hosts): the runs are
# then fast enough for the history's own work to show.
#
#   bench/history_run.sh [path/to/linkpeek] [links] [rounds] [per-host]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-100000}
rounds=${3:-5}
per_host=${4:-}
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
# The history lives on a disk, as a user's does.
disk=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$disk"
}
trap cleanup EXIT
command -v nginx >/dev/null || { echo "nginx is needed (scripts/install-deps installs it)"; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 4;
worker_rlimit_nofile 4096;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 2048; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$port backlog=1024;
        location / {
            add_header Last-Modified "Tue, 05 Mar 2024 10:00:00 GMT";
            add_header ETag "\"v1\"";
            return 200 "";
        }
    }
}
EOF
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done

python3 - "$work/anchors.htm" "$port" "$links" <<'EOF'
import sys
path, port, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "w") as f:
    f.write("<HTML><BODY>\n")
    for i in range(n):
        f.write('<A HREF="http://127.0.0.1:%s/page%06d.html">Page %d</A>\n' % (port, i, i))
    f.write("</BODY></HTML>\n")
EOF
for kind in history none; do
  if [ "$kind" = history ]; then history="$disk/history.sqlite3"; else history=none; fi
  cat >"$work/$kind.ini.in" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/result-$kind.htm
Date=Tue Jan 01 00:00:00 2030
TimeOut=10
NoDate=0
LastVisit=0
History=$history
PageStyle=classic
EOF
  if [ -n "$per_host" ]; then printf 'PerHost=%s\n' "$per_host" >>"$work/$kind.ini.in"; fi
done

run() {  # run KIND: one run over all links; prints its wall seconds
  cp "$work/$1.ini.in" "$work/$1.ini"
  python3 - "$bin" "$work/$1.ini" <<'EOF'
import os, subprocess, sys, time
env = dict(os.environ, LINKPEEK_HEADLESS="1", LINKPEEK_INI=sys.argv[2])
start = time.perf_counter()
subprocess.run([sys.argv[1], "-u", "--quiet"], env=env, check=True)
print("%.3f" % (time.perf_counter() - start))
EOF
}

echo "history cost: $links links on loopback nginx, $rounds rounds${per_host:+, PerHost=$per_host} (history on $(df -P "$disk" | awk 'NR==2 {print $1}'))"
first=$(run history)
echo "first run (the history is filled): ${first} s"
: >"$work/times"
for r in $(seq "$rounds"); do
  # Alternate which goes first, so drifts of the machine fall on both.
  if [ $((r % 2)) -eq 1 ]; then order="history none"; else order="none history"; fi
  for kind in $order; do
    echo "$r $kind $(run "$kind")" >>"$work/times"
  done
done
size=$(stat -c %s "$disk/history.sqlite3")
for f in "$disk"/history.sqlite3-*; do [ -f "$f" ] && size=$((size + $(stat -c %s "$f"))); done
python3 - "$work/times" "$links" "$size" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
links, size = int(sys.argv[2]), int(sys.argv[3])
t = {}
for r, kind, secs in rows:
    t.setdefault(kind, {})[r] = float(secs)
ratios = [t["history"][r] / t["none"][r] for r in t["history"]]
for kind in ("none", "history"):
    v = list(t[kind].values())
    print("%-8s median %.3f s  %.2f us/link  (%s)" % (kind, statistics.median(v),
          statistics.median(v) / links * 1e6, " ".join("%.2f" % x for x in v)))
print("history / none, wall per link: median %.3fx (pairs: %s); target at most 1.10x" %
      (statistics.median(ratios), " ".join("%.3f" % x for x in ratios)))
print("history file: %d bytes, %.0f bytes per link; target under 300" % (size, size / links))
EOF

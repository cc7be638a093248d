# Shared by the bench scripts: an nginx on loopback over N small files with
# known mtimes, and anchor files and settings for linkpeek runs over them.
# Source it after setting $work (a scratch directory, removed by the caller).
#
#   nginx_start LINKS [REDIRECTS]  serves /pageNNNNN.html (LINKS files) and,
#                                  with REDIRECTS, /moveNNNNN.html as a 301 to
#                                  its page; sets $port and $nginx_pid
#   nginx_stop
#   anchors_file PATH LINKS [PREFIX]  an anchor file of LINKS links to
#                                  /PREFIXNNNNN.html (PREFIX "page" or "move")
#   linkpeek_ini PATH ANCHORS RESULT [KEY=VALUE...]  settings for a run

nginx_pid=
port=

nginx_start() {
  local links=$1 redirects=${2:-0}
  port=$(python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/site" "$work/tmp"
  # The workers may run as another user than the master (root's nginx runs
  # them as nobody): they must be able to read the site.
  chmod go+rx "$work" "$work/site"
  python3 - "$work/site" "$links" <<'EOF'
import os, sys
site, links = sys.argv[1], int(sys.argv[2])
for i in range(links):
    path = "%s/page%05d.html" % (site, i)
    with open(path, "w") as f:
        f.write("<p>page %d</p>\n" % i)
    os.utime(path, (1700000000 + i, 1700000000 + i))
EOF
  local moves=""
  if [ "$redirects" != 0 ]; then
    moves='location ~ ^/move(\d+)\.html$ { return 301 http://127.0.0.1:'$port'/page$1.html; }'
  fi
  cat >"$work/nginx.conf" <<EOF
daemon off;
# Four workers: one process saturates before a client with 32 in flight does.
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
        root $work/site;
        $moves
    }
}
EOF
  nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.05
  done
  # A page that cannot be served (403, 404) would be a fast answer measured
  # in place of the real one.
  local status
  status=$(exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'HEAD /page00000.html HTTP/1.0\r\n\r\n' >&3 && head -c 12 <&3) || true
  [ "$status" = "HTTP/1.1 200" ] && return 0
  echo "nginx did not start or does not serve the pages (${status:-no answer})" >&2
  return 1
}

nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
  fi
}

anchors_file() {
  python3 - "$1" "$2" "$port" "${3:-page}" <<'EOF'
import sys
path, links, port, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(path, "w") as f:
    f.write("<HTML><BODY>\n")
    for i in range(links):
        f.write('<A HREF="http://127.0.0.1:%s/%s%05d.html">Page %d</A>\n' % (port, prefix, i, i))
    f.write("</BODY></HTML>\n")
EOF
}

linkpeek_ini() {
  local path=$1 anchors=$2 result=$3
  shift 3
  {
    echo "[Main]"
    echo "LocalAnchor=$anchors"
    echo "Result=$result"
    echo "Date="
    echo "TimeOut=10"
    echo "NoDate=1"
    echo "LastVisit=0"
    echo "History=none"
    echo "PageStyle=classic"
    for kv in "$@"; do echo "$kv"; done
  } >"$path"
}

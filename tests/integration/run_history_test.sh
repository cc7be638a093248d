#!/usr/bin/env bash
# `linkpeek -u` twice over one history, against a scripted server whose
# answers change in between and that sends ETags and sizes but no
# Last-Modified (as dynamic pages do): the second page lists what changed
# and says how long a link has been failing. History=none writes no file
# and keeps the page as it is without a memory. Last, a run killed with
# SIGKILL in the middle of a few hundred links leaves a history that opens,
# with every link answered more than a second before the kill.
set -euo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Answers by path from answers.json (read at every request, so the test
# changes them between runs); every answer is logged with its time.
cat >"$work/server.py" <<'EOF'
import json, socket, sys, threading, time
work = sys.argv[1]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(256)
open(work + "/port", "w").write(str(listener.getsockname()[1]))
lock = threading.Lock()
def handle(conn):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(4096)
            if not piece:
                return
            data += piece
        path = data.split(b" ")[1].decode()
        answers = json.load(open(work + "/answers.json"))
        answer = answers.get(path, answers.get("*", "HTTP/1.0 404 Not Found\r\n\r\n"))
        time.sleep(answers.get("delay", 0))
        conn.sendall(answer.encode())
        with lock, open(work + "/answered.log", "a") as f:
            f.write("%f %s\n" % (time.time(), path))
    finally:
        conn.close()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=handle, args=(conn,), daemon=True).start()
EOF
python3 "$work/server.py" "$work" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

answers() {  # etag size fail-status
  cat >"$work/answers.json" <<EOF
{"/etag": "HTTP/1.0 200 OK\r\nETag: \"$1\"\r\n\r\n",
 "/same": "HTTP/1.0 200 OK\r\nETag: W/\"same\"\r\n\r\n",
 "/size": "HTTP/1.0 200 OK\r\nContent-Length: $2\r\n\r\n",
 "/none": "HTTP/1.0 200 OK\r\nServer: scripted\r\n\r\n",
 "/fail": "HTTP/1.0 $3\r\n\r\n"}
EOF
}
cat >"$work/anchors.htm" <<EOF
<DL><DT><A HREF="$base/etag">ETag</A>
<DT><A HREF="$base/same">Same</A>
<DT><A HREF="$base/size">Size</A>
<DT><A HREF="$base/none">None</A>
<DT><A HREF="$base/fail">Fail</A></DL>
EOF
ini() {  # name, history value
  cat >"$work/$1.ini" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/$1.htm
Date=
TimeOut=5
NoDate=1
LastVisit=0
History=$2
PageStyle=classic
EOF
}
run() {  # ini name
  local status=0
  TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/$1.ini "$bin" -u >/dev/null 2>"$work/$1.err" || status=$?
  if [ $status -ne 0 ] || [ -s "$work/$1.err" ]; then
    echo "run $1 ended with $status:"; cat "$work/$1.err"; exit 1
  fi
}

ini first "$work/history.sqlite3"
answers 1 10 "404 Not Found"
run first
cp "$work/first.ini" "$work/second.ini"
sed -i "s|^Result=.*|Result=$work/second.htm|" "$work/second.ini"
answers 2 20 "404 Not Found"
run second
ini none none
run none

WORK=$work BASE=$base python3 - <<'EOF'
import os, re, sqlite3, sys
work, base = os.environ["WORK"], os.environ["BASE"]
def entries(name):
    page = open("%s/%s.htm" % (work, name), encoding="latin-1", newline="").read()
    return re.findall(r'<li><A HREF="([^"]*)">[^<]*</A><dl>\r\n(.*?)</dl>', page)
first = entries("first")
second = entries("second")
since = re.search(r"changed since (\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}) \(ETag\)",
                  "".join(e[1] for e in second))
if not since:
    sys.exit("no ETag change in the second page: %r" % second)
date = since.group(1)
expected = [
    (base + "/etag", "<dt><b>Modified: </b>changed since %s (ETag)" % date),
    (base + "/size", "<dt><b>Modified: </b>changed since %s (size)" % date),
    (base + "/none", "<dt><b>Modified: </b>N/A"),
    (base + "/fail", "<dt><b>Error: </b>404. Not Found (failing since %s, 2 runs)" % date),
]
if second != expected:
    sys.exit("second page:\n%r\nexpected:\n%r" % (second, expected))
na = [(base + p, "<dt><b>Modified: </b>N/A") for p in ("/etag", "/same", "/size", "/none")]
if first != na + [(base + "/fail", "<dt><b>Error: </b>404. Not Found")]:
    sys.exit("first page: %r" % first)
if entries("none") != first:
    sys.exit("History=none: %r" % entries("none"))
if os.path.exists(work + "/none.htm") and any(n.startswith("history") and n != "history.sqlite3"
                                              for n in os.listdir(work)):
    sys.exit("History=none wrote a history: %r" % os.listdir(work))
rows = sqlite3.connect(work + "/history.sqlite3").execute(
    "SELECT url, failures FROM link ORDER BY url").fetchall()
if rows != sorted([(base + p, 2 if p == "/fail" else 0)
                   for p in ("/etag", "/same", "/size", "/none", "/fail")]):
    sys.exit("history rows: %r" % rows)
EOF

# Killed in the middle: 400 links answered 10 ms apart, killed after 2 s.
python3 - "$work" "$base" <<'EOF'
import json, sys
work, base = sys.argv[1], sys.argv[2]
with open(work + "/many-links.htm", "w") as f:
    for i in range(400):
        f.write('<A HREF="%s/p%03d">p%03d</A>\n' % (base, i, i))
json.dump({"*": "HTTP/1.0 200 OK\r\nETag: \"x\"\r\n\r\n", "delay": 0.01},
          open(work + "/answers.json", "w"))
EOF
ini many "$work/killed.sqlite3"
sed -i "s|^LocalAnchor=.*|LocalAnchor=$work/many-links.htm|" "$work/many.ini"
printf 'Connections=1\n' >>"$work/many.ini"
rm -f "$work/answered.log"
TZ=UTC LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/many.ini "$bin" -u >/dev/null 2>&1 &
victim=$!
sleep 2
kill -9 $victim
wait $victim 2>/dev/null || true
killed_at=$(date +%s.%N)
WORK=$work KILLED=$killed_at python3 - <<'EOF'
import os, sqlite3, sys
work, killed = os.environ["WORK"], float(os.environ["KILLED"])
answered = [line.split() for line in open(work + "/answered.log")]
safe = {path for t, path in answered if float(t) < killed - 1.2}
if len(safe) < 20:
    sys.exit("too few links answered before the kill to tell: %d" % len(safe))
db = sqlite3.connect(work + "/killed.sqlite3")
if db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
    sys.exit("the killed history is damaged")
kept = {url.rsplit("/", 1)[1] for (url,) in db.execute("SELECT url FROM link")}
lost = sorted(p.lstrip("/") for p in safe) 
lost = [p for p in lost if p not in kept]
if lost:
    sys.exit("%d links answered over a second before the kill are not in the history: %s"
             % (len(lost), lost[:10]))
EOF
echo "run_history: ok"

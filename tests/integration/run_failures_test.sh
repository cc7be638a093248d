#!/usr/bin/env bash
# The reasons a retrieval fails for, over the real binary (`linkpeek -u`):
# one run per row against the loopback servers of fault_responder.py, each
# page compared byte for byte: its error entry says why, and only a real
# time-out counts under "Retrievals timed out:". (Skip needs a user; the
# in-process tests of the run press it.)
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
responder=
cleanup() {
  if [ -n "$responder" ]; then kill "$responder" 2>/dev/null || true; wait "$responder" 2>/dev/null || true; fi
  if [ -n "${LP_ARTIFACTS:-}" ]; then
    mkdir -p "$LP_ARTIFACTS/run_failures" && cp "$work"/*.htm "$work"/*.log "$LP_ARTIFACTS/run_failures/" 2>/dev/null || true
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/fault_responder.py" "$work/ports.json" "$work/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$work/ports.json" ] && break; sleep 0.05; done
[ -s "$work/ports.json" ] || { echo "the responder did not start"; exit 1; }
# port_refused=..., port_reset=..., one variable per server
eval "$(python3 -c 'import json, sys
for k, v in json.load(open(sys.argv[1])).items(): print("port_%s=%d" % (k, v))' "$work/ports.json")"

# The name lookup knows this file's names first; nowhere.invalid is not among
# them, and no resolver knows that name.
printf '# for the test\n127.0.0.1\treset.test  Empty.Test # two names\n' >"$work/hosts"

# name | URL | TimeOut | error entry | counted as timed out
rows=(
  "refused|http://127.0.0.1:$port_refused/doc|10|Connection refused|0"
  "not found|http://nowhere.invalid:$port_http/doc|10|Host not found|0"
  "reset|http://reset.test:$port_reset/doc|10|Connection reset|0"
  "empty answer|http://empty.test:$port_empty/doc|10|No answer from the server|0"
  "time-out|http://127.0.0.1:$port_silent/doc|1|Retrieval timed out|1"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name url timeout _ <<<"$row"
  file=${name// /-}
  echo "<A HREF=\"$url\">$name</A>" >"$work/$file-anchors.htm"
  cat >"$work/$file.ini" <<EOF
[Main]
LocalAnchor=$work/$file-anchors.htm
Result=$work/$file.htm
PageStyle=classic
Date=Sat Jan 01 00:00:00 2000
TimeOut=$timeout
NoDate=1
LastVisit=0
History=none
EOF
  status=0
  TZ=UTC LINKPEEK_HOSTS=$work/hosts LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/$file.ini \
    timeout 60 "$bin" -u --quiet >"$work/$file.out" 2>&1 || status=$?
  if [ $status -ne 0 ] || [ -s "$work/$file.out" ]; then
    echo "$name: linkpeek -u ended with $status:"; cat "$work/$file.out"; exit 1
  fi
done

# Each page as expected; and the servers that read saw the whole request: the
# reset and the empty answer came after it, not instead of it.
printf '%s\n' "${rows[@]}" >"$work/rows"
WORK=$work PORT=$port_reset PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import json, os, sys
from run_page import *

work = os.environ["WORK"]
failed = []
for row in open(work + "/rows").read().splitlines():
    name, url, timeout, reason, counted = row.split("|")
    file = name.replace(" ", "-")
    try:
        compare("%s/%s.htm" % (work, file), page(
            "%s/%s-anchors.htm" % (work, file), "Sat Jan 01 00:00:00 2000", False, True,
            int(timeout), [entry(url, name, error(reason))],
            contacted=1, displayed=1, timed_out=int(counted), known_modified=0, known_visited=0))
    except SystemExit as e:
        print("%s: %s" % (name, e))
        failed.append(name)
if failed:
    sys.exit("failed: " + ", ".join(failed))

seen = {}
for line in open(work + "/requests.log"):
    r = json.loads(line)
    seen[r["server"]] = r["request"]
want = ("HEAD /doc HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: reset.test:%s\r\n\r\n"
        % os.environ["PORT"])
if seen.get("reset") != want:
    sys.exit("the reset server read %r, expected %r" % (seen.get("reset"), want))
if not seen.get("empty", "").startswith("HEAD /doc HTTP/1.0\r\n"):
    sys.exit("the empty server read %r" % seen.get("empty"))
EOF

# Descriptors short for all the links in flight: the run takes fewer at once,
# and no link fails for it.
for i in $(seq 100); do echo "<A HREF=\"http://127.0.0.1:$port_late/doc$i\">$i</A>"; done >"$work/many-anchors.htm"
cat >"$work/many.ini" <<EOF
[Main]
LocalAnchor=$work/many-anchors.htm
Result=$work/many.htm
PageStyle=classic
Date=
History=none
Connections=64
PerHost=64
EOF
summary=$(ulimit -n 40 && LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/many.ini timeout 60 "$bin" -u)
[ "$summary" = "100 links: 100 modified, 0 moved, 0 failed, 0 not checked — result page: $work/many.htm" ] ||
  { echo "few descriptors: $summary"; exit 1; }
echo "run_failures: ok"

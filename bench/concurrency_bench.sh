#!/usr/bin/env bash
# Loopback nginx, a fresh connection per link, N links (10,000 by default):
#   floor        per_link_floor, one link after another (see per_link_bench.sh)
#   linkpeek     `linkpeek -u` headless, Connections=1: its per-link CPU (user
#                + system, its fixed cost taken off) against the floor's
#   linkpeek-0   the same run over an anchor file without http links (fixed cost)
#   linkpeek-c32 Connections=32 (PerHost=32, since every link is on one host):
#                its wall time against Connections=1
# Several rounds side by side; medians.
#
#   bench/concurrency_bench.sh [path/to/linkpeek] [links] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-10000}
rounds=${3:-5}
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
. "$here/lib_nginx.sh"
trap 'nginx_stop; rm -rf "$work"' EXIT
nginx_start "$links"
anchors_file "$work/anchors.htm" "$links"
echo '<A HREF="mailto:someone@example.com">No http link</A>' >"$work/none.htm"
python3 - "$work/urls.txt" "$links" "$port" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write("127.0.0.1 %s /page%05d.html\n" % (sys.argv[3], i))
PY
linkpeek_ini "$work/c1.ini.in" "$work/anchors.htm" "$work/c1.htm" Connections=1 PerHost=1
linkpeek_ini "$work/c0.ini.in" "$work/none.htm" "$work/c0.htm" Connections=1 PerHost=1
linkpeek_ini "$work/c32.ini.in" "$work/anchors.htm" "$work/c32.htm" Connections=32 PerHost=32
c++ -O2 -std=c++20 -o "$work/per_link_floor" "$here/per_link_floor.cpp"
c++ -O2 -std=c++20 -o "$work/per_link_rusage" "$here/per_link_rusage.cpp"

python3 - "$work" "$bin" >"$work/commands.json" <<'PY'
import json, sys
work, linkpeek = sys.argv[1], sys.argv[2]
def run(name, ini, **extra):
    d = {"name": name, "argv": [linkpeek, "-u"],
         "env": {"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": "%s/%s.ini" % (work, ini)},
         "before": "cp %s/%s.ini.in %s/%s.ini" % (work, ini, work, ini)}
    d.update(extra)
    return d
print(json.dumps([
    {"name": "floor", "argv": [work + "/per_link_floor", work + "/urls.txt"]},
    run("linkpeek", "c1"),
    run("linkpeek-0", "c0", links=0),
    run("linkpeek-c32", "c32"),
]))
PY
echo "concurrency and per-link CPU: $links links on loopback nginx, $rounds rounds"
python3 "$here/per_link_measure.py" "$work/per_link_rusage" "$rounds" "$links" "$work/commands.json"
for result in c1.htm c32.htm; do
  listed=$(grep -c '<dt><b>Modified: </b>' "$work/$result" || true)
  [ "$listed" -eq "$links" ] || { echo "linkpeek listed $listed of $links links in $result"; exit 1; }
done

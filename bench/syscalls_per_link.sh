#!/usr/bin/env bash
# System calls per link: `strace -f -c` over a headless run of N links on
# loopback nginx (one at a time, a fresh connection each), minus a run over an
# anchor file without http links, divided by N. Prints the calls per link by
# name for both runs, so what a change saved (or added) shows by name.
#
#   bench/syscalls_per_link.sh [path/to/linkpeek] [links] [connections]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-2000}
connections=${3:-1}
command -v strace >/dev/null || { echo "needs strace (apt-get install strace)"; exit 1; }
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
. "$here/lib_nginx.sh"
trap 'nginx_stop; rm -rf "$work"' EXIT
nginx_start "$links"
anchors_file "$work/anchors.htm" "$links"
echo '<A HREF="mailto:someone@example.com">No http link</A>' >"$work/none.htm"

# count NAME ANCHORS: strace's table of one run in $work/NAME.strace
count() {
  linkpeek_ini "$work/$1.ini" "$2" "$work/$1-result.htm" "Connections=$connections"
  LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/$1.ini strace -f -c -o "$work/$1.strace" "$bin" -u \
    >/dev/null 2>&1
}
count zero "$work/none.htm"
count links "$work/anchors.htm"
listed=$(grep -c '<dt><b>Modified: </b>' "$work/links-result.htm" || true)
[ "$listed" -eq "$links" ] || { echo "listed $listed of $links links"; exit 1; }

python3 - "$work/zero.strace" "$work/links.strace" "$links" "$connections" <<'EOF'
import re, sys

def table(path):
    calls = {}
    for line in open(path):
        f = line.split()
        # usecs/call, calls, [errors,] name; the total line has no usecs/call
        if len(f) >= 5 and re.match(r"^[\d.]+$", f[0]) and not line.startswith("100.00"):
            name = f[-1]
            calls[name] = calls.get(name, 0) + int(f[3])
    return calls

zero, full, n, conns = table(sys.argv[1]), table(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
print("system calls: %d links (Connections=%s) minus a run of 0 links, per link" % (n, conns))
rows = sorted(set(zero) | set(full), key=lambda k: -(full.get(k, 0) - zero.get(k, 0)))
for name in rows:
    d = (full.get(name, 0) - zero.get(name, 0)) / n
    if abs(d) >= 0.005:
        print("  %-18s %6.2f" % (name, d))
total = (sum(full.values()) - sum(zero.values())) / n
print("  %-18s %6.2f   (fixed: %d calls in the run of 0 links)" % ("total", total, sum(zero.values())))
EOF

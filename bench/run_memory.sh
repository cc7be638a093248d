#!/usr/bin/env bash
# Peak memory of whole unattended runs over N links (100,000 by default):
#   ftp       N anchors none of them http: loaded, passed over, listed
#   http      N http links on loopback nginx (Connections=32, PerHost=32),
#             every one answered and listed as modified; no history
#   http+hist the same with the history (SQLite) beside the settings
# Peak resident memory from /usr/bin/time; the classic result page (the only
# page the program writes today). With HEAPTRACK=1 each run is also recorded
# by heaptrack, and its summary (peak heap, the biggest holders) is printed.
#
#   bench/run_memory.sh [path/to/linkpeek] [links]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-100000}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)"; exit 1; }
if [ -n "${HEAPTRACK:-}" ]; then
  command -v heaptrack >/dev/null || { echo "needs heaptrack (apt-get install heaptrack)"; exit 1; }
fi
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
. "$here/lib_nginx.sh"
trap 'nginx_stop; rm -rf "$work"' EXIT
nginx_start "$links"
anchors_file "$work/http.htm" "$links"
python3 - "$work/ftp.htm" "$links" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("<HTML><BODY>\n")
    for i in range(int(sys.argv[2])):
        f.write('<A HREF="ftp://files%d.example.com/pub/page%05d.html">Page %d</A>\n' % (i % 100, i, i))
    f.write("</BODY></HTML>\n")
PY

# measure NAME ANCHORS HISTORY: peak of one run, its time, and what it listed.
measure() {
  mkdir -p "$work/$1"
  linkpeek_ini "$work/$1/linkpeek.ini" "$2" "$work/$1/result.htm" Connections=32 PerHost=32
  if [ "$3" = yes ]; then sed -i '/^History=/d' "$work/$1/linkpeek.ini"; fi
  local prefix=()
  if [ -n "${HEAPTRACK:-}" ]; then prefix=(heaptrack -o "$work/$1/heap"); fi
  LINKPEEK_HEADLESS=1 LINKPEEK_INI=$work/$1/linkpeek.ini /usr/bin/time -f '%M %e' -o "$work/$1/time" \
    "${prefix[@]}" "$bin" -u >/dev/null 2>"$work/$1/stderr" || { cat "$work/$1/stderr"; exit 1; }
  read -r kib secs <"$work/$1/time"
  local listed
  listed=$(grep -c '<dt>' "$work/$1/result.htm" || true)
  printf '%-10s %8d links  peak %7.1f MB  %7.0f bytes/link  %6.2f s  (%d entries)\n' \
    "$1" "$links" "$(echo "$kib" | awk '{print $1 * 1024 / 1e6}')" \
    "$(echo "$kib $links" | awk '{print $1 * 1024 / $2}')" "$secs" "$listed"
  if [ -n "${HEAPTRACK:-}" ]; then
    heaptrack_print "$work/$1/heap".*.zst 2>/dev/null | grep -E "^peak heap memory|^peak RSS" || true
    heaptrack_print --print-peaks 1 --print-allocators 0 --print-temporary 0 --print-leaks 0 \
      --peak-limit 8 "$work/$1/heap".*.zst 2>/dev/null | sed -n '/^MOST MEMORY CONSUMED/,/^$/p' | head -40 || true
  fi
}
echo "peak memory of runs over $links links (classic page)"
measure ftp "$work/ftp.htm" no
measure http "$work/http.htm" no
measure http+hist "$work/http.htm" yes

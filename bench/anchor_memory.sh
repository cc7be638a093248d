#!/usr/bin/env bash
# Peak memory of a whole unattended run over a large bookmarks export, against
# the file's size: N anchors (2,000,000 by default) in nested folders, each
# with ADD_DATE and LAST_MODIFIED as browsers write them, none of them http
# (so no network is needed and every anchor is loaded, judged and counted).
# Also one anchor whose HREF is 200 MB, which must not take its size.
#
#   bench/anchor_memory.sh [path/to/linkpeek] [anchors]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
anchors=${2:-2000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LINKPEEK_HEADLESS=1

python3 - "$work/big.html" "$anchors" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n')
    for i in range(n):
        if i % 40 == 0:
            f.write('    <DT><H3 ADD_DATE="1600000000">Folder %d</H3>\n    <DL><p>\n' % i)
        f.write('        <DT><A HREF="ftp://www.example%d.com/some/path/page%d.html" '
                'ADD_DATE="1600000000" LAST_MODIFIED="1600000100">Some page title number %d</A>\n'
                % (i % 1000, i, i))
        if i % 40 == 39:
            f.write('    </DL><p>\n')
    f.write('</DL><p>\n')
with open(path.replace("big", "huge"), "w") as f:
    f.write('<A HREF="http://h/' + "x" * (200 * 1024 * 1024) + '">huge</A>\n')
PY

# measure NAME FILE: max RSS in KiB of one run over FILE.
measure() {
  printf '[Main]\nLocalAnchor=%s\nResult=%s\nHistory=none\nPageStyle=classic\nNoDate=1\n' "$2" "$work/$1.htm" >"$work/$1.ini"
  LINKPEEK_INI=$work/$1.ini /usr/bin/time -f '%M %e' -o "$work/$1.time" "$bin" -u >/dev/null 2>&1
  read -r kib secs <"$work/$1.time"
  local bytes
  bytes=$(stat -c %s "$2")
  awk -v n="$1" -v k="$kib" -v b="$bytes" -v s="$secs" -v a="$3" 'BEGIN {
    printf "%-6s file %7.1f MB  peak %7.1f MB  %.2fx the file  %s s", n, b / 1e6, k * 1024 / 1e6, k * 1024 / b, s
    if (a > 0) printf "  %.0f bytes/anchor", k * 1024 / a
    printf "\n" }'
}
measure big "$work/big.html" "$anchors"
measure huge "$work/huge.html" 0
grep -qF "URL too long" "$work/huge.htm" && echo "huge: listed as URL too long"

#!/usr/bin/env bash
# What a redirect costs as the list grows: loopback nginx answers /moveNNNNN
# with a 301 to /pageNNNNN, which linkpeek follows (one at a time). For a
# small list and a large one (1,000 and 16,000 links by default), a run over
# the moves and a run over the pages themselves; the extra CPU per link of a
# redirect is (moves - pages) / N. A redirect looks its target up in the
# list, so a lookup that grew with the list would show here as the larger
# list's extra rising.
#
#   bench/redirect_bench.sh [path/to/linkpeek] [small] [large] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
small=${2:-1000}
large=${3:-16000}
rounds=${4:-3}
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
. "$here/lib_nginx.sh"
trap 'nginx_stop; rm -rf "$work"' EXIT
nginx_start "$large" redirects
c++ -O2 -std=c++20 -o "$work/per_link_rusage" "$here/per_link_rusage.cpp"
for n in "$small" "$large"; do
  for kind in page move; do
    anchors_file "$work/$kind-$n.htm" "$n" "$kind"
    linkpeek_ini "$work/$kind-$n.ini.in" "$work/$kind-$n.htm" "$work/$kind-$n-result.htm" Connections=1
  done
done
python3 - "$work" "$bin" "$small" "$large" >"$work/commands.json" <<'PY'
import json, sys
work, linkpeek, small, large = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
commands = []
for n in (small, large):
    for kind in ("page", "move"):
        name = "%s-%s" % (kind, n)
        commands.append({"name": name, "argv": [linkpeek, "-u"], "links": int(n),
                         "env": {"LINKPEEK_HEADLESS": "1", "LINKPEEK_INI": "%s/%s.ini" % (work, name)},
                         "before": "cp %s/%s.ini.in %s/%s.ini" % (work, name, work, name)})
print(json.dumps(commands))
PY
echo "redirects: $small and $large links on loopback nginx, one at a time, $rounds rounds"
python3 "$here/per_link_measure.py" "$work/per_link_rusage" "$rounds" "$large" \
  "$work/commands.json" "$work/medians.json"
for n in "$small" "$large"; do
  moved=$(grep -c 'moved permanently to' "$work/move-$n-result.htm" || true)
  [ "$moved" -ge "$n" ] || { echo "move-$n: $moved of $n links listed as moved"; exit 1; }
done
python3 - "$work/medians.json" "$small" "$large" <<'PY'
import json, sys
med, small, large = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
extra = {}
for n in (small, large):
    extra[n] = (med["move-" + n][1] - med["page-" + n][1]) / int(n)
    print("%6s links: a redirect costs %.1f us of CPU beyond its page" % (n, 1e6 * extra[n]))
print("large / small: %.2fx" % (extra[large] / extra[small]))
PY

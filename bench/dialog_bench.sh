#!/usr/bin/env bash
# The dialog's cost per link: N links (4,000 by default) on loopback nginx,
# one at a time, checked by `linkpeek -u` with its dialog shown on a virtual
# display (xvfb-run; an unattended run with a display shows the dialog) and by
# the headless host (LINKPEEK_HEADLESS=1), side by side in rounds. Each also
# runs over an anchor file without http links, so that start-up (Qt's, the
# window's) is taken off: per link = (wall of N links - wall of none) / N.
#
#   bench/dialog_bench.sh [path/to/linkpeek] [links] [rounds] [connections]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/linkpeek}")
links=${2:-4000}
rounds=${3:-5}
connections=${4:-1}
command -v xvfb-run >/dev/null || { echo "needs xvfb-run (apt-get install xvfb xauth)"; exit 1; }
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
. "$here/lib_nginx.sh"
trap 'nginx_stop; rm -rf "$work"' EXIT
nginx_start "$links"
anchors_file "$work/anchors.htm" "$links"
echo '<A HREF="mailto:someone@example.com">No http link</A>' >"$work/none.htm"
for mode in headless dialog; do
  linkpeek_ini "$work/$mode.ini.in" "$work/anchors.htm" "$work/$mode.htm" "Connections=$connections"
  linkpeek_ini "$work/$mode-0.ini.in" "$work/none.htm" "$work/$mode-0.htm" "Connections=$connections"
done
c++ -O2 -std=c++20 -o "$work/per_link_rusage" "$here/per_link_rusage.cpp"

python3 - "$work" "$bin" >"$work/commands.json" <<'PY'
import json, sys
work, linkpeek = sys.argv[1], sys.argv[2]
commands = []
for mode in ("headless", "dialog"):
    for suffix, links in (("", None), ("-0", 0)):
        name = mode + suffix
        env = {"LINKPEEK_INI": "%s/%s.ini" % (work, name)}
        argv = [linkpeek, "-u"]
        if mode == "headless":
            env["LINKPEEK_HEADLESS"] = "1"
        else:
            argv = ["env", "-u", "LINKPEEK_HEADLESS", "-u", "WAYLAND_DISPLAY"] + argv
        c = {"name": name, "argv": argv, "env": env,
             "before": "cp %s/%s.ini.in %s/%s.ini" % (work, name, work, name)}
        if links is not None:
            c["links"] = links
        commands.append(c)
print(json.dumps(commands))
PY
echo "dialog against headless: $links links on loopback nginx, Connections=$connections, $rounds rounds"
xvfb-run -a -s "-screen 0 1024x768x24" \
  python3 "$here/per_link_measure.py" "$work/per_link_rusage" "$rounds" "$links" \
  "$work/commands.json" "$work/medians.json"
for mode in headless dialog; do
  listed=$(grep -c '<dt><b>Modified: </b>' "$work/$mode.htm" || true)
  [ "$listed" -eq "$links" ] || { echo "$mode listed $listed of $links links"; exit 1; }
done
python3 - "$work/medians.json" "$links" <<'PY'
import json, sys
med, n = json.load(open(sys.argv[1])), int(sys.argv[2])
per = {m: (med[m][0] - med[m + "-0"][0]) / n for m in ("headless", "dialog")}
cpu = {m: (med[m][1] - med[m + "-0"][1]) / n for m in ("headless", "dialog")}
print("per link, start-up excluded: headless %.3f ms (cpu %.3f), dialog %.3f ms (cpu %.3f); "
      "dialog / headless wall %.2fx, cpu %.2fx" % (
          1e3 * per["headless"], 1e3 * cpu["headless"], 1e3 * per["dialog"], 1e3 * cpu["dialog"],
          per["dialog"] / per["headless"], cpu["dialog"] / cpu["headless"]))
PY

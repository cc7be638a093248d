#!/usr/bin/env bash
# The real binary on a (virtual) display: `linkpeek -u` against a loopback
# server shows its main dialog, runs, closes by itself and exits 0. A
# screenshot of the screen taken while the run goes on is kept as an
# artifact, and must show the classic dialog's grey (DialogStyle=classic);
# the same run in the desktop's look shows the desktop's colours and none of
# that grey, and neither writes DialogStyle. Then, as a person would:
# `linkpeek FILE` opens the dialog with FILE as its anchor file, Alt+S starts
# a run, and one Esc during it stops the run, finishes the page (marked as
# stopped) and closes the program; `linkpeek firefox` opens it with the
# browser's name in the anchor field.
set -euo pipefail
bin=$(realpath "$1")
artifacts=${LP_ARTIFACTS:-$PWD/artifacts}
mkdir -p "$artifacts"
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

for tool in xvfb-run import convert python3 xdotool openbox; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done

# Answers every request after a pause, so the run lasts long enough to be seen.
cat >"$work/server.py" <<'EOF'
import socket, sys, threading, time
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
log = open(sys.argv[2], "a", buffering=1)
def serve(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    log.write(data.split(b"\r\n")[0].decode("latin-1") + "\n")
    time.sleep(0.8)
    conn.sendall(b"HTTP/1.0 200 OK\r\nLast-Modified: Thu, 17 Aug 1995 12:30:45 GMT\r\n\r\n")
    conn.close()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
python3 "$work/server.py" "$work/port" "$work/requests.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

cat >"$work/anchors.html" <<EOF
<HTML><BODY>
<A HREF="http://127.0.0.1:$port/one">First page</A>
<A HREF="http://127.0.0.1:$port/two">Second page</A>
<A HREF="http://127.0.0.1:$port/three">Third page</A>
</BODY></HTML>
EOF
cat >"$work/linkpeek.ini" <<EOF
[Main]
LocalAnchor=$work/anchors.html
Result=$work/result.html
PageStyle=classic
DialogStyle=cLaSsIc
TimeOut=10
NoDate=1
LastVisit=0
EOF

# On the display: start the program, wait for its first request, take the
# screenshot while it waits for the answer, then wait for it to end.
cat >"$work/on_display.sh" <<'EOF'
set -u
"$BIN" -u >"$WORK/stdout" 2>"$WORK/stderr" &
pid=$!
for _ in $(seq 200); do [ -s "$WORK/requests.log" ] && break; sleep 0.05; done
sleep 0.3
import -window root "$WORK/screen.png" || echo "import failed" >>"$WORK/notes"
status=0
wait "$pid" || status=$?
echo "$status" >"$WORK/status"
EOF
env -u LINKPEEK_HEADLESS -u WAYLAND_DISPLAY LINKPEEK_INI="$work/linkpeek.ini" BIN="$bin" WORK="$work" \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/on_display.sh"

fail() { echo "ui_xvfb: $*"; cat "$work/stderr" 2>/dev/null || true; exit 1; }
[ -s "$work/status" ] || fail "the program did not end"
[ "$(cat "$work/status")" = 0 ] || fail "linkpeek -u ended with $(cat "$work/status")"
[ -s "$work/screen.png" ] || fail "no screenshot ($(cat "$work/notes" 2>/dev/null))"
cp "$work/screen.png" "$artifacts/ui_xvfb_run.png"

# The dialog was on screen: a good part of the screen is its grey background.
grey=$(convert "$work/screen.png" -fill white -opaque "rgb(192,192,192)" -fill black +opaque white \
  -format "%[fx:mean]" info:)
python3 -c "import sys; sys.exit(0 if float('$grey') > 0.1 else 1)" ||
  fail "no dialog on the screenshot (grey share $grey)"

grep -qx "DialogStyle=cLaSsIc" <(tr -d '\r' <"$work/linkpeek.ini") || fail "DialogStyle was rewritten"

[ "$(wc -l <"$work/requests.log")" -eq 3 ] || fail "expected 3 requests, got: $(cat "$work/requests.log")"
grep -q "End of run" "$work/result.html" || fail "the result page was not finished"
[ "$(grep -c "<dt><b>Modified: </b>Thu, 17 Aug 1995 12:30:45 GMT" "$work/result.html")" -eq 3 ] ||
  fail "the result page lacks the three modified entries"
grep -q "^Date=..." "$work/linkpeek.ini" || fail "the run's start time was not stored"
# The same run in the desktop's look (no DialogStyle): the style's own window
# colour, not the classic grey; the setting is not written.
share() {  # the share of the screenshot $1 in the colour $2
  convert "$1" -fill white -opaque "$2" -fill black +opaque white -format "%[fx:mean]" info:
}
sed -i '/^DialogStyle=/d' "$work/linkpeek.ini"
: >"$work/requests.log"
rm -f "$work/screen.png" "$work/status"
env -u LINKPEEK_HEADLESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE \
  LINKPEEK_INI="$work/linkpeek.ini" BIN="$bin" WORK="$work" \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/on_display.sh"
[ "$(cat "$work/status" 2>/dev/null)" = 0 ] ||
  fail "desktop look: linkpeek -u ended with $(cat "$work/status" 2>/dev/null)"
[ -s "$work/screen.png" ] || fail "desktop look: no screenshot"
cp "$work/screen.png" "$artifacts/ui_xvfb_run_desktop.png"
python3 -c "import sys; sys.exit(0 if float('$(share "$work/screen.png" "rgb(192,192,192)")') < 0.01 else 1)" ||
  fail "desktop look: the classic grey is on the screenshot"
python3 -c "import sys; sys.exit(0 if float('$(share "$work/screen.png" "rgb(239,239,239)")') > 0.1 else 1)" ||
  fail "desktop look: no dialog in the style's colours on the screenshot"
if grep -q "^DialogStyle" "$work/linkpeek.ini"; then fail "desktop look: DialogStyle was written"; fi

# Attended, with a file argument: the dialog opens with it; Esc during the run.
cat >"$work/other.html" <<EOF
<A HREF="http://127.0.0.1:$port/a">A</A><A HREF="http://127.0.0.1:$port/b">B</A>
<A HREF="http://127.0.0.1:$port/c">C</A><A HREF="http://127.0.0.1:$port/d">D</A>
EOF
cat >"$work/esc.ini" <<EOF
[Main]
LocalAnchor=$work/anchors.html
Result=$work/esc.html
TimeOut=10
NoDate=1
LastVisit=0
Connections=1
PageStyle=classic
EOF
: >"$work/requests.log"
cat >"$work/esc.sh" <<'EOF'
set -u
openbox >/dev/null 2>&1 &
sleep 0.5
"$BIN" "$WORK/other.html" >"$WORK/esc.out" 2>"$WORK/esc.err" &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Linkpeek$' | head -n 1)
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
sleep 0.3
xdotool key --clearmodifiers alt+s
for _ in $(seq 200); do [ -s "$WORK/requests.log" ] && break; sleep 0.05; done
sleep 0.2
import -window root "$WORK/esc-running.png" || true
xdotool key Escape
status=0
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && { echo "still running" >>"$WORK/notes"; kill "$pid"; }
wait "$pid" || status=$?
echo "$status" >"$WORK/esc-status"
EOF
env -u LINKPEEK_HEADLESS -u WAYLAND_DISPLAY LINKPEEK_INI="$work/esc.ini" BIN="$bin" WORK="$work" \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/esc.sh"
[ -f "$work/esc-running.png" ] && cp "$work/esc-running.png" "$artifacts/ui_xvfb_esc_running.png"
[ "$(cat "$work/esc-status" 2>/dev/null)" = 0 ] ||
  { cat "$work/esc.err"; fail "Esc: the program ended with $(cat "$work/esc-status" 2>/dev/null) $(cat "$work/notes" 2>/dev/null)"; }
grep -q "/a HTTP/1.0" "$work/requests.log" || fail "Esc: the run over the file argument did not start"
grep -q "/d HTTP/1.0" "$work/requests.log" && fail "Esc: the run went on to its end"
tr -d '\r' <"$work/esc.html" | grep -q "^URLs contacted:" || fail "Esc: the page has no statistics"
grep -q "Run stopped after 0 of 4 links." "$work/esc.html" || fail "Esc: the page is not marked as stopped"
tail -n 1 "$work/esc.html" | grep -q "</HTML>" || fail "Esc: the page is cut"
tr -d '\r' <"$work/esc.ini" | grep -qxF "LocalAnchor=$work/other.html" ||
  fail "Esc: the dialog did not open with the file argument: $(grep LocalAnchor "$work/esc.ini")"

# A browser's short name alone: the dialog opens with it in the anchor field
# (found or not: a run looks it up), and Done writes it back.
cat >"$work/name.sh" <<'EOF'
set -u
openbox >/dev/null 2>&1 &
sleep 0.5
"$BIN" firefox >"$WORK/name.out" 2>"$WORK/name.err" &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Linkpeek$' | head -n 1)
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
sleep 0.3
xdotool key --clearmodifiers alt+d
status=0
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && { echo "still running" >>"$WORK/notes"; kill "$pid"; }
wait "$pid" || status=$?
echo "$status" >"$WORK/name-status"
EOF
env -u LINKPEEK_HEADLESS -u WAYLAND_DISPLAY LINKPEEK_INI="$work/esc.ini" BIN="$bin" WORK="$work" \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/name.sh"
[ "$(cat "$work/name-status" 2>/dev/null)" = 0 ] ||
  { cat "$work/name.err"; fail "firefox: the program ended with $(cat "$work/name-status" 2>/dev/null) $(cat "$work/notes" 2>/dev/null)"; }
tr -d '\r' <"$work/esc.ini" | grep -qxF "LocalAnchor=firefox" ||
  fail "firefox: the dialog did not open with the name: $(grep LocalAnchor "$work/esc.ini")"
echo "ui_xvfb: ok (screenshots $artifacts/ui_xvfb_run.png, $artifacts/ui_xvfb_run_desktop.png, $artifacts/ui_xvfb_esc_running.png)"

#!/usr/bin/env bash
# The real binary without a display: the command line, the settings written
# back, the exit codes, and the application name as the message prefix.
# Usage: bash app_headless_test.sh path/to/linkpeek
set -uo pipefail

bin=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LINKPEEK_HEADLESS=1 HOME=$tmp/home
unset LINKPEEK_TEST_WINSOCK_FAIL LINKPEEK_TEST_TIMER_FAIL XDG_DATA_HOME
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME ARGS...: runs the binary with its own settings file; leaves the exit
# code in $rc and stderr in $tmp/NAME.err.
run() {
  local name=$1
  shift
  export LINKPEEK_INI=$tmp/$name.ini
  timeout 60 "$bin" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  rc=$?
}

expect_rc() { [ "$rc" -eq "$2" ] || fail "$1: exit code $rc, expected $2; stderr: $(cat "$tmp/$1.err")"; }
expect_err() { grep -qxF -- "$2" "$tmp/$1.err" || fail "$1: no line '$2' in stderr: $(cat "$tmp/$1.err")"; }
expect_no_err() { ! grep -qF -- "$2" "$tmp/$1.err" || fail "$1: unexpected '$2' in stderr"; }

bad_option="linkpeek: The only valid command line option is '-u': run unattended."
needs_display="linkpeek: needs a display, or -u to run unattended"

# No settings file, -u: the result page is the default one (said, and kept
# in the settings), the start fails (no anchor file) saying how to name one,
# and the defaults are written back in their order.
page=$tmp/home/.local/share/linkpeek/result.html
run defaults -u
expect_rc defaults 2
expect_err defaults "linkpeek: no result page was set; it goes to $page (Result= in the settings; --result FILE for one run)"
expect_err defaults "linkpeek: Error opening anchor file: no anchor file is set. Give one with --anchors FILE, or --anchors firefox (or chromium, chrome, brave, edge) for a browser's own bookmarks."
[ "$(wc -l <"$tmp/defaults.err")" -eq 2 ] || fail "defaults: stderr: $(cat "$tmp/defaults.err")"
if [ -f "$tmp/defaults.ini" ]; then
  main=$(sed -n '/^\[Main\]/,/^\[/p' "$tmp/defaults.ini" | grep '=' | tr -d '\r')
  expected="Result=$page"$'\nLocalAnchor=\nTimeOut=10\nNoDate=1\nLastVisit=1\nDate='
  [ "$main" = "$expected" ] || fail "defaults: [Main] section is:"$'\n'"$main"
else
  fail "defaults: no settings file written"
fi
# The next run writes the page there, its folder made, and says so only in
# its summary line.
printf '<A HREF="mailto:someone@example.com">Mail</A>\n' >"$tmp/first-run.htm"
run defaults -u --anchors "$tmp/first-run.htm"
expect_rc defaults 0
[ -s "$page" ] || fail "defaults: no page at $page"
[ -s "$tmp/defaults.err" ] && fail "defaults: said again: $(cat "$tmp/defaults.err")"
grep -qF "result page: $page" "$tmp/defaults.out" || fail "defaults: summary: $(cat "$tmp/defaults.out")"

# An option other than -u: message 5008, then the display message; attended,
# so nothing runs and nothing is written.
run badoption -x
expect_rc badoption 2
expect_err badoption "$bad_option"
expect_err badoption "$needs_display"
first=$(head -n 1 "$tmp/badoption.err")
[ "$first" = "$bad_option" ] || fail "badoption: 5008 must come first, got '$first'"
[ ! -f "$tmp/badoption.ini" ] || fail "badoption: settings written without a dialog"

# No option at all: only the display message.
run attended
expect_rc attended 2
expect_err attended "$needs_display"
[ "$(wc -l <"$tmp/attended.err")" -eq 1 ] || fail "attended: more than one message"

# report-u counts as unattended: a run over a link that is not http needs no
# network, finishes, exits 0 and stores its start time as the date.
cat >"$tmp/anchors.html" <<'EOF'
<HTML><BODY><A HREF="mailto:someone@example.com">mail</A></BODY></HTML>
EOF
cat >"$tmp/report.ini" <<EOF
; hand-written
[Main]
LocalAnchor=$tmp/anchors.html
Result=$tmp/result.html
TimeOut=5
[Unknown]
Key=kept
EOF
run report report-u
expect_rc report 0
expect_no_err report "$bad_option"
[ -s "$tmp/result.html" ] || fail "report: no result page"
grep -qE '^Date=[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$' "$tmp/report.ini" ||
  fail "report: Date is not the run's start time: $(grep '^Date' "$tmp/report.ini")"
grep -qxF '; hand-written' "$tmp/report.ini" || fail "report: comment lost"
grep -qxF 'Key=kept' "$tmp/report.ini" || fail "report: unknown key lost"
grep -qxF 'TimeOut=5' "$tmp/report.ini" || fail "report: TimeOut not written back"

# The caption (and so the message prefix) is the executable's file name.
ln -s "$bin" "$tmp/peek"
export LINKPEEK_INI=$tmp/renamed.ini
timeout 60 "$tmp/peek" >/dev/null 2>"$tmp/renamed.err"
grep -qxF "peek: needs a display, or -u to run unattended" "$tmp/renamed.err" ||
  fail "renamed: $(cat "$tmp/renamed.err")"

# The socket layer's start-up failing: message 111, exit 1, nothing read or written.
LINKPEEK_TEST_WINSOCK_FAIL=1 run winsock -u
expect_rc winsock 1
expect_err winsock "linkpeek: Winsock initialization failed"
[ ! -f "$tmp/winsock.ini" ] || fail "winsock: settings written"

# No timer left for a retrieval: the message, exit 1.
cat >"$tmp/http.html" <<'EOF'
<A HREF="http://127.0.0.1:9/">refused</A>
EOF
printf '[Main]\nLocalAnchor=%s\nResult=%s\n' "$tmp/http.html" "$tmp/timer.html" >"$tmp/timer.ini"
LINKPEEK_TEST_TIMER_FAIL=1 run timer -u
expect_rc timer 1
expect_err timer "linkpeek: Could not create timer"

# A page that cannot be written is no success: the reason on stderr, exit 2.
printf '[Main]\nLocalAnchor=%s\nResult=/dev/full\nHistory=none\n' "$tmp/anchors.html" >"$tmp/full.ini"
run full -u
expect_rc full 2
expect_err full "linkpeek: could not write the result file /dev/full: No space left on device"

# What cannot be used is told once, on one line: a time-out out of range
# (the Start says it; closing does not say it again), and a damaged history
# whose check finds many faults (moved aside; the run goes on).
python3 - "$tmp/damaged.sqlite3" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA application_id=1282304848")
db.execute("CREATE TABLE link (url TEXT PRIMARY KEY NOT NULL, first_seen INTEGER NOT NULL,"
           " last_check INTEGER NOT NULL, status INTEGER NOT NULL, reason TEXT, final_url TEXT,"
           " last_modified TEXT, etag TEXT, content_length INTEGER, validated INTEGER,"
           " changed INTEGER, failing_since INTEGER, failures INTEGER NOT NULL) WITHOUT ROWID")
db.executemany("INSERT INTO link (url, first_seen, last_check, status, failures) VALUES (?, 0, 0, 200, 0)",
               [("http://d.example/%d" % i,) for i in range(2000)])
db.execute("PRAGMA user_version=1")
db.commit()
db.close()
with open(sys.argv[1], "r+b") as f:  # cells of a page of links cleared
    f.seek(3 * 4096 + 8)
    f.write(b"\0" * 16)
EOF
printf '[Main]\nLocalAnchor=%s\nResult=%s\nTimeOut=90\nHistory=none\n' "$tmp/anchors.html" "$tmp/once.html" >"$tmp/timeout.ini"
printf '[Main]\nLocalAnchor=%s\nResult=%s\nHistory=%s\n' "$tmp/anchors.html" "$tmp/once.html" "$tmp/damaged.sqlite3" >"$tmp/damaged.ini"
while IFS='|' read -r name code pattern; do
  run "$name" -u
  expect_rc "$name" "$code"
  [ "$(wc -l <"$tmp/$name.err")" -eq 1 ] || fail "$name: not one line: $(cat "$tmp/$name.err")"
  grep -qxE -- "$pattern" "$tmp/$name.err" || fail "$name: stderr: $(cat "$tmp/$name.err")"
done <<EOF
timeout|2|linkpeek: Skip after: please enter a whole number of seconds from 0 to 60
damaged|0|linkpeek: The history $tmp/damaged.sqlite3 could not be read \(On tree page [0-9]+ cell [0-9]+: .*, and [0-9]+ more\); it was moved to $tmp/damaged.sqlite3.corrupt-[0-9]{8}-[0-9]{6} and a new history begun.
EOF

# A server that accepts and never answers keeps a run going for a while.
python3 "$(dirname "$0")/fault_responder.py" "$tmp/ports.json" "$tmp/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$tmp/ports.json" ] && break; sleep 0.05; done
silent=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["silent"])' "$tmp/ports.json")
printf '<A HREF="http://127.0.0.1:%s/">silent</A>\n' "$silent" >"$tmp/slow.html"
printf '[Main]\nLocalAnchor=%s\nResult=%s\nPageStyle=classic\nHistory=none\nTimeOut=3\n' "$tmp/slow.html" "$tmp/shared.html" >"$tmp/first.ini"
printf '[Main]\nLocalAnchor=%s\nResult=%s\nHistory=none\n' "$tmp/anchors.html" "$tmp/shared.html" >"$tmp/second.ini"

# Two runs, one result file: the second is refused while the first runs, the
# page before stays until the first ends, and then its page is whole.
echo "previous page" >"$tmp/shared.html"
LINKPEEK_INI=$tmp/first.ini timeout 60 "$bin" -u >/dev/null 2>"$tmp/first.err" &
first=$!
sleep 1
[ "$(cat "$tmp/shared.html")" = "previous page" ] || fail "shared: the page before is gone during the run"
run second -u
expect_rc second 2
expect_err second "linkpeek: Sharing violation on $tmp/shared.html: another program is writing it"
wait "$first"
rc=$?
expect_rc first 0
tail -n 1 "$tmp/shared.html" | grep -qF "</HTML>" || fail "shared: the first run's page is not whole"

# A run killed mid-way leaves the page before it, and no temporary.
cp "$tmp/shared.html" "$tmp/before.html"
LINKPEEK_INI=$tmp/first.ini "$bin" -u >/dev/null 2>&1 &
first=$!
sleep 1
kill -9 "$first"
{ wait "$first"; } 2>/dev/null
cmp -s "$tmp/shared.html" "$tmp/before.html" || fail "killed: the page before was not kept"
[ -z "$(find "$tmp" -name '.shared.html.*')" ] || fail "killed: a temporary was left"
kill "$responder"
wait "$responder" 2>/dev/null

# The dialog's module (beside the binary in a build tree) cannot be found: with
# a display wanted, the dialog is refused with the reason; -u goes on without it.
if [ -e "$(dirname "$bin")/linkpeek-qt.so" ]; then
  mkdir -p "$tmp/alone"
  cp "$bin" "$tmp/alone/linkpeek"
  printf '<A HREF="ftp://example.com/">ftp</A>\n' >"$tmp/alone.htm"
  printf '[Main]\nLocalAnchor=%s\nResult=%s\nHistory=none\n' "$tmp/alone.htm" "$tmp/alone.html" \
    >"$tmp/alone.ini"
  LINKPEEK_HEADLESS= DISPLAY=:99 LINKPEEK_INI=$tmp/alone.ini timeout 60 "$tmp/alone/linkpeek" \
    >/dev/null 2>"$tmp/nomodule.err"
  rc=$?
  expect_rc nomodule 2
  grep -qE "^linkpeek: the dialog cannot be shown: linkpeek-qt.so was found neither beside the program nor in /" \
    "$tmp/nomodule.err" || fail "nomodule: stderr: $(cat "$tmp/nomodule.err")"
  LINKPEEK_HEADLESS= DISPLAY=:99 LINKPEEK_INI=$tmp/alone.ini timeout 60 "$tmp/alone/linkpeek" -u --quiet \
    >/dev/null 2>"$tmp/nomodule-u.err"
  rc=$?
  expect_rc nomodule-u 0
  [ -s "$tmp/alone.html" ] || fail "nomodule-u: no result page"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"

#!/usr/bin/env bash
# The real binary without a display: the command line, the settings written
# back, the exit codes, and the application name as the message prefix.
# Usage: bash app_headless_test.sh path/to/linkpeek
set -uo pipefail

bin=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LINKPEEK_HEADLESS=1
unset LINKPEEK_TEST_WINSOCK_FAIL LINKPEEK_TEST_TIMER_FAIL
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

# No settings file, -u: the start fails (no anchor file), the message is on
# stderr, and the defaults are written back in their order.
run defaults -u
expect_rc defaults 2
expect_err defaults "linkpeek: Error opening anchor file."
if [ -f "$tmp/defaults.ini" ]; then
  main=$(sed -n '/^\[Main\]/,/^\[/p' "$tmp/defaults.ini" | grep '=' | tr -d '\r')
  expected=$'Result=\nLocalAnchor=\nTimeOut=10\nNoDate=1\nLastVisit=1\nDate='
  [ "$main" = "$expected" ] || fail "defaults: [Main] section is:"$'\n'"$main"
else
  fail "defaults: no settings file written"
fi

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

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"

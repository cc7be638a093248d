#!/usr/bin/env bash
# The desktop notification of an unattended run (--notify), against a
# notification service stub (notification_stub, built with the tests) on a
# session bus of the test's own: each case in a dbus-run-session of its own.
#   - a run that found something: one Notify with the counts, the icon, the
#     desktop entry and the action; the action taken opens the page (a fake
#     xdg-open on PATH records its arguments: the page's absolute path);
#   - the notice closed, or left alone until the wait is over (then replaced
#     by the same one without its action); an ActionInvoked from another peer
#     on the bus is not taken;
#   - a service without actions, or LINKPEEK_NOTIFY_WAIT=0: no action, no wait;
#   - nothing sent when the run found nothing, without --notify, without a
#     session bus (unset or unreachable), or with no service on the bus; the
#     run's exit code is the same either way.
# Usage: bash notify_test.sh path/to/linkpeek
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# ---------------------------------------------------------------- one case
# Inside dbus-run-session: $2 the case, $3 the stub's capabilities ("" for no
# stub), $4 its answer; the rest: the linkpeek command line after the binary.
if [ "${1:-}" = --inside ]; then
    name=$2 caps=$3 answer=$4
    shift 4
    if [ "$caps" != - ]; then
        "$STUB" "$WORK/$name.record" "$caps" "$answer" &
        stub=$!
        gdbus wait --session --timeout 10 org.freedesktop.Notifications ||
            fail "$name: the stub did not take its name"
    fi
    cd "$WORK/$name" || exit 1
    LINKPEEK_TRACE=$WORK/$name.trace timeout 60 "$LINKPEEK" "$@" >"$WORK/$name.out" 2>&1
    echo $? >"$WORK/$name.rc"
    [ -n "${stub:-}" ] && kill "$stub" 2>/dev/null
    exit 0
fi

# ---------------------------------------------------------------- outside
LINKPEEK=$(realpath "$1")
STUB=$(dirname "$LINKPEEK")/notification_stub
WORK=$(mktemp -d)
export LINKPEEK STUB WORK
for tool in dbus-run-session gdbus python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$STUB" ] || fail "no notification stub at $STUB"
responder=
cleanup() {
    if [ -n "$responder" ]; then kill "$responder" 2>/dev/null; wait "$responder" 2>/dev/null; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/run_responder.py" "$WORK/ports" "$WORK/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$WORK/ports" ] && break; sleep 0.05; done
read -r port _ <"$WORK/ports"
base="http://127.0.0.1:$port"

cat >"$WORK/found.htm" <<EOF
<DL><DT><A HREF="$base/modified">Modified</A>
<DT><A HREF="$base/old">Unchanged</A>
<DT><A HREF="$base/moved-new">Moved</A>
<DT><A HREF="$base/missing">Missing</A></DL>
EOF
cat >"$WORK/nothing.htm" <<EOF
<DL><DT><A HREF="$base/old">Unchanged</A></DL>
EOF
# The opener the action starts: records its arguments, one per line.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$OPENED"
EOF
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH" LINKPEEK_HEADLESS=1 TZ=UTC HOME=$WORK/home NETRC=
mkdir -p "$WORK/home"

failures=0
check() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run CASE BUS CAPS ANSWER ANCHORS [ARGS...]: linkpeek -u over ANCHORS with a
# result page page.html in the case's own folder, and ARGS. BUS: bus (a
# session bus of its own), none (DBUS_SESSION_BUS_ADDRESS unset), or an
# address to use as it is.
run() {
    local name=$1 bus=$2 caps=$3 answer=$4 anchors=$5
    shift 5
    mkdir -p "$WORK/$name"
    local args=(-u --quiet --anchors "$WORK/$anchors.htm" --result page.html
        --since "1 Jan 1994" --errors "$@")
    export OPENED=$WORK/$name.opened LINKPEEK_INI=$WORK/$name/linkpeek.ini
    case $bus in
    bus) dbus-run-session -- bash "$0" --inside "$name" "$caps" "$answer" "${args[@]}" ;;
    none) env -u DBUS_SESSION_BUS_ADDRESS bash "$0" --inside "$name" - - "${args[@]}" ;;
    *) DBUS_SESSION_BUS_ADDRESS=$bus bash "$0" --inside "$name" - - "${args[@]}" ;;
    esac
    rc=$(cat "$WORK/$name.rc" 2>/dev/null || echo none)
    [ "$rc" = 0 ] || check "$name: exit code $rc: $(cat "$WORK/$name.out")"
    [ -s "$WORK/$name/page.html" ] || check "$name: no result page"
}
notifies() { grep -c '^Notify' "$WORK/$1.record" 2>/dev/null || echo 0; }
field() { grep '^Notify' "$WORK/$1.record" | sed -n "${2}p" | tr '\t' '\n' | sed -n "s/^$3=//p"; }

summary="Linkpeek: 1 modified, 1 moved, 1 failed"

# The action taken: one notice, the page opened by its absolute path.
run invoke bus actions,body,body-markup invoke found --notify
[ "$(notifies invoke)" = 1 ] || check "invoke: $(cat "$WORK/invoke.record" 2>&1)"
[ "$(field invoke 1 app)" = Linkpeek ] || check "invoke: app $(field invoke 1 app)"
[ "$(field invoke 1 icon)" = linkpeek ] || check "invoke: icon $(field invoke 1 icon)"
[ "$(field invoke 1 summary)" = "$summary" ] || check "invoke: summary $(field invoke 1 summary)"
[ "$(field invoke 1 body)" = "4 links checked" ] || check "invoke: body $(field invoke 1 body)"
[ "$(field invoke 1 actions)" = "default|Open result page" ] ||
    check "invoke: actions $(field invoke 1 actions)"
[ "$(field invoke 1 hints)" = "desktop-entry,urgency" ] || check "invoke: hints $(field invoke 1 hints)"
for _ in $(seq 100); do [ -s "$WORK/invoke.opened" ] && break; sleep 0.05; done
[ "$(cat "$WORK/invoke.opened" 2>/dev/null)" = "$WORK/invoke/page.html" ] ||
    check "invoke: opened $(cat "$WORK/invoke.opened" 2>&1)"

# Closed by the user: nothing opened, no replacement.
run close bus actions,body close found --notify
[ "$(notifies close)" = 1 ] || check "close: $(cat "$WORK/close.record" 2>&1)"

# Left alone until the wait is over, and a signal from another peer that
# claims the action: the notice is replaced by one without the action.
for answer in none spoof; do
    LINKPEEK_NOTIFY_WAIT=1 run "$answer" bus actions,body "$answer" found --notify
    [ "$(notifies "$answer")" = 2 ] || check "$answer: $(cat "$WORK/$answer.record" 2>&1)"
    [ "$(field "$answer" 2 replaces)" = 1 ] || check "$answer: replaces $(field "$answer" 2 replaces)"
    [ "$(field "$answer" 2 actions)" = "" ] || check "$answer: actions $(field "$answer" 2 actions)"
    [ "$(field "$answer" 2 summary)" = "$summary" ] || check "$answer: summary"
done
[ -e "$WORK/close.opened" ] && check "close: the page was opened"
[ -e "$WORK/none.opened" ] && check "none: the page was opened"
[ -e "$WORK/spoof.opened" ] && check "spoof: another peer's signal opened the page"

# No action to offer: one notice without it, and no wait (the default wait
# of a minute would run into the run's time-out).
run noactions bus body invoke found --notify
LINKPEEK_NOTIFY_WAIT=0 run nowait bus actions,body invoke found --notify
for name in noactions nowait; do
    [ "$(notifies $name)" = 1 ] || check "$name: $(cat "$WORK/$name.record" 2>&1)"
    [ "$(field $name 1 actions)" = "" ] || check "$name: actions $(field $name 1 actions)"
    [ -e "$WORK/$name.opened" ] && check "$name: the page was opened"
done

# Nothing to tell, or not asked: the service hears nothing.
run nothing bus actions,body invoke nothing --notify
run notasked bus actions,body invoke found
for name in nothing notasked; do
    [ -e "$WORK/$name.record" ] && check "$name: notified: $(cat "$WORK/$name.record")"
done

# No bus, a bus that is not there, no service on the bus: the run ends as
# always, and the trace says why nothing was shown.
run nobus none - - found --notify
grep -q "no session bus" "$WORK/nobus.trace" || check "nobus: trace $(cat "$WORK/nobus.trace")"
run deadbus "unix:path=$WORK/no-such-bus" - - found --notify
grep -q "session bus not reachable" "$WORK/deadbus.trace" ||
    check "deadbus: trace $(cat "$WORK/deadbus.trace")"
run noservice bus - - found --notify
grep -q "GetCapabilities" "$WORK/noservice.trace" ||
    check "noservice: trace $(cat "$WORK/noservice.trace")"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "notify: all passed"

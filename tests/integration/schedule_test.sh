#!/usr/bin/env bash
# Scheduled runs: linkpeek --schedule and the systemd user units.
#   - against a fake systemctl on PATH that records its argument vectors:
#     daily, weekly and off make the calls they should and leave the drop-in
#     they should; no systemctl, no user manager, no installed timer and a
#     failing enable each give one line, exit 2, and change nothing;
#   - the installed units (cmake --install), and the drop-in weekly writes,
#     pass systemd-analyze verify;
#   - where a user manager can be started here (a mount namespace of its own,
#     as root): the real systemctl with the installed units, the timer's
#     calendar and state after each choice, and one run of the service: the
#     installed binary writes the page and notifies a stub on a session bus.
# Usage: bash schedule_test.sh path/to/linkpeek
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

failures=0
check() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# ------------------------------------------------- inside a user manager
# Run by unshare -m: $2 the work folder.
if [ "${1:-}" = --manager ]; then
    tmp=$2
    mount -t tmpfs none /run/systemd && mkdir -p /run/systemd/system || exit 77
    export HOME=$tmp/mhome XDG_RUNTIME_DIR=$tmp/mrun
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/systemd/user" "$XDG_CONFIG_HOME/linkpeek"
    chmod 700 "$XDG_RUNTIME_DIR"
    cp "$tmp/prefix/lib/systemd/user/"linkpeek.* "$XDG_DATA_HOME/systemd/user/"
    systemd=$(command -v systemd || echo /lib/systemd/systemd)
    "$systemd" --user >"$tmp/manager.log" 2>&1 &
    manager=$!
    up=
    for _ in $(seq 200); do
        systemctl --user show --property=Version >/dev/null 2>&1 && { up=1; break; }
        kill -0 $manager 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$up" ]; then
        kill $manager 2>/dev/null
        exit 77
    fi
    state() {
        systemctl --user show linkpeek.timer -p UnitFileState -p ActiveState -p TimersCalendar |
            sort | tr '\n' ' '
    }
    for when in weekly daily off; do
        "$LINKPEEK" --schedule $when >"$tmp/real-$when.out" 2>&1 ||
            check "real $when: $(cat "$tmp/real-$when.out")"
        s=$(state)
        case $when in
        weekly) want="ActiveState=active TimersCalendar={ OnCalendar=Mon \*-\*-\* 00:00:00 ;.*UnitFileState=enabled" ;;
        daily) want="ActiveState=active TimersCalendar={ OnCalendar=\*-\*-\* 00:00:00 ;.*UnitFileState=enabled" ;;
        off) want="ActiveState=inactive .*UnitFileState=disabled" ;;
        esac
        echo "$s" | grep -q "$want" || check "real $when: $s"
    done

    # One run of the service as the timer starts it, with the stored settings
    # and the session's bus, as a desktop hands them to the user manager.
    cat >"$XDG_CONFIG_HOME/linkpeek/linkpeek.ini" <<EOF
[Main]
LocalAnchor=$tmp/anchors.htm
Result=$tmp/service-page.html
Date=1 Jan 1994
NoDate=1
EOF
    dbus-run-session -- bash -c '
        "$0" "$1/service.record" actions,body close &
        stub=$!
        gdbus wait --session --timeout 10 org.freedesktop.Notifications || exit 1
        systemctl --user import-environment DBUS_SESSION_BUS_ADDRESS
        for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
            [ -n "${!v:-}" ] && systemctl --user import-environment $v
        done
        timeout 120 systemctl --user start linkpeek.service
        echo $? >"$1/service.rc"
        kill $stub' "$STUB" "$tmp"
    [ "$(cat "$tmp/service.rc" 2>/dev/null)" = 0 ] ||
        check "service run: $(systemctl --user show linkpeek.service -p Result -p ExecMainStatus |
            tr '\n' ' ')"
    [ -s "$tmp/service-page.html" ] || check "service run: no result page"
    grep -q $'^Notify\tapp=Linkpeek.*\tsummary=Linkpeek: 1 modified, 1 failed\t' \
        "$tmp/service.record" 2>/dev/null ||
        check "service run: notification $(cat "$tmp/service.record" 2>&1)"
    kill $manager
    wait $manager
    exit $((failures > 0))
fi

# ---------------------------------------------------------------- outside
LINKPEEK=$(realpath "$1")
BUILD=$(dirname "$LINKPEEK")
STUB=$BUILD/notification_stub
export LINKPEEK STUB
tmp=$(mktemp -d)
responder=
cleanup() {
    if [ -n "$responder" ]; then kill "$responder" 2>/dev/null; wait "$responder" 2>/dev/null; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
export TZ=UTC LINKPEEK_HEADLESS=1
TIMEOUT=$(command -v timeout)
dropin() { echo "$tmp/$1/config/systemd/user/linkpeek.timer.d/schedule.conf"; }

# The fake: records "$*" per call; FAKE_SYSTEMCTL names the call that fails
# and how (nobus: every call, as without a user manager).
mkdir -p "$tmp/bin"
cat >"$tmp/bin/systemctl" <<'EOF'
#!/bin/bash
printf '%s\n' "$*" >>"$CALLS"
case "${FAKE_SYSTEMCTL:-}" in
nobus) echo "Failed to connect to bus: No medium found" >&2; exit 1 ;;
notimer) [ "$2" = cat ] && { echo "No files found for linkpeek.timer." >&2; exit 1; } ;;
noenable) [ "$2" = enable ] && { echo "Failed to enable unit: Access denied" >&2; exit 1; } ;;
esac
exit 0
EOF
chmod +x "$tmp/bin/systemctl"

# sched CASE FAKE PATH WORD...: linkpeek WORD... with its own config home; the
# exit code in $rc, CASE.out, CASE.err, CASE.calls.
sched() {
    local name=$1 fake=$2 path=$3
    shift 3
    mkdir -p "$tmp/$name/config"
    [ -f "$tmp/$name.before" ] && mkdir -p "$(dirname "$(dropin "$name")")" &&
        cp "$tmp/$name.before" "$(dropin "$name")"
    CALLS=$tmp/$name.calls FAKE_SYSTEMCTL=$fake XDG_CONFIG_HOME=$tmp/$name/config PATH=$path \
        "$TIMEOUT" 30 "$LINKPEEK" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
    rc=$?
}
calls() { tr '\n' ';' <"$tmp/$1.calls" 2>/dev/null; }
on="--user show --property=Version;--user cat linkpeek.timer;--user daemon-reload;"
on+="--user enable linkpeek.timer;--user restart linkpeek.timer;"

for when in daily weekly; do
    sched $when "" "$tmp/bin:$PATH" --schedule $when
    [ $rc = 0 ] || check "$when: exit $rc: $(cat "$tmp/$when.err")"
    [ "$(calls $when)" = "$on" ] || check "$when: calls $(calls $when)"
    grep -qx "OnCalendar=$when" "$(dropin $when)" || check "$when: drop-in $(cat "$(dropin $when)")"
    [ "$(grep -c '^OnCalendar=' "$(dropin $when)")" = 2 ] || check "$when: the calendar is not reset"
    grep -q "runs $when from now on" "$tmp/$when.out" || check "$when: $(cat "$tmp/$when.out")"
done
# Off after weekly: the drop-in and its folder go, the timer is disabled.
cp "$(dropin weekly)" "$tmp/off.before"
sched off "" "$tmp/bin:$PATH" --schedule=off
[ $rc = 0 ] || check "off: exit $rc: $(cat "$tmp/off.err")"
[ "$(calls off)" = "--user show --property=Version;--user daemon-reload;--user disable --now linkpeek.timer;" ] ||
    check "off: calls $(calls off)"
[ -e "$(dirname "$(dropin off)")" ] && check "off: the drop-in is still there"

# No systemctl, no user manager, no timer installed: one line each, exit 2,
# nothing written. A failing enable puts back the drop-in that was there.
cp "$(dropin daily)" "$tmp/noenable.before"
reach="--schedule needs systemd's user manager, and none can be reached: systemctl"
for case in "nosystemctl|-|$tmp/empty|$reach is not on PATH" \
    "nobus|nobus|$tmp/bin:$PATH|$reach --user show --property=Version failed: Failed to connect to bus: No medium found" \
    "notimer|notimer|$tmp/bin:$PATH|linkpeek.timer is not installed where .*No files found" \
    "noenable|noenable|$tmp/bin:$PATH|systemctl --user enable linkpeek.timer failed: Failed to enable unit: Access denied"; do
    IFS='|' read -r name fake path message <<<"$case"
    sched "$name" "$fake" "$path" --schedule weekly
    [ $rc = 2 ] || check "$name: exit $rc"
    [ "$(wc -l <"$tmp/$name.err")" = 1 ] || check "$name: not one line: $(cat "$tmp/$name.err")"
    grep -q "^linkpeek: $message" "$tmp/$name.err" || check "$name: $(cat "$tmp/$name.err")"
    [ -s "$tmp/$name.out" ] && check "$name: stdout $(cat "$tmp/$name.out")"
done
for name in nosystemctl nobus notimer; do
    [ -e "$tmp/$name/config/systemd" ] && check "$name: wrote $(find "$tmp/$name/config")"
done
cmp -s "$tmp/noenable.before" "$(dropin noenable)" || check "noenable: the drop-in was not put back"
[ "$(calls noenable)" = "--user show --property=Version;--user cat linkpeek.timer;--user daemon-reload;--user enable linkpeek.timer;--user daemon-reload;" ] ||
    check "noenable: calls $(calls noenable)"
# A word that is not a choice is refused before systemctl is asked.
for args in "--schedule hourly" "--schedule" "--schedule daily -u"; do
    # shellcheck disable=SC2086
    sched bad "" "$tmp/bin:$PATH" $args
    [ $rc = 2 ] || check "$args: exit $rc"
    [ -e "$tmp/bad.calls" ] && check "$args: systemctl called: $(calls bad)"
done

# The units as installed, and with the weekly drop-in, pass verify.
if cmake --install "$BUILD" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1; then
    units=("$tmp/prefix/lib/systemd/user/linkpeek.service" "$tmp/prefix/lib/systemd/user/linkpeek.timer")
    grep -qx "ExecStart=$tmp/prefix/bin/linkpeek -u --quiet --since last-run --notify" "${units[0]}" ||
        check "service: $(grep ExecStart "${units[0]}")"
    mkdir -p "$tmp/xrd" && chmod 700 "$tmp/xrd"
    for config in "$tmp/none" "$tmp/weekly/config"; do
        out=$(HOME=$tmp XDG_RUNTIME_DIR=$tmp/xrd XDG_CONFIG_HOME=$config \
            systemd-analyze --user verify --man=no "${units[@]}" 2>&1)
        vrc=$?
        [ $vrc = 0 ] && [ -z "$out" ] || check "systemd-analyze verify ($config): $vrc: $out"
    done
else
    check "cmake --install: $(cat "$tmp/install.log")"
fi

# The real thing, where a user manager can be had here.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null && [ -d /run/systemd ] &&
    [ -f "$tmp/prefix/lib/systemd/user/linkpeek.timer" ]; then
    python3 "$(dirname "$0")/run_responder.py" "$tmp/ports" "$tmp/requests.log" &
    responder=$!
    for _ in $(seq 100); do [ -s "$tmp/ports" ] && break; sleep 0.05; done
    read -r port _ <"$tmp/ports"
    cat >"$tmp/anchors.htm" <<EOF
<DL><DT><A HREF="http://127.0.0.1:$port/modified">Modified</A>
<DT><A HREF="http://127.0.0.1:$port/missing">Missing</A></DL>
EOF
    unshare -m bash "$0" --manager "$tmp"
    mrc=$?
    if [ $mrc = 77 ]; then
        echo "NOTE: no user manager could be started here: $(tail -3 "$tmp/manager.log" 2>/dev/null)"
    elif [ $mrc != 0 ]; then
        failures=$((failures + 1))
    fi
else
    echo "NOTE: the real user manager part needs root and unshare; not run"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "schedule: all passed"

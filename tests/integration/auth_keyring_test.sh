#!/bin/bash
# Credentials in a real keyring: gnome-keyring in a private D-Bus session
# started here, in front of an nginx that asks for Basic authentication.
#   - save, load at start-up, replace after a new prompt, nothing in the
#     settings file (the keyring part of test_retrieval, prompts answered by
#     the recording host);
#   - linkpeek -u with a credential stored beforehand (secret-tool, as a user
#     setting up a cron job would) gets the protected page;
#   - against one port that speaks both http and https (dual_responder.py):
#     a credential stored for https, and one stored without a scheme (as
#     older builds did), go to https only, never to http on the same host and
#     port after its 401 of the same realm; and, without a keyring, a netrc
#     login given to https is not sent after a move to http on the same host;
#   - a locked keyring, a missing keyring and no session bus at all: no
#     prompt, no hang; the link fails with the server's 401.
# Usage: auth_keyring_test.sh <path-to-linkpeek>
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    LINKPEEK=$(readlink -f "$1")
    TEST_BIN=$(dirname "$LINKPEEK")/test_retrieval
    export LINKPEEK TEST_BIN
fi
REALM="Linkpeek Test"
USER_NAME=alice
PASSWORD='open sesame'
CRED=$(printf '%s' "$USER_NAME:$PASSWORD" | base64 -w0)

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# ---------------------------------------------------------------- inside
# One phase inside its own private session bus: $2 is the keyring's state.
if [ "${1:-}" = --inside ]; then
    state=$2
    export HOME=$WORK/home-$state XDG_DATA_HOME=$WORK/home-$state/.local/share
    export XDG_RUNTIME_DIR=$WORK/run-$state XDG_CONFIG_HOME=$WORK/home-$state/.config
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    case $state in
    unlocked | locked)
        eval "$(printf '%s' testpass | gnome-keyring-daemon --unlock --components=secrets)"
        eval "$(gnome-keyring-daemon --start --components=secrets)"
        ;;
    missing)
        # A keyring daemon without any keyring: storing would have to
        # create one, which means a prompt.
        eval "$(gnome-keyring-daemon --start --components=secrets)"
        ;;
    esac
    if [ "$state" != missing ]; then
        printf '%s' "$CRED" | timeout 10 secret-tool store --label="Linkpeek test" \
            application linkpeek section WWW-Authentication \
            scheme http hostport "127.0.0.1:$PORT" realm "$REALM"
    fi
    if [ "$state" = unlocked ]; then
        # For the port of both schemes: one item of the old form (no scheme),
        # one for https.
        printf '%s' "$CRED" | timeout 10 secret-tool store --label="Linkpeek test old" \
            application linkpeek section WWW-Authentication \
            hostport "127.0.0.1:$DUAL_PORT" realm Old
        printf '%s' "$CRED" | timeout 10 secret-tool store --label="Linkpeek test https" \
            application linkpeek section WWW-Authentication \
            scheme https hostport "127.0.0.1:$DUAL_PORT" realm New
    fi
    if [ "$state" = locked ]; then
        gdbus call --session --dest org.freedesktop.secrets \
            --object-path /org/freedesktop/secrets \
            --method org.freedesktop.Secret.Service.Lock \
            "['/org/freedesktop/secrets/collection/login']" >/dev/null
    fi

    # The store through the program's own code, prompts answered in-process.
    case $state in
    unlocked) filter=KeyringTest.SavesLoadsAtStartUpAndReplacesAfterANewPrompt ;;
    *) filter=KeyringTest.LockedOrMissingKeyringGivesAndTakesNothing ;;
    esac
    kind=unlocked
    [ "$state" = unlocked ] || kind=unavailable
    LP_KEYRING_TEST=$kind LINKPEEK_TRACE=$WORK/trace-unit-$state.log \
        timeout 120 "$TEST_BIN" --gtest_filter="$filter" >"$WORK/unit-$state.out" 2>&1 ||
        { cat "$WORK/unit-$state.out"; fail "keyring unit test ($state)"; }
    grep -q '^\[       OK \]' "$WORK/unit-$state.out" ||
        { cat "$WORK/unit-$state.out"; fail "keyring unit test did not run ($state)"; }

    # The cron use: unattended, headless, credential from the keyring.
    LINKPEEK_INI=$WORK/linkpeek-$state.ini LINKPEEK_TRACE=$WORK/trace-$state.log \
        LINKPEEK_HEADLESS=1 timeout 60 "$LINKPEEK" -u >"$WORK/run-$state.out" 2>&1 ||
        { cat "$WORK/run-$state.out"; fail "linkpeek -u exit status ($state)"; }
    if [ "$state" = unlocked ]; then
        LINKPEEK_INI=$WORK/linkpeek-dual.ini LINKPEEK_TRACE=$WORK/trace-dual.log \
            LINKPEEK_HEADLESS=1 timeout 60 "$LINKPEEK" -u >"$WORK/run-dual.out" 2>&1 ||
            { cat "$WORK/run-dual.out"; fail "linkpeek -u exit status (both schemes)"; }
    fi
    exit 0
fi

# ---------------------------------------------------------------- outside
for tool in dbus-run-session gnome-keyring-daemon secret-tool gdbus nginx openssl python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$TEST_BIN" ] || fail "$TEST_BIN not built"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lp-auth-keyring.XXXXXX")
NGINX_PID=
DUAL_PID=
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    if [ -n "$DUAL_PID" ]; then kill "$DUAL_PID" 2>/dev/null; wait "$DUAL_PID" 2>/dev/null || true; fi
    if [ -n "${LP_ARTIFACTS:-}" ]; then
        mkdir -p "$LP_ARTIFACTS/auth_keyring"
        cp -r "$WORK"/*.log "$WORK"/*.htm "$WORK"/*.ini "$WORK"/*.out "$LP_ARTIFACTS/auth_keyring/" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)

# The port of both schemes, with a certificate of the test's own CA.
. "$(dirname "${BASH_SOURCE[0]}")/lib_tls.sh"
tls_make_certs "$WORK/tls" || fail "could not make the certificates"
python3 "$(dirname "${BASH_SOURCE[0]}")/dual_responder.py" "$WORK/dual.port" "$WORK/dual.log" \
    "$WORK/tls/good.crt" "$WORK/tls/good.key" "$CRED" &
DUAL_PID=$!
for _ in $(seq 100); do [ -s "$WORK/dual.port" ] && break; sleep 0.05; done
DUAL_PORT=$(cat "$WORK/dual.port" 2>/dev/null) || fail "dual_responder.py did not start"
export WORK PORT CRED REALM DUAL_PORT

# nginx: one protected page with a known modification time.
mkdir -p "$WORK/www/secret" "$WORK/nginx-tmp"
echo "<p>protected</p>" >"$WORK/www/secret/page.htm"
touch -d '2024-03-01 12:00:00 UTC' "$WORK/www/secret/page.htm"
printf '%s:%s\n' "$USER_NAME" "$(openssl passwd -apr1 "$PASSWORD")" >"$WORK/htpasswd"
cat >"$WORK/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 64; }
http {
    access_log $WORK/access.log;
    client_body_temp_path $WORK/nginx-tmp/body;
    proxy_temp_path $WORK/nginx-tmp/proxy;
    fastcgi_temp_path $WORK/nginx-tmp/fastcgi;
    uwsgi_temp_path $WORK/nginx-tmp/uwsgi;
    scgi_temp_path $WORK/nginx-tmp/scgi;
    server {
        listen 127.0.0.1:$PORT;
        root $WORK/www;
        location /secret/ {
            auth_basic "$REALM";
            auth_basic_user_file $WORK/htpasswd;
        }
    }
}
EOF
nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
wait_port "$PORT" || true  # the runs below tell when it never came up

URL="http://127.0.0.1:$PORT/secret/page.htm"
echo "<A HREF=\"$URL\">Protected page</A>" >"$WORK/anchors.htm"
write_ini() {  # name [anchor file]
    cat >"$WORK/linkpeek-$1.ini" <<EOF
[Main]
LocalAnchor=${2:-$WORK/anchors.htm}
Result=$WORK/result-$1.htm
PageStyle=classic
TimeOut=10
NoDate=1
LastVisit=0
Date=
CAFile=$WORK/tls/ca.crt
EOF
}

# The requests the port of both schemes got since its log was emptied, one
# "scheme path authorization" line each ("-": none).
dual_requests() {
    python3 -c 'import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print(r["scheme"], r["path"], r["authorization"] or "-")' "$WORK/dual.log"
}

# What every run must keep to itself: the credential text.
check_no_leak() {
    local f
    for f in "$WORK/linkpeek-$1.ini" "$WORK/result-$1.htm" "$WORK"/trace*"$1".log; do
        [ -e "$f" ] || continue
        if grep -qF "$CRED" "$f"; then fail "credential text in $(basename "$f")"; fi
    done
}

# --- unlocked keyring: the stored credential is sent and accepted.
write_ini unlocked
for path in old new; do
    echo "<A HREF=\"https://127.0.0.1:$DUAL_PORT/$path\">https $path</A>"
    echo "<A HREF=\"http://127.0.0.1:$DUAL_PORT/$path\">http $path</A>"
done >"$WORK/anchors-dual.htm"
write_ini dual "$WORK/anchors-dual.htm"
: >"$WORK/dual.log"
dbus-run-session -- bash "$0" --inside unlocked || fail "unlocked phase"
# Each of the two items went to https, after its 401; neither to plain http.
dual_requests >"$WORK/dual-keyring.out"
for path in old new; do
    grep -qx "https /$path Basic $CRED" "$WORK/dual-keyring.out" ||
        { cat "$WORK/dual-keyring.out"; fail "the $path item was not sent over https"; }
    grep -qx "http /$path -" "$WORK/dual-keyring.out" ||
        { cat "$WORK/dual-keyring.out"; fail "http /$path never asked"; }
done
if grep -q '^http .* Basic' "$WORK/dual-keyring.out"; then
    cat "$WORK/dual-keyring.out"
    fail "a credential stored for https went out over plain http"
fi
[ "$(grep -c '<b>Error: </b>401\. ' "$WORK/result-dual.htm")" = 2 ] ||
    { cat "$WORK/result-dual.htm"; fail "the two http links did not fail with their 401"; }
check_no_leak dual
grep -q '<b>Modified: </b>' "$WORK/result-unlocked.htm" ||
    { cat "$WORK/result-unlocked.htm"; fail "protected page not listed as modified"; }
grep -q '<b>Error: </b>' "$WORK/result-unlocked.htm" && fail "error entry with a stored credential"
grep -q "\"HEAD /secret/page.htm HTTP/1.0\" 401" "$WORK/access.log" || fail "no 401 first"
grep -q "$USER_NAME \[.*\"HEAD /secret/page.htm HTTP/1.0\" 200" "$WORK/access.log" ||
    { cat "$WORK/access.log"; fail "no accepted retry as $USER_NAME"; }
grep -q 'UseProxyAuthentication' "$WORK/linkpeek-unlocked.ini" &&
    fail "settings file got a proxy flag without any proxy challenge"
check_no_leak unlocked

# --- locked keyring, missing keyring: no prompt, the link fails with 401.
for state in locked missing; do
    write_ini "$state"
    dbus-run-session -- bash "$0" --inside "$state" || fail "$state phase"
    grep -q '<b>Error: </b>401\. ' "$WORK/result-$state.htm" ||
        { cat "$WORK/result-$state.htm"; fail "no 401 error entry ($state keyring)"; }
    check_no_leak "$state"
done
grep -q 'locked' "$WORK/trace-locked.log" || fail "trace does not say the keyring is locked"

# --- no session bus at all: memory only, said in the trace.
for bus in unset bogus; do
    write_ini "nobus-$bus"
    if [ $bus = unset ]; then
        env -u DBUS_SESSION_BUS_ADDRESS LINKPEEK_INI="$WORK/linkpeek-nobus-$bus.ini" \
            LINKPEEK_TRACE="$WORK/trace-nobus-$bus.log" LINKPEEK_HEADLESS=1 \
            timeout 60 "$LINKPEEK" -u >/dev/null 2>&1 || fail "linkpeek -u without a bus"
    else
        DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-such-bus LINKPEEK_INI="$WORK/linkpeek-nobus-$bus.ini" \
            LINKPEEK_TRACE="$WORK/trace-nobus-$bus.log" LINKPEEK_HEADLESS=1 \
            timeout 60 "$LINKPEEK" -u >/dev/null 2>&1 || fail "linkpeek -u with a bogus bus"
    fi
    grep -q 'kept in memory only' "$WORK/trace-nobus-$bus.log" ||
        fail "trace does not say credentials are in memory only ($bus bus)"
    grep -q '<b>Error: </b>401\. ' "$WORK/result-nobus-$bus.htm" ||
        fail "no 401 error entry without a bus ($bus)"
    check_no_leak "nobus-$bus"
done

# --- the keyring's module is not beside the binary (nor installed): memory only,
# the trace says why; the binary itself never maps the keyring's libraries.
if [ -e "$(dirname "$LINKPEEK")/linkpeek-secret.so" ]; then
    ldd "$LINKPEEK" | grep -q 'libsecret' && fail "the binary links libsecret itself"
    mkdir -p "$WORK/alone"
    cp "$LINKPEEK" "$WORK/alone/linkpeek"
    write_ini nomodule
    DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-such-bus LINKPEEK_INI="$WORK/linkpeek-nomodule.ini" \
        LINKPEEK_TRACE="$WORK/trace-nomodule.log" LINKPEEK_HEADLESS=1 \
        timeout 60 "$WORK/alone/linkpeek" -u >/dev/null 2>&1 || fail "linkpeek -u without the module"
    grep -q 'linkpeek-secret.so was found neither beside the program nor in /' \
        "$WORK/trace-nomodule.log" || fail "trace does not say the keyring's module is missing"
    grep -q 'kept in memory only' "$WORK/trace-nomodule.log" ||
        fail "trace does not say credentials are in memory only (no module)"
    grep -q '<b>Error: </b>401\. ' "$WORK/result-nomodule.htm" ||
        fail "no 401 error entry without the module"
fi

# --- no keyring, a netrc login: https asks and gets it, then moves the link
# to http on the same host and port; the plain request carries nothing, and
# when it asks in turn, netrc does not answer it (the file links to https).
echo "<A HREF=\"https://127.0.0.1:$DUAL_PORT/moving\">Moving</A>" >"$WORK/anchors-move.htm"
write_ini move "$WORK/anchors-move.htm"
printf 'machine 127.0.0.1 login %s password "%s"\n' "$USER_NAME" "$PASSWORD" >"$WORK/netrc"
chmod 600 "$WORK/netrc"
: >"$WORK/dual.log"
env -u DBUS_SESSION_BUS_ADDRESS NETRC="$WORK/netrc" LINKPEEK_INI="$WORK/linkpeek-move.ini" \
    LINKPEEK_TRACE="$WORK/trace-move.log" LINKPEEK_HEADLESS=1 \
    timeout 60 "$LINKPEEK" -u >"$WORK/run-move.out" 2>&1 ||
    { cat "$WORK/run-move.out"; fail "linkpeek -u exit status (a move to http)"; }
dual_requests >"$WORK/dual-move.out"
printf '%s\n' "https /moving -" "https /moving Basic $CRED" "http /old -" |
    cmp -s - "$WORK/dual-move.out" ||
    { cat "$WORK/dual-move.out"; fail "the netrc login given to https went out over http"; }
check_no_leak move

echo "auth_keyring_test: ok"

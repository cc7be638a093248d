#!/bin/bash
# Proxy authentication against a real proxy: tinyproxy with BasicAuth in front
# of nginx, both started here on free loopback ports.
#   - in-process, through the main dialog (test_retrieval): a 407 asks for the
#     proxy's credentials once, every later proxy request carries them and
#     gets through, a direct link carries none. (This proxy answers a wrong
#     password with a 401 of its own, so refusal is tested against the
#     scripted proxy of test_retrieval instead.)
#   - linkpeek -u without any stored credential: no prompt, each proxied link
#     fails with the proxy's 407, the direct one still succeeds;
#   - linkpeek -u with the proxy credential stored beforehand in a keyring (a
#     private D-Bus session with gnome-keyring): every link succeeds.
# Usage: auth_tinyproxy_test.sh <path-to-linkpeek>
set -euo pipefail

PROXY_USER=carol
PROXY_PASSWORD=proxy-pass  # tinyproxy takes no blank in it
PROXY_CRED=$(printf '%s' "$PROXY_USER:$PROXY_PASSWORD" | base64 -w0)

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Inside a private session bus: a keyring holding the proxy credential, then
# the unattended run.
if [ "${1:-}" = --inside ]; then
    export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/.local/share XDG_RUNTIME_DIR=$WORK/run
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    eval "$(printf '%s' testpass | gnome-keyring-daemon --unlock --components=secrets)"
    eval "$(gnome-keyring-daemon --start --components=secrets)"
    printf '%s' "$PROXY_CRED" | timeout 10 secret-tool store --label="Linkpeek test proxy" \
        application linkpeek section Proxy-Authentication \
        hostport "127.0.0.1:$PROXY_PORT" realm Tinyproxy
    LINKPEEK_INI=$WORK/stored.ini LINKPEEK_TRACE=$WORK/trace-stored.log LINKPEEK_HEADLESS=1 \
        timeout 60 "$LINKPEEK" -u >"$WORK/run-stored.out" 2>&1 ||
        { cat "$WORK/run-stored.out"; fail "linkpeek -u with a stored proxy credential"; }
    exit 0
fi

LINKPEEK=$(readlink -f "$1")
TEST_BIN=$(dirname "$LINKPEEK")/test_retrieval
for tool in tinyproxy nginx python3 dbus-run-session gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$TEST_BIN" ] || fail "$TEST_BIN not built"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lp-auth-proxy.XXXXXX")
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    if [ -n "${LP_ARTIFACTS:-}" ]; then
        mkdir -p "$LP_ARTIFACTS/auth_tinyproxy"
        cp "$WORK"/*.log "$WORK"/*.htm "$WORK"/*.ini "$WORK"/*.out "$LP_ARTIFACTS/auth_tinyproxy/" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

WEB_PORT=$(free_port)
PROXY_PORT=$(free_port)
export WORK PROXY_PORT PROXY_CRED LINKPEEK

# nginx: three pages with a known modification time; its log shows whether a
# request came with a proxy credential line (only the direct one could).
mkdir -p "$WORK/www" "$WORK/nginx-tmp"
for page in one two direct; do
    echo "<p>$page</p>" >"$WORK/www/$page.htm"
    touch -d '2024-03-01 12:00:00 UTC' "$WORK/www/$page.htm"
done
cat >"$WORK/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 64; }
http {
    log_format lp '\$request_uri proxy-authorization=[\$http_proxy_authorization]';
    access_log $WORK/access.log lp;
    client_body_temp_path $WORK/nginx-tmp/body;
    proxy_temp_path $WORK/nginx-tmp/proxy;
    fastcgi_temp_path $WORK/nginx-tmp/fastcgi;
    uwsgi_temp_path $WORK/nginx-tmp/uwsgi;
    scgi_temp_path $WORK/nginx-tmp/scgi;
    server {
        listen 127.0.0.1:$WEB_PORT;
        root $WORK/www;
    }
}
EOF
nginx -p "$WORK" -c "$WORK/nginx.conf" &
PIDS+=($!)

cat >"$WORK/tinyproxy.conf" <<EOF
Port $PROXY_PORT
Listen 127.0.0.1
Timeout 30
MaxClients 20
Allow 127.0.0.1
BasicAuth $PROXY_USER $PROXY_PASSWORD
LogFile "$WORK/tinyproxy.log"
LogLevel Info
PidFile "$WORK/tinyproxy.pid"
EOF
tinyproxy -d -c "$WORK/tinyproxy.conf" >"$WORK/tinyproxy.out" 2>&1 &
PIDS+=($!)
wait_port "$WEB_PORT"
wait_port "$PROXY_PORT"

# --- in-process: prompts answered by the recording host.
LP_TINYPROXY_PORT=$PROXY_PORT LP_NGINX_PORT=$WEB_PORT LP_PROXY_USER=$PROXY_USER \
    LP_PROXY_PASSWORD=$PROXY_PASSWORD LINKPEEK_HEADLESS=1 \
    timeout 120 "$TEST_BIN" --gtest_filter=AuthExchangeTest.TinyproxyWithBasicAuth \
    >"$WORK/unit.out" 2>&1 || { cat "$WORK/unit.out"; fail "in-process exchange with tinyproxy"; }
grep -q '^\[       OK \]' "$WORK/unit.out" || { cat "$WORK/unit.out"; fail "the in-process exchange did not run"; }
grep -q '^/direct.htm proxy-authorization=\[-\]$' "$WORK/access.log" ||
    { cat "$WORK/access.log"; fail "the direct link did not reach nginx without a proxy credential"; }
for page in one two; do
    grep -q "^http://127.0.0.1:$WEB_PORT/$page.htm \|^/$page.htm " "$WORK/access.log" ||
        { cat "$WORK/access.log"; fail "$page.htm did not get through the proxy"; }
done

# --- unattended runs of the real binary.
cat >"$WORK/anchors.htm" <<EOF
<A HREF="http://127.0.0.1:$WEB_PORT/one.htm">One</A>
<A HREF="http://localhost:$WEB_PORT/direct.htm">Direct</A>
<A HREF="http://127.0.0.1:$WEB_PORT/two.htm">Two</A>
EOF
write_ini() {  # name, UseProxyAuthentication or ""
    cat >"$WORK/$1.ini" <<EOF
[Main]
LocalAnchor=$WORK/anchors.htm
Result=$WORK/result-$1.htm
PageStyle=classic
TimeOut=10
NoDate=1
Connections=1
LastVisit=0
Date=
[Proxy]
HTTP_Proxy_Server=127.0.0.1
HTTP_Proxy_Port=$PROXY_PORT
NoProxy=localhost
EOF
    if [ -n "$2" ]; then printf '[Proxy-Authentication]\nUseProxyAuthentication=%s\n' "$2" >>"$WORK/$1.ini"; fi
}
count() { grep -o "$1" "$2" | wc -l; }

# Nothing stored and no session bus: no prompt. The first proxied link ends
# with the proxy's 407; the second is not sent at all (no credential to send),
# which the page reports as a failed retrieval; the direct one is listed.
write_ini none ""
env -u DBUS_SESSION_BUS_ADDRESS LINKPEEK_INI="$WORK/none.ini" LINKPEEK_TRACE="$WORK/trace-none.log" \
    LINKPEEK_HEADLESS=1 timeout 60 "$LINKPEEK" -u >"$WORK/run-none.out" 2>&1 ||
    { cat "$WORK/run-none.out"; fail "linkpeek -u without a proxy credential"; }
[ "$(count '<b>Error: </b>407\. Proxy Authentication Required' "$WORK/result-none.htm")" = 1 ] ||
    { cat "$WORK/result-none.htm"; fail "expected the proxy's 407 for the first link"; }
[ "$(count '<b>Error: </b>' "$WORK/result-none.htm")" = 2 ] || fail "expected both proxied links to fail"
[ "$(count '<b>Modified: </b>' "$WORK/result-none.htm")" = 1 ] || fail "the direct link is not listed"
grep -q 'UseProxyAuthentication' "$WORK/none.ini" && fail "the flag was saved without credentials"

# The proxy credential in the keyring: every link gets through.
write_ini stored 1
dbus-run-session -- bash "$0" --inside 2> >(grep -v 'fd limit' >&2) || fail "stored-credential phase"
[ "$(count '<b>Modified: </b>' "$WORK/result-stored.htm")" = 3 ] ||
    { cat "$WORK/result-stored.htm"; fail "expected three modified entries through the proxy"; }
grep -q '<b>Error: </b>' "$WORK/result-stored.htm" && fail "error entry with a stored proxy credential"

for f in "$WORK"/*.ini "$WORK"/result-*.htm "$WORK"/trace-*.log; do
    [ -e "$f" ] || continue
    if grep -qF "$PROXY_CRED" "$f"; then fail "proxy credential text in $(basename "$f")"; fi
done
echo "auth_tinyproxy_test: ok"

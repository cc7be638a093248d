#!/usr/bin/env bash
# https links over the real binary (`linkpeek -u`), on loopback only: a CA of
# the test's own (lib_tls.sh), nginx serving https with a good, an expired, an
# other host's, a self-signed and an untrusted certificate (files with known
# times, a missing one, a location behind Basic auth), tinyproxy for CONNECT,
# and the servers of fault_responder.py (silence instead of a handshake, text
# instead of TLS, plain http on 127.0.0.1 and [::1]). An international name is
# given to the program through LINKPEEK_HOSTS. The machine's trust store plays
# no part: SSL_CERT_FILE and SSL_CERT_DIR name an empty file and folder.
#   1. without a CA file: the test CA's certificates are not trusted;
#   2. the same anchor file with CAFile= the test CA: they are, and each link
#      tells its own answer;
#   3. CAFile= a missing file: the run does not start (exit 2, a message).
# Each page is compared byte for byte; the raw requests are checked where
# they matter (the request inside the CONNECT tunnel, the punycode Host line
# and server name).
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
. "$here/lib_tls.sh"
for tool in nginx tinyproxy openssl python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  tls_stop_nginx "$work"
  if [ -n "${LP_ARTIFACTS:-}" ]; then
    mkdir -p "$LP_ARTIFACTS/run_https"
    cp "$work"/*.htm "$work"/*.log "$work"/*.out "$work/nginx/raw.log" "$LP_ARTIFACTS/run_https/" 2>/dev/null || true
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

idn_host="bücher.test"
idn_ascii="xn--bcher-kva.test"
tls_make_certs "$work" "DNS:$idn_ascii" || fail "could not make the certificates"

# The site: files with known times, a missing one, a location behind Basic auth.
mkdir -p "$work/www/private"
for page in modified.htm proxied.htm idn.htm v6.htm private/page.htm; do
  echo "<p>$page</p>" >"$work/www/$page"
  touch -d '2024-03-01 12:00:00 UTC' "$work/www/$page"
done
echo "member:$(openssl passwd -apr1 member-pass)" >"$work/htpasswd"
read -r good expired otherhost selfsigned untrusted proxy_port <<<"$(tls_free_port 6)"
TLS_NGINX_HTTP="    log_format lp '\$request|\$http_host|\$ssl_server_name|\$status';
    access_log $work/nginx/raw.log lp;" \
TLS_NGINX_SERVER="        location /private/ { auth_basic \"Members\"; auth_basic_user_file $work/htpasswd; }" \
  tls_start_nginx "$work" "$work/www" good:"$good" expired:"$expired" otherhost:"$otherhost" \
  selfsigned:"$selfsigned" untrusted:"$untrusted" || fail "nginx did not start"

cat >"$work/tinyproxy.conf" <<EOF
Port $proxy_port
Listen 127.0.0.1
Timeout 30
MaxClients 20
Allow 127.0.0.1
LogFile "$work/tinyproxy.log"
LogLevel Info
PidFile "$work/tinyproxy.pid"
EOF
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
pids+=($!)
python3 "$here/fault_responder.py" "$work/ports.json" "$work/requests.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/ports.json" ] && break; sleep 0.05; done
[ -s "$work/ports.json" ] || fail "the responder did not start"
wait_port "$proxy_port"
# port_silent=..., port_garbage=..., port_http=..., port_http6 only with IPv6
eval "$(python3 -c 'import json, sys
for k, v in json.load(open(sys.argv[1])).items(): print("port_%s=%d" % (k, v))' "$work/ports.json")"
ipv6=${port_http6:+1}
[ -n "$ipv6" ] || echo "note: no IPv6 loopback; the [::1] links are left out"

# Two addresses in file order: nothing listens on the first, so the second
# is tried.
printf '127.0.0.2 %s  # refused\n127.0.0.1 %s\n' "$idn_ascii" "$idn_ascii" >"$work/hosts"
: >"$work/empty-store.pem"
mkdir -p "$work/empty-store"

# Title | URL, in anchor-file order; the links to [::1] only with IPv6. The
# proxy carries every link to localhost (not on the no-proxy list): the one
# through the proxy, and the other host's certificate inside a tunnel.
links=(
  "Modified|https://127.0.0.1:$good/modified.htm"
  "Missing|https://127.0.0.1:$good/missing.htm"
  "Members only|https://127.0.0.1:$good/private/page.htm"
  "Other host|https://localhost:$otherhost/"
  "Expired|https://127.0.0.1:$expired/"
  "Self-signed|https://127.0.0.1:$selfsigned/"
  "Untrusted chain|https://127.0.0.1:$untrusted/"
  "Through the proxy|https://localhost:$good/proxied.htm"
  "No handshake|https://127.0.0.1:$port_silent/"
  "Not TLS|https://127.0.0.1:$port_garbage/"
  "International http|http://$idn_host:$port_http/idn"
  "International https|https://$idn_host:$good/idn.htm"
)
[ -n "$ipv6" ] && links+=("IPv6 http|http://[::1]:$port_http/v6" "IPv6 https|https://[::1]:$good/v6.htm")
links+=("Mail|mailto:someone@example.com")
{
  echo "<HTML><BODY><DL>"
  for link in "${links[@]}"; do echo "<DT><A HREF=\"${link#*|}\">${link%%|*}</A>"; done
  echo "</DL></BODY></HTML>"
} >"$work/anchors.htm"
printf '%s\n' "${links[@]}" >"$work/links"

write_ini() {  # name, CAFile value
  cat >"$work/$1.ini" <<EOF
[Main]
LocalAnchor=$work/anchors.htm
Result=$work/$1.htm
PageStyle=classic
Date=Sat Jan 01 00:00:00 2000
TimeOut=1
NoDate=1
LastVisit=0
History=none
CAFile=$2
[Proxy]
HTTP_Proxy_Server=127.0.0.1
HTTP_Proxy_Port=$proxy_port
NoProxy=127.0.0.1,::1,.test
EOF
}
run() {  # name; sets status
  status=0
  env -u DBUS_SESSION_BUS_ADDRESS TZ=UTC NETRC= SSL_CERT_FILE="$work/empty-store.pem" \
    SSL_CERT_DIR="$work/empty-store" LINKPEEK_HOSTS="$work/hosts" LINKPEEK_HEADLESS=1 \
    LINKPEEK_INI="$work/$1.ini" timeout 60 "$bin" -u >"$work/$1.out" 2>"$work/$1.err" || status=$?
}

write_ini untrusted ""
run untrusted
[ $status -eq 0 ] && [ ! -s "$work/untrusted.err" ] ||
  { cat "$work/untrusted.err"; fail "linkpeek -u without a CA file ended with $status"; }
: >"$work/nginx/raw.log"
write_ini trusted "$work/ca.crt"
run trusted
[ $status -eq 0 ] && [ ! -s "$work/trusted.err" ] ||
  { cat "$work/trusted.err"; fail "linkpeek -u with the test CA ended with $status"; }

WORK=$work GOOD=$good PROXY=$proxy_port HTTP=$port_http IDN=$idn_ascii \
  PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import json, os, sys
from run_page import *

e = os.environ
work = e["WORK"]
links = [line.split("|", 1) for line in open(work + "/links", encoding="utf-8").read().splitlines()]
nginx_date = modified("Fri, 01 Mar 2024 12:00:00 GMT")
http_date = modified("Tue, 05 Mar 2024 10:00:00 GMT")
# The page holds the reason's bytes (UTF-8): the page is compared as latin-1.
hint = " — set CAFile= or --cafile for a private authority".encode("utf-8").decode("latin-1")
unknown_ca = error("Certificate not trusted (unknown issuer)" + hint)
# Without the test CA, with it; None: the link is not listed.
expected = {
    "Modified": (unknown_ca, nginx_date),
    "Missing": (unknown_ca, error("Not Found", 404)),
    "Members only": (unknown_ca, error("Unauthorized", 401)),
    "Other host": (unknown_ca, error("Certificate is for another host (other.example)")),
    "Expired": (unknown_ca, error("Certificate expired (on Sat Feb 01 2020)")),
    "Self-signed": (error("Certificate not trusted (self-signed)" + hint),) * 2,
    "Untrusted chain": (unknown_ca,) * 2,
    "Through the proxy": (unknown_ca, nginx_date),
    "No handshake": (error("Retrieval timed out"),) * 2,
    "Not TLS": (error("TLS handshake failed (wrong version number)"),) * 2,
    "International http": (http_date, http_date),
    "International https": (unknown_ca, nginx_date),
    "IPv6 http": (http_date, http_date),
    "IPv6 https": (unknown_ca, nginx_date),
    "Mail": (None, None),
}
failed = False
for run, column in (("untrusted", 0), ("trusted", 1)):
    entries = []
    for title, url in links:
        line = expected[title][column]
        if line is not None:  # the page holds the anchor file's bytes
            entries.append(entry(url.encode("utf-8").decode("latin-1"), title, line))
    known = sum("<b>Modified: </b>" in x for x in entries)
    try:
        compare("%s/%s.htm" % (work, run), page(
            work + "/anchors.htm", "Sat Jan 01 00:00:00 2000", False, True, 1, entries,
            contacted=len(links) - 1, displayed=len(entries), timed_out=1,
            known_modified=known, known_visited=0, not_checked=1))
    except SystemExit as x:
        print("%s run: %s" % (run, x))
        failed = True
if failed:
    sys.exit(1)

# What nginx was asked in the trusted run: the path as the target (also inside
# the CONNECT tunnel), the punycode name in the Host line and as the server
# name, no server name ("-") for an address.
raw = open(work + "/nginx/raw.log").read().splitlines()
good, idn = e["GOOD"], e["IDN"]
for line in ["HEAD /modified.htm HTTP/1.0|127.0.0.1:%s|-|200" % good,
             "HEAD /proxied.htm HTTP/1.0|localhost:%s|localhost|200" % good,
             "HEAD /idn.htm HTTP/1.0|%s:%s|%s|200" % (idn, good, idn),
             "HEAD /private/page.htm HTTP/1.0|127.0.0.1:%s|-|401" % good]:
    if line not in raw:
        sys.exit("nginx was not asked %r; it was asked:\n%s" % (line, "\n".join(raw)))
proxy_log = open(work + "/tinyproxy.log").read()
if "CONNECT localhost:%s HTTP/1.0" % good not in proxy_log:
    sys.exit("tinyproxy was not asked to CONNECT to localhost:%s:\n%s" % (good, proxy_log))
if "proxied.htm" in proxy_log.replace("CONNECT localhost", ""):
    sys.exit("the proxy saw the path of the tunnelled request:\n" + proxy_log)
# The http link to the international name: the punycode form in the Host line.
requests = [json.loads(line)["request"] for line in open(work + "/requests.log")]
want = "HEAD /idn HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: %s:%s\r\n\r\n" % (idn, e["HTTP"])
if want not in requests:
    sys.exit("no request reads %r; the requests:\n%r" % (want, requests))
if any("/v6" in r for r in requests) and \
        "HEAD /v6 HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: [::1]:%s\r\n\r\n" % e["HTTP"] not in requests:
    sys.exit("the [::1] request is not as expected: %r" % requests)
EOF

# A CA file that is not there: a message at Start, no run, no page.
write_ini missing "$work/no-such-ca.pem"
run missing
[ $status -eq 2 ] || { cat "$work/missing.err"; fail "a missing CA file: exit code $status, expected 2"; }
want="$(basename "$bin"): CA file \"$work/no-such-ca.pem\": cannot be read (No such file or directory)"
[ "$(cat "$work/missing.err")" = "$want" ] ||
  fail "a missing CA file said '$(cat "$work/missing.err")', expected '$want'"
[ ! -e "$work/missing.htm" ] || fail "a result page was written although the run did not start"
echo "run_https: ok"

# TLS helpers for tests: a certificate authority of the test's own, the
# certificates a TLS test needs, and nginx serving https on loopback with one
# of them. Source it (after lib.sh, or alone):
#
#   tls_make_certs DIR [SAN]
#       makes in DIR (created when missing), each as NAME.crt and NAME.key:
#         ca          the test's CA (trust it with a CA file or SSL_CERT_FILE)
#         good        localhost, 127.0.0.1 and ::1, signed by ca, and the
#                     names of SAN too ("DNS:a.test,DNS:b.test")
#         expired     the same names, signed by ca, valid in January 2020 only
#         otherhost   other.example only, signed by ca
#         selfsigned  localhost and 127.0.0.1, signed by itself
#         untrusted   localhost and 127.0.0.1, signed by rogue-ca, a CA that
#                     nobody trusts; untrusted.crt holds the chain (leaf, then
#                     rogue-ca), as a server sends it
#         notyet      the names of good, signed by ca, valid from 1 December
#                     2036 (noon UTC) on
#         manynames   a.example ... f.example, signed by ca
#         cnonly      no subject alternative names, common name
#                     cn-only.example, signed by ca
#   tls_make_aia_certs DIR HTTP_URL HTTPS_URL
#       after tls_make_certs DIR, makes in DIR a chain whose servers send
#       only their own certificate:
#         aia-root    a CA of its own
#         aia-int     an intermediate CA signed by aia-root, also as
#                     aia-int.der (DER), aia-int.pem (PEM) and aia-int.p7c
#                     (a certs-only PKCS#7 bundle, DER)
#         aia-leaf    localhost and 127.0.0.1, signed by aia-int, whose
#                     caIssuers address is HTTP_URL; aia-full.crt is it with
#                     aia-int after it (a whole chain, as servers should send)
#         aia-https   the same, its caIssuers address HTTPS_URL
#   tls_free_port [N]
#       prints N (default 1) distinct ports, each free on 127.0.0.1 and, when
#       there is IPv6 loopback, on ::1
#   tls_have_ipv6
#       true when the machine has an IPv6 loopback to listen on
#   tls_start_nginx DIR ROOT CERT:PORT [CERT:PORT ...]
#       starts one nginx (configuration, logs and pid file in DIR/nginx) that
#       serves the files of ROOT over https on 127.0.0.1:PORT (and [::1]:PORT
#       when there is IPv6 loopback) with DIR/CERT.crt and DIR/CERT.key, one
#       server per pair; returns when every port listens. Its access log is
#       DIR/nginx/access.log. When set, TLS_NGINX_HTTP is put into the http
#       block (a log format of the test's own, say) and TLS_NGINX_SERVER into
#       each server block (a location with Basic auth, say).
#   tls_stop_nginx DIR
#       stops the nginx that tls_start_nginx started for DIR.
#
# Nothing here touches the machine's trust store or /etc/hosts.

tls_fail() {
    echo "lib_tls: $*" >&2
    return 1
}

# openssl quietly, its output kept for when it fails.
_tls_openssl() {
    local out
    if ! out=$(openssl "$@" 2>&1); then
        echo "$out" >&2
        tls_fail "openssl $1 failed"
        return 1
    fi
}

# A CA (self-signed, may sign certificates): _tls_ca DIR NAME SUBJECT
_tls_ca() {
    _tls_openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1/$2.key" -out "$1/$2.crt" -days 3650 -subj "$3" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# A server certificate signed by a CA of DIR:
#   _tls_leaf DIR NAME CA SAN [STARTDATE ENDDATE]
_tls_leaf() {
    local dir=$1 name=$2 ca=$3 san=$4 start=${5:-} end=${6:-}
    local cn=${san%%,*}
    _tls_openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/$name.key" -out "$dir/$name.csr" -subj "/CN=${cn#*:}" || return 1
    local dates=(-days 3650)
    [ -n "$start" ] && dates=(-startdate "$start" -enddate "$end")
    LP_TLS_SAN=$san _tls_openssl ca -batch -notext -config "$dir/ca.cnf" \
        -cert "$dir/$ca.crt" -keyfile "$dir/$ca.key" -in "$dir/$name.csr" \
        -out "$dir/$name.crt" -extensions leaf "${dates[@]}" || return 1
    rm -f "$dir/$name.csr"
}

tls_make_certs() {
    local dir=$1 extra=${2:-}
    command -v openssl >/dev/null || { tls_fail "openssl is missing (scripts/install-deps installs it)"; return 1; }
    mkdir -p "$dir/ca-db/new" || return 1
    : >"$dir/ca-db/index.txt"
    echo 01 >"$dir/ca-db/serial"
    cat >"$dir/ca.cnf" <<EOF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $dir/ca-db/index.txt
new_certs_dir = $dir/ca-db/new
serial = $dir/ca-db/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
[ policy_any ]
commonName = supplied
[ leaf ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = \$ENV::LP_TLS_SAN
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ leaf_nosan ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
    local names="DNS:localhost,IP:127.0.0.1,IP:::1"
    _tls_ca "$dir" ca "/CN=Linkpeek Test CA" &&
        _tls_ca "$dir" rogue-ca "/CN=Rogue Test CA" &&
        _tls_leaf "$dir" good ca "$names${extra:+,$extra}" &&
        _tls_leaf "$dir" expired ca "$names" 200101000000Z 200201000000Z &&
        _tls_leaf "$dir" otherhost ca "DNS:other.example" &&
        _tls_leaf "$dir" untrusted rogue-ca "DNS:localhost,IP:127.0.0.1" &&
        _tls_leaf "$dir" notyet ca "$names" 361201120000Z 370101120000Z &&
        _tls_leaf "$dir" manynames ca "DNS:a.example,DNS:b.example,DNS:c.example,DNS:d.example,DNS:e.example,DNS:f.example" || return 1
    _tls_openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/cnonly.key" -out "$dir/cnonly.csr" -subj "/CN=cn-only.example" &&
        LP_TLS_SAN=DNS:unused.invalid _tls_openssl ca -batch -notext -config "$dir/ca.cnf" \
            -cert "$dir/ca.crt" -keyfile "$dir/ca.key" -in "$dir/cnonly.csr" \
            -out "$dir/cnonly.crt" -extensions leaf_nosan -days 3650 || return 1
    rm -f "$dir/cnonly.csr"
    cat "$dir/rogue-ca.crt" >>"$dir/untrusted.crt"
    _tls_openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/selfsigned.key" -out "$dir/selfsigned.crt" -days 3650 \
        -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
}

tls_make_aia_certs() {
    local dir=$1 url=$2 url_https=$3
    [ -f "$dir/ca.cnf" ] || { tls_fail "tls_make_aia_certs: run tls_make_certs $dir first"; return 1; }
    local leaf="basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid"
    cat >"$dir/aia.cnf" <<EOF
[ inter ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ leaf_http ]
$leaf
authorityInfoAccess = caIssuers;URI:$url
[ leaf_https ]
$leaf
authorityInfoAccess = caIssuers;URI:$url_https
EOF
    _tls_ca "$dir" aia-root "/CN=Linkpeek Test AIA Root" &&
        _tls_aia_signed "$dir" aia-int "/CN=Linkpeek Test AIA Intermediate" aia-root inter &&
        _tls_aia_signed "$dir" aia-leaf "/CN=localhost" aia-int leaf_http &&
        _tls_aia_signed "$dir" aia-https "/CN=localhost" aia-int leaf_https &&
        _tls_openssl x509 -in "$dir/aia-int.crt" -outform DER -out "$dir/aia-int.der" &&
        _tls_openssl crl2pkcs7 -nocrl -certfile "$dir/aia-int.crt" -outform DER \
            -out "$dir/aia-int.p7c" || return 1
    cp "$dir/aia-int.crt" "$dir/aia-int.pem"
    cat "$dir/aia-leaf.crt" "$dir/aia-int.crt" >"$dir/aia-full.crt"
}

# A certificate of DIR/aia.cnf: _tls_aia_signed DIR NAME SUBJECT CA EXTENSIONS
_tls_aia_signed() {
    local dir=$1
    _tls_openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/$2.key" -out "$dir/$2.csr" -subj "$3" &&
        LP_TLS_SAN=DNS:unused.invalid _tls_openssl ca -batch -notext -config "$dir/ca.cnf" \
            -cert "$dir/$4.crt" -keyfile "$dir/$4.key" -in "$dir/$2.csr" -out "$dir/$2.crt" \
            -extfile "$dir/aia.cnf" -extensions "$5" -days 3650 || return 1
    rm -f "$dir/$2.csr"
}

tls_have_ipv6() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0))' 2>/dev/null
}

tls_free_port() {
    python3 - "${1:-1}" <<'EOF'
import errno, random, socket, sys
# Below the kernel's range for ports it picks itself: a test that listens on
# port 0 meanwhile cannot be given one of these before nginx takes it.
low = 32768
try:
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except (OSError, ValueError, IndexError):
    pass
held, ports = [], []
while len(ports) < int(sys.argv[1]):
    s = socket.socket()
    held.append(s)
    port = random.randrange(max(low - 12000, 1024), low) if low > 2048 else 0
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    port = s.getsockname()[1]
    try:
        s6 = socket.socket(socket.AF_INET6)
        held.append(s6)
        s6.bind(("::1", port))
    except OSError as e:
        if e.errno not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            continue  # taken on ::1: another one
    ports.append(port)
print(" ".join(map(str, ports)))
EOF
}

# Waits up to 5 s for a listener on loopback port $1.
_tls_wait_port() {
    local _
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    tls_fail "nothing listens on port $1"
}

tls_start_nginx() {
    local dir=$1 root=$2
    shift 2
    command -v nginx >/dev/null || { tls_fail "nginx is missing (scripts/install-deps installs it)"; return 1; }
    local conf=$dir/nginx
    mkdir -p "$conf/tmp" || return 1
    local six=""
    tls_have_ipv6 && six=1
    {
        echo "daemon on;"
        echo "master_process off;"
        echo "pid $conf/nginx.pid;"
        echo "error_log $conf/error.log;"
        echo "events { worker_connections 64; }"
        echo "http {"
        echo "    access_log $conf/access.log;"
        [ -n "${TLS_NGINX_HTTP:-}" ] && echo "$TLS_NGINX_HTTP"
        for t in client_body proxy fastcgi uwsgi scgi; do echo "    ${t}_temp_path $conf/tmp;"; done
        local pair
        for pair in "$@"; do
            local cert=${pair%%:*} port=${pair##*:}
            echo "    server {"
            echo "        listen 127.0.0.1:$port ssl;"
            [ -n "$six" ] && echo "        listen [::1]:$port ssl;"
            echo "        server_name localhost;"
            echo "        ssl_certificate $dir/$cert.crt;"
            echo "        ssl_certificate_key $dir/$cert.key;"
            echo "        root $root;"
            [ -n "${TLS_NGINX_SERVER:-}" ] && echo "$TLS_NGINX_SERVER"
            echo "    }"
        done
        echo "}"
    } >"$conf/nginx.conf"
    nginx -p "$conf" -e "$conf/error.log" -c "$conf/nginx.conf" || { cat "$conf/error.log" >&2; tls_fail "nginx did not start"; return 1; }
    for pair in "$@"; do _tls_wait_port "${pair##*:}" || return 1; done
}

tls_stop_nginx() {
    local pidfile=$1/nginx/nginx.pid pid
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    local _
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
}

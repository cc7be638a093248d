#!/usr/bin/env bash
# The package installed on a fresh system of this distribution: a minimal
# root made by debootstrap from the mirror this machine's apt uses, the .deb
# installed there by apt (which brings what its Depends name), then, inside
# that root (a mount and PID namespace of its own, /proc mounted):
#   - linkpeek --version, and one -u run against a loopback responder that
#     writes its page and summary line;
#   - the modules found where the package put them: the keyring's and the
#     notification client are loaded (the trace says why each found no bus),
#     and the Qt one shows the dialog of a -u run on the offscreen platform;
#   - the systemd user units pass systemd-analyze verify there;
#   - removing the package leaves none of its files.
# Uses the .deb the package test left in BUILD/package-test/.
# Usage: bash install_test.sh BUILD PREFIX   (exit 77: not a /usr tree, or no
# mirror reachable, or not root)
set -uo pipefail

build=$1 prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$prefix" = /usr ] || skip "this tree installs to $prefix, not /usr"
[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
for tool in debootstrap unshare chroot curl python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
deb=$build/package-test/linkpeek.deb
[ -f "$deb" ] || { echo "FAIL: no package at $deb (the package test makes it)"; exit 1; }

# The mirror and the release this machine's apt uses.
. /etc/os-release
suite=${VERSION_CODENAME:-}
mirror=$(
    {
        grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}'
        grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed 's/\[[^]]*\]//' | awk '{print $2}'
    } | grep -v -- '-security' | head -1
)
[ -n "$suite" ] && [ -n "$mirror" ] || skip "no apt mirror or release found in /etc/apt"
curl -sfI --max-time 20 "$mirror/dists/$suite/Release" >/dev/null ||
    skip "the mirror $mirror cannot be reached"

work=$(mktemp -d "$build/package-test/install.XXXXXX")
responder=
cleanup() {
    if [ -n "$responder" ]; then kill "$responder" 2>/dev/null; wait "$responder" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
failures=0
check() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; echo "FAIL: debootstrap $suite from $mirror"; exit 1; }
cp "$deb" "$root/tmp/linkpeek.deb"
# Within the root: its own mounts and PIDs, /proc for the binary to find
# itself (and so its modules).
inroot() { unshare --mount --pid --fork --mount-proc="$root/proc" chroot "$root" "$@"; }
inroot env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    /tmp/linkpeek.deb systemd >"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log"; echo "FAIL: apt-get install of the package"; exit 1; }

# --version
version=$(inroot linkpeek --version 2>&1)
[ "$version" = "linkpeek $(dpkg-deb -f "$deb" Version)" ] || check "--version: $version"

# One run over loopback (the root shares this machine's network).
python3 "$here/../integration/run_responder.py" "$work/ports" "$work/requests.log" &
responder=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
read -r port _ <"$work/ports"
cat >"$root/tmp/anchors.htm" <<EOF
<DL><DT><A HREF="http://127.0.0.1:$port/modified">Modified</A>
<DT><A HREF="http://127.0.0.1:$port/old">Unchanged</A>
<DT><A HREF="http://127.0.0.1:$port/missing">Missing</A></DL>
EOF
runargs=(-u --anchors /tmp/anchors.htm --since "1 Jan 1994" --errors)
inroot env HOME=/tmp LINKPEEK_INI=/tmp/run.ini LINKPEEK_TRACE=/tmp/run.trace LINKPEEK_HEADLESS=1 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/no-bus timeout 60 linkpeek "${runargs[@]}" \
    --result /tmp/page.html --notify >"$work/run.out" 2>&1
rc=$?
[ $rc = 0 ] || check "-u run: exit $rc: $(cat "$work/run.out")"
[ -s "$root/tmp/page.html" ] || check "-u run: no result page"
grep -q "^3 links: 1 modified, 0 moved, 1 failed, 0 not checked — result page: /tmp/page.html$" \
    "$work/run.out" || check "-u run: summary $(cat "$work/run.out")"
for line in "credential store: session bus not reachable" "notification: session bus not reachable"; do
    grep -q "$line" "$root/tmp/run.trace" ||
        check "module not loaded: no '$line' in $(cat "$root/tmp/run.trace")"
done

# The dialog's module, on Qt's offscreen platform: the run shows and ends.
inroot env HOME=/tmp LINKPEEK_INI=/tmp/qt.ini DISPLAY=:lp-none QT_QPA_PLATFORM=offscreen \
    timeout 60 linkpeek "${runargs[@]}" --result /tmp/qt-page.html >"$work/qt.out" 2>&1
rc=$?
[ $rc = 0 ] || check "the dialog's run: exit $rc: $(cat "$work/qt.out")"
[ -s "$root/tmp/qt-page.html" ] || check "the dialog's run: no result page"
# Without its module the run would go on headless, and say so.
grep -q "cannot be shown" "$work/qt.out" && check "the dialog's module: $(cat "$work/qt.out")"

# The units where the package put them.
mkdir -m 700 -p "$root/tmp/xrd"
verify=$(inroot env XDG_RUNTIME_DIR=/tmp/xrd HOME=/tmp systemd-analyze --user verify --man=no \
    /usr/lib/systemd/user/linkpeek.service /usr/lib/systemd/user/linkpeek.timer 2>&1)
vrc=$?
[ $vrc = 0 ] && [ -z "$verify" ] || check "systemd-analyze verify: $vrc: $verify"

# Removed: nothing of it stays.
inroot dpkg -L linkpeek >"$work/files" 2>&1 || check "dpkg -L: $(cat "$work/files")"
inroot dpkg --remove linkpeek >"$work/remove.log" 2>&1 || check "dpkg --remove: $(cat "$work/remove.log")"
while read -r path; do
    [ -f "$root$path" ] && check "left after removal: $path"
done <"$work/files"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "package install: $suite root, linkpeek $(dpkg-deb -f "$deb" Version) installed, run and removed"
